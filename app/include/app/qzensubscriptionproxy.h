// The callback a document hands a subscription: it passes the subscription's calls on to the
// document's target until the document detaches it on close. detach() waits for a call running
// in the target, so after it the target may go; the proxy itself lives as long as the
// subscription (the document deletes it after the subscription).
#pragma once

#include <QMutex>

#include <uaclient/uasessioncallback.h>

class QzenSubscriptionProxy : public UaClientSdk::UaSubscriptionCallback
{
public:
    explicit QzenSubscriptionProxy(UaClientSdk::UaSubscriptionCallback* target) : m_target(target) { }

    // Any thread; later calls go nowhere.
    void detach();
    bool isAttached() const;

    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    void keepAlive(OpcUa_UInt32 clientSubscriptionHandle) override;
    void notificationsMissing(OpcUa_UInt32 clientSubscriptionHandle, OpcUa_UInt32 lastSequenceNumber,
        OpcUa_UInt32 newSequenceNumber) override;
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
        const UaDiagnosticInfos& diagnosticInfos) override;
    void newEvents(OpcUa_UInt32 clientSubscriptionHandle, UaEventFieldLists& eventFieldList) override;
    void createMonitoredItemsDone(OpcUa_UInt32 transactionId, const UaStatus& result,
        const UaMonitoredItemCreateResults& createResults, const UaDiagnosticInfos& diagnosticInfos) override;
    void modifyMonitoredItemsDone(OpcUa_UInt32 transactionId, const UaStatus& result,
        const UaMonitoredItemModifyResults& modifyResults, const UaDiagnosticInfos& diagnosticInfos) override;
    void setMonitoringModeDone(OpcUa_UInt32 transactionId, const UaStatus& result, const UaStatusCodeArray& results,
        const UaDiagnosticInfos& diagnosticInfos) override;
    void deleteMonitoredItemsDone(OpcUa_UInt32 transactionId, const UaStatus& result, const UaStatusCodeArray& results,
        const UaDiagnosticInfos& diagnosticInfos) override;

private:
    mutable QMutex m_mutex;
    UaClientSdk::UaSubscriptionCallback* m_target;
};
