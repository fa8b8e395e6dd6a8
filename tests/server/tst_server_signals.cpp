// What operators watch: the health routes, /metrics on its own address, request ids and the
// per-request JSON log lines, on the real server binary.
#include "server_harness.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <map>

using namespace harness;

namespace {

// The server's own address, without /api.
Json js(const char *singleQuoted) { return Json::parse(QByteArray(singleQuoted).replace('\'', '"').constData()); }

// The JSON lines of the server's log; fails on any line that is not one JSON object.
QList<Json> jsonLines(const QByteArray &log, QString *bad)
{
    QList<Json> lines;
    for (const QByteArray &line : log.split('\n')) {
        if (line.isEmpty() || line.startsWith("tolvar-server listening on") || line.startsWith("tolvar-server metrics on"))
            continue;
        const Json parsed = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (!parsed.is_object() && bad->isEmpty())
            *bad = QString::fromUtf8(line);
        lines.append(parsed);
    }
    return lines;
}

QUrl rootOf(const ServerProcess &server)
{
    QUrl url = server.apiUrl();
    url.setPath(QString());
    return url;
}

// A TCP relay between the server and PostgreSQL that the test can hold up or cut, to play a
// database that hangs or has stopped.
class Relay : public QObject
{
public:
    Relay(QString host, quint16 port) : m_host(std::move(host)), m_port(port)
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_listener.nextPendingConnection()) {
                auto *upstream = new QTcpSocket(client);
                upstream->connectToHost(m_host, m_port);
                auto pass = [this](QTcpSocket *from, QTcpSocket *to) {
                    if (!m_held)
                        to->write(from->readAll());
                };
                connect(client, &QTcpSocket::readyRead, upstream, [=] { pass(client, upstream); });
                connect(upstream, &QTcpSocket::readyRead, client, [=] { pass(upstream, client); });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                connect(upstream, &QTcpSocket::disconnected, client, [client] { client->abort(); client->deleteLater(); });
                m_clients.append(client);
            }
        });
    }
    quint16 port() const { return m_listener.serverPort(); }
    void hold(bool held) { m_held = held; }
    void cut()
    {
        m_listener.close();
        for (const QPointer<QTcpSocket> &client : std::as_const(m_clients)) {
            if (client)
                client->abort();
        }
    }

private:
    QString m_host;
    quint16 m_port;
    QTcpServer m_listener;
    QList<QPointer<QTcpSocket>> m_clients;
    bool m_held = false;
};

} // namespace

