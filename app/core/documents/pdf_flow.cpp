#include "core/documents/pdf_flow.h"

#include "core/backend/api_exception.h"
#include "core/style/fonts.h"

#include <QBuffer>
#include <QHash>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPageLayout>
#include <QRawFont>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace PdfFlow {
namespace detail {
namespace {

constexpr qreal kEpsilon = 0.01;

// Sizes come from callers' figures; a negative or non-finite one counts as 0.
qreal size(qreal value) { return std::isfinite(value) && value > 0 ? value : 0; }

QMarginsF margins(const QMarginsF &m)
{
    return QMarginsF(size(m.left()), size(m.top()), size(m.right()), size(m.bottom()));
}

} // namespace

// One face of the bundled font with its metrics on the document's device. Long tables measure
// the same short texts over and over; the face answers most of it from what it has seen.
struct Face
{
    QFont font;
    QFontMetricsF metrics;
    qreal ascent;
    qreal lineHeight;
    QColor color;

    // The exact width of a line of text as it will be drawn.
    qreal width(const QString &text) const
    {
        if (const auto it = m_widths.constFind(text); it != m_widths.constEnd())
            return *it;
        qreal measured = 0;
        if (const std::optional<QList<QPointF>> advances = glyphAdvances(text))
            for (const QPointF &advance : *advances)
                measured += advance.x();
        else
            measured = metrics.horizontalAdvance(text);
        if (m_widths.size() < 8192)
            m_widths.insert(text, measured);
        return measured;
    }

    // Whether a line of text fits into `limit`. The sum of the characters' own advances decides
    // when it is clearly below; kerning only ever moves a line by a fraction of a point.
    bool fits(const QString &text, qreal limit) const
    {
        qreal sum = 0;
        for (const QChar c : text) {
            const char16_t code = c.unicode();
            if (code >= m_advances.size())
                return width(text) <= limit + kEpsilon;
            qreal &advance = m_advances[code];
            if (advance < 0)
                advance = metrics.horizontalAdvance(c);
            sum += advance;
        }
        if (sum <= limit - 1)
            return true;
        return width(text) <= limit + kEpsilon;
    }

    // The glyphs of a line at their kerned positions, from the font as it stands; none when the
    // line needs shaping. Drawing a long table's cells this way skips shaping every cell again,
    // which is most of the time a long report takes. One glyph per letter, never a ligature:
    // "Office" reads back, and is found and copied, as its six letters.
    std::optional<QGlyphRun> glyphRun(const QString &text) const
    {
        const QList<quint32> glyphs = glyphIndexes(text);
        if (glyphs.isEmpty())
            return std::nullopt;
        const QList<QPointF> advances =
            raw.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics | QRawFont::KernedAdvances);
        QList<QPointF> positions;
        positions.reserve(glyphs.size());
        qreal x = 0;
        for (const QPointF &advance : advances) {
            positions.append(QPointF(x, 0));
            x += advance.x();
        }
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        return run;
    }

    QRawFont raw;
    mutable QHash<QString, qreal> m_widths;
    mutable std::array<qreal, 256> m_advances = makeUnknown();

private:
    // A glyph for every character of a plain Latin line; empty otherwise (and for empty text).
    QList<quint32> glyphIndexes(const QString &text) const
    {
        if (!raw.isValid() || text.isEmpty() || !plainLatin(text))
            return {};
        QList<quint32> glyphs = raw.glyphIndexesForString(text);
        if (glyphs.size() != text.size() || glyphs.contains(0u))
            return {};
        return glyphs;
    }

    // The advances the glyph run draws with, so a line is measured as it is drawn.
    std::optional<QList<QPointF>> glyphAdvances(const QString &text) const
    {
        const QList<quint32> glyphs = glyphIndexes(text);
        if (glyphs.isEmpty())
            return std::nullopt;
        return raw.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics | QRawFont::KernedAdvances);
    }

    // Latin letters, digits and signs: text that is drawn as its characters' glyphs with
    // kerning and nothing else.
    static bool plainLatin(const QString &text)
    {
        for (const QChar ch : text) {
            const char16_t c = ch.unicode();
            if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || c >= 0x250)
                return false;
        }
        return true;
    }

    static std::array<qreal, 256> makeUnknown()
    {
        std::array<qreal, 256> out;
        out.fill(-1);
        return out;
    }
};

