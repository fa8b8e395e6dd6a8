#pragma once

#include "core/backend/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tolvar {

// A work log as the application writes it: a finished session, or an entry made or corrected
// by hand. The backend adds the "id" and keeps whatever else it likes beside these.
struct WorkLogEntry
{
    QString projectName;
    QDateTime start; // local wall-clock time
    QDateTime end;
    double hourlyRate = 0.0;
    double dailyFlatRate = 0.0;
    qint64 breakMinutes = 0;
    bool includeBreak = false;
    double savedTax = 0.0;

    // Limits no real entry reaches: beyond them a value is a typing accident (a break of
    // 99999999999999 minutes, a rate of 1e30) and is refused rather than stored.
    static constexpr qint64 kMaxBreakMinutes = 7 * 24 * 60;
    static constexpr double kMaxRate = 1e9;
    static constexpr double kMaxTaxPercent = 100;

    // Why the entry cannot be saved as it stands (a negative or absurdly large break, rate or
    // tax, or an unpaid break longer than the entry), in words for the user; none when it can.
    std::optional<QString> problem() const;

    // The record body: "project_name", "start_time", "end_time", "hourly_rate",
    // "daily_flat_rate", "break_minutes", "include_break", "saved_tax" in this order; times
    // as ISO-8601 text without a zone, rates and tax as JSON reals (0.0, 21.0), the break as
    // an integer.
    Json toJson() const;
};

} // namespace tolvar
