#include "storage/database.h"

#include "core/metrics.h"
#include "core/row_budget.h"
#include "storage/migrations.h"
#include "storage/pg_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <string>
#include <unordered_map>

#include <sqlite3.h>

namespace tolvar {

std::atomic<int> Database::s_instances{0};
thread_local Sql *Database::s_openRead = nullptr;

namespace {

DbError errorOf(const QSqlError &error, const QString &what)
{
    return DbError(what + QStringLiteral(": ") + error.text(), error.nativeErrorCode());
}

} // namespace

// ---------------------------------------------------------------- Query

namespace {

struct KeptQuery
{
    QSqlQuery query;
    bool busy = false;
};

// The prepared statements of this thread's connection (on PostgreSQL a prepared statement
// saves two round trips: PREPARE and DEALLOCATE each time).
struct QueryCache
{
    QString connection;
    std::unordered_map<QString, std::unique_ptr<KeptQuery>> queries;

    void clear()
    {
        queries.clear();
        connection.clear();
    }
};

thread_local QueryCache t_queries;

QSqlQuery prepared(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw errorOf(query.lastError(), QStringLiteral("prepare"));
    return query;
}

} // namespace

Query::Query(QSqlDatabase db, const QString &sql)
{
    if (t_queries.connection != db.connectionName()) {
        t_queries.clear();
        t_queries.connection = db.connectionName();
    }
    std::unique_ptr<KeptQuery> &kept = t_queries.queries[sql];
    if (!kept) {
        try {
            kept = std::make_unique<KeptQuery>(KeptQuery{prepared(db, sql), false});
        } catch (...) {
            t_queries.queries.erase(sql);
            throw;
        }
    }
    if (kept->busy) { // the same statement again while one is still being read
        m_query = prepared(db, sql);
        return;
    }
    kept->busy = true;
    m_borrowed = &kept->busy;
    m_query = kept->query;
}

Query::Query(PgConnection &connection, const QString &sql) : m_pg(&connection), m_sql(sql) {}

Query::~Query()
{
    if (m_borrowed) {
        m_query.finish();
        *m_borrowed = false;
    }
}

Query::Query(Query &&other) noexcept
    : m_query(std::move(other.m_query)), m_borrowed(std::exchange(other.m_borrowed, nullptr)), m_pg(other.m_pg),
      m_sql(std::move(other.m_sql)), m_values(std::move(other.m_values)), m_rows(std::move(other.m_rows))
{
}

Query &Query::bind(const QVariant &value)
{
    if (m_pg)
        m_values.append(value);
    else
        m_query.addBindValue(value);
    return *this;
}

Query &Query::bind(const std::optional<QString> &value)
{
    return bind(value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>()));
}

Query &Query::exec()
{
    if (m_pg) {
        m_rows.reset();
        // The next binds are the values of the next run, as with Qt's query.
        const QVariantList values = std::exchange(m_values, {});
        m_rows = std::make_unique<PgRows>(m_pg->run(m_sql, values));
        return *this;
    }
    if (!m_query.exec())
        throw errorOf(m_query.lastError(), QStringLiteral("query"));
    return *this;
}

bool Query::next() { return m_pg ? m_rows && m_rows->next() : m_query.next(); }

int Query::rowsAffected() const { return m_pg ? (m_rows ? m_rows->rowsAffected() : -1) : m_query.numRowsAffected(); }

QVariant Query::value(int column) const { return m_pg ? m_rows->value(column) : m_query.value(column); }

bool Query::isNull(int column) const { return m_pg ? m_rows->isNull(column) : m_query.isNull(column); }

