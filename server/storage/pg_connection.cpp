/*
 * Runs SQL on PostgreSQL through libpq: numbers the ? placeholders, sends values as text, keeps
 * statements prepared and reads results back as Qt values. A BEGIN and the commands queued behind
 * it wait on the client until a first statement needs them, and then go out ahead of it. A read's
 * COMMIT is sent without awaiting its answer, and rows may still be streaming when the next
 * statement comes, so settle() has to clear both before the connection is used again. The
 * prepared-statement map, the pending commands and these two flags are the shared state; reopen()
 * resets what died with the session.
 */
#include "storage/pg_connection.h"

#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <libpq-fe.h>

namespace tolvar {

namespace {

// Type ids of PostgreSQL's built-in types (pg_type.oid); they never change.
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;

// The type a value is sent as. Texts stay untyped, so PostgreSQL takes them as whatever the
// column or the comparison needs, as it does for a quoted literal.
Oid typeOf(const QVariant &value)
{
    // Integers up to 64 bits signed all go as int8, so the same SQL with an Int or a LongLong
    // shares one prepared statement. Types not listed, an unsigned 64-bit number or an empty
    // variant among them, go untyped.
    switch (value.typeId()) {
    case QMetaType::Bool: return kBool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return kInt8;
    case QMetaType::Double:
    case QMetaType::Float: return kFloat8;
    default: return 0;
    }
}

// A value in PostgreSQL's text form; a null value gives false.
bool textOf(const QVariant &value, Oid type, std::string &out)
{
    out.clear();
    if (value.isNull())
        return false;
    // Large enough for the longest outputs here: 20 characters for a 64-bit integer, 24 for a
    // double's shortest form. That is why the conversions' error codes are not looked at.
    char buffer[64];
    switch (type) {
    case kBool: out = value.toBool() ? "t" : "f"; break;
    case kInt8: {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.toLongLong()).ptr;
        out.assign(buffer, end);
        break;
    }
    case kFloat8: {
        const double number = value.toDouble();
        if (std::isnan(number)) {
            out = "NaN";
        } else if (std::isinf(number)) {
            out = number > 0 ? "Infinity" : "-Infinity";
        } else {
            // The shortest text that reads back as the very same double.
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
            out.assign(buffer, end);
        }
        break;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        out.assign(text.constData(), size_t(text.size()));
    }
    }
    return true;
}

QString messageOf(const PGresult *result, PGconn *conn)
{
    // A result without a message of its own, or no result at all, leaves the connection's last
    // error as the only explanation.
    const char *message = result ? PQresultErrorMessage(result) : nullptr;
    if (!message || !*message)
        message = PQerrorMessage(conn);
    return QString::fromUtf8(message).trimmed();
}

QString sqlStateOf(const PGresult *result)
{
    // Failures that arise in libpq rather than on the server, such as a dropped connection, carry
    // no SQLSTATE and give an empty string.
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state ? QString::fromLatin1(state) : QString();
}

// A null result counts as failure, and so does a pipeline entry the server skipped after an
// earlier error. PGRES_SINGLE_TUPLE is not accepted either, so nextRow() tests for it before
// calling this.
bool succeeded(const PGresult *result)
{
    if (!result)
        return false;
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

} // namespace

void PgResultFree::operator()(pg_result *result) const { PQclear(result); }

// ---------------------------------------------------------------- placeholders

std::string numberedPlaceholders(std::string_view sql)
{
    // Copies the text in one pass, replacing each ? outside quotes and comments. "a = ? AND b =
    // 'x?' AND c = ?" becomes "a = $1 AND b = 'x?' AND c = $2". A ? meant as an operator would be
    // numbered as well.
    std::string out;
    out.reserve(sql.size() + 16);
    int number = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"') { // a quoted text or name; a doubled quote stays inside it
            // In 'it''s' the first stretch ends at the second quote and the next round starts a
            // new one at the third, so the doubled quote needs no case of its own. Without a
            // closing quote the rest of the text is copied as it is.
            const size_t end = sql.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, stop - i));
            // One short of the stop, because the loop's ++i then lands on the first character not
            // yet copied.
            i = stop - 1;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            // The line break stays outside the copied stretch; the next round copies it as an
            // ordinary character.
            const size_t stop = end == std::string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, stop - i));
            i = stop - 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            const size_t stop = end == std::string_view::npos ? sql.size() : end + 2;
            out.append(sql.substr(i, stop - i));
            i = stop - 1;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(++number);
        } else {
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------- PgRows

PgRows::PgRows(PgResult result) : m_result(std::move(result)), m_rows(PQntuples(m_result.get())) {}

int PgRows::rowsAffected() const
{
    const char *count = PQcmdTuples(m_result.get());
    // Stays -1 when the command reports no count, as CREATE TABLE does, which keeps "no count"
    // apart from "0 rows".
    int rows = -1;
    if (count && *count)
        std::from_chars(count, count + std::strlen(count), rows);
    return rows;
}

bool PgRows::isNull(int column) const { return PQgetisnull(m_result.get(), m_row, column); }

bool PgRows::isBooleanColumn(int column) const { return PQftype(m_result.get(), column) == kBool; }

// The view points into the result's own memory, or at a literal for booleans, so it must not
// outlive this object. A null reads as an empty text; isNull() tells the two apart.
std::string_view PgRows::text(int column) const
{
    if (isBooleanColumn(column) && !isNull(column)) // as the values read as texts elsewhere
        return boolean(column) ? std::string_view("true") : std::string_view("false");
    return std::string_view(PQgetvalue(m_result.get(), m_row, column), size_t(PQgetlength(m_result.get(), m_row, column)));
}

qint64 PgRows::integer(int column) const
{
    // The server sends booleans as "t" and "f", which the number parser below would not take.
    if (isBooleanColumn(column))
        return boolean(column) ? 1 : 0;
    const char *text = PQgetvalue(m_result.get(), m_row, column);
    const char *end = text + PQgetlength(m_result.get(), m_row, column);
    qint64 number = 0;
    const auto [stop, error] = std::from_chars(text, end, number);
    // The whole text must be consumed. "42" passes; "2.5" stops at the point after reading 2, goes
    // through real() and rounds to 3, halves going away from zero. A null's empty text fails here
    // too and ends as 0.
    if (error == std::errc() && stop == end)
        return number;
    return qint64(std::llround(real(column))); // a number with a fraction, rounded as before
}

double PgRows::real(int column) const
{
    const char *text = PQgetvalue(m_result.get(), m_row, column);
    const char *end = text + PQgetlength(m_result.get(), m_row, column);
    // Remains 0 when nothing can be parsed, which is how a null reads. from_chars ignores the
    // locale, so the decimal point is a point everywhere.
    double number = 0;
    std::from_chars(text, end, number);
    return number;
}

bool PgRows::boolean(int column) const
{
    const char *text = PQgetvalue(m_result.get(), m_row, column);
    if (isBooleanColumn(column))
        return text[0] == 't';
    // The column type decides: numbers are true unless zero, so "0.0" is false, while other texts
    // are false only when empty, "0" or "false". A null gives false on each of these paths.
    const std::string_view value(text, size_t(PQgetlength(m_result.get(), m_row, column)));
    switch (PQftype(m_result.get(), column)) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kFloat4:
    case kFloat8:
    case kNumeric: return real(column) != 0;
    default: return !value.empty() && value != "0" && value != "false";
    }
}

