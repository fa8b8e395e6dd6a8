// The period figures that the dashboard, the tax vault and the reports all read.
#include "core/business/period_figures.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tolvar;

namespace {

// Berlin in February is UTC+1.
const Period kPeriod{QDateTime(QDate(2025, 2, 5), QTime(10, 0), Qt::LocalTime),
                     QDateTime(QDate(2025, 3, 7), QTime(23, 59, 59), Qt::LocalTime)};

// Builds a work log of the given times with no break, rates or tax, so a row names only the fields
// it is about. The entries of extra are laid over these defaults, and the times are taken as they
// stand, which lets a row pass text that is no time at all.
Json logAt(const char *start, const char *end, Json extra = Json::object())
{
    Json record{{"start_time", start}, {"end_time", end}, {"break_minutes", 0}, {"include_break", false},
                {"hourly_rate", 0.0}, {"daily_flat_rate", 0.0}, {"saved_tax", 0.0}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // A null in extra removes the field instead of storing a null, which is how the
        // "incomplete logs" row gets records that lack a rate or a break.
        if (it.value().is_null())
            record.erase(it.key());
        else
            record[it.key()] = it.value();
    }
    return record;
}

// Puts all nine figures into one line, so a single comparison covers them and a failure shows them
// side by side. The labels and their order must match the expected strings below character for
// character. Four decimals hide smaller differences; moneySumsAreExact() looks at those.
QString text(const PeriodFigures &f)
{
    auto n = [](double v) { return QString::number(v, 'f', 4); };
    return QStringLiteral("hours %1 | earnings %2 | reserve %3 | invoices %4 | vat %5 | expenses %6 | gross %7 | net %8 | tax %9")
        .arg(n(f.hours), n(f.workEarnings), n(f.workTaxReserve), n(f.invoicesTotal), n(f.invoicesVat),
             n(f.expensesTotal), n(f.gross), n(f.net), n(f.taxTotal));
}

} // namespace

// QTest columns hold their values as QVariant, so both types must be known to the meta-type system
// before addColumn() and QFETCH can use them.
Q_DECLARE_METATYPE(JsonList)
Q_DECLARE_METATYPE(FigureOverrides)

