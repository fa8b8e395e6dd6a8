/*
 * Drives a whole TolvarSuiteApp window against a fake server, a hand-moved clock and a session
 * store in a temporary folder, to check how a timer session fares when the user quits, signs out
 * or starts again. A test first seeds the store if it needs to, then calls startSignedIn(), which
 * builds the window and waits for the main screen; m_root is null before that. The test then
 * presses buttons, runs command verbs or triggers tray entries, and reads the outcome from the
 * timer, the open dialog, the store or the requests the server got.
 */
#include "core/app_controllers.h"
#include "core/detached.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/session_keeper.h"
#include "core/timetracking/session_store.h"
#include "core/timetracking/timer_controller.h"
#include "fake_clock.h"
#include "shell_fixture.h"
#include "ui/shell/main_container.h"
#include "ui/shell/timer_commands.h"
#include "ui/shell/tolvar_suite_app.h"
#include "ui/shell/tray_icon.h"
#include "ui/timetracking/finish_session_dialog.h"
#include "ui/widgets/modal_overlay.h"
#include "widget_lookup.h"

#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tolvar;

using Screen = TolvarSuiteApp::Screen;
using ShellTest::userRecord;

namespace {

const QString kAccount = QStringLiteral("u-1"); // the id of ShellTest::userRecord

} // namespace

