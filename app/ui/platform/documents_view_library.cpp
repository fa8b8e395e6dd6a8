/*
 * Finds a separately installed library, loads it at most once for each object and creates document
 * pages through it. createPages() goes through load(), which does its work on the first call and
 * repeats that result afterwards. The create function is set only after every check has passed, so
 * a non-null pointer stands for a usable library.
 */
#include "ui/platform/documents_view_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace tolvar {

DocumentsViewLibrary::DocumentsViewLibrary(QStringList folders) : m_folders(std::move(folders)) {}

DocumentsViewLibrary::~DocumentsViewLibrary() = default;

// The folder is worked out on the first call and shared from then on. Qt needs the application
// object for it, so that call must come after its creation.
std::shared_ptr<DocumentsViewLibrary> DocumentsViewLibrary::installed()
{
    // Only the installation's own folder: never the working folder or a search path.
    static const auto library = std::make_shared<DocumentsViewLibrary>(QStringList{
        QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(TOLVAR_DOCUMENTS_VIEW_FROM_PROGRAM)))});
    return library;
}

bool DocumentsViewLibrary::load()
{
    // A failure is remembered too: the folders are not searched again, and error() keeps its
    // reason.
    if (m_tried)
        return m_create != nullptr;
    m_tried = true;
    const QString fileName = QStringLiteral(TOLVAR_DOCUMENTS_VIEW_FILE);
    QString path;
    // The first folder with the file decides. If that file fails to load, the later folders are
    // not tried.
    for (const QString &folder : std::as_const(m_folders)) {
        const QString candidate = QDir(folder).filePath(fileName);
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        m_error = QStringLiteral("%1 is not installed in %2").arg(fileName, m_folders.join(QStringLiteral(", ")));
        return false;
    }
    // Kept loaded for the rest of the run: the pages and their print jobs run its code.
    auto *library = new QLibrary(path);
    if (!library->load()) {
        m_error = library->errorString();
        delete library;
        return false;
    }
    const auto interface = reinterpret_cast<DocumentPagesInterfaceFunction>(
        library->resolve(TOLVAR_DOCUMENT_PAGES_INTERFACE_SYMBOL));
    const auto create = reinterpret_cast<DocumentPagesCreateFunction>(library->resolve(TOLVAR_DOCUMENT_PAGES_CREATE_SYMBOL));
    // resolve() gives null for a missing symbol, so both pointers are tested before interface() is
    // called. A differing interface number is refused before any pages are created.
    if (!interface || !create || interface() != kDocumentPagesInterface) {
        m_error = QStringLiteral("%1 belongs to another version of Tolvar Hours").arg(path);
        library->unload();
        delete library;
        return false;
    }
    m_create = create;
    return true;
}

std::unique_ptr<DocumentPages> DocumentsViewLibrary::createPages()
{
    if (!load())
        return nullptr;
    return std::unique_ptr<DocumentPages>(m_create());
}

} // namespace tolvar
