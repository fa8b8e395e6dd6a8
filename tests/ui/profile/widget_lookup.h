#pragma once

#include <QAbstractButton>
#include <QWidget>

// Finds controls the way a user or a screen reader does: by the text or name they show.
namespace Lookup {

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

} // namespace Lookup
