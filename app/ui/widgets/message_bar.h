#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

class QLabel;
class QTimer;

// One line of text at the bottom of the main window for 4 seconds. Its colour carries
// meaning. The bar belongs to the window, so it outlives the screen that showed it.
class MessageBar : public QFrame
{
    Q_OBJECT

public:
    enum class Tone { normal, error, success, info, accent };

    static constexpr int kDurationMs = 4000;
    // Window property (int): space at the bottom that a floating bar of the current screen
    // covers; the message bar sits above it.
    static constexpr const char *kBottomInsetProperty = "tolvarBottomInset";

    // Shows the bar in the window of `anyWidget`, replacing one that is still showing.
    static MessageBar *show(QWidget *anyWidget, const QString &text, Tone tone = Tone::normal);
    // The bar currently shown in that window, or nullptr.
    static MessageBar *current(QWidget *anyWidget);

    QString text() const;
    Tone tone() const { return m_tone; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MessageBar(QWidget *window, const QString &text, Tone tone);
    void place();

    QLabel *m_label;
    Tone m_tone;
    QTimer *m_timer;
};
