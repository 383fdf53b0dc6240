#include <app/qzenworker.h>

#include "project/qzensessionuse_p.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenlog.h>
#include <app/qzensettingkeys.h>

#include <uawidgets/qzenwait.h>
#include <uawidgets/qzenworkerquestions.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QWaitCondition>

#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>

using UaClientSdk::ServiceSettings;
using UaClientSdk::UaSession;

namespace {

QString workerSource()
{
    return QStringLiteral("Worker");
}

// Runs f; an exception it throws is logged, never passed on.
template <typename F> void guarded(const F& f, unsigned int projectServerId)
{
    try {
        f();
    } catch (const std::exception& e) {
        logMessage(QzenLogError,
            QzenWorker::tr("Work failed with an exception: %1").arg(QString::fromLocal8Bit(e.what())), workerSource(),
            int(projectServerId));
    } catch (...) {
        logMessage(QzenLogError, QzenWorker::tr("Work failed with an unknown exception."), workerSource(),
            int(projectServerId));
    }
}

} // namespace

namespace {
// The state of the worker whose thread this is (null on other threads).
thread_local QzenWorker::State* currentState = nullptr;

// Runs one function. Not QThread::create: that runs it inside std::call_once, where
// ThreadSanitizer (told to skip what uninstrumented libraries do) checks nothing.
class FunctionThread : public QThread
{
public:
    explicit FunctionThread(std::function<void()> function) : m_function(std::move(function)) { }

protected:
    void run() override { m_function(); }

private:
    std::function<void()> m_function;
};
// Counts an apply as pending until its queued call is gone, run or dropped unrun. Holds only the
// count: the last reference to the worker's state must never go inside the event queue's clean-up.
class PendingApply
{
public:
    explicit PendingApply(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) { }
    PendingApply(const PendingApply&) = delete;
    PendingApply& operator=(const PendingApply&) = delete;
    ~PendingApply() { finish(); }
    void finish()
    {
        if (!m_finished.exchange(true))
            --*m_count;
    }

private:
    std::shared_ptr<std::atomic<int>> m_count;
    std::atomic<bool> m_finished{false};
};
} // namespace

namespace {
// Worker loops whose close() gave up and that still run.
QMutex givenUpMutex;
QWaitCondition givenUpEnded;
int givenUpRunning = 0;
} // namespace

struct QzenWorker::State {
    struct Item {
        QPointer<QObject> receiver;
        unsigned int projectServerId = 0;
        UaSession* session = nullptr;
        // Keeps the session from being deleted until the item ended or was dropped.
        std::shared_ptr<void> use;
        int callTimeout = 0;
        // drain() of the server since the start: a later drain drops the apply.
        int drains = 0;
        Work work;
        // Work without a server (postLocal): no session, not drained.
        std::function<Apply()> localWork;
    };

    explicit State(QzenApplicationInterface* app) : app(app), mailbox(new QObject), questions(mailbox) { }
    // An apply still queued when the application goes releases the last reference inside the
    // application's own clean-up, which holds the event queue's lock: no event may be posted then.
    ~State()
    {
        if (QCoreApplication::instance() && !QCoreApplication::closingDown())
            mailbox->deleteLater();
        else if (mailbox->thread() == QThread::currentThread())
            delete mailbox;
    }

    bool isClosed()
    {
        QMutexLocker lock(&mutex);
        return closed;
    }

    // Not closed, and the server (if any) not drained since the work was posted.
    bool applies(unsigned int projectServerId, bool local, int drainsAtPost)
    {
        QMutexLocker lock(&mutex);
        return !closed && (local || drains.value(projectServerId) == drainsAtPost);
    }

    void run(const std::shared_ptr<State>& self);

    // Queued unless closed. The thread starts with the first work: a document that never posts
    // any (one restored while its servers are not connected) costs no thread.
    void enqueue(const std::shared_ptr<State>& self, Item item)
    {
        QThread* starting = nullptr;
        {
            QMutexLocker lock(&mutex);
            if (closed)
                return;
            queue.push_back(std::move(item));
            ++*pending;
            if (!thread)
                thread = starting = new FunctionThread([self] { self->run(self); });
            wake.wakeOne();
        }
        if (starting) {
            starting->setObjectName(QStringLiteral("document worker"));
            starting->start();
        }
    }

    QzenApplicationInterface* app;
    // The GUI-thread object the questions are asked through.
    QObject* mailbox;
    QzenWorkerQuestions questions;
    QThread* thread = nullptr;

