// A computer without a keyring: every token operation fails with an "unavailable" storage
// error, nothing lands in the plain preference file, and the start goes on signed out.
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "fake_backend.h"
#include "core/platform/keychain_token_storage.h"
#include "core/platform/settings_preference_store.h"
#include "core/session/auth_controller.h"
#include "settle.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvar;

using TestSupport::await;
using TestSupport::errorAs;
using TestSupport::errorKind;
using TestSupport::failureOf;

namespace {

const QString kAccessKey = QStringLiteral("tolvar_access_token");
const QString kRefreshKey = QStringLiteral("tolvar_refresh_token");

void verifyUnavailable(const std::exception_ptr &error)
{
    const auto storage = errorAs<TokenStorageError>(error);
    QVERIFY2(storage, qPrintable(errorKind(error)));
    QVERIFY(storage->unavailable);
    QVERIFY2(storage->text().contains(QStringLiteral("No protected credential storage")), qPrintable(storage->text()));
}

} // namespace

class TstKeychainUnavailable : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString iniPath() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    QByteArray iniBytes() const
    {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QSettings plain(iniPath(), QSettings::IniFormat);
        plain.clear();
        plain.setValue(QStringLiteral("show_clients"), true);
    }

    void everyCallFails()
    {
        KeychainTokenStorage storage(std::make_shared<SettingsPreferenceStore>(iniPath()));
        const QByteArray before = iniBytes();
        verifyUnavailable(failureOf(storage.write(kAccessKey, QStringLiteral("secret"))));
        verifyUnavailable(failureOf(storage.read(kAccessKey)));
        verifyUnavailable(failureOf(storage.remove(kAccessKey)));
        QCOMPARE(iniBytes(), before);
        QVERIFY(!iniBytes().contains("secret"));
    }

    void legacyEntriesLeaveThePlainFileAnyway()
    {
        // A secret never stays in the clear to save a sign-in: without a keyring to take them,
        // the plain copies go all the same, and the user signs in again.
        {
            QSettings plain(iniPath(), QSettings::IniFormat);
            plain.setValue(kAccessKey, QStringLiteral("legacy-access"));
            plain.setValue(kRefreshKey, QStringLiteral("legacy-refresh"));
        }
        ApiClient &client = ApiClient::instance();
        client.setTokenStorage(std::make_shared<KeychainTokenStorage>(std::make_shared<SettingsPreferenceStore>(iniPath())));
        verifyUnavailable(failureOf(client.loadTokens()));
        QVERIFY(!client.accessToken());
        QVERIFY(!client.refreshToken());
        QCOMPARE(QSettings(iniPath(), QSettings::IniFormat).allKeys(), QStringList{QStringLiteral("show_clients")});
        QVERIFY(!iniBytes().contains("legacy"));
    }

    void signInReportsTheMissingKeyring()
    {
        FakeBackend backend;
        backend.on("POST", "/auth/login",
                   FakeBackend::Reply::json(Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"user", Json::object()}}));
        ApiClient &client = ApiClient::instance();
        client.setBaseUrl(backend.baseUrl());
        client.setTokenStorage(std::make_shared<KeychainTokenStorage>(std::make_shared<SettingsPreferenceStore>(iniPath())));
        const QByteArray before = iniBytes();
        verifyUnavailable(failureOf(client.login(QStringLiteral("a@b.c"), QStringLiteral("pw"))));
        QCOMPARE(iniBytes(), before);
        // A session that could not be stored is not kept in memory either.
        QVERIFY(!client.accessToken());
        QVERIFY(!client.refreshToken());
    }

    void startGoesOnSignedOut()
    {
        FakeBackend backend;
        ApiClient &client = ApiClient::instance();
        client.setBaseUrl(backend.baseUrl());
        client.setTokenStorage(std::make_shared<KeychainTokenStorage>(std::make_shared<SettingsPreferenceStore>(iniPath())));
        AuthController auth;
        await(auth.init());
        QCOMPARE(auth.status(), AuthStatus::loggedOut);
        QVERIFY(auth.storageProblem());
        QVERIFY(auth.storageProblem()->contains(QStringLiteral("No protected credential storage")));
        QVERIFY(backend.requests().isEmpty());
    }
};

int main(int argc, char **argv)
{
    // No keyring in this process: the session bus is a socket nobody listens on, and there is
    // no display to start one from.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvar-test-bus");
    qunsetenv("DISPLAY");
    QCoreApplication app(argc, argv);
    TstKeychainUnavailable test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychain_unavailable.moc"
