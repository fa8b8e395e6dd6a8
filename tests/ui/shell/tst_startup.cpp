#include "fake_backend.h"
#include "test_helpers.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvar;

namespace {

constexpr uid_t kOtherUser = 65534; // nobody

// A listener run by another user: a child process that drops to `kOtherUser`, listens at
// `path` and writes whatever a client sends it to a pipe. `path` lies in a folder that user
// may write to.
struct ForeignListener
{
    pid_t pid = -1;
    int output = -1; // read end: what the listener received

    bool start(const QByteArray &path)
    {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return false;
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            // Only plain system calls from here on: this is a copy of a threaded process.
            ::close(pipeEnds[0]);
            ::close(ready[0]);
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
                ::_exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
                || ::listen(fd, 4) != 0)
                ::_exit(3);
            (void)::write(ready[1], "r", 1);
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0)
                    ::_exit(0);
                char buffer[512];
                ssize_t n;
                while ((n = ::read(client, buffer, sizeof(buffer))) > 0)
                    (void)::write(pipeEnds[1], buffer, size_t(n));
                ::close(client);
            }
        }
        ::close(pipeEnds[1]);
        ::close(ready[1]);
        output = pipeEnds[0];
        char byte = 0;
        const bool listening = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return pid > 0 && listening;
    }

    // What the listener has received so far (does not wait).
    QByteArray received() const
    {
        QByteArray all;
        const int flags = ::fcntl(output, F_GETFL);
        ::fcntl(output, F_SETFL, flags | O_NONBLOCK);
        char buffer[512];
        ssize_t n;
        while ((n = ::read(output, buffer, sizeof(buffer))) > 0)
            all.append(buffer, n);
        return all;
    }

    ~ForeignListener()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            ::close(output);
    }
};

} // namespace

using namespace std::chrono_literals;

