/*
 * Lets a create be sent twice without being stored twice. write() takes the key from keyOf, hashes
 * the request with fingerprint and then, inside one database transaction, inserts a row that
 * claims the key, runs the caller's create and fills the row with the resulting status and body. A
 * request that finds its key already claimed is answered from that row through keptReply, or
 * refused with a 409. The table idempotency_keys holds the state that requests share.
 */
#include "resources/idempotency.h"

#include "core/clock.h"
#include "http/api_error.h"
#include "http/router.h"
#include "storage/database.h"

#include <QCryptographicHash>

namespace tolvar {
namespace idempotency {

namespace {

constexpr char kHeader[] = "Idempotency-Key";

// What makes two requests "the same": the route they went to and the bytes they sent.
QString fingerprint(const Request &request)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(request.method);
    // The newlines keep the parts apart: without them, path "/a" with body "b" would hash the same
    // as path "/ab" with an empty body.
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(request.path.toUtf8());
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(request.body);
    return QString::fromLatin1(hash.result().toHex());
}

struct Kept
{
    QString fingerprint;
    // 0 stands for a key that is claimed but has no reply yet.
    int status = 0;
    QByteArray body;
};

std::optional<Kept> keptReply(Sql &sql, const QString &userId, const QByteArray &key)
{
    Query q = sql.query(QStringLiteral("SELECT request_hash, status, reply FROM idempotency_keys WHERE user_id = ? AND idem_key = ?"));
    q.bind(userId).bind(QString::fromLatin1(key)).exec();
    if (!q.next())
        return std::nullopt;
    return Kept{q.text(0), int(q.integer(1)), q.text(2).toUtf8()};
}

} // namespace

std::optional<QByteArray> keyOf(const Request &request)
{
    for (const auto &[name, value] : request.headers) {
        if (name.compare(kHeader, Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray key = value.trimmed();
        if (key.isEmpty() || key.size() > kMaxKeyLength)
            throw ApiError::badRequest(QStringLiteral("Idempotency-Key must hold 1 to %1 characters").arg(kMaxKeyLength));
        for (const char ch : key) {
            // Where char is signed, a byte from 0x80 up is negative and fails the first test;
            // where it is unsigned, it fails the second. A space inside the key (0x20) is refused
            // too.
            if (ch < 0x21 || ch > 0x7e)
                throw ApiError::badRequest(QStringLiteral("Idempotency-Key may hold only visible ASCII characters"));
        }
        return key;
    }
    return std::nullopt;
}

Response write(Database &database, const Context &context, const std::function<Response(Sql &)> &create, bool *replayed)
{
    if (replayed)
        *replayed = false;
    const std::optional<QByteArray> key = keyOf(context.request);
    // Without a key nothing is claimed or kept, so a repeated request runs create again.
    if (!key)
        return database.write(create);
    const QString requestHash = fingerprint(context.request);
    const QString keyText = QString::fromLatin1(*key);
    return database.write([&](Sql &sql) {
        const qint64 now = nowMs();
        // A key older than a day is free again even before the clean-up has dropped it.
        sql.query(QStringLiteral("DELETE FROM idempotency_keys WHERE user_id = ? AND idem_key = ? AND created_at < ?"))
            .bind(context.userId)
            .bind(keyText)
            .bind(now - kKeptMs)
            .exec();
        // Claiming the key first: on PostgreSQL a second request with it, on another instance,
        // waits here until this one commits (and then finds the reply) or rolls back (and runs).
        Query claim = sql.query(QStringLiteral("INSERT INTO idempotency_keys (user_id, idem_key, request_hash, status, reply, created_at)"
                                               " VALUES (?, ?, ?, 0, NULL, ?) ON CONFLICT (user_id, idem_key) DO NOTHING"
                                               " RETURNING status"));
        claim.bind(context.userId).bind(keyText).bind(requestHash).bind(now).exec();
        // RETURNING gives no row when the insert met an existing key, so an empty result means
        // another request holds the claim.
        if (!claim.next()) {
            const std::optional<Kept> kept = keptReply(sql, context.userId, *key);
            if (!kept || kept->status == 0)
                throw ApiError(409, QStringLiteral("A request with this Idempotency-Key is still running"));
            // The same key with a different method, path or body must not get the old reply, which
            // would hide that this request never ran.
            if (kept->fingerprint != requestHash)
                throw ApiError(409, QStringLiteral("This Idempotency-Key was already used for another request"));
            if (replayed)
                *replayed = true;
            Response response;
            response.status = kept->status;
            response.body = kept->body;
            // Only status and body were kept, so other headers of the first reply are not
            // repeated.
            response.headers.append(qMakePair(QByteArray("Idempotency-Replayed"), QByteArray("true")));
            return response;
        }
        Response response = create(sql);
        // Reached only when create returned; if it throws, the claim is undone with the
        // transaction and the key can be used again.
        sql.query(QStringLiteral("UPDATE idempotency_keys SET status = ?, reply = ? WHERE user_id = ? AND idem_key = ?"))
            .bind(response.status)
            .bind(QString::fromUtf8(response.body))
            .bind(context.userId)
            .bind(keyText)
            .exec();
        return response;
    });
}

void prune(Sql &sql)
{
    // The cutoff is the one write() uses for a single key, here applied across users.
    sql.query(QStringLiteral("DELETE FROM idempotency_keys WHERE created_at < ?")).bind(nowMs() - kKeptMs).exec();
}

void removeAllOfUser(Sql &sql, const QString &userId)
{
    sql.query(QStringLiteral("DELETE FROM idempotency_keys WHERE user_id = ?")).bind(userId).exec();
}

} // namespace idempotency
} // namespace tolvar
