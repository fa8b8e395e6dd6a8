/*
 * Answers HTTP requests on the loopback interface with replies a test has set up. handleRequest()
 * copies each incoming request into a Request, stores it, looks up a Reply by method and path, and
 * writes it at once or after a delay. enqueue(), on() and handle() fill the three maps it
 * searches, while requestsTo() and count() read what it stored. The lookup happens on arrival, so
 * scripts must be in place before the request comes in.
 */
#include "fake_backend.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace tolvar {

QByteArray FakeBackend::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Tells a header sent with an empty value from one that was not sent, which header() answers
// alike.
bool FakeBackend::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

Json FakeBackend::Request::json() const { return Json::parse(body.constData(), body.constData() + body.size()); }

FakeBackend::Reply FakeBackend::Reply::json(const Json &value, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = TolvarJson::dump(value);
    return reply;
}

FakeBackend::Reply FakeBackend::Reply::empty(int status)
{
    Reply reply;
    reply.status = status;
    return reply;
}

FakeBackend::Reply FakeBackend::Reply::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

FakeBackend::Reply FakeBackend::Reply::error(int status, const QString &message)
{
    Json body = Json::object();
    body["message"] = message.toStdString();
    return json(body, status);
}

FakeBackend::FakeBackend(QObject *parent) : QAbstractHttpServer(parent)
{
    // Port 0 lets the system pick a free port; listen() returns 0 on failure.
    m_port = listen(QHostAddress::LocalHost, 0);
    Q_ASSERT(m_port != 0);
}

QUrl FakeBackend::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(m_port)); }

void FakeBackend::enqueue(const QByteArray &method, const QString &path, Reply reply)
{
    m_queues[{method, path}].push_back(std::move(reply));
}

void FakeBackend::on(const QByteArray &method, const QString &path, Reply reply)
{
    m_standing[{method, path}] = std::move(reply);
}

void FakeBackend::handle(const QByteArray &method, const QString &path, Handler handler)
{
    m_handlers[{method, path}] = std::move(handler);
}

// Keeps the port open, and a delayed reply already scheduled is still sent.
void FakeBackend::reset()
{
    m_queues.clear();
    m_standing.clear();
    m_handlers.clear();
    m_requests.clear();
}

QList<FakeBackend::Request> FakeBackend::requestsTo(const QByteArray &method, const QString &path) const
{
    QList<Request> out;
    for (const Request &r : m_requests)
        if (r.method == method && r.path == path)
            out.append(r);
    return out;
}

int FakeBackend::count(const QByteArray &method, const QString &path) const
{
    return int(requestsTo(method, path).size());
}

bool FakeBackend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Request recorded;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: recorded.method = "GET"; break;
    case QHttpServerRequest::Method::Post: recorded.method = "POST"; break;
    case QHttpServerRequest::Method::Put: recorded.method = "PUT"; break;
    case QHttpServerRequest::Method::Patch: recorded.method = "PATCH"; break;
    case QHttpServerRequest::Method::Delete: recorded.method = "DELETE"; break;
    default: recorded.method = "OTHER"; break;
    }
    QString path = request.url().path(QUrl::FullyEncoded);
    // The key has neither the prefix nor the query: /api/items/7?full=1 is looked up as /items/7.
    if (path.startsWith(QLatin1String("/api")))
        path = path.mid(4);
    recorded.path = path;
    recorded.query = request.query();
    recorded.headers = request.headers();
    recorded.body = request.body();
    // Stored before the lookup, so a handler that calls count() already sees the current request.
    m_requests.append(recorded);

    const Key key{recorded.method, recorded.path};
    Reply reply = Reply::error(404, QStringLiteral("not scripted"));
    // The queue goes first, then a handler, then the standing reply. A drained queue stays in the
    // map, hence the empty() check: with two queued replies, the third request falls through.
    if (auto queue = m_queues.find(key); queue != m_queues.end() && !queue->empty()) {
        reply = queue->front();
        queue->pop_front();
    } else if (auto handler = m_handlers.find(key); handler != m_handlers.end()) {
        reply = (*handler)(recorded);
    } else if (auto standing = m_standing.find(key); standing != m_standing.end()) {
        reply = *standing;
    }

    // A responder can be moved but not copied; the shared pointer lets the lambda be copied and
    // keeps the responder alive until a delayed reply is written.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    auto send = [responder, reply]() {
        responder->write(reply.body, reply.contentType,
                         static_cast<QHttpServerResponder::StatusCode>(reply.status));
    };
    // With this as the timer's context, a reply still waiting is dropped when the backend is
    // destroyed.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, send);
    else
        send();
    Q_EMIT requestReceived();
    return true;
}

// handleRequest() returns true for every request, so nothing is left to do here, but the base
// class declares this pure virtual.
void FakeBackend::missingHandler(const QHttpServerRequest &, QTcpSocket *) {}

} // namespace tolvar
