// The in-window preview that every document goes through, driven as a user does.
#include "core/backend/api_exception.h"
#include "core/documents/pdf_flow.h"
#include "core/platform/url_opener.h"
#include "documents_view/pdf_pages.h"
#include "ui/platform/documents_view_library.h"
#include "ui/platform/pdf_preview.h"
#include "ui/platform/pdf_preview_service.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include "pdf_reader.h"
#include "settle.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QFileDialog>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QPrinter>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <chrono>

using namespace tolvar;

using namespace std::chrono_literals;

namespace {

// Stands in for the desktop's opener: it starts no program, keeps each address it is asked to
// open, and answers as the test has set it.
class RecordingUrlOpener : public UrlOpener
{
public:
    bool canOpen(const QUrl &) const override { return true; }
    bool open(const QUrl &url) override
    {
        // Recorded before the answer, so a refused attempt is in the list too.
        opened << url;
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

// Makes a document with the given number of pages, each showing its number. The spacer of 2000 is
// higher than what is left of a page, so the next text begins a new one; after the last text it is
// 0, so no blank page follows.
QByteArray pages(int count)
{
    std::vector<PdfFlow::Block> content;
    for (int i = 1; i <= count; ++i) {
        content.push_back(PdfFlow::text(QStringLiteral("Page %1").arg(i)));
        content.push_back(PdfFlow::spacer(i < count ? 2000 : 0)); // white space ends the page
    }
    return PdfFlow::render(content, PdfFlow::Page{QMarginsF(40, 40, 40, 40)}, QStringLiteral("sample"));
}

// A build function that delivers the given bytes after a delay. With 0 it never suspends, and the
// bytes are ready as soon as it is called. After a wait it reads them from the lambda's own
// captures, so the build object has to live until the task ends.
PrintShareService::Build after(std::chrono::milliseconds delay, QByteArray bytes)
{
    return [delay, bytes](QPageSize) -> QCoro::Task<QByteArray> {
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        co_return bytes;
    };
}

// One call of the service, running while the test works the window.
struct Call
{
    // Set on success and on failure alike; the error tells the two apart.
    bool finished = false;
    std::exception_ptr error;
    // Stays the last member: its initializer starts the coroutine, which runs at once up to its
    // first suspension and may already write the two fields above. Declared earlier, it would have
    // its results overwritten by their initial values.
    QCoro::Task<> task;

    Call(PdfPreviewService &service, QString name, PrintShareService::Build build)
        : task(run(service, std::move(name), std::move(build))) {}

private:
    QCoro::Task<> run(PdfPreviewService &service, QString name, PrintShareService::Build build)
    {
        try {
            co_await service.layoutPdf(std::move(name), std::move(build));
        } catch (...) {
            // Nobody awaits this task, so the exception is kept for the test to look at.
            error = std::current_exception();
        }
        finished = true;
    }
};

} // namespace

// Each test starts the service through a Call and then works the preview with clicks and keys
// while that call is pending. The window, the opener and the service are made anew for every test
// and every data row.
class TstPdfPreview : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    std::shared_ptr<RecordingUrlOpener> m_opener;
    std::unique_ptr<PdfPreviewService> m_service;

    // Looked up afresh at each call, because the preview comes and goes with the service's call.
    // It is null when no overlay is open or the top one holds something else.
    PdfPreview *preview() const
    {
        ModalOverlay *overlay = ModalOverlay::top(m_window.get());
        return overlay ? qobject_cast<PdfPreview *>(overlay->card()) : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The file dialog keeps its history in the user's settings; the test keeps its own.
        QStandardPaths::setTestModeEnabled(true);
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    }

