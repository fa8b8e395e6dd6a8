// The HTTP side of the server: status codes and error bodies, the body limit, TLS, ordering on
// one connection, many requests at once, several instances on one database, and restarts.
#include "server_harness.h"

#include <QNetworkReply>
#include <QCryptographicHash>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

using namespace harness;

namespace {

Json js(const char *singleQuoted) { return Json::parse(QByteArray(singleQuoted).replace('\'', '"').constData()); }

Json expenseWithReceipt(qsizetype receiptBytes)
{
    Json body = js("{'description':'Scan','category':'Office','amount':10.0,'tax_percent':21.0,'expense_date':'2025-03-07'}");
    body["receipt_url"] = std::string(size_t(receiptBytes), 'A');
    return body;
}

// Reads HTTP responses from a raw socket until `count` complete ones (with Content-Length) or a close.
QList<QByteArray> readResponses(QTcpSocket &socket, int count)
{
    QByteArray buffer;
    QList<QByteArray> responses;
    [[maybe_unused]] const bool settled = QTest::qWaitFor(
        [&] {
            buffer += socket.readAll();
            for (;;) {
                const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
                if (headEnd < 0)
                    break;
                qint64 length = 0;
                for (const QByteArray &line : buffer.left(headEnd).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                if (buffer.size() < headEnd + 4 + length)
                    break;
                responses.append(buffer.left(headEnd + 4 + length));
                buffer.remove(0, headEnd + 4 + length);
            }
            return responses.size() >= count || socket.state() != QAbstractSocket::ConnectedState;
        },
        30000);
    return responses;
}

// The status codes of HTTP responses, in order.
QList<int> statusesOf(const QList<QByteArray> &responses)
{
    QList<int> statuses;
    for (const QByteArray &response : responses)
        statuses.append(response.mid(9, 3).toInt());
    return statuses;
}

bool closedByServer(QTcpSocket &socket, int timeoutMs = 5000)
{
    return QTest::qWaitFor(
        [&] {
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

// One HTTP response read as it arrives, framed by Content-Length or in chunks; the body is
// hashed (and kept when asked), so a reply of hundreds of megabytes costs the test little.
class ResponseReader
{
public:
    ResponseReader(bool keepBody, bool headOnly = false) : m_keep(keepBody), m_headOnly(headOnly) {}

    void feed(const QByteArray &bytes)
    {
        m_in += bytes;
        while (m_state != State::Done && m_state != State::Broken && step()) {
        }
        m_in.remove(0, m_at);
        m_at = 0;
    }
    bool done() const { return m_state == State::Done; }
    bool broken() const { return m_state == State::Broken; }
    int status() const { return m_head.mid(9, 3).toInt(); }
    bool chunked() const { return m_head.toLower().contains("\r\ntransfer-encoding: chunked\r\n"); }
    const QByteArray &head() const { return m_head; }
    qint64 bodyBytes() const { return m_bodyBytes; }
    QByteArray bodyHash() { return m_hash.result(); }
    const QByteArray &body() const { return m_body; }

private:
    enum class State { Head, Size, Data, DataEnd, Trailer, Done, Broken };

    qsizetype available() const { return m_in.size() - m_at; }

    // One step of the framing; false when more bytes are needed.
    bool step()
    {
        switch (m_state) {
        case State::Head: {
            const qsizetype end = m_in.indexOf("\r\n\r\n", m_at);
            if (end < 0)
                return false;
            m_head = m_in.mid(m_at, end + 4 - m_at);
            m_at = end + 4;
            if (m_headOnly) {
                m_state = State::Done;
                return true;
            }
            if (chunked()) {
                m_state = State::Size;
                return true;
            }
            m_left = 0;
            for (const QByteArray &line : m_head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    m_left = line.mid(15).trimmed().toLongLong();
            }
            m_lengthFramed = true;
            m_state = m_left > 0 ? State::Data : State::Done;
            return true;
        }
        case State::Size: {
            const qsizetype end = m_in.indexOf("\r\n", m_at);
            if (end < 0)
                return false;
            bool ok = false;
            m_left = m_in.mid(m_at, end - m_at).toLongLong(&ok, 16);
            m_at = end + 2;
            m_state = !ok ? State::Broken : m_left == 0 ? State::Trailer : State::Data;
            return true;
        }
        case State::Data: {
            if (available() == 0)
                return false;
            const qsizetype count = qsizetype(std::min<qint64>(m_left, available()));
            const QByteArrayView data(m_in.constData() + m_at, count);
            m_hash.addData(data);
            if (m_keep)
                m_body += data;
            m_bodyBytes += count;
            m_left -= count;
            m_at += count;
            if (m_left == 0)
                m_state = m_lengthFramed ? State::Done : State::DataEnd;
            return true;
        }
        case State::DataEnd:
        case State::Trailer:
            if (available() < 2)
                return false;
            if (m_in.mid(m_at, 2) != "\r\n") {
                m_state = State::Broken;
                return true;
            }
            m_at += 2;
            m_state = m_state == State::Trailer ? State::Done : State::Size;
            return true;
        case State::Done:
        case State::Broken: return false;
        }
        return false;
    }

    bool m_keep;
    bool m_headOnly;
    bool m_lengthFramed = false;
    State m_state = State::Head;
    QByteArray m_in;
    qsizetype m_at = 0;
    QByteArray m_head;
    QByteArray m_body;
    qint64 m_left = 0;
    qint64 m_bodyBytes = 0;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

// The peak resident memory of a process, in bytes.
qint64 peakMemoryOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

QByteArray listRequest(const QString &token, const QByteArray &method = "GET")
{
    return method + " /api/expenses HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n\r\n";
}

// Seconds of CPU the process has used (user and system).
double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

class ServerHttp : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    ServerProcess m_server;
    std::unique_ptr<Client> m_client;

    Client &client() { return *m_client; }
    // Most cases register an account of their own.
    QStringList arguments() const { return serverArguments(m_scratch, {QStringLiteral("--register-limit"), QStringLiteral("1000")}); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        QVERIFY2(m_server.start(arguments(), &error), qPrintable(error));
        m_client = std::make_unique<Client>(m_server.apiUrl());
    }

    // Many large receipts: each list goes out as it is read, so the server's memory stays bounded
    // with four lists read at once; the reply is whole and keep-alive goes on after it.
    void longListsStreamInBoundedMemory()
    {
        constexpr int kReceipts = 40;
        constexpr qsizetype kReceiptBytes = 4 * 1024 * 1024;
        const Account user = registerAccount(client(), QStringLiteral("receipts"));
        QByteArray noise(kReceiptBytes / 4 * 3, Qt::Uninitialized);
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 2654435761u) >> 13);
        for (int i = 0; i < kReceipts; ++i) {
            Json body = expenseWithReceipt(0);
            body["description"] = QStringLiteral("Scan %1").arg(i).toStdString();
            body["receipt_url"] = QByteArray(QByteArray::number(i) + noise).toBase64().left(kReceiptBytes).toStdString();
            EXPECT_STATUS(client().post(QStringLiteral("/expenses"), body, user.accessToken), 201);
        }
        // A fresh process, so its peak is that of the reads alone.
        QString error;
        QVERIFY2(m_server.start(arguments(), &error), qPrintable(error));
        client().setBase(m_server.apiUrl());

        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        std::vector<std::unique_ptr<ResponseReader>> readers;
        for (int i = 0; i < 4; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
            QVERIFY(sockets.back()->waitForConnected(5000));
            sockets.back()->write(listRequest(user.accessToken));
            readers.push_back(std::make_unique<ResponseReader>(i == 0));
        }
        const bool finished = QTest::qWaitFor(
            [&] {
                bool all = true;
                for (size_t i = 0; i < sockets.size(); ++i) {
                    readers[i]->feed(sockets[i]->readAll());
                    all = all && (readers[i]->done() || readers[i]->broken());
                }
                return all;
            },
            240000);
        QVERIFY(finished);
        // Built whole, each list alone would pass 160 MiB, and four at once more than 600 MiB. A
        // reader holds a few pieces plus the one record it reads (several copies of it on the way
        // from PostgreSQL).
        const qint64 peak = peakMemoryOf(m_server.pid());
        QVERIFY2(peak > 0 && peak < 256 * 1024 * 1024, qPrintable(QStringLiteral("peak %1 MiB").arg(peak >> 20)));
        qInfo().noquote() << "Peak memory of the server:" << (peak >> 20) << "MiB";

        const QByteArray hash = readers[0]->bodyHash();
        for (const auto &reader : readers) {
            QVERIFY(reader->done());
            QCOMPARE(reader->status(), 200);
            QVERIFY(reader->chunked());
            QCOMPARE(reader->bodyHash(), hash);
        }
        const Json list = Json::parse(readers[0]->body().constData(), readers[0]->body().constData() + readers[0]->body().size());
        QCOMPARE(int(list.size()), kReceipts);
        for (const Json &expense : list)
            QCOMPARE(qsizetype(expense["receipt_url"].get<std::string>().size()), kReceiptBytes);
        QCOMPARE(QByteArray::fromStdString(list[0].dump()),
                 client().get(QStringLiteral("/expenses/") + QString::fromStdString(list[0]["id"].get<std::string>()), user.accessToken).body);

        // The connection goes on after a streamed reply, and after the head alone of one.
        QTcpSocket &socket = *sockets[0];
        socket.write(listRequest(user.accessToken, "HEAD"));
        ResponseReader head(false, true);
        QVERIFY(QTest::qWaitFor([&] { head.feed(socket.readAll()); return head.done(); }, 60000));
        QCOMPARE(head.status(), 200);
        socket.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const QList<QByteArray> health = readResponses(socket, 1);
        QCOMPARE(health.size(), 1);
        QVERIFY2(health[0].startsWith("HTTP/1.1 200"), health[0].left(200).constData());

        // Clients that go away in the middle of a list free their reader at once: more of them
        // than there are reader threads, and a list read after them still comes whole (a reader
        // held until the stall timeout would keep it waiting for a minute).
        for (int i = 0; i < 8; ++i) {
            QTcpSocket gone;
            gone.connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
            QVERIFY(gone.waitForConnected(5000));
            gone.write(listRequest(user.accessToken));
            QVERIFY(QTest::qWaitFor([&] { return gone.bytesAvailable() > 0; }, 30000));
            gone.abort();
        }
        QTcpSocket after;
        after.connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
        QVERIFY(after.waitForConnected(5000));
        after.write(listRequest(user.accessToken));
        ResponseReader whole(false);
        QVERIFY(QTest::qWaitFor([&] { whole.feed(after.readAll()); return whole.done() || whole.broken(); }, 45000));
        QVERIFY(whole.done());
        QCOMPARE(whole.bodyHash(), hash);
    }

    void healthReportsTheStorage()
    {
        const Reply health = client().get(QStringLiteral("/health"));
        EXPECT_STATUS(health, 200);
        QCOMPARE(health.json()["status"], Json("ok"));
        QCOMPARE(health.json()["storage"]["engine"], Json(onPostgres() ? "postgresql" : "sqlite"));
        QCOMPARE(health.json()["storage"]["state"], Json("ok"));

        // HEAD answers with the headers alone, as load balancers expect.
        const Reply head = client().send("HEAD", QStringLiteral("/health"), {});
        EXPECT_STATUS(head, 200);
        QVERIFY(head.body.isEmpty());
        QCOMPARE(head.header("Content-Length").toInt(), health.body.size());
        EXPECT_STATUS(client().get(QStringLiteral("/health")), 200); // the connection is still in step
    }

    void requestsAreCheckedBeforeUse_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QByteArray log = QByteArray::fromStdString(workLogBody("P", "2025-03-07T09:00:00.000", "2025-03-07T10:00:00.000").dump());
        QTest::newRow("JSON body") << QByteArray("POST") << "/work-logs" << QByteArray("application/json") << log << 201;
        QTest::newRow("JSON with charset") << QByteArray("POST") << "/work-logs" << QByteArray("application/json; charset=utf-8") << log << 201;
        QTest::newRow("text body") << QByteArray("POST") << "/work-logs" << QByteArray("text/plain") << log << 415;
        QTest::newRow("form body") << QByteArray("POST") << "/work-logs" << QByteArray("application/x-www-form-urlencoded") << QByteArray("a=b") << 415;
        QTest::newRow("no content type") << QByteArray("POST") << "/work-logs" << QByteArray() << log << 415;
        QTest::newRow("Latin-1 JSON") << QByteArray("POST") << "/work-logs" << QByteArray("application/json; charset=latin1") << log << 415;
        QTest::newRow("broken JSON") << QByteArray("POST") << "/work-logs" << QByteArray("application/json") << QByteArray("{\"project_name\":") << 400;
        QTest::newRow("deep JSON") << QByteArray("POST") << "/work-logs" << QByteArray("application/json")
                                   << QByteArray(100000, '[') + QByteArray(100000, ']') << 400;
        QTest::newRow("empty body") << QByteArray("POST") << "/work-logs" << QByteArray("application/json") << QByteArray() << 400;
        QTest::newRow("GET labelled JSON") << QByteArray("GET") << "/work-logs" << QByteArray("application/json") << QByteArray() << 200;
        QTest::newRow("unknown path") << QByteArray("GET") << "/nothing-here" << QByteArray("application/json") << QByteArray() << 404;
        QTest::newRow("outside /api") << QByteArray("GET") << "/../work-logs" << QByteArray("application/json") << QByteArray() << 404;
        QTest::newRow("wrong method") << QByteArray("PATCH") << "/work-logs" << QByteArray("application/json") << QByteArray("{}") << 405;
    }

    void requestsAreCheckedBeforeUse()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Account user = registerAccount(client(), QStringLiteral("http"));
        const Reply reply = client().send(method, path, body, user.accessToken, contentType);
        EXPECT_STATUS(reply, status);
        QVERIFY(reply.header("Content-Type").startsWith("application/json"));
        if (status >= 400) {
            QVERIFY2(!reply.message().isEmpty(), reply.body.constData());
            // Refused input changed nothing.
            QCOMPARE(client().get(QStringLiteral("/work-logs"), user.accessToken).json(), Json::array());
        }
    }

    void bodiesHaveASizeLimit()
    {
        const Account user = registerAccount(client(), QStringLiteral("big"));
        const qsizetype limit = 25 * 1024 * 1024;
        const qsizetype envelope = qsizetype(expenseWithReceipt(0).dump().size());

        // A receipt that just fits is kept whole.
        const Reply fits = client().post(QStringLiteral("/expenses"), expenseWithReceipt(limit - envelope), user.accessToken);
        EXPECT_STATUS(fits, 201);
        const Json stored = client().get(QStringLiteral("/expenses"), user.accessToken).json();
        QCOMPARE(qsizetype(stored[0]["receipt_url"].get<std::string>().size()), limit - envelope);

        // One byte more is refused, and nothing is stored.
        const Reply tooBig = client().post(QStringLiteral("/expenses"), expenseWithReceipt(limit - envelope + 1), user.accessToken);
        EXPECT_STATUS(tooBig, 413);
        QVERIFY(!tooBig.message().isEmpty());
        QCOMPARE(client().get(QStringLiteral("/expenses"), user.accessToken).json().size(), size_t(1));

        // A request that announces a gigabyte is answered before its body is read.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("POST /api/expenses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Authorization: Bearer " + user.accessToken.toUtf8() + "\r\nContent-Length: 1073741824\r\n\r\n{");
        const QList<QByteArray> answer = readResponses(socket, 1);
        QCOMPARE(answer.size(), 1);
        QVERIFY2(answer[0].startsWith("HTTP/1.1 413"), answer[0].constData());

        EXPECT_STATUS(client().get(QStringLiteral("/health")), 200);
    }

    void uploadsMayAskBeforeSending()
    {
        // "Expect: 100-continue" gets its go-ahead; over the limit it gets 413 before any body.
        const Account user = registerAccount(client(), QStringLiteral("expect"));
        const QByteArray body = QByteArray::fromStdString(
            workLogBody(QStringLiteral("Asked"), "2025-03-07T09:00:00.000", "2025-03-07T10:00:00.000").dump());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("POST /api/work-logs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer "
                     + user.accessToken.toUtf8() + "\r\nExpect: 100-continue\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\n\r\n");
        const QList<QByteArray> goAhead = readResponses(socket, 1);
        QCOMPARE(goAhead.size(), 1);
        QVERIFY2(goAhead[0].startsWith("HTTP/1.1 100"), goAhead[0].constData());
        socket.write(body);
        const QList<QByteArray> created = readResponses(socket, 1);
        QCOMPARE(created.size(), 1);
        QVERIFY2(created[0].startsWith("HTTP/1.1 201"), created[0].constData());

        QTcpSocket large;
        large.connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
        QVERIFY(large.waitForConnected(5000));
        large.write("POST /api/work-logs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Expect: 100-continue\r\nContent-Length: 26214401\r\n\r\n");
        const QList<QByteArray> refused = readResponses(large, 1);
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused[0].startsWith("HTTP/1.1 413"), refused[0].constData());
    }

