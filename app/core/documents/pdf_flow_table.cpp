/*
 * Turns a table into column edges and row heights for a given width, then paints it either whole
 * or slice by slice. Layout fixes the edges first, because they decide whether a cell stays on one
 * line or wraps, and hands the result to a laid table. That laid table gives the pager one slice
 * per row, with the header as slice -1, and paints them all from the same edges so that columns
 * line up across pages. It refers to the node's table and the context's faces instead of copying
 * them, so both must outlive it.
 */
#include "core/documents/pdf_flow_layout.h"

#include <QVarLengthArray>

#include <algorithm>

namespace tolvar {

namespace PdfFlow {
namespace detail {
namespace {

class LaidTable : public Laid
{
public:
    // The height includes the padding above and below. When `wrapped` is filled it has an entry
    // for every column, even one the row has no cell for, and paintCells indexes it on that
    // assumption.
    struct Row
    {
        qreal height;
        // Lines per cell when some cell wraps or breaks its line; empty when every cell is
        // one line as it stands (the common case, kept small for long tables).
        std::vector<std::vector<Line>> wrapped;
    };

    LaidTable(qreal width, const Table &table, const Face &headerFace, const Face &bodyFace, std::vector<qreal> edges,
              Row header, std::vector<Row> rows, qreal height)
        : Laid(width, height), m_table(table), m_headerFace(headerFace), m_bodyFace(bodyFace),
          m_edges(std::move(edges)), m_header(std::move(header)), m_rows(std::move(rows))
    {
    }

    // The span counts from the table's top, so each row gets it shifted by its own offset: for a
    // row at 22, a span of 40 to 100 becomes 18 to 78. Rows outside the span still add their
    // height, which keeps later rows and the closing line in place.
    void paint(QPainter &painter, QPointF at, Span span) const override
    {
        qreal y = 0;
        if (hasHeader()) {
            if (span.meets(0, m_header.height))
                paintCells(painter, m_headerFace, m_table.header, m_header, QPointF(at.x(), at.y()), span, true);
            y += m_header.height;
        }
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (span.meets(y, y + m_rows[i].height))
                paintRow(painter, int(i), QPointF(at.x(), at.y() + y), span.below(y));
            y += m_rows[i].height;
        }
        closeRun(painter, QPointF(at.x(), at.y() + y));
    }
    void breaks(std::vector<qreal> &out, qreal offset) const override
    {
        // Breaks lie above each row, the first included: a header of 22 and two rows of 22 at
        // offset 0 give 22 and 44.
        qreal y = offset + (hasHeader() ? m_header.height : 0);
        for (const Row &row : m_rows) {
            out.push_back(y);
            y += row.height;
        }
    }
    void slices(std::vector<Slice> &out, qreal x) const override
    {
        const Laid *repeat = hasHeader() ? this : nullptr;
        if (hasHeader()) {
            // With the first row's height as `keep`, the pager moves the header to a new page
            // rather than leave it alone at the bottom of one.
            const qreal keep = m_rows.empty() ? 0 : m_rows.front().height;
            out.push_back(Slice{this, -1, x, m_header.height, Slice::Kind::header, nullptr, keep});
        }
        // Rows carry the table as `repeat`, which is how the pager finds the header to draw again.
        // The header slice has none, or it would be drawn twice at the top of a page.
        for (size_t i = 0; i < m_rows.size(); ++i)
            out.push_back(Slice{this, int(i), x, m_rows[i].height, Slice::Kind::content, repeat});
    }
    void paintSlice(QPainter &painter, int index, QPointF at, Span span) const override
    {
        if (index < 0)
            paintCells(painter, m_headerFace, m_table.header, m_header, at, span, true);
        else
            paintRow(painter, index, at, span);
    }
    // A row taller than a page is cut between the lines of its cells where they all allow it.
    std::vector<qreal> sliceBreaks(int index) const override
    {
        const Row &row = index < 0 ? m_header : m_rows[size_t(index)];
        // With no breaks offered, the pager moves the row to a new page, and cuts it at the page's
        // end if it is too tall even there.
        if (row.wrapped.empty())
            return {};
        const Face &face = index < 0 ? m_headerFace : m_bodyFace;
        std::vector<qreal> out;
        const qreal pad = m_table.cellPadding;
        size_t most = 0;
        for (const auto &cell : row.wrapped)
            most = std::max(most, cell.size());
        // All cells start at the same padding and share one line height, so a gap between lines in
        // the longest cell crosses no line in the others. Padding 5, line height 12 and three
        // lines give 17 and 29. The offsets must rise, since the pager looks them up by binary
        // search.
        for (size_t line = 1; line < most; ++line)
            out.push_back(pad + face.lineHeight * qreal(line));
        return out;
    }
    qreal headerHeight() const override { return hasHeader() ? m_header.height : 0; }
    bool hasRuns() const override { return true; }
    void paintHeader(QPainter &painter, QPointF at) const override
    {
        paintCells(painter, m_headerFace, m_table.header, m_header, at, Span{}, true);
    }
    void closeRun(QPainter &painter, QPointF bottomLeft) const override
    {
        if (m_table.lineWidth <= 0)
            return;
        painter.setPen(QPen(m_table.lineColor, m_table.lineWidth, Qt::SolidLine, Qt::SquareCap));
        painter.drawLine(QLineF(bottomLeft.x() + m_edges.front(), bottomLeft.y(), bottomLeft.x() + m_edges.back(),
                                bottomLeft.y()));
    }

private:
    bool hasHeader() const { return !m_table.header.isEmpty(); }

