#pragma once

#include "ui/widgets/dialog_card.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>

class BusyIndicator;
class QLabel;
class QPdfDocument;
class QPdfView;
class QPrinter;
class QPushButton;
class QStackedWidget;
class QTemporaryDir;
class QTimer;
class UrlOpener;

// The in-window preview of a PDF document: its pages, and "Print…" (the system print dialog),
// "Save PDF…" (a file dialog with the document's name), "Open" (the default viewer, through a
// copy in a private temporary folder) and "Close". Until the document arrives it waits; after
// PdfPreview::kProgressDelayMs it says so with a progress indicator.
class PdfPreview : public DialogCard
{
    Q_OBJECT

public:
    static constexpr int kProgressDelayMs = 300;

    // `openFolder` gives the private folder that "Open" writes into.
    PdfPreview(const QString &name, std::shared_ptr<UrlOpener> opener,
               std::function<QString()> openFolder, QWidget *parent = nullptr);
    ~PdfPreview() override;

    // Shows the pages and enables the actions; false when the bytes are not a PDF document.
    bool setDocument(const QByteArray &bytes);
    bool hasDocument() const { return !m_bytes.isEmpty(); }
    bool isWaitingVisibly() const;
    QPdfView *view() const { return m_view; }
    const QPdfDocument *document() const { return m_document.get(); }

    // Draws pages `first` to `last` (0-based, inclusive) of `document` onto `printer`, one
    // page image each at up to 300 dpi, fitted to the printable area; the event loop runs
    // between pages. `progress` hears (pages done, pages in all).
    static QCoro::Task<> printPages(std::shared_ptr<QPdfDocument> document, QPrinter *printer, int first, int last,
                                    std::function<void(int, int)> progress);

private:
    QCoro::Task<> print();
    QCoro::Task<> save();
    void open();
    void setBusy(bool busy, const QString &status = {});

    QString m_name;
    std::shared_ptr<UrlOpener> m_opener;
    std::function<QString()> m_openFolder;
    QString m_openedPath; // where "Open" writes this document's copy, once chosen
    QByteArray m_bytes;
    std::shared_ptr<QPdfDocument> m_document;
    QStackedWidget *m_pages;
    BusyIndicator *m_busy;
    QLabel *m_waiting;
    QLabel *m_status;
    QPdfView *m_view;
    QTimer *m_progressDelay;
    QPushButton *m_print;
    QPushButton *m_save;
    QPushButton *m_openButton;
    QPushButton *m_close;
};