    void repliesKeepTheOrderOfTheirRequests()
    {
        // A slow sign-in, then a quick health check on the same connection: answers in that order.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray login = "{\"email\":\"nobody@example.org\",\"password\":\"wrong-one\",\"deviceId\":null}";
        socket.write("POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                     + QByteArray::number(login.size()) + "\r\n\r\n" + login);
        socket.flush();
        QTest::qWait(30);
        socket.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const QList<QByteArray> answers = readResponses(socket, 2);
        QCOMPARE(answers.size(), 2);
        QVERIFY2(answers[0].startsWith("HTTP/1.1 401"), answers[0].constData());
        QVERIFY2(answers[1].startsWith("HTTP/1.1 200"), answers[1].constData());
    }

    void manyRequestsAtOnce()
    {
        const Account user = registerAccount(client(), QStringLiteral("busy"));
        QNetworkAccessManager network;
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 48; ++i) {
            QNetworkRequest request(QUrl(m_server.apiUrl().toString() + "/work-logs"));
            request.setRawHeader("Content-Type", "application/json");
            request.setRawHeader("Authorization", "Bearer " + user.accessToken.toUtf8());
            if (i % 3 == 2)
                replies.append(network.get(request));
            else
                replies.append(network.post(request, QByteArray::fromStdString(
                                                         workLogBody(QStringLiteral("job %1").arg(i), "2025-03-07T09:00:00.000",
                                                                     "2025-03-07T10:00:00.000")
                                                             .dump())));
        }
        QVERIFY(QTest::qWaitFor([&] { return std::all_of(replies.begin(), replies.end(), [](QNetworkReply *r) { return r->isFinished(); }); },
                                60000));
        QSet<QString> ids;
        for (int i = 0; i < replies.size(); ++i) {
            const int status = replies[i]->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = replies[i]->readAll();
            QCOMPARE(status, i % 3 == 2 ? 200 : 201);
            if (status == 201)
                ids.insert(QString::fromStdString(Json::parse(body.toStdString())["id"].get<std::string>()));
            replies[i]->deleteLater();
        }
        QCOMPARE(ids.size(), 32);
        QCOMPARE(client().get(QStringLiteral("/work-logs"), user.accessToken).json().size(), size_t(32));
    }

