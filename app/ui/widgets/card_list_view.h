#pragma once

#include "ui/widgets/card_list_delegate.h"

#include <QListView>

namespace tolvar {

// The list view for card lists: uniform item sizes, the card delegate, and the mouse and
// keyboard handling described above.
class CardListView : public QListView
{
    Q_OBJECT

public:
    explicit CardListView(QWidget *parent = nullptr);

    CardListDelegate *cardDelegate() const { return m_delegate; }

    // Which part of the current card has keyboard focus: -1 the card, else an action index.
    int focusedAction() const { return m_focusedAction; }
    // Whether the keyboard focus is drawn: after keyboard use, not after a click.
    bool showsFocus() const { return hasFocus() && m_keyboardFocus; }
    // The card and action under the mouse (-1: none).
    QModelIndex hoveredIndex() const { return m_hovered; }
    int hoveredAction() const { return m_hoveredAction; }

    // Empty space kept below the last card (the container's navigation bar floats there).
    void setBottomClearance(int pixels);

    // Takes the source's list again when it was replaced (CardListModel::sync) and keeps the
    // reader's place: scroll position, current card and keyboard focus. True when it did.
    bool syncKeepingPlace();

    // Does what a click would: the action with that index of the delegate's actions (a hidden
    // one does nothing), or -1 for the card itself. Screen readers press through this.
    void activate(const QModelIndex &index, int action);

    void reset() override;

Q_SIGNALS:
    void rowActivated(const QModelIndex &index);
    void actionTriggered(const QModelIndex &index, const QString &actionId);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void setHover(const QModelIndex &index, int action);
    void trigger(const QModelIndex &index, int action);
    void announceFocus();

    CardListDelegate *m_delegate;
    QPersistentModelIndex m_pressed;
    int m_pressedAction = -1;
    QPersistentModelIndex m_hovered;
    int m_hoveredAction = -1;
    int m_focusedAction = -1;
    bool m_keyboardFocus = false;
};

} // namespace tolvar
