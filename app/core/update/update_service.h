#pragma once

#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/backend/api_exception.h"
#include "core/update/update_info.h"

namespace tolvar {

class ProcessLauncher;

// A download or install that failed; its text is shown to the user as it stands.
class UpdateError : public TolvarError
{
public:
    using TolvarError::TolvarError;
};

// An archive that will never be installed however often it is fetched again: unverifiable,
// another release than the one offered, or laid out wrongly.
class UpdateRefused : public UpdateError
{
public:
    using UpdateError::UpdateError;
};

// What installing an update needs from its surroundings. The running application's come from
// forThisProcess(); tests put their own in.
struct UpdateEnvironment
{
    // How the installer runs: a PowerShell script (Windows) or a POSIX sh script (Linux).
    enum class Route { powerShell, posixShell };

    Route route = Route::posixShell;
    std::shared_ptr<ProcessLauncher> launcher;
    QString publicKey;       // minisign public key that archives must be signed with
    QSslConfiguration tls;   // the certificate authorities an archive's server is checked against
    QString folder;          // where the archive, the installer script and its log go
    QString executablePath;  // the program the installer replaces and starts again
    qint64 processId = 0;    // the process the Linux installer waits for
    QStringList restartArguments; // the settings the program was started with, given again on Linux
    QString currentVersion;  // this program's version: only a newer release is installed
    QString platform = UpdateRules::thisPlatform(); // the platform a release must be signed for
    qint64 maxDownloadBytes = 512LL * 1024 * 1024;  // the cap when the release publishes no size
    std::chrono::milliseconds stallTimeout{30000};
    std::chrono::milliseconds quitDelay{300};
    // Runs just before the installer starts (the running session is put away for the restart).
    std::function<void()> beforeInstall;

    // This process and build: Windows puts the archive into the user's temporary folder; Linux
    // into a folder of the user's own (the system temporary folder is shared with other users).
    static UpdateEnvironment forThisProcess(std::shared_ptr<ProcessLauncher> launcher);
};

// Downloads a release archive, checks its signature, and hands it to an installer script that
// replaces the installed files once the application has ended, then starts it again.
class UpdateService
{
public:
    // fraction received (0 when the total is unknown), bytes received, bytes announced (0: none)
    using Progress = std::function<void(double fraction, qint64 received, qint64 total)>;

    static inline const QString kWindowsScript = QStringLiteral("tolvar_hours_update.ps1");
    static inline const QString kLinuxScript = QStringLiteral("tolvar_hours_update.sh");
    static inline const QString kStagingFolder = QStringLiteral("tolvar_hours_update_files");
    static inline const QString kInstallerLog = QStringLiteral("tolvar_hours_update.log");
    static inline const QString kFallbackName = QStringLiteral("update.zip");

    static inline const QString kInterrupted =
        QStringLiteral("The download was interrupted. Please check your connection and try again.");
    static inline const QString kUnreachable = QStringLiteral("Could not reach the update server. Please check your connection.");
    static inline const QString kNotVerified = QStringLiteral("The update could not be verified and was not installed.");
    static inline const QString kOtherRelease =
        QStringLiteral("The update file is signed for another version than the one offered and was not installed.");
    static inline const QString kOtherPlatform =
        QStringLiteral("The update file is signed for another platform and was not installed.");
    static inline const QString kNotNewer =
        QStringLiteral("The update file is not newer than the installed version and was not installed.");
    static inline const QString kTooLarge =
        QStringLiteral("The update file is larger than the release announced. The download was stopped and removed.");
    static inline const QString kBadLayout =
        QStringLiteral("The update file does not hold the expected folders and was not installed.");
    static QString notDownloaded(int status);

    // Downloads, verifies and installs the offered release's archive. Its signature's trusted
    // comment must name the offered version and this platform, and that version must be newer
    // than the running one. On success the application is ended through the launcher; with a
    // launcher that does not end it, this returns. Failures throw UpdateError (UpdateRefused for
    // an archive that can never be installed) with one of the texts above, or the underlying
    // error's own text.
    static QCoro::Task<> downloadAndInstall(UpdateInfo offer, Progress callback, UpdateEnvironment environment);

    // Throws UpdateRefused unless the signature's trusted comment, checked under the key, names
    // `offeredVersion` and the environment's platform, and that version is newer than its own.
    static void _checkSignedRelease(const std::optional<QString> &signature, const QString &offeredVersion,
                                    const UpdateEnvironment &environment);

    // Makes the folder (mode 0700) when it is missing; otherwise why it may not be used: a
    // symbolic link, another user's, or open to others. Empty when it is fine.
    static QString _folderProblem(const QString &folder);

    // One plain file name from the address's last path segment; "update.zip" when there is none
    // or it could name something other than a plain file here.
    static QString _fileNameFor(const QUrl &address);
    static QString _destinationFile(const QString &name, const QString &folder);

    // Streams the body of a 200 reply into the file, reporting each piece. Never sends
    // credentials; follows redirects only to https. A body longer than `maxBytes` (announced or
    // received) fails with kTooLarge and leaves no file behind.
    static QCoro::Task<> _download(QUrl address, QString file, Progress callback, QSslConfiguration tls,
                                   std::chrono::milliseconds stallTimeout, qint64 maxBytes);

    // Throws UpdateRefused(kNotVerified) unless the file carries a good signature by the key;
    // the file's SHA-256 (hex) otherwise, which the installer checks again before unpacking.
    static QCoro::Task<QString> _verify(QString file, std::optional<QString> signature, QString publicKey);

    static QCoro::Task<> _installWindows(QString archive, QString sha256, UpdateEnvironment environment);
    static QCoro::Task<> _installLinux(QString archive, QString sha256, UpdateEnvironment environment);

    // The program's path inside the archive's top folder ("bin/tolvar-hours", "tolvar-hours.exe").
    static QString _programInArchive(const QString &executablePath, UpdateEnvironment::Route route);

    // The folder the archive's contents are copied over: the program's folder; on Linux its
    // parent when that folder is "bin" (the archive holds the prefix: bin/, share/ …).
    static QString _installFolder(const QString &executablePath, UpdateEnvironment::Route route);

    // The installer scripts, with the values quoted for their language. Both wait for the
    // process `processId`, check the archive's SHA-256, unpack it into `staging`, take only its
    // top folder and stop at the first error.
    struct ScriptValues
    {
        QString archive;
        QString installFolder;
        QString executable;
        qint64 processId = 0;
        QString staging;
        QString sha256;
        QString log;
        QStringList restartArguments; // Linux only
    };
    static QByteArray _windowsScript(const ScriptValues &values);
    static QByteArray _linuxScript(const ScriptValues &values);

    // The backend settings among a command line ("--api-base-url", "--ca-file" with their
    // values); a link given on it is not repeated.
    static QStringList _settingsArguments(const QStringList &arguments);
};

} // namespace tolvar
