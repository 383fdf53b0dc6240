// The session thread: keeps Publish requests outstanding, watches the server with a read of
// its state, notices a lost connection or a shutting-down server, reconnects (re-activating
// the old session or creating a new one and bringing the subscriptions over) and makes the
// first connect of beginConnect.
#include <chrono>

#include <opcua_clientapi.h>
#include <uabase/uastructurecore.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <opcua_platform.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uasubscription.h>
#include <uapkicpp/uapkicertificate.h>
#include "uareverseconnect_p.h"
#include "uasession_p.h"
#include "uaservicecallcheck_p.h"

namespace UaClientSdk {

namespace {

const OpcUa_UInt32 kServerStateNode = 2259; // Server/ServerStatus/State
const OpcUa_Int32 kServerStateShutdown = 4;
// Replaces the last state read as soon as the connection is given up, so a value from the lost
// connection does not linger.
const OpcUa_Int32 kServerStateUnknown = 7;

// Failures of the watchdog read that only warn while the session is Connected.
bool isWatchdogWarning(OpcUa_StatusCode code)
{
    // The mask drops the low 16 bits and bits 28 and 29, leaving severity and code. 0x800A0001,
    // for example, becomes 0x800A0000 and so matches OpcUa_BadTimeout despite its info bit.
    switch (code & 0xCFFF0000u)
    {
    case OpcUa_BadUnexpectedError:
    case OpcUa_BadInternalError:
    case OpcUa_BadCommunicationError:
    case OpcUa_BadTimeout:
    case OpcUa_BadNoCommunication:
    case OpcUa_BadTcpServerTooBusy:
    case OpcUa_BadTcpNotEnoughResources:
    case OpcUa_BadTcpInternalError:
    case OpcUa_BadRequestInterrupted:
        return true;
    default:
        return false;
    }
}

// Re-activation failures after which one more re-activation is tried.
bool isCommunicationFailure(OpcUa_StatusCode code)
{
    // Compares the complete code without a mask, so a code with info bits set does not count as a
    // communication failure here.
    return code == OpcUa_BadCommunicationError || code == OpcUa_BadDisconnect || code == OpcUa_BadTimeout;
}

} // namespace

// ================================================================================================
// Status reports

void UaSessionPrivate::tellStatus(UaClient::ServerStatus reported)
{
    // Callback and connection id are copied under the lock and used after it, so the application
    // is called without sessionMutex held. Callers release the lock before coming here. Without a
    // callback nothing is reported.
    sessionMutex.lock();
    UaSessionCallback* pCallback = callback;
    OpcUa_UInt32 connectionId = clientConnectionId;
    sessionMutex.unlock();
    if (!pCallback)
    {
        return;
    }
    UaSdkTrace::logInterfaceCall("CALL SessionCallback::connectionStatusChanged (%s) [Session=%u]",
                                 UaClient::serverStatusText(reported).utf8Text(), sessionNumber);
    pCallback->connectionStatusChanged(connectionId, reported);
    UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectionStatusChanged");
}

// To be called with sessionMutex held, and returns with it held, but releases it during the
// callback. Callers must expect other session state to have changed when it returns.
void UaSessionPrivate::changeStatusAndTell(UaClient::ServerStatus newStatus)
{
    // Set before the application is told, so a callback that looks at the session already finds
    // the new status.
    status = newStatus;
    wakeSessionThread();
    if (newStatus == UaClient::ConnectionErrorApiReconnect)
    {
        serverState = kServerStateUnknown;
    }
    sessionMutex.unlock();
    tellStatus(newStatus);
    sessionMutex.lock();
}

// ================================================================================================
// The thread loop

void UaSessionPrivate::wakeSessionThread()
{
    // The flag makes the wake-up lasting: if it comes while the thread is busy and not waiting,
    // the next waitForWork returns at once. Several wake-ups before that merge into one.
    std::lock_guard<std::mutex> lock(wakeMutex);
    wakePending = true;
    wakeCondition.notify_one();
}

void UaSessionPrivate::waitForWork(OpcUa_UInt32 milliseconds)
{
    std::unique_lock<std::mutex> lock(wakeMutex);
    // With 0 the thread does not sleep, yet a pending wake-up is still consumed below.
    if (milliseconds > 0)
    {
        // The predicate absorbs spurious wake-ups and skips the sleep if the flag is set already.
        wakeCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return wakePending; });
    }
    wakePending = false;
}

