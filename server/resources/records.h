#pragma once

#include "resources/record_shapes.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tolvar {

class Database;
class Sql;

// Storage of records, always within one user's records; the only code that writes a record
// table. Each record keeps, next to its columns, its list text (list_text.h): its JSON as the
// app reads it, written from the columns whenever they change.
namespace records {

// A list and a single record are read the same way: the kept text, or when there is none, the
// text written from its columns as a write would keep it. Both are byte for byte alike.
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
// The same text as listJson gives for `userId`, read in one statement, outside a transaction,
// that also checks that the access token of `tokenHash` is live and is that user's: only on
// PostgreSQL, for records without images and lists of 1 to kOneStatementList records whose texts
// are all kept. Nothing when any of that is not so; the list is then read the usual way.
// Such a list is whole in memory: 5,000 work logs are about 1.2 MB.
inline constexpr int kOneStatementList = 5000;
std::optional<QByteArray> listForToken(Database &database, const RecordShape &shape, const QString &tokenHash,
                                       const QString &userId);
// The same text as listJson gives (images included), handed to `sink` a piece at a time.
void writeListTo(Sql &sql, const RecordShape &shape, const QString &userId, const std::function<void(QByteArray)> &sink);
bool hasImages(const RecordShape &shape);
std::optional<QByteArray> find(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id);
// Each write counts the record's size toward the user's stored bytes in its transaction; a
// write that grows them above `quota` (0: none) throws ApiError 413 (storage::charge).
// Insert and update return the record's JSON text; update nothing when the user has no such record.
QByteArray insert(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id, const ValidRecord &record,
                  qint64 quota);
// Several records in the caller's transaction, their texts in the same order; counted toward
// the quota together, so a batch over it stores nothing.
std::vector<QByteArray> insertAll(Sql &sql, const RecordShape &shape, const QString &userId, const std::vector<QString> &ids,
                                  const std::vector<ValidRecord> &records, qint64 quota);
std::optional<QByteArray> update(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id,
                                 const ValidRecord &record, qint64 quota);
bool remove(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id);
// Removes every record of every kind of the user, line items included (the account is being
// deleted: the stored-bytes total goes with the user, so nothing is uncounted).
void removeAllOfUser(Sql &sql, const QString &userId);
// Marks one of the user's invoices paid; returns its JSON text, or nothing when there is no such invoice.
std::optional<QByteArray> markInvoicePaid(Sql &sql, const QString &userId, const QString &id, qint64 quota);
// Writes the texts of records that have none and checks those the server did not write (kept
// before it marked its own), a batch per write; returns how many texts it wrote.
qint64 keepMissingReplies(Database &database);

} // namespace records
} // namespace tolvar
