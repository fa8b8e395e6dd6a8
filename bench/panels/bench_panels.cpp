// The clients, expenses and invoices panels with 50,000 records each: opening a panel (its
// model, layout and first frame), painting one screenful and scrolling a page; and the
// invoice dialog with "Pull Hours From Logs" opened over 50,000 work logs.
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/timetracking/work_logs_controller.h"
#include "fake_backend.h"
#include "fake_clock.h"
#include "memory_stores.h"
#include "test_helpers.h"
#include "ui/business/clients_panel.h"
#include "ui/business/expenses_panel.h"
#include "ui/business/invoice_dialog.h"
#include "ui/business/invoices_panel.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QToolButton>

#include "widget_bench_main.h"

#include <benchmark/benchmark.h>

using namespace tolvar;

namespace {

constexpr int kRecords = 50'000;
constexpr int kLogs = 50'000;
const QSize kWindow(1100, 800);

// Local wall time without a zone or offset, to the millisecond.
std::string iso(const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString(); }

// A small logo, as base64: every tenth client carries one, so scrolling decodes some.
std::string logoBase64()
{
    // A plain square, encoded as PNG in memory. QBuffer writes through to bytes and has to be open
    // for writing before save.
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(QColor(0xD4, 0x8C, 0x5C));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

Json makeClients(int count)
{
    // Encoded once and then copied, so building 50,000 clients does not mean 5,000 PNG encodings.
    const std::string logo = logoBase64();
    Json clients = Json::array();
    for (int i = 0; i < count; ++i) {
        // Odd clients have a website and even ones an empty string, so the cards are not all
        // alike. address is a JSON object held as text in a string field.
        Json client{{"id", QStringLiteral("client-%1").arg(i).toStdString()},
                    {"name", QStringLiteral("Client %1 GmbH").arg(i).toStdString()},
                    {"email", QStringLiteral("billing%1@client.example").arg(i).toStdString()},
                    {"address", R"({"street":"Main 1","postal":"1010","city":"Vienna","country":"Austria"})"},
                    {"phone", "+43 1 234 5678"},
                    {"website", i % 2 ? "client.example" : ""},
                    {"logo", nullptr}};
        if (i % 10 == 0)
            client["logo"] = logo;
        clients.push_back(std::move(client));
    }
    return clients;
}

Json makeExpenses(int count)
{
    const char *categories[] = {"Office", "Travel", "Software", "Hardware", "Other"};
    Json expenses = Json::array();
    // Every third expense carries a receipt. Both branches there are wrapped in Json because the
    // bare operands would share the type const char *, and a null pointer of that type is not a
    // JSON null.
    for (int i = 0; i < count; ++i)
        expenses.push_back(Json{{"id", QStringLiteral("expense-%1").arg(i).toStdString()},
                                {"description", QStringLiteral("Expense %1").arg(i).toStdString()},
                                {"category", categories[i % 5]},
                                {"amount", 12.5 + i % 100},
                                {"tax_percent", 21.0},
                                {"expense_date", "2025-03-07"},
                                {"receipt_url", i % 3 == 0 ? Json("aGVsbG8=") : Json(nullptr)}});
    return expenses;
}

Json makeInvoices(int count)
{
    Json invoices = Json::array();
    for (int i = 0; i < count; ++i) {
        Json items = Json::array();
        // Three items of 1.5, 2.5 and 3.5 hours at 45, so 67.50, 112.50 and 157.50.
        for (int k = 0; k < 3; ++k)
            items.push_back(Json{{"description", "Service rendering: Website redesign"},
                                 {"hours", 1.5 + k},
                                 {"rate", 45.0},
                                 {"amount", (1.5 + k) * 45.0}});
        // The numbers run from INV-2025-1001 to INV-2025-51000, and i % 3 mixes paid and sent
        // invoices down the whole list.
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
                                {"total_amount", 553.9},
                                {"notes", "Bank Details: IBAN ...\nThank you for your business!"}});
    }
    return invoices;
}

