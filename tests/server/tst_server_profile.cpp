// The business profile, support tickets and the update check, over HTTP; releases through the
// command line of the same binary.
#include "server_harness.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace harness;

namespace {

// Swaps the quotes and then parses, so escapes such as \n inside a fixture are still JSON escapes
// and become real characters only in the parsed value.
Json js(const char *singleQuoted) { return Json::parse(QByteArray(singleQuoted).replace('\'', '"').constData()); }

// Records are compared as text because Json values compare by number: 21 and 21.0 are equal as
// values but differ once written out. A failed QCOMPARE then also prints both records in readable
// form.
QString dumped(const Json &json) { return QString::fromStdString(json.dump()); }

// A minisign signature (prehashed) of release `version`, as scripts/sign-release writes it; the
// server checks its shape and the version its trusted comment names.
QString signature(const QString &version = QStringLiteral("1.10.0"))
{
    // Four lines, of which just the trusted comment depends on the argument: for 1.10.0 it reads
    // tolvar-hours 1.10.0 linux-x86_64. The encoded lines stay the same for every version, so two
    // results differ in the named version alone.
    return QStringLiteral("untrusted comment: signature from minisign secret key\n"
                          "RURU7dSSPxPzIA924ZIY7dSCMpkk2FdVDfh81HktJB/BrIczA2GHIyY68AZIYwRYFayFhGAZSjOy3m5mV+GtgHtK9xK17yIBOgA=\n"
                          "trusted comment: tolvar-hours ")
        + version
        + QStringLiteral(" linux-x86_64\n"
                          "2TtYAQ2CNd376jjU/A3BCHve93YzzybTt0wBKCqkPcqfzGG3hSgD0cSBvg/3qKkFP5pzC8rEyQ+Mz4XTd/x4BA==\n");
}

// minisign's legacy form signs the whole file at once; the app checks archives piece by piece.
QString legacySignature()
{
    // Has the same four-line layout as signature(), so the number and kind of lines do not tell
    // the two forms apart.
    return QStringLiteral("untrusted comment: signature from minisign secret key\n"
                          "RWRU7dSSPxPzILNqJ05sG7nYqZ8VknVBTq6u/3y2WVIInPRfRQo1KKTd9uQml9vuJ1CUI+8OHMjTU12CTmXPdmhCGA4NCgwpqgE=\n"
                          "trusted comment: timestamp:1797324025\tfile:f.txt\n"
                          "uqPLPMNiS7T3sj8fv3/WRIYhmqNoFvOymdeOMHK4sqAcz47/p8o/6ITJ0hqdURM7mfN2pKmsyRO5SPGjVFJTAA==\n");
}

} // namespace

