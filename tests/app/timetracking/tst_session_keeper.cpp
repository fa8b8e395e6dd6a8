#include "core/session/account_scope.h"
#include "core/timetracking/session_keeper.h"
#include "core/timetracking/session_store.h"
#include "core/timetracking/timer_controller.h"
#include "fake_clock.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace tolvar;

namespace {

using Phase = TimerState::Phase;

// One run of the app: a timer and its keeper on a shared clock and folder.
struct Run
{
    Run(std::shared_ptr<FakeClock> clock, std::shared_ptr<SessionStore> store, const QString &account)
        : timer(clock), keeper(timer, scope, std::move(store))
    {
        if (!account.isEmpty())
            scope.setAccount(account);
    }
    TimerController timer;
    AccountScope scope;
    SessionKeeper keeper;
};

struct Shown
{
    QString time;
    QString bTime;
    int bMins;
    bool onBreak;
    bool running;
    std::optional<QDateTime> start;

    static Shown of(const TimerController &timer)
    {
        return {timer.time(), timer.bTime(), timer.bMins(), timer.isOnBreak(), timer.isRunning(), timer.sessionStart()};
    }
    bool operator==(const Shown &) const = default;
};

char *toString(const Shown &shown)
{
    return qstrdup(QStringLiteral("%1 / %2 (%3 min) break=%4 running=%5 start=%6")
                       .arg(shown.time, shown.bTime)
                       .arg(shown.bMins)
                       .arg(shown.onBreak)
                       .arg(shown.running)
                       .arg(shown.start ? shown.start->toString(Qt::ISODate) : QStringLiteral("-"))
                       .toUtf8()
                       .constData());
}

const QString kAlice = QStringLiteral("user-a");
const QString kBob = QStringLiteral("user-b");

} // namespace

Q_DECLARE_METATYPE(std::function<void(TimerController &, FakeClock &)>)

class TstSessionKeeper : public QObject
{
    Q_OBJECT

