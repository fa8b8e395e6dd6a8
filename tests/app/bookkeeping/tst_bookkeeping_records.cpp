// Reading the bookkeeping records: defaults, text forms, numbers, dates, and members of the
// wrong type, which never fail their record.
#include "core/backend/api_exception.h"
#include "core/backend/date_time.h"
#include "core/bookkeeping/records.h"

#include <QtTest>

using namespace tolvar;

namespace {

// Checks how client, expense, invoice and estimate records are read from JSON, and how a client
// and a line item are written out. Each table row holds a record kind, JSON bytes and an expected
// line; read() parses the bytes, builds the record and flattens it into such a line, so one string
// comparison covers all the printed members. The slots forward to free functions that fill the
// tables or check the written bodies. This constant is passed in as the current time, which keeps
// the date fallbacks the same on every run.
const QDateTime kNow(QDate(2025, 2, 4), QTime(15, 4, 5), Qt::LocalTime);

// Quotes mark a value that is present, so an empty text prints as '' and an absent one as a bare
// dash; the full invoice row relies on this for its empty client_email.
QString opt(const std::optional<QString> &value) { return value ? QStringLiteral("'%1'").arg(*value) : QStringLiteral("-"); }
QString date(const QDateTime &value) { return TolvarDates::writeIso(value); }

QString items(const QList<InvoiceLineItem> &lineItems)
{
    QStringList out;
    for (const InvoiceLineItem &item : lineItems)
        out << QStringLiteral("%1 %2h@%3=%4").arg(item.description).arg(item.hours).arg(item.rate).arg(item.amount);
    return QStringLiteral("[%1]").arg(out.join(QStringLiteral("; ")));
}

// One record as a line of text, or the error it threw.
QString read(const QString &kind, const QByteArray &json)
{
    // Only TypeError is turned into text. Any other exception leaves read() and cannot match an
    // expected line.
    try {
        const Json value = TolvarJson::parse(json);
        if (kind == "client") {
            const Client c = Client::fromJson(value);
            QString line =
                QStringList{c.id, c.name, opt(c.email), opt(c.address), opt(c.phone), opt(c.website), opt(c.logo)}
                    .join(QLatin1Char('|'));
            // The suffix appears only when the flag was read, so a row whose line ends after the
            // logo proves that has_logo counted as absent.
            if (c.hasLogo)
                line += QStringLiteral(" has_logo=%1 withheld=%2 shows=%3")
                            .arg(*c.hasLogo).arg(c.logoWithheld()).arg(c.showsLogo());
            return line;
        }
        if (kind == "expense") {
            const Expense e = Expense::fromJson(value, kNow);
            // QString::number() prints six significant digits here, which is why the largest
            // amount is expected as -1.79769e+308. The tax percent is not printed, so rows that
            // send one show only that the rest of the expense still reads.
            QString line = QStringList{e.id, e.description, e.category, QString::number(e.amount),
                                       date(e.expenseDate), opt(e.receiptUrl)}
                               .join(QLatin1Char('|'));
            if (e.hasReceipt)
                line += QStringLiteral(" has_receipt=%1 withheld=%2 shows=%3")
                            .arg(*e.hasReceipt).arg(e.receiptWithheld()).arg(e.showsReceipt());
            return line;
        }
        if (kind == "invoice") {
            const Invoice i = Invoice::fromJson(value, kNow);
            return QStringList{i.id, i.invoiceNumber, i.clientName, opt(i.clientEmail), opt(i.clientAddress),
                               date(i.issueDate), date(i.dueDate), i.status, items(i.lineItems),
                               QString::number(i.taxPercent), QString::number(i.totalAmount), opt(i.notes)}
                .join(QLatin1Char('|'));
        }
        // Every kind not matched above is read as an estimate, so a new kind needs its own branch
        // before this point.
        const Estimate e = Estimate::fromJson(value, kNow);
        return QStringList{e.id, e.estimateNumber, e.clientName, date(e.issueDate), e.status, items(e.lineItems),
                           QString::number(e.totalAmount)}
            .join(QLatin1Char('|'));
    } catch (const TypeError &error) {
        return QStringLiteral("fails: ") + error.text();
    }
}

// The tables live after the class: their JSON strings confuse moc.
void recordRows();
void hostileRows();
void checkBodies();

} // namespace

