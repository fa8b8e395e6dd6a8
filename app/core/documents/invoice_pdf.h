#pragma once

#include "core/bookkeeping/records.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tolvar {

class PrintShareService;
struct BusinessProfile;
struct PeriodFigures;

// The invoice and the profit-and-loss statement as PDF documents, handed to the print/share
// service. Both complete when the service is done with the document; an error of the service
// or of building the document reaches the caller.
class InvoicePdfGenerator
{
public:
    // One invoice with its line items; its `totalAmount` includes the tax. `profile` is the
    // business profile (the issuer) and `logoBase64` the stored company logo. The document is
    // named "Invoice_<number>.pdf", spaces in the number written as "_".
    static QCoro::Task<> generateAndPrint(PrintShareService &printShare, Invoice invoice, QString currency,
                                          std::optional<QString> logoBase64, BusinessProfile profile);

    // The income statement of a period. Every figure is printed as passed in (the work revenue
    // is the figures' work earnings); the expenses are summed by category, each category once
    // in the order it first appears (compared as exact texts). The document is named
    // "Profit_Loss_Report_<period>.pdf", spaces written as "_".
    static QCoro::Task<> generateProfitAndLossReport(PrintShareService &printShare, QString currency, QString period,
                                                     QList<Expense> expenses, std::optional<QString> logoBase64,
                                                     BusinessProfile profile, PeriodFigures figures);

    // The expense sums by category, in the order each category first appears.
    static std::vector<std::pair<QString, double>> categorySums(const QList<Expense> &expenses);
};

} // namespace tolvar
