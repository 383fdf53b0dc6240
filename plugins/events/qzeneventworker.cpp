#include "qzeneventworker.h"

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
    delete m_context;
}

void QzenEventWorker::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void QzenEventWorker::reply(QObject* receiver, std::function<void()> result)
{
    QMetaObject::invokeMethod(receiver, std::move(result), Qt::QueuedConnection);
}
