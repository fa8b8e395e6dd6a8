/*
 * Reads a ZIP file's central directory and decides from the entry names alone whether the archive
 * has the one-folder layout an installer can copy from. entryNames finds the end record at the
 * tail of the file, follows it to the directory and walks the entries; problem calls it and then
 * tests name after name. Nothing is unpacked, and the local headers in front of the packed data
 * are not read. A failure travels as text: entryNames writes it through a pointer that may be
 * null, problem returns it, and an empty text means the layout is accepted.
 */
#include "core/update/archive_layout.h"

#include <QFile>

#include <algorithm>

namespace tolvar {

namespace ArchiveLayout {

namespace {

constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kDirectoryEntry = 0x02014b50;
constexpr qint64 kEndRecordBytes = 22;
constexpr qint64 kMaxCommentBytes = 0xFFFF;
constexpr int kUnixHost = 3;
constexpr quint32 kFileTypeMask = 0170000;
constexpr quint32 kSymlinkType = 0120000;
constexpr quint32 kWindowsReparsePoint = 0x400;

// ZIP stores numbers low byte first, so the bytes 0x34 0x12 give 0x1234. The casts through quint8
// keep a byte above 0x7F from being sign-extended. The caller has to make sure that at + 1 lies
// inside the array.
quint16 u16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes[at])) | quint16(quint8(bytes[at + 1])) << 8;
}

quint32 u32(const QByteArray &bytes, qsizetype at) { return quint32(u16(bytes, at)) | quint32(u16(bytes, at + 2)) << 16; }

std::nullopt_t failLayout(QString *problem, const QString &reason)
{
    if (problem)
        *problem = reason;
    return std::nullopt;
}

} // namespace

std::optional<QStringList> entryNames(const QString &path, QString *problem, bool *hasSymlink)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failLayout(problem, file.errorString());
    const qint64 size = file.size();
    // A ZIP file without entries is just the 22-byte end record, so anything shorter cannot be
    // one.
    if (size < kEndRecordBytes)
        return failLayout(problem, QStringLiteral("not a ZIP archive"));

    // The end record sits at the very end, after a comment of up to 64 KiB.
    const qint64 tailStart = std::max<qint64>(0, size - kEndRecordBytes - kMaxCommentBytes);
    file.seek(tailStart);
    const QByteArray tail = file.read(size - tailStart);
    qsizetype end = -1;
    // Searched backwards, and a signature counts only when the comment length stored 20 bytes into
    // the record reaches exactly to the end of the file. With a 5-byte comment the record starts
    // 27 bytes before the end.
    for (qsizetype at = tail.size() - kEndRecordBytes; at >= 0; --at) {
        if (u32(tail, at) == kEndOfDirectory && at + kEndRecordBytes + u16(tail, at + 20) == tail.size()) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return failLayout(problem, QStringLiteral("not a ZIP archive"));
    if (u16(tail, end + 4) != 0 || u16(tail, end + 6) != 0 || u16(tail, end + 8) != u16(tail, end + 10))
        return failLayout(problem, QStringLiteral("a ZIP archive split over several parts"));
    const quint16 count = u16(tail, end + 10);
    const quint32 directorySize = u32(tail, end + 12);
    const quint32 directoryOffset = u32(tail, end + 16);
    // All ones in these fields is ZIP64's sign that the real number is stored in another record,
    // so they must not be used as sizes or offsets.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF)
        return failLayout(problem, QStringLiteral("a ZIP64 archive"));
    // Added up in 64 bits, so two large 32-bit values cannot wrap round. tailStart + end is the
    // end record's place in the whole file, and the directory has to stop there at the latest.
    if (qint64(directoryOffset) + directorySize > tailStart + end)
        return failLayout(problem, QStringLiteral("the ZIP directory lies outside the file"));

    file.seek(directoryOffset);
    const QByteArray directory = file.read(directorySize);
    if (directory.size() != qsizetype(directorySize))
        return failLayout(problem, file.errorString());

    QStringList names;
    qsizetype at = 0;
    for (quint16 i = 0; i < count; ++i) {
        // The fixed part of an entry is 46 bytes; it must be there in full before the fields below
        // are read by offset.
        if (at + 46 > directory.size() || u32(directory, at) != kDirectoryEntry)
            return failLayout(problem, QStringLiteral("a broken ZIP directory"));
        const int host = quint8(directory[at + 5]);
        const quint16 nameBytes = u16(directory, at + 28);
        const quint16 extraBytes = u16(directory, at + 30);
        const quint16 commentBytes = u16(directory, at + 32);
        const quint32 external = u32(directory, at + 38);
        if (at + 46 + nameBytes > directory.size())
            return failLayout(problem, QStringLiteral("a broken ZIP directory"));
        const QByteArray name = directory.mid(at + 46, nameBytes);
        names.append(QString::fromUtf8(name));
        // The upper half of the external attributes is a Unix mode only when the entry was made on
        // a Unix host, while the reparse flag is tested for every host. The result is only ever
        // set to true, so the caller starts it at false.
        const bool link = (host == kUnixHost && ((external >> 16) & kFileTypeMask) == kSymlinkType)
            || (external & kWindowsReparsePoint) != 0;
        if (link && hasSymlink)
            *hasSymlink = true;
        // A 10-byte name with an 8-byte extra field and no comment moves on by 46 + 10 + 8 = 64
        // bytes.
        at += 46 + nameBytes + extraBytes + commentBytes;
    }
    return names;
}

QString problem(const QString &path, const QString &program)
{
    QString reason;
    bool symlink = false;
    const std::optional<QStringList> names = entryNames(path, &reason, &symlink);
    if (!names)
        return reason;
    if (symlink)
        return QStringLiteral("it holds a symbolic link");
    const QString top = kTopFolder + QLatin1Char('/');
    bool hasProgram = false;
    for (const QString &name : *names) {
        // Windows takes a backslash for a folder separator too.
        const QString plain = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (plain.startsWith(QLatin1Char('/')) || (plain.size() >= 2 && plain[1] == QLatin1Char(':')))
            return QStringLiteral("it holds an absolute path: %1").arg(name);
        // "tolvar-hours/bin/" splits into "tolvar-hours", "bin" and "", and only that last piece
        // may be empty. A wholly empty name is one empty last piece; it passes the loop and fails
        // the top folder test.
        const QStringList pieces = plain.split(QLatin1Char('/'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QString &piece = pieces[i];
            if (piece == QLatin1String("..") || piece == QLatin1String("."))
                return QStringLiteral("it holds a relative path out of its folder: %1").arg(name);
            // Only a folder's name may end the entry with a slash; nothing is empty in between.
            if (piece.isEmpty() && i + 1 != pieces.size())
                return QStringLiteral("it holds an entry with an empty name piece: %1").arg(name);
            if (piece.contains(QLatin1Char(':')) || std::any_of(piece.cbegin(), piece.cend(), [](QChar c) { return c.unicode() < 0x20; }))
                return QStringLiteral("it holds a name Windows cannot use: %1").arg(name);
        }
        // The slash at the end of top matters: without it "tolvar-hours-old/x" would pass as well.
        if (plain != top && !plain.startsWith(top))
            return QStringLiteral("it holds %1 outside its one top folder %2").arg(name, top);
        if (plain == top + program)
            hasProgram = true;
    }
    if (!hasProgram)
        return QStringLiteral("it does not hold the program at %1").arg(top + program);
    return {};
}

} // namespace ArchiveLayout

} // namespace tolvar
