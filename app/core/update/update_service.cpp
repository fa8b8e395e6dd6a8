/*
 * Fetches a release archive, checks it, starts a detached installer script and quits the
 * application. downloadAndInstall runs the steps in a fixed order: signed comment, folder,
 * download, file signature, archive layout, script. A step that fails throws, so the later ones do
 * not run. ArchiveDownload carries one network reply into a file on the calling thread, while the
 * signature and hash work goes to a worker. UpdateEnvironment supplies what depends on the running
 * process, and the SHA-256 taken during verification is passed on to the script.
 */
#include "core/update/update_service.h"

#include "core/backend/api_client.h"
#include "core/build_info.h"
#include "core/platform/process_launcher.h"
#include "core/update/archive_layout.h"
#include "core/update/minisign.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvar {

namespace {

constexpr qint64 kPieceBytes = 256 * 1024;

// Failures below the HTTP layer: the server could not be reached or the connection broke.
bool isSocketLevel(QNetworkReply::NetworkError error)
{
    // The errors listed here are reported as kUnreachable; for the others the caller falls back to
    // the reply's own error text.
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
    ArchiveDownload(QString path, UpdateService::Progress callback, std::chrono::milliseconds stallTimeout, qint64 maxBytes)
        : m_file(path), m_callback(std::move(callback)), m_maxBytes(maxBytes)
    {
        m_stall.setSingleShot(true);
        m_stall.setInterval(stallTimeout);
        // The timer measures silence, not the whole duration: it is restarted whenever something
        // arrives, so a slow but steady download may take as long as it needs. abort() makes the
        // reply emit finished, and onFinished then uses m_stalled to tell this from other
        // failures.
        connect(&m_stall, &QTimer::timeout, this, [this]() {
            m_stalled = true;
            if (m_reply)
                m_reply->abort();
        });
    }

    void start(const QUrl &address, const QSslConfiguration &tls)
    {
        QNetworkRequest request(address);
        // A redirect may lead from http to https but not back; a refused one ends in
        // InsecureRedirectError, which onFinished reports with the reply's text.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // A compressed transfer would make the announced length mean something else.
        request.setRawHeader("Accept-Encoding", "identity");
        request.setSslConfiguration(tls);
        m_reply = m_network.get(request);
        // Qt stops taking data from the connection once 1 MiB (4 * 256 KiB) waits unread, so a
        // fast server cannot fill the memory while the disk lags behind.
        m_reply->setReadBufferSize(4 * kPieceBytes);
        connect(m_reply, &QNetworkReply::readyRead, this, &ArchiveDownload::onData);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &ArchiveDownload::onHeaders);
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this]() { m_stall.start(); });
        connect(m_reply, &QNetworkReply::finished, this, &ArchiveDownload::onFinished);
        // Started before anything has arrived, so a server that never answers runs into the same
        // timeout.
        m_stall.start();
    }

    // Lets the caller see that the download ended before it began to wait for the signal.
    bool isDone() const { return m_done; }
    std::optional<QString> failure() const { return m_failure; }

Q_SIGNALS:
    void finished();

