/*
 * Adds, lists and removes published releases directly in the server's database, without going
 * through a running server. One function parses the options, settles which database is meant,
 * takes the shared lock for SQLite and then runs the chosen action inside a single try block.
 * Results go to stdout and problems to stderr. The exit code is 0 when done, 2 when the request is
 * refused, and 1 when the storage throws.
 */
#include "app/releases_command.h"

#include "accounts/crypto.h"
#include "config/database_url.h"
#include "config/server_config.h"
#include "core/clock.h"
#include "core/log.h"
#include "storage/backup.h"
#include "storage/database.h"
#include "updates/releases.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace tolvar {

namespace {

// Returns the exit code as well as printing, so a caller can refuse and leave in one statement.
// The text is converted to the locale's encoding for the terminal.
int fail(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return 2;
}

void say(const QString &text) { std::printf("%s\n", text.toLocal8Bit().constData()); }

} // namespace

// The first entry of arguments must be the program name, which QCommandLineParser skips; the
// caller has already taken out the word "releases". The action is then the first positional
// argument.
int runReleasesCommand(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Manage the releases offered by GET /api/app-updates/latest.\n"
        "  releases add --product P --version V --update-url URL [--download-url URL [--download-size BYTES | --archive-file FILE]]\n"
        "               [--notes TEXT | --notes-file FILE]\n"
        "               [--mandatory] [--signature-file FILE.minisig | --signature TEXT]\n"
        "  releases list [--product P]\n"
        "  releases remove --product P --version V"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("add, list or remove"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Database URL, as for the server [TOLVAR_SERVER_DATABASE]"),
                                      QStringLiteral("URL"));
    const QCommandLineOption product(QStringLiteral("product"), QStringLiteral("Product identifier, e.g. tolvar_hours_business"),
                                     QStringLiteral("P"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Dotted version, e.g. 1.4.2"), QStringLiteral("V"));
    const QCommandLineOption updateUrl(QStringLiteral("update-url"), QStringLiteral("Page about the release"), QStringLiteral("URL"));
    const QCommandLineOption downloadUrl(QStringLiteral("download-url"), QStringLiteral("https address of the ZIP archive"),
                                         QStringLiteral("URL"));
    const QCommandLineOption downloadSize(QStringLiteral("download-size"),
                                          QStringLiteral("Size of the ZIP archive in bytes; the app stops a download beyond it"),
                                          QStringLiteral("BYTES"));
    const QCommandLineOption archiveFile(QStringLiteral("archive-file"),
                                         QStringLiteral("The ZIP archive itself, to publish its size"), QStringLiteral("FILE"));
    const QCommandLineOption notes(QStringLiteral("notes"), QStringLiteral("Release notes"), QStringLiteral("TEXT"));
    const QCommandLineOption notesFile(QStringLiteral("notes-file"), QStringLiteral("Release notes from a UTF-8 file"),
                                       QStringLiteral("FILE"));
    const QCommandLineOption mandatory(QStringLiteral("mandatory"), QStringLiteral("The update must be installed"));
    const QCommandLineOption signature(QStringLiteral("signature"),
                                       QStringLiteral("The archive's minisign signature, the text of its .minisig file"),
                                       QStringLiteral("TEXT"));
    const QCommandLineOption signatureFile(QStringLiteral("signature-file"),
                                           QStringLiteral("The archive's .minisig file (scripts/sign-release makes it)"),
                                           QStringLiteral("FILE"));
    parser.addOptions({database, product, version, updateUrl, downloadUrl, downloadSize, archiveFile, notes, notesFile, mandatory, signature, signatureFile});
    // parse, unlike process, neither prints nor ends the program on an error. That keeps the exit
    // code in this function's hands, but it also means the help option has to be handled here.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        say(parser.helpText());
        return 0;
    }
    // value(0) gives an empty string when no action was typed, so a missing action is refused by
    // the same test as an unknown one.
    const QString action = parser.positionalArguments().value(0);
    if (action != QLatin1String("add") && action != QLatin1String("list") && action != QLatin1String("remove"))
        return fail(QStringLiteral("releases: say add, list or remove (see --help)"));

    // The option wins over the environment variable, which wins over the SQLite file in the
    // default data directory. An empty value counts as not given: with --database "" the
    // environment is still consulted.
    QString databaseText = parser.value(database);
    if (databaseText.isEmpty())
        databaseText = environment.value(QStringLiteral("TOLVAR_SERVER_DATABASE"));
    if (databaseText.isEmpty())
        databaseText = QStringLiteral("sqlite:") + defaultDataDir() + QStringLiteral("/tolvar-server.db");
    QString problem;
    const std::optional<DatabaseUrl> url = parseDatabaseUrl(databaseText, &problem);
    if (!url)
        return fail(QStringLiteral("--database: ") + problem);

    // Like a server, it holds the database's shared lock: a restore running meanwhile would
    // otherwise replace the file under this write.
    std::unique_ptr<DatabaseLock> lock;
    // Only SQLite has a file that could be replaced, so for PostgreSQL the lock pointer stays
    // null. A lock that cannot be taken ends the command before the database is opened.
    if (url->engine == DatabaseUrl::Engine::Sqlite) {
        QString lockProblem;
        lock = DatabaseLock::take(url->path, DatabaseLock::Mode::Shared, &lockProblem);
        if (!lock)
            return fail(lockProblem);
    }
    // Declared after the lock, so it is destroyed first: the lock is still held while the database
    // closes.
    Database db(*url);
    try {
        db.prepare();
        if (action == QLatin1String("list")) {
            // Without --product the filter is nullopt rather than an empty string, which asks for
            // the releases of every product.
            const std::optional<QString> only = parser.isSet(product) ? std::optional<QString>(parser.value(product)) : std::nullopt;
            const std::vector<Release> found = db.read([&](Sql &sql) { return releases::list(sql, only); });
            // One line per release with tab-separated fields, so that scripts can split it; a
            // missing download URL is printed as "-" to keep the fifth field filled. With no
            // releases nothing is printed and the exit code is still 0.
            for (const Release &release : found)
                say(QStringLiteral("%1\t%2\t%3\t%4\t%5").arg(release.product, release.version,
                                                             release.mandatory ? QStringLiteral("mandatory") : QStringLiteral("optional"),
                                                             release.updateUrl, release.downloadUrl.value_or(QStringLiteral("-"))));
            return 0;
        }
        // Tested only after list has returned, because list can do without both options while add
        // and remove need them to name one release.
        if (!parser.isSet(product) || !parser.isSet(version))
            return fail(QStringLiteral("releases %1 needs --product and --version").arg(action));
        if (action == QLatin1String("remove")) {
            // The lambda's result comes back through write: false means that nothing matched,
            // which is reported as a refusal with exit code 2 so that a mistyped version does not
            // pass for a removal.
            const bool removed = db.write([&](Sql &sql) { return releases::remove(sql, parser.value(product), parser.value(version)); });
            if (!removed)
                return fail(QStringLiteral("No release %1 of %2").arg(parser.value(version), parser.value(product)));
            say(QStringLiteral("Removed %1 %2").arg(parser.value(product), parser.value(version)));
            return 0;
        }

        // The optional fields are filled in only when their option was given, so an absent option
        // stays distinct from an empty value. Nothing is stored until the whole release has been
        // assembled and checked.
        Release release;
        release.id = newUuid();
        release.product = parser.value(product);
        release.version = parser.value(version);
        release.updateUrl = parser.value(updateUrl);
        release.mandatory = parser.isSet(mandatory);
        release.createdAt = nowMs();
        if (parser.isSet(downloadUrl))
            release.downloadUrl = parser.value(downloadUrl);
        if (parser.isSet(downloadSize) && parser.isSet(archiveFile))
            return fail(QStringLiteral("Give --download-size or --archive-file, not both"));
        if (parser.isSet(downloadSize)) {
            bool ok = false;
            // The ok flag is what tells a bad number from a real 0, since toLongLong returns 0 for
            // both. 1500000 is accepted; 1.5M, an empty value or a number beyond 64 bits is
            // refused.
            const qint64 size = parser.value(downloadSize).toLongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("--download-size: a whole number of bytes"));
            release.downloadSize = size;
        }
        if (parser.isSet(archiveFile)) {
            // Only the file's size is used; its contents are not opened or compared with the
            // download URL. isFile is false for a missing path and for a directory, so both are
            // refused here.
            const QFileInfo archive(parser.value(archiveFile));
            if (!archive.isFile())
                return fail(QStringLiteral("Cannot read %1").arg(archive.filePath()));
            release.downloadSize = archive.size();
        }
        if (parser.isSet(signature) && parser.isSet(signatureFile))
            return fail(QStringLiteral("Give --signature or --signature-file, not both"));
        if (parser.isSet(signature))
            release.signature = parser.value(signature);
        if (parser.isSet(signatureFile)) {
            QFile file(parser.value(signatureFile));
            if (!file.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("Cannot read %1").arg(file.fileName()));
            // The whole file is kept as text, including its line breaks, just as --signature would
            // pass it.
            release.signature = QString::fromUtf8(file.readAll());
        }
        if (parser.isSet(notes) && parser.isSet(notesFile))
            return fail(QStringLiteral("Give --notes or --notes-file, not both"));
        if (parser.isSet(notes))
            release.notes = parser.value(notes);
        if (parser.isSet(notesFile)) {
            QFile file(parser.value(notesFile));
            if (!file.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("Cannot read %1").arg(file.fileName()));
            release.notes = QString::fromUtf8(file.readAll());
        }
        // An empty reason means the release is acceptable. The check comes before the write, so a
        // refused release leaves the stored ones as they were.
        if (const QString reason = releaseProblem(release); !reason.isEmpty())
            return fail(QStringLiteral("Release refused: ") + reason);
        try {
            db.write([&](Sql &sql) { releases::add(sql, release); });
        } catch (const DbError &error) {
            // A unique violation means this release is already stored, which the user can resolve,
            // so it gets its own message and exit code 2. Other database errors are rethrown to
            // the outer handler and end with exit code 1.
            if (error.isUniqueViolation())
                return fail(QStringLiteral("%1 %2 exists already; remove it first").arg(release.product, release.version));
            throw;
        }
        say(QStringLiteral("Added %1 %2").arg(release.product, release.version));
        return 0;
    } catch (const std::exception &error) {
        // The database URL may carry a password, so it goes through redactUrl before it is
        // printed.
        std::fprintf(stderr, "Storage %s: %s\n", redactUrl(databaseText).toLocal8Bit().constData(), error.what());
        return 1;
    }
}

} // namespace tolvar
