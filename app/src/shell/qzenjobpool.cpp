#include <app/qzenjobpool.h>

#include "../project/qzensessionuse_p.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenlog.h>
#include <app/qzensettingkeys.h>
#include <app/qzenthreadentry.h>
#include <app/qzenworker.h>
#include <uawidgets/qzenwait.h>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>

struct QzenJobPool::State {
    QList<QzenJobThread*> threads;
    QList<QzenJob*> queue; // newest at the front
    QSemaphore available;  // counts the queued jobs until the stop
    mutable QMutex mutex;
    bool stop = false;
    int threadCount = 0;
    int maxQueueLength = 0;
    int running = 0;      // jobs in execute
    QList<qint64> runningServers; // of the running jobs
    int loopsRunning = 0; // workers whose loop has not ended
    QList<QzenJobThread*> ended;
    // stop() gave up waiting: each worker deletes itself when its loop ends.
    bool detached = false;

    // counted: the job is counted as running until the worker is done with it.
    QzenJob* take(bool counted)
    {
        QMutexLocker lock(&mutex);
        // A permit whose job a drain took away leaves the queue empty: wait for the next one.
        do {
            lock.unlock();
            available.acquire();
            lock.relock();
        } while (!stop && queue.isEmpty());
        if (stop)
            return nullptr;
        QzenJob* job = queue.takeLast();
        if (counted) {
            ++running;
            runningServers.append(job->projectServerId());
        }
        return job;
    }
};

QzenJob::~QzenJob() = default;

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

UaClientSdk::UaSession* QzenJob::useSession(QzenApplicationInterface* app, unsigned int projectServerId)
{
    // On the GUI thread the server's session cannot go between the look-up and the use.
    m_projectServerId = projectServerId;
    m_session = app ? app->session(projectServerId) : nullptr;
    m_sessionUse = Qzen::useSession(m_session);
    return m_session;
}

bool QzenJob::serverGone(const QzenApplicationInterface* app) const
{
    if (m_projectServerId < 0)
        return false; // no server was named: nothing to tell
    return !m_session || !app || app->session(unsigned(m_projectServerId)) != m_session;
}

QzenJobThread::QzenJobThread(QzenJobPool* pool) : m_state(pool->m_state) {}

void QzenJobThread::run()
{
    QzenJobPool::State* state = m_state.get();
    while (QzenJob* job = state->take(true)) {
        const qint64 server = job->projectServerId();
        job->process(); // an auto-delete job is gone after this
        QMutexLocker lock(&state->mutex);
        --state->running;
        state->runningServers.removeOne(server);
    }
    QMutexLocker lock(&state->mutex);
    --state->loopsRunning;
    if (!state->detached) {
        state->ended.append(this);
        return;
    }
    QzenWorker::endGivenUp();
    // The pool is gone: the thread object is deleted on the application's thread once it ended.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application,
            [thread = this] {
                thread->wait();
                delete thread;
            },
            Qt::QueuedConnection);
    }
}

QzenJobPool::QzenJobPool(int threadCount, int maxQueueLength, QzenApplicationInterface* app)
    : m_state(std::make_shared<State>()), m_app(app)
{
    m_state->threadCount = qMax(0, threadCount);
    m_state->maxQueueLength = qMax(0, maxQueueLength);
    m_state->loopsRunning = m_state->threadCount;
    for (int i = 0; i < m_state->threadCount; ++i) {
        auto* thread = new QzenJobThread(this);
        m_state->threads.append(thread);
        thread->start(QThread::InheritPriority);
    }
}

QzenJobPool::~QzenJobPool()
{
    stop();
}

bool QzenJobPool::stop()
{
    State* state = m_state.get();
    QList<QzenJob*> dropped;
    {
        QMutexLocker lock(&state->mutex);
        if (state->stop)
            return state->loopsRunning == 0;
        state->stop = true;
        // Oldest first, as they were asked for.
        while (!state->queue.isEmpty())
            dropped.append(state->queue.takeLast());
    }
    state->available.release(state->threadCount);
    // Deleted outside the lock: a job's destructor may take its own time.
    qDeleteAll(dropped);

    // Nothing is answered meanwhile: the jobs hand their results over by queued calls, never wait.
    QObject nobody;
    const bool ended = Qzen::waitAnsweringCalls(
        [state] {
            QMutexLocker lock(&state->mutex);
            return state->loopsRunning == 0;
        },
        &nobody, qzenCallTimeout(m_app));
    QList<QzenJobThread*> finished;
    {
        QMutexLocker lock(&state->mutex);
        finished.swap(state->ended);
        state->threads.clear();
        if (!ended && state->loopsRunning > 0) {
            state->detached = true;
            // The exit waits for them before the application they may still read goes.
            QzenWorker::addGivenUp(state->loopsRunning);
            lock.unlock();
            logMessage(QzenLogWarning,
                QCoreApplication::translate("QzenJobPool", "A job was still running when its pool stopped; it ends on its own."),
                QStringLiteral("Worker"));
        }
    }
    for (QzenJobThread* thread : qAsConst(finished)) {
        thread->wait();
        delete thread;
    }
    QMutexLocker lock(&state->mutex);
    return state->loopsRunning == 0;
}

int QzenJobPool::addJob(QzenJob* job)
{
    if (!job)
        return 0;
    QzenJob* dropped = nullptr;
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->stop) {
            dropped = job;
        } else {
            m_state->queue.prepend(job);
            if (m_state->queue.size() > m_state->maxQueueLength)
                dropped = m_state->queue.takeLast();
            else
                m_state->available.release();
        }
    }
    // Deleted outside the lock: a job's destructor may take its own time.
    delete dropped;
    return 0;
}

QzenJob* QzenJobPool::takeJob()
{
    return m_state->take(true);
}

bool QzenJobPool::isStopping() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->stop;
}

bool QzenJobPool::drain(unsigned int projectServerId)
{
    State* state = m_state.get();
    QList<QzenJob*> dropped;
    {
        QMutexLocker lock(&state->mutex);
        for (auto it = state->queue.begin(); it != state->queue.end();) {
            if ((*it)->projectServerId() == qint64(projectServerId)) {
                dropped.prepend(*it); // oldest first, as they were asked for
                it = state->queue.erase(it);
                // The semaphore counts the queue: one permit goes with each dropped job (else a
                // worker holds it and finds the queue shorter).
                state->available.tryAcquire();
            } else {
                ++it;
            }
        }
    }
    qDeleteAll(dropped);
    QObject nobody;
    return Qzen::waitAnsweringCalls(
        [state, projectServerId] {
            QMutexLocker lock(&state->mutex);
            return !state->runningServers.contains(qint64(projectServerId));
        },
        &nobody, qzenCallTimeout(m_app));
}

int QzenJobPool::running() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->running;
}
