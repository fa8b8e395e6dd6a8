// The invoice document, read back as its reader sees it.
#include "core/documents/invoice_pdf.h"
#include "core/profile/business_profile.h"

#include "pdf_reader.h"
#include "recording_print_share.h"
#include "settle.h"

#include <QBuffer>
#include <QtTest>

using namespace tolvar;

namespace {

// In points, like the positions PdfReader returns. The value is repeated here rather than taken
// from the generator, so a changed page margin has to be changed in both places.
constexpr qreal kMargin = 32;
// 595.28 points is the width of A4, which puts the right edge of the content at 563.28.
constexpr qreal kRight = 595.28 - kMargin;

// (Each raw string on one line: moc reads this file too.)
const Json kProfile = Json::parse(R"({"company":"Acme Ltd","first_name":"Ana","lastname":"Silva",)"
                                  R"("address":{"street":"Rua Augusta 12","postal":"1100-053","city":"Lisboa",)"
                                  R"("country":"Portugal"},"phone":"+351 21 000 0000","email":"billing@acme.test",)"
                                  R"("social_sec":"PT123456789"})");

// The amount is given on its own and not worked out from hours and rate, so a test can build a
// flat fee with 0 hours, rate 0 and amount 80.
Json item(const QString &description, double hours, double rate, double amount)
{
    return Json{{"description", description.toStdString()}, {"hours", hours}, {"rate", rate}, {"amount", amount}};
}

// The thirteen values, with what a test changes.
struct InvoiceValues
{
    // The record holds the address as text that may contain JSON; tests put plain or broken text
    // here to see how it is read.
    std::optional<QString> clientAddress = QStringLiteral(R"({"street":"Main St 1","postal":"1010","city":"Vienna","country":"Austria"})");
    std::optional<QString> clientEmail = QStringLiteral("ap@client.test");
    QString clientName = QStringLiteral("Client GmbH");
    // The currency is no part of the invoice record; generate passes it beside the record, as it
    // does the logo and the profile.
    QString currency = QStringLiteral("€");
    QDateTime dueDate = QDateTime(QDate(2025, 3, 6), QTime(0, 0));
    QString number = QStringLiteral("A 17");
    // The total includes the tax: 121 / 1.21 gives a subtotal of 100 and a tax of 21, which the
    // default line item matches.
    double taxPercent = 21;
    double total = 121;
    // The time of day is set to show that only the date is printed, "2025-02-04".
    QDateTime issueDate = QDateTime(QDate(2025, 2, 4), QTime(10, 30));
    JsonList items{item(QStringLiteral("Consulting"), 2, 50, 100)};
    // A picture as base64 text; none unless a test sets one.
    std::optional<QString> logo;
    std::optional<QString> notes = QStringLiteral("IBAN PT50 0000\nPayable within 30 days");
    // Kept as JSON so that each printed invoice also goes through BusinessProfile::fromJson.
    Json profile = kProfile;

    // The invoice record as the bookkeeping list holds it.
    Invoice record() const
    {
        // Copies field by field: a value added to the struct but not copied here would leave the
        // record at its default, whatever a test sets.
        Invoice out;
        out.clientAddress = clientAddress;
        out.clientEmail = clientEmail;
        out.clientName = clientName;
        out.dueDate = dueDate;
        out.invoiceNumber = number;
        out.taxPercent = taxPercent;
        out.totalAmount = total;
        out.issueDate = issueDate;
        for (const Json &json : items)
            out.lineItems << InvoiceLineItem::fromJson(json);
        out.notes = notes;
        return out;
    }
};

// Hands back the task without awaiting it, so print can await the success and failureOf can
// collect the exception. The share has to outlive the task.
QCoro::Task<> generate(PrintShareService &share, const InvoiceValues &invoice)
{
    return InvoicePdfGenerator::generateAndPrint(share, invoice.record(), invoice.currency, invoice.logo,
                                                 BusinessProfile::fromJson(invoice.profile));
}

// Runs the whole generation against a recording service and returns the first document. If none
// was recorded, value(0) gives an empty one, and the test fails on its content instead of reading
// past the list.
RecordingPrintShare::Document print(const InvoiceValues &invoice)
{
    RecordingPrintShare share;
    TestSupport::await(generate(share, invoice));
    return share.documents.value(0);
}

// The line of the page that begins with `start`.
QString lineStarting(const PdfReader &pdf, int page, const QString &start)
{
    // The first match from the top of the page wins, and the comparison is case sensitive.
    for (const QString &line : pdf.lines(page))
        if (line.startsWith(start))
            return line;
    // An empty result makes the caller's comparison fail and show the line it wanted.
    return {};
}

} // namespace

