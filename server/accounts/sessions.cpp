/*
 * Stores sign-ins as a session row with access and refresh tokens hanging from it, all tokens by
 * hash. start() creates the session and its first pair; rotate() spends a refresh token and adds
 * the next pair to the same session. Ending a session stamps revoked_at and deletes its access
 * tokens but leaves the refresh rows, so that a later rotate() can still tell what became of them.
 * The functions work on the caller's Sql, and their several statements belong in one transaction.
 */
#include "accounts/sessions.h"

#include "accounts/crypto.h"
#include "core/clock.h"
#include "storage/database.h"

namespace tolvar::sessions {

namespace {

// Adds a fresh pair to an existing session. Earlier access tokens are not removed, so after a
// rotation the previous one works until its own expiry. The refresh lifetime counts from `now`
// each time, so a session that keeps rotating has no fixed end.
TokenPair issue(Sql &sql, const QString &sessionId, const QString &userId, qint64 now)
{
    TokenPair pair{newToken(), newToken()};
    sql.query(QStringLiteral("INSERT INTO access_tokens (token_hash, session_id, user_id, expires_at) VALUES (?, ?, ?, ?)"))
        .bind(tokenHash(pair.accessToken))
        .bind(sessionId)
        .bind(userId)
        .bind(now + kAccessLifetimeMs)
        .exec();
    sql.query(QStringLiteral("INSERT INTO refresh_tokens (token_hash, session_id, expires_at) VALUES (?, ?, ?)"))
        .bind(tokenHash(pair.refreshToken))
        .bind(sessionId)
        .bind(now + kRefreshLifetimeMs)
        .exec();
    return pair;
}

// The revoked_at condition keeps the time of the first ending, from which prune() counts. Calling
// this again for an ended session is harmless.
void endSession(Sql &sql, const QString &sessionId, qint64 now)
{
    sql.query(QStringLiteral("UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL"))
        .bind(now)
        .bind(sessionId)
        .exec();
    sql.query(QStringLiteral("DELETE FROM access_tokens WHERE session_id = ?")).bind(sessionId).exec();
}

} // namespace

TokenPair start(Sql &sql, const QString &userId, const std::optional<QString> &deviceId)
{
    const qint64 now = nowMs();
    const QString sessionId = newUuid();
    sql.query(QStringLiteral("INSERT INTO sessions (id, user_id, device_id, created_at) VALUES (?, ?, ?, ?)"))
        .bind(sessionId)
        .bind(userId)
        .bind(deviceId)
        .bind(now)
        .exec();
    return issue(sql, sessionId, userId, now);
}

QString liveAccessTokenQuery()
{
    // The join is there for revoked_at alone: a token of a revoked session fails here even if its
    // row still exists.
    return QStringLiteral("SELECT a.user_id FROM access_tokens a JOIN sessions s ON s.id = a.session_id"
                          " WHERE a.token_hash = ? AND a.expires_at > ? AND s.revoked_at IS NULL");
}

// The time is taken when the list is built, so build it right before running the query rather than
// keeping it.
QVariantList liveAccessTokenValues(const QString &tokenHash) { return {tokenHash, nowMs()}; }

std::optional<QString> TokenUsers::find(const QString &tokenHash) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_users.find(tokenHash);
    if (found == m_users.end())
        return std::nullopt;
    return found->second;
}

void TokenUsers::remember(const QString &tokenHash, const QString &userId)
{
    std::lock_guard lock(m_mutex);
    // Only a new hash can empty a full map: with 10000 entries, a known token is just written
    // again, while an unknown one clears the map and becomes its single entry.
    if (m_users.size() >= kMaxTokens && !m_users.contains(tokenHash))
        m_users.clear(); // mostly dead ones by then: access tokens live 15 minutes
    m_users.insert_or_assign(tokenHash, userId);
}

std::optional<QString> userOfAccessToken(Sql &sql, const QString &accessToken)
{
    // Every signed-in request runs this: straight from the engine, no value boxed on the way.
    const std::unique_ptr<Cursor> q = sql.cursor(liveAccessTokenQuery(), liveAccessTokenValues(tokenHash(accessToken)));
    if (!q->next())
        return std::nullopt;
    // The view owns no text, so it is copied into a QString while the cursor still exists.
    const std::string_view id = q->text(0);
    return QString::fromUtf8(id.data(), qsizetype(id.size()));
}

