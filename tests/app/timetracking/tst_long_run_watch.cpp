/*
 * Drives a LongRunWatch with a timer on a fake clock and a fake notification service on a private
 * D-Bus, then checks when reminders appear and what their buttons cause. The tests follow one
 * path: start the timer, jump the clock, wait for a tick, then look at what the service or the
 * watch's signals recorded. Since D-Bus traffic needs the event loop, expected notices are polled
 * for, while expected silence needs a fixed wait.
 */
#include "fake_desktop.h"
#include "core/timetracking/long_run_watch.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tolvar;

namespace {

// In microseconds, the unit advanceMicros() takes: 3600 s times 1,000,000.
constexpr qint64 kHour = 3'600'000'000LL;

// A timer with the reminder, and a notification service on a private bus (or none).
struct LongRunRig
{
    // The 00:30 start leaves room for 20 h of running within one day (until 20:30), so a threshold
    // test does not also cross midnight.
    explicit LongRunRig(bool service = true, QDateTime start = QDateTime(QDate(2025, 3, 7), QTime(0, 30)))
        : clock(std::make_shared<FakeClock>(start))
    {
        // The object is exported before the name is claimed, so a client that finds the name also
        // finds the object. Without the service the bus still runs, but nobody owns that name.
        if (service) {
            services = bus.connect(QStringLiteral("services"));
            services.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                    QDBusConnection::ExportAllContents);
            services.registerService(QStringLiteral("org.freedesktop.Notifications"));
        }
        watch = std::make_unique<LongRunWatch>(
            timer, std::make_unique<DesktopNotifier>(bus.connect(QStringLiteral("client"))), preferences);
    }

    // Lets the next tick of the running timer come.
    void tick()
    {
        QSignalSpy changed(&timer, &TimerController::changed);
        QVERIFY(changed.wait(2000));
        QTest::qWait(100); // a notification on its way
    }

    // Order matters: members are destroyed in reverse, so the watch goes before the timer it
    // refers to, and the bus goes last. The clock must also precede the timer, whose initializer
    // uses it.
    PrivateBus bus;
    // QDBusConnection has no default constructor, so it is built with a name here and replaced in
    // the constructor when a service is wanted.
    QDBusConnection services{QString()};
    FakeNotifications notifications;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    TimerController timer{clock};
    std::unique_ptr<LongRunWatch> watch;
};

} // namespace

class TstLongRunWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Past the threshold one reminder; KEEP RUNNING quiets it until the next multiple.
    void remindsOncePerThreshold()
    {
        LongRunRig rig;
        QSignalSpy finish(rig.watch.get(), &LongRunWatch::finishRequested);
        rig.timer.toggle();
        // One second short of 10 h; the next step of two seconds brings the total to 10:00:01.
        rig.clock->advanceMicros(10 * kHour - kSecond);
        rig.tick();
        QVERIFY(rig.notifications.shown.isEmpty());

        rig.clock->advanceMicros(2 * kSecond);
        rig.tick();
        QTRY_COMPARE(rig.notifications.shown.size(), 1);
        const FakeNotifications::Shown shown = rig.notifications.shown.first();
        QCOMPARE(shown.summary, QStringLiteral("Work timer still running"));
        QCOMPARE(shown.body, LongRunWatch::longRunText(10));
        // The list is flat, each action's key followed by its button label; ActionInvoked later
        // carries the key.
        QCOMPARE(shown.actions, (QStringList{QStringLiteral("finish"), QStringLiteral("FINISH"),
                                             QStringLiteral("keep-running"), QStringLiteral("KEEP RUNNING")}));

        Q_EMIT rig.notifications.ActionInvoked(shown.id, QStringLiteral("keep-running"));
        // 19:00:01 in total, still below the second multiple, so the count must stay at one. The
        // further hour below passes 20 h.
        rig.clock->advanceMicros(9 * kHour);
        rig.tick();
        QCOMPARE(rig.notifications.shown.size(), 1);
        QCOMPARE(finish.size(), 0);

        rig.clock->advanceMicros(1 * kHour);
        rig.tick();
        QTRY_COMPARE(rig.notifications.shown.size(), 2);
        QCOMPARE(rig.notifications.shown.last().body, LongRunWatch::longRunText(20));
    }

    // FINISH asks for the session to be finished; a button of somebody else's notice does not.
    void finishFromTheNotification()
    {
        LongRunRig rig;
        // Set after the watch was built, so this passes only if the watch reads the threshold
        // later than its construction.
        rig.preferences->setText(LongRunWatch::kLongRunHoursKey, QStringLiteral("2"));
        QSignalSpy finish(rig.watch.get(), &LongRunWatch::finishRequested);
        rig.timer.toggle();
        rig.clock->advanceMicros(2 * kHour);
        rig.tick();
        QTRY_COMPARE(rig.notifications.shown.size(), 1);
        QTest::qWait(100); // the id comes back with the reply
        const uint id = rig.notifications.shown.first().id;
        Q_EMIT rig.notifications.ActionInvoked(id + 1, QStringLiteral("finish"));
        // Comparing with zero at once would pass before the signal had crossed the bus.
        QTest::qWait(200);
        QCOMPARE(finish.size(), 0);
        Q_EMIT rig.notifications.ActionInvoked(id, QStringLiteral("finish"));
        QTRY_COMPARE(finish.size(), 1);
    }

    // Switched off, neither the threshold nor midnight reminds.
    void switchedOff()
    {
        LongRunRig rig;
        rig.preferences->setText(LongRunWatch::kLongRunHoursKey, QStringLiteral("0"));
        rig.timer.toggle();
        // From 00:30 this ends at 06:30 the next day, past both midnight and three multiples of
        // ten hours.
        rig.clock->advanceMicros(30 * kHour);
        rig.tick();
        QVERIFY(rig.notifications.shown.isEmpty());
    }

    // Running past midnight reminds once; a session held overnight did not run.
    void midnight_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("reminders");
        QTest::newRow("running") << "running" << 1;
        QTest::newRow("on a break") << "break" << 1;
        QTest::newRow("held") << "held" << 0;
    }
    void midnight()
    {
        QFETCH(QString, state);
        QFETCH(int, reminders);
        // The clock goes 23:30, 23:45, then 00:15. Only 45 minutes pass, so the reminder can only
        // be the midnight one.
        LongRunRig rig(true, QDateTime(QDate(2025, 3, 7), QTime(23, 30)));
        rig.timer.toggle();
        rig.clock->advanceMicros(kHour / 4);
        if (state == QLatin1String("break"))
            rig.timer.pause();
        if (state == QLatin1String("held"))
            rig.timer.toggle();
        rig.clock->advanceMicros(kHour / 2);
        // The held session resumes at 00:15, after midnight has passed, and only then are ticks
        // awaited.
        if (state == QLatin1String("held"))
            rig.timer.toggle();
        else
            rig.tick();
        rig.tick();
        rig.tick();
        // For zero reminders this succeeds immediately; the wait and second comparison catch a
        // late or repeated one.
        QTRY_COMPARE(rig.notifications.shown.size(), reminders);
        QTest::qWait(200);
        QCOMPARE(rig.notifications.shown.size(), reminders);
        if (reminders)
            QCOMPARE(rig.notifications.shown.first().body, LongRunWatch::midnightText());
    }

    // Without a notification service the reminder still reaches the user, in the window.
    void withoutANotificationService()
    {
        LongRunRig rig(false);
        QSignalSpy unshown(rig.watch.get(), &LongRunWatch::unshown);
        rig.timer.toggle();
        rig.clock->advanceMicros(10 * kHour);
        rig.tick();
        QTRY_COMPARE(unshown.size(), 1);
        QCOMPARE(unshown.first().first().toString(), LongRunWatch::longRunText(10));
    }

    // A new session starts counting afresh.
    void resetStartsOver()
    {
        LongRunRig rig;
        rig.timer.toggle();
        rig.clock->advanceMicros(10 * kHour);
        rig.tick();
        QTRY_COMPARE(rig.notifications.shown.size(), 1);
        rig.timer.stopForFinishing();
        rig.timer.reset();
        rig.timer.toggle();
        rig.clock->advanceMicros(10 * kHour);
        rig.tick();
        QTRY_COMPARE(rig.notifications.shown.size(), 2);
        // The clock has moved 20 h in all, yet the text must say 10, since only the new session
        // counts.
        QCOMPARE(rig.notifications.shown.last().body, LongRunWatch::longRunText(10));
    }
};

QTEST_GUILESS_MAIN(TstLongRunWatch)
#include "tst_long_run_watch.moc"
