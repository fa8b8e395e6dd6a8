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

class ProcessLauncher;

// A download or install that failed; its text is shown to the user as it stands.
class UpdateError : public TolvarError
{
public:
    using TolvarError::TolvarError;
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
    std::chrono::milliseconds stallTimeout{30000};
    std::chrono::milliseconds quitDelay{300};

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
    static inline const QString kLinuxLog = QStringLiteral("tolvar_hours_update.log");
    static inline const QString kFallbackName = QStringLiteral("update.zip");

    static inline const QString kInterrupted =
        QStringLiteral("The download was interrupted. Please check your connection and try again.");
    static inline const QString kUnreachable = QStringLiteral("Could not reach the update server. Please check your connection.");
    static inline const QString kNotVerified = QStringLiteral("The update could not be verified and was not installed.");
    static QString notDownloaded(int status);

    // Downloads, verifies and installs. On success the application is ended through the
    // launcher; with a launcher that does not end it, this returns. Failures throw UpdateError
    // with one of the texts above, or the underlying error's own text.
    static QCoro::Task<> downloadAndInstall(QString address, std::optional<QString> signature, Progress callback,
                                            UpdateEnvironment environment);

    // One plain file name from the address's last path segment; "update.zip" when there is none
    // or it could name something other than a plain file here.
    static QString _fileNameFor(const QUrl &address);
    static QString _destinationFile(const QString &name, const QString &folder);

    // Streams the body of a 200 reply into the file, reporting each piece. Never sends
    // credentials; follows redirects only to https.
    static QCoro::Task<> _download(QUrl address, QString file, Progress callback, QSslConfiguration tls,
                                   std::chrono::milliseconds stallTimeout);

    // Throws UpdateError(kNotVerified) unless the file carries a good signature by the key.
    static QCoro::Task<> _verify(QString file, std::optional<QString> signature, QString publicKey);

    static QCoro::Task<> _installWindows(QString archive, UpdateEnvironment environment);
    static QCoro::Task<> _installLinux(QString archive, UpdateEnvironment environment);

    // The folder the archive's contents are copied over: the program's folder; on Linux its
    // parent when that folder is "bin" (the archive holds the prefix: bin/, share/ …).
    static QString _installFolder(const QString &executablePath, UpdateEnvironment::Route route);

    // The installer scripts, with the values quoted for their language.
    static QByteArray _windowsScript(const QString &archive, const QString &installFolder, const QString &executable);
    static QByteArray _linuxScript(const QString &archive, const QString &installFolder, const QString &executable,
                                   qint64 processId, const QString &staging, const QStringList &restartArguments = {});

    // The backend settings among a command line ("--api-base-url", "--ca-file" with their
    // values); a link given on it is not repeated.
    static QStringList _settingsArguments(const QStringList &arguments);
};
