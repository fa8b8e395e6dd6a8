// The work report against the fake backend: its letterhead, its rows and totals, its name.
#include "core/business/period_figures.h"
#include "core/documents/export_mobile.h"
#include "core/platform/platform_services.h"

#include "fake_backend.h"
#include "fake_clock.h"
#include "memory_stores.h"
#include "pdf_reader.h"
#include "recording_print_share.h"
#include "settle.h"
#include "test_helpers.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

using namespace tolvar;

using Reply = FakeBackend::Reply;

namespace {

// Distance from the page edge at which the left and right edges of the content are expected, in
// the units of the PDF reader's rectangles.
constexpr qreal kMargin = 56.69;

// Builds one work log record as the backend would send it. The two optional fields are written
// only when given, because a missing include_break is a case of its own beside true and false. The
// id is the same in each record, so tests tell logs apart by date and project.
Json log(const char *start, const char *end, int breakMinutes, double rate, double tax, const char *project,
         std::optional<bool> includeBreak = std::nullopt, std::optional<double> flat = std::nullopt)
{
    Json record{{"id", "w1"},           {"start_time", start}, {"end_time", end},     {"break_minutes", breakMinutes},
                {"hourly_rate", rate}, {"saved_tax", tax},    {"project_name", project}};
    if (includeBreak)
        record["include_break"] = *includeBreak;
    if (flat)
        record["daily_flat_rate"] = *flat;
    return record;
}

} // namespace

// Calls exportReport with in-memory services, catches the PDF it shares and reads the pages back
// as text lines, positions and colours. The tests set up the account, the backend replies and the
// logo first, then go through report(), which hands back the finished document.
class TstExportReport : public QObject
{
    Q_OBJECT

private:
    // Handed to the test support by reference, so it has to stay alive for as long as a report may
    // send requests.
    std::unique_ptr<FakeBackend> m_backend;
    std::shared_ptr<MemoryPreferenceStore> m_preferences;
    // Also held by m_services, so a test can read here what the export shared through the
    // services.
    std::shared_ptr<RecordingPrintShare> m_share;
    PlatformServices m_services;
    std::optional<QString> m_logo; // the signed-in account's logo, as ProfileController holds it
    QStringList m_notices;          // what the user is told beside the report

