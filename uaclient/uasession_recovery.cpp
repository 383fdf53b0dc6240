// Recovery of the subscriptions after a reconnect: TransferSubscriptions to a new session,
// Republish of the messages sent while the connection was down, and the probe of which
// subscriptions the server still knows.
#include <vector>

#include <opcua_clientapi.h>
#include <opcua_memory.h>
#include <uabase/uapointerarray.h>
#include <uaclient/uasubscription.h>
#include "uasession_p.h"

namespace UaClientSdk {

namespace {

// Clears `valid` and tells the callback once, with no mutex held.
void invalidate(UaSubscriptionPrivate* subscription, OpcUa_StatusCode statusCode, OpcUa_UInt32 sessionNumber)
{
    // The flag is read and cleared under one lock, so if two threads report the same subscription,
    // one sees true and goes on to the callback while the other returns. The mutex is released
    // before the callback because application code may call back into the subscription and would
    // otherwise meet a lock this thread still holds.
    subscription->mutex.lock();
    bool wasValid = subscription->valid;
    subscription->valid = false;
    subscription->mutex.unlock();
    if (!wasValid || !subscription->callback)
    {
        return;
    }
    // The caller must hold a reference across this call: the subscription is read here after its
    // mutex was released, and it may already be gone from the session's map.
    UaSdkTrace::logInterfaceCall("CALL SubscriptionCallback::subscriptionStatusChanged (%s) [Session=%u][SubId=%u]",
                                 UA_SESSION_TEXT(statusCode), sessionNumber, subscription->subscriptionId);
    subscription->callback->subscriptionStatusChanged(subscription->clientSubscriptionHandle, UaStatus(statusCode));
    UaSdkTrace::logInterfaceCall("DONE SubscriptionCallback::subscriptionStatusChanged");
}

// Clears the diagnostics array of a service response. A null array is skipped and a negative count
// is passed on as 0, so the values left by a failed call can be handed in as well.
void freeDiagnostics(OpcUa_Int32 count, OpcUa_DiagnosticInfo* infos)
{
    if (infos)
    {
        OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, infos, count > 0 ? count : 0);
    }
}

} // namespace

// ================================================================================================
// TransferSubscriptions

