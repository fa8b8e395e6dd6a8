#pragma once

#include "http/request.h"
#include "http/response.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tolvar {

enum class Access { Public, SignedIn };

// Where a route runs. Read routes only read, so they run on a few threads in the order they came
// (as many as the cores keep busy; more would only make each one wait longer). Light routes may
// write: their threads mostly wait for a disk sync, so there are many. Heavy routes hash passwords
// (argon2id: much CPU and 64 MiB each) on threads of their own so they never hold up the others.
enum class Cost { Read, Light, Heavy };

// What a handler sees: the request, the values of the {placeholders} in its pattern, and the
// signed-in user for routes that need one.
struct Context
{
    const Request &request;
    QStringList params;
    QString userId;
};

using Handler = std::function<Response(Context &)>;
// A signed-in read that checks the bearer token in its own statement, for the reads made most
// (one round trip to the storage instead of the check and then the read). It answers only when
// the token is live; with nothing the request takes the route's usual way, its refusals included.
using TokenRead = std::function<std::optional<Response>(Context &, const QString &token)>;

// The token of an "Authorization: Bearer ..." header, or nothing when there is no usable one.
std::optional<QString> bearerTokenOf(const Request &request);

// Maps method and path to a handler and turns every failure into {"message": ...} with its
// status. dispatch() runs on worker threads; routes are added before the server starts.
class Router
{
public:
    // The bearer check for SignedIn routes: returns the user id or throws ApiError(401).
    using Authenticator = std::function<QString(const Request &)>;

    void setAuthenticator(Authenticator authenticator) { m_authenticate = std::move(authenticator); }
    // Runs a signed-in read route, its bearer check included, as one read of the storage.
    using ReadScope = std::function<Response(const std::function<Response()> &)>;
    void setReadScope(ReadScope scope) { m_readScope = std::move(scope); }
    void add(const QByteArray &method, const QString &pattern, Access access, Handler handler,
             Cost cost = Cost::Light, TokenRead tokenRead = {});

    Response dispatch(const Request &request) const;
    Cost costOf(const Request &request) const;

    // The route a request goes to (-1: none), for logs and metrics that name routes by their
    // pattern, never by a path with ids in it.
    struct Match
    {
        Cost cost = Cost::Light;
        int route = -1;
    };
    Match match(const Request &request) const;
    int routeCount() const { return int(m_routes.size()); }
    const QByteArray &routeMethod(int route) const { return m_routes[size_t(route)].method; }
    const QString &routePattern(int route) const { return m_routes[size_t(route)].pattern; }

private:
    struct Route
    {
        QByteArray method;
        QString pattern;
        QStringList segments; // "{id}" matches any one segment
        Access access;
        Handler handler;
        Cost cost;
        TokenRead tokenRead;
    };

    static bool matches(const Route &route, const QStringList &segments, QStringList *params);

    std::vector<Route> m_routes;
    Authenticator m_authenticate;
    ReadScope m_readScope;
};

} // namespace tolvar
