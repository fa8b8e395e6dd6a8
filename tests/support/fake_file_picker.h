#pragma once

#include "core/platform/file_picker.h"
#include "core/platform/image_limits.h"

#include <QList>

namespace tolvar {

// Stands in for the native file dialog: answers with `next` (none = cancelled) and records
// which extensions and limit it was asked for. Like the real one it refuses a file over the
// limit, and a file that is not a picture it takes, before handing anything over.
class FakeFilePicker : public FilePicker
{
public:
    QCoro::Task<std::optional<PickedFile>> pickImage(QStringList extensions, qint64 maxBytes) override
    {
        asked.append(extensions);
        limits.append(maxBytes);
        if (next && maxBytes != kNoLimit && next->bytes.size() > maxBytes)
            throw PickedFileTooLarge(next->bytes.size(), maxBytes);
        if (next)
            ImageLimits::checkPicked(next->bytes);
        co_return next;
    }

    std::optional<PickedFile> next;
    QList<QStringList> asked;
    QList<qint64> limits;
};

} // namespace tolvar
