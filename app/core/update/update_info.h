#pragma once

#include "core/backend/json.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tolvar {

// The newest release as the backend describes it (GET /app-updates/latest).
struct UpdateInfo
{
    QString latestVersion;                 // "latest_version"
    QString updateUrl;                     // "update_url": the release page
    std::optional<QString> releaseNotes;   // "release_notes"
    bool mandatory = false;                // "is_mandatory"; null or absent is false
    std::optional<QString> downloadUrl;    // "download_url": the ZIP archive
    std::optional<QString> signature;      // "signature": the archive's minisign signature
    std::optional<qint64> downloadSize;    // "download_size": the archive's published size in bytes

    // Reads the members in the order above. A required member that is absent or not a text,
    // or a member of the wrong type, throws TypeError; other members are ignored.
    static UpdateInfo fromJson(const Json &record);
};

namespace UpdateRules {

// Dotted versions compared number by number, as many pieces as either has (1.1.0.1 is newer
// than 1.1.0); a missing piece or one that is not a whole number counts as 0.
int compareVersions(const QString &a, const QString &b);

// True when `offered` is newer than `current`.
bool _isUpdateAvailable(const QString &current, const QString &offered);

// This build's platform as release archives name it: "linux-x86_64", "windows-x86_64" …
QString thisPlatform();

// The trusted comment a release archive's signature carries: "tolvar-hours 1.2.0 linux-x86_64".
QString releaseComment(const QString &version, const QString &platform);

// The version and platform of such a comment; none when the comment has another shape.
struct SignedRelease
{
    QString version;
    QString platform;
};
std::optional<SignedRelease> parseReleaseComment(const QString &comment);

// True when the archive address is present, not empty and an https address.
bool _canInstallDirectly(const std::optional<QString> &archiveUrl);

// Only http and https release pages are handed to the browser.
bool isOpenablePage(const QUrl &page);

// Bytes as megabytes with one decimal ("1.0 MB" for 1048576); empty for 0 or less.
QString _sizeLabel(qint64 bytes);

} // namespace UpdateRules

} // namespace tolvar
