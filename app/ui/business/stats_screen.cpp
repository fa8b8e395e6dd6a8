/*
 * Holds the business pages behind a row of tabs and keeps one page body alive at a time. Changes
 * in the profile, the bookkeeping or the work logs, another tab and an edited override all lead to
 * refresh(), which renews the tab buttons, computes the period's figures, replaces the body if a
 * different one is wanted and hands the figures on. What must outlast a body, such as the
 * calculator and the override texts, is kept in the screen. The timer page is a second page
 * stacked over all this, built on request and deleted when closed.
 */
#include "ui/business/stats_screen.h"

#include "core/app_controllers.h"
#include "core/backend/decimal.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/detached.h"
#include "core/platform/clock.h"
#include "core/profile/profile_controller.h"
#include "core/timetracking/work_logs_controller.h"
#include "ui/business/clients_panel.h"
#include "ui/business/dashboard_view.h"
#include "ui/business/expenses_panel.h"
#include "ui/business/invoices_panel.h"
#include "ui/business/quick_actions_card.h"
#include "ui/business/tax_vault.h"
#include "ui/profile/profile_screen.h"
#include "ui/timetracking/timer_screen.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// Left to right; the tax vault is always there, three others follow the module toggles.
struct TabButton
{
    // The position in subTabs(), not the place on the bar: the tax vault is third in that table
    // but the last button.
    int index;
    bool (*shown)(const ProfileController &);
};

// Settings has no entry, so it gets no button in the row; the settings icon in the top bar opens
// it.
const QList<TabButton> &buttonOrder()
{
    static const QList<TabButton> order = {
        {StatsScreen::desk, [](const ProfileController &) { return true; }},
        {StatsScreen::invoices, [](const ProfileController &p) { return p.showInvoices(); }},
        {StatsScreen::expenses, [](const ProfileController &p) { return p.showExpenses(); }},
        {StatsScreen::clients, [](const ProfileController &p) { return p.showClients(); }},
        {StatsScreen::taxVault, [](const ProfileController &) { return true; }},
    };
    return order;
}

// An index without an entry here counts as not shown, which includes Settings; wantedBody()
// therefore deals with that one first.
bool subTabShown(int index, const ProfileController &profile)
{
    for (const TabButton &button : buttonOrder())
        if (button.index == index)
            return button.shown(profile);
    return false;
}

// The body of a sub-tab whose panel is not part of this screen yet, or whose module is off.
QWidget *emptyBody(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("emptyBody"));
    return box;
}

// Negative, so it can never be a position in subTabs().
constexpr int kEmptyBox = -1;
constexpr int kTopBarHeight = 64;

} // namespace

// The entries' order defines the sub-tab indexes, so moving one means changing the index constants
// with it. The creators run only when buildBody() calls them, and they get the screen as an
// argument because the one static table serves every instance.
const PageTable<StatsScreen> &StatsScreen::subTabs()
{
    static const PageTable<StatsScreen> table = {
        {QStringLiteral("Desk"), QString(),
         [](StatsScreen &screen, QWidget *parent) -> QWidget * {
             auto *dashboard = new DashboardView(screen.m_calculator, parent);
             connect(dashboard, &DashboardView::createInvoiceRequested, &screen,
                     [&screen]() { screen.setActiveSubTab(invoices); });
             connect(dashboard, &DashboardView::manualHoursRequested, &screen, &StatsScreen::openTimerPage);
             return dashboard;
         }},
        {QStringLiteral("Invoices"), QString(),
         [](StatsScreen &screen, QWidget *parent) -> QWidget * {
             return new InvoicesPanel(screen.m_controllers, parent);
         }},
        {QStringLiteral("Tax Vault"), QString(),
         [](StatsScreen &screen, QWidget *parent) -> QWidget * {
             // This panel is deleted when another tab opens. The texts live in the screen and are
             // passed to each new panel, so what was typed is not lost with the old one.
             return new TaxVaultPanel(screen, screen.m_controllers, screen.m_rateOverrideText,
                                      screen.m_taxOverrideText, parent);
         }},
        {QStringLiteral("Expenses"), QString(),
         [](StatsScreen &screen, QWidget *parent) -> QWidget * {
             return new ExpensesPanel(screen.m_controllers, parent);
         }},
        {QStringLiteral("Clients"), QString(),
         [](StatsScreen &screen, QWidget *parent) -> QWidget * {
             return new ClientsPanel(screen.m_controllers, parent);
         }},
        {QStringLiteral("Settings"), QStringLiteral("settings"),
         [](StatsScreen &screen, QWidget *parent) -> QWidget * {
             return new ProfileScreen(screen.m_controllers, screen.m_auth, parent);
         }},
    };
    return table;
}

