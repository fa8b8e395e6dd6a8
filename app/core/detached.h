#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace tolvar {

// Keeps a task running without waiting for it. If it throws, "prefix" followed by the
// error's text goes to the debug log; nothing else happens. Never discard a task bare:
// its exception would vanish silently.
void detached(QCoro::Task<> task, const QString &prefix);

template <typename T>
void detached(QCoro::Task<T> task, const QString &prefix)
{
    detached([](QCoro::Task<T> inner) -> QCoro::Task<> { co_await std::move(inner); }(std::move(task)),
             prefix);
}

} // namespace tolvar
