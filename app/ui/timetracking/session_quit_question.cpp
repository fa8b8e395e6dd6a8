/*
 * Builds the quit question as a card in a modal overlay and sees to it that at most one of the
 * callbacks in Answers runs. KEEP IT RUNNING and FINISH NOW mark the question as answered, close
 * the overlay and then run their callback. CANCEL just closes the overlay, so it takes the same
 * path as other ways of closing: the closed signal finds no answer yet and runs the cancel
 * callback. A flag shared by these handlers decides which of them counts, and an empty callback is
 * skipped.
 */
#include "ui/timetracking/session_quit_question.h"

#include "ui/widgets/dialog_card.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace tolvar {

ModalOverlay *SessionQuitQuestion::open(QWidget *context, Answers answers)
{
    auto *card = new DialogCard(QStringLiteral("QUIT TOLVAR HOURS"));
    card->setObjectName(QStringLiteral("sessionQuitQuestion"));
    const QString text = QStringLiteral("A session is running.");
    auto *label = Ui::label(text, Theme::font(15), Qt::white, card->bodyWidget());
    label->setObjectName(QStringLiteral("quitQuestionText"));
    label->setAccessibleName(text);
    card->bodyLayout()->addWidget(label);
    const QString note = QStringLiteral("A session you keep goes on counting while Tolvar Hours is closed.");
    auto *hint = Ui::label(note, Theme::font(12), Theme::color(0xFFFFFFFF, 0.6), card->bodyWidget());
    hint->setWordWrap(true);
    hint->setAccessibleName(note);
    card->bodyLayout()->addWidget(hint);

    auto *footer = new QWidget(card);
    auto *actions = new QHBoxLayout(footer);
    actions->setSpacing(12);
    QPushButton *cancel = Ui::textButton(QStringLiteral("CANCEL"), footer);
    cancel->setFont(Theme::font(14, QFont::Bold));
    QPushButton *finish = Ui::outlinedButton(QStringLiteral("FINISH NOW"), footer);
    QPushButton *keep = Ui::primaryButton(QStringLiteral("KEEP IT RUNNING"), footer);
    cancel->setObjectName(QStringLiteral("quitCancel"));
    finish->setObjectName(QStringLiteral("quitFinish"));
    keep->setObjectName(QStringLiteral("quitKeep"));
    for (QPushButton *button : {cancel, finish, keep})
        button->setAccessibleName(button->text());
    actions->addWidget(cancel);
    actions->addStretch(1);
    actions->addWidget(finish);
    actions->addWidget(keep);
    card->setFooter(footer);

    ModalOverlay::Options options;
    options.maxWidth = 520;
    ModalOverlay *overlay = ModalOverlay::open(context, card, options);
    // Exactly one answer: a button, or CANCEL when the question goes away otherwise.
    auto answered = std::make_shared<bool>(false);
    // The overlay is the context object of each connection, so the handlers go away with it. The
    // flag is held by a shared_ptr because it has to outlive open().
    const auto answer = [overlay, answered](QPushButton *button, std::function<void()> run) {
        QObject::connect(button, &QPushButton::clicked, overlay, [overlay, answered, run = std::move(run)]() {
            if (*answered)
                return;
            *answered = true;
            // The flag is set before this call, so the closed signal that follows finds an answer
            // and leaves the cancel callback alone.
            overlay->closeOverlay();
            if (run)
                run();
        });
    };
    answer(keep, std::move(answers.keepRunning));
    answer(finish, std::move(answers.finishNow));
    QObject::connect(cancel, &QPushButton::clicked, overlay, &ModalOverlay::closeOverlay);
    QObject::connect(overlay, &ModalOverlay::closed, overlay, [answered, run = std::move(answers.cancel)]() {
        if (*answered)
            return;
        *answered = true;
        if (run)
            run();
    });
    // The keyboard starts on CANCEL, so a stray press of Space picks the answer that leaves the
    // session as it is.
    cancel->setFocus(Qt::OtherFocusReason);
    return overlay;
}

} // namespace tolvar
