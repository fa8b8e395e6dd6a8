#include "ui/business/work_log_pull_model.h"

#include "core/business/period_figures.h"
#include "core/timetracking/work_logs_controller.h"

namespace {

// The two forms a work log may be held in (the list as received, or its compact records); the
// rows read both the same way.
[[maybe_unused]] QString projectOf(const Json &log) { return TolvarJson::textOr(log, "project_name"); }
[[maybe_unused]] QString projectOf(const WorkLog &log) { return log.projectName().value_or(QString()); }
[[maybe_unused]] QString startTextOf(const Json &log) { return TolvarJson::textOr(log, "start_time"); }
[[maybe_unused]] QString startTextOf(const WorkLog &log) { return log.startTimeText().value_or(QString()); }
[[maybe_unused]] double rateOf(const Json &log) { return TolvarJson::number(log, "hourly_rate").value_or(0.0); }
[[maybe_unused]] double rateOf(const WorkLog &log) { return log.hourlyRate().value_or(0.0); }

} // namespace

WorkLogPullModel::WorkLogPullModel(const WorkLogsController &controller, QObject *parent)
    : CardListModel(parent), m_controller(controller)
{
}

int WorkLogPullModel::sourceRowCount() const { return int(m_controller.logs().size()); }
quint64 WorkLogPullModel::sourceRevision() const { return m_controller.logsRevision(); }

std::optional<InvoiceLineItem> WorkLogPullModel::lineItem(int row) const
{
    const auto &logs = m_controller.logs();
    // Between a replacement of the list and sync() the rows may not match; never read past it.
    if (row < 0 || row >= int(logs.size()))
        return std::nullopt;
    const auto &log = logs[row];
    InvoiceLineItem item;
    item.description = QStringLiteral("Service rendering: ") + projectOf(log);
    item.hours = WorkLogFigures::hours(log);
    item.rate = rateOf(log);
    item.amount = item.hours * item.rate;
    return item;
}

CardRow WorkLogPullModel::present(int row) const
{
    CardRow card;
    const auto &logs = m_controller.logs();
    if (row < 0 || row >= int(logs.size()))
        return card;
    const auto &log = logs[row];
    card.title = projectOf(log);
    // The date part; a shorter text is shown whole.
    card.subtitles = {startTextOf(log).left(10)};
    return card;
}

QString WorkLogPullModel::accessibleDescription(int) const
{
    return QStringLiteral("Enter adds its hours as a line item");
}
