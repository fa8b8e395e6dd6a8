#include "core/update/update_info.h"

#include "core/backend/api_exception.h"

#include <QStringList>

namespace {

[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw TypeError(QStringLiteral("The update record's \"%1\" must be %2").arg(QLatin1String(key), QLatin1String(expected)));
}

QString requiredText(const Json &record, const char *key)
{
    const Json *value = TolvarJson::member(record, key);
    if (!value || !value->is_string())
        wrongType(key, "a text");
    return TolvarJson::fromStd(value->get<std::string>());
}

std::optional<QString> optionalText(const Json &record, const char *key)
{
    const Json *value = TolvarJson::member(record, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a text or null");
    return TolvarJson::fromStd(value->get<std::string>());
}

bool optionalFlag(const Json &record, const char *key)
{
    const Json *value = TolvarJson::member(record, key);
    if (!value || value->is_null())
        return false;
    if (!value->is_boolean())
        wrongType(key, "true, false or null");
    return value->get<bool>();
}

// The whole-number value of one dotted piece; anything else ("", "x", "3+45") is 0.
qint64 pieceValue(const QString &piece)
{
    if (piece.isEmpty())
        return 0;
    for (const QChar c : piece)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

UpdateInfo UpdateInfo::fromJson(const Json &record)
{
    if (!record.is_object())
        throw TypeError(QStringLiteral("The update record must be an object"));
    UpdateInfo info;
    info.latestVersion = requiredText(record, "latest_version");
    info.updateUrl = requiredText(record, "update_url");
    info.releaseNotes = optionalText(record, "release_notes");
    info.mandatory = optionalFlag(record, "is_mandatory");
    info.downloadUrl = optionalText(record, "download_url");
    info.signature = optionalText(record, "signature");
    return info;
}

namespace UpdateRules {

bool _isUpdateAvailable(const QString &current, const QString &offered)
{
    const QStringList mine = current.split(QLatin1Char('.'));
    const QStringList theirs = offered.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        const qint64 a = pieceValue(mine.value(i));
        const qint64 b = pieceValue(theirs.value(i));
        if (a != b)
            return a < b;
    }
    return false;
}

bool _canInstallDirectly(const std::optional<QString> &archiveUrl)
{
    if (!archiveUrl || archiveUrl->isEmpty())
        return false;
    const QUrl url(*archiveUrl, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool isOpenablePage(const QUrl &page)
{
    return page.isValid() && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"))
        && !page.host().isEmpty();
}

QString _sizeLabel(qint64 bytes)
{
    if (bytes <= 0)
        return {};
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace UpdateRules
