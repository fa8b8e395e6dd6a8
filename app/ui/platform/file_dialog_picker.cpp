#include "ui/platform/file_dialog_picker.h"

#include "core/backend/api_exception.h"
#include "core/platform/image_limits.h"
#include "ui/widgets/dialog_outcome.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace tolvar {

namespace {

// The file's bytes, `most` at most: one byte past a limit tells a file that grew since its size
// was checked (or a device without a size) from one that fits.
QByteArray readAtMost(QFile &file, qint64 most, qint64 sizeOnDisk)
{
    QByteArray bytes;
    bytes.reserve(qMin(sizeOnDisk, most));
    char chunk[64 * 1024];
    while (bytes.size() < most) {
        const qint64 read = file.read(chunk, qMin<qint64>(sizeof chunk, most - bytes.size()));
        if (read <= 0)
            break;
        bytes.append(chunk, read);
    }
    return bytes;
}

} // namespace

QString FileDialogPicker::nameFilter(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QString FileDialogPicker::startFolder()
{
    // The pictures folder is only a name until it exists; a dialog pointed at a missing
    // folder would open in the process's working folder instead.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QCoro::Task<std::optional<PickedFile>> FileDialogPicker::pickImage(QStringList extensions, qint64 maxBytes)
{
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(nameFilter(extensions));
    dialog->setDirectory(startFolder());

    DialogOutcome outcome(dialog);
    dialog->open();
    const int result = co_await qCoro(&outcome, &DialogOutcome::done);
    if (!dialog)
        co_return std::nullopt;
    const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    dialog->deleteLater();
    if (chosen.isEmpty())
        co_return std::nullopt;

    const QFileInfo info(chosen.first());
    const bool limited = maxBytes != kNoLimit;
    if (limited && info.size() > maxBytes)
        throw PickedFileTooLarge(info.size(), maxBytes);
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        throw TolvarError(QStringLiteral("Could not read %1").arg(info.fileName()));
    const QByteArray bytes = limited ? readAtMost(file, maxBytes + 1, info.size()) : file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw TolvarError(QStringLiteral("Could not read %1").arg(info.fileName()));
    if (limited && bytes.size() > maxBytes)
        throw PickedFileTooLarge(qMax(file.size(), qint64(bytes.size())), maxBytes);
    ImageLimits::checkPicked(bytes);
    co_return PickedFile{info.fileName(), bytes};
}

} // namespace tolvar
