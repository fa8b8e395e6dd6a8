/*
 * Lays out the business dashboard: the constructor builds five cards once, and after that their
 * placing alone changes. The build functions fill the cards and keep pointers to the three figure
 * labels, which setFigures() updates without rebuilding the layout. resizeEvent() compares the
 * inner width with a fixed limit and with wideMinimumWidth(), and calls arrange() when the choice
 * between one and three columns changes. wideMinimumWidth(), arrange() and cardsInOrder() each
 * spell out the grouping of the cards, so a new or moved card must be entered in all three. Button
 * presses leave the view as signals.
 */
#include "ui/business/dashboard_view.h"

#include "core/business/period_figures.h"
#include "ui/business/chart_views.h"
#include "ui/business/dashboard_card.h"
#include "ui/business/quick_actions_card.h"
#include "ui/widgets/figure_label.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// Used for the page margins, between cards and between columns. resizeEvent() and
// wideMinimumWidth() count with it, so a different spacing in arrange() would make their widths
// wrong.
constexpr int kGap = 20;

QColor faint() { return Theme::color(0xFFFFFFFF, 0.54); }

// The figure itself is left to setFigures(). The default of 28 points serves the overview card;
// the tax card passes 24.
FigureLabel *figureLabel(QWidget *parent, const QString &name, int pointSize = 28)
{
    auto *label = new FigureLabel(Theme::font(pointSize, QFont::Bold), parent);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Sample texts wrap rather than widen a narrow column.
QLabel *wrapping(QLabel *label)
{
    label->setWordWrap(true);
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::css(0xFFFFFFFF, 0.08)));
    return line;
}

QPushButton *createInvoiceButton(QWidget *parent, bool compact)
{
    auto *button = Ui::primaryButton(QStringLiteral("Create Invoice"), parent);
    button->setAccessibleName(button->text());
    button->setAutoDefault(false);
    if (compact) {
        button->setFont(Theme::font(11, QFont::Bold));
        button->setStyleSheet(QStringLiteral("padding: 4px 10px; border-radius: 6px;"));
    } else {
        button->setFont(Theme::font(12, QFont::Bold));
        button->setStyleSheet(QStringLiteral("padding: 8px 14px;"));
    }
    // Never narrower than its text: a squeezed column wraps the project name instead.
    button->ensurePolished();
    // The size hint is read after the font and style sheet are set and polished, so the padding of
    // the chosen variant counts in the width.
    button->setMinimumWidth(button->sizeHint().width());
    return button;
}

QWidget *legendRow(QRgb colour, const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *square = new QFrame(row);
    square->setFixedSize(10, 10);
    square->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: 2px;").arg(Theme::css(colour)));
    layout->addWidget(square);
    layout->addWidget(Ui::label(text, Theme::font(12), Theme::color(0xFFFFFFFF, 0.7), row));
    layout->addStretch(1);
    return row;
}

} // namespace

