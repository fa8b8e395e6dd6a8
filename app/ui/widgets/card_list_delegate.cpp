#include "ui/widgets/card_list_delegate.h"

#include "ui/widgets/card_list_accessible.h"
#include "ui/widgets/theme.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace {

constexpr int kPadding = 14;     // inside the card
constexpr int kAvatar = 40;      // disc diameter
constexpr int kActionSlot = 40;  // square hit area of an action icon
constexpr int kActionIcon = 22;
constexpr int kLineGap = 4;
constexpr qreal kRadius = 12;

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

// ---------------------------------------------------------------- CardListModel

int CardListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (m_count < 0) {
        auto *self = const_cast<CardListModel *>(this);
        self->m_count = sourceRowCount();
        self->m_revision = sourceRevision();
        self->m_cache.clear();
        self->m_cache.resize(size_t(m_count));
    }
    return m_count;
}

const CardRow &CardListModel::card(int row) const
{
    rowCount();
    std::unique_ptr<CardRow> &slot = m_cache[size_t(row)];
    if (!slot)
        slot = std::make_unique<CardRow>(present(row));
    return *slot;
}

QVariant CardListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const CardRow &c = card(index.row());
    switch (role) {
    case CardRole::Title: return c.title;
    case CardRole::Subtitles: return c.subtitles;
    case CardRole::AvatarIcon: return c.avatarIcon.isEmpty() ? QVariant() : QVariant(c.avatarIcon);
    case CardRole::AvatarText: return c.avatarText.isEmpty() ? QVariant() : QVariant(c.avatarText);
    case CardRole::AvatarPixmap: return c.avatarPixmap.isNull() ? QVariant() : QVariant(c.avatarPixmap);
    case CardRole::AvatarColor: return c.avatarColor.isValid() ? QVariant(c.avatarColor) : QVariant();
    case CardRole::TrailingText: return c.trailingText.isEmpty() ? QVariant() : QVariant(c.trailingText);
    case CardRole::TrailingColor: return c.trailingColor.isValid() ? QVariant(c.trailingColor) : QVariant();
    case CardRole::HiddenActions: return int(c.hiddenActions);
    case CardRole::AvatarBlank: return c.avatarBlank;
    case CardRole::ChipText: return c.chipText.isEmpty() ? QVariant() : QVariant(c.chipText);
    case CardRole::ChipColor: return c.chipColor.isValid() ? QVariant(c.chipColor) : QVariant();
    case Qt::AccessibleTextRole:
        if (!c.accessibleText.isEmpty())
            return c.accessibleText;
        return (QStringList{c.title} + c.subtitles).join(QStringLiteral(", "));
    case Qt::AccessibleDescriptionRole: return accessibleDescription(index.row());
    case Qt::ToolTipRole: return {};
    }
    return {};
}

bool CardListModel::sync()
{
    if (m_count < 0 || sourceRevision() == m_revision)
        return false;
    reload();
    return true;
}

void CardListModel::reload()
{
    beginResetModel();
    m_cache.clear();
    m_count = sourceRowCount();
    m_revision = sourceRevision();
    m_cache.resize(size_t(m_count));
    endResetModel();
}

// ---------------------------------------------------------------- CardListDelegate

CardListDelegate::CardListDelegate(QObject *parent)
    : QStyledItemDelegate(parent),
      m_titleFont(Theme::font(15, QFont::Bold)),
      m_subtitleFont(Theme::font(13)),
      m_trailingFont(Theme::font(15, QFont::Bold)),
      m_initialsFont(Theme::font(15, QFont::Bold)),
      m_chipFont(Theme::font(11, QFont::Bold)),
      m_actionTextFont(Theme::font(14, QFont::Bold))
{
}

void CardListDelegate::setActions(QList<CardAction> actions) { m_actions = std::move(actions); }
void CardListDelegate::setSubtitleLines(int lines) { m_subtitleLines = qMax(0, lines); }
void CardListDelegate::setAvatarVisible(bool visible) { m_avatarVisible = visible; }

QSize CardListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QFontMetrics title(m_titleFont);
    const QFontMetrics subtitle(m_subtitleFont);
    int text = title.height() + m_subtitleLines * (subtitle.height() + kLineGap);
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

