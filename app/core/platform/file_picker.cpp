/*
 * Words file sizes for the user and builds the too-large message from them.
 */
#include "core/platform/file_picker.h"

namespace tolvar {

QString fileSizeText(qint64 bytes)
{
    const double megabytes = double(bytes) / (1024.0 * 1024.0);
    if (megabytes >= 1.0)
        return QString::number(megabytes, 'f', 1) + QStringLiteral(" MB");
    // Rounded up to whole kilobytes: 1025 bytes read "2 KB", and an empty file "1 KB".
    return QString::number(qMax<qint64>(1, (bytes + 1023) / 1024)) + QStringLiteral(" KB");
}

PickedFileTooLarge::PickedFileTooLarge(qint64 size, qint64 limit)
    : TolvarError(QStringLiteral("The file is too large (%1); the limit is %2.").arg(fileSizeText(size), fileSizeText(limit)))
{
}

} // namespace tolvar