StatsScreen::StatsScreen(AppControllers &controllers, AuthController &auth, QWidget *parent)
    : QWidget(parent),
      m_controllers(controllers),
      m_auth(auth),
      m_profile(controllers.get<ProfileController>()),
      m_bookkeeping(controllers.get<BookkeepingController>()),
      m_workLogs(controllers.get<WorkLogsController>()),
      m_pages(new QStackedWidget(this)),
      m_businessPage(new QWidget(m_pages)),
      m_stack(new QStackedWidget(m_businessPage)),
      m_bodyHolder(new QWidget(m_stack))
{
    setObjectName(QStringLiteral("statsScreen"));
    setProperty("tolvarPage", true);
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("Dashboard"));

    const std::shared_ptr<Clock> clock = controllers.services().clock;
    // The period is set here, from the service clock or, without one, the system time. refresh()
    // works with this stored period and does not ask the clock again.
    m_period = Period::lastThirtyDays(clock ? clock->now() : QDateTime::currentDateTime());

    auto *progressPage = new QWidget(m_stack);
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->addWidget(new BusyIndicator(36, progressPage), 0, Qt::AlignCenter);
    // The progress page has to be added first: isShowingProgress() and refresh() rely on it being
    // page 0 and the body holder page 1.
    m_stack->addWidget(progressPage);
    auto *holderLayout = new QVBoxLayout(m_bodyHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_bodyHolder);

    auto *business = new QVBoxLayout(m_businessPage);
    business->setContentsMargins(0, 0, 0, 0);
    business->setSpacing(0);
    business->addWidget(buildTopBar());
    business->addWidget(m_stack, 1);
    m_pages->addWidget(m_businessPage);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    connect(&m_profile, &ProfileController::changed, this, &StatsScreen::refresh);
    connect(&m_bookkeeping, &BookkeepingController::changed, this, &StatsScreen::refresh);
    connect(&m_workLogs, &WorkLogsController::changed, this, &StatsScreen::refresh);
    // Comes last because it needs the stack, the holder's layout and the top bar; it also builds
    // the first body.
    refresh();
}

StatsScreen::~StatsScreen() = default;

// The bar has two lines, and the tabs start in the upper one. fitTopBar() moves their holder
// between the lines, so the holder, its slot and the glyphs are remembered here.
QWidget *StatsScreen::buildTopBar()
{
    auto *bar = new QWidget(m_businessPage);
    bar->setObjectName(QStringLiteral("businessTopBar"));
    bar->setFixedHeight(kTopBarHeight);
    m_topBar = bar;
    auto *rows = new QVBoxLayout(bar);
    rows->setContentsMargins(20, 10, 20, 10);
    rows->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    rows->addLayout(row);
    // In a narrow window the tabs take a line of their own rather than being cut.
    m_tabLine = new QHBoxLayout;
    m_tabLine->setSpacing(0);
    rows->addLayout(m_tabLine);

    // The product's initial in an accent-bordered badge.
    auto *monogram = Ui::label(QStringLiteral("T"), Theme::font(18, QFont::Bold), Theme::color(Theme::kAccent), bar);
    monogram->setObjectName(QStringLiteral("monogram"));
    monogram->setAlignment(Qt::AlignCenter);
    monogram->setFixedSize(36, 36);
    monogram->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 2px solid %1; border-radius: 9px;")
                                .arg(Theme::css(Theme::kAccent), Theme::css(Theme::kAccent, 0.1)));
    monogram->setAccessibleName(QStringLiteral("Tolvar Hours"));
    row->addWidget(monogram);
    row->addSpacing(24);

    m_tabHolder = new QWidget(bar);
    m_tabHolder->setObjectName(QStringLiteral("subTabs"));
    m_tabRow = new QHBoxLayout(m_tabHolder);
    m_tabRow->setContentsMargins(0, 0, 0, 0);
    m_tabRow->setSpacing(10);
    row->addWidget(m_tabHolder);
    // Monogram and spacing are items 0 and 1, so the slot is 2; fitTopBar() puts the holder back
    // there. Items added in front of the tabs have to come before this line.
    m_tabSlot = row->count() - 1;
    row->addStretch(1);

    m_settings = Ui::iconButton(QStringLiteral("settings"), Theme::color(0xFFFFFFFF, 0.7), 22,
                                QStringLiteral("Profile and settings"), bar);
    connect(m_settings, &QToolButton::clicked, this, [this]() { setActiveSubTab(profile); });
    row->addWidget(m_settings);
    row->addSpacing(16);
    // Window-control glyphs: decoration only, they react to nothing.
    for (const char *glyph : {"remove", "crop_square", "close"}) {
        auto *symbol = Ui::symbol(QString::fromLatin1(glyph), Theme::color(0xFFFFFFFF, 0.3), 16, {}, bar);
        symbol->setObjectName(QStringLiteral("windowGlyph"));
        row->addSpacing(10);
        row->addWidget(symbol);
        m_glyphs << symbol;
    }
    return bar;
}

