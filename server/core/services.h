#pragma once

#include <QString>

namespace tolvar {

struct ServerConfig;
class Database;
class Mailer;
class RateLimiter;
class Router;

// What the route modules share. publicUrl is known once the server listens.
struct Services
{
    const ServerConfig &config;
    Database &database;
    Mailer &mailer;
    RateLimiter &limiter;
    QString publicUrl;
};

void addHealthRoutes(Router &router, Services &services);
void addAccountRoutes(Router &router, Services &services);
void addRecordRoutes(Router &router, Services &services);
void addProfileRoutes(Router &router, Services &services);
void addArchiveRoutes(Router &router, Services &services);
void addSupportRoutes(Router &router, Services &services);
void addUpdateRoutes(Router &router, Services &services);

} // namespace tolvar
