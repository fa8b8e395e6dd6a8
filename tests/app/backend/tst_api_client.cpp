// The transport of ApiClient against the fake backend: headers, the one refresh and retry
// after a 401, reply decoding, tokens, and failures without an answer.
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "fake_backend.h"
#include "memory_stores.h"
#include "settle.h"
#include "test_helpers.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <QtTest>

using namespace tolvar;

using TestSupport::await;
using TestSupport::errorAs;
using TestSupport::errorKind;
using TestSupport::failureOf;
using Reply = FakeBackend::Reply;

// Makes Reply a metatype so that it can be a test table column: failedRefresh_data hands over
// whole replies through addColumn<Reply>, and failedRefresh reads them back with QFETCH. The macro
// specializes a Qt template, so it has to stay at global scope, outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(FakeBackend::Reply)

namespace {

// The tests use these names to look into the storage map directly, so they must equal the names
// under which ApiClient stores its tokens. The two storage classes near the end of the file repeat
// them as literals and have to change with them.
const QString kAccessKey = QStringLiteral("tolvar_access_token");
const QString kRefreshKey = QStringLiteral("tolvar_refresh_token");

// The body of a successful refresh. Both fields are needed: failedRefresh shows that a reply
// lacking refreshToken, or with a number as accessToken, ends the session instead.
Reply tokens(const char *access, const char *refresh)
{
    return Reply::json(Json{{"accessToken", access}, {"refreshToken", refresh}});
}

// Works on its own copy of the reply, so it can wrap a temporary in place and leaves the caller's
// reply as it was. The delay is in milliseconds; 0 asks for none.
Reply delayed(Reply reply, int ms)
{
    reply.delayMs = ms;
    return reply;
}

} // namespace

// QtTest runs each private slot as a test, with init before and cleanup after it, and repeats that
// for every row of the matching _data slot. One object serves all of them, and so does the one
// ApiClient, so a test must not count on state that init does not set up.
class TstApiClient : public QObject
{
    Q_OBJECT

private:
    // The client is a singleton: a base URL, a token storage or an unsettled save left by one test
    // is still there when the next begins, unless something replaces it.
    ApiClient &client() { return ApiClient::instance(); }

    // One save of a record named `name` through a create operation; its failure, if any.
    std::exception_ptr save(const QString &operation, const QString &name)
    {
        ApiClient &c = client();
        // Equal names give equal records. The save key tests rely on this: saving the same name
        // twice means saving the same content twice, and a changed name makes a different record.
        const Json record{{"project_name", name.toStdString()}};
        if (operation == QLatin1String("createWorkLog"))
            return failureOf(c.createWorkLog(record));
        if (operation == QLatin1String("createWorkLogs"))
            return failureOf(c.createWorkLogs(JsonList{record}));
        if (operation == QLatin1String("createClient"))
            return failureOf(c.createClient(record));
        if (operation == QLatin1String("createExpense"))
            return failureOf(c.createExpense(record));
        if (operation == QLatin1String("createInvoice"))
            return failureOf(c.createInvoice(record));
        // Any operation text not matched above ends up here, so a further create operation needs
        // its own branch before this line, or it would be tested as a support ticket.
        return failureOf(c.createSupportTicket(std::nullopt, name, QStringLiteral("Ann")));
    }

    // Counts session-expired callbacks of the current test.
    void watchExpiry()
    {
        // The counter is a member of the one test object and keeps its value between tests, so it
        // must be zeroed before the callback is installed. The callback captures this object,
        // which is why cleanup takes it out of the longer-lived client.
        m_expired = 0;
        client().setSessionExpiredCallback([this] { ++m_expired; });
    }

    // Looks only at the tokens the client holds, for cases where entries may rightly remain in the
    // storage. A failed QVERIFY returns from this helper alone; the calling test runs on, though
    // it is marked as failed.
    void verifyClearedInMemory()
    {
        QVERIFY(!client().accessToken());
        QVERIFY(!client().refreshToken());
    }

    // The full end of a session: neither token is left in memory or in the storage. It reads
    // m_storage, so it says nothing in a test that gives the client another storage.
    void verifyCleared()
    {
        QVERIFY(!client().accessToken());
        QVERIFY(!client().refreshToken());
        QVERIFY(!m_storage->values.contains(kAccessKey));
        QVERIFY(!m_storage->values.contains(kRefreshKey));
    }

