#pragma once

#include "core/backend/api_exception.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

namespace tolvar {

// A picked file that is not an image the decoder can read.
class ImageDecodeError : public TolvarError
{
public:
    using TolvarError::TolvarError;
};

// The company logo as it is stored: the picked picture scaled so that its longer side is
// 200 pixels, written as PNG and kept as base64 text.
class LogoImage
{
public:
    static constexpr int kLongSide = 200;

    // Wider than high: width 200; otherwise (square too) height 200. Small pictures are enlarged.
    static QImage scaled(const QImage &image);

    // The stored form of picked file contents; throws ImageDecodeError when they do not decode
    // (an SVG drawing, a picture above the pixel limit of ImageLimits).
    static QString fromPickedBytes(const QByteArray &bytes);
    // The same on a worker thread: a large photo takes a while to decode and scale.
    static QCoro::Task<QString> fromPickedBytesOnWorker(QByteArray bytes);

    // A stored logo text as an image, decoded no larger than four times the stored size; a
    // null image when it does not decode.
    static QImage decodeStored(const QString &base64);
};

} // namespace tolvar
