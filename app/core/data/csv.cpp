/*
 * Writes and reads separated text. A Writer emits the byte-order mark and the header at
 * construction; cells are then added in column order, and endRow() has to close each row before
 * take() hands over the bytes. In the other direction, detectSeparator() looks at the header line
 * and read() walks the decoded text once, building rows of cells. read() leaves guard apostrophes
 * in place, so whoever uses the cells has to call unguard().
 */
#include "core/data/csv.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>

namespace tolvar {

namespace Csv {

namespace {

bool isFormulaStart(QChar c)
{
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@')
        || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

bool needsQuotes(QStringView cell)
{
    // Semicolon and tab count although the writer separates with commas. detectSeparator() skips
    // quoted text, so a cell holding one cannot sway its count.
    for (QChar c : cell) {
        if (c == QLatin1Char('"') || c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            return true;
    }
    // Leading or trailing blanks are lost by some readers unless quoted.
    return !cell.isEmpty() && (cell.front().isSpace() || cell.back().isSpace());
}

} // namespace

bool needsFormulaGuard(QStringView text)
{
    // Apostrophes are stepped over, so "'=1" needs the guard just as "=1" does, while "'hello" and
    // a cell of nothing but apostrophes do not.
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char('\''))
        ++i;
    return i < text.size() && isFormulaStart(text[i]);
}

QString unguard(const QString &cell)
{
    // Takes off one apostrophe when the rest would have been guarded: "''=1" becomes "'=1" and
    // "'=1" becomes "=1", but "'hello" keeps its own.
    if (cell.startsWith(QLatin1Char('\'')) && needsFormulaGuard(QStringView(cell).mid(1)))
        return cell.mid(1);
    return cell;
}

QString numberText(double value)
{
    if (!std::isfinite(value))
        return QString();
    if (value == 0)
        return QStringLiteral("0");
    // Magnitudes from 1e-6 up to but not including 1e21 are written out in full, such as 1500 or
    // 0.25. to_chars ignores the locale and adds no terminator, so the length has to come from
    // result.ptr.
    char buffer[400];
    const double magnitude = std::fabs(value);
    const auto format = magnitude >= 1e-6 && magnitude < 1e21 ? std::chars_format::fixed : std::chars_format::general;
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

Writer::Writer(const QStringList &header)
{
    m_out.reserve(1 << 16);
    m_out.append(kByteOrderMark);
    for (const QString &name : header)
        plain(name);
    endRow();
}

void Writer::separate()
{
    // The comma goes before a cell rather than after it, so no row ends in one; the first cell of
    // a row just sets the flag.
    if (m_rowStarted)
        m_out.append(',');
    m_rowStarted = true;
}

void Writer::field(QStringView cell)
{
    if (!needsQuotes(cell)) {
        m_out.append(cell.toUtf8());
        return;
    }
    m_out.append('"');
    for (QChar c : cell) {
        if (c == QLatin1Char('"'))
            m_out.append('"');
        if (c.unicode() < 0x80)
            m_out.append(char(c.unicode()));
        else
            m_out.append(QStringView(&c, 1).toUtf8());
    }
    m_out.append('"');
}

Writer &Writer::text(QStringView cell)
{
    separate();
    if (needsFormulaGuard(cell))
        field(QString(QLatin1Char('\'')).append(cell));
    else
        field(cell);
    return *this;
}

Writer &Writer::plain(QStringView cell)
{
    separate();
    field(cell);
    return *this;
}

Writer &Writer::number(double value)
{
    // A value that is not finite comes out as an empty cell, which keeps the later columns in
    // place.
    separate();
    m_out.append(numberText(value).toLatin1());
    return *this;
}

Writer &Writer::integer(qint64 value)
{
    separate();
    m_out.append(QByteArray::number(value));
    return *this;
}

Writer &Writer::boolean(bool value)
{
    separate();
    m_out.append(value ? "true" : "false");
    return *this;
}

Writer &Writer::empty()
{
    separate();
    return *this;
}

void Writer::endRow()
{
    m_out.append("\r\n");
    m_rowStarted = false;
}

QChar detectSeparator(const QByteArray &bytes)
{
    int counts[3] = {0, 0, 0};
    bool quoted = false;
    for (char c : bytes) {
        // A doubled quote flips the flag twice and so leaves the state as it was. Line ends inside
        // quotes do not end the header.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted && c == ',')
            ++counts[0];
        else if (!quoted && c == ';')
            ++counts[1];
        else if (!quoted && c == '\t')
            ++counts[2];
    }
    // Comma wins a tie with either of the others, and semicolon wins a tie with tab.
    if (counts[1] > counts[0] && counts[1] >= counts[2])
        return QLatin1Char(';');
    if (counts[2] > counts[0] && counts[2] > counts[1])
        return QLatin1Char('\t');
    return QLatin1Char(',');
}

ReadResult read(const QByteArray &bytes, QChar separator)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing the result in a QString is what runs the decoding, so hasError() has to be asked
    // after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {std::nullopt, QStringLiteral("The file is not UTF-8 text")};
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    Table table;
    Row row;
    QString cell;
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto error = [&](const QString &what) { return ReadResult{std::nullopt, QStringLiteral("Line %1: %2").arg(line).arg(what)}; };
    auto endRow = [&]() {
        row.cells.append(cell);
        cell.clear();
        // A blank line is no row.
        if (!(row.cells.size() == 1 && row.cells.front().isEmpty()))
            table.rows.append(row);
        row = Row{};
    };

    while (i < n) {
        // Set at the row's first character, before a quoted cell with line ends can move line
        // further down.
        if (row.cells.isEmpty() && cell.isEmpty() && row.line == 0)
            row.line = line;
        const QChar c = text[i];
        if (c == QLatin1Char('"') && cell.isEmpty()) {
            // A quoted field runs to the quote that is not doubled.
            ++i;
            const int opened = line;
            bool closed = false;
            while (i < n) {
                const QChar q = text[i];
                if (q == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        cell.append(q);
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (q == QLatin1Char('\n'))
                    ++line;
                cell.append(q);
                ++i;
            }
            if (!closed) {
                // Report the line where the field was opened; by now line has run on to the end of
                // the text.
                line = opened;
                return error(QStringLiteral("a quoted field is not closed"));
            }
            if (i < n && text[i] != separator && text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
                return error(QStringLiteral("text follows a closing quote"));
            // Mark the cell as taken even when empty, so the next quote opens no field.
            if (i < n && text[i] == separator) {
                // Just a separator stores the quoted cell here. Before a line end or the end of
                // the text it stays in cell, and endRow() stores it.
                row.cells.append(cell);
                cell.clear();
                ++i;
            }
            continue;
        }
        if (c == QLatin1Char('"'))
            return error(QStringLiteral("a quote inside an unquoted field"));
        if (c == separator) {
            row.cells.append(cell);
            cell.clear();
            ++i;
            continue;
        }
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++i;
            endRow();
            ++line;
            continue;
        }
        cell.append(c);
        ++i;
    }
    // Stores a last row that has no line end. After "a,b\r\n" both are empty, so no extra row
    // appears.
    if (!cell.isEmpty() || !row.cells.isEmpty())
        endRow();
    return {std::move(table), QString()};
}

} // namespace Csv

} // namespace tolvar
