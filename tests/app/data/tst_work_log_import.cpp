// Work logs read from the CSV exports users bring: each layout's rows as they will be stored,
// duplicates of stored logs, and rows that cannot be read.
#include "core/data/data_export.h"
#include "core/data/work_log_import.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace tolvar;

using namespace WorkLogImport;

namespace {

// Takes CSV files through the import's three steps: readFile parses the bytes into a table, detect
// works out a Mapping of the columns, and plan turns the rows into records that could be stored. A
// Plan keeps fresh rows, a count of duplicates and problems with their line numbers apart, or
// carries a refusal for the whole file. The helpers here condense plans into lines of text for
// comparison. Local times depend on the time zone, which initTestCase must set before any test
// runs.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(TOLVAR_IMPORT_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// For input that is expected to parse. A refusal by readFile ends the run here, so a test of such
// a refusal has to call readFile itself.
Csv::Table tableOf(const QByteArray &bytes)
{
    const Csv::ReadResult read = readFile(bytes);
    if (!read.table)
        qFatal("%s", qPrintable(read.error));
    return *read.table;
}

// One stored log in a line: project | start | end | break | paid break | rate | flat | tax.
QString summary(const Json &record)
{
    // Start, end and project go in through one arg call, so a percent sign in a project name can't
    // be mistaken for the place of the start or end. Numbers print in their shortest form, 50.0 as
    // 50.
    return QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8")
        .arg(QString::fromStdString(record["project_name"].get<std::string>()),
             QString::fromStdString(record["start_time"].get<std::string>()),
             QString::fromStdString(record["end_time"].get<std::string>()))
        .arg(record["break_minutes"].get<qint64>())
        .arg(record["include_break"].get<bool>() ? QStringLiteral("paid") : QStringLiteral("unpaid"))
        .arg(record["hourly_rate"].get<double>())
        .arg(record["daily_flat_rate"].get<double>())
        .arg(record["saved_tax"].get<double>());
}

// Lists the fresh rows only, in the order of the file; duplicates and unreadable rows leave no
// line here.
QStringList summaries(const Plan &plan)
{
    QStringList lines;
    for (const Row &row : plan.fresh)
        lines.append(summary(row.record));
    return lines;
}

QStringList problems(const Plan &plan)
{
    QStringList lines;
    for (const Problem &problem : plan.problems)
        lines.append(QStringLiteral("%1: %2").arg(problem.line).arg(problem.reason));
    return lines;
}

// Runs the whole import with the mapping that detect proposes. Tests that check or change the
// mapping call detect and plan themselves.
Plan planOf(const QByteArray &bytes, const WorkLogList &stored = {})
{
    const Csv::Table table = tableOf(bytes);
    return plan(table, detect(table), stored);
}

} // namespace

class TstWorkLogImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The files' times are local unless they say otherwise: one fixed zone for the checks.
        qputenv("TZ", "Europe/Vienna");
        // Makes the C library take up the changed TZ variable. Vienna is one hour ahead of UTC in
        // winter and two in summer, and the expected times in zonesBecomeLocalTime rest on that.
        tzset();
    }

    void fixtureFormats_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("stored");
        // The project that begins with an equals sign is stored without a guarding apostrophe. The
        // start with six decimals keeps all of them and is not cut to milliseconds.
        QTest::newRow("our export") << "our_export.csv" << "Tolvar Hours CSV"
                                    << QStringList{
                                           "Website redesign | 2025-03-07T09:00:00.000 | 2025-03-07T17:30:00.000 | 30 | unpaid | 50 | 0 | 21",
                                           "=Night, \"shift\" | 2025-03-07T22:00:00.000 | 2025-03-08T06:00:00.000 | 0 | paid | 45.5 | 0 | 19.5",
                                           "Café Müller | 2025-03-10T08:15:00.000123 | 2025-03-10T12:45:00.000 | 15 | unpaid | 0 | 300 | 0"};
        QTest::newRow("start date, start time, duration")
            << "start_time_duration.csv" << "Start date / Start time / Duration"
            << QStringList{"Acme website | 2025-04-01T09:00:00.000 | 2025-04-01T10:30:00.000 | 0 | unpaid | 0 | 0 | 0",
                           "Acme website | 2025-04-01T13:15:00.000 | 2025-04-01T13:45:00.000 | 0 | unpaid | 0 | 0 | 0",
                           "Internal | 2025-04-02T08:00:00.000 | 2025-04-02T08:20:00.000 | 0 | unpaid | 0 | 0 | 0"};
        // The second log runs past midnight: 23:45 plus an hour and a half ends at 01:15 on the
        // next day.
        QTest::newRow("month first, twelve-hour clock")
            << "us_twelve_hour.csv" << "Start date / Start time / Duration"
            << QStringList{"Mobile app | 2025-04-13T09:30:00.000 | 2025-04-13T11:00:00.000 | 0 | unpaid | 60 | 0 | 0",
                           "Mobile app | 2025-04-14T23:45:00.000 | 2025-04-15T01:15:00.000 | 0 | unpaid | 60 | 0 | 0"};
        // With a date and a number of hours but no time of day, a log is set to start at 09:00.
        // 2.5 hours then end at 11:30 and 0.75 hours at 09:45.
        QTest::newRow("date and decimal hours")
            << "date_hours.csv" << "Date / Hours"
            << QStringList{"TPS reports | 2025-05-05T09:00:00.000 | 2025-05-05T11:30:00.000 | 0 | unpaid | 80 | 0 | 0",
                           "TPS reports | 2025-05-06T09:00:00.000 | 2025-05-06T09:45:00.000 | 0 | unpaid | 80 | 0 | 0"};
        // A layout reported as Custom is still read in full. The log from 22:00 to 02:00 gets the
        // next day as its end date.
        QTest::newRow("semicolons, day first, decimal commas")
            << "semicolon_decimal_comma.csv" << "Custom"
            << QStringList{"Buchhaltung | 2025-06-03T08:00:00.000 | 2025-06-03T12:30:00.000 | 15 | unpaid | 45.5 | 0 | 0",
                           "Buchhaltung | 2025-06-04T22:00:00.000 | 2025-06-05T02:00:00.000 | 0 | unpaid | 1045 | 0 | 0"};
    }

    void fixtureFormats()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(QStringList, stored);
        const Csv::Table table = tableOf(fixture(file));
        const Mapping mapping = detect(table);
        QCOMPARE(mapping.format, format);
        const Plan result = plan(table, mapping, {});
        // Joined into one text, so that a failure prints the reasons and not just the size of a
        // list.
        QCOMPARE(problems(result).join(QLatin1Char(';')), QString());
        QCOMPARE(summaries(result), stored);
        QCOMPARE(result.duplicates, 0);
        // Every record carries the eight members in the order the app writes them.
        for (const Row &row : result.fresh) {
            QStringList keys;
            for (auto it = row.record.begin(); it != row.record.end(); ++it)
                keys.append(QString::fromStdString(it.key()));
            // The order matters as well as the names. A Json type that sorted its members would
            // fail here, with break_minutes coming first.
            QCOMPARE(keys, (QStringList{"project_name", "start_time", "end_time", "hourly_rate", "daily_flat_rate",
                                        "break_minutes", "include_break", "saved_tax"}));
        }
    }

    // A log already stored (same start, end and project) is not imported again, nor is a row
    // that repeats an earlier one; the same times under another project are new.
    void duplicatesAreLeftOut()
    {
        // The start is written without milliseconds while imported times end in .000, so
        // duplicates have to be found by comparing times, not their text.
        const WorkLogList stored = WorkLogList::fromJson(JsonList{Json::parse(
            "{\"id\":\"x\",\"project_name\":\"Acme website\",\"start_time\":\"2025-04-01T09:00:00\","
            "\"end_time\":\"2025-04-01T10:30:00.000\",\"hourly_rate\":0,\"daily_flat_rate\":0,"
            "\"break_minutes\":0,\"include_break\":false,\"saved_tax\":0}")});
        QByteArray bytes = fixture(QStringLiteral("start_time_duration.csv"));
        // Repeats the fixture's Internal log with another description. Only start, end and project
        // decide, so it still counts as a duplicate.
        bytes += "Ana Silva,ana@example.com,,Internal,,again,No,2025-04-02,08:00:00,2025-04-02,08:20:00,00:20:00,,0\n";
        bytes += "Ana Silva,ana@example.com,,Other,,same times,No,2025-04-02,08:00:00,2025-04-02,08:20:00,00:20:00,,0\n";
        const Plan result = planOf(bytes, stored);
        // One duplicate matches the stored log and the other repeats an earlier row of the same
        // file.
        QCOMPARE(result.duplicates, 2);
        QCOMPARE(result.fresh.size(), 3);
        QCOMPARE(result.fresh[0].line, 3);
        QCOMPARE(result.fresh[2].record["project_name"], Json("Other"));
    }

    // Our own export read back against the list it came from: everything is a duplicate.
    void ourExportIsAllDuplicatesOfItsList()
    {
        // Planned against an empty list, so all three logs of the file come out as fresh.
        const Plan first = planOf(fixture(QStringLiteral("our_export.csv")));
        JsonList records;
        for (const Row &row : first.fresh)
            records.push_back(row.record);
        const WorkLogList stored = WorkLogList::fromJson(records);
        // Exporting puts an apostrophe before the project that begins with an equals sign, and the
        // import has to take it off again. Otherwise the name would differ from the stored one and
        // the log would count as new.
        const Plan again = planOf(DataExport::workLogsCsv(stored), stored);
        QCOMPARE(problems(again), QStringList());
        QCOMPARE(again.fresh.size(), 0);
        // Also shows that the start with six decimals survives the round trip, since a changed
        // start would not match.
        QCOMPARE(again.duplicates, 3);
    }

    void unreadableRowsSayWhy_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no project") << QByteArray(",2025-04-01,09:00,10:00,") << "2: no project";
        // The text has the form of a date, but February has no 30th day. The message quotes the
        // cell as it stands in the file.
        QTest::newRow("not a date") << QByteArray("P,2025-02-30,09:00,10:00,") << "2: the start \"2025-02-30\" is not a date";
        QTest::newRow("no start") << QByteArray("P,,09:00,10:00,") << "2: no start date";
        QTest::newRow("not a time") << QByteArray("P,2025-04-01,25:00,10:00,") << "2: the start time \"25:00\" is not a time of day";
        QTest::newRow("bad rate") << QByteArray("P,2025-04-01,09:00,10:00,abc") << "2: the hourly rate \"abc\" is not a number";
    }

    void unreadableRowsSayWhy()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, problem);
        const Plan result = planOf("Project,Date,Start time,End time,Rate\n" + row + "\nP,2025-04-01,09:00,10:00,5\n");
        // Comparing the joined text also proves that the row is reported once, with a single
        // reason.
        QCOMPARE(problems(result).join(QLatin1Char(';')), problem);
        QCOMPARE(result.fresh.size(), 1);
        QCOMPARE(result.fresh[0].line, 3);
    }

    // Decimal commas are judged from the file; then a dot only groups thousands, so a stray
    // "1.5" is refused rather than read as fifteen. The user may turn the judgement over.
    void decimalCommas()
    {
        const Csv::Table table = tableOf("Project;Date;Hours;Rate\nP;2025-04-01;1,5;1.234,5\nP;2025-04-02;1.5;10\n");
        Mapping mapping = detect(table);
        QVERIFY(mapping.decimalComma);
        Plan result = plan(table, mapping, {});
        // The rate 1.234,5 becomes 1234.5, and 1,5 hours from the assumed start at 09:00 end at
        // 10:30.
        QCOMPARE(summaries(result), QStringList{"P | 2025-04-01T09:00:00.000 | 2025-04-01T10:30:00.000 | 0 | unpaid | 1234.5 | 0 | 0"});
        QCOMPARE(problems(result), QStringList{"3: the duration \"1.5\" is not a duration"});

        mapping.decimalComma = false;
        result = plan(table, mapping, {});
        QCOMPARE(problems(result), QStringList{"2: the duration \"1,5\" is not a duration"});
    }

    // Times are local unless an offset or a zone column says otherwise; they are stored as
    // local wall-clock time, as the app writes them.
    void zonesBecomeLocalTime_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("local") << QByteArray("Project,Start,End\nP,2025-01-10 09:00,2025-01-10 10:00\n")
                               << "2025-01-10T09:00:00.000" << "2025-01-10T10:00:00.000";
        // The two dates show that the shift is worked out for each moment: in January 09:00 UTC is
        // 10:00 in Vienna, in July it is 11:00. One fixed offset would get one of them wrong.
        QTest::newRow("UTC suffix") << QByteArray("Project,Start,End\nP,2025-01-10T09:00:00Z,2025-07-10T09:00:00Z\n")
                                    << "2025-01-10T10:00:00.000" << "2025-07-10T11:00:00.000";
        // 09:00 at five hours behind UTC is 14:00 UTC, which is 15:00 in Vienna in January.
        QTest::newRow("offset suffix") << QByteArray("Project,Start,End\nP,2025-01-10T09:00:00-05:00,2025-01-10T10:00:00-05:00\n")
                                       << "2025-01-10T15:00:00.000" << "2025-01-10T16:00:00.000";
        // New York is five hours behind UTC in January, so the zone name leads to the same times
        // as the offset suffix above.
        QTest::newRow("zone column") << QByteArray("Project,Start,End,Time zone\nP,2025-01-10 09:00,2025-01-10 10:00,America/New_York\n")
                                     << "2025-01-10T15:00:00.000" << "2025-01-10T16:00:00.000";
        // An offset of +01:00 is Vienna's own in winter, so the times stay as they are.
        QTest::newRow("offset column") << QByteArray("Project,Start,End,UTC offset\nP,2025-01-10 09:00,2025-01-10 10:00,UTC+01:00\n")
                                       << "2025-01-10T09:00:00.000" << "2025-01-10T10:00:00.000";
    }

    void zonesBecomeLocalTime()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const Plan result = planOf(bytes);
        QCOMPARE(problems(result), QStringList());
        QCOMPARE(result.fresh.size(), 1);
        QCOMPARE(QString::fromStdString(result.fresh[0].record["start_time"].get<std::string>()), start);
        QCOMPARE(QString::fromStdString(result.fresh[0].record["end_time"].get<std::string>()), end);
    }

    // A file that cannot be imported as a whole says so instead of reading its rows.
    void wholeFileRefusals()
    {
        // A file with only a header is turned down by readFile itself, before there is a table to
        // map. The refusals below come from plan.
        QCOMPARE(readFile("Project,Start\n").error, QStringLiteral("The file holds no rows below its header"));
        // Neither header is recognised, so the message asks the user to pick the columns. A
        // mapping with gaps is refused as a whole and not reported row by row.
        QCOMPARE(planOf("Name,When\nP,2025-01-10\n").refusal, QStringLiteral("Choose the columns that hold the project and the start"));
        QCOMPARE(planOf("Project,Date\nP,2025-01-10\n").refusal, QStringLiteral("Choose the column that holds the end or the duration"));
        QByteArray many = "Project,Date,Hours\n";
        // The <= adds one row more than allowed, 20001 in all. The rows are identical, so the
        // limit must count the rows of the file and not the logs left after duplicates are
        // dropped.
        for (int i = 0; i <= kMaxRows; ++i)
            many += "P,2025-01-10,1\n";
        // The message spells out the limit, so this text has to change together with kMaxRows.
        QCOMPARE(planOf(many).refusal, QStringLiteral("One import takes at most 20000 rows; split the file"));
    }
};

QTEST_GUILESS_MAIN(TstWorkLogImport)
#include "tst_work_log_import.moc"
