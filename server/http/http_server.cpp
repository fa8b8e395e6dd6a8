#include "http/http_server.h"

#include "core/row_budget.h"
#include "http/reply_stream.h"
#include "http/request_reader.h"
#include "http/worker_pool.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvar {

namespace {

// Replies written but not yet taken by the client, above which no further request is read.
constexpr qint64 kMaxUnsentBytes = 4 * 1024 * 1024;
// A long reply's pieces held for its connection, and its bytes in the socket's buffer: each at
// most about this much, however long the list.
constexpr qint64 kStreamBound = 1024 * 1024;
// How long a connection that is being closed keeps swallowing what the client still sends, so
// the client reads our last reply instead of a reset.
constexpr int kLingerMs = 2000;

bool isSafeMethod(const QByteArray &method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

void logAccess(const Request &request, const Response &response, bool headOnly, const QElapsedTimer &timer)
{
    qInfo().noquote() << (headOnly ? QByteArray("HEAD") : request.method) << request.path << response.status
                      << QString::number(timer.elapsed()) + "ms" << request.clientAddress;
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

} // namespace

// One client connection: reads its requests strictly, runs them (in parallel only while all of
// them are safe methods, otherwise one after another in their order), writes the replies in the
// order of the requests, and closes it when the client is too slow or asks for it. Short reads
// are answered during run() itself, so the calls below guard against coming back into
// themselves through a reply that is written at once.
class HttpServer::Connection : public QObject
{
public:
    Connection(HttpServer &server, quint64 id, QTcpSocket *socket, bool tls)
        : QObject(&server), m_server(server), m_id(id), m_socket(socket),
          m_reader(server.m_options.maxBodyBytes, server.m_options.maxHeadBytes)
    {
        socket->setParent(this);
        socket->setReadBufferSize(256 * 1024);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTimeout(); });
        m_pumpTimer.setSingleShot(true);
        m_pumpTimer.setInterval(10);
        QObject::connect(&m_pumpTimer, &QTimer::timeout, this, [this] { pump(); });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { onReadable(); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this] { onWritten(); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { close(); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this] { close(); });
        if (tls) {
            auto *ssl = static_cast<QSslSocket *>(socket);
            QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { onWritten(); });
            QObject::connect(ssl, &QSslSocket::encrypted, this, [this] { enter(Phase::Idle); });
            enter(Phase::Handshake);
            ssl->startServerEncryption();
        } else {
            enter(Phase::Idle);
        }
    }

    ~Connection() override { cancelStreams(); }

    // A reply from a worker.
    void finish(quint64 sequence, Response response)
    {
        complete(sequence, std::move(response));
        run();
        readRequests();
    }

    // More of a streamed reply is waiting.
    void pump()
    {
        if (!m_closed)
            writeReady();
    }

