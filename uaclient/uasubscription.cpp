// UaSubscription: its private record, the six services with the splitting of item lists by the
// session's limits, the completion handlers of asynchronous monitored-item responses and the
// wait for running calls before the record goes.
#include <uaclient/uasubscription.h>

#include <cstring>
#include <functional>

#include <opcua_clientapi.h>
#include <opcua_memory.h>
#include <uabase/uasdktrace.h>
#include <uabase/uastructurecore.h>
#include <uabase/uathread.h>
#include <uabase/uanumbertext.h>
#include <uaclient/uasessioncallback.h>
#include "ualaterelease_p.h"
#include "uasession_p.h"

namespace UaClientSdk {

// ================================================================================================
// UaSubscriptionPrivate

UaSubscriptionPrivate::UaSubscriptionPrivate(const SubscriptionParameters& parameters)
    : session(nullptr),
      callback(nullptr),
      subscriptionId(0),
      clientSubscriptionHandle(0),
      revisedPublishingInterval(parameters.publishingInterval),
      revisedLifetimeCount(parameters.lifetimeCount),
      revisedMaxKeepAliveCount(parameters.maxKeepAliveCount),
      maxNotificationsPerPublish(parameters.maxNotificationsPerPublish),
      priority(parameters.priority),
      publishingEnabled(false),
      lastSequenceNumber(0),
      valid(true),
      transactionCount(0),
      delivering(false)
{
}

UaSubscriptionPrivate::~UaSubscriptionPrivate()
{
    // A timeout of 0 means no limit: the members must not go while a service or completion handler
    // still uses them. A beginTransaction without its endTransaction would therefore block here
    // for good.
    waitForTransactionCompletion(0);
    // The responses themselves belong to their jobs.
    publishResponseQueue.clear();
}

UaSubscriptionPrivate* UaSubscriptionPrivate::of(UaSubscription* subscription)
{
    // A null subscription gives a null record, so the caller has to test the result before using
    // it.
    return subscription ? subscription->d : nullptr;
}

void UaSubscriptionPrivate::beginTransaction()
{
    // The counter has its own mutex, separate from the session mutex. The services call this with
    // the session mutex held, so the lock order is session first, then this one; taking the
    // session mutex while holding this one could deadlock.
    UaMutexGuard guard(&mutex);
    transactionCount++;
}

void UaSubscriptionPrivate::endTransaction()
{
    UaMutexGuard guard(&mutex);
    // The count must not fall below zero: the wait loop tests for != 0, so a count of -1 would
    // keep it waiting although nothing is running.
    if (transactionCount > 0)
    {
        transactionCount--;
    }
}

bool UaSubscriptionPrivate::waitForTransactionCompletion(OpcUa_Int32 timeoutMs)
{
    // Polls the counter every 10 ms until it is zero. A timeoutMs of 0 or less waits without
    // limit; otherwise false is returned once the time has passed. With 25, the checks after about
    // 10 and 20 ms go on waiting and the one after about 30 ms gives up.
    UaSdkTrace::logProgramFlow("--> UaSubscriptionPrivate::waitForTransactionCompletion [SubId=%u]", subscriptionId);
    UaDateTime start = UaDateTime::utcNow();
    bool done = true;
    mutex.lock();
    while (transactionCount != 0)
    {
        UaSdkTrace::logProgramFlow("    [SubId=%u] transaction count = %d", subscriptionId, (int)transactionCount);
        // The mutex has to be free during the sleep, because endTransaction needs it to lower the
        // count.
        mutex.unlock();
        UaThread::sleepMilliseconds(10);
        mutex.lock();
        // The count is tested again together with the time, so calls that finished during the last
        // sleep still give true even if the limit has passed.
        if (timeoutMs > 0 && transactionCount != 0 && start.millisecondsTo(UaDateTime::utcNow()) >= timeoutMs)
        {
            done = false;
            break;
        }
    }
    mutex.unlock();
    UaSdkTrace::logProgramFlow("<-- UaSubscriptionPrivate::waitForTransactionCompletion");
    return done;
}

void UaSubscriptionPrivate::waitForCallbacks(UaSubscription* subscription)
{
    // Must not be called from a completion callback of the same subscription, whose own
    // transaction ends only after the callback returns, nor with the session mutex held, which a
    // running service needs again before it can finish. Both would wait forever.
    if (subscription && subscription->d)
    {
        subscription->d->waitForTransactionCompletion(0);
    }
}

void UaSubscriptionPrivate::queuePublishResponse(const OpcUa_Void* response, OpcUa_UInt32 sequenceNumber)
{
    // Responses are decoded on several stack threads: keep them in sequence order, so that one
    // that overtook an earlier one on the way waits for it.
    auto it = publishResponseQueue.end();
    // Searches from the back, since a response normally belongs at or near the end. With 4, 5, 7
    // queued and 6 arriving, the search steps over 7, stops at 5 and inserts between them. No lock
    // is taken here, so callers have to serialise access to the queue.
    while (it != publishResponseQueue.begin())
    {
        auto previous = std::prev(it);
        if (sequenceBefore(previous->sequenceNumber, sequenceNumber))
        {
            break; // behind the previous one
        }
        it = previous;
    }
    // For an empty queue the position is still end(), and a number that comes before all queued
    // ones ends up at begin(); insert handles both without a special case. Just the pointer is
    // stored, not a copy of the response.
    publishResponseQueue.insert(it, QueuedResponse{response, sequenceNumber});
}

// ================================================================================================
// UaSubscription: construction and accessors

UaSubscription::UaSubscription(const SubscriptionParameters& parameters) : d(new UaSubscriptionPrivate(parameters))
{
    UaSdkTrace::logCtorDtor("Ctor UaSubscription");
}

UaSubscription::~UaSubscription()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaSubscription");
    // The record is marked invalid while this object still holds its reference. Dropping the
    // reference first could destroy the record, and the mutex with it, before the flag is written.
    // Other holders of a reference can still find valid == false afterwards.
    d->mutex.lock();
    d->valid = false;
    d->mutex.unlock();
    d->decrementRefCount();
    d = nullptr;
    UaSdkTrace::logCtorDtor("<-- Dtor UaSubscription");
}

namespace {

UaMutex* sessionMutexOf(const UaSubscriptionPrivate* d)
{
    // A record without a session has no mutex to offer, so the result is null and goes to
    // UaMutexGuard as it is. The pointer belongs to the session and is valid only as long as the
    // session is.
    return d->session ? &d->session->sessionMutex : nullptr;
}

} // namespace

