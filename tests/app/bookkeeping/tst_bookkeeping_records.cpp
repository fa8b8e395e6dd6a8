// Reading the bookkeeping records: defaults, text forms, numbers, dates, and the errors
// that fail a whole list.
#include "core/backend/api_exception.h"
#include "core/backend/date_time.h"
#include "core/bookkeeping/records.h"

#include <QtTest>

namespace {

const QDateTime kNow(QDate(2025, 2, 4), QTime(15, 4, 5), Qt::LocalTime);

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
    try {
        const Json value = Json::parse(json.toStdString());
        if (kind == "client") {
            const Client c = Client::fromJson(value);
            QString line =
                QStringList{c.id, c.name, opt(c.email), opt(c.address), opt(c.phone), opt(c.website), opt(c.logo)}
                    .join(QLatin1Char('|'));
            if (c.hasLogo)
                line += QStringLiteral(" has_logo=%1 withheld=%2 shows=%3")
                            .arg(*c.hasLogo).arg(c.logoWithheld()).arg(c.showsLogo());
            return line;
        }
        if (kind == "expense") {
            const Expense e = Expense::fromJson(value, kNow);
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
        const Estimate e = Estimate::fromJson(value, kNow);
        return QStringList{e.id, e.estimateNumber, e.clientName, date(e.issueDate), e.status, items(e.lineItems),
                           QString::number(e.totalAmount)}
            .join(QLatin1Char('|'));
    } catch (const TypeError &error) {
        return QStringLiteral("fails: ") + error.text();
    }
}

// The tables live after the class: their raw JSON strings confuse moc.
void recordRows();
void checkBodies();

} // namespace

class TstBookkeepingRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Madrid");
        tzset();
    }

    void fromJson_data() { recordRows(); }

    void fromJson()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QTEST(read(kind, json), "expected");
    }

    void bodies() { checkBodies(); }
};

namespace {

void recordRows()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");

    QTest::newRow("client, all members")
        << "client"
        << QByteArray(R"({"id":"c1","name":"Acme","email":"a@acme.example","address":"{\"street\":\"Main 1\"}","phone":"+34 600","website":"acme.example","logo":"iVBORw0KGgo=","user_id":"u"})")
        << R"(c1|Acme|'a@acme.example'|'{"street":"Main 1"}'|'+34 600'|'acme.example'|'iVBORw0KGgo=')";
    QTest::newRow("client, id 42 and absent members") << "client" << QByteArray(R"({"id":42,"name":"Bo","email":null})")
                                                      << "42|Bo|-|-|-|-|-";
    QTest::newRow("client, texts by their text form") << "client" << QByteArray(R"({"name":7.5,"phone":600123})")
                                                       << "|7.5|-|-|'600123'|-|-";

    // A list without image bodies: the flag stands in place of the image member.
    QTest::newRow("client, logo withheld") << "client" << QByteArray(R"({"id":"c1","name":"Acme","has_logo":true})")
                                           << "c1|Acme|-|-|-|-|- has_logo=1 withheld=1 shows=1";
    QTest::newRow("client, no logo") << "client" << QByteArray(R"({"id":"c1","name":"Acme","has_logo":false})")
                                     << "c1|Acme|-|-|-|-|- has_logo=0 withheld=0 shows=0";
    QTest::newRow("client, logo flag not a boolean") << "client" << QByteArray(R"({"id":"c1","has_logo":"yes"})")
                                                     << R"(fails: Client: "has_logo" is not true or false)";
    QTest::newRow("expense, receipt withheld") << "expense" << QByteArray(R"({"id":"e1","has_receipt":true})")
                                               << "e1||Other|0|2025-02-04T15:04:05.000|- has_receipt=1 withheld=1 shows=1";
    QTest::newRow("expense, receipt flag not a boolean") << "expense" << QByteArray(R"({"id":"e1","has_receipt":1})")
                                                         << R"(fails: Expense: "has_receipt" is not true or false)";