    // Belongs to one test and is replaced by init. transportFailure empties it early to take the
    // server away, and the reset in cleanup then does nothing.
    std::unique_ptr<FakeBackend> m_backend;
    // The storage that useFakeBackend returned for this test. Tests read its values map to see
    // what was persisted, write to it to plant a stored session, and set failing to make the
    // storage refuse.
    std::shared_ptr<MemoryTokenStorage> m_storage;
    int m_expired = 0;

private Q_SLOTS:
    // The backend has to exist before useFakeBackend can connect the client to it. As this runs
    // for each data row too, every row starts with an empty request log, and exact request counts
    // can be compared.
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        m_storage = TestSupport::useFakeBackend(*m_backend);
        watchExpiry();
    }
    void cleanup()
    {
        // The callback goes first: it points at this object, while the client outlives the test.
        client().setSessionExpiredCallback({});
        m_backend.reset();
    }

    // ------------------------------------------------------------ headers

    void headerSet_data()
    {
        // The rows cross two conditions, whether a session exists and whether the operation asks
        // for the bearer. The header is expected only when both hold: getClients carries it signed
        // in but not signed out, and getLatestUpdate leaves it out even when signed in.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("authorization"); // empty: no header at all

        QTest::newRow("GET with bearer") << true << "getClients" << QByteArray("Bearer tok");
        QTest::newRow("GET signed out") << false << "getClients" << QByteArray();
        QTest::newRow("GET auth false while signed in") << true << "getLatestUpdate" << QByteArray();
        QTest::newRow("POST auth false while signed in") << true << "resendVerification" << QByteArray();
        QTest::newRow("DELETE with bearer") << true << "deleteClient" << QByteArray("Bearer tok");
    }
    void headerSet()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, operation);
        QFETCH(QByteArray, authorization);
        if (signedIn)
            TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        // All four routes are registered for each row although a row calls just one. The request
        // count of 1 further down then shows that the call caused no second request of any kind.
        m_backend->on("GET", "/clients", Reply::json(Json::array()));
        m_backend->on("GET", "/app-updates/latest", Reply::empty());
        m_backend->on("POST", "/auth/resend-verification", Reply::empty());
        m_backend->on("DELETE", "/clients/c1", Reply::empty(204));

        if (operation == "getClients")
            await(client().getClients());
        else if (operation == "getLatestUpdate")
            await(client().getLatestUpdate());
        else if (operation == "resendVerification")
            await(client().resendVerification(QStringLiteral("a@b.c")));
        else
            await(client().deleteClient(QStringLiteral("c1")));

        QCOMPARE(m_backend->requests().size(), 1);
        const auto &request = m_backend->requests().first();
        // The content type goes on every request, with a body or without, never with a charset.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Reading an absent header yields empty bytes, just as an empty header would, so presence
        // is compared apart from the value. An empty column therefore means that the header must
        // be missing, not blank.
        QCOMPARE(request.hasHeader("Authorization"), !authorization.isEmpty());
        QCOMPARE(request.header("Authorization"), authorization);
        if (request.method == "GET" || request.method == "DELETE")
            QVERIFY(request.body.isEmpty());
        QVERIFY(!request.hasHeader("Idempotency-Key")); // creates only
    }

    void headersFunction()
    {
        using Headers = ApiClient::Headers;
        // Whole header sets are compared, so a header too many fails as surely as one missing. The
        // first check has to run before signIn, because it covers the case where the bearer is
        // asked for but there is no token.
        const Headers plain{{"Content-Type", "application/json"}};
        QCOMPARE(client()._headers(true), plain); // signed out: no bearer even when asked
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        QCOMPARE(client()._headers(false), plain);
        const Headers bearer{{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}};
        QCOMPARE(client()._headers(true), bearer);
    }

    // ------------------------------------------------------------ address

    void address_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("queryJson"); // empty: no query
        QTest::addColumn<QString>("expected");  // after the base URL

        QTest::newRow("no query") << "/work-logs" << "" << "/work-logs";
        QTest::newRow("product") << "/app-updates/latest" << R"({"product":"tolvar_hours_business"})"
                                 << "/app-updates/latest?product=tolvar_hours_business";
        // Parameters keep the order of the JSON text, with z first and b last, not the
        // alphabetical one. Null becomes the word null, an empty text leaves "e=" without a value,
        // and the number type shows: the integer 21 stays 21 while 21.0 keeps its decimal.
        QTest::newRow("text forms in map order")
            << "/x" << R"({"z":null,"e":"","n":21,"r":21.0,"h":19.5,"b":true})"
            << "/x?z=null&e=&n=21&r=21.0&h=19.5&b=true";
        // Characters that would change the structure of the address are escaped inside keys and
        // values: in "c&d=e" the & becomes %26 and the = becomes %3D, so the pair is not split. A
        // space becomes %20, not a plus sign, and ü is written as its two UTF-8 bytes, %C3%BC.
        QTest::newRow("percent-encoded keys and values")
            << "/x" << R"({"a b":"c&d=e","ü":"/?#"})" << "/x?a%20b=c%26d%3De&%C3%BC=%2F%3F%23";
    }
    void address()
    {
        QFETCH(QString, path);
        QFETCH(QString, queryJson);
        QFETCH(QString, expected);
        // An empty column stands for a call without any query. It must be caught before parsing,
        // because an empty text is not valid JSON and parse would throw.
        const std::optional<Json> query =
            queryJson.isEmpty() ? std::nullopt : std::optional<Json>(Json::parse(queryJson.toStdString()));
        const QUrl url = client()._u(path, query);
        // The encoding has to be asked for: by default QUrl::toString decodes some escapes for
        // readability, such as %20 and %C3%BC, and the comparison would no longer show what is
        // sent.
        QCOMPARE(url.toString(QUrl::FullyEncoded), m_backend->baseUrl().toString() + expected);
    }

    // ------------------------------------------------------------ 401, refresh and retry

    void refreshThenRetry()
    {
        TestSupport::signIn(QStringLiteral("old"), QStringLiteral("ref"));
        // Queued replies are used up one by one in the order they were added, while a reply set
        // with on answers as often as it is asked. The first GET is thus refused and the second
        // one succeeds.
        m_backend->enqueue("GET", "/profiles/me", Reply::error(401, QStringLiteral("expired")));
        m_backend->enqueue("GET", "/profiles/me", Reply::json(Json{{"company", "ACME"}}));
        m_backend->on("POST", "/auth/refresh", tokens("new", "ref2"));

        const auto profile = await(client().getProfile());
        QCOMPARE(TestSupport::jsonText(profile.value()), QStringLiteral(R"({"company":"ACME"})"));

        // The three requests are the refused GET, the refresh and the repeated GET. A larger
        // number would mean a second refresh or another retry.
        QCOMPARE(m_backend->requests().size(), 3);
        const auto gets = m_backend->requestsTo("GET", "/profiles/me");
        QCOMPARE(gets.size(), 2);
        QCOMPARE(gets[0].header("Authorization"), QByteArray("Bearer old"));
        QCOMPARE(gets[1].header("Authorization"), QByteArray("Bearer new"));
        const auto refresh = m_backend->requestsTo("POST", "/auth/refresh");
        QCOMPARE(refresh.size(), 1);
        // The refresh token travels in the body and the expired access token is not sent along,
        // hence the check below that the Authorization header is absent.
        QCOMPARE(TestSupport::jsonText(refresh[0].json()), QStringLiteral(R"({"refreshToken":"ref"})"));
        QCOMPARE(refresh[0].header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!refresh[0].hasHeader("Authorization"));

        // Both tokens are replaced together. If only the access token were stored, the next
        // refresh would present "ref", which has already been used.
        QCOMPARE(m_storage->values.value(kAccessKey), QStringLiteral("new"));
        QCOMPARE(m_storage->values.value(kRefreshKey), QStringLiteral("ref2"));
        QCOMPARE(m_expired, 0);
    }

    void retryKeepsMethodBodyAndQuery()
    {
        TestSupport::signIn(QStringLiteral("old"), QStringLiteral("ref"));
        m_backend->enqueue("PATCH", "/invoices/i1/status", Reply::error(401, QStringLiteral("expired")));
        m_backend->enqueue("PATCH", "/invoices/i1/status", Reply::json(Json{{"status", "Paid"}}));
        m_backend->on("POST", "/auth/refresh", tokens("new", "ref2"));
        await(client().updateInvoiceStatus(QStringLiteral("i1")));
        const auto sent = m_backend->requestsTo("PATCH", "/invoices/i1/status");
        QCOMPARE(sent.size(), 2);
        // The two comparisons complete each other: equality alone would also hold if both bodies
        // were empty, and the fixed text in the next line rules that out.
        QCOMPARE(sent[1].body, sent[0].body);
        QCOMPARE(sent[1].body, QByteArray(R"({"status":"Paid"})"));
    }

    void retryAnswered401Again()
    {
        TestSupport::signIn(QStringLiteral("old"), QStringLiteral("ref"));
        m_backend->enqueue("GET", "/clients", Reply::error(401, QStringLiteral("first")));
        m_backend->enqueue("GET", "/clients", Reply::error(401, QStringLiteral("second")));
        m_backend->on("POST", "/auth/refresh", tokens("new", "ref2"));

        const auto error = failureOf(client().getClients());
        const auto api = errorAs<ApiException>(error);
        QVERIFY2(api, qPrintable(errorKind(error)));
        // The two 401 replies carry different texts to show which one reaches the caller. It is
        // the answer to the retry, not the one that set off the refresh.
        QCOMPARE(api->message, QStringLiteral("second"));
        QCOMPARE(api->status, 401);
        QCOMPARE(m_backend->count("GET", "/clients"), 2);
        QCOMPARE(m_backend->count("POST", "/auth/refresh"), 1);
        // A retried request is not refreshed a second time; the new session stays.
        QCOMPARE(client().accessToken(), std::optional<QString>(QStringLiteral("new")));
        QCOMPARE(m_storage->values.value(kAccessKey), QStringLiteral("new"));
        QCOMPARE(m_storage->values.value(kRefreshKey), QStringLiteral("ref2"));
        QCOMPARE(m_expired, 0);
    }

    void failedRefresh_data()
    {
        QTest::addColumn<bool>("hasRefreshToken");
        QTest::addColumn<Reply>("refreshReply");
        QTest::addColumn<QString>("first401Body");
        QTest::addColumn<QString>("expectedMessage");

        // A refresh reply that would succeed. In the row without a refresh token, a request sent
        // all the same would show up in the refresh count and would leave tokens behind instead of
        // ending the session.
        const Reply good = tokens("new", "ref2");
        const QString withMessage = QStringLiteral(R"({"message":"Session expired"})");
        QTest::newRow("no refresh token: no refresh request")
            << false << good << withMessage << "Session expired";
        // The body holds a complete pair of tokens, so the status alone makes this refresh fail:
        // 201 is not accepted in place of 200.
        QTest::newRow("refresh answered 201") << true << Reply::json(Json{{"accessToken", "n"}, {"refreshToken", "r"}}, 201)
                                              << withMessage << "Session expired";
        // With an empty first body there is no server text to show, and the message falls back to
        // "HTTP 401". The text "dead" belongs to the refresh reply and must not reach the caller.
        QTest::newRow("refresh answered 401") << true << Reply::error(401, QStringLiteral("dead"))
                                              << QString() << "HTTP 401";
        QTest::newRow("refresh 200 not JSON") << true << Reply::text("ok", 200) << withMessage << "Session expired";
        QTest::newRow("refresh 200 without refreshToken")
            << true << Reply::json(Json{{"accessToken", "n"}}) << withMessage << "Session expired";
        // An accessToken of 5 is refused, not turned into the text "5". The valid refreshToken
        // beside it is not kept either, as verifyCleared confirms.
        QTest::newRow("refresh 200 token not a text")
            << true << Reply::json(Json{{"accessToken", 5}, {"refreshToken", "r"}}) << withMessage
            << "Session expired";
    }
    void failedRefresh()
    {
        QFETCH(bool, hasRefreshToken);
        QFETCH(Reply, refreshReply);
        QFETCH(QString, first401Body);
        QFETCH(QString, expectedMessage);
        if (hasRefreshToken) {
            TestSupport::signIn(QStringLiteral("old"), QStringLiteral("ref"));
        } else {
            // An access token alone, as a half-cleared session would leave it.
            QCoro::waitFor(m_storage->write(kAccessKey, QStringLiteral("old")));
            // Writing to the storage does not change what the client holds in memory; loadTokens
            // carries the token over. The check that follows makes sure the half session really
            // exists before the request goes out.
            await(client().loadTokens());
            QVERIFY(client().hasAccessToken() && !client().refreshToken());
        }
        // This reply stays in place, so a retry would be refused with the very same message. Only
        // the request count further down can show that there was no retry.
        m_backend->on("GET", "/work-logs", Reply::text(first401Body.toUtf8(), 401, "application/json"));
        m_backend->on("POST", "/auth/refresh", refreshReply);

        const auto error = failureOf(client().getWorkLogs());
        const auto api = errorAs<ApiException>(error);
        QVERIFY2(api, qPrintable(errorKind(error)));
        // The error describes the request the caller made. A failed refresh is reported through
        // the first 401 and the callback, not through an error of its own.
        QCOMPARE(api->message, expectedMessage);
        QCOMPARE(m_backend->count("GET", "/work-logs"), 1); // no retry
        QCOMPARE(m_backend->count("POST", "/auth/refresh"), hasRefreshToken ? 1 : 0);
        verifyCleared();
        QCOMPARE(m_expired, 1);
    }

    void noRefreshWithoutBearer()
    {
        // Requests sent without the bearer token never refresh: a 401 is an error like any other.
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        m_backend->on("POST", "/auth/login", Reply::error(401, QStringLiteral("Invalid credentials")));
        // This refresh would succeed, so the count of 0 below shows that it was not attempted. The
        // tokens "tok" and "ref" belong to a session that a mistyped login must leave alone.
        m_backend->on("POST", "/auth/refresh", tokens("new", "ref2"));
        const auto api = errorAs<ApiException>(failureOf(client().login(QStringLiteral("a"), QStringLiteral("b"))));
        QVERIFY(api);
        QCOMPARE(api->message, QStringLiteral("Invalid credentials"));
        QCOMPARE(m_backend->count("POST", "/auth/refresh"), 0);
        QCOMPARE(client().accessToken(), std::optional<QString>(QStringLiteral("tok")));
        QCOMPARE(m_expired, 0);
    }

    void sessionEndsWhenKeyringRefusesRemoval()
    {
        // The stored session cannot be removed, yet it is over: memory is cleared, the
        // application is told, and the caller learns about the storage failure.
        TestSupport::signIn(QStringLiteral("old"), QStringLiteral("ref"));
        // Set only after signIn, so that the storage takes the session first and refuses from here
        // on. The 401 on the refresh then leads the client to the removal that fails.
        m_storage->failing = true;
        m_backend->on("GET", "/clients", Reply::error(401, QStringLiteral("expired")));
        m_backend->on("POST", "/auth/refresh", Reply::error(401, QStringLiteral("dead")));
        const auto error = failureOf(client().getClients());
        // The storage failure takes the place of the ApiException that the 401 would otherwise
        // give. Memory must be empty and the callback must have run in spite of it, as the next
        // checks demand.
        QCOMPARE(errorKind(error), QStringLiteral("other"));
        QVERIFY(!client().accessToken());
        QVERIFY(!client().refreshToken());
        QCOMPARE(m_expired, 1);
        m_storage->failing = false;
    }

    // Several requests that fail with 401 together share one refresh: the server treats a
    // second use of the same refresh token as theft.
    void concurrent401s_data()
    {
        QTest::addColumn<int>("secondDelayMs");
        QTest::addColumn<int>("refreshDelayMs");
        QTest::addColumn<bool>("refreshSucceeds");

        // The first 401 comes at once and starts a refresh that takes 400 ms. The second arrives
        // after about 60 ms, in the middle of it, and has to wait for that result instead of
        // starting its own.
        QTest::newRow("second 401 while the refresh runs") << 60 << 400 << true;
        // The refresh is answered without delay, so the client already holds "new" when the second
        // 401 arrives at about 400 ms. That request was sent with "old", so it needs only a retry
        // with the current token and no further refresh.
        QTest::newRow("second 401 after the refresh replaced the token") << 400 << 0 << true;
        QTest::newRow("shared refresh fails") << 60 << 400 << false;
    }
    void concurrent401s()
    {
        QFETCH(int, secondDelayMs);
        QFETCH(int, refreshDelayMs);
        QFETCH(bool, refreshSucceeds);
        TestSupport::signIn(QStringLiteral("old"), QStringLiteral("ref"));
        // Each route has one queued 401 in front of its standing answer, so a first try is refused
        // and a retry succeeds. The delays only decide when the second refusal and the refresh
        // reply arrive.
        m_backend->enqueue("GET", "/clients", Reply::error(401, QStringLiteral("expired")));
        m_backend->enqueue("GET", "/expenses", delayed(Reply::error(401, QStringLiteral("expired")), secondDelayMs));
        m_backend->on("GET", "/clients", Reply::json(Json::array({Json{{"id", "c"}}})));
        m_backend->on("GET", "/expenses", Reply::json(Json::array({Json{{"id", "e"}}})));
        m_backend->on("POST", "/auth/refresh",
                      delayed(refreshSucceeds ? tokens("new", "ref2") : Reply::error(401, QStringLiteral("dead")),
                              refreshDelayMs));

        // A null pointer stands for success, which errorKind reports as "none".
        struct Outcome
        {
            std::exception_ptr clients, expenses;
        };
        // The lambda captures nothing and receives the client as an argument: a coroutine reads
        // captures through the lambda object, whereas a parameter lives in the coroutine's own
        // frame.
        auto both = [](ApiClient &api) -> QCoro::Task<Outcome> {
            // Both start at once (tasks run eagerly), then are awaited one after the other.
            auto clients = TestSupport::detail::settle(api.getClients());
            // Settling turns a failure into a value. If the tasks were awaited bare, an exception
            // from the first would leave the coroutine before the outcome of the second had been
            // collected.
            auto expenses = TestSupport::detail::settle(api.getExpenses());
            Outcome out;
            out.clients = (co_await std::move(clients)).error;
            out.expenses = (co_await std::move(expenses)).error;
            co_return out;
        };
        const Outcome outcome = QCoro::waitFor(both(client()));

        // Holds for all three rows, the failing one included: a request that waited for a shared
        // refresh and saw it fail must not try again by itself.
        QCOMPARE(m_backend->count("POST", "/auth/refresh"), 1);
        if (refreshSucceeds) {
            QCOMPARE(errorKind(outcome.clients), QStringLiteral("none"));
            QCOMPARE(errorKind(outcome.expenses), QStringLiteral("none"));
            // The last request to each route is its retry; the first one still carried "Bearer
            // old".
            QCOMPARE(m_backend->requestsTo("GET", "/clients").last().header("Authorization"), QByteArray("Bearer new"));
            QCOMPARE(m_backend->requestsTo("GET", "/expenses").last().header("Authorization"), QByteArray("Bearer new"));
            QCOMPARE(m_storage->values.value(kRefreshKey), QStringLiteral("ref2"));
            QCOMPARE(m_expired, 0);
        } else {
            QCOMPARE(errorKind(outcome.clients), QStringLiteral("ApiException"));
            QCOMPARE(errorKind(outcome.expenses), QStringLiteral("ApiException"));
            verifyCleared();
            // Both requests end on the same failed refresh, and the test leaves open whether each
            // of them reports it. At least one callback is required.
            QVERIFY(m_expired >= 1);
        }
        // Two requests are the refused one and its retry. After a failed refresh there is nothing
        // to retry with, so each route sees one.
        QCOMPARE(m_backend->count("GET", "/clients"), refreshSucceeds ? 2 : 1);
        QCOMPARE(m_backend->count("GET", "/expenses"), refreshSucceeds ? 2 : 1);
    }

    // ------------------------------------------------------------ decoding

    void errorMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("expected");

        const QByteArray json = "application/json";
        QTest::newRow("message") << 400 << QByteArray(R"({"message":"Bad input","error":"x"})") << json << "Bad input";
        QTest::newRow("error only") << 500 << QByteArray(R"({"error":"Boom"})") << json << "Boom";
        // The error field is consulted when message is missing or null, so this row yields "Boom".
        QTest::newRow("message null, error text") << 500 << QByteArray(R"({"message":null,"error":"Boom"})") << json
                                                  << "Boom";
        QTest::newRow("message list") << 500 << QByteArray(R"({"message":["a","b"]})") << json << "HTTP 500";
        // A message that is present but is not a text does not give way to error. The list is
        // neither joined nor skipped, and the result is "HTTP 422", not "e".
        QTest::newRow("message list, error text") << 422 << QByteArray(R"({"message":["a"],"error":"e"})") << json
                                                  << "HTTP 422";
        QTest::newRow("message number") << 409 << QByteArray(R"({"message":7})") << json << "HTTP 409";
        QTest::newRow("both null") << 403 << QByteArray(R"({"message":null,"error":null})") << json << "HTTP 403";
        // An empty text is still a text, so it is kept and the status is not put in its place.
        QTest::newRow("empty message kept") << 400 << QByteArray(R"({"message":""})") << json << "";
        QTest::newRow("plain text") << 500 << QByteArray("Internal Server Error") << QByteArray("text/plain")
                                    << "HTTP 500";
        // A body that cannot be parsed does not turn into a format error here: the status already
        // says that the request failed, so the caller still gets an ApiException, with "HTTP 502"
        // as its text.
        QTest::newRow("broken JSON") << 502 << QByteArray(R"({"message":)") << json << "HTTP 502";
        QTest::newRow("empty body") << 404 << QByteArray() << json << "HTTP 404";
        // The fields are looked up only in a JSON object. An array that merely contains the word
        // message falls back to the status.
        QTest::newRow("JSON array") << 400 << QByteArray(R"(["message"])") << json << "HTTP 400";
        QTest::newRow("JSON text") << 400 << QByteArray(R"("oops")") << json << "HTTP 400";
        // The single byte E9 is é in Latin-1 but not valid UTF-8 on its own, so "Café" comes out
        // only if the charset named in the header is used.
        QTest::newRow("latin-1 charset") << 400 << QByteArray("{\"message\":\"Caf\xe9\"}")
                                         << QByteArray("application/json; charset=ISO-8859-1") << "Café";
        QTest::newRow("utf-8 by default") << 400 << QByteArray("{\"message\":\"Caf\xc3\xa9\"}") << json << "Café";
    }
    void errorMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, expected);
        m_backend->on("GET", "/raw", Reply::text(body, status, contentType));
        const auto error = failureOf(client().get(QStringLiteral("/raw")));
        const auto api = errorAs<ApiException>(error);
        QVERIFY2(api, qPrintable(errorKind(error)));
        QCOMPARE(api->message, expected);
        QCOMPARE(api->status, status);
        QCOMPARE(errorText(error), expected);
        // The exception's own text form never carries the server's message.
        QCOMPARE(QByteArray(api->what()), QByteArray("ApiException"));
    }

    void successBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("expected"); // JSON text, "none", or an error kind in brackets

        const QByteArray json = "application/json";
        // The comparison is on text, so it also shows that decoding keeps the key order, b before
        // a, and does not shorten 2.0 to 2.
        QTest::newRow("object") << 200 << QByteArray(R"({"b":1,"a":2.0})") << json << R"({"b":1,"a":2.0})";
        QTest::newRow("utf-8 without charset") << 200 << QByteArray("\"\xe2\x82\xac\"") << json << "\"€\"";
        // The charset name may stand in quotes. The next rows show that it is also read in lower
        // case and without a space after the semicolon.
        QTest::newRow("named utf-8") << 200 << QByteArray("\"\xe2\x82\xac\"")
                                     << QByteArray("application/json; charset=\"UTF-8\"") << "\"€\"";
        QTest::newRow("named latin-1") << 200 << QByteArray("\"\xe9\"")
                                       << QByteArray("application/json;charset=iso-8859-1") << "\"é\"";
        QTest::newRow("unknown charset is latin-1") << 200 << QByteArray("\"\xe9\"")
                                                    << QByteArray("application/json; charset=x-unknown") << "\"é\"";
        // The default depends on the type: JSON without a charset is read as UTF-8, but text/plain
        // as Latin-1. The bytes C3 A9 therefore become the two characters Ã and ©, not one é. The
        // text is still parsed as JSON, whatever its type says.
        QTest::newRow("other type without charset is latin-1")
            << 200 << QByteArray("\"\xc3\xa9\"") << QByteArray("text/plain") << "\"Ã©\"";
        QTest::newRow("empty 200") << 200 << QByteArray() << json << "none";
        QTest::newRow("empty 204") << 204 << QByteArray() << json << "none";
        // An empty body gives no value at all, while the body null gives a value that is JSON
        // null. Callers can tell the two apart, so the rows expect "none" and "null".
        QTest::newRow("JSON null") << 200 << QByteArray("null") << json << "null";
        QTest::newRow("number") << 201 << QByteArray("21") << json << "21";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>ok</html>") << QByteArray("text/html")
                                  << "[FormatError]";
        // One space is not an empty body. It goes to the parser, which finds no value in it.
        QTest::newRow("whitespace only") << 200 << QByteArray(" ") << json << "[FormatError]";

        // Long bodies are read on a worker thread; the same rules hold there.
        const QByteArray longText(400 * 1024, 'x');
        QTest::newRow("long body") << 200 << QByteArray("\"" + longText + "\"") << json
                                   << QString::fromLatin1("\"" + longText + "\"");
        // The byte E9 stands in front of 409600 plain characters, so the result is right only if
        // the charset reaches the worker thread as well. The expected text is written in UTF-8,
        // where the same é is C3 A9.
        QTest::newRow("long latin-1 body") << 200 << QByteArray("\"\xe9" + longText + "\"")
                                           << QByteArray("application/json;charset=iso-8859-1")
                                           << QString::fromUtf8("\"\xc3\xa9" + longText + "\"");
        QTest::newRow("long body not JSON") << 200 << QByteArray("<" + longText) << json << "[FormatError]";
    }
    void successBody()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, expected);
        m_backend->on("GET", "/raw", Reply::text(body, status, contentType));
        // Values and failures share one column. A failure is written as its kind in brackets, such
        // as [FormatError], which is not valid JSON and so cannot be mistaken for a decoded body.
        try {
            const std::optional<Json> value = await(client().get(QStringLiteral("/raw")));
            QCOMPARE(value ? TestSupport::jsonText(*value) : QStringLiteral("none"), expected);
        } catch (...) {
            QCOMPARE(QStringLiteral("[%1]").arg(errorKind(std::current_exception())), expected);
        }
    }

    void redirectIsNotFollowed()
    {
        // A server that answers every request with a redirect to the fake backend.
        QTcpServer redirecting;
        // Listening without a port number lets the system choose a free one. The address for the
        // client can therefore be built only after this call.
        QVERIFY(redirecting.listen(QHostAddress::LocalHost));
        const QByteArray target = m_backend->baseUrl().toString().toUtf8() + "/clients";
        connect(&redirecting, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = redirecting.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, target] {
                socket->readAll();
                // The zero Content-Length tells the client that the reply is finished while the
                // connection stays open; without it the end of the reply would be the closing of
                // the connection.
                socket->write("HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
            });
        });
        // If the client followed the redirect, this route would answer with a list and the call
        // would succeed. The expected failure with "HTTP 302" and the empty request log both
        // depend on the redirect being treated as a final answer.
        m_backend->on("GET", "/clients", Reply::json(Json::array()));
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        client().setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(redirecting.serverPort())));

        const auto api = errorAs<ApiException>(failureOf(client().getClients()));
        QVERIFY(api);
        QCOMPARE(api->message, QStringLiteral("HTTP 302"));
        QVERIFY(m_backend->requests().isEmpty()); // the bearer token went nowhere else
    }

    void unknownMethod()
    {
        // The error has to come out of the returned task. Thrown during the call itself, it would
        // pass by failureOf and leave the test. The empty request log shows that the method name
        // is checked before anything is sent.
        const auto error = failureOf(client()._request(QStringLiteral("FETCH"), QStringLiteral("/x"), true));
        const auto invalid = errorAs<std::invalid_argument>(error);
        QVERIFY(invalid);
        QCOMPARE(QByteArray(invalid->what()), QByteArray("unknown method FETCH"));
        QVERIFY(m_backend->requests().isEmpty());
    }

    // ------------------------------------------------------------ no answer at all

    void transportFailure()
    {
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        m_backend.reset(); // the server is gone; its port refuses connections

        // Three kinds of call are tried against the dead port: one with the bearer and two that
        // work without a session. They must all report the same kind of error, with a text that
        // can be shown.
        for (const auto &error : {failureOf(client().getClients()),
                                  failureOf(client().login(QStringLiteral("a"), QStringLiteral("b"))),
                                  failureOf(client().requestPasswordReset(QStringLiteral("a")))}) {
            QCOMPARE(errorKind(error), QStringLiteral("TransportError"));
            QVERIFY(!errorText(error).isEmpty());
        }
        // Silence from the server says nothing about the session, so both tokens stay and no
        // expiry is reported. Otherwise a short loss of the network would sign the user out.
        QCOMPARE(client().accessToken(), std::optional<QString>(QStringLiteral("tok")));
        QCOMPARE(m_storage->values.value(kRefreshKey), QStringLiteral("ref"));
        QCOMPARE(m_expired, 0);
    }

    // A reply that stops before its body is complete is a failed transfer, even though its
    // status line said 200 and what came reads as JSON.
    void cutOffReplyIsAnError_data()
    {
        // The raw bytes of the whole reply, status line and headers included, because the test
        // server writes them to the socket as they are. This lets a row announce a length that it
        // does not deliver.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("complete");
        const QByteArray list = R"([{"id":"a","project_name":"P"},{"id":"b","project_name":"Q"}])";
        // The first 30 bytes of the list end right after its first object, without the closing
        // bracket. Here the parser would stumble as well, but the expected error is
        // TransportError, so the cut must be noticed before the body is parsed.
        QTest::newRow("shorter than its Content-Length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n")
                   + list.left(30) << false;
        // All 61 bytes of the list arrive and parse without complaint. Only the comparison with
        // the announced 500 shows that the transfer was cut.
        QTest::newRow("a list complete as JSON, the rest missing")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n")
                   + list << false;
        const QByteArray longList = "[" + QByteArray(R"({"id":"x"},)").repeated(40000);
        // The long list has 1 + 40000 * 11 = 440001 bytes, and 440101 are announced. The closing
        // entry adds 11, so the JSON is complete but 89 bytes of the reply are missing. The length
        // must be checked for bodies handed to the worker thread too.
        QTest::newRow("long body, parsed off the window's thread")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ")
                   + QByteArray::number(longList.size() + 100) + "\r\n\r\n" + longList + R"({"id":"y"}])" << false;
        // Compressed replies are measured before they are unpacked: whole, they are read.
        const QByteArray packed = qCompress(list, 9).mid(4);
        // The Content-Length counts the packed bytes, so comparing it with the unpacked size would
        // wrongly report a cut. The four bytes dropped above are the length that qCompress puts in
        // front of the zlib stream; an HTTP client does not expect them.
        QTest::newRow("compressed and complete")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: deflate\r\nContent-Length: ")
                   + QByteArray::number(packed.size()) + "\r\n\r\n" + packed << true;
        // The counterpart to the cut rows: the same list with its true length must be accepted, so
        // a client that refused everything from this server would not pass.
        QTest::newRow("complete") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ")
                   + QByteArray::number(list.size()) + "\r\n\r\n" + list << true;
    }
    void cutOffReplyIsAnError()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, complete);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, reply] {
                socket->readAll();
                socket->write(reply);
                socket->flush();
                // Closes only after the pending bytes have been sent, so the client receives
                // everything in the row and then sees the connection end. An abort could throw
                // away part of the reply and blur the difference between the rows.
                socket->disconnectFromHost();
            });
        });
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        client().setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(server.serverPort())));
        const auto error = failureOf(client().getWorkLogs());
        QCOMPARE(errorKind(error), complete ? QStringLiteral("none") : QStringLiteral("TransportError"));
        // A cut reply is no verdict on the token, so it must not end the session.
        QCOMPARE(m_expired, 0);
    }

    // ------------------------------------------------------------ save keys

    void createsCarryAFreshKey_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::newRow("work log") << "createWorkLog" << "/work-logs";
        QTest::newRow("batch") << "createWorkLogs" << "/work-logs/batch";
        QTest::newRow("client") << "createClient" << "/clients";
        QTest::newRow("expense") << "createExpense" << "/expenses";
        QTest::newRow("invoice") << "createInvoice" << "/invoices";
        QTest::newRow("support ticket") << "createSupportTicket" << "/support-tickets";
    }
    // Every create goes with an Idempotency-Key; two saves of the same record are two saves.
    void createsCarryAFreshKey()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        // One body serves all the rows: the single creates find an id, and the batch finds a list
        // of logs.
        m_backend->on("POST", path, Reply::json(Json{{"id", "r1"}, {"logs", Json::array()}}, 201));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(errorKind(save(operation, "same")), QStringLiteral("none"));
        const auto sent = m_backend->requestsTo("POST", path);
        QCOMPARE(sent.size(), 2);
        for (const auto &request : sent)
            QVERIFY2(!QUuid::fromString(QLatin1String(request.header("Idempotency-Key"))).isNull(), request.header("Idempotency-Key"));
        // The first save was answered with 201 and is therefore settled. The second one has the
        // same content, and a key derived from the content alone would fail here.
        QVERIFY(sent[0].header("Idempotency-Key") != sent[1].header("Idempotency-Key"));
    }

    // A save that got no clear answer may have been stored: pressing SAVE again sends it with the
    // same key, so the backend answers from the stored one. A clear answer settles it.
    void aRetriedSaveKeepsItsKey_data()
    {
        // A lost connection, a 5xx status and 409 leave open whether the record was stored, so the
        // key must stay. 400 and 201 are clear answers, one that nothing was stored and one that
        // it was, and the next save gets a new key.
        QTest::addColumn<int>("firstStatus"); // 0: no reply at all
        QTest::addColumn<bool>("sameKey");
        QTest::newRow("connection lost") << 0 << true;
        QTest::newRow("502 from the proxy") << 502 << true;
        QTest::newRow("503") << 503 << true;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("409 still running") << 409 << true;
        QTest::newRow("400 refused") << 400 << false;
        QTest::newRow("201 stored") << 201 << false;
    }
    void aRetriedSaveKeepsItsKey()
    {
        QFETCH(int, firstStatus);
        QFETCH(bool, sameKey);
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        // The status becomes part of the name, so every row saves a record of its own. The client
        // lives on across rows, and an unsettled save of the same record could otherwise lend its
        // key to a later row.
        const QString record = QStringLiteral("retried %1").arg(firstStatus);
        QByteArray firstKey;
        if (firstStatus == 0) {
            // The request arrives, the connection drops before any reply (an instance killed).
            QTcpServer dying;
            QVERIFY(dying.listen(QHostAddress::LocalHost));
            QByteArray received;
            connect(&dying, &QTcpServer::newConnection, this, [&] {
                QTcpSocket *socket = dying.nextPendingConnection();
                connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
                    received += socket->readAll();
                    // A request may arrive in several pieces. The blank line marks the end of the
                    // headers, so waiting for it makes sure the key has been received before the
                    // connection is dropped.
                    if (received.contains("\r\n\r\n"))
                        socket->abort();
                });
            });
            client().setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(dying.serverPort())));
            QCOMPARE(errorKind(save("createWorkLog", record)), QStringLiteral("TransportError"));
            // The client goes back to the fake backend before the next save, so that the retry is
            // recorded there and its key can be compared.
            client().setBaseUrl(m_backend->baseUrl());
            // The dying server keeps only raw bytes, so the key is cut out by hand. Header names
            // may come in any case, hence (?i), and the captured value runs up to the carriage
            // return.
            const QRegularExpression header(QStringLiteral("(?i)\r\nidempotency-key: *([^\r]+)\r\n"));
            firstKey = header.match(QString::fromLatin1(received)).captured(1).toLatin1();
            QVERIFY2(!firstKey.isEmpty(), received.constData());
        } else {
            m_backend->enqueue("POST", "/work-logs", firstStatus == 201 ? Reply::json(Json{{"id", "w1"}}, 201)
                                                                        : Reply::error(firstStatus, QStringLiteral("no")));
            // The result is ignored on purpose: it is a success for 201 and a failure for the
            // other rows, and only the key of the request matters here.
            save("createWorkLog", record);
            firstKey = m_backend->requestsTo("POST", "/work-logs").last().header("Idempotency-Key");
        }
        // Queued replies are used up by now, so the three saves that follow are all answered with
        // 201.
        m_backend->on("POST", "/work-logs", Reply::json(Json{{"id", "w1"}}, 201));
        // Another record meanwhile is a save of its own.
        QCOMPARE(errorKind(save("createWorkLog", record + " changed")), QStringLiteral("none"));
        QCOMPARE(errorKind(save("createWorkLog", record)), QStringLiteral("none"));
        QCOMPARE(errorKind(save("createWorkLog", record)), QStringLiteral("none"));

        const auto sent = m_backend->requestsTo("POST", "/work-logs");
        // The positions are counted from the end because the start differs: with a lost connection
        // the first save went to the other server and the backend saw three requests, otherwise
        // four. The last three are the changed record, the retry and the save after it.
        const QByteArray changed = sent[sent.size() - 3].header("Idempotency-Key");
        const QByteArray retried = sent[sent.size() - 2].header("Idempotency-Key");
        const QByteArray afterwards = sent.last().header("Idempotency-Key");
        QVERIFY(!retried.isEmpty());
        // After a 502 the retry must repeat the first key, and after a 400 it must not. The check
        // above is needed because two missing keys would compare as equal.
        QCOMPARE(retried == firstKey, sameKey);
        QVERIFY(changed != retried);
        // Once stored, the same record again is a new save.
        QVERIFY(afterwards != retried);
    }

    // The retry after a refreshed session is the same try: it keeps the key.
    void refreshRetryKeepsTheKey()
    {
        TestSupport::signIn(QStringLiteral("old"), QStringLiteral("ref"));
        m_backend->enqueue("POST", "/clients", Reply::error(401, QStringLiteral("expired")));
        m_backend->enqueue("POST", "/clients", Reply::json(Json{{"id", "c1"}}, 201));
        m_backend->on("POST", "/auth/refresh", tokens("new", "ref2"));
        QCOMPARE(errorKind(save("createClient", "refreshed")), QStringLiteral("none"));
        const auto sent = m_backend->requestsTo("POST", "/clients");
        QCOMPARE(sent.size(), 2);
        // Without this check, two requests that both lack the header would satisfy the comparison
        // below.
        QVERIFY(!sent[0].header("Idempotency-Key").isEmpty());
        QCOMPARE(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
    }

    // Signing out forgets the unsettled saves: the next account's save of the same record is new.
    void signingOutForgetsUnsettledSaves()
    {
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        // A 502 leaves the save open, and aRetriedSaveKeepsItsKey shows that a repeat would then
        // reuse its key. The different keys at the end can therefore only come from clearing the
        // tokens in between.
        m_backend->enqueue("POST", "/work-logs", Reply::error(502, QStringLiteral("Bad Gateway")));
        m_backend->on("POST", "/work-logs", Reply::json(Json{{"id", "w1"}}, 201));
        save("createWorkLog", "left behind");
        await(client().clearTokens());
        TestSupport::signIn(QStringLiteral("tok2"), QStringLiteral("ref2"));
        QCOMPARE(errorKind(save("createWorkLog", "left behind")), QStringLiteral("none"));
        const auto sent = m_backend->requestsTo("POST", "/work-logs");
        QCOMPARE(sent.size(), 2);
        QVERIFY(sent[0].header("Idempotency-Key") != sent[1].header("Idempotency-Key"));
    }

    // ------------------------------------------------------------ tokens

    // A token with a control character would end the Authorization header early and smuggle
    // in headers of its own; wherever a token enters, such a value counts as a failed reply.
    void controlCharactersInTokensAreRefused_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("token");
        // The NUL row gives its length, 5 characters for AAA, NUL and X, because the text would
        // otherwise end at the NUL. NEL, U+0085, lies beyond ASCII, so a check for values below 32
        // and for DEL alone would let it through.
        const QList<std::pair<const char *, QString>> tokens{
            {"CR LF and a header", QStringLiteral("AAA\r\nX-Injected: yes")},
            {"LF", QStringLiteral("AAA\nX-Injected: yes")},
            {"CR", QStringLiteral("AAA\rX-Injected: yes")},
            {"NUL", QString::fromUtf16(u"AAA\u0000X", 5)},
            {"TAB", QStringLiteral("AAA\tX")},
            {"ESC", QStringLiteral("AAA\x1bX")},
            {"DEL", QStringLiteral("AAA\x7fX")},
            {"NEL", QString(QChar(0x85)) + QStringLiteral("AAA")},
        };
        // Every token is tried at each of the four places where one can enter, which makes 4 * 8 =
        // 32 rows. A new way of taking in tokens belongs in this list.
        for (const char *entry : {"sign-in", "registration", "refresh", "stored"}) {
            for (const auto &[name, token] : tokens)
                QTest::addRow("%s, %s", entry, name) << QString::fromLatin1(entry) << token;
        }
    }
    void controlCharactersInTokensAreRefused()
    {
        QFETCH(QString, entry);
        QFETCH(QString, token);
        // Only the access token is bad. The rest of the session is well formed, so a refusal
        // cannot have another cause, and the valid "r2" must be dropped along with it.
        Json session = Json::object();
        session["accessToken"] = token.toStdString();
        session["refreshToken"] = "r2";
        session["user"] = Json::object();
        m_backend->on("POST", "/auth/login", Reply::json(session));
        m_backend->on("POST", "/auth/register", Reply::json(session));
        m_backend->on("POST", "/auth/refresh", Reply::json(session));
        m_backend->on("GET", "/clients", Reply::json(Json::array()));

        if (entry == "sign-in") {
            QCOMPARE(errorKind(failureOf(client().login(QStringLiteral("a@b.c"), QStringLiteral("pw")))),
                     QStringLiteral("TypeError"));
        } else if (entry == "registration") {
            QCOMPARE(errorKind(failureOf(client().registerAccount(QStringLiteral("a@b.c"), QStringLiteral("pw")))),
                     QStringLiteral("TypeError"));
        } else if (entry == "refresh") {
            // A session has to exist first, since only a refused request with a bearer leads to a
            // refresh. The caller then gets the error of that first 401, as after any other failed
            // refresh.
            TestSupport::signIn(QStringLiteral("old"), QStringLiteral("ref"));
            m_backend->enqueue("GET", "/clients", Reply::error(401, QStringLiteral("expired")));
            QCOMPARE(errorKind(failureOf(client().getClients())), QStringLiteral("ApiException"));
            QCOMPARE(m_expired, 1); // a failed refresh: the session is over
            QCOMPARE(m_backend->count("GET", "/clients"), 1); // no retry with the new token
        } else {
            // The token is put straight into the map, as if it had been stored before the program
            // started, so loadTokens is the first to judge it. It must leave the client signed out
            // without throwing, for await would pass an exception on and fail the test.
            m_storage->values.insert(kAccessKey, token);
            m_storage->values.insert(kRefreshKey, QStringLiteral("ref"));
            await(client().loadTokens());
        }
        verifyClearedInMemory();
        // When the bad token came from the storage, the entries there may stay, and only the
        // memory has to be empty. In the other three cases no refresh token may be left in the
        // storage.
        QVERIFY(!m_storage->values.contains(kRefreshKey) || entry == "stored");

        // Whatever comes next goes without it.
        await(client().getClients());
        // Goes through all requests of the row, those of the sign-in or refresh included, not just
        // the last one.
        for (const auto &request : m_backend->requests()) {
            QVERIFY(!request.hasHeader("X-Injected"));
            QVERIFY(!request.header("Authorization").contains("AAA"));
        }
        QVERIFY(!m_backend->requestsTo("GET", "/clients").last().hasHeader("Authorization"));
    }


    void clearTokensTriesBothEntries()
    {
        // The refresh token must not stay behind because removing the access token failed.
        struct FirstRemovalFails : MemoryTokenStorage
        {
            QCoro::Task<> remove(QString key) override
            {
                // The function is a coroutine because of its co_return, so this exception is kept
                // in the task and surfaces when the client awaits the removal, not when it calls
                // the function.
                if (key == QLatin1String("tolvar_access_token"))
                    throw TokenStorageError(QStringLiteral("locked"), false);
                values.remove(key);
                co_return;
            }
        };
        auto storage = std::make_shared<FirstRemovalFails>();
        // The storage has to be exchanged before signIn, so that the tokens go into this one. From
        // here on m_storage is no longer what the client uses.
        client().setTokenStorage(storage);
        TestSupport::signIn(QStringLiteral("a"), QStringLiteral("r"));
        const auto error = failureOf(client().clearTokens());
        QCOMPARE(errorKind(error), QStringLiteral("TokenStorageError"));
        QVERIFY(!client().accessToken() && !client().refreshToken());
        // Only the refresh entry is checked, because the removal of the access entry is the one
        // that was made to fail. The caller still learns of that failure, although the second
        // removal went through.
        QVERIFY(!storage->values.contains(kRefreshKey));
    }

    void loadTokensReadsBothOrNeither()
    {
        // A session is never half-loaded: when the second entry cannot be read, neither is taken.
        struct RefreshReadFails : MemoryTokenStorage
        {
            QCoro::Task<std::optional<QString>> read(QString key) override
            {
                // Only the second entry fails, so the access token can be read without trouble.
                // That is the case in which a client that assigned each token as it was read would
                // end up with half a session.
                if (key == QLatin1String("tolvar_refresh_token"))
                    throw TokenStorageError(QStringLiteral("locked"), false);
                co_return values.value(key);
            }
        };
        auto storage = std::make_shared<RefreshReadFails>();
        // The refresh entry needs no value, since reading it throws before the map is consulted.
        storage->values.insert(kAccessKey, QStringLiteral("a1"));
        client().setTokenStorage(storage);
        QCOMPARE(errorKind(failureOf(client().loadTokens())), QStringLiteral("TokenStorageError"));
        QVERIFY(!client().accessToken());
        QVERIFY(!client().refreshToken());
    }
};

// Supplies a main function with a QCoreApplication, so the event loop needed by sockets and
// coroutines runs without a display. The include after it brings in the moc code, which is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstApiClient)
#include "tst_api_client.moc"
