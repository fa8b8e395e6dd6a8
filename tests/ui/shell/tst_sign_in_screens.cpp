/*
 * Puts the sign-in screen and the password reset screen, each on its own, in front of a real
 * AuthController whose requests go to a fake server. A test sets the server's answer, fills in the
 * fields and presses a button, then compares the message bar, the controller's status and the
 * requests that arrived. Refusals made by the screen itself are read at once, while outcomes that
 * depend on an answer are awaited. Many tests are tables in which a row names a button, and
 * button() turns that name into the widget.
 */
#include "core/session/auth_controller.h"
#include "ui/shell/auth_screen.h"
#include "ui/shell/reset_password_screen.h"
#include "settle.h"
#include "shell_fixture.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QLabel>
#include <QPushButton>

#include <QtTest>

#include <memory>

using namespace tolvar;

using ShellTest::waitForBar;
using Tone = MessageBar::Tone;

// Test columns carry their values through Qt's meta-type system, so the enum is declared to it
// here, outside any function or class, before addColumn() and QFETCH use it.
Q_DECLARE_METATYPE(MessageBar::Tone)

class TstSignInScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        // The returned token storage is kept so that a test can plant a stored session before the
        // controller reads it.
        m_storage = TestSupport::useFakeBackend(*m_backend);
        m_auth = std::make_unique<AuthController>();
    }
    void cleanup()
    {
        // The controller goes before the server its requests are sent to.
        m_auth.reset();
        m_backend.reset();
    }

    // ------------------------------------------------------------- AuthScreen

    void refusedEmailSendsNothing_data()
    {
        // Login has no row here because it does not check the email: everyLoginPressSends() shows
        // that even empty fields are sent.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("register") << "register" << "Please enter a valid email";
        QTest::newRow("resend") << "resend" << "Enter email first";
        QTest::newRow("forgot") << "forgot" << "Enter email first";
    }
    void refusedEmailSendsNothing()
    {
        QFETCH(QString, action);
        QFETCH(QString, refusal);
        AuthScreen screen(*m_auth);
        screen.show();
        screen.emailField()->setText(QStringLiteral("abc"));
        screen.passwordField()->setText(QStringLiteral("secret"));
        QTest::mouseClick(button(screen, action), Qt::LeftButton);
        // Read without waiting, since the refusal is shown during the click itself and no answer
        // is involved.
        MessageBar *bar = MessageBar::current(&screen);
        QVERIFY(bar);
        QCOMPARE(bar->text(), refusal);
        QCOMPARE(bar->tone(), Tone::error);
        // A request would arrive a little later, through the event loop, so the list is given 50
        // ms before it is expected to be empty.
        QTest::qWait(50);
        QVERIFY(m_backend->requests().isEmpty());
    }

    // The "@" test is the whole check, and the text goes out exactly as typed.
    void emailWithAtIsSentAsTyped_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("path");
        QTest::newRow("register") << "register" << "/auth/register";
        QTest::newRow("resend") << "resend" << "/auth/resend-verification";
        QTest::newRow("forgot") << "forgot" << "/auth/request-password-reset";
    }
    void emailWithAtIsSentAsTyped()
    {
        QFETCH(QString, action);
        QFETCH(QString, path);
        // The refusal is deliberate: each of the three actions then ends in a message bar, which
        // marks the end of a round.
        m_backend->on("POST", path, FakeBackend::Reply::error(400, QStringLiteral("no")));
        AuthScreen screen(*m_auth);
        screen.show();
        // The first text is nothing but the "@", the least that passes. The second has outer
        // spaces and capitals, which would be gone if the screen trimmed or lowered the text.
        for (const QString &email : {QStringLiteral("@"), QStringLiteral(" Ana@Example.com ")}) {
            screen.emailField()->setText(email);
            QTest::mouseClick(button(screen, action), Qt::LeftButton);
            QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("POST", path) > 0; }));
            QCOMPARE(TolvarJson::textOr(m_backend->requests().last().json(), "email"), email);
            QVERIFY(waitForBar(&screen));
            // Emptied so that the count in the next round cannot be met by the request of this
            // one.
            m_backend->clearRequests();
        }
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<MessageBar::Tone>("tone");

        // A complete session as the server sends it. In the register row it still leads to the
        // request to check the mail, not to a sign-in message.
        const QByteArray session = TolvarJson::dump(ShellTest::sessionReply(false));
        const QByteArray denied = R"({"message":"Invalid credentials"})";
        // A refusal is shown as the action's own prefix followed by the server's text. That text
        // is taken from "message" or, as the 429 row shows, from "error". A successful login has
        // no row because it shows no bar; loginSuccessSignsIn() covers it.
        QTest::newRow("login refused") << "login" << "/auth/login" << 401 << denied
                                       << "Login error: Invalid credentials" << Tone::error;
        QTest::newRow("register ok") << "register" << "/auth/register" << 201 << session
                                     << "Check your email (and Spam folder) for a link!" << Tone::accent;
        QTest::newRow("register refused") << "register" << "/auth/register" << 409
                                          << QByteArray(R"({"message":"Email already registered"})")
                                          << "Registration error: Email already registered" << Tone::error;
        QTest::newRow("resend ok") << "resend" << "/auth/resend-verification" << 200 << QByteArray("{}")
                                   << "Verification email resent!" << Tone::info;
        QTest::newRow("resend refused") << "resend" << "/auth/resend-verification" << 429
                                        << QByteArray(R"({"error":"Too many requests"})")
                                        << "Resend error: Too many requests" << Tone::error;
        QTest::newRow("forgot ok") << "forgot" << "/auth/request-password-reset" << 200 << QByteArray("{}")
                                   << "Password reset email sent!" << Tone::info;
        QTest::newRow("forgot refused") << "forgot" << "/auth/request-password-reset" << 404
                                        << QByteArray(R"({"message":"Unknown address"})")
                                        << "Error: Unknown address" << Tone::error;
        // Failures without a usable answer never come back as text; the screen still says something.
        QTest::newRow("login unreadable") << "login" << "/auth/login" << 200 << QByteArray("<html>maintenance</html>")
                                          << "The server sent a reply the app cannot read" << Tone::error;
        // Valid JSON with status 200 is not enough: without tokens there is no session to keep, so
        // the reply is reported just like the HTML page above.
        QTest::newRow("login without tokens") << "login" << "/auth/login" << 200 << QByteArray(R"({"user":{}})")
                                              << "The server sent a reply the app cannot read" << Tone::error;
    }
    void outcomes()
    {
        QFETCH(QString, action);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(MessageBar::Tone, tone);
        // The body decides the content type: the one that starts with "<" is served as a web page,
        // the others as JSON.
        const QByteArray type = body.startsWith('<') ? "text/html" : "application/json";
        m_backend->on("POST", path, FakeBackend::Reply::text(body, status, type));

        AuthScreen screen(*m_auth);
        screen.show();
        screen.emailField()->setText(QStringLiteral("ana@example.com"));
        screen.passwordField()->setText(QStringLiteral("secret"));
        QTest::mouseClick(button(screen, action), Qt::LeftButton);
        MessageBar *bar = waitForBar(&screen);
        QVERIFY(bar);
        QCOMPARE(bar->text(), message);
        QCOMPARE(bar->tone(), tone);
        // One press sends one request, also when it fails; nothing is repeated behind the user's
        // back.
        QCOMPARE(m_backend->count("POST", path), 1);
    }

    void loginWithoutServerSaysSo()
    {
        // ApiClient is a single shared object, so this address is not undone when the test ends;
        // init() calls useFakeBackend() again before the next one.
        ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        AuthScreen screen(*m_auth);
        screen.show();
        QTest::mouseClick(screen.loginButton(), Qt::LeftButton);
        MessageBar *bar = waitForBar(&screen);
        QVERIFY(bar);
        QCOMPARE(bar->text(), QStringLiteral("Could not reach the server"));
        QCOMPARE(bar->tone(), Tone::error);
        // The controller's init() was not run in this test, so the status is still the first one,
        // and a login that reached nobody must not change it.
        QCOMPARE(m_auth->status(), AuthStatus::unknown);
    }

    // A stored session the server could not check: the screen says so and keeps it; TRY AGAIN
    // resumes it once the server answers.
    void unreadSessionCanBeRetried()
    {
        // Both tokens have to be in the storage before init(), which looks for a stored session
        // there.
        m_storage->values.insert(QStringLiteral("tolvar_access_token"), QStringLiteral("acc"));
        m_storage->values.insert(QStringLiteral("tolvar_refresh_token"), QStringLiteral("ref"));
        // The answers are queued one at a time, so the three checks of the same session get 503,
        // 503 and then the user record.
        m_backend->enqueue("GET", "/auth/me", FakeBackend::Reply::error(503, QStringLiteral("Service Unavailable")));
        TestSupport::await(m_auth->init());
        // Built after init() has finished, so the screen has to pick up a problem that already
        // exists and cannot count on being told of it.
        AuthScreen screen(*m_auth);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(screen.sessionNotice()->isVisible());
        const auto *text = screen.sessionNotice()->findChild<QLabel *>();
        QVERIFY(text && text->text().contains(QStringLiteral("Service Unavailable")));

        m_backend->enqueue("GET", "/auth/me", FakeBackend::Reply::error(503, QStringLiteral("Still down")));
        QTest::mouseClick(screen.retryButton(), Qt::LeftButton);
        MessageBar *bar = waitForBar(&screen);
        QVERIFY(bar);
        QCOMPARE(bar->tone(), Tone::error);
        // The label found before the retry is read again: the notice puts the new reason into the
        // same label.
        QVERIFY(text->text().contains(QStringLiteral("Still down")));
        // A failed retry must leave the button usable, or the third attempt below could not be
        // made.
        QVERIFY(screen.retryButton()->isEnabled());

        m_backend->enqueue("GET", "/auth/me", FakeBackend::Reply::json(ShellTest::userRecord(true)));
        QTest::mouseClick(screen.retryButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&]() { return m_auth->status() == AuthStatus::loggedIn; }));
        QVERIFY(!screen.sessionNotice()->isVisible());
    }

    void noNoticeWithoutProblem()
    {
        AuthScreen screen(*m_auth);
        screen.show();
        // A child of a hidden window is not visible either, so the screen is shown first;
        // otherwise this check would hold whatever the notice did.
        QVERIFY(!screen.sessionNotice()->isVisible());
    }

    // No busy state on this screen: a second press while the first runs sends again, and
    // Enter in the password field is the same as LOGIN. Empty fields go out as they are.
    void everyLoginPressSends()
    {
        FakeBackend::Reply slow = FakeBackend::Reply::error(401, QStringLiteral("Invalid credentials"));
        // The 300 ms keep the first login unanswered while the second click and the Enter key
        // follow, so all three overlap.
        slow.delayMs = 300;
        m_backend->on("POST", "/auth/login", slow);
        AuthScreen screen(*m_auth);
        screen.show();
        QTest::mouseClick(screen.loginButton(), Qt::LeftButton);
        QTest::mouseClick(screen.loginButton(), Qt::LeftButton);
        screen.passwordField()->edit()->setFocus();
        QTest::keyClick(screen.passwordField()->edit(), Qt::Key_Return);
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("POST", "/auth/login") == 3; }));
        const Json body = m_backend->requests().first().json();
        QCOMPARE(TolvarJson::textOr(body, "email"), QString());
        QCOMPARE(TolvarJson::textOr(body, "password"), QString());
    }

    void loginSuccessSignsIn()
    {
        m_backend->on("POST", "/auth/login", FakeBackend::Reply::json(ShellTest::sessionReply(true)));
        AuthScreen screen(*m_auth);
        screen.show();
        screen.emailField()->setText(QStringLiteral("ana@example.com"));
        screen.passwordField()->setText(QStringLiteral("secret"));
        QTest::mouseClick(screen.loginButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&]() { return m_auth->status() == AuthStatus::loggedIn; }));
        // Success shows in the status alone. A bar here would mean that the screen also reported
        // something.
        QVERIFY(!MessageBar::current(&screen));
        // The login is the first request, whatever else may have been sent since.
        const Json body = m_backend->requests().first().json();
        QCOMPARE(TolvarJson::textOr(body, "password"), QStringLiteral("secret"));
    }

    void keyboardOrderFollowsTheLayout()
    {
        AuthScreen screen(*m_auth);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // QApplication::focusWidget() gives null unless one of the application's windows is
        // active, and the loop below depends on it.
        screen.activateWindow();
        screen.emailField()->edit()->setFocus();
        const QList<QWidget *> expected = {screen.passwordField()->edit(), screen.loginButton(),
                                           screen.registerButton(), screen.resendButton(), screen.forgotButton()};
        // Tab goes to whichever widget has the focus, so each step starts where the last one
        // ended. Five steps lead from the email field to the forgot button, and any extra stop in
        // between would fail the comparison.
        for (QWidget *next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QCOMPARE(screen.emailField()->edit()->accessibleName(), QStringLiteral("Email"));
        QCOMPARE(screen.passwordField()->edit()->echoMode(), QLineEdit::Password);
    }

    // Hidden password characters show as "•" on both screens, with the window's own theme.
    void hiddenCharactersAreBullets()
    {
        // The theme is set on the application, not on a single widget, so it also stays in place
        // for the tests that run after this one.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        AuthScreen signIn(*m_auth);
        ResetPasswordScreen reset(*m_auth);
        // The two screens have different types; the casts give the list one common type to hold.
        for (QWidget *screen : {static_cast<QWidget *>(&signIn), static_cast<QWidget *>(&reset)}) {
            screen->show();
            QVERIFY(QTest::qWaitForWindowExposed(screen));
            // Starts with the first text field and replaces it with one that hides its text, since
            // a screen can have other fields as well. The check after the loop confirms that such
            // a field was found.
            auto *field = screen->findChild<TextField *>();
            for (TextField *candidate : screen->findChildren<TextField *>())
                if (candidate->edit()->echoMode() == QLineEdit::Password)
                    field = candidate;
            QCOMPARE(field->edit()->echoMode(), QLineEdit::Password);
            QTest::keyClicks(field->edit(), QStringLiteral("abc"));
            // displayText() gives what is painted, not what was typed: "abc" has to come out as
            // three bullets, U+2022.
            QCOMPARE(field->edit()->displayText(), QString(3, QChar(0x2022)));
        }
    }

    // ------------------------------------------------------------- ResetPasswordScreen

    void shortPasswordIsRefused_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("sent");
        // The limit lies between five and six units, and spaces count: four digits with a space on
        // either side make six and are sent, though trimmed they would be four.
        QTest::newRow("5") << "12345" << false;
        QTest::newRow("6") << "123456" << true;
        QTest::newRow("5 padded with spaces is 6") << " 2345 " << true;
        // UTF-16 code units: three emoji are six units.
        QTest::newRow("3 emoji") << QStringLiteral("\U0001F600\U0001F600\U0001F600") << true;
        // Five letters are five UTF-16 units but ten bytes in UTF-8, so this row would pass the
        // limit if bytes were counted.
        QTest::newRow("5 accented") << QStringLiteral("ééééé") << false;
    }
    void shortPasswordIsRefused()
    {
        QFETCH(QString, password);
        QFETCH(bool, sent);
        m_backend->on("POST", "/auth/confirm-password-reset", FakeBackend::Reply::json(Json::object()));
        // Hands the controller the token from the reset link. It has to come before the press,
        // because the request carries it as "token".
        m_auth->beginPasswordRecovery(QStringLiteral("reset-tok"));
        ResetPasswordScreen screen(*m_auth);
        screen.show();
        screen.passwordField()->setText(password);
        QTest::mouseClick(screen.updateButton(), Qt::LeftButton);
        // A refusal stays inside the screen: the bar is there at once in the normal tone, not the
        // error one, the screen does not turn busy and nothing is sent.
        if (!sent) {
            MessageBar *bar = MessageBar::current(&screen);
            QVERIFY(bar);
            QCOMPARE(bar->text(), QStringLiteral("Password must be at least 6 characters"));
            QCOMPARE(bar->tone(), Tone::normal);
            QVERIFY(!screen.isBusy());
            QTest::qWait(50);
            QVERIFY(m_backend->requests().isEmpty());
            return;
        }
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("POST", "/auth/confirm-password-reset") == 1; }));
        const Json body = m_backend->requests().first().json();
        QCOMPARE(TolvarJson::textOr(body, "token"), QStringLiteral("reset-tok"));
        // The password must arrive unchanged, including the outer spaces of the padded row.
        QCOMPARE(TolvarJson::textOr(body, "newPassword"), password);
    }

    // Busy from the press until the outcome is known, whatever the outcome.
    void busyWhileTheRequestRuns_data()
    {
        QTest::addColumn<int>("status"); // 0: nobody answers
        QTest::addColumn<QString>("message");
        QTest::addColumn<MessageBar::Tone>("tone");
        QTest::newRow("success") << 200 << "Password updated successfully!" << Tone::success;
        QTest::newRow("refused") << 400 << "Error: Reset link expired" << Tone::error;
        QTest::newRow("no server") << 0 << "Could not reach the server" << Tone::error;
    }
    void busyWhileTheRequestRuns()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(MessageBar::Tone, tone);
        // For status 0 this reply is built but not delivered, because the base address is then
        // changed to one where nobody listens.
        FakeBackend::Reply reply = status == 200 ? FakeBackend::Reply::json(Json::object())
                                                 : FakeBackend::Reply::error(status, QStringLiteral("Reset link expired"));
        // Holds the answer back for 250 ms, long enough to look at the busy state and to press
        // Enter during it.
        reply.delayMs = 250;
        m_backend->on("POST", "/auth/confirm-password-reset", reply);
        if (status == 0)
            ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        m_auth->beginPasswordRecovery(QStringLiteral("reset-tok"));
        ResetPasswordScreen screen(*m_auth);
        screen.show();
        screen.passwordField()->setText(QStringLiteral("new-secret"));
        QVERIFY(screen.updateButton()->isVisible());
        QVERIFY(!screen.busyIndicator()->isVisible());

        QTest::mouseClick(screen.updateButton(), Qt::LeftButton);
        // Checked straight after the click, before any answer can be handled: the screen turns
        // busy within the press, and that is what stops the Enter key below.
        QVERIFY(screen.isBusy());
        QVERIFY(screen.busyIndicator()->isVisible());
        QVERIFY(!screen.updateButton()->isVisible());
        // Enter while busy does not send a second request.
        QTest::keyClick(screen.passwordField()->edit(), Qt::Key_Return);

        MessageBar *bar = waitForBar(&screen);
        QVERIFY(bar);
        QCOMPARE(bar->text(), message);
        QCOMPARE(bar->tone(), tone);
        QVERIFY(!screen.isBusy());
        QVERIFY(screen.updateButton()->isVisible());
        QVERIFY(!screen.busyIndicator()->isVisible());
        // Without a server there is nothing to count, since the request does not reach the fake
        // backend.
        if (status != 0)
            QCOMPARE(m_backend->count("POST", "/auth/confirm-password-reset"), 1);
        // Success ends the recovery and leaves the user signed out, to log in with the new
        // password. After a failure the recovery stays open, so the user can try again.
        QCOMPARE(m_auth->status(), status == 200 ? AuthStatus::loggedOut : AuthStatus::passwordRecovery);
    }

    // The screen can be gone when the answer comes (a new link, a sign-out): nothing is shown.
    void screenGoneBeforeTheAnswer()
    {
        FakeBackend::Reply slow = FakeBackend::Reply::json(Json::object());
        // Leaves 200 ms between the arrival of the request and its answer, and the screen is
        // deleted in that gap.
        slow.delayMs = 200;
        m_backend->on("POST", "/auth/confirm-password-reset", slow);
        m_auth->beginPasswordRecovery(QStringLiteral("reset-tok"));
        QWidget window;
        window.resize(600, 600);
        // A child of the window, so that a bar shown in spite of the deletion could appear there.
        // Deleting it by hand also takes it off the window's list of children, so it is not
        // deleted twice.
        auto *screen = new ResetPasswordScreen(*m_auth, &window);
        window.show();
        screen->passwordField()->setText(QStringLiteral("new-secret"));
        QTest::mouseClick(screen->updateButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("POST", "/auth/confirm-password-reset") == 1; }));
        delete screen;
        // The controller outlives the screen and still handles the answer, so the recovery ends
        // even with nobody there to show it.
        QVERIFY(TestSupport::waitUntil([&]() { return m_auth->status() == AuthStatus::loggedOut; }));
        // Lets events that are still queued run first, so a late bar would be there when the check
        // looks for it.
        QCoreApplication::processEvents();
        QVERIFY(!MessageBar::current(&window));
    }

private:
    // Maps the action names of the test tables to buttons. A name other than the first three gives
    // the forgot button, so a new kind of row needs its own branch here.
    static QPushButton *button(AuthScreen &screen, const QString &action)
    {
        if (action == QLatin1String("login"))
            return screen.loginButton();
        if (action == QLatin1String("register"))
            return screen.registerButton();
        if (action == QLatin1String("resend"))
            return screen.resendButton();
        return screen.forgotButton();
    }

    std::unique_ptr<FakeBackend> m_backend;
    std::shared_ptr<MemoryTokenStorage> m_storage;
    // Declared after the server, so it is destroyed before it, in the same order that cleanup()
    // uses.
    std::unique_ptr<AuthController> m_auth;
};

// Creates the QApplication that the widgets need and that hiddenCharactersAreBullets() casts to.
QTEST_MAIN(TstSignInScreens)
#include "tst_sign_in_screens.moc"
