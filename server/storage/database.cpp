#include "storage/database.h"

#include "storage/migrations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QThread>

namespace tolvar {

std::atomic<int> Database::s_instances{0};

namespace {

DbError errorOf(const QSqlError &error, const QString &what)
{
    return DbError(what + QStringLiteral(": ") + error.text(), error.nativeErrorCode());
}

} // namespace

bool DbError::isUniqueViolation() const
{
    return m_nativeCode == QLatin1String("23505") || m_nativeCode == QLatin1String("2067")
        || m_nativeCode == QLatin1String("1555") || m_nativeCode == QLatin1String("19");
}

// ---------------------------------------------------------------- Query

Query::Query(QSqlDatabase db, const QString &sql) : m_query(db), m_sql(sql)
{
    m_query.setForwardOnly(true);
    if (!m_query.prepare(sql))
        throw errorOf(m_query.lastError(), QStringLiteral("prepare"));
}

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
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        throw errorOf(query.lastError(), sql.section(QLatin1Char(' '), 0, 0));
}

// ---------------------------------------------------------------- Database

Database::Database(DatabaseUrl url)
    : m_url(std::move(url)), m_connectionPrefix(QStringLiteral("tolvar-db%1-").arg(s_instances.fetch_add(1)))
{
}

Database::~Database() { releaseThreadConnection(); }

QSqlDatabase Database::threadConnection(bool reopen)
{
    const QString name = m_connectionPrefix + QString::number(quintptr(QThread::currentThreadId()), 16);
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase existing = QSqlDatabase::database(name, false);
        if (!reopen && existing.isOpen())
            return existing;
        existing.close();
    }
    QSqlDatabase db = QSqlDatabase::contains(name)
        ? QSqlDatabase::database(name, false)
        : QSqlDatabase::addDatabase(isPostgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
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
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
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
