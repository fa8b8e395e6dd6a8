// The operations of ApiClient against the fake backend: the account operations with their
// exact bodies and token handling, and every data operation with its method, path, query,
// bearer, body and reply shape.
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "fake_backend.h"
#include "memory_stores.h"
#include "settle.h"
#include "test_helpers.h"

#include <QtTest>

using namespace tolvar;

using TestSupport::await;
using TestSupport::errorAs;
using TestSupport::errorKind;
using TestSupport::failureOf;
using TestSupport::jsonText;
using Reply = FakeBackend::Reply;

// QTest keeps table cells as typed values, so a Reply can be a column and come back through QFETCH
// only once it is a known metatype.
Q_DECLARE_METATYPE(FakeBackend::Reply)

namespace {

// The names under which the token storage holds the two tokens; sessionReply() looks them up there
// directly, past the client.
const QString kAccessKey = QStringLiteral("tolvar_access_token");
const QString kRefreshKey = QStringLiteral("tolvar_refresh_token");

// A body with its members out of alphabetical order and a null member: both must survive.
const char *const kRecord = R"({"z":1,"a":null,"rate":21.0,"hours":19.5})";

Json record() { return Json::parse(kRecord); }

// A 200 reply with exactly these bytes as JSON, so a test can also send bodies that are valid JSON
// of the wrong kind.
Reply raw(const QByteArray &json) { return Reply::text(json, 200, "application/json"); }

// "none" is not valid JSON, so an absent value cannot be mistaken for a reply the client passed
// on.
QString text(const std::optional<Json> &value) { return value ? jsonText(*value) : QStringLiteral("none"); }

// Puts the items back into one array in their order, so a list result can be compared with the
// text of the reply it came from.
QString text(const JsonList &list)
{
    Json array = Json::array();
    for (const Json &item : list)
        array.push_back(item);
    return jsonText(array);
}

QString text(const WorkLogList &list) { return text(list.toJson()); }

// Runs one operation with fixed sample arguments and returns its result as text.
QString runOperation(const QString &name)
{
    // The client is one instance for the whole process. Which backend and tokens it uses here
    // depends on what init() and the calling test set up before.
    ApiClient &c = ApiClient::instance();
    // Holds the characters that would break a path if sent bare. They have to arrive as
    // id%201%2F%23%3F, the `seg` of the data tables; changing one means changing the other.
    const QString id = QStringLiteral("id 1/#?");
    if (name == "getProfile") return text(await(c.getProfile()));
    if (name == "updateProfile") return jsonText(await(c.updateProfile(record())));
    if (name == "getWorkLogs") return text(await(c.getWorkLogs()));
    if (name == "createWorkLog") return jsonText(await(c.createWorkLog(record())));
    if (name == "updateWorkLog") return jsonText(await(c.updateWorkLog(id, record())));
    if (name == "deleteWorkLog") return text(await(c.deleteWorkLog(id)));
    if (name == "getClients") return text(await(c.getClients()));
    if (name == "getClient") return jsonText(await(c.getClient(id)));
    if (name == "getExpense") return jsonText(await(c.getExpense(id)));
    if (name == "createClient") return jsonText(await(c.createClient(record())));
    if (name == "updateClient") return jsonText(await(c.updateClient(id, record())));
    if (name == "deleteClient") return text(await(c.deleteClient(id)));
    if (name == "getExpenses") return text(await(c.getExpenses()));
    if (name == "createExpense") return jsonText(await(c.createExpense(record())));
    if (name == "deleteExpense") return text(await(c.deleteExpense(id)));
    if (name == "getInvoices") return text(await(c.getInvoices()));
    if (name == "getInvoice") return jsonText(await(c.getInvoice(id)));
    if (name == "createInvoice") return jsonText(await(c.createInvoice(record())));
    if (name == "deleteInvoice") return text(await(c.deleteInvoice(id)));
    if (name == "updateInvoiceStatus") return jsonText(await(c.updateInvoiceStatus(id)));
    if (name == "getEstimates") return text(await(c.getEstimates()));
    // Without an email the member is still expected in the body, as null; the variant below sends
    // an email and an empty name, which has to stay an empty text.
    if (name == "createSupportTicket")
        return text(await(c.createSupportTicket(std::nullopt, QStringLiteral("Help me"), QStringLiteral("Ann"))));
    if (name == "createSupportTicket with email")
        return text(await(c.createSupportTicket(QStringLiteral("a@b.c"), QStringLiteral("Hi"), QString())));
    if (name == "getLatestUpdate") return text(await(c.getLatestUpdate()));
    // The blanks and capitals in the address are deliberate: accountBody() expects them unchanged
    // in the request.
    if (name == "login") return jsonText(await(c.login(QStringLiteral(" A@B.c "), QStringLiteral("pw 1"))));
    if (name == "register")
        return jsonText(await(c.registerAccount(QStringLiteral(" A@B.c "), QStringLiteral("pw 1"))));
    if (name == "resendVerification") return text(await(c.resendVerification(QStringLiteral(" A@B.c "))));
    if (name == "requestPasswordReset") return text(await(c.requestPasswordReset(QStringLiteral(" A@B.c "))));
    if (name == "confirmPasswordReset")
        return text(await(c.confirmPasswordReset(QStringLiteral("t 1"), QStringLiteral("pw 2"))));
    // Logout yields no value to show, so a fixed text stands for success; awaiting it still lets a
    // failure through as an exception.
    if (name == "logout") {
        await(c.logout());
        return QStringLiteral("none");
    }
    // A misspelt name in a table aborts the run, so it cannot pass as an operation that returned
    // nothing.
    qFatal("unknown operation %s", qPrintable(name));
}

} // namespace

