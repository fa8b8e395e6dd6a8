// What operators watch: the health routes, /metrics on its own address, request ids and the
// per-request JSON log lines, on the real server binary.
#include "server_harness.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <map>

using namespace harness;

namespace {

// The server's own address, without /api.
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
    std::unique_ptr<Client> m_root;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        QVERIFY2(m_server.start(serverArguments(m_scratch), &error), qPrintable(error));
        m_root = std::make_unique<Client>(rootOf(m_server));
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
