// Subscriptions of a session: creation and deletion on the server and the session's account of
// them (the list of objects, the map by SubscriptionId, the counts the publishing follows).
#include <opcua_clientapi.h>
#include <opcua_memory.h>
#include <uaclient/uasubscription.h>
#include "ualaterelease_p.h"
#include "uasession_p.h"

namespace UaClientSdk {

// A true result hands ownership of the subscription to the queue. On false the caller still owns
// it and has to wait for its callbacks and delete it itself, as the end of deleteSubscription
// does.
bool queueSubscriptionDeletion(UaSubscription* subscription); // uasession_publish.cpp

// Takes a subscription out of the map, the count and the set point, but leaves it in the list of
// objects, which deleteSubscription empties. The callers here hold sessionMutex. A second call for
// the same object finds no entry and changes nothing.
void UaSessionPrivate::removeSubscription(UaSubscriptionPrivate* subscription)
{
    auto it = subscriptionsById.find(subscription->subscriptionId);
    // The id alone is not enough, because the server may have given it to a newer subscription.
    // Comparing the object keeps that newer entry and its count untouched.
    if (it != subscriptionsById.end() && it->second == subscription)
    {
        // The count is unsigned, so lowering it at 0 would wrap to a huge number and drive the set
        // point up.
        if (subscriptionCount > 0)
        {
            subscriptionCount--;
        }
        // Has to follow the decrement, since the set point is derived from subscriptionCount.
        // Going from 3 subscriptions to 2, for example, lowers the wanted number of Publish
        // requests from 4 to 3.
        calculateSetPointPublishCount(false);
        subscriptionsById.erase(it);
        rememberEndedSubscription(subscription->subscriptionId);
        dropPendingAcknowledgements(subscription->subscriptionId);
    }
}

// Keeps a bounded queue of distinct ids, oldest at the front. With 256 ids stored, a further new
// one pushes out the one that was added first.
void UaSessionPrivate::rememberEndedSubscription(OpcUa_UInt32 subscriptionId)
{
    // Enough for the responses still in flight of the subscriptions deleted lately.
    const size_t kRemembered = 256;
    // An id already known keeps its old place in the queue and is not moved to the back. Storing
    // each id once is also what lets forgetEndedSubscription stop at the first match.
    if (isEndedSubscription(subscriptionId))
    {
        return;
    }
    if (endedSubscriptionIds.size() >= kRemembered)
    {
        endedSubscriptionIds.pop_front();
    }
    endedSubscriptionIds.push_back(subscriptionId);
}

// Needed when an id becomes live again or when its deletion on the server is uncertain. An unknown
// id is ignored.
void UaSessionPrivate::forgetEndedSubscription(OpcUa_UInt32 subscriptionId)
{
    for (auto it = endedSubscriptionIds.begin(); it != endedSubscriptionIds.end(); ++it)
    {
        if (*it == subscriptionId)
        {
            // The erase invalidates the loop iterator, so the function has to leave right after
            // it.
            endedSubscriptionIds.erase(it);
            return;
        }
    }
}

// A linear search is enough here, as rememberEndedSubscription caps the queue at 256 entries.
bool UaSessionPrivate::isEndedSubscription(OpcUa_UInt32 subscriptionId) const
{
    for (OpcUa_UInt32 id : endedSubscriptionIds)
    {
        if (id == subscriptionId)
        {
            return true;
        }
    }
    return false;
}

// Several acknowledgements can be waiting for one subscription, so the loop runs to the end of the
// list instead of stopping at the first match.
void UaSessionPrivate::dropPendingAcknowledgements(OpcUa_UInt32 subscriptionId)
{
    for (auto it = pendingAcknowledgements.begin(); it != pendingAcknowledgements.end();)
    {
        if (it->SubscriptionId == subscriptionId)
        {
            // erase returns the element after the removed one. Advancing as well would skip an
            // entry when two neighbours carry the same id.
            it = pendingAcknowledgements.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

// First detaches the subscription from the session under sessionMutex, then marks it invalid under
// its own mutex, and finally tells the application with neither lock held. The object stays in the
// session's list until the application deletes it.
void UaSessionPrivate::subscriptionEndedByServer(UaSubscriptionPrivate* subscription, OpcUa_StatusCode statusCode)
{
    sessionMutex.lock();
    removeSubscription(subscription);
    rememberEndedSubscription(subscription->subscriptionId);
    dropPendingAcknowledgements(subscription->subscriptionId);
    sessionMutex.unlock();

    subscription->mutex.lock();
    // Has to be read before valid is cleared. Whoever finds valid still true reports the end, so a
    // subscription that is reported twice, or is already being deleted, is not announced again.
    bool tell = subscription->valid && subscription->callback;
    subscription->valid = false;
    if (tell)
    {
        // Raised under the subscription's mutex before the callback starts, so that a
        // deleteSubscription running in parallel sees the callback as pending and does not free
        // the object beneath it.
        subscription->transactionCount++;
    }
    subscription->mutex.unlock();
    UaSdkTrace::logWarning("Subscription ended by the server (%s) [Session=%u][SubId=%u]", UA_SESSION_TEXT(statusCode),
                           sessionNumber, subscription->subscriptionId);
    if (tell)
    {
        UaSdkTrace::logInterfaceCall("CALL SubscriptionCallback::subscriptionStatusChanged (%s) [Session=%u][SubId=%u]",
                                     UA_SESSION_TEXT(statusCode), sessionNumber, subscription->subscriptionId);
        subscription->callback->subscriptionStatusChanged(subscription->clientSubscriptionHandle, UaStatus(statusCode));
        UaSdkTrace::logInterfaceCall("DONE SubscriptionCallback::subscriptionStatusChanged");
        // Must stay the last access to the subscription: once the transaction has ended, a waiting
        // deleteSubscription may delete it.
        subscription->endTransaction();
    }
}

// Builds the client object first, calls the server without holding sessionMutex, then enters the
// object into the map and the list. On success the caller's parameters are overwritten with the
// revised values; on failure they keep the requested ones and the returned pointer is null.
UaStatus UaSession::createSubscription(ServiceSettings& serviceSettings, UaSubscriptionCallback* pCallback,
                                       OpcUa_UInt32 clientSubscriptionHandle, SubscriptionParameters& parameters,
                                       OpcUa_Boolean publishingEnabled, UaSubscription** ppSubscription)
{
    UaSdkTrace::logProgramFlow("--> UaSession::createSubscription [Session=%u]", d->sessionNumber);
    UaMutexGuard guard(&d->sessionMutex);
    if (!d->active)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::createSubscription [ret=OpcUa_BadConnectionClosed] - Server not connected");
        return OpcUa_BadConnectionClosed;
    }
    if (!d->channelConnected)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::createSubscription [ret=OpcUa_BadConnectionClosed] - Channel not connected");
        return OpcUa_BadConnectionClosed;
    }
    if (!pCallback || !ppSubscription)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::createSubscription [ret=OpcUa_BadInvalidArgument] - passed pointer is invalid");
        return OpcUa_BadInvalidArgument;
    }
    // Raised once all argument checks have passed, so the early returns above have nothing to
    // undo. It is lowered again at the common end for success and failure alike.
    d->transactionCount++;
    *ppSubscription = nullptr;
    OpcUa_UInt32 maxNotifications = parameters.maxNotificationsPerPublish;
    // Zero and values above the session's limit both become maxArrayLength. With a limit of 1000,
    // requests for 0 and for 5000 are both sent as 1000, while 200 stays 200. The caller's
    // parameter is left as it was.
    if (maxNotifications == 0 || maxNotifications > d->maxArrayLength)
    {
        maxNotifications = d->maxArrayLength;
    }
    UaSubscription* subscription = new UaSubscription(parameters);
    UaSubscriptionPrivate* sp = UaSubscriptionPrivate::of(subscription);
    sp->clientSubscriptionHandle = clientSubscriptionHandle;
    sp->callback = pCallback;
    sp->session = d;
    sp->publishingEnabled = publishingEnabled != OpcUa_False;

    OpcUa_RequestHeader requestHeader;
    OpcUa_ResponseHeader responseHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    d->fillRequestHeader(serviceSettings, requestHeader);
    // Covers the time in which the server may already know the subscription while the map does
    // not. It goes down only after the object has been entered or discarded.
    d->subscriptionsBeingCreated++;
    // Copied while the lock is held, because the service call below runs after the unlock.
    OpcUa_Channel hChannel = d->channel;
    guard.unlock();

    OpcUa_UInt32 subscriptionId = 0;
    OpcUa_Double revisedInterval = 0;
    OpcUa_UInt32 revisedLifetime = 0;
    OpcUa_UInt32 revisedKeepAlive = 0;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_CreateSubscription [Session=%u]", d->sessionNumber);
    LateRelease late(requestHeader);
    late.arm();
    OpcUa_StatusCode ret = late.settle(OpcUa_ClientApi_CreateSubscription(
        hChannel, &requestHeader, parameters.publishingInterval, parameters.lifetimeCount, parameters.maxKeepAliveCount,
        maxNotifications, publishingEnabled, parameters.priority, &responseHeader, &subscriptionId, &revisedInterval,
        &revisedLifetime, &revisedKeepAlive));
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_CreateSubscription [ret=0x%lx,status=0x%lx][SubId=%u]",
                                 (unsigned long)ret, (unsigned long)responseHeader.ServiceResult, subscriptionId);
    // The service result in the response header counts only when the call itself succeeded;
    // otherwise the code of the call is reported.
    UaStatus result = OpcUa_IsGood(ret) ? UaStatus(responseHeader.ServiceResult) : UaStatus(ret);