// What one rendering shares: the device that fonts are measured on and the faces in use.
class Context
{
public:
    explicit Context(QPaintDevice *device) : m_device(device) {}

    QPaintDevice *device() const { return m_device; }

    const Face &face(const Font &font)
    {
        const qreal pointSize = std::isfinite(font.size) && font.size >= 1 ? font.size : 1;
        const auto key = std::make_tuple(pointSize, font.bold, font.italic, font.color.rgba());
        auto it = m_faces.find(key);
        if (it != m_faces.end())
            return *it->second;
        QFont qfont(Style::uiFamily());
        qfont.setPointSizeF(pointSize);
        qfont.setWeight(font.bold ? QFont::Bold : QFont::Normal);
        qfont.setItalic(font.italic);
        qfont.setHintingPreference(QFont::PreferNoHinting);
        QFontMetricsF metrics(qfont, m_device);
        QRawFont raw = QRawFont::fromFont(qfont);
        raw.setPixelSize(pointSize); // one point is one unit of the document
        auto face =
            std::make_unique<Face>(Face{qfont, metrics, metrics.ascent(), metrics.lineSpacing(), font.color, raw, {}});
        return *m_faces.emplace(key, std::move(face)).first->second;
    }

private:
    QPaintDevice *m_device;
    std::map<std::tuple<qreal, bool, bool, QRgb>, std::unique_ptr<Face>> m_faces;
};

// The part of a block a page shows, as offsets from the block's top. Text is drawn in the part
// where its line begins, so a cut never writes a line twice; lines, fills and pictures are drawn
// in every part they reach (the page clips them).
struct Span
{
    qreal from = -std::numeric_limits<qreal>::infinity();
    qreal to = std::numeric_limits<qreal>::infinity();

    bool meets(qreal top, qreal bottom) const { return bottom > from && top < to; }
    bool starts(qreal top) const { return top >= from - kEpsilon && top < to - kEpsilon; }
    Span below(qreal offset) const { return Span{from - offset, to - offset}; }
};

// A piece of the top-level flow that the pager places whole (or cuts when it is taller than a
// page): a line of text, a table row, or an atomic block.
class Laid;
struct Slice
{
    enum class Kind : quint8 { content, spacer, header };
    const Laid *owner;
    int index;
    qreal x;
    qreal height;
    Kind kind = Kind::content;
    const Laid *repeat = nullptr; // a table whose header row starts every page this slice begins
    qreal keep = 0;               // a header keeps this much of what follows on its page
};

// A block laid out at a width.
class Laid
{
public:
    Laid(qreal width, qreal height) : width(width), height(height) {}
    virtual ~Laid() = default;

    virtual void paint(QPainter &painter, QPointF at, Span span) const = 0;
    // Offsets from the top where a cut would not cross a line of text or a table row.
    virtual void breaks(std::vector<qreal> &out, qreal offset) const { Q_UNUSED(out) Q_UNUSED(offset) }
    // The block's pieces for the top-level flow; by default the block is one piece.
    virtual void slices(std::vector<Slice> &out, qreal x) const { out.push_back(Slice{this, 0, x, height}); }
    virtual void paintSlice(QPainter &painter, int index, QPointF at, Span span) const
    {
        Q_UNUSED(index)
        paint(painter, at, span);
    }
    virtual std::vector<qreal> sliceBreaks(int index) const
    {
        Q_UNUSED(index)
        std::vector<qreal> out;
        breaks(out, 0);
        return out;
    }
    // Tables: the header row, and the line that closes a run of rows at the end of a page.
    virtual qreal headerHeight() const { return 0; }
    virtual void paintHeader(QPainter &painter, QPointF at) const { Q_UNUSED(painter) Q_UNUSED(at) }
    virtual void closeRun(QPainter &painter, QPointF bottomLeft) const { Q_UNUSED(painter) Q_UNUSED(bottomLeft) }
    virtual bool hasRuns() const { return false; }

    const qreal width;
    const qreal height;
};

class Node
{
public:
    virtual ~Node() = default;
    virtual qreal naturalWidth(Context &context) const = 0;
    virtual std::unique_ptr<Laid> layout(Context &context, qreal width) const = 0;
    virtual int flex() const { return 0; }
};