// Chooses between one line and two by comparing the width with what the tabs need, and moves
// things only when the answer changes. refresh() calls it after rebuilding the buttons, since
// their texts decide the result.
void StatsScreen::fitTopBar()
{
    if (!m_topBar || !m_tabHolder)
        return;
    // The monogram, the settings button, the glyphs and the margins take about this much.
    constexpr int kAround = 260;
    // What the tabs need in the top line, at their full size.
    const QFontMetrics bold(Theme::font(16, QFont::Bold));
    int tabs = 0;
    for (QPushButton *button : std::as_const(m_tabButtons))
        tabs += bold.horizontalAdvance(button->text()) + 16 + 10 + 20; // padding, spacing, separator
    // With five labels 350 wide in all, the tabs need 350 + 5 × 46 = 580. A window of 800 is below
    // 580 + 260 = 840 and gets the second line; one of 840 does not.
    const bool compact = width() < tabs + kAround;
    // m_placed lets the first pass through even if the mode already agrees. Later buttons need no
    // pass of their own, as rebuildTabButtons() picks their font by the current mode.
    if (compact == m_compactTopBar && m_placed)
        return;
    m_placed = true;
    m_compactTopBar = compact;
    // On a line of their own the tabs are a little smaller and closer, so all of them fit.
    m_tabRow->setSpacing(compact ? 4 : 10);
    for (QPushButton *button : std::as_const(m_tabButtons))
        button->setFont(Theme::font(compact ? 14 : 16, button->isChecked() ? QFont::Bold : QFont::Normal));
    // The cast relies on buildTopBar() having added the upper line as the first item of the bar's
    // layout.
    auto *row = static_cast<QHBoxLayout *>(m_topBar->layout()->itemAt(0)->layout());
    // The holder is in one of the two lines; removing it from the other does nothing, so the code
    // need not know which.
    row->removeWidget(m_tabHolder);
    m_tabLine->removeWidget(m_tabHolder);
    if (compact)
        m_tabLine->addWidget(m_tabHolder, 0, Qt::AlignLeft);
    else
        row->insertWidget(m_tabSlot, m_tabHolder);
    for (QWidget *glyph : std::as_const(m_glyphs))
        glyph->setVisible(!compact);
    m_topBar->setFixedHeight(compact ? kTopBarHeight + 40 : kTopBarHeight);
}

void StatsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitTopBar();
}

