// The flow layout on its own: what it writes, read back through QtPdf.
#include "core/documents/pdf_flow.h"

#include "pdf_reader.h"

#include <QRegularExpression>
#include <QtEndian>
#include <QtTest>

#include <cmath>

using namespace tolvar;

using namespace PdfFlow;

namespace {

constexpr qreal kMargin = 40;
// The same margin on all four sides lets one number serve for the left, right, top and bottom
// checks.
const Page kPage{QMarginsF(kMargin, kMargin, kMargin, kMargin)};

// Renders blocks to PDF bytes, on the standard test page unless a test passes its own.
QByteArray build(std::vector<Block> content, const Page &page = kPage)
{
    return render(content, page, QStringLiteral("test"));
}

// Every needle appears in the text exactly once, in this order.
void expectOnceInOrder(const QString &text, const QStringList &needles)
{
    // Moves past each match, so the next needle is searched only in the text after it.
    qsizetype from = 0;
    for (const QString &needle : needles) {
        const qsizetype at = text.indexOf(needle, from);
        // On failure QVERIFY2 leaves this helper only: the failure is recorded, but the calling
        // test runs on.
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing or out of order: ") + needle));
        QVERIFY2(text.indexOf(needle, at + needle.size()) < 0, qPrintable(QStringLiteral("twice: ") + needle));
        from = at + needle.size();
    }
}

// Padding to three digits keeps the texts distinct for counts up to 999. Without it "word1" would
// also be found inside "word10", and expectOnceInOrder would report it twice.
QStringList numbered(const QString &prefix, int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << prefix + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
    return out;
}

// The document's ToUnicode maps (what a viewer searches and copies), inflated.
QStringList toUnicodeMaps(const QByteArray &pdf)
{
    QStringList maps;
    qsizetype at = 0;
    while ((at = pdf.indexOf("stream", at)) >= 0) {
        // Skips the six letters of "stream".
        qsizetype begin = at + 6;
        // The word also sits inside "endstream", which opens no data.
        if (at >= 3 && pdf.mid(at - 3, 3) == "end") {
            at = begin;
            continue;
        }
        // The line end after the keyword, CR LF or LF alone, is not part of the data and would
        // spoil the inflating.
        if (pdf.at(begin) == '\r')
            ++begin;
        if (pdf.at(begin) == '\n')
            ++begin;
        const qsizetype end = pdf.indexOf("endstream", begin);
        if (end < 0)
            break;
        const QByteArray body = pdf.mid(begin, end - begin);
        QByteArray header(4, '\0');
        // qUncompress wants the expected size as four big-endian bytes ahead of the zlib data,
        // which a PDF stream does not have. Four times the packed size is an estimate, so 1000
        // bytes announce 4000; the buffer grows if that is too small.
        qToBigEndian<quint32>(quint32(body.size() * 4), header.data());
        QByteArray inflated = qUncompress(header + body);
        // A stream that was stored without compression does not inflate and is searched as it is.
        if (inflated.isEmpty())
            inflated = body;
        // Keeps the character maps and leaves out page contents, images and font programs.
        if (inflated.contains("begincmap"))
            maps << QString::fromLatin1(inflated);
        // Continues after the nine letters of "endstream".
        at = end + 9;
    }
    return maps;
}

} // namespace

