#include "core/update/update_service.h"

#include "core/backend/api_client.h"
#include "core/build_info.h"
#include "core/platform/process_launcher.h"
#include "core/update/minisign.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr qint64 kPieceBytes = 256 * 1024;

// Failures below the HTTP layer: the server could not be reached or the connection broke.
bool isSocketLevel(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// One archive download: the reply's pieces go straight into the file. `finished` is emitted
// once, after the file has been closed; `failure` then holds the text to report, if any.
class ArchiveDownload : public QObject
{
    Q_OBJECT

public:
    ArchiveDownload(QString path, UpdateService::Progress callback, std::chrono::milliseconds stallTimeout)
        : m_file(path), m_callback(std::move(callback))
    {
        m_stall.setSingleShot(true);
        m_stall.setInterval(stallTimeout);
        connect(&m_stall, &QTimer::timeout, this, [this]() {
            m_stalled = true;
            if (m_reply)
                m_reply->abort();
        });
    }

    void start(const QUrl &address, const QSslConfiguration &tls)
    {
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // A compressed transfer would make the announced length mean something else.
        request.setRawHeader("Accept-Encoding", "identity");
        request.setSslConfiguration(tls);
        m_reply = m_network.get(request);
        m_reply->setReadBufferSize(4 * kPieceBytes);
        connect(m_reply, &QNetworkReply::readyRead, this, &ArchiveDownload::onData);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &ArchiveDownload::onHeaders);
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this]() { m_stall.start(); });
        connect(m_reply, &QNetworkReply::finished, this, &ArchiveDownload::onFinished);
        m_stall.start();
    }

    bool isDone() const { return m_done; }
    std::optional<QString> failure() const { return m_failure; }

Q_SIGNALS:
    void finished();

private:
    int status() const
    {
        const QVariant value = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return value.isValid() ? value.toInt() : 0;
    }

    bool isRedirect() const
    {
        // Followed by the client (or refused when it leads away from https).
        return status() >= 300 && status() < 400 && m_reply->hasRawHeader("Location");
    }

    // The status is checked before a byte is written: an error page never reaches the file.
    bool openFile()
    {
        if (m_open)
            return true;
        if (status() != 200) {
            finish(UpdateService::notDownloaded(status()));
            return false;
        }
        bool announced = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
        m_total = announced && length > 0 ? length : 0;
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            finish(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString()));
            return false;
        }
        m_open = true;
        return true;
    }

    // A 200 replaces the earlier file at once; an error status ends the download before its
    // body arrives.
    void onHeaders()
    {
        if (m_done)
            return;
        m_stall.start();
        if (!isRedirect() && status() != 0)
            openFile();
    }

    void onData()
    {
        if (m_done)
            return;
        m_stall.start();
        if (isRedirect()) {
            m_reply->readAll();
            return;
        }
        if (!openFile())
            return;
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray piece = m_reply->read(kPieceBytes);
            if (m_file.write(piece) != piece.size()) {
                finish(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString()));
                return;
            }
            m_received += piece.size();
            if (m_callback)
                m_callback(m_total >= 1 ? double(m_received) / double(m_total) : 0.0, m_received, m_total);
        }
    }

    void onFinished()
    {
        if (m_done)
            return;
        const QNetworkReply::NetworkError error = m_reply->error();
        if (m_stalled) {
            finish(UpdateService::kUnreachable);
            return;
        }
        if (error == QNetworkReply::NoError) {
            onData();
            if (m_done)
                return;
            if (!openFile()) // an empty body
                return;
            closeFile();
            if (m_total >= 1 && m_received < m_total)
                finish(UpdateService::kInterrupted);
            else
                finish(std::nullopt);
            return;
        }
        if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError) {
            finish(m_reply->errorString());
            return;
        }
        // Keep what arrived before the failure, then say what went wrong.
        if (m_open)
            onData();
        if (m_done)
            return;
        closeFile();
        if (m_open && m_total >= 1 && m_received < m_total)
            finish(UpdateService::kInterrupted);
        else if (!m_open && status() != 0 && status() != 200)
            finish(UpdateService::notDownloaded(status()));
        else if (isSocketLevel(error))
            finish(UpdateService::kUnreachable);
        else
            finish(m_reply->errorString());
    }

    void closeFile()
    {
        if (m_file.isOpen())
            m_file.close();
    }

    void finish(std::optional<QString> failure)
    {
        if (m_done)
            return;
        m_done = true;
        m_stall.stop();
        closeFile();
        m_failure = std::move(failure);
        // The rest of an error page is not read; the reply goes with the download's client.
        if (m_reply)
            disconnect(m_reply, nullptr, this, nullptr);
        Q_EMIT finished();
    }

    QNetworkAccessManager m_network; // one client per download, closed with it
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    UpdateService::Progress m_callback;
    QTimer m_stall;
    qint64 m_total = 0;
    qint64 m_received = 0;
    bool m_open = false;
    bool m_stalled = false;
    bool m_done = false;
    std::optional<QString> m_failure;
};

