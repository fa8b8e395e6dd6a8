// The listening side of an HttpServer: its socket, shared by the servers of all threads on the
// port, and the hand-out of accepted connections to whichever server has the fewest.
#include "http/connection.h"

#include <QDateTime>
#include <QDebug>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>

#include <atomic>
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

} // namespace tolvar
