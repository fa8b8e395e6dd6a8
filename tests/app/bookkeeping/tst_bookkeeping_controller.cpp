// BookkeepingController against the fake backend: the order of the four loads, the two
// notifications, lists that keep their contents on failure, the exact change bodies and
// their outcomes, the no-token rules, overlapping reloads and dropping an ended account's
// lists.
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "fake_backend.h"
#include "fake_clock.h"
#include "test_helpers.h"

#include <QtTest>

using namespace tolvar;

using Reply = FakeBackend::Reply;

// Lets a test-data column hold a whole reply, so a row can carry the failure it stands for. The
// macro has to stay at global scope, outside the anonymous namespace, and before the first column
// that uses the type.
Q_DECLARE_METATYPE(FakeBackend::Reply)

namespace {

// In the order the controller asks for them. changeBodies() compares by index, so reordering this
// list would break it.
const QStringList kLists = {"/invoices", "/expenses", "/clients", "/estimates"};

Json invoice(const char *id, double total) { return Json{{"id", id}, {"client_name", "Acme"}, {"total_amount", total}}; }
Json expense(const char *id, double amount) { return Json{{"id", id}, {"description", "Train"}, {"amount", amount}}; }
// The id is Json rather than text, so that a test can pass a number: client(42, "Bo") has to come
// out of the controller with the id "42".
Json client(const Json &id, const char *name) { return Json{{"id", id}, {"name", name}}; }

// Works for any list whose records have an id. Comparing ids also checks the order and the number
// of records.
QStringList ids(const auto &records)
{
    QStringList out;
    for (const auto &record : records)
        out << record.id;
    return out;
}

// After the class: their raw JSON strings confuse moc.
void changeRows();
void restoreRows();
// Starts the change that a row of changeRows() names, and hands back the controller's task for the
// caller to wait on.
QCoro::Task<BookkeepingController::Outcome> runChange(BookkeepingController &c, const QString &operation);

} // namespace

