// For load balancers: 200 while the storage answers, 503 when it does not.
#include "core/services.h"
#include "http/router.h"
#include "storage/database.h"

#include <QDebug>

namespace tolvar {

void addHealthRoutes(Router &router, Services &services)
{
    Database &db = services.database;
    router.add("GET", QStringLiteral("/api/health"), Access::Public, [&db](Context &) {
        Json storage = Json::object();
        storage["engine"] = jstr(db.engineName());
        try {
            storage["schemaVersion"] = db.schemaVersion();
            storage["state"] = "ok";
        } catch (const std::exception &error) {
            qWarning().noquote() << "Health check: storage unreachable -" << error.what();
            storage["state"] = "unreachable";
            Json body = Json::object();
            body["message"] = "The storage engine is not reachable";
            body["status"] = "unavailable";
            body["storage"] = storage;
            return Response::json(body, 503);
        }
        Json body = Json::object();
        body["status"] = "ok";
        body["storage"] = storage;
        return Response::json(body);
    }, Cost::Read);
}

} // namespace tolvar
