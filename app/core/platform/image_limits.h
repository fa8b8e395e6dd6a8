#pragma once

#include "core/backend/api_exception.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tolvar {

// How far the app goes with a picture it did not make itself (a picked file, a logo or
// receipt from the backend, the stored company logo). A picture's pixels are counted from its
// header before anything is decoded: a small file can hold a picture of hundreds of
// megapixels, which would take gigabytes and many seconds to decode.
namespace ImageLimits {

// The largest picture that can be picked, and the largest that is decoded whole.
inline constexpr qint64 kMaxPixels = 40'000'000;
// The largest picture decoded at all, and only by a format that decodes straight at an eighth
// of the size or less (JPEG): a 640-megapixel photo comes out at 10 megapixels at most.
inline constexpr qint64 kMaxScaledPixels = 16 * kMaxPixels;
// What the decoder may allocate for one picture: 40 megapixels at 8 bytes a pixel.
inline constexpr int kAllocationLimitMB = 320;

// A picked file the app does not take as a picture.
class Refused : public TolvarError
{
public:
    using TolvarError::TolvarError;
};

// "This picture has 400 megapixels; pictures up to 40 megapixels can be used."
QString tooManyPixelsText(qint64 pixels);

// True for SVG (also compressed): the SVG reader follows references to other files, so a
// picture in a record must never be one. Decided from the bytes, not from a name.
bool isVectorDrawing(const QByteArray &bytes);

// Checks a picked file without decoding it: throws Refused for SVG, for bytes whose header
// is not that of a picture, and for a picture above kMaxPixels. An empty file passes: there
// is nothing to decode, and each caller has its own answer to it.
void checkPicked(const QByteArray &bytes);

// The picture of `bytes`, only ever scaled down to fit `within` (when valid), keeping its
// proportions and turned the way it was taken. A picture above kMaxPixels is decoded only
// when its format can decode straight at the smaller size (JPEG) and it is within
// kMaxScaledPixels; otherwise, and for SVG or bytes that are not a picture, the result is a
// null image. Safe on any thread.
QImage decode(const QByteArray &bytes, QSize within = {});

} // namespace ImageLimits

} // namespace tolvar
