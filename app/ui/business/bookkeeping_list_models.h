#pragma once

#include "core/bookkeeping/record_images.h"
#include "core/bookkeeping/records.h"

#include <QHash>
#include <QList>
#include "ui/widgets/card_list_model.h"

namespace tolvar {

class BookkeepingController;

// The bookkeeping lists of BookkeepingController as cards, each in the controller's order (no
// sorting, no filtering). A row is presented when it is first shown and kept until the list
// is replaced, so a list of 50,000 records opens as quickly as one of ten.

// Clients: the logo (or a business symbol) in the avatar, the name, the contact line and the
// address line. A logo is decoded on a worker (fetched first when the list came without it):
// its card shows the empty disc until the picture is there, then is presented again.
class ClientListModel : public CardListModel
{
    Q_OBJECT

public:
    enum Action { edit, remove };

    explicit ClientListModel(const BookkeepingController &controller, QObject *parent = nullptr);

    // The record of a row; none past the end (the list may have been replaced since).
    const Client *client(int row) const;

    // "mail • phone • website": "No email" and "No phone" stand in for the absent ones, the
    // website only when there is one.
    static QString contactLine(const Client &client);
    // The address on one line: the parts of a stored address joined by ", ", a free line as
    // it stands.
    static QString addressLine(const Client &client);

protected:
    int sourceRowCount() const override;
    quint64 sourceRevision() const override;
    CardRow present(int row) const override;
    QString accessibleDescription(int row) const override;

private:
    const BookkeepingController &m_controller;
    RecordImages &m_images;
    // The rows presented while their logo was still loading, by client id.
    mutable QHash<QString, QList<int>> m_waiting;
};

// Expenses: the category's symbol, the description, "Category: … | yyyy-MM-dd" and the amount
// in red as money going out.
class ExpenseListModel : public CardListModel
{
    Q_OBJECT

public:
    enum Action { receipt, remove };

    ExpenseListModel(const BookkeepingController &controller, QString currency, QObject *parent = nullptr);

    const Expense *expense(int row) const;
    // Presents every row again when the currency symbol changed.
    void setCurrency(const QString &currency);

    // The icon-font symbol of a category key (a key of another program: the shopping bag).
    static QString categoryIcon(const QString &category);
    static QString subtitleOf(const Expense &expense);
    // A receipt with the record, or one the backend holds that the list came without.
    static bool hasReceipt(const Expense &expense);

protected:
    int sourceRowCount() const override;
    quint64 sourceRevision() const override;
    CardRow present(int row) const override;
    QString accessibleDescription(int row) const override;

private:
    const BookkeepingController &m_controller;
    QString m_currency;
};

// Invoices: "client (number)", "Total: … | Tax: …%", the status chip, the print action, and
// the mark-paid action while unpaid.
class InvoiceListModel : public CardListModel
{
    Q_OBJECT

public:
    enum Action { print, markPaid };

    InvoiceListModel(const BookkeepingController &controller, QString currency, QObject *parent = nullptr);

    const Invoice *invoice(int row) const;
    void setCurrency(const QString &currency);

    static QString titleOf(const Invoice &invoice);
    static QString subtitleOf(const Invoice &invoice, const QString &currency);

protected:
    int sourceRowCount() const override;
    quint64 sourceRevision() const override;
    CardRow present(int row) const override;
    QString accessibleDescription(int row) const override;

private:
    const BookkeepingController &m_controller;
    QString m_currency;
};

} // namespace tolvar
