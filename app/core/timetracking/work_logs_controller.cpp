#include "core/timetracking/work_logs_controller.h"

#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"

#include <QDebug>
#include <QPointer>

WorkLogsController::WorkLogsController(QObject *parent) : QObject(parent) {}

WorkLogsController::~WorkLogsController() = default;

std::unique_ptr<WorkLogsController> WorkLogsController::create(AppControllers &)
{
    auto controller = std::make_unique<WorkLogsController>();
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

QCoro::Task<> WorkLogsController::refresh()
{
    QPointer<WorkLogsController> self(this);
    m_isLoading = true;
    Q_EMIT changed();
    try {
        JsonList fresh = co_await ApiClient::instance().getWorkLogs();
        if (!self)
            co_return;
        m_logs = std::move(fresh);
        ++m_logsRevision;
    } catch (...) {
        qDebug().noquote() << QStringLiteral("WorkLogs refresh error: ") + errorText(std::current_exception());
        if (!self)
            co_return;
    }
    m_isLoading = false;
    Q_EMIT changed();
}
