// The CSV writer against hostile cells, read back by the strict reader.
#include "core/data/csv.h"

#include <QtTest>

using namespace tolvar;

// Checks the CSV code mostly by round trip: Csv::Writer builds a file in memory, Csv::read parses
// it, and the cells are compared with what went in. Text goes through text(), which puts an
// apostrophe before cells that look like formulas, and numbers go through number(), which does
// not. Hand-written bytes cover what the writer would not produce: broken quoting, wrong encoding,
// blank lines and other separators. The row list of a read table includes the header, so data
// starts at index 1.
class TstCsv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every cell comes back as written; one a spreadsheet would run as a formula comes back
    // with one leading apostrophe, which unguard removes again.
    void hostileTextCellsReadBack_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("guarded");
        QTest::newRow("plain") << "Website redesign" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("quotes") << "The \"big\" one" << false;
        QTest::newRow("only a quote") << "\"" << false;
        QTest::newRow("comma") << "Smith, Jones & Co" << false;
        QTest::newRow("semicolon") << "a;b" << false;
        QTest::newRow("newline") << "line one\nline two" << false;
        QTest::newRow("CRLF inside") << "line one\r\nline two" << false;
        QTest::newRow("leading blanks") << "  padded  " << false;
        QTest::newRow("accents") << "Café Müller – Zürich" << false;
        QTest::newRow("emoji and right-to-left") << "🚀 שלום" << false;
        QTest::newRow("formula") << "=HYPERLINK(\"http://x\",\"y\")" << true;
        QTest::newRow("plus") << "+1 555 0100" << true;
        // The same leading minus that gets guarded here is left alone when it comes from number(),
        // see numbersArePlain.
        QTest::newRow("minus") << "-2+3" << true;
        QTest::newRow("at") << "@SUM(A1)" << true;
        QTest::newRow("tab") << "\t=1" << true;
        QTest::newRow("carriage return") << "\r=1" << true;
        // Has to be guarded although it starts with an apostrophe. It is written as two
        // apostrophes and =1; left as it is, unguard would take away the apostrophe that belongs
        // to the user's text.
        QTest::newRow("already an apostrophe") << "'=1" << true;
        // Here a letter follows the apostrophe, so the writer adds nothing and unguard must not
        // remove anything.
        QTest::newRow("apostrophe before text") << "'quoted'" << false;
        QTest::newRow("equals later") << "a=b" << false;
    }

    void hostileTextCellsReadBack()
    {
        QFETCH(QString, cell);
        QFETCH(bool, guarded);
        // The columns on either side show whether a quote, separator or line break in the middle
        // cell spills into its neighbours.
        Csv::Writer out({QStringLiteral("before"), QStringLiteral("value"), QStringLiteral("after")});
        out.plain(u"x").text(cell).plain(u"y");
        out.endRow();
        const QByteArray bytes = out.take();
        // The file starts with the UTF-8 byte order mark. The literal is split after it because a
        // hex escape takes in as many hex digits as follow, and the b and e of "before" are hex
        // digits.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF" "before,value,after\r\n"));
        QVERIFY(bytes.endsWith("\r\n"));

        const Csv::ReadResult read = Csv::read(bytes);
        QVERIFY2(read.table, qPrintable(read.error));
        QCOMPARE(read.table->rows.size(), 2);
        const QStringList cells = read.table->rows[1].cells;
        QCOMPARE(cells.size(), 3);
        QCOMPARE(cells[0], QStringLiteral("x"));
        QCOMPARE(cells[2], QStringLiteral("y"));
        QCOMPARE(cells[1], guarded ? QLatin1Char('\'') + cell : cell);
        QCOMPARE(Csv::unguard(cells[1]), cell);
    }

    // Numbers are ours: plain, with a dot, no grouping, and a negative one is no formula.
    void numbersArePlain_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative amount") << -12.5 << "-12.5";
        QTest::newRow("whole") << 25.0 << "25";
        QTest::newRow("zero") << 0.0 << "0";
        // The sign of negative zero is dropped in the text. The later comparison still holds,
        // since 0 and -0.0 compare equal.
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("no grouping") << 1234567.89 << "1234567.89";
        // The sum is not the double nearest to 0.3, so it takes 17 digits to read back as the same
        // value.
        QTest::newRow("shortest round trip") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("small") << 0.0001 << "0.0001";
        QTest::newRow("huge") << 1e300 << "1e+300";
        // Doubles of this size lie 16384 apart, so the literal is stored as the nearest one, and
        // its exact digits are what gets written.
        QTest::newRow("beyond 64 bits") << 123456789012345678901.0 << "123456789012345683968";
    }

    void numbersArePlain()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        Csv::Writer out({QStringLiteral("n")});
        out.number(value);
        out.endRow();
        const Csv::ReadResult read = Csv::read(out.take());
        QVERIFY(read.table);
        QCOMPARE(read.table->rows[1].cells, QStringList{text});
        QCOMPARE(read.table->rows[1].cells[0].toDouble(), value);
    }

    // The reader refuses what is no well-formed CSV and says on which line.
    void strictReaderRefusesBrokenFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("open quote") << QByteArray("a,b\r\n1,\"two\r\n3,4\r\n") << "Line 2: a quoted field is not closed";
        QTest::newRow("quote in unquoted field") << QByteArray("a,b\n1,tw\"o\n") << "Line 2: a quote inside an unquoted field";
        QTest::newRow("text after closing quote") << QByteArray("a,b\n1,\"two\"x\n") << "Line 2: text follows a closing quote";
        // The byte E9 starts a three-byte sequence in UTF-8, but a line break follows it. This
        // error names no line.
        QTest::newRow("not UTF-8") << QByteArray("a,b\n1,caf\xE9\n") << "The file is not UTF-8 text";
    }

    void strictReaderRefusesBrokenFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        const Csv::ReadResult read = Csv::read(bytes);
        QVERIFY(!read.table);
        QCOMPARE(read.error, error);
    }

    // Rows know the line they start on, also after a field that spans lines; blank lines are skipped.
    void rowsKeepTheirLines()
    {
        const Csv::ReadResult read = Csv::read("a,b\n\"x\ny\",1\n\n\"\",\n");
        QVERIFY(read.table);
        const auto &rows = read.table->rows;
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1].line, 2);
        QCOMPARE(rows[1].cells, (QStringList{"x\ny", "1"}));
        QCOMPARE(rows[2].line, 5);
        QCOMPARE(rows[2].cells, (QStringList{"", ""}));
    }

    void separatorIsDetectedFromTheHeader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QChar>("separator");
        QTest::newRow("comma") << QByteArray("Date,Project,Hours\n") << QChar(u',');
        // The comma in the header stands inside quotes and must not count. The comma in 1,5 is in
        // a data row, which must not sway the choice either.
        QTest::newRow("semicolon") << QByteArray("Datum;\"Projekt, intern\";Dauer\n1,5;x;y") << QChar(u';');
        QTest::newRow("tab") << QByteArray("Date\tProject\tHours\n") << QChar(u'\t');
        // Without any separator in the header, the comma is the fallback.
        QTest::newRow("one column") << QByteArray("Date\n") << QChar(u',');
    }

    void separatorIsDetectedFromTheHeader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QChar, separator);
        QCOMPARE(Csv::detectSeparator(bytes), separator);
    }
};

QTEST_GUILESS_MAIN(TstCsv)
#include "tst_csv.moc"
