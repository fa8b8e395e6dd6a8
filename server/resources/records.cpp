// The store of records: every statement that writes a record table is here (see list_text.h).
#include "resources/records.h"

#include "accounts/sessions.h"
#include "core/clock.h"
#include "resources/json_writer.h"
#include "resources/list_text.h"
#include "resources/record_text.h"
#include "resources/storage_quota.h"
#include "storage/database.h"

#include <QStringList>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar {

namespace records {

namespace {

// Positions count from 0 in the order sent, and rendering sorts by them. The caller must have
// removed the parent's old items; with no new ones nothing is executed.
void insertItems(Sql &sql, const RecordShape &shape, const QString &parentId, const std::vector<RowValues> &items)
{
    const auto columns = columnsOf(shape.itemFields);
    QString marks;
    // One mark per value column: for four item columns the statement takes seven values, the
    // parent, the position, the four and the mask, bound in that order below.
    for (size_t i = 0; i < columns.size(); ++i)
        marks += QStringLiteral(", ?");
    const QString statement = QStringLiteral("INSERT INTO %1 (parent_id, position, %2, whole_numbers) VALUES (?, ?%3, ?)")
                                  .arg(shape.itemsTable, columnList(shape.itemFields), marks);
    Query q = sql.query(statement);
    for (size_t position = 0; position < items.size(); ++position) {
        q.bind(parentId).bind(qint64(position));
        for (const QVariant &value : items[position].columns)
            q.bind(value);
        q.bind(items[position].wholeNumbers).exec();
    }
}

// A write's text counts toward the user's stored bytes with its size (`counted`); the clean-up
// keeps the size counted before.
void storeReply(Sql &sql, const RecordShape &shape, const QString &id, const QByteArray &text, const QString &condition,
                bool counted = false)
{
    // `condition` is SQL text put after the id test, so it must be empty or begin with " AND" and
    // bring no placeholders, as none are bound for it. The marks run text, origin, size if
    // counted, id, and the binds below follow that order.
    Query q = sql.query(QStringLiteral("UPDATE %1 SET reply_json = ?, reply_origin = ?%2 WHERE id = ?%3")
                            .arg(shape.table, counted ? QStringLiteral(", stored_bytes = ?") : QString(), condition));
    q.bind(QString::fromUtf8(text)).bind(kWrittenNow);
    if (counted)
        q.bind(qint64(text.size()));
    q.bind(id).exec();
}

// Writes the record's text from its columns after a change of them; returns it.
QByteArray keepReply(Sql &sql, const RecordShape &shape, const QString &id)
{
    // Reads back what is stored, so it must follow the last change of columns and items; run
    // earlier, it would keep a text that no longer matches them. The user is not checked here: the
    // callers have just written this row under the user's id.
    QByteArray text = render(sql, shape, id);
    storeReply(sql, shape, id, text, QString(), true);
    return text;
}

// No value means the shape has no sort key column and the statement gets none; an empty one means
// the column is there but the named member was not found. Both callers add the column and its bind
// together on this answer. "Anna" gives "anna".
std::optional<QString> sortKey(const RecordShape &shape, const ValidRecord &record)
{
    if (!shape.sortKeyOf)
        return std::nullopt;
    const auto columns = columnsOf(shape.fields);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (qstrcmp(columns[i]->key, shape.sortKeyOf) == 0)
            return record.row.columns[i].toString().toCaseFolded();
    }
    return QString();
}

QByteArray insertRow(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id, const ValidRecord &record)
{
    const std::optional<QString> key = sortKey(shape, record);
    QString marks;
    for (size_t i = 0; i < record.row.columns.size(); ++i)
        marks += QStringLiteral(", ?");
    const QString extraColumn = key ? QStringLiteral(", ") + shape.sortKeyColumn : QString();
    // Without line items the text is known before the row is stored: one statement.
    const bool items = !shape.itemsTable.isEmpty();
    const QByteArray text = items ? QByteArray() : renderValues(shape, id, record.row);
    // The binds below must follow this order. A client takes 15 values: id and user, six members,
    // name_key, mask, two times, text, origin and size.
    Query q = sql.query(QStringLiteral("INSERT INTO %1 (id, user_id, %2%3, whole_numbers, created_at, updated_at, reply_json,"
                                       " reply_origin, stored_bytes) VALUES (?, ?%4%5, ?, ?, ?, ?, ?, ?)")
                            .arg(shape.table, columnList(shape.fields), extraColumn, marks,
                                 key ? QStringLiteral(", ?") : QString()));
    q.bind(id).bind(userId);
    for (const QVariant &value : record.row.columns)
        q.bind(value);
    if (key)
        q.bind(*key);
    const qint64 now = nowMs();
    q.bind(record.row.wholeNumbers).bind(now).bind(now);
    // A record with items starts with no text and no size; keepReply at the end fills both in,
    // once the items can be read back.
    if (items)
        q.bind(QVariant(QMetaType::fromType<QString>())).bind(kKeptByServer).bindNullInteger(); // the text follows the items
    else
        q.bind(QString::fromUtf8(text)).bind(kWrittenNow).bind(qint64(text.size()));
    q.exec();
    if (!items)
        return text;
    insertItems(sql, shape, id, record.items);
    return keepReply(sql, shape, id);
}

std::optional<QByteArray> updateRow(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id,
                                    const ValidRecord &record)
{
    const std::optional<QString> key = sortKey(shape, record);
    QStringList assignments;
    // Sets every column of the shape: a member left out of the request is overwritten with its
    // fallback or null, not kept.
    for (const FieldShape *field : columnsOf(shape.fields))
        assignments.append(QLatin1String(field->key) + QStringLiteral(" = ?"));
    if (key)
        assignments.append(shape.sortKeyColumn + QStringLiteral(" = ?"));
    assignments.append(QStringLiteral("whole_numbers = ?"));
    assignments.append(QStringLiteral("updated_at = ?"));
    Query q = sql.query(QStringLiteral("UPDATE %1 SET %2 WHERE id = ? AND user_id = ?")
                            .arg(shape.table, assignments.join(QStringLiteral(", "))));
    for (const QVariant &value : record.row.columns)
        q.bind(value);
    if (key)
        q.bind(*key);
    q.bind(record.row.wholeNumbers).bind(nowMs()).bind(id).bind(userId).exec();
    // The id is unknown or belongs to another user. Returning here matters, as the item statements
    // below test the parent id alone and would change that other user's items.
    if (q.rowsAffected() != 1)
        return std::nullopt;
    if (!shape.itemsTable.isEmpty()) {
        sql.query(QStringLiteral("DELETE FROM %1 WHERE parent_id = ?").arg(shape.itemsTable)).bind(id).exec();
        insertItems(sql, shape, id, record.items);
    }
    return keepReply(sql, shape, id);
}

bool removeRow(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id)
{
    // Items go first, while the record is still there for the subselect. That subselect also
    // carries the user test, so an id of another user deletes nothing.
    if (!shape.itemsTable.isEmpty())
        sql.query(QStringLiteral("DELETE FROM %1 WHERE parent_id IN (SELECT id FROM %2 WHERE id = ? AND user_id = ?)")
                      .arg(shape.itemsTable, shape.table))
            .bind(id)
            .bind(userId)
            .exec();
    Query q = sql.query(QStringLiteral("DELETE FROM %1 WHERE id = ? AND user_id = ?").arg(shape.table));
    q.bind(id).bind(userId).exec();
    return q.rowsAffected() == 1;
}

} // namespace

