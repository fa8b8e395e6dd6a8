#include "core/timetracking/work_logs_controller.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "core/platform/memory_policy.h"

#include <QDebug>
#include <QPointer>
#include <QThreadPool>

#include <utility>

namespace tolvar {

namespace {

// A long list hands its pages back to the system one by one when it goes (tens of
// milliseconds for 50,000 logs); that is done on a worker, so a reload costs the window only
// the swap. Records are immutable and their sharing thread-safe. After a long list came or
// went, the memory freed on the way (the reply, the old list) goes back to the system too.
void releaseOnWorker(WorkLogList list, qsizetype received = 0)
{
    if (list.size() < 1000 && received < 1000)
        return;
    QThreadPool::globalInstance()->start([list = std::move(list)]() mutable {
        list = WorkLogList();
        releaseFreeMemory();
    });
}

} // namespace

WorkLogsController::WorkLogsController(QObject *parent) : QObject(parent) {}

WorkLogsController::~WorkLogsController() = default;

std::unique_ptr<WorkLogsController> WorkLogsController::create(AppControllers &controllers)
{
    auto controller = std::make_unique<WorkLogsController>();
    WorkLogsController *self = controller.get();
    controllers.account().bind(
        self, [self]() { self->dropAccountData(); },
        [self]() { detached(self->refresh(), QStringLiteral("WorkLogs refresh error: ")); });
    controller->attach();
    return controller;
}

void WorkLogsController::attach()
{
    if (!_subscription.isActive()) {
        _subscription = tolvarRefresh().subscribe([this]() {
            detached(refresh(), QStringLiteral("WorkLogs refresh error: "));
        });
    }
    detached(refresh(), QStringLiteral("WorkLogs refresh error: "));
}

void WorkLogsController::dispose() { _subscription.cancel(); }

void WorkLogsController::dropAccountData()
{
    m_reloads.invalidate();
    releaseOnWorker(std::exchange(m_logs, WorkLogList()));
    ++m_logsRevision;
    Q_EMIT changed();
}

QCoro::Task<> WorkLogsController::refresh()
{
    QPointer<WorkLogsController> self(this);
    const quint64 ticket = m_reloads.begin();
    Q_EMIT changed();
    std::optional<WorkLogList> fresh;
    try {
        fresh = co_await ApiClient::instance().getWorkLogs();
    } catch (...) {
        qDebug().noquote() << QStringLiteral("WorkLogs refresh error: ") + errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (m_reloads.end(ticket, fresh.has_value())) {
        const qsizetype received = fresh->size();
        releaseOnWorker(std::exchange(m_logs, std::move(*fresh)), received);
        ++m_logsRevision;
    } else if (fresh) {
        releaseOnWorker(std::move(*fresh)); // overtaken by a later reload
    }
    Q_EMIT changed();
}

QCoro::Task<> WorkLogsController::restore(WorkLog deleted)
{
    // The eight members a log is written with, in their order; the backend's own (the id, its
    // time stamps) stay behind.
    static const char *const keys[] = {"project_name",    "start_time",    "end_time",      "hourly_rate",
                                       "daily_flat_rate", "break_minutes", "include_break", "saved_tax"};
    const Json record = deleted.toJson();
    Json body = Json::object();
    for (const char *key : keys)
        if (const auto it = record.find(key); record.is_object() && it != record.end())
            body[key] = *it;
    co_await ApiClient::instance().createWorkLog(std::move(body));
    tolvarRefresh().send();
}

} // namespace tolvar
