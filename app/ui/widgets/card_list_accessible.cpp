/*
 * Exposes a card list to assistive technology as a tree of list, cards and actions, although the
 * cards and actions are not widgets. Qt asks the factory for the list's interface, which hands out
 * card and action interfaces through a cache kept as a child of the view. Those parts store just a
 * row and an action number, and read text, geometry and state from the model, view and delegate
 * when asked. The cache returns the same object for the same row and action until the rows change,
 * and comparison of children relies on that. install() must run before Qt can use the factory.
 */
#include "ui/widgets/card_list_accessible.h"

#include "ui/widgets/card_list_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace tolvar {

namespace {

// The interfaces made for one view's cards and actions, by (row, action); -1 is the card.
// They are dropped whenever the rows change, since their row numbers then mean other records.
class RowCache : public QObject
{
    Q_OBJECT

public:
    explicit RowCache(CardListView *view) : QObject(view), m_view(view) {}
    ~RowCache() override { clear(); }

    // Finds the view's cache or makes it on first use. It is a child of the view, so it is
    // destroyed along with it.
    static RowCache *of(CardListView *view)
    {
        auto *cache = view->findChild<RowCache *>(QString(), Qt::FindDirectChildrenOnly);
        return cache ? cache : new RowCache(view);
    }

    QAccessibleInterface *interface(int row, int action);

private:
    // Called on each lookup, so a replaced model is noticed at the next request rather than when
    // it is set. Interfaces of the former model are dropped and its signals disconnected before
    // the new one is followed.
    void follow(QAbstractItemModel *model)
    {
        if (model == m_model)
            return;
        clear();
        if (m_model)
            disconnect(m_model, nullptr, this, nullptr);
        m_model = model;
        if (!model)
            return;
        connect(model, &QAbstractItemModel::modelReset, this, &RowCache::clear);
        connect(model, &QAbstractItemModel::layoutChanged, this, &RowCache::clear);
        connect(model, &QAbstractItemModel::rowsInserted, this, &RowCache::clear);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &RowCache::clear);
        connect(model, &QAbstractItemModel::rowsMoved, this, &RowCache::clear);
    }

    void clear()
    {
        // The map is emptied before anything is deleted, so a lookup that happens during the
        // deletions does not find a dying entry.
        const auto ids = std::exchange(m_ids, {});
        // Once the application object is gone, the ids are merely forgotten and QAccessible is not
        // called.
        if (!QCoreApplication::instance())
            return;
        for (QAccessible::Id id : ids)
            QAccessible::deleteAccessibleInterface(id);
    }

    // Row in the high half, action + 1 in the low half. For row 3 the card (-1) gets low half 0
    // and action 0 gets 1, so a card and its first action do not collide.
    static quint64 key(int row, int action) { return (quint64(quint32(row)) << 32) | quint32(action + 1); }

    QPointer<CardListView> m_view;
    QPointer<QAbstractItemModel> m_model;
    QHash<quint64, QAccessible::Id> m_ids;
};

// What the item and action interfaces share: the view, the row and its geometry.
class RowPart : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    RowPart(CardListView *view, int row) : m_view(view), m_row(row) {}

    // Checked against the model as it is now, since a client may ask about a row that no longer
    // exists. Methods that use the view or the index depend on this check coming first.
    bool isValid() const override
    {
        return m_view && m_view->model() && m_row >= 0 && m_row < m_view->model()->rowCount();
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
    }
    void setText(QAccessible::Text, const QString &) override {}

    // The explicit cast matters: the class has two bases, and the untyped pointer must point to
    // the action base, not to the start of the object.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    const CardListView *view() const { return m_view; }
    int row() const { return m_row; }

protected:
    QModelIndex index() const { return isValid() ? m_view->model()->index(m_row, 0) : QModelIndex(); }
    // Uses the view without a check, so callers must have tested isValid().
    QRect itemRect() const { return m_view->visualRect(index()); }
    // Moves the corner and keeps the size: a 100 by 40 rect at (10, 20) in a viewport at screen
    // (300, 200) comes out at (310, 220), still 100 by 40.
    QRect toScreen(QRect rect) const
    {
        rect.moveTopLeft(m_view->viewport()->mapToGlobal(rect.topLeft()));
        return rect;
    }
    // A card partly inside the viewport counts as shown.
    bool rowShown() const
    {
        return m_view->isVisible() && m_view->viewport()->rect().intersects(itemRect());
    }
    bool isCurrent() const { return m_view->hasFocus() && m_view->currentIndex().row() == m_row; }
    QAccessible::State baseState() const
    {
        QAccessible::State state;
        // Returns at once for a vanished row, because rowShown() below needs a live view.
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.invisible = !rowShown();
        state.offscreen = state.invisible;
        return state;
    }

    QPointer<CardListView> m_view;
    int m_row;
};

// One action of one card: a button named for what it does.
class ActionPart : public RowPart
{
public:
    ActionPart(CardListView *view, int row, int action) : RowPart(view, row), m_action(action) {}

