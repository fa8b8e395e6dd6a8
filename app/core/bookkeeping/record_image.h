#pragma once

#include "core/backend/api_exception.h"
#include "core/platform/file_picker.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace tolvar {

// A picked file that cannot be kept in a record: not an image.
class RecordImageError : public TolvarError
{
public:
    using TolvarError::TolvarError;
};

// Pictures kept inside records — a client's logo, an expense's receipt — as the standard
// base64 text (padded) of the image file's bytes, unchanged. They travel inside the record's
// JSON body, so a file must fit one request to the server with the record's other members.
namespace RecordImage {

// The server takes request bodies up to 25 MiB; base64 makes four characters of every three
// bytes, and the record's other members need some room.
inline constexpr qint64 kMaxRequestBytes = 25 * 1024 * 1024;
inline constexpr qint64 kRoomForMembers = 64 * 1024;
inline constexpr qint64 kMaxFileBytes = (kMaxRequestBytes - kRoomForMembers) / 4 * 3;

// The bytes of a stored text; none when it is not strict base64 (standard alphabet, padding
// where due, nothing else — not even white space).
std::optional<QByteArray> decodeBytes(const QString &base64);

// The picture of a stored text; a null image when the text is not base64 or its bytes are not
// an image the app decodes (ImageLimits::decode: no SVG, nothing above the pixel limit unless
// it decodes straight at a smaller size). `within`, when valid, bounds the size it is decoded
// at (only ever scaled down, keeping its proportions). Slow for a large photo: call it on a
// worker.
QImage decode(const QString &base64, QSize within = {});

// A picked file made ready for a record.
struct Picked
{
    QString base64;  // the file's bytes, unchanged
    QImage preview;  // decoded within `within`
};

// Checks and encodes a picked file on a worker thread (a photo of many megapixels takes a
// while to decode). Throws PickedFileTooLarge when the file is larger than kMaxFileBytes,
// ImageLimits::Refused for SVG or a picture above the pixel limit, RecordImageError when it
// is not an image.
QCoro::Task<Picked> fromPickedBytes(QByteArray bytes, QSize within);

// The same check and encoding, on the calling thread.
Picked fromPickedBytesNow(const QByteArray &bytes, QSize within);

} // namespace RecordImage

} // namespace tolvar
