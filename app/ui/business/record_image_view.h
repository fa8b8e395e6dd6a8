#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

namespace tolvar {

// A picture kept in a record (a client's logo, an expense's receipt) as a preview: cropped to
// fill or shown whole (only ever scaled down), in a circle or a rounded rectangle with a thin
// border. Without a picture, and while one is still being decoded, it shows a faint
// placeholder symbol; a text that is not base64, or bytes that are not an image, show the
// broken-image symbol. Nothing is decoded on the calling thread.
class RecordImageView : public QWidget
{
    Q_OBJECT

public:
    enum class Fit { crop, whole };
    enum class Shape { circle, rounded };
    enum class State { empty, loading, image, broken };

    RecordImageView(Fit fit, Shape shape, const QString &accessibleName, QWidget *parent = nullptr);

    void setPlaceholder(const QString &iconName) { m_placeholder = iconName; update(); }
    void setBorder(const QColor &color) { m_border = color; update(); }
    // The height follows the picture shown whole across the width, up to `maxHeight` (and never
    // above the picture's own height); without a picture it is `maxHeight`.
    void setHeightFollowsImage(int maxHeight);

    // The picture to show; a null image shows the broken-image symbol.
    void setImage(QImage image);
    // A stored base64 text: none or empty shows the placeholder; otherwise it is decoded on a
    // worker (`loading` meanwhile) and shown when done, unless something else was set since.
    void setStored(const std::optional<QString> &base64, QSize decodeWithin);
    // The placeholder while the picture is fetched or decoded elsewhere.
    void setLoading();
    void clear();

    State state() const { return m_state; }
    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void describe();
    void fitHeight();

    Fit m_fit;
    Shape m_shape;
    QString m_name;
    QString m_placeholder = QStringLiteral("image");
    QColor m_border;
    QImage m_image;
    State m_state = State::empty;
    int m_maxHeight = 0; // 0: the height is set from outside
    quint64 m_generation = 0; // grows with every picture set, so a late decode is dropped
};

} // namespace tolvar
