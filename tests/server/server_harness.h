#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QProcess>
#include <QSqlDatabase>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

// Helpers for tests that run the real tolvar-server and talk to it over HTTP.
namespace harness {

using tolvar::Json;

// The engine a suite runs on: TOLVAR_SERVER_TEST_ENGINE=sqlite|postgresql (default sqlite).
bool onPostgres();

// A throw-away database (a SQLite file, or a fresh PostgreSQL database on the server named by
// TOLVAR_TEST_PG_URL) plus a folder for the outbox and other files.
class Scratch
{
public:
    Scratch() = default;
    ~Scratch();
    Scratch(const Scratch &) = delete;

    // False with *error when PostgreSQL is wanted but missing or unreachable.
    bool create(QString *error);

    QString databaseUrl() const { return m_databaseUrl; }
    QString dir() const { return m_dir.path(); }
    QString outbox() const { return m_dir.path() + QStringLiteral("/outbox"); }

    // A direct connection to the same database, for arranging what HTTP cannot (expiry).
    QSqlDatabase sql();
    bool exec(const QString &statement, const QVariantList &values = {});

private:
    QTemporaryDir m_dir;
    QString m_databaseUrl;
    QString m_pgAdminUrl;
    QString m_pgDatabase;
    QString m_connection;
};

// tolvar-server as a child process on 127.0.0.1 and a port the system picks.
class ServerProcess
{
public:
    ~ServerProcess();

    // Starts with --listen 127.0.0.1:0 and the given arguments; waits for "listening on".
    bool start(const QStringList &arguments, QString *error);
    void setMaxOpenFiles(int count) { m_maxOpenFiles = count; } // for the next start
    qint64 pid() const;
    void stop();  // SIGTERM, then wait
    void crash(); // SIGKILL
    QUrl apiUrl() const { return m_apiUrl; } // scheme://127.0.0.1:port/api
    quint16 port() const { return quint16(m_apiUrl.port()); }
    QByteArray log() const; // stdout and stderr since the last start

    static QString binary() { return QStringLiteral(TOLVAR_SERVER_BIN); }

private:
    std::unique_ptr<QProcess> m_process;
    QUrl m_apiUrl;
    QByteArray m_stdout;
    mutable QByteArray m_stderr; // kept: each look at the log sees all of it
    int m_maxOpenFiles = 0;
};

// The arguments for a server on the scratch database and outbox.
QStringList serverArguments(const Scratch &scratch, const QStringList &extra = {});

struct Reply
{
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString error;

    Json json() const;
    QByteArray header(const QByteArray &name) const;
    QString message() const; // the "message" member of an error reply
};

// Sends requests the way the app does: always "Content-Type: application/json", bearer token
// when given.
class Client
{
public:
    explicit Client(QUrl apiUrl) : m_apiUrl(std::move(apiUrl)) {}

    void setCaCertificates(const QList<QSslCertificate> &certificates) { m_ca = certificates; }
    void setBase(QUrl apiUrl) { m_apiUrl = std::move(apiUrl); }

    Reply get(const QString &path, const QString &token = {});
    Reply post(const QString &path, const Json &body, const QString &token = {});
    Reply put(const QString &path, const Json &body, const QString &token = {});
    Reply patch(const QString &path, const Json &body, const QString &token = {});
    Reply del(const QString &path, const QString &token = {});
    Reply send(const QByteArray &method, const QString &path, const QByteArray &body, const QString &token = {},
               const QByteArray &contentType = "application/json",
               const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {});

private:
    QUrl m_apiUrl;
    QNetworkAccessManager m_network;
    QList<QSslCertificate> m_ca;
};

struct Account
{
    QString email;
    QString password;
    QString id;
    QString accessToken;
    QString refreshToken;
};

// Registers a new account with a unique address built from `name`; fails the test on error.
Account registerAccount(Client &client, const QString &name, const QString &password = QStringLiteral("secret1"));
QString uniqueEmail(const QString &name);

struct Mail
{
    QString file;
    QString to;
    QString subject;
    QString replyTo;
    QString text; // whole file
    QByteArray headerBlock;

    // The first line of the body that starts with `prefix`.
    QString lineStartingWith(const QString &prefix) const;
};

// Mails in the outbox, oldest first; only those to `to` when given.
QList<Mail> mails(const QString &outbox, const QString &to = {});

// The value of the "token" query member of a link.
QString tokenOf(const QString &link);

// The entries of a ZIP archive in their order, as Python's zipfile reads them (every CRC-32
// checked); none with *error when it refuses the archive.
struct ZipEntry
{
    QString name;
    QByteArray content;
};
std::optional<QList<ZipEntry>> readZip(const QByteArray &archive, QString *error);

// A work-log body exactly as the app writes it.
Json workLogBody(const QString &project, const QString &start, const QString &end);

} // namespace harness

// Fails the current test function with the reply's details when the status differs.
#define EXPECT_STATUS(reply, expected)                                                                 \
    do {                                                                                               \
        const auto &r_ = (reply);                                                                      \
        if (r_.status != (expected))                                                                   \
            QFAIL(qPrintable(QStringLiteral("status %1, expected %2: %3 %4")                          \
                                 .arg(r_.status)                                                       \
                                 .arg(expected)                                                        \
                                 .arg(QString::fromUtf8(r_.body.left(300)), r_.error)));               \
    } while (false)
