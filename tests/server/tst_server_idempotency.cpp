// A create sent again with its Idempotency-Key (a retry after a lost reply) gets the first reply
// back and stores nothing new, on both engines; without the header nothing changes.
#include "server_harness.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlQuery>
#include <QtTest>

using namespace harness;

namespace {

// Every single quote becomes a double quote before parsing, so {'name':'Acme'} is read as
// {"name":"Acme"}. No text in these bodies may therefore hold an apostrophe.
Json js(const char *singleQuoted) { return Json::parse(QByteArray(singleQuoted).replace('\'', '"').constData()); }

// The key goes into the header list unchecked, so the malformed values of aMalformedKeyIsRefused
// are passed on as they stand.
QList<QPair<QByteArray, QByteArray>> keyed(const QByteArray &key) { return {{"Idempotency-Key", key}}; }

// The create routes and a body each; `table` is where one create adds one row.
struct Create
{
    // Also names the data row of the repeat test, so a failure shows which route it came from.
    const char *path;
    // The table needs a user_id column, since rowsOf counts by it.
    const char *table;
    const char *body;
};

// Tests pick entries by position: 0 is the work log, 2 the client, 4 the invoice, so new entries
// belong at the end. The batch holds a single log to keep to one row per create. Each body must
// contain a word that the repeat test replaces, or its changed body would equal the first.
const Create kCreates[] = {
    {"/work-logs", "work_logs",
     "{'project_name':'Survey','start_time':'2025-03-07T09:00:00.000','end_time':'2025-03-07T17:30:00.000',"
     "'hourly_rate':40.0,'daily_flat_rate':0.0,'break_minutes':30,'include_break':false,'saved_tax':21.0}"},
    {"/work-logs/batch", "work_logs",
     "{'logs':[{'project_name':'Import','start_time':'2025-03-08T09:00:00.000','end_time':'2025-03-08T12:00:00.000',"
     "'hourly_rate':40.0,'daily_flat_rate':0.0,'break_minutes':0,'include_break':false,'saved_tax':21.0}]}"},
    {"/clients", "clients", "{'name':'Acme','email':'office@acme.example','address':'Main 1, Town','phone':null,'website':null,'logo':null}"},
    {"/expenses", "expenses",
     "{'description':'Printer','category':'Hardware','amount':120.5,'tax_percent':21.0,'expense_date':'2025-03-07','receipt_url':null}"},
    {"/invoices", "invoices",
     "{'invoice_number':'2025-001','client_name':'Acme','client_email':null,'client_address':'','issue_date':'2025-03-07',"
     "'due_date':'2025-03-21','status':'Sent','line_items':[{'description':'Survey','hours':7.5,'rate':40.0,"
     "'amount':300.0}],'tax_percent':21.0,'total_amount':363.0,'notes':''}"},
    {"/support-tickets", "support_tickets", "{'name':'Ana','message':'The printer is on fire','email':null}"},
};

// Parsing and dumping the same entry gives the same bytes each time, which lets a repeat count as
// the same request.
QByteArray bodyOf(const Create &create) { return QByteArray::fromStdString(js(create.body).dump()); }

} // namespace

// The tests share one server and one database. They stay apart because each registers new accounts
// and counts rows by user id, so records left by an earlier test do not disturb a later one.
class ServerIdempotency : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    // Declared after the scratch database and before the client: members are destroyed in reverse
    // order, so the database outlives the server that uses it.
    ServerProcess m_server;
    std::unique_ptr<Client> m_client;
    int m_keys = 0;

    Client &client() { return *m_client; }
    // The counter separates keys within a run and the time separates runs: the first key looks
    // like key-1-1741338000000.
    QByteArray freshKey() { return "key-" + QByteArray::number(++m_keys) + '-' + QByteArray::number(QDateTime::currentMSecsSinceEpoch()); }

    // Reads the database directly, so a wrong API answer cannot hide a stored row. A failed query
    // gives -1, which no expected count equals, instead of passing for an empty table.
    qint64 rowsOf(const QString &table, const QString &userId)
    {
        QSqlQuery q(m_scratch.sql());
        // A placeholder can bind a value but not a table name, so the name is pasted into the
        // statement. Pass only names written in this file.
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE user_id = ?").arg(table));
        q.addBindValue(userId);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toLongLong();
    }