    // The service is given only the opener, never the window, so the window is shown and activated
    // before any preview is asked for.
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 800);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_opener = std::make_shared<RecordingUrlOpener>();
        m_service = std::make_unique<PdfPreviewService>(m_opener);
    }

    void cleanup()
    {
        // The service goes first, while the window that holds its previews still exists.
        m_service.reset();
        m_window.reset();
    }

    // The pages show at once; the actions work once they are there; closing ends the call.
    void showsTheDocumentAndClosingEndsTheCall_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Close") << false;
        QTest::newRow("Escape") << true;
    }

    void showsTheDocumentAndClosingEndsTheCall()
    {
        QFETCH(bool, byEscape);
        Call call(*m_service, QStringLiteral("Invoice_A_17.pdf"), after(0ms, pages(3)));
        // The card can be there before its document, so the wait asks for both before the pointer
        // is taken.
        QTRY_VERIFY(preview() && preview()->hasDocument());
        PdfPreview *card = preview();
        QCOMPARE(card->accessibleName(), QStringLiteral("Invoice_A_17.pdf"));
        QCOMPARE(card->pageCount(), 3);
        QVERIFY(card->canShowPages());
        // With the viewer at hand the view is a PDF view; without it, a label takes its place.
        QVERIFY(qobject_cast<QPdfView *>(card->view()));
        QVERIFY(card->view()->isVisible());
        for (const QString &action : {QStringLiteral("Print…"), QStringLiteral("Save PDF…"), QStringLiteral("Open")})
            QVERIFY2(Lookup::button(card, action)->isEnabled(), qPrintable(action));
        // Waits past the moment at which the progress would be due, so its absence means that it
        // was called off and not that it is still to come.
        QTest::qWait(PdfPreview::kProgressDelayMs + 100);
        QVERIFY(!card->isWaitingVisibly()); // a quick document never shows the progress
        // The call lasts as long as the preview is open, not just until the pages are shown.
        QVERIFY(!call.finished);

        // The key goes to the pages, not to the card, so closing must also work while the focus is
        // in the view.
        if (byEscape)
            QTest::keyClick(card->view(), Qt::Key_Escape);
        else
            Lookup::click(Lookup::button(card, QStringLiteral("Close")));
        QTRY_VERIFY(call.finished);
        QVERIFY(!call.error);
        // A wait of its own, since the overlay may still be open for a moment when the call has
        // ended.
        QTRY_VERIFY(!preview());
    }

    void aSlowDocumentShowsProgress()
    {
        // The 900 ms leave time to see the three states in turn: a card without progress, the
        // progress, then the document in its place.
        Call call(*m_service, QStringLiteral("Report.pdf"), after(900ms, pages(1)));
        QTRY_VERIFY(preview());
        PdfPreview *card = preview();
        QVERIFY(!card->isWaitingVisibly());
        // There is nothing to print until the bytes have arrived.
        QVERIFY(!Lookup::button(card, QStringLiteral("Print…"))->isEnabled());
        QTRY_VERIFY(card->isWaitingVisibly());
        QTRY_VERIFY(card->hasDocument());
        QVERIFY(!card->isWaitingVisibly());
        Lookup::click(Lookup::button(card, QStringLiteral("Close")));
        QTRY_VERIFY(call.finished);
    }

    // Closing while the document is still being built ends the call at once.
    void closingWhileBuildingEndsTheCall()
    {
        // The build ends only when the test lets it: the call must end while it still runs.
        struct Gate
        {
            // The test sets the first flag to let the build go on; the build sets the second once
            // it is past its loop.
            bool open = false;
            bool built = false;
        };
        // Shared between the test and the coroutine, since either may be done with it first.
        auto gate = std::make_shared<Gate>();
        const PrintShareService::Build held = [gate](QPageSize) -> QCoro::Task<QByteArray> {
            const std::shared_ptr<Gate> state = gate; // kept by the frame, whatever holds the lambda
            // Sleeping between the checks gives control back to the event loop, without which
            // neither the click nor the closing could happen.
            while (!state->open)
                co_await QCoro::sleepFor(10ms);
            state->built = true;
            co_return pages(1);
        };
        Call call(*m_service, QStringLiteral("Report.pdf"), held);
        QTRY_VERIFY(preview());
        Lookup::click(Lookup::button(preview(), QStringLiteral("Close")));
        QTRY_VERIFY(call.finished);
        // Still false, so the call ended while the build was in its loop and did not wait for it.
        QVERIFY(!gate->built);
        QVERIFY(!call.error);
        // Lets the build that was left behind leave its loop the next time it wakes, instead of
        // polling on.
        gate->open = true;
    }

    void aFailedBuildClosesThePreviewAndReachesTheCaller()
    {
        // The short sleep makes the build fail after it has suspended, so the exception has to
        // travel through the awaiting service and not straight out of the first call.
        const PrintShareService::Build failing = [](QPageSize) -> QCoro::Task<QByteArray> {
            co_await QCoro::sleepFor(50ms);
            throw TolvarError(QStringLiteral("No room for the document"));
        };
        Call call(*m_service, QStringLiteral("Report.pdf"), failing);
        QTRY_VERIFY(call.finished);
        // The result is empty if there was no error or one of another type, so it is checked
        // before its text is read.
        const auto error = TestSupport::errorAs<TolvarError>(call.error);
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("No room for the document"));
        QTRY_VERIFY(!preview());
    }

    void savesUnderTheChosenName_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("saved") << true;
        QTest::newRow("cannot be written") << false;
    }

    void savesUnderTheChosenName()
    {
        QFETCH(bool, writable);
        const QByteArray document = pages(2);
        Call call(*m_service, QStringLiteral("Profit_Loss_Report_Jan_5,_2025.pdf"), after(0ms, document));
        QTRY_VERIFY(preview() && preview()->hasDocument());
        Lookup::click(Lookup::button(preview(), QStringLiteral("Save PDF…")));

        QFileDialog *dialog = nullptr;
        // The dialog appears some time after the click, so the search is repeated, and the pointer
        // set anew, until it is visible.
        QTRY_VERIFY((dialog = m_window->findChild<QFileDialog *>()) && dialog->isVisible());
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
                 QStringLiteral("Profit_Loss_Report_Jan_5,_2025.pdf"));
        QTemporaryDir dir;
        // A folder that is a file takes no files, not even from root.
        QFile notAFolder(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(notAFolder.open(QIODevice::WriteOnly));
        notAFolder.close();
        // In the failing row the path leads through a plain file, so it cannot be created.
        const QString path = dir.filePath(writable ? QStringLiteral("saved.pdf") : QStringLiteral("not-a-folder/saved.pdf"));
        dialog->selectFile(path);
        // The method is protected in QFileDialog but public in QDialog, hence the cast. It is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);

        QTRY_VERIFY(MessageBar::current(m_window.get()));
        MessageBar *bar = MessageBar::current(m_window.get());
        if (writable) {
            QCOMPARE(bar->text(), QStringLiteral("Saved saved.pdf"));
            QCOMPARE(bar->tone(), MessageBar::Tone::success);
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            // The saved file must match the built document byte for byte.
            QCOMPARE(saved.readAll(), document);
        } else {
            // What follows the colon is the system's reason, which differs between platforms, so
            // only the beginning is compared.
            QVERIFY2(bar->text().startsWith(QStringLiteral("Could not save saved.pdf: ")), qPrintable(bar->text()));
            QCOMPARE(bar->tone(), MessageBar::Tone::error);
        }
        QVERIFY(preview()); // the preview stays for another try
        QVERIFY(!call.finished);
    }

    // "Save PDF…" offers a name that replaces nothing: a second statement of a period is
    // offered as "… (2).pdf" beside the first.
    void offersANameThatReplacesNothing()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        // Puts the variable back on every way out, including the early return of a failed check,
        // so that later tests see the user's own home again.
        const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Makes sure that the changed home took effect before anything is created, so the test
        // cannot leave files in the real documents folder.
        QVERIFY2(documents.startsWith(home.path()), qPrintable(documents));
        QVERIFY(QDir().mkpath(documents));
        // An empty file is enough: what matters is that the name is taken.
        QFile first(QDir(documents).filePath(QStringLiteral("Profit_Loss_Report_Jan_5,_2025.pdf")));
        QVERIFY(first.open(QIODevice::WriteOnly));
        first.close();

        Call call(*m_service, QStringLiteral("Profit_Loss_Report_Jan_5,_2025.pdf"), after(0ms, pages(1)));
        QTRY_VERIFY(preview() && preview()->hasDocument());
        Lookup::click(Lookup::button(preview(), QStringLiteral("Save PDF…")));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->findChild<QFileDialog *>()) && dialog->isVisible());
        // The number goes before the extension, so the file remains a PDF by name.
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
                 QStringLiteral("Profit_Loss_Report_Jan_5,_2025 (2).pdf"));
        static_cast<QDialog *>(dialog)->done(QDialog::Rejected);
    }

    void opensAPrivateCopy()
    {
        const QByteArray document = pages(1);
        Call call(*m_service, QStringLiteral("Acme_Work_Report.pdf"), after(0ms, document));
        QTRY_VERIFY(preview() && preview()->hasDocument());
        Lookup::click(Lookup::button(preview(), QStringLiteral("Open")));
        // Checked without a wait: the opener has been called by the time the click returns.
        QCOMPARE(m_opener->opened.size(), 1);
        const QString path = m_opener->opened.first().toLocalFile();
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("Acme_Work_Report.pdf"));
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), document);
        // Only this user can read the folder.
        QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());

        // From here the opener refuses, and the message must name the document, not the path of
        // its copy.
        m_opener->succeeds = false;
        Lookup::click(Lookup::button(preview(), QStringLiteral("Open")));
        QCOMPARE(MessageBar::current(m_window.get())->text(), QStringLiteral("No program could open Acme_Work_Report.pdf"));
        QCOMPARE(m_opener->opened.value(1).toLocalFile(), path); // the same copy again
        m_opener->succeeds = true;

        // Another document of that name gets a copy of its own; the first one's stays as it was.
        Lookup::click(Lookup::button(preview(), QStringLiteral("Close")));
        QTRY_VERIFY(call.finished);
        // Two pages instead of one, so the bytes differ and a mix-up of the two copies would show.
        const QByteArray other = pages(2);
        Call second(*m_service, QStringLiteral("Acme_Work_Report.pdf"), after(0ms, other));
        QTRY_VERIFY(preview() && preview()->hasDocument());
        Lookup::click(Lookup::button(preview(), QStringLiteral("Open")));
        // The third opening of this test: the first document was opened twice. With value, a
        // missing entry gives an empty address instead of an access past the end.
        const QString secondPath = m_opener->opened.value(2).toLocalFile();
        QCOMPARE(QFileInfo(secondPath).fileName(), QStringLiteral("Acme_Work_Report (2).pdf"));
        QFile secondCopy(secondPath);
        QVERIFY(secondCopy.open(QIODevice::ReadOnly));
        QCOMPARE(secondCopy.readAll(), other);
        // Read once more at the end, to show that the second document did not overwrite the copy
        // which a program may still have open.
        QFile firstCopy(path);
        QVERIFY(firstCopy.open(QIODevice::ReadOnly));
        QCOMPARE(firstCopy.readAll(), document);
    }

    // Without the documents view library the preview still opens: it says why there are no
    // pages, offers no printing, and saving and opening still work.
    void withoutTheViewerItSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("installed"); // what lies where the library belongs; empty: nothing
        QTest::addColumn<QString>("reason");
        QTest::newRow("not installed") << QByteArray() << QStringLiteral("is not installed in");
        QTest::newRow("not a library") << QByteArray("not a shared library\n") << QString();
    }

    void withoutTheViewerItSaysWhy()
    {
        QFETCH(QByteArray, installed);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        // The first row leaves the folder empty. The second puts a text file under the library's
        // name, so the file is found but cannot be loaded.
        if (!installed.isEmpty()) {
            QFile broken(folder.filePath(QStringLiteral(TOLVAR_DOCUMENTS_VIEW_FILE)));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write(installed);
        }
        auto library = std::make_shared<DocumentsViewLibrary>(QStringList{folder.path()});
        // A service of its own with its own library; the one made for each test stays idle here.
        // The preview lookup serves both, as they share the window.
        PdfPreviewService service(m_opener, library);
        const QByteArray document = pages(2);
        Call call(service, QStringLiteral("Invoice_A_18.pdf"), after(0ms, document));
        QTRY_VERIFY(preview() && preview()->hasDocument());
        PdfPreview *card = preview();
        QVERIFY(!card->canShowPages());
        QVERIFY(!library->error().isEmpty());
        QVERIFY2(library->error().contains(reason), qPrintable(library->error()));
        // In place of the pages there is a label that carries the library's own error, so the
        // reason can be compared word for word.
        const auto *why = qobject_cast<QLabel *>(card->view());
        QVERIFY(why && why->isVisible());
        QCOMPARE(why->text(), QStringLiteral("The pages cannot be shown or printed here: %1. "
                                             "The document can still be saved or opened.")
                                  .arg(library->error()));
        QVERIFY(!Lookup::button(card, QStringLiteral("Print…"))->isEnabled());
        QVERIFY(Lookup::button(card, QStringLiteral("Save PDF…"))->isEnabled());

        Lookup::click(Lookup::button(card, QStringLiteral("Open")));
        QCOMPARE(m_opener->opened.size(), 1);
        QFile copy(m_opener->opened.first().toLocalFile());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), document);

        Lookup::click(Lookup::button(card, QStringLiteral("Close")));
        QTRY_VERIFY(call.finished);
        QVERIFY(!call.error);
    }

    // What "Print…" sends after the print dialog: every page (or the chosen range), in order.
    void printsThePages()
    {
        const QByteArray document = pages(3);
        auto loaded = std::make_shared<QPdfDocument>();
        QTemporaryDir dir;
        // The document takes a detour through a file, which is closed before loading so that all
        // its bytes are written.
        QFile source(dir.filePath(QStringLiteral("in.pdf")));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(document);
        source.close();
        QCOMPARE(loaded->load(source.fileName()), QPdfDocument::Error::None);

        // First and last count from 0 and both are included: 0 to 2 prints three pages, 1 to 1
        // just the second.
        for (const auto &[first, last, expected] : {std::tuple{0, 2, 3}, std::tuple{1, 1, 1}}) {
            QPrinter printer(QPrinter::HighResolution);
            // Prints into a PDF file, so no printer is needed and the result can be read back. The
            // second round writes to the same name again.
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(dir.filePath(QStringLiteral("out.pdf")));
            QList<int> progress;
            // Waits for the printing to end. The file is read below while the printer object still
            // exists, so the printing itself must have completed the output by then.
            TestSupport::await(PdfPages::printPages(loaded, &printer, first, last,
                                                      [&progress](int done, int) { progress << done; }));
            QFile out(printer.outputFileName());
            QVERIFY(out.open(QIODevice::ReadOnly));
            const PdfReader printed(out.readAll());
            QCOMPARE(printed.pageCount(), expected);
            // One report of progress for each printed page, not for each page of the document.
            QCOMPARE(progress.size(), expected);
            // The page is drawn, not blank: the first printed page shows its text as pixels.
            QVERIFY(!areaOf(printed, 0, Qt::black, 80).isEmpty());
        }
    }
};

QTEST_MAIN(TstPdfPreview)
#include "tst_pdf_preview.moc"