    QMutex mutex;
    QWaitCondition wake;
    std::deque<Item> queue;
    bool closed = false;
    bool running = false;
    bool runningLocal = false;
    unsigned int runningServerId = 0;
    int runningDrains = 0;
    QHash<unsigned int, int> drains;
    // Posted work whose apply has not run or been dropped yet.
    std::shared_ptr<std::atomic<int>> pending = std::make_shared<std::atomic<int>>(0);
    bool loopEnded = false;
    // close() gave up waiting: the loop deletes its thread when it ends.
    bool detached = false;
};

void QzenWorker::State::run(const std::shared_ptr<State>& self)
{
    currentState = this;
    for (;;) {
        Item item;
        {
            QMutexLocker lock(&mutex);
            while (!closed && queue.empty())
                wake.wait(&mutex);
            if (closed)
                break;
            item = std::move(queue.front());
            queue.pop_front();
            running = true;
            runningLocal = !item.session;
            runningServerId = item.projectServerId;
            runningDrains = item.drains;
        }
        Apply apply;
        guarded(
            [&] {
                if (!item.session) {
                    apply = item.localWork();
                    return;
                }
                ServiceSettings settings;
                settings.CallTimeout = OpcUa_UInt32(item.callTimeout);
                apply = item.work(*item.session, settings);
            },
            item.projectServerId);
        const bool handOver = apply && QCoreApplication::instance();
        {
            QMutexLocker lock(&mutex);
            running = false;
            if (!handOver)
                --*pending;
        }
        if (!handOver)
            continue;
        // Through the mailbox, so that wait() runs it. The queued call holds the state weakly:
        // dropped unrun at exit (while Qt holds its event list locked) it must not be the one that
        // deletes the state, which posts.
        QMetaObject::invokeMethod(
            mailbox,
            [weak = std::weak_ptr<State>(self), receiver = item.receiver, id = item.projectServerId,
                session = item.session, drains = item.drains, apply = std::move(apply),
                ticket = std::make_shared<PendingApply>(pending)] {
                // Done before it runs: an apply that asks whether work is pending sees the rest.
                ticket->finish();
                const std::shared_ptr<State> self = weak.lock();
                if (self && receiver && self->applies(id, !session, drains)
                    && (!session || (self->app && self->app->session(id) == session)))
                    guarded(apply, id);
            },
            Qt::QueuedConnection);
    }
    QMutexLocker lock(&mutex);
    loopEnded = true;
    if (detached) {
        QMutexLocker given(&givenUpMutex);
        --givenUpRunning;
        givenUpEnded.wakeAll();
    }
    if (detached && QCoreApplication::instance()) {
        QThread* ownThread = thread;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ownThread] {
                ownThread->wait();
                delete ownThread;
            },
            Qt::QueuedConnection);
    }
}

QzenWorker::QzenWorker(QzenApplicationInterface* app, QObject* parent)
    : QObject(parent), m_app(app ? app : QzenApplicationInterface::processInterface()),
      m_state(std::make_shared<State>(m_app))
{
}

QzenWorker::~QzenWorker()
{
    close();
}

int qzenCallTimeout(const QzenApplicationInterface* app)
{
    if (!app)
        app = QzenApplicationInterface::processInterface();
    const int timeout = app ? app->setting(QLatin1String(QzenSettingKey::CallTimeout), 10000).toInt() : 10000;
    return timeout > 0 ? timeout : 10000;
}

int QzenWorker::callTimeout() const
{
    return qzenCallTimeout(m_app);
}

void QzenWorker::post(QObject* receiver, unsigned int projectServerId, Work work)
{
    UaSession* session = m_app ? m_app->session(projectServerId) : nullptr;
    if (!session || !work)
        return;
    State::Item item;
    item.receiver = receiver;
    item.projectServerId = projectServerId;
    item.session = session;
    item.use = Qzen::useSession(session);
    item.callTimeout = callTimeout();
    item.work = std::move(work);
    {
        QMutexLocker lock(&m_state->mutex);
        item.drains = m_state->drains.value(projectServerId);
    }
    m_state->enqueue(m_state, std::move(item));
}

void QzenWorker::postLocal(QObject* receiver, std::function<Apply()> work)
{
    if (!work)
        return;
    State::Item item;
    item.receiver = receiver;
    item.localWork = std::move(work);
    m_state->enqueue(m_state, std::move(item));
}

