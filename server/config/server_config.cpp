#include "config/server_config.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace tolvar {

namespace {

struct Setting
{
    const char *flag;
    const char *valueName; // nullptr for a switch
    const char *description;
    const char *env = nullptr; // when not named after the flag
};

const Setting kSettings[] = {
    {"listen", "HOST:PORT", "Address and port to listen on (default 127.0.0.1:8443; port 0 picks a free one)."},
    {"database", "URL", "sqlite:PATH or postgresql://user:pass@host:port/db (default: a SQLite file in the data folder)."},
    {"tls-cert", "FILE", "PEM certificate chain; with --tls-key the server speaks HTTPS only."},
    {"tls-key", "FILE", "PEM private key of the certificate."},
    {"mail-outbox", "DIR", "Write each mail as one .eml file into DIR (default: 'outbox' in the data folder)."},
    {"smtp-url", "URL", "Deliver mail through SMTP, e.g. smtps://user:pass@mail.example.com:465."},
    {"mail-from", "ADDRESS", "Sender of the account mails (default \"Tolvar Hours <no-reply@localhost>\")."},
    {"support-email", "ADDRESS", "Mail every support ticket to this address."},
    {"reset-link-base", "URL", "Base of the password-reset link (default tolvar-hours://reset-password)."},
    {"public-url", "URL", "Address of this server as users reach it, used in verification links."},
    {"workers", "N", "Request worker threads (default: sixteen per core, 16 to 64)."},
    {"trusted-proxy", "ADDRESSES", "Comma-separated proxy addresses whose X-Forwarded-For is believed."},
    {"login-limit", "N", "Failed sign-ins allowed per e-mail in 15 minutes (five times that per address; default 10)."},
    {"mail-limit", "N", "Account mails allowed per e-mail in an hour (five times that per address; default 5)."},
    {"register-limit", "N", "New accounts allowed per address in an hour (default 30)."},
    {"request-timeout", "SECONDS", "A request's headers must arrive within this time, and its body at no less than 1 KiB/s (default 30)."},
    {"access-log", nullptr, "Log one line per request (method, path without query, status, time)."},
    {"log-format", "text|json", "json: every log line is one JSON object, and each request gets one (time, request id, "
                                "method, route, status, duration, bytes, client address). Default text."},
    {"ready-timeout", "MS", "/health/ready answers 503 when the database takes longer than this to answer (default 2000)."},
    {"metrics-listen", "HOST:PORT", "Serve GET /metrics (Prometheus text format, plain HTTP) on this address; off when unset."},
    {"storage-quota", "BYTES", "Data each user may store, in bytes (default 1073741824 = 1 GiB; 0: no limit); a write "
                               "that would go above it is refused with 413.", "TOLVAR_STORAGE_QUOTA"},
};

QString envName(const char *flag)
{
    for (const Setting &setting : kSettings) {
        if (setting.env && qstrcmp(setting.flag, flag) == 0)
            return QString::fromLatin1(setting.env);
    }
    return QStringLiteral("TOLVAR_SERVER_") + QString::fromLatin1(flag).toUpper().replace(QLatin1Char('-'), QLatin1Char('_'));
}

bool parsePositive(const QString &text, int *out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1)
        return false;
    *out = value;
    return true;
}

bool isWebUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && !url.host().isEmpty();
}

} // namespace

QString defaultDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/tolvar-server");
}

bool parseListen(const QString &text, QHostAddress *address, QString *host, quint16 *port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString hostPart = text.left(colon);
    bool ok = false;
    const uint portValue = text.mid(colon + 1).toUInt(&ok);
    if (!ok || portValue > 65535)
        return false;
    if (hostPart.startsWith(QLatin1Char('[')) && hostPart.endsWith(QLatin1Char(']')))
        hostPart = hostPart.mid(1, hostPart.size() - 2);
    QHostAddress parsed;
    if (hostPart == QLatin1String("localhost"))
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (!parsed.setAddress(hostPart))
        return false;
    *address = parsed;
    *host = hostPart;
    *port = quint16(portValue);
    return true;
}

