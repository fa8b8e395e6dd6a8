#pragma once

#include "ui/widgets/figure_label.h"

#include <QList>
#include <QString>
#include <QWidget>

class QScrollArea;

namespace tolvar {

class Calculator;
class DashboardCard;
class QuickActionsCard;

// "Desk": the business dashboard. Five cards in a scrolling area: above 950 units of width
// three top-aligned columns (42 : 33 : 25) — "Overview" over the projects "Uninvoiced",
// the summary "Uninvoiced" over "Tax Liability", and "Quick Actions" — else one column.
// Only the month's hours, the cash flow and the tax liability come from data; the charts,
// the bars and the "Uninvoiced" rows are fixed sample content.
class DashboardView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWideAbove = 950;

    struct Figures
    {
        QString currency;
        double hours = 0;
        double gross = 0;
        double taxTotal = 0;
    };

    explicit DashboardView(Calculator &calculator, QWidget *parent = nullptr);

    void setFigures(const Figures &figures);
    bool isWide() const { return m_wide; }
    // The width three columns need, each as wide as its widest card's minimum.
    int wideMinimumWidth() const;

    FigureLabel *monthHours() const { return m_monthHours; }
    FigureLabel *cashFlow() const { return m_cashFlow; }
    FigureLabel *taxLiability() const { return m_taxLiability; }
    QuickActionsCard *quickActions() const { return m_quickActions; }
    // The cards in the order they are laid out (column by column when wide).
    QList<DashboardCard *> cardsInOrder() const;

Q_SIGNALS:
    void createInvoiceRequested();
    void manualHoursRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    DashboardCard *buildOverviewCard();
    DashboardCard *buildUninvoicedSummaryCard();
    DashboardCard *buildUninvoicedProjectsCard();
    DashboardCard *buildTaxLiabilityCard();
    void arrange(bool wide);

    QScrollArea *m_scroll;
    QWidget *m_page;
    DashboardCard *m_overview;
    DashboardCard *m_summary;
    DashboardCard *m_projects;
    DashboardCard *m_taxLiabilityCard;
    QuickActionsCard *m_quickActions;
    FigureLabel *m_monthHours = nullptr;
    FigureLabel *m_cashFlow = nullptr;
    FigureLabel *m_taxLiability = nullptr;
    bool m_wide = false;
    bool m_arranged = false;
};

} // namespace tolvar
