// The business screen: its tab buttons, the body it shows, the dashboard's figures and both
// layouts, the calculator from mouse and keyboard, and the timer page over it.
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/business/period_figures.h"
#include "core/session/auth_controller.h"
#include "signed_in_fixture.h"
#include "ui/business/clients_panel.h"
#include "ui/business/dashboard_view.h"
#include "ui/business/quick_actions_card.h"
#include "ui/business/stats_screen.h"
#include "ui/profile/profile_screen.h"
#include "ui/timetracking/timer_screen.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace tolvar;

using namespace Lookup;
using Reply = FakeBackend::Reply;

namespace {

Json workLog(const char *start, const char *end, double rate, double tax)
{
    return Json{{"id", start},        {"project_name", "Survey"}, {"start_time", start},  {"end_time", end},
                {"hourly_rate", rate}, {"daily_flat_rate", 0.0},  {"break_minutes", 0}, {"include_break", false},
                {"saved_tax", tax}};
}

// The fixture's clock stands at 7 March 2025, 09:00: the period runs from 5 February.
const Json kLogs = Json::array({workLog("2025-03-03T08:00:00", "2025-03-03T12:30:00", 40.0, 20.0),
                                workLog("2025-03-04T08:00:00", "2025-03-04T10:00:00", 40.0, 20.0),
                                workLog("2025-01-10T08:00:00", "2025-01-10T18:00:00", 99.0, 0.0)});

struct Shown
{
    AuthController auth; // outlives the screen in the fixture's window
    SignedInFixture f{kLogs, Json{{"company", "ACME"}, {"currency", "$"}}};
    StatsScreen *screen = nullptr;

    explicit Shown(int width = 1280)
    {
        f.backend.on("GET", "/invoices", Reply::json(Json::array({Json{{"id", "i1"}, {"total_amount", 121.0}, {"tax_percent", 21.0}}})));
        f.backend.on("GET", "/expenses", Reply::json(Json::array({Json{{"id", "e1"}, {"amount", 30.0}}})));
        f.window.resize(width, 800);
        screen = new StatsScreen(*f.controllers, auth, &f.window);
        f.window.layout()->addWidget(screen);
        f.window.show();
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QVERIFY(TestSupport::waitUntil([&]() { return f.backend.count("GET", "/estimates") == 1 && !bookkeeping().isLoading(); }));
    }

    BookkeepingController &bookkeeping() { return f.controllers->get<BookkeepingController>(); }
    ProfileController &profile() { return f.controllers->get<ProfileController>(); }

    QStringList tabLabels() const
    {
        QStringList out;
        for (QPushButton *b : screen->tabButtons())
            out << QStringLiteral("%1=%2").arg(b->text()).arg(b->property("subTabIndex").toInt());
        return out;
    }
    int separators() const
    {
        int n = 0;
        for (QLabel *l : screen->findChildren<QLabel *>(QStringLiteral("tabSeparator")))
            n += l->isHidden() ? 0 : 1; // shown with the next layout pass
        return n;
    }
    QPushButton *tab(const QString &label) const
    {
        for (QPushButton *b : screen->tabButtons())
            if (b->text() == label)
                return b;
        return nullptr;
    }
};

} // namespace

class TstStatsScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    }

    // The lists are asked for once, after the first frame, and the dashboard shows the
    // period's figures: 6.5 hours at 40 (the January log is outside), the invoice's 121, and
    // the tax of the logs (20 % of 260) plus the invoice's VAT (21).
    void dashboardShowsThePeriodFigures()
    {
        Shown s;
        QCOMPARE(s.f.backend.count("GET", "/invoices"), 1);
        QCOMPARE(s.screen->activeSubTab(), int(StatsScreen::desk));
        DashboardView *desk = s.screen->dashboard();
        QVERIFY(desk);
        QCOMPARE(desk->monthHours()->text(), QStringLiteral("6"));
        QCOMPARE(desk->cashFlow()->text(), QStringLiteral("$381"));
        QCOMPARE(desk->taxLiability()->text(), QStringLiteral("$73"));
        QCOMPARE(s.screen->figures().expensesTotal, 30.0);

        // An override recomputes everything at once.
        s.screen->setRateOverrideText(QStringLiteral("60"));
        QCOMPARE(desk->cashFlow()->text(), QStringLiteral("$511"));
        s.screen->setRateOverrideText(QString());
        QCOMPARE(desk->cashFlow()->text(), QStringLiteral("$381"));

        // A reload that changes the lists updates the same dashboard in place.
        s.f.backend.on("GET", "/invoices", Reply::json(Json::array()));
        QCoro::waitFor(s.bookkeeping().loadData());
        QCOMPARE(s.screen->dashboard(), desk);
        QCOMPARE(desk->cashFlow()->text(), QStringLiteral("$260"));
    }

    // A figure from an absurd record (a rate of 1e300 written straight to the backend) or a
    // long year shrinks and is shortened in the middle to fit its card, at every width; the
    // whole figure stays in the tooltip and the accessible name.
    void longFiguresFitTheirCards_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("gross");
        QTest::newRow("absurd, narrow") << 480 << -1e300;
        QTest::newRow("absurd, wide") << 1920 << -1e300;
        QTest::newRow("a long year, narrow") << 480 << 12345678.0;
        QTest::newRow("ordinary, narrow") << 480 << 381.0;
    }
    void longFiguresFitTheirCards()
    {
        QFETCH(int, width);
        QFETCH(double, gross);
        Shown s(width);
        DashboardView *desk = s.screen->dashboard();
        desk->setFigures({QStringLiteral("$"), 6, gross, 73});
        QCoreApplication::processEvents();
        FigureLabel *label = desk->cashFlow();
        const QString whole = QStringLiteral("$") + wholeNumberText(gross);
        QCOMPARE(label->figure(), whole);
        QCOMPARE(label->accessibleName(), whole);
        QCOMPARE(label->toolTip(), whole);
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->contentsRect().width());
        const QRect card = label->parentWidget()->rect();
        QVERIFY2(card.contains(QRect(label->mapTo(label->parentWidget(), QPoint(0, 0)), label->size())),
                 "the figure stays inside its card");
        if (whole.size() < 8)
            QCOMPARE(label->text(), whole);
    }

    // While the lists load, a progress indicator stands in for the body, whatever the tab.
    void progressWhileLoading()
    {
        Shown s;
        QVERIFY(!s.screen->isShowingProgress());
        Reply slow = Reply::json(Json::array());
        slow.delayMs = 300;
        s.f.backend.enqueue("GET", "/invoices", slow);
        s.screen->setActiveSubTab(StatsScreen::profile);
        bool done = false;
        auto loadBody = [&]() -> QCoro::Task<> { co_await s.bookkeeping().loadData(); done = true; };
        auto load = loadBody();
        QVERIFY(s.screen->isShowingProgress());
        QVERIFY(TestSupport::waitUntil([&]() { return done; }));
        QVERIFY(!s.screen->isShowingProgress());
        QVERIFY(qobject_cast<ProfileScreen *>(s.screen->body()));
    }

    // The buttons follow the module toggles; every button keeps its index, the separators
    // sit between the buttons shown; a module switched off under its tab leaves an empty body.
    void tabButtonsFollowTheToggles()
    {
        Shown s;
        QCOMPARE(s.tabLabels(), (QStringList{"Desk=0", "Invoices=1", "Expenses=3", "Clients=4", "Tax Vault=2"}));
        QCOMPARE(s.separators(), 4);

        QCoro::waitFor(s.profile().updateFeatureToggles(true, true, true, false));
        QCOMPARE(s.tabLabels(), (QStringList{"Desk=0", "Invoices=1", "Expenses=3", "Tax Vault=2"}));
        QCOMPARE(s.separators(), 3);

        click(s.tab(QStringLiteral("Expenses")));
        QCOMPARE(s.screen->activeSubTab(), int(StatsScreen::expenses));
        QVERIFY(s.tab(QStringLiteral("Expenses"))->font().bold());
        QVERIFY(!s.tab(QStringLiteral("Desk"))->font().bold());
        QCoro::waitFor(s.profile().updateFeatureToggles(false, true, false, false));
        QCOMPARE(s.tabLabels(), (QStringList{"Desk=0", "Tax Vault=2"}));
        QCOMPARE(s.screen->activeSubTab(), int(StatsScreen::expenses));
        QCOMPARE(s.screen->body()->objectName(), QStringLiteral("emptyBody"));

        click(s.tab(QStringLiteral("Tax Vault")));
        QCOMPARE(s.screen->activeSubTab(), int(StatsScreen::taxVault));
        click(s.tab(QStringLiteral("Desk")));
        QVERIFY(s.screen->dashboard());
    }

    // A screen reader's toggle action on a tab button (it checks the button without a click)
    // opens that tab; toggling the active tab leaves it active. Exactly one button is checked.
    void screenReaderTogglesTabs()
    {
        Shown s;
        const auto toggle = [&](const QString &label) {
            QAccessible::queryAccessibleInterface(s.tab(label))->actionInterface()->doAction(
                QAccessibleActionInterface::toggleAction());
        };
        const auto checked = [&]() {
            QStringList out;
            for (QPushButton *b : s.screen->tabButtons())
                if (b->isChecked())
                    out << b->text();
            return out;
        };
        QCOMPARE(checked(), QStringList{"Desk"});

        toggle(QStringLiteral("Clients"));
        QCOMPARE(s.screen->activeSubTab(), int(StatsScreen::clients));
        QVERIFY(qobject_cast<ClientsPanel *>(s.screen->body()));
        QCOMPARE(checked(), QStringList{"Clients"});

        toggle(QStringLiteral("Clients"));
        QCOMPARE(s.screen->activeSubTab(), int(StatsScreen::clients));
        QCOMPARE(checked(), QStringList{"Clients"});

        // A click on the active tab keeps it checked as well.
        click(s.tab(QStringLiteral("Clients")));
        QCOMPARE(checked(), QStringList{"Clients"});
        click(s.tab(QStringLiteral("Desk")));
        QVERIFY(s.screen->dashboard());
        QCOMPARE(checked(), QStringList{"Desk"});
    }

    // The settings icon shows the profile screen in place; "Desk" leads back. "Create Invoice"
    // on the dashboard opens the invoices tab.
    void settingsAndCreateInvoice()
    {
        Shown s;
        click(s.screen->settingsButton());
        QCOMPARE(s.screen->activeSubTab(), int(StatsScreen::profile));
        QVERIFY(qobject_cast<ProfileScreen *>(s.screen->body()));
        click(s.tab(QStringLiteral("Desk")));
        QVERIFY(s.screen->dashboard());

        click(button<QPushButton>(s.screen->dashboard(), QStringLiteral("Create Invoice")));
        QCOMPARE(s.screen->activeSubTab(), int(StatsScreen::invoices));
        QVERIFY(TestSupport::waitUntil([&]() { return s.tab(QStringLiteral("Invoices"))->font().bold(); }));
    }

    // Three columns when the cards have more than 950 units, one column otherwise.
    void layoutSwitchesAt950()
    {
        Shown s(1280);
        DashboardView *desk = s.screen->dashboard();
        QVERIFY(desk->isWide());
        const QList<DashboardCard *> cards = desk->cardsInOrder();
        // Overview (42) wider than Tax Liability's column (33) wider than Quick Actions (25).
        QVERIFY(cards[0]->width() > cards[3]->width());
        QVERIFY(cards[3]->width() > cards[4]->width());
        QCOMPARE(cards[0]->x(), cards[1]->x());   // one column: Overview over the projects card
        QVERIFY(cards[4]->y() < cards[1]->y());   // Quick Actions at the top of its column

        s.f.window.resize(990, 800); // 950 for the cards: not more than 950
        QVERIFY(TestSupport::waitUntil([&]() { return !desk->isWide(); }));
        const QList<DashboardCard *> column = desk->cardsInOrder();
        QCOMPARE(column[0]->titleLabel()->text(), QStringLiteral("Overview"));
        QCOMPARE(column[4], static_cast<DashboardCard *>(desk->quickActions()));
        QVERIFY(TestSupport::waitUntil([&]() { return column[1]->y() > column[0]->y(); }));
        for (int i = 1; i < column.size(); ++i) {
            QCOMPARE(column[i]->x(), column[0]->x());
            QVERIFY(column[i]->y() > column[i - 1]->y());
        }

        s.f.window.resize(991, 800);
        QVERIFY(TestSupport::waitUntil([&]() { return desk->isWide(); }));
    }

    void calculatorByMouseAndKeyboard()
    {
        Shown s;
        CalculatorPanel *calc = s.screen->dashboard()->quickActions()->calculator();
        QCOMPARE(calc->display()->text(), QStringLiteral("7157.0"));
        for (const char *key : {"7", "/", "2", "="})
            click(calc->key(QString::fromLatin1(key)));
        QCOMPARE(calc->display()->text(), QStringLiteral("3.50"));
        QVERIFY(calc->hasFocus()); // a click gives the keyboard to the calculator

        QTest::keyClick(calc, Qt::Key_Delete);
        QTest::keyClicks(calc, QStringLiteral("12*12"));
        QTest::keyClick(calc, Qt::Key_Return);
        QCOMPARE(calc->display()->text(), QStringLiteral("144"));
        QTest::keyClick(calc, Qt::Key_Backspace);
        QCOMPARE(calc->display()->text(), QStringLiteral("14"));
        QTest::keyClicks(calc, QStringLiteral("50%"));
        QCOMPARE(calc->display()->text(), QStringLiteral("14.5"));

        // A long number shrinks to fit the display.
        QTest::keyClick(calc, Qt::Key_Delete);
        QCOMPARE(calc->display()->textScale(), 1.0);
        QTest::keyClicks(calc, QString(40, QLatin1Char('9')));
        QVERIFY(calc->display()->textScale() < 1.0);
    }

    // "Manually Add Hours" opens the timer as a page; Back and Escape return to the business
    // screen with the calculator as it was.
    void manuallyAddHoursAndBack()
    {
        Shown s;
        CalculatorPanel *calc = s.screen->dashboard()->quickActions()->calculator();
        calc->setFocus();
        QTest::keyClicks(calc, QStringLiteral("12+"));

        click(s.screen->dashboard()->quickActions()->manualHoursButton());
        QVERIFY(s.screen->timerPage());
        QVERIFY(s.screen->timerPage()->isVisible());
        QVERIFY(s.screen->timerPage()->findChild<TimerScreen *>());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!s.screen->timerPage());
        QVERIFY(s.screen->dashboard()->isVisible());

        QCOMPARE(calc->display()->text(), QStringLiteral("12"));
        QCOMPARE(s.screen->calculator().operand(), 12.0);
        QTest::keyClicks(calc, QStringLiteral("3="));
        QCOMPARE(calc->display()->text(), QStringLiteral("15"));

        click(s.screen->dashboard()->quickActions()->manualHoursButton());
        click(button<QToolButton>(s.screen->timerPage(), QStringLiteral("Back")));
        QVERIFY(!s.screen->timerPage());
        QCOMPARE(calc->display()->text(), QStringLiteral("15"));
    }

    void scanReceiptShowsItsNotice()
    {
        Shown s;
        click(s.screen->dashboard()->quickActions()->scanReceiptButton());
        MessageBar *bar = MessageBar::current(s.screen);
        QVERIFY(bar);
        QCOMPARE(bar->text(), QStringLiteral("Receipt OCR scanner loaded. Point camera at paper receipts!"));
        QCOMPARE(bar->tone(), MessageBar::Tone::accent);
    }

    // The account ended: the dashboard counts nothing of it, and a next account whose loads
    // fail does not bring it back.
    void droppedAccountIsNotCounted()
    {
        Shown s;
        QCOMPARE(s.screen->dashboard()->cashFlow()->text(), QStringLiteral("$381"));
        s.bookkeeping().dropAccountData();
        for (const char *list : {"/invoices", "/expenses", "/clients", "/estimates"})
            s.f.backend.on("GET", QString::fromLatin1(list), Reply::error(500, QStringLiteral("unavailable")));
        QCoro::waitFor(s.bookkeeping().loadData());
        QCOMPARE(s.screen->figures().invoicesTotal, 0.0);
        QCOMPARE(s.screen->figures().expensesTotal, 0.0);
        QCOMPARE(s.screen->dashboard()->cashFlow()->text(), QStringLiteral("$260"));
    }
};

QTEST_MAIN(TstStatsScreen)
#include "tst_stats_screen.moc"
