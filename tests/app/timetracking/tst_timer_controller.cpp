/*
 * Drives a TimerController through idle, running, break and held on a fake clock, and checks the
 * times it shows, how often it notifies and whether its ticker exists. In the scripted tests time
 * passes only when the clock is advanced by hand, so the expected values are exact and no real
 * waiting is needed. The last two tests wait for the controller's real QTimer, because there the
 * ticker itself is under test. The state is worked out from the controller's getters by stateOf,
 * and the ticker check builds on that result.
 */
#include "fake_clock.h"
#include "core/timetracking/timer_controller.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace tolvar;

namespace {

enum class State { idle, running, onBreak, held };

// Held and idle differ only in the work counted so far. A controller stopped before any time has
// passed therefore counts as idle here, whatever it did before.
State stateOf(const TimerController &timer)
{
    if (timer.isRunning())
        return State::running;
    if (timer.isOnBreak())
        return State::onBreak;
    return timer.workMicros() > 0 ? State::held : State::idle;
}

const char *name(State state)
{
    // There is no default label, so a compiler can warn when a new enumerator is left out.
    switch (state) {
    case State::idle: return "idle";
    case State::running: return "running";
    case State::onBreak: return "onBreak";
    case State::held: return "held";
    }
    return "?";
}

// The ticker exists exactly while a stopwatch runs, and there is never more than one.
void verifyTickerInvariant(const TimerController &timer)
{
    // The search goes through all descendants, so a replaced ticker that still exists is counted
    // too.
    const auto timers = timer.findChildren<QTimer *>();
    const State state = stateOf(timer);
    const bool shouldTick = state == State::running || state == State::onBreak;
    QCOMPARE(timers.size(), shouldTick ? 1 : 0);
    // A failed comparison returns from this function, so the calls through ticker() below are
    // reached only when it is not null.
    QCOMPARE(timer.ticker() != nullptr, shouldTick);
    if (shouldTick) {
        QCOMPARE(timers.first(), timer.ticker());
        QVERIFY(timer.ticker()->isActive());
        QCOMPARE(timer.ticker()->interval(), 1000);
    }
}

} // namespace

