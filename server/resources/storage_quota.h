#pragma once

#include <QString>

namespace tolvar {

class Sql;

// What each user stores is counted in one kept total (users.stored_bytes), changed in the same
// transaction as the data, so a write costs one more row update and no sum over the records.
// A record counts with the size of its JSON text, the profile with the size of its reply.
namespace storage {

// The size counted for a record or profile stored before its size was kept, from its columns
// (the same expression the migration summed): `table` is one of the record tables or "profiles".
QString estimateOf(const QString &table, bool postgres);

// The size counted today for the user's row of `table` whose key column `keyColumn` is `key`;
// 0 when there is none.
qint64 countedBytes(Sql &sql, const QString &table, const QString &keyColumn, const QString &key, const QString &userId);

// Adds `delta` to the user's total. A write that grows the total above `quota` (0: no quota)
// throws ApiError 413 and its transaction is undone; one that shrinks it always passes.
void charge(Sql &sql, const QString &userId, qint64 delta, qint64 quota);

// "Storage limit reached: your data may take at most 1 GiB."
QString limitMessage(qint64 quota);

} // namespace storage
} // namespace tolvar
