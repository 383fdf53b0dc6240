// One worker thread for the service calls of an event document: work runs in the order posted;
// its results go back to the GUI thread through reply, for a receiver that is still there. The
// destructor lets the running call end and drops what still waits.
#pragma once

#include <QObject>
#include <QThread>

#include <functional>

class QzenEventWorker : public QObject
{
    Q_OBJECT
public:
    explicit QzenEventWorker(QObject* parent = nullptr);
    ~QzenEventWorker() override;

    // From the GUI thread. receiver is watched from now on: when it is deleted before the work
    // ends, the result is dropped.
    void post(QObject* receiver, std::function<std::function<void()>()> work);
    // From the GUI thread: returns once all work posted before has run (its results may still
    // wait in the GUI thread's queue). Before a server's session goes, no call of it may still run.
    void waitForPosted();

private:
    QThread m_thread;
    QObject* m_context;
};
