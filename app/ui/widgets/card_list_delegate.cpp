/*
 * Paints the cards of a list from their model roles, and tells how large a card is and which
 * action lies under a point. Painting narrows the text's room from both ends: the avatar moves the
 * left edge, then actions, chip and trailing text move the right one, and title and subtitles are
 * elided to what is left. Drawing and hit testing share the slot geometry and the list of visible
 * actions, so a click meets the icon drawn there. Finished sprites and shaped texts sit in two
 * bounded caches filled during painting; a key must name whatever changes its result.
 */
#include "ui/widgets/card_list_delegate.h"

#include "ui/widgets/card_list_view.h"
#include "ui/widgets/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tolvar {

namespace {

constexpr int kPadding = 14;     // inside the card
constexpr int kAvatar = 40;      // disc diameter
// Slots touch without a gap, and a 22-pixel icon leaves 9 pixels free on each side of its slot.
constexpr int kActionSlot = 40;  // square hit area of an action icon
constexpr int kActionIcon = 22;
constexpr int kLineGap = 4;
constexpr qreal kRadius = 12;

// Takes the first letter of the first two words, so "blue river trading" gives "BR". Skipping
// empty parts keeps front() off an empty word when spaces are doubled; an empty title gives no
// initials.
QString initialsOf(const QString &title)
{
    QString out;
    for (const QString &word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        out += word.front().toUpper();
        if (out.size() == 2)
            break;
    }
    return out;
}

} // namespace

// The fonts are listed in the order of FontSlot, which indexes both arrays: a new slot needs its
// font at the same position. Heights are measured once here because sizeHint() and paint() need
// them for every card.
CardListDelegate::CardListDelegate(QObject *parent)
    : QStyledItemDelegate(parent),
      m_fonts{Theme::font(15, QFont::Bold), Theme::font(13), Theme::font(15, QFont::Bold),
              Theme::font(15, QFont::Bold), Theme::font(11, QFont::Bold), Theme::font(14, QFont::Bold)}
{
    for (int f = 0; f < fontCount; ++f)
        m_fontHeights[f] = QFontMetrics(m_fonts[f]).height();
}

// Positions in this list are the bit numbers of CardRole::HiddenActions and the values actionAt()
// returns, so reordering the actions changes what a row's mask hides.
void CardListDelegate::setActions(QList<CardAction> actions) { m_actions = std::move(actions); }
void CardListDelegate::setSubtitleLines(int lines) { m_subtitleLines = qMax(0, lines); }
void CardListDelegate::setAvatarVisible(bool visible) { m_avatarVisible = visible; }

void CardListDelegate::dropCaches()
{
    m_sprites.clear();
    m_texts.clear();
}

// The height ignores the row, which keeps all cards equal. The tallest of text block, action slot
// and avatar counts: if that is 40, the item is 40 + 28 + 10 = 78 high, with padding and margins.
// An option without a width yet gets 400.
QSize CardListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    int text = m_fontHeights[titleFont] + m_subtitleLines * (m_fontHeights[subtitleFont] + kLineGap);
    int content = qMax(text, m_actions.isEmpty() ? 0 : kActionSlot);
    if (m_avatarVisible)
        content = qMax(content, kAvatar);
    const int width = option.rect.width() > 0 ? option.rect.width() : 400;
    return {width, content + 2 * kPadding + 2 * kMarginY};
}

QRect CardListDelegate::cardRect(const QRect &itemRect) const
{
    return itemRect.adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY);
}

// Slots are counted from the right edge, 6 pixels inside the card. For an item 400 wide at x 0 the
// card ends at x 389, so slot 0 covers 344 to 383 and slot 1 covers 304 to 343.
QRect CardListDelegate::actionRect(const QRect &itemRect, int slot) const
{
    const QRect card = cardRect(itemRect);
    const int right = card.right() - 6 - slot * kActionSlot;
    return {right - kActionSlot + 1, card.center().y() - kActionSlot / 2, kActionSlot, kActionSlot};
}

