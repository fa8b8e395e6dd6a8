/*
 * Turns a PATCH body into column assignments and keeps the profile row they apply to.
 * validateProfileChange checks the body without touching the database; merge then creates the row
 * if needed, updates the named columns, reads the result back through load and charges the change
 * in size to the user's quota. The steps of merge depend on their order and belong in one
 * transaction, which the caller provides through the Sql it passes. The column lists at the top
 * drive both checking and reading, so they must stay in step with kSelect.
 */
#include "resources/profiles.h"

#include "core/clock.h"
#include "http/api_error.h"
#include "http/validation.h"
#include "resources/storage_quota.h"
#include "storage/database.h"

#include <QStringList>

namespace tolvar {

namespace {

// Members in the order the app lists them; "address" and "is_24h" are handled apart.
const char *const kTextsBeforeAddress[] = {"first_name", "lastname", "second_lastname", "social_sec", "company"};
const char *const kTextsAfterAddress[] = {"phone", "website", "email", "currency"};
// The columns are these names with "address_" in front, in the order kSelect lists them.
const char *const kAddressParts[] = {"street", "postal", "city", "country"};

// load reads these columns by position, so a column added or moved here must be added or moved
// there and in the name lists as well.
const QString kSelect = QStringLiteral(
    "SELECT first_name, lastname, second_lastname, social_sec, company, has_address, address_street, address_postal,"
    " address_city, address_country, phone, website, email, currency, is_24h FROM profiles WHERE user_id = ?");

// A text the app might read as JSON is held to the body's depth, as everything it stores.
std::optional<QString> shallow(std::optional<QString> text, const QString &name)
{
    if (text && !isShallowJsonText(*text))
        throw ApiError::badRequest(QStringLiteral("%1 holds JSON nested too deeply").arg(name));
    return text;
}

} // namespace

ProfileChange validateProfileChange(const Json &body)
{
    ProfileChange change;
    std::vector<ProfileChange::Assignment> &assignments = change.assignments;
    const FieldReader fields(body);
    // A key missing from the body adds no assignment and leaves its column alone; a key present
    // without a text adds a typed null, which clears the column. The key doubles as the column
    // name that merge puts into its SQL, so it has to come from the constant lists.
    auto text = [&](const char *key) {
        if (fields.find(key)) {
            const std::optional<QString> value = shallow(fields.optionalText(key), QLatin1String(key));
            assignments.push_back({QLatin1String(key), value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>())});
        }
    };
    for (const char *key : kTextsBeforeAddress)
        text(key);
    for (const char *key : kTextsAfterAddress)
        text(key);

    if (const Json *address = fields.find("address")) {
        // Null clears the flag and the four parts together, so no old street returns when an
        // address is set later.
        if (address->is_null()) {
            assignments.push_back({QStringLiteral("has_address"), false});
            for (const char *part : kAddressParts)
                assignments.push_back({QStringLiteral("address_") + QLatin1String(part), QVariant(QMetaType::fromType<QString>())});
        } else if (address->is_object()) {
            // An object replaces the address as a whole, unlike the top-level members: {"city":
            // "Oslo"} also overwrites street, postal and country with empty values.
            assignments.push_back({QStringLiteral("has_address"), true});
            const FieldReader parts(*address);
            for (const char *part : kAddressParts) {
                std::optional<QString> value;
                // The reader knows only the bare part name, so its error is replaced by one that
                // names the full path, such as address.city.
                try {
                    value = parts.optionalText(part);
                } catch (const ApiError &) {
                    throw ApiError::badRequest(QStringLiteral("address.%1 must be a text").arg(QLatin1String(part)));
                }
                // Called only for its exception; the returned copy is not needed.
                shallow(value, QStringLiteral("address.") + QLatin1String(part));
                assignments.push_back({QStringLiteral("address_") + QLatin1String(part), value.value_or(QString())});
            }
        } else {
            throw ApiError::badRequest(QStringLiteral("address must be an object with street, postal, city and country"));
        }
    }