// Fixture in which init() gives every test, and every row of a data-driven test, its own backend
// and controller. Request counts therefore start at zero and no list carries over from the test
// before.
class TstBookkeepingController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Clocks change on 30 March here: a due date of "now + 1,209,600 s" would be a day off.
        qputenv("TZ", "Europe/Berlin");
        // Changing the variable alone need not reach a C library that has already read it; this
        // makes it read the zone again before any local time is worked out.
        tzset();
    }

    // Runs before each row, not just once per test function. The fake backend and the session have
    // to be in place before a test lets the controller send anything.
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        TestSupport::useFakeBackend(*m_backend);
        // Leaves the token "access-1" in the shared client, which the load test finds in each
        // request's header. Tests for the signed-out case clear it again.
        TestSupport::signIn();
        // Half an hour before midnight, five days before the clock change. Adding 1,209,600
        // seconds would give 00:30 on 9 April, while 14 calendar days give 8 April, the date the
        // addInvoice row expects.
        m_clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 3, 25), QTime(23, 30), Qt::LocalTime));
        m_controller = std::make_unique<BookkeepingController>(m_clock);
        // Standing answers for the four lists: one record each, and no estimates. Tests that need
        // other content replace them or queue a reply in front of them.
        script(Json::array({invoice("i1", 121)}), Json::array({expense("e1", 12.5)}),
               Json::array({client("c1", "Acme")}), Json::array());
        // A delete reads its record first.
        m_backend->on("GET", "/clients/42", Reply::json(client("42", "Acme")));
        // The id is "e/1". Its slash has to travel as %2F, or it would read as one more path
        // segment and miss this route.
        m_backend->on("GET", "/expenses/e%2F1", Reply::json(expense("e/1", 12.5)));
        m_backend->on("GET", "/expenses/e1", Reply::json(expense("e1", 12.5)));
        m_backend->on("GET", "/invoices/i1", Reply::json(invoice("i1", 121)));
    }

    void cleanup()
    {
        // The controller goes first, so it is never left without the backend its requests go to.
        m_controller.reset();
        m_backend.reset();
    }

    void loadDataInOrderWithTwoNotifications()
    {
        // Holds what isLoading() said at the moment of each notification, so one comparison checks
        // the number of notifications, their order and the state a listener would see.
        QList<bool> seen;
        connect(m_controller.get(), &BookkeepingController::changed, this,
                [&]() { seen << m_controller->isLoading(); });

        // Spins an event loop until the task has finished, so everything below sees the end state.
        QCoro::waitFor(m_controller->loadData());

        // One notification when loading starts and one when it ends, not one per list.
        QCOMPARE(seen, (QList<bool>{true, false}));
        QStringList order;
        for (const auto &request : m_backend->requests())
            order << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        QCOMPARE(order, (QStringList{"GET /invoices", "GET /expenses", "GET /clients", "GET /estimates"}));
        // Clients and expenses come without their pictures; the other lists have none.
        QStringList queries;
        for (const auto &request : m_backend->requests())
            queries << request.query.toString(QUrl::FullyEncoded);
        QCOMPARE(queries, (QStringList{"", "images=omit", "images=omit", ""}));
        // The token has to go with each of the four requests, not just the first.
        for (const auto &request : m_backend->requests())
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer access-1"));
        QCOMPARE(ids(m_controller->invoices()), QStringList{"i1"});
        QCOMPARE(m_controller->invoices().first().totalAmount, 121.0);
        QCOMPARE(ids(m_controller->expenses()), QStringList{"e1"});
        QCOMPARE(ids(m_controller->clients()), QStringList{"c1"});
        QVERIFY(m_controller->estimates().isEmpty());
    }

    // One list fails (an error status, or a reply that is not a list of records): it keeps
    // what it held, its line names the reason, and the lists after it still load.
    void failingListKeepsItsContents_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("invoices: backend error")
            << "/invoices" << Reply::error(500, QStringLiteral("database down")) << "Invoices load failed: database down";
        // The first element is a good record, the second a bare number. One bad element rejects
        // the whole list: "e2" must not show up, and the old "e1" stays.
        QTest::newRow("expenses: an element that is not a record")
            << "/expenses" << Reply::json(Json::array({expense("e2", 1), 12.5}))
            << "Expenses load failed: getExpenses: expected a list of objects in the reply";
        QTest::newRow("clients: not a list") << "/clients" << Reply::json(Json::object())
                                             << "Clients load failed: getClients: expected a list in the reply";
        // Status and content type both claim a good JSON reply, so the failure can only come from
        // parsing the body.
        QTest::newRow("estimates: not JSON") << "/estimates" << Reply::text("<html>", 200, "application/json")
                                             << "Estimates load failed: The reply is not valid JSON";
    }

    // Loads once with good replies, then changes every list and makes one of them fail. A list
    // that still shows its old id was kept, and one that shows the new id was loaded.
    void failingListKeepsItsContents()
    {
        QFETCH(QString, list);
        QFETCH(Reply, reply);
        QCoro::waitFor(m_controller->loadData());
        // The ids after the good load, "i1", "e1" and "c1", copied before the second load can
        // change them.
        const QStringList before = {ids(m_controller->invoices()).join(','), ids(m_controller->expenses()).join(','),
                                    ids(m_controller->clients()).join(',')};

        // New contents for all lists, so that a list which was wrongly skipped in the second load
        // would still show its old id and be noticed.
        script(Json::array({invoice("i2", 50)}), Json::array({expense("e9", 3)}), Json::array({client(42, "Bo")}),
               Json::array());
        // A queued reply is used once and goes before the standing answer set by script(), so only
        // this one load of this one list fails.
        m_backend->enqueue("GET", list, reply);
        TestSupport::LogCapture log;
        QCoro::waitFor(m_controller->loadData());

        QFETCH(QString, logLine);
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
        // Just one failure line: the broken list must not make the others fail as well.
        QCOMPARE(log.lines().filter(QStringLiteral("load failed: ")).size(), 1);
        // Four requests from the first load and four from the second.
        QCOMPARE(m_backend->requests().size(), 8); // every list was still asked for
        // In the invoices row this expects the old "i1"; in the other rows it expects the new
        // "i2". The next two lines do the same for their lists. Estimates are empty both times, so
        // their row rests on the log line and the request count.
        QCOMPARE(ids(m_controller->invoices()).join(','), list == "/invoices" ? before[0] : QStringLiteral("i2"));
        QCOMPARE(ids(m_controller->expenses()).join(','), list == "/expenses" ? before[1] : QStringLiteral("e9"));
        QCOMPARE(ids(m_controller->clients()).join(','), list == "/clients" ? before[2] : QStringLiteral("42"));
        QVERIFY(!m_controller->isLoading());
    }

    // Every change: its exact request, then one reload of all four lists, whatever the outcome.
    void changeBodies_data() { changeRows(); }

    void changeBodies()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        // Answers like a backend that accepts the change: a request with a body gets it back with
        // 201, a delete gets an empty 204.
        m_backend->handle(method, path, [](const FakeBackend::Request &r) {
            return r.body.isEmpty() ? Reply::empty(204) : Reply::json(r.json(), 201);
        });
        QVERIFY(QCoro::waitFor(runChange(*m_controller, operation)).ok());

        // A copy, so taking the first entry off below leaves the backend's own record alone.
        QList<FakeBackend::Request> requests = m_backend->requests();
        if (method == "DELETE") {
            // The whole record is read first, so the delete can be undone.
            QCOMPARE(requests.value(0).method, QByteArray("GET"));
            // The read uses the same path as the delete, percent-encoding included. value(0)
            // yields an empty request when there is none, so a missing read fails the comparison
            // instead of running past the list.
            QCOMPARE(requests.value(0).path, path);
            requests.removeFirst();
        }
        // The change itself and the four loads. A delete makes six requests in all, of which the
        // read was taken off above.
        QCOMPARE(requests.size(), 5);
        QCOMPARE(requests[0].method, method);
        QCOMPARE(requests[0].path, path);
        // Compared as text, not as parsed JSON, so the order of the members and the spelling of
        // numbers (12.0, not 12) count too.
        QCOMPARE(QString::fromUtf8(requests[0].body), body);
        // Index 0 is the change, so the lists start at 1. This also proves that the reload comes
        // after the change, not before it.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(requests[i + 1].path, kLists[i]);
    }

    // A rejected change is logged with the backend's reason, the lists are reloaded anyway,
    // and the caller completes normally.
    void rejectedChangeLogsAndReloads()
    {
        // Only the POST is refused; the GET on the same path keeps its standing answer, so the
        // reload can succeed.
        m_backend->on("POST", "/clients", Reply::error(422, QStringLiteral("Name is required")));
        TestSupport::LogCapture log;
        // The empty name is sent as it is: the refusal below is the backend's, not a check in the
        // controller.
        QCoro::waitFor(m_controller->addClient(QString(), {}, {}, {}, {}, {}));
        QVERIFY(log.contains(QStringLiteral("Add client failed: Name is required")));
        // Estimates are the last of the four loads, so one request for them shows that the reload
        // ran to its end.
        QCOMPARE(m_backend->count("GET", "/estimates"), 1);
        QCOMPARE(ids(m_controller->clients()), QStringList{"c1"});

        // A deletion the backend refuses: the same.
        m_backend->on("DELETE", "/expenses/e1", Reply::error(500, QStringLiteral("disk full")));
        // Reading the record succeeds through the route from init(), so it is the delete itself
        // that fails.
        QCoro::waitFor(m_controller->deleteExpense(QStringLiteral("e1")));
        QVERIFY(log.contains(QStringLiteral("Delete expense failed: disk full")));
        QCOMPARE(m_backend->count("GET", "/estimates"), 2);
    }

    // Every change tells its caller, once the reload is done, why it failed: the backend's
    // reason, or that no answer came.
    void changeOutcomes_data() { changeRows(); }

    // Runs each change twice, first against a backend that answers with an error, then against an
    // address where nothing answers. The body column is not needed here.
    void changeOutcomes()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // Only the change's own method is made to fail. For deletes the read before it still
        // works, so the reason comes from the DELETE.
        m_backend->on(method, path, Reply::error(500, QStringLiteral("database down")));
        BookkeepingController::Outcome outcome = QCoro::waitFor(runChange(*m_controller, operation));
        QVERIFY(!outcome.ok());
        QCOMPARE(errorText(outcome.error), QStringLiteral("database down"));
        QCOMPARE(m_backend->count("GET", "/estimates"), 1);

        // From here on no request gets an answer. A delete already fails at its first read, and
        // has to report that in the same way.
        ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        outcome = QCoro::waitFor(runChange(*m_controller, operation));
        QVERIFY(!outcome.ok());
        try {
            // The outcome carries an exception pointer, and rethrowing is the way to learn its
            // type. Rethrowing a null pointer is undefined, so the check that the change failed
            // has to come first.
            std::rethrow_exception(outcome.error);
        } catch (const TransportError &) {
        } catch (...) {
            QFAIL("not a transport error");
        }
    }

    // A delete hands back the record it removed, read whole before it went; restoring it sends
    // the record's own values (dates, status, picture, line items) in the body's order, without
    // the id or the backend's own members.
    void deletedRecordIsRestoredAsItWas_data()
    {
        restoreRows();
    }

    // Deletes a stored record, then passes what the outcome carries to restore(), and compares the
    // POST body with the row's text.
    void deletedRecordIsRestoredAsItWas()
    {
        QFETCH(QString, kind);
        QFETCH(QString, stored);
        // The record exists only as this one reply. Whatever the later POST contains must
        // therefore have been taken from the read before the delete.
        m_backend->on("GET", "/" + kind + "/42", Reply::json(Json::parse(stored.toStdString())));
        m_backend->on("DELETE", "/" + kind + "/42", Reply::empty(204));
        m_backend->handle("POST", "/" + kind, [](const FakeBackend::Request &r) { return Reply::json(r.json(), 201); });
        // Any kind other than clients and expenses is taken as invoices, so a row for a further
        // kind needs its own branch.
        const BookkeepingController::Outcome outcome = QCoro::waitFor(
            kind == "clients"    ? m_controller->deleteClient("42")
            : kind == "expenses" ? m_controller->deleteExpense("42")
                                 : m_controller->deleteInvoice("42"));
        QVERIFY(outcome.ok());
        QVERIFY(outcome.deleted);
        // The label depends on the kind: a client's name, an expense's description, or an
        // invoice's client name with the number in brackets. QTEST compares it with the column of
        // the current row.
        QTEST(outcome.deleted->name, "name");

        QVERIFY(QCoro::waitFor(m_controller->restore(*outcome.deleted)).ok());
        // Compared as text, so a changed order, an extra member or a reformatted number would
        // fail.
        QTEST(QString::fromUtf8(m_backend->requestsTo("POST", "/" + kind).value(0).body), "body");
        QCOMPARE(m_backend->count("GET", "/estimates"), 2); // each step reloads

        // Signed out by then: nothing is sent.
        QCoro::waitFor(ApiClient::instance().clearTokens());
        QCOMPARE(errorText(QCoro::waitFor(m_controller->restore(*outcome.deleted)).error), QStringLiteral("Not signed in"));
        // Still the one POST from the restore that worked.
        QCOMPARE(m_backend->count("POST", "/" + kind), 1);
    }

    // The suggested number keeps the scheme "INV-<year>-<count + 1001>" and moves past every
    // number already in use, so a delete never makes it repeat one.
    void suggestedInvoiceNumber_data()
    {
        QTest::addColumn<QStringList>("numbers");
        QTest::addColumn<QString>("suggested");
        // No invoices: 0 + 1001 gives 1001.
        QTest::newRow("none") << QStringList{} << "INV-2025-1001";
        // Three invoices: 3 + 1001 gives 1004, which is free.
        QTest::newRow("three in sequence") << QStringList{"INV-2025-1001", "INV-2025-1002", "INV-2025-1003"}
                                           << "INV-2025-1004";
        // Two invoices are left, so the count gives 2 + 1001 = 1003. That number is in use, so the
        // suggestion moves on to 1004.
        QTest::newRow("the middle one deleted") << QStringList{"INV-2025-1001", "INV-2025-1003"} << "INV-2025-1004";
        QTest::newRow("the first one deleted") << QStringList{"INV-2025-1002", "INV-2025-1003"} << "INV-2025-1004";
        // Here the count gives 1003 and nobody holds it, so a number freed at the end is offered
        // again.
        QTest::newRow("the last one deleted") << QStringList{"INV-2025-1001", "INV-2025-1002"} << "INV-2025-1003";
        // The invoice "X" does not follow the scheme but still counts: 3 + 1001 gives 1004, which
        // is taken, so 1005.
        QTest::newRow("typed ahead, several taken") << QStringList{"INV-2025-1003", "INV-2025-1004", "X"}
                                                    << "INV-2025-1005";
        QTest::newRow("other spelling is the same number") << QStringList{" inv-2025-1002 ", "A"} << "INV-2025-1003";
        // The old invoice raises the count to 1, hence 1002, but its number blocks nothing in
        // 2025.
        QTest::newRow("last year's numbers are free") << QStringList{"INV-2024-1001"} << "INV-2025-1002";
    }

    void suggestedInvoiceNumber()
    {
        QFETCH(QStringList, numbers);
        QList<Invoice> invoices;
        for (const QString &number : numbers)
            invoices.append(Invoice{.id = number, .invoiceNumber = number});
        // Called on the class with a plain year and list, so no load or clock is involved.
        QTEST(BookkeepingController::suggestedInvoiceNumber(2025, invoices), "suggested");
    }

    // "Is this number taken, by which invoice": white space and case aside; an empty number never is.
    void invoiceWithNumber()
    {
        // The second invoice has an empty number on purpose: a search for an empty or blank number
        // must not find it.
        Json list = Json::array({Json{{"id", "i1"}, {"invoice_number", "INV-2025-1001"}, {"client_name", "Acme"}},
                                 Json{{"id", "i2"}, {"invoice_number", ""}, {"client_name", "Bo"}}});
        m_backend->on("GET", "/invoices", Reply::json(list));
        QCoro::waitFor(m_controller->loadData());
        // With value_or() a failed search shows up as an empty id in the comparison, instead of
        // reading an empty optional.
        QCOMPARE(m_controller->invoiceWithNumber(QStringLiteral(" inv-2025-1001")).value_or(Invoice{}).id,
                 QStringLiteral("i1"));
        QVERIFY(!m_controller->invoiceWithNumber(QStringLiteral("INV-2025-1002")));
        QVERIFY(!m_controller->invoiceWithNumber(QString()));
        QVERIFY(!m_controller->invoiceWithNumber(QStringLiteral("  ")));
    }

    // Signed out: loads and additions send nothing and notify nobody; deletions and the status
    // change are still sent (without a token) and their reload then does nothing.
    void signedOutSendsNothing()
    {
        // init() signed in, so the session has to be ended before the listener is connected and
        // the calls are made.
        QCoro::waitFor(ApiClient::instance().clearTokens());
        int notifications = 0;
        connect(m_controller.get(), &BookkeepingController::changed, this, [&]() { ++notifications; });
        QCoro::waitFor(m_controller->loadData());
        const BookkeepingController::Outcome added =
            QCoro::waitFor(m_controller->addClient(QStringLiteral("Acme"), {}, {}, {}, {}, {}));
        QCOMPARE(errorText(added.error), QStringLiteral("Not signed in"));
        QCoro::waitFor(m_controller->updateClient(QStringLiteral("c1"), QStringLiteral("Acme"), {}, {}, {}, {}, {}));
        QCoro::waitFor(m_controller->addExpense(QStringLiteral("Train"), QStringLiteral("Travel"), {}, 1, 21));
        QCoro::waitFor(m_controller->addInvoice("INV", "Acme", "", "", {}, 21, 0, ""));
        // Checked after the load and the four changes together: none of them reached the backend.
        QCOMPARE(m_backend->requests().size(), 0);
        QCOMPARE(notifications, 0);
        QVERIFY(!m_controller->isLoading());

        // A delete reads its record first: refused without a token, nothing is deleted.
        m_backend->on("GET", "/clients/c1", Reply::error(401, QStringLiteral("Not signed in")));
        // The read goes out without a token and is refused, which ends the delete.
        const BookkeepingController::Outcome deleted = QCoro::waitFor(m_controller->deleteClient(QStringLiteral("c1")));
        QVERIFY(!deleted.ok());
        // Only the refused read: neither a DELETE nor a reload followed it.
        QCOMPARE(m_backend->requests().size(), 1);
        QVERIFY(!m_backend->requests().first().hasHeader("Authorization"));
        QCOMPARE(m_backend->count("DELETE", "/clients/c1"), 0);
        QCOMPARE(notifications, 0);
    }

    // Two reloads whose replies arrive in reverse order: the newer lists stay, and the
    // controller is loading until both have ended.
    void overlappingReloadsNeverGoBackwards()
    {
        // Queued replies are handed out in order: the first load gets "old" after 400 ms, the
        // second gets "new" at once.
        m_backend->enqueue("GET", "/invoices", withDelay(Reply::json(Json::array({invoice("old", 1)})), 400));
        m_backend->enqueue("GET", "/invoices", Reply::json(Json::array({invoice("new", 2)})));
        bool firstDone = false;
        bool secondDone = false;
        // Named, so the captures outlive the coroutines that use them.
        auto loadFirst = [&]() -> QCoro::Task<> { co_await m_controller->loadData(); firstDone = true; };
        auto loadSecond = [&]() -> QCoro::Task<> { co_await m_controller->loadData(); secondDone = true; };
        auto first = loadFirst();
        // The second load must not start before the first has fetched its delayed reply, or the
        // two replies could change places.
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("GET", "/invoices") == 1; }));
        auto second = loadSecond();

        QVERIFY(TestSupport::waitUntil([&]() { return secondDone; }));
        QVERIFY(!firstDone);
        // The second load has ended, but the first still waits for its invoices, so the loading
        // state has to cover both.
        QVERIFY(m_controller->isLoading());
        QCOMPARE(ids(m_controller->invoices()), QStringList{"new"});
        QVERIFY(TestSupport::waitUntil([&]() { return firstDone; }));
        // The late reply has arrived by now. It belongs to the older load, so "old" must not
        // replace "new".
        QCOMPARE(ids(m_controller->invoices()), QStringList{"new"});
        QVERIFY(!m_controller->isLoading());
    }

    // The account ended: its lists go at once, and a load still running for it is not applied.
    // The next account's loads fail: nothing of the first account comes back.
    void droppedAccountStaysDropped()
    {
        QCoro::waitFor(m_controller->loadData());
        QCOMPARE(ids(m_controller->clients()), QStringList{"c1"});

        // Holds the next load at its first list, long enough to drop the account while it is still
        // running.
        m_backend->enqueue("GET", "/invoices", withDelay(Reply::json(Json::array({invoice("late", 9)})), 300));
        bool done = false;
        auto load = [&]() -> QCoro::Task<> { co_await m_controller->loadData(); done = true; };
        auto running = load();
        // One request came from the finished load above; the second shows that the delayed one is
        // under way.
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("GET", "/invoices") == 2; }));
        m_controller->dropAccountData();
        QVERIFY(m_controller->invoices().isEmpty());
        QVERIFY(m_controller->expenses().isEmpty());
        QVERIFY(m_controller->clients().isEmpty());
        // Dropping the data does not leave the running load hanging: its task still completes.
        QVERIFY(TestSupport::waitUntil([&]() { return done; }));
        // Neither the late invoice nor the lists this load asked for afterwards may appear.
        QVERIFY(m_controller->invoices().isEmpty());
        QVERIFY(m_controller->clients().isEmpty());

        // A failed load keeps what the list held. After the drop that must be nothing, so failing
        // all four would expose any leftover of the first account.
        for (const QString &list : kLists)
            m_backend->on("GET", list, Reply::error(500, QStringLiteral("unavailable")));
        QCoro::waitFor(m_controller->loadData());
        QVERIFY(m_controller->invoices().isEmpty());
        QVERIFY(m_controller->expenses().isEmpty());
        QVERIFY(m_controller->clients().isEmpty());
    }

    // The controller the application creates follows the session: signing out empties it.
    void followsTheAccount()
    {
        // Builds its own set of controllers, apart from m_controller. They use the same shared
        // client, so the fake backend from init() answers them too.
        AppControllers controllers{PlatformServices{}};
        controllers.account().setAccount(QStringLiteral("u-a"));
        BookkeepingController &bookkeeping = controllers.get<BookkeepingController>();
        QCoro::waitFor(bookkeeping.loadData());
        QCOMPARE(ids(bookkeeping.clients()), QStringList{"c1"});
        // Taken while the list is filled, to compare with the value after signing out.
        const quint64 revision = bookkeeping.clientsRevision();

        // No account means signed out. Nothing is waited for afterwards, so the lists have to be
        // empty by the time this call returns.
        controllers.account().setAccount(std::nullopt);
        QVERIFY(bookkeeping.clients().isEmpty());
        QVERIFY(bookkeeping.invoices().isEmpty());
        // The revision has to grow when the list is emptied as well, or a reader that goes by it
        // would keep the old clients.
        QVERIFY(bookkeeping.clientsRevision() > revision);
    }

