/*
 * Turns mouse and keyboard input on a list of cards into two signals, rowActivated for the card
 * itself and actionTriggered for one of its actions. Clicks, key presses and activate() all meet
 * in trigger(), where the action -1 stands for the card. Elsewhere an action is an index into the
 * delegate's actions(), and it becomes an id only when the signal goes out. The hovered and the
 * pressed card are persistent indexes, which follow their row when rows move and turn invalid when
 * it is removed.
 */
#include "ui/widgets/card_list_view.h"

#include "ui/widgets/card_list_accessible.h"
#include "ui/widgets/theme.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace tolvar {

CardListView::CardListView(QWidget *parent) : QListView(parent), m_delegate(new CardListDelegate(this))
{
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_Hover, false);
    verticalScrollBar()->setSingleStep(24);
    CardListAccessible::install();
}

void CardListView::setBottomClearance(int pixels)
{
    // The margin shrinks the viewport itself, so the strip stays empty at every scroll position.
    setViewportMargins(0, 0, 0, pixels);
}

void CardListView::setHover(const QModelIndex &index, int action)
{
    if (m_hovered == index && m_hoveredAction == action)
        return;
    // Copied before m_hovered is overwritten, so that the card the mouse has left is repainted as
    // well.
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
    // The last press is forgotten first, so a press that is turned down below leaves nothing for
    // the release to match.
    m_pressed = QPersistentModelIndex();
    m_pressedAction = -1;
    if (event->button() != Qt::LeftButton || !index.isValid() || !m_delegate->cardRect(visualRect(index)).contains(pos)) {
        event->accept();
        return;
    }
    // Needed when the view already has focus: setFocus() then brings no focusInEvent() to clear
    // the flag.
    m_keyboardFocus = false;
    setFocus(Qt::MouseFocusReason);
    m_pressed = index;
    m_pressedAction = m_delegate->actionAt(visualRect(index), index, pos);
    if (currentIndex() != index)
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // currentChanged() does this when the press moves to another card; this line covers a press on
    // the card that is already current.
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
    // The pressed index turns invalid if its row went away while the button was down, and the
    // click is then dropped.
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
    // With no button held, no move event comes once the mouse is outside the view, so the hover
    // has to be cleared here.
    setHover({}, -1);
    QListView::leaveEvent(event);
}

bool CardListView::syncKeepingPlace()
{
    auto *cards = qobject_cast<CardListModel *>(model());
    // The place has to be read before sync() replaces the rows.
    const int scroll = verticalScrollBar()->value();
    const bool hadFocus = hasFocus();
    const int currentRow = currentIndex().row();
    if (!cards || !cards->sync())
        return false;
    doItemsLayout(); // the new rows' extent, before the position is restored
    // The row number is kept, not the record: with row 7 current and five rows left, row 4 becomes
    // current.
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
    // The card itself, -1, skips this check.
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

void CardListView::reset()
{
    // The caches go first, so nothing the base reset sets off can draw from them.
    m_delegate->dropCaches();
    QListView::reset();
}

void CardListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Cleared before the base call, so whatever that call informs of the new card finds the card
    // itself focused, not an action of the previous one.
    m_focusedAction = -1;
    QListView::currentChanged(current, previous);
    if (previous.isValid())
        update(previous);
}

void CardListView::focusInEvent(QFocusEvent *event)
{
    // Focus that returns for another reason, such as the window becoming active, stays undrawn
    // until the next key press.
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
    // With no current card, Up and Down both start at the first row.
    if (!current.isValid() && model() && model()->rowCount() > 0
        && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
        setCurrentIndex(model()->index(0, 0));
        event->accept();
        return;
    }
    if (current.isValid()) {
        // These are indexes into actions() and may have gaps. With {0, 2} visible and action 2
        // focused, the position is 2, the last one. A focused action that is no longer visible
        // gives indexOf() -1, hence position 0, the card.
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
            // Accepted at the last action too, so the base class does not handle the key.
            event->accept();
            return;
        case Qt::Key_Left:
            if (position > 0) {
                // Position p stands for visible[p - 1], so the part before it is visible[p - 2];
                // from position 1 the step leads back to the card.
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
        // Only visible actions answer to their key, and a key of 0 means the action has none. With
        // a modifier held, the event goes on to the base class.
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

} // namespace tolvar