    void framingIsStrict_data()
    {
        // "{token}" becomes a fresh user's access token; a work log named "Smuggled" must be
        // stored only where `stored` says so.
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("stored");

        const QByteArray log = QByteArray::fromStdString(
            workLogBody(QStringLiteral("Smuggled"), "2025-03-07T09:00:00.000", "2025-03-07T10:00:00.000").dump());
        const QByteArray length = QByteArray::number(log.size());
        const QByteArray post = "POST /api/work-logs HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n"
                                "Content-Type: application/json\r\n";
        const QByteArray storeLog = post + "Content-Length: " + length + "\r\n\r\n" + log;
        const QByteArray health = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        const QByteArray listLogs = "GET /api/work-logs HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n\r\n";

        QTest::newRow("two Content-Lengths hide a request")
            << post + "Content-Length: 0\r\nContent-Length: " + QByteArray::number(storeLog.size()) + "\r\n\r\n" + storeLog
            << QList<int>{400} << true << 0;
        QTest::newRow("equal Content-Lengths") << post + "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n\r\n" + log
                                               << QList<int>{400} << true << 0;
        QTest::newRow("Content-Length list") << post + "Content-Length: " + length + ", " + length + "\r\n\r\n" + log
                                             << QList<int>{400} << true << 0;
        QTest::newRow("signed Content-Length") << post + "Content-Length: +" + length + "\r\n\r\n" + log << QList<int>{400} << true << 0;
        QTest::newRow("header line without colon") << post + "Content-Length: " + length + "\r\nX-Note broken\r\n\r\n" + log
                                                   << QList<int>{400} << true << 0;
        QTest::newRow("NUL in a header value")
            << post + "Content-Length: " + length + "\r\nX-Note: a" + QByteArray(1, '\0') + "b\r\n\r\n" + log << QList<int>{400} << true << 0;
        QTest::newRow("unknown HTTP version") << QByteArray("GET /api/health HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n") << QList<int>{400}
                                              << true << 0;
        QTest::newRow("no Host") << QByteArray("GET /api/health HTTP/1.1\r\n\r\n") << QList<int>{400} << true << 0;
        QTest::newRow("Content-Length and chunked")
            << post + "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n\r\n" + log << QList<int>{400} << true << 0;
        QTest::newRow("unknown transfer coding") << post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" << QList<int>{400}
                                                 << true << 0;
        QTest::newRow("headers over 32 KiB") << health + "X-Fill: " + QByteArray(40 * 1024, 'a') + "\r\n\r\n" << QList<int>{431}
                                             << true << 0;
        QTest::newRow("Connection: close, then a POST") << health + "Connection: close\r\n\r\n" + storeLog << QList<int>{200} << true << 0;
        QTest::newRow("HTTP/1.0 closes after its reply")
            << QByteArray("GET /api/health HTTP/1.0\r\n\r\n") + storeLog << QList<int>{200} << true << 0;
        QTest::newRow("POST, then GET in one packet") << storeLog + listLogs << QList<int>{201, 200} << false << 1;
        QTest::newRow("GETs side by side around a POST")
            << listLogs + listLogs + storeLog + listLogs << QList<int>{200, 200, 201, 200} << false << 1;
        QTest::newRow("chunked body")
            << post + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(log.size(), 16) + "\r\n" + log + "\r\n0\r\n\r\n"
            << QList<int>{201} << false << 1;
    }