// Each round sleeps, tops up the Publish requests, and then either checks the server or tries to
// connect, depending on status. sessionMutex is held between the steps and released around each
// one that blocks or calls the application, which is why active is tested repeatedly.
void UaSessionPrivate::run()
{
    UaSdkTrace::logProgramFlow("==> UaSessionPrivate::run() [Session=%u]", sessionNumber);
    markSdkThread();
    sessionMutex.lock();
    sessionThreadId = OpcUa_Thread_GetCurrentThreadId();
    for (;;)
    {
        if (!active)
        {
            break;
        }
        // Asleep until the next watchdog read or connect attempt (both after watchdogTime), or
        // until woken; never less than 10 ms when the deadline was just missed.
        OpcUa_Int64 elapsed = lastCheckTime.millisecondsTo(UaDateTime::utcNow());
        // The extra millisecond matches the strict comparison further down. With watchdogTime 5000
        // and 2000 ms elapsed, the thread sleeps 3001 ms and wakes at 5001, which is past the
        // limit. At 5200 elapsed, remaining is -199 and the wait becomes 10 ms.
        OpcUa_Int64 remaining = (OpcUa_Int64)watchdogTime - elapsed + 1;
        OpcUa_UInt32 waitMs = reconnectNow ? 0 : (OpcUa_UInt32)(elapsed < 0 || remaining < 10 ? 10 : remaining);
        sessionMutex.unlock();
        waitForWork(waitMs);
        sessionMutex.lock();
        // The session may have been ended during the sleep, so the flag is tested again before any
        // work is started.
        if (!active)
        {
            break;
        }

        // Publishing makes sense only on a working session, and the watchdog warning still counts
        // as one. In every other status the reconnect resumes it.
        if (subscriptionCount != 0 &&
            (status == UaClient::Connected || status == UaClient::ConnectionWarningWatchdogTimeout))
        {
            sessionMutex.unlock();
            beginPublish(false);
            sessionMutex.lock();
        }

        // Measured anew, because the sleep and beginPublish took time since the first measurement.
        elapsed = lastCheckTime.millisecondsTo(UaDateTime::utcNow());
        if (status == UaClient::Connected || status == UaClient::ConnectionWarningWatchdogTimeout)
        {
            // A negative time means the clock was set back. Checking at once stores a new
            // lastCheckTime and brings the calculation back into order.
            if (elapsed > (OpcUa_Int64)watchdogTime || elapsed < 0)
            {
                sessionMutex.unlock();
                doServerStatusCheck();
                sessionMutex.lock();
            }
            continue;
        }

        if (elapsed >= 0 && elapsed <= (OpcUa_Int64)watchdogTime && !reconnectNow)
        {
            // Waiting for the next attempt; a disconnect or an urgent reconnect ends the wait early.
            continue;
        }

        if (!automaticReconnect && !initialConnectPending)
        {
            // Lost and not to be reconnected: the session ends here. Its subscriptions are gone
            // with it, and the application hears Disconnected.
            bool hadSession = sessionActivated;
            sessionMutex.unlock();
            if (hadSession)
            {
                ServiceSettings settings;
                closeSession(settings, OpcUa_True);
            }
            disconnectChannel();
            sessionMutex.lock();
            std::map<OpcUa_UInt32, UaSubscriptionPrivate*> lost;
            // Swapping empties the session's map in one step under the lock. The subscription
            // objects are not deleted here, only marked invalid.
            lost.swap(subscriptionsById);
            subscriptionCount = 0;
            publishSetPoint = 0;
            pendingAcknowledgements.clear();
            for (auto& entry : lost)
            {
                if (entry.second)
                {
                    UaMutexGuard subscriptionGuard(&entry.second->mutex);
                    entry.second->valid = false;
                }
            }
            // A disconnect may have cleared active while the lock was released for closing; then
            // Disconnected is not reported from here.
            if (active)
            {
                // Cleared before the report, because changeStatusAndTell releases the lock and the
                // session must already count as ended by then.
                active = false;
                changeStatusAndTell(UaClient::Disconnected);
            }
            break;
        }

        sessionMutex.unlock();
        UaStatus result = doReconnect();
        sessionMutex.lock();
        // Applies to the very first connect when it is not to be repeated. With
        // retryInitialConnect set the loop goes on, and the next attempt follows after
        // watchdogTime, counted from the failure.
        if (result.isBad() && initialConnectPending && !retryInitialConnect && active)
        {
            active = false;
            initialConnectPending = false;
            changeStatusAndTell(UaClient::Disconnected);
            break;
        }
    }
    sessionMutex.unlock();
    UaSdkTrace::logProgramFlow("<== UaSessionPrivate::run()");
}

