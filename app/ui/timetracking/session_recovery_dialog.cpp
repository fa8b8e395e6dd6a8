/*
 * Builds the dialog that asks what to do with a session left open, and the texts it shows. The
 * text methods turn the saved timer state into local times, and open puts them on a card with
 * three buttons in a modal overlay. Each button closes the overlay first and then runs its own
 * callback from Answers, if there is one. No handler listens for the overlay being closed in
 * another way, so in that case none of the callbacks runs.
 */
#include "ui/timetracking/session_recovery_dialog.h"

#include "ui/widgets/dialog_card.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// Converts to local time and formats with a fixed US English locale, so the month name doesn't
// follow the system's language. The afternoon of March 5 at 14:05 gives "Mar 5, 14:05"; the year
// is left out.
QString moment(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(local, QStringLiteral("MMM d, HH:mm"));
}

QLabel *line(const QString &text, const QString &name, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = Ui::label(text, font, color, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // A QLabel guesses by default whether its text is rich text. Plain text is set so that
    // characters such as "<" are shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(text);
    return label;
}

} // namespace

QString SessionRecoveryDialog::finishText(const QDateTime &lastSeen)
{
    // The button has room for the time only; the date that belongs to it is in the line made by
    // lastSeenText.
    return QStringLiteral("FINISH AT ") + lastSeen.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString SessionRecoveryDialog::startedText(const TimerState &state)
{
    // The start is optional in the state, and a dash stands in for it, so the line keeps its place
    // in the dialog.
    return QStringLiteral("Session started: ") + (state.sessionStart ? moment(*state.sessionStart) : QStringLiteral("—"));
}

QString SessionRecoveryDialog::lastSeenText(const TimerState &state)
{
    return QStringLiteral("Tolvar Hours was last seen running: ") + moment(state.lastSeen);
}

ModalOverlay *SessionRecoveryDialog::open(QWidget *context, const TimerState &state, Answers answers)
{
    auto *card = new DialogCard(QStringLiteral("SESSION RECOVERED"));
    card->setObjectName(QStringLiteral("sessionRecoveryDialog"));
    QWidget *body = card->bodyWidget();
    card->bodyLayout()->setSpacing(8);
    card->bodyLayout()->addWidget(line(QStringLiteral("Tolvar Hours ended while a session was open."),
                                       QStringLiteral("recoveryIntro"), Theme::font(15), Qt::white, body));
    card->bodyLayout()->addWidget(
        line(startedText(state), QStringLiteral("recoveryStarted"), Theme::font(13), Theme::color(0xFFFFFFFF, 0.7), body));
    card->bodyLayout()->addWidget(
        line(lastSeenText(state), QStringLiteral("recoveryLastSeen"), Theme::font(13), Theme::color(0xFFFFFFFF, 0.7), body));

    auto *footer = new QWidget(card);
    auto *actions = new QHBoxLayout(footer);
    actions->setSpacing(12);
    QPushButton *discard = Ui::textButton(QStringLiteral("DISCARD"), footer);
    discard->setFont(Theme::font(14, QFont::Bold));
    QPushButton *finish = Ui::outlinedButton(finishText(state.lastSeen), footer);
    QPushButton *resume = Ui::primaryButton(QStringLiteral("RESUME"), footer);
    for (QPushButton *button : {discard, finish, resume})
        button->setAccessibleName(button->text());
    discard->setObjectName(QStringLiteral("recoveryDiscard"));
    finish->setObjectName(QStringLiteral("recoveryFinish"));
    resume->setObjectName(QStringLiteral("recoveryResume"));
    actions->addWidget(discard);
    actions->addStretch(1);
    actions->addWidget(finish);
    actions->addWidget(resume);
    card->setFooter(footer);

    ModalOverlay::Options options;
    options.dismissible = false; // the session must not vanish by a stray click
    options.maxWidth = 520;
    ModalOverlay *overlay = ModalOverlay::open(context, card, options);
    const auto answer = [overlay](QPushButton *button, std::function<void()> run) {
        QObject::connect(button, &QPushButton::clicked, overlay, [overlay, run = std::move(run)]() {
            // An overlay that is already closing may still deliver clicks. This test makes the
            // first press win, whichever of the three buttons it was, so no separate flag is
            // needed.
            if (overlay->isClosing())
                return; // one press, one answer
            overlay->closeOverlay();
            if (run)
                run();
        });
    };
    answer(resume, std::move(answers.resume));
    answer(finish, std::move(answers.finishAtLastSeen));
    answer(discard, std::move(answers.discard));
    // Focus starts on RESUME, the answer that neither ends nor drops the session.
    resume->setFocus(Qt::OtherFocusReason);
    return overlay;
}

} // namespace tolvar
