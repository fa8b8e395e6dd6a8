/*
 * Exports one kind of record as a CSV file and shows the state of it on the button that started
 * it. Both a button made here and one the caller placed go through runExport(), which turns away a
 * busy button and starts the coroutine detached. The coroutine sets the button busy, waits for the
 * export, then reports a failure or the number of records, provided the button still exists.
 */
#include "ui/data/export_button.h"

#include "core/app_controllers.h"
#include "core/detached.h"
#include "core/platform/clock.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"

#include <QPointer>
#include <QPushButton>

namespace tolvar {

namespace DataUi {

namespace {

// The parameters are taken by value because they must last across the wait, when the caller's
// variables are gone.
QCoro::Task<> exportInto(QPointer<BusyButton> button, DataExport::Kind kind, std::shared_ptr<PrintShareService> service,
                         QDateTime now)
{
    button->setBusy(true);
    std::exception_ptr failure;
    DataExport::Outcome outcome;
    // Named, not a temporary of the co_await expression.
    std::function<void(qint64, qint64)> progress = [button](qint64 done, qint64 total) {
        if (button)
            button->setProgress(DataExport::progressText(done, total));
    };
    try {
        outcome = co_await DataExport::exportFromBackend(kind, std::move(service), now, std::move(progress));
    } catch (...) {
        failure = std::current_exception();
    }
    // The button went away during the wait, so there is nowhere left to report to.
    if (!button)
        co_return;
    button->setBusy(false);
    if (failure) {
        reportFailure(button, QStringLiteral("CSV export failed: "), QStringLiteral("Export failed: "), failure);
        co_return;
    }
    // Without a failure, an outcome that was not saved ends silently. The count picks the word: 1
    // gives "(1 record)", 0 gives "(0 records)".
    if (outcome.saved)
        MessageBar::show(button,
                         QStringLiteral("%1 exported (%2 %3)")
                             .arg(DataExport::label(kind))
                             .arg(outcome.records)
                             .arg(outcome.records == 1 ? QStringLiteral("record") : QStringLiteral("records")),
                         MessageBar::Tone::success);
}

} // namespace

void runExport(AppControllers &controllers, DataExport::Kind kind, BusyButton *button)
{
    if (button->isBusy())
        return;
    const PlatformServices &services = controllers.services();
    const QDateTime now = services.clock ? services.clock->now() : QDateTime::currentDateTime();
    // The service pointer is copied into the coroutine, which therefore doesn't need the
    // `services` reference later.
    detached(exportInto(button, kind, services.printShare, now), QStringLiteral("CSV export failed: "));
}

BusyButton *exportButton(AppControllers &controllers, DataExport::Kind kind, const QString &text, QWidget *parent)
{
    auto *button = new BusyButton(Ui::outlinedButton(text), QStringLiteral("Exporting"), parent);
    button->button()->setAccessibleName(text);
    // The controllers are captured by reference and must outlive the button.
    QObject::connect(button->button(), &QPushButton::clicked, button,
                     [&controllers, kind, button]() { runExport(controllers, kind, button); });
    return button;
}

} // namespace DataUi

} // namespace tolvar
