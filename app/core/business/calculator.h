#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvar {

// The dashboard's quick calculator: one display, a pending operator with its left operand,
// no precedence and no chaining (a second operator replaces the first operand). The display
// starts with a placeholder that the first digit replaces.
class Calculator
{
public:
    static inline const QString kPlaceholder = QStringLiteral("7157.0");

    enum class KeyKind { digit, function, operation };

    // The six rows of four keys, top to bottom.
    static const QList<QStringList> &keyRows();
    static KeyKind kindOf(const QString &key);

    const QString &display() const { return m_display; }
    std::optional<double> operand() const { return m_operand; }
    const std::optional<QString> &pendingOperator() const { return m_operator; }
    bool startsNew() const { return m_startNew; }

    // One key of keyRows(): "0"–"9", "00", ".", "+", "-", "x", "/", "=", "%", "C", "AC",
    // "MC", "MR", "M-", "M+". "MR", "M-" and "M+" change nothing (there is no memory).
    void press(const QString &key);
    // Removes the last character typed (keyboard only); an emptied display shows "0".
    void backspace();

private:
    QString m_display = kPlaceholder;
    std::optional<double> m_operand;
    std::optional<QString> m_operator;
    bool m_startNew = false;
};

} // namespace tolvar
