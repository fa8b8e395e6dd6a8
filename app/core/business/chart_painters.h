#pragma once

#include <QList>
#include <QPainterPath>
#include <QSizeF>

class QPainter;

namespace tolvar {

// The dashboard's two charts, drawn on any paint device (a widget, an image, a document).
// Each keeps nothing but its input.

// A value series as a polyline filling its box: the largest value touches the top edge,
// 0 lies on the bottom edge; stroked 2 units wide in the accent colour, nothing filled.
class LineChartPainter
{
public:
    explicit LineChartPainter(QList<double> series) : m_series(std::move(series)) {}

    void paint(QPainter &painter, const QSizeF &size) const;
    // The polyline for a box of `size`; empty for an empty series. One value is drawn as a
    // level line across the whole width.
    QPainterPath path(const QSizeF &size) const;

private:
    QList<double> m_series;
};

// A ring with a coloured arc for one fraction (0 to 1): the grey ring, then the arc in the
// accent colour from the top, clockwise, with round ends. Both 10 units wide, centred on the
// oval inscribed in the box (so half the stroke lies outside it).
class DonutChartPainter
{
public:
    static constexpr qreal kStrokeWidth = 10;

    explicit DonutChartPainter(double fraction) : m_fraction(fraction) {}

    void paint(QPainter &painter, const QSizeF &size) const;
    // 2π × fraction: the arc's clockwise sweep in radians.
    double sweepRadians() const;

private:
    double m_fraction;
};

} // namespace tolvar
