// Records that no version of this application wrote, as a backend may still hold them:
// nested hundreds of thousands deep, megabytes long, members of the wrong type, numbers
// beyond a double. Every list still loads, every card paints and every record can be opened,
// edited and deleted; a neighbour record is never taken down with it.
#include "bookkeeping_fixture.h"
#include "core/timetracking/tolvar_refresh.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/client_dialog.h"
#include "ui/business/clients_panel.h"
#include "ui/business/expenses_panel.h"
#include "ui/business/invoices_panel.h"
#include "ui/timetracking/history_screen.h"
#include "ui/timetracking/work_log_list_model.h"
#include "ui/widgets/theme.h"

using namespace tolvar;

using namespace Lookup;
using Reply = FakeBackend::Reply;

namespace {

// 400,000 bytes of valid JSON: 200,000 arrays, each inside the one before, with the innermost
// empty. Code that walks it with one call per level needs 200,000 stack frames.
const QByteArray kDeep = QByteArray("[").repeated(200000) + QByteArray("]").repeated(200000);
// The same depth through objects: each level adds five bytes of opening and one closing brace
// around the number 1, which makes 1,200,001 bytes.
const QByteArray kDeepObject = QByteArray(R"({"a":)").repeated(200000) + "1" + QByteArray("}").repeated(200000);
// Five megabytes of text with line breaks in it, as a JSON string.
const QByteArray kHuge = '"' + QByteArray("Huge\\nname ").repeated(5 * 1024 * 1024 / 11) + '"';

// A JSON text as the value of a JSON string.
QByteArray quoted(const QByteArray &text) { return '"' + QByteArray(text).replace('\\', "\\\\").replace('"', "\\\"") + '"'; }

// The list the backend answers: the odd record first, then a plain one.
QByteArray listOf(const QByteArray &record, const QByteArray &plain) { return '[' + record + ',' + plain + ']'; }

// Paints every card of the list as the screen would.
void paint(CardListView *list)
{
    // grab() runs the paint code at once, so a card that cannot be drawn shows up here and not in
    // a later pass of the event loop. A failed QVERIFY marks the test as failed but leaves only
    // this helper; the caller carries on.
    const QImage frame = list->viewport()->grab().toImage();
    QVERIFY(!frame.isNull());
}

} // namespace