class TstPeriodFigures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other tests and fixes the time zone. The bounds row needs it, as 09:00
    // UTC is 10:00 local time there in February, and so does lastThirtyDays(), which crosses the
    // change to summer time.
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library read TZ again; changing the variable alone need not affect a zone it
        // has already loaded.
        tzset();
    }

    // The rows share one arithmetic: gross is earnings plus invoices, tax is the logs' reserve
    // plus the invoices' VAT, and net is gross less expenses less tax. A changed input therefore
    // usually moves several of the expected figures, which have to be worked out again together.
    void figures_data()
    {
        QTest::addColumn<JsonList>("logs");
        QTest::addColumn<QByteArray>("invoices"); // JSON array
        QTest::addColumn<QByteArray>("expenses");
        QTest::addColumn<FigureOverrides>("overrides");
        QTest::addColumn<QString>("expected");
        // Each log inside the period in order, "hours earnings reserve", worked out by hand.
        QTest::addColumn<QString>("perLog");
        // Neither value is overridden. In the rows that do override, the first member is the
        // hourly rate and the second the tax percentage.
        const FigureOverrides none;
        const double nan = std::numeric_limits<double>::quiet_NaN();

        // The VAT is contained in the total: 121 at 21 % is 100 plus 21, so gross stays 121 and
        // net is 100.
        QTest::newRow("no logs: the gross is the invoices total")
            << JsonList{} << QByteArray(R"([{"total_amount":121,"tax_percent":21}])") << QByteArray("[]") << none
            << "hours 0.0000 | earnings 0.0000 | reserve 0.0000 | invoices 121.0000 | vat 21.0000 | expenses 0.0000 | gross 121.0000 | net 100.0000 | tax 21.0000"
            << "";
        // Started exactly at the start, exactly at the end (to the second), at the start
        // written in UTC: in. One second before the start, one after the end: out.
        QTest::newRow("bounds to the second")
            << JsonList{logAt("2025-02-05T10:00:00", "2025-02-05T11:00:00", {{"hourly_rate", 10.0}}),
                        logAt("2025-03-07T23:59:59", "2025-03-08T00:59:59", {{"hourly_rate", 10.0}}),
                        logAt("2025-02-05T09:00:00Z", "2025-02-05T10:00:00Z", {{"hourly_rate", 10.0}}),
                        logAt("2025-02-05T09:59:59", "2025-02-05T10:59:59", {{"hourly_rate", 1000.0}}),
                        logAt("2025-03-08T00:00:00", "2025-03-08T01:00:00", {{"hourly_rate", 1000.0}})}
            << QByteArray("[]") << QByteArray("[]") << none
            << "hours 3.0000 | earnings 30.0000 | reserve 0.0000 | invoices 0.0000 | vat 0.0000 | expenses 0.0000 | gross 30.0000 | net 30.0000 | tax 0.0000"
            << "1.0000 10.0000 0.0000; 1.0000 10.0000 0.0000; 1.0000 10.0000 0.0000";
        // From 8:00 to 16:10 is 490 minutes, or 8.1667 hours; the 30 minutes of break stay in
        // because include_break is set.
        QTest::newRow("paid break counts")
            << JsonList{logAt("2025-03-01T08:00:00", "2025-03-01T16:10:00", {{"break_minutes", 30}, {"include_break", true}})}
            << QByteArray("[]") << QByteArray("[]") << none
            << "hours 8.1667 | earnings 0.0000 | reserve 0.0000 | invoices 0.0000 | vat 0.0000 | expenses 0.0000 | gross 0.0000 | net 0.0000 | tax 0.0000"
            << "8.1667 0.0000 0.0000";
        // The same 490 minutes less the 30 of the break leave 460, or 7.6667 hours.
        QTest::newRow("unpaid break is taken off")
            << JsonList{logAt("2025-03-01T08:00:00", "2025-03-01T16:10:00", {{"break_minutes", 30}})}
            << QByteArray("[]") << QByteArray("[]") << none
            << "hours 7.6667 | earnings 0.0000 | reserve 0.0000 | invoices 0.0000 | vat 0.0000 | expenses 0.0000 | gross 0.0000 | net 0.0000 | tax 0.0000"
            << "7.6667 0.0000 0.0000";
        // The first log earns its flat 400 for nine hours, whatever the rates say. The second has
        // no flat rate, so the override of 60 replaces its own 40, and the sum is 460.
        QTest::newRow("flat rate beats a rate override")
            << JsonList{logAt("2025-03-01T08:00:00", "2025-03-01T17:00:00", {{"hourly_rate", 50.0}, {"daily_flat_rate", 400.0}}),
                        logAt("2025-03-02T08:00:00", "2025-03-02T09:00:00", {{"hourly_rate", 40.0}})}
            << QByteArray("[]") << QByteArray("[]") << FigureOverrides{60.0, std::nullopt}
            << "hours 10.0000 | earnings 460.0000 | reserve 0.0000 | invoices 0.0000 | vat 0.0000 | expenses 0.0000 | gross 460.0000 | net 460.0000 | tax 0.0000"
            << "9.0000 400.0000 0.0000; 1.0000 60.0000 0.0000";
        // 2.5 hours at 40 earn 100, of which 20 % is set aside. With 21 VAT the tax is 41, and 221
        // gross less 30 expenses less 41 tax leaves 150.
        QTest::newRow("without overrides each log's own rate and tax")
            << JsonList{logAt("2025-03-02T08:00:00", "2025-03-02T10:30:00", {{"hourly_rate", 40.0}, {"saved_tax", 20.0}})}
            << QByteArray(R"([{"total_amount":121,"tax_percent":21}])") << QByteArray(R"([{"amount":30}])") << none
            << "hours 2.5000 | earnings 100.0000 | reserve 20.0000 | invoices 121.0000 | vat 21.0000 | expenses 30.0000 | gross 221.0000 | net 150.0000 | tax 41.0000"
            << "2.5000 100.0000 20.0000";
        // 25 % replaces the log's own 20 %, so the reserve is 25. The invoice keeps its 21, which
        // gives 46 tax and 145 net.
        QTest::newRow("tax override for the logs, not the invoices")
            << JsonList{logAt("2025-03-02T08:00:00", "2025-03-02T10:30:00", {{"hourly_rate", 40.0}, {"saved_tax", 20.0}})}
            << QByteArray(R"([{"total_amount":121,"tax_percent":21}])") << QByteArray(R"([{"amount":30}])")
            << FigureOverrides{std::nullopt, 25.0}
            << "hours 2.5000 | earnings 100.0000 | reserve 25.0000 | invoices 121.0000 | vat 21.0000 | expenses 30.0000 | gross 221.0000 | net 145.0000 | tax 46.0000"
            << "2.5000 100.0000 25.0000";
        // Invoices and expenses count whatever their dates and status.
        QTest::newRow("records outside the period count in full")
            << JsonList{}
            << QByteArray(R"([{"total_amount":100,"tax_percent":0,"issue_date":"2019-01-01","status":"Paid"},{"total_amount":50,"issue_date":"2030-01-01"}])")
            << QByteArray(R"([{"amount":10,"expense_date":"2019-01-01"},{"amount":2.5,"expense_date":"2030-01-01"}])") << none
            << "hours 0.0000 | earnings 0.0000 | reserve 0.0000 | invoices 150.0000 | vat 0.0000 | expenses 12.5000 | gross 150.0000 | net 137.5000 | tax 0.0000"
            << "";
        // Taking the tax out of a total divides by 1 + percent / 100, which is 0 here; the figure
        // has to come out as 0, not as infinity that would spread into tax and net.
        QTest::newRow("VAT of a tax of -100 % counts 0")
            << JsonList{} << QByteArray(R"([{"total_amount":80,"tax_percent":-100}])") << QByteArray("[]") << none
            << "hours 0.0000 | earnings 0.0000 | reserve 0.0000 | invoices 80.0000 | vat 0.0000 | expenses 0.0000 | gross 80.0000 | net 80.0000 | tax 0.0000"
            << "";
        // A value the log lacks counts 0; a start that cannot be read is outside the period;
        // an end that cannot be read gives no hours (the flat rate still counts).
        QTest::newRow("incomplete logs")
            << JsonList{logAt("2025-03-03T08:00:00", "2025-03-03T09:00:00",
                            {{"break_minutes", nullptr}, {"hourly_rate", nullptr}, {"saved_tax", nullptr}, {"daily_flat_rate", nullptr}}),
                        logAt("not a time", "2025-03-03T09:00:00", {{"daily_flat_rate", 999.0}}),
                        logAt("2025-03-04T08:00:00", "later", {{"daily_flat_rate", 70.0}, {"saved_tax", 10.0}})}
            << QByteArray("[]") << QByteArray("[]") << none
            << "hours 1.0000 | earnings 70.0000 | reserve 7.0000 | invoices 0.0000 | vat 0.0000 | expenses 0.0000 | gross 70.0000 | net 63.0000 | tax 7.0000"
            << "1.0000 0.0000 0.0000; 0.0000 70.0000 7.0000";
        // An override that is set but not finite does not fall back to the log's own value: the
        // first log earns 0, not 80, and neither log has a reserve. The flat 300 is untouched by
        // the rate.
        QTest::newRow("overrides that are not numbers count 0")
            << JsonList{logAt("2025-03-02T08:00:00", "2025-03-02T10:00:00", {{"hourly_rate", 40.0}, {"saved_tax", 20.0}}),
                        logAt("2025-03-03T08:00:00", "2025-03-03T10:00:00", {{"daily_flat_rate", 300.0}, {"saved_tax", 20.0}})}
            << QByteArray("[]") << QByteArray("[]") << FigureOverrides{nan, std::numeric_limits<double>::infinity()}
            << "hours 4.0000 | earnings 300.0000 | reserve 0.0000 | invoices 0.0000 | vat 0.0000 | expenses 0.0000 | gross 300.0000 | net 300.0000 | tax 0.0000"
            << "2.0000 0.0000 0.0000; 2.0000 300.0000 0.0000";
    }

    // Checks one row in three ways: the totals from the JSON logs, the same totals from the
    // compact records, and the figures of each single log, which must add up to the totals.
    void figures()
    {
        QFETCH(JsonList, logs);
        QFETCH(QByteArray, invoices);
        QFETCH(QByteArray, expenses);
        QFETCH(FigureOverrides, overrides);
        QList<Invoice> invoiceRecords;
        for (const Json &json : Json::parse(invoices.toStdString()))
            invoiceRecords << Invoice::fromJson(json);
        QList<Expense> expenseRecords;
        for (const Json &json : Json::parse(expenses.toStdString()))
            expenseRecords << Expense::fromJson(json);

        const PeriodFigures f = periodFigures(logs, invoiceRecords, expenseRecords, overrides, kPeriod);
        QTEST(text(f), "expected");
        // The compact records read the same figures as the JSON they came from.
        const WorkLogList compact = WorkLogList::fromJson(logs);
        QCOMPARE(text(periodFigures(compact, invoiceRecords, expenseRecords, overrides, kPeriod)), text(f));
        // The figures alone would not notice a log of no hours and no pay that only one of the two
        // forms lets through, so the number of logs is compared as well.
        QCOMPARE(periodLogs(compact, kPeriod).size(), qsizetype(periodLogs(logs, kPeriod).size()));

        // Each log's own figures, and the totals are their sums.
        double hours = 0, earnings = 0, reserve = 0;
        QStringList perLog;
        auto n = [](double v) { return QString::number(v, 'f', 4); };
        for (const Json &one : periodLogs(logs, kPeriod)) {
            // The filter and the single check must agree on what lies inside the period. A log
            // wrongly left out does not reach this line, but is missing from the perLog text
            // below.
            QVERIFY(WorkLogFigures::inPeriod(one, kPeriod));
            const double h = WorkLogFigures::hours(one);
            const double e = WorkLogFigures::earnings(one, overrides);
            const double r = WorkLogFigures::taxReserve(one, overrides);
            perLog << QStringLiteral("%1 %2 %3").arg(n(h), n(e), n(r));
            hours += h;
            earnings += e;
            reserve += r;
        }
        // Without logs in the period the joined text is empty, which matches the "" of those rows.
        QTEST(perLog.join(QStringLiteral("; ")), "perLog");
        // QCOMPARE allows doubles a tiny relative difference. That is needed here, as plain adding
        // can differ in the last digits from the totals of periodFigures().
        QCOMPARE(hours, f.hours);
        QCOMPARE(earnings, f.workEarnings);
        QCOMPARE(reserve, f.workTaxReserve);
    }

    // Digits after the point are cut off, except when the value is so close to the next whole
    // number that the gap can only be calculation noise. The rows enclose that tolerance: a gap of
    // about 0.000000007 is closed, one of 0.0001 is not.
    void wholeNumbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("toward zero") << 234.99 << "234";
        // Cutting toward zero must not leave a sign behind, as in "-0".
        QTest::newRow("small negative") << -0.5 << "0";
        QTest::newRow("negative") << -3.7 << "-3";
        QTest::newRow("a hair under a whole number") << 0.9999999999999999 << "1";
        QTest::newRow("not a hair") << 2.9999 << "2";
        QTest::newRow("float noise under a whole figure") << 199799.99999999287 << "199800";
        QTest::newRow("a cent under") << 199799.99 << "199799";
        // Noise is closed away from zero as well: without the tolerance this would be cut to -41.
        QTest::newRow("negative noise") << -41.99999999999 << "-42";
        QTest::newRow("large, no grouping") << 1234567.0 << "1234567";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0";
        QTest::newRow("infinite") << -std::numeric_limits<double>::infinity() << "0";
    }

    void wholeNumbers()
    {
        QFETCH(double, value);
        QTEST(wholeNumberText(value), "text");
    }

    // Six logs of 10 minutes make one hour, not 0.99999… shown as 0.
    void sixTenMinuteLogsShowOneHour()
    {
        JsonList logs;
        for (int i = 0; i < 6; ++i) {
            // The day is a single digit after a fixed 0, so this pattern works up to nine logs.
            // Days 1 to 6 of March all lie inside kPeriod, which ends on the 7th.
            const QByteArray start = QStringLiteral("2025-03-0%1T08:00:00").arg(i + 1).toLatin1();
            const QByteArray end = QStringLiteral("2025-03-0%1T08:10:00").arg(i + 1).toLatin1();
            logs.push_back(logAt(start.constData(), end.constData()));
        }
        double oneByOne = 0;
        for (const Json &one : logs)
            oneByOne += WorkLogFigures::hours(one);
        // Guards the premise of the test: if plain adding gave a full hour, these logs would show
        // nothing about how the total is summed.
        QVERIFY(oneByOne < 1.0); // what adding the doubles gives
        const PeriodFigures f = periodFigures(logs, {}, {}, {}, kPeriod);
        QCOMPARE(wholeNumberText(f.hours), QStringLiteral("1"));
    }

    // Money sums without float noise: 2,000 logs with a tax reserve of 99.9 each make 199800,
    // not 199799.99999999287 shown as 199799; and so for the other sums.
    void moneySumsAreExact()
    {
        JsonList logs;
        QList<Invoice> invoices;
        QList<Expense> expenses;
        for (int i = 0; i < 2000; ++i) {
            // The days run from 6 February to 5 March and then repeat. Starting on the 5th would
            // lose logs, because kPeriod begins at 10:00 that day and these start at 08:00.
            const QByteArray start = QDate(2025, 2, 6).addDays(i % 28).toString(Qt::ISODate).toLatin1() + "T08:00:00";
            const QByteArray end = QDate(2025, 2, 6).addDays(i % 28).toString(Qt::ISODate).toLatin1() + "T09:00:00";
            // 10 % of the flat 999 is the reserve of 99.9, a value that a double cannot hold
            // exactly, so 2,000 of them gather noise when simply added.
            logs.push_back(logAt(start.constData(), end.constData(), {{"daily_flat_rate", 999.0}, {"saved_tax", 10.0}}));
            Invoice invoice;
            invoice.totalAmount = 99.9;
            invoices << invoice;
            Expense expense;
            expense.amount = 99.9;
            expenses << expense;
        }
        const PeriodFigures f = periodFigures(logs, invoices, expenses, {}, kPeriod);
        QCOMPARE(wholeNumberText(f.workTaxReserve), QStringLiteral("199800"));
        // The invoices are given no tax percentage and add no VAT, so the whole tax is the logs'
        // reserve.
        QCOMPARE(wholeNumberText(f.taxTotal), QStringLiteral("199800"));
        QCOMPARE(wholeNumberText(f.invoicesTotal), QStringLiteral("199800"));
        QCOMPARE(wholeNumberText(f.expensesTotal), QStringLiteral("199800"));
        // 2,000 × 999 = 1,998,000 of earnings plus 199,800 of invoices.
        QCOMPARE(wholeNumberText(f.gross), QStringLiteral("2197800"));
        // Compared with == on purpose: wholeNumberText() and QCOMPARE both forgive a difference as
        // small as 199799.99999999287 against 199800.
        QVERIFY(f.workTaxReserve == 199800.0 && f.expensesTotal == 199800.0);
    }

    // The two ends are made differently: the start is a fixed number of seconds before the given
    // moment, the end is the last second of that moment's day, so a log started later the same day
    // still counts.
    void lastThirtyDays()
    {
        const Period p = Period::lastThirtyDays(QDateTime(QDate(2025, 4, 3), QTime(14, 5, 6), Qt::LocalTime));
        // 2,592,000 seconds back: across the clock change that is 13:05:06 on 4 March.
        QCOMPARE(p.start, QDateTime(QDate(2025, 3, 4), QTime(13, 5, 6), Qt::LocalTime));
        QCOMPARE(p.end, QDateTime(QDate(2025, 4, 3), QTime(23, 59, 59), Qt::LocalTime));
    }
};

QTEST_GUILESS_MAIN(TstPeriodFigures)
#include "tst_period_figures.moc"
