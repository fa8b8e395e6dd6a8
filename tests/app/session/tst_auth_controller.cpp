// The session controller against the fake backend: every transition, the texts it returns,
// and how often it notifies.
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "fake_backend.h"
#include "memory_stores.h"
#include "core/session/auth_controller.h"
#include "settle.h"
#include "test_helpers.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tolvar;

using TestSupport::await;
using TestSupport::errorKind;
using TestSupport::failureOf;
using TestSupport::jsonText;
using Reply = FakeBackend::Reply;

// Both types travel through QFETCH columns, which need a registered metatype. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeBackend::Reply)
Q_DECLARE_METATYPE(AuthStatus)

namespace {

// The keys are spelled out here instead of taken from the client, so a change of either name shows
// up as a stored session that is no longer found.
const QString kAccessKey = QStringLiteral("tolvar_access_token");
const QString kRefreshKey = QStringLiteral("tolvar_refresh_token");

// Sends the bytes exactly as written, so a row can tell an absent field from a null or an empty
// one.
Reply raw(const QByteArray &json) { return Reply::text(json, 200, "application/json"); }

// Splices the user's JSON into a sign-in reply, so the argument must itself be valid JSON: "{}"
// gives a user without any field. The new tokens a2 and r2 differ from the stored acc and ref.
Reply session(const QByteArray &user)
{
    return raw(R"({"accessToken":"a2","refreshToken":"r2","user":)" + user + "}");
}

// Takes the reply by value, so the caller's copy, such as a data row's, stays without delay.
Reply delayed(Reply reply, int ms)
{
    reply.delayMs = ms;
    return reply;
}

} // namespace

// Each test gets a fresh backend and token storage, while the ApiClient behind them is the one
// shared instance. Most state is checked on three levels: what the controller reports, what the
// client holds and what the storage keeps.
class TstAuthController : public QObject
{
    Q_OBJECT

private:
    ApiClient &client() { return ApiClient::instance(); }

    // A stored session, as the previous run left it.
    void storeSession()
    {
        m_storage->values.insert(kAccessKey, QStringLiteral("acc"));
        m_storage->values.insert(kRefreshKey, QStringLiteral("ref"));
    }

    // A controller that went through init with a stored, confirmed user.
    void signInThroughInit(AuthController &auth)
    {
        storeSession();
        // An enqueued reply serves one request, in the order queued, while one set with on() keeps
        // answering. Queuing it here leaves no standing /auth/me reply behind for the test that
        // follows.
        m_backend->enqueue("GET", "/auth/me", raw(R"({"id":"u1","emailVerifiedAt":"2025-01-01"})"));
        await(auth.init());
        QCOMPARE(auth.status(), AuthStatus::loggedIn);
        // Forgets the start-up request, so a caller can count requests, or take the first one,
        // from its own steps alone.
        m_backend->clearRequests();
    }