bool hasImages(const RecordShape &shape) { return imageMemberOf(shape).has_value(); }

namespace {

void writeList(ReplyWriter &out, ListOutput &list, Sql &sql, const RecordShape &shape, const QString &userId,
               bool withoutImages)
{
    out.put('[');
    // The kept texts contain the image, so leaving it out means rendering from the columns. For a
    // shape without an image member, such as invoices, `withoutImages` changes nothing and the
    // kept texts serve.
    const std::optional<ImageMember> image = withoutImages ? imageMemberOf(shape) : std::nullopt;
    const bool postgres = sql.database().isPostgres();
    // PostgreSQL hands the rows over one at a time, and another statement in between would drop
    // the rest: whether a record lacks its text is asked first.
    bool rendered = image.has_value();
    // One missing text sends the whole list down the rendering path; there the statements run one
    // after the other, not one inside the other.
    if (!rendered && postgres) {
        Query missing = sql.query(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE user_id = ? AND reply_json IS NULL)").arg(shape.table));
        missing.bind(userId).exec();
        rendered = missing.next() && missing.boolean(0);
    }
    if (rendered) {
        // From the columns, which hold what the kept texts are written from.
        appendRendered(out, sql, shape, false, userId, &list, image ? &*image : nullptr);
    } else {
        auto q = sql.cursor(QStringLiteral("SELECT id, reply_json FROM %1 WHERE user_id = ? ORDER BY %2")
                                .arg(shape.table, orderClause(sql, shape)),
                            {userId});
        bool comma = false;
        while (q->next()) {
            out.room(1);
            if (comma)
                out.put(',');
            comma = true;
            if (q->isNull(1)) {
                if (postgres) // not within the read's snapshot
                    throw DbError(QStringLiteral("A record of the list lost its text while the list was read"));
                // A record without its text (kept before it was, or put in by hand): from its
                // columns; the clean-up keeps the missing texts soon after.
                const std::string_view id = q->text(0);
                // No ListOutput is passed, since recordDone is called below for this record;
                // passing it would report the record twice.
                appendRendered(out, sql, shape, true, QString::fromUtf8(id.data(), qsizetype(id.size())));
            } else {
                list.putText(q->text(1));
            }
            list.recordDone();
        }
    }
    out.room(1);
    out.put(']');
}

} // namespace

