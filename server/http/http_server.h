#pragma once

#include "http/response.h"
#include "http/router.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>

#include <optional>

namespace tolvar {

class WorkerPool;

// HTTP/1.1 on Qt HttpServer. Its event-loop thread only moves bytes (TLS, parsing, writing);
// every request is handed to the worker pool, and replies go back on each connection in the
// order its requests came. Several of these, each in a thread of its own, can share one port.
class HttpServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Options
    {
        qint64 maxBodyBytes = 25 * 1024 * 1024;
        QList<QHostAddress> trustedProxies;
        bool accessLog = false;
        int idleTimeoutMs = 60 * 1000;
    };

    HttpServer(const Router &router, WorkerPool &pool, WorkerPool &heavyPool, Options options,
               QObject *parent = nullptr);

    // Listens on address:port (0 picks one); TLS when a configuration is given. Returns the port,
    // or 0 with *error set. The socket is opened with SO_REUSEPORT, so servers in other threads
    // can listen on the same port and the kernel spreads the connections over them.
    quint16 start(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls,
                  QString *error);

    // Connections wait in the kernel's queue until this is called (the server is set up fully first).
    void acceptConnections();

    // Internal: called by the listening sockets for each new connection, before the parser.
    void watchConnection(QTcpSocket *socket);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    class Connection;

    QString clientAddressOf(const QHostAddress &peer, const QByteArray &forwardedFor) const;
    void deliver(QTcpSocket *socket, quint64 sequence, Response response);
    void refuseOversized(Connection *connection);

    const Router &m_router;
    WorkerPool &m_pool;
    WorkerPool &m_heavyPool;
    Options m_options;
};

} // namespace tolvar