// The application as a user starts it: its own process, its own settings and runtime folders.
class TstStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        QDir(m_home->path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(m_home->filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void cleanup()
    {
        for (auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                QCoro::waitFor(qCoro(*process).waitForFinished(5s));
            }
        }
        m_processes.clear();
        m_home.reset();
    }

    void refusedBaseUrlEndsWithAMessage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain http elsewhere") << "http://example.com/api" << "plain http";
        QTest::newRow("not a web address") << "ftp://localhost/api" << "https://";
        QTest::newRow("with a query") << "https://localhost/api?x=1" << "query";
        QTest::newRow("with a fragment") << "https://localhost/api#frag" << "fragment";
    }
    void refusedBaseUrlEndsWithAMessage()
    {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        QProcess *app = start({QStringLiteral("--api-base-url"), url});
        QVERIFY(QCoro::waitFor(qCoro(*app).waitForFinished(20s)));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QVERIFY(app->exitCode() != 0);
        const QString errors = QString::fromUtf8(app->readAllStandardError());
        QVERIFY2(errors.contains(url) && errors.contains(reason), qPrintable(errors));
    }

    // A second start hands its link to the running window and ends; so does one without a link.
    void secondStartHandsOver()
    {
        FakeBackend backend;
        const QString base = backend.baseUrl().toString();
        QProcess *first = start({QStringLiteral("--api-base-url"), base});
        const QString socket = m_home->filePath(QStringLiteral("runtime/tolvar-hours.socket"));
        QVERIFY2(TestSupport::waitUntil([&]() { return QFile::exists(socket); }, 20000),
                 qPrintable(QString::fromUtf8(first->readAllStandardError())));

        for (const QStringList &arguments :
             {QStringList{QStringLiteral("--api-base-url"), base, QStringLiteral("tolvar-hours://reset-password?token=abc")},
              QStringList{}}) {
            QProcess *later = start(arguments);
            QVERIFY(QCoro::waitFor(qCoro(*later).waitForFinished(20s)));
            QCOMPARE(later->exitStatus(), QProcess::NormalExit);
            QCOMPARE(later->exitCode(), 0);
        }
        QCOMPARE(first->state(), QProcess::Running);
    }

    // A socket that another user could have put where the running instance is looked for
    // never hears the start's link; the start goes on with its own window instead.
    void foreignSocketIsNeverSpokenTo_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason"); // in the start's log
        QTest::newRow("socket file of another user") << "foreign file" << "belongs to another user";
        QTest::newRow("listening process of another user") << "foreign process" << "listening process belongs";
        QTest::newRow("runtime folder open to everyone") << "open folder" << "open to other users";
    }
    void foreignSocketIsNeverSpokenTo()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        if (::geteuid() != 0)
            QSKIP("needs root to stand in for another user");
        const QString runtime = m_home->filePath(QStringLiteral("runtime"));
        const QString socket = QDir(runtime).filePath(QStringLiteral("tolvar-hours.socket"));

        // Our own listener (its file re-owned where another user is played) or one run by
        // another user; either way it records what it is sent.
        QLocalServer own;
        int connections = 0;
        connect(&own, &QLocalServer::newConnection, this, [&] { ++connections; });
        ForeignListener foreign;
        if (setup == QLatin1String("foreign process")) {
            // Bound in a scratch folder the other user may write to, then moved into place
            // and re-owned, so that only the process behind it gives it away.
            const QString scratch = m_home->filePath(QStringLiteral("scratch"));
            QVERIFY(QDir().mkpath(scratch));
            QVERIFY(::chmod(QFile::encodeName(scratch).constData(), 0777) == 0);
            QVERIFY(::chmod(QFile::encodeName(m_home->path()).constData(), 0755) == 0);
            const QString bound = QDir(scratch).filePath(QStringLiteral("s"));
            QVERIFY(foreign.start(QFile::encodeName(bound)));
            QVERIFY(::rename(QFile::encodeName(bound).constData(), QFile::encodeName(socket).constData()) == 0);
            QVERIFY(::lchown(QFile::encodeName(socket).constData(), 0, 0) == 0);
        } else {
            QVERIFY(own.listen(socket));
            if (setup == QLatin1String("foreign file"))
                QVERIFY(::lchown(QFile::encodeName(socket).constData(), kOtherUser, kOtherUser) == 0);
            else
                QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0777) == 0);
        }

        FakeBackend backend;
        QProcess *app = start({QStringLiteral("--api-base-url"), backend.baseUrl().toString(),
                               QStringLiteral("tolvar-hours://reset-password?token=secret-reset-token")});
        QByteArray errors;
        QVERIFY2(TestSupport::waitUntil(
                     [&] {
                         errors += app->readAllStandardError();
                         return errors.contains(reason.toUtf8());
                     },
                     20000),
                 errors.constData());
        // It goes on as a window of its own.
        QTest::qWait(500);
        QCOMPARE(app->state(), QProcess::Running);
        QCOMPARE(connections, 0);
        QVERIFY(!foreign.received().contains("token"));
        if (setup == QLatin1String("open folder")) {
            // Its own socket went to a private folder of its own instead.
            const QString fallback = m_home->filePath(QStringLiteral("cache/tolvar-hours/tolvar-hours.socket"));
            QVERIFY2(TestSupport::waitUntil([&] { return QFile::exists(fallback); }, 20000), errors.constData());
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(QFileInfo(fallback).path()).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, mode_t(0700));
        }
    }

    // A reset link given to the first start does not stay readable in the process list.
    void startLinkLeavesTheProcessList()
    {
        FakeBackend backend;
        QProcess *app = start({QStringLiteral("--api-base-url"), backend.baseUrl().toString(),
                               QStringLiteral("tolvar-hours://reset-password?token=secret-reset-token")});
        const QString socket = m_home->filePath(QStringLiteral("runtime/tolvar-hours.socket"));
        QVERIFY(TestSupport::waitUntil([&]() { return QFile::exists(socket); }, 20000));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(app->processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray shown = cmdline.readAll();
        QVERIFY2(!shown.contains("secret-reset-token"), shown.constData());
        QVERIFY(shown.contains("--api-base-url")); // only the link was overwritten
    }

    // Tokens an older version kept in the plain settings file leave it at start even when
    // there is no keyring to move them into.
    void plainTokensLeaveTheSettingsFileWithoutAKeyring()
    {
        const QString ini = m_home->filePath(QStringLiteral("config/Tolvar/Tolvar Hours.ini"));
        {
            QSettings plain(ini, QSettings::IniFormat);
            plain.setValue(QStringLiteral("tolvar_access_token"), QStringLiteral("legacy-access"));
            plain.setValue(QStringLiteral("tolvar_refresh_token"), QStringLiteral("legacy-refresh"));
            plain.setValue(QStringLiteral("show_clients"), false);
        }
        FakeBackend backend;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tolvar-bus"));
        env.remove(QStringLiteral("DISPLAY"));
        QProcess *app = start({QStringLiteral("--api-base-url"), backend.baseUrl().toString()}, env);
        auto fileText = [&] {
            QFile file(ini);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        };
        QVERIFY2(TestSupport::waitUntil([&] { return !fileText().contains("legacy"); }, 20000), fileText().constData());
        QVERIFY(fileText().contains("show_clients"));
        QCOMPARE(app->state(), QProcess::Running);
        QVERIFY(backend.requests().isEmpty()); // nobody is signed in
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home->filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
        env.remove(QStringLiteral("TOLVAR_API_BASE_URL"));
        env.remove(QStringLiteral("TOLVAR_CA_FILE"));
        return env;
    }

    QProcess *start(const QStringList &arguments) { return start(arguments, environment()); }

    QProcess *start(const QStringList &arguments, const QProcessEnvironment &env)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(TOLVAR_APP_PATH), arguments);
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    std::unique_ptr<QTemporaryDir> m_home;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
