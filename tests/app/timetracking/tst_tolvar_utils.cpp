/*
 * Checks how durations are written, how worked time and instants are read from work-log records,
 * and how a new record is serialised. Most tests are tables: a data function lists inputs with
 * expected results, and the function of the same name runs once for each row. Records pass through
 * WorkLog::fromJson, and the resulting hours go on to TolvarUtils::formatDuration. Times without a
 * zone depend on the process time zone, so initTestCase sets it before any of the tables is built.
 */
#include "core/backend/date_time.h"
#include "core/timetracking/tolvar_utils.h"
#include "core/timetracking/work_log.h"
#include "core/timetracking/work_log_entry.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tolvar;

// Lets a Json value be stored in a QVariant, which the "record" column and QFETCH need. It has to
// stand outside any namespace and before its first use.
Q_DECLARE_METATYPE(Json)

namespace {

// Builds a record from the parts given. A null pointer or nullopt leaves the key out altogether,
// which is a different case from a key holding null; rows that need null or a wrong type write
// their Json directly.
Json log(const char *start, const char *end, std::optional<int> breakMinutes, std::optional<bool> includeBreak)
{
    Json record = Json::object();
    if (start)
        record["start_time"] = start;
    if (end)
        record["end_time"] = end;
    if (breakMinutes)
        record["break_minutes"] = *breakMinutes;
    if (includeBreak)
        record["include_break"] = *includeBreak;
    return record;
}

} // namespace

class TstTolvarUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Local times below are read in a zone with daylight saving time.
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library take over the TZ value set above; changing the variable alone need
        // not affect local time conversions.
        tzset();
    }

    void formatDuration_data()
    {
        QTest::addColumn<double>("hours");
        QTest::addColumn<QString>("text");
        QTest::newRow("7.5") << 7.5 << "07:30";
        QTest::newRow("zero") << 0.0 << "00:00";
        QTest::newRow("quarter") << 0.25 << "00:15";
        QTest::newRow("not wrapped at 24") << 123.25 << "123:15";
        // 1.9999 h are 119.994 minutes. Rounding the total to 120 before splitting it gives 02:00,
        // while rounding only the minutes part would give 01:60.
        QTest::newRow("rounds up to the hour") << 1.9999 << "02:00";
        QTest::newRow("half a minute rounds up") << 0.375 << "00:23"; // 22.5 minutes
        QTest::newRow("negative half rounds away from zero") << -0.375 << "-00:23";
        // 7 / 60 has no exact binary form, so the product with 60 may fall just beside 7. Cutting
        // off the fraction could then show 00:06.
        QTest::newRow("worked minutes / 60") << 7.0 / 60 << "00:07";
        QTest::newRow("negative") << -0.5 << "-00:30";
        // The sign applies to the whole duration: 105 minutes are split into 1 and 45, with one
        // minus in front.
        QTest::newRow("negative hours") << -1.75 << "-01:45";
        // -0.006 minutes round to zero, and a zero carries no minus sign.
        QTest::newRow("tiny negative is zero") << -0.0001 << "00:00";
        QTest::newRow("not a number") << std::nan("") << "--:--";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "--:--";
        // Finite, but its minutes are far beyond any 64-bit integer, so it is shown like the
        // values that are not numbers.
        QTest::newRow("huge") << 1e300 << "--:--";
    }

    void formatDuration()
    {
        QFETCH(double, hours);
        QTEST(TolvarUtils::formatDuration(hours), "text");
    }

    // Worked time of a record as the history shows it, "—" where it cannot be known.
    void workedTime_data()
    {
        QTest::addColumn<Json>("record");
        QTest::addColumn<QString>("worked");
        QTest::addColumn<qint64>("span"); // -1: unknown

        // The span is 510 minutes and the unpaid break takes off 30, leaving 480, or 08:00. The
        // paid break in the next row leaves all 510.
        QTest::newRow("unpaid break")
            << log("2025-03-07T09:00:00.000", "2025-03-07T17:30:00.000", 30, false) << "08:00" << qint64(510);
        QTest::newRow("paid break")
            << log("2025-03-07T09:00:00.000", "2025-03-07T17:30:00.000", 30, true) << "08:30" << qint64(510);
        QTest::newRow("past midnight")
            << log("2025-03-07T22:00:00.000", "2025-03-08T06:00:00.000", 0, false) << "08:00" << qint64(480);
        QTest::newRow("59 seconds") << log("2025-03-07T09:00:00", "2025-03-07T09:00:59", 0, false) << "00:00" << qint64(0);
        // Spans are cut to whole minutes, not rounded: 90 s count as 1 minute, as 59 s count as 0.
        QTest::newRow("90 seconds") << log("2025-03-07T09:00:00", "2025-03-07T09:01:30", 0, false) << "00:01" << qint64(1);
        // The span is 59.999999 s. A reader that dropped the microseconds would see a full 60 s
        // and report 1 minute.
        QTest::newRow("one microsecond short of a minute")
            << log("2025-03-07T09:00:00.000001", "2025-03-07T09:01:00.000", 0, false) << "00:00" << qint64(0);
        // 10:30 at +01:00 is 09:30Z, half an hour after the start.
        QTest::newRow("zone designators")
            << log("2025-03-07T09:00:00Z", "2025-03-07T10:30:00+01:00", 0, false) << "00:30" << qint64(30);
        QTest::newRow("local and designated") // 09:00 in Berlin is 08:00Z
            << log("2025-03-07T09:00:00", "2025-03-07T09:00:00Z", 0, false) << "01:00" << qint64(60);
        QTest::newRow("night the clocks go forward") // 22:00 to 06:00 is seven real hours
            << log("2025-03-29T22:00:00", "2025-03-30T06:00:00", 0, false) << "07:00" << qint64(420);
        // Worked time may go below zero: 30 - 60 = -30 minutes. It is not clamped, and neither is
        // the span of a record that ends before it starts.
        QTest::newRow("break longer than the span")
            << log("2025-03-07T09:00:00", "2025-03-07T09:30:00", 60, false) << "-00:30" << qint64(30);
        QTest::newRow("end before start")
            << log("2025-03-07T10:00:00", "2025-03-07T09:00:00", 0, true) << "-01:00" << qint64(-60);
        QTest::newRow("absent flag is an unpaid break")
            << log("2025-03-07T09:00:00", "2025-03-07T10:00:00", 15, std::nullopt) << "00:45" << qint64(60);
        QTest::newRow("paid break needs no minutes")
            << log("2025-03-07T09:00:00", "2025-03-07T10:00:00", std::nullopt, true) << "01:00" << qint64(60);
        // The break is needed here but unknown, so worked time is unknown as well, while the span
        // still follows from the two times.
        QTest::newRow("unpaid break without minutes")
            << log("2025-03-07T09:00:00", "2025-03-07T10:00:00", std::nullopt, false) << "—" << qint64(60);
        QTest::newRow("no end") << log("2025-03-07T09:00:00", nullptr, 0, false) << "—" << qint64(-1);
        QTest::newRow("no start") << log(nullptr, "2025-03-07T09:00:00", 0, false) << "—" << qint64(-1);
        QTest::newRow("unreadable time") << log("yesterday", "2025-03-07T09:00:00", 0, false) << "—" << qint64(-1);
        QTest::newRow("time of the wrong type")
            << Json{{"start_time", 20250307}, {"end_time", "2025-03-07T09:00:00"}, {"break_minutes", 0}} << "—" << qint64(-1);
        // A number written as text is not converted. The break counts as unknown, unlike the real
        // 15.0 in the next row, which is accepted as 15 minutes.
        QTest::newRow("break of the wrong type")
            << Json{{"start_time", "2025-03-07T09:00:00"}, {"end_time", "2025-03-07T10:00:00"},
                    {"break_minutes", "15"}, {"include_break", false}}
            << "—" << qint64(60);
        QTest::newRow("break as a real")
            << Json{{"start_time", "2025-03-07T09:00:00"}, {"end_time", "2025-03-07T10:00:00"},
                    {"break_minutes", 15.0}, {"include_break", false}}
            << "00:45" << qint64(60);
        QTest::newRow("white space around")
            << log(" 2025-03-07T09:00:00 ", "2025-03-07T10:00:00", 0, false) << "01:00" << qint64(60);
        // A date without a time means local midnight, so these two dates are 1440 minutes apart.
        QTest::newRow("dates only") << log("2025-03-07", "2025-03-08", 0, true) << "24:00" << qint64(1440);
        QTest::newRow("null values")
            << Json{{"start_time", nullptr}, {"end_time", nullptr}, {"break_minutes", nullptr}} << "—" << qint64(-1);
        QTest::newRow("not an object") << Json::array({1, 2}) << "—" << qint64(-1);
    }

    void workedTime()
    {
        QFETCH(Json, record);
        const WorkLog log = WorkLog::fromJson(record);
        const auto hours = log.workedHours();
        QTEST(hours ? TolvarUtils::formatDuration(*hours) : QStringLiteral("—"), "worked");
        // A real span of minus one minute would look the same as an unknown one, so no row may use
        // it.
        QTEST(log.spanMinutes().value_or(-1), "span");
        // Minutes and hours must be known or unknown together.
        QCOMPARE(log.workedMinutes().has_value(), hours.has_value());
    }

    // The quick reading of record times agrees with the general ISO reader, also on the
    // days the clocks change and for zone designators that move the date.
    void instantsAgreeWithIsoReader_data()
    {
        QTest::addColumn<QString>("text");
        // Only agreement between the two readers is tested, with no fixed instants. That matters
        // for 02:30 on 30 March, which does not exist in Berlin, and for 02:30 on 26 October,
        // which occurs twice: both readers must settle such times in the same way.
        for (const char *text : {"2025-03-07T09:00:00.000", "2025-03-30T01:30:00", "2025-03-30T03:30:00",
                                 "2025-03-30T02:30:00", "2025-10-26T02:30:00", "2025-10-26T03:30:00.123456",
                                 "1969-12-31T23:59:59.999", "2025-03-07T23:30:00-02:00", "2025-03-07T00:30:00+0100",
                                 "2025-03-07T00:30:00+01", "2025-03-07T12:00:00z", "2025-03-07 12:00", "2025-03-07",
                                 "2025-03-07T12:00:00,5"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    void instantsAgreeWithIsoReader()
    {
        QFETCH(QString, text);
        const Json record{{"start_time", text.toStdString()}};
        const auto reference = TolvarDates::parseIso(text);
        // Ends the test if the reference reader refuses the text, since the lines below
        // dereference its result.
        QVERIFY(reference);
        // The date can differ from the one written: 23:30 at -02:00 on 7 March is 01:30 UTC on 8
        // March.
        QCOMPARE(WorkLog::fromJson(record).startDate().value(), reference->date());
        // Compared in milliseconds, so of the fraction .123456 only .123 is checked here.
        QCOMPARE(WorkLog::fromJson(record).startEpochMSecs().value(), reference->toMSecsSinceEpoch());
    }

    // The one writer of work-log records (the finish dialog and entries by hand): every key in
    // its fixed order, reals stay reals, the break an integer, local times without a zone.
    void workLogEntry_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<double>("hourly");
        QTest::addColumn<double>("flat");
        QTest::addColumn<int>("breakMinutes");
        QTest::addColumn<bool>("paidBreak");
        QTest::addColumn<double>("tax");
        // Compared as text, so key order, 0.0 as opposed to 0 and the three digits of the
        // milliseconds all count. A comparison by value would treat 0.0 and 0 as equal.
        QTest::addColumn<QString>("json");

        const QDate day(2025, 3, 7);
        QTest::newRow("defaults: whole numbers as reals")
            << "Manual" << QDateTime(day, QTime(9, 0), Qt::LocalTime) << QDateTime(day, QTime(17, 30), Qt::LocalTime)
            << 0.0 << 0.0 << 0 << false << 21.0
            << R"({"project_name":"Manual","start_time":"2025-03-07T09:00:00.000","end_time":"2025-03-07T17:30:00.000","hourly_rate":0.0,"daily_flat_rate":0.0,"break_minutes":0,"include_break":false,"saved_tax":21.0})";
        // The milliseconds 123 and 1 must appear as .123 and .001, 0.1 must keep its short form,
        // and the non-ASCII letters must stay unescaped.
        QTest::newRow("fractions, paid break, milliseconds")
            << QString::fromUtf8("Café – Ünïcode") << QDateTime(day, QTime(8, 5, 9, 123), Qt::LocalTime)
            << QDateTime(day, QTime(12, 0, 0, 1), Qt::LocalTime) << 42.5 << 0.1 << 45 << true << 19.25
            << QString::fromUtf8(R"({"project_name":"Café – Ünïcode","start_time":"2025-03-07T08:05:09.123","end_time":"2025-03-07T12:00:00.001","hourly_rate":42.5,"daily_flat_rate":0.1,"break_minutes":45,"include_break":true,"saved_tax":19.25})");
        // The end lies on the next day, and its date must be written from the end itself, not from
        // the start. The flat and hourly rates are both kept, with neither replacing the other.
        QTest::newRow("past midnight, flat rate")
            << "Night" << QDateTime(day, QTime(22, 0), Qt::LocalTime)
            << QDateTime(day.addDays(1), QTime(2, 15), Qt::LocalTime) << 50.0 << 400.0 << 30 << false << 0.0
            << R"({"project_name":"Night","start_time":"2025-03-07T22:00:00.000","end_time":"2025-03-08T02:15:00.000","hourly_rate":50.0,"daily_flat_rate":400.0,"break_minutes":30,"include_break":false,"saved_tax":0.0})";
    }

    void workLogEntry()
    {
        WorkLogEntry entry;
        QFETCH(QString, project);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(double, hourly);
        QFETCH(double, flat);
        QFETCH(int, breakMinutes);
        QFETCH(bool, paidBreak);
        QFETCH(double, tax);
        // The columns are copied into the fields one by one, so a new field of the entry needs a
        // column, a QFETCH and an assignment here to be tested.
        entry.projectName = project;
        entry.start = start;
        entry.end = end;
        entry.hourlyRate = hourly;
        entry.dailyFlatRate = flat;
        entry.breakMinutes = breakMinutes;
        entry.includeBreak = paidBreak;
        entry.savedTax = tax;
        // dump returns UTF-8, so it is decoded as such before being compared with the expected
        // text.
        QTEST(QString::fromUtf8(TolvarJson::dump(entry.toJson())), "json");
    }
};

QTEST_GUILESS_MAIN(TstTolvarUtils)
#include "tst_tolvar_utils.moc"
