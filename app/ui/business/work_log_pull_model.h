#pragma once

#include "core/bookkeeping/records.h"
#include "ui/widgets/card_list_model.h"

namespace tolvar {

class WorkLogsController;

// Every work log of WorkLogsController, in its order, as a compact row of the invoice dialog's
// "Pull Hours From Logs": the project, and the date the log started (the first ten characters
// of "start_time"). Its one action, "Add", turns the log into an invoice line item.
class WorkLogPullModel : public CardListModel
{
    Q_OBJECT

public:
    explicit WorkLogPullModel(const WorkLogsController &controller, QObject *parent = nullptr);

    // The line item a log becomes: "Service rendering: " and the project, the log's worked
    // hours, its "hourly_rate" (a log without one is pulled at 0, a daily flat rate is not
    // used), and hours × rate. None past the end of the list.
    std::optional<InvoiceLineItem> lineItem(int row) const;

protected:
    int sourceRowCount() const override;
    quint64 sourceRevision() const override;
    CardRow present(int row) const override;
    QString accessibleDescription(int row) const override;

private:
    const WorkLogsController &m_controller;
};

} // namespace tolvar
