#pragma once

#include "core/backend/json.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// Reading rules of work-log records. Every function is total: a record that lacks a key,
// or holds one of the wrong type, gives none instead of throwing.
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

} // namespace TolvarUtils
