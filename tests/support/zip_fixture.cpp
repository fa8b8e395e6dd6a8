/*
 * Writes ZIP archives into memory without compression and saves bytes to disk. archive makes one
 * pass over the entries and fills two buffers: the output with each local header, name and
 * content, and the directory with a matching record that points back to that header. The directory
 * and an end record follow the last entry. release only builds a list of entries and hands it to
 * archive, and write stores such bytes as a file.
 */
#include "zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tolvar {

namespace ZipFixture {

namespace {

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // One bit per turn: the mask 0u - (crc & 1u) is all ones when the lowest bit is set, so
        // the constant is mixed in, and zero otherwise. Empty content gives 0.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Low byte first, as ZIP requires. Higher bits are dropped, so name lengths and the number of
// entries must stay below 65536.
void put16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray &out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace

QByteArray archive(const QList<Entry> &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const Entry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        const quint32 crc = crc32(entry.content);
        // Taken before the header is written, since the directory must point at its start. A first
        // entry "a" with 3 bytes has offset 0 and takes 30 + 1 + 3 bytes, so the second starts at
        // 34.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);          // version needed
        put16(out, 0x0800);      // names in UTF-8
        put16(out, 0);           // stored
        put16(out, 0);           // time
        put16(out, 0x21);        // date: 1980-01-01
        put32(out, crc);
        put32(out, quint32(entry.content.size()));
        put32(out, quint32(entry.content.size()));
        put16(out, quint32(name.size()));
        put16(out, 0);
        out += name;
        out += entry.content;

        // Numbers with a leading 0 are octal Unix modes, file type included. The symlink flag is
        // applied last and wins over a folder name or the executable flag.
        quint32 mode = entry.name.endsWith(QLatin1Char('/')) ? 040755 : (entry.executable ? 0100755 : 0100644);
        if (entry.symlink)
            mode = 0120777;
        put32(directory, 0x02014b50);
        put16(directory, (3 << 8) | 20); // made on Unix
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, quint32(entry.content.size()));
        put32(directory, quint32(entry.content.size()));
        put16(directory, quint32(name.size()));
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        // The mode goes into the upper half of the attributes: 0100755 is 0x81ED and is stored as
        // 0x81ED0000.
        put32(directory, mode << 16);
        put32(directory, offset);
        directory += name;
    }
    // Has to be read before the directory is appended, or it would point at the directory's end.
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

QByteArray release(const QString &program, const QByteArray &programContent)
{
    QList<Entry> entries{{QStringLiteral("tolvar-hours/"), {}}};
    QString folder = QStringLiteral("tolvar-hours/");
    const QStringList pieces = program.split(QLatin1Char('/'));
    // Adds an entry for each folder above the program and stops before the last piece, the program
    // itself. "bin/app" gives tolvar-hours/, tolvar-hours/bin/ and then the file
    // tolvar-hours/bin/app.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        folder += pieces[i] + QLatin1Char('/');
        entries.append({folder, {}});
    }
    Entry file{QStringLiteral("tolvar-hours/") + program, programContent};
    file.executable = true;
    entries.append(file);
    return archive(entries);
}

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // If the folder could not be made, open fails here and the result is false; a short write
    // gives false too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace ZipFixture

} // namespace tolvar