ListJson listJson(Sql &sql, const RecordShape &shape, const QString &userId, bool withoutImages)
{
    ReplyWriter out(64 * 1024);
    ListOutput list(out);
    writeList(out, list, sql, shape, userId, withoutImages);
    ListJson result;
    result.streamed = list.streamed();
    result.body = list.finish();
    return result;
}

std::optional<QByteArray> listForToken(Database &database, const RecordShape &shape, const QString &tokenHash,
                                       const QString &userId)
{
    if (!database.isPostgres() || hasImages(shape))
        return std::nullopt;
    // The user's id is bound, not looked up in the statement: PostgreSQL then plans the list
    // with what it knows of that user's records (one with few, beside one with many, along the
    // index). The token's check is a condition of the whole statement, run once. No row: the
    // token is not live or not this user's, or the user has no records (the usual way tells
    // them apart). One record more than a list here may hold shows that it is longer: that one
    // is read the usual way, a row at a time, and so is one with a record that lacks its text.
    return database.readOne([&](Sql &sql) -> std::optional<QByteArray> {
        // Same order as the marks: the user for the list, the values of the token query, the user
        // again for a.user_id. The last one ties the token to the user whose list is read.
        QVariantList values{userId};
        values += sessions::liveAccessTokenValues(tokenHash);
        values.append(userId);
        const auto q = sql.rows(QStringLiteral("SELECT reply_json FROM %1 WHERE user_id = ? AND EXISTS (%2 AND a.user_id = ?)"
                                               " ORDER BY %3 LIMIT %4")
                                    .arg(shape.table, sessions::liveAccessTokenQuery(), orderClause(sql, shape))
                                    .arg(kOneStatementList + 1),
                                values);
        QByteArray body("[");
        int records = 0;
        while (q->next()) {
            // The null test comes first, and either case gives up the whole body. A list of
            // exactly kOneStatementList records is returned; the extra row allowed by LIMIT is
            // what trips the count.
            if (q->isNull(0) || ++records > kOneStatementList)
                return std::nullopt;
            if (records > 1)
                body.append(',');
            const std::string_view text = q->text(0);
            body.append(text.data(), qsizetype(text.size()));
        }
        if (records == 0)
            return std::nullopt;
        body.append(']');
        return body;
    });
}

