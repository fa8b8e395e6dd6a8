/*
 * Builds the button that exports the whole account and runs the export behind it as a coroutine. A
 * click on an idle button reads the clock once and starts the coroutine detached, so the click
 * handler doesn't wait for it. The button can be destroyed while the archive is on its way, which
 * is why the coroutine holds it in a QPointer and tests it before each use after the wait.
 */
#include "ui/data/archive_button.h"

#include "core/app_controllers.h"
#include "core/data/account_archive.h"
#include "core/data/data_export.h"
#include "core/detached.h"
#include "core/platform/clock.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"

#include <QFileInfo>
#include <QPointer>
#include <QPushButton>

namespace tolvar {

namespace DataUi {

namespace {

QCoro::Task<> exportEverything(QPointer<BusyButton> button, std::shared_ptr<PrintShareService> service, QDateTime now)
{
    // QCoro tasks start at once, so this still runs inside the click and a second click already
    // finds the button busy.
    button->setBusy(true);
    std::exception_ptr failure;
    AccountArchive::Outcome outcome;
    // Named, not a temporary of the co_await expression.
    std::function<void(qint64, qint64)> progress = [button](qint64 received, qint64 total) {
        if (button)
            button->setProgress(DataExport::progressText(received, total));
    };
    try {
        outcome = co_await AccountArchive::exportEverything(std::move(service), now, std::move(progress));
    } catch (...) {
        // Kept for later, so that one place below ends the busy state after success and failure
        // alike.
        failure = std::current_exception();
    }
    if (!button)
        co_return;
    button->setBusy(false);
    if (failure) {
        reportFailure(button, QStringLiteral("Account export failed: "), QStringLiteral("Not exported: "), failure);
        co_return;
    }
    if (outcome.saved)
        MessageBar::show(button, QStringLiteral("Everything exported to %1").arg(QFileInfo(outcome.path).fileName()),
                         MessageBar::Tone::success);
}

} // namespace

BusyButton *archiveButton(AppControllers &controllers, QWidget *parent)
{
    const QString text = QStringLiteral("EXPORT EVERYTHING");
    auto *button = new BusyButton(Ui::outlinedButton(text), QStringLiteral("Exporting"), parent);
    button->button()->setAccessibleName(text);
    button->button()->setAutoDefault(false);
    // The button is also the context object, so the connection ends with it. The controllers are
    // captured by reference and must outlive it.
    QObject::connect(button->button(), &QPushButton::clicked, button, [&controllers, button]() {
        if (button->isBusy())
            return;
        const PlatformServices &services = controllers.services();
        const QDateTime now = services.clock ? services.clock->now() : QDateTime::currentDateTime();
        detached(exportEverything(button, services.printShare, now), QStringLiteral("Account export failed: "));
    });
    return button;
}

} // namespace DataUi

} // namespace tolvar