OpcUa_UInt32 UaSubscription::subscriptionIdentifier() const
{
    UaMutexGuard guard(sessionMutexOf(d));
    return d->subscriptionId;
}

OpcUa_Double UaSubscription::currentPublishingInterval() const
{
    // The value starts as the requested interval and becomes the one revised by the server after a
    // successful modifySubscription, which writes it under this same mutex.
    UaMutexGuard guard(sessionMutexOf(d));
    return d->revisedPublishingInterval;
}

OpcUa_UInt32 UaSubscription::currentLifetimeCount() const
{
    // The lock covers this one read. Two accessors called in a row can lie on either side of a
    // modifySubscription and so return values of different revisions.
    UaMutexGuard guard(sessionMutexOf(d));
    return d->revisedLifetimeCount;
}

OpcUa_UInt32 UaSubscription::currentMaxKeepAliveCount() const
{
    UaMutexGuard guard(sessionMutexOf(d));
    return d->revisedMaxKeepAliveCount;
}

OpcUa_Byte UaSubscription::currentPriority() const
{
    // The server does not revise the priority: this is the value last passed in, stored by
    // modifySubscription once the server has accepted the change.
    UaMutexGuard guard(sessionMutexOf(d));
    return d->priority;
}

OpcUa_Boolean UaSubscription::publishingEnabled() const
{
    // A new record starts with false; setPublishingMode changes the flag after a Good answer, so a
    // refused request leaves the old state visible.
    UaMutexGuard guard(sessionMutexOf(d));
    return d->publishingEnabled ? OpcUa_True : OpcUa_False;
}

// ================================================================================================
// The frame of the services

namespace {

const char* kServerNotConnected = "Server not connected";
const char* kChannelNotConnected = "Channel not connected";

// Checks done with the session mutex held. Good, or BadConnectionClosed with its trace; the
// server line names `traceClass` ("UaSubscription" or "UaService"), the channel line always
// "UaSubscription".
UaStatus checkConnected(const UaSubscriptionPrivate* d, const char* service, const char* traceClass = "UaSubscription")
{
    // The answer holds only while the caller keeps the session mutex. The services therefore copy
    // the channel and the id before unlocking, and sendItems tests the connection again before its
    // later parts.
    UaSessionPrivate* s = d->session;
    // The null test has to come first because the other conditions read the session. A retired
    // record is refused even if its session is active.
    if (!s || !s->active || d->retired)
    {
        UaSdkTrace::logProgramFlow("<-- %s::%s [StatusCode=OpcUa_BadConnectionClosed] - %s", traceClass, service,
                                   kServerNotConnected);
        return OpcUa_BadConnectionClosed;
    }
    // An active session can be without a channel for a while. The caller gets the same status code
    // as above; only the trace tells the two cases apart.
    if (!s->channelConnected)
    {
        UaSdkTrace::logProgramFlow("<-- UaSubscription::%s [hr=OpcUa_BadConnectionClosed] - %s", service,
                                   kChannelNotConnected);
        return OpcUa_BadConnectionClosed;
    }
    return OpcUa_Good;
}

// Step 9 of every service: diagnostics, string table and response time into the settings.
void finishSettings(ServiceSettings& settings, UaStatus& status, const OpcUa_ResponseHeader& header,
                    bool onlyWithoutDiagnostics)
{
    // With onlyWithoutDiagnostics, details already attached to the status are kept.
    // setPublishingMode needs that, as it may have attached those of its single operation, which
    // say more than the service diagnostics.
    if (settings.ReturnDiagnostics != 0 && !(onlyWithoutDiagnostics && status.diagnostics()))
    {
        status.setDiagnostics(
            UaStatusPrivate::fromDiagnosticInfo(&header.ServiceDiagnostics, header.NoOfStringTable, header.StringTable));
    }
    if (header.NoOfStringTable > 0)
    {
        // A copy is needed because the callers clear the response header right after this call.
        // Without strings in the response, the table in the settings stays as it was.
        settings.StringTable.copyFromRaw(header.NoOfStringTable, header.StringTable);
    }
    // Anything but a Good status gives a default UaDateTime, so a caller reusing the settings does
    // not take the time of an earlier call for this one.
    settings.ResponseTimestamp = status.isGood() ? UaDateTime(header.Timestamp) : UaDateTime();
}

UaStatus serviceStatus(OpcUa_StatusCode callResult, const OpcUa_ResponseHeader& header)
{
    // The header counts only if the call itself worked. If the call returns a timeout, the header
    // may still hold its initial ServiceResult, which is Good, and taking that would turn the
    // failure into a success.
    return OpcUa_IsGood(callResult) ? UaStatus(header.ServiceResult) : UaStatus(callResult);
}

void freeDiagnostics(OpcUa_Int32 count, OpcUa_DiagnosticInfo* infos)
{
    if (infos)
    {
        // A negative count from the response is treated as 0, so that no element is touched on its
        // account.
        OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, infos, count > 0 ? count : 0);
    }
}

// The caller's result array of an item service behind one interface.
class ItemResults
{
public:
    virtual ~ItemResults() {}
    // Needed only when the items go out in several requests: it sizes the caller's array for all
    // of them before the first moveAt.
    virtual OpcUa_StatusCode allocate(OpcUa_UInt32 count) = 0;
    // Takes over the whole buffer of a single request as the caller's result, without copying
    // elements.
    virtual void adopt(OpcUa_Int32 count, OpcUa_Void* data) = 0;
    // Moves `count` elements bitwise to `offset` onwards and frees the emptied buffer.
    virtual void moveAt(OpcUa_UInt32 offset, OpcUa_UInt32 count, OpcUa_Void* data) = 0;
    // Releases a buffer that will not be used, leaving the caller's array as it is.
    virtual void discard(OpcUa_Int32 count, OpcUa_Void* data) = 0;
    virtual void clear() = 0;
    virtual OpcUa_UInt32 length() const = 0;
    // The index must be below length(); there is no range check.
    virtual void setStatus(OpcUa_UInt32 index, OpcUa_StatusCode code) = 0;
};

// These overloads hide where the status sits: in a member for the two structures, in the element
// itself for plain status codes. Thanks to them ArrayResults::setStatus needs one body for all the
// result types.
inline void setResultStatus(OpcUa_MonitoredItemCreateResult& result, OpcUa_StatusCode code)
{
    result.StatusCode = code;
}
inline void setResultStatus(OpcUa_MonitoredItemModifyResult& result, OpcUa_StatusCode code)
{
    result.StatusCode = code;
}
inline void setResultStatus(OpcUa_StatusCode& result, OpcUa_StatusCode code)
{
    result = code;
}

