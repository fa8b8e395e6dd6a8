#pragma once

#include "core/business/calculator.h"
#include "core/business/period_figures.h"
#include "ui/widgets/page_table.h"

#include <QPointer>

#include <optional>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QToolButton;
class QStackedWidget;

namespace tolvar {

class AppControllers;
class AuthController;
class BookkeepingController;
class DashboardView;
class ProfileController;
class WorkLogsController;

// "Dashboard": the business screen. A top bar with the sub-tab buttons and a body showing one
// sub-tab: the dashboard ("Desk"), invoices, the tax vault, expenses, clients, or the profile
// screen in place (the settings icon). The sub-tabs keep fixed indices whatever the order of
// their buttons; three of them follow the module toggles. While the bookkeeping lists load,
// the body shows a progress indicator. Every change of the work logs, the bookkeeping lists
// or the profile recomputes the period figures.
//
// "Manually Add Hours" opens the timer as a page over this screen; Back or Escape return to it
// with everything as it was (the calculator included).
class StatsScreen : public QWidget
{
    Q_OBJECT

public:
    enum SubTab { desk = 0, invoices = 1, taxVault = 2, expenses = 3, clients = 4, profile = 5 };

    StatsScreen(AppControllers &controllers, AuthController &auth, QWidget *parent = nullptr);
    ~StatsScreen() override;

    int activeSubTab() const { return m_activeSubTab; }
    void setActiveSubTab(int index);

    const Period &period() const { return m_period; }
    const Calculator &calculator() const { return m_calculator; }
    // The overrides of the tax vault's fields: the rate when armed and its text is not empty,
    // the tax percent when its text is not empty; a text that does not read counts as 0.
    FigureOverrides overrides() const;
    void setRateOverrideText(const QString &text);
    void setTaxOverrideText(const QString &text);
    const PeriodFigures &figures() const { return m_figures; }

    // The sub-tab buttons shown, left to right; each carries its index as "subTabIndex".
    QList<QPushButton *> tabButtons() const;
    QToolButton *settingsButton() const { return m_settings; }
    bool isShowingProgress() const;
    // The body of the active sub-tab (an empty box for a sub-tab not shown); nullptr while none.
    QWidget *body() const { return m_body; }
    DashboardView *dashboard() const;

    void openTimerPage();
    void closeTimerPage();
    QWidget *timerPage() const { return m_timerPage; }

    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The sub-tabs by index: their button labels and how their bodies are built.
    static const PageTable<StatsScreen> &subTabs();

    QWidget *buildTopBar();
    void fitTopBar();
    void rebuildTabButtons();
    QWidget *buildBody(int key);
    int wantedBody() const;

    AppControllers &m_controllers;
    AuthController &m_auth;
    ProfileController &m_profile;
    BookkeepingController &m_bookkeeping;
    WorkLogsController &m_workLogs;

    int m_activeSubTab = desk;
    Period m_period;
    std::optional<double> m_taxOverridePercent; // none while the field is empty or unreadable
    std::optional<double> m_rateOverride;
    bool m_rateOverrideArmed = false;
    QString m_taxOverrideText;
    QString m_rateOverrideText;
    Calculator m_calculator;
    PeriodFigures m_figures;

    QStackedWidget *m_pages;      // the business page, and the timer page over it
    QWidget *m_businessPage;
    QPointer<QWidget> m_timerPage;
    QWidget *m_topBar = nullptr;
    QWidget *m_tabHolder = nullptr; // the sub-tab buttons, in the top line or a line of their own
    QHBoxLayout *m_tabRow = nullptr;
    QHBoxLayout *m_tabLine = nullptr;
    int m_tabSlot = 0;
    bool m_compactTopBar = false;
    bool m_placed = false; // the tabs have been put in one of their two places
    QList<QWidget *> m_glyphs;
    QList<QWidget *> m_tabWidgets; // buttons and separators
    QList<QPushButton *> m_tabButtons;
    QToolButton *m_settings = nullptr;
    QStackedWidget *m_stack;      // progress indicator, or the body
    QWidget *m_bodyHolder;
    QPointer<QWidget> m_body;
    int m_bodyKey = -2;           // which body is built (-1: the empty box)
    QString m_tabSignature;       // the buttons shown and which is active
    bool m_firstShow = true;
};

} // namespace tolvar
