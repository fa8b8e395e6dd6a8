// The stored company logo keeps the colours of the picked file, whatever form of PNG an image
// tool wrote: palette images of every bit depth, grey with and without alpha, 16-bit colour,
// transparency.
#include "core/profile/logo_image.h"
#include "hostile_images.h"

#include <QColor>
#include <QImage>
#include <QtEndian>
#include <QtTest>

#include <array>

using namespace tolvar;

namespace {

// ---------------------------------------------------------------- a small PNG writer
// Written here rather than through QImage so that the file has exactly the form under test
// (QImage would pick its own bit depth and colour type).

// The chunk writer the hostile-picture fixtures use.
using HostileImages::appendBigEndian;
const auto chunk = HostileImages::pngChunk;

// Colour types of the PNG format.
enum ColourType { grey = 0, rgb = 2, palette = 3, greyAlpha = 4, rgba = 6 };

struct Form
{
    ColourType type;
    int depth;               // bits per sample
    QList<QColor> stripes;   // one vertical stripe per colour, left to right
};

// A PNG of `form` showing its stripes, `stripeWidth` pixels wide each, half as high as wide.
QByteArray encode(const Form &form, int stripeWidth)
{
    const int width = int(form.stripes.size()) * stripeWidth;
    const int height = width / 2;
    const int maxSample = (1 << form.depth) - 1;
    auto scale = [&](int value8) { return (value8 * maxSample + 127) / 255; };

    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw.append('\0'); // no filter
        QByteArray bits;
        int accumulator = 0, filled = 0;
        auto put = [&](int sample) {
            if (form.depth == 16) {
                bits.append(char(sample >> 8));
                bits.append(char(sample & 0xFF));
            } else if (form.depth == 8) {
                bits.append(char(sample));
            } else {
                accumulator = (accumulator << form.depth) | sample;
                filled += form.depth;
                if (filled == 8) {
                    bits.append(char(accumulator));
                    accumulator = filled = 0;
                }
            }
        };
        for (int x = 0; x < width; ++x) {
            const int index = x / stripeWidth;
            const QColor c = form.stripes[index];
            QList<int> samples;
            switch (form.type) {
            case palette: samples = {index}; break;
            case grey: samples = {scale(c.red())}; break;
            case greyAlpha: samples = {scale(c.red()), scale(c.alpha())}; break;
            case rgb: samples = {scale(c.red()), scale(c.green()), scale(c.blue())}; break;
            case rgba: samples = {scale(c.red()), scale(c.green()), scale(c.blue()), scale(c.alpha())}; break;
            }
            for (const int sample : samples)
                put(sample);
        }
        if (filled > 0)
            bits.append(char(accumulator << (8 - filled)));
        raw += bits;
    }

    QByteArray header;
    appendBigEndian(header, quint32(width));
    appendBigEndian(header, quint32(height));
    header.append(char(form.depth));
    header.append(char(form.type));
    header.append(3, '\0'); // deflate, adaptive filtering, not interlaced

    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
    png += chunk("IHDR", header);
    if (form.type == palette) {
        QByteArray entries, alphas;
        bool transparent = false;
        for (const QColor &c : form.stripes) {
            entries.append(char(c.red())).append(char(c.green())).append(char(c.blue()));
            alphas.append(char(c.alpha()));
            transparent = transparent || c.alpha() != 255;
        }
        png += chunk("PLTE", entries);
        if (transparent)
            png += chunk("tRNS", alphas);
    }
    png += chunk("IDAT", qCompress(raw, 9).mid(4)); // qCompress puts the length before the zlib stream
    png += chunk("IEND", {});
    return png;
}

QColor argb(QRgb value) { return QColor::fromRgba(value); }

} // namespace

Q_DECLARE_METATYPE(Form)

class TstLogoImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storedColoursMatchTheSource_data()
    {
        QTest::addColumn<Form>("form");
        QTest::addColumn<int>("stripeWidth");
        const QColor navy(0x1F, 0x3A, 0x93), orange(0xE6, 0x7E, 0x22), clear(0, 0, 0, 0);
        const QList<QColor> four{navy, orange, QColor(0x2E, 0xCC, 0x71), QColor(0xF5, 0xF0, 0xE1)};
        QList<QColor> sixteen;
        for (int i = 0; i < 16; ++i)
            sixteen << QColor::fromHsv(i * 22, 200, 120 + i * 8);

        const QColor halfOrange(0xE6, 0x7E, 0x22, 128);
        const QList<std::pair<const char *, Form>> forms{
            {"1-bit palette, two colours", {palette, 1, {navy, orange}}},
            {"1-bit palette, one colour transparent", {palette, 1, {clear, orange}}},
            {"2-bit palette", {palette, 2, four}},
            {"4-bit palette", {palette, 4, sixteen}},
            {"8-bit palette, partly transparent", {palette, 8, {navy, halfOrange, clear, four[2]}}},
            {"1-bit grey", {grey, 1, {Qt::black, Qt::white, Qt::black}}},
            {"8-bit grey with alpha", {greyAlpha, 8, {QColor(40, 40, 40), QColor(200, 200, 200, 128), clear, Qt::white}}},
            {"16-bit grey with alpha", {greyAlpha, 16, {QColor(90, 90, 90), clear}}},
            {"16-bit colour", {rgb, 16, four}},
            {"transparent colour", {rgba, 8, {navy, clear, QColor(0xE6, 0x7E, 0x22, 200), QColor(0x2E, 0xCC, 0x71, 64)}}},
        };
        // Small logos are enlarged to the stored size, large ones reduced (to a quarter and
        // less, where the scaler keeps a palette image's own format).
        for (const auto &[name, form] : forms) {
            QTest::addRow("%s, enlarged", name) << form << 10;
            QTest::addRow("%s, reduced", name) << form << int(800 / form.stripes.size());
        }
    }
    void storedColoursMatchTheSource()
    {
        QFETCH(Form, form);
        QFETCH(int, stripeWidth);
        const QByteArray file = encode(form, stripeWidth);
        QVERIFY2(!QImage::fromData(file, "PNG").isNull(), "the fixture does not decode");

        const QString stored = LogoImage::fromPickedBytes(file);
        const QByteArray bytes = QByteArray::fromBase64(stored.toLatin1());
        QVERIFY(bytes.startsWith(QByteArray::fromHex("89504e470d0a1a0a"))); // stored as PNG
        const QImage image = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(200, 100));

        // The middle of each stripe: away from the edges that smooth scaling blends.
        const qreal stripe = 200.0 / qreal(form.stripes.size()); // the stored image's stripes
        for (int i = 0; i < form.stripes.size(); ++i) {
            const QColor want = form.stripes[i];
            const QColor got = argb(image.pixel(int(stripe * (i + 0.5)), 50));
            const int tolerance = want.alpha() == 255 ? 1 : 3; // alpha blending rounds
            const QString what = QStringLiteral("stripe %1: want %2 alpha %3, got %4 alpha %5")
                                     .arg(i)
                                     .arg(want.name(), QString::number(want.alpha()), got.name(),
                                          QString::number(got.alpha()));
            QVERIFY2(qAbs(got.alpha() - want.alpha()) <= tolerance, qPrintable(what));
            if (want.alpha() == 0)
                continue; // no colour to keep
            QVERIFY2(qAbs(got.red() - want.red()) <= tolerance && qAbs(got.green() - want.green()) <= tolerance
                         && qAbs(got.blue() - want.blue()) <= tolerance,
                     qPrintable(what));
        }
    }
};

QTEST_GUILESS_MAIN(TstLogoImage)
#include "tst_logo_image.moc"