    void paintRow(QPainter &painter, int index, QPointF at, Span span) const
    {
        paintCells(painter, m_bodyFace, m_table.rows[size_t(index)], m_rows[size_t(index)], at, span, false);
    }

    // The cells' text, the line above the row and the lines beside every cell; the line below
    // is the next row's line above, or the run's closing line.
    void paintCells(QPainter &painter, const Face &face, const QStringList &cells, const Row &row, QPointF at,
                    Span span, bool header) const
    {
        if (header && m_table.headerFill.isValid())
            painter.fillRect(QRectF(at.x() + m_edges.front(), at.y(), m_edges.back() - m_edges.front(), row.height),
                             m_table.headerFill);
        const qreal pad = m_table.cellPadding;
        const size_t count = m_table.columns.size();
        for (size_t c = 0; c < count; ++c) {
            const qreal left = at.x() + m_edges[c] + pad;
            const qreal inner = std::max<qreal>(0, m_edges[c + 1] - m_edges[c] - 2 * pad);
            const Align align = header ? m_table.columns[c].header : m_table.columns[c].body;
            if (!row.wrapped.empty()) {
                qreal y = pad;
                for (const Line &line : row.wrapped[c]) {
                    // Both `y` and the span count from the row's top. When a row is cut at 29, a
                    // line starting at 29 is drawn only in the second part.
                    if (span.starts(y))
                        drawLine(painter, face, line, left, at.y() + y, inner, align);
                    y += face.lineHeight;
                }
            } else if (c < size_t(cells.size()) && !cells[qsizetype(c)].isEmpty() && span.starts(pad)) {
                const QString &text = cells[qsizetype(c)];
                drawLine(painter, face, Line{text}, left, at.y() + pad, inner, align);
            }
        }
        if (m_table.lineWidth <= 0)
            return;
        QVarLengthArray<QLineF, 16> lines;
        lines.append(QLineF(at.x() + m_edges.front(), at.y(), at.x() + m_edges.back(), at.y()));
        // Three columns have four edges, hence four vertical lines. They run the full height of
        // the row even when only a part of it is shown; the pager's clip trims them.
        for (const qreal edge : m_edges)
            lines.append(QLineF(at.x() + edge, at.y(), at.x() + edge, at.y() + row.height));
        painter.setPen(QPen(m_table.lineColor, m_table.lineWidth, Qt::SolidLine, Qt::SquareCap));
        painter.drawLines(lines.constData(), int(lines.size()));
    }

    const Table &m_table;
    const Face &m_headerFace;
    const Face &m_bodyFace;
    std::vector<qreal> m_edges;
    Row m_header;
    std::vector<Row> m_rows;
};

class TableNode : public Node
{
public:
    explicit TableNode(Table table) : m_table(std::move(table))
    {
        m_table.cellPadding = size(m_table.cellPadding);
        m_table.lineWidth = size(m_table.lineWidth);
        for (TableColumn &column : m_table.columns)
            column.width = size(column.width);
        // Clearing the header makes hasHeader() false, so a table without columns gets no header
        // slice and nothing to repeat.
        if (m_table.columns.empty())
            m_table.header.clear();
    }

