#pragma once

#include "core/backend/json.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// Shared reading rules for work-log records and for numbers typed by the user. Every
// function is total: a record that lacks a key, or holds one of the wrong type, gives
// none instead of throwing.
namespace TolvarUtils {

// Decimal hours as "HH:MM" (7.5 → "07:30", 123.25 → "123:15"), minutes rounded half away
// from zero, hours not wrapped at 24. A negative duration carries a leading minus
// ("-00:30"); a value that is not a finite number gives "--:--".
QString formatDuration(double hours);

// "start_time" / "end_time" read as ISO-8601: local wall-clock time without a zone
// designator, that instant in UTC with one. None when absent or unreadable.
std::optional<QDateTime> startTime(const Json &log);
std::optional<QDateTime> endTime(const Json &log);

// The calendar date of "start_time" by the same rules, and its instant in milliseconds since
// the epoch; both without building a QDateTime (fast enough for every log on every rebuild).
std::optional<QDate> startDate(const Json &log);
std::optional<qint64> startEpochMSecs(const Json &log);

// Whole minutes from start to end, truncated toward zero (59 s → 0, 90 s → 1; negative when
// the end lies before the start).
std::optional<qint64> spanMinutes(const Json &log);

// Span minutes, less "break_minutes" unless "include_break" is true (an absent flag counts
// as an unpaid break). None when the span is unknown, or when an unpaid break has no
// readable "break_minutes".
std::optional<qint64> workedMinutes(const Json &log);

// Worked minutes / 60.
std::optional<double> workedHours(const Json &log);

// A JSON number as a double / a whole JSON number as an integer (a real is truncated toward
// zero); none for any other value.
std::optional<double> number(const Json &object, const char *key);
std::optional<qint64> integer(const Json &object, const char *key);
std::optional<bool> flag(const Json &object, const char *key);

// Numbers typed by the user. The whole text (surrounding white space allowed) must read as
// a decimal number with a point, or as an integer with an optional sign; anything else —
// a decimal comma, letters, an overflowing or non-finite value — gives none.
std::optional<double> parseDecimal(QStringView text);
std::optional<qint64> parseInteger(QStringView text);

// A double as the backend's JSON writes it: shortest round trip, ".0" for whole numbers
// (0.0, 12.5, 25.0).
QString decimalText(double value);

} // namespace TolvarUtils
