#include "core/profile/logo_image.h"

#include "core/platform/image_limits.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace tolvar {

namespace {

// A picked picture is decoded no larger than this before it is scaled to its stored size.
const QSize kPickedWithin(2000, 2000);
// The stored logo is a 200-pixel PNG; a stored text that is more is decoded no larger than this.
const QSize kStoredWithin(4 * LogoImage::kLongSide, 4 * LogoImage::kLongSide);

struct Encoded
{
    QString base64;
    std::exception_ptr error;
};

// Kept out of the coroutine: a lambda built inside one is destroyed twice by this compiler.
QFuture<Encoded> encodeOnWorker(QByteArray bytes)
{
    return QtConcurrent::run([bytes = std::move(bytes)]() {
        Encoded out;
        try {
            out.base64 = LogoImage::fromPickedBytes(bytes);
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
}

} // namespace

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
    const QImage decoded = ImageLimits::decode(bytes, kPickedWithin);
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
    return ImageLimits::decode(*decoded, kStoredWithin);
}

QCoro::Task<QString> LogoImage::fromPickedBytesOnWorker(QByteArray bytes)
{
    QFuture<Encoded> work = encodeOnWorker(std::move(bytes));
    Encoded result = co_await work;
    if (result.error)
        std::rethrow_exception(result.error);
    co_return std::move(result.base64);
}

} // namespace tolvar