private:
    // Takes the reply by value and returns the altered copy, so it can wrap a temporary inside a
    // call.
    static Reply withDelay(Reply reply, int ms)
    {
        reply.delayMs = ms;
        return reply;
    }

    // Sets the standing answers for all four lists. Calling it again replaces them, which is how a
    // test changes the contents between two loads.
    void script(const Json &invoices, const Json &expenses, const Json &clients, const Json &estimates)
    {
        m_backend->on("GET", "/invoices", Reply::json(invoices));
        m_backend->on("GET", "/expenses", Reply::json(expenses));
        m_backend->on("GET", "/clients", Reply::json(clients));
        m_backend->on("GET", "/estimates", Reply::json(estimates));
    }

    // Declared before the controller, so that it would also be destroyed after it.
    std::unique_ptr<FakeBackend> m_backend;
    // Shared, because the controller is given the clock as well.
    std::shared_ptr<FakeClock> m_clock;
    std::unique_ptr<BookkeepingController> m_controller;
};

namespace {

// One row per change, used by both changeBodies() and changeOutcomes(). The operation has to be a
// name that runChange() knows, and the path is the one sent, already encoded.
void changeRows()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body"); // empty: none

    // The address is JSON text inside a JSON string, hence the escaped quotes. Values the caller
    // leaves out are expected as null, not as missing members.
    QTest::newRow("addClient") << "addClient" << QByteArray("POST") << "/clients"
                               << R"({"name":"Acme","email":null,"address":"{\"street\":\"Main 1\",\"postal\":\"\",\"city\":\"Town\",\"country\":\"\"}","phone":"+34","website":null,"logo":"AAAA"})";
    QTest::newRow("updateClient") << "updateClient" << QByteArray("PUT") << "/clients/42"
                                  << R"({"name":"Bo","email":"bo@example.org","address":null,"phone":null,"website":"bo.example","logo":null})";
    QTest::newRow("deleteClient") << "deleteClient" << QByteArray("DELETE") << "/clients/42" << "";
    // The expected date is the fake clock's day, 25 March 2025.
    QTest::newRow("addExpense") << "addExpense" << QByteArray("POST") << "/expenses"
                                << R"({"description":"Train","category":"Travel","amount":12.0,"tax_percent":21.0,"expense_date":"2025-03-25","receipt_url":null})";
    QTest::newRow("deleteExpense") << "deleteExpense" << QByteArray("DELETE") << "/expenses/e%2F1" << "";
    QTest::newRow("deleteInvoice") << "deleteInvoice" << QByteArray("DELETE") << "/invoices/i1" << "";
    // Issued today; due 14 calendar days later (not 1,209,600 seconds: the clocks change).
    QTest::newRow("addInvoice") << "addInvoice" << QByteArray("POST") << "/invoices"
                                << R"({"invoice_number":"INV-2025-1001","client_name":"Acme","client_email":"","client_address":"","issue_date":"2025-03-25","due_date":"2025-04-08","status":"Sent","line_items":[{"description":"Survey","hours":2.0,"rate":50.0,"amount":100.0},{"description":"Report","hours":1.5,"rate":40.0,"amount":60.0}],"tax_percent":21.0,"total_amount":193.6,"notes":"Bank Details: IBAN ...\nThank you for your business!"})";
    // The caller passes only the id; the status "Paid" comes from the controller.
    QTest::newRow("updateInvoiceStatus") << "updateInvoiceStatus" << QByteArray("PATCH") << "/invoices/i1/status"
                                         << R"({"status":"Paid"})";
}