// The tests describe a page as blocks, render it with build and measure the result through
// PdfReader. Positions are in points from the top left corner, and the tolerances cover the gap
// between a letter's ink and its layout box.
class TstPdfFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void a4PortraitWithTheBundledFont()
    {
        const QByteArray bytes = build({text(QStringLiteral("Grüße €12.50"))});
        const PdfReader pdf(bytes);
        QVERIFY(pdf.isValid());
        QCOMPARE(pdf.pageCount(), 1);
        QVERIFY(std::abs(pdf.pagePointSize(0).width() - kA4Width) < 1);
        QVERIFY(std::abs(pdf.pagePointSize(0).height() - kA4Height) < 1);
        QCOMPARE(pdf.text(0), QStringLiteral("Grüße €12.50"));
        // The font travels inside the file.
        QVERIFY(bytes.contains("DejaVuSans"));
        // The font's name alone could be a mere reference; this key points to an embedded TrueType
        // program.
        QVERIFY(bytes.contains("/FontFile2"));
        const QRectF at = *pdf.find(0, QStringLiteral("Grüße"));
        QVERIFY(std::abs(at.left() - kMargin) < 1.5);
        QVERIFY(std::abs(at.top() - kMargin) < 3);
    }

    void wrapsWithinTheWidth()
    {
        const QStringList words = numbered(QStringLiteral("word"), 60);
        // Offers no place to break, so the layout has to split it between letters.
        const QString longWord(70, QLatin1Char('x'));
        // 200 points wide: a row with a fixed box at the left margin.
        BoxStyle narrow;
        narrow.width = 200;
        const QByteArray bytes = build({
            row({box(text(words.join(QLatin1Char(' '))), narrow)}),
            spacer(10),
            row({box(text(longWord + QStringLiteral("\nsecond paragraph")), narrow)}),
        });
        const PdfReader pdf(bytes);
        QCOMPARE(pdf.pageCount(), 1);
        const QString all = pdf.text(0);
        expectOnceInOrder(all, words);
        // White space is removed first because each break inside the long word reads back as a
        // line end. No other text in the document contains an x.
        QCOMPARE(QString(all).remove(QRegularExpression(QStringLiteral("\\s"))).count(QLatin1Char('x')), 70);

        // Several lines, none reaching past the box.
        const QRectF first = *pdf.find(0, QStringLiteral("word001"));
        const QRectF last = *pdf.find(0, QStringLiteral("word060"));
        // A distance of 30 points between the first and the last word proves that the text took
        // several lines.
        QVERIFY(last.top() > first.top() + 30);
        for (const QString &word : words)
            QVERIFY2(pdf.find(0, word)->right() <= kMargin + 200 + 0.5, qPrintable(word));
        // The word longer than the width breaks inside itself; its own line break is kept.
        const QRectF xs = *pdf.find(0, QStringLiteral("xxxxx"));
        QVERIFY(xs.right() <= kMargin + 200 + 0.5);
        // More than 20 points below the first piece of the long word, so that word filled more
        // than one line before the new paragraph began.
        QVERIFY(pdf.find(0, QStringLiteral("second paragraph"))->top() > xs.top() + 20);
    }

    void rowsPushToTheEdgesAndColumnsAlign()
    {
        // Covers both kinds of alignment: MainAlign and CrossAlign place whole blocks in a row or
        // column, while Align sets the lines inside a text.
        const QByteArray bytes = build({
            row({text(QStringLiteral("LEFT")), text(QStringLiteral("RIGHT"))}, MainAlign::spaceBetween),
            column({text(QStringLiteral("ENDED")), text(QStringLiteral("Two lines\nend aligned"), {}, Align::end)},
                   CrossAlign::end),
            column({text(QStringLiteral("CENTRED"))}, CrossAlign::center),
            row({text(QStringLiteral("Label")), box(text(QStringLiteral("€9.00"), {}, Align::end), [] {
                     BoxStyle style;
                     // The fixed width pins the start of the amount's box, so the label before it
                     // has to end exactly 100 points from the right edge.
                     style.width = 100;
                     return style;
                 }())},
                MainAlign::end),
        });
        const PdfReader pdf(bytes);
        const qreal right = kA4Width - kMargin;
        QVERIFY(std::abs(pdf.find(0, QStringLiteral("LEFT"))->left() - kMargin) < 1.5);
        QVERIFY(std::abs(pdf.find(0, QStringLiteral("RIGHT"))->right() - right) < 1.5);
        QVERIFY(std::abs(pdf.find(0, QStringLiteral("ENDED"))->right() - right) < 1.5);
        // The second line is checked because the first could reach the edge by the block's
        // position alone; a shorter line gets there only by its own alignment.
        QVERIFY(std::abs(pdf.find(0, QStringLiteral("end aligned"))->right() - right) < 1.5);
        const QRectF centred = *pdf.find(0, QStringLiteral("CENTRED"));
        // The middle of the page is also the middle of the content, as the left and right margins
        // are equal.
        QVERIFY(std::abs(centred.center().x() - kA4Width / 2) < 1.5);
        QVERIFY(std::abs(pdf.find(0, QStringLiteral("€9.00"))->right() - right) < 1.5);
        QVERIFY(std::abs(pdf.find(0, QStringLiteral("Label"))->right() - (right - 100)) < 1.5);
    }

    // Plain Latin text is drawn from the font's glyphs, the rest shaped; both read back as
    // written and end where they are measured to end.
    void textDrawnAsMeasured_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("kerned pairs") << QStringLiteral("AVAV To Wo EUR 1234.56");
        QTest::newRow("ligatures") << QStringLiteral("Office fit flow");
        QTest::newRow("accents and a sign") << QStringLiteral("Grüße ¥ R$ 12");
        QTest::newRow("Greek") << QStringLiteral("Ωμέγα 7");
        // The accent is a separate character after the e. A reader may return the two as one
        // letter, which is why both sides are normalized before they are compared.
        QTest::newRow("a combining accent") << QStringLiteral("Cafe\u0301 9");
    }

    void textDrawnAsMeasured()
    {
        QFETCH(QString, line);
        // An end-aligned line starts at the right edge minus its measured width. If it were drawn
        // wider or narrower than measured, for instance with kerning in one place only, its last
        // word would miss the edge.
        const PdfReader pdf(build({text(line, Font{14}, Align::end)}));
        QCOMPARE(pdf.text(0).normalized(QString::NormalizationForm_C), line.normalized(QString::NormalizationForm_C));
        const QString last = line.section(QLatin1Char(' '), -1);
        QVERIFY(std::abs(pdf.find(0, last)->right() - (kA4Width - kMargin)) < 1.5);
    }

    // Text is searchable as written: no glyph in the text layer stands for a ligature (U+FB00 to
    // U+FB06, "ffi" in "Office"), in plain text, a wrapped paragraph or a table cell.
    void noLigaturesInTheTextLayer()
    {
        Table layout;
        layout.columns = {{0, 1}, {60, 0}};
        layout.rows = {{QStringLiteral("Office supplies"), QStringLiteral("fluff")}};
        // Long enough to wrap, and full of the pairs that fonts like to join: ff, fi and ffi.
        const QString paragraph = QStringLiteral("The office staff filed a fine affidavit. ").repeated(12);
        const QByteArray bytes = build({text(QStringLiteral("Office"), Font{14, true}), text(paragraph, Font{9, false, true}),
                                        table(layout), text(QStringLiteral("Grüße aus dem Büro: Affiliate Æfflu"))});
        const QStringList maps = toUnicodeMaps(bytes);
        // Without this check an empty list would pass the loop below with nothing examined.
        QVERIFY(!maps.isEmpty());
        // Matches the codes FB00 to FB06 as a map writes them, in upper or lower case hex.
        static const QRegularExpression ligature(QStringLiteral("<[Ff][Bb]0[0-6]>"));
        for (const QString &map : maps)
            QVERIFY2(!map.contains(ligature), qPrintable(map));
        const PdfReader pdf(bytes);
        // The extracted text alone would not settle the matter, since a reader is free to split a
        // ligature into letters; hence the look into the maps above.
        QVERIFY(pdf.text(0).startsWith(QStringLiteral("Office\nThe office staff filed")));
        QVERIFY(pdf.text(0).contains(QStringLiteral("Office supplies fluff")));
    }

    void tableHeaderRepeatsOnEveryPage()
    {
        Table layout;
        layout.columns = {{75, 0}, {0, 2, Align::center}, {80, 0, Align::end, Align::end}};
        layout.header = {QStringLiteral("Date"), QStringLiteral("Project"), QStringLiteral("Gross")};
        layout.headerFont = Font{10, true};
        layout.headerFill = QColor(0xE0, 0xE0, 0xE0);
        layout.bodyFont = Font{9};
        // Enough rows for many page breaks, each with its own name so that a lost or repeated row
        // is noticed.
        const QStringList names = numbered(QStringLiteral("Row "), 300);
        for (const QString &name : names)
            layout.rows.push_back({QStringLiteral("2025-02-04"), name, QStringLiteral("EUR 10.00")});
        const PdfReader pdf(build({text(QStringLiteral("Before")), table(layout), text(QStringLiteral("After"))}));

        QVERIFY(pdf.pageCount() >= 8);
        for (int page = 0; page < pdf.pageCount(); ++page) {
            const QStringList lines = pdf.lines(page);
            // On the first page the line "Before" stands above the table, so the header is the
            // second line there and the first line on later pages.
            const int header = page == 0 ? 1 : 0;
            QCOMPARE(lines.value(header), QStringLiteral("Date Project Gross"));
            // The header sits at the top of the page's content; the rows keep inside the margins.
            const QRectF date = *pdf.find(page, QStringLiteral("Date"));
            if (page > 0)
                QVERIFY(date.top() < kMargin + 10);
            // Looking up an amount on each page also demands that no header stands there without a
            // row.
            QVERIFY(pdf.find(page, QStringLiteral("EUR 10.00"), 0)->bottom() <= kA4Height - kMargin);
        }
        // Every row once, in order, and the text after the table.
        expectOnceInOrder(pdf.allText(), names + QStringList{QStringLiteral("After")});
        // Header fill at the top of a continuation page.
        QCOMPARE(colourAt(pdf, 2, QPointF(kMargin + 20, kMargin + 2)), QColor(0xE0, 0xE0, 0xE0));
    }

    void textTallerThanAPageSplitsBetweenLines()
    {
        const QStringList lines = numbered(QStringLiteral("Line "), 200);
        // Border and padding make the second text a framed box, so splitting is tried for a box as
        // well as for bare text.
        BoxStyle framed;
        framed.border = Qt::black;
        framed.padding = QMarginsF(6, 6, 6, 6);
        const QStringList boxed = numbered(QStringLiteral("Boxed "), 120);
        const PdfReader pdf(build({text(lines.join(QLatin1Char('\n'))),
                                   box(text(boxed.join(QLatin1Char('\n'))), framed)}));
        QVERIFY(pdf.pageCount() >= 5);
        expectOnceInOrder(pdf.allText(), lines + boxed);
        // No line is cut at a page edge: each is read whole from inside the page's content.
        for (int page = 0; page < pdf.pageCount(); ++page) {
            for (const QString &line : pdf.lines(page)) {
                const QRectF at = *pdf.find(page, line);
                // A line cut by a page break would reach beyond the content area; 3 points are
                // allowed for the reader's measuring.
                QVERIFY2(at.top() >= kMargin - 3 && at.bottom() <= kA4Height - kMargin + 3, qPrintable(line));
            }
        }
    }

    void imageScaledToFitWithoutDistortion()
    {
        // The smaller of the two ratios decides: 150/400 = 0.375 against 50/100 = 0.5, which gives
        // 150 x 37.5.
        QImage wide(400, 100, QImage::Format_RGB32);
        wide.fill(Qt::red);
        // Here the height decides: 50/200 = 0.25 gives 12.5 x 50.
        QImage tall(50, 200, QImage::Format_RGB32);
        tall.fill(Qt::blue);
        const PdfReader pdf(build({
            image(wide, QSizeF(150, 50), Align::start),
            spacer(20),
            image(tall, QSizeF(150, 50), Align::center),
        }));
        const QRectF red = areaOf(pdf, 0, Qt::red);
        QVERIFY(std::abs(red.width() - 150) < 1.5);
        QVERIFY(std::abs(red.height() - 37.5) < 1.5);
        QVERIFY(std::abs(red.left() - kMargin) < 1.5);
        const QRectF blue = areaOf(pdf, 0, Qt::blue);
        QVERIFY(std::abs(blue.height() - 50) < 1.5);
        QVERIFY(std::abs(blue.width() - 12.5) < 1.5);
        // The picture is centred in its own 150-point box, which starts at the left margin, and
        // not across the page: 40 + 75 = 115.
        QVERIFY(std::abs(blue.center().x() - (kMargin + 75)) < 1.5);
    }

    // Whatever the content, the layout ends, keeps every text and leaves no page empty.
    void endsAndKeepsEverything_data()
    {
        // Chooses the case of the switch below; the page count beside it is a lower limit, not an
        // exact number.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("minPages");
        QTest::newRow("a word longer than many lines") << 0 << 1;
        QTest::newRow("a table row taller than a page") << 1 << 2;
        QTest::newRow("a header taller than half a page") << 2 << 2;
        QTest::newRow("an image taller than a page") << 3 << 2;
        QTest::newRow("sizes that are not numbers") << 4 << 1;
        QTest::newRow("margins wider than the page") << 5 << 1;
        QTest::newRow("white space at the end") << 6 << 1;
    }

    void endsAndKeepsEverything()
    {
        QFETCH(int, kind);
        QFETCH(int, minPages);
        const qreal nan = std::nan("");
        std::vector<Block> content;
        QStringList expected;
        Page page = kPage;
        Table layout;
        layout.columns = {{0, 1}, {60, 0}};
        switch (kind) {
        case 0:
            // This case leaves the expected list empty; its letters are counted after rendering
            // instead.
            content.push_back(text(QString(3000, QLatin1Char('w'))));
            break;
        case 1:
            expected = numbered(QStringLiteral("cell "), 120);
            layout.header = {QStringLiteral("H1"), QStringLiteral("H2")};
            layout.rows = {{QStringLiteral("first"), QString()},
                         {expected.join(QLatin1Char('\n')), QStringLiteral("side")},
                         {QStringLiteral("last"), QString()}};
            content.push_back(table(layout));
            // The list first served as the text of the tall cell and now gains the rows around it,
            // so the order is checked across the split row too.
            expected = QStringList{QStringLiteral("first")} + expected + QStringList{QStringLiteral("last")};
            break;
        case 2:
            layout.header = {numbered(QStringLiteral("head "), 50).join(QLatin1Char('\n')), QStringLiteral("H2")};
            for (const QString &name : numbered(QStringLiteral("body "), 60))
                layout.rows.push_back({name, QString()});
            content.push_back(table(layout));
            // The header's own lines are not expected here, because a repeated header would show
            // them more than once.
            expected = numbered(QStringLiteral("body "), 60);
            break;
        case 3: {
            QImage tallImage(10, 1000, QImage::Format_RGB32);
            tallImage.fill(Qt::green);
            content.push_back(text(QStringLiteral("above")));
            // The 10 x 1000 picture doubles to 20 x 2000 points, while an A4 page is about 842
            // high.
            content.push_back(image(tallImage, QSizeF(20, 2000)));
            content.push_back(text(QStringLiteral("below")));
            expected = {QStringLiteral("above"), QStringLiteral("below")};
            break;
        }
        case 4: {
            BoxStyle odd;
            // Each side gets an unusable value: not a number, negative or infinite. The layout
            // must still end and keep the text readable.
            odd.padding = QMarginsF(nan, -5, INFINITY, nan);
            odd.width = nan;
            odd.border = Qt::black;
            odd.borderWidth = nan;
            content.push_back(spacer(nan));
            content.push_back(box(text(QStringLiteral("kept"), Font{nan}), odd));
            content.push_back(rule(nan, INFINITY, Qt::black, nan));
            content.push_back(row({text(QStringLiteral("in a row"))}, MainAlign::spaceBetween, VAlign::top, nan));
            expected = {QStringLiteral("kept"), QStringLiteral("in a row")};
            break;
        }
        case 5:
            // Left and right take 800 of about 595 points, top and bottom 1000 of about 842, so no
            // room is left for content by plain subtraction.
            page.margins = QMarginsF(400, 500, 400, 500);
            content.push_back(text(QStringLiteral("squeezed in")));
            // Listed as two words, since in so little width they may end up on separate lines.
            expected = {QStringLiteral("squeezed"), QStringLiteral("in")};
            break;
        case 6:
            content.push_back(text(QStringLiteral("only line")));
            // Space that reaches beyond the page, with nothing after it but more space, must not
            // open another page; the page count is checked below.
            content.push_back(spacer(2000));
            content.push_back(spacer(30));
            expected = {QStringLiteral("only line")};
            break;
        }
        const PdfReader pdf(build(content, page));
        QVERIFY(pdf.isValid());
        QVERIFY(pdf.pageCount() >= minPages);
        const QString all = pdf.allText();
        expectOnceInOrder(all, expected);
        // Each of the 3000 letters has to survive the breaks, which read back as white space and
        // are removed before counting.
        if (kind == 0)
            QCOMPARE(QString(all).remove(QRegularExpression(QStringLiteral("\\s"))).size(), 3000);
        if (kind == 6)
            QCOMPARE(pdf.pageCount(), 1);
        // The image case is exempt because a page may hold the picture alone, without text.
        for (int p = 0; p < pdf.pageCount(); ++p)
            QVERIFY2(kind == 3 || !pdf.text(p).isEmpty(), "an empty page");
    }
};

// As for other tests that draw text, a QGuiApplication has to exist before fonts are used.
QTEST_MAIN(TstPdfFlow)
#include "tst_pdf_flow.moc"
