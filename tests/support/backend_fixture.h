#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace tolvar {

class KeychainTokenStorage;

// The real tolvar-server on a database of its own (SQLite in a temporary folder, with the mail
// outbox beside it), and the application's client pointed at it; tokens live in the real
// keyring under a service name of this run only, so parallel runs and old entries never meet.
// Set up once per test case; what each test needs again goes through `freshSession`.
class BackendFixture
{
public:
    explicit BackendFixture(QString serverBinary);
    ~BackendFixture(); // removes this run's keyring entries and stops the server

    // Starts the server on a port of the system's choosing (each start a new one) and points
    // the client at it; false with the server's output in `error` when it did not start.
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const { return m_server != nullptr; }
    qint64 serverPid() const { return m_server ? m_server->processId() : 0; }

    // A new start of the application's session: a new keyring reader (or in-memory storage),
    // no session-expired callback, no tokens.
    void freshSession(bool keyring = true);
    // A new reader of this run's keyring entries, as a new start of the application is.
    std::shared_ptr<KeychainTokenStorage> keyring() const;

    QUrl apiUrl() const { return m_api; }
    QString databaseFile() const { return m_dir.filePath(QStringLiteral("server.db")); }
    QString databaseArgument() const { return QStringLiteral("sqlite:") + databaseFile(); }
    QString outbox() const { return m_dir.filePath(QStringLiteral("outbox")); }
    QString serverBinary() const { return m_binary; }
    // The first line holding `fragment` in the newest mail of the outbox that has one.
    QString linkFromNewestMail(const QString &fragment) const;

private:
    QString m_binary;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_server;
    QUrl m_api;
    QString m_service;
    mutable bool m_keyringUsed = false;
};

} // namespace tolvar
