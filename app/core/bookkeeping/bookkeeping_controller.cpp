/*
 * Holds the invoices, expenses, clients and estimates of the signed-in account and carries out
 * changes to them. loadData takes a ticket for each list and fetches them in turn; loadList has
 * the JSON read on a worker and swaps the result in if its ticket still counts. A change goes to
 * the backend first and the lists are then reloaded, so records are not edited locally. A failed
 * change is returned in its Outcome, a failed load is only logged. The controller can be destroyed
 * during a co_await, so coroutines that use members afterwards test a QPointer first.
 */
#include "core/bookkeeping/bookkeeping_controller.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/backend/date_time.h"
#include "core/platform/clock.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tolvar {

namespace {

// Where each list comes from and how one of its records is read.
template <typename Record>
struct ListSource;

template <>
struct ListSource<Invoice>
{
    static QCoro::Task<JsonList> fetch() { return ApiClient::instance().getInvoices(); }
    static Invoice read(const Json &json, const QDateTime &now) { return Invoice::fromJson(json, now); }
};

template <>
struct ListSource<Expense>
{
    static QCoro::Task<JsonList> fetch() { return ApiClient::instance().getExpenses(); }
    static Expense read(const Json &json, const QDateTime &now) { return Expense::fromJson(json, now); }
};

// Reading a client needs no time. The parameter is there because readOnWorker calls read() in the
// same form for every record type.
template <>
struct ListSource<Client>
{
    static QCoro::Task<JsonList> fetch() { return ApiClient::instance().getClients(); }
    static Client read(const Json &json, const QDateTime &) { return Client::fromJson(json); }
};

template <>
struct ListSource<Estimate>
{
    static QCoro::Task<JsonList> fetch() { return ApiClient::instance().getEstimates(); }
    static Estimate read(const Json &json, const QDateTime &now) { return Estimate::fromJson(json, now); }
};

// Either the records or the error: when `error` is set, `records` is empty.
template <typename Record>
struct ReadList
{
    QList<Record> records;
    std::exception_ptr error;
};

// Reads the records on a worker thread, where the JSON is also freed: thousands of invoices
// with their line items would otherwise hold up the window. Kept out of the coroutine: a
// lambda built inside a co_await expression is destroyed twice by this compiler.
template <typename Record>
QFuture<ReadList<Record>> readOnWorker(JsonList list, QDateTime now)
{
    return QtConcurrent::run([list = std::move(list), now = std::move(now)]() mutable {
        // Moved from the capture into a local, so the JSON is freed when this call ends, on the
        // worker. Left in the capture, it would live as long as the function object does.
        const JsonList json = std::move(list);
        ReadList<Record> out;
        try {
            out.records.reserve(qsizetype(json.size()));
            for (const Json &element : json)
                out.records.append(ListSource<Record>::read(element, now));
        } catch (...) {
            // One record that cannot be read fails the whole list, and no half-read list leaves
            // the worker. The exception travels as a value, and loadList throws it again on its
            // own side.
            out.records.clear();
            out.error = std::current_exception();
        }
        return out;
    });
}

// The list a reload replaced is freed on a worker too: thousands of records with their
// texts are as slow to free as to read.
template <typename Record>
void releaseOnWorker(QList<Record> list)
{
    if (list.isEmpty())
        return;
    // The assignment inside the task frees the records while it runs on the pool. A QList shares
    // its data, so if a copy is still held elsewhere, this only drops one reference and the last
    // holder frees the records.
    QThreadPool::globalInstance()->start([list = std::move(list)]() mutable { list = {}; });
}

// The body of creating and updating a client: the record's own form, without an id.
Json clientBody(QString name, std::optional<QString> email, std::optional<QString> address,
                std::optional<QString> phone, std::optional<QString> website, std::optional<QString> logo)
{
    return Client{{}, std::move(name), std::move(email), std::move(address), std::move(phone), std::move(website),
                  std::move(logo)}
        .toJson();
}

// To be called from inside a catch block: it takes the exception being handled, and outside one
// there is none.
void logFailure(const QString &prefix)
{
    qDebug().noquote() << prefix + errorText(std::current_exception());
}

using Deleted = BookkeepingController::Deleted;

// The id is taken by value because the coroutine's frame must own it across the suspension; a
// reference could outlive the caller's string. The invoice case leaves the switch and is handled
// by the last line, so every path returns a record.
QCoro::Task<Json> fetchRecord(Deleted::Kind kind, QString id)
{
    ApiClient &api = ApiClient::instance();
    switch (kind) {
    case Deleted::Kind::client: co_return co_await api.getClient(std::move(id));
    case Deleted::Kind::expense: co_return co_await api.getExpense(std::move(id));
    case Deleted::Kind::invoice: break;
    }
    co_return co_await api.getInvoice(std::move(id));
}

QCoro::Task<> removeRecord(Deleted::Kind kind, QString id)
{
    ApiClient &api = ApiClient::instance();
    switch (kind) {
    case Deleted::Kind::client: co_await api.deleteClient(std::move(id)); co_return;
    case Deleted::Kind::expense: co_await api.deleteExpense(std::move(id)); co_return;
    case Deleted::Kind::invoice: break;
    }
    co_await api.deleteInvoice(std::move(id));
}

// What the user knows the record by, as its card shows it.
QString nameOf(Deleted::Kind kind, const Json &record)
{
    switch (kind) {
    case Deleted::Kind::client: return TolvarJson::textOr(record, "name");
    case Deleted::Kind::expense: return TolvarJson::textOr(record, "description");
    case Deleted::Kind::invoice: break;
    }
    // Gives "Client A (INV-2025-1003)". A missing member leaves its part empty, so without a
    // number the name reads "Client A ()".
    return TolvarJson::textOr(record, "client_name") + QStringLiteral(" (") + TolvarJson::textOr(record, "invoice_number")
        + QLatin1Char(')');
}

// The create body of a deleted record: its own values, as the backend held them (dates, status
// and numbers untouched), in the order of the record's body; members it lacked stay out.
Json restoreBody(const Deleted &deleted)
{
    // These lists decide what survives a restore. The id is in none of them, so the old id is not
    // sent back, and a member added to a record's body elsewhere is lost on restore until it is
    // named here as well.
    static const std::vector<const char *> client{"name", "email", "address", "phone", "website", "logo"};
    static const std::vector<const char *> expense{"description", "category",    "amount",
                                                   "tax_percent", "expense_date", "receipt_url"};
    static const std::vector<const char *> invoice{"invoice_number", "client_name", "client_email", "client_address",
                                                   "issue_date",     "due_date",    "status",       "line_items",
                                                   "tax_percent",    "total_amount", "notes"};
    const std::vector<const char *> &keys = deleted.kind == Deleted::Kind::client ? client
        : deleted.kind == Deleted::Kind::expense                                  ? expense
                                                                                  : invoice;
    // The lookup uses find() and not TolvarJson::member, which treats null as absent: a member
    // that was null is sent as null, and one that was missing stays missing.
    Json body = Json::object();
    for (const char *key : keys)
        if (const auto it = deleted.record.find(key); it != deleted.record.end())
            body[key] = *it;
    return body;
}

// The exception is stored, not thrown, so callers handle this like a failed request. It is
// returned before a request or a reload is started.
BookkeepingController::Outcome notSignedIn()
{
    return {std::make_exception_ptr(TolvarError(QStringLiteral("Not signed in")))};
}

} // namespace

