#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "fake_backend.h"
#include "settle.h"
#include "test_helpers.h"
#include "core/timetracking/tolvar_refresh.h"
#include "core/timetracking/work_logs_controller.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

using namespace tolvar;

namespace {

Json workLog(const char *id, const char *project)
{
    return Json{{"id", id},
                {"project_name", project},
                {"start_time", "2025-03-07T09:00:00.000"},
                {"end_time", "2025-03-07T17:30:00.000"},
                {"hourly_rate", 0.0},
                {"daily_flat_rate", 0.0},
                {"break_minutes", 30},
                {"include_break", false},
                {"saved_tax", 21.0},
                {"user_id", "u-1"}};
}

// The outcome of each reply the app's client has received, recorded as it arrives (the
// client frees a reply once read).
struct Deliveries
{
    QObject context;
    QList<QNetworkReply::NetworkError> errors;

    Deliveries()
    {
        QObject::connect(&ApiClient::instance().network(), &QNetworkAccessManager::finished, &context,
                         [this](QNetworkReply *reply) { errors << reply->error(); });
    }
};

QStringList ids(const WorkLogList &logs)
{
    QStringList out;
    for (const WorkLog &log : logs)
        out << log.id().value_or(QString());
    return out;
}

// A reply long enough to be read on a worker thread: `count` logs as the backend writes them.
QByteArray longReply(int count)
{
    Json logs = Json::array();
    for (int i = 0; i < count; ++i)
        logs.push_back(workLog(QByteArray::number(i).constData(), i % 2 ? "Website" : "Café"));
    return TolvarJson::dump(logs);
}

// What the general reader makes of a reply: the list as text, or the kind and text of its error.
QString generalReading(const QByteArray &body, const QByteArray &contentType)
{
    try {
        return TestSupport::jsonText(
            Json(ApiClient::requireListOfObjects(ApiClient::_decode(200, body, contentType), "getWorkLogs")));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        return TestSupport::errorKind(error) + QStringLiteral(": ") + errorText(error);
    }
}

} // namespace

