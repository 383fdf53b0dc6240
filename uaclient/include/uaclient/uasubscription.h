// UaSubscription: one subscription on a server, created and deleted through its session
// (UaSession::createSubscription / deleteSubscription). Through it the application changes the
// subscription's parameters, switches publishing and manages its monitored items. The session
// delivers the subscription's notifications to its UaSubscriptionCallback.
#ifndef UACLIENT_UASUBSCRIPTION_H
#define UACLIENT_UASUBSCRIPTION_H

#include <deque>
#include <list>

#include <opcua_types.h>
#include <uabase/referencecounter.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uamutex.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>

namespace UaClientSdk {

class ServiceSettings;
class UaSessionPrivate;
class UaSubscription;
class UaSubscriptionCallback;

// The settings of a subscription. createSubscription and modifySubscription write the server's
// revised interval, lifetime and keep-alive counts back.
struct SubscriptionParameters
{
    OpcUa_Double publishingInterval = 1000.0; // ms
    OpcUa_UInt32 lifetimeCount = 1200;
    OpcUa_UInt32 maxKeepAliveCount = 5;
    OpcUa_UInt32 maxNotificationsPerPublish = 0; // 0: no limit of its own
    OpcUa_Byte priority = 0;
};

class UaSubscriptionPrivate : public ReferenceCounter
{
public:
    explicit UaSubscriptionPrivate(const SubscriptionParameters& parameters);
    ~UaSubscriptionPrivate() override;

    // Polls every 10 ms until no call or delivery uses the subscription; a time-out above 0
    // gives up after that many milliseconds (false). 0 or less waits without limit.
    bool waitForTransactionCompletion(OpcUa_Int32 timeoutMs);
    // Waits without limit for the calls of a subscription object about to be deleted.
    static void waitForCallbacks(UaSubscription* subscription);
    static UaSubscriptionPrivate* of(UaSubscription* subscription);

    // Calls and deliveries in progress (under `mutex`).
    void beginTransaction();
    void endTransaction();

    // Completions of asynchronous monitored-item responses (run on pool threads); a Good answer
    // whose number of results is not `requestCount` is refused.
    void createMonitoredItemsCallback(OpcUa_CreateMonitoredItemsResponse* response, OpcUa_UInt32 transactionId,
                                      OpcUa_UInt32 requestCount);
    void modifyMonitoredItemsCallback(OpcUa_ModifyMonitoredItemsResponse* response, OpcUa_UInt32 transactionId,
                                      OpcUa_UInt32 requestCount);
    void setMonitoringModeCallback(OpcUa_SetMonitoringModeResponse* response, OpcUa_UInt32 transactionId,
                                   OpcUa_UInt32 requestCount);
    void deleteMonitoredItemsCallback(OpcUa_DeleteMonitoredItemsResponse* response, OpcUa_UInt32 transactionId,
                                      OpcUa_UInt32 requestCount);

    // A Publish response waiting for delivery, kept in sequence-number order.
    struct QueuedResponse
    {
        const OpcUa_Void* response;
        OpcUa_UInt32 sequenceNumber;
    };
    // Inserts in sequence order (caller holds `mutex`).
    void queuePublishResponse(const OpcUa_Void* response, OpcUa_UInt32 sequenceNumber);

    // Guards the publish-response queue, `valid`, `lastSequenceNumber`, `delivering`, the missing
    // numbers and the transaction count. `lastSequenceNumber` is the last number settled in
    // sequence: every number up to it was delivered or reported missing.
    UaMutex mutex;
    UaSessionPrivate* session;
    UaSubscriptionCallback* callback;
    OpcUa_UInt32 subscriptionId;
    OpcUa_UInt32 clientSubscriptionHandle;
    OpcUa_Double revisedPublishingInterval;
    OpcUa_UInt32 revisedLifetimeCount;
    OpcUa_UInt32 revisedMaxKeepAliveCount;
    OpcUa_UInt32 maxNotificationsPerPublish;
    OpcUa_Byte priority;
    bool publishingEnabled;
    OpcUa_UInt32 lastSequenceNumber;
    // Set while the subscription exists on the server and its callbacks may be called.
    bool valid;
    // Given up by its session's disconnect (under the session mutex): the object lives on with the
    // session for callers that still hold it, and every call answers BadConnectionClosed.
    bool retired = false;
    OpcUa_Int32 transactionCount;
    std::list<QueuedResponse> publishResponseQueue;
    // Held by the one thread that delivers this subscription's messages, fetches a gap with
    // Republish or reports it missing: deliveries run one at a time and in sequence order.
    bool delivering;
    // Numbers up to `lastSequenceNumber` that were reported missing, newest last and bounded; such
    // a message arriving late is still delivered (once).
    std::deque<OpcUa_UInt32> missingSequenceNumbers;
};

class UaSubscription
{
public:
    explicit UaSubscription(const SubscriptionParameters& parameters);
    ~UaSubscription();

    OpcUa_UInt32 subscriptionIdentifier() const;
    OpcUa_Double currentPublishingInterval() const;
    OpcUa_UInt32 currentLifetimeCount() const;
    OpcUa_UInt32 currentMaxKeepAliveCount() const;
    OpcUa_Byte currentPriority() const;
    OpcUa_Boolean publishingEnabled() const;

    // ModifySubscription; the parameters receive the revised values.
    UaStatus modifySubscription(ServiceSettings& serviceSettings, SubscriptionParameters& parameters);
    UaStatus setPublishingMode(ServiceSettings& serviceSettings, OpcUa_Boolean publishingEnabled);
    // The item services send lists longer than the session's limits in several requests; the
    // results come back in item order. When a later request fails, its status is returned and
    // the entries of the items not handled carry it, while the results of the requests that
    // succeeded stay (those items exist on the server).
    UaStatus createMonitoredItems(ServiceSettings& serviceSettings, OpcUa_TimestampsToReturn timestampsToReturn,
                                  UaMonitoredItemCreateRequests& itemsToCreate, UaMonitoredItemCreateResults& createResults);
    UaStatus modifyMonitoredItems(ServiceSettings& serviceSettings, OpcUa_TimestampsToReturn timestampsToReturn,
                                  UaMonitoredItemModifyRequests& itemsToModify, UaMonitoredItemModifyResults& modifyResults);
    // One request; more ids than the server's MaxMonitoredItemsPerCall give BadTooManyOperations.
    UaStatus setMonitoringMode(ServiceSettings& serviceSettings, OpcUa_MonitoringMode monitoringMode,
                               const UaUInt32Array& monitoredItemIds, UaStatusCodeArray& results);
    UaStatus deleteMonitoredItems(ServiceSettings& serviceSettings, const UaUInt32Array& monitoredItemIds,
                                  UaStatusCodeArray& results);

private:
    UaSubscription(const UaSubscription&) = delete;
    UaSubscription& operator=(const UaSubscription&) = delete;
    UaSubscriptionPrivate* d;
    friend class UaSubscriptionPrivate;
};

} // namespace UaClientSdk

#endif