QString Query::text(int column) const
{
    if (m_pg) {
        const std::string_view bytes = m_rows->text(column);
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    return m_query.value(column).toString();
}

qint64 Query::integer(int column) const { return m_pg ? m_rows->integer(column) : m_query.value(column).toLongLong(); }

double Query::real(int column) const { return m_pg ? m_rows->real(column) : m_query.value(column).toDouble(); }

bool Query::boolean(int column) const { return m_pg ? m_rows->boolean(column) : m_query.value(column).toBool(); }

std::optional<QString> Query::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<qint64> Query::optionalInteger(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

void Sql::exec(const QString &sql)
{
    if (m_pg) {
        m_pg->execute(sql);
        return;
    }
    // Straight on the engine: every transaction runs two of these.
    const std::unique_ptr<Cursor> statement = cursor(sql, {});
    while (statement->next()) {
    }
}


// ---------------------------------------------------------------- Cursor

namespace {

// Prepared statements of this thread's SQLite connection, kept for the connection's life.
struct StatementCache
{
    sqlite3 *handle = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> statements;

    void clear()
    {
        for (auto &[text, statement] : statements)
            sqlite3_finalize(statement);
        statements.clear();
        handle = nullptr;
    }
    ~StatementCache() { clear(); }
};

thread_local StatementCache t_statements;

class SqliteCursor : public Cursor
{
public:
    explicit SqliteCursor(sqlite3_stmt *statement) : m_statement(statement) {}
    ~SqliteCursor() override
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

    bool next() override
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW) {
            RowBudget::take();
            return true;
        }
        if (rc != SQLITE_DONE)
            throw DbError(QStringLiteral("query: ") + QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_statement))),
                          QString::number(rc));
        return false;
    }
    bool isNull(int column) const override { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    std::string_view text(int column) override
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return bytes ? std::string_view(bytes, size_t(sqlite3_column_bytes(m_statement, column))) : std::string_view();
    }
    double real(int column) const override { return sqlite3_column_double(m_statement, column); }
    qint64 integer(int column) const override { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt *m_statement;
};

// PostgreSQL: texts straight from the result.
class PgCursor : public Cursor
{
public:
    explicit PgCursor(PgResult result) : m_rows(std::move(result)) {}

    bool next() override
    {
        if (!m_rows.next())
            return false;
        RowBudget::take();
        return true;
    }
    bool isNull(int column) const override { return m_rows.isNull(column); }
    std::string_view text(int column) override { return m_rows.text(column); }
    double real(int column) const override { return m_rows.real(column); }
    qint64 integer(int column) const override { return m_rows.integer(column); }

private:
    PgRows m_rows;
};

// PostgreSQL, one row at a time: a long list is never whole in memory.
class PgRowCursor : public Cursor
{
public:
    PgRowCursor(PgConnection &connection, quint64 rows) : m_connection(connection), m_rows(rows) {}
    ~PgRowCursor() override
    {
        if (!m_done)
            m_connection.stopRows(m_rows);
    }

    bool next() override
    {
        if (m_done)
            return false;
        PgResult row = m_connection.nextRow(m_rows);
        if (!row) {
            m_done = true;
            return false;
        }
        m_row.emplace(std::move(row));
        m_row->next();
        RowBudget::take();
        return true;
    }
    bool isNull(int column) const override { return m_row->isNull(column); }
    std::string_view text(int column) override { return m_row->text(column); }
    double real(int column) const override { return m_row->real(column); }
    qint64 integer(int column) const override { return m_row->integer(column); }

private:
    PgConnection &m_connection;
    quint64 m_rows;
    std::optional<PgRows> m_row;
    bool m_done = false;
};

void bindSqlite(sqlite3_stmt *statement, int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(statement, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Bool: rc = sqlite3_bind_int64(statement, index, value.toLongLong()); break;
        case QMetaType::Double: rc = sqlite3_bind_double(statement, index, value.toDouble()); break;
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        }
    }
    if (rc != SQLITE_OK)
        throw DbError(QStringLiteral("bind: ") + QString::fromUtf8(sqlite3_errstr(rc)), QString::number(rc));
}

} // namespace

std::unique_ptr<Cursor> Sql::cursor(const QString &statement, const QVariantList &values)
{
    if (m_pg) {
        // A transaction's first statement comes whole, in the round trip that opens it (a lookup
        // such as the bearer check); later ones row by row.
        if (m_pg->beginPending())
            return std::make_unique<PgCursor>(m_pg->run(statement, values));
        const quint64 rows = m_pg->startRows(statement, values);
        return std::make_unique<PgRowCursor>(*m_pg, rows);
    }
    return rows(statement, values);
}

