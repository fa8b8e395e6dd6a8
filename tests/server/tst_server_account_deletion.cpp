// Deleting an account over HTTP: everything of the user goes in one step, nobody else's data
// moves, the old tokens die, the address is free again, and the password is checked and counted
// like a sign-in.
#include "server_harness.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using namespace harness;

namespace {

// Lets JSON be written without escaped quotes: {'currency':'$'} becomes {"currency":"$"}. Every
// apostrophe is turned into a double quote, so no key or value here may contain one.
Json js(const char *singleQuoted) { return Json::parse(QByteArray(singleQuoted).replace('\'', '"').constData()); }

Json passwordBody(const QString &password) { return Json{{"password", password.toStdString()}}; }

// Expects a string "id" at the top level of the reply, as the record endpoints send it. The
// register reply nests it under "user", so that test reads it by hand.
QString idOf(const Reply &reply) { return QString::fromStdString(reply.json()["id"].get<std::string>()); }

} // namespace

// Runs account deletion against a real server and checks the result both through HTTP and by
// reading the database directly. The first three tests share one server and stay apart by
// registering their own accounts. The last one starts its own, because it uses up a sign-in limit.
class ServerAccountDeletion : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    // Declared after m_scratch on purpose: members are destroyed in reverse order, so the server
    // goes before the database and folder it works on.
    ServerProcess m_server;
    // A pointer because the port is known only once the server has started; initTestCase fills it.
    std::unique_ptr<Client> m_client;

    // Valid only after initTestCase has succeeded. Qt Test runs no test function when that one
    // fails, so the tests need no null check.
    Client &client() { return *m_client; }

    // Goes through send() because Client::del takes no body, and the password travels in the body.
    // `via` lets a test with its own server pass its own client.
    Reply deleteAccount(Client &via, const QString &token, const Json &body)
    {
        return via.send("DELETE", QStringLiteral("/account"), QByteArray::fromStdString(body.dump()), token);
    }

    // An account with one of everything it can store: each kind of record (invoices and
    // estimates with line items), a profile, a support ticket, a second session and a mailed
    // reset link. `marks` gets what identifies its rows: the user id, the address, the record
    // and session ids.
    void fillAccount(const Account &account, QStringList &marks)
    {
        // Replaces whatever the caller had in the list, so marks of two accounts never mix.
        marks = QStringList{account.id, account.email};
        // qFail records the failure but does not leave the function, so the remaining records are
        // still tried. The caller has to look at currentTestFailed() afterwards.
        const auto add = [&](const QString &resource, const Json &body) {
            const Reply created = client().post(QLatin1Char('/') + resource, body, account.accessToken);
            if (created.status != 201)
                QTest::qFail(qPrintable(resource + QStringLiteral(" not created: ") + QString::fromUtf8(created.body)),
                             __FILE__, __LINE__);
            else
                marks.append(idOf(created));
        };
        add(QStringLiteral("work-logs"), workLogBody(QStringLiteral("Survey"), QStringLiteral("2025-03-07T09:00:00.000"),
                                                     QStringLiteral("2025-03-07T17:30:00.000")));
        // These values are the same for every account filled here, so "Acme" cannot tell two
        // accounts' rows apart; only the ids and the address in `marks` can.
        add(QStringLiteral("clients"), js("{'name':'Acme','email':'office@acme.example','address':null,'phone':null,'website':null,'logo':null}"));
        add(QStringLiteral("expenses"), js("{'description':'Printer','category':'Hardware','amount':120.5,'tax_percent':21.0,'expense_date':'2025-03-07','receipt_url':null}"));
        // The totals add up: 7.5 hours at 40 is 300, and 21 % tax (63) makes 363. Only the
        // invoice's own id is marked, so its line item row is found through a mark it holds, such
        // as that id.
        add(QStringLiteral("invoices"), js("{'invoice_number':'2025-001','client_name':'Acme','client_email':null,'client_address':'','issue_date':'2025-03-07','due_date':'2025-03-21','status':'Sent','line_items':[{'description':'Survey','hours':7.5,'rate':40.0,'amount':300.0}],'tax_percent':21.0,'total_amount':363.0,'notes':''}"));
        // 2 hours at 40 is 80, plus 21 % tax (16.8) gives 96.8.
        add(QStringLiteral("estimates"), js("{'estimate_number':'Q-7','client_name':'Acme','client_email':null,'client_address':null,'issue_date':'2025-03-01','status':'Draft','line_items':[{'description':'Survey','hours':2.0,'rate':40.0,'amount':80.0}],'tax_percent':21.0,'total_amount':96.8,'notes':null}"));
        EXPECT_STATUS(client().patch(QStringLiteral("/profiles/me"), js("{'company':'Acme','currency':'$'}"), account.accessToken), 200);
        EXPECT_STATUS(client().post(QStringLiteral("/support-tickets"),
                                    Json{{"name", "Ana"}, {"message", "Hello"}, {"email", account.email.toStdString()}},
                                    account.accessToken),
                      201);
        // The reply's tokens are not kept; the query below picks up this session's id, so it must
        // come after this login.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/login"),
                                    Json{{"email", account.email.toStdString()}, {"password", account.password.toStdString()},
                                         {"deviceId", "laptop"}}),
                      200);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/request-password-reset"), Json{{"email", account.email.toStdString()}}), 200);
        // Refresh tokens name only their session.
        QSqlQuery sessions(m_scratch.sql());
        sessions.prepare(QStringLiteral("SELECT id FROM sessions WHERE user_id = ?"));
        sessions.addBindValue(account.id);
        sessions.exec();
        while (sessions.next())
            marks.append(sessions.value(0).toString());
    }

    // Every row, in every table of the database, that holds one of `marks` in any column, as
    // "table: values". Read generically so a table added later is covered too.
    QStringList rowsHolding(const QStringList &marks)
    {
        // Table names cannot be bound as query values, so they are joined into the statement; they
        // come from the database's own list.
        QStringList found;
        QSqlDatabase db = m_scratch.sql();
        QStringList tables = db.tables();
        tables.sort();
        for (const QString &table : tables) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT * FROM ") + table))
                QTest::qFail(qPrintable(table + QStringLiteral(" not readable")), __FILE__, __LINE__);
            while (q.next()) {
                QStringList values;
                for (int column = 0; column < q.record().count(); ++column)
                    values.append(q.value(column).toString());
                // The separator keeps a mark from matching across two neighbouring columns. The
                // match is by substring, so an id inside a longer text counts too, and an empty
                // mark would match every row.
                const QString row = values.join(QLatin1Char('|'));
                if (std::any_of(marks.begin(), marks.end(), [&](const QString &mark) { return row.contains(mark); }))
                    found.append(table + QStringLiteral(": ") + row);
            }
        }
        // SELECT without ORDER BY promises no order, so sorting is what lets two snapshots be
        // compared with QCOMPARE.
        found.sort();
        return found;
    }

    // Cuts at the first colon, which rowsHolding puts after the table name: "users: 5|09:00" gives
    // "users", whatever colons the values hold.
    static QSet<QString> tablesOf(const QStringList &rows)
    {
        QSet<QString> tables;
        for (const QString &row : rows)
            tables.insert(row.section(QLatin1Char(':'), 0, 0));
        return tables;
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

    // Two accounts get the same kinds of data, then one is deleted. The leaving account's marks
    // must find no row at all, while the staying account's rows must match their earlier snapshot.
    void deletionLeavesNothingOfTheUserAndTouchesNobodyElse()
    {
        const Account leaving = registerAccount(client(), QStringLiteral("leaving"));
        const Account staying = registerAccount(client(), QStringLiteral("staying"));
        QStringList leavingMarks;
        QStringList stayingMarks;
        fillAccount(leaving, leavingMarks);
        fillAccount(staying, stayingMarks);
        // A failed EXPECT_STATUS inside fillAccount returns only from fillAccount, so the test has
        // to stop itself here.
        if (QTest::currentTestFailed())
            return;

        // The fixture reaches every table that holds account data, so the check below means something.
        const QSet<QString> reached = tablesOf(rowsHolding(leavingMarks));
        // A new table with account data needs a row from fillAccount and its name here. Without a
        // row it would pass the emptiness check below unnoticed.
        for (const char *table : {"users", "sessions", "access_tokens", "refresh_tokens", "email_tokens", "profiles",
                                  "work_logs", "clients", "expenses", "invoices", "invoice_items", "estimates",
                                  "estimate_items", "support_tickets"})
            QVERIFY2(reached.contains(QLatin1String(table)), table);
        // Taken after both accounts are filled and before the deletion. Whole rows are compared,
        // so a single changed column fails the test, not just a missing row.
        const QStringList stayingBefore = rowsHolding(stayingMarks);

        const Reply deleted = deleteAccount(client(), leaving.accessToken, passwordBody(leaving.password));
        EXPECT_STATUS(deleted, 204);
        QVERIFY(deleted.body.isEmpty());

        QCOMPARE(rowsHolding(leavingMarks), QStringList());
        QCOMPARE(rowsHolding(stayingMarks), stayingBefore);
        // fillAccount made one record of each kind, so a size of 1 means nothing was lost and
        // nothing of the other account shows up.
        for (const char *resource : {"work-logs", "clients", "expenses", "invoices", "estimates"}) {
            const Reply list = client().get(QLatin1Char('/') + QLatin1String(resource), staying.accessToken);
            EXPECT_STATUS(list, 200);
            QCOMPARE(list.json().size(), size_t(1));
        }
    }

    void oldTokensDieAndTheAddressIsFreeAgain()
    {
        const Account account = registerAccount(client(), QStringLiteral("gone"));
        // A second session, to show that deleting through the first one ends both.
        const Reply second = client().post(QStringLiteral("/auth/login"),
                                           Json{{"email", account.email.toStdString()}, {"password", account.password.toStdString()}});
        EXPECT_STATUS(second, 200);
        const QString secondAccess = QString::fromStdString(second.json()["accessToken"].get<std::string>());
        const QString secondRefresh = QString::fromStdString(second.json()["refreshToken"].get<std::string>());
        // Gives the old account a record, so the empty list at the end proves that the new account
        // did not inherit it.
        EXPECT_STATUS(client().post(QStringLiteral("/work-logs"),
                                    workLogBody(QStringLiteral("Old"), QStringLiteral("2025-03-07T09:00:00.000"),
                                                QStringLiteral("2025-03-07T10:00:00.000")),
                                    account.accessToken),
                      201);

        EXPECT_STATUS(deleteAccount(client(), account.accessToken, passwordBody(account.password)), 204);

        for (const QString &access : {account.accessToken, secondAccess})
            EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), access), 401);
        for (const QString &refresh : {account.refreshToken, secondRefresh})
            EXPECT_STATUS(client().post(QStringLiteral("/auth/refresh"), Json{{"refreshToken", refresh.toStdString()}}), 401);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/login"),
                                    Json{{"email", account.email.toStdString()}, {"password", account.password.toStdString()}}),
                      401);
        // The password was right for this account, so the refusal comes from the dead token.
        EXPECT_STATUS(deleteAccount(client(), secondAccess, passwordBody(account.password)), 401);

        // The address registers again as a new, empty account.
        const Reply again = client().post(QStringLiteral("/auth/register"),
                                          Json{{"email", account.email.toStdString()}, {"password", "another1"}});
        EXPECT_STATUS(again, 201);
        QVERIFY(QString::fromStdString(again.json()["user"]["id"].get<std::string>()) != account.id);
        const Reply logs = client().get(QStringLiteral("/work-logs"),
                                        QString::fromStdString(again.json()["accessToken"].get<std::string>()));
        EXPECT_STATUS(logs, 200);
        // Compares with an empty array, so a null or an object in its place would fail.
        QCOMPARE(logs.json(), Json::array());
    }

    void refusalsKeepTheAccount()
    {
        const Account account = registerAccount(client(), QStringLiteral("kept"));
        // A bad token also gives 401, so the message is checked to show that the password was the
        // reason.
        const Reply wrong = deleteAccount(client(), account.accessToken, passwordBody(QStringLiteral("not-it")));
        EXPECT_STATUS(wrong, 401);
        QCOMPARE(wrong.message(), QStringLiteral("Wrong password"));
        // A missing password and a null one are malformed requests (400), unlike a wrong one
        // (401).
        EXPECT_STATUS(deleteAccount(client(), account.accessToken, Json::object()), 400);
        EXPECT_STATUS(deleteAccount(client(), account.accessToken, Json{{"password", nullptr}}), 400);
        // Without a token, the right password alone is not enough.
        EXPECT_STATUS(deleteAccount(client(), QString(), passwordBody(account.password)), 401);
        // Another account's session with this account's password deletes neither.
        const Account other = registerAccount(client(), QStringLiteral("bystander"), QStringLiteral("other-secret"));
        EXPECT_STATUS(deleteAccount(client(), other.accessToken, passwordBody(account.password)), 401);

        // A wrong password is not taken as a dead session: the session still works.
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), account.accessToken), 200);
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), other.accessToken), 200);
    }

    // Three failures, two by deletion and one by login, use up a limit of 3 between them. The
    // fourth attempt gets 429 although its password is right.
    void wrongPasswordsCountLikeSignIns()
    {
        // A separate server keeps the used-up limit away from the other tests. The scratch is
        // declared first, so it outlives the server.
        Scratch scratch;
        QString error;
        QVERIFY2(scratch.create(&error), qPrintable(error));
        ServerProcess server;
        QVERIFY2(server.start(serverArguments(scratch, {QStringLiteral("--login-limit"), QStringLiteral("3")}), &error),
                 qPrintable(error));
        // Hides the member function client(), so every request in this test goes to the local
        // server.
        Client client(server.apiUrl());
        const Account account = registerAccount(client, QStringLiteral("guessed"));
        const Json login{{"email", account.email.toStdString()}, {"password", "wrong-login"}};

        EXPECT_STATUS(deleteAccount(client, account.accessToken, passwordBody(QStringLiteral("wrong-1"))), 401);
        EXPECT_STATUS(client.post(QStringLiteral("/auth/login"), login), 401);
        EXPECT_STATUS(deleteAccount(client, account.accessToken, passwordBody(QStringLiteral("wrong-2"))), 401);
        // The limit is shared with signing in, and now even the right password waits.
        const Reply blocked = deleteAccount(client, account.accessToken, passwordBody(account.password));
        EXPECT_STATUS(blocked, 429);
        QVERIFY(!blocked.message().isEmpty());
        EXPECT_STATUS(client.post(QStringLiteral("/auth/login"),
                                  Json{{"email", account.email.toStdString()}, {"password", account.password.toStdString()}}),
                      429);
        // The limit holds back password checks, not the open session; the 200 also shows that the
        // blocked deletion left the account in place.
        EXPECT_STATUS(client.get(QStringLiteral("/auth/me"), account.accessToken), 200);
    }
};

// Guiless: the network calls need an event loop but no display. The .moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ServerAccountDeletion)
#include "tst_server_account_deletion.moc"