private:
    enum class Phase { Handshake, Idle, Head, Body, Closing };

    struct Waiting
    {
        quint64 sequence;
        Request request;
        bool headOnly;
        bool close;
    };

    // A reply that may go out in pieces while its worker still reads.
    struct Streaming
    {
        std::shared_ptr<ReplyStream> stream;
        bool headOnly;
        bool close;
        bool headWritten = false;
        bool tailWritten = false;
    };

    int held() const { return int(m_waiting.size() + m_finished.size()) + m_running; }

    qint64 unsentBytes() const
    {
        qint64 bytes = m_socket->bytesToWrite();
        if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
            bytes += ssl->encryptedBytesToWrite();
        return bytes;
    }

    void enter(Phase phase)
    {
        m_phase = phase;
        const HttpServer::Options &options = m_server.m_options;
        switch (phase) {
        case Phase::Handshake: m_timer.start(options.handshakeTimeoutMs); break;
        case Phase::Idle: m_timer.start(options.idleTimeoutMs); break;
        case Phase::Head: m_timer.start(options.headTimeoutMs); break;
        case Phase::Body:
            m_windowBodyBytes = m_reader.bodyBytes();
            m_timer.start(options.bodyWindowMs);
            break;
        case Phase::Closing: m_timer.start(kLingerMs); break;
        }
    }

    // The phase that follows from where the reader stands; timers run on only while it stays.
    void followReader()
    {
        if (m_phase == Phase::Closing || m_phase == Phase::Handshake)
            return;
        const Phase now = !m_reader.started() ? Phase::Idle : !m_reader.headDone() ? Phase::Head : Phase::Body;
        if (now != m_phase)
            enter(now);
    }

    void onTimeout()
    {
        const HttpServer::Options &options = m_server.m_options;
        switch (m_phase) {
        case Phase::Handshake:
        case Phase::Closing: close(); return;
        case Phase::Idle:
            // Quiet, but only because a reply is still being prepared or taken.
            if (held() > 0 || unsentBytes() > 0) {
                m_timer.start(options.idleTimeoutMs);
                return;
            }
            close();
            return;
        case Phase::Head:
            if (held() > 0) { // held back by us, not by the client
                m_timer.start(options.headTimeoutMs);
                return;
            }
            refuse(408, QStringLiteral("The request headers did not arrive within %1 seconds").arg(options.headTimeoutMs / 1000));
            return;
        case Phase::Body: {
            const qint64 arrived = m_reader.bodyBytes() - m_windowBodyBytes;
            if (held() > 0 || arrived >= qint64(options.minBodyBytesPerSecond) * options.bodyWindowMs / 1000) {
                enter(Phase::Body);
                return;
            }
            refuse(408, QStringLiteral("The request body arrived too slowly"));
            return;
        }
        }
    }

    void onReadable()
    {
        if (m_phase == Phase::Closing || m_stopReading) {
            m_socket->readAll(); // what follows a refusal or a request that closes is never run
            return;
        }
        readRequests();
    }

    void onWritten()
    {
        if (m_phase == Phase::Closing) {
            if (unsentBytes() == 0 && !m_shutDown) {
                m_shutDown = true;
                // Plain TCP: tell the client we are done; it closes, and we drain until then.
                if (!qobject_cast<QSslSocket *>(m_socket))
                    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
            }
            return;
        }
        if (!m_streams.empty())
            writeReady();
        if (!m_closed)
            readRequests();
    }

    // Reads and queues as many requests as the limits allow.
    void readRequests()
    {
        if (m_inRead) { // a reply went out while reading: read on once the outer pass is done
            m_readAgain = true;
            return;
        }
        m_inRead = true;
        do {
            m_readAgain = false;
            readSome();
        } while (m_readAgain && !m_closed);
        m_inRead = false;
    }

    void readSome()
    {
        const HttpServer::Options &options = m_server.m_options;
        while (!m_closed && !m_stopReading && m_phase != Phase::Closing && m_phase != Phase::Handshake) {
            if (held() >= options.maxPipelined || unsentBytes() > kMaxUnsentBytes)
                break; // resumes when replies have gone out
            if (!m_input.isEmpty()) {
                const qsizetype used = m_reader.feed(m_input.constData(), m_input.size());
                m_input.remove(0, used);
                if (m_reader.refused()) {
                    refuse(m_reader.refusalStatus(), m_reader.refusalMessage());
                    return;
                }
                if (m_reader.complete()) {
                    queueRequest();
                    continue;
                }
                if (m_reader.headDone() && m_reader.expectsContinue() && !m_continueSent && held() == 0) {
                    m_continueSent = true;
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
            }
            if (m_socket->bytesAvailable() <= 0)
                break;
            m_input.append(m_socket->read(256 * 1024));
        }
        followReader();
    }

    void queueRequest()
    {
        const bool close = !m_reader.keepAlive();
        Request request = m_reader.take();
        m_continueSent = false;
        const bool headOnly = request.method == "HEAD";
        if (headOnly)
            request.method = "GET";
        m_waiting.push_back(Waiting{m_nextSequence++, std::move(request), headOnly, close});
        if (close) {
            // Nothing after a request that closes the connection is run.
            m_stopReading = true;
            m_input.clear();
        }
        run();
    }

    // Starts waiting requests: safe ones side by side, any other one alone.
    void run()
    {
        if (m_inRun) {
            m_runAgain = true;
            return;
        }
        m_inRun = true;
        do {
            m_runAgain = false;
            while (!m_waiting.empty() && !m_closed) {
                const Waiting &front = m_waiting.front();
                const bool safe = isSafeMethod(front.request.method) || front.headOnly;
                if (safe ? m_runningUnsafe : m_running > 0)
                    break;
                Waiting next = std::move(m_waiting.front());
                m_waiting.pop_front();
                ++m_running;
                m_runningUnsafe = !safe;
                std::shared_ptr<ReplyStream> stream;
                std::optional<Response> answered = m_server.dispatch(m_id, m_socket->peerAddress(), next.sequence,
                                                                     std::move(next.request), next.headOnly, next.close,
                                                                     &stream);
                if (stream)
                    m_streams.emplace(next.sequence, Streaming{std::move(stream), next.headOnly, next.close});
                if (answered)
                    complete(next.sequence, std::move(*answered));
            }
        } while (m_runAgain && !m_closed);
        m_inRun = false;
    }

    // A request is done: its reply goes out as soon as those before it have.
    void complete(quint64 sequence, Response response)
    {
        --m_running;
        if (m_running == 0)
            m_runningUnsafe = false;
        m_finished.emplace(sequence, std::move(response));
        writeReady();
    }

    void refuse(int status, const QString &message)
    {
        Response response = Response::error(status, message);
        response.closeConnection = true;
        m_stopReading = true;
        m_input.clear();
        m_finished.emplace(m_nextSequence++, std::move(response));
        writeReady();
    }

    void writeReady()
    {
        if (m_inWrite) { // a flush came back here through bytesWritten: write on once this pass is done
            m_writeAgain = true;
            return;
        }
        m_inWrite = true;
        do {
            m_writeAgain = false;
            writeSome();
        } while (m_writeAgain && !m_closed);
        m_inWrite = false;
    }

    void writeSome()
    {
        while (m_phase != Phase::Closing) {
            const auto streaming = m_streams.find(m_nextToWrite);
            const bool streamed = streaming != m_streams.end() && streaming->second.stream->started();
            if (streamed && !writeStream(streaming->second)) {
                if (m_closed)
                    return;
                break; // more to come
            }
            const auto it = m_finished.find(m_nextToWrite);
            if (it == m_finished.end())
                break;
            const bool close = it->second.closeConnection;
            if (!streamed)
                m_socket->write(it->second.serialize());
            if (streaming != m_streams.end())
                m_streams.erase(streaming);
            m_finished.erase(it);
            ++m_nextToWrite;
            if (close) {
                enter(Phase::Closing);
                flush();
                onWritten();
                return;
            }
        }
        flush();
        followReader();
    }

    // Writes what has arrived of a streamed reply, as far as the socket's buffer allows; true
    // once all of it is written. A reply that failed after its start closes the connection: the
    // client sees a broken reply, never a short list.
    bool writeStream(Streaming &streaming)
    {
        if (!streaming.headWritten) {
            Response head;
            head.closeConnection = streaming.close;
            m_socket->write(head.serializeChunkedHead());
            streaming.headWritten = true;
        }
        while (unsentBytes() < kStreamBound) {
            const QByteArray piece = streaming.stream->take();
            if (piece.isEmpty())
                break;
            if (streaming.headOnly)
                continue;
            m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n");
            m_socket->write(piece);
            m_socket->write("\r\n", 2);
        }
        switch (streaming.stream->end()) {
        case ReplyStream::End::Open:
            flush();
            // Full: bytesWritten does not always come back once a write in its own handler has
            // filled the socket, so look again shortly as well.
            if (unsentBytes() >= kStreamBound && !m_pumpTimer.isActive())
                m_pumpTimer.start();
            return false;
        case ReplyStream::End::Failed: close(); return false;
        case ReplyStream::End::Complete: break;
        }
        if (!streaming.tailWritten) {
            if (!streaming.headOnly)
                m_socket->write("0\r\n\r\n", 5);
            streaming.tailWritten = true;
        }
        return true;
    }

public:
    void cancelStreams()
    {
        for (auto &[sequence, streaming] : m_streams)
            streaming.stream->cancel();
    }

private:
    // Replies go out now rather than on the next turn of the event loop (and with TLS, a turn
    // later still): a turn costs a wake-up and a pass over all sockets, and the client waits.
    void flush()
    {
        if (unsentBytes() > 0)
            m_socket->flush();
    }

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        cancelStreams();
        m_timer.stop();
        m_pumpTimer.stop();
        m_server.m_connections.erase(m_id);
        --m_server.m_load;
        m_socket->abort();
        deleteLater();
    }

    HttpServer &m_server;
    quint64 m_id;
    QTcpSocket *m_socket;
    RequestReader m_reader;
    QByteArray m_input; // read from the socket, not yet taken by the reader
    QTimer m_timer;
    QTimer m_pumpTimer;
    Phase m_phase = Phase::Idle;
    qint64 m_windowBodyBytes = 0;
    bool m_continueSent = false;
    bool m_stopReading = false;
    bool m_shutDown = false;
    bool m_closed = false;
    bool m_inRead = false;
    bool m_readAgain = false;
    bool m_inRun = false;
    bool m_runAgain = false;
    bool m_inWrite = false;
    bool m_writeAgain = false;
    std::deque<Waiting> m_waiting;
    int m_running = 0;
    bool m_runningUnsafe = false;
    quint64 m_nextSequence = 0;
    quint64 m_nextToWrite = 0;
    std::map<quint64, Response> m_finished;
    std::map<quint64, Streaming> m_streams;
};

