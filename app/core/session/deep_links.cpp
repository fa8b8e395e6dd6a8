#include "core/session/deep_links.h"

#include "core/detached.h"
#include "core/session/auth_controller.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QUrlQuery>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tolvar {

// The exchange between two starts is one line each way, UTF-8:
//   "open <link>" or "raise"   from the later start,
//   "ok"                       from the running instance once it has taken the request.
// A timer command from the command line:
//   "timer <verb>"                        from the command line,
//   "timer ok <text>" or "timer error <text>"  from the running instance.
// An older instance answers "ok" to any line and does nothing with one it does not know, so
// a plain "ok" to a command means it was not understood.
namespace {

const QByteArray kOpen = QByteArrayLiteral("open ");
const QByteArray kRaise = QByteArrayLiteral("raise");
const QByteArray kOk = QByteArrayLiteral("ok");
const QByteArray kTimer = QByteArrayLiteral("timer ");
const QByteArray kTimerOk = QByteArrayLiteral("timer ok ");
const QByteArray kTimerError = QByteArrayLiteral("timer error ");

// One line: line ends inside a reply would end the exchange early.
QByteArray oneLine(const QString &text)
{
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return flat.toUtf8();
}

#ifdef Q_OS_UNIX
const QString kSocketFile = QStringLiteral("tolvar-hours.socket");

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Empty when `folder` is a real folder (not a link) of this user alone, mode 0700 or
// stricter; otherwise why it is not.
QString privateFolderProblem(const QString &folder)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("%1: %2").arg(folder, systemError());
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("%1 is open to other users (mode %2)")
            .arg(folder)
            .arg(uint(info.st_mode & 0777), 3, 8, QLatin1Char('0'));
    return {};
}

// A folder of our own under `parent`, created 0700 when missing; empty (with the reason in
// `problems`) when it cannot be made or is not private.
QString ownFolderUnder(const QString &parent, QStringList &problems)
{
    if (parent.isEmpty())
        return {};
    const QString folder = QDir(parent).filePath(QStringLiteral("tolvar-hours"));
    QDir().mkpath(parent);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        problems << QStringLiteral("%1: %2").arg(folder, systemError());
        return {};
    }
    if (const QString problem = privateFolderProblem(folder); !problem.isEmpty()) {
        problems << problem;
        return {};
    }
    return folder;
}

bool fitsSocketAddress(const QString &path)
{
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// Empty when the socket file at `path` may be spoken to: absent, or a socket of this user.
QString foreignSocketProblem(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {}; // nobody is listening there
    if (!S_ISSOCK(info.st_mode))
        return QStringLiteral("%1 is not a socket").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    return {};
}

// Empty when the process at the other end of `descriptor` runs as this user.
QString foreignPeerProblem(qintptr descriptor)
{
#if defined(Q_OS_LINUX)
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return QStringLiteral("the listening process cannot be identified: %1").arg(systemError());
    if (credentials.uid != ::geteuid())
        return QStringLiteral("the listening process belongs to another user");
#elif defined(Q_OS_DARWIN) || defined(Q_OS_FREEBSD) || defined(Q_OS_OPENBSD) || defined(Q_OS_NETBSD)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(descriptor), &uid, &gid) != 0)
        return QStringLiteral("the listening process cannot be identified: %1").arg(systemError());
    if (uid != ::geteuid())
        return QStringLiteral("the listening process belongs to another user");
#else
    Q_UNUSED(descriptor);
#endif
    return {};
}

// Where QLocalServer puts a name that is not a path.
QString socketPath(const QString &serverName)
{
    return serverName.startsWith(QLatin1Char('/')) ? serverName : QDir(QDir::tempPath()).filePath(serverName);
}
#else
QString userName()
{
    QString name = qEnvironmentVariable("USERNAME");
    if (name.isEmpty())
        name = QStringLiteral("default");
    // Only characters that are safe in a pipe name.
    QString safe;
    for (const QChar c : name)
        safe.append(c.isLetterOrNumber() ? c : QLatin1Char('_'));
    return safe;
}
#endif

} // namespace

QString DeepLinks::defaultServerName(QString *problem)
{
    if (problem)
        problem->clear();
#ifdef Q_OS_UNIX
    // The socket lives only in a folder of this user alone: a link handed to another user's
    // listener would give away a password reset. The runtime folder first (checked here, not
    // taken on trust), else a folder of our own in the user's cache or data folder.
    QStringList problems;
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QStringList folders;
    if (!runtime.isEmpty()) {
        if (const QString why = privateFolderProblem(runtime); why.isEmpty())
            folders << runtime;
        else
            problems << why;
    }
    for (const auto location : {QStandardPaths::GenericCacheLocation, QStandardPaths::GenericDataLocation}) {
        if (const QString own = ownFolderUnder(QStandardPaths::writableLocation(location), problems); !own.isEmpty())
            folders << own;
    }
    QString chosen;
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(kSocketFile);
        if (fitsSocketAddress(path)) {
            chosen = path;
            break;
        }
        problems << QStringLiteral("%1 is too long for a socket").arg(path);
    }
    if (problem)
        *problem = problems.join(QStringLiteral("; "));
    return chosen;