// Each row holds a record as stored and the body expected when it is restored; the two differ only
// in the members that must not be sent back.
void restoreRows()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("stored"); // the record as the backend holds it
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("body");
    // Here both "id" and "created_at" have to go, while the nulls and the address text stay as
    // they were.
    QTest::newRow("client") << "clients" << R"({"id":"42","name":"Acme","email":null,"address":"{\"street\":\"Main 1\",\"postal\":\"\",\"city\":\"Town\",\"country\":\"\"}","phone":"+34","website":null,"logo":"iVBORw0KGgo=","created_at":"2025-01-01T00:00:00Z"})"
                            << "Acme"
                            << R"({"name":"Acme","email":null,"address":"{\"street\":\"Main 1\",\"postal\":\"\",\"city\":\"Town\",\"country\":\"\"}","phone":"+34","website":null,"logo":"iVBORw0KGgo="})";
    // The amount stays 12, as stored, although addExpense sends the same value as 12.0. The old
    // date stays too, rather than today's.
    QTest::newRow("expense") << "expenses" << R"({"id":"42","description":"Train","category":"Travel","amount":12,"tax_percent":19.5,"expense_date":"2024-11-02","receipt_url":"/9j/4AAQ"})"
                             << "Train"
                             << R"({"description":"Train","category":"Travel","amount":12,"tax_percent":19.5,"expense_date":"2024-11-02","receipt_url":"/9j/4AAQ"})";
    // Unlike a new invoice, which goes out as "Sent" with today's date, this one keeps its status
    // "Paid" and its dates from 2024.
    QTest::newRow("invoice") << "invoices" << R"({"id":"42","invoice_number":"INV-2024-1007","client_name":"Acme","client_email":"","client_address":"Main 1","issue_date":"2024-10-01","due_date":"2024-10-15","status":"Paid","line_items":[{"description":"Survey","hours":2.0,"rate":50.0,"amount":100.0}],"tax_percent":21.0,"total_amount":121.0,"notes":"Thanks"})"
                             << "Acme (INV-2024-1007)"
                             << R"({"invoice_number":"INV-2024-1007","client_name":"Acme","client_email":"","client_address":"Main 1","issue_date":"2024-10-01","due_date":"2024-10-15","status":"Paid","line_items":[{"description":"Survey","hours":2.0,"rate":50.0,"amount":100.0}],"tax_percent":21.0,"total_amount":121.0,"notes":"Thanks"})";
}

