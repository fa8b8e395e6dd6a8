// The archive writer read back by a strict reader, and the image files taken out of records.
#include "resources/account_archive.h"
#include "resources/zip_writer.h"
#include "server_harness.h"

#include <QProcess>
#include <QtTest>

using namespace tolvar;

namespace {

// Gathers what the writer hands out. The largest piece is noted as pieces arrive, because the
// joined archive no longer shows where one ended.
struct Written
{
    QByteArray archive;
    qsizetype largestPiece = 0;
};

// Every byte 0..255 and a long run: deflate and the CRC see all values and more than one buffer.
QByteArray binary(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The factor 7 is odd, so the low byte runs through all 256 values before repeating. The term
    // i / 251 shifts the pattern by one every 251 bytes: i = 250 gives 214, and i = 251 gives 222
    // instead of 221.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace

class ServerZip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The column names must match the QFETCH names in readBack, which runs once for each row.
    void readBack_data()
    {
        QTest::addColumn<QList<harness::ZipEntry>>("entries");
        QTest::addColumn<bool>("deflate");
        QTest::newRow("no entries") << QList<harness::ZipEntry>{} << true;
        QTest::newRow("empty file") << QList<harness::ZipEntry>{{QStringLiteral("empty.json"), QByteArray()}} << true;
        // The second file is larger than the 64 KiB piece size, so even stored content has to
        // leave the writer in several pieces.
        QTest::newRow("stored") << QList<harness::ZipEntry>{{QStringLiteral("a.png"), binary(1000)},
                                                             {QStringLiteral("receipts/b.jpg"), binary(300000)}}
                                << false;
        // The repeated text is 9 bytes times 200000, or 1.8 million bytes. It need not be valid
        // JSON, since only the bytes are compared.
        QTest::newRow("deflated, over several pieces")
            << QList<harness::ZipEntry>{{QStringLiteral("README.txt"), QByteArray("text\n")},
                                        {QStringLiteral("work-logs.json"), QByteArray("[{\"a\":1},").repeated(200000)},
                                        {QStringLiteral("noise.bin"), binary(700000)}}
            << true;
    }

    // Entries written in small writes come back whole, with their names and in their order, and
    // no piece handed on is much larger than the piece size.
    void readBack()
    {
        QFETCH(QList<harness::ZipEntry>, entries);
        QFETCH(bool, deflate);
        constexpr qsizetype kPiece = 64 * 1024;
        Written written;
        ZipWriter zip(
            [&](QByteArray piece) {
                written.largestPiece = std::max(written.largestPiece, piece.size());
                written.archive += piece;
            },
            QDateTime(QDate(2026, 12, 18), QTime(9, 30, 12), Qt::UTC), kPiece);
        for (const harness::ZipEntry &entry : entries) {
            zip.begin(entry.name, deflate ? ZipWriter::Method::Deflated : ZipWriter::Method::Stored);
            // 10007 does not divide the piece size, so writes and pieces end at different places:
            // the seventh write crosses 65536. The last mid() is cut to what is left, and an empty
            // file gets begin and end with no write between them.
            for (qsizetype at = 0; at < entry.content.size(); at += 10007)
                zip.write(entry.content.mid(at, 10007));
            zip.end();
        }
        zip.finish();
        // Compared only after finish, so the count must also cover the directory that ends a ZIP
        // archive.
        QCOMPARE(zip.bytesWritten(), written.archive.size());
        QVERIFY(written.largestPiece <= kPiece);

        QString error;
        const auto read = harness::readZip(written.archive, &error);
        QVERIFY2(read, qPrintable(error));
        // A failed check leaves the test function, so the loop below never indexes past the
        // entries that were read.
        QCOMPARE(read->size(), entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QCOMPARE(read->at(i).name, entries[i].name);
            // A plain comparison with the name as message tells which entry differs.
            QVERIFY2(read->at(i).content == entries[i].content, qPrintable(entries[i].name));
        }

        // A second reader: unzip's own test of every entry.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("a.zip")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(written.archive);
        // Closing flushes the buffered bytes, so that unzip finds the whole archive on disk.
        file.close();
        if (!entries.isEmpty()) { // unzip calls an archive without entries empty, not valid
            QProcess unzip;
            unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), file.fileName()});
            // This also fails when unzip cannot be started, so the program must be installed where
            // the test runs.
            QVERIFY(unzip.waitForFinished(60000));
            QVERIFY2(unzip.exitCode() == 0, unzip.readAllStandardOutput().constData());
        }
    }

    // More entries than the classic directory can count: the ZIP64 records carry the number.
    void manyEntries()
    {
        QByteArray archive;
        ZipWriter zip([&](QByteArray piece) { archive += piece; }, QDateTime::currentDateTimeUtc());
        // The classic count has 16 bits and ends at 65535. Cut to 16 bits, 70000 would read as
        // 4464, which the size check below would catch.
        constexpr int kCount = 70000;
        for (int i = 0; i < kCount; ++i)
            zip.add(QStringLiteral("receipts/%1.png").arg(i), QByteArray::number(i), ZipWriter::Method::Stored);
        zip.finish();
        QString error;
        const auto read = harness::readZip(archive, &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->size(), kCount);
        // Each entry holds its own number, so a last entry with 69999 in both name and content
        // shows that the two still belong together at the far end.
        QCOMPARE(read->last().name, QStringLiteral("receipts/%1.png").arg(kCount - 1));
        QCOMPARE(read->last().content, QByteArray::number(kCount - 1));
    }

    void images_data()
    {
        // The lengths are given because the literals contain NUL bytes. Without the 16, the PNG
        // sample would end after its 8 signature bytes.
        const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        const QByteArray jpeg("\xff\xd8\xff\xe0\0\x10JFIF", 10);
        const QByteArray webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain base64 PNG") << png.toBase64() << png << "png";
        QTest::newRow("data URL JPEG") << "data:image/jpeg;base64," + jpeg.toBase64() << jpeg << "jpg";
        QTest::newRow("WebP") << webp.toBase64() << webp << "webp";
        // Valid base64 with an unrecognised start still yields a file, with the extension bin. The
        // two rows after this one yield none.
        QTest::newRow("unknown bytes") << QByteArray("hello").toBase64() << QByteArray("hello") << "bin";
        QTest::newRow("not base64") << QByteArray("not base64!") << QByteArray() << "";
        QTest::newRow("data URL without base64") << QByteArray("data:text/plain,hello") << QByteArray() << "";
    }

    void images()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        const auto image = archive::decodeImage(std::string_view(text.constData(), size_t(text.size())));
        // Empty expected bytes stand for no result, so a row cannot ask for an image that decodes
        // to nothing.
        QCOMPARE(image.has_value(), !bytes.isEmpty());
        if (image) {
            QCOMPARE(image->bytes, bytes);
            QCOMPARE(image->extension, extension);
        }
    }
};

QTEST_GUILESS_MAIN(ServerZip)
#include "tst_server_zip.moc"
