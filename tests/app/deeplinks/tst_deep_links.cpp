/*
 * Runs several DeepLinks objects in one process against local sockets, to check how a later start
 * passes its link or command to the one already listening, and how a token in a link puts an
 * AuthController into password recovery. The first object to claim a server name becomes primary;
 * later ones on that name connect to it, send their line and stop. All sides share one thread, so
 * waits must go through QCoro::waitFor or TestSupport::waitUntil, which let events run; a blocking
 * wait would keep the listening side from answering. Plain QLocalServer objects stand in for
 * instances that are silent or reply differently.
 */
#include "core/session/auth_controller.h"
#include "core/session/deep_links.h"
#include "test_helpers.h"

#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <memory>

using namespace tolvar;

using namespace std::chrono_literals;
using Claim = DeepLinks::Claim;

// Lets a data column hold an optional string, so a row can tell a missing token from an empty one.
Q_DECLARE_METATYPE(std::optional<QString>)

class TstDeepLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row. A fresh name keeps a test from meeting a
    // socket of the previous one, of a parallel run or of an application in use.
    void init() { m_name = QStringLiteral("tolvar-test-") + QUuid::createUuid().toString(QUuid::Id128); }

    void laterStartHandsItsLinkOver()
    {
        DeepLinks running(std::nullopt, m_name);
        QCOMPARE(QCoro::waitFor(running.claim()), Claim::primary);
        QVERIFY(running.isListening());
        // The spies have to be in place before the next start claims the name, since a spy records
        // only what is emitted after it is attached.
        QSignalSpy links(&running, &DeepLinks::linkReceived);
        QSignalSpy raises(&running, &DeepLinks::raiseRequested);

        // Percent-encoding in the query survives the trip.
        const QUrl link = QUrl::fromEncoded("tolvar-hours://reset-password?token=a%2Bb%20c%26d");
        // The token decodes to a+b c&d. Were the link sent decoded, the & would end the token and
        // begin another parameter, and the URL comparison below would fail.
        DeepLinks second(link, m_name);
        QCOMPARE(QCoro::waitFor(second.claim()), Claim::handedOver);
        QVERIFY(!second.isListening());
        // The signal fires on the listening side, so the test polls for it instead of relying on
        // its order against the answer that ended the claim.
        QVERIFY(TestSupport::waitUntil([&]() { return links.size() == 1; }));
        QCOMPARE(links.first().first().toUrl(), link);
        // A link asks for the window as well, so the count is 1 here and 2 after the start without
        // a link.
        QCOMPARE(raises.size(), 1);

        // Without a link, a later start only asks for the window.
        DeepLinks third(std::nullopt, m_name);
        QCOMPARE(QCoro::waitFor(third.claim()), Claim::handedOver);
        QVERIFY(TestSupport::waitUntil([&]() { return raises.size() == 2; }));
        QCOMPARE(links.size(), 1);
    }

    void silentInstanceIsNotMistakenForAHandOver()
    {
        // Holds the name and lets clients connect, but sends nothing back. A connection alone must
        // not count as a hand-over, or the link would be lost; the short timeout keeps the test
        // quick.
        QLocalServer mute;
        QVERIFY(mute.listen(m_name));
        DeepLinks second(QUrl(QStringLiteral("tolvar-hours://x?token=t")), m_name);
        QCOMPARE(QCoro::waitFor(second.claim(200ms)), Claim::noAnswer);
    }

    // `--timer <verb>` reaches the running instance and brings back its one-line answer; what
    // it sends stays one command, never a link.
    void timerCommandsReachTheRunningInstance()
    {
        using Kind = DeepLinks::CommandReply::Kind;
        // With no server under the name there is nothing to connect to, which is reported apart
        // from a server that stays silent.
        QCOMPARE(QCoro::waitFor(DeepLinks::sendCommand(m_name, QStringLiteral("status"))).kind, Kind::notRunning);

        DeepLinks running(std::nullopt, m_name);
        QCOMPARE(QCoro::waitFor(running.claim()), Claim::primary);
        DeepLinks::CommandReply reply = QCoro::waitFor(DeepLinks::sendCommand(m_name, QStringLiteral("status")));
        QCOMPARE(reply.kind, Kind::failed); // no handler yet: still starting
        QVERIFY(reply.text.contains(QStringLiteral("starting")));

        QStringList heard;
        // The return value picks the kind of the reply, true for answered and false for failed,
        // while the text in answer travels back in both cases.
        running.setCommandHandler([&](const QString &command, QString &answer) {
            heard << command;
            answer = command == QLatin1String("status") ? QStringLiteral("running work 00:00:01 break 00:00:00")
                                                        : QStringLiteral("No session is running.\nreally");
            return command == QLatin1String("status");
        });
        QSignalSpy links(&running, &DeepLinks::linkReceived);
        reply = QCoro::waitFor(DeepLinks::sendCommand(m_name, QStringLiteral("status")));
        QCOMPARE(reply.kind, Kind::answered);
        QCOMPARE(reply.text, QStringLiteral("running work 00:00:01 break 00:00:00"));
        reply = QCoro::waitFor(DeepLinks::sendCommand(m_name, QStringLiteral("break")));
        QCOMPARE(reply.kind, Kind::failed);
        // The reply is a single line, so the newline in the handler's text arrives as a space.
        QCOMPARE(reply.text, QStringLiteral("No session is running. really"));
        // Passed on as it is, the newline would start a second line that reads like a request to
        // open a link. It is turned into a space, so the handler hears one long command.
        reply = QCoro::waitFor(DeepLinks::sendCommand(m_name, QStringLiteral("toggle\nopen tolvar-hours://x?token=t")));
        QCOMPARE(heard.last(), QStringLiteral("toggle open tolvar-hours://x?token=t"));
        // A signal that must not come cannot be waited for, so events run for 50 ms before the
        // count is checked.
        QTest::qWait(50);
        QCOMPARE(links.size(), 0);
    }

    // An older instance answers "ok" to any line: a command it does not know is not taken for done.
    void olderInstanceDoesNotPassForDone()
    {
        QLocalServer older;
        QVERIFY(older.listen(m_name));
        connect(&older, &QLocalServer::newConnection, this, [&older]() {
            QLocalSocket *socket = older.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, socket, [socket]() {
                if (socket->readAll().contains('\n')) {
                    socket->write("ok\n");
                    // disconnectFromServer closes only after pending bytes are written, so the ok
                    // still goes out.
                    socket->disconnectFromServer();
                }
            });
        });
        const DeepLinks::CommandReply reply = QCoro::waitFor(DeepLinks::sendCommand(m_name, QStringLiteral("toggle")));
        QCOMPARE(reply.kind, DeepLinks::CommandReply::Kind::notUnderstood);

        // A second name is needed because the first server still holds m_name. This one accepts
        // the connection and says nothing, which must give noAnswer and not notRunning.
        QLocalServer mute;
        const QString muteName = m_name + QStringLiteral("-mute");
        QVERIFY(mute.listen(muteName));
        QCOMPARE(QCoro::waitFor(DeepLinks::sendCommand(muteName, QStringLiteral("status"), 200ms)).kind,
                 DeepLinks::CommandReply::Kind::noAnswer);
    }

