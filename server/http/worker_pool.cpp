/*
 * Runs posted jobs on a fixed set of threads that share one first-in, first-out queue. The mutex
 * guards the queue and the stop flag, and the condition variable wakes threads when either
 * changes. Nothing may post once destruction has begun.
 */
#include "http/worker_pool.h"

#include <QDebug>

namespace tolvar {

WorkerPool::WorkerPool(int threads, std::function<void()> onThreadEnd) : m_onThreadEnd(std::move(onThreadEnd))
{
    for (int i = 0; i < threads; ++i) {
        std::unique_ptr<QThread> thread(QThread::create([this] { run(); }));
        thread->setObjectName(QStringLiteral("worker-%1").arg(i));
        thread->start();
        m_threads.push_back(std::move(thread));
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto &thread : m_threads)
        thread->wait();
}

void WorkerPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

int WorkerPool::queued()
{
    std::lock_guard lock(m_mutex);
    return int(m_jobs.size());
}

void WorkerPool::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            // A stop alone does not end the thread: it leaves only when the queue is empty too,
            // which is how queued work gets finished.
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        m_busy.fetch_add(1, std::memory_order_relaxed);
        // An exception leaving the thread function would end the process, and the busy count would
        // miss its decrement.
        try {
            job();
        } catch (const std::exception &error) {
            qWarning().noquote() << "Worker job failed:" << error.what();
        } catch (...) {
            qWarning().noquote() << "Worker job failed";
        }
        m_busy.fetch_sub(1, std::memory_order_relaxed);
    }
    if (m_onThreadEnd)
        m_onThreadEnd();
}

} // namespace tolvar
