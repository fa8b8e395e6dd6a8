#pragma once

#include "core/backend/json.h"
#include "core/timetracking/work_log.h"
#include "ui/timetracking/time_tracking_widgets.h"
#include "core/timetracking/work_log_entry.h"
#include "ui/widgets/action_dialog.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QTime>

#include <optional>

class QComboBox;

namespace tolvar {

class AppControllers;
class TextField;

// "ENTRY": a work log entered by hand, or the editor of an existing one. SAVE SESSION
// creates or replaces the record and announces the change; a failed save keeps the dialog
// open with its values. While a save runs, SAVE SESSION shows progress and neither a press nor
// Enter sends the log again.
class ManualEntryDialog : public ActionDialog
{
    Q_OBJECT

public:
    ManualEntryDialog(AppControllers &controllers, std::optional<WorkLog> editLog);

    // The log SAVE SESSION sends now; none while the date or a time is still unknown (an
    // edited record that lacked it).
    std::optional<WorkLogEntry> entry() const;
    bool isSaving() const { return isBusy(); }

protected:
    void act() override;
    QVariantList extraState() const override;

private:
    void chooseProject(int index);
    void rebuild(); // refreshes the picker rows and refills the numeric fields
    void pickDate();
    void pickStart();
    void pickEnd();
    static QCoro::Task<> store(std::optional<QString> id, Json record);

    AppControllers &m_controllers;
    std::optional<WorkLog> m_editLog;
    WorkLogList m_knownLogs;
    bool m_is24h = true;
    QDate m_today;

    std::optional<QDate> m_date;
    std::optional<QTime> m_start;
    std::optional<QTime> m_end;
    std::optional<qint64> m_breakMinutes;
    bool m_paidBreak = false;
    std::optional<double> m_hourlyRate;
    std::optional<double> m_flatRate;
    std::optional<QString> m_selectedProject;
    bool m_refilling = false;

    QComboBox *m_project;
    TextField *m_newProject;
    TimeTracking::PickerRow *m_dateRow;
    TimeTracking::PickerRow *m_startRow;
    TimeTracking::PickerRow *m_endRow;
    TextField *m_break;
    TextField *m_hourly;
    TextField *m_flat;
    TextField *m_tax;
    QCheckBox *m_paid;
};

} // namespace tolvar
