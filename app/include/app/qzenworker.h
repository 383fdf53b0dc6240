// The worker thread of one document: work for a server runs there in the order posted, with the
// server's session and service settings; what it returns runs back on the GUI thread. Every wait
// of the GUI thread on it is bounded by "General.CallTimeout" and answers the worker's questions
// meanwhile. Each document keeps its own instance.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QzenApplicationInterface;
namespace UaClientSdk {
class UaSession;
class ServiceSettings;
} // namespace UaClientSdk

class QzenWorker : public QObject
{
    Q_OBJECT
public:
    // What runs on the GUI thread after the work (may be empty).
    using Apply = std::function<void()>;
    // Runs on the worker thread. settings holds "General.CallTimeout" as read when it was posted.
    using Work = std::function<Apply(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings)>;

    // Sessions and settings come from app (the process-wide interface when null); GUI thread.
    explicit QzenWorker(QzenApplicationInterface* app = nullptr, QObject* parent = nullptr);
    // close().
    ~QzenWorker() override;

    // GUI thread. The work is dropped when the server has no session now, when drain() of its
    // server or close() comes before it runs; its apply is dropped when the receiver is deleted,
    // the server's session is no longer the one the work got, the server was drained or the
    // worker was closed. It counts in pending() until its apply ran or was dropped.
    void post(QObject* receiver, unsigned int projectServerId, Work work);
    // GUI thread: work that needs no server (a file read, a decode), in order with the rest; its apply
    // is dropped when the receiver is deleted or the worker was closed. drain() leaves it alone.
    void postLocal(QObject* receiver, std::function<Apply()> work);
    // GUI thread, before a server's session goes: drops the server's waiting work and the applies
    // of its work not run yet, and waits for its running work (whose questions get their fallback
    // unasked), running the other servers' applies. False when that did not end within the call
    // time-out.
    bool drain(unsigned int projectServerId);
    // GUI thread: cancels the open question, drops the waiting work and waits for the running work
    // (bounded as drain). Later posts are dropped. False when the thread had not ended in time; it
    // then ends on its own and cleans up after itself.
    bool close();
    bool isClosed() const;
    // Until no worker whose close() gave up still runs its loop, at most milliseconds; delivers no
    // events. At exit, before what such work may still read (the application) goes. False when
    // the time ran out.
    static bool waitForGivenUp(int milliseconds);
    // Other work given up on (a job pool's running jobs) that waitForGivenUp waits for too: each
    // addGivenUp(n) is matched by n calls of endGivenUp().
    static void addGivenUp(int count);
    static void endGivenUp();

    // From a work item: true once its worker was closed, or its server drained, after the work
    // started; work of several calls stops between them (the rest would be dropped anyway). False
    // on other threads.
    static bool stopped();

    // From a work item: asks the user on the GUI thread (the question seam) and waits for the
    // answer; the fallback when its worker is closed, or its server drained, before or meanwhile. On the GUI thread the
    // question runs at once; on any other thread the fallback is returned.
    static int ask(const std::function<int()>& question, int fallback);
    static bool askYesNo(const std::function<void(bool*)>& question);

    // Work posted whose apply has not run yet (dropped work and applies count as finished).
    int pending() const;
    // GUI thread: until pending() is 0, at most the call time-out. Meanwhile it answers the
    // questions of the work (ask) and runs the applies handed back, nothing else: no other event
    // is delivered, so it may be called from a destructor (an apply to the object being destroyed
    // runs, unless its receiver is a child deleted before). False when the time ran out.
    bool wait();

    struct State;

private:
    // The running work of the state is of a server drained since it started.
    static bool drainedWork(State* state);
    int callTimeout() const;

    QzenApplicationInterface* m_app;
    std::shared_ptr<State> m_state;
};