// ================================================================================================
// Publish set point

void UaSessionPrivate::calculateSetPointPublishCount(bool tooManyPublish)
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::calculateSetPointPublishCount");
    // A changed set point takes effect when the session thread next calls beginPublish, so the
    // thread is woken to do that without finishing its sleep.
    wakeSessionThread();
    if (tooManyPublish)
    {
        publishSetPoint--;
        // With subscriptions present at least one request has to stay, or no notifications would
        // arrive.
        if (subscriptionCount != 0 && publishSetPoint == 0)
        {
            publishSetPoint = 1;
        }
        // The decrement of an unsigned 0 gives 0xFFFFFFFF; without subscriptions this is turned
        // back into 0.
        if (subscriptionCount == 0 && publishSetPoint == 0xFFFFFFFFu)
        {
            publishSetPoint = 0;
        }
        // The lowered value becomes the ceiling for later calculations, so the next one does not
        // jump straight back to the number the server refused.
        publishLimit = publishSetPoint;
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::calculateSetPointPublishCount(tooManyPublish) subCount=%u "
                                   "publishSetPoint=%u publishCount=%u",
                                   subscriptionCount, publishSetPoint, publishCount);
        return;
    }
    // The pattern covers http and https. One request is used for any number of subscriptions, and
    // publishLimit is left alone.
    if (endpointUrl.like(UaString("http%")))
    {
        publishSetPoint = subscriptionCount > 0 ? 1 : 0;
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::calculateSetPointPublishCount(http(s) connection) subCount=%u "
                                   "publishSetPoint=%u publishCount=%u",
                                   subscriptionCount, publishSetPoint, publishCount);
        return;
    }
    OpcUa_UInt32 n = subscriptionCount;
    OpcUa_UInt32 wanted;
    if (n == 0)
    {
        wanted = 0;
    }
    else if (n <= 4)
    {
        // Up to 4 subscriptions get one request to spare: 1 gives 2 and 4 gives 5. From 5 to 10
        // the numbers are equal, so 5 also gives 5 and the transition has no drop.
        wanted = n + 1;
    }
    else if (n <= 10)
    {
        wanted = n;
    }
    else
    {
        // Above 10, every second further subscription adds a request, rounded down: 11 gives 10,
        // 12 gives 11 and 20 gives 15.
        wanted = (n - 10) / 2 + 10;
    }
    // Climbs by one per call towards the wanted number. With 4 subscriptions and a limit of 3,
    // this call gives 4 and the next one 5. A limit above the wanted number does not change the
    // result.
    if (publishLimit < wanted)
    {
        publishLimit++;
        wanted = publishLimit;
    }
    publishSetPoint = wanted;
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::calculateSetPointPublishCount subCount=%u publishSetPoint=%u "
                               "publishCount=%u",
                               subscriptionCount, publishSetPoint, publishCount);
}

