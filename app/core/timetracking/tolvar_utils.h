#pragma once

#include "core/backend/json.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace tolvar {

// Helpers of the time-tracking screens. A work log's values and worked time are read by WorkLog
// alone; here are only the record's two times as calendar date-times, for the editor that shows
// them. Every function is total: a record that lacks a key, or holds one of the wrong type, gives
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

} // namespace TolvarUtils

} // namespace tolvar
