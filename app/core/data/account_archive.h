#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace tolvar {

class PrintShareService;

// "EXPORT EVERYTHING": the whole account as the backend's ZIP archive, saved through the
// print/share service's save path.
namespace AccountArchive {

// "tolvar-hours-export-2026-12-18.zip", the name the backend gives it too.
QString fileName(const QDateTime &now);

struct Outcome
{
    bool saved = false; // false: the user cancelled the save
    qint64 bytes = 0;
    QString path;
};

// Asks where to save, then downloads the archive into that file. Errors of the backend, of the
// transfer or of the save reach the caller; the chosen file then does not exist.
QCoro::Task<Outcome> exportEverything(std::shared_ptr<PrintShareService> service, QDateTime now,
                                      std::function<void(qint64 received, qint64 total)> progress);

} // namespace AccountArchive

} // namespace tolvar
