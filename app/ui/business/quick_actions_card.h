#pragma once

#include "core/business/calculator.h"
#include "ui/business/dashboard_card.h"

#include <QFrame>
#include <QHash>
#include <QWidget>

class QPushButton;

namespace tolvar {

// The calculator's one-line display: the text right-aligned in the accent colour, scaled
// down as a whole when it is wider than the display.
class CalculatorDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit CalculatorDisplay(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // The scale the text is drawn at (1 when it fits).
    qreal textScale() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// The display and the six rows of keys. It takes the keyboard while it has focus: digits,
// "." (or ","), + - * x / %, Enter or "=" for the result, Backspace to take back a
// character, Delete or Escape-free "C" to clear.
class CalculatorPanel : public QFrame
{
    Q_OBJECT

public:
    explicit CalculatorPanel(Calculator &calculator, QWidget *parent = nullptr);

    CalculatorDisplay *display() const { return m_display; }
    QPushButton *key(const QString &label) const { return m_keys.value(label); }
    void refresh();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void press(const QString &key);

    Calculator &m_calculator;
    CalculatorDisplay *m_display;
    QHash<QString, QPushButton *> m_keys;
};

// "Quick Actions": the calculator, "Manually Add Hours" (the owner opens the timer page) and
// "Scan Receipt" (a notice).
class QuickActionsCard : public DashboardCard
{
    Q_OBJECT

public:
    explicit QuickActionsCard(Calculator &calculator, QWidget *parent = nullptr);

    CalculatorPanel *calculator() const { return m_panel; }
    QPushButton *manualHoursButton() const { return m_manual; }
    QPushButton *scanReceiptButton() const { return m_scan; }

Q_SIGNALS:
    void manualHoursRequested();

private:
    CalculatorPanel *m_panel;
    QPushButton *m_manual;
    QPushButton *m_scan;
};

} // namespace tolvar
