// A one-thread worker pool made on first use: making a QThreadPool asks the system for its count of
// processors, which costs more than the rest of a server node when a project opens thousands.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <atomic>
#include <memory>

class QzenLazyPool
{
public:
    QzenLazyPool() = default;
    QzenLazyPool(const QzenLazyPool&) = delete;
    QzenLazyPool& operator=(const QzenLazyPool&) = delete;
    // Waits for the jobs started (the pool's own destructor does).
    ~QzenLazyPool() = default;

    // Any thread.
    QThreadPool* get()
    {
        if (QThreadPool* pool = m_made.load(std::memory_order_acquire))
            return pool;
        QMutexLocker lock(&m_mutex);
        if (!m_pool) {
            m_pool = std::make_unique<QThreadPool>();
            m_pool->setMaxThreadCount(1);
            m_made.store(m_pool.get(), std::memory_order_release);
        }
        return m_pool.get();
    }
    // True when no job waits or runs (a pool never made has none).
    bool idle() const
    {
        QThreadPool* pool = m_made.load(std::memory_order_acquire);
        return !pool || pool->waitForDone(0);
    }
    void clear()
    {
        if (QThreadPool* pool = m_made.load(std::memory_order_acquire))
            pool->clear();
    }
    void waitForDone()
    {
        if (QThreadPool* pool = m_made.load(std::memory_order_acquire))
            pool->waitForDone();
    }

private:
    QMutex m_mutex;
    std::unique_ptr<QThreadPool> m_pool;
    std::atomic<QThreadPool*> m_made{nullptr};
};
