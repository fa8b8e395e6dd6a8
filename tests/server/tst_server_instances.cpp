// Several tolvar-server instances on one PostgreSQL database: they start together on an empty
// database, and behind the shipped nginx front one of them may die mid-load without losing or
// doubling a save, or signing anybody out.
#include "server_harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace harness;

namespace {

// The second lookup is for ordinary users, whose PATH often lacks /usr/sbin. The result is empty
// when neither place has nginx, which the caller must check.
QString nginxBinary()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")}) : found;
}

// Port 0 lets the system choose. The probe closes on return so that nginx can bind the port
// itself; ask for it shortly before use. The result is 0 if listening failed.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Replaces what the file held, and reports success only if every byte was taken. The file is
// closed, and so flushed, when the function returns.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// What a server's log must not hold after a clean start.
bool logLooksClean(const QByteArray &log, QString *line)
{
    // Matches parts of words in any case, so "Failed" and "errors" count as well, even in a
    // harmless sentence. A new start or shutdown message that contains one of these words breaks
    // startTogetherOnAnEmptyDatabase.
    static const QRegularExpression bad(QStringLiteral("(?i)(error|warning|fail|critical|fatal)"));
    for (const QByteArray &each : log.split('\n')) {
        if (bad.match(QString::fromUtf8(each)).hasMatch()) {
            *line = QString::fromUtf8(each);
            // Stops at the first hit. The caller's line is written only in this case.
            return false;
        }
    }
    return true;
}

// The shipped proxy settings with this test's ports, certificate and folders: what an operator
// installs is what is tested.
QByteArray proxyConfig(const QString &dir, quint16 proxyPort, const QList<quint16> &instances, QString *error)
{
    // The result is nginx's main configuration, for the caller to write. The adapted site settings
    // are written to site.conf here, and the main part includes them. An empty result means
    // failure, with the reason in error.
    QFile shipped(QStringLiteral(TOLVAR_PROXY_CONF));
    if (!shipped.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + shipped.fileName();
        return {};
    }
    QString site = QString::fromUtf8(shipped.readAll());
    // The multiline option lets ^ match at each line start. The pattern depends on the shipped
    // layout: four spaces, a loopback address with a port, then the options as group 1.
    static const QRegularExpression upstreamServer(QStringLiteral("^    server 127\\.0\\.0\\.1:\\d+ ([^\\n]*)\\n"),
                                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch first = upstreamServer.match(site);
    if (!first.hasMatch()) {
        *error = QStringLiteral("no upstream server line in the proxy settings");
        return {};
    }
    // The options of the first shipped server line are given to each instance, so the failover
    // behaviour under test is the shipped one. They must be read before the lines are removed.
    const QString options = first.captured(1);
    site.remove(upstreamServer);
    QString servers;
    for (const quint16 port : instances)
        servers += QStringLiteral("    server 127.0.0.1:%1 %2\n").arg(port).arg(options);
    // The keepalive line marks the spot inside the upstream block, so the shipped file has to keep
    // it, indented as here.
    site.insert(site.indexOf(QStringLiteral("    keepalive")), servers);
    // Only the HTTPS front, on loopback; the redirect from port 80 is left out.
    site.remove(QRegularExpression(QStringLiteral("\\n *listen \\[::\\]:443[^\\n]*")));
    // Only the port is replaced; whatever follows it on the listen line stays as shipped.
    site.replace(QRegularExpression(QStringLiteral("listen 443 ")), QStringLiteral("listen 127.0.0.1:%1 ").arg(proxyPort));
    // The dot also matches line breaks and $ means the end of the text, so this cuts from the port
    // 80 block to the end of the file. That block must stay the last one, or the blocks after it
    // vanish too.
    site.remove(QRegularExpression(QStringLiteral("server \\{\\s*listen 80;.*$"), QRegularExpression::DotMatchesEverythingOption));
    // The pattern wants a space right after ssl_certificate, so it leaves the ssl_certificate_key
    // line for the next replacement.
    site.replace(QRegularExpression(QStringLiteral("ssl_certificate +\\S+;")), QStringLiteral("ssl_certificate %1/proxy.pem;").arg(dir));
    site.replace(QRegularExpression(QStringLiteral("ssl_certificate_key +\\S+;")), QStringLiteral("ssl_certificate_key %1/proxy.key;").arg(dir));
    if (!writeFile(dir + QStringLiteral("/site.conf"), site.toUtf8())) {
        *error = QStringLiteral("cannot write the site settings");
        return {};
    }
    // The pid file, logs and temporary folders all go below the test's folder, so nginx needs no
    // write access to system paths and two runs do not collide. Each %1 is filled by the single
    // arg call at the end.
    QString main = QStringLiteral(
        "worker_processes 1;\n"
        "pid %1/nginx.pid;\n"
        "error_log %1/nginx-error.log info;\n"
        "events { worker_connections 512; }\n"
        "http {\n"
        "  access_log %1/nginx-access.log;\n"
        "  client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fastcgi;\n"
        "  uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
        "  include %1/site.conf;\n"
        "}\n").arg(dir);
    // The workers of a master started as root take another user, who could not enter the folder.
    if (::geteuid() == 0)
        main.prepend(QStringLiteral("user root;\n"));
    return main.toUtf8();
}

// One save or read the load sends, again and again until it is answered: after a lost
// connection, a 502 or a 503 it goes out once more unchanged, with the same Idempotency-Key.
struct Operation
{
    QByteArray method;
    QString path;
    QByteArray body;
    QByteArray key; // creates only
    // Index into the test's list of accounts.
    int user = 0;
    // Counts the first send too, so 1 means it was never repeated.
    int attempts = 0;
    // Fixed at the first send: an operation that began before the kill and was retried after it
    // stays false.
    bool startedAfterKill = false;
    // Stays true even if a later attempt succeeds.
    bool transportFailure = false; // some attempt got no HTTP answer at all
    // From the latest attempt; 0 stands for no HTTP answer.
    int status = 0;
    QByteArray reply;
    QSet<QString> ids; // the record id of every 2xx answer
};

} // namespace