// Each test slot drives the single ApiClient against a backend of its own and then reads what
// arrived there. QTest calls init() and cleanup() around each table row, so request counts start
// at zero and prepared replies do not leak from one row into the next. The `_data` slots only fill
// the tables for the slot of the same name.
class TstApiCatalogue : public QObject
{
    Q_OBJECT

private:
    ApiClient &client() { return ApiClient::instance(); }

    // Null once a test has destroyed it to play an unreachable server, so code that runs after
    // that point has to check it before use.
    std::unique_ptr<FakeBackend> m_backend;
    // The storage useFakeBackend() hands back. Tests read its values to see what the client
    // persisted and set its failing flag to make it refuse.
    std::shared_ptr<MemoryTokenStorage> m_storage;

private Q_SLOTS:
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        m_storage = TestSupport::useFakeBackend(*m_backend);
    }
    void cleanup()
    {
        // meYieldsNoneOnAnyFailure() installs a callback that refers to a local counter. The
        // client outlives that test, so the callback has to go here, also when a failed check left
        // the slot early.
        client().setSessionExpiredCallback({});
        m_backend.reset();
    }

    // ------------------------------------------------------------ every data operation

    void dataOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");  // as it arrives, percent-encoding kept
        QTest::addColumn<QString>("query"); // "" when none
        QTest::addColumn<bool>("bearer");
        QTest::addColumn<QByteArray>("body"); // "" when none
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("result");

        // The expected body is the very text that record() parses, so member order, the null and
        // the ".0" of 21.0 all have to survive parsing and writing.
        const QByteArray rec = kRecord;
        const QString seg = QStringLiteral("id%201%2F%23%3F");
        // The members are out of alphabetical order on purpose: a client that sorted them would
        // return a different text.
        const Reply object = raw(R"({"id":"x","b":2,"a":1})");
        const QString objectText = R"({"id":"x","b":2,"a":1})";
        const Reply list = raw(R"([{"id":"1","b":2,"a":1},{"id":"2"}])");
        const QString listText = R"([{"id":"1","b":2,"a":1},{"id":"2"}])";

        // QTest checks the type of each streamed value against its column at run time. The typed
        // parameters and the conversions in here let the rows below use plain literals for text
        // and byte columns alike.
        auto row = [&](const char *name, const char *operation, const char *method, const QString &path,
                       const QString &query, bool bearer, const QByteArray &body, const Reply &reply,
                       const QString &result) {
            QTest::newRow(name) << QString::fromLatin1(operation) << QByteArray(method) << path << query << bearer
                                << body << reply << result;
        };
        row("getProfile", "getProfile", "GET", "/profiles/me", "", true, "", object, objectText);
        // For the profile an empty reply means there is none, and is no error. A JSON null is one,
        // as wrongReplyShape() shows.
        row("getProfile empty", "getProfile", "GET", "/profiles/me", "", true, "", Reply::empty(), "none");
        row("updateProfile", "updateProfile", "PATCH", "/profiles/me", "", true, rec, object, objectText);
        row("getWorkLogs", "getWorkLogs", "GET", "/work-logs", "", true, "", list, listText);
        row("createWorkLog", "createWorkLog", "POST", "/work-logs", "", true, rec, object, objectText);
        row("updateWorkLog", "updateWorkLog", "PUT", "/work-logs/" + seg, "", true, rec, object, objectText);
        // The backend may answer a deletion with nothing or with a body; a body is handed on
        // unchanged, as the deleteClient row shows.
        row("deleteWorkLog", "deleteWorkLog", "DELETE", "/work-logs/" + seg, "", true, "", Reply::empty(204), "none");
        // The lists come without image bodies; one record brings its image.
        row("getClients", "getClients", "GET", "/clients", "images=omit", true, "", list, listText);
        row("getClient", "getClient", "GET", "/clients/" + seg, "", true, "", object, objectText);
        row("createClient", "createClient", "POST", "/clients", "", true, rec, object, objectText);
        row("updateClient", "updateClient", "PUT", "/clients/" + seg, "", true, rec, object, objectText);
        row("deleteClient raw reply", "deleteClient", "DELETE", "/clients/" + seg, "", true, "", raw(R"({"ok":true})"),
            R"({"ok":true})");
        row("getExpenses", "getExpenses", "GET", "/expenses", "images=omit", true, "", list, listText);
        row("getExpense", "getExpense", "GET", "/expenses/" + seg, "", true, "", object, objectText);
        row("createExpense", "createExpense", "POST", "/expenses", "", true, rec, object, objectText);
        row("deleteExpense", "deleteExpense", "DELETE", "/expenses/" + seg, "", true, "", Reply::empty(), "none");
        row("getInvoices", "getInvoices", "GET", "/invoices", "", true, "", list, listText);
        row("getInvoice", "getInvoice", "GET", "/invoices/" + seg, "", true, "", object, objectText);
        row("createInvoice", "createInvoice", "POST", "/invoices", "", true, rec, object, objectText);
        row("deleteInvoice", "deleteInvoice", "DELETE", "/invoices/" + seg, "", true, "", Reply::empty(), "none");
        // The call takes only the identifier, so the status in the body comes from the client
        // itself.
        row("updateInvoiceStatus", "updateInvoiceStatus", "PATCH", "/invoices/" + seg + "/status", "", true,
            R"({"status":"Paid"})", object, objectText);
        row("getEstimates", "getEstimates", "GET", "/estimates", "", true, "", list, listText);
        row("createSupportTicket", "createSupportTicket", "POST", "/support-tickets", "", true,
            R"({"name":"Ann","message":"Help me","email":null})", Reply::empty(201), "none");
        row("createSupportTicket with email", "createSupportTicket with email", "POST", "/support-tickets", "", true,
            R"({"name":"","message":"Hi","email":"a@b.c"})", raw(R"({"id":7})"), R"({"id":7})");
        // The one operation in this table without a bearer token, although dataOperation() is
        // signed in: the client has to withhold a token it holds.
        row("getLatestUpdate", "getLatestUpdate", "GET", "/app-updates/latest", "product=tolvar_hours_business", false,
            "", raw(R"({"version":"2.0.0","url":"u"})"), R"({"version":"2.0.0","url":"u"})");
        // No body means that there is nothing to offer. The update route answers with no content
        // when a product has no release.
        row("getLatestUpdate empty", "getLatestUpdate", "GET", "/app-updates/latest", "product=tolvar_hours_business",
            false, "", Reply::empty(), "none");
    }
    void dataOperation()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(bool, bearer);
        QFETCH(QByteArray, body);
        QFETCH(Reply, reply);
        QFETCH(QString, result);
        // Signs in for rows without a bearer too, so a missing header there shows a choice of the
        // client and not merely the lack of a token.
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        // The path is registered without the query, which is compared on its own below.
        m_backend->on(method, path, reply);

        QCOMPARE(runOperation(operation), result);

        // Exactly one request: no retry and no token refresh on the side. The check also has to
        // come before first(), which needs a list that is not empty.
        QCOMPARE(m_backend->requests().size(), 1);
        const auto &request = m_backend->requests().first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        QCOMPARE(request.query.toString(QUrl::FullyEncoded), query);
        // QByteArray treats null and empty as equal, so the empty array matches a header that is
        // not there, just as an empty expected body matches a request without one.
        QCOMPARE(request.header("Authorization"), bearer ? QByteArray("Bearer tok") : QByteArray());
        QCOMPARE(request.body, body);
    }

    void wrongReplyShape_data()
    {
        // The replies here report success but carry the wrong kind of JSON or none at all. The
        // client has to refuse them instead of handing on something its caller cannot use.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Reply>("reply");

        const QString seg = QStringLiteral("id%201%2F%23%3F");
        for (const char *list : {"getWorkLogs", "getClients", "getExpenses", "getInvoices", "getEstimates"}) {
            // Derives the path from the operation: "getClients" loses its first three letters and
            // becomes "/clients". "getWorkLogs" gives "worklogs", which needs the hyphen put in by
            // hand. Only names that start with "get" can join this list.
            QString path = QString::fromLatin1(list).mid(3).toLower();
            if (path == QLatin1String("worklogs"))
                path = QStringLiteral("work-logs");
            path.prepend(QLatin1Char('/'));
            QTest::addRow("%s empty", list) << list << QByteArray("GET") << path << Reply::empty();
            QTest::addRow("%s object", list) << list << QByteArray("GET") << path << raw("{}");
        }
        // One bad item fails the whole list; it is neither skipped nor passed on.
        QTest::newRow("list holding a number") << "getClients" << QByteArray("GET") << "/clients" << raw("[{},1]");
        QTest::newRow("list holding null") << "getInvoices" << QByteArray("GET") << "/invoices" << raw("[null]");
        // A 201 alone is not enough: creating has to return the record, so an empty body is an
        // error here, while for a support ticket it is fine.
        QTest::newRow("create empty") << "createClient" << QByteArray("POST") << "/clients" << Reply::empty(201);
        QTest::newRow("create array") << "createWorkLog" << QByteArray("POST") << "/work-logs" << raw("[]");
        // An array where one record is expected is refused even when it is empty; it does not
        // count as "not found".
        QTest::newRow("one client as a list") << "getClient" << QByteArray("GET") << "/clients/" + seg << raw("[]");
        QTest::newRow("one expense empty") << "getExpense" << QByteArray("GET") << "/expenses/" + seg
                                           << Reply::empty();
        QTest::newRow("update text") << "updateClient" << QByteArray("PUT") << "/clients/" + seg << raw(R"("ok")");
        QTest::newRow("update profile empty") << "updateProfile" << QByteArray("PATCH") << "/profiles/me"
                                              << Reply::empty();
        QTest::newRow("status empty") << "updateInvoiceStatus" << QByteArray("PATCH") << "/invoices/" + seg + "/status"
                                      << Reply::empty();
        // Together with the empty profile in dataOperation_data() this draws the line: no body
        // means no profile, but a body has to be an object.
        QTest::newRow("profile array") << "getProfile" << QByteArray("GET") << "/profiles/me" << raw("[]");
        QTest::newRow("profile JSON null") << "getProfile" << QByteArray("GET") << "/profiles/me" << raw("null");
        QTest::newRow("update info array") << "getLatestUpdate" << QByteArray("GET") << "/app-updates/latest"
                                           << raw("[]");
    }
    void wrongReplyShape()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Reply, reply);
        TestSupport::signIn();
        m_backend->on(method, path, reply);
        // The exception is kept so that its kind can be compared after the catch. An operation
        // that wrongly succeeds leaves this null and is caught by that comparison.
        std::exception_ptr error;
        try {
            runOperation(operation);
        } catch (...) {
            error = std::current_exception();
        }
        QCOMPARE(errorKind(error), QStringLiteral("TypeError"));
        // The request did go out, and a reply of the wrong shape does not make the client ask
        // again.
        QCOMPARE(m_backend->requests().size(), 1);
    }

    void errorStatusFromEveryKind()
    {
        TestSupport::signIn();
        // One operation that returns a record and one that returns a list, each with a different
        // error status: both have to give an ApiException with the server's own message.
        m_backend->on("POST", "/clients", Reply::error(422, QStringLiteral("Name is required")));
        m_backend->on("GET", "/estimates", Reply::error(500, QStringLiteral("down")));
        const auto create = errorAs<ApiException>(failureOf(client().createClient(record())));
        // Has to stand before the message is read: QVERIFY leaves the test when the failure is of
        // another type, so the empty result is never dereferenced.
        QVERIFY(create);
        QCOMPARE(create->message, QStringLiteral("Name is required"));
        const auto list = errorAs<ApiException>(failureOf(client().getEstimates()));
        QVERIFY(list);
        QCOMPARE(list->message, QStringLiteral("down"));
    }

    // ------------------------------------------------------------ identifiers

    void identifierIsOneSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path"); // "" when the identifier is refused

        // Each accepted identifier has to stay a single path segment. A bare slash would make two
        // of it, and a bare question mark or hash would end the path.
        QTest::newRow("slash") << "a/b" << "/work-logs/a%2Fb";
        QTest::newRow("space") << "x y" << "/work-logs/x%20y";
        QTest::newRow("query and fragment") << "?q=1#f" << "/work-logs/%3Fq%3D1%23f";
        QTest::newRow("percent") << "50%" << "/work-logs/50%25";
        // The percent sign is itself encoded, so "%2F" becomes "%252F". Sent unchanged, it would
        // be decoded to a slash on the other side.
        QTest::newRow("encoded slash stays text") << "..%2F" << "/work-logs/..%252F";
        // Encoded as UTF-8, so one letter gives two escaped bytes, C3 and BC.
        QTest::newRow("non-ASCII") << "ü" << "/work-logs/%C3%BC";
        // Only one dot and two dots have a special meaning as path segments; three are an ordinary
        // name and go through.
        QTest::newRow("three dots") << "..." << "/work-logs/...";
        QTest::newRow("uuid") << "5f0c2a6e-93b1-4c1e-9a57-0f6d2d1e8b3c" << "/work-logs/5f0c2a6e-93b1-4c1e-9a57-0f6d2d1e8b3c";
        // These three cannot be made harmless by encoding. An empty identifier would address the
        // whole collection, and the dots are resolved away when a URL is normalised, so a deletion
        // would reach a different path.
        QTest::newRow("empty refused") << "" << "";
        QTest::newRow("dot refused") << "." << "";
        QTest::newRow("dot-dot refused") << ".." << "";
    }
    void identifierIsOneSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        TestSupport::signIn();
        // For refused identifiers this registers an empty path that nothing should ask for; the
        // test then requires that no request arrived.
        m_backend->on("DELETE", path, Reply::empty(204));
        const auto error = failureOf(client().deleteWorkLog(id));
        if (path.isEmpty()) {
            // The refusal has to come before anything is sent, hence both the error kind and the
            // empty request list.
            QCOMPARE(errorKind(error), QStringLiteral("invalid_argument"));
            QVERIFY(m_backend->requests().isEmpty());
        } else {
            QCOMPARE(errorKind(error), QStringLiteral("none"));
            QCOMPARE(m_backend->requests().size(), 1);
            QCOMPARE(m_backend->requests().first().path, path);
        }
    }

    // ------------------------------------------------------------ account operations

    void accountBody_data()
    {
        QTest::addColumn<QString>("operation");
        // Where this is true for an operation other than logout, the row shows that a token the
        // client holds does not travel along. For logout it decides whether there is a refresh
        // token to send.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");

        // Texts go out exactly as typed: no trimming, no case change.
        QTest::newRow("login") << "login" << true << "/auth/login"
                               << QByteArray(R"({"email":" A@B.c ","password":"pw 1","deviceId":null})");
        QTest::newRow("register") << "register" << false << "/auth/register"
                                  << QByteArray(R"({"email":" A@B.c ","password":"pw 1"})");
        QTest::newRow("resend verification") << "resendVerification" << true << "/auth/resend-verification"
                                             << QByteArray(R"({"email":" A@B.c "})");
        QTest::newRow("password reset request")
            << "requestPasswordReset" << false << "/auth/request-password-reset"
            << QByteArray(R"({"email":" A@B.c ","product":"tolvar_hours_business","redirectBase":null})");
        QTest::newRow("password reset confirm") << "confirmPasswordReset" << true << "/auth/confirm-password-reset"
                                                << QByteArray(R"({"token":"t 1","newPassword":"pw 2"})");
        QTest::newRow("logout signed in") << "logout" << true << "/auth/logout"
                                          << QByteArray(R"({"refreshToken":"ref"})");
        // Signing out without a session still calls the server, with an explicit null for the
        // token.
        QTest::newRow("logout without refresh token") << "logout" << false << "/auth/logout"
                                                      << QByteArray(R"({"refreshToken":null})");
    }
    void accountBody()
    {
        QFETCH(QString, operation);
        QFETCH(bool, signedIn);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        if (signedIn)
            TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        // One reply serves all the rows: login and register fail without both tokens and a user
        // object, and the other operations accept any object. What they return is not looked at
        // here, only what was sent.
        m_backend->on("POST", path,
                      raw(R"({"accessToken":"a2","refreshToken":"r2","user":{"id":"u"},"sent":true})"));
        runOperation(operation);
        QCOMPARE(m_backend->requests().size(), 1);
        const auto &request = m_backend->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, path);
        QCOMPARE(request.body, body);
        // Only "/auth/me" carries the bearer token among the account operations.
        QVERIFY(!request.hasHeader("Authorization"));
    }

    void accountRawReply()
    {
        // The answers for all three calls are set up first, each on its own path, so their order
        // below does not matter.
        m_backend->on("POST", "/auth/resend-verification", raw(R"({"sent":true})"));
        m_backend->on("POST", "/auth/confirm-password-reset", Reply::empty(204));
        m_backend->on("POST", "/auth/request-password-reset", Reply::error(429, QStringLiteral("Too many requests")));
        QCOMPARE(runOperation("resendVerification"), QStringLiteral(R"({"sent":true})"));
        QCOMPARE(runOperation("confirmPasswordReset"), QStringLiteral("none"));
        // Unlike logout() and me(), this operation passes the server's refusal on to its caller.
        const auto api = errorAs<ApiException>(failureOf(client().requestPasswordReset(QStringLiteral("a"))));
        QVERIFY(api);
        QCOMPARE(api->message, QStringLiteral("Too many requests"));
    }

    // The tokens are stored before the user record is read: a reply with tokens and a bad
    // user record leaves a stored session behind, one without tokens stores nothing.
    void sessionReply_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("result");  // the user record, or the error kind in brackets
        // Whether both tokens should be held afterwards. It is separate from the result because an
        // error can still leave a session behind.
        QTest::addColumn<bool>("stored");

        // The null and the nested list inside the user have to come back untouched.
        const QByteArray full = R"({"user":{"id":"u1","emailVerifiedAt":null,"z":[1]},"accessToken":"a2","refreshToken":"r2"})";
        for (const char *operation : {"login", "register"}) {
            QTest::addRow("%s full", operation) << operation << full
                                                << R"({"id":"u1","emailVerifiedAt":null,"z":[1]})" << true;
            // Both tokens are valid, so they are stored before the missing user raises the error:
            // the call fails and the session exists all the same.
            QTest::addRow("%s tokens without user", operation)
                << operation << QByteArray(R"({"accessToken":"a2","refreshToken":"r2"})") << "[TypeError]" << true;
        }
        QTest::newRow("user null") << "login" << QByteArray(R"({"accessToken":"a2","refreshToken":"r2","user":null})")
                                   << "[TypeError]" << true;
        QTest::newRow("user is a list") << "register"
                                        << QByteArray(R"({"accessToken":"a2","refreshToken":"r2","user":[]})")
                                        << "[TypeError]" << true;
        // The tokens are taken as a pair. With the refresh token missing, or a number as in the
        // next row, the good access token is not stored either.
        QTest::newRow("no refresh token") << "login" << QByteArray(R"({"accessToken":"a2","user":{"id":"u"}})")
                                          << "[TypeError]" << false;
        QTest::newRow("token not a text") << "register"
                                          << QByteArray(R"({"accessToken":"a2","refreshToken":7,"user":{}})")
                                          << "[TypeError]" << false;
        QTest::newRow("empty body") << "login" << QByteArray() << "[TypeError]" << false;
        QTest::newRow("array body") << "login" << QByteArray("[]") << "[TypeError]" << false;
    }
    void sessionReply()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, reply);
        QFETCH(QString, result);
        QFETCH(bool, stored);
        // The reply is a 200 in each row, also for the empty body, so the errors come from reading
        // the body and not from the status.
        m_backend->on("POST", operation == "login" ? "/auth/login" : "/auth/register", raw(reply));
        QString outcome;
        try {
            outcome = runOperation(operation);
        } catch (...) {
            // The brackets set an error apart from a user record, whose text starts with a brace,
            // so both fit in one result column.
            outcome = QStringLiteral("[%1]").arg(errorKind(std::current_exception()));
        }
        QCOMPARE(outcome, result);
        // The client's memory and the storage are checked separately because they have to agree. A
        // missing key gives an empty text, which is what the rows without a session expect.
        QCOMPARE(client().accessToken().has_value(), stored);
        QCOMPARE(m_storage->values.value(kAccessKey), stored ? QStringLiteral("a2") : QString());
        QCOMPARE(m_storage->values.value(kRefreshKey), stored ? QStringLiteral("r2") : QString());
    }

    void logoutNeverFails_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("logged"); // the start of the line left in the log, if any
        // Shared by the rows where the server did not confirm; what follows it is the cause,
        // either the server's message or the network error.
        const QString unconfirmed = QStringLiteral("Sign-out was not confirmed by the server: ");
        QTest::newRow("server accepts") << "200" << "";
        QTest::newRow("server refuses") << "500" << unconfirmed + "down";
        QTest::newRow("server unreachable") << "gone" << unconfirmed + "Connection refused";
        QTest::newRow("keyring refuses removal") << "storage" << "Sign-out could not remove the stored session: ";
    }
    void logoutNeverFails()
    {
        QFETCH(QString, situation);
        QFETCH(QString, logged);
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        m_backend->on("POST", "/auth/logout",
                      situation == "500" ? Reply::error(500, QStringLiteral("down")) : Reply::empty(204));
        // Destroying the backend is not enough on its own: the client is also pointed at an
        // address where the connection is refused, which gives the row its log text.
        if (situation == "gone") {
            m_backend.reset();
            client().setBaseUrl(TestSupport::unreachableBaseUrl());
        }
        // Switched on only after signIn(), so it is the removal that meets a refusing storage and
        // not the setup.
        if (situation == "storage")
            m_storage->failing = true;

        // Starts after the setup, so it sees the lines of the sign-out alone.
        TestSupport::LogCapture log;
        QCOMPARE(errorKind(failureOf(client().logout())), QStringLiteral("none"));
        // The tokens in memory go in all four situations, even when the server or the storage
        // refuses. The user is signed out on this device either way.
        QVERIFY(!client().accessToken());
        QVERIFY(!client().refreshToken());
        // A confirmed sign-out has to leave no such line at all; otherwise the expected start has
        // to be there. On failure the captured log is printed.
        QVERIFY2(logged.isEmpty() ? !log.contains(QStringLiteral("Sign-out")) : log.contains(logged), qPrintable(log.lines().join(u'\n')));
        // After a refused removal the stored values may still be there, so they are checked only
        // in the other situations.
        if (situation == "storage") {
            m_storage->failing = false;
        } else {
            QVERIFY(m_storage->values.isEmpty());
        }
        // Null when the server was made unreachable. In the remaining rows the server is told
        // exactly once, also when the storage refuses.
        if (m_backend)
            QCOMPARE(m_backend->count("POST", "/auth/logout"), 1);
    }

    void meYieldsNoneOnAnyFailure_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("result");
        // The caller reads "no user" each time; the log keeps the reason.
        QTest::addColumn<QString>("logged");
        const QString failed = QStringLiteral("Could not read the signed-in user: ");
        // Two different log texts: this one when a reply arrived but held no user object, the
        // other when the request or the reading of its reply failed.
        const QString noRecord = QStringLiteral("Reading the signed-in user gave no user record");

        QTest::newRow("no access token: no request") << false << "" << "none" << "";
        QTest::newRow("user record") << true << R"({"id":"u","emailVerifiedAt":"2025-01-01"})"
                                     << R"({"id":"u","emailVerifiedAt":"2025-01-01"})" << "";
        QTest::newRow("empty reply") << true << "empty" << "none" << noRecord;
        QTest::newRow("not an object") << true << "[]" << "none" << noRecord;
        QTest::newRow("not JSON") << true << "garbage" << "none" << failed;
        QTest::newRow("server error") << true << "500" << "none" << failed + "down";
        // Only the start of the line is compared, since the reason after it is left open here.
        QTest::newRow("expired and refresh fails") << true << "401" << "none" << failed;
        QTest::newRow("server unreachable") << true << "gone" << "none" << failed + "Connection refused";
    }
    void meYieldsNoneOnAnyFailure()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, situation);
        QFETCH(QString, result);
        QFETCH(QString, logged);
        if (signedIn)
            TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        // Counts how often the client reports the end of the session; once is right for a failed
        // refresh, and zero in the other rows.
        int expired = 0;
        client().setSessionExpiredCallback([&expired] { ++expired; });
        // The known words choose a prepared reply. Any other text that is not empty is sent as the
        // JSON body itself, which is how the user record and "[]" get here. An empty situation
        // registers nothing.
        if (situation == "empty")
            m_backend->on("GET", "/auth/me", Reply::empty());
        else if (situation == "garbage")
            m_backend->on("GET", "/auth/me", Reply::text("garbage", 200, "text/plain"));
        else if (situation == "500")
            m_backend->on("GET", "/auth/me", Reply::error(500, QStringLiteral("down")));
        else if (situation == "401") {
            // A 401 makes the client try a refresh, so that path needs a refusal too: only when
            // both fail is the session over.
            m_backend->on("GET", "/auth/me", Reply::error(401, QStringLiteral("expired")));
            m_backend->on("POST", "/auth/refresh", Reply::error(401, QStringLiteral("dead")));
        } else if (situation == "gone") {
            m_backend.reset();
            client().setBaseUrl(TestSupport::unreachableBaseUrl());
        }
        else if (!situation.isEmpty())
            m_backend->on("GET", "/auth/me", raw(situation.toUtf8()));

        TestSupport::LogCapture log;
        QString outcome;
        try {
            outcome = text(await(client().me()));
        } catch (...) {
            // No row expects brackets, so an exception escaping from me() shows up as a mismatch
            // that names its kind.
            outcome = QStringLiteral("[%1]").arg(errorKind(std::current_exception()));
        }
        QCOMPARE(outcome, result);
        QVERIFY2(logged.isEmpty() ? !log.contains(QStringLiteral("signed-in user")) : log.contains(logged), qPrintable(log.lines().join(u'\n')));

        // Without a token the answer is known in advance, and the client must not ask the server.
        if (!signedIn)
            QVERIFY(m_backend->requests().isEmpty());
        // Only the refused refresh ends the session: tokens gone from memory and storage, callback
        // called once. After a server error, an unusable reply or a lost connection the tokens
        // stay, so a passing fault does not sign the user out.
        if (situation == "401") {
            QVERIFY(!client().accessToken());
            QVERIFY(m_storage->values.isEmpty());
            QCOMPARE(expired, 1);
        } else {
            QCOMPARE(client().hasAccessToken(), signedIn);
            QCOMPARE(expired, 0);
        }
        // Reads the first request, which in the expired case is the one sent with the old token.
        // The guard leaves out the row whose backend is gone and the one that sent nothing.
        if (m_backend && signedIn)
            QCOMPARE(m_backend->requestsTo("GET", "/auth/me").first().header("Authorization"), QByteArray("Bearer tok"));
    }
};

// Runs with a QCoreApplication, which gives the awaited network calls an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TstApiCatalogue)
#include "tst_api_catalogue.moc"
