// The business profile: one per user, merged member by member on PATCH.
#include "config/server_config.h"
#include "core/services.h"
#include "http/router.h"
#include "http/validation.h"
#include "resources/profiles.h"
#include "storage/database.h"

namespace tolvar {

void addProfileRoutes(Router &router, Services &services)
{
    Database &db = services.database;

    router.add("GET", QStringLiteral("/api/profiles/me"), Access::SignedIn, [&db](Context &c) {
        // A user without a saved profile is no error: load gives none, and the reply is an empty
        // 204.
        const std::optional<Json> profile = db.read([&](Sql &sql) { return profiles::load(sql, c.userId); });
        return profile ? Response::json(*profile) : Response::noContent();
    }, Cost::Read);

    // Copied into the handler below, because this local is gone by the time a request arrives; the
    // database is captured by reference and must outlive the router.
    const qint64 quota = services.config.storageQuota;
    router.add("PATCH", QStringLiteral("/api/profiles/me"), Access::SignedIn, [&db, quota](Context &c) {
        // Checked before the write transaction opens, so a bad body never starts one.
        const ProfileChange change = validateProfileChange(jsonObjectBody(c.request));
        return Response::json(db.write([&](Sql &sql) { return profiles::merge(sql, c.userId, change, quota); }));
    });
}

} // namespace tolvar
