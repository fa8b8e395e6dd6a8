/*
 * Shows one PDF document in a card with a footer of actions, starting on a waiting page and
 * switching to the document once setDocument() accepts its bytes. Those bytes stay in m_bytes and
 * feed saving and opening, while page display and printing go through m_documentPages, which is
 * null when no viewer could be made. Printing and saving are coroutines that may still be
 * suspended when the card goes away, so they guard their widgets with QPointer and copy what they
 * need before waiting. Both ways of writing a file share one helper that replaces the target only
 * after a complete write.
 */
#include "ui/platform/pdf_preview.h"

#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "core/platform/folder_print_share.h"
#include "core/platform/url_opener.h"
#include "documents_view/document_pages.h"
#include "ui/platform/documents_view_library.h"
#include "ui/widgets/dialog_outcome.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// Takes the card's room: as tall as the window allows, small when it must be.
class PageStack : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;
    // A stacked widget otherwise derives its hints from its pages; fixed ones keep the card the
    // same size on the waiting page and on the document.
    QSize sizeHint() const override { return {760, 1000}; }
    QSize minimumSizeHint() const override { return {280, 200}; }
};

// QSaveFile collects the bytes in a temporary file and puts it in place of `path` only in
// commit(), so a failure leaves an earlier file there untouched. `error` is written only when the
// result is false.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // The chain stops at the first failure: after a short write commit() is not reached, and the
    // temporary file is discarded with `file`.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

} // namespace

// m_documentPages ends up null both without a library and when the library gives no pages; from
// here on that one pointer decides what the card can do.
PdfPreview::PdfPreview(const QString &name, std::shared_ptr<UrlOpener> opener, std::function<QString()> openFolder,
                       std::shared_ptr<DocumentsViewLibrary> library, QWidget *parent)
    : DialogCard(name, parent), m_name(name), m_opener(std::move(opener)), m_openFolder(std::move(openFolder)),
      m_documentPages(library ? library->createPages() : nullptr), m_pages(new PageStack), m_busy(new BusyIndicator(36)),
      m_waiting(Ui::label(QStringLiteral("Preparing the document…"), Theme::font(14),
                          Theme::color(0xFFFFFFFF, 0.7))),
      m_status(Ui::label(QString(), Theme::font(13), Theme::color(0xFFFFFFFF, 0.7))), m_view(nullptr),
      m_progressDelay(new QTimer(this)), m_print(Ui::primaryButton(QStringLiteral("Print…"))),
      m_save(Ui::outlinedButton(QStringLiteral("Save PDF…"))), m_openButton(Ui::outlinedButton(QStringLiteral("Open"))),
      m_close(Ui::textButton(QStringLiteral("Close")))
{
    auto *waitingPage = new QWidget;
    auto *waitingLayout = new QVBoxLayout(waitingPage);
    waitingLayout->addStretch(1);
    waitingLayout->addWidget(m_busy, 0, Qt::AlignHCenter);
    waitingLayout->addWidget(m_waiting, 0, Qt::AlignHCenter);
    waitingLayout->addStretch(1);
    // Hidden until the delay timer fires, so the waiting page starts out blank.
    m_busy->hide();
    m_waiting->hide();
    m_waiting->setAccessibleName(m_waiting->text());

    if (m_documentPages) {
        m_view = m_documentPages->view();
    } else {
        // A library that is there but made no pages supplies the reason itself; with none at all
        // the text reads "… shown or printed here: no viewer was given. …".
        const QString why = library ? library->error() : QStringLiteral("no viewer was given");
        auto *missing = Ui::label(QStringLiteral("The pages cannot be shown or printed here: %1. "
                                                 "The document can still be saved or opened.").arg(why),
                                  Theme::font(14), Theme::color(0xFFFFFFFF, 0.85));
        missing->setWordWrap(true);
        missing->setAlignment(Qt::AlignCenter);
        missing->setTextInteractionFlags(Qt::TextSelectableByMouse);
        missing->setAccessibleName(missing->text());
        m_view = missing;
    }

    // The order sets the indexes used elsewhere: 0 is the waiting page, tested by
    // isWaitingVisibly(), and 1 is the document or the explanation, chosen by setDocument().
    m_pages->addWidget(waitingPage);
    m_pages->addWidget(m_view);
    bodyLayout()->addWidget(m_pages, 1);
    scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto *footer = new QWidget;
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setSpacing(8);
    footerLayout->addWidget(m_print);
    footerLayout->addWidget(m_save);
    footerLayout->addWidget(m_openButton);
    // The status text takes the spare width, which keeps "Close" at the far end of the row.
    footerLayout->addWidget(m_status, 1);
    footerLayout->addWidget(m_close);
    setFooter(footer);
    for (QPushButton *button : {m_print, m_save, m_openButton, m_close})
        button->setAccessibleName(button->text());
    // "Close" is left enabled, so the user can leave while the document is still being prepared.
    for (QPushButton *button : {m_print, m_save, m_openButton})
        button->setEnabled(false);

    // A document that takes a moment says that it is coming; a quick one never flashes it.
    m_progressDelay->setSingleShot(true);
    m_progressDelay->setInterval(kProgressDelayMs);
    connect(m_progressDelay, &QTimer::timeout, this, [this]() {
        m_busy->show();
        m_waiting->show();
    });
    m_progressDelay->start();

    // A click handler cannot await, so the two coroutines are handed to detached(); open() is an
    // ordinary method and is connected directly.
    connect(m_print, &QPushButton::clicked, this, [this]() { detached(print(), QStringLiteral("Print failed: ")); });
    connect(m_save, &QPushButton::clicked, this, [this]() { detached(save(), QStringLiteral("Save failed: ")); });
    connect(m_openButton, &QPushButton::clicked, this, &PdfPreview::open);
    // Outside an overlay enclosing() gives null and the button does nothing.
    connect(m_close, &QPushButton::clicked, this, [this]() {
        if (ModalOverlay *overlay = ModalOverlay::enclosing(this))
            overlay->closeOverlay();
    });
}

