#pragma once

#include "core/backend/json.h"
#include "core/bookkeeping/records.h"
#include "core/timetracking/work_log.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace tolvar {

// The business figures of a reporting period, computed in one place for the dashboard, the
// tax vault and the reports. Pure functions: no clock, no controller.

// The reporting period; a work log belongs to it when its start lies within both bounds
// (each included, to the second), compared as instants whatever zone the text carries.
struct Period
{
    QDateTime start;
    QDateTime end;

    // The dashboard's period as of `now`: `now` less 30 days (2,592,000 seconds) to the end
    // of today (23:59:59 local time).
    static Period lastThirtyDays(const QDateTime &now);
};

// What the tax vault's two override fields put in force; none while a field is not in force.
// A value that is not a finite number counts as 0.
struct FigureOverrides
{
    std::optional<double> hourlyRate;
    std::optional<double> taxPercent;
};

struct PeriodFigures
{
    double hours = 0;          // Σ hours of the period's work logs
    double workEarnings = 0;   // Σ earnings of the period's work logs
    double workTaxReserve = 0; // Σ tax reserve of the period's work logs
    double invoicesTotal = 0;  // Σ total of every invoice, whatever its date or status
    double invoicesVat = 0;    // Σ VAT contained in every invoice
    double expensesTotal = 0;  // Σ amount of every expense, whatever its date
    double gross = 0;          // work earnings + invoices total
    double net = 0;            // gross − expenses − work tax reserve − invoices VAT
    double taxTotal = 0;       // work tax reserve + invoices VAT
};

// One work log's figures. A value the log lacks ("break_minutes", "hourly_rate",
// "daily_flat_rate", "saved_tax") counts as 0; a log whose times cannot be read has no hours.
// A log held as JSON is read by WorkLog, as every log is.
namespace WorkLogFigures {

// Hours (`_getH`): whole minutes from start to end, less the break unless it is paid, / 60.
double hours(const Json &log);
double hours(const WorkLog &log);
// Earnings (`_getE`): a daily flat rate above 0 is the whole earnings (even under a rate
// override); otherwise hours × the rate override in force, else × the log's hourly rate.
double earnings(const Json &log, const FigureOverrides &overrides);
double earnings(const WorkLog &log, const FigureOverrides &overrides);
// Earnings × the tax override in force (else the log's "saved_tax") / 100.
double taxReserve(const Json &log, const FigureOverrides &overrides);
double taxReserve(const WorkLog &log, const FigureOverrides &overrides);
// Whether the log started within the period; a log whose start cannot be read does not.
bool inPeriod(const Json &log, const Period &period);
bool inPeriod(const WorkLog &log, const Period &period);

} // namespace WorkLogFigures

// The VAT contained in an invoice total T at p %: T − T / (p / 100 + 1); 0 when that is not
// a finite number (p = −100).
double vatContained(const Invoice &invoice);

PeriodFigures periodFigures(const JsonList &logs, const QList<Invoice> &invoices, const QList<Expense> &expenses,
                            const FigureOverrides &overrides, const Period &period);
PeriodFigures periodFigures(const WorkLogList &logs, const QList<Invoice> &invoices, const QList<Expense> &expenses,
                            const FigureOverrides &overrides, const Period &period);

// The period's work logs, in list order.
JsonList periodLogs(const JsonList &logs, const Period &period);
WorkLogList periodLogs(const WorkLogList &logs, const Period &period);

// A figure as a whole number for the dashboard: truncated toward zero, after rounding away
// the last binary digits (six logs of 10 minutes are 1 hour, not 0.99999… → 0; 199799.9999999929
// is 199800); "0" for a value that is not a finite number. Plain digits, no grouping.
QString wholeNumberText(double value);

} // namespace tolvar
