#include <app/qzenjobpool.h>
#include <app/qzenthreadentry.h>

#include <QMutexLocker>

bool QzenJob::isRunning() const
{
    return m_running.loadAcquire() != 0;
}

int QzenJob::process()
{
    if (!m_running.testAndSetAcquire(0, 1))
        return -1;
    Qzen::runGuarded(QStringLiteral("Worker"), [this] { execute(); });
    const bool autoDelete = m_autoDelete;
    m_running.storeRelease(0);
    if (autoDelete)
        delete this;
    return 0;
}

void QzenJobThread::run()
{
    while (QzenJob* job = m_pool->takeJob())
        job->process();
}

QzenJobPool::QzenJobPool(int threadCount, int maxQueueLength)
    : m_threadCount(qMax(0, threadCount)), m_maxQueueLength(qMax(0, maxQueueLength))
{
    for (int i = 0; i < m_threadCount; ++i) {
        auto* thread = new QzenJobThread(this);
        m_threads.append(thread);
        thread->start(QThread::InheritPriority);
    }
}

QzenJobPool::~QzenJobPool()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
    }
    m_available.release(m_threadCount);
    for (QzenJobThread* thread : qAsConst(m_threads)) {
        thread->wait();
        delete thread;
    }
    qDeleteAll(m_queue);
}

int QzenJobPool::addJob(QzenJob* job)
{
    if (!job)
        return 0;
    QzenJob* dropped = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        m_queue.prepend(job);
        if (m_queue.size() > m_maxQueueLength)
            dropped = m_queue.takeLast();
        else
            m_available.release();
    }
    // Deleted outside the lock: a job's destructor may take its own time.
    delete dropped;
    return 0;
}

QzenJob* QzenJobPool::takeJob()
{
    m_available.acquire();
    QMutexLocker lock(&m_mutex);
    if (m_stop || m_queue.isEmpty())
        return nullptr;
    return m_queue.takeLast();
}

bool QzenJobPool::isStopping() const
{
    QMutexLocker lock(&m_mutex);
    return m_stop;
}
