#pragma once

#include "core/backend/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tolvar {

// The bookkeeping records the backend keeps for the signed-in user. Each is an immutable
// value read by `fromJson` from one backend object, by three rules:
//   text form — the value as text (the integer 42 gives "42"); absent (missing or null)
//               gives the field's default, or none for an optional field;
//   number    — a JSON number; absent or any other value (a number sent as text) gives 0;
//   date      — ISO-8601 text, with or without a zone designator, or a date alone
//               ("2025-02-04"); absent or unreadable gives `now`.
// A member of the wrong type never fails its record, and one odd record never fails its
// list: it is listed with what could be read, so it can still be opened and deleted. Only a
// value that is not an object at all throws TypeError.

struct Client
{
    QString id;
    QString name;
    std::optional<QString> email;
    std::optional<QString> address; // a free line, or the JSON text of a PostalAddress
    std::optional<QString> phone;
    std::optional<QString> website;
    std::optional<QString> logo; // base64 of the image file's bytes; "" counts as none
    // Set when the record came from a list without image bodies: whether the backend holds a
    // logo ("has_logo"). The logo itself then comes with the one record (GET /clients/{id}).
    std::optional<bool> hasLogo;

    // The backend holds a logo this record came without.
    bool logoWithheld() const { return !logo && hasLogo.value_or(false); }
    // There is a logo to show, here or on the backend.
    bool showsLogo() const { return (logo && !logo->isEmpty()) || logoWithheld(); }

    static Client fromJson(const Json &json);
    // {"name", "email", "address", "phone", "website", "logo"}, absent values as null; no "id".
    // This is also the body that creating and updating a client send.
    Json toJson() const;
};

struct Expense
{
    QString id;
    QString description;
    QString category = QStringLiteral("Other");
    double amount = 0;
    QDateTime expenseDate;
    std::optional<QString> receiptUrl; // base64 of the receipt image's bytes, not an address
    // As Client::hasLogo, for "has_receipt": the receipt then comes with GET /expenses/{id}.
    std::optional<bool> hasReceipt;

    bool receiptWithheld() const { return !receiptUrl && hasReceipt.value_or(false); }
    bool showsReceipt() const { return (receiptUrl && !receiptUrl->isEmpty()) || receiptWithheld(); }

    // "tax_percent" is not kept.
    static Expense fromJson(const Json &json, const QDateTime &now = QDateTime::currentDateTime());
};

struct InvoiceLineItem
{
    QString description;
    double hours = 0;
    double rate = 0;
    double amount = 0; // as delivered; never recomputed from hours and rate

    static InvoiceLineItem fromJson(const Json &json);
    // {"description", "hours", "rate", "amount"}, the numbers as JSON reals (2.0).
    Json toJson() const;
};

struct Invoice
{
    QString id;
    QString invoiceNumber;
    QString clientName;
    std::optional<QString> clientEmail;
    std::optional<QString> clientAddress;
    QDateTime issueDate;
    QDateTime dueDate;
    QString status = QStringLiteral("Draft"); // "Draft", "Sent" or "Paid"; only "Paid" counts as paid
    QList<InvoiceLineItem> lineItems;
    double taxPercent = 0;
    double totalAmount = 0; // gross, tax included, as computed when the invoice was made
    std::optional<QString> notes;

    bool isPaid() const { return status == QLatin1String("Paid"); }

    static Invoice fromJson(const Json &json, const QDateTime &now = QDateTime::currentDateTime());
};

// The backend's quote record: loaded and held, shown nowhere. Absent texts are empty, an
// absent status is "Draft", absent numbers 0.
struct Estimate
{
    QList<InvoiceLineItem> lineItems;
    QString id;
    QString estimateNumber;
    QString clientName;
    std::optional<QString> clientEmail;
    std::optional<QString> clientAddress;
    QDateTime issueDate;
    QString status = QStringLiteral("Draft");
    double taxPercent = 0;
    double totalAmount = 0;
    std::optional<QString> notes;

    static Estimate fromJson(const Json &json, const QDateTime &now = QDateTime::currentDateTime());
};

} // namespace tolvar
