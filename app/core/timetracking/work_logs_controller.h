#pragma once

#include "core/reload_sequence.h"
#include "core/timetracking/tolvar_refresh.h"
#include "core/timetracking/work_log.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

namespace tolvar {

class AppControllers;

// The signed-in user's work logs, in the order the backend returned them, held as compact
// records that keep each record as received. Reloads on every tolvarRefresh event once
// attached. Records are never patched locally: every change goes to the backend and is then
// reloaded. The list belongs to one account: it is dropped when the session ends and reloaded
// when the next one starts.
class WorkLogsController : public QObject
{
    Q_OBJECT

public:
    explicit WorkLogsController(QObject *parent = nullptr);
    ~WorkLogsController() override;
    // Created and attached at once; follows the account of `controllers`.
    static std::unique_ptr<WorkLogsController> create(AppControllers &controllers);

    // Shared, never changed in place: a copy costs nothing and stays as it is.
    const WorkLogList &logs() const { return m_logs; }
    // True while any reload runs.
    bool isLoading() const { return m_reloads.isRunning(); }
    // Grows by one every time `logs` is replaced, so views can skip notifications that
    // only concern `isLoading`.
    quint64 logsRevision() const { return m_logsRevision; }

    // Subscribes to tolvarRefresh (once, however often it is called), then starts a reload.
    void attach();
    // Reloads `logs`; a failure keeps the previous list and writes one line to the debug log.
    // Overlapping reloads are not merged, but a reply never replaces a newer one already
    // shown, whatever order they arrive in.
    QCoro::Task<> refresh();
    // Creates a deleted log again (under a new id) with the values it had, as the backend sent
    // them, then announces the change on tolvarRefresh. Throws what the backend call threw.
    QCoro::Task<> restore(WorkLog deleted);
    // Stops listening to tolvarRefresh.
    void dispose();
    // Forgets the account's logs; replies to reloads still in flight are dropped.
    void dropAccountData();

Q_SIGNALS:
    void changed();

private:
    WorkLogList m_logs;
    ReloadSequence m_reloads;
    quint64 m_logsRevision = 0;
    TolvarRefresh::Subscription _subscription;
};

} // namespace tolvar
