#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "fake_backend.h"
#include "memory_stores.h"
#include "test_helpers.h"

#include <QCoro/QCoroTask>
#include <QtTest>

class TstApiClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        m_storage = TestSupport::useFakeBackend(*m_backend);
    }
    void cleanup() { m_backend.reset(); }

    void getSendsContentTypeAndBearer()
    {
        TestSupport::signIn(QStringLiteral("tok"), QStringLiteral("ref"));
        m_backend->on("GET", "/work-logs", FakeBackend::Reply::json(Json::array()));
        const JsonList logs = QCoro::waitFor(ApiClient::instance().getWorkLogs());
        QVERIFY(logs.empty());
        QCOMPARE(m_backend->requests().size(), 1);
        const auto &request = m_backend->requests().first();
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
    }

    void refreshAndRetryOnce()
    {
        TestSupport::signIn(QStringLiteral("old"), QStringLiteral("ref"));
        m_backend->enqueue("GET", "/profiles/me", FakeBackend::Reply::error(401, QStringLiteral("expired")));
        m_backend->enqueue("GET", "/profiles/me", FakeBackend::Reply::json(Json{{"company", "ACME"}}));
        m_backend->on("POST", "/auth/refresh", FakeBackend::Reply::json(Json{{"accessToken", "new"}, {"refreshToken", "ref2"}}));
        const auto profile = QCoro::waitFor(ApiClient::instance().getProfile());
        QVERIFY(profile.has_value());
        QCOMPARE(m_backend->count("GET", "/profiles/me"), 2);
        QCOMPARE(m_backend->count("POST", "/auth/refresh"), 1);
        QCOMPARE(m_backend->requestsTo("GET", "/profiles/me").last().header("Authorization"), QByteArray("Bearer new"));
        QCOMPARE(m_storage->values.value(QStringLiteral("tolvar_refresh_token")), QStringLiteral("ref2"));
    }

    void idIsOnePathSegment()
    {
        TestSupport::signIn();
        m_backend->on("DELETE", "/work-logs/a%2Fb", FakeBackend::Reply::empty(204));
        QCoro::waitFor(ApiClient::instance().deleteWorkLog(QStringLiteral("a/b")));
        QCOMPARE(m_backend->requests().first().path, QStringLiteral("/work-logs/a%2Fb"));
    }

private:
    std::unique_ptr<FakeBackend> m_backend;
    std::shared_ptr<MemoryTokenStorage> m_storage;
};

QTEST_GUILESS_MAIN(TstApiClient)
#include "tst_api_client.moc"
