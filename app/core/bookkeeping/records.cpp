#include "core/bookkeeping/records.h"

#include "core/backend/api_exception.h"
#include "core/backend/date_time.h"

namespace {

[[noreturn]] void fail(const char *record, const char *key, const char *expected)
{
    throw TypeError(QStringLiteral("%1: \"%2\" is not %3").arg(QLatin1String(record), QLatin1String(key),
                                                              QLatin1String(expected)));
}

void requireObject(const Json &json, const char *record)
{
    if (!json.is_object())
        throw TypeError(QStringLiteral("%1: not an object").arg(QLatin1String(record)));
}

QString text(const Json &json, const char *key, const QString &fallback = {})
{
    return TolvarJson::textOr(json, key, fallback);
}

std::optional<QString> optionalText(const Json &json, const char *key) { return TolvarJson::optionalText(json, key); }

double number(const Json &json, const char *record, const char *key)
{
    const Json *value = TolvarJson::member(json, key);
    if (!value)
        return 0;
    if (!value->is_number())
        fail(record, key, "a number");
    return value->get<double>();
}

QDateTime date(const Json &json, const char *record, const char *key, const QDateTime &now)
{
    const Json *value = TolvarJson::member(json, key);
    if (!value)
        return now;
    if (!value->is_string())
        fail(record, key, "a date");
    const auto parsed = TolvarDates::parseIso(QString::fromStdString(value->get_ref<const std::string &>()));
    if (!parsed)
        fail(record, key, "a date");
    return *parsed;
}

// The flag a list without image bodies stands in place of an image member ("has_logo",
// "has_receipt"): true or false; absent stays absent.
std::optional<bool> flag(const Json &json, const char *record, const char *key)
{
    const Json *value = TolvarJson::member(json, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        fail(record, key, "true or false");
    return value->get<bool>();
}

QList<InvoiceLineItem> readLineItems(const Json &json, const char *record)
{
    QList<InvoiceLineItem> items;
    const Json *value = TolvarJson::member(json, "line_items");
    if (!value)
        return items;
    if (!value->is_array())
        fail(record, "line_items", "a list");
    items.reserve(qsizetype(value->size()));
    for (const Json &element : *value) {
        if (!element.is_object())
            fail(record, "line_items", "a list of objects");
        items.append(InvoiceLineItem::fromJson(element));
    }
    return items;
}

} // namespace

Client Client::fromJson(const Json &json)
{
    requireObject(json, "Client");
    Client c;
    c.id = text(json, "id");
    c.name = text(json, "name");
    c.email = optionalText(json, "email");
    c.address = optionalText(json, "address");
    c.phone = optionalText(json, "phone");
    c.website = optionalText(json, "website");
    c.logo = optionalText(json, "logo");
    c.hasLogo = flag(json, "Client", "has_logo");
    return c;
}

Json Client::toJson() const
{
    Json body = Json::object();
    body["name"] = TolvarJson::text(name);
    body["email"] = TolvarJson::text(email);
    body["address"] = TolvarJson::text(address);
    body["phone"] = TolvarJson::text(phone);
    body["website"] = TolvarJson::text(website);
    body["logo"] = TolvarJson::text(logo);
    return body;
}

Expense Expense::fromJson(const Json &json, const QDateTime &now)
{
    requireObject(json, "Expense");
    Expense e;
    e.id = text(json, "id");
    e.description = text(json, "description");
    e.category = text(json, "category", QStringLiteral("Other"));
    e.amount = number(json, "Expense", "amount");
    e.expenseDate = date(json, "Expense", "expense_date", now);
    e.receiptUrl = optionalText(json, "receipt_url");
    e.hasReceipt = flag(json, "Expense", "has_receipt");
    number(json, "Expense", "tax_percent"); // checked, not kept
    return e;
}

InvoiceLineItem InvoiceLineItem::fromJson(const Json &json)
{
    requireObject(json, "Line item");
    InvoiceLineItem item;
    item.description = text(json, "description");
    item.hours = number(json, "Line item", "hours");
    item.rate = number(json, "Line item", "rate");
    item.amount = number(json, "Line item", "amount");
    return item;
}

Json InvoiceLineItem::toJson() const
{
    Json body = Json::object();
    body["description"] = TolvarJson::text(description);
    body["hours"] = hours;
    body["rate"] = rate;
    body["amount"] = amount;
    return body;
}

Invoice Invoice::fromJson(const Json &json, const QDateTime &now)
{
    requireObject(json, "Invoice");
    Invoice i;
    i.id = text(json, "id");
    i.invoiceNumber = text(json, "invoice_number");
    i.clientName = text(json, "client_name");
    i.clientEmail = optionalText(json, "client_email");
    i.clientAddress = optionalText(json, "client_address");
    i.issueDate = date(json, "Invoice", "issue_date", now);
    i.dueDate = date(json, "Invoice", "due_date", now);
    i.status = text(json, "status", QStringLiteral("Draft"));
    i.lineItems = readLineItems(json, "Invoice");
    i.taxPercent = number(json, "Invoice", "tax_percent");
    i.totalAmount = number(json, "Invoice", "total_amount");
    i.notes = optionalText(json, "notes");
    return i;
}

Estimate Estimate::fromJson(const Json &json, const QDateTime &now)
{
    requireObject(json, "Estimate");
    Estimate e;
    e.lineItems = readLineItems(json, "Estimate");
    e.id = text(json, "id");
    e.estimateNumber = text(json, "estimate_number");
    e.clientName = text(json, "client_name");
    e.clientEmail = optionalText(json, "client_email");
    e.clientAddress = optionalText(json, "client_address");
    e.issueDate = date(json, "Estimate", "issue_date", now);
    e.status = text(json, "status", QStringLiteral("Draft"));
    e.taxPercent = number(json, "Estimate", "tax_percent");
    e.totalAmount = number(json, "Estimate", "total_amount");
    e.notes = optionalText(json, "notes");
    return e;
}
