#include "core/platform/image_limits.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>

namespace tolvar {

namespace {

struct Reader
{
    QBuffer buffer;
    QImageReader reader;

    explicit Reader(const QByteArray &bytes)
    {
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        // The bytes say what they are; a name could say anything.
        reader.setDecideFormatFromContent(true);
        reader.setAllocationLimit(ImageLimits::kAllocationLimitMB);
        reader.setAutoTransform(true); // a phone photo stands the way it was taken
    }
};

bool isVectorFormat(const QByteArray &format)
{
    const QByteArray lower = format.toLower();
    return lower == "svg" || lower == "svgz";
}

} // namespace

QString ImageLimits::tooManyPixelsText(qint64 pixels)
{
    // Rounded up to a tenth, so a picture just above the limit never reads as within it.
    const double megapixels = std::ceil(double(pixels) / 100000.0) / 10.0;
    return QStringLiteral("This picture has %1 megapixels; pictures up to %2 megapixels can be used.")
        .arg(QString::number(megapixels), QString::number(kMaxPixels / 1000000));
}

bool ImageLimits::isVectorDrawing(const QByteArray &bytes)
{
    // Compressed SVG, and any markup: no picture format this app takes starts like either.
    if (bytes.startsWith("\x1f\x8b"))
        return true;
    qsizetype at = bytes.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (at < bytes.size() && QChar::isSpace(uchar(bytes[at])))
        ++at;
    if (at < bytes.size() && bytes[at] == '<')
        return true;
    Reader probe(bytes);
    return isVectorFormat(probe.reader.format());
}

void ImageLimits::checkPicked(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return; // nothing to decode; each caller treats an empty file in its own way
    if (isVectorDrawing(bytes))
        throw Refused(QStringLiteral("SVG drawings cannot be used; pick a PNG, JPEG, GIF, BMP or WebP picture."));
    Reader probe(bytes);
    const QSize size = probe.reader.size();
    if (probe.reader.format().isEmpty() || !size.isValid() || size.isEmpty())
        throw Refused(QStringLiteral("The file is not an image this app can read."));
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > kMaxPixels)
        throw Refused(tooManyPixelsText(pixels));
}

QImage ImageLimits::decode(const QByteArray &bytes, QSize within)
{
    if (bytes.isEmpty() || isVectorDrawing(bytes))
        return {};
    Reader source(bytes);
    QImageReader &reader = source.reader;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    // Refused from the header alone, before anything else of the file is read.
    const qint64 pixels = qint64(size.width()) * size.height();
    // Only these decode straight at a smaller size; PNG's scaled read still builds the whole
    // picture first.
    const QByteArray format = reader.format().toLower();
    const bool scalable = (format == "jpeg" || format == "jpg" || format == "webp")
                          && reader.supportsOption(QImageIOHandler::ScaledSize);
    if (pixels > kMaxScaledPixels || (pixels > kMaxPixels && !scalable))
        return {};
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize shown = turned ? size.transposed() : size;
    QSize target = size;
    if (within.isValid() && (shown.width() > within.width() || shown.height() > within.height())) {
        const QSize fitted = shown.scaled(within, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        target = turned ? fitted.transposed() : fitted;
    }
    if (pixels > kMaxPixels && target == size)
        return {};
    if (target != size)
        reader.setScaledSize(target);
    return reader.read();
}

} // namespace tolvar
