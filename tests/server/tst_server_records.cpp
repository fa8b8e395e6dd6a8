// The user's records over HTTP: what the app sends comes back unchanged, lists are ordered,
// bad input is refused without changing anything, and no user reaches another's records.
#include "resources/records.h"
#include "server_harness.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

using namespace harness;

namespace {

// JSON written with single quotes, which keeps the fixtures readable (and free of raw strings,
// which moc cannot read).
Json js(const char *singleQuoted) { return Json::parse(QByteArray(singleQuoted).replace('\'', '"').constData()); }

// A complete body that the server accepts for each kind. Tests take a copy and change one member,
// so that this member alone explains the result. Any name that is not one of the first four gets
// the estimate, so a new kind needs its own branch.
Json validBody(const QString &resource)
{
    if (resource == QLatin1String("work-logs"))
        return workLogBody(QStringLiteral("Site survey"), QStringLiteral("2025-03-07T09:00:00.000"),
                           QStringLiteral("2025-03-07T17:30:00.000"));
    if (resource == QLatin1String("clients"))
    {
        Json client = js("{'name':'Acme','email':'office@acme.example','address':null,'phone':null,'website':null,'logo':null}");
        // The address is a text that holds JSON, not a nested object: dump() writes the object out
        // and the result is stored as a string member.
        client["address"] = js("{'street':'Main 1','postal':'1000','city':'Town','country':'Land'}").dump();
        return client;
    }
    if (resource == QLatin1String("expenses"))
        return js("{'description':'Printer','category':'Hardware','amount':120.5,'tax_percent':21.0,'expense_date':'2025-03-07','receipt_url':null}");
    if (resource == QLatin1String("invoices"))
        return js("{'invoice_number':'2025-001','client_name':'Acme','client_email':'office@acme.example','client_address':'','issue_date':'2025-03-07','due_date':'2025-03-21','status':'Sent','line_items':[{'description':'Survey','hours':7.5,'rate':40.0,'amount':300.0}],'tax_percent':21.0,'total_amount':363.0,'notes':''}");
    return js("{'estimate_number':'Q-7','client_name':'Acme','client_email':null,'client_address':null,'issue_date':'2025-03-01','status':'Draft','line_items':[{'description':'Survey','hours':2.0,'rate':40.0,'amount':80.0}],'tax_percent':21.0,'total_amount':96.8,'notes':null}");
}

// The names are URL paths. The database tables are spelled differently, for instance work_logs, so
// these cannot be put into SQL statements as they are.
const QStringList kResources = {QStringLiteral("work-logs"), QStringLiteral("clients"), QStringLiteral("expenses"),
                                QStringLiteral("invoices"), QStringLiteral("estimates")};

// Works on a copy, so the caller's record keeps its id. Without the id a reply can be compared
// directly with the body that was sent.
Json withoutId(Json record)
{
    record.erase("id");
    return record;
}

// Throws if the reply has no text id, so it is meant for replies whose status has already been
// checked.
QString idOf(const Reply &reply) { return QString::fromStdString(reply.json()["id"].get<std::string>()); }

// The full list as the opt-out list must show it: each image member replaced, in its place, by
// whether it holds a non-empty text.
QByteArray withImageFlags(const QByteArray &fullList, const char *image, const char *flag)
{
    // Rebuilds each record member by member instead of erasing the image and adding the flag,
    // which would move the flag to the end. With the order kept, a logo in sixth place becomes
    // has_logo in sixth place and the result can be compared as bytes.
    Json records = Json::parse(fullList.constData());
    for (Json &record : records) {
        Json flagged = Json::object();
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (it.key() == image)
                flagged[flag] = it.value().is_string() && !it.value().get<std::string>().empty();
            else
                flagged[it.key()] = it.value();
        }
        record = flagged;
    }
    return QByteArray::fromStdString(records.dump());
}

// An expense whose receipt is `bytes` long.
Json expenseWithReceipt(qsizetype bytes)
{
    Json body = js("{'description':'Scan','category':'Office','amount':10.0,'tax_percent':21.0,'expense_date':'2025-03-07'}");
    // The letter needs no escape in JSON, so the receipt takes the same number of bytes in the
    // request as in the stored text, and the quota test can reckon in whole KiB.
    body["receipt_url"] = std::string(size_t(bytes), 'Q');
    return body;
}

} // namespace