// The window around a session that outlives it: the quit question, finishing from outside the
// timer screen, and what a start finds of the last run.
class TstSessionWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row, so folder, clock and recorded requests
    // start fresh. The window is not built here, because some tests must first put a session in
    // the store for it to find.
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        TestSupport::useFakeBackend(*m_backend);
        TestSupport::signIn();
        m_backend->on("GET", "/auth/me", FakeBackend::Reply::json(userRecord(true)));
        m_backend->on("GET", "/profiles/me", FakeBackend::Reply::json(Json::object()));
        m_backend->on("GET", "/work-logs", FakeBackend::Reply::json(Json::array()));
        // Sends the posted log back with an id and status 201, so the reply matches whatever was
        // sent, which a fixed reply could not do.
        m_backend->handle("POST", "/work-logs", [](const FakeBackend::Request &request) {
            Json stored = request.json();
            stored["id"] = "new-id";
            return FakeBackend::Reply::json(stored, 201);
        });
        m_folder = std::make_unique<QTemporaryDir>();
        // Shared with the window: tests seed it before the start and read back what the window
        // wrote. The files live inside the temporary folder and go away with it.
        m_store = std::make_shared<SessionStore>(m_folder->filePath(QStringLiteral("sessions")));
        m_clock = std::make_shared<FakeClock>();
        m_auth = std::make_unique<AuthController>();
    }
    // The window was built on a reference to *m_auth, so it has to go first, and the controller
    // goes before the server it talks to. This also runs when a failed check left the test early;
    // resetting a window that was not built yet does nothing.
    void cleanup()
    {
        m_root.reset();
        m_auth.reset();
        m_backend.reset();
    }

    // Quitting while a session counts asks first; CANCEL keeps everything, FINISH NOW opens the
    // finish dialog, KEEP IT RUNNING saves the session for the next start and quits.
    void quitAsksWhileASessionCounts()
    {
        QVERIFY(startSignedIn());
        TimerController &timer = m_root->controllers().get<TimerController>();
        timer.toggle();
        // These 600 seconds are the 00:10:00 and the 600'000'000 microseconds checked below. The
        // clock is not moved again, so both must match exactly.
        m_clock->advanceSecs(600);

        // close() returns false when the window turns the close event down: the question comes
        // instead of the quit, not after it.
        QVERIFY(!m_root->close());
        QWidget *question = quitQuestion();
        QVERIFY(question);
        QVERIFY(question->findChild<QWidget *>(QStringLiteral("quitQuestionText")));
        Lookup::click(Lookup::button(question, QStringLiteral("CANCEL")));
        QVERIFY(TestSupport::waitUntil([&] { return !quitQuestion(); }));
        QVERIFY(m_root->isVisible());
        QVERIFY(timer.isRunning());

        QVERIFY(!m_root->close());
        QVERIFY(quitQuestion());
        Lookup::click(Lookup::button(quitQuestion(), QStringLiteral("FINISH NOW")));
        QVERIFY(TestSupport::waitUntil([&] { return finishDialog() != nullptr; }));
        QCOMPARE(container()->selectedIndex(), TolvarSuiteApp::kTimerDestination);
        // FINISH NOW stops the count but does not end the session. It is held at ten minutes while
        // the dialog is open, which is why the next close() has to ask again.
        QVERIFY(!timer.isRunning());
        QCOMPARE(timer.time(), QStringLiteral("00:10:00"));
        QVERIFY(m_root->isVisible());

        // Held in the finish dialog still counts as a session: KEEP IT RUNNING keeps it held.
        QVERIFY(!m_root->close());
        QVERIFY(quitQuestion());
        Lookup::click(Lookup::button(quitQuestion(), QStringLiteral("KEEP IT RUNNING")));
        QVERIFY(TestSupport::waitUntil([&] { return !m_root->isVisible(); }));
        // The window has closed by now, so the state is read from the store, just as the next
        // start would read it. The kept flag marks a session the user chose to leave, as opposed
        // to one that was lost.
        const std::optional<TimerState> kept = m_store->load(kAccount);
        QVERIFY(kept);
        QVERIFY(kept->kept);
        QCOMPARE(kept->phase, TimerState::Phase::held);
        QCOMPARE(kept->workMicros, 600'000'000);
    }

    // Without a session the window closes as it always did.
    void idleTimerClosesAtOnce()
    {
        QVERIFY(startSignedIn());
        // The close has to succeed within this one call; a question put first would make it return
        // false.
        QVERIFY(m_root->close());
        QVERIFY(!quitQuestion());
    }

    // From the tray, the command line or a notification: the window comes up on the timer with
    // the finish dialog; nothing happens when no session counts.
    void finishSessionFromOutside()
    {
        QVERIFY(startSignedIn());
        // Sets a known screen, so the check after finishSession() can tell that a request without
        // a session leaves the selection alone.
        container()->setSelectedIndex(0);
        m_root->finishSession();
        QVERIFY(!finishDialog());
        QCOMPARE(container()->selectedIndex(), 0);

        TimerController &timer = m_root->controllers().get<TimerController>();
        timer.toggle();
        m_clock->advanceSecs(60);
        // 60 seconds of work are followed by 90 seconds of break. The entry therefore starts 150
        // seconds before now, and the break of one and a half minutes is entered as 1, since a
        // part of a minute is dropped.
        timer.pause();
        m_clock->advanceSecs(90);
        m_root->finishSession();
        QCOMPARE(container()->selectedIndex(), TolvarSuiteApp::kTimerDestination);
        auto *dialog = finishDialog();
        QVERIFY(dialog);
        QVERIFY(!timer.isOnBreak());
        QCOMPARE(dialog->entry().breakMinutes, 1);
        QCOMPARE(dialog->entry().start, m_clock->now().addSecs(-150));
        // A second request does not open a second dialog.
        m_root->finishSession();
        // Searches the whole object tree, because finishDialog() looks at the uppermost overlay
        // and would not reveal a second dialog below it.
        QCOMPARE(m_root->findChildren<FinishSessionDialog *>().size(), 1);
    }

    // A session the last run lost: "SESSION RECOVERED", and FINISH AT ends the log at the
    // moment the app was last seen, not now.
    void lostSessionFinishesAtLastSeen()
    {
        // A session from 09:00 to 10:00: 50 minutes of work and 10 of break fill the hour between
        // sessionStart and lastSeen. The kept flag is not set, unlike in
        // keptSessionResumesWithoutAsking(), and that makes the start ask.
        TimerState lost;
        lost.phase = TimerState::Phase::running;
        lost.workMicros = 50 * 60'000'000LL;
        lost.breakMicros = 10 * 60'000'000LL;
        lost.sessionStart = m_clock->now();
        // Saved in UTC, while the dialog and the log entry use local time; hence the toLocalTime()
        // in the comparison further down.
        lost.lastSeen = m_clock->now().addSecs(3600).toUTC();
        QVERIFY(m_store->save(kAccount, lost));
        // It is now 14:00, so an end time taken from the clock would miss the expected 10:00 by
        // four hours.
        m_clock->advanceSecs(5 * 3600); // the user comes back in the afternoon

        QVERIFY(startSignedIn());
        QWidget *dialog = nullptr;
        // The main screen can be up before the dialog is, so the test waits for it and keeps the
        // pointer the lambda found.
        QVERIFY(TestSupport::waitUntil([&] { return (dialog = recoveryDialog()) != nullptr; }));
        QCOMPARE(dialog->accessibleName(), QStringLiteral("SESSION RECOVERED"));
        QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("recoveryStarted"))->accessibleName().endsWith("Mar 7, 09:00"));
        QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("recoveryLastSeen"))->accessibleName().endsWith("Mar 7, 10:00"));
        QVERIFY(Lookup::button(dialog, QStringLiteral("RESUME")));
        QVERIFY(Lookup::button(dialog, QStringLiteral("DISCARD")));
        // Nothing can be done beside it until it is answered.
        QCOMPARE(ModalOverlay::enclosing(dialog)->isDismissible(), false);
        QString reply;
        QVERIFY(!TimerCommands::run(*m_root, QStringLiteral("toggle"), reply));

        Lookup::click(Lookup::button(dialog, QStringLiteral("FINISH AT 10:00")));
        FinishSessionDialog *finish = nullptr;
        QVERIFY(TestSupport::waitUntil([&] { return (finish = finishDialog()) != nullptr; }));
        QCOMPARE(finish->entry().start, *lost.sessionStart);
        // The entry is built from the saved state: its end is lastSeen, and the 10 break minutes
        // come from breakMicros.
        QCOMPARE(finish->entry().end, lost.lastSeen.toLocalTime());
        QCOMPARE(finish->entry().breakMinutes, 10);
        Lookup::click(finish->actionButton());
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("POST", "/work-logs") == 1; }));
        const Json sent = m_backend->requestsTo("POST", "/work-logs").first().json();
        // The time goes out as local wall time with milliseconds and no zone mark.
        QCOMPARE(QString::fromStdString(sent["end_time"].get<std::string>()), QStringLiteral("2025-03-07T10:00:00.000"));
        // Once the log is posted the saved session has to disappear, or the next start would find
        // the same hour again.
        QVERIFY(TestSupport::waitUntil([&] { return !m_store->load(kAccount); }));
        QCOMPARE(m_root->controllers().get<TimerController>().snapshot().phase, TimerState::Phase::idle);
    }

    // A session kept at the last quit (or update) comes back without a question, counting on.
    void keptSessionResumesWithoutAsking()
    {
        TimerState kept;
        kept.phase = TimerState::Phase::running;
        kept.workMicros = 20 * 60'000'000LL;
        kept.sessionStart = m_clock->now();
        kept.lastSeen = m_clock->now().addSecs(1200).toUTC();
        kept.kept = true;
        QVERIFY(m_store->save(kAccount, kept));
        // The state was last saved 1200 seconds after the start and the clock now stands at 1800.
        // The ten minutes without the app count as work, so 20 saved minutes become 00:30:00.
        m_clock->advanceSecs(1800);

        QVERIFY(startSignedIn());
        // The bar is awaited first because it shows that the restore has happened. Looking for a
        // missing recovery dialog any earlier could pass just because nothing had been loaded yet.
        QVERIFY(ShellTest::waitForBar(m_root.get()));
        QVERIFY(MessageBar::current(m_root.get())->text().contains(QStringLiteral("restored")));
        QVERIFY(!recoveryDialog());
        TimerController &timer = m_root->controllers().get<TimerController>();
        QVERIFY(timer.isRunning());
        QCOMPARE(timer.time(), QStringLiteral("00:30:00"));
    }

    // The command line's verbs in the running window.
    void timerCommands_data()
    {
        // The verbs of a row run in order in a new window that starts idle. The clock stands still
        // in these rows, so work and break totals stay at zero.
        QTest::addColumn<QStringList>("verbs");
        QTest::addColumn<bool>("done");   // of the last verb
        QTest::addColumn<QString>("reply"); // start of its reply
        QTest::newRow("status while idle") << QStringList{"status"} << true << "idle work 00:00:00 break 00:00:00";
        QTest::newRow("toggle starts") << QStringList{"toggle"} << true << "running work 00:00:00";
        QTest::newRow("break") << QStringList{"toggle", "break"} << true << "on_break work";
        QTest::newRow("toggle ends a break") << QStringList{"toggle", "break", "toggle"} << true << "running";
        // What toggle does depends on the phase: it starts an idle timer, returns from a break to
        // work, and holds a running session instead of ending it.
        QTest::newRow("toggle holds") << QStringList{"toggle", "toggle"} << true << "held";
        QTest::newRow("break without a session") << QStringList{"break"} << false << "No session is running";
        QTest::newRow("finish without a session") << QStringList{"finish"} << false << "No session is running";
        QTest::newRow("finish") << QStringList{"toggle", "finish"} << true << "The finish dialog is open";
        QTest::newRow("unknown verb") << QStringList{"rm -rf"} << false << "Unknown timer command";
    }
    void timerCommands()
    {
        QFETCH(QStringList, verbs);
        QFETCH(bool, done);
        QFETCH(QString, reply);
        QVERIFY(startSignedIn());
        bool last = false;
        QString text;
        // Each verb overwrites both results, so what remains after the loop belongs to the final
        // one.
        for (const QString &verb : verbs)
            last = TimerCommands::run(*m_root, verb, text);
        QCOMPARE(last, done);
        QVERIFY2(text.startsWith(reply), qPrintable(text));
    }

    // Signed out, the verbs that need an account say so; status answers.
    void timerCommandsSignedOut()
    {
        m_backend->on("POST", "/auth/logout", FakeBackend::Reply::empty(204));
        QVERIFY(startSignedIn());
        m_root->controllers().get<TimerController>().toggle();
        // waitFor() runs the event loop until the logout coroutine is done; the change of screen
        // is awaited separately.
        QCoro::waitFor(m_auth->logout());
        QVERIFY(TestSupport::waitUntil([&] { return m_root->screen() == Screen::signIn; }));
        QString text;
        QVERIFY(TimerCommands::run(*m_root, QStringLiteral("status"), text));
        QCOMPARE(text, QStringLiteral("signed out"));
        QVERIFY(!TimerCommands::run(*m_root, QStringLiteral("toggle"), text));
        QVERIFY(text.contains(QStringLiteral("Nobody is signed in")));
        // The timer in the window is cleared while the session stays in the store under its
        // account, so signing out does not lose the time worked.
        QCOMPARE(m_root->controllers().get<TimerController>().snapshot().phase, TimerState::Phase::idle);
        QVERIFY(m_store->load(kAccount)->kept); // kept for the account that signed out
    }

    // The tray follows the timer: its state, the work total and what its menu offers.
    void trayFollowsTheTimer()
    {
        m_backend->on("POST", "/auth/logout", FakeBackend::Reply::empty(204));
        QVERIFY(startSignedIn());
        auto *tray = new TrayIcon(*m_root); // the offscreen platform has no tray of its own
        // Found below the window, so the icon belongs to the window's object tree and is deleted
        // with it.
        QSystemTrayIcon *icon = m_root->findChild<QSystemTrayIcon *>();
        QVERIFY(icon);
        // Looks an entry up by its present text on each call, because the break entry changes its
        // label with the state. A text that is not in the menu gives null, which the check for
        // "End coffee break" relies on.
        const auto action = [&](const QString &text) -> QAction * {
            for (QAction *a : tray->menu()->actions())
                if (a->text() == text)
                    return a;
            return nullptr;
        };
        QCOMPARE(icon->toolTip(), QStringLiteral("Tolvar Hours: no session running"));
        QVERIFY(action("Start")->isEnabled());
        QVERIFY(!action("Coffee break")->isEnabled());
        QVERIFY(!action(QStringLiteral("Finish…"))->isEnabled());

        action("Start")->trigger();
        TimerController &timer = m_root->controllers().get<TimerController>();
        QVERIFY(timer.isRunning());
        m_clock->advanceSecs(65);
        // No event loop runs between moving the clock and reading the tooltip, so the signal is
        // sent by hand to make the tray read the new time, 65 seconds or 00:01:05.
        Q_EMIT timer.changed(); // a tick
        QCOMPARE(icon->toolTip(), QStringLiteral("Tolvar Hours: working, 00:01:05"));
        action("Coffee break")->trigger();
        QVERIFY(timer.isOnBreak());
        QCOMPARE(icon->toolTip(), QStringLiteral("Tolvar Hours: coffee break, work 00:01:05"));
        QVERIFY(action("End coffee break"));
        action(QStringLiteral("Finish…"))->trigger();
        QVERIFY(finishDialog());

        // Signs out while the finish dialog still holds a session. The tray must drop that session
        // and also disable Start, which needs an account.
        QCoro::waitFor(m_auth->logout());
        QCOMPARE(icon->toolTip(), QStringLiteral("Tolvar Hours: no session running"));
        QVERIFY(!action("Start")->isEnabled());
    }

