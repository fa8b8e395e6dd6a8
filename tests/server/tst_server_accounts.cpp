// Account flows end to end over HTTP: registration, verification through the outbox, sign-in,
// refresh rotation, sign-out, password reset, and the rate limits.
#include "server_harness.h"

#include <QNetworkReply>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace harness;

namespace {

// Just enough of an SMTP server on 127.0.0.1 to receive what libcurl delivers.
class SmtpSink : public QObject
{
public:
    // Connections are handled through Qt signals on the test's own thread, so the SMTP
    // conversation moves on only while that thread processes events, as it does inside
    // QTest::qWaitFor.
    SmtpSink()
    {
        // Port 0 lets the system pick a free port. Listening starts in the constructor, so port()
        // already has its answer when the mail server's URL is put together.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied until nextPendingConnection() returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // In SMTP the server speaks first; the client sends nothing until it has read this
                // 220 line.
                socket->write("220 sink ESMTP\r\n");
                // The socket is the context object of the connection, so the lambda cannot run
                // once the socket is gone.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { talk(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QStringList recipients;
    // Message headers and body with their line ends put back, without the closing dot. Nothing
    // clears it, so a second message would be appended to the first.
    QByteArray data;
    // Turns true when the closing dot of a message arrives and stays true; the test waits on it.
    bool delivered = false;

private:
    // Answers complete lines and leaves an unfinished one in m_buffer for the next readyRead,
    // because TCP may split or join lines at will. The buffer and the data flag belong to the sink
    // and not to the socket, so it serves one conversation at a time.
    void talk(QTcpSocket *socket)
    {
        m_buffer += socket->readAll();
        qsizetype end;
        while ((end = m_buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_buffer.left(end);
            // The two extra bytes are the line end: with "QUIT\r\nNO" end is 4, six bytes go and
            // "NO" stays for later.
            m_buffer.remove(0, end + 2);
            if (m_inData) {
                // Between DATA and a line holding a lone dot, lines are content. They get no reply
                // until that dot, which is answered once for the whole message.
                if (line == ".") {
                    m_inData = false;
                    delivered = true;
                    socket->write("250 queued\r\n");
                } else {
                    data += line + "\r\n";
                }
                continue;
            }
            // Commands are told apart by their first four letters in either case. EHLO, MAIL and
            // whatever else is not DATA or QUIT get the plain 250, which offers the client no
            // extensions.
            const QByteArray verb = line.left(4).toUpper();
            if (verb == "RCPT")
                recipients.append(QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed()));
            if (verb == "DATA") {
                // Set before the loop goes on, since the next line may already be in the buffer
                // and must be read as content.
                m_inData = true;
                socket->write("354 go ahead\r\n");
            } else if (verb == "QUIT") {
                socket->write("221 bye\r\n");
                // disconnectFromHost() first sends what is still waiting to be written, so the 221
                // reaches the client.
                socket->disconnectFromHost();
            } else {
                socket->write("250 ok\r\n");
            }
        }
    }

    QTcpServer m_server;
    QByteArray m_buffer;
    // Kept between calls, because one message can arrive over several readyRead signals.
    bool m_inData = false;
};

// Builds a request body from name and value pairs. If a name is given twice the later value wins,
// as each pair is assigned in turn.
Json object(std::initializer_list<std::pair<const char *, Json>> members)
{
    // Starting from Json::object() keeps the result an object whatever the list holds, even when
    // it is empty; a bare initializer list could be taken for an array.
    Json json = Json::object();
    for (const auto &[key, value] : members)
        json[key] = value;
    return json;
}

// The body shared by registration and sign-in, which read the same members here; deviceId is sent
// as an explicit null.
Json credentials(const QString &email, const QString &password)
{
    return object({{"email", email.toStdString()}, {"password", password.toStdString()}, {"deviceId", nullptr}});
}

// Json takes std::string and not QString; the conversion yields UTF-8.
std::string text(const QString &value) { return value.toStdString(); }

} // namespace

// The tests share one server and one database and keep apart by using fresh addresses, so their
// mail counts and sessions do not mix. Tests that need other limits or another mail route start
// servers of their own on a separate Scratch.
class ServerAccounts : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    // Declared after m_scratch and therefore destroyed before it, so the server object goes before
    // the scratch it was started on.
    ServerProcess m_server;
    // Null until initTestCase() has started the server, because the URL is known only then;
    // client() must not be called earlier.
    std::unique_ptr<Client> m_client;

