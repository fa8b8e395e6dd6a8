// For load balancers, proxies and service managers: /api/health reports the storage,
// /health/live says the process answers, /health/ready that the database answers in time.
#include "config/server_config.h"
#include "core/services.h"
#include "http/router.h"
#include "storage/database.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvar {

namespace {

// Runs "SELECT 1" on a thread of its own so a database that hangs holds up that thread only;
// callers wait at most the bound. While a probe runs, callers share its answer instead of
// queueing probes behind it.
class ReadinessProbe
{
public:
    explicit ReadinessProbe(Database &db) : m_db(db), m_thread([this] { run(); }) {}

    ~ReadinessProbe()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    enum class Outcome { Ready, Failed, TooSlow };

    Outcome check(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(m_mutex);
        // A probe already running may have started long ago: wait for the one after it.
        const quint64 wanted = m_started + 1;
        m_requested = std::max(m_requested, wanted);
        m_wake.notify_all();
        if (!m_done.wait_for(lock, bound, [&] { return m_finished >= wanted; }))
            return Outcome::TooSlow;
        return m_lastOk ? Outcome::Ready : Outcome::Failed;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_requested > m_started; });
            if (m_stop)
                break;
            const quint64 probe = ++m_started;
            m_running = true;
            lock.unlock();
            bool ok = true;
            try {
                m_db.read([](Sql &sql) { sql.exec(QStringLiteral("SELECT 1")); });
            } catch (const std::exception &error) {
                ok = false;
                if (m_lastOk || probe == 1) // once per outage, not once per probe
                    qWarning().noquote() << "Readiness check: the database did not answer -" << error.what();
                m_db.releaseThreadConnection(); // the next probe connects afresh
            }
            lock.lock();
            m_running = false;
            m_finished = probe;
            m_lastOk = ok;
            m_done.notify_all();
        }
        lock.unlock();
        m_db.releaseThreadConnection();
    }

    Database &m_db;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    quint64 m_requested = 0; // probes asked for, numbered from 1
    quint64 m_started = 0;
    quint64 m_finished = 0;
    bool m_running = false;
    bool m_lastOk = false;
    bool m_stop = false;
    std::thread m_thread; // last: starts once the state above is set up
};

} // namespace

void addHealthRoutes(Router &router, Services &services)
{
    Database &db = services.database;
    router.add("GET", QStringLiteral("/api/health"), Access::Public, [&db](Context &) {
        Json storage = Json::object();
        storage["engine"] = jstr(db.engineName());
        try {
            storage["schemaVersion"] = db.schemaVersion();
            storage["state"] = "ok";
        } catch (const std::exception &error) {
            qWarning().noquote() << "Health check: storage unreachable -" << error.what();
            storage["state"] = "unreachable";
            Json body = Json::object();
            body["message"] = "The storage engine is not reachable";
            body["status"] = "unavailable";
            body["storage"] = storage;
            return Response::json(body, 503);
        }
        Json body = Json::object();
        body["status"] = "ok";
        body["storage"] = storage;
        return Response::json(body);
    }, Cost::Read);

    // Answered on the connection's thread: if this replies, the process serves requests.
    router.add("GET", QStringLiteral("/health/live"), Access::Public, [](Context &) {
        Json body = Json::object();
        body["status"] = "live";
        return Response::json(body);
    }, Cost::Read);

    // Waits up to the bound, so it runs on a worker, never on a connection's thread.
    auto probe = std::make_shared<ReadinessProbe>(db);
    const std::chrono::milliseconds bound(services.config.readyTimeoutMs);
    router.add("GET", QStringLiteral("/health/ready"), Access::Public, [probe, bound](Context &) {
        Json body = Json::object();
        switch (probe->check(bound)) {
        case ReadinessProbe::Outcome::Ready:
            body["status"] = "ready";
            return Response::json(body);
        case ReadinessProbe::Outcome::Failed:
            body["status"] = "unavailable";
            body["message"] = "The database is not reachable";
            return Response::json(body, 503);
        case ReadinessProbe::Outcome::TooSlow:
            break;
        }
        body["status"] = "unavailable";
        body["message"] = jstr(QStringLiteral("The database did not answer within %1 ms").arg(bound.count()));
        return Response::json(body, 503);
    });
}

} // namespace tolvar
