#pragma once

// Picture files a user may pick, or a record may carry, that the app must not decode whole or
// at all: small files that claim an enormous picture, SVG drawings (which can reference local
// files), a torn file, and bytes that are no picture. Each is built here byte by byte, small
// enough for a test and without ever making the large picture itself.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QtEndian>

#include <array>

namespace tolvar {

namespace HostileImages {

inline quint32 crc32(const QByteArray &bytes)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void appendBigEndian(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray out;
    appendBigEndian(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out += typed;
    appendBigEndian(out, crc32(typed));
    return out;
}

// A complete, valid PNG of `side` × `side` white pixels in one-bit grey: it decodes for real,
// into side² pixels, from a file of a few hundred kilobytes at 20000 a side.
inline QByteArray whiteSquarePng(quint32 side)
{
    QByteArray header;
    appendBigEndian(header, side);
    appendBigEndian(header, side);
    header += QByteArray("\x01\x00\x00\x00\x00", 5); // depth 1, grey, deflate, no filter, no interlace
    const qsizetype rowBytes = 1 + (qsizetype(side) + 7) / 8;
    QByteArray row(rowBytes, char(0xFF));
    row[0] = '\0'; // no filter
    QByteArray raw;
    raw.reserve(rowBytes * side);
    for (quint32 y = 0; y < side; ++y)
        raw += row;
    const QByteArray zlib = qCompress(raw, 9).mid(4); // qCompress puts the length first
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib)
           + pngChunk("IEND", {});
}

// A real picture of `size` in `format`, with enough detail that its file is not tiny.
inline QByteArray picture(QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A small real JPEG whose frame header claims `width` × `height`: every decoder reads the
// size from there.
inline QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QByteArray bytes = picture(QSize(16, 16), "JPEG");
    for (qsizetype at = 2; at + 9 < bytes.size(); ++at) {
        const uchar marker = uchar(bytes[at + 1]);
        if (uchar(bytes[at]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            qToBigEndian(height, bytes.data() + at + 5);
            qToBigEndian(width, bytes.data() + at + 7);
            break;
        }
    }
    return bytes;
}

// An SVG drawing that pulls in a local file.
inline QByteArray svgReferencingAFile()
{
    // Plain literals: moc does not read raw strings.
    return QByteArray("<?xml version=\"1.0\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
                      " width=\"64\" height=\"64\">\n"
                      "  <image xlink:href=\"file:///etc/hostname\" width=\"64\" height=\"64\"/>\n"
                      "</svg>\n");
}

// The first half of a real PNG.
inline QByteArray tornPng()
{
    const QByteArray whole = picture(QSize(64, 64), "PNG");
    return whole.left(whole.size() / 2);
}

} // namespace HostileImages

} // namespace tolvar