    void framingIsStrict()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QList<int>, statuses);
        QFETCH(bool, closes);
        QFETCH(int, stored);
        const Account user = registerAccount(client(), QStringLiteral("framing"));
        wire.replace("{token}", user.accessToken.toUtf8());

        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(wire); // one packet as far as the client can make it
        const QList<QByteArray> responses = readResponses(socket, int(statuses.size()));
        QCOMPARE(statusesOf(responses), statuses);
        for (const QByteArray &response : responses) {
            if (response.mid(9, 3).toInt() >= 400)
                QVERIFY2(response.contains("\"message\""), response.constData());
        }
        if (closes) {
            QVERIFY2(closedByServer(socket), "the connection stayed open");
        } else {
            socket.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            QCOMPARE(statusesOf(readResponses(socket, 1)), QList<int>{200});
        }
        // A GET behind a POST on the same connection sees what the POST stored.
        if (statuses.endsWith(200) && statuses.contains(201))
            QVERIFY(responses.last().contains("Smuggled"));

        const Json logs = client().get(QStringLiteral("/work-logs"), user.accessToken).json();
        QCOMPARE(int(logs.size()), stored);
    }

    void slowClientsAreCutOff()
    {
        ServerProcess strict;
        QString error;
        QVERIFY2(strict.start(serverArguments(m_scratch, {"--request-timeout", "1"}), &error), qPrintable(error));

        // Headers dribbled one line at a time never finish in time.
        QTcpSocket dribble;
        dribble.connectToHost(QStringLiteral("127.0.0.1"), strict.port());
        QVERIFY(dribble.waitForConnected(5000));
        QElapsedTimer clock;
        clock.start();
        dribble.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        QByteArray received;
        while (dribble.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10000) {
            dribble.write("X-Slow: yes\r\n");
            QTest::qWait(200);
            received += dribble.readAll();
        }
        received += dribble.readAll();
        QVERIFY2(dribble.state() != QAbstractSocket::ConnectedState, "still connected after 10 s");
        QVERIFY2(received.startsWith("HTTP/1.1 408"), received.constData());

        // A body that stalls is cut off too.
        QTcpSocket stall;
        stall.connectToHost(QStringLiteral("127.0.0.1"), strict.port());
        QVERIFY(stall.waitForConnected(5000));
        stall.write("POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: 100000\r\n\r\n{\"email\":");
        const QList<QByteArray> answer = readResponses(stall, 1);
        QCOMPARE(statusesOf(answer), QList<int>{408});
        QVERIFY(closedByServer(stall));

        // A client that keeps pace is served.
        EXPECT_STATUS(Client(strict.apiUrl()).get(QStringLiteral("/health")), 200);
    }

    void runningOutOfDescriptorsIsSurvived()
    {
        ServerProcess starved;
        starved.setMaxOpenFiles(64);
        QString error;
        QVERIFY2(starved.start(serverArguments(m_scratch, {"--workers", "2"}), &error), qPrintable(error));
        EXPECT_STATUS(Client(starved.apiUrl()).get(QStringLiteral("/health")), 200);

        // More idle connections than the server has descriptors: the rest wait in the kernel's queue.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 120; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QStringLiteral("127.0.0.1"), starved.port());
            QVERIFY(idle.back()->waitForConnected(5000));
        }
        QTest::qWait(500);
        // Waiting for descriptors costs next to nothing: no busy loop.
        const double before = cpuSecondsOf(starved.pid());
        QTest::qWait(2000);
        const double spent = cpuSecondsOf(starved.pid()) - before;
        QVERIFY2(spent < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 2 s").arg(spent)));

        idle.clear();
        Client client(starved.apiUrl());
        QVERIFY(QTest::qWaitFor([&] { return client.get(QStringLiteral("/health")).status == 200; }, 20000));
        starved.stop();
        QCOMPARE(starved.log().count("Cannot accept connections"), 1);
    }

    void instancesShareOneDatabase()
    {
        ServerProcess second;
        QString error;
        QVERIFY2(second.start(serverArguments(m_scratch), &error), qPrintable(error));
        Client other(second.apiUrl());
        const Account user = registerAccount(client(), QStringLiteral("shared"));
        EXPECT_STATUS(client().post(QStringLiteral("/work-logs"),
                                    workLogBody(QStringLiteral("A"), "2025-03-07T09:00:00.000", "2025-03-07T10:00:00.000"),
                                    user.accessToken),
                      201);
        // The other instance knows the session and the data: nothing lives in one server's memory.
        QCOMPARE(other.get(QStringLiteral("/work-logs"), user.accessToken).json().size(), size_t(1));
        const Reply refreshed = other.post(QStringLiteral("/auth/refresh"), Json{{"refreshToken", user.refreshToken.toStdString()}});
        EXPECT_STATUS(refreshed, 200);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/refresh"), Json{{"refreshToken", user.refreshToken.toStdString()}}), 401);
    }

    void restartsLoseNothing()
    {
        const Account user = registerAccount(client(), QStringLiteral("restart"));
        const Reply created = client().post(QStringLiteral("/work-logs"),
                                            workLogBody(QStringLiteral("Kept"), "2025-03-07T09:00:00.000", "2025-03-07T10:00:00.000"),
                                            user.accessToken);
        EXPECT_STATUS(created, 201);
        EXPECT_STATUS(client().patch(QStringLiteral("/profiles/me"), js("{'company':'Kept Ltd'}"), user.accessToken), 200);

        // Killed without warning right after the reply, then started again.
        m_server.crash();
        QString error;
        QVERIFY2(m_server.start(arguments(), &error), qPrintable(error));
        client().setBase(m_server.apiUrl());
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), user.accessToken), 200);
        const Json logs = client().get(QStringLiteral("/work-logs"), user.accessToken).json();
        QCOMPARE(logs.size(), size_t(1));
        QCOMPARE(logs[0], created.json());
        QCOMPARE(client().get(QStringLiteral("/profiles/me"), user.accessToken).json()["company"], Json("Kept Ltd"));

        // And once more with an orderly stop.
        m_server.stop();
        QVERIFY2(m_server.start(arguments(), &error), qPrintable(error));
        client().setBase(m_server.apiUrl());
        QCOMPARE(client().get(QStringLiteral("/work-logs"), user.accessToken).json(), logs);
    }

    void acknowledgedWritesSurviveKills()
    {
        // Writers keep 16 saves in flight while the server is killed without warning, again and
        // again: every save that was answered 201 is there after the restart, whole.
        const Account user = registerAccount(client(), QStringLiteral("killed"));
        QSet<QString> acknowledged;
        QNetworkAccessManager network;
        for (int round = 0; round < 5; ++round) {
            ServerProcess victim;
            QString error;
            QVERIFY2(victim.start(arguments(), &error), qPrintable(error));
            const QUrl url(victim.apiUrl().toString() + QStringLiteral("/work-logs"));
            bool killed = false;
            int inFlight = 0;
            std::function<void()> save = [&] {
                QNetworkRequest request(url);
                request.setRawHeader("Content-Type", "application/json");
                request.setRawHeader("Authorization", "Bearer " + user.accessToken.toUtf8());
                QNetworkReply *reply = network.post(
                    request, QByteArray::fromStdString(workLogBody(QStringLiteral("Round %1").arg(round), "2025-03-07T09:00:00.000",
                                                                   "2025-03-07T10:00:00.000")
                                                           .dump()));
                ++inFlight;
                QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                    --inFlight;
                    reply->deleteLater();
                    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 201)
                        acknowledged.insert(QString::fromStdString(Json::parse(reply->readAll().toStdString())["id"].get<std::string>()));
                    if (!killed)
                        save();
                });
            };
            for (int i = 0; i < 16; ++i)
                save();
            // Some saves of this round answered, then the kill lands at a different moment each time.
            const qsizetype before = acknowledged.size();
            QVERIFY(QTest::qWaitFor([&] { return acknowledged.size() >= before + 10; }, 30000));
            QTest::qWait(75 * round);
            killed = true;
            victim.crash();
            QVERIFY(QTest::qWaitFor([&] { return inFlight == 0; }, 20000));
        }
        QSet<QString> stored;
        for (const Json &log : client().get(QStringLiteral("/work-logs"), user.accessToken).json()) {
            QVERIFY(log["project_name"].get<std::string>().starts_with("Round "));
            stored.insert(QString::fromStdString(log["id"].get<std::string>()));
        }
        const QSet<QString> lost = acknowledged - stored;
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 acknowledged saves lost").arg(lost.size())));
    }

    void servesHttpsWithItsCertificate()
    {
        // A private CA and a certificate for 127.0.0.1, made the way the development script does.
        const QString dir = m_scratch.dir();
        auto openssl = [](const QStringList &arguments) {
            QProcess process;
            process.start(QStringLiteral("openssl"), arguments);
            return process.waitForFinished(60000) && process.exitCode() == 0;
        };
        QVERIFY(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                         "-subj", "/CN=Test CA", "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem"}));
        QVERIFY(openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
                         "-keyout", dir + "/server.key", "-out", dir + "/server.csr"}));
        QFile extensions(dir + "/ext.cnf");
        QVERIFY(extensions.open(QIODevice::WriteOnly));
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
        extensions.close();
        QVERIFY(openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
                         "-CAcreateserial", "-days", "2", "-extfile", dir + "/ext.cnf", "-out", dir + "/server.pem"}));

        ServerProcess tls;
        QString error;
        QVERIFY2(tls.start(serverArguments(m_scratch, {"--tls-cert", dir + "/server.pem", "--tls-key", dir + "/server.key"}), &error),
                 qPrintable(error));
        QCOMPARE(tls.apiUrl().scheme(), QStringLiteral("https"));
        Client secure(tls.apiUrl());
        secure.setCaCertificates(QSslCertificate::fromPath(dir + "/ca.pem"));
        EXPECT_STATUS(secure.get(QStringLiteral("/health")), 200);
        // Without the CA the certificate is not trusted; plain HTTP gets no answer.
        Client untrusting(tls.apiUrl());
        QCOMPARE(untrusting.get(QStringLiteral("/health")).status, 0);
        Client plain(QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(tls.port())));
        QCOMPARE(plain.get(QStringLiteral("/health")).status, 0);
    }

    void plainHttpStaysOnThisMachine()
    {
        QProcess process;
        process.start(ServerProcess::binary(), serverArguments(m_scratch, {"--listen", "0.0.0.0:0"}));
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("loopback"));
    }

    void helpListsEverySetting()
    {
        QProcess process;
        process.start(ServerProcess::binary(), {"--help"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray help = process.readAllStandardOutput();
        for (const char *flag : {"--listen", "--database", "--tls-cert", "--tls-key", "--mail-outbox", "--smtp-url",
                                 "--support-email", "--reset-link-base", "--public-url", "--request-timeout", "TOLVAR_SERVER_DATABASE", "releases",
                                 "--storage-quota", "TOLVAR_STORAGE_QUOTA"})
            QVERIFY2(help.contains(flag), flag);
    }
};

QTEST_GUILESS_MAIN(ServerHttp)
#include "tst_server_http.moc"
