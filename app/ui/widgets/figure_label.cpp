/*
 * Shows a figure at full size and, where its column is too narrow, shrinks the font first and
 * elides the middle after that. fit() starts again from m_font and m_figure at each new figure,
 * resize and show, so the text grows back when room returns. The size hints use these two as well,
 * not the shrunken state.
 */
#include "ui/widgets/figure_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace tolvar {

namespace {
constexpr int kSmallestPoint = 12;
}

FigureLabel::FigureLabel(const QFont &font, QWidget *parent) : QLabel(parent), m_font(font)
{
    setFont(font);
    setTextFormat(Qt::PlainText);
    setFigure(QStringLiteral("0"));
}

void FigureLabel::setFigure(const QString &text)
{
    m_figure = text;
    setAccessibleName(text);
    setToolTip(text);
    fit();
    updateGeometry();
}

QSize FigureLabel::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    return {metrics.horizontalAdvance(m_figure) + 2, metrics.height()};
}

QSize FigureLabel::minimumSizeHint() const
{
    // Never widens its column; the height stays that of the full size so rows do not jump.
    return {QFontMetrics(m_font).averageCharWidth() * 4, QFontMetrics(m_font).height()};
}

void FigureLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FigureLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    fit();
}

void FigureLabel::fit()
{
    // Until it is laid out there is no width to fit; the whole figure stands.
    if (!isVisible()) {
        if (font() != m_font)
            setFont(m_font);
        if (text() != m_figure)
            setText(m_figure);
        return;
    }
    const int room = qMax(1, contentsRect().width());
    QFont shown = m_font;
    // pointSizeF() is -1 for a font sized in pixels.
    const qreal fullSize = m_font.pointSizeF() > 0 ? m_font.pointSizeF() : 12;
    qreal size = fullSize;
    while (QFontMetrics(shown).horizontalAdvance(m_figure) > room && size > kSmallestPoint) {
        // Steps of two points, the last one cut to the limit: 17 goes to 15, 13 and then 12.
        size = qMax<qreal>(kSmallestPoint, size - 2);
        shown.setPointSizeF(size);
    }
    // Set only on a change, which spares needless relayouts.
    if (font() != shown)
        setFont(shown);
    const QFontMetrics metrics(shown);
    const QString text = metrics.horizontalAdvance(m_figure) > room
        ? metrics.elidedText(m_figure, Qt::ElideMiddle, room)
        : m_figure;
    if (QLabel::text() != text)
        setText(text);
}

} // namespace tolvar
