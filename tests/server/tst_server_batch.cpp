// Many work logs in one request (an import): all stored in one transaction or none, each
// checked as a single create checks it, always for the signed-in user.
#include "server_harness.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace harness;

namespace {

Json batchOf(const Json &logs) { return Json{{"logs", logs}}; }

Json logs(int count, const QString &project = QStringLiteral("Import"))
{
    Json all = Json::array();
    for (int i = 0; i < count; ++i) {
        const QString day = QStringLiteral("2024-01-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        all.push_back(workLogBody(QStringLiteral("%1 %2").arg(project).arg(i), day + QStringLiteral("T09:00:00.000"),
                                  day + QStringLiteral("T17:00:00.000")));
    }
    return all;
}

} // namespace

class ServerBatch : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    ServerProcess m_server;
    std::unique_ptr<Client> m_client;

    Client &client() { return *m_client; }
    Json list(const QString &token) { return client().get(QStringLiteral("/work-logs"), token).json(); }

    bool run(const QString &statement)
    {
        QSqlQuery q(m_scratch.sql());
        if (q.exec(statement))
            return true;
        qWarning() << q.lastError().text();
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        QVERIFY2(m_server.start(serverArguments(m_scratch, {QStringLiteral("--register-limit"), QStringLiteral("1000")}), &error),
                 qPrintable(error));
        m_client = std::make_unique<Client>(m_server.apiUrl());
    }

    // The reply holds the stored records in the order sent, each as a single create returns
    // it; the list then holds them too. A user id in a body changes nothing.
    void storesEveryLogForTheSignedInUser()
    {
        const Account user = registerAccount(client(), QStringLiteral("batch"));
        const Account other = registerAccount(client(), QStringLiteral("batch-other"));
        Json sent = logs(3);
        sent[1]["user_id"] = other.id.toStdString();
        const Reply created = client().post(QStringLiteral("/work-logs/batch"), batchOf(sent), user.accessToken);
        EXPECT_STATUS(created, 201);
        const Json stored = created.json()["logs"];
        QCOMPARE(stored.size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) {
            Json withoutId = stored[i];
            withoutId.erase("id");
            Json expected = sent[i];
            expected.erase("user_id");
            QCOMPARE(QString::fromStdString(withoutId.dump()), QString::fromStdString(expected.dump()));
            const QString id = QString::fromStdString(stored[i]["id"].get<std::string>());
            QCOMPARE(client().get(QStringLiteral("/work-logs/") + id, user.accessToken).json(), stored[i]);
            EXPECT_STATUS(client().get(QStringLiteral("/work-logs/") + id, other.accessToken), 404);
        }
        QCOMPARE(list(user.accessToken).size(), size_t(3));
        QCOMPARE(list(other.accessToken), Json::array());
    }

    // One bad log refuses the whole batch, naming it; nothing is stored.
    void aBadLogStoresNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        Json missingStart = logs(3);
        missingStart[2].erase("start_time");
        Json textRate = logs(2);
        textRate[1]["hourly_rate"] = "45";
        Json notAnObject = logs(2);
        notAnObject[0] = 7;
        QTest::newRow("missing start") << QByteArray::fromStdString(batchOf(missingStart).dump()) << 400
                                       << "logs[2]: start_time is required";
        QTest::newRow("rate as text") << QByteArray::fromStdString(batchOf(textRate).dump()) << 400
                                      << "logs[1]: hourly_rate must be a number";
        QTest::newRow("not an object") << QByteArray::fromStdString(batchOf(notAnObject).dump()) << 400
                                       << "logs[0]: must be a work log object";
        QTest::newRow("empty") << QByteArray("{\"logs\":[]}") << 400 << "logs must hold at least one work log";
        QTest::newRow("no list") << QByteArray("{\"logs\":{}}") << 400 << "logs must be a list of work logs";
        QTest::newRow("too many") << QByteArray::fromStdString(batchOf(logs(20001)).dump()) << 413
                                  << "A batch may hold at most 20000 work logs";
        Json huge = logs(1);
        huge[0]["project_name"] = std::string(9 * 1024 * 1024, 'x');
        QTest::newRow("too large") << QByteArray::fromStdString(batchOf(huge).dump()) << 413
                                   << "A batch may hold at most 8 MiB";
    }

    void aBadLogStoresNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        const Account user = registerAccount(client(), QStringLiteral("batch-bad"));
        const Reply refused = client().send("POST", QStringLiteral("/work-logs/batch"), body, user.accessToken);
        EXPECT_STATUS(refused, status);
        QCOMPARE(refused.message(), message);
        QCOMPARE(list(user.accessToken), Json::array());
    }

    // A failure while the rows are written (here the database refuses the third) undoes the
    // rows written before it; so does a batch that would go over the storage quota.
    void aFailureMidBatchStoresNothing()
    {
        const Account user = registerAccount(client(), QStringLiteral("batch-mid"));
        if (onPostgres()) {
            QVERIFY(run(QStringLiteral("CREATE FUNCTION refuse_boom() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                       "IF NEW.project_name = 'boom' THEN RAISE EXCEPTION 'boom'; END IF; RETURN NEW; END $$")));
            QVERIFY(run(QStringLiteral("CREATE TRIGGER refuse_boom BEFORE INSERT ON work_logs FOR EACH ROW EXECUTE FUNCTION refuse_boom()")));
        } else {
            QVERIFY(run(QStringLiteral("CREATE TRIGGER refuse_boom BEFORE INSERT ON work_logs WHEN NEW.project_name = 'boom' "
                                       "BEGIN SELECT RAISE(ABORT, 'boom'); END")));
        }
        Json sent = logs(5);
        sent[2]["project_name"] = "boom";
        const Reply failed = client().post(QStringLiteral("/work-logs/batch"), batchOf(sent), user.accessToken);
        QVERIFY(run(QStringLiteral("DROP TRIGGER refuse_boom") + (onPostgres() ? QStringLiteral(" ON work_logs") : QString())));
        QCOMPARE(failed.status, 500);
        QCOMPARE(list(user.accessToken), Json::array());

        ServerProcess limited;
        QString error;
        QVERIFY2(limited.start(serverArguments(m_scratch, {QStringLiteral("--storage-quota"), QStringLiteral("4096")}), &error),
                 qPrintable(error));
        Client api(limited.apiUrl());
        const Reply overQuota = api.post(QStringLiteral("/work-logs/batch"), batchOf(logs(40)), user.accessToken);
        EXPECT_STATUS(overQuota, 413);
        QCOMPARE(list(user.accessToken), Json::array());
        EXPECT_STATUS(api.post(QStringLiteral("/work-logs/batch"), batchOf(logs(5)), user.accessToken), 201);
        QCOMPARE(list(user.accessToken).size(), size_t(5));
    }

    void signInIsRequired()
    {
        EXPECT_STATUS(client().post(QStringLiteral("/work-logs/batch"), batchOf(logs(1))), 401);
        EXPECT_STATUS(client().post(QStringLiteral("/work-logs/batch"), batchOf(logs(1)), QStringLiteral("not-a-token")), 401);
    }
};

QTEST_GUILESS_MAIN(ServerBatch)
#include "tst_server_batch.moc"