// ================================================================================================
// Watchdog

void UaSessionPrivate::doServerStatusCheck()
{
    UaMutexGuard guard(&sessionMutex);
    ServiceSettings settings;
    settings.CallTimeout = watchdogTimeout;
    if (status == UaClient::ConnectionWarningWatchdogTimeout)
    {
        // After a first failure the server gets twice the time to answer, because another failure
        // in this state gives the connection up.
        settings.CallTimeout = watchdogTimeout * 2;
    }
    OpcUa_RequestHeader requestHeader;
    OpcUa_ResponseHeader responseHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    fillRequestHeader(settings, requestHeader);
    OpcUa_ReadValueId node;
    OpcUa_ReadValueId_Initialize(&node);
    node.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    node.NodeId.Identifier.Numeric = kServerStateNode;
    node.AttributeId = 13; // Value

    if (certificatePending)
    {
        UaSdkTrace::logError(
            "UaSessionPrivate::doServerStatusCheck - Disconnect channel due to pending certificate validation [Session=%u]",
            sessionNumber);
        guard.unlock();
        disconnectChannel();
        guard.lock(&sessionMutex);
    }
    // Tested after the possible disconnect above, which ran without the lock. Without a channel
    // there is nothing to read, so the session goes to the reconnect status, reported once.
    if (!active || !channelConnected)
    {
        if (active && status != UaClient::ConnectionErrorApiReconnect)
        {
            changeStatusAndTell(UaClient::ConnectionErrorApiReconnect);
        }
        OpcUa_RequestHeader_Clear(&requestHeader);
        return;
    }
    OpcUa_Channel hChannel = channel;
    guard.unlock();

    OpcUa_Int32 noOfResults = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_Int32 noOfDiagnostics = 0;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_Read [Session=%u] - watchdog read", sessionNumber);
    OpcUa_StatusCode ret = OpcUa_ClientApi_Read(hChannel, &requestHeader, 0.0, OpcUa_TimestampsToReturn_Server, 1, &node,
                                                &responseHeader, &noOfResults, &results, &noOfDiagnostics, &diagnostics);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_Read [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);

    // The code that counts: the call's, the ServiceResult, the node's. A wrong result count
    // fails with the Good code.
    OpcUa_StatusCode failure = OpcUa_Good;
    bool failed = true;
    bool haveState = false;
    OpcUa_Int32 state = 0;
    if (OpcUa_IsNotGood(ret))
    {
        failure = ret;
    }
    else if (OpcUa_IsNotGood(responseHeader.ServiceResult))
    {
        failure = responseHeader.ServiceResult;
    }
    else if (noOfResults != 1 || !results)
    {
        // OpcUa_Good is not among the warning codes, so a wrong result count leads directly to the
        // reconnect status and not to the warning.
        failure = OpcUa_Good;
    }
    else if (OpcUa_IsNotGood(results[0].StatusCode))
    {
        failure = results[0].StatusCode;
        UaSdkTrace::logError(
            "OpcUa_ClientApi_Read returned error for Server_ServerStatus_State node [Session=%u] [status=0x%lx]",
            sessionNumber, (unsigned long)failure);
    }
    else
    {
        failed = false;
        // A value of another type or an array still proves that the server answered. The check
        // then passes, but serverState keeps its old value.
        if (results[0].Value.Datatype == OpcUaType_Int32 && results[0].Value.ArrayType == OpcUa_VariantArrayType_Scalar)
        {
            haveState = true;
            state = results[0].Value.Value.Int32;
        }
    }
    if (results)
    {
        OpcUa_BuiltInType_ClearArray(OpcUaType_DataValue, results, noOfResults > 0 ? noOfResults : 0);
    }
    if (diagnostics)
    {
        OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, diagnostics, noOfDiagnostics > 0 ? noOfDiagnostics : 0);
    }
    OpcUa_RequestHeader_Clear(&requestHeader);
    OpcUa_ResponseHeader_Clear(&responseHeader);

    guard.lock(&sessionMutex);
    // Set when the answer is in, for success and failure, so the next interval starts from here
    // and not from the time of the request.
    lastCheckTime = UaDateTime::utcNow();
    if (!failed)
    {
        if (!haveState)
        {
            return;
        }
        serverState = state;
        if (!active)
        {
            return;
        }
        if (state == kServerStateShutdown)
        {
            // The application hears of the shutdown first, then session and channel are closed.
            // The new status is neither Connected nor the warning, so the thread loop turns to its
            // reconnect branch once watchdogTime has passed.
            changeStatusAndTell(UaClient::ServerShutdown);
            guard.unlock();
            ServiceSettings closeSettings;
            closeSession(closeSettings, OpcUa_True);
            disconnectChannel();
            return;
        }
        // Only the warning is lifted: a session given up meanwhile stays given up.
        if (status == UaClient::ConnectionWarningWatchdogTimeout)
        {
            changeStatusAndTell(UaClient::Connected);
        }
        return;
    }

    // While the read was under way the session may have ended or been given up already; a late
    // failure must not report that a second time.
    if (!active || status == UaClient::ConnectionErrorApiReconnect)
    {
        return;
    }
    // Loss is declared in two steps. A timeout while Connected only warns; a timeout at the next
    // read, now in the warning status, falls through to the reconnect status. Codes outside the
    // list skip the warning.
    if (status == UaClient::Connected && isWatchdogWarning(failure))
    {
        changeStatusAndTell(UaClient::ConnectionWarningWatchdogTimeout);
        return;
    }
    changeStatusAndTell(UaClient::ConnectionErrorApiReconnect);
    // The channel is closed here only if a reconnect will follow. Otherwise the thread loop closes
    // session and channel itself when it ends the session.
    if (automaticReconnect)
    {
        guard.unlock();
        disconnectChannel();
    }
}

