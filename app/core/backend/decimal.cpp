#include "core/backend/decimal.h"

#include "core/backend/json.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tolvar {

namespace TolvarDecimal {
namespace {

// The trimmed text as ASCII for from_chars, which takes no leading '+': one is dropped here.
// False when the text is empty, holds anything else, or is a '+' followed by nothing or a sign.
bool numberText(QStringView text, std::string &out)
{
    QStringView t = text.trimmed();
    if (t.startsWith(QLatin1Char('+'))) {
        t = t.sliced(1);
        if (t.isEmpty() || t.front() == QLatin1Char('-') || t.front() == QLatin1Char('+'))
            return false;
    }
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

std::optional<double> parse(QStringView text)
{
    std::string ascii;
    if (!numberText(text, ascii))
        return std::nullopt;
    const char *first = ascii.data();
    const char *const last = first + ascii.size();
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

std::optional<double> parseTyped(QStringView text)
{
    if (const auto value = parse(text))
        return value;
    if (text.count(QLatin1Char(',')) != 1 || text.contains(QLatin1Char('.')))
        return std::nullopt;
    QString dotted = text.toString();
    dotted.replace(QLatin1Char(','), QLatin1Char('.'));
    return parse(dotted);
}

std::optional<qint64> parseInteger(QStringView text)
{
    std::string ascii;
    if (!numberText(text, ascii))
        return std::nullopt;
    const char *first = ascii.data();
    const char *const last = first + ascii.size();
    qint64 value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

QString text(double value) { return TolvarJson::textForm(Json(value)); }

Sum &Sum::operator+=(double value)
{
    const double next = m_sum + value;
    if (std::fabs(m_sum) >= std::fabs(value))
        m_carry += (m_sum - next) + value;
    else
        m_carry += (value - next) + m_sum;
    m_sum = next;
    return *this;
}

} // namespace TolvarDecimal

} // namespace tolvar
