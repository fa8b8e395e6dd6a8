/*
 * Chooses the backend address and the optional extra CA file and checks both before a
 * configuration is handed out. The first source with non-empty text decides the address, which is
 * then parsed and passed through checkBaseUrl. Certificates are read only after that, so an
 * address problem is reported ahead of a CA file problem. Each failure returns at once with its
 * message, leaving the config unset.
 */
#include "core/backend/backend_config.h"

#include "core/backend/api_client.h"
#include "core/platform/preference_store.h"

#include <QFile>
#include <QHostAddress>

namespace tolvar {

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString checkBaseUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("The backend address \"%1\" is not a valid URL").arg(url.toDisplayString());
    // Operation paths are appended to the address as text; behind a query or a fragment they
    // would never reach the path, and every request (sign-in bodies too) would go elsewhere.
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("The backend address \"%1\" must not carry a query (?…) or a fragment (#…)")
            .arg(url.toDisplayString());
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme == QLatin1String("http")) {
        if (isLoopbackHost(url.host()))
            return {};
        return QStringLiteral("The backend address \"%1\" uses plain http; only https is allowed "
                              "(plain http only to this computer)")
            .arg(url.toDisplayString());
    }
    return QStringLiteral("The backend address \"%1\" must start with https://").arg(url.toDisplayString());
}

BackendConfigResult resolveBackendConfig(const std::optional<QString> &cliBaseUrl,
                                         const std::optional<QString> &cliCaFile,
                                         const QProcessEnvironment &environment,
                                         const PreferenceStore *preferences)
{
    QString urlText;
    // An empty value counts as not given and falls through to the next source; a non-empty but bad
    // one ends in an error rather than trying the next.
    if (cliBaseUrl && !cliBaseUrl->isEmpty())
        urlText = *cliBaseUrl;
    else if (!environment.value(QStringLiteral("TOLVAR_API_BASE_URL")).isEmpty())
        urlText = environment.value(QStringLiteral("TOLVAR_API_BASE_URL"));
    else if (preferences && preferences->text(kApiBaseUrlSetting) && !preferences->text(kApiBaseUrlSetting)->isEmpty())
        urlText = *preferences->text(kApiBaseUrlSetting);
    else
        urlText = ApiClient::defaultBaseUrl().toString();

    BackendConfigResult result;
    // Trimming comes after the choice, so a variable holding only spaces is still chosen, becomes
    // an empty URL and is refused.
    const QUrl url(urlText.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) {
        result.error = QStringLiteral("The backend address \"%1\" is not a valid URL").arg(urlText);
        return result;
    }
    if (const QString problem = checkBaseUrl(url); !problem.isEmpty()) {
        result.error = problem;
        return result;
    }

    BackendConfig config;
    config.baseUrl = url;
    if (cliCaFile && !cliCaFile->isEmpty())
        config.caFile = *cliCaFile;
    else
        config.caFile = environment.value(QStringLiteral("TOLVAR_CA_FILE"));
    if (!config.caFile.isEmpty()) {
        QFile file(config.caFile);
        if (!file.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("Cannot read the CA file \"%1\": %2").arg(config.caFile, file.errorString());
            return result;
        }
        config.caCertificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        // fromData gives an empty list, not an error, when nothing parses; without this check the
        // extra CA would be silently missing.
        if (config.caCertificates.isEmpty()) {
            result.error = QStringLiteral("The CA file \"%1\" holds no PEM certificate").arg(config.caFile);
            return result;
        }
    }
    result.config = config;
    return result;
}

} // namespace tolvar