// ================================================================================================
// One connect attempt

UaStatus UaSessionPrivate::doReconnect()
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::doReconnect [Session=%u]", sessionNumber);
    UaMutexGuard guard(&sessionMutex);
    if (!active)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_UInt32 dictionaryMode = typeDictionaryMode;
    (void)dictionaryMode; // the server dictionaries are loaded by the dictionary support
    // Cleared at the start, so a request for an urgent reconnect arriving during this attempt is
    // kept for the next round.
    reconnectNow = false;
    UaStatus result;

    // A server certificate that was not accepted at a channel renewal.
    if (certificatePending)
    {
        UaSessionCallback* pCallback = callback;
        OpcUa_UInt32 connectionId = clientConnectionId;
        // The validation and the application's decision run without the lock, so they work on a
        // copy of the security settings.
        SessionSecurityInfo copy = securityInfo;
        guard.unlock();
        bool accepted = false;
        if (copy.CheckServerCertificate)
        {
            UaStatus validation = copy.verifyServerCertificate(nullptr);
            // Passes when the validation is not bad or its error is one the settings disable.
            // Otherwise the application decides through connectError, and without a callback the
            // certificate stays pending.
            if (!validation.isBad() || copy.isCertificateErrorDisabled(validation.statusCode()))
            {
                accepted = true;
            }
            else if (pCallback)
            {
                UaSdkTrace::logInterfaceCall("CALL SessionCallback::connectError (Certificate Validation) [Session=%u]",
                                             sessionNumber);
                accepted = pCallback->connectError(connectionId, UaClient::CertificateValidation, validation, true);
                UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectError");
            }
        }
        else if (pCallback)
        {
            // With checking turned off, the application is still asked to confirm the change. If
            // there is no callback, the certificate remains pending.
            accepted = pCallback->confirmServerCertificateChange(connectionId, copy);
        }
        guard.lock(&sessionMutex);
        if (accepted)
        {
            certificatePending = false;
        }
    }

    // The secure channel.
    switch (reverseConnectState)
    {
    case 0:
    {
        bool pending = certificatePending;
        bool isSecure = secure;
        guard.unlock();
        // A certificate still pending is treated like a refused connect, without trying the
        // channel. That leads into the block below, which can fetch the server's current
        // certificate.
        result = pending ? UaStatus(OpcUa_BadCertificateInvalid) : connectChannel();
        if (isSecure && result.statusCode() == OpcUa_BadCertificateInvalid)
        {
            bool updated = false;
            // Connects a second time only if a different certificate was found and adopted. An
            // unchanged one would fail again in the same way.
            if (getAndUpdateServerCertificate(updated).isGood() && updated)
            {
                result = connectChannel();
            }
        }
        guard.lock(&sessionMutex);
        break;
    }
    case 3:
        break; // the server has connected to us
    case 2:
        // Nothing has failed, so Good is returned although there is no channel yet. The fresh time
        // stamp keeps the thread from calling again at once.
        lastCheckTime = UaDateTime::utcNow();
        return OpcUa_Good; // waiting for the server
    default:
        // Reverse connect: wait at the listener for the server to connect to us.
        guard.unlock();
        // This attempt ends with the wait. The session itself is set up in a later call, when the
        // state shows that the server has connected.
        result = reverseConnectWaitForServer(this);
        guard.lock(&sessionMutex);
        lastCheckTime = UaDateTime::utcNow();
        return result;
    }
    if (result.isBad())
    {
        lastCheckTime = UaDateTime::utcNow();
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::doReconnect [ret=0x%lx]", (unsigned long)result.statusCode());
        return result;
    }
    // A disconnect may have arrived while the channel was being opened; no session is started
    // then.
    if (!active)
    {
        return OpcUa_BadInvalidState;
    }
    ServiceSettings settings;
    settings.CallTimeout = connectTimeout;
    bool userNameOnInsecure = !secure && securityInfo.userIdentityTokenType() == 1;

    // Activates (again), fetching a changed server certificate once when a password could not
    // be handed over.
    auto activate = [&]() -> UaStatus {
        UaStatus activation = activateSession(settings);
        // The mask clears bit 16, so 0x80200000 and 0x80210000 both match. The retry happens at
        // most once per call, and only for a user name on a channel without security.
        if (userNameOnInsecure && (activation.statusCode() & 0xFFFEFFFFu) == 0x80200000u)
        {
            bool updated = false;
            if (getAndUpdateServerCertificate(updated).isGood() && updated)
            {
                activation = activateSession(settings);
            }
        }
        return activation;
    };

    bool newSession = true;
    // The existing session is tried first, since its subscriptions then need no transfer.
    if (sessionActivated)
    {
        guard.unlock();
        result = activate();
        guard.lock(&sessionMutex);
        if (result.isGood())
        {
            activationFailures = 0;
            newSession = false;
        }
        else if (activationFailures == 1)
        {
            activationFailures = 0;
        }
        else if (isCommunicationFailure(result.statusCode()))
        {
            // One more re-activation at the next attempt.
            activationFailures = 1;
            guard.unlock();
            disconnectChannel();
            guard.lock(&sessionMutex);
            lastCheckTime = UaDateTime::utcNow();
            UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::doReconnect [ret=0x%lx]", (unsigned long)result.statusCode());
            return result;
        }
        else
        {
            activationFailures = 0;
        }
    }

    if (!newSession)
    {
        // The old session lives on: fetch what was missed and publish again.
        publishCount = 0;
        status = UaClient::Connected;
        serverState = 0;
        guard.unlock();
        updateNamespaceTable();
        loadDictionariesAfterConnect(true);
        tellStatus(UaClient::Connected);
        // Missed notifications are requested before new Publish requests go out, and the set point
        // is brought up to date in between.
        doRepublishAfterReconnect();
        guard.lock(&sessionMutex);
        calculateSetPointPublishCount(false);
        guard.unlock();
        beginPublish(true);
        guard.lock(&sessionMutex);
        lastCheckTime = UaDateTime::utcNow();
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::doReconnect [ret=0x%lx]", (unsigned long)result.statusCode());
        return result;
    }

    // A new session.
    sessionActivated = false;
    activationFailures = 0;
    guard.unlock();
    result = createSession();
    if (result.isGood())
    {
        result = activate();
        if (result.isBad())
        {
            ServiceSettings closeSettings;
            closeSettings.CallTimeout = settings.CallTimeout;
            // A session that was created but could not be activated would otherwise remain open on
            // the server. The status of the failed activation is kept as the result.
            closeSession(closeSettings, OpcUa_True);
        }
    }
    guard.lock(&sessionMutex);
    if (result.isGood() && !active)
    {
        return OpcUa_BadInvalidState;
    }
    if (result.isGood())
    {
        // Remembered before the flag is cleared, because it selects the steps below. On a failed
        // attempt the flag stays set, and the thread loop uses it to decide whether to give up.
        bool firstConnect = initialConnectPending;
        initialConnectPending = false;
        status = UaClient::Connected;
        serverState = 0;
        publishCount = 0;
        certificatePending = false;
        guard.unlock();
        updateNamespaceTable();
        loadDictionariesAfterConnect(!firstConnect);
        if (firstConnect)
        {
            tellStatus(UaClient::Connected);
        }
        else
        {
            // The transfer has to come first: the server accepts Republish only for subscriptions
            // that belong to the calling session.
            doTransferSubscriptionAfterReconnect();
            doRepublishAfterReconnect();
            guard.lock(&sessionMutex);
            calculateSetPointPublishCount(false);
            guard.unlock();
            beginPublish(true);
            // Sent before Connected, so the application learns that the old session is gone before
            // it resumes work.
            tellStatus(UaClient::NewSessionCreated);
            tellStatus(UaClient::Connected);
        }
        guard.lock(&sessionMutex);
    }
    else
    {
        // The channel is closed after a failure, so the next attempt starts again with a new one.
        guard.unlock();
        disconnectChannel();
        guard.lock(&sessionMutex);
    }
    lastCheckTime = UaDateTime::utcNow();
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::doReconnect [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

// ================================================================================================
// A changed server certificate

UaStatus UaSessionPrivate::getNewServerCertificate(UaByteString& newCertificate)
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::getNewServerCertificate [Session=%u]", sessionNumber);
    const char* outcome = "No matching endpoint found";
    newCertificate.clear();
    UaEndpointDescriptions endpoints;
    UaStatus result;

    UaMutexGuard guard(&sessionMutex);
    // All values compared later are copied under the lock, because the query runs without it.
    UaString url = endpointUrl;
    OpcUa_MessageSecurityMode mode = securityInfo.MessageSecurityMode;
    UaString policy = securityInfo.SecurityPolicy;
    UaByteString current = securityInfo.ServerCertificate;
    // An open channel is reused for the query; otherwise UaDiscovery asks the server by URL with
    // default channel settings.
    if (active && channelConnected)
    {
        ServiceSettings settings;
        OpcUa_RequestHeader requestHeader;
        OpcUa_ResponseHeader responseHeader;
        OpcUa_RequestHeader_Initialize(&requestHeader);
        OpcUa_ResponseHeader_Initialize(&responseHeader);
        fillRequestHeader(settings, requestHeader);
        OpcUa_Channel hChannel = channel;
        transactionCount++;
        guard.unlock();
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* raw = nullptr;
        UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_GetEndpoints");
        OpcUa_StatusCode ret = OpcUa_ClientApi_GetEndpoints(hChannel, &requestHeader, url, 0, nullptr, 0, nullptr,
                                                            &responseHeader, &count, &raw);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_GetEndpoints [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                     (unsigned long)responseHeader.ServiceResult);
        result = OpcUa_IsGood(ret) ? responseHeader.ServiceResult : ret;
        if (result.isGood())
        {
            endpoints.adoptRaw(count, raw);
        }
        else if (raw)
        {
            // An array delivered with a failed call goes into a local container, so it does not
            // reach the endpoints evaluated below.
            UaEndpointDescriptions discard;
            discard.adoptRaw(count, raw);
        }
        OpcUa_RequestHeader_Clear(&requestHeader);
        OpcUa_ResponseHeader_Clear(&responseHeader);
        guard.lock(&sessionMutex);
        transactionCount--;
        guard.unlock();
    }
    else
    {
        guard.unlock();
        UaDiscovery discovery;
        ServiceSettings settings;
        ChannelSecurityInfo channelSecurity;
        result = discovery.getEndpoints(settings, url, channelSecurity, endpoints);
    }

    if (result.isNotGood())
    {
        outcome = "GetEndpoints with server failed";
    }
    else
    {
        // Stays null for a URL that starts with neither opc.tcp nor http. Every endpoint is then
        // skipped and the outcome remains that none matched.
        const char* profile = nullptr;
        if (url.like(UaString("opc.tcp%")))
        {
            profile = OpcUa_TransportProfile_UaTcp;
        }
        else if (url.like(UaString("http%")))
        {
            profile = OpcUa_TransportProfile_HttpsBinary;
        }
        for (OpcUa_UInt32 i = 0; i < endpoints.length(); i++)
        {
            const OpcUa_EndpointDescription& endpoint = endpoints[i];
            // Security mode, transport and policy must all agree. The first endpoint that fits
            // decides, and later ones are not looked at.
            if (UaStructureCore::enumValue(endpoint.SecurityMode) != mode || !profile || UaString(&endpoint.TransportProfileUri) != UaString(profile) ||
                UaString(&endpoint.SecurityPolicyUri) != policy)
            {
                continue;
            }
            UaByteString offered(endpoint.ServerCertificate);
            UaPkiCertificate offeredCertificate = UaPkiCertificate::fromDER(offered);
            UaPkiCertificate currentCertificate = UaPkiCertificate::fromDER(current);
            if (offeredCertificate == currentCertificate)
            {
                outcome = "Server certificate has not changed";
            }
            else if (offeredCertificate.extensionInfo().uri == currentCertificate.extensionInfo().uri)
            {
                outcome = "Found new Server certificate";
                newCertificate = offered;
            }
            else
            {
                outcome = "Server has different certificate but also different ApplicationInstanceUri";
                result = OpcUa_BadNoMatch;
            }
            break;
        }
    }
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::getNewServerCertificate - %s", outcome);
    return result;
}