private:
    // Builds the window and returns true once the main screen is up, or false if the wait runs
    // out. A session to be found at the start must be in the store before this call.
    bool startSignedIn()
    {
        // Started but not awaited here; it gets to finish while waitUntil() below runs the event
        // loop.
        detached(m_auth->init(), QStringLiteral("init: "));
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.clock = m_clock;
        m_root = std::make_unique<TolvarSuiteApp>(*m_auth, services);
        // Set before the window is shown and before events run, so that the first look for a saved
        // session already goes to the test's folder.
        m_root->setSessionStore(m_store);
        m_root->resize(1100, 800);
        m_root->show();
        return TestSupport::waitUntil([&]() { return m_root->screen() == Screen::main; });
    }

    // Null while a screen other than the main one is up, for instance after signing out.
    MainContainer *container() const { return qobject_cast<MainContainer *>(m_root->currentScreen()); }
    // Returns the card of the uppermost overlay if it has this object name, otherwise null. An
    // overlay that is closing counts as gone, so a test need not wait for it to be deleted, and a
    // dialog covered by another is not reported: with the quit question on top, finishDialog()
    // gives null.
    QWidget *top(const char *name) const
    {
        ModalOverlay *overlay = ModalOverlay::top(m_root.get());
        return overlay && !overlay->isClosing() && overlay->card()->objectName() == QLatin1String(name) ? overlay->card()
                                                                                                        : nullptr;
    }
    QWidget *quitQuestion() const { return top("sessionQuitQuestion"); }
    QWidget *recoveryDialog() const { return top("sessionRecoveryDialog"); }
    FinishSessionDialog *finishDialog() const { return qobject_cast<FinishSessionDialog *>(top("finishSessionDialog")); }

    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<SessionStore> m_store;
    std::shared_ptr<FakeClock> m_clock;
    std::unique_ptr<AuthController> m_auth;
    // Declared last so that it is destroyed first, while the controller it refers to still exists.
    std::unique_ptr<TolvarSuiteApp> m_root;
};

// The moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(TstSessionWindow)
#include "tst_session_window.moc"