template <class Array>
class ArrayResults : public ItemResults
{
public:
    // Only a reference is kept, so the caller's array must outlive this object. The services
    // create both sides within one call, which ensures it.
    explicit ArrayResults(Array& array) : m_array(array) {}
    OpcUa_StatusCode allocate(OpcUa_UInt32 count) override { return m_array.allocate(count); }
    void adopt(OpcUa_Int32 count, OpcUa_Void* data) override
    {
        m_array.adoptRaw(count, static_cast<typename Array::ElementType*>(data));
    }
    void moveAt(OpcUa_UInt32 offset, OpcUa_UInt32 count, OpcUa_Void* data) override
    {
        // The target elements are overwritten without being cleared, so they must be fresh from
        // allocate and each range may be filled only once. Offset 1000 with count 500 fills the
        // elements 1000 to 1499, and the array must already be that long.
        if (count > 0)
        {
            std::memcpy(m_array.rawData() + offset, data, count * sizeof(typename Array::ElementType));
        }
        // Only the outer buffer is freed. Memory the elements point to now belongs to the caller's
        // array, and clearing the elements here would release it twice.
        OpcUa_Memory_Free(data);
    }
    void discard(OpcUa_Int32 count, OpcUa_Void* data) override
    {
        if (!data)
        {
            return;
        }
        // Without elements there is nothing to clear, but the server's answer may still have
        // brought a buffer that has to be freed.
        if (count <= 0)
        {
            OpcUa_Memory_Free(data);
            return;
        }
        // The temporary array takes ownership, and its destructor then releases the elements with
        // their nested memory as well as the buffer.
        Array temporary;
        temporary.adoptRaw(count, static_cast<typename Array::ElementType*>(data));
    }
    void clear() override { m_array.removeAll(); }
    OpcUa_UInt32 length() const override { return m_array.length(); }
    void setStatus(OpcUa_UInt32 index, OpcUa_StatusCode code) override { setResultStatus(m_array[index], code); }

private:
    Array& m_array;
};

// One request of an item service: the items [offset, offset + count).
struct ItemRequest
{
    OpcUa_UInt32 offset;
    OpcUa_UInt32 count;
    OpcUa_ResponseHeader responseHeader;
    OpcUa_Int32 noOfResults;
    // Untyped so that one structure serves all item services; each sender casts the address of
    // this pointer to its own element type. After the call sendItems passes the buffer on exactly
    // once, to adopt, moveAt or discard.
    OpcUa_Void* results;
    OpcUa_Int32 noOfDiagnosticInfos;
    OpcUa_DiagnosticInfo* diagnosticInfos;
};

// A sender makes one blocking stack call for the given slice and fills the rest of the
// ItemRequest. It returns the result of the call, while the service result comes back in the
// response header; serviceStatus combines the two.
typedef std::function<OpcUa_StatusCode(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32 subscriptionId,
                                       ItemRequest&)>
    ItemSender;

struct ItemService
{
    const char* name;      // "createMonitoredItems"
    const char* stackName; // "CreateMonitoredItems"
    OpcUa_UInt32 total;
    // False sends all items in one request whatever the session's limits, so such a service has to
    // check its own limit beforehand, as setMonitoringMode does.
    bool split;
};

// Part size of the item services: the smaller of the two limits, 0 standing for no limit.
OpcUa_UInt32 partSize(const UaSessionPrivate* s)
{
    // For example 1000 and 500 give 500, 0 and 500 give 500, 1000 and 0 give 1000. If both are 0
    // the largest 32-bit value comes back, which no item count can exceed, so nothing is split.
    OpcUa_UInt32 a = s->maxOperationsPerServiceCall;
    OpcUa_UInt32 b = s->maxMonitoredItemsPerCall;
    if (a == 0)
    {
        return b == 0 ? 0xFFFFFFFFu : b;
    }
    if (b == 0)
    {
        return a;
    }
    return a < b ? a : b;
}

