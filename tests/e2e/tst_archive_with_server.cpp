// Settings → DATA → "EXPORT EVERYTHING" against the real tolvar-server binary: the archive lands
// in the documents folder with the records the backend holds, and a failed export leaves no
// file behind and says why.
#include "backend_fixture.h"
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/platform/folder_print_share.h"
#include "core/session/auth_controller.h"
#include "memory_stores.h"
#include "settle.h"
#include "test_helpers.h"
#include "ui/data/data_section.h"
#include "ui/widgets/message_bar.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvar;

using TestSupport::await;

namespace {

// One file of the archive, through unzip, which refuses a damaged one.
QByteArray entry(const QString &archive, const QString &name)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, name});
    // A program that cannot be started, a run over one minute and an entry that is not in the
    // archive all end here, so callers see an empty array for each of them.
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0)
        return QByteArray();
    return unzip.readAllStandardOutput();
}

// Uses the test mode of unzip, which reads each entry and checks it against its stored checksum
// without writing anything to disk; any damage shows as a non-zero exit code.
bool archiveIsWhole(const QString &archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    return unzip.waitForFinished(60000) && unzip.exitCode() == 0;
}

Json logBody(int i)
{
    // The day runs from 01 to 28 and starts over, so each date exists in April: i = 27 gives
    // 2025-04-28 and i = 28 gives 2025-04-01 again. Two digits with a leading zero keep the date
    // in ISO form.
    const std::string day = QStringLiteral("2025-04-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0')).toStdString();
    return Json{{"project_name", "Project " + std::to_string(i)}, {"start_time", day + "T09:00:00.000"},
                {"end_time", day + "T17:00:00.000"}, {"hourly_rate", 40.0}, {"daily_flat_rate", 0.0},
                {"break_minutes", 30}, {"include_break", false}, {"saved_tax", 21.0}};
}

} // namespace

// Both tests share one server process. The second one stops it, so a test must not rely on the
// server still running from the one before; init() sees to that.
class TstArchiveWithServer : public QObject
{
    Q_OBJECT

    BackendFixture m_backend{QStringLiteral(TOLVAR_SERVER_BIN)};

    // Finds the button by its accessible name among all descendants of the section; null when none
    // carries it.
    static QPushButton *exportEverything(QWidget &section)
    {
        for (QPushButton *button : section.findChildren<QPushButton *>())
            if (button->accessibleName() == QLatin1String("EXPORT EVERYTHING"))
                return button;
        return nullptr;
    }