struct Verdict
{
    bool good = false;
    QString problem;
};

// Hashing a large archive takes a moment; it runs on a worker thread. Kept out of the
// coroutine: a lambda built inside a co_await expression is destroyed twice by this compiler.
QFuture<Verdict> verifyOnWorker(QString file, Minisign::Signature signature, Minisign::PublicKey key)
{
    return QtConcurrent::run([file = std::move(file), signature = std::move(signature), key = std::move(key)]() {
        Verdict verdict;
        verdict.good = Minisign::verifyFile(file, signature, key, &verdict.problem);
        return verdict;
    });
}

// Single quotes of every kind PowerShell accepts, each written twice.
QString powerShellQuoted(const QString &value)
{
    QString out;
    out.reserve(value.size() + 2);
    for (const QChar c : value) {
        out.append(c);
        if (c == QLatin1Char('\'') || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) || c == QChar(0x201B))
            out.append(c);
    }
    return out;
}

QString shellQuoted(const QString &value)
{
    QString inner = value;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size() || !file.flush())
        throw UpdateError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

bool isDeviceName(const QString &name)
{
    // Windows opens a device for these whatever follows the first dot.
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                   QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
        && base[3] >= QLatin1Char('1') && base[3] <= QLatin1Char('9');
}

} // namespace

// ---------------------------------------------------------------- environment

UpdateEnvironment UpdateEnvironment::forThisProcess(std::shared_ptr<ProcessLauncher> launcher)
{
    UpdateEnvironment environment;
#ifdef Q_OS_WIN
    environment.route = Route::powerShell;
    environment.folder = QDir::tempPath();
#else
    environment.route = Route::posixShell;
    environment.folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/update");
#endif
    environment.launcher = std::move(launcher);
    environment.publicKey = BuildInfo::updatePublicKey();
    environment.tls = ApiClient::instance().sslConfiguration();
    environment.executablePath = QCoreApplication::applicationFilePath();
    environment.processId = QCoreApplication::applicationPid();
    environment.restartArguments = UpdateService::_settingsArguments(QCoreApplication::arguments().mid(1));
    return environment;
}

// ---------------------------------------------------------------- service

QString UpdateService::notDownloaded(int status)
{
    return QStringLiteral("The update file could not be downloaded (error %1).").arg(status);
}

