/*
 * Runs a bookkeeping save within the frame of ActionDialog. A subclass's save() hands the
 * controller's task to commit(), whose result is an Outcome value and not an exception.
 * outcomeOf() turns a failed Outcome into an exception for run(), and reasonOf() turns that
 * exception into the text shown.
 */
#include "ui/business/bookkeeping_dialog.h"

#include "ui/business/bookkeeping_feedback.h"
#include "ui/widgets/modal_overlay.h"

#include <QPushButton>

namespace tolvar {

namespace {

// The controller has written the log line already; the bar says the short reason.
QCoro::Task<> outcomeOf(QCoro::Task<BookkeepingController::Outcome> change)
{
    // A failed change arrives here as an ordinary value; without the rethrow below, run() would
    // see a task that finished normally.
    const BookkeepingController::Outcome outcome = co_await std::move(change);
    if (!outcome.ok())
        std::rethrow_exception(outcome.error);
}

QString reasonOf(const std::exception_ptr &error) { return BookkeepingFeedback::reason({error}); }

} // namespace

BookkeepingDialog::BookkeepingDialog(AppControllers &controllers, const QString &title, const QString &saveText,
                                     QWidget *parent)
    : ActionDialog(title, Look{}, parent), m_controllers(controllers)
{
    m_cancel = addCancel(QStringLiteral("CANCEL"));
    setAction(saveText, QStringLiteral("Saving"));
}

ModalOverlay *BookkeepingDialog::open(QWidget *context, BookkeepingDialog *dialog, int maxWidth)
{
    ModalOverlay::Options options;
    options.insets = QMargins(10, 20, 10, 20);
    options.maxWidth = maxWidth;
    return ActionDialog::open(context, dialog, options);
}

void BookkeepingDialog::commit(QCoro::Task<BookkeepingController::Outcome> change)
{
    run(outcomeOf(std::move(change)), Report{.reason = reasonOf});
}

} // namespace tolvar
