#include "core/platform/folder_print_share.h"

#include "core/backend/api_exception.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

FolderPrintShare::FolderPrintShare(QString folder) : m_folder(std::move(folder)) {}

QString FolderPrintShare::pathFor(const QString &name) const
{
    QString file = QFileInfo(QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String(".."))
        file = QStringLiteral("document.pdf");
    return QDir(m_folder).filePath(file);
}

QCoro::Task<> FolderPrintShare::layoutPdf(QString name, Build build)
{
    const QByteArray bytes = co_await build(QPageSize(QPageSize::A4));
    const QString path = pathFor(name);
    if (!QDir().mkpath(m_folder))
        throw TolvarError(QStringLiteral("Could not create the folder %1").arg(QDir::toNativeSeparators(m_folder)));
    // Written whole or not at all: a reader never sees half a document.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw TolvarError(QStringLiteral("Could not save %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
}
