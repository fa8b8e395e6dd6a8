#pragma once

#include "core/backend/json.h"

#include <QDateTime>
#include <QString>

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

    // The record body: "project_name", "start_time", "end_time", "hourly_rate",
    // "daily_flat_rate", "break_minutes", "include_break", "saved_tax" in this order; times
    // as ISO-8601 text without a zone, rates and tax as JSON reals (0.0, 21.0), the break as
    // an integer.
    Json toJson() const;
};
