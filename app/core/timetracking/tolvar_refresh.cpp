/*
 * Broadcasts a change to registered handlers through the event loop. subscribe() files a handler
 * under a new id and hands back a Subscription that erases it when it ends. send() notes the ids
 * present at that moment and queues deliver(), which looks each one up again before calling it.
 * The listener map has no lock, so all of this belongs on one thread.
 */
#include "core/timetracking/tolvar_refresh.h"

#include <QMetaObject>

#include <vector>

namespace tolvar {

// The source gives up its id; otherwise its destructor would end the subscription that has just
// moved here.
TolvarRefresh::Subscription::Subscription(Subscription &&other) noexcept : m_id(other.m_id) { other.m_id = 0; }

TolvarRefresh::Subscription &TolvarRefresh::Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        // The subscription held until now ends first, or its handler would stay registered with
        // nobody able to remove it.
        cancel();
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

void TolvarRefresh::Subscription::cancel()
{
    if (m_id != 0) {
        TolvarRefresh::instance().unsubscribe(m_id);
        m_id = 0;
    }
}

TolvarRefresh &TolvarRefresh::instance()
{
    // Deliberately never destroyed: subscriptions may be released during static teardown.
    static TolvarRefresh *broadcast = new TolvarRefresh;
    return *broadcast;
}

TolvarRefresh::Subscription TolvarRefresh::subscribe(std::function<void()> handler)
{
    // Ids start at 1 and are not reused, so 0 can mean no subscription and an old id in a queued
    // delivery cannot reach a later listener.
    const quint64 id = m_nextId++;
    m_listeners.emplace(id, std::move(handler));
    return Subscription(id);
}

void TolvarRefresh::unsubscribe(quint64 id) { m_listeners.erase(id); }

void TolvarRefresh::send()
{
    if (m_listeners.empty())
        return;
    // Ids are captured instead of handlers, so a listener that leaves before delivery is simply
    // not found.
    std::vector<quint64> ids;
    ids.reserve(m_listeners.size());
    for (const auto &entry : m_listeners)
        ids.push_back(entry.first);
    QMetaObject::invokeMethod(this, [this, ids = std::move(ids)]() { deliver(ids); }, Qt::QueuedConnection);
}

void TolvarRefresh::deliver(const std::vector<quint64> &ids)
{
    for (const quint64 id : ids) {
        const auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue;
        // A copy: the handler may unsubscribe itself or others.
        const std::function<void()> handler = it->second;
        handler();
    }
}

} // namespace tolvar
