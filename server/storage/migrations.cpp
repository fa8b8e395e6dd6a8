#include "storage/migrations.h"

#include "core/clock.h"
#include "resources/storage_quota.h"
#include "storage/database.h"

#include <QStringList>

#include <utility>
#include <vector>

namespace tolvar {

namespace {

struct Migration
{
    int version;
    QStringList statements;
    bool sqliteOnly = false; // on PostgreSQL only the version is recorded
    QStringList postgresExtra; // run after `statements` on PostgreSQL only
    QStringList sqliteExtra;   // run after `statements` on SQLite only
};

// A change to a record's columns or line items made anywhere but through the records store (by
// hand, say) clears its kept text, so the list shows the change instead of the old text. Each
// migration keeps the tables it was written with; resources/list_text.h names today's.
QStringList sqliteReplyTriggers()
{
    QStringList statements;
    for (const char *table : {"work_logs", "clients", "expenses", "invoices", "estimates"})
        statements.append(QStringLiteral("CREATE TRIGGER %1_reply_stale AFTER UPDATE ON %1 FOR EACH ROW"
                                         " WHEN OLD.reply_json IS NOT NULL AND NEW.reply_json IS OLD.reply_json"
                                         " BEGIN UPDATE %1 SET reply_json = NULL WHERE id = NEW.id; END")
                              .arg(QLatin1String(table)));
    for (const auto &[items, parent] : {std::pair{"invoice_items", "invoices"}, std::pair{"estimate_items", "estimates"}}) {
        const QString clear = QStringLiteral("UPDATE %1 SET reply_json = NULL WHERE id = %2.parent_id AND reply_json IS NOT NULL;");
        statements.append(QStringLiteral("CREATE TRIGGER %1_insert_reply_stale AFTER INSERT ON %1 FOR EACH ROW BEGIN %2 END")
                              .arg(QLatin1String(items), clear.arg(QLatin1String(parent), QStringLiteral("NEW"))));
        statements.append(QStringLiteral("CREATE TRIGGER %1_update_reply_stale AFTER UPDATE ON %1 FOR EACH ROW BEGIN %2 %3 END")
                              .arg(QLatin1String(items), clear.arg(QLatin1String(parent), QStringLiteral("OLD")),
                                   clear.arg(QLatin1String(parent), QStringLiteral("NEW"))));
        statements.append(QStringLiteral("CREATE TRIGGER %1_delete_reply_stale AFTER DELETE ON %1 FOR EACH ROW BEGIN %2 END")
                              .arg(QLatin1String(items), clear.arg(QLatin1String(parent), QStringLiteral("OLD"))));
    }
    return statements;
}

QStringList postgresReplyTriggers()
{
    QStringList statements{
        QStringLiteral("CREATE FUNCTION tolvar_reply_stale() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                       " IF NEW.reply_json IS NOT DISTINCT FROM OLD.reply_json THEN NEW.reply_json := NULL; END IF;"
                       " RETURN NEW; END $$"),
        QStringLiteral("CREATE FUNCTION tolvar_parent_reply_stale() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                       " IF TG_OP <> 'INSERT' THEN EXECUTE format('UPDATE %I SET reply_json = NULL"
                       " WHERE id = $1 AND reply_json IS NOT NULL', TG_ARGV[0]) USING OLD.parent_id; END IF;"
                       " IF TG_OP <> 'DELETE' THEN EXECUTE format('UPDATE %I SET reply_json = NULL"
                       " WHERE id = $1 AND reply_json IS NOT NULL', TG_ARGV[0]) USING NEW.parent_id; END IF;"
                       " RETURN NULL; END $$"),
    };
    for (const char *table : {"work_logs", "clients", "expenses", "invoices", "estimates"})
        statements.append(QStringLiteral("CREATE TRIGGER %1_reply_stale BEFORE UPDATE ON %1 FOR EACH ROW"
                                         " EXECUTE FUNCTION tolvar_reply_stale()")
                              .arg(QLatin1String(table)));
    for (const auto &[items, parent] : {std::pair{"invoice_items", "invoices"}, std::pair{"estimate_items", "estimates"}})
        statements.append(QStringLiteral("CREATE TRIGGER %1_reply_stale AFTER INSERT OR UPDATE OR DELETE ON %1"
                                         " FOR EACH ROW EXECUTE FUNCTION tolvar_parent_reply_stale('%2')")
                              .arg(QLatin1String(items), QLatin1String(parent)));
    return statements;
}

// Who wrote a kept text (reply_origin): 2 marks a text the server writes in this very statement,
// which the trigger turns into 1 (kept by the server); a row inserted or updated without the mark
// loses its text, so a row copied by hand (INSERT ... SELECT) never keeps the text of another.
// Texts kept before the mark existed start at 0 and are compared by the server's clean-up.
QStringList sqliteReplyOriginTriggers()
{
    QStringList statements;
    for (const char *table : {"work_logs", "clients", "expenses", "invoices", "estimates"}) {
        // Two statements, so that keeping a text does not write it (and the index holding it) again.
        const QString settle = QStringLiteral("BEGIN UPDATE %1 SET reply_origin = 1 WHERE rowid = NEW.rowid AND NEW.reply_origin = 2;"
                                              " UPDATE %1 SET reply_json = NULL WHERE rowid = NEW.rowid AND NEW.reply_origin IS NOT 2;"
                                              " END")
                                   .arg(QLatin1String(table));
        statements.append(QStringLiteral("DROP TRIGGER %1_reply_stale").arg(QLatin1String(table)));
        statements.append(QStringLiteral("CREATE TRIGGER %1_reply_insert AFTER INSERT ON %1 FOR EACH ROW"
                                         " WHEN NEW.reply_origin = 2 OR NEW.reply_json IS NOT NULL %2")
                              .arg(QLatin1String(table), settle));
        // The trigger's own settling update (from 2 to 1) keeps its text.
        statements.append(QStringLiteral("CREATE TRIGGER %1_reply_update AFTER UPDATE ON %1 FOR EACH ROW"
                                         " WHEN NEW.reply_origin = 2 OR (NEW.reply_json IS NOT NULL AND OLD.reply_origin IS NOT 2) %2")
                              .arg(QLatin1String(table), settle));
    }
    return statements;
}

QStringList postgresReplyOriginTriggers()
{
    QStringList statements{
        QStringLiteral("CREATE OR REPLACE FUNCTION tolvar_reply_stale() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                       " IF NEW.reply_origin = 2 THEN NEW.reply_origin := 1; ELSE NEW.reply_json := NULL; END IF;"
                       " RETURN NEW; END $$"),
        // TRUNCATE fires no row triggers: emptying a line-item table clears every parent's text.
        QStringLiteral("CREATE FUNCTION tolvar_items_truncated() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                       " EXECUTE format('UPDATE %I SET reply_json = NULL WHERE reply_json IS NOT NULL', TG_ARGV[0]);"
                       " RETURN NULL; END $$"),
    };
    for (const char *table : {"work_logs", "clients", "expenses", "invoices", "estimates"}) {
        statements.append(QStringLiteral("DROP TRIGGER %1_reply_stale ON %1").arg(QLatin1String(table)));
        statements.append(QStringLiteral("CREATE TRIGGER %1_reply_stale BEFORE INSERT OR UPDATE ON %1 FOR EACH ROW"
                                         " EXECUTE FUNCTION tolvar_reply_stale()")
                              .arg(QLatin1String(table)));
    }
    for (const auto &[items, parent] : {std::pair{"invoice_items", "invoices"}, std::pair{"estimate_items", "estimates"}})
        statements.append(QStringLiteral("CREATE TRIGGER %1_truncated AFTER TRUNCATE ON %1"
                                         " FOR EACH STATEMENT EXECUTE FUNCTION tolvar_items_truncated('%2')")
                              .arg(QLatin1String(items), QLatin1String(parent)));
    return statements;
}

// Each user's stored bytes as one total: what was stored before counts with its estimate.
QStringList storedBytesTotal(bool postgres)
{
    QStringList sums;
    for (const char *table : {"work_logs", "clients", "expenses", "invoices", "estimates", "profiles"})
        sums.append(QStringLiteral("(SELECT COALESCE(SUM(COALESCE(stored_bytes, %1)), 0) FROM %2 WHERE user_id = users.id)")
                        .arg(storage::estimateOf(QLatin1String(table), postgres), QLatin1String(table)));
    return {QStringLiteral("UPDATE users SET stored_bytes = ") + sums.join(QStringLiteral(" + "))};
}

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
        // Each record keeps its JSON text as the app reads it, so a list is the texts copied one
        // after another. Records stored before have none until the server's clean-up writes it.
        {4,
         {
             QStringLiteral("ALTER TABLE work_logs ADD COLUMN reply_json TEXT"),
             QStringLiteral("ALTER TABLE clients ADD COLUMN reply_json TEXT"),
             QStringLiteral("ALTER TABLE expenses ADD COLUMN reply_json TEXT"),
             QStringLiteral("ALTER TABLE invoices ADD COLUMN reply_json TEXT"),
             QStringLiteral("ALTER TABLE estimates ADD COLUMN reply_json TEXT"),
             QStringLiteral("CREATE INDEX work_logs_without_reply ON work_logs(id) WHERE reply_json IS NULL"),
             QStringLiteral("CREATE INDEX clients_without_reply ON clients(id) WHERE reply_json IS NULL"),
             QStringLiteral("CREATE INDEX expenses_without_reply ON expenses(id) WHERE reply_json IS NULL"),
             QStringLiteral("CREATE INDEX invoices_without_reply ON invoices(id) WHERE reply_json IS NULL"),
             QStringLiteral("CREATE INDEX estimates_without_reply ON estimates(id) WHERE reply_json IS NULL"),
         },
         false,
         postgresReplyTriggers(),
         sqliteReplyTriggers()},
        // On SQLite the work-log list is read from its index alone: its order and the texts. The
        // index runs oldest first and is read backwards: new logs are mostly the latest, and
        // adding at the end of an index keeps its pages full (at the front, half full).
        {5,
         {
             QStringLiteral("DROP INDEX work_logs_by_user"),
             QStringLiteral("CREATE INDEX work_logs_by_user ON work_logs"
                            "(user_id, start_time, created_at, id DESC, reply_json)"),
         },
         true},
        // Each kept text records who wrote it; the clean-up finds the texts to write or to
        // check through one index.
        {6,
         [] {
             QStringList statements;
             for (const char *table : {"work_logs", "clients", "expenses", "invoices", "estimates"}) {
                 const QLatin1String name(table);
                 statements.append(QStringLiteral("ALTER TABLE %1 ADD COLUMN reply_origin BIGINT NOT NULL DEFAULT 0").arg(name));
                 statements.append(QStringLiteral("DROP INDEX %1_without_reply").arg(name));
                 statements.append(QStringLiteral("CREATE INDEX %1_reply_unsure ON %1(id)"
                                                  " WHERE reply_json IS NULL OR reply_origin = 0")
                                       .arg(name));
             }
             return statements;
         }(),
         false,
         postgresReplyOriginTriggers(),
         sqliteReplyOriginTriggers()},
        // The per-user storage quota: each record and profile keeps the size it counts with (none
        // until it is next written), each user the total.
        {7,
         {
             QStringLiteral("ALTER TABLE work_logs ADD COLUMN stored_bytes BIGINT"),
             QStringLiteral("ALTER TABLE clients ADD COLUMN stored_bytes BIGINT"),
             QStringLiteral("ALTER TABLE expenses ADD COLUMN stored_bytes BIGINT"),
             QStringLiteral("ALTER TABLE invoices ADD COLUMN stored_bytes BIGINT"),
             QStringLiteral("ALTER TABLE estimates ADD COLUMN stored_bytes BIGINT"),
             QStringLiteral("ALTER TABLE profiles ADD COLUMN stored_bytes BIGINT"),
             QStringLiteral("ALTER TABLE users ADD COLUMN stored_bytes BIGINT NOT NULL DEFAULT 0"),
         },
         false,
         storedBytesTotal(true),
         storedBytesTotal(false)},
        // A release's published archive size, which the app's download stops at.
        {8, {QStringLiteral("ALTER TABLE releases ADD COLUMN download_size BIGINT")}},
        // The replies of creates sent with an Idempotency-Key, kept for a day so that a retried
        // save gets its first reply instead of a second record.
        {9,
         {
             QStringLiteral("CREATE TABLE idempotency_keys ("
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " idem_key TEXT NOT NULL,"
                            " request_hash TEXT NOT NULL,"
                            " status BIGINT NOT NULL,"
                            " reply TEXT,"
                            " created_at BIGINT NOT NULL,"
                            " PRIMARY KEY (user_id, idem_key))"),
             QStringLiteral("CREATE INDEX idempotency_keys_by_age ON idempotency_keys(created_at)"),
         }},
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

void applyMigrations(Database &database, Sql &sql)
{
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
                    if (!(migration.sqliteOnly && pg)) {
                        for (QString statement : migration.statements + (pg ? migration.postgresExtra : migration.sqliteExtra))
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
