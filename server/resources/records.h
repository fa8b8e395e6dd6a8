#pragma once

#include "core/json.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace tolvar {

class Database;
class Sql;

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

// Storage of records, always within one user's records. Each record keeps, next to its columns,
// its JSON text as the app reads it (reply_json), written from the columns whenever it changes:
// a list is then the stored texts copied one after another.
namespace records {

// A list and a single record are read the same way: the kept text, or when there is none, the
// text written from the columns as keepReply would write it. Both are byte for byte alike.
// The list as JSON text for a reply. A long list goes out through the reply stream of the
// calling thread as it is read (`streamed`, and `body` is empty); a short one is `body`.
// `withoutImages`: for records with an image (a client's logo, an expense's receipt), the image
// member is left out and a flag ("has_logo", "has_receipt") stands in its place.
struct ListJson
{
    QByteArray body;
    bool streamed = false;
};
ListJson listJson(Sql &sql, const RecordShape &shape, const QString &userId, bool withoutImages = false);
bool hasImages(const RecordShape &shape);
std::optional<QByteArray> find(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id);
// Each write counts the record's size toward the user's stored bytes in its transaction; a
// write that grows them above `quota` (0: none) throws ApiError 413 (storage::charge).
// Insert and update return the record's JSON text; update nothing when the user has no such record.
QByteArray insert(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id, const ValidRecord &record,
                  qint64 quota);
std::optional<QByteArray> update(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id,
                                 const ValidRecord &record, qint64 quota);
bool remove(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id);
// Marks one of the user's invoices paid; returns its JSON text, or nothing when there is no such invoice.
std::optional<QByteArray> markInvoicePaid(Sql &sql, const QString &userId, const QString &id, qint64 quota);
// Writes the record's JSON text from its columns after a change made elsewhere; returns it.
QByteArray keepReply(Sql &sql, const RecordShape &shape, const QString &id);
// Writes the texts of records that have none and checks those the server did not write (kept
// before it marked its own), a batch per write; returns how many texts it wrote.
qint64 keepMissingReplies(Database &database);

} // namespace records
} // namespace tolvar
