#include "core/timetracking/work_logs_controller.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"

#include <QDebug>
#include <QPointer>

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
    m_logs = {};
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
        m_logs = std::move(*fresh);
        ++m_logsRevision;
    }
    Q_EMIT changed();
}
