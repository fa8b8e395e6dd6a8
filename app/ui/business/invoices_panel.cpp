/*
 * Shows the invoices as cards and starts the three things a user can do with them: create, print
 * and mark as paid. The list's action names lead to printInvoice() and markPaid(), which turn the
 * row into an invoice through m_model and hand the resulting task to BookkeepingFeedback. Creating
 * goes through the profile check first and then leaves the rest to InvoiceDialog.
 */
#include "ui/business/invoices_panel.h"

#include "core/app_controllers.h"
#include "core/backend/api_exception.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/documents/invoice_pdf.h"
#include "core/platform/print_share.h"
#include "core/profile/business_profile.h"
#include "core/profile/profile_controller.h"
#include "ui/business/bookkeeping_feedback.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/invoice_dialog.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QPushButton>

namespace tolvar {

namespace {

// Everything is taken by value: the panel may be replaced while the preview is open.
QCoro::Task<> printDocument(std::shared_ptr<PrintShareService> printShare, Invoice invoice, QString currency,
                            std::optional<QString> logo, Json profile)
{
    // Inside a coroutine the exception does not leave the call itself; it is kept in the task and
    // reaches whoever awaits it, as a failure of the printing would.
    if (!printShare)
        throw TolvarError(QStringLiteral("There is no way to hand the invoice over"));
    // The coroutine holds its own shared_ptr, so the service behind this reference lives until the
    // printing is over.
    co_await InvoicePdfGenerator::generateAndPrint(*printShare, std::move(invoice), std::move(currency), std::move(logo),
                                                   BusinessProfile::fromJson(profile));
}

} // namespace

const QString InvoicesPanel::kCompletenessWarning = QStringLiteral(
    "Completeness Warning: Complete your Company Profile and add a Company Logo to enable Invoicing!");

InvoicesPanel::InvoicesPanel(AppControllers &controllers, QWidget *parent)
    : BookkeepingPanel(controllers,
                       new InvoiceListModel(controllers.get<BookkeepingController>(),
                                            controllers.get<ProfileController>().currency()),
                       {QStringLiteral("CLIENT INVOICES"), QStringLiteral("CREATE INVOICE"), QStringLiteral("add"),
                        QStringLiteral("No invoices found. Generate your first invoice!"), QStringLiteral("Invoices")},
                       parent)
{
    setObjectName(QStringLiteral("invoicesPanel"));
    addExportButton(DataExport::Kind::invoices);
    // The cast is valid only because the model handed to the base class above is an
    // InvoiceListModel; a different model there needs a change here too.
    m_model = static_cast<InvoiceListModel *>(list()->model());
    list()->cardDelegate()->setAvatarVisible(false);
    list()->cardDelegate()->setSubtitleLines(1);
    list()->cardDelegate()->setActions(
        {CardAction{QStringLiteral("print"), QStringLiteral("print"), QStringLiteral("Print"), Theme::color(Theme::kAccent)},
         CardAction{QStringLiteral("markPaid"), QStringLiteral("check_circle"), QStringLiteral("Mark as paid"),
                    Theme::color(Theme::kGreenAccent)}});

    connect(addButton(), &QPushButton::clicked, this, &InvoicesPanel::_showInvoiceCreator);
    connect(list(), &CardListView::actionTriggered, this, [this](const QModelIndex &index, const QString &action) {
        if (action == QLatin1String("print"))
            printInvoice(index.row());
        else if (action == QLatin1String("markPaid"))
            markPaid(index.row());
    });
    // A virtual call made while the base class is being constructed would not reach the override
    // below, so the first fill is asked for here.
    refresh();
}

void InvoicesPanel::refresh()
{
    // The currency is set first, so the base refresh already works with a model that has the
    // current one.
    m_model->setCurrency(m_profile.currency());
    BookkeepingPanel::refresh();
}

ModalOverlay *InvoicesPanel::_showInvoiceCreator()
{
    if (!m_profile.isComplete()) {
        MessageBar::show(this, kCompletenessWarning, MessageBar::Tone::error);
        return nullptr;
    }
    return BookkeepingDialog::open(this, new InvoiceDialog(m_controllers), 500);
}

void InvoicesPanel::printInvoice(int row)
{
    const Invoice *invoice = m_model->invoice(row);
    if (!invoice)
        return;
    BookkeepingFeedback::runDocument(this,
                                     printDocument(m_controllers.services().printShare, *invoice, m_profile.currency(),
                                                   m_profile.logoBase64(), m_profile.profile()),
                                     QStringLiteral("Invoice print failed: "));
}

void InvoicesPanel::markPaid(int row)
{
    const Invoice *invoice = m_model->invoice(row);
    // An invoice that is already paid sends no request, so pressing the action again has no
    // effect.
    if (!invoice || invoice->isPaid())
        return;
    BookkeepingFeedback::runDetached(this, m_bookkeeping.updateInvoiceStatus(invoice->id));
}

} // namespace tolvar