// Qt Test pairs slots by name: fromJson_data() fills the table, then fromJson() runs once for each
// row, and hostile() works the same way.
class TstBookkeepingRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Dates without a zone are read as local time, so the zone is fixed here, before the other
        // slots run, instead of depending on the machine.
        qputenv("TZ", "Europe/Madrid");
        // Makes the C library load the new TZ value, in case it has already set up another zone.
        tzset();
    }

    void fromJson_data() { recordRows(); }

    void fromJson()
    {
        // The fetched names and types must match the columns that recordRows() adds.
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QTEST(read(kind, json), "expected");
    }

    // Records no version of this application wrote: every member of the wrong type, nested
    // far too deep, or a number beyond a double. Each still reads, member by member.
    void hostile_data() { hostileRows(); }

    void hostile()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QTEST(read(kind, json), "expected");
    }

    // Long texts are kept whole: a card shows the start, an editor what it can hold.
    void longTextsKeptWhole()
    {
        // 5,242,880 ASCII characters, so the length in bytes and in characters is the same.
        const QString name(5 * 1024 * 1024, QLatin1Char('n'));
        const Json record{{"id", "c1"}, {"name", name.toStdString()}};
        // The record passes through dump() and parse() first, so a cut in writing, parsing or
        // reading would show up as a shorter name.
        QCOMPARE(Client::fromJson(TolvarJson::parse(TolvarJson::dump(record))).name.size(), name.size());
    }

    void bodies() { checkBodies(); }
};

