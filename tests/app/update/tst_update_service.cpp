// The update service against a local HTTPS server with a test CA: the streamed download and
// its failures, the signature check, the rules an archive must pass before anything is
// installed, and both install routes (the Linux one run for real).
#include "core/backend/api_client.h"
#include "core/update/update_service.h"
#include "download_server.h"
#include "fake_backend.h"
#include "recording_launcher.h"
#include "release_signing.h"
#include "settle.h"
#include "test_helpers.h"
#include "zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tolvar;

using namespace std::chrono_literals;
using Route = DownloadServer::Route;
using TestSupport::failureOf;

// Lets a whole Route be one data column, since addColumn and QFETCH carry values by their meta
// type. The macro specialises a template of Qt's, so it has to stay at global scope, outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(DownloadServer::Route)

namespace {

// One call of the progress callback. The fields stand in the callback's argument order because the
// tests fill them with a braced list; swapping received and total would still compile and mix up
// the numbers.
struct ProgressCall
{
    double fraction;
    qint64 received;
    qint64 total;
};

// Test bytes that can be computed again. Byte i is (31 * i + 7) % 251, so they run 7, 38, 69 and
// so on and repeat only after 251 bytes. That period fits no 1024-byte block, so a lost or doubled
// 100 KiB piece shifts everything after it and a comparison shows it.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) % 251);
    return bytes;
}

// A file that cannot be opened reads as the nine bytes "<missing>", not as empty, so a comparison
// with an empty file fails when there is no file. For the same reason a caller waiting for content
// has to ask whether the file exists first.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent folders, replaces earlier content and counts a short write as a failure. With
// the default, empty permissions the file keeps the mode the system gave it; otherwise the result
// is that of setting the mode.
bool writeAll(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions ? file.setPermissions(permissions) : true;
}

// A null exception pointer means success and becomes "none", so rows that succeed and rows that
// fail can be compared by the same check.
QString failureText(const std::exception_ptr &error) { return error ? errorText(error) : QStringLiteral("none"); }

// 2^40 bytes, far more than any body served here, so the tests that pass it never meet the size
// limit. The shift is done on a qint64 because 40 places would overflow an int.
constexpr qint64 kNoCap = qint64(1) << 40;

// Mode 0755. The scripts that stand in for the program need the execute bits, or they could not be
// started after an install.
const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

} // namespace

// The server and the signing key live for the whole run, while the folder and the launcher are new
// for each test and row. A typical test serves a signed archive, builds an offer and an
// environment for it, runs downloadAndInstall() and then looks at the error, the files and what
// the launcher recorded. Routes and recorded requests stay from one test to the next, so request
// counts are compared with a count taken just before.
class TstUpdateService : public QObject
{
    Q_OBJECT

    DownloadServer m_server;
    ReleaseSigning m_signing;
    // Holds the key made once in initTestCase(), and the scratch file that gets signed. It is
    // apart from m_dir because that folder is replaced before every test, and the key has to
    // outlast it.
    QTemporaryDir m_keys;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared with the environment handed to the service, so what the service starts or quits
    // through its copy can be read here afterwards.
    std::shared_ptr<RecordingLauncher> m_launcher;

    // A complete environment that a test may change before use, as it is returned by value. It
    // needs the folder and launcher made by init(). The route is a parameter and not taken from
    // the platform, so the PowerShell route can be tested on any system.
    UpdateEnvironment environment(UpdateEnvironment::Route route) const
    {
        UpdateEnvironment env;
        env.route = route;
        env.launcher = m_launcher;
        env.publicKey = m_signing.publicKey();
        env.tls = m_server.clientTls();
        // The space is deliberate work for the code under test: the path has to survive as one
        // argument on the command line and inside the generated script.
        env.folder = m_dir->filePath(QStringLiteral("update folder"));
        env.executablePath = m_dir->filePath(QStringLiteral("install/bin/tolvar-hours"));
        // This test program's own id, which is fine while the launcher only records. A test that
        // runs the script for real puts a child's id here, because the script waits for that
        // process to end.
        env.processId = QCoreApplication::applicationPid();
        env.currentVersion = QStringLiteral("1.1.0");
        env.stallTimeout = 3s; // a good download on a loaded machine never reads as stalled
        env.quitDelay = 50ms;
        return env;
    }

    // An archive served at `path`, and its signature by the test key as `version` for `platform`.
    QString serveSigned(const QString &path, const QByteArray &archive, const QString &version = QStringLiteral("1.2.0"),
                        const QString &platform = QString())
    {
        m_server.route(path, Route::ok(archive));
        // Signing works on a file, so the bytes are written to one scratch file that each call
        // overwrites. Only the returned signature text is kept.
        const QString file = m_keys.filePath(QStringLiteral("signed.zip"));
        if (!writeAll(file, archive))
            return {};
        QString error;
        const QString signature = m_signing.sign(file, &error, version, platform);
        // The reason is printed here and the caller gets an empty string to check. QVERIFY cannot
        // be used in this function because it returns without a value.
        if (signature.isEmpty())
            qWarning() << error;
        return signature;
    }

