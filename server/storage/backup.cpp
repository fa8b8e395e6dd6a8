/*
 * Backs up and restores a SQLite database file by copying it page by page into a private ".tmp"
 * file beside the target, which takes the target's name by a rename once it is complete. Both
 * directions share the same helpers: a small SQLite connection wrapper, checks of schema version
 * and integrity, the page copy, and the sync and rename. A backup reads from one snapshot and
 * takes no DatabaseLock, while a restore first vets the backup, then holds the exclusive lock
 * until the new file is in place and migrated. Refusals and failures found on the way come back as
 * an Outcome with ok false and a message.
 */
#include "storage/backup.h"

#include "config/database_url.h"
#include "storage/database.h"
#include "storage/migrations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvar {

namespace {

// Reads errno, so call it right after the failed system call, before anything else can overwrite
// the value.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Files made by root (a restore run with sudo) go to the owner of the folder, so the server's
// own user can still open them.
void giveToFolderOwner(int fd, const QString &folder)
{
    // An ordinary user's new file already belongs to that user, and only root may give files away.
    if (::geteuid() != 0)
        return;
    struct stat owner = {};
    if (::stat(native(folder).constData(), &owner) == 0) {
        // A failed change of owner is let pass: the file exists and stays usable for root, so the
        // caller goes on.
        [[maybe_unused]] const int changed = ::fchown(fd, owner.st_uid, owner.st_gid);
    }
}

// A folder that exists keeps its permissions. A missing one is made with its missing parents, and
// then the last folder alone is limited to its owner.
bool ensureFolder(const QString &databasePath, QString *error)
{
    const QDir dir = QFileInfo(databasePath).absoluteDir();
    if (dir.exists())
        return true;
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("Cannot create the folder %1").arg(dir.path());
        return false;
    }
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// Flushes a file through a new read-only descriptor, which is enough for fsync whoever wrote the
// data. With `folder` set it flushes the directory's entries instead, which is what makes a rename
// last through a power cut.
bool syncPath(const QString &path, bool folder)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool sameFile(const QString &a, const QString &b)
{
    // Device and inode together identify a file, so a symbolic or hard link to the database is
    // recognised under another name. When either path cannot be examined, the absolute paths are
    // compared as text.
    struct stat first = {};
    struct stat second = {};
    if (::stat(native(a).constData(), &first) != 0 || ::stat(native(b).constData(), &second) != 0)
        return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Every SQLite connection to a WAL database holds a read lock on this byte of its "-shm" file
// (SQLite's own way of telling whether it is the first to open the database).
bool sqliteConnectionsOpen(const QString &databasePath)
{
    const int fd = ::open(native(databasePath + QStringLiteral("-shm")).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe = {};
    // Asks about a write lock because a read lock would not conflict with the read locks that
    // connections hold.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 128;
    probe.l_len = 1;
    // F_GETLK takes no lock. It overwrites `probe` with a lock that stands in the way, or sets
    // l_type to F_UNLCK when there is none.
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// A fresh file only this user (or, under root, the folder's owner) may read: a backup holds
// every account's data and password hashes.
bool createPrivateFile(const QString &path, QString *error)
{
    // A leftover journal or WAL from an interrupted run would be taken by SQLite as belonging to
    // the new file.
    for (const char *leftover : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(leftover));
    // The mode is given at creation, so there is no moment when others could open the file. SQLite
    // later opens it without the create flag and treats the empty file as a new database.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("Cannot create %1: %2").arg(path, systemError());
        return false;
    }
    giveToFolderOwner(fd, QFileInfo(path).absolutePath());
    ::close(fd);
    return true;
}

// Owns one SQLite handle and closes it when it goes out of scope, so early returns need no
// cleanup. Copying is ruled out because two owners would close the same handle twice.
class Connection
{
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool open(const QString &path, int flags, QString *error)
    {
        // SQLite usually hands back a handle even when opening fails. It carries the error text
        // and still has to be closed; it is null only when there was no memory for it.
        const int rc = sqlite3_open_v2(native(path).constData(), &m_db, flags, nullptr);
        if (rc != SQLITE_OK) {
            *error = QStringLiteral("Cannot open %1: %2").arg(path, m_db ? lastError() : QString::fromUtf8(sqlite3_errstr(rc)));
            close();
            return false;
        }
        sqlite3_busy_timeout(m_db, 15000);
        return true;
    }

    // Closes for good; false when SQLite could not finish with the file.
    bool close()
    {
        if (!m_db)
            return true;
        // SQLite refuses to close a handle with unfinished statements or copies. value() finalizes
        // its statement and copyPages() finishes its copy on each way out, so neither holds the
        // handle here.
        const int rc = sqlite3_close(m_db);
        m_db = nullptr;
        return rc == SQLITE_OK;
    }

    // The first column of the first row (empty without rows); nullopt with *error on failure.
    std::optional<QString> value(const char *sql, QString *error)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            *error = lastError();
            return std::nullopt;
        }
        QString result;
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            // An SQL NULL gives a null pointer here and so a null string, which callers see as
            // empty text.
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            // Steps through the remaining rows so that an error in a later one is still reported.
            while (rc == SQLITE_ROW)
                rc = sqlite3_step(statement);
        }
        if (rc != SQLITE_DONE) {
            *error = lastError();
            sqlite3_finalize(statement);
            return std::nullopt;
        }
        sqlite3_finalize(statement);
        // Commands without rows, such as BEGIN, end here with an empty string inside the optional.
        // Callers therefore test whether there is a value, not whether it has text.
        return result;
    }

