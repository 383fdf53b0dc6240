#include <uabase/uathreadpool.h>

#include <deque>

#include <opcua_statuscodes.h>
#include <uabase/uamutex.h>
#include <uabase/uathread.h>
#include <uabase/uatrace.h>

// One worker: runs the job handed to it, then keeps taking queued jobs until the queue is empty.
class UaJobThread : public UaThread
{
public:
    UaJobThread()
        : m_busy(false), m_pJob(nullptr), m_stop(false), m_semaphore(0, 1), m_pPool(nullptr)
    {
    }
    ~UaJobThread() override { delete m_pJob; }

    void setPool(UaThreadPoolPrivate* pPool) { m_pPool = pPool; }
    bool isBusy()
    {
        UaMutexGuard guard(&m_mutex);
        return m_busy;
    }
    OpcUa_StatusCode handOver(UaThreadPoolJob* pJob);
    void requestStop()
    {
        UaMutexGuard guard(&m_mutex);
        m_stop = true;
        m_semaphore.post(1);
    }
    // Called by the pool, under the pool mutex, when this worker found the queue empty.
    void becomeIdle()
    {
        UaMutexGuard guard(&m_mutex);
        m_busy = false;
    }

protected:
    void run() override;

private:
    // Under m_mutex: a pending stop ends the loop.
    bool stopRequested()
    {
        UaMutexGuard guard(&m_mutex);
        if (!m_stop)
            return false;
        m_stop = false;
        m_busy = false;
        return true;
    }

    bool m_busy;
    UaThreadPoolJob* m_pJob;
    bool m_stop;
    UaMutex m_mutex;
    UaCountingSemaphore m_semaphore;
    UaThreadPoolPrivate* m_pPool;
};

struct UaThreadPoolPrivate
{
    OpcUa_UInt32 minThreads = 0;
    OpcUa_UInt32 startedThreads = 0;
    OpcUa_UInt32 maxThreads = 1;
    UaJobThread* threads = nullptr;
    UaMutex mutex;
    bool stopping = false;
    std::deque<UaThreadPoolJob*> queue;
    OpcUa_UInt32 queuedCount = 0;
    OpcUa_UInt32 callersInside = 0; // addJob calls that still use this record

    bool queueHasRoom() const { return static_cast<OpcUa_UInt64>(queuedCount) < 4ull * maxThreads; }
    void enqueue(UaThreadPoolJob* pJob)
    {
        queue.push_back(pJob);
        ++queuedCount;
    }
    // Takes the oldest queued job. When there is none the worker turns idle under the pool
    // mutex, so a job queued from now on finds it idle instead of waiting behind it.
    UaThreadPoolJob* takeQueuedOrIdle(UaJobThread* pWorker)
    {
        UaMutexGuard guard(&mutex);
        if (!queue.empty())
        {
            UaThreadPoolJob* pJob = queue.front();
            queue.pop_front();
            --queuedCount;
            return pJob;
        }
        pWorker->becomeIdle();
        return nullptr;
    }
    // A worker that does not run (it ended) is never chosen.
    UaJobThread* idleThread()
    {
        for (OpcUa_UInt32 i = 0; i < startedThreads; ++i)
        {
            if (threads[i].isRunning() && !threads[i].isBusy())
                return &threads[i];
        }
        return nullptr;
    }
    bool anyThreadRuns() const
    {
        for (OpcUa_UInt32 i = 0; i < startedThreads; ++i)
        {
            if (threads[i].isRunning())
                return true;
        }
        return false;
    }
    // Starts the next worker. The started count grows only when it runs, so a slot whose start
    // failed is tried again by a later call and never receives a job meanwhile. A failure is
    // kept in pFailure (traced by the caller once no lock is held).
    UaJobThread* startNextThread(OpcUa_StatusCode* pFailure)
    {
        UaJobThread& thread = threads[startedThreads];
        OpcUa_StatusCode status = thread.start();
        if (OpcUa_IsBad(status) || !thread.isRunning())
        {
            *pFailure = OpcUa_IsBad(status) ? status : OpcUa_BadInternalError;
            return nullptr;
        }
        ++startedThreads;
        return &thread;
    }
};

