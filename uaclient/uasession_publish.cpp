// Asynchronous responses of a session: the stack's response callback turns every response into
// a job on the process-wide thread pool; the job routes it to a completion routine. Publish
// requests are sent here, and their responses are checked, acknowledged, put in order per
// subscription and delivered to the subscription's callback.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <opcua_clientapi.h>
#include <opcua_encodeableobject.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <uabase/uathreadpool.h>
#include <uabase/uavariant.h>
#include <uaclient/uasubscription.h>
#include "uasession_p.h"

namespace UaClientSdk {

// ================================================================================================
// Callback data and jobs

// The context handed to the stack with an asynchronous request.
class UaCallbackData
{
public:
    // Both pointers are stored as they come: no reference is taken on the session or on the user
    // data.
    UaCallbackData(UaSessionPrivate* pSession, OpcUa_Void* pUserData, OpcUa_UInt32 typeId, OpcUa_UInt32 transaction,
                   OpcUa_UInt32 operations)
        : session(pSession), userData(pUserData), responseTypeId(typeId), transactionId(transaction),
          requestCount(operations)
    {
    }
    // Virtual because responseCallback deletes every context through this base class, and the
    // Publish variant has a list of its own to destroy.
    virtual ~UaCallbackData() {}

    UaSessionPrivate* session;
    // Handed through to the job unchanged. The monitored-item routes in CallbackJob::execute cast
    // it to UaSubscriptionPrivate and skip the handler when it is null.
    OpcUa_Void* userData; // the subscription of a monitored-item request
    // Fixed when the request is sent, so the type that arrives can be compared with the one asked
    // for. It also selects the completion routine.
    OpcUa_UInt32 responseTypeId;
    OpcUa_UInt32 transactionId;
    OpcUa_UInt32 requestCount; // operations sent: a Good response has exactly as many results
};

// A Publish request's context: the acknowledgements it carries.
class UaCallbackDataPublish : public UaCallbackData
{
public:
    // The id 827 marks a context that responseCallback may downcast to this class, so no plain
    // UaCallbackData may carry it; newCallbackData keeps to the same rule.
    explicit UaCallbackDataPublish(UaSessionPrivate* pSession) : UaCallbackData(pSession, nullptr, 827, 0, 0) {}
    // In the order in which they were sent, because the response's results are matched to them by
    // index. responseCallback swaps the list into the job.
    UaSessionPrivate::AcknowledgementList acknowledgements;
};

// One response on its way to its completion routine.
class CallbackJob : public UaThreadPoolJob
{
public:
    CallbackJob() = default;
    // Does the bookkeeping for every way a job can end: run, refused by the pool or dropped by it.
    ~CallbackJob() override;
    void execute() override;

    // Owned by the job and freed in its destructor with responseType. A handler that takes arrays
    // out of it must set the pointers there to null.
    OpcUa_Void* response = nullptr;
    OpcUa_EncodeableType* responseType = nullptr;
    // Kept alive by counting: responseCallback raises the session's callbackJobs for this job and
    // the destructor lowers it again.
    UaSessionPrivate* session = nullptr;
    OpcUa_Void* userData = nullptr;
    OpcUa_UInt32 responseTypeId = 0;
    OpcUa_UInt32 transactionId = 0;
    OpcUa_UInt32 requestCount = 0;
    // The stack's own result for the call. It becomes the service result when no usable response
    // came with it.
    OpcUa_StatusCode status = OpcUa_Good;
    UaSessionPrivate::AcknowledgementList acknowledgements;
    // The subscription whose ordering queue holds this response (a reference is held).
    UaSubscriptionPrivate* queuedIn = nullptr;
    // Tells the destructor who lowers publishCount for a Publish response: publishCallback once
    // this is true, the destructor while it is false.
    bool executed = false;
};

// Deletes a subscription once its callbacks have returned.
class DeleteSubscriptionJob : public UaThreadPoolJob
{
public:
    explicit DeleteSubscriptionJob(UaSubscription* pSubscription) : subscription(pSubscription) {}
    ~DeleteSubscriptionJob() override
    {
        // A job the pool dropped without running it still deletes its subscription.
        if (subscription)
        {
            // The wait comes first because a callback still running on another thread uses the
            // subscription.
            UaSubscriptionPrivate::waitForCallbacks(subscription);
            delete subscription;
        }
    }
    void execute() override
    {
        if (subscription)
        {
            UaSubscriptionPrivate::waitForCallbacks(subscription);
            delete subscription;
            // Cleared so that the destructor, which runs after execute, does not delete the
            // subscription a second time.
            subscription = nullptr;
        }
    }
    UaSubscription* subscription;
};

// Hands a subscription to the pool for deletion (deleteSubscription); false when the pool
// refused it (the caller then deletes it itself).
bool queueSubscriptionDeletion(UaSubscription* subscription)
{
    UaThreadPool* pool = UaSessionPrivate::threadPool();
    DeleteSubscriptionJob* job = new DeleteSubscriptionJob(subscription);
    if (!pool || OpcUa_IsBad(pool->addJob(job, true, true)))
    {
        // The job's destructor deletes whatever subscription it still holds. Taking it out first
        // leaves the object to the caller, as the false result promises.
        job->subscription = nullptr;
        delete job;
        return false;
    }
    return true;
}

// Steps forward from b to a on a ring of the numbers 1 to 0xFFFFFFFF, where 0 is left out. When
// the subtraction wraps it also counts the 0, hence the correction by one: from 0xFFFFFFFE to 2
// the difference is 4, but the steps are 0xFFFFFFFF, 1 and 2, so the result is 3. A start value of
// 0 for b works too: 1 is then one step ahead.
OpcUa_UInt32 sequenceDistance(OpcUa_UInt32 a, OpcUa_UInt32 b)
{
    OpcUa_UInt32 d = a - b;
    return a < b ? d - 1 : d;
}

// Wraps from 0xFFFFFFFF to 1, since 0 is not a sequence number; this must agree with
// sequenceDistance or loops over a range would miss their end.
OpcUa_UInt32 nextSequenceNumber(OpcUa_UInt32 n)
{
    return n == 0xFFFFFFFFu ? 1 : n + 1;
}

// True when b is ahead of a by less than half the ring, so the order survives the wrap. For 5 and
// 7 the distance is 2, which gives true; for 7 and 5 it is 0xFFFFFFFD, which gives false. Equal
// numbers give false.
bool sequenceBefore(OpcUa_UInt32 a, OpcUa_UInt32 b)
{
    OpcUa_UInt32 d = sequenceDistance(b, a);
    return d != 0 && d < 0x80000000u;
}

namespace {

// The response type that a route's handler will cast to. The ids here and those in the switch of
// CallbackJob::execute must stay the same set: an id missing here is dropped with an error before
// that switch is reached. Several history ids share one type, which is why the history handlers
// also receive the id.
OpcUa_EncodeableType* expectedResponseType(OpcUa_UInt32 responseTypeId)
{
    switch (responseTypeId)
    {
    case 489:
        return &OpcUa_AddNodesResponse_EncodeableType;
    case 495:
        return &OpcUa_AddReferencesResponse_EncodeableType;
    case 501:
        return &OpcUa_DeleteNodesResponse_EncodeableType;
    case 507:
        return &OpcUa_DeleteReferencesResponse_EncodeableType;
    case 632:
        return &OpcUa_ReadResponse_EncodeableType;
    case 644:
    case 647:
    case 650:
    case 653:
        return &OpcUa_HistoryReadResponse_EncodeableType;
    case 674:
        return &OpcUa_WriteResponse_EncodeableType;
    case 680:
    case 683:
    case 686:
    case 689:
    case 692:
        return &OpcUa_HistoryUpdateResponse_EncodeableType;
    case 713:
        return &OpcUa_CallResponse_EncodeableType;
    case 752:
        return &OpcUa_CreateMonitoredItemsResponse_EncodeableType;
    case 764:
        return &OpcUa_ModifyMonitoredItemsResponse_EncodeableType;
    case 770:
        return &OpcUa_SetMonitoringModeResponse_EncodeableType;
    case 782:
        return &OpcUa_DeleteMonitoredItemsResponse_EncodeableType;
    case 827:
        return &OpcUa_PublishResponse_EncodeableType;
    default:
        return nullptr;
    }
}

// Finds the entry by the address of the response, which is compared but not read. A response that
// is not queued is no error: publishCallback removes its entry after delivery and the job's
// destructor then tries once more. It locks the subscription's mutex itself.
void unqueueResponse(UaSubscriptionPrivate* subscription, const OpcUa_Void* response)
{
    UaMutexGuard guard(&subscription->mutex);
    for (auto it = subscription->publishResponseQueue.begin(); it != subscription->publishResponseQueue.end(); ++it)
    {
        if (it->response == response)
        {
            subscription->publishResponseQueue.erase(it);
            return;
        }
    }
}

} // namespace

// The order matters: the queue entry goes before the response is freed, because entries are told
// apart by address and a new response could get the same one. The session is released last.
CallbackJob::~CallbackJob()
{
    if (queuedIn)
    {
        // An entry left behind would hold back later messages of the subscription in takeTurn
        // until their longest wait has passed.
        unqueueResponse(queuedIn, response);
        queuedIn->decrementRefCount();
    }
    if (response && responseType)
    {
        // For a fault or a wrong type this frees the original; the substitute that the handler saw
        // was already freed in execute.
        OpcUa_EncodeableObject_Delete(responseType, &response);
    }
    if (session)
    {
        if (!executed && responseTypeId == 827)
        {
            // A Publish response that never reached its handler still ends its request.
            session->sessionMutex.lock();
            // The counter is kept from going below zero, as at every other place that lowers it.
            if (session->publishCount > 0)
            {
                session->publishCount--;
            }
            session->sessionMutex.unlock();
        }
        // Runs for each Publish job, whether handled or not, and after the count was lowered here
        // or in publishCallback, so the woken thread sees the free place.
        if (responseTypeId == 827)
        {
            // A request fewer outstanding: the session thread sends the next.
            session->wakeSessionThread();
        }
        // Last touch of the session: it may go away once no job of it is left.
        session->sessionMutex.lock();
        // waitForCallbackJobs may return as soon as this reaches zero and the mutex is free, so
        // nothing may use the session after the unlock.
        session->callbackJobs--;
        session->sessionMutex.unlock();
    }
}

// Makes sure the handler gets a response of exactly the expected type, then calls it on this pool
// thread. Handlers therefore look at the service result in the header for transport errors,
// service faults and wrong types alike, and need no check for null.
void CallbackJob::execute()
{
    UaSdkTrace::logProgramFlow("--> CallbackJob::execute");
    // Set before any routing: from here on publishCallback has to end the Publish request itself
    // on each of its return paths.
    executed = true;
    OpcUa_EncodeableType* expected = expectedResponseType(responseTypeId);
    if (!expected || !session)
    {
        UaSdkTrace::logError("Error: SessionCallback - Stack sent callback with unknown type [TypeId=%d]",
                             responseType ? (int)responseType->TypeId : 0);
        UaSdkTrace::logProgramFlow("<-- CallbackJob::execute");
        return;
    }

    // What the route receives: the response, or an empty one of the expected type that carries
    // the fault's header or the failure.
    OpcUa_Void* routed = response;
    OpcUa_Void* substitute = nullptr;
    // A response of another type is not passed on either, because the handlers cast without
    // looking at the type again.
    if (!response || !responseType || responseType->TypeId == OpcUaId_ServiceFault || responseType != expected)
    {
        if (OpcUa_IsBad(OpcUa_EncodeableObject_Create(expected, &substitute)))
        {
            UaSdkTrace::logError("Error: CallbackJob::execute - no memory for the response");
            if (responseTypeId == 827)
            {
                executed = false; // the destructor ends the Publish request
            }
            return;
        }
        // Works for every type in expectedResponseType because the header is the first member of
        // each response structure.
        OpcUa_ResponseHeader* header = static_cast<OpcUa_ResponseHeader*>(substitute);
        if (response && responseType && responseType->TypeId == OpcUaId_ServiceFault)
        {
            // Every response starts with its header: the fault's moves over.
            OpcUa_ResponseHeader* faultHeader = static_cast<OpcUa_ResponseHeader*>(response);
            // Frees what the new header may hold before its bytes are overwritten.
            OpcUa_ResponseHeader_Clear(header);
            // A shallow copy: strings and diagnostics now belong to the substitute's header.
            std::memcpy(header, faultHeader, sizeof(OpcUa_ResponseHeader));
            // Without this, deleting the fault in the destructor would free the same header
            // contents a second time.
            OpcUa_ResponseHeader_Initialize(faultHeader);
        }
        else
        {
            header->Timestamp = OpcUa_DateTime_UtcNow();
            // A wrong type can arrive with a good stack status. The generic bad code then keeps
            // the handler from taking the empty substitute for a successful result.
            header->ServiceResult = OpcUa_IsBad(status) ? status : (OpcUa_StatusCode)OpcUa_Bad;
        }
        routed = substitute;
    }

    // The handlers run synchronously, and what routed points to is freed afterwards, here or in
    // the destructor.
    switch (responseTypeId)
    {
    case 489:
        session->addNodesCallback(static_cast<OpcUa_AddNodesResponse*>(routed), transactionId, requestCount);
        break;
    case 495:
        session->addReferencesCallback(static_cast<OpcUa_AddReferencesResponse*>(routed), transactionId, requestCount);
        break;
    case 501:
        session->deleteNodesCallback(static_cast<OpcUa_DeleteNodesResponse*>(routed), transactionId, requestCount);
        break;
    case 507:
        session->deleteReferencesCallback(static_cast<OpcUa_DeleteReferencesResponse*>(routed), transactionId,
                                          requestCount);
        break;
    case 632:
        session->readCallback(static_cast<OpcUa_ReadResponse*>(routed), transactionId, requestCount);
        break;
    case 644:
    case 647:
    case 650:
    case 653:
        session->historyReadCallback(static_cast<OpcUa_HistoryReadResponse*>(routed), transactionId, responseTypeId,
                                     requestCount);
        break;
    case 674:
        session->writeCallback(static_cast<OpcUa_WriteResponse*>(routed), transactionId, requestCount);
        break;
    case 680:
    case 683:
    case 686:
    case 689:
    case 692:
        session->historyUpdateCallback(static_cast<OpcUa_HistoryUpdateResponse*>(routed), transactionId,
                                       responseTypeId, requestCount);
        break;
    case 713:
        // The one route here that does not pass requestCount on.
        session->callCallback(static_cast<OpcUa_CallResponse*>(routed), transactionId);
        break;
    case 752:
        // Monitored-item responses belong to a subscription, not to the session; without one there
        // is nobody to tell and the response is just freed.
        if (userData)
        {
            static_cast<UaSubscriptionPrivate*>(userData)->createMonitoredItemsCallback(
                static_cast<OpcUa_CreateMonitoredItemsResponse*>(routed), transactionId, requestCount);
        }
        break;
    case 764:
        if (userData)
        {
            static_cast<UaSubscriptionPrivate*>(userData)->modifyMonitoredItemsCallback(
                static_cast<OpcUa_ModifyMonitoredItemsResponse*>(routed), transactionId, requestCount);
        }
        break;
    case 770:
        if (userData)
        {
            static_cast<UaSubscriptionPrivate*>(userData)->setMonitoringModeCallback(
                static_cast<OpcUa_SetMonitoringModeResponse*>(routed), transactionId, requestCount);
        }
        break;
    case 782:
        if (userData)
        {
            static_cast<UaSubscriptionPrivate*>(userData)->deleteMonitoredItemsCallback(
                static_cast<OpcUa_DeleteMonitoredItemsResponse*>(routed), transactionId, requestCount);
        }
        break;
    case 827:
        // Can hold this pool thread for a while, since publishCallback waits for the message's
        // turn and then runs the user's callback.
        session->publishCallback(static_cast<OpcUa_PublishResponse*>(routed), acknowledgements);
        break;
    default:
        break;
    }
    if (substitute)
    {
        // Freed with the expected type, with which it was created, and not with the type of the
        // response that arrived.
        OpcUa_EncodeableObject_Delete(expected, &substitute);
    }
    UaSdkTrace::logProgramFlow("<-- CallbackJob::execute");
}

// ================================================================================================
// The response callback (stack thread)

OpcUa_Void* UaSessionPrivate::newCallbackData(UaSessionPrivate* session, OpcUa_Void* userData,
                                              OpcUa_UInt32 responseTypeId, OpcUa_UInt32 transactionId,
                                              OpcUa_UInt32 requestCount)
{
    if (responseTypeId == 827)
    {
        // Converted to the base class before it becomes a void pointer, because responseCallback
        // casts the pointer back to that base. The remaining arguments are not used for a Publish
        // request.
        return static_cast<UaCallbackData*>(new UaCallbackDataPublish(session));
    }
    return new UaCallbackData(session, userData, responseTypeId, transactionId, requestCount);
}

// Runs on the stack's thread and therefore only packs the response into a job, notes its place in
// the subscription's order and hands it on. It takes over the response and the context, and
// returns OpcUa_Good on both paths.
OpcUa_StatusCode UaSessionPrivate::responseCallback(OpcUa_Channel, OpcUa_Void* pResponse,
                                                    OpcUa_EncodeableType* pResponseType, OpcUa_Void* pCallbackData,
                                                    OpcUa_StatusCode uStatus)
{
    UaSdkTrace::logProgramFlow("==> SessionCallback");
    UaCallbackData* data = static_cast<UaCallbackData*>(pCallbackData);
    // Without a context there is no session to tell and no counter to adjust; just the response
    // has to be freed.
    if (!data)
    {
        UaSdkTrace::logError("Error: SessionCallback - Stack sent callback with status [status=0x%lx]", (unsigned long)uStatus);
        if (pResponse && pResponseType)
        {
            OpcUa_EncodeableObject_Delete(pResponseType, &pResponse);
        }
        return OpcUa_Good;
    }
    UaSessionPrivate* d = data->session;
    CallbackJob* job = new CallbackJob();
    // From here on the response belongs to the job, so no path below may free it directly.
    job->response = pResponse;
    job->responseType = pResponseType;
    job->session = d;
    job->userData = data->userData;
    job->responseTypeId = data->responseTypeId;
    job->transactionId = data->transactionId;
    job->requestCount = data->requestCount;
    job->status = uStatus;

    d->sessionMutex.lock();
    // Counted before the job reaches the pool, so that waitForCallbackJobs cannot see zero while
    // this response is on its way.
    d->callbackJobs++;
    if (data->responseTypeId == 827)
    {
        UaCallbackDataPublish* publishData = static_cast<UaCallbackDataPublish*>(data);
        // The list moves to the job because the context is deleted below, while publishCallback
        // still needs it to read the acknowledgement results.
        job->acknowledgements.swap(publishData->acknowledgements);
        // A service fault or a missing response skips this block; execute turns it into a failed
        // Publish response later.
        if (pResponse && pResponseType == &OpcUa_PublishResponse_EncodeableType)
        {
            OpcUa_PublishResponse* publish = static_cast<OpcUa_PublishResponse*>(pResponse);
            UaSdkTrace::logProgramFlow("    Received PublishResponse with SubscriptionId=%u SequenceNumber=%u",
                                       publish->SubscriptionId, publish->NotificationMessage.SequenceNumber);
            // Keep-alives stay out of the queue. They announce the number of the next message
            // without being that message, so an entry would compete with the real one.
            if (OpcUa_IsGood(publish->ResponseHeader.ServiceResult) &&
                publish->NotificationMessage.NoOfNotificationData > 0)
            {
                // An id can be missing, or present with a null pointer. In both cases the response
                // is not queued and publishCallback decides what to do with it.
                auto it = d->subscriptionsById.find(publish->SubscriptionId);
                if (it != d->subscriptionsById.end() && it->second)
                {
                    UaSubscriptionPrivate* subscription = it->second;
                    // The lock order is the session's mutex first, then the subscription's. Taking
                    // them the other way round elsewhere could deadlock with this thread.
                    subscription->mutex.lock();
                    // Entered before the job is handed to the pool: pool threads may run jobs in
                    // any order, and a later message must be able to see in takeTurn that this one
                    // is still to come.
                    subscription->queuePublishResponse(pResponse, publish->NotificationMessage.SequenceNumber);
                    subscription->mutex.unlock();
                    // Taken while sessionMutex still covers the lookup. The job's destructor needs
                    // the subscription to remove the entry, and gives the reference back
                    // afterwards.
                    subscription->incrementRefCount();
                    job->queuedIn = subscription;
                }
            }
        }
    }
    d->sessionMutex.unlock();
    delete data;

    UaThreadPool* pool = threadPool();
    if (!pool || OpcUa_IsBad(pool->addJob(job, true, false)))
    {
        // Nobody will run it: the job still frees the response and ends the request.
        UaSdkTrace::logError("Error: SessionCallback - no thread for the response [TypeId=%u]",
                             (unsigned)job->responseTypeId);
        // The destructor does all the clean-up: it removes the queue entry, frees the response,
        // lowers publishCount for a Publish and wakes the session thread.
        delete job;
    }
    UaSdkTrace::logProgramFlow("<== SessionCallback");
    return OpcUa_Good;
}

// Polls until no job of this session is left. A job counts until its destructor has run, so
// calling this from a handler or a user callback running inside such a job would wait forever.
// Requests whose responses have not arrived yet are not covered by the count.
void UaSessionPrivate::waitForCallbackJobs()
{
    sessionMutex.lock();
    while (callbackJobs != 0)
    {
        // The mutex has to be free during the sleep, because the jobs need it to finish and to
        // lower the count.
        sessionMutex.unlock();
        UaThread::sleepMilliseconds(10);
        sessionMutex.lock();
    }
    sessionMutex.unlock();
}

// ================================================================================================
// Sending Publish requests

void UaSessionPrivate::beginPublish(bool force)
{
    // Tops up the outstanding Publish requests to publishSetPoint, one per pass. With a set point
    // of 3 and one request outstanding, two are sent. The mutex is released around each call to
    // the stack, so every pass reads the counters and the state afresh.
    UaMutexGuard guard(&sessionMutex);
    while (publishCount < publishSetPoint)
    {
        // The force flag lifts only the demand for the Connected status; an inactive session or a
        // closed channel still stops the sending.
        if ((status != UaClient::Connected && !force) || !active || !channelConnected)
        {
            return;
        }
        // The first request of a round takes all waiting acknowledgements; the following ones
        // carry whatever was added in the meantime, often nothing.
        OpcUa_Int32 count = (OpcUa_Int32)pendingAcknowledgements.size();
        OpcUa_SubscriptionAcknowledgement* array = nullptr;
        if (count > 0)
        {
            array = static_cast<OpcUa_SubscriptionAcknowledgement*>(
                OpcUa_Memory_Alloc((OpcUa_UInt32)(count * sizeof(OpcUa_SubscriptionAcknowledgement))));
            if (!array)
            {
                // Nothing has been taken from the pending list or counted yet, so leaving here
                // loses no acknowledgement.
                return;
            }
            OpcUa_Int32 i = 0;
            for (const OpcUa_SubscriptionAcknowledgement& acknowledgement : pendingAcknowledgements)
            {
                array[i++] = acknowledgement;
            }
        }
        ServiceSettings settings;
        OpcUa_RequestHeader requestHeader;
        OpcUa_RequestHeader_Initialize(&requestHeader);
        fillRequestHeader(settings, requestHeader);
        requestHeader.TimeoutHint = publishTimeout;
        UaCallbackDataPublish* data = new UaCallbackDataPublish(this);
        // Moves the whole list and leaves the pending one empty. Its order equals that of the
        // array just filled, which publishCallback relies on when it pairs results with
        // acknowledgements.
        data->acknowledgements.swap(pendingAcknowledgements);
        // Copied under the mutex, because the member may change once it is released for the call.
        OpcUa_Channel hChannel = channel;
        // Counted before the call: the response may arrive before it returns.
        publishCount++;
        // The response callback locks this mutex on the stack's thread, so it must not be held
        // across the call.
        guard.unlock();

        UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_BeginPublish [Session=%u]", sessionNumber);
        OpcUa_StatusCode ret =
            OpcUa_ClientApi_BeginPublish(hChannel, &requestHeader, count, array, responseCallback, data);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_BeginPublish [ret=0x%lx]", (unsigned long)ret);
        OpcUa_Memory_Free(array);
        OpcUa_RequestHeader_Clear(&requestHeader);

        guard.lock(&sessionMutex);
        if (OpcUa_IsBad(ret))
        {
            // Takes back the count made before the call, since no response will come to do it.
            if (publishCount > 0)
            {
                publishCount--;
            }
            // The acknowledgements go with the next request.
            pendingAcknowledgements.splice(pendingAcknowledgements.begin(), data->acknowledgements);
            delete data;
            // The change is made once: a session already in the reconnect state, or no longer
            // active, is left as it is.
            if (status != UaClient::ConnectionErrorApiReconnect && active)
            {
                changeStatusAndTell(UaClient::ConnectionErrorApiReconnect);
            }
            return;
        }
    }
}

// ================================================================================================
// Publish responses

namespace {

// A delivery to the subscription's callback may start (counted) while the subscription is valid.
bool beginDelivery(UaSubscriptionPrivate* subscription, bool republished)
{
    // The check and the count happen under one lock, so whoever invalidates the subscription under
    // that mutex afterwards already finds this delivery counted. Every true result must be
    // followed by endTransaction after the callback; after false neither may be called. The flag
    // republished changes only the log text.
    UaMutexGuard guard(&subscription->mutex);
    if (!subscription->valid || !subscription->callback)
    {
        UaSdkTrace::logError(republished ? "Error: UaSessionPrivate::doRepublishAfterReconnect - Subscription no longer valid"
                                         : "Error: UaSessionPrivate::publishCallback - Subscription no longer valid");
        return false;
    }
    subscription->transactionCount++;
    return true;
}

// Where a message's number (a keep-alive's: the number it announces) lies from the last settled one.
enum class SequencePosition
{
    Next,     // the one expected
    Gap,      // ahead, with numbers before it not settled yet
    Behind,   // at or before the last: delivered already, unless reported missing
    FarAhead  // more than 10000 ahead: not in this subscription's series
};

// With 10 as the last settled number, 11 is Next, 15 is Gap, 10 and 8 are Behind, and 20000 is
// FarAhead. After 0xFFFFFFFF the number 1 is Next. The value 0 is not a valid number and is
// treated as Behind.
SequencePosition sequencePosition(OpcUa_UInt32 sequenceNumber, OpcUa_UInt32 last)
{
    if (sequenceNumber == last || sequenceNumber == 0)
    {
        return SequencePosition::Behind;
    }
    OpcUa_UInt32 ahead = sequenceDistance(sequenceNumber, last);
    if (ahead == 1)
    {
        return SequencePosition::Next;
    }
    if (ahead <= 10000)
    {
        return SequencePosition::Gap;
    }
    // Reached for distances above 10000. A number slightly behind appears here as a huge distance
    // forward, so the half-ring comparison separates the two cases.
    return sequenceBefore(sequenceNumber, last) ? SequencePosition::Behind : SequencePosition::FarAhead;
}

// Waits for this response's turn to deliver and takes it: no other thread delivers, no earlier
// message of the subscription is queued, and the number is the next one, or not part of a gap,
// or the gap has been waited for long enough. False (no turn) when the subscription is no longer
// valid.
bool takeTurn(UaSubscriptionPrivate* subscription, const OpcUa_Void* response, OpcUa_UInt32 sequenceNumber,
              int gapWaitMs)
{
    // An earlier message already queued is waited for this long at most (its job may be lost).
    const int maxWaitMs = 10000;
    // The steady clock is used because a change of the system time must not shorten or lengthen
    // the wait.
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        const long long waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        {
            UaMutexGuard guard(&subscription->mutex);
            // Checked on each pass, so a thread that waits here gives up soon after the
            // subscription is deleted or ended.
            if (!subscription->valid)
            {
                return false;
            }
            if (!subscription->delivering)
            {
                const auto& queue = subscription->publishResponseQueue;
                // Only the front entry is looked at, which relies on the queue keeping the
                // earliest message there. The test against the own response matters for data
                // messages, which are queued themselves; a keep-alive is not, and waits for any
                // earlier message at the front.
                bool earlierQueued = !queue.empty() && queue.front().response != response &&
                                     sequenceBefore(queue.front().sequenceNumber, sequenceNumber);
                bool proceed;
                if (earlierQueued && waited < maxWaitMs)
                {
                    proceed = false;
                }
                else
                {
                    // With 10 settled and 13 at hand, this waits for 11 and 12, which may still
                    // arrive on other requests. Once they are settled 13 is Next and goes ahead at
                    // once; otherwise it goes ahead after gapWaitMs and recoverGap deals with the
                    // two numbers.
                    proceed = sequencePosition(sequenceNumber, subscription->lastSequenceNumber) != SequencePosition::Gap ||
                              waited >= gapWaitMs;
                }
                if (proceed)
                {
                    // Set in the same lock as the checks, so just one thread gets the turn. The
                    // caller must give it back with releaseDeliveryTurn.
                    subscription->delivering = true;
                    return true;
                }
            }
        }
        // Sleeps outside the guard's scope, so that the thread holding the turn can lock the mutex
        // and finish.
        UaThread::sleepMilliseconds(1);
    }
}

// Removes `sequenceNumber` from the numbers reported missing; true when it was one.
bool takeMissing(UaSubscriptionPrivate* subscription, OpcUa_UInt32 sequenceNumber)
{
    UaMutexGuard guard(&subscription->mutex);
    auto& missing = subscription->missingSequenceNumbers;
    for (auto it = missing.begin(); it != missing.end(); ++it)
    {
        if (*it == sequenceNumber)
        {
            // Removing the number makes a late message count once: a second copy no longer finds
            // it and is dropped as already delivered.
            missing.erase(it);
            return true;
        }
    }
    return false;
}

// Both numbers lie outside the gap: with last 10 and next 13, the messages 11 and 12 are missing.
// The warning is logged even if the subscription has become invalid and the callback is not made.
void reportMissing(UaSubscriptionPrivate* subscription, OpcUa_UInt32 last, OpcUa_UInt32 next)
{
    UaSdkTrace::logWarning("Warning: Notifications missing, lastSequenceNumber=%u newSequenceNumber=%u", last, next);
    if (beginDelivery(subscription, false))
    {
        UaSdkTrace::logInterfaceCall("CALL SubscriptionCallback::notificationsMissing");
        subscription->callback->notificationsMissing(subscription->clientSubscriptionHandle, last, next);
        UaSdkTrace::logInterfaceCall("DONE SubscriptionCallback::notificationsMissing");
        subscription->endTransaction();
    }
}

// Writes to the trace only and changes nothing. The response is optional; without it the list of
// available numbers is left out.
void traceTimes(const OpcUa_NotificationMessage& message, const OpcUa_PublishResponse* response)
{
    if (!UaSdkTrace::isSdkTraceEnabled() || UaTraceLog::activeLevel() < UaTraceLog::Info)
    {
        return;
    }
    UaDateTime now = UaDateTime::utcNow();
    // A server that sends no publish time (null) says nothing about clock skew.
    if (message.PublishTime.dwLowDateTime != 0 || message.PublishTime.dwHighDateTime != 0)
    {
        // Positive when the publish time lies after the local clock. A difference of 7200 seconds
        // is logged, one of 7199 is not, in either direction.
        long long difference = (long long)now.secondsTo(UaDateTime(message.PublishTime));
        if (difference > 7199)
        {
            UaSdkTrace::logInfo("Receiving the Data from Future with TimeDifference=%lld Seconds (PublishTime-SystemTime)",
                                difference);
        }
        else if (difference < -7199)
        {
            UaSdkTrace::logInfo("Receiving the Data from Past with TimeDifference=%lld Seconds (PublishTime-SystemTime)",
                                difference);
        }
    }
    if (!dataTraceActive())
    {
        return;
    }
    UaSdkTrace::logData("Notification SequenceNo=%u NoNotificationData=%i PublishTime=%s", message.SequenceNumber,
                        (int)message.NoOfNotificationData, UaDateTime(message.PublishTime).isoText().utf8Text());
    if (response)
    {
        std::string numbers;
        // A null array counts as empty, whatever its count field says.
        OpcUa_Int32 count = response->AvailableSequenceNumbers ? response->NoOfAvailableSequenceNumbers : 0;
        // At most 16 numbers are written out; a longer list ends in dots, which bounds the length
        // of the trace line.
        for (OpcUa_Int32 i = 0; i < count && i < 16; i++)
        {
            numbers += std::to_string(response->AvailableSequenceNumbers[i]) + " ";
        }
        if (count > 16)
        {
            numbers += "...";
        }
        UaSdkTrace::logData("AvailableSequenceNumbers: %s", count > 0 ? numbers.c_str() : "none");
    }
    UaSdkTrace::logData("SystemTime=%s PublishTime %s", now.isoText().utf8Text(),
                        UaDateTime(message.PublishTime).isoText().utf8Text());
}

} // namespace

