#include "core/backend/date_time.h"

namespace TolvarDates {
namespace {

struct Cursor
{
    QStringView s;
    qsizetype i = 0;

    bool atEnd() const { return i >= s.size(); }
    QChar peek() const { return atEnd() ? QChar() : s[i]; }
    bool take(QChar c)
    {
        if (peek() == c) {
            ++i;
            return true;
        }
        return false;
    }
    // Exactly n decimal digits.
    std::optional<int> digits(int n)
    {
        if (i + n > s.size())
            return std::nullopt;
        int value = 0;
        for (int k = 0; k < n; ++k) {
            const QChar c = s[i + k];
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        i += n;
        return value;
    }
};

} // namespace

std::optional<QDateTime> parseIso(QStringView text, int *extraMicros)
{
    Cursor c{text.trimmed()};
    const auto year = c.digits(4);
    if (!year || !c.take(QLatin1Char('-')))
        return std::nullopt;
    const auto month = c.digits(2);
    if (!month || !c.take(QLatin1Char('-')))
        return std::nullopt;
    const auto day = c.digits(2);
    if (!day)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;

    int hour = 0, minute = 0, second = 0, micros = 0;
    if (!c.atEnd() && (c.peek() == QLatin1Char('T') || c.peek() == QLatin1Char('t') || c.peek() == QLatin1Char(' '))) {
        ++c.i;
        const auto h = c.digits(2);
        if (!h || !c.take(QLatin1Char(':')))
            return std::nullopt;
        const auto m = c.digits(2);
        if (!m)
            return std::nullopt;
        hour = *h;
        minute = *m;
        if (c.take(QLatin1Char(':'))) {
            const auto sec = c.digits(2);
            if (!sec)
                return std::nullopt;
            second = *sec;
            if (c.take(QLatin1Char('.')) || c.take(QLatin1Char(','))) {
                int count = 0;
                while (!c.atEnd() && c.peek().isDigit() && c.peek().unicode() < 128) {
                    if (count < 6)
                        micros = micros * 10 + (c.peek().unicode() - '0');
                    ++count;
                    ++c.i;
                }
                if (count == 0)
                    return std::nullopt;
                for (int k = count; k < 6; ++k)
                    micros *= 10;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
    }

    std::optional<int> offsetSeconds;
    if (!c.atEnd()) {
        if (c.take(QLatin1Char('Z')) || c.take(QLatin1Char('z'))) {
            offsetSeconds = 0;
        } else if (c.peek() == QLatin1Char('+') || c.peek() == QLatin1Char('-')) {
            const int sign = c.peek() == QLatin1Char('-') ? -1 : 1;
            ++c.i;
            const auto oh = c.digits(2);
            if (!oh)
                return std::nullopt;
            int om = 0;
            if (!c.atEnd()) {
                c.take(QLatin1Char(':'));
                const auto m = c.digits(2);
                if (!m)
                    return std::nullopt;
                om = *m;
            }
            if (*oh > 23 || om > 59)
                return std::nullopt;
            offsetSeconds = sign * (*oh * 3600 + om * 60);
        } else {
            return std::nullopt;
        }
    }
    if (!c.atEnd())
        return std::nullopt;

    const QTime time(hour, minute, second, micros / 1000);
    if (extraMicros)
        *extraMicros = micros % 1000;
    if (offsetSeconds) {
        // The wall-clock reading minus its offset is the instant in UTC.
        return QDateTime(date, time, Qt::UTC).addSecs(-*offsetSeconds);
    }
    return QDateTime(date, time, Qt::LocalTime);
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