    // The default version matches that of serveSigned() and is newer than the 1.1.0 in
    // environment(), so an offer with defaults passes the version rules. The signature is optional
    // so that a missing one can be told from a text that is no signature. No download size is set;
    // the rows that need one add it.
    UpdateInfo offerOf(const QString &path, std::optional<QString> signature, const QString &version = QStringLiteral("1.2.0"))
    {
        UpdateInfo offer;
        offer.latestVersion = version;
        offer.updateUrl = QStringLiteral("https://tolvar.example/releases/") + version;
        offer.downloadUrl = m_server.url(path).toString();
        offer.signature = std::move(signature);
        return offer;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // If either step fails, Qt Test runs none of the test functions, so they can rely on a
        // listening server and a usable key.
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY2(m_signing.makeKey(m_keys.path(), &error), qPrintable(error));
    }

    // Runs before each test function and before each data row. Replacing the pointer destroys the
    // old QTemporaryDir, which deletes its folder, so no row sees files or recorded starts of the
    // row before.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_launcher = std::make_shared<RecordingLauncher>();
    }

    void download_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<qint64>("written"); // bytes in the file afterwards; -1: the earlier file untouched
        QTest::addColumn<bool>("fractions"); // progress carries a fraction

        const QByteArray body = pattern(700 * 1024);
        Route paced = Route::ok(body);
        // The 700 KiB go out as seven pieces with 20 ms between them. That is slow enough for
        // progress to be seen midway and far below the 400 ms that download() allows without data.
        paced.pieceBytes = 100 * 1024;
        paced.pieceDelayMs = 20;
        QTest::newRow("200 with a length") << paced << QStringLiteral("none") << qint64(body.size()) << true;

        Route unannounced = paced;
        // Without an announced length the bytes received are still counted, but total and fraction
        // are expected to stay 0.
        unannounced.announceLength = false;
        QTest::newRow("200 without a length") << unannounced << QStringLiteral("none") << qint64(body.size()) << false;

        // Success with nothing in it still replaces the earlier file, which must end up with size
        // 0. No progress call is expected, since each call has to report more than 0 bytes.
        Route empty = Route::ok(QByteArray());
        QTest::newRow("200, empty") << empty << QStringLiteral("none") << qint64(0) << false;

        Route missing;
        missing.status = 404;
        // An error page has a body too. The row expects -1, so none of these bytes may reach the
        // file and the earlier download must still be there.
        missing.body = "<html>not here</html>";
        QTest::newRow("404") << missing << UpdateService::notDownloaded(404) << qint64(-1) << false;

        Route failing = missing;
        failing.status = 500;
        QTest::newRow("500") << failing << UpdateService::notDownloaded(500) << qint64(-1) << false;

        Route shortBody = Route::ok(pattern(300 * 1024));
        // 300 KiB arrive of 600 KiB announced, so the last progress call must report a fraction of
        // 0.5. What did arrive stays in the file, and the failure is that of a broken transfer.
        shortBody.announcedLength = 600 * 1024;
        QTest::newRow("short body") << shortBody << UpdateService::kInterrupted << qint64(300 * 1024) << true;

        Route stall = Route::ok(pattern(300 * 1024));
        // The server goes quiet after 100 KiB of 300. Those 100 KiB stay in the file, and the last
        // fraction is a third.
        stall.stallAfter = 100 * 1024;
        QTest::newRow("stall after some bytes") << stall << UpdateService::kUnreachable << qint64(100 * 1024) << true;

        Route silent = stall;
        // Differs from the 404 row in what happens to the file: here it is expected to be emptied
        // (0), there to be left alone (-1).
        silent.stallAfter = 0;
        QTest::newRow("stall before any byte") << silent << UpdateService::kUnreachable << qint64(0) << false;
    }
    void download()
    {
        QFETCH(Route, route);
        QFETCH(QString, failure);
        QFETCH(qint64, written);
        QFETCH(bool, fractions);
        m_server.route(QStringLiteral("/a.zip"), route);
        // The backend's bearer token never travels with the archive request.
        FakeBackend backend;
        TestSupport::useFakeBackend(backend);
        // Signing in gives the application a token that could be sent along. Without it, the check
        // for an empty Authorization header below would prove nothing.
        TestSupport::signIn(QStringLiteral("secret-access"));

        const QString file = m_dir->filePath(QStringLiteral("a.zip"));
        // The earlier content is what lets the rows tell a file that was never touched from one
        // that was opened and emptied.
        QVERIFY(writeAll(file, "earlier download"));
        QList<ProgressCall> calls;
        const std::exception_ptr error = failureOf(UpdateService::_download(
            m_server.url(QStringLiteral("/a.zip")), file,
            [&](double fraction, qint64 received, qint64 total) { calls.append({fraction, received, total}); },
            m_server.clientTls(), 400ms, kNoCap));

        QCOMPARE(failureText(error), failure);
        const QByteArray content = readAll(file);
        if (written < 0) {
            QCOMPARE(content, QByteArray("earlier download"));
            QVERIFY(calls.isEmpty());
        } else {
            QCOMPARE(content.size(), written);
            // The file must hold exactly the start of the body: all of it for a complete download,
            // the first 100 KiB for the one that stalls.
            QCOMPARE(content, route.body.left(written));
        }
        // The file was closed: it can be replaced at once (a second open for writing works
        // anywhere; on Windows an open handle would refuse it).
        QVERIFY(QFile(file).open(QIODevice::ReadWrite));

        // Starting from 0 and asking for strictly more each time rules out calls without news,
        // such as a report of 0 bytes or the same count twice.
        qint64 previous = 0;
        for (const ProgressCall &call : calls) {
            QVERIFY(call.received > previous);
            previous = call.received;
            // A negative announcedLength means the server announces the real size of the body. For
            // the short body it is 600 KiB, so the total has to follow the header and not what was
            // sent.
            QCOMPARE(call.total, fractions ? qint64(route.announcedLength >= 0 ? route.announcedLength : route.body.size()) : 0);
            QCOMPARE(call.fraction, fractions ? double(call.received) / double(call.total) : 0.0);
        }
        if (written > 0) {
            QCOMPARE(calls.last().received, written);
            // Pieces that arrive together (a busy machine) may be reported together; what counts
            // is that progress is reported while the download runs, not only at its end.
            if (route.pieceDelayMs > 0)
                QVERIFY2(calls.size() >= 2 && calls.first().received < written, "reported as the pieces arrive");
        }

        // The server's list covers the whole run, so the last entry is the request this row made.
        const DownloadServer::Request request = m_server.requests().last();
        QVERIFY(request.header("Authorization").isEmpty());
        // Left to itself, Qt asks for compressed content and unpacks it on the way in. The bytes
        // counted would then no longer match the announced length, and neither the fraction nor a
        // size check would hold.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    }

    void downloadFailuresBeforeTheServer()
    {
        const QString file = m_dir->filePath(QStringLiteral("b.zip"));
        // Nothing listens on that port.
        QTcpServer probe;
        // Listening without a port number makes the system pick a free one. Closing the socket
        // then leaves an address on this machine that refuses connections at once, with no need to
        // wait for the 5 s timeout.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QUrl refused(QStringLiteral("https://127.0.0.1:%1/b.zip").arg(probe.serverPort()));
        probe.close();
        QCOMPARE(failureText(failureOf(UpdateService::_download(refused, file, {}, m_server.clientTls(), 5s, kNoCap))),
                 UpdateService::kUnreachable);

        // A certificate nobody vouches for is not a connection problem: its own text is shown.
        m_server.route(QStringLiteral("/b.zip"), Route::ok("x"));
        // The default TLS configuration does not know the test CA, so the handshake fails although
        // the server and the route are fine. The file must not exist afterwards: it is not created
        // until the connection stands.
        const QString tlsFailure = failureText(failureOf(UpdateService::_download(
            m_server.url(QStringLiteral("/b.zip")), file, {}, QSslConfiguration::defaultConfiguration(), 5s, kNoCap)));
        QVERIFY2(tlsFailure != UpdateService::kUnreachable && tlsFailure != QLatin1String("none"), qPrintable(tlsFailure));
        QVERIFY(!QFile::exists(file));

        // A file that cannot be written says why.
        const QString blocked = m_dir->filePath(QStringLiteral("no such folder/b.zip"));
        const QString writeFailure = failureText(failureOf(UpdateService::_download(
            m_server.url(QStringLiteral("/b.zip")), blocked, {}, m_server.clientTls(), 5s, kNoCap)));
        QVERIFY2(writeFailure.contains(QStringLiteral("b.zip")), qPrintable(writeFailure));
    }

    void redirects()
    {
        const QString file = m_dir->filePath(QStringLiteral("c.zip"));
        m_server.route(QStringLiteral("/final.zip"), Route::ok("archive bytes"));
        Route toHttps;
        toHttps.status = 302;
        toHttps.location = m_server.url(QStringLiteral("/final.zip")).toEncoded();
        m_server.route(QStringLiteral("/moved.zip"), toHttps);
        QCOMPARE(failureText(failureOf(UpdateService::_download(m_server.url(QStringLiteral("/moved.zip")), file, {},
                                                                m_server.clientTls(), 5s, kNoCap))),
                 QStringLiteral("none"));
        QCOMPARE(readAll(file), QByteArray("archive bytes"));

        // Never from https down to plain http.
        QFile::remove(file);
        Route toHttp = toHttps;
        toHttp.location = "http://127.0.0.1:" + QByteArray::number(m_server.port()) + "/final.zip";
        m_server.route(QStringLiteral("/downgrade.zip"), toHttp);
        const QString failure = failureText(failureOf(UpdateService::_download(m_server.url(QStringLiteral("/downgrade.zip")),
                                                                              file, {}, m_server.clientTls(), 5s, kNoCap)));
        QVERIFY2(failure != QLatin1String("none"), "an insecure redirect is refused");
        QVERIFY(!QFile::exists(file));
    }

    // Installed only with a good signature by the built-in key; otherwise nothing is written
    // next to the archive and nothing is started.
    void signatures_data()
    {
        // The kind selects the change that signatures() makes to a good offer; each row but the
        // first breaks exactly one thing.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("installed");
        QTest::newRow("good") << "good" << true;
        QTest::newRow("another file's signature") << "other file" << false;
        QTest::newRow("another key") << "other key" << false;
        QTest::newRow("trusted comment changed") << "comment" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("not minisign") << "garbage" << false;
        QTest::newRow("no key built in") << "no key" << false;
    }
    void signatures()
    {
        QFETCH(QString, kind);
        QFETCH(bool, installed);
        const QByteArray archive = ZipFixture::release(QStringLiteral("tolvar-hours"), pattern(200 * 1024));
        QString signature = serveSigned(QStringLiteral("/app-2.1.zip"), archive);
        QVERIFY(!signature.isEmpty());
        // The launcher only records here, so no PowerShell is needed and the row can look at the
        // script and the command line on any system.
        UpdateEnvironment env = environment(UpdateEnvironment::Route::powerShell);
        std::optional<QString> offered = signature;
        if (kind == QLatin1String("other file")) {
            // Signed by the right key for the right version, so nothing is wrong until the
            // archive's own bytes are checked. That is why this is the one refused kind that has
            // to be downloaded first.
            offered = serveSigned(QStringLiteral("/other.zip"), pattern(10));
            m_server.route(QStringLiteral("/app-2.1.zip"), Route::ok(archive));
        } else if (kind == QLatin1String("other key")) {
            ReleaseSigning other;
            QTemporaryDir otherKeys;
            QString error;
            QVERIFY2(other.makeKey(otherKeys.path(), &error), qPrintable(error));
            env.publicKey = other.publicKey();
        } else if (kind == QLatin1String("comment")) {
            // In a minisign file the trusted comment is covered by a second signature, so one
            // added letter breaks it. The words also occur inside "untrusted comment: ", so that
            // line changes too, but it is not covered by any signature.
            offered = signature.replace(QStringLiteral("trusted comment: "), QStringLiteral("trusted comment: x"));
        } else if (kind == QLatin1String("missing")) {
            offered.reset();
        } else if (kind == QLatin1String("garbage")) {
            offered = QStringLiteral("c2lnbmF0dXJl");
        } else if (kind == QLatin1String("no key")) {
            env.publicKey.clear();
        }

        // The running session is put away once, before the installer starts, and only then.
        QList<qsizetype> keptAfterStarts;
        // Notes how many programs had been started at the moment of the call. A list of just one 0
        // therefore proves both things at once: a call after the start would give 1, and a second
        // call a second entry.
        env.beforeInstall = [&] { keptAfterStarts << m_launcher->starts.size(); };
        const int requestsBefore = m_server.requests().size();
        const std::exception_ptr error =
            failureOf(UpdateService::downloadAndInstall(offerOf(QStringLiteral("/app-2.1.zip"), offered), {}, env));
        const QString archivePath = QDir(env.folder).filePath(QStringLiteral("app-2.1.zip"));
        const QString script = QDir(env.folder).filePath(UpdateService::kWindowsScript);
        if (installed) {
            QCOMPARE(failureText(error), QStringLiteral("none"));
            QCOMPARE(readAll(archivePath), archive);
            // The script has to begin with a UTF-8 byte order mark, because Windows PowerShell
            // reads a script without one in the system's code page and would garble a path with
            // other letters.
            QVERIFY(readAll(script).startsWith("\xEF\xBB\xBF# Auto-generated by Tolvar Hours."));
            QVERIFY(readAll(script).contains("$zip        = '" + QDir::toNativeSeparators(archivePath).toUtf8() + "'\n"));
            QCOMPARE(m_launcher->starts.size(), 1);
            QCOMPARE(m_launcher->starts[0].program, QStringLiteral("powershell.exe"));
            QCOMPARE(m_launcher->starts[0].arguments,
                     (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                                  QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"), QStringLiteral("-File"),
                                  QDir::toNativeSeparators(script)}));
            QCOMPARE(m_launcher->quits, QList<int>{0});
            QCOMPARE(keptAfterStarts, QList<qsizetype>{0});
        } else {
            QCOMPARE(failureText(error), UpdateService::kNotVerified);
            QVERIFY(keptAfterStarts.isEmpty());
            QVERIFY2(!QFile::exists(archivePath), "a refused archive is deleted");
            QVERIFY(!QFile::exists(script));
            QVERIFY(m_launcher->starts.isEmpty());
            QVERIFY(m_launcher->quits.isEmpty());
            // What the signature alone shows (no key, another key, a changed comment) is found
            // before anything is fetched.
            if (kind != QLatin1String("other file"))
                QCOMPARE(m_server.requests().size(), requestsBefore);
        }
    }

    // The rules an archive must pass before anything is installed, one row each: what the
    // signature's comment says, the size of the stream, the folder it goes into, and the layout
    // of the archive. A refused archive leaves nothing behind, and nothing is started.
    void refusals_data()
    {
        using ZipFixture::Entry;
        // The kind tells refusals() what to set up. "layout" needs no setup, since there the
        // archive itself is at fault; the kinds that use the good archive must fail for their own
        // reason.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("failure"); // a piece of the text raised

        const QByteArray good = ZipFixture::release(QStringLiteral("bin/tolvar-hours"));
        QTest::newRow("downgrade: older archive signed as itself, offered as newer") << "downgrade" << good << UpdateService::kOtherRelease;
        QTest::newRow("older release offered as what it is") << "older" << good << UpdateService::kNotNewer;
        QTest::newRow("same version as installed") << "same" << good << UpdateService::kNotNewer;
        QTest::newRow("another platform") << "platform" << good << UpdateService::kOtherPlatform;
        // The bytes need not be a zip, because the size limit has to end the download before the
        // layout is looked at.
        QTest::newRow("stream without end") << "endless" << QByteArray(64 * 1024, 'x') << UpdateService::kTooLarge;
        QTest::newRow("announced beyond the published size") << "announced" << good << UpdateService::kTooLarge;
        QTest::newRow("stream beyond the published size") << "unannounced" << good << UpdateService::kTooLarge;
        QTest::newRow("folder is a symbolic link") << "folder symlink" << good << QStringLiteral("it is a symbolic link");
        QTest::newRow("folder open to others") << "folder mode" << good << QStringLiteral("its mode is 0755, not 0700");
        QTest::newRow("folder of another user") << "folder owner" << good << QStringLiteral("it belongs to another user");
        QTest::newRow("only bin/") << "layout"
                                   << ZipFixture::archive({{QStringLiteral("bin/"), {}}, {QStringLiteral("bin/tolvar-hours"), "x", false, true}})
                                   << UpdateService::kBadLayout;
        QTest::newRow("two top folders")
            << "layout"
            << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"}, {QStringLiteral("other/bin/tolvar-hours"), "x"}})
            << UpdateService::kBadLayout;
        // From the folder it is unpacked in, this path leads two levels up: the first ".." only
        // cancels "tolvar-hours". A correct program beside it must not make the archive
        // acceptable.
        QTest::newRow("dot dot") << "layout"
                                 << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"},
                                                         {QStringLiteral("tolvar-hours/../../../.bashrc"), "x"}})
                                 << UpdateService::kBadLayout;
        QTest::newRow("absolute path") << "layout"
                                       << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"},
                                                               {QStringLiteral("/tmp/tolvar-planted"), "x"}})
                                       << UpdateService::kBadLayout;
        // If a link to a folder outside were unpacked, later entries below "share" would be
        // written through it, so a link is refused even when its own name is harmless.
        QTest::newRow("symbolic link") << "layout"
                                       << ZipFixture::archive({{QStringLiteral("tolvar-hours/bin/tolvar-hours"), "x"},
                                                               {QStringLiteral("tolvar-hours/share"), "/etc", true}})
                                       << UpdateService::kBadLayout;
    }
    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, archive);
        QFETCH(QString, failure);
        if (kind == QLatin1String("folder owner") && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");

        UpdateEnvironment env = environment(UpdateEnvironment::Route::posixShell);
        const QString prefix = m_dir->filePath(QStringLiteral("install"));
        env.executablePath = prefix + QStringLiteral("/bin/tolvar-hours");
        // The installation has to exist and be writable, or the refusal could come from that and
        // hide the rule the row is about.
        QVERIFY(writeAll(env.executablePath, "#!/bin/sh\n", kExecutable));
        env.currentVersion = QStringLiteral("1.1.0");
        // The row names contain spaces and colons, so their hash makes the path instead. Each row
        // gets its own file name, and a route left by another row cannot answer for it.
        const QString path = QStringLiteral("/refusal-%1.zip").arg(QTest::currentDataTag() ? qHash(QString::fromLatin1(QTest::currentDataTag())) : 0);

        QString signedVersion = QStringLiteral("1.2.0");
        QString offeredVersion = signedVersion;
        QString platform;
        if (kind == QLatin1String("downgrade")) {
            signedVersion = QStringLiteral("1.0.0");
            offeredVersion = QStringLiteral("9.0.0");
        } else if (kind == QLatin1String("older")) {
            signedVersion = offeredVersion = QStringLiteral("1.0.0");
        } else if (kind == QLatin1String("same")) {
            signedVersion = offeredVersion = QStringLiteral("1.1.0");
        } else if (kind == QLatin1String("platform")) {
            // Always a platform other than the one the test runs on, so the row means the same on
            // Windows and elsewhere.
            platform = UpdateRules::thisPlatform().startsWith(QLatin1String("windows")) ? QStringLiteral("linux-x86_64")
                                                                                         : QStringLiteral("windows-x86_64");
        }
        const QString signature = serveSigned(path, archive, signedVersion, platform);
        QVERIFY(!signature.isEmpty());
        UpdateInfo offer = offerOf(path, signature, offeredVersion);

        qint64 cap = 0;
        if (kind == QLatin1String("endless")) {
            Route endless = Route::ok(archive);
            endless.endless = true;
            m_server.route(path, endless);
            cap = env.maxDownloadBytes = 2 * 1024 * 1024;
        } else if (kind == QLatin1String("announced") || kind == QLatin1String("unannounced")) {
            Route route = Route::ok(archive);
            // With a length the excess can be seen from the header; without one it shows only by
            // counting the bytes as they come. Both must end in the same refusal.
            route.announceLength = kind == QLatin1String("announced");
            m_server.route(path, route);
            // The published size is one byte less than the archive, the smallest excess there is.
            // The same value becomes the limit checked at the end; cap stays 0 for rows that do
            // not test size.
            cap = *(offer.downloadSize = archive.size() - 1);
        }

        const QString real = m_dir->filePath(QStringLiteral("elsewhere"));
        if (kind == QLatin1String("folder symlink")) {
            QVERIFY(QDir().mkpath(real));
            // The target itself is private to this user, so the link is the only thing left to
            // refuse.
            QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QFile::link(real, env.folder));
        } else if (kind == QLatin1String("folder mode")) {
            QVERIFY(QDir().mkpath(env.folder));
            QCOMPARE(::chmod(QFile::encodeName(env.folder).constData(), 0755), 0);
        } else if (kind == QLatin1String("folder owner")) {
            QVERIFY(QDir().mkpath(env.folder));
            // The mode is set to the accepted 0700 before the owner changes, so ownership alone is
            // at fault.
            QCOMPARE(::chmod(QFile::encodeName(env.folder).constData(), 0700), 0);
            QCOMPARE(::chown(QFile::encodeName(env.folder).constData(), 65534, 65534), 0);
        }

        const int requestsBefore = m_server.requests().size();
        qint64 mostOnDisk = 0;
        qint64 mostReceived = 0;
        // Uses the service's own rule for the file name, so the size measured during the download
        // and the check afterwards look at the file it really writes.
        const QString file = QDir(env.folder).filePath(UpdateService::_fileNameFor(QUrl(*offer.downloadUrl)));
        const std::exception_ptr error = failureOf(UpdateService::downloadAndInstall(
            offer,
            [&](double, qint64 received, qint64) {
                mostReceived = std::max(mostReceived, received);
                mostOnDisk = std::max(mostOnDisk, QFileInfo(file).size());
            },
            env));

        const QString text = failureText(error);
        QVERIFY2(text.contains(failure), qPrintable(text));
        QVERIFY(m_launcher->starts.isEmpty() && m_launcher->quits.isEmpty());
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(QDir(env.folder).filePath(UpdateService::kLinuxScript)));
        // Catches a file written through the link into the folder it points to.
        QVERIFY(!QFileInfo::exists(real + QLatin1Char('/') + QFileInfo(file).fileName()));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/tolvar-planted")));
        // Refused by its signed comment or by its folder: nothing was fetched.
        if (kind != QLatin1String("endless") && kind != QLatin1String("announced") && kind != QLatin1String("unannounced")
            && kind != QLatin1String("layout"))
            QCOMPARE(m_server.requests().size(), requestsBefore);
        // The cap bounds what reaches the disk, not only what is kept.
        if (cap > 0) {
            QVERIFY2(mostReceived <= cap && mostOnDisk <= cap,
                     qPrintable(QStringLiteral("%1 received, %2 on disk, cap %3").arg(mostReceived).arg(mostOnDisk).arg(cap)));
            if (kind == QLatin1String("endless"))
                QVERIFY(mostReceived > cap / 2); // it did stream until close to the cap
        }
        if (kind == QLatin1String("folder owner"))
            ::chown(QFile::encodeName(env.folder).constData(), 0, 0);
    }

    // The Linux installer for real: it waits for the application's process, replaces the files
    // of an installation whose path needs quoting, keeps the others, removes the archive and
    // starts the new program.
    void linuxInstallerReplacesAndRestarts()
    {
        LinuxInstall install = prepareLinuxInstall();
        QVERIFY(!install.signature.isEmpty());
        // Returns while the script is still waiting for the child process, so the error, the
        // launcher and the folder can be checked before the files are replaced.
        const std::exception_ptr error = failureOf(UpdateService::downloadAndInstall(
            offerOf(QStringLiteral("/tolvar-hours-2.0.zip"), install.signature, QStringLiteral("2.0")),
            [&](double fraction, qint64 received, qint64 total) { install.calls.append({fraction, received, total}); }, install.env));
        QCOMPARE(failureText(error), QStringLiteral("none"));
        QCOMPARE(m_launcher->quits, QList<int>{0});
        QCOMPARE(m_launcher->starts.size(), 1);
        // setsid starts the script in a new session, so it is not tied to that of the application
        // it has to outlive.
        QCOMPARE(m_launcher->starts[0].program, QStringLiteral("setsid"));
        QVERIFY(!install.calls.isEmpty() && install.calls.last().fraction == 1.0);
        // The folder the archive and the script wait in is this user's alone.
        struct stat folder;
        // lstat does not follow a link, so the mode is that of the folder itself. The mask 07777
        // removes the file type bits and keeps the special ones, which must be 0 as well.
        QCOMPARE(::lstat(QFile::encodeName(install.env.folder).constData(), &folder), 0);
        QCOMPARE(folder.st_mode & 07777, mode_t(0700));

        const QString prefix = install.prefix;
        const QString started = prefix + QStringLiteral("/started");
        // The shell creates the file before echo writes into it, so existing is not enough and the
        // wait goes on until there is content. If the time runs out, the installer's log is shown
        // as the reason.
        QVERIFY2(TestSupport::waitUntil([&]() { return QFile::exists(started) && !readAll(started).isEmpty(); }, 20000),
                 readAll(QDir(install.env.folder).filePath(UpdateService::kInstallerLog)).constData());
        QCOMPARE(install.app->state(), QProcess::NotRunning); // it waited for the application to end
        QCOMPARE(readAll(started), QByteArray("2.0 --api-base-url https://h.example/api\n"));
        QCOMPARE(readAll(prefix + QStringLiteral("/bin/tolvar-hours")), install.program);
        QCOMPARE(readAll(prefix + QStringLiteral("/share/notes.txt")), QByteArray("new notes"));
        QCOMPARE(readAll(prefix + QStringLiteral("/kept.txt")), QByteArray("not in the archive"));
        QVERIFY(!QFile::exists(QDir(install.env.folder).filePath(QStringLiteral("tolvar-hours-2.0.zip"))));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("$(x)"))));
    }

    // The script checks the archive again before unpacking: one swapped after the application
    // checked it is not installed, the log says why, and the installed version starts again.
    void linuxInstallerRefusesAnArchiveSwappedAfterTheCheck()
    {
        // Six seconds instead of 1.5 leave time to swap the archive while the script is still
        // waiting. The check of the process state below confirms that the swap comes before the
        // script goes on.
        LinuxInstall install = prepareLinuxInstall(QStringLiteral("6"));
        QVERIFY(!install.signature.isEmpty());
        const std::exception_ptr error = failureOf(UpdateService::downloadAndInstall(
            offerOf(QStringLiteral("/tolvar-hours-2.0.zip"), install.signature, QStringLiteral("2.0")), {}, install.env));
        QCOMPARE(failureText(error), QStringLiteral("none"));
        QCOMPARE(install.app->state(), QProcess::Running); // the script still waits for it
        const QString archive = QDir(install.env.folder).filePath(QStringLiteral("tolvar-hours-2.0.zip"));
        // The replacement has a valid layout, so only a comparison with the archive checked before
        // can reveal it. Its program never writes "started", so that file can only come from the
        // installed version.
        QVERIFY(writeAll(archive, ZipFixture::release(QStringLiteral("bin/tolvar-hours"), "#!/bin/sh\necho swapped > /dev/null\n")));

        const QString started = install.prefix + QStringLiteral("/started");
        const QString log = QDir(install.env.folder).filePath(UpdateService::kInstallerLog);
        QVERIFY2(TestSupport::waitUntil([&]() { return QFile::exists(started) && !readAll(started).isEmpty(); }, 20000),
                 readAll(log).constData());
        QCOMPARE(readAll(started), QByteArray("1.0\n"));
        QCOMPARE(readAll(install.prefix + QStringLiteral("/share/notes.txt")), QByteArray("old notes"));
        QVERIFY2(readAll(log).contains("The update failed: the archive changed after the app checked it"), readAll(log).constData());
    }

    // What would make the script fail is found while the application still runs.
    void linuxInstallerRefusesAFolderItCannotWrite()
    {
        const QString signature = serveSigned(QStringLiteral("/r.zip"), ZipFixture::release(QStringLiteral("bin/tolvar-hours")));
        UpdateEnvironment env = environment(UpdateEnvironment::Route::posixShell);
        // This folder is never created, while the offer itself is good, so the refusal can only
        // come from the place to install into. The text has to name it.
        const QString prefix = m_dir->filePath(QStringLiteral("gone"));
        env.executablePath = prefix + QStringLiteral("/bin/tolvar-hours");
        const QString failure =
            failureText(failureOf(UpdateService::downloadAndInstall(offerOf(QStringLiteral("/r.zip"), signature), {}, env)));
        QVERIFY2(failure.contains(prefix), qPrintable(failure));
        QVERIFY(m_launcher->starts.isEmpty() && m_launcher->quits.isEmpty());
        QVERIFY(!QFile::exists(QDir(env.folder).filePath(UpdateService::kLinuxScript)));
    }

