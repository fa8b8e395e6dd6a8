/*
 * Shows how a period's gross splits, takes the two override texts, and exports the period's work
 * report and profit-and-loss statement. An edit goes from a field into the StatsScreen, which owns
 * the overrides and the figures; refresh() then pulls the figures back and redraws the bar, the
 * rate label and the problem lines. The panel keeps no figures of its own, and it reads each
 * field's text again only to explain why it is ignored. Both exports take their input from the
 * screen and the controllers on the click, then run as coroutines through runReport, which turns a
 * failure into a message.
 */
#include "ui/business/tax_vault.h"

#include "core/app_controllers.h"
#include "core/backend/api_exception.h"
#include "core/backend/date_time.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/business/period_figures.h"
#include "core/detached.h"
#include "core/documents/export_mobile.h"
#include "core/documents/invoice_pdf.h"
#include "core/platform/print_share.h"
#include "core/profile/business_profile.h"
#include "core/profile/profile_controller.h"
#include "core/backend/decimal.h"
#include "core/timetracking/work_log_entry.h"
#include "core/timetracking/work_logs_controller.h"
#include "ui/business/dashboard_card.h"
#include "ui/business/stats_screen.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace tolvar {

namespace {

// The work report reads the compact list, whichever form the controller keeps.
[[maybe_unused]] WorkLogList asWorkLogList(WorkLogList logs) { return logs; }
// Overload resolution picks the form by the type periodLogs() returns, so one of the two may stay
// uncalled; the attribute keeps that from raising a warning.
[[maybe_unused]] WorkLogList asWorkLogList(const JsonList &logs) { return WorkLogList::fromJson(logs); }

// Paints through a reference to the painter its SplitBarView owns, so a value assigned there shows
// at the next repaint without being handed over. The canvas must not be used beyond the life of
// that view.
class BarCanvas : public QWidget
{
public:
    BarCanvas(const SplitBarPainter &painter, QWidget *parent) : QWidget(parent), m_painter(painter)
    {
        setFixedHeight(int(SplitBarPainter::kHeight));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_painter.paint(painter, size());
    }

private:
    const SplitBarPainter &m_painter;
};

QWidget *legendEntry(QRgb colour, const QString &text, QWidget *parent)
{
    auto *entry = new QWidget(parent);
    auto *layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *square = new QFrame(entry);
    square->setFixedSize(10, 10);
    square->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: 2px;").arg(Theme::css(colour)));
    layout->addWidget(square);
    layout->addWidget(Ui::label(text, Theme::font(12), Theme::color(0xFFFFFFFF, 0.7), entry));
    return entry;
}

// Gives both report buttons the same finish and returns the button, so that creation and styling
// fit in one expression. The accessible name is the raw button text, mnemonic escapes included.
// Without auto-default, Enter in a dialog does not press the button.
QPushButton *reportButton(QPushButton *button, const QString &icon, const QColor &iconColour)
{
    button->setIcon(Theme::icon(icon, iconColour));
    button->setIconSize(QSize(20, 20));
    button->setAccessibleName(button->text());
    button->setAutoDefault(false);
    return button;
}

// Runs a document's build and hand-over without holding the screen. A failure shows its
// reason in a red bar (the screen may be gone by then, the window is not) and reaches the
// debug log.
void runReport(QWidget *anchor, QCoro::Task<> report, const QString &failurePrefix)
{
    // The lambda captures nothing and takes its arguments by value: they are kept in the
    // coroutine's frame, while captures would die with the closure as soon as runReport returns.
    auto guarded = [](QCoro::Task<> report, QPointer<QWidget> window, QString prefix) -> QCoro::Task<> {
        try {
            co_await std::move(report);
        } catch (...) {
            // The window may have closed during the await; the QPointer is null then and the
            // message is dropped.
            if (window)
                MessageBar::show(window, prefix + errorText(std::current_exception()), MessageBar::Tone::error);
            // Rethrown so that detached() still sees the failure.
            throw;
        }
    };
    detached(guarded(std::move(report), QPointer<QWidget>(anchor->window()), failurePrefix), failurePrefix);
}

} // namespace

