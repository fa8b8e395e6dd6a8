/*
 * Turns four kinds of bookkeeping records into CSV bytes and takes them through download, naming
 * and saving. exportFromBackend() fetches a list, has the matching CSV function build the bytes
 * and passes them to save(). The column lists and the row writers are tied together by order
 * alone: a cell belongs to a column because it is written in that place, so a new column needs a
 * change in both. Optional values that are missing become empty cells, which keeps the later
 * columns aligned.
 */
#include "core/data/data_export.h"

#include "core/backend/api_client.h"
#include "core/backend/date_time.h"
#include "core/data/csv.h"
#include "core/platform/print_share.h"
#include "core/profile/postal_address.h"

#include <QLocale>

#include <algorithm>

namespace tolvar {

namespace DataExport {

namespace {

QStringList columns(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list.append(QLatin1String(name));
    return list;
}

// The pointer refers into the record, so it is valid only while that Json lives unchanged. A
// missing key and a value that is not a string both give null.
const std::string *textMember(const Json &record, const char *key)
{
    const Json *value = TolvarJson::member(record, key);
    return value && value->is_string() ? &value->get_ref<const std::string &>() : nullptr;
}

// A date the backend keeps as a calendar date is written as one; a moment with a time of day
// keeps it.
QString dateText(const QDateTime &value)
{
    // An invalid date gives empty text and so an empty cell.
    if (!value.isValid())
        return QString();
    // Midnight in local time counts as a bare date; midnight held in UTC does not and goes to
    // writeIso().
    if (value.timeSpec() == Qt::LocalTime && value.time() == QTime(0, 0))
        return TolvarDates::writeDate(value.date());
    return TolvarDates::writeIso(value);
}

} // namespace

const QStringList &workLogColumns()
{
    // Built on the first call and shared by later ones. The order must match the cells that
    // workLogsCsv() writes.
    static const QStringList names = columns({"id", "project_name", "start_time", "end_time", "break_minutes",
                                              "include_break", "hourly_rate", "daily_flat_rate", "saved_tax",
                                              "worked_hours"});
    return names;
}

const QStringList &clientColumns()
{
    static const QStringList names =
        columns({"id", "name", "email", "phone", "website", "street", "postal", "city", "country"});
    return names;
}

const QStringList &expenseColumns()
{
    static const QStringList names = columns({"id", "expense_date", "description", "category", "amount"});
    return names;
}

const QStringList &invoiceColumns()
{
    // The first eleven names are filled by head() in invoicesCsv(), the last five from the line
    // item.
    static const QStringList names =
        columns({"invoice_id", "invoice_number", "client_name", "client_email", "client_address", "issue_date",
                 "due_date", "status", "tax_percent", "total_amount", "notes", "item_number", "item_description",
                 "item_hours", "item_rate", "item_amount"});
    return names;
}

QByteArray workLogsCsv(const WorkLogList &logs)
{
    Csv::Writer out(workLogColumns());
    for (const WorkLog &log : logs) {
        // The record is kept in a local because id, start and end point into its strings. Both
        // times go out as the text the record holds, without being parsed and formatted again.
        const Json record = log.toJson();
        const std::string *id = textMember(record, "id");
        const std::string *start = textMember(record, "start_time");
        const std::string *end = textMember(record, "end_time");
        // Everything the backend sent is treated as text that may start like a formula.
        if (id)
            out.text(QString::fromStdString(*id));
        else
            out.text(log.id());
        out.text(log.projectName());
        out.text(start ? QString::fromStdString(*start) : QString());
        out.text(end ? QString::fromStdString(*end) : QString());
        // A missing value leaves the cell empty, so an unset break stays distinct from one of 0
        // minutes.
        if (const auto minutes = log.breakMinutes())
            out.integer(*minutes);
        else
            out.empty();
        if (const auto include = log.includeBreak())
            out.boolean(*include);
        else
            out.empty();
        for (const std::optional<double> &value : {log.hourlyRate(), log.dailyFlatRate(), log.savedTax()}) {
            if (value)
                out.number(*value);
            else
                out.empty();
        }
        if (const auto hours = log.workedHours())
            out.number(*hours);
        else
            out.empty();
        out.endRow();
    }
    return out.take();
}

QByteArray clientsCsv(const QList<Client> &clients)
{
    Csv::Writer out(clientColumns());
    for (const Client &client : clients) {
        const PostalAddress address = PostalAddress::fromText(client.address);
        out.text(client.id).text(client.name).text(client.email).text(client.phone).text(client.website);
        out.text(address.street).text(address.postal).text(address.city).text(address.country);
        out.endRow();
    }
    return out.take();
}

QByteArray expensesCsv(const QList<Expense> &expenses)
{
    Csv::Writer out(expenseColumns());
    for (const Expense &expense : expenses) {
        // The date goes through plain() because dateText() builds it; the other texts come from
        // the record and get the formula guard.
        out.text(expense.id).plain(dateText(expense.expenseDate)).text(expense.description).text(expense.category);
        out.number(expense.amount);
        out.endRow();
    }
    return out.take();
}

QByteArray invoicesCsv(const QList<Invoice> &invoices)
{
    Csv::Writer out(invoiceColumns());
    for (const Invoice &invoice : invoices) {
        // Writes the eleven invoice columns and leaves the row open for the five item cells. An
        // invoice with three items calls it three times, so total_amount stands on three rows and
        // a plain sum over that column counts it three times.
        auto head = [&]() {
            const std::optional<QString> address =
                invoice.clientAddress ? std::optional(PostalAddress::fromText(invoice.clientAddress).displayLine())
                                      : std::nullopt;
            out.text(invoice.id).text(invoice.invoiceNumber).text(invoice.clientName).text(invoice.clientEmail);
            out.text(address).plain(dateText(invoice.issueDate)).plain(dateText(invoice.dueDate)).text(invoice.status);
            out.number(invoice.taxPercent).number(invoice.totalAmount).text(invoice.notes);
        };
        if (invoice.lineItems.isEmpty()) {
            head();
            out.empty().empty().empty().empty().empty();
            out.endRow();
            continue;
        }
        for (qsizetype i = 0; i < invoice.lineItems.size(); ++i) {
            const InvoiceLineItem &item = invoice.lineItems[i];
            head();
            out.integer(i + 1).text(item.description).number(item.hours).number(item.rate).number(item.amount);
            out.endRow();
        }
    }
    return out.take();
}

QString fileName(Kind kind, const QDateTime &now)
{
    // Indexed by the numeric value of Kind, so the order must follow the enum, as in label(). Two
    // exports of one kind within the same minute get the same name.
    static const char *const stems[] = {"Work_Logs", "Clients", "Expenses", "Invoices"};
    return QStringLiteral("%1_%2.csv").arg(QLatin1String(stems[int(kind)]), now.toString(QStringLiteral("yyyyMMdd_HHmm")));
}

QString label(Kind kind)
{
    static const char *const labels[] = {"Work logs", "Clients", "Expenses", "Invoices"};
    return QLatin1String(labels[int(kind)]);
}

QString progressText(qint64 done, qint64 total)
{
    // Whole-number division rounds down: 1999 of 2000 gives 99 %, so 100 appears only once done
    // reaches total. The clamp covers a done that runs past total.
    if (total > 0)
        return QStringLiteral("%1 %").arg(std::clamp<qint64>(done * 100 / total, 0, 100));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.formattedDataSize(std::max<qint64>(done, 0), 1, QLocale::DataSizeSIFormat);
}

// The service is a reference held across the suspension, so the caller must keep it alive until
// the task ends; exportFromBackend() does so with its shared_ptr.
QCoro::Task<bool> save(PrintShareService &service, QString name, QByteArray bytes)
{
    co_return co_await service.saveFile(std::move(name), QStringLiteral("CSV files (*.csv)"), std::move(bytes));
}

QCoro::Task<Outcome> exportFromBackend(Kind kind, std::shared_ptr<PrintShareService> service, QDateTime now,
                                       std::function<void(qint64, qint64)> progress)
{
    ApiClient &api = ApiClient::instance();
    QByteArray bytes;
    qsizetype records = 0;
    switch (kind) {
    case Kind::workLogs: {
        const WorkLogList logs = co_await api.getWorkLogs(progress);
        records = logs.size();
        bytes = workLogsCsv(logs);
        break;
    }
    case Kind::clients: {
        QList<Client> clients;
        for (const Json &record : co_await api.getClients(progress))
            clients.append(Client::fromJson(record));
        records = clients.size();
        bytes = clientsCsv(clients);
        break;
    }
    case Kind::expenses: {
        QList<Expense> expenses;
        for (const Json &record : co_await api.getExpenses(progress))
            expenses.append(Expense::fromJson(record, now));
        records = expenses.size();
        bytes = expensesCsv(expenses);
        break;
    }
    case Kind::invoices: {
        QList<Invoice> invoices;
        for (const Json &record : co_await api.getInvoices(progress))
            invoices.append(Invoice::fromJson(record, now));
        records = invoices.size();
        bytes = invoicesCsv(invoices);
        break;
    }
    }
    // An empty list gets here too and yields a file with just the header row. records is filled
    // even when the user cancels, so it says nothing about whether a file exists.
    const bool saved = co_await save(*service, fileName(kind, now), std::move(bytes));
    co_return Outcome{saved, records};
}

} // namespace DataExport

} // namespace tolvar
