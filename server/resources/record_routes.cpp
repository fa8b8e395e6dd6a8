// The user's records: work logs, clients, expenses, invoices and estimates. Every query carries
// the signed-in user's id, so another user's record is simply not found.
#include "accounts/crypto.h"
#include "config/server_config.h"
#include "core/services.h"
#include "http/api_error.h"
#include "http/router.h"
#include "http/validation.h"
#include "resources/records.h"
#include "storage/database.h"

namespace tolvar {

namespace {

QString recordId(const Context &c)
{
    const QString id = c.params.value(0);
    if (!isUuid(id))
        throw ApiError::notFound();
    return id;
}

Response recordReply(const std::optional<QByteArray> &text)
{
    if (!text)
        throw ApiError::notFound();
    Response response;
    response.body = *text;
    return response;
}

void addCollection(Router &router, Database &db, const RecordShape &shape, qint64 quota)
{
    const QString base = QStringLiteral("/api/") + shape.path;
    const QString item = base + QStringLiteral("/{id}");

    router.add("GET", base, Access::SignedIn, [&db, &shape](Context &c) {
        // "images=omit": the app's lists without the images, which it fetches one record at a
        // time when it shows one; any other value gives the full list.
        const bool withoutImages = records::hasImages(shape)
            && c.request.query.queryItemValue(QStringLiteral("images"), QUrl::FullyDecoded) == QLatin1String("omit");
        records::ListJson list = db.read([&](Sql &sql) { return records::listJson(sql, shape, c.userId, withoutImages); });
        Response response;
        response.body = std::move(list.body);
        response.streamed = list.streamed;
        return response;
    }, Cost::Read);

    router.add("POST", base, Access::SignedIn, [&db, &shape, quota](Context &c) {
        const ValidRecord record = validateRecord(shape, jsonObjectBody(c.request));
        const QString id = newUuid();
        Response response;
        response.status = 201;
        response.body = db.write([&](Sql &sql) { return records::insert(sql, shape, c.userId, id, record, quota); });
        return response;
    });

    router.add("GET", item, Access::SignedIn, [&db, &shape](Context &c) {
        const QString id = recordId(c);
        return recordReply(db.read([&](Sql &sql) { return records::find(sql, shape, c.userId, id); }));
    }, Cost::Read);

    router.add("PUT", item, Access::SignedIn, [&db, &shape, quota](Context &c) {
        const QString id = recordId(c);
        const ValidRecord record = validateRecord(shape, jsonObjectBody(c.request));
        return recordReply(db.write([&](Sql &sql) { return records::update(sql, shape, c.userId, id, record, quota); }));
    });

    router.add("DELETE", item, Access::SignedIn, [&db, &shape](Context &c) {
        const QString id = recordId(c);
        if (!db.write([&](Sql &sql) { return records::remove(sql, shape, c.userId, id); }))
            throw ApiError::notFound();
        return Response::noContent();
    });
}

} // namespace

void addRecordRoutes(Router &router, Services &services)
{
    Database &db = services.database;
    const qint64 quota = services.config.storageQuota;
    for (const RecordShape *shape : recordShapes())
        addCollection(router, db, *shape, quota);

    // Marking an invoice paid is the one status change the app makes.
    router.add("PATCH", QStringLiteral("/api/invoices/{id}/status"), Access::SignedIn, [&db, quota](Context &c) {
        const QString id = recordId(c);
        const Json body = jsonObjectBody(c.request);
        if (FieldReader(body).requiredText("status") != QLatin1String("Paid"))
            throw ApiError::badRequest(QStringLiteral("status must be \"Paid\""));
        return recordReply(db.write([&](Sql &sql) { return records::markInvoicePaid(sql, c.userId, id, quota); }));
    });
}

} // namespace tolvar
