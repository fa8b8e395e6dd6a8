// The business screen at scale: the period figures over 100,000 work logs and 5,000 invoices
// and expenses (recomputed on every rebuild), and loading 5,000 clients, expenses and
// invoices of ten line items each.
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/business/period_figures.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/work_logs_controller.h"
#include "fake_backend.h"
#include "fake_clock.h"
#include "memory_stores.h"
#include "test_helpers.h"
#include "ui/business/stats_screen.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QSemaphore>
#include <QThread>

#include "widget_bench_main.h"

#include <benchmark/benchmark.h>

using namespace tolvar;

namespace {

constexpr int kLogs = 100'000;
constexpr int kRecords = 5'000;
constexpr int kLineItems = 10;

// One fixed present for the whole benchmark: the logs are laid out back from it, the controllers'
// clock is set to it and the measured period is taken from it, so the figures do not drift with
// the day of the run.
const QDateTime kNow(QDate(2025, 3, 7), QTime(9, 0), Qt::LocalTime);

// Writes local wall time with no zone or offset, to the millisecond: log 0 starts at
// 2025-03-07T08:00:00.000.
std::string iso(const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString(); }

// Two logs a day going back from now: about 60 of them in the last 30 days.
Json makeLogs(int count)
{
    const char *projects[] = {"Website redesign", "Acme Corp retainer", "Bookkeeping", "Mobile app QA", "Consulting"};
    Json logs = Json::array();
    for (int i = 0; i < count; ++i) {
        // Log 0 starts one hour before kNow, log 1 twelve hours earlier, at 20:00 on 6 March. The
        // product is formed in qint64 because 99,999 * 12 * 3600 is about 4.3 billion, more than
        // an int holds.
        const QDateTime start = kNow.addSecs(-qint64(i) * 12 * 3600 - 3600);
        // Lengths run from 7 h to 7 h 59 min, less than the 12-hour step, so no two logs overlap.
        // The modulo tests mix the cases: every tenth log has a flat rate, every fourth includes
        // its break, and every twentieth does both.
        logs.push_back(Json{{"id", QStringLiteral("log-%1").arg(i).toStdString()},
                            {"user_id", "user-1"},
                            {"project_name", projects[i % 5]},
                            {"start_time", iso(start)},
                            {"end_time", iso(start.addSecs(7 * 3600 + (i % 60) * 60))},
                            {"hourly_rate", 45.0},
                            {"daily_flat_rate", i % 10 == 0 ? 300.0 : 0.0},
                            {"break_minutes", 30},
                            {"include_break", i % 4 == 0},
                            {"saved_tax", 21.0},
                            {"created_at", "2025-03-07T09:00:00.000Z"}});
    }
    return logs;
}

Json makeInvoices(int count)
{
    Json invoices = Json::array();
    for (int i = 0; i < count; ++i) {
        Json items = Json::array();
        // Item k bills 1.5 + k hours at 45, from 67.50 for the first to 472.50 for the tenth.
        for (int k = 0; k < kLineItems; ++k)
            items.push_back(Json{{"description", "Service rendering: Website redesign"},
                                 {"hours", 1.5 + k},
                                 {"rate", 45.0},
                                 {"amount", (1.5 + k) * 45.0}});
        // client_address is a JSON object written as text inside a string field, while line_items
        // is a real array. With i % 3, 1,667 of the 5,000 invoices are paid.
        invoices.push_back(Json{{"id", QStringLiteral("inv-%1").arg(i).toStdString()},
                                {"invoice_number", QStringLiteral("INV-2025-%1").arg(1001 + i).toStdString()},
                                {"client_name", "Acme Corp"},
                                {"client_email", "billing@acme.example"},
                                {"client_address", R"({"street":"Main 1","postal":"1010","city":"Vienna","country":"Austria"})"},
                                {"issue_date", "2025-02-04"},
                                {"due_date", "2025-02-18"},
                                {"status", i % 3 == 0 ? "Paid" : "Sent"},
                                {"line_items", items},
                                {"tax_percent", 21.0},
                                {"total_amount", 3206.25},
                                {"notes", "Bank Details: IBAN ...\nThank you for your business!"},
                                {"created_at", "2025-02-04T10:00:00.000Z"}});
    }
    return invoices;
}

Json makeExpenses(int count)
{
    Json expenses = Json::array();
    // The amounts repeat every hundred records, from 12.50 to 111.50.
    for (int i = 0; i < count; ++i)
        expenses.push_back(Json{{"id", QStringLiteral("exp-%1").arg(i).toStdString()},
                                {"description", "Train to the client"},
                                {"category", "Travel"},
                                {"amount", 12.5 + i % 100},
                                {"tax_percent", 21.0},
                                {"expense_date", "2025-02-04"},
                                {"receipt_url", nullptr}});
    return expenses;
}

Json makeClients(int count)
{
    Json clients = Json::array();
    for (int i = 0; i < count; ++i)
        clients.push_back(Json{{"id", QStringLiteral("client-%1").arg(i).toStdString()},
                               {"name", QStringLiteral("Client %1 Ltd").arg(i).toStdString()},
                               {"email", "office@client.example"},
                               {"address", R"({"street":"Main 1","postal":"1010","city":"Vienna","country":"Austria"})"},
                               {"phone", "+43 1 234 5678"},
                               {"website", "client.example"},
                               {"logo", nullptr}});
    return clients;
}

// The backend runs on a thread of its own, as a real server would in its own process: the
// CPU column then holds the application's UI-thread time alone.
class BackendThread : public QThread
{
public:
    // The script is only stored here; run() calls it on the new thread, once the backend exists
    // there. Whatever it captures must therefore outlive that call.
    explicit BackendThread(std::function<void(FakeBackend &)> script) : m_script(std::move(script)) {}
    ~BackendThread() override
    {
        // A QThread must not be destroyed while it runs: quit ends the event loop in run(), and
        // wait blocks until run() has returned and its backend is gone. Only then do the members
        // that run() uses go away.
        quit();
        wait();
    }