// Replaces the whole row of buttons, but only when the active tab or the set of shown tabs has
// changed. refresh() calls it on every data change, and needless rebuilding would throw away
// buttons in use.
void StatsScreen::rebuildTabButtons()
{
    // The active index comes first, then the shown ones in bar order: "0,0,1,3,4,2" for the desk
    // with all modules on, "0,0,1,4,2" once expenses are off.
    QStringList signature{QString::number(m_activeSubTab)};
    QList<int> shown;
    for (const TabButton &button : buttonOrder()) {
        if (button.shown(m_profile)) {
            shown << button.index;
            signature << QString::number(button.index);
        }
    }
    const QString joined = signature.join(QLatin1Char(','));
    if (joined == m_tabSignature)
        return;
    m_tabSignature = joined;

    // Keep the keyboard on the tab button that had it.
    int focusedIndex = -1;
    // Looked up before the old buttons are hidden, because a hidden widget loses the focus. If
    // that tab is no longer shown, none of the new buttons takes it.
    for (QPushButton *button : m_tabButtons)
        if (button->hasFocus())
            focusedIndex = button->property("subTabIndex").toInt();
    // Later: the button that was clicked may be the one asking for this.
    for (QWidget *widget : std::as_const(m_tabWidgets)) {
        // Hidden at once, since deletion waits for the event loop and old and new buttons would
        // otherwise stand side by side until then.
        widget->hide();
        widget->deleteLater();
    }
    m_tabWidgets.clear();
    m_tabButtons.clear();

    QWidget *bar = m_tabHolder;
    for (int i = 0; i < shown.size(); ++i) {
        const int index = shown[i];
        const bool active = index == m_activeSubTab;
        auto *button = new QPushButton(subTabs()[index].label, bar);
        button->setProperty("subTabIndex", index);
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        button->setAccessibleName(button->text());
        button->setCheckable(true);
        // Set before toggled is connected; otherwise building the active button would already call
        // setActiveSubTab().
        button->setChecked(active);
        button->setFont(Theme::font(m_compactTopBar ? 14 : 16, active ? QFont::Bold : QFont::Normal));
        // The keyboard's place is a dotted white ring, as on the navigation tiles: an underline
        // or an accent would read as a second selected tab. A click leaves no ring behind.
        button->setFocusPolicy(Qt::TabFocus);
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid transparent;"
                           " border-radius: 6px; padding: 5px 5px; }"
                           "QPushButton:hover { color: %2; }"
                           "QPushButton:focus { border: 1px dotted %3; }")
                .arg(active ? Theme::css(Theme::kAccent) : Theme::css(0xFFFFFFFF, 0.7),
                     active ? Theme::css(Theme::kAccent) : Theme::css(0xFFFFFFFF, 0.9), Theme::css(0xFFFFFFFF, 0.6)));
        // The checked state follows the active tab. Checking a button, by a click or by a
        // screen reader's toggle action (which does not click), opens its tab; the active tab
        // cannot be unchecked.
        connect(button, &QPushButton::toggled, this, [this, button, index](bool on) {
            if (on)
                setActiveSubTab(index);
            else if (index == m_activeSubTab)
                button->setChecked(true);
        });
        m_tabRow->addWidget(button);
        button->show(); // at once, not with the next layout pass
        m_tabWidgets << button;
        m_tabButtons << button;
        if (index == focusedIndex)
            button->setFocus(Qt::OtherFocusReason);
        if (i + 1 < shown.size()) {
            auto *separator = Ui::label(QStringLiteral("|"), Theme::font(16), Theme::color(0xFFFFFFFF, 0.24), bar);
            separator->setObjectName(QStringLiteral("tabSeparator"));
            m_tabRow->addWidget(separator);
            separator->show();
            m_tabWidgets << separator;
        }
    }
}

QList<QPushButton *> StatsScreen::tabButtons() const { return m_tabButtons; }

// The index is not checked here: wantedBody() turns one that is out of range or switched off into
// the empty box.
void StatsScreen::setActiveSubTab(int index)
{
    if (index == m_activeSubTab)
        return;
    m_activeSubTab = index;
    refresh();
}

FigureOverrides StatsScreen::overrides() const
{
    FigureOverrides out;
    // Text that cannot be read is ignored (the tax vault says why), not taken as 0.
    if (m_rateOverrideArmed && m_rateOverride)
        out.hourlyRate = *m_rateOverride;
    if (m_taxOverridePercent)
        out.taxPercent = *m_taxOverridePercent;
    return out;
}

// The text is kept as typed next to the value read from it, which is empty if the text cannot be
// read. The sub-tab stays the same, so refresh() leaves the body in place and typing is not
// interrupted.
void StatsScreen::setRateOverrideText(const QString &text)
{
    m_rateOverrideText = text;
    m_rateOverride = OverrideReading::read(OverrideReading::Field::hourlyRate, text).value;
    m_rateOverrideArmed = true;
    refresh();
}

void StatsScreen::setTaxOverrideText(const QString &text)
{
    m_taxOverrideText = text;
    m_taxOverridePercent = OverrideReading::read(OverrideReading::Field::taxPercent, text).value;
    refresh();
}

bool StatsScreen::isShowingProgress() const { return m_stack->currentIndex() == 0; }

// Null whenever the body is another panel or does not exist yet, so callers have to test it.
DashboardView *StatsScreen::dashboard() const { return qobject_cast<DashboardView *>(m_body.data()); }

int StatsScreen::wantedBody() const
{
    if (m_activeSubTab == profile)
        return profile;
    // With invoices active and their module switched off, the result is the empty box.
    // m_activeSubTab keeps its value, so the panel returns when the module is switched on again.
    if (m_activeSubTab < 0 || m_activeSubTab > clients || !subTabShown(m_activeSubTab, m_profile))
        return kEmptyBox;
    return m_activeSubTab;
}

QWidget *StatsScreen::buildBody(int key)
{
    // Tested before the table is used, as -1 is not a valid position in it.
    if (key == kEmptyBox)
        return emptyBody(m_bodyHolder);
    return subTabs()[key].create(*this, m_bodyHolder);
}

