#pragma once

#include "core/backend/json.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// Reading rules of work-log records held as JSON (the one being edited); the logs of a list
// are read once into WorkLog, whose worked-time rules every screen and figure uses. Every
// function is total: a record that lacks a key, or holds one of the wrong type, gives none
// instead of throwing.
namespace TolvarUtils {

// Decimal hours as "HH:MM" (7.5 → "07:30", 123.25 → "123:15"), minutes rounded half away
// from zero, hours not wrapped at 24. A negative duration carries a leading minus
// ("-00:30"); a value that is not a finite number gives "--:--".
QString formatDuration(double hours);

// "start_time" / "end_time" read as ISO-8601: local wall-clock time without a zone
// designator, that instant in UTC with one. None when absent or unreadable.
std::optional<QDateTime> startTime(const Json &log);
std::optional<QDateTime> endTime(const Json &log);

// The instant of "start_time" in milliseconds since the epoch, and whole minutes from start to
// end, by the rules of WorkLog::startEpochMSecs and WorkLog::spanMinutes.
std::optional<qint64> startEpochMSecs(const Json &log);
std::optional<qint64> spanMinutes(const Json &log);

} // namespace TolvarUtils
