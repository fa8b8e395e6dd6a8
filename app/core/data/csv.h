#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tolvar {

// Comma-separated files as spreadsheet programs open them: UTF-8 with a byte-order mark, one
// header row, CRLF line ends, fields quoted when they hold a quote, a separator or a line end.
namespace Csv {

inline constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Builds one file row by row. Text cells are user text: one that a spreadsheet would run as a
// formula (it begins with "=", "+", "-", "@", a tab or a carriage return) gets a leading
// apostrophe, so it shows as the text it is. Numbers are ours and are written as plain numbers
// with a dot, so a negative amount stays a number.
class Writer
{
public:
    explicit Writer(const QStringList &header);

    Writer &text(QStringView cell);
    Writer &text(const QString &cell) { return text(QStringView(cell)); }
    Writer &text(const std::optional<QString> &cell) { return cell ? text(QStringView(*cell)) : empty(); }
    Writer &number(double value);
    Writer &integer(qint64 value);
    Writer &boolean(bool value);
    // A value we format ourselves (a date, an identifier): quoted when needed, never prefixed.
    Writer &plain(QStringView cell);
    Writer &empty();
    void endRow();

    QByteArray take() { return std::move(m_out); }

private:
    void separate();
    void field(QStringView cell);

    QByteArray m_out;
    bool m_rowStarted = false;
};

// True when a spreadsheet would read the text as a formula, also after apostrophes we added:
// "'=1" is written as "''=1" so that reading it back gives the same text.
bool needsFormulaGuard(QStringView text);
// Undoes the writer's guard on a text cell read back from one of our files.
QString unguard(const QString &cell);

// A number as the writer puts it: shortest form that reads back to the same double, no
// grouping, a dot; exponent form only far outside the money range.
QString numberText(double value);

struct Row
{
    int line = 0; // where the row begins in the file, from 1 (the header is line 1)
    QStringList cells;
};

struct Table
{
    QList<Row> rows; // the header row first
};

// Reads a whole file strictly by the rules the writer follows (any of comma, semicolon or tab
// as the separator): a quote inside an unquoted field, text after a closing quote or a quote
// left open is an error, reported with its line. A byte-order mark is skipped; the text must
// be UTF-8. Blank lines are skipped.
struct ReadResult
{
    std::optional<Table> table;
    QString error; // when there is no table
};
ReadResult read(const QByteArray &bytes, QChar separator = QLatin1Char(','));

// The separator the header line uses: the one of comma, semicolon and tab that occurs most
// outside quotes (comma when none does).
QChar detectSeparator(const QByteArray &bytes);

} // namespace Csv

} // namespace tolvar
