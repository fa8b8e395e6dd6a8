/*
 * Turns a tree of blocks into an A4 PDF held in memory. A Block wraps a Node that describes
 * content without a position; given a width, the node's layout() returns a Laid object with fixed
 * width and height. That object lists its slices for the Pager, which places them on pages and
 * paints them, and names the heights where a piece may be cut. Containers ask their children for a
 * natural width, choose widths from it and lay the children out. Faces come from the Context,
 * which must outlive the laid objects. Lengths are points, as the writer runs at 72 dpi.
 */
#include "core/documents/pdf_flow.h"

#include "core/backend/api_exception.h"
#include "core/documents/pdf_flow_layout.h"
#include "core/documents/pdf_flow_pager.h"
#include "core/style/fonts.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>

namespace tolvar {

namespace PdfFlow {
namespace detail {

// ---------------------------------------------------------------- text

qreal alignedX(Align align, qreal free)
{
    // The result is the distance from the left edge. With 40 free, center gives 20 and end gives
    // 40. A negative value passes through, so callers that cannot rule it out clamp it first.
    switch (align) {
    case Align::start: return 0;
    case Align::center: return free / 2;
    case Align::end: return free;
    }
    return 0;
}

static QString withoutTrailingSpace(QString text)
{
    // The space at a wrap point would otherwise count in the width of the line, and centred or
    // right-aligned text would sit too far left. A text of spaces alone becomes empty.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

// Appends the lines of a text to out. Each "\n" ends a paragraph and one "\r" before it is
// dropped, so "a\r\n\nb" is handled as "a", an empty paragraph and "b".
void wrap(Context &context, const Face &face, const QString &text, qreal width, std::vector<Line> &out)
{
    // A width of zero or less still leaves one point, so the layout has a positive width to break
    // against.
    const qreal limit = std::max<qreal>(width, 1);
    qsizetype start = 0;
    for (;;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        // Noted before end is replaced by the text's length, since afterwards the last paragraph
        // would look like any other.
        const bool last = end < 0;
        if (last)
            end = text.size();
        QString paragraph = text.mid(start, end - start);
        if (paragraph.endsWith(QLatin1Char('\r')))
            paragraph.chop(1);
        // Text that fits goes in whole, without the cost of a text layout.
        if (face.fits(paragraph, limit)) {
            out.push_back(Line{paragraph});
        } else {
            QTextLayout layout(paragraph, face.font, context.device());
            QTextOption option;
            // A word longer than the line is broken inside instead of running past the edge.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            qsizetype taken = 0;
            for (;;) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                line.setLineWidth(limit);
                // A line that takes no characters would never bring the layout to its end, so the
                // loop stops here and the rest is added below.
                if (line.textLength() <= 0)
                    break;
                const QString piece = withoutTrailingSpace(paragraph.mid(line.textStart(), line.textLength()));
                out.push_back(Line{piece});
                // Counts the trimmed spaces as well. Counting the shortened piece would make text
                // that was only trimmed look as if it had not been placed.
                taken = line.textStart() + line.textLength();
            }
            layout.endLayout();
            // Whatever the layout did not place stays, on a line of its own.
            if (taken < paragraph.size())
                out.push_back(Line{paragraph.mid(taken)});
        }
        if (last)
            break;
        start = end + 1;
    }
}

void drawLine(QPainter &painter, const Face &face, const Line &line, qreal x, qreal top, qreal width, Align align)
{
    // An empty line has nothing to draw, but its height is already part of the laid text.
    if (line.text.isEmpty())
        return;
    // Set before the two ways of drawing, because both glyph runs and plain text take their colour
    // from the pen.
    painter.setPen(face.color);
    qreal offset = 0;
    // Only centred and right-aligned lines need a width. A negative stored width means it was not
    // measured yet. The clamp makes a line that is too wide start at the left edge, not before it.
    if (align != Align::start)
        offset = alignedX(align, std::max<qreal>(0, width - (line.width >= 0 ? line.width : face.width(line.text))));
    // Painter text is positioned by its baseline, while the layout counts from the top of a line,
    // so the ascent is added.
    const QPointF baseline(x + offset, top + face.ascent);
    // A face may have no glyph run for a text; the painter's own text drawing then takes over at
    // the same baseline.
    if (const std::optional<QGlyphRun> run = face.glyphRun(line.text)) {
        painter.drawGlyphRun(baseline, *run);
    } else {
        painter.setFont(face.font);
        painter.drawText(baseline, line.text);
    }
}

namespace {

class LaidText : public Laid
{
public:
    // The base class is initialised first, so the number of lines is read before the vector is
    // moved into the member.
    LaidText(qreal width, const Face &face, std::vector<Line> lines, Align align)
        : Laid(width, face.lineHeight * qreal(lines.size())), m_face(face), m_lines(std::move(lines)), m_align(align)
    {
    }