HttpServer::HttpServer(const Router &router, Pools pools, Options options, QObject *parent)
    : QObject(parent), m_router(router), m_pools(pools), m_options(std::move(options)),
      m_acceptRetry(this) // a child, so it moves to the server's thread with it
{
    m_acceptRetry.setSingleShot(true);
    connect(&m_acceptRetry, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier && m_accepting)
            m_acceptNotifier->setEnabled(true);
    });
}

HttpServer::~HttpServer()
{
    const auto connections = std::move(m_connections);
    m_connections.clear();
    for (const auto &[id, connection] : connections)
        delete connection;
    delete m_acceptNotifier;
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

quint16 HttpServer::start(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls,
                          QString *error)
{
    const int fd = sharedListeningSocket(address, port, error);
    if (fd < 0)
        return 0;
    sockaddr_storage bound = {};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return 0;
    }
    m_listenFd = fd;
    m_tls = tls;
    m_acceptNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    m_acceptNotifier->setEnabled(false);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &HttpServer::acceptPending);
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
}

void HttpServer::acceptConnections()
{
    m_accepting = true;
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(true);
}

void HttpServer::cancelReplies()
{
    for (const auto &[id, connection] : m_connections)
        connection->cancelStreams();
}

void HttpServer::stopAccepting()
{
    m_accepting = false;
    m_acceptRetry.stop();
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(false);
}

