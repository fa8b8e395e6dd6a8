/*
 * Runs a key-driven calculator whose state is a display text, an optional left operand, an
 * optional operator and a flag that the next digit starts a new number. An operator key stores the
 * display as the left operand; "=" parses the display again as the right one, applies the operator
 * and writes the formatted result back. A right operand that cannot be parsed counts as 0.
 */
#include "core/business/calculator.h"

#include "core/backend/decimal.h"

#include <cmath>

namespace tolvar {

namespace {

double valueOf(const QString &text) { return TolvarDecimal::parse(text).value_or(0.0); }

// "=" is left out because press() evaluates on it, while these four keys only store an operand.
bool isOperation(const QString &key)
{
    return key == QLatin1String("+") || key == QLatin1String("-") || key == QLatin1String("x")
        || key == QLatin1String("/");
}

double apply(double left, const QString &op, double right)
{
    if (op == QLatin1String("+"))
        return left + right;
    if (op == QLatin1String("-"))
        return left - right;
    if (op == QLatin1String("x"))
        return left * right;
    if (op == QLatin1String("/") && right != 0) // NaN is not 0
        return left / right;
    return 0;
}

// Two decimals when the result has a fractional part (the non-negative remainder by 1, so
// −2.5 has one and −3.0 has not), none otherwise. A result beyond what a double holds
// shows 0.
QString resultText(double r)
{
    if (!std::isfinite(r))
        return QStringLiteral("0");
    // fmod keeps the sign of r: −2.5 leaves −0.5, lifted to 0.5, and prints as "-2.50".
    double remainder = std::fmod(r, 1.0);
    if (remainder < 0)
        remainder += 1.0;
    if (r == 0)
        r = 0; // no "-0"
    return QString::number(r, 'f', remainder != 0 ? 2 : 0);
}

} // namespace

const QList<QStringList> &Calculator::keyRows()
{
    static const QList<QStringList> rows = {
        {"MC", "MR", "M-", "M+"}, {"%", "/", "C", "AC"}, {"7", "8", "9", "x"},
        {"4", "5", "6", "-"},     {"1", "2", "3", "+"},  {"0", "00", ".", "="},
    };
    return rows;
}

Calculator::KeyKind Calculator::kindOf(const QString &key)
{
    if (isOperation(key) || key == QLatin1String("="))
        return KeyKind::operation;
    static const QStringList functions = {"MC", "MR", "M-", "M+", "C", "AC", "%"};
    return functions.contains(key) ? KeyKind::function : KeyKind::digit;
}

void Calculator::press(const QString &key)
{
    if (key == QLatin1String("C") || key == QLatin1String("AC")) {
        // m_startNew needs no reset here: a display of "0" is replaced by the next digit in any
        // case.
        m_display = QStringLiteral("0");
        m_operand.reset();
        m_operator.reset();
    } else if (key == QLatin1String("MC")) {
        m_display = QStringLiteral("0");
    } else if (key == QLatin1String("MR") || key == QLatin1String("M-") || key == QLatin1String("M+")) {
        // No memory register: laid out, accepted, and nothing changes.
    } else if (key == QLatin1String("=")) {
        if (!m_operand || !m_operator)
            return;
        m_display = resultText(apply(*m_operand, *m_operator, valueOf(m_display)));
        m_operand.reset();
        m_operator.reset();
    } else if (isOperation(key)) {
        // A pending operation is not evaluated: the new operand replaces it.
        m_operand = TolvarDecimal::parse(m_display);
        // With 7 + 5 x 2 = the operand goes from 7 to 5, and the result is 10.
        m_operator = key;
        m_startNew = true;
    } else if (key == QLatin1String("%")) {
        // Only the display is scaled, whatever is pending: 200 + 10 % = adds 0.1, not 20.
        m_display = TolvarDecimal::text(valueOf(m_display) / 100.0);
    } else if (m_display == QLatin1String("0") || m_startNew || m_display == kPlaceholder) {
        m_display = key;
        m_startNew = false;
    } else {
        m_display += key;
    }
}

void Calculator::backspace()
{
    if (m_display == kPlaceholder || m_startNew) {
        m_display = QStringLiteral("0");
        m_startNew = false;
        return;
    }
    m_display.chop(1);
    // Chopping "-5" leaves a lone minus, which is no number, so it becomes "0" too.
    if (m_display.isEmpty() || m_display == QLatin1String("-"))
        m_display = QStringLiteral("0");
}

} // namespace tolvar
