/*
 * Turns the failed Outcome of a bookkeeping change, or an exception from a document task, into a
 * red message bar. The detached paths look up the window before any waiting starts and hold it in
 * a QPointer, which becomes null if the window is destroyed. A change goes through report() once
 * its task ends, while a document failure is caught, shown and thrown on.
 */
#include "ui/business/bookkeeping_feedback.h"

#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/message_bar.h"

#include <QPointer>
#include <QWidget>

namespace tolvar {

namespace {

QCoro::Task<> reportWhenDone(QPointer<QWidget> window, QCoro::Task<BookkeepingController::Outcome> change)
{
    const BookkeepingController::Outcome outcome = co_await std::move(change);
    BookkeepingFeedback::report(window, outcome);
}

QCoro::Task<> reportDocumentFailure(QPointer<QWidget> window, QCoro::Task<> document, QString prefix)
{
    try {
        co_await std::move(document);
    } catch (...) {
        if (window)
            MessageBar::show(window, prefix + errorText(std::current_exception()), MessageBar::Tone::error);
        throw; // detached() writes the log line
    }
}

} // namespace

QString BookkeepingFeedback::reason(const BookkeepingController::Outcome &outcome)
{
    if (outcome.ok())
        return {};
    const QString text = failureText(outcome.error);
    // An error that yields no text still gets a sentence, so the bar is not empty.
    return text.isEmpty() ? QStringLiteral("The change was not saved") : text;
}

bool BookkeepingFeedback::report(QWidget *anyWidget, const BookkeepingController::Outcome &outcome)
{
    if (outcome.ok())
        return false;
    if (anyWidget)
        MessageBar::show(anyWidget, reason(outcome), MessageBar::Tone::error);
    // The result speaks of the change, not of the bar: it is true even without a widget to show
    // the bar on.
    return true;
}

void BookkeepingFeedback::runDetached(QWidget *context, QCoro::Task<BookkeepingController::Outcome> change)
{
    detached(reportWhenDone(context ? context->window() : nullptr, std::move(change)),
             QStringLiteral("Bookkeeping change failed: "));
}

void BookkeepingFeedback::runDocument(QWidget *context, QCoro::Task<> document, const QString &failurePrefix)
{
    detached(reportDocumentFailure(context ? context->window() : nullptr, std::move(document), failurePrefix),
             failurePrefix);
}

} // namespace tolvar
