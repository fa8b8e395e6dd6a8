#pragma once

#include <QString>

#include <optional>

namespace tolvar {

class Sql;

// The single-use tokens of the links the server mails (e-mail confirmation, password reset).
// Only their hashes are stored.
namespace emailTokens {

// A new token of `purpose` for the user, live for `lifetimeMs`; returns the token itself.
QString create(Sql &sql, const QString &userId, const QString &purpose, qint64 lifetimeMs);
// Whether the token is live: known, unused and not expired.
bool isLive(Sql &sql, const QString &token, const QString &purpose);
// The user of a live token, marked used in the same step; none when the token is unknown, used
// or expired.
std::optional<QString> consume(Sql &sql, const QString &token, const QString &purpose);
// Marks every live token of the user for `purpose` used.
void endAllOfUser(Sql &sql, const QString &userId, const QString &purpose);
// Removes every token of the user, used or not (the account is being deleted).
void removeAllOfUser(Sql &sql, const QString &userId);
// Removes tokens expired for more than a day.
void prune(Sql &sql);

} // namespace emailTokens
} // namespace tolvar