QVariant PgRows::value(int column) const
{
    // Tested first because the typed readers turn a null into 0, false or an empty text, and the
    // difference would be lost.
    if (isNull(column))
        return QVariant();
    switch (PQftype(m_result.get(), column)) {
    case kBool: return boolean(column);
    case kInt2:
    case kInt4:
    case kInt8: return integer(column);
    case kFloat4:
    case kFloat8:
    // numeric goes through a double, so digits beyond a double's precision are not kept.
    case kNumeric: return real(column);
    default: {
        const std::string_view bytes = text(column);
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    }
}

// ---------------------------------------------------------------- PgConnection

PgConnection::PgConnection(const DatabaseUrl &url) : m_url(url)
{
    // Keywords, so no value (the password least of all) is ever parsed as part of another.
    std::vector<std::string> keys{"dbname", "user", "password", "port", "client_encoding"};
    std::vector<std::string> values{url.database.toStdString(), url.user.toStdString(), url.password.toStdString(),
                                    std::to_string(url.port), "UTF8"};
    if (!url.host.isEmpty()) {
        // Without a host libpq falls back to its own default, such as PGHOST or the local socket.
        keys.emplace_back("host");
        values.push_back(url.host.toStdString());
    }
    // Options look like "sslmode=require;connect_timeout=5". Only the first = splits, so a value
    // may contain more of them; parts without a name or without = are skipped. They are appended
    // last, and libpq lets a later keyword override an earlier one.
    for (const QString &option : url.connectOptions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        keys.push_back(option.left(equals).trimmed().toStdString());
        values.push_back(option.mid(equals + 1).trimmed().toStdString());
    }
    // The pointers are taken only once both string lists are complete: another push_back could
    // move the strings and leave the pointers dangling. Both arrays have to stay the same length
    // and end in a null.
    std::vector<const char *> keywords;
    std::vector<const char *> settings;
    for (size_t i = 0; i < keys.size(); ++i) {
        keywords.push_back(keys[i].c_str());
        settings.push_back(values[i].c_str());
    }
    keywords.push_back(nullptr);
    settings.push_back(nullptr);
    // The final 0 turns off expansion of dbname, so a database name containing = is not read as a
    // connection string.
    m_conn = PQconnectdbParams(keywords.data(), settings.data(), 0);
    if (!m_conn)
        throw DbError(QStringLiteral("Cannot open the postgresql database: out of memory"));
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The message belongs to the connection and has to be copied before PQfinish. The
        // connection is closed by hand because a constructor that throws gets no destructor call.
        const QString message = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        PQfinish(m_conn);
        m_conn = nullptr;
        throw DbError(QStringLiteral("Cannot open the postgresql database: ") + message);
    }
    // Notices ("already exists, skipping") are not for the operator's terminal.
    PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);
    // This holds for the session only, so reopen() sends it again.
    execute(QStringLiteral("SET client_min_messages TO WARNING"));
}

