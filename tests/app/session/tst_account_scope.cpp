// Where one account's data begins and ends: the session's every way in and out, as the
// controllers that hold account data see it.
#include "core/backend/api_client.h"
#include "core/session/account_scope.h"
#include "core/session/auth_controller.h"
#include "fake_backend.h"
#include "memory_stores.h"
#include "settle.h"
#include "test_helpers.h"

#include <QtTest>

using namespace tolvar;

using TestSupport::await;
using Reply = FakeBackend::Reply;

namespace {

// Both tokens are derived from the id, so "u-b" signs in with "a-u-b" and "r-u-b". The
// confirmation date is filled in, which lets a login with this reply end as a confirmed user.
Reply session(const char *id, const char *email)
{
    return Reply::json(Json{{"accessToken", std::string("a-") + id},
                            {"refreshToken", std::string("r-") + id},
                            {"user", Json{{"id", id}, {"email", email}, {"emailVerifiedAt", "2025-01-01"}}}});
}

} // namespace

class TstAccountScope : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeBackend> m_backend;
    std::shared_ptr<MemoryTokenStorage> m_storage;
    QStringList m_seen;

    // Records the scope's signals as plain text, in order, so a test can compare the whole history
    // at once. The lambda keeps a reference to the scope and reads the account when the signal
    // arrives, so the account must already be set when started is emitted.
    void watch(AccountScope &scope)
    {
        m_seen.clear();
        connect(&scope, &AccountScope::ended, this, [this] { m_seen << QStringLiteral("ended"); });
        connect(&scope, &AccountScope::started, this, [this, &scope] {
            m_seen << QStringLiteral("started ") + scope.account().value_or("?")
                          + (scope.isRestored() ? QStringLiteral(" (stored)") : QString());
        });
    }

private Q_SLOTS:
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        m_storage = TestSupport::useFakeBackend(*m_backend);
    }
    void cleanup()
    {
        // ApiClient is a singleton and outlives the test, so a callback left in it would carry
        // over into the next one.
        ApiClient::instance().setSessionExpiredCallback({});
        m_backend.reset();
    }

    void everyWayInAndOut()
    {
        m_storage->values.insert(QStringLiteral("tolvar_access_token"), QStringLiteral("stored"));
        m_storage->values.insert(QStringLiteral("tolvar_refresh_token"), QStringLiteral("stored-r"));
        m_backend->on("GET", "/auth/me", Reply::json(Json{{"id", "u-a"}, {"emailVerifiedAt", "2025-01-01"}}));
        m_backend->on("POST", "/auth/logout", Reply::empty(204));
        m_backend->on("POST", "/auth/confirm-password-reset", Reply::empty(204));
        AuthController auth;
        AccountScope scope;
        // The scope follows the controller before init runs; otherwise the start of the stored
        // session would go unseen.
        scope.follow(auth);
        watch(scope);

        await(auth.init()); // a stored session found at start
        await(auth.logout());
        // Replies are set just before the step that needs them, because each sign-in brings
        // another account: u-a from storage, u-b by login, u-c by registration.
        m_backend->on("POST", "/auth/login", session("u-b", "b@example.com"));
        await(auth.login(QStringLiteral("b@example.com"), QStringLiteral("pw")));
        // The session expires: a request is refused and so is the refresh.
        m_backend->on("GET", "/clients", Reply::error(401, QStringLiteral("expired")));
        m_backend->on("POST", "/auth/refresh", Reply::error(401, QStringLiteral("dead")));
        // The error itself is not looked at. The call is there to make the client find the session
        // expired, which has to reach the scope as "ended".
        TestSupport::failureOf(ApiClient::instance().getClients());
        m_backend->on("POST", "/auth/register", session("u-c", "c@example.com"));
        await(auth.registerAccount(QStringLiteral("c@example.com"), QStringLiteral("pw")));
        // A reset link while signed in leaves the account's screens too.
        auth.beginPasswordRecovery(QStringLiteral("reset"));
        // Opening the reset and confirming it add a single "ended" between them, not one each.
        await(auth.confirmPasswordReset(QStringLiteral("new-pw")));

        // Only the session found stored at start counts as stored.
        QCOMPARE(m_seen, (QStringList{"started u-a (stored)", "ended", "started u-b", "ended", "started u-c", "ended"}));
        QVERIFY(!scope.isRestored());
        QVERIFY(!scope.isSignedIn());
    }

    // Another account without passing through a signed-out state still ends the first.
    void switchInOneStep()
    {
        AccountScope scope;
        watch(scope);
        // Four effective changes are expected from five calls: u-a starts, its repeat is silent,
        // u-b first ends u-a and then starts, and the first nullopt ends u-b. The second nullopt
        // finds nothing to end.
        scope.setAccount(QStringLiteral("u-a"));
        scope.setAccount(QStringLiteral("u-a")); // the same account: nothing
        scope.setAccount(QStringLiteral("u-b"));
        scope.setAccount(std::nullopt);
        scope.setAccount(std::nullopt);
        QCOMPARE(m_seen, (QStringList{"started u-a", "ended", "started u-b", "ended"}));
    }

    void accountIsTheIdElseTheEmail()
    {
        // The user record has no id, so the e-mail is all that can name the account.
        m_backend->on("POST", "/auth/login", Reply::json(Json{{"accessToken", "a"}, {"refreshToken", "r"},
                                                              {"user", Json{{"email", "only@example.com"}}}}));
        AuthController auth;
        await(auth.login(QStringLiteral("only@example.com"), QStringLiteral("pw")));
        QCOMPARE(AccountScope::accountOf(auth), std::optional<QString>(QStringLiteral("only@example.com")));
    }
};

QTEST_GUILESS_MAIN(TstAccountScope)
#include "tst_account_scope.moc"
