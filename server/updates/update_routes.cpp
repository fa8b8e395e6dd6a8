// The update check of the app: the newest release of a product, without sign-in.
#include "core/services.h"
#include "http/api_error.h"
#include "http/router.h"
#include "storage/database.h"
#include "updates/releases.h"

namespace tolvar {

void addUpdateRoutes(Router &router, Services &services)
{
    Database &db = services.database;
    router.add("GET", QStringLiteral("/api/app-updates/latest"), Access::Public, [&db](Context &c) {
        const QString product = c.request.query.queryItemValue(QStringLiteral("product"), QUrl::FullyDecoded);
        if (product.isEmpty())
            throw ApiError::badRequest(QStringLiteral("product is required"));
        const std::optional<Release> release = db.read([&](Sql &sql) { return releases::latest(sql, product); });
        return release ? Response::json(release->updateInfo()) : Response::noContent();
    }, Cost::Read);
}

} // namespace tolvar