OpcUa_StatusCode UaJobThread::handOver(UaThreadPoolJob* pJob)
{
    if (!isRunning())
        return OpcUa_BadInvalidState;
    if (!pJob)
        return OpcUa_BadInvalidArgument;
    UaMutexGuard guard(&m_mutex);
    if (m_busy)
        return OpcUa_BadInvalidState;
    // The job becomes the worker's only when the wake-up was posted: a refused job stays the caller's.
    OpcUa_StatusCode status = m_semaphore.post(1);
    if (OpcUa_IsGood(status))
    {
        m_busy = true;
        m_pJob = pJob;
    }
    return status;
}

void UaJobThread::run()
{
    for (;;)
    {
        if (OpcUa_IsNotGood(m_semaphore.wait()))
            return;

        UaMutexGuard guard(&m_mutex);
        if (m_stop)
        {
            UaThreadPoolJob* pJob = m_pJob;
            m_pJob = nullptr;
            m_stop = false;
            m_busy = false;
            guard.unlock();
            delete pJob;
            return;
        }
        UaThreadPoolJob* pJob = m_busy ? m_pJob : nullptr;
        guard.unlock();
        if (pJob)
        {
            // No lock is held while a job runs or is deleted: it may add jobs itself.
            pJob->execute();
            delete pJob;
            guard.lock(&m_mutex);
            m_pJob = nullptr;
            guard.unlock();
            if (stopRequested())
                return;
        }

        while (UaThreadPoolJob* pQueued = m_pPool->takeQueuedOrIdle(this))
        {
            pQueued->execute();
            delete pQueued;
            if (stopRequested())
                return;
        }
    }
}

UaThreadPool::UaThreadPool(OpcUa_UInt32 minThreads, OpcUa_UInt32 maxThreads)
    : d(new UaThreadPoolPrivate)
{
    if (maxThreads == 0)
        maxThreads = 1;
    if (minThreads > maxThreads)
        minThreads = maxThreads;
    d->minThreads = minThreads;
    d->maxThreads = maxThreads;
    d->threads = new UaJobThread[maxThreads];
    for (OpcUa_UInt32 i = 0; i < maxThreads; ++i)
        d->threads[i].setPool(d);
    // A thread that cannot start is left to addJob, which tries it again when it needs it.
    OpcUa_StatusCode failure = OpcUa_Good;
    while (d->startedThreads < minThreads && d->startNextThread(&failure))
    {
    }
    if (OpcUa_IsBad(failure))
        UaTraceLog::logError("ThreadPool - cannot start thread %u of %u [ret=0x%lx]", d->startedThreads, minThreads,
                             static_cast<unsigned long>(failure));
}

UaThreadPool::~UaThreadPool()
{
    // The stop flags are set together with the stopping flag: whoever sees the pool stopping
    // knows that no worker takes another queued job.
    UaMutexGuard guard(&d->mutex);
    d->stopping = true;
    OpcUa_UInt32 started = d->startedThreads;
    for (OpcUa_UInt32 i = 0; i < started; ++i)
    {
        if (d->threads[i].isRunning())
            d->threads[i].requestStop();
    }
    guard.unlock();

    for (OpcUa_UInt32 i = 0; i < started; ++i)
        d->threads[i].joinWithTimeout(0xFFFFFFFFu);

    // A caller blocked in addJob sees the stopping flag within one wait step; let it leave
    // before the record goes away.
    guard.lock(&d->mutex);
    while (d->callersInside > 0)
    {
        guard.unlock();
        UaThread::sleepMilliseconds(1);
        guard.lock(&d->mutex);
    }
    guard.unlock();

    delete[] d->threads;
    d->threads = nullptr;

    guard.lock(&d->mutex);
    std::deque<UaThreadPoolJob*> queued;
    queued.swap(d->queue);
    d->queuedCount = 0;
    guard.unlock();
    for (UaThreadPoolJob* pJob : queued)
        delete pJob;

    delete d;
}

