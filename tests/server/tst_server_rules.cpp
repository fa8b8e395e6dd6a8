// The server's rules that need no running server: input checks, version order, settings and
// the form of outgoing mail.
#include "config/database_url.h"
#include "config/server_config.h"
#include "http/validation.h"
#include "mail/mail_message.h"
#include "resources/list_text.h"
#include "resources/records.h"
#include "resources/storage_quota.h"
#include "updates/releases.h"

#include <QtTest>

using namespace tolvar;

class ServerRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isoDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("date");
        QTest::addColumn<bool>("dateTime");
        QTest::newRow("calendar date") << "2025-03-07" << true << false;
        QTest::newRow("leap day") << "2024-02-29" << true << false;
        QTest::newRow("no leap day") << "2025-02-29" << false << false;
        QTest::newRow("month 13") << "2025-13-01" << false << false;
        QTest::newRow("local milliseconds") << "2025-03-07T14:05:09.123" << false << true;
        QTest::newRow("local microseconds") << "2025-03-07T14:05:09.123456" << false << true;
        QTest::newRow("minutes only") << "2025-03-07T14:05" << false << true;
        QTest::newRow("UTC") << "2025-03-07T14:05:09Z" << false << true;
        QTest::newRow("offset") << "2025-03-07T14:05:09.5+01:00" << false << true;
        QTest::newRow("hour 24") << "2025-03-07T24:00:00" << false << false;
        QTest::newRow("second 60") << "2025-03-07T14:05:60" << false << false;
        QTest::newRow("space instead of T") << "2025-03-07 14:05:09" << false << false;
        QTest::newRow("European") << "07.03.2025" << false << false;
        QTest::newRow("trailing text") << "2025-03-07T14:05:09Zx" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }

    void isoDates()
    {
        QFETCH(QString, text);
        QFETCH(bool, date);
        QFETCH(bool, dateTime);
        QCOMPARE(isIsoDate(text, DateKind::Date), date);
        QCOMPARE(isIsoDate(text, DateKind::DateTime), dateTime);
        QCOMPARE(isIsoDate(text, DateKind::DateOrDateTime), date || dateTime);
    }

    void emailAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "ana@ruiz.example" << true;
        QTest::newRow("plus and dots") << "ana.ruiz+hours@mail.ruiz.example" << true;
        QTest::newRow("no domain dot") << "ana@localhost" << true;
        QTest::newRow("non-ASCII") << "zoë@example.org" << true;
        QTest::newRow("no at") << "ana.ruiz.example" << false;
        QTest::newRow("two ats") << "ana@ruiz@example" << false;
        QTest::newRow("space") << "ana ruiz@example.org" << false;
        QTest::newRow("line break") << "ana@example.org\r\nBcc: x@y.org" << false;
        QTest::newRow("display name") << "Ana <ana@example.org>" << false;
        QTest::newRow("list") << "a@example.org,b@example.org" << false;
        QTest::newRow("domain dots") << "ana@example..org" << false;
        QTest::newRow("too long") << QString(250, QLatin1Char('a')) + "@example.org" << false;
    }

    void emailAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(isPlausibleEmail(text), accepted);
    }

    void emailKeysIgnoreCase() { QCOMPARE(emailKey("Ana.Ruiz@Example.ORG"), emailKey("ana.ruiz@example.org")); }

    void passwordLengthCountsCharacters()
    {
        QCOMPARE(passwordLength(QStringLiteral("pässwörd")), 8);
        QCOMPARE(passwordLength(QString::fromUtf8("\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91")), 3); // three keys, six UTF-16 units
    }

    void versionsCompareByNumber_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("patch") << "1.0.0" << "1.0.1" << -1;
        QTest::newRow("numbers not text") << "1.9.9" << "1.10.0" << -1;
        QTest::newRow("missing part is 0") << "1.0" << "1.0.0" << 0;
        QTest::newRow("major wins") << "2.0.0" << "1.99.99" << 1;
        QTest::newRow("fourth part") << "1.0.0.9" << "1.0.0" << 1;
        QTest::newRow("fourth part, numbers not text") << "1.1.0.9" << "1.1.0.10" << -1;
        QTest::newRow("fourth part against a newer patch") << "1.1.0.1" << "1.1.1" << -1;
        QTest::newRow("trailing zero part") << "1.1.0.0" << "1.1.0" << 0;
    }

    void versionsCompareByNumber()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(compareVersions(a, b), order);
        QCOMPARE(compareVersions(b, a), -order);
    }

    void databaseAddresses()
    {
        QString error;
        const auto sqlite = parseDatabaseUrl(QStringLiteral("sqlite:/var/lib/tolvar/data.db"), &error);
        QVERIFY(sqlite && sqlite->engine == DatabaseUrl::Engine::Sqlite);
        QCOMPARE(sqlite->path, QStringLiteral("/var/lib/tolvar/data.db"));

        const auto pg = parseDatabaseUrl(QStringLiteral("postgresql://app:p%40ss@db.internal:6432/hours?sslmode=require"), &error);
        QVERIFY(pg && pg->engine == DatabaseUrl::Engine::Postgres);
        QCOMPARE(pg->host, QStringLiteral("db.internal"));
        QCOMPARE(pg->port, 6432);
        QCOMPARE(pg->user, QStringLiteral("app"));
        QCOMPARE(pg->password, QStringLiteral("p@ss"));
        QCOMPARE(pg->database, QStringLiteral("hours"));
        QVERIFY(pg->connectOptions.contains(QLatin1String("sslmode=require")));

        for (const char *bad : {"sqlite:", "sqlite::memory:", "mysql://a@b/c", "postgresql://a@b", "postgresql://a@b/c?options=-c%20x=1"})
            QVERIFY2(!parseDatabaseUrl(QString::fromLatin1(bad), &error), bad);
    }

    void settingsComeFromFlagsThenEnvironment()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TOLVAR_SERVER_LISTEN"), QStringLiteral("127.0.0.1:9000"));
        environment.insert(QStringLiteral("TOLVAR_SERVER_SUPPORT_EMAIL"), QStringLiteral("desk@example.org"));
        environment.insert(QStringLiteral("TOLVAR_SERVER_ACCESS_LOG"), QStringLiteral("1"));
        ConfigResult result = parseServerArguments({"tolvar-server"}, environment);
        QVERIFY(result.config);
        QCOMPARE(result.config->port, quint16(9000));
        QCOMPARE(result.config->supportEmail, QStringLiteral("desk@example.org"));
        QVERIFY(result.config->accessLog);
        QVERIFY(result.config->databaseUrl.startsWith(QLatin1String("sqlite:")));

        QVERIFY(!result.config->jsonLog);
        QVERIFY(!result.config->metricsAddress);
        QCOMPARE(result.config->readyTimeoutMs, 2000);

        environment.insert(QStringLiteral("TOLVAR_SERVER_LOG_FORMAT"), QStringLiteral("json"));
        environment.insert(QStringLiteral("TOLVAR_SERVER_METRICS_LISTEN"), QStringLiteral("127.0.0.1:9464"));
        environment.insert(QStringLiteral("TOLVAR_SERVER_READY_TIMEOUT"), QStringLiteral("500"));
        result = parseServerArguments({"tolvar-server"}, environment);
        QVERIFY(result.config);
        QVERIFY(result.config->jsonLog);
        QCOMPARE(result.config->metricsPort, quint16(9464));
        QCOMPARE(result.config->readyTimeoutMs, 500);

        result = parseServerArguments({"tolvar-server", "--listen", "[::1]:9100"}, environment);
        QVERIFY(result.config);
        QCOMPARE(result.config->port, quint16(9100));
        QVERIFY(result.config->listenAddress.isLoopback());
    }

    void storageQuotaSetting()
    {
        QCOMPARE(parseServerArguments({"tolvar-server"}, QProcessEnvironment()).config->storageQuota, qint64(1073741824));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TOLVAR_STORAGE_QUOTA"), QStringLiteral("0"));
        QCOMPARE(parseServerArguments({"tolvar-server"}, environment).config->storageQuota, qint64(0));
        QCOMPARE(parseServerArguments({"tolvar-server", "--storage-quota", "5368709120"}, environment).config->storageQuota,
                 qint64(5368709120));
        QCOMPARE(storage::limitMessage(qint64(1) << 30), QStringLiteral("Storage limit reached: your data may take at most 1 GiB."));
        QCOMPARE(storage::limitMessage(1536 * 1024), QStringLiteral("Storage limit reached: your data may take at most 1536 KiB."));
        QCOMPARE(storage::limitMessage(1000), QStringLiteral("Storage limit reached: your data may take at most 1000 bytes."));
    }

    void settingsThatAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain HTTP on all addresses") << QStringList{"--listen", "0.0.0.0:8443"} << "loopback";
        QTest::newRow("certificate without key") << QStringList{"--tls-cert", "cert.pem"} << "--tls-key";
        QTest::newRow("host name") << QStringList{"--listen", "example.org:8443"} << "--listen";
        QTest::newRow("both mail routes") << QStringList{"--mail-outbox", "/tmp/x", "--smtp-url", "smtps://mail.example"} << "either";
        QTest::newRow("mail through HTTP") << QStringList{"--smtp-url", "http://mail.example"} << "smtp";
        QTest::newRow("public URL without scheme") << QStringList{"--public-url", "hours.example"} << "--public-url";
        QTest::newRow("no workers") << QStringList{"--workers", "0"} << "--workers";
        QTest::newRow("negative quota") << QStringList{"--storage-quota", "-1"} << "--storage-quota";
        QTest::newRow("quota in words") << QStringList{"--storage-quota", "1GB"} << "--storage-quota";
        QTest::newRow("unknown log format") << QStringList{"--log-format", "xml"} << "--log-format";
        QTest::newRow("no time for readiness") << QStringList{"--ready-timeout", "0"} << "--ready-timeout";
        QTest::newRow("metrics on a host name") << QStringList{"--metrics-listen", "metrics.example:9464"} << "--metrics-listen";
    }

    void settingsThatAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const ConfigResult result = parseServerArguments(QStringList{"tolvar-server"} + arguments, QProcessEnvironment());
        QVERIFY(!result.config);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.output.contains(reason), qPrintable(result.output));
    }

    // A kind of record whose table is not among the list-text tables would have no triggers to
    // clear a stale text, nor a place in the clean-up.
    void everyRecordTableKeepsAListText()
    {
        QStringList tables, expected, items, expectedItems;
        for (const RecordShape *shape : recordShapes()) {
            tables.append(shape->table);
            if (!shape->itemsTable.isEmpty())
                items.append(shape->itemsTable + QLatin1Char('>') + shape->table);
        }
        for (const char *table : kListTextTables)
            expected.append(QLatin1String(table));
        for (const auto &[table, parent] : kLineItemTables)
            expectedItems.append(QLatin1String(table) + QLatin1Char('>') + QLatin1String(parent));
        QCOMPARE(tables, expected);
        QCOMPARE(items, expectedItems);
    }

    void mailHeadersCannotBeInjected()
    {
        const MailMessage message{QStringLiteral("ana@example.org\r\nBcc: eve@example.org"),
                                  QStringLiteral("Hello\nBcc: eve@example.org"), QStringLiteral("Body\n"), {}};
        const QByteArray bytes = renderMessage(message, QStringLiteral("Tolvar Hours <no-reply@tolvar.example>"), 0);
        const QByteArray head = bytes.left(bytes.indexOf("\r\n\r\n"));
        for (const QByteArray &line : head.split('\n'))
            QVERIFY2(!line.trimmed().startsWith("Bcc"), head.constData());
    }

    void mailBodiesSurviveTransport()
    {
        // A link stays whole on its own line; non-ASCII text and very long lines are encoded.
        const QString link = QStringLiteral("tolvar-hours://reset-password?token=abc_DEF-123");
        QByteArray plain = renderMessage({QStringLiteral("a@example.org"), QStringLiteral("Reset"),
                                          QStringLiteral("Open:\n\n%1\n").arg(link), {}},
                                         QStringLiteral("no-reply@example.org"), 0);
        QVERIFY(plain.contains("Content-Transfer-Encoding: 7bit"));
        QVERIFY(plain.contains("\r\n" + link.toUtf8() + "\r\n"));

        const QByteArray encoded = renderMessage({QStringLiteral("a@example.org"), QStringLiteral("Grüße"),
                                                  QStringLiteral("Zoë wrote: ") + QString(2000, QLatin1Char('x')), {}},
                                                 QStringLiteral("Tolvar Hours <no-reply@example.org>"), 0);
        QVERIFY(encoded.contains("Content-Transfer-Encoding: quoted-printable"));
        QVERIFY(encoded.contains("Subject: =?UTF-8?B?"));
        for (const QByteArray &line : encoded.split('\n'))
            QVERIFY(line.size() <= 998);
        QVERIFY(encoded.contains("Zo=C3=AB"));
    }
};

QTEST_GUILESS_MAIN(ServerRules)
#include "tst_server_rules.moc"