std::unique_ptr<Cursor> Sql::rows(const QString &statement, const QVariantList &values)
{
    if (m_pg)
        return std::make_unique<PgCursor>(m_pg->run(statement, values));
    const QVariant handle = m_db.driver()->handle();
    sqlite3 *db = *static_cast<sqlite3 *const *>(handle.constData());
    if (t_statements.handle != db) {
        t_statements.clear();
        t_statements.handle = db;
    }
    const std::string text = statement.toStdString();
    sqlite3_stmt *&prepared = t_statements.statements[text];
    if (!prepared && sqlite3_prepare_v3(db, text.c_str(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &prepared, nullptr)
            != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        t_statements.statements.erase(text);
        throw DbError(QStringLiteral("prepare: ") + message);
    }
    auto cursor = std::make_unique<SqliteCursor>(prepared);
    for (qsizetype i = 0; i < values.size(); ++i)
        bindSqlite(prepared, int(i + 1), values[i]);
    return cursor;
}

// ---------------------------------------------------------------- Database

Database::Database(DatabaseUrl url)
    : m_url(std::move(url)), m_instance(s_instances.fetch_add(1)), m_connectionPrefix(QStringLiteral("tolvar-db%1-").arg(m_instance))
{
}

// ---------------------------------------------------------------- group commit

// The one writer of this process. Each commit waits for the disk (SQLite with synchronous=FULL,
// PostgreSQL with its WAL flush); taking every write that queued up during the previous commit
// into the next one makes that wait once per group instead of once per write. SQLite writes one
// transaction at a time anyway: writers of this process queue here rather than in SQLite's busy
// handler, which polls with growing sleeps and lets some wait very long. On PostgreSQL writes of
// one account no longer wait for each other's commit on the account's row (its stored bytes).
class Database::GroupWriter
{
public:
    explicit GroupWriter(Database &database) : m_database(database)
    {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->setObjectName(QStringLiteral("db-writer"));
        m_thread->start();
    }

    ~GroupWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread->wait();
    }

    void write(const std::function<void(Sql &)> &work)
    {
        Job job{&work, nullptr, false};
        std::unique_lock lock(m_mutex);
        m_queue.push_back(&job);
        m_wake.notify_one();
        m_done.wait(lock, [&] { return job.done; });
        lock.unlock();
        if (job.error)
            std::rethrow_exception(job.error);
    }

private:
    struct Job
    {
        const std::function<void(Sql &)> *work;
        std::exception_ptr error;
        bool done;
    };

    static constexpr size_t kMaxGroup = 256;

    void run()
    {
        for (;;) {
            std::vector<Job *> group;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty())
                    break;
                while (!m_queue.empty() && group.size() < kMaxGroup) {
                    group.push_back(m_queue.front());
                    m_queue.pop_front();
                }
            }
            commit(group);
            storageCounters().countGroupCommit(group.size());
            {
                std::lock_guard lock(m_mutex);
                for (Job *job : group)
                    job->done = true;
            }
            m_done.notify_all();
        }
        m_database.releaseThreadConnection();
    }

    // Runs the group in one transaction; every job either has its error or is on disk.
    void commit(const std::vector<Job *> &group)
    {
        auto failAll = [&](std::exception_ptr error) {
            for (Job *job : group) {
                if (!job->error)
                    job->error = error;
            }
        };
        Sql sql = m_database.threadConnection(false);
        try {
            m_database.begin(sql, true);
        } catch (const DbError &) {
            try {
                sql = m_database.threadConnection(true);
                m_database.begin(sql, true);
            } catch (...) {
                failAll(std::current_exception());
                return;
            }
        }
        const bool alone = group.size() == 1;
        bool anyDone = false;
        for (Job *job : group) {
            try {
                if (!alone)
                    m_database.savepoint(sql, "SAVEPOINT w");
                (*job->work)(sql);
                if (!alone)
                    m_database.savepoint(sql, "RELEASE w");
                anyDone = true;
            } catch (...) {
                job->error = std::current_exception();
                if (alone)
                    break;
                try {
                    sql.exec(QStringLiteral("ROLLBACK TO w"));
                    sql.exec(QStringLiteral("RELEASE w"));
                } catch (...) {
                    // The engine dropped the whole transaction (a full disk, an I/O error):
                    // nothing of this group is stored.
                    failAll(std::current_exception());
                    try {
                        m_database.finish(sql, false);
                    } catch (...) {
                    }
                    return;
                }
            }
        }
        try {
            m_database.finish(sql, anyDone);
        } catch (...) {
            failAll(std::current_exception());
            try {
                m_database.finish(sql, false);
            } catch (...) {
            }
        }
    }

    Database &m_database;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job *> m_queue;
    bool m_stop = false;
};

Database::~Database()
{
    m_writer.reset();
    releaseThreadConnection();
}

// A write cannot join a read's transaction (on PostgreSQL it is read-only), and on SQLite it
// would not see the read's snapshot: a route that writes must not run inside a read.
void Database::refuseWriteInRead() const
{
    if (s_openRead && &s_openRead->database() == this)
        throw DbError(QStringLiteral("A write was started inside a read"));
}

void Database::writeInGroup(const std::function<void(Sql &)> &work)
{
    {
        std::lock_guard lock(m_writerStart);
        if (!m_writer)
            m_writer = std::make_unique<GroupWriter>(*this);
    }
    m_writer->write(work);
}

