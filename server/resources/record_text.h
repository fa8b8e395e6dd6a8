#pragma once

#include "resources/record_shapes.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolvar {

class ListOutput;
class ReplyWriter;
class Sql;

// The writers of a record's list text (see list_text.h): from the values about to be stored,
// from one stored row, and from a user's rows as a list. All three give the same bytes.
namespace records {

// The image member of a record that has one, and the flag that stands in its place when a list
// is asked for without images.
struct ImageMember
{
    const char *key;
    const char *flag;
};

std::optional<ImageMember> imageMemberOf(const RecordShape &shape);

// The ORDER BY of a user's list, with the engine's byte-wise collation.
QString orderClause(Sql &sql, const RecordShape &shape);

// A record without line items as the list will show it, from the values about to be stored.
QByteArray renderValues(const RecordShape &shape, const QString &id, const RowValues &row);

// Records rendered from their columns, each as the JSON object the app reads, separated by
// commas: all of a user's in list order (`key` is the user's id) or one (`key` is its id). With
// `withoutImage`, the image member is left out and its flag stands in its place.
void appendRendered(ReplyWriter &out, Sql &sql, const RecordShape &shape, bool one, const QString &key,
                    ListOutput *list = nullptr, const ImageMember *withoutImage = nullptr);

// One stored record's text, from its columns.
QByteArray render(Sql &sql, const RecordShape &shape, const QString &id);

} // namespace records
} // namespace tolvar