QRect CardListDelegate::actionRect(const QRect &itemRect, int slot) const
{
    const QRect card = cardRect(itemRect);
    const int right = card.right() - 6 - slot * kActionSlot;
    return {right - kActionSlot + 1, card.center().y() - kActionSlot / 2, kActionSlot, kActionSlot};
}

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
        const int slot = int(visible.size()) - 1 - k;
        if (actionRect(itemRect, slot).contains(pos))
            return visible[k];
    }
    return -1;
}

QPixmap CardListDelegate::cachedIcon(const QString &name, const QColor &color, int size, qreal dpr) const
{
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(color.rgba()).arg(size).arg(dpr);
    auto it = m_icons.constFind(key);
    if (it != m_icons.constEnd())
        return *it;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        Theme::icon(name, color).paint(&p, QRect(0, 0, size, size));
    }
    m_icons.insert(key, pm);
    return pm;
}

int CardListDelegate::paintChip(QPainter *painter, const QString &text, const QColor &color, int right,
                                int centreY) const
{
    const QFontMetrics fm(m_chipFont);
    const int width = fm.horizontalAdvance(text) + 2 * 8;
    const int height = fm.height() + 2 * 3;
    const QRectF chip(right - width, centreY - height / 2.0, width, height);
    QColor fill = color;
    fill.setAlphaF(0.15);
    painter->setPen(QPen(color, 1));
    painter->setBrush(fill);
    painter->drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter->setFont(m_chipFont);
    painter->setPen(color);
    painter->drawText(chip, Qt::AlignCenter, text);
    return int(chip.left());
}

void CardListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const CardListView *>(option.widget);
    const bool hovered = view && view->hoveredIndex() == index;
    const bool current = view && view->showsFocus() && view->currentIndex() == index;
    const int focusedAction = current ? view->focusedAction() : -2;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The card.
    const QRect card = cardRect(option.rect);
    painter->setPen(Qt::NoPen);
    painter->setBrush(hovered ? QColor(0x2B, 0x30, 0x35) : Theme::color(Theme::kCard));
    painter->drawRoundedRect(QRectF(card), kRadius, kRadius);
    if (current && focusedAction == -1) {
        painter->setPen(QPen(Theme::color(Theme::kAccent), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(card).adjusted(0.75, 0.75, -0.75, -0.75), kRadius, kRadius);
    }

    int textLeft = card.left() + kPadding;

    // The avatar.
    if (m_avatarVisible) {
        const QRect disc(textLeft, card.center().y() - kAvatar / 2, kAvatar, kAvatar);
        const QVariant colorValue = index.data(CardRole::AvatarColor);
        const QColor tint = colorValue.isValid() ? colorValue.value<QColor>() : Theme::color(Theme::kAccent);
        const QVariant pixmapValue = index.data(CardRole::AvatarPixmap);
        if (index.data(CardRole::AvatarBlank).toBool()) {
            QColor fill = tint;
            fill.setAlphaF(0.15);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawEllipse(disc);
        } else if (pixmapValue.isValid()) {
            QPainterPath clip;
            clip.addEllipse(QRectF(disc));
            painter->save();
            painter->setClipPath(clip);
            const QPixmap pm = pixmapValue.value<QPixmap>();
            painter->drawPixmap(disc, pm.scaled(disc.size() * dpr, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
            painter->restore();
        } else {
            QColor fill = tint;
            fill.setAlphaF(0.15);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawEllipse(disc);
            const QString iconName = index.data(CardRole::AvatarIcon).toString();
            if (!iconName.isEmpty()) {
                const QPixmap pm = cachedIcon(iconName, tint, kActionIcon, dpr);
                painter->drawPixmap(disc.center().x() - kActionIcon / 2 + 1, disc.center().y() - kActionIcon / 2 + 1, pm);
            } else {
                QString initials = index.data(CardRole::AvatarText).toString();
                if (initials.isEmpty())
                    initials = initialsOf(index.data(CardRole::Title).toString());
                painter->setPen(tint);
                painter->setFont(m_initialsFont);
                painter->drawText(disc, Qt::AlignCenter, initials);
            }
        }
        textLeft = disc.right() + 1 + kPadding;
    }

    // The actions.
    const QList<int> visible = visibleActions(index);
    int textRight = card.right() - kPadding;
    for (int k = 0; k < visible.size(); ++k) {
        const int i = visible[k];
        const int slot = int(visible.size()) - 1 - k;
        const QRect r = actionRect(option.rect, slot);
        const bool actionHovered = hovered && view->hoveredAction() == i;
        const bool actionFocused = focusedAction == i;
        if (actionHovered || actionFocused) {
            painter->setPen(actionFocused ? QPen(Theme::color(Theme::kAccent), 1.5) : Qt::NoPen);
            painter->setBrush(Theme::color(0xFFFFFFFF, actionHovered ? 0.08 : 0.0));
            painter->drawEllipse(QRectF(r).adjusted(2, 2, -2, -2));
        }
        const CardAction &action = m_actions[i];
        if (!action.text.isEmpty()) {
            painter->setFont(m_actionTextFont);
            painter->setPen(action.color);
            painter->drawText(r, Qt::AlignCenter, action.text);
        } else {
            const QPixmap pm = cachedIcon(action.icon, action.color, kActionIcon, dpr);
            painter->drawPixmap(r.center().x() - kActionIcon / 2 + 1, r.center().y() - kActionIcon / 2 + 1, pm);
        }
        textRight = qMin(textRight, r.left() - 4);
    }

    // The chip.
    const QString chip = index.data(CardRole::ChipText).toString();
    if (!chip.isEmpty()) {
        const QVariant c = index.data(CardRole::ChipColor);
        textRight = paintChip(painter, chip, c.isValid() ? c.value<QColor>() : Theme::color(Theme::kAccent),
                              textRight, card.center().y())
                    - 12;
    }

    // The trailing text.
    const QString trailing = index.data(CardRole::TrailingText).toString();
    if (!trailing.isEmpty()) {
        const QFontMetrics fm(m_trailingFont);
        const int w = fm.horizontalAdvance(trailing);
        const QVariant c = index.data(CardRole::TrailingColor);
        painter->setPen(c.isValid() ? c.value<QColor>() : QColor(Qt::white));
        painter->setFont(m_trailingFont);
        const QRect r(textRight - w, card.top(), w, card.height());
        painter->drawText(r, Qt::AlignRight | Qt::AlignVCenter, trailing);
        textRight = r.left() - 12;
    }

    // Title and subtitles, centred as a block.
    const QFontMetrics titleMetrics(m_titleFont);
    const QFontMetrics subtitleMetrics(m_subtitleFont);
    const QStringList subtitles = index.data(CardRole::Subtitles).toStringList();
    const int lines = qMin(int(subtitles.size()), m_subtitleLines);
    const int blockHeight = titleMetrics.height() + lines * (subtitleMetrics.height() + kLineGap);
    int y = card.center().y() - blockHeight / 2;
    const int width = qMax(0, textRight - textLeft);

    painter->setFont(m_titleFont);
    painter->setPen(Qt::white);
    painter->drawText(QRect(textLeft, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(CardRole::Title).toString(), Qt::ElideRight, width));
    y += titleMetrics.height() + kLineGap;
    painter->setFont(m_subtitleFont);
    painter->setPen(Theme::color(0xFFFFFFFF, 0.6));
    for (int l = 0; l < lines; ++l) {
        painter->drawText(QRect(textLeft, y, width, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          subtitleMetrics.elidedText(subtitles[l], Qt::ElideRight, width));
        y += subtitleMetrics.height() + kLineGap;
    }

    painter->restore();
}

// ---------------------------------------------------------------- CardListView

CardListView::CardListView(QWidget *parent) : QListView(parent), m_delegate(new CardListDelegate(this))
{
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_Hover, false);
    verticalScrollBar()->setSingleStep(24);
    CardListAccessible::install();
}

void CardListView::setBottomClearance(int pixels)
{
    setViewportMargins(0, 0, 0, pixels);
}

void CardListView::setHover(const QModelIndex &index, int action)
{
    if (m_hovered == index && m_hoveredAction == action)
        return;
    const QModelIndex old = m_hovered;
    m_hovered = index;
    m_hoveredAction = action;
    if (old.isValid())
        update(old);
    if (index.isValid())
        update(index);
    const bool pointing = index.isValid();
    viewport()->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (index.isValid() && action >= 0)
        viewport()->setToolTip(m_delegate->actions().value(action).name);
    else
        viewport()->setToolTip({});
}

void CardListView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    m_pressed = QPersistentModelIndex();
    m_pressedAction = -1;
    if (event->button() != Qt::LeftButton || !index.isValid() || !m_delegate->cardRect(visualRect(index)).contains(pos)) {
        event->accept();
        return;
    }
    m_keyboardFocus = false;
    setFocus(Qt::MouseFocusReason);
    m_pressed = index;
    m_pressedAction = m_delegate->actionAt(visualRect(index), index, pos);
    if (currentIndex() != index)
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    m_focusedAction = -1;
    event->accept();
}

void CardListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    const QPersistentModelIndex pressed = m_pressed;
    const int pressedAction = m_pressedAction;
    m_pressed = QPersistentModelIndex();
    m_pressedAction = -1;
    event->accept();
    if (event->button() != Qt::LeftButton || !pressed.isValid() || index != pressed
        || !m_delegate->cardRect(visualRect(index)).contains(pos))
        return;
    // Released on what was pressed: the same action, or the card itself.
    const int action = m_delegate->actionAt(visualRect(index), index, pos);
    if (action != pressedAction)
        return;
    trigger(index, action);
}

void CardListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click is a press of its own; the first click already activated the row.
    mousePressEvent(event);
}

void CardListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !m_delegate->cardRect(visualRect(index)).contains(pos)) {
        setHover({}, -1);
        return;
    }
    setHover(index, m_delegate->actionAt(visualRect(index), index, pos));
}

void CardListView::leaveEvent(QEvent *event)
{
    setHover({}, -1);
    QListView::leaveEvent(event);
}

bool CardListView::syncKeepingPlace()
{
    auto *cards = qobject_cast<CardListModel *>(model());
    const int scroll = verticalScrollBar()->value();
    const bool hadFocus = hasFocus();
    const int currentRow = currentIndex().row();
    if (!cards || !cards->sync())
        return false;
    doItemsLayout(); // the new rows' extent, before the position is restored
    if (currentRow >= 0 && cards->rowCount() > 0)
        setCurrentIndex(cards->index(qMin(currentRow, cards->rowCount() - 1), 0));
    verticalScrollBar()->setValue(scroll); // after the current row, which scrolls to itself
    if (hadFocus)
        setFocus();
    return true;
}

void CardListView::activate(const QModelIndex &index, int action)
{
    if (!index.isValid() || index.model() != model())
        return;
    if (action >= 0 && !m_delegate->visibleActions(index).contains(action))
        return;
    trigger(index, action);
}

void CardListView::announceFocus()
{
    const QModelIndex current = currentIndex();
    if (!QAccessible::isActive() || !hasFocus() || !current.isValid())
        return;
    CardListAccessible::announceFocus(this, current.row(), m_focusedAction);
}

void CardListView::trigger(const QModelIndex &index, int action)
{
    if (action < 0)
        Q_EMIT rowActivated(index);
    else
        Q_EMIT actionTriggered(index, m_delegate->actions().value(action).id);
}

void CardListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    m_focusedAction = -1;
    QListView::currentChanged(current, previous);
    if (previous.isValid())
        update(previous);
}

void CardListView::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                      || event->reason() == Qt::ShortcutFocusReason;
    QListView::focusInEvent(event);
}

void CardListView::keyPressEvent(QKeyEvent *event)
{
    if (!m_keyboardFocus) {
        m_keyboardFocus = true;
        if (currentIndex().isValid())
            update(currentIndex());
    }
    QModelIndex current = currentIndex();
    if (!current.isValid() && model() && model()->rowCount() > 0
        && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
        setCurrentIndex(model()->index(0, 0));
        event->accept();
        return;
    }
    if (current.isValid()) {
        const QList<int> visible = m_delegate->visibleActions(current);
        // The parts of the card in keyboard order: the card, then its actions.
        const int position = m_focusedAction < 0 ? 0 : int(visible.indexOf(m_focusedAction)) + 1;
        switch (event->key()) {
        case Qt::Key_Right:
            if (position < visible.size()) {
                m_focusedAction = visible[position];
                update(current);
                announceFocus();
            }
            event->accept();
            return;
        case Qt::Key_Left:
            if (position > 0) {
                m_focusedAction = position == 1 ? -1 : visible[position - 2];
                update(current);
                announceFocus();
            }
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            trigger(current, m_focusedAction);
            event->accept();
            return;
        default:
            break;
        }
        for (int i : visible) {
            const CardAction &action = m_delegate->actions()[i];
            if (action.key != 0 && event->key() == action.key && event->modifiers() == Qt::NoModifier) {
                trigger(current, i);
                event->accept();
                return;
            }
        }
    }
    QListView::keyPressEvent(event);
}
