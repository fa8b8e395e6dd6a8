// Every record keeps its list text: after each route that writes, no record of any kind is left
// without it, on both engines.
#include "server_harness.h"

#include "resources/list_text.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace harness;

namespace {

// Turns each single quote into a double quote before parsing, so a fixture cannot hold an
// apostrophe as plain text; {'a':1} is parsed as {"a":1}.
Json js(const char *singleQuoted) { return Json::parse(QByteArray(singleQuoted).replace('\'', '"').constData()); }
QByteArray dumped(const char *singleQuoted) { return QByteArray::fromStdString(js(singleQuoted).dump()); }

// Pairs of URL path and request body. The path also serves as the key in m_ids and as the {kind}
// placeholder in the test paths, so one name has to fit all three uses.
const char *const kBodies[][2] = {
    {"work-logs", "{'project_name':'Survey','start_time':'2025-03-07T09:00:00.000','end_time':'2025-03-07T17:30:00.000',"
                  "'hourly_rate':40.0,'daily_flat_rate':0.0,'break_minutes':30,'include_break':false,'saved_tax':21.0}"},
    {"clients", "{'name':'Acme','email':'office@acme.example','address':'Main 1, Town','phone':null,'website':null,'logo':'TE9HTw=='}"},
    {"expenses", "{'description':'Printer','category':'Hardware','amount':120.5,'tax_percent':21.0,'expense_date':'2025-03-07',"
                 "'receipt_url':null}"},
    {"invoices", "{'invoice_number':'2025-001','client_name':'Acme','client_email':null,'client_address':'','issue_date':'2025-03-07',"
                 "'due_date':'2025-03-21','status':'Sent','line_items':[{'description':'Survey','hours':7.5,'rate':40.0,"
                 "'amount':300.0}],'tax_percent':21.0,'total_amount':363.0,'notes':''}"},
    {"estimates", "{'estimate_number':'Q-7','client_name':'Acme','client_email':null,'client_address':null,"
                  "'issue_date':'2025-03-01','status':'Draft','line_items':[{'description':'Survey','hours':2.0,"
                  "'rate':40.0,'amount':80.0}],'tax_percent':21.0,'total_amount':96.8,'notes':null}"},
};

QByteArray bodyOf(const QString &resource, const char *change = nullptr)
{
    for (const auto &[name, body] : kBodies) {
        if (resource == QLatin1String(name)) {
            Json json = js(body);
            // Relies on Json keeping members in the order they were written: for work-logs the
            // first is project_name, while sorted by name it would be break_minutes, which takes a
            // number and not a text.
            if (change) // the first member is a required text of every kind
                json[json.begin().key()] = change;
            return QByteArray::fromStdString(json.dump());
        }
    }
    // An unknown path yields an empty body, not an error.
    return {};
}

} // namespace

// Sends one write at a time and counts after it the records that lack list text. initTestCase
// creates one record of each kind and notes its id; the data rows then run in the order they were
// added and share those records, so a row that needs a record has to stand before the delete rows.
class ServerListText : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    // Declared after m_scratch, so it is destroyed before it: the server goes before the database
    // it works on.
    ServerProcess m_server;
    std::unique_ptr<Client> m_client;
    Account m_user;
    QHash<QString, QString> m_ids; // one record of each kind, by its path

    // Records of any user, in any list-text table, that have no text.
    int recordsWithoutText()
    {
        int missing = 0;
        for (const char *table : tolvar::kListTextTables) {
            QSqlQuery q(m_scratch.sql());
            // The table name is pasted into the statement because SQL placeholders stand for
            // values, not for names.
            if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE reply_json IS NULL").arg(QLatin1String(table))) || !q.next()) {
                qWarning() << table << q.lastError().text();
                // No count can be -1, so a failed query fails the comparison with 0 instead of
                // passing as nothing missing.
                return -1;
            }
            missing += q.value(0).toInt();
        }
        return missing;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        QVERIFY2(m_server.start(serverArguments(m_scratch, {QStringLiteral("--register-limit"), QStringLiteral("1000")}), &error),
                 qPrintable(error));
        m_client = std::make_unique<Client>(m_server.apiUrl());
        m_user = registerAccount(*m_client, QStringLiteral("listtext"));
        for (const auto &[resource, body] : kBodies) {
            const Reply created = m_client->send("POST", QLatin1Char('/') + QLatin1String(resource), bodyOf(QLatin1String(resource)),
                                                 m_user.accessToken);
            EXPECT_STATUS(created, 201);
            m_ids.insert(QLatin1String(resource), QString::fromStdString(created.json()["id"].get<std::string>()));
        }
    }

    void everyWriteKeepsTheListText_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path"); // "{kind}" stands for the id of the record of that kind
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        for (const auto &[resource, body] : kBodies)
            QTest::addRow("create %s", resource) << QByteArray("POST") << QStringLiteral("/%1").arg(QLatin1String(resource))
                                                 << bodyOf(QLatin1String(resource)) << 201;
        // Both %1 marks get the path, so clients gives /clients/{clients}; the part in braces is
        // swapped for the real id when the row runs.
        for (const auto &[resource, body] : kBodies)
            QTest::addRow("update %s", resource) << QByteArray("PUT") << QStringLiteral("/%1/{%1}").arg(QLatin1String(resource))
                                                 << bodyOf(QLatin1String(resource), "changed") << 200;
        QTest::newRow("invoice paid") << QByteArray("PATCH") << QStringLiteral("/invoices/{invoices}/status")
                                      << dumped("{'status':'Paid'}") << 200;
        QTest::newRow("profile") << QByteArray("PATCH") << QStringLiteral("/profiles/me")
                                 << dumped("{'company':'Acme','address':{'street':'Main 1','postal':'1000','city':'Town','country':'Land'},'is_24h':true}")
                                 << 200;
        QTest::newRow("support ticket") << QByteArray("POST") << QStringLiteral("/support-tickets")
                                        << dumped("{'name':'Ana','message':'Hello','email':null}") << 201;
        QTest::newRow("sign-in") << QByteArray("POST") << QStringLiteral("/auth/login") << QByteArray() << 200;
        // These rows have to come last: once they have run, the ids in m_ids name records that are
        // gone.
        for (const auto &[resource, body] : kBodies)
            QTest::addRow("delete %s", resource) << QByteArray("DELETE") << QStringLiteral("/%1/{%1}").arg(QLatin1String(resource))
                                                 << QByteArray() << 204;
    }

    void everyWriteKeepsTheListText()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Paths without braces pass through unchanged; /invoices/{invoices}/status gets the id
        // noted by initTestCase.
        for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it)
            path.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
        if (path == QLatin1String("/auth/login"))
            body = QByteArray::fromStdString(Json{{"email", m_user.email.toStdString()}, {"password", m_user.password.toStdString()}}.dump());
        EXPECT_STATUS(m_client->send(method, path, body, m_user.accessToken), status);
        // Counts over all users and list tables, so a write that strips the text of some other
        // record fails the row too.
        QCOMPARE(recordsWithoutText(), 0);
    }
};

QTEST_GUILESS_MAIN(ServerListText)
#include "tst_server_list_text.moc"
