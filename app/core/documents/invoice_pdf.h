#pragma once

#include "core/backend/json.h"
#include "core/bookkeeping/records.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class PrintShareService;

// The invoice and the profit-and-loss statement as PDF documents, handed to the print/share
// service. Both complete when the service is done with the document; an error of the service
// or of building the document reaches the caller.
class InvoicePdfGenerator
{
public:
    // One invoice. `lineItems` are the items' JSON maps ("description", "hours", "rate",
    // "amount"); `totalAmount` includes the tax; `profile` is the business profile (the
    // issuer) and `logoBase64` the stored company logo. The document is named
    // "Invoice_<number>.pdf", spaces in the number written as "_".
    static QCoro::Task<> generateAndPrint(PrintShareService &printShare, std::optional<QString> clientAddress,
                                          std::optional<QString> clientEmail, QString clientName, QString currency,
                                          QDateTime dueDate, QString invoiceNumber, double taxPercent,
                                          double totalAmount, QDateTime issueDate, JsonList lineItems,
                                          std::optional<QString> logoBase64, std::optional<QString> notes,
                                          Json profile);

    // The income statement of a period. Every figure is printed as passed in; the expenses are
    // summed by category, each category once in the order it first appears (compared as exact
    // texts). The document is named "Profit_Loss_Report_<period>.pdf", spaces written as "_".
    static QCoro::Task<> generateProfitAndLossReport(PrintShareService &printShare, QString currency, QString period,
                                                     QList<Expense> expenses, std::optional<QString> logoBase64,
                                                     Json profile, double gross, double invoicesTotal,
                                                     double workRevenue, double net, double taxTotal,
                                                     double expensesTotal);

    // The expense sums by category, in the order each category first appears.
    static std::vector<std::pair<QString, double>> categorySums(const QList<Expense> &expenses);

    // The issuer's name as the documents print it (upper case): the profile's "company" when
    // it holds any value, else "first_name lastname".
    static QString issuerName(const Json &profile);
};