void writeListTo(Sql &sql, const RecordShape &shape, const QString &userId, const std::function<void(QByteArray)> &sink)
{
    ReplyWriter out(64 * 1024);
    ListOutput list(out, sink);
    writeList(out, list, sql, shape, userId, false);
    list.finish();
}

// Returns how many texts were written, not how many records were looked at. Walks each table by id
// in batches, each in a database.write of its own, so batches already done stay if a later one
// fails.
qint64 keepMissingReplies(Database &database)
{
    constexpr int kBatch = 200; // one short write each
    qint64 kept = 0;
    for (const RecordShape *shape : recordShapes()) {
        QString after; // ids in order: each batch starts after the last one's
        for (;;) {
            struct Row
            {
                QString id;
                std::optional<QByteArray> text;
            };
            const auto [seen, written] = database.write([&](Sql &sql) {
                // The rows are copied out, and the cursor goes out of scope with the inner braces,
                // before the statements below run.
                std::vector<Row> rows;
                {
                    // PostgreSQL: the batch stays locked, so a change made meanwhile (by the user or by
                    // hand) waits instead of slipping between reading the columns and writing the text.
                    const bool first = after.isEmpty();
                    // Picks records without a text and those whose text is marked kUnchecked. The
                    // id test and its bound value appear together or not at all, as both hang on
                    // `first`.
                    auto q = sql.cursor(QStringLiteral("SELECT id, reply_json FROM %1 WHERE (reply_json IS NULL OR reply_origin = %2)"
                                                       "%3 ORDER BY id LIMIT %4%5")
                                            .arg(shape->table)
                                            .arg(kUnchecked)
                                            .arg(first ? QString() : QStringLiteral(" AND id > ?"))
                                            .arg(kBatch)
                                            .arg(sql.database().isPostgres() ? QStringLiteral(" FOR UPDATE") : QString()),
                                        first ? QVariantList() : QVariantList{after});
                    while (q->next()) {
                        const std::string_view id = q->text(0);
                        Row row{QString::fromUtf8(id.data(), qsizetype(id.size())), std::nullopt};
                        if (!q->isNull(1)) {
                            const std::string_view text = q->text(1);
                            row.text = QByteArray(text.data(), qsizetype(text.size()));
                        }
                        rows.push_back(std::move(row));
                    }
                }
                // Moves on past rows whose update matches nothing as well, so the loop ends; an
                // empty batch leaves it as it is.
                if (!rows.empty())
                    after = rows.back().id;
                int written = 0;
                for (const Row &row : rows) {
                    const QByteArray text = render(sql, *shape, row.id);
                    // The kept text already matches the columns, so the mark alone changes. Such a
                    // record does not count in the result, and the next run no longer selects it.
                    if (row.text && *row.text == text) {
                        sql.query(QStringLiteral("UPDATE %1 SET reply_origin = ? WHERE id = ? AND reply_origin = %2"
                                                 " AND reply_json IS NOT NULL")
                                      .arg(shape->table)
                                      .arg(kUnchecked))
                            .bind(kWrittenNow)
                            .bind(row.id)
                            .exec();
                        continue;
                    }
                    // The condition repeats the selection, so a text that a normal write has
                    // stored since is not replaced.
                    storeReply(sql, *shape, row.id, text,
                               QStringLiteral(" AND (reply_json IS NULL OR reply_origin = %1)").arg(kUnchecked));
                    ++written;
                }
                return std::pair{int(rows.size()), written};
            });
            kept += written;
            // A short batch is the last: 450 records take batches of 200, 200 and 50, while 400
            // need a third, empty one to end the loop.
            if (seen < kBatch)
                break;
        }
    }
    return kept;
}

