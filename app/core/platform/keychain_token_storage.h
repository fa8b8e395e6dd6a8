#pragma once

#include "core/platform/token_storage.h"

#include <memory>

namespace tolvar {

class PreferenceStore;

// The session tokens in the operating system's keyring (Secret Service, Credential Manager).
// Entries an older version left in the plain preference store are removed from it whenever
// they are met, and moved into the keyring when it can take them. There is no fallback to
// storing tokens in the clear: without a keyring every call throws TokenStorageError.
class KeychainTokenStorage : public TokenStorage
{
public:
    explicit KeychainTokenStorage(std::shared_ptr<PreferenceStore> legacyStore = {},
                                  QString service = QStringLiteral("Tolvar Hours"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QCoro::Task<std::optional<QString>> readKeychain(QString key);
    // Removes the plain copy of `key`, returning what it held.
    std::optional<QString> takePlainCopy(const QString &key);

    std::shared_ptr<PreferenceStore> m_legacy;
    QString m_service;
};

} // namespace tolvar
