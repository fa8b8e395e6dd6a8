#pragma once

#include "core/backend/json.h"
#include "core/timetracking/work_log.h"
#include "core/timetracking/work_log_entry.h"
#include "ui/widgets/action_dialog.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>

#include <memory>
#include <optional>

class QComboBox;

namespace tolvar {

class AppControllers;
class ModalOverlay;
class TextField;
class TimerController;

// What the finish dialog remembers between openings while the timer screen exists.
struct FinishSessionMemory
{
    std::optional<QString> selectedProject;
    QString newProjectName;
    QString taxPercent = QStringLiteral("21");
};

// "FINISH SESSION": turns the stopped session into one new work log. SAVE sends it, resets
// the timer and announces the change; DISCARD resets the timer. A failed save keeps the
// dialog open with its values. A click outside closes it and leaves the session held.
// While a save runs, SAVE shows progress and neither a press nor Enter sends another log.
class FinishSessionDialog : public ActionDialog
{
    Q_OBJECT

public:
    struct Session
    {
        QDateTime start;
        int breakMinutes = 0;
        // A session taken up after the app was lost ends when the app was last seen, not now.
        std::optional<QDateTime> end;
    };

    static ModalOverlay *open(QWidget *context, AppControllers &controllers, std::shared_ptr<FinishSessionMemory> memory,
                              Session session);

    // The log SAVE sends now.
    WorkLogEntry entry() const;
    bool isSaving() const { return isBusy(); }

protected:
    void act() override;

private:
    FinishSessionDialog(AppControllers &controllers, std::shared_ptr<FinishSessionMemory> memory, Session session);
    void chooseProject(int index);
    void discard();
    static QCoro::Task<> store(Json record, QPointer<TimerController> timer);

    TimerController &m_timer;
    std::shared_ptr<FinishSessionMemory> m_memory;
    Session m_session;
    WorkLogList m_knownLogs;
    double m_hourlyRate = 0.0;
    double m_flatRate = 0.0;
    bool m_paidBreak = false;

    QComboBox *m_project;
    TextField *m_newProject;
    TextField *m_tax;
    TextField *m_hourly;
    TextField *m_flat;
};

} // namespace tolvar
