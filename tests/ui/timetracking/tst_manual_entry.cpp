/*
 * Drives the manual entry dialog through its real fields, pickers and buttons and checks the JSON
 * it sends, with POST for a new entry and PUT for an edited record. A successful save closes the
 * dialog and reloads the list; a refused or failed one leaves it open with its values. The
 * fixture's clock supplies the present moment, so default times and the calendar's last day are
 * fixed. A new entry begins with equal start and end and an unpaid 60-minute break, which is
 * refused, so tests that save one first set the break to 0 or mark it as paid.
 */
#include "signed_in_fixture.h"

#include "ui/timetracking/manual_entry_dialog.h"
#include "ui/timetracking/time_tracking_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/tolvar_dialogs.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QTimeEdit>
#include <QToolButton>

using namespace tolvar;

using namespace Lookup;

// Needed for the Json column of editUnchanged_data, since QTest passes row values through
// QVariant.
Q_DECLARE_METATYPE(Json)

namespace {

// Three logs for two projects. Beta comes twice with different taxes, 7 and then 0.0, so
// projectChoice can tell that the first log decides. The integer 7 next to 19.5 also covers a tax
// stored without decimals.
const Json kLogs = Json::array({
    Json{{"id", "a1"}, {"project_name", "Alpha"}, {"start_time", "2025-03-06T09:00:00.000"},
         {"end_time", "2025-03-06T17:00:00.000"}, {"hourly_rate", 40.0}, {"daily_flat_rate", 0.0},
         {"break_minutes", 30}, {"include_break", false}, {"saved_tax", 19.5}},
    Json{{"id", "b1"}, {"project_name", "Beta"}, {"start_time", "2025-03-05T09:00:00.000"},
         {"end_time", "2025-03-05T12:00:00.000"}, {"hourly_rate", 30.0}, {"daily_flat_rate", 0.0},
         {"break_minutes", 0}, {"include_break", false}, {"saved_tax", 7}},
    Json{{"id", "b2"}, {"project_name", "Beta"}, {"start_time", "2025-03-04T09:00:00.000"},
         {"end_time", "2025-03-04T12:00:00.000"}, {"hourly_rate", 30.0}, {"daily_flat_rate", 0.0},
         {"break_minutes", 0}, {"include_break", false}, {"saved_tax", 0.0}},
});

// Finds a row by its object name: "dateRow", "startRow" or "endRow".
TimeTracking::PickerRow *pickerRow(QWidget *dialog, const char *name)
{
    return dialog->findChild<TimeTracking::PickerRow *>(QLatin1String(name));
}

// Picks through the real pickers: the calendar / time field in the overlay, then OK.
void pickDate(SignedInFixture &f, QWidget *dialog, QDate date)
{
    click(pickerRow(dialog, "dateRow"));
    // From here until OK, f.dialog() returns the picker, which lies above the entry dialog; that
    // is why the entry dialog is passed in separately.
    auto *calendar = f.dialog()->findChild<QCalendarWidget *>();
    QVERIFY(calendar);
    calendar->setSelectedDate(date);
    // A calendar moves a date outside its range to the nearest limit, so a date the picker does
    // not offer is caught here and not later in the request.
    QCOMPARE(calendar->selectedDate(), date);
    click(button(f.dialog(), QStringLiteral("OK")));
    // The same pointer as before: the picker has closed, and the entry dialog below it was kept
    // and not replaced.
    QCOMPARE(f.dialog(), dialog);
}

// Like pickDate, this returns void because QVERIFY and QCOMPARE leave the function with a plain
// return when they fail.
void pickTime(SignedInFixture &f, QWidget *dialog, const char *row, QTime time)
{
    click(pickerRow(dialog, row));
    auto *edit = f.dialog()->findChild<QTimeEdit *>();
    QVERIFY(edit);
    edit->setTime(time);
    // Return confirms the picker, which covers the keyboard where pickDate uses the OK button.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(f.dialog(), dialog);
}

// The text form lets a test compare a whole body at once, including the spelling of numbers, such
// as 21.0, and the absence of further keys.
QString body(const FakeBackend::Request &request) { return TestSupport::jsonText(request.json()); }

} // namespace

