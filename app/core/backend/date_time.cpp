#include "core/backend/date_time.h"

#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <ctime>

namespace tolvar {

namespace TolvarDates {
namespace {

constexpr qint64 kMicrosPerDay = 86'400'000'000LL;
constexpr qint64 kEpochJulianDay = 2440588; // 1970-01-01
constexpr int kMixedDay = std::numeric_limits<int>::min();

// The fields of "YYYY-MM-DD[(T|t| )HH:MM[:SS[(.|,)f…]]][Z|z|±HH[[:]MM]]", read from UTF-16 or
// UTF-8 text alike; none when the text has any other form or a field is out of range.
struct Fields
{
    QDate date;
    int hour = 0, minute = 0, second = 0, micros = 0;
    std::optional<int> offsetSeconds;
};

inline int code(char c) { return static_cast<unsigned char>(c); }
inline int code(QChar c) { return c.unicode(); }

template<typename Char>
struct Cursor
{
    const Char *p;
    const Char *end;

    bool atEnd() const { return p == end; }
    int peek() const { return atEnd() ? -1 : code(*p); }
    bool take(char c)
    {
        if (peek() == c) {
            ++p;
            return true;
        }
        return false;
    }
    // Exactly n decimal digits.
    std::optional<int> digits(int n)
    {
        if (end - p < n)
            return std::nullopt;
        int value = 0;
        for (int k = 0; k < n; ++k) {
            const int c = code(p[k]);
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        p += n;
        return value;
    }
};

template<typename Char>
std::optional<Fields> isoFields(const Char *begin, const Char *end)
{
    Cursor<Char> c{begin, end};
    const auto year = c.digits(4);
    if (!year || !c.take('-'))
        return std::nullopt;
    const auto month = c.digits(2);
    if (!month || !c.take('-'))
        return std::nullopt;
    const auto day = c.digits(2);
    if (!day)
        return std::nullopt;
    Fields f;
    f.date = QDate(*year, *month, *day);
    if (!f.date.isValid())
        return std::nullopt;

    if (c.take('T') || c.take('t') || c.take(' ')) {
        const auto h = c.digits(2);
        if (!h || !c.take(':'))
            return std::nullopt;
        const auto m = c.digits(2);
        if (!m)
            return std::nullopt;
        f.hour = *h;
        f.minute = *m;
        if (c.take(':')) {
            const auto sec = c.digits(2);
            if (!sec)
                return std::nullopt;
            f.second = *sec;
            if (c.take('.') || c.take(',')) {
                int count = 0;
                while (c.peek() >= '0' && c.peek() <= '9') {
                    if (count < 6)
                        f.micros = f.micros * 10 + (c.peek() - '0');
                    ++count;
                    ++c.p;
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

    if (c.take('Z') || c.take('z')) {
        f.offsetSeconds = 0;
    } else if (c.peek() == '+' || c.peek() == '-') {
        const int sign = c.peek() == '-' ? -1 : 1;
        ++c.p;
        const auto oh = c.digits(2);
        if (!oh)
            return std::nullopt;
        int om = 0;
        if (!c.atEnd()) {
            c.take(':');
            const auto m = c.digits(2);
            if (!m)
                return std::nullopt;
            om = *m;
        }
        if (*oh > 23 || om > 59)
            return std::nullopt;
        f.offsetSeconds = sign * (*oh * 3600 + om * 60);
    }
    if (!c.atEnd())
        return std::nullopt;
    return f;
}

#if defined(Q_OS_UNIX)
// The local clock's offset from UTC at an instant, as the C library tells it. Unlike mktime,
// which local date-times go through and which reads the zone file again on every call,
// localtime_r keeps to what it has read.
std::optional<int> offsetAt(qint64 utcSeconds)
{
    const time_t instant = time_t(utcSeconds);
    tm fields{};
    if (!localtime_r(&instant, &fields))
        return std::nullopt;
    return int(fields.tm_gmtoff);
}
#endif

// The offset of a day on which the local clock neither changes nor comes near a change, or
// kMixedDay, asking the system the cheap way.
int offsetOfQuietDay(const QDate &date)
{
#if defined(Q_OS_UNIX)
    // Where dates are handed to the system's local time as they are.
    if (date.year() < 1971 || date.year() > 2036)
        return kMixedDay;
    constexpr qint64 kDay = 86'400;
    const qint64 wallStart = (date.toJulianDay() - kEpochJulianDay) * kDay;
    const auto guess = offsetAt(wallStart);
    if (!guess)
        return kMixedDay;
    const qint64 start = wallStart - *guess;
    // The same offset from a day before the day's first second to a day after its last: no
    // change of the clocks, however large, reaches any time of the day.
    for (const qint64 instant : {start, start - kDay, start + kDay - 1, start + 2 * kDay - 1}) {
        if (offsetAt(instant) != guess)
            return kMixedDay;
    }
    return *guess;
#else
    Q_UNUSED(date);
    return kMixedDay;
#endif
}

// The local UTC offset that holds for the whole of a calendar day, or kMixedDay on the days the
// clocks change. Asking the system for every record is what makes reading tens of thousands of
// logs slow; the answer per day is kept, for every thread (lists are read on worker threads,
// which come and go).
int uniformLocalOffset(const QDate &date)
{
    // Logs come in runs of the same day: the last day answers most questions.
    thread_local qint64 lastDay = std::numeric_limits<qint64>::min();
    thread_local int lastOffset = 0;
    const qint64 key = date.toJulianDay();
    if (key == lastDay)
        return lastOffset;
    static std::mutex mutex;
    static std::unordered_map<qint64, int> days;
    std::unique_lock lock(mutex);
    int offset = 0;
    if (const auto it = days.find(key); it != days.end()) {
        offset = it->second;
    } else {
        lock.unlock();
        offset = offsetOfQuietDay(date);
        if (offset == kMixedDay) {
            // Near a change of the clocks: as local date-times have it.
            const int first = QDateTime(date, QTime(0, 0), Qt::LocalTime).offsetFromUtc();
            const int last = QDateTime(date, QTime(23, 59, 59), Qt::LocalTime).offsetFromUtc();
            offset = first == last ? first : kMixedDay;
        }
        lock.lock();
        if (days.size() > 200'000)
            days.clear();
        days.emplace(key, offset);
    }
    lastDay = key;
    lastOffset = offset;
    return offset;
}

qint64 floorDiv(qint64 a, qint64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

std::optional<QDateTime> parseIso(QStringView text, int *extraMicros)
{
    const QStringView trimmed = text.trimmed();
    const auto f = isoFields(trimmed.data(), trimmed.data() + trimmed.size());
    if (!f)
        return std::nullopt;
    const QTime time(f->hour, f->minute, f->second, f->micros / 1000);
    if (extraMicros)
        *extraMicros = f->micros % 1000;
    if (f->offsetSeconds) {
        // The wall-clock reading minus its offset is the instant in UTC.
        return QDateTime(f->date, time, Qt::UTC).addSecs(-*f->offsetSeconds);
    }
    return QDateTime(f->date, time, Qt::LocalTime);
}

std::optional<Instant> readInstant(std::string_view text)
{
    const auto f = isoFields(text.data(), text.data() + text.size());
    if (!f) {
        // Surrounding white space and the like: the general reader decides.
        int extraMicros = 0;
        const auto parsed = parseIso(QString::fromUtf8(text.data(), qsizetype(text.size())), &extraMicros);
        if (!parsed)
            return std::nullopt;
        return Instant{parsed->toMSecsSinceEpoch() * 1000 + extraMicros, parsed->date()};
    }
    // The wall-clock reading as if it were UTC.
    const qint64 wall = (f->date.toJulianDay() - kEpochJulianDay) * kMicrosPerDay
                        + ((qint64(f->hour) * 60 + f->minute) * 60 + f->second) * 1'000'000LL + f->micros;
    if (f->offsetSeconds) {
        const qint64 micros = wall - qint64(*f->offsetSeconds) * 1'000'000LL;
        return Instant{micros, QDate::fromJulianDay(kEpochJulianDay + floorDiv(micros, kMicrosPerDay))};
    }
    const int offset = uniformLocalOffset(f->date);
    if (offset != kMixedDay)
        return Instant{wall - qint64(offset) * 1'000'000LL, f->date};
    const QDateTime local(f->date, QTime(f->hour, f->minute, f->second, f->micros / 1000), Qt::LocalTime);
    return Instant{local.toMSecsSinceEpoch() * 1000 + f->micros % 1000, f->date};
}

QString writeIso(const QDateTime &value, int extraMicros)
{
    if (!value.isValid())
        return {};
    // A fixed offset or a named zone is written as the same instant in UTC; only local
    // wall-clock time goes out without a designator.
    const QDateTime dateTime =
        (value.timeSpec() == Qt::LocalTime || value.timeSpec() == Qt::UTC) ? value : value.toUTC();
    QString out = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                      .arg(dateTime.date().year(), 4, 10, QLatin1Char('0'))
                      .arg(dateTime.date().month(), 2, 10, QLatin1Char('0'))
                      .arg(dateTime.date().day(), 2, 10, QLatin1Char('0'))
                      .arg(dateTime.time().hour(), 2, 10, QLatin1Char('0'))
                      .arg(dateTime.time().minute(), 2, 10, QLatin1Char('0'))
                      .arg(dateTime.time().second(), 2, 10, QLatin1Char('0'))
                      .arg(dateTime.time().msec(), 3, 10, QLatin1Char('0'));
    if (extraMicros > 0 && extraMicros < 1000)
        out += QStringLiteral("%1").arg(extraMicros, 3, 10, QLatin1Char('0'));
    if (dateTime.timeSpec() == Qt::UTC)
        out += QLatin1Char('Z');
    return out;
}

QString writeDate(const QDate &date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

const QLocale &usLocale()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

} // namespace TolvarDates

} // namespace tolvar