// A null clock is replaced by the system clock, so m_clock can be used without a check.
BookkeepingController::BookkeepingController(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      m_images(std::make_unique<RecordImages>())
{
}

BookkeepingController::~BookkeepingController() = default;

std::unique_ptr<BookkeepingController> BookkeepingController::create(AppControllers &controllers)
{
    // Loads nothing yet: the business screen asks for the lists when it is first shown. The
    // lists leave memory the moment their account does.
    auto controller = std::make_unique<BookkeepingController>(controllers.services().clock);
    // The callback keeps this plain pointer. It stays right when the unique_ptr is moved out to
    // the caller, since the object itself does not move.
    BookkeepingController *self = controller.get();
    controllers.account().bind(self, [self]() { self->dropAccountData(); });
    return controller;
}

bool BookkeepingController::isLoading() const
{
    return m_invoices.reloads.isRunning() || m_expenses.reloads.isRunning() || m_clients.reloads.isRunning()
        || m_estimates.reloads.isRunning();
}

QCoro::Task<> BookkeepingController::loadData()
{
    if (!ApiClient::instance().hasAccessToken())
        co_return;
    QPointer<BookkeepingController> self(this);
    // Every list takes its ticket now: the run counts as loading until its last list is in.
    const quint64 invoices = m_invoices.reloads.begin();
    const quint64 expenses = m_expenses.reloads.begin();
    const quint64 clients = m_clients.reloads.begin();
    const quint64 estimates = m_estimates.reloads.begin();
    Q_EMIT changed();

    // The lists load one after another. loadList catches its own failures, so a list that fails
    // does not keep the later ones from loading. Each following step reads a member to pass it on,
    // which is why `self` is tested before it and not only at the end.
    co_await loadList(invoices, m_invoices, "Invoices load failed: ");
    if (self)
        co_await loadList(expenses, m_expenses, "Expenses load failed: ");
    if (self)
        co_await loadList(clients, m_clients, "Clients load failed: ");
    if (self)
        co_await loadList(estimates, m_estimates, "Estimates load failed: ");
    if (!self)
        co_return;
    Q_EMIT changed();
}

// Fetches, reads and stores one list. `shown` is a member of this controller passed by reference,
// so it may be touched only while `self` is set. A ticket has to be ended on success and on
// failure alike, or the list would go on counting as loading. When something fails, the records
// shown before stay.
template <typename Record>
QCoro::Task<> BookkeepingController::loadList(quint64 ticket, Shown<Record> &shown, const char *failurePrefix)
{
    QPointer<BookkeepingController> self(this);
    try {
        JsonList json = co_await ListSource<Record>::fetch();
        if (!self)
            co_return;
        // The clock is read once, after the reply is in, so all records of the list are judged
        // against the same moment.
        QFuture<ReadList<Record>> reading = readOnWorker<Record>(std::move(json), m_clock->now());
        ReadList<Record> read = co_await reading;
        if (!self)
            co_return;
        if (read.error)
            std::rethrow_exception(read.error);
        // An older run, or one for an account that has ended since, never replaces a newer list.
        if (shown.reloads.end(ticket, true)) {
            // The exchange puts the new records in place and hands the old ones to the worker in
            // one step. The revision goes up only here and in dropAccountData, the two places
            // where the records change.
            releaseOnWorker(std::exchange(shown.records, std::move(read.records)));
            ++shown.revision;
            // A picture that could not be fetched is tried again with the new list.
            m_images->retryFailed();
        }
        co_return;
    } catch (...) {
        logFailure(QString::fromLatin1(failurePrefix));
    }
    // The controller may have gone while the request ran; `shown` went with it.
    if (!self)
        co_return;
    shown.reloads.end(ticket, false);
}

// Awaits a request whose result is not needed, then reloads. A failure is kept in the outcome and
// does not reach the caller as an exception. The reload stands after the handler because co_await
// is not allowed inside a catch block.
template <typename T>
QCoro::Task<BookkeepingController::Outcome> BookkeepingController::changeThenReload(QCoro::Task<T> call,
                                                                                    QString failurePrefix)
{
    QPointer<BookkeepingController> self(this);
    Outcome outcome;
    try {
        co_await std::move(call);
    } catch (...) {
        outcome.error = std::current_exception();
        logFailure(failurePrefix);
    }
    // Whatever the outcome: the lists show what the backend now holds.
    if (self)
        co_await loadData();
    // Tells how the change went, not the reload: a list that failed to load does not show up here.
    // The outcome is a local, so it can be returned even when the controller is gone.
    co_return outcome;
}

QString BookkeepingController::today() const { return TolvarDates::writeDate(m_clock->now().date()); }

QCoro::Task<BookkeepingController::Outcome>
BookkeepingController::addClient(QString name, std::optional<QString> email, std::optional<QString> address,
                                 std::optional<QString> phone, std::optional<QString> website,
                                 std::optional<QString> logo)
{
    ApiClient &api = ApiClient::instance();
    if (!api.hasAccessToken())
        co_return notSignedIn();
    Json body = clientBody(std::move(name), std::move(email), std::move(address), std::move(phone),
                           std::move(website), std::move(logo));
    co_return co_await changeThenReload(api.createClient(std::move(body)), QStringLiteral("Add client failed: "));
}

QCoro::Task<BookkeepingController::Outcome>
BookkeepingController::updateClient(QString id, QString name, std::optional<QString> email,
                                    std::optional<QString> address, std::optional<QString> phone,
                                    std::optional<QString> website, std::optional<QString> logo)
{
    ApiClient &api = ApiClient::instance();
    if (!api.hasAccessToken())
        co_return notSignedIn();
    Json body = clientBody(std::move(name), std::move(email), std::move(address), std::move(phone),
                           std::move(website), std::move(logo));
    // Must come before the call below, which moves the id away.
    m_images->forget(RecordImages::Kind::clientLogo, id);
    co_return co_await changeThenReload(api.updateClient(std::move(id), std::move(body)),
                                        QStringLiteral("Update client failed: "));
}

QCoro::Task<BookkeepingController::Outcome> BookkeepingController::deleteClient(QString id)
{
    m_images->forget(RecordImages::Kind::clientLogo, id);
    co_return co_await deleteThenReload(Deleted::Kind::client, std::move(id), QStringLiteral("Delete client failed: "));
}

QCoro::Task<BookkeepingController::Outcome> BookkeepingController::addExpense(QString description, QString category,
                                                                             std::optional<QString> receipt,
                                                                             double amount, double taxPercent)
{
    ApiClient &api = ApiClient::instance();
    if (!api.hasAccessToken())
        co_return notSignedIn();
    Json body = Json::object();
    body["description"] = TolvarJson::text(description);
    body["category"] = TolvarJson::text(category);
    body["amount"] = amount;
    body["tax_percent"] = taxPercent;
    body["expense_date"] = TolvarJson::text(today());
    // An expense without a receipt sends this member as null; it is not left out.
    body["receipt_url"] = TolvarJson::text(receipt);
    co_return co_await changeThenReload(api.createExpense(std::move(body)), QStringLiteral("Add expense failed: "));
}

QCoro::Task<BookkeepingController::Outcome> BookkeepingController::deleteExpense(QString id)
{
    m_images->forget(RecordImages::Kind::expenseReceipt, id);
    co_return co_await deleteThenReload(Deleted::Kind::expense, std::move(id),
                                        QStringLiteral("Delete expense failed: "));
}

QCoro::Task<BookkeepingController::Outcome> BookkeepingController::deleteInvoice(QString id)
{
    co_return co_await deleteThenReload(Deleted::Kind::invoice, std::move(id),
                                        QStringLiteral("Delete invoice failed: "));
}

// Fetches the full record before removing it, so that restore() has something to send. If the
// fetch fails, the removal is not tried and the record stays in the backend. The lists are
// reloaded in either case.
QCoro::Task<BookkeepingController::Outcome>
BookkeepingController::deleteThenReload(Deleted::Kind kind, QString id, QString failurePrefix)
{
    QPointer<BookkeepingController> self(this);
    Outcome outcome;
    try {
        Deleted deleted;
        deleted.kind = kind;
        deleted.record = co_await fetchRecord(kind, id);
        deleted.name = nameOf(kind, deleted.record);
        // The id was copied for the fetch and can be moved now, at its last use. `deleted` reaches
        // the outcome only after this call has succeeded, so a failed removal offers nothing to
        // restore.
        co_await removeRecord(kind, std::move(id));
        outcome.deleted = std::move(deleted);
    } catch (...) {
        outcome.error = std::current_exception();
        logFailure(failurePrefix);
    }
    if (self)
        co_await loadData();
    co_return outcome;
}

// Creates the record anew from the values that deleteThenReload kept; it does not revive the old
// one. The outcome carries an error or nothing, and its `deleted` stays unset.
QCoro::Task<BookkeepingController::Outcome> BookkeepingController::restore(Deleted deleted)
{
    ApiClient &api = ApiClient::instance();
    if (!api.hasAccessToken())
        co_return notSignedIn();
    switch (deleted.kind) {
    case Deleted::Kind::client:
        co_return co_await changeThenReload(api.createClient(restoreBody(deleted)),
                                            QStringLiteral("Restore client failed: "));
    case Deleted::Kind::expense:
        co_return co_await changeThenReload(api.createExpense(restoreBody(deleted)),
                                            QStringLiteral("Restore expense failed: "));
    case Deleted::Kind::invoice:
        break;
    }
    co_return co_await changeThenReload(api.createInvoice(restoreBody(deleted)),
                                        QStringLiteral("Restore invoice failed: "));
}

QCoro::Task<BookkeepingController::Outcome>
BookkeepingController::addInvoice(QString invoiceNumber, QString clientName, QString clientEmail,
                                  QString clientAddress, QList<InvoiceLineItem> lineItems, double taxPercent,
                                  double totalAmount, QString notes)
{
    ApiClient &api = ApiClient::instance();
    if (!api.hasAccessToken())
        co_return notSignedIn();
    // Read once for both dates, so a call around midnight cannot mix two days. Issued on
    // 2025-01-25, the invoice is due on 2025-02-08.
    const QDate issued = m_clock->now().date();
    Json items = Json::array();
    for (const InvoiceLineItem &item : lineItems)
        items.push_back(item.toJson());
    Json body = Json::object();
    body["invoice_number"] = TolvarJson::text(invoiceNumber);
    body["client_name"] = TolvarJson::text(clientName);
    body["client_email"] = TolvarJson::text(clientEmail);
    body["client_address"] = TolvarJson::text(clientAddress);
    body["issue_date"] = TolvarJson::text(TolvarDates::writeDate(issued));
    // Fourteen calendar days, not fourteen times 24 hours: the same across a clock change.
    body["due_date"] = TolvarJson::text(TolvarDates::writeDate(issued.addDays(14)));
    body["status"] = "Sent";
    body["line_items"] = std::move(items);
    body["tax_percent"] = taxPercent;
    // Sent as the caller gives it; it is not worked out from the line items or checked against
    // them.
    body["total_amount"] = totalAmount;
    body["notes"] = TolvarJson::text(notes);
    co_return co_await changeThenReload(api.createInvoice(std::move(body)), QStringLiteral("Add invoice failed: "));
}

// Passes on the id alone; the new status is not chosen here and shows after the reload.
QCoro::Task<BookkeepingController::Outcome> BookkeepingController::updateInvoiceStatus(QString id)
{
    co_return co_await changeThenReload(ApiClient::instance().updateInvoiceStatus(std::move(id)),
                                        QStringLiteral("Update invoice status failed: "));
}

// Spaces around the number and letter case do not count, so " inv-2025-1003 " finds
// "INV-2025-1003". The first match is returned as a copy, which a later reload does not change. It
// searches the loaded records only, so before the first load it finds nothing.
std::optional<Invoice> BookkeepingController::invoiceWithNumber(const QString &number) const
{
    const QString wanted = number.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    for (const Invoice &invoice : m_invoices.records)
        if (invoice.invoiceNumber.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return invoice;
    return std::nullopt;
}

QString BookkeepingController::suggestedInvoiceNumber(int year) const
{
    return suggestedInvoiceNumber(year, m_invoices.records);
}

// Starts from the number of invoices plus 1001 and goes up until the number is free. No invoices
// give INV-2025-1001; with two, one of them INV-2025-1003, the start of 1003 is taken and the
// result is INV-2025-1004. Numbers are compared trimmed and in upper case, as invoiceWithNumber
// would match them.
QString BookkeepingController::suggestedInvoiceNumber(int year, const QList<Invoice> &invoices)
{
    QSet<QString> taken;
    for (const Invoice &invoice : invoices)
        taken.insert(invoice.invoiceNumber.trimmed().toUpper());
    // At most one step per invoice: the count plus the taken ones is always free.
    qsizetype sequence = invoices.size() + 1001;
    QString number = QStringLiteral("INV-%1-%2").arg(year).arg(sequence);
    while (taken.contains(number.toUpper()))
        number = QStringLiteral("INV-%1-%2").arg(year).arg(++sequence);
    return number;
}

// Runs when the account's data has to go. Clearing the records is not enough: a request still
// under way would fill them again, so the tickets are made invalid in the same step, and loadList
// then discards what it brings.
void BookkeepingController::dropAccountData()
{
    // No reload started before now can replace them.
    auto drop = [](auto &shown) {
        shown.records.clear();
        shown.reloads.invalidate();
        ++shown.revision;
    };
    drop(m_invoices);
    drop(m_expenses);
    drop(m_clients);
    drop(m_estimates);
    m_images->clear();
    // Sent once, after the four lists and the pictures are gone, so a listener does not see some
    // of them cleared and others not.
    Q_EMIT changed();
}

} // namespace tolvar
