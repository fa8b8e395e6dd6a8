#pragma once

#include <QString>

#include <optional>

namespace tolvar {

struct DatabaseUrl
{
    enum class Engine { Sqlite, Postgres };
    Engine engine = Engine::Sqlite;
    QString path; // SQLite file
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;
    QString connectOptions; // libpq options, "key=value;key=value"
};

// "sqlite:PATH" or "postgresql://user:pass@host:port/db?sslmode=require"
std::optional<DatabaseUrl> parseDatabaseUrl(const QString &text, QString *error);

} // namespace tolvar