private:
    int status() const
    {
        // The attribute is missing until a response has arrived; 0 therefore means that there is
        // no HTTP status yet.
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
        // Called from the header, data and finish handlers, whichever comes first. m_open means
        // that this download has opened the file, and it stays true after closing, so a later call
        // cannot truncate what was written.
        if (m_open)
            return true;
        // Only 200 will do: another success code, such as 206 for a part of the file, is reported
        // as a failed download too.
        if (status() != 200) {
            finish(UpdateService::notDownloaded(status()));
            return false;
        }
        bool announced = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
        // 0 stands for an unknown length. The progress fraction then stays 0.0 and a short body
        // cannot be noticed, but the byte limit in onData still holds.
        m_total = announced && length > 0 ? length : 0;
        // Checked before the file is opened, so an archive announced as too large leaves an
        // earlier file of that name as it was.
        if (m_total > m_maxBytes) {
            tooLarge();
            return false;
        }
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
        // A redirect's own headers are passed over, because the status that counts is the one of
        // the address it leads to.
        if (!isRedirect() && status() != 0)
            openFile();
    }

    void onData()
    {
        if (m_done)
            return;
        m_stall.start();
        // The body of a redirect is read and thrown away so that it neither fills the read buffer
        // nor ends up in the file.
        if (isRedirect()) {
            m_reply->readAll();
            return;
        }
        if (!openFile())
            return;
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray piece = m_reply->read(kPieceBytes);
            // Tested before writing, so the file never grows beyond the limit. With a limit of
            // 1000 and 900 bytes received, a piece of 100 still fits and one of 101 ends the
            // download.
            if (m_received + piece.size() > m_maxBytes) {
                tooLarge();
                return;
            }
            // A short write, for instance on a full disk, ends the download instead of leaving a
            // gap in the file.
            if (m_file.write(piece) != piece.size()) {
                finish(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString()));
                return;
            }
            m_received += piece.size();
            // Runs inside the read loop, so a slow callback holds up the download. 512 KiB of an
            // announced 2 MiB is reported as 0.25.
            if (m_callback)
                m_callback(m_total >= 1 ? double(m_received) / double(m_total) : 0.0, m_received, m_total);
        }
    }

    void onFinished()
    {
        if (m_done)
            return;
        const QNetworkReply::NetworkError error = m_reply->error();
        // Tested before the reply's error, because the abort in the timeout handler leaves a
        // cancellation error that would otherwise be shown as it is.
        if (m_stalled) {
            finish(UpdateService::kUnreachable);
            return;
        }
        if (error == QNetworkReply::NoError) {
            // The last bytes may still be waiting in the reply, so they are drained before the
            // length is judged.
            onData();
            if (m_done)
                return;
            if (!openFile()) // an empty body
                return;
            closeFile();
            // With 1000 bytes announced and 900 received the download counts as interrupted, even
            // though the reply reports no error.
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
        // onData can end the download itself, by the limit or a write error, and that reason then
        // stands.
        if (m_done)
            return;
        closeFile();
        // The most telling reason is taken first. A connection lost after 400 of 1000 bytes is an
        // interruption; an error status before the file was opened is reported by its number; a
        // connection lost before any header has status 0 and falls through to the socket errors.
        if (m_open && m_total >= 1 && m_received < m_total)
            finish(UpdateService::kInterrupted);
        else if (!m_open && status() != 0 && status() != 200)
            finish(UpdateService::notDownloaded(status()));
        else if (isSocketLevel(error))
            finish(UpdateService::kUnreachable);
        else
            finish(m_reply->errorString());
    }

    // Nothing of an oversized body stays on the disk.
    void tooLarge()
    {
        // Disconnected before the abort, because abort() emits finished and onFinished would then
        // record another reason than the size.
        if (m_reply) {
            disconnect(m_reply, nullptr, this, nullptr);
            m_reply->abort();
        }
        closeFile();
        // Only a file that this download opened is removed; an earlier one is left alone when the
        // announced length was already too large.
        if (m_open)
            m_file.remove();
        finish(UpdateService::kTooLarge);
    }

    void closeFile()
    {
        if (m_file.isOpen())
            m_file.close();
    }

    void finish(std::optional<QString> failure)
    {
        // The first outcome wins, and later calls change nothing, which is what keeps the signal
        // to a single emission.
        if (m_done)
            return;
        m_done = true;
        m_stall.stop();
        closeFile();
        m_failure = std::move(failure);
        // The rest of an error page is not read; the reply goes with the download's client.
        if (m_reply)
            disconnect(m_reply, nullptr, this, nullptr);
        // Emitted last, when the file is closed and the failure is stored, because a listener may
        // read failure() at once.
        Q_EMIT finished();
    }

    QNetworkAccessManager m_network; // one client per download, closed with it
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    UpdateService::Progress m_callback;
    QTimer m_stall;
    qint64 m_maxBytes;
    qint64 m_total = 0;
    qint64 m_received = 0;
    bool m_open = false;
    bool m_stalled = false;
    bool m_done = false;
    std::optional<QString> m_failure;
};

