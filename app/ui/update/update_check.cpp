/*
 * Runs one update check as a coroutine: fetch the latest release, compare it with the running
 * version, then open the dialog. No reply, no newer version or a container that is gone or hidden
 * ends it quietly.
 */
#include "ui/update/update_check.h"

#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/update/update_info.h"
#include "ui/update/update_dialog.h"

#include <QDebug>
#include <QPointer>
#include <QWidget>

namespace tolvar {

namespace UpdateCheck {

QCoro::Task<> run(QWidget *container, PlatformServices services, std::function<void()> beforeInstall)
{
    // The container may be deleted while the request is pending; the guarded pointer then turns
    // null, which is tested after the wait and before isVisible().
    QPointer<QWidget> shown(container);
    try {
        const QString own = services.version->version();
        const std::optional<Json> reply = co_await ApiClient::instance().getLatestUpdate();
        if (!reply)
            co_return;
        UpdateInfo offer = UpdateInfo::fromJson(*reply);
        if (!UpdateRules::_isUpdateAvailable(own, offer.latestVersion) || !shown || !shown->isVisible())
            co_return;
        UpdateEnvironment environment = UpdateEnvironment::forThisProcess(services.launcher);
        environment.currentVersion = own;
        environment.beforeInstall = std::move(beforeInstall);
        UpdateDialog::open(shown, std::move(offer), std::move(environment), services.urlOpener);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Update check failed: ") + errorText(std::current_exception());
    }
}

} // namespace UpdateCheck

} // namespace tolvar
