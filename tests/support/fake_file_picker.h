#pragma once

#include "core/platform/file_picker.h"

#include <QList>

// Stands in for the native file dialog: answers with `next` (none = cancelled) and records
// which extensions and limit it was asked for. Like the real one it refuses a file over the
// limit before handing anything over.
class FakeFilePicker : public FilePicker
{
public:
    QCoro::Task<std::optional<PickedFile>> pickImage(QStringList extensions, qint64 maxBytes) override
    {
        asked.append(extensions);
        limits.append(maxBytes);
        if (next && maxBytes != kNoLimit && next->bytes.size() > maxBytes)
            throw PickedFileTooLarge(next->bytes.size(), maxBytes);
        co_return next;
    }

    std::optional<PickedFile> next;
    QList<QStringList> asked;
    QList<qint64> limits;
};
