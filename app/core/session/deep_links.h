#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tolvar {

class AuthController;

// Deep links: the link that started the application and the links that arrive while it runs.
// One instance runs per user; it listens on a local server. A later start hands its link
// (or, without a link, a request to come to the front) to the running instance and ends.
class DeepLinks : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        primary,    // this process is the running instance and receives later links
        handedOver, // another instance is running and took the link or the raise request
        noAnswer,   // another instance holds the server name but did not answer
    };

    // The per-user socket of the local server: on Unix a path inside a folder of this user
    // alone (the runtime folder, else a 0700 folder in the cache or data folder); empty when
    // no such folder can be had. `problem` tells why a folder was passed over.
    static QString defaultServerName(QString *problem = nullptr);

    explicit DeepLinks(std::optional<QUrl> startLink, QString serverName = defaultServerName(),
                       QObject *parent = nullptr);
    ~DeepLinks() override;

    // Becomes the running instance, or hands the start link over to the one already running.
    // A socket of another user is never spoken to: the start then goes on on its own
    // (primary, not listening) and says why on the debug log; so does one without a name.
    QCoro::Task<Claim> claim(std::chrono::milliseconds answerTimeout = std::chrono::seconds(3));

    // The link that started the application (none without one).
    QCoro::Task<std::optional<QUrl>> initialLink();

    QString serverName() const { return m_serverName; }
    bool isListening() const;

    // Longest message a running instance accepts from another start.
    static constexpr int kMaxMessageBytes = 64 * 1024;

    // A timer command from the command line (`--timer toggle`), answered by the running instance
    // with one line of text.
    struct CommandReply
    {
        enum class Kind {
            answered,    // the running instance did it; `text` says how things stand now
            failed,      // the running instance refused it; `text` says why
            notRunning,  // no instance runs
            notUnderstood, // an older running instance that knows no commands
            noAnswer,    // an instance holds the socket but did not answer
        };
        Kind kind = Kind::notRunning;
        QString text;
    };
    // What the running instance does with a command: true and the reply text when it was done,
    // false and the reason when not.
    using CommandHandler = std::function<bool(const QString &command, QString &reply)>;
    // Until a handler is set (the window is still starting), commands are refused.
    void setCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }

    // Sends `command` to the instance listening on `serverName` (never to one of another user).
    static QCoro::Task<CommandReply> sendCommand(QString serverName, QString command,
                                                 std::chrono::milliseconds answerTimeout = std::chrono::seconds(3));

Q_SIGNALS:
    // A link handed over by a later start.
    void linkReceived(const QUrl &link);
    // A later start without a link (or with one) wants the window in front.
    void raiseRequested();

private:
    enum class HandOver { nobody, handedOver, noAnswer, refused };
    QCoro::Task<HandOver> handOver(std::chrono::milliseconds answerTimeout);
    // One line to the running instance and its one-line answer (without the line end).
    static QCoro::Task<std::pair<HandOver, QByteArray>> exchange(QString serverName, QByteArray line,
                                                                 std::chrono::milliseconds answerTimeout);
    QByteArray answerCommand(const QByteArray &command);
    bool listen();
    void accept();
    void serve(QLocalSocket *socket);

    std::optional<QUrl> m_startLink;
    QString m_serverName;
    QLocalServer *m_server = nullptr;
    CommandHandler m_commandHandler;
};

// Starts a password recovery when the link's query carries "token"; any other link, or none,
// is ignored. Scheme, host and path are not examined; the value is passed as decoded,
// untrimmed, also when empty.
void handleUri(AuthController &auth, const std::optional<QUrl> &link);

// Connects the start link and every later link to handleUri for the rest of the run.
//
// A received reset link stays in force: the session check that runs at start-up
// (AuthController::refreshUser) keeps the status passwordRecovery when it finishes after
// the link arrived, so whichever of the two completes first, the user ends on the reset
// screen. Only a completed reset, a sign-out or an expired session leave it.
void _wirePasswordResetLinks(AuthController &auth, DeepLinks &links);

} // namespace tolvar
