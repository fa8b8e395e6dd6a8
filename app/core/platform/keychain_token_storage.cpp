#include "core/platform/keychain_token_storage.h"

#include "core/backend/api_exception.h"
#include "core/platform/preference_store.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace tolvar {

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

std::optional<QString> KeychainTokenStorage::takePlainCopy(const QString &key)
{
    if (!m_legacy || !m_legacy->contains(key))
        return std::nullopt;
    std::optional<QString> value = m_legacy->text(key);
    m_legacy->remove(key);
    return value;
}

QCoro::Task<std::optional<QString>> KeychainTokenStorage::read(QString key)
{
    // A copy an older version left in the plain store goes before the keyring is asked,
    // whether or not the keyring can take it: a secret never stays in the clear to save a
    // sign-in. When the keyring already holds the entry, the keyring wins.
    const std::optional<QString> plain = takePlainCopy(key);
    auto value = co_await readKeychain(key);
    if (!value && plain) {
        co_await write(key, *plain);
        value = plain;
    }
    co_return value;
}

QCoro::Task<> KeychainTokenStorage::write(QString key, QString value)
{
    takePlainCopy(key);
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError)
        throwJobError(job, "store");
}

QCoro::Task<> KeychainTokenStorage::remove(QString key)
{
    // The plain copy goes first: it must not come back on the next read, and it must not stay
    // in the clear when the keyring cannot be reached.
    takePlainCopy(key);
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throwJobError(job, "remove");
}

} // namespace tolvar