    // A line is drawn whole or not at all, depending on its top. When a text is cut between pages,
    // this keeps half lines off both sides.
    void paint(QPainter &painter, QPointF at, Span span) const override
    {
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const qreal top = m_face.lineHeight * qreal(i);
            if (span.starts(top))
                drawLine(painter, m_face, m_lines[i], at.x(), at.y() + top, width, m_align);
        }
    }
    // Starts at the second line, because a cut above the first would not divide the text. Three
    // lines of 12 at offset 10 give 22 and 34.
    void breaks(std::vector<qreal> &out, qreal offset) const override
    {
        for (size_t i = 1; i < m_lines.size(); ++i)
            out.push_back(offset + m_face.lineHeight * qreal(i));
    }
    // One slice per line lets a long paragraph run on to the next page. The index tells paintSlice
    // which line is meant.
    void slices(std::vector<Slice> &out, qreal x) const override
    {
        for (size_t i = 0; i < m_lines.size(); ++i)
            out.push_back(Slice{this, int(i), x, m_face.lineHeight});
    }
    // The position is that of the slice itself, so the line is drawn at its top and not at its
    // place within the whole text.
    void paintSlice(QPainter &painter, int index, QPointF at, Span span) const override
    {
        if (span.starts(0))
            drawLine(painter, m_face, m_lines[size_t(index)], at.x(), at.y(), width, m_align);
    }
    // A single line cannot be divided.
    std::vector<qreal> sliceBreaks(int) const override { return {}; }

private:
    // Refers to a face owned by the context, so it must stay valid while further faces are looked
    // up and until the text is painted.
    const Face &m_face;
    std::vector<Line> m_lines;
    Align m_align;
};

class TextNode : public Node
{
public:
    TextNode(QString text, Font font, Align align) : m_text(std::move(text)), m_font(std::move(font)), m_align(align) {}

    // The width the text would take without wrapping, which is that of its widest paragraph. Rows
    // and columns size their children by it.
    qreal naturalWidth(Context &context) const override
    {
        const Face &face = context.face(m_font);
        qreal widest = 0;
        for (const QStringView paragraph : QStringView(m_text).split(QLatin1Char('\n')))
            widest = std::max(widest, face.width(paragraph.toString()));
        return widest;
    }

    std::unique_ptr<Laid> layout(Context &context, qreal width) const override
    {
        const Face &face = context.face(m_font);
        std::vector<Line> lines;
        wrap(context, face, m_text, width, lines);
        return std::make_unique<LaidText>(width, face, std::move(lines), m_align);
    }

private:
    QString m_text;
    Font m_font;
    Align m_align;
};

// ---------------------------------------------------------------- spacer, rule, image

class LaidSpacer : public Laid
{
public:
    using Laid::Laid;
    void paint(QPainter &, QPointF, Span) const override {}
    void slices(std::vector<Slice> &out, qreal x) const override
    {
        // Marked as a spacer so that the pager can tell empty space from content.
        out.push_back(Slice{this, 0, x, height, Slice::Kind::spacer});
    }
};

class SpacerNode : public Node
{
public:
    explicit SpacerNode(qreal height) : m_height(size(height)) {}
    qreal naturalWidth(Context &) const override { return 0; }
    std::unique_ptr<Laid> layout(Context &, qreal width) const override
    {
        return std::make_unique<LaidSpacer>(width, m_height);
    }

private:
    qreal m_height;
};

class LaidRule : public Laid
{
public:
    LaidRule(qreal width, qreal height, qreal thickness, QColor color)
        : Laid(width, height), m_thickness(thickness), m_color(color) {}