// The default is a refusal without a reason; _verify relies on this when there is no usable
// signature or key to check. The hash is filled in only for a good verdict.
struct Verdict
{
    bool good = false;
    QString problem;
    QString sha256;
};

// Hashing a large archive takes a moment; it runs on a worker thread. Kept out of the
// coroutine: a lambda built inside a co_await expression is destroyed twice by this compiler.
QFuture<Verdict> verifyOnWorker(QString file, Minisign::Signature signature, Minisign::PublicKey key)
{
    // The closure owns its values, so the worker does not depend on the life of the caller's
    // variables.
    return QtConcurrent::run([file = std::move(file), signature = std::move(signature), key = std::move(key)]() {
        Verdict verdict;
        verdict.good = Minisign::verifyFile(file, signature, key, &verdict.problem);
        if (verdict.good) {
            // The archive is read a second time, now for the SHA-256 that the script receives. If
            // this read fails, the good verdict is taken back, so a good verdict comes with a
            // hash.
            QFile archive(file);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (archive.open(QIODevice::ReadOnly) && hash.addData(&archive))
                verdict.sha256 = QString::fromLatin1(hash.result().toHex());
            else
                verdict = {false, archive.errorString(), {}};
        }
        return verdict;
    });
}

// Single quotes of every kind PowerShell accepts, each written twice.
QString powerShellQuoted(const QString &value)
{
    // Inside a single-quoted PowerShell string a doubled quote stands for one quote: it's becomes
    // it''s. The enclosing quotes are not added here but by the caller.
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
    // A POSIX shell has no escape inside single quotes, so the string is closed, an escaped quote
    // is put in and the string is opened again: it's becomes 'it'\''s'. Everything else, such as $
    // or a backslash, is taken literally, and an empty value still yields a word.
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // flush belongs to the test because write may only fill a buffer; a full disk can show up as
    // late as here. An earlier file of that name is overwritten.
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
    // "com1.tar.gz" has the base COM1 and counts as a device; "com0.zip" and "com10.zip" do not.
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
    // mid(1) leaves out the program's own path, and of the rest only the backend settings are
    // carried over to the restart.
    environment.restartArguments = UpdateService::_settingsArguments(QCoreApplication::arguments().mid(1));
    return environment;
}

// ---------------------------------------------------------------- service

QString UpdateService::notDownloaded(int status)
{
    return QStringLiteral("The update file could not be downloaded (error %1).").arg(status);
}