    using Steps = std::function<void(TimerController &, FakeClock &)>;

private Q_SLOTS:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_store = std::make_shared<SessionStore>(m_folder->filePath(QStringLiteral("sessions")));
        m_clock = std::make_shared<FakeClock>();
    }

    // Every state a session can be in comes back after a quit that kept it with the same
    // totals and texts; then only the stopwatch that was running goes on counting.
    void keptStateComesBackAsItWas_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("timeAfter");  // an hour after the quit
        QTest::addColumn<QString>("bTimeAfter");
        QTest::newRow("running") << Steps([](TimerController &t, FakeClock &c) {
            t.toggle();
            c.advanceSecs(2 * 3600 + 13 * 60 + 5);
        }) << Phase::running << "03:13:05" << "00:00:00";
        QTest::newRow("on break") << Steps([](TimerController &t, FakeClock &c) {
            t.toggle();
            c.advanceSecs(600);
            t.pause();
            c.advanceSecs(89);
        }) << Phase::onBreak << "00:10:00" << "01:01:29";
        QTest::newRow("held with breaks") << Steps([](TimerController &t, FakeClock &c) {
            t.toggle();
            c.advanceSecs(600);
            t.pause();
            c.advanceSecs(40);
            t.pause();
            c.advanceSecs(60);
            t.toggle();
            c.advanceSecs(500); // held: counts nowhere
        }) << Phase::held << "00:11:00" << "00:00:40";
        QTest::newRow("running after a break") << Steps([](TimerController &t, FakeClock &c) {
            t.toggle();
            c.advanceSecs(60);
            t.pause();
            c.advanceSecs(30);
            t.toggle();
            c.advanceSecs(36 * 3600);
        }) << Phase::running << "37:01:00" << "00:00:30";
        QTest::newRow("stopped for finishing") << Steps([](TimerController &t, FakeClock &c) {
            t.toggle();
            c.advanceSecs(60);
            t.pause();
            c.advanceSecs(30);
            t.stopForFinishing();
        }) << Phase::held << "00:01:00" << "00:00:30";
        QTest::newRow("started and held at once") << Steps([](TimerController &t, FakeClock &) {
            t.toggle();
            t.toggle();
        }) << Phase::held << "00:00:00" << "00:00:00";
    }
    void keptStateComesBackAsItWas()
    {
        QFETCH(Steps, steps);
        QFETCH(Phase, phase);
        QFETCH(QString, timeAfter);
        QFETCH(QString, bTimeAfter);

        Shown before;
        {
            Run first(m_clock, m_store, kAlice);
            steps(first.timer, *m_clock);
            QCOMPARE(first.timer.snapshot().phase, phase);
            before = Shown::of(first.timer);
            first.keeper.keep();
        }
        Run second(m_clock, m_store, kAlice);
        QVERIFY(!second.keeper.recovered()); // kept: no question
        QCOMPARE(Shown::of(second.timer), before);
        QCOMPARE(second.timer.snapshot().phase, phase);

        m_clock->advanceSecs(3600);
        QCOMPARE(second.timer.time(), timeAfter);
        QCOMPARE(second.timer.bTime(), bTimeAfter);
        QCOMPARE(second.timer.ticker() != nullptr, phase == Phase::running || phase == Phase::onBreak);
        QCOMPARE(second.timer.sessionStart(), before.start);

        // What was taken up is saved again as an ordinary session: losing the app now is a crash.
        const std::optional<TimerState> onDisk = m_store->load(kAlice);
        QVERIFY(onDisk);
        QVERIFY(!onDisk->kept);
    }

    // The time the app was away (a kept session) counts from the moment it was last seen,
    // whatever the wall clock did: a clock set back counts nothing, never less.
    void keptSessionCountsTheTimeAway()
    {
        QDateTime lastSeen;
        {
            Run first(m_clock, m_store, kAlice);
            first.timer.toggle();
            m_clock->advanceSecs(300);
            first.keeper.keep();
            lastSeen = m_clock->now();
        }
        m_clock->setNow(lastSeen.addSecs(2 * 3600));
        {
            Run second(m_clock, m_store, kAlice);
            QCOMPARE(second.timer.time(), QStringLiteral("02:05:00"));
            second.keeper.keep();
        }
        m_clock->setNow(lastSeen.addSecs(-600));
        Run third(m_clock, m_store, kAlice);
        QCOMPARE(third.timer.time(), QStringLiteral("02:05:00"));
    }

    // A session the app lost waits for the user's answer; nothing counts until then.
    void lostSessionWaitsForAnAnswer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("time"); // work total right after the answer
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("stillSaved");
        // Lost at 09:25:10, last written 09:25, answered at 10:25:10.
        QTest::newRow("resume: the dead time counts as work") << "resume" << "01:20:10" << Phase::running << true;
        QTest::newRow("finish at last seen") << "finish" << "00:20:00" << Phase::held << true;
        QTest::newRow("discard") << "discard" << "00:00:00" << Phase::idle << false;
    }
    void lostSessionWaitsForAnAnswer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, time);
        QFETCH(Phase, phase);
        QFETCH(bool, stillSaved);
        const QDateTime started = m_clock->now();
        {
            Run first(m_clock, m_store, kAlice);
            first.timer.toggle();
            m_clock->advanceSecs(20 * 60);
            first.timer.pause();
            m_clock->advanceSecs(5 * 60);
            first.timer.pause(); // written: work 20 min, break 5 min, last seen 09:25
            m_clock->advanceSecs(10); // the app dies before the next write
        }
        m_clock->advanceSecs(3600);

        Run run(m_clock, m_store, kAlice);
        QVERIFY(run.keeper.recovered());
        const TimerState lost = *run.keeper.recovered();
        QCOMPARE(lost.sessionStart, std::optional<QDateTime>(started));
        QCOMPARE(lost.lastSeen, started.addSecs(25 * 60).toUTC());
        QCOMPARE(run.timer.snapshot().phase, Phase::idle);
        // Nothing the timer does meanwhile overwrites the lost session.
        run.timer.reset();
        QVERIFY(m_store->load(kAlice));

        if (answer == QLatin1String("resume"))
            run.keeper.resume();
        else if (answer == QLatin1String("finish"))
            QCOMPARE(run.keeper.takeUpToLastSeen(), std::optional<TimerState>(lost));
        else
            run.keeper.discard();
        QVERIFY(!run.keeper.recovered());
        QCOMPARE(run.timer.time(), time);
        QCOMPARE(run.timer.snapshot().phase, phase);
        if (phase != Phase::idle) {
            QCOMPARE(run.timer.bMins(), 5);
            QCOMPARE(run.timer.sessionStart(), std::optional<QDateTime>(started));
        }
        // Until it is finished it stays on disk: losing the app again loses nothing.
        QCOMPARE(m_store->load(kAlice).has_value(), stillSaved);
    }

    // Written on every state change and every 30 s of counting; gone once finished or discarded.
    void writesOnChangesAndEveryHalfMinute()
    {
        Run run(m_clock, m_store, kAlice);
        const QString file = m_store->fileOf(kAlice);
        QVERIFY(!QFile::exists(file));
        run.timer.toggle();
        QVERIFY(QFile::exists(file));
        QCOMPARE(QFile::permissions(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        const auto lastSeen = [&] { return m_store->load(kAlice)->lastSeen; };
        const QDateTime first = lastSeen();

        m_clock->advanceSecs(29);
        Q_EMIT run.timer.changed(); // a tick
        QCOMPARE(lastSeen(), first);
        m_clock->advanceSecs(2);
        Q_EMIT run.timer.changed();
        QCOMPARE(lastSeen(), first.addSecs(31));

        // A total changed by something other than counting is written at once.
        m_clock->advanceSecs(1);
        run.timer.restore(run.timer.snapshot(), 60'000'000);
        QCOMPARE(m_store->load(kAlice)->workMicros, run.timer.workMicros());

        run.timer.pause();
        QCOMPARE(m_store->load(kAlice)->phase, Phase::onBreak);
        run.timer.stopForFinishing();
        QCOMPARE(m_store->load(kAlice)->phase, Phase::held);
        run.timer.reset();
        QVERIFY(!QFile::exists(file));
    }

    // A file that is not a whole session of this account is passed over with a log line; the
    // app starts idle and does not fall over.
    void unreadableFilesAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("reason");
        TimerState state;
        state.phase = Phase::running;
        state.workMicros = 5'000'000;
        state.sessionStart = QDateTime(QDate(2025, 3, 7), QTime(9, 0));
        state.lastSeen = QDateTime(QDate(2025, 3, 7), QTime(9, 5)).toUTC();
        const QByteArray whole = state.toFile(kAlice);
        QTest::newRow("torn in half") << whole.left(whole.size() / 2) << "not a whole saved session";
        QTest::newRow("empty") << QByteArray() << "not a whole saved session";
        QTest::newRow("garbage") << QByteArray("\x00\xff\xfe{{[", 6) << "not a whole saved session";
        QTest::newRow("another account's") << state.toFile(kBob) << "another account";
        QTest::newRow("negative total") << QByteArray(whole).replace("5000000", "-5000000") << "not a duration";
        QTest::newRow("unknown state") << QByteArray(whole).replace("running", "sprinting") << "no session state";
        QTest::newRow("oversized") << QByteArray(200 * 1024, ' ') + whole << "too large";
    }
    void unreadableFilesAreIgnored()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, reason);
        QDir().mkpath(m_store->folder());
        QFile file(m_store->fileOf(kAlice));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Saved session: ignored .*") + reason));
        Run run(m_clock, m_store, kAlice);
        QVERIFY(!run.keeper.recovered());
        QCOMPARE(run.timer.snapshot().phase, Phase::idle);
        // A new session writes over it.
        run.timer.toggle();
        QVERIFY(m_store->load(kAlice));
    }

    // A session belongs to the account that started it: another account never sees or finishes
    // it, and it is back (still counting) when its account signs in again.
    void sessionStaysWithItsAccount()
    {
        Run run(m_clock, m_store, kAlice);
        run.timer.toggle();
        m_clock->advanceSecs(600);

        run.scope.setAccount(std::nullopt); // sign-out
        QCOMPARE(run.timer.snapshot().phase, Phase::idle);
        QCOMPARE(run.timer.time(), QStringLiteral("00:00:00"));

        run.scope.setAccount(kBob);
        QCOMPARE(run.timer.snapshot().phase, Phase::idle);
        QVERIFY(!run.keeper.recovered());
        run.timer.toggle();
        m_clock->advanceSecs(60);
        run.timer.toggle(); // Bob holds his own session

        run.scope.setAccount(kAlice); // straight from one account to the other
        QVERIFY(!run.keeper.recovered());
        QVERIFY(run.timer.isRunning());
        QCOMPARE(run.timer.time(), QStringLiteral("00:11:00")); // Bob's minute counted for Alice too

        QVERIFY(m_store->fileOf(kAlice) != m_store->fileOf(kBob));
        QCOMPARE(m_store->load(kBob)->workMicros, 60'000'000);
        QVERIFY(m_store->load(kBob)->kept);
    }

    // A deleted account's session goes with it: the timer is idle, the file removed, and the
    // sign-out that follows the deletion keeps nothing.
    void deletedAccountLeavesNoSession()
    {
        Run run(m_clock, m_store, kAlice);
        run.timer.toggle();
        m_clock->advanceSecs(600);
        QVERIFY(QFile::exists(m_store->fileOf(kAlice)));

        run.keeper.forget(kAlice);
        QCOMPARE(run.timer.snapshot().phase, Phase::idle);
        QVERIFY(!QFile::exists(m_store->fileOf(kAlice)));
        run.scope.setAccount(std::nullopt);
        QVERIFY(!QFile::exists(m_store->fileOf(kAlice)));
        run.scope.setAccount(kAlice); // the address registered again
        QVERIFY(!run.keeper.recovered());
        QCOMPARE(run.timer.snapshot().phase, Phase::idle);
    }

    // Account names from the backend never make a path: each is a fixed-length hash in the folder.
    void fileNamesAreHashes()
    {
        for (const QString &account : {QStringLiteral("../../etc/passwd"), QStringLiteral("a/b"), QString(300, QLatin1Char('x'))}) {
            const QFileInfo file(m_store->fileOf(account));
            QCOMPARE(file.absolutePath(), QDir(m_store->folder()).absolutePath());
            QCOMPARE(file.fileName().size(), 32 + 8);
        }
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<SessionStore> m_store;
    std::shared_ptr<FakeClock> m_clock;
};

QTEST_GUILESS_MAIN(TstSessionKeeper)
#include "tst_session_keeper.moc"
