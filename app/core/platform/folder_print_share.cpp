/*
 * Saves documents into a single folder without asking the user anything. layoutPdf() and
 * saveFile() both end in write(), which reduces the name with pathFor(), finds an unused variant
 * with freeName(), claims it with an empty file and then puts the content in its place.
 * chooseSavePath() goes through the same naming but only returns the path. Failures to create the
 * folder or save the file are thrown as TolvarError.
 */
#include "core/platform/folder_print_share.h"

#include "core/backend/api_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tolvar {

namespace {

// Taken by a file, a folder or a link (one that points nowhere included).
bool taken(const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

} // namespace

FolderPrintShare::FolderPrintShare(QString folder) : m_folder(std::move(folder)) {}

QString FolderPrintShare::pathFor(const QString &name) const
{
    // Backslashes count as separators on every platform, so "..\a.pdf" is reduced to "a.pdf".
    QString file = QFileInfo(QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String(".."))
        file = QStringLiteral("document.pdf");
    return QDir(m_folder).filePath(file);
}

QString FolderPrintShare::freeName(const QString &folder, const QString &file)
{
    const QDir dir(folder);
    if (!taken(dir.filePath(file)))
        return file;
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 starts no extension: ".notes" becomes ".notes (2)", while "bill.pdf"
    // becomes "bill (2).pdf".
    const QString stem = dot > 0 ? file.left(dot) : file;
    const QString extension = dot > 0 ? file.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!taken(dir.filePath(candidate)))
            return candidate;
    }
}

QCoro::Task<> FolderPrintShare::layoutPdf(QString name, Build build)
{
    // There is no printer to ask for a paper size, so the document is always built for A4.
    const QByteArray bytes = co_await build(QPageSize(QPageSize::A4));
    write(name, bytes);
}

QCoro::Task<bool> FolderPrintShare::saveFile(QString name, QString, QByteArray bytes)
{
    write(name, bytes);
    // Reached only after a successful write, as write() throws on failure.
    co_return true;
}

QCoro::Task<std::optional<QString>> FolderPrintShare::chooseSavePath(QString name, QString)
{
    if (!QDir().mkpath(m_folder))
        throw TolvarError(QStringLiteral("Could not create the folder %1").arg(QDir::toNativeSeparators(m_folder)));
    // Nothing is created under this name, so it is not reserved for the caller.
    co_return QDir(m_folder).filePath(freeName(m_folder, QFileInfo(pathFor(name)).fileName()));
}

void FolderPrintShare::write(const QString &name, const QByteArray &bytes)
{
    const QString wanted = QFileInfo(pathFor(name)).fileName();
    if (!QDir().mkpath(m_folder))
        throw TolvarError(QStringLiteral("Could not create the folder %1").arg(QDir::toNativeSeparators(m_folder)));
    // The name is claimed before the document is written, so two documents of one name written
    // at once still end in two files.
    QString path;
    for (;;) {
        path = QDir(m_folder).filePath(freeName(m_folder, wanted));
        QFile claim(path);
        // NewOnly fails when the file exists, so a name taken since freeName() looked sends the
        // loop round for the next one.
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        // The name is still free, so the failure has another cause, such as missing permission,
        // and trying again could go on forever.
        if (!taken(path))
            throw TolvarError(QStringLiteral("Could not save %1: %2").arg(QFileInfo(path).fileName(), claim.errorString()));
    }
    // Written whole or not at all: a reader never sees half a document.
    QSaveFile file(path);
    // QSaveFile writes to a temporary file, and commit() puts it in place of the empty claim.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString reason = file.errorString();
        // Removes the claim, so a failed save leaves no empty document holding the name.
        QFile::remove(path);
        throw TolvarError(QStringLiteral("Could not save %1: %2").arg(QFileInfo(path).fileName(), reason));
    }
}

} // namespace tolvar