// The parameters are taken by value because the coroutine outlives the call: after the first
// suspension a reference to a caller's object could dangle.
QCoro::Task<> UpdateService::downloadAndInstall(UpdateInfo offer, Progress callback, UpdateEnvironment environment)
{
    // A missing address becomes an empty one, which is not valid and is refused by the same test.
    const QUrl url(offer.downloadUrl.value_or(QString()), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        throw UpdateError(QStringLiteral("The update address is not an https address."));
    // Nothing is fetched for an archive that could never be verified, nor for one signed as
    // another release than the one offered: the signed comment is checked before the download.
    _checkSignedRelease(offer.signature, offer.latestVersion, environment);

    // The launcher is used only in the last step, but its absence is found here, before anything
    // is downloaded.
    if (!environment.launcher)
        throw UpdateError(QStringLiteral("The installer cannot be started from here."));
    if (const QString problem = _folderProblem(environment.folder); !problem.isEmpty())
        throw UpdateError(QStringLiteral("The update folder %1 cannot be used: %2.")
                              .arg(QDir::toNativeSeparators(environment.folder), problem));
    const QString file = _destinationFile(_fileNameFor(url), environment.folder);

    // A published size replaces the general limit: if the offer says 5000000 bytes, one byte more
    // ends the download.
    const qint64 cap = offer.downloadSize ? *offer.downloadSize : environment.maxDownloadBytes;
    co_await _download(url, file, std::move(callback), environment.tls, environment.stallTimeout, cap);
    const QString sha256 = co_await _verify(file, offer.signature, environment.publicKey);

    // Refused before anything is copied: an archive the installer would spread elsewhere.
    const QString program = _programInArchive(environment.executablePath, environment.route);
    // The signature has been verified by now, but it says nothing about where the entries would
    // land, so the layout is judged separately. The detail goes to the log and the exception
    // carries only the general text.
    if (const QString problem = ArchiveLayout::problem(file, program); !problem.isEmpty()) {
        QFile::remove(file);
        qWarning().noquote() << QStringLiteral("Update refused: ") + problem;
        throw UpdateRefused(kBadLayout);
    }
    if (environment.route == UpdateEnvironment::Route::powerShell)
        co_await _installWindows(file, sha256, std::move(environment));
    else
        co_await _installLinux(file, sha256, std::move(environment));
}

void UpdateService::_checkSignedRelease(const std::optional<QString> &signature, const QString &offeredVersion,
                                        const UpdateEnvironment &environment)
{
    QString problem;
    const std::optional<Minisign::Signature> parsed = signature ? Minisign::parseSignature(*signature, &problem) : std::nullopt;
    const std::optional<Minisign::PublicKey> key = Minisign::parsePublicKey(environment.publicKey);
    // The conditions run from left to right, so problem holds the reason of the first one that
    // gave any. A missing signature or an unusable key sets none, hence the general wording below.
    if (!parsed || !key || !Minisign::verifyComment(*parsed, *key, &problem)) {
        qWarning().noquote() << QStringLiteral("Update refused: ")
                                    + (problem.isEmpty() ? QStringLiteral("no usable signature or key") : problem);
        throw UpdateRefused(kNotVerified);
    }
    const QString comment = QString::fromUtf8(parsed->trustedComment);
    const std::optional<UpdateRules::SignedRelease> release = UpdateRules::parseReleaseComment(comment);
    // Compared as versions and not as text, so a comment signed for "1.2" fits an offer of
    // "1.2.0".
    if (!release || UpdateRules::compareVersions(release->version, offeredVersion) != 0) {
        qWarning().noquote() << QStringLiteral("Update refused: %1 offered, the signature says \"%2\"").arg(offeredVersion, comment);
        throw UpdateRefused(kOtherRelease);
    }
    if (release->platform != environment.platform) {
        qWarning().noquote() << QStringLiteral("Update refused: signed for %1, this is %2").arg(release->platform, environment.platform);
        throw UpdateRefused(kOtherPlatform);
    }
    // A validly signed release is still refused when it is the same as the running one or older:
    // with 1.3.0 running, an archive signed as 1.2.0 does not go in. The signed version is used
    // here, not the offered one.
    if (!UpdateRules::_isUpdateAvailable(environment.currentVersion, release->version))
        throw UpdateRefused(kNotNewer);
}

QString UpdateService::_folderProblem(const QString &folder)
{
    // Cleaning the path also removes a slash at its end, which would make lstat follow a link
    // instead of reporting it.
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction())
        return QStringLiteral("it is a symbolic link");
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::lstat(native.constData(), &status) != 0) {
        // Only a folder that does not exist is made; any other lstat error ends here. mkpath makes
        // the parents and leaves the last folder to mkdir, which sets the mode and fails if
        // something has taken the name meanwhile. The second lstat fills status, so a new folder
        // goes through the same checks as an old one.
        if (errno != ENOENT || !QDir().mkpath(info.absolutePath()))
            return QStringLiteral("it cannot be made");
        // Made for this user alone: the archive and the installer script go in here.
        if (::mkdir(native.constData(), 0700) != 0 || ::lstat(native.constData(), &status) != 0)
            return QStringLiteral("it cannot be made");
    }
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("it is not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    // An exact match, with the setuid, setgid and sticky bits included: 0755 and 02700 are both
    // refused. The mode of an existing folder is reported and not changed.
    if ((status.st_mode & 07777) != 0700)
        return QStringLiteral("its mode is %1, not 0700").arg(QString::number(status.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
#else
    if (!info.exists() && !QDir().mkpath(path))
        return QStringLiteral("it cannot be made");
    if (!QFileInfo(path).isDir())
        return QStringLiteral("it is not a folder");
#endif
    return {};
}

QString UpdateService::_fileNameFor(const QUrl &address)
{
    // The path stays percent-encoded, so an encoded slash cannot split a name: "/dl/a%2Fb.zip"
    // gives "a%2Fb.zip". A query is not part of the path, and a slash at the end adds no empty
    // piece.
    const QStringList pieces = address.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return kFallbackName;
    const QString name = pieces.last();
    static const QString forbidden = QStringLiteral(":\\/*?\"<>|");
    // Characters that Windows does not allow in a name are refused on every platform, and so is a
    // dot or blank at the end, which Windows would drop, leaving a file of another name.
    const bool plain = name != QLatin1String(".") && name != QLatin1String("..")
        && std::none_of(name.cbegin(), name.cend(), [](QChar c) { return forbidden.contains(c) || c.unicode() < 0x20; })
        && !name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' ')) && !isDeviceName(name);
    if (!plain)
        return kFallbackName;
    // The installer's own files share the folder.
    for (const QString &own : {kWindowsScript, kLinuxScript, kStagingFolder, kInstallerLog})
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return kFallbackName;
    return name;
}

