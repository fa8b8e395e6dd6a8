// The CSV files of the books: their columns, their rows, and the save path they go through.
#include "core/data/account_archive.h"
#include "core/data/csv.h"
#include "core/data/data_export.h"
#include "core/platform/folder_print_share.h"

#include "settle.h"

#include <QtTest>

using namespace tolvar;

namespace {

// Builds work logs, clients, expenses and invoices from JSON, exports them with DataExport and
// reads the bytes back with the strict CSV reader, so quoting and formula guards are tested along
// with the columns. Expected rows are written out as text, while the header is compared with the
// column list DataExport itself publishes. The later tests cover saving into a folder, where a
// name already taken gets a number, and the progress text shown during a transfer.
QList<QStringList> rowsOf(const QByteArray &bytes)
{
    const Csv::ReadResult read = Csv::read(bytes);
    // QVERIFY can't be used here, as it leaves with a plain return and this function has to return
    // a value. A file that does not parse ends the whole run.
    if (!read.table)
        qFatal("%s", qPrintable(read.error));
    QList<QStringList> rows;
    for (const Csv::Row &row : read.table->rows)
        rows.append(row.cells);
    return rows;
}

} // namespace

class TstDataExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workLogs()
    {
        const WorkLogList logs = WorkLogList::fromJson(JsonList{
            Json::parse("{\"id\":\"a1\",\"project_name\":\"=cmd|' /C calc'!A0\",\"start_time\":\"2025-03-07T09:00:00.000\", \"end_time\":\"2025-03-07T17:30:00.000\",\"hourly_rate\":50.0,\"daily_flat_rate\":0.0, \"break_minutes\":30,\"include_break\":false,\"saved_tax\":21.0}"),
            Json::parse("{\"id\":\"a2\",\"project_name\":\"Café, \\\"Nord\\\"\",\"start_time\":\"2025-03-07T22:00:00Z\", \"end_time\":\"2025-03-08T06:00:00Z\",\"hourly_rate\":-10.5,\"daily_flat_rate\":300, \"break_minutes\":0,\"include_break\":true,\"saved_tax\":0}"),
        });
        const QList<QStringList> rows = rowsOf(DataExport::workLogsCsv(logs));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], DataExport::workLogColumns());
        // The last cell is the hours worked: 09:00 to 17:30 is 8.5 hours, less the unpaid break of
        // 30 minutes, which makes 8. The times are exported exactly as they were stored.
        QCOMPARE(rows[1], (QStringList{"a1", "'=cmd|' /C calc'!A0", "2025-03-07T09:00:00.000", "2025-03-07T17:30:00.000",
                                       "30", "false", "50", "0", "21", "8"}));
        // The trailing Z stays in the times. The negative rate has no apostrophe because it is
        // written as a number, unlike the project name in the row above.
        QCOMPARE(rows[2], (QStringList{"a2", "Café, \"Nord\"", "2025-03-07T22:00:00Z", "2025-03-08T06:00:00Z", "0",
                                       "true", "-10.5", "300", "0", "8"}));
    }

    void clientsAndExpenses()
    {
        // The address is itself JSON packed into a string, hence the double escaping. The export
        // spreads it over four columns: street, postal code, city and country.
        const Client client = Client::fromJson(Json::parse(
            "{\"id\":\"c1\",\"name\":\"@Acme\",\"email\":null,\"address\":\"{\\\"street\\\":\\\"Main St 1\\\",\\\"postal\\\":\\\"1010\\\",\\\"city\\\":\\\"Wien\\\",\\\"country\\\":\\\"AT\\\"}\",\"phone\":\"+43 1 234\",\"website\":null}"));
        const QList<QStringList> clients = rowsOf(DataExport::clientsCsv({client}));
        QCOMPARE(clients[0], DataExport::clientColumns());
        // Null members become empty cells. The phone number is text, so its leading plus is
        // guarded just like the @ of the name.
        QCOMPARE(clients[1], (QStringList{"c1", "'@Acme", "", "'+43 1 234", "", "Main St 1", "1010", "Wien", "AT"}));

        const Expense expense = Expense::fromJson(Json::parse(
            "{\"id\":\"e1\",\"description\":\"Refund\\nline 2\",\"category\":\"Travel\",\"amount\":-12.5,\"expense_date\":\"2025-02-04\"}"));
        const QList<QStringList> expenses = rowsOf(DataExport::expensesCsv({expense}));
        QCOMPARE(expenses[0], DataExport::expenseColumns());
        // The line break in the description stays inside its quoted cell and does not start a new
        // row.
        QCOMPARE(expenses[1], (QStringList{"e1", "2025-02-04", "Refund\nline 2", "Travel", "-12.5"}));
    }

    // One row per line item with the invoice repeated; an invoice without items keeps one row.
    void invoicesOneRowPerItem()
    {
        const Invoice two = Invoice::fromJson(Json::parse("{\"id\":\"i1\",\"invoice_number\":\"INV-1\",\"client_name\":\"Acme\", \"client_email\":\"a@acme.test\",\"issue_date\":\"2025-02-04\",\"due_date\":\"2025-02-18\",\"status\":\"Paid\", \"line_items\":[{\"description\":\"Design\",\"hours\":2.0,\"rate\":50.0,\"amount\":100.0}, {\"description\":\"-discount\",\"hours\":1,\"rate\":-20,\"amount\":-20}], \"tax_percent\":20.0,\"total_amount\":96.0,\"notes\":null}"));
        // Status, tax, total, email and items are left out on purpose, to show which defaults the
        // export then writes.
        const Invoice none = Invoice::fromJson(Json::parse(
            "{\"id\":\"i2\",\"invoice_number\":\"INV-2\",\"client_name\":\"B\",\"issue_date\":\"2025-03-01\",\"due_date\":\"2025-03-15\"}"));
        const QList<QStringList> rows = rowsOf(DataExport::invoicesCsv({two, none}));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0], DataExport::invoiceColumns());
        // The eleven invoice cells that both item rows must repeat unchanged, the total of 96
        // included. Five item cells follow, which makes sixteen columns.
        const QStringList head{"i1", "INV-1", "Acme", "a@acme.test", "", "2025-02-04", "2025-02-18", "Paid", "20", "96", ""};
        QCOMPARE(rows[1], head + QStringList({"1", "Design", "2", "50", "100"}));
        // Items are numbered from 1 within their invoice. The description is guarded as text,
        // while the rate and amount of -20 stay plain numbers.
        QCOMPARE(rows[2], head + QStringList({"2", "'-discount", "1", "-20", "-20"}));
        // The five item cells are empty, not 0, so this row can be told from one with a real item
        // of no value.
        QCOMPARE(rows[3], (QStringList{"i2", "INV-2", "B", "", "", "2025-03-01", "2025-03-15", "Draft", "0", "0", "", "",
                                       "", "", "", ""}));
    }

    // An export goes through the save path the documents use: a second one never replaces the first.
    void savedThroughTheDocumentsFolder()
    {
        QTemporaryDir dir;
        FolderPrintShare folder(dir.path());
        // The name carries the time to the minute only, so two exports within one minute ask for
        // the same file.
        const QString name = DataExport::fileName(DataExport::Kind::workLogs, QDateTime(QDate(2025, 2, 4), QTime(15, 4)));
        QCOMPARE(name, QStringLiteral("Work_Logs_20250204_1504.csv"));
        QVERIFY(TestSupport::await(DataExport::save(folder, name, "first")));
        QVERIFY(TestSupport::await(DataExport::save(folder, name, "second")));
        // The number goes before the extension, so the file still opens as CSV.
        QFile second(dir.filePath(QStringLiteral("Work_Logs_20250204_1504 (2).csv")));
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll(), QByteArray("second"));
    }

    // The archive is offered under its dated name and never replaces an earlier one either.
    void archiveSavePathIsFree()
    {
        QTemporaryDir dir;
        // The subfolder does not exist yet. Opening a file for writing creates no directories, so
        // the write further down succeeds only if FolderPrintShare has made the folder by then.
        FolderPrintShare folder(dir.path() + QStringLiteral("/made"));
        const QString name = AccountArchive::fileName(QDateTime(QDate(2026, 12, 18), QTime(23, 59)));
        QCOMPARE(name, QStringLiteral("tolvar-hours-export-2026-12-18.zip"));
        const std::optional<QString> first = TestSupport::await(folder.chooseSavePath(name, QString()));
        QCOMPARE(first, std::optional(dir.path() + QStringLiteral("/made/") + name));
        // The comparison above has shown that the optional holds a path, so it can be
        // dereferenced.
        QFile taken(*first);
        // Opening for writing creates an empty file, which is enough to make the name taken for
        // the second request.
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        QCOMPARE(TestSupport::await(folder.chooseSavePath(name, QString())),
                 std::optional(dir.path() + QStringLiteral("/made/tolvar-hours-export-2026-12-18 (2).zip")));
    }

    void progressText_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << qint64(2000) << "0 %";
        // 999 of 2000 is 49.95 percent and is cut to 49, not rounded. Cutting keeps 100 % from
        // showing before the last byte is there.
        QTest::newRow("part") << qint64(999) << qint64(2000) << "49 %";
        QTest::newRow("done") << qint64(2000) << qint64(2000) << "100 %";
        // 2100 of 2000 would be 105 percent; the text stops at 100.
        QTest::newRow("more than announced") << qint64(2100) << qint64(2000) << "100 %";
        // A total of -1 stands for an unknown size, so the amount received is shown instead of a
        // share. The megabyte is the decimal one: 3400000 / 1000000 = 3.4.
        QTest::newRow("unknown total") << qint64(3400000) << qint64(-1) << "3.4 MB";
        QTest::newRow("nothing yet, unknown total") << qint64(0) << qint64(-1) << "0 bytes";
    }

    void progressText()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(DataExport::progressText(done, total), text);
    }
};

QTEST_GUILESS_MAIN(TstDataExport)
#include "tst_data_export.moc"
