// The running session outlives the application: the built tolvar-hours as a user starts it,
// against the real tolvar-server and the real keyring, driven from the command line
// (`--timer`), killed with SIGKILL and started again.
#include "backend_fixture.h"
#include "core/backend/api_client.h"
#include "core/platform/clock.h"
#include "core/platform/keychain_token_storage.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/session_keeper.h"
#include "core/timetracking/session_store.h"
#include "core/timetracking/timer_controller.h"
#include "core/app_controllers.h"
#include "memory_stores.h"
#include "settle.h"
#include "test_helpers.h"
#include "ui/shell/tolvar_suite_app.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

using namespace tolvar;

using TestSupport::await;
using namespace std::chrono_literals;

// The application and the `--timer` commands run as separate processes that meet through the
// directories set in environment(). The tests build on each other: both use the account from
// initTestCase, and the second needs the first to leave no session behind.
class TstSessionSurvives : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        QString error;
        if (!m_backend.start(&error))
            qFatal("tolvar-server did not start: %s", qPrintable(error));
        QVERIFY(m_home.isValid());
        // The XDG specification asks for a runtime directory that only its owner can enter, so the
        // other permissions are taken away.
        QDir(m_home.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The application keeps its session in the keyring under its own name; this run's
        // keyring is a fresh one (scripts/test), and the entries go again at the end.
        ApiClient::instance().setTokenStorage(std::make_shared<KeychainTokenStorage>());
        // Registering stores the tokens in the keyring, and that is how the applications started
        // later find themselves signed in.
        AuthController auth;
        QCOMPARE(await(auth.registerAccount(QStringLiteral("keep@example.com"), QStringLiteral("secret1"))), std::nullopt);
    }
    void cleanupTestCase()
    {
        // Applications left over from a test that failed midway are ended first, so that none is
        // still using the tokens when they are cleared.
        for (auto &process : m_processes)
            stop(*process);
        ApiClient::instance().setTokenStorage(std::make_shared<KeychainTokenStorage>());
        await(ApiClient::instance().clearTokens());
    }

    // Work started from the command line, the app killed, the app started again: the session
    // comes back with its start time, the command line stays honest meanwhile, and RESUME
    // counts the time the app was dead as work.
    void killedSessionIsRecovered()
    {
        // Nothing runs yet: status says so, the other verbs do not start a window.
        QCOMPARE(timer({QStringLiteral("status")}), (Answer{3, QStringLiteral("not running")}));
        // Code 3 means that no application is there to answer. A toggle must report this too and
        // not start one.
        QCOMPARE(timer({QStringLiteral("toggle")}).code, 3);

        QProcess *first = startApp();
        // Starting takes a while, and until the application answers, status gives other results.
        // Each poll runs a whole command-line process; "idle" shows that the application is up
        // without a session.
        QVERIFY2(TestSupport::waitUntil([&] { return timer({QStringLiteral("status")}).text.startsWith("idle"); }, 30000),
                 qPrintable(QString::fromUtf8(first->readAllStandardError())));

        // The two moments enclose the start of the session, with a second to spare on each side,
        // for the comparison with the logged time further down.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
        Answer answer = timer({QStringLiteral("toggle")});
        const QDateTime after = QDateTime::currentDateTime().addMSecs(1000);
        QCOMPARE(answer.code, 0);
        // The prefix leaves the last digit open, so up to nine seconds may have been counted by
        // the time the answer is printed.
        QVERIFY2(answer.text.startsWith(QStringLiteral("running work 00:00:0")), qPrintable(answer.text));
        answer = timer({QStringLiteral("break")});
        QVERIFY2(answer.text.startsWith(QStringLiteral("on_break work")), qPrintable(answer.text));
        // The same verb ends the break again, so the session is running when it is killed.
        answer = timer({QStringLiteral("break")});
        QVERIFY2(answer.text.startsWith(QStringLiteral("running work")), qPrintable(answer.text));
        // An unknown verb has a code of its own, distinct from the 3 for no running application.
        QCOMPARE(timer({QStringLiteral("coffee")}).code, 2);

        QTest::qWait(1500);
        ::kill(pid_t(first->processId()), SIGKILL);
        // SIGKILL cannot be caught, so the application had no chance to save on the way out.
        // Whatever the next start recovers was written while it was still running.
        QVERIFY(first->waitForFinished(10000));
        const QDateTime killed = QDateTime::currentDateTime();
        QTest::qWait(3000); // dead time

        QProcess *second = startApp();
        QByteArray log;
        static const QRegularExpression recovered(QStringLiteral("Session recovered: started (\\S+) last seen (\\S+)"));
        QRegularExpressionMatch match;
        QVERIFY2(TestSupport::waitUntil(
                     [&] {
                         // Each read empties the buffer, and the line may arrive in pieces. The
                         // output is therefore collected and the whole of it searched again.
                         log += second->readAllStandardError();
                         match = recovered.match(QString::fromUtf8(log));
                         return match.hasMatch();
                     },
                     30000),
                 log.constData());
        const QDateTime started = QDateTime::fromString(match.captured(1), Qt::ISODate);
        // The log drops fractions: a start at 10:00:05.900 reads 10:00:05. The lower limit is
        // therefore moved back by one more second.
        QVERIFY2(started >= before.addSecs(-1) && started <= after, qPrintable(match.captured(1)));
        const QDateTime lastSeen = QDateTime::fromString(match.captured(2), Qt::ISODate);
        // The last sign of life cannot be earlier than the start or later than the moment the
        // process was gone.
        QVERIFY2(lastSeen >= started && lastSeen <= killed, qPrintable(match.captured(2)));

        // The question waits in the window: the command line neither starts a new session
        // over it nor hides it.
        QVERIFY(TestSupport::waitUntil([&] { return timer({QStringLiteral("status")}).text.contains("recovered"); }, 30000));
        answer = timer({QStringLiteral("toggle")});
        // Code 1 is a refusal by a running application, unlike the 3 of a missing one.
        QCOMPARE(answer.code, 1);
        QVERIFY2(answer.text.contains(QStringLiteral("recovered session")), qPrintable(answer.text));
        ::kill(pid_t(second->processId()), SIGKILL);
        // Killed with the question unanswered, so the session is still stored for the next start.
        QVERIFY(second->waitForFinished(10000));

        // The same account starts the app once more, here in the test's own process, and
        // answers RESUME.
        const qint64 deadMs = lastSeen.msecsTo(QDateTime::currentDateTime());
        ApiClient::instance().setBaseUrl(m_backend.apiUrl());
        // The tokens are read from the keyring before init() is called, so this start signs in
        // from stored tokens as the separate processes do.
        ApiClient::instance().setTokenStorage(std::make_shared<KeychainTokenStorage>());
        await(ApiClient::instance().loadTokens());
        AuthController auth;
        await(auth.init());
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.clock = std::make_shared<SystemClock>();
        // The XDG variables apply only to the child processes, so the path to their sessions is
        // spelled out here below the directory they got as XDG_DATA_HOME.
        const auto sessions = std::make_shared<SessionStore>(
            m_home.filePath(QStringLiteral("data/Tolvar/Tolvar Hours/sessions")));
        TolvarSuiteApp root(auth, services);
        root.setSessionStore(sessions);
        root.resize(1100, 800);
        root.show();
        QWidget *resume = nullptr;
        QVERIFY(TestSupport::waitUntil([&] {
            // The button appears only once the recovery question is shown, so it is looked up at
            // each poll and has to be visible as well.
            resume = root.findChild<QWidget *>(QStringLiteral("recoveryResume"));
            return resume && resume->isVisible();
        }, 20000));
        // The other choice offers to end the session at the last sign of life, given in hours and
        // minutes.
        QCOMPARE(root.findChild<QWidget *>(QStringLiteral("recoveryFinish"))->accessibleName(),
                 QStringLiteral("FINISH AT ") + lastSeen.toString(QStringLiteral("HH:mm")));
        Lookup::click(resume);
        // From here on `timer` is the controller and hides the member function of the same name
        // that runs the command line.
        TimerController &timer = root.controllers().get<TimerController>();
        QVERIFY(timer.isRunning());
        // The log gives the last-seen moment to the second.
        QVERIFY2(timer.workMicros() / 1000 >= deadMs - 1000, qPrintable(timer.time()));
        // Above the dead time come the seconds worked before the kill and the time this window
        // took to open; ten seconds leave room for both. workMicros() is divided by 1000 to
        // compare milliseconds.
        QVERIFY2(timer.workMicros() / 1000 < deadMs + 10'000, qPrintable(timer.time()));
        QVERIFY(timer.sessionStart());
        // Compared in whole seconds, because the start time read from the log has no fraction.
        // Resuming must keep the original start and not set a new one.
        QCOMPARE(timer.sessionStart()->toSecsSinceEpoch(), started.toSecsSinceEpoch());

        // Finished: nothing is left to recover.
        timer.stopForFinishing();
        timer.reset();
        QVERIFY(!sessions->load(*root.controllers().account().account()));
    }

    // Ended by the desktop (SIGTERM) rather than lost: the next start takes the session up
    // without asking and it has counted on meanwhile.
    void terminatedSessionResumesWithoutAsking()
    {
        QProcess *first = startApp();
        QVERIFY2(TestSupport::waitUntil([&] { return timer({QStringLiteral("status")}).text.startsWith("idle"); }, 30000),
                 qPrintable(QString::fromUtf8(first->readAllStandardError())));
        QCOMPARE(timer({QStringLiteral("toggle")}).code, 0);
        QTest::qWait(1000);
        // On Unix this sends SIGTERM, which a process can handle. A normal exit with code 0 shows
        // that the application closed itself; a process ended by the signal would be reported as a
        // crash.
        first->terminate();
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QTest::qWait(2000);

        QProcess *second = startApp();
        Answer status;
        // The answer is kept from inside the condition, so the text checked below is the one that
        // ended the wait.
        QVERIFY(TestSupport::waitUntil([&] { return (status = timer({QStringLiteral("status")})).text.startsWith("running"); },
                                       30000));
        static const QRegularExpression work(QStringLiteral("^running work (\\d+):(\\d\\d):(\\d\\d) "));
        const QRegularExpressionMatch match = work.match(status.text);
        QVERIFY2(match.hasMatch(), qPrintable(status.text));
        // One second of running and two seconds closed make at least three: 00:00:03 gives 3. A
        // session that had stood still while closed would fall short unless the new start was
        // slow.
        QVERIFY2(match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 + match.captured(3).toInt() >= 3,
                 qPrintable(status.text));
        QVERIFY(!status.text.contains(QStringLiteral("recovered")));
        QVERIFY(!second->readAllStandardError().contains("Session recovered"));

        // Toggling a running session holds it, and finish then opens the dialog in the window.
        QVERIFY(timer({QStringLiteral("toggle")}).text.startsWith(QStringLiteral("held")));
        const Answer finish = timer({QStringLiteral("finish")});
        QCOMPARE(finish.code, 0);
        QVERIFY2(finish.text.contains(QStringLiteral("finish dialog")), qPrintable(finish.text));
        // The dialog is never answered, so the application is simply killed.
        stop(*second);
    }

private:
    // Result of one command-line call. The code stays -1 when the command did not finish in time,
    // a value none of the tests expects.
    struct Answer
    {
        int code = -1;
        QString text; // standard output, else standard error, trimmed
        // Lets QCOMPARE check code and text in one go.
        bool operator==(const Answer &) const = default;
    };

    // Used for the application and for the commands alike, since with different directories they
    // would not find each other. All XDG paths lie in the temporary home, so the user's own
    // settings and sessions are not touched.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        // Values from the shell that runs the tests must not reach the application; the server's
        // address is passed as an argument instead.
        env.remove(QStringLiteral("TOLVAR_API_BASE_URL"));
        env.remove(QStringLiteral("TOLVAR_CA_FILE"));
        return env;
    }

    // Returns as soon as the process is launched, so callers poll for readiness. m_processes owns
    // the process; the pointer remains valid when the vector grows, because the vector moves only
    // the unique_ptr.
    QProcess *startApp()
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(QStringLiteral(TOLVAR_APP_PATH), {QStringLiteral("--api-base-url"), m_backend.apiUrl().toString()});
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // Runs the same program with `--timer` and waits for it to end, for at most 20 seconds. A
    // command that hangs is killed and waited for, so that no process is left behind.
    Answer timer(const QStringList &verb)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(TOLVAR_APP_PATH), QStringList{QStringLiteral("--timer")} + verb);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        // Standard error is used only when standard output is empty, which lets tests check error
        // messages and normal answers through the same field.
        return {process.exitCode(), out.isEmpty() ? QString::fromUtf8(process.readAllStandardError()).trimmed() : out};
    }

    // Does nothing for a process that has already ended, so it can be called for each one that was
    // ever started.
    static void stop(QProcess &process)
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    BackendFixture m_backend{QStringLiteral(TOLVAR_SERVER_BIN)};
    QTemporaryDir m_home;
    // Declared last and therefore destroyed first: the applications are gone before the temporary
    // home is deleted and the server fixture goes.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

QTEST_MAIN(TstSessionSurvives)
#include "tst_session_survives.moc"
