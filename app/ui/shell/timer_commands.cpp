/*
 * Turns a verb into an action on the timer and one line of text for the asker. The checks run in a
 * fixed order: known verb, start-up, sign-in, recovered session, and only then the timer itself.
 * In each of those waiting states "status" still succeeds with a text for it, while the other
 * verbs fail with the reason. Nothing is kept between calls.
 */
#include "ui/shell/timer_commands.h"

#include "core/app_controllers.h"
#include "core/timetracking/session_keeper.h"
#include "core/timetracking/timer_controller.h"
#include "ui/shell/tolvar_suite_app.h"

namespace tolvar {

namespace TimerCommands {

QString statusLine(const TimerController &timer)
{
    // One arg() call with three texts fills all places in a single pass, so a percent sign inside
    // an inserted text is not taken for a place.
    return QStringLiteral("%1 work %2 break %3")
        .arg(TimerState::phaseName(timer.snapshot().phase), timer.time(), timer.bTime());
}

bool run(TolvarSuiteApp &app, const QString &verb, QString &reply)
{
    static const QStringList verbs{QStringLiteral("toggle"), QStringLiteral("break"), QStringLiteral("finish"),
                                   QStringLiteral("status")};
    // The match is exact, case included: "Toggle" is refused like any unknown word.
    if (!verbs.contains(verb)) {
        reply = QStringLiteral("Unknown timer command \"%1\"; use toggle, break, finish or status.").arg(verb);
        return false;
    }
    AppControllers &controllers = app.controllers();
    if (app.screen() == TolvarSuiteApp::Screen::progress) {
        // The stored session is still being checked: whose timer it is is not known yet.
        reply = QStringLiteral("Tolvar Hours is still starting; try again in a moment.");
        if (verb == QLatin1String("status")) {
            reply = QStringLiteral("starting");
            return true;
        }
        return false;
    }
    // Both tests are needed: the screen follows the session status one turn of the event loop
    // later, and finishSession() does nothing but raise the window unless the main screen stands.
    if (!controllers.account().isSignedIn() || app.screen() != TolvarSuiteApp::Screen::main) {
        if (verb == QLatin1String("status")) {
            reply = QStringLiteral("signed out");
            return true;
        }
        reply = QStringLiteral("Nobody is signed in to Tolvar Hours: sign in in its window first.");
        return false;
    }
    TimerController &timer = controllers.get<TimerController>();
    // Comes before the verbs, so toggle and break leave the timer alone until the question is
    // answered.
    if (app.sessionKeeper().recovered()) {
        if (verb == QLatin1String("status")) {
            reply = statusLine(timer) + QStringLiteral(" (a recovered session waits for an answer in the window)");
            return true;
        }
        app.finishSession(); // brings the window and its question to the front
        reply = QStringLiteral("A recovered session waits for an answer in the Tolvar Hours window.");
        return false;
    }
    if (verb == QLatin1String("toggle")) {
        timer.toggle();
    } else if (verb == QLatin1String("break")) {
        if (timer.snapshot().phase == TimerState::Phase::idle) {
            reply = QStringLiteral("No session is running: start one before a break.");
            return false;
        }
        timer.pause();
    } else if (verb == QLatin1String("finish")) {
        // finishSession() returns silently when idle, so the reason has to be given here.
        if (timer.snapshot().phase == TimerState::Phase::idle) {
            reply = QStringLiteral("No session is running.");
            return false;
        }
        app.finishSession();
        reply = QStringLiteral("The finish dialog is open in the Tolvar Hours window.");
        return true;
    }
    // Read after toggle() or pause(), so the reply shows the state they left behind.
    reply = statusLine(timer);
    return true;
}

} // namespace TimerCommands

} // namespace tolvar