// Each test builds its own database and servers; the tests share only m_skip. Each must check it
// first, because initTestCase records the reason without skipping anything itself.
class ServerInstances : public QObject
{
    Q_OBJECT

    QString m_skip;

private Q_SLOTS:
    // An engine already chosen in the environment is kept; otherwise PostgreSQL is set before any
    // test creates a Scratch.
    void initTestCase()
    {
        // Both run in scripts/test; elsewhere without them there is nothing to run against.
        if (qEnvironmentVariableIsEmpty("TOLVAR_TEST_PG_URL"))
            m_skip = QStringLiteral("several instances need PostgreSQL (TOLVAR_TEST_PG_URL); scripts/test starts one");
        else if (!qEnvironmentVariableIsSet("TOLVAR_SERVER_TEST_ENGINE"))
            qputenv("TOLVAR_SERVER_TEST_ENGINE", "postgresql");
    }

    // Two servers started at the same moment on an empty database: one migrates while the other
    // waits for it, both come up ready, and every migration is recorded once.
    void startTogetherOnAnEmptyDatabase()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        // Whether two starts really collide depends on timing, so three rounds give an ordering
        // problem more chances to show.
        for (int round = 0; round < 3; ++round) {
            // Made anew in each round, so that both servers meet an empty database. It is declared
            // before the processes and therefore destroyed after them.
            Scratch scratch;
            QString error;
            QVERIFY2(scratch.create(&error), qPrintable(error));
            std::unique_ptr<QProcess> processes[2];
            QByteArray output[2];
            for (auto &process : processes) {
                process = std::make_unique<QProcess>();
                // Runs in the child before the server program is loaded. The kernel then sends it
                // SIGTERM when its parent goes away, so a crashed test leaves no server running.
                process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
            }
            // Starting is a loop of its own, so no setup work comes between the two starts. Port 0
            // gives each server a free port, which is then read from its output.
            for (auto &process : processes)
                process->start(ServerProcess::binary(), serverArguments(scratch, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
            // The line end is part of the pattern because output arrives in pieces: without it, an
            // address cut off in the middle of its port would already match.
            static const QRegularExpression listening(QStringLiteral("listening on (\\S+)\\r?\\n"));
            QString urls[2];
            const bool up = QTest::qWaitFor(
                [&] {
                    bool all = true;
                    for (int i = 0; i < 2; ++i) {
                        // Appended rather than replaced, since the line may be split over two
                        // reads, and the whole log is checked at the end.
                        output[i] += processes[i]->readAllStandardOutput() + processes[i]->readAllStandardError();
                        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output[i]));
                        if (match.hasMatch())
                            urls[i] = match.captured(1);
                        else
                            all = false;
                        // Ends the wait early if a server has died. The wait then reports success,
                        // so the check below also asks for both addresses.
                        if (processes[i]->state() == QProcess::NotRunning)
                            return true;
                    }
                    return all;
                },
                30000);
            QVERIFY2(up && !urls[0].isEmpty() && !urls[1].isEmpty(),
                     qPrintable(QStringLiteral("round %1: %2 | %3").arg(round).arg(QString::fromUtf8(output[0]), QString::fromUtf8(output[1]))));
            for (int i = 0; i < 2; ++i) {
                // The readiness route lies at the server's root, outside /api, hence the two
                // clients.
                Client root(QUrl(urls[i]));
                EXPECT_STATUS(root.get(QStringLiteral("/health/ready")), 200);
                // Each one serves accounts on the shared schema.
                Client api(QUrl(urls[i] + QStringLiteral("/api")));
                registerAccount(api, QStringLiteral("together"));
                // A check that fails inside a helper function returns only from the helper, so the
                // test has to ask for itself.
                QVERIFY(!QTest::currentTestFailed());
            }
            QSqlQuery versions(scratch.sql());
            QVERIFY(versions.exec(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT version), MIN(version), MAX(version) FROM schema_migrations")));
            QVERIFY(versions.next());
            const qint64 latest = versions.value(3).toLongLong();
            // A lower bound, so an almost empty table cannot pass and a new migration needs no
            // change here.
            QVERIFY(latest >= 9);
            // Together the counts prove that versions 1 to latest are each recorded once. With
            // latest 9 there must be 9 rows, 9 different versions and a minimum of 1; version 4
            // recorded twice would give 10 rows.
            QCOMPARE(versions.value(0).toLongLong(), latest);
            QCOMPARE(versions.value(1).toLongLong(), latest);
            QCOMPARE(versions.value(2).toLongLong(), 1);
            for (int i = 0; i < 2; ++i) {
                processes[i]->terminate();
                QVERIFY(processes[i]->waitForFinished(15000));
                // Collects what was written since the last read, so messages from the shutdown are
                // checked as well.
                output[i] += processes[i]->readAllStandardOutput() + processes[i]->readAllStandardError();
                QString line;
                QVERIFY2(logLooksClean(output[i], &line), qPrintable(QStringLiteral("round %1, server %2: %3").arg(round).arg(i).arg(line)));
            }
        }
    }

