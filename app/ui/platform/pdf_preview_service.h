#pragma once

#include "core/platform/print_share.h"

#include <memory>

namespace tolvar {

class DocumentsViewLibrary;
class UrlOpener;

// The real print/share service: the document in a preview over the window (PdfPreview). The
// call completes when the preview is closed; an error of the build closes the preview and
// reaches the caller. The pages come from `library`, the installed one unless given.
class PdfPreviewService : public PrintShareService
{
public:
    explicit PdfPreviewService(std::shared_ptr<UrlOpener> opener);
    PdfPreviewService(std::shared_ptr<UrlOpener> opener, std::shared_ptr<DocumentsViewLibrary> library);
    ~PdfPreviewService() override;

    QCoro::Task<> layoutPdf(QString name, Build build) override;
    // A save dialog in the documents folder, offering a name that replaces nothing there.
    QCoro::Task<bool> saveFile(QString name, QString filter, QByteArray bytes) override;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString name, QString filter) override;

private:
    struct OpenFolder;

    std::shared_ptr<UrlOpener> m_opener;
    std::shared_ptr<DocumentsViewLibrary> m_library;
    std::shared_ptr<OpenFolder> m_openFolder;
};

} // namespace tolvar