// Drives one server over HTTP and looks into its database directly where HTTP cannot show
// something or where a row has to be changed behind the server's back. The tests share server and
// database but register new accounts, so their lists start out empty. Two tests start m_server
// again through startServer(), and the quota test runs a second server on the same database.
class ServerRecords : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    // Goes before m_scratch when the test object is destroyed, so the server does not outlive the
    // database.
    ServerProcess m_server;
    std::unique_ptr<Client> m_client;

    Client &client() { return *m_client; }

    // Any status but 200 gives a null Json, which is unequal to an array, even an empty one. A
    // failed request is therefore not mistaken for an empty list.
    Json list(const QString &resource, const QString &token)
    {
        const Reply reply = client().get(QLatin1Char('/') + resource, token);
        return reply.status == 200 ? reply.json() : Json();
    }

    // Returns the new id, or an empty string when the server did not answer 201. QVERIFY cannot be
    // used here, as it returns without a value, so callers have to check the id themselves.
    QString create(const QString &resource, const Json &body, const QString &token)
    {
        const Reply reply = client().post(QLatin1Char('/') + resource, body, token);
        return reply.status == 201 ? idOf(reply) : QString();
    }

    // Also used in the middle of a test to start the server again with the same database and
    // arguments. The client object is kept and pointed at the address of the new run, so accounts
    // and tokens obtained before can be used on.
    bool startServer()
    {
        QString error;
        if (!m_server.start(serverArguments(m_scratch, {QStringLiteral("--register-limit"), QStringLiteral("1000")}), &error)) {
            qWarning() << error;
            return false;
        }
        if (m_client)
            m_client->setBase(m_server.apiUrl());
        else
            m_client = std::make_unique<Client>(m_server.apiUrl());
        return true;
    }

    // Gives the first column of the first row as an int, or -1 if the statement fails or finds no
    // row. The callers compare with 0 or more, so a failure does not pass.
    int scalar(const QString &statement)
    {
        QSqlQuery q(m_scratch.sql());
        return q.exec(statement) && q.next() ? q.value(0).toInt() : -1;
    }

    // The list, byte for byte, must be the single records' replies joined in list order.
    void expectListAgrees(const QString &resource, const QString &token)
    {
        // Asks for each listed record by itself and glues the replies together as [a,b]. Bytes are
        // compared, so a different number form, escape or member order fails. The checks inside
        // return from this helper alone; a caller that goes on afterwards has to ask
        // QTest::currentTestFailed().
        const Reply listed = client().get(QLatin1Char('/') + resource, token);
        EXPECT_STATUS(listed, 200);
        const Json records = listed.json();
        QVERIFY(records.is_array());
        QByteArray joined = "[";
        for (const Json &record : records) {
            const Reply one = client().get(QStringLiteral("/%1/%2").arg(resource, QString::fromStdString(record["id"].get<std::string>())), token);
            EXPECT_STATUS(one, 200);
            // The text starts as a single bracket, so a length above 1 means that a record is
            // already there and a comma is due. With no records the result is [].
            joined += (joined.size() > 1 ? "," : "") + one.body;
        }
        QCOMPARE(listed.body, joined + "]");
    }

    // A statement run as it is, unprepared (PostgreSQL prepares neither TRUNCATE nor ALTER).
    bool run(const QString &statement)
    {
        QSqlQuery q(m_scratch.sql());
        if (q.exec(statement))
            return true;
        qWarning() << q.lastError().text();
        return false;
    }

    // Runs statements with the tables' triggers out of the way, as a database from before they
    // existed would have been written.
    bool withoutTriggers(const QString &table, const QStringList &statements)
    {
        if (onPostgres()) {
            // Switches off the table's own triggers for the statements and then on again. The
            // three steps are one list because the order is what makes it work.
            QStringList all{QStringLiteral("ALTER TABLE %1 DISABLE TRIGGER USER").arg(table)};
            all += statements;
            all.append(QStringLiteral("ALTER TABLE %1 ENABLE TRIGGER USER").arg(table));
            return std::all_of(all.begin(), all.end(), [&](const QString &statement) { return run(statement); });
        }
        QSqlQuery q(m_scratch.sql());
        // SQLite has no switch for triggers. It keeps the text of each CREATE TRIGGER statement,
        // though, so the triggers can be dropped and later created again from that text.
        if (!q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = '%1'").arg(table)))
            return false;
        QStringList triggers;
        while (q.next())
            triggers.append(q.value(0).toString());
        // Ends the read of sqlite_master before the statements below change the very schema it
        // lists.
        q.finish();
        QStringList all;
        // Counted from zero, word 2 of CREATE TRIGGER name is the name. SQLite stores the
        // statement with single spaces between these first words, which the cut depends on.
        for (const QString &trigger : std::as_const(triggers))
            all.append(QStringLiteral("DROP TRIGGER %1").arg(trigger.section(QLatin1Char(' '), 2, 2)));
        all += statements;
        all += triggers;
        // Runs in list order and stops at the first statement that fails: drop, the caller's
        // statements, create again.
        return std::all_of(all.begin(), all.end(), [&](const QString &statement) { return run(statement); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        QVERIFY(startServer());
    }

    void workLogsComeBackAsSent()
    {
        // Follows one work log through its life: created, replaced, listed, read and deleted, with
        // the answer compared at each step with what was sent.
        const Account user = registerAccount(client(), QStringLiteral("worklog"));
        // Local times without a zone, milliseconds and microseconds, reals written as 0.0 and 21.0.
        Json body = workLogBody(QStringLiteral("Night shift"), QStringLiteral("2025-03-07T22:05:09.123"),
                                QStringLiteral("2025-03-08T06:00:00.000456"));
        // A whole real on purpose of comparison: written as 0 instead of 0.0 it would have the
        // same value but fail the check on the text.
        body["hourly_rate"] = 0.0;
        const Reply created = client().post(QStringLiteral("/work-logs"), body, user.accessToken);
        EXPECT_STATUS(created, 201);
        const Json stored = created.json();
        // The reply puts id in front of the members that were sent; the rest has to keep the order
        // of the request.
        QCOMPARE(stored.begin().key(), std::string("id"));
        QVERIFY(QUuid::fromString(QString::fromStdString(stored["id"].get<std::string>())).version() == QUuid::Random);
        QCOMPARE(QString::fromStdString(withoutId(stored).dump()), QString::fromStdString(body.dump()));
        const QString id = idOf(created);

        // A number sent as an integer stays one; a whole real stays real.
        Json changed = body;
        // Here 45 must come back as 45 and 200.0 as 200.0. Comparing parsed values would not see
        // the difference, so the texts are compared.
        changed["hourly_rate"] = 45;
        changed["daily_flat_rate"] = 200.0;
        changed["include_break"] = true;
        const Reply updated = client().put(QStringLiteral("/work-logs/") + id, changed, user.accessToken);
        EXPECT_STATUS(updated, 200);
        QCOMPARE(QString::fromStdString(withoutId(updated.json()).dump()), QString::fromStdString(changed.dump()));
        QCOMPARE(QString::fromStdString(list(QStringLiteral("work-logs"), user.accessToken).dump()),
                 QString::fromStdString(Json::array({updated.json()}).dump()));
        QCOMPARE(client().get(QStringLiteral("/work-logs/") + id, user.accessToken).json(), updated.json());

        const Reply deleted = client().del(QStringLiteral("/work-logs/") + id, user.accessToken);
        EXPECT_STATUS(deleted, 204);
        QVERIFY(deleted.body.isEmpty());
        // A second delete finds nothing and says so with 404; it does not repeat the 204.
        EXPECT_STATUS(client().del(QStringLiteral("/work-logs/") + id, user.accessToken), 404);
        EXPECT_STATUS(client().get(QStringLiteral("/work-logs/") + id, user.accessToken), 404);
        QCOMPARE(list(QStringLiteral("work-logs"), user.accessToken), Json::array());

        // The list is written straight from the rows: byte for byte what the record reply says,
        // escapes and number forms included (escapes early, late and after long plain runs; whole
        // reals on both sides of 1e15; the sign of a zero).
        struct Tricky
        {
            const char *name;
            double rate, flat, tax;
        };
        const Tricky cases[] = {
            {"\"Quoted\" back\\slash\nline\ttab \x01 \xc3\xbcn\xc3\xaf \xe2\x82\xac", 0.1, 1e-7, 123456789.125},
            {"a plain run of well over eight bytes, then a quote\"", 21.0, 999999999999999.0, 1e15},
            {"\x1f then plain bytes for a while \x7f \\ and more plain bytes\r", -0.0, 0.0, -45.0},
        };
        QByteArrayList replies;
        // The three logs start at 9, 10 and 11 o'clock, so their order in the list is certain: the
        // last one created comes first.
        int hour = 9;
        for (const Tricky &c : cases) {
            Json tricky = workLogBody(QString::fromUtf8(c.name), QStringLiteral("2025-03-07T%1:00:00").arg(hour, 2, 10, QLatin1Char('0')),
                                      QStringLiteral("2025-03-07T%1:30:00").arg(hour, 2, 10, QLatin1Char('0')));
            ++hour;
            tricky["hourly_rate"] = c.rate;
            tricky["daily_flat_rate"] = c.flat;
            tricky["saved_tax"] = c.tax;
            // A negative number of minutes is accepted and has to come back unchanged.
            tricky["break_minutes"] = -5;
            const Reply kept = client().post(QStringLiteral("/work-logs"), tricky, user.accessToken);
            EXPECT_STATUS(kept, 201);
            // The reply (and the list) is written before the row is read back; the record read
            // from its columns must say the very same.
            QCOMPARE(client().get(QStringLiteral("/work-logs/") + idOf(kept), user.accessToken).body, kept.body);
            replies.prepend(kept.body); // newest start first
        }
        QCOMPARE(client().get(QStringLiteral("/work-logs"), user.accessToken).body, "[" + replies.join(',') + "]");
    }

    void listsComeInTheirOrder()
    {
        const Account user = registerAccount(client(), QStringLiteral("order"));
        // The days arrive as the 1st, 10th and 5th. The expected 10th, 5th, 1st is neither this
        // order nor its reverse, so a list in order of creation cannot pass by luck. The day is
        // also used as the text that the checks below read.
        for (const char *day : {"2025-03-01", "2025-03-10", "2025-03-05"}) {
            QVERIFY(!create(QStringLiteral("work-logs"),
                            workLogBody(QString::fromLatin1(day), QStringLiteral("%1T08:00:00.000").arg(QLatin1String(day)),
                                        QStringLiteral("%1T12:00:00.000").arg(QLatin1String(day))),
                            user.accessToken)
                         .isEmpty());
            Json expense = validBody(QStringLiteral("expenses"));
            expense["description"] = day;
            expense["expense_date"] = day;
            QVERIFY(!create(QStringLiteral("expenses"), expense, user.accessToken).isEmpty());
            Json invoice = validBody(QStringLiteral("invoices"));
            invoice["invoice_number"] = day;
            invoice["issue_date"] = day;
            QVERIFY(!create(QStringLiteral("invoices"), invoice, user.accessToken).isEmpty());
        }
        // Created in an order that is neither the expected Alpha, beta, gamma nor its reverse.
        for (const char *name : {"beta", "Alpha", "gamma"}) {
            Json client = validBody(QStringLiteral("clients"));
            client["name"] = name;
            QVERIFY(!create(QStringLiteral("clients"), client, user.accessToken).isEmpty());
        }
        // Collects one text member from each row of a list. If the request fails, list() gives
        // null, the loop has nothing to visit and the empty result fails the comparison.
        auto column = [&](const QString &resource, const char *key) {
            QStringList values;
            for (const Json &row : list(resource, user.accessToken))
                values.append(QString::fromStdString(row[key].get<std::string>()));
            return values;
        };
        const QStringList newestFirst{"2025-03-10", "2025-03-05", "2025-03-01"};
        QCOMPARE(column(QStringLiteral("work-logs"), "project_name"), newestFirst);
        QCOMPARE(column(QStringLiteral("expenses"), "description"), newestFirst);
        QCOMPARE(column(QStringLiteral("invoices"), "invoice_number"), newestFirst);
        QCOMPARE(column(QStringLiteral("clients"), "name"), QStringList({"Alpha", "beta", "gamma"}));
    }

    // A list too long to be answered on the connection's own thread is read again elsewhere
    // (and on PostgreSQL, too long for one statement, row by row): it must still arrive whole
    // and in order, and the connection must go on serving.
    void longListsArriveWhole()
    {
        const Account user = registerAccount(client(), QStringLiteral("longlist"));
        // Taken from the server's own limit, so the list stays 200 rows beyond it when the limit
        // is changed.
        constexpr int kLogs = tolvar::records::kOneStatementList + 200;
        {
            QSqlDatabase db = m_scratch.sql();
            // One transaction around all inserts: without it each row would be a commit of its
            // own, which is slow at this number.
            QVERIFY(db.transaction());
            QSqlQuery insert(db);
            // Writes the rows past the server and names no reply_json, so they have no list text.
            // The last part of the test needs exactly that.
            QVERIFY(insert.prepare(QStringLiteral(
                "INSERT INTO work_logs (id, user_id, project_name, start_time, end_time, hourly_rate, daily_flat_rate,"
                " break_minutes, include_break, saved_tax, whole_numbers, created_at, updated_at)"
                " VALUES (?, ?, ?, ?, ?, 40.5, 0.0, 15, ?, 0.0, 0, ?, ?)")));
            const QDateTime first(QDate(2025, 1, 1), QTime(8, 0));
            for (int i = 0; i < kLogs; ++i) {
                // Starts lie one hour apart, so no two are equal and the order of the list is
                // fully determined by the number in the name.
                const QDateTime start = first.addSecs(qint64(i) * 3600);
                insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
                insert.addBindValue(user.id);
                insert.addBindValue(QStringLiteral("Log %1").arg(i));
                insert.addBindValue(start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
                insert.addBindValue(start.addSecs(1800).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
                insert.addBindValue(i % 2 == 0);
                // The row number also goes into created_at and updated_at, which keeps the two
                // rising with the start time.
                insert.addBindValue(qint64(i));
                insert.addBindValue(qint64(i));
                QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
            }
            QVERIFY(db.commit());
        }
        QByteArray firstBody;
        // Reads the list three times. Every answer has to be the same bytes, so a read that is cut
        // short or put together differently is noticed.
        for (int round = 0; round < 3; ++round) {
            const Reply reply = client().get(QStringLiteral("/work-logs"), user.accessToken);
            EXPECT_STATUS(reply, 200);
            if (round == 0)
                firstBody = reply.body;
            else
                QCOMPARE(reply.body, firstBody);
        }
        const Json logs = Json::parse(firstBody.constData());
        QCOMPARE(int(logs.size()), kLogs);
        // Newest start first turns the numbers round: place 0 holds the log numbered kLogs - 1 and
        // the last place holds Log 0.
        for (int i = 0; i < kLogs; ++i)
            QCOMPARE(logs[size_t(i)]["project_name"].get<std::string>(), QStringLiteral("Log %1").arg(kLogs - 1 - i).toStdString());
        // A short request after the long ones shows that the server still answers this client.
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), user.accessToken), 200);

        // Rows put in without their list text (as by hand, or before the text was kept) get it
        // from the server's clean-up at start, and the list stays byte for byte the same.
        const QString missing = QStringLiteral("SELECT COUNT(*) FROM work_logs WHERE reply_json IS NULL AND user_id = '%1'").arg(user.id);
        // All rows are still without text after three reads: reading the list does not fill it in,
        // so the restart below has the full number to work on.
        QCOMPARE(scalar(missing), kLogs);
        QVERIFY(startServer());
        // The clean-up works while the server is already up, so the test polls for the result, for
        // at most 20 seconds, instead of expecting it at once.
        QTRY_COMPARE_WITH_TIMEOUT(scalar(missing), 0, 20000);
        const Reply again = client().get(QStringLiteral("/work-logs"), user.accessToken);
        EXPECT_STATUS(again, 200);
        QCOMPARE(again.body, firstBody);
    }

    // A save's reply and the list are written from the values as they are stored; the record
    // read back from its columns must say exactly the same, for every kind of record.
    void repliesMatchTheStoredRecord()
    {
        // One account is enough for all kinds: it gets a single record of each, so every list must
        // be that record's reply between brackets.
        const Account user = registerAccount(client(), QStringLiteral("stored"));
        for (const QString &resource : kResources) {
            const Reply created = client().post(QLatin1Char('/') + resource, validBody(resource), user.accessToken);
            EXPECT_STATUS(created, 201);
            QCOMPARE(client().get(QLatin1Char('/') + resource + QLatin1Char('/') + idOf(created), user.accessToken).body,
                     created.body);
            QCOMPARE(client().get(QLatin1Char('/') + resource, user.accessToken).body, "[" + created.body + "]");
        }
    }

    // The list is copied from each record's kept text: a change made by hand, to a record or to
    // an invoice's line items, must show in the list all the same.
    void listsFollowChangesMadeByHand()
    {
        const Account user = registerAccount(client(), QStringLiteral("byhand"));
        const QString log = create(QStringLiteral("work-logs"), validBody(QStringLiteral("work-logs")), user.accessToken);
        const QString invoice = create(QStringLiteral("invoices"), validBody(QStringLiteral("invoices")), user.accessToken);
        QVERIFY(!log.isEmpty() && !invoice.isEmpty());
        // The statement names just the column it changes and leaves reply_json alone. The kept
        // text would still say the old name if nothing reacted to the change.
        QVERIFY(m_scratch.exec(QStringLiteral("UPDATE work_logs SET project_name = 'Renamed by hand' WHERE id = ?"), {log}));
        // Changes a row of invoice_items and not the invoice's own row, although the text that
        // goes stale belongs to the invoice.
        QVERIFY(m_scratch.exec(QStringLiteral("UPDATE invoice_items SET description = 'Edited by hand' WHERE parent_id = ?"), {invoice}));
        const Json logs = list(QStringLiteral("work-logs"), user.accessToken);
        QCOMPARE(logs.size(), size_t(1));
        QCOMPARE(logs[0]["project_name"], Json("Renamed by hand"));
        QCOMPARE(logs[0], client().get(QStringLiteral("/work-logs/") + log, user.accessToken).json());
        const Json invoices = list(QStringLiteral("invoices"), user.accessToken);
        QCOMPARE(invoices[0]["line_items"][0]["description"], Json("Edited by hand"));
        QCOMPARE(invoices[0], client().get(QStringLiteral("/invoices/") + invoice, user.accessToken).json());
        // An item deleted by hand goes too.
        QVERIFY(m_scratch.exec(QStringLiteral("DELETE FROM invoice_items WHERE parent_id = ?"), {invoice}));
        // With its items gone the invoice stays in the list, with an empty array and not null or a
        // missing member.
        QCOMPARE(list(QStringLiteral("invoices"), user.accessToken)[0]["line_items"], Json::array());
    }

    void invoicesKeepTheirLineItems()
    {
        const Account user = registerAccount(client(), QStringLiteral("invoice"));
        Json body = validBody(QStringLiteral("invoices"));
        // Three items, so their order can be checked, with hours 7 written as an integer between
        // reals: the form of each number has to be kept per item, not per invoice.
        body["line_items"] = js("[{'description':'Day 1','hours':8.0,'rate':40.0,'amount':320.0},"
                                 "{'description':'Day 2','hours':7,'rate':40.5,'amount':283.5},"
                                 "{'description':'Travel','hours':0.0,'rate':0.0,'amount':55.25}]");
        const Reply created = client().post(QStringLiteral("/invoices"), body, user.accessToken);
        EXPECT_STATUS(created, 201);
        QCOMPARE(QString::fromStdString(withoutId(created.json()).dump()), QString::fromStdString(body.dump()));
        const QString id = idOf(created);

        const Reply paid = client().patch(QStringLiteral("/invoices/%1/status").arg(id), js("{'status':'Paid'}"), user.accessToken);
        EXPECT_STATUS(paid, 200);
        // The status route changes this one member; the other members and the items have to stay
        // as they were sent.
        Json expected = body;
        expected["status"] = "Paid";
        QCOMPARE(QString::fromStdString(withoutId(paid.json()).dump()), QString::fromStdString(expected.dump()));
        QCOMPARE(client().get(QStringLiteral("/invoices"), user.accessToken).body, "[" + paid.body + "]");
        // The invoice is Paid at this point, and the route refuses to set it to Draft.
        EXPECT_STATUS(client().patch(QStringLiteral("/invoices/%1/status").arg(id), js("{'status':'Draft'}"), user.accessToken), 400);

        // Replacing the invoice replaces its items; deleting it deletes them.
        Json replaced = body;
        replaced["line_items"] = js("[{'description':'All in','hours':15.0,'rate':40.0,'amount':600.0}]");
        EXPECT_STATUS(client().put(QStringLiteral("/invoices/") + id, replaced, user.accessToken), 200);
        // Three items before, one now: items of the earlier version must not be left beside the
        // new one.
        QCOMPARE(list(QStringLiteral("invoices"), user.accessToken)[0]["line_items"], replaced["line_items"]);
        EXPECT_STATUS(client().del(QStringLiteral("/invoices/") + id, user.accessToken), 204);
        QSqlQuery left(m_scratch.sql());
        // Looks into the table itself, because once the invoice is deleted no reply could show
        // items that were left behind.
        QVERIFY(left.exec(QStringLiteral("SELECT COUNT(*) FROM invoice_items WHERE parent_id = '%1'").arg(id)) && left.next());
        QCOMPARE(left.value(0).toInt(), 0);

        // Up to 1,000 items, far above any real invoice, are kept; one more is refused by name.
        Json full = body;
        full["line_items"] = Json::array();
        // Exactly 1000 items, the largest number that is taken. The first invoice is deleted by
        // now, so this one is at place 0 of the list.
        for (int i = 0; i < 1000; ++i)
            full["line_items"].push_back(js("{'description':'Hour','hours':1.0,'rate':40.0,'amount':40.0}"));
        EXPECT_STATUS(client().post(QStringLiteral("/invoices"), full, user.accessToken), 201);
        QCOMPARE(list(QStringLiteral("invoices"), user.accessToken)[0]["line_items"].size(), size_t(1000));
        // Repeats the first item to reach 1001, one above the limit, with every item valid by
        // itself.
        full["line_items"].push_back(full["line_items"][0]);
        const Reply over = client().post(QStringLiteral("/invoices"), full, user.accessToken);
        EXPECT_STATUS(over, 400);
        QCOMPARE(over.message(), QStringLiteral("line_items may have at most 1000 entries"));
    }

    void estimatesCanBeKept()
    {
        // Estimates go through the same round: created, listed as sent, replaced with a new status
        // and deleted.
        const Account user = registerAccount(client(), QStringLiteral("estimate"));
        const Json body = validBody(QStringLiteral("estimates"));
        const QString id = create(QStringLiteral("estimates"), body, user.accessToken);
        QVERIFY(!id.isEmpty());
        QCOMPARE(QString::fromStdString(withoutId(list(QStringLiteral("estimates"), user.accessToken)[0]).dump()),
                 QString::fromStdString(body.dump()));
        Json accepted = body;
        accepted["status"] = "Accepted";
        EXPECT_STATUS(client().put(QStringLiteral("/estimates/") + id, accepted, user.accessToken), 200);
        QCOMPARE(list(QStringLiteral("estimates"), user.accessToken)[0]["status"], Json("Accepted"));
        EXPECT_STATUS(client().del(QStringLiteral("/estimates/") + id, user.accessToken), 204);
    }

    // Each row spoils one member of a body that is otherwise valid. The last column is what the
    // refusal's message has to begin with, which for line items includes the place and the member.
    void badRecordsChangeNothing_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value"); // JSON text, or empty to leave the member out
        QTest::addColumn<QString>("named");

        QTest::newRow("log without project") << "work-logs" << "project_name" << QByteArray() << "project_name";
        QTest::newRow("log time not ISO") << "work-logs" << "start_time" << QByteArray("'07.03.2025 09:00'") << "start_time";
        // Has the right form but names the 30th of February, so checking the pattern alone would
        // let it pass.
        QTest::newRow("log time off the calendar") << "work-logs" << "start_time" << QByteArray("'2025-02-30T09:00:00'") << "start_time";
        QTest::newRow("log end without time") << "work-logs" << "end_time" << QByteArray("'2025-03-07'") << "end_time";
        QTest::newRow("log break a fraction") << "work-logs" << "break_minutes" << QByteArray("1.5") << "break_minutes";
        QTest::newRow("log break as text") << "work-logs" << "break_minutes" << QByteArray("'30'") << "break_minutes";
        QTest::newRow("log flag as text") << "work-logs" << "include_break" << QByteArray("'false'") << "include_break";
        QTest::newRow("log rate as text") << "work-logs" << "hourly_rate" << QByteArray("'45'") << "hourly_rate";
        QTest::newRow("log rate null") << "work-logs" << "hourly_rate" << QByteArray("null") << "hourly_rate";
        // The doubled backslash leaves a JSON escape for the character with code 0 in the value.
        // PostgreSQL cannot keep that character in a text column, so it has to be refused before
        // it gets there.
        QTest::newRow("log project with NUL") << "work-logs" << "project_name" << QByteArray("'a\\u0000b'") << "project_name";
        QTest::newRow("client without name") << "clients" << "name" << QByteArray() << "name";
        QTest::newRow("client e-mail a number") << "clients" << "email" << QByteArray("5") << "email";
        QTest::newRow("expense amount as text") << "expenses" << "amount" << QByteArray("'12.5'") << "amount";
        QTest::newRow("expense date in words") << "expenses" << "expense_date" << QByteArray("'yesterday'") << "expense_date";
        QTest::newRow("expense tax as text") << "expenses" << "tax_percent" << QByteArray("'21'") << "tax_percent";
        QTest::newRow("invoice status unknown") << "invoices" << "status" << QByteArray("'Overdue'") << "status";
        QTest::newRow("invoice month 13") << "invoices" << "issue_date" << QByteArray("'2025-13-01'") << "issue_date";
        QTest::newRow("items not a list") << "invoices" << "line_items" << QByteArray("{}") << "line_items";
        // Places are counted from zero, so the first item is line_items[0].
        QTest::newRow("item not an object") << "invoices" << "line_items" << QByteArray("[5]") << "line_items[0]";
        // The fault is in the second item. The first one has no rate or amount and still must not
        // be the one that the message names.
        QTest::newRow("item hours as text") << "invoices" << "line_items"
                                            << QByteArray("[{'description':'a','hours':1.0},{'description':'b','hours':'2'}]")
                                            << "line_items[1].hours";
        QByteArray manyItems = "[";
        // Runs up to and including 1000 and so writes 1001 items, with a comma before all but the
        // first.
        for (int i = 0; i <= 1000; ++i)
            manyItems += QByteArray(i ? "," : "") + "{'description':'Hour','hours':1.0,'rate':40.0,'amount':40.0}";
        QTest::newRow("items over the cap") << "invoices" << "line_items" << manyItems + "]" << "line_items";
        QTest::newRow("estimate without number") << "estimates" << "estimate_number" << QByteArray() << "estimate_number";
        QTest::newRow("estimate total as text") << "estimates" << "total_amount" << QByteArray("'96.8'") << "total_amount";
        // Texts the app parses as JSON are held to the depth of a body, and an address is either a
        // line or the app's address object.
        const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
        // The value is one long text whose content is deep. The test's own Json holds it as a
        // plain string, so building and writing the body needs no deep recursion here.
        QTest::newRow("address nesting deep JSON") << "clients" << "address" << "'{\\'street\\':" + deep + "}'" << "address";
        QTest::newRow("address line of deep JSON") << "clients" << "address" << "'" + deep + "'" << "address";
        // The object has two members, street and floor. It is refused because floor is not one of
        // street, postal, city and country, not because of how many there are.
        QTest::newRow("address with a fifth member") << "clients" << "address"
                                                     << QByteArray("'{\\'street\\':\\'Main 1\\',\\'floor\\':\\'2\\'}'") << "address";
        QTest::newRow("address part a number") << "clients" << "address" << QByteArray("'{\\'street\\':5}'") << "address";
        QTest::newRow("address part an object") << "clients" << "address" << QByteArray("'{\\'street\\':{}}'") << "address";
        // Begins with a brace, so it is held to be an address object and must parse as one. The
        // same sort of text with a space in front is taken as a line, as
        // addressesTheAppReadsAreKept shows.
        QTest::newRow("address braced but not JSON") << "clients" << "address" << QByteArray("'{Main 1}'") << "address";
        QTest::newRow("invoice address nesting deep JSON") << "invoices" << "client_address" << "'{\\'street\\':" + deep + "}'"
                                                           << "client_address";
        QTest::newRow("notes nesting deep JSON") << "estimates" << "notes" << "'[" + deep + "]'" << "notes";
    }

    void badRecordsChangeNothing()
    {
        QFETCH(QString, resource);
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        QFETCH(QString, named);
        // Tries the same bad body on both routes: as a new record and as a replacement of a good
        // one. A row passes when both are refused with the same message and the list is as it was.
        const Account user = registerAccount(client(), QStringLiteral("invalid"));
        const QString id = create(resource, validBody(resource), user.accessToken);
        QVERIFY(!id.isEmpty());
        const Json before = list(resource, user.accessToken);

        Json bad = validBody(resource);
        // An empty value means that the member is left out; a member that is null is given as the
        // text null instead.
        if (value.isEmpty())
            bad.erase(member.toStdString());
        else
            bad[member.toStdString()] = js(value.constData());
        const Reply created = client().post(QLatin1Char('/') + resource, bad, user.accessToken);
        EXPECT_STATUS(created, 400);
        // The space after the name makes the match exact: a message about line_items[0] does not
        // pass for one about line_items.
        QVERIFY2(created.message().startsWith(named + QLatin1Char(' ')), qPrintable(created.message()));
        const Reply updated = client().put(QStringLiteral("/%1/%2").arg(resource, id), bad, user.accessToken);
        EXPECT_STATUS(updated, 400);
        QCOMPARE(updated.message(), created.message());
        // Covers both refusals at once: a new record would lengthen the list and a partly applied
        // replacement would change the one record in it.
        QCOMPARE(list(resource, user.accessToken), before);
    }

    // A single record and its element of the list are the same bytes after every write route,
    // also for texts an engine might hand back changed (U+FFFF, U+FFFE, controls, quotes).
    void listAndRecordAgreeAfterEveryWrite()
    {
        const Account user = registerAccount(client(), QStringLiteral("agree"));
        // Written as UTF-8 bytes, so the text does not depend on how the source file is read. It
        // mixes characters that JSON must escape with others that may stand as they are.
        const std::string odd = "\xEF\xBF\xBF \xEF\xBF\xBE \xF0\x9F\x98\x80 \"q\" \\ \x01 \xC3\xA9";
        // Names a text member for each kind. It needs an entry for each name in kResources: a
        // missing key would give a null pointer as the member's name.
        const QHash<QString, const char *> firstText = {{QStringLiteral("work-logs"), "project_name"},
                                                        {QStringLiteral("clients"), "name"},
                                                        {QStringLiteral("expenses"), "description"},
                                                        {QStringLiteral("invoices"), "invoice_number"},
                                                        {QStringLiteral("estimates"), "estimate_number"}};
        for (const QString &resource : kResources) {
            Json body = validBody(resource);
            body[firstText[resource]] = odd;
            const Reply created = client().post(QLatin1Char('/') + resource, body, user.accessToken);
            EXPECT_STATUS(created, 201);
            // The characters have to arrive as their own bytes, neither escaped nor replaced by a
            // substitute.
            QVERIFY2(created.body.contains("\xEF\xBF\xBF \xEF\xBF\xBE"), created.body.constData());
            // A second, plain record, so the list has a neighbour and a comma to get right, and is
            // not empty after the delete below.
            create(resource, validBody(resource), user.accessToken);
            expectListAgrees(resource, user.accessToken);
            // A failed check in the helper ends the helper and not this test, so the loop would
            // otherwise run on with a wrong state.
            if (QTest::currentTestFailed())
                return;

            body[firstText[resource]] = odd + " changed";
            const QString id = idOf(created);
            EXPECT_STATUS(client().put(QStringLiteral("/%1/%2").arg(resource, id), body, user.accessToken), 200);
            expectListAgrees(resource, user.accessToken);
            if (QTest::currentTestFailed())
                return;
            const Reply one = client().get(QStringLiteral("/%1/%2").arg(resource, id), user.accessToken);
            QVERIFY2(one.body.contains("\xEF\xBF\xBF \xEF\xBF\xBE"), one.body.constData());
            // Invoices have one more write route, the status, and it has to keep list and record
            // alike as well.
            if (resource == QLatin1String("invoices")) {
                EXPECT_STATUS(client().patch(QStringLiteral("/invoices/%1/status").arg(id), js("{'status':'Paid'}"), user.accessToken), 200);
                expectListAgrees(resource, user.accessToken);
                if (QTest::currentTestFailed())
                    return;
            }
            EXPECT_STATUS(client().del(QStringLiteral("/%1/%2").arg(resource, id), user.accessToken), 204);
            // One record is left, so this also checks that the list without the deleted one is
            // still put together correctly.
            expectListAgrees(resource, user.accessToken);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Rows written by hand: a copied row must not keep the text of the row it came from, a text
    // set by hand is not trusted, emptied line items show, and (SQLite) values of the wrong
    // storage class read alike everywhere and as the types the app expects.
    void listAndRecordAgreeAfterHandWrittenSql()
    {
        const Account user = registerAccount(client(), QStringLiteral("handsql"));
        const QString log = create(QStringLiteral("work-logs"), validBody(QStringLiteral("work-logs")), user.accessToken);
        const QString invoice = create(QStringLiteral("invoices"), validBody(QStringLiteral("invoices")), user.accessToken);
        QVERIFY(!log.isEmpty() && !invoice.isEmpty());

        const QString copy = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Copies every column, including the kept text and its mark, and changes the id, the name
        // and created_at. The copied text still speaks of the first record, so using it would show
        // the wrong id and name.
        QVERIFY(m_scratch.exec(QStringLiteral(
            "INSERT INTO work_logs (id, user_id, project_name, start_time, end_time, hourly_rate, daily_flat_rate,"
            " break_minutes, include_break, saved_tax, whole_numbers, created_at, updated_at, reply_json, reply_origin)"
            " SELECT ?, user_id, 'Copied by hand', start_time, end_time, hourly_rate, daily_flat_rate, break_minutes,"
            " include_break, saved_tax, whole_numbers, created_at + 1, updated_at, reply_json, reply_origin"
            " FROM work_logs WHERE id = ?"), {copy, log}));
        const Reply copied = client().get(QStringLiteral("/work-logs/") + copy, user.accessToken);
        EXPECT_STATUS(copied, 200);
        // The id tells whose text was used: with the copied text it would be that of the original
        // log.
        QCOMPARE(copied.json()["id"], Json(copy.toStdString()));
        QCOMPARE(copied.json()["project_name"], Json("Copied by hand"));
        expectListAgrees(QStringLiteral("work-logs"), user.accessToken);
        if (QTest::currentTestFailed())
            return;

        // Replaces the kept text and nothing else. The columns are untouched, so the correct
        // answer can still be made from them.
        QVERIFY(m_scratch.exec(QStringLiteral("UPDATE work_logs SET reply_json = '{\"id\":\"forged\"}' WHERE id = ?"), {log}));
        QCOMPARE(client().get(QStringLiteral("/work-logs/") + log, user.accessToken).json()["id"], Json(log.toStdString()));
        expectListAgrees(QStringLiteral("work-logs"), user.accessToken);
        if (QTest::currentTestFailed())
            return;

        // TRUNCATE fires no row triggers on PostgreSQL; SQLite has only DELETE.
        QVERIFY(run(onPostgres() ? QStringLiteral("TRUNCATE invoice_items") : QStringLiteral("DELETE FROM invoice_items")));
        // The invoice's own row was not touched, yet its items must read as an empty list. The
        // statement empties the table for all accounts, so a later test cannot count on items
        // created before this one.
        QCOMPARE(client().get(QStringLiteral("/invoices/") + invoice, user.accessToken).json()["line_items"], Json::array());
        expectListAgrees(QStringLiteral("invoices"), user.accessToken);
        if (QTest::currentTestFailed())
            return;

        // PostgreSQL columns have fixed types and would reject or convert these values, so the
        // rest applies to SQLite alone, where a column can hold a value of another type.
        if (onPostgres())
            return;
        // One value of the wrong sort for each member: text for a flag, a fraction for whole
        // minutes, a number as text, a word for a number and a number for a text.
        QVERIFY(m_scratch.exec(QStringLiteral("UPDATE work_logs SET include_break = 'yes', break_minutes = 1.5,"
                                              " hourly_rate = '12.5', saved_tax = 'none', project_name = 42 WHERE id = ?"),
                               {log}));
        expectListAgrees(QStringLiteral("work-logs"), user.accessToken);
        const Json loose = client().get(QStringLiteral("/work-logs/") + log, user.accessToken).json();
        QVERIFY(loose["include_break"].is_boolean());
        QVERIFY(loose["break_minutes"].is_number_integer());
        // The text 12.5 is read as the number it spells, while a word in saved_tax still has to
        // give some number.
        QCOMPARE(loose["hourly_rate"], Json(12.5));
        QVERIFY(loose["saved_tax"].is_number());
        QCOMPARE(loose["project_name"], Json("42"));
    }

    // Texts kept before the server marked its own are compared by the clean-up at start: a
    // wrong one is written again, a right one stays as it is.
    void cleanUpChecksTextsItDidNotWrite()
    {
        const Account user = registerAccount(client(), QStringLiteral("cleanup"));
        // Two records for the two outcomes: the work log will have a text that no longer fits its
        // columns, the client one that still does.
        const QString wrong = create(QStringLiteral("work-logs"), validBody(QStringLiteral("work-logs")), user.accessToken);
        const Reply right = client().post(QStringLiteral("/clients"), validBody(QStringLiteral("clients")), user.accessToken);
        EXPECT_STATUS(right, 201);
        QVERIFY(!wrong.isEmpty());
        // The rows have to change while no server runs; the clean-up under test is the one at the
        // next start.
        m_server.stop();
        // With the triggers away, the new name reaches the column but not the kept text, which
        // still holds the old name. The value 0 in reply_origin marks the text as one the server
        // has yet to check.
        QVERIFY(withoutTriggers(QStringLiteral("work_logs"),
                                {QStringLiteral("UPDATE work_logs SET reply_origin = 0, project_name = 'Changed before' WHERE id = '%1'").arg(wrong)}));
        QVERIFY(withoutTriggers(QStringLiteral("clients"),
                                {QStringLiteral("UPDATE clients SET reply_origin = 0 WHERE id = '%1'").arg(idOf(right))}));
        // Counts the texts of one user that are present but unchecked; %1 is the table and %2 the
        // user's id.
        const QString unchecked = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE reply_origin = 0 AND reply_json IS NOT NULL AND user_id = '%2'");
        // Proves the set-up: without the triggers the text is still there and marked 0. If it had
        // been cleared, the waits below would pass without any check having taken place.
        QCOMPARE(scalar(unchecked.arg(QStringLiteral("work_logs"), user.id)), 1);
        QVERIFY(startServer());
        QTRY_COMPARE_WITH_TIMEOUT(scalar(unchecked.arg(QStringLiteral("work_logs"), user.id)), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(scalar(unchecked.arg(QStringLiteral("clients"), user.id)), 0, 20000);
        QCOMPARE(list(QStringLiteral("work-logs"), user.accessToken)[0]["project_name"], Json("Changed before"));
        expectListAgrees(QStringLiteral("work-logs"), user.accessToken);
        // The client's list is the same bytes as the first reply, so checking a correct text did
        // not alter it.
        QCOMPARE(client().get(QStringLiteral("/clients"), user.accessToken).body, "[" + right.body + "]");
    }

    // What the app writes as an address, and what older data holds, is still taken.
    void addressesTheAppReadsAreKept()
    {
        const Account user = registerAccount(client(), QStringLiteral("address"));
        // The forms that are accepted: a full address object, a plain line, an object with some of
        // its members, and a line whose brace comes after a space and is therefore not parsed.
        const QStringList addresses = {
            QStringLiteral("{\"street\":\"Main 1\",\"postal\":\"1000\",\"city\":\"Town\",\"country\":\"Land\"}"),
            QStringLiteral("Main 1, 1000 Town"),
            QStringLiteral("{\"street\":\"Main 1\",\"city\":\"Town\"}"),
            QStringLiteral(" {not JSON, read as a line}"),
            QString(),
        };
        for (const QString &address : addresses) {
            Json body = validBody(QStringLiteral("clients"));
            body["address"] = address.toStdString();
            const Reply created = client().post(QStringLiteral("/clients"), body, user.accessToken);
            EXPECT_STATUS(created, 201);
            // The address comes back as the text that was sent, with spaces and member order as
            // they were, since the server does not rewrite it.
            QCOMPARE(created.json()["address"], Json(address.toStdString()));
        }
    }

    void otherUsersRecordsAreNotFound()
    {
        // Two accounts: the owner creates a record of each kind and the other one tries to read,
        // replace and delete it by its real id.
        const Account owner = registerAccount(client(), QStringLiteral("owner"));
        const Account other = registerAccount(client(), QStringLiteral("other"));
        for (const QString &resource : kResources) {
            const QString id = create(resource, validBody(resource), owner.accessToken);
            QVERIFY(!id.isEmpty());
            const Json before = list(resource, owner.accessToken);
            const QString path = QStringLiteral("/%1/%2").arg(resource, id);

            const Reply read = client().get(path, other.accessToken);
            // The body is valid, so the refusal comes from the record not being this user's and
            // not from the input.
            const Reply update = client().put(path, validBody(resource), other.accessToken);
            const Reply remove = client().del(path, other.accessToken);
            // A new random id that no record has, as the measure for what not found looks like.
            const Reply unknown = client().get(QStringLiteral("/%1/%2").arg(resource, QUuid::createUuid().toString(QUuid::WithoutBraces)),
                                               other.accessToken);
            for (const Reply *reply : {&read, &update, &remove, &unknown})
                EXPECT_STATUS(*reply, 404);
            // Another user's record and a record that does not exist look the same.
            QCOMPARE(read.body, unknown.body);
            QCOMPARE(list(resource, other.accessToken), Json::array());
            // The owner's list is unchanged, so the refused requests did not take effect in spite
            // of the 404.
            QCOMPARE(list(resource, owner.accessToken), before);
        }
        const QString invoice = QString::fromStdString(list(QStringLiteral("invoices"), owner.accessToken)[0]["id"].get<std::string>());
        EXPECT_STATUS(client().patch(QStringLiteral("/invoices/%1/status").arg(invoice), js("{'status':'Paid'}"), other.accessToken), 404);
        QCOMPARE(list(QStringLiteral("invoices"), owner.accessToken)[0]["status"], Json("Sent"));
        // An id that is not even a UUID counts as not found; it is neither a bad request nor a
        // server error.
        EXPECT_STATUS(client().get(QStringLiteral("/clients/not-an-id"), owner.accessToken), 404);
        // Decoded, the id is a quote followed by a piece of SQL. It has to match no record,
        // although the owner does have clients.
        EXPECT_STATUS(client().get(QStringLiteral("/clients/%27%20OR%201=1"), owner.accessToken), 404);
    }

    // Clients and expenses without their images: byte for byte the full list with each image
    // member replaced by its flag, for images that are there, empty, null or absent.
    void listsWithoutImages()
    {
        const Account user = registerAccount(client(), QStringLiteral("noimages"));
        struct Case
        {
            QString resource;
            const char *image;
            const char *flag;
        };
        for (const Case &kind : {Case{QStringLiteral("clients"), "logo", "has_logo"},
                                 Case{QStringLiteral("expenses"), "receipt_url", "has_receipt"}}) {
            // Four images: a short one, an empty text, null and one of 300 KiB. Together with the
            // record that has no such member at all, each kind gets five records.
            for (const Json &image : {Json("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg=="),
                                      Json(""), Json(nullptr), Json(std::string(300 * 1024, 'z'))}) {
                Json body = validBody(kind.resource);
                body[kind.image] = image;
                QVERIFY(!create(kind.resource, body, user.accessToken).isEmpty());
            }
            Json absent = validBody(kind.resource);
            absent.erase(kind.image);
            QVERIFY(!create(kind.resource, absent, user.accessToken).isEmpty());

            const Reply full = client().get(QLatin1Char('/') + kind.resource, user.accessToken);
            const Reply omitted = client().get(QLatin1Char('/') + kind.resource + QStringLiteral("?images=omit"), user.accessToken);
            EXPECT_STATUS(full, 200);
            EXPECT_STATUS(omitted, 200);
            // The comparison below is byte for byte only if the full list reads back to its own text.
            QCOMPARE(QByteArray::fromStdString(Json::parse(full.body.constData()).dump()), full.body);
            QCOMPARE(omitted.body, withImageFlags(full.body, kind.image, kind.flag));
            const Json flags = omitted.json();
            QCOMPARE(flags.size(), size_t(5));
            // Two of five have an image, the short and the long one. Empty, null and absent all
            // count as none.
            QCOMPARE(int(std::count_if(flags.begin(), flags.end(), [&](const Json &r) { return r[kind.flag] == Json(true); })), 2);

            // Anything but "omit" is the full list; the single record keeps its image.
            for (const QString &query : {QStringLiteral("?images=full"), QStringLiteral("?images="), QStringLiteral("?images=OMIT"),
                                         QStringLiteral("?other=omit")})
                QCOMPARE(client().get(QLatin1Char('/') + kind.resource + query, user.accessToken).body, full.body);
            const QString first = QString::fromStdString(flags[0]["id"].get<std::string>());
            // Both lists come in the same order, so place 0 of the shortened list names the same
            // record as place 0 of the full one.
            QCOMPARE(client().get(QStringLiteral("/%1/%2").arg(kind.resource, first), user.accessToken).json(),
                     Json::parse(full.body.constData())[0]);
        }
        // Records without an image ignore the parameter.
        QVERIFY(!create(QStringLiteral("work-logs"), validBody(QStringLiteral("work-logs")), user.accessToken).isEmpty());
        QCOMPARE(client().get(QStringLiteral("/work-logs?images=omit"), user.accessToken).body,
                 client().get(QStringLiteral("/work-logs"), user.accessToken).body);
    }

    // Each user may store up to the quota. A write that would go above it is refused with 413 and
    // stores nothing; a write that shrinks the data always passes, even above the quota.
    void storageQuota()
    {
        // 65536 bytes, small enough for a few receipts to fill it. The refusal's message gives it
        // as 64 KiB.
        constexpr qsizetype kQuota = 64 * 1024;
        // A second server on the same database, so m_server keeps running without this quota for
        // the other tests. It has a client of its own, as its address differs.
        ServerProcess limited;
        QString error;
        QVERIFY2(limited.start(serverArguments(m_scratch, {QStringLiteral("--register-limit"), QStringLiteral("1000"),
                                                           QStringLiteral("--storage-quota"), QString::number(kQuota)}),
                               &error),
                 qPrintable(error));
        Client api(limited.apiUrl());
        const QString refusal = QStringLiteral("Storage limit reached: your data may take at most 64 KiB.");
        auto expenses = [&](const Account &user) { return api.get(QStringLiteral("/expenses"), user.accessToken).body; };

        const Account user = registerAccount(api, QStringLiteral("quota"));
        // Uses 40 of the 64 KiB. The sums below leave out the small members of a record, so they
        // stay well away from the limit itself.
        const Reply first = api.post(QStringLiteral("/expenses"), expenseWithReceipt(40 * 1024), user.accessToken);
        EXPECT_STATUS(first, 201);
        const QString id = idOf(first);
        const QByteArray stored = expenses(user);

        // Every kind of write that grows the data: refused, and nothing changes.
        Json bigProfile = js("{'company':null}");
        bigProfile["company"] = std::string(30 * 1024, 'c');
        Json invoice = validBody(QStringLiteral("invoices"));
        invoice["notes"] = std::string(30 * 1024, 'n');
        // The requests run in the order written, and all before the first check. Each would bring
        // the user to about 70 KiB: three add 30 to the 40 in use, and the second replaces the 40
        // by 70.
        const Reply refused[] = {
            api.post(QStringLiteral("/expenses"), expenseWithReceipt(30 * 1024), user.accessToken),
            api.put(QStringLiteral("/expenses/") + id, expenseWithReceipt(70 * 1024), user.accessToken),
            api.post(QStringLiteral("/invoices"), invoice, user.accessToken),
            api.patch(QStringLiteral("/profiles/me"), bigProfile, user.accessToken),
        };
        for (const Reply &reply : refused) {
            EXPECT_STATUS(reply, 413);
            QCOMPARE(reply.message(), refusal);
        }
        // The refused replacement must not have touched the stored receipt; the two checks after
        // it show that no invoice and no profile came into being.
        QCOMPARE(expenses(user), stored);
        QCOMPARE(api.get(QStringLiteral("/invoices"), user.accessToken).body, QByteArray("[]"));
        EXPECT_STATUS(api.get(QStringLiteral("/profiles/me"), user.accessToken), 204);

        // Another user has a quota of their own.
        const Account other = registerAccount(api, QStringLiteral("quota-other"));
        // Fits only if the first user's 40 KiB are not counted here, as both together would be 80.
        EXPECT_STATUS(api.post(QStringLiteral("/expenses"), expenseWithReceipt(40 * 1024), other.accessToken), 201);

        // Room made by shrinking or deleting can be used again.
        EXPECT_STATUS(api.put(QStringLiteral("/expenses/") + id, expenseWithReceipt(1024), user.accessToken), 200);
        const Reply second = api.post(QStringLiteral("/expenses"), expenseWithReceipt(40 * 1024), user.accessToken);
        EXPECT_STATUS(second, 201);
        EXPECT_STATUS(api.post(QStringLiteral("/expenses"), expenseWithReceipt(40 * 1024), user.accessToken), 413);
        EXPECT_STATUS(api.del(QStringLiteral("/expenses/") + idOf(second), user.accessToken), 204);
        const Reply third = api.post(QStringLiteral("/expenses"), expenseWithReceipt(40 * 1024), user.accessToken);
        EXPECT_STATUS(third, 201);

        // Under a lower quota the user is above it: shrinking still passes, growing does not.
        QVERIFY2(limited.start(serverArguments(m_scratch, {QStringLiteral("--storage-quota"), QStringLiteral("16384")}), &error),
                 qPrintable(error));
        // Each start can bring another address, so the client is set anew. The user's access token
        // is used on and still has to be valid after the restart.
        api.setBase(limited.apiUrl());
        // The user holds about 41 KiB under a limit of 16. Growing the receipt from 40 to 41 KiB
        // is refused, while 39 is accepted although the total stays far above the limit.
        const Reply grow = api.put(QStringLiteral("/expenses/") + idOf(third), expenseWithReceipt(41 * 1024), user.accessToken);
        EXPECT_STATUS(grow, 413);
        QCOMPARE(grow.message(), QStringLiteral("Storage limit reached: your data may take at most 16 KiB."));
        EXPECT_STATUS(api.put(QStringLiteral("/expenses/") + idOf(third), expenseWithReceipt(39 * 1024), user.accessToken), 200);
        // 0 lifts the quota.
        QVERIFY2(limited.start(serverArguments(m_scratch, {QStringLiteral("--storage-quota"), QStringLiteral("0")}), &error),
                 qPrintable(error));
        api.setBase(limited.apiUrl());
        // Brings the user to about 140 KiB, more than either of the earlier limits allowed.
        EXPECT_STATUS(api.post(QStringLiteral("/expenses"), expenseWithReceipt(100 * 1024), user.accessToken), 201);
    }

    // A list checks its bearer token in the very statement that reads it: a token that has
    // ended is refused at once, whichever way it ended, and a live one sees its own records only.
    void listsRefuseEndedTokens()
    {
        const Account other = registerAccount(client(), QStringLiteral("listother"));
        QVERIFY(!create(QStringLiteral("work-logs"), validBody(QStringLiteral("work-logs")), other.accessToken).isEmpty());
        // One second ago in milliseconds, stated as a 64-bit number because an int could not hold
        // it.
        const QVariant past(qint64(QDateTime::currentMSecsSinceEpoch() - 1000));
        // Each entry ends a token in its own way and returns whether that worked, so the loop can
        // tell a failed set-up from a token that is still accepted.
        const std::vector<std::pair<const char *, std::function<bool(const Account &)>>> endings{
            {"signed out",
             [&](const Account &user) {
                 Json body = Json::object();
                 body["refreshToken"] = user.refreshToken.toStdString();
                 // Signing out takes the refresh token in the body and no bearer token, yet it has
                 // to end the access token as well.
                 return client().post(QStringLiteral("/auth/logout"), body).status == 200;
             }},
            {"expired",
             [&](const Account &user) {
                 return m_scratch.exec(QStringLiteral("UPDATE access_tokens SET expires_at = ? WHERE user_id = ?"), {past, user.id});
             }},
            {"session revoked",
             [&](const Account &user) {
                 // Leaves the access token's own row as it is, not expired. The list has to look
                 // at the session too in order to refuse it.
                 return m_scratch.exec(QStringLiteral("UPDATE sessions SET revoked_at = ? WHERE user_id = ?"), {past, user.id});
             }},
        };
        for (const auto &[name, end] : endings) {
            // A new account for each way, since the token cannot be used again once it has been
            // ended.
            const Account user = registerAccount(client(), QStringLiteral("listend"));
            QCOMPARE(client().get(QStringLiteral("/work-logs"), user.accessToken).body, QByteArray("[]"));
            const Reply created = client().post(QStringLiteral("/work-logs"), validBody(QStringLiteral("work-logs")), user.accessToken);
            EXPECT_STATUS(created, 201);
            QCOMPARE(client().get(QStringLiteral("/work-logs"), user.accessToken).body, "[" + created.body + "]");
            // Empty again: an empty list, not a refused token.
            EXPECT_STATUS(client().del(QStringLiteral("/work-logs/") + idOf(created), user.accessToken), 204);
            QCOMPARE(client().get(QStringLiteral("/work-logs"), user.accessToken).body, QByteArray("[]"));
            // With a record to show, so only the token's check can refuse it.
            EXPECT_STATUS(client().post(QStringLiteral("/work-logs"), validBody(QStringLiteral("work-logs")), user.accessToken), 201);
            // The name is printed on failure, as the loop gives no other sign of which ending was
            // at work.
            QVERIFY2(end(user), name);
            const Reply refused = client().get(QStringLiteral("/work-logs"), user.accessToken);
            QVERIFY2(refused.status == 401, name);
            // HTTP asks for this header with a 401, to tell the client which kind of credentials
            // is expected.
            QCOMPARE(refused.header("WWW-Authenticate"), QByteArray("Bearer"));
        }
        EXPECT_STATUS(client().get(QStringLiteral("/work-logs"), other.refreshToken), 401); // the wrong kind
        // The endings above concerned other accounts, so this token must still work.
        EXPECT_STATUS(client().get(QStringLiteral("/work-logs"), other.accessToken), 200);
    }

    void signInIsRequired()
    {
        for (const QString &resource : kResources) {
            EXPECT_STATUS(client().get(QLatin1Char('/') + resource), 401);
            // The body is valid, so a 401 can only come from the missing token.
            EXPECT_STATUS(client().post(QLatin1Char('/') + resource, validBody(resource)), 401);
        }
        // A token that was given but is unknown is treated like a missing one.
        EXPECT_STATUS(client().get(QStringLiteral("/work-logs"), QStringLiteral("not-a-token")), 401);
    }
};

QTEST_GUILESS_MAIN(ServerRecords)
#include "tst_server_records.moc"
