/*
 * Answers HTTPS requests as its routes prescribe. Starting it makes a CA and a server certificate
 * with the openssl program, loads them and listens; everything after that is driven by the event
 * loop. For each connection, serve collects bytes until a request head is complete, records the
 * request and passes it to answer, which writes the response head. The body then goes out through
 * sendBody, which calls itself again by timer until it is done. Routes are looked up when a
 * request arrives, so they can be set or replaced after the start.
 */
#include "download_server.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace tolvar {

namespace {

bool run(const QStringList &arguments, const QString &folder, QString *error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    // The first condition covers a program that cannot be started as well as one that takes over
    // 30 seconds. The error pointer is written without a check, so callers must pass one.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0), QString::fromUtf8(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives empty bytes, which start notices as a missing certificate or key.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

QByteArray DownloadServer::Request::header(const QByteArray &name) const
{
    // The first header of that name wins when a request repeats it.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

DownloadServer::DownloadServer(QObject *parent) : QObject(parent) {}

DownloadServer::~DownloadServer() = default;

bool DownloadServer::start(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString folder = m_dir.path();
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)) {
        *error = extensions.errorString();
        return false;
    }
    extensions.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // Closed before openssl runs, so that the third command finds the full text on disk.
    extensions.close();
    const QString ec = QStringLiteral("ec_paramgen_curve:P-256");
    // The order matters, and the first failure skips the rest: the CA's key and certificate, then
    // the server's key and signing request, then the certificate signed with the CA's key. The
    // -nodes option leaves the keys unencrypted, as they are loaded below without a passphrase.
    if (!run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), ec, QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
              QStringLiteral("-subj"), QStringLiteral("/CN=Tolvar test CA"), QStringLiteral("-addext"),
              QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
              QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
              QStringLiteral("-out"), QStringLiteral("ca.pem")},
             folder, error)
        || !run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 ec, QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"),
                 QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr")},
                folder, error)
        || !run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-in"),
                 QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
                 QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                 QStringLiteral("-out"), QStringLiteral("server.pem")},
                folder, error))
        return false;

    m_ca = QSslCertificate::fromData(readFile(folder + QStringLiteral("/ca.pem")), QSsl::Pem);
    m_certificate = QSslCertificate(readFile(folder + QStringLiteral("/server.pem")), QSsl::Pem);
    m_key = QSslKey(readFile(folder + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem);
    if (m_ca.isEmpty() || m_certificate.isNull() || m_key.isNull()) {
        *error = QStringLiteral("the test certificates could not be read");
        return false;
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(m_certificate);
    tls.setPrivateKey(m_key);
    // The server asks clients for no certificate. Whether a client accepts the server is settled
    // by its own configuration, such as clientTls().
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server = new QSslServer(this);
    m_server->setSslConfiguration(tls);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this]() {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            serve(static_cast<QSslSocket *>(socket));
    });
    // No port is given, so the system picks a free one, which port() reports.
    if (!m_server->listen(QHostAddress::LocalHost)) {
        *error = m_server->errorString();
        return false;
    }
    return true;
}

quint16 DownloadServer::port() const { return m_server ? m_server->serverPort() : 0; }

QUrl DownloadServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path));
}

QSslConfiguration DownloadServer::clientTls() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_ca);
    return tls;
}

void DownloadServer::serve(QSslSocket *socket)
{
    // Each connection has its own buffer, kept alive by the lambda, so a head that arrives in
    // several reads is put together across calls.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer]() {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        buffer->clear();
        Request request;
        // "GET /a.zip?x=1 HTTP/1.1" gives "/a.zip?x=1". The value() calls return empty for a
        // malformed line instead of reading out of range.
        request.path = lines.value(0).trimmed().split(' ').value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Only the first colon separates, so a Host value keeps its port. A line without a
            // name before the colon is skipped.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        m_requests.append(request);
        answer(socket, request);
    });
}

void DownloadServer::answer(QSslSocket *socket, const Request &request)
{
    // The query is ignored when finding the route, but the recorded request keeps it.
    const QByteArray path = request.path.split('?').value(0);
    // This is a copy, so replacing a route does not disturb a transfer under way. The fallback's
    // values follow the order of Route's fields.
    Route route = m_routes.value(path, Route{404, "no such file", true, -1, -1, {}, 64 * 1024, 0, false});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reason(route.status) + "\r\n";
    head += "Content-Type: application/zip\r\n";
    // The announced length may differ from what is sent: 100 announced for a body of 40 bytes
    // leaves the client 60 short when the connection closes.
    if (route.announceLength && !route.endless)
        head += "Content-Length: "
            + QByteArray::number(route.announcedLength >= 0 ? route.announcedLength : route.body.size()) + "\r\n";
    if (!route.location.isEmpty())
        head += "Location: " + route.location + "\r\n";
    // Without a length the end of the body is the end of the connection.
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    sendBody(socket, std::move(route), 0);
}

void DownloadServer::sendBody(QSslSocket *socket, Route route, qint64 offset)
{
    if (route.endless) {
        // A piece whenever the client has taken the last one, until it hangs up.
        if (socket->bytesToWrite() < 4 * route.pieceBytes && !route.body.isEmpty()) {
            // Whole bodies are written until a piece is filled: 1000 bytes and a piece of 65536
            // make 66 copies. The condition above keeps unsent data from piling up for a slow
            // client, and an empty body would never end this loop.
            for (qint64 sent = 0; sent < route.pieceBytes; sent += route.body.size())
                socket->write(route.body);
        }
        // The socket can be deleted before the timer fires; the guarded pointer is null then, and
        // the sending ends.
        QPointer<QSslSocket> guard(socket);
        QTimer::singleShot(qMax(route.pieceDelayMs, 1), this, [this, guard, route = std::move(route)]() {
            if (guard && guard->state() == QAbstractSocket::ConnectedState)
                sendBody(guard, route, 0);
        });
        return;
    }
    // With a body of 200000, stallAfter 100000 and the default piece size, 65536 bytes go out,
    // then 34464, then nothing more.
    const qint64 limit = route.stallAfter >= 0 ? qMin<qint64>(route.stallAfter, route.body.size()) : route.body.size();
    const qint64 size = qMin<qint64>(route.pieceBytes, limit - offset);
    if (size > 0) {
        socket->write(route.body.constData() + offset, size);
        offset += size;
    }
    if (offset < limit) {
        QPointer<QSslSocket> guard(socket);
        // Even with no delay the next piece waits for the event loop, so a long body does not
        // deepen the call stack. Copying the route is cheap because QByteArray shares its data.
        QTimer::singleShot(route.pieceDelayMs, this, [this, guard, route = std::move(route), offset]() {
            if (guard)
                sendBody(guard, route, offset);
        });
        return;
    }
    if (route.stallAfter >= 0)
        return; // the connection stays open and silent
    // Data still queued is sent before the connection closes. An empty body comes straight here.
    socket->disconnectFromHost();
}

} // namespace tolvar
