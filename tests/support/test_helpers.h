#pragma once

#include "core/backend/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QProcess;

namespace tolvar {

class FakeBackend;
class MemoryTokenStorage;

namespace TestSupport {

// Points ApiClient::instance() at the fake backend with fresh in-memory token storage and
// no tokens; returns the storage so a test can preset or inspect it.
std::shared_ptr<MemoryTokenStorage> useFakeBackend(FakeBackend &backend);

// An address on this computer where nothing listens: every request fails without an answer,
// as when the server has stopped. Its port stays held for the whole run, so no other program
// can start listening there.
QUrl unreachableBaseUrl();

// Starts tolvar-server (`binary`) on 127.0.0.1:`port` with the further arguments and waits until
// it reports where it listens. Port 0 lets the system pick a free port while the server binds
// it, so nothing can take it in between. The API address it reported
// (http://127.0.0.1:<port>/api), or an empty URL when it did not start (its output in *output).
QUrl startServer(QProcess &process, const QString &binary, const QStringList &arguments, quint16 port = 0,
                 QByteArray *output = nullptr);

// Sets both tokens in memory and storage (a signed-in session).
void signIn(const QString &access = QStringLiteral("access-1"), const QString &refresh = QStringLiteral("refresh-1"));

// Spins the event loop until the predicate holds or the timeout passes; true when it held.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 5000);

// Collects the debug log while alive (qDebug/qWarning lines).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &fragment) const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// JSON text of a value in member order, for comparing bodies with their exact key order.
QString jsonText(const Json &value);

} // namespace TestSupport

} // namespace tolvar
