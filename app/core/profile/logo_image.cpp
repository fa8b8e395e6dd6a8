#include "core/profile/logo_image.h"

#include <QBuffer>

QImage LogoImage::scaled(const QImage &image)
{
    // Palette and grey forms (a 1-bit two-colour logo from an image optimiser) are turned into
    // true colour with alpha first: scaled as they are, they come out as dithered black and white.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    if (source.width() > source.height())
        return source.scaledToWidth(kLongSide, Qt::SmoothTransformation);
    return source.scaledToHeight(kLongSide, Qt::SmoothTransformation);
}

QString LogoImage::fromPickedBytes(const QByteArray &bytes)
{
    const QImage decoded = QImage::fromData(bytes);
    if (decoded.isNull())
        throw ImageDecodeError(QStringLiteral("Could not decode picked image"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled(decoded).save(&buffer, "PNG"))
        throw ImageDecodeError(QStringLiteral("Could not encode the logo as PNG"));
    return QString::fromLatin1(png.toBase64());
}

QImage LogoImage::decodeStored(const QString &base64)
{
    if (base64.isEmpty())
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1());
    if (!decoded)
        return {};
    return QImage::fromData(*decoded);
}
