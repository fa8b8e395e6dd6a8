#pragma once

#include <QPointer>
#include <QStackedWidget>

class QLabel;
class QPushButton;

namespace tolvar {

// The slot of a dialog's save (or send) button: while its action runs, a progress indicator
// takes the button's place without moving anything, and the button is disabled, so neither a
// second press nor Enter (wired to the button's click) starts the action again. When the
// action ends the button comes back, with the keyboard focus if it had it.
class BusyButton : public QStackedWidget
{
    Q_OBJECT

public:
    // Takes `button` into the slot; `busyName` is what the indicator says ("Saving").
    BusyButton(QPushButton *button, const QString &busyName, QWidget *parent = nullptr);

    QPushButton *button() const { return m_button; }
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    // A long action's progress beside the indicator ("42 %"); empty hides it. Cleared with setBusy.
    void setProgress(const QString &text);

private:
    QPushButton *m_button;
    QWidget *m_indicator;
    QLabel *m_progress;
    QString m_busyName;
    bool m_busy = false;
    bool m_hadFocus = false;
};

} // namespace tolvar
