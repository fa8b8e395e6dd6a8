#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace tolvar {

// Decimal numbers as the user types them and as the backend writes them.
namespace TolvarDecimal {

// The whole text (surrounding white space allowed) must read as a decimal number with a
// point, or as an integer with an optional sign; anything else — a decimal comma, letters,
// an overflowing or non-finite value — gives none.
std::optional<double> parse(QStringView text);
std::optional<qint64> parseInteger(QStringView text);
// A number as a person types it into a form: what parse() reads, and also a decimal comma
// ("12,50") when the text holds one comma and no point, as most European keyboards write it.
std::optional<double> parseTyped(QStringView text);

// A double as the backend's JSON writes it: shortest round trip, ".0" for whole numbers
// (0.0, 12.5, 25.0).
QString text(double value);

// A running sum of figures without the drift of adding doubles one after another: 2,000 times
// 99.9 is 199800, not 199799.99999999287. The rounding error of every addition is carried and
// added back at the end (compensated summation), so the sum is the exact one rounded once.
class Sum
{
public:
    Sum &operator+=(double value);
    double value() const { return m_sum + m_carry; }

private:
    double m_sum = 0;
    double m_carry = 0;
};

} // namespace TolvarDecimal

} // namespace tolvar
