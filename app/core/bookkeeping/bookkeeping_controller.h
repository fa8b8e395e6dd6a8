#pragma once

#include "core/backend/json.h"
#include "core/bookkeeping/record_images.h"
#include "core/bookkeeping/records.h"
#include "core/reload_sequence.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace tolvar {

class AppControllers;
class Clock;

// The signed-in user's clients, expenses, invoices and estimates, each list in the order the
// backend returned it, and every change to them: each change goes to the backend and is
// followed by a reload of all four lists, never patched locally. Views read the lists and
// listen to changed(); no widget builds a bookkeeping request itself.
//
// No operation throws: a failure writes one line to the debug log (a fixed prefix and the
// reason) and, for a change, the reload still follows. A change also tells its caller what
// became of it, so a dialog can keep the user's input and say why nothing was saved.
class BookkeepingController : public QObject
{
    Q_OBJECT

public:
    // What became of one change, known once the reload after it has finished: `error` is
    // none when the backend took the change, else what it failed with (an ApiException with
    // the backend's message, a TransportError when the server could not be reached).
    // A record as it was before its delete, with its picture and line items: enough to create
    // it again (under a new id).
    struct Deleted
    {
        enum class Kind { client, expense, invoice };
        Kind kind = Kind::client;
        QString name; // what the user knows it by: the client's name, the expense's description,
                      // the invoice's number
        Json record;  // as the backend held it
    };

    struct Outcome
    {
        std::exception_ptr error;
        // A delete that went through: the record it removed.
        std::optional<Deleted> deleted;
        bool ok() const { return !error; }
    };

    explicit BookkeepingController(std::shared_ptr<Clock> clock = nullptr, QObject *parent = nullptr);
    ~BookkeepingController() override;
    static std::unique_ptr<BookkeepingController> create(AppControllers &controllers);

    const QList<Expense> &expenses() const { return m_expenses.records; }
    const QList<Invoice> &invoices() const { return m_invoices.records; }
    const QList<Client> &clients() const { return m_clients.records; }
    const QList<Estimate> &estimates() const { return m_estimates.records; }
    // The pictures of the clients and expenses as the screens show them. The lists come
    // without image bodies; a picture is fetched with its one record when it is shown.
    RecordImages &images() const { return *m_images; }
    // True while any loadData runs.
    bool isLoading() const;

    // Grow every time their list is replaced, so views can skip notifications that only
    // concern `isLoading`.
    quint64 expensesRevision() const { return m_expenses.revision; }
    quint64 invoicesRevision() const { return m_invoices.revision; }
    quint64 clientsRevision() const { return m_clients.revision; }
    quint64 estimatesRevision() const { return m_estimates.revision; }

    // Reloads invoices, expenses, clients and estimates, one after the other, each awaited
    // before the next; notifies when it starts and when it ends, not in between. A list that
    // fails to load keeps what it held ("Invoices load failed: " and the reason in the log);
    // the others still load. Without an access token it does nothing at all. When runs
    // overlap, a list is replaced only by a run newer than the one it shows.
    QCoro::Task<> loadData();

    // Without an access token these four do nothing (no request, no reload) and fail with
    // "Not signed in".
    QCoro::Task<Outcome> addClient(QString name, std::optional<QString> email, std::optional<QString> address,
                                   std::optional<QString> phone, std::optional<QString> website,
                                   std::optional<QString> logo);
    QCoro::Task<Outcome> updateClient(QString id, QString name, std::optional<QString> email,
                                      std::optional<QString> address, std::optional<QString> phone,
                                      std::optional<QString> website, std::optional<QString> logo);
    // Dated today (local calendar date).
    QCoro::Task<Outcome> addExpense(QString description, QString category, std::optional<QString> receipt,
                                    double amount, double taxPercent);
    // Status "Sent", issued today, due on the calendar date 14 days later.
    QCoro::Task<Outcome> addInvoice(QString invoiceNumber, QString clientName, QString clientEmail,
                                    QString clientAddress, QList<InvoiceLineItem> lineItems, double taxPercent,
                                    double totalAmount, QString notes);

    // These are sent whether or not a token is held. A delete first reads the whole record
    // (the lists come without pictures), so it can be restored; when that read fails nothing
    // is deleted and the outcome says why.
    QCoro::Task<Outcome> deleteClient(QString id);
    QCoro::Task<Outcome> deleteExpense(QString id);
    QCoro::Task<Outcome> deleteInvoice(QString id);
    // Creates a deleted record again with the values it had (its dates, status, picture and
    // line items too), then reloads. Without an access token it does nothing and fails with
    // "Not signed in".
    QCoro::Task<Outcome> restore(Deleted deleted);
    // Asks the backend to mark the invoice "Paid".
    QCoro::Task<Outcome> updateInvoiceStatus(QString id);

    // The invoice that already carries `number` (compared without surrounding white space and
    // without regard to case), or none; an empty number is never taken.
    std::optional<Invoice> invoiceWithNumber(const QString &number) const;
    // "INV-<year>-<invoices + 1001>", moved on past every number an invoice already carries:
    // after a delete the count alone would repeat a number in use.
    QString suggestedInvoiceNumber(int year) const;
    static QString suggestedInvoiceNumber(int year, const QList<Invoice> &invoices);

    // The signed-in account has ended: the four lists are emptied at once, and a load still
    // running for that account is not applied when its replies arrive.
    void dropAccountData();

Q_SIGNALS:
    void changed();

private:
    template <typename Record>
    struct Shown
    {
        QList<Record> records;
        ReloadSequence reloads;
        quint64 revision = 0; // grows with every replacement
    };

    template <typename Record>
    QCoro::Task<> loadList(quint64 ticket, Shown<Record> &shown, const char *failurePrefix);
    template <typename T>
    QCoro::Task<Outcome> changeThenReload(QCoro::Task<T> call, QString failurePrefix);
    QCoro::Task<Outcome> deleteThenReload(Deleted::Kind kind, QString id, QString failurePrefix);
    QString today() const;

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<RecordImages> m_images;
    Shown<Expense> m_expenses;
    Shown<Invoice> m_invoices;
    Shown<Client> m_clients;
    Shown<Estimate> m_estimates;
};

} // namespace tolvar
