#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace tolvar {

// One entry of a table of pages (the container's destinations, the business screen's
// sub-tabs): what its button shows and how its page is built. Only the shown page exists;
// the factory builds a fresh one each time, as a child of `parent`.
template <typename Context>
struct PageEntry
{
    QString label;
    QString symbol; // icon-font name; empty for a text-only button
    std::function<QWidget *(Context &context, QWidget *parent)> create;
};

template <typename Context>
using PageTable = QList<PageEntry<Context>>;

} // namespace tolvar
