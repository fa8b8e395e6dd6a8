#pragma once

#include "documents_view/document_pages.h"

#include <QPointer>
#include <QtGlobal>

#include <memory>

#if defined(TOLVAR_DOCUMENTS_VIEW_LIBRARY)
#define TOLVAR_DOCUMENTS_VIEW_EXPORT Q_DECL_EXPORT
#else
#define TOLVAR_DOCUMENTS_VIEW_EXPORT Q_DECL_IMPORT
#endif

class QPdfDocument;
class QPdfView;
class QPrinter;

namespace tolvar {

// DocumentPages on the PDF viewer: one multi-page view fitted to its width.
class TOLVAR_DOCUMENTS_VIEW_EXPORT PdfPages : public DocumentPages
{
public:
    PdfPages();
    ~PdfPages() override;

    QWidget *view() override;
    bool setDocument(const QByteArray &bytes) override;
    int pageCount() const override;
    QCoro::Task<bool> print(QWidget *window, QString name, std::function<void(int, int)> progress) override;

    // Draws pages `first` to `last` (0-based, inclusive) of `document` onto `printer`, one page
    // image each at up to 300 dpi, fitted to the printable area; the event loop runs between
    // pages. `progress` hears (pages done, pages in all).
    static QCoro::Task<> printPages(std::shared_ptr<QPdfDocument> document, QPrinter *printer, int first, int last,
                                    std::function<void(int, int)> progress);

private:
    QPointer<QPdfView> m_view;
    std::shared_ptr<QPdfDocument> m_document;
};

} // namespace tolvar
