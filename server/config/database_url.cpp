#include "config/database_url.h"

#include <QUrl>
#include <QUrlQuery>

namespace tolvar {

namespace {

// libpq settings that may come from the query part; anything else is refused.
const char *const kPgOptions[] = {"sslmode", "sslrootcert", "sslcert", "sslkey", "connect_timeout",
                                  "application_name", "target_session_attrs", "host"};

} // namespace

std::optional<DatabaseUrl> parseDatabaseUrl(const QString &text, QString *error)
{
    DatabaseUrl url;
    if (text.startsWith(QLatin1String("sqlite:"))) {
        url.engine = DatabaseUrl::Engine::Sqlite;
        url.path = text.mid(7);
        if (url.path.startsWith(QLatin1String("//")))
            url.path = url.path.mid(2);
        if (url.path.isEmpty() || url.path == QLatin1String(":memory:")) {
            *error = QStringLiteral("sqlite: needs a file path");
            return std::nullopt;
        }
        return url;
    }
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid()
        || (parsed.scheme() != QLatin1String("postgresql") && parsed.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("the database must be sqlite:PATH or postgresql://user:pass@host:port/db");
        return std::nullopt;
    }
    url.engine = DatabaseUrl::Engine::Postgres;
    url.host = parsed.host();
    url.port = parsed.port(5432);
    url.user = parsed.userName(QUrl::FullyDecoded);
    url.password = parsed.password(QUrl::FullyDecoded);
    url.database = parsed.path(QUrl::FullyDecoded).mid(1);
    if (url.database.isEmpty()) {
        *error = QStringLiteral("the PostgreSQL address names no database");
        return std::nullopt;
    }
    QStringList options;
    bool hasTimeout = false;
    for (const auto &[key, value] : QUrlQuery(parsed).queryItems(QUrl::FullyDecoded)) {
        bool known = false;
        for (const char *allowed : kPgOptions)
            known = known || key == QLatin1String(allowed);
        if (!known || value.contains(QLatin1Char(';'))) {
            *error = QStringLiteral("unsupported PostgreSQL option \"%1\"").arg(key);
            return std::nullopt;
        }
        if (key == QLatin1String("host")) {
            url.host = value;
            continue;
        }
        hasTimeout = hasTimeout || key == QLatin1String("connect_timeout");
        options.append(key + QLatin1Char('=') + value);
    }
    if (!hasTimeout)
        options.append(QStringLiteral("connect_timeout=10"));
    url.connectOptions = options.join(QLatin1Char(';'));
    return url;
}

} // namespace tolvar