    // Polls for up to a minute, because another message may be showing before the expected one.
    // The bar is looked up anew at each poll and checked for null before its text is read. On a
    // timeout the text then showing goes to the log, which tells why the wait failed.
    static bool waitForBar(QWidget &window, const std::function<bool(const QString &)> &matches)
    {
        const bool shown = TestSupport::waitUntil(
            [&] { return MessageBar::current(&window) && matches(MessageBar::current(&window)->text()); }, 60000);
        if (!shown && MessageBar::current(&window))
            qWarning().noquote() << "message bar shows:" << MessageBar::current(&window)->text();
        return shown;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_backend.start(&error), qPrintable(error));
    }

    void init()
    {
        // A test may have stopped the server. It has to be up again before the fresh session is
        // made and its address is handed to the client.
        if (!m_backend.isRunning())
            QVERIFY(m_backend.start());
        m_backend.freshSession(false);
        ApiClient::instance().setBaseUrl(m_backend.apiUrl());
    }

    // The saved archive holds the backend's records and the receipt as its file; nothing else
    // is left in the folder.
    void savesTheWholeAccount()
    {
        AuthController auth;
        QCOMPARE(await(auth.registerAccount(QStringLiteral("archive@example.com"), QStringLiteral("secret1"))), std::nullopt);
        ApiClient &api = ApiClient::instance();
        JsonList logs;
        for (int i = 0; i < 500; ++i)
            logs.push_back(logBody(i));
        await(api.createWorkLogs(logs));
        // The length is passed explicitly for the eight bytes of the PNG signature. With the
        // filler the receipt is 200,008 bytes. The signature matters: the request names no file
        // type, yet the entry is expected to end in .png.
        const QByteArray receipt = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200000, 'r');
        // The receipt travels as base64 text inside the JSON, which makes it 266,680 characters
        // long; the archive must hold the decoded bytes.
        await(api.createExpense(Json{{"description", "Printer"}, {"category", "Hardware"}, {"amount", 120.5},
                                     {"tax_percent", 21.0}, {"expense_date", "2025-03-07"},
                                     {"receipt_url", receipt.toBase64().toStdString()}}));

        QTemporaryDir documents;
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.printShare = std::make_shared<FolderPrintShare>(documents.path());
        AppControllers controllers(services);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *section = new DataSection(controllers, auth);
        layout->addWidget(section);
        window.show();

        QPushButton *button = exportEverything(*section);
        QVERIFY(button);
        button->click();
        // The bar marks the end of the export. Only after it are the button's state and the
        // folder's contents worth checking.
        QVERIFY(waitForBar(window, [](const QString &text) { return text.startsWith(QLatin1String("Everything exported to ")); }));
        QVERIFY(button->isEnabled());

        // Hidden files are listed too, so a temporary file with a leading dot would also break the
        // count of one.
        const QStringList files = QDir(documents.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), 1);
        // The pattern is anchored at both ends: tolvar-hours-export-2025-03-07.zip matches, a name
        // with anything added before or after does not.
        QVERIFY2(QRegularExpression(QStringLiteral("^tolvar-hours-export-\\d{4}-\\d\\d-\\d\\d\\.zip$")).match(files[0]).hasMatch(),
                 qPrintable(files[0]));
        const QString archive = documents.filePath(files[0]);
        QVERIFY(archiveIsWhole(archive));
        // Both sides are compared as parsed JSON, so spacing in the file does not matter. This
        // test creates no clients, invoices or estimates, but their files must still be there and
        // agree with what the backend returns.
        for (const char *list : {"work-logs", "clients", "expenses", "invoices", "estimates"}) {
            const std::optional<Json> backend = await(api.get(QLatin1Char('/') + QLatin1String(list)));
            QVERIFY(backend);
            QCOMPARE(Json::parse(entry(archive, QLatin1String(list) + QStringLiteral(".json")).toStdString()), *backend);
        }
        // The account has a single expense, so index 0 is the printer, and its id is the name of
        // the receipt's file.
        const Json expenses = Json::parse(entry(archive, QStringLiteral("expenses.json")).toStdString());
        const QString id = QString::fromStdString(expenses[0]["id"].get<std::string>());
        QVERIFY(entry(archive, QStringLiteral("receipts/") + id + QStringLiteral(".png")) == receipt);
    }

    // No server: a red bar with the reason, and no file under the archive's name or any other.
    void aFailedExportLeavesNothing()
    {
        AuthController auth;
        QCOMPARE(await(auth.registerAccount(QStringLiteral("archive-down@example.com"), QStringLiteral("secret1"))), std::nullopt);
        QTemporaryDir documents;
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.printShare = std::make_shared<FolderPrintShare>(documents.path());
        AppControllers controllers(services);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *section = new DataSection(controllers, auth);
        layout->addWidget(section);
        window.show();

        // Stopped only after the account and the window exist, so that the export is what fails
        // and not the preparation.
        m_backend.stop();
        exportEverything(*section)->click();
        QVERIFY(waitForBar(window, [](const QString &text) {
            // The prefix is 14 characters long including its last space, so a longer text means
            // that a reason follows it.
            return text.startsWith(QLatin1String("Not exported: ")) && text.size() > 14;
        }));
        QCOMPARE(QDir(documents.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

// Supplies main() with the application object the widgets need. The moc output is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TstArchiveWithServer)
#include "tst_archive_with_server.moc"
