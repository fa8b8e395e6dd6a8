/*
 * Turns the controller's work logs into card rows for a list view. The model holds no copy of the
 * records: row count, revision and each row's content are read from the controller when asked for.
 * The revision number stands for the state of that list, and log() covers the moments when rows
 * and list disagree.
 */
#include "ui/timetracking/work_log_list_model.h"

#include "core/backend/date_time.h"
#include "core/timetracking/tolvar_utils.h"
#include "core/timetracking/work_logs_controller.h"

namespace tolvar {

namespace {
const QString kNoValue = QStringLiteral("—");
}

// Only a reference is kept, so the controller must outlive the model.
WorkLogListModel::WorkLogListModel(const WorkLogsController &controller, QObject *parent)
    : CardListModel(parent), m_controller(controller)
{
}

quint64 WorkLogListModel::sourceRevision() const { return m_controller.logsRevision(); }

// An invalid row gives a shared empty record, which keeps the returned reference valid in that
// case too.
const WorkLog &WorkLogListModel::log(int row) const
{
    static const WorkLog none;
    const WorkLogList &logs = m_controller.logs();
    // Between a replacement of the list and sync() the rows may not match; never read past it.
    if (row < 0 || row >= logs.size())
        return none;
    return logs[row];
}

int WorkLogListModel::sourceRowCount() const { return int(m_controller.logs().size()); }

// Only a missing project name becomes the dash; an empty one stays an empty title.
QString WorkLogListModel::titleOf(const WorkLog &log) { return log.projectName().value_or(kNoValue); }

QString WorkLogListModel::subtitleOf(const WorkLog &log)
{
    // "MMM d" in US English; the twelve month names are looked up once.
    static const QStringList months = []() {
        QStringList names;
        for (int m = 1; m <= 12; ++m)
            names << TolvarDates::usLocale().monthName(m, QLocale::ShortFormat);
        return names;
    }();
    const auto start = log.startDate();
    // Months count from 1 and the list from 0, so March (3) reads entry 2. Date and hours fall
    // back separately: a record without a start date still shows its hours after the dash.
    const QString date = start ? months[start->month() - 1] + QLatin1Char(' ') + QString::number(start->day()) : kNoValue;
    const auto hours = log.workedHours();
    const QString worked = hours ? TolvarUtils::formatDuration(*hours) : kNoValue;
    return date + QStringLiteral(" • ") + worked + QStringLiteral(" hours");
}

CardRow WorkLogListModel::present(int row) const
{
    const WorkLog &record = log(row);
    CardRow card;
    card.title = titleOf(record);
    card.subtitles = QStringList{subtitleOf(record)};
    return card;
}

QString WorkLogListModel::accessibleDescription(int) const
{
    return QStringLiteral("Enter opens the entry, Delete deletes it");
}

} // namespace tolvar