    // Destroying it in the middle of a test stands for a lost connection; after that it must not
    // be used until the next init.
    std::unique_ptr<FakeBackend> m_backend;
    // Filled by tests to imitate an earlier run and read afterwards to see what the next start
    // would find.
    std::shared_ptr<MemoryTokenStorage> m_storage;

private Q_SLOTS:
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        m_storage = TestSupport::useFakeBackend(*m_backend);
    }
    void cleanup()
    {
        // The client outlives each test's controller, so the callback is taken out before the next
        // test makes its own.
        client().setSessionExpiredCallback({});
        m_backend.reset();
    }

    // ------------------------------------------------------------ start-up

    void initResolvesStoredSession_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<Reply>("me");
        QTest::addColumn<Reply>("refresh");
        QTest::addColumn<AuthStatus>("status");
        QTest::addColumn<QString>("user"); // "none" when no record
        // The number of changed signals during init. It is checked exactly, since a second signal
        // for the same transition would make listeners react twice.
        QTest::addColumn<int>("notifications");
        // Whether the tokens survive in both the client and the storage. They go when the refresh
        // is refused, and stay when the server merely failed to answer usefully.
        QTest::addColumn<bool>("tokensKept");

        // Filler for rows in which /auth/me does not answer 401, so no refresh is expected.
        const Reply noRefresh = Reply::error(500, QStringLiteral("unused"));
        const QByteArray verified = R"({"id":"u","email":"a@b.c","emailVerifiedAt":"2025-01-01T10:00:00Z"})";
        // Even with nothing to check there is one notification, because the status still moves
        // from unknown to loggedOut.
        QTest::newRow("nothing stored: no request") << false << Reply::empty() << noRefresh << AuthStatus::loggedOut
                                                    << "none" << 1 << false;
        QTest::newRow("confirmed user") << true << raw(verified) << noRefresh << AuthStatus::loggedIn
                                        << QString::fromUtf8(verified) << 1 << true;
        // Absent and null both mean not confirmed. The value is not otherwise judged: the rows
        // below show that an empty text and even false count as confirmed.
        QTest::newRow("confirmation absent") << true << raw(R"({"id":"u"})") << noRefresh
                                             << AuthStatus::pendingVerification << R"({"id":"u"})" << 1 << true;
        QTest::newRow("confirmation null") << true << raw(R"({"id":"u","emailVerifiedAt":null})") << noRefresh
                                           << AuthStatus::pendingVerification << R"({"id":"u","emailVerifiedAt":null})"
                                           << 1 << true;
        QTest::newRow("confirmation empty text") << true << raw(R"({"emailVerifiedAt":""})") << noRefresh
                                                 << AuthStatus::loggedIn << R"({"emailVerifiedAt":""})" << 1 << true;
        QTest::newRow("confirmation false") << true << raw(R"({"emailVerifiedAt":false})") << noRefresh
                                            << AuthStatus::loggedIn << R"({"emailVerifiedAt":false})" << 1 << true;
        // A 500 says nothing about the session itself, so the user is signed out on screen but the
        // tokens stay for another try. An empty or non-JSON reply is treated the same way.
        QTest::newRow("me refused") << true << Reply::error(500, QStringLiteral("down")) << noRefresh
                                    << AuthStatus::loggedOut << "none" << 1 << true;
        QTest::newRow("me empty") << true << Reply::empty() << noRefresh << AuthStatus::loggedOut << "none" << 1
                                  << true;
        QTest::newRow("me not JSON") << true << Reply::text("<html>", 200, "text/html") << noRefresh
                                     << AuthStatus::loggedOut << "none" << 1 << true;
        // The session-expired callback notifies, then the session check does.
        QTest::newRow("expired, refresh fails") << true << Reply::error(401, QStringLiteral("expired"))
                                                << Reply::error(401, QStringLiteral("dead")) << AuthStatus::loggedOut
                                                << "none" << 2 << false;
    }
    void initResolvesStoredSession()
    {
        QFETCH(bool, stored);
        QFETCH(Reply, me);
        QFETCH(Reply, refresh);
        QFETCH(AuthStatus, status);
        QFETCH(QString, user);
        QFETCH(int, notifications);
        QFETCH(bool, tokensKept);
        if (stored)
            storeSession();
        m_backend->on("GET", "/auth/me", me);
        m_backend->on("POST", "/auth/refresh", refresh);

        AuthController auth;
        QCOMPARE(auth.status(), AuthStatus::unknown);
        // Attached before init so that the very first transition is counted.
        QSignalSpy changed(&auth, &AuthController::changed);
        await(auth.init());

        // Comparing the names instead of the enum values makes a failure readable in the output.
        QCOMPARE(authStatusName(auth.status()), authStatusName(status));
        QCOMPARE(auth.user() ? jsonText(*auth.user()) : QStringLiteral("none"), user);
        QCOMPARE(changed.size(), notifications);
        // With no stored session the controller must settle without asking the server; with one,
        // at least one request has to go out.
        QCOMPARE(m_backend->requests().isEmpty(), !stored);
        QCOMPARE(client().hasAccessToken(), tokensKept);
        QCOMPARE(m_storage->values.contains(kAccessKey), tokensKept);
        QVERIFY(!auth.storageProblem());
        // Signed out with the session still stored: the server failed, nothing ended the session.
        QCOMPARE(auth.sessionProblem().has_value(), tokensKept && status == AuthStatus::loggedOut);
    }

    void initRefreshesExpiredToken()
    {
        storeSession();
        // The expected path is a refused check, a refresh, then the same check again with the new
        // token. The two queued replies are used up in that order, so the second check gets the
        // user.
        m_backend->enqueue("GET", "/auth/me", Reply::error(401, QStringLiteral("expired")));
        m_backend->enqueue("GET", "/auth/me", raw(R"({"emailVerifiedAt":"x"})"));
        m_backend->on("POST", "/auth/refresh", raw(R"({"accessToken":"a2","refreshToken":"r2"})"));
        AuthController auth;
        await(auth.init());
        QCOMPARE(auth.status(), AuthStatus::loggedIn);
        // The refresh token is replaced in storage too. Keeping the old "ref" would leave the next
        // start with a token the server has already exchanged.
        QCOMPARE(m_storage->values.value(kRefreshKey), QStringLiteral("r2"));
    }

    void initUnreachableServer()
    {
        storeSession();
        // The session is stored first and the backend is removed before init, so the check finds
        // no server at all, not an error reply.
        m_backend.reset();
        AuthController auth;
        await(auth.init());
        QCOMPARE(auth.status(), AuthStatus::loggedOut);
        QCOMPARE(m_storage->values.value(kAccessKey), QStringLiteral("acc")); // tried again next start
        QVERIFY(auth.sessionProblem());
        QVERIFY2(!auth.sessionProblem()->isEmpty(), "the reason is told");
    }

    // A session the server could not check resumes once it answers; a sign-in while the check
    // runs is not undone by a late failure.
    void retrySession()
    {
        storeSession();
        m_backend->enqueue("GET", "/auth/me", Reply::error(503, QStringLiteral("maintenance")));
        AuthController auth;
        await(auth.init());
        QCOMPARE(auth.status(), AuthStatus::loggedOut);
        // The server's own message becomes the problem text, and each failed retry replaces it
        // with the latest one.
        QCOMPARE(auth.sessionProblem().value_or(QString()), QStringLiteral("maintenance"));

        m_backend->enqueue("GET", "/auth/me", Reply::error(503, QStringLiteral("still down")));
        await(auth.retrySession());
        QCOMPARE(auth.status(), AuthStatus::loggedOut);
        QCOMPARE(auth.sessionProblem().value_or(QString()), QStringLiteral("still down"));

        m_backend->enqueue("GET", "/auth/me", raw(R"({"id":"u1","emailVerifiedAt":"2025-01-01"})"));
        // Attached after the two failures, so it counts the resumption alone: one signal for the
        // move to loggedIn.
        QSignalSpy changed(&auth, &AuthController::changed);
        await(auth.retrySession());
        QCOMPARE(auth.status(), AuthStatus::loggedIn);
        QVERIFY(!auth.sessionProblem());
        QCOMPARE(changed.size(), 1);

        // Clears the earlier checks, so an empty list below proves that the last retry sent
        // nothing.
        m_backend->clearRequests();
        await(auth.retrySession()); // nothing to retry once resumed
        QVERIFY(m_backend->requests().isEmpty());
    }
    void loginDuringRetryStands()
    {
        storeSession();
        m_backend->enqueue("GET", "/auth/me", Reply::error(502, QStringLiteral("bad gateway")));
        AuthController auth;
        await(auth.init());
        QVERIFY(auth.sessionProblem());

        // The 400 ms delay makes the failing check answer after the login has finished, which is
        // the order under test.
        m_backend->enqueue("GET", "/auth/me", delayed(Reply::error(502, QStringLiteral("bad gateway")), 400));
        m_backend->on("POST", "/auth/login", session(R"({"email":"a@b.c","emailVerifiedAt":"2025-01-01"})"));
        // Held instead of awaited, so the login can run while the check is still open.
        auto retry = auth.retrySession();
        QCOMPARE(await(auth.login(QStringLiteral("a@b.c"), QStringLiteral("pw"))), std::nullopt);
        // Waits for the late 502 to arrive before looking at the state; without this the checks
        // could pass merely because the failure had not come in yet.
        await(std::move(retry));
        QCOMPARE(auth.status(), AuthStatus::loggedIn);
        QVERIFY(!auth.sessionProblem());
    }

    // A reset link that arrives while the stored session is being checked stays in force,
    // however the check ends.
    void resetLinkDuringInit_data()
    {
        QTest::addColumn<Reply>("me");
        // Whether a user record is present at the end. It can be true while the status is
        // passwordRecovery, because the two are kept apart.
        QTest::addColumn<bool>("userKept");
        QTest::newRow("check finds a user") << raw(R"({"id":"u","emailVerifiedAt":"x"})") << true;
        QTest::newRow("check fails") << Reply::error(500, QStringLiteral("down")) << false;
        QTest::newRow("session expired during the check") << Reply::error(401, QStringLiteral("expired")) << false;
    }
    void resetLinkDuringInit()
    {
        QFETCH(Reply, me);
        QFETCH(bool, userKept);
        storeSession();
        // The 200 ms keep the check open long enough for the reset link to arrive during it.
        m_backend->on("GET", "/auth/me", delayed(me, 200));
        m_backend->on("POST", "/auth/refresh", Reply::error(401, QStringLiteral("dead")));

        AuthController auth;
        auto running = auth.init();
        // Waits until the request has reached the backend. Opening the reset earlier would test a
        // link that came before the check, not during it.
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("GET", "/auth/me") == 1; }));
        auth.beginPasswordRecovery(QStringLiteral("reset-1"));
        await(std::move(running));

        // All three endings of the check must leave the status alone: a found user may not turn it
        // into loggedIn, nor a failure or expiry into loggedOut.
        QCOMPARE(auth.status(), AuthStatus::passwordRecovery);
        QCOMPARE(auth.resetToken(), std::optional<QString>(QStringLiteral("reset-1")));
        QCOMPARE(auth.user().has_value(), userKept);
    }

    // ------------------------------------------------------------ sign-in and registration

    void login_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("result"); // none, the returned text, or an error kind in brackets
        QTest::addColumn<AuthStatus>("status");
        QTest::addColumn<int>("notifications");

        QTest::newRow("confirmed") << session(R"({"email":"a@b.c","emailVerifiedAt":"2025-01-01"})") << "none"
                                   << AuthStatus::loggedIn << 1;
        QTest::newRow("not confirmed") << session(R"({"email":"a@b.c","emailVerifiedAt":null})") << "none"
                                       << AuthStatus::pendingVerification << 1;
        // A refusal by the server comes back as the returned text and changes nothing, hence no
        // notification.
        QTest::newRow("server message") << Reply::error(401, QStringLiteral("Invalid credentials"))
                                        << "Invalid credentials" << AuthStatus::loggedOut << 0;
        // With no message to be found in the body, the text is built from the status code.
        QTest::newRow("status without message") << Reply::text("oops", 503) << "HTTP 503" << AuthStatus::loggedOut
                                                << 0;
        // A successful status with an unusable body is not a refusal the user can act on, so it is
        // thrown instead of returned. No sign-in may be left half done: the status stays
        // loggedOut.
        QTest::newRow("reply without user") << raw(R"({"accessToken":"a2","refreshToken":"r2"})") << "[TypeError]"
                                            << AuthStatus::loggedOut << 0;
        QTest::newRow("reply not JSON") << Reply::text("<html>", 200, "text/html") << "[FormatError]"
                                        << AuthStatus::loggedOut << 0;
    }
    void login()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, result);
        QFETCH(AuthStatus, status);
        QFETCH(int, notifications);
        m_backend->on("POST", "/auth/login", reply);
        AuthController auth;
        await(auth.init()); // nothing stored: loggedOut
        // Attached after init, whose own notification would otherwise be added to the count.
        QSignalSpy changed(&auth, &AuthController::changed);

        QString outcome;
        try {
            // Success is an empty optional, shown as "none", so one string column covers success,
            // returned text and thrown errors.
            outcome = await(auth.login(QStringLiteral("a@b.c"), QStringLiteral("pw"))).value_or(QStringLiteral("none"));
        } catch (...) {
            outcome = QStringLiteral("[%1]").arg(errorKind(std::current_exception()));
        }
        QCOMPARE(outcome, result);
        QCOMPARE(authStatusName(auth.status()), authStatusName(status));
        QCOMPARE(changed.size(), notifications);
        // The notification count doubles as the success flag here: 1 expects the signed-in
        // address, 0 expects no user at all.
        QCOMPARE(auth.userEmail(), notifications ? std::optional<QString>(QStringLiteral("a@b.c")) : std::nullopt);
    }

    void loginWithoutConnectionPassesOn()
    {
        m_backend.reset();
        AuthController auth;
        await(auth.init());
        QSignalSpy changed(&auth, &AuthController::changed);
        // A missing connection is thrown on to the caller, unlike a refusal, which login and
        // registerAccount return as text.
        QCOMPARE(errorKind(failureOf(auth.login(QStringLiteral("a"), QStringLiteral("b")))),
                 QStringLiteral("TransportError"));
        QCOMPARE(errorKind(failureOf(auth.registerAccount(QStringLiteral("a"), QStringLiteral("b")))),
                 QStringLiteral("TransportError"));
        QCOMPARE(auth.status(), AuthStatus::loggedOut);
        QCOMPARE(changed.size(), 0);
    }

    void registerIsAlwaysPending_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("result");
        QTest::addColumn<AuthStatus>("status");
        // The confirmation date in the reply is ignored after registration: the same user record
        // would give loggedIn from a login.
        QTest::newRow("backend says confirmed") << session(R"({"emailVerifiedAt":"2025-01-01"})") << "none"
                                                << AuthStatus::pendingVerification;
        QTest::newRow("not confirmed") << session("{}") << "none" << AuthStatus::pendingVerification;
        QTest::newRow("address taken") << Reply::error(409, QStringLiteral("Email already registered"))
                                       << "Email already registered" << AuthStatus::loggedOut;
    }
    void registerIsAlwaysPending()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, result);
        QFETCH(AuthStatus, status);
        m_backend->on("POST", "/auth/register", reply);
        AuthController auth;
        await(auth.init());
        QSignalSpy changed(&auth, &AuthController::changed);
        // The e-mail and password are the same in each row; only the server's reply decides the
        // outcome.
        QCOMPARE(await(auth.registerAccount(QStringLiteral("a@b.c"), QStringLiteral("pw"))).value_or("none"), result);
        QCOMPARE(authStatusName(auth.status()), authStatusName(status));
        QCOMPARE(changed.size(), result == "none" ? 1 : 0);
    }

    // ------------------------------------------------------------ sign-out and expiry

    void logout_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("server reachable") << true;
        QTest::newRow("no connection") << false;
    }
    void logout()
    {
        QFETCH(bool, reachable);
        AuthController auth;
        // Signing in needs the backend, so it is removed further down, once the session and the
        // open reset are in place.
        signInThroughInit(auth);
        // Opens a reset first, so the logout starts from passwordRecovery and has to show two
        // things: the status does become loggedOut, and the reset token is still kept.
        auth.beginPasswordRecovery(QStringLiteral("reset-1"));
        m_backend->on("POST", "/auth/logout", Reply::empty(204));
        if (!reachable)
            m_backend.reset();
        QSignalSpy changed(&auth, &AuthController::changed);

        // Logout reports no error even without a connection, since the local sign-out below must
        // happen whether or not the server hears of it.
        QCOMPARE(errorKind(failureOf(auth.logout())), QStringLiteral("none"));
        QCOMPARE(auth.status(), AuthStatus::loggedOut);
        QVERIFY(!auth.user());
        QCOMPARE(auth.resetToken(), std::optional<QString>(QStringLiteral("reset-1")));
        // Dropping the user, the tokens and the status together is announced once.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!m_storage->values.contains(kAccessKey));
        QVERIFY(!m_storage->values.contains(kRefreshKey));
        QVERIFY(!client().hasAccessToken());
        // The refresh token has to be read before the storage is cleared, or the request could not
        // carry "ref". The backend exists only in the reachable row.
        if (reachable)
            QCOMPARE(m_backend->requestsTo("POST", "/auth/logout").first().body, QByteArray(R"({"refreshToken":"ref"})"));
    }

    void sessionExpiry_data()
    {
        QTest::addColumn<bool>("recoveryOpen");
        QTest::addColumn<AuthStatus>("status");
        // A signed-in user goes back to sign-in; a reset in progress survives either way.
        QTest::newRow("signed in, reset token kept") << false << AuthStatus::loggedOut;
        QTest::newRow("reset screen open") << true << AuthStatus::passwordRecovery;
    }
    void sessionExpiry()
    {
        QFETCH(bool, recoveryOpen);
        QFETCH(AuthStatus, status);
        AuthController auth;
        signInThroughInit(auth);
        auth.beginPasswordRecovery(QStringLiteral("reset-1"));
        // A login while the reset is open moves the status to loggedIn but leaves the token, which
        // gives the row "signed in, reset token kept". The other row stays on the reset screen.
        if (!recoveryOpen) {
            m_backend->on("POST", "/auth/login", session(R"({"emailVerifiedAt":"x"})"));
            QCOMPARE(await(auth.login(QStringLiteral("a"), QStringLiteral("b"))), std::nullopt);
            QCOMPARE(auth.status(), AuthStatus::loggedIn);
        }
        m_backend->on("GET", "/clients", Reply::error(401, QStringLiteral("expired")));
        // Refusing the refresh as well is what makes the session expired; a refresh that succeeded
        // would repeat the request unnoticed.
        m_backend->on("POST", "/auth/refresh", Reply::error(401, QStringLiteral("dead")));
        QSignalSpy changed(&auth, &AuthController::changed);

        // Any request of any screen can find the session expired; its caller still gets the error.
        QCOMPARE(errorKind(failureOf(client().getClients())), QStringLiteral("ApiException"));
        // The user and the tokens go in both rows. The status falls back to loggedOut only if no
        // reset is open, so an expiry does not throw the user off the reset screen.
        QCOMPARE(authStatusName(auth.status()), authStatusName(status));
        QVERIFY(!auth.user());
        QCOMPARE(auth.resetToken(), std::optional<QString>(QStringLiteral("reset-1")));
        // One signal even in the row where the status stays passwordRecovery, because the user
        // record has gone.
        QCOMPARE(changed.size(), 1);
        QVERIFY(m_storage->values.isEmpty());
    }

    // ------------------------------------------------------------ e-mails

    void mailRequestsChangeNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("result");
        QTest::newRow("resend sent") << "resend" << Reply::empty(204) << "none";
        QTest::newRow("resend refused") << "resend" << Reply::error(429, QStringLiteral("Slow down")) << "Slow down";
        QTest::newRow("reset mail sent") << "reset" << raw(R"({"ok":true})") << "none";
        QTest::newRow("reset mail refused") << "reset" << Reply::text("", 500) << "HTTP 500";
    }
    void mailRequestsChangeNothing()
    {
        QFETCH(QString, operation);
        QFETCH(Reply, reply);
        QFETCH(QString, result);
        AuthController auth;
        signInThroughInit(auth);
        // Both addresses get the same reply, so the row needs to name only the operation. The
        // request count at the end shows that a single one was called.
        m_backend->on("POST", "/auth/resend-verification", reply);
        m_backend->on("POST", "/auth/request-password-reset", reply);
        QSignalSpy changed(&auth, &AuthController::changed);
        const auto text = operation == "resend" ? await(auth.resendVerification(QStringLiteral("a@b.c")))
                                                : await(auth.requestPasswordReset(QStringLiteral("a@b.c")));
        QCOMPARE(text.value_or(QStringLiteral("none")), result);
        // Refused or sent, a mail request leaves the session as it was, so listeners have nothing
        // to react to.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(auth.status(), AuthStatus::loggedIn);
        QCOMPARE(m_backend->requests().size(), 1);
    }

    // ------------------------------------------------------------ password reset

    void beginRecoveryKeepsSession()
    {
        AuthController auth;
        signInThroughInit(auth);
        QSignalSpy changed(&auth, &AuthController::changed);
        auth.beginPasswordRecovery(QString()); // an empty token is passed on as well
        QCOMPARE(auth.status(), AuthStatus::passwordRecovery);
        // The optional holds an empty string, which is different from holding nothing: a reset
        // with an empty token still counts as in progress.
        QCOMPARE(auth.resetToken(), std::optional<QString>(QString()));
        auth.beginPasswordRecovery(QStringLiteral("second")); // a later link replaces it
        QCOMPARE(auth.resetToken(), std::optional<QString>(QStringLiteral("second")));
        // One for each link, although the status is already passwordRecovery at the second.
        QCOMPARE(changed.size(), 2);
        // Opening a link neither signs the user out nor contacts the server; the session goes only
        // when a reset is accepted.
        QVERIFY(auth.user());
        QVERIFY(client().hasAccessToken());
        QVERIFY(m_backend->requests().isEmpty());
    }

    void confirmWithoutReset()
    {
        AuthController auth;
        await(auth.init());
        QSignalSpy changed(&auth, &AuthController::changed);
        // Without a token there is nothing to send, so the controller answers by itself with a
        // text and does not notify.
        QCOMPARE(await(auth.confirmPasswordReset(QStringLiteral("new pw"))),
                 std::optional<QString>(QStringLiteral("No password reset in progress")));
        QVERIFY(m_backend->requests().isEmpty());
        QCOMPARE(changed.size(), 0);
    }

    void confirmPasswordReset_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("result");
        QTest::newRow("accepted") << Reply::empty(204) << "none";
        QTest::newRow("token expired") << Reply::error(400, QStringLiteral("Reset link expired")) << "Reset link expired";
    }
    void confirmPasswordReset()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, result);
        AuthController auth;
        signInThroughInit(auth);
        auth.beginPasswordRecovery(QStringLiteral("reset-1"));
        m_backend->on("POST", "/auth/confirm-password-reset", reply);
        QSignalSpy changed(&auth, &AuthController::changed);

        // The spaces around the password are deliberate: they must arrive in the request
        // untrimmed, or the user would get a password other than the one typed.
        QCOMPARE(await(auth.confirmPasswordReset(QStringLiteral(" new pw "))).value_or(QStringLiteral("none")), result);
        // The first request is this one, because signInThroughInit cleared those before it.
        QCOMPARE(m_backend->requests().first().body, QByteArray(R"({"token":"reset-1","newPassword":" new pw "})"));
        const bool accepted = result == "none";
        // A refusal keeps the reset screen and its token, so the user can try again or follow a
        // newer link.
        QCOMPARE(authStatusName(auth.status()),
                 authStatusName(accepted ? AuthStatus::loggedOut : AuthStatus::passwordRecovery));
        QCOMPARE(auth.resetToken(), accepted ? std::nullopt : std::optional<QString>(QStringLiteral("reset-1")));
        // Ending the reset and ending the session are announced together as one change.
        QCOMPARE(changed.size(), accepted ? 1 : 0);
        // A finished reset ends the stored session (it may have been another account's, which
        // the next start would otherwise sign back in); a refused one leaves it alone.
        QCOMPARE(client().hasAccessToken(), !accepted);
        // The client's copy is checked beside the storage, since tokens left in memory would still
        // sign the requests of this run.
        QCOMPARE(client().refreshToken().has_value(), !accepted);
        QCOMPARE(m_storage->values.contains(kAccessKey), !accepted);
        QCOMPARE(m_storage->values.contains(kRefreshKey), !accepted);
        QCOMPARE(auth.user().has_value(), !accepted);
    }

    void confirmWithoutConnectionKeepsReset()
    {
        AuthController auth;
        await(auth.init());
        auth.beginPasswordRecovery(QStringLiteral("reset-1"));
        // Removed only after the reset is open, so the failure falls on the confirmation itself.
        m_backend.reset();
        QCOMPARE(errorKind(failureOf(auth.confirmPasswordReset(QStringLiteral("pw")))), QStringLiteral("TransportError"));
        // A lost connection leaves the token unanswered by the server, so it is kept for another
        // try.
        QCOMPARE(auth.status(), AuthStatus::passwordRecovery);
        QCOMPARE(auth.resetToken(), std::optional<QString>(QStringLiteral("reset-1")));
    }
};

QTEST_GUILESS_MAIN(TstAuthController)
#include "tst_auth_controller.moc"
