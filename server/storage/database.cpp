#include "storage/database.h"

#include "core/metrics.h"
#include "core/row_budget.h"
#include "storage/migrations.h"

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

Query::~Query()
{
    if (m_borrowed) {
        m_query.finish();
        *m_borrowed = false;
    }
}

Query::Query(Query &&other) noexcept : m_query(std::move(other.m_query)), m_borrowed(std::exchange(other.m_borrowed, nullptr)) {}

Query &Query::bind(const QVariant &value)
{
    m_query.addBindValue(value);
    return *this;
}

Query &Query::bind(const std::optional<QString> &value)
{
    return bind(value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>()));
}

Query &Query::exec()
{
    if (!m_query.exec())
        throw errorOf(m_query.lastError(), QStringLiteral("query"));
    return *this;
}

std::optional<QString> Query::optionalText(int column) const
{
    if (m_query.isNull(column))
        return std::nullopt;
    return m_query.value(column).toString();
}

std::optional<qint64> Query::optionalInteger(int column) const
{
    if (m_query.isNull(column))
        return std::nullopt;
    return m_query.value(column).toLongLong();
}

void Sql::exec(const QString &sql)
{
    if (!m_database->isPostgres()) { // PostgreSQL cannot prepare BEGIN and the like
        // Straight on the engine: every transaction runs two of these.
        const std::unique_ptr<Cursor> statement = cursor(sql, {});
        while (statement->next()) {
        }
        return;
    }
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        throw errorOf(query.lastError(), sql.section(QLatin1Char(' '), 0, 0));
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

// Other engines: through Qt's query, converting each text once.
class QueryCursor : public Cursor
{
public:
    explicit QueryCursor(Query query) : m_query(std::move(query)) {}

    bool next() override { return m_query.next(); }
    bool isNull(int column) const override { return m_query.isNull(column); }
    std::string_view text(int column) override
    {
        m_text = m_query.text(column).toUtf8();
        return std::string_view(m_text.constData(), size_t(m_text.size()));
    }
    double real(int column) const override { return m_query.real(column); }
    qint64 integer(int column) const override { return m_query.integer(column); }

private:
    Query m_query;
    QByteArray m_text;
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
    if (m_database->isPostgres()) {
        Query query(m_db, statement);
        for (const QVariant &value : values)
            query.bind(value);
        query.exec();
        return std::make_unique<QueryCursor>(std::move(query));
    }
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
    : m_url(std::move(url)), m_connectionPrefix(QStringLiteral("tolvar-db%1-").arg(s_instances.fetch_add(1)))
{
}

// ---------------------------------------------------------------- group commit

// The one SQLite writer of this process. SQLite writes one transaction at a time, and with
// synchronous=FULL each commit waits for the disk; taking every write that queued up during the
// previous commit into the next one makes that wait once per group instead of once per write.
// Writers of this process queue here rather than in SQLite's busy handler, which polls with
// growing sleeps and lets some wait very long.
class Database::GroupWriter
{
public:
    explicit GroupWriter(Database &database) : m_database(database)
    {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->setObjectName(QStringLiteral("sqlite-writer"));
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
        Sql sql(m_database.threadConnection(false), m_database);
        try {
            m_database.begin(sql, true);
        } catch (const DbError &) {
            try {
                sql = Sql(m_database.threadConnection(true), m_database);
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
                    sql.exec(QStringLiteral("SAVEPOINT w"));
                (*job->work)(sql);
                if (!alone)
                    sql.exec(QStringLiteral("RELEASE w"));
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

QSqlDatabase Database::threadConnection(bool reopen)
{
    const QString name = m_connectionPrefix + QString::number(quintptr(QThread::currentThreadId()), 16);
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase existing = QSqlDatabase::database(name, false);
        if (!reopen && existing.isOpen())
            return existing;
        t_statements.clear();
        t_queries.clear();
        existing.close();
    }
    const bool known = QSqlDatabase::contains(name);
    QSqlDatabase db = known ? QSqlDatabase::database(name, false)
                            : QSqlDatabase::addDatabase(isPostgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
    if (!known)
        storageCounters().connections.fetch_add(1, std::memory_order_relaxed);
    if (isPostgres()) {
        db.setHostName(m_url.host);
        db.setPort(m_url.port);
        db.setUserName(m_url.user);
        db.setPassword(m_url.password);
        db.setDatabaseName(m_url.database);
        db.setConnectOptions(m_url.connectOptions);
    } else {
        db.setDatabaseName(m_url.path);
        // Writers queue for the lock instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
    }
    if (!db.open())
        throw errorOf(db.lastError(), QStringLiteral("Cannot open the %1 database").arg(engineName()));
    Sql sql(db, *this);
    if (isPostgres()) {
        // Notices ("already exists, skipping") are not for the operator's terminal.
        sql.exec(QStringLiteral("SET client_min_messages TO WARNING"));
    } else {
        // A reply of success means the data is on disk.
        sql.exec(QStringLiteral("PRAGMA synchronous = FULL"));
        sql.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    }
    return db;
}

void Database::releaseThreadConnection()
{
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
    if (isPostgres())
        sql.exec(write ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    else
        // IMMEDIATE takes the write lock up front, so a writer never fails half-way on a lock upgrade.
        sql.exec(write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

void Database::finish(Sql &sql, bool commit) { sql.exec(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK")); }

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
        QSqlQuery mode(threadConnection(false));
        if (!mode.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !mode.next()
            || mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            throw DbError(QStringLiteral("Cannot switch the SQLite database to WAL mode"));
    }
    applyMigrations(*this, threadConnection(false));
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
