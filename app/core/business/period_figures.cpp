/*
 * Turns work logs, invoices and expenses into the totals of a reporting period. Logs held as JSON
 * are first read into WorkLog, so both forms run through the same templates and give figures by
 * the same rules. Each log is tested against the period's bounds, then its hours lead to its
 * earnings and these to its tax reserve, in that order. The totals are summed separately and
 * combined into gross, net and tax at the end. The period filters work logs only; invoices and
 * expenses count in full, so a caller wanting fewer must pass fewer.
 */
#include "core/business/period_figures.h"

#include "core/backend/decimal.h"

#include <algorithm>
#include <cmath>

namespace tolvar {

namespace {

// The work-log fields the figures read, from the values WorkLog parsed when its list was read:
// one reader of work logs, whatever form a log is held in.
struct LogFields
{
    // Span and start stay optional because a missing time is not a zero: hoursOf() gives such a
    // log no hours, and within() rejects it.
    static std::optional<qint64> spanMinutes(const WorkLog &log) { return log.spanMinutes(); }
    static std::optional<qint64> startMSecs(const WorkLog &log) { return log.startEpochMSecs(); }
    // An absent flag means the break is unpaid, so its minutes are deducted.
    static bool includeBreak(const WorkLog &log) { return log.includeBreak().value_or(false); }
    static double breakMinutes(const WorkLog &log) { return double(log.breakMinutes().value_or(0)); }
    static double hourlyRate(const WorkLog &log) { return log.hourlyRate().value_or(0.0); }
    static double dailyFlatRate(const WorkLog &log) { return log.dailyFlatRate().value_or(0.0); }
    static double savedTax(const WorkLog &log) { return log.savedTax().value_or(0.0); }
};

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

struct Bounds
{
    qint64 afterMSecs;  // start must lie strictly after this
    qint64 beforeMSecs; // and strictly before this
};

Bounds boundsOf(const Period &period)
{
    // Widening by a second and comparing strictly takes in the whole second at each end. For an
    // end of 23:59:59, a start at 23:59:59.999 still belongs and one at 00:00:00 does not.
    return {period.start.toMSecsSinceEpoch() - 1000, period.end.toMSecsSinceEpoch() + 1000};
}

template <typename Log>
bool within(const Log &log, const Bounds &bounds)
{
    const auto start = LogFields::startMSecs(log);
    return start && *start > bounds.afterMSecs && *start < bounds.beforeMSecs;
}

} // namespace

Period Period::lastThirtyDays(const QDateTime &now)
{
    // The start is 30 × 86,400 elapsed seconds back, so its local clock time can differ from that
    // of `now` across a daylight-saving change. `now` should be in local time, since its date is
    // taken as it stands and paired with a local end of day.
    return {now.addSecs(-2'592'000), QDateTime(now.date(), QTime(23, 59, 59), Qt::LocalTime)};
}

namespace {

struct OneLog
{
    double hours = 0;
    double earnings = 0;
    double taxReserve = 0;
};

// Presence is kept apart from value: an absent override stays absent, while a non-finite one
// becomes 0 and remains in force.
FigureOverrides sanitised(const FigureOverrides &overrides)
{
    FigureOverrides out;
    if (overrides.hourlyRate)
        out.hourlyRate = finiteOrZero(*overrides.hourlyRate);
    if (overrides.taxPercent)
        out.taxPercent = finiteOrZero(*overrides.taxPercent);
    return out;
}

template <typename Log>
double hoursOf(const Log &log)
{
    // Returning before the break is taken off keeps a log without readable times at 0 instead of
    // minus its break.
    const auto span = LogFields::spanMinutes(log);
    if (!span)
        return 0.0;
    const double minutes = double(*span);
    if (LogFields::includeBreak(log))
        return minutes / 60.0;
    // From 09:00 to 17:30 is 510 minutes: with an unpaid break of 30 that is 8 hours, with a paid
    // one 8.5.
    return (minutes - LogFields::breakMinutes(log)) / 60.0;
}

// `overrides` already sanitised.
template <typename Log>
OneLog figuresOf(const Log &log, const FigureOverrides &overrides)
{
    OneLog f;
    f.hours = hoursOf(log);
    // Eight hours at 50 earn 400, but a flat rate of 200 makes it 200 whatever the hours. A tax
    // override of 25 then reserves 50 of those 200, as the tax override applies to flat earnings
    // too. An override of 0 is still an override and does not fall back to the log's own value.
    const double flat = LogFields::dailyFlatRate(log);
    if (flat > 0)
        f.earnings = flat;
    else
        f.earnings = f.hours * (overrides.hourlyRate ? *overrides.hourlyRate : LogFields::hourlyRate(log));
    const double percent = overrides.taxPercent ? *overrides.taxPercent : LogFields::savedTax(log);
    f.taxReserve = f.earnings * percent / 100.0;
    return f;
}

} // namespace

namespace WorkLogFigures {

double hours(const Json &log) { return hoursOf(WorkLog::fromJson(log)); }
double hours(const WorkLog &log) { return hoursOf(log); }

double earnings(const Json &log, const FigureOverrides &overrides)
{
    return figuresOf(WorkLog::fromJson(log), sanitised(overrides)).earnings;
}

double earnings(const WorkLog &log, const FigureOverrides &overrides)
{
    return figuresOf(log, sanitised(overrides)).earnings;
}

double taxReserve(const Json &log, const FigureOverrides &overrides)
{
    return figuresOf(WorkLog::fromJson(log), sanitised(overrides)).taxReserve;
}

double taxReserve(const WorkLog &log, const FigureOverrides &overrides)
{
    return figuresOf(log, sanitised(overrides)).taxReserve;
}

bool inPeriod(const Json &log, const Period &period) { return within(WorkLog::fromJson(log), boundsOf(period)); }
bool inPeriod(const WorkLog &log, const Period &period) { return within(log, boundsOf(period)); }

} // namespace WorkLogFigures

double vatContained(const Invoice &invoice)
{
    const double total = invoice.totalAmount;
    // A total of 119 at 19 % contains 119 − 119 / 1.19 = 19.
    return finiteOrZero(total - total / (invoice.taxPercent / 100.0 + 1.0));
}

namespace {

template <typename Logs>
PeriodFigures figuresOver(const Logs &logs, const QList<Invoice> &invoices, const QList<Expense> &expenses,
                          const FigureOverrides &overrides, const Period &period)
{
    // Summed without drift: thousands of logs must not turn a whole figure into one unit less
    // on the dashboard, which truncates.
    TolvarDecimal::Sum hours, earnings, reserve, invoicesTotal, invoicesVat, expensesTotal;
    const Bounds bounds = boundsOf(period);
    const FigureOverrides sane = sanitised(overrides);
    for (const auto &log : logs) {
        if (!within(log, bounds))
            continue;
        const OneLog one = figuresOf(log, sane);
        hours += one.hours;
        earnings += one.earnings;
        reserve += one.taxReserve;
    }
    for (const Invoice &invoice : invoices) {
        invoicesTotal += invoice.totalAmount;
        invoicesVat += vatContained(invoice);
    }
    for (const Expense &expense : expenses)
        expensesTotal += expense.amount;
    PeriodFigures f;
    f.hours = hours.value();
    f.workEarnings = earnings.value();
    f.workTaxReserve = reserve.value();
    f.invoicesTotal = invoicesTotal.value();
    f.invoicesVat = invoicesVat.value();
    f.expensesTotal = expensesTotal.value();
    f.gross = f.workEarnings + f.invoicesTotal;
    // Invoice totals include their VAT, so it comes off here together with the work reserve. Work
    // earnings of 1000 with 250 reserved, invoices of 1190 containing 190 and expenses of 100 give
    // gross 2190, net 1650 and tax 440.
    f.net = f.gross - f.expensesTotal - f.workTaxReserve - f.invoicesVat;
    f.taxTotal = f.workTaxReserve + f.invoicesVat;
    return f;
}

} // namespace

PeriodFigures periodFigures(const JsonList &logs, const QList<Invoice> &invoices, const QList<Expense> &expenses,
                            const FigureOverrides &overrides, const Period &period)
{
    return figuresOver(WorkLogList::fromJson(logs), invoices, expenses, overrides, period);
}

PeriodFigures periodFigures(const WorkLogList &logs, const QList<Invoice> &invoices, const QList<Expense> &expenses,
                            const FigureOverrides &overrides, const Period &period)
{
    return figuresOver(logs, invoices, expenses, overrides, period);
}

JsonList periodLogs(const JsonList &logs, const Period &period)
{
    const Bounds bounds = boundsOf(period);
    JsonList out;
    // Parsing serves only the test; the element copied out is the original JSON, with members
    // WorkLog may not read.
    for (const Json &log : logs)
        if (within(WorkLog::fromJson(log), bounds))
            out.push_back(log);
    return out;
}

WorkLogList periodLogs(const WorkLogList &logs, const Period &period)
{
    const Bounds bounds = boundsOf(period);
    std::vector<WorkLog> out;
    for (const WorkLog &log : logs)
        if (within(log, bounds))
            out.push_back(log);
    return WorkLogList(std::move(out));
}

QString wholeNumberText(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // A figure a hair from a whole number is that number: what the binary arithmetic left over
    // (199799.99999999…) must not cost a unit. The hair grows with the figure.
    const double nearest = std::round(value);
    // For 199799.9999999929 the gap is about 7e-9 and the allowance about 2e-4, so it becomes
    // 199800; 2.999 is too far from 3 and truncates to 2. The floor of 1.0 keeps the allowance
    // from vanishing for figures near 0.
    if (std::fabs(value - nearest) <= 1e-9 * std::max(1.0, std::fabs(value)))
        value = nearest;
    const double whole = std::trunc(value);
    // Truncating −0.4 gives a negative zero, which would print as "-0".
    return QString::number(whole == 0 ? 0.0 : whole, 'f', 0);
}

} // namespace tolvar
