#include "core/profile/logo_image.h"

#include <QBuffer>

QImage LogoImage::scaled(const QImage &image)
{
    if (image.width() > image.height())
        return image.scaledToWidth(kLongSide, Qt::SmoothTransformation);
    return image.scaledToHeight(kLongSide, Qt::SmoothTransformation);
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