class TstTimerController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newControllerIsIdle()
    {
        TimerController timer(std::make_shared<FakeClock>());
        QCOMPARE(timer.time(), QStringLiteral("00:00:00"));
        QCOMPARE(timer.bTime(), QStringLiteral("00:00:00"));
        QCOMPARE(timer.bMins(), 0);
        QVERIFY(!timer.sessionStart());
        QVERIFY(!timer.isOnBreak());
        verifyTickerInvariant(timer);
    }

    // A script of steps: t = toggle, p = pause, s = stop for finishing, r = reset,
    // +N = N seconds pass. The ticker invariant is checked after every step.
    void transitions_data()
    {
        // Each script starts from a new controller at clock second 0, and the other columns
        // describe the controller after the last step.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("bTime");
        // Whole minutes of all breaks together, rounded down: 89 s give 1, and two breaks of 40 s
        // give 1 because the 80 s are summed before rounding.
        QTest::addColumn<int>("bMins");
        // Counts the changed signals of the calls alone. The script never enters an event loop, so
        // the real ticker cannot fire and a "+N" step adds nothing.
        QTest::addColumn<int>("notifications");
        QTest::addColumn<int>("sessionStartSecond"); // clock second the start was taken at; -1: none

        // From idle
        QTest::newRow("idle toggle") << "t +5" << "running" << "00:00:05" << "00:00:00" << 0 << 1 << 0;
        // A pause without a session is ignored completely: no break, no start and no notification.
        // Stop and reset in the next two rows notify even though the state stays idle.
        QTest::newRow("idle pause does nothing") << "p +5" << "idle" << "00:00:00" << "00:00:00" << 0 << 0 << -1;
        QTest::newRow("idle stop") << "s" << "idle" << "00:00:00" << "00:00:00" << 0 << 1 << -1;
        QTest::newRow("idle reset") << "r" << "idle" << "00:00:00" << "00:00:00" << 0 << 1 << -1;
        // From running
        QTest::newRow("running toggle holds") << "+3 t +60 t +30" << "held" << "00:01:00" << "00:00:00" << 0 << 2 << 3;
        QTest::newRow("running pause breaks") << "t +60 p +89" << "onBreak" << "00:01:00" << "00:01:29" << 1 << 2 << 0;
        QTest::newRow("running stop holds") << "t +60 s +30" << "held" << "00:01:00" << "00:00:00" << 0 << 2 << 0;
        QTest::newRow("running reset") << "t +60 r" << "idle" << "00:00:00" << "00:00:00" << 0 << 2 << -1;
        // From a break
        QTest::newRow("break toggle resumes") << "t +60 p +30 t +10" << "running" << "00:01:10" << "00:00:30" << 0 << 3 << 0;
        // During a break, pause and toggle have the same effect: work goes on from 60 s, so 10 s
        // more give 00:01:10.
        QTest::newRow("break pause resumes") << "t +60 p +30 p +10" << "running" << "00:01:10" << "00:00:30" << 0 << 3 << 0;
        QTest::newRow("break stop holds") << "t +60 p +30 s +10" << "held" << "00:01:00" << "00:00:30" << 0 << 3 << 0;
        QTest::newRow("break reset") << "t +60 p +30 r" << "idle" << "00:00:00" << "00:00:00" << 0 << 3 << -1;
        // From held
        QTest::newRow("held toggle keeps start") << "+2 t +60 t +30 t +10" << "running" << "00:01:10" << "00:00:00" << 0 << 3 << 2;
        QTest::newRow("held pause breaks") << "t +60 t +30 p +40" << "onBreak" << "00:01:00" << "00:00:40" << 0 << 3 << 0;
        // A break begun from held does not return to held. The second pause starts work, so the
        // last 5 s are added to the 60 s.
        QTest::newRow("held break ends into work") << "t +60 t p +40 p +5" << "running" << "00:01:05" << "00:00:40" << 0 << 4 << 0;
        QTest::newRow("held stop") << "t +60 t s" << "held" << "00:01:00" << "00:00:00" << 0 << 3 << 0;
        QTest::newRow("held reset") << "t +60 t r" << "idle" << "00:00:00" << "00:00:00" << 0 << 3 << -1;
        // Totals
        QTest::newRow("two 40 s breaks") << "t p +40 p +1 p +40" << "onBreak" << "00:00:01" << "00:01:20" << 1 << 4 << 0;
        // Hours run on past a day: 129600 / 3600 = 36. The next row needs a third digit, 360000 /
        // 3600 = 100.
        QTest::newRow("36 hours") << "t +129600" << "running" << "36:00:00" << "00:00:00" << 0 << 1 << 0;
        QTest::newRow("100 hours") << "t +360000 t" << "held" << "100:00:00" << "00:00:00" << 0 << 2 << 0;
        // After the reset at second 60 the pause is ignored, so the new session starts at 60 + 5 =
        // 65. Only the two toggles and the reset notify, which makes 3.
        QTest::newRow("new session after reset") << "t +60 r p +5 t +5" << "running" << "00:00:05" << "00:00:00" << 0 << 3 << 65;
    }

    void transitions()
    {
        QFETCH(QString, script);
        auto clock = std::make_shared<FakeClock>();
        // Taken before any step, as the zero point for sessionStartSecond. The test and the
        // controller share one clock, so advancing it here moves the controller's time as well.
        const QDateTime origin = clock->now();
        TimerController timer(clock);
        QSignalSpy spy(&timer, &TimerController::changed);

        for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step.startsWith(QLatin1Char('+')))
                clock->advanceSecs(step.mid(1).toLongLong());
            else if (step == QLatin1String("t"))
                timer.toggle();
            else if (step == QLatin1String("p"))
                timer.pause();
            else if (step == QLatin1String("s"))
                timer.stopForFinishing();
            else if (step == QLatin1String("r"))
                timer.reset();
            else
                QFAIL(qPrintable(QStringLiteral("bad step ") + step));
            verifyTickerInvariant(timer);
            // A failed check inside the helper returns only from the helper. Without this test the
            // script would run on and report later failures that follow from the first.
            if (QTest::currentTestFailed())
                return;
        }

        QTEST(QString::fromLatin1(name(stateOf(timer))), "state");
        QTEST(timer.time(), "time");
        QTEST(timer.bTime(), "bTime");
        QTEST(timer.bMins(), "bMins");
        // QTEST needs the same type as the column, hence the cast to int.
        QTEST(int(spy.count()), "notifications");
        QFETCH(int, sessionStartSecond);
        if (sessionStartSecond < 0)
            QVERIFY(!timer.sessionStart());
        else
            QCOMPARE(timer.sessionStart().value(), origin.addSecs(sessionStartSecond));
        // The work watch never runs during a break.
        QVERIFY(!(timer.isRunning() && timer.isOnBreak()));
    }

    void breakDoesNotAdvanceWorkAndHeldAdvancesNothing()
    {
        auto clock = std::make_shared<FakeClock>();
        TimerController timer(clock);
        timer.toggle();
        clock->advanceSecs(10);
        timer.pause();
        clock->advanceSecs(20);
        QCOMPARE(timer.time(), QStringLiteral("00:00:10"));
        QCOMPARE(timer.bTime(), QStringLiteral("00:00:20"));
        timer.stopForFinishing(); // held, break ended without resuming work
        // Long enough to expose a watch left running: work would show 00:10:10, or the break
        // 00:10:20.
        clock->advanceSecs(600);
        QCOMPARE(timer.time(), QStringLiteral("00:00:10"));
        QCOMPARE(timer.bTime(), QStringLiteral("00:00:20"));
        QVERIFY(!timer.isOnBreak());
    }

    // The real one-second ticker: each tick notifies once and changes nothing; re-arming
    // never leaves a second ticker behind.
    void tickerNotifiesOncePerSecond()
    {
        auto clock = std::make_shared<FakeClock>();
        TimerController timer(clock);
        timer.toggle();
        timer.pause();
        // This ends the break, so the controller is running again when the wait begins.
        timer.pause(); // re-armed twice
        verifyTickerInvariant(timer);
        // Created after the three calls, so their own notifications are not counted.
        QSignalSpy spy(&timer, &TimerController::changed);
        // Runs an event loop, which the ticker needs to fire, and returns at the first
        // notification. The limit leaves room for a late tick of the 1000 ms interval.
        QVERIFY(spy.wait(2500));
        QCOMPARE(spy.count(), 1);
        QVERIFY(timer.isRunning());
        QCOMPARE(timer.findChildren<QTimer *>().size(), 1);
        timer.toggle(); // held: no more ticks
        // The fake clock was never advanced, so no work is counted and stateOf says idle rather
        // than held. Both states require that no ticker exists.
        verifyTickerInvariant(timer);
    }

    // A listener may change the state from inside a tick; the ticker it replaces must not
    // tick again.
    void stateChangeInsideTick()
    {
        TimerController timer(std::make_shared<FakeClock>());
        timer.toggle();
        int ticks = 0;
        // Connected after the first toggle, so counting starts with the tick. The tick raises the
        // count to 1 and the toggle notifies from within this same call, raising it to 2. The
        // count goes up before the comparison, so the nested call does not toggle again.
        connect(&timer, &TimerController::changed, &timer, [&]() {
            if (++ticks == 1)
                timer.toggle(); // hold from inside the tick
        });
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 2, 2500); // the tick and the toggle's own notification
        QVERIFY(!timer.ticker());
        // Longer than one interval, so a ticker that survived the toggle would bring the count to
        // 3.
        QTest::qWait(1200);
        QCOMPARE(ticks, 2);
    }
};

QTEST_GUILESS_MAIN(TstTimerController)
#include "tst_timer_controller.moc"