#else
    // Named pipes are per session, and the server lets only this user in.
    return QStringLiteral("tolvar-hours-") + userName();
#endif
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
    if (m_serverName.isEmpty()) {
        qWarning().noquote() << "Deep links: no private folder for the single-instance socket; starting on its own";
        co_return Claim::primary;
    }
    // Two rounds: when two starts race, the one that loses the name finds the winner listening.
    for (int round = 0; round < 2; ++round) {
        const HandOver handed = co_await handOver(answerTimeout);
        if (!self)
            co_return Claim::primary;
        switch (handed) {
        case HandOver::handedOver: co_return Claim::handedOver;
        case HandOver::noAnswer: co_return Claim::noAnswer;
        case HandOver::refused: co_return Claim::primary; // on its own; the reason is logged
        case HandOver::nobody: break;
        }
        if (listen())
            co_return Claim::primary;
    }
    // A run that ended abruptly leaves its socket behind and nobody answers on it:
    // safe to take over.
    QLocalServer::removeServer(m_serverName);
    if (!listen())
        qWarning().noquote() << "Deep links: cannot listen on" << m_serverName << "-" << m_server->errorString();
    co_return Claim::primary;
}

QCoro::Task<DeepLinks::HandOver> DeepLinks::handOver(std::chrono::milliseconds answerTimeout)
{
    const QByteArray message = m_startLink ? kOpen + m_startLink->toEncoded() : kRaise;
    const auto [handed, answer] = co_await exchange(m_serverName, message, answerTimeout);
    if (handed != HandOver::handedOver)
        co_return handed;
    co_return answer == kOk ? HandOver::handedOver : HandOver::noAnswer;
}

QCoro::Task<std::pair<DeepLinks::HandOver, QByteArray>> DeepLinks::exchange(QString serverName, QByteArray line,
                                                                             std::chrono::milliseconds answerTimeout)
{
#ifdef Q_OS_UNIX
    // Another user's socket never hears the link (it may carry a password-reset token).
    if (const QString why = foreignSocketProblem(socketPath(serverName)); !why.isEmpty()) {
        qWarning().noquote() << "Deep links: not handing over -" << why << "- starting on its own";
        co_return std::pair{HandOver::refused, QByteArray()};
    }
#endif
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(serverName);
    while (socket->state() == QLocalSocket::ConnectingState) {
        const auto changed = co_await qCoro(socket.get(), &QLocalSocket::stateChanged, answerTimeout);
        if (!changed)
            break;
    }
    if (socket->state() != QLocalSocket::ConnectedState)
        co_return std::pair{HandOver::nobody, QByteArray()};

#ifdef Q_OS_UNIX
    // The file may have been swapped between the check and the connection: the listening
    // process itself must be ours too.
    if (const QString why = foreignPeerProblem(socket->socketDescriptor()); !why.isEmpty()) {
        socket->abort();
        qWarning().noquote() << "Deep links: not handing over to" << serverName << "-" << why
                             << "- starting on its own";
        co_return std::pair{HandOver::refused, QByteArray()};
    }
#endif

    socket->write(line + '\n');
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
    if (!answer.contains('\n'))
        co_return std::pair{HandOver::noAnswer, QByteArray()};
    co_return std::pair{HandOver::handedOver, answer.left(answer.indexOf('\n')).trimmed()};
}

QCoro::Task<DeepLinks::CommandReply> DeepLinks::sendCommand(QString serverName, QString command,
                                                            std::chrono::milliseconds answerTimeout)
{
    CommandReply reply;
    if (serverName.isEmpty())
        co_return reply; // no private folder: no instance can be listening for us
    const auto [handed, answer] = co_await exchange(serverName, kTimer + oneLine(command), answerTimeout);
    switch (handed) {
    case HandOver::nobody:
    case HandOver::refused: reply.kind = CommandReply::Kind::notRunning; co_return reply;
    case HandOver::noAnswer: reply.kind = CommandReply::Kind::noAnswer; co_return reply;
    case HandOver::handedOver: break;
    }
    if (answer.startsWith(kTimerOk)) {
        reply.kind = CommandReply::Kind::answered;
        reply.text = QString::fromUtf8(answer.mid(kTimerOk.size()));
    } else if (answer.startsWith(kTimerError)) {
        reply.kind = CommandReply::Kind::failed;
        reply.text = QString::fromUtf8(answer.mid(kTimerError.size()));
    } else {
        reply.kind = CommandReply::Kind::notUnderstood;
    }
    co_return reply;
}

QByteArray DeepLinks::answerCommand(const QByteArray &command)
{
    QString text;
    bool done = false;
    if (m_commandHandler)
        done = m_commandHandler(QString::fromUtf8(command).trimmed(), text);
    else
        text = QStringLiteral("Tolvar Hours is still starting; try again in a moment.");
    return (done ? kTimerOk : kTimerError) + oneLine(text);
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
        if (line.startsWith(kTimer)) {
            socket->write(answerCommand(line.mid(kTimer.size())) + '\n');
            socket->disconnectFromServer();
            return;
        }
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

} // namespace tolvar
