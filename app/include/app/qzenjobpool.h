// Worker threads for plug-ins' server work. The queue keeps only the newest requests: on overflow
// the oldest waiting job is deleted unrun.
#pragma once

#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

class QzenJob
{
public:
    explicit QzenJob(bool autoDelete) : m_autoDelete(autoDelete) {}
    virtual ~QzenJob() = default;
    // The work, on a worker thread.
    virtual void execute() = 0;
    virtual int priority() const { return -1; }

    bool isRunning() const;
    // Runs once on the calling thread: 0 when it ran, -1 when it was already running. An auto-delete
    // job is deleted afterwards.
    int process();

private:
    QAtomicInt m_running;
    bool m_autoDelete;
};

class QzenJobPool;

class QzenJobThread : public QThread
{
public:
    explicit QzenJobThread(QzenJobPool* pool) : m_pool(pool) {}
    static void msleep(unsigned long milliseconds) { QThread::msleep(milliseconds); }

protected:
    void run() override;

private:
    QzenJobPool* m_pool;
};

class QzenJobPool
{
public:
    // threadCount workers (0 allowed: jobs queue and never run), at most maxQueueLength waiting jobs.
    QzenJobPool(int threadCount, int maxQueueLength);
    // Stops and joins the workers (a running job finishes), deletes the jobs still queued.
    // Must not run on one of its own workers.
    virtual ~QzenJobPool();
    QzenJobPool(const QzenJobPool&) = delete;
    QzenJobPool& operator=(const QzenJobPool&) = delete;

    // From any thread; the pool owns the job until a worker takes it. Always 0.
    int addJob(QzenJob* job);
    // Blocks until a job or the stop; null means stop. For the workers.
    QzenJob* takeJob();
    // True once destruction has begun: a long job may poll it and end early.
    bool isStopping() const;

private:
    QList<QzenJobThread*> m_threads;
    QList<QzenJob*> m_queue; // newest at the front
    QSemaphore m_available;
    mutable QMutex m_mutex;
    bool m_stop = false;
    int m_threadCount;
    int m_maxQueueLength;
};
