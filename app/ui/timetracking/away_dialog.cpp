/*
 * Asks what the time away should count as, and keeps the dialog in step with the watch's question.
 * follow() is the way in: its shared function runs at once and again on each questionChanged, and
 * opens, refreshes or closes the dialog to match. A button only hands its answer to the watch; the
 * dialog closes when that function next finds no question.
 */
#include "ui/timetracking/away_dialog.h"

#include "core/timetracking/away_watch.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace tolvar {

// The watch is held by reference and used on each click, so it must outlive the dialog.
AwayDialog::AwayDialog(AwayWatch &watch, QWidget *parent)
    : DialogCard(QStringLiteral("WELCOME BACK"), parent), m_watch(watch)
{
    setObjectName(QStringLiteral("awayDialog"));
    m_question = Ui::label(QString(), Theme::font(15), Qt::white, bodyWidget());
    m_question->setObjectName(QStringLiteral("awayQuestion"));
    m_question->setWordWrap(true);
    m_question->setTextFormat(Qt::PlainText);
    bodyLayout()->addWidget(m_question);

    auto *footer = new QWidget(this);
    auto *actions = new QHBoxLayout(footer);
    actions->setSpacing(12);
    actions->addStretch(1);
    m_drop = Ui::textButton(QStringLiteral("DROP IT"), footer);
    m_break = Ui::textButton(QStringLiteral("COUNT AS BREAK"), footer);
    m_keep = Ui::primaryButton(QStringLiteral("KEEP AS WORK"), footer);
    for (QPushButton *button : {m_drop, m_break, m_keep}) {
        if (button != m_keep)
            button->setFont(Theme::font(14, QFont::Bold));
        button->setAccessibleName(button->text());
        actions->addWidget(button);
    }
    setFooter(footer);

    // Makes one click handler per button. The answer is captured by value, because the parameter
    // is long gone when the click comes.
    auto answerWith = [this](AwayWatch::Answer answer) {
        return [this, answer]() { m_watch.answer(answer); };
    };
    connect(m_keep, &QPushButton::clicked, this, answerWith(AwayWatch::Answer::keepAsWork));
    connect(m_break, &QPushButton::clicked, this, answerWith(AwayWatch::Answer::countAsBreak));
    connect(m_drop, &QPushButton::clicked, this, answerWith(AwayWatch::Answer::dropIt));
    refresh();
}

void AwayDialog::refresh()
{
    // Without a question there is nothing to dereference; the old text stays.
    if (!m_watch.question())
        return;
    const QString text = AwayWatch::questionText(*m_watch.question());
    m_question->setText(text);
    m_question->setAccessibleName(text);
}

// Takes any widget of the window. A dialog whose overlay is already closing is passed over, so a
// question arriving in that moment gets a dialog of its own instead of a refresh on a vanishing
// one.
AwayDialog *AwayDialog::current(QWidget *window)
{
    for (AwayDialog *dialog : window->window()->findChildren<AwayDialog *>()) {
        const ModalOverlay *overlay = ModalOverlay::enclosing(dialog);
        if (!overlay || !overlay->isClosing())
            return dialog;
    }
    return nullptr;
}

void AwayDialog::follow(QWidget *window, AwayWatch &watch)
{
    QPointer<QWidget> target(window);
    // The function needs itself to reopen the dialog later, but holds only a weak pointer: a
    // strong one would be a cycle that never frees it. The questionChanged connection below holds
    // the strong one.
    auto show = std::make_shared<std::function<void()>>();
    *show = [target, &watch, weak = std::weak_ptr(show)]() {
        if (!target)
            return;
        AwayDialog *open = current(target);
        // An answered question ends here: closing the overlay queues this function once more, and
        // that run finds neither question nor dialog and returns.
        if (!watch.question()) {
            if (open)
                ModalOverlay::enclosing(open)->closeOverlay();
            return;
        }
        if (open) {
            open->refresh();
            return;
        }
        auto *dialog = new AwayDialog(watch);
        ModalOverlay::Options options;
        options.dismissible = false; // the time goes somewhere only by an answer
        options.maxWidth = 520;
        ModalOverlay *overlay = ModalOverlay::open(target, dialog, options);
        // Keeping the time as it was counted is the answer an Enter still held should give.
        dialog->m_keep->setFocus(Qt::OtherFocusReason);
        // A change of screen closes every dialog; an unanswered question comes back on the next.
        QObject::connect(overlay, &ModalOverlay::closed, target, [target, weak]() {
            // Waits for the event loop, because a screen change closes overlays until none is left
            // and must not be handed a new one meanwhile.
            if (const auto again = weak.lock())
                QTimer::singleShot(0, target, *again);
        });
    };
    // With the window as context, the connection and the function it holds go when the window
    // does.
    QObject::connect(&watch, &AwayWatch::questionChanged, window, [show]() { (*show)(); });
    (*show)();
}

} // namespace tolvar
