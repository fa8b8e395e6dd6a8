#include "http/http_server.h"

#include "http/worker_pool.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvar {

namespace {

// Room for the request line and headers on top of the body limit.
constexpr qint64 kHeaderAllowance = 64 * 1024;

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "UNKNOWN";
    }
}

// What the head of a request announces, once the head is complete.
struct Head
{
    bool complete = false;
    qint64 contentLength = -1;
    bool expectsContinue = false;
};

Head readHead(const QByteArray &bytes)
{
    Head head;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return head;
    head.complete = true;
    for (const QByteArray &line : bytes.left(end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            head.contentLength = value.toLongLong(&ok);
            if (!ok)
                head.contentLength = -1;
        } else if (name.compare("expect", Qt::CaseInsensitive) == 0) {
            head.expectsContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
        }
    }
    return head;
}

// A listening socket that other threads may open on the same port too.
int sharedListeningSocket(const QHostAddress &address, quint16 port, QString *error)
{
    const bool v6 = address.protocol() != QAbstractSocket::IPv4Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    int rc = 0;
    if (v6) {
        sockaddr_in6 in6 = {};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6.sin6_addr, &bytes, sizeof bytes);
        rc = ::bind(fd, reinterpret_cast<sockaddr *>(&in6), sizeof in6);
    } else {
        sockaddr_in in4 = {};
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        in4.sin_addr.s_addr = htonl(address.toIPv4Address());
        rc = ::bind(fd, reinterpret_cast<sockaddr *>(&in4), sizeof in4);
    }
    if (rc != 0 || ::listen(fd, 1024) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

template <typename Base>
class WatchingServer : public Base
{
public:
    explicit WatchingServer(HttpServer *owner) : Base(owner), m_owner(owner) {}

    QTcpSocket *nextPendingConnection() override
    {
        QTcpSocket *socket = Base::nextPendingConnection();
        if (socket)
            m_owner->watchConnection(socket);
        return socket;
    }

private:
    HttpServer *m_owner;
};

} // namespace

// Per-connection state, a child of its socket: the idle timer, the size of the request being
// received, and replies that finished before an earlier one on the same connection.
class HttpServer::Connection : public QObject
{
public:
    explicit Connection(QTcpSocket *socket) : QObject(socket), socket(socket)
    {
        socket->setProperty(kProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    }

    static Connection *of(QTcpSocket *socket)
    {
        return static_cast<Connection *>(socket->property(kProperty).value<QObject *>());
    }

    static constexpr const char *kProperty = "tolvarConnection";

    QTcpSocket *socket;
    QTimer idle;
    qint64 receivedBytes = 0; // of the request in progress
    bool refused = false;
    quint64 nextSequence = 0;
    quint64 nextToWrite = 0;
    std::map<quint64, Response> finished;
};

HttpServer::HttpServer(const Router &router, WorkerPool &pool, WorkerPool &heavyPool, Options options, QObject *parent)
    : QAbstractHttpServer(parent), m_router(router), m_pool(pool), m_heavyPool(heavyPool), m_options(std::move(options))
{
}

quint16 HttpServer::start(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls,
                          QString *error)
{
    QTcpServer *server = nullptr;
    if (tls) {
        auto *ssl = new WatchingServer<QSslServer>(this);
        ssl->setSslConfiguration(*tls);
        ssl->setHandshakeTimeout(10 * 1000);
        server = ssl;
    } else {
        server = new WatchingServer<QTcpServer>(this);
    }
    const int fd = sharedListeningSocket(address, port, error);
    if (fd < 0 || !server->setSocketDescriptor(fd)) {
        if (fd >= 0) {
            *error = server->errorString();
            ::close(fd);
        }
        delete server;
        return 0;
    }
    server->pauseAccepting();
    bind(server);
    return server->serverPort();
}

void HttpServer::acceptConnections()
{
    for (QTcpServer *server : servers())
        server->resumeAccepting();
}

void HttpServer::watchConnection(QTcpSocket *socket)
{
    auto *connection = new Connection(socket);
    connection->idle.setSingleShot(true);
    connection->idle.setInterval(m_options.idleTimeoutMs);
    QObject::connect(&connection->idle, &QTimer::timeout, connection, [connection] {
        if (connection->nextToWrite != connection->nextSequence) {
            connection->idle.start(); // a reply is still being prepared
            return;
        }
        connection->socket->abort();
        connection->socket->deleteLater();
    });
    connection->idle.start();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);