namespace {

void recordRows()
{
    // Each row streams its values in this column order. A plain literal is stored as a QString, so
    // the JSON has to be a QByteArray to fit its column.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");

    // The address is itself JSON text inside a string and must come back as that same string, not
    // as a parsed object.
    QTest::newRow("client, all members")
        << "client"
        << QByteArray("{\"id\":\"c1\",\"name\":\"Acme\",\"email\":\"a@acme.example\",\"address\":\"{\\\"street\\\":\\\"Main 1\\\"}\",\"phone\":\"+34 600\",\"website\":\"acme.example\",\"logo\":\"iVBORw0KGgo=\",\"user_id\":\"u\"}")
        << "c1|Acme|'a@acme.example'|'{\"street\":\"Main 1\"}'|'+34 600'|'acme.example'|'iVBORw0KGgo='";
    // A numeric id becomes its text, and a null email reads the same as a missing one.
    QTest::newRow("client, id 42 and absent members") << "client" << QByteArray("{\"id\":42,\"name\":\"Bo\",\"email\":null}")
                                                      << "42|Bo|-|-|-|-|-";
    // The missing id is not optional and gives an empty text, while missing optional members give
    // a dash.
    QTest::newRow("client, texts by their text form") << "client" << QByteArray("{\"name\":7.5,\"phone\":600123}")
                                                       << "|7.5|-|-|'600123'|-|-";

    // A list without image bodies: the flag stands in place of the image member.
    QTest::newRow("client, logo withheld") << "client" << QByteArray(R"({"id":"c1","name":"Acme","has_logo":true})")
                                           << "c1|Acme|-|-|-|-|- has_logo=1 withheld=1 shows=1";
    QTest::newRow("client, no logo") << "client" << QByteArray(R"({"id":"c1","name":"Acme","has_logo":false})")
                                     << "c1|Acme|-|-|-|-|- has_logo=0 withheld=0 shows=0";
    QTest::newRow("client, logo flag not a boolean") << "client" << QByteArray(R"({"id":"c1","has_logo":"yes"})")
                                                     << "c1||-|-|-|-|-"; // read as absent
    QTest::newRow("expense, receipt withheld") << "expense" << QByteArray(R"({"id":"e1","has_receipt":true})")
                                               << "e1||Other|0|2025-02-04T15:04:05.000|- has_receipt=1 withheld=1 shows=1";
    QTest::newRow("expense, receipt flag not a boolean") << "expense" << QByteArray(R"({"id":"e1","has_receipt":1})")
                                                         << "e1||Other|0|2025-02-04T15:04:05.000|-"; // read as absent

    QTest::newRow("expense, defaults") << "expense" << QByteArray("{\"id\":\"e1\"}")
                                       << "e1||Other|0|2025-02-04T15:04:05.000|-";
    QTest::newRow("expense, full") << "expense"
                                   << QByteArray("{\"id\":\"e2\",\"description\":\"Train\",\"category\":\"Travel\",\"amount\":12.5,\"tax_percent\":21,\"expense_date\":\"2025-01-31\",\"receipt_url\":\"AAAA\"}")
                                   << "e2|Train|Travel|12.5|2025-01-31T00:00:00.000|'AAAA'";
    // Categories are not limited to a known set; "Other" stands in only when none is given.
    QTest::newRow("expense, unknown category kept") << "expense" << QByteArray("{\"category\":\"Lunch\",\"amount\":3}")
                                                    << "||Lunch|3|2025-02-04T15:04:05.000|-";
    // A member of the wrong type reads as if it were absent; the record is still listed.
    QTest::newRow("expense, amount sent as text") << "expense" << QByteArray("{\"id\":\"e3\",\"amount\":\"12.50\"}")
                                                  << "e3||Other|0|2025-02-04T15:04:05.000|-";
    QTest::newRow("expense, tax percent not a number") << "expense" << QByteArray("{\"amount\":1,\"tax_percent\":\"21\"}")
                                                       << "||Other|1|2025-02-04T15:04:05.000|-";
    // The digits look like a date, but a number is not accepted as one, so the current time is
    // used.
    QTest::newRow("expense, date not text") << "expense" << QByteArray("{\"expense_date\":20250204}")
                                            << "||Other|0|2025-02-04T15:04:05.000|-";
    QTest::newRow("expense, date unreadable") << "expense" << QByteArray("{\"expense_date\":\"04/02/2025\"}")
                                              << "||Other|0|2025-02-04T15:04:05.000|-";
    // Wrong members are tolerated, but a record that is not an object has nothing to read and
    // throws.
    QTest::newRow("expense, not an object") << "expense" << QByteArray("[1]") << "fails: Expense: not an object";

    QTest::newRow("invoice, defaults") << "invoice" << QByteArray("{\"id\":\"i1\",\"client_name\":\"Acme\"}")
                                       << "i1||Acme|-|-|2025-02-04T15:04:05.000|2025-02-04T15:04:05.000|Draft|[]|0|0|-";
    // A zone-designated date is that instant, in UTC; a date alone is local midnight.
    QTest::newRow("invoice, full")
        << "invoice"
        << QByteArray("{\"id\":9,\"invoice_number\":\"INV-2025-1001\",\"client_name\":\"Acme\",\"client_email\":\"\",\"client_address\":\"Main 1\",\"issue_date\":\"2025-02-04\",\"due_date\":\"2025-02-18T10:00:00+01:00\",\"status\":\"Paid\",\"line_items\":[{\"description\":\"Survey\",\"hours\":2,\"rate\":50,\"amount\":100},{\"amount\":60.5}],\"tax_percent\":21,\"total_amount\":193.6,\"notes\":\"Thanks\"}")
        << "9|INV-2025-1001|Acme|''|'Main 1'|2025-02-04T00:00:00.000|2025-02-18T09:00:00.000Z|Paid|[Survey 2h@50=100;  0h@0=60.5]|21|193.6|'Thanks'";
    const QString defaultDates("2025-02-04T15:04:05.000|2025-02-04T15:04:05.000");
    // Of the four entries only the first is an object, so one item remains.
    QTest::newRow("invoice, line item not an object is left out")
        << "invoice" << QByteArray("{\"line_items\":[{\"amount\":1},\"x\",[2],null]}")
        << "|||-|-|" + defaultDates + "|Draft|[ 0h@0=1]|0|0|-";
    // A single object is not taken as a list of one.
    QTest::newRow("invoice, line items not a list") << "invoice" << QByteArray("{\"line_items\":{\"amount\":1}}")
                                                    << "|||-|-|" + defaultDates + "|Draft|[]|0|0|-";
    // The damage stays within the member: amount falls to 0 while hours keeps its 2.
    QTest::newRow("invoice, line item amount as text") << "invoice" << QByteArray("{\"line_items\":[{\"amount\":\"1\",\"hours\":2}]}")
                                                       << "|||-|-|" + defaultDates + "|Draft|[ 2h@0=0]|0|0|-";
    QTest::newRow("invoice, total as boolean") << "invoice" << QByteArray("{\"id\":\"i2\",\"total_amount\":true}")
                                               << "i2|||-|-|" + defaultDates + "|Draft|[]|0|0|-";

    QTest::newRow("estimate") << "estimate"
                              << QByteArray("{\"id\":\"q1\",\"estimate_number\":\"Q-7\",\"client_name\":\"Acme\",\"issue_date\":\"2025-03-01T00:00:00Z\",\"line_items\":[{\"description\":\"Survey\",\"hours\":2,\"rate\":40,\"amount\":80}],\"total_amount\":96.8}")
                              << "q1|Q-7|Acme|2025-03-01T00:00:00.000Z|Draft|[Survey 2h@40=80]|96.8";
}

void hostileRows()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");

    // The text form of kNow; the two must change together.
    const QString now("2025-02-04T15:04:05.000");
    const QByteArray deep = QByteArray("[").repeated(200000) + QByteArray("]").repeated(200000);
    // What is left of it below a record: arrays down to the depth limit, then null.
    const int kept = TolvarJson::maxDepth - 1;
    // The record object takes one level, leaving maxDepth - 1 for a member's value. With a limit
    // of 4, for example, kept would be 3 and the text [[[null]]].
    const QString deepText = QString("[").repeated(kept) + "null" + QString("]").repeated(kept);

