/*
 * Formats decimal hours as text and reads the two times of a work log; bad input gives a
 * placeholder or none, not an exception.
 */
#include "core/timetracking/tolvar_utils.h"

#include "core/backend/date_time.h"

#include <cmath>
#include <limits>

namespace tolvar {

namespace TolvarUtils {
namespace {

// Shared by startTime() and endTime(), which differ only in the key. A missing key and a value
// that is not a string both end before parsing.
std::optional<QDateTime> dateTime(const Json &log, const char *key)
{
    const Json *value = TolvarJson::member(log, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return TolvarDates::parseIso(QString::fromStdString(value->get_ref<const std::string &>()));
}

QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

QString formatDuration(double hours)
{
    const double minutes = hours * 60.0;
    // Beyond this the minute count no longer fits a 64-bit integer.
    if (!std::isfinite(minutes) || std::fabs(minutes) > 1e15)
        return QStringLiteral("--:--");
    const qint64 total = std::llround(minutes); // halves away from zero
    const qint64 magnitude = total < 0 ? -total : total;
    // The sign comes from the rounded minutes, not from `hours`: -0.001 hours is -0.06 minutes,
    // rounds to 0 and prints "00:00" without a minus.
    QString out = total < 0 ? QStringLiteral("-") : QString();
    out += twoDigits(magnitude / 60);
    out += QLatin1Char(':');
    out += twoDigits(magnitude % 60);
    return out;
}

std::optional<QDateTime> startTime(const Json &log) { return dateTime(log, "start_time"); }

std::optional<QDateTime> endTime(const Json &log) { return dateTime(log, "end_time"); }

} // namespace TolvarUtils

} // namespace tolvar
