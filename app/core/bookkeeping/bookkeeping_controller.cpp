#include "core/bookkeeping/bookkeeping_controller.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/backend/date_time.h"
#include "core/platform/clock.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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
        const JsonList json = std::move(list);
        ReadList<Record> out;
        try {
            out.records.reserve(qsizetype(json.size()));
            for (const Json &element : json)
                out.records.append(ListSource<Record>::read(element, now));
        } catch (...) {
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

void logFailure(const QString &prefix)
{
    qDebug().noquote() << prefix + errorText(std::current_exception());
}

BookkeepingController::Outcome notSignedIn()
{
    return {std::make_exception_ptr(TolvarError(QStringLiteral("Not signed in")))};
}

} // namespace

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
    BookkeepingController *self = controller.get();
    controllers.account().bind(self, [self]() { self->dropAccountData(); });
    return controller;
}

QCoro::Task<> BookkeepingController::loadData()
{
    if (!ApiClient::instance().hasAccessToken())
        co_return;
    QPointer<BookkeepingController> self(this);
    const quint64 run = ++m_lastRun;
    ++m_running;
    Q_EMIT changed();

    co_await loadList(run, m_invoices, "Invoices load failed: ");
    if (self)
        co_await loadList(run, m_expenses, "Expenses load failed: ");
    if (self)
        co_await loadList(run, m_clients, "Clients load failed: ");
    if (self)
        co_await loadList(run, m_estimates, "Estimates load failed: ");
    if (!self)
        co_return;

    --m_running;
    Q_EMIT changed();
}

template <typename Record>
QCoro::Task<> BookkeepingController::loadList(quint64 run, Shown<Record> &shown, const char *failurePrefix)
{
    QPointer<BookkeepingController> self(this);
    try {
        JsonList json = co_await ListSource<Record>::fetch();
        if (!self)
            co_return;
        QFuture<ReadList<Record>> reading = readOnWorker<Record>(std::move(json), m_clock->now());
        ReadList<Record> read = co_await reading;
        if (!self)
            co_return;
        if (read.error)
            std::rethrow_exception(read.error);
        // An older run, or one for an account that has ended since, never replaces a newer list.
        if (run > shown.run) {
            releaseOnWorker(std::exchange(shown.records, std::move(read.records)));
            shown.run = run;
            ++shown.revision;
            // A picture that could not be fetched is tried again with the new list.
            m_images->retryFailed();
        }
    } catch (...) {
        logFailure(QString::fromLatin1(failurePrefix));
    }
}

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
    m_images->forget(RecordImages::Kind::clientLogo, id);
    co_return co_await changeThenReload(api.updateClient(std::move(id), std::move(body)),
                                        QStringLiteral("Update client failed: "));
}

QCoro::Task<BookkeepingController::Outcome> BookkeepingController::deleteClient(QString id)
{
    m_images->forget(RecordImages::Kind::clientLogo, id);
    co_return co_await changeThenReload(ApiClient::instance().deleteClient(std::move(id)),
                                        QStringLiteral("Delete client failed: "));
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
    body["receipt_url"] = TolvarJson::text(receipt);
    co_return co_await changeThenReload(api.createExpense(std::move(body)), QStringLiteral("Add expense failed: "));
}

QCoro::Task<BookkeepingController::Outcome> BookkeepingController::deleteExpense(QString id)
{
    m_images->forget(RecordImages::Kind::expenseReceipt, id);
    co_return co_await changeThenReload(ApiClient::instance().deleteExpense(std::move(id)),
                                        QStringLiteral("Delete expense failed: "));
}

QCoro::Task<BookkeepingController::Outcome>
BookkeepingController::addInvoice(QString invoiceNumber, QString clientName, QString clientEmail,
                                  QString clientAddress, QList<InvoiceLineItem> lineItems, double taxPercent,
                                  double totalAmount, QString notes)
{
    ApiClient &api = ApiClient::instance();
    if (!api.hasAccessToken())
        co_return notSignedIn();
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
    body["total_amount"] = totalAmount;
    body["notes"] = TolvarJson::text(notes);
    co_return co_await changeThenReload(api.createInvoice(std::move(body)), QStringLiteral("Add invoice failed: "));
}

QCoro::Task<BookkeepingController::Outcome> BookkeepingController::updateInvoiceStatus(QString id)
{
    co_return co_await changeThenReload(ApiClient::instance().updateInvoiceStatus(std::move(id)),
                                        QStringLiteral("Update invoice status failed: "));
}

void BookkeepingController::dropAccountData()
{
    // Marked as shown by the newest run, so no run started before now can replace them.
    auto drop = [this](auto &shown) {
        shown.records.clear();
        shown.run = m_lastRun;
        ++shown.revision;
    };
    drop(m_invoices);
    drop(m_expenses);
    drop(m_clients);
    drop(m_estimates);
    m_images->clear();
    Q_EMIT changed();
}