Rotation rotate(Sql &sql, const QString &refreshToken)
{
    const qint64 now = nowMs();
    const QString hash = tokenHash(refreshToken);
    Query find = sql.query(QStringLiteral("SELECT r.session_id, r.expires_at, r.used_at, s.revoked_at, s.user_id"
                                          " FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id"
                                          " WHERE r.token_hash = ?"));
    find.bind(hash).exec();
    if (!find.next())
        return {RotateOutcome::Unknown, {}};
    const QString sessionId = find.text(0);
    const qint64 expiresAt = find.integer(1);
    const bool used = !find.isNull(2);
    const bool revoked = !find.isNull(3);
    const QString userId = find.text(4);
    // Checked first, so a used token of a session that has already ended reports Revoked, not
    // Reused.
    if (revoked)
        return {RotateOutcome::Revoked, {}};
    // Comes before the expiry check: a spent token that has also expired still ends the session.
    // The caller must commit on Reused, since a rollback would undo the ending.
    if (used) {
        endSession(sql, sessionId, now);
        return {RotateOutcome::Reused, {}};
    }
    if (expiresAt <= now)
        return {RotateOutcome::Expired, {}};
    // The condition on used_at makes two simultaneous uses of one token count as a reuse.
    Query mark = sql.query(QStringLiteral("UPDATE refresh_tokens SET used_at = ? WHERE token_hash = ? AND used_at IS NULL"));
    mark.bind(now).bind(hash).exec();
    // Reached when another request spent the token after the SELECT above. Ending the session also
    // cuts off the pair that request was given.
    if (mark.rowsAffected() != 1) {
        endSession(sql, sessionId, now);
        return {RotateOutcome::Reused, {}};
    }
    return {RotateOutcome::Rotated, issue(sql, sessionId, userId, now)};
}

void endByRefreshToken(Sql &sql, const QString &refreshToken)
{
    // No test of used_at or expires_at, so signing out works with an old token as well; an unknown
    // one changes nothing.
    Query find = sql.query(QStringLiteral("SELECT session_id FROM refresh_tokens WHERE token_hash = ?"));
    find.bind(tokenHash(refreshToken)).exec();
    if (find.next())
        endSession(sql, find.text(0), nowMs());
}

void endAllOfUser(Sql &sql, const QString &userId)
{
    sql.query(QStringLiteral("UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL"))
        .bind(nowMs())
        .bind(userId)
        .exec();
    sql.query(QStringLiteral("DELETE FROM access_tokens WHERE user_id = ?")).bind(userId).exec();
}

void removeAllOfUser(Sql &sql, const QString &userId)
{
    sql.query(QStringLiteral("DELETE FROM access_tokens WHERE user_id = ?")).bind(userId).exec();
    // These rows hold no user id and are found through sessions, so they must go before the
    // sessions do.
    sql.query(QStringLiteral("DELETE FROM refresh_tokens WHERE session_id IN (SELECT id FROM sessions WHERE user_id = ?)"))
        .bind(userId)
        .exec();
    sql.query(QStringLiteral("DELETE FROM sessions WHERE user_id = ?")).bind(userId).exec();
}

// Revoked sessions are kept for one refresh lifetime after their end. No token is issued after
// that point, so by then the last one has run out: a session revoked on day 10 goes after day 40.
void prune(Sql &sql)
{
    const qint64 now = nowMs();
    sql.query(QStringLiteral("DELETE FROM access_tokens WHERE expires_at < ?")).bind(now).exec();
    // Used tokens stay while their family lives: presenting one again must still end the session.
    sql.query(QStringLiteral("DELETE FROM sessions WHERE revoked_at < ?")).bind(now - kRefreshLifetimeMs).exec();
    // Used refresh tokens count here too, but the newest expires last, so a session goes about 30
    // days after its last rotation.
    sql.query(QStringLiteral("DELETE FROM sessions WHERE revoked_at IS NULL AND NOT EXISTS"
                             " (SELECT 1 FROM refresh_tokens r WHERE r.session_id = sessions.id AND r.expires_at > ?)"))
        .bind(now)
        .exec();
}

} // namespace tolvar::sessions