class ServerSignals : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    ServerProcess m_server;
    std::unique_ptr<Client> m_root; // the server's root, for /health
    std::unique_ptr<Client> m_api;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        QVERIFY2(m_server.start(serverArguments(m_scratch, {QStringLiteral("--log-format"), QStringLiteral("json")}), &error),
                 qPrintable(error));
        m_root = std::make_unique<Client>(rootOf(m_server));
        m_api = std::make_unique<Client>(m_server.apiUrl());
    }

    void requestIdRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("kept");
        QTest::newRow("safe token") << QByteArray("edge-7f3a.B_9") << true;
        QTest::newRow("64 characters") << QByteArray(64, 'a') << true;
        QTest::newRow("65 characters") << QByteArray(65, 'a') << false;
        QTest::newRow("space and markup") << QByteArray("a b<script>") << false;
        QTest::newRow("newline smuggled in a log") << QByteArray("abc%0a{\"level\":\"x\"}") << false;
        QTest::newRow("none") << QByteArray() << false;
    }

    void requestIdRoundTrip()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, kept);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!sent.isEmpty())
            headers.append(qMakePair(QByteArray("X-Request-Id"), sent));
        // A signed-in route refused without a token: errors carry the id as well.
        const Reply reply = m_api->send("GET", QStringLiteral("/work-logs"), {}, {}, "application/json", headers);
        EXPECT_STATUS(reply, 401);
        const QByteArray id = reply.header("X-Request-Id");
        if (kept) {
            QCOMPARE(id, sent);
        } else {
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(QString::fromLatin1(id)).hasMatch(), id.constData());
        }
        // The log line of this request names the same id.
        QVERIFY(QTest::qWaitFor([&] { return m_server.log().contains("\"requestId\":\"" + id + "\""); }, 5000));
    }

    // Replies that never reach a route, and long lists that go out in pieces, carry an id too.
    void everyReplyCarriesAnId()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /health/live HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n");
        QByteArray answer;
        QVERIFY(QTest::qWaitFor([&] {
            socket.waitForReadyRead(100);
            answer += socket.readAll();
            return answer.contains("\r\n\r\n");
        }, 5000));
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        QVERIFY2(QRegularExpression(QStringLiteral("\r\nX-Request-Id: [0-9a-f]{16}\r\n")).match(QString::fromLatin1(answer)).hasMatch(),
                 answer.constData());

        // One record with a long name makes a list longer than one piece of a streamed reply.
        const Account user = registerAccount(*m_api, QStringLiteral("longlist"));
        const QString longName(700 * 1024, QLatin1Char('n'));
        EXPECT_STATUS(m_api->post(QStringLiteral("/work-logs"),
                                  workLogBody(longName, QStringLiteral("2026-12-01T09:00:00Z"), QStringLiteral("2026-12-01T10:00:00Z")),
                                  user.accessToken),
                      201);
        const Reply list = m_api->send("GET", QStringLiteral("/work-logs"), {}, user.accessToken, "application/json",
                                       {qMakePair(QByteArray("X-Request-Id"), QByteArray("long-list-1"))});
        EXPECT_STATUS(list, 200);
        QVERIFY(list.body.size() > 700 * 1024);
        QCOMPARE(list.header("X-Request-Id"), QByteArray("long-list-1"));
    }

    // A run through registration, verification, sign-in, a password reset and record writes:
    // each request has its JSON line, and no line holds a token, a password, the e-mail or the
    // text of a record.
    void logLinesHoldNoSecrets()
    {
        const QString email = uniqueEmail(QStringLiteral("Secret.Person"));
        const QString password = QStringLiteral("first-Passw0rd-xyz");
        const QString newPassword = QStringLiteral("second-Passw0rd-abc");
        const QString recordText = QStringLiteral("Confidential Orchard Project 7731");
        auto credentials = [&](const QString &secret) {
            Json body = Json::object();
            body["email"] = email.toStdString();
            body["password"] = secret.toStdString();
            return body;
        };
        const Reply registered = m_api->post(QStringLiteral("/auth/register"), credentials(password));
        EXPECT_STATUS(registered, 201);
        QStringList secrets{email, password, newPassword, recordText,
                            QString::fromStdString(registered.json()["accessToken"].get<std::string>()),
                            QString::fromStdString(registered.json()["refreshToken"].get<std::string>())};

        const QString verifyPrefix = m_server.apiUrl().toString() + QStringLiteral("/auth/verify-email?token=");
        QString verifyLink;
        QVERIFY(QTest::qWaitFor([&] {
            for (const Mail &mail : mails(m_scratch.outbox(), email)) {
                if (const QString line = mail.lineStartingWith(verifyPrefix); !line.isEmpty())
                    verifyLink = line;
            }
            return !verifyLink.isEmpty();
        }, 10000));
        secrets << tokenOf(verifyLink);
        EXPECT_STATUS(m_api->get(verifyLink.mid(m_server.apiUrl().toString().size())), 200);

        const Reply login = m_api->post(QStringLiteral("/auth/login"), credentials(password));
        EXPECT_STATUS(login, 200);
        const QString access = QString::fromStdString(login.json()["accessToken"].get<std::string>());
        secrets << access << QString::fromStdString(login.json()["refreshToken"].get<std::string>());

        const Reply created = m_api->post(QStringLiteral("/work-logs"),
                                          workLogBody(recordText, QStringLiteral("2026-12-02T08:00:00Z"),
                                                      QStringLiteral("2026-12-02T12:00:00Z")),
                                          access);
        EXPECT_STATUS(created, 201);
        const QString id = QString::fromStdString(created.json()["id"].get<std::string>());
        const Reply read = m_api->send("GET", QStringLiteral("/work-logs/") + id, {}, access, "application/json",
                                       {qMakePair(QByteArray("X-Request-Id"), QByteArray("read-one-record"))});
        EXPECT_STATUS(read, 200);

        Json reset = Json::object();
        reset["email"] = email.toStdString();
        reset["product"] = "tolvar_hours_business";
        reset["redirectBase"] = nullptr;
        EXPECT_STATUS(m_api->post(QStringLiteral("/auth/request-password-reset"), reset), 200);
        QString resetLink;
        QVERIFY(QTest::qWaitFor([&] {
            for (const Mail &mail : mails(m_scratch.outbox(), email)) {
                if (const QString line = mail.lineStartingWith(QStringLiteral("tolvar-hours://reset-password?token="));
                    !line.isEmpty())
                    resetLink = line;
            }
            return !resetLink.isEmpty();
        }, 10000));
        const QString resetToken = tokenOf(resetLink);
        secrets << resetToken;
        Json confirm = Json::object();
        confirm["token"] = resetToken.toStdString();
        confirm["newPassword"] = newPassword.toStdString();
        EXPECT_STATUS(m_api->post(QStringLiteral("/auth/confirm-password-reset"), confirm), 200);
        EXPECT_STATUS(m_api->post(QStringLiteral("/auth/login"), credentials(newPassword)), 200);
        EXPECT_STATUS(m_api->post(QStringLiteral("/auth/login"), credentials(password)), 401);

        QByteArray log;
        QVERIFY(QTest::qWaitFor([&] {
            log = m_server.log();
            return log.count("\"route\":\"/api/auth/login\"") >= 3;
        }, 5000));
        QString bad;
        const QList<Json> lines = jsonLines(log, &bad);
        QVERIFY2(bad.isEmpty(), qPrintable(bad));
        for (const QString &secret : std::as_const(secrets)) {
            QVERIFY(secret.size() >= 8);
            QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(QStringLiteral("the log holds \"%1\"").arg(secret)));
            QVERIFY2(!log.contains(QUrl::toPercentEncoding(secret)), qPrintable(QStringLiteral("the log holds \"%1\"").arg(secret)));
        }
        QVERIFY(!log.toLower().contains(email.toLower().toUtf8()));

        // The line of one request: its route by pattern, not by the path with the record's id.
        const auto line = std::find_if(lines.begin(), lines.end(), [](const Json &l) { return l.value("requestId", "") == "read-one-record"; });
        QVERIFY(line != lines.end());
        QCOMPARE((*line)["method"], "GET");
        QCOMPARE((*line)["route"], "/api/work-logs/{id}");
        QCOMPARE((*line)["status"], 200);
        QCOMPARE((*line)["remote"], "127.0.0.1");
        QCOMPARE((*line)["bytes"].get<qint64>(), read.body.size());
        QVERIFY((*line)["durationMs"].is_number() && (*line)["durationMs"].get<double>() >= 0);
        QVERIFY((*line)["time"].get<std::string>().ends_with("Z"));
        QVERIFY(!log.contains(id.toUtf8()));
    }

    void healthRoutesAnswer()
    {
        const Reply live = m_root->get(QStringLiteral("/health/live"));
        EXPECT_STATUS(live, 200);
        QCOMPARE(live.json(), Json::parse(R"({"status":"live"})"));
        QCOMPARE(live.header("Cache-Control"), QByteArray("no-store"));
        const Reply ready = m_root->get(QStringLiteral("/health/ready"));
        EXPECT_STATUS(ready, 200);
        QCOMPARE(ready.json(), Json::parse(R"({"status":"ready"})"));
        QCOMPARE(ready.header("Cache-Control"), QByteArray("no-store"));
        // The route that was there before keeps its reply.
        const Reply old = m_root->get(QStringLiteral("/api/health"));
        EXPECT_STATUS(old, 200);
        QCOMPARE(old.json()["status"], "ok");
    }

    // A database that hangs exceeds the bound; one that is gone fails at once; both are 503,
    // and readiness comes back with the database.
    void readyFollowsTheDatabase()
    {
        if (!onPostgres())
            QSKIP("a SQLite file cannot be made to hang or stop from outside");
        const QUrl pg(m_scratch.databaseUrl());
        Relay relay(pg.host(), quint16(pg.port(5432)));
        QUrl through = pg;
        through.setHost(QStringLiteral("127.0.0.1"));
        through.setPort(relay.port());
        ServerProcess server;
        QString error;
        QVERIFY2(server.start(QStringList{QStringLiteral("--database"), through.toString(), QStringLiteral("--mail-outbox"),
                                          m_scratch.outbox(), QStringLiteral("--ready-timeout"), QStringLiteral("300")},
                              &error),
                 qPrintable(error));
        Client root(rootOf(server));
        EXPECT_STATUS(root.get(QStringLiteral("/health/ready")), 200);

        relay.hold(true);
        const Reply slow = root.get(QStringLiteral("/health/ready"));
        EXPECT_STATUS(slow, 503);
        QCOMPARE(slow.json()["message"], "The database did not answer within 300 ms");
        EXPECT_STATUS(root.get(QStringLiteral("/health/live")), 200);

        relay.hold(false);
        relay.cut();
        // The probe that hung ends with the cut connection; the next one cannot connect.
        const bool refused = QTest::qWaitFor([&] {
            const Reply gone = root.get(QStringLiteral("/health/ready"));
            return gone.status == 503 && gone.json()["message"] == "The database is not reachable";
        }, 15000);
        QVERIFY2(refused, server.log().right(2000).constData());
        EXPECT_STATUS(root.get(QStringLiteral("/health/live")), 200);
    }
};

QTEST_GUILESS_MAIN(ServerSignals)
#include "tst_server_signals.moc"
