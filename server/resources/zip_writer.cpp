/*
 * Writes a ZIP archive to a sink in pieces, without going back to change bytes already sent. Each
 * entry goes through begin, any number of writes and end; finish then builds the central directory
 * from what m_entries remembers. The archive's bytes all pass through put, which counts them in
 * m_offset, the source of the offsets written later. CRC and sizes are known only after the data,
 * so they follow it in a descriptor.
 */
#include "resources/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tolvar {

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kDataDescriptor = 0x08074b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEnd = 0x06054b50;
constexpr quint32 kEnd64 = 0x06064b50;
constexpr quint32 kEnd64Locator = 0x07064b50;
constexpr quint16 kSizesFollow = 0x0008; // sizes and CRC in the data descriptor
constexpr quint16 kUtf8Names = 0x0800;
constexpr quint16 kVersion = 20;
constexpr quint16 kVersion64 = 45;
constexpr quint16 kMadeOnUnix = 3 << 8;
constexpr quint32 kRegularFile = 0100644u << 16;
// In the end record and the offset field, these values mean that the real one stands in a ZIP64
// structure, so a value equal to them already counts as too large.
constexpr quint32 kMax32 = std::numeric_limits<quint32>::max();
constexpr quint16 kMax16 = std::numeric_limits<quint16>::max();

// ZIP stores numbers low byte first, so 0x1234 goes out as 34 12; shifting gives that on any host.
void le16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}
void le32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}
void le64(QByteArray &out, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

quint16 methodCode(ZipWriter::Method method) { return method == ZipWriter::Method::Deflated ? 8 : 0; }

} // namespace

struct ZipWriter::Deflater
{
    z_stream stream{};
    Deflater()
    {
        // Raw deflate (no zlib wrapper), as ZIP stores it; the fastest level: JSON shrinks well
        // at any level, and the archive goes out while it is written.
        if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("The archive's compressor could not start");
    }
    ~Deflater() { deflateEnd(&stream); }
};

