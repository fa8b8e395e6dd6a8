#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Decimal numbers as the user types them and as the backend writes them.
namespace TolvarDecimal {

// The whole text (surrounding white space allowed) must read as a decimal number with a
// point, or as an integer with an optional sign; anything else — a decimal comma, letters,
// an overflowing or non-finite value — gives none.
std::optional<double> parse(QStringView text);
std::optional<qint64> parseInteger(QStringView text);

// A double as the backend's JSON writes it: shortest round trip, ".0" for whole numbers
// (0.0, 12.5, 25.0).
QString text(double value);

} // namespace TolvarDecimal
