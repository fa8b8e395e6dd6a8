/*
 * Runs the backup and restore commands, which share one path through run() and differ in texts and
 * direction. It parses the arguments, settles which database is meant, and then either copies the
 * SQLite file or, for PostgreSQL, prints the command to use instead. The exit code is 0 when done
 * or when help was asked for, 1 when the copy failed, and 2 when nothing was attempted.
 */
#include "app/backup_command.h"

#include "config/database_url.h"
#include "config/server_config.h"
#include "storage/backup.h"

#include <QCommandLineParser>
#include <QUrl>

#include <cstdio>

namespace tolvar {

namespace {

// Converts to the local 8-bit encoding that the console expects, and flushes so that the text is
// out at once even when the stream is a buffered pipe.
void tell(std::FILE *out, const QString &text)
{
    std::fprintf(out, "%s\n", text.toLocal8Bit().constData());
    std::fflush(out);
}

enum class Action { Backup, Restore };

int run(Action action, const QStringList &arguments, const QProcessEnvironment &environment)
{
    const bool backingUp = action == Action::Backup;
    const QString name = backingUp ? QStringLiteral("backup") : QStringLiteral("restore");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        backingUp ? QStringLiteral("Copies the SQLite database into the file PATH, also while the server runs.\n"
                                   "  backup [--database URL] [--force] PATH")
                  : QStringLiteral("Puts the backup PATH in place of the SQLite database; the server must be stopped.\n"
                                   "  restore [--database URL] [--force] PATH"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("PATH"), backingUp ? QStringLiteral("The backup file to write")
                                                                   : QStringLiteral("The backup file to restore"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Database URL, as for the server [TOLVAR_SERVER_DATABASE]"),
                                      QStringLiteral("URL"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   backingUp ? QStringLiteral("Replace an existing backup file")
                                             : QStringLiteral("Replace an existing database"));
    parser.addOptions({database, force});
    // parse() reports errors instead of ending the process as process() would, so the exit code
    // stays in this function's hands. It skips the first argument as the program name: of "backup
    // --force b.db", only b.db is positional.
    if (!parser.parse(arguments)) {
        tell(stderr, parser.errorText());
        return 2;
    }
    // Must come before the PATH check, since --help is usually given alone. parse() doesn't act on
    // the help option by itself.
    if (parser.isSet(QStringLiteral("help"))) {
        tell(stdout, parser.helpText());
        return 0;
    }
    if (parser.positionalArguments().size() != 1) {
        tell(stderr, QStringLiteral("%1: give the backup file, once (see --help)").arg(name));
        return 2;
    }
    const QString path = parser.positionalArguments().constFirst();

    // The option wins over the environment variable, and that over the file in the default data
    // directory. An empty value counts as not given and falls through to the next.
    QString databaseText = parser.value(database);
    if (databaseText.isEmpty())
        databaseText = environment.value(QStringLiteral("TOLVAR_SERVER_DATABASE"));
    if (databaseText.isEmpty())
        databaseText = QStringLiteral("sqlite:") + defaultDataDir() + QStringLiteral("/tolvar-server.db");
    QString problem;
    const std::optional<DatabaseUrl> url = parseDatabaseUrl(databaseText, &problem);
    if (!url) {
        tell(stderr, QStringLiteral("--database: ") + problem);
        return 2;
    }
    // These commands copy only SQLite files. For PostgreSQL nothing is run and the code is 2, so a
    // script doesn't take the printed advice for a finished backup.
    if (url->engine == DatabaseUrl::Engine::Postgres) {
        // The password stays out of the suggested command and so out of process lists.
        QUrl shown(databaseText);
        // A null password drops that part from the URL: user:pw@host is shown as user@host.
        shown.setPassword(QString());
        const QString target = shown.toString();
        // Both values go into one arg() call, which fills the places in a single pass. With
        // chained calls, a percent escape in the URL such as %2F would be taken for the place of
        // the path.
        tell(stderr, (backingUp ? QStringLiteral("%1 is a PostgreSQL database: back it up with\n"
                                                 "  pg_dump --format=custom --file=%2 '%1'")
                                : QStringLiteral("%1 is a PostgreSQL database: restore it, with its servers stopped, with\n"
                                                 "  pg_restore --clean --if-exists --no-owner -d '%1' %2"))
                         .arg(target, path)
                         + QStringLiteral("\n(the password through ~/.pgpass or PGPASSWORD; the README has the details)"));
        return 2;
    }

    // Both calls take the source first and the destination second, so the two paths swap places.
    // --force concerns the destination: the backup file in one case, the live database in the
    // other.
    const backup::Outcome outcome = backingUp ? backup::backupSqlite(url->path, path, parser.isSet(force))
                                              : backup::restoreSqlite(path, url->path, parser.isSet(force));
    tell(outcome.ok ? stdout : stderr, outcome.message);
    return outcome.ok ? 0 : 1;
}

} // namespace

int runBackupCommand(const QStringList &arguments, const QProcessEnvironment &environment)
{
    return run(Action::Backup, arguments, environment);
}

int runRestoreCommand(const QStringList &arguments, const QProcessEnvironment &environment)
{
    return run(Action::Restore, arguments, environment);
}

} // namespace tolvar