    Client &client() { return *m_client; }

    // The link of the newest mail to `to` whose body has a line starting with `prefix`.
    QString linkMailedTo(const QString &to, const QString &prefix)
    {
        // An empty string covers the case of no mail at all, which callers test before they use
        // the link.
        const QList<Mail> found = mails(m_scratch.outbox(), to);
        return found.isEmpty() ? QString() : found.last().lineStartingWith(prefix);
    }

    // Verification links start with the server's own API URL, so a test can cut that part off and
    // request the rest through client().
    QString verifyPrefix() const { return m_server.apiUrl().toString() + QStringLiteral("/auth/verify-email?token="); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        // The registration limit is raised because the tests register many accounts from one
        // address. The link base fixes how reset links begin, and the reset tests look for exactly
        // that prefix. If this step fails, Qt Test runs none of the test functions, so the null
        // m_client is not touched.
        QVERIFY2(m_server.start(serverArguments(m_scratch, {QStringLiteral("--register-limit"), QStringLiteral("1000"),
                                                            QStringLiteral("--reset-link-base"),
                                                            QStringLiteral("tolvar-hours://reset-password")}),
                                &error),
                 qPrintable(error));
        m_client = std::make_unique<Client>(m_server.apiUrl());
    }

    void registrationVerifiesThroughTheMailedLink()
    {
        const QString email = uniqueEmail(QStringLiteral("verify"));
        const Reply registered = client().post(QStringLiteral("/auth/register"), credentials(email, QStringLiteral("secret1")));
        EXPECT_STATUS(registered, 201);
        const Json reply = registered.json();
        // Compares the first three keys in the order in which the Json object yields them; the
        // expected names stand in alphabetical order.
        QCOMPARE(QStringList({"accessToken", "refreshToken", "user"}),
                 QStringList({QString::fromStdString(reply.begin().key()), QString::fromStdString(std::next(reply.begin()).key()),
                              QString::fromStdString(std::next(reply.begin(), 2).key())}));
        const Json &user = reply["user"];
        QCOMPARE(QString::fromStdString(user["email"].get<std::string>()), email);
        // Registration already hands out working tokens while the address is still unconfirmed.
        QVERIFY(user["emailVerifiedAt"].is_null());
        QVERIFY(user["id"].is_string() && user["createdAt"].is_string());
        const QString access = QString::fromStdString(reply["accessToken"].get<std::string>());

        // One mail, the link on a line of its own; the log names the mail but not the token.
        const QString link = linkMailedTo(email, verifyPrefix());
        QVERIFY2(!link.isEmpty(), "no verification mail with a link line");
        // A stray space or carriage return kept at the end of the line would make the two differ.
        QCOMPARE(link.trimmed(), link);
        QVERIFY(!m_server.log().contains(tokenOf(link).toUtf8()));

        const Reply page = client().get(link.mid(m_server.apiUrl().toString().size()));
        EXPECT_STATUS(page, 200);
        QVERIFY(page.header("Content-Type").startsWith("text/html"));

        // This access token was issued before the link was opened, so the confirmation date seen
        // here comes from the account's present state.
        const Reply me = client().get(QStringLiteral("/auth/me"), access);
        EXPECT_STATUS(me, 200);
        QVERIFY(me.json()["emailVerifiedAt"].is_string());
        QCOMPARE(me.json()["id"], user["id"]);

        // The link works once.
        EXPECT_STATUS(client().get(link.mid(m_server.apiUrl().toString().size())), 400);
        // A confirmed address gets no further verification mail.
        const qsizetype before = mails(m_scratch.outbox(), email).size();
        // The answer is still 200, so the unchanged mail count is the sole sign that nothing was
        // sent.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/resend-verification"), object({{"email", text(email)}})), 200);
        QCOMPARE(mails(m_scratch.outbox(), email).size(), before);
    }