private:
    // What prepareLinuxInstall() hands to a test. An empty signature means the setup failed, so
    // check it before using the rest. The process is held by pointer because a QProcess can be
    // neither copied nor moved; destroying it ends a child that still runs.
    struct LinuxInstall
    {
        UpdateEnvironment env;
        QString prefix;
        QString signature;
        QByteArray program;
        std::unique_ptr<QProcess> app;
        QList<ProgressCall> calls;
    };

    // Release 2.0 zipped as scripts/package makes it (one top folder holding the prefix), served
    // and signed; an installed 1.0 in a folder whose name needs quoting for sh; and a running
    // "application" the installer waits for.
    LinuxInstall prepareLinuxInstall(const QString &appSeconds = QStringLiteral("1.5"))
    {
        LinuxInstall install;
        // Instead of a real program, a script that writes its version and arguments to "started"
        // in the prefix, found from its own path. The file thus shows which version ran, from
        // where and with what arguments.
        install.program = "#!/bin/sh\necho \"2.0 $*\" > \"$(dirname \"$0\")/../started\"\n";
        const QString release = m_dir->filePath(QStringLiteral("release/tolvar-hours"));
        if (!writeAll(release + QStringLiteral("/bin/tolvar-hours"), install.program, kExecutable)
            || !writeAll(release + QStringLiteral("/share/notes.txt"), "new notes"))
            return install;
        const QString archivePath = m_dir->filePath(QStringLiteral("release.zip"));
        QProcess zip;
        // zip stores names relative to its working folder, so running it in "release" makes every
        // entry begin with "tolvar-hours/".
        zip.setWorkingDirectory(m_dir->filePath(QStringLiteral("release")));
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), archivePath, QStringLiteral("tolvar-hours")});
        if (!zip.waitForFinished(30000) || zip.exitCode() != 0)
            return install;

        // The space splits an unquoted path, the apostrophes end a string in single quotes, and
        // $(x) would be run as a command inside double quotes. Only proper escaping gets the path
        // through sh.
        install.prefix = m_dir->filePath(QStringLiteral("Tolvar 'Hours' $(x)"));
        writeAll(install.prefix + QStringLiteral("/bin/tolvar-hours"), "#!/bin/sh\necho 1.0 > \"$(dirname \"$0\")/../started\"\n",
                 kExecutable);
        writeAll(install.prefix + QStringLiteral("/share/notes.txt"), "old notes");
        writeAll(install.prefix + QStringLiteral("/kept.txt"), "not in the archive");

        const QString signature = serveSigned(QStringLiteral("/tolvar-hours-2.0.zip"), readAll(archivePath), QStringLiteral("2.0"));
        install.app = std::make_unique<QProcess>();
        // The waiting time starts here, before the download, so the seconds given have to cover
        // the download and the checks as well.
        install.app->start(QStringLiteral("sleep"), {appSeconds});
        if (!install.app->waitForStarted())
            return install;

        install.env = environment(UpdateEnvironment::Route::posixShell);
        install.env.executablePath = install.prefix + QStringLiteral("/bin/tolvar-hours");
        install.env.processId = install.app->processId();
        install.env.currentVersion = QStringLiteral("1.0");
        install.env.restartArguments = {QStringLiteral("--api-base-url"), QStringLiteral("https://h.example/api")};
        // Makes the launcher run the script in addition to recording it. init() makes a new
        // launcher for the next test, so this does not carry over.
        m_launcher->reallyStart = true;
        // Set last, so that each early return above leaves it empty and the caller sees that the
        // setup did not finish.
        install.signature = signature;
        return install;
    }
};

// Runs the tests with a QCoreApplication, which gives them an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TstUpdateService)
#include "tst_update_service.moc"
