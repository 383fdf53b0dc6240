/*
 * Runs history work one job at a time on a single pool thread and keeps that work away from a
 * server whose session is about to go. Forgetting a server raises its count, which makes the
 * tickets handed out before stale; a Use compares its ticket under the same mutex before it takes
 * the session.
 */
#include "qzenhistoryjobs.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <uawidgets/qzenwait.h>

#include <QMutexLocker>
#include <QObject>

namespace {

class FunctionJob : public QzenJob
{
public:
    explicit FunctionJob(std::function<void()> work) : QzenJob(true), m_work(std::move(work)) { }
    void execute() override { m_work(); }

private:
    std::function<void()> m_work;
};

} // namespace

QzenHistoryJobs::QzenHistoryJobs(QzenApplicationInterface* app, int maxQueueLength)
    : m_app(app), m_pool(1, maxQueueLength)
{
}

void QzenHistoryJobs::add(std::function<void()> work)
{
    m_pool.addJob(new FunctionJob(std::move(work)));
}

int QzenHistoryJobs::ticket(unsigned int serverId) const
{
    QMutexLocker lock(&m_mutex);
    return m_tickets.value(serverId, 0);
}

bool QzenHistoryJobs::forget(unsigned int serverId)
{
    {
        QMutexLocker lock(&m_mutex);
        // A job queued with ticket 0 finds the count at 1 from here on and gets no session.
        ++m_tickets[serverId];
        if (m_using != qint64(serverId))
            return true;
        m_forgotten = true;
    }
    // Answers nothing meanwhile: the jobs hand their results back by queued calls to their owner.
    QObject nobody;
    return Qzen::waitAnsweringCalls(
        [this, serverId] {
            QMutexLocker lock(&m_mutex);
            return m_using != qint64(serverId);
        },
        &nobody, qzenCallTimeout(m_app));
}

QzenHistoryJobs::Use::Use(QzenHistoryJobs& jobs, unsigned int serverId, int ticket) : m_jobs(jobs)
{
    QMutexLocker lock(&jobs.m_mutex);
    if (jobs.m_tickets.value(serverId, 0) != ticket || !jobs.m_app)
        return;
    m_session = jobs.m_app->session(serverId);
    jobs.m_using = serverId;
    jobs.m_forgotten = false;
}

QzenHistoryJobs::Use::~Use()
{
    // Resetting m_using under the mutex is what lets a waiting forget() see that the session is no
    // longer used.
    QMutexLocker lock(&m_jobs.m_mutex);
    m_jobs.m_using = -1;
    m_jobs.m_forgotten = false;
}