#ifdef Q_OS_UNIX
    // A run that crashed leaves its socket file behind; the next start must still come up.
    void leftoverSocketIsTakenOver()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stale.socket"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        // bind creates the socket file and closing the descriptor does not remove it. What remains
        // is a path that exists but refuses connections, as after a crash.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(path));

        DeepLinks fresh(std::nullopt, path);
        QCOMPARE(QCoro::waitFor(fresh.claim()), Claim::primary);
        QVERIFY(fresh.isListening());
        // A further start must reach the new owner through the same path, which shows that the
        // stale file was replaced by a working socket.
        DeepLinks later(std::nullopt, path);
        QCOMPARE(QCoro::waitFor(later.claim()), Claim::handedOver);
    }
#endif

#ifdef Q_OS_UNIX
    // The socket only ever lives in a folder of this user alone.
    void socketFolderIsPrivate_data()
    {
        QTest::addColumn<int>("runtimeMode");   // 0: no runtime folder
        QTest::addColumn<int>("ownCacheMode");  // 0: not there yet
        QTest::addColumn<QString>("expected");  // the folder the socket goes to
        // Folders are tried in the order runtime, cache, data, and one with any group or other bit
        // is passed over. For example 0750 & 077 is 050, so that runtime folder is skipped, and
        // 0755 & 077 is 055, so the cache folder is skipped too.
        QTest::newRow("private runtime folder") << 0700 << 0 << "runtime";
        QTest::newRow("runtime folder open to the group") << 0750 << 0 << "cache/tolvar-hours";
        QTest::newRow("runtime folder open to everyone") << 0777 << 0 << "cache/tolvar-hours";
        QTest::newRow("no runtime folder") << 0 << 0 << "cache/tolvar-hours";
        QTest::newRow("own cache folder already there") << 0 << 0700 << "cache/tolvar-hours";
        QTest::newRow("own cache folder opened up since") << 0 << 0755 << "data/tolvar-hours";
    }
    void socketFolderIsPrivate()
    {
        QFETCH(int, runtimeMode);
        QFETCH(int, ownCacheMode);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QDir root(home.path());
        const QByteArray runtime = QFile::encodeName(root.filePath(QStringLiteral("runtime")));
        if (runtimeMode) {
            QVERIFY(root.mkdir(QStringLiteral("runtime")));
            // The mode is set by chmod because the mode of a newly made folder also depends on the
            // umask of whoever runs the test.
            QCOMPARE(::chmod(runtime.constData(), mode_t(runtimeMode)), 0);
        }
        if (ownCacheMode) {
            QVERIFY(root.mkpath(QStringLiteral("cache/tolvar-hours")));
            QCOMPARE(::chmod(QFile::encodeName(root.filePath(QStringLiteral("cache/tolvar-hours"))).constData(),
                             mode_t(ownCacheMode)),
                     0);
        }
        const QByteArray saved[] = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("XDG_CACHE_HOME"), qgetenv("XDG_DATA_HOME")};
        // Without a runtime mode the variable names a folder that was not created, so the lookup
        // has to move on to the cache.
        qputenv("XDG_RUNTIME_DIR", runtimeMode ? runtime : QFile::encodeName(root.filePath(QStringLiteral("missing"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(QStringLiteral("cache"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        QString problem;
        const QString name = DeepLinks::defaultServerName(&problem);
        // The environment is put back before the first check, because a failing QCOMPARE returns
        // at once and would leave the changed paths to the tests that follow.
        qputenv("XDG_RUNTIME_DIR", saved[0]);
        qputenv("XDG_CACHE_HOME", saved[1]);
        qputenv("XDG_DATA_HOME", saved[2]);

        QCOMPARE(name, root.filePath(expected + QStringLiteral("/tolvar-hours.socket")));
        // The problem text stays empty only when the runtime folder was used; falling back to
        // another folder comes with a reason.
        QCOMPARE(problem.isEmpty(), expected == QLatin1String("runtime"));
        struct stat info {};
        // The folder must exist already, even in rows where the test did not make it, so
        // defaultServerName creates it. lstat looks at the entry itself and does not follow a
        // symbolic link.
        QCOMPARE(::lstat(QFile::encodeName(QFileInfo(name).path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 077, mode_t(0)); // a folder the socket goes into is never opened up
        QVERIFY(ownCacheMode != 0755 || problem.contains(QStringLiteral("open to other users")));

        // And it works there.
        DeepLinks running(std::nullopt, name);
        QCOMPARE(QCoro::waitFor(running.claim()), Claim::primary);
        QVERIFY(running.isListening());
    }
#endif

    void handleUriStartsRecoveryOnlyForAToken_data()
    {
        QTest::addColumn<QString>("link"); // empty: no link at all
        QTest::addColumn<std::optional<QString>>("token");
        const std::optional<QString> none;
        QTest::newRow("reset link") << "tolvar-hours://reset-password?token=abc" << std::optional<QString>("abc");
        QTest::newRow("any scheme and path, decoded, untrimmed")
            << "https://example.com/elsewhere?x=1&token=%20a%2Bb%20" << std::optional<QString>(" a+b ");
        // An empty value is still a token: the optional holds an empty string, and recovery
        // starts.
        QTest::newRow("empty value") << "tolvar-hours://reset-password?token=" << std::optional<QString>("");
        QTest::newRow("other parameter") << "tolvar-hours://reset-password?code=abc" << none;
        QTest::newRow("no query") << "tolvar-hours://reset-password" << none;
        QTest::newRow("no link") << "" << none;
    }
    void handleUriStartsRecoveryOnlyForAToken()
    {
        QFETCH(QString, link);
        QFETCH(std::optional<QString>, token);
        AuthController auth;
        handleUri(auth, link.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(link)));
        QCOMPARE(auth.resetToken(), token);
        // This tests whether the optional holds a value, not whether its text is empty, so the row
        // with the empty value expects passwordRecovery.
        QCOMPARE(auth.status(), token ? AuthStatus::passwordRecovery : AuthStatus::unknown);
    }

    // The start link and every later link reach the session; a later reset link replaces the
    // token, a link without one changes nothing.
    void wiredLinksReachTheSession()
    {
        AuthController auth;
        DeepLinks running(QUrl(QStringLiteral("tolvar-hours://reset-password?token=first")), m_name);
        QCOMPARE(QCoro::waitFor(running.claim()), Claim::primary);
        // The wiring comes after the claim, so the link given at construction must still be
        // delivered to a receiver connected this late.
        _wirePasswordResetLinks(auth, running);
        QVERIFY(TestSupport::waitUntil([&]() { return auth.resetToken() == std::optional<QString>("first"); }));
        QCOMPARE(auth.status(), AuthStatus::passwordRecovery);

        // Attached once the first token is in, so that only the two later links count. The plain
        // link is handed over before the reset link; had it changed anything, the count at the end
        // would be 2.
        QSignalSpy changes(&auth, &AuthController::changed);
        DeepLinks plain(QUrl(QStringLiteral("tolvar-hours://open")), m_name);
        QCOMPARE(QCoro::waitFor(plain.claim()), Claim::handedOver);
        DeepLinks reset(QUrl(QStringLiteral("tolvar-hours://reset-password?token=second")), m_name);
        QCOMPARE(QCoro::waitFor(reset.claim()), Claim::handedOver);
        QVERIFY(TestSupport::waitUntil([&]() { return auth.resetToken() == std::optional<QString>("second"); }));
        QCOMPARE(changes.size(), 1);
    }

private:
    QString m_name;
};

// Local sockets and coroutines need only a core event loop, so the test runs without a display.
QTEST_GUILESS_MAIN(TstDeepLinks)
#include "tst_deep_links.moc"
