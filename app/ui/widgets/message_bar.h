#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace tolvar {

// One line of text at the bottom of the main window for 4 seconds. Its colour carries
// meaning. The bar belongs to the window, so it outlives the screen that showed it.
class MessageBar : public QFrame
{
    Q_OBJECT

public:
    enum class Tone { normal, error, success, info, accent };

    static constexpr int kDurationMs = 4000;
    // A bar with an action stays a little longer, so there is time to reach it.
    static constexpr int kActionDurationMs = 6000;

    // A button at the bar's trailing edge ("UNDO"); Ctrl+Z presses it too while the bar shows.
    // Pressing it closes the bar, then runs `run`.
    struct Action
    {
        QString text;
        std::function<void()> run;
    };
    // Window property (int): space at the bottom that a floating bar of the current screen
    // covers; the message bar sits above it.
    static constexpr const char *kBottomInsetProperty = "tolvarBottomInset";

    // Shows the bar in the window of `anyWidget`, replacing one that is still showing.
    static MessageBar *show(QWidget *anyWidget, const QString &text, Tone tone = Tone::normal);
    static MessageBar *show(QWidget *anyWidget, const QString &text, Tone tone, Action action);
    // The bar currently shown in that window, or nullptr.
    static MessageBar *current(QWidget *anyWidget);

    QString text() const;
    Tone tone() const { return m_tone; }
    // The action's button, or nullptr.
    QPushButton *actionButton() const { return m_action; }
    // Closes the bar at once, its action unused.
    void dismiss();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MessageBar(QWidget *window, const QString &text, Tone tone, int durationMs);
    static MessageBar *open(QWidget *anyWidget, const QString &text, Tone tone, int durationMs);
    void setAction(Action action);
    void place();

    QLabel *m_label;
    QPushButton *m_action = nullptr;
    Tone m_tone;
    QTimer *m_timer;
};

} // namespace tolvar