namespace {

// ---------------------------------------------------------------- text

struct Line
{
    QString text;
    qreal width = -1; // measured when alignment needs it
};

qreal alignedX(Align align, qreal free)
{
    switch (align) {
    case Align::start: return 0;
    case Align::center: return free / 2;
    case Align::end: return free;
    }
    return 0;
}

QString withoutTrailingSpace(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

// The paragraphs of a text (its own line breaks kept), each wrapped to `width`.
void wrap(Context &context, const Face &face, const QString &text, qreal width, std::vector<Line> &out)
{
    const qreal limit = std::max<qreal>(width, 1);
    qsizetype start = 0;
    for (;;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        const bool last = end < 0;
        if (last)
            end = text.size();
        QString paragraph = text.mid(start, end - start);
        if (paragraph.endsWith(QLatin1Char('\r')))
            paragraph.chop(1);
        if (face.fits(paragraph, limit)) {
            out.push_back(Line{paragraph});
        } else {
            QTextLayout layout(paragraph, face.font, context.device());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            qsizetype taken = 0;
            for (;;) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                line.setLineWidth(limit);
                if (line.textLength() <= 0)
                    break;
                const QString piece = withoutTrailingSpace(paragraph.mid(line.textStart(), line.textLength()));
                out.push_back(Line{piece});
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
    if (line.text.isEmpty())
        return;
    painter.setPen(face.color);
    qreal offset = 0;
    if (align != Align::start)
        offset = alignedX(align, std::max<qreal>(0, width - (line.width >= 0 ? line.width : face.width(line.text))));
    const QPointF baseline(x + offset, top + face.ascent);
    if (const std::optional<QGlyphRun> run = face.glyphRun(line.text)) {
        painter.drawGlyphRun(baseline, *run);
    } else {
        painter.setFont(face.font);
        painter.drawText(baseline, line.text);
    }
}

class LaidText : public Laid
{
public:
    LaidText(qreal width, const Face &face, std::vector<Line> lines, Align align)
        : Laid(width, face.lineHeight * qreal(lines.size())), m_face(face), m_lines(std::move(lines)), m_align(align)
    {
    }

    void paint(QPainter &painter, QPointF at, Span span) const override
    {
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const qreal top = m_face.lineHeight * qreal(i);
            if (span.starts(top))
                drawLine(painter, m_face, m_lines[i], at.x(), at.y() + top, width, m_align);
        }
    }
    void breaks(std::vector<qreal> &out, qreal offset) const override
    {
        for (size_t i = 1; i < m_lines.size(); ++i)
            out.push_back(offset + m_face.lineHeight * qreal(i));
    }
    void slices(std::vector<Slice> &out, qreal x) const override
    {
        for (size_t i = 0; i < m_lines.size(); ++i)
            out.push_back(Slice{this, int(i), x, m_face.lineHeight});
    }
    void paintSlice(QPainter &painter, int index, QPointF at, Span span) const override
    {
        if (span.starts(0))
            drawLine(painter, m_face, m_lines[size_t(index)], at.x(), at.y(), width, m_align);
    }
    std::vector<qreal> sliceBreaks(int) const override { return {}; }

private:
    const Face &m_face;
    std::vector<Line> m_lines;
    Align m_align;
};

class TextNode : public Node
{
public:
    TextNode(QString text, Font font, Align align) : m_text(std::move(text)), m_font(std::move(font)), m_align(align) {}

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
        if (m_thickness <= 0 || width <= 0)
            return;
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
    qreal naturalWidth(Context &) const override { return m_length.value_or(0); }
    std::unique_ptr<Laid> layout(Context &, qreal width) const override
    {
        const qreal w = m_length ? std::min(*m_length, width) : width;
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
        if (image.isNull() || image.width() <= 0 || image.height() <= 0)
            return;
        // The document keeps the picture at about 300 dpi of its box: a large photo would
        // otherwise go into the file at full size.
        const QSize cap = (m_box * (300.0 / 72.0)).toSize().expandedTo(QSize(1, 1));
        if (image.width() > cap.width() || image.height() > cap.height())
            image = image.scaled(cap, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_image = std::move(image);
    }
    qreal naturalWidth(Context &) const override { return m_box.width(); }
    std::unique_ptr<Laid> layout(Context &, qreal width) const override
    {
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
    QPointF at;
};

qreal contentHeight(const std::vector<Placed> &children)
{
    qreal bottom = 0;
    for (const Placed &child : children)
        bottom = std::max(bottom, child.at.y() + child.laid->height);
    return bottom;
}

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
    LaidColumn(qreal width, std::vector<Placed> children)
        : Laid(width, contentHeight(children)), m_children(std::move(children)) {}

    void paint(QPainter &painter, QPointF at, Span span) const override { paintChildren(m_children, painter, at, span); }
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
            if (m_align != CrossAlign::stretch)
                childWidth = std::min(width, child.node().naturalWidth(context));
            std::unique_ptr<Laid> laid = child.node().layout(context, childWidth);
            qreal x = 0;
            if (m_align == CrossAlign::center)
                x = (width - laid->width) / 2;
            else if (m_align == CrossAlign::end)
                x = width - laid->width;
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
        std::vector<std::vector<qreal>> own(m_children.size());
        std::vector<qreal> candidates;
        for (size_t i = 0; i < m_children.size(); ++i) {
            m_children[i].laid->breaks(own[i], m_children[i].at.y());
            std::sort(own[i].begin(), own[i].end());
            candidates.insert(candidates.end(), own[i].begin(), own[i].end());
            candidates.push_back(m_children[i].at.y());
            candidates.push_back(m_children[i].at.y() + m_children[i].laid->height);
        }
        std::sort(candidates.begin(), candidates.end());
        for (const qreal y : candidates) {
            bool clean = true;
            for (size_t i = 0; i < m_children.size() && clean; ++i) {
                const qreal top = m_children[i].at.y();
                const qreal bottom = top + m_children[i].laid->height;
                if (y <= top + kEpsilon || y >= bottom - kEpsilon)
                    continue;
                const auto hit = std::lower_bound(own[i].begin(), own[i].end(), y - kEpsilon);
                clean = hit != own[i].end() && *hit <= y + kEpsilon;
            }
            if (clean && y > kEpsilon && y < height - kEpsilon)
                out.push_back(offset + y);
        }
    }

private:
    std::vector<Placed> m_children;
};

class ExpandedNode : public Node
{
public:
    ExpandedNode(Block child, int flex) : m_child(std::move(child)), m_flex(std::max(1, flex)) {}
    qreal naturalWidth(Context &context) const override { return m_child.node().naturalWidth(context); }
    std::unique_ptr<Laid> layout(Context &context, qreal width) const override
    {
        return m_child.node().layout(context, width);
    }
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
            const qreal scale = available / fixedTotal;
            for (size_t i = 0; i < count; ++i)
                widths[i] *= scale;
            fixedTotal = available;
        }
        qreal free = available - fixedTotal;
        if (flexTotal > 0) {
            for (size_t i = 0; i < count; ++i)
                if (const int flex = m_children[i].node().flex(); flex > 0)
                    widths[i] = free * flex / flexTotal;
            free = 0;
        }

        qreal x = 0;
        qreal gap = m_spacing;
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
            x += widths[i] + gap;
        }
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

    void paint(QPainter &painter, QPointF at, Span span) const override
    {
        const bool border = m_style.border.isValid() && m_style.borderWidth > 0;
        if (m_style.fill.isValid() || border) {
            const qreal inset = border ? m_style.borderWidth / 2 : 0;
            const QRectF rect = QRectF(at, QSizeF(width, height)).adjusted(inset, inset, -inset, -inset);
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
        if (decorated()) {
            Laid::slices(out, x);
            return;
        }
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
        return m_style.fill.isValid() || (m_style.border.isValid() && m_style.borderWidth > 0) || m_style.minHeight;
    }

    std::unique_ptr<Laid> m_child;
    QPointF m_childAt;
    BoxStyle m_style;
    LaidSpacer m_top{0, 0};
};

class BoxNode : public Node
{
public:
    BoxNode(Block child, BoxStyle style) : m_child(std::move(child)), m_style(std::move(style))
    {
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
        if (m_style.width)
            return *m_style.width;
        return m_child.node().naturalWidth(context) + m_style.padding.left() + m_style.padding.right();
    }

    std::unique_ptr<Laid> layout(Context &context, qreal width) const override
    {
        const qreal outer = m_style.width ? std::min(*m_style.width, width) : width;
        const QMarginsF &pad = m_style.padding;
        std::unique_ptr<Laid> child =
            m_child.node().layout(context, std::max<qreal>(0, outer - pad.left() - pad.right()));
        qreal height = child->height + pad.top() + pad.bottom();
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
    explicit LaidKept(std::unique_ptr<Laid> child) : Laid(child->width, child->height), m_child(std::move(child)) {}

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

// ---------------------------------------------------------------- table

class LaidTable : public Laid
{
public:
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
            const qreal keep = m_rows.empty() ? 0 : m_rows.front().height;
            out.push_back(Slice{this, -1, x, m_header.height, Slice::Kind::header, nullptr, keep});
        }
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
        if (row.wrapped.empty())
            return {};
        const Face &face = index < 0 ? m_headerFace : m_bodyFace;
        std::vector<qreal> out;
        const qreal pad = m_table.cellPadding;
        size_t most = 0;
        for (const auto &cell : row.wrapped)
            most = std::max(most, cell.size());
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
        const qreal scale = fixed > width && fixed > 0 ? width / fixed : 1;
        const qreal free = std::max<qreal>(0, width - fixed * scale);
        std::vector<qreal> edges{0};
        for (const TableColumn &column : m_table.columns) {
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
        row.height = face.lineHeight * qreal(most) + 2 * pad;
        return row;
    }

    Table m_table;
};

// ---------------------------------------------------------------- pages

// Places the pieces of the flow onto pages.
class Pager
{
public:
    Pager(QPdfWriter &writer, QPainter &painter, const QRectF &content)
        : m_writer(writer), m_painter(painter), m_content(content) {}

    void add(const Slice &slice)
    {
        if (slice.kind == Slice::Kind::spacer) {
            closeRun();
            // White space that does not fit ends the page and is dropped.
            if (m_used + slice.height <= room() + kEpsilon)
                m_used += slice.height;
            else if (m_used > 0)
                newPage();
            return;
        }
        if (slice.kind == Slice::Kind::header)
            m_table = slice.owner;
        // A header keeps its first row with it. What is taller than a whole page starts where
        // it is and is cut.
        const qreal need = slice.height + slice.keep;
        if (m_used > 0 && m_used + need > room() + kEpsilon && slice.height <= freshRoom(slice) + kEpsilon)
            newPage();
        repeatHeader(slice);
        if (m_used + slice.height <= room() + kEpsilon) {
            paint(slice, 0, slice.height);
            return;
        }
        cut(slice);
    }

    void finish() { closeRun(); }

private:
    qreal room() const { return m_content.height(); }

    qreal repeatedHeaderHeight(const Slice &slice) const
    {
        if (!slice.repeat || slice.repeat != m_table)
            return 0;
        const qreal height = slice.repeat->headerHeight();
        return height > 0 && height <= room() / 2 ? height : 0;
    }

    // The room a slice has on a page of its own.
    qreal freshRoom(const Slice &slice) const { return room() - repeatedHeaderHeight(slice); }

    // The page ends; the next one begins only when something is drawn on it, so a document
    // never ends with an empty page.
    void newPage()
    {
        closeRun();
        m_pageEnded = true;
        m_used = 0;
        m_pageStart = 0;
    }

    void beginDrawing()
    {
        if (m_pageEnded) {
            m_writer.newPage();
            m_pageEnded = false;
        }
    }

    // A table's header row starts every page its rows continue on, unless it would leave too
    // little room for them.
    void repeatHeader(const Slice &slice)
    {
        const qreal height = repeatedHeaderHeight(slice);
        if (m_used > 0 || height <= 0)
            return;
        beginDrawing();
        slice.repeat->paintHeader(m_painter, QPointF(m_content.left() + slice.x, m_content.top()));
        openRun(slice.repeat, slice.x);
        m_used += height;
        m_pageStart = height;
    }

    // A piece taller than the room a page has: cut at its own breaks where it offers them; on a
    // page with nothing else on it, anywhere. Every round on such a page places a part of it,
    // so this ends.
    void cut(const Slice &slice)
    {
        const std::vector<qreal> breaks = slice.owner->sliceBreaks(slice.index);
        qreal offset = 0;
        for (;;) {
            const qreal space = room() - m_used;
            if (slice.height - offset <= space + kEpsilon) {
                paint(slice, offset, slice.height);
                return;
            }
            const auto after = std::upper_bound(breaks.begin(), breaks.end(), offset + space + kEpsilon);
            qreal end = offset;
            if (after != breaks.begin() && *std::prev(after) > offset + 1)
                end = *std::prev(after);
            else if (m_used <= m_pageStart + kEpsilon)
                end = offset + space;
            if (end > offset)
                paint(slice, offset, end);
            offset = end;
            newPage();
            repeatHeader(slice);
        }
    }

    void paint(const Slice &slice, qreal from, qreal to)
    {
        if (m_run != slice.owner)
            closeRun();
        beginDrawing();
        const QPointF at(m_content.left() + slice.x, m_content.top() + m_used - from);
        if (from > 0 || to < slice.height) {
            m_painter.save();
            m_painter.setClipRect(QRectF(0, m_content.top() + m_used, m_content.right() + m_content.left(), to - from));
            slice.owner->paintSlice(m_painter, slice.index, at, Span{from, to});
            m_painter.restore();
        } else {
            slice.owner->paintSlice(m_painter, slice.index, at, Span{});
        }
        m_used += to - from;
        if (slice.owner->hasRuns())
            openRun(slice.owner, slice.x);
    }

    void openRun(const Laid *owner, qreal x)
    {
        m_run = owner;
        m_runX = x;
    }

    void closeRun()
    {
        if (!m_run)
            return;
        m_run->closeRun(m_painter, QPointF(m_content.left() + m_runX, m_content.top() + m_used));
        m_run = nullptr;
    }

    QPdfWriter &m_writer;
    QPainter &m_painter;
    QRectF m_content;
    qreal m_used = 0;
    qreal m_pageStart = 0;         // what the repeated header row takes at the top of the page
    const Laid *m_table = nullptr; // the table whose header was placed last
    const Laid *m_run = nullptr;   // the table whose rows end the page so far
    qreal m_runX = 0;
    bool m_pageEnded = false;
};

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
        const qreal most = extent - 72;
        if (a + b > most) {
            const qreal scale = most / (a + b);
            a *= scale;
            b *= scale;
        }
    };
    qreal left = m.left(), right = m.right(), top = m.top(), bottom = m.bottom();
    fit(left, right, kA4Width);
    fit(top, bottom, kA4Height);
    return QMarginsF(left, top, right, bottom);
}

} // namespace
} // namespace detail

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