    void registrationRefusesBadInput_data()
    {
        // The column named holds a word that the error message must contain. EMAIL and LONG in a
        // body are placeholders which the test function fills in.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("named");
        QTest::newRow("no e-mail") << QByteArray(R"({"password":"secret1"})") << "email";
        QTest::newRow("e-mail not an address") << QByteArray(R"({"email":"nobody","password":"secret1"})") << "email";
        // Inside the raw string \r\n is a JSON escape, so real line breaks appear only after
        // parsing. Copied into a mail header, they would start a Bcc line of their own.
        QTest::newRow("header in e-mail") << QByteArray(R"({"email":"a@b.org\r\nBcc: c@d.org","password":"secret1"})") << "email";
        QTest::newRow("e-mail a number") << QByteArray(R"({"email":5,"password":"secret1"})") << "email";
        // The rows with 5 and with 1025 characters lie outside the accepted lengths, one on either
        // side.
        QTest::newRow("password of 5") << QByteArray(R"({"email":"EMAIL","password":"12345"})") << "password";
        QTest::newRow("password of 1025") << QByteArray(R"({"email":"EMAIL","password":"LONG"})") << "password";
        QTest::newRow("password a number") << QByteArray(R"({"email":"EMAIL","password":123456})") << "password";
        QTest::newRow("not an object") << QByteArray(R"(["EMAIL","secret1"])") << "object";
        // The text breaks off after the colon, so parsing itself fails before a member can be
        // looked at.
        QTest::newRow("not JSON") << QByteArray(R"({"email":)") << "JSON";
    }

