#pragma once

#include "ui/widgets/card_list_model.h"

#include <QCache>
#include <QHash>
#include <QPersistentModelIndex>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <functional>

namespace tolvar {

// A trailing action icon of every card (unless the row hides it).
struct CardAction
{
    QString id;    // handed to CardListView::actionTriggered
    QString icon;  // icon-font name ("delete", "print")
    QString name;  // what it does, for tool tips and screen readers ("Delete")
    QColor color;
    int key = 0;   // a key that triggers it on the current card (Qt::Key_Delete), 0 for none
    QString text;  // drawn instead of the icon when set ("Add")
};

class CardListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CardListDelegate(QObject *parent = nullptr);

    void setActions(QList<CardAction> actions);
    const QList<CardAction> &actions() const { return m_actions; }
    // Every card has room for this many subtitle lines, so all cards are equally tall.
    void setSubtitleLines(int lines);
    void setAvatarVisible(bool visible);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Geometry, from the item's rectangle.
    QRect cardRect(const QRect &itemRect) const;
    QRect actionRect(const QRect &itemRect, int slot) const; // slot 0 is the rightmost
    // Indices into actions() shown on this row, left to right.
    QList<int> visibleActions(const QModelIndex &index) const;
    // The action under `pos`, or -1.
    int actionAt(const QRect &itemRect, const QModelIndex &index, const QPoint &pos) const;

    // Forgets the pictures and texts kept ready for painting; the view calls it whenever its
    // model is reset, so nothing of a replaced list (another account's) is kept.
    void dropCaches();

    static constexpr int kMarginX = 10; // around each card
    static constexpr int kMarginY = 5;

private:
    enum FontSlot : quint8 { titleFont, subtitleFont, trailingFont, initialsFont, chipFont, actionTextFont, fontCount };
    enum class Sprite : quint8 { icon, disc, corners, picture, chip };
    struct SpriteKey
    {
        Sprite kind;
        QRgb color;
        QString name;    // icon name or chip text
        qint64 detail;   // the picture's cacheKey; a disc's opacity in thousandths
        qreal dpr;
        bool operator==(const SpriteKey &) const = default;
        friend size_t qHash(const SpriteKey &k, size_t seed = 0)
        {
            return qHashMulti(seed, quint8(k.kind), k.color, k.name, k.detail, k.dpr);
        }
    };
    struct TextKey
    {
        QString text;
        int width; // elided to this width; -1: never elided
        FontSlot font;
        bool operator==(const TextKey &) const = default;
        friend size_t qHash(const TextKey &k, size_t seed = 0) { return qHashMulti(seed, k.text, k.width, quint8(k.font)); }
    };

    QPixmap cachedIcon(const QString &name, const QColor &color, qreal dpr) const;
    // The avatar disc in the tint at that opacity, with the icon on it when `icon` is set.
    QPixmap cachedDisc(const QString &icon, const QColor &tint, qreal dpr, qreal opacity = 0.15) const;
    // A picture cropped to fill the avatar disc, cut round.
    QPixmap cachedPicture(const QPixmap &picture, qreal dpr) const;
    QPixmap cachedSprite(const SpriteKey &key, const std::function<QImage()> &draw) const;
    // The text laid out once in that font, elided to `width` unless it is -1.
    QStaticText shapedText(FontSlot font, const QString &text, int width) const;
    void paintCardBackground(QPainter *painter, const QRect &card, const QColor &color, qreal dpr) const;
    // Paints the chip with its right edge at `right`; returns its left edge.
    int paintChip(QPainter *painter, const QString &text, const QColor &color, int right, int centreY, qreal dpr) const;

    QList<CardAction> m_actions;
    int m_subtitleLines = 1;
    bool m_avatarVisible = true;
    QFont m_fonts[fontCount];
    int m_fontHeights[fontCount] = {};
    // Large antialiased fills go through the raster engine's thread pool, which costs more than
    // a 40-pixel disc itself, and text shaping is the dearest part of a card: both are done once
    // and kept, bounded, for the cards on and near the screen.
    mutable QCache<SpriteKey, QPixmap> m_sprites{512};
    mutable QCache<TextKey, QStaticText> m_texts{1024};
};

} // namespace tolvar
