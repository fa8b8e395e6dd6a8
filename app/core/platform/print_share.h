#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPageSize>
#include <QString>

#include <functional>
#include <optional>

namespace tolvar {

// Hands a PDF document to the user, who prints it, saves it or opens it elsewhere. The real
// service previews it inside the window; headless runs write it into a folder.
class PrintShareService
{
public:
    // Builds the document's bytes. It receives the page format chosen in the service; our
    // documents are always laid out on A4 and ignore it.
    using Build = std::function<QCoro::Task<QByteArray>(QPageSize)>;

    virtual ~PrintShareService() = default;

    // Builds the document and hands it over under `name`, a file name ("Invoice_A_17.pdf").
    // Completes when the service is done with it: the preview closed, the file written. An
    // error of the build, or of writing the document, reaches the caller.
    virtual QCoro::Task<> layoutPdf(QString name, Build build) = 0;

    // Hands over a finished file that is no PDF (a CSV export) to be saved under `name`;
    // `filter` describes its kind for a save dialog ("CSV files (*.csv)"). True when it was
    // saved, false when the user cancelled; an error of writing it reaches the caller.
    virtual QCoro::Task<bool> saveFile(QString name, QString filter, QByteArray bytes) = 0;

    // For a file too large to hold (the account archive), which the caller writes itself: where
    // a file offered as `name` is to be saved, asked the way saveFile asks; none when the user
    // cancelled. Nothing is written.
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(QString name, QString filter) = 0;
};

} // namespace tolvar
