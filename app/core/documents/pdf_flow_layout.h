#pragma once

// The inside of the flow layout, shared by its parts (blocks, table, pager); nothing outside
// core/documents includes it.

#include "core/documents/pdf_flow.h"
#include "core/style/fonts.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QRawFont>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace tolvar {

namespace PdfFlow {
namespace detail {

inline constexpr qreal kEpsilon = 0.01;

// Sizes come from callers' figures; a negative or non-finite one counts as 0.
inline qreal size(qreal value) { return std::isfinite(value) && value > 0 ? value : 0; }

inline QMarginsF margins(const QMarginsF &m)
{
    return QMarginsF(size(m.left()), size(m.top()), size(m.right()), size(m.bottom()));
}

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

// One line of wrapped text.
struct Line
{
    QString text;
    qreal width = -1; // measured when alignment needs it
};

// Where content of width `free` short of its room starts.
qreal alignedX(Align align, qreal free);
// The paragraphs of a text (its own line breaks kept), each wrapped to `width`.
void wrap(Context &context, const Face &face, const QString &text, qreal width, std::vector<Line> &out);
void drawLine(QPainter &painter, const Face &face, const Line &line, qreal x, qreal top, qreal width, Align align);

// The table block (pdf_flow_table.cpp).
std::shared_ptr<const Node> tableNode(Table table);

} // namespace detail
} // namespace PdfFlow

} // namespace tolvar
