#include "storage/migrations.h"

#include "core/clock.h"
#include "storage/database.h"

#include <QStringList>

#include <vector>

namespace tolvar {

namespace {

struct Migration
{
    int version;
    QStringList statements;
    bool sqliteOnly = false; // on PostgreSQL only the version is recorded
};

// One SQL text for both engines: SQLite maps BIGINT, DOUBLE PRECISION and BOOLEAN onto its own
// storage classes. Moments are milliseconds since the epoch; dates the app sends are kept as the
// text it sent.
const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> list = {
        {1,
         {
             QStringLiteral("CREATE TABLE users ("
                            " id TEXT PRIMARY KEY,"
                            " email TEXT NOT NULL,"
                            " email_key TEXT NOT NULL UNIQUE,"
                            " password_hash TEXT NOT NULL,"
                            " email_verified_at BIGINT,"
                            " created_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE sessions ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " device_id TEXT,"
                            " created_at BIGINT NOT NULL,"
                            " revoked_at BIGINT)"),
             QStringLiteral("CREATE INDEX sessions_by_user ON sessions(user_id)"),
             QStringLiteral("CREATE TABLE access_tokens ("
                            " token_hash TEXT PRIMARY KEY,"
                            " session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " expires_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX access_tokens_by_session ON access_tokens(session_id)"),
             QStringLiteral("CREATE INDEX access_tokens_by_expiry ON access_tokens(expires_at)"),
             QStringLiteral("CREATE TABLE refresh_tokens ("
                            " token_hash TEXT PRIMARY KEY,"
                            " session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,"
                            " expires_at BIGINT NOT NULL,"
                            " used_at BIGINT)"),
             QStringLiteral("CREATE INDEX refresh_tokens_by_session ON refresh_tokens(session_id)"),
             QStringLiteral("CREATE TABLE email_tokens ("
                            " token_hash TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " purpose TEXT NOT NULL,"
                            " created_at BIGINT NOT NULL,"
                            " expires_at BIGINT NOT NULL,"
                            " used_at BIGINT)"),
             QStringLiteral("CREATE INDEX email_tokens_by_user ON email_tokens(user_id)"),
             QStringLiteral("CREATE TABLE rate_limits ("
                            " bucket TEXT NOT NULL,"
                            " window_start BIGINT NOT NULL,"
                            " hits BIGINT NOT NULL,"
                            " PRIMARY KEY (bucket, window_start))"),
             QStringLiteral("CREATE TABLE profiles ("
                            " user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                            " first_name TEXT, lastname TEXT, second_lastname TEXT, social_sec TEXT, company TEXT,"
                            " has_address BOOLEAN NOT NULL DEFAULT FALSE,"
                            " address_street TEXT, address_postal TEXT, address_city TEXT, address_country TEXT,"
                            " phone TEXT, website TEXT, email TEXT, currency TEXT, is_24h BOOLEAN,"
                            " created_at BIGINT NOT NULL,"
                            " updated_at BIGINT NOT NULL)"),
             // whole_numbers: one bit per number member that arrived as a JSON integer, so it goes
             // back as one.
             QStringLiteral("CREATE TABLE work_logs ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " project_name TEXT NOT NULL,"
                            " start_time TEXT NOT NULL,"
                            " end_time TEXT NOT NULL,"
                            " hourly_rate DOUBLE PRECISION NOT NULL,"
                            " daily_flat_rate DOUBLE PRECISION NOT NULL,"
                            " break_minutes BIGINT NOT NULL,"
                            " include_break BOOLEAN NOT NULL,"
                            " saved_tax DOUBLE PRECISION NOT NULL,"
                            " whole_numbers BIGINT NOT NULL DEFAULT 0,"
                            " created_at BIGINT NOT NULL,"
                            " updated_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX work_logs_by_user ON work_logs(user_id, start_time)"),
             QStringLiteral("CREATE TABLE clients ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " name TEXT NOT NULL,"
                            " name_key TEXT NOT NULL,"
                            " email TEXT, address TEXT, phone TEXT, website TEXT, logo TEXT,"
                            " whole_numbers BIGINT NOT NULL DEFAULT 0,"
                            " created_at BIGINT NOT NULL,"
                            " updated_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX clients_by_user ON clients(user_id, name_key)"),
             QStringLiteral("CREATE TABLE expenses ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " description TEXT NOT NULL,"
                            " category TEXT NOT NULL,"
                            " amount DOUBLE PRECISION NOT NULL,"
                            " tax_percent DOUBLE PRECISION NOT NULL,"
                            " expense_date TEXT NOT NULL,"
                            " receipt_url TEXT,"
                            " whole_numbers BIGINT NOT NULL DEFAULT 0,"
                            " created_at BIGINT NOT NULL,"
                            " updated_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX expenses_by_user ON expenses(user_id, expense_date)"),
             QStringLiteral("CREATE TABLE invoices ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " invoice_number TEXT NOT NULL,"
                            " client_name TEXT NOT NULL,"
                            " client_email TEXT,"
                            " client_address TEXT,"
                            " issue_date TEXT NOT NULL,"
                            " due_date TEXT,"
                            " status TEXT NOT NULL,"
                            " tax_percent DOUBLE PRECISION NOT NULL,"
                            " total_amount DOUBLE PRECISION NOT NULL,"
                            " notes TEXT,"
                            " whole_numbers BIGINT NOT NULL DEFAULT 0,"
                            " created_at BIGINT NOT NULL,"
                            " updated_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX invoices_by_user ON invoices(user_id, issue_date)"),
             QStringLiteral("CREATE TABLE invoice_items ("
                            " parent_id TEXT NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,"
                            " position BIGINT NOT NULL,"
                            " description TEXT NOT NULL,"
                            " hours DOUBLE PRECISION NOT NULL,"
                            " rate DOUBLE PRECISION NOT NULL,"
                            " amount DOUBLE PRECISION NOT NULL,"
                            " whole_numbers BIGINT NOT NULL DEFAULT 0,"
                            " PRIMARY KEY (parent_id, position))"),
             QStringLiteral("CREATE TABLE estimates ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " estimate_number TEXT NOT NULL,"
                            " client_name TEXT NOT NULL,"
                            " client_email TEXT,"
                            " client_address TEXT,"
                            " issue_date TEXT NOT NULL,"
                            " status TEXT NOT NULL,"
                            " tax_percent DOUBLE PRECISION NOT NULL,"
                            " total_amount DOUBLE PRECISION NOT NULL,"
                            " notes TEXT,"
                            " whole_numbers BIGINT NOT NULL DEFAULT 0,"
                            " created_at BIGINT NOT NULL,"
                            " updated_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX estimates_by_user ON estimates(user_id, issue_date)"),
             QStringLiteral("CREATE TABLE estimate_items ("
                            " parent_id TEXT NOT NULL REFERENCES estimates(id) ON DELETE CASCADE,"
                            " position BIGINT NOT NULL,"
                            " description TEXT NOT NULL,"
                            " hours DOUBLE PRECISION NOT NULL,"
                            " rate DOUBLE PRECISION NOT NULL,"
                            " amount DOUBLE PRECISION NOT NULL,"
                            " whole_numbers BIGINT NOT NULL DEFAULT 0,"
                            " PRIMARY KEY (parent_id, position))"),
             QStringLiteral("CREATE TABLE support_tickets ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT REFERENCES users(id) ON DELETE SET NULL,"
                            " name TEXT NOT NULL,"
                            " message TEXT NOT NULL,"
                            " email TEXT,"
                            " created_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE releases ("
                            " id TEXT PRIMARY KEY,"
                            " product TEXT NOT NULL,"
                            " version TEXT NOT NULL,"
                            " update_url TEXT NOT NULL,"
                            " release_notes TEXT,"
                            " is_mandatory BOOLEAN NOT NULL,"
                            " download_url TEXT,"
                            " signature TEXT,"
                            " created_at BIGINT NOT NULL,"
                            " UNIQUE (product, version))"),
         }},
        // Each list's index in the exact order the list is read in, so reading it is a walk
        // along the index with no sort. {C}: byte-wise texts, as the lists are ordered.
        {2,
         {
             QStringLiteral("DROP INDEX work_logs_by_user"),
             QStringLiteral("CREATE INDEX work_logs_by_user ON work_logs"
                            "(user_id, start_time{C} DESC, created_at DESC, id{C})"),
             QStringLiteral("DROP INDEX clients_by_user"),
             QStringLiteral("CREATE INDEX clients_by_user ON clients(user_id, name_key{C}, name{C}, created_at, id{C})"),
             QStringLiteral("DROP INDEX expenses_by_user"),
             QStringLiteral("CREATE INDEX expenses_by_user ON expenses"
                            "(user_id, expense_date{C} DESC, created_at DESC, id{C})"),
             QStringLiteral("DROP INDEX invoices_by_user"),
             QStringLiteral("CREATE INDEX invoices_by_user ON invoices(user_id, issue_date{C} DESC, created_at DESC, id{C})"),
             QStringLiteral("DROP INDEX estimates_by_user"),
             QStringLiteral("CREATE INDEX estimates_by_user ON estimates"
                            "(user_id, issue_date{C} DESC, created_at DESC, id{C})"),
         }},
        // The work-log list, the one read most, comes from its index alone on SQLite: every
        // column it reads is in the index, so no row is looked up in the table. PostgreSQL keeps
        // the narrow index; its index entries have a size limit that long project names pass.
        {3,
         {
             QStringLiteral("DROP INDEX work_logs_by_user"),
             QStringLiteral("CREATE INDEX work_logs_by_user ON work_logs"
                            "(user_id, start_time DESC, created_at DESC, id, project_name, end_time, hourly_rate,"
                            " daily_flat_rate, break_minutes, include_break, saved_tax, whole_numbers)"),
         },
         true},
    };
    return list;
}

int appliedVersion(Sql &sql)
{
    Query q = sql.query(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
    q.exec();
    return q.next() ? int(q.integer(0)) : 0;
}

} // namespace

int latestSchemaVersion() { return migrations().back().version; }

void applyMigrations(Database &database, QSqlDatabase connection)
{
    Sql sql(connection, database);
    const bool pg = database.isPostgres();
    // Servers starting together take turns; the lock ends with the connection at the latest.
    if (pg)
        sql.exec(QStringLiteral("SELECT pg_advisory_lock(7305192846)"));
    try {
        sql.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations ("
                                " version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)"));
        for (const Migration &migration : migrations()) {
            sql.exec(pg ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
            try {
                const int current = appliedVersion(sql);
                if (current > latestSchemaVersion())
                    throw DbError(QStringLiteral("The database has schema version %1, newer than this server "
                                                 "(%2); use a newer tolvar-server.")
                                      .arg(current)
                                      .arg(latestSchemaVersion()));
                if (current < migration.version) {
                    for (QString statement : migration.statements) {
                        if (!(migration.sqliteOnly && pg))
                            sql.exec(statement.replace(QStringLiteral("{C}"), database.byteOrder()));
                    }
                    sql.query(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"))
                        .bind(migration.version)
                        .bind(nowMs())
                        .exec();
                }
                sql.exec(QStringLiteral("COMMIT"));
            } catch (...) {
                try {
                    sql.exec(QStringLiteral("ROLLBACK"));
                } catch (...) {
                }
                throw;
            }
        }
    } catch (...) {
        if (pg) {
            try {
                sql.exec(QStringLiteral("SELECT pg_advisory_unlock(7305192846)"));
            } catch (...) {
            }
        }
        throw;
    }
    if (pg)
        sql.exec(QStringLiteral("SELECT pg_advisory_unlock(7305192846)"));
}

} // namespace tolvar
