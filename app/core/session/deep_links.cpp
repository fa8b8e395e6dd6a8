#include "core/session/deep_links.h"

#include "core/detached.h"
#include "core/session/auth_controller.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QUrlQuery>

#include <memory>

// The exchange between two starts is one line each way, UTF-8:
//   "open <link>" or "raise"   from the later start,
//   "ok"                       from the running instance once it has taken the request.
namespace {

const QByteArray kOpen = QByteArrayLiteral("open ");
const QByteArray kRaise = QByteArrayLiteral("raise");
const QByteArray kOk = QByteArrayLiteral("ok");

QString userName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    if (name.isEmpty())
        name = QStringLiteral("default");
    // Only characters that are safe in a socket or pipe name.
    QString safe;
    for (const QChar c : name)
        safe.append(c.isLetterOrNumber() ? c : QLatin1Char('_'));
    return safe;
}

} // namespace

QString DeepLinks::defaultServerName()
{
#ifdef Q_OS_UNIX
    // The runtime folder belongs to the user alone, so another user cannot take the name.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("tolvar-hours.socket"));
#endif
    return QStringLiteral("tolvar-hours-") + userName();
}

DeepLinks::DeepLinks(std::optional<QUrl> startLink, QString serverName, QObject *parent)
    : QObject(parent), m_startLink(std::move(startLink)), m_serverName(std::move(serverName))
{
}

DeepLinks::~DeepLinks() = default;

bool DeepLinks::isListening() const { return m_server && m_server->isListening(); }

QCoro::Task<DeepLinks::Claim> DeepLinks::claim(std::chrono::milliseconds answerTimeout)
{
    QPointer<DeepLinks> self(this);
    // Two rounds: when two starts race, the one that loses the name finds the winner listening.
    for (int round = 0; round < 2; ++round) {
        const std::optional<Claim> handed = co_await handOver(answerTimeout);
        if (handed)
            co_return *handed;
        if (!self || listen())
            co_return Claim::primary;
    }
    // A run that ended abruptly leaves its socket behind and nobody answers on it:
    // safe to take over.
    QLocalServer::removeServer(m_serverName);
    if (!listen())
        qWarning().noquote() << "Deep links: cannot listen on" << m_serverName << "-" << m_server->errorString();
    co_return Claim::primary;
}

QCoro::Task<std::optional<DeepLinks::Claim>> DeepLinks::handOver(std::chrono::milliseconds answerTimeout)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(m_serverName);
    while (socket->state() == QLocalSocket::ConnectingState) {
        const auto changed = co_await qCoro(socket.get(), &QLocalSocket::stateChanged, answerTimeout);
        if (!changed)
            break;
    }
    if (socket->state() != QLocalSocket::ConnectedState)
        co_return std::nullopt; // nobody is running

    const QByteArray message = m_startLink ? kOpen + m_startLink->toEncoded() : kRaise;
    socket->write(message + '\n');
    QByteArray answer;
    while (!answer.contains('\n') && socket->state() == QLocalSocket::ConnectedState) {
        if (socket->bytesAvailable() == 0) {
            const auto ready = co_await qCoro(socket.get(), &QLocalSocket::readyRead, answerTimeout);
            if (!ready)
                break;
        }
        answer += socket->readAll();
    }
    answer += socket->readAll();
    socket->disconnectFromServer();
    co_return answer.trimmed() == kOk ? Claim::handedOver : Claim::noAnswer;
}

bool DeepLinks::listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &DeepLinks::accept);
    }
    return m_server->listen(m_serverName);
}

void DeepLinks::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection())
        serve(socket);
}

void DeepLinks::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    auto readMessage = [this, socket, buffer]() {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf('\n');
        if (end < 0) {
            if (buffer->size() > kMaxMessageBytes) {
                qWarning() << "Deep links: dropped an oversized message";
                socket->disconnectFromServer();
            }
            return;
        }
        const QByteArray line = buffer->left(end).trimmed();
        buffer->clear();
        socket->write(kOk + '\n');
        socket->disconnectFromServer();
        if (line.startsWith(kOpen)) {
            const QUrl link = QUrl::fromEncoded(line.mid(kOpen.size()));
            Q_EMIT raiseRequested();
            Q_EMIT linkReceived(link);
        } else if (line == kRaise) {
            Q_EMIT raiseRequested();
        }
    };
    connect(socket, &QLocalSocket::readyRead, this, readMessage);
    if (socket->bytesAvailable() > 0)
        readMessage();
}

QCoro::Task<std::optional<QUrl>> DeepLinks::initialLink() { co_return m_startLink; }

void handleUri(AuthController &auth, const std::optional<QUrl> &link)
{
    if (!link)
        return;
    const QUrlQuery query(*link);
    const QString key = QStringLiteral("token");
    if (!query.hasQueryItem(key))
        return;
    auth.beginPasswordRecovery(query.queryItemValue(key, QUrl::FullyDecoded));
}

void _wirePasswordResetLinks(AuthController &auth, DeepLinks &links)
{
    detached(
        [](QPointer<AuthController> target, QPointer<DeepLinks> service) -> QCoro::Task<> {
            const std::optional<QUrl> link = co_await service->initialLink();
            if (target)
                handleUri(*target, link);
        }(&auth, &links),
        QStringLiteral("Start link error: "));
    QObject::connect(&links, &DeepLinks::linkReceived, &auth, [&auth](const QUrl &link) { handleUri(auth, link); });
}
