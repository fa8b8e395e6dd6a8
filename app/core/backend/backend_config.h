#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <optional>

namespace tolvar {

class PreferenceStore;

// Where the backend is and which extra CA to trust.
struct BackendConfig
{
    QUrl baseUrl;
    QString caFile;                       // empty when none
    QList<QSslCertificate> caCertificates; // read from caFile
};

struct BackendConfigResult
{
    std::optional<BackendConfig> config;
    QString error; // a clear message when the configuration cannot be used
};

// The stored setting's key in the preference store.
inline const QString kApiBaseUrlSetting = QStringLiteral("api_base_url");

// Command line, else environment (TOLVAR_API_BASE_URL, TOLVAR_CA_FILE), else the stored
// setting, else the default. Refuses anything but https, except plain http to a loopback host,
// and addresses with a query or a fragment.
BackendConfigResult resolveBackendConfig(const std::optional<QString> &cliBaseUrl,
                                         const std::optional<QString> &cliCaFile,
                                         const QProcessEnvironment &environment,
                                         const PreferenceStore *preferences);

// Empty when the address may be used as the backend base URL, otherwise why not.
QString checkBaseUrl(const QUrl &url);

} // namespace tolvar
