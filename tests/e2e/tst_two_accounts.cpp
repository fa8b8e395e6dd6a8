// Two users of one installation in one run of the application, against the real tolvar-server
// binary: one account never sees the other's data, and a profile form that could not be read
// never overwrites the stored profile.
#include "core/app_controllers.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/backend/api_client.h"
#include "core/platform/keychain_token_storage.h"
#include "core/platform/clock.h"
#include "core/profile/account_logos.h"
#include "core/profile/profile_controller.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/tolvar_refresh.h"
#include "core/timetracking/work_logs_controller.h"
#include "memory_stores.h"
#include "pdf_reader.h"
#include "recording_print_share.h"
#include "settle.h"
#include "test_helpers.h"
#include "ui/business/invoices_panel.h"
#include "ui/business/stats_screen.h"
#include "ui/business/tax_vault.h"
#include "ui/profile/profile_screen.h"
#include "ui/profile/stored_logo_dialog.h"
#include "ui/shell/main_container.h"
#include "ui/shell/tolvar_suite_app.h"
#include "ui/timetracking/finish_session_dialog.h"
#include "ui/timetracking/history_screen.h"
#include "ui/timetracking/manual_entry_dialog.h"
#include "ui/timetracking/timer_screen.h"
#include "ui/timetracking/work_log_list_model.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"
#include "widget_lookup.h"
#include "backend_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QUuid>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace tolvar;

using TestSupport::await;
using Screen = TolvarSuiteApp::Screen;

namespace {

constexpr int kDestinationDashboard = 0;
constexpr int kDestinationHistory = 2;
constexpr int kDestinationTimer = 1;
constexpr int kDestinationSettings = 3;

// A colour no document draws with, so a printed logo is unmistakable.
const QColor kLogoColour(0xFF, 0x00, 0xFF);

const char *kCompleteProfile = R"({"first_name":"Ana","lastname":"","second_lastname":"","social_sec":"ES1",
    "company":"ACME","address":{"street":"Main 1","postal":"1000","city":"Town","country":"Spain"},"phone":"",
    "website":"","email":"office@acme.test"})";

// What a document shows of a logo: drawn pixels of its colour, and image objects in the file.
bool showsLogo(const QByteArray &pdf)
{
    return !areaOf(PdfReader(pdf), 0, kLogoColour, 8).isEmpty();
}
int imageObjects(const QByteArray &pdf)
{
    int count = 0;
    auto it = QRegularExpression(QStringLiteral("/Subtype\\s*/Image")).globalMatch(QString::fromLatin1(pdf));
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

Json workLog(const char *project)
{
    return Json{{"project_name", project},      {"start_time", "2025-03-07T09:00:00.000"},
                {"end_time", "2025-03-07T17:00:00.000"}, {"hourly_rate", 40.0},
                {"daily_flat_rate", 0.0},        {"break_minutes", 30},
                {"include_break", false},        {"saved_tax", 21.0}};
}

QStringList titles(const QAbstractItemModel *model)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data().toString();
    return out;
}

} // namespace

