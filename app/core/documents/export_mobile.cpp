/*
 * Turns a list of work logs into a PDF report and passes it to the print/share service. The work
 * runs as one coroutine: it fetches the profile, decodes the logo, gathers the page blocks in
 * printing order, and hands them over with a file name built from the company label and the time.
 * The profile decides both the letterhead and the label, so it has to arrive before the first
 * block is made. Table rows are calculated log by log, while the totals come ready-made from the
 * caller's period figures; both must rest on the same overrides to agree.
 */
#include "core/documents/export_mobile.h"

#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/business/period_figures.h"
#include "core/documents/documents.h"
#include "core/platform/clock.h"
#include "core/platform/platform_services.h"
#include "core/profile/business_profile.h"
#include "core/style/paper_palette.h"
#include "core/style/palette.h"

#include <QDebug>

namespace tolvar {

using namespace PdfFlow;
namespace Paper = Style::Paper;

namespace {

// In points, 72 to the inch: 2 / 2.54 * 72 = 56.69.
constexpr qreal kMargin = 56.69; // 2 cm

// fromRgba keeps the alpha byte, which QColor's plain QRgb constructor would ignore.
QColor paperInk(QRgb rgb) { return QColor::fromRgba(rgb); }

// A figure that is not finite comes out as "EUR 0.00", as Documents::decimals turns it into zero.
QString euros(double value) { return QStringLiteral("EUR ") + Documents::decimals(value); }

// The business profile, when someone is signed in and the backend gives it.
QCoro::Task<std::optional<BusinessProfile>> fetchProfile(std::function<void(const QString &)> notice)
{
    ApiClient &client = ApiClient::instance();
    // Being signed out is a normal case: no request is made and `notice` stays silent.
    if (!client.hasAccessToken())
        co_return std::nullopt;
    try {
        std::optional<Json> profile = co_await client.getProfile();
        // An absent answer, or one that is not a JSON object, falls through to the empty result
        // below without a notice.
        if (profile && profile->is_object())
            co_return BusinessProfile::fromJson(*profile);
    } catch (...) {
        const QString reason = errorText(std::current_exception());
        qDebug().noquote() << QStringLiteral("Work report without profile: ") + reason;
        // The callback is optional, and calling an empty std::function would throw out of this
        // handler and end the report.
        if (notice)
            notice(QStringLiteral("The work report has no letterhead: your profile could not be loaded (%1).").arg(reason));
    }
    co_return std::nullopt;
}

// Names the issuer in the title and the file name. A company of only spaces counts as none here,
// so the person's name takes its place.
QString companyLabel(const std::optional<BusinessProfile> &profile)
{
    if (!profile)
        return QStringLiteral("Tolvar Suite");
    if (profile->company && !profile->company->trimmed().isEmpty())
        return *profile->company;
    return profile->personName().trimmed();
}

// Builds the issuer's details on the left and, when a company is set, its details on the right,
// closed by a rule. The logo appears nowhere else, so a report without a profile has no logo
// either.
Block letterhead(const BusinessProfile &profile, const QImage &logo)
{
    const Font small{9};
    std::vector<Block> person;
    if (!logo.isNull()) {
        person.push_back(image(logo, QSizeF(150, 50), Align::start));
        person.push_back(spacer(10));
    }
    person.push_back(text(profile.personName().toUpper(), Font{12, true}));
    for (const QString &line : profile.address.issuerLines())
        person.push_back(text(line, small));
    person.push_back(text(QStringLiteral("Tel: ") + profile.phone, small));
    person.push_back(text(QStringLiteral("Email: ") + profile.email, small));

    std::vector<Block> columns{column(std::move(person), CrossAlign::start)};
    if (profile.company) {
        columns.push_back(column({text(profile.company->toUpper(), Font{14, true, false, paperInk(Paper::kBlueGrey)}, Align::end),
                                  text(profile.website, small, Align::end),
                                  text(QStringLiteral("VAT ID: ") + profile.socialSec, small, Align::end)},
                                 CrossAlign::end));
    }
    return column({row(std::move(columns), MainAlign::spaceBetween, VAlign::center),
                   rule(2, 2, paperInk(Paper::kDarkBlueGrey)), spacer(10)});
}

// One row per log, by the same per-log hours, earnings and tax reserve as the period totals,
// so the rows add up to the totals printed under them.
QStringList logRow(const WorkLog &log, const FigureOverrides &overrides)
{
    // The cells returned below must keep the order of the header and column widths set in
    // exportReport. With earnings of 100 and a reserve of 21 the last three read "EUR 21.00", "EUR
    // 100.00" and "EUR 79.00".
    const double hours = WorkLogFigures::hours(log);
    const double gross = WorkLogFigures::earnings(log, overrides);
    const double tax = WorkLogFigures::taxReserve(log, overrides);
    const auto date = log.startDate();
    return {date ? date->toString(QStringLiteral("yyyy-MM-dd")) : QString(),
            log.projectName().value_or(QStringLiteral("-")),
            Documents::decimals(hours),
            euros(tax),
            euros(gross),
            euros(gross - tax)};
}

Block totalLine(const QString &label, const QString &value, QRgb colour = Paper::kInk)
{
    return row({text(label, Font{12}), text(value, Font{12, true, false, paperInk(colour)}, Align::end)},
               MainAlign::spaceBetween, VAlign::center);
}

} // namespace

QCoro::Task<> exportReport(const PlatformServices &services, std::optional<QString> logoBase64, WorkLogList workLogs,
                           FigureOverrides overrides, PeriodFigures figures, std::function<void(const QString &)> notice)
{
    // The services outlive the report; take what it needs before the first wait.
    const std::shared_ptr<PrintShareService> printShare = services.printShare;
    // May be null; the system time is used then.
    const std::shared_ptr<Clock> clock = services.clock;

    const std::optional<BusinessProfile> profile = co_await fetchProfile(std::move(notice));
    const QImage logo = Documents::image(logoBase64);
    const QString label = companyLabel(profile);

    std::vector<Block> content;
    if (profile)
        content.push_back(letterhead(*profile, logo));
    content.push_back(text(label + QStringLiteral(" - Work Report"), Font{22, true}));
    content.push_back(spacer(10));

    Table logs;
    logs.columns = {{75, 0, Align::center}, {0, 2, Align::center}, {50, 0, Align::center},
                    {80, 0, Align::center}, {80, 0, Align::center}, {80, 0, Align::center}};
    logs.header = {QStringLiteral("Date"), QStringLiteral("Project"), QStringLiteral("Hours"),
                   QStringLiteral("Tax Paid"), QStringLiteral("Gross"), QStringLiteral("Net")};
    logs.headerFont = Font{10, true};
    logs.headerFill = paperInk(Paper::kBoxBorder);
    logs.bodyFont = Font{9};
    logs.rows.reserve(size_t(workLogs.size()));
    // Rows keep the order of the list passed in; an empty list leaves a table with its header
    // alone.
    for (const WorkLog &log : workLogs)
        logs.rows.push_back(logRow(log, overrides));
    content.push_back(table(std::move(logs)));

    content.push_back(spacer(30));
    const double hours = figures.hours;
    const double gross = figures.workEarnings;
    const double tax = figures.workTaxReserve;
    // The same subtraction as in logRow, so the net column and the net total follow one rule.
    const double net = gross - tax;
    // The totals stay together: a page never holds the last of them alone.
    content.push_back(keepTogether(column({
        rule(1, 1, paperInk(Paper::kRule)),
        spacer(8),
        totalLine(QStringLiteral("TOTAL WORKED:"), Documents::decimals(hours) + QStringLiteral(" hrs")),
        totalLine(QStringLiteral("TOTAL TAX PAID:"), euros(tax), Style::kRed),
        totalLine(QStringLiteral("GROSS TOTAL:"), euros(gross)),
        totalLine(QStringLiteral("NET TAKE HOME:"), euros(net), Style::kGreen),
    })));

    // Thrown inside the coroutine, so the caller receives it on awaiting the task, possibly after
    // `notice` was already called.
    if (!printShare)
        throw TolvarError(QStringLiteral("There is no way to hand the work report over"));
    const QDateTime now = clock ? clock->now() : QDateTime::currentDateTime();
    // `label` is copied because replace() edits in place. "Acme Works" at 14:05 on 4 March 2025
    // gives "Acme_Works_Work_Report_20250304_1405.pdf". Other characters a file name cannot hold
    // are replaced in handOver.
    const QString name = QString(label).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral("_Work_Report_")
                         + now.toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral(".pdf");
    const Page page{QMarginsF(kMargin, kMargin, kMargin, kMargin)};
    // handOver takes the service by reference; the local shared pointer keeps it alive until this
    // wait ends.
    co_await Documents::handOver(*printShare, name, std::move(content), page);
}

} // namespace tolvar
