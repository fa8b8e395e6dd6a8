/*
 * Drives the app's client and controllers through registration, password reset, work logs,
 * profile, token refresh, support and update calls, and checks the replies along with what ends up
 * in the keyring. The server is started once, while every test begins with a fresh session and its
 * own token storage. ApiClient is a single shared instance, so the account signed up last is the
 * one that later calls act for, including those made by controllers. Each test registers its own
 * address and so doesn't depend on another having run.
 */
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/platform/keychain_token_storage.h"
#include "memory_stores.h"
#include "core/profile/profile_controller.h"
#include "core/session/auth_controller.h"
#include "settle.h"
#include "test_helpers.h"
#include "core/timetracking/tolvar_refresh.h"
#include "core/timetracking/work_logs_controller.h"
#include "backend_fixture.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

using namespace tolvar;

using TestSupport::await;

// Proves that the application and its server agree: the app's own ApiClient and controllers
// against the real tolvar-server binary (SQLite, plain HTTP on loopback).
class TstAppWithServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs
        // without a server.
        QVERIFY2(m_backend.start(&error), qPrintable(error));
    }

    // Qt Test calls this before each test function. The shared client would otherwise go on using
    // the storage set by the previous one.
    void init()
    {
        m_backend.freshSession();
        m_storage = keyring();
        ApiClient::instance().setTokenStorage(m_storage);
    }

    void accountFromRegistrationToConfirmedSignIn()
    {
        AuthController auth;
        QCOMPARE(await(auth.registerAccount(QStringLiteral("Ana@Example.com"), QStringLiteral("secret1"))),
                 std::nullopt);
        QCOMPARE(auth.status(), AuthStatus::pendingVerification);
        QVERIFY(auth.userEmail());
        QCOMPARE(auth.userEmail()->toLower(), QStringLiteral("ana@example.com"));

        // The confirmation link from the mail, opened as a browser would.
        const QString link = m_backend.linkFromNewestMail(QStringLiteral("/api/auth/verify-email?token="));
        QVERIFY(!link.isEmpty());
        QUrl url(link);
        // Scheme and port are replaced by those the server really listens on. The path and the
        // token stay as mailed.
        url.setScheme(m_backend.apiUrl().scheme());
        url.setPort(m_backend.apiUrl().port());
        QNetworkAccessManager network;
        // The caller owns the reply that get returns. Declared after the network manager, it is
        // destroyed before it.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        await(qCoro(reply.get()).waitForFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

        // A new start reads the stored session from the keyring and now sees the confirmed
        // address.
        m_storage = keyring();
        ApiClient::instance().setTokenStorage(m_storage);
        AuthController restarted;
        await(restarted.init());
        QCOMPARE(restarted.status(), AuthStatus::loggedIn);

        // Logging out has to clear both tokens from the keyring, not just from memory, or the next
        // start would find a session again.
        await(restarted.logout());
        QCOMPARE(await(keyring()->read(QStringLiteral("tolvar_access_token"))), std::nullopt);
        QCOMPARE(await(keyring()->read(QStringLiteral("tolvar_refresh_token"))), std::nullopt);
        // login returns an error text on failure and nullopt on success, so a value is expected
        // for the wrong password and none for the right one.
        QCOMPARE(await(restarted.login(QStringLiteral("ana@example.com"), QStringLiteral("wrong-one"))).has_value(),
                 true);
        QCOMPARE(await(restarted.login(QStringLiteral("ana@example.com"), QStringLiteral("secret1"))), std::nullopt);
        QCOMPARE(restarted.status(), AuthStatus::loggedIn);
    }

    void passwordResetThroughTheMailedLink()
    {
        AuthController auth;
        QCOMPARE(await(auth.registerAccount(QStringLiteral("reset@example.com"), QStringLiteral("secret1"))),
                 std::nullopt);
        QCOMPARE(await(auth.requestPasswordReset(QStringLiteral("reset@example.com"))), std::nullopt);
        // This link uses the app's own scheme, so there is nothing to fetch over HTTP. The test
        // takes the token out of it and hands it to the controller.
        const QString link = m_backend.linkFromNewestMail(QStringLiteral("tolvar-hours://reset-password?token="));
        QVERIFY(!link.isEmpty());

        // FullyDecoded turns percent-encoded characters back into the token's own. This call has
        // to come before confirmPasswordReset, which receives just the new password.
        auth.beginPasswordRecovery(QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
        QCOMPARE(await(auth.confirmPasswordReset(QStringLiteral("brand-new-1"))), std::nullopt);
        QCOMPARE(auth.status(), AuthStatus::loggedOut);

        // The reset ended every session, and the new password signs in.
        QVERIFY(!await(ApiClient::instance().me()).has_value());
        QCOMPARE(await(auth.login(QStringLiteral("reset@example.com"), QStringLiteral("brand-new-1"))), std::nullopt);
    }

    void workLogRoundTripKeepsWhatTheAppWrote()
    {
        signUp(QStringLiteral("logs@example.com"));
        // The body exactly as the finish dialog writes it.
        const Json body = Json::parse(R"({"project_name":"Website redesign","start_time":"2025-03-07T22:00:00.000",
            "end_time":"2025-03-08T06:00:00.000","hourly_rate":0.0,"daily_flat_rate":12.5,"break_minutes":30,
            "include_break":false,"saved_tax":21.0})");
        // The shift runs from 22:00 to 06:00 the next day, so the round trip covers a record that
        // crosses midnight. The id comes from the server and is a string.
        const Json stored = await(ApiClient::instance().createWorkLog(body));
        QVERIFY(stored.contains("id") && stored["id"].is_string());

        AppControllers controllers(PlatformServices{});
        WorkLogsController &logs = controllers.get<WorkLogsController>();
        // Waits for both conditions, since a list that isn't loading could also be one that hasn't
        // been filled yet.
        QVERIFY(TestSupport::waitUntil([&] { return !logs.isLoading() && logs.logs().size() == 1; }));
        Json read = logs.logs().front().toJson();
        read.erase("id");
        // Goes through the keys that were sent, so extra fields in the stored record do no harm. A
        // key that got lost is still noticed: read[] adds it as null, which doesn't match the
        // value sent.
        for (auto it = body.begin(); it != body.end(); ++it)
            QCOMPARE(TestSupport::jsonText(read[it.key()]), TestSupport::jsonText(it.value()));

        // An edit, announced on the change signal, reaches the list.
        Json edited = body;
        edited["project_name"] = "Renamed";
        // The update goes straight to the client and bypasses the controller, so the list has to
        // learn of it through the signal sent next. The whole record is sent, not just the changed
        // name.
        await(ApiClient::instance().updateWorkLog(QString::fromStdString(stored["id"].get<std::string>()), edited));
        TolvarRefresh::instance().send();
        // The list may be empty while it reloads, so that is checked before front() is called.
        QVERIFY(TestSupport::waitUntil(
            [&] { return !logs.logs().empty() && logs.logs().front().projectName() == QStringLiteral("Renamed"); }));

        await(ApiClient::instance().deleteWorkLog(QString::fromStdString(stored["id"].get<std::string>())));
        TolvarRefresh::instance().send();
        QVERIFY(TestSupport::waitUntil([&] { return logs.logs().empty(); }));
    }

    void anotherUsersRecordIsNotFound()
    {
        signUp(QStringLiteral("owner@example.com"));
        const Json stored = await(ApiClient::instance().createWorkLog(Json{{"project_name", "Mine"}, {"start_time", "2025-03-07T09:00:00.000"}, {"end_time", "2025-03-07T10:00:00.000"}, {"hourly_rate", 0.0}, {"daily_flat_rate", 0.0}, {"break_minutes", 0}, {"include_break", false}, {"saved_tax", 21.0}}));
        // Signing up again switches the shared client to the second account, and the delete below
        // is sent in that account's name.
        signUp(QStringLiteral("other@example.com"));
        // errorAs gives null if the call didn't fail or failed with another type, so the check
        // that follows has to come before status is read.
        const auto error = TestSupport::errorAs<ApiException>(TestSupport::failureOf(
            ApiClient::instance().deleteWorkLog(QString::fromStdString(stored["id"].get<std::string>()))));
        QVERIFY(error);
        // Expects 404 instead of 403, so the reply doesn't tell this user that the id exists.
        QCOMPARE(error->status, 404);
        QVERIFY(await(ApiClient::instance().getWorkLogs()).empty());
    }

    void profileAndSettingsMakeTheProfileComplete()
    {
        signUp(QStringLiteral("profile@example.com"));
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        ProfileController profile(preferences);
        // Set before loading and saving, and repeated with the same id on the second controller,
        // which otherwise couldn't find the logo again.
        profile.followAccount(QStringLiteral("u-profile")); // the logo is kept for the account
        await(profile.loadProfile());
        QCOMPARE(profile.currency(), QStringLiteral("€"));
        QVERIFY(!profile.isComplete());

        // Sent past the controller, whose own copy is therefore not what the final checks rely on.
        await(ApiClient::instance().updateProfile(Json::parse(R"({"first_name":"Ana","lastname":"","second_lastname":"",
            "social_sec":"ES1","company":"ACME","address":{"street":"Main 1","postal":"1000","city":"Town",
            "country":"Spain"},"phone":"","website":"","email":"ana@acme.test"})")));
        await(profile.updateSettings(QStringLiteral("$"), false));
        await(profile.saveLogo(QStringLiteral("iVBORw0KGgo=")));

        // A second controller starts without the first one's state. What it shows can come just
        // from the server or from the shared preference store, so it proves that the values were
        // saved.
        ProfileController restarted(preferences);
        restarted.followAccount(QStringLiteral("u-profile"));
        await(restarted.loadProfile());
        QCOMPARE(restarted.currency(), QStringLiteral("$"));
        QCOMPARE(restarted.is24h(), false);
        // The address must come back as a nested object, as it was sent, and not as text.
        QVERIFY(restarted.profile()["address"].is_object());
        QVERIFY(restarted.isComplete());
    }

    void expiredAccessTokenIsRefreshedOnceAndTheOldRefreshTokenDies()
    {
        signUp(QStringLiteral("refresh@example.com"));
        ApiClient &client = ApiClient::instance();
        // Copied by value, because the refresh replaces the client's token and the old one is
        // needed again below.
        const QString oldRefresh = *client.refreshToken();
        // Spoils the access token alone. The refresh token is still good, so the client can
        // recover without a new sign-in.
        await(client._saveTokens(QStringLiteral("not-a-valid-access-token"), oldRefresh));

        QVERIFY(await(client.getWorkLogs()).empty()); // 401, refresh, retry
        QVERIFY(client.refreshToken() != oldRefresh);
        // The new token has to reach the keyring as well, or the next start would present the one
        // already used.
        QCOMPARE(await(keyring()->read(QStringLiteral("tolvar_refresh_token"))), client.refreshToken());

        // The used refresh token is dead; presenting it again ends that session.
        bool expired = false;
        client.setSessionExpiredCallback([&] { expired = true; });
        // Puts the used refresh token back beside the invalid access token. Now the refresh fails
        // too, so the request fails, the callback fires and the client drops its access token.
        await(client._saveTokens(QStringLiteral("not-a-valid-access-token"), oldRefresh));
        QVERIFY(TestSupport::failureOf(client.getWorkLogs()));
        QVERIFY(expired);
        QVERIFY(!client.hasAccessToken());
    }

    void supportTicketAndUpdateQuery()
    {
        signUp(QStringLiteral("help@example.com"));
        const auto ticket = await(ApiClient::instance().createSupportTicket(
            QStringLiteral("help@example.com"), QStringLiteral("How do I export?"), QString()));
        QVERIFY(ticket && ticket->is_object());

        // Has to run before the release is added: with none published, the query gives no value.
        QVERIFY(!await(ApiClient::instance().getLatestUpdate()).has_value());
        QProcess releases;
        // Publishes a release through the server binary's own command, on the database of the
        // server that is already running. The next query has to see it without a restart.
        releases.start(QStringLiteral(TOLVAR_SERVER_BIN),
                       {QStringLiteral("releases"), QStringLiteral("add"), QStringLiteral("--database"),
                        m_backend.databaseArgument(),
                        QStringLiteral("--product"), ApiClient::productId, QStringLiteral("--version"),
                        QStringLiteral("1.2.0"), QStringLiteral("--update-url"),
                        QStringLiteral("https://example.com/releases/1.2.0")});
        // Also false if the process never started or takes longer than 20 seconds, so the exit
        // code is read just after a real finish.
        QVERIFY(releases.waitForFinished(20000));
        QCOMPARE(releases.exitCode(), 0);
        const auto latest = await(ApiClient::instance().getLatestUpdate());
        QVERIFY(latest.has_value());
        QCOMPARE((*latest)["latest_version"], Json("1.2.0"));
        // The command above doesn't say whether the update is mandatory, so null is accepted as
        // well as a boolean.
        QVERIFY((*latest)["is_mandatory"].is_boolean() || (*latest)["is_mandatory"].is_null());
    }

private:
    std::shared_ptr<KeychainTokenStorage> keyring() const { return m_backend.keyring(); }

    // Leaves the shared client signed in as the new account, which the tests rely on for their
    // next calls. The fixed password is enough because the tests using this helper never sign in
    // again.
    void signUp(const QString &email)
    {
        await(ApiClient::instance().registerAccount(email, QStringLiteral("secret1")));
    }

    BackendFixture m_backend{QStringLiteral(TOLVAR_SERVER_BIN)};
    // Replaced before each test, and once more within the registration test to stand for a new
    // start of the app.
    std::shared_ptr<KeychainTokenStorage> m_storage;
};

// Runs with a QCoreApplication, so no display is needed. A test that creates widgets can't be
// added here without changing this macro.
QTEST_GUILESS_MAIN(TstAppWithServer)
#include "tst_app_with_server.moc"
