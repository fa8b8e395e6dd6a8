// The documents at size: the work report of 10,000 work logs (about 280 pages) and an invoice
// of 1,000 line items, each built whole and handed to a recording print/share service.
//
//   bench_documents                      Google Benchmark timings
//   bench_documents --once work-report   one work report; prints "<ms> ms, peak <KiB> KiB"
//   bench_documents --once invoice       one invoice, the same way
//
// bench/documents/run.sh runs the --once forms next to the ReportLab script that builds the
// same table, for time and peak memory side by side.
#include "core/backend/api_client.h"
#include "core/business/period_figures.h"
#include "core/documents/export_mobile.h"
#include "core/documents/invoice_pdf.h"
#include "core/platform/platform_services.h"
#include "core/profile/business_profile.h"
#include "core/style/fonts.h"
#include "fake_clock.h"
#include "memory_stores.h"
#include "recording_print_share.h"
#include "settle.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

using namespace tolvar;

namespace {

constexpr int kLogs = 10'000;
constexpr int kItems = 1'000;

// Log i: every 3 hours from 2020-01-01 08:00, 7 hours plus i % 60 minutes, a 30-minute break;
// bench/documents/reportlab_work_report.py makes the same rows.
WorkLogList makeLogs(int count)
{
    const char *projects[] = {"Website redesign", "Acme Corp retainer", "Bookkeeping", "Mobile app QA", "Consulting"};
    JsonList logs;
    logs.reserve(size_t(count));
    const QDateTime origin(QDate(2020, 1, 1), QTime(8, 0), Qt::LocalTime);
    for (int i = 0; i < count; ++i) {
        // The logs overlap: each lasts at least 7 hours but the next starts after 3, so every log
        // runs into the two that follow. The figures are only table content here.
        const QDateTime start = origin.addSecs(qint64(i) * 3 * 3600);
        const QDateTime end = start.addSecs(7 * 3600 + (i % 60) * 60);
        logs.push_back(Json{{"id", QStringLiteral("log-%1").arg(i).toStdString()},
                            {"project_name", projects[i % 5]},
                            {"start_time", start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString()},
                            {"end_time", end.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString()},
                            {"hourly_rate", 45.0},
                            {"daily_flat_rate", i % 10 == 0 ? 300.0 : 0.0},
                            {"break_minutes", 30},
                            {"saved_tax", 21.0}});
    }
    return WorkLogList::fromJson(logs);
}

QList<InvoiceLineItem> makeItems(int count)
{
    QList<InvoiceLineItem> items;
    // Hours run from 1 to 8 and start over, and the amount is always hours times 85: sprint 10 (i
    // = 9) has 2 hours and 170.
    for (int i = 0; i < count; ++i)
        items.append(InvoiceLineItem{QStringLiteral("Development work, sprint %1").arg(i + 1), 1.0 + i % 8, 85.0,
                                     85.0 * (1 + i % 8)});
    return items;
}

// The inputs of both documents, made once and reused by each build. share is held here and also
// set in services, so the report, which gets services, and the invoice, which gets share itself,
// are recorded in the same place.
struct Documents
{
    std::shared_ptr<RecordingPrintShare> share = std::make_shared<RecordingPrintShare>();
    PlatformServices services;
    WorkLogList logs = makeLogs(kLogs);
    QList<InvoiceLineItem> items = makeItems(kItems);
    Json profile = Json::parse(R"({"company":"Acme Ltd","address":{"street":"Rua 1","postal":"1100",)"
                               R"("city":"Lisboa","country":"PT"},"phone":"+351 1","email":"a@acme.test",)"
                               R"("social_sec":"PT999"})");

    Documents()
    {
        services.printShare = share;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.clock = std::make_shared<FakeClock>();
    }

    QByteArray workReport()
    {
        // Cleared so that entry 0 is the document of this call. Without it the recorder would also
        // keep each earlier document, and the peak memory would grow with the number of rounds.
        share->documents.clear();
        // The totals are handed in as small fixed figures and not summed from the logs, so summing
        // is no part of what is measured.
        PeriodFigures totals;
        totals.hours = 2;
        totals.workEarnings = 1;
        totals.workTaxReserve = 4;
        TestSupport::await(exportReport(services, std::nullopt, logs, FigureOverrides{}, totals));
        // value(0) gives an empty entry when nothing was recorded, instead of failing an index
        // check. The empty bytes then make a --once run return 1.
        return share->documents.value(0).bytes;
    }

    QByteArray invoice()
    {
        share->documents.clear();
        Invoice record;
        record.clientAddress = QStringLiteral("Main St 1");
        record.clientEmail = QStringLiteral("ap@client.test");
        record.clientName = QStringLiteral("Client GmbH");
        // A valid date with a null QTime becomes midnight, so this is a plain calendar date.
        record.dueDate = QDateTime(QDate(2025, 3, 6), QTime());
        record.invoiceNumber = QStringLiteral("A 17");
        record.taxPercent = 21;
        record.totalAmount = 121;
        record.issueDate = QDateTime(QDate(2025, 2, 4), QTime());
        record.lineItems = items;
        record.notes = QStringLiteral("Thank you");
        TestSupport::await(InvoicePdfGenerator::generateAndPrint(*share, record, QStringLiteral("€"), std::nullopt,
                                                                 BusinessProfile::fromJson(profile)));
        return share->documents.value(0).bytes;
    }
};

// Built on first use, not during static initialization, so the application object and the fonts
// are there before it.
Documents &documents()
{
    static Documents instance;
    return instance;
}

void BM_WorkReport10000Logs(benchmark::State &state)
{
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = documents().workReport().size();
    state.counters["KiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_WorkReport10000Logs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Invoice1000Items(benchmark::State &state)
{
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = documents().invoice().size();
    state.counters["KiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_Invoice1000Items)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peak of the whole process up to now, in KiB on Linux. It can't be split between documents,
// which is why a --once run builds only one.
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    Style::loadFonts();
    // Checked before the benchmark library sees the arguments. Any second word other than
    // work-report builds the invoice.
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        const bool report = std::strcmp(argv[2], "work-report") == 0;
        // Fetched before the timer starts, so making the logs and items is not in the printed
        // time. Their memory does count towards the peak.
        Documents &docs = documents();
        QElapsedTimer timer;
        timer.start();
        const QByteArray bytes = report ? docs.workReport() : docs.invoice();
        std::printf("%lld ms, peak %ld KiB, %lld KiB written\n", timer.elapsed(), peakKiB(),
                    static_cast<long long>(bytes.size() / 1024));
        return bytes.isEmpty() ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
