/*
 * Turns the backend's update record into an UpdateInfo and holds the stateless rules for judging
 * an offer. fromJson reads the record through small typed helpers that throw on a wrong type, so a
 * caller gets a whole UpdateInfo or an exception. The rules order versions, name the platform and
 * judge addresses. releaseComment writes the format that parseReleaseComment reads, so the two
 * have to change together, and the names from thisPlatform must fit the pattern used there.
 */
#include "core/update/update_info.h"

#include "core/backend/api_exception.h"

#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>

namespace tolvar {

namespace {

// Because this never returns, the helpers can go on to read the value right after their type test.
[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw TypeError(QStringLiteral("The update record's \"%1\" must be %2").arg(QLatin1String(key), QLatin1String(expected)));
}

QString requiredText(const Json &record, const char *key)
{
    // A null member fails here like an absent one, since null is not a string either.
    const Json *value = TolvarJson::member(record, key);
    if (!value || !value->is_string())
        wrongType(key, "a text");
    return TolvarJson::fromStd(value->get<std::string>());
}

// An empty text is returned as a present value and not as none; _canInstallDirectly therefore
// tests for emptiness itself.
std::optional<QString> optionalField(const Json &record, const char *key)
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
    // toLongLong by itself would also take a sign or blanks around the number, so the characters
    // are checked first.
    for (const QChar c : piece)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    // A run of digits too long for 64 bits leaves ok false, and the piece counts as 0.
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok);
    return ok ? value : 0;
}

std::optional<qint64> optionalSize(const Json &record, const char *key)
{
    const Json *value = TolvarJson::member(record, key);
    if (!value || value->is_null())
        return std::nullopt;
    // A number with a fraction such as 12.5 is refused, while 0 passes.
    if (!value->is_number_integer() || value->get<qint64>() < 0)
        wrongType(key, "a whole number of bytes or null");
    return value->get<qint64>();
}

} // namespace

UpdateInfo UpdateInfo::fromJson(const Json &record)
{
    if (!record.is_object())
        throw TypeError(QStringLiteral("The update record must be an object"));
    UpdateInfo info;
    info.latestVersion = requiredText(record, "latest_version");
    info.updateUrl = requiredText(record, "update_url");
    info.releaseNotes = optionalField(record, "release_notes");
    info.mandatory = optionalFlag(record, "is_mandatory");
    info.downloadUrl = optionalField(record, "download_url");
    info.signature = optionalField(record, "signature");
    info.downloadSize = optionalSize(record, "download_size");
    return info;
}

namespace UpdateRules {

int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    // value(i) gives an empty text beyond the end of the shorter list, which pieceValue turns into
    // 0: "1.2" equals "1.2.0". Pieces are compared as numbers, so "1.10" is newer than "1.9".
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 x = pieceValue(left.value(i));
        const qint64 y = pieceValue(right.value(i));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool _isUpdateAvailable(const QString &current, const QString &offered) { return compareVersions(current, offered) < 0; }

QString thisPlatform()
{
#if defined(Q_OS_WIN)
    const QString system = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    const QString system = QStringLiteral("macos");
#else
    const QString system = QStringLiteral("linux");
#endif
    // The names `uname -m` gives, which scripts/package puts into the archive's name.
    QString cpu = QSysInfo::buildCpuArchitecture();
    // This is the processor the program was built for, not the one it happens to run on, so an
    // emulated build keeps asking for its own kind of archive.
    if (cpu == QLatin1String("arm64"))
        cpu = QStringLiteral("aarch64");
    else if (cpu == QLatin1String("i386"))
        cpu = QStringLiteral("i686");
    return system + QLatin1Char('-') + cpu;
}

QString releaseComment(const QString &version, const QString &platform)
{
    return QStringLiteral("tolvar-hours %1 %2").arg(version, platform);
}

std::optional<SignedRelease> parseReleaseComment(const QString &comment)
{
    // One to four pieces of at most nine digits each keep every piece within what pieceValue can
    // hold. "1.2.0" fits; "1.2.0.0.1" has five pieces and does not. The platform is two lower-case
    // words joined by a single hyphen.
    static const QRegularExpression shape(QStringLiteral("^tolvar-hours (\\d{1,9}(?:\\.\\d{1,9}){0,3}) ([a-z0-9_]+-[a-z0-9_]+)$"));
    const QRegularExpressionMatch match = shape.match(comment);
    if (!match.hasMatch())
        return std::nullopt;
    return SignedRelease{match.captured(1), match.captured(2)};
}

bool _canInstallDirectly(const std::optional<QString> &archiveUrl)
{
    if (!archiveUrl || archiveUrl->isEmpty())
        return false;
    const QUrl url(*archiveUrl, QUrl::StrictMode);
    // QUrl turns the scheme into lower case, so an address written with "HTTPS" passes too.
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
    // One MB is 1024 * 1024 bytes here: 1572864 bytes give "1.5 MB". The decimal sign is a point
    // in every locale.
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace UpdateRules

} // namespace tolvar