    void paint(QPainter &painter, QPointF at, Span) const override
    {
        // A rule without a length in a column that does not stretch arrives here with width 0 and
        // draws nothing.
        if (m_thickness <= 0 || width <= 0)
            return;
        // The line is centred in its height: 12 high and 0.5 thick, it starts 5.75 below the top.
        painter.fillRect(QRectF(at.x(), at.y() + (height - m_thickness) / 2, width, m_thickness), m_color);
    }

private:
    qreal m_thickness;
    QColor m_color;
};

class RuleNode : public Node
{
public:
    RuleNode(qreal height, qreal thickness, QColor color, std::optional<qreal> length)
        : m_height(size(height)), m_thickness(size(thickness)), m_color(color)
    {
        if (length)
            m_length = size(*length);
    }
    // Without a length the rule has no width of its own and relies on its parent to hand it one,
    // as a stretching column does.
    qreal naturalWidth(Context &) const override { return m_length.value_or(0); }
    std::unique_ptr<Laid> layout(Context &, qreal width) const override
    {
        // A given length is an upper limit and never reaches beyond the width on offer.
        const qreal w = m_length ? std::min(*m_length, width) : width;
        // A line thicker than the requested height raises the height, so it does not run into its
        // neighbours.
        return std::make_unique<LaidRule>(w, std::max(m_height, m_thickness), m_thickness, m_color);
    }

private:
    qreal m_height;
    qreal m_thickness;
    QColor m_color;
    std::optional<qreal> m_length;
};

class LaidImage : public Laid
{
public:
    LaidImage(qreal width, qreal height, const QImage &image, Align align)
        : Laid(width, height), m_image(image), m_align(align) {}

