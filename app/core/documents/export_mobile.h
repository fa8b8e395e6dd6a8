#pragma once

#include "core/timetracking/work_log.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tolvar {

struct PlatformServices;
struct FigureOverrides;
struct PeriodFigures;

// The work report of a period as a PDF document: one row per work log with its hours, tax,
// gross and net by the same per-log figures as the totals under them: the period's hours, its
// work earnings (gross), their tax reserve (tax) and what remains (net), as `figures` holds them.
// Fetches the business profile itself when someone is signed in (no profile: no letterhead);
// `logoBase64` is the signed-in account's logo (ProfileController), none for no logo. Amounts
// are written "EUR 12.50". The document is named after the company, "Work_Report" and the time
// from the services' clock. Completes when the print/share service is done with it; an error
// of the service reaches the caller.
// A profile that could not be fetched (the server down, an error) leaves the letterhead out
// and the report is made all the same; `notice` then hears why, so the user is told.
QCoro::Task<> exportReport(const PlatformServices &services, std::optional<QString> logoBase64, WorkLogList workLogs,
                           FigureOverrides overrides, PeriodFigures figures,
                           std::function<void(const QString &)> notice = {});

} // namespace tolvar
