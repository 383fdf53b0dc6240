/*
 * Stands between a subscription and the object that handles its callbacks, so that the handler can
 * go away while callbacks may still arrive. Each callback locks the mutex, checks the target and
 * forwards its arguments with the lock still held; detach() clears the target under the same lock.
 * Callbacks through one proxy therefore run one at a time.
 */
#include <app/qzensubscriptionproxy.h>

#include <QMutexLocker>

using namespace UaClientSdk;

// Waits for a callback in progress to end; callbacks that come later see null and are dropped.
// With a non-recursive mutex the target must not call this from inside a callback, as that would
// deadlock.
void QzenSubscriptionProxy::detach()
{
    QMutexLocker lock(&m_mutex);
    m_target = nullptr;
}

// The answer is a snapshot: another thread may detach as soon as the lock is released.
bool QzenSubscriptionProxy::isAttached() const
{
    QMutexLocker lock(&m_mutex);
    return m_target != nullptr;
}

void QzenSubscriptionProxy::subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status)
{
    QMutexLocker lock(&m_mutex);
    if (m_target)
        m_target->subscriptionStatusChanged(clientSubscriptionHandle, status);
}

void QzenSubscriptionProxy::keepAlive(OpcUa_UInt32 clientSubscriptionHandle)
{
    QMutexLocker lock(&m_mutex);
    if (m_target)
        m_target->keepAlive(clientSubscriptionHandle);
}

void QzenSubscriptionProxy::notificationsMissing(
    OpcUa_UInt32 clientSubscriptionHandle, OpcUa_UInt32 lastSequenceNumber, OpcUa_UInt32 newSequenceNumber)
{
    QMutexLocker lock(&m_mutex);
    if (m_target)
        m_target->notificationsMissing(clientSubscriptionHandle, lastSequenceNumber, newSequenceNumber);
}

// The lock covers the whole call, so slow handling in the target holds up detach() and the other
// callbacks.
void QzenSubscriptionProxy::dataChange(OpcUa_UInt32 clientSubscriptionHandle,
    const UaMonitoredItemNotifications& dataNotifications, const UaDiagnosticInfos& diagnosticInfos)
{
    QMutexLocker lock(&m_mutex);
    if (m_target)
        m_target->dataChange(clientSubscriptionHandle, dataNotifications, diagnosticInfos);
}

// The list is passed on as a non-const reference, so changes made by the target reach the caller's
// object.
void QzenSubscriptionProxy::newEvents(OpcUa_UInt32 clientSubscriptionHandle, UaEventFieldLists& eventFieldList)
{
    QMutexLocker lock(&m_mutex);
    if (m_target)
        m_target->newEvents(clientSubscriptionHandle, eventFieldList);
}

// A completion that arrives after detach() is dropped, so code waiting for this transactionId gets
// no answer through the proxy. The same holds for the three completions below.
void QzenSubscriptionProxy::createMonitoredItemsDone(OpcUa_UInt32 transactionId, const UaStatus& result,
    const UaMonitoredItemCreateResults& createResults, const UaDiagnosticInfos& diagnosticInfos)
{
    QMutexLocker lock(&m_mutex);
    if (m_target)
        m_target->createMonitoredItemsDone(transactionId, result, createResults, diagnosticInfos);
}

void QzenSubscriptionProxy::modifyMonitoredItemsDone(OpcUa_UInt32 transactionId, const UaStatus& result,
    const UaMonitoredItemModifyResults& modifyResults, const UaDiagnosticInfos& diagnosticInfos)
{
    QMutexLocker lock(&m_mutex);
    if (m_target)
        m_target->modifyMonitoredItemsDone(transactionId, result, modifyResults, diagnosticInfos);
}

void QzenSubscriptionProxy::setMonitoringModeDone(OpcUa_UInt32 transactionId, const UaStatus& result,
    const UaStatusCodeArray& results, const UaDiagnosticInfos& diagnosticInfos)
{
    QMutexLocker lock(&m_mutex);
    if (m_target)
        m_target->setMonitoringModeDone(transactionId, result, results, diagnosticInfos);
}

void QzenSubscriptionProxy::deleteMonitoredItemsDone(OpcUa_UInt32 transactionId, const UaStatus& result,
    const UaStatusCodeArray& results, const UaDiagnosticInfos& diagnosticInfos)
{
    QMutexLocker lock(&m_mutex);
    if (m_target)
        m_target->deleteMonitoredItemsDone(transactionId, result, results, diagnosticInfos);
}
