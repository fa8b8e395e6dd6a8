#pragma once

#include "core/documents/pdf_flow_layout.h"

#include <QRectF>

class QPdfWriter;

namespace tolvar {

namespace PdfFlow {
namespace detail {

// Places the pieces of the flow onto pages, top to bottom: a piece that does not fit starts a
// new page, white space that does not fit ends one, a table's header row starts every page its
// rows continue on, and a piece taller than a page is cut where it allows.
class Pager
{
public:
    Pager(QPdfWriter &writer, QPainter &painter, const QRectF &content);

    void add(const Slice &slice);
    // Closes what the last piece left open (a table's bottom line).
    void finish() { closeRun(); }

private:
    qreal room() const { return m_content.height(); }
    qreal repeatedHeaderHeight(const Slice &slice) const;
    // The room a slice has on a page of its own.
    qreal freshRoom(const Slice &slice) const { return room() - repeatedHeaderHeight(slice); }
    void newPage();
    void beginDrawing();
    void repeatHeader(const Slice &slice);
    void cut(const Slice &slice);
    void paint(const Slice &slice, qreal from, qreal to);
    void openRun(const Laid *owner, qreal x);
    void closeRun();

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

} // namespace detail
} // namespace PdfFlow

} // namespace tolvar