Block expanded(Block child, int flex) { return Block(std::make_shared<detail::ExpandedNode>(std::move(child), flex)); }

Block box(Block child, BoxStyle style)
{
    return Block(std::make_shared<detail::BoxNode>(std::move(child), std::move(style)));
}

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

Block table(Table table) { return Block(std::make_shared<detail::TableNode>(std::move(table))); }

Block keepTogether(Block child) { return Block(std::make_shared<detail::KeepNode>(std::move(child))); }

QByteArray render(const std::vector<Block> &content, const Page &page, const QString &title)
{
    Style::loadFonts();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Tolvar Hours"));
        writer.setTitle(title);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Point));
        QPainter painter;
        if (!painter.begin(&writer))
            throw TolvarError(QStringLiteral("Could not start the PDF document"));
        painter.setRenderHint(QPainter::Antialiasing);

        const QMarginsF m = detail::pageMargins(page.margins);
        const QRectF area(m.left(), m.top(), kA4Width - m.left() - m.right(), kA4Height - m.top() - m.bottom());
        detail::Context context(&writer);
        detail::Pager pager(writer, painter, area);
        // Each top-level block is laid out, placed and released before the next one.
        for (const Block &block : content) {
            const std::unique_ptr<detail::Laid> laid = block.node().layout(context, area.width());
            std::vector<detail::Slice> slices;
            laid->slices(slices, 0);
            for (const detail::Slice &slice : slices)
                pager.add(slice);
            pager.finish();
        }
        painter.end();
    }
    return bytes;
}

} // namespace PdfFlow