// Passes the parts of one message to the callback in the order they have in the message. The
// caller must hold the delivery turn, otherwise two messages could overlap. The arrays are moved
// out of the message, so it can be delivered only once, though the caller still clears or deletes
// it.
void UaSessionPrivate::deliverNotifications(UaSubscriptionPrivate* subscription, OpcUa_NotificationMessage& message,
                                            const OpcUa_ResponseHeader& header, bool republished)
{
    const char* who = republished ? "doRepublishAfterReconnect" : "publishCallback";
    for (OpcUa_Int32 i = 0; i < message.NoOfNotificationData && message.NotificationData; i++)
    {
        OpcUa_ExtensionObject& data = message.NotificationData[i];
        // The type and object pointers mean something only for a decoded body, so the encoding is
        // tested first. An unusable entry is skipped and the rest of the message is still
        // delivered.
        if (data.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject || !data.Body.EncodeableObject.Object ||
            !data.Body.EncodeableObject.Type)
        {
            UaSdkTrace::logError("Error: UaSessionPrivate::%s - Server sent invalid extension object for notification", who);
            continue;
        }
        OpcUa_UInt32 typeId = data.Body.EncodeableObject.Type->TypeId;
        if (typeId == OpcUaId_DataChangeNotification)
        {
            OpcUa_DataChangeNotification* notification =
                static_cast<OpcUa_DataChangeNotification*>(data.Body.EncodeableObject.Object);
            UaSdkTrace::logProgramFlow("Received DataChangeNotification with SubscriptionId=%u SequenceNumber=%u "
                                       "NoOfMonitoredItems=%d",
                                       subscription->subscriptionId, message.SequenceNumber,
                                       (int)notification->NoOfMonitoredItems);
            UaMonitoredItemNotifications notifications;
            UaDiagnosticInfos diagnosticInfos;
            notifications.adoptRaw(notification->NoOfMonitoredItems, notification->MonitoredItems);
            // The array now belongs to the local container. Null and zero here keep the deletion
            // of the message from freeing it again.
            notification->MonitoredItems = nullptr;
            notification->NoOfMonitoredItems = 0;
            diagnosticInfos.adoptRaw(notification->NoOfDiagnosticInfos, notification->DiagnosticInfos);
            notification->DiagnosticInfos = nullptr;
            notification->NoOfDiagnosticInfos = 0;
            // The diagnostics refer to strings by index into the header's table, so the table is
            // needed only when there are any. It is copied because the header stays with the
            // response.
            if (header.NoOfStringTable > 0 && diagnosticInfos.length() > 0)
            {
                diagnosticInfos.stringTable().copyFromRaw(header.NoOfStringTable, header.StringTable);
            }
            if (dataTraceActive())
            {
                UaSdkTrace::logData(republished ? "Republish data notification contains %d data values"
                                                : "Publish data notification contains %d data values",
                                    (int)notifications.length());
                for (OpcUa_UInt32 k = 0; k < notifications.length(); k++)
                {
                    const OpcUa_MonitoredItemNotification& item = notifications[k];
                    if (OpcUa_IsBad(item.Value.StatusCode))
                    {
                        UaSdkTrace::logData("  Value[%d] CH=%d bad StatusCode=0x%lx", (int)k, (int)item.ClientHandle,
                                            (unsigned long)item.Value.StatusCode);
                    }
                    else
                    {
                        UaSdkTrace::logData("  Value[%d] CH=%d Value=%s Status=0x%lx", (int)k, (int)item.ClientHandle,
                                            UaVariant(item.Value.Value).displayText().utf8Text(),
                                            (unsigned long)item.Value.StatusCode);
                    }
                }
            }
            // Asked again for each part, so once the subscription is ended in the middle of a
            // message the remaining parts are not delivered.
            if (beginDelivery(subscription, republished))
            {
                UaSdkTrace::logInterfaceCall("CALL SubscriptionCallback::dataChange with %d data notifications",
                                             (int)notifications.length());
                subscription->callback->dataChange(subscription->clientSubscriptionHandle, notifications,
                                                   diagnosticInfos);
                UaSdkTrace::logInterfaceCall("DONE SubscriptionCallback::dataChange");
                subscription->endTransaction();
            }
        }
        else if (typeId == OpcUaId_EventNotificationList)
        {
            OpcUa_EventNotificationList* list = static_cast<OpcUa_EventNotificationList*>(data.Body.EncodeableObject.Object);
            UaSdkTrace::logProgramFlow("Received EventNotificationList with SubscriptionId=%u SequenceNumber=%u NoOfEvents=%d",
                                       subscription->subscriptionId, message.SequenceNumber, (int)list->NoOfEvents);
            UaEventFieldLists events;
            events.adoptRaw(list->NoOfEvents, list->Events);
            // The same hand-over as for data changes: the list must no longer refer to the events
            // that the local container took.
            list->Events = nullptr;
            list->NoOfEvents = 0;
            if (beginDelivery(subscription, republished))
            {
                UaSdkTrace::logInterfaceCall("CALL SubscriptionCallback::newEvents");
                subscription->callback->newEvents(subscription->clientSubscriptionHandle, events);
                UaSdkTrace::logInterfaceCall("DONE SubscriptionCallback::newEvents");
                subscription->endTransaction();
            }
        }
        else if (typeId == OpcUaId_StatusChangeNotification)
        {
            OpcUa_StatusChangeNotification* change =
                static_cast<OpcUa_StatusChangeNotification*>(data.Body.EncodeableObject.Object);
            UaSdkTrace::logProgramFlow("Received StatusChangeNotification with SubscriptionId=%u SequenceNumber=%u",
                                       subscription->subscriptionId, message.SequenceNumber);
            // A bad status ends the subscription through subscriptionEndedByServer, so no
            // subscriptionStatusChanged call is made from here in that case.
            if (OpcUa_IsBad(change->Status))
            {
                // Expired or closed on the server. (A transfer notice is only passed on: it also
                // comes with the messages of a subscription this session took over.)
                subscriptionEndedByServer(subscription, change->Status);
            }
            else if (beginDelivery(subscription, republished))
            {
                UaSdkTrace::logInterfaceCall("CALL SubscriptionCallback::subscriptionStatusChanged (StatusCode=0x%lx)[SubId=%u]",
                                             (unsigned long)change->Status, subscription->subscriptionId);
                subscription->callback->subscriptionStatusChanged(subscription->clientSubscriptionHandle,
                                                                  UaStatus(change->Status));
                UaSdkTrace::logInterfaceCall("DONE SubscriptionCallback::subscriptionStatusChanged");
                subscription->endTransaction();
            }
        }
        else
        {
            UaSdkTrace::logError("Error: UaSessionPrivate::%s - Server sent unknown extension object (ID=%d) for notification",
                                 who, (int)typeId);
        }
    }
}