private Q_SLOTS:
    // The register limit is raised because nearly every test, and every data row, signs up a new
    // account. The support address is the one whose mails the ticket case counts. If a check fails
    // here, Qt Test runs none of the tests, so none meets an empty m_client.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        QVERIFY2(m_server.start(serverArguments(m_scratch, {QStringLiteral("--register-limit"), QStringLiteral("1000"),
                                                            QStringLiteral("--support-email"), QStringLiteral("desk@example.org")}),
                                &error),
                 qPrintable(error));
        m_client = std::make_unique<Client>(m_server.apiUrl());
    }

    void aRepeatGetsTheFirstReplyAndStoresNothing_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kCreates)); ++i)
            QTest::newRow(kCreates[i].path) << i;
    }

    void aRepeatGetsTheFirstReplyAndStoresNothing()
    {
        QFETCH(int, index);
        const Create &create = kCreates[index];
        // A new account starts with no rows, which is why the count after the first create must be
        // exactly 1.
        const Account user = registerAccount(client(), QStringLiteral("idem"));
        const QByteArray key = freshKey();
        // Counts what has reached the outbox so far. The outbox is shared by the whole run, so the
        // test compares against the count taken before its first request.
        auto deskMails = [this] { return int(mails(m_scratch.outbox(), QStringLiteral("desk@example.org")).size()); };
        const int mailsBefore = deskMails();
        const int mailed = QLatin1String(create.table) == QLatin1String("support_tickets") ? 1 : 0;
        const Reply first = client().send("POST", QLatin1String(create.path), bodyOf(create), user.accessToken,
                                          "application/json", keyed(key));
        EXPECT_STATUS(first, 201);
        QVERIFY(first.header("Idempotency-Replayed").isEmpty());
        const qint64 rows = rowsOf(QLatin1String(create.table), user.id);
        QCOMPARE(rows, 1);
        // The mail may arrive after the reply, so this polls. It must be there before the repeat
        // is sent, or a late first mail could be taken for a second one.
        QTRY_COMPARE(deskMails(), mailsBefore + mailed);

        const Reply again = client().send("POST", QLatin1String(create.path), bodyOf(create), user.accessToken,
                                          "application/json", keyed(key));
        EXPECT_STATUS(again, 201);
        // Compares the raw bytes, so a new record id or even another field order would fail.
        QCOMPARE(again.body, first.body);
        QCOMPARE(again.header("Idempotency-Replayed"), QByteArray("true"));
        QCOMPARE(rowsOf(QLatin1String(create.table), user.id), rows);
        // A ticket's mail went out the first time only.
        QTest::qWait(200);
        // Polling would pass at once here, since the count is already right. Only a fixed wait
        // gives an unwanted second mail time to show up.
        QCOMPARE(deskMails(), mailsBefore + mailed);

        // The same key with another body is another request: refused, nothing stored.
        QByteArray changed = bodyOf(create);
        // The match is case-sensitive: the ticket's "printer" stays, and its body changes through
        // "fire" to "ice". The work log changes through Survey, the batch through Import, the
        // client through Acme, the expense through Printer.
        changed.replace("Survey", "Audit").replace("Acme", "Umbrella").replace("Printer", "Desk").replace("fire", "ice").replace("Import", "Export");
        // Catches a new entry without any of these words; it would send the same body and get a
        // replay instead of 409.
        QVERIFY(changed != bodyOf(create));
        const Reply other = client().send("POST", QLatin1String(create.path), changed, user.accessToken, "application/json", keyed(key));
        EXPECT_STATUS(other, 409);
        QCOMPARE(rowsOf(QLatin1String(create.table), user.id), rows);

        // Without a key every request is a create of its own, as before.
        EXPECT_STATUS(client().send("POST", QLatin1String(create.path), bodyOf(create), user.accessToken), 201);
        EXPECT_STATUS(client().send("POST", QLatin1String(create.path), bodyOf(create), user.accessToken), 201);
        // One row from the keyed create and two from the unkeyed ones make 3, although all the
        // bodies are equal.
        QCOMPARE(rowsOf(QLatin1String(create.table), user.id), rows + 2);
    }

    // Keys are the user's own: another account's same key creates its own record and never sees
    // the first account's reply.
    void keysBelongToTheirUser()
    {
        const Create &create = kCreates[0];
        const Account ana = registerAccount(client(), QStringLiteral("idem-ana"));
        const Account ben = registerAccount(client(), QStringLiteral("idem-ben"));
        const QByteArray key = "shared-key";
        const Reply forAna = client().send("POST", QLatin1String(create.path), bodyOf(create), ana.accessToken, "application/json", keyed(key));
        const Reply forBen = client().send("POST", QLatin1String(create.path), bodyOf(create), ben.accessToken, "application/json", keyed(key));
        EXPECT_STATUS(forAna, 201);
        EXPECT_STATUS(forBen, 201);
        QVERIFY(forBen.header("Idempotency-Replayed").isEmpty());
        // A reply handed over from Ana's account would carry her record id.
        QVERIFY(forAna.json()["id"] != forBen.json()["id"]);
        QCOMPARE(rowsOf(QStringLiteral("work_logs"), ben.id), 1);
    }

    void aMalformedKeyIsRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("status");
        // An empty value counts as a malformed key, not as a missing header, which would let the
        // create through.
        QTest::newRow("empty") << QByteArray("") << 400;
        // With the 255 character row below, this pins the limit from both sides: 255 is the
        // longest key accepted.
        QTest::newRow("256 characters") << QByteArray(256, 'k') << 400;
        QTest::newRow("a space inside") << QByteArray("two words") << 400;
        QTest::newRow("a control character") << QByteArray("tab\there") << 400;
        // The two escaped bytes are one UTF-8 letter. The escape ends at the s because that is no
        // hex digit; a letter from a to f there would be read as part of it.
        QTest::newRow("not ASCII") << QByteArray("schl\xc3\xbcssel") << 400;
        QTest::newRow("255 characters") << QByteArray(255, 'k') << 201;
        QTest::newRow("a UUID") << QByteArray("0b7f3c9e-2d41-4a8e-9c3b-5e6f7a8b9c0d") << 201;
    }

    void aMalformedKeyIsRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, status);
        const Account user = registerAccount(client(), QStringLiteral("idem-bad"));
        EXPECT_STATUS(client().send("POST", QStringLiteral("/clients"), bodyOf(kCreates[2]), user.accessToken, "application/json", keyed(key)),
                      status);
        // The status alone would not show whether a refused request had stored its client anyway,
        // so the table is checked too.
        QCOMPARE(rowsOf(QStringLiteral("clients"), user.id), status == 201 ? 1 : 0);
    }

    // A create that fails keeps nothing under its key: the quota refusal rolls the key back with
    // the record, so the same key works once there is room.
    void aRefusedCreateLeavesTheKeyFree()
    {
        // A second process on the same scratch database, running beside m_server, so the small
        // quota touches no other test.
        ServerProcess small;
        QString error;
        QVERIFY2(small.start(serverArguments(m_scratch, {QStringLiteral("--storage-quota"), QStringLiteral("200")}), &error),
                 qPrintable(error));
        Client smallClient(small.apiUrl());
        const Account user = registerAccount(smallClient, QStringLiteral("idem-quota"));
        const QByteArray key = freshKey();
        const QByteArray body = bodyOf(kCreates[4]); // an invoice: more than 200 bytes
        EXPECT_STATUS(smallClient.send("POST", QStringLiteral("/invoices"), body, user.accessToken, "application/json", keyed(key)), 413);
        // The restart drops the quota option but keeps the database, so the account, its token and
        // anything left under the key carry over to the second try.
        small.stop();
        QVERIFY2(small.start(serverArguments(m_scratch), &error), qPrintable(error));
        // The restarted server may listen on another port.
        smallClient.setBase(small.apiUrl());
        const Reply stored = smallClient.send("POST", QStringLiteral("/invoices"), body, user.accessToken, "application/json", keyed(key));
        EXPECT_STATUS(stored, 201);
        // No replay header means the record was created now, not answered from something kept at
        // the refusal.
        QVERIFY(stored.header("Idempotency-Replayed").isEmpty());
        QCOMPARE(rowsOf(QStringLiteral("invoices"), user.id), 1);
    }

    // A key is kept for a day; after that the same key is a new create.
    void aKeyOlderThanADayIsFreeAgain()
    {
        const Account user = registerAccount(client(), QStringLiteral("idem-old"));
        const QByteArray key = freshKey();
        const QByteArray body = bodyOf(kCreates[0]);
        EXPECT_STATUS(client().send("POST", QStringLiteral("/work-logs"), body, user.accessToken, "application/json", keyed(key)), 201);
        // Ages the key instead of waiting: 24 * 3600 * 1000 + 1000 = 86,401,000 ms, one second
        // more than a day.
        QVERIFY(m_scratch.exec(QStringLiteral("UPDATE idempotency_keys SET created_at = created_at - ? WHERE user_id = ?"),
                               {qint64(24 * 3600 * 1000 + 1000), user.id}));
        const Reply later = client().send("POST", QStringLiteral("/work-logs"), body, user.accessToken, "application/json", keyed(key));
        EXPECT_STATUS(later, 201);
        QVERIFY(later.header("Idempotency-Replayed").isEmpty());
        // Only the key runs out; the record it created stays, so the second create makes two.
        QCOMPARE(rowsOf(QStringLiteral("work_logs"), user.id), 2);
    }

    // The same save sent on several connections at once (a client that gave up waiting and sent
    // again) stores one record; every sender gets its reply.
    void simultaneousRepeatsStoreOneRecord()
    {
        const Account user = registerAccount(client(), QStringLiteral("idem-race"));
        const QByteArray key = freshKey();
        const QByteArray body = bodyOf(kCreates[0]);
        // Client::send hands back a finished reply, so its requests could not overlap. Posting
        // through a network manager returns at once.
        QNetworkAccessManager network;
        QList<QNetworkReply *> replies;
        // Qt opens up to six parallel HTTP/1.1 connections to one host; further requests would
        // wait in its queue.
        for (int i = 0; i < 6; ++i) {
            QNetworkRequest request(QUrl(m_server.apiUrl().toString() + QStringLiteral("/work-logs")));
            request.setRawHeader("Content-Type", "application/json");
            request.setRawHeader("Authorization", "Bearer " + user.accessToken.toUtf8());
            request.setRawHeader("Idempotency-Key", key);
            replies.append(network.post(request, body));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.cbegin(), replies.cend(), [](QNetworkReply *r) { return r->isFinished(); }),
                                 30000);
        // Equal bodies collapse in the set, so a size of 1 means that all six senders got the same
        // reply.
        QSet<QByteArray> bodies;
        for (QNetworkReply *reply : std::as_const(replies)) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
            bodies.insert(reply->readAll());
            reply->deleteLater();
        }
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(rowsOf(QStringLiteral("work_logs"), user.id), 1);
    }

    // Deleting the account takes its kept replies with it.
    void accountDeletionDropsTheKeys()
    {
        const Account user = registerAccount(client(), QStringLiteral("idem-gone"));
        EXPECT_STATUS(client().send("POST", QStringLiteral("/work-logs"), bodyOf(kCreates[0]), user.accessToken, "application/json",
                                    keyed(freshKey())),
                      201);
        // Shows that a key was really kept, so the 0 after the deletion means something.
        QCOMPARE(rowsOf(QStringLiteral("idempotency_keys"), user.id), 1);
        EXPECT_STATUS(client().send("DELETE", QStringLiteral("/account"),
                                    QByteArray::fromStdString(Json{{"password", user.password.toStdString()}}.dump()),
                                    user.accessToken),
                      204);
        QCOMPARE(rowsOf(QStringLiteral("idempotency_keys"), user.id), 0);
    }
};

// Runs on a QCoreApplication: the network code gets its event loop, and no display is needed.
QTEST_GUILESS_MAIN(ServerIdempotency)
#include "tst_server_idempotency.moc"