namespace {

// This thread's PostgreSQL connections, one per Database (by its instance number).
thread_local std::unordered_map<int, std::unique_ptr<PgConnection>> t_pgConnections;

} // namespace

Sql Database::threadConnection(bool reopen)
{
    if (isPostgres()) {
        std::unique_ptr<PgConnection> &connection = t_pgConnections[m_instance];
        if (connection && !reopen)
            return Sql(*connection, *this);
        if (!connection)
            storageCounters().connections.fetch_add(1, std::memory_order_relaxed);
        connection.reset();
        try {
            connection = std::make_unique<PgConnection>(m_url);
        } catch (...) {
            t_pgConnections.erase(m_instance);
            storageCounters().connections.fetch_sub(1, std::memory_order_relaxed);
            throw;
        }
        return Sql(*connection, *this);
    }
    const QString name = m_connectionPrefix + QString::number(quintptr(QThread::currentThreadId()), 16);
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase existing = QSqlDatabase::database(name, false);
        if (!reopen && existing.isOpen())
            return Sql(existing, *this);
        t_statements.clear();
        t_queries.clear();
        existing.close();
    }
    const bool known = QSqlDatabase::contains(name);
    QSqlDatabase db = known ? QSqlDatabase::database(name, false) : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!known)
        storageCounters().connections.fetch_add(1, std::memory_order_relaxed);
    db.setDatabaseName(m_url.path);
    // Writers queue for the lock instead of failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
    if (!db.open())
        throw errorOf(db.lastError(), QStringLiteral("Cannot open the %1 database").arg(engineName()));
    Sql sql(db, *this);
    // A reply of success means the data is on disk.
    sql.exec(QStringLiteral("PRAGMA synchronous = FULL"));
    sql.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    return sql;
}

bool Database::connectionLost(const Sql &sql)
{
    return sql.m_pg && sql.m_pg->lost();
}

void Database::releaseThreadConnection()
{
    if (isPostgres()) {
        if (t_pgConnections.erase(m_instance))
            storageCounters().connections.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    const QString name = m_connectionPrefix + QString::number(quintptr(QThread::currentThreadId()), 16);
    if (!QSqlDatabase::contains(name))
        return;
    t_statements.clear();
    t_queries.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    storageCounters().connections.fetch_sub(1, std::memory_order_relaxed);
}

void Database::begin(Sql &sql, bool write)
{
    if (sql.m_pg)
        sql.m_pg->beginWith(write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", !write);
    else
        // IMMEDIATE takes the write lock up front, so a writer never fails half-way on a lock upgrade.
        sql.exec(write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

// On PostgreSQL a savepoint goes out with the write's first statement, its release with the next
// write's or the COMMIT: a write in a group costs no round trips of its own for them.
void Database::savepoint(Sql &sql, const char *command)
{
    if (sql.m_pg) {
        // A write that went on after one of its statements failed has lost its transaction on
        // PostgreSQL: it fails, and the group goes on from its savepoint.
        if (sql.m_pg->inFailedTransaction())
            throw DbError(QStringLiteral("A write went on after a failed statement"));
        sql.m_pg->defer(command);
    } else
        sql.exec(QString::fromLatin1(command));
}

void Database::finish(Sql &sql, bool commit)
{
    if (sql.m_pg)
        sql.m_pg->end(commit);
    else
        sql.exec(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
}

void Database::prepare()
{
    if (!isPostgres()) {
        const QFileInfo file(m_url.path);
        QDir dir = file.absoluteDir();
        if (!dir.exists()) {
            if (!dir.mkpath(QStringLiteral(".")))
                throw DbError(QStringLiteral("Cannot create the folder %1").arg(dir.path()));
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        if (!file.exists()) {
            QFile create(m_url.path);
            if (!create.open(QIODevice::WriteOnly))
                throw DbError(QStringLiteral("Cannot create the database file %1").arg(m_url.path));
            create.close();
            QFile::setPermissions(m_url.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        // WAL lets readers go on while one writer commits; the mode is stored in the file.
        QSqlQuery mode(threadConnection(false).m_db);
        if (!mode.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !mode.next()
            || mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            throw DbError(QStringLiteral("Cannot switch the SQLite database to WAL mode"));
    }
    Sql sql = threadConnection(false);
    applyMigrations(*this, sql);
}

int Database::schemaVersion()
{
    return read([](Sql &sql) {
        Query q = sql.query(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
        q.exec();
        return q.next() ? int(q.integer(0)) : 0;
    });
}

} // namespace tolvar
