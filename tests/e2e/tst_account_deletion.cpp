// Deleting the signed-in account from Settings, in the real window against the real
// tolvar-server binary and the real keyring: the typed confirmation, an unreachable server, a
// wrong password, and what is left on this computer afterwards.
#include "backend_fixture.h"
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/platform/clock.h"
#include "core/platform/keychain_token_storage.h"
#include "core/profile/account_logos.h"
#include "core/profile/profile_controller.h"
#include "core/session/account_scope.h"
#include "core/session/auth_controller.h"
#include "memory_stores.h"
#include "pdf_reader.h"
#include "settle.h"
#include "test_helpers.h"
#include "ui/profile/delete_account_dialog.h"
#include "ui/profile/profile_screen.h"
#include "ui/shell/main_container.h"
#include "ui/shell/tolvar_suite_app.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace tolvar;

using TestSupport::await;
using Screen = TolvarSuiteApp::Screen;

namespace {

// Index handed to the main container's setSelectedIndex. It has to match the position of the
// settings destination, or the cast to ProfileScreen below yields null and the test stops there.
constexpr int kDestinationSettings = 3;

} // namespace

// One long test runs against a server that it stops and starts itself. The order of the steps
// matters: each refused deletion has to leave the account, session and open dialog as they were,
// because the next attempt uses them again.
class TstAccountDeletion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // QTEST_MAIN creates a QApplication, so the cast succeeds. The theme is applied before the
        // first widget is built.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        startServer();
        m_backend.freshSession();
        // The client stores its tokens in the same keyring that the test later reads directly to
        // see whether the session survived.
        ApiClient::instance().setTokenStorage(m_backend.keyring());
    }

    void deletingFromSettings()
    {
        AuthController auth;
        await(auth.init());
        // The app gets this store through the services and the test keeps its own pointer, so it
        // can look at what the app wrote and removed.
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        PlatformServices services;
        services.preferences = preferences;
        services.clock = std::make_shared<SystemClock>();
        TolvarSuiteApp root(auth, services);
        root.resize(1100, 800);
        root.show();
        QVERIFY(waitForScreen(root, Screen::signIn));

        const QString email = QStringLiteral("leaving@example.com");
        const QString password = QStringLiteral("secret1");
        QCOMPARE(await(auth.registerAccount(email, password)), std::nullopt);
        QVERIFY(waitForScreen(root, Screen::main));
        // Read while signed in, since the id is still needed after the deletion to build the key
        // of the logo. A missing account becomes an empty string, which the next check rejects.
        const QString account = AccountScope::accountOf(auth).value_or(QString());
        QVERIFY(!account.isEmpty());
        // Saved through the app's own controller, then read back through a separate AccountLogos
        // on the same store. That shows both file the logo under the same account id before its
        // removal is tested.
        await(root.controllers().get<ProfileController>().saveLogo(pngBase64(Qt::magenta, QSize(20, 20))));
        AccountLogos logos(preferences);
        QVERIFY(logos.logo(account));
        // Another account's logo on this computer stays whatever happens to this one.
        const QString otherAccount = QStringLiteral("someone-else");
        logos.setLogo(otherAccount, QStringLiteral("iVBORw0KGgo="));

        auto *container = qobject_cast<MainContainer *>(root.currentScreen());
        QVERIFY(container);
        container->setSelectedIndex(kDestinationSettings);
        auto *settings = qobject_cast<ProfileScreen *>(container->currentScreen());
        QVERIFY(settings);
        Lookup::click(Lookup::button<QPushButton>(settings, QStringLiteral("DELETE ACCOUNT")));
        // A missing overlay and a card of another type both end up as null here, so the one check
        // below covers both.
        auto *dialog = qobject_cast<DeleteAccountDialog *>(dialogOf(root));
        QVERIFY(dialog);
        QPushButton *confirm = dialog->actionButton();
        QLineEdit *passwordEdit = Lookup::field(dialog, QStringLiteral("Password"));
        QLineEdit *confirmation = Lookup::field(dialog, QStringLiteral("Type your e-mail address to confirm"));
        QVERIFY(passwordEdit && confirmation);

        // The button waits for a password and the account's address typed out.
        struct Case
        {
            const char *password;
            const char *typed;
            bool enabled;
        };
        for (const Case &c : {Case{"", "", false}, Case{"secret1", "", false}, Case{"", "leaving@example.com", false},
                              Case{"secret1", "leaving@example", false}, Case{"secret1", "DELETE", false},
                              Case{"secret1", "leaving@example.com", true}, Case{"x", " Leaving@Example.com ", true}}) {
            passwordEdit->setText(QString::fromUtf8(c.password));
            confirmation->setText(QString::fromUtf8(c.typed));
            // The loop shares one check among seven rows, so the message names the password and
            // typed text of the row that failed.
            QVERIFY2(confirm->isEnabled() == c.enabled, qPrintable(QStringLiteral("\"%1\" / \"%2\"")
                                                                       .arg(QString::fromUtf8(c.password),
                                                                            QString::fromUtf8(c.typed))));
        }
        // Enter with the button disabled sends nothing.
        confirmation->clear();
        // The password field still holds "x" from the last row, so the cleared confirmation alone
        // keeps the button disabled. keyClick delivers the key before it returns, so isBusy can be
        // read straight away.
        QTest::keyClick(passwordEdit, Qt::Key_Return);
        QVERIFY(!dialog->isBusy());
        confirmation->setText(email);

        // No server: it says so, and nothing is removed here.
        stopServer();
        // The password is the right one, so the stopped server is the one reason for this attempt
        // to fail.
        passwordEdit->setText(password);
        Lookup::click(confirm);
        QVERIFY(waitForBar(root, QStringLiteral("Account not deleted: Could not reach the server")));
        QCOMPARE(ModalOverlay::top(&root)->card(), dialog);
        QCOMPARE(root.screen(), Screen::main);
        QVERIFY(logos.logo(account));
        // Read from the keyring itself, because with the server down no request could show that
        // the session is still there.
        QVERIFY(await(m_backend.keyring()->read(QStringLiteral("tolvar_refresh_token"))));
        // The account has to outlive the restart, as the next step expects the server to find it
        // and refuse just the password.
        startServer();

        // A wrong password: the server's reason, and the account and session stay.
        passwordEdit->setText(QStringLiteral("not-it"));
        // Wait for the button before clicking: a click on a disabled one sends nothing, and the
        // wait for the message would then run out.
        QVERIFY(TestSupport::waitUntil([&] { return confirm->isEnabled(); }));
        Lookup::click(confirm);
        QVERIFY(waitForBar(root, QStringLiteral("Account not deleted: Wrong password")));
        QCOMPARE(ModalOverlay::top(&root)->card(), dialog);
        QCOMPARE(root.screen(), Screen::main);
        QVERIFY(logos.logo(account));
        // A real request with the stored session shows that the server still accepts it after the
        // refusal.
        QVERIFY(await(ApiClient::instance().fetchMe()));

        // The right one: signed out, the account's data on this computer gone.
        passwordEdit->setText(password);
        QVERIFY(TestSupport::waitUntil([&] { return confirm->isEnabled(); }));
        Lookup::click(confirm);
        QVERIFY(waitForScreen(root, Screen::signIn));
        QCOMPARE(auth.status(), AuthStatus::loggedOut);
        QVERIFY(!ModalOverlay::top(&root));
        QVERIFY(waitForBar(root, QStringLiteral("Your account was deleted.")));
        // Checks that the key itself is gone, since an empty value left under it would still be a
        // trace of the account.
        QVERIFY(!preferences->contains(AccountLogos::keyOf(account)));
        QCOMPARE(logos.logo(otherAccount), std::optional<QString>(QStringLiteral("iVBORw0KGgo=")));
        const auto keyring = m_backend.keyring();
        QCOMPARE(await(keyring->read(QStringLiteral("tolvar_access_token"))), std::nullopt);
        QCOMPARE(await(keyring->read(QStringLiteral("tolvar_refresh_token"))), std::nullopt);

        // login returns nullopt on success and the message on failure. The credentials that worked
        // before now get the general refusal.
        QCOMPARE(await(auth.login(email, password)), std::optional<QString>(QStringLiteral("Wrong e-mail or password")));
        QCOMPARE(root.screen(), Screen::signIn);
    }

