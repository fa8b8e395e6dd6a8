#pragma once

#include <QString>

#include <memory>

namespace tolvar {

// A lock beside a SQLite database ("PATH.lock"): every server on the file shares it, a restore
// takes it alone, so neither starts while the other runs.
class DatabaseLock
{
public:
    enum class Mode { Shared, Exclusive };

    // Null with *error set when the lock is held the other way (or the lock file cannot be made).
    // Creates the database's folder when it is missing.
    static std::unique_ptr<DatabaseLock> take(const QString &databasePath, Mode mode, QString *error);
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;

private:
    explicit DatabaseLock(int fd) : m_fd(fd) {}
    int m_fd;
};

namespace backup {

struct Outcome
{
    bool ok = false;
    QString message; // what was done, or why not
};

// Copies the SQLite database at `source` into the file `target` from one snapshot, while
// servers go on writing to it. The copy is checked, synced and only then put at `target`;
// an existing `target` is replaced only with `replace`.
Outcome backupSqlite(const QString &source, const QString &target, bool replace);

// Puts the backup `source` in place of the database at `target`, which no server may be using,
// and brings its schema up to this build. An existing `target` is replaced only with `replace`.
Outcome restoreSqlite(const QString &source, const QString &target, bool replace);

} // namespace backup

} // namespace tolvar
