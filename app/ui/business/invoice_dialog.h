#pragma once

#include "core/bookkeeping/records.h"
#include "ui/business/bookkeeping_dialog.h"

#include <QList>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tolvar {

class CardListView;
class TextField;
class WorkLogPullModel;

// "GENERATE CUSTOM INVOICE": a new invoice from typed line items and from recorded work logs.
// The invoice number is suggested from the invoices loaded when the dialog opens, and a number
// another invoice already carries is saved only after a question; a saved
// client fills the client fields; the total (tax included) follows every change of the items
// and of the tax rate. "SAVE" needs a client name and at least one item; the invoice is sent
// with status "Sent", issued today and due in 14 days.
//
// "Pull Hours From Logs" lists every work log — tens of thousands of them — as rows of one
// list view, built only for the rows on screen; "Add" on a row appends its hours at its rate.
class InvoiceDialog : public BookkeepingDialog
{
    Q_OBJECT

public:
    explicit InvoiceDialog(AppControllers &controllers, QWidget *parent = nullptr);

    const QList<InvoiceLineItem> &lineItems() const { return m_items; }
    // Σ amounts, in list order, from 0.
    double calculateSubtotal() const;
    // Subtotal + tax × subtotal / 100 with the tax read from its field (0 when it does not
    // read as a finite number); not rounded.
    double calculateTotal() const;

    QComboBox *savedClients() const { return m_savedClients; } // nullptr without clients
    QLabel *totalLabel() const { return m_total; }
    QToolButton *pullToggle() const { return m_pullToggle; } // nullptr without work logs
    CardListView *pullList() const { return m_pullList; }     // nullptr until the section opens
    QPlainTextEdit *notes() const { return m_notes; }
    QPlainTextEdit *clientAddress() const { return m_clientAddress; }

    // Appends the line item of the work log in `row` of the pull list.
    void pullLog(int row);

protected:
    void save() override;
    QVariantList extraState() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void chooseClient(int index);
    void addItem();
    void removeItem(int index);
    void rebuildItems();
    void updateTotal();
    // The address to send: as the chosen client stores it while it is left as shown.
    QString clientAddressText() const;
    void togglePull(bool open);

    QString m_currency;
    QList<Client> m_clients; // as loaded when the dialog opened
    QList<InvoiceLineItem> m_items;

    QComboBox *m_savedClients = nullptr;
    TextField *m_number;
    TextField *m_clientName;
    TextField *m_clientEmail;
    QPlainTextEdit *m_clientAddress;
    QString m_chosenAddress; // as the chosen saved client stores it
    QString m_chosenAddressLines; // the same, as shown
    TextField *m_tax;
    QWidget *m_itemRows;
    QVBoxLayout *m_itemLayout;
    TextField *m_itemDescription;
    TextField *m_itemHours;
    TextField *m_itemRate;
    QPushButton *m_addItem;
    QToolButton *m_pullToggle = nullptr;
    QWidget *m_pullHolder = nullptr;
    WorkLogPullModel *m_pullModel = nullptr;
    CardListView *m_pullList = nullptr;
    QPlainTextEdit *m_notes;
    QLabel *m_total;
};

} // namespace tolvar
