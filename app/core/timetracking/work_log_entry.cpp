#include "core/timetracking/work_log_entry.h"

#include "core/backend/date_time.h"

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
