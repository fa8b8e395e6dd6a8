// Work logs at scale: loading 50,000 logs, the worked-time rule over them, and the history
// list presenting, painting and scrolling them.
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/platform/memory_policy.h"
#include "core/timetracking/work_log.h"
#include "core/timetracking/work_logs_controller.h"
#include "fake_backend.h"
#include "fake_clock.h"
#include "memory_stores.h"
#include "test_helpers.h"
#include "ui/timetracking/history_screen.h"
#include "ui/timetracking/work_log_list_model.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include "widget_bench_main.h"

#include <benchmark/benchmark.h>

#include <ctime>

using namespace tolvar;

namespace {

constexpr int kLogs = 50'000;

Json makeLogs(int count)
{
    const char *projects[] = {"Website redesign", "Acme Corp retainer", "Bookkeeping", "Mobile app QA", "Consulting"};
    Json logs = Json::array();
    const QDateTime origin(QDate(2020, 1, 1), QTime(8, 0), Qt::LocalTime);
    for (int i = 0; i < count; ++i) {
        const QDateTime start = origin.addSecs(qint64(i) * 3 * 3600);
        const QDateTime end = start.addSecs(7 * 3600 + (i % 60) * 60);
        logs.push_back(Json{{"id", QStringLiteral("log-%1").arg(i).toStdString()},
                            {"user_id", "user-1"},
                            {"project_name", projects[i % 5]},
                            {"start_time", start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString()},
                            {"end_time", end.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString()},
                            {"hourly_rate", 45.0},
                            {"daily_flat_rate", 0.0},
                            {"break_minutes", 30},
                            {"include_break", i % 4 == 0},
                            {"saved_tax", 21.0},
                            {"created_at", "2025-03-07T09:00:00.000Z"}});
    }
    return logs;
}

// CPU time of the calling thread.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The longest stretch of work the window's thread did without getting back to its event loop
// (between two ticks of a 1 ms timer), in thread CPU time: what a user sees as a stall, without
// the time other programs on the machine took the processor away.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            const qint64 now = threadCpuNs();
            m_longest = std::max(m_longest, now - m_lastTick);
            m_lastTick = now;
        });
        m_lastTick = threadCpuNs();
        m_timer.start();
    }
    double longestMs() const { return std::max(m_longest, threadCpuNs() - m_lastTick) / 1e6; }

private:
    QTimer m_timer;
    qint64 m_lastTick = 0;
    qint64 m_longest = 0;
};

struct World
{
    // The backend answers from a thread of its own, so the window's thread does only the
    // client's share of a reload.
    QThread serverThread;
    QObject serverContext;
    FakeBackend *backend = nullptr;
    Json logs = makeLogs(kLogs);
    QByteArray reply = TolvarJson::dump(logs);
    std::unique_ptr<AppControllers> controllers;

    World()
    {
        serverThread.start();
        serverContext.moveToThread(&serverThread);
        QMetaObject::invokeMethod(
            &serverContext,
            [this]() {
                backend = new FakeBackend;
                backend->on("GET", "/work-logs", FakeBackend::Reply::json(logs));
            },
            Qt::BlockingQueuedConnection);
        TestSupport::useFakeBackend(*backend);
        TestSupport::signIn();
        controllers = std::make_unique<AppControllers>(
            PlatformServices{std::make_shared<MemoryPreferenceStore>(), nullptr, nullptr, std::make_shared<FakeClock>()});
        auto &workLogs = controllers->get<WorkLogsController>();
        TestSupport::waitUntil([&]() { return !workLogs.isLoading() && workLogs.logs().size() == kLogs; }, 60000);
    }