// Qt Test calls each test slot once for every row that the slot of the same name ending in _data
// adds. Each run builds its own fixture with its own backend replies, so a row leaves nothing
// behind for the next. listOf puts the odd record first, which is why the tests act on row 0 and
// look for the plain record on row 1.
class TstHostileRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test slot. QTEST_MAIN has created a QApplication by then, so the
    // cast yields a valid object to apply the theme to.
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    void clients_data()
    {
        // The record is kept as raw bytes, so that its nesting and its out-of-range numbers reach
        // the application exactly as written and not through a Json value that would have to hold
        // them first.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("id");

        // Here the depth is hidden inside a JSON string: the reply itself parses as a flat record,
        // and the 200,000 levels appear only if the address text is parsed a second time.
        QTest::newRow("address text nesting 200,000 arrays")
            << R"({"id":"c1","name":"Deep","address":)" + quoted(kDeep) + "}" << "c1";
        // The address text opens as an ordinary object and only its street is deep. quoted()
        // escapes the inner quotation marks, so the text starts with {\"street\": inside the
        // reply.
        QTest::newRow("address text of an object with a deep street")
            << R"({"id":"c1","name":"Deep","address":)" + quoted(R"({"street":)" + kDeep + "}") + "}" << "c1";
        // Without the quotation marks the nesting belongs to the reply, so parsing the list of
        // clients meets it directly.
        QTest::newRow("address sent as a deep value") << R"({"id":"c1","name":"Deep","address":)" + kDeep + "}" << "c1";
        QTest::newRow("deep nesting in other members")
            << R"({"id":"c1","name":)" + kDeep + R"(,"email":)" + kDeepObject + R"(,"logo":)" + kDeep + "}" << "c1";
        // Decoded, each text has 476,625 repeats of ten characters, 4,766,250 in all, with a line
        // break in each repeat.
        QTest::newRow("five megabyte texts")
            << R"({"id":"c1","name":)" + kHuge + R"(,"email":)" + kHuge + R"(,"address":)" + kHuge + "}" << "c1";
        // The id is the number 42 but the expected id is the text "42": it has to turn into the
        // same digits in the request paths, or the PUT and DELETE counts below stay at zero.
        QTest::newRow("every member of another type")
            << QByteArray(R"({"id":42,"name":{"a":[1]},"email":[],"address":true,"phone":7,"website":{},"logo":12})")
            << "42";
        // 1e400 and -1e999 are valid JSON numbers that no double can hold, while
        // 1.7976931348623157e308 is the largest finite one. They stand where text is expected, and
        // in x, a member the other rows do not have.
        QTest::newRow("numbers beyond a double")
            << QByteArray(R"({"id":"c1","name":1e400,"phone":-1e999,"website":1.7976931348623157e308,"x":1e400})")
            << "c1";
    }

    // Listed, painted, opened in the editor and saved from it, and deleted.
    void clients()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, id);
        BookkeepingFixture b;
        // The replies are registered before the panel is shown, because the row count is checked
        // as soon as show() returns.
        b.f.backend.on("GET", "/clients", Reply::text(listOf(record, R"({"id":"p","name":"Plain"})"), 200, "application/json"));
        b.f.backend.on("PUT", "/clients/" + id, Reply::json(Json{{"id", id.toStdString()}}));
        // The single record is answered in its odd form too, so fetching it by id does not replace
        // it with a tidy one.
        b.f.backend.on("GET", "/clients/" + id, Reply::text(record, 200, "application/json"));
        b.f.backend.on("DELETE", "/clients/" + id, Reply::empty(204));
        auto *panel = b.show<ClientsPanel>();
        QCOMPARE(panel->model()->rowCount(), 2);
        // The plain record must come through with its own title, whatever happened to the record
        // ahead of it.
        QCOMPARE(panel->model()->card(1).title, QStringLiteral("Plain"));
        paint(panel->list());
        for (const QString &text : QStringList{panel->model()->card(0).title} + panel->model()->card(0).subtitles) {
            // Size counts UTF-16 units. A name of 4,766,250 characters has to be cut to at most
            // 401 before it reaches the card, and the same limit holds for each subtitle.
            QVERIFY(text.size() <= 401);
            // The huge texts contain real line breaks once decoded, and card lines must have none.
            QVERIFY(!text.contains(QLatin1Char('\n')));
        }

        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Edit")));
        auto *dialog = b.dialog<ClientDialog>();
        QVERIFY(dialog);
        // A name that is not text can leave this field empty. One is typed then, so that the save
        // has a name to send; a name that did arrive is left as it is.
        if (field(dialog, QStringLiteral("Company/Client Name *"))->text().isEmpty())
            type(field(dialog, QStringLiteral("Company/Client Name *")), QStringLiteral("Renamed"));
        click(button(dialog, QStringLiteral("UPDATE CLIENT")));
        QVERIFY(b.settled());
        // Exactly one PUT: the press on the button must neither be swallowed nor send the record
        // twice.
        QCOMPARE(b.f.backend.count("PUT", "/clients/" + id), 1);

        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Delete")));
        // The request may leave after the press has returned, so the test waits for it.
        QVERIFY(TestSupport::waitUntil([&]() { return b.f.backend.count("DELETE", "/clients/" + id) == 1; }));
        QVERIFY(b.settled());
        // The backend keeps answering the list with both records, so two rows are right even after
        // the delete. The proof of the delete is the request counted above.
        QCOMPARE(panel->model()->rowCount(), 2);
    }

    void expenses_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("deep members") << R"({"id":"e1","description":)" + kDeep + R"(,"category":)" + kDeepObject
                                             + R"(,"amount":)" + kDeep + R"(,"expense_date":)" + kDeep + "}";
        QTest::newRow("five megabyte texts")
            << R"({"id":"e1","description":)" + kHuge + R"(,"category":)" + kHuge + R"(,"expense_date":)" + kHuge + "}";
        // The amount and tax are numbers written as text, and the date is a bare number, so each
        // member is readable to a person but of the wrong JSON type.
        QTest::newRow("every member of another type")
            << QByteArray(R"({"id":"e1","description":[1],"category":7,"amount":"12.50","tax_percent":"21","expense_date":20250204})");
        QTest::newRow("numbers beyond a double") << QByteArray(R"({"id":"e1","description":"Big","amount":1e400,"tax_percent":-1e400})");
        // A finite amount that is still hard to show: written out in full it has a minus sign and
        // 309 digits before the decimal point.
        QTest::newRow("largest amount") << QByteArray(R"({"id":"e1","description":"Big","amount":-1.7976931348623157e308})");
    }

    void expenses()
    {
        QFETCH(QByteArray, record);
        BookkeepingFixture b;
        b.f.backend.on("GET", "/expenses",
                       Reply::text(listOf(record, R"({"id":"p","description":"Plain","amount":3})"), 200, "application/json"));
        b.f.backend.on("GET", "/expenses/e1", Reply::text(record, 200, "application/json"));
        b.f.backend.on("DELETE", "/expenses/e1", Reply::empty(204));
        auto *panel = b.show<ExpensesPanel>();
        QCOMPARE(panel->model()->rowCount(), 2);
        QCOMPARE(panel->model()->card(1).title, QStringLiteral("Plain"));
        paint(panel->list());
        // Bounds the text at the end of the card for every row, including the 309-digit amount,
        // which has to be shortened to fit 33 characters.
        QVERIFY(panel->model()->card(0).trailingText.size() <= 33);

        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Delete")));
        QVERIFY(TestSupport::waitUntil([&]() { return b.f.backend.count("DELETE", "/expenses/e1") == 1; }));
        QVERIFY(b.settled());
    }

    void invoices_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("deep members")
            << R"({"id":"i1","invoice_number":)" + kDeep + R"(,"client_name":)" + kDeepObject + R"(,"status":)" + kDeep
                   + R"(,"line_items":)" + kDeep + R"(,"total_amount":)" + kDeep + R"(,"issue_date":)" + kDeep + "}";
        // Two broken items in a list of the right type: an array where an object is expected, then
        // an object whose description is deep.
        QTest::newRow("deep line items")
            << R"({"id":"i1","client_name":"Acme","line_items":[)" + kDeep + R"(,{"description":)" + kDeep + R"(}]})";
        QTest::newRow("five megabyte texts")
            << R"({"id":"i1","invoice_number":)" + kHuge + R"(,"client_name":)" + kHuge + R"(,"status":)" + kHuge
                   + R"(,"notes":)" + kHuge + "}";
        // The due date is text, as it should be, but names month 13 and day 45. The status is an
        // array holding "Paid", and the test still needs the action "Mark as paid" on this card.
        QTest::newRow("every member of another type")
            << QByteArray(R"({"id":"i1","invoice_number":{},"client_name":[],"client_email":7,"issue_date":{},"due_date":"2025-13-45","status":["Paid"],"line_items":"many","tax_percent":"21","total_amount":true,"notes":false})");
        QTest::newRow("numbers beyond a double")
            << QByteArray(R"({"id":"i1","client_name":"Big","tax_percent":1e400,"total_amount":-1e999,"line_items":[{"amount":1e400,"hours":1e400}]})");
        QTest::newRow("largest numbers")
            << QByteArray(R"({"id":"i1","client_name":"Big","tax_percent":1.7976931348623157e308,"total_amount":-1.7976931348623157e308})");
    }

    // Listed, painted, and marked as paid (the invoice's one change).
    void invoices()
    {
        QFETCH(QByteArray, record);
        BookkeepingFixture b;
        b.f.backend.on("GET", "/invoices",
                       Reply::text(listOf(record, R"({"id":"p","client_name":"Plain","status":"Sent"})"), 200,
                                   "application/json"));
        b.f.backend.on("PATCH", "/invoices/i1/status", Reply::json(Json{{"id", "i1"}}));
        auto *panel = b.show<InvoicesPanel>();
        QCOMPARE(panel->model()->rowCount(), 2);
        // Only the start is compared, so the title may carry more after the client name.
        QVERIFY(panel->model()->card(1).title.startsWith(QStringLiteral("Plain")));
        paint(panel->list());
        // A status of millions of characters must be cut to at most 17 for the chip.
        QVERIFY(panel->model()->card(0).chipText.size() <= 17);

        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Mark as paid")));
        QVERIFY(TestSupport::waitUntil([&]() { return b.f.backend.count("PATCH", "/invoices/i1/status") == 1; }));
        QVERIFY(b.settled());
    }

    // A whole reply nested 200,000 deep is not a list: its load fails with a log line and the
    // list keeps what it had; the other lists still load.
    void deepReply()
    {
        BookkeepingFixture b;
        // The first load must succeed, so that there is one client to keep when the second load
        // fails.
        b.f.backend.on("GET", "/clients", Reply::json(Json::array({Json{{"id", "p"}, {"name", "Plain"}}})));
        b.load();
        // This reply takes over from the one above. It is an array, but its single element is
        // another array and not a client object.
        b.f.backend.on("GET", "/clients", Reply::text(kDeep, 200, "application/json"));
        // One level deeper than the clients reply, yet its single element is an object, so it
        // counts as one expense although it has no id.
        b.f.backend.on("GET", "/expenses", Reply::text('[' + kDeepObject + ']', 200, "application/json"));
        // Capturing starts after the good load, so the line found below comes from the second one.
        TestSupport::LogCapture log;
        b.load();
        QVERIFY(log.contains(QStringLiteral("Clients load failed: ")));
        // This is the client from the first load; a failed load must not empty the list.
        QCOMPARE(b.bookkeeping().clients().size(), 1);
        QCOMPARE(b.bookkeeping().expenses().size(), 1);
    }

    // Work logs: the history lists, paints and deletes a log with deep or huge members.
    void workLogs_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("deep project") << R"({"id":"w1","project_name":)" + kDeep + R"(,"start_time":"2025-03-07T09:00:00"})";
        QTest::newRow("deep members")
            << R"({"id":"w1","project_name":"P","start_time":)" + kDeep + R"(,"end_time":)" + kDeepObject
                   + R"(,"hourly_rate":)" + kDeep + R"(,"break_minutes":)" + kDeep + R"(,"other":)" + kDeep + "}";
        // This log has no start or end time at all, and must still be listed and deleted.
        QTest::newRow("five megabyte project") << R"({"id":"w1","project_name":)" + kHuge + "}";
        QTest::newRow("every member of another type")
            << QByteArray(R"({"id":"w1","project_name":{"a":1},"start_time":5,"end_time":[],"hourly_rate":"40","break_minutes":"30","include_break":"no","saved_tax":{}})");
        // The times are valid and one hour apart, so the numbers are the only odd thing about this
        // log.
        QTest::newRow("numbers beyond a double")
            << QByteArray(R"({"id":"w1","project_name":"P","start_time":"2025-03-07T09:00:00","end_time":"2025-03-07T10:00:00","hourly_rate":1e400,"break_minutes":-1e999,"saved_tax":1e400})");
    }

    void workLogs()
    {
        QFETCH(QByteArray, record);
        SignedInFixture f;
        f.backend.on("GET", "/work-logs",
                     Reply::text(listOf(record, R"({"id":"p","project_name":"Plain","start_time":"2025-03-07T09:00:00"})"),
                                 200, "application/json"));
        f.backend.on("DELETE", "/work-logs/w1", Reply::empty(204));
        // The count is taken before the refresh is sent, so that loads made earlier by the fixture
        // are not mistaken for this one.
        const int before = f.reloads();
        tolvarRefresh().send();
        // Both conditions are needed: the counter shows that the reload took place, and
        // isLoading() that nothing is still under way when the screen is built.
        QVERIFY(TestSupport::waitUntil([&]() { return f.reloads() == before + 1 && !f.workLogs().isLoading(); }));
        auto *screen = f.show<HistoryScreen>();
        QCOMPARE(screen->model()->rowCount(), 2);
        paint(screen->list());
        screen->list()->setFocus();
        // The Delete key is meant for the current row, so the odd log is made current before the
        // key is sent. The wait below asks for w1, so that log has to be on row 0 even when its
        // start time is unusable.
        screen->list()->setCurrentIndex(screen->model()->index(0, 0));
        QTest::keyClick(screen->list(), Qt::Key_Delete);
        QVERIFY(TestSupport::waitUntil([&]() { return f.backend.count("DELETE", "/work-logs/w1") == 1; }));
    }
};

QTEST_MAIN(TstHostileRecords)
#include "tst_hostile_records.moc"
