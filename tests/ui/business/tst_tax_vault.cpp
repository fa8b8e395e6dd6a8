// The tax vault: the override fields every figure follows, the split bar, and the two reports
// with the figures the screen hands them.
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/session/auth_controller.h"
#include "pdf_reader.h"
#include "signed_in_fixture.h"
#include "ui/business/stats_screen.h"
#include "ui/business/tax_vault.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QLabel>
#include <QPushButton>

using namespace tolvar;

using namespace Lookup;
using Reply = FakeBackend::Reply;

namespace {

// Builds one log as the backend would send it. The start time doubles as the id, so two logs with
// the same start would share one. With no break, the hours are simply end minus start: 08:00 to
// 12:30 gives 4.5. A flat rate above 0 takes the place of the hourly one, so the one-hour log with
// 40 and 300 earns 300.
Json workLog(const char *start, const char *end, double rate, double tax, double flat = 0)
{
    return Json{{"id", start},        {"project_name", "Survey"}, {"start_time", start},  {"end_time", end},
                {"hourly_rate", rate}, {"daily_flat_rate", flat}, {"break_minutes", 0}, {"include_break", false},
                {"saved_tax", tax}};
}

// The fixture's clock stands at 7 March 2025, 09:00: the period runs from 5 February. The
// January log lies outside it.
const Json kLogs = Json::array({workLog("2025-03-03T08:00:00", "2025-03-03T12:30:00", 40.0, 20.0),
                                workLog("2025-03-04T08:00:00", "2025-03-04T10:00:00", 40.0, 20.0),
                                workLog("2025-03-05T08:00:00", "2025-03-05T09:00:00", 40.0, 10.0, 300.0),
                                workLog("2025-01-10T08:00:00", "2025-01-10T18:00:00", 99.0, 0.0)});

// A window with the statistics screen opened on the tax vault. Each test builds its own, so texts
// typed in one test never reach the next. Members are destroyed in reverse order: the fixture and
// its window, with the screen inside, go before the auth controller that the screen was given.
struct Vault
{
    AuthController auth;
    // The company shows up in the work report's file name, the currency in the label of the rate
    // field and in the amounts of the profit and loss report.
    SignedInFixture f{kLogs, Json{{"company", "ACME"}, {"currency", "$"}}};
    // Owned by the fixture's window, its parent, so it is not deleted here.
    StatsScreen *screen = nullptr;

    Vault()
    {
        // The replies are in place before the screen exists, so its first requests already find
        // them. The invoice's total includes its VAT: 121 at 21 percent is 100 plus 21.
        f.backend.on("GET", "/invoices",
                     Reply::json(Json::array({Json{{"id", "i1"}, {"total_amount", 121.0}, {"tax_percent", 21.0}}})));
        f.backend.on("GET", "/expenses",
                     Reply::json(Json::array({Json{{"id", "e1"}, {"amount", 30.0}, {"category", "Travel"}},
                                              Json{{"id", "e2"}, {"amount", 12.5}, {"category", "Office"}}})));
        screen = new StatsScreen(*f.controllers, auth, &f.window);
        f.window.layout()->addWidget(screen);
        f.window.show();
        // Typing sets the keyboard focus, which a field gets only in an active window.
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        // Both conditions are needed: not loading is also true before loading has begun, and the
        // counted request shows that it has.
        QVERIFY(TestSupport::waitUntil([&]() {
            return f.backend.count("GET", "/estimates") == 1 && !f.controllers->get<BookkeepingController>().isLoading();
        }));
        // Until this tab is the active one, the panel lookup finds nothing.
        screen->setActiveSubTab(StatsScreen::taxVault);
    }

    // Asks the screen for its current body at each call, so the result stays right after a change
    // of tab. It is null while another tab's body is shown.
    TaxVaultPanel *panel() const { return qobject_cast<TaxVaultPanel *>(screen->body()); }
    // The bar's shares as whole percents, in the order net, expenses, tax. They are cut, not
    // rounded, and need not add up to 100: 535.5 of 681 is 78.6 and gives 78, and the three shares
    // 78, 6 and 15 make 99.
    QList<int> weights() const
    {
        const auto &w = panel()->splitBar()->painter().weights();
        return {w.net, w.expenses, w.tax};
    }
    // Presses a report button and waits for the document.
    RecordingPrintShare::Document press(QPushButton *button)
    {
        // Drops the documents of earlier presses, so that the first one found below belongs to
        // this press.
        f.printShare->documents.clear();
        click(button);
        // On a timeout the caller gets an empty document, and its own comparison of name or bytes
        // then fails.
        if (!TestSupport::waitUntil([&]() { return !f.printShare->documents.isEmpty(); }))
            return {};
        return f.printShare->documents.first();
    }
    // Goes through key events as a user would. The selection makes the first key replace the old
    // text; an empty text has no keys to send, so a Backspace deletes the selection instead.
    static void type(TextField *field, const QString &text)
    {
        field->edit()->setFocus();
        field->edit()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field->edit(), Qt::Key_Backspace);
        else
            QTest::keyClicks(field->edit(), text);
    }
};