PgConnection::~PgConnection()
{
    if (m_conn)
        PQfinish(m_conn);
}

// Does not return: it throws DbError with the server's message and SQLSTATE. A null result is
// allowed and gives the connection's message with an empty state.
void PgConnection::fail(const pg_result *result, const QString &what)
{
    throw DbError(what + QStringLiteral(": ") + messageOf(result, m_conn), sqlStateOf(result));
}

void PgConnection::execute(const QString &sql)
{
    // The order matters: unread answers go first, then the pending BEGIN, then the queued
    // commands, so that the statement runs inside its transaction and savepoints. On failure the
    // SQL's first word names the step, "SET" for example.
    settle();
    const QByteArray text = sql.toUtf8();
    openTransaction();
    sendDeferred();
    PgResult result(PQexec(m_conn, text.constData()));
    if (!succeeded(result.get()))
        fail(result.get(), sql.section(QLatin1Char(' '), 0, 0));
}

// Reads libpq's local state without asking the server, so a dropped connection shows only after
// some call has run into it.
bool PgConnection::lost() const { return PQstatus(m_conn) == CONNECTION_BAD; }

// True after an error inside a transaction, when PostgreSQL refuses further statements until a
// rollback, whole or to a savepoint.
bool PgConnection::inFailedTransaction() const { return PQtransactionStatus(m_conn) == PQTRANS_INERROR; }

void PgConnection::openTransaction()
{
    // Cleared before anything is sent: reopen() below calls execute(), which comes back here and
    // must not find the BEGIN still pending.
    const char *begin = std::exchange(m_pendingBegin, nullptr);
    if (!begin)
        return;
    PgResult begun(PQexec(m_conn, begin));
    if (!succeeded(begun.get()) && PQstatus(m_conn) == CONNECTION_BAD) {
        reopen(); // dropped while idle: nothing of the transaction has run yet
        begun.reset(PQexec(m_conn, begin));
    }
    if (!succeeded(begun.get()))
        fail(begun.get(), QStringLiteral("BEGIN"));
}

