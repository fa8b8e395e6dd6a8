// The books out and in against the real tolvar-server on SQLite, on this machine: the CSV
// export of 50,000 work logs (the list read from the server, the file written and saved), the
// import of 10,000 rows (the file read and planned, then stored in one request), and the whole
// account's archive downloaded into a file, with the server's peak memory before and after.
#include "backend_fixture.h"
#include "core/backend/api_client.h"
#include "core/data/data_export.h"
#include "core/data/work_log_import.h"
#include "core/platform/folder_print_share.h"
#include "settle.h"
#include "test_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tolvar;

using TestSupport::await;

namespace {

constexpr int kExportLogs = 50'000;
constexpr int kImportRows = 10'000;
constexpr int kReceipts = 100;
constexpr qsizetype kReceiptBytes = 500 * 1024;

// Globals, because a benchmark function receives nothing but its State. main fills them before it
// runs the benchmarks.
std::unique_ptr<BackendFixture> g_backend;
std::unique_ptr<QTemporaryDir> g_documents;
QString g_exportAccess; // the session of the account with 50,000 logs and the receipts
QString g_exportRefresh;

JsonList makeLogs(int count, const QString &project, int yearOffset)
{
    JsonList logs;
    logs.reserve(size_t(count));
    // yearOffset moves the first day by whole years. The 10,000 rows of an import cover about nine
    // years, so rounds one year apart still share dates; the project name is what keeps their logs
    // different.
    const QDate first(2010 + yearOffset, 1, 1);
    for (int i = 0; i < count; ++i) {
        // Three logs a day: i / 3 picks the day and i % 3 the hour, 08, 11 or 14. Log 4 is thus on
        // the second day at 11:00, and no two logs of one call start at the same time.
        const std::string day = first.addDays(i / 3).toString(Qt::ISODate).toStdString();
        // Padded to two digits, as the ISO time text needs 08 and not 8.
        const std::string hour = QStringLiteral("%1").arg(8 + (i % 3) * 3, 2, 10, QLatin1Char('0')).toStdString();
        logs.push_back(Json{{"project_name", QStringLiteral("%1 %2").arg(project).arg(i % 40).toStdString()},
                            {"start_time", day + "T" + hour + ":00:00.000"},
                            {"end_time", day + "T" + hour + ":45:00.000"},
                            {"hourly_rate", 45.0},
                            {"daily_flat_rate", 0.0},
                            {"break_minutes", 15},
                            {"include_break", false},
                            {"saved_tax", 21.0}});
    }
    return logs;
}

void storeInBatches(const JsonList &logs)
{
    constexpr size_t kBatch = 20'000;
    // 50,000 logs go out as 20,000, 20,000 and 10,000, each batch awaited before the next. min
    // keeps the last slice inside the list, and an empty list sends nothing.
    for (size_t at = 0; at < logs.size(); at += kBatch)
        await(ApiClient::instance().createWorkLogs(JsonList(logs.begin() + qsizetype(at),
                                                            logs.begin() + qsizetype(std::min(logs.size(), at + kBatch)))));
}

void signUp(const QString &email)
{
    g_backend->freshSession(false);
    // Callers rely on registration leaving the client signed in: they store records straight away,
    // and main reads the tokens from the client later.
    await(ApiClient::instance().registerAccount(email, QStringLiteral("secret1")));
}

// Goes back to the large account by restoring the tokens that main saved, without a new sign-in.
// The import benchmark has its own account in the client when it ends, so the archive benchmark
// after it needs this.
void useExportAccount()
{
    g_backend->freshSession(false);
    await(ApiClient::instance()._saveTokens(g_exportAccess, g_exportRefresh));
}

// The server's peak resident memory so far (VmHWM), in MiB.
double serverPeakMiB()
{
    // This is the Linux process file system. If the file can't be opened or has no such line the
    // result is 0, so a counter of 0 means that the peak is not known.
    QFile status(QStringLiteral("/proc/%1/status").arg(g_backend->serverPid()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For a line such as VmHWM: 204800 kB, the six characters of the label are cut, the first
        // word is taken and divided by 1024, which gives 200 MiB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

void BM_CsvExport50000Logs(benchmark::State &state)
{
    useExportAccount();
    auto share = std::make_shared<FolderPrintShare>(g_documents->path());
    qint64 bytes = 0;
    for (auto _ : state) {
        const DataExport::Outcome outcome =
            await(DataExport::exportFromBackend(DataExport::Kind::workLogs, share, QDateTime::currentDateTime()));
        if (!outcome.saved || outcome.records != kExportLogs)
            state.SkipWithError("the export did not hold every log");
        // Looking up the size and deleting the file are not part of an export, so they are not
        // timed. The deletion also leaves the folder empty, so the size read in a round belongs to
        // that round's file.
        state.PauseTiming();
        for (const QFileInfo &file : QDir(g_documents->path()).entryInfoList(QDir::Files)) {
            bytes = file.size();
            QFile::remove(file.filePath());
        }
        state.ResumeTiming();
    }
    state.counters["csv_MB"] = double(bytes) / 1e6;
}

void BM_Import10000Rows(benchmark::State &state)
{
    // A separate account, so that the imported rows do not add to the 50,000 logs that the export
    // benchmark expects to find.
    signUp(QStringLiteral("bench-import@example.com"));
    int round = 0;
    for (auto _ : state) {
        // Making the file is preparation and is not timed. The round number goes into both the
        // project name and the first year: Import 0 from 2010, Import 1 from 2011.
        state.PauseTiming();
        // A file of the app's own layout with logs not stored yet.
        const QByteArray file = DataExport::workLogsCsv(
            WorkLogList::fromJson(makeLogs(kImportRows, QStringLiteral("Import %1").arg(round), round)));
        ++round;
        state.ResumeTiming();
        const Csv::ReadResult read = WorkLogImport::readFile(file);
        const WorkLogImport::Mapping mapping = WorkLogImport::detect(*read.table);
        // Read again in each round, because every earlier round has added its 10,000 logs; the
        // plan needs the current list to tell fresh rows from stored ones.
        const WorkLogList stored = await(ApiClient::instance().getWorkLogs());
        const WorkLogImport::Plan plan = WorkLogImport::plan(*read.table, mapping, stored);
        JsonList records;
        for (const WorkLogImport::Row &row : plan.fresh)
            records.push_back(row.record);
        const JsonList created = await(ApiClient::instance().createWorkLogs(std::move(records)));
        if (created.size() != size_t(kImportRows))
            state.SkipWithError("not every row was stored");
    }
}

void BM_ArchiveDownload(benchmark::State &state)
{
    useExportAccount();
    qint64 bytes = 0;
    // The peak only goes up while the server runs, and it already includes the uploads made by
    // main. The difference between the two counters is therefore how far the downloads raised it,
    // not all the memory they used.
    const double before = serverPeakMiB();
    for (auto _ : state) {
        const QString path = g_documents->filePath(QStringLiteral("archive.zip"));
        bytes = await(ApiClient::instance().downloadAccountArchive(path, {}));
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.counters["archive_MB"] = double(bytes) / 1e6;
    // The value is the size of one download; the flag has the library multiply it by the
    // iterations and divide by the time. Three downloads of 50 MB in 3 seconds give 50 MB per
    // second.
    state.counters["MB_per_s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["server_peak_MiB_before"] = before;
    state.counters["server_peak_MiB_after"] = serverPeakMiB();
}

} // namespace

// Real time is used because much of the work happens in the server's process, which this process's
// CPU time does not show.
BENCHMARK(BM_CsvExport50000Logs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Import10000Rows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ArchiveDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever is left is a mistyped one; stop
    // before the costly setup.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_backend = std::make_unique<BackendFixture>(QStringLiteral(TOLVAR_SERVER_BIN));
    g_documents = std::make_unique<QTemporaryDir>();
    QString error;
    if (!g_backend->start(&error)) {
        qCritical().noquote() << error;
        return 1;
    }
    ApiClient::instance().setBaseUrl(g_backend->apiUrl());
    // The large account: 50,000 logs and receipts of a photographed size.
    signUp(QStringLiteral("bench-export@example.com"));
    // Done once, before any benchmark runs, so this upload is in no timing.
    storeInBatches(makeLogs(kExportLogs, QStringLiteral("Project"), 0));
    QByteArray receipt("\xff\xd8\xff\xe0", 4);
    // With the four leading bytes a receipt has 512,004 bytes, which base64 turns into 682,672
    // characters inside the JSON record.
    receipt.append(QByteArray(kReceiptBytes, 'x'));
    for (int i = 0; i < kReceipts; ++i)
        await(ApiClient::instance().createExpense(Json{{"description", "Receipt " + std::to_string(i)},
                                                       {"category", "Other"},
                                                       {"amount", 10.0},
                                                       {"tax_percent", 21.0},
                                                       {"expense_date", "2025-03-07"},
                                                       {"receipt_url", receipt.toBase64().toStdString()}}));
    // Saved now, while the client still holds this account's session; the sign-up in the import
    // benchmark replaces it.
    g_exportAccess = ApiClient::instance().accessToken().value_or(QString());
    g_exportRefresh = ApiClient::instance().refreshToken().value_or(QString());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ends the server while the application object still exists. Left to the global's own
    // destructor, this would happen after main has returned and app is gone.
    g_backend.reset();
    return 0;
}
