/*
 * Keeps each user's stored-bytes total within a quota. estimateOf builds an SQL expression for a
 * row's size, and countedBytes falls back on it when the row has no kept size. charge moves the
 * total by a difference in a single UPDATE and refuses growth past the quota by throwing. All of
 * it runs on the caller's Sql, so total and data stay in step only when one transaction holds
 * both.
 */
#include "resources/storage_quota.h"

#include "core/metrics.h"
#include "http/api_error.h"
#include "storage/database.h"

#include <QStringList>

namespace tolvar::storage {

namespace {

// The text columns of each table that carries user data, as they were before sizes were kept.
QStringList textColumnsOf(const QString &table)
{
    if (table == QLatin1String("work_logs"))
        return {QStringLiteral("project_name"), QStringLiteral("start_time"), QStringLiteral("end_time")};
    if (table == QLatin1String("clients"))
        return {QStringLiteral("name"), QStringLiteral("email"), QStringLiteral("address"), QStringLiteral("phone"),
                QStringLiteral("website"), QStringLiteral("logo")};
    if (table == QLatin1String("expenses"))
        return {QStringLiteral("description"), QStringLiteral("category"), QStringLiteral("expense_date"),
                QStringLiteral("receipt_url")};
    if (table == QLatin1String("invoices"))
        return {QStringLiteral("invoice_number"), QStringLiteral("client_name"), QStringLiteral("client_email"),
                QStringLiteral("client_address"), QStringLiteral("issue_date"), QStringLiteral("due_date"),
                QStringLiteral("status"), QStringLiteral("notes")};
    if (table == QLatin1String("estimates"))
        return {QStringLiteral("estimate_number"), QStringLiteral("client_name"), QStringLiteral("client_email"),
                QStringLiteral("client_address"), QStringLiteral("issue_date"), QStringLiteral("status"),
                QStringLiteral("notes")};
    // Reached by profiles and any other name, so a new record table needs its own branch above, or
    // its estimate would name profile columns.
    return {QStringLiteral("first_name"), QStringLiteral("lastname"), QStringLiteral("second_lastname"),
            QStringLiteral("social_sec"), QStringLiteral("company"), QStringLiteral("address_street"),
            QStringLiteral("address_postal"), QStringLiteral("address_city"), QStringLiteral("address_country"),
            QStringLiteral("phone"), QStringLiteral("website"), QStringLiteral("email"), QStringLiteral("currency")};
}

} // namespace

QString estimateOf(const QString &table, bool postgres)
{
    // The terms are joined by + and added up by the database. COALESCE is needed because one null
    // column would make the whole sum null, and SQLite's length counts characters unless the text
    // is cast to BLOB. An expense with 11, 6 and 10 bytes and no receipt gives 200 + 27 = 227.
    QStringList parts{QStringLiteral("200")}; // member names, numbers and punctuation
    for (const QString &column : textColumnsOf(table))
        parts.append((postgres ? QStringLiteral("COALESCE(octet_length(%1), 0)") : QStringLiteral("COALESCE(length(CAST(%1 AS BLOB)), 0)"))
                         .arg(column));
    return parts.join(QStringLiteral(" + "));
}

qint64 countedBytes(Sql &sql, const QString &table, const QString &keyColumn, const QString &key, const QString &userId)
{
    // Table and column names cannot be bound, so they go into the SQL text and must be fixed names
    // from code.
    Query q = sql.query(QStringLiteral("SELECT COALESCE(stored_bytes, %1) FROM %2 WHERE %3 = ? AND user_id = ?")
                            .arg(estimateOf(table, sql.database().isPostgres()), table, keyColumn));
    q.bind(key).bind(userId).exec();
    return q.next() ? q.integer(0) : 0;
}

void charge(Sql &sql, const QString &userId, qint64 delta, qint64 quota)
{
    if (delta == 0)
        return;
    if (delta < 0 || quota <= 0) {
        sql.query(QStringLiteral("UPDATE users SET stored_bytes = CASE WHEN stored_bytes + ? < 0 THEN 0 ELSE stored_bytes + ? END"
                                 " WHERE id = ?"))
            .bind(delta)
            .bind(delta)
            .bind(userId)
            .exec();
        return;
    }
    // Test and addition are one statement, so two writes at once cannot both pass on the same old
    // total. With 900 stored and a quota of 1000, a delta of 100 passes and 101 matches no row.
    Query q = sql.query(QStringLiteral("UPDATE users SET stored_bytes = stored_bytes + ? WHERE id = ? AND stored_bytes + ? <= ?"));
    q.bind(delta).bind(userId).bind(delta).bind(quota).exec();
    if (q.rowsAffected() != 1) {
        storageCounters().quotaRefusals.fetch_add(1, std::memory_order_relaxed);
        throw ApiError(413, limitMessage(quota));
    }
}

QString limitMessage(qint64 quota)
{
    struct Unit
    {
        qint64 bytes;
        const char *name;
    };
    QString amount = QStringLiteral("%1 bytes").arg(quota);
    // Largest unit first, taken only when it divides the quota exactly: 1.5 GiB reads as 1536 MiB,
    // and 1000 stays in bytes.
    for (const Unit unit : {Unit{qint64(1) << 40, "TiB"}, Unit{qint64(1) << 30, "GiB"}, Unit{qint64(1) << 20, "MiB"},
                            Unit{qint64(1) << 10, "KiB"}}) {
        if (quota >= unit.bytes && quota % unit.bytes == 0) {
            amount = QStringLiteral("%1 %2").arg(quota / unit.bytes).arg(QLatin1String(unit.name));
            break;
        }
    }
    return QStringLiteral("Storage limit reached: your data may take at most %1.").arg(amount);
}

} // namespace tolvar::storage