    // Text members take the compact JSON of whatever was sent, but a phone of 1e400 does not fit a
    // double and reads as absent.
    QTest::newRow("client, every member of another type")
        << "client"
        << QByteArray("{\"id\":\"c9\",\"name\":{\"a\":1},\"email\":[1,2],\"address\":true,\"phone\":1e400,\"website\":false,\"logo\":[]}")
        << "c9|{\"a\":1}|'[1,2]'|'true'|-|'false'|'[]'";
    QTest::newRow("client, members nested 200,000 deep")
        << "client" << "{\"id\":\"c8\",\"name\":" + deep + ",\"address\":" + deep + "}"
        << "c8|" + deepText + "|-|'" + deepText + "'|-|-|-";
    QTest::newRow("expense, every member of another type")
        << "expense"
        << QByteArray("{\"id\":\"e9\",\"description\":[\"a\"],\"category\":{\"x\":[1]},\"amount\":1e400,\"tax_percent\":{},\"expense_date\":[\"2025-01-01\"],\"receipt_url\":12}")
        << "e9|[\"a\"]|{\"x\":[1]}|0|" + now + "|'12'";
    QTest::newRow("expense, largest amounts")
        << "expense" << QByteArray("{\"id\":\"e8\",\"amount\":-1.7976931348623157e308}")
        << "e8||Other|-1.79769e+308|" + now + "|-";
    QTest::newRow("expense, deep amount and date")
        << "expense" << "{\"id\":\"e7\",\"amount\":" + deep + ",\"expense_date\":" + deep + "}"
        << "e7||Other|0|" + now + "|-";
    // The due date has the right shape but names month 13, so it falls back to the current time,
    // as the object sent for the issue date does.
    QTest::newRow("invoice, every member of another type")
        << "invoice"
        << QByteArray("{\"id\":[1],\"invoice_number\":{},\"client_name\":null,\"client_email\":7,\"client_address\":[[[]]],\"issue_date\":{},\"due_date\":\"2025-13-45\",\"status\":[\"Paid\"],\"line_items\":\"many\",\"tax_percent\":\"21\",\"total_amount\":-1e999,\"notes\":false}")
        << "[1]|{}||'7'|'[[[]]]'|" + now + "|" + now + "|[\"Paid\"]|[]|0|0|'false'";
    // The bare deep array is not an object and is dropped, leaving two items. A description sits
    // below the record, the list and the item, two levels further down than a record's own member,
    // hence kept - 2.
    QTest::newRow("invoice, line items of other types and deep")
        << "invoice"
        << "{\"id\":\"i9\",\"line_items\":[{\"description\":{\"d\":1},\"hours\":\"2\",\"rate\":[],\"amount\":1e400}," + deep
               + ",{\"description\":" + deep + ",\"amount\":3}]}"
        << "i9|||-|-|" + now + "|" + now + "|Draft|[{\"d\":1} 0h@0=0; " + QString("[").repeated(kept - 2) + "null"
               + QString("]").repeated(kept - 2) + " 0h@0=3]|0|0|-";
    QTest::newRow("estimate, every member of another type")
        << "estimate"
        << QByteArray("{\"id\":\"q2\",\"estimate_number\":5,\"client_name\":[],\"issue_date\":false,\"line_items\":{},\"total_amount\":\"96\"}")
        << "q2|5|[]|" + now + "|Draft|[]|0";
}

void checkBodies()
{
    // Absent values as null, no id, the fixed member order.
    const Client client{"c1", "Acme", std::nullopt, QStringLiteral("{\"street\":\"\",\"postal\":\"\",\"city\":\"\",\"country\":\"\"}"),
                        QStringLiteral("+34"), std::nullopt, std::nullopt};
    QCOMPARE(QString::fromUtf8(TolvarJson::dump(client.toJson())),
             QStringLiteral("{\"name\":\"Acme\",\"email\":null,\"address\":\"{\\\"street\\\":\\\"\\\",\\\"postal\\\":\\\"\\\",\\\"city\\\":\\\"\\\",\\\"country\\\":\\\"\\\"}\",\"phone\":\"+34\",\"website\":null,\"logo\":null}"));
    // Whole numbers stay reals.
    const InvoiceLineItem item{QStringLiteral("Survey"), 2, 50, 100};
    QCOMPARE(QString::fromUtf8(TolvarJson::dump(item.toJson())),
             QStringLiteral("{\"description\":\"Survey\",\"hours\":2.0,\"rate\":50.0,\"amount\":100.0}"));
    // Reading a written item and writing it again must give the same text, so nothing is lost or
    // reordered on the way.
    QCOMPARE(QString::fromUtf8(TolvarJson::dump(InvoiceLineItem::fromJson(item.toJson()).toJson())),
             QString::fromUtf8(TolvarJson::dump(item.toJson())));
}

} // namespace

// Supplies main() with a QCoreApplication, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstBookkeepingRecords)
#include "tst_bookkeeping_records.moc"
