#pragma once

#include "ui/widgets/dialog_card.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTemporaryDir;
class QTimer;

namespace tolvar {

class BusyIndicator;
class DocumentPages;
class DocumentsViewLibrary;
class UrlOpener;

// The in-window preview of a PDF document: its pages, and "Print…" (the system print dialog),
// "Save PDF…" (a file dialog with the document's name), "Open" (the default viewer, through a
// copy in a private temporary folder) and "Close". Until the document arrives it waits; after
// PdfPreview::kProgressDelayMs it says so with a progress indicator. Without the documents view
// library the pages area says why; the document can still be saved and opened.
class PdfPreview : public DialogCard
{
    Q_OBJECT

public:
    static constexpr int kProgressDelayMs = 300;

    // `openFolder` gives the private folder that "Open" writes into; `library` shows the pages.
    PdfPreview(const QString &name, std::shared_ptr<UrlOpener> opener, std::function<QString()> openFolder,
               std::shared_ptr<DocumentsViewLibrary> library, QWidget *parent = nullptr);
    ~PdfPreview() override;

    // Shows the pages and enables the actions; false when the bytes are not a PDF document.
    bool setDocument(const QByteArray &bytes);
    bool hasDocument() const { return !m_bytes.isEmpty(); }
    bool isWaitingVisibly() const;
    // What shows the pages: the viewer, or the text saying why there is none.
    QWidget *view() const { return m_view; }
    bool canShowPages() const { return m_documentPages != nullptr; }
    int pageCount() const;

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
    std::unique_ptr<DocumentPages> m_documentPages;
    QStackedWidget *m_pages;
    BusyIndicator *m_busy;
    QLabel *m_waiting;
    QLabel *m_status;
    QWidget *m_view;
    QTimer *m_progressDelay;
    QPushButton *m_print;
    QPushButton *m_save;
    QPushButton *m_openButton;
    QPushButton *m_close;
};

} // namespace tolvar
