/*
 * Runs posted work on one thread through m_context, an object living there, and queues each result
 * back to the thread this object lives in.
 */
#include "qzeneventworker.h"

#include <QPointer>

QzenEventWorker::QzenEventWorker(QObject* parent) : QObject(parent), m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("event worker"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

QzenEventWorker::~QzenEventWorker()
{
    m_thread.quit();
    m_thread.wait();
    // With the thread ended, no work can be running on the context, so it can be deleted from
    // here; it has no parent, as moveToThread requires.
    delete m_context;
}

void QzenEventWorker::post(QObject* receiver, std::function<std::function<void()>()> work)
{
    const QPointer<QObject> guard(receiver);
    QMetaObject::invokeMethod(
        m_context,
        [this, guard, work = std::move(work)] {
            std::function<void()> result = work();
            // This object outlives its thread, so the way back is always open; the receiver
            // is checked on the GUI thread.
            QMetaObject::invokeMethod(
                this,
                [guard, result = std::move(result)] {
                    if (guard && result)
                    {
                        result();
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void QzenEventWorker::waitForPosted()
{
    // The empty call queues behind earlier work; without a running thread, it would block forever.
    if (m_thread.isRunning())
        QMetaObject::invokeMethod(m_context, [] {}, Qt::BlockingQueuedConnection);
}
