#pragma once

#include "core/backend/json.h"
#include "core/timetracking/tolvar_refresh.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

class AppControllers;

// The signed-in user's work logs, in the order the backend returned them, held exactly as
// received. Reloads on every tolvarRefresh event once attached. Records are never patched
// locally: every change goes to the backend and is then reloaded.
class WorkLogsController : public QObject
{
    Q_OBJECT

public:
    explicit WorkLogsController(QObject *parent = nullptr);
    ~WorkLogsController() override;
    // Created and attached at once.
    static std::unique_ptr<WorkLogsController> create(AppControllers &controllers);

    const JsonList &logs() const { return m_logs; }
    bool isLoading() const { return m_isLoading; }
    // Grows by one every time `logs` is replaced, so views can skip notifications that
    // only concern `isLoading`.
    quint64 logsRevision() const { return m_logsRevision; }

    // Subscribes to tolvarRefresh (once, however often it is called), then starts a reload.
    void attach();
    // Reloads `logs`; a failure keeps the previous list and writes one line to the debug log.
    // Overlapping reloads are not merged: each replaces `logs` when its reply arrives.
    QCoro::Task<> refresh();
    // Stops listening to tolvarRefresh.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    JsonList m_logs;
    bool m_isLoading = false;
    quint64 m_logsRevision = 0;
    TolvarRefresh::Subscription _subscription;
};