// The lines of a document from the one that begins with `first` on.
QStringList linesFrom(const QByteArray &bytes, const QString &first)
{
    // Works on the text read back from the finished PDF, so the tests check what the reader of a
    // report sees, not the values passed to it.
    const QStringList lines = PdfReader(bytes).allText().split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(first))
            return lines.mid(i);
    // Without a matching line the result is empty, which fails the caller's comparison.
    return {};
}

} // namespace

// Follows the same few records from the backend's replies through the screen's figures to the
// printed lines. The expected numbers are worked out from the logs, the invoice and the expenses
// above, so a change to any of those needs new numbers here.
class TstTaxVault : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The logs' times carry no zone, so a fixed one keeps days and hours the same on every
        // machine. The C library takes up the changed variable with tzset.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    }

    // Period: 6.5 hours at 40 plus a flat 300 (560 earned, tax 20 % of 260 + 10 % of 300 = 82),
    // the invoice's 121 with 21 VAT, expenses 42.50. Gross 681, net 681 − 42.5 − 82 − 21.
    void overridesChangeEveryFigure()
    {
        Vault v;
        QVERIFY(v.panel());
        QCOMPARE(v.panel()->rateField()->labelText(), QStringLiteral("$/hour Override"));
        // Earnings of 560 plus the invoice's 121. The January log would add 990 if the period let
        // it in.
        QCOMPARE(v.screen->figures().gross, 681.0);
        QCOMPARE(v.weights(), (QList<int>{78, 6, 15})); // 535.5, 42.5 and 103 of 681

        // 60 an hour: the flat log keeps its 300.
        Vault::type(v.panel()->rateField(), QStringLiteral("60"));
        QCOMPARE(v.screen->figures().workEarnings, 6.5 * 60 + 300);
        QCOMPARE(v.screen->figures().gross, 6.5 * 60 + 300 + 121);
        // The logs' own percents still hold: 20 percent of 390 is 78, and 10 percent of the flat
        // 300 is 30, together 108. The invoice's 21 brings the tax to the 129 in the bar.
        QCOMPARE(v.screen->figures().workTaxReserve, 0.2 * 390 + 30);
        QCOMPARE(v.weights(), (QList<int>{78, 5, 15})); // 639.5, 42.5 and 129 of 811

        // 25 % on every log's earnings; the invoice's VAT stays.
        Vault::type(v.panel()->taxField(), QStringLiteral("25"));
        // The one percent replaces both the 20 and the 10 of the logs: 172.50 on 690, and 193.50
        // with the invoice's VAT.
        QCOMPARE(v.screen->figures().workTaxReserve, 0.25 * 690);
        QCOMPARE(v.screen->figures().taxTotal, 0.25 * 690 + 21);

        // A decimal comma reads as a point; text that cannot be read is ignored, and the panel
        // says why under the field (and to a screen reader with it); an empty field ends it.
        Vault::type(v.panel()->rateField(), QStringLiteral("6,5"));
        // 6.5 hours at 6.5 make 42.25, and the flat 300 stays. The tax override is still in force
        // but has no part in earnings.
        QCOMPARE(v.screen->figures().workEarnings, 6.5 * 6.5 + 300);
        QVERIFY(v.panel()->rateProblem()->isHidden());
        Vault::type(v.panel()->rateField(), QStringLiteral("abc"));
        // An ignored text leaves the override without a value. It must not become 0, which is a
        // valid rate and would wipe out the hourly earnings.
        QVERIFY(!v.screen->overrides().hourlyRate);
        QCOMPARE(v.screen->figures().workEarnings, 560.0);
        QVERIFY(!v.panel()->rateProblem()->isHidden());
        QCOMPARE(v.panel()->rateProblem()->text(),
                 QStringLiteral("“abc” is not a number, so it is ignored: the logs' own rates apply."));
        QCOMPARE(v.panel()->rateField()->edit()->accessibleDescription(), v.panel()->rateProblem()->text());
        Vault::type(v.panel()->rateField(), QString());
        QVERIFY(v.panel()->rateProblem()->isHidden());
        QVERIFY(!v.screen->overrides().hourlyRate);
        QCOMPARE(v.screen->figures().workEarnings, 560.0);

        // The texts stay while the screen lives.
        Vault::type(v.panel()->rateField(), QStringLiteral("45"));
        // Leaves the vault and comes back, then looks the panel up again. The tax text typed much
        // earlier must have survived as well as the rate, and the rate must still count, not just
        // be shown.
        v.screen->setActiveSubTab(StatsScreen::desk);
        v.screen->setActiveSubTab(StatsScreen::taxVault);
        QVERIFY(v.panel());
        QCOMPARE(v.panel()->rateField()->text(), QStringLiteral("45"));
        QCOMPARE(v.panel()->taxField()->text(), QStringLiteral("25"));
        QCOMPARE(*v.screen->overrides().hourlyRate, 45.0);
    }

    // What an override text reads as, and why one is ignored.
    void overrideTexts_data()
    {
        QTest::addColumn<bool>("rate");
        QTest::addColumn<QString>("text");
        // Zero is an accepted value, so it could not mark a missing one; negative numbers are
        // refused in both fields, which leaves -1 free.
        QTest::addColumn<double>("value"); // -1: none
        QTest::addColumn<QString>("problem");

        const QString rates = QStringLiteral(", so it is ignored: the logs' own rates apply.");
        const QString taxes = QStringLiteral(", so it is ignored: the logs' own tax percents apply.");
        // Blank text counts as no override at all.
        QTest::newRow("empty") << true << "  " << -1.0 << "";
        QTest::newRow("point") << true << " 12.5 " << 12.5 << "";
        QTest::newRow("decimal comma") << false << "12,5" << 12.5 << "";
        // Zero is an override of its own, different from an empty field.
        QTest::newRow("whole number") << false << "0" << 0.0 << "";
        // A single comma is a decimal sign. Commas are not read as thousands separators, so
        // neither this text nor the next one becomes 1000.5.
        QTest::newRow("two commas") << true << "1,000,5" << -1.0 << "“1,000,5” is not a number" + rates;
        QTest::newRow("comma and point") << true << "1,000.5" << -1.0 << "“1,000.5” is not a number" + rates;
        QTest::newRow("letters") << false << "abc" << -1.0 << "“abc” is not a number" + taxes;
        QTest::newRow("infinite") << true << "inf" << -1.0 << "“inf” is not a finite number" + rates;
        QTest::newRow("not a number") << false << "NaN" << -1.0 << "“NaN” is not a finite number" + taxes;
        // Too large for a double, so it is refused like a typed infinity.
        QTest::newRow("overflow") << true << "1e999" << -1.0 << "“1e999” is not a finite number" + rates;
        QTest::newRow("negative rate") << true << "-5" << -1.0
                                       << "An hourly rate lies between 0 and 1,000,000,000" + rates;
        QTest::newRow("rate beyond any real one") << true << "2000000000" << -1.0
                                                  << "An hourly rate lies between 0 and 1,000,000,000" + rates;
        // Read as 100.5 before the range is checked, hence the message about the range and not
        // about the number.
        QTest::newRow("tax above 100") << false << "100,5" << -1.0 << "A tax percent lies between 0 and 100" + taxes;
        // The upper limit itself still belongs to the range.
        QTest::newRow("tax of 100") << false << "100" << 100.0 << "";
    }

    void overrideTexts()
    {
        QFETCH(bool, rate);
        QFETCH(QString, text);
        QFETCH(double, value);
        // The reading needs no window or screen, so these rows run without a vault.
        const OverrideReading reading = OverrideReading::read(
            rate ? OverrideReading::Field::hourlyRate : OverrideReading::Field::taxPercent, text);
        QCOMPARE(reading.value.value_or(-1.0), value);
        QTEST(reading.problem, "problem");
    }

    // "PDF REPORT": the period's logs, the overrides in force, and the vault's own figures
    // (work logs only) as the report's totals.
    void workReportArguments_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("tax");
        QTest::addColumn<QStringList>("lines");
        // First line: 4.5 hours at 40 are 180, less 20 percent, 36, leaves 144. The total of 7.50
        // hours counts the flat log's hour too, though only 6.5 hours are paid by the hour.
        QTest::newRow("no overrides: each log's rate and tax")
            << QString() << QString()
            << QStringList{"Date Project Hours Tax Paid Gross Net",
                           "2025-03-03 Survey 4.50 EUR 36.00 EUR 180.00 EUR 144.00",
                           "2025-03-04 Survey 2.00 EUR 16.00 EUR 80.00 EUR 64.00",
                           "2025-03-05 Survey 1.00 EUR 30.00 EUR 300.00 EUR 270.00",
                           "TOTAL WORKED: 7.50 hrs", "TOTAL TAX PAID: EUR 82.00", "GROSS TOTAL: EUR 560.00",
                           "NET TAKE HOME: EUR 478.00"};
        // First line: 4.5 hours at 60 are 270, less 25 percent, 67.50, leaves 202.50. The flat log
        // keeps its 300 but is taxed at 25 percent, 75.
        QTest::newRow("60 an hour at 25 %")
            << QStringLiteral("60") << QStringLiteral("25")
            << QStringList{"Date Project Hours Tax Paid Gross Net",
                           "2025-03-03 Survey 4.50 EUR 67.50 EUR 270.00 EUR 202.50",
                           "2025-03-04 Survey 2.00 EUR 30.00 EUR 120.00 EUR 90.00",
                           "2025-03-05 Survey 1.00 EUR 75.00 EUR 300.00 EUR 225.00",
                           "TOTAL WORKED: 7.50 hrs", "TOTAL TAX PAID: EUR 172.50", "GROSS TOTAL: EUR 690.00",
                           "NET TAKE HOME: EUR 517.50"};
    }

    void workReportArguments()
    {
        QFETCH(QString, rate);
        QFETCH(QString, tax);
        QFETCH(QStringList, lines);
        Vault v;
        if (!rate.isEmpty())
            Vault::type(v.panel()->rateField(), rate);
        if (!tax.isEmpty())
            Vault::type(v.panel()->taxField(), tax);
        const auto document = v.press(v.panel()->workReportButton());
        // The stamp in the name is the fixture's clock, not the machine's.
        QCOMPARE(document.name, QStringLiteral("ACME_Work_Report_20250307_0900.pdf"));
        // Everything from the table's heading to the end of the document is compared, so an
        // additional line would fail as well.
        QStringList shown = linesFrom(document.bytes, QStringLiteral("Date Project"));
        QCOMPARE(shown, lines);
    }

    // "P&L REPORT": the currency, the period text, every expense, the screen's figures and the
    // invoices' total at the press.
    void profitAndLossArguments()
    {
        Vault v;
        // With this override the liabilities are 140 plus 21, 161, and the net is 681 less 42.50
        // less 161, 477.50. Without it they would be 82 plus 21.
        Vault::type(v.panel()->taxField(), QStringLiteral("25"));
        const auto document = v.press(v.panel()->profitAndLossButton());
        // The name holds the period text with its spaces turned into underscores; the commas stay.
        QCOMPARE(document.name, QStringLiteral("Profit_Loss_Report_Feb_5,_2025_-_Mar_7,_2025.pdf"));
        const PdfReader pdf(document.bytes);
        QVERIFY(pdf.text(0).contains(QStringLiteral("Period: Feb 5, 2025 - Mar 7, 2025")));
        // Earnings 560, tax 25 % of them (140) and the invoice's 21; gross 681.
        QCOMPARE(linesFrom(document.bytes, QStringLiteral("Service Hourly")).mid(0, 12),
                 (QStringList{"Service Hourly Billing (Work Logs) $560.00", "Client Invoices Issued $121.00",
                              "TOTAL GROSS REVENUE $681.00", "2. OPERATING EXPENSES", "Category: Travel $30.00",
                              "Category: Office $12.50", "TOTAL BUSINESS EXPENSES $42.50", "3. TAX & VAT LIABILITIES",
                              "Estimated Tax Withholding / VAT Liability $161.00", "TOTAL LIABILITIES $161.00",
                              "NET INCOME (TAKE HOME MARGIN): $477.50", "Authorized Signature Date of Submission"}));
    }

    // A report that cannot be handed over says why in a red bar; the buttons stay usable.
    void aFailedReportSaysWhy_data()
    {
        QTest::addColumn<bool>("workReport");
        QTest::newRow("PDF REPORT") << true;
        QTest::newRow("P&L REPORT") << false;
    }

    void aFailedReportSaysWhy()
    {
        QFETCH(bool, workReport);
        Vault v;
        // Makes the fake refuse the document, so the failure comes after the report is built.
        v.f.printShare->failure = QStringLiteral("no printer is set up");
        click(workReport ? v.panel()->workReportButton() : v.panel()->profitAndLossButton());
        QVERIFY(TestSupport::waitUntil([&]() { return MessageBar::current(&v.f.window) != nullptr; }));
        MessageBar *bar = MessageBar::current(&v.f.window);
        QCOMPARE(bar->tone(), MessageBar::Tone::error);
        // Only the end is compared: the reason must reach the user, whatever words lead up to it.
        QVERIFY2(bar->text().endsWith(QStringLiteral("no printer is set up")), qPrintable(bar->text()));

        v.f.printShare->failure.reset();
        // The same button, pressed again once the fake accepts documents, must deliver one. A
        // timeout would give empty bytes.
        QVERIFY(!v.press(workReport ? v.panel()->workReportButton() : v.panel()->profitAndLossButton()).bytes.isEmpty());
    }
};

QTEST_MAIN(TstTaxVault)
#include "tst_tax_vault.moc"