namespace {

// A connection on its way to another thread; closed if that thread ends before taking it.
struct HandedConnection
{
    explicit HandedConnection(int socket) : fd(socket) {}
    HandedConnection(const HandedConnection &) = delete;
    HandedConnection &operator=(const HandedConnection &) = delete;
    ~HandedConnection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

} // namespace

// The kernel spreads connections over the listeners by a hash of their addresses, which leaves
// one thread with many more than another when there are few; each accepted connection goes to
// the server with the fewest instead.
void HttpServer::acceptPending()
{
    for (int i = 0; i < 64 && m_accepting; ++i) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                pauseAccepting(errno);
            return;
        }
        m_acceptBackoffMs = 0;
        HttpServer *target = this;
        for (HttpServer *sibling : std::as_const(m_siblings)) {
            if (sibling->m_load.load(std::memory_order_relaxed) < target->m_load.load(std::memory_order_relaxed))
                target = sibling;
        }
        ++target->m_load;
        if (target == this) {
            adopt(fd);
            continue;
        }
        auto handed = std::make_shared<HandedConnection>(fd);
        QMetaObject::invokeMethod(
            target,
            [target, handed] {
                const int taken = std::exchange(handed->fd, -1);
                target->adopt(taken);
            },
            Qt::QueuedConnection);
    }
}

