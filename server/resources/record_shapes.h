#pragma once

#include "core/json.h"

#include <QString>
#include <QVariant>

#include <vector>

namespace tolvar {

// The shape of one kind of record the app keeps (work log, client, expense, invoice, estimate):
// its members, their types, and where they are stored. Every member has a column of its own;
// line items have a table of their own. An Address is a text the app reads as a postal address.
enum class Kind { Text, Address, Number, Integer, Boolean, Date, DateOrDateTime, DateTime, Items };

// Far above any real invoice; keeps every single write short.
constexpr size_t kMaxLineItems = 1000;

struct FieldShape
{
    const char *key; // JSON member and column name
    Kind kind;
    bool required = false;        // must be present and not null
    bool nullable = false;        // null is kept as null (otherwise absent gives the fallback)
    Json fallback = nullptr;      // the value stored when an optional member is absent
    std::vector<QString> allowed; // for texts: the only values accepted
};

struct RecordShape
{
    QString path;  // "work-logs"
    QString table; // "work_logs"
    std::vector<FieldShape> fields; // in the order the app writes and reads them
    QString orderBy;               // "{C}" stands for the engine's byte-wise collation
    const char *sortKeyOf = nullptr; // a text member whose case-folded copy goes into sort_key
    QString sortKeyColumn;
    QString itemsTable;
    std::vector<FieldShape> itemFields;
};

const RecordShape &workLogShape();
const RecordShape &clientShape();
const RecordShape &expenseShape();
const RecordShape &invoiceShape();
const RecordShape &estimateShape();
// Every kind of record, in that order.
const std::vector<const RecordShape *> &recordShapes();

// The members that have a column (line items have a table of their own), and their names as
// the column list of a statement.
std::vector<const FieldShape *> columnsOf(const std::vector<FieldShape> &fields);
QString columnList(const std::vector<FieldShape> &fields);

// One row's values in column order, and which number members came as JSON integers.
struct RowValues
{
    std::vector<QVariant> columns;
    qint64 wholeNumbers = 0;
};

struct ValidRecord
{
    RowValues row;
    std::vector<RowValues> items;
};

// Checks a request body against the shape; throws ApiError(400) naming the first bad member.
// Members the shape does not know are ignored ("id" and what the server adds).
ValidRecord validateRecord(const RecordShape &shape, const Json &body);

} // namespace tolvar