void UaSessionPrivate::doTransferSubscriptionAfterReconnect()
{
    // Works in three steps: collect the ids under sessionMutex, send the request with no lock
    // held, then take the lock again to remove what the server refused. Subscriptions that came
    // over stay in the map untouched, with their last sequence number, which is where
    // doRepublishAfterReconnect continues.
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::doTransferSubscriptionAfterReconnect");
    // The guard covers the map, the request header and the channel handle. It also releases the
    // mutex on the early return below.
    UaMutexGuard guard(&sessionMutex);
    if (subscriptionsById.empty())
    {
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::doTransferSubscriptionAfterReconnect - no subscriptions available");
        return;
    }
    UaUInt32Array ids;
    std::vector<OpcUa_UInt32> collected;
    for (const auto& entry : subscriptionsById)
    {
        // Entries without an object are left out of the request, so the id array can be shorter
        // than the map. Results are therefore matched against ids, not against the map.
        if (entry.second)
        {
            collected.push_back(entry.first);
        }
    }
    ids.copyFromRaw((OpcUa_Int32)collected.size(), collected.data());
    ServiceSettings settings;
    OpcUa_RequestHeader requestHeader;
    OpcUa_ResponseHeader responseHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    fillRequestHeader(settings, requestHeader);
    // Set after fillRequestHeader so that this value replaces whatever time-out the default
    // settings produced.
    requestHeader.TimeoutHint = internalServiceTimeout;
    OpcUa_Channel hChannel = channel;
    // The request may block until its time-out. Holding sessionMutex that long would stall every
    // other thread that needs the session, so the call below works with the copied channel handle
    // and id array.
    guard.unlock();

    OpcUa_Int32 noOfResults = 0;
    OpcUa_TransferResult* results = nullptr;
    OpcUa_Int32 noOfDiagnostics = 0;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_TransferSubscriptions [Session = %u]", sessionNumber);
    // OpcUa_False is the SendInitialValues argument: the server is not asked to send the current
    // values of all monitored items again after the transfer.
    OpcUa_StatusCode ret = OpcUa_ClientApi_TransferSubscriptions(hChannel, &requestHeader, (OpcUa_Int32)ids.length(),
                                                                 ids.rawData(), OpcUa_False, &responseHeader,
                                                                 &noOfResults, &results, &noOfDiagnostics, &diagnostics);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_TransferSubscriptions [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    // Results belong to ids by position, so a different count makes them unusable. With 3 ids sent
    // and 2 results returned, no result can be assigned with certainty and the whole call counts
    // as failed, even if both status codes are good.
    bool wholeFailed = OpcUa_IsBad(ret) || OpcUa_IsBad(responseHeader.ServiceResult) ||
                       noOfResults != (OpcUa_Int32)ids.length() || !results;

    if (wholeFailed)
    {
        // Nothing came over: every subscription of the session is lost.
        std::vector<UaSubscriptionPrivate*> lost;
        guard.lock(&sessionMutex);
        for (const auto& entry : subscriptionsById)
        {
            if (entry.second)
            {
                // The reference is taken while the map still holds the entry. It keeps the object
                // usable after clear() and through the callback, and is given back in the loop
                // below.
                entry.second->incrementRefCount();
                lost.push_back(entry.second);
            }
        }
        subscriptionsById.clear();
        subscriptionCount = 0;
        // Acknowledgements still waiting refer to subscriptions that were just given up, so they
        // go in the same locked step as the map and the counter.
        pendingAcknowledgements.clear();
        guard.unlock();
        // The callbacks run after the lock is released and after the map is emptied, so an
        // application that looks at the session from its callback no longer finds the lost
        // subscriptions.
        for (UaSubscriptionPrivate* subscription : lost)
        {
            invalidate(subscription, OpcUa_BadSubscriptionIdInvalid, sessionNumber);
            subscription->decrementRefCount();
        }
    }
    else
    {
        for (OpcUa_Int32 i = 0; i < noOfResults; i++)
        {
            // Good and uncertain results both count as transferred; a bad code alone removes the
            // subscription.
            if (!OpcUa_IsBad(results[i].StatusCode))
            {
                continue;
            }
            guard.lock(&sessionMutex);
            UaSubscriptionPrivate* subscription = nullptr;
            // Looked up afresh by id, since the map may have changed while the request ran. If the
            // entry has gone meanwhile, the acknowledgements are still dropped but no callback is
            // made from here.
            auto it = subscriptionsById.find(ids[(OpcUa_UInt32)i]);
            // Its messages are not acknowledged to a server that does not know it.
            dropPendingAcknowledgements(ids[(OpcUa_UInt32)i]);
            if (it != subscriptionsById.end())
            {
                subscription = it->second;
                subscriptionsById.erase(it);
                // The check keeps the counter from going below zero.
                if (subscriptionCount > 0)
                {
                    subscriptionCount--;
                }
                if (subscription)
                {
                    subscription->incrementRefCount();
                }
            }
            guard.unlock();
            if (subscription)
            {
                invalidate(subscription, OpcUa_BadSubscriptionIdInvalid, sessionNumber);
                subscription->decrementRefCount();
            }
        }
    }
    // The result array is released on both paths, because a call judged as failed, for example for
    // a wrong count, may still have returned one.
    if (results)
    {
        for (OpcUa_Int32 i = 0; i < noOfResults; i++)
        {
            OpcUa_TransferResult_Clear(&results[i]);
        }
        OpcUa_Memory_Free(results);
    }
    freeDiagnostics(noOfDiagnostics, diagnostics);
    OpcUa_RequestHeader_Clear(&requestHeader);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::doTransferSubscriptionAfterReconnect");
}

// ================================================================================================
// Republish

void UaSessionPrivate::doRepublishAfterReconnect()
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::doRepublishAfterReconnect");
    // Works on a private list of referenced subscriptions, so sessionMutex is free during the
    // Republish calls and the callbacks. Each entry left in the list owns one reference, and
    // whoever erases an entry must give that reference back.
    std::vector<UaSubscriptionPrivate*> work;
    sessionMutex.lock();
    for (const auto& entry : subscriptionsById)
    {
        if (entry.second)
        {
            entry.second->incrementRefCount();
            work.push_back(entry.second);
        }
    }
    sessionMutex.unlock();

    size_t position = 0;
    // Each subscription is asked at most for as many messages as a server may keep; the bound
    // only protects against a server that never ends the series.
    const int maxRequests = 100000;
    // The counter runs over all subscriptions together, and a pass that fails to get the delivery
    // turn counts too. The loop ends early once position has passed the last entry, which means
    // that every subscription still listed failed in a row.
    for (int requests = 0; position < work.size() && requests < maxRequests; requests++)
    {
        UaSubscriptionPrivate* subscription = work[position];
        OpcUa_ResponseHeader responseHeader;
        OpcUa_NotificationMessage message;
        OpcUa_ResponseHeader_Initialize(&responseHeader);
        OpcUa_NotificationMessage_Initialize(&message);
        // Read again on every pass, since the session may be closed while a request or a callback
        // was running.
        sessionMutex.lock();
        bool stillActive = active;
        int turnTimeoutMs = (int)internalServiceTimeout;
        sessionMutex.unlock();
        if (!stillActive)
        {
            break;
        }
        // One delivery at a time: a Publish response of the new connection may be settling a gap
        // of this subscription meanwhile; whichever delivers a number first, the other drops it.
        if (!takeDeliveryTurn(subscription, turnTimeoutMs))
        {
            // Without the turn nothing may be delivered, so the subscription is given up for this
            // run. It stays in the session and remains valid; it just leaves the work list.
            work.erase(work.begin() + (std::ptrdiff_t)position);
            subscription->decrementRefCount();
            position = 0;
            continue;
        }
        // The number is read after the turn was gained, because the previous holder may have
        // advanced it. With 41 as the last number, 42 is requested; once that arrives the next
        // pass asks for 43, until the server answers that the message is not available.
        subscription->mutex.lock();
        OpcUa_UInt32 requested = nextSequenceNumber(subscription->lastSequenceNumber);
        OpcUa_UInt32 subscriptionId = subscription->subscriptionId;
        subscription->mutex.unlock();

        OpcUa_StatusCode status = republishMessage(subscriptionId, requested, responseHeader, message);
        bool drop = false;
        if (status == OpcUa_BadMessageNotAvailable)
        {
            drop = true; // nothing more to fetch
        }
        else if (status == OpcUa_BadSubscriptionIdInvalid)
        {
            // removeSubscription is called with sessionMutex held, whereas invalidate must run
            // without it because it calls the application. The reference of the work list keeps
            // the object alive in between.
            sessionMutex.lock();
            removeSubscription(subscription);
            sessionMutex.unlock();
            invalidate(subscription, OpcUa_BadSubscriptionIdInvalid, sessionNumber);
            drop = true;
        }
        else if (OpcUa_IsGood(status) && message.SequenceNumber != requested)
        {
            // Neither the last number nor the acknowledgements are touched here, so the unexpected
            // message is not recorded as received.
            UaSdkTrace::logError("Error: Republish did not return requested sequence number with notification - skip "
                                 "processing, request SeqNumber=%u notification SeqNumber=%u",
                                 requested, message.SequenceNumber);
            drop = true;
        }
        else if (OpcUa_IsGood(status))
        {
            subscription->mutex.lock();
            // Advanced before the delivery and even if the message turns out to be empty.
            // Otherwise the next pass would request the same number again.
            subscription->lastSequenceNumber = requested;
            subscription->mutex.unlock();
            acknowledgeLater(subscriptionId, requested);
            if (message.NoOfNotificationData <= 0 || !message.NotificationData)
            {
                UaSdkTrace::logError("Error: UaSession::doRepublishAfterReconnect - NotificationMessage contains no data for "
                                     "SubscriptionId=%u",
                                     subscriptionId);
            }
            else
            {
                deliverNotifications(subscription, message, responseHeader, true);
            }
            // The same subscription again with the next number.
        }
        else if (status == OpcUa_BadInvalidState)
        {
            // The session went away meanwhile.
            releaseDeliveryTurn(subscription);
            OpcUa_NotificationMessage_Clear(&message);
            OpcUa_ResponseHeader_Clear(&responseHeader);
            // The entry is still in the work list, so its reference is given back by the loop at
            // the end.
            break;
        }
        else
        {
            // Another failure (a time-out): try the next subscription.
            position++;
        }
        // The turn is released before the reference is dropped below, since the subscription must
        // still exist for it.
        releaseDeliveryTurn(subscription);
        OpcUa_NotificationMessage_Clear(&message);
        OpcUa_ResponseHeader_Clear(&responseHeader);
        if (drop)
        {
            // Going back to 0 gives subscriptions that failed earlier another try. With A and B
            // listed, a time-out of A moves on to B; when B has nothing more, it is erased and A
            // is asked again. If A fails once more, position reaches 1, the size of the list, and
            // the loop ends.
            work.erase(work.begin() + (std::ptrdiff_t)position);
            subscription->decrementRefCount();
            position = 0;
        }
    }
    // Gives back the references of the entries that were not dropped: those that kept failing, and
    // those left over when the loop was broken off.
    for (size_t i = 0; i < work.size(); i++)
    {
        work[i]->decrementRefCount();
    }
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::doRepublishAfterReconnect");
}

