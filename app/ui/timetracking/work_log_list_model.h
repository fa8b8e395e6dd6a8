#pragma once

#include "core/timetracking/work_log.h"
#include "ui/widgets/card_list_model.h"

namespace tolvar {

class WorkLogsController;

// The work logs of WorkLogsController as cards, in the controller's order: the project as
// title and "Mar 7 • 07:30 hours" as subtitle. A value that cannot be read shows "—".
class WorkLogListModel : public CardListModel
{
    Q_OBJECT

public:
    explicit WorkLogListModel(const WorkLogsController &controller, QObject *parent = nullptr);

    const WorkLog &log(int row) const;

    // The subtitle of one record.
    static QString subtitleOf(const WorkLog &log);
    static QString titleOf(const WorkLog &log);

protected:
    int sourceRowCount() const override;
    quint64 sourceRevision() const override;
    CardRow present(int row) const override;
    QString accessibleDescription(int row) const override;

private:
    const WorkLogsController &m_controller;
};

} // namespace tolvar
