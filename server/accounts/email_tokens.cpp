/*
 * Keeps one row per mailed token, found by the token's hash together with its purpose. create()
 * hands out the plain token, isLive() looks at it without changing it, and consume() spends it by
 * setting used_at. Spent rows stay in the table until prune() or removeAllOfUser() deletes them.
 */
#include "accounts/email_tokens.h"

#include "accounts/crypto.h"
#include "core/clock.h"
#include "storage/database.h"

namespace tolvar::emailTokens {

QString create(Sql &sql, const QString &userId, const QString &purpose, qint64 lifetimeMs)
{
    const QString token = newToken();
    const qint64 now = nowMs();
    sql.query(QStringLiteral("INSERT INTO email_tokens (token_hash, user_id, purpose, created_at, expires_at)"
                             " VALUES (?, ?, ?, ?, ?)"))
        .bind(tokenHash(token))
        .bind(userId)
        .bind(purpose)
        .bind(now)
        .bind(now + lifetimeMs)
        .exec();
    return token;
}

bool isLive(Sql &sql, const QString &token, const QString &purpose)
{
    Query q = sql.query(QStringLiteral("SELECT 1 FROM email_tokens WHERE token_hash = ? AND purpose = ?"
                                       " AND used_at IS NULL AND expires_at > ?"));
    // The expiry is exclusive: a token with expires_at 1000 is live at 999 and dead at 1000.
    // consume() uses the same test, so the two agree.
    q.bind(tokenHash(token)).bind(purpose).bind(nowMs()).exec();
    return q.next();
}

std::optional<QString> consume(Sql &sql, const QString &token, const QString &purpose)
{
    const QString hash = tokenHash(token);
    Query find = sql.query(QStringLiteral("SELECT user_id FROM email_tokens"
                                          " WHERE token_hash = ? AND purpose = ? AND used_at IS NULL AND expires_at > ?"));
    find.bind(hash).bind(purpose).bind(nowMs()).exec();
    if (!find.next())
        return std::nullopt;
    const QString userId = find.text(0);
    // Two requests may both get past the SELECT with one token. Repeating the used_at condition
    // lets just one of them change the row; the other sees 0 rows affected and gets nothing.
    Query mark = sql.query(QStringLiteral("UPDATE email_tokens SET used_at = ? WHERE token_hash = ? AND used_at IS NULL"));
    mark.bind(nowMs()).bind(hash).exec();
    if (mark.rowsAffected() != 1)
        return std::nullopt;
    return userId;
}

void endAllOfUser(Sql &sql, const QString &userId, const QString &purpose)
{
    // Expired tokens that were never used are marked as well, which does no harm; tokens for other
    // purposes keep working.
    sql.query(QStringLiteral("UPDATE email_tokens SET used_at = ? WHERE user_id = ? AND purpose = ? AND used_at IS NULL"))
        .bind(nowMs())
        .bind(userId)
        .bind(purpose)
        .exec();
}

void removeAllOfUser(Sql &sql, const QString &userId)
{
    sql.query(QStringLiteral("DELETE FROM email_tokens WHERE user_id = ?")).bind(userId).exec();
}

void prune(Sql &sql)
{
    sql.query(QStringLiteral("DELETE FROM email_tokens WHERE expires_at < ?")).bind(nowMs() - kDayMs).exec();
}

} // namespace tolvar::emailTokens