// Sends the items (in parts when `split` and there are more than the part size) and collects
// the results. Called with the session mutex held and the connection checked; returns with it
// released.
UaStatus sendItems(UaSubscriptionPrivate* d, UaMutexGuard& guard, ServiceSettings& settings,
                   const ItemService& service, ItemResults& results, const ItemSender& send)
{
    UaSessionPrivate* s = d->session;
    // With 2500 items and a part size of 1000, three requests follow: offset 0 with 1000, offset
    // 1000 with 1000 and offset 2000 with 500. Exactly 1000 items still count as one request, and
    // the result buffer is adopted without copying.
    OpcUa_UInt32 size = service.split ? partSize(s) : service.total;
    bool parted = service.total > size;
    UaStatus status;
    OpcUa_ResponseHeader lastHeader;
    OpcUa_ResponseHeader_Initialize(&lastHeader);
    // Counted before the session mutex is released, so a thread that gets the mutex next already
    // sees a running call and waits for it. From here on each way out needs an endTransaction.
    d->beginTransaction();

    if (parted)
    {
        // Done before anything is sent: if memory is short, the call fails with the server's state
        // unchanged, and not after some items have already been processed.
        OpcUa_StatusCode allocated = results.allocate(service.total);
        if (OpcUa_IsBad(allocated))
        {
            guard.unlock();
            d->endTransaction();
            return allocated;
        }
    }

    // Both the number of items whose results are stored and the offset of the next request, so it
    // may advance only after results have been taken over.
    OpcUa_UInt32 done = 0;
    while (done < service.total)
    {
        // The first pass uses the lock and the check of the caller. For later parts both have to
        // be repeated, because the session may have closed or lost its channel while the previous
        // request ran unlocked.
        if (done > 0)
        {
            guard.lock(&s->sessionMutex);
            if (!s->active || !s->channelConnected)
            {
                status = OpcUa_BadConnectionClosed;
                guard.unlock();
                break;
            }
        }
        ItemRequest request;
        request.offset = done;
        // The last part takes what is left, for example 2500 - 2000 = 500 with a part size of
        // 1000.
        request.count = service.total - done < size ? service.total - done : size;
        // The outputs start empty because the cleanup below runs after a failed send too, when the
        // stack may have set none of them.
        request.noOfResults = 0;
        request.results = nullptr;
        request.noOfDiagnosticInfos = 0;
        request.diagnosticInfos = nullptr;
        OpcUa_ResponseHeader_Initialize(&request.responseHeader);
        OpcUa_RequestHeader requestHeader;
        OpcUa_RequestHeader_Initialize(&requestHeader);
        s->fillRequestHeader(settings, requestHeader);
        // The channel and the id are copied while the mutex is held, since the members may change
        // as soon as it is released.
        OpcUa_Channel channel = s->channel;
        OpcUa_UInt32 subscriptionId = d->subscriptionId;
        // The send waits for the server's answer. Keeping the session mutex that long would stall
        // the accessors and every other service that needs it.
        guard.unlock();

        UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_%s", service.stackName);
        OpcUa_StatusCode ret = send(channel, &requestHeader, subscriptionId, request);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_%s [ret=0x%lx,status=0x%lx]", service.stackName,
                                     (unsigned long)ret, (unsigned long)request.responseHeader.ServiceResult);
        OpcUa_RequestHeader_Clear(&requestHeader);
        status = serviceStatus(ret, request.responseHeader);

        if (status.isGood())
        {
            // This must precede moveAt, which reads request.count elements: 499 results for 500
            // items would make it read past the buffer. On a mismatch the results are dropped and
            // done stays, so these items count as failed.
            if (request.noOfResults != (OpcUa_Int32)request.count || !request.results)
            {
                UaSdkTrace::logError("Error: UaSubscription::%s - number of results does not match number of requests",
                                     service.name);
                status = OpcUa_BadStructureMissing;
                results.discard(request.noOfResults, request.results);
            }
            else
            {
                if (parted)
                {
                    results.moveAt(request.offset, request.count, request.results);
                }
                else
                {
                    results.adopt(request.noOfResults, request.results);
                }
                // No diagnostic infos at all is a normal answer. Any other wrong number fails the
                // service, yet the results stay and done still advances, because the server has
                // processed these items.
                if (request.noOfDiagnosticInfos != (OpcUa_Int32)request.count && request.noOfDiagnosticInfos > 0)
                {
                    UaSdkTrace::logError(
                        "Error: UaSubscription::%s - number of diagnostic infos does not match number of requests",
                        service.name);
                    status = OpcUa_BadStructureMissing;
                }
                done += request.count;
            }
        }
        else
        {
            results.discard(request.noOfResults, request.results);
        }
        freeDiagnostics(request.noOfDiagnosticInfos, request.diagnosticInfos);
        // The header is handed over bitwise, with its string table, so lastHeader becomes its only
        // owner. Clearing request.responseHeader as well would free that memory twice. The
        // previous part's header has to be released first, or it would leak.
        OpcUa_ResponseHeader_Clear(&lastHeader);
        lastHeader = request.responseHeader; // taken over
        // An Uncertain service result stops the loop too, its results having been discarded above.
        if (status.isNotGood())
        {
            break;
        }
    }

    // If the second of three 1000-item parts fails for 2500 items, done is 1000: the entries 0 to
    // 999 keep the server's codes and 1000 to 2499 get the failure. A single request that fails
    // leaves the caller's array alone.
    if (parted && status.isNotGood())
    {
        // The items of the requests that succeeded exist on the server: keep their results and
        // mark the others with the failure.
        for (OpcUa_UInt32 i = done; i < results.length(); i++)
        {
            results.setStatus(i, status.statusCode());
        }
    }
    // Reads the string table and diagnostics of the last answered request, so it has to run before
    // that header is cleared.
    finishSettings(settings, status, lastHeader, false);
    OpcUa_ResponseHeader_Clear(&lastHeader);
    // Comes last among the uses of d, since a waiting thread may release the record once the count
    // is zero.
    d->endTransaction();
    return status;
}

} // namespace

// ================================================================================================
// modifySubscription, setPublishingMode

