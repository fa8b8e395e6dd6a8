#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace tolvar {

// "backup PATH" and "restore PATH" of the SQLite database the server is configured with.
// Exit code 0 when done, 1 when refused or failed, 2 for wrong arguments or a PostgreSQL
// database (which pg_dump and pg_restore back up).
int runBackupCommand(const QStringList &arguments, const QProcessEnvironment &environment);
int runRestoreCommand(const QStringList &arguments, const QProcessEnvironment &environment);

} // namespace tolvar