// Window, controllers and backend belong to the fixture of a single test. Zone, locale and theme
// belong to the process and are set once in initTestCase.
class TstManualEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A zone with daylight saving time, and a system that prefers a 24-hour clock.
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library take over the new TZ value before a test converts a time.
        tzset();
        // German writes decimals with a comma and times in 24 hours. Tests that expect "12.5" or
        // "2:05 PM" therefore show that the dialog does not take these formats from the default
        // locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    }

    // Nothing typed: the current minute of today, project "Manual", a 60-minute unpaid break
    // and a tax of 21. That break is longer than the entry and would be stored as negative
    // working time: refused with the reason; paid, it saves, then one reload and the dialog
    // closes.
    void newEntryWithNothingTyped()
    {
        // The 9 seconds and 250 milliseconds must not reach the request: both times in the body
        // below are 14:05:00.000.
        SignedInFixture f(kLogs, Json{{"company", "ACME"}},
                              QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 250), Qt::LocalTime));
        TolvarDialogs::showManual(&f.window, *f.controllers);
        f.window.show();
        QWidget *dialog = f.dialog();
        QCOMPARE(field(dialog, QStringLiteral("Break (m)"))->text(), QStringLiteral("60"));
        QCOMPARE(field(dialog, QStringLiteral("€/h"))->text(), QStringLiteral("0.0"));
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&] { return MessageBar::current(&f.window); }));
        QCOMPARE(MessageBar::current(&f.window)->text(),
                 QStringLiteral("The unpaid break (60 min) is longer than the time from start to end (0 min)."));
        QCOMPARE(f.dialog(), dialog);
        // The refusal comes before anything is sent, so the backend has seen no request.
        QCOMPARE(f.backend.count("POST", "/work-logs"), 0);

        // The tick makes the break paid. It is then no longer taken off the working time, so an
        // entry of zero length passes and keeps its 60 minutes.
        click(dialog->findChild<QCheckBox *>());
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        // The first load counts as 1, so 2 is the reload that follows the save.
        QVERIFY(TestSupport::waitUntil([&]() { return f.reloads() == 2; }));
        QCOMPARE(f.backend.count("POST", "/work-logs"), 1);
        QCOMPARE(body(f.backend.requestsTo("POST", "/work-logs").first()),
                 QStringLiteral(R"({"project_name":"Manual","start_time":"2025-03-07T14:05:00.000",)"
                                R"("end_time":"2025-03-07T14:05:00.000","hourly_rate":0.0,"daily_flat_rate":0.0,)"
                                R"("break_minutes":60,"include_break":true,"saved_tax":21.0})"));
        QVERIFY(!f.dialog());
    }

    // An end earlier than the start belongs to the next day: 22:00 to 06:00 on 7 March ends on the
    // 8th. An equal end stays on the same day and means zero length, not 24 hours. In the night of
    // 29 March only 7 hours pass between 22:00 and 06:00, so adding 8 hours to the start would
    // wrongly give 07:00; the end has to be built from date and time of day.
    void pickedTimes_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QTime>("end");
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("endText");
        QTest::newRow("same day") << QDate(2025, 3, 7) << QTime(9, 0) << QTime(17, 30) << "2025-03-07T09:00:00.000"
                                  << "2025-03-07T17:30:00.000";
        QTest::newRow("past midnight") << QDate(2025, 3, 7) << QTime(22, 0) << QTime(6, 0) << "2025-03-07T22:00:00.000"
                                       << "2025-03-08T06:00:00.000";
        QTest::newRow("equal is zero length") << QDate(2025, 3, 7) << QTime(9, 0) << QTime(9, 0)
                                              << "2025-03-07T09:00:00.000" << "2025-03-07T09:00:00.000";
        // The clocks go forward that night: the end stays at the picked time of day.
        QTest::newRow("past midnight, clocks change") << QDate(2025, 3, 29) << QTime(22, 0) << QTime(6, 0)
                                                      << "2025-03-29T22:00:00.000" << "2025-03-30T06:00:00.000";
        // The earliest date the calendar offers, with one minute on each side of midnight: a
        // two-minute entry that must end on 2 January.
        QTest::newRow("first selectable day") << QDate(2020, 1, 1) << QTime(23, 59) << QTime(0, 1)
                                              << "2020-01-01T23:59:00.000" << "2020-01-02T00:01:00.000";
    }

    void pickedTimes()
    {
        QFETCH(QDate, date);
        QFETCH(QTime, start);
        QFETCH(QTime, end);
        // The calendar ends at today, so the present is put at 1 April to make 29 March
        // selectable.
        SignedInFixture f(kLogs, Json{{"company", "ACME"}}, QDateTime(QDate(2025, 4, 1), QTime(10, 0), Qt::LocalTime));
        TolvarDialogs::showManual(&f.window, *f.controllers);
        f.window.show();
        QWidget *dialog = f.dialog();
        pickDate(f, dialog, date);
        pickTime(f, dialog, "startRow", start);
        pickTime(f, dialog, "endRow", end);
        // With the default 60 minutes, the rows of zero and of two minutes would be refused and
        // never sent.
        type(field(dialog, QStringLiteral("Break (m)")), QStringLiteral("0"));
        QCOMPARE(pickerRow(dialog, "dateRow")->title(), QStringLiteral("Date: ") + date.toString(Qt::ISODate));
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&]() { return !f.dialog(); }));
        const Json sent = f.backend.requestsTo("POST", "/work-logs").first().json();
        QTEST(QString::fromStdString(sent["start_time"].get<std::string>()), "startText");
        QTEST(QString::fromStdString(sent["end_time"].get<std::string>()), "endText");
    }

    // "Break (m)": text that does not read is a break of 0. Rates: text that does not read
    // keeps the previous value. The fields are refilled from the values on every rebuild.
    void numericFields()
    {
        SignedInFixture f(kLogs);
        TolvarDialogs::showManual(&f.window, *f.controllers);
        f.window.show();
        QWidget *dialog = f.dialog();
        type(field(dialog, QStringLiteral("Break (m)")), QStringLiteral("abc"));
        type(field(dialog, QStringLiteral("€/h")), QStringLiteral("25"));
        // keyClicks appends to the 25 already in the field, while type() replaces the text. From
        // "25a" on nothing reads as a number, so the value stays 25 and comes back as "25.0" after
        // the rebuild.
        QTest::keyClicks(field(dialog, QStringLiteral("€/h")), QStringLiteral("abc")); // "25abc"
        type(field(dialog, QStringLiteral("€/flat")), QStringLiteral("12,5"));
        type(field(dialog, QStringLiteral("Tax %")), QStringLiteral("x"));
        click(dialog->findChild<QCheckBox *>()); // a tick rebuilds
        QCOMPARE(field(dialog, QStringLiteral("Break (m)"))->text(), QStringLiteral("0"));
        QCOMPARE(field(dialog, QStringLiteral("€/h"))->text(), QStringLiteral("25.0"));
        // A decimal comma reads as the point it stands for.
        QCOMPARE(field(dialog, QStringLiteral("€/flat"))->text(), QStringLiteral("12.5"));
        QCOMPARE(field(dialog, QStringLiteral("Tax %"))->text(), QStringLiteral("x")); // read only at save
        // Spaces around a number do no harm: the body below carries 80.5.
        type(field(dialog, QStringLiteral("€/flat")), QStringLiteral(" 80.5 "));
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&]() { return !f.dialog(); }));
        // The "x" left in "Tax %" is sent as 0.0, and the tick as include_break true. Both times
        // are the fixture's default moment, 09:00 on 7 March 2025.
        QCOMPARE(body(f.backend.requestsTo("POST", "/work-logs").first()),
                 QStringLiteral(R"({"project_name":"Manual","start_time":"2025-03-07T09:00:00.000",)"
                                R"("end_time":"2025-03-07T09:00:00.000","hourly_rate":25.0,"daily_flat_rate":80.5,)"
                                R"("break_minutes":0,"include_break":true,"saved_tax":0.0})"));
    }

    // Choosing a project takes the tax of its first log; the choice names the project while
    // "New Project" is empty; typed text wins.
    void projectChoice()
    {
        SignedInFixture f(kLogs);
        TolvarDialogs::showManual(&f.window, *f.controllers);
        f.window.show();
        QWidget *dialog = f.dialog();
        auto *combo = dialog->findChild<QComboBox *>();
        // Three logs give two choices, because a project with several logs is listed once.
        QCOMPARE(combo->count(), 2);
        QVERIFY(choose(combo, QStringLiteral("Beta")));
        // The 7 is from the first Beta log; the second one holds 0.0. The field shows it without
        // decimals.
        QCOMPARE(field(dialog, QStringLiteral("Tax %"))->text(), QStringLiteral("7"));
        type(field(dialog, QStringLiteral("Break (m)")), QStringLiteral("0"));
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&]() { return !f.dialog(); }));
        Json sent = f.backend.requestsTo("POST", "/work-logs").last().json();
        // "New Project" was left empty, so the name comes from the choice.
        QCOMPARE(sent["project_name"], Json("Beta"));
        QCOMPARE(sent["saved_tax"], Json(7.0));

        // The second round opens a new dialog on the same backend, so its request is the last one
        // in the list and no longer the first.
        TolvarDialogs::showManual(&f.window, *f.controllers);
        dialog = f.dialog();
        QVERIFY(choose(dialog->findChild<QComboBox *>(), QStringLiteral("Alpha")));
        QCOMPARE(field(dialog, QStringLiteral("Tax %"))->text(), QStringLiteral("19.5"));
        // The typed name replaces the project name alone; the tax taken over from Alpha stays and
        // is saved with Gamma.
        type(field(dialog, QStringLiteral("New Project")), QStringLiteral("Gamma"));
        type(field(dialog, QStringLiteral("Break (m)")), QStringLiteral("0"));
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&]() { return !f.dialog(); }));
        sent = f.backend.requestsTo("POST", "/work-logs").last().json();
        QCOMPARE(sent["project_name"], Json("Gamma"));
        QCOMPARE(sent["saved_tax"], Json(19.5));
    }

    // Editing and changing nothing sends the record's values back with PUT, seconds and
    // fractions of the times set to zero; a record without "saved_tax" shows an empty
    // "Tax %" and saves 0; a record written with a zone comes back as the same moments, in
    // local time.
    void editUnchanged_data()
    {
        // Turns a UTC text into the local form the dialog sends, so the expected times follow the
        // zone of the process: 01:30 UTC on 7 March becomes 02:30 in Berlin.
        const auto local = [](const char *utc) {
            return QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate)
                .toLocalTime()
                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        };
        QTest::addColumn<Json>("record");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("tax");
        QTest::addColumn<QString>("sent");
        // Seconds are cut and not rounded: 09:15:42 is sent as 09:15:00, and 17:45:00.999 as
        // 17:45:00. The body leaves out "id" and "user_id", and the integers 45 and 21 are sent as
        // 45.0 and 21.0.
        QTest::newRow("complete") << Json{{"id", "log-7"}, {"user_id", "u"}, {"project_name", "Alpha"},
                                          {"start_time", "2025-03-06T09:15:42.123456"}, {"end_time", "2025-03-06T17:45:00.999"},
                                          {"hourly_rate", 45}, {"daily_flat_rate", 0.0}, {"break_minutes", 30},
                                          {"include_break", true}, {"saved_tax", 21}}
                                  << "/work-logs/log-7" << "21"
                                  << R"({"project_name":"Alpha","start_time":"2025-03-06T09:15:00.000",)"
                                     R"("end_time":"2025-03-06T17:45:00.000","hourly_rate":45.0,"daily_flat_rate":0.0,)"
                                     R"("break_minutes":30,"include_break":true,"saved_tax":21.0})";
        // The end lies on the day after the start, and both dates must survive an edit that
        // touches nothing.
        QTest::newRow("without saved_tax") << Json{{"id", "log-8"}, {"project_name", "Beta"},
                                                   {"start_time", "2025-03-06T22:00:00.000"}, {"end_time", "2025-03-07T02:30:00.000"},
                                                   {"hourly_rate", 12.5}, {"daily_flat_rate", 100.0}, {"break_minutes", 0},
                                                   {"include_break", false}}
                                           << "/work-logs/log-8" << ""
                                           << R"({"project_name":"Beta","start_time":"2025-03-06T22:00:00.000",)"
                                              R"("end_time":"2025-03-07T02:30:00.000","hourly_rate":12.5,"daily_flat_rate":100.0,)"
                                              R"("break_minutes":0,"include_break":false,"saved_tax":0.0})";
        // 23:30 at -02:00 is 01:30 UTC on the 7th, so the date sent differs from the 6th written
        // in the record. The start goes out as 02:30 and the end as 04:00, which keeps the span of
        // 1:30.
        QTest::newRow("zone designated") << Json{{"id", "log-9"}, {"project_name", "Alpha"},
                                                 {"start_time", "2025-03-06T23:30:00-02:00"}, {"end_time", "2025-03-07T03:00:00Z"},
                                                 {"hourly_rate", 0.0}, {"daily_flat_rate", 0.0}, {"break_minutes", 5},
                                                 {"include_break", false}, {"saved_tax", 19.5}}
                                         << "/work-logs/log-9" << "19.5"
                                         << QStringLiteral(R"({"project_name":"Alpha","start_time":"%1",)"
                                                           R"("end_time":"%2","hourly_rate":0.0,"daily_flat_rate":0.0,)"
                                                           R"("break_minutes":5,"include_break":false,"saved_tax":19.5})")
                                                .arg(local("2025-03-07T01:30:00Z"), local("2025-03-07T03:00:00Z"));
    }

    void editUnchanged()
    {
        QFETCH(Json, record);
        QFETCH(QString, path);
        SignedInFixture f(kLogs);
        // Answers with the body it received, so the save succeeds for each of the records. It has
        // to be in place before the button is pressed.
        f.backend.handle("PUT", path, [](const FakeBackend::Request &request) { return FakeBackend::Reply::json(request.json()); });
        // The record is not among kLogs: the dialog works from the record it is handed, and the
        // record's id forms the PUT path.
        TolvarDialogs::showManual(&f.window, *f.controllers, WorkLog::fromJson(record));
        f.window.show();
        QWidget *dialog = f.dialog();
        QTEST(field(dialog, QStringLiteral("Tax %"))->text(), "tax");
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&]() { return !f.dialog(); }));
        // An edit must change the existing record: one PUT, and no POST that would create a second
        // one.
        QCOMPARE(f.backend.count("POST", "/work-logs"), 0);
        QCOMPARE(f.backend.requestsTo("PUT", path).size(), 1);
        QTEST(body(f.backend.requestsTo("PUT", path).first()), "sent");
        QVERIFY(TestSupport::waitUntil([&]() { return f.reloads() == 2; }));
    }

    // The time texts and the pickers follow the profile's clock setting, not the system's
    // (a German system prefers a 24-hour clock).
    void clockFormat_data()
    {
        QTest::addColumn<bool>("is24h");
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("pickerFormat");
        QTest::addColumn<QString>("pickerText");
        QTest::newRow("24-hour") << true << "14:05" << "HH:mm" << "14:05";
        QTest::newRow("12-hour") << false << "2:05 PM" << "h:mm AP" << "2:05 PM";
    }

    void clockFormat()
    {
        QFETCH(bool, is24h);
        // The profile carries the clock setting; the other columns state how 14:05 must look in
        // the row and in the picker.
        SignedInFixture f(kLogs, Json{{"company", "ACME"}, {"is_24h", is24h}},
                              QDateTime(QDate(2025, 3, 7), QTime(14, 5), Qt::LocalTime));
        TolvarDialogs::showManual(&f.window, *f.controllers);
        f.window.show();
        QWidget *dialog = f.dialog();
        QTEST(pickerRow(dialog, "startRow")->subtitle(), "startText");
        click(pickerRow(dialog, "startRow"));
        auto *edit = f.dialog()->findChild<QTimeEdit *>();
        QTEST(edit->displayFormat(), "pickerFormat");
        QTEST(edit->text(), "pickerText");
        // Twelve hours on: AM turns PM in the 12-hour dial; the 24-hour dial shows 02:05.
        edit->setTime(QTime(2, 5));
        QCOMPARE(edit->text(), is24h ? QStringLiteral("02:05") : QStringLiteral("2:05 AM"));
        // Drops the 02:05 set in the picker, so the row below must still show the start of 14:05.
        click(button(f.dialog(), QStringLiteral("CANCEL")));
        QCOMPARE(f.dialog(), dialog);
        QTEST(pickerRow(dialog, "startRow")->subtitle(), "startText"); // cancelled: unchanged
    }

    void datePickerLimits()
    {
        SignedInFixture f(kLogs, Json{{"company", "ACME"}}, QDateTime(QDate(2025, 3, 7), QTime(14, 5), Qt::LocalTime));
        TolvarDialogs::showManual(&f.window, *f.controllers);
        f.window.show();
        QWidget *dialog = f.dialog();
        click(pickerRow(dialog, "dateRow"));
        auto *calendar = f.dialog()->findChild<QCalendarWidget *>();
        // The first day is fixed, while the last one is today by the fixture's clock and not by
        // that of the machine.
        QCOMPARE(calendar->minimumDate(), QDate(2020, 1, 1));
        QCOMPARE(calendar->maximumDate(), QDate(2025, 3, 7));
        // One day past the limit: the calendar moves the selection back to the 7th, so a day in
        // the future cannot be chosen.
        calendar->setSelectedDate(QDate(2025, 3, 8));
        QCOMPARE(calendar->selectedDate(), QDate(2025, 3, 7));
        click(button(f.dialog(), QStringLiteral("CANCEL")));
        QCOMPARE(pickerRow(dialog, "dateRow")->title(), QStringLiteral("Date: 2025-03-07"));
    }

    // A failed save keeps the dialog open with its values, sends no event, and can be
    // pressed again.
    void failedSaveKeepsDialogOpen()
    {
        SignedInFixture f(kLogs);
        f.backend.on("PUT", "/work-logs/a1", FakeBackend::Reply::error(500, QStringLiteral("database down")));
        TolvarDialogs::showManual(&f.window, *f.controllers, WorkLog::fromJson(kLogs[0]));
        f.window.show();
        QWidget *dialog = f.dialog();
        // The record has a break of 30, so the typed 45 tells kept input apart from a form filled
        // again from the record.
        type(field(dialog, QStringLiteral("Break (m)")), QStringLiteral("45"));
        // Created before the click so that the failure message is recorded.
        TestSupport::LogCapture log;
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&]() { return log.contains(QStringLiteral("Work log save failed: database down")); }));
        // Gives a late close or reload time to happen before the checks below.
        QTest::qWait(50);
        QCOMPARE(f.dialog(), dialog);
        QCOMPARE(field(dialog, QStringLiteral("Break (m)"))->text(), QStringLiteral("45"));
        QCOMPARE(f.reloads(), 1);
        // The error reply set with on() still applies, so this press fails too. A second PUT shows
        // that the button works again after a failure.
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&]() { return f.backend.count("PUT", "/work-logs/a1") == 2; }));
        QCOMPARE(f.dialog(), dialog);
    }

    // A failed save says why in a red bar and keeps the dialog with its values; once the
    // server is back, one press saves exactly once.
    void failedSaveIsReported_data()
    {
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("bar");
        QTest::newRow("server stopped") << true << "Not saved: Could not reach the server";
        QTest::newRow("server refuses") << false << "Not saved: The entry overlaps another";
    }
    void failedSaveIsReported()
    {
        QFETCH(bool, serverDown);
        QFETCH(QString, bar);
        SignedInFixture f(kLogs);
        TolvarDialogs::showManual(&f.window, *f.controllers);
        f.window.show();
        QWidget *dialog = f.dialog();
        type(field(dialog, QStringLiteral("New Project")), QStringLiteral("Kept"));
        // A break of 0 gets the entry past the dialog's own check, so the failure comes from the
        // server or the connection.
        type(field(dialog, QStringLiteral("Break (m)")), QStringLiteral("0"));
        // Without a server the client supplies the reason; the 409 brings a text from the server,
        // which the bar must show after "Not saved: ".
        if (serverDown)
            ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        else
            f.backend.enqueue("POST", "/work-logs",
                              FakeBackend::Reply::error(409, QStringLiteral("The entry overlaps another")));

        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&] { return MessageBar::current(&f.window); }));
        QCOMPARE(MessageBar::current(&f.window)->text(), bar);
        QCOMPARE(MessageBar::current(&f.window)->tone(), MessageBar::Tone::error);
        QCOMPARE(f.dialog(), dialog);
        QCOMPARE(field(dialog, QStringLiteral("New Project"))->text(), QStringLiteral("Kept"));
        QCOMPARE(f.reloads(), 1);

        // Leads back to the fake backend. The queued 409 has been used by now, so this save
        // succeeds.
        ApiClient::instance().setBaseUrl(f.backend.baseUrl());
        // Taken as a starting point because the two rows differ: the refused POST has been
        // counted, the one to the unreachable server has not.
        const int before = f.backend.count("POST", "/work-logs");
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&] { return !f.dialog() && f.reloads() == 2; }));
        // Time for a surplus request to arrive: the failed attempt must not be sent once more
        // beside the new one.
        QTest::qWait(100);
        QCOMPARE(f.backend.count("POST", "/work-logs"), before + 1);
    }

    // Values no real entry has are refused with a reason, nothing is sent, and the dialog
    // keeps them for correcting. Typed key by key, "1e309" leaves 1e30 behind: refused too.
    void absurdValuesAreRefused_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bar");
        // Too large for a 32-bit integer, yet still a number: it must be reported as out of range
        // and not become 0, as text like "abc" does.
        QTest::newRow("break of 99999999999999 minutes")
            << "Break (m)" << "99999999999999" << "The break must be between 0 and 10,080 minutes.";
        QTest::newRow("negative break") << "Break (m)" << "-30" << "The break must be between 0 and 10,080 minutes.";
        // The rate is read as the keys come in: "1e3" is 1000, "1e30" still reads, but "1e309" is
        // beyond the range of a double. The last readable value stays and breaks the limit.
        QTest::newRow("rate typed as 1e309") << "€/h" << "1e309" << "The hourly rate must be between 0 and 1,000,000,000.";
        QTest::newRow("tax over 100") << "Tax %" << "1000" << "Tax % must be between 0 and 100.";
    }
    void absurdValuesAreRefused()
    {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(QString, bar);
        SignedInFixture f(kLogs);
        TolvarDialogs::showManual(&f.window, *f.controllers);
        f.window.show();
        QWidget *dialog = f.dialog();
        // One field is changed and the rest keep their defaults. In the rate and tax rows the
        // unpaid 60 minutes on an entry of zero length would be a reason to refuse as well, so the
        // expected text also fixes that the range message is the one shown.
        type(field(dialog, label), text);
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&] { return MessageBar::current(&f.window); }));
        QCOMPARE(MessageBar::current(&f.window)->text(), bar);
        QCOMPARE(f.dialog(), dialog);
        // Gives a request sent in spite of the message time to be counted.
        QTest::qWait(50);
        QCOMPARE(f.backend.count("POST", "/work-logs"), 0);
    }

    // A record that lacks what the editor reads opens with dashes; it is saved only once
    // the date and times are known, and never with invented ones.
    void editRecordWithMissingKeys()
    {
        // With the clock at 14:05 on 7 March, an invented date or time would appear in the rows in
        // place of the dashes.
        SignedInFixture f(kLogs, Json{{"company", "ACME"}}, QDateTime(QDate(2025, 3, 7), QTime(14, 5), Qt::LocalTime));
        f.backend.handle("PUT", "/work-logs/bare", [](const FakeBackend::Request &request) {
            return FakeBackend::Reply::json(request.json());
        });
        // A start of null and an end that is not there at all must be treated alike. The id is
        // enough to make this an edit, saved with PUT.
        TolvarDialogs::showManual(&f.window, *f.controllers, WorkLog::fromJson(Json{{"id", "bare"}, {"start_time", nullptr}}));
        f.window.show();
        QWidget *dialog = f.dialog();
        QCOMPARE(pickerRow(dialog, "dateRow")->title(), QStringLiteral("Date: —"));
        QCOMPARE(pickerRow(dialog, "startRow")->subtitle(), QStringLiteral("—"));
        QCOMPARE(pickerRow(dialog, "endRow")->subtitle(), QStringLiteral("—"));
        // The field is really empty and the dash is its placeholder, so the dash cannot be read as
        // input.
        QCOMPARE(field(dialog, QStringLiteral("Break (m)"))->text(), QString());
        QCOMPARE(field(dialog, QStringLiteral("Break (m)"))->placeholderText(), QStringLiteral("—"));
        QCOMPARE(field(dialog, QStringLiteral("Tax %"))->text(), QString());
        // Index -1 means that no project is chosen; the first one in the list must not be taken by
        // default.
        QCOMPARE(dialog->findChild<QComboBox *>()->currentIndex(), -1);

        click(button(dialog, QStringLiteral("SAVE SESSION")));
        // Checked without waiting, because the refusal happens during the click and needs no
        // reply.
        QVERIFY(MessageBar::current(&f.window));
        QTest::qWait(50);
        QCOMPARE(f.backend.count("PUT", "/work-logs/bare"), 0);

        // The one date serves both start and end, so three picks complete the record.
        pickDate(f, dialog, QDate(2025, 3, 3));
        pickTime(f, dialog, "startRow", QTime(8, 0));
        pickTime(f, dialog, "endRow", QTime(12, 0));
        click(button(dialog, QStringLiteral("SAVE SESSION")));
        QVERIFY(TestSupport::waitUntil([&]() { return !f.dialog(); }));
        // Apart from the picked times, what the record lacks is sent as a default: project
        // "Manual", an unpaid break of 0, and rates and tax of 0.0.
        QCOMPARE(body(f.backend.requestsTo("PUT", "/work-logs/bare").first()),
                 QStringLiteral(R"({"project_name":"Manual","start_time":"2025-03-03T08:00:00.000",)"
                                R"("end_time":"2025-03-03T12:00:00.000","hourly_rate":0.0,"daily_flat_rate":0.0,)"
                                R"("break_minutes":0,"include_break":false,"saved_tax":0.0})"));
    }

    void closeIconClosesWithoutSaving()
    {
        SignedInFixture f(kLogs);
        TolvarDialogs::showManual(&f.window, *f.controllers);
        f.window.show();
        QWidget *dialog = f.dialog();
        QToolButton *close = nullptr;
        // The button is found by its accessible name, so that name has to stay "Close" for this
        // test to work.
        for (auto *b : dialog->findChildren<QToolButton *>())
            if (b->accessibleName() == QLatin1String("Close"))
                close = b;
        QVERIFY(close);
        click(close);
        QVERIFY(!f.dialog());
        // Gives a request sent while closing time to arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(f.backend.count("POST", "/work-logs"), 0);
    }
};

// The generated main() creates the QApplication that initTestCase hands to the theme, then runs
// the slots of the class.
QTEST_MAIN(TstManualEntry)
#include "tst_manual_entry.moc"
