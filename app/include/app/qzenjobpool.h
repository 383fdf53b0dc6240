// Worker threads for plug-ins' server work. The queue keeps only the newest requests: on overflow
// the oldest waiting job is deleted unrun. A job for a server takes the server's session when it is
// queued (useSession, on the GUI thread): the session then outlives the job, even when the server
// goes while the job runs. Stopping the pool is bounded by "General.CallTimeout".
#pragma once

#include <QAtomicInt>
#include <QThread>

#include <memory>

class QzenApplicationInterface;
namespace UaClientSdk {
class UaSession;
}

class QzenJob
{
public:
    explicit QzenJob(bool autoDelete) : m_autoDelete(autoDelete) {}
    // Releases the session use (a retired session is deleted here when this was its last use).
    virtual ~QzenJob();
    QzenJob(const QzenJob&) = delete;
    QzenJob& operator=(const QzenJob&) = delete;
    // The work, on a worker thread.
    virtual void execute() = 0;
    virtual int priority() const { return -1; }

    bool isRunning() const;
    // Runs once on the calling thread: 0 when it ran, -1 when it was already running. An auto-delete
    // job is deleted afterwards.
    int process();

    // GUI thread, before the job is queued: the server's session for execute() to call, kept from
    // deletion until the job is deleted (run, dropped or never queued). Null when the server has
    // no session; execute() then reports that and calls nothing.
    UaClientSdk::UaSession* useSession(QzenApplicationInterface* app, unsigned int projectServerId);
    // The session useSession took (null before, or when there was none).
    UaClientSdk::UaSession* session() const { return m_session; }
    // Any thread, after useSession: the server no longer has the session taken (it was removed, or
    // had none). A job then stops asking the application about the server; its session stays usable.
    // False for a job that named no server.
    bool serverGone(const QzenApplicationInterface* app) const;
    // The server given to useSession; -1 for a job without one.
    qint64 projectServerId() const { return m_projectServerId; }

private:
    QAtomicInt m_running;
    bool m_autoDelete;
    qint64 m_projectServerId = -1;
    UaClientSdk::UaSession* m_session = nullptr;
    std::shared_ptr<void> m_sessionUse;
};

class QzenJobPool
{
public:
    // threadCount workers (0 allowed: jobs queue and never run), at most maxQueueLength waiting jobs.
    // stop() waits at most app's "General.CallTimeout" (the process-wide interface when null).
    QzenJobPool(int threadCount, int maxQueueLength, QzenApplicationInterface* app = nullptr);
    // stop(). Must not run on one of its own workers.
    virtual ~QzenJobPool();
    QzenJobPool(const QzenJobPool&) = delete;
    QzenJobPool& operator=(const QzenJobPool&) = delete;

    // From any thread; the pool owns the job until a worker takes it. After stop() the job is
    // deleted at once. Always 0.
    int addJob(QzenJob* job);
    // Blocks until a job or the stop; null means stop. For the workers.
    QzenJob* takeJob();
    // True once stop() has begun: a long job may poll it and end early.
    bool isStopping() const;
    // Deletes the waiting jobs and waits for the running ones, at most the call time-out. False when
    // one still ran then: its thread finishes it on its own and then deletes itself; what it uses
    // (the session through its use) stays until then. Later calls return at once.
    bool stop();
    // GUI thread, before a server goes: deletes its waiting jobs and waits for its running ones
    // (at most the call time-out), so that they no longer ask the application about the server.
    // False when one still ran then; it goes on with its session.
    bool drain(unsigned int projectServerId);
    // Jobs running now.
    int running() const;

    struct State;

private:
    friend class QzenJobThread;
    std::shared_ptr<State> m_state;
    QzenApplicationInterface* m_app;
};

// A worker of a pool. It shares the pool's state, so that it can finish a job after the pool gave
// up waiting for it.
class QzenJobThread : public QThread
{
public:
    explicit QzenJobThread(QzenJobPool* pool);
    static void msleep(unsigned long milliseconds) { QThread::msleep(milliseconds); }

protected:
    void run() override;

private:
    std::shared_ptr<QzenJobPool::State> m_state;
};
