// Where the backend is: command line, environment, stored setting, default; which addresses
// are refused; the extra CA certificate.
#include "core/backend/backend_config.h"
#include "memory_stores.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tolvar;

namespace {

// Calls resolveBackendConfig with made-up sources: optional command line values, a
// QProcessEnvironment that starts empty, and an in-memory preference store. The results therefore
// don't depend on the machine's own variables or settings. A result is checked either for its
// configuration or for its error text. Separate tables cover the order of the sources, the
// addresses that are accepted, and the CA file, for which this certificate is written to a
// temporary folder and loaded again by path.
const QByteArray kCaPem = R"(-----BEGIN CERTIFICATE-----
MIIBiTCCAS+gAwIBAgIURASPiWWOPUkzTTuCGGNjbOl9UuMwCgYIKoZIzj0EAwIw
GTEXMBUGA1UEAwwOVG9sdmFyIFRlc3QgQ0EwIBcNMjYxMjE1MDIzODI3WhgPMjEy
NjExMjEwMjM4MjdaMBkxFzAVBgNVBAMMDlRvbHZhciBUZXN0IENBMFkwEwYHKoZI
zj0CAQYIKoZIzj0DAQcDQgAEWh9z72QfO34HOuR9AP3IHy21CT8fPGfI2eXwpJC3
QjBwP+9pzh5P4nfqz1Qt+ER32wVS2Z2z1ymrHHXLiKagvaNTMFEwHQYDVR0OBBYE
FDzudQekvQy2cpIhsqaEAehlnOciMB8GA1UdIwQYMBaAFDzudQekvQy2cpIhsqaE
AehlnOciMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgOwCPaZxW
SgHP7J8bpI7OVubz0TsokM7pD5lZ9/drh+4CIQCwwTKQfDdfI8V97yj1P4yuaLhh
EZMPRxXpgByqgd44CQ==
-----END CERTIFICATE-----
)";

// Keeps "not given" apart from "given but empty": a null QString becomes nullopt, while "" stays
// an optional holding an empty text. The precedence table needs both, since an empty command line
// value has to be skipped by the resolver itself.
std::optional<QString> given(const QString &text)
{
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

class TstBackendConfig : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the rows of caFile share one folder, which is removed
    // with its files at the end.
    QTemporaryDir m_dir;

    // Returns the full path of the written file. Opening with WriteOnly truncates, so writing the
    // same name again for the next row replaces the old content. The file is closed when the QFile
    // goes out of scope, before the caller can use the path. A failure to open ends the run, as it
    // would otherwise look like an error of the resolver.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(file.fileName()));
        file.write(bytes);
        return file.fileName();
    }