private:
    // Returns false after ten seconds instead of failing here, so the QVERIFY in the test reports
    // the step that got stuck.
    bool waitForScreen(TolvarSuiteApp &root, Screen screen)
    {
        return TestSupport::waitUntil([&] { return root.screen() == screen; }, 10000);
    }

    // Needs the exact text. The bar is looked up anew on each poll because it may be absent or
    // replaced in the meantime, and on a timeout the text actually showing is logged.
    static bool waitForBar(QWidget &window, const QString &text)
    {
        const bool shown = TestSupport::waitUntil(
            [&] { return MessageBar::current(&window) && MessageBar::current(&window)->text() == text; }, 20000);
        if (!shown && MessageBar::current(&window))
            qWarning().noquote() << "message bar shows:" << MessageBar::current(&window)->text();
        return shown;
    }

    // Waits for the topmost overlay and returns its card, or null when none appears in time.
    static QWidget *dialogOf(TolvarSuiteApp &root)
    {
        ModalOverlay *overlay = nullptr;
        TestSupport::waitUntil([&] { return (overlay = ModalOverlay::top(&root)) != nullptr; });
        return overlay ? overlay->card() : nullptr;
    }

    // Ends the whole run if the server can't start. A QVERIFY here would return from this helper
    // alone, and the test would carry on without a server.
    void startServer()
    {
        QString error;
        if (!m_backend.start(&error))
            qFatal("tolvar-server did not start: %s", qPrintable(error));
    }
    void stopServer() { m_backend.stop(); }

    BackendFixture m_backend{QStringLiteral(TOLVAR_SERVER_BIN)};
};

QTEST_MAIN(TstAccountDeletion)
#include "tst_account_deletion.moc"
