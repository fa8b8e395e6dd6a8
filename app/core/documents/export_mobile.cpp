#include "core/documents/export_mobile.h"

#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/documents/documents.h"
#include "core/platform/clock.h"
#include "core/platform/platform_services.h"
#include "core/profile/postal_address.h"
#include "core/style/paper_palette.h"
#include "core/style/palette.h"

#include <QDebug>

using namespace PdfFlow;
namespace Paper = Style::Paper;

namespace {

constexpr qreal kMargin = 56.69; // 2 cm

QColor ink(QRgb rgb) { return QColor::fromRgba(rgb); }

QString euros(double value) { return QStringLiteral("EUR ") + Documents::decimals(value); }

// The business profile, when someone is signed in and the backend gives it.
QCoro::Task<std::optional<Json>> fetchProfile(std::function<void(const QString &)> notice)
{
    ApiClient &client = ApiClient::instance();
    if (!client.hasAccessToken())
        co_return std::nullopt;
    try {
        std::optional<Json> profile = co_await client.getProfile();
        if (profile && profile->is_object())
            co_return profile;
    } catch (...) {
        const QString reason = errorText(std::current_exception());
        qDebug().noquote() << QStringLiteral("Work report without profile: ") + reason;
        if (notice)
            notice(QStringLiteral("The work report has no letterhead: your profile could not be loaded (%1).").arg(reason));
    }
    co_return std::nullopt;
}

QString personName(const Json &profile)
{
    return TolvarJson::textOr(profile, "first_name") + QLatin1Char(' ') + TolvarJson::textOr(profile, "second_lastname")
           + QLatin1Char(' ') + TolvarJson::textOr(profile, "lastname");
}

QString companyLabel(const std::optional<Json> &profile)
{
    if (!profile)
        return QStringLiteral("Tolvar Suite");
    if (const Json *company = TolvarJson::member(*profile, "company")) {
        const QString text = TolvarJson::textForm(*company);
        if (!text.trimmed().isEmpty())
            return text;
    }
    return personName(*profile).trimmed();
}

Block letterhead(const Json &profile, const QImage &logo)
{
    const Font small{9};
    std::vector<Block> person;
    if (!logo.isNull()) {
        person.push_back(image(logo, QSizeF(150, 50), Align::start));
        person.push_back(spacer(10));
    }
    person.push_back(text(personName(profile).toUpper(), Font{12, true}));
    const PostalAddress address = PostalAddress::fromJson(TolvarJson::member(profile, "address"));
    for (const QString &line : address.issuerLines())
        person.push_back(text(line, small));
    person.push_back(text(QStringLiteral("Tel: ") + TolvarJson::textOr(profile, "phone"), small));
    person.push_back(text(QStringLiteral("Email: ") + TolvarJson::textOr(profile, "email"), small));

    std::vector<Block> columns{column(std::move(person), CrossAlign::start)};
    if (const Json *company = TolvarJson::member(profile, "company")) {
        columns.push_back(column({text(TolvarJson::textForm(*company).toUpper(), Font{14, true, false, ink(Paper::kBlueGrey)},
                                       Align::end),
                                  text(TolvarJson::textOr(profile, "website"), small, Align::end),
                                  text(QStringLiteral("VAT ID: ") + TolvarJson::textOr(profile, "social_sec"), small,
                                       Align::end)},
                                 CrossAlign::end));
    }
    return column({row(std::move(columns), MainAlign::spaceBetween, VAlign::center),
                   rule(2, 2, ink(Paper::kDarkBlueGrey)), spacer(10)});
}

// One row per log. The hours here always take the break off ("include_break" is not read),
// while the totals passed in follow the dashboard's reading; the two may differ on purpose.
QStringList logRow(const WorkLog &log, std::optional<double> rateOverride, std::optional<double> taxOverride)
{
    const double minutes = double(log.spanMinutes().value_or(0));
    const double hours = minutes / 60 - double(log.breakMinutes().value_or(0)) / 60;
    const double rate = rateOverride ? *rateOverride : log.hourlyRate().value_or(0);
    const double percent = taxOverride ? *taxOverride : log.savedTax().value_or(0);
    const double flat = log.dailyFlatRate().value_or(0);
    const double gross = flat > 0 ? flat : rate * hours;
    const double tax = percent / 100 * gross;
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
    return row({text(label, Font{12}), text(value, Font{12, true, false, ink(colour)}, Align::end)},
               MainAlign::spaceBetween, VAlign::center);
}

} // namespace

QCoro::Task<> exportReport(const PlatformServices &services, std::optional<QString> logoBase64, WorkLogList workLogs,
                           std::optional<double> rateOverride, std::optional<double> taxOverride, double gross,
                           double hours, double net, double tax, std::function<void(const QString &)> notice)
{
    // The services outlive the report; take what it needs before the first wait.
    const std::shared_ptr<PrintShareService> printShare = services.printShare;
    const std::shared_ptr<Clock> clock = services.clock;

    const std::optional<Json> profile = co_await fetchProfile(std::move(notice));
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
    logs.headerFill = ink(Paper::kBoxBorder);
    logs.bodyFont = Font{9};
    logs.rows.reserve(size_t(workLogs.size()));
    for (const WorkLog &log : workLogs)
        logs.rows.push_back(logRow(log, rateOverride, taxOverride));
    content.push_back(table(std::move(logs)));

    content.push_back(spacer(30));
    content.push_back(rule(1, 1, ink(Paper::kRule)));
    content.push_back(spacer(8));
    content.push_back(totalLine(QStringLiteral("TOTAL WORKED:"), Documents::decimals(hours) + QStringLiteral(" hrs")));
    content.push_back(totalLine(QStringLiteral("TOTAL TAX PAID:"), euros(tax), Style::kRed));
    content.push_back(totalLine(QStringLiteral("GROSS TOTAL:"), euros(gross)));
    content.push_back(totalLine(QStringLiteral("NET TAKE HOME:"), euros(net), Style::kGreen));

    if (!printShare)
        throw TolvarError(QStringLiteral("There is no way to hand the work report over"));
    const QDateTime now = clock ? clock->now() : QDateTime::currentDateTime();
    const QString name = QString(label).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral("_Work_Report_")
                         + now.toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral(".pdf");
    const Page page{QMarginsF(kMargin, kMargin, kMargin, kMargin)};
    co_await Documents::handOver(*printShare, name, std::move(content), page);
}