// ================================================================================================
// Which subscriptions the server still knows

void UaSessionPrivate::verifySubscriptions()
{
    // Uses SetPublishingMode as a probe: each subscription is set to the mode it already has, so a
    // known one does not change, while an unknown one comes back with a bad result. One request
    // carries one mode for all its ids, hence the two groups.
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::verifySubscriptions");
    std::vector<UaSubscriptionPrivate*> enabled;
    std::vector<UaSubscriptionPrivate*> disabled;
    sessionMutex.lock();
    for (const auto& entry : subscriptionsById)
    {
        if (entry.second)
        {
            entry.second->incrementRefCount();
            (entry.second->publishingEnabled ? enabled : disabled).push_back(entry.second);
        }
    }
    sessionMutex.unlock();

    for (int group = 0; group < 2; group++)
    {
        std::vector<UaSubscriptionPrivate*>& members = group == 0 ? enabled : disabled;
        if (members.empty())
        {
            continue;
        }
        UaPointerArray<UaSubscriptionPrivate> pointers;
        UaUInt32Array ids;
        if (!pointers.create((OpcUa_UInt32)members.size()) || OpcUa_IsBad(ids.allocate((OpcUa_UInt32)members.size())))
        {
            // Leaves the loop instead of returning, so the references taken above are still given
            // back at the end.
            break;
        }
        for (size_t k = 0; k < members.size(); k++)
        {
            // Both arrays are filled in the same order, so result k of the response belongs to
            // pointers[k].
            pointers[(OpcUa_UInt32)k] = members[k];
            ids[(OpcUa_UInt32)k] = members[k]->subscriptionId;
        }
        ServiceSettings settings;
        OpcUa_RequestHeader requestHeader;
        OpcUa_ResponseHeader responseHeader;
        OpcUa_RequestHeader_Initialize(&requestHeader);
        OpcUa_ResponseHeader_Initialize(&responseHeader);
        sessionMutex.lock();
        // Nothing has been filled into the headers at this point, so leaving without clearing them
        // loses nothing.
        if (!active)
        {
            sessionMutex.unlock();
            break;
        }
        fillRequestHeader(settings, requestHeader);
        OpcUa_Channel hChannel = channel;
        sessionMutex.unlock();

        OpcUa_Int32 noOfResults = 0;
        OpcUa_StatusCode* results = nullptr;
        OpcUa_Int32 noOfDiagnostics = 0;
        OpcUa_DiagnosticInfo* diagnostics = nullptr;
        UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_SetPublishingMode [Session=%u]", sessionNumber);
        OpcUa_StatusCode ret = OpcUa_ClientApi_SetPublishingMode(hChannel, &requestHeader, group == 0 ? OpcUa_True : OpcUa_False,
                                                                 (OpcUa_Int32)ids.length(), ids.rawData(), &responseHeader,
                                                                 &noOfResults, &results, &noOfDiagnostics, &diagnostics);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_SetPublishingMode [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                     (unsigned long)responseHeader.ServiceResult);
        bool failed = OpcUa_IsBad(ret) || OpcUa_IsBad(responseHeader.ServiceResult);
        bool stop = false;
        if (!failed)
        {
            // Bounded by both counts, so a response with more results than ids does not run past
            // the array. With fewer results, the remaining subscriptions are left as they are.
            for (OpcUa_Int32 k = 0; results && k < noOfResults && k < (OpcUa_Int32)pointers.length(); k++)
            {
                OpcUa_StatusCode code = results[k];
                if (!OpcUa_IsBad(code))
                {
                    continue;
                }
                // Other bad codes are merely logged as unexpected; the subscription is removed for
                // them as well.
                if (code != OpcUa_BadNoSubscription && code != OpcUa_BadSubscriptionIdInvalid)
                {
                    UaSdkTrace::logWarning("Unexpected operation level result from OpcUa_ClientApi_SetPublishingMode [status=0x%lx]",
                                           (unsigned long)code);
                }
                UaSubscriptionPrivate* subscription = pointers[(OpcUa_UInt32)k];
                // Lock order is sessionMutex first, then the mutex of the subscription. Clearing
                // the flag and removing the entry happen in one locked step, so no thread holding
                // sessionMutex sees an invalid subscription still in the map.
                sessionMutex.lock();
                subscription->mutex.lock();
                bool wasValid = subscription->valid;
                subscription->valid = false;
                subscription->mutex.unlock();
                removeSubscription(subscription);
                bool stillActive = active;
                sessionMutex.unlock();
                if (wasValid)
                {
                    // If the session was closed meanwhile, the application gets no status
                    // callback. The flag makes the outer loop end too, but after the response has
                    // been freed below.
                    if (!stillActive)
                    {
                        stop = true;
                        break;
                    }
                    // The callback is made when this thread was the one that cleared the flag, the
                    // same rule that invalidate follows, and with both mutexes released.
                    if (subscription->callback)
                    {
                        UaSdkTrace::logInterfaceCall("CALL SubscriptionCallback::subscriptionStatusChanged (%s) [Session=%u][SubId=%u]",
                                                     UA_SESSION_TEXT(code), sessionNumber, subscription->subscriptionId);
                        subscription->callback->subscriptionStatusChanged(subscription->clientSubscriptionHandle,
                                                                          UaStatus(code));
                        UaSdkTrace::logInterfaceCall("DONE SubscriptionCallback::subscriptionStatusChanged");
                    }
                }
            }
        }
        OpcUa_Memory_Free(results);
        freeDiagnostics(noOfDiagnostics, diagnostics);
        OpcUa_RequestHeader_Clear(&requestHeader);
        OpcUa_ResponseHeader_Clear(&responseHeader);
        if (failed)
        {
            sessionMutex.lock();
            // A failed call says nothing about single subscriptions, so none is removed; the
            // connection is reported as broken instead. This is skipped if the session is closed,
            // already in that state, or in ServerShutdown, which must not be overwritten.
            if (active && status != UaClient::ConnectionErrorApiReconnect && status != UaClient::ServerShutdown)
            {
                changeStatusAndTell(UaClient::ConnectionErrorApiReconnect);
            }
            sessionMutex.unlock();
            // The second group is not tried, since it would go over the same connection.
            break;
        }
        if (stop)
        {
            break;
        }
    }
    // Reached from every exit of the loop above, so each reference taken at the start is given
    // back once, including for subscriptions removed on the way.
    for (UaSubscriptionPrivate* subscription : enabled)
    {
        subscription->decrementRefCount();
    }
    for (UaSubscriptionPrivate* subscription : disabled)
    {
        subscription->decrementRefCount();
    }
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::verifySubscriptions");
}

} // namespace UaClientSdk
