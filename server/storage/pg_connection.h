#pragma once

#include "config/database_url.h"
#include "core/db_error.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// libpq's handles, without its header for every store.
struct pg_conn;
struct pg_result;

namespace tolvar {

struct PgResultFree
{
    void operator()(pg_result *result) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultFree>;

// The rows of one statement's result, read by column index from PostgreSQL's text form. A text
// view points into the result and lives as long as this object.
class PgRows
{
public:
    explicit PgRows(PgResult result);

    bool next() { return ++m_row < m_rows; }
    int rowsAffected() const;
    bool isNull(int column) const;
    std::string_view text(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    bool boolean(int column) const;
    QVariant value(int column) const;

private:
    bool isBooleanColumn(int column) const;

    PgResult m_result;
    int m_rows = 0;
    int m_row = -1;
};

// One connection to PostgreSQL, used by one thread at a time. Statements are prepared once per
// SQL text and parameter types and executed again by name.
class PgConnection
{
public:
    // Connects; throws DbError.
    explicit PgConnection(const DatabaseUrl &url);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // A statement with `?` placeholders and these values; throws DbError.
    PgResult run(const QString &sql, const QVariantList &values);
    // A statement without parameters (BEGIN, COMMIT, schema changes); throws DbError.
    void execute(const QString &sql);
    // Starts a statement whose rows then come one at a time through nextRow(), so a long list is
    // never whole in memory. Another statement meanwhile drops the rest of them.
    // Returns the number that nextRow() and stopRows() take.
    quint64 startRows(const QString &sql, const QVariantList &values);
    // The next row (a result of one row), or null after the last. Throws DbError when another
    // statement took the connection before the last row came (the rest was dropped).
    PgResult nextRow(quint64 rows);
    void stopRows(quint64 rows);
    void stopRows();
    bool beginPending() const { return m_pendingBegin != nullptr; }
    // Whether PostgreSQL dropped the connection (a restart): nothing more goes through it.
    bool lost() const;
    // Whether a statement of the open transaction failed, so PostgreSQL refuses the rest of it.
    bool inFailedTransaction() const;
    // A command without answer (SAVEPOINT, RELEASE) that goes out with the next statement.
    void defer(const char *command) { m_deferred.push_back(command); }
    // The transaction opens with the next statement, in the same round trip; if none follows, no
    // round trip at all.
    void beginWith(const char *begin, bool readOnly)
    {
        m_pendingBegin = begin;
        m_readOnly = readOnly;
    }
    // Ends the transaction (or forgets one that never began).
    void end(bool commit);

private:
    struct Prepared
    {
        std::string name;
    };
    struct Statement
    {
        std::string key;
        std::string name;
        bool prepare;
        std::vector<unsigned> types;
        std::vector<std::string> texts;
        std::vector<const char *> values;
        std::vector<int> lengths;
    };
    Statement statement(const QString &sql, const QVariantList &values);
    void settle();
    PgResult runPipelined(std::string key, std::string name, bool prepare, const std::vector<unsigned> &types,
                          const std::vector<const char *> &values, const std::vector<int> &lengths);
    void reopen();
    void openTransaction();
    void sendDeferred();
    [[noreturn]] void fail(const pg_result *result, const QString &what);

    DatabaseUrl m_url;
    pg_conn *m_conn = nullptr;
    std::unordered_map<std::string, Prepared> m_prepared;
    const char *m_pendingBegin = nullptr;
    std::vector<const char *> m_deferred;
    int m_statements = 0; // names once used stay taken on the server
    bool m_rowsOpen = false;
    quint64 m_rows = 0; // the number of the rows open, or of the last ones
    bool m_readOnly = false;
    bool m_commitSent = false; // a read's COMMIT whose answer is still to be taken
};

// `?` placeholders as `$1`, `$2`, ... (none inside quoted texts, quoted names or comments).
std::string numberedPlaceholders(std::string_view sql);

} // namespace tolvar