// The order matters: the bar is fitted to the new buttons, and the figures are computed before the
// body that receives them is built or updated.
void StatsScreen::refresh()
{
    rebuildTabButtons();
    fitTopBar();

    m_figures = periodFigures(m_workLogs.logs(), m_bookkeeping.invoices(), m_bookkeeping.expenses(), overrides(),
                              m_period);

    // The body is built again only when another sub-tab is to be shown; a reload updates it
    // in place, so the dashboard keeps its scroll position and the calculator its focus.
    const int wanted = wantedBody();
    if (wanted != m_bodyKey) {
        // Asked before the old body is hidden, which would take the focus away. The first tab
        // button then receives it, so the keyboard is not left without a place.
        const bool hadFocus = m_body && Ui::isWithin(QApplication::focusWidget(), m_body);
        if (m_body) {
            // Later: a button of the old body ("Create Invoice") may be what asked for this.
            m_body->hide();
            m_body->deleteLater();
        }
        m_body = buildBody(wanted);
        m_bodyKey = wanted;
        m_bodyHolder->layout()->addWidget(m_body);
        if (hadFocus && !m_tabButtons.isEmpty())
            m_tabButtons.first()->setFocus(Qt::OtherFocusReason);
    }
    // One body exists at a time, so at most one of the two casts succeeds; the other panels get
    // nothing from here.
    if (DashboardView *desk = dashboard())
        desk->setFigures({m_profile.currency(), m_figures.hours, m_figures.gross, m_figures.taxTotal});
    if (auto *vault = qobject_cast<TaxVaultPanel *>(m_body.data()))
        vault->refresh();

    // While the bookkeeping loads, the progress page covers the body, which has nevertheless been
    // built and updated underneath.
    m_stack->setCurrentIndex(m_bookkeeping.isLoading() ? 0 : 1);
}

void StatsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_firstShow)
        return;
    // Cleared before the timer is set, so hiding and showing the screen again does not ask for a
    // second load.
    m_firstShow = false;
    // Once, after the first frame: the lists are asked for when the screen is first seen.
    QPointer<StatsScreen> self(this);
    QTimer::singleShot(0, this, [self]() {
        if (self)
            detached(self->m_bookkeeping.loadData(), QStringLiteral("Bookkeeping load failed: "));
    });
}

// At most one timer page exists: a request while one is open does nothing. Each opening builds a
// new TimerScreen, which closeTimerPage() deletes with the page.
void StatsScreen::openTimerPage()
{
    if (m_timerPage)
        return;
    auto *page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("timerPage"));
    page->setProperty("tolvarPage", true);
    page->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(page);
    header->setFixedHeight(56);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 20, 8);
    headerRow->setSpacing(8);
    auto *back = Ui::iconButton(QStringLiteral("arrow_back"), Qt::white, 24, QStringLiteral("Back"), header);
    back->setObjectName(QStringLiteral("timerPageBack"));
    headerRow->addWidget(back);
    headerRow->addWidget(Ui::label(QStringLiteral("Track Hours"), Theme::font(18, QFont::Bold), Qt::white, header));
    headerRow->addStretch(1);
    layout->addWidget(header);
    layout->addWidget(new TimerScreen(m_controllers, page), 1);

    connect(back, &QToolButton::clicked, this, &StatsScreen::closeTimerPage);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
    // Escape works only while the focus is on this page or something inside it, so it does not act
    // on the business page.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this]() {
        // A dialog on top takes Escape for itself.
        if (!ModalOverlay::top(this))
            closeTimerPage();
    });

    m_timerPage = page;
    m_pages->addWidget(page);
    m_pages->setCurrentWidget(page);
    // Moves the focus onto the new page, which the Escape shortcut needs in order to work straight
    // away.
    back->setFocus(Qt::OtherFocusReason);
}

void StatsScreen::closeTimerPage()
{
    if (!m_timerPage)
        return;
    m_pages->setCurrentWidget(m_businessPage);
    // Deferred because this runs from a signal of the page's own back button or shortcut, which
    // must not be destroyed while it is still emitting.
    m_timerPage->deleteLater();
    // Until the event loop deletes the page the pointer would still be set, and openTimerPage()
    // would refuse to open a new one.
    m_timerPage.clear();
    // The focus goes back to the button that opens the page, if the desk is the current body.
    if (DashboardView *desk = dashboard())
        desk->quickActions()->manualHoursButton()->setFocus(Qt::OtherFocusReason);
}

} // namespace tolvar