    // Hides QThread::start and returns only after run() has released the semaphore. m_url is
    // written before that release and read after the acquire, so the two threads do not race on
    // it, and the script has registered its replies before a caller can know the address.
    QUrl start()
    {
        QThread::start();
        m_ready.acquire();
        return m_url;
    }

protected:
    void run() override
    {
        // A local of run() and not a member, so that it is built and destroyed on this thread,
        // around the event loop of exec().
        FakeBackend backend;
        m_script(backend);
        m_url = backend.baseUrl();
        m_ready.release();
        exec();
    }

private:
    std::function<void(FakeBackend &)> m_script;
    QSemaphore m_ready;
    QUrl m_url;
};

// The state the benchmarks share. The order of the members matters: the lists are filled before
// the server, whose script reads them from the other thread. Destruction runs the other way, so
// the controllers go first, then the server thread is joined, and the lists go last.
struct World
{
    Json logs = makeLogs(kLogs);
    Json invoices = makeInvoices(kRecords);
    Json expenses = makeExpenses(kRecords);
    Json clients = makeClients(kRecords);
    BackendThread server{[this](FakeBackend &backend) {
        backend.on("GET", "/work-logs", FakeBackend::Reply::json(logs));
        backend.on("GET", "/invoices", FakeBackend::Reply::json(invoices));
        backend.on("GET", "/expenses", FakeBackend::Reply::json(expenses));
        backend.on("GET", "/clients", FakeBackend::Reply::json(clients));
        backend.on("GET", "/estimates", FakeBackend::Reply::json(Json::array()));
        backend.on("GET", "/profiles/me", FakeBackend::Reply::json(Json{{"company", "ACME"}}));
    }};
    std::unique_ptr<AppControllers> controllers;