// Checks in a fixed order: empty, readable, in range. At most one of value and problem is set, and
// an empty text sets neither. A single comma without a point is taken as the decimal sign, so "
// 12,5 " is parsed as 12.5 and "1,234" as 1.234; "1,234.5" goes to the parser unchanged.
OverrideReading OverrideReading::read(Field field, const QString &text)
{
    OverrideReading out;
    QString number = text.trimmed();
    if (number.isEmpty())
        return out;
    // The decimal comma most European users type.
    if (number.count(QLatin1Char(',')) == 1 && !number.contains(QLatin1Char('.')))
        number.replace(QLatin1Char(','), QLatin1Char('.'));
    const bool rate = field == Field::hourlyRate;
    const QString ignored = rate ? QStringLiteral(", so it is ignored: the logs' own rates apply.")
                                 : QStringLiteral(", so it is ignored: the logs' own tax percents apply.");
    const std::optional<double> value = TolvarDecimal::parse(number);
    // The text is already rejected here; the second, looser conversion only chooses the wording.
    // It yields infinity when the number overflows a double, as "1e999" does, which finds a
    // non-finite number that contains neither "inf" nor "nan".
    if (!value) {
        const QString lower = number.toLower();
        bool readable = false;
        const double loose = QLocale::c().toDouble(number, &readable);
        const bool infinite = lower.contains(QLatin1String("inf")) || lower.contains(QLatin1String("nan"))
                              || std::isinf(loose) || std::isnan(loose);
        // Quotes the text as typed, with its own comma. Both arguments go into one arg() call, so
        // a "%2" typed by the user is not taken for a placeholder.
        out.problem = QStringLiteral("“%1” is %2").arg(text.trimmed(), infinite ? QStringLiteral("not a finite number")
                                                                                 : QStringLiteral("not a number"))
                      + ignored;
        return out;
    }
    const double max = rate ? WorkLogEntry::kMaxRate : WorkLogEntry::kMaxTaxPercent;
    // Both bounds are allowed. The negated form also turns away NaN, for which every comparison is
    // false.
    if (!(*value >= 0 && *value <= max)) {
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        out.problem = (rate ? QStringLiteral("An hourly rate lies between 0 and %1")
                            : QStringLiteral("A tax percent lies between 0 and %1"))
                          .arg(us.toString(qint64(max)))
                      + ignored;
        return out;
    }
    out.value = *value;
    return out;
}

// The painter member starts from zero figures and exists before the canvas is built, so the bar
// can be painted before the first setFigures().
SplitBarView::SplitBarView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("splitBar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_bar = new BarCanvas(m_painter, this);
    layout->addWidget(m_bar);
    auto *legend = new QHBoxLayout;
    legend->setSpacing(12);
    legend->addWidget(legendEntry(Theme::kGreenAccent, QStringLiteral("Net Profit"), this));
    legend->addStretch(1);
    legend->addWidget(legendEntry(Theme::kRedAccent, QStringLiteral("Expenses"), this));
    legend->addStretch(1);
    legend->addWidget(legendEntry(Theme::kOrangeAccent, QStringLiteral("Tax Liability"), this));
    layout->addLayout(legend);
    setAccessibleName(QStringLiteral("Split of the gross"));
}

// Compares the weights rather than the amounts: figures that change but give the same weights
// cause no repaint and leave the description as it is.
void SplitBarView::setFigures(double gross, double net, double expensesTotal, double taxTotal)
{
    const SplitBarPainter next(gross, net, expensesTotal, taxTotal);
    if (next.weights() == m_painter.weights())
        return;
    // Assigned in place because the canvas refers to this very object; it has to come before
    // update().
    m_painter = next;
    // A screen reader cannot see the bar; the weights are what it shows.
    const SplitBarPainter::Weights &w = m_painter.weights();
    setAccessibleDescription(QStringLiteral("Net Profit %1, Expenses %2, Tax Liability %3")
                                 .arg(w.net)
                                 .arg(w.expenses)
                                 .arg(w.tax));
    m_bar->update();
}

