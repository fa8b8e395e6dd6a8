#include "fake_desktop.h"
#include "core/platform/x11_idle.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace tolvar;

class TstAwayWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Started once up front so that a missing dbus-daemon gives one clear failure. When
        // initTestCase fails, QtTest does not run the other tests.
        PrivateBus probe;
        if (!probe.isRunning())
            QFAIL("dbus-daemon did not start");
    }

    void adjustTotalsNeverGoesBelowZero()
    {
        auto clock = std::make_shared<FakeClock>();
        TimerController timer(clock);
        timer.toggle();
        clock->advanceMicros(5 * kMinute);
        QSignalSpy changed(&timer, &TimerController::changed);
        // Five minutes of work less two gives three, and the empty break gains three. Both move in
        // one call, so there is one signal.
        timer.adjustTotals(-2 * kMinute, 3 * kMinute);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(timer.time(), QStringLiteral("00:03:00"));
        QCOMPARE(timer.bTime(), QStringLiteral("00:03:00"));
        // Takes 60 minutes from totals of 3, and both stop at zero.
        timer.adjustTotals(-60 * kMinute, -60 * kMinute);
        QCOMPARE(timer.workMicros(), 0);
        QCOMPARE(timer.breakMicros(), 0);
        // Still running: it counts on from zero, not from a debt.
        clock->advanceMicros(kMinute);
        QCOMPARE(timer.time(), QStringLiteral("00:01:00"));
        QVERIFY(timer.isRunning());
    }

    void spanTexts_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("minutes") << 47 * kMinute << "47 min";
        // Rounded to the nearest minute: 46 min 31 s is past the half and becomes 47.
        QTest::newRow("rounded") << 46 * kMinute + 31 * kSecond << "47 min";
        QTest::newRow("hour and minutes") << 65 * kMinute << "1 h 5 min";
        QTest::newRow("whole hours") << 120 * kMinute << "2 h";
    }
    void spanTexts()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(AwayWatch::spanText(micros), text);
    }

    // A suspend while work runs: the stopwatch did not count it (Linux) or did (a clock that
    // runs through sleep); either way each answer ends with the same totals.
    void sleepSignals_data()
    {
        QTest::addColumn<bool>("stopwatchCountsSleep");
        QTest::addColumn<int>("answer");
        QTest::addColumn<qint64>("work");
        QTest::addColumn<qint64>("breakTotal");
        QTest::addColumn<qint64>("startMoves"); // a saved log leaves out what was dropped
        // Ten minutes of work are followed by a sleep of 47. Keeping it gives 57 of work; break
        // and drop leave 10, and only a drop moves the session start, by the 47 minutes dropped.
        for (bool counts : {false, true}) {
            const char *clock = counts ? "clock runs in sleep" : "clock stops in sleep";
            // The answer is stored as an int, so the column needs no metatype for the enum.
            QTest::addRow("%s, keep", clock) << counts << int(AwayWatch::Answer::keepAsWork) << 57 * kMinute << 0LL << 0LL;
            QTest::addRow("%s, break", clock) << counts << int(AwayWatch::Answer::countAsBreak) << 10 * kMinute << 47 * kMinute << 0LL;
            QTest::addRow("%s, drop", clock) << counts << int(AwayWatch::Answer::dropIt) << 10 * kMinute << 0LL << 47 * kMinute;
        }
    }
    void sleepSignals()
    {
        QFETCH(bool, stopwatchCountsSleep);
        QFETCH(int, answer);
        QFETCH(qint64, work);
        QFETCH(qint64, breakTotal);
        QFETCH(qint64, startMoves);

        DesktopRig rig;
        // The rig's day begins at 09:00, so after ten minutes the sleep starts at 09:10, as the
        // question text confirms.
        rig.workFor(10);
        const QDateTime started = *rig.timer.sessionStart();
        QSignalSpy asked(rig.watch.get(), &AwayWatch::questionChanged);
        Q_EMIT rig.login.PrepareForSleep(true);
        // The signal has to cross the bus first. Moving the clock before the watch is away would
        // put the start of the span at the wrong time.
        QTRY_VERIFY(rig.watch->isAway());
        // Either both clocks move, or the wall clock alone while the stopwatch stands still. In
        // the second case keeping the time as work has to add the 47 minutes the stopwatch missed.
        if (stopwatchCountsSleep)
            rig.clock->advanceMicros(47 * kMinute);
        else
            rig.sleepWall(47 * kMinute);
        Q_EMIT rig.login.PrepareForSleep(false);
        QTRY_VERIFY(rig.watch->question());
        QCOMPARE(AwayWatch::questionText(*rig.watch->question()), QStringLiteral("You were away 47 min (09:10–09:57)."));

        rig.watch->answer(AwayWatch::Answer(answer));
        QVERIFY(!rig.watch->question());
        QCOMPARE(rig.timer.workMicros(), work);
        QCOMPARE(rig.timer.breakMicros(), breakTotal);
        // The totals are in microseconds and QDateTime counts milliseconds, hence the division: 47
        // minutes are 2,820,000,000 and become 2,820,000.
        QCOMPARE(*rig.timer.sessionStart(), started.addMSecs(startMoves / 1000));
        QVERIFY(rig.timer.isRunning());
        // Answered once: a late tick finds nothing more.
        QTest::qWait(1200);
        // One signal when the question appeared and one when it was answered; the wait before this
        // covers at least one more tick.
        QCOMPARE(asked.size(), 2);
    }

    // Without logind, or with its signal missed, the one-second tick notices the sleep; when
    // both happen it is asked about once.
    void sleepNoticedOnTick_data()
    {
        QTest::addColumn<bool>("logind");
        QTest::addColumn<bool>("sleepSignal");
        QTest::addColumn<bool>("wakeSignalFirst");
        QTest::newRow("no logind") << false << false << false;
        QTest::newRow("signal, tick first") << true << true << false;
        QTest::newRow("signal, wake first") << true << true << true;
    }
    void sleepNoticedOnTick()
    {
        QFETCH(bool, logind);
        QFETCH(bool, sleepSignal);
        QFETCH(bool, wakeSignalFirst);

        // The three flags say which services exist: logind, the screen saver and GNOME's idle
        // monitor, in that order.
        DesktopRig rig(Desktop{logind, true, false});
        rig.workFor(10);
        // A tick on both sides of the sleep, as in a real run.
        QTest::qWait(1100);
        QSignalSpy asked(rig.watch.get(), &AwayWatch::questionChanged);
        if (sleepSignal) {
            Q_EMIT rig.login.PrepareForSleep(true);
            QTRY_VERIFY(rig.watch->isAway());
        }
        // Only the wall clock jumps. The gap between it and the stopwatch is what a tick can
        // notice when no signal tells of the sleep.
        rig.sleepWall(47 * kMinute);
        if (wakeSignalFirst)
            Q_EMIT rig.login.PrepareForSleep(false);
        QTRY_VERIFY(rig.watch->question());
        // The wake signal comes after the tick has already raised the question, and must not raise
        // it a second time.
        if (sleepSignal && !wakeSignalFirst)
            Q_EMIT rig.login.PrepareForSleep(false);
        // Longer than the one-second tick, so a repeated question would have shown up by now.
        QTest::qWait(1200);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(AwayWatch::spanText(rig.watch->question()->micros()), QStringLiteral("47 min"));

        rig.watch->answer(AwayWatch::Answer::keepAsWork);
        // Compared within three seconds instead of exactly.
        QVERIFY(qAbs(rig.timer.workMicros() - 57 * kMinute) < 3 * kSecond);
    }

    // No input for longer than the threshold: the stopwatch counted it, the answer decides.
    void idle_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<qint64>("work");
        QTest::addColumn<qint64>("breakTotal");
        // Input stops at 5:00 of work. The second poll comes at 17:03 and reports one second of
        // idle time, so the return was at 17:02 and the span is 12 min 2 s.
        const qint64 away = 12 * kMinute + 2 * kSecond;
        const qint64 all = 17 * kMinute + 3 * kSecond;
        QTest::addColumn<qint64>("startMoves");
        QTest::newRow("keep") << int(AwayWatch::Answer::keepAsWork) << all << 0LL << 0LL;
        // Work keeps the 5 minutes before the span and the one second after the return, 5 min 1 s
        // in all.
        QTest::newRow("break") << int(AwayWatch::Answer::countAsBreak) << all - away << away << 0LL;
        QTest::newRow("drop") << int(AwayWatch::Answer::dropIt) << all - away << 0LL << away;
    }
    void idle()
    {
        QFETCH(int, answer);
        QFETCH(qint64, work);
        QFETCH(qint64, breakTotal);
        QFETCH(qint64, startMoves);

        DesktopRig rig;
        rig.countAnswers();
        rig.workFor(5);
        const QDateTime started = *rig.timer.sessionStart();
        // The idle time is asked for only while work runs; a pause stops the poller, as
        // idleNotAsked checks.
        QVERIFY(rig.watch->poller()->isActive());
        QCOMPARE(rig.watch->poller()->interval(), AwayWatch::kPollMs);

        rig.clock->advanceMicros(12 * kMinute);
        // Twelve minutes in milliseconds, matching the clock's step, so the last input falls
        // exactly at 09:05.
        rig.screenSaver.idleMs = 12 * 60'000;
        rig.poll();
        QVERIFY(!rig.watch->question()); // still away
        // The poll interval changes while the user is away and goes back once the return is
        // noticed.
        QCOMPARE(rig.watch->poller()->interval(), AwayWatch::kAwayPollMs);

        rig.clock->advanceMicros(3 * kSecond);
        // An idle time shorter than the span so far is how the return is recognised: there was
        // input one second ago.
        rig.screenSaver.idleMs = 1000;
        rig.poll();
        QVERIFY(rig.watch->question());
        QCOMPARE(AwayWatch::questionText(*rig.watch->question()), QStringLiteral("You were away 12 min (09:05–09:17)."));
        QCOMPARE(rig.watch->poller()->interval(), AwayWatch::kPollMs);

        rig.watch->answer(AwayWatch::Answer(answer));
        QCOMPARE(rig.timer.workMicros(), work);
        QCOMPARE(rig.timer.breakMicros(), breakTotal);
        QCOMPARE(*rig.timer.sessionStart(), started.addMSecs(startMoves / 1000));
    }

    // Idle time counts only past the threshold, only while work runs, not when switched off.
    void idleNotAsked_data()
    {
        QTest::addColumn<QString>("setting"); // empty: not set
        QTest::addColumn<int>("idleMinutes");
        QTest::addColumn<bool>("onBreak");
        // Nine minutes stay below the default, while the twelve in idle() pass it.
        QTest::newRow("under the default") << QString() << 9 << false;
        QTest::newRow("under a set threshold") << "30" << 25 << false;
        // Zero does not mean a threshold of no minutes, which would ask after any pause; it turns
        // the idle check off, even for two hours.
        QTest::newRow("switched off") << "0" << 120 << false;
        QTest::newRow("on a break") << QString() << 60 << true;
    }
    void idleNotAsked()
    {
        QFETCH(QString, setting);
        QFETCH(int, idleMinutes);
        QFETCH(bool, onBreak);

        DesktopRig rig;
        rig.countAnswers();
        // A null string means the preference is left unset and the default applies. The row "0" is
        // set like any other value.
        if (!setting.isNull())
            rig.preferences->setText(AwayWatch::kAwayMinutesKey, setting);
        rig.workFor(5);
        if (onBreak) {
            rig.timer.pause();
            QVERIFY(!rig.watch->poller()->isActive());
        }
        rig.clock->advanceMicros(idleMinutes * kMinute);
        rig.screenSaver.idleMs = uint(idleMinutes * 60'000);
        rig.poll();
        // Plays the return as well, since the question comes up only then; stopping at the first
        // poll would prove nothing.
        rig.clock->advanceMicros(3 * kSecond);
        rig.screenSaver.idleMs = 1000;
        rig.poll();
        QVERIFY(!rig.watch->question());
    }

    // The idle time comes from GNOME's idle monitor first, then the freedesktop screen saver,
    // then the X11 probe.
    void idleSources_data()
    {
        QTest::addColumn<bool>("mutter");
        QTest::addColumn<bool>("screenSaver");
        QTest::newRow("idle monitor") << true << true;
        QTest::newRow("screen saver") << false << true;
        QTest::newRow("X11") << false << false;
    }
    void idleSources()
    {
        QFETCH(bool, mutter);
        QFETCH(bool, screenSaver);

        // Each source reports a different number, so the value that arrives tells which one was
        // asked.
        qint64 x11Idle = 999'999'999;
        DesktopRig rig(Desktop{true, screenSaver, mutter}, [&x11Idle]() -> std::optional<qint64> { return x11Idle; });
        rig.countAnswers();
        rig.screenSaver.idleMs = 888'888;
        rig.mutter.idleMs = 777'777;
        QSignalSpy idle(&rig.watch->activity(), &DesktopActivity::idleTime);
        rig.poll();
        // Follows the order of preference: the screen saver's value counts only without the idle
        // monitor, and the X11 probe's only without both.
        const qint64 expected = mutter ? 777'777 : screenSaver ? 888'888 : 999'999'999;
        QCOMPARE(idle.last().first().toLongLong(), expected);
    }

    // Where no D-Bus service tells the idle time, the X server does.
    void x11IdleTime()
    {
        QProcess xvfb;
        // With -displayfd 1 the server picks a free display itself and writes its number to
        // standard output, which avoids a clash with a display already in use.
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted(5000))
            QSKIP("no Xvfb here");
        QString display;
        // The number may take a while to arrive, so this reads until there is a non-blank line or
        // nothing comes for ten seconds.
        while (display.isEmpty() && xvfb.waitForReadyRead(10000))
            display = QString::fromUtf8(xvfb.readLine()).trimmed();
        QVERIFY(!display.isEmpty());
        // The server writes the bare number, so "7" becomes ":7". It has to be set before the
        // probe opens the display.
        qputenv("DISPLAY", (QStringLiteral(":") + display).toUtf8());

        DesktopRig rig(Desktop{true, false, false}, &x11IdleMsecs);
        rig.countAnswers();
        QSignalSpy idle(&rig.watch->activity(), &DesktopActivity::idleTime);
        rig.poll();
        // The real server's idle time cannot be foreseen; a value that is not negative shows that
        // the probe got an answer.
        QVERIFY(idle.last().first().toLongLong() >= 0);
        xvfb.terminate();
        xvfb.waitForFinished(3000);
    }

    // A locked screen: from the lock (or the last input before it) to the unlock. A sleep in
    // between is part of the same span; the stopwatch counted the locked part only.
    void locked_data()
    {
        QTest::addColumn<bool>("logindLock");
        QTest::addColumn<int>("answer");
        QTest::addColumn<qint64>("work");
        QTest::addColumn<qint64>("breakTotal");
        QTest::addColumn<qint64>("startMoves");
        // The span is 5 minutes locked, 40 asleep and 2 locked again, 47 in all. The stopwatch
        // counted 7 of them, so keeping the span has to add the other 40 to reach 5 + 47 = 52.
        for (bool logind : {false, true}) {
            const char *source = logind ? "session lock" : "screen saver";
            QTest::addRow("%s, keep", source) << logind << int(AwayWatch::Answer::keepAsWork) << 52 * kMinute << 0LL << 0LL;
            QTest::addRow("%s, break", source) << logind << int(AwayWatch::Answer::countAsBreak) << 5 * kMinute << 47 * kMinute << 0LL;
            QTest::addRow("%s, drop", source) << logind << int(AwayWatch::Answer::dropIt) << 5 * kMinute << 0LL << 47 * kMinute;
        }
    }
    void locked()
    {
        QFETCH(bool, logindLock);
        QFETCH(int, answer);
        QFETCH(qint64, work);
        QFETCH(qint64, breakTotal);
        QFETCH(qint64, startMoves);

        DesktopRig rig;
        rig.workFor(5);
        const QDateTime started = *rig.timer.sessionStart();
        QSignalSpy asked(rig.watch.get(), &AwayWatch::questionChanged);
        // No idle time before the lock, so the span begins at the lock itself, 09:05.
        rig.screenSaver.idleMs = 0;
        QSignalSpy idleAnswers(&rig.watch->activity(), &DesktopActivity::idleTime);
        // Q_EMIT expands to nothing, so both branches are plain void calls and can stand in a
        // conditional expression.
        logindLock ? Q_EMIT rig.session.Lock() : Q_EMIT rig.screenSaver.ActiveChanged(true);
        QTRY_VERIFY(rig.watch->isAway());
        QTRY_COMPARE(idleAnswers.size(), 1); // the lock asks since when there was no input
        QCOMPARE(rig.watch->poller()->interval(), AwayWatch::kAwayPollMs);
        rig.clock->advanceMicros(5 * kMinute);
        Q_EMIT rig.login.PrepareForSleep(true);
        // The watch is already away because of the lock, so there is no change of state to wait
        // for; a short pause lets the signal through.
        QTest::qWait(100);
        rig.sleepWall(40 * kMinute);
        Q_EMIT rig.login.PrepareForSleep(false);
        QTest::qWait(100);
        QVERIFY(!rig.watch->question()); // still locked
        rig.clock->advanceMicros(2 * kMinute);
        logindLock ? Q_EMIT rig.session.Unlock() : Q_EMIT rig.screenSaver.ActiveChanged(false);
        QTRY_VERIFY(rig.watch->question());
        QCOMPARE(AwayWatch::questionText(*rig.watch->question()), QStringLiteral("You were away 47 min (09:05–09:52)."));
        // The wake-up inside the lock did not raise a question of its own.
        QCOMPARE(asked.size(), 1);

        rig.watch->answer(AwayWatch::Answer(answer));
        QCOMPARE(rig.timer.workMicros(), work);
        QCOMPARE(rig.timer.breakMicros(), breakTotal);
        QCOMPARE(*rig.timer.sessionStart(), started.addMSecs(startMoves / 1000));
    }

    // The screen saver that locks after some idle minutes: those minutes were away too.
    void lockAfterIdleStartsAtLastInput()
    {
        DesktopRig rig;
        rig.workFor(10);
        // The screen locks at 09:10 after five idle minutes, so the span starts at 09:05. With the
        // 20 minutes that follow it comes to 25 and ends at 09:30.
        rig.screenSaver.idleMs = 5 * 60'000;
        QSignalSpy idleAnswers(&rig.watch->activity(), &DesktopActivity::idleTime);
        Q_EMIT rig.screenSaver.ActiveChanged(true);
        // The idle time must be answered before the clock moves, because the last input is worked
        // out backwards from the current time.
        QTRY_COMPARE(idleAnswers.size(), 1);
        rig.clock->advanceMicros(20 * kMinute);
        Q_EMIT rig.screenSaver.ActiveChanged(false);
        QTRY_VERIFY(rig.watch->question());
        QCOMPARE(AwayWatch::questionText(*rig.watch->question()), QStringLiteral("You were away 25 min (09:05–09:30)."));
    }

    void notAskedOutsideWork_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("idle") << "idle";
        QTest::newRow("on break") << "break";
        QTest::newRow("held") << "held";
    }
    void notAskedOutsideWork()
    {
        QFETCH(QString, state);
        DesktopRig rig;
        // The three states without running work: no session begun, a break, and a session stopped
        // by a second toggle.
        if (state != QLatin1String("idle"))
            rig.workFor(5);
        if (state == QLatin1String("break"))
            rig.timer.pause();
        if (state == QLatin1String("held"))
            rig.timer.toggle();
        QVERIFY(!rig.watch->poller()->isActive());
        Q_EMIT rig.screenSaver.ActiveChanged(true);
        Q_EMIT rig.login.PrepareForSleep(true);
        QTest::qWait(100);
        rig.sleepWall(30 * kMinute);
        Q_EMIT rig.login.PrepareForSleep(false);
        Q_EMIT rig.screenSaver.ActiveChanged(false);
        // Nothing is expected to happen, so there is nothing to wait for; the pause gives a wrong
        // question time to appear.
        QTest::qWait(200);
        QVERIFY(!rig.watch->question());
    }

    // A second away span while the first question is open joins it: one question, one answer.
    void spansMergeIntoOneQuestion()
    {
        DesktopRig rig;
        rig.workFor(5);
        Q_EMIT rig.screenSaver.ActiveChanged(true);
        QTRY_VERIFY(rig.watch->isAway());
        rig.clock->advanceMicros(20 * kMinute);
        Q_EMIT rig.screenSaver.ActiveChanged(false);
        QTRY_VERIFY(rig.watch->question());
        // Ten minutes of work with the question still open. They lie between the two spans and
        // must not be counted as away.
        rig.clock->advanceMicros(10 * kMinute);
        Q_EMIT rig.login.PrepareForSleep(true);
        QTRY_VERIFY(rig.watch->isAway());
        rig.sleepWall(45 * kMinute);
        Q_EMIT rig.login.PrepareForSleep(false);
        // The question is already open, so this waits for it to grow from 20 to 65 minutes, not
        // for it to appear.
        QTRY_COMPARE(rig.watch->question()->micros(), 65 * kMinute);
        // The times run from the start of the first span to the end of the second, 75 minutes
        // apart, while the length leaves out the ten minutes worked in between.
        QCOMPARE(AwayWatch::questionText(*rig.watch->question()), QStringLiteral("You were away 1 h 5 min (09:05–10:20)."));

        rig.watch->answer(AwayWatch::Answer::countAsBreak);
        // Five minutes before the first span and ten between the two stay as work; 20 and 45 go to
        // the break.
        QCOMPARE(rig.timer.workMicros(), 15 * kMinute);
        QCOMPARE(rig.timer.breakMicros(), 65 * kMinute);
    }

    // A session finished or reset while the question is open takes the question with it.
    void resetWithdrawsTheQuestion()
    {
        DesktopRig rig;
        rig.workFor(5);
        Q_EMIT rig.screenSaver.ActiveChanged(true);
        QTRY_VERIFY(rig.watch->isAway());
        rig.clock->advanceMicros(20 * kMinute);
        Q_EMIT rig.screenSaver.ActiveChanged(false);
        QTRY_VERIFY(rig.watch->question());

        QSignalSpy changed(rig.watch.get(), &AwayWatch::questionChanged);
        // Stopping for the finish dialog does not end the session yet, so the question stays until
        // the reset.
        rig.timer.stopForFinishing();
        QVERIFY(rig.watch->question()); // the finish dialog may still be closed beside
        rig.timer.reset();
        QVERIFY(!rig.watch->question());
        QCOMPARE(changed.size(), 1);
        // A new session is started before the late answer, to show that the answer cannot reach
        // into it: with no question open, dropIt changes neither total.
        rig.timer.toggle();
        rig.watch->answer(AwayWatch::Answer::dropIt);
        QCOMPARE(rig.timer.workMicros(), 0);
        QCOMPARE(rig.timer.breakMicros(), 0);
    }
};

QTEST_GUILESS_MAIN(TstAwayWatch)
#include "tst_away_watch.moc"
