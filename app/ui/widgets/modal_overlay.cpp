/*
 * Dims a whole window and keeps mouse, keyboard focus and screen readers on one card. open()
 * creates the overlay as a child of the window, moves the card into it, lays it out, raises it and
 * moves the focus inside. From then on event filters on the window, the card and the application
 * follow size changes, bring back stray focus and turn Escape into goBack(). closeOverlay() sets
 * the closing flag first, so that top() and the filters' focus and Escape handling pass over an
 * overlay still waiting to be deleted.
 */
#include "ui/widgets/modal_overlay.h"

#include "ui/widgets/form_widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tolvar {

namespace {

// A screen reader walks the window's tree, not the screen: while a dialog is open the window
// offers only its topmost dialog as a child, so nothing behind the dimmed barrier can be
// reached, as nothing behind it can be clicked.
class WindowAccessible : public QAccessibleWidget
{
public:
    explicit WindowAccessible(QWidget *window) : QAccessibleWidget(window, QAccessible::Window) {}

    // The four overrides must agree on the tree they describe, so each asks blocking() afresh
    // instead of remembering an overlay that may have closed since.
    int childCount() const override { return blocking() ? 1 : QAccessibleWidget::childCount(); }

    QAccessibleInterface *child(int index) const override
    {
        if (ModalOverlay *overlay = blocking())
            return index == 0 ? QAccessible::queryAccessibleInterface(overlay) : nullptr;
        return QAccessibleWidget::child(index);
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (ModalOverlay *overlay = blocking())
            return child && child->object() == overlay ? 0 : -1;
        return QAccessibleWidget::indexOfChild(child);
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (ModalOverlay *overlay = blocking())
            return rect().contains(x, y) ? QAccessible::queryAccessibleInterface(overlay) : nullptr;
        return QAccessibleWidget::childAt(x, y);
    }

private:
    ModalOverlay *blocking() const { return ModalOverlay::top(widget()); }
};

// Plain windows only: dialogs, main windows and menus keep the interfaces Qt gives them.
QAccessibleInterface *windowFactory(const QString &className, QObject *object)
{
    // Qt asks with the object's own class name first and then with those of its base classes, so a
    // window class derived from QWidget can arrive here as "QWidget". Null leaves the object to
    // the other factories.
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    return widget->isWindow() ? new WindowAccessible(widget) : nullptr;
}

void announceChildrenChanged(QWidget *window)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(window, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

} // namespace

void ModalOverlay::installAccessibility()
{
    // The local static registers the factory once, however often open() and Theme::apply() call
    // this.
    static const bool installed = []() {
        QAccessible::installFactory(windowFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

ModalOverlay *ModalOverlay::open(QWidget *anyWidget, QWidget *card, Options options)
{
    installAccessibility();
    QWidget *window = anyWidget->window();
    auto *overlay = new ModalOverlay(window, card, options);
    overlay->place();
    overlay->show();
    overlay->raise();
    // Focus the first control of the card, so the keyboard works at once.
    overlay->focusFirst(Qt::PopupFocusReason);
    announceChildrenChanged(window);
    return overlay;
}

void ModalOverlay::focusFirst(Qt::FocusReason reason)
{
    // The card takes the focus first as a fallback, for a card without any control that accepts
    // Tab.
    m_card->setFocus(reason);
    // The first control in the card's keyboard order that takes Tab.
    for (QWidget *w = m_card->nextInFocusChain(); w && w != m_card; w = w->nextInFocusChain()) {
        // The focus chain is a ring through the whole window, so it also passes widgets outside
        // the card; the loop ends when it comes round to the card.
        if (Ui::isWithin(w, m_card) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(m_card) && w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

ModalOverlay *ModalOverlay::enclosing(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *overlay = qobject_cast<ModalOverlay *>(w))
            return overlay;
    return nullptr;
}

ModalOverlay *ModalOverlay::top(QWidget *anyWidget)
{
    if (!anyWidget)
        return nullptr;
    const auto children = anyWidget->window()->children();
    // raise() moves a child to the end of this list, so the first match from the back is the
    // topmost overlay.
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (auto *overlay = qobject_cast<ModalOverlay *>(*it); overlay && !overlay->m_closing)
            return overlay;
    return nullptr;
}

ModalOverlay::ModalOverlay(QWidget *window, QWidget *card, Options options)
    : QWidget(window), m_card(card), m_options(options), m_previousFocus(QApplication::focusWidget())
{
    setObjectName(QStringLiteral("ModalOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    // Reparenting hides a widget, so the card has to be shown again afterwards.
    card->setParent(this);
    card->show();
    card->installEventFilter(this);
    window->installEventFilter(this);
    qApp->installEventFilter(this);
    setAccessibleName(card->accessibleName());
}

// In a window of 1000 by 800 with the default options, the free area is 952 by 752 and the height
// limit min(752, 720) = 720. A card that wants a height of 900 becomes 560 by 720 at x = 24 + 196
// = 220 and y = 24 + 16 = 40.
void ModalOverlay::place()
{
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    const QRect free = rect().marginsRemoved(m_options.insets);
    const int maxHeight = qMin(free.height(), int(window->height() * m_options.maxHeightFraction));
    const int width = std::min({free.width(), m_options.maxWidth, m_card->maximumWidth()});
    int height = m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    // The card's minimum height is itself capped at maxHeight, because qBound() needs a lower
    // bound no greater than the upper one.
    height = qBound(qMin(m_card->minimumSizeHint().height(), maxHeight), height, maxHeight);
    m_card->setGeometry(free.x() + (free.width() - width) / 2, free.y() + (free.height() - height) / 2, width, height);
}

void ModalOverlay::closeOverlay()
{
    if (m_closing)
        return;
    m_closing = true;
    qApp->removeEventFilter(this);
    hide();
    if (parentWidget())
        announceChildrenChanged(parentWidget());
    // Receivers still find the overlay and its card alive. If one of them deletes the widget that
    // had the focus before, the QPointer turns null and the focus is not restored.
    Q_EMIT closed();
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    deleteLater();
}

void ModalOverlay::goBack()
{
    if (!m_options.dismissible || m_closing)
        return;
    // A back action replaces the closing: the overlay stays open until something calls
    // closeOverlay().
    if (m_backAction)
        m_backAction();
    else
        closeOverlay();
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138)); // black at 54 %
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    // Presses that the card's widgets ignore travel up to the overlay too, so the position decides
    // whether this was a click on the barrier.
    if (!m_card->geometry().contains(event->position().toPoint()))
        goBack();
    // Accepted even when nothing closes; an ignored press would travel on to the window behind.
    event->accept();
}

void ModalOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        goBack();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Called for each widget in the application that gains focus. Those in another top-level window,
// such as an open drop-down list, keep it.
void ModalOverlay::keepFocusInside(QWidget *focused)
{
    // The barrier itself counts as outside: Tab past the last button comes back to the first.
    if (!focused || m_closing || Ui::isWithin(focused, m_card) || focused->window() != window())
        return;
    // A newer overlay on top owns the focus.
    if (ModalOverlay *topmost = top(this); topmost && topmost != this)
        return;
    // The focus change made here comes back through the filter and stops at the isWithin() test,
    // as the new widget is inside the card.
    focusFirst(Qt::OtherFocusReason);
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == parentWidget() && event->type() == QEvent::Resize)
        || (watched == m_card && event->type() == QEvent::LayoutRequest)) {
        // Also when the card's content grows or shrinks (a progress line, an error text).
        place();
    } else if (event->type() == QEvent::FocusIn) {
        if (auto *widget = qobject_cast<QWidget *>(watched))
            keepFocusInside(widget);
    } else if (event->type() == QEvent::KeyPress && !m_closing) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Qt also delivers keys to the QWindow behind the widgets, for which this cast gives null.
        auto *widget = qobject_cast<QWidget *>(watched);
        // Escape anywhere inside the topmost dialog is its back action.
        if (key->key() == Qt::Key_Escape && widget && Ui::isWithin(widget, this) && top(this) == this) {
            goBack();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvar
