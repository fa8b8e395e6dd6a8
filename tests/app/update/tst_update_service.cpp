// The update service against a local HTTPS server with a test CA: the streamed download and
// its failures, the signature check, and both install routes (the Linux one run for real).
#include "core/backend/api_client.h"
#include "core/update/update_service.h"
#include "download_server.h"
#include "fake_backend.h"
#include "recording_launcher.h"
#include "release_signing.h"
#include "settle.h"
#include "test_helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using Route = DownloadServer::Route;
using TestSupport::failureOf;

Q_DECLARE_METATYPE(DownloadServer::Route)

namespace {

struct ProgressCall
{
    double fraction;
    qint64 received;
    qint64 total;
};

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) % 251);
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions ? file.setPermissions(permissions) : true;
}

QString failureText(const std::exception_ptr &error) { return error ? errorText(error) : QStringLiteral("none"); }

const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

} // namespace

class TstUpdateService : public QObject
{
    Q_OBJECT

    DownloadServer m_server;
    ReleaseSigning m_signing;
    QTemporaryDir m_keys;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<RecordingLauncher> m_launcher;

    UpdateEnvironment environment(UpdateEnvironment::Route route) const
    {
        UpdateEnvironment env;
        env.route = route;
        env.launcher = m_launcher;
        env.publicKey = m_signing.publicKey();
        env.tls = m_server.clientTls();
        env.folder = m_dir->filePath(QStringLiteral("update folder"));
        env.executablePath = m_dir->filePath(QStringLiteral("install/bin/tolvar-hours"));
        env.processId = QCoreApplication::applicationPid();
        env.stallTimeout = 400ms;
        env.quitDelay = 50ms;
        return env;
    }

    // An archive served at `path`, and its signature by the test key.
    QString serveSigned(const QString &path, const QByteArray &archive)
    {
        m_server.route(path, Route::ok(archive));
        const QString file = m_keys.filePath(QStringLiteral("signed.zip"));
        if (!writeAll(file, archive))
            return {};
        QString error;
        const QString signature = m_signing.sign(file, &error);
        if (signature.isEmpty())
            qWarning() << error;
        return signature;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY2(m_signing.makeKey(m_keys.path(), &error), qPrintable(error));
    }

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
        paced.pieceBytes = 100 * 1024;
        paced.pieceDelayMs = 20;
        QTest::newRow("200 with a length") << paced << QStringLiteral("none") << qint64(body.size()) << true;

        Route unannounced = paced;
        unannounced.announceLength = false;
        QTest::newRow("200 without a length") << unannounced << QStringLiteral("none") << qint64(body.size()) << false;

        Route empty = Route::ok(QByteArray());
        QTest::newRow("200, empty") << empty << QStringLiteral("none") << qint64(0) << false;

        Route missing;
        missing.status = 404;
        missing.body = "<html>not here</html>";
        QTest::newRow("404") << missing << UpdateService::notDownloaded(404) << qint64(-1) << false;

        Route failing = missing;
        failing.status = 500;
        QTest::newRow("500") << failing << UpdateService::notDownloaded(500) << qint64(-1) << false;

        Route shortBody = Route::ok(pattern(300 * 1024));
        shortBody.announcedLength = 600 * 1024;
        QTest::newRow("short body") << shortBody << UpdateService::kInterrupted << qint64(300 * 1024) << true;

        Route stall = Route::ok(pattern(300 * 1024));
        stall.stallAfter = 100 * 1024;
        QTest::newRow("stall after some bytes") << stall << UpdateService::kUnreachable << qint64(100 * 1024) << true;

        Route silent = stall;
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
        TestSupport::signIn(QStringLiteral("secret-access"));

        const QString file = m_dir->filePath(QStringLiteral("a.zip"));
        QVERIFY(writeAll(file, "earlier download"));
        QList<ProgressCall> calls;
        const std::exception_ptr error = failureOf(UpdateService::_download(
            m_server.url(QStringLiteral("/a.zip")), file,
            [&](double fraction, qint64 received, qint64 total) { calls.append({fraction, received, total}); },
            m_server.clientTls(), 400ms));

        QCOMPARE(failureText(error), failure);
        const QByteArray content = readAll(file);
        if (written < 0) {
            QCOMPARE(content, QByteArray("earlier download"));
            QVERIFY(calls.isEmpty());
        } else {
            QCOMPARE(content.size(), written);
            QCOMPARE(content, route.body.left(written));
        }
        // The file was closed: it can be replaced at once (a second open for writing works
        // anywhere; on Windows an open handle would refuse it).
        QVERIFY(QFile(file).open(QIODevice::ReadWrite));

        qint64 previous = 0;
        for (const ProgressCall &call : calls) {
            QVERIFY(call.received > previous);
            previous = call.received;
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

        const DownloadServer::Request request = m_server.requests().last();
        QVERIFY(request.header("Authorization").isEmpty());
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    }

