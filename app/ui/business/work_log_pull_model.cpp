/*
 * Shows the controller's work logs as cards and turns a chosen one into an invoice line item. The
 * model holds a reference to the controller and asks it for the list on each call, so the
 * controller must outlive the model. The row count and the revision come from that same
 * controller, and both row readers compare the row with the list's current size before they index
 * it.
 */
#include "ui/business/work_log_pull_model.h"

#include "core/business/period_figures.h"
#include "core/timetracking/work_logs_controller.h"

namespace tolvar {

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
    item.description = QStringLiteral("Service rendering: ") + log.projectName().value_or(QString());
    item.hours = WorkLogFigures::hours(log);
    // Without a rate the hours are kept but the amount is 0: 3 hours at 40 give 120, 3 hours with
    // no rate give 0.
    item.rate = log.hourlyRate().value_or(0.0);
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
    card.title = log.projectName().value_or(QString());
    // The date part; a shorter text is shown whole.
    card.subtitles = {log.startTimeText().value_or(QString()).left(10)};
    return card;
}

QString WorkLogPullModel::accessibleDescription(int) const
{
    return QStringLiteral("Enter adds its hours as a line item");
}

} // namespace tolvar
