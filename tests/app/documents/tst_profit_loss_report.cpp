// The profit-and-loss statement, read back as its reader sees it.
#include "core/business/period_figures.h"
#include "core/documents/invoice_pdf.h"
#include "core/profile/business_profile.h"

#include "pdf_reader.h"
#include "recording_print_share.h"
#include "settle.h"

#include <QBuffer>
#include <QtTest>

#include <cmath>

using namespace tolvar;

// Builds a report from chosen figures, catches the PDF in a recording print share, and reads the
// bytes back to check words, positions and colours. Each test starts from a Statement whose
// defaults describe a complete report, changes the fields it is about, and passes it to print(),
// which returns the first recorded document. PdfReader then gives the page's lines and the boxes
// of found texts, and those boxes tell the colour checks where to look. The metatype declared here
// lets an expense list be a column of a data-driven test.
Q_DECLARE_METATYPE(QList<Expense>)

namespace {

// Also the distance from the top of the page: the logo and the first text are measured against it
// vertically too.
constexpr qreal kMargin = 40;
// The right edge of the content, 555.28. Right-aligned texts are compared with this, not with the
// page width.
constexpr qreal kRight = 595.28 - kMargin;

const QColor kDarkCyan(0x00, 0x60, 0x64);
// The net is drawn in one of these two colours, and netColour() also checks that the other one is
// missing.
const QColor kGreen(0x2E, 0x7D, 0x32);
const QColor kRed(0xC6, 0x28, 0x28);

// (Each raw string on one line: moc reads this file too.)
const Json kProfile = Json::parse(R"({"company":"Acme Ltd","address":{"street":"Rua Augusta 12","postal":"1100-053",)"
                                  R"("city":"Lisboa","country":"Portugal"},"email":"billing@acme.test","phone":"+351 21",)"
                                  R"("social_sec":"PT123456789"})");

// Sets just the two fields that the category block is tested on; the others stay as Expense
// creates them.
Expense expense(const QString &category, double amount)
{
    Expense out;
    out.category = category;
    out.amount = amount;
    return out;
}

// The eleven values, with what a test changes.
struct Statement
{
    QString currency = QStringLiteral("€");
    QString period = QStringLiteral("Jan 5, 2025 - Feb 4, 2025");
    // Travel appears twice, with Office in between, so the default already needs grouping: 10 +
    // 2.5 = 12.50 for Travel and 5.00 for Office.
    QList<Expense> expenses{expense(QStringLiteral("Travel"), 10), expense(QStringLiteral("Office"), 5),
                            expense(QStringLiteral("Travel"), 2.5)};
    // Empty by default, so a test that wants a picture or a broken logo has to set it.
    std::optional<QString> logo;
    Json profile = kProfile;
    // The defaults agree with each other: 1000 + 500 = 1500 gross, and 1500 - 295 - 17.5 = 1187.5
    // net. Nothing here recalculates them when a test changes one field.
    double gross = 1500;
    double invoicesTotal = 1000;
    double workRevenue = 500;
    double net = 1187.5;
    double taxTotal = 295;
    // Equals the sum of the default expenses, but is handed over separately. The total printed
    // under the categories is this figure, even when a test replaces the list.
    double expensesTotal = 17.5;
};

// Copies the statement into the figures the generator takes and runs it to the end. A fresh share
// for each call means that document 0 belongs to this print.
RecordingPrintShare::Document print(const Statement &s)
{
    RecordingPrintShare share;
    PeriodFigures figures;
    figures.gross = s.gross;
    figures.invoicesTotal = s.invoicesTotal;
    // The statement's work revenue travels under the name workEarnings; it comes out on the
    // "Service Hourly Billing" line.
    figures.workEarnings = s.workRevenue;
    figures.net = s.net;
    figures.taxTotal = s.taxTotal;
    figures.expensesTotal = s.expensesTotal;
    // The generator gets the share by reference, so it has to finish before this function returns
    // and the share is destroyed.
    TestSupport::await(InvoicePdfGenerator::generateProfitAndLossReport(share, s.currency, s.period, s.expenses, s.logo,
                                                                        BusinessProfile::fromJson(s.profile), figures));
    // With nothing recorded, value(0) gives a default-made document instead of reading past the
    // end, so the caller's comparisons fail in the ordinary way.
    return share.documents.value(0);
}

// The lines of the page from the one that begins with `first` up to the one that begins with `last`.
QStringList linesBetween(const PdfReader &pdf, const QString &first, const QString &last)
{
    // Stays empty if no line begins with `first`; if `last` never follows, it runs to the end of
    // the page.
    QStringList out;
    bool inside = false;
    for (const QString &line : pdf.lines(0)) {
        // Once true it stays true, so the lines after the first match are taken whatever they
        // begin with.
        inside = inside || line.startsWith(first);
        if (inside)
            out << line;
        // Tested after the line was added, so the closing line is part of the result. With the
        // same text for both ends the result is that one line, which netColour() relies on.
        if (inside && line.startsWith(last))
            break;
    }
    return out;
}

} // namespace