    if (result.isGood())
    {
        guard.lock(&d->sessionMutex);
        // The id is set before the object goes into the map, because removeSubscription finds the
        // entry through the id stored in the object.
        sp->subscriptionId = subscriptionId;
        auto existing = d->subscriptionsById.find(subscriptionId);
        if (existing != d->subscriptionsById.end())
        {
            // The server handed out the id of a subscription the session still holds: that one is
            // gone on the server.
            UaSdkTrace::logError("Error: UaSession::createSubscription - server returned SubscriptionId (%u) of an existing "
                                 "subscription",
                                 subscriptionId);
            UaSubscriptionPrivate* older = existing->second;
            bool wasValid = false;
            // The set point is not recalculated at this place: the new subscription raises the
            // count again below and the calculation follows there. With 3 subscriptions the count
            // goes to 2 and back to 3.
            if (d->subscriptionCount > 0)
            {
                d->subscriptionCount--;
            }
            // Only the map entry goes. The older object remains in the session's list, so the
            // application can still pass it to deleteSubscription, which then leaves the id to the
            // new holder.
            d->subscriptionsById.erase(existing);
            if (older)
            {
                // This reference keeps the private object in existence while sessionMutex is
                // released for the callback. It is given back after the last use of the older
                // object.
                older->incrementRefCount();
                // The subscription's mutex is taken inside sessionMutex here, as in
                // deleteSubscription and in the session thread. Taking them in the opposite order
                // elsewhere could deadlock.
                older->mutex.lock();
                wasValid = older->valid;
                older->valid = false;
                // Counted like every other callback: deleteSubscription waits until it returned.
                const bool tell = wasValid && older->callback;
                if (tell)
                {
                    older->transactionCount++;
                }
                older->mutex.unlock();
                // The callback runs without sessionMutex, so it can call session methods that take
                // this lock.
                guard.unlock();
                if (tell)
                {
                    UaSdkTrace::logInterfaceCall("CALL SubscriptionCallback::subscriptionStatusChanged "
                                                 "(OpcUa_BadUnexpectedError) [Session=%u][SubId=%u]",
                                                 d->sessionNumber, subscriptionId);
                    older->callback->subscriptionStatusChanged(older->clientSubscriptionHandle,
                                                               UaStatus(OpcUa_BadUnexpectedError));
                    UaSdkTrace::logInterfaceCall("DONE SubscriptionCallback::subscriptionStatusChanged");
                    older->endTransaction();
                }
                older->decrementRefCount();
                guard.lock(&d->sessionMutex);
            }
        }
        // A server may hand out the id of a subscription deleted before.
        d->forgetEndedSubscription(subscriptionId);
        // Counted before the set point is calculated, so the new subscription is already included:
        // with it as the second one, 3 Publish requests are wanted.
        d->subscriptionCount++;
        d->calculateSetPointPublishCount(false);
        // The map refers to the private object and the list to the public one. deleteSubscription
        // relies on the list to recognise a pointer, Publish handling on the map to resolve an id.
        d->subscriptionsById[subscriptionId] = sp;
        d->subscriptions.push_back(subscription);
        sp->revisedPublishingInterval = revisedInterval;
        sp->revisedLifetimeCount = revisedLifetime;
        sp->revisedMaxKeepAliveCount = revisedKeepAlive;
        guard.unlock();
        parameters.publishingInterval = revisedInterval;
        parameters.lifetimeCount = revisedLifetime;
        parameters.maxKeepAliveCount = revisedKeepAlive;
        *ppSubscription = subscription;
    }
    else
    {
        // The object was entered in neither the map nor the list, so it can be deleted directly
        // without waiting for callbacks.
        delete subscription;
    }