QCoro::Task<> UpdateService::downloadAndInstall(QString address, std::optional<QString> signature, Progress callback,
                                                UpdateEnvironment environment)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        throw UpdateError(QStringLiteral("The update address is not an https address."));
    // Nothing is fetched for an archive that could never be verified.
    if (!signature || !Minisign::parseSignature(*signature) || !Minisign::parsePublicKey(environment.publicKey))
        throw UpdateError(kNotVerified);

    if (!environment.launcher)
        throw UpdateError(QStringLiteral("The installer cannot be started from here."));
    if (!QDir().mkpath(environment.folder))
        throw UpdateError(QStringLiteral("%1: the folder cannot be created").arg(QDir::toNativeSeparators(environment.folder)));
    if (environment.route == UpdateEnvironment::Route::posixShell)
        QFile::setPermissions(environment.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString file = _destinationFile(_fileNameFor(url), environment.folder);

    co_await _download(url, file, std::move(callback), environment.tls, environment.stallTimeout);
    co_await _verify(file, signature, environment.publicKey);
    if (environment.route == UpdateEnvironment::Route::powerShell)
        co_await _installWindows(file, std::move(environment));
    else
        co_await _installLinux(file, std::move(environment));
}

QString UpdateService::_fileNameFor(const QUrl &address)
{
    const QStringList pieces = address.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return kFallbackName;
    const QString name = pieces.last();
    static const QString forbidden = QStringLiteral(":\\/*?\"<>|");
    const bool plain = name != QLatin1String(".") && name != QLatin1String("..")
        && std::none_of(name.cbegin(), name.cend(), [](QChar c) { return forbidden.contains(c) || c.unicode() < 0x20; })
        && !name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' ')) && !isDeviceName(name);
    if (!plain)
        return kFallbackName;
    // The installer's own files share the folder.
    for (const QString &own : {kWindowsScript, kLinuxScript, kStagingFolder, kLinuxLog})
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return kFallbackName;
    return name;
}

QString UpdateService::_destinationFile(const QString &name, const QString &folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder) + QLatin1Char('/') + name);
}

QCoro::Task<> UpdateService::_download(QUrl address, QString file, Progress callback, QSslConfiguration tls,
                                       std::chrono::milliseconds stallTimeout)
{
    ArchiveDownload download(QDir::fromNativeSeparators(file), std::move(callback), stallTimeout);
    download.start(address, tls);
    if (!download.isDone())
        co_await qCoro(&download, &ArchiveDownload::finished);
    if (const std::optional<QString> failure = download.failure())
        throw UpdateError(*failure);
}

QCoro::Task<> UpdateService::_verify(QString file, std::optional<QString> signature, QString publicKey)
{
    const std::optional<Minisign::Signature> parsed = signature ? Minisign::parseSignature(*signature) : std::nullopt;
    const std::optional<Minisign::PublicKey> key = Minisign::parsePublicKey(publicKey);
    Verdict verdict;
    if (parsed && key) {
        QFuture<Verdict> checking = verifyOnWorker(file, *parsed, *key);
        verdict = co_await checking;
    }
    if (!verdict.good) {
        // A file that is not what the publisher signed is not kept around to be started later.
        QFile::remove(file);
        qWarning().noquote() << QStringLiteral("Update refused: ")
                                    + (verdict.problem.isEmpty() ? QStringLiteral("no usable signature or key") : verdict.problem);
        throw UpdateError(kNotVerified);
    }
}

QStringList UpdateService::_settingsArguments(const QStringList &arguments)
{
    static const QStringList options{QStringLiteral("--api-base-url"), QStringLiteral("--ca-file")};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        for (const QString &option : options) {
            if (argument == option && i + 1 < arguments.size()) {
                kept << argument << arguments[i + 1];
                ++i;
                break;
            }
            if (argument.startsWith(option + QLatin1Char('='))) {
                kept << argument;
                break;
            }
        }
    }
    return kept;
}

QString UpdateService::_installFolder(const QString &executablePath, UpdateEnvironment::Route route)
{
    const QDir folder = QFileInfo(executablePath).absoluteDir();
    if (route == UpdateEnvironment::Route::posixShell && folder.dirName() == QLatin1String("bin"))
        return QFileInfo(folder.absolutePath()).absolutePath();
    return folder.absolutePath();
}

