#pragma once

#include "core/backend/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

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

    // The issuer's name as the documents print it (upper case): the profile's "company" when
    // it holds any value, else "first_name lastname".
    static QString issuerName(const Json &profile);
};
