/*
 * Builds the JSON body for a work log entry and checks the entry's values against its limits. The
 * two methods are independent: toJson writes whatever the fields hold, so a caller must ask
 * problem() first to keep refused values out.
 */
#include "core/timetracking/work_log_entry.h"

#include "core/backend/date_time.h"

#include <QLocale>

namespace tolvar {

Json WorkLogEntry::toJson() const
{
    Json record = Json::object();
    record["project_name"] = TolvarJson::text(projectName);
    record["start_time"] = TolvarJson::text(TolvarDates::writeIso(start));
    record["end_time"] = TolvarJson::text(TolvarDates::writeIso(end));
    record["hourly_rate"] = hourlyRate;
    record["daily_flat_rate"] = dailyFlatRate;
    record["break_minutes"] = breakMinutes;
    record["include_break"] = includeBreak;
    record["saved_tax"] = savedTax;
    return record;
}

// Checks run in order and the first failure is returned, so the user sees one message at a time.
std::optional<QString> WorkLogEntry::problem() const
{
    // A fixed locale groups digits alike on every system: 10080 reads "10,080".
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Must precede the unpaid-break test: it bounds breakMinutes * 60 to 604800, which cannot
    // overflow.
    if (breakMinutes < 0 || breakMinutes > kMaxBreakMinutes)
        return QStringLiteral("The break must be between 0 and %1 minutes.").arg(us.toString(kMaxBreakMinutes));
    // Written so that NaN fails too.
    const auto outOfRange = [](double value, double max) { return !(value >= 0 && value <= max); };
    if (outOfRange(hourlyRate, kMaxRate))
        return QStringLiteral("The hourly rate must be between 0 and %1.").arg(us.toString(qint64(kMaxRate)));
    if (outOfRange(dailyFlatRate, kMaxRate))
        return QStringLiteral("The flat rate must be between 0 and %1.").arg(us.toString(qint64(kMaxRate)));
    if (outOfRange(savedTax, kMaxTaxPercent))
        return QStringLiteral("Tax % must be between 0 and %1.").arg(us.toString(qint64(kMaxTaxPercent)));
    // An unpaid break longer than the entry would be stored as negative working time.
    if (!includeBreak && start.isValid() && end.isValid() && breakMinutes * 60 > start.secsTo(end))
        return QStringLiteral("The unpaid break (%1 min) is longer than the time from start to end (%2 min).")
            .arg(breakMinutes)
            .arg(start.secsTo(end) / 60);
    // A break exactly filling the entry passes: 30 minutes in 1800 seconds gives 1800 > 1800,
    // false.
    return std::nullopt;
}

} // namespace tolvar