Json makeLogs(int count)
{
    const char *projects[] = {"Website redesign", "Acme Corp retainer", "Bookkeeping", "Mobile app QA", "Consulting"};
    const QDateTime origin(QDate(2020, 1, 1), QTime(8, 0), Qt::LocalTime);
    Json logs = Json::array();
    for (int i = 0; i < count; ++i) {
        // Eight logs start each day, so 50,000 of them cover 6,250 days, about 17 years from 2020.
        // Each lasts at least 7 hours, so neighbours overlap.
        const QDateTime start = origin.addSecs(qint64(i) * 3 * 3600);
        logs.push_back(Json{{"id", QStringLiteral("log-%1").arg(i).toStdString()},
                            {"user_id", "user-1"},
                            {"project_name", projects[i % 5]},
                            {"start_time", iso(start)},
                            {"end_time", iso(start.addSecs(7 * 3600 + (i % 60) * 60))},
                            {"hourly_rate", 45.0},
                            {"daily_flat_rate", 0.0},
                            {"break_minutes", 30},
                            {"include_break", i % 4 == 0},
                            {"saved_tax", 21.0},
                            {"created_at", "2025-03-07T09:00:00.000Z"}});
    }
    return logs;
}

// The state the benchmarks share. backend is declared first and so destroyed last: the controllers
// go while the server they talk to still exists.
struct World
{
    FakeBackend backend;
    std::unique_ptr<AppControllers> controllers;

    World()
    {
        TestSupport::useFakeBackend(backend);
        TestSupport::signIn();
        // The replies are registered before the controllers are made, because getting the
        // work-logs controller below is what sets its load going.
        backend.on("GET", "/clients", FakeBackend::Reply::json(makeClients(kRecords)));
        backend.on("GET", "/expenses", FakeBackend::Reply::json(makeExpenses(kRecords)));
        backend.on("GET", "/invoices", FakeBackend::Reply::json(makeInvoices(kRecords)));
        backend.on("GET", "/estimates", FakeBackend::Reply::json(Json::array()));
        backend.on("GET", "/work-logs", FakeBackend::Reply::json(makeLogs(kLogs)));
        controllers = std::make_unique<AppControllers>(
            PlatformServices{std::make_shared<MemoryPreferenceStore>(), nullptr, nullptr, std::make_shared<FakeClock>()});
        auto &workLogs = controllers->get<WorkLogsController>();
        // Waits for the full count as well as for the end of loading, since an empty list that has
        // not begun to load is not loading either.
        TestSupport::waitUntil([&]() { return !workLogs.isLoading() && workLogs.logs().size() == kLogs; }, 120000);
        auto &bookkeeping = controllers->get<BookkeepingController>();
        QCoro::waitFor(bookkeeping.loadData());
        // A panel over an empty list would give very good and meaningless timings, so a load that
        // fell short ends the program here.
        if (bookkeeping.clients().size() != kRecords || bookkeeping.expenses().size() != kRecords
            || bookkeeping.invoices().size() != kRecords)
            qFatal("the bookkeeping lists did not load");
    }
};

// One World for the whole run, built on the first call; loading 150,000 records again for each
// benchmark would take far longer than the measurements.
World &world()
{
    static World w;
    return w;
}

// A window with one panel in it, shown and ready to paint. The panel is a child of window and goes
// with it, so the pointer is valid as long as this object. Panel needs a constructor taking the
// controllers and a parent, and a list() for the painting benchmarks.
template <typename Panel>
struct Shown
{
    QWidget window;
    Panel *panel;

    Shown()
    {
        window.setObjectName(QStringLiteral("TolvarRoot"));
        window.resize(kWindow);
        panel = new Panel(*world().controllers, &window);
        // The window has no layout, so the panel is given the window's size explicitly; the size
        // decides how many cards make a screenful.
        panel->resize(kWindow);
        window.show();
        // Handles the queued show, layout and paint events. The paint and scroll benchmarks do
        // this before their loops, while BM_Open does it inside the loop and so counts it.
        QCoreApplication::processEvents();
    }
};

