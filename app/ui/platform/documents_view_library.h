#pragma once

#include "documents_view/document_pages.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tolvar {

// The documents view library (the PDF viewer and the print support), loaded when the first
// document is shown and kept for the rest of the run.
class DocumentsViewLibrary
{
public:
    // Looks for the library in `folders`, in order.
    explicit DocumentsViewLibrary(QStringList folders);
    ~DocumentsViewLibrary();

    // The application's own: where the installation puts it beside the program.
    static std::shared_ptr<DocumentsViewLibrary> installed();

    // New pages; null when the library cannot be loaded, and then error() says why.
    std::unique_ptr<DocumentPages> createPages();
    QString error() const { return m_error; }

private:
    bool load();

    QStringList m_folders;
    bool m_tried = false;
    QString m_error;
    DocumentPagesCreateFunction m_create = nullptr;
};

} // namespace tolvar
