/*
 * Runs a document build behind a modal preview and lets the caller wait until that preview has
 * ended; it also asks for a save path and can write bytes to it. layoutPdf() opens the overlay
 * first, starts the build as a detached task and then waits for one signal, raised by closing as
 * well as by a failed build. A build error travels from the task to the waiting call through a
 * shared exception pointer. The folder for opened copies is shared by the service and the previews
 * it makes.
 */
#include "ui/platform/pdf_preview_service.h"

#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "core/platform/folder_print_share.h"
#include "ui/platform/documents_view_library.h"
#include "ui/platform/pdf_preview.h"
#include "ui/widgets/dialog_outcome.h"
#include "ui/widgets/modal_overlay.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QPointer>
#include <QTemporaryDir>

namespace tolvar {

namespace {

// The end of one preview: closed by the user, or its document could not be built. Both arrive
// queued, so the waiting call never ends inside the emission.
class PreviewOutcome : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    // Carries no reason: layoutPdf() tells a failure from a close by looking at the shared
    // exception pointer.
    void done();
};

// activeWindow() is null while another application has the focus; then the first visible top-level
// widget of plain window type is taken, which passes over dialogs, popups and tool tips.
QWidget *hostWindow()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (window->isVisible() && window->windowType() == Qt::Window)
            return window;
    return nullptr;
}

// The arguments are held by value because this task can outlive the call that started it.
// `outcome` lives in the frame of layoutPdf(), so its guarded pointer turns null when that call
// ends.
QCoro::Task<> buildInto(PrintShareService::Build build, QPointer<PdfPreview> preview,
                        std::shared_ptr<std::exception_ptr> failure, QPointer<PreviewOutcome> outcome)
{
    try {
        // If the preview was closed during the build, the bytes are dropped; if it refuses them,
        // the error takes the same path as one from the build.
        const QByteArray bytes = co_await build(QPageSize(QPageSize::A4));
        if (preview && !preview->setDocument(bytes))
            throw TolvarError(QStringLiteral("The document could not be read back for its preview"));
    } catch (...) {
        // Nobody waits any more once the preview is closed: then the error goes to the log.
        if (!outcome)
            throw;
        *failure = std::current_exception();
        // The error is stored before the signal is queued, and queueing matters: a build that
        // fails without ever suspending gets here before layoutPdf() has begun to wait, and a
        // direct signal would be lost.
        QMetaObject::invokeMethod(outcome.data(), &PreviewOutcome::done, Qt::QueuedConnection);
    }
}

} // namespace

// The private folder "Open" writes into; made when first needed, removed with the service.
struct PdfPreviewService::OpenFolder
{
    std::unique_ptr<QTemporaryDir> dir;

    // When the folder cannot be created the result is an empty string, which PdfPreview::open()
    // reports as having no private folder.
    QString path()
    {
        if (!dir)
            dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("tolvar-documents-XXXXXX")));
        return dir->isValid() ? dir->path() : QString();
    }
};

PdfPreviewService::PdfPreviewService(std::shared_ptr<UrlOpener> opener)
    : PdfPreviewService(std::move(opener), DocumentsViewLibrary::installed()) {}

PdfPreviewService::PdfPreviewService(std::shared_ptr<UrlOpener> opener, std::shared_ptr<DocumentsViewLibrary> library)
    : m_opener(std::move(opener)), m_library(std::move(library)), m_openFolder(std::make_shared<OpenFolder>()) {}

PdfPreviewService::~PdfPreviewService() = default;

QCoro::Task<> PdfPreviewService::layoutPdf(QString name, Build build)
{
    QWidget *window = hostWindow();
    if (!window)
        throw TolvarError(QStringLiteral("There is no window to show %1 in").arg(name));

    // The callback holds the folder itself and not the service, so the folder exists for as long
    // as the preview may ask for it.
    auto *preview = new PdfPreview(name, m_opener, [folder = m_openFolder]() { return folder->path(); }, m_library);
    ModalOverlay::Options options;
    options.maxWidth = 900;
    options.maxHeightFraction = 0.94;
    QPointer<ModalOverlay> overlay = ModalOverlay::open(window, preview, options);

    PreviewOutcome outcome;
    QObject::connect(overlay, &ModalOverlay::closed, &outcome, &PreviewOutcome::done, Qt::QueuedConnection);
    auto failure = std::make_shared<std::exception_ptr>();
    // Detached so that closing the preview ends the wait even while the build is still running;
    // the build is not stopped by that.
    detached(buildInto(std::move(build), preview, failure, &outcome), QStringLiteral("Document failed: "));
    co_await qCoro(&outcome, &PreviewOutcome::done);

    if (*failure) {
        if (overlay)
            overlay->closeOverlay();
        std::rethrow_exception(*failure);
    }
}

// False means that no path was chosen; a failed write throws instead.
QCoro::Task<bool> PdfPreviewService::saveFile(QString name, QString filter, QByteArray bytes)
{
    const std::optional<QString> chosen = co_await chooseSavePath(std::move(name), std::move(filter));
    if (!chosen)
        co_return false;

    // Written whole or not at all.
    const QString path = *chosen;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw TolvarError(QStringLiteral("Could not save %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    co_return true;
}

// Only asks for the path and writes nothing; the caller gets nullopt when the dialog is cancelled
// or destroyed with its window.
QCoro::Task<std::optional<QString>> PdfPreviewService::chooseSavePath(QString name, QString filter)
{
    QPointer<QWidget> window = hostWindow();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString offered = FolderPrintShare::freeName(folder, name);
    QPointer<QFileDialog> dialog = new QFileDialog(window, QStringLiteral("Save %1").arg(name),
                                                   QDir(folder).filePath(offered), filter);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Added to a typed name that has no extension: for "report.csv" the suffix is "csv".
    dialog->setDefaultSuffix(QFileInfo(name).suffix());
    dialog->selectFile(offered);
    DialogOutcome outcome(dialog);
    dialog->open();
    const int result = co_await qCoro(&outcome, &DialogOutcome::done);
    const QStringList chosen = dialog && result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    if (dialog)
        dialog->deleteLater();
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

} // namespace tolvar

#include "pdf_preview_service.moc"
