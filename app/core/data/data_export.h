#pragma once

#include "core/bookkeeping/records.h"
#include "core/timetracking/work_log.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tolvar {

class PrintShareService;

// The user's books as CSV files for a spreadsheet or an accountant. The column names are a
// promise to whoever reads the files (the README lists them): add columns at the end, never
// rename or drop one.
namespace DataExport {

const QStringList &workLogColumns();
const QStringList &clientColumns();
const QStringList &expenseColumns();
// One row per line item, the invoice's own columns repeated on each (an invoice without items
// has one row with the item columns empty): one file that needs no joining.
const QStringList &invoiceColumns();

QByteArray workLogsCsv(const WorkLogList &logs);
QByteArray clientsCsv(const QList<Client> &clients);
QByteArray expensesCsv(const QList<Expense> &expenses);
QByteArray invoicesCsv(const QList<Invoice> &invoices);

enum class Kind { workLogs, clients, expenses, invoices };

// "Work_Logs_20250204_1504.csv" and so on.
QString fileName(Kind kind, const QDateTime &now);
// What the user is told after a save: "Work logs exported (3 rows)".
QString label(Kind kind);

// What a button shows while a long transfer runs: "42 %" when the total is known, else the
// bytes so far ("3.4 MB").
QString progressText(qint64 done, qint64 total);

// Hands a file to the print/share service's save path; true when saved, false when cancelled.
QCoro::Task<bool> save(PrintShareService &service, QString name, QByteArray bytes);

struct Outcome
{
    bool saved = false; // false: the user cancelled the save
    qsizetype records = 0;
};

// Reads the whole list of that kind from the backend (what a screen holds may be older or
// partly loaded), writes the file and saves it. Errors of the backend or of the save reach
// the caller.
// `progress` follows the list's download.
QCoro::Task<Outcome> exportFromBackend(Kind kind, std::shared_ptr<PrintShareService> service, QDateTime now,
                                       std::function<void(qint64 done, qint64 total)> progress = {});

} // namespace DataExport

} // namespace tolvar