    void downloadFailuresBeforeTheServer()
    {
        const QString file = m_dir->filePath(QStringLiteral("b.zip"));
        // Nothing listens on that port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QUrl refused(QStringLiteral("https://127.0.0.1:%1/b.zip").arg(probe.serverPort()));
        probe.close();
        QCOMPARE(failureText(failureOf(UpdateService::_download(refused, file, {}, m_server.clientTls(), 5s))),
                 UpdateService::kUnreachable);

        // A certificate nobody vouches for is not a connection problem: its own text is shown.
        m_server.route(QStringLiteral("/b.zip"), Route::ok("x"));
        const QString tlsFailure = failureText(failureOf(UpdateService::_download(
            m_server.url(QStringLiteral("/b.zip")), file, {}, QSslConfiguration::defaultConfiguration(), 5s)));
        QVERIFY2(tlsFailure != UpdateService::kUnreachable && tlsFailure != QLatin1String("none"), qPrintable(tlsFailure));
        QVERIFY(!QFile::exists(file));

        // A file that cannot be written says why.
        const QString blocked = m_dir->filePath(QStringLiteral("no such folder/b.zip"));
        const QString writeFailure = failureText(failureOf(UpdateService::_download(
            m_server.url(QStringLiteral("/b.zip")), blocked, {}, m_server.clientTls(), 5s)));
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
                                                                m_server.clientTls(), 5s))),
                 QStringLiteral("none"));
        QCOMPARE(readAll(file), QByteArray("archive bytes"));

        // Never from https down to plain http.
        QFile::remove(file);
        Route toHttp = toHttps;
        toHttp.location = "http://127.0.0.1:" + QByteArray::number(m_server.port()) + "/final.zip";
        m_server.route(QStringLiteral("/downgrade.zip"), toHttp);
        const QString failure = failureText(failureOf(UpdateService::_download(m_server.url(QStringLiteral("/downgrade.zip")),
                                                                              file, {}, m_server.clientTls(), 5s)));
        QVERIFY2(failure != QLatin1String("none"), "an insecure redirect is refused");
        QVERIFY(!QFile::exists(file));
    }

    // Installed only with a good signature by the built-in key; otherwise nothing is written
    // next to the archive and nothing is started.
    void signatures_data()
    {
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
        const QByteArray archive = pattern(200 * 1024);
        QString signature = serveSigned(QStringLiteral("/app-2.1.zip"), archive);
        QVERIFY(!signature.isEmpty());
        UpdateEnvironment env = environment(UpdateEnvironment::Route::powerShell);
        std::optional<QString> offered = signature;
        if (kind == QLatin1String("other file")) {
            offered = serveSigned(QStringLiteral("/other.zip"), pattern(10));
            m_server.route(QStringLiteral("/app-2.1.zip"), Route::ok(archive));
        } else if (kind == QLatin1String("other key")) {
            ReleaseSigning other;
            QTemporaryDir otherKeys;
            QString error;
            QVERIFY2(other.makeKey(otherKeys.path(), &error), qPrintable(error));
            env.publicKey = other.publicKey();
        } else if (kind == QLatin1String("comment")) {
            offered = signature.replace(QStringLiteral("trusted comment: "), QStringLiteral("trusted comment: x"));
        } else if (kind == QLatin1String("missing")) {
            offered.reset();
        } else if (kind == QLatin1String("garbage")) {
            offered = QStringLiteral("c2lnbmF0dXJl");
        } else if (kind == QLatin1String("no key")) {
            env.publicKey.clear();
        }

        const int requestsBefore = m_server.requests().size();
        const std::exception_ptr error = failureOf(
            UpdateService::downloadAndInstall(m_server.url(QStringLiteral("/app-2.1.zip")).toString(), offered, {}, env));
        const QString archivePath = QDir(env.folder).filePath(QStringLiteral("app-2.1.zip"));
        const QString script = QDir(env.folder).filePath(UpdateService::kWindowsScript);
        if (installed) {
            QCOMPARE(failureText(error), QStringLiteral("none"));
            QCOMPARE(readAll(archivePath), archive);
            QVERIFY(readAll(script).startsWith("\xEF\xBB\xBF# Auto-generated by Tolvar Hours."));
            QVERIFY(readAll(script).contains("$zip        = '" + QDir::toNativeSeparators(archivePath).toUtf8() + "'\n"));
            QCOMPARE(m_launcher->starts.size(), 1);
            QCOMPARE(m_launcher->starts[0].program, QStringLiteral("powershell.exe"));
            QCOMPARE(m_launcher->starts[0].arguments,
                     (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                                  QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"), QStringLiteral("-File"),
                                  QDir::toNativeSeparators(script)}));
            QCOMPARE(m_launcher->quits, QList<int>{0});
        } else {
            QCOMPARE(failureText(error), UpdateService::kNotVerified);
            QVERIFY2(!QFile::exists(archivePath), "a refused archive is deleted");
            QVERIFY(!QFile::exists(script));
            QVERIFY(m_launcher->starts.isEmpty());
            QVERIFY(m_launcher->quits.isEmpty());
            // Without a signature or a key to check it with, nothing is fetched at all.
            if (kind == QLatin1String("missing") || kind == QLatin1String("garbage") || kind == QLatin1String("no key"))
                QCOMPARE(m_server.requests().size(), requestsBefore);
        }
    }

    // The Linux installer for real: it waits for the application's process, replaces the files
    // of an installation whose path needs quoting, keeps the others, removes the archive and
    // starts the new program.
    void linuxInstallerReplacesAndRestarts()
    {
        // The new release: one top folder holding the prefix, as scripts/package makes it.
        const QString release = m_dir->filePath(QStringLiteral("release/tolvar-hours-2.0"));
        const QByteArray program = "#!/bin/sh\necho \"2.0 $*\" > \"$(dirname \"$0\")/../started\"\n";
        QVERIFY(writeAll(release + QStringLiteral("/bin/tolvar-hours"), program, kExecutable));
        QVERIFY(writeAll(release + QStringLiteral("/share/notes.txt"), "new notes"));
        const QString archivePath = m_dir->filePath(QStringLiteral("release.zip"));
        QProcess zip;
        zip.setWorkingDirectory(m_dir->filePath(QStringLiteral("release")));
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), archivePath, QStringLiteral("tolvar-hours-2.0")});
        QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
        const QString signature = serveSigned(QStringLiteral("/tolvar-hours-2.0.zip"), readAll(archivePath));
        QVERIFY(!signature.isEmpty());

        // The installed copy, in a folder whose name needs quoting for sh.
        const QString prefix = m_dir->filePath(QStringLiteral("Tolvar 'Hours' $(x)"));
        QVERIFY(writeAll(prefix + QStringLiteral("/bin/tolvar-hours"), "#!/bin/sh\necho 1.0 > \"$(dirname \"$0\")/../started\"\n",
                         kExecutable));
        QVERIFY(writeAll(prefix + QStringLiteral("/share/notes.txt"), "old notes"));
        QVERIFY(writeAll(prefix + QStringLiteral("/kept.txt"), "not in the archive"));

        // The "application" the installer waits for.
        QProcess app;
        app.start(QStringLiteral("sleep"), {QStringLiteral("1.5")});
        QVERIFY(app.waitForStarted());

        UpdateEnvironment env = environment(UpdateEnvironment::Route::posixShell);
        env.executablePath = prefix + QStringLiteral("/bin/tolvar-hours");
        env.processId = app.processId();
        env.restartArguments = {QStringLiteral("--api-base-url"), QStringLiteral("https://h.example/api")};
        m_launcher->reallyStart = true;
        QList<ProgressCall> calls;
        const std::exception_ptr error = failureOf(UpdateService::downloadAndInstall(
            m_server.url(QStringLiteral("/tolvar-hours-2.0.zip")).toString(), signature,
            [&](double fraction, qint64 received, qint64 total) { calls.append({fraction, received, total}); }, env));
        QCOMPARE(failureText(error), QStringLiteral("none"));
        QCOMPARE(m_launcher->quits, QList<int>{0});
        QCOMPARE(m_launcher->starts.size(), 1);
        QCOMPARE(m_launcher->starts[0].program, QStringLiteral("setsid"));
        QVERIFY(!calls.isEmpty() && calls.last().fraction == 1.0);

        const QString started = prefix + QStringLiteral("/started");
        QVERIFY2(TestSupport::waitUntil([&]() { return QFile::exists(started) && !readAll(started).isEmpty(); }, 20000),
                 readAll(QDir(env.folder).filePath(UpdateService::kLinuxLog)).constData());
        QCOMPARE(app.state(), QProcess::NotRunning); // it waited for the application to end
        QCOMPARE(readAll(started), QByteArray("2.0 --api-base-url https://h.example/api\n"));
        QCOMPARE(readAll(prefix + QStringLiteral("/bin/tolvar-hours")), program);
        QCOMPARE(readAll(prefix + QStringLiteral("/share/notes.txt")), QByteArray("new notes"));
        QCOMPARE(readAll(prefix + QStringLiteral("/kept.txt")), QByteArray("not in the archive"));
        QVERIFY(!QFile::exists(QDir(env.folder).filePath(QStringLiteral("tolvar-hours-2.0.zip"))));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("$(x)"))));
    }

    // What would make the script fail is found while the application still runs.
    void linuxInstallerRefusesAFolderItCannotWrite()
    {
        const QString signature = serveSigned(QStringLiteral("/r.zip"), pattern(100));
        UpdateEnvironment env = environment(UpdateEnvironment::Route::posixShell);
        const QString prefix = m_dir->filePath(QStringLiteral("gone"));
        env.executablePath = prefix + QStringLiteral("/bin/tolvar-hours");
        const QString failure = failureText(
            failureOf(UpdateService::downloadAndInstall(m_server.url(QStringLiteral("/r.zip")).toString(), signature, {}, env)));
        QVERIFY2(failure.contains(prefix), qPrintable(failure));
        QVERIFY(m_launcher->starts.isEmpty() && m_launcher->quits.isEmpty());
        QVERIFY(!QFile::exists(QDir(env.folder).filePath(UpdateService::kLinuxScript)));
    }
};

QTEST_GUILESS_MAIN(TstUpdateService)
#include "tst_update_service.moc"
