#pragma once

#include "core/timetracking/work_log.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

struct PlatformServices;

// The work report of a period as a PDF document: one row per work log with its hours, tax,
// gross and net, then the four totals as passed in (they are not the sums of the rows).
// Fetches the business profile itself when someone is signed in (no profile: no letterhead);
// `logoBase64` is the signed-in account's logo (ProfileController), none for no logo. Amounts
// are written "EUR 12.50". The document is named
// after the company, "Work_Report" and the time from the services' clock. Completes when the
// print/share service is done with it; an error of the service reaches the caller.
// A profile that could not be fetched (the server down, an error) leaves the letterhead out
// and the report is made all the same; `notice` then hears why, so the user is told.
QCoro::Task<> exportReport(const PlatformServices &services, std::optional<QString> logoBase64, WorkLogList workLogs,
                           std::optional<double> rateOverride, std::optional<double> taxOverride, double gross,
                           double hours, double net, double tax,
                           std::function<void(const QString &)> notice = {});