    World()
    {
        ApiClient &client = ApiClient::instance();
        client.setTokenStorage(std::make_shared<MemoryTokenStorage>());
        // start() blocks until the backend listens with its replies in place. Address, token
        // storage and sign-in all come before the controllers, whose requests need them.
        client.setBaseUrl(server.start());
        TestSupport::signIn();
        controllers = std::make_unique<AppControllers>(
            PlatformServices{std::make_shared<MemoryPreferenceStore>(), nullptr, nullptr, std::make_shared<FakeClock>(kNow)});
        auto &workLogs = controllers->get<WorkLogsController>();
        // No load is asked for here: getting the controller has to set it going. Both conditions
        // are needed, since isLoading() alone could also be false before the load begins, with the
        // list still empty.
        TestSupport::waitUntil([&]() { return !workLogs.isLoading() && workLogs.logs().size() == kLogs; }, 120000);
        // The bookkeeping lists are loaded by an explicit call. waitFor runs an event loop until
        // the coroutine ends, so the lists are ready when the constructor returns.
        QCoro::waitFor(controllers->get<BookkeepingController>().loadData());
    }
};

// Built on the first call and kept until the program exits, so the benchmarks share one sign-in
// and one first load instead of repeating them.
World &world()
{
    static World w;
    return w;
}

// The whole recomputation the business screen runs on every rebuild, over the controller's
// compact records (times parsed when the list was read).
void BM_PeriodFigures(benchmark::State &state)
{
    const WorkLogList &logs = world().controllers->get<WorkLogsController>().logs();
    const BookkeepingController &books = world().controllers->get<BookkeepingController>();
    const Period period = Period::lastThirtyDays(kNow);
    // This call comes before the loop, where timing starts, so first-use costs stay out of the
    // result. f lives outside the loop because the hours counter reads it afterwards.
    PeriodFigures f = periodFigures(logs, books.invoices(), books.expenses(), {}, period); // warm
    for (auto _ : state) {
        f = periodFigures(logs, books.invoices(), books.expenses(), {}, period);
        // Without this the optimizer could drop work whose result is not read inside the loop.
        benchmark::DoNotOptimize(f.gross);
    }
    state.counters["logs"] = double(logs.size());
    state.counters["invoices"] = double(books.invoices().size());
    state.counters["expenses"] = double(books.expenses().size());
    // The JSON variant below reports the same counter, so a reader can check that both ran over
    // the same hours.
    state.counters["period_hours"] = f.hours;
}
BENCHMARK(BM_PeriodFigures)->Unit(benchmark::kMillisecond);

// The same over the logs held as JSON, each start time read from its text: how the figures
// were computed before the list was kept compact.
void BM_PeriodFiguresJsonLogs(benchmark::State &state)
{
    // Converted once, before the timing. The loop then passes a JsonList where BM_PeriodFigures
    // passes a WorkLogList, with all other arguments the same, so the difference in time comes
    // from how the logs are held.
    const JsonList logs = world().controllers->get<WorkLogsController>().logs().toJson();
    const BookkeepingController &books = world().controllers->get<BookkeepingController>();
    const Period period = Period::lastThirtyDays(kNow);
    PeriodFigures f = periodFigures(logs, books.invoices(), books.expenses(), {}, period); // warm
    for (auto _ : state) {
        f = periodFigures(logs, books.invoices(), books.expenses(), {}, period);
        benchmark::DoNotOptimize(f.gross);
    }
    state.counters["logs"] = double(logs.size());
    state.counters["period_hours"] = f.hours;
}
BENCHMARK(BM_PeriodFiguresJsonLogs)->Unit(benchmark::kMillisecond);

// loadData over HTTP: four requests, the replies parsed and read into records on worker
// threads. The CPU column is the UI thread's share.
void BM_BookkeepingLoadData(benchmark::State &state)
{
    BookkeepingController &books = world().controllers->get<BookkeepingController>();
    for (auto _ : state) {
        // Blocks in an event loop until the whole load is done, so an iteration's wall time
        // includes the waiting, while its CPU time on this thread does not.
        QCoro::waitFor(books.loadData());
        benchmark::DoNotOptimize(books.invoices().size());
    }
    // Measured by dumping the source lists again after the loop, not by counting received bytes.
    // The estimates reply, an empty array, is left out.
    const auto bytes = TolvarJson::dump(world().invoices).size() + TolvarJson::dump(world().expenses).size()
                       + TolvarJson::dump(world().clients).size();
    state.counters["replies_MB"] = double(bytes) / 1e6;
    // Each invoice was made with ten items, so the count follows from the number of invoices:
    // 5,000 give 50,000.
    state.counters["line_items"] = double(books.invoices().size() * kLineItems);
}
// The round count is fixed at five, as each round transfers and reads every list again; otherwise
// the library would pick a count itself.
BENCHMARK(BM_BookkeepingLoadData)->Unit(benchmark::kMillisecond)->Iterations(5);

// One rebuild of the shown business screen after a notification.
void BM_StatsScreenRefresh(benchmark::State &state)
{
    QWidget window;
    window.resize(1280, 800);
    AuthController auth;
    auto *screen = new StatsScreen(*world().controllers, auth, &window);
    // The window has no layout that would size its child, so the screen is given the window's size
    // by hand.
    screen->resize(window.size());
    window.show();
    // Handles the events that show() has queued before the loop starts, so the rounds measure
    // refreshes and not the first showing.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        screen->refresh();
        benchmark::DoNotOptimize(screen->figures().gross);
    }
}
BENCHMARK(BM_StatsScreenRefresh)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // world is passed uncalled: main has made no application object at this point, and World needs
    // one for its event loops.
    return runWidgetBenchmarks(argc, argv, world);
}