bool QzenWorker::drain(unsigned int projectServerId)
{
    // The other servers' applies run meanwhile; one may delete this worker.
    const std::shared_ptr<State> state = m_state;
    // Dropped items go outside the lock: the last use of a retired session deletes it.
    std::deque<State::Item> dropped;
    {
        QMutexLocker lock(&state->mutex);
        std::deque<State::Item> kept;
        for (State::Item& item : state->queue)
            (item.session && item.projectServerId == projectServerId ? dropped : kept).push_back(std::move(item));
        state->queue.swap(kept);
        *state->pending -= int(dropped.size());
        ++state->drains[projectServerId];
        // The server goes: the question of its running work is not asked; the work gets the fallback.
        if (state->running && !state->runningLocal && state->runningServerId == projectServerId)
            state->questions.cancelWaiting();
    }
    dropped.clear();
    const bool ended = Qzen::waitAnsweringCalls(
        [state, projectServerId] {
            QMutexLocker lock(&state->mutex);
            return !(state->running && !state->runningLocal && state->runningServerId == projectServerId);
        },
        state->mailbox, callTimeout());
    // The apply the running work handed back last is dropped now, not when the event loop comes round.
    QCoreApplication::sendPostedEvents(state->mailbox, QEvent::MetaCall);
    return ended;
}

bool QzenWorker::waitForGivenUp(int milliseconds)
{
    QDeadlineTimer deadline(std::max(0, milliseconds));
    QMutexLocker lock(&givenUpMutex);
    while (givenUpRunning > 0)
        if (!givenUpEnded.wait(&givenUpMutex, deadline))
            return givenUpRunning == 0;
    return true;
}

void QzenWorker::addGivenUp(int count)
{
    QMutexLocker lock(&givenUpMutex);
    givenUpRunning += std::max(0, count);
}

void QzenWorker::endGivenUp()
{
    QMutexLocker lock(&givenUpMutex);
    --givenUpRunning;
    givenUpEnded.wakeAll();
}

bool QzenWorker::close()
{
    State* state = m_state.get();
    QThread* thread = nullptr;
    std::deque<State::Item> dropped;
    {
        QMutexLocker lock(&state->mutex);
        state->closed = true;
        *state->pending -= int(state->queue.size());
        dropped.swap(state->queue);
        state->wake.wakeAll();
        if (state->detached)
            return false;
        thread = state->thread;
    }
    dropped.clear();
    state->questions.close();
    if (!thread)
        return true;
    const bool ended = Qzen::waitAnsweringCalls(
        [state] {
            QMutexLocker lock(&state->mutex);
            return state->loopEnded;
        },
        state->mailbox, callTimeout());
    QMutexLocker lock(&state->mutex);
    if (!state->loopEnded) {
        state->detached = true;
        {
            QMutexLocker given(&givenUpMutex);
            ++givenUpRunning;
        }
        lock.unlock();
        logMessage(QzenLogWarning, tr("A service call was still running when its document closed; it ends on its own."),
            workerSource());
        return false;
    }
    state->thread = nullptr;
    lock.unlock();
    thread->wait();
    delete thread;
    // The applies still queued are dropped now, not when the event loop comes round.
    QCoreApplication::sendPostedEvents(state->mailbox, QEvent::MetaCall);
    return ended;
}

bool QzenWorker::isClosed() const
{
    return m_state->isClosed();
}

bool QzenWorker::drainedWork(State* state)
{
    QMutexLocker lock(&state->mutex);
    return state->running && !state->runningLocal
        && state->drains.value(state->runningServerId) != state->runningDrains;
}

bool QzenWorker::stopped()
{
    State* state = currentState;
    if (!state)
        return false;
    QMutexLocker lock(&state->mutex);
    return state->closed
        || (state->running && !state->runningLocal && state->drains.value(state->runningServerId) != state->runningDrains);
}

int QzenWorker::ask(const std::function<int()>& question, int fallback)
{
    if (State* state = currentState) {
        // Asked on the GUI thread while this work waits, so its state is there: work whose server
        // was drained meanwhile is not asked about it any more.
        return state->questions.ask(
            [state, question, fallback] { return QzenWorker::drainedWork(state) ? fallback : question(); }, fallback);
    }
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread() ? question() : fallback;
}

bool QzenWorker::askYesNo(const std::function<void(bool*)>& question)
{
    // A copy: the caller's function goes with the work thread when a close answers first.
    return ask(
               [question] {
                   bool answer = false;
                   question(&answer);
                   return answer ? 1 : 0;
               },
               0)
        != 0;
}

int QzenWorker::pending() const
{
    return m_state->pending->load();
}

bool QzenWorker::wait()
{
    // An apply may delete this worker: the wait keeps what it uses.
    const std::shared_ptr<std::atomic<int>> pending = m_state->pending;
    const std::shared_ptr<State> state = m_state;
    return Qzen::waitAnsweringCalls([pending] { return pending->load() == 0; }, state->mailbox, callTimeout());
}