ConfigResult parseServerArguments(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Tolvar Hours backend: HTTPS + JSON under /api, on SQLite or PostgreSQL.\n"
        "Every setting can also come from the environment variable named after it in brackets.\n"
        "Releases offered to the app are managed with: tolvar-server releases add|list|remove --help\n"
        "A SQLite database is backed up and restored with: tolvar-server backup|restore PATH --help"));
    const QCommandLineOption help = parser.addHelpOption();
    QList<QCommandLineOption> options;
    for (const Setting &setting : kSettings) {
        const QString description = QString::fromUtf8(setting.description) + QStringLiteral(" [")
            + envName(setting.flag) + QLatin1Char(']');
        QCommandLineOption option = setting.valueName
            ? QCommandLineOption(QString::fromLatin1(setting.flag), description, QString::fromLatin1(setting.valueName))
            : QCommandLineOption(QString::fromLatin1(setting.flag), description);
        options.append(option);
        parser.addOption(option);
    }

    ConfigResult result;
    if (!parser.parse(arguments)) {
        result.exitCode = 2;
        result.output = parser.errorText() + QStringLiteral("\nSee --help.");
        return result;
    }
    if (parser.isSet(help)) {
        result.output = parser.helpText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.exitCode = 2;
        result.output = QStringLiteral("Unexpected argument: %1\nSee --help.").arg(parser.positionalArguments().first());
        return result;
    }

    auto value = [&](const char *flag) -> QString {
        for (qsizetype i = 0; i < options.size(); ++i) {
            if (qstrcmp(kSettings[i].flag, flag) != 0)
                continue;
            if (parser.isSet(options[i]))
                return kSettings[i].valueName ? parser.value(options[i]) : QStringLiteral("1");
            return environment.value(envName(flag));
        }
        return {};
    };
    auto fail = [&](const QString &reason) {
        result.exitCode = 2;
        result.output = reason;
        return result;
    };

    ServerConfig config;
    if (const QString listen = value("listen"); !listen.isEmpty()) {
        if (!parseListen(listen, &config.listenAddress, &config.listenHost, &config.port))
            return fail(QStringLiteral("--listen needs HOST:PORT with an IP address or localhost, got \"%1\".").arg(listen));
    }
    config.databaseUrl = value("database");
    if (config.databaseUrl.isEmpty())
        config.databaseUrl = QStringLiteral("sqlite:") + defaultDataDir() + QStringLiteral("/tolvar-server.db");
    config.tlsCertFile = value("tls-cert");
    config.tlsKeyFile = value("tls-key");
    if (config.tlsCertFile.isEmpty() != config.tlsKeyFile.isEmpty())
        return fail(QStringLiteral("--tls-cert and --tls-key go together."));
    if (!config.tls() && !config.listenAddress.isLoopback())
        return fail(QStringLiteral("Without --tls-cert and --tls-key the server only listens on a loopback address "
                                   "(127.0.0.1 or ::1); plain HTTP must not leave the machine."));

    config.mailOutbox = value("mail-outbox");
    config.smtpUrl = value("smtp-url");
    if (!config.mailOutbox.isEmpty() && !config.smtpUrl.isEmpty())
        return fail(QStringLiteral("Choose either --mail-outbox or --smtp-url."));
    if (!config.smtpUrl.isEmpty()) {
        const QUrl smtp(config.smtpUrl, QUrl::StrictMode);
        if (!smtp.isValid() || (smtp.scheme() != QLatin1String("smtps") && smtp.scheme() != QLatin1String("smtp"))
            || smtp.host().isEmpty())
            return fail(QStringLiteral("--smtp-url must be an smtps:// or smtp:// address."));
    }
    if (config.mailOutbox.isEmpty() && config.smtpUrl.isEmpty())
        config.mailOutbox = defaultDataDir() + QStringLiteral("/outbox");
    if (const QString from = value("mail-from"); !from.isEmpty())
        config.mailFrom = from;
    config.supportEmail = value("support-email");
    if (const QString base = value("reset-link-base"); !base.isEmpty()) {
        const QUrl url(base, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.hasFragment())
            return fail(QStringLiteral("--reset-link-base must be an absolute address without a fragment."));
        config.resetLinkBase = base;
    }
    config.publicUrl = value("public-url");
    if (!config.publicUrl.isEmpty()) {
        if (!isWebUrl(config.publicUrl))
            return fail(QStringLiteral("--public-url must be an http:// or https:// address."));
        while (config.publicUrl.endsWith(QLatin1Char('/')))
            config.publicUrl.chop(1);
    }
    if (const QString workers = value("workers"); !workers.isEmpty() && !parsePositive(workers, &config.workers))
        return fail(QStringLiteral("--workers must be a positive number."));
    if (const QString proxies = value("trusted-proxy"); !proxies.isEmpty()) {
        for (const QString &part : proxies.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            QHostAddress address;
            if (!address.setAddress(part.trimmed()))
                return fail(QStringLiteral("--trusted-proxy: \"%1\" is not an IP address.").arg(part.trimmed()));
            config.trustedProxies.append(address);
        }
    }
    if (const QString n = value("login-limit"); !n.isEmpty() && !parsePositive(n, &config.loginLimit))
        return fail(QStringLiteral("--login-limit must be a positive number."));
    if (const QString n = value("mail-limit"); !n.isEmpty() && !parsePositive(n, &config.mailLimit))
        return fail(QStringLiteral("--mail-limit must be a positive number."));
    if (const QString n = value("register-limit"); !n.isEmpty() && !parsePositive(n, &config.registerLimit))
        return fail(QStringLiteral("--register-limit must be a positive number."));
    if (const QString n = value("request-timeout"); !n.isEmpty() && !parsePositive(n, &config.requestTimeoutSeconds))
        return fail(QStringLiteral("--request-timeout must be a positive number of seconds."));
    if (const QString quota = value("storage-quota"); !quota.isEmpty()) {
        bool ok = false;
        config.storageQuota = quota.toLongLong(&ok);
        if (!ok || config.storageQuota < 0)
            return fail(QStringLiteral("--storage-quota must be a number of bytes (0: no limit)."));
    }
    if (const QString format = value("log-format"); !format.isEmpty()) {
        if (format != QLatin1String("text") && format != QLatin1String("json"))
            return fail(QStringLiteral("--log-format must be text or json."));
        config.jsonLog = format == QLatin1String("json");
    }
    if (const QString n = value("ready-timeout"); !n.isEmpty() && !parsePositive(n, &config.readyTimeoutMs))
        return fail(QStringLiteral("--ready-timeout must be a positive number of milliseconds."));
    if (const QString listen = value("metrics-listen"); !listen.isEmpty()) {
        QHostAddress address;
        QString host;
        quint16 port = 0;
        if (!parseListen(listen, &address, &host, &port))
            return fail(QStringLiteral("--metrics-listen needs HOST:PORT with an IP address or localhost, got \"%1\".").arg(listen));
        config.metricsAddress = address;
        config.metricsHost = host;
        config.metricsPort = port;
    }
    const QString accessLog = value("access-log");
    config.accessLog = !accessLog.isEmpty() && accessLog != QLatin1String("0") && accessLog != QLatin1String("false");

    result.config = config;
    return result;
}

} // namespace tolvar