    ~World()
    {
        controllers.reset();
        QMetaObject::invokeMethod(&serverContext, [this]() { delete backend; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    }
};

World &world()
{
    static World w;
    return w;
}

struct ShownHistory
{
    QWidget window;
    HistoryScreen *screen;

    explicit ShownHistory(QSize size)
    {
        window.setObjectName(QStringLiteral("TolvarRoot"));
        window.resize(size);
        screen = new HistoryScreen(*world().controllers, &window);
        screen->resize(size);
        window.show();
        QCoreApplication::processEvents();
    }
};

// A reload of all logs over HTTP with "Logs History" open, as the window lives it: the reply
// is received, read into compact records on a worker, the list replaced and the open history
// taking the new rows. Counted: the window thread's CPU time per reload, and, in a second
// reload of each round (with the probe's own ticks, so not in the CPU time), its longest step
// of work.
void BM_WorkLogsReload(benchmark::State &state)
{
    WorkLogsController &controller = world().controllers->get<WorkLogsController>();
    ShownHistory shown(QSize(1100, 800));
    qint64 uiCpu = 0;
    double longest = 0;
    for (auto _ : state) {
        const qint64 cpu = threadCpuNs();
        QCoro::waitFor(controller.refresh());
        uiCpu += threadCpuNs() - cpu;
        benchmark::DoNotOptimize(controller.logs().size());

        state.PauseTiming();
        {
            StallProbe probe;
            QCoro::waitFor(controller.refresh());
            longest = std::max(longest, probe.longestMs());
        }
        state.ResumeTiming();
    }
    state.counters["logs"] = double(controller.logs().size());
    state.counters["reply_MB"] = world().reply.size() / 1e6;
    state.counters["ui_cpu_ms"] = uiCpu / 1e6 / double(state.iterations());
    state.counters["ui_longest_step_ms"] = longest;
}
BENCHMARK(BM_WorkLogsReload)->Unit(benchmark::kMillisecond)->Iterations(10);

// The quick reader on the worker: the reply straight into compact records.
void BM_ReadWorkLogsReply(benchmark::State &state)
{
    const QByteArray &reply = world().reply;
    for (auto _ : state) {
        // The reply as the client receives it: its own buffer, with room for the reader.
        state.PauseTiming();
        QByteArray received;
        received.reserve(reply.size() + WorkLogList::readPadding);
        received.append(reply);
        state.ResumeTiming();
        auto logs = WorkLogList::read(received);
        benchmark::DoNotOptimize(logs->size());
    }
    state.counters["reply_MB"] = reply.size() / 1e6;
}
BENCHMARK(BM_ReadWorkLogsReply)->Unit(benchmark::kMillisecond)->Iterations(20);

// The general reader, which takes what the quick one declines (and read every reply before).
void BM_ParseWorkLogsReplyGeneral(benchmark::State &state)
{
    const QByteArray &reply = world().reply;
    for (auto _ : state) {
        JsonList logs = ApiClient::requireListOfObjects(TolvarJson::parse(reply), "getWorkLogs");
        benchmark::DoNotOptimize(logs.data());
    }
}
BENCHMARK(BM_ParseWorkLogsReplyGeneral)->Unit(benchmark::kMillisecond)->Iterations(5);

// The worked-time rule every reader (history, dashboard, tax vault, reports) applies, over
// 100,000 logs.
void BM_WorkedHoursOf100kLogs(benchmark::State &state)
{
    static const WorkLogList logs = *WorkLogList::read(TolvarJson::dump(makeLogs(100'000)));
    for (auto _ : state) {
        double total = 0;
        for (const WorkLog &log : logs)
            total += log.workedHours().value_or(0.0);
        benchmark::DoNotOptimize(total);
    }
    state.counters["logs"] = double(logs.size());
}
BENCHMARK(BM_WorkedHoursOf100kLogs)->Unit(benchmark::kMillisecond);

// data() of every row of a freshly loaded list: each card presented once.
void BM_HistoryModelDataEveryRow(benchmark::State &state)
{
    const WorkLogsController &controller = world().controllers->get<WorkLogsController>();
    for (auto _ : state) {
        WorkLogListModel model(controller);
        const int rows = model.rowCount();
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = model.index(row, 0);
            benchmark::DoNotOptimize(index.data(CardRole::Title));
            benchmark::DoNotOptimize(index.data(CardRole::Subtitles));
        }
    }
}
BENCHMARK(BM_HistoryModelDataEveryRow)->Unit(benchmark::kMillisecond)->Iterations(3);

// data() again on presented rows: what painting asks for.
void BM_HistoryModelDataCached(benchmark::State &state)
{
    const WorkLogsController &controller = world().controllers->get<WorkLogsController>();
    WorkLogListModel model(controller);
    for (int row = 0; row < model.rowCount(); ++row)
        model.card(row);
    for (auto _ : state) {
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            benchmark::DoNotOptimize(index.data(CardRole::Title));
            benchmark::DoNotOptimize(index.data(CardRole::Subtitles));
        }
    }
}
BENCHMARK(BM_HistoryModelDataCached)->Unit(benchmark::kMillisecond);

// Opening "Logs History" on 50,000 logs: the screen, its layout and the first frame.
void BM_HistoryOpen(benchmark::State &state)
{
    for (auto _ : state) {
        ShownHistory shown(QSize(1100, 800));
        QPixmap frame = shown.window.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}
BENCHMARK(BM_HistoryOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

// One screenful of cards painted.
void BM_HistoryPaintScreenful(benchmark::State &state)
{
    ShownHistory shown(QSize(1100, 800));
    QWidget *viewport = shown.screen->list()->viewport();
    QPixmap target(viewport->size());
    for (auto _ : state) {
        viewport->render(&target);
        benchmark::DoNotOptimize(target.cacheKey());
    }
}
BENCHMARK(BM_HistoryPaintScreenful)->Unit(benchmark::kMicrosecond);

// Scrolling: a page further, then that frame painted (rows presented on first sight).
void BM_HistoryScrollPage(benchmark::State &state)
{
    ShownHistory shown(QSize(1100, 800));
    CardListView *list = shown.screen->list();
    QScrollBar *bar = list->verticalScrollBar();
    QPixmap target(list->viewport()->size());
    for (auto _ : state) {
        int next = bar->value() + bar->pageStep();
        if (next > bar->maximum())
            next = 0;
        bar->setValue(next);
        list->viewport()->render(&target);
        benchmark::DoNotOptimize(target.cacheKey());
    }
    state.counters["pages"] = double(bar->maximum() / qMax(1, bar->pageStep()));
}
BENCHMARK(BM_HistoryScrollPage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    applyMemoryPolicy(); // as the application runs
    return runWidgetBenchmarks(argc, argv, world);
}
