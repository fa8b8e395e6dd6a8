#include "core/detached.h"

#include "core/backend/api_exception.h"

#include <QDebug>

namespace tolvar {

namespace {

QCoro::Task<> runLogged(QCoro::Task<> task, QString prefix)
{
    try {
        co_await std::move(task);
    } catch (...) {
        qDebug().noquote() << prefix + errorText(std::current_exception());
    }
}

} // namespace

void detached(QCoro::Task<> task, const QString &prefix)
{
    // The wrapper catches everything, so discarding it loses nothing.
    [[maybe_unused]] auto running = runLogged(std::move(task), prefix);
}

} // namespace tolvar