// With three actions and a mask of 2 (bit 1 set) this gives 0 and 2. A row without the role reads
// as 0 and shows every action.
QList<int> CardListDelegate::visibleActions(const QModelIndex &index) const
{
    const quint32 hidden = quint32(index.data(CardRole::HiddenActions).toInt());
    QList<int> out;
    for (int i = 0; i < m_actions.size(); ++i)
        if (!(hidden & (1u << i)))
            out << i;
    return out;
}

int CardListDelegate::actionAt(const QRect &itemRect, const QModelIndex &index, const QPoint &pos) const
{
    const QList<int> visible = visibleActions(index);
    for (int k = 0; k < visible.size(); ++k) {
        // The list runs left to right but slots run right to left, hence the reversal: of two
        // visible actions, the first is in slot 1. Hidden actions take no slot, so the others
        // close up to the right.
        const int slot = int(visible.size()) - 1 - k;
        if (actionRect(itemRect, slot).contains(pos))
            return visible[k];
    }
    return -1;
}

// Returns a copy, which shares its pixels, since the cache owns its entries and may delete one on
// a later insert. No pointer into the cache is held while `draw` runs, so `draw` may itself ask
// for another sprite, as cachedPicture() does.
QPixmap CardListDelegate::cachedSprite(const SpriteKey &key, const std::function<QImage()> &draw) const
{
    if (const QPixmap *hit = m_sprites.object(key))
        return *hit;
    QPixmap pm = QPixmap::fromImage(draw());
    m_sprites.insert(key, new QPixmap(pm));
    return pm;
}

