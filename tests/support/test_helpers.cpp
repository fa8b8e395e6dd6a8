/*
 * Connects tests with what lies outside the code they check: the shared API client, a real server
 * process, a port that refuses connections and the debug log. startServer waits through waitUntil,
 * which keeps the event loop turning so that process output can arrive. LogCapture puts its own
 * message handler in front of the present one and shares its lines with it through a global
 * guarded by a mutex.
 */
#include "test_helpers.h"

#include "core/backend/api_client.h"
#include "fake_backend.h"
#include "memory_stores.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

namespace tolvar {

namespace TestSupport {

std::shared_ptr<MemoryTokenStorage> useFakeBackend(FakeBackend &backend)
{
    auto storage = std::make_shared<MemoryTokenStorage>();
    ApiClient &client = ApiClient::instance();
    // The client is one object for the whole process, so settings of an earlier test are replaced
    // here. The storage is set before clearTokens runs, so that the clearing meets the new storage
    // and not the old one.
    client.setTokenStorage(storage);
    client.setBaseUrl(backend.baseUrl());
    client.setSessionExpiredCallback({});
    QCoro::waitFor(client.clearTokens());
    return storage;
}

QUrl unreachableBaseUrl()
{
    // Bound but never listening: connections are refused, and the port is not given to anyone
    // else while the socket lives (a port found free and closed again could be).
    static QTcpSocket *const held = [] {
        // Runs on the first call only; later calls return the same port.
        auto *socket = new QTcpSocket(QCoreApplication::instance());
        if (!socket->bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
            qFatal("cannot hold a local port: %s", qPrintable(socket->errorString()));
        return socket;
    }();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(held->localPort()));
}

QUrl startServer(QProcess &process, const QString &binary, const QStringList &arguments, quint16 port,
                 QByteArray *output)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(binary, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port)} + arguments);
    // The whole line: a port read before its last digits arrived would be another port.
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+))\\r?\\n"));
    QByteArray seen;
    QRegularExpressionMatch match;
    waitUntil(
        [&] {
            seen += process.readAll();
            match = listening.match(QString::fromUtf8(seen));
            // A server that ends early stops the wait at once instead of after 30 seconds.
            return match.hasMatch() || process.state() == QProcess::NotRunning;
        },
        30000);
    if (output)
        *output = seen;
    // Still running without having reported an address: it is stopped, as the caller gets only an
    // empty URL.
    if (!match.hasMatch() && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    // With port 0 any reported port is accepted; with port 8080 a report of 8081 gives an empty
    // URL.
    if (!match.hasMatch() || (port != 0 && match.captured(2).toUInt() != port))
        return {};
    return QUrl(match.captured(1) + QStringLiteral("/api"));
}

void signIn(const QString &access, const QString &refresh)
{
    QCoro::waitFor(ApiClient::instance()._saveTokens(access, refresh));
}

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The predicate is checked before the deadline, so a timeout of 0 still tests it once, and a
    // condition that came true during the last wait counts.
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; this pause keeps the loop from
        // using a full processor core.
        QTest::qWait(5);
    }
    return true;
}

struct LogCapture::State
{
    QStringList lines;
    QtMessageHandler previous = nullptr;
};

namespace {
QMutex g_logMutex;
// The handler is a plain function pointer and cannot capture anything, so it finds the capture's
// state here.
LogCapture::State *g_active = nullptr;
} // namespace

LogCapture::LogCapture() : m_state(std::make_unique<State>())
{
    QMutexLocker lock(&g_logMutex);
    g_active = m_state.get();
    m_state->previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context,
                                                  const QString &message) {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&g_logMutex);
            if (g_active) {
                g_active->lines.append(message);
                previous = g_active->previous;
            }
        }
        // Called after the lock is released, so that a slow handler does not hold up other threads
        // that log or read lines().
        if (previous)
            previous(type, context, message);
    });
}

LogCapture::~LogCapture()
{
    // The handler takes the same lock, so a thread logging right now either finishes its append
    // first or finds g_active null and leaves the freed state alone.
    QMutexLocker lock(&g_logMutex);
    qInstallMessageHandler(m_state->previous);
    g_active = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_logMutex);
    return m_state->lines;
}

bool LogCapture::contains(const QString &fragment) const
{
    const QStringList all = lines();
    for (const QString &line : all)
        if (line.contains(fragment))
            return true;
    return false;
}

QString jsonText(const Json &value) { return QString::fromUtf8(TolvarJson::dump(value)); }

} // namespace TestSupport

} // namespace tolvar
