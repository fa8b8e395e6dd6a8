// Work logs out as CSV and back in through the import dialog, against the real tolvar-server
// binary: new rows are stored in one request, stored logs stay as they were, duplicates are
// left out, and an import that cannot reach the server stores nothing.
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/data/data_export.h"
#include "core/session/auth_controller.h"
#include "backend_fixture.h"
#include "memory_stores.h"
#include "recording_print_share.h"
#include "settle.h"
#include "test_helpers.h"
#include "ui/data/data_section.h"
#include "ui/data/import_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvar;

using TestSupport::await;

namespace {

// A missing fixture ends the whole run through qFatal: QVERIFY returns without a value and so
// cannot be used in a function that returns one.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(TOLVAR_IMPORT_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Times are passed on exactly as written, with no time zone. With no break and the same rates
// everywhere, logs from here differ only in project, start and end.
Json logBody(const char *project, const char *start, const char *end)
{
    return Json{{"project_name", project}, {"start_time", start}, {"end_time", end}, {"hourly_rate", 40.0},
                {"daily_flat_rate", 0.0}, {"break_minutes", 0}, {"include_break", false}, {"saved_tax", 21.0}};
}

} // namespace

// The tests share one server, and each registers its own account after init(), so the counts of
// stored logs start from zero in both.
class TstCsvWithServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_backend.start(&error), qPrintable(error));
    }

    // The base URL belongs to the one ApiClient of the process. Setting it here also repairs it
    // when a test returned early while it pointed at the unreachable address.
    void init()
    {
        m_backend.freshSession(false);
        ApiClient::instance().setBaseUrl(m_backend.apiUrl());
    }

    void importThenExportAgainFindsOnlyDuplicates()
    {
        AuthController auth;
        QCOMPARE(await(auth.registerAccount(QStringLiteral("csv@example.com"), QStringLiteral("secret1"))), std::nullopt);
        ApiClient &api = ApiClient::instance();
        // One stored log matches the file's first row; another is unrelated.
        await(api.createWorkLog(logBody("Acme website", "2025-04-01T09:00:00.000", "2025-04-01T10:30:00.000")));
        await(api.createWorkLog(logBody("Before", "2025-01-02T08:00:00.000", "2025-01-02T09:00:00.000")));
        // A copy of the two logs as the server returns them, taken before the import, to show
        // afterwards that neither was changed.
        const JsonList storedBefore = await(api.getWorkLogs()).toJson();

        // Kept in a variable of its own as well as in the services, because the test later reads
        // the recorded documents and switches on cancelling.
        auto share = std::make_shared<RecordingPrintShare>();
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.printShare = share;
        AppControllers controllers(services);
        QWidget window;
        window.resize(900, 900);
        auto *layout = new QVBoxLayout(&window);
        auto *dialog = new ImportDialog(controllers);
        layout->addWidget(dialog);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The stored logs are loaded before the file is set, since the file's rows are sorted into
        // new and already stored by comparing them with that list.
        await(dialog->loadStored());
        dialog->setFile(QStringLiteral("tracker.csv"), fixture(QStringLiteral("start_time_duration.csv")));
        // The file has three readable rows. The first equals the stored Acme log, which leaves two
        // to import, and the button repeats that number.
        QCOMPARE(dialog->countsLabel()->text(), QStringLiteral("2 new · 1 already stored · 0 unreadable"));
        QVERIFY(dialog->importButton()->isEnabled());
        QCOMPARE(dialog->importButton()->text(), QStringLiteral("IMPORT 2"));
        QVERIFY(await(dialog->importRows()));

        const JsonList after = await(api.getWorkLogs()).toJson();
        // Two logs from before and two new ones; a fifth would mean that the duplicate was sent as
        // well.
        QCOMPARE(after.size(), size_t(4));
        // The stored logs are untouched.
        for (const Json &old : storedBefore)
            QVERIFY(std::find(after.begin(), after.end(), old) != after.end());

        // The export holds all four; read back against the stored list, nothing is new.
        const DataExport::Outcome outcome = await(DataExport::exportFromBackend(
            DataExport::Kind::workLogs, share, QDateTime(QDate(2025, 6, 1), QTime(12, 0))));
        QVERIFY(outcome.saved);
        QCOMPARE(outcome.records, 4);
        QCOMPARE(share->documents.size(), 1);
        // The name is built from the fixed moment passed to the export, 2025-06-01 at 12:00, so it
        // does not depend on when the test runs.
        QCOMPARE(share->documents[0].name, QStringLiteral("Work_Logs_20250601_1200.csv"));
        // A second dialog starts without the first one's rows and loads the list of four. Feeding
        // it the exported bytes shows that export and import agree on the format: had a field been
        // changed on the way, its row would count as new.
        auto *again = new ImportDialog(controllers);
        layout->addWidget(again);
        await(again->loadStored());
        again->setFile(QStringLiteral("ours.csv"), share->documents[0].bytes);
        QCOMPARE(again->countsLabel()->text(), QStringLiteral("0 new · 4 already stored · 0 unreadable"));
        // With nothing new there is nothing to send, so the button must be disabled.
        QVERIFY(!again->importButton()->isEnabled());

        // Settings → DATA exports the same list; a cancelled save says nothing and saves nothing.
        auto *section = new DataSection(controllers, auth);
        layout->addWidget(section);
        QPushButton *exportLogs = nullptr;
        for (QPushButton *button : section->findChildren<QPushButton *>())
            if (button->accessibleName() == QLatin1String("EXPORT WORK LOGS"))
                exportLogs = button;
        QVERIFY(exportLogs);
        exportLogs->click();
        QVERIFY(TestSupport::waitUntil([&] { return share->documents.size() == 2; }, 20000));
        // Five line ends: the header and one for each of the four logs.
        QCOMPARE(share->documents[1].bytes.count("\r\n"), 5);
        share->cancelSaves = true;
        // The document can be recorded before the button is enabled again, and click() on a
        // disabled button does nothing. Without this wait the cancelled export might never start.
        QVERIFY(TestSupport::waitUntil([&] { return exportLogs->isEnabled(); }));
        exportLogs->click();
        QVERIFY(TestSupport::waitUntil([&] { return exportLogs->isEnabled(); }));
        // Still the two documents from before: the cancelled save added none.
        QCOMPARE(share->documents.size(), 2);
    }

    // The one request fails: the dialog stays with its rows and nothing is stored.
    void anImportThatFailsStoresNothing()
    {
        AuthController auth;
        QCOMPARE(await(auth.registerAccount(QStringLiteral("csv-down@example.com"), QStringLiteral("secret1"))), std::nullopt);
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.printShare = std::make_shared<RecordingPrintShare>();
        AppControllers controllers(services);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *dialog = new ImportDialog(controllers);
        layout->addWidget(dialog);
        window.show();
        await(dialog->loadStored());
        dialog->setFile(QStringLiteral("hours.csv"), fixture(QStringLiteral("date_hours.csv")));
        // Both rows count as new because this account has no logs. The plan has to hold rows, or
        // the import below would have nothing to fail on.
        QCOMPARE(dialog->plan().fresh.size(), 2);

        // The switch comes after the stored logs were loaded, so the import request is the one
        // that meets the dead address.
        ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        QVERIFY(!await(dialog->importRows()));
        // Put back before the last check, which has to ask the real server whether anything was
        // stored.
        ApiClient::instance().setBaseUrl(m_backend.apiUrl());
        // The rows are still there and the button still works, so the user can try again.
        QVERIFY(dialog->importButton()->isEnabled());
        QCOMPARE(await(ApiClient::instance().getWorkLogs()).size(), 0);
    }

private:
    BackendFixture m_backend{QStringLiteral(TOLVAR_SERVER_BIN)};
};

// Creates the application object for the widgets and runs the private slots in the order of their
// declaration, between initTestCase and the end of the run.
QTEST_MAIN(TstCsvWithServer)
#include "tst_csv_with_server.moc"
