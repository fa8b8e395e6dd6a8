/*
 * Asks the print/share service for a target path and, if one comes back, has the API client
 * download the account archive to it.
 */
#include "core/data/account_archive.h"

#include "core/backend/api_client.h"
#include "core/platform/print_share.h"

namespace tolvar {

namespace AccountArchive {

QString fileName(const QDateTime &now)
{
    return QStringLiteral("tolvar-hours-export-%1.zip").arg(now.date().toString(QStringLiteral("yyyy-MM-dd")));
}

// The parameters are taken by value, so the coroutine keeps the service and the callback alive
// while it is suspended.
QCoro::Task<Outcome> exportEverything(std::shared_ptr<PrintShareService> service, QDateTime now,
                                      std::function<void(qint64, qint64)> progress)
{
    const std::optional<QString> path = co_await service->chooseSavePath(fileName(now), QStringLiteral("ZIP archives (*.zip)"));
    if (!path)
        co_return Outcome{};
    const qint64 bytes = co_await ApiClient::instance().downloadAccountArchive(*path, std::move(progress));
    co_return Outcome{true, bytes, *path};
}

} // namespace AccountArchive

} // namespace tolvar
