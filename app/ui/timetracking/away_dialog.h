#pragma once

#include "ui/widgets/dialog_card.h"

class QLabel;
class QPushButton;

namespace tolvar {

class AwayWatch;
class ModalOverlay;

// "You were away 47 min (12:03–12:50)." with KEEP AS WORK, COUNT AS BREAK and DROP IT. It
// follows the watch's question: a span added while it is open shows in its text, and it goes
// when the question is answered or withdrawn. Only an answer closes it.
class AwayDialog : public DialogCard
{
    Q_OBJECT

public:
    explicit AwayDialog(AwayWatch &watch, QWidget *parent = nullptr);

    // Shows each question of `watch` over the window of `window` while `window` lives.
    static void follow(QWidget *window, AwayWatch &watch);
    // The question shown over that window, or nullptr.
    static AwayDialog *current(QWidget *window);

    QLabel *question() const { return m_question; }
    QPushButton *keepButton() const { return m_keep; }
    QPushButton *breakButton() const { return m_break; }
    QPushButton *dropButton() const { return m_drop; }

private:
    void refresh();

    AwayWatch &m_watch;
    QLabel *m_question;
    QPushButton *m_keep;
    QPushButton *m_break;
    QPushButton *m_drop;
};

} // namespace tolvar
