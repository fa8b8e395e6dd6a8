#pragma once

#include <QString>

namespace tolvar {

// The currency symbol directly followed by the amount with exactly two decimals,
// no grouping: "€1234.50".
inline QString moneyText(const QString &symbol, double amount)
{
    QString number = QString::number(amount, 'f', 2);
    // A tiny negative amount rounds to zero; it is shown as zero, not as "-0.00".
    if (number == QLatin1String("-0.00"))
        number.remove(0, 1);
    return symbol + number;
}

} // namespace tolvar
