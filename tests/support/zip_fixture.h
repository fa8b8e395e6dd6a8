#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tolvar {

// ZIP archives built byte by byte (stored, no compression), so that a fixture can hold what no
// archiver writes on request: "..", absolute paths, symbolic links. unzip reads them.
namespace ZipFixture {

struct Entry
{
    QString name;          // as stored; a folder ends with "/"
    QByteArray content;    // a link's target for a symbolic link
    bool symlink = false;  // stored with the Unix mode of a symbolic link
    bool executable = false;
};

QByteArray archive(const QList<Entry> &entries);

// A release laid out as scripts/package makes it: tolvar-hours/ with the program at `program`.
QByteArray release(const QString &program, const QByteArray &programContent = "#!/bin/sh\n");

bool write(const QString &path, const QByteArray &bytes);

} // namespace ZipFixture

} // namespace tolvar