QCoro::Task<> UpdateService::_installWindows(QString archive, UpdateEnvironment environment)
{
    const QString executable = QDir::toNativeSeparators(QFileInfo(environment.executablePath).absoluteFilePath());
    const QString installFolder = QDir::toNativeSeparators(_installFolder(executable, environment.route));
    const QString script = QDir::toNativeSeparators(QFileInfo(archive).absolutePath() + QLatin1Char('/') + kWindowsScript);
    writeFile(script, _windowsScript(QDir::toNativeSeparators(QFileInfo(archive).absoluteFilePath()), installFolder, executable));
    environment.launcher->startDetached(QStringLiteral("powershell.exe"),
                                        {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                                         QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"), QStringLiteral("-File"), script},
                                        QString());
    co_await QCoro::sleepFor(environment.quitDelay);
    environment.launcher->quit(0);
}

QCoro::Task<> UpdateService::_installLinux(QString archive, UpdateEnvironment environment)
{
    const QString executable = QFileInfo(environment.executablePath).absoluteFilePath();
    const QString installFolder = _installFolder(executable, environment.route);
    // Everything that would make the script fail is found out while the application still runs.
    if (!QFileInfo(installFolder).isWritable())
        throw UpdateError(QStringLiteral("The installation folder %1 cannot be written, so the update cannot be installed there.")
                              .arg(installFolder));
    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty()
        && QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty())
        throw UpdateError(QStringLiteral("The update cannot be unpacked: neither unzip nor bsdtar is installed."));
    if (QStandardPaths::findExecutable(QStringLiteral("setsid")).isEmpty())
        throw UpdateError(QStringLiteral("The installer cannot be started: setsid is not installed."));

    const QString folder = QFileInfo(archive).absolutePath();
    const QString script = folder + QLatin1Char('/') + kLinuxScript;
    writeFile(script, _linuxScript(QFileInfo(archive).absoluteFilePath(), installFolder, executable, environment.processId,
                                   folder + QLatin1Char('/') + kStagingFolder, environment.restartArguments));
    environment.launcher->startDetached(QStringLiteral("setsid"), {QStringLiteral("sh"), script},
                                        folder + QLatin1Char('/') + kLinuxLog);
    co_await QCoro::sleepFor(environment.quitDelay);
    environment.launcher->quit(0);
}

