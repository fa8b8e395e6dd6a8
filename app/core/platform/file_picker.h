#pragma once

#include "core/backend/api_exception.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvar {

// One picked file with its contents.
struct PickedFile
{
    QString name;
    QByteArray bytes;
};

// "18.7 MB": a size as the user's file manager shows it.
QString fileSizeText(qint64 bytes);

// A chosen file larger than the caller takes: "The file is too large (30.0 MB); the limit is
// 18.7 MB."
class PickedFileTooLarge : public TolvarError
{
public:
    PickedFileTooLarge(qint64 size, qint64 limit);
};

// Picks one image file (extensions without dots, e.g. {"png", "jpg"}); none when cancelled.
class FilePicker
{
public:
    static constexpr qint64 kNoLimit = -1;

    virtual ~FilePicker() = default;
    // A file larger than `maxBytes` (unless kNoLimit) is refused with PickedFileTooLarge: from
    // its size on disk before anything is read, and by never reading more than one byte past
    // the limit (a file that grows meanwhile, a device without a size). What it hands over has
    // passed ImageLimits::checkPicked: an SVG drawing, bytes that are not a picture and a
    // picture above the pixel limit are refused with ImageLimits::Refused.
    virtual QCoro::Task<std::optional<PickedFile>> pickImage(QStringList extensions, qint64 maxBytes) = 0;
};

} // namespace tolvar