    void paint(QPainter &painter, QPointF at, Span) const override
    {
        if (m_image.isNull() || width <= 0 || height <= 0)
            return;
        // The picture keeps its proportions and the rest of the box stays empty. A 400 by 100
        // picture in a box of 150 by 50 becomes 150 by 37.5, with 6.25 above and below.
        QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(width, height), Qt::KeepAspectRatio);
        const QRectF target(at.x() + alignedX(m_align, width - fitted.width()),
                            at.y() + (height - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
    Align m_align;
};

class ImageNode : public Node
{
public:
    ImageNode(QImage image, QSizeF box, Align align) : m_box(size(box.width()), size(box.height())), m_align(align)
    {
        // The node then holds no picture. Its box still takes up space, and painting skips it.
        if (image.isNull() || image.width() <= 0 || image.height() <= 0)
            return;
        // The document keeps the picture at about 300 dpi of its box: a large photo would
        // otherwise go into the file at full size.
        const QSize cap = (m_box * (300.0 / 72.0)).toSize().expandedTo(QSize(1, 1));
        // Pictures are only ever made smaller. A box of 150 by 50 allows 625 by 208 pixels, so a
        // picture of 2500 by 500 is stored as 625 by 125.
        if (image.width() > cap.width() || image.height() > cap.height())
            image = image.scaled(cap, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_image = std::move(image);
    }
    qreal naturalWidth(Context &) const override { return m_box.width(); }
    std::unique_ptr<Laid> layout(Context &, qreal width) const override
    {
        // In a narrow place only the width shrinks. The height stays that of the box, so it does
        // not depend on the width on offer.
        return std::make_unique<LaidImage>(std::min(m_box.width(), width), m_box.height(), m_image, m_align);
    }

private:
    QImage m_image;
    QSizeF m_box;
    Align m_align;
};

// ---------------------------------------------------------------- containers

struct Placed
{
    std::unique_ptr<Laid> laid;
    // Relative to the top left corner of the container, not to the page.
    QPointF at;
};

// The lowest bottom edge of the children, or 0 when there are none.
qreal contentHeight(const std::vector<Placed> &children)
{
    qreal bottom = 0;
    for (const Placed &child : children)
        bottom = std::max(bottom, child.at.y() + child.laid->height);
    return bottom;
}

// Children the span does not meet are skipped. A child measures from its own top, so the span is
// converted with below() before it is passed on.
void paintChildren(const std::vector<Placed> &children, QPainter &painter, QPointF at, Span span)
{
    for (const Placed &child : children) {
        const qreal top = child.at.y();
        if (span.meets(top, top + child.laid->height))
            child.laid->paint(painter, at + child.at, span.below(top));
    }
}

class LaidColumn : public Laid
{
public:
    // The height is taken from the children before they are moved into the member, which works
    // because the base is initialised first.
    LaidColumn(qreal width, std::vector<Placed> children)
        : Laid(width, contentHeight(children)), m_children(std::move(children)) {}

    void paint(QPainter &painter, QPointF at, Span span) const override { paintChildren(m_children, painter, at, span); }
    // A column can be cut above each child and wherever the child itself allows. The first child's
    // top is included, so users must expect a break at the very start.
    void breaks(std::vector<qreal> &out, qreal offset) const override
    {
        for (const Placed &child : m_children) {
            out.push_back(offset + child.at.y());
            child.laid->breaks(out, offset + child.at.y());
        }
    }
    // A column in the flow is transparent: its children's pieces flow on their own.
    void slices(std::vector<Slice> &out, qreal x) const override
    {
        // Only the horizontal offset is passed on. Vertical positions can be dropped because the
        // children follow each other without gaps, and stacking their slices gives the same
        // result.
        for (const Placed &child : m_children)
            child.laid->slices(out, x + child.at.x());
    }

private:
    std::vector<Placed> m_children;
};

class ColumnNode : public Node
{
public:
    ColumnNode(std::vector<Block> children, CrossAlign align) : m_children(std::move(children)), m_align(align) {}

    qreal naturalWidth(Context &context) const override
    {
        qreal widest = 0;
        for (const Block &child : m_children)
            widest = std::max(widest, child.node().naturalWidth(context));
        return widest;
    }

    std::unique_ptr<Laid> layout(Context &context, qreal width) const override
    {
        std::vector<Placed> placed;
        placed.reserve(m_children.size());
        qreal y = 0;
        for (const Block &child : m_children) {
            qreal childWidth = width;
            // Without stretching a child gets its natural width at most, which leaves free space
            // to align it in.
            if (m_align != CrossAlign::stretch)
                childWidth = std::min(width, child.node().naturalWidth(context));
            std::unique_ptr<Laid> laid = child.node().layout(context, childWidth);
            qreal x = 0;
            if (m_align == CrossAlign::center)
                x = (width - laid->width) / 2;
            else if (m_align == CrossAlign::end)
                x = width - laid->width;
            // Read before the next line moves the laid child away.
            const qreal height = laid->height;
            placed.push_back(Placed{std::move(laid), QPointF(x, y)});
            y += height;
        }
        return std::make_unique<LaidColumn>(width, std::move(placed));
    }

private:
    std::vector<Block> m_children;
    CrossAlign m_align;
};

// Keeps the base class's slices(), so a row enters the page flow as one piece. Its breaks are used
// when that piece has to be cut.
class LaidRow : public Laid
{
public:
    LaidRow(qreal width, qreal height, std::vector<Placed> children)
        : Laid(width, height), m_children(std::move(children)) {}

    void paint(QPainter &painter, QPointF at, Span span) const override { paintChildren(m_children, painter, at, span); }
    // A cut may go where it crosses no child's line: inside every child it meets, at one of
    // that child's own breaks.
    void breaks(std::vector<qreal> &out, qreal offset) const override
    {
        // Each child's own breaks are kept apart and sorted, since the binary search below needs
        // them in order.
        std::vector<std::vector<qreal>> own(m_children.size());
        std::vector<qreal> candidates;
        for (size_t i = 0; i < m_children.size(); ++i) {
            m_children[i].laid->breaks(own[i], m_children[i].at.y());
            std::sort(own[i].begin(), own[i].end());
            candidates.insert(candidates.end(), own[i].begin(), own[i].end());
            // The edges of a child also count, so a row can be cut just below a short child if its
            // taller neighbour has a break there.
            candidates.push_back(m_children[i].at.y());
            candidates.push_back(m_children[i].at.y() + m_children[i].laid->height);
        }
        std::sort(candidates.begin(), candidates.end());
        // With lines of 10 in one child and of 15 in another, both 30 high, 10, 15 and 20 each
        // cross a line of the other child and no cut is left. If both have lines of 10, the cuts
        // are 10 and 20. A position shared by two children is reported twice.
        for (const qreal y : candidates) {
            bool clean = true;
            for (size_t i = 0; i < m_children.size() && clean; ++i) {
                const qreal top = m_children[i].at.y();
                const qreal bottom = top + m_children[i].laid->height;
                // At its edges or outside them, a cut does not touch the child.
                if (y <= top + kEpsilon || y >= bottom - kEpsilon)
                    continue;
                // Positions are sums of fractions, so two breaks count as equal within the
                // tolerance.
                const auto hit = std::lower_bound(own[i].begin(), own[i].end(), y - kEpsilon);
                clean = hit != own[i].end() && *hit <= y + kEpsilon;
            }
            // A cut at the top or bottom edge of the row would leave one side empty.
            if (clean && y > kEpsilon && y < height - kEpsilon)
                out.push_back(offset + y);
        }
    }

private:
    std::vector<Placed> m_children;
};

// Marks a child that takes a share of a row's free width. Outside a row it lays out just like the
// child it wraps.
class ExpandedNode : public Node
{
public:
    ExpandedNode(Block child, int flex) : m_child(std::move(child)), m_flex(std::max(1, flex)) {}
    qreal naturalWidth(Context &context) const override { return m_child.node().naturalWidth(context); }
    std::unique_ptr<Laid> layout(Context &context, qreal width) const override
    {
        return m_child.node().layout(context, width);
    }
    // A row reads this from its direct children. Boxes and kept blocks do not pass it on, so
    // expanded() has to be the outermost wrapper.
    int flex() const override { return m_flex; }

private:
    Block m_child;
    int m_flex;
};

class RowNode : public Node
{
public:
    RowNode(std::vector<Block> children, MainAlign main, VAlign cross, qreal spacing)
        : m_children(std::move(children)), m_main(main), m_cross(cross), m_spacing(size(spacing)) {}

    qreal naturalWidth(Context &context) const override
    {
        qreal total = 0;
        for (const Block &child : m_children)
            total += child.node().naturalWidth(context);
        return total + gaps();
    }

    std::unique_ptr<Laid> layout(Context &context, qreal width) const override
    {
        const size_t count = m_children.size();
        // The gaps come off first: three children with a spacing of 10 in a width of 300 share
        // 280.
        const qreal available = std::max<qreal>(0, width - gaps());
        std::vector<qreal> widths(count, 0);
        int flexTotal = 0;
        qreal fixedTotal = 0;
        for (size_t i = 0; i < count; ++i) {
            const Node &node = m_children[i].node();
            if (node.flex() > 0) {
                flexTotal += node.flex();
            } else {
                widths[i] = std::min(available, node.naturalWidth(context));
                fixedTotal += widths[i];
            }
        }
        // Too wide together: every child gives up the same share of its width.
        if (fixedTotal > available && fixedTotal > 0) {
            // With 280 available, children of 200 and 150 are scaled by 0.8 to 160 and 120.
            // Expanded children still have width 0 at this point and end up with 0, since nothing
            // is free.
            const qreal scale = available / fixedTotal;
            for (size_t i = 0; i < count; ++i)
                widths[i] *= scale;
            fixedTotal = available;
        }
        qreal free = available - fixedTotal;
        if (flexTotal > 0) {
            // The free width is divided by flex: 120 free with flex 1 and 2 gives 40 and 80.
            for (size_t i = 0; i < count; ++i)
                if (const int flex = m_children[i].node().flex(); flex > 0)
                    widths[i] = free * flex / flexTotal;
            // Expanded children use up the free width, so the main alignment has no effect in a
            // row that has one.
            free = 0;
        }

        qreal x = 0;
        qreal gap = m_spacing;
        // Free space goes before the children or between them. With spaceBetween, 100 free, three
        // children and a spacing of 8, each gap is 8 + 50 = 58. A single child stays at the start.
        switch (m_main) {
        case MainAlign::start: break;
        case MainAlign::center: x = free / 2; break;
        case MainAlign::end: x = free; break;
        case MainAlign::spaceBetween:
            if (count > 1)
                gap += free / qreal(count - 1);
            break;
        }

        std::vector<Placed> placed;
        placed.reserve(count);
        qreal height = 0;
        for (size_t i = 0; i < count; ++i) {
            std::unique_ptr<Laid> laid = m_children[i].node().layout(context, widths[i]);
            height = std::max(height, laid->height);
            placed.push_back(Placed{std::move(laid), QPointF(x, 0)});
            // Moves on by the width assigned to the child, even if it was laid out narrower, so
            // its neighbours keep their places.
            x += widths[i] + gap;
        }
        // A second pass is needed because the row's height is known only after the last child has
        // been laid out.
        for (Placed &child : placed) {
            const qreal free = height - child.laid->height;
            child.at.setY(m_cross == VAlign::top ? 0 : m_cross == VAlign::center ? free / 2 : free);
        }
        return std::make_unique<LaidRow>(width, height, std::move(placed));
    }

private:
    qreal gaps() const { return m_children.size() > 1 ? m_spacing * qreal(m_children.size() - 1) : 0; }

    std::vector<Block> m_children;
    MainAlign m_main;
    VAlign m_cross;
    qreal m_spacing;
};

class LaidBox : public Laid
{
public:
    LaidBox(qreal width, qreal height, std::unique_ptr<Laid> child, QPointF childAt, const BoxStyle &style)
        : Laid(width, height), m_child(std::move(child)), m_childAt(childAt), m_style(style) {}

    // Fill and border ignore the span and are drawn at the box's full size on each call. Only the
    // child is limited to the span.
    void paint(QPainter &painter, QPointF at, Span span) const override
    {
        const bool border = m_style.border.isValid() && m_style.borderWidth > 0;
        if (m_style.fill.isValid() || border) {
            // A pen draws half its width on each side of the outline. Moving the outline in by
            // half the border keeps the stroke within the box.
            const qreal inset = border ? m_style.borderWidth / 2 : 0;
            const QRectF rect = QRectF(at, QSizeF(width, height)).adjusted(inset, inset, -inset, -inset);
            // Pen and brush are restored before the child is painted, so the decoration does not
            // affect it.
            painter.save();
            painter.setPen(border ? QPen(m_style.border, m_style.borderWidth) : QPen(Qt::NoPen));
            painter.setBrush(m_style.fill.isValid() ? QBrush(m_style.fill) : QBrush(Qt::NoBrush));
            if (m_style.radius > 0)
                painter.drawRoundedRect(rect, m_style.radius, m_style.radius);
            else
                painter.drawRect(rect);
            painter.restore();
        }
        m_child->paint(painter, at + m_childAt, span.below(m_childAt.y()));
    }
    void breaks(std::vector<qreal> &out, qreal offset) const override
    {
        m_child->breaks(out, offset + m_childAt.y());
    }
    // Without decoration a box is an indent and flows like its content.
    void slices(std::vector<Slice> &out, qreal x) const override
    {
        // A decorated box stays one piece, because its fill or border has to surround the content
        // as a whole.
        if (decorated()) {
            Laid::slices(out, x);
            return;
        }
        // The padding above becomes empty space in the flow. With padding of 12 on each side, this
        // gives a spacer of 12, the child's slices moved right by 12, and another spacer of 12.
        if (m_childAt.y() > 0)
            out.push_back(Slice{&m_top, 0, x, m_childAt.y(), Slice::Kind::spacer});
        m_child->slices(out, x + m_childAt.x());
        const qreal below = height - m_childAt.y() - m_child->height;
        if (below > 0)
            out.push_back(Slice{&m_top, 0, x, below, Slice::Kind::spacer});
    }

private:
    bool decorated() const
    {
        // A minimum height counts as decoration even if nothing is drawn, so such a box is also
        // kept as one piece.
        return m_style.fill.isValid() || (m_style.border.isValid() && m_style.borderWidth > 0) || m_style.minHeight;
    }

    std::unique_ptr<Laid> m_child;
    QPointF m_childAt;
    BoxStyle m_style;
    // Stands in as the owner of both padding slices. They carry their own heights, so its size of
    // 0 does not matter, and it lives as long as the box.
    LaidSpacer m_top{0, 0};
};

class BoxNode : public Node
{
public:
    BoxNode(Block child, BoxStyle style) : m_child(std::move(child)), m_style(std::move(style))
    {
        // The measures are normalised once here, so layout and painting can use them without
        // further checks.
        m_style.padding = margins(m_style.padding);
        m_style.borderWidth = size(m_style.borderWidth);
        m_style.radius = size(m_style.radius);
        // A width that is not a number fixes nothing.
        if (m_style.width)
            m_style.width = std::isfinite(*m_style.width) ? std::optional(size(*m_style.width)) : std::nullopt;
        if (m_style.minHeight)
            m_style.minHeight = size(*m_style.minHeight);
    }

    qreal naturalWidth(Context &context) const override
    {
        // A fixed width replaces the content's width and already includes the padding.
        if (m_style.width)
            return *m_style.width;
        return m_child.node().naturalWidth(context) + m_style.padding.left() + m_style.padding.right();
    }

    std::unique_ptr<Laid> layout(Context &context, qreal width) const override
    {
        // A fixed width gives way when less is on offer. A box of 100 with padding of 8 left and
        // right lays its child out at 84.
        const qreal outer = m_style.width ? std::min(*m_style.width, width) : width;
        const QMarginsF &pad = m_style.padding;
        std::unique_ptr<Laid> child =
            m_child.node().layout(context, std::max<qreal>(0, outer - pad.left() - pad.right()));
        qreal height = child->height + pad.top() + pad.bottom();
        // The minimum only raises the height; taller content still makes the box grow.
        if (m_style.minHeight)
            height = std::max(height, *m_style.minHeight);
        return std::make_unique<LaidBox>(outer, height, std::move(child), QPointF(pad.left(), pad.top()), m_style);
    }

private:
    Block m_child;
    BoxStyle m_style;
};

// ---------------------------------------------------------------- kept together

// One piece for the pager, however many its child would give; cut, when it must be, where the
// child allows.
class LaidKept : public Laid
{
public:
    // Width and height are copied from the child before it is moved into the member.
    explicit LaidKept(std::unique_ptr<Laid> child) : Laid(child->width, child->height), m_child(std::move(child)) {}

    // The child sits at the same origin as this wrapper, so position, span and breaks pass through
    // unchanged.
    void paint(QPainter &painter, QPointF at, Span span) const override { m_child->paint(painter, at, span); }
    void breaks(std::vector<qreal> &out, qreal offset) const override { m_child->breaks(out, offset); }

private:
    std::unique_ptr<Laid> m_child;
};

class KeepNode : public Node
{
public:
    explicit KeepNode(Block child) : m_child(std::move(child)) {}
    qreal naturalWidth(Context &context) const override { return m_child.node().naturalWidth(context); }
    std::unique_ptr<Laid> layout(Context &context, qreal width) const override
    {
        return std::make_unique<LaidKept>(m_child.node().layout(context, width));
    }

private:
    Block m_child;
};

// Stands for an absent block: it needs no width and adds no height, so containers need no test for
// a missing child.
class EmptyNode : public Node
{
public:
    qreal naturalWidth(Context &) const override { return 0; }
    std::unique_ptr<Laid> layout(Context &, qreal width) const override
    {
        return std::make_unique<LaidSpacer>(width, 0);
    }
};

// Margins that leave at least an inch of page for the content.
QMarginsF pageMargins(const QMarginsF &requested)
{
    QMarginsF m = margins(requested);
    const auto fit = [](qreal &a, qreal &b, qreal extent) {
        // The limit for both margins together is the page's extent less 72 points. Across A4 that
        // is about 523, so two margins of 523 are halved to about 261.5 each. Scaling both keeps
        // their proportion.
        const qreal most = extent - 72;
        if (a + b > most) {
            const qreal scale = most / (a + b);
            a *= scale;
            b *= scale;
        }
    };
    // Copied into variables because the lambda changes its arguments through references.
    qreal left = m.left(), right = m.right(), top = m.top(), bottom = m.bottom();
    fit(left, right, kA4Width);
    fit(top, bottom, kA4Height);
    return QMarginsF(left, top, right, bottom);
}

} // namespace
} // namespace detail

// A block has a node from the start, so node() can be used without a null check. The next
// constructor keeps this up for a null pointer.
Block::Block() : m_node(std::make_shared<detail::EmptyNode>()) {}
Block::Block(std::shared_ptr<const detail::Node> node)
    : m_node(node ? std::move(node) : std::make_shared<detail::EmptyNode>()) {}

Block text(QString text, Font font, Align align)
{
    return Block(std::make_shared<detail::TextNode>(std::move(text), std::move(font), align));
}

Block column(std::vector<Block> children, CrossAlign align)
{
    return Block(std::make_shared<detail::ColumnNode>(std::move(children), align));
}

Block row(std::vector<Block> children, MainAlign main, VAlign cross, qreal spacing)
{
    return Block(std::make_shared<detail::RowNode>(std::move(children), main, cross, spacing));
}

// A flex below 1 is raised to 1 by the node, so an expanded child always takes part in sharing the
// free width.
Block expanded(Block child, int flex) { return Block(std::make_shared<detail::ExpandedNode>(std::move(child), flex)); }

Block box(Block child, BoxStyle style)
{
    return Block(std::make_shared<detail::BoxNode>(std::move(child), std::move(style)));
}

// Just a box without decoration, so the content inside can still flow over pages.
Block padded(Block child, QMarginsF margins)
{
    BoxStyle style;
    style.padding = margins;
    return box(std::move(child), style);
}

Block rule(qreal height, qreal thickness, QColor color, std::optional<qreal> length)
{
    return Block(std::make_shared<detail::RuleNode>(height, thickness, color, length));
}

Block spacer(qreal height) { return Block(std::make_shared<detail::SpacerNode>(height)); }

Block image(QImage image, QSizeF box, Align align)
{
    return Block(std::make_shared<detail::ImageNode>(std::move(image), box, align));
}

Block table(Table table) { return Block(detail::tableNode(std::move(table))); }

Block keepTogether(Block child) { return Block(std::make_shared<detail::KeepNode>(std::move(child))); }

// Returns the bytes of the finished document. Throws a TolvarError if painting cannot start, and
// then no partial document is returned.
QByteArray render(const std::vector<Block> &content, const Page &page, const QString &title)
{
    // Done before the first layout, because text is measured with these fonts and line breaks
    // depend on the measurements.
    Style::loadFonts();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // Writer and painter live in an inner scope, so they are finished and gone before the
        // bytes are returned.
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Tolvar Hours"));
        writer.setTitle(title);
        // At 72 dpi one painter unit is one point, which lets layout sizes go to the painter
        // unscaled.
        writer.setResolution(72);
        // The page itself has no margins. They are part of the area given to the pager, so
        // positions count from the corner of the paper.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Point));
        QPainter painter;
        if (!painter.begin(&writer))
            throw TolvarError(QStringLiteral("Could not start the PDF document"));
        painter.setRenderHint(QPainter::Antialiasing);

        const QMarginsF m = detail::pageMargins(page.margins);
        const QRectF area(m.left(), m.top(), kA4Width - m.left() - m.right(), kA4Height - m.top() - m.bottom());
        // Declared before the loop because laid texts refer to its faces, and it measures against
        // the device that will be painted on.
        detail::Context context(&writer);
        detail::Pager pager(writer, painter, area);
        // Each top-level block is laid out, placed and released before the next one.
        for (const Block &block : content) {
            const std::unique_ptr<detail::Laid> laid = block.node().layout(context, area.width());
            std::vector<detail::Slice> slices;
            laid->slices(slices, 0);
            for (const detail::Slice &slice : slices)
                pager.add(slice);
            // Must run while laid is still alive, because the slices hold plain pointers into it.
            pager.finish();
        }
        // Ends painting while the writer still exists, which completes the document in the buffer.
        painter.end();
    }
    return bytes;
}

} // namespace PdfFlow

} // namespace tolvar