std::optional<QByteArray> find(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id)
{
    // The user test stands here because render looks up the id alone.
    auto q = sql.cursor(QStringLiteral("SELECT reply_json FROM %1 WHERE id = ? AND user_id = ?").arg(shape.table), {id, userId});
    if (!q->next())
        return std::nullopt;
    if (!q->isNull(0)) {
        const std::string_view text = q->text(0);
        return QByteArray(text.data(), qsizetype(text.size()));
    }
    return render(sql, shape, id);
}

QByteArray insert(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id, const ValidRecord &record,
                  qint64 quota)
{
    // The row is written first, as its text's size is the amount to charge. Both belong in one
    // transaction: a failure between them would otherwise leave a stored record uncounted.
    QByteArray text = insertRow(sql, shape, userId, id, record);
    storage::charge(sql, userId, text.size(), quota);
    return text;
}

std::vector<QByteArray> insertAll(Sql &sql, const RecordShape &shape, const QString &userId, const std::vector<QString> &ids,
                                  const std::vector<ValidRecord> &records, qint64 quota)
{
    // `ids` must be at least as long as `records`, since ids[i] is read unchecked.
    std::vector<QByteArray> texts;
    texts.reserve(records.size());
    qint64 bytes = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        texts.push_back(insertRow(sql, shape, userId, ids[i], records[i]));
        bytes += texts.back().size();
    }
    // One charge for all: texts of 400, 500 and 600 bytes charge 1500, after the last row is
    // written.
    storage::charge(sql, userId, bytes, quota);
    return texts;
}

std::optional<QByteArray> update(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id,
                                 const ValidRecord &record, qint64 quota)
{
    // Read before the update, which overwrites stored_bytes with the new size. The difference is
    // charged: 900 bytes becoming 1200 charge 300, and 1200 becoming 900 charge -300.
    const qint64 before = storage::countedBytes(sql, shape.table, QStringLiteral("id"), id, userId);
    std::optional<QByteArray> text = updateRow(sql, shape, userId, id, record);
    if (text)
        storage::charge(sql, userId, text->size() - before, quota);
    return text;
}

bool remove(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id)
{
    // Must be read while the row exists; afterwards its size is gone and could not be given back.
    const qint64 before = storage::countedBytes(sql, shape.table, QStringLiteral("id"), id, userId);
    if (!removeRow(sql, shape, userId, id))
        return false;
    storage::charge(sql, userId, -before, 0);
    return true;
}

void removeAllOfUser(Sql &sql, const QString &userId)
{
    for (const RecordShape *shape : recordShapes()) {
        // As in removeRow, items before their records, or the subselect would find no parents and
        // the items would stay behind.
        if (!shape->itemsTable.isEmpty())
            sql.query(QStringLiteral("DELETE FROM %1 WHERE parent_id IN (SELECT id FROM %2 WHERE user_id = ?)")
                          .arg(shape->itemsTable, shape->table))
                .bind(userId)
                .exec();
        // Nothing is charged back here: the user's counted total is left untouched.
        sql.query(QStringLiteral("DELETE FROM %1 WHERE user_id = ?").arg(shape->table)).bind(userId).exec();
    }
}

std::optional<QByteArray> markInvoicePaid(Sql &sql, const QString &userId, const QString &id, qint64 quota)
{
    const RecordShape &shape = invoiceShape();
    const qint64 before = storage::countedBytes(sql, shape.table, QStringLiteral("id"), id, userId);
    // Changes the status without validateRecord, so "Paid" must stay one of the values
    // invoiceShape allows. An invoice already paid matches too and gets a new updated_at.
    Query q = sql.query(QStringLiteral("UPDATE invoices SET status = ?, updated_at = ? WHERE id = ? AND user_id = ?"));
    q.bind(QStringLiteral("Paid")).bind(nowMs()).bind(id).bind(userId).exec();
    if (q.rowsAffected() != 1)
        return std::nullopt;
    // The kept text still shows the old status until this runs. Going from Draft to Paid makes it
    // one byte shorter, so -1 is charged.
    QByteArray text = keepReply(sql, shape, id);
    storage::charge(sql, userId, text.size() - before, quota);
    return text;
}

} // namespace records
} // namespace tolvar