    qreal naturalWidth(Context &context) const override
    {
        qreal total = 0;
        const Face &body = context.face(m_table.bodyFont);
        for (size_t c = 0; c < m_table.columns.size(); ++c) {
            if (m_table.columns[c].flex <= 0) {
                total += m_table.columns[c].width;
                continue;
            }
            // A flex column has no width of its own to report, so it asks for its widest body text
            // plus the padding on both sides.
            qreal widest = 0;
            for (const QStringList &row : m_table.rows)
                if (c < size_t(row.size()))
                    widest = std::max(widest, body.width(row[qsizetype(c)]));
            total += widest + 2 * m_table.cellPadding;
        }
        return total;
    }

    std::unique_ptr<Laid> layout(Context &context, qreal width) const override
    {
        const Face &headerFace = context.face(m_table.headerFont);
        const Face &bodyFace = context.face(m_table.bodyFont);
        const std::vector<qreal> edges = columnEdges(width);

        LaidTable::Row header = rowLayout(context, headerFace, m_table.header, edges);
        std::vector<LaidTable::Row> rows;
        rows.reserve(m_table.rows.size());
        qreal height = m_table.header.isEmpty() ? 0 : header.height;
        for (const QStringList &cells : m_table.rows) {
            rows.push_back(rowLayout(context, bodyFace, cells, edges));
            height += rows.back().height;
        }
        // rowLayout gives even an empty header the height of one line plus padding; 0 agrees with
        // the total, which left it out.
        if (m_table.header.isEmpty())
            header.height = 0;
        return std::make_unique<LaidTable>(width, m_table, headerFace, bodyFace, edges, std::move(header),
                                           std::move(rows), height);
    }

private:
    // Fixed columns take their widths (all shrunk alike when they do not fit); flex columns
    // share what is left.
    std::vector<qreal> columnEdges(qreal width) const
    {
        qreal fixed = 0;
        int flex = 0;
        for (const TableColumn &column : m_table.columns) {
            if (column.flex > 0)
                flex += column.flex;
            else
                fixed += column.width;
        }
        // Two fixed columns of 300 in a width of 500 shrink by 5/6 to 250 each, and flex columns
        // then get 0.
        const qreal scale = fixed > width && fixed > 0 ? width / fixed : 1;
        const qreal free = std::max<qreal>(0, width - fixed * scale);
        std::vector<qreal> edges{0};
        for (const TableColumn &column : m_table.columns) {
            // The divisor is not 0 here, because this column's own share is part of it. In a width
            // of 500, fixed columns of 100 and 150 leave 250, which shares of 1 and 3 split into
            // 62.5 and 187.5; the edges are 0, 100, 250, 312.5 and 500.
            const qreal w = column.flex > 0 ? free * column.flex / flex : column.width * scale;
            edges.push_back(edges.back() + w);
        }
        return edges;
    }

    LaidTable::Row rowLayout(Context &context, const Face &face, const QStringList &cells,
                             const std::vector<qreal> &edges) const
    {
        const qreal pad = m_table.cellPadding;
        const size_t count = m_table.columns.size();
        bool simple = true;
        // Tries the cheap case first: missing and empty cells pass, and the loop stops at the
        // first cell that has a line break or does not fit.
        for (size_t c = 0; c < count && simple; ++c) {
            if (c >= size_t(cells.size()))
                continue;
            const QString &text = cells[qsizetype(c)];
            if (text.isEmpty())
                continue;
            const qreal inner = edges[c + 1] - edges[c] - 2 * pad;
            simple = !text.contains(QLatin1Char('\n')) && face.fits(text, inner);
        }
        if (simple)
            return LaidTable::Row{face.lineHeight + 2 * pad, {}};

        LaidTable::Row row{0, std::vector<std::vector<Line>>(count)};
        size_t most = 1;
        for (size_t c = 0; c < count; ++c) {
            const QString text = c < size_t(cells.size()) ? cells[qsizetype(c)] : QString();
            wrap(context, face, text, edges[c + 1] - edges[c] - 2 * pad, row.wrapped[c]);
            most = std::max(most, row.wrapped[c].size());
        }
        // The cell with the most lines sets the height: line height 12, padding 5 and cells of one
        // and three lines give 3 * 12 + 10 = 46.
        row.height = face.lineHeight * qreal(most) + 2 * pad;
        return row;
    }

    // Must stay unchanged after the constructor, since laid tables hold a reference to it and have
    // row heights worked out from it.
    Table m_table;
};

} // namespace

std::shared_ptr<const Node> tableNode(Table table) { return std::make_shared<TableNode>(std::move(table)); }

} // namespace detail
} // namespace PdfFlow

} // namespace tolvar