class TstWorkLogsController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        TestSupport::useFakeBackend(*m_backend);
        TestSupport::signIn();
    }
    void cleanup() { m_backend.reset(); }

    void refreshReplacesLogsAsReceived()
    {
        const Json reply = Json::array({workLog("b", "Beta"), workLog("a", "Alpha")});
        m_backend->on("GET", "/work-logs", FakeBackend::Reply::json(reply));
        WorkLogsController controller;
        QList<bool> loadingSeen;
        connect(&controller, &WorkLogsController::changed, this,
                [&]() { loadingSeen << controller.isLoading(); });

        QCoro::waitFor(controller.refresh());

        QCOMPARE(loadingSeen, (QList<bool>{true, false}));
        QCOMPARE(ids(controller.logs()), (QStringList{"b", "a"}));
        // Every member kept, in the backend's order.
        QCOMPARE(TestSupport::jsonText(controller.logs().front().toJson()), TestSupport::jsonText(reply[0]));
    }

    void failedRefreshKeepsListAndLogs()
    {
        m_backend->enqueue("GET", "/work-logs", FakeBackend::Reply::json(Json::array({workLog("a", "Alpha")})));
        m_backend->enqueue("GET", "/work-logs", FakeBackend::Reply::error(500, QStringLiteral("database down")));
        m_backend->enqueue("GET", "/work-logs", FakeBackend::Reply::json(Json::object())); // wrong shape
        WorkLogsController controller;
        QCoro::waitFor(controller.refresh());

        TestSupport::LogCapture log;
        QCoro::waitFor(controller.refresh());
        QVERIFY(log.contains(QStringLiteral("WorkLogs refresh error: database down")));
        QCoro::waitFor(controller.refresh());
        QCOMPARE(log.lines().filter(QStringLiteral("WorkLogs refresh error: ")).size(), 2);

        QCOMPARE(ids(controller.logs()), QStringList{"a"});
        QVERIFY(!controller.isLoading());
    }

    // Reloads are not merged, but a reply never replaces a newer one: the later reload's list
    // stays when the earlier reply arrives last, and the list counts as loading until both end.
    void overlappingRefreshes()
    {
        FakeBackend::Reply slow = FakeBackend::Reply::json(Json::array({workLog("slow", "A")}));
        slow.delayMs = 400;
        m_backend->enqueue("GET", "/work-logs", slow);
        m_backend->enqueue("GET", "/work-logs", FakeBackend::Reply::json(Json::array({workLog("fast", "B")})));
        WorkLogsController controller;
        QStringList seen;
        connect(&controller, &WorkLogsController::changed, this, [&]() {
            seen << QStringLiteral("%1:%2").arg(controller.isLoading()).arg(ids(controller.logs()).join(QLatin1Char(',')));
        });

        auto first = controller.refresh();
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("GET", "/work-logs") == 1; }));
        auto second = controller.refresh();
        QCoro::waitFor(std::move(second));
        QCoro::waitFor(std::move(first));

        QCOMPARE(seen, (QStringList{"1:", "1:", "1:fast", "0:fast"}));
        QCOMPARE(ids(controller.logs()), QStringList{"fast"});
    }

    // One account's logs never outlive its session: dropped at once when it ends, a reply to a
    // reload started before then is not shown, and the next account's list is loaded.
    void accountChangeDropsLogsAndReloads()
    {
        AppControllers controllers{PlatformServices{}};
        controllers.account().setAccount(QStringLiteral("u-a"));
        m_backend->enqueue("GET", "/work-logs", FakeBackend::Reply::json(Json::array({workLog("a1", "Alpha")})));
        WorkLogsController &controller = controllers.get<WorkLogsController>();
        QVERIFY(TestSupport::waitUntil([&] { return ids(controller.logs()) == QStringList{"a1"}; }));

        FakeBackend::Reply late = FakeBackend::Reply::json(Json::array({workLog("a1", "Alpha"), workLog("a2", "Alpha")}));
        late.delayMs = 300;
        m_backend->enqueue("GET", "/work-logs", late);
        Deliveries delivered;
        tolvarRefresh().send();
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("GET", "/work-logs") == 2; }));
        QSignalSpy changed(&controller, &WorkLogsController::changed);
        controllers.account().setAccount(std::nullopt);
        QCOMPARE(changed.size(), 1); // at once, inside the change
        QVERIFY(controller.logs().empty());

        // The signed-out account's late reply arrives, whole, and is not shown.
        QVERIFY(TestSupport::waitUntil([&] { return delivered.errors.size() == 1; }));
        QCOMPARE(delivered.errors.first(), QNetworkReply::NoError);
        QVERIFY(controller.logs().empty());
        QVERIFY(!controller.isLoading());

        m_backend->enqueue("GET", "/work-logs", FakeBackend::Reply::json(Json::array({workLog("b1", "Beta")})));
        controllers.account().setAccount(QStringLiteral("u-b"));
        QVERIFY(TestSupport::waitUntil([&] { return ids(controller.logs()) == QStringList{"b1"}; }));
        QCOMPARE(m_backend->count("GET", "/work-logs"), 3);
    }

    void controllerGoneBeforeReply()
    {
        FakeBackend::Reply slow = FakeBackend::Reply::json(Json::array({workLog("a", "A")}));
        slow.delayMs = 200;
        m_backend->on("GET", "/work-logs", slow);
        TestSupport::LogCapture log;
        Deliveries delivered;
        auto controller = std::make_unique<WorkLogsController>();
        controller->attach();
        controller.reset();
        QCOMPARE(tolvarRefresh().listenerCount(), 0);
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("GET", "/work-logs") == 1; }));
        // The reply arrives for a controller that no longer exists: it is dropped quietly.
        QVERIFY(TestSupport::waitUntil([&] { return delivered.errors.size() == 1; }));
        QCOMPARE(delivered.errors.first(), QNetworkReply::NoError);
        QCoreApplication::processEvents();
        QVERIFY2(!log.contains(QStringLiteral("WorkLogs refresh error")), qPrintable(log.lines().join(u'\n')));
    }

    void attachSubscribesOnce()
    {
        m_backend->on("GET", "/work-logs", FakeBackend::Reply::json(Json::array()));
        WorkLogsController controller;
        controller.attach();
        controller.attach();
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("GET", "/work-logs") == 2 && !controller.isLoading(); }));
        QCOMPARE(tolvarRefresh().listenerCount(), 1);

        tolvarRefresh().send();
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("GET", "/work-logs") == 3 && !controller.isLoading(); }));
        QTest::qWait(100);
        QCOMPARE(m_backend->count("GET", "/work-logs"), 3);

        controller.dispose();
        QCOMPARE(tolvarRefresh().listenerCount(), 0);
        tolvarRefresh().send();
        QTest::qWait(100);
        QCOMPARE(m_backend->count("GET", "/work-logs"), 3);
    }

    void refreshEventIsDeliveredLater()
    {
        int a = 0, b = 0, late = 0;
        auto subA = tolvarRefresh().subscribe([&]() { ++a; });
        auto subB = tolvarRefresh().subscribe([&]() { ++b; });
        tolvarRefresh().send();
        QCOMPARE(a, 0); // never inside the send
        subB.cancel();  // gone before delivery: not delivered
        auto subLate = tolvarRefresh().subscribe([&]() { ++late; }); // not a listener at the send
        QCoreApplication::processEvents();
        QCOMPARE(a, 1);
        QCOMPARE(b, 0);
        QCOMPARE(late, 0);

        {
            auto moved = std::move(subA);
            QVERIFY(!subA.isActive());
        } // the moved-to handle cancels on destruction
        subLate.cancel();
        QCOMPARE(tolvarRefresh().listenerCount(), 0);
        tolvarRefresh().send(); // nobody listens: lost
        auto after = tolvarRefresh().subscribe([&]() { ++late; });
        QCoreApplication::processEvents();
        QCOMPARE(late, 0);
    }

    // Long replies are read by the quick reader; whatever it declines takes the general way, so a
    // damaged reply fails with the very error (kind and text) it failed with before, and the
    // list stays as it was; a reply the general reader takes is taken the same way.
    void longReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        const QByteArray reply = longReply(3000);
        QVERIFY(reply.size() > 256 * 1024);
        const qsizetype middle = reply.indexOf(R"({"id":"1500")");
        auto withAt = [&](qsizetype at, const QByteArray &text) { return QByteArray(reply).insert(at, text); };
        const QByteArray json = "application/json";

        QTest::newRow("as sent") << reply << json;
        QTest::newRow("cut off") << reply.left(reply.size() - 40) << json;
        QTest::newRow("cut off in a string") << reply.left(middle + 5) << json;
        QTest::newRow("a number deep in the list") << withAt(middle, "5,") << json;
        QTest::newRow("null deep in the list") << withAt(middle, "null,") << json;
        QTest::newRow("a list deep in the list") << withAt(middle, "[],") << json;
        QTest::newRow("bad literal deep inside") << withAt(middle + 1, R"("x":tru,)") << json;
        QTest::newRow("bad escape deep inside") << withAt(middle + 1, R"("x":"\q",)") << json;
        QTest::newRow("text after the list") << reply + " ok" << json;
        QTest::newRow("an object") << "{\"logs\":" + reply + "}" << json;
        // Taken by the general reader, so taken.
        QTest::newRow("invalid UTF-8 deep inside") << withAt(middle + 1, "\"x\":\"caf\xe9\",") << json;
        QTest::newRow("number beyond 64 bits") << withAt(middle + 1, R"("x":123456789012345678901234567890,)")
                                               << json;
        QTest::newRow("declared Latin-1") << withAt(middle + 1, "\"x\":\"caf\xe9\",")
                                          << QByteArray("application/json; charset=ISO-8859-1");
        QTest::newRow("declared UTF-8") << reply << QByteArray("application/json; charset=UTF-8");
    }

    void longReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        const QString expected = generalReading(body, contentType);
        m_backend->enqueue("GET", "/work-logs", FakeBackend::Reply::json(Json::array({workLog("old", "Alpha")})));
        m_backend->enqueue("GET", "/work-logs", FakeBackend::Reply::text(body, 200, contentType));
        m_backend->enqueue("GET", "/work-logs", FakeBackend::Reply::text(body, 200, contentType));
        WorkLogsController controller;
        QCoro::waitFor(controller.refresh());
        QCOMPARE(ids(controller.logs()), QStringList{"old"});

        const std::exception_ptr error = TestSupport::failureOf(ApiClient::instance().getWorkLogs());
        TestSupport::LogCapture log;
        QCoro::waitFor(controller.refresh());
        if (error) {
            QCOMPARE(TestSupport::errorKind(error) + QStringLiteral(": ") + errorText(error), expected);
            QVERIFY(log.contains(QStringLiteral("WorkLogs refresh error: ") + errorText(error)));
            QCOMPARE(ids(controller.logs()), QStringList{"old"});
        } else {
            QCOMPARE(TestSupport::jsonText(Json(controller.logs().toJson())), expected);
        }
    }

private:
    std::unique_ptr<FakeBackend> m_backend;
};

QTEST_GUILESS_MAIN(TstWorkLogsController)
#include "tst_work_logs_controller.moc"
