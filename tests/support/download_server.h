#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QUrl>

class QSslServer;
class QSslSocket;

namespace tolvar {

// A local HTTPS server for downloads. Its certificate (for 127.0.0.1 and localhost) comes from
// a test CA that openssl makes when the server starts; clientTls() trusts that CA. Each path
// answers as scripted, byte by byte if need be: a length announced or not, a body cut short,
// a transfer that stalls, a redirect. Unscripted paths get 404.
class DownloadServer : public QObject
{
    Q_OBJECT

public:
    struct Route
    {
        int status = 200;
        QByteArray body;
        bool announceLength = true;
        qint64 announcedLength = -1; // announced instead of the body's size when not negative
        qint64 stallAfter = -1;      // send this many body bytes, then nothing while the client waits
        QByteArray location;         // a Location header (for redirects)
        int pieceBytes = 64 * 1024;  // the body goes out in pieces of this size …
        int pieceDelayMs = 0;        // … this far apart
        bool endless = false;        // the body repeats for ever (nothing announced)

        static Route ok(QByteArray body) { Route route; route.body = std::move(body); return route; }
    };

    struct Request
    {
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
    };

    explicit DownloadServer(QObject *parent = nullptr);
    ~DownloadServer() override;

    // Makes the certificates and listens on 127.0.0.1; false with the reason when it cannot.
    bool start(QString *error);

    QUrl url(const QString &path) const; // https://127.0.0.1:<port><path>
    quint16 port() const;
    QList<QSslCertificate> caCertificates() const { return m_ca; }
    QSslConfiguration clientTls() const; // the system's CAs plus the test CA

    void route(const QString &path, Route route) { m_routes.insert(path.toUtf8(), std::move(route)); }
    const QList<Request> &requests() const { return m_requests; }

private:
    void serve(QSslSocket *socket);
    void answer(QSslSocket *socket, const Request &request);
    void sendBody(QSslSocket *socket, Route route, qint64 offset);

    QTemporaryDir m_dir;
    QSslServer *m_server = nullptr;
    QList<QSslCertificate> m_ca;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QByteArray, Route> m_routes;
    QList<Request> m_requests;
};

} // namespace tolvar
