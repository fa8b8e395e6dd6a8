/*
 * Draws the charts as plain widgets that take their data once, in the constructor, and paint it
 * anew on each paint event. The line and donut views only set up size and origin and leave the
 * drawing to their painters. The bar strip and the axis labels draw themselves, sharing the
 * caption font and colour and spreadCentre(), which places item i across the current width, so
 * they follow a resize without stored positions.
 */
#include "ui/business/chart_views.h"

#include "ui/widgets/theme.h"

#include <QPainter>

namespace tolvar {

namespace {

constexpr int kBarWidth = 14;
constexpr int kBarMaxHeight = 80;

QFont captionFont() { return Theme::font(10); }
QColor captionColor() { return Theme::color(0xFFFFFFFF, 0.38); }

// x of the centre of item i of n spread across `width` (first and last at the edges' halves).
qreal spreadCentre(int i, int n, qreal width, qreal itemWidth)
{
    // A single item goes in the middle; this also keeps the division below from dividing by zero.
    if (n <= 1)
        return width / 2;
    // The outer items touch the edges and the centres between are evenly spaced: three items of
    // width 20 across 300 have their centres at 10, 150 and 290.
    return itemWidth / 2 + (width - itemWidth) * i / (n - 1);
}

} // namespace

LineChartView::LineChartView(QList<double> series, int height, QWidget *parent)
    : QWidget(parent), m_painter(std::move(series))
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Cash flow chart"));
}

void LineChartView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    m_painter.paint(p, size());
}

DonutChartView::DonutChartView(double fraction, int side, QWidget *parent)
    : QWidget(parent), m_painter(fraction), m_side(side)
{
    // Room for the half of the ring's stroke that lies outside the painter's box.
    const int margin = int(DonutChartPainter::kStrokeWidth / 2);
    setFixedSize(side + 2 * margin, side + 2 * margin);
    setAccessibleName(QStringLiteral("VAT liability chart"));
}

void DonutChartView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const qreal margin = DonutChartPainter::kStrokeWidth / 2;
    // Moves the painter's box in by half a stroke, so the outer half of the ring falls inside the
    // widget instead of being cut at its edge.
    p.translate(margin, margin);
    m_painter.paint(p, QSizeF(m_side, m_side));
}

BarStrip::BarStrip(QList<Bar> bars, int height, QWidget *parent) : QWidget(parent), m_bars(std::move(bars))
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reserves 20 pixels for each bar, the bar and a gap of 6: twelve bars need at least 240.
    setMinimumWidth(int(m_bars.size()) * (kBarWidth + 6));
    setAccessibleName(QStringLiteral("Monthly hours chart"));
}

void BarStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = captionFont();
    const QFontMetrics metrics(font);
    const int labelHeight = metrics.height();
    // Leaves room below the bars for one line of text and a gap of 4. With a height of 120 and a
    // label height of 13 the base line is at 103, and a full bar reaches up to 23.
    const qreal base = height() - labelHeight - 4; // the common base line
    const int n = int(m_bars.size());
    p.setFont(font);
    for (int i = 0; i < n; ++i) {
        const Bar &bar = m_bars[i];
        // The wider of bar and label counts, so a long label on the first or last bar stays within
        // the strip.
        const qreal centre = spreadCentre(i, n, width(), qMax(kBarWidth, metrics.horizontalAdvance(bar.label)));
        // The fraction is held to 0..1: 0.25 gives a bar 20 tall, 1.5 gives 80 and a negative one
        // gives none. The height doesn't scale with the widget, which must therefore be tall
        // enough for 80 plus the label.
        const qreal barHeight = qBound(0.0, bar.fraction, 1.0) * kBarMaxHeight;
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(Theme::kAccent));
        p.drawRoundedRect(QRectF(centre - kBarWidth / 2.0, base - barHeight, kBarWidth, barHeight), 3, 3);
        // Bars are filled without an outline and text needs a pen, so both are set again in each
        // round.
        p.setPen(captionColor());
        p.drawText(QRectF(centre - 30, base + 4, 60, labelHeight), Qt::AlignHCenter | Qt::AlignTop, bar.label);
    }
}

AxisLabels::AxisLabels(QStringList labels, QWidget *parent) : QWidget(parent), m_labels(std::move(labels))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(captionFont()).height() + 2);
}

QSize AxisLabels::sizeHint() const { return {int(m_labels.size()) * 40, height()}; }

void AxisLabels::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(captionFont());
    p.setPen(captionColor());
    const QFontMetrics metrics(captionFont());
    const int n = int(m_labels.size());
    for (int i = 0; i < n; ++i) {
        const int w = metrics.horizontalAdvance(m_labels[i]);
        // Each label is placed by its own width, so the first begins at 0 and the last ends at the
        // right edge: a last label 30 wide across 300 is centred at 285.
        const qreal centre = spreadCentre(i, n, width(), w);
        p.drawText(QRectF(centre - w / 2.0, 0, w + 1, height()), Qt::AlignCenter, m_labels[i]);
    }
}

} // namespace tolvar
