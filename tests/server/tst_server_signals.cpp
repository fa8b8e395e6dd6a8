// What operators watch: the health routes, /metrics on its own address, request ids and the
// per-request JSON log lines, on the real server binary.
#include "server_harness.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QSet>

#include <algorithm>
#include <cstring>
#include <map>

using namespace harness;

namespace {

// The server's own address, without /api.

// A strict reader of the Prometheus text format 0.0.4: every line is HELP, TYPE or a sample;
// names and labels are well formed, label values use only the three escapes, a family's TYPE
// comes before its samples and its samples stay together, no series appears twice, counters end
// in _total, and each histogram has rising "le" buckets ending in +Inf that equal its _count.
struct Exposition
{
    std::map<QString, double> samples; // "name{a="x",b="y"}" with labels as written
    QString error;

    double value(const QString &series) const
    {
        const auto it = samples.find(series);
        return it == samples.end() ? -1 : it->second;
    }
};

Exposition parseExposition(const QByteArray &text)
{
    Exposition out;
    auto fail = [&](const QString &why, const QByteArray &line) {
        if (out.error.isEmpty())
            out.error = why + QStringLiteral(": ") + QString::fromUtf8(line);
    };
    if (!text.endsWith('\n'))
        fail(QStringLiteral("no newline at the end"), text.right(80));
    static const QRegularExpression name(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
    static const QRegularExpression labelName(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
    std::map<QString, QString> types;
    QSet<QString> helped;
    QSet<QString> closedFamilies;
    QString currentFamily;
    // histogram series (without le) -> (le, cumulative) in order, plus count
    std::map<QString, QList<std::pair<double, double>>> buckets;
    std::map<QString, double> counts;
    std::map<QString, bool> sums;

    auto familyOf = [&](const QString &sample) {
        for (const char *suffix : {"_bucket", "_sum", "_count"}) {
            const QString base = sample.endsWith(QLatin1String(suffix)) ? sample.chopped(int(strlen(suffix))) : QString();
            if (!base.isEmpty() && types.count(base) && types[base] == QLatin1String("histogram"))
                return base;
        }
        return sample;
    };
    auto parseValue = [](const QString &text, bool *ok) {
        if (text == QLatin1String("+Inf")) { *ok = true; return qInf(); }
        if (text == QLatin1String("-Inf")) { *ok = true; return -qInf(); }
        if (text == QLatin1String("NaN")) { *ok = true; return qQNaN(); }
        return text.toDouble(ok);
    };

    for (const QByteArray &raw : text.split('\n')) {
        if (raw.isEmpty())
            continue;
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1String("# HELP ")) || line.startsWith(QLatin1String("# TYPE "))) {
            const QStringList parts = line.mid(7).split(QLatin1Char(' '));
            if (parts.size() < 2 || !name.match(parts[0]).hasMatch()) {
                fail(QStringLiteral("bad comment"), raw);
                continue;
            }
            const QString family = parts[0];
            if (family != currentFamily) {
                if (closedFamilies.contains(family))
                    fail(QStringLiteral("family split"), raw);
                if (!currentFamily.isEmpty())
                    closedFamilies.insert(currentFamily);
                currentFamily = family;
            }
            if (line.startsWith(QLatin1String("# HELP "))) {
                if (helped.contains(family))
                    fail(QStringLiteral("second HELP"), raw);
                helped.insert(family);
            } else {
                static const QStringList known{"counter", "gauge", "histogram", "summary", "untyped"};
                if (parts.size() != 2 || !known.contains(parts[1]))
                    fail(QStringLiteral("bad TYPE"), raw);
                if (types.count(family))
                    fail(QStringLiteral("second TYPE"), raw);
                if (out.samples.size() && std::any_of(out.samples.begin(), out.samples.end(), [&](const auto &s) {
                        return familyOf(s.first.section(QLatin1Char('{'), 0, 0)) == family;
                    }))
                    fail(QStringLiteral("TYPE after samples"), raw);
                types[family] = parts[1];
                if (parts[1] == QLatin1String("counter") && !family.endsWith(QLatin1String("_total")))
                    fail(QStringLiteral("counter without _total"), raw);
            }
            continue;
        }
        if (line.startsWith(QLatin1Char('#'))) {
            fail(QStringLiteral("stray comment"), raw);
            continue;
        }
        // name, optional {labels}, value, optional timestamp
        qsizetype i = 0;
        while (i < line.size() && line[i] != QLatin1Char('{') && line[i] != QLatin1Char(' '))
            ++i;
        const QString sample = line.left(i);
        if (!name.match(sample).hasMatch()) {
            fail(QStringLiteral("bad metric name"), raw);
            continue;
        }
        QStringList labelPairs;
        QString le;
        bool hasLe = false;
        if (i < line.size() && line[i] == QLatin1Char('{')) {
            ++i;
            QSet<QString> seen;
            while (i < line.size() && line[i] != QLatin1Char('}')) {
                const qsizetype eq = line.indexOf(QLatin1Char('='), i);
                if (eq < 0 || eq + 1 >= line.size() || line[eq + 1] != QLatin1Char('"')) {
                    fail(QStringLiteral("bad label"), raw);
                    break;
                }
                const QString key = line.mid(i, eq - i);
                if (!labelName.match(key).hasMatch() || seen.contains(key))
                    fail(QStringLiteral("bad or repeated label name"), raw);
                seen.insert(key);
                QString value;
                qsizetype j = eq + 2;
                bool closed = false;
                for (; j < line.size(); ++j) {
                    const QChar c = line[j];
                    if (c == QLatin1Char('\\')) {
                        if (j + 1 >= line.size() || !QStringLiteral("\\\"n").contains(line[j + 1]))
                            fail(QStringLiteral("bad escape"), raw);
                        value += line[++j];
                    } else if (c == QLatin1Char('"')) {
                        closed = true;
                        break;
                    } else {
                        value += c;
                    }
                }
                if (!closed) {
                    fail(QStringLiteral("unclosed label value"), raw);
                    break;
                }
                if (key == QLatin1String("le")) {
                    hasLe = true;
                    le = value;
                } else {
                    labelPairs << line.mid(i, j + 1 - i);
                }
                i = j + 1;
                if (i < line.size() && line[i] == QLatin1Char(','))
                    ++i;
                else if (i < line.size() && line[i] != QLatin1Char('}'))
                    fail(QStringLiteral("junk between labels"), raw);
            }
            if (i >= line.size()) {
                fail(QStringLiteral("unclosed labels"), raw);
                continue;
            }
            ++i;
        }
        if (i >= line.size() || line[i] != QLatin1Char(' ')) {
            fail(QStringLiteral("no value"), raw);
            continue;
        }
        const QStringList rest = line.mid(i + 1).split(QLatin1Char(' '));
        bool ok = false;
        const double value = parseValue(rest.value(0), &ok);
        if (!ok || rest.size() > 2)
            fail(QStringLiteral("bad value"), raw);
        const QString family = familyOf(sample);
        if (!types.count(family))
            fail(QStringLiteral("sample without TYPE"), raw);
        if (family != currentFamily)
            fail(QStringLiteral("sample outside its family"), raw);
        const QString series = sample + (labelPairs.isEmpty() ? QString() : QLatin1Char('{') + labelPairs.join(QLatin1Char(',')) + QLatin1Char('}'));
        const QString key = hasLe ? series.left(series.size() - (labelPairs.isEmpty() ? 0 : 1))
                + (labelPairs.isEmpty() ? QStringLiteral("{le=\"") : QStringLiteral(",le=\"")) + le + QStringLiteral("\"}")
                                  : series;
        if (out.samples.count(key))
            fail(QStringLiteral("series twice"), raw);
        out.samples[key] = value;
        if (types.count(family) && types[family] == QLatin1String("histogram")) {
            const QString base = labelPairs.join(QLatin1Char(','));
            if (sample.endsWith(QLatin1String("_bucket"))) {
                bool leOk = false;
                const double bound = parseValue(le, &leOk);
                if (!hasLe || !leOk)
                    fail(QStringLiteral("bucket without le"), raw);
                auto &list = buckets[family + base];
                if (!list.isEmpty() && (bound <= list.last().first || value < list.last().second))
                    fail(QStringLiteral("buckets not rising"), raw);
                list.append({bound, value});
            } else if (sample.endsWith(QLatin1String("_count"))) {
                counts[family + base] = value;
            } else if (sample.endsWith(QLatin1String("_sum"))) {
                sums[family + base] = true;
            } else {
                fail(QStringLiteral("histogram sample of another kind"), raw);
            }
        } else if (hasLe) {
            fail(QStringLiteral("le outside a histogram"), raw);
        }
    }
    for (const auto &[series, list] : buckets) {
        if (list.isEmpty() || !qIsInf(list.last().first))
            out.error += QStringLiteral(" no +Inf bucket: ") + series;
        else if (!counts.count(series) || counts[series] != list.last().second || !sums.count(series))
            out.error += QStringLiteral(" _count or _sum does not match: ") + series;
    }
    return out;
}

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

