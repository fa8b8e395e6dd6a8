// The shared helpers every record relies on: the ISO-8601 reader and writer, the text form of
// JSON values, the member readers, typed decimal numbers and money texts.
#include "core/backend/date_time.h"
#include "core/backend/decimal.h"
#include "core/backend/json.h"
#include "core/money_text.h"

#include <QTimeZone>

#include <ctime>
#include <QtTest>

using namespace tolvar;

// Feeds tables of texts and values to the date, JSON, decimal and money helpers and compares their
// results, mostly as strings. Refusals are part of the tables: an empty text, a dash or an empty
// optional stands for "no value", depending on the helper. The date tests depend on the time zone
// that initTestCase sets before the other slots run. Parsed dates are checked by writing them out
// again, so parseIso leans on writeIso, which has a table of its own.
class TstDatesJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A local zone away from UTC, so a reading that converts where it should not shows.
        qputenv("TZ", "America/Sao_Paulo");
        // Changing the variable alone does not reach a C library that has already read it; tzset
        // makes it read the zone again.
        tzset();
    }

    void parseIso_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // writeIso of the result with its microseconds; "" = refused
        // Tells which time spec the result must have. Refused rows carry false as a filler, since
        // the test returns before using it.
        QTest::addColumn<bool>("utc");

        // Without a zone designator: local wall-clock time, read as written.
        QTest::newRow("date only") << "2025-03-07" << "2025-03-07T00:00:00.000" << false;
        QTest::newRow("minutes") << "2025-03-07T14:05" << "2025-03-07T14:05:00.000" << false;
        QTest::newRow("seconds") << "2025-03-07T14:05:09" << "2025-03-07T14:05:09.000" << false;
        QTest::newRow("space separator") << "2025-03-07 14:05:09" << "2025-03-07T14:05:09.000" << false;
        QTest::newRow("fraction 1") << "2025-03-07T14:05:09.5" << "2025-03-07T14:05:09.500" << false;
        QTest::newRow("fraction 3") << "2025-03-07T14:05:09.123" << "2025-03-07T14:05:09.123" << false;
        // 123 milliseconds and 400 microseconds. Once anything is left beyond the milliseconds,
        // six digits are written.
        QTest::newRow("fraction 4") << "2025-03-07T14:05:09.1234" << "2025-03-07T14:05:09.123400" << false;
        QTest::newRow("fraction 6") << "2025-03-07T14:05:09.123456" << "2025-03-07T14:05:09.123456" << false;
        // Digits after the sixth are dropped, not rounded: rounding .123456789 would end in 457.
        QTest::newRow("fraction 9 cut to micros") << "2025-03-07T14:05:09.123456789" << "2025-03-07T14:05:09.123456"
                                                  << false;
        // Six digits were given, but with no microseconds left the text goes back to three.
        QTest::newRow("fraction of zeros") << "2025-03-07T14:05:09.000000" << "2025-03-07T14:05:09.000" << false;
        QTest::newRow("comma fraction") << "2025-03-07T14:05:09,25" << "2025-03-07T14:05:09.250" << false;
        QTest::newRow("leap day") << "2024-02-29T23:59:59" << "2024-02-29T23:59:59.000" << false;
        // With a designator: the same instant, in UTC.
        QTest::newRow("Z") << "2025-03-07T14:05:09.5Z" << "2025-03-07T14:05:09.500Z" << true;
        QTest::newRow("+01:00") << "2025-03-07T14:05:09+01:00" << "2025-03-07T13:05:09.000Z" << true;
        // An offset without a colon, and with half an hour: 14:05 less 5:30 is 08:35.
        QTest::newRow("+0530") << "2025-03-07T14:05:09+0530" << "2025-03-07T08:35:09.000Z" << true;
        // Hours alone are enough for an offset. West of UTC the time moves forward, 22:30 + 3:00,
        // which lands on the next day.
        QTest::newRow("-03") << "2025-03-07T22:30:00-03" << "2025-03-08T01:30:00.000Z" << true;
        QTest::newRow("offset crossing the year") << "2025-01-01T00:30:00+01:00" << "2024-12-31T23:30:00.000Z" << true;
        // The milliseconds are zero and one microsecond remains, so a reader that kept
        // milliseconds alone would lose it.
        QTest::newRow("micros with zone") << "2025-03-07T14:05:09.000001Z" << "2025-03-07T14:05:09.000001Z" << true;
        // Refused.
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("words") << "yesterday" << "" << false;
        QTest::newRow("month 13") << "2025-13-01" << "" << false;
        // The day is checked against its month, not just against 31; the leap day above is the
        // accepted counterpart.
        QTest::newRow("February 30") << "2025-02-30" << "" << false;
        QTest::newRow("hour 24") << "2025-03-07T24:00:00" << "" << false;
        QTest::newRow("minute 60") << "2025-03-07T12:60" << "" << false;
        QTest::newRow("hour only") << "2025-03-07T14" << "" << false;
        QTest::newRow("dot without digits") << "2025-03-07T14:05:09." << "" << false;
        QTest::newRow("short year") << "25-03-07" << "" << false;
        QTest::newRow("single-digit month") << "2025-3-07" << "" << false;
        QTest::newRow("unknown zone") << "2025-03-07T14:05:09 CET" << "" << false;
        // A colon announces minutes, so it is refused without them, although "-03" alone is
        // accepted.
        QTest::newRow("offset without minutes digits") << "2025-03-07T14:05:09+01:" << "" << false;
        // The text has to be used up completely; a valid beginning is not enough.
        QTest::newRow("trailing text") << "2025-03-07T14:05:09Zx" << "" << false;
    }
    void parseIso()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(bool, utc);
        // Starts at a value that is no count of microseconds, so a successful parse that left it
        // untouched would not pass for zero.
        int micros = -1;
        const auto parsed = TolvarDates::parseIso(text, &micros);
        // A refused row ends here, before the empty optional could be dereferenced below.
        if (expected.isEmpty()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(parsed->timeSpec(), utc ? Qt::UTC : Qt::LocalTime);
        // The date-time holds whole milliseconds and `micros` what lies beyond them, so both are
        // needed to get .123456 back: 123 from the one, 456 from the other.
        QCOMPARE(TolvarDates::writeIso(*parsed, micros), expected);
    }

    // The quick reader of work-log times takes a day's offset from the system once, except near
    // a change of the clocks. Every day of ten years (this zone changed its clocks at midnight),
    // each at times that fall into the gaps and folds, read as local date-times read them.
    void readInstantAgreesWithLocalTimeEveryDay()
    {
        // Midnight and 00:30 are skipped when the clocks go forward at midnight, and 23:00 and
        // 23:59:59 come twice when they go back to 23:00. Noon is far from either change.
        const QTime times[] = {QTime(0, 0), QTime(0, 30), QTime(1, 0), QTime(12, 0), QTime(23, 0), QTime(23, 59, 59)};
        // 3652 days with six times each, so 21912 readings.
        for (QDate day(2010, 1, 1); day.year() < 2020; day = day.addDays(1)) {
            for (const QTime &time : times) {
                const QDateTime local(day, time, Qt::LocalTime);
                // Gives a text such as 2010-01-01T00:30:00, with no zone, so it has to be read as
                // local time.
                const QByteArray text = (day.toString(Qt::ISODate) + u'T' + time.toString(Qt::ISODate)).toUtf8();
                // The view borrows the bytes of `text`, which lives until the end of this round.
                const auto instant = TolvarDates::readInstant(std::string_view(text.constData(), size_t(text.size())));
                QVERIFY2(instant, text.constData());
                // Qt counts in milliseconds, hence the factor of 1000. The text is passed as the
                // message so that a failure names the day and time.
                QVERIFY2(instant->epochMicros == local.toMSecsSinceEpoch() * 1000, text.constData());
                // The date as written, not the UTC one: 23:00 at three hours behind UTC is already
                // the next day there.
                QCOMPARE(instant->date, day);
            }
        }
    }

    void writeIso_data()
    {
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<int>("micros");
        QTest::addColumn<QString>("expected");

        const QDate day(2025, 3, 7);
        // Three decimals are written even when they are all zero, and local times get no
        // designator.
        QTest::newRow("local, whole second") << QDateTime(day, QTime(9, 5, 1), Qt::LocalTime) << 0
                                             << "2025-03-07T09:05:01.000";
        QTest::newRow("local, milliseconds") << QDateTime(day, QTime(9, 5, 1, 42), Qt::LocalTime) << 0
                                             << "2025-03-07T09:05:01.042";
        // 42 milliseconds and 7 microseconds join as .042007, each part padded to three digits.
        QTest::newRow("microseconds only when not zero") << QDateTime(day, QTime(9, 5, 1, 42), Qt::LocalTime) << 7
                                                         << "2025-03-07T09:05:01.042007";
        QTest::newRow("UTC") << QDateTime(day, QTime(9, 5, 1), Qt::UTC) << 0 << "2025-03-07T09:05:01.000Z";
        // An offset of 3600 seconds is one hour east, so 09:05:01 becomes 08:05:01 and is marked
        // with Z.
        QTest::newRow("fixed offset becomes UTC") << QDateTime(day, QTime(9, 5, 1), QTimeZone(3600)) << 0
                                                  << "2025-03-07T08:05:01.000Z";
        // The year is padded to four digits, the length the reader asks for when it refuses
        // "25-03-07".
        QTest::newRow("year below 1000") << QDateTime(QDate(999, 1, 2), QTime(0, 0), Qt::LocalTime) << 0
                                         << "0999-01-02T00:00:00.000";
        QTest::newRow("invalid") << QDateTime() << 0 << "";
    }
    void writeIso()
    {
        QFETCH(QDateTime, value);
        QFETCH(int, micros);
        QFETCH(QString, expected);
        QCOMPARE(TolvarDates::writeIso(value, micros), expected);
    }

    void usLocaleMonthNames()
    {
        const QDate day(2025, 9, 4);
        // The zone is set for this test but the system language is not, so the month name has to
        // come from the helper's own locale.
        QCOMPARE(TolvarDates::usLocale().toString(day, QStringLiteral("MMM d, yyyy")), QStringLiteral("Sep 4, 2025"));
        QCOMPARE(TolvarDates::writeDate(day), QStringLiteral("2025-09-04"));
    }

    void textForm_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");

        // Integers stay integers; reals keep their ".0".
        QTest::newRow("integer") << "21" << "21";
        // The same number as the row above, told apart by how it was written: integer and real are
        // different kinds of JSON value.
        QTest::newRow("whole real") << "21.0" << "21.0";
        QTest::newRow("real") << "19.5" << "19.5";
        QTest::newRow("negative") << "-0.25" << "-0.25";
        QTest::newRow("large integer") << "12345678901234" << "12345678901234";
        // A text on its own loses its quotes and escapes; inside an array, as in a row below, it
        // keeps its quotes.
        QTest::newRow("text as it is") << "\"a \\\"b\\\" ü\"" << "a \"b\" ü";
        QTest::newRow("empty text") << R"("")" << "";
        QTest::newRow("true") << "true" << "true";
        QTest::newRow("null") << "null" << "null";
        QTest::newRow("array") << R"([1, 2.0, "x"])" << R"([1,2.0,"x"])";
        // "z" stays before "a", so members are not sorted by name. The spaces between them are
        // dropped.
        QTest::newRow("object keeps member order") << R"({"z": 1, "a": null})" << R"({"z":1,"a":null})";
    }
    void textForm()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(TolvarJson::textForm(Json::parse(json.toStdString())), expected);
    }

    void memberHelpers()
    {
        const Json object = Json::parse(R"({"n":null,"t":"x","i":3})");
        // A member that is null and one that isn't there count alike, as the next line shows.
        QVERIFY(TolvarJson::isAbsent(object, "n"));
        QVERIFY(TolvarJson::isAbsent(object, "missing"));
        QVERIFY(!TolvarJson::isAbsent(object, "t"));
        // A number is turned into text here, unlike in the typed readers below, which refuse a
        // member of another type.
        QCOMPARE(TolvarJson::textOr(object, "i"), QStringLiteral("3"));
        QCOMPARE(TolvarJson::textOr(object, "n", QStringLiteral("fallback")), QStringLiteral("fallback"));
        QCOMPARE(TolvarJson::optionalText(object, "missing"), std::nullopt);
        QVERIFY(!TolvarJson::member(Json::array(), "t")); // tolerates non-objects
        // An empty optional becomes a JSON null and not an empty text.
        QCOMPARE(TolvarJson::dump(TolvarJson::text(std::optional<QString>())), QByteArray("null"));
        QVERIFY_THROWS_EXCEPTION(std::exception, TolvarJson::parse("{"));

        // Typed readers: none for a member of another type, never a throw.
        const Json typed = Json::parse(R"({"r":2.75,"i":-3,"big":1e300,"s":"5","b":true})");
        QCOMPARE(TolvarJson::number(typed, "r"), 2.75);
        // "5" is a text and is not converted, even though it could be read as a number.
        QCOMPARE(TolvarJson::number(typed, "s"), std::nullopt);
        // The fraction is cut off: 2.75 gives 2, where rounding would give 3.
        QCOMPARE(TolvarJson::integer(typed, "r"), 2);
        QCOMPARE(TolvarJson::integer(typed, "i"), -3);
        // 1e300 is a proper number but fits no integer type, so the answer is none and not a
        // clipped value.
        QCOMPARE(TolvarJson::integer(typed, "big"), std::nullopt);
        QCOMPARE(TolvarJson::flag(typed, "b"), true);
        // A number does not pass as a boolean, not even one other than zero.
        QCOMPARE(TolvarJson::flag(typed, "i"), std::nullopt);
        QCOMPARE(TolvarJson::number(typed, "missing"), std::nullopt);
    }

    void moneyText_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("expected");

        QTest::newRow("two decimals") << "€" << 12.5 << "€12.50";
        // The third decimal is rounded away and no separator is put between the thousands.
        QTest::newRow("no grouping") << "$" << 1234567.891 << "$1234567.89";
        QTest::newRow("zero") << "€" << 0.0 << "€0.00";
        QTest::newRow("negative") << "€" << -3.2 << "€-3.20";
        // -0.001 rounds to zero at two decimals, and the minus sign must go with it, or the text
        // would read €-0.00.
        QTest::newRow("tiny negative is zero") << "€" << -0.001 << "€0.00";
        QTest::newRow("word symbol") << "CHF" << 7.0 << "CHF7.00";
    }
    void moneyText()
    {
        QFETCH(QString, symbol);
        QFETCH(double, amount);
        QFETCH(QString, expected);
        // The slot has the same name and would hide the helper; the leading :: reaches the free
        // function.
        QCOMPARE(::moneyText(symbol, amount), expected);
    }

    void parseNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decimal"); // "-" for none
        QTest::addColumn<QString>("integer");
        QTest::addColumn<QString>("typed"); // as a person types it: a decimal comma reads too
        // The decimal columns hold the text form of a real, so 25 reads back as 25.0 there and as
        // 25 in the integer column.
        QTest::newRow("whole") << "25" << "25.0" << "25" << "25.0";
        QTest::newRow("point") << "12.5" << "12.5" << "-" << "12.5";
        QTest::newRow("white space") << "  12.5\t" << "12.5" << "-" << "12.5";
        // Separates the strict reader from the typed one: just parseTyped takes the comma for a
        // decimal point.
        QTest::newRow("decimal comma") << "12,5" << "-" << "-" << "12.5";
        QTest::newRow("letters") << "abc" << "-" << "-" << "-";
        QTest::newRow("trailing letters") << "25abc" << "-" << "-" << "-";
        QTest::newRow("empty") << "" << "-" << "-" << "-";
        QTest::newRow("blank") << "   " << "-" << "-" << "-";
        QTest::newRow("signs") << "-7" << "-7.0" << "-7" << "-7.0";
        QTest::newRow("plus") << "+7" << "7.0" << "7" << "7.0";
        // One sign is allowed, so the plus must not simply be stripped and the rest read as -7.
        QTest::newRow("two signs") << "+-7" << "-" << "-" << "-";
        QTest::newRow("two plus signs") << "++7" << "-" << "-" << "-";
        QTest::newRow("plus alone") << " + " << "-" << "-" << "-";
        // An exponent makes it a decimal. The integer reader refuses it although the value, 1000,
        // is whole.
        QTest::newRow("exponent") << "1e3" << "1000.0" << "-" << "1000.0";
        QTest::newRow("leading point") << ".5" << "0.5" << "-" << "0.5";
        QTest::newRow("infinity") << "inf" << "-" << "-" << "-";
        QTest::newRow("not a number") << "nan" << "-" << "-" << "-";
        // Too large for a double, where it would turn into infinity; refused like the word "inf"
        // above.
        QTest::newRow("overflow") << "1e999" << "-" << "-" << "-";
        // Twenty digits exceed a 64-bit integer, so there is none, while a double holds the value
        // as 1e+20.
        QTest::newRow("integer overflow") << "99999999999999999999" << "1e+20" << "-" << "1e+20";
        QTest::newRow("hexadecimal") << "0x10" << "-" << "-" << "-";
        // A comma is not taken for a thousands separator, so a text with both marks is refused
        // instead of guessed at.
        QTest::newRow("comma and point") << "1,234.5" << "-" << "-" << "-";
        QTest::newRow("two commas") << "1,234,5" << "-" << "-" << "-";
        QTest::newRow("comma, cents") << " 12,50 " << "-" << "-" << "12.5";
        QTest::newRow("comma alone") << "," << "-" << "-" << "-";
        // A digit to Unicode, but not one of 0 to 9.
        QTest::newRow("arabic digits") << QString::fromUtf8("٣") << "-" << "-" << "-";
    }

    void parseNumbers()
    {
        QFETCH(QString, text);
        const auto d = TolvarDecimal::parse(text);
        const auto i = TolvarDecimal::parseInteger(text);
        // An empty optional is turned into the dash used in the table, so one comparison covers
        // value and refusal, and the optional is read just when it holds something.
        QTEST(d ? TolvarDecimal::text(*d) : QStringLiteral("-"), "decimal");
        QTEST(i ? QString::number(*i) : QStringLiteral("-"), "integer");
        const auto t = TolvarDecimal::parseTyped(text);
        QTEST(t ? TolvarDecimal::text(*t) : QStringLiteral("-"), "typed");
    }
};

QTEST_GUILESS_MAIN(TstDatesJson)
#include "tst_dates_json.moc"
