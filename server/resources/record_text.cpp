/*
 * Turns records into the JSON text the app reads, from values in memory or from table rows. Both
 * sources go through a Cursor into appendMembers, which is what keeps their bytes equal:
 * ValuesCursor imitates the layout of a selected row, with the id in column 0, the values next and
 * the whole-numbers mask last. appendRendered runs the line-item query to its end before it starts
 * the record query, then joins the two by parent id. None of this checks who owns a record when it
 * is asked for by its id.
 */
#include "resources/record_text.h"

#include "resources/json_writer.h"
#include "storage/database.h"

#include <QStringList>

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvar::records {

namespace {

// `"key":` of each field, with the comma before every one but the first.
std::vector<std::string> memberPrefixes(const std::vector<FieldShape> &fields)
{
    // Items fields get a prefix too, so prefixes and fields share their index. Keys go out
    // unescaped and so must need no JSON escaping.
    std::vector<std::string> prefixes;
    for (const FieldShape &field : fields)
        prefixes.push_back((prefixes.empty() ? "\"" : ",\"") + std::string(field.key) + "\":");
    return prefixes;
}

// The members of one row (the columns from `first`, the whole-numbers mask after them),
// without the braces. `items` is the JSON text of its line items.
void appendMembers(ReplyWriter &out, const std::vector<FieldShape> &fields, const std::vector<std::string> &prefixes,
                   Cursor &row, int first, const QByteArray *items)
{
    int column = first;
    // The mask's column is found by counting: an invoice has 11 members, one of them Items, so
    // with `first` 1 its values are columns 1 to 10 and the mask is column 11.
    for (const FieldShape &field : fields)
        column += field.kind == Kind::Items ? 0 : 1;
    const qint64 whole = row.integer(column);
    column = first;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldShape &field = fields[i];
        // The 5 extra bytes fit the longest literal put below, false.
        out.room(prefixes[i].size() + 5);
        out.put(prefixes[i]);
        if (field.kind == Kind::Items) {
            if (items) {
                out.room(size_t(items->size()));
                out.put(*items);
            } else {
                out.put("[]", 2);
            }
            continue;
        }
        if (row.isNull(column)) {
            out.put("null", 4);
        } else {
            switch (field.kind) {
            case Kind::Number:
                // Bit i counts Items members as well, just as validateRow sets it. An hourly_rate
                // sent as 40 is stored as a double; its bit 3 makes it come out as an integer
                // again.
                if (whole & (qint64(1) << i))
                    appendInteger(out, std::llround(row.real(column)));
                else
                    appendReal(out, row.real(column));
                break;
            case Kind::Integer: appendInteger(out, row.integer(column)); break;
            case Kind::Boolean:
                if (row.integer(column) != 0)
                    out.put("true", 4);
                else
                    out.put("false", 5);
                break;
            default: appendText(out, row.text(column)); break;
            }
        }
        ++column;
    }
}

// A row about to be stored, read the way the engine will give it back: column 0 is the id, the
// values follow, then the whole-numbers mask.
class ValuesCursor : public Cursor
{
public:
    // Keeps references, so the id and the row must outlive the cursor.
    ValuesCursor(const QString &id, const RowValues &row) : m_id(id), m_row(row) {}

    bool next() override { return false; }
    // Column 0 and the mask are never null; the bounds also keep value() from being called for
    // them.
    bool isNull(int column) const override { return column > 0 && size_t(column) <= m_row.columns.size() && value(column).isNull(); }
    std::string_view text(int column) override
    {
        // The view returned points into m_text and lasts until the next call of text().
        m_text = (column == 0 ? m_id : value(column).toString()).toUtf8();
        return std::string_view(m_text.constData(), size_t(m_text.size()));
    }
    double real(int column) const override
    {
        const double number = value(column).toDouble();
        // Neither engine gives back the sign of a zero (SQLite keeps a whole REAL as an integer).
        return number == 0 ? 0.0 : number;
    }
    qint64 integer(int column) const override
    {
        return size_t(column) == m_row.columns.size() + 1 ? m_row.wholeNumbers : value(column).toLongLong();
    }

private:
    const QVariant &value(int column) const { return m_row.columns[size_t(column - 1)]; }

    const QString &m_id;
    const RowValues &m_row;
    QByteArray m_text;
};

} // namespace

std::optional<ImageMember> imageMemberOf(const RecordShape &shape)
{
    // Compared by address: a copy of the shape would count as having no image.
    if (&shape == &clientShape())
        return ImageMember{"logo", "has_logo"};
    if (&shape == &expenseShape())
        return ImageMember{"receipt_url", "has_receipt"};
    return std::nullopt;
}

QString orderClause(Sql &sql, const RecordShape &shape)
{
    QString order = shape.orderBy;
    return order.replace(QStringLiteral("{C}"), sql.database().byteOrder());
}

