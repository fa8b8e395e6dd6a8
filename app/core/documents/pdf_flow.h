#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tolvar {

// A small flow layout for PDF documents: blocks are composed top to bottom and flowed onto as
// many A4 portrait pages as the content needs. One unit is one point (the writer runs at
// 72 dpi). Text is drawn in the bundled DejaVu fonts, so a document looks the same wherever it
// is built.
//
// Page breaks fall between blocks of the top-level flow; a column or an indent at the top
// level is transparent to them, text breaks between its lines and a table between its rows
// (its header row repeats at the top of every page it continues on). A block that cannot be
// broken and is taller than a page is cut at the best place it offers (between lines or rows
// inside it) and continues on the next page: nothing is ever dropped, and the layout always
// ends.
//
// Blocks are immutable values, cheap to copy, and may be built and rendered on any thread.
namespace PdfFlow {

namespace detail {
class Node;
}

// Horizontal placement of text inside its width, or of an image inside its box.
enum class Align { start, center, end };
// Placement of a column's children across its width; stretch gives each the full width.
enum class CrossAlign { start, center, end, stretch };
// Placement of a row's children along its width: packed at one end, centred, or pushed to the
// two edges with the free space between them.
enum class MainAlign { start, center, end, spaceBetween };
// Placement of a row's children in its height.
enum class VAlign { top, center, bottom };

struct Font
{
    qreal size = 10;
    bool bold = false;
    bool italic = false;
    QColor color = Qt::black;
};

struct BoxStyle
{
    QColor fill;                    // invalid: no fill
    QColor border;                  // invalid: no border
    qreal borderWidth = 1;
    qreal radius = 0;
    QMarginsF padding;
    std::optional<qreal> width;     // fixed outer width; otherwise the width it is given
    std::optional<qreal> minHeight; // outer height at least this
};

struct TableColumn
{
    qreal width = 0; // fixed width in points; used when flex is 0
    int flex = 0;    // a share of the width the fixed columns leave
    Align header = Align::start;
    Align body = Align::start;
};

struct Table
{
    std::vector<TableColumn> columns;
    QStringList header;            // repeated at the top of every page the table runs onto
    Font headerFont;
    QColor headerFill;             // invalid: none
    std::vector<QStringList> rows; // a missing cell is empty
    Font bodyFont;
    qreal cellPadding = 5;
    qreal lineWidth = 1;           // lines around and between all cells; 0: none
    QColor lineColor = Qt::black;
};

class Block
{
public:
    Block(); // an empty block, no height
    explicit Block(std::shared_ptr<const detail::Node> node);
    const detail::Node &node() const { return *m_node; }

private:
    std::shared_ptr<const detail::Node> m_node;
};

// Text, wrapped at word boundaries (anywhere inside a word longer than the width); its line
// breaks are kept. Empty text still takes one line.
Block text(QString text, Font font = {}, Align align = Align::start);
Block column(std::vector<Block> children, CrossAlign align = CrossAlign::stretch);
// Children take their natural width (shrunk in proportion when together they are too wide) or,
// when wrapped in `expanded`, a share of the free width.
Block row(std::vector<Block> children, MainAlign main = MainAlign::start, VAlign cross = VAlign::top,
          qreal spacing = 0);
Block expanded(Block child, int flex = 1);
Block box(Block child, BoxStyle style);
Block padded(Block child, QMarginsF margins);
// A horizontal line of `thickness`, centred in `height`, across the width or `length` long.
Block rule(qreal height, qreal thickness, QColor color, std::optional<qreal> length = std::nullopt);
Block spacer(qreal height);
// The image scaled to fit `box` without distortion (never enlarged beyond the box); a null
// image is an empty box.
Block image(QImage image, QSizeF box, Align align = Align::center);
Block table(Table table);
// The child placed whole: it starts a new page rather than leave part of itself behind (a block
// of totals, say). Taller than a page, it is cut like any other block.
Block keepTogether(Block child);

struct Page
{
    QMarginsF margins; // A4 portrait, 595.28 x 841.89 points
};

inline constexpr qreal kA4Width = 595.28;
inline constexpr qreal kA4Height = 841.89;

// Lays the blocks out top to bottom and writes the PDF document. `title` goes into the
// document's information.
QByteArray render(const std::vector<Block> &content, const Page &page, const QString &title);

} // namespace PdfFlow

} // namespace tolvar