    // Diagnostics and string table have to be taken over before the response header is cleared
    // below, because they are read from its memory.
    if (serviceSettings.ReturnDiagnostics != 0)
    {
        result.setDiagnostics(UaStatusPrivate::fromDiagnosticInfo(&responseHeader.ServiceDiagnostics,
                                                                   responseHeader.NoOfStringTable,
                                                                   responseHeader.StringTable));
    }
    if (responseHeader.NoOfStringTable > 0)
    {
        serviceSettings.StringTable.copyFromRaw(responseHeader.NoOfStringTable, responseHeader.StringTable);
    }
    serviceSettings.ResponseTimestamp = result.isGood() ? UaDateTime(responseHeader.Timestamp) : UaDateTime();
    OpcUa_RequestHeader_Clear(&requestHeader);
    OpcUa_ResponseHeader_Clear(&responseHeader);

    // Both branches above arrive here with the guard unlocked, so it is taken again for the two
    // counters.
    guard.lock(&d->sessionMutex);
    d->transactionCount--;
    d->subscriptionsBeingCreated--;
    guard.unlock();
    UaSdkTrace::logProgramFlow("<-- UaSession::createSubscription [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

// Detaches the subscription locally before asking the server, and does not undo that if the server
// call fails. Once the pointer has been recognised, the caller's pointer ends up null whatever the
// status. waitTime limits how long this call waits for running callbacks before the deletion is
// handed on.
UaStatus UaSession::deleteSubscription(ServiceSettings& serviceSettings, UaSubscription** ppSubscription,
                                       OpcUa_Int32 waitTime)
{
    UaSdkTrace::logProgramFlow("--> UaSession::deleteSubscription [Session=%u]", d->sessionNumber);
    UaMutexGuard guard(&d->sessionMutex);
    if (!d->active)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::deleteSubscription [ret=OpcUa_BadConnectionClosed] - Server not connected");
        return OpcUa_BadConnectionClosed;
    }
    if (!ppSubscription || !*ppSubscription)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::deleteSubscription [ret=OpcUa_BadInvalidArgument] - passed pointer is invalid");
        return OpcUa_BadInvalidArgument;
    }
    // The pointer is looked up before it is used: one that is not (or no longer) ours may point
    // to freed memory.
    UaSubscription* subscription = *ppSubscription;
    auto listed = d->subscriptions.begin();
    // Compares addresses without following them, so a stale pointer is turned away without
    // touching what it points to.
    while (listed != d->subscriptions.end() && *listed != subscription)
    {
        ++listed;
    }
    if (listed == d->subscriptions.end())
    {
        UaSdkTrace::logError("<-- UaSession::deleteSubscription [ret=OpcUa_BadInvalidArgument] - Subscription pointer not "
                             "valid for this UaSession object");
        return OpcUa_BadInvalidArgument;
    }
    UaSubscriptionPrivate* sp = UaSubscriptionPrivate::of(subscription);
    if (!sp)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::deleteSubscription [ret=OpcUa_BadInvalidArgument] - internal pointer of "
                                   "passed subscription is invalid");
        return OpcUa_BadInvalidArgument;
    }
    // With the entry gone, a second call with the same pointer fails the lookup above, so two
    // threads cannot both go on to delete the object.
    d->subscriptions.erase(listed);
    d->transactionCount++;
    // The id stays known as ended from here on: a Publish response the server sent before it
    // handled the delete is dropped when it arrives, and no acknowledgement for it follows.
    d->removeSubscription(sp);
    // The server may have handed the id to a newer subscription of this session: that one's
    // responses and acknowledgements are not this one's to drop.
    auto idTakenOver = [this, sp]() {
        // Has to run with sessionMutex held. An id missing from the map counts as not taken over.
        // The test is made twice, because the lock is released during the service call and a new
        // subscription may get the id meanwhile.
        auto holder = d->subscriptionsById.find(sp->subscriptionId);
        return holder != d->subscriptionsById.end() && holder->second != sp;
    };
    if (!idTakenOver())
    {
        // removeSubscription does this only when it found the object in the map. Here it is also
        // done for one that had left the map earlier; repeating it for an id already remembered
        // has no effect.
        d->rememberEndedSubscription(sp->subscriptionId);
        d->dropPendingAcknowledgements(sp->subscriptionId);
    }

    UaStatus result;
    sp->mutex.lock();
    // The old value decides whether the server is asked at all. Clearing the flag also keeps a
    // report of the server ending the subscription from reaching the callback during the deletion.
    bool wasValid = sp->valid;
    sp->valid = false;
    sp->mutex.unlock();
    OpcUa_UInt32 subscriptionId = sp->subscriptionId;
    // A subscription the server ended is not deleted again; its end was reported already.
    bool goneOnServer = !wasValid;
    // Without a channel no request is sent. A subscription that was still valid then keeps
    // goneOnServer false, and its id is taken off the ended ones below.
    if (wasValid && d->channelConnected)
    {
        OpcUa_RequestHeader requestHeader;
        OpcUa_ResponseHeader responseHeader;
        OpcUa_RequestHeader_Initialize(&requestHeader);
        OpcUa_ResponseHeader_Initialize(&responseHeader);
        d->fillRequestHeader(serviceSettings, requestHeader);
        OpcUa_Channel hChannel = d->channel;
        guard.unlock();
        OpcUa_Int32 noOfResults = 0;
        OpcUa_StatusCode* results = nullptr;
        OpcUa_Int32 noOfDiagnostics = 0;
        OpcUa_DiagnosticInfo* diagnostics = nullptr;
        UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_DeleteSubscriptions [Session = %u] [SubId=%u]",
                                     d->sessionNumber, subscriptionId);
        OpcUa_StatusCode ret = OpcUa_ClientApi_DeleteSubscriptions(hChannel, &requestHeader, 1, &subscriptionId,
                                                                   &responseHeader, &noOfResults, &results,
                                                                   &noOfDiagnostics, &diagnostics);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_DeleteSubscriptions [ret=0x%lx,status=0x%lx]",
                                     (unsigned long)ret, (unsigned long)responseHeader.ServiceResult);
        result = OpcUa_IsGood(ret) ? UaStatus(responseHeader.ServiceResult) : UaStatus(ret);
        // Gone from the server unless the answer leaves it open.
        goneOnServer = result.isGood() && noOfResults == 1 && results &&
                       (OpcUa_IsGood(results[0]) || results[0] == OpcUa_BadSubscriptionIdInvalid);
        if (result.isGood())
        {
            // One id was sent, so exactly one result is expected. Any other count turns a good
            // service result into OpcUa_BadStructureMissing.
            if (noOfResults != 1 || !results)
            {
                UaSdkTrace::logError("Error: UaSession::deleteSubscription - number of results does not match number of requests");
                result = OpcUa_BadStructureMissing;
            }
            else
            {
                if (OpcUa_IsBad(results[0]))
                {
                    // An id unknown to the server is still returned to the caller as an error,
                    // although the subscription counts as gone in goneOnServer.
                    result = results[0];
                }
                if (noOfDiagnostics == 1 && diagnostics)
                {
                    result.setDiagnostics(UaStatusPrivate::fromDiagnosticInfo(&diagnostics[0], responseHeader.NoOfStringTable,
                                                                              responseHeader.StringTable));
                }
                else if (noOfDiagnostics > 1)
                {
                    UaSdkTrace::logError(
                        "Error: UaSession::deleteSubscription - number of diagnostic infos does not match number of requests");
                    result = OpcUa_BadStructureMissing;
                }
            }
        }
        OpcUa_Memory_Free(results);
        if (diagnostics)
        {
            OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, diagnostics, noOfDiagnostics > 0 ? noOfDiagnostics : 0);
        }
        // Diagnostics of the single operation take precedence; those of the whole service fill in
        // only when none were set.
        if (serviceSettings.ReturnDiagnostics != 0 && !result.diagnostics())
        {
            result.setDiagnostics(UaStatusPrivate::fromDiagnosticInfo(&responseHeader.ServiceDiagnostics,
                                                                       responseHeader.NoOfStringTable,
                                                                       responseHeader.StringTable));
        }
        if (responseHeader.NoOfStringTable > 0)
        {
            serviceSettings.StringTable.copyFromRaw(responseHeader.NoOfStringTable, responseHeader.StringTable);
        }
        serviceSettings.ResponseTimestamp = result.isGood() ? UaDateTime(responseHeader.Timestamp) : UaDateTime();
        OpcUa_RequestHeader_Clear(&requestHeader);
        OpcUa_ResponseHeader_Clear(&responseHeader);
        // Taken again so that the code below runs under the lock whether or not a request was
        // sent.
        guard.lock(&d->sessionMutex);
    }
    d->transactionCount--;
    if (!goneOnServer)
    {
        // It may live on on the server: a Publish response for it later deletes it then.
        d->forgetEndedSubscription(subscriptionId);
    }
    // Catches acknowledgements queued while the lock was released for the service call, unless the
    // id belongs to another subscription by now.
    if (!idTakenOver())
    {
        d->dropPendingAcknowledgements(subscriptionId);
    }
    guard.unlock();
    *ppSubscription = nullptr;

    // Waiting happens after sessionMutex is released; a callback that calls into the session would
    // otherwise block on the lock while this thread waits for it.
    if (sp->waitForTransactionCompletion(waitTime))
    {
        delete subscription;
    }
    else
    {
        // Only a good result is replaced. An error from the server stays visible even though the
        // object is freed later.
        if (result.isGood())
        {
            result = OpcUa_GoodCompletesAsynchronously;
        }
        if (!queueSubscriptionDeletion(subscription))
        {
            // The queue did not take the object, so this thread waits for the callbacks, here
            // without passing waitTime, and then deletes it.
            UaSubscriptionPrivate::waitForCallbacks(subscription);
            delete subscription;
        }
    }
    UaSdkTrace::logProgramFlow("<-- UaSession::deleteSubscription [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

} // namespace UaClientSdk
