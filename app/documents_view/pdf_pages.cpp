/*
 * Shows a PDF held in memory in a scrolling view and prints it page by page, behind two C entry
 * points through which the library is loaded. The document set last is shared between the view and
 * any print job, so a running job keeps its own reference when the pages are closed or given other
 * bytes. Printing asks for a page range in a dialog, then a coroutine renders each page to an
 * image and paints it onto the printer.
 */
#include "documents_view/pdf_pages.h"

#include "ui/widgets/dialog_outcome.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrinter>

#include <chrono>
#include <stdexcept>

namespace tolvar {

namespace {

[[noreturn]] void fail(const char *reason) { throw std::runtime_error(reason); }

} // namespace

PdfPages::PdfPages() : m_view(new QPdfView)
{
    m_view->setAccessibleName(QStringLiteral("Document pages"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setPageSpacing(12);
    m_view->setDocumentMargins(QMargins(8, 8, 8, 8));
}

PdfPages::~PdfPages()
{
    // The view may outlive the document it shows (its parent deletes it later).
    if (m_view) {
        m_view->setDocument(nullptr);
        // A view with a parent is left to that parent; without one it has no other owner and is
        // deleted here.
        if (!m_view->parent())
            delete m_view;
    }
}

QWidget *PdfPages::view() { return m_view; }

// The new document replaces the current one only after it has loaded with at least one page, so
// refused bytes leave the pages on show as they were.
bool PdfPages::setDocument(const QByteArray &bytes)
{
    auto document = std::make_shared<QPdfDocument>();
    // The document reads its pages from the buffer as it needs them; the buffer lives with it.
    auto *buffer = new QBuffer(document.get());
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    document->load(buffer);
    if (document->status() != QPdfDocument::Status::Ready || document->pageCount() < 1)
        return false;
    m_document = std::move(document);
    if (m_view)
        m_view->setDocument(m_document.get());
    return true;
}

int PdfPages::pageCount() const { return m_document ? m_document->pageCount() : 0; }

// Page indices count from 0 and both ends are printed. The printer is a bare pointer, so the
// caller must keep it alive until this task has finished.
QCoro::Task<> PdfPages::printPages(std::shared_ptr<QPdfDocument> document, QPrinter *printer, int first, int last,
                                   std::function<void(int, int)> progress)
{
    first = qBound(0, first, document->pageCount() - 1);
    last = qBound(first, last, document->pageCount() - 1);
    QPainter painter;
    if (!painter.begin(printer))
        fail("The printer could not be started");
    // The cap limits the memory for each image: an A4 page of 595 x 842 points becomes 2479 x 3508
    // pixels at 300 dpi, and four times the dpi would need sixteen times the pixels.
    const int dpi = qMin(printer->resolution(), 300);
    const int count = last - first + 1;
    for (int page = first; page <= last; ++page) {
        // Starting the painter already opened the first sheet, so a new one is requested only
        // between pages.
        if (page > first && !printer->newPage())
            fail("The printer refused a new page");
        const QSize pixels = (document->pagePointSize(page) * (dpi / 72.0)).toSize();
        const QImage image = document->render(page, pixels);
        const QRect area = painter.viewport();
        const QSize fitted = pixels.scaled(area.size(), Qt::KeepAspectRatio);
        const QRect target(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
                           fitted.width(), fitted.height());
        painter.drawImage(target, image);
        if (progress)
            progress(page - first + 1, count);
        // The window keeps answering between pages.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    if (!painter.end())
        fail("The printer did not finish the document");
}

QCoro::Task<bool> PdfPages::print(QWidget *window, QString name, std::function<void(int, int)> progress)
{
    // Everything the job needs is its own: these pages may be closed while it runs.
    std::shared_ptr<QPdfDocument> document = m_document;
    if (!document)
        co_return false;
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(name);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setFullPage(false);

    // The window may delete its child dialog during the wait, hence the guarded pointer.
    QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), window);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinMax(1, document->pageCount());
    DialogOutcome outcome(dialog);
    dialog->open();
    const int result = co_await qCoro(&outcome, &DialogOutcome::done);
    if (dialog)
        dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return false;

    int first = 0;
    int last = document->pageCount() - 1;
    // The dialog counts pages from 1, and 0 means unset. Pages 3 to 5 become indices 2 to 4.
    if (printer->printRange() == QPrinter::PageRange && printer->fromPage() > 0) {
        first = printer->fromPage() - 1;
        last = printer->toPage() > 0 ? printer->toPage() - 1 : last;
    }
    first = qBound(0, first, document->pageCount() - 1);
    // A reversed range such as 5 to 3 shrinks to its first page, here page 5.
    last = qBound(first, last, document->pageCount() - 1);
    if (progress)
        progress(0, last - first + 1);
    co_await printPages(document, printer.get(), first, last, progress);
    co_return true;
}

// C linkage keeps the exported name unmangled, so it matches the symbol looked up by name.
extern "C" Q_DECL_EXPORT int tolvar_document_pages_interface() { return kDocumentPagesInterface; }

extern "C" Q_DECL_EXPORT DocumentPages *tolvar_document_pages_create() { return new PdfPages; }

} // namespace tolvar