// Runs one server on one scratch database for all tests and keeps them apart by data: tests
// register accounts of their own, and the release tests use product names of their own. The desk's
// mailbox is shared. QtTest runs the slots in the order they are declared, and
// supportTicketsReachTheDesk expects exactly one mail at first, so a test that files a ticket has
// to come after it.
class ServerProfile : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    // Destroyed before m_scratch, as members go in reverse order of declaration, so the server
    // does not outlast its database.
    ServerProcess m_server;
    std::unique_ptr<Client> m_client;

    // Valid only once initTestCase has created the client; before that the pointer is null.
    Client &client() { return *m_client; }

    // Runs "tolvar-server releases …" against the test database; returns the exit code.
    int releases(const QStringList &arguments, QByteArray *output = nullptr)
    {
        // The command is a process of its own that writes to the database the running server
        // reads. A release added here is therefore visible to the next HTTP request without a
        // restart, which the update tests depend on.
        QProcess process;
        process.start(ServerProcess::binary(), QStringList{QStringLiteral("releases")} + arguments
                                                   + QStringList{QStringLiteral("--database"), m_scratch.databaseUrl()});
        process.waitForFinished(60000);
        // Replaces what the caller's array held before, with standard error placed after standard
        // output, so one array can be reused for several calls.
        if (output)
            *output = process.readAllStandardOutput() + process.readAllStandardError();
        // A crash is reported as -1, which is also unequal to 0. A test that expects a refusal
        // must therefore look at the output too, or a crash would count as one.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        // Sets the address that the ticket tests look up in the outbox; the two have to stay the
        // same text.
        QVERIFY2(m_server.start(serverArguments(m_scratch, {QStringLiteral("--support-email"), QStringLiteral("desk@support.example")}),
                                &error),
                 qPrintable(error));
        m_client = std::make_unique<Client>(m_server.apiUrl());
    }

    void profileMergesWhatIsSent()
    {
        const Account user = registerAccount(client(), QStringLiteral("profile"));
        // An account starts without a profile, which is answered with 204 and no body rather than
        // with an empty object.
        const Reply none = client().get(QStringLiteral("/profiles/me"), user.accessToken);
        EXPECT_STATUS(none, 204);
        QVERIFY(none.body.isEmpty());

        // The settings first, as the profile screen sends them.
        const Reply settings = client().patch(QStringLiteral("/profiles/me"), js("{'currency':'$','is_24h':false}"), user.accessToken);
        EXPECT_STATUS(settings, 200);
        QCOMPARE(dumped(settings.json()), dumped(js("{'currency':'$','is_24h':false}")));

        // Then the form: the settings stay, members come back in the record's order.
        const Json form = js("{'first_name':'Ana','lastname':'Ruiz','second_lastname':'Gil','social_sec':'ES-123',"
                             "'company':'Ruiz Surveys','address':{'street':'Main 1','postal':'28001','city':'Madrid',"
                             "'country':'Spain'},'phone':'+34 600','website':'ruiz.example','email':'ana@ruiz.example'}");
        const Reply saved = client().patch(QStringLiteral("/profiles/me"), form, user.accessToken);
        EXPECT_STATUS(saved, 200);
        // The expected order is the form's members first and the two settings last, although the
        // settings were saved first. A server that kept members in order of arrival would fail the
        // comparison below.
        Json expected = form;
        expected["currency"] = "$";
        expected["is_24h"] = false;
        QCOMPARE(dumped(saved.json()), dumped(expected));
        QCOMPARE(dumped(client().get(QStringLiteral("/profiles/me"), user.accessToken).json()), dumped(expected));

        // null clears a member; the record then leaves it out.
        const Reply cleared = client().patch(QStringLiteral("/profiles/me"), js("{'website':null}"), user.accessToken);
        EXPECT_STATUS(cleared, 200);
        QVERIFY(!cleared.json().contains("website"));
        // A patch that names just website leaves the other members alone, so company still has the
        // value saved by the form.
        QCOMPARE(cleared.json()["company"], Json("Ruiz Surveys"));

        // Another user has no profile.
        const Account other = registerAccount(client(), QStringLiteral("noprofile"));
        EXPECT_STATUS(client().get(QStringLiteral("/profiles/me"), other.accessToken), 204);
        EXPECT_STATUS(client().get(QStringLiteral("/profiles/me")), 401);
    }

    // The second column is a piece of text that the refusal's message has to contain, usually the
    // path of the faulty member, with a dot between the levels as in address.street.
    void badProfileChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("named");
        QTest::newRow("address as text") << QByteArray("{'company':'New','address':'Main 1, Madrid'}") << "address";
        QTest::newRow("address part a number") << QByteArray("{'address':{'street':1}}") << "address.street";
        QTest::newRow("clock as text") << QByteArray("{'company':'New','is_24h':'yes'}") << "is_24h";
        QTest::newRow("company a number") << QByteArray("{'company':7}") << "company";
        QTest::newRow("list") << QByteArray("[]") << "object";
        // 200,000 opening and as many closing brackets: correctly balanced JSON, so depth is the
        // reason to refuse it and not a syntax error.
        const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
        // Here the body itself is deep. In the rows below the body is shallow and the depth sits
        // inside a text, which passes the parsing of the body and has to be caught when the member
        // is checked.
        QTest::newRow("address nested in the body") << "{'address':{'street':" + deep + "}}" << "nested too deeply";
        // The escaped quotes become \" after the swap, so the address is sent as one JSON text
        // that itself contains an object with the member street.
        QTest::newRow("address text nesting deep JSON") << "{'address':'{\\'street\\':" + deep + "}'}" << "address";
        QTest::newRow("address part holding deep JSON") << "{'address':{'street':'" + deep + "'}}"
                                                        << "address.street holds JSON nested too deeply";
        QTest::newRow("company holding deep JSON") << "{'company':'{\\'a\\':" + deep + "}'}"
                                                   << "company holds JSON nested too deeply";
    }

    void badProfileChangesNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, named);
        const Account user = registerAccount(client(), QStringLiteral("badprofile"));
        // Saves a known profile first. Some rows send a valid company New next to a faulty member,
        // so a server that stored the good half before refusing would no longer answer Old at the
        // end.
        EXPECT_STATUS(client().patch(QStringLiteral("/profiles/me"), js("{'company':'Old'}"), user.accessToken), 200);
        // Sent as text: a tree this deep would overflow the test's own stack when written out.
        const Reply refused = client().send("PATCH", QStringLiteral("/profiles/me"), QByteArray(body).replace('\'', '"'),
                                            user.accessToken);
        EXPECT_STATUS(refused, 400);
        QVERIFY2(refused.message().contains(named), qPrintable(refused.message()));
        QCOMPARE(dumped(client().get(QStringLiteral("/profiles/me"), user.accessToken).json()), dumped(js("{'company':'Old'}")));
    }

    void supportTicketsReachTheDesk()
    {
        const Account user = registerAccount(client(), QStringLiteral("support"));
        const Reply ticket = client().post(QStringLiteral("/support-tickets"),
                                           js("{'name':'Ana','message':'The invoice PDF is empty.\\nSecond line.','email':null}"),
                                           user.accessToken);
        EXPECT_STATUS(ticket, 201);
        QVERIFY(ticket.json()["id"].is_string());
        // Reads the outbox of the whole server, not of this user, and so counts tickets from any
        // test that ran earlier.
        QList<Mail> desk = mails(m_scratch.outbox(), QStringLiteral("desk@support.example"));
        QCOMPARE(desk.size(), 1);
        // The message was sent with a bare \n, and the mail carries it as CRLF, the line ending of
        // mail.
        QVERIFY(desk[0].text.contains(QLatin1String("The invoice PDF is empty.\r\nSecond line.")));
        QCOMPARE(desk[0].replyTo, user.email); // no address given: the account's

        // A name is optional (empty, null or left out); a message is not.
        EXPECT_STATUS(client().post(QStringLiteral("/support-tickets"), js("{'name':'','message':'Hi','email':null}"), user.accessToken), 201);
        const Reply nullName = client().post(QStringLiteral("/support-tickets"), js("{'name':null,'message':'Hi','email':null}"), user.accessToken);
        EXPECT_STATUS(nullName, 201);
        // A null name comes back as an empty text, so the reply's name is a text in this case as
        // well.
        QCOMPARE(nullName.json()["name"], Json(""));
        EXPECT_STATUS(client().post(QStringLiteral("/support-tickets"), js("{'message':'Hi'}"), user.accessToken), 201);
        const Reply numberName = client().post(QStringLiteral("/support-tickets"), js("{'name':5,'message':'Hi'}"), user.accessToken);
        EXPECT_STATUS(numberName, 400);
        // The space after the name makes sure that the message speaks of the member name itself
        // and not of one whose name merely starts that way.
        QVERIFY(numberName.message().startsWith(QLatin1String("name ")));
        const Reply empty = client().post(QStringLiteral("/support-tickets"), js("{'name':'Ana','message':'','email':null}"), user.accessToken);
        EXPECT_STATUS(empty, 400);
        QVERIFY(empty.message().contains(QLatin1String("message")));
        EXPECT_STATUS(client().post(QStringLiteral("/support-tickets"), js("{'name':'Ana','message':'Hi','email':null}")), 401);
    }

    void ticketTextsCannotAddMailHeaders()
    {
        const Account user = registerAccount(client(), QStringLiteral("inject"));
        // The mailbox already holds mail from other tests, so this one counts from where it
        // stands.
        const qsizetype before = mails(m_scratch.outbox(), QStringLiteral("desk@support.example")).size();
        // The \r\n pairs are JSON escapes here and turn into real line breaks when the server
        // parses the body. The ticket is still accepted with 201; what matters is how its texts
        // end up in the mail.
        EXPECT_STATUS(client().post(QStringLiteral("/support-tickets"),
                                    js("{'name':'Eve\\r\\nBcc: victim@x.example','message':'Hi\\r\\nBcc: victim@x.example',"
                                       "'email':'eve@x.example\\r\\nBcc: victim@x.example'}"),
                                    user.accessToken),
                      201);
        const QList<Mail> desk = mails(m_scratch.outbox(), QStringLiteral("desk@support.example"));
        QCOMPARE(desk.size(), before + 1);
        // Just the header block is searched, since the message may well contain the same words in
        // the mail's body.
        QVERIFY2(!desk.last().headerBlock.contains("Bcc"), desk.last().headerBlock.constData());
        QCOMPARE(desk.last().replyTo, user.email); // the malformed address is not used as Reply-To
    }

    void updateCheckOffersTheNewestRelease()
    {
        const QString product = QStringLiteral("tolvar_hours_business");
        const QString query = QStringLiteral("/app-updates/latest?product=") + product;
        // Checked before any release of this product is added: a known route with nothing to offer
        // answers 204, not 404.
        const Reply none = client().get(query);
        EXPECT_STATUS(none, 204);
        QVERIFY(none.body.isEmpty());

        QByteArray output;
        const QString signatureFile = m_scratch.dir() + QStringLiteral("/tolvar-1.10.0.zip.minisig");
        QFile file(signatureFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(signature().toUtf8());
        // Closing writes out what is still buffered; the releases command reads the file from
        // another process and would otherwise see it incomplete.
        file.close();
        const QString archiveFile = m_scratch.dir() + QStringLiteral("/tolvar-hours-1.10.0-linux-x86_64.zip");
        QFile archive(archiveFile);
        QVERIFY(archive.open(QIODevice::WriteOnly));
        // The content is not a real archive. Its length is what counts: 12345 bytes here must
        // appear as download_size 12345 in the answer, as no --download-size is given.
        archive.write(QByteArray(12345, 'z'));
        archive.close();
        QCOMPARE(releases({QStringLiteral("add"), QStringLiteral("--product"), product, QStringLiteral("--version"), QStringLiteral("1.9.9"),
                           QStringLiteral("--update-url"), QStringLiteral("https://tolvar.example/1.9.9")},
                          &output),
                 0);
        // As text 1.9.9 sorts after 1.10.0, so this pair tells a comparison by numbers from one by
        // characters: 10 is greater than 9 in the second part.
        QCOMPARE(releases({QStringLiteral("add"), QStringLiteral("--product"), product, QStringLiteral("--version"), QStringLiteral("1.10.0"),
                           QStringLiteral("--update-url"), QStringLiteral("https://tolvar.example/1.10.0"), QStringLiteral("--download-url"),
                           QStringLiteral("https://tolvar.example/1.10.0.zip"), QStringLiteral("--archive-file"), archiveFile,
                           QStringLiteral("--notes"), QStringLiteral("Faster PDFs"),
                           QStringLiteral("--mandatory"), QStringLiteral("--signature-file"), signatureFile},
                          &output),
                 0);
        // The highest version of all, but of another product, so it must not turn up in the answer
        // below.
        QCOMPARE(releases({QStringLiteral("add"), QStringLiteral("--product"), QStringLiteral("other_product"), QStringLiteral("--version"),
                           QStringLiteral("9.0.0"), QStringLiteral("--update-url"), QStringLiteral("https://other.example/")}),
                 0);

        const Reply latest = client().get(query);
        EXPECT_STATUS(latest, 200);
        // Members are added in the order the server writes them, because the comparison is made on
        // the text.
        Json expected = Json::object();
        expected["latest_version"] = "1.10.0";
        expected["update_url"] = "https://tolvar.example/1.10.0";
        expected["release_notes"] = "Faster PDFs";
        expected["is_mandatory"] = true;
        expected["download_url"] = "https://tolvar.example/1.10.0.zip";
        expected["signature"] = signature().toStdString();
        expected["download_size"] = 12345;
        QCOMPARE(dumped(latest.json()), dumped(expected));

        QCOMPARE(releases({QStringLiteral("list"), QStringLiteral("--product"), product}, &output), 0);
        // One line for each of the product's two releases; the release of the other product is not
        // listed.
        QCOMPARE(output.count('\n'), 2);
        QCOMPARE(releases({QStringLiteral("remove"), QStringLiteral("--product"), product, QStringLiteral("--version"), QStringLiteral("1.10.0")}), 0);
        const Reply older = client().get(query);
        EXPECT_STATUS(older, 200);
        QCOMPARE(older.json()["latest_version"], Json("1.9.9"));
        // The first release was added without an archive or notes. Those members come back as
        // null, and is_mandatory as false.
        QVERIFY(older.json()["download_url"].is_null() && older.json()["release_notes"].is_null()
                && older.json()["download_size"].is_null());
        QCOMPARE(older.json()["is_mandatory"], Json(false));

        // The product has to be named in the query; without it the request is refused instead of
        // answered with 204.
        EXPECT_STATUS(client().get(QStringLiteral("/app-updates/latest")), 400);
    }

    // Each row gives the arguments added to an otherwise complete add command, so the row alone
    // decides the outcome.
    void releasesCommandRefusesUnsafeReleases_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("archive over plain HTTP") << QStringList{QStringLiteral("--download-url"), QStringLiteral("http://mirror.example/a.zip"),
                                                                QStringLiteral("--signature"), signature()};
        QTest::newRow("archive without a signature") << QStringList{QStringLiteral("--download-url"), QStringLiteral("https://mirror.example/a.zip")};
        QTest::newRow("signature of the wrong size") << QStringList{QStringLiteral("--signature"), QStringLiteral("c2hvcnQ=")};
        // Valid base64 of 64 bytes, but without the comment lines around it, so it names no
        // release.
        QTest::newRow("bare 64-byte signature") << QStringList{QStringLiteral("--signature"), QString::fromLatin1(QByteArray(64, 'Z').toBase64())};
        QTest::newRow("legacy minisign form") << QStringList{QStringLiteral("--signature"), legacySignature()};
        QTest::newRow("signature not base64") << QStringList{QStringLiteral("--signature"), QStringLiteral("%%%")};
        QTest::newRow("download size without an archive") << QStringList{QStringLiteral("--download-size"), QStringLiteral("100")};
        QTest::newRow("download size of nothing") << QStringList{QStringLiteral("--download-url"), QStringLiteral("https://mirror.example/a.zip"),
                                                                 QStringLiteral("--signature"), signature(), QStringLiteral("--download-size"),
                                                                 QStringLiteral("0")};
        QTest::newRow("version with letters") << QStringList{QStringLiteral("--version"), QStringLiteral("2.0-beta")};
        // The command adds 3.0.0 while the signature's trusted comment names 2.9.0.
        QTest::newRow("signature of another version") << QStringList{QStringLiteral("--signature"), signature(QStringLiteral("2.9.0"))};
        // Swaps the release in the trusted comment for a time and a file name and leaves the
        // encoded lines as they are.
        QTest::newRow("signature naming no release")
            << QStringList{QStringLiteral("--signature"), QString(signature()).replace(QStringLiteral("tolvar-hours 1.10.0 linux-x86_64"),
                                                                                     QStringLiteral("timestamp:1797323360\tfile:f.txt\thashed"))};
    }

    void releasesCommandRefusesUnsafeReleases()
    {
        QFETCH(QStringList, extra);
        const QString product = QStringLiteral("refused_product");
        QStringList arguments{QStringLiteral("add"), QStringLiteral("--product"), product, QStringLiteral("--update-url"),
                              QStringLiteral("https://tolvar.example/")};
        // The row about the version brings its own --version, and a second one would make the
        // command line ambiguous.
        if (!extra.contains(QStringLiteral("--version")))
            arguments << QStringLiteral("--version") << QStringLiteral("3.0.0");
        QByteArray output;
        QVERIFY(releases(arguments + extra, &output) != 0);
        // Tells a refusal from a crash or a command that could not start, which would also give a
        // code other than 0.
        QVERIFY2(output.contains("refused"), output.constData());
        // The product has no other release, so 204 shows that nothing was stored by the refused
        // command.
        EXPECT_STATUS(client().get(QStringLiteral("/app-updates/latest?product=") + product), 204);
    }
};

QTEST_GUILESS_MAIN(ServerProfile)
#include "tst_server_profile.moc"
