/*
 * Finds the handler for a request by its method and path segments, and turns errors on the way
 * into replies. add() fills m_routes, and the first route that fits wins, so the order of adding
 * counts. dispatch() picks the route, tries its token shortcut, authenticates where needed and
 * runs the handler; costOf() makes the same choice without running anything. Routes have to be in
 * place before requests are served, since dispatch() keeps a pointer into m_routes while the
 * handler runs.
 */
#include "http/router.h"

#include "core/db_error.h"
#include "http/api_error.h"

#include <QDebug>

namespace tolvar {

std::optional<QString> bearerTokenOf(const Request &request)
{
    const QByteArray header = request.header("Authorization").trimmed();
    // Seven characters of scheme and at least one of token: "Bearer x" is the shortest header that
    // passes, with the scheme in upper or lower case.
    if (header.size() < 8 || header.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QByteArray token = header.mid(7).trimmed();
    if (token.isEmpty() || token.size() > 256)
        return std::nullopt;
    return QString::fromLatin1(token);
}

void Router::add(const QByteArray &method, const QString &pattern, Access access, Handler handler, Cost cost,
                 TokenRead tokenRead)
{
    m_routes.push_back(Route{method, pattern, pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts), access,
                             std::move(handler), cost, std::move(tokenRead)});
}

Cost Router::costOf(const Request &request) const
{
    return match(request).cost;
}

Router::Match Router::match(const Request &request) const
{
    QStringList params;
    for (size_t i = 0; i < m_routes.size(); ++i) {
        const Route &route = m_routes[i];
        if (route.method == request.method && matches(route, request.segments, &params))
            return Match{route.cost, int(i)};
    }
    return {};
}

bool Router::matches(const Route &route, const QStringList &segments, QStringList *params)
{
    if (route.segments.size() != segments.size())
        return false;
    // Collected apart, so that params changes only on a full match. The pattern "/a/{id}" against
    // the segments "a" and "7" gives "7"; values come in pattern order.
    QStringList found;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &expected = route.segments[i];
        if (expected.startsWith(QLatin1Char('{')))
            found.append(segments[i]);
        else if (expected != segments[i])
            return false;
    }
    *params = found;
    return true;
}

Response Router::dispatch(const Request &request) const
{
    try {
        const Route *chosen = nullptr;
        QStringList params;
        QList<QByteArray> allowed;
        for (const Route &route : m_routes) {
            QStringList routeParams;
            if (!matches(route, request.segments, &routeParams))
                continue;
            if (route.method == request.method) {
                chosen = &route;
                params = routeParams;
                break;
            }
            // The path fits but the method does not, which makes a 405 instead of a 404. With GET
            // and DELETE routes on a path, a POST to it gets "Allow: GET, DELETE".
            if (!allowed.contains(route.method))
                allowed.append(route.method);
        }
        if (!chosen) {
            if (allowed.isEmpty())
                return Response::error(404, QStringLiteral("Not found"));
            Response response = Response::error(405, QStringLiteral("Method not allowed"));
            response.headers.append(qMakePair(QByteArray("Allow"), QByteArray(allowed.join(", "))));
            return response;
        }
        Context context{request, params, {}};
        if (chosen->access == Access::SignedIn && chosen->tokenRead) {
            // This runs before m_authenticate, and an answer ends the dispatch, so tokenRead has
            // to judge the token itself. Without an answer the request goes the normal way below.
            if (const std::optional<QString> token = bearerTokenOf(request)) {
                if (std::optional<Response> answered = chosen->tokenRead(context, *token))
                    return std::move(*answered);
            }
        }
        // Authentication is part of run, so that for a signed-in read both it and the handler
        // happen inside m_readScope.
        auto run = [&] {
            if (chosen->access == Access::SignedIn)
                context.userId = m_authenticate(request);
            return chosen->handler(context);
        };
        if (chosen->access == Access::SignedIn && chosen->cost == Cost::Read && m_readScope)
            return m_readScope(run);
        return run();
    } catch (const ApiError &error) {
        Response response = Response::error(error.status(), error.message());
        if (error.status() == 401)
            response.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
        return response;
    } catch (const DbError &error) {
        qWarning().noquote() << "Storage failure on" << request.method << request.path << "-" << error.what();
        return Response::error(500, QStringLiteral("The server could not complete the request"));
    } catch (const std::exception &error) {
        // The details go to the log and the client gets a general text. ReplyStream::Stopped is
        // not a std::exception, so it passes through these handlers to the caller.
        qWarning().noquote() << "Failure on" << request.method << request.path << "-" << error.what();
        return Response::error(500, QStringLiteral("The server could not complete the request"));
    }
}

} // namespace tolvar
