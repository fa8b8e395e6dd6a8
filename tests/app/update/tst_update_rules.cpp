// The update's pure rules: version comparison, the size label, plain file names, the record
// reader, the signed release comment, the archive layout, the product version and the two
// installer scripts.
#include "core/backend/api_exception.h"
#include "core/platform/app_version.h"
#include "core/update/archive_layout.h"
#include "core/update/update_info.h"
#include "core/update/update_service.h"
#include "settle.h"
#include "zip_fixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvar;

using Route = UpdateEnvironment::Route;

// Feeds texts, numbers and small archives to the update code's static functions and compares what
// comes back. Most tests come in pairs: QtTest calls the method ending in _data first to fill a
// table, then runs its partner once for each row, where QFETCH reads the columns by name and type.
// The class holds no state, so tests and rows can run in any order. Installer scripts are built
// and examined as text, not run. The archive test also needs the unzip program on the machine.
class TstUpdateRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versions_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << "1.0.0" << "1.0.1" << true;
        QTest::newRow("two pieces equal") << "1.0.0" << "1.0" << false;
        QTest::newRow("fourth piece counts") << "1.0.0" << "1.0.0.9" << true;
        QTest::newRow("four pieces, older") << "1.1.0.1" << "1.1.0" << false;
        // Pieces are compared as numbers: 9 is less than 10, so the offer is newer. Compared as
        // text, "10" would sort before "9" and the update would be missed.
        QTest::newRow("four pieces, numbers not text") << "1.1.0.9" << "1.1.0.10" << true;
        QTest::newRow("four pieces against a newer patch") << "1.1.0.1" << "1.1.1" << true;
        QTest::newRow("trailing zero piece is equal") << "1.1.0" << "1.1.0.0" << false;
        QTest::newRow("numbers, not text") << "1.2.3" << "1.10.0" << true;
        QTest::newRow("older major") << "2.0.0" << "1.9.9" << false;
        QTest::newRow("same") << "1.4.2" << "1.4.2" << false;
        // An empty current version compares like 0.0.0, so an offer above zero is newer, while
        // 0.0.0 itself in the next row is not.
        QTest::newRow("no product version") << "" << "0.0.1" << true;
        QTest::newRow("no product version, zero offered") << "" << "0.0.0" << false;
        // The third piece is the text "1+45", which is not a number and counts as 0. The offer
        // therefore reads as 1.0.0, equal to the current version. Build numbers are cut off only
        // on the product's own side, as productVersion() shows.
        QTest::newRow("build number in the offer counts as 0") << "1.0.0" << "1.0.1+45" << false;
        QTest::newRow("letters count as 0") << "1.2.0" << "1.x.5" << false;
        QTest::newRow("older minor") << "1.5.0" << "1.4.9" << false;
    }
    void versions()
    {
        QFETCH(QString, current);
        QFETCH(QString, offered);
        QFETCH(bool, newer);
        QCOMPARE(UpdateRules::_isUpdateAvailable(current, offered), newer);
    }

    // The build number after "+" is not part of the version that is compared.
    void productVersion()
    {
        QCOMPARE(FixedVersion(QStringLiteral("1.4.2+318")).version(), QStringLiteral("1.4.2"));
        QCOMPARE(FixedVersion(QStringLiteral("1.4.2")).version(), QStringLiteral("1.4.2"));
        // Comparing with the macro instead of a written-out number keeps this check valid when the
        // project's version is raised.
        QCOMPARE(FixedVersion(QString()).version(), QString());
        // This build's own version is the project's, never empty.
        QCOMPARE(ExecutableVersion().version(), QStringLiteral(TOLVAR_PROJECT_VERSION));
    }

    void sizeLabel_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("label");
        QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
        // 1572864 bytes are exactly 1.5 MB and 52429 bytes are just over 0.05 MB. The sum lies a
        // hair above 1.55 and must round up to 1.6, without depending on how an exact tie is
        // rounded.
        QTest::newRow("rounded to one decimal") << qint64(1572864 + 52429) << "1.6 MB";
        // One byte still gets a label although it rounds to 0.0. Whether there is a label depends
        // on the byte count being above zero, not on the rounded figure, so only the zero and
        // negative rows give an empty text.
        QTest::newRow("small") << qint64(1) << "0.0 MB";
        QTest::newRow("large") << qint64(250) * 1048576 << "250.0 MB";
        QTest::newRow("zero") << qint64(0) << "";
        QTest::newRow("negative") << qint64(-5) << "";
    }
    void sizeLabel()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, label);
        QCOMPARE(UpdateRules::_sizeLabel(bytes), label);
    }

    // The name comes from the last piece of the address's path. Where that piece is missing or
    // cannot serve as a plain file name on every platform, the fixed name update.zip takes its
    // place, so the caller gets a usable name for each of these addresses.
    void fileNames_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "https://cdn.example/releases/app-2.1.zip" << "app-2.1.zip";
        QTest::newRow("empty path") << "https://cdn.example" << "update.zip";
        QTest::newRow("only a slash") << "https://cdn.example/" << "update.zip";
        QTest::newRow("query is not the name") << "https://cdn.example/app-2.1.zip?token=abc&x=1" << "app-2.1.zip";
        QTest::newRow("trailing slashes dropped") << "https://cdn.example/dl/app.zip//" << "app.zip";
        // The name is taken without decoding. Decoding %2F would put a slash into it and turn one
        // file name into a folder and a file.
        QTest::newRow("percent escapes stay") << "https://cdn.example/my%20app%2Fx.zip" << "my%20app%2Fx.zip";
        // The last piece is "..", which names the parent folder and not a file, so the fallback is
        // used.
        QTest::newRow("dot dot") << "https://cdn.example/a/..%2F/.." << "update.zip";
        // %5C is an encoded backslash, a path separator on Windows. Left encoded, the dots and the
        // rest are just characters of one odd but plain name.
        QTest::newRow("encoded backslash stays plain") << "https://cdn.example/..%5C..%5Cevil.zip" << "..%5C..%5Cevil.zip";
        // On Windows a colon after a letter marks a drive, so such a name would not stay inside
        // the download folder.
        QTest::newRow("colon") << "https://cdn.example/C:evil.zip" << "update.zip";
        QTest::newRow("device name") << "https://cdn.example/CON" << "update.zip";
        // Windows reserves device names such as CON, NUL and COM1 even when an extension follows.
        // The part before the dot has to match as a whole, which is why console.zip further down
        // keeps its name.
        QTest::newRow("device name with extension") << "https://cdn.example/nul.zip" << "update.zip";
        QTest::newRow("numbered device") << "https://cdn.example/com1.zip" << "update.zip";
        QTest::newRow("not a device") << "https://cdn.example/console.zip" << "console.zip";
        // The names of the installer scripts and of the staging folder are taken by the update
        // itself, so a download may not carry them. The next row shows that letter case does not
        // matter.
        QTest::newRow("the Windows script") << "https://cdn.example/tolvar_hours_update.ps1" << "update.zip";
        QTest::newRow("the Linux script, other case") << "https://cdn.example/TOLVAR_HOURS_UPDATE.SH" << "update.zip";
        QTest::newRow("the staging folder") << "https://cdn.example/tolvar_hours_update_files" << "update.zip";
        // Windows drops a dot at the end of a file name, so the file on disk would have another
        // name than the one the program remembers.
        QTest::newRow("trailing dot") << "https://cdn.example/app.zip." << "update.zip";
    }
    void fileNames()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(UpdateService::_fileNameFor(QUrl(address)), name);
    }

    // A direct install needs an address that is present, uses https and names a host. Failing one
    // of these conditions is enough for a refusal.
    void installableArchive_data()
    {
        QTest::addColumn<QVariant>("archive"); // a null variant: none
        QTest::addColumn<bool>("direct");
        QTest::newRow("https") << QVariant(QStringLiteral("https://cdn.example/a.zip")) << true;
        QTest::newRow("none") << QVariant() << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("http") << QVariant(QStringLiteral("http://cdn.example/a.zip")) << false;
        QTest::newRow("file") << QVariant(QStringLiteral("file:///tmp/a.zip")) << false;
        // The scheme is right here, but three slashes leave the host empty. A check of the scheme
        // alone would let this row through.
        QTest::newRow("no host") << QVariant(QStringLiteral("https:///a.zip")) << false;
    }
    void installableArchive()
    {
        QFETCH(QVariant, archive);
        QFETCH(bool, direct);
        // The table carries the optional address as a QVariant: a null variant becomes nullopt,
        // and anything else is handed on as its text.
        const std::optional<QString> value = archive.isNull() ? std::nullopt : std::optional<QString>(archive.toString());
        QCOMPARE(UpdateRules::_canInstallDirectly(value), direct);
    }

    // The expected text joins six fields with "|": version, update address, notes, mandatory flag,
    // download address and signature, with "-" for an optional text that is absent. The first row
    // also carries an unknown key, "x", which is ignored.
    void recordReader_data()
    {
        QTest::addColumn<QByteArray>("record"); // JSON with single quotes for double
        QTest::addColumn<QString>("read"); // what was read, or "TypeError"
        QTest::newRow("full") << QByteArray("{'latest_version':'1.2.0','update_url':'https://t.example/1.2','release_notes':'Faster',"
                                            "'is_mandatory':true,'download_url':'https://t.example/a.zip','signature':'sig','x':1}")
                              << "1.2.0|https://t.example/1.2|Faster|true|https://t.example/a.zip|sig";
        // For the optional fields null means the same as a missing key, and a mandatory flag of
        // null reads as false. The next row leaves the keys out and expects the same text.
        QTest::newRow("nulls") << QByteArray("{'latest_version':'1.2.0','update_url':'u','release_notes':null,'is_mandatory':null,"
                                             "'download_url':null,'signature':null}")
                               << "1.2.0|u|-|false|-|-";
        QTest::newRow("only the required") << QByteArray("{'latest_version':'1.2.0','update_url':'u'}") << "1.2.0|u|-|false|-|-";
        // update_url is required even when the record has a download address, so one address does
        // not stand in for the other.
        QTest::newRow("no update_url") << QByteArray("{'latest_version':'1.2.0','download_url':'https://t.example/a.zip'}")
                                       << "TypeError";
        // Values of the wrong type are refused and not converted: the number 1.2 does not become
        // the text "1.2".
        QTest::newRow("version not a text") << QByteArray("{'latest_version':1.2,'update_url':'u'}") << "TypeError";
        QTest::newRow("mandatory as text") << QByteArray("{'latest_version':'1','update_url':'u','is_mandatory':'yes'}")
                                           << "TypeError";
        QTest::newRow("signature not a text") << QByteArray("{'latest_version':'1','update_url':'u','signature':[1]}")
                                              << "TypeError";
        QTest::newRow("size not a number") << QByteArray("{'latest_version':'1','update_url':'u','download_size':'9'}")
                                           << "TypeError";
        // The size is not part of the joined text, so this table only checks that bad sizes are
        // refused. publishedSize() checks the value that is read.
        QTest::newRow("negative size") << QByteArray("{'latest_version':'1','update_url':'u','download_size':-1}") << "TypeError";
        QTest::newRow("not an object") << QByteArray("['1.2.0']") << "TypeError";
    }
    void recordReader()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, read);
        const auto shown = [](const std::optional<QString> &value) { return value.value_or(QStringLiteral("-")); };
        QString got;
        try {
            // Every single quote becomes a double quote before parsing, so no value in the table
            // may contain an apostrophe.
            const UpdateInfo info = UpdateInfo::fromJson(Json::parse(QByteArray(record).replace('\'', '"').constData()));
            got = QStringList{info.latestVersion, info.updateUrl, shown(info.releaseNotes),
                              info.mandatory ? QStringLiteral("true") : QStringLiteral("false"), shown(info.downloadUrl),
                              shown(info.signature)}
                      .join(QLatin1Char('|'));
        } catch (...) {
            // The error's kind goes into the same string as a successful reading, so one
            // comparison serves both. A record that is wrongly accepted then fails with its fields
            // shown next to the expected "TypeError".
            got = TestSupport::errorKind(std::current_exception());
        }
        QCOMPARE(got, read);
    }

    // A missing download_size has to stay distinct from a size of 0, so the field is an empty
    // optional in that case.
    void publishedSize()
    {
        const UpdateInfo info = UpdateInfo::fromJson(Json::parse(R"({"latest_version":"1","update_url":"u","download_size":1234})"));
        QCOMPARE(info.downloadSize, std::optional<qint64>(1234));
        QVERIFY(!UpdateInfo::fromJson(Json::parse(R"({"latest_version":"1","update_url":"u"})")).downloadSize);
    }

    // The trusted comment scripts/sign-release writes, and nothing looser.
    void releaseComment_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("read"); // "version platform", or "-"
        QTest::newRow("three pieces") << "tolvar-hours 1.2.0 linux-x86_64" << "1.2.0 linux-x86_64";
        QTest::newRow("four pieces") << "tolvar-hours 1.1.0.1 windows-x86_64" << "1.1.0.1 windows-x86_64";
        // This is the form minisign writes when it is given no trusted comment. It names neither a
        // version nor a platform to compare, so it does not count as a release comment.
        QTest::newRow("minisign's default comment") << "timestamp:1797323360\tfile:a.zip\thashed" << "-";
        QTest::newRow("another product") << "other-app 1.2.0 linux-x86_64" << "-";
        QTest::newRow("no platform") << "tolvar-hours 1.2.0" << "-";
        // The whole comment has to match. A reader that stopped after the platform would accept
        // this row.
        QTest::newRow("something after") << "tolvar-hours 1.2.0 linux-x86_64 extra" << "-";
        QTest::newRow("letters in the version") << "tolvar-hours 1.2.0-beta linux-x86_64" << "-";
    }
    void releaseComment()
    {
        QFETCH(QString, comment);
        QFETCH(QString, read);
        const std::optional<UpdateRules::SignedRelease> release = UpdateRules::parseReleaseComment(comment);
        QCOMPARE(release ? release->version + QLatin1Char(' ') + release->platform : QStringLiteral("-"), read);
        // This check and the next do not depend on the row; they tie the writer to the reader. The
        // fixed text pins the format itself, which a round trip alone would not, since both sides
        // could change together.
        QCOMPARE(UpdateRules::releaseComment(QStringLiteral("1.2.0"), QStringLiteral("linux-x86_64")),
                 QStringLiteral("tolvar-hours 1.2.0 linux-x86_64"));
        // Also proves that the label of the platform running the test is one the reader accepts. A
        // label with a space in it, for example, would split into two pieces and be refused.
        QVERIFY(UpdateRules::parseReleaseComment(UpdateRules::releaseComment(QStringLiteral("3.4.5"), UpdateRules::thisPlatform())));
    }

    // Only the one documented top folder with the program at its place; anything the installer
    // would spread elsewhere is refused.
    void archiveLayout_data()
    {
        using ZipFixture::Entry;
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QString>("problem"); // a piece of the reason; empty: accepted
        const QString program = QStringLiteral("bin/tolvar-hours");
        QTest::newRow("as packaged") << ZipFixture::release(program) << QString();
        // There is just one top folder here, but it is bin and not tolvar-hours. Being the only
        // one is not enough; the name has to fit as well.
        QTest::newRow("only bin/") << ZipFixture::archive({{QStringLiteral("bin/"), {}}, {QStringLiteral("bin/tolvar-hours"), "x"}})
                                   << QStringLiteral("outside its one top folder");
        QTest::newRow("two top folders")
            << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"}, {QStringLiteral("share/x"), "y"}})
            << QStringLiteral("outside its one top folder");
        QTest::newRow("a file beside the top folder")
            << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"}, {QStringLiteral("README"), "y"}})
            << QStringLiteral("outside its one top folder");
        // The name starts inside the top folder, so a check of its beginning would pass it.
        // Followed step by step, the first ".." returns to the unpacking folder and the second
        // leaves it.
        QTest::newRow("dot dot")
            << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"}, {QStringLiteral("tolvar-hours/../../.profile"), "y"}})
            << QStringLiteral("out of its folder");
        // Backslashes count as separators too, because Windows treats them so. Read as ordinary
        // characters, they would make this one harmless-looking file name.
        QTest::newRow("dot dot with backslashes")
            << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"}, {QStringLiteral("tolvar-hours\\..\\..\\evil.dll"), "y"}})
            << QStringLiteral("out of its folder");
        QTest::newRow("absolute path")
            << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"}, {QStringLiteral("/etc/cron.d/x"), "y"}})
            << QStringLiteral("absolute path");
        // A drive letter makes a path absolute on Windows although it does not begin with a slash.
        QTest::newRow("drive letter")
            << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"}, {QStringLiteral("C:/Windows/x.dll"), "y"}})
            << QStringLiteral("absolute path");
        // The true in the second entry marks it as a symbolic link, and the entry's content,
        // "/home", is the link's target. Files unpacked through such a link would land outside the
        // install folder.
        QTest::newRow("symbolic link")
            << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"},
                                    {QStringLiteral("tolvar-hours/share"), "/home", true}})
            << QStringLiteral("symbolic link");
        QTest::newRow("program missing") << ZipFixture::release(QStringLiteral("bin/other")) << QStringLiteral("does not hold the program");
        // The text begins with "PK" like a real ZIP file, so looking at the first two letters is
        // not enough to recognise one.
        QTest::newRow("not a zip") << QByteArray("PK but not really a zip archive at all") << QStringLiteral("not a ZIP");
    }
    void archiveLayout()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.zip"));
        QVERIFY(ZipFixture::write(path, zip));
        const QString found = ArchiveLayout::problem(path, QStringLiteral("bin/tolvar-hours"));
        if (problem.isEmpty())
            QVERIFY2(found.isEmpty(), qPrintable(found));
        else
            QVERIFY2(found.contains(problem), qPrintable(found));
        // The fixture is a ZIP file as unzip reads it: the names the check read are the ones
        // unzip would write.
        if (!problem.startsWith(QLatin1String("not a ZIP"))) {
            // With -Z1 unzip lists the entry names, one to a line, and unpacks nothing. If unzip
            // is not installed, waitForFinished() returns false and the row fails instead of being
            // skipped.
            QProcess unzip;
            unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
            QVERIFY(unzip.waitForFinished(10000));
            // Names and order must agree, also for the archives refused above: entryNames()
            // reports what the file holds and leaves the judgement to problem().
            QCOMPARE(QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                     *ArchiveLayout::entryNames(path, nullptr));
        }
    }

    // The result is the program's path below the archive's top folder. On the shell route the
    // program sits in bin, so that folder stays in the path; on the PowerShell route it lies
    // directly in the top folder.
    void programInArchive()
    {
        QCOMPARE(UpdateService::_programInArchive(QStringLiteral("/opt/tolvar/bin/tolvar-hours"), Route::posixShell),
                 QStringLiteral("bin/tolvar-hours"));
        QCOMPARE(UpdateService::_programInArchive(QStringLiteral("C:/Program Files/Tolvar/tolvar-hours.exe"), Route::powerShell),
                 QStringLiteral("tolvar-hours.exe"));
    }

    // This is the counterpart of programInArchive(): for the shell layout, the folder found here
    // plus the path found there gives the running program again, /opt/tolvar plus
    // bin/tolvar-hours.
    void installFolder()
    {
        QCOMPARE(UpdateService::_installFolder(QStringLiteral("/opt/tolvar/bin/tolvar-hours"), Route::posixShell),
                 QStringLiteral("/opt/tolvar"));
        // Only a last folder called bin is stepped over. Going up a level regardless would give
        // /opt and install over the parent folder.
        QCOMPARE(UpdateService::_installFolder(QStringLiteral("/opt/tolvar/tolvar-hours"), Route::posixShell),
                 QStringLiteral("/opt/tolvar"));
        // The PowerShell route has no bin level, so the program's own folder is the install folder
        // even when it happens to be called bin.
        QCOMPARE(UpdateService::_installFolder(QStringLiteral("/opt/tolvar/bin/tolvar-hours"), Route::powerShell),
                 QStringLiteral("/opt/tolvar/bin"));
    }

    // Every value is one single-quoted PowerShell text; every kind of single quote PowerShell
    // knows is written twice inside it.
    void windowsScriptQuoting_data()
    {
        QTest::addColumn<QString>("installFolder");
        QTest::addColumn<QString>("quotedFolder");
        QTest::newRow("plain") << QStringLiteral("C:\\Program Files\\Tolvar") << QStringLiteral("C:\\Program Files\\Tolvar");
        QTest::newRow("single quote") << QStringLiteral("C:\\Users\\O'Brien\\Tolvar") << QStringLiteral("C:\\Users\\O''Brien\\Tolvar");
        // Brackets are wildcards to PowerShell commands that take -Path, but quoting does not
        // change them. They work because the script passes its paths with -LiteralPath, which
        // windowsScriptStopsAtTheFirstError() checks.
        QTest::newRow("brackets stay literal") << QStringLiteral("C:\\Users\\[x]\\Tolvar") << QStringLiteral("C:\\Users\\[x]\\Tolvar");
        // Each typographic quote is doubled as itself and not turned into a plain one, so the
        // folder keeps its real name. The literal is split before "Arcy" because A is a
        // hexadecimal digit and would otherwise be read as part of the \x99 escape.
        QTest::newRow("typographic quotes") << QString::fromUtf8("C:\\Users\\Jos\xC3\xA9\\D\xE2\x80\x99" "Arcy\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9B")
                                            << QString::fromUtf8("C:\\Users\\Jos\xC3\xA9\\D\xE2\x80\x99\xE2\x80\x99" "Arcy"
                                                                 "\xE2\x80\x98\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B");
    }
    void windowsScriptQuoting()
    {
        QFETCH(QString, installFolder);
        QFETCH(QString, quotedFolder);
        UpdateService::ScriptValues values;
        values.archive = QStringLiteral("C:\\Temp\\app-2.1.zip");
        values.installFolder = installFolder;
        values.executable = installFolder + QStringLiteral("\\tolvar-hours.exe");
        values.processId = 4242;
        values.staging = QStringLiteral("C:\\Temp\\tolvar_hours_update_files");
        values.sha256 = QStringLiteral("ab12");
        values.log = QStringLiteral("C:\\Temp\\tolvar_hours_update.log");
        const QByteArray script = UpdateService::_windowsScript(values);
        // Windows PowerShell reads a script without this mark in the system's ANSI code page,
        // which would garble a folder name with letters such as é.
        QVERIFY2(script.startsWith("\xEF\xBB\xBF"), "written with a UTF-8 byte-order mark");
        QVERIFY(script.endsWith("}\n"));
        QVERIFY(!script.contains('\r'));
        // Cutting the mark's three bytes leaves plain lines. contains() on the list compares whole
        // lines, so nothing may follow a closing quote, and the spaces that align the equals signs
        // in the template count as well.
        const QStringList lines = QString::fromUtf8(script.mid(3)).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("$zip        = 'C:\\Temp\\app-2.1.zip'")));
        QVERIFY(lines.contains(QStringLiteral("$installDir = '") + quotedFolder + QStringLiteral("'")));
        QVERIFY(lines.contains(QStringLiteral("$exePath    = '") + quotedFolder + QStringLiteral("\\tolvar-hours.exe'")));
        // The process id is a bare number here, unlike the texts around it. The shell script
        // quotes it, as linuxScriptQuotesValues() shows.
        QVERIFY(lines.contains(QStringLiteral("$appPid     = 4242")));
        QVERIFY(lines.contains(QStringLiteral("$sha256     = 'ab12'")));
    }

    // The scripts are their resource templates with each place filled by its quoted value and
    // nothing else changed; a value that looks like a place is not filled again.
    void scriptsAreTheirTemplatesFilledIn_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("quotedFolder"); // the folder as the script's language quotes it
        QTest::newRow("Windows, plain") << true << QStringLiteral("C:\\App") << QStringLiteral("'C:\\App'");
        QTest::newRow("Windows, quote") << true << QStringLiteral("C:\\O'Brien") << QStringLiteral("'C:\\O''Brien'");
        // Places have to be filled in one pass. Replacing them one after another would find
        // @STAGING@ inside the folder just inserted and put the staging value 's' into the middle
        // of the path.
        QTest::newRow("Windows, a place's name") << true << QStringLiteral("C:\\@STAGING@") << QStringLiteral("'C:\\@STAGING@'");
        QTest::newRow("Linux, plain") << false << QStringLiteral("/opt/app") << QStringLiteral("'/opt/app'");
        // In sh a single-quoted text cannot contain a single quote, so o'b becomes o'\''b: close
        // the text, add an escaped quote, open it again. The $(touch x) needs no change, since
        // nothing is expanded between single quotes.
        QTest::newRow("Linux, command substitution") << false << QStringLiteral("/h/o'b/$(touch x)")
                                                     << QStringLiteral("'/h/o'\\''b/$(touch x)'");
        QTest::newRow("Linux, a place's name") << false << QStringLiteral("/h/@SHA256@") << QStringLiteral("'/h/@SHA256@'");
    }
    void scriptsAreTheirTemplatesFilledIn()
    {
        QFETCH(bool, windows);
        QFETCH(QString, folder);
        QFETCH(QString, quotedFolder);
        // The values are given by position, so this list follows the order of the struct's fields.
        // They all differ, so two places filled with each other's value would show in the
        // comparison.
        const UpdateService::ScriptValues values{QStringLiteral("a.zip"), folder, QStringLiteral("t.exe"), 4242,
                                                 QStringLiteral("s"), QStringLiteral("ab12"), QStringLiteral("l"),
                                                 windows ? QStringList{} : QStringList{QStringLiteral("--ca-file"), QStringLiteral("c.pem")}};
        // The restart arguments bring their own leading space. With none to pass, the place
        // vanishes without leaving a gap in the command.
        const QHash<QString, QString> expected{
            {QStringLiteral("ARCHIVE"), QStringLiteral("'a.zip'")},
            {QStringLiteral("INSTALL_FOLDER"), quotedFolder},
            {QStringLiteral("EXECUTABLE"), QStringLiteral("'t.exe'")},
            {QStringLiteral("PROCESS_ID"), windows ? QStringLiteral("4242") : QStringLiteral("'4242'")},
            {QStringLiteral("STAGING"), QStringLiteral("'s'")},
            {QStringLiteral("SHA256"), QStringLiteral("'ab12'")},
            {QStringLiteral("LOG"), QStringLiteral("'l'")},
            {QStringLiteral("RESTART_ARGUMENTS"), QStringLiteral(" '--ca-file' 'c.pem'")},
        };
        QFile file(QStringLiteral(":/installer/") + (windows ? UpdateService::kWindowsScript : UpdateService::kLinuxScript));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll());
        QString filled;
        QStringList places;
        static const QRegularExpression place(QStringLiteral("@([A-Z_0-9]+)@"));
        qsizetype from = 0;
        // Builds the expected script independently: the text up to each place is copied, then the
        // quoted value is added. Matching runs over the untouched template, so inserted values are
        // not searched.
        for (auto match = place.globalMatch(source); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            // An unknown place has to stop the test here, because value() would return an empty
            // text for it and the place would silently disappear from the expected script.
            QVERIFY2(expected.contains(found.captured(1)), qPrintable(found.captured(0)));
            places << found.captured(1);
            filled += source.mid(from, found.capturedStart() - from) + expected.value(found.captured(1));
            from = found.capturedEnd();
        }
        filled += source.mid(from);
        // Every value the script needs has its place, once.
        QStringList wanted{QStringLiteral("ARCHIVE"), QStringLiteral("INSTALL_FOLDER"), QStringLiteral("EXECUTABLE"),
                           QStringLiteral("PROCESS_ID"), QStringLiteral("STAGING"), QStringLiteral("SHA256")};
        // Only the Windows script has a place for its log file, and only the Linux script has one
        // for restart arguments. Sorting keeps duplicates, so a place used twice fails the
        // comparison just like a missing one.
        wanted << (windows ? QStringLiteral("LOG") : QStringLiteral("RESTART_ARGUMENTS"));
        places.sort();
        wanted.sort();
        QCOMPARE(places, wanted);

        const QByteArray script = windows ? UpdateService::_windowsScript(values) : UpdateService::_linuxScript(values);
        QCOMPARE(QString::fromUtf8(windows ? script.mid(3) : script), filled);
    }

    // What the Windows installer must do, read from its text: it stops at the first error and
    // reports it, touches paths only literally, waits for this process (not any of that name),
    // checks the archive again and takes only the top folder.
    void windowsScriptStopsAtTheFirstError()
    {
        UpdateService::ScriptValues values{QStringLiteral("C:\\T\\a.zip"), QStringLiteral("C:\\App"), QStringLiteral("C:\\App\\t.exe"),
                                           777, QStringLiteral("C:\\T\\s"), QStringLiteral("ff00"), QStringLiteral("C:\\T\\log"), {}};
        const QString script = QString::fromUtf8(UpdateService::_windowsScript(values).mid(3));
        // Many PowerShell commands report an error and carry on by default. With Stop, such an
        // error ends the try block and reaches the catch that logs it.
        QVERIFY(script.contains(QStringLiteral("$ErrorActionPreference = 'Stop'\n")));
        QVERIFY2(!script.contains(QStringLiteral("SilentlyContinue")), "no error is ignored");
        QVERIFY(script.contains(QStringLiteral("\ntry {\n")) && script.contains(QStringLiteral("\n} catch {\n")));
        QVERIFY(script.contains(QStringLiteral("Add-Content -LiteralPath $logFile")));
        QVERIFY(script.contains(QStringLiteral("exit 1\n")));

        // Wait for this process by its id.
        QVERIFY(script.contains(QStringLiteral("GetProcessById($appPid)")));
        // The limit is in milliseconds, so the script waits at most 30 seconds for the program to
        // end.
        QVERIFY(script.contains(QStringLiteral("WaitForExit(30000)")));
        // Looking the process up by name would also catch other running copies of the program. The
        // check covers the whole text, so the script cannot use a -Name parameter for anything
        // else either.
        QVERIFY(!script.contains(QStringLiteral("-Name")));
        QVERIFY(!script.contains(QStringLiteral("GetFileNameWithoutExtension")));

        // Every path command takes its path literally; none takes a wildcard path.
        static const QRegularExpression pathCommand(QStringLiteral("(Remove-Item|Copy-Item|Expand-Archive|Get-ChildItem|Test-Path|"
                                                                   "Get-FileHash|Add-Content|Join-Path|Set-Location|Move-Item)\\s+(-\\w+)"));
        // The pattern captures a command and the parameter right after it, so -LiteralPath has to
        // come first in each call written with a named parameter. The count guards the loop: if
        // the pattern stopped matching, no comparison would run and the test would pass without
        // checking anything.
        int commands = 0;
        for (auto match = pathCommand.globalMatch(script); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            QCOMPARE(found.captured(2), QStringLiteral("-LiteralPath"));
            ++commands;
        }
        QVERIFY(commands >= 8);
        QVERIFY(!script.contains(QStringLiteral(" -Path ")));
        // This holds for the entire script, so even a comment in the template may not contain an
        // asterisk.
        QVERIFY(!script.contains(QLatin1Char('*')));

        // The archive the app checked, and only the top folder.
        const qsizetype hash = script.indexOf(QStringLiteral("Get-FileHash -LiteralPath $zip -Algorithm SHA256"));
        const qsizetype compare = script.indexOf(QStringLiteral("if ($hash -ne $sha256) { throw"));
        const qsizetype unpack = script.indexOf(QStringLiteral("Expand-Archive -LiteralPath $zip"));
        const qsizetype top = script.indexOf(QStringLiteral("'tolvar-hours'"));
        const qsizetype copy = script.indexOf(QStringLiteral("Copy-Item"));
        // indexOf() gives -1 for a missing piece, so this chain proves both that all five are
        // there and that they come in this order. The hash must be compared before anything is
        // unpacked, and the copy must come after the top folder is chosen. Each search finds the
        // first occurrence, so an earlier mention, even in a comment, would break the order.
        QVERIFY(hash > 0 && hash < compare && compare < unpack && unpack < top && top < copy);
        // Windows marks symbolic links and junctions with this attribute, and the script has to
        // mention it.
        QVERIFY(script.contains(QStringLiteral("ReparsePoint")));
    }

    // The restarted program keeps the backend it was started with, never a one-time link.
    void restartArguments()
    {
        // An option may be followed by its value as a separate argument or joined to it with "=";
        // both forms are kept in order. The reset link is dropped, since opening it again after
        // the restart would repeat a finished action.
        QCOMPARE(UpdateService::_settingsArguments({QStringLiteral("--api-base-url"), QStringLiteral("https://a.example/api"),
                                                    QStringLiteral("tolvar-hours://reset-password?token=x"),
                                                    QStringLiteral("--ca-file=/etc/ca.pem")}),
                 (QStringList{QStringLiteral("--api-base-url"), QStringLiteral("https://a.example/api"),
                              QStringLiteral("--ca-file=/etc/ca.pem")}));
        UpdateService::ScriptValues values{QStringLiteral("/a.zip"), QStringLiteral("/i"), QStringLiteral("/i/bin/t"), 1,
                                           QStringLiteral("/s"), QStringLiteral("ab"), QStringLiteral("/l"),
                                           {QStringLiteral("--ca-file"), QStringLiteral("/o'k.pem")}};
        const QByteArray script = UpdateService::_linuxScript(values);
        // setsid starts the program in a session of its own and the ampersand puts it in the
        // background, so it does not end with the script. The redirections detach it from the
        // script's input and output.
        QVERIFY(script.contains("setsid \"$exePath\" '--ca-file' '/o'\\''k.pem' </dev/null >/dev/null 2>&1 &\n"));
    }

    // Every inserted value is one single-quoted word for sh, whatever it holds.
    void linuxScriptQuotesValues()
    {
        // The folder combines a single quote, a command substitution, backticks, double quotes and
        // spaces. Only the single quote needs rewriting, so the expected line below differs from
        // this text in that one spot.
        const QString folder = QStringLiteral("/home/o'brien/$(touch pwned) `x` \"y\"");
        const QByteArray script = UpdateService::_linuxScript({folder + QStringLiteral("/a.zip"), folder,
                                                               folder + QStringLiteral("/bin/tolvar-hours"), 4242,
                                                               folder + QStringLiteral("/staging"), QStringLiteral("ab12"),
                                                               folder + QStringLiteral("/log"), {}});
        QVERIFY(script.startsWith("#!/bin/sh\n"));
        // With these options the script stops at a failing command and at the use of an unset
        // variable, instead of going on with an empty path.
        QVERIFY(script.contains("\nset -eu\n"));
        QVERIFY(script.contains("sha256='ab12'\n"));
        // Signal 0 is not delivered; kill only reports whether the process still exists, so the
        // loop waits for the program without disturbing it.
        QVERIFY(script.contains("while kill -0 \"$pid\""));
        QVERIFY(script.contains("installDir='/home/o'\\''brien/$(touch pwned) `x` \"y\"'\n"));
        QVERIFY(script.contains("pid='4242'\n"));
        // With no restart arguments, exactly one space is left between the program and the
        // redirection.
        QVERIFY(script.contains("setsid \"$exePath\" </dev/null"));
        QVERIFY(script.endsWith("\n"));
    }
};

// The guiless form creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TstUpdateRules)
#include "tst_update_rules.moc"
