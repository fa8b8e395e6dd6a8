/*
 * Drives the history screen with simulated clicks and key presses and compares its cards with
 * scripted replies from a fake backend. A test builds its own SignedInFixture, shows the screen on
 * it, and puts replies in place before the action that fetches them. A successful delete or a
 * refresh signal leads to a new GET, and the cards change once that reply has arrived. The tests
 * therefore wait on the loading flag and on the reload count, in which the first load counts as 1.
 */
#include "signed_in_fixture.h"
#include "ui/widgets/message_bar.h"

#include "ui/timetracking/history_screen.h"
#include "ui/timetracking/manual_entry_dialog.h"
#include "core/timetracking/tolvar_refresh.h"
#include "ui/timetracking/work_log_list_model.h"
#include "ui/widgets/card_list_view.h"

#include <QLabel>
#include <QScrollBar>

using namespace tolvar;

using namespace Lookup;

// QTest passes row values through QVariant, so Json must be a known metatype before
// addColumn<Json> and QFETCH(Json, ...) compile. The macro has to stand at global scope.
Q_DECLARE_METATYPE(Json)

namespace {

// The defaults span 8:30 with an unpaid 30-minute break, so a card made from them shows 08:00
// hours. Tests change or erase single keys to reach the other cases.
Json workLog(const char *id, const char *project, const char *start = "2025-03-07T09:00:00.000",
             const char *end = "2025-03-07T17:30:00.000")
{
    return Json{{"id", id}, {"project_name", project}, {"start_time", start}, {"end_time", end},
                {"hourly_rate", 40.0}, {"daily_flat_rate", 0.0}, {"break_minutes", 30}, {"include_break", false},
                {"saved_tax", 21.0}};
}

// Reads the display role row by row, so comparing the result checks the number and order of the
// cards as well as their names.
QStringList titles(const QAbstractItemModel *model)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data().toString();
    return out;
}

