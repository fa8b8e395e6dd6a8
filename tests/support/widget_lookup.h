#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>
#include <QWidget>

namespace tolvar {

// Finds and works controls the way a user or a screen reader does: by the text or name they
// show. For widget tests; the test links the widgets layer.
namespace Lookup {

// The button inside `root` showing `text` (or named so for screen readers).
template <typename T = QAbstractButton>
T *button(QWidget *root, const QString &text)
{
    for (T *b : root->findChildren<T *>())
        if (b->text() == text || b->accessibleName() == text)
            return b;
    return nullptr;
}

template <typename T>
T *named(QWidget *root, const QString &accessibleName)
{
    for (T *w : root->findChildren<T *>())
        if (w->accessibleName() == accessibleName)
            return w;
    return nullptr;
}

// The text field with that label (its accessible name) inside `root`.
inline QLineEdit *field(QWidget *root, const QString &label) { return named<QLineEdit>(root, label); }

// Replaces the text as a user does: select everything, type over it.
inline void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

inline void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// Opens the dropdown and clicks the item with that text.
inline bool choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text, Qt::MatchExactly);
    if (index < 0)
        return false;
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    if (!QTest::qWaitForWindowExposed(view->window()))
        return false;
    const QRect rect = view->visualRect(combo->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    return combo->currentIndex() == index;
}

// Presses the action named `name` of one row of a list the way a screen reader does; false
// when the row has no such action.
inline bool pressRowAction(QAbstractItemView *list, int row, const QString &name)
{
    QAccessibleInterface *item = QAccessible::queryAccessibleInterface(list)->child(row);
    for (int i = 0; item && i < item->childCount(); ++i) {
        QAccessibleInterface *action = item->child(i);
        if (action->text(QAccessible::Name) == name) {
            action->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            return true;
        }
    }
    return false;
}

} // namespace Lookup

} // namespace tolvar
