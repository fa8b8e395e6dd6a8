// Deleting can be undone: each kind of record is deleted from its list against the real
// tolvar-server binary, and "UNDO" on the bar that follows brings it back as it was (every
// value, its picture and its line items; under a new id). An undo that cannot reach the server
// says so.
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/work_logs_controller.h"
#include "backend_fixture.h"
#include "fake_file_picker.h"
#include "memory_stores.h"
#include "recording_print_share.h"
#include "settle.h"
#include "test_helpers.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/clients_panel.h"
#include "ui/business/expenses_panel.h"
#include "ui/business/invoices_panel.h"
#include "ui/timetracking/history_screen.h"
#include "ui/timetracking/work_log_list_model.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace tolvar;

using TestSupport::await;

namespace {

// Base64 text of a 12 by 8 PNG in one flat colour, the form in which a picture travels inside a
// JSON record. PNG is lossless, so two records hold the same picture when these strings are equal.
std::string pngBase64(QColor color)
{
    QImage image(QSize(12, 8), QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// The record as the app sent it, and the members that must come back unchanged.
Json createBody(const QString &kind)
{
    // The address is itself JSON text inside a string, not a nested object, so an undo has to
    // bring it back without parsing or reordering it.
    if (kind == QLatin1String("client"))
        return Json{{"name", "Undo Client"},
                    {"email", "ana@example.org"},
                    {"address", R"({"street":"Rua 1","postal":"1100","city":"Lisboa","country":"PT"})"},
                    {"phone", "+351 1"},
                    {"website", "ana.example"},
                    {"logo", pngBase64(Qt::darkCyan)}};
    if (kind == QLatin1String("expense"))
        return Json{{"description", "Undo Train"}, {"category", "Travel"},         {"amount", 12.5},
                    {"tax_percent", 19.5},         {"expense_date", "2024-11-02"}, {"receipt_url", pngBase64(Qt::red)}};
    // The figures agree with one another: the line items give 100 + 60 = 160, and 21 % tax on top
    // makes 160 * 1.21 = 193.6. Keep that sum when changing an hour count, a rate or the tax.
    if (kind == QLatin1String("invoice"))
        return Json{{"invoice_number", "INV-2024-1007"},
                    {"client_name", "Undo Acme"},
                    {"client_email", "acme@example.org"},
                    {"client_address", "Main 1"},
                    {"issue_date", "2024-10-01"},
                    {"due_date", "2024-10-15"},
                    {"status", "Paid"},
                    {"line_items", Json::array({Json{{"description", "Survey"}, {"hours", 2.0}, {"rate", 50.0}, {"amount", 100.0}},
                                                Json{{"description", "Report"}, {"hours", 1.5}, {"rate", 40.0}, {"amount", 60.0}}})},
                    {"tax_percent", 21.0},
                    {"total_amount", 193.6},
                    {"notes", "Thank you!"}};
    // Any other kind falls through to a work log. This one runs from 22:00 to 06:00 on the next
    // day and has a break that is not included, so the undo must keep both dates and the `false`
    // flag.
    return Json{{"project_name", "Undo project"}, {"start_time", "2025-03-07T22:00:00.000"},
                {"end_time", "2025-03-08T06:00:00.000"}, {"hourly_rate", 40.0}, {"daily_flat_rate", 0.0},
                {"break_minutes", 30}, {"include_break", false}, {"saved_tax", 21.0}};
}

QString idOf(const Json &record) { return TolvarJson::textOr(record, "id"); }

} // namespace

// Each data row creates its record directly through the API, then drives the matching list on
// screen. The rows share one server and one account; a row ends with its record deleted and not
// restored, which leaves the account empty of that kind again.
class TstUndoWithServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The cast holds because QTEST_MAIN creates a QApplication in a test built with widgets.
        // The theme is applied before the first widget exists.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        QString error;
        QVERIFY2(m_backend.start(&error), qPrintable(error));
        m_backend.freshSession(false);
        AuthController auth;
        // An empty result means the registration succeeded. The controller ends with this function
        // while the rows go on calling ApiClient::instance(), so they rely on the sign-in
        // outlasting it.
        QCOMPARE(await(auth.registerAccount(QStringLiteral("undo@example.com"), QStringLiteral("secret1"))), std::nullopt);
    }

    // Runs after each row, a failed one too. The row points the shared client at an unreachable
    // address for a while, and a check that fails in between returns early; without this the next
    // row would start cut off from the server.
    void cleanup() { ApiClient::instance().setBaseUrl(m_backend.apiUrl()); }

