#pragma once

#include "config/database_url.h"
#include "core/db_error.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolvar {

class Database;

class PgConnection;
class PgRows;

// One prepared statement with positional parameters. Statements stay prepared on their
// thread's connection and are used again by the next Query with the same text.
class Query
{
public:
    Query(QSqlDatabase db, const QString &sql);
    Query(PgConnection &connection, const QString &sql);
    ~Query();
    Query(Query &&other) noexcept;
    Query &operator=(Query &&) = delete;

    Query &bind(const QVariant &value);
    Query &bind(const QString &value) { return bind(QVariant(value)); }
    Query &bind(const char *value) { return bind(QVariant(QString::fromUtf8(value))); }
    Query &bind(qint64 value) { return bind(QVariant(value)); }
    Query &bind(int value) { return bind(QVariant(qint64(value))); }
    Query &bind(double value) { return bind(QVariant(value)); }
    Query &bind(bool value) { return bind(QVariant(value)); }
    Query &bind(const std::optional<QString> &value);
    Query &bindNullInteger() { return bind(QVariant(QMetaType::fromType<qint64>())); }

    Query &exec();
    bool next();
    int rowsAffected() const;

    QVariant value(int column) const;
    bool isNull(int column) const;
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    qint64 integer(int column) const;
    std::optional<qint64> optionalInteger(int column) const;
    double real(int column) const;
    bool boolean(int column) const;

private:
    QSqlQuery m_query;
    bool *m_borrowed = nullptr; // the busy flag of the kept statement in use
    // On PostgreSQL: the statement runs on the connection through libpq.
    PgConnection *m_pg = nullptr;
    QString m_sql;
    QVariantList m_values;
    std::unique_ptr<PgRows> m_rows;
};

// Rows read straight from the engine, for replies built from many rows: texts as UTF-8 views,
// no QVariant per value. A view is valid until next().
class Cursor
{
public:
    virtual ~Cursor() = default;
    virtual bool next() = 0;
    virtual bool isNull(int column) const = 0;
    virtual std::string_view text(int column) = 0;
    virtual double real(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
};

// The statements of one transaction on the calling thread's connection.
class Sql
{
public:
    Sql(QSqlDatabase db, const Database &database) : m_db(std::move(db)), m_database(&database) {}
    Sql(PgConnection &connection, const Database &database) : m_pg(&connection), m_database(&database) {}

    Query query(const QString &sql) { return m_pg ? Query(*m_pg, sql) : Query(m_db, sql); }
    // The statement stays prepared on this thread's connection for the next time.
    std::unique_ptr<Cursor> cursor(const QString &sql, const QVariantList &values);
    // The same, with all its rows fetched at once: for a statement whose rows are few or bounded.
    std::unique_ptr<Cursor> rows(const QString &sql, const QVariantList &values);
    void exec(const QString &sql);
    const Database &database() const { return *m_database; }

private:
    friend class Database;

    QSqlDatabase m_db;
    PgConnection *m_pg = nullptr;
    const Database *m_database;
};

// Storage on SQLite or PostgreSQL. Each thread has its own connection; every unit of work runs
// in one transaction through read() or write(), with bound parameters only.
class Database
{
public:
    explicit Database(DatabaseUrl url);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool isPostgres() const { return m_url.engine == DatabaseUrl::Engine::Postgres; }
    QString engineName() const { return isPostgres() ? QStringLiteral("postgresql") : QStringLiteral("sqlite"); }

    // Creates what the engine needs (the SQLite folder and WAL mode) and applies the schema
    // migrations. Throws DbError.
    void prepare();
    int schemaVersion();

    // Byte-wise ordering of texts on both engines (PostgreSQL would otherwise use its locale).
    QString byteOrder() const { return isPostgres() ? QStringLiteral(" COLLATE \"C\"") : QString(); }

    // A read inside another read of this thread joins it: one transaction, one snapshot.
    template <typename F>
    auto read(F &&work)
    {
        if (s_openRead && &s_openRead->database() == this)
            return work(*s_openRead);
        return transact(false, std::forward<F>(work));
    }
    // A read that is a single statement, outside any transaction: on PostgreSQL one statement
    // sees one snapshot anyway, so no BEGIN and COMMIT go with it. `work` runs that one
    // statement only. A connection PostgreSQL dropped meanwhile is opened again for one more try.
    template <typename F>
    auto readOne(F &&work)
    {
        if (s_openRead && &s_openRead->database() == this)
            return work(*s_openRead);
        Sql sql = threadConnection(false);
        try {
            return work(sql);
        } catch (const DbError &) {
            if (!connectionLost(sql))
                throw;
        }
        sql = threadConnection(true);
        return work(sql);
    }
    // The writes of all threads go through one writer that commits whatever has queued up
    // meanwhile in one transaction and one disk sync (each write in a savepoint of its own, so
    // one that fails undoes only itself); it returns only after that commit.
    template <typename F>
    auto write(F &&work)
    {
        refuseWriteInRead();
        using Result = std::invoke_result_t<F, Sql &>;
        if constexpr (std::is_void_v<Result>) {
            writeInGroup([&](Sql &sql) { work(sql); });
        } else {
            std::optional<Result> result;
            writeInGroup([&](Sql &sql) { result.emplace(work(sql)); });
            return std::move(*result);
        }
    }

    // Closes this thread's connection (worker threads call it when they end).
    void releaseThreadConnection();

private:
    class GroupWriter;

    void writeInGroup(const std::function<void(Sql &)> &work);
    void refuseWriteInRead() const;
    Sql threadConnection(bool reopen);
    static bool connectionLost(const Sql &sql);
    void begin(Sql &sql, bool write);
    void finish(Sql &sql, bool commit);
    void savepoint(Sql &sql, const char *command);

    template <typename F>
    auto transact(bool write, F &&work)
    {
        Sql sql = threadConnection(false);
        try {
            begin(sql, write);
        } catch (const DbError &) {
            // A connection the server dropped (a restart of PostgreSQL): one fresh attempt.
            sql = threadConnection(true);
            begin(sql, write);
        }
        // While a read runs, reads nested in it join it.
        struct OpenRead
        {
            Sql *previous;
            explicit OpenRead(Sql *sql) : previous(std::exchange(s_openRead, sql)) {}
            ~OpenRead() { s_openRead = previous; }
        };
        std::optional<OpenRead> open;
        if (!write)
            open.emplace(&sql);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, Sql &>>) {
                work(sql);
                finish(sql, true);
            } else {
                auto result = work(sql);
                finish(sql, true);
                return result;
            }
        } catch (...) {
            try {
                finish(sql, false);
            } catch (...) {
            }
            throw;
        }
    }

    DatabaseUrl m_url;
    int m_instance;
    QString m_connectionPrefix;
    std::mutex m_writerStart;
    std::unique_ptr<GroupWriter> m_writer;
    static std::atomic<int> s_instances;
    static thread_local Sql *s_openRead;
};

} // namespace tolvar
