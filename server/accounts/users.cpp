/*
 * Reads and writes the account rows and takes a whole account apart on deletion. An address is
 * stored twice: as given, for showing, and as emailKey() makes it, for lookups. Password hashes
 * arrive ready-made and are stored as they are. removeAccount() calls on every store that holds
 * rows of the user before it drops the account itself.
 */
#include "accounts/users.h"

#include "accounts/crypto.h"
#include "accounts/email_tokens.h"
#include "accounts/sessions.h"
#include "resources/idempotency.h"
#include "resources/profiles.h"
#include "resources/records.h"
#include "resources/support_tickets.h"
#include "core/clock.h"
#include "http/validation.h"
#include "storage/database.h"

namespace tolvar {

// Leaves out passwordHash, which must not reach the app; emailVerifiedAt is null until the address
// is confirmed.
Json User::record() const
{
    Json json = Json::object();
    json["id"] = jstr(id);
    json["email"] = jstr(email);
    json["emailVerifiedAt"] = verifiedAt ? jstr(isoUtc(*verifiedAt)) : Json(nullptr);
    json["createdAt"] = jstr(isoUtc(createdAt));
    return json;
}

namespace users {

namespace {

// `column` becomes part of the SQL text, so pass only literals from this file; `value` is bound.
// The selected columns follow the order of User's members, because the result is built by
// position.
std::optional<User> findBy(Sql &sql, const char *column, const QString &value)
{
    Query q = sql.query(QStringLiteral("SELECT id, email, password_hash, email_verified_at, created_at FROM users WHERE ")
                        + QLatin1String(column) + QStringLiteral(" = ?"));
    q.bind(value).exec();
    if (!q.next())
        return std::nullopt;
    return User{q.text(0), q.text(1), q.text(2), q.optionalInteger(3), q.integer(4)};
}

} // namespace

std::optional<User> byId(Sql &sql, const QString &id) { return findBy(sql, "id", id); }

// Must use the same emailKey() as add(), or stored accounts would no longer be found.
std::optional<User> byEmail(Sql &sql, const QString &email) { return findBy(sql, "email_key", emailKey(email)); }

QString emailOf(Sql &sql, const QString &id)
{
    Query q = sql.query(QStringLiteral("SELECT email FROM users WHERE id = ?"));
    q.bind(id).exec();
    return q.next() ? q.text(0) : QString();
}

void add(Sql &sql, const User &user)
{
    // email_verified_at is not written, even if user.verifiedAt is set; markVerified() is what
    // fills it.
    sql.query(QStringLiteral("INSERT INTO users (id, email, email_key, password_hash, created_at) VALUES (?, ?, ?, ?, ?)"))
        .bind(user.id)
        .bind(user.email)
        .bind(emailKey(user.email))
        .bind(user.passwordHash)
        .bind(user.createdAt)
        .exec();
}

void setPasswordHash(Sql &sql, const QString &id, const QString &hash)
{
    sql.query(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?")).bind(hash).bind(id).exec();
}

void markVerified(Sql &sql, const QString &id)
{
    sql.query(QStringLiteral("UPDATE users SET email_verified_at = ? WHERE id = ? AND email_verified_at IS NULL"))
        .bind(nowMs())
        .bind(id)
        .exec();
}

void remove(Sql &sql, const QString &id)
{
    sql.query(QStringLiteral("DELETE FROM users WHERE id = ?")).bind(id).exec();
}

void removeAccount(Sql &sql, const QString &id)
{
    // Each store removes its own rows by name rather than leaning on the cascades: support
    // tickets only lose their user on cascade, and they carry the user's name and address.
    sessions::removeAllOfUser(sql, id);
    emailTokens::removeAllOfUser(sql, id);
    records::removeAllOfUser(sql, id);
    profiles::remove(sql, id);
    supportTickets::removeAllOfUser(sql, id);
    idempotency::removeAllOfUser(sql, id);
    // This is users::remove() above. It comes last because the rows deleted before it refer to the
    // account.
    remove(sql, id);
}

} // namespace users
} // namespace tolvar
