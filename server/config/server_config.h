#pragma once

#include <QHostAddress>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvar {

struct ServerConfig
{
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    QString listenHost = QStringLiteral("127.0.0.1"); // as given, for the public URL
    quint16 port = 8443;
    QString databaseUrl;
    QString tlsCertFile;
    QString tlsKeyFile;
    QString mailOutbox;
    QString smtpUrl;
    QString mailFrom = QStringLiteral("Tolvar Hours <no-reply@localhost>");
    QString supportEmail;
    QString resetLinkBase = QStringLiteral("tolvar-hours://reset-password");
    QString publicUrl; // empty: derived from the listen address once the port is known
    int workers = 0;   // 0: chosen from the number of cores
    QList<QHostAddress> trustedProxies;
    int loginLimit = 10;    // failed sign-ins per e-mail in 15 minutes (5x that per address)
    int mailLimit = 5;      // account mails per e-mail in an hour (5x that per address)
    int registerLimit = 30; // new accounts per address in an hour
    int requestTimeoutSeconds = 30; // for the headers; bodies keep a minimum rate instead
    bool accessLog = false;
    bool jsonLog = false;       // every log line a JSON object, one per request
    int readyTimeoutMs = 2000;  // the database must answer /health/ready's probe within this
    std::optional<QHostAddress> metricsAddress; // none: no /metrics listener
    QString metricsHost;
    quint16 metricsPort = 0;
    qint64 maxBodyBytes = 25 * 1024 * 1024;
    qint64 storageQuota = qint64(1) << 30; // bytes each user may store; 0: no limit

    bool tls() const { return !tlsCertFile.isEmpty(); }
};

// Where the server keeps its files when no other place is configured.
QString defaultDataDir();

struct ConfigResult
{
    std::optional<ServerConfig> config; // empty: exit with exitCode after printing output
    int exitCode = 0;
    QString output;                     // help text or the reason the settings were refused
};

// Flags win over the environment variables of the same setting (TOLVAR_SERVER_*).
ConfigResult parseServerArguments(const QStringList &arguments, const QProcessEnvironment &environment);

// "HOST:PORT" with an IP address or "localhost"; IPv6 in brackets.
bool parseListen(const QString &text, QHostAddress *address, QString *host, quint16 *port);

} // namespace tolvar