static OpcUa_StatusCode addJobToPool(UaThreadPoolPrivate* d, UaThreadPoolJob* pJob, bool wait, bool queue,
                                     OpcUa_StatusCode* pStartFailure)
{
    UaMutexGuard guard(&d->mutex);
    if (d->stopping)
        return OpcUa_BadInvalidState;
    if (!pJob)
        return OpcUa_BadInvalidArgument;

    // A job that may be queued never overtakes jobs already waiting.
    if (queue && !d->queue.empty() && d->queueHasRoom())
    {
        d->enqueue(pJob);
        return OpcUa_Good;
    }
    if (UaJobThread* pThread = d->idleThread())
        return pThread->handOver(pJob);
    if (d->startedThreads < d->maxThreads)
    {
        if (UaJobThread* pThread = d->startNextThread(pStartFailure))
            return pThread->handOver(pJob);
    }
    // With no running worker a queued or waiting job would never run.
    if (!d->anyThreadRuns())
    {
        guard.unlock();
        UaTraceLog::logError("ThreadPool::addJob() - no thread is running - aborting with error BadResourceUnavailable");
        return OpcUa_BadResourceUnavailable;
    }
    if (queue && d->queueHasRoom())
    {
        d->enqueue(pJob);
        return OpcUa_Good;
    }
    if (!wait)
    {
        guard.unlock();
        UaTraceLog::logError("ThreadPool::addJob() - cannot find available thread for processing - "
                             "aborting with error BadResourceUnavailable");
        return OpcUa_BadResourceUnavailable;
    }

    ++d->callersInside;
    OpcUa_StatusCode result = OpcUa_Good;
    bool reported = false;
    for (;;)
    {
        guard.unlock();
        UaThread::sleepMilliseconds(10);
        guard.lock(&d->mutex);
        if (d->stopping)
        {
            result = OpcUa_BadInvalidState;
            break;
        }
        // As above: behind queued jobs, else to an idle worker, else into the queue while
        // every worker is busy (a busy worker drains the queue before it turns idle).
        if (queue && !d->queue.empty() && d->queueHasRoom())
        {
            d->enqueue(pJob);
            break;
        }
        if (UaJobThread* pThread = d->idleThread())
        {
            result = pThread->handOver(pJob);
            break;
        }
        if (queue && d->queueHasRoom())
        {
            d->enqueue(pJob);
            break;
        }
        // A slot whose start failed earlier is tried again.
        if (d->startedThreads < d->maxThreads)
        {
            if (UaJobThread* pThread = d->startNextThread(pStartFailure))
            {
                result = pThread->handOver(pJob);
                break;
            }
        }
        if (!d->anyThreadRuns())
        {
            result = OpcUa_BadResourceUnavailable;
            break;
        }
        if (!reported)
        {
            reported = true;
            guard.unlock();
            UaTraceLog::logInfo("ThreadPool::addJob() - cannot find available thread for processing");
        }
    }
    --d->callersInside;
    return result;
}

OpcUa_StatusCode UaThreadPool::addJob(UaThreadPoolJob* pJob, bool wait, bool queue)
{
    OpcUa_StatusCode startFailure = OpcUa_Good;
    OpcUa_StatusCode result = addJobToPool(d, pJob, wait, queue, &startFailure);
    if (OpcUa_IsBad(startFailure))
        UaTraceLog::logError("ThreadPool::addJob() - cannot start a new thread [ret=0x%lx]",
                             static_cast<unsigned long>(startFailure));
    return result;
}

OpcUa_UInt32 UaThreadPool::maxThreads() const
{
    return d->maxThreads;
}

OpcUa_UInt32 UaThreadPool::startedThreads() const
{
    UaMutexGuard guard(&d->mutex);
    return d->startedThreads;
}

OpcUa_UInt32 UaThreadPool::queuedJobs() const
{
    UaMutexGuard guard(&d->mutex);
    return d->queuedCount;
}
