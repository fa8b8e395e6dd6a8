/*
 * Draws a value series as a line and a fraction as a ring with an arc, both in the painter's
 * current coordinates from (0, 0). The line's geometry is built apart from its stroking, so
 * paint() only asks path() for it and draws nothing when it is empty. Both paint methods save and
 * restore the painter, leaving the caller's pen, brush and hints as they were.
 */
#include "core/business/chart_painters.h"

#include "core/style/palette.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace tolvar {

QPainterPath LineChartPainter::path(const QSizeF &size) const
{
    QPainterPath line;
    const qsizetype n = m_series.size();
    if (n == 0)
        return line;
    // The first value wins ties: an earlier value is kept only when strictly greater.
    double max = m_series.first();
    for (qsizetype i = 1; i < n; ++i)
        if (!(max > m_series[i]))
            max = m_series[i];
    // A series of zeros would otherwise divide 0 by 0; with 1 it lies on the bottom edge.
    if (max == 0)
        max = 1;
    const double w = size.width();
    const double h = size.height();
    // Painter y grows downward, hence the subtraction: with values 2 and 4 in a box 50 high, y is
    // 25 and 0.
    auto y = [&](double value) { return h - value / max * h; };
    if (n == 1) {
        line.moveTo(0, y(m_series.first()));
        line.lineTo(w, y(m_series.first()));
        return line;
    }
    const double step = w / double(n - 1);
    line.moveTo(0, y(m_series.first()));
    for (qsizetype i = 1; i < n; ++i)
        line.lineTo(step * double(i), y(m_series[i]));
    return line;
}

void LineChartPainter::paint(QPainter &painter, const QSizeF &size) const
{
    const QPainterPath line = path(size);
    if (line.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Style::color(Style::kAccent), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    painter.restore();
}

double DonutChartPainter::sweepRadians() const { return 2 * std::numbers::pi * m_fraction; }

void DonutChartPainter::paint(QPainter &painter, const QSizeF &size) const
{
    const QRectF oval(QPointF(0, 0), size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Style::color(Style::kChartTrack), kStrokeWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(oval);

    // Qt's angles run counter-clockwise in sixteenths of a degree, 0 at three o'clock.
    const int start = 90 * 16;
    const double fraction = std::isfinite(m_fraction) ? m_fraction : 0.0;
    // Negative spans run clockwise: a fraction of 0.25 gives −1440, a quarter turn from the top.
    const int span = -int(std::lround(fraction * 360.0 * 16.0));
    if (span != 0) {
        painter.setPen(QPen(Style::color(Style::kAccent), kStrokeWidth, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(oval, start, span);
    }
    painter.restore();
}

} // namespace tolvar
