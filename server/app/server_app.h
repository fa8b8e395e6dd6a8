#pragma once

#include "config/server_config.h"
#include "http/router.h"

#include <QObject>
#include <QTimer>

#include <QThread>

#include <memory>
#include <vector>

namespace tolvar {

class Database;
class DatabaseLock;
class RequestMetrics;
class HttpServer;
class Mailer;
class RateLimiter;
class WorkerPool;
struct Services;

// The whole server: storage, mail, routes, worker threads and the listening socket.
class ServerApp : public QObject
{
    Q_OBJECT

public:
    explicit ServerApp(ServerConfig config, QObject *parent = nullptr);
    ~ServerApp() override;

    // Opens the storage (applying migrations) and listens. False with *error set on failure.
    bool start(QString *error);

    quint16 port() const { return m_port; }
    quint16 metricsPort() const { return m_metricsPort; } // 0: no /metrics listener
    QString baseUrl() const; // scheme://host:port as listened on

private:
    void maintain();

    ServerConfig m_config;
    quint16 m_port = 0;
    quint16 m_metricsPort = 0;
    std::unique_ptr<DatabaseLock> m_databaseLock; // SQLite: no restore while the server runs
    std::unique_ptr<Database> m_database;
    std::unique_ptr<Mailer> m_mailer;
    std::unique_ptr<RateLimiter> m_limiter;
    Router m_router;
    std::unique_ptr<Services> m_services;
    // One HTTP server per core, each in an event-loop thread of its own, all on one port.
    // Declared before the pool so the pool (whose jobs reply through them) ends first.
    struct Listener
    {
        std::unique_ptr<QThread> thread;
        HttpServer *server = nullptr; // lives in `thread`
    };
    std::vector<Listener> m_listeners;
    std::unique_ptr<WorkerPool> m_readPool;
    std::unique_ptr<WorkerPool> m_pool;
    std::unique_ptr<WorkerPool> m_heavyPool;
    // /metrics on an address of its own, so the public port never shows it.
    std::unique_ptr<RequestMetrics> m_metrics;
    Router m_metricsRouter;
    Listener m_metricsListener;
    std::unique_ptr<WorkerPool> m_metricsPool;
    bool startMetrics(QString *error);
    QTimer m_maintenance;
};

} // namespace tolvar
