#pragma once

#include "core/json.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace tolvar {

class Sql;

// The business profile: one per user, merged member by member.
struct ProfileChange
{
    struct Assignment
    {
        QString column;
        QVariant value;
    };
    std::vector<Assignment> assignments; // only the members the body named
};

// Checks a PATCH body; throws ApiError(400) naming the first bad member.
ProfileChange validateProfileChange(const Json &body);

namespace profiles {

// The profile as the app reads it, or none when the user never saved one. Members never set (or
// cleared with null) are left out: the app treats absent and null alike.
std::optional<Json> load(Sql &sql, const QString &userId);
// Applies the change (creating the profile on its first save) and returns the whole profile. It
// counts with the size of its reply toward the user's stored bytes (storage::charge).
Json merge(Sql &sql, const QString &userId, const ProfileChange &change, qint64 quota);
// Removes the user's profile, if any (the account is being deleted).
void remove(Sql &sql, const QString &userId);

} // namespace profiles
} // namespace tolvar