ZipWriter::ZipWriter(Sink sink, QDateTime modified, qsizetype pieceSize) : m_sink(std::move(sink)), m_pieceSize(pieceSize)
{
    const QDate date = modified.date();
    const QTime time = modified.time();
    // DOS time stamps start in 1980 and count seconds in twos.
    if (date.year() >= 1980 && date.year() <= 2107) {
        // Seven bits hold the year since 1980, four the month, five the day: 2024-03-15 gives (44
        // << 9) | (3 << 5) | 15 = 22639.
        m_dosDate = quint16(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
        m_dosTime = quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    } else {
        // 1 January 1980, also for an invalid date: a month or day of 0 is no DOS date.
        m_dosDate = (1 << 5) | 1;
    }
    m_piece.reserve(m_pieceSize + 64 * 1024);
}

// Defined here because deleting m_deflater needs the complete Deflater type.
ZipWriter::~ZipWriter() = default;

void ZipWriter::put(const char *bytes, size_t size)
{
    while (size > 0) {
        // At least 1, so the loop moves on even with a piece size of 0. With size 100 and 90 bytes
        // waiting, 30 more go in as 10, a flush, then 20.
        const size_t room = size_t(std::max<qsizetype>(m_pieceSize - m_piece.size(), 1));
        const size_t now = std::min(size, room);
        m_piece.append(bytes, qsizetype(now));
        m_offset += now;
        bytes += now;
        size -= now;
        if (m_piece.size() >= m_pieceSize)
            flush();
    }
}

void ZipWriter::flush()
{
    if (m_piece.isEmpty())
        return;
    // The buffer is renewed before the sink runs, so a sink that throws leaves no piece behind to
    // be sent twice.
    QByteArray piece = std::move(m_piece);
    m_piece = QByteArray();
    m_piece.reserve(m_pieceSize + 64 * 1024);
    m_sink(std::move(piece));
}

void ZipWriter::begin(const QString &name, Method method)
{
    if (m_open)
        throw std::logic_error("ZipWriter: an entry is still open");
    Entry entry;
    entry.name = name.toUtf8();
    entry.method = method;
    // Taken before the header is put, so it points at the header's first byte, as the central
    // directory needs.
    entry.offset = m_offset;
    QByteArray header;
    le32(header, kLocalHeader);
    le16(header, kVersion);
    le16(header, kSizesFollow | kUtf8Names);
    le16(header, methodCode(method));
    le16(header, m_dosTime);
    le16(header, m_dosDate);
    le32(header, 0); // CRC-32 and sizes: in the data descriptor
    le32(header, 0);
    le32(header, 0);
    le16(header, quint16(entry.name.size()));
    le16(header, 0);
    header.append(entry.name);
    put(header);
    m_entries.push_back(std::move(entry));
    m_open = true;
    if (method == Method::Deflated) {
        // One compressor serves all deflated entries; the reset starts a new stream but keeps its
        // memory and settings.
        if (!m_deflater)
            m_deflater = std::make_unique<Deflater>();
        else
            deflateReset(&m_deflater->stream);
    }
}

void ZipWriter::compressed(const char *bytes, size_t size)
{
    m_entries.back().compressed += size;
    put(bytes, size);
}

void ZipWriter::write(std::string_view bytes)
{
    if (!m_open)
        throw std::logic_error("ZipWriter: no entry is open");
    Entry &entry = m_entries.back();
    while (!bytes.empty()) {
        // zlib counts in 32 bits.
        const size_t size = std::min(bytes.size(), size_t(1) << 30);
        // CRC and size cover the plain bytes, and the CRC carries on from the last piece, so how
        // the data is split does not matter.
        entry.crc = quint32(crc32_z(entry.crc, reinterpret_cast<const Bytef *>(bytes.data()), size));
        entry.size += size;
        if (entry.method == Method::Stored) {
            compressed(bytes.data(), size);
        } else {
            z_stream &z = m_deflater->stream;
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
            z.avail_in = uInt(size);
            char out[64 * 1024];
            // Runs until the input is taken up. deflate may hold output back, so a round can add 0
            // bytes; end() fetches the rest.
            while (z.avail_in > 0) {
                z.next_out = reinterpret_cast<Bytef *>(out);
                z.avail_out = sizeof out;
                deflate(&z, Z_NO_FLUSH);
                compressed(out, sizeof out - z.avail_out);
            }
        }
        bytes.remove_prefix(size);
    }
}

void ZipWriter::end()
{
    if (!m_open)
        throw std::logic_error("ZipWriter: no entry is open");
    Entry &entry = m_entries.back();
    if (entry.method == Method::Deflated) {
        z_stream &z = m_deflater->stream;
        z.next_in = nullptr;
        z.avail_in = 0;
        char out[64 * 1024];
        int status = Z_OK;
        // Z_OK here means there is more to come than the buffer could hold, so it is emptied and
        // deflate called again until the stream is complete.
        while (status != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = sizeof out;
            status = deflate(&z, Z_FINISH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                throw std::runtime_error("The archive's compressor failed");
            compressed(out, sizeof out - z.avail_out);
        }
    }
    // The data descriptor's sizes have 32 bits unless the local header announced ZIP64, which
    // a streamed entry cannot know in advance.
    if (entry.size >= kMax32 || entry.compressed >= kMax32)
        throw std::runtime_error("An archive entry is larger than 4 GiB");
    QByteArray descriptor;
    le32(descriptor, kDataDescriptor);
    le32(descriptor, entry.crc);
    le32(descriptor, quint32(entry.compressed));
    le32(descriptor, quint32(entry.size));
    put(descriptor);
    m_open = false;
}

void ZipWriter::finish()
{
    if (m_open)
        end();
    const quint64 directoryOffset = m_offset;
    for (const Entry &entry : m_entries) {
        // An entry starting at 5 GiB gets the marker in its 32-bit field and the offset in 12
        // extra bytes: id, length 8, value.
        const bool farOffset = entry.offset >= kMax32;
        QByteArray extra;
        if (farOffset) {
            le16(extra, 0x0001); // ZIP64: the offset alone, as the sizes fit
            le16(extra, 8);
            le64(extra, entry.offset);
        }
        QByteArray header;
        le32(header, kCentralHeader);
        le16(header, kMadeOnUnix | kVersion64);
        le16(header, farOffset ? kVersion64 : kVersion);
        le16(header, kSizesFollow | kUtf8Names);
        le16(header, methodCode(entry.method));
        le16(header, m_dosTime);
        le16(header, m_dosDate);
        le32(header, entry.crc);
        le32(header, quint32(entry.compressed));
        le32(header, quint32(entry.size));
        le16(header, quint16(entry.name.size()));
        le16(header, quint16(extra.size()));
        le16(header, 0); // comment
        le16(header, 0); // disk
        le16(header, 0); // internal attributes
        le32(header, kRegularFile);
        le32(header, farOffset ? kMax32 : quint32(entry.offset));
        header.append(entry.name);
        header.append(extra);
        put(header);
    }
    const quint64 directorySize = m_offset - directoryOffset;
    const quint64 count = m_entries.size();
    // One value at its limit is enough: 65,535 entries need ZIP64, while 65,534 in a small archive
    // do not.
    const bool zip64 = count >= kMax16 || directoryOffset >= kMax32 || directorySize >= kMax32;
    QByteArray tail;
    if (zip64) {
        // Nothing of tail has been put yet, so this is where the ZIP64 end record will start; the
        // locator points back to it.
        const quint64 end64Offset = m_offset;
        le32(tail, kEnd64);
        // 2 + 2 + 4 + 4 + 4 * 8 = 44, from the version to the directory offset.
        le64(tail, 44); // the record's size after this member
        le16(tail, kMadeOnUnix | kVersion64);
        le16(tail, kVersion64);
        le32(tail, 0);
        le32(tail, 0);
        le64(tail, count);
        le64(tail, count);
        le64(tail, directorySize);
        le64(tail, directoryOffset);
        le32(tail, kEnd64Locator);
        le32(tail, 0);
        le64(tail, end64Offset);
        le32(tail, 1);
    }
    le32(tail, kEnd);
    le16(tail, 0);
    le16(tail, 0);
    le16(tail, zip64 ? kMax16 : quint16(count));
    le16(tail, zip64 ? kMax16 : quint16(count));
    le32(tail, zip64 ? kMax32 : quint32(directorySize));
    le32(tail, zip64 ? kMax32 : quint32(directoryOffset));
    le16(tail, 0);
    put(tail);
    // Sends the last piece, which would otherwise stay in the buffer when shorter than
    // m_pieceSize.
    flush();
}

} // namespace tolvar