// Clicks the card of `row`: on its body, or on the action icon in `slot`.
void clickCard(CardListView *list, int row, int actionSlot = -1)
{
    const QModelIndex index = list->model()->index(row, 0);
    // The rectangle below is in viewport coordinates, so the card must be in view first; otherwise
    // the click could land outside the visible area.
    list->scrollTo(index);
    const QRect item = list->visualRect(index);
    const QPoint at = actionSlot < 0 ? QPoint(item.left() + 60, item.center().y())
                                     : list->cardDelegate()->actionRect(item, actionSlot).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// QTest finds the private slots through the meta-object and runs them in the order of declaration.
// A slot named after a test plus "_data" is no test itself: it supplies the rows for which that
// test is repeated.
class TstHistoryScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library take over the TZ value just set, before a test turns a time into
        // local time.
        tzset();
        qputenv("TOLVAR_LOGO_PATH", "/nonexistent/logo.png");
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    }

    // A reload keeps the old cards until the new list arrives.
    void reloadKeepsOldCards()
    {
        SignedInFixture f(Json::array({workLog("1", "Alpha"), workLog("2", "Beta")}));
        FakeBackend::Reply slow = FakeBackend::Reply::json(Json::array({workLog("3", "Gamma")}));
        // Holds the reload open long enough for the checks in the middle to see it running.
        slow.delayMs = 300;
        f.backend.enqueue("GET", "/work-logs", slow);
        auto *screen = f.show<HistoryScreen>();
        QVERIFY(!screen->isShowingProgress());
        QCOMPARE(titles(screen->model()), (QStringList{"Alpha", "Beta"}));

        tolvarRefresh().send();
        // Without this wait the next three checks could pass before the reload has even begun.
        QVERIFY(TestSupport::waitUntil([&]() { return f.workLogs().isLoading(); }));
        QVERIFY(!screen->isShowingProgress());
        QVERIFY(screen->list()->isVisible());
        QCOMPARE(titles(screen->model()), (QStringList{"Alpha", "Beta"}));
        QVERIFY(TestSupport::waitUntil([&]() { return !f.workLogs().isLoading(); }));
        QCOMPARE(titles(screen->model()), QStringList{"Gamma"});
    }

    // While the first load runs and nothing is loaded, a progress indicator shows.
    void firstLoadShowsProgress()
    {
        SignedInFixture f;
        // Forget the loaded list: a new user's controller before its first reply.
        f.controllers = std::make_unique<AppControllers>(PlatformServices{f.preferences, nullptr, nullptr, f.clock});
        FakeBackend::Reply slow = FakeBackend::Reply::json(Json::array({workLog("1", "Alpha")}));
        slow.delayMs = 300;
        // Queued before the screen is shown, because showing it starts the load.
        f.backend.enqueue("GET", "/work-logs", slow);
        auto *screen = f.show<HistoryScreen>(); // creates and attaches the controller
        QVERIFY(f.workLogs().isLoading());
        QVERIFY(screen->isShowingProgress());
        QVERIFY(TestSupport::waitUntil([&]() { return !f.workLogs().isLoading(); }));
        QVERIFY(!screen->isShowingProgress());
        QCOMPARE(titles(screen->model()), QStringList{"Alpha"});
    }

    // Hours are end minus start, less the break unless include_break is set: 09:00 to 17:30 is
    // 8:30, so 08:00 with the break unpaid and 08:30 with it paid. A missing value turns into a
    // dash, not into a guess.
    void cardTexts_data()
    {
        QTest::addColumn<Json>("record");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("unpaid break") << workLog("1", "Alpha") << "Alpha" << "Mar 7 • 08:00 hours";
        Json paid = workLog("2", "Alpha");
        paid["include_break"] = true;
        QTest::newRow("paid break") << paid << "Alpha" << "Mar 7 • 08:30 hours";
        Json night = workLog("3", "Night", "2025-03-07T22:00:00.000", "2025-03-08T06:00:00.000");
        night["break_minutes"] = 0;
        QTest::newRow("past midnight") << night << "Night" << "Mar 7 • 08:00 hours";
        // A span of zero less 30 unpaid minutes: the negative result is shown with its sign and
        // not cut off at zero.
        QTest::newRow("break longer than the span")
            << workLog("4", "Short", "2025-03-07T09:00:00.000", "2025-03-07T09:00:00.000") << "Short" << "Mar 7 • -00:30 hours";
        // From 01:30 to 09:30 UTC is 8:00, less the unpaid 30 minutes 07:30. Berlin is one hour
        // ahead on that day, so the start falls on the 8th in local time too.
        QTest::newRow("zone designated start") // 23:30 at -02:00 is 01:30 on the 8th in UTC
            << workLog("5", "Remote", "2025-03-07T23:30:00-02:00", "2025-03-08T09:30:00Z") << "Remote" << "Mar 8 • 07:30 hours";
        Json noProject = workLog("6", "x");
        noProject.erase("project_name");
        QTest::newRow("no project") << noProject << "—" << "Mar 7 • 08:00 hours";
        Json numberProject = workLog("7", "x");
        numberProject["project_name"] = 42;
        QTest::newRow("project as a number") << numberProject << "42" << "Mar 7 • 08:00 hours";
        Json noStart = workLog("8", "Alpha");
        noStart.erase("start_time");
        // Without a start there is neither a date nor a span, so both halves become dashes.
        QTest::newRow("no start") << noStart << "Alpha" << "— • — hours";
        Json noBreak = workLog("9", "Alpha");
        noBreak.erase("break_minutes");
        // An unpaid break has to be subtracted, so without its minutes the hours are unknown; the
        // date does not depend on it and still shows.
        QTest::newRow("unpaid break without minutes") << noBreak << "Alpha" << "Mar 7 • — hours";
        QTest::newRow("empty record") << Json::object() << "—" << "— • — hours";
    }

    void cardTexts()
    {
        QFETCH(Json, record);
        SignedInFixture f(Json::array({record}));
        auto *screen = f.show<HistoryScreen>();
        const QModelIndex index = screen->model()->index(0, 0);
        QTEST(index.data(CardRole::Title).toString(), "title");
        // value(0) gives an empty string for an empty list, so a card without subtitles fails the
        // comparison instead of reading out of range.
        QTEST(index.data(CardRole::Subtitles).toStringList().value(0), "subtitle");
        QFETCH(QString, title);
        QVERIFY(index.data(Qt::AccessibleTextRole).toString().startsWith(title + QStringLiteral(", ")));
        // Painting the card must cope as well.
        QVERIFY(!screen->list()->viewport()->grab().isNull());
    }

    // The delete icon deletes at once: one DELETE, one event, one reload; the card goes
    // with the reload. Deleting the last card leaves an empty list without any text.
    void deleteSendsOneRequestAndOneReload()
    {
        SignedInFixture f(Json::array({workLog("1", "Alpha"), workLog("2", "Beta")}));
        f.backend.on("DELETE", "/work-logs/2", FakeBackend::Reply::empty(204));
        f.backend.on("DELETE", "/work-logs/1", FakeBackend::Reply::empty(204));
        auto *screen = f.show<HistoryScreen>();
        // The two lists are used in order: the reload after the first delete gets Alpha alone, the
        // one after the second gets nothing.
        f.backend.enqueue("GET", "/work-logs", FakeBackend::Reply::json(Json::array({workLog("1", "Alpha")})));
        f.backend.enqueue("GET", "/work-logs", FakeBackend::Reply::json(Json::array()));

        clickCard(screen->list(), 1, 0);
        // Count 2 is the reload caused by this delete; the loading flag makes sure that its reply
        // is in before the titles are read.
        QVERIFY(TestSupport::waitUntil([&]() { return f.reloads() == 2 && !f.workLogs().isLoading(); }));
        QCOMPARE(f.backend.count("DELETE", "/work-logs/2"), 1);
        QCOMPARE(titles(screen->model()), QStringList{"Alpha"});
        QVERIFY(!f.dialog()); // the icon does not open the editor

        // The second delete goes by keyboard, which needs the focus on the list and a current
        // card.
        screen->list()->setFocus();
        screen->list()->setCurrentIndex(screen->model()->index(0, 0));
        QTest::keyClick(screen->list(), Qt::Key_Delete);
        QVERIFY(TestSupport::waitUntil([&]() { return f.reloads() == 3 && !f.workLogs().isLoading(); }));
        QCOMPARE(f.backend.count("DELETE", "/work-logs/1"), 1);
        QCOMPARE(screen->model()->rowCount(), 0);
        QVERIFY(!screen->isShowingProgress());
        QVERIFY(screen->list()->isVisible());
        // Apart from the heading, a visible label with text would be a message about the empty
        // list.
        for (QLabel *label : screen->findChildren<QLabel *>())
            QVERIFY2(!label->isVisible() || label->text() == QLatin1String("HISTORY") || label->text().isEmpty(),
                     qPrintable(label->text()));
        // The wait above ends as soon as the count reaches 3; the pause gives a surplus reload
        // time to show up.
        QTest::qWait(100);
        QCOMPARE(f.reloads(), 3);
    }

    // A reload (after a delete further down, say) keeps the reader where they were.
    void reloadKeepsScrollPosition()
    {
        Json logs = Json::array();
        for (int i = 0; i < 200; ++i)
            logs.push_back(workLog(std::to_string(i).c_str(), ("P" + std::to_string(i)).c_str()));
        SignedInFixture f(logs);
        auto *screen = f.show<HistoryScreen>();
        CardListView *list = screen->list();
        list->scrollTo(screen->model()->index(150, 0), QAbstractItemView::PositionAtTop);
        const int scrolled = list->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        // The removed record lies below the reader, so row 150 keeps its index. Scroll value and
        // top card must stay the same while the count drops from 200 to 199.
        logs.erase(logs.begin() + 180);
        f.backend.enqueue("GET", "/work-logs", FakeBackend::Reply::json(logs));
        tolvarRefresh().send();
        QVERIFY(TestSupport::waitUntil([&]() { return f.reloads() == 2 && !f.workLogs().isLoading(); }));
        QCOMPARE(screen->model()->rowCount(), 199);
        // Lets pending layout work run, since it could still move the scroll bar.
        QCoreApplication::processEvents();
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        QCOMPARE(list->indexAt(QPoint(40, 20)).row(), 150);
    }

    void failedDeleteKeepsCard()
    {
        SignedInFixture f(Json::array({workLog("1", "Alpha")}));
        f.backend.on("DELETE", "/work-logs/1", FakeBackend::Reply::error(500, QStringLiteral("database down")));
        auto *screen = f.show<HistoryScreen>();
        // Must exist before the click, or the failure message would not be recorded.
        TestSupport::LogCapture log;
        clickCard(screen->list(), 0, 0);
        QVERIFY(TestSupport::waitUntil([&]() { return log.contains(QStringLiteral("Work log delete failed: database down")); }));
        QTest::qWait(100);
        // Still 1, the first load: a failed delete asks for no reload.
        QCOMPARE(f.reloads(), 1);
        QCOMPARE(titles(screen->model()), QStringList{"Alpha"});
    }

    // A failed delete says why and keeps the card; once the server is back, one press deletes.
    void failedDeleteIsReported_data()
    {
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("bar");
        QTest::newRow("server stopped") << true << "Not deleted: Could not reach the server";
        QTest::newRow("server refuses") << false << "Not deleted: Work log not found";
    }
    void failedDeleteIsReported()
    {
        QFETCH(bool, serverDown);
        QFETCH(QString, bar);
        SignedInFixture f(Json::array({workLog("1", "Alpha")}));
        auto *screen = f.show<HistoryScreen>();
        // With the unreachable address the reason comes from the client; the 404 carries a text
        // from the server, which the bar must repeat.
        if (serverDown)
            ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        else
            f.backend.enqueue("DELETE", "/work-logs/1", FakeBackend::Reply::error(404, QStringLiteral("Work log not found")));
        clickCard(screen->list(), 0, 0);
        QVERIFY(TestSupport::waitUntil([&] { return MessageBar::current(&f.window); }));
        QCOMPARE(MessageBar::current(&f.window)->text(), bar);
        QCOMPARE(MessageBar::current(&f.window)->tone(), MessageBar::Tone::error);
        QCOMPARE(titles(screen->model()), QStringList{"Alpha"});
        QCOMPARE(f.reloads(), 1);

        // The ApiClient instance is shared, so its address has to be put back for the retry to
        // reach the fake backend.
        ApiClient::instance().setBaseUrl(f.backend.baseUrl());
        f.backend.on("DELETE", "/work-logs/1", FakeBackend::Reply::empty(204));
        f.backend.on("GET", "/work-logs", FakeBackend::Reply::json(Json::array()));
        // A refused attempt has already been counted and one to an unreachable server has not, so
        // the retry is measured as a difference.
        const int before = f.backend.count("DELETE", "/work-logs/1");
        clickCard(screen->list(), 0, 0);
        QVERIFY(TestSupport::waitUntil([&] { return screen->model()->rowCount() == 0; }));
        QCOMPARE(f.backend.count("DELETE", "/work-logs/1"), before + 1);
    }

    // A click on a card, or Enter on the current one, opens the editor of that record.
    void cardOpensEditor()
    {
        SignedInFixture f(Json::array({workLog("1", "Alpha"), workLog("2", "Beta")}));
        auto *screen = f.show<HistoryScreen>();
        clickCard(screen->list(), 1);
        auto *editor = qobject_cast<ManualEntryDialog *>(f.dialog());
        QVERIFY(editor);
        QCOMPARE(field(editor, QStringLiteral("New Project"))->text(), QStringLiteral("Beta"));
        // Closed first, so that the dialog found after Enter is the second editor and not this
        // one.
        ModalOverlay::top(&f.window)->closeOverlay();

        screen->list()->setFocus();
        screen->list()->setCurrentIndex(screen->model()->index(0, 0));
        QTest::keyClick(screen->list(), Qt::Key_Return);
        editor = qobject_cast<ManualEntryDialog *>(f.dialog());
        QVERIFY(editor);
        QCOMPARE(field(editor, QStringLiteral("New Project"))->text(), QStringLiteral("Alpha"));
        QCOMPARE(f.backend.count("DELETE", "/work-logs/1"), 0);
    }

    // This test process cannot load the logo (see initTestCase): the history icon stands in.
    void logoFallsBackToHistoryIcon()
    {
        SignedInFixture f;
        auto *screen = f.show<HistoryScreen>();
        // The logo label must not exist at all; being hidden would not be enough.
        QVERIFY(!screen->findChild<QLabel *>(QStringLiteral("historyLogo")));
        QVERIFY(screen->findChild<QLabel *>(QStringLiteral("historyIcon"))->isVisible());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated meta-object code has to be
// included below for the program to link.
QTEST_MAIN(TstHistoryScreen)
#include "tst_history_screen.moc"
