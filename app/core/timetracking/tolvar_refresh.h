#pragma once

#include <QObject>

#include <functional>
#include <map>

namespace tolvar {

// The application-wide announcement that the work logs on the backend have changed.
// An event is delivered to the listeners subscribed when it was sent, later, from the event
// loop (never inside send()); a listener that unsubscribes before then does not get it, and
// an event sent while nobody listens is lost.
class TolvarRefresh : public QObject
{
    Q_OBJECT

public:
    // Cancels its listening when it goes away (or on cancel()); move-only.
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        ~Subscription() { cancel(); }

        void cancel();
        bool isActive() const { return m_id != 0; }

    private:
        friend class TolvarRefresh;
        explicit Subscription(quint64 id) : m_id(id) {}
        quint64 m_id = 0;
    };

    // The one instance, created on first use (on the thread of the event loop).
    static TolvarRefresh &instance();

    [[nodiscard]] Subscription subscribe(std::function<void()> handler);
    void send();

    int listenerCount() const { return int(m_listeners.size()); }

private:
    TolvarRefresh() = default;
    void unsubscribe(quint64 id);
    void deliver(const std::vector<quint64> &ids);

    std::map<quint64, std::function<void()>> m_listeners; // in order of subscription
    quint64 m_nextId = 1;
};

// The product's name for the broadcast.
inline TolvarRefresh &tolvarRefresh() { return TolvarRefresh::instance(); }

} // namespace tolvar