    // Exports one report and returns the document it shared. The overrides affect the rows, while
    // the totals come from the last three arguments alone, so a test can pass totals that do not
    // match its logs. The defaults give a net of 400 - 80 = 320.
    RecordingPrintShare::Document report(const JsonList &logs, std::optional<double> rate = std::nullopt,
                                         std::optional<double> tax = std::nullopt, double gross = 400,
                                         double hours = 8.5, double taxTotal = 80)
    {
        // Cleared first because a test may export more than once, as logo() does, and the first
        // entry must belong to this call.
        m_share->documents.clear();
        m_notices.clear();
        // The totals as the tax vault passes them: gross is the work earnings, net what their tax
        // reserve leaves.
        PeriodFigures figures;
        figures.hours = hours;
        figures.workEarnings = gross;
        figures.workTaxReserve = taxTotal;
        // Waits until the export has finished, so the documents and notices are complete when it
        // returns and the callback does not outlive the call.
        TestSupport::await(exportReport(m_services, m_logo, WorkLogList::fromJson(logs), FigureOverrides{rate, tax}, figures,
                                        [this](const QString &text) { m_notices.append(text); }));
        // If nothing was shared, value(0) gives an empty document and the checks of the caller
        // fail, where a plain index would go out of range.
        return m_share->documents.value(0);
    }

private Q_SLOTS:
    // Runs before each data row as well, so no logo, reply or document carries over from one row
    // to the next.
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        TestSupport::useFakeBackend(*m_backend);
        m_preferences = std::make_shared<MemoryPreferenceStore>();
        m_share = std::make_shared<RecordingPrintShare>();
        m_services = PlatformServices{};
        m_services.preferences = m_preferences;
        m_services.printShare = m_share;
        // A fixed time makes the file name predictable. It ends in 20250204_1504: the 59 seconds
        // are dropped, not rounded up to 1505.
        m_services.clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 2, 4), QTime(15, 4, 59)));
        m_logo.reset();
    }
    // Removes the backend before init builds the next one; the assignment there would otherwise
    // create the new one while the old one still exists.
    void cleanup() { m_backend.reset(); }

    // Each row by the log's own hours and earnings (a paid break stays in); the totals print as
    // passed.
    void rowsAndTotals_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<std::optional<double>>("rateOverride");
        QTest::addColumn<std::optional<double>>("taxOverride");
        QTest::addColumn<QString>("row");

        // 09:00 to 17:30 is 8.5 hours and the 30 minutes are paid, so gross is 8.5 x 50 = 425, tax
        // 20 % of that = 85 and net 340.
        QTest::newRow("a paid break stays in")
            << QByteArray::fromStdString(log("2025-02-03T09:00:00", "2025-02-03T17:30:00", 30, 50, 20, "Audit", true).dump())
            << std::optional<double>() << std::optional<double>() << "2025-02-03 Audit 8.50 EUR 85.00 EUR 425.00 EUR 340.00";
        // The same day with the break taken off: 8 hours, 8 x 50 = 400 gross, 80 tax, 320 net.
        QTest::newRow("an unpaid break comes off")
            << QByteArray::fromStdString(log("2025-02-03T09:00:00", "2025-02-03T17:30:00", 30, 50, 20, "Audit", false).dump())
            << std::optional<double>() << std::optional<double>() << "2025-02-03 Audit 8.00 EUR 80.00 EUR 400.00 EUR 320.00";
        // The flat rate wins over the override of 60: gross stays 300 and not 9 x 60 = 540. The
        // log's own 10 % tax then gives 30 and 270.
        QTest::newRow("flat rate under a rate override")
            << QByteArray::fromStdString(log("2025-02-03T08:00:00", "2025-02-03T17:00:00", 0, 50, 10, "Site", false, 300).dump())
            << std::optional<double>(60) << std::optional<double>() << "2025-02-03 Site 9.00 EUR 30.00 EUR 300.00 EUR 270.00";
        // 10:30:59 counts as 10:30, so the log is 90 minutes or 1.50 hours. The overrides replace
        // both the 50 and the 20: 1.5 x 40 = 60 gross, 25 % = 15 tax, 45 net.
        QTest::newRow("both overrides, minutes truncated")
            << QByteArray::fromStdString(log("2025-02-03T09:00:00", "2025-02-03T10:30:59", 0, 50, 20, "Web").dump())
            << std::optional<double>(40) << std::optional<double>(25) << "2025-02-03 Web 1.50 EUR 15.00 EUR 60.00 EUR 45.00";
        // 23:30 at two hours behind UTC is 01:30 UTC on the next day, so the row is dated 4
        // February although the log starts on the 3rd.
        QTest::newRow("a zone: the date in UTC")
            << QByteArray::fromStdString(log("2025-02-03T23:30:00-02:00", "2025-02-04T01:30:00-02:00", 0, 10, 0, "Night").dump())
            << std::optional<double>() << std::optional<double>() << "2025-02-04 Night 2.00 EUR 0.00 EUR 20.00 EUR 20.00";
    }

    void rowsAndTotals()
    {
        QFETCH(QByteArray, record);
        QFETCH(std::optional<double>, rateOverride);
        QFETCH(std::optional<double>, taxOverride);
        QFETCH(QString, row);
        // The record travels through the data table as JSON text and is parsed again here.
        const PdfReader pdf(report({Json::parse(record.toStdString())}, rateOverride, taxOverride).bytes);
        const QStringList lines = pdf.lines(0);
        QVERIFY2(lines.contains(row), qPrintable(pdf.text(0)));
        // These four lines are the same for all data rows, whatever the log adds up to, which
        // shows that the report prints the totals it is given.
        for (const QString &total : {QStringLiteral("TOTAL WORKED: 8.50 hrs"), QStringLiteral("TOTAL TAX PAID: EUR 80.00"),
                                     QStringLiteral("GROSS TOTAL: EUR 400.00"), QStringLiteral("NET TAKE HOME: EUR 320.00")})
            QVERIFY2(lines.contains(total), qPrintable(total));
        // Values at the right margin; tax in red, net in green.
        const QRectF net = *pdf.findLast(0, QStringLiteral("EUR 320.00"));
        // The right edge is due at 595.28 - 56.69 = 538.59, give or take 2.
        QVERIFY(qAbs(net.right() - (595.28 - kMargin)) < 2);
        QVERIFY(drawsIn(pdf, 0, net, QColor(0x4C, 0xAF, 0x50)));
        // The last match is the one in the totals. The row with the unpaid break also prints EUR
        // 80.00 and EUR 320.00 further up, where the colour need not match.
        QVERIFY(drawsIn(pdf, 0, *pdf.findLast(0, QStringLiteral("EUR 80.00")), QColor(0xF4, 0x43, 0x36)));
    }

    // The rows add up to the totals under them, as the tax vault computes and passes them:
    // paid and unpaid breaks, flat rates, with and without the overrides.
    void rowsAddUpToTheTotals_data()
    {
        QTest::addColumn<std::optional<double>>("rateOverride");
        QTest::addColumn<std::optional<double>>("taxOverride");
        QTest::newRow("the logs' own rates") << std::optional<double>() << std::optional<double>();
        QTest::newRow("a rate override") << std::optional<double>(60) << std::optional<double>();
        QTest::newRow("a tax override") << std::optional<double>() << std::optional<double>(25);
        // A tax override of 0 is a value and not a missing one: it has to replace the logs' own
        // rates.
        QTest::newRow("both overrides") << std::optional<double>(35.5) << std::optional<double>(0);
    }

    void rowsAddUpToTheTotals()
    {
        QFETCH(std::optional<double>, rateOverride);
        QFETCH(std::optional<double>, taxOverride);
        // The odd end times give amounts that do not fit whole cents: 8 h 10 min at 50 is 408.333.
        // The third log leaves include_break out, and the two flat logs differ in whether their
        // break is paid.
        const JsonList logs{log("2025-02-03T09:00:00", "2025-02-03T17:10:00", 30, 50, 20, "Paid break", true),
                            log("2025-02-04T09:00:00", "2025-02-04T17:10:00", 30, 50, 20, "Unpaid break", false),
                            log("2025-02-05T09:00:00", "2025-02-05T17:10:00", 30, 50, 20, "Unsaid break"),
                            log("2025-02-06T08:00:00", "2025-02-06T17:00:00", 45, 50, 10, "Flat", true, 300),
                            log("2025-02-07T08:00:00", "2025-02-07T12:20:00", 20, 42.5, 19, "Flat unpaid", false, 210)};
        // Rows and totals come from separate calls, so the same logs and overrides must go into
        // both. The period covers all five log dates.
        const PeriodFigures f = periodFigures(WorkLogList::fromJson(logs), {}, {}, FigureOverrides{rateOverride, taxOverride},
                                              Period{QDateTime(QDate(2025, 2, 1), QTime(0, 0)), QDateTime(QDate(2025, 2, 28), QTime(0, 0))});
        const PdfReader pdf(report(logs, rateOverride, taxOverride, f.workEarnings, f.hours, f.workTaxReserve).bytes);

        // Only log rows begin with a date, so the column header and the totals do not match. The
        // project part may contain spaces; the four captures are hours, tax, gross and net.
        static const QRegularExpression rowPattern(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d .+ (-?\d+\.\d\d) EUR (-?\d+\.\d\d) EUR (-?\d+\.\d\d) EUR (-?\d+\.\d\d)$)"));
        double hours = 0, tax = 0, gross = 0, net = 0;
        int rows = 0;
        for (const QString &line : pdf.lines(0)) {
            const auto match = rowPattern.match(line);
            if (!match.hasMatch())
                continue;
            ++rows;
            hours += match.captured(1).toDouble();
            tax += match.captured(2).toDouble();
            gross += match.captured(3).toDouble();
            net += match.captured(4).toDouble();
        }
        // Checked before the sums, because a row that the pattern missed would otherwise show up
        // only as a wrong total.
        QCOMPARE(rows, int(logs.size()));
        // The figure at the end of a totals line ("8.17 hrs", "EUR 408.33").
        static const QRegularExpression figure(QStringLiteral(R"((-?\d+\.\d\d)( hrs)?$)"));
        const auto total = [&](const QString &label) {
            for (const QString &line : pdf.lines(0))
                if (line.startsWith(label))
                    return figure.match(line).captured(1).toDouble();
            // A missing label must not pass for a total of zero. With a tax override of 0 the rows
            // add up to 0, and -1 is still far outside the slack.
            return -1.0;
        };
        // Each printed row is rounded to the cent: the sums may differ by that much per row.
        const double slack = 0.005 * (rows + 1);
        QVERIFY2(qAbs(hours - total(QStringLiteral("TOTAL WORKED:"))) <= slack, qPrintable(pdf.text(0)));
        QVERIFY2(qAbs(tax - total(QStringLiteral("TOTAL TAX PAID:"))) <= slack, qPrintable(pdf.text(0)));
        QVERIFY2(qAbs(gross - total(QStringLiteral("GROSS TOTAL:"))) <= slack, qPrintable(pdf.text(0)));
        QVERIFY2(qAbs(net - total(QStringLiteral("NET TAKE HOME:"))) <= slack, qPrintable(pdf.text(0)));
    }

    // However many rows, the totals are never split over two pages: the last page never holds
    // "NET TAKE HOME:" alone.
    void totalsStayTogether()
    {
        // Records that the range of row counts really reached the case under test; without it the
        // loop could pass while the totals fitted below the rows each time.
        bool movedOn = false;
        // One row is added at a time, so the end of the page moves through the totals block step
        // by step.
        for (int count = 24; count <= 40; ++count) {
            JsonList logs;
            for (int day = 0; day < count; ++day) {
                const QByteArray date = QDate(2025, 1, 1).addDays(day).toString(Qt::ISODate).toLatin1();
                logs.push_back(log(QByteArray(date + "T09:00:00").constData(), QByteArray(date + "T17:00:00").constData(),
                                   60, 50, 20, "Project"));
            }
            const PdfReader pdf(report(logs).bytes);
            const int last = pdf.pageCount() - 1;
            const QStringList lines = pdf.lines(last);
            for (const char *label : {"TOTAL WORKED:", "TOTAL TAX PAID:", "GROSS TOTAL:", "NET TAKE HOME:"})
                QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(QLatin1String(label)); }),
                         qPrintable(QStringLiteral("%1 logs: %2 not on the last page").arg(count).arg(QLatin1String(label))));
            // Project stands in the log rows and in the column header. A last page without the
            // word therefore holds the totals and neither of these.
            movedOn = movedOn || (last > 0 && !pdf.text(last).contains(QStringLiteral("Project")));
        }
        QVERIFY(movedOn); // somewhere in the range the totals went to a page of their own
    }

    // Signed out, or the profile cannot be had: no letterhead, and the product's name.
    void withoutAProfile_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("profile request fails") << true;
    }

    void withoutAProfile()
    {
        QFETCH(bool, signedIn);
        if (signedIn) {
            TestSupport::signIn();
            // The reply has to be registered before the export, which fetches the profile while it
            // runs.
            m_backend->on("GET", "/profiles/me", Reply::error(500, QStringLiteral("down")));
        }
        const auto document = report({});
        QCOMPARE(document.name, QStringLiteral("Tolvar_Suite_Work_Report_20250204_1504.pdf"));
        const PdfReader pdf(document.bytes);
        const QStringList lines = pdf.lines(0);
        QCOMPARE(lines.value(0), QStringLiteral("Tolvar Suite - Work Report"));
        // An empty list: the header row alone, then the totals as passed.
        QCOMPARE(lines.value(1), QStringLiteral("Date Project Hours Tax Paid Gross Net"));
        // With no rows the first total follows the header directly, at index 2.
        QCOMPARE(lines.value(2), QStringLiteral("TOTAL WORKED: 8.50 hrs"));
        // Signed out, the profile is not requested at all; signed in, a failed request is not
        // repeated.
        QCOMPARE(m_backend->count("GET", "/profiles/me"), signedIn ? 1 : 0);
        // Signed out there is no letterhead to miss; a failed fetch is told, with its reason.
        if (signedIn)
            QCOMPARE(m_notices, QStringList{QStringLiteral("The work report has no letterhead: your profile could not be loaded (down).")});
        else
            QVERIFY(m_notices.isEmpty());
        // With no letterhead above it, the title starts at the top margin.
        QVERIFY(qAbs(pdf.find(0, QStringLiteral("Tolvar"))->top() - kMargin) < 6);
    }

    void letterhead_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // All fields are set: the person's name and the company are printed in capitals, the title
        // keeps the company as written, and the file name has underscores for its spaces.
        QTest::newRow("company")
            << QByteArray(R"({"company":"Acme Ltd","first_name":"Ana","second_lastname":"Maria","lastname":"Silva",)"
                          R"("address":{"street":"Rua 1","postal":"1100","city":"Lisboa","country":"PT"},)"
                          R"("phone":"+351 1","email":"a@acme.test","website":"acme.test","social_sec":"PT999"})")
            << "Acme_Ltd_Work_Report_20250204_1504.pdf"
            << QStringList{"ANA MARIA SILVA", "ACME LTD", "Rua 1", "1100 Lisboa", "PT", "Tel: +351 1",
                           "Email: a@acme.test", "acme.test", "VAT ID: PT999", "Acme Ltd - Work Report"}
            << QStringList{};
        // The blank company is not used as a name, yet the VAT ID label is still printed. The
        // missing second_lastname leaves two separators, hence the double underscore in the file
        // name. Labels appear even where their value is missing.
        QTest::newRow("a company of spaces: the name parts, ends trimmed")
            << QByteArray(R"({"company":"   ","first_name":"Ana","lastname":"Silva"})")
            << "Ana__Silva_Work_Report_20250204_1504.pdf"
            << QStringList{"ANA SILVA", "Ana Silva - Work Report", "VAT ID:", "Tel:", "Email:"} << QStringList{};
        // Without a company field the VAT ID label is gone too, unlike in the row above. Email: is
        // still printed with no address behind it.
        QTest::newRow("no company: no right column")
            << QByteArray(R"({"first_name":"Ana","lastname":"Silva","phone":"123"})")
            << "Ana__Silva_Work_Report_20250204_1504.pdf"
            << QStringList{"ANA SILVA", "Tel: 123", "Email:"} << QStringList{"VAT ID"};
        // A slash would split the file name into a folder and a name, so it becomes an underscore
        // there, while the page keeps it.
        QTest::newRow("a slash in the company")
            << QByteArray(R"({"company":"A/S Nordic"})") << "A_S_Nordic_Work_Report_20250204_1504.pdf"
            << QStringList{"A/S NORDIC", "A/S Nordic - Work Report"} << QStringList{};
    }

    void letterhead()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        TestSupport::signIn();
        // Served as the raw text of the data row, so a field left out there is really missing from
        // the reply.
        m_backend->on("GET", "/profiles/me", Reply::text(profile, 200, "application/json"));
        const auto document = report({log("2025-02-03T09:00:00", "2025-02-03T10:00:00", 0, 10, 0, "P")});
        // Compares with the name column of the current data row, without fetching it into a
        // variable first.
        QTEST(document.name, "name");
        const QString page = PdfReader(document.bytes).text(0);
        for (const QString &text : present)
            QVERIFY2(page.contains(text), qPrintable(text + QStringLiteral(" in\n") + page));
        for (const QString &text : absent)
            QVERIFY2(!page.contains(text), qPrintable(text));
    }

    // The account's logo heads the letterhead; one that does not decode is left out.
    void logo()
    {
        TestSupport::signIn();
        m_backend->on("GET", "/profiles/me", Reply::json(Json{{"company", "Acme"}}));
        // A single colour that the rest of the page is not expected to use lets the picture be
        // found by colour alone. PNG is lossless, so the colour survives encoding.
        QImage image(200, 200, QImage::Format_RGB32);
        image.fill(QColor(0x22, 0xAA, 0x11));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        m_logo = QString::fromLatin1(png.toBase64());
        const PdfReader withLogo(report({}).bytes);
        const QRectF drawn = areaOf(withLogo, 0, QColor(0x22, 0xAA, 0x11), 8);
        // Square into 150 x 50: 50 x 50 at the left edge.
        QVERIFY(qAbs(drawn.width() - 50) < 1.5 && qAbs(drawn.height() - 50) < 1.5);
        QVERIFY(qAbs(drawn.left() - kMargin) < 1.5);

        // Not valid base64 image data. The export must go on without the picture and not fail.
        m_logo = QStringLiteral("%%%");
        const PdfReader without(report({}).bytes);
        QVERIFY(areaOf(without, 0, QColor(0x22, 0xAA, 0x11), 8).isEmpty());
        // The company name shows that only the picture was dropped and the letterhead itself is
        // still there.
        QVERIFY(without.text(0).contains(QStringLiteral("ACME")));
    }

    // A long period runs over pages, the header on each; every log once, in order.
    void manyLogsOverPages()
    {
        // 90 days from 1 January 2025 run to 31 March, one log a day. include_break is not given,
        // so the hour of break comes off: 8 - 1 = 7.00 in each row.
        JsonList logs;
        for (int day = 0; day < 90; ++day) {
            const QString date = QDate(2025, 1, 1).addDays(day).toString(Qt::ISODate);
            logs.push_back(log((date + QStringLiteral("T09:00:00")).toUtf8().constData(),
                               (date + QStringLiteral("T17:00:00")).toUtf8().constData(), 60, 50, 20,
                               "Project"));
        }
        const PdfReader pdf(report(logs).bytes);
        QVERIFY(pdf.pageCount() >= 3);
        for (int page = 0; page < pdf.pageCount(); ++page)
            QCOMPARE(pdf.lines(page).value(page == 0 ? 1 : 0), QStringLiteral("Date Project Hours Tax Paid Gross Net"));
        const QString all = pdf.allText();
        // The date makes each search text unique. A count of 0 would mean a log lost at a page
        // break, a count of 2 one printed on both pages.
        for (int day = 0; day < 90; ++day)
            QCOMPARE(all.count(QDate(2025, 1, 1).addDays(day).toString(Qt::ISODate) + QStringLiteral(" Project 7.00")), 1);
    }
};

// Starts a GUI application object where Qt Gui is linked, which Qt's font handling needs for
// drawing text.
QTEST_MAIN(TstExportReport)
#include "tst_export_report.moc"