private Q_SLOTS:
    void precedence_data()
    {
        QTest::addColumn<QString>("cli");     // null: not given
        QTest::addColumn<QString>("env");     // empty: not set
        QTest::addColumn<QString>("setting"); // empty: not stored
        QTest::addColumn<QString>("expected");

        // Three different hosts, so the address in the result shows which source it came from.
        const QString a = "https://cli.example/api", b = "https://env.example/api", c = "https://stored.example/api";
        QTest::newRow("command line wins") << a << b << c << a;
        QTest::newRow("environment next") << QString() << b << c << b;
        QTest::newRow("stored setting next") << QString() << QString() << c << c;
        QTest::newRow("default last") << QString() << QString() << QString() << "https://localhost:8443/api";
        // The "" becomes a non-null, empty QString, unlike the QString() of the rows above, so
        // given() passes it on as a present value.
        QTest::newRow("empty command line skipped") << "" << b << c << b;
        QTest::newRow("surrounding blanks ignored") << "  https://cli.example/api \n" << b << c << a;
    }
    void precedence()
    {
        QFETCH(QString, cli);
        QFETCH(QString, env);
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        QProcessEnvironment environment;
        // An empty cell leaves the variable out altogether; it is not inserted with an empty
        // value.
        if (!env.isEmpty())
            environment.insert(QStringLiteral("TOLVAR_API_BASE_URL"), env);
        MemoryPreferenceStore preferences;
        if (!setting.isEmpty())
            preferences.setText(kApiBaseUrlSetting, setting);

        const auto result = resolveBackendConfig(given(cli), std::nullopt, environment, &preferences);
        // This has to come before the lines that dereference the optional: a failed QVERIFY2
        // leaves the test function, so they are not reached without a configuration.
        QVERIFY2(result.config, qPrintable(result.error));
        QCOMPARE(result.config->baseUrl.toString(), expected);
        // No CA file was named by any source, so both the path and the certificate list must stay
        // empty.
        QVERIFY(result.config->caFile.isEmpty());
        QVERIFY(result.config->caCertificates.isEmpty());
    }

    void address_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error"); // a fragment of the message; empty when accepted

        QTest::newRow("https anywhere") << "https://api.example.com/api" << "";
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080/api" << "";
        QTest::newRow("http to another loopback address") << "http://127.0.0.2/api" << "";
        QTest::newRow("http to localhost") << "http://localhost/api" << "";
        QTest::newRow("http to LOCALHOST") << "http://LOCALHOST:9/api" << "";
        QTest::newRow("http to [::1]") << "http://[::1]:8080/api" << "";
        QTest::newRow("http to a remote host") << "http://api.example.com/api" << "plain http";
        QTest::newRow("http to a private address") << "http://192.168.1.10/api" << "plain http";
        // This name and the next begin like a local one but belong to example.com. Matching only
        // the start of the host would let plain http through to a remote machine.
        QTest::newRow("http to a look-alike of localhost") << "http://localhost.example.com/api" << "plain http";
        QTest::newRow("http to a look-alike of 127.0.0.1") << "http://127.0.0.1.example.com/api" << "plain http";
        QTest::newRow("other scheme") << "ftp://localhost/api" << "must start with https://";
        // The text parses, but the part between the second and third slash, where the host
        // belongs, is empty.
        QTest::newRow("no host") << "https:///api" << "not a valid URL";
        QTest::newRow("not a URL") << "http://exa mple.com/api" << "not a valid URL";
        QTest::newRow("query") << "https://api.example.com/api?x=1" << "must not carry a query";
        // A lone question mark already counts as a query, even with nothing after it.
        QTest::newRow("empty query") << "https://api.example.com/api?" << "must not carry a query";
        QTest::newRow("fragment") << "https://api.example.com/api#frag" << "or a fragment";
        // Being on loopback lifts only the demand for https; the ban on a query still holds.
        QTest::newRow("query on loopback http") << "http://127.0.0.1:8080/api?token=x" << "must not carry a query";
    }
    void address()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        // The address comes in as the command line value, and the null preference store shows that
        // the resolver can work without one.
        const auto result = resolveBackendConfig(url, std::nullopt, QProcessEnvironment(), nullptr);
        if (error.isEmpty()) {
            QVERIFY2(result.config, qPrintable(result.error));
            QVERIFY(result.error.isEmpty());
        } else {
            QVERIFY(!result.config);
            QVERIFY2(result.error.contains(error), qPrintable(result.error));
            // The message names the address so the user can see what to fix.
            QVERIFY2(result.error.contains(QStringLiteral("\"")), qPrintable(result.error));
        }
    }

    void refusedStoredSettingIsNotSkipped()
    {
        // A refused address is an error, never a silent fall-through to the next source.
        MemoryPreferenceStore preferences;
        preferences.setText(kApiBaseUrlSetting, QStringLiteral("http://api.example.com/api"));
        // With no command line value and an empty environment, the stored setting is the first
        // source that holds anything. Falling through would give the default address and hide the
        // user's mistake.
        const auto result = resolveBackendConfig(std::nullopt, std::nullopt, QProcessEnvironment(), &preferences);
        QVERIFY(!result.config);
        QVERIFY(result.error.contains(QStringLiteral("http://api.example.com/api")));
    }

    void caFile_data()
    {
        QTest::addColumn<QString>("cliFile");  // "good", "bad", "missing" or "" (not given)
        QTest::addColumn<QString>("envFile");
        QTest::addColumn<QString>("error");    // fragment; empty when accepted
        QTest::addColumn<QString>("usedFile"); // which file ends up in the configuration

        QTest::newRow("from the command line") << "good" << "" << "" << "good";
        QTest::newRow("from the environment") << "" << "good" << "" << "good";
        // The variable names a file that does not exist, so the row would fail with a read error
        // if the environment were consulted as well.
        QTest::newRow("command line before environment") << "good" << "missing" << "" << "good";
        QTest::newRow("missing file") << "missing" << "" << "Cannot read the CA file" << "";
        // This file can be read but holds no certificate, which must give a different message from
        // a file that is missing.
        QTest::newRow("not a certificate") << "" << "bad" << "holds no PEM certificate" << "";
        QTest::newRow("none") << "" << "" << "" << "";
    }
    void caFile()
    {
        QFETCH(QString, cliFile);
        QFETCH(QString, envFile);
        QFETCH(QString, error);
        QFETCH(QString, usedFile);
        QVERIFY(m_dir.isValid());
        // Maps the table's short words to real paths. The files are written anew for each row, and
        // the path for "missing" is never created.
        const QHash<QString, QString> paths{{"good", writeFile("ca.pem", kCaPem)},
                                            {"bad", writeFile("bad.pem", "not a certificate\n")},
                                            {"missing", m_dir.filePath("missing.pem")}};
        QProcessEnvironment environment;
        if (!envFile.isEmpty())
            environment.insert(QStringLiteral("TOLVAR_CA_FILE"), paths.value(envFile));
        const auto cli = cliFile.isEmpty() ? std::nullopt : std::optional<QString>(paths.value(cliFile));

        // The address is one that is accepted, so an error can only come from the CA file.
        const auto result = resolveBackendConfig(QStringLiteral("https://localhost:8443/api"), cli, environment, nullptr);
        if (!error.isEmpty()) {
            QVERIFY(!result.config);
            QVERIFY2(result.error.contains(error), qPrintable(result.error));
            return;
        }
        QVERIFY2(result.config, qPrintable(result.error));
        // For the row without a file, the lookup of "" finds nothing and gives an empty QString,
        // which matches the empty caFile.
        QCOMPARE(result.config->caFile, paths.value(usedFile));
        if (usedFile.isEmpty()) {
            QVERIFY(result.config->caCertificates.isEmpty());
        } else {
            QCOMPARE(result.config->caCertificates.size(), 1);
            // subjectInfo returns a list because a certificate subject may hold the same attribute
            // more than once.
            QCOMPARE(result.config->caCertificates.first().subjectInfo(QSslCertificate::CommonName),
                     QStringList{QStringLiteral("Tolvar Test CA")});
        }
    }
};

QTEST_GUILESS_MAIN(TstBackendConfig)
#include "tst_backend_config.moc"