// Opening the panel: its model over 50,000 records, the layout and the first frame.
template <typename Panel>
void BM_Open(benchmark::State &state)
{
    for (auto _ : state) {
        // Made and destroyed within the round, so the time covers closing the panel as well as
        // opening it.
        Shown<Panel> shown;
        // grab paints the window and its children at once, so the round ends with a finished frame
        // and not with a pending repaint.
        QPixmap frame = shown.window.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}

// One screenful of cards painted.
template <typename Panel>
void BM_PaintScreenful(benchmark::State &state)
{
    Shown<Panel> shown;
    QWidget *viewport = shown.panel->list()->viewport();
    // Allocated once outside the loop; the rounds time the painting alone.
    QPixmap target(viewport->size());
    for (auto _ : state) {
        // The same rows are drawn in each round, so this is the cost of cards that have been shown
        // before. BM_ScrollPage measures rows that come into view.
        viewport->render(&target);
        benchmark::DoNotOptimize(target.cacheKey());
    }
}

// Each round a page further (back to the top after the last), and that frame painted.
void scrollPages(benchmark::State &state, CardListView *list)
{
    QScrollBar *bar = list->verticalScrollBar();
    QPixmap target(list->viewport()->size());
    for (auto _ : state) {
        // With a maximum of 1,000 and a page of 300 the bar goes to 300, 600 and 900; 1,200 would
        // be past the end, so the next round returns to 0.
        int next = bar->value() + bar->pageStep();
        if (next > bar->maximum())
            next = 0;
        bar->setValue(next);
        // Rendered directly, so the painting falls into this round and does not wait for the event
        // loop.
        list->viewport()->render(&target);
        benchmark::DoNotOptimize(target.cacheKey());
    }
    // How many whole pages the list has. A run with more iterations than this has returned to the
    // top and painted some rows again. qMax keeps a page step of 0 from dividing by zero.
    state.counters["pages"] = double(bar->maximum() / qMax(1, bar->pageStep()));
}

// A page further, then that frame painted (rows are presented on first sight).
template <typename Panel>
void BM_ScrollPage(benchmark::State &state)
{
    Shown<Panel> shown;
    scrollPages(state, shown.panel->list());
}

// Opening runs a fixed five rounds because each one builds a whole panel. Painting and scrolling
// are short, so the library chooses their number of rounds.
BENCHMARK(BM_Open<ClientsPanel>)->Name("Clients/Open")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PaintScreenful<ClientsPanel>)->Name("Clients/PaintScreenful")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollPage<ClientsPanel>)->Name("Clients/ScrollPage")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open<ExpensesPanel>)->Name("Expenses/Open")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PaintScreenful<ExpensesPanel>)->Name("Expenses/PaintScreenful")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollPage<ExpensesPanel>)->Name("Expenses/ScrollPage")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open<InvoicesPanel>)->Name("Invoices/Open")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PaintScreenful<InvoicesPanel>)->Name("Invoices/PaintScreenful")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollPage<InvoicesPanel>)->Name("Invoices/ScrollPage")->Unit(benchmark::kMicrosecond);

// "GENERATE CUSTOM INVOICE" opened over the window, "Pull Hours From Logs" expanded over
// 50,000 work logs, and the frame that shows it.
void BM_PullHoursOpen(benchmark::State &state)
{
    QWidget window;
    window.setObjectName(QStringLiteral("TolvarRoot"));
    window.resize(kWindow);
    window.show();
    // The window is shown and settled once, so the rounds time the dialog and not the window
    // behind it.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        auto *dialog = new InvoiceDialog(*world().controllers);
        ModalOverlay *overlay = BookkeepingDialog::open(&window, dialog, 500);
        // Expands the list through the button's own click, so the timing covers what a user's
        // press sets off.
        dialog->pullToggle()->click();
        QPixmap frame = window.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        // This is the round's only cleanup, so the dialog has to go with its overlay. Handling the
        // remaining events then gives the next round a plain window again; neither step is timed.
        delete overlay;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["logs"] = double(world().controllers->get<WorkLogsController>().logs().size());
}
BENCHMARK(BM_PullHoursOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

// Scrolling the pulled logs a page further and painting them.
void BM_PullHoursScrollPage(benchmark::State &state)
{
    QWidget window;
    window.setObjectName(QStringLiteral("TolvarRoot"));
    window.resize(kWindow);
    window.show();
    auto *dialog = new InvoiceDialog(*world().controllers);
    BookkeepingDialog::open(&window, dialog, 500);
    dialog->pullToggle()->click();
    // The dialog must be laid out before scrollPages, which reads the viewport's size once, before
    // its loop, and the scroll range in each round.
    QCoreApplication::processEvents();
    scrollPages(state, dialog->pullList());
}
BENCHMARK(BM_PullHoursScrollPage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // world is handed over as a function and not called here, where no application object exists
    // yet; its widgets' controllers and waits need one.
    return runWidgetBenchmarks(argc, argv, world);
}
