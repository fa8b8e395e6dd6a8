// Request bodies checked against a record's shape, member by member.
#include "resources/record_shapes.h"

#include "http/api_error.h"
#include "http/validation.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvar {

namespace {

// Completes the message "%1 must be %2".
QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::Text: return QStringLiteral("a text");
    case Kind::Address:
        return QStringLiteral("a text: an address line, or the JSON text of an object whose members \"street\", \"postal\","
                              " \"city\" and \"country\" are texts");
    case Kind::Number: return QStringLiteral("a number");
    case Kind::Integer: return QStringLiteral("a whole number");
    case Kind::Boolean: return QStringLiteral("true or false");
    case Kind::Date: return QStringLiteral("an ISO-8601 date (YYYY-MM-DD)");
    case Kind::DateOrDateTime: return QStringLiteral("an ISO-8601 date or date-time");
    case Kind::DateTime: return QStringLiteral("an ISO-8601 date-time");
    case Kind::Items: return QStringLiteral("a list of objects");
    }
    return {};
}

// Typed nulls, so that the value still carries the type of its column; texts, addresses and all
// the date kinds are kept as strings.
QVariant nullOf(Kind kind)
{
    switch (kind) {
    case Kind::Number: return QVariant(QMetaType::fromType<double>());
    case Kind::Integer: return QVariant(QMetaType::fromType<qint64>());
    case Kind::Boolean: return QVariant(QMetaType::fromType<bool>());
    default: return QVariant(QMetaType::fromType<QString>());
    }
}

// One member's value as a column value; sets its bit in *whole when a number came as an integer.
QVariant columnValue(const FieldShape &field, const Json &value, const QString &name, int bit, qint64 *whole)
{
    // Returns the error instead of throwing it, so that `throw refuse()` visibly ends the branch
    // for the compiler.
    auto refuse = [&]() -> ApiError {
        return ApiError::badRequest(QStringLiteral("%1 must be %2").arg(name, kindText(field.kind)));
    };
    switch (field.kind) {
    case Kind::Text:
    case Kind::Address: {
        if (!value.is_string())
            throw refuse();
        const QString textValue = qstr(value);
        if (!isStorableText(textValue))
            throw ApiError::badRequest(QStringLiteral("%1 must not contain NUL characters").arg(name));
        if (field.kind == Kind::Address && !isAddressText(textValue))
            throw refuse();
        if (!isShallowJsonText(textValue))
            throw ApiError::badRequest(QStringLiteral("%1 holds JSON nested too deeply").arg(name));
        // The comparison is exact: "paid" as an invoice status is refused with "status must be one
        // of Draft, Sent, Paid".
        if (!field.allowed.empty() && std::find(field.allowed.begin(), field.allowed.end(), textValue) == field.allowed.end()) {
            QStringList allowed;
            for (const QString &option : field.allowed)
                allowed.append(option);
            throw ApiError::badRequest(QStringLiteral("%1 must be one of %2").arg(name, allowed.join(QStringLiteral(", "))));
        }
        return textValue;
    }
    case Kind::Number: {
        if (!value.is_number())
            throw refuse();
        const double real = value.get<double>();
        // The limit is 2 to the 53rd, up to which a double holds whole numbers exactly. For hours,
        // index 1 of a line item, 8 sets bit 1 (mask value 2), while 8.0 and 7.5 leave it clear.
        if (value.is_number_integer() && std::fabs(real) <= 9007199254740992.0)
            *whole |= qint64(1) << bit;
        return real;
    }
    case Kind::Integer: {
        // Asked first, because an unsigned value also counts as an integer: 9223372036854775808
        // would pass the next check and turn negative in the int64 conversion.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw refuse();
        // 30.0 is refused too, being a floating-point number once parsed.
        if (!value.is_number_integer())
            throw refuse();
        return qint64(value.get<std::int64_t>());
    }
    case Kind::Boolean:
        if (!value.is_boolean())
            throw refuse();
        return value.get<bool>();
    case Kind::Date:
    case Kind::DateOrDateTime:
    case Kind::DateTime: {
        const DateKind dateKind = field.kind == Kind::Date ? DateKind::Date
            : field.kind == Kind::DateTime                 ? DateKind::DateTime
                                                           : DateKind::DateOrDateTime;
        if (!value.is_string() || !isIsoDate(qstr(value), dateKind))
            throw refuse();
        // Kept exactly as sent: the app's local times carry no zone and must not be shifted.
        return qstr(value);
    }
    // validateRow handles lists itself, so this leads to the refusal below.
    case Kind::Items:
        break;
    }
    throw refuse();
}

// Runs through the fields in shape order and calls itself for the line items, with `items` null
// then; that holds as long as item fields contain no Items member. The result's columns line up
// with columnsOf(fields), because a list adds no column.
RowValues validateRow(const std::vector<FieldShape> &fields, const Json &body, const QString &prefix,
                      std::vector<RowValues> *items, const std::vector<FieldShape> &itemFields)
{
    RowValues row;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldShape &field = fields[i];
        const QString name = prefix + QLatin1String(field.key);
        const auto it = body.find(field.key);
        // A body that is no object finds no members, so it fails at the first required one.
        const bool absent = it == body.end() || it->is_null();
        if (field.kind == Kind::Items) {
            if (absent)
                continue;
            if (!it->is_array())
                throw ApiError::badRequest(QStringLiteral("%1 must be %2").arg(name, kindText(Kind::Items)));
            // 1000 entries pass; 1001 are refused before the first of them is looked at.
            if (it->size() > kMaxLineItems)
                throw ApiError::badRequest(QStringLiteral("%1 may have at most %2 entries").arg(name).arg(kMaxLineItems));
            for (size_t n = 0; n < it->size(); ++n) {
                const Json &element = (*it)[n];
                const QString elementName = QStringLiteral("%1[%2]").arg(name).arg(n);
                // Needed because the item members are all optional: a bare 5 would otherwise
                // become an item of fallbacks.
                if (!element.is_object())
                    throw ApiError::badRequest(QStringLiteral("%1 must be an object").arg(elementName));
                // The prefix gives names such as line_items[0].hours, counted from 0.
                items->push_back(validateRow(itemFields, element, elementName + QLatin1Char('.'), nullptr, {}));
            }
            continue;
        }
        if (absent) {
            if (field.required)
                throw ApiError::badRequest(QStringLiteral("%1 is required").arg(name));
            // Left out and null differ here: without hourly_rate the fallback is stored, but a
            // null hourly_rate is refused as not a number. A nullable member takes null either
            // way.
            if (it != body.end() && !field.nullable && !field.fallback.is_null())
                throw ApiError::badRequest(QStringLiteral("%1 must be %2").arg(name, kindText(field.kind)));
            // A fallback passes through the same checks as a sent value, so one outside `allowed`
            // would refuse requests that leave the member out.
            if (field.fallback.is_null())
                row.columns.push_back(nullOf(field.kind));
            else
                row.columns.push_back(columnValue(field, field.fallback, name, int(i), &row.wholeNumbers));
            continue;
        }
        row.columns.push_back(columnValue(field, *it, name, int(i), &row.wholeNumbers));
    }
    return row;
}

} // namespace

ValidRecord validateRecord(const RecordShape &shape, const Json &body)
{
    ValidRecord record;
    record.row = validateRow(shape.fields, body, QString(), &record.items, shape.itemFields);
    return record;
}

} // namespace tolvar