void PgConnection::sendDeferred()
{
    if (m_deferred.empty())
        return;
    // Joined as "A;B;" so that they cost one round trip. PQexec stops at the first command that
    // fails and returns that error.
    std::string commands;
    for (const char *command : m_deferred)
        commands.append(command).append(";");
    // Emptied before sending, so that a failure does not leave the same commands to be sent again
    // with the next statement.
    m_deferred.clear();
    PgResult result(PQexec(m_conn, commands.c_str()));
    if (!succeeded(result.get()))
        fail(result.get(), QStringLiteral("SAVEPOINT"));
}

void PgConnection::reopen()
{
    // Answers still owed by the old session will never arrive. Both flags have to be down before
    // execute() below, whose settle() would otherwise try to read them.
    m_rowsOpen = false;
    m_commitSent = false;
    PQreset(m_conn);
    // Prepared statements live in the server session and are gone after a reset. The name counter
    // runs on, so new names do not repeat old ones.
    m_prepared.clear();
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw DbError(QStringLiteral("Cannot open the postgresql database: ") + QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    execute(QStringLiteral("SET client_min_messages TO WARNING"));
}

void PgConnection::end(bool commit)
{
    const bool readOnly = m_readOnly;
    if (std::exchange(m_pendingBegin, nullptr)) {
        m_deferred.clear();
        return; // nothing ran: there is no transaction to end
    }
    if (!commit)
        m_deferred.clear(); // the rollback undoes them anyway
    if (readOnly) {
        // The server ends a read at once; its answer holds nothing to wait for, so it is taken
        // with the connection's next statement instead.
        settle();
        // When even the sending fails, control falls through to the waiting path below, which
        // reports the error.
        if (PQsendQuery(m_conn, commit ? "COMMIT" : "ROLLBACK")) {
            m_commitSent = true;
            return;
        }
    }
    if (!commit) {
        // The queue is already empty here, so execute() sends nothing ahead of the ROLLBACK.
        execute(QStringLiteral("ROLLBACK"));
        return;
    }
    settle();
    // Commands still waiting belong to the transaction and must reach the server before the
    // COMMIT; an error in them surfaces here.
    sendDeferred();
    // PostgreSQL answers the COMMIT of a transaction that an error ended with ROLLBACK: that is
    // a failure, never a stored write.
    PgResult result(PQexec(m_conn, "COMMIT"));
    if (!succeeded(result.get()))
        fail(result.get(), QStringLiteral("COMMIT"));
    if (std::strcmp(PQcmdStatus(result.get()), "COMMIT") != 0)
        throw DbError(QStringLiteral("COMMIT: the transaction was rolled back"));
}

PgConnection::Statement PgConnection::statement(const QString &sql, const QVariantList &values)
{
    Statement statement;
    statement.types.reserve(size_t(values.size()));
    // The key is the SQL, a separator and one letter per value: an integer and a text add "ca".
    // The types belong in it because a prepared statement's parameter types are fixed, so the same
    // SQL with other types needs a statement of its own.
    statement.key = sql.toStdString();
    statement.key += '\x1f';
    for (const QVariant &value : values) {
        const Oid type = typeOf(value);
        statement.types.push_back(type);
        statement.key += char('a' + (type == kBool ? 1 : type == kInt8 ? 2 : type == kFloat8 ? 3 : 0));
    }
    // Sized once, before pointers into the texts are taken below; resizing later would move short
    // strings and break them.
    statement.texts.resize(size_t(values.size()));
    statement.values.assign(size_t(values.size()), nullptr);
    statement.lengths.assign(size_t(values.size()), 0);
    for (size_t i = 0; i < statement.texts.size(); ++i) {
        // A null value leaves its pointer null, which libpq sends as SQL NULL; an empty text has a
        // valid pointer and length 0.
        if (textOf(values[qsizetype(i)], statement.types[i], statement.texts[i])) {
            statement.values[i] = statement.texts[i].c_str();
            statement.lengths[i] = int(statement.texts[i].size());
        }
    }
    const auto found = m_prepared.find(statement.key);
    statement.prepare = found == m_prepared.end();
    // The number is used up even if the preparation then fails, so a name is not handed out twice.
    statement.name = statement.prepare ? "t" + std::to_string(++m_statements) : found->second.name;
    return statement;
}

// Takes the answer to a read's COMMIT sent before; it has arrived long since.
void PgConnection::settle()
{
    // Streaming rows and a sent COMMIT both occupy the connection: libpq takes a new command only
    // once PQgetResult has returned null.
    if (m_rowsOpen)
        stopRows();
    if (!std::exchange(m_commitSent, false))
        return;
    while (PGresult *result = PQgetResult(m_conn))
        PQclear(result);
}

PgResult PgConnection::run(const QString &sql, const QVariantList &values)
{
    settle();
    Statement s = statement(sql, values);
    // With a BEGIN or other commands waiting, everything goes out together. The value pointers
    // refer to texts owned by s, which lives until the call returns.
    if (m_pendingBegin || !m_deferred.empty())
        return runPipelined(std::move(s.key), std::move(s.name), s.prepare, s.types, s.values, s.lengths);
    if (s.prepare) {
        const std::string text = numberedPlaceholders(sql.toStdString());
        PgResult prepared(PQprepare(m_conn, s.name.c_str(), text.c_str(), int(s.types.size()), s.types.data()));
        if (!succeeded(prepared.get()))
            fail(prepared.get(), QStringLiteral("prepare"));
        // Remembered only after success, so a statement that failed to prepare is prepared afresh
        // next time. The name is copied, as the execution below still needs it.
        m_prepared.emplace(std::move(s.key), Prepared{s.name});
    }
    PgResult result(PQexecPrepared(m_conn, s.name.c_str(), int(s.values.size()), s.values.data(), s.lengths.data(), nullptr, 0));
    if (!succeeded(result.get()))
        fail(result.get(), QStringLiteral("query"));
    return result;
}

// Starts a query whose rows are fetched one at a time with nextRow(). The number returned
// identifies this set of rows; any later statement on the connection drops what is left of it.
quint64 PgConnection::startRows(const QString &sql, const QVariantList &values)
{
    settle();
    openTransaction();
    sendDeferred();
    Statement s = statement(sql, values);
    if (s.prepare) {
        const std::string text = numberedPlaceholders(sql.toStdString());
        PgResult prepared(PQprepare(m_conn, s.name.c_str(), text.c_str(), int(s.types.size()), s.types.data()));
        if (!succeeded(prepared.get()))
            fail(prepared.get(), QStringLiteral("prepare"));
        m_prepared.emplace(std::move(s.key), Prepared{s.name});
    }
    if (!PQsendQueryPrepared(m_conn, s.name.c_str(), int(s.values.size()), s.values.data(), s.lengths.data(), nullptr, 0))
        fail(nullptr, QStringLiteral("query"));
    // Takes effect only between sending the query and the first PQgetResult, so nothing may come
    // in between.
    PQsetSingleRowMode(m_conn);
    m_rowsOpen = true;
    return ++m_rows;
}

PgResult PgConnection::nextRow(quint64 rows)
{
    // If set 3 is open and another statement runs, settle() closes it and nextRow(3) throws
    // instead of passing a shortened set off as complete. Asking again after the final null throws
    // too, so callers have to stop there.
    if (!m_rowsOpen || rows != m_rows)
        throw DbError(QStringLiteral("query: the rest of the rows went with a later statement"));
    PgResult result(PQgetResult(m_conn));
    if (result && PQresultStatus(result.get()) == PGRES_SINGLE_TUPLE)
        return result;
    m_rowsOpen = false;
    // The failed result is kept aside while the remaining answers are drained: the connection must
    // be free again before the error is thrown.
    PgResult failure;
    if (!result || !succeeded(result.get()))
        failure = std::move(result);
    while (PGresult *rest = PQgetResult(m_conn))
        PQclear(rest);
    if (failure || (!result && PQstatus(m_conn) == CONNECTION_BAD))
        fail(failure.get(), QStringLiteral("query"));
    return nullptr;
}

void PgConnection::stopRows(quint64 rows)
{
    // The number check keeps a reader that is done with an older set from cutting off the rows of
    // a newer one.
    if (m_rowsOpen && rows == m_rows)
        stopRows();
}

void PgConnection::stopRows()
{
    // The rest of the rows are read and dropped: the connection takes nothing else meanwhile.
    m_rowsOpen = false;
    while (PGresult *rest = PQgetResult(m_conn))
        PQclear(rest);
}

// BEGIN and the commands waiting (savepoints), the statement's preparation if it is new, and the
// statement itself in one round trip.
PgResult PgConnection::runPipelined(std::string key, std::string name, bool prepare, const std::vector<unsigned> &types,
                                    const std::vector<const char *> &values, const std::vector<int> &lengths)
{
    // Moved into locals so that a second attempt can send the same commands again, while
    // reopen()'s own execute() finds nothing pending and sends only its SET.
    const char *begin = std::exchange(m_pendingBegin, nullptr);
    std::vector<const char *> commands;
    if (begin)
        commands.push_back(begin);
    commands.insert(commands.end(), m_deferred.begin(), m_deferred.end());
    m_deferred.clear();
    for (int attempt = 0;; ++attempt) {
        // The SQL is recovered from the key by cutting at the last separator, which only type
        // letters follow. This sits inside the loop because a retry may switch prepare on.
        const std::string text = prepare ? numberedPlaceholders(std::string_view(key).substr(0, key.rfind('\x1f'))) : std::string();
        std::vector<PgResult> results;
        bool sent = PQenterPipelineMode(m_conn);
        for (const char *command : commands)
            sent = sent && PQsendQueryParams(m_conn, command, 0, nullptr, nullptr, nullptr, nullptr, 0);
        sent = sent && (!prepare || PQsendPrepare(m_conn, name.c_str(), text.c_str(), int(types.size()), types.data()))
            && PQsendQueryPrepared(m_conn, name.c_str(), int(values.size()), values.data(), lengths.data(), nullptr, 0)
            && PQpipelineSync(m_conn);
        if (sent) {
            int nulls = 0;
            for (;;) {
                PGresult *result = PQgetResult(m_conn);
                if (!result) {
                    // One empty answer ends each statement's results; two in a row, nothing more comes.
                    if (++nulls == 2 || PQstatus(m_conn) == CONNECTION_BAD)
                        break;
                    continue;
                }
                nulls = 0;
                if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
                    PQclear(result);
                    break;
                }
                results.emplace_back(result);
            }
        }
        // Left before any error is thrown or the connection reopened, since PQexec and its like
        // are refused in pipeline mode.
        PQexitPipelineMode(m_conn);
        // One result per command, one for a preparation, one for the statement. BEGIN, a savepoint
        // and a new statement give 4: indexes 0 and 1 are the commands, 2 the preparation, 3 the
        // statement.
        const size_t expected = commands.size() + (prepare ? 2 : 1);
        if (sent && results.size() == expected) {
            // Recorded even if the statement itself failed: a preparation outlasts both the error
            // and the rollback.
            if (prepare && succeeded(results[commands.size()].get()))
                m_prepared.emplace(key, Prepared{name});
            // After an error the server skips the rest of the pipeline, and the skipped entries
            // count as failed too. Going in order reports the one that caused it.
            for (size_t i = 0; i < expected; ++i) {
                if (succeeded(results[i].get()))
                    continue;
                if (i < commands.size())
                    fail(results[i].get(), QString::fromLatin1(commands[i]).section(QLatin1Char(' '), 0, 0));
                fail(results[i].get(), i + 1 < expected ? QStringLiteral("prepare") : QStringLiteral("query"));
            }
            return std::move(results.back());
        }
        // A connection that turns out dropped (PostgreSQL restarted meanwhile) is opened again
        // once, when nothing of the transaction has run yet.
        if (attempt == 0 && begin && PQstatus(m_conn) == CONNECTION_BAD) {
            reopen();
            if (!prepare) { // the statement went with the old connection
                prepare = true;
                name = "t" + std::to_string(++m_statements);
            }
            continue;
        }
        // Reached when the answers are incomplete and a retry is ruled out. fail() throws, which
        // is what ends the loop.
        fail(results.empty() ? nullptr : results.front().get(), QStringLiteral("query"));
    }
}

} // namespace tolvar
