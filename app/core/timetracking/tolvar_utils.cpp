#include "timetracking/tolvar_utils.h"

#include "backend/date_time.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace TolvarUtils {
namespace {

// A parsed moment with the microseconds below the millisecond that QDateTime cannot hold.
struct Moment
{
    QDateTime at;
    int extraMicros = 0;
};

std::optional<Moment> moment(const Json &log, const char *key)
{
    const Json *value = TolvarJson::member(log, key);
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string &text = value->get_ref<const std::string &>();
    // Work-log times are ASCII; a latin-1 view avoids a UTF-16 copy of every record.
    if (text.size() > 64)
        return std::nullopt;
    char16_t buffer[64];
    for (size_t i = 0; i < text.size(); ++i)
        buffer[i] = char16_t(static_cast<unsigned char>(text[i]));
    Moment m;
    const auto parsed = TolvarDates::parseIso(QStringView(buffer, qsizetype(text.size())), &m.extraMicros);
    if (!parsed)
        return std::nullopt;
    m.at = *parsed;
    return m;
}

QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The trimmed text as ASCII; false when it is empty or holds anything else.
bool trimmedAscii(QStringView text, std::string &out)
{
    const QStringView t = text.trimmed();
    out.clear();
    out.reserve(size_t(t.size()));
    for (const QChar c : t) {
        if (c.unicode() > 127)
            return false;
        out.push_back(char(c.unicode()));
    }
    return !out.empty();
}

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

std::optional<QDateTime> startTime(const Json &log)
{
    auto m = moment(log, "start_time");
    return m ? std::optional<QDateTime>(m->at) : std::nullopt;
}

std::optional<QDateTime> endTime(const Json &log)
{
    auto m = moment(log, "end_time");
    return m ? std::optional<QDateTime>(m->at) : std::nullopt;
}

std::optional<qint64> spanMinutes(const Json &log)
{
    const auto start = moment(log, "start_time");
    if (!start)
        return std::nullopt;
    const auto end = moment(log, "end_time");
    if (!end)
        return std::nullopt;
    const qint64 micros = start->at.msecsTo(end->at) * 1000 + (end->extraMicros - start->extraMicros);
    return micros / 60'000'000; // truncates toward zero
}

std::optional<qint64> workedMinutes(const Json &log)
{
    const auto span = spanMinutes(log);
    if (!span)
        return std::nullopt;
    if (flag(log, "include_break").value_or(false))
        return span;
    const auto breakMinutes = integer(log, "break_minutes");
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

std::optional<double> number(const Json &object, const char *key)
{
    const Json *value = TolvarJson::member(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<qint64> integer(const Json &object, const char *key)
{
    const Json *value = TolvarJson::member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value->is_number_float()) {
        const double d = std::trunc(value->get<double>());
        if (!std::isfinite(d) || std::fabs(d) > 9e18)
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

std::optional<bool> flag(const Json &object, const char *key)
{
    const Json *value = TolvarJson::member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<double> parseDecimal(QStringView text)
{
    std::string ascii;
    if (!trimmedAscii(text, ascii))
        return std::nullopt;
    const char *first = ascii.data();
    const char *last = first + ascii.size();
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-' || *first == '+')
            return std::nullopt;
    }
    // Only digits, one point, a sign and an exponent: no "inf", "nan" or hexadecimal.
    for (const char *p = first; p != last; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qint64> parseInteger(QStringView text)
{
    std::string ascii;
    if (!trimmedAscii(text, ascii))
        return std::nullopt;
    const char *first = ascii.data();
    const char *last = first + ascii.size();
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-')
            return std::nullopt;
    }
    qint64 value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

QString decimalText(double value) { return TolvarJson::textForm(Json(value)); }

} // namespace TolvarUtils