    // Connected before the parser's own slot, so this sees every byte first and can stop a body
    // over the limit before it is buffered whole.
    QObject::connect(socket, &QTcpSocket::readyRead, connection, [this, connection] {
        connection->idle.start();
        QTcpSocket *s = connection->socket;
        const qint64 available = s->bytesAvailable();
        if (connection->receivedBytes == 0 && available > 0) {
            const Head head = readHead(s->peek(qMin<qint64>(available, kHeaderAllowance)));
            // Far over the limit, or announced and not yet sent: answer now and close. A body just
            // over the limit is read and refused as usual, which keeps the connection.
            if (head.contentLength > m_options.maxBodyBytes + kHeaderAllowance
                || (head.contentLength > m_options.maxBodyBytes && head.expectsContinue)) {
                refuseOversized(connection);
                return;
            }
            // Clients that wait for permission before a large body (curl does) get it at once.
            if (head.complete && head.expectsContinue)
                s->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        connection->receivedBytes += available;
        if (connection->receivedBytes > m_options.maxBodyBytes + 2 * kHeaderAllowance)
            refuseOversized(connection);
    });
}

void HttpServer::refuseOversized(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    connection->refused = true;
    // Stop the parser, drop what was buffered and whatever still arrives, answer, then close.
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    socket->readAll();
    QObject::connect(socket, &QTcpSocket::readyRead, connection, [socket] { socket->readAll(); });
    Response response = Response::error(413, QStringLiteral("The request body is larger than %1 MiB")
                                                 .arg(m_options.maxBodyBytes / (1024 * 1024)));
    response.closeConnection = true;
    socket->write(response.serialize());
    // Give the client a moment to read the reply before the connection ends.
    QTimer::singleShot(2000, socket, [socket] { socket->disconnectFromHost(); });
}

QString HttpServer::clientAddressOf(const QHostAddress &peer, const QByteArray &forwardedFor) const
{
    auto plain = [](const QHostAddress &address) {
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        return mapped ? QHostAddress(v4) : address;
    };
    QHostAddress client = plain(peer);
    if (forwardedFor.isEmpty() || !m_options.trustedProxies.contains(client))
        return client.toString();
    // The right-most address that is not one of our proxies is the one a client cannot forge.
    const QList<QByteArray> hops = forwardedFor.split(',');
    for (qsizetype i = hops.size() - 1; i >= 0; --i) {
        QHostAddress hop;
        if (!hop.setAddress(QString::fromLatin1(hops[i].trimmed())))
            break;
        hop = plain(hop);
        client = hop;
        if (!m_options.trustedProxies.contains(hop))
            break;
    }
    return client.toString();
}

bool HttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Connection *connection = Connection::of(socket);
    if (!connection || connection->refused)
        return true;
    connection->receivedBytes = 0;

    Request copy;
    copy.method = methodName(request.method());
    const bool headOnly = copy.method == "HEAD";
    if (headOnly)
        copy.method = "GET";
    copy.path = request.url().path(QUrl::FullyEncoded);
    for (const QString &segment : copy.path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        copy.segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    copy.query = request.query();
    copy.headers = request.headers();
    copy.body = request.body();
    copy.clientAddress = clientAddressOf(request.remoteAddress(), copy.header("X-Forwarded-For"));
    const bool close = copy.header("Connection").trimmed().compare("close", Qt::CaseInsensitive) == 0;

    const quint64 sequence = connection->nextSequence++;
    if (copy.body.size() > m_options.maxBodyBytes) {
        Response response = Response::error(413, QStringLiteral("The request body is larger than %1 MiB")
                                                     .arg(m_options.maxBodyBytes / (1024 * 1024)));
        response.closeConnection = close;
        deliver(socket, sequence, std::move(response));
        return true;
    }

    // The pool is stopped before the server goes away, so `this` outlives every job.
    HttpServer *server = this;
    QPointer<QTcpSocket> target(socket);
    QElapsedTimer timer;
    timer.start();
    WorkerPool &pool = m_router.costOf(copy) == Cost::Heavy ? m_heavyPool : m_pool;
    pool.post([server, target, sequence, close, headOnly, timer, accessLog = m_options.accessLog, router = &m_router,
                 copy = std::move(copy)] {
        Response response = router->dispatch(copy);
        response.closeConnection = response.closeConnection || close;
        response.headOnly = headOnly;
        if (accessLog)
            qInfo().noquote() << copy.method << copy.path << response.status << QString::number(timer.elapsed()) + "ms"
                              << copy.clientAddress;
        QMetaObject::invokeMethod(
            server,
            [server, target, sequence, response = std::move(response)]() mutable {
                if (target)
                    server->deliver(target.data(), sequence, std::move(response));
            },
            Qt::QueuedConnection);
    });
    return true;
}

void HttpServer::deliver(QTcpSocket *socket, quint64 sequence, Response response)
{
    Connection *connection = Connection::of(socket);
    if (!connection || connection->refused || socket->state() != QAbstractSocket::ConnectedState)
        return;
    connection->finished.emplace(sequence, std::move(response));
    for (auto it = connection->finished.find(connection->nextToWrite); it != connection->finished.end();
         it = connection->finished.find(connection->nextToWrite)) {
        const bool close = it->second.closeConnection;
        socket->write(it->second.serialize());
        connection->finished.erase(it);
        ++connection->nextToWrite;
        if (close) {
            socket->disconnectFromHost();
            return;
        }
    }
    connection->idle.start();
}

void HttpServer::missingHandler(const QHttpServerRequest &, QTcpSocket *) {}

} // namespace tolvar
