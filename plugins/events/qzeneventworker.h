// One worker thread for the service calls of an event document: work runs in the order posted;
// results go back with QMetaObject::invokeMethod on a receiver of the GUI thread (dropped when
// the receiver is gone). The destructor lets the running call end and drops what still waits.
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

    void post(std::function<void()> work);
    // Runs result on receiver's thread, unless the receiver was deleted in the meantime.
    static void reply(QObject* receiver, std::function<void()> result);

private:
    QThread m_thread;
    QObject* m_context;
};
