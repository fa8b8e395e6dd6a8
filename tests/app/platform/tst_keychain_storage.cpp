// The session tokens in a real Secret Service (the keyring that the test run starts), and the
// move of entries an older version left in the plain preference file.
#include "core/backend/api_client.h"
#include "core/platform/keychain_token_storage.h"
#include "core/platform/settings_preference_store.h"
#include "memory_stores.h"
#include "settle.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace tolvar;

using TestSupport::await;

namespace {

const QString kAccessKey = QStringLiteral("tolvar_access_token");
const QString kRefreshKey = QStringLiteral("tolvar_refresh_token");

} // namespace

class TstKeychainStorage : public QObject
{
    Q_OBJECT

private:
    // A service name of this run only, so parallel runs and old entries do not meet.
    const QString m_service = QStringLiteral("Tolvar Hours test %1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QTemporaryDir m_dir;

    QString iniPath() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

    // What the file on disk holds, read by a fresh QSettings.
    QStringList plainKeys() const { return QSettings(iniPath(), QSettings::IniFormat).allKeys(); }

    std::optional<QString> keyringValue(const QString &key)
    {
        KeychainTokenStorage direct({}, m_service);
        return await(direct.read(key));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(iniPath());
    }
    void cleanup()
    {
        KeychainTokenStorage storage({}, m_service);
        await(storage.remove(kAccessKey));
        await(storage.remove(kRefreshKey));
        await(storage.remove(QStringLiteral("other")));
    }

    void roundTrip()
    {
        KeychainTokenStorage storage({}, m_service);
        QCOMPARE(await(storage.read(kAccessKey)), std::nullopt);
        await(storage.write(kAccessKey, QStringLiteral("first")));
        await(storage.write(kAccessKey, QStringLiteral("sécond ✓"))); // replaces, keeps non-ASCII
        await(storage.write(QStringLiteral("other"), QStringLiteral("x")));
        QCOMPARE(await(storage.read(kAccessKey)), std::optional<QString>(QStringLiteral("sécond ✓")));

        // Another instance (the next start) reads what this one stored.
        QCOMPARE(keyringValue(kAccessKey), std::optional<QString>(QStringLiteral("sécond ✓")));

        await(storage.remove(kAccessKey));
        QCOMPARE(await(storage.read(kAccessKey)), std::nullopt);
        QCOMPARE(await(storage.read(QStringLiteral("other"))), std::optional<QString>(QStringLiteral("x")));
        await(storage.remove(kAccessKey)); // removing what is not there is fine
    }

    void sessionSurvivesRestartUntilCleared()
    {
        ApiClient &client = ApiClient::instance();
        auto fresh = [this] {
            return std::make_shared<KeychainTokenStorage>(std::make_shared<SettingsPreferenceStore>(iniPath()),
                                                          m_service);
        };
        client.setTokenStorage(fresh());
        await(client._saveTokens(QStringLiteral("acc"), QStringLiteral("ref")));
        QVERIFY(plainKeys().isEmpty()); // never in the clear

        // The next start: nothing in memory, fresh storage objects, the same keyring.
        client.setTokenStorage(std::make_shared<MemoryTokenStorage>());
        await(client.clearTokens());
        client.setTokenStorage(fresh());
        await(client.loadTokens());
        QCOMPARE(client.accessToken(), std::optional<QString>(QStringLiteral("acc")));
        QCOMPARE(client.refreshToken(), std::optional<QString>(QStringLiteral("ref")));

        // Cleared, it stays cleared at the start after.
        await(client.clearTokens());
        client.setTokenStorage(fresh());
        await(client.loadTokens());
        QVERIFY(!client.accessToken());
        QVERIFY(!client.refreshToken());
        QCOMPARE(keyringValue(kAccessKey), std::nullopt);
    }

    void legacyEntriesMoveIntoKeyring()
    {
        {
            QSettings legacy(iniPath(), QSettings::IniFormat);
            legacy.setValue(kAccessKey, QStringLiteral("legacy-access"));
            legacy.setValue(kRefreshKey, QStringLiteral("legacy-refresh"));
            legacy.setValue(QStringLiteral("show_invoices"), false);
        }
        ApiClient &client = ApiClient::instance();
        client.setTokenStorage(std::make_shared<KeychainTokenStorage>(
            std::make_shared<SettingsPreferenceStore>(iniPath()), m_service));
        await(client.loadTokens());

        QCOMPARE(client.accessToken(), std::optional<QString>(QStringLiteral("legacy-access")));
        QCOMPARE(client.refreshToken(), std::optional<QString>(QStringLiteral("legacy-refresh")));
        QCOMPARE(keyringValue(kAccessKey), std::optional<QString>(QStringLiteral("legacy-access")));
        QCOMPARE(keyringValue(kRefreshKey), std::optional<QString>(QStringLiteral("legacy-refresh")));
        // Gone from the plain file; the other preferences stay.
        QCOMPARE(plainKeys(), QStringList{QStringLiteral("show_invoices")});

        // The next start finds them in the keyring alone.
        client.setTokenStorage(std::make_shared<KeychainTokenStorage>(
            std::make_shared<SettingsPreferenceStore>(iniPath()), m_service));
        await(client.clearTokens());
        await(client.loadTokens());
        QVERIFY(!client.accessToken());
    }

    void keyringEntryWinsOverStalePlainCopy()
    {
        KeychainTokenStorage direct({}, m_service);
        await(direct.write(kAccessKey, QStringLiteral("current")));
        {
            QSettings legacy(iniPath(), QSettings::IniFormat);
            legacy.setValue(kAccessKey, QStringLiteral("stale"));
        }
        KeychainTokenStorage storage(std::make_shared<SettingsPreferenceStore>(iniPath()), m_service);
        QCOMPARE(await(storage.read(kAccessKey)), std::optional<QString>(QStringLiteral("current")));
        QVERIFY(plainKeys().isEmpty()); // the secret does not stay in the clear
        QCOMPARE(keyringValue(kAccessKey), std::optional<QString>(QStringLiteral("current")));
    }

    void removalAlsoDropsPlainCopy()
    {
        {
            QSettings legacy(iniPath(), QSettings::IniFormat);
            legacy.setValue(kRefreshKey, QStringLiteral("legacy-refresh"));
        }
        KeychainTokenStorage storage(std::make_shared<SettingsPreferenceStore>(iniPath()), m_service);
        await(storage.remove(kRefreshKey));
        QVERIFY(plainKeys().isEmpty());
        QCOMPARE(await(storage.read(kRefreshKey)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstKeychainStorage)
#include "tst_keychain_storage.moc"