// The tests change a few InvoiceValues, print them through a recording service and read the PDF
// back with PdfReader, so they check what a reader sees and not how the generator is built.
class TstInvoicePdf : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layoutAndPalette()
    {
        InvoiceValues invoice;
        // At 300 x 100 the picture has the same 3:1 shape as the 150 x 50 box and fills it at half
        // size. The blue differs from the palette colours checked below, so areaOf can pick it
        // out.
        invoice.logo = pngBase64(QColor(0x12, 0x34, 0xEE), QSize(300, 100));
        const auto document = print(invoice);
        QCOMPARE(document.name, QStringLiteral("Invoice_A_17.pdf"));
        const PdfReader pdf(document.bytes);
        QCOMPARE(pdf.pageCount(), 1);

        // The issuer column at the left margin, the invoice column at the right one.
        const QRectF name = *pdf.find(0, QStringLiteral("ACME LTD"));
        // A small tolerance is needed because the reader reports where the ink is, and a letter
        // seldom starts exactly at its layout position.
        QVERIFY(qAbs(name.left() - kMargin) < 2);
        const QRectF title = *pdf.find(0, QStringLiteral("INVOICE"));
        QVERIFY(qAbs(title.right() - kRight) < 3); // the ink of a large E ends short of its advance
        QVERIFY(qAbs(pdf.find(0, QStringLiteral("PT123456789"))->right() - kRight) < 2);
        // The logo sits above the name, scaled into 150 x 50 without distortion.
        const QRectF logo = areaOf(pdf, 0, QColor(0x12, 0x34, 0xEE), 8);
        QVERIFY(qAbs(logo.width() - 150) < 1.5 && qAbs(logo.height() - 50) < 1.5);
        // Positions grow downwards, so a bottom smaller than the name's top means the logo is
        // above it.
        QVERIFY(qAbs(logo.left() - kMargin) < 1 && logo.bottom() < name.top());

        // The cells of a table row read back as one line with single spaces between them, hence
        // "Consulting 2.00 €50.00 €100.00".
        for (const QString &line : {QStringLiteral("Rua Augusta 12"), QStringLiteral("1100-053 Lisboa"),
                                    QStringLiteral("Portugal"), QStringLiteral("Tel: +351 21 000 0000"),
                                    QStringLiteral("Email: billing@acme.test"), QStringLiteral("Invoice #: A 17"),
                                    QStringLiteral("Date: 2025-02-04"), QStringLiteral("Due Date: 2025-03-06"),
                                    QStringLiteral("VAT/Tax ID: PT123456789"), QStringLiteral("BILLED TO:"),
                                    QStringLiteral("Client GmbH"), QStringLiteral("ap@client.test"),
                                    QStringLiteral("Main St 1"), QStringLiteral("1010 Vienna"), QStringLiteral("Austria"),
                                    QStringLiteral("Description Hours Rate Total Amount"),
                                    QStringLiteral("Consulting 2.00 €50.00 €100.00"),
                                    QStringLiteral("Terms & Payment Details:"), QStringLiteral("IBAN PT50 0000"),
                                    QStringLiteral("Payable within 30 days")})
            QVERIFY2(pdf.text(0).contains(line), qPrintable(line));
        QVERIFY(!pdf.text(0).contains(QStringLiteral("\"street\""))); // the client address never as JSON

        // Colours: INVOICE cyan, the due date red, the name and the table header dark cyan, the
        // billed-to box light grey.
        QVERIFY(drawsIn(pdf, 0, title, QColor(0x00, 0x97, 0xA7)));
        QVERIFY(drawsIn(pdf, 0, *pdf.find(0, QStringLiteral("2025-03-06")), QColor(0xC6, 0x28, 0x28)));
        QVERIFY(drawsIn(pdf, 0, name, QColor(0x00, 0x60, 0x64)));
        const QRectF header = *pdf.find(0, QStringLiteral("Description"));
        // Sampled 3 points inside the left margin to meet the fill of the header row and not a
        // letter.
        QCOMPARE(colourAt(pdf, 0, QPointF(kMargin + 3, header.center().y())), QColor(0x00, 0x60, 0x64));
        const QRectF billed = *pdf.find(0, QStringLiteral("BILLED TO:"));
        // Sampled near the right edge, far from the short text, which shows that the box spans the
        // width of the content.
        QCOMPARE(colourAt(pdf, 0, QPointF(kRight - 20, billed.center().y())), QColor(0xF5, 0xF5, 0xF5));
        QVERIFY(drawsIn(pdf, 0, *pdf.find(0, QStringLiteral("TOTAL DUE:")), QColor(0x00, 0x60, 0x64)));
        QVERIFY(drawsIn(pdf, 0, *pdf.find(0, QStringLiteral("IBAN")), QColor(0x61, 0x61, 0x61)));
        // Amounts and their labels keep to the right edge.
        QVERIFY(qAbs(pdf.find(0, QStringLiteral("€121.00"))->right() - kRight) < 2);
        // The second occurrence is meant: with the default values €100.00 stands first in the line
        // item and then in the subtotal.
        QVERIFY(qAbs(pdf.find(0, QStringLiteral("€100.00"), 1)->right() - kRight) < 2);
    }

    // The totals and the cells, from the figures passed in.
    void figures_data()
    {
        QTest::addColumn<double>("taxPercent");
        QTest::addColumn<double>("total");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("121 at 21 %") << 21.0 << 121.0
                                     << QStringList{"Subtotal: €100.00", "Tax (21.0%): €21.00", "TOTAL DUE: €121.00"};
        QTest::newRow("no tax") << 0.0 << 80.0
                                << QStringList{"Subtotal: €80.00", "Tax (0.0%): €0.00", "TOTAL DUE: €80.00"};
        // 107.5 / 1.075 = 100, which leaves 7.50 as tax. The rate itself is printed with one
        // decimal.
        QTest::newRow("7.5 %") << 7.5 << 107.5
                               << QStringList{"Subtotal: €100.00", "Tax (7.5%): €7.50", "TOTAL DUE: €107.50"};
        // 1 + (-100 / 100) is 0, so no subtotal can be derived. Subtotal and tax are then shown as
        // 0.00, while the total stays as passed in.
        QTest::newRow("-100 % divides by zero") << -100.0 << 121.0
                                                << QStringList{"Subtotal: €0.00", "Tax (-100.0%): €0.00",
                                                               "TOTAL DUE: €121.00"};
    }

    void figures()
    {
        QFETCH(double, taxPercent);
        QFETCH(double, total);
        QFETCH(QStringList, lines);
        InvoiceValues invoice;
        invoice.taxPercent = taxPercent;
        invoice.total = total;
        // These amounts add up to 152.345 in each row of the data, which shows that the totals
        // come from the invoice's total and not from its items. Zero or missing hours and rates
        // print as "-", and a null description prints as nothing.
        invoice.items = {item(QStringLiteral("Flat fee"), 0, 0, 80), item(QStringLiteral("Design"), 1.5, 40, 60),
                         Json{{"description", nullptr}, {"amount", 12.345}}};
        const PdfReader pdf(print(invoice).bytes);
        const QString page = pdf.text(0);
        // The first word, "Subtotal:", "Tax" or "TOTAL", picks the line, which is then compared
        // whole. "VAT/Tax ID" is no false match because the line has to start with the word.
        for (const QString &line : lines)
            QCOMPARE(lineStarting(pdf, 0, line.section(QLatin1Char(' '), 0, 0)), line);
        QVERIFY(page.contains(QStringLiteral("Flat fee - - €80.00")));
        QVERIFY(page.contains(QStringLiteral("Design 1.50 €40.00 €60.00")));
        // 12.345 has no exact binary form, so either neighbouring cent is accepted. The line break
        // before the dash proves that the description cell is blank.
        QVERIFY(page.contains(QStringLiteral("\n- - €12.35")) || page.contains(QStringLiteral("\n- - €12.34")));
        // Both are searched as bare letters, so no text of this invoice may contain them by
        // chance, as "info" or "finance" would.
        QVERIFY(!page.contains(QStringLiteral("inf")) && !page.contains(QStringLiteral("nan")));
    }

    void readingsOfProfileAndClient_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<std::optional<QString>>("address");
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        // The two names are joined with a space even when the last one is missing, hence "ANA "
        // with a space at its end. The Tel and Email labels stay without values, while the tax ID
        // line disappears.
        QTest::newRow("no company: first name and an empty last name")
            << QByteArray(R"({"first_name":"Ana"})") << std::optional<QString>() << QStringLiteral("ANA ")
            << QStringList{"ANA", "Tel:", "Email:"} << QStringList{"VAT/Tax ID", "Main St"};
        // Only a missing company falls back to the person's name; an empty one counts as given and
        // leaves the issuer blank.
        QTest::newRow("an empty company is still the company")
            << QByteArray(R"({"company":"","first_name":"Ana","lastname":"Silva"})") << std::optional<QString>()
            << QString() << QStringList{"Email:"} << QStringList{"ANA", "SILVA"};
        // The profile is valid JSON whose address is a string that merely looks like an object.
        // Neither this nor the client's broken text may raise an error; both are printed as they
        // stand.
        QTest::newRow("malformed address text is the street")
            << QByteArray("{\"company\":\"Acme\",\"address\":\"{street: 12\"}")
            << std::optional<QString>(QStringLiteral("{\"street\": broken")) << QStringLiteral("ACME")
            << QStringList{"{street: 12", "{\"street\": broken"} << QStringList{};
        // An empty tax ID drops its line just as a missing one does.
        QTest::newRow("client address as one line")
            << QByteArray(R"({"company":"Acme","social_sec":""})")
            << std::optional<QString>(QStringLiteral("Main St 1, 1010 Vienna")) << QStringLiteral("ACME")
            << QStringList{"Main St 1, 1010 Vienna"} << QStringList{"VAT/Tax ID"};
    }

    void readingsOfProfileAndClient()
    {
        QFETCH(QByteArray, profile);
        QFETCH(std::optional<QString>, address);
        QFETCH(QString, issuer);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        InvoiceValues invoice;
        invoice.profile = Json::parse(profile.toStdString());
        invoice.clientAddress = address;
        // An optional that holds an empty string, which is a different input from an empty
        // optional.
        invoice.clientEmail = QString();
        // Checked on the profile directly, because a space at the end of the name or an empty name
        // cannot be told from the page text.
        QCOMPARE(BusinessProfile::fromJson(invoice.profile).issuerName(), issuer);
        const QString page = PdfReader(print(invoice).bytes).text(0);
        for (const QString &text : present)
            QVERIFY2(page.contains(text), qPrintable(text + QStringLiteral(" in\n") + page));
        for (const QString &text : absent)
            QVERIFY2(!page.contains(text), qPrintable(text));
    }

    // Without notes the document ends after the totals; a bad logo is left out.
    void optionalParts_data()
    {
        QTest::addColumn<std::optional<QString>>("notes");
        QTest::addColumn<std::optional<QString>>("logo");
        QTest::newRow("no notes, no logo") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("empty notes, logo not base64") << std::optional<QString>(QString())
                                                      << std::optional<QString>(QStringLiteral("not base64 !"));
        // This text decodes from base64 but then fails as an image, so together with the row
        // before it both steps of reading a logo are covered.
        QTest::newRow("logo base64 but not a picture")
            << std::optional<QString>(QString()) << std::optional<QString>(QString::fromLatin1(QByteArray("hello").toBase64()));
    }

    void optionalParts()
    {
        QFETCH(std::optional<QString>, notes);
        QFETCH(std::optional<QString>, logo);
        InvoiceValues invoice;
        invoice.notes = notes;
        invoice.logo = logo;
        const PdfReader pdf(print(invoice).bytes);
        QVERIFY(pdf.isValid());
        // The totals being the last line shows that no empty notes section follows them.
        QVERIFY(pdf.lines(0).last().startsWith(QStringLiteral("TOTAL DUE:")));
        QVERIFY(!pdf.text(0).contains(QStringLiteral("Terms")));
        // Without a logo the name is the first thing on the page.
        QVERIFY(qAbs(pdf.find(0, QStringLiteral("ACME LTD"))->top() - kMargin) < 4);
    }

    // Names become file names; what the reader sees keeps the number as typed.
    void documentName_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << "A 17" << "Invoice_A_17.pdf";
        QTest::newRow("slashes and colon") << "2025/02:17" << "Invoice_2025_02_17.pdf";
        // Each forbidden character becomes its own underscore and runs are not merged: the seven
        // characters after x give seven underscores.
        QTest::newRow("quotes, stars and pipes") << "\"x\"*?<>|\\" << "Invoice__x_______.pdf";
        QTest::newRow("a tab") << "A\t1" << "Invoice_A_1.pdf";
    }

    void documentName()
    {
        QFETCH(QString, number);
        InvoiceValues invoice;
        invoice.number = number;
        const auto document = print(invoice);
        QTEST(document.name, "name");
        // Only the first word of the number is looked up, since a tab may read back as other white
        // space: "A\t1" is searched as "A".
        QVERIFY(PdfReader(document.bytes).text(0).contains(QStringLiteral("Invoice #: ") + number.simplified().section(QLatin1Char(' '), 0, 0)));
    }

    // Line items that do not fit on one page continue with the header repeated on every page.
    void manyItemsFlowOntoFurtherPages()
    {
        InvoiceValues invoice;
        invoice.items.clear();
        // The numbers are padded to three digits so that no item's text is the beginning of
        // another's.
        for (int i = 1; i <= 120; ++i)
            invoice.items.push_back(item(QStringLiteral("Item %1").arg(i, 3, 10, QLatin1Char('0')), 1, 10, 10));
        const PdfReader pdf(print(invoice).bytes);
        // Three pages guarantee one in the middle, which neither starts nor ends the table.
        QVERIFY(pdf.pageCount() >= 3);
        QString all;
        for (int page = 0; page < pdf.pageCount(); ++page) {
            QVERIFY2(pdf.text(page).contains(QStringLiteral("Description Hours Rate Total Amount")), qPrintable(QString::number(page)));
            all += pdf.text(page) + QLatin1Char('\n');
        }
        // A count of one means that no row is lost or drawn twice where a page ends.
        for (int i = 1; i <= 120; ++i)
            QCOMPARE(all.count(QStringLiteral("Item %1 ").arg(i, 3, 10, QLatin1Char('0'))), 1);
        // The items come to 1200, yet the total stays at the 121 passed in.
        QVERIFY(pdf.text(pdf.pageCount() - 1).contains(QStringLiteral("TOTAL DUE: €121.00")));
    }

    void aRefusingServiceReachesTheCaller()
    {
        RecordingPrintShare share;
        share.failure = QStringLiteral("no printer");
        const InvoiceValues invoice;
        // The service's error has to pass through generateAndPrint with its type and text
        // unchanged.
        const auto error = TestSupport::errorAs<TolvarError>(TestSupport::failureOf(generate(share, invoice)));
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("no printer"));
    }
};

// Needs a QGuiApplication, as drawing text with fonts does not work without one.
QTEST_MAIN(TstInvoicePdf)
#include "tst_invoice_pdf.moc"
