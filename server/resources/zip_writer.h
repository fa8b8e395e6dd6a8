#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tolvar {

// A ZIP archive written front to back as its entries are produced, for a reply that goes out
// while it is written: each entry's size and CRC-32 follow its data (a data descriptor), the
// directory comes last. What waits for the sink is at most one piece, whatever the archive's
// size. Offsets past 4 GiB and more than 65,535 entries use the ZIP64 directory records; one
// entry stays below 4 GiB.
class ZipWriter
{
public:
    using Sink = std::function<void(QByteArray)>;
    enum class Method { Stored, Deflated };

    // `modified`: the time every entry carries.
    ZipWriter(Sink sink, QDateTime modified, qsizetype pieceSize = 256 * 1024);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // One entry at a time: begin, any number of writes, end. Names are relative paths with "/".
    void begin(const QString &name, Method method);
    void write(std::string_view bytes);
    void write(const QByteArray &bytes) { write(std::string_view(bytes.constData(), size_t(bytes.size()))); }
    void end();

    void add(const QString &name, const QByteArray &bytes, Method method)
    {
        begin(name, method);
        write(bytes);
        end();
    }

    // The directory; every byte has then gone to the sink.
    void finish();

    qint64 bytesWritten() const { return m_offset; }

private:
    struct Entry
    {
        QByteArray name;
        Method method;
        quint32 crc = 0;
        quint64 compressed = 0;
        quint64 size = 0;
        quint64 offset = 0;
    };
    struct Deflater;

    void put(const char *bytes, size_t size);
    void put(const QByteArray &bytes) { put(bytes.constData(), size_t(bytes.size())); }
    void flush();
    void compressed(const char *bytes, size_t size);

    Sink m_sink;
    const qsizetype m_pieceSize;
    quint16 m_dosTime = 0;
    quint16 m_dosDate = 0;
    QByteArray m_piece;
    quint64 m_offset = 0;
    std::vector<Entry> m_entries;
    bool m_open = false;
    std::unique_ptr<Deflater> m_deflater;
};

} // namespace tolvar