// The fields get their text before their signals are connected, so restoring it does not write
// back to the screen. The closing refresh() needs every widget above it to exist, and the screen's
// figures to be readable.
TaxVaultPanel::TaxVaultPanel(StatsScreen &screen, AppControllers &controllers, const QString &rateText,
                             const QString &taxText, QWidget *parent)
    : QWidget(parent), m_screen(screen), m_controllers(controllers)
{
    setObjectName(QStringLiteral("taxVault"));
    setAccessibleName(QStringLiteral("Tax Vault"));
    QWidget *column = Ui::scrollingColumn(this, 760, QMargins(20, 20, 20, 20 + Theme::kNavigationClearance));

    auto *card = new DashboardCard(QStringLiteral("TAX VAULT STATEMENT"), column);
    card->content()->setSpacing(20);
    column->layout()->addWidget(card);
    qobject_cast<QVBoxLayout *>(column->layout())->addStretch(1);

    m_splitBar = new SplitBarView(card);
    card->content()->addWidget(m_splitBar);

    // The fields start with the text they had; only an edit arms the rate override.
    auto *fields = new QHBoxLayout;
    fields->setSpacing(8);
    // Starts without a label because the label holds the currency; refresh() fills it in.
    m_rateField = new TextField(QString(), card);
    m_rateField->setObjectName(QStringLiteral("rateOverrideField"));
    m_rateField->setText(rateText);
    m_taxField = new TextField(QStringLiteral("Tax % Override"), card);
    m_taxField->setObjectName(QStringLiteral("taxOverrideField"));
    m_taxField->setText(taxText);
    m_rateProblem = new QLabel(card);
    m_taxProblem = new QLabel(card);
    // Each field has its problem line right under it in a column of equal width. The stretch at
    // the end keeps both fields at the top when only one problem line shows or wraps.
    for (auto [field, problem] : {std::pair{m_rateField, m_rateProblem}, std::pair{m_taxField, m_taxProblem}}) {
        // The hint only suggests a keyboard and does not validate, so OverrideReading::read() must
        // cope with any text.
        field->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        problem->setObjectName(QStringLiteral("overrideProblem"));
        problem->setWordWrap(true);
        problem->setFont(Theme::font(12));
        problem->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::css(Theme::kRedAccent)));
        problem->hide();
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(field);
        column->addWidget(problem);
        column->addStretch(1);
        fields->addLayout(column, 1);
    }
    card->content()->addLayout(fields);
    connect(m_rateField, &TextField::textChanged, this, [this](const QString &text) { m_screen.setRateOverrideText(text); });
    connect(m_taxField, &TextField::textChanged, this, [this](const QString &text) { m_screen.setTaxOverrideText(text); });

    auto *buttons = new QHBoxLayout;
    m_workReport = reportButton(Ui::primaryButton(QStringLiteral("PDF REPORT"), card), QStringLiteral("download"), Qt::black);
    // The doubled ampersand shows as a single one, since a lone "&" would mark a shortcut key. The
    // accessible name copied from it would keep both, hence the plain name set next.
    m_profitAndLoss = reportButton(Ui::outlinedButton(QStringLiteral("P&&L REPORT"), card), QStringLiteral("analytics"),
                                   Theme::color(Theme::kAccent));
    m_profitAndLoss->setAccessibleName(QStringLiteral("P&L REPORT"));
    buttons->addWidget(m_workReport);
    buttons->addStretch(1);
    buttons->addWidget(m_profitAndLoss);
    card->content()->addLayout(buttons);
    connect(m_workReport, &QPushButton::clicked, this, &TaxVaultPanel::exportWorkReport);
    connect(m_profitAndLoss, &QPushButton::clicked, this, &TaxVaultPanel::exportProfitAndLoss);

    refresh();
}

