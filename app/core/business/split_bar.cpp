/*
 * Reduces the amounts to three whole-number weights once, at construction, and turns them into
 * adjoining rectangles for a given size on request. paint() takes its geometry from segments() and
 * fills it inside a rounded clip, so a change to the layout belongs in segments(). Neither of them
 * changes the stored weights.
 */
#include "core/business/split_bar.h"

#include "core/style/palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tolvar {

namespace {

int weight(double part, double base)
{
    // NaN has to be caught before the clamp, which would let it through to an int conversion that
    // C++ leaves undefined. A share of 1.7 ends as 100 and one of -0.2 as 0.
    const double share = part / base;
    if (std::isnan(share))
        return 0;
    return int(std::clamp(share, 0.0, 1.0) * 100);
}

} // namespace

SplitBarPainter::SplitBarPainter(double gross, double net, double expensesTotal, double taxTotal)
{
    const double base = gross > 0 ? gross : 1;
    m_weights = {weight(net, base), weight(expensesTotal, base), weight(taxTotal, base)};
}

std::array<QRectF, 3> SplitBarPainter::segments(const QSizeF &size) const
{
    const std::array<int, 3> parts{m_weights.net, m_weights.expenses, m_weights.tax};
    const int total = parts[0] + parts[1] + parts[2];
    std::array<QRectF, 3> out;
    if (total == 0)
        return out;
    // Edges from the running sum, so the segments meet without gaps and end at the bar's end.
    int before = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Weights 60, 30 and 20 on a width of 220 give the edges 0, 120, 180 and 220; the weights
        // need not add up to 100.
        const qreal left = size.width() * before / total;
        before += parts[i];
        const qreal right = size.width() * before / total;
        if (parts[i] > 0)
            out[i] = QRectF(left, 0, right - left, size.height());
    }
    return out;
}

void SplitBarPainter::paint(QPainter &painter, const QSizeF &size) const
{
    static const std::array<QRgb, 3> colours{Style::kGreenAccent, Style::kRedAccent, Style::kOrangeAccent};
    const std::array<QRectF, 3> parts = segments(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bar;
    bar.addRoundedRect(QRectF(QPointF(0, 0), size), kRadius, kRadius);
    painter.setClipPath(bar);
    painter.setPen(Qt::NoPen);
    for (size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].isEmpty())
            painter.fillRect(parts[i], Style::color(colours[i]));
    painter.restore();
}

} // namespace tolvar