// The slots ending in _data fill a table, and QtTest calls the slot of the same name once for each
// row, so a failure names its row.
class TstProfitLossReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layoutAndPalette()
    {
        Statement statement;
        // Three times as wide as high, in a colour the palette checks don't use, so the picture
        // can be found by colour and a distorted one would show.
        statement.logo = pngBase64(QColor(0x12, 0x34, 0xEE), QSize(300, 100));
        const auto document = print(statement);
        // Spaces turn into underscores while commas and hyphens stay; documentName() covers the
        // characters that are replaced.
        QCOMPARE(document.name, QStringLiteral("Profit_Loss_Report_Jan_5,_2025_-_Feb_4,_2025.pdf"));
        const PdfReader pdf(document.bytes);
        QCOMPARE(pdf.pageCount(), 1);

        // Compares the whole run of lines at once, so a missing, extra or reordered line fails as
        // surely as a wrong amount.
        QCOMPARE(linesBetween(pdf, QStringLiteral("Income Statement"), QStringLiteral("Authorized")),
                 (QStringList{"Income Statement Summary",
                              "1. OPERATING REVENUE",
                              "Service Hourly Billing (Work Logs) €500.00",
                              "Client Invoices Issued €1000.00",
                              "TOTAL GROSS REVENUE €1500.00",
                              "2. OPERATING EXPENSES",
                              "Category: Travel €12.50",
                              "Category: Office €5.00",
                              "TOTAL BUSINESS EXPENSES €17.50",
                              "3. TAX & VAT LIABILITIES",
                              "Estimated Tax Withholding / VAT Liability €295.00",
                              "TOTAL LIABILITIES €295.00",
                              "NET INCOME (TAKE HOME MARGIN): €1187.50",
                              "Authorized Signature Date of Submission"}));
        // These stand outside the block compared above, so each is looked for on its own. The
        // company is stored as "Acme Ltd" and printed in capitals; postal code and city share a
        // line.
        for (const QString &line : {QStringLiteral("ACME LTD"), QStringLiteral("PROFIT & LOSS"),
                                    QStringLiteral("FINANCIAL STATEMENT"), QStringLiteral("Rua Augusta 12"),
                                    QStringLiteral("1100-053 Lisboa"), QStringLiteral("Portugal"),
                                    QStringLiteral("Email: billing@acme.test"),
                                    QStringLiteral("Period: Jan 5, 2025 - Feb 4, 2025"),
                                    QStringLiteral("VAT/Tax ID: PT123456789")})
            QVERIFY2(pdf.text(0).contains(line), qPrintable(line));
        // The profile does have a phone number, so this shows that the statement leaves it out and
        // not that there was none to print.
        QVERIFY(!pdf.text(0).contains(QStringLiteral("Tel:")));

        // Issuer at the left margin under the logo (135 x 45), the statement's title at the right one.
        const QRectF name = *pdf.find(0, QStringLiteral("ACME LTD"));
        QVERIFY(qAbs(name.left() - kMargin) < 2);
        const QRectF logo = areaOf(pdf, 0, QColor(0x12, 0x34, 0xEE), 8);
        // 300 x 100 scaled to 135 x 45 keeps the ratio of 3 to 1.
        QVERIFY(qAbs(logo.width() - 135) < 1.5 && qAbs(logo.height() - 45) < 1.5);
        // Vertical positions grow downwards, so a bottom smaller than the name's top means that
        // the logo ends above the name.
        QVERIFY(qAbs(logo.left() - kMargin) < 1 && qAbs(logo.top() - kMargin) < 1 && logo.bottom() < name.top());
        const QRectF title = *pdf.find(0, QStringLiteral("PROFIT & LOSS"));
        QVERIFY(qAbs(title.right() - kRight) < 3);
        // Figures sit at the right edge of the blocks, which are indented by 12.
        QVERIFY(qAbs(pdf.find(0, QStringLiteral("€12.50"))->right() - (kRight - 12)) < 2);
        QVERIFY(qAbs(pdf.find(0, QStringLiteral("Category: Travel"))->left() - (kMargin + 12)) < 2);

        // Colours.
        QVERIFY(drawsIn(pdf, 0, name, kDarkCyan));
        QVERIFY(drawsIn(pdf, 0, title, QColor(0x00, 0x83, 0x8F)));
        QVERIFY(drawsIn(pdf, 0, *pdf.find(0, QStringLiteral("FINANCIAL STATEMENT")), QColor(0x61, 0x61, 0x61)));
        const QRectF bar = *pdf.find(0, QStringLiteral("2. OPERATING EXPENSES"));
        // Sampled 3 inside the right edge, and 2 inside the left edge on the next line, clear of
        // the heading's letters. Both having the fill colour shows that the bar reaches across the
        // full content width.
        QCOMPARE(colourAt(pdf, 0, QPointF(kRight - 3, bar.center().y())), kDarkCyan);
        QCOMPARE(colourAt(pdf, 0, QPointF(kMargin + 2, bar.center().y())), kDarkCyan);
        QVERIFY(drawsIn(pdf, 0, *pdf.find(0, QStringLiteral("TOTAL GROSS REVENUE")), kDarkCyan));
        QVERIFY(drawsIn(pdf, 0, *pdf.find(0, QStringLiteral("TOTAL BUSINESS EXPENSES")), kRed));
        QVERIFY(drawsIn(pdf, 0, *pdf.find(0, QStringLiteral("TOTAL LIABILITIES")), QColor(0xE6, 0x51, 0x00)));
        const QRectF netLabel = *pdf.find(0, QStringLiteral("NET INCOME"));
        // The middle of the content width, (40 + 555.28) / 2 = 297.64, at the height of the label.
        // The comparison is exact, so the point has to fall on background between label and
        // amount.
        QCOMPARE(colourAt(pdf, 0, QPointF((kMargin + kRight) / 2, netLabel.center().y())), QColor(0xE0, 0xF7, 0xFA));
        QVERIFY(drawsIn(pdf, 0, *pdf.find(0, QStringLiteral("Authorized")), QColor(0x61, 0x61, 0x61)));
        QVERIFY(qAbs(pdf.find(0, QStringLiteral("Date of Submission"))->right() - kRight) < 2);
    }

    // Categories in the order they first appear, each once, compared as exact texts.
    void categories_data()
    {
        QTest::addColumn<QList<Expense>>("expenses");
        QTest::addColumn<QStringList>("lines");
        // An empty list still gives one placeholder line. The total stays 17.50 because it comes
        // from the figures and not from the list.
        QTest::newRow("none") << QList<Expense>{}
                              << QStringList{"No category expenses logged €0.00", "TOTAL BUSINESS EXPENSES €17.50"};
        QTest::newRow("summed in first-seen order")
            << QList<Expense>{expense("Travel", 10), expense("Office", 5), expense("Travel", 2.5)}
            << QStringList{"Category: Travel €12.50", "Category: Office €5.00", "TOTAL BUSINESS EXPENSES €17.50"};
        // Four entries make three groups: "Travel" gets 1 + 4 = 5, while "travel" and "Travel "
        // with its trailing space stand alone. The space does not show in the line read back, so
        // two lines differ just in their amounts.
        QTest::newRow("case and spaces matter")
            << QList<Expense>{expense("Travel", 1), expense("travel", 2), expense("Travel ", 3), expense("Travel", 4)}
            << QStringList{"Category: Travel €5.00", "Category: travel €2.00", "Category: Travel €3.00",
                           "TOTAL BUSINESS EXPENSES €17.50"};
    }

    void categories()
    {
        QFETCH(QList<Expense>, expenses);
        QFETCH(QStringList, lines);
        Statement statement;
        statement.expenses = expenses;
        const PdfReader pdf(print(statement).bytes);
        QStringList block = linesBetween(pdf, QStringLiteral("2. OPERATING"), QStringLiteral("TOTAL BUSINESS"));
        // linesBetween() includes the opening line, here the section heading, which the rows don't
        // list.
        block.removeFirst();
        QCOMPARE(block, lines);
    }

    // The net's colour follows its sign; a figure that is not finite prints as 0.00.
    void netColour_data()
    {
        QTest::addColumn<double>("net");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        // Zero counts as no loss and is green; red begins below it.
        QTest::newRow("zero") << 0.0 << "€0.00" << kGreen;
        // The smallest loss that two decimals can show. The minus sign comes after the currency
        // symbol.
        QTest::newRow("a cent below") << -0.01 << "€-0.01" << kRed;
        QTest::newRow("a loss") << -250.0 << "€-250.00" << kRed;
        QTest::newRow("a profit") << 1187.5 << "€1187.50" << kGreen;
        // NaN is neither above nor below zero; it has to take both the text and the colour of
        // zero.
        QTest::newRow("not a number") << std::nan("") << "€0.00" << kGreen;
    }

    void netColour()
    {
        QFETCH(double, net);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        Statement statement;
        statement.net = net;
        const PdfReader pdf(print(statement).bytes);
        // The same text for both ends picks out the single net line.
        QCOMPARE(linesBetween(pdf, QStringLiteral("NET INCOME"), QStringLiteral("NET INCOME")).value(0),
                 QStringLiteral("NET INCOME (TAKE HOME MARGIN): ") + text);
        // The net comes below the other amounts, so the last match is its value even if an equal
        // amount stands higher up.
        const QRectF value = *pdf.findLast(0, text);
        QVERIFY(drawsIn(pdf, 0, value, colour));
        // Rules out a value drawn partly in the opposite colour, which the check above alone would
        // let through.
        QVERIFY(!drawsIn(pdf, 0, value, colour == kGreen ? kRed : kGreen));
    }

    // A profile without e-mail or tax id, and logos that are no pictures.
    void sparseProfile_data()
    {
        // Kept as JSON text and parsed in the test, so a row shows exactly which members the
        // profile has.
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<std::optional<QString>>("logo");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Without a company the name is put together from first and last name. The e-mail label
        // stays with nothing after it, hence the line breaks around it, while an empty tax id
        // drops its whole line.
        QTest::newRow("names only, logo not base64")
            << QByteArray(R"({"first_name":"Ana","lastname":"Silva","social_sec":""})")
            << std::optional<QString>(QStringLiteral("not base64 !")) << QStringList{"ANA SILVA", "\nEmail:\n"}
            << QStringList{"VAT/Tax ID"};
        // "hello" survives base64 decoding but is no image, so this row fails one step later than
        // the one above. The address is a plain string here and is printed as it stands.
        QTest::newRow("address as one line, logo base64 but not a picture")
            << QByteArray(R"({"company":"Acme","address":"Main St 1, 1010 Vienna"})")
            << std::optional<QString>(QString::fromLatin1(QByteArray("hello").toBase64()))
            << QStringList{"ACME", "Main St 1, 1010 Vienna"} << QStringList{"VAT/Tax ID"};
    }

    void sparseProfile()
    {
        QFETCH(QByteArray, profile);
        QFETCH(std::optional<QString>, logo);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        Statement statement;
        statement.profile = Json::parse(profile.toStdString());
        statement.logo = logo;
        const PdfReader pdf(print(statement).bytes);
        QVERIFY(pdf.isValid());
        // The added line break lets "\nEmail:\n" match even if the label is the last line of the
        // page.
        const QString page = pdf.text(0) + QLatin1Char('\n');
        for (const QString &text : present)
            QVERIFY2(page.contains(text), qPrintable(text + QStringLiteral(" in\n") + page));
        for (const QString &text : absent)
            QVERIFY2(!page.contains(text), qPrintable(text));
        // Without a logo the issuer's name is the first thing on the page.
        QVERIFY(qAbs(pdf.find(0, present.first())->top() - kMargin) < 4);
    }

    void documentName_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("name");
        QTest::newRow("the period text") << "Jan 5, 2025 - Feb 4, 2025"
                                         << "Profit_Loss_Report_Jan_5,_2025_-_Feb_4,_2025.pdf";
        // Slash, colon, question mark and space each become one underscore, so ": " gives two in a
        // row.
        QTest::newRow("what a file name cannot hold") << "01/05/2025: Q1?" << "Profit_Loss_Report_01_05_2025__Q1_.pdf";
    }

    void documentName()
    {
        QFETCH(QString, period);
        Statement statement;
        statement.period = period;
        const auto document = print(statement);
        // QTEST compares with the "name" column of the current row, which is why that column is
        // not fetched above.
        QTEST(document.name, "name");
        // The page keeps the period as it was given; just the file name is altered.
        QVERIFY(PdfReader(document.bytes).text(0).contains(QStringLiteral("Period: ") + period));
    }
};

QTEST_MAIN(TstProfitLossReport)
#include "tst_profit_loss_report.moc"
