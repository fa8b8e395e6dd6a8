#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvar {

// Fixed threads that run request work. Each thread keeps its own database connection for its
// whole life, so a slow query or a password hash holds up only its own request.
class WorkerPool
{
public:
    // onThreadEnd runs on each worker thread as it finishes (to close its connection).
    WorkerPool(int threads, std::function<void()> onThreadEnd);
    ~WorkerPool(); // finishes queued work, then joins

    void post(std::function<void()> job);
    int size() const { return int(m_threads.size()); }
    int busy() const { return m_busy.load(std::memory_order_relaxed); } // threads running a job
    int queued();                                                        // jobs waiting for a thread

private:
    void run();

    std::function<void()> m_onThreadEnd;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::atomic<int> m_busy{0};
    std::vector<std::unique_ptr<QThread>> m_threads;
};

} // namespace tolvar