// A connection counted in m_load already.
void HttpServer::adopt(int fd)
{
    // Each reply is written whole at once; Nagle's algorithm would only hold back the tail of a
    // reply that TLS splits into records until the client's delayed acknowledgement (40 ms).
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
    if (m_tls)
        static_cast<QSslSocket *>(socket)->setSslConfiguration(*m_tls);
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        ::close(fd);
        --m_load;
        return;
    }
    const quint64 id = m_nextConnectionId++;
    m_connections.emplace(id, new Connection(*this, id, socket, m_tls.has_value()));
}

// Out of file descriptors (or memory): the pending connection stays in the kernel's queue, and
// a level-triggered notifier would fire again at once. Stop looking, say so once (a minute of
// quiet for all listeners together), try again a little later, waiting longer each time.
void HttpServer::pauseAccepting(int error)
{
    static std::atomic<qint64> lastWarning{0};
    m_acceptNotifier->setEnabled(false);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 last = lastWarning.load();
    if (now - last > 60 * 1000 && lastWarning.compare_exchange_strong(last, now))
        qWarning().noquote() << "Cannot accept connections:" << QString::fromLocal8Bit(std::strerror(error))
                             << "- waiting for resources";
    m_acceptBackoffMs = m_acceptBackoffMs == 0 ? 25 : std::min(1000, m_acceptBackoffMs * 2);
    m_acceptRetry.start(m_acceptBackoffMs);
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

std::optional<Response> HttpServer::dispatch(quint64 connectionId, const QHostAddress &peer, quint64 sequence,
                                             Request request, bool headOnly, bool close,
                                             std::shared_ptr<ReplyStream> *streamOut)
{
    request.clientAddress = clientAddressOf(peer, request.header("X-Forwarded-For"));
    HttpServer *server = this;
    QElapsedTimer timer;
    timer.start();
    const Cost cost = m_router.costOf(request);
    if (cost == Cost::Read && m_options.inlineReadRows > 0) {
        try {
            const RowBudget budget(m_options.inlineReadRows);
            Response response = m_router.dispatch(request);
            response.closeConnection = response.closeConnection || close;
            response.headOnly = headOnly;
            if (m_options.accessLog)
                logAccess(request, response, headOnly, timer);
            return response;
        } catch (const RowBudget::Spent &) {
            // A long list: read it again on a reader thread.
        }
    }
    WorkerPool &pool = cost == Cost::Read ? m_pools.read : cost == Cost::Heavy ? m_pools.heavy : m_pools.light;
    // A read may be long: its reply goes out in pieces as it is read.
    std::shared_ptr<ReplyStream> stream;
    if (cost == Cost::Read) {
        stream = std::make_shared<ReplyStream>(kStreamBound, m_options.idleTimeoutMs, [server, connectionId] {
            QMetaObject::invokeMethod(
                server,
                [server, connectionId] {
                    const auto it = server->m_connections.find(connectionId);
                    if (it != server->m_connections.end())
                        it->second->pump();
                },
                Qt::QueuedConnection);
        });
        *streamOut = stream;
    }
    // The pools are stopped before the servers go away, so `server` outlives every job.
    pool.post([server, connectionId, sequence, close, headOnly, timer, accessLog = m_options.accessLog,
               router = &m_router, request = std::move(request), stream] {
        Response response;
        {
            const ReplyStream::Scope scope(stream.get());
            try {
                response = router->dispatch(request);
            } catch (const ReplyStream::Stopped &) {
                // The connection has gone, or its client stopped taking the reply.
                response = Response::error(503, QStringLiteral("The reply was not taken in time"));
            }
        }
        if (stream && stream->started()) {
            stream->finish(response.streamed);
            response.body.clear();
        }
        response.closeConnection = response.closeConnection || close;
        response.headOnly = headOnly;
        if (accessLog)
            logAccess(request, response, headOnly, timer);
        QMetaObject::invokeMethod(
            server,
            [server, connectionId, sequence, response = std::move(response)]() mutable {
                server->deliver(connectionId, sequence, std::move(response));
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

void HttpServer::deliver(quint64 connectionId, quint64 sequence, Response response)
{
    const auto it = m_connections.find(connectionId);
    if (it != m_connections.end())
        it->second->finish(sequence, std::move(response));
}

} // namespace tolvar