    // The sign-in limit counts in the database: failures on either instance use up the same
    // allowance, and the next try is refused on both.
    void signInLimitHoldsAcrossInstances()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        Scratch scratch;
        QString error;
        QVERIFY2(scratch.create(&error), qPrintable(error));
        const QStringList extra{QStringLiteral("--login-limit"), QStringLiteral("3")};
        ServerProcess first;
        ServerProcess second;
        QVERIFY2(first.start(serverArguments(scratch, extra), &error), qPrintable(error));
        QVERIFY2(second.start(serverArguments(scratch, extra), &error), qPrintable(error));
        Client one(first.apiUrl());
        Client two(second.apiUrl());
        // Registered on one instance only; the other knows the account through the shared
        // database.
        const Account user = registerAccount(one, QStringLiteral("limited"));
        const auto login = [&](Client &via, const QString &password) {
            return via.post(QStringLiteral("/auth/login"),
                            Json{{"email", user.email.toStdString()}, {"password", password.toStdString()}, {"deviceId", nullptr}});
        };
        // The three failures are split so that neither instance reaches the limit by itself: the
        // first sees two, the second one.
        EXPECT_STATUS(login(one, QStringLiteral("wrong-1")), 401);
        EXPECT_STATUS(login(two, QStringLiteral("wrong-2")), 401);
        EXPECT_STATUS(login(one, QStringLiteral("wrong-3")), 401);
        // The password is right this time, so 429 comes from the limit alone. This instance has
        // seen a single failure itself and can refuse only by the shared count.
        EXPECT_STATUS(login(two, user.password), 429);
        EXPECT_STATUS(login(one, user.password), 429);
    }

    // Mixed saves and reads through nginx while one of the two instances is killed. Every save
    // that was acknowledged is stored, none twice; the sessions made on the dead instance go on
    // on the other; every request sent after the kill gets its answer.
    void oneInstanceDiesBehindTheProxy()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        const QString nginx = nginxBinary();
        // Fails rather than skips: once PostgreSQL is set up, nginx is expected too.
        QVERIFY2(!nginx.isEmpty(), "nginx is missing: scripts/install-deps installs nginx-light");

        Scratch scratch;
        QString error;
        QVERIFY2(scratch.create(&error), qPrintable(error));
        const QStringList extra{QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1"), QStringLiteral("--register-limit"),
                                QStringLiteral("1000")};
        ServerProcess doomed;
        ServerProcess survivor;
        QVERIFY2(doomed.start(serverArguments(scratch, extra), &error), qPrintable(error));
        QVERIFY2(survivor.start(serverArguments(scratch, extra), &error), qPrintable(error));

        const QString dir = scratch.dir();
        QProcess openssl;
        // The certificate names the IP address as subjectAltName because the TLS client compares
        // it with the host in the URL. The key is left without a passphrase, so nginx can start
        // unattended.
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/proxy.key", "-out", dir + "/proxy.pem"});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        // A self-signed certificate is its own issuer, so trusting this one file is enough. A
        // missing or unreadable file gives an empty list, which the size check catches.
        const QList<QSslCertificate> trusted = QSslCertificate::fromPath(dir + "/proxy.pem");
        QCOMPARE(trusted.size(), 1);

        const quint16 proxyPort = freePort();
        const QByteArray config = proxyConfig(dir, proxyPort, {doomed.port(), survivor.port()}, &error);
        QVERIFY2(!config.isEmpty(), qPrintable(error));
        QVERIFY(writeFile(dir + "/nginx.conf", config));
        QProcess proxy;
        // Error output joins the normal output, so the failure message below can show why nginx
        // did not start.
        proxy.setProcessChannelMode(QProcess::MergedChannels);
        proxy.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // In the foreground nginx stays a direct child, so the process state and terminate() refer
        // to its master process.
        proxy.start(nginx, {"-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off;"});
        // A failed check returns from the test at once; the guard stops nginx on that path too,
        // before the QProcess is destroyed.
        auto stopProxy = qScopeGuard([&] {
            proxy.terminate();
            proxy.waitForFinished(10000);
        });
        const QUrl front(QStringLiteral("https://127.0.0.1:%1/api").arg(proxyPort));
        Client client(front);
        client.setCaCertificates(trusted);
        // Also stops waiting when nginx has exited, for example over a bad configuration. The
        // second condition tells that case from a healthy start.
        QVERIFY2(QTest::qWaitFor([&] { return client.get(QStringLiteral("/health")).status == 200 || proxy.state() == QProcess::NotRunning; },
                                 15000)
                     && proxy.state() == QProcess::Running,
                 proxy.readAll().constData());

        // Half of the users sign in on the instance that will die, half through the proxy.
        Client direct(doomed.apiUrl());
        // Accounts 0, 2 and 4 get their sessions from the instance that will die, accounts 1, 3
        // and 5 through the proxy.
        QList<Account> users;
        for (int i = 0; i < 6; ++i)
            users.append(registerAccount(i % 2 ? client : direct, QStringLiteral("proxied")));
        QVERIFY(!QTest::currentTestFailed());

        constexpr int kOperations = 300;
        // Six is also the number of parallel HTTP/1.1 connections Qt opens to one host, so
        // requests do not queue inside the client.
        constexpr int kInFlight = 6;
        // With 50 ms between tries, an operation goes on for at least 350 ms before it gives up.
        constexpr int kMaxAttempts = 8;
        // Sized once and never resized afterwards: the reply callbacks keep pointers to its
        // elements, which growing would invalidate.
        std::vector<Operation> operations(kOperations);
        for (int i = 0; i < kOperations; ++i) {
            Operation &op = operations[size_t(i)];
            // Six users and five kinds share no factor, so each user gets each kind. User 0 has
            // operations 0, 6, 12, 18 and 24: three work logs, one read and one client.
            op.user = i % int(users.size());
            switch (i % 5) {
            case 0:
            case 1:
            case 2: {
                // Days run from 01 to 28 and stay within April; operation 30 gives 1 + 30 % 28 =
                // 3, so 2025-04-03.
                const QString day = QStringLiteral("2025-04-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
                op.method = "POST";
                op.path = QStringLiteral("/work-logs");
                op.body = QByteArray::fromStdString(
                    workLogBody(QStringLiteral("Load %1").arg(i), day + "T09:00:00.000", day + "T17:00:00.000").dump());
                // Made once per operation and not in send, so that a retry carries the same key
                // and cannot store a second record.
                op.key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
                break;
            }
            case 3:
                op.method = "GET";
                op.path = QStringLiteral("/work-logs");
                break;
            default:
                op.method = "POST";
                op.path = QStringLiteral("/clients");
                op.body = QByteArray::fromStdString(Json{{"name", QStringLiteral("Client %1").arg(i).toStdString()},
                                                         {"email", nullptr}, {"address", nullptr}, {"phone", nullptr},
                                                         {"website", nullptr}, {"logo", nullptr}}
                                                        .dump());
                op.key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            }
        }

        QNetworkAccessManager network;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(trusted);
        int next = 0;
        int finished = 0;
        bool killed = false;
        // A std::function, because the callback inside has to call it again for retries and for
        // the next operation.
        std::function<void(Operation &)> send = [&](Operation &op) {
            QNetworkRequest request(QUrl(front.toString() + op.path));
            request.setSslConfiguration(tls);
            request.setRawHeader("Content-Type", "application/json");
            request.setRawHeader("Authorization", "Bearer " + users[op.user].accessToken.toUtf8());
            if (!op.key.isEmpty())
                request.setRawHeader("Idempotency-Key", op.key);
            ++op.attempts;
            QNetworkReply *reply = op.method == "GET" ? network.get(request) : network.post(request, op.body);
            // The callback takes the operation as a pointer into the vector, which outlives this
            // call. The manager as context ties the callback to its lifetime.
            QObject::connect(reply, &QNetworkReply::finished, &network, [&, reply, op = &op] {
                reply->deleteLater();
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                op->status = status.isValid() ? status.toInt() : 0;
                op->reply = reply->readAll();
                if (op->status == 0)
                    op->transportFailure = true;
                const bool again = op->status == 0 || op->status == 502 || op->status == 503 || op->status == 504;
                // A retry keeps its place among those in flight, since nothing new starts before
                // the return. After the eighth attempt the operation counts as finished with its
                // bad status, so the wait ends and the check below reports it.
                if (again && op->attempts < kMaxAttempts) {
                    QTimer::singleShot(50, &network, [&, op] { send(*op); });
                    return;
                }
                // Reads have no key and no single record, so only the creates collect ids.
                if (op->status / 100 == 2 && !op->key.isEmpty())
                    op->ids.insert(QString::fromStdString(Json::parse(op->reply.toStdString(), nullptr, false).value("id", std::string())));
                ++finished;
                // Each finished operation starts one more, which keeps the number in flight steady
                // until the list runs out.
                if (next < kOperations) {
                    Operation &following = operations[size_t(next++)];
                    // Must be set before the send, and only here: it describes the moment of the
                    // first attempt.
                    following.startedAfterKill = killed;
                    send(following);
                }
            });
        };
        QElapsedTimer clock;
        clock.start();
        // Fills the first six places and leaves next at 6, where the callbacks carry on.
        for (; next < kInFlight; ++next)
            send(operations[size_t(next)]);
        // Waits for 150 answers, so the instance dies while other requests are still under way and
        // plenty remain to be sent.
        QVERIFY(QTest::qWaitFor([&] { return finished >= kOperations / 2; }, 20000));
        doomed.crash();
        // Operations sent before this point may be retried; those sent later are held to a single
        // attempt.
        killed = true;
        QVERIFY2(QTest::qWaitFor([&] { return finished == kOperations; }, 20000),
                 qPrintable(QStringLiteral("%1 of %2 answered in time").arg(finished).arg(kOperations)));
        qInfo() << kOperations << "operations in" << clock.elapsed() << "ms";

        // Every request answered in the end; those sent after the kill never lost their connection.
        std::map<int, QSet<QString>> acknowledged; // user -> ids of acknowledged work logs
        // For clients a count is enough, as each acknowledged create has to match one listed
        // client.
        std::map<int, int> clientsAcknowledged;
        int afterKill = 0;
        for (const Operation &op : operations) {
            // Also catches operations that used up their attempts, and refusals such as 401 or
            // 500, which are not retried.
            QVERIFY2(op.status / 100 == 2, qPrintable(QStringLiteral("%1 %2 answered %3 after %4 attempts: %5")
                                                          .arg(QString::fromLatin1(op.method), op.path)
                                                          .arg(op.status)
                                                          .arg(op.attempts)
                                                          .arg(QString::fromUtf8(op.reply.left(200)))));
            if (op.startedAfterKill) {
                // The proxy takes it to the survivor at once: no failed try, no retry.
                ++afterKill;
                QVERIFY2(!op.transportFailure && op.attempts == 1,
                         qPrintable(QStringLiteral("%1 %2 sent after the kill needed %3 attempts")
                                        .arg(QString::fromLatin1(op.method), op.path)
                                        .arg(op.attempts)));
            }
            if (op.key.isEmpty())
                continue;
            // A retried save answers with the record of its first answer, never a second one.
            QCOMPARE(op.ids.size(), 1);
            if (op.path == QLatin1String("/work-logs"))
                acknowledged[op.user].unite(op.ids);
            else
                ++clientsAcknowledged[op.user];
        }
        // Keeps the stricter check from passing without a case. With 150 finished and six in
        // flight, up to 144 are still unsent at the kill.
        QVERIFY(afterKill > 0);
        // Reported but not checked, because how many requests the kill interrupts depends on
        // timing.
        const auto retried = std::count_if(operations.cbegin(), operations.cend(), [](const Operation &op) { return op.attempts > 1; });
        qInfo() << retried << "requests sent again after the kill," << afterKill << "sent after it";

        // These reads go through the proxy, after one of its two instances has gone.
        for (int u = 0; u < int(users.size()); ++u) {
            // The survivor knows every session, also those made on the dead instance.
            const Reply me = client.get(QStringLiteral("/auth/me"), users[u].accessToken);
            EXPECT_STATUS(me, 200);
            const Reply logs = client.get(QStringLiteral("/work-logs"), users[u].accessToken);
            EXPECT_STATUS(logs, 200);
            QSet<QString> stored;
            for (const Json &log : logs.json())
                stored.insert(QString::fromStdString(log["id"].get<std::string>()));
            // Nothing acknowledged is lost, and nothing is stored twice: exactly one record per save.
            QCOMPARE(stored, acknowledged[u]);
            const Reply clients = client.get(QStringLiteral("/clients"), users[u].accessToken);
            EXPECT_STATUS(clients, 200);
            // A retried create that was stored twice would make the list longer than the number of
            // acknowledged creates.
            QCOMPARE(int(clients.json().size()), clientsAcknowledged[u]);
        }
    }
};

// No display is needed; the application object supplies the event loop that the replies, timers
// and waits run on.
QTEST_GUILESS_MAIN(ServerInstances)
#include "tst_server_instances.moc"