class TstTwoAccounts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        startServer();
    }

    void init()
    {
        // The real keyring, under a service name of this run only: a "new start" reads what
        // the last one stored, as it does for a user.
        m_backend.freshSession();
        m_storage = m_backend.keyring();
        ApiClient::instance().setTokenStorage(m_storage);
    }

    // A saves a log, sets "$" and the 12-hour clock, fills the profile and signs out; B
    // registers in the same window. Nothing of A reaches B's screens, not even between two
    // frames; A signs in again and finds everything back.
    void oneAccountNeverSeesAnother()
    {
        AuthController auth;
        await(auth.init());
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.clock = std::make_shared<SystemClock>();
        TolvarSuiteApp root(auth, services);
        root.resize(1100, 800);
        root.show();
        QVERIFY(waitForScreen(root, Screen::signIn));

        // --- A
        QCOMPARE(await(auth.registerAccount(QStringLiteral("a@example.com"), QStringLiteral("secret1"))), std::nullopt);
        QVERIFY(waitForScreen(root, Screen::main));
        AppControllers &controllers = root.controllers();
        WorkLogsController &logs = controllers.get<WorkLogsController>();
        ProfileController &profile = controllers.get<ProfileController>();
        await(ApiClient::instance().createWorkLog(workLog("A's secret project")));
        tolvarRefresh().send();
        QVERIFY(TestSupport::waitUntil([&] { return logs.logs().size() == 1 && !logs.isLoading(); }));
        QVERIFY(TestSupport::waitUntil([&] { return controllers.get<ProfileController>().profile().is_object(); }));
        await(ApiClient::instance().updateProfile(Json::parse(R"({"first_name":"Ana","lastname":"","second_lastname":"",
            "social_sec":"ES1","company":"ACME","address":{"street":"Main 1","postal":"1000","city":"Town",
            "country":"Spain"},"phone":"","website":"","email":"ana@acme.test"})")));
        await(profile.saveLogo(QStringLiteral("iVBORw0KGgo=")));
        await(profile.updateSettings(QStringLiteral("$"), false));
        await(profile.loadProfile());
        QVERIFY(profile.isComplete());
        QCOMPARE(profile.currency(), QStringLiteral("$"));

        // Everything any screen could show, checked at every change while B is signed in.
        QStringList leaks;
        auto watch = [&](const char *when) {
            if (auth.userEmail() != std::optional<QString>(QStringLiteral("b@example.com")))
                return;
            for (const WorkLog &log : logs.logs())
                if (log.projectName().value_or(QString()).startsWith(QStringLiteral("A's")))
                    leaks << QStringLiteral("%1: A's log").arg(QLatin1String(when));
            if (profile.currency() == QStringLiteral("$") || !profile.is24h())
                leaks << QStringLiteral("%1: A's settings").arg(QLatin1String(when));
            if (TolvarJson::textOr(profile.profile(), "company") == QStringLiteral("ACME"))
                leaks << QStringLiteral("%1: A's profile").arg(QLatin1String(when));
        };
        QObject watcher; // goes before the window and its controllers
        connect(&logs, &WorkLogsController::changed, &watcher, [&] { watch("work logs"); });
        connect(&profile, &ProfileController::changed, &watcher, [&] { watch("profile"); });
        connect(&auth, &AuthController::changed, &watcher, [&] { watch("session"); });

        await(auth.logout());
        // Gone the moment the session ended, before the sign-in screen is even built.
        QVERIFY(logs.logs().empty());
        QCOMPARE(profile.currency(), QStringLiteral("€"));
        QVERIFY(profile.is24h());
        QCOMPARE(TolvarJson::textOr(profile.profile(), "company"), QString());
        QVERIFY(waitForScreen(root, Screen::signIn));

        // --- B, in the same window
        QCOMPARE(await(auth.registerAccount(QStringLiteral("b@example.com"), QStringLiteral("secret2"))), std::nullopt);
        QVERIFY(waitForScreen(root, Screen::main));
        auto *container = qobject_cast<MainContainer *>(root.currentScreen());
        // B's profile is loaded once the container shows: empty, so incomplete.
        QVERIFY(TestSupport::waitUntil([&] { return !logs.isLoading() && !profile.isComplete(); }));

        container->setSelectedIndex(kDestinationHistory);
        auto *history = qobject_cast<HistoryScreen *>(container->currentScreen());
        QVERIFY(history);
        QVERIFY(TestSupport::waitUntil([&] { return !logs.isLoading(); }));
        QCOMPARE(titles(history->model()), QStringList{});

        container->setSelectedIndex(kDestinationTimer);
        auto *timer = qobject_cast<TimerScreen *>(container->currentScreen());
        QVERIFY(timer);
        QWidget *banner = timer->findChild<QWidget *>(QStringLiteral("completenessBanner"));
        QVERIFY(TestSupport::waitUntil([&] { return banner->isVisible(); })); // B's profile is empty
        Lookup::click(timer->findChild<QToolButton *>(QStringLiteral("stopButton")));
        QWidget *finish = dialogOf(root);
        QVERIFY(qobject_cast<FinishSessionDialog *>(finish));
        QCOMPARE(finish->findChild<QComboBox *>()->count(), 0); // no project names of A's
        QVERIFY(Lookup::field(finish, QStringLiteral("€/hour")));
        ModalOverlay::top(&root)->closeOverlay();

        Lookup::click(Lookup::button(timer, QStringLiteral("MANUAL ENTRY (24h)")));
        QWidget *manual = dialogOf(root);
        QVERIFY(qobject_cast<ManualEntryDialog *>(manual));
        QVERIFY(Lookup::field(manual, QStringLiteral("€/h")));
        // The 24-hour clock: "Start" shows hours and minutes without AM or PM.
        const QString startText = manual->findChild<QWidget *>(QStringLiteral("startRow"))->accessibleName();
        QVERIFY2(QRegularExpression(QStringLiteral("^Start, \\d\\d:\\d\\d$")).match(startText).hasMatch(),
                 qPrintable(startText));
        ModalOverlay::top(&root)->closeOverlay();

        // B's own log is B's.
        await(ApiClient::instance().createWorkLog(workLog("B's project")));
        tolvarRefresh().send();
        QVERIFY(TestSupport::waitUntil([&] { return logs.logs().size() == 1 && !logs.isLoading(); }));
        QCOMPARE(logs.logs().front().projectName(), QStringLiteral("B's project"));
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QStringLiteral("; "))));

        // --- A again
        await(auth.logout());
        QVERIFY(logs.logs().empty());
        QCOMPARE(await(auth.login(QStringLiteral("a@example.com"), QStringLiteral("secret1"))), std::nullopt);
        QVERIFY(waitForScreen(root, Screen::main));
        container = qobject_cast<MainContainer *>(root.currentScreen());
        container->setSelectedIndex(kDestinationHistory);
        history = qobject_cast<HistoryScreen *>(container->currentScreen());
        QVERIFY(TestSupport::waitUntil([&] { return titles(history->model()) == QStringList{"A's secret project"}; }));
        QVERIFY(TestSupport::waitUntil([&] { return profile.currency() == QStringLiteral("$"); }));
        QVERIFY(!profile.is24h());
        QVERIFY(profile.isComplete());
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QStringLiteral("; "))));
    }

    // A's company logo is A's: signed out it is gone from memory at once; B, on the same
    // computer with the same profile data, sees no logo in Settings, is not complete because
    // of it, and B's invoice and work report carry no image. A signs in again and prints
    // with the logo.
    void logoBelongsToItsAccount()
    {
        AuthController auth;
        await(auth.init());
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.clock = std::make_shared<SystemClock>();
        auto share = std::make_shared<RecordingPrintShare>();
        services.printShare = share;
        TolvarSuiteApp root(auth, services);
        root.resize(1100, 800);
        root.show();
        QVERIFY(waitForScreen(root, Screen::signIn));
        const QString logo = pngBase64(kLogoColour, QSize(60, 40));

        // --- A
        QCOMPARE(await(auth.registerAccount(QStringLiteral("logo-a@example.com"), QStringLiteral("secret1"))),
                 std::nullopt);
        QVERIFY(waitForScreen(root, Screen::main));
        ProfileController &profile = root.controllers().get<ProfileController>();
        await(ApiClient::instance().updateProfile(Json::parse(kCompleteProfile)));
        await(profile.saveLogo(logo));
        await(profile.loadProfile());
        QVERIFY(profile.isComplete());
        addInvoice(root, QStringLiteral("A-1"));
        const QByteArray aInvoice = printFirstInvoice(root, *share);
        QVERIFY(showsLogo(aInvoice));
        QVERIFY(imageObjects(aInvoice) > 0);
        QVERIFY(showsLogo(printWorkReport(root, *share)));

        await(auth.logout());
        QVERIFY(!profile.logoBase64()); // gone the moment the session ended
        QVERIFY(waitForScreen(root, Screen::signIn));

        // --- B: the same profile data, no logo of its own
        QCOMPARE(await(auth.registerAccount(QStringLiteral("logo-b@example.com"), QStringLiteral("secret2"))),
                 std::nullopt);
        QVERIFY(waitForScreen(root, Screen::main));
        await(ApiClient::instance().updateProfile(Json::parse(kCompleteProfile)));
        await(profile.loadProfile());
        QVERIFY(!profile.logoBase64());
        QVERIFY(!profile.isComplete());
        auto *container = qobject_cast<MainContainer *>(root.currentScreen());
        container->setSelectedIndex(kDestinationSettings);
        auto *settings = qobject_cast<ProfileScreen *>(container->currentScreen());
        QVERIFY(settings);
        QVERIFY(TestSupport::waitUntil([&] { return !settings->isLoading(); }));
        QCOMPARE(settings->findChild<LogoBox *>()->state(), LogoBox::State::none);
        QPushButton *remove = Lookup::button<QPushButton>(settings, QStringLiteral("REMOVE"));
        QVERIFY(remove);
        QVERIFY(!remove->isVisible());

        addInvoice(root, QStringLiteral("B-1"));
        const QByteArray bInvoice = printFirstInvoice(root, *share);
        QVERIFY(PdfReader(bInvoice).allText().contains(QStringLiteral("B-1")));
        QVERIFY(!showsLogo(bInvoice));
        QCOMPARE(imageObjects(bInvoice), 0);
        const QByteArray bReport = printWorkReport(root, *share);
        QVERIFY(!showsLogo(bReport));
        QCOMPARE(imageObjects(bReport), 0);

        // --- A again
        await(auth.logout());
        QCOMPARE(await(auth.login(QStringLiteral("logo-a@example.com"), QStringLiteral("secret1"))), std::nullopt);
        QVERIFY(waitForScreen(root, Screen::main));
        QCOMPARE(profile.logoBase64(), std::optional<QString>(logo));
        QVERIFY(TestSupport::waitUntil([&] { return profile.hasRecord(); }));
        QVERIFY(profile.isComplete());
        const QByteArray again = printFirstInvoice(root, *share);
        QVERIFY(PdfReader(again).allText().contains(QStringLiteral("A-1")));
        QVERIFY(showsLogo(again));
    }

    // The one logo an earlier version kept for everyone on the computer. Nobody's session
    // stored: the first account to sign in is asked; "NOT MINE" leaves it for the next
    // account, which says "YES, IT'S MINE" and has it; the first is not asked again. With a
    // session stored at the first start, that account has it without a question.
    void storedLogoOfAnEarlierVersion()
    {
        const QString old = pngBase64(kLogoColour, QSize(30, 30));
        {
            auto preferences = std::make_shared<MemoryPreferenceStore>();
            preferences->setText(AccountLogos::kUnclaimedKey, old);
            AuthController auth;
            PlatformServices services;
            services.preferences = preferences;
            services.clock = std::make_shared<SystemClock>();
            TolvarSuiteApp root(auth, services);
            root.resize(1100, 800);
            root.show();
            await(auth.init());
            QVERIFY(waitForScreen(root, Screen::signIn));
            ProfileController &profile = root.controllers().get<ProfileController>();

            QCOMPARE(await(auth.registerAccount(QStringLiteral("old-c@example.com"), QStringLiteral("secret3"))),
                     std::nullopt);
            QVERIFY(waitForScreen(root, Screen::main));
            auto *question = qobject_cast<StoredLogoDialog *>(dialogOf(root));
            QVERIFY(question);
            QVERIFY(!profile.logoBase64()); // not counted before the answer
            QTest::keyClick(question, Qt::Key_Escape); // an answer is needed
            QCOMPARE(dialogOf(root), question);
            Lookup::click(question->notMineButton());
            QVERIFY(TestSupport::waitUntil([&] { return !ModalOverlay::top(&root); }));
            QVERIFY(!profile.logoBase64());
            QCOMPARE(preferences->text(AccountLogos::kUnclaimedKey), std::optional<QString>(old));

            await(auth.logout());
            QCOMPARE(await(auth.registerAccount(QStringLiteral("old-d@example.com"), QStringLiteral("secret4"))),
                     std::nullopt);
            QVERIFY(waitForScreen(root, Screen::main));
            question = qobject_cast<StoredLogoDialog *>(dialogOf(root));
            QVERIFY(question);
            Lookup::click(question->mineButton());
            QVERIFY(TestSupport::waitUntil([&] { return !ModalOverlay::top(&root); }));
            QCOMPARE(profile.logoBase64(), std::optional<QString>(old));
            QVERIFY(!preferences->contains(AccountLogos::kUnclaimedKey));
            auto *container = qobject_cast<MainContainer *>(root.currentScreen());
            container->setSelectedIndex(kDestinationSettings);
            QVERIFY(TestSupport::waitUntil([&] {
                auto *settings = qobject_cast<ProfileScreen *>(container->currentScreen());
                return settings && !settings->isLoading()
                    && settings->findChild<LogoBox *>()->state() == LogoBox::State::logo;
            }));

            await(auth.logout());
            QCOMPARE(await(auth.login(QStringLiteral("old-c@example.com"), QStringLiteral("secret3"))), std::nullopt);
            QVERIFY(waitForScreen(root, Screen::main));
            QTest::qWait(200);
            QVERIFY(!ModalOverlay::top(&root));
            QVERIFY(!profile.logoBase64());
        }
        // The application closes with old-c's session stored; the new version's first start
        // finds an earlier version's logo beside it.
        const QString older = pngBase64(Qt::darkCyan, QSize(30, 30));
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        preferences->setText(AccountLogos::kUnclaimedKey, older);
        AuthController auth;
        PlatformServices services;
        services.preferences = preferences;
        services.clock = std::make_shared<SystemClock>();
        TolvarSuiteApp root(auth, services);
        root.resize(1100, 800);
        root.show();
        await(auth.init());
        QVERIFY(waitForScreen(root, Screen::main));
        QCOMPARE(auth.userEmail(), std::optional<QString>(QStringLiteral("old-c@example.com")));
        ProfileController &profile = root.controllers().get<ProfileController>();
        QCOMPARE(profile.logoBase64(), std::optional<QString>(older));
        QVERIFY(!preferences->contains(AccountLogos::kUnclaimedKey));
        QTest::qWait(200);
        QVERIFY(!ModalOverlay::top(&root));
    }

    // Save a profile; stop the server; open Settings: the load fails and says so. Start the
    // server and press SAVE PROFILE: nothing is sent, the stored profile is unchanged. RETRY
    // reads it; saving then writes back what was read.
    void failedLoadNeverOverwritesTheStoredProfile()
    {
        AuthController auth;
        QCOMPARE(await(auth.registerAccount(QStringLiteral("c@example.com"), QStringLiteral("secret3"))), std::nullopt);
        const Json saved = Json::parse(R"({"first_name":"Cleo","lastname":"Ruiz","second_lastname":"",
            "social_sec":"ES9","company":"Cleo Studio","address":{"street":"Calle 2","postal":"28001","city":"Madrid",
            "country":"Spain"},"phone":"600","website":"cleo.example","email":"c@cleo.example"})");
        await(ApiClient::instance().updateProfile(saved));
        const QString before = storedProfileText();

        stopServer();
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        AppControllers controllers(services, &auth);
        QWidget window;
        window.resize(480, 800);
        auto *layout = new QVBoxLayout(&window);
        auto *screen = new ProfileScreen(controllers, auth);
        layout->addWidget(screen);
        window.show();
        QVERIFY(TestSupport::waitUntil([&] { return !screen->isLoading(); }, 20000));
        QVERIFY(!screen->isFormLoaded());
        QVERIFY(MessageBar::current(&window));
        QCOMPARE(MessageBar::current(&window)->text(), QStringLiteral("Could not load your profile: Could not reach the server"));

        startServer();
        Lookup::click(Lookup::button(screen, QStringLiteral("SAVE PROFILE")));
        QTest::keyClick(screen->field(QStringLiteral("Company Name"))->edit(), Qt::Key_Return);
        QTest::qWait(300);
        QCOMPARE(storedProfileText(), before);

        Lookup::click(Lookup::button(screen, QStringLiteral("RETRY")));
        QVERIFY(TestSupport::waitUntil([&] { return screen->isFormLoaded(); }, 10000));
        QCOMPARE(screen->field(QStringLiteral("Company Name"))->text(), QStringLiteral("Cleo Studio"));
        QCOMPARE(screen->field(QStringLiteral("City"))->text(), QStringLiteral("Madrid"));
        Lookup::click(Lookup::button(screen, QStringLiteral("SAVE PROFILE")));
        QVERIFY(TestSupport::waitUntil(
            [&] { return MessageBar::current(&window) && MessageBar::current(&window)->text() == "Profile Saved!"; },
            10000));
        QCOMPARE(storedProfileText(), before);
    }

