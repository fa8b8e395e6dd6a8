#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace tolvar {

// The pages of one PDF document on screen, and their printing. They come from the documents
// view library (the PDF viewer and the print support), which the application loads on first use
// so that its window starts without them.
class DocumentPages
{
public:
    virtual ~DocumentPages() = default;

    // The widget that shows the pages; whoever it is placed into owns it.
    virtual QWidget *view() = 0;
    // Shows `bytes`; false when they are not a PDF document with at least one page.
    virtual bool setDocument(const QByteArray &bytes) = 0;
    virtual int pageCount() const = 0;
    // The system print dialog over `window`, then the chosen pages to the printer; the document
    // stays until the last page is sent, whatever happens to these pages meanwhile. False when
    // the dialog was cancelled; throws std::runtime_error saying why when printing failed.
    // `progress` hears (pages done, pages in all), first (0, all) as printing starts.
    virtual QCoro::Task<bool> print(QWidget *window, QString name, std::function<void(int, int)> progress) = 0;
};

// The library's two entry points, resolved by name. The interface version changes with any change
// to DocumentPages, so a library left from another build is refused instead of called.
inline constexpr int kDocumentPagesInterface = 1;
#define TOLVAR_DOCUMENT_PAGES_INTERFACE_SYMBOL "tolvar_document_pages_interface"
#define TOLVAR_DOCUMENT_PAGES_CREATE_SYMBOL "tolvar_document_pages_create"
using DocumentPagesInterfaceFunction = int (*)();
using DocumentPagesCreateFunction = DocumentPages *(*)();

} // namespace tolvar