    QString lastError() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// The schema version of a Tolvar Hours database; nullopt with *error for any other file.
std::optional<int> tolvarSchemaVersion(Connection &db, const QString &path, QString *error)
{
    QString problem;
    const std::optional<QString> version = db.value("SELECT MAX(version) FROM schema_migrations", &problem);
    bool ok = false;
    const int number = version ? version->toInt(&ok) : 0;
    // MAX over an empty table is NULL, which becomes empty text and fails toInt, so such a file is
    // refused like one without the table. In the second case `problem` holds SQLite's message and
    // goes in brackets; a stored 7 passes as 7.
    if (!ok || number < 1) {
        *error = QStringLiteral("%1 is not a Tolvar Hours database%2")
                     .arg(path, problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem));
        return std::nullopt;
    }
    return number;
}

bool checkIntegrity(Connection &db, const QString &path, QString *error)
{
    QString problem;
    const std::optional<QString> verdict = db.value("PRAGMA integrity_check", &problem);
    // A sound database answers with the single row "ok". Otherwise the first row describes a
    // problem, and that one goes into the message.
    if (!verdict || *verdict != QLatin1String("ok")) {
        *error = QStringLiteral("%1 is damaged: %2").arg(path, verdict ? *verdict : problem);
        return false;
    }
    return true;
}

// Copies every page of `from` into `to`. Between steps the source's writers go on; the caller
// holds a read transaction on `from` so every step copies the same snapshot.
bool copyPages(Connection &from, Connection &to, QString *error)
{
    // SQLite records a failure to start the copy on the destination's handle, hence
    // to.lastError().
    sqlite3_backup *copy = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (!copy) {
        *error = to.lastError();
        return false;
    }
    int waits = 0;
    for (;;) {
        // Up to 1024 pages a step; with 4 KiB pages that is 4 MiB between pauses.
        const int rc = sqlite3_backup_step(copy, 1024);
        if (rc == SQLITE_DONE)
            break;
        if (rc == SQLITE_OK) {
            // Leaves the disk to the server's commits now and then.
            QThread::msleep(2);
            continue;
        }
        // `waits` counts over the whole copy and is not reset by progress. The 1500th busy answer
        // gives up, after 1499 sleeps of 20 ms, or about 30 seconds of sleeping.
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++waits < 1500) {
            QThread::msleep(20);
            continue;
        }
        *error = QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_backup_finish(copy);
        return false;
    }
    if (sqlite3_backup_finish(copy) != SQLITE_OK) {
        *error = to.lastError();
        return false;
    }
    return true;
}

// Syncs the finished temporary file and puts it at `target` in one step.
bool putInPlace(const QString &temporary, const QString &target, QString *error)
{
    // The sync must come before the rename. Otherwise a power cut could leave the target's name on
    // a file whose data had not reached the disk.
    if (!syncPath(temporary, false)) {
        *error = QStringLiteral("Cannot write %1 to disk: %2").arg(temporary, systemError());
        return false;
    }
    // The rename replaces an existing target atomically, which works only within one file system;
    // callers ensure this by putting the temporary file in the target's folder.
    if (::rename(native(temporary).constData(), native(target).constData()) != 0) {
        *error = QStringLiteral("Cannot rename %1 to %2: %3").arg(temporary, target, systemError());
        return false;
    }
    // The result is ignored because the new file already stands at `target`, and reporting failure
    // would make the caller discard a temporary file that is gone.
    syncPath(QFileInfo(target).absolutePath(), true);
    return true;
}

backup::Outcome refused(const QString &why) { return {false, why}; }

} // namespace

// ---------------------------------------------------------------- lock

