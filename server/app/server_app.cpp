/*
 * Builds the running server from its configuration and takes it down again. start opens the
 * storage, registers the routes, creates three worker pools and binds several listeners, each on
 * its own thread and sharing one port; they accept connections only after all of them are bound.
 * An optional metrics listener has its own router, pool and thread. A timer posts clean-up work to
 * the light pool. The destructor stops these parts in a fixed order, and also handles a start that
 * failed halfway.
 */
#include "app/server_app.h"

#include "accounts/email_tokens.h"
#include "accounts/rate_limiter.h"
#include "accounts/sessions.h"
#include "core/services.h"
#include "config/database_url.h"
#include "core/log.h"
#include "core/metrics.h"
#include "http/http_server.h"
#include "http/worker_pool.h"
#include "mail/mailer.h"
#include "resources/idempotency.h"
#include "resources/records.h"
#include "storage/backup.h"
#include "storage/database.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>

#include <algorithm>

namespace tolvar {

namespace {

// Reads the certificate chain and private key into a TLS configuration. On failure it returns
// nullopt and puts the reason in *error, so error must not be null.
std::optional<QSslConfiguration> loadTls(const ServerConfig &config, QString *error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(config.tlsCertFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("No PEM certificate could be read from %1").arg(config.tlsCertFile);
        return std::nullopt;
    }
    QFile keyFile(config.tlsKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the key file %1").arg(config.tlsKeyFile);
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // QSslKey has to be told the algorithm and is null when the PEM data does not match it, so
    // each kind is tried until one loads.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    // No passphrase is supplied above, so an encrypted key also ends up here.
    if (key.isNull()) {
        *error = QStringLiteral("No unencrypted PEM private key could be read from %1").arg(config.tlsKeyFile);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients are not asked for a certificate of their own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

} // namespace

ServerApp::ServerApp(ServerConfig config, QObject *parent) : QObject(parent), m_config(std::move(config)) {}

// Must run on a thread other than the listeners' own, because the blocking calls below wait for
// those threads to answer.
ServerApp::~ServerApp()
{
    // A further timeout would post clean-up work to a pool that is about to go.
    m_maintenance.stop();
    // The metrics listener goes first: its gauges hold plain pointers to the three worker pools
    // that are ended further down. The pointer is null when metrics are off.
    if (HttpServer *server = m_metricsListener.server) {
        QMetaObject::invokeMethod(server, &HttpServer::cancelReplies, Qt::BlockingQueuedConnection);
        m_metricsPool.reset();
        // The server object lives on its listener's thread, so it is deleted there, while that
        // thread's event loop still runs; quit comes afterwards.
        QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        m_metricsListener.thread->quit();
        m_metricsListener.thread->wait();
    }
    // A reader waiting for a slow client to take its reply would hold up the end of its pool.
    for (Listener &listener : m_listeners) {
        if (listener.server)
            QMetaObject::invokeMethod(listener.server, &HttpServer::cancelReplies, Qt::BlockingQueuedConnection);
    }
    m_readPool.reset();
    m_pool.reset();
    m_heavyPool.reset();
    // No listener hands a connection to a sibling that is already gone.
    for (Listener &listener : m_listeners) {
        if (listener.server)
            QMetaObject::invokeMethod(listener.server, &HttpServer::stopAccepting, Qt::BlockingQueuedConnection);
    }
    // Null when start failed before the database was created.
    Database *database = m_database.get();
    for (Listener &listener : m_listeners) {
        if (listener.server) {
            HttpServer *server = listener.server;
            QMetaObject::invokeMethod(
                server,
                [server, database] {
                    delete server;
                    if (database) // a connection opened by the reads it answered itself
                        database->releaseThreadConnection();
                },
                Qt::BlockingQueuedConnection);
        }
        // quit only asks the event loop to end; wait makes sure the thread has finished before its
        // QThread object is destroyed.
        listener.thread->quit();
        listener.thread->wait();
    }
}

QString ServerApp::baseUrl() const
{
    QString host = m_config.listenHost;
    if (m_config.listenAddress == QHostAddress::Any || m_config.listenAddress == QHostAddress::AnyIPv6
        || m_config.listenAddress == QHostAddress::AnyIPv4)
        host = QStringLiteral("localhost");
    else if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3").arg(m_config.tls() ? QStringLiteral("https") : QStringLiteral("http"), host).arg(m_port);
}

// Returns false with the reason in *error at the first step that fails. Whatever was created by
// then stays in the members, and the destructor takes it down.
bool ServerApp::start(QString *error)
{
    QString problem;
    const std::optional<DatabaseUrl> url = parseDatabaseUrl(m_config.databaseUrl, &problem);
    if (!url) {
        *error = QStringLiteral("--database: ") + problem;
        return false;
    }
    std::optional<QSslConfiguration> tls;
    // Loaded before the storage is touched, so a bad certificate or key stops the start without
    // opening the database.
    if (m_config.tls()) {
        tls = loadTls(m_config, error);
        if (!tls)
            return false;
    }

    // Kept in a member so that it is held as long as the server exists. It is taken before the
    // database is opened, because a restore could otherwise replace the file in between.
    if (url->engine == DatabaseUrl::Engine::Sqlite) {
        m_databaseLock = DatabaseLock::take(url->path, DatabaseLock::Mode::Shared, error);
        if (!m_databaseLock)
            return false;
    }
    m_database = std::make_unique<Database>(*url);
    try {
        m_database->prepare();
    } catch (const std::exception &failure) {
        *error = QStringLiteral("Storage %1: %2").arg(redactUrl(m_config.databaseUrl), QString::fromUtf8(failure.what()));
        m_database->releaseThreadConnection();
        return false;
    }
    // Connections belong to threads. This one is done with the database after prepare, since later
    // clean-up runs on a pool thread, so it gives its connection back.
    m_database->releaseThreadConnection();

    m_mailer = makeMailer(m_config);
    m_limiter = std::make_unique<RateLimiter>(*m_database);
    m_services = std::make_unique<Services>(Services{m_config, *m_database, *m_mailer, *m_limiter, {}});
    // Lets the router run a handler inside one Database::read. The Sql argument is ignored here
    // because run takes none.
    Database *storage = m_database.get();
    m_router.setReadScope(
        [storage](const std::function<Response()> &run) { return storage->read([&](Sql &) { return run(); }); });
    addHealthRoutes(m_router, *m_services);
    addAccountRoutes(m_router, *m_services);
    addRecordRoutes(m_router, *m_services);
    addProfileRoutes(m_router, *m_services);
    addArchiveRoutes(m_router, *m_services);
    addSupportRoutes(m_router, *m_services);
    addUpdateRoutes(m_router, *m_services);

    // Most of a write's time is the wait for its group's disk sync; enough workers keep groups full.
    const int workers = m_config.workers > 0 ? m_config.workers : std::clamp(16 * QThread::idealThreadCount(), 16, 64);
    Database *database = m_database.get();
    // With workers left unset, 1 core gives 16 threads, 2 give 32, and 4 or more reach the ceiling
    // of 64. The function passed along releases the database connection of the thread it runs on.
    m_pool = std::make_unique<WorkerPool>(workers, [database] { database->releaseThreadConnection(); });
    m_heavyPool = std::make_unique<WorkerPool>(std::max(2, QThread::idealThreadCount()),
                                               [database] { database->releaseThreadConnection(); });
    // Reads keep a core busy from start to end: a few threads taking them in turn finish each one
    // sooner than many threads sharing the cores, and the writers' threads stay free for writes.
    const int readers = 2 * QThread::idealThreadCount();
    m_readPool = std::make_unique<WorkerPool>(readers, [database] { database->releaseThreadConnection(); });

    if (m_config.metricsAddress) {
        // Filled in the router's index order, so position i here is route i there.
        std::vector<std::pair<QByteArray, QString>> routes;
        for (int i = 0; i < m_router.routeCount(); ++i)
            routes.emplace_back(m_router.routeMethod(i), m_router.routePattern(i));
        m_metrics = std::make_unique<RequestMetrics>(std::move(routes));
        const std::pair<QByteArray, WorkerPool *> pools[] = {
            {"read", m_readPool.get()}, {"light", m_pool.get()}, {"heavy", m_heavyPool.get()}};
        // Takes a function that measures one pool and returns a sampler that calls it for all
        // three, labelling each value like pool="read". The sampler copies the array of pointers,
        // so it outlives this block but not the pools themselves.
        auto perPool = [pools](auto value) {
            return [pools, value] {
                QList<std::pair<QByteArray, double>> samples;
                for (const auto &[name, pool] : pools)
                    samples.append({"pool=\"" + name + '"', double(value(*pool))});
                return samples;
            };
        };
        m_metrics->addGauge("tolvar_worker_threads", "Request worker threads, by pool.",
                            perPool([](WorkerPool &pool) { return pool.size(); }));
        m_metrics->addGauge("tolvar_worker_busy", "Request worker threads running a request, by pool.",
                            perPool([](WorkerPool &pool) { return pool.busy(); }));
        m_metrics->addGauge("tolvar_worker_queued", "Requests waiting for a worker thread, by pool.",
                            perPool([](WorkerPool &pool) { return pool.queued(); }));
        // Comes after the gauges are added, because from here on the metrics thread may read them.
        if (!startMetrics(error))
            return false;
    }

    HttpServer::Options options;
    // Null when metrics are off.
    options.metrics = m_metrics.get();
    options.maxBodyBytes = m_config.maxBodyBytes;
    options.trustedProxies = m_config.trustedProxies;
    options.accessLog = m_config.accessLog;
    options.jsonLog = m_config.jsonLog;
    options.headTimeoutMs = m_config.requestTimeoutSeconds * 1000;
    // Reading a body is never given longer than the configured request timeout, even where the
    // default window is larger.
    options.bodyWindowMs = std::min(options.headTimeoutMs, options.bodyWindowMs);
    // A short SQLite read takes less time than handing it to another thread and back. On
    // PostgreSQL every read waits for the network, which a connection's thread must not do.
    options.inlineReadRows = m_database->isPostgres() ? 0 : 500;
    // The first listener may pick the port; the others join it.
    quint16 port = m_config.port;
    // One listener per core, and at least one.
    const int listeners = std::max(1, QThread::idealThreadCount());
    for (int i = 0; i < listeners; ++i) {
        Listener listener;
        listener.thread = std::make_unique<QThread>();
        listener.thread->setObjectName(QStringLiteral("http-%1").arg(i));
        // Created without a parent, since moveToThread refuses an object that has one; the
        // destructor deletes it instead.
        listener.server = new HttpServer(m_router, {*m_readPool, *m_pool, *m_heavyPool}, options);
        listener.server->moveToThread(listener.thread.get());
        listener.thread->start();
        HttpServer *server = listener.server;
        quint16 bound = 0;
        QString problem;
        // The socket has to be opened on the thread that will serve it. The call blocks until that
        // is done, which is what makes it valid to capture the local variables by reference.
        QMetaObject::invokeMethod(
            server, [&, server] { bound = server->start(m_config.listenAddress, port, tls, &problem); },
            Qt::BlockingQueuedConnection);
        // Stored before the result is checked, so the destructor also ends the thread of a
        // listener that could not bind.
        m_listeners.push_back(std::move(listener));
        if (bound == 0) {
            *error = QStringLiteral("Cannot listen on %1:%2: %3").arg(m_config.listenHost).arg(port).arg(problem);
            return false;
        }
        // With a configured port of 0 the system picks one for the first listener, say 40123, and
        // the remaining ones then bind to 40123 as well.
        port = bound;
    }
    m_port = port;
    // Has to wait for the bound port, and is set before a listener accepts its first connection,
    // so handlers do not see it change.
    m_services->publicUrl = m_config.publicUrl.isEmpty() ? baseUrl() : m_config.publicUrl;
    QList<HttpServer *> servers;
    for (const Listener &listener : m_listeners)
        servers.append(listener.server);
    // A second pass, because the list of siblings is complete only when every listener is bound.
    // Each one learns its siblings before it accepts.
    for (const Listener &listener : m_listeners) {
        HttpServer *server = listener.server;
        QMetaObject::invokeMethod(
            server,
            [server, servers] {
                server->setSiblings(servers);
                server->acceptConnections();
            },
            Qt::QueuedConnection);
    }

    qInfo().noquote() << "Storage:" << m_database->engineName() << redactUrl(m_config.databaseUrl);
    qInfo().noquote() << "Mail:" << m_mailer->describe();
    qInfo().noquote() << "Threads:" << m_listeners.size() << "for connections and short reads," << readers
                      << "for long reads," << workers << "for other requests - links point to" << m_services->publicUrl;

    connect(&m_maintenance, &QTimer::timeout, this, &ServerApp::maintain);
    // Every ten minutes; the direct call below does the first round at once instead of after the
    // first interval.
    m_maintenance.start(10 * 60 * 1000);
    maintain();
    return true;
}

// Serves /metrics on an address and port of its own, apart from the public routes. Called by start
// only when a metrics address is configured, after m_metrics has been created.
bool ServerApp::startMetrics(QString *error)
{
    RequestMetrics *metrics = m_metrics.get();
    m_metricsRouter.add("GET", QStringLiteral("/metrics"), Access::Public, [metrics](Context &) {
        Response response;
        response.contentType = "text/plain; version=0.0.4; charset=utf-8";
        response.body = metrics->render();
        return response;
    }, Cost::Read);
    // HttpServer expects three pools, so this single one-thread pool is passed for each of them.
    // It gets no clean-up function because the metrics route does not use the database.
    m_metricsPool = std::make_unique<WorkerPool>(1, nullptr);
    HttpServer::Options options;
    options.maxBodyBytes = 0;
    options.inlineReadRows = 1; // answered on its own thread; it reads no rows
    m_metricsListener.thread = std::make_unique<QThread>();
    m_metricsListener.thread->setObjectName(QStringLiteral("metrics"));
    m_metricsListener.server =
        new HttpServer(m_metricsRouter, {*m_metricsPool, *m_metricsPool, *m_metricsPool}, options);
    m_metricsListener.server->moveToThread(m_metricsListener.thread.get());
    m_metricsListener.thread->start();
    HttpServer *server = m_metricsListener.server;
    const QHostAddress address = *m_config.metricsAddress;
    const quint16 port = m_config.metricsPort;
    QString problem;
    // Binding and accepting happen in one step here, as there are no siblings to wait for. The
    // nullopt means plain HTTP, even when the main listeners use TLS.
    QMetaObject::invokeMethod(
        server,
        [&, server] {
            m_metricsPort = server->start(address, port, std::nullopt, &problem);
            if (m_metricsPort != 0)
                server->acceptConnections();
        },
        Qt::BlockingQueuedConnection);
    if (m_metricsPort == 0) {
        *error = QStringLiteral("Cannot listen for metrics on %1:%2: %3").arg(m_config.metricsHost).arg(port).arg(problem);
        return false;
    }
    return true;
}

// Runs on the timer's thread but only posts the work, so database writes do not hold up the main
// event loop. The job's plain pointers stay valid because the destructor ends m_pool before the
// database and the limiter are destroyed.
void ServerApp::maintain()
{
    Database *database = m_database.get();
    RateLimiter *limiter = m_limiter.get();
    m_pool->post([database, limiter] {
        try {
            // If this write throws, limiter->prune is skipped as well and both are tried again at
            // the next round.
            database->write([](Sql &sql) {
                sessions::prune(sql);
                emailTokens::prune(sql);
                idempotency::prune(sql);
            });
            limiter->prune();
        } catch (const std::exception &error) {
            qWarning().noquote() << "Clean-up of expired tokens failed:" << error.what();
        }
        // A separate try block, so a failed clean-up does not keep this step from running. A count
        // of 0 is not logged, which keeps idle rounds silent.
        try {
            if (const qint64 kept = records::keepMissingReplies(*database))
                qInfo().noquote() << "Wrote the list text of" << kept << "records";
        } catch (const std::exception &error) {
            qWarning().noquote() << "Writing the list text of records failed:" << error.what();
        }
    });
}

} // namespace tolvar
