#include "core/timetracking/tolvar_utils.h"

#include "core/backend/date_time.h"

#include <cmath>
#include <limits>

namespace TolvarUtils {
namespace {

std::optional<TolvarDates::Instant> moment(const Json &log, const char *key)
{
    const Json *value = TolvarJson::member(log, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return TolvarDates::readInstant(value->get_ref<const std::string &>());
}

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
    QString out = total < 0 ? QStringLiteral("-") : QString();
    out += twoDigits(magnitude / 60);
    out += QLatin1Char(':');
    out += twoDigits(magnitude % 60);
    return out;
}

std::optional<QDateTime> startTime(const Json &log) { return dateTime(log, "start_time"); }

std::optional<QDateTime> endTime(const Json &log) { return dateTime(log, "end_time"); }

std::optional<QDate> startDate(const Json &log)
{
    const auto m = moment(log, "start_time");
    return m ? std::optional<QDate>(m->date) : std::nullopt;
}

std::optional<qint64> startEpochMSecs(const Json &log)
{
    const auto m = moment(log, "start_time");
    if (!m)
        return std::nullopt;
    // Floor, so that instants before 1970 compare correctly too.
    return m->epochMicros >= 0 ? m->epochMicros / 1000 : -((-m->epochMicros + 999) / 1000);
}

std::optional<qint64> spanMinutes(const Json &log)
{
    const auto start = moment(log, "start_time");
    if (!start)
        return std::nullopt;
    const auto end = moment(log, "end_time");
    if (!end)
        return std::nullopt;
    return (end->epochMicros - start->epochMicros) / 60'000'000; // truncates toward zero
}

std::optional<qint64> workedMinutes(const Json &log)
{
    const auto span = spanMinutes(log);
    if (!span)
        return std::nullopt;
    if (TolvarJson::flag(log, "include_break").value_or(false))
        return span;
    const auto breakMinutes = TolvarJson::integer(log, "break_minutes");
    if (!breakMinutes)
        return std::nullopt;
    return *span - *breakMinutes;
}

std::optional<double> workedHours(const Json &log)
{
    const auto minutes = workedMinutes(log);
    if (!minutes)
        return std::nullopt;
    return double(*minutes) / 60.0;
}

} // namespace TolvarUtils