    QAccessibleInterface *parent() const override
    {
        // Goes through the cache, so the parent is the same object the list hands out as its
        // child.
        return m_view ? RowCache::of(m_view)->interface(m_row, -1) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!m_view || (t != QAccessible::Name && t != QAccessible::Description))
            return {};
        const CardAction action = m_view->cardDelegate()->actions().value(m_action);
        return t == QAccessible::Name ? action.name : QString();
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QList<int> visible = m_view->cardDelegate()->visibleActions(index());
        const int k = int(visible.indexOf(m_action));
        // An action hidden for this row has no place on screen and reports an empty rect.
        if (k < 0)
            return {};
        // The delegate is given the position counted from the last visible action. With actions 0,
        // 2 and 3 visible, action 3 is at 0, action 2 at 1 and action 0 at 2.
        return toScreen(m_view->cardDelegate()->actionRect(itemRect(), int(visible.size()) - 1 - k));
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State state = baseState();
        // The row being current is not enough: the view must have the keyboard and its focused
        // action must be this one. The card itself is focused when that number is negative.
        if (!state.invalid)
            state.focused = isCurrent() && m_view->focusedAction() == m_action;
        return state;
    }
    // Only the press action is carried out, and only while the row exists; it takes the view's
    // activate() path, where a card passes -1 for its action.
    void doAction(const QString &name) override
    {
        if (name == pressAction() && isValid())
            m_view->activate(index(), m_action);
    }

private:
    int m_action;
};

// One card: a list item named by its text, its shown actions as children.
class ItemPart : public RowPart
{
public:
    using RowPart::RowPart;

    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    int childCount() const override { return isValid() ? int(actions().size()) : 0; }
    // `i` is a position among the shown actions, not an action number: with actions 0 and 2 shown,
    // child 1 is action 2.
    QAccessibleInterface *child(int i) const override
    {
        const QList<int> shown = isValid() ? actions() : QList<int>();
        if (i < 0 || i >= shown.size())
            return nullptr;
        return RowCache::of(m_view)->interface(m_row, shown[i]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *action = child(i); action && action->rect().contains(x, y))
                return action;
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return index().data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description)
            return index().data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    QRect rect() const override { return isValid() ? toScreen(itemRect()) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state = baseState();
        if (!state.invalid)
            state.focused = isCurrent() && m_view->focusedAction() < 0;
        return state;
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && isValid())
            m_view->activate(index(), -1);
    }

private:
    QList<int> actions() const { return m_view->cardDelegate()->visibleActions(index()); }
};

// The list: its children are the cards, in row order.
class ListPart : public QAccessibleWidget
{
public:
    explicit ListPart(CardListView *view) : QAccessibleWidget(view, QAccessible::List) {}

    // The cast holds because the factory creates this class for card list views alone.
    CardListView *view() const { return static_cast<CardListView *>(widget()); }
    int rows() const { return view()->model() ? view()->model()->rowCount() : 0; }

    int childCount() const override { return rows(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= rows())
            return nullptr;
        return RowCache::of(view())->interface(index, -1);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The row is read from the item itself, without a search. Items of another view, or with a
        // row past the end, give -1.
        const auto *item = dynamic_cast<const ItemPart *>(child);
        return item && item->view() == view() && item->row() < rows() ? item->row() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Accessibility coordinates are screen coordinates, while indexAt() expects those of the
        // viewport.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    // Gives the focused action's interface, or the card's own when no action is focused, matching
    // what the parts report as their focused state.
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        if (!view()->hasFocus() || !current.isValid())
            return nullptr;
        return RowCache::of(view())->interface(current.row(), view()->focusedAction());
    }
};

QAccessibleInterface *RowCache::interface(int row, int action)
{
    if (!m_view)
        return nullptr;
    // Must precede the lookup, since a change of model empties the map.
    follow(m_view->model());
    const quint64 k = key(row, action);
    // An id can outlast its interface. When it no longer resolves, a new interface is made and its
    // id replaces the old one.
    if (const auto it = m_ids.constFind(k); it != m_ids.constEnd())
        if (QAccessibleInterface *existing = QAccessible::accessibleInterface(*it))
            return existing;
    QAccessibleInterface *made = action < 0 ? static_cast<QAccessibleInterface *>(new ItemPart(m_view, row))
                                            : new ActionPart(m_view, row, action);
    // Registration hands the object to Qt's accessibility cache; clear() later deletes it by this
    // id.
    m_ids.insert(k, QAccessible::registerAccessibleInterface(made));
    return made;
}

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Qt tries the class names up the inheritance chain, so a subclass of the view is served too.
    // A null result lets other factories answer.
    if (className == QLatin1String(CardListView::staticMetaObject.className()) && object && object->isWidgetType())
        return new ListPart(static_cast<CardListView *>(object));
    return nullptr;
}

} // namespace

void CardListAccessible::install()
{
    // The static initializer runs once, so repeated calls do not install the factory again.
    static const bool installed = []() {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void CardListAccessible::announceFocus(CardListView *view, int row, int action)
{
    if (QAccessibleInterface *part = RowCache::of(view)->interface(row, action)) {
        // The event is built from the interface because a card or action has no QObject to name as
        // its source. An `action` of -1 announces the card itself.
        QAccessibleEvent event(part, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace tolvar

#include "card_list_accessible.moc"