// Can be called at any time after construction. It does not set the fields' text, so a refresh
// caused by an edit neither moves the cursor nor starts another edit.
void TaxVaultPanel::refresh()
{
    const PeriodFigures &figures = m_screen.figures();
    m_splitBar->setFigures(figures.gross, figures.net, figures.expensesTotal, figures.taxTotal);
    const QString rateLabel = m_controllers.get<ProfileController>().currency() + QStringLiteral("/hour Override");
    if (m_rateField->labelText() != rateLabel)
        m_rateField->setLabelText(rateLabel);
    showProblem(m_rateField, m_rateProblem, OverrideReading::Field::hourlyRate);
    showProblem(m_taxField, m_taxProblem, OverrideReading::Field::taxPercent);
}

void TaxVaultPanel::showProblem(TextField *field, QLabel *label, OverrideReading::Field kind)
{
    const QString problem = OverrideReading::read(kind, field->text()).problem;
    // isHidden() reads the label's own flag. isVisible() would also be false while a parent is
    // hidden, and the comparison would then fail for a problem already set.
    if (label->text() == problem && label->isHidden() == problem.isEmpty())
        return;
    label->setText(problem);
    label->setVisible(!problem.isEmpty());
    // Heard with the field, where the reader is.
    field->edit()->setAccessibleDescription(problem);
}

// Filters the logs to the screen's period and passes the overrides along with the figures, so the
// report starts from what the screen shows at the click.
void TaxVaultPanel::exportWorkReport()
{
    // The vault's own figures are those of the period's work logs alone.
    const PeriodFigures &figures = m_screen.figures();
    const FigureOverrides overrides = m_screen.overrides();
    WorkLogList logs = asWorkLogList(periodLogs(m_controllers.get<WorkLogsController>().logs(), m_screen.period()));
    // Held weakly because the notice may be called after the window has closed.
    const QPointer<QWidget> window = this->window();
    auto notice = [window](const QString &text) {
        if (window)
            MessageBar::show(window, text, MessageBar::Tone::info);
    };
    runReport(this,
              exportReport(m_controllers.services(), m_controllers.get<ProfileController>().logoBase64(), std::move(logs),
                           overrides, figures, notice),
              QStringLiteral("Work report failed: "));
}

void TaxVaultPanel::exportProfitAndLoss()
{
    const PeriodFigures &figures = m_screen.figures();
    const ProfileController &profile = m_controllers.get<ProfileController>();
    const BookkeepingController &bookkeeping = m_controllers.get<BookkeepingController>();
    // A fixed US locale keeps the dates in one form on every system, such as "Mar 1, 2024 - Mar
    // 31, 2024".
    const QLocale &english = TolvarDates::usLocale();
    const QString format = QStringLiteral("MMM d, yyyy");
    const QString period = english.toString(m_screen.period().start, format) + QStringLiteral(" - ")
                           + english.toString(m_screen.period().end, format);

    // Takes everything by value, so the statement keeps the state at the click even if the
    // controllers change or the panel goes away during the await. The shared pointer keeps the
    // service alive for the reference passed on below.
    auto report = [](std::shared_ptr<PrintShareService> printShare, QString currency, QString period,
                     QList<Expense> expenses, std::optional<QString> logo, BusinessProfile profile,
                     PeriodFigures figures) -> QCoro::Task<> {
        // Thrown inside the coroutine, not before it, so that it surfaces at the co_await in
        // runReport and reaches the user like any other failure.
        if (!printShare)
            throw TolvarError(QStringLiteral("There is no way to hand the statement over"));
        co_await InvoicePdfGenerator::generateProfitAndLossReport(*printShare, currency, period, expenses, logo,
                                                                  profile, figures);
    };
    runReport(this,
              report(m_controllers.services().printShare, profile.currency(), period, bookkeeping.expenses(),
                     profile.logoBase64(), BusinessProfile::fromJson(profile.profile()), figures),
              QStringLiteral("P&L report failed: "));
}

} // namespace tolvar