    QTest::newRow("expense, defaults") << "expense" << QByteArray(R"({"id":"e1"})")
                                       << "e1||Other|0|2025-02-04T15:04:05.000|-";
    QTest::newRow("expense, full") << "expense"
                                   << QByteArray(R"({"id":"e2","description":"Train","category":"Travel","amount":12.5,"tax_percent":21,"expense_date":"2025-01-31","receipt_url":"AAAA"})")
                                   << "e2|Train|Travel|12.5|2025-01-31T00:00:00.000|'AAAA'";
    QTest::newRow("expense, unknown category kept") << "expense" << QByteArray(R"({"category":"Lunch","amount":3})")
                                                    << "||Lunch|3|2025-02-04T15:04:05.000|-";
    QTest::newRow("expense, amount sent as text") << "expense" << QByteArray(R"({"amount":"12.50"})")
                                                  << R"(fails: Expense: "amount" is not a number)";
    QTest::newRow("expense, tax percent checked") << "expense" << QByteArray(R"({"amount":1,"tax_percent":"21"})")
                                                  << R"(fails: Expense: "tax_percent" is not a number)";
    QTest::newRow("expense, date not text") << "expense" << QByteArray(R"({"expense_date":20250204})")
                                            << R"(fails: Expense: "expense_date" is not a date)";
    QTest::newRow("expense, date unreadable") << "expense" << QByteArray(R"({"expense_date":"04/02/2025"})")
                                              << R"(fails: Expense: "expense_date" is not a date)";
    QTest::newRow("expense, not an object") << "expense" << QByteArray(R"([1])") << "fails: Expense: not an object";

    QTest::newRow("invoice, defaults") << "invoice" << QByteArray(R"({"id":"i1","client_name":"Acme"})")
                                       << "i1||Acme|-|-|2025-02-04T15:04:05.000|2025-02-04T15:04:05.000|Draft|[]|0|0|-";
    // A zone-designated date is that instant, in UTC; a date alone is local midnight.
    QTest::newRow("invoice, full")
        << "invoice"
        << QByteArray(R"({"id":9,"invoice_number":"INV-2025-1001","client_name":"Acme","client_email":"","client_address":"Main 1","issue_date":"2025-02-04","due_date":"2025-02-18T10:00:00+01:00","status":"Paid","line_items":[{"description":"Survey","hours":2,"rate":50,"amount":100},{"amount":60.5}],"tax_percent":21,"total_amount":193.6,"notes":"Thanks"})")
        << "9|INV-2025-1001|Acme|''|'Main 1'|2025-02-04T00:00:00.000|2025-02-18T09:00:00.000Z|Paid|[Survey 2h@50=100;  0h@0=60.5]|21|193.6|'Thanks'";
    QTest::newRow("invoice, line item not an object") << "invoice" << QByteArray(R"({"line_items":[{"amount":1},"x"]})")
                                                      << R"(fails: Invoice: "line_items" is not a list of objects)";
    QTest::newRow("invoice, line items not a list") << "invoice" << QByteArray(R"({"line_items":{"amount":1}})")
                                                    << R"(fails: Invoice: "line_items" is not a list)";
    QTest::newRow("invoice, line item amount as text") << "invoice" << QByteArray(R"({"line_items":[{"amount":"1"}]})")
                                                       << R"(fails: Line item: "amount" is not a number)";
    QTest::newRow("invoice, total as boolean") << "invoice" << QByteArray(R"({"total_amount":true})")
                                               << R"(fails: Invoice: "total_amount" is not a number)";

    QTest::newRow("estimate") << "estimate"
                              << QByteArray(R"({"id":"q1","estimate_number":"Q-7","client_name":"Acme","issue_date":"2025-03-01T00:00:00Z","line_items":[{"description":"Survey","hours":2,"rate":40,"amount":80}],"total_amount":96.8})")
                              << "q1|Q-7|Acme|2025-03-01T00:00:00.000Z|Draft|[Survey 2h@40=80]|96.8";
}

void checkBodies()
{
    // Absent values as null, no id, the fixed member order.
    const Client client{"c1", "Acme", std::nullopt, QStringLiteral(R"({"street":"","postal":"","city":"","country":""})"),
                        QStringLiteral("+34"), std::nullopt, std::nullopt};
    QCOMPARE(QString::fromUtf8(TolvarJson::dump(client.toJson())),
             QStringLiteral(R"({"name":"Acme","email":null,"address":"{\"street\":\"\",\"postal\":\"\",\"city\":\"\",\"country\":\"\"}","phone":"+34","website":null,"logo":null})"));
    // Whole numbers stay reals.
    const InvoiceLineItem item{QStringLiteral("Survey"), 2, 50, 100};
    QCOMPARE(QString::fromUtf8(TolvarJson::dump(item.toJson())),
             QStringLiteral(R"({"description":"Survey","hours":2.0,"rate":50.0,"amount":100.0})"));
    QCOMPARE(QString::fromUtf8(TolvarJson::dump(InvoiceLineItem::fromJson(item.toJson()).toJson())),
             QString::fromUtf8(TolvarJson::dump(item.toJson())));
}

} // namespace

QTEST_GUILESS_MAIN(TstBookkeepingRecords)
#include "tst_bookkeeping_records.moc"
