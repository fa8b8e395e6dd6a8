#pragma once

#include "http/response.h"
#include "http/router.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>

class QSocketNotifier;

namespace tolvar {

class ReplyStream;
class RequestMetrics;
class WorkerPool;

// HTTP/1.1 over Qt's sockets with a strict request reader. Its event-loop thread moves bytes
// (accepting, TLS, reading requests, writing replies) and answers short reads itself; every
// other request is handed to a worker pool, and replies go back on each connection in the order
// its requests came. Several of these, each in a thread of its own, share one port and spread
// the connections evenly among themselves.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        qint64 maxBodyBytes = 25 * 1024 * 1024;
        int maxHeadBytes = 32 * 1024;
        QList<QHostAddress> trustedProxies;
        bool accessLog = false;
        bool jsonLog = false;
        RequestMetrics *metrics = nullptr; // counts requests when set // one JSON line per request (instead of the access log's text line)
        int idleTimeoutMs = 60 * 1000;      // between requests
        int headTimeoutMs = 30 * 1000;      // from a request's first byte to the end of its headers
        int handshakeTimeoutMs = 10 * 1000; // TLS
        int minBodyBytesPerSecond = 1024;   // measured over windows of bodyWindowMs
        int bodyWindowMs = 10 * 1000;
        int maxPipelined = 16; // requests of one connection held (waiting, running or unsent)
        // Rows a read may take on the connection's own thread before it goes to the read pool
        // instead; 0 sends every read there.
        int inlineReadRows = 0;
    };

    // The threads requests run on, by the cost of their route.
    struct Pools
    {
        WorkerPool &read;
        WorkerPool &light;
        WorkerPool &heavy;
    };

    HttpServer(const Router &router, Pools pools, Options options, QObject *parent = nullptr);
    ~HttpServer() override;

    // Listens on address:port (0 picks one); TLS when a configuration is given. Returns the port,
    // or 0 with *error set. The socket is opened with SO_REUSEPORT, so servers in other threads
    // can listen on the same port and the kernel spreads the connections over them.
    quint16 start(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls,
                  QString *error);

    // The servers of the other threads on this port; each accepted connection goes to whichever
    // of them (this one included) has the fewest. Set before acceptConnections().
    void setSiblings(QList<HttpServer *> siblings) { m_siblings = std::move(siblings); }

    // Connections wait in the kernel's queue until this is called (the server is set up fully first).
    void acceptConnections();
    // No more connections are taken or handed over; called on every sibling before any is deleted.
    void stopAccepting();
    // Readers still writing a reply stop at their next piece (on shutdown, before the pools end).
    void cancelReplies();

private:
    class Connection;
    friend class Connection;

    void acceptPending();
    void adopt(int fd);
    void pauseAccepting(int error);
    QString clientAddressOf(const QHostAddress &peer, const QByteArray &forwardedFor) const;
    // The reply when the request was answered on this thread, otherwise nothing: it runs on a
    // pool and its reply comes through deliver().
    // A read that runs on a pool gets a stream for its reply, given back in *stream.
    std::optional<Response> dispatch(quint64 connectionId, const QHostAddress &peer, quint64 sequence, Request request,
                                     bool headOnly, bool close, std::shared_ptr<ReplyStream> *stream);
    void deliver(quint64 connectionId, quint64 sequence, Response response);
    // A request is answered: its reply carries its id, and it goes into the log when asked.
    // streamedBytes: the body that went out through a stream, -1 when it is in the response.
    void noteAnswer(const Request &request, int route, Response &response, bool headOnly, const QElapsedTimer &timer,
                    qint64 streamedBytes) const;

    const Router &m_router;
    Pools m_pools;
    Options m_options;
    std::optional<QSslConfiguration> m_tls;
    int m_listenFd = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer m_acceptRetry;
    int m_acceptBackoffMs = 0;
    quint64 m_nextConnectionId = 1;
    std::unordered_map<quint64, Connection *> m_connections;
    QList<HttpServer *> m_siblings;
    std::atomic<int> m_load{0}; // connections open or handed to this server, read by its siblings
    bool m_accepting = false;
};

} // namespace tolvar