    if (const Json *is24h = fields.find("is_24h")) {
        if (is24h->is_null())
            assignments.push_back({QStringLiteral("is_24h"), QVariant(QMetaType::fromType<bool>())});
        else if (is24h->is_boolean())
            assignments.push_back({QStringLiteral("is_24h"), is24h->get<bool>()});
        else
            throw ApiError::badRequest(QStringLiteral("is_24h must be true or false"));
    }
    return change;
}

namespace profiles {

std::optional<Json> load(Sql &sql, const QString &userId)
{
    Query q = sql.query(kSelect);
    q.bind(userId).exec();
    if (!q.next())
        return std::nullopt;
    Json profile = Json::object();
    int column = 0;
    auto putText = [&](const char *key) {
        if (!q.isNull(column))
            profile[key] = q.text(column).toStdString();
        // Moves on even when the value is null, or the later members would read their neighbours'
        // columns.
        ++column;
    };
    for (const char *key : kTextsBeforeAddress)
        putText(key);
    const bool hasAddress = q.boolean(column++);
    if (hasAddress) {
        Json address = Json::object();
        for (const char *part : kAddressParts)
            address[part] = q.text(column++).toStdString();
        profile["address"] = address;
    } else {
        // Skips the four address columns (6 to 9), so that phone is read from column 10 with or
        // without an address.
        column += 4;
    }
    for (const char *key : kTextsAfterAddress)
        putText(key);
    if (!q.isNull(column))
        profile["is_24h"] = q.boolean(column);
    return profile;
}

Json merge(Sql &sql, const QString &userId, const ProfileChange &change, qint64 quota)
{
    // Must be read before the update, since the charge at the end is the difference from this
    // size.
    const qint64 before = storage::countedBytes(sql, QStringLiteral("profiles"), QStringLiteral("user_id"), userId, userId);
    const qint64 now = nowMs();
    // Makes sure there is a row for the UPDATE to hit; an existing one keeps its created_at.
    sql.query(QStringLiteral("INSERT INTO profiles (user_id, created_at, updated_at) VALUES (?, ?, ?)"
                             " ON CONFLICT (user_id) DO NOTHING"))
        .bind(userId)
        .bind(now)
        .bind(now)
        .exec();
    // Starting with updated_at keeps the statement valid when the body named no known member.
    QStringList sets{QStringLiteral("updated_at = ?")};
    for (const ProfileChange::Assignment &assignment : change.assignments)
        sets.append(assignment.column + QStringLiteral(" = ?"));
    Query update = sql.query(QStringLiteral("UPDATE profiles SET %1 WHERE user_id = ?").arg(sets.join(QStringLiteral(", "))));
    update.bind(now);
    // Values are bound in the order the sets were built. A change of phone alone gives "SET
    // updated_at = ?, phone = ? WHERE user_id = ?", bound with now, the phone and the user id.
    for (const ProfileChange::Assignment &assignment : change.assignments)
        update.bind(assignment.value);
    update.bind(userId).exec();
    // The row exists after the insert above, so load has a value to dereference here.
    Json profile = *load(sql, userId);
    // The profile counts with the size of its reply.
    const qint64 size = qint64(profile.dump().size());
    sql.query(QStringLiteral("UPDATE profiles SET stored_bytes = ? WHERE user_id = ?")).bind(size).bind(userId).exec();
    // Charges only the difference: a profile growing from 300 to 340 bytes adds 40, and one that
    // shrinks passes a negative amount.
    storage::charge(sql, userId, size - before, quota);
    return profile;
}

void remove(Sql &sql, const QString &userId)
{
    // Deletes the row alone; the user's byte count is not adjusted here, as it is in merge.
    sql.query(QStringLiteral("DELETE FROM profiles WHERE user_id = ?")).bind(userId).exec();
}

} // namespace profiles
} // namespace tolvar