// Not a coroutine itself: it passes on the task of the call it picks. The arguments here and the
// bodies in changeRows() belong together and have to be changed together.
QCoro::Task<BookkeepingController::Outcome> runChange(BookkeepingController &c, const QString &operation)
{
    if (operation == "addClient")
        return c.addClient("Acme", {}, QStringLiteral(R"({"street":"Main 1","postal":"","city":"Town","country":""})"),
                           QStringLiteral("+34"), {}, QStringLiteral("AAAA"));
    if (operation == "updateClient")
        return c.updateClient("42", "Bo", QStringLiteral("bo@example.org"), {}, {}, QStringLiteral("bo.example"), {});
    if (operation == "deleteClient")
        return c.deleteClient("42");
    if (operation == "addExpense")
        return c.addExpense("Train", "Travel", {}, 12, 21);
    // Given as the plain id; the encoding to e%2F1 is left to the controller and the client below
    // it.
    if (operation == "deleteExpense")
        return c.deleteExpense("e/1");
    if (operation == "deleteInvoice")
        return c.deleteInvoice("i1");
    // The total is passed in: 100 + 60 = 160, plus 21 percent is 193.6. Issue date, due date and
    // status are not passed, so the body shows what the controller fills in.
    if (operation == "addInvoice")
        return c.addInvoice("INV-2025-1001", "Acme", "", "",
                            {InvoiceLineItem{"Survey", 2, 50, 100}, InvoiceLineItem{"Report", 1.5, 40, 60}}, 21, 193.6,
                            "Bank Details: IBAN ...\nThank you for your business!");
    // Reached by any name not matched above, so a new row in changeRows() needs its own branch
    // before this line.
    return c.updateInvoiceStatus("i1");
}

} // namespace

// A main with a core application only, since the event loop is needed but no window is. The moc
// output is included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstBookkeepingController)
#include "tst_bookkeeping_controller.moc"