namespace {

// A transparent image to paint a sprite on: `size` in logical units at `dpr`.
QImage spriteImage(QSizeF size, qreal dpr)
{
    // A new QImage has undefined pixels, so it is cleared before use. With the ratio set, painters
    // work in logical units: 22 units at a ratio of 2 are 44 pixels.
    QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QPixmap CardListDelegate::cachedIcon(const QString &name, const QColor &color, qreal dpr) const
{
    return cachedSprite({Sprite::icon, color.rgba(), name, 0, dpr}, [&]() {
        QImage image = spriteImage(QSizeF(kActionIcon, kActionIcon), dpr);
        {
            // The inner block ends the painter before the image is handed back; an image must not
            // be given away while it is still being painted on.
            QPainter p(&image);
            Theme::icon(name, color).paint(&p, QRect(0, 0, kActionIcon, kActionIcon));
        }
        return image;
    });
}

QPixmap CardListDelegate::cachedDisc(const QString &icon, const QColor &tint, qreal dpr, qreal opacity) const
{
    QColor fill = tint;
    // The opacity replaces the tint's own alpha for the disc alone; the icon on it keeps the plain
    // tint. The key therefore holds the tint and the opacity separately, 0.15 as 150.
    fill.setAlphaF(opacity);
    return cachedSprite({Sprite::disc, tint.rgba(), icon, qRound(opacity * 1000), dpr}, [&]() {
        QImage image = spriteImage(QSizeF(kAvatar, kAvatar), dpr);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(QRectF(0, 0, kAvatar, kAvatar));
            if (!icon.isEmpty()) {
                // Gives 19 - 11 + 1 = 9, which centres the icon: 9 + 22 + 9 = 40. The action icons
                // in paint() are placed by the same sum.
                const int at = (kAvatar - 1) / 2 - kActionIcon / 2 + 1;
                Theme::icon(icon, tint).paint(&p, QRect(at, at, kActionIcon, kActionIcon));
            }
        }
        return image;
    });
}

QPixmap CardListDelegate::cachedPicture(const QPixmap &picture, qreal dpr) const
{
    // Keyed by the picture itself: a picture of a reloaded list is a new one, never another's.
    return cachedSprite({Sprite::picture, 0, {}, picture.cacheKey(), dpr}, [&]() {
        const QSize side = (QSizeF(kAvatar, kAvatar) * dpr).toSize();
        // Expanding makes the shorter side fit and the longer one overflow, and the copy keeps the
        // middle: at a ratio of 1, a 200 by 100 picture becomes 80 by 40 and is cut from x 20. The
        // conversion gives it the alpha channel that the round cut needs.
        const QImage filled = picture.toImage().scaled(side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QImage image = filled.copy((filled.width() - side.width()) / 2, (filled.height() - side.height()) / 2,
                                   side.width(), side.height())
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        {
            QPainter p(&image);
            // DestinationIn keeps the picture only as far as the disc is opaque, so a full-opacity
            // disc serves as the mask and its smooth edge carries over. Its colour does not
            // matter.
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.drawPixmap(0, 0, cachedDisc({}, Qt::black, dpr, 1.0));
        }
        return image;
    });
}

QStaticText CardListDelegate::shapedText(FontSlot font, const QString &text, int width) const
{
    // The key holds the full text, not the elided one, so a hit needs no measuring. A new card
    // width gives new entries, and the old ones drop out as the cache fills.
    const TextKey key{text, width, font};
    if (const QStaticText *hit = m_texts.object(key))
        return *hit;
    QStaticText shaped(text);
    // Without this, text that looks like markup would be laid out as rich text instead of being
    // shown as typed.
    shaped.setTextFormat(Qt::PlainText);
    // The layout holds for this font only. Callers set the same font on the painter before
    // drawing, or Qt would lay the text out again.
    shaped.prepare(QTransform(), m_fonts[font]);
    // Shaped once when it fits (most do); elided and shaped again when it does not.
    if (width >= 0 && shaped.size().width() > width) {
        shaped.setText(QFontMetrics(m_fonts[font]).elidedText(text, Qt::ElideRight, width));
        shaped.prepare(QTransform(), m_fonts[font]);
    }
    m_texts.insert(key, new QStaticText(shaped));
    return shaped;
}

void CardListDelegate::paintCardBackground(QPainter *painter, const QRect &card, const QColor &color, qreal dpr) const
{
    const int r = int(kRadius);
    if (dpr != std::floor(dpr) || card.width() < 2 * r || card.height() < 2 * r || color.alpha() != 255) {
        // Pieces would not meet on whole pixels: the shape as one.
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawRoundedRect(QRectF(card), kRadius, kRadius);
        return;
    }
    // Four antialiased corners from a kept disc, and the rest as plain opaque rectangles.
    const QPixmap corners = cachedSprite({Sprite::corners, color.rgba(), {}, 0, dpr}, [&]() {
        QImage image = spriteImage(QSizeF(2 * r, 2 * r), dpr);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QRectF(0, 0, 2 * r, 2 * r));
        }
        return image;
    });
    // Source rectangles count the sprite's device pixels, targets count logical ones. At a ratio
    // of 2 the disc is 48 pixels wide and each quarter is 24, drawn into 12 logical pixels.
    const int s = int(r * dpr);
    const int right = card.right() - r + 1;
    const int bottom = card.bottom() - r + 1;
    painter->drawPixmap(QRect(card.left(), card.top(), r, r), corners, QRect(0, 0, s, s));
    painter->drawPixmap(QRect(right, card.top(), r, r), corners, QRect(s, 0, s, s));
    painter->drawPixmap(QRect(card.left(), bottom, r, r), corners, QRect(0, s, s, s));
    painter->drawPixmap(QRect(right, bottom, r, r), corners, QRect(s, s, s, s));
    // The middle takes the full height between the corners, the two side strips only what lies
    // between upper and lower corner. A card of 380 by 68 gets a middle 356 wide and strips 44
    // high, with no overlap.
    painter->fillRect(QRect(card.left() + r, card.top(), card.width() - 2 * r, card.height()), color);
    painter->fillRect(QRect(card.left(), card.top() + r, r, card.height() - 2 * r), color);
    painter->fillRect(QRect(right, card.top() + r, r, card.height() - 2 * r), color);
}

