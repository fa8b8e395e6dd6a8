#pragma once

#include "core/backend/json.h"

#include <QString>
#include <QUrl>

#include <optional>

// The newest release as the backend describes it (GET /app-updates/latest).
struct UpdateInfo
{
    QString latestVersion;                 // "latest_version"
    QString updateUrl;                     // "update_url": the release page
    std::optional<QString> releaseNotes;   // "release_notes"
    bool mandatory = false;                // "is_mandatory"; null or absent is false
    std::optional<QString> downloadUrl;    // "download_url": the ZIP archive
    std::optional<QString> signature;      // "signature": the archive's minisign signature

    // Reads the members in the order above. A required member that is absent or not a text,
    // or a member of the wrong type, throws TypeError; other members are ignored.
    static UpdateInfo fromJson(const Json &record);
};

namespace UpdateRules {

// True when `offered` is newer than `current`: the first three dotted numbers compared in
// turn; a missing piece or one that is not a whole number counts as 0.
bool _isUpdateAvailable(const QString &current, const QString &offered);

// True when the archive address is present, not empty and an https address.
bool _canInstallDirectly(const std::optional<QString> &archiveUrl);

// Only http and https release pages are handed to the browser.
bool isOpenablePage(const QUrl &page);

// Bytes as megabytes with one decimal ("1.0 MB" for 1048576); empty for 0 or less.
QString _sizeLabel(qint64 bytes);

} // namespace UpdateRules
