#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>
#include <string_view>

namespace tolvar {

namespace TolvarDates {

// Reads an ISO-8601 date or date-time: "2025-03-07", "2025-03-07T14:05",
// "2025-03-07T14:05:09.123456", a space instead of "T", any number of fraction digits
// (beyond microseconds ignored), an optional zone designator "Z", "+01:00", "+0100" or "+01".
// Without a designator the result is local wall-clock time; with one it is that instant,
// expressed in UTC. `extraMicros` receives the microseconds below the millisecond (0..999).
std::optional<QDateTime> parseIso(QStringView text, int *extraMicros = nullptr);

// One moment of a record, as parseIso reads it: the instant in microseconds since the epoch,
// and the calendar date as written for a local time (the UTC date for a designated zone).
struct Instant
{
    qint64 epochMicros = 0;
    QDate date;
};

// parseIso for UTF-8 texts, without building a QDateTime for the usual forms: fast enough for
// every log of a long list.
std::optional<Instant> readInstant(std::string_view text);

// Writes "yyyy-MM-ddTHH:mm:ss.zzz", followed by three more microsecond digits only
// when `extraMicros` (0..999) is not zero, and "Z" for a UTC date-time (a fixed offset or a named zone
// is converted to UTC first). Local times carry no designator; an invalid date-time gives "".
QString writeIso(const QDateTime &dateTime, int extraMicros = 0);

// "yyyy-MM-dd" of a calendar date.
QString writeDate(const QDate &date);

// US English, for month names and patterns such as "MMM d".
const QLocale &usLocale();

} // namespace TolvarDates

} // namespace tolvar
