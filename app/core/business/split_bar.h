#pragma once

#include <QRectF>
#include <QSizeF>

#include <array>

class QPainter;

namespace tolvar {

// How the period's gross splits into net profit, expenses and tax liability, as a bar of
// three segments (green, red, orange accents) with rounded ends.
class SplitBarPainter
{
public:
    static constexpr qreal kHeight = 10;
    static constexpr qreal kRadius = 5;

    // Each share of the gross (a gross that is not above 0 counts as 1), clamped to 0…1,
    // becomes a whole weight from 0 to 100: share × 100, truncated. A share that is not a
    // number weighs 0.
    struct Weights
    {
        int net = 0;
        int expenses = 0;
        int tax = 0;
        bool operator==(const Weights &) const = default;
    };

    SplitBarPainter(double gross, double net, double expensesTotal, double taxTotal);

    const Weights &weights() const { return m_weights; }
    // The three segments, left to right (net, expenses, tax), sharing the full width of a bar
    // of `size` in proportion to their weights; a segment of weight 0 has no width. All three
    // are empty when every weight is 0.
    std::array<QRectF, 3> segments(const QSizeF &size) const;
    void paint(QPainter &painter, const QSizeF &size) const;

private:
    Weights m_weights;
};

} // namespace tolvar
