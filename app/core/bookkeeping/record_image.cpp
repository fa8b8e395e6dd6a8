/*
 * Turns stored base64 text into pictures, and picked files into base64 text with a preview. Both
 * directions decode through ImageLimits. Reading stored text reports failure as none or a null
 * image, while taking in a picked file throws. The awaited form runs the blocking one on a worker
 * and rethrows its exception to the awaiting caller.
 */
#include "core/bookkeeping/record_image.h"

#include "core/platform/image_limits.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace tolvar {

namespace {

QImage decodeBytesWithin(const QByteArray &bytes, QSize within) { return ImageLimits::decode(bytes, within); }

struct Checked
{
    RecordImage::Picked picked;
    std::exception_ptr error;
};

// Kept out of the coroutine: a lambda built inside one is destroyed twice by this compiler.
QFuture<Checked> checkOnWorker(QByteArray bytes, QSize within)
{
    return QtConcurrent::run([bytes = std::move(bytes), within]() {
        Checked out;
        try {
            out.picked = RecordImage::fromPickedBytesNow(bytes, within);
        } catch (...) {
            // QFuture would wrap an exception not derived from QException, so the original travels
            // inside the result and callers can catch it by its type.
            out.error = std::current_exception();
        }
        return out;
    });
}

} // namespace

std::optional<QByteArray> RecordImage::decodeBytes(const QString &base64)
{
    // Latin-1 would turn other characters into '?', which the strict decoder refuses as well.
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::Base64Encoding
                                                                         | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

QImage RecordImage::decode(const QString &base64, QSize within)
{
    if (base64.isEmpty())
        return {};
    const std::optional<QByteArray> bytes = decodeBytes(base64);
    if (!bytes)
        return {};
    return decodeBytesWithin(*bytes, within);
}

RecordImage::Picked RecordImage::fromPickedBytesNow(const QByteArray &bytes, QSize within)
{
    // 25 MiB less 64 KiB leaves 26148864 characters; divided by 4 and times 3 that is 19611648
    // bytes, and a file of exactly this size still passes.
    if (bytes.size() > kMaxFileBytes)
        throw PickedFileTooLarge(bytes.size(), kMaxFileBytes);
    ImageLimits::checkPicked(bytes);
    QImage preview = decodeBytesWithin(bytes, within);
    if (preview.isNull())
        throw RecordImageError(QStringLiteral("The file is not an image this app can read."));
    // The text encodes the original bytes, so scaling the preview down to `within` costs the
    // stored picture nothing.
    return Picked{QString::fromLatin1(bytes.toBase64()), std::move(preview)};
}

QCoro::Task<RecordImage::Picked> RecordImage::fromPickedBytes(QByteArray bytes, QSize within)
{
    // Refused before any work when it is too large.
    if (bytes.size() > kMaxFileBytes)
        co_return fromPickedBytesNow(bytes, within);
    QFuture<Checked> work = checkOnWorker(std::move(bytes), within);
    Checked result = co_await work;
    if (result.error)
        std::rethrow_exception(result.error);
    co_return std::move(result.picked);
}

} // namespace tolvar
