#include "core/documents/pdf_flow_pager.h"

#include <QPdfWriter>

#include <algorithm>

namespace tolvar {

namespace PdfFlow {
namespace detail {

Pager::Pager(QPdfWriter &writer, QPainter &painter, const QRectF &content)
    : m_writer(writer), m_painter(painter), m_content(content) {}

void Pager::add(const Slice &slice)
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

qreal Pager::repeatedHeaderHeight(const Slice &slice) const
{
    if (!slice.repeat || slice.repeat != m_table)
        return 0;
    const qreal height = slice.repeat->headerHeight();
    return height > 0 && height <= room() / 2 ? height : 0;
}

// The page ends; the next one begins only when something is drawn on it, so a document
// never ends with an empty page.
void Pager::newPage()
{
    closeRun();
    m_pageEnded = true;
    m_used = 0;
    m_pageStart = 0;
}

void Pager::beginDrawing()
{
    if (m_pageEnded) {
        m_writer.newPage();
        m_pageEnded = false;
    }
}

// A table's header row starts every page its rows continue on, unless it would leave too
// little room for them.
void Pager::repeatHeader(const Slice &slice)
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
void Pager::cut(const Slice &slice)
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

void Pager::paint(const Slice &slice, qreal from, qreal to)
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

void Pager::openRun(const Laid *owner, qreal x)
{
    m_run = owner;
    m_runX = x;
}

void Pager::closeRun()
{
    if (!m_run)
        return;
    m_run->closeRun(m_painter, QPointF(m_content.left() + m_runX, m_content.top() + m_used));
    m_run = nullptr;
}

} // namespace detail
} // namespace PdfFlow

} // namespace tolvar
