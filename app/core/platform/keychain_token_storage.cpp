#include "core/platform/keychain_token_storage.h"

#include "core/backend/api_exception.h"
#include "core/platform/preference_store.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

// Runs a keychain job to its end; the job deletes itself afterwards.
QCoro::Task<> runJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // Started from the event loop so the wait below is connected before any
    // synchronous failure could emit finished().
    QTimer::singleShot(0, job, &QKeychain::Job::start);
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
}

[[noreturn]] void throwJobError(QKeychain::Job *job, const char *what)
{
    // The Secret Service backend reports an unreachable service (no session bus, no keyring
    // daemon) as OtherError; a locked keyring or a refusal is AccessDenied(ByUser).
    const bool unavailable = job->error() == QKeychain::NoBackendAvailable
        || job->error() == QKeychain::NotImplemented || job->error() == QKeychain::OtherError;
    if (unavailable) {
        // The user reads the short sentence; the service's own reason goes to the log.
        qWarning().noquote() << QStringLiteral("Keyring unavailable: ") + job->errorString();
        throw TokenStorageError(
            QStringLiteral("No protected credential storage (keyring) is available on this computer"), true);
    }
    throw TokenStorageError(QStringLiteral("Could not %1 the session in the keyring: %2")
                                .arg(QString::fromLatin1(what), job->errorString()),
                            false);
}

} // namespace

KeychainTokenStorage::KeychainTokenStorage(std::shared_ptr<PreferenceStore> legacyStore, QString service)
    : m_legacy(std::move(legacyStore)), m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainTokenStorage::readKeychain(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    co_await runJob(job);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throwJobError(job, "read");
    co_return job->textData();
}

QCoro::Task<std::optional<QString>> KeychainTokenStorage::read(QString key)
{
    auto value = co_await readKeychain(key);
    if (!m_legacy || !m_legacy->contains(key))
        co_return value;

    // One-time move of an entry an older version kept in the plain store. When the keyring
    // already holds the entry it wins, and the plain copy goes all the same.
    if (!value) {
        value = m_legacy->text(key);
        if (value)
            co_await write(key, *value);
    }
    m_legacy->remove(key);
    co_return value;
}

QCoro::Task<> KeychainTokenStorage::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError)
        throwJobError(job, "store");
}

QCoro::Task<> KeychainTokenStorage::remove(QString key)
{
    // A plain copy left by an older version goes first: it must not come back on the next
    // read, and it must not stay in the clear when the keyring cannot be reached.
    if (m_legacy && m_legacy->contains(key))
        m_legacy->remove(key);
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throwJobError(job, "remove");
}
