/*
 * Gets the application's version text and cuts its build number off. version() works on whatever
 * productVersion() returns, so each subclass gets the same cut. On Windows the text comes from the
 * running executable's version resource, and any failed step there gives an empty string, which
 * version() passes on unchanged.
 */
#include "core/platform/app_version.h"

#include "core/build_info.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <QDir>
#include <windows.h>

#include <vector>
#endif

namespace tolvar {

QString AppVersion::version() const
{
    const QString text = productVersion();
    // "1.4.2+318" has its plus at index 5, which leaves "1.4.2"; a text without a plus is returned
    // whole.
    const qsizetype plus = text.indexOf(QLatin1Char('+'));
    return plus < 0 ? text : text.left(plus);
}

#ifdef Q_OS_WIN

namespace {

// The ProductVersion string of the executable's first translation; empty when it has none.
QString readProductVersion(const QString &executable)
{
    const std::wstring path = QDir::toNativeSeparators(executable).toStdWString();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return {};
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return {};
    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT length = 0;
    // The pointer leads into `data`, so the buffer must outlive every use of it.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations), &length)
        || length < sizeof(Translation))
        return {};
    // Both numbers are padded to four hex digits: language 0x0409 becomes "0409", not "409".
    const QString key = QStringLiteral("\\StringFileInfo\\%1%2\\ProductVersion")
                            .arg(translations[0].language, 4, 16, QLatin1Char('0'))
                            .arg(translations[0].codePage, 4, 16, QLatin1Char('0'));
    wchar_t *value = nullptr;
    if (!VerQueryValueW(data.data(), reinterpret_cast<const wchar_t *>(key.utf16()), reinterpret_cast<void **>(&value), &length)
        || length == 0)
        return {};
    // The length may count the terminating null, which would otherwise stay in the QString.
    return QString::fromWCharArray(value, int(length)).remove(QChar(0)).trimmed();
}

} // namespace

QString ExecutableVersion::productVersion() const
{
    return readProductVersion(QCoreApplication::applicationFilePath());
}

#else

QString ExecutableVersion::productVersion() const { return BuildInfo::productVersion(); }

#endif

} // namespace tolvar
