#pragma once

#include "core/platform/file_picker.h"

namespace tolvar {

// The real file picker: the platform's native open-file dialog over the active window,
// limited to the requested extensions. It reads the chosen file whole, within the limit.
class FileDialogPicker : public FilePicker
{
public:
    QCoro::Task<std::optional<PickedFile>> pickImage(QStringList extensions, qint64 maxBytes) override;

    // Where the dialog opens: the user's pictures folder when it exists, else the home folder.
    static QString startFolder();

    // "Images (*.png *.jpg)" for {"png", "jpg"}.
    static QString nameFilter(const QStringList &extensions);
};

} // namespace tolvar
