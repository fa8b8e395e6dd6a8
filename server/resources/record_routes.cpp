// The user's records: work logs, clients, expenses, invoices and estimates. Every query carries
// the signed-in user's id, so another user's record is simply not found.
#include "accounts/crypto.h"
#include "accounts/sessions.h"
#include "config/server_config.h"
#include "core/services.h"
#include "http/api_error.h"
#include "http/router.h"
#include "http/validation.h"
#include "resources/idempotency.h"
#include "resources/records.h"
#include "storage/database.h"

#include <memory>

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

void addCollection(Router &router, Database &db, const RecordShape &shape, qint64 quota,
                   const std::shared_ptr<sessions::TokenUsers> &tokenUsers)
{
    const QString base = QStringLiteral("/api/") + shape.path;
    const QString item = base + QStringLiteral("/{id}");

    // On PostgreSQL a list whose token was seen before is read with the token's check in one
    // statement; the usual way notes whose each token is.
    const bool oneStatement = db.isPostgres() && !records::hasImages(shape);
    router.add("GET", base, Access::SignedIn, [&db, &shape, oneStatement, tokenUsers](Context &c) {
        // "images=omit": the app's lists without the images, which it fetches one record at a
        // time when it shows one; any other value gives the full list.
        const bool withoutImages = records::hasImages(shape)
            && c.request.query.queryItemValue(QStringLiteral("images"), QUrl::FullyDecoded) == QLatin1String("omit");
        records::ListJson list = db.read([&](Sql &sql) { return records::listJson(sql, shape, c.userId, withoutImages); });
        if (oneStatement) {
            if (const std::optional<QString> token = bearerTokenOf(c.request))
                tokenUsers->remember(tokenHash(*token), c.userId);
        }
        Response response;
        response.body = std::move(list.body);
        response.streamed = list.streamed;
        return response;
    }, Cost::Read, !oneStatement ? TokenRead() : [&db, &shape, tokenUsers](Context &, const QString &token) -> std::optional<Response> {
        const QString hash = tokenHash(token);
        const std::optional<QString> user = tokenUsers->find(hash);
        if (!user)
            return std::nullopt;
        std::optional<QByteArray> body = records::listForToken(db, shape, hash, *user);
        if (!body)
            return std::nullopt;
        Response response;
        response.body = std::move(*body);
        return response;
    });

    router.add("POST", base, Access::SignedIn, [&db, &shape, quota](Context &c) {
        const ValidRecord record = validateRecord(shape, jsonObjectBody(c.request));
        const QString id = newUuid();
        return idempotency::write(db, c, [&](Sql &sql) {
            Response response;
            response.status = 201;
            response.body = records::insert(sql, shape, c.userId, id, record, quota);
            return response;
        });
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

// What one batch of work logs may hold: room for years of a freelancer's hours, and a
// transaction short enough not to hold up the other writers for long.
constexpr size_t kMaxBatchLogs = 20000;
constexpr qsizetype kMaxBatchBytes = 8 * 1024 * 1024;

// Many work logs at once (an import): every log checked as a single create checks it, then
// all stored in one transaction, or none.
Response createWorkLogs(Database &db, const RecordShape &shape, qint64 quota, Context &c)
{
    if (c.request.body.size() > kMaxBatchBytes)
        throw ApiError(413, QStringLiteral("A batch may hold at most %1 MiB").arg(kMaxBatchBytes / (1024 * 1024)));
    const Json body = jsonObjectBody(c.request);
    const auto logs = body.find("logs");
    if (logs == body.end() || !logs->is_array())
        throw ApiError::badRequest(QStringLiteral("logs must be a list of work logs"));
    if (logs->empty())
        throw ApiError::badRequest(QStringLiteral("logs must hold at least one work log"));
    if (logs->size() > kMaxBatchLogs)
        throw ApiError(413, QStringLiteral("A batch may hold at most %1 work logs").arg(kMaxBatchLogs));

    std::vector<ValidRecord> records;
    std::vector<QString> ids;
    records.reserve(logs->size());
    ids.reserve(logs->size());
    for (size_t i = 0; i < logs->size(); ++i) {
        const Json &log = (*logs)[i];
        try {
            if (!log.is_object())
                throw ApiError::badRequest(QStringLiteral("must be a work log object"));
            records.push_back(validateRecord(shape, log));
        } catch (const ApiError &e) {
            throw ApiError(e.status(), QStringLiteral("logs[%1]: %2").arg(i).arg(e.message()));
        }
        ids.push_back(newUuid());
    }
    return idempotency::write(db, c, [&](Sql &sql) {
        const std::vector<QByteArray> texts = records::insertAll(sql, shape, c.userId, ids, records, quota);
        Response response;
        response.status = 201;
        QByteArray out;
        qsizetype size = 16;
        for (const QByteArray &text : texts)
            size += text.size() + 1;
        out.reserve(size);
        out.append("{\"logs\":[");
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i)
                out.append(',');
            out.append(texts[i]);
        }
        out.append("]}");
        response.body = std::move(out);
        return response;
    });
}

} // namespace

void addRecordRoutes(Router &router, Services &services)
{
    Database &db = services.database;
    const qint64 quota = services.config.storageQuota;
    // Before the collections, so that "batch" is never read as a record id.
    router.add("POST", QStringLiteral("/api/work-logs/batch"), Access::SignedIn, [&db, quota](Context &c) {
        return createWorkLogs(db, workLogShape(), quota, c);
    });
    const auto tokenUsers = std::make_shared<sessions::TokenUsers>();
    for (const RecordShape *shape : recordShapes())
        addCollection(router, db, *shape, quota, tokenUsers);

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
