#pragma once

#include "ui/business/bookkeeping_panel.h"

namespace tolvar {

class InvoiceListModel;
class ModalOverlay;

// "Invoices": one card per invoice in the controller's order, with its status chip, "Print"
// (the invoice as a PDF document, handed to the print/share service), "Mark as paid" while
// it is unpaid. "CREATE INVOICE" opens the invoice dialog once the company profile is
// complete (with its logo); until then it says what is missing. Invoices are written once:
// marking one paid is the only change, at once and without a question; none is deleted.
class InvoicesPanel : public BookkeepingPanel
{
    Q_OBJECT

public:
    static const QString kCompletenessWarning;

    explicit InvoicesPanel(AppControllers &controllers, QWidget *parent = nullptr);

    InvoiceListModel *model() const { return m_model; }

    // The dialog, or the completeness notice and nullptr.
    ModalOverlay *_showInvoiceCreator();

protected:
    void refresh() override;

    // Builds the invoice's document and hands it to the print/share service: the invoice's own
    // values, the currency, the company logo and the business profile, nothing computed here.
    void printInvoice(int row);

private:
    void markPaid(int row);

    InvoiceListModel *m_model;
};

} // namespace tolvar
