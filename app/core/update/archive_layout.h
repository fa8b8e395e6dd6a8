#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvar {

// The layout a release archive must have before the installer may copy anything from it: every
// entry inside the one top folder "tolvar-hours/", plain relative names (no absolute path, no
// drive, no ".." piece), no symbolic links, and the program itself at its place. Read from the
// ZIP's central directory, which is what unzip and Expand-Archive go by.
namespace ArchiveLayout {

inline const QString kTopFolder = QStringLiteral("tolvar-hours");

// The entry names of the archive at `path`; none with the reason when it is not a ZIP file
// this reader understands.
std::optional<QStringList> entryNames(const QString &path, QString *problem, bool *hasSymlink = nullptr);

// Why the archive cannot be installed, or an empty text. `program` is the program's path inside
// the top folder, with forward slashes ("bin/tolvar-hours", "tolvar-hours.exe").
QString problem(const QString &path, const QString &program);

} // namespace ArchiveLayout

} // namespace tolvar
