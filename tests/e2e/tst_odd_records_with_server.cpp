// Records the real tolvar-server accepts but no editor of this application would write:
// megabytes of text with line breaks, the largest numbers a double holds, an address object
// with members of other types. The panels list and paint them, the client editor opens and
// saves one, and each can be deleted.
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/session/auth_controller.h"
#include "fake_file_picker.h"
#include "memory_stores.h"
#include "recording_print_share.h"
#include "backend_fixture.h"
#include "settle.h"
#include "test_helpers.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/client_dialog.h"
#include "ui/business/clients_panel.h"
#include "ui/business/expenses_panel.h"
#include "ui/business/invoices_panel.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"
#include "widget_lookup.h"

#include <QAccessible>
#include <QApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace tolvar;

using TestSupport::await;

namespace {

// Five megabytes of text with line breaks in it.
const std::string kHuge = QByteArray("Huge\nname ").repeated(5 * 1024 * 1024 / 10).toStdString();

} // namespace

// One account is registered at the start and stays signed in through the shared ApiClient. The
// single test then fills it with odd records and takes them through the panels of clients,
// expenses and invoices in turn.
class TstOddRecordsWithServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // instance() returns the core type, while the theme needs the QApplication that QTEST_MAIN
        // created.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        QString error;
        QVERIFY2(m_backend.start(&error), qPrintable(error));
        m_backend.freshSession(false);
        AuthController auth;
        QCOMPARE(await(auth.registerAccount(QStringLiteral("odd@example.com"), QStringLiteral("secret1"))), std::nullopt);
    }

    // Calls awaited in oddRecords() throw ApiException when the server turns a record down. Caught
    // here, it becomes a test failure with the server's message instead of an exception leaving
    // the slot. The steps are in a private function that is no slot, so Qt Test does not run them
    // a second time on their own.
    void oddRecordsListOpenAndDelete()
    {
        try {
            oddRecords();
        } catch (const ApiException &error) {
            QFAIL(qPrintable(QStringLiteral("the server refused: ") + error.message));
        }
    }

