#include "core/bookkeeping/records.h"

#include "core/backend/api_exception.h"
#include "core/backend/date_time.h"

#include <cmath>

namespace tolvar {

namespace {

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

// A member that is not a finite number reads as 0, as an absent one does: the record stays
// listed, so it can still be opened and deleted.
double number(const Json &json, const char *key)
{
    const Json *value = TolvarJson::member(json, key);
    if (!value || !value->is_number())
        return 0;
    const double number = value->get<double>();
    return std::isfinite(number) ? number : 0;
}

// A date that is not an ISO-8601 text reads as `now`, as an absent one does.
QDateTime date(const Json &json, const char *key, const QDateTime &now)
{
    const Json *value = TolvarJson::member(json, key);
    if (!value || !value->is_string())
        return now;
    const auto parsed = TolvarDates::parseIso(QString::fromStdString(value->get_ref<const std::string &>()));
    return parsed ? *parsed : now;
}

// The flag a list without image bodies stands in place of an image member ("has_logo",
// "has_receipt"). A value that is not true or false reads as absent: the record then counts as
// holding whatever image member it carries, and stays listed.
std::optional<bool> flag(const Json &json, const char *key)
{
    const Json *value = TolvarJson::member(json, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// Elements that are not objects are left out; a value that is not a list gives no items.
QList<InvoiceLineItem> readLineItems(const Json &json)
{
    QList<InvoiceLineItem> items;
    const Json *value = TolvarJson::member(json, "line_items");
    if (!value || !value->is_array())
        return items;
    items.reserve(qsizetype(value->size()));
    for (const Json &element : *value) {
        if (element.is_object())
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
    c.hasLogo = flag(json, "has_logo");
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
    e.amount = number(json, "amount");
    e.expenseDate = date(json, "expense_date", now);
    e.receiptUrl = optionalText(json, "receipt_url");
    e.hasReceipt = flag(json, "has_receipt");
    return e;
}

InvoiceLineItem InvoiceLineItem::fromJson(const Json &json)
{
    requireObject(json, "Line item");
    InvoiceLineItem item;
    item.description = text(json, "description");
    item.hours = number(json, "hours");
    item.rate = number(json, "rate");
    item.amount = number(json, "amount");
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
    i.issueDate = date(json, "issue_date", now);
    i.dueDate = date(json, "due_date", now);
    i.status = text(json, "status", QStringLiteral("Draft"));
    i.lineItems = readLineItems(json);
    i.taxPercent = number(json, "tax_percent");
    i.totalAmount = number(json, "total_amount");
    i.notes = optionalText(json, "notes");
    return i;
}

Estimate Estimate::fromJson(const Json &json, const QDateTime &now)
{
    requireObject(json, "Estimate");
    Estimate e;
    e.lineItems = readLineItems(json);
    e.id = text(json, "id");
    e.estimateNumber = text(json, "estimate_number");
    e.clientName = text(json, "client_name");
    e.clientEmail = optionalText(json, "client_email");
    e.clientAddress = optionalText(json, "client_address");
    e.issueDate = date(json, "issue_date", now);
    e.status = text(json, "status", QStringLiteral("Draft"));
    e.taxPercent = number(json, "tax_percent");
    e.totalAmount = number(json, "total_amount");
    e.notes = optionalText(json, "notes");
    return e;
}

} // namespace tolvar