QByteArray renderValues(const RecordShape &shape, const QString &id, const RowValues &row)
{
    ReplyWriter out(1024);
    ValuesCursor values(id, row);
    out.room(8);
    out.put("{\"id\":", 6);
    appendText(out, values.text(0));
    out.room(1);
    out.put(',');
    // A shape with line items would show an empty list here, whatever items the record has.
    appendMembers(out, shape.fields, memberPrefixes(shape.fields), values, 1, nullptr);
    out.room(1);
    out.put('}');
    return out.take();
}

void appendRendered(ReplyWriter &out, Sql &sql, const RecordShape &shape, bool one, const QString &key,
                    ListOutput *list, const ImageMember *withoutImage)
{
    // Line items first, as the JSON text of each parent's list.
    std::unordered_map<std::string, QByteArray> items;
    if (!shape.itemsTable.isEmpty()) {
        const std::vector<std::string> prefixes = memberPrefixes(shape.itemFields);
        const QString parents = one ? QStringLiteral("parent_id = ?")
                                    : QStringLiteral("parent_id IN (SELECT id FROM %1 WHERE user_id = ?)").arg(shape.table);
        // Sorting by parent brings a record's items together, so one open list at a time is
        // enough; position restores the order they were sent in.
        auto q = sql.cursor(QStringLiteral("SELECT parent_id, %1, whole_numbers FROM %2 WHERE %3 ORDER BY parent_id, position")
                                .arg(columnList(shape.itemFields), shape.itemsTable, parents),
                            {key});
        std::optional<ReplyWriter> list;
        std::string parent;
        // Files the finished list under its parent. It runs when the parent changes and once more
        // after the loop, without which the last parent's items would be lost.
        auto close = [&] {
            if (list) {
                list->room(1);
                list->put(']');
                items[parent] = list->take();
            }
        };
        while (q->next()) {
            const std::string_view id = q->text(0);
            if (!list || id != parent) {
                close();
                parent = id;
                list.emplace(1024);
                list->put('[');
            } else {
                list->room(1);
                list->put(',');
            }
            list->room(1);
            list->put('{');
            appendMembers(*list, shape.itemFields, prefixes, *q, 1, nullptr);
            list->room(1);
            list->put('}');
        }
        close();
    }
    // A copy, since the image member is swapped for its flag below. The flag takes the same index
    // and one column, so the mask bits of the other members still fit.
    std::vector<FieldShape> fields = shape.fields;
    QString columns = columnList(shape.fields);
    if (withoutImage) {
        QStringList names;
        for (FieldShape &field : fields) {
            if (field.kind == Kind::Items)
                continue;
            if (qstrcmp(field.key, withoutImage->key) != 0) {
                names.append(QLatin1String(field.key));
                continue;
            }
            // Only whether the image is there; on PostgreSQL its stored length says so unread.
            names.append((sql.database().isPostgres() ? QStringLiteral("CASE WHEN octet_length(%1) > 0 THEN 1 ELSE 0 END")
                                                      : QStringLiteral("CASE WHEN %1 <> '' THEN 1 ELSE 0 END"))
                             .arg(QLatin1String(field.key)));
            // A NULL image meets neither condition above and so gives 0, read as false.
            field = FieldShape{withoutImage->flag, Kind::Boolean, false, false, Json(false), {}};
        }
        columns = names.join(QStringLiteral(", "));
    }
    const std::vector<std::string> prefixes = memberPrefixes(fields);
    // With `one` the id is the sole condition; the caller must have settled that the record is the
    // user's.
    auto q = sql.cursor(QStringLiteral("SELECT id, %1, whole_numbers FROM %2 WHERE %3 ORDER BY %4")
                            .arg(columns, shape.table,
                                 one ? QStringLiteral("id = ?") : QStringLiteral("user_id = ?"), orderClause(sql, shape)),
                        {key});
    bool comma = false;
    while (q->next()) {
        out.room(16);
        if (comma)
            out.put(',');
        comma = true;
        out.put("{\"id\":", 6);
        const std::string_view id = q->text(0);
        appendText(out, id);
        out.room(1);
        out.put(',');
        // A record without item rows has no entry in the map and gets [].
        const auto found = items.empty() ? items.end() : items.find(std::string(id));
        appendMembers(out, fields, prefixes, *q, 1, found == items.end() ? nullptr : &found->second);
        out.room(1);
        out.put('}');
        if (list)
            list->recordDone();
    }
}

QByteArray render(Sql &sql, const RecordShape &shape, const QString &id)
{
    ReplyWriter out(1024);
    appendRendered(out, sql, shape, true, id);
    return out.take();
}

} // namespace tolvar::records
