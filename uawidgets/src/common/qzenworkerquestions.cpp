#include <uawidgets/qzenworkerquestions.h>

#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

struct QzenWorkerQuestions::Request {
    QMutex mutex;
    QWaitCondition answered;
    bool done = false;
    int answer = 0;
    int fallback = 0;

    // The first answer counts.
    void finish(int value)
    {
        QMutexLocker lock(&mutex);
        if (done)
            return;
        answer = value;
        done = true;
        answered.wakeAll();
    }
    bool isDone()
    {
        QMutexLocker lock(&mutex);
        return done;
    }
};

int QzenWorkerQuestions::ask(const std::function<int()>& ask, int fallback)
{
    if (QThread::currentThread() == m_owner->thread())
        return isClosed() ? fallback : ask();
    auto request = std::make_shared<Request>();
    request->fallback = fallback;
    {
        QMutexLocker lock(&m_mutex);
        if (m_closed)
            return fallback;
        m_waiting.append(request);
    }
    // The call holds only the request and its own copy of the question: the question may delete
    // this object (the worker's owner closing), and the asking thread leaves once the request is done.
    QMetaObject::invokeMethod(
        m_owner,
        [request, ask] {
            // Cancelled while queued (close() finishes every waiting request): not asked.
            if (request->isDone())
                return;
            request->finish(ask());
        },
        Qt::QueuedConnection);
    QMutexLocker lock(&request->mutex);
    while (!request->done)
        request->answered.wait(&request->mutex);
    const int answer = request->answer;
    lock.unlock();
    QMutexLocker listLock(&m_mutex);
    m_waiting.removeAll(request);
    return answer;
}

bool QzenWorkerQuestions::askYesNo(const std::function<void(bool*)>& ask)
{
    // A copy: the caller's function goes with the asking thread when a close answers first.
    return this->ask(
               [ask] {
                   bool answer = false;
                   ask(&answer);
                   return answer ? 1 : 0;
               },
               0)
        != 0;
}

void QzenWorkerQuestions::close()
{
    QList<std::shared_ptr<Request>> waiting;
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
        waiting.swap(m_waiting);
    }
    for (const auto& request : waiting)
        request->finish(request->fallback);
}

void QzenWorkerQuestions::cancelWaiting()
{
    QList<std::shared_ptr<Request>> waiting;
    {
        QMutexLocker lock(&m_mutex);
        waiting = m_waiting;
    }
    for (const auto& request : waiting)
        request->finish(request->fallback);
}

bool QzenWorkerQuestions::isClosed() const
{
    QMutexLocker lock(&m_mutex);
    return m_closed;
}

int QzenWorkerQuestions::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return m_waiting.size();
}