private:
    void oddRecords()
    {
        ApiClient &api = ApiClient::instance();
        await(api.createClient(Json{{"name", kHuge}, {"email", nullptr}, {"address", kHuge}, {"phone", "1"},
                                    {"website", nullptr}, {"logo", nullptr}}));
        // The server now refuses an address whose members are not texts; a record stored before
        // it did, or written into the database by hand, still reaches the app.
        const Json odd = await(api.createClient(Json{{"name", "Odd address"}, {"address", "Main 1"}}));
        // The record is first created with a plain address and then changed under its id. The new
        // address mixes an object, a number, an array and a null where texts are expected.
        writeByHand(QStringLiteral("UPDATE clients SET address = ? WHERE id = ?"),
                    {QStringLiteral(R"({"street":{"a":[1,{"b":2}]},"postal":1010,"city":["x"],"country":null})"),
                     QString::fromStdString(odd["id"].get<std::string>())});
        // A failed QVERIFY in writeByHand() returns only from that function, so the failure has to
        // be asked for here before going on.
        if (QTest::currentTestFailed())
            return;
        // The amount is the largest finite double and the tax rate its negative. Multiplying the
        // two overflows to infinity, which the expense card has to survive.
        await(api.createExpense(Json{{"description", kHuge}, {"category", "Other"}, {"amount", 1.7976931348623157e308},
                                     {"tax_percent", -1.7976931348623157e308}, {"expense_date", "2025-03-07"},
                                     {"receipt_url", nullptr}}));
        // Hours times rate is 1e308 × 1e308, which overflows to infinity as well, while the stored
        // amount and total are still finite and can be written as JSON.
        await(api.createInvoice(Json{{"invoice_number", kHuge}, {"client_name", kHuge}, {"client_email", ""},
                                     {"client_address", "Main 1"}, {"issue_date", "2025-03-07"}, {"due_date", "2025-03-21"},
                                     {"status", "Sent"},
                                     {"line_items", Json::array({Json{{"description", "Survey"}, {"hours", 1e308},
                                                                      {"rate", 1e308}, {"amount", 1.7976931348623157e308}}})},
                                     {"tax_percent", 1e308}, {"total_amount", -1.7976931348623157e308}, {"notes", kHuge}}));

        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.filePicker = std::make_shared<FakeFilePicker>();
        services.printShare = std::make_shared<RecordingPrintShare>();
        AppControllers controllers(services);
        BookkeepingController &bookkeeping = controllers.get<BookkeepingController>();
        await(bookkeeping.loadData());
        QCOMPARE(bookkeeping.clients().size(), 2);
        QCOMPARE(bookkeeping.expenses().size(), 1);
        // One expense and one invoice were made above, so row 0 is enough to reach them later;
        // only the clients need a search.
        QCOMPARE(bookkeeping.invoices().size(), 1);
        // The backend's order is its own: the long client is found by its name.
        const auto longRow = [&] {
            // Searched anew at each call, because the list can come back in another order after
            // the client has been saved. Gives -1 when no name matches.
            const QList<Client> &list = bookkeeping.clients();
            for (qsizetype i = 0; i < list.size(); ++i)
                if (list[i].name.startsWith(QStringLiteral("Huge")))
                    return int(i);
            return -1;
        };
        QVERIFY(longRow() >= 0);
        // The text is plain ASCII, so bytes and QString characters are the same in number: 524,288
        // repeats of ten, or 5,242,880. The name must arrive uncut.
        QCOMPARE(bookkeeping.clients()[longRow()].name.size(), qsizetype(kHuge.size()));

        QWidget window;
        window.setObjectName(QStringLiteral("TolvarRoot"));
        window.resize(1100, 800);
        auto *layout = new QVBoxLayout(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // True once no dialog is open and the controller has finished loading. Checking the dialog
        // alone would let the test go on with a list that is still being fetched.
        const auto settled = [&] {
            return TestSupport::waitUntil([&] { return !ModalOverlay::top(&window) && !bookkeeping.isLoading(); }, 20000);
        };

        // Clients: both cards paint; the long one opens in the editor, is saved from it and
        // deleted; the other is deleted too.
        auto *clients = new ClientsPanel(controllers, &window);
        layout->addWidget(clients);
        QCOMPARE(clients->model()->rowCount(), 2);
        // Grabbing the viewport makes it paint into a pixmap, so the cards are really drawn here
        // and not just counted.
        QVERIFY(!clients->list()->viewport()->grab().isNull());
        // With two rows, 1 - longRow() is the other one. Members that are no text appear as
        // compact JSON, the number as 1010, and the null country is left out together with its
        // separator.
        QCOMPARE(clients->model()->card(1 - longRow()).subtitles.value(1), QStringLiteral(R"({"a":[1,{"b":2}]}, 1010, ["x"])"));
        // The card shows a shortened title of at most 401 characters, although the controller
        // holds all five megabytes.
        QVERIFY(clients->model()->card(longRow()).title.size() <= 401);
        QVERIFY(Lookup::pressRowAction(clients->list(), longRow(), QStringLiteral("Edit")));
        // When no editor has opened, this stays null and the cast below fails the test instead of
        // crashing it.
        QWidget *dialog = ModalOverlay::top(&window) ? ModalOverlay::top(&window)->card() : nullptr;
        QVERIFY(qobject_cast<ClientDialog *>(dialog));
        // Saved without touching a field, so the full text goes from the editor back to the
        // server.
        Lookup::click(Lookup::button(dialog, QStringLiteral("UPDATE CLIENT")));
        QVERIFY(settled());
        QCOMPARE(bookkeeping.clients().size(), 2);
        // The long name must still be found after the save and the reload.
        QVERIFY(longRow() >= 0);
        // Row 0 is pressed each time because the remaining client moves up. The wait expects one
        // client after the first round and none after the second, and the end of loading, so that
        // the next press meets an up-to-date list.
        for (int left = 2; left > 0; --left) {
            QVERIFY(Lookup::pressRowAction(clients->list(), 0, QStringLiteral("Delete")));
            QVERIFY(TestSupport::waitUntil([&] { return bookkeeping.clients().size() == left - 1 && !bookkeeping.isLoading(); }, 20000));
        }
        // Removes the panel from the window and the layout before the next one is added.
        delete clients;

        auto *expenses = new ExpensesPanel(controllers, &window);
        layout->addWidget(expenses);
        QCOMPARE(expenses->model()->rowCount(), 1);
        QVERIFY(!expenses->list()->viewport()->grab().isNull());
        QVERIFY(Lookup::pressRowAction(expenses->list(), 0, QStringLiteral("Delete")));
        QVERIFY(TestSupport::waitUntil([&] { return bookkeeping.expenses().empty() && !bookkeeping.isLoading(); }, 20000));
        delete expenses;

        auto *invoices = new InvoicesPanel(controllers, &window);
        layout->addWidget(invoices);
        QCOMPARE(invoices->model()->rowCount(), 1);
        QVERIFY(!invoices->list()->viewport()->grab().isNull());
        QVERIFY(Lookup::pressRowAction(invoices->list(), 0, QStringLiteral("Mark as paid")));
        // value(0) gives a default invoice if the list is empty for a moment during a reload,
        // where an index would be out of range.
        QVERIFY(TestSupport::waitUntil([&] { return bookkeeping.invoices().value(0).isPaid() && !bookkeeping.isLoading(); }, 20000));
        delete invoices;
    }

    // A change made straight in the server's database, beside the running server.
    void writeByHand(const QString &statement, const QVariantList &values)
    {
        // A connection name of its own keeps this apart from the default connection. The inner
        // block matters: the database handle and the query have to be gone before removeDatabase()
        // is called, or Qt warns that the connection is still in use.
        const QString name = QStringLiteral("by-hand");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_backend.databaseFile());
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            // Values are bound to the question marks in the order of the list, so the caller must
            // pass them in the order of the statement.
            QVERIFY(query.prepare(statement));
            for (const QVariant &value : values)
                query.addBindValue(value);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            // An update whose id matches nothing succeeds in SQL with 0 rows; only a count of 1
            // proves that the record was changed.
            QCOMPARE(query.numRowsAffected(), 1);
        }
        QSqlDatabase::removeDatabase(name);
    }

    BackendFixture m_backend{QStringLiteral(TOLVAR_SERVER_BIN)};
};

QTEST_MAIN(TstOddRecordsWithServer)
#include "tst_odd_records_with_server.moc"
