/*
 * Runs a server process for tests and points the process-wide ApiClient at it. A successful start
 * keeps the server's URL and sets it on the client; freshSession then swaps the token storage and
 * clears the tokens, so tests can share one server. The database and the outbox lie in the
 * fixture's temporary folder, where linkFromNewestMail looks for mail.
 */
#include "backend_fixture.h"

#include "core/backend/api_client.h"
#include "core/platform/keychain_token_storage.h"
#include "core/platform/preference_store.h"
#include "memory_stores.h"
#include "settle.h"
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace tolvar {

BackendFixture::BackendFixture(QString serverBinary)
    : m_binary(std::move(serverBinary)),
      m_service(QStringLiteral("Tolvar Hours test %1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))
{
}

BackendFixture::~BackendFixture()
{
    // Nothing of this run stays in the keyring.
    if (m_keyringUsed) try {
        // The client may be on memory storage since the last freshSession, and clearing that would
        // leave the keyring entries behind.
        ApiClient::instance().setTokenStorage(keyring());
        TestSupport::await(ApiClient::instance().clearTokens());
    } catch (...) {
        // An exception leaving a destructor would end the process, so a failure is only logged and
        // the server is still stopped.
        qWarning("The test's keyring entries could not be removed");
    }
    stop();
}

bool BackendFixture::start(QString *error)
{
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    m_server = std::make_unique<QProcess>();
    QByteArray output;
    m_api = TestSupport::startServer(*m_server, m_binary,
                                     {QStringLiteral("--database"), databaseArgument(), QStringLiteral("--mail-outbox"),
                                      outbox(), QStringLiteral("--public-url"), QStringLiteral("http://127.0.0.1")},
                                     0, &output);
    if (m_api.isEmpty()) {
        // Dropping the process makes isRunning false again after a failed start.
        m_server.reset();
        if (error)
            *error = QString::fromLocal8Bit(output);
        return false;
    }
    ApiClient::instance().setBaseUrl(m_api);
    return true;
}

void BackendFixture::stop()
{
    if (!m_server)
        return;
    m_server->terminate();
    // Waits up to ten seconds for an orderly exit; destroying the QProcess kills a server that is
    // still running then.
    m_server->waitForFinished(10000);
    m_server.reset();
}

void BackendFixture::freshSession(bool useKeyring)
{
    ApiClient &client = ApiClient::instance();
    if (useKeyring)
        client.setTokenStorage(keyring());
    else
        client.setTokenStorage(std::make_shared<MemoryTokenStorage>());
    client.setSessionExpiredCallback({});
    // Must follow setTokenStorage, so that the newly set storage is the one cleared.
    TestSupport::await(client.clearTokens());
}

std::shared_ptr<KeychainTokenStorage> BackendFixture::keyring() const
{
    // Tells the destructor that there may be entries to remove; mutable because this method is
    // const.
    m_keyringUsed = true;
    return std::make_shared<KeychainTokenStorage>(std::shared_ptr<PreferenceStore>{}, m_service);
}

QString BackendFixture::linkFromNewestMail(const QString &fragment) const
{
    QDir dir(outbox());
    // QDir::Time puts the newest first. A mail without the fragment is passed over for the next
    // older one.
    const QStringList mails = dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Time);
    for (const QString &name : mails) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.contains(fragment))
                return line;
        }
    }
    return {};
}

} // namespace tolvar