// Defaulted here because the unique_ptr needs the complete DocumentPages type to delete it, and
// the header only declares the class.
PdfPreview::~PdfPreview() = default;

// Stays 0 without a viewer, even when a document has been accepted.
int PdfPreview::pageCount() const { return m_documentPages ? m_documentPages->pageCount() : 0; }

// The page index alone is not enough: during the first 300 ms page 0 is current but the indicator
// is still hidden.
bool PdfPreview::isWaitingVisibly() const { return m_pages->currentIndex() == 0 && m_busy->isVisible(); }

// On refusal the card keeps its own state: the delay timer runs on, m_bytes is unchanged and the
// buttons stay as they were.
bool PdfPreview::setDocument(const QByteArray &bytes)
{
    // Without the viewer only the header can tell a PDF document.
    if (m_documentPages ? !m_documentPages->setDocument(bytes) : !bytes.startsWith("%PDF-"))
        return false;
    // A document that arrives after 120 ms stops the timer before its timeout at 300 ms; after a
    // later one the indicator simply goes out of sight with page 0.
    m_progressDelay->stop();
    m_bytes = bytes;
    m_pages->setCurrentIndex(1);
    for (QPushButton *button : {m_save, m_openButton})
        button->setEnabled(true);
    // Printing needs the viewer, while saving and opening need only the bytes.
    m_print->setEnabled(m_documentPages != nullptr);
    if (m_documentPages) {
        const int pages = m_documentPages->pageCount();
        m_status->setText(pages == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(pages));
    }
    return true;
}

// Locks or releases the buttons and the overlay together, so the card is not closed in the middle
// of a print. Releasing enables "Save PDF…" and "Open" without looking at m_bytes, so call it only
// once a document is set, as print() does. An empty status keeps the text already shown.
void PdfPreview::setBusy(bool busy, const QString &status)
{
    for (QPushButton *button : {m_save, m_openButton, m_close})
        button->setEnabled(!busy);
    m_print->setEnabled(!busy && m_documentPages);
    if (ModalOverlay *overlay = ModalOverlay::enclosing(this))
        overlay->setDismissible(!busy);
    if (!status.isEmpty())
        m_status->setText(status);
}

