// Where a request runs: answered on the connection's own thread when it is a short read,
// otherwise on the worker pool of its route's cost; its reply goes back to the connection.
#include "http/connection.h"

#include "core/json.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/row_budget.h"
#include "http/reply_stream.h"
#include "http/worker_pool.h"

#include <QDebug>
#include <QElapsedTimer>

#include <memory>
#include <utility>

namespace tolvar {

namespace {

void logAccess(const Request &request, const Response &response, bool headOnly, const QElapsedTimer &timer)
{
    qInfo().noquote() << (headOnly ? QByteArray("HEAD") : request.method) << request.path << response.status
                      << QString::number(timer.elapsed()) + "ms" << request.clientAddress;
}

// Methods as a closed set: an unknown one is named by the client, not by a route.
QByteArray methodLabel(const QByteArray &method)
{
    static const QByteArray known[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    for (const QByteArray &name : known) {
        if (method == name)
            return name;
    }
    return "other";
}

} // namespace

void HttpServer::noteAnswer(const Request &request, int route, Response &response, bool headOnly,
                            const QElapsedTimer &timer, qint64 streamedBytes) const
{
    response.headers.append(qMakePair(QByteArray("X-Request-Id"), request.requestId));
    const qint64 nanoseconds = timer.nsecsElapsed();
    if (m_options.metrics)
        m_options.metrics->count(route, headOnly ? QByteArray("HEAD") : request.method, response.status, nanoseconds);
    if (m_options.jsonLog) {
        // The route's pattern, never the path: paths carry ids, and queries may carry tokens.
        Json line = Json::object();
        line["time"] = logTime().toStdString();
        line["level"] = "info";
        line["requestId"] = request.requestId.toStdString();
        line["method"] = headOnly ? std::string("HEAD") : methodLabel(request.method).toStdString();
        line["route"] = route >= 0 ? m_router.routePattern(route).toStdString() : std::string("unmatched");
        line["status"] = response.status;
        line["durationMs"] = double(nanoseconds / 1000) / 1000.0;
        line["bytes"] = streamedBytes >= 0 ? streamedBytes : (headOnly ? 0 : response.body.size());
        line["remote"] = request.clientAddress.toStdString();
        writeLogLine(QByteArray::fromStdString(line.dump(-1, ' ', false, Json::error_handler_t::replace)));
    } else if (m_options.accessLog) {
        logAccess(request, response, headOnly, timer);
    }
}

QString HttpServer::clientAddressOf(const QHostAddress &peer, const QByteArray &forwardedFor) const
{
    auto plain = [](const QHostAddress &address) {
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        return mapped ? QHostAddress(v4) : address;
    };
    QHostAddress client = plain(peer);
    if (forwardedFor.isEmpty() || !m_options.trustedProxies.contains(client))
        return client.toString();
    // The right-most address that is not one of our proxies is the one a client cannot forge.
    const QList<QByteArray> hops = forwardedFor.split(',');
    for (qsizetype i = hops.size() - 1; i >= 0; --i) {
        QHostAddress hop;
        if (!hop.setAddress(QString::fromLatin1(hops[i].trimmed())))
            break;
        hop = plain(hop);
        client = hop;
        if (!m_options.trustedProxies.contains(hop))
            break;
    }
    return client.toString();
}

std::optional<Response> HttpServer::dispatch(quint64 connectionId, const QHostAddress &peer, quint64 sequence,
                                             Request request, bool headOnly, bool close,
                                             std::shared_ptr<ReplyStream> *streamOut)
{
    request.clientAddress = clientAddressOf(peer, request.header("X-Forwarded-For"));
    HttpServer *server = this;
    QElapsedTimer timer;
    timer.start();
    const Router::Match match = m_router.match(request);
    const Cost cost = match.cost;
    const int route = match.route;
    if (cost == Cost::Read && m_options.inlineReadRows > 0) {
        try {
            const RowBudget budget(m_options.inlineReadRows);
            Response response = m_router.dispatch(request);
            response.closeConnection = response.closeConnection || close;
            response.headOnly = headOnly;
            noteAnswer(request, route, response, headOnly, timer, -1);
            return response;
        } catch (const RowBudget::Spent &) {
            // A long list: read it again on a reader thread.
        }
    }
    WorkerPool &pool = cost == Cost::Read ? m_pools.read : cost == Cost::Heavy ? m_pools.heavy : m_pools.light;
    // A read may be long: its reply goes out in pieces as it is read.
    std::shared_ptr<ReplyStream> stream;
    if (cost == Cost::Read) {
        stream = std::make_shared<ReplyStream>(kStreamBound, m_options.idleTimeoutMs, [server, connectionId] {
            QMetaObject::invokeMethod(
                server,
                [server, connectionId] {
                    const auto it = server->m_connections.find(connectionId);
                    if (it != server->m_connections.end())
                        it->second->pump();
                },
                Qt::QueuedConnection);
        });
        *streamOut = stream;
    }
    // The pools are stopped before the servers go away, so `server` outlives every job.
    pool.post([server, connectionId, sequence, close, headOnly, timer, route, router = &m_router,
               request = std::move(request), stream] {
        Response response;
        {
            const ReplyStream::Scope scope(stream.get());
            try {
                response = router->dispatch(request);
            } catch (const ReplyStream::Stopped &) {
                // The connection has gone, or its client stopped taking the reply.
                response = Response::error(503, QStringLiteral("The reply was not taken in time"));
            }
        }
        if (stream && stream->started()) {
            stream->finish(response.streamed);
            response.body.clear();
        }
        response.closeConnection = response.closeConnection || close;
        response.headOnly = headOnly;
        server->noteAnswer(request, route, response, headOnly, timer,
                           stream && stream->started() ? stream->pushedBytes() : -1);
        QMetaObject::invokeMethod(
            server,
            [server, connectionId, sequence, response = std::move(response)]() mutable {
                server->deliver(connectionId, sequence, std::move(response));
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

void HttpServer::deliver(quint64 connectionId, quint64 sequence, Response response)
{
    const auto it = m_connections.find(connectionId);
    if (it != m_connections.end())
        it->second->finish(sequence, std::move(response));
}

} // namespace tolvar
