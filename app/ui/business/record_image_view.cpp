/*
 * Shows a picture in one of four states, and each change of state replaces the image, renews the
 * accessible description, refits the height and repaints. A stored text is decoded on a worker
 * thread, and its result comes back through setImage(). Each change also raises a generation
 * number, by which a result that arrives too late is recognised and dropped.
 */
#include "ui/business/record_image_view.h"

#include "core/bookkeeping/record_image.h"
#include "ui/widgets/theme.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <QPainterPath>

#include <algorithm>

namespace tolvar {

RecordImageView::RecordImageView(Fit fit, Shape shape, const QString &accessibleName, QWidget *parent)
    : QWidget(parent), m_fit(fit), m_shape(shape), m_name(accessibleName), m_border(Theme::color(Theme::kAccent))
{
    setAccessibleName(accessibleName);
    describe();
}

void RecordImageView::setImage(QImage image)
{
    ++m_generation;
    m_image = std::move(image);
    m_state = m_image.isNull() ? State::broken : State::image;
    describe();
    fitHeight();
    update();
}

void RecordImageView::setHeightFollowsImage(int maxHeight)
{
    m_maxHeight = maxHeight;
    fitHeight();
}

void RecordImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitHeight();
}

void RecordImageView::fitHeight()
{
    if (m_maxHeight <= 0)
        return;
    int height = m_maxHeight;
    if (m_state == State::image && m_image.width() > 0 && width() > 0) {
        const qreal dpr = m_image.devicePixelRatio();
        const int own = int(m_image.height() / dpr);
        const int acrossWidth = int(qreal(width()) * m_image.height() / m_image.width());
        // The smallest limit wins: an 800 × 600 picture in a widget 300 wide, with a maximum of
        // 400, gives min(400, 600, 225) = 225. A very flat picture, 4000 × 1, would come to 0 and
        // is kept at 1.
        height = qMax(1, std::min({m_maxHeight, own, acrossWidth}));
    }
    // setFixedHeight() can cause a resize, which calls this method again; the comparison ends that
    // round. The minimum is compared too, since a layout may have given the right height without
    // its being fixed.
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

void RecordImageView::setStored(const std::optional<QString> &base64, QSize decodeWithin)
{
    if (!base64 || base64->isEmpty()) {
        clear();
        return;
    }
    setLoading();
    // Read after setLoading(), which raises the number. Taken before it, the value would never
    // match and every result would be dropped.
    const quint64 generation = m_generation;
    // As a child of the view the watcher goes with it, so no result reaches a view that is gone.
    // It is connected before setFuture(), so that a quick decode cannot finish unnoticed.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation]() {
        watcher->deleteLater();
        if (generation == m_generation)
            setImage(watcher->result());
    });
    watcher->setFuture(
        QtConcurrent::run([text = *base64, decodeWithin]() { return RecordImage::decode(text, decodeWithin); }));
}

void RecordImageView::setLoading()
{
    ++m_generation;
    m_image = QImage();
    m_state = State::loading;
    describe();
    fitHeight();
    update();
}

void RecordImageView::clear()
{
    ++m_generation;
    m_image = QImage();
    m_state = State::empty;
    describe();
    fitHeight();
    update();
}

void RecordImageView::describe()
{
    switch (m_state) {
    case State::empty: setAccessibleDescription(QStringLiteral("None")); break;
    case State::loading: setAccessibleDescription(QStringLiteral("Loading")); break;
    case State::image:
        setAccessibleDescription(QStringLiteral("%1 × %2 pixels").arg(m_image.width()).arg(m_image.height()));
        break;
    case State::broken: setAccessibleDescription(QStringLiteral("The picture cannot be shown")); break;
    }
}

void RecordImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Half a pixel inwards, so the border of width 1 falls on whole pixels and stays inside the
    // widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    if (m_shape == Shape::circle) {
        const qreal side = qMin(frame.width(), frame.height());
        shape.addEllipse(QRectF(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side));
    } else {
        shape.addRoundedRect(frame, 8, 8);
    }

    painter.fillPath(shape, Theme::color(0xFFFFFFFF, 0.04));
    const QRectF inside = shape.boundingRect();
    if (m_state == State::image) {
        painter.save();
        painter.setClipPath(shape);
        // Cropping a 200 × 100 picture into 50 × 50 scales it to 100 × 50, and the clip cuts 25
        // off either side. Shown whole it becomes 50 × 25, while one of 30 × 20 keeps its size.
        QSizeF size = m_image.size();
        if (m_fit == Fit::crop)
            size.scale(inside.size(), Qt::KeepAspectRatioByExpanding);
        else if (size.width() > inside.width() || size.height() > inside.height())
            size.scale(inside.size(), Qt::KeepAspectRatio);
        const QRectF target(inside.center().x() - size.width() / 2, inside.center().y() - size.height() / 2,
                            size.width(), size.height());
        painter.drawImage(target, m_image);
        painter.restore();
    } else {
        const bool broken = m_state == State::broken;
        const int side = int(qMin(inside.width(), inside.height()) * (broken ? 0.4 : 0.5));
        const QColor color = broken ? Theme::color(Theme::kRedAccent, 0.8) : Theme::color(0xFFFFFFFF, 0.24);
        const QPixmap icon = Theme::iconPixmap(broken ? QStringLiteral("broken_image") : m_placeholder, color,
                                               qMax(12, side));
        // The pixmap's size is in device pixels: 48 at a ratio of 2 covers 24 in the widget, and
        // centring needs that number.
        const QSizeF iconSize = QSizeF(icon.size()) / icon.devicePixelRatio();
        painter.drawPixmap(QPointF(inside.center().x() - iconSize.width() / 2, inside.center().y() - iconSize.height() / 2),
                           icon);
    }
    // Drawn last and outside the clip, so the picture does not cover the line and the clip does
    // not halve it.
    if (m_border.isValid()) {
        painter.setPen(QPen(m_border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
}

} // namespace tolvar