int CardListDelegate::paintChip(QPainter *painter, const QString &text, const QColor &color, int right,
                                int centreY, qreal dpr) const
{
    // Shaped even when the sprite is cached, because the width is needed to place the chip and to
    // return its left edge. A label 41.3 wide makes a chip of 42 + 16 = 58.
    const QStaticText label = shapedText(chipFont, text, -1);
    const int width = int(std::ceil(label.size().width())) + 2 * 8;
    const int height = m_fontHeights[chipFont] + 2 * 3;
    const QPixmap chip = cachedSprite({Sprite::chip, color.rgba(), text, 0, dpr}, [&]() {
        QImage image = spriteImage(QSizeF(width, height), dpr);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = color;
            fill.setAlphaF(0.15);
            p.setPen(QPen(color, 1));
            p.setBrush(fill);
            // Half a pixel inwards puts the one-pixel border on whole pixels, inside the image,
            // where it is not cut off.
            p.drawRoundedRect(QRectF(0, 0, width, height).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            p.setPen(color);
            p.setFont(m_fonts[chipFont]);
            p.drawStaticText(QPointF(8, 3), label);
        }
        return image;
    });
    const int left = right - width;
    painter->drawPixmap(QPoint(left, centreY - height / 2), chip);
    return left;
}

void CardListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const CardListView *>(option.widget);
    const bool hovered = view && view->hoveredIndex() == index;
    const bool current = view && view->showsFocus() && view->currentIndex() == index;
    // -1 means the card itself has focus and 0 or more an action, so -2 matches neither on the
    // cards that are not current.
    const int focusedAction = current ? view->focusedAction() : -2;
    // Sprites are drawn at the ratio of the device being painted, and the ratio is part of their
    // key, so screens of different density do not share them.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The card.
    const QRect card = cardRect(option.rect);
    paintCardBackground(painter, card, hovered ? QColor(0x2B, 0x30, 0x35) : Theme::color(Theme::kCard), dpr);
    if (current && focusedAction == -1) {
        painter->setPen(QPen(Theme::color(Theme::kAccent), 1.5));
        painter->setBrush(Qt::NoBrush);
        // Inset by half the pen's width, so the ring stays inside the card.
        painter->drawRoundedRect(QRectF(card).adjusted(0.75, 0.75, -0.75, -0.75), kRadius, kRadius);
    }

    int textLeft = card.left() + kPadding;

    // The avatar.
    if (m_avatarVisible) {
        const QRect disc(textLeft, card.center().y() - kAvatar / 2, kAvatar, kAvatar);
        const QVariant colorValue = index.data(CardRole::AvatarColor);
        const QColor tint = colorValue.isValid() ? colorValue.value<QColor>() : Theme::color(Theme::kAccent);
        const QVariant pixmapValue = index.data(CardRole::AvatarPixmap);
        // The order sets precedence: blank disc, then picture, then icon, then initials. Initials
        // come from AvatarText or, when that is empty, from the title.
        if (index.data(CardRole::AvatarBlank).toBool()) {
            painter->drawPixmap(disc.topLeft(), cachedDisc({}, tint, dpr));
        } else if (pixmapValue.isValid()) {
            painter->drawPixmap(disc.topLeft(), cachedPicture(pixmapValue.value<QPixmap>(), dpr));
        } else {
            const QString iconName = index.data(CardRole::AvatarIcon).toString();
            painter->drawPixmap(disc.topLeft(), cachedDisc(iconName, tint, dpr));
            if (iconName.isEmpty()) {
                QString initials = index.data(CardRole::AvatarText).toString();
                if (initials.isEmpty())
                    initials = initialsOf(index.data(CardRole::Title).toString());
                const QStaticText text = shapedText(initialsFont, initials, -1);
                painter->setPen(tint);
                painter->setFont(m_fonts[initialsFont]);
                painter->drawStaticText(QPointF(disc.left() + (kAvatar - text.size().width()) / 2,
                                                disc.top() + (kAvatar - m_fontHeights[initialsFont]) / 2),
                                        text);
            }
        }
        // QRect::right() is the last pixel inside, hence the + 1. With the card at x 10 the disc
        // covers 24 to 63 and text starts at 78.
        textLeft = disc.right() + 1 + kPadding;
    }

    // The actions.
    const QList<int> visible = visibleActions(index);
    int textRight = card.right() - kPadding;
    for (int k = 0; k < visible.size(); ++k) {
        const int i = visible[k];
        const int slot = int(visible.size()) - 1 - k;
        const QRect r = actionRect(option.rect, slot);
        // `hovered` is true only with a view, so the view pointer is not touched without one.
        const bool actionHovered = hovered && view->hoveredAction() == i;
        const bool actionFocused = focusedAction == i;
        if (actionHovered || actionFocused) {
            painter->setPen(actionFocused ? QPen(Theme::color(Theme::kAccent), 1.5) : Qt::NoPen);
            painter->setBrush(Theme::color(0xFFFFFFFF, actionHovered ? 0.08 : 0.0));
            painter->drawEllipse(QRectF(r).adjusted(2, 2, -2, -2));
        }
        const CardAction &action = m_actions[i];
        if (!action.text.isEmpty()) {
            const QStaticText text = shapedText(actionTextFont, action.text, -1);
            painter->setFont(m_fonts[actionTextFont]);
            painter->setPen(action.color);
            painter->drawStaticText(QPointF(r.left() + (r.width() - text.size().width()) / 2,
                                            r.top() + (r.height() - m_fontHeights[actionTextFont]) / 2),
                                    text);
        } else {
            const QPixmap pm = cachedIcon(action.icon, action.color, dpr);
            painter->drawPixmap(r.center().x() - kActionIcon / 2 + 1, r.center().y() - kActionIcon / 2 + 1, pm);
        }
        // Keeps text 4 pixels clear of the leftmost action: with two of them on a card ending at x
        // 389, the edge moves from 375 to 300.
        textRight = qMin(textRight, r.left() - 4);
    }

    // The chip.
    const QString chip = index.data(CardRole::ChipText).toString();
    if (!chip.isEmpty()) {
        const QVariant c = index.data(CardRole::ChipColor);
        // The chip ends at the edge left by the actions; its own left edge, less 12, becomes the
        // limit for the trailing text, which then narrows the room in the same way.
        textRight = paintChip(painter, chip, c.isValid() ? c.value<QColor>() : Theme::color(Theme::kAccent),
                              textRight, card.center().y(), dpr)
                    - 12;
    }

    // The trailing text.
    const QString trailing = index.data(CardRole::TrailingText).toString();
    if (!trailing.isEmpty()) {
        const QStaticText text = shapedText(trailingFont, trailing, -1);
        const int w = int(std::ceil(text.size().width()));
        const QVariant c = index.data(CardRole::TrailingColor);
        painter->setPen(c.isValid() ? c.value<QColor>() : QColor(Qt::white));
        painter->setFont(m_fonts[trailingFont]);
        painter->drawStaticText(QPointF(textRight - w, card.top() + (card.height() - m_fontHeights[trailingFont]) / 2),
                                text);
        textRight = textRight - w - 12;
    }

    // Title and subtitles, centred as a block.
    const int titleHeight = m_fontHeights[titleFont];
    const int subtitleHeight = m_fontHeights[subtitleFont];
    const QStringList subtitles = index.data(CardRole::Subtitles).toStringList();
    // Subtitles beyond the reserved lines are not drawn. A row with fewer lines has a shorter
    // block, still centred in a card of unchanged height.
    const int lines = qMin(int(subtitles.size()), m_subtitleLines);
    const int blockHeight = titleHeight + lines * (subtitleHeight + kLineGap);
    int y = card.center().y() - blockHeight / 2;
    // Must not go below 0: shapedText() takes a negative width as "never elide", and a crowded
    // card would then draw its whole title over the actions.
    const int width = qMax(0, textRight - textLeft);

    painter->setFont(m_fonts[titleFont]);
    painter->setPen(Qt::white);
    painter->drawStaticText(QPointF(textLeft, y), shapedText(titleFont, index.data(CardRole::Title).toString(), width));
    y += titleHeight + kLineGap;
    painter->setFont(m_fonts[subtitleFont]);
    painter->setPen(Theme::color(0xFFFFFFFF, 0.6));
    for (int l = 0; l < lines; ++l) {
        painter->drawStaticText(QPointF(textLeft, y), shapedText(subtitleFont, subtitles[l], width));
        y += subtitleHeight + kLineGap;
    }

    painter->restore();
}

} // namespace tolvar
