#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tolvar {

class Sql;

// The accounts: one row per registered e-mail address.
struct User
{
    QString id;
    QString email;
    QString passwordHash;
    std::optional<qint64> verifiedAt;
    qint64 createdAt = 0;

    // The user record the app reads.
    Json record() const;
};

namespace users {

std::optional<User> byId(Sql &sql, const QString &id);
// Found whatever the case of the address.
std::optional<User> byEmail(Sql &sql, const QString &email);
// The address of an account, or an empty text when there is none.
QString emailOf(Sql &sql, const QString &id);
// Throws DbError (unique) when the address is taken.
void add(Sql &sql, const User &user);
void setPasswordHash(Sql &sql, const QString &id, const QString &hash);
// The first confirmation counts; a later one changes nothing.
void markVerified(Sql &sql, const QString &id);
// Removes the account row itself; what refers to it must be gone first (removeAccount).
void remove(Sql &sql, const QString &id);
// Removes the account and everything stored for it: sessions and their tokens, mailed links,
// records, the profile and support tickets. Run inside one write, so it happens whole or not at all.
void removeAccount(Sql &sql, const QString &id);

} // namespace users
} // namespace tolvar
