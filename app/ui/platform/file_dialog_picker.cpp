#include "ui/platform/file_dialog_picker.h"

#include "core/backend/api_exception.h"
#include "ui/widgets/dialog_outcome.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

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

QCoro::Task<std::optional<PickedFile>> FileDialogPicker::pickImage(QStringList extensions)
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

    QFile file(chosen.first());
    if (!file.open(QIODevice::ReadOnly))
        throw TolvarError(QStringLiteral("Could not read %1").arg(QFileInfo(file).fileName()));
    co_return PickedFile{QFileInfo(file).fileName(), file.readAll()};
}