    void undoRestoresTheRecordAsItWas_data()
    {
        // The kind chooses the record, the panel and the API calls. "log" has no branch of its own
        // in `createBody` or `run`: it is what remains after the other kinds.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name"); // as the bar names it
        QTest::newRow("work log") << "log" << "Undo project";
        QTest::newRow("client") << "client" << "Undo Client";
        QTest::newRow("expense") << "expense" << "Undo Train";
        // Invoices are written once: they have no delete to undo.
    }

    void undoRestoresTheRecordAsItWas()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        // A refused request surfaces as an exception out of `await`. Catching it here turns it
        // into an ordinary failure of this row, with the server's message, and lets the next row
        // run.
        try {
            run(kind, name);
        } catch (const ApiException &error) {
            QFAIL(qPrintable(QStringLiteral("the server refused: ") + error.message));
        }
    }

private:
    void run(const QString &kind, const QString &name)
    {
        ApiClient &api = ApiClient::instance();
        const Json body = createBody(kind);
        // The record is created before the controllers exist, so their first load already brings
        // it and the list needs no refresh to show it.
        const Json created = kind == QLatin1String("client")    ? await(api.createClient(body))
            : kind == QLatin1String("expense")                  ? await(api.createExpense(body))
            : kind == QLatin1String("invoice")                  ? await(api.createInvoice(body))
                                                                : await(api.createWorkLog(body));
        // The undo is measured against this reading and not against `body`, because the server may
        // keep a value in another form than it was sent.
        const Json stored = read(kind, idOf(created)); // as the server keeps it

        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.filePicker = std::make_shared<FakeFilePicker>();
        services.printShare = std::make_shared<RecordingPrintShare>();
        // Declared before the window, so that on leaving the function the window and the panel it
        // owns are destroyed first, while the controllers they were given still exist.
        AppControllers controllers(services);
        BookkeepingController &bookkeeping = controllers.get<BookkeepingController>();
        WorkLogsController &logs = controllers.get<WorkLogsController>();
        await(bookkeeping.loadData());
        // Nothing here starts a load of the work logs; the wait lets one that is already running
        // finish before the history is built on it.
        QVERIFY(TestSupport::waitUntil([&] { return !logs.isLoading(); }, 20000));

        QWidget window;
        window.setObjectName(QStringLiteral("TolvarRoot"));
        window.resize(1100, 800);
        auto *layout = new QVBoxLayout(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *view = nullptr;
        CardListView *list = nullptr;
        // Hides the difference between the models: it gives the id of the record in a row, or an
        // empty string when the row holds none. Each lambda copies its panel pointer, since the
        // local variable ends with its branch.
        std::function<QString(int)> idAt;
        if (kind == QLatin1String("client")) {
            auto *panel = new ClientsPanel(controllers, &window);
            view = panel;
            list = panel->list();
            idAt = [panel](int row) { return panel->model()->client(row) ? panel->model()->client(row)->id : QString(); };
        } else if (kind == QLatin1String("expense")) {
            auto *panel = new ExpensesPanel(controllers, &window);
            view = panel;
            list = panel->list();
            idAt = [panel](int row) { return panel->model()->expense(row) ? panel->model()->expense(row)->id : QString(); };
        } else if (kind == QLatin1String("invoice")) {
            auto *panel = new InvoicesPanel(controllers, &window);
            view = panel;
            list = panel->list();
            idAt = [panel](int row) { return panel->model()->invoice(row) ? panel->model()->invoice(row)->id : QString(); };
        } else {
            auto *screen = new HistoryScreen(controllers, &window);
            view = screen;
            list = screen->list();
            idAt = [screen](int row) {
                return row < screen->model()->rowCount() ? screen->model()->log(row).id().value_or(QString()) : QString();
            };
        }
        layout->addWidget(view);
        const auto rowOf = [&](const QString &id) {
            // Searched anew at each call, because a delete, an undo or a reload can move the rows.
            // The result is -1 when the id is not in the list, and the waits below use that as
            // "gone".
            for (int row = 0; row < list->model()->rowCount(); ++row)
                if (idAt(row) == id)
                    return row;
            return -1;
        };
        // Asks for the current bar each time instead of keeping a pointer, as one message may
        // replace another. No bar reads as an empty text.
        const auto barText = [&] { return MessageBar::current(&window) ? MessageBar::current(&window)->text() : QString(); };

        // Delete, then "UNDO": the record is back under a new id with every value it had.
        QVERIFY(rowOf(idOf(created)) >= 0);
        QVERIFY(Lookup::pressRowAction(list, rowOf(idOf(created)), QStringLiteral("Delete")));
        QVERIFY(TestSupport::waitUntil([&] { return barText() == QStringLiteral("Deleted ") + name; }, 20000));
        // The message and the list are waited for separately, so the test does not depend on which
        // of them changes first.
        QVERIFY(TestSupport::waitUntil([&] { return rowOf(idOf(created)) < 0; }, 20000));
        QPushButton *undo = MessageBar::current(&window)->actionButton();
        QVERIFY(undo);
        Lookup::click(undo);
        QVERIFY(TestSupport::waitUntil([&] { return barText() == QStringLiteral("Restored ") + name; }, 20000));
        // The id has to be looked up on the server, because the restored record does not come back
        // under the old one. An empty answer means that there was not exactly one candidate.
        const QString restoredId = newestId(kind, idOf(created));
        QVERIFY(!restoredId.isEmpty());
        const Json restored = read(kind, restoredId);
        // Walks the keys that were sent, so the new id and whatever else the server adds by itself
        // stay out of the comparison.
        for (auto it = body.begin(); it != body.end(); ++it)
            QCOMPARE(TestSupport::jsonText(restored[it.key()]), TestSupport::jsonText(stored[it.key()]));
        QVERIFY(TestSupport::waitUntil([&] { return rowOf(restoredId) >= 0; }, 20000));

        // Once more with the server out of reach by the time "UNDO" is pressed: the bar says so.
        QVERIFY(Lookup::pressRowAction(list, rowOf(restoredId), QStringLiteral("Delete")));
        // The delete must have succeeded before the address changes, or the delete itself would
        // fail and there would be nothing to undo. The bar last read "Restored", so this text
        // cannot be left over from the first delete.
        QVERIFY(TestSupport::waitUntil([&] { return barText() == QStringLiteral("Deleted ") + name; }, 20000));
        api.setBaseUrl(TestSupport::unreachableBaseUrl());
        Lookup::click(MessageBar::current(&window)->actionButton());
        QVERIFY(TestSupport::waitUntil(
            [&] { return barText() == QLatin1String("Not restored: Could not reach the server"); }, 20000));
        QCOMPARE(MessageBar::current(&window)->tone(), MessageBar::Tone::error);
        api.setBaseUrl(m_backend.apiUrl());
        // Loads still running would otherwise meet the end of the controllers when the function
        // returns.
        QVERIFY(TestSupport::waitUntil([&] { return !bookkeeping.isLoading() && !logs.isLoading(); }, 20000));
    }

    // One record whole, as the server keeps it.
    Json read(const QString &kind, const QString &id)
    {
        ApiClient &api = ApiClient::instance();
        if (kind == QLatin1String("client"))
            return await(api.getClient(id));
        if (kind == QLatin1String("expense"))
            return await(api.getExpense(id));
        if (kind == QLatin1String("invoice"))
            return await(api.getInvoice(id));
        // Work logs are read as a whole list and searched. An id that is not found gives an empty
        // object.
        for (const WorkLog &log : await(api.getWorkLogs()))
            if (log.id() == id)
                return log.toJson();
        return Json::object();
    }

    // The id of the one record of that kind that is not `gone` (each row starts from an
    // account without records of its kind).
    QString newestId(const QString &kind, const QString &gone)
    {
        ApiClient &api = ApiClient::instance();
        QStringList ids;
        if (kind == QLatin1String("log")) {
            for (const WorkLog &log : await(api.getWorkLogs()))
                ids << log.id().value_or(QString());
        } else {
            const JsonList list = kind == QLatin1String("client") ? await(api.getClients())
                : kind == QLatin1String("expense")                ? await(api.getExpenses())
                                                                  : await(api.getInvoices());
            for (const Json &record : list)
                ids << idOf(record);
        }
        // After the deleted id is taken out, exactly one must remain. With none or several the
        // answer is empty, so a duplicate restore fails in the caller instead of passing on an
        // arbitrary record.
        ids.removeAll(gone);
        return ids.size() == 1 ? ids.first() : QString();
    }

    // A member, so one server process serves all the rows. TOLVAR_SERVER_BIN must be a string
    // literal supplied by the build, because QStringLiteral accepts nothing else.
    BackendFixture m_backend{QStringLiteral(TOLVAR_SERVER_BIN)};
};

QTEST_MAIN(TstUndoWithServer)
#include "tst_undo_with_server.moc"