// Callers need both outputs: a good status alone can also mean that nothing changed, and updated
// is true only after a different certificate was adopted. It takes sessionMutex itself, so it is
// called without the lock.
UaStatus UaSessionPrivate::getAndUpdateServerCertificate(bool& updated)
{
    updated = false;
    UaByteString certificate;
    UaStatus result = getNewServerCertificate(certificate);
    if (result.isBad())
    {
        UaSdkTrace::logWarning("UaSessionPrivate::getAndUpdateServerCertificate getNewServerCertificate failed [Session=%u]",
                               sessionNumber);
        return result;
    }
    // Nothing new to adopt; the status of the query is passed on while updated stays false.
    if (certificate.length() <= 0)
    {
        return result;
    }
    UaSdkTrace::logInfo("UaSessionPrivate::getAndUpdateServerCertificate new server certificate detected [Session=%u]",
                        sessionNumber);
    result = adoptNewServerCertificate(certificate);
    if (result.isBad())
    {
        UaSdkTrace::logWarning("UaSessionPrivate::getAndUpdateServerCertificate new server certificate not trusted [Session=%u]",
                               sessionNumber);
        return result;
    }
    // The pending mark is lifted only after the new certificate has been adopted, so a refused one
    // keeps blocking the connect in doReconnect.
    sessionMutex.lock();
    certificatePending = false;
    sessionMutex.unlock();
    updated = true;
    UaSdkTrace::logInfo("UaSessionPrivate::getAndUpdateServerCertificate new server certificate updated successfully [Session=%u]",
                        sessionNumber);
    return result;
}

} // namespace UaClientSdk