UaStatus UaSubscription::modifySubscription(ServiceSettings& serviceSettings, SubscriptionParameters& parameters)
{
    // The parameters go both ways: they carry the requested values in and, after success, the
    // server's revised ones out. After a failure they keep what the caller asked for.
    UaSdkTrace::logProgramFlow("--> UaSubscription::modifySubscription [SubId=%u]", d->subscriptionId);
    UaMutexGuard guard(sessionMutexOf(d));
    UaStatus status = checkConnected(d, "modifySubscription");
    if (status.isBad())
    {
        return status;
    }
    UaSessionPrivate* s = d->session;
    d->beginTransaction();
    OpcUa_RequestHeader requestHeader;
    OpcUa_ResponseHeader responseHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    s->fillRequestHeader(serviceSettings, requestHeader);
    // Taken under the lock because the call below runs without it.
    OpcUa_Channel channel = s->channel;
    OpcUa_UInt32 subscriptionId = d->subscriptionId;
    guard.unlock();

    OpcUa_Double revisedInterval = 0;
    OpcUa_UInt32 revisedLifetime = 0;
    OpcUa_UInt32 revisedKeepAlive = 0;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_ModifySubscription");
    OpcUa_StatusCode ret = OpcUa_ClientApi_ModifySubscription(
        channel, &requestHeader, subscriptionId, parameters.publishingInterval, parameters.lifetimeCount,
        parameters.maxKeepAliveCount, parameters.maxNotificationsPerPublish, parameters.priority, &responseHeader,
        &revisedInterval, &revisedLifetime, &revisedKeepAlive);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_ModifySubscription [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    // Here only a Bad ServiceResult replaces a Good call result.
    status = ret;
    // An Uncertain ServiceResult thus leaves the status Good, and the revised values are still
    // adopted.
    if (OpcUa_IsGood(ret) && OpcUa_IsBad(responseHeader.ServiceResult))
    {
        status = responseHeader.ServiceResult;
    }
    if (status.isGood())
    {
        // If 100 ms were requested and the server grants 250, the caller's structure now says 250,
        // and so does currentPublishingInterval once the record is updated below.
        parameters.publishingInterval = revisedInterval;
        parameters.lifetimeCount = revisedLifetime;
        parameters.maxKeepAliveCount = revisedKeepAlive;
    }
    finishSettings(serviceSettings, status, responseHeader, false);
    OpcUa_RequestHeader_Clear(&requestHeader);
    OpcUa_ResponseHeader_Clear(&responseHeader);

    // The record is updated under the mutex the accessors use. It was free during the call, so two
    // overlapping calls leave the values of whichever gets here last.
    guard.lock(sessionMutexOf(d));
    if (status.isGood())
    {
        d->priority = parameters.priority;
        d->revisedPublishingInterval = revisedInterval;
        d->revisedLifetimeCount = revisedLifetime;
        d->revisedMaxKeepAliveCount = revisedKeepAlive;
    }
    guard.unlock();
    d->endTransaction();
    UaSdkTrace::logProgramFlow("<-- UaSubscription::modifySubscription [StatusCode=0x%lx]",
                               (unsigned long)status.statusCode());
    return status;
}

UaStatus UaSubscription::setPublishingMode(ServiceSettings& serviceSettings, OpcUa_Boolean enabled)
{
    UaSdkTrace::logProgramFlow("--> UaSubscription::setPublishingMode [SubId=%u]", d->subscriptionId);
    UaMutexGuard guard(sessionMutexOf(d));
    UaStatus status = checkConnected(d, "setPublishingMode");
    if (status.isBad())
    {
        return status;
    }
    UaSessionPrivate* s = d->session;
    // Keeps the record alive through the unlocked call; the matching endTransaction comes after
    // the last access to d.
    d->beginTransaction();
    OpcUa_RequestHeader requestHeader;
    OpcUa_ResponseHeader responseHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    s->fillRequestHeader(serviceSettings, requestHeader);
    OpcUa_Channel channel = s->channel;
    OpcUa_UInt32 subscriptionId = d->subscriptionId;
    guard.unlock();

    OpcUa_Int32 noOfResults = 0;
    OpcUa_StatusCode* results = nullptr;
    OpcUa_Int32 noOfDiagnostics = 0;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_SetPublishingMode");
    // The service works on a list of subscriptions and is used here for one, hence the count of 1
    // and the address of the local id. Success is reported twice, for the service and for this
    // entry, and both have to be checked.
    OpcUa_StatusCode ret = OpcUa_ClientApi_SetPublishingMode(channel, &requestHeader, enabled, 1, &subscriptionId,
                                                             &responseHeader, &noOfResults, &results,
                                                             &noOfDiagnostics, &diagnostics);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_SetPublishingMode [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    status = serviceStatus(ret, responseHeader);
    if (status.isGood())
    {
        if (noOfResults != 1 || !results)
        {
            UaSdkTrace::logError("Error: UaSubscription::setPublishingMode - number of results does not match number of requests");
            status = OpcUa_BadStructureMissing;
        }
        else
        {
            // The service can succeed while the server refuses this subscription. Without this
            // step the status would stay Good and publishingEnabled would change although nothing
            // happened on the server.
            if (OpcUa_IsBad(results[0]))
            {
                status = results[0];
            }
            // Converted now because the diagnostic info refers to strings in the table of the
            // response header, which is cleared further down.
            if (noOfDiagnostics == 1 && diagnostics)
            {
                status.setDiagnostics(UaStatusPrivate::fromDiagnosticInfo(&diagnostics[0], responseHeader.NoOfStringTable,
                                                                          responseHeader.StringTable));
            }
            else if (noOfDiagnostics > 1)
            {
                UaSdkTrace::logError(
                    "Error: UaSession::setPublishingMode - number of diagnostic infos does not match number of requests");
                status = OpcUa_BadStructureMissing;
            }
        }
    }
    // The elements are plain status codes without memory of their own, so freeing the buffer is
    // enough; the diagnostic infos need the deeper release that follows.
    OpcUa_Memory_Free(results);
    freeDiagnostics(noOfDiagnostics, diagnostics);
    // The last argument, true, keeps the diagnostics attached above from being replaced by those
    // of the service.
    finishSettings(serviceSettings, status, responseHeader, true);
    OpcUa_RequestHeader_Clear(&requestHeader);
    OpcUa_ResponseHeader_Clear(&responseHeader);

    guard.lock(sessionMutexOf(d));
    if (status.isGood())
    {
        // Any value other than OpcUa_False counts as enabled, as OpcUa_Boolean is a number type
        // and may hold more than 0 and 1.
        d->publishingEnabled = enabled != OpcUa_False;
    }
    guard.unlock();
    d->endTransaction();
    UaSdkTrace::logProgramFlow("<-- UaSubscription::setPublishingMode [StatusCode=0x%lx]",
                               (unsigned long)status.statusCode());
    return status;
}

// ================================================================================================
// Monitored items

namespace {

const char* timestampsText(OpcUa_TimestampsToReturn value)
{
    switch (value)
    {
    case OpcUa_TimestampsToReturn_Source:
        return "Source";
    case OpcUa_TimestampsToReturn_Server:
        return "Server";
    case OpcUa_TimestampsToReturn_Both:
        return "Both";
    case OpcUa_TimestampsToReturn_Neither:
        return "Neither";
    // Null tells the caller that there is no name for the value, so that it can trace the number
    // instead.
    default:
        return nullptr;
    }
}

void traceCreateRequests(OpcUa_TimestampsToReturn timestamps, const UaMonitoredItemCreateRequests& items)
{
    const char* text = timestampsText(timestamps);
    if (text)
    {
        UaSdkTrace::logData("  TimestampsToReturn = %s", text);
    }
    else
    {
        UaSdkTrace::logData("  TimestampsToReturn has invalid value = %d", (int)timestamps);
    }
    UaSdkTrace::logData("  NoOfItemsToCreate = %u", items.length());
    for (OpcUa_UInt32 i = 0; i < items.length(); i++)
    {
        const OpcUa_MonitoredItemCreateRequest& item = items[i];
        const OpcUa_ExtensionObject& filter = item.RequestedParameters.Filter;
        // The order of the tests matters: the body of an extension object is a union, so
        // EncodeableObject may be read only after the encoding has been checked, and the type id
        // only after the type pointer. An item that fails one test is traced as data.
        bool isEvent = item.ItemToMonitor.AttributeId == 12 && filter.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                       filter.Body.EncodeableObject.Type && filter.Body.EncodeableObject.Type->TypeId == 725;
        // Both formats share one argument list, so their placeholders must keep the same number,
        // order and types. The texts come from temporaries that live until the end of this
        // statement; their pointers must not be stored for later use.
        UaSdkTrace::logData(isEvent ? "    Event[%d] %s Atr=%d CH=%u Mode=%d %sms queue=%u"
                                    : "    Data[%d] %s Atr=%d CH=%u Mode=%d %sms queue=%u",
                            (int)i, UaNodeId(item.ItemToMonitor.NodeId).xmlText().utf8Text(),
                            (int)item.ItemToMonitor.AttributeId, item.RequestedParameters.ClientHandle,
                            (int)UaStructureCore::enumValue(item.MonitoringMode),
                            UaNumberText::doubleText(item.RequestedParameters.SamplingInterval).c_str(),
                            item.RequestedParameters.QueueSize);
    }
}

void traceCreateResults(const UaMonitoredItemCreateResults& results)
{
    UaSdkTrace::logData("  NoOfResults = %d", (int)results.length());
    for (OpcUa_UInt32 i = 0; i < results.length(); i++)
    {
        const OpcUa_MonitoredItemCreateResult& result = results[i];
        // Revised values mean something only for an item that was created; for any other status,
        // Uncertain included, the code is traced instead.
        if (OpcUa_IsGood(result.StatusCode))
        {
            UaSdkTrace::logData("    Node[%d] MonitoredItemId=%u RevisedSamplingInterval=%sms RevisedQueueSize=%u", (int)i,
                                result.MonitoredItemId, UaNumberText::doubleText(result.RevisedSamplingInterval).c_str(),
                                result.RevisedQueueSize);
        }
        else
        {
            UaSdkTrace::logData("    Node[%d] Status = %s", (int)i, UA_SESSION_TEXT(result.StatusCode));
        }
    }
}

} // namespace

UaStatus UaSubscription::createMonitoredItems(ServiceSettings& serviceSettings,
                                              OpcUa_TimestampsToReturn timestampsToReturn,
                                              UaMonitoredItemCreateRequests& itemsToCreate,
                                              UaMonitoredItemCreateResults& createResults)
{
    UaSdkTrace::logProgramFlow("--> UaSubscription::createMonitoredItems [SubId=%u]", d->subscriptionId);
    UaMutexGuard guard(sessionMutexOf(d));
    UaStatus status = checkConnected(d, "createMonitoredItems");
    if (status.isBad())
    {
        return status;
    }
    // Tested after the connection, so an empty list on a closed session reports
    // BadConnectionClosed. On this path no transaction is opened, no request is sent and
    // createResults stays untouched.
    if (itemsToCreate.length() == 0)
    {
        UaSdkTrace::logProgramFlow("<-- UaSubscription::createMonitoredItems [hr=OpcUa_BadNothingToDo] - Empty create array passed");
        return OpcUa_BadNothingToDo;
    }
    // Read once, so that switching the trace during the call cannot produce results without their
    // requests or the reverse.
    bool dataTrace = dataTraceActive();
    if (dataTrace)
    {
        traceCreateRequests(timestampsToReturn, itemsToCreate);
    }
    ArrayResults<UaMonitoredItemCreateResults> results(createResults);
    ItemService service{"createMonitoredItems", "CreateMonitoredItems", itemsToCreate.length(), true};
    // The lambda may capture locals by reference because sendItems runs it before returning and
    // does not keep it. It is called once per part, with that part's range in r.
    status = sendItems(d, guard, serviceSettings, service, results,
                       [&](OpcUa_Channel channel, const OpcUa_RequestHeader* header, OpcUa_UInt32 subscriptionId,
                           ItemRequest& r) {
                           // Set up anew for each part, from that part's request header. It is
                           // armed before the request goes out and settled with the return code,
                           // so this order has to stay.
                           LateRelease late(*header);
                           late.subscription(subscriptionId).arm();
                           return late.settle(OpcUa_ClientApi_CreateMonitoredItems(
                               channel, header, subscriptionId, timestampsToReturn, (OpcUa_Int32)r.count,
                               itemsToCreate.rawData() + r.offset, &r.responseHeader, &r.noOfResults,
                               reinterpret_cast<OpcUa_MonitoredItemCreateResult**>(&r.results),
                               &r.noOfDiagnosticInfos, &r.diagnosticInfos));
                       });
    // After a failure the array may be untouched or partly marked with the error, so only a Good
    // call has its results traced.
    if (dataTrace && status.isGood())
    {
        traceCreateResults(createResults);
    }
    UaSdkTrace::logProgramFlow("<-- UaSubscription::createMonitoredItems [StatusCode=0x%lx]",
                               (unsigned long)status.statusCode());
    return status;
}

UaStatus UaSubscription::modifyMonitoredItems(ServiceSettings& serviceSettings,
                                              OpcUa_TimestampsToReturn timestampsToReturn,
                                              UaMonitoredItemModifyRequests& itemsToModify,
                                              UaMonitoredItemModifyResults& modifyResults)
{
    UaSdkTrace::logProgramFlow("--> UaService::modifyMonitoredItems [SubId=%u]", d->subscriptionId);
    UaMutexGuard guard(sessionMutexOf(d));
    // The last argument changes nothing but the class name in the trace of the server check.
    UaStatus status = checkConnected(d, "modifyMonitoredItems", "UaService");
    if (status.isBad())
    {
        return status;
    }
    if (itemsToModify.length() == 0)
    {
        UaSdkTrace::logProgramFlow("<-- UaSubscription::modifyMonitoredItems [hr=OpcUa_BadNothingToDo] - Empty modify array passed");
        return OpcUa_BadNothingToDo;
    }
    ArrayResults<UaMonitoredItemModifyResults> results(modifyResults);
    // With split set, a failure in a later part does not undo the earlier ones: those items are
    // already modified on the server, and modifyResults shows which.
    ItemService service{"modifyMonitoredItems", "ModifyMonitoredItems", itemsToModify.length(), true};
    status = sendItems(d, guard, serviceSettings, service, results,
                       [&](OpcUa_Channel channel, const OpcUa_RequestHeader* header, OpcUa_UInt32 subscriptionId,
                           ItemRequest& r) {
                           // The slice is read straight from the caller's array without a copy, so
                           // the array must not be changed or resized while the call runs.
                           return OpcUa_ClientApi_ModifyMonitoredItems(
                               channel, header, subscriptionId, timestampsToReturn, (OpcUa_Int32)r.count,
                               itemsToModify.rawData() + r.offset, &r.responseHeader, &r.noOfResults,
                               reinterpret_cast<OpcUa_MonitoredItemModifyResult**>(&r.results),
                               &r.noOfDiagnosticInfos, &r.diagnosticInfos);
                       });
    UaSdkTrace::logProgramFlow("<-- UaService::modifyMonitoredItems [StatusCode=0x%lx]",
                               (unsigned long)status.statusCode());
    return status;
}

UaStatus UaSubscription::setMonitoringMode(ServiceSettings& serviceSettings, OpcUa_MonitoringMode monitoringMode,
                                           const UaUInt32Array& monitoredItemIds, UaStatusCodeArray& results)
{
    UaSdkTrace::logProgramFlow("--> UaService::setMonitoringMode [SubId=%u]", d->subscriptionId);
    UaMutexGuard guard(sessionMutexOf(d));
    UaStatus status = checkConnected(d, "setMonitoringMode", "UaService");
    if (status.isBad())
    {
        return status;
    }
    if (monitoredItemIds.length() == 0)
    {
        UaSdkTrace::logProgramFlow("<-- UaSubscription::setMonitoringMode [hr=OpcUa_BadNothingToDo] - Empty ItemId array passed");
        return OpcUa_BadNothingToDo;
    }
    // The list is refused rather than split when it exceeds the limit. With a limit of 1000, 1000
    // ids pass and 1001 give BadTooManyOperations; 0 stands for no limit. The value is read while
    // the guard still holds the session mutex.
    OpcUa_UInt32 limit = d->session->maxMonitoredItemsPerCall;
    if (limit != 0 && limit < monitoredItemIds.length())
    {
        UaSdkTrace::logProgramFlow("<-- UaSubscription::setMonitoringMode [hr=OpcUa_BadTooManyOperations] - "
                                   "NoOfMonitoredItemIds=%d exceeds configured maximum of %d",
                                   (int)monitoredItemIds.length(), (int)limit);
        return OpcUa_BadTooManyOperations;
    }
    ArrayResults<UaStatusCodeArray> sink(results);
    // One request carries everything, so the offset is 0 and the count is the whole list. Either
    // results for all ids are adopted or the caller's array stays as it was.
    ItemService service{"setMonitoringMode", "SetMonitoringMode", monitoredItemIds.length(), false};
    status = sendItems(d, guard, serviceSettings, service, sink,
                       [&](OpcUa_Channel channel, const OpcUa_RequestHeader* header, OpcUa_UInt32 subscriptionId,
                           ItemRequest& r) {
                           return OpcUa_ClientApi_SetMonitoringMode(
                               channel, header, subscriptionId, monitoringMode, (OpcUa_Int32)r.count,
                               monitoredItemIds.rawData() + r.offset, &r.responseHeader, &r.noOfResults,
                               reinterpret_cast<OpcUa_StatusCode**>(&r.results), &r.noOfDiagnosticInfos,
                               &r.diagnosticInfos);
                       });
    UaSdkTrace::logProgramFlow("<-- UaService::setMonitoringMode [StatusCode=0x%lx]",
                               (unsigned long)status.statusCode());
    return status;
}

UaStatus UaSubscription::deleteMonitoredItems(ServiceSettings& serviceSettings, const UaUInt32Array& monitoredItemIds,
                                              UaStatusCodeArray& results)
{
    UaSdkTrace::logProgramFlow("--> UaService::deleteMonitoredItems [SubId=%u]", d->subscriptionId);
    UaMutexGuard guard(sessionMutexOf(d));
    UaStatus status = checkConnected(d, "deleteMonitoredItems", "UaService");
    if (status.isBad())
    {
        return status;
    }
    if (monitoredItemIds.length() == 0)
    {
        UaSdkTrace::logProgramFlow("<-- UaSubscription::deleteMonitoredItems [hr=OpcUa_BadNothingToDo] - Empty ItemId array passed");
        return OpcUa_BadNothingToDo;
    }
    // Only refers to the caller's array, which sendItems fills through it; entries stay in the
    // order of monitoredItemIds even when several requests are needed.
    ArrayResults<UaStatusCodeArray> sink(results);
    // Items deleted by earlier parts stay deleted if a later part fails. The overall status is
    // then not Good, so a caller has to look at the individual results before repeating the call.
    ItemService service{"deleteMonitoredItems", "DeleteMonitoredItems", monitoredItemIds.length(), true};
    status = sendItems(d, guard, serviceSettings, service, sink,
                       [&](OpcUa_Channel channel, const OpcUa_RequestHeader* header, OpcUa_UInt32 subscriptionId,
                           ItemRequest& r) {
                           return OpcUa_ClientApi_DeleteMonitoredItems(
                               channel, header, subscriptionId, (OpcUa_Int32)r.count,
                               monitoredItemIds.rawData() + r.offset, &r.responseHeader, &r.noOfResults,
                               reinterpret_cast<OpcUa_StatusCode**>(&r.results), &r.noOfDiagnosticInfos,
                               &r.diagnosticInfos);
                       });
    UaSdkTrace::logProgramFlow("<-- UaService::deleteMonitoredItems [StatusCode=0x%lx]",
                               (unsigned long)status.statusCode());
    return status;
}

// ================================================================================================
// Completion handlers of asynchronous monitored-item responses

namespace {

// Whether the session still delivers; when not, the transaction ends here.
bool stillConnected(UaSubscriptionPrivate* d, const char* name)
{
    // The completion handlers expect a transaction to be open on entry, and it is ended exactly
    // once: here when the answer is false, otherwise at the end of the handler. The mutex is
    // released on return, so the user callback may call services that lock it.
    UaMutexGuard guard(sessionMutexOf(d));
    if (!d->session || !d->session->active || d->retired)
    {
        guard.unlock();
        // The record may be released from here on, so the trace below uses only the name and no
        // member of d.
        d->endTransaction();
        UaSdkTrace::logProgramFlow("<-- UaSubscriptionPrivate::%s - already disconnected", name);
        return false;
    }
    return true;
}

// Adopts the results and checks the diagnostic infos of a completed response; the response
// gets its arrays back afterwards (its job frees it).
template <class Array>
UaStatus adoptCompletion(const char* name, const OpcUa_ResponseHeader& header, OpcUa_UInt32 requestCount,
                         OpcUa_Int32 noOfResults, typename Array::ElementType* results, OpcUa_Int32 noOfDiagnostics,
                         OpcUa_DiagnosticInfo* diagnostics, Array& resultArray, UaDiagnosticInfos& diagnosticInfos)
{
    UaStatus status = header.ServiceResult;
    // The count is checked before adopting, because the array would otherwise be handed to the
    // callback with a length that does not fit the request. The response keeps its buffer in that
    // case.
    if (status.isGood() && !resultCountMatches("UaSubscriptionPrivate", name, requestCount, noOfResults, results))
    {
        status = OpcUa_BadStructureMissing;
    }
    else if (status.isGood())
    {
        // The memory still belongs to the response. The handler must call releaseRaw before its
        // local arrays are destroyed, or the array and the job would both free it.
        resultArray.adoptRaw(noOfResults, results);
        if (noOfDiagnostics == noOfResults)
        {
            diagnosticInfos.adoptRaw(noOfDiagnostics, diagnostics);
        }
        else if (noOfDiagnostics > 0)
        {
            // The results stay adopted although the status turns bad, so the callback can still
            // see them. Zero diagnostic infos are accepted as the normal case.
            UaSdkTrace::logError("Error: UaSubscriptionPrivate::%s - number of diagnostic infos does not match number of requests",
                                 name);
            status = OpcUa_BadStructureMissing;
        }
    }
    if (header.NoOfStringTable > 0)
    {
        // The string table is copied, not adopted: the handlers give back only the arrays, so the
        // table in diagnosticInfos must own its strings.
        diagnosticInfos.stringTable().copyFromRaw(header.NoOfStringTable, header.StringTable);
        status.setDiagnostics(
            UaStatusPrivate::fromDiagnosticInfo(&header.ServiceDiagnostics, header.NoOfStringTable, header.StringTable));
    }
    return status;
}

} // namespace

void UaSubscriptionPrivate::createMonitoredItemsCallback(OpcUa_CreateMonitoredItemsResponse* response,
                                                         OpcUa_UInt32 transactionId, OpcUa_UInt32 requestCount)
{
    UaSdkTrace::logProgramFlow("--> UaSubscriptionPrivate::createMonitoredItemsCallback [SubId=%u]", subscriptionId);
    // The transaction has already been ended inside stillConnected. Ending it here again would
    // take away the count of another running call.
    if (!stillConnected(this, "createMonitoredItemsCallback"))
    {
        return;
    }
    UaMonitoredItemCreateResults results;
    UaDiagnosticInfos diagnosticInfos;
    // The response does not say how many items were asked for, so requestCount has to come from
    // the side that sent the request.
    UaStatus status = adoptCompletion("createMonitoredItemsCallback", response->ResponseHeader, requestCount,
                                      response->NoOfResults, response->Results, response->NoOfDiagnosticInfos,
                                      response->DiagnosticInfos, results, diagnosticInfos);
    // No mutex is held during the callback. The transaction stays open, which keeps the record
    // from going away under it.
    if (callback)
    {
        callback->createMonitoredItemsDone(transactionId, status, results, diagnosticInfos);
    }
    // Runs whatever the status, since arrays may have been adopted before the status turned bad.
    results.releaseRaw();
    diagnosticInfos.releaseRaw();
    // Has to follow the callback and the release. The trace after it touches no member, as the
    // record may be gone by then.
    endTransaction();
    UaSdkTrace::logProgramFlow("<-- UaSubscriptionPrivate::createMonitoredItemsCallback");
}

void UaSubscriptionPrivate::modifyMonitoredItemsCallback(OpcUa_ModifyMonitoredItemsResponse* response,
                                                         OpcUa_UInt32 transactionId, OpcUa_UInt32 requestCount)
{
    UaSdkTrace::logProgramFlow("--> UaSubscriptionPrivate::modifyMonitoredItemsCallback [SubId=%u]", subscriptionId);
    if (!stillConnected(this, "modifyMonitoredItemsCallback"))
    {
        return;
    }
    UaMonitoredItemModifyResults results;
    UaDiagnosticInfos diagnosticInfos;
    UaStatus status = adoptCompletion("modifyMonitoredItemsCallback", response->ResponseHeader, requestCount,
                                      response->NoOfResults, response->Results, response->NoOfDiagnosticInfos,
                                      response->DiagnosticInfos, results, diagnosticInfos);
    if (callback)
    {
        // The transactionId is passed on unchanged, so the application can match the answer to its
        // request when several are under way.
        callback->modifyMonitoredItemsDone(transactionId, status, results, diagnosticInfos);
    }
    results.releaseRaw();
    diagnosticInfos.releaseRaw();
    endTransaction();
    UaSdkTrace::logProgramFlow("<-- UaSubscriptionPrivate::modifyMonitoredItemsCallback");
}

void UaSubscriptionPrivate::setMonitoringModeCallback(OpcUa_SetMonitoringModeResponse* response,
                                                      OpcUa_UInt32 transactionId, OpcUa_UInt32 requestCount)
{
    UaSdkTrace::logProgramFlow("--> UaSubscriptionPrivate::setMonitoringModeCallback [SubId=%u]", subscriptionId);
    if (!stillConnected(this, "setMonitoringModeCallback"))
    {
        return;
    }
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnosticInfos;
    UaStatus status = adoptCompletion("setMonitoringModeCallback", response->ResponseHeader, requestCount,
                                      response->NoOfResults, response->Results, response->NoOfDiagnosticInfos,
                                      response->DiagnosticInfos, results, diagnosticInfos);
    if (callback)
    {
        // The status speaks for the service as a whole. It can be Good while single entries of
        // results are Bad, so the application has to check both.
        callback->setMonitoringModeDone(transactionId, status, results, diagnosticInfos);
    }
    results.releaseRaw();
    diagnosticInfos.releaseRaw();
    endTransaction();
    UaSdkTrace::logProgramFlow("<-- UaSubscriptionPrivate::setMonitoringModeCallback");
}

void UaSubscriptionPrivate::deleteMonitoredItemsCallback(OpcUa_DeleteMonitoredItemsResponse* response,
                                                         OpcUa_UInt32 transactionId, OpcUa_UInt32 requestCount)
{
    UaSdkTrace::logProgramFlow("--> UaSubscriptionPrivate::deleteMonitoredItemsCallback [SubId=%u]", subscriptionId);
    if (!stillConnected(this, "deleteMonitoredItemsCallback"))
    {
        return;
    }
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnosticInfos;
    UaStatus status = adoptCompletion("deleteMonitoredItemsCallback", response->ResponseHeader, requestCount,
                                      response->NoOfResults, response->Results, response->NoOfDiagnosticInfos,
                                      response->DiagnosticInfos, results, diagnosticInfos);
    if (callback)
    {
        callback->deleteMonitoredItemsDone(transactionId, status, results, diagnosticInfos);
    }
    // The arrays are detached before leaving the scope, while the response still holds the same
    // pointers and frees them later.
    results.releaseRaw();
    diagnosticInfos.releaseRaw();
    // Only now can a thread in waitForTransactionCompletion see this call as finished.
    endTransaction();
    UaSdkTrace::logProgramFlow("<-- UaSubscriptionPrivate::deleteMonitoredItemsCallback");
}

} // namespace UaClientSdk