// Ends in one of three ways: cancelled with no message, printed, or failed. Errors are reported
// here in the message bar and do not leave the coroutine.
QCoro::Task<> PdfPreview::print()
{
    // Either widget can be deleted while the coroutine is suspended, and the name is copied
    // because the final message may be needed after the card is gone.
    QPointer<PdfPreview> self(this);
    QPointer<QWidget> window = this->window();
    const QString name = m_name;
    if (!m_documentPages || m_bytes.isEmpty())
        co_return;
    bool printed = false;
    std::exception_ptr failure;
    try {
        printed = co_await m_documentPages->print(window, name, [self](int done, int all) {
            if (!self)
                return;
            // A report with 0 pages done locks the card; later ones only change the text, so 2 of
            // 5 gives "Printing page 2 of 5…".
            if (done == 0)
                self->setBusy(true, QStringLiteral("Printing…"));
            else
                self->m_status->setText(QStringLiteral("Printing page %1 of %2…").arg(done).arg(all));
        });
    } catch (...) {
        // Kept instead of handled at once, so that success and failure share the steps below that
        // release the card.
        failure = std::current_exception();
    }
    if (!printed && !failure)
        co_return; // the print dialog was cancelled
    // Card and window are checked separately: when the card is gone but its window remains, the
    // result is still shown there.
    if (self)
        setBusy(false, failure ? QStringLiteral("Not printed") : QStringLiteral("Sent to the printer"));
    if (window) {
        if (failure)
            MessageBar::show(window, QStringLiteral("Could not print: ") + errorText(failure), MessageBar::Tone::error);
        else
            MessageBar::show(window, QStringLiteral("%1 sent to the printer").arg(name), MessageBar::Tone::success);
    }
}

// After the dialog is answered only local copies are used, so a save can finish even if the card
// was closed meanwhile.
QCoro::Task<> PdfPreview::save()
{
    QPointer<PdfPreview> self(this);
    QPointer<QWidget> window = this->window();
    const QByteArray bytes = m_bytes;
    const QString name = m_name;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

    // Offered under a name that replaces nothing already saved there.
    const QString offered = FolderPrintShare::freeName(folder, name);
    QPointer<QFileDialog> dialog = new QFileDialog(window, QStringLiteral("Save PDF"), QDir(folder).filePath(offered),
                                                   QStringLiteral("PDF documents (*.pdf)"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    dialog->selectFile(offered);
    // Connected to the dialog before it opens, so its answer cannot come before there is something
    // to receive it.
    DialogOutcome outcome(dialog);
    dialog->open();
    const int result = co_await qCoro(&outcome, &DialogOutcome::done);
    // The dialog is a child of the window and can be destroyed with it; a null pointer then counts
    // as a cancelled dialog.
    const QStringList chosen = dialog && result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    if (dialog)
        dialog->deleteLater();
    // Without the window there is no place to report the outcome, so nothing is written either.
    if (chosen.isEmpty() || !window)
        co_return;

    const QString path = chosen.first();
    QString error;
    if (writeWhole(path, bytes, &error))
        MessageBar::show(window, QStringLiteral("Saved %1").arg(QFileInfo(path).fileName()), MessageBar::Tone::success);
    else
        MessageBar::show(window, QStringLiteral("Could not save %1: %2").arg(QFileInfo(path).fileName(), error),
                         MessageBar::Tone::error);
}

// Writes the bytes to a file in the private folder, then hands its URL to the opener. Only the
// last part of m_name is used for the file, so "a/b.pdf" becomes "b.pdf" directly in that folder.
void PdfPreview::open()
{
    // A missing callback and a callback that returns an empty path are treated alike.
    const QString folder = m_openFolder ? m_openFolder() : QString();
    if (folder.isEmpty()) {
        MessageBar::show(this, QStringLiteral("Could not open %1: no private folder for it").arg(m_name),
                         MessageBar::Tone::error);
        return;
    }
    // This preview's own copy, under a name no other document in the folder has: a viewer may
    // still show the copy of an earlier document of the same name.
    if (m_openedPath.isEmpty())
        m_openedPath = QDir(folder).filePath(FolderPrintShare::freeName(folder, QFileInfo(m_name).fileName()));
    // Once chosen the path is kept, so opening again rewrites the same file instead of adding
    // another copy.
    const QString path = m_openedPath;
    QString error;
    if (!writeWhole(path, m_bytes, &error)) {
        MessageBar::show(this, QStringLiteral("Could not open %1: %2").arg(m_name, error), MessageBar::Tone::error);
        return;
    }
    // A missing opener counts as a failed open. The copy stays on disk in either case.
    if (!m_opener || !m_opener->open(QUrl::fromLocalFile(path)))
        MessageBar::show(this, QStringLiteral("No program could open %1").arg(m_name), MessageBar::Tone::error);
}

} // namespace tolvar
