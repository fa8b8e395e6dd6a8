#pragma once

#include "core/platform/file_picker.h"

#include <QList>

// Stands in for the native file dialog: answers with `next` (none = cancelled) and records
// which extensions it was asked for.
class FakeFilePicker : public FilePicker
{
public:
    QCoro::Task<std::optional<PickedFile>> pickImage(QStringList extensions) override
    {
        asked.append(extensions);
        co_return next;
    }

    std::optional<PickedFile> next;
    QList<QStringList> asked;
};
