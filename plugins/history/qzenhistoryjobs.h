// The history plug-in's server work on a QzenJobPool of one thread. A job asks for its server's
// session when it uses it, with the ticket it got when it was queued; once the server is
// forgotten (its removal), later uses of such a ticket get no session, and a running use is told
// to stop and waited for, bounded by the call time-out.
#pragma once

#include <app/qzenjobpool.h>

#include <QHash>
#include <QMutex>

#include <atomic>
#include <functional>

class QzenApplicationInterface;
namespace UaClientSdk {
class UaSession;
} // namespace UaClientSdk

class QzenHistoryJobs
{
public:
    explicit QzenHistoryJobs(QzenApplicationInterface* app, int maxQueueLength = 64);
    // The pool's destructor: waiting jobs go unrun, a running one finishes (its reads stop at
    // their cancel between calls).
    ~QzenHistoryJobs() = default;

    // Any thread.
    void add(std::function<void()> work);
    // GUI thread, when work for the server is queued.
    int ticket(unsigned int serverId) const;
    // GUI thread, before the server's session goes. False when its running use did not end within
    // the call time-out.
    bool forget(unsigned int serverId);

    // On the job thread, for the time of one server's calls.
    class Use
    {
    public:
        Use(QzenHistoryJobs& jobs, unsigned int serverId, int ticket);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        // Null when the server has no session or was forgotten.
        UaClientSdk::UaSession* session() const { return m_session; }
        // The server was forgotten meanwhile: stop before the next call.
        bool forgotten() const { return m_jobs.m_forgotten.load(); }

    private:
        QzenHistoryJobs& m_jobs;
        UaClientSdk::UaSession* m_session = nullptr;
    };

private:
    QzenApplicationInterface* m_app;
    mutable QMutex m_mutex;
    QHash<unsigned int, int> m_tickets; // server -> times forgotten
    qint64 m_using = -1; // the server of the running use
    std::atomic_bool m_forgotten{false}; // of the running use
    QzenJobPool m_pool;
};
