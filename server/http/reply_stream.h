#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tolvar {

// The body of a long reply on its way from the worker that reads it to the connection that
// writes it, a piece at a time: the worker waits while the connection still holds more than the
// bound, so a reply never sits whole in memory however many records it has. A reply that fits
// into one piece never starts a stream and goes out as before, with its Content-Length.
class ReplyStream
{
public:
    // Not a std::exception: no route's error handling may take it for a failure it can answer.
    struct Stopped
    {
    };

    // `wake` is called (on the worker's thread) when pieces wait for the connection.
    ReplyStream(qint64 bound, int stallTimeoutMs, std::function<void()> wake)
        : m_bound(bound), m_stallTimeout(stallTimeoutMs), m_wake(std::move(wake))
    {
    }

    // The stream of the reply being written on this thread, if any.
    static ReplyStream *current() { return t_current; }
    class Scope
    {
    public:
        explicit Scope(ReplyStream *stream) : m_previous(t_current) { t_current = stream; }
        ~Scope() { t_current = m_previous; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        ReplyStream *m_previous;
    };

    // Worker, before the first piece: what the reply's head names besides the chunked framing
    // (a JSON list unless told otherwise).
    void setHead(QByteArray contentType, QList<QPair<QByteArray, QByteArray>> headers)
    {
        std::lock_guard lock(m_mutex);
        m_contentType = std::move(contentType);
        m_headers = std::move(headers);
    }
    QByteArray contentType() const
    {
        std::lock_guard lock(m_mutex);
        return m_contentType;
    }
    QList<QPair<QByteArray, QByteArray>> headers() const
    {
        std::lock_guard lock(m_mutex);
        return m_headers;
    }

    // Worker: hands a piece over, waiting while the connection holds the bound or more. Throws
    // Stopped when the connection has gone or its client took nothing for the stall timeout.
    void push(QByteArray piece)
    {
        bool wake = false;
        {
            std::unique_lock lock(m_mutex);
            const bool room = m_drained.wait_for(lock, m_stallTimeout, [this] { return m_cancelled || m_queued < m_bound; });
            if (m_cancelled || !room) {
                m_cancelled = true;
                throw Stopped{};
            }
            m_started = true;
            m_queued += piece.size();
            m_pushed += piece.size();
            m_pieces.push_back(std::move(piece));
            wake = !m_wakePending;
            m_wakePending = true;
        }
        if (wake)
            m_wake();
    }

    // Worker: the reply is done; `complete` is false when it failed after its start, and the
    // connection is then closed rather than ending a reply that lacks its tail.
    void finish(bool complete)
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
            m_failed = !complete || m_cancelled;
        }
        m_wake();
    }

    // Body bytes handed over so far.
    qint64 pushedBytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_pushed;
    }

    bool started() const
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

    // Connection: the next piece, or an empty one when none waits.
    QByteArray take()
    {
        QByteArray piece;
        {
            std::lock_guard lock(m_mutex);
            m_wakePending = false;
            if (m_pieces.empty())
                return piece;
            piece = std::move(m_pieces.front());
            m_pieces.pop_front();
            m_queued -= piece.size();
        }
        m_drained.notify_all();
        return piece;
    }

    enum class End { Open, Complete, Failed };
    // Connection: whether every piece has been taken and the worker has finished.
    End end() const
    {
        std::lock_guard lock(m_mutex);
        if (!m_finished || !m_pieces.empty())
            return End::Open;
        return m_failed ? End::Failed : End::Complete;
    }

    // Connection: it is closing; the worker stops at its next piece.
    void cancel()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            m_pieces.clear();
            m_queued = 0;
        }
        m_drained.notify_all();
    }

private:
    const qint64 m_bound;
    const std::chrono::milliseconds m_stallTimeout;
    const std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::condition_variable m_drained;
    std::deque<QByteArray> m_pieces;
    QByteArray m_contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_queued = 0;
    qint64 m_pushed = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_failed = false;
    bool m_cancelled = false;
    bool m_wakePending = false;
    static inline thread_local ReplyStream *t_current = nullptr;
};

} // namespace tolvar