QByteArray UpdateService::_windowsScript(const QString &archive, const QString &installFolder, const QString &executable)
{
    const QStringList lines{
        QStringLiteral("# Auto-generated by Tolvar Hours. Replaces the installed files with the"),
        QStringLiteral("# downloaded update once the app has closed, then starts it again."),
        QStringLiteral("$ErrorActionPreference = 'SilentlyContinue'"),
        QStringLiteral("$zip        = '") + powerShellQuoted(archive) + QLatin1Char('\''),
        QStringLiteral("$installDir = '") + powerShellQuoted(installFolder) + QLatin1Char('\''),
        QStringLiteral("$exePath    = '") + powerShellQuoted(executable) + QLatin1Char('\''),
        QStringLiteral("$procName   = [System.IO.Path]::GetFileNameWithoutExtension($exePath)"),
        QString(),
        QStringLiteral("# Wait (up to 30s) for the app to exit so its files are no longer locked."),
        QStringLiteral("for ($i = 0; $i -lt 60; $i++) {"),
        QStringLiteral("    if (-not (Get-Process -Name $procName -ErrorAction SilentlyContinue)) { break }"),
        QStringLiteral("    Start-Sleep -Milliseconds 500"),
        QStringLiteral("}"),
        QStringLiteral("Start-Sleep -Milliseconds 500"),
        QString(),
        QStringLiteral("$staging = Join-Path $env:TEMP 'tolvar_hours_update_files'"),
        QStringLiteral("if (Test-Path $staging) { Remove-Item $staging -Recurse -Force }"),
        QStringLiteral("Expand-Archive -Path $zip -DestinationPath $staging -Force"),
        QString(),
        QStringLiteral("# Some archives wrap everything in a single top-level folder; step into it."),
        QStringLiteral("$items = Get-ChildItem $staging"),
        QStringLiteral("if ($items.Count -eq 1 -and $items[0].PSIsContainer) { $staging = $items[0].FullName }"),
        QString(),
        QStringLiteral("Copy-Item -Path (Join-Path $staging '*') -Destination $installDir -Recurse -Force"),
        QString(),
        QStringLiteral("Remove-Item $zip -Force"),
        QStringLiteral("Start-Process -FilePath $exePath"),
    };
    // Windows PowerShell 5.1 reads a file without a byte-order mark as ANSI.
    return QByteArrayLiteral("\xEF\xBB\xBF") + (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QByteArray UpdateService::_linuxScript(const QString &archive, const QString &installFolder, const QString &executable,
                                       qint64 processId, const QString &staging, const QStringList &restartArguments)
{
    // Started again with the backend settings it was started with.
    QString restart = QStringLiteral("setsid \"$exePath\"");
    for (const QString &argument : restartArguments)
        restart += QLatin1Char(' ') + shellQuoted(argument);
    restart += QStringLiteral(" </dev/null >/dev/null 2>&1 &");
    const QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Auto-generated by Tolvar Hours. Replaces the installed files with the"),
        QStringLiteral("# downloaded update once the app has closed, then starts it again."),
        QStringLiteral("zip=") + shellQuoted(archive),
        QStringLiteral("installDir=") + shellQuoted(installFolder),
        QStringLiteral("exePath=") + shellQuoted(executable),
        QStringLiteral("pid=") + shellQuoted(QString::number(processId)),
        QStringLiteral("staging=") + shellQuoted(staging),
        QString(),
        QStringLiteral("# Wait (up to 30s) for the app to exit so its files are no longer in use."),
        QStringLiteral("i=0"),
        QStringLiteral("while [ \"$i\" -lt 60 ] && kill -0 \"$pid\" 2>/dev/null; do"),
        QStringLiteral("    sleep 0.5"),
        QStringLiteral("    i=$((i + 1))"),
        QStringLiteral("done"),
        QStringLiteral("sleep 0.5"),
        QString(),
        QStringLiteral("rm -rf \"$staging\""),
        QStringLiteral("mkdir -p \"$staging\""),
        QStringLiteral("if command -v unzip >/dev/null 2>&1; then"),
        QStringLiteral("    unzip -q -o \"$zip\" -d \"$staging\""),
        QStringLiteral("else"),
        QStringLiteral("    bsdtar -x -f \"$zip\" -C \"$staging\""),
        QStringLiteral("fi"),
        QStringLiteral("unpacked=$?"),
        QString(),
        QStringLiteral("# Some archives wrap everything in a single top-level folder; step into it."),
        QStringLiteral("from=\"$staging\""),
        QStringLiteral("count=0"),
        QStringLiteral("for entry in \"$staging\"/* \"$staging\"/.[!.]* \"$staging\"/..?*; do"),
        QStringLiteral("    if [ -e \"$entry\" ] || [ -L \"$entry\" ]; then count=$((count + 1)); top=\"$entry\"; fi"),
        QStringLiteral("done"),
        QStringLiteral("if [ \"$count\" -eq 1 ] && [ -d \"$top\" ] && [ ! -L \"$top\" ]; then from=\"$top\"; fi"),
        QString(),
        QStringLiteral("# A broken archive leaves the installed files as they are."),
        QStringLiteral("if [ \"$unpacked\" -eq 0 ]; then"),
        QStringLiteral("    cp -R -f \"$from\"/. \"$installDir\"/ || echo \"Copying the update into $installDir failed\" >&2"),
        QStringLiteral("else"),
        QStringLiteral("    echo \"The update archive could not be unpacked\" >&2"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("rm -f \"$zip\""),
        restart,
    };
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

#include "update_service.moc"