DashboardView::DashboardView(Calculator &calculator, QWidget *parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)), m_page(new QWidget)
{
    setObjectName(QStringLiteral("dashboard"));
    setAccessibleName(QStringLiteral("Desk"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page was created without a parent; from here the scroll area owns it and deletes it
    // together with the cards, which are its children.
    m_scroll->setWidget(m_page);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    m_overview = buildOverviewCard();
    m_summary = buildUninvoicedSummaryCard();
    m_projects = buildUninvoicedProjectsCard();
    m_taxLiabilityCard = buildTaxLiabilityCard();
    m_quickActions = new QuickActionsCard(calculator, m_page);
    connect(m_quickActions, &QuickActionsCard::manualHoursRequested, this, &DashboardView::manualHoursRequested);
    // Starts with one column, so the cards are placed before the first resize event. arrange()
    // reads all five card pointers, so it has to come after the build calls.
    arrange(false);
}

// Both halves have stretch 1 and share the width equally. The stretch at the end of each keeps its
// contents at the top when the other half is taller.
DashboardCard *DashboardView::buildOverviewCard()
{
    auto *card = new DashboardCard(QStringLiteral("Overview"), m_page);
    auto *halves = new QHBoxLayout;
    halves->setSpacing(24);

    auto *left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(Ui::label(QStringLiteral("Month Hours:"), Theme::font(13), faint(), card));
    m_monthHours = figureLabel(card, QStringLiteral("monthHours"));
    left->addWidget(m_monthHours);
    left->addWidget(new BarStrip({{"Jan", 0.4}, {"Feb", 0.8}, {"May", 0.5}, {"Jun", 0.4},
                                  {"Jul", 0.3}, {"Jul", 0.4}, {"Aug", 0.5}, {"Dec", 0.2}},
                                 110, card));
    left->addStretch(1);

    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    right->addWidget(Ui::label(QStringLiteral("Cash Flow:"), Theme::font(13), faint(), card));
    m_cashFlow = figureLabel(card, QStringLiteral("cashFlow"));
    right->addWidget(m_cashFlow);
    right->addWidget(new LineChartView({100, 300, 150, 450, 200, 500, 400}, 110, card));
    right->addWidget(new AxisLabels({"Feb", "Mar", "Apr", "May", "Sen"}, card));
    right->addStretch(1);

    halves->addLayout(left, 1);
    halves->addLayout(right, 1);
    card->content()->addLayout(halves);
    return card;
}

DashboardCard *DashboardView::buildUninvoicedSummaryCard()
{
    auto *card = new DashboardCard(QStringLiteral("Uninvoiced"), m_page);
    // Capturing by reference works because the lambda runs only while this function does; the
    // connection below holds the view and the button, none of the locals.
    auto row = [&](const QString &project, const QString &amount, bool withButton) {
        auto *line = new QHBoxLayout;
        line->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(wrapping(Ui::label(project, Theme::font(14, QFont::Bold), Qt::white, card)));
        texts->addWidget(wrapping(Ui::label(QStringLiteral("Pending Projects"), Theme::font(12), faint(), card)));
        line->addLayout(texts, 1);
        line->addWidget(Ui::label(amount, Theme::font(15, QFont::Bold), Qt::white, card));
        if (withButton) {
            QPushButton *button = createInvoiceButton(card, false);
            // The signal carries no argument, so a receiver learns that an invoice is wanted but
            // not which row asked for it.
            connect(button, &QPushButton::clicked, this, &DashboardView::createInvoiceRequested);
            line->addWidget(button);
        }
        card->content()->addLayout(line);
    };
    row(QStringLiteral("Northwind Website Redesign"), QStringLiteral("€1,500"), true);
    card->content()->addWidget(divider(card));
    row(QStringLiteral("Harbor Analytics Audit"), QStringLiteral("€1,200"), false);
    return card;
}

DashboardCard *DashboardView::buildUninvoicedProjectsCard()
{
    auto *card = new DashboardCard(QStringLiteral("Uninvoiced"), m_page);
    card->content()->addWidget(wrapping(
        Ui::label(QStringLiteral("Tracked work that is not on an invoice yet"), Theme::font(12), faint(), card)));
    // An empty amount selects the other form of the row: "€1,500" gives the amount and a compact
    // button, an empty string gives a faint dash and no button.
    auto row = [&](const QString &project, const QString &amount) {
        auto *line = new QHBoxLayout;
        line->setSpacing(12);
        line->addWidget(wrapping(Ui::label(project, Theme::font(14), Qt::white, card)), 1);
        if (!amount.isEmpty()) {
            line->addWidget(Ui::label(amount, Theme::font(14, QFont::Bold), Qt::white, card));
            QPushButton *button = createInvoiceButton(card, true);
            connect(button, &QPushButton::clicked, this, &DashboardView::createInvoiceRequested);
            line->addWidget(button);
        } else {
            line->addWidget(Ui::label(QStringLiteral("-"), Theme::font(14), Theme::color(0xFFFFFFFF, 0.3), card));
        }
        card->content()->addLayout(line);
    };
    row(QStringLiteral("Northwind Website Redesign"), QStringLiteral("€1,500"));
    card->content()->addWidget(divider(card));
    row(QStringLiteral("Northwind Mobile App"), QString());
    card->content()->addWidget(divider(card));
    row(QStringLiteral("Harbor Analytics Audit"), QString());
    return card;
}

DashboardCard *DashboardView::buildTaxLiabilityCard()
{
    auto *card = new DashboardCard(QStringLiteral("Tax Liability"), m_page);
    auto *row = new QHBoxLayout;
    row->setSpacing(20);
    row->addWidget(new DonutChartView(0.65, 90, card), 0, Qt::AlignVCenter);
    auto *legend = new QVBoxLayout;
    legend->setSpacing(4);
    legend->addWidget(legendRow(Theme::kAccent, QStringLiteral("VAT Liability"), card));
    legend->addWidget(Ui::label(QStringLiteral("VAT 21% (May):"), Theme::font(13), faint(), card));
    m_taxLiability = figureLabel(card, QStringLiteral("taxLiability"), 24);
    legend->addWidget(m_taxLiability);
    legend->addWidget(legendRow(Theme::kChartTrack, QStringLiteral("Other"), card));
    row->addLayout(legend, 1);
    card->content()->addLayout(row);
    return card;
}

// Can be called at any time after construction and in either arrangement, since the labels outlive
// every relayout. The currency is put directly before the number, without a space.
void DashboardView::setFigures(const Figures &figures)
{
    m_monthHours->setFigure(wholeNumberText(figures.hours));
    m_cashFlow->setFigure(figures.currency + wholeNumberText(figures.gross));
    m_taxLiability->setFigure(figures.currency + wholeNumberText(figures.taxTotal));
}

// Has to mirror arrange(). When wide, the projects card comes second because it stands under the
// overview in the first column; in one column the summary card comes second.
QList<DashboardCard *> DashboardView::cardsInOrder() const
{
    if (m_wide)
        return {m_overview, m_projects, m_summary, m_taxLiabilityCard, m_quickActions};
    return {m_overview, m_summary, m_projects, m_taxLiabilityCard, m_quickActions};
}

void DashboardView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width the cards have inside the padding; the scroll bar does not count, so showing
    // it never flips the layout back.
    // Three columns only when each gets the width its cards need (their buttons whole).
    const int inside = event->size().width() - 2 * kGap;
    // The limit applies to the inner width, not the view's: a view 990 wide leaves 950 inside,
    // which is not above 950, so it stays in one column. At 1000 it leaves 960 and goes wide if
    // the cards' minimum widths fit as well.
    const bool wide = inside > kWideAbove && inside >= wideMinimumWidth();
    // Rebuilding just on a change of mode spares a new layout for every step of a window drag.
    if (wide != m_wide || !m_arranged)
        arrange(wide);
}

// Cards in one column share its width, so the widest minimum counts, and two gaps are added for
// three columns: minimums of 300, 250 and 200 need 750 + 40 = 790. The cards' horizontal size
// policy is Ignored, so the layout would not hold them to these widths by itself; the check in
// resizeEvent() does.
int DashboardView::wideMinimumWidth() const
{
    const QList<QList<QWidget *>> groups = {{m_overview, m_projects}, {m_summary, m_taxLiabilityCard}, {m_quickActions}};
    int total = kGap * (int(groups.size()) - 1);
    for (const QList<QWidget *> &group : groups) {
        int widest = 0;
        for (QWidget *card : group)
            widest = qMax(widest, card->minimumSizeHint().width());
        total += widest;
    }
    return total;
}

void DashboardView::arrange(bool wide)
{
    m_wide = wide;
    m_arranged = true;
    // The cards stay; only the layout that places them is replaced.
    delete m_page->layout();
    // A widget takes one layout at a time, so the old one has to be gone before this line.
    // Deleting it removes its nested column layouts too, while the cards remain children of the
    // page.
    auto *page = new QVBoxLayout(m_page);
    page->setContentsMargins(kGap, kGap, kGap, kGap + Theme::kNavigationClearance);
    page->setSpacing(kGap);
    if (wide) {
        auto *columns = new QHBoxLayout;
        columns->setSpacing(kGap);
        const QList<QList<QWidget *>> groups = {{m_overview, m_projects}, {m_summary, m_taxLiabilityCard}, {m_quickActions}};
        // One entry per column, indexed together with the groups; a fourth group would need a
        // fourth value. With 1000 units inside, 960 remain after the gaps, which gives about 403,
        // 317 and 240.
        const int flex[] = {42, 33, 25};
        for (int i = 0; i < groups.size(); ++i) {
            auto *column = new QVBoxLayout;
            column->setSpacing(kGap);
            for (QWidget *card : groups[i])
                column->addWidget(card);
            // Takes up the spare height, so the cards of a shorter column stay at the top instead
            // of being stretched to match the tallest.
            column->addStretch(1);
            columns->addLayout(column, flex[i]);
        }
        page->addLayout(columns);
    } else {
        for (QWidget *card : QList<QWidget *>{m_overview, m_summary, m_projects, m_taxLiabilityCard, m_quickActions})
            page->addWidget(card);
    }
    page->addStretch(1);
}

} // namespace tolvar