// Takes the turn without regard to sequence numbers. The time limit is counted in sleeps of one
// millisecond, so the real wait can be longer: 0 means a single try, 5 means six tries with five
// sleeps between them. False means either a timeout or an invalid subscription, and the turn must
// then not be released.
bool takeDeliveryTurn(UaSubscriptionPrivate* subscription, int timeoutMs)
{
    for (int waited = 0;; waited++)
    {
        {
            UaMutexGuard guard(&subscription->mutex);
            if (!subscription->valid)
            {
                return false;
            }
            if (!subscription->delivering)
            {
                subscription->delivering = true;
                return true;
            }
        }
        if (waited >= timeoutMs)
        {
            return false;
        }
        UaThread::sleepMilliseconds(1);
    }
}

// Clears the flag without checking who set it, so only the thread that got the turn may call this.
// Waiting threads notice it at their next poll.
void releaseDeliveryTurn(UaSubscriptionPrivate* subscription)
{
    UaMutexGuard guard(&subscription->mutex);
    subscription->delivering = false;
}

// Fetches one message again with a blocking call. The caller initialises the header and the
// message before and clears both afterwards, on failure too. sessionMutex must not be held, as it
// is locked here and released again before the call.
OpcUa_StatusCode UaSessionPrivate::republishMessage(OpcUa_UInt32 subscriptionId, OpcUa_UInt32 sequenceNumber,
                                                    OpcUa_ResponseHeader& responseHeader,
                                                    OpcUa_NotificationMessage& message)
{
    ServiceSettings settings;
    OpcUa_RequestHeader requestHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    sessionMutex.lock();
    // Read together with the channel under one lock, so both describe the same moment.
    bool stillActive = active;
    fillRequestHeader(settings, requestHeader);
    requestHeader.TimeoutHint = internalServiceTimeout;
    OpcUa_Channel hChannel = channel;
    sessionMutex.unlock();
    if (!stillActive)
    {
        OpcUa_RequestHeader_Clear(&requestHeader);
        return OpcUa_BadInvalidState;
    }
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_Republish [Session = %u]", sessionNumber);
    OpcUa_StatusCode ret = OpcUa_ClientApi_Republish(hChannel, &requestHeader, subscriptionId, sequenceNumber,
                                                     &responseHeader, &message);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_Republish [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    OpcUa_RequestHeader_Clear(&requestHeader);
    // Folds the server's answer into the return value, so callers check one status for transport
    // and service errors.
    if (OpcUa_IsGood(ret) && OpcUa_IsBad(responseHeader.ServiceResult))
    {
        return responseHeader.ServiceResult;
    }
    return ret;
}

// Only stores the acknowledgement; the next request from beginPublish carries it. It locks
// sessionMutex, so code that already holds that mutex adds to the list directly.
void UaSessionPrivate::acknowledgeLater(OpcUa_UInt32 subscriptionId, OpcUa_UInt32 sequenceNumber)
{
    OpcUa_SubscriptionAcknowledgement acknowledgement;
    acknowledgement.SubscriptionId = subscriptionId;
    acknowledgement.SequenceNumber = sequenceNumber;
    UaMutexGuard guard(&sessionMutex);
    pendingAcknowledgements.push_back(acknowledgement);
}

// Settles every number strictly between last and upTo, in order: fetched again if the server still
// lists it, otherwise recorded and reported as missing. With last 10, upTo 14 and only 12
// available, it reports the gap 10 to 12, delivers 12, then reports 12 to 14. The caller must hold
// the delivery turn, and upTo must be a valid number ahead of last.
void UaSessionPrivate::recoverGap(UaSubscriptionPrivate* subscription, OpcUa_UInt32 last, OpcUa_UInt32 upTo,
                                  const OpcUa_PublishResponse* response)
{
    // Numbers kept for a late arrival, and Republish calls per gap: both only bound what a
    // server that lists too much can cost.
    const size_t kRememberedMissing = 1024;
    const int kMaxRepublish = 1000;
    std::vector<OpcUa_UInt32> available;
    if (response->AvailableSequenceNumbers && response->NoOfAvailableSequenceNumbers > 0)
    {
        available.assign(response->AvailableSequenceNumbers,
                         response->AvailableSequenceNumbers + response->NoOfAvailableSequenceNumbers);
        // The binary search below needs sorted input, and no order of the server's list is
        // assumed.
        std::sort(available.begin(), available.end());
    }
    subscription->mutex.lock();
    OpcUa_UInt32 subscriptionId = subscription->subscriptionId;
    subscription->mutex.unlock();

    int requests = 0;
    bool inMissingRun = false;
    OpcUa_UInt32 beforeRun = last; // the number before the current run of missing ones
    OpcUa_UInt32 settled = last;
    // Steps with the wrapping increment, which never yields 0, so an upTo of 0 would not end the
    // loop. The callers come here for the Gap position, which limits it to 9999 passes.
    for (OpcUa_UInt32 wanted = nextSequenceNumber(last); wanted != upTo; wanted = nextSequenceNumber(wanted))
    {
        bool fetched = false;
        // Once the limit of requests is used up, the remaining numbers are treated as missing even
        // if the server lists them.
        if (requests < kMaxRepublish && std::binary_search(available.begin(), available.end(), wanted))
        {
            requests++;
            OpcUa_ResponseHeader responseHeader;
            OpcUa_NotificationMessage message;
            OpcUa_ResponseHeader_Initialize(&responseHeader);
            OpcUa_NotificationMessage_Initialize(&message);
            OpcUa_StatusCode status = republishMessage(subscriptionId, wanted, responseHeader, message);
            // A good status is not enough: a message with another number would be delivered in the
            // wrong place, so it counts as a failure.
            if (OpcUa_IsGood(status) && message.SequenceNumber == wanted)
            {
                fetched = true;
                acknowledgeLater(subscriptionId, wanted);
                if (inMissingRun)
                {
                    // The run of missing numbers before this message is reported first, so the
                    // callback hears of the gap before it gets the data that follows.
                    reportMissing(subscription, beforeRun, wanted);
                    inMissingRun = false;
                }
                {
                    UaMutexGuard guard(&subscription->mutex);
                    // Moved forward before the callback runs, so that a copy of this number
                    // arriving later is recognised as Behind.
                    subscription->lastSequenceNumber = wanted;
                }
                UaSdkTrace::logInfo("UaSessionPrivate::publishCallback - SequenceNumber %u fetched with Republish "
                                    "[SubId=%u]",
                                    wanted, subscriptionId);
                deliverNotifications(subscription, message, responseHeader, true);
            }
            else
            {
                UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - Republish of SequenceNumber %u failed "
                                     "[SubId=%u,status=0x%lx,received=%u]",
                                     wanted, subscriptionId, (unsigned long)status, message.SequenceNumber);
            }
            OpcUa_NotificationMessage_Clear(&message);
            OpcUa_ResponseHeader_Clear(&responseHeader);
        }
        if (!fetched)
        {
            if (!inMissingRun)
            {
                inMissingRun = true;
                // The last number dealt with before this one, which becomes the lower bound in the
                // report for the whole run.
                beforeRun = settled;
            }
            UaMutexGuard guard(&subscription->mutex);
            // A missing number counts as settled as well; otherwise every following message would
            // look like a gap again.
            subscription->lastSequenceNumber = wanted;
            // Remembered so that publishCallback can still deliver the message if it arrives after
            // all.
            subscription->missingSequenceNumbers.push_back(wanted);
            if (subscription->missingSequenceNumbers.size() > kRememberedMissing)
            {
                // The oldest number is forgotten first. Should its message still arrive,
                // takeMissing will not find it and it is dropped as already delivered.
                subscription->missingSequenceNumbers.pop_front();
            }
        }
        settled = wanted;
    }
    // A run that reaches up to the current message has no fetched message after it to trigger the
    // report in the loop.
    if (inMissingRun)
    {
        reportMissing(subscription, beforeRun, upTo);
    }
}

