#include "core/timetracking/tolvar_utils.h"

#include "core/backend/date_time.h"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace TolvarUtils {
namespace {

constexpr qint64 kMicrosPerDay = 86'400'000'000LL;
const qint64 kEpochJulianDay = QDate(1970, 1, 1).toJulianDay();
constexpr int kMixedDay = std::numeric_limits<int>::min();

// One moment of a record: the instant, and the calendar date as the reading rules take it
// (the written date for local time, the UTC date for a zone-designated time).
struct Moment
{
    qint64 epochMicros = 0;
    QDate date;
};

// Fields of the usual form "YYYY-MM-DDTHH:MM[:SS[.ffffff]][Z|±HH[:MM]]". Anything else
// goes to the general reader.
struct Fields
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
    std::optional<int> offsetSeconds;
};

bool digits(const char *&p, const char *end, int count, int &out)
{
    if (end - p < count)
        return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        value = value * 10 + (p[i] - '0');
    }
    p += count;
    out = value;
    return true;
}

std::optional<Fields> fastFields(const std::string &text)
{
    Fields f;
    const char *p = text.data();
    const char *end = p + text.size();
    if (!digits(p, end, 4, f.year) || p == end || *p++ != '-' || !digits(p, end, 2, f.month) || p == end
        || *p++ != '-' || !digits(p, end, 2, f.day))
        return std::nullopt;
    if (p != end) {
        if (*p != 'T' && *p != 't' && *p != ' ')
            return std::nullopt;
        ++p;
        if (!digits(p, end, 2, f.hour) || p == end || *p++ != ':' || !digits(p, end, 2, f.minute))
            return std::nullopt;
        if (p != end && *p == ':') {
            ++p;
            if (!digits(p, end, 2, f.second))
                return std::nullopt;
            if (p != end && (*p == '.' || *p == ',')) {
                ++p;
                int count = 0;
                while (p != end && *p >= '0' && *p <= '9') {
                    if (count < 6)
                        f.micros = f.micros * 10 + (*p - '0');
                    ++count;
                    ++p;
                }
                if (count == 0)
                    return std::nullopt;
                for (int k = count; k < 6; ++k)
                    f.micros *= 10;
            }
        }
        if (f.hour > 23 || f.minute > 59 || f.second > 59)
            return std::nullopt;
    }
    if (p != end) {
        if (*p == 'Z' || *p == 'z') {
            ++p;
            f.offsetSeconds = 0;
        } else if (*p == '+' || *p == '-') {
            const int sign = *p == '-' ? -1 : 1;
            ++p;
            int oh = 0, om = 0;
            if (!digits(p, end, 2, oh))
                return std::nullopt;
            if (p != end) {
                if (*p == ':')
                    ++p;
                if (!digits(p, end, 2, om))
                    return std::nullopt;
            }
            if (oh > 23 || om > 59)
                return std::nullopt;
            f.offsetSeconds = sign * (oh * 3600 + om * 60);
        }
    }
    if (p != end)
        return std::nullopt;
    return f;
}

// The local UTC offset that holds for the whole of a calendar day, or kMixedDay on the
// days the clocks change. Asking the system for every record is what makes reading tens of
// thousands of logs slow; the answer per day is kept.
int uniformLocalOffset(const QDate &date)
{
    thread_local std::unordered_map<qint64, int> days;
    const qint64 key = date.toJulianDay();
    if (const auto it = days.find(key); it != days.end())
        return it->second;
    if (days.size() > 200'000)
        days.clear();
    const int first = QDateTime(date, QTime(0, 0), Qt::LocalTime).offsetFromUtc();
    const int last = QDateTime(date, QTime(23, 59, 59), Qt::LocalTime).offsetFromUtc();
    const int offset = first == last ? first : kMixedDay;
    days.emplace(key, offset);
    return offset;
}

std::optional<Moment> moment(const Json &log, const char *key)
{
    const Json *value = TolvarJson::member(log, key);
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string &text = value->get_ref<const std::string &>();
    if (text.size() > 64)
        return std::nullopt;

    if (const auto f = fastFields(text)) {
        const QDate date(f->year, f->month, f->day);
        if (!date.isValid())
            return std::nullopt;
        // The wall-clock reading as if it were UTC.
        const qint64 wall = (date.toJulianDay() - kEpochJulianDay) * kMicrosPerDay
                            + ((qint64(f->hour) * 60 + f->minute) * 60 + f->second) * 1'000'000LL + f->micros;
        Moment m;
        if (f->offsetSeconds) {
            m.epochMicros = wall - qint64(*f->offsetSeconds) * 1'000'000LL;
            const qint64 days = m.epochMicros >= 0 ? m.epochMicros / kMicrosPerDay
                                                   : -((-m.epochMicros + kMicrosPerDay - 1) / kMicrosPerDay);
            m.date = QDate::fromJulianDay(kEpochJulianDay + days);
            return m;
        }
        m.date = date;
        const int offset = uniformLocalOffset(date);
        if (offset != kMixedDay) {
            m.epochMicros = wall - qint64(offset) * 1'000'000LL;
        } else {
            const QDateTime local(date, QTime(f->hour, f->minute, f->second, f->micros / 1000), Qt::LocalTime);
            m.epochMicros = local.toMSecsSinceEpoch() * 1000 + f->micros % 1000;
        }
        return m;
    }

    // Any other form the general reader accepts (surrounding white space and the like).
    char16_t buffer[64];
    for (size_t i = 0; i < text.size(); ++i)
        buffer[i] = char16_t(static_cast<unsigned char>(text[i]));
    int extraMicros = 0;
    const auto parsed = TolvarDates::parseIso(QStringView(buffer, qsizetype(text.size())), &extraMicros);
    if (!parsed)
        return std::nullopt;
    return Moment{parsed->toMSecsSinceEpoch() * 1000 + extraMicros, parsed->date()};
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