    void registrationRefusesBadInput()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, named);
        const QString email = uniqueEmail(QStringLiteral("bad"));
        // Changes the local copy made by QFETCH. Bodies without a placeholder pass through as they
        // are, and LONG grows to 1025 characters.
        body.replace("EMAIL", email.toUtf8()).replace("LONG", QByteArray(1025, 'x'));
        const qsizetype before = mails(m_scratch.outbox()).size();
        // send() takes raw bytes; a Json value could not express the malformed row.
        const Reply reply = client().send("POST", QStringLiteral("/auth/register"), body);
        EXPECT_STATUS(reply, 400);
        QVERIFY2(reply.message().contains(named), qPrintable(reply.message()));
        // Nothing was kept: no mail went out to any address, and the address is still free.
        QCOMPARE(mails(m_scratch.outbox()).size(), before);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/register"), credentials(email, QStringLiteral("secret1"))), 201);
        QCOMPARE(mails(m_scratch.outbox()).size(), before + 1);
        // Together with the count above this shows that the one new mail went to this address.
        QCOMPARE(mails(m_scratch.outbox(), email).size(), 1);
    }

    void addressesCompareWithoutCase()
    {
        const QString email = uniqueEmail(QStringLiteral("MixedCase"));
        EXPECT_STATUS(client().post(QStringLiteral("/auth/register"), credentials(email, QStringLiteral("secret1"))), 201);
        // The password differs too, so the 409 is owed to the address alone.
        const Reply taken = client().post(QStringLiteral("/auth/register"), credentials(email.toUpper(), QStringLiteral("other12")));
        EXPECT_STATUS(taken, 409);
        QVERIFY(!taken.message().isEmpty());
        const Reply login = client().post(QStringLiteral("/auth/login"), credentials(email.toLower(), QStringLiteral("secret1")));
        EXPECT_STATUS(login, 200);
        // The address comes back as it was typed at registration, although the sign-in used lower
        // case: comparison ignores case, storage keeps it.
        QCOMPARE(QString::fromStdString(login.json()["user"]["email"].get<std::string>()), email);
    }

    void signInChecksThePassword()
    {
        const Account account = registerAccount(client(), QStringLiteral("login"));
        const Reply ok = client().post(QStringLiteral("/auth/login"), credentials(account.email, account.password));
        EXPECT_STATUS(ok, 200);
        QCOMPARE(QString::fromStdString(ok.json()["user"]["id"].get<std::string>()), account.id);
        // Signing in opens a further session with its own access token and does not hand back the
        // one from registration.
        QVERIFY(ok.json()["accessToken"].get<std::string>() != account.accessToken.toStdString());

        // One request has a known address with a wrong password, the other an unknown address with
        // a password that is right elsewhere.
        const Reply wrongPassword = client().post(QStringLiteral("/auth/login"), credentials(account.email, QStringLiteral("secret2")));
        const Reply unknownEmail = client().post(QStringLiteral("/auth/login"),
                                                 credentials(uniqueEmail(QStringLiteral("nobody")), account.password));
        EXPECT_STATUS(wrongPassword, 401);
        EXPECT_STATUS(unknownEmail, 401);
        QCOMPARE(wrongPassword.message(), unknownEmail.message()); // one text: no hint which was wrong
    }

    void refreshRotatesAndReuseEndsTheSession()
    {
        const Account account = registerAccount(client(), QStringLiteral("refresh"));
        // This spends the refresh token from registration; the reply carries its successor.
        const Reply first = client().post(QStringLiteral("/auth/refresh"), object({{"refreshToken", text(account.refreshToken)}}));
        EXPECT_STATUS(first, 200);
        const Json pair = first.json();
        // Just the two tokens; unlike registration and sign-in, a refresh sends no user.
        QCOMPARE(pair.size(), size_t(2));
        const QString access = QString::fromStdString(pair["accessToken"].get<std::string>());
        const QString refresh = QString::fromStdString(pair["refreshToken"].get<std::string>());
        QVERIFY(refresh != account.refreshToken);
        // Checked before the reuse below, so that the later 401 for the same token shows a change
        // and not a token that was bad from the start.
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), access), 200);

        // Presenting the used token again ends the whole family: the new tokens die too.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/refresh"), object({{"refreshToken", text(account.refreshToken)}})), 401);
        // This token has not been used yet; it is refused because its predecessor was presented
        // twice.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/refresh"), object({{"refreshToken", text(refresh)}})), 401);
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), access), 401);

        // Another session of the same user is not affected.
        const Reply other = client().post(QStringLiteral("/auth/login"), credentials(account.email, account.password));
        EXPECT_STATUS(other, 200);
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), QString::fromStdString(other.json()["accessToken"].get<std::string>())), 200);

        // A string that matches no session is an authentication failure, 401, while a null is a
        // malformed request, 400.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/refresh"), object({{"refreshToken", "made-up"}})), 401);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/refresh"), object({{"refreshToken", nullptr}})), 400);
    }

    void signOutEndsTheSession()
    {
        const Account account = registerAccount(client(), QStringLiteral("logout"));
        // The refresh token alone names the session to end; no access token is sent.
        const Reply out = client().post(QStringLiteral("/auth/logout"), object({{"refreshToken", text(account.refreshToken)}}));
        EXPECT_STATUS(out, 200);
        QVERIFY(out.json().is_object());
        // The access token dies at once and does not live on until its own expiry.
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), account.accessToken), 401);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/refresh"), object({{"refreshToken", text(account.refreshToken)}})), 401);

        // Signing out without a token, or with one that means nothing, still answers 200.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/logout"), object({{"refreshToken", nullptr}})), 200);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/logout"), object({{"refreshToken", "made-up"}})), 200);
    }

    void bearerTokensAreChecked()
    {
        const Account account = registerAccount(client(), QStringLiteral("bearer"));
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me")), 401);
        // The token itself is valid and only the scheme is wrong, so this shows that "Basic" is
        // not taken for "Bearer".
        EXPECT_STATUS(client().send("GET", QStringLiteral("/auth/me"), {}, {}, "application/json",
                                    {{"Authorization", "Basic " + account.accessToken.toUtf8()}}),
                      401);
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), account.refreshToken), 401); // the wrong kind
        // Shows the token working first, so the 401 after the update below can be put down to the
        // expiry time.
        const Reply ok = client().get(QStringLiteral("/auth/me"), account.accessToken);
        EXPECT_STATUS(ok, 200);

        // Fifteen minutes later the access token is dead, the refresh token still works.
        QVERIFY(m_scratch.exec(QStringLiteral("UPDATE access_tokens SET expires_at = ? WHERE user_id = ?"),
                               {QVariant(qint64(QDateTime::currentMSecsSinceEpoch() - 1000)), account.id}));
        // The update set expires_at, in milliseconds since the epoch, to one second ago. The test
        // needs no waiting because the running server goes by the value in the database.
        const Reply expired = client().get(QStringLiteral("/auth/me"), account.accessToken);
        EXPECT_STATUS(expired, 401);
        QVERIFY(!expired.message().isEmpty());
        // The update touched access_tokens alone, so the session can still be renewed.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/refresh"), object({{"refreshToken", text(account.refreshToken)}})), 200);
    }

    void passwordResetEndsEverySession()
    {
        const Account account = registerAccount(client(), QStringLiteral("reset"));
        // Registration opened the first session and this sign-in opens a second, so there are two
        // to be ended by the reset.
        const Reply second = client().post(QStringLiteral("/auth/login"), credentials(account.email, account.password));
        EXPECT_STATUS(second, 200);
        const QString secondAccess = QString::fromStdString(second.json()["accessToken"].get<std::string>());

        const Json request = object({{"email", text(account.email)}, {"product", "tolvar_hours_business"}, {"redirectBase", nullptr}});
        EXPECT_STATUS(client().post(QStringLiteral("/auth/request-password-reset"), request), 200);
        // The prefix is the value given for --reset-link-base in initTestCase() followed by
        // "?token="; changing one means changing the other.
        const QString link = linkMailedTo(account.email, QStringLiteral("tolvar-hours://reset-password?token="));
        QVERIFY2(!link.isEmpty(), "no reset mail with the link on its own line");
        const QString token = tokenOf(link);

        // A refused new password leaves the link usable.
        const Reply tooShort = client().post(QStringLiteral("/auth/confirm-password-reset"),
                                             object({{"token", text(token)}, {"newPassword", "short"}}));
        // "short" has five characters, a length that registration refuses as well. The message
        // names the member of this request, newPassword.
        EXPECT_STATUS(tooShort, 400);
        QVERIFY(tooShort.message().contains(QLatin1String("newPassword")));

        EXPECT_STATUS(client().post(QStringLiteral("/auth/confirm-password-reset"),
                                    object({{"token", text(token)}, {"newPassword", "brand-new"}})),
                      200);
        // Both access tokens, the refresh token and the old password must fail now, and the new
        // password must open a session.
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), account.accessToken), 401);
        EXPECT_STATUS(client().get(QStringLiteral("/auth/me"), secondAccess), 401);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/refresh"), object({{"refreshToken", text(account.refreshToken)}})), 401);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/login"), credentials(account.email, account.password)), 401);
        EXPECT_STATUS(client().post(QStringLiteral("/auth/login"), credentials(account.email, QStringLiteral("brand-new"))), 200);

        // Single use.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/confirm-password-reset"),
                                    object({{"token", text(token)}, {"newPassword", "another-one"}})),
                      400);
    }

    void resetLinksExpire()
    {
        const Account account = registerAccount(client(), QStringLiteral("expire"));
        EXPECT_STATUS(client().post(QStringLiteral("/auth/request-password-reset"),
                                    object({{"email", text(account.email)}, {"product", "tolvar_hours_business"}, {"redirectBase", nullptr}})),
                      200);
        // A shorter prefix is enough here, as the test needs just the token out of the link.
        const QString token = tokenOf(linkMailedTo(account.email, QStringLiteral("tolvar-hours://")));
        // An empty token could be refused for reasons of its own, and the 400 below would then say
        // nothing about expiry.
        QVERIFY(!token.isEmpty());
        // An hour later.
        QVERIFY(m_scratch.exec(QStringLiteral("UPDATE email_tokens SET expires_at = ? WHERE user_id = ? AND purpose = 'reset'"),
                               {QVariant(qint64(QDateTime::currentMSecsSinceEpoch() - 1)), account.id}));
        // The update moved the end of validity to one millisecond ago. Its condition on purpose
        // leaves the verification token from registration as it was.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/confirm-password-reset"),
                                    object({{"token", text(token)}, {"newPassword", "brand-new"}})),
                      400);
        // A token that was not issued gets the same status as an expired one.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/confirm-password-reset"),
                                    object({{"token", "made-up"}, {"newPassword", "brand-new"}})),
                      400);
        // The old password still works: nothing changed.
        EXPECT_STATUS(client().post(QStringLiteral("/auth/login"), credentials(account.email, account.password)), 200);
    }

    void mailEndpointsDoNotRevealAccounts()
    {
        const QString unknown = uniqueEmail(QStringLiteral("unknown"));
        const Reply reset = client().post(QStringLiteral("/auth/request-password-reset"),
                                          object({{"email", text(unknown)}, {"product", "tolvar_hours_business"}, {"redirectBase", nullptr}}));
        const Reply resend = client().post(QStringLiteral("/auth/resend-verification"), object({{"email", text(unknown)}}));
        EXPECT_STATUS(reset, 200);
        EXPECT_STATUS(resend, 200);

        // The new account has not confirmed its address, so the resend really produces a mail for
        // it.
        const Account known = registerAccount(client(), QStringLiteral("known"));
        const Reply knownReset = client().post(QStringLiteral("/auth/request-password-reset"),
                                               object({{"email", text(known.email)}, {"product", "tolvar_hours_business"}, {"redirectBase", nullptr}}));
        const Reply knownResend = client().post(QStringLiteral("/auth/resend-verification"), object({{"email", text(known.email)}}));
        // Equal status codes are not enough; the bodies must match as well, or they would tell
        // known addresses from unknown ones.
        QCOMPARE(knownReset.body, reset.body);
        QCOMPARE(knownResend.body, resend.body);

        QCOMPARE(mails(m_scratch.outbox(), unknown).size(), 0);
        QCOMPARE(mails(m_scratch.outbox(), known.email).size(), 3); // registration, reset, resent verification
    }

    void resetLinkIgnoresARequestedRedirect()
    {
        // Whoever asks for the reset must not choose where the token goes.
        const Account account = registerAccount(client(), QStringLiteral("redirect"));
        EXPECT_STATUS(client().post(QStringLiteral("/auth/request-password-reset"),
                                    object({{"email", text(account.email)}, {"product", "tolvar_hours_business"},
                                            {"redirectBase", "https://attacker.example/steal"}})),
                      200);
        // The reset mail is the newest, after the one from registration, so last() picks it. The
        // check for an empty list comes first because last() needs an element.
        const QList<Mail> sent = mails(m_scratch.outbox(), account.email);
        QVERIFY(!sent.isEmpty());
        QVERIFY(!sent.last().text.contains(QLatin1String("attacker")));
        QVERIFY(!sent.last().lineStartingWith(QStringLiteral("tolvar-hours://reset-password?token=")).isEmpty());
    }

    void mailGoesOutThroughSmtp()
    {
        // Created before the server, whose arguments need the port, and destroyed after it, since
        // locals go in reverse order.
        SmtpSink sink;
        Scratch scratch;
        QString error;
        QVERIFY2(scratch.create(&error), qPrintable(error));
        ServerProcess server;
        // The arguments are written out here and not taken from serverArguments(), with --smtp-url
        // pointing at the sink.
        QVERIFY2(server.start({"--database", scratch.databaseUrl(), "--smtp-url", QStringLiteral("smtp://127.0.0.1:%1").arg(sink.port()),
                               "--mail-from", "Tolvar Hours <hours@tolvar.example>"},
                              &error),
                 qPrintable(error));
        Client smtpClient(server.apiUrl());
        // Registering is what triggers the verification mail.
        const Account account = registerAccount(smtpClient, QStringLiteral("smtp"));
        QVERIFY(!account.id.isEmpty());
        // Waits up to 30 seconds and processes events meanwhile, without which the sink could not
        // answer.
        QVERIFY(QTest::qWaitFor([&] { return sink.delivered; }, 30000));
        // Compares the envelope recipients, exactly one, and not the To header.
        QCOMPARE(sink.recipients, QStringList{QLatin1Char('<') + account.email + QLatin1Char('>')});
        QVERIFY(sink.data.contains("From: Tolvar Hours <hours@tolvar.example>"));
        // The leading line break proves that the link starts a line. An encoding such as
        // quoted-printable would turn "=" into "=3D" and fail here.
        QVERIFY(sink.data.contains("\r\n" + server.apiUrl().toString().toUtf8() + "/auth/verify-email?token="));
    }

    void simultaneousSignInsStayWithinTheLimit()
    {
        // Twelve wrong passwords at once against a limit of five: exactly five are checked.
        Scratch scratch;
        QString error;
        QVERIFY2(scratch.create(&error), qPrintable(error));
        ServerProcess server;
        QVERIFY2(server.start(serverArguments(scratch, {QStringLiteral("--login-limit"), QStringLiteral("5")}), &error),
                 qPrintable(error));
        Client client(server.apiUrl());
        const Account account = registerAccount(client, QStringLiteral("burst"));
        // Client::post() returns a finished reply, so its calls run one after another. Here post()
        // returns at once and the requests overlap; Qt runs six per host in parallel and queues
        // the rest, which is still more than the limit of five.
        QNetworkAccessManager network;
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 12; ++i) {
            QNetworkRequest request(QUrl(server.apiUrl().toString() + QStringLiteral("/auth/login")));
            request.setRawHeader("Content-Type", "application/json");
            // Twelve different passwords, wrong-0 to wrong-11, all for the same account.
            replies.append(network.post(request, QByteArray::fromStdString(
                                                     credentials(account.email, QStringLiteral("wrong-%1").arg(i)).dump())));
        }
        // A reply with an error status counts as finished too, so 401 and 429 both end the wait.
        QVERIFY(QTest::qWaitFor([&] { return std::all_of(replies.begin(), replies.end(), [](QNetworkReply *r) { return r->isFinished(); }); },
                                60000));
        int checked = 0;
        int refused = 0;
        for (QNetworkReply *reply : replies) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A comparison adds 1 or 0. Another status, or 0 for a failed connection, raises
            // neither counter and so breaks the totals below.
            checked += status == 401;
            refused += status == 429;
            reply->deleteLater();
        }
        // Exact numbers, 5 + 7 = 12: the limit may be neither passed nor reached too early when
        // requests overlap.
        QCOMPARE(checked, 5);
        QCOMPARE(refused, 7);
        // A right password after the burst waits as well; it does not count as a failure.
        EXPECT_STATUS(client.post(QStringLiteral("/auth/login"), credentials(account.email, account.password)), 429);
    }

    void rateLimitsHoldAcrossInstances()
    {
        // Two servers on one fresh database with small limits: counts live in the database.
        Scratch scratch;
        QString error;
        QVERIFY2(scratch.create(&error), qPrintable(error));
        // Both servers get the same limits, so either must refuse at the same count.
        const QStringList limits{QStringLiteral("--login-limit"), QStringLiteral("3"), QStringLiteral("--mail-limit"), QStringLiteral("2")};
        ServerProcess first;
        ServerProcess second;
        QVERIFY2(first.start(serverArguments(scratch, limits), &error), qPrintable(error));
        QVERIFY2(second.start(serverArguments(scratch, limits), &error), qPrintable(error));
        Client one(first.apiUrl());
        Client two(second.apiUrl());

        const Account account = registerAccount(one, QStringLiteral("limited"));
        // The failures alternate: the first server sees two and the second sees one, both below
        // the limit of three. Only a shared count reaches 3 and explains the refusals that follow.
        EXPECT_STATUS(one.post(QStringLiteral("/auth/login"), credentials(account.email, QStringLiteral("wrong-1"))), 401);
        EXPECT_STATUS(two.post(QStringLiteral("/auth/login"), credentials(account.email, QStringLiteral("wrong-2"))), 401);
        EXPECT_STATUS(one.post(QStringLiteral("/auth/login"), credentials(account.email, QStringLiteral("wrong-3"))), 401);
        // Now even the right password waits, on either instance.
        const Reply blocked = two.post(QStringLiteral("/auth/login"), credentials(account.email, account.password));
        EXPECT_STATUS(blocked, 429);
        QVERIFY(!blocked.message().isEmpty());
        EXPECT_STATUS(one.post(QStringLiteral("/auth/login"), credentials(account.email, account.password)), 429);
        // Another account from the same address is not blocked by it.
        const Account other = registerAccount(two, QStringLiteral("unlimited"));
        // Registered on the second server and signed in on the first, so accounts are shared as
        // well as counts.
        EXPECT_STATUS(one.post(QStringLiteral("/auth/login"), credentials(other.email, other.password)), 200);

        // With a mail limit of 2, one resend through each server uses it up, and the third is
        // refused although its server has sent just one. The registration mail does not count
        // towards it.
        const Json resend = object({{"email", text(other.email)}});
        EXPECT_STATUS(one.post(QStringLiteral("/auth/resend-verification"), resend), 200);
        EXPECT_STATUS(two.post(QStringLiteral("/auth/resend-verification"), resend), 200);
        EXPECT_STATUS(one.post(QStringLiteral("/auth/resend-verification"), resend), 429);
        QCOMPARE(mails(scratch.outbox(), other.email).size(), 3); // registration and two resent
    }
};

// Runs the tests under a QCoreApplication, which gives sockets their event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(ServerAccounts)
#include "tst_server_accounts.moc"