// Handles one Publish response from start to end: failures first, then the acknowledgement
// results, the lookup of the subscription, the wait for its turn, gap recovery and delivery. Each
// return path lowers publishCount exactly once, and a new path must do so too. The response stays
// with the calling job, which frees it.
OpcUa_StatusCode UaSessionPrivate::publishCallback(OpcUa_PublishResponse* response, AcknowledgementList& acknowledgements)
{
    OpcUa_StatusCode serviceResult = response->ResponseHeader.ServiceResult;
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::publishCallback NoResults=%i More=%s Result=0x%lx",
                               (int)response->NoOfResults, response->MoreNotifications ? "true" : "false",
                               (unsigned long)serviceResult);
    // Locks sessionMutex itself, which is why the branches that already hold it lower the counter
    // inline.
    auto endRequest = [this]() {
        UaMutexGuard guard(&sessionMutex);
        if (publishCount > 0)
        {
            publishCount--;
        }
    };

    sessionMutex.lock();
    // After a disconnect nothing is delivered or acknowledged; just the request's place is given
    // back.
    if (!active)
    {
        if (publishCount > 0)
        {
            publishCount--;
        }
        sessionMutex.unlock();
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::publishCallback - already disconnected");
        return OpcUa_Good;
    }
    sessionMutex.unlock();

    // A failed Publish.
    if (OpcUa_IsNotGood(serviceResult))
    {
        switch (serviceResult)
        {
        case OpcUa_BadNoSubscription:
            verifySubscriptions();
            sessionMutex.lock();
            if (publishCount > 0)
            {
                publishCount--;
            }
            // With no subscription left on the server there is nothing these acknowledgements
            // could refer to.
            pendingAcknowledgements.clear();
            sessionMutex.unlock();
            break;
        case OpcUa_BadTooManyPublishRequests:
            sessionMutex.lock();
            if (publishCount > 0)
            {
                publishCount--;
            }
            // Runs in the same lock in which the count was lowered, so beginPublish cannot send
            // another request under the old set point in between.
            calculateSetPointPublishCount(true);
            sessionMutex.unlock();
            break;
        case OpcUa_BadSessionClosed:
            sessionMutex.lock();
            if (publishCount > 0)
            {
                publishCount--;
            }
            // A session already reconnecting, or told that the server is shutting down, keeps its
            // status.
            if (active && status != UaClient::ConnectionErrorApiReconnect && status != UaClient::ServerShutdown)
            {
                changeStatusAndTell(UaClient::ConnectionErrorApiReconnect);
            }
            sessionMutex.unlock();
            break;
        default:
            // The pause comes before the request is ended, so it still occupies its place. A
            // server that fails each Publish at once therefore does not cause a tight loop of new
            // requests.
            UaThread::sleepMilliseconds(10);
            endRequest();
            break;
        }
        UaSdkTrace::logError("Error: Publish failed [status=0x%lx]", (unsigned long)serviceResult);
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::publishCallback");
        return OpcUa_Good;
    }

    OpcUa_NotificationMessage& message = response->NotificationMessage;
    OpcUa_UInt32 subscriptionId = response->SubscriptionId;
    OpcUa_UInt32 sequenceNumber = message.SequenceNumber;
    traceTimes(message, response);

    // Results of the acknowledgements this request carried.
    OpcUa_Int32 sent = (OpcUa_Int32)acknowledgements.size();
    // A missing result array is marked with -1, which is accepted without an error if no
    // acknowledgement was sent. It also keeps the loop below from running.
    OpcUa_Int32 received = response->Results ? response->NoOfResults : -1;
    if (received != sent && !(received == -1 && sent == 0))
    {
        UaSdkTrace::logError("Error: Number of acknowledgement results (%i) does not match number of acknowledgements (%i)",
                             (int)received, (int)sent);
    }
    bool verify = false;
    OpcUa_Int32 index = 0;
    // Stops at the shorter of the two lists, so a server that returns too few or too many results
    // is not read beyond either end.
    for (auto it = acknowledgements.begin(); it != acknowledgements.end() && index < received; ++it, ++index)
    {
        OpcUa_StatusCode result = response->Results[index];
        if (OpcUa_IsBad(result))
        {
            UaSdkTrace::logError("Error: Subscription acknowledgement (SubscriptionId=%u,SequenceNumber=%u) returned status %s",
                                 it->SubscriptionId, it->SequenceNumber, UA_SESSION_TEXT(result));
            if (result == OpcUa_BadSubscriptionIdInvalid)
            {
                // Not for a subscription deleted or ended meanwhile: that one is known to be gone.
                UaMutexGuard guard(&sessionMutex);
                verify = verify || !isEndedSubscription(it->SubscriptionId);
            }
        }
    }
    // Done once after the loop, however many acknowledgements failed, and with sessionMutex
    // released.
    if (verify)
    {
        verifySubscriptions();
    }

    // Decides between a data message and a keep-alive for the rest of the method. A count without
    // an array is taken as a keep-alive.
    bool hasData = message.NoOfNotificationData > 0 && message.NotificationData;
    bool listed = response->AvailableSequenceNumbers && response->NoOfAvailableSequenceNumbers > 0;
    sessionMutex.lock();
    auto found = subscriptionsById.find(subscriptionId);
    if (found == subscriptionsById.end() && isEndedSubscription(subscriptionId))
    {
        // Sent by the server before it handled the delete (or ended the subscription): nothing
        // to deliver, to acknowledge or to delete.
        sessionMutex.unlock();
        UaSdkTrace::logInfo("UaSessionPrivate::publishCallback - response for ended SubscriptionId %u dropped",
                            subscriptionId);
        endRequest();
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::publishCallback");
        return OpcUa_Good;
    }
    if (found == subscriptionsById.end())
    {
        // A subscription this session does not know.
        UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - Server sent invalid SubscriptionId %u", subscriptionId);
        // The unknown id may belong to the subscription just being created, whose id is not
        // entered yet. Deleting it would destroy a subscription the user is about to receive.
        if (subscriptionsBeingCreated != 0)
        {
            UaSdkTrace::logInfo("UaSessionPrivate::publishCallback - Subscription with unknown Id %u was not deleted because "
                                "a CreateSubscription transaction is still running",
                                subscriptionId);
            sessionMutex.unlock();
        }
        else
        {
            // Deleted once: further responses for it are dropped as those of a deleted one.
            rememberEndedSubscription(subscriptionId);
            ServiceSettings settings;
            OpcUa_RequestHeader requestHeader;
            OpcUa_ResponseHeader responseHeader;
            OpcUa_RequestHeader_Initialize(&requestHeader);
            OpcUa_ResponseHeader_Initialize(&responseHeader);
            fillRequestHeader(settings, requestHeader);
            OpcUa_Channel hChannel = channel;
            // Released before the blocking delete call, so that other responses can be handled
            // meanwhile. The id was noted as ended before, hence a second response for it does not
            // start another delete.
            sessionMutex.unlock();
            OpcUa_Int32 noOfResults = 0;
            OpcUa_StatusCode* results = nullptr;
            OpcUa_Int32 noOfDiagnostics = 0;
            OpcUa_DiagnosticInfo* diagnostics = nullptr;
            UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_DeleteSubscriptions [Session = %u] [SubId=%u]", sessionNumber,
                                         subscriptionId);
            OpcUa_StatusCode ret = OpcUa_ClientApi_DeleteSubscriptions(hChannel, &requestHeader, 1, &subscriptionId,
                                                                       &responseHeader, &noOfResults, &results,
                                                                       &noOfDiagnostics, &diagnostics);
            UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_DeleteSubscriptions [ret=0x%lx,status=0x%lx]",
                                         (unsigned long)ret, (unsigned long)responseHeader.ServiceResult);
            // Checked from the outside in: the call, the service, the number of results, the
            // single result. A failure is only logged, since the id is remembered as ended in any
            // case.
            if (OpcUa_IsBad(ret))
            {
                UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - deleteSubscription failed [ret=0x%lx]",
                                     (unsigned long)ret);
            }
            else if (OpcUa_IsBad(responseHeader.ServiceResult))
            {
                UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - deleteSubscription failed [status=0x%lx]",
                                     (unsigned long)responseHeader.ServiceResult);
            }
            else if (noOfResults != 1 || !results)
            {
                UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - deleteSubscription's number of results "
                                     "does not match number of requests [status=0x%lx]",
                                     (unsigned long)OpcUa_BadStructureMissing);
            }
            else if (OpcUa_IsBad(results[0]))
            {
                UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - deleteSubscription results failed [status=0x%lx]",
                                     (unsigned long)results[0]);
            }
            OpcUa_Memory_Free(results);
            if (diagnostics)
            {
                // The count comes from the server, so a negative one is turned into zero before it
                // is used as an array length.
                OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, diagnostics, noOfDiagnostics > 0 ? noOfDiagnostics : 0);
            }
            OpcUa_RequestHeader_Clear(&requestHeader);
            OpcUa_ResponseHeader_Clear(&responseHeader);
        }
        endRequest();
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::publishCallback");
        return OpcUa_Good;
    }
    UaSubscriptionPrivate* subscription = found->second;
    // The id is known but has no object to deliver to. The message is still acknowledged if the
    // server offers it for retransmission, so that it need not be kept there.
    if (!subscription)
    {
        if (hasData && listed)
        {
            OpcUa_SubscriptionAcknowledgement acknowledgement;
            acknowledgement.SubscriptionId = subscriptionId;
            acknowledgement.SequenceNumber = sequenceNumber;
            pendingAcknowledgements.push_back(acknowledgement);
        }
        if (publishCount > 0)
        {
            publishCount--;
        }
        sessionMutex.unlock();
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::publishCallback");
        return OpcUa_Good;
    }
    // Taken under sessionMutex, directly after the lookup. The wait and the callbacks below run
    // without that mutex, and the subscription could otherwise be deleted during them.
    subscription->incrementRefCount();
    OpcUa_UInt32 gapWaitMs = sequenceGapWaitMs;
    sessionMutex.unlock();

    // No mutex is held during this wait, which can last seconds. After false the turn was not
    // taken, so this path does not release it.
    if (!takeTurn(subscription, response, sequenceNumber, (int)gapWaitMs))
    {
        // Deleted or ended meanwhile: nothing is delivered or acknowledged (its messages go with it).
        UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - Subscription no longer valid");
        // Done right away, so that this response no longer counts as an earlier message for
        // others.
        unqueueResponse(subscription, response);
        subscription->decrementRefCount();
        endRequest();
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::publishCallback");
        return OpcUa_Good;
    }

    subscription->mutex.lock();
    // Read only now that the turn is held: while waiting, other messages may have moved it on.
    // From here to the release, the delivery code of other threads leaves it alone.
    OpcUa_UInt32 last = subscription->lastSequenceNumber;
    subscription->mutex.unlock();
    SequencePosition position = sequencePosition(sequenceNumber, last);
    // A gap is not part of this, because recoverGap handles and reports it separately.
    bool unexpected = position == SequencePosition::FarAhead || position == SequencePosition::Behind;

    if (hasData)
    {
        if (!listed)
        {
            UaSdkTrace::logData("Error: UaSessionPrivate::publishCallback - List of available sequence numbers is empty, "
                                "Server does not support retransmission queue");
        }
        // A number behind the last settled one was delivered already, unless it was reported
        // missing: then it comes late, and still once.
        bool late = position == SequencePosition::Behind && takeMissing(subscription, sequenceNumber);
        // The missing list is searched only for numbers Behind, and the search removes a hit, so
        // this decision can be made once per message.
        if (unexpected && !late)
        {
            UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - Notification returned unexpected SequenceNumber "
                                 "(expected=%u, received=%u)",
                                 nextSequenceNumber(last), sequenceNumber);
        }
        if (position == SequencePosition::Gap)
        {
            // Comes before this message is acknowledged and delivered, so the user gets fetched
            // messages and reports of missing ones in sequence.
            recoverGap(subscription, last, sequenceNumber, response);
        }
        if (position == SequencePosition::Behind && !late)
        {
            UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - Notification %u already delivered, dropped",
                                 sequenceNumber);
        }
        else
        {
            if (late)
            {
                UaSdkTrace::logWarning("Warning: Notification %u arrived after it was reported missing [SubId=%u]",
                                       sequenceNumber, subscriptionId);
            }
            if (listed)
            {
                // Only a message the server lists as available is acknowledged; without
                // retransmission there is nothing for it to release.
                acknowledgeLater(subscriptionId, sequenceNumber);
            }
            // A late message must not move the number backwards, and one far ahead does not move
            // it either: after 10, a stray 20000 is delivered, but 11 is still the next one
            // expected.
            if (position == SequencePosition::Next || position == SequencePosition::Gap)
            {
                UaMutexGuard guard(&subscription->mutex);
                subscription->lastSequenceNumber = sequenceNumber;
            }
            deliverNotifications(subscription, message, response->ResponseHeader, false);
        }
        // Stays queued until the delivery is over, so later messages keep seeing it as an earlier
        // one in the meantime.
        unqueueResponse(subscription, response);
    }
    else
    {
        // A keep-alive carries the next sequence number: the messages before it were all sent.
        UaSdkTrace::logProgramFlow("Received KeepAlive with SubscriptionId=%u SequenceNumber=%u", subscriptionId,
                                   sequenceNumber);
        if (unexpected)
        {
            UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - KeepAlive returned unexpected SequenceNumber "
                                 "(expected=%u, received=%u)",
                                 nextSequenceNumber(last), sequenceNumber);
        }
        // With 10 settled, a keep-alive announcing 13 means that 11 and 12 were sent but have not
        // arrived. They are settled here and the last number becomes 12, so the real message 13 is
        // Next when it comes. The keep-alive's own number is therefore not stored.
        if (position == SequencePosition::Gap)
        {
            recoverGap(subscription, last, sequenceNumber, response);
        }
        for (OpcUa_Int32 i = 0; listed && i < response->NoOfAvailableSequenceNumbers; i++)
        {
            // The announced number belongs to a message not sent yet, so it cannot be waiting for
            // an acknowledgement. The contradiction is only logged.
            if (response->AvailableSequenceNumbers[i] == sequenceNumber)
            {
                UaSdkTrace::logError("Error: UaSessionPrivate::publishCallback - KeepAlive SequenceNumber (%u) is contained "
                                     "in AvailableSequenceNumbers",
                                     sequenceNumber);
                break;
            }
        }
        // The callback is told even when the number was unexpected, since the response still shows
        // that the subscription is alive.
        if (beginDelivery(subscription, false))
        {
            UaSdkTrace::logInterfaceCall("CALL SubscriptionCallback::keepAlive");
            subscription->callback->keepAlive(subscription->clientSubscriptionHandle);
            UaSdkTrace::logInterfaceCall("DONE SubscriptionCallback::keepAlive");
            subscription->endTransaction();
        }
    }
    // Before the reference is given back, because that may be the last one and the flag lies in
    // the subscription.
    releaseDeliveryTurn(subscription);
    subscription->decrementRefCount();
    // The request counts as outstanding until the callbacks have returned, so a slow callback also
    // slows down the sending of new Publish requests. The job's destructor then wakes the session
    // thread.
    endRequest();
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::publishCallback");
    return OpcUa_Good;
}

} // namespace UaClientSdk