    // The metrics address serves only /metrics; the public port does not show it; what it shows
    // reads strictly and counts by route pattern, never by path.
    void metricsReadStrictly()
    {
        ServerProcess server;
        QString error;
        QVERIFY2(server.start(serverArguments(m_scratch, {QStringLiteral("--metrics-listen"), QStringLiteral("127.0.0.1:0"),
                                                           QStringLiteral("--storage-quota"), QStringLiteral("3000")}),
                              &error),
                 qPrintable(error));
        const QRegularExpressionMatch where =
            QRegularExpression(QStringLiteral("metrics on (http://\\S+)/metrics")).match(QString::fromUtf8(server.log()));
        QVERIFY2(where.hasMatch(), server.log().constData());
        Client metrics{QUrl(where.captured(1))};
        Client root(rootOf(server));
        Client api(server.apiUrl());

        for (int i = 0; i < 3; ++i)
            EXPECT_STATUS(root.get(QStringLiteral("/health/live")), 200);
        const Account user = registerAccount(api, QStringLiteral("metrics"));
        const Reply created = api.post(QStringLiteral("/work-logs"),
                                       workLogBody(QStringLiteral("Small"), QStringLiteral("2026-12-03T08:00:00Z"),
                                                   QStringLiteral("2026-12-03T09:00:00Z")),
                                       user.accessToken);
        EXPECT_STATUS(created, 201);
        const QString id = QString::fromStdString(created.json()["id"].get<std::string>());
        EXPECT_STATUS(api.get(QStringLiteral("/work-logs/") + id, user.accessToken), 200);
        EXPECT_STATUS(api.post(QStringLiteral("/work-logs"),
                               workLogBody(QString(4000, QLatin1Char('x')), QStringLiteral("2026-12-03T10:00:00Z"),
                                           QStringLiteral("2026-12-03T11:00:00Z")),
                               user.accessToken),
                      413);
        EXPECT_STATUS(root.get(QStringLiteral("/no/such/secret-path")), 404);
        EXPECT_STATUS(root.get(QStringLiteral("/metrics")), 404);
        EXPECT_STATUS(metrics.get(QStringLiteral("/api/health")), 404);

        const Reply scraped = metrics.get(QStringLiteral("/metrics"));
        EXPECT_STATUS(scraped, 200);
        QVERIFY(scraped.header("Content-Type").startsWith("text/plain; version=0.0.4"));
        const Exposition e = parseExposition(scraped.body);
        QVERIFY2(e.error.isEmpty(), qPrintable(e.error + QStringLiteral("\n") + QString::fromUtf8(scraped.body)));

        QCOMPARE(e.value(QStringLiteral(R"(tolvar_http_requests_total{method="GET",route="/health/live",status="200"})")), 3.0);
        QCOMPARE(e.value(QStringLiteral(R"(tolvar_http_requests_total{method="GET",route="/api/work-logs/{id}",status="200"})")), 1.0);
        QCOMPARE(e.value(QStringLiteral(R"(tolvar_http_requests_total{method="POST",route="/api/work-logs",status="413"})")), 1.0);
        QCOMPARE(e.value(QStringLiteral(R"(tolvar_http_requests_total{method="GET",route="unmatched",status="404"})")), 2.0);
        QCOMPARE(e.value(QStringLiteral(R"(tolvar_http_request_duration_seconds_count{method="GET",route="/health/live"})")), 3.0);
        QCOMPARE(e.value(QStringLiteral("tolvar_storage_quota_refusals_total")), 1.0);
        QVERIFY(e.value(QStringLiteral("tolvar_db_connections")) >= 1);
        QVERIFY(e.value(QStringLiteral(R"(tolvar_worker_threads{pool="light"})")) >= 1);
        QVERIFY(e.value(QStringLiteral(R"(tolvar_worker_busy{pool="read"})")) >= 0);
        // Both engines take writes in groups.
        QVERIFY(e.value(QStringLiteral("tolvar_db_group_commit_writes_count")) >= 2);
        QVERIFY(!scraped.body.contains(id.toUtf8()));
        QVERIFY(!scraped.body.contains("secret-path"));
        QVERIFY(!scraped.body.contains(user.email.toUtf8()));
    }

    // The reader itself refuses what a scraper would: each case breaks one rule.
    void strictReaderRefuses_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray head = "# HELP a_total A.\n# TYPE a_total counter\n";
        QTest::newRow("accepted") << QByteArray(head + "a_total{x=\"q\\\"\\\\\\n\"} 1\n");
        QTest::newRow("bad escape") << QByteArray(head + "a_total{x=\"\\t\"} 1\n");
        QTest::newRow("series twice") << QByteArray(head + "a_total 1\na_total 2\n");
        QTest::newRow("no TYPE") << QByteArray("b 1\n");
        QTest::newRow("counter without _total") << QByteArray("# TYPE b counter\nb 1\n");
        QTest::newRow("no +Inf") << QByteArray("# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n");
        QTest::newRow("falling buckets")
            << QByteArray("# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n");
        QTest::newRow("no newline at the end") << QByteArray(head + "a_total 1");
    }

    void strictReaderRefuses()
    {
        QFETCH(QByteArray, text);
        const QString error = parseExposition(text).error;
        QCOMPARE(error.isEmpty(), QByteArray(QTest::currentDataTag()) == "accepted");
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