QString UpdateService::_destinationFile(const QString &name, const QString &folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder) + QLatin1Char('/') + name);
}

QCoro::Task<> UpdateService::_download(QUrl address, QString file, Progress callback, QSslConfiguration tls,
                                       std::chrono::milliseconds stallTimeout, qint64 maxBytes)
{
    ArchiveDownload download(QDir::fromNativeSeparators(file), std::move(callback), stallTimeout, maxBytes);
    download.start(address, tls);
    // Waiting for a signal that has already been emitted would never end, so a download that is
    // over is not awaited. The object lives in the coroutine's frame and so stays alive during the
    // wait.
    if (!download.isDone())
        co_await qCoro(&download, &ArchiveDownload::finished);
    if (const std::optional<QString> failure = download.failure())
        throw UpdateError(*failure);
}

QCoro::Task<QString> UpdateService::_verify(QString file, std::optional<QString> signature, QString publicKey)
{
    // Both texts are parsed afresh, since _checkSignedRelease hands back nothing. It looked at the
    // comment only; here the file itself is checked.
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
        throw UpdateRefused(kNotVerified);
    }
    co_return verdict.sha256;
}

// Keeps the two backend options in either spelling and drops the rest: "--api-base-url X --other
// --ca-file=Y" becomes "--api-base-url", "X", "--ca-file=Y".
QStringList UpdateService::_settingsArguments(const QStringList &arguments)
{
    static const QStringList options{QStringLiteral("--api-base-url"), QStringLiteral("--ca-file")};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        for (const QString &option : options) {
            // An option at the very end has no value and is dropped. The extra step of i skips the
            // value, so it is not looked at as an option of its own.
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
    // With the shell route "/opt/tolvar/bin/tolvar-hours" gives "/opt/tolvar", while a program
    // outside a "bin" folder gives the folder it lies in. On the PowerShell route it is the
    // program's own folder whatever its name.
    if (route == UpdateEnvironment::Route::posixShell && folder.dirName() == QLatin1String("bin"))
        return QFileInfo(folder.absolutePath()).absolutePath();
    return folder.absolutePath();
}

QString UpdateService::_programInArchive(const QString &executablePath, UpdateEnvironment::Route route)
{
    const QString executable = QFileInfo(QDir::fromNativeSeparators(executablePath)).absoluteFilePath();
    // The part of the path below the installation folder, such as "bin/tolvar-hours", with forward
    // slashes. ArchiveLayout::problem looks for exactly this path below the archive's top folder.
    return QDir(_installFolder(executable, route)).relativeFilePath(executable);
}

QCoro::Task<> UpdateService::_installWindows(QString archive, QString sha256, UpdateEnvironment environment)
{
    const QString folder = QFileInfo(archive).absolutePath();
    ScriptValues values;
    // PowerShell gets every path with backslashes; folder keeps forward slashes because the others
    // are put together from it.
    values.archive = QDir::toNativeSeparators(QFileInfo(archive).absoluteFilePath());
    values.executable = QDir::toNativeSeparators(QFileInfo(environment.executablePath).absoluteFilePath());
    values.installFolder = QDir::toNativeSeparators(_installFolder(values.executable, environment.route));
    values.processId = environment.processId;
    values.staging = QDir::toNativeSeparators(folder + QLatin1Char('/') + kStagingFolder);
    values.sha256 = sha256;
    values.log = QDir::toNativeSeparators(folder + QLatin1Char('/') + kInstallerLog);
    const QString script = QDir::toNativeSeparators(folder + QLatin1Char('/') + kWindowsScript);
    writeFile(script, _windowsScript(values));
    // Called once the script is on the disk but before it starts, so a failed write does not
    // trigger it.
    if (environment.beforeInstall)
        environment.beforeInstall();
    // The bypass lets this one PowerShell process run a script file under a policy that would
    // otherwise block it.
    environment.launcher->startDetached(QStringLiteral("powershell.exe"),
                                        {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                                         QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"), QStringLiteral("-File"), script},
                                        QString());
    // The event loop keeps running during this pause, so the application stays responsive between
    // the start of the script and the quit.
    co_await QCoro::sleepFor(environment.quitDelay);
    environment.launcher->quit(0);
}

QCoro::Task<> UpdateService::_installLinux(QString archive, QString sha256, UpdateEnvironment environment)
{
    const QString executable = QFileInfo(environment.executablePath).absoluteFilePath();
    const QString installFolder = _installFolder(executable, environment.route);
    // Everything that would make the script fail is found out while the application still runs.
    if (!QFileInfo(installFolder).isWritable())
        throw UpdateError(QStringLiteral("The installation folder %1 cannot be written, so the update cannot be installed there.")
                              .arg(installFolder));
    // One of the two unpackers is enough.
    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty()
        && QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty())
        throw UpdateError(QStringLiteral("The update cannot be unpacked: neither unzip nor bsdtar is installed."));
    // setsid gives the script a session of its own, so it is not tied to the terminal or session
    // of the application that is about to quit.
    for (const QString &tool : {QStringLiteral("setsid"), QStringLiteral("sha256sum")})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            throw UpdateError(QStringLiteral("The installer cannot be started: %1 is not installed.").arg(tool));

    const QString folder = QFileInfo(archive).absolutePath();
    ScriptValues values;
    values.archive = QFileInfo(archive).absoluteFilePath();
    values.installFolder = installFolder;
    values.executable = executable;
    values.processId = environment.processId;
    values.staging = folder + QLatin1Char('/') + kStagingFolder;
    values.sha256 = sha256;
    values.log = folder + QLatin1Char('/') + kInstallerLog;
    values.restartArguments = environment.restartArguments;
    const QString script = folder + QLatin1Char('/') + kLinuxScript;
    writeFile(script, _linuxScript(values));
    if (environment.beforeInstall)
        environment.beforeInstall();
    // The log path goes to the launcher here, whereas the Windows route puts it into the script
    // and passes an empty text.
    environment.launcher->startDetached(QStringLiteral("setsid"), {QStringLiteral("sh"), script}, values.log);
    co_await QCoro::sleepFor(environment.quitDelay);
    environment.launcher->quit(0);
}

namespace {

// One installer template from the resources, its @NAME@ places filled in one pass (a value
// that holds "@…@" itself stays as it is). Every value arrives quoted for the script's language.
QString filledTemplate(const QString &name, const QHash<QString, QString> &values)
{
    QFile file(QStringLiteral(":/installer/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw TolvarError(QStringLiteral("The installer template %1 is missing from this build").arg(name));
    const QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression place(QStringLiteral("@([A-Z_0-9]+)@"));
    QString out;
    out.reserve(text.size() + 512);
    qsizetype from = 0;
    // Text between two places is copied as it is, and from marks where the next stretch begins. In
    // "a=@LOG@;" the place covers positions 2 to 6, so "a=" is copied, the value follows and from
    // becomes 7.
    for (auto match = place.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        const auto value = values.constFind(found.captured(1));
        // A place without a value stops the installation instead of leaving a raw marker in the
        // script. The reverse is allowed: a value that the template does not name is ignored.
        if (value == values.cend())
            throw TolvarError(QStringLiteral("The installer template %1 names an unknown value %2").arg(name, found.captured(0)));
        out += QStringView(text).mid(from, found.capturedStart() - from);
        out += *value;
        from = found.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

QByteArray UpdateService::_windowsScript(const ScriptValues &values)
{
    // powerShellQuoted only doubles the inner quotes, so the outer pair is added here. The process
    // id goes in bare, as a number.
    const auto quoted = [](const QString &value) { return QLatin1Char('\'') + powerShellQuoted(value) + QLatin1Char('\''); };
    const QString script = filledTemplate(kWindowsScript, {
        {QStringLiteral("ARCHIVE"), quoted(values.archive)},
        {QStringLiteral("INSTALL_FOLDER"), quoted(values.installFolder)},
        {QStringLiteral("EXECUTABLE"), quoted(values.executable)},
        {QStringLiteral("PROCESS_ID"), QString::number(values.processId)},
        {QStringLiteral("STAGING"), quoted(values.staging)},
        {QStringLiteral("SHA256"), quoted(values.sha256)},
        {QStringLiteral("LOG"), quoted(values.log)},
    });
    // Windows PowerShell 5.1 reads a file without a byte-order mark as ANSI.
    return QByteArrayLiteral("\xEF\xBB\xBF") + script.toUtf8();
}

QByteArray UpdateService::_linuxScript(const ScriptValues &values)
{
    // Started again with the backend settings it was started with.
    QString restart;
    // Each argument is quoted by itself and brings its own leading blank: "--ca-file" and "/a b"
    // become " '--ca-file' '/a b'". Without arguments the text is empty and the place in the
    // template vanishes. The joined text must not be quoted again, or it would turn into a single
    // argument.
    for (const QString &argument : values.restartArguments)
        restart += QLatin1Char(' ') + shellQuoted(argument);
    return filledTemplate(kLinuxScript, {
        {QStringLiteral("ARCHIVE"), shellQuoted(values.archive)},
        {QStringLiteral("INSTALL_FOLDER"), shellQuoted(values.installFolder)},
        {QStringLiteral("EXECUTABLE"), shellQuoted(values.executable)},
        {QStringLiteral("PROCESS_ID"), shellQuoted(QString::number(values.processId))},
        {QStringLiteral("STAGING"), shellQuoted(values.staging)},
        {QStringLiteral("SHA256"), shellQuoted(values.sha256)},
        {QStringLiteral("RESTART_ARGUMENTS"), restart},
    }).toUtf8();
}

} // namespace tolvar

#include "update_service.moc"