std::unique_ptr<DatabaseLock> DatabaseLock::take(const QString &databasePath, Mode mode, QString *error)
{
    if (!ensureFolder(databasePath, error))
        return nullptr;
    // The lock is on a file of its own because flock follows the inode, and a restore replaces the
    // database's inode by its rename.
    const QString path = databasePath + QStringLiteral(".lock");
    // Read-only is enough for flock, and lets a server open a lock file a restore under root made.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("Cannot open the lock file %1: %2").arg(path, systemError());
        return nullptr;
    }
    giveToFolderOwner(fd, QFileInfo(path).absolutePath());
    // LOCK_NB makes a conflict fail at once instead of waiting for the other side to finish.
    if (::flock(fd, (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        // Kept before the message is built, since later calls may change errno.
        const bool busy = errno == EWOULDBLOCK;
        *error = busy ? (mode == Mode::Shared ? QStringLiteral("A restore into %1 is running; start when it has finished").arg(databasePath)
                                              : QStringLiteral("A server is using %1; stop it first").arg(databasePath))
                      : QStringLiteral("Cannot lock %1: %2").arg(path, systemError());
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it. From here the object owns
    // the descriptor.
    return std::unique_ptr<DatabaseLock>(new DatabaseLock(fd));
}

// Closing the descriptor gives up the lock. The kernel does the same when the process dies, so the
// ".lock" file left behind blocks nobody.
DatabaseLock::~DatabaseLock() { ::close(m_fd); }

// ---------------------------------------------------------------- backup

backup::Outcome backup::backupSqlite(const QString &source, const QString &target, bool replace)
{
    if (!QFileInfo(source).isFile())
        return refused(QStringLiteral("No database at %1").arg(source));
    if (QFileInfo(target).isDir())
        return refused(QStringLiteral("%1 is a folder; give the name of the backup file").arg(target));
    // Comes before the `replace` test, so even --force cannot put a backup over its own source.
    if (QFileInfo::exists(target) && sameFile(source, target))
        return refused(QStringLiteral("%1 is the database itself").arg(target));
    if (QFileInfo::exists(target) && !replace)
        return refused(QStringLiteral("%1 exists; give --force to replace it").arg(target));
    if (!QFileInfo(target).absoluteDir().exists())
        return refused(QStringLiteral("The folder %1 does not exist").arg(QFileInfo(target).absolutePath()));

    QString error;
    Connection from;
    if (!from.open(source, SQLITE_OPEN_READWRITE, &error))
        return refused(error);
    // One read transaction over the whole copy: every step sees the same snapshot, and in WAL
    // mode the server's writes go on meanwhile.
    if (!from.value("BEGIN", &error))
        return refused(QStringLiteral("%1: %2").arg(source, error));
    // In SQLite a plain BEGIN takes no snapshot yet; the first read does. This query is that read,
    // so the version reported at the end belongs to the very pages that are copied.
    const std::optional<int> version = tolvarSchemaVersion(from, source, &error);
    if (!version)
        return refused(error);

    const QString temporary = target + QStringLiteral(".tmp");
    if (!createPrivateFile(temporary, &error))
        return refused(error);
    // May run while `to` is still open; on Unix that only removes the names, and the connection
    // closes as its scope ends.
    auto discard = [&](const QString &why) {
        for (const char *part : {"", "-journal", "-wal", "-shm"})
            QFile::remove(temporary + QLatin1String(part));
        return refused(why);
    };
    {
        Connection to;
        if (!to.open(temporary, SQLITE_OPEN_READWRITE, &error))
            return discard(error);
        if (!copyPages(from, to, &error))
            return discard(QStringLiteral("The copy of %1 failed: %2").arg(source, error));
        // Ends the snapshot before the long integrity check, as an open reader keeps SQLite from
        // resetting the WAL while the server writes. The transaction only read, so its result does
        // not matter.
        from.value("COMMIT", &error);
        from.close();
        // Tests the copy rather than the source, so what is checked is the file that will be kept.
        if (!checkIntegrity(to, temporary, &error) || !tolvarSchemaVersion(to, temporary, &error))
            return discard(QStringLiteral("The copy is not sound, nothing was kept: ") + error);
        // A single self-contained file, readable without its -wal and -shm.
        const std::optional<QString> mode = to.value("PRAGMA journal_mode = DELETE", &error);
        if (!mode || mode->compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
            return discard(QStringLiteral("Cannot finish %1: %2").arg(temporary, mode ? *mode : error));
        // The file must be closed before it is synced and renamed, so that SQLite has finished
        // with it.
        if (!to.close())
            return discard(QStringLiteral("Cannot finish %1").arg(temporary));
    }
    if (!putInPlace(temporary, target, &error))
        return discard(error);
    return {true, QStringLiteral("Backed up %1 to %2 (schema version %3, %4 bytes)")
                      .arg(source, target)
                      .arg(*version)
                      .arg(QFileInfo(target).size())};
}

// ---------------------------------------------------------------- restore

backup::Outcome backup::restoreSqlite(const QString &source, const QString &target, bool replace)
{
    if (!QFileInfo(source).isFile())
        return refused(QStringLiteral("No backup at %1").arg(source));
    if (QFileInfo::exists(target) && sameFile(source, target))
        return refused(QStringLiteral("%1 is the database itself").arg(source));

    QString error;
    Connection from;
    // Read-only, since a restore has no reason to change the backup.
    if (!from.open(source, SQLITE_OPEN_READONLY, &error))
        return refused(error);
    if (!from.value("BEGIN", &error))
        return refused(QStringLiteral("%1: %2").arg(source, error));
    const std::optional<int> version = tolvarSchemaVersion(from, source, &error);
    if (!version)
        return refused(error);
    // Migrations only lead upwards. If this build ends at version 9, a backup at 10 is refused,
    // while 9 or 7 goes on.
    if (*version > latestSchemaVersion())
        return refused(QStringLiteral("%1 has schema version %2, newer than this server (%3); restore it with a newer "
                                      "tolvar-server")
                           .arg(source)
                           .arg(*version)
                           .arg(latestSchemaVersion()));
    // Done before the lock is taken and before anything beside the target is touched, so a damaged
    // backup leaves the present database as it was.
    if (!checkIntegrity(from, source, &error))
        return refused(error);

    // Held until the function returns, migrations included, so a server that takes the shared lock
    // cannot start on a half-restored database.
    const std::unique_ptr<DatabaseLock> lock = DatabaseLock::take(target, DatabaseLock::Mode::Exclusive, &error);
    if (!lock)
        return refused(error);
    // The lock is known only to programs that take it; this also finds others, such as an SQLite
    // shell, that have the database open in WAL mode.
    if (sqliteConnectionsOpen(target))
        return refused(QStringLiteral("A program has %1 open; stop the server first").arg(target));
    // Asked under the lock, so a server that honours it cannot create the file between this test
    // and the rename.
    if (QFileInfo::exists(target) && !replace)
        return refused(QStringLiteral("%1 exists; give --force to replace it").arg(target));

    const QString temporary = target + QStringLiteral(".tmp");
    if (!createPrivateFile(temporary, &error))
        return refused(error);
    auto discard = [&](const QString &why) {
        for (const char *part : {"", "-journal", "-wal", "-shm"})
            QFile::remove(temporary + QLatin1String(part));
        return refused(why);
    };
    {
        Connection to;
        if (!to.open(temporary, SQLITE_OPEN_READWRITE, &error))
            return discard(error);
        if (!copyPages(from, to, &error))
            return discard(QStringLiteral("The copy of %1 failed: %2").arg(source, error));
        if (!to.close())
            return discard(QStringLiteral("Cannot finish %1").arg(temporary));
    }
    from.value("COMMIT", &error);
    from.close();
    // The old database's journal or WAL would otherwise be played back onto the restored file.
    for (const char *part : {"-journal", "-wal", "-shm"}) {
        const QString stale = target + QLatin1String(part);
        if (QFileInfo::exists(stale) && !QFile::remove(stale))
            return discard(QStringLiteral("Cannot remove %1").arg(stale));
    }
    if (!putInPlace(temporary, target, &error))
        return discard(error);

    // WAL mode and the migrations this build adds, as a server start would.
    int now = 0;
    // Database reports failures by throwing, and they are turned into an Outcome here.
    try {
        DatabaseUrl url;
        url.path = target;
        Database database(url);
        database.prepare();
        now = database.schemaVersion();
        database.releaseThreadConnection();
    } catch (const std::exception &failure) {
        // Uses refused() and not discard(): the temporary file has already become the target, so
        // the restored data stays in place although the result is a failure.
        return refused(QStringLiteral("%1 was restored, but bringing it up to this server failed: %2")
                           .arg(target, QString::fromUtf8(failure.what())));
    }
    // A backup at version 7 on a build that ends at 9 reads "schema version 7, updated to 9"; one
    // already at 9 names the version once.
    return {true, now == *version
                      ? QStringLiteral("Restored %1 into %2 (schema version %3)").arg(source, target).arg(now)
                      : QStringLiteral("Restored %1 into %2 (schema version %3, updated to %4)")
                            .arg(source, target)
                            .arg(*version)
                            .arg(now)};
}

} // namespace tolvar
