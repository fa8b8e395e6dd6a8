/*
 * Drives the timer screen against a fake backend and a clock that tests move by hand, from the
 * buttons on the screen to the body of the POST. A typical test builds its own signed-in fixture,
 * shows the screen, presses play, coffee or stop, fills in the dialog that stop opens and presses
 * SAVE. Saving is asynchronous, so the checks first wait for the dialog to go, a log line, a
 * message bar or a count. The fixture's reload count is 1 after the first load and 2 after a
 * successful save, which tells success from failure.
 */
#include "signed_in_fixture.h"

#include "ui/timetracking/finish_session_dialog.h"
#include "core/timetracking/timer_controller.h"
#include "ui/timetracking/timer_screen.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

using namespace tolvar;

using namespace Lookup;

namespace {

// Builds one log as the backend would send it. Without a tax the key is left out altogether, not
// sent as null.
Json workLog(const char *project, std::optional<Json> savedTax)
{
    Json log{{"id", std::string("id-") + project},
             {"project_name", project},
             {"start_time", "2025-03-06T09:00:00.000"},
             {"end_time", "2025-03-06T17:00:00.000"},
             {"hourly_rate", 40.0},
             {"daily_flat_rate", 0.0},
             {"break_minutes", 30},
             {"include_break", false}};
    if (savedTax)
        log["saved_tax"] = *savedTax;
    return log;
}

// The order matters: a project's tax comes from its first log here, so Alpha gives 21.0 and not 5,
// and Beta gives 7 and not 19.5. The repeated names also show that the project list holds a name
// once. Beta's 7 is an integer and Alpha's 21.0 a decimal, because the tax field shows the number
// as it was written.
const Json kLogs = Json::array({workLog("Alpha", Json(21.0)), workLog("Beta", Json(7)), workLog("Beta", Json(19.5)),
                                workLog("NoTax", std::nullopt), workLog("Alpha", Json(5))});

// Returns null when no tool button below root has that object name.
QToolButton *control(QWidget *root, const char *name) { return root->findChild<QToolButton *>(QLatin1String(name)); }

QString lastPostBody(const FakeBackend &backend)
{
    const auto posts = backend.requestsTo("POST", "/work-logs");
    return posts.isEmpty() ? QString() : TestSupport::jsonText(posts.last().json());
}

} // namespace

class TstTimerScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    // Stop on an idle timer: the session is the time the dialog was open, no break,
    // project "Unnamed", the remembered tax 21.
    void saveWithNothingTyped()
    {
        // The fixture's clock stands at 2025-03-07 09:00:00, the base of the start and end times
        // expected in these tests.
        SignedInFixture f(kLogs);
        auto *screen = f.show<TimerScreen>();
        auto &timer = f.controllers->get<TimerController>();

        // Nothing was started, so the session begins when this press opens the dialog.
        click(control(screen, "stopButton"));
        QWidget *dialog = f.dialog();
        QVERIFY(qobject_cast<FinishSessionDialog *>(dialog));
        // The end is taken at SAVE, not at the opening: 09:00:00 plus 90 seconds gives 09:01:30.
        f.clock->advanceSecs(90);
        click(button(dialog, QStringLiteral("SAVE")));

        // The second reload comes after the POST has been answered, so by then the request is
        // recorded and the dialog and session can be checked.
        QVERIFY(TestSupport::waitUntil([&]() { return f.reloads() == 2; }));
        QCOMPARE(lastPostBody(f.backend),
                 QStringLiteral(R"({"project_name":"Unnamed","start_time":"2025-03-07T09:00:00.000",)"
                                R"("end_time":"2025-03-07T09:01:30.000","hourly_rate":0.0,"daily_flat_rate":0.0,)"
                                R"("break_minutes":0,"include_break":false,"saved_tax":21.0})"));
        QVERIFY(!f.dialog());
        QVERIFY(!timer.sessionStart());
    }

    // Stop during a break ends it; the break minutes include the running break. Choosing a
    // project takes the tax of its first log; a decimal comma in a rate stores 0.
    void saveAfterBreakWithProjectAndRates()
    {
        SignedInFixture f(kLogs);
        auto *screen = f.show<TimerScreen>();
        auto &timer = f.controllers->get<TimerController>();

        click(control(screen, "playButton"));
        f.clock->advanceSecs(600);
        click(control(screen, "coffeeButton"));
        // The clock has now moved 600 + 89 = 689 seconds, so the session ends at 09:11:29. The 89
        // seconds of break are sent as 1 minute, not rounded up to 2.
        f.clock->advanceSecs(89);
        click(control(screen, "stopButton"));
        // Stop ends the break and holds the timer in one press, and the ticker is gone as well, so
        // the time stands still while the dialog is open.
        QVERIFY(!timer.isOnBreak());
        QVERIFY(!timer.isRunning());
        QVERIFY(!timer.ticker());

        QWidget *dialog = f.dialog();
        QVERIFY(dialog);
        auto *project = dialog->findChild<QComboBox *>();
        // Five logs give three entries, as the second Alpha and the second Beta add none.
        QCOMPARE(project->count(), 3); // Alpha, Beta, NoTax
        QVERIFY(choose(project, QStringLiteral("Beta")));
        QCOMPARE(field(dialog, QStringLiteral("Tax %"))->text(), QStringLiteral("7"));
        // Beta comes first so that the field holds 7; only then does it show that a project
        // without a tax neither clears nor replaces the text.
        QVERIFY(choose(project, QStringLiteral("NoTax"))); // no saved tax: left alone
        QCOMPARE(field(dialog, QStringLiteral("Tax %"))->text(), QStringLiteral("7"));
        // Back to Beta, since the project selected at SAVE is the one that is sent.
        QVERIFY(choose(project, QStringLiteral("Beta")));
        // One rate is typed with a point and the other with a comma; both are expected as 12.5 in
        // the body.
        type(field(dialog, QStringLiteral("€/hour")), QStringLiteral("12.5"));
        type(field(dialog, QStringLiteral("€/flat")), QStringLiteral("12,5"));
        click(dialog->findChild<QCheckBox *>());
        click(button(dialog, QStringLiteral("SAVE")));

        QVERIFY(TestSupport::waitUntil([&]() { return !f.dialog(); }));
        QCOMPARE(lastPostBody(f.backend),
                 QStringLiteral(R"({"project_name":"Beta","start_time":"2025-03-07T09:00:00.000",)"
                                R"("end_time":"2025-03-07T09:11:29.000","hourly_rate":12.5,"daily_flat_rate":12.5,)"
                                R"("break_minutes":1,"include_break":true,"saved_tax":7.0})"));
        // A successful save also clears the session, so the next one starts from zero.
        QVERIFY(!timer.sessionStart());
        QCOMPARE(timer.time(), QStringLiteral("00:00:00"));
    }

    // Project choice, project text and tax text live as long as the screen; rates and
    // "Paid Break" start empty at every opening. A single space is a project name.
    void rememberedBetweenOpenings()
    {
        SignedInFixture f(kLogs);
        auto *screen = f.show<TimerScreen>();

        click(control(screen, "stopButton"));
        QWidget *dialog = f.dialog();
        QVERIFY(choose(dialog->findChild<QComboBox *>(), QStringLiteral("Alpha")));
        QCOMPARE(field(dialog, QStringLiteral("Tax %"))->text(), QStringLiteral("21.0")); // as the backend wrote it
        // Typed text takes precedence over the selected project: the request carries the space,
        // although Alpha is selected. The space is neither trimmed nor treated as empty.
        type(field(dialog, QStringLiteral("New Project Name")), QStringLiteral(" "));
        // Replaces the 21.0 that choosing Alpha filled in; the typed text is what is sent and what
        // the next opening shows.
        type(field(dialog, QStringLiteral("Tax %")), QStringLiteral("19"));
        type(field(dialog, QStringLiteral("€/hour")), QStringLiteral("30"));
        click(dialog->findChild<QCheckBox *>());
        click(button(dialog, QStringLiteral("SAVE")));
        QVERIFY(TestSupport::waitUntil([&]() { return !f.dialog(); }));
        const Json sent = f.backend.requestsTo("POST", "/work-logs").last().json();
        QCOMPARE(sent["project_name"], Json(" "));
        QCOMPARE(sent["saved_tax"], Json(19.0));

        click(control(screen, "stopButton"));
        // Fetched again because the first dialog closed with the save; the old pointer must not be
        // used any more.
        dialog = f.dialog();
        QCOMPARE(dialog->findChild<QComboBox *>()->currentText(), QStringLiteral("Alpha"));
        QCOMPARE(field(dialog, QStringLiteral("New Project Name"))->text(), QStringLiteral(" "));
        QCOMPARE(field(dialog, QStringLiteral("Tax %"))->text(), QStringLiteral("19"));
        QCOMPARE(field(dialog, QStringLiteral("€/hour"))->text(), QString());
        QCOMPARE(field(dialog, QStringLiteral("€/flat"))->text(), QString());
        QVERIFY(!dialog->findChild<QCheckBox *>()->isChecked());
        // With the project text cleared, the remembered choice names the project.
        type(field(dialog, QStringLiteral("New Project Name")), QString());
        click(button(dialog, QStringLiteral("SAVE")));
        QVERIFY(TestSupport::waitUntil([&]() { return !f.dialog(); }));
        QCOMPARE(f.backend.requestsTo("POST", "/work-logs").last().json()["project_name"], Json("Alpha"));
    }

    // A failed save keeps the dialog and the session as they were and sends no event;
    // DISCARD then ends the session without sending anything.
    void failedSaveKeepsDialogOpen()
    {
        SignedInFixture f(kLogs);
        // This handler answers each POST to the path, so the second SAVE below fails too and
        // DISCARD still finds a session to end.
        f.backend.handle("POST", "/work-logs", [](const FakeBackend::Request &) {
            return FakeBackend::Reply::error(500, QStringLiteral("database down"));
        });
        auto *screen = f.show<TimerScreen>();
        auto &timer = f.controllers->get<TimerController>();
        click(control(screen, "playButton"));
        f.clock->advanceSecs(3600);
        click(control(screen, "stopButton"));
        QWidget *dialog = f.dialog();
        type(field(dialog, QStringLiteral("New Project Name")), QStringLiteral("Kept"));

        // Has to exist before the click, or the message of the failed save could be logged before
        // anyone listens.
        TestSupport::LogCapture log;
        click(button(dialog, QStringLiteral("SAVE")));
        QVERIFY(TestSupport::waitUntil([&]() { return log.contains(QStringLiteral("Work log save failed: database down")); }));
        // Leaves time for a late close or reload, which the checks below would then notice.
        QTest::qWait(50);
        // Compares pointers: it must be the same dialog, not a new one with the text copied over.
        QCOMPARE(f.dialog(), dialog);
        QCOMPARE(field(dialog, QStringLiteral("New Project Name"))->text(), QStringLiteral("Kept"));
        // 3600 seconds since play; the failure has not reset the held time.
        QCOMPARE(timer.time(), QStringLiteral("01:00:00"));
        QVERIFY(timer.sessionStart());
        QCOMPARE(f.reloads(), 1);

        click(button(dialog, QStringLiteral("SAVE"))); // can be pressed again
        // The count includes the first failed request, so 2 means that the second press really
        // sent something.
        QVERIFY(TestSupport::waitUntil([&]() { return f.backend.count("POST", "/work-logs") == 2; }));
        // The reload count stays at 1 afterwards, since discarding changes nothing on the server.
        click(button(dialog, QStringLiteral("DISCARD")));
        QVERIFY(!f.dialog());
        QVERIFY(!timer.sessionStart());
        QCOMPARE(timer.time(), QStringLiteral("00:00:00"));
        QCOMPARE(f.reloads(), 1);
    }

    // A failed save says why in a red bar and keeps the dialog, its values and the session;
    // once the server is back, one press saves exactly once.
    void failedSaveIsReported_data()
    {
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("bar");
        // The two rows fail in different places: here no answer comes at all, while in the next
        // the server answers with an error whose text ends up in the bar.
        QTest::newRow("server stopped") << true << "Not saved: Could not reach the server";
        QTest::newRow("server refuses") << false << "Not saved: database down";
    }
    void failedSaveIsReported()
    {
        QFETCH(bool, serverDown);
        QFETCH(QString, bar);
        SignedInFixture f(kLogs);
        auto *screen = f.show<TimerScreen>();
        auto &timer = f.controllers->get<TimerController>();
        click(control(screen, "playButton"));
        f.clock->advanceSecs(3600);
        click(control(screen, "stopButton"));
        QWidget *dialog = f.dialog();
        type(field(dialog, QStringLiteral("New Project Name")), QStringLiteral("Kept"));
        type(field(dialog, QStringLiteral("€/hour")), QStringLiteral("40"));
        // The first case points the shared client at an address that cannot be reached, so the
        // fake backend never sees the request. The second queues a single error reply, which the
        // first SAVE uses up, so the next one gets the backend's normal answer.
        if (serverDown)
            ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        else
            f.backend.enqueue("POST", "/work-logs", FakeBackend::Reply::error(500, QStringLiteral("database down")));

        click(button(dialog, QStringLiteral("SAVE")));
        // There is no current bar until the failure is reported, so a null pointer keeps the wait
        // going.
        QVERIFY(TestSupport::waitUntil([&] { return MessageBar::current(&f.window); }));
        QCOMPARE(MessageBar::current(&f.window)->text(), bar);
        QCOMPARE(MessageBar::current(&f.window)->tone(), MessageBar::Tone::error);
        QCOMPARE(f.dialog(), dialog);
        QCOMPARE(field(dialog, QStringLiteral("New Project Name"))->text(), QStringLiteral("Kept"));
        QCOMPARE(field(dialog, QStringLiteral("€/hour"))->text(), QStringLiteral("40"));
        QVERIFY(timer.sessionStart());
        QCOMPARE(f.reloads(), 1);

        // Changes something only in the server-down case; in the other the address is already this
        // one.
        ApiClient::instance().setBaseUrl(f.backend.baseUrl());
        // Is 0 when the server could not be reached and 1 when it refused, so the final count is
        // compared with this value and not with a fixed number.
        const int before = f.backend.count("POST", "/work-logs");
        click(button(dialog, QStringLiteral("SAVE")));
        QVERIFY(TestSupport::waitUntil([&] { return !f.dialog() && f.reloads() == 2; }));
        // A second POST from the same press would arrive during this wait and break the count
        // below.
        QTest::qWait(100);
        QCOMPARE(f.backend.count("POST", "/work-logs"), before + 1);
        QVERIFY(lastPostBody(f.backend).contains(QStringLiteral(R"("project_name":"Kept")")));
        QVERIFY(!timer.sessionStart());
    }

    // Values no real session has are refused with a reason before anything is sent.
    void absurdValuesAreRefused_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bar");
        // 1e30 reads as a valid number, so it is the range check that has to refuse it.
        QTest::newRow("rate too large") << "€/hour" << "1e30" << "The hourly rate must be between 0 and 1,000,000,000.";
        QTest::newRow("negative flat rate") << "€/flat" << "-5" << "The flat rate must be between 0 and 1,000,000,000.";
        QTest::newRow("tax over 100") << "Tax %" << "250" << "Tax % must be between 0 and 100.";
    }
    void absurdValuesAreRefused()
    {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(QString, bar);
        SignedInFixture f(kLogs);
        auto *screen = f.show<TimerScreen>();
        click(control(screen, "stopButton"));
        QWidget *dialog = f.dialog();
        // The other fields keep their opening values, so the bar can only be about this one.
        type(field(dialog, label), text);
        click(button(dialog, QStringLiteral("SAVE")));
        QVERIFY(TestSupport::waitUntil([&] { return MessageBar::current(&f.window); }));
        QCOMPARE(MessageBar::current(&f.window)->text(), bar);
        QCOMPARE(f.dialog(), dialog);
        // A request is sent asynchronously, so a count of 0 right after the bar would prove
        // little; the pause lets a stray POST arrive.
        QTest::qWait(50);
        QCOMPARE(f.backend.count("POST", "/work-logs"), 0);
    }

    // A click outside closes the dialog and leaves the session held; play resumes it.
    void clickOutsideLeavesSessionHeld()
    {
        SignedInFixture f(kLogs);
        auto *screen = f.show<TimerScreen>();
        auto &timer = f.controllers->get<TimerController>();
        click(control(screen, "playButton"));
        // Kept to show later that play goes on with the same session and does not open a new one.
        const QDateTime start = timer.sessionStart().value();
        f.clock->advanceSecs(120);
        click(control(screen, "stopButton"));
        ModalOverlay *overlay = ModalOverlay::top(&f.window);
        // The point lies near the overlay's top left corner, away from the dialog.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!f.dialog());
        // The 120 seconds up to stop are kept, though the timer no longer runs.
        QCOMPARE(timer.time(), QStringLiteral("00:02:00"));
        QVERIFY(!timer.isRunning());
        click(control(screen, "playButton"));
        QVERIFY(timer.isRunning());
        QCOMPARE(timer.sessionStart().value(), start);
        QCOMPARE(f.backend.count("POST", "/work-logs"), 0);
    }

    // The timer's notifications update texts only: no widget is created or deleted, and
    // the status line follows the break.
    void notificationsOnlyUpdateTexts()
    {
        SignedInFixture f(kLogs);
        auto *screen = f.show<TimerScreen>();
        auto &timer = f.controllers->get<TimerController>();
        auto *box = screen->findChild<TimeTracking::TimeBox *>();
        auto *status = screen->findChild<QLabel *>(QStringLiteral("timerStatus"));
        auto *breakTotal = screen->findChild<QLabel *>(QStringLiteral("breakTotal"));
        // The idle screen already shows this text, so it does not tell whether a session is
        // running.
        QCOMPARE(status->text(), QStringLiteral("SESSION ACTIVE"));

        timer.toggle();
        // Taken after the start, so objects that starting may create are not counted against the
        // notifications.
        const QList<QObject *> before = screen->findChildren<QObject *>();
        for (int second = 1; second <= 5; ++second) {
            f.clock->advanceSecs(1);
            // Sent by hand because the clock is a fake one: the test need not wait for real
            // seconds, and the screen reads the new time from the timer.
            Q_EMIT timer.changed(); // what the ticker does
        }
        QCOMPARE(box->text(), QStringLiteral("00:00:05"));
        timer.pause();
        // 61 seconds, so that both the minute and the second digits of the break total change:
        // 00:01:01.
        f.clock->advanceSecs(61);
        Q_EMIT timer.changed();
        QCOMPARE(status->text(), QStringLiteral("COFFEE BREAK ACTIVE"));
        QVERIFY(box->isOnBreak());
        QCOMPARE(breakTotal->text(), QStringLiteral("Total Break: 00:01:01"));
        // Compares the pointers and their order, so a label replaced by another with the same text
        // would show up as a difference.
        QCOMPARE(screen->findChildren<QObject *>(), before);
        timer.toggle();
        QCOMPARE(status->text(), QStringLiteral("SESSION ACTIVE"));
        QVERIFY(!box->isOnBreak());
    }

    // The digits shrink to fit the box: 100 hours in a narrow window.
    void digitsShrinkToFit()
    {
        SignedInFixture f(kLogs);
        // Done before the screen is shown, so that the first layout already has the narrow width.
        f.window.resize(420, 700);
        auto *screen = f.show<TimerScreen>();
        auto &timer = f.controllers->get<TimerController>();
        auto *box = screen->findChild<TimeTracking::TimeBox *>();
        // The box may take nine tenths of the window: 420 * 0.9 = 378, with one pixel allowed for
        // rounding.
        QVERIFY(box->width() <= 420 * 0.9 + 1);
        // The size fitted to the eight characters of the idle time, to compare with the nine of
        // 100:00:00.
        const qreal regular = box->fittedPixels();
        timer.toggle();
        // The hours run on past 24 and past two digits, which makes the text one character wider.
        f.clock->advanceSecs(100 * 3600);
        Q_EMIT timer.changed();
        QCOMPARE(box->text(), QStringLiteral("100:00:00"));
        QVERIFY(box->fittedPixels() < regular);
        // Measures with the font the box is expected to draw with; another weight or family would
        // make the width check meaningless.
        const QFontMetricsF fm(Theme::monoFont(box->fittedPixels(), QFont::Bold));
        QVERIFY(fm.horizontalAdvance(box->text()) < box->width() - 4);
    }

    // The banner shows and hides with the profile's completeness, on the same screen.
    void bannerFollowsCompleteness()
    {
        // The second argument is the profile the backend serves at first; with only a company it
        // counts as incomplete.
        SignedInFixture f(kLogs, Json{{"company", "ACME"}});
        auto *screen = f.show<TimerScreen>();
        auto &profile = f.controllers->get<ProfileController>();
        // Fetched once and used throughout, so the test relies on the banner being hidden and
        // shown, not rebuilt.
        QWidget *banner = screen->findChild<QWidget *>(QStringLiteral("completenessBanner"));
        QVERIFY(!profile.isComplete());
        QVERIFY(banner->isVisible());

        // Changes only what the backend will answer; the screen learns of it through the
        // loadProfile call below.
        f.backend.on("GET", "/profiles/me",
                     FakeBackend::Reply::json(Json{{"company", "ACME"}, {"social_sec", "X1"},
                                                   {"address", {{"street", "s"}, {"postal", "p"}, {"city", "c"}, {"country", "d"}}}}));
        // waitFor runs the event loop until the coroutine has finished, so the checks can follow
        // directly.
        QCoro::waitFor(profile.loadProfile());
        QCoro::waitFor(profile.saveLogo(QStringLiteral("aGVsbG8=")));
        QVERIFY(profile.isComplete());
        QVERIFY(!banner->isVisible());
        // Removing the logo alone makes the profile incomplete again, so the logo is one of the
        // required parts.
        QCoro::waitFor(profile.saveLogo(std::nullopt));
        QVERIFY(banner->isVisible());
    }

    void manualEntryButtonOpensTheEntryDialog()
    {
        SignedInFixture f(kLogs);
        auto *screen = f.show<TimerScreen>();
        click(screen->findChild<QPushButton *>(QStringLiteral("manualEntryButton")));
        QVERIFY(f.dialog());
        // The object name tells this dialog from the finish dialog, which f.dialog() would return
        // just as well.
        QCOMPARE(f.dialog()->objectName(), QStringLiteral("manualEntryDialog"));
    }
};

QTEST_MAIN(TstTimerScreen)
#include "tst_timer_screen.moc"
