#pragma once

#include "core/backend/json.h"
#include "core/data/csv.h"
#include "core/timetracking/work_log.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tolvar {

// Work logs read from a CSV file: ours, or another tracker's export. The header decides which
// column means what (a mapping the user may correct), then every row becomes a work-log record
// as the app writes one, a duplicate of a stored log, or an unreadable row with its reason.
namespace WorkLogImport {

// What a column may hold. `start` and `end` hold a date, or a date and time of day (then the
// time columns are not needed); `duration` stands in for the end.
enum class Field {
    project,
    start,
    startTime,
    end,
    endTime,
    duration,
    breakMinutes,
    includeBreak,
    hourlyRate,
    flatRate,
    savedTax,
    timeZone,
};
inline constexpr int kFieldCount = int(Field::timeZone) + 1;
QString fieldLabel(Field field);

// How "03/04/2025" reads.
enum class DateOrder { yearMonthDay, dayMonthYear, monthDayYear };

struct Mapping
{
    QString format;          // the layout recognised from the header ("Custom" when none)
    int columns[kFieldCount]; // index of the column for each field, -1 for none
    DateOrder dateOrder = DateOrder::yearMonthDay;
    bool decimalComma = false;

    Mapping() { std::fill(std::begin(columns), std::end(columns), -1); }
    int &operator[](Field field) { return columns[int(field)]; }
    int operator[](Field field) const { return columns[int(field)]; }
};

// The mapping a header suggests; dates and decimal commas are judged from the rows.
Mapping detect(const Csv::Table &table);

// A row a date with hours but no time of day starts at this time.
inline constexpr int kDefaultStartHour = 9;
// The most rows one import stores (the backend's batch limit).
inline constexpr int kMaxRows = 20000;

struct Row
{
    int line = 0;
    Json record; // the eight members in the order the app writes them
    qint64 startMicros = 0;
    qint64 endMicros = 0;
};

struct Problem
{
    int line = 0;
    QString reason;
};

struct Plan
{
    QList<Row> fresh;
    int duplicates = 0; // rows that match a stored log, or an earlier row of the file
    QList<Problem> problems;
    QString refusal; // the file as a whole cannot be imported (nothing to map, too many rows)
};

// Reads every data row with the mapping. A row duplicates a stored log when its start, end and
// project are the same.
Plan plan(const Csv::Table &table, const Mapping &mapping, const WorkLogList &stored);

// Reads a file's bytes: the table with the separator its header uses, or why it cannot be read.
Csv::ReadResult readFile(const QByteArray &bytes);

} // namespace WorkLogImport

} // namespace tolvar