private:
    void startServer()
    {
        QString error;
        if (!m_backend.start(&error))
            qFatal("tolvar-server did not start: %s", qPrintable(error));
    }
    void stopServer() { m_backend.stop(); }

    // The profile as the server keeps it, its volatile members left out.
    QString storedProfileText()
    {
        Json stored = await(ApiClient::instance().getProfile()).value_or(Json::object());
        for (const char *key : {"updated_at", "created_at"})
            stored.erase(key);
        return TestSupport::jsonText(stored);
    }

    // Stores an invoice for the signed-in account and waits for the lists to have it.
    static void addInvoice(TolvarSuiteApp &root, const QString &number)
    {
        BookkeepingController &bookkeeping = root.controllers().get<BookkeepingController>();
        const auto outcome = await(bookkeeping.addInvoice(number, QStringLiteral("Client"), QString(), QString(),
                                                         {}, 21, 121, QString()));
        QVERIFY(outcome.ok());
    }

    // Prints the first invoice of the invoices sub-tab and hands back the document.
    static QByteArray printFirstInvoice(TolvarSuiteApp &root, RecordingPrintShare &share)
    {
        auto *container = qobject_cast<MainContainer *>(root.currentScreen());
        container->setSelectedIndex(kDestinationDashboard);
        auto *stats = qobject_cast<StatsScreen *>(container->currentScreen());
        stats->setActiveSubTab(StatsScreen::invoices);
        auto *panel = qobject_cast<InvoicesPanel *>(stats->body());
        if (!panel || !TestSupport::waitUntil([&] { return panel->list()->model()->rowCount() == 1; }))
            return {};
        const qsizetype before = share.documents.size();
        if (!Lookup::pressRowAction(panel->list(), 0, QStringLiteral("Print")))
            return {};
        TestSupport::waitUntil([&] { return share.documents.size() == before + 1; });
        return share.documents.size() == before + 1 ? share.documents.last().bytes : QByteArray();
    }

    // Presses "PDF REPORT" in the tax vault and hands back the work report.
    static QByteArray printWorkReport(TolvarSuiteApp &root, RecordingPrintShare &share)
    {
        auto *container = qobject_cast<MainContainer *>(root.currentScreen());
        container->setSelectedIndex(kDestinationDashboard);
        auto *stats = qobject_cast<StatsScreen *>(container->currentScreen());
        stats->setActiveSubTab(StatsScreen::taxVault);
        auto *vault = qobject_cast<TaxVaultPanel *>(stats->body());
        if (!vault)
            return {};
        const qsizetype before = share.documents.size();
        Lookup::click(vault->workReportButton());
        TestSupport::waitUntil([&] { return share.documents.size() == before + 1; }, 10000);
        return share.documents.size() == before + 1 ? share.documents.last().bytes : QByteArray();
    }

    bool waitForScreen(TolvarSuiteApp &root, Screen screen)
    {
        return TestSupport::waitUntil([&] { return root.screen() == screen; }, 10000);
    }

    static QWidget *dialogOf(TolvarSuiteApp &root)
    {
        ModalOverlay *overlay = nullptr;
        TestSupport::waitUntil([&] { return (overlay = ModalOverlay::top(&root)) != nullptr; });
        return overlay ? overlay->card() : nullptr;
    }

    BackendFixture m_backend{QStringLiteral(TOLVAR_SERVER_BIN)};
    std::shared_ptr<TokenStorage> m_storage;
};

QTEST_MAIN(TstTwoAccounts)
#include "tst_two_accounts.moc"
