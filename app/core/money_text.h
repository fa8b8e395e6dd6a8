#pragma once

#include <QString>

// The currency symbol directly followed by the amount with exactly two decimals,
// no grouping: "€1234.50".
inline QString moneyText(const QString &symbol, double amount)
{
    return symbol + QString::number(amount, 'f', 2);
}
