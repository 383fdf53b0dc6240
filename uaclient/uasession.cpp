// UaSession: the object, the process-wide session registry, connect, disconnect, the secure
// channel and its state callback, request headers and the simple accessors.
#include <uaclient/uasession.h>

#include <cstring>

#include <opcua_clientapi.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <opcua_url.h>
#include <uabase/uasdktrace.h>
#include <uabase/uastacksetup.h>
#include <uabase/uathreadpool.h>
#include <uabase/uanumbertext.h>
#include <uaclient/uasubscription.h>
#include "ualaterelease_p.h"
#include "uareverseconnect_p.h"
#include "uasession_p.h"

namespace UaClientSdk {

namespace {

// Process-wide state shared by all sessions.
struct SessionRegistry
{
    // Guards the three fields below. It is separate from the mutex of a session, so creating or
    // destroying one session does not wait for service calls of another.
    UaMutex mutex;
    OpcUa_UInt32 sessionCount = 0;
    OpcUa_UInt32 lastSessionNumber = 0;
    UaThreadPool* threadPool = nullptr;
};

// Created on first use, which C++ makes safe against two threads arriving together. The object is
// not destroyed at process exit, so a session that lives in static storage can still reach the
// registry from its destructor.
SessionRegistry& registry()
{
    static SessionRegistry* s_registry = new SessionRegistry();
    return *s_registry;
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// The lock covers just the read of the pointer. The pool stays valid afterwards because the
// session asking is itself counted in sessionCount, and the pool is deleted when that count
// reaches zero; a pointer kept beyond the session's life would dangle.
UaThreadPool* UaSessionPrivate::threadPool()
{
    SessionRegistry& reg = registry();
    UaMutexGuard guard(&reg.mutex);
    return reg.threadPool;
}

// Lets callers skip the formatting of long data dumps, such as the connect settings in
// initSession, unless the SDK trace is switched on and its level reaches Data.
bool dataTraceActive()
{
    return UaSdkTrace::isSdkTraceEnabled() && UaTraceLog::activeLevel() >= UaTraceLog::Data;
}

// ================================================================================================
// BrowseParameters

BrowseParameters::BrowseParameters()
    : maxReferencesToReturn(0),
      browseDirection(OpcUa_BrowseDirection_Forward),
      referenceTypeId(OpcUaId_HierarchicalReferences, 0),
      includeSubtypes(OpcUa_True),
      nodeClassMask(0),
      resultMask(63)
{
    // The view is a plain struct of the C stack without a constructor: it needs this call before
    // its first use, and the matching Clear in the destructor to give back what it came to hold.
    OpcUa_ViewDescription_Initialize(&view);
}

BrowseParameters::~BrowseParameters()
{
    OpcUa_ViewDescription_Clear(&view);
}

// ================================================================================================
// UaSessionPrivate: construction and destruction

UaSessionPrivate::UaSessionPrivate()
    : callback(nullptr),
      sessionNumber(0),
      active(false),
      connectRunning(false),
      certificatePending(false),
      status(UaClient::Disconnected),
      serverState(7),
      applicationType(OpcUa_ApplicationType_Client),
      clientConnectionId(0),
      sessionTimeout(1200000.0),
      secureChannelLifetime(3600000),
      connectTimeout(5000),
      internalServiceTimeout(10000),
      publishTimeout(60000),
      sequenceGapWaitMs(500),
      watchdogTime(5000),
      watchdogTimeout(5000),
      automaticReconnect(true),
      retryInitialConnect(false),
      reverseConnectState(0),
      reverseConnect(nullptr),
      sessionActivated(false),
      initialConnectPending(false),
      reconnectNow(false),
      activationFailures(0),
      lastRequestHandle(1000000),
      channel(nullptr),
      subscriptionCount(0),
      publishSetPoint(0),
      publishLimit(100),
      publishCount(0),
      subscriptionsBeingCreated(0),
      secure(true),
      channelConnected(false),
      channelFree(true),
      transactionCount(0),
      typeDictionaryMode(0),
      dictionariesLoaded(false)
{
    // The limits are not in the initializer list above; they get their first values here, the same
    // ones that initSession restores before a connect.
    resetLimits();
    maxOperationsPerServiceCall = UaStackSetup::maxArrayLength();

    SessionRegistry& reg = registry();
    UaMutexGuard guard(&reg.mutex);
    // The first session of the process creates the pool that later ones share. Test and creation
    // sit under the registry mutex, so two sessions built at once cannot make two pools.
    if (!reg.threadPool)
    {
        reg.threadPool = new UaThreadPool(4, 30);
    }
    reg.sessionCount++;
    // The count falls again when a session goes, the number does not. After sessions 1 and 2, with
    // 1 destroyed, the next session gets number 3 while the count is back at 2, so trace lines of
    // different sessions are not mixed up.
    reg.lastSessionNumber++;
    sessionNumber = reg.lastSessionNumber;
}

// Tears down in dependency order: first the session thread ends, then running service calls, then
// the channel, then pending callback jobs, and at last the subscriptions and the share in the
// thread pool. Moving a step forward would take away something that a later one may still use.
UaSessionPrivate::~UaSessionPrivate()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaSessionPrivate [Session=%u]", sessionNumber);
    serverNonce.clear();

    // The flag is cleared under the mutex and its old value kept, as it decides below whether the
    // channel is disconnected before it is deleted. The wake-up comes after the change, so the
    // session thread finds the new value when it looks.
    sessionMutex.lock();
    bool wasActive = active;
    active = false;
    sessionMutex.unlock();
    wakeSessionThread();

    // Waits without a practical time limit, since the thread works on this object and must not
    // outlive it.
    joinWithTimeout(0xFFFFFFFFu);
    reverseConnectStopWaiting(this);
    waitForTransactionCompletion();

    if (channel)
    {
        if (wasActive)
        {
            UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Disconnect");
            OpcUa_StatusCode ret = OpcUa_Channel_Disconnect(channel);
            UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Disconnect [ret=0x%lx]", (unsigned long)ret);
        }
        UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Delete");
        OpcUa_Channel_Delete(&channel);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Delete");
    }
    // Comes after the channel is gone and before the subscriptions are deleted, so that jobs
    // already queued do not run against freed subscription objects.
    waitForCallbackJobs();

    // Subscription objects still held (the session was never disconnected) go with it.
    std::list<UaSubscription*> remaining;
    // Both lists are emptied into one: subscriptions still in use, and those that disconnect moved
    // to retiredSubscriptions instead of deleting. This destructor is where the retired ones are
    // freed.
    remaining.swap(subscriptions);
    remaining.splice(remaining.end(), retiredSubscriptions);
    for (UaSubscription* subscription : remaining)
    {
        delete subscription;
    }

    SessionRegistry& reg = registry();
    UaMutexGuard guard(&reg.mutex);
    reg.sessionCount--;
    // The last session takes the pool with it, and resetting the pointer lets the next constructor
    // build a new one. The registry mutex is held throughout, so a session created meanwhile waits
    // and then sees either a live pool or none.
    if (reg.sessionCount == 0)
    {
        delete reg.threadPool;
        reg.threadPool = nullptr;
    }
    UaSdkTrace::logCtorDtor("<-- Dtor UaSessionPrivate");
}

// Sets the operation limits to what this process allows, as a starting point until values of a
// server are known. Most follow the stack's array length: if that is 10000, maxNodesPerRead,
// maxNodesPerWrite and maxNodesPerBrowse all start at 10000. It takes no lock; initSession calls
// it with sessionMutex held.
void UaSessionPrivate::resetLimits()
{
    OpcUa_UInt32 arrayLength = UaStackSetup::maxArrayLength();
    maxArrayLength = arrayLength;
    maxNodesPerRead = arrayLength;
    maxBrowseContinuationPoints = 100;
    maxByteStringLength = UaStackSetup::maxByteStringLength();
    maxHistoryContinuationPoints = 100;
    maxQueryContinuationPoints = 100;
    maxStringLength = UaStackSetup::maxStringLength();
    minSupportedSampleRate = 0;
    maxMonitoredItemsPerCall = arrayLength;
    maxNodesPerBrowse = arrayLength;
    maxNodesPerHistoryReadData = arrayLength;
    maxNodesPerHistoryReadEvents = arrayLength;
    maxNodesPerHistoryUpdateData = arrayLength;
    maxNodesPerHistoryUpdateEvents = arrayLength;
    maxNodesPerMethodCall = arrayLength;
    maxNodesPerNodeManagement = arrayLength;
    maxNodesPerRegisterNodes = arrayLength;
    maxNodesPerTranslateBrowsePathsToNodeIds = arrayLength;
    maxNodesPerWrite = arrayLength;
}

// ================================================================================================
// UaSession: construction

UaSession::UaSession() : d(new UaSessionPrivate()), isOwner(true)
{
    UaSdkTrace::logCtorDtor("Ctor UaSession [Session=%u]", d->sessionNumber);
}

// A copy shares the private part and adds a reference, but is not the owner: destroying it leaves
// the connection up. State changes made through a copy, such as disconnect, hit the original too.
UaSession::UaSession(const UaSession& other) : CertificateValidationCallback(), d(other.d), isOwner(false)
{
    d->incrementRefCount();
    UaSdkTrace::logCtorDtor("Ctor UaSession as copy [Session=%u]", d->sessionNumber);
}

// Wraps an existing private part in the same way as a copy, with its own reference and without
// ownership.
UaSession::UaSession(UaSessionPrivate* sessionPrivate) : d(sessionPrivate), isOwner(false)
{
    d->incrementRefCount();
    UaSdkTrace::logCtorDtor("Ctor UaSession as copy [Session=%u]", d->sessionNumber);
}

UaSession::~UaSession()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaSession [Session=%u]", d->sessionNumber);
    // Just the owning object disconnects, and it does so before giving up its reference. If copies
    // still exist, the private part lives on in disconnected state until the last of them drops
    // its reference.
    if (isOwner)
    {
        d->sessionMutex.lock();
        bool wasActive = d->active;
        d->sessionMutex.unlock();
        if (wasActive)
        {
            ServiceSettings settings;
            disconnect(settings, OpcUa_True);
        }
    }
    d->decrementRefCount();
    UaSdkTrace::logCtorDtor("<-- Dtor UaSession");
}

// ================================================================================================
// initSession

UaStatus UaSessionPrivate::initSession(const UaString& sURL, SessionConnectInfo& connectInfo,
                                       SessionSecurityInfo& securityInfoIn, UaSessionCallback* pCallback,
                                       CertificateValidationCallback* validationCallback)
{
    // Checks the server certificate and takes over the connect settings, without touching the
    // network itself through the channel. Both connect and beginConnect run it after setting
    // connectRunning and stop on a bad result. The settings objects are passed by reference, so a
    // change to securityInfoIn is visible to the caller.
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::initSession [Session=%u]", sessionNumber);
    UaStatus result;

    if (dataTraceActive())
    {
        static const char* modeNames[] = {"None", "Sign", "SignAndEncrypt"};
        static const char* dictionaryModes[] = {"FirstUse", "Manual", "Connect", "Reconnect"};
        UaSdkTrace::logData("UaSession::connect - using endpoint %s", sURL.utf8Text());
        UaSdkTrace::logData("    SessionConnectInfo");
        UaSdkTrace::logData("        ApplicationUri: %s", connectInfo.ApplicationUri.utf8Text());
        UaSdkTrace::logData("        ApplicationName: %s", connectInfo.ApplicationName.utf8Text());
        UaSdkTrace::logData("        ProductUri: %s", connectInfo.ProductUri.utf8Text());
        UaSdkTrace::logData("        SessionName: %s", connectInfo.SessionName.utf8Text());
        UaSdkTrace::logData("        SessionTimeout: %s", UaNumberText::doubleText(connectInfo.SessionTimeout).c_str());
        UaSdkTrace::logData("        SecureChannelLifetime: %u", connectInfo.SecureChannelLifetime);
        UaSdkTrace::logData("        ConnectTimeout: %u", connectInfo.ConnectTimeout);
        UaSdkTrace::logData("        PublishTimeout: %u", connectInfo.PublishTimeout);
        UaSdkTrace::logData("        WatchdogTime: %u", connectInfo.WatchdogTime);
        UaSdkTrace::logData("        WatchdogTimeout: %u", connectInfo.WatchdogTimeout);
        UaSdkTrace::logData("        AutomaticReconnect: %s", boolText(connectInfo.AutomaticReconnect));
        UaSdkTrace::logData("        RetryInitialConnect: %s", boolText(connectInfo.RetryInitialConnect));
        UaSdkTrace::logData("        MaxOperationsPerServiceCall: %u", connectInfo.MaxOperationsPerServiceCall);
        UaSdkTrace::logData("        AuditEntryId: %s", connectInfo.AuditEntryId.utf8Text());
        int mode = (int)connectInfo.TypeDictionaryMode;
        // The range test protects the four-entry name table; a value outside 0 to 3 is shown as
        // Invalid.
        UaSdkTrace::logData("        TypeDictionaryMode: %s", (mode >= 0 && mode <= 3) ? dictionaryModes[mode] : "Invalid");
        UaSdkTrace::logData("    SessionSecurityInfo");
        UaSdkTrace::logData("        DisableErrorCertificateIssuerRevocationUnknown: %s",
                            boolText(securityInfoIn.DisableErrorCertificateIssuerRevocationUnknown));
        UaSdkTrace::logData("        DisableErrorCertificateIssuerTimeInvalid: %s",
                            boolText(securityInfoIn.DisableErrorCertificateIssuerTimeInvalid));
        UaSdkTrace::logData("        DisableErrorCertificateRevocationUnknown: %s",
                            boolText(securityInfoIn.DisableErrorCertificateRevocationUnknown));
        UaSdkTrace::logData("        DisableErrorCertificateTimeInvalid: %s",
                            boolText(securityInfoIn.DisableErrorCertificateTimeInvalid));
        int securityMode = (int)securityInfoIn.MessageSecurityMode;
        // The enumeration starts at 1 here while the table starts at 0: a mode of 2 reads
        // modeNames[1], which is Sign. Values outside 1 to 3 print no line.
        if (securityMode >= 1 && securityMode <= 3)
        {
            UaSdkTrace::logData("        MessageSecurityMode: %s", modeNames[securityMode - 1]);
        }
        UaSdkTrace::logData("        SecurityPolicy: %s", securityInfoIn.SecurityPolicy.utf8Text());
    }

    UaMutexGuard guard(&sessionMutex);
    // Derived from the security policy, not from the message security mode. It decides here
    // whether a certificate is required, and later whether a channel renewal checks it again.
    secure = securityInfoIn.SecurityPolicy != UaString(OpcUa_SecurityPolicy_None);

    if (securityInfoIn.ServerCertificate.length() > 0)
    {
        UaByteStringArray chain;
        UaStatus split = securityInfoIn.splitCertificateChain(securityInfoIn.ServerCertificate, chain);
        if (split.isGood() && chain.length() > 0)
        {
            // A server may send its certificate followed by those of its issuers in one
            // ByteString. From here on just the first, the server's own, is used, and the caller's
            // securityInfoIn is changed along with it.
            securityInfoIn.ServerCertificate = UaByteString(chain[0]);
        }
        else
        {
            UaSdkTrace::logError("Split server certificate chain failed with error '%s'", UA_SESSION_TEXT(split.statusCode()));
            result = split.isGood() ? UaStatus(OpcUa_BadCertificateInvalid) : split;
        }
    }

    // Stored ahead of the certificate check, because certificateVerificationError reads both
    // fields to ask the application about an error. Set later, the question would go to the
    // callback of an earlier connect or to none.
    callback = pCallback;
    clientConnectionId = connectInfo.ClientConnectionId;

    if (secure && securityInfoIn.CheckServerCertificate)
    {
        if (securityInfoIn.ServerCertificate.length() <= 0)
        {
            UaSdkTrace::logError(
                "Error: UaSessionPrivate::initSession - server certificate validation failed, no certificate was set");
            result = OpcUa_BadConfigurationError;
            UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::initSession [ret=0x%lx]", (unsigned long)result.statusCode());
            return result;
        }
        // The mutex has to be free during verification: validationCallback is the UaSession, whose
        // certificateVerificationError locks sessionMutex and then calls into the application.
        // Held here, the two would meet on the same thread.
        guard.unlock();
        UaStatus validation = securityInfoIn.verifyServerCertificate(validationCallback);
        if (validation.isBad())
        {
            UaSdkTrace::logError("Server certificate validation failed with error '%s'",
                                 UA_SESSION_TEXT(validation.statusCode()));
            UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::initSession [ret=0x%lx]",
                                       (unsigned long)validation.statusCode());
            return validation;
        }
        result = validation;
        guard.lock(&sessionMutex);
    }

    // From here the new settings replace the old. A certificate that was refused has already left
    // the method above, so the stored security settings are then still the earlier ones.
    securityInfo = securityInfoIn;
    endpointUrl = sURL;
    applicationUri = connectInfo.ApplicationUri;
    applicationName = connectInfo.ApplicationName;
    productUri = connectInfo.ProductUri;
    sessionName = connectInfo.SessionName;
    applicationType = connectInfo.ApplicationType;
    sessionTimeout = connectInfo.SessionTimeout;
    // One entry more than the additional locales, with the main locale in front: two additional
    // ids give three entries, LocaleId at index 0 and the others at 1 and 2. The order matters, as
    // OPC UA reads the list by preference.
    localeIds.allocate(connectInfo.AdditionalLocaleIds.length() + 1);
    connectInfo.LocaleId.copyOut(&localeIds[0]);
    for (OpcUa_UInt32 i = 0; i < connectInfo.AdditionalLocaleIds.length(); i++)
    {
        OpcUa_String_StrnCpy(&localeIds[i + 1], &connectInfo.AdditionalLocaleIds[i], OPCUA_STRING_LENDONTCARE);
    }
    secureChannelLifetime = connectInfo.SecureChannelLifetime;
    connectTimeout = connectInfo.ConnectTimeout;
    internalServiceTimeout = connectInfo.InternalServiceCallTimeout;
    publishTimeout = connectInfo.PublishTimeout;
    watchdogTime = connectInfo.WatchdogTime;
    automaticReconnect = connectInfo.AutomaticReconnect;
    retryInitialConnect = connectInfo.RetryInitialConnect;
    if (connectInfo.AlternativeEndpointUrls.length() > 0)
    {
        alternativeEndpointUrls = connectInfo.AlternativeEndpointUrls;
    }
    serverUri = connectInfo.ServerUri;
    watchdogTimeout = connectInfo.WatchdogTimeout;
    OpcUa_UInt32 processLimit = UaStackSetup::maxArrayLength();
    maxOperationsPerServiceCall = connectInfo.MaxOperationsPerServiceCall;
    // Zero stands for no wish of the caller, and more than the process can encode is cut down.
    // With a process limit of 1000, both 0 and 5000 become 1000, while 200 is kept.
    if (maxOperationsPerServiceCall == 0 || maxOperationsPerServiceCall > processLimit)
    {
        maxOperationsPerServiceCall = processLimit;
    }
    typeDictionaryMode = (OpcUa_UInt32)connectInfo.TypeDictionaryMode;
    auditEntryId = connectInfo.AuditEntryId;
    discoveryEndpoints = connectInfo.EndpointDescriptions;
    // The limits and the namespaces of a server connected before do not apply to this one.
    resetLimits();
    namespaceTable.removeAll();

    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::initSession [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

// ================================================================================================
// connect, beginConnect

UaStatus UaSessionPrivate::openSession()
{
    // Runs the three steps in the order OPC UA asks for: secure channel, CreateSession,
    // ActivateSession. A step that is not good keeps the next from running, and its status is the
    // result. Errors in the channel step have already been reported to the application by
    // connectChannel.
    UaStatus result = connectChannel();
    if (result.isGood())
    {
        result = createSession();
    }
    if (result.isGood())
    {
        sessionMutex.lock();
        ServiceSettings settings;
        settings.CallTimeout = connectTimeout;
        sessionMutex.unlock();
        result = activateSession(settings);
        // The server already holds a session at this point, so one that was not activated, an
        // uncertain status included, is closed rather than left to time out there. The status of
        // the close is dropped; the caller gets that of the activation.
        if (result.isNotGood())
        {
            ServiceSettings closeSettings;
            sessionMutex.lock();
            closeSettings.CallTimeout = connectTimeout;
            sessionMutex.unlock();
            closeSession(closeSettings, OpcUa_True);
        }
    }
    return result;
}

// Connects on the calling thread and ends in one of three ways: connected, with the session thread
// started; not connected but active, with that thread retrying; or failed, with the session back
// to disconnected. Certificate errors and status changes reach the application through callbacks
// made before this method returns.
UaStatus UaSession::connect(const UaString& sURL, SessionConnectInfo& sessionConnectInfo,
                            SessionSecurityInfo& sessionSecurityInfo, UaSessionCallback* pSessionCallback)
{
    UaSdkTrace::logProgramFlow("--> UaSession::connect URL=%s [Session=%u]", sURL.utf8Text(), d->sessionNumber);
    {
        UaMutexGuard guard(&d->sessionMutex);
        // An active session may be one that is still trying to connect, not just one with a
        // working channel. Test and setting of connectRunning share one lock, so of two threads
        // calling at once a single one goes on.
        if (d->active)
        {
            UaSdkTrace::logProgramFlow("<-- UaSession::connect [ret=OpcUa_BadInternalError] - Server already connected");
            return OpcUa_BadInternalError;
        }
        if (d->connectRunning)
        {
            UaSdkTrace::logProgramFlow("<-- UaSession::connect [ret=OpcUa_BadInvalidState] - connect already running");
            return OpcUa_BadInvalidState;
        }
        if (sessionConnectInfo.UseReverseConnect)
        {
            UaSdkTrace::logProgramFlow(
                "<-- UaSession::connect [ret=OpcUa_BadInvalidArgument] - reverse connect not possible with sync connect");
            return OpcUa_BadInvalidArgument;
        }
        d->connectRunning = true;
    }
    // Until the outcome is settled (channel disconnected, callbacks made) no other connect starts.
    struct ConnectEnd
    {
        // The end marker takes sessionMutex in its destructor. It is declared before the later
        // `guard`, so it is destroyed after it, and the lock is free again by then on every return
        // path.
        UaSessionPrivate* d;
        ~ConnectEnd()
        {
            UaMutexGuard guard(&d->sessionMutex);
            d->connectRunning = false;
        }
    } connectEnd{d};

    UaStatus result = d->initSession(sURL, sessionConnectInfo, sessionSecurityInfo, pSessionCallback, this);
    if (result.isBad())
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::connect [ret=0x%lx] - initSession failed",
                                   (unsigned long)result.statusCode());
        return result;
    }

    result = d->openSession();

    UaMutexGuard guard(&d->sessionMutex);
    UaSessionCallback* pCallback = d->callback;
    OpcUa_UInt32 connectionId = sessionConnectInfo.ClientConnectionId;
    if (result.isGood())
    {
        // State is written under the lock before anything is announced, so an application that
        // asks for connectionStatus from inside the callback already sees Connected.
        d->active = true;
        d->certificatePending = false;
        d->status = UaClient::Connected;
        d->serverState = 0;
        d->clientConnectionId = connectionId;
        // The steps that follow make service calls or run application code. The latter may use the
        // accessors below, which lock the same mutex.
        guard.unlock();
        d->updateNamespaceTable();
        d->loadDictionariesAfterConnect(false);
        if (pCallback)
        {
            UaSdkTrace::logInterfaceCall("CALL SessionCallback::connectionStatusChanged (Connected) [Session=%u]",
                                         d->sessionNumber);
            pCallback->connectionStatusChanged(connectionId, UaClient::Connected);
            UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectionStatusChanged");
        }
        // The session thread starts after the Connected callback has returned, so its first work
        // does not overlap with that report.
        d->start();
    }
    else if (result.isUncertain() || d->retryInitialConnect)
    {
        // disconnectChannel locks the mutex itself and so has to be called without it.
        guard.unlock();
        d->disconnectChannel();
        // Replaces the failure, since the connect goes on in the background. The code counts as
        // good, so a caller that needs a working connection right away must look at the exact
        // status or at connectionStatus. A refused first connect with RetryInitialConnect set
        // returns this value.
        result = OpcUa_GoodCompletesAsynchronously;
        guard.lock(&d->sessionMutex);
        d->active = true;
        // The session thread retries until the first connect succeeds, also without automatic
        // reconnect (before, it ended such a session at once).
        d->initialConnectPending = true;
        d->status = UaClient::ConnectionErrorApiReconnect;
        d->serverState = 7;
        d->clientConnectionId = connectionId;
        d->reconnectNow = false;
        guard.unlock();
        if (pCallback)
        {
            UaSdkTrace::logInterfaceCall(
                "CALL SessionCallback::connectionStatusChanged (ConnectionErrorApiReconnect) [Session=%u]",
                d->sessionNumber);
            pCallback->connectionStatusChanged(connectionId, UaClient::ConnectionErrorApiReconnect);
            UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectionStatusChanged");
        }
        d->start();
    }
    else
    {
        // No session thread was started in this branch, so nothing retries. The channel is
        // released after unlocking and the error of openSession is returned.
        d->active = false;
        d->status = UaClient::Disconnected;
        guard.unlock();
        d->disconnectChannel();
    }

    // Hands the stored endpoints back to the caller, who can pass them in again on the next
    // connect. A list the caller supplied is left alone. The asynchronous outcome counts as good
    // here, and then the list may still be empty.
    if (result.isGood() && sessionConnectInfo.EndpointDescriptions.length() == 0)
    {
        sessionConnectInfo.EndpointDescriptions = endpointDescriptions();
    }
    UaSdkTrace::logProgramFlow("<-- UaSession::connect [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

// Validates and stores the settings, then leaves all network work to the session thread and
// returns. A good result means that the attempt has begun; the outcome reaches the application
// through its callback. Reverse connect, where the server opens the connection, is possible in
// this variant alone.
UaStatus UaSession::beginConnect(const UaString& sURL, SessionConnectInfo& sessionConnectInfo,
                                 SessionSecurityInfo& sessionSecurityInfo, UaSessionCallback* pSessionCallback)
{
    UaSdkTrace::logProgramFlow("--> UaSession::beginConnect URL=%s [Session=%u]", sURL.utf8Text(), d->sessionNumber);
    {
        UaMutexGuard guard(&d->sessionMutex);
        if (d->active)
        {
            UaSdkTrace::logProgramFlow("<-- UaSession::beginConnect [ret=OpcUa_BadInternalError] - Server already connected");
            return OpcUa_BadInternalError;
        }
        if (d->connectRunning)
        {
            UaSdkTrace::logProgramFlow("<-- UaSession::beginConnect [ret=OpcUa_BadInvalidState] - connect already running");
            return OpcUa_BadInvalidState;
        }
        // This tests the server's URL by prefix, the percent sign matching the rest. The listen
        // URL is tested separately below, with the stack's parser.
        if (sessionConnectInfo.UseReverseConnect && !sURL.like(UaString("opc.tcp%")))
        {
            UaSdkTrace::logProgramFlow(
                "<-- UaSession::beginConnect [ret=OpcUa_BadInvalidArgument] - reverse connect only possible with UaTcp");
            return OpcUa_BadInvalidArgument;
        }
        // A listen URL that cannot be listened on would leave the session waiting for ever.
        OpcUa_ParsedUrl listenUrl;
        // The short-circuit order matters: the listen URL is parsed when reverse connect was asked
        // for, and Scheme is read after a parse that did not fail. Otherwise listenUrl would be
        // read without having been filled.
        if (sessionConnectInfo.UseReverseConnect &&
            (OpcUa_IsBad(OpcUa_Url_Parse(sessionConnectInfo.ReverseConnectUrl.utf8Text(), &listenUrl)) ||
             listenUrl.Scheme != OpcUa_UrlScheme_OpcTcp))
        {
            UaSdkTrace::logProgramFlow(
                "<-- UaSession::beginConnect [ret=OpcUa_BadInvalidArgument] - reverse connect URL is not opc.tcp");
            return OpcUa_BadInvalidArgument;
        }
        d->connectRunning = true;
    }
    UaStatus result = d->initSession(sURL, sessionConnectInfo, sessionSecurityInfo, pSessionCallback, this);
    UaMutexGuard guard(&d->sessionMutex);
    // From here the session is active (or the call failed): a further connect meets `active`.
    d->connectRunning = false;
    if (result.isBad())
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::beginConnect [ret=0x%lx] - initSession failed",
                                   (unsigned long)result.statusCode());
        return result;
    }
    if (sessionConnectInfo.UseReverseConnect)
    {
        // State 1 is the one that disconnects and failed attempts fall back to. The channel
        // callback expects state 2 when the server's connection arrives and moves it on to 3; zero
        // means that reverse connect is not in use.
        d->reverseConnectState = 1;
    }
    d->reverseUrl = sessionConnectInfo.ReverseConnectUrl;
    // The flags tell the session thread that a first connect is due at once. They are set under
    // the lock and before start, so the thread cannot begin with the old values.
    d->initialConnectPending = true;
    d->reconnectNow = true;
    d->active = true;
    d->status = UaClient::ConnectionErrorApiReconnect;
    d->clientConnectionId = sessionConnectInfo.ClientConnectionId;
    guard.unlock();
    d->start();
    UaSdkTrace::logProgramFlow("<-- UaSession::beginConnect [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

// The session thread (run) is in uasession_thread.cpp.

void UaSessionPrivate::receivedReverseConnect(OpcUa_Void* hChannel, const UaString&, const UaString&)
{
    reverseConnectHandOver(this, (OpcUa_Channel)hChannel);
}

// ================================================================================================
// The secure channel

UaStatus UaSessionPrivate::connectChannel()
{
    // Opens the secure channel, at the configured URL or at an alternative one, and records what
    // the server granted. Entered without sessionMutex; the lock is dropped around the calls that
    // block or run application code.
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::connectChannel [Session=%u]", sessionNumber);
    UaMutexGuard guard(&sessionMutex);
    UaString url = endpointUrl;
    // A channel that is not free belongs to an earlier connection. It is disconnected first, with
    // the mutex released for that call, and the flag is read again after relocking; if it is still
    // in use the connect is refused instead of using the handle twice.
    if (!channelFree)
    {
        guard.unlock();
        disconnectChannel();
        guard.lock(&sessionMutex);
        if (!channelFree)
        {
            UaSdkTrace::logError("UaSessionPrivate::connectChannel: Channel still in use hChannel = 0x%p", channel);
            return OpcUa_BadInvalidState;
        }
    }
    // The handle is null on the first connect, after a full disconnect, and when an earlier
    // replacement could not be created. In the other cases the existing object is used again.
    if (!channel)
    {
        UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Create");
        OpcUa_StatusCode ret = OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Create [ret=0x%lx]", (unsigned long)ret);
        if (OpcUa_IsBad(ret))
        {
            UaSdkTrace::logProgramFlow(
                "<-- UaSessionPrivate::connectChannel - failed to create channel object [ret=0x%lx]", (unsigned long)ret);
            return ret;
        }
    }

    UaStatus result;
    OpcUa_UInt32 alternative = 0;
    // One pass per URL: endpointUrl first, then the alternatives in order. With two alternatives
    // there are at most three attempts, and the first good one ends the loop. A URL that does not
    // parse also moves on to the next. If none works, the result is that of the last attempt.
    for (;;)
    {
        result = OpcUa_Good;
        const char* profile = nullptr;
        // the SDK validates the server certificate before it connects: the channel takes no PKI
        OpcUa_Void* pkiConfig = nullptr;
        OpcUa_ParsedUrl parsedUrl;
        OpcUa_StatusCode parsed = OpcUa_Url_Parse(url.utf8Text(), &parsedUrl);
        if (OpcUa_IsGood(parsed) && parsedUrl.Scheme == OpcUa_UrlScheme_OpcTcp)
        {
            profile = OpcUa_TransportProfile_UaTcp;
        }
        else if (OpcUa_IsGood(parsed))
        {
            profile = OpcUa_TransportProfile_HttpsBinary; /* the channel refuses it with BadNotSupported */
        }
        else
        {
            result = parsed; /* what the stack's parser refuses */
        }
        if (profile)
        {
            // Everything the connect needs is taken from the members while the lock is held,
            // because it is given up for the call and the members could change meanwhile.
            OpcUa_Channel hChannel = channel;
            // The channel keeps its own copies; these live until Connect returns.
            UaByteString clientCertificate = securityInfo.ClientCertificate;
            UaByteString serverCertificate = securityInfo.ServerCertificate;
            OpcUa_Key* privateKey = securityInfo.privateKey();
            UaString policy = securityInfo.SecurityPolicy;
            OpcUa_MessageSecurityMode mode = securityInfo.MessageSecurityMode;
            UaString audit = auditEntryId;
            OpcUa_Int32 lifetime = (OpcUa_Int32)secureChannelLifetime;
            OpcUa_UInt32 timeout = connectTimeout;
            // Connect can block for up to the connect timeout, and the channel's state callback
            // locks the same mutex. Holding it here would stall the accessors and that callback.
            guard.unlock();
            OpcUa_Channel_SecurityToken* token = nullptr;
            UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Connect [Session=%u]", sessionNumber);
            result = OpcUa_Channel_Connect(hChannel, url.utf8Text(), profile, channelConnectionStateChanged, this,
                                           clientCertificate, privateKey, serverCertificate, pkiConfig, policy, lifetime,
                                           mode, audit, &token, timeout);
            UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Connect [ret=0x%lx]", (unsigned long)result.statusCode());
            guard.lock(&sessionMutex);
            if (result.isGood())
            {
                // The server may grant another lifetime than was asked for. If 3600000 was
                // requested and 600000 granted, the member holds 600000 from now on; it is what
                // revisedSecureChannelLifetime reports and what a reconnect requests.
                if (token && token->eTokenType == OpcUa_Channel_TokenType_SecureChannel && token->Token.SecureChannelToken)
                {
                    secureChannelLifetime = token->Token.SecureChannelToken->RevisedLifetime;
                }
                channelConnected = true;
                channelFree = false;
                connectedEndpointUrl = url;
                break;
            }
        }
        if (alternative < alternativeEndpointUrls.length())
        {
            url = UaString(&alternativeEndpointUrls[alternative]);
            alternative++;
            continue;
        }
        break;
    }
    // Copied under the lock, because the callback runs without it and disconnect sets the member
    // to null.
    UaSessionCallback* pCallback = callback;
    OpcUa_UInt32 connectionId = clientConnectionId;
    guard.unlock();
    if (result.isBad() && pCallback)
    {
        UaSdkTrace::logInterfaceCall("CALL SessionCallback::connectError (OpenSecureChannel, %s) [Session=%u]",
                                     UA_SESSION_TEXT(result.statusCode()), sessionNumber);
        // Sent once, after the last URL has failed, not per attempt. The answer of the application
        // is not used: a channel that did not open cannot be accepted.
        pCallback->connectError(connectionId, UaClient::OpenSecureChannel, result, false);
        UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectError");
    }
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::connectChannel [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

// Brings the channel down and marks it free, in one of four ways: nothing was connected; the
// handle is parked for a late CreateSession answer; the disconnect succeeded; or it failed and the
// channel object is replaced. Must be called without sessionMutex, which it locks itself.
void UaSessionPrivate::disconnectChannel()
{
    sessionMutex.lock();
    // Reading and clearing the flag in one locked step makes sure that of two threads arriving
    // together a single one disconnects. The other finds the flag false and takes the short way
    // out below.
    bool wasConnected = channelConnected;
    channelConnected = false;
    OpcUa_Channel hChannel = channel;
    sessionMutex.unlock();
    if (!wasConnected || !hChannel)
    {
        sessionMutex.lock();
        channelFree = true;
        if (reverseConnectState != 0)
        {
            reverseConnectState = 1;
        }
        sessionMutex.unlock();
        return;
    }
    if (LateRelease::park(hChannel))
    {
        // A session the server may still create for a timed-out CreateSession is closed on this
        // channel once it answers: the channel stays open for that, and the next connect takes a
        // new one.
        OpcUa_Channel fresh = nullptr;
        OpcUa_StatusCode created = OpcUa_Channel_Create(&fresh, OpcUa_Channel_SerializerType_Binary);
        UaMutexGuard guard(&sessionMutex);
        // The parked handle is dropped from the session here, so nothing later disconnects or
        // deletes it through this member. If no new channel could be made, null is stored and
        // connectChannel creates one.
        channel = OpcUa_IsGood(created) ? fresh : nullptr;
        channelFree = true;
        if (reverseConnectState != 0)
        {
            reverseConnectState = 1;
        }
        return;
    }
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Disconnect [Session=%u]", sessionNumber);
    OpcUa_StatusCode ret = OpcUa_Channel_Disconnect(hChannel);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Disconnect [ret=0x%lx]", (unsigned long)ret);
    UaMutexGuard guard(&sessionMutex);
    channelFree = true;
    // BadInvalidState is taken as good enough: the channel was not connected any more, which is
    // the state wanted, and the object can be used again.
    if (OpcUa_IsGood(ret) || ret == OpcUa_BadInvalidState)
    {
        if (reverseConnectState != 0)
        {
            reverseConnectState = 1;
        }
        return;
    }
    UaSdkTrace::logError("Error OpcUa_Channel_Disconnect failed [ret=0x%lx]", (unsigned long)ret);
    // The next connect starts from a fresh channel object.
    OpcUa_Channel broken = channel;
    // Cleared under the lock before the object is deleted, so no other thread can pick up the
    // handle of a channel that is about to vanish.
    channel = nullptr;
    guard.unlock();
    if (broken)
    {
        OpcUa_Channel_Delete(&broken);
    }
    OpcUa_Channel fresh = nullptr;
    // If this fails the member stays null, and the next connectChannel tries again to create a
    // channel.
    if (OpcUa_IsGood(OpcUa_Channel_Create(&fresh, OpcUa_Channel_SerializerType_Binary)))
    {
        guard.lock(&sessionMutex);
        channel = fresh;
    }
}

// State callback of the channel, registered by connectChannel with the UaSessionPrivate as
// callback data. It follows a lost or incoming connection, asks the application about peer
// certificates, and checks the server certificate again on renewal. Application code is called
// with sessionMutex released.
OpcUa_StatusCode UaSessionPrivate::channelConnectionStateChanged(OpcUa_Channel, OpcUa_Void* pCallbackData,
                                                                 OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus,
                                                                 OpcUa_Channel_SecurityToken* pSecurityToken)
{
    UaSessionPrivate* d = static_cast<UaSessionPrivate*>(pCallbackData);
    if (!d)
    {
        return OpcUa_Good;
    }
    UaSdkTrace::logProgramFlow("--> UaSession_ChannelConnectionStateChanged uStatus=0x%lx event=%u", (unsigned long)uStatus,
                               (unsigned)eEvent);
    // Stays Good for the other events; VerifyCertificate alone may change it.
    OpcUa_StatusCode answer = OpcUa_Good;
    switch (eEvent)
    {
    case eOpcUa_Channel_Event_Disconnected:
    {
        UaSdkTrace::logInfo("UaSession_ChannelConnectionStateChanged to Disconnected [Session=%u]", d->sessionNumber);
        UaMutexGuard guard(&d->sessionMutex);
        // Both flags change together, so the next connectChannel finds a free channel. The session
        // thread is woken to react to the loss at once instead of at its next turn.
        d->channelConnected = false;
        d->channelFree = true;
        if (d->reverseConnectState != 0)
        {
            d->reverseConnectState = 1;
        }
        d->wakeSessionThread();
        break;
    }
    case eOpcUa_Channel_Event_VerifyCertificate:
    {
        d->sessionMutex.lock();
        UaSessionCallback* pCallback = d->callback;
        OpcUa_UInt32 connectionId = d->clientConnectionId;
        d->sessionMutex.unlock();
        // The application is asked when the channel reports a bad status for the certificate and a
        // callback exists. Without one the answer stays Good.
        if (OpcUa_IsBad(uStatus) && pCallback)
        {
            UaByteString peer;
            // The token is a union: eTokenType has to name the peer certificate before that member
            // is read. If it does not, the application is asked with an empty certificate.
            if (pSecurityToken && pSecurityToken->eTokenType == OpcUa_Channel_TokenType_PeerCertificate &&
                pSecurityToken->Token.PeerCertificate)
            {
                peer = *pSecurityToken->Token.PeerCertificate;
            }
            UaSdkTrace::logInterfaceCall("CALL SessionCallback::sslCertificateValidationFailed [Status=0x%08x, Session=%u]",
                                         (unsigned)uStatus, d->sessionNumber);
            bool accept = pCallback->sslCertificateValidationFailed(connectionId, UaStatusCode(uStatus), peer);
            UaSdkTrace::logInterfaceCall("DONE SessionCallback::sslCertificateValidationFailed");
            // Acceptance is expressed by BadContinue and refusal by Good, so the value does not
            // read like an ordinary status.
            answer = accept ? OpcUa_BadContinue : OpcUa_Good;
        }
        break;
    }
    case eOpcUa_Channel_Event_Connected:
    case eOpcUa_Channel_Event_Renewed:
    {
        UaMutexGuard guard(&d->sessionMutex);
        // State 2 marks a connection the server is expected to open. An ordinary connect passes
        // by, since connectChannel sets the flags itself when its call returns.
        if (eEvent == eOpcUa_Channel_Event_Connected && d->reverseConnectState == 2)
        {
            if (OpcUa_IsGood(uStatus))
            {
                d->channelConnected = true;
                d->channelFree = false;
                // Besides the new state, reconnectNow and the wake-up make the session thread
                // carry on at once, on the channel that is now open.
                d->reverseConnectState = 3;
                d->reconnectNow = true;
                d->wakeSessionThread();
            }
            else
            {
                d->reverseConnectState = 1;
                UaSessionCallback* pCallback = d->callback;
                OpcUa_UInt32 connectionId = d->clientConnectionId;
                // The pointer and the id were copied before this, as the application is called
                // without the lock.
                guard.unlock();
                if (pCallback)
                {
                    pCallback->connectError(connectionId, UaClient::OpenSecureChannel, UaStatus(uStatus), false);
                }
                guard.lock(&d->sessionMutex);
            }
            // The server's connection arrived: the session no longer waits at the listener.
            guard.unlock();
            reverseConnectStopWaiting(d);
            guard.lock(&d->sessionMutex);
        }
        if (!pSecurityToken || OpcUa_IsBad(uStatus))
        {
            break;
        }
        if (pSecurityToken->eTokenType == OpcUa_Channel_TokenType_SecureChannel && pSecurityToken->Token.SecureChannelToken)
        {
            d->secureChannelLifetime = pSecurityToken->Token.SecureChannelToken->RevisedLifetime;
        }
        // A new connection is finished here, with just the lifetime taken over. Everything below
        // concerns renewal, when the certificate has to stand up again in a session that may have
        // been running for a long time.
        if (eEvent != eOpcUa_Channel_Event_Renewed)
        {
            break;
        }
        // Needed when the channel is secured, or when the user token is of type 1 and the error
        // about an untrusted password certificate is not switched off. With policy None and that
        // error switched off, the renewal passes without a check.
        bool recheck = d->secure || (d->securityInfo.userIdentityTokenType() == 1 &&
                                     !d->securityInfo.DisableErrorPasswordCertificateUntrusted);
        if (!recheck)
        {
            break;
        }
        bool accepted = true;
        UaSessionCallback* pCallback = d->callback;
        OpcUa_UInt32 connectionId = d->clientConnectionId;
        if (d->securityInfo.CheckServerCertificate)
        {
            // Verified on a copy: the channel may read the session's store record meanwhile.
            SessionSecurityInfo copy = d->securityInfo;
            guard.unlock();
            // No callback is passed, so certificateVerificationError is not involved. That is why
            // the disabled errors and the question to the application are dealt with right here,
            // in the same order as there.
            UaStatus validation = copy.verifyServerCertificate(nullptr);
            if (validation.isBad() && !copy.isCertificateErrorDisabled(validation.statusCode()))
            {
                // Without a callback nobody can override the error, so the renewal counts as not
                // accepted.
                accepted = pCallback &&
                           pCallback->connectError(connectionId, UaClient::CertificateValidation, validation, true);
                if (!accepted)
                {
                    UaSdkTrace::logError(
                        "UaSession_ChannelConnectionStateChanged Renew - certificate validation failed%s [Session=%u]",
                        pCallback ? " - not overridden" : "", d->sessionNumber);
                }
            }
            guard.lock(&d->sessionMutex);
        }
        else if (pCallback)
        {
            SessionSecurityInfo copy = d->securityInfo;
            guard.unlock();
            // With checking switched off, the SDK does not judge the certificate; the application
            // is asked to confirm it, on a copy of the settings made under the lock.
            accepted = pCallback->confirmServerCertificateChange(connectionId, copy);
            if (!accepted)
            {
                UaSdkTrace::logError(
                    "UaSession_ChannelConnectionStateChanged Renew - certificate validation with application failed [Session=%u]",
                    d->sessionNumber);
            }
            guard.lock(&d->sessionMutex);
        }
        if (!accepted)
        {
            // The refusal is just noted here; the channel is not closed inside its own callback. A
            // successful connect and a disconnect clear the flag again.
            d->certificatePending = true;
        }
        break;
    }
    default:
        break;
    }
    UaSdkTrace::logProgramFlow("<-- UaSession_ChannelConnectionStateChanged");
    return answer;
}

// ================================================================================================
// Request header, CloseSession, waiting for calls

void UaSessionPrivate::fillRequestHeader(const ServiceSettings& serviceSettings, OpcUa_RequestHeader& header,
                                         UaNodeId& token)
{
    // The header gets a plain struct copy that shares memory with `token`. So `token` has to live
    // until the request is done, and the header must not be cleared while it still holds the
    // borrowed id. The caller holds sessionMutex, because authenticationToken is read.
    token = authenticationToken;
    header.AuthenticationToken = *static_cast<const OpcUa_NodeId*>(token);
    fillRequestHeaderFields(serviceSettings, header);
}

// This variant gives the header its own copy of the token, which OpcUa_RequestHeader_Clear then
// frees, as closeSession does. The old id is cleared first so that its memory is not lost. The
// caller holds sessionMutex here too.
void UaSessionPrivate::fillRequestHeader(const ServiceSettings& serviceSettings, OpcUa_RequestHeader& header)
{
    OpcUa_NodeId_Clear(&header.AuthenticationToken);
    authenticationToken.copyOut(&header.AuthenticationToken);
    fillRequestHeaderFields(serviceSettings, header);
}

// Fills what does not depend on how the token is held. It changes lastRequestHandle, so it runs
// under the session's mutex, as in closeSession.
void UaSessionPrivate::fillRequestHeaderFields(const ServiceSettings& serviceSettings, OpcUa_RequestHeader& header)
{
    header.Timestamp = OpcUa_DateTime_UtcNow();
    if (serviceSettings.RequestHandle != 0)
    {
        header.RequestHandle = serviceSettings.RequestHandle;
    }
    else
    {
        // Used when the caller gave no handle of its own. The counter starts at 1000000, so the
        // first generated handle is 1000001. After 4294967295 the addition wraps to 0, which
        // stands for no handle in ServiceSettings, and counting resumes at 1000000.
        lastRequestHandle++;
        if (lastRequestHandle == 0)
        {
            lastRequestHandle = 1000000;
        }
        header.RequestHandle = lastRequestHandle;
    }
    header.TimeoutHint = serviceSettings.CallTimeout;
    header.ReturnDiagnostics = serviceSettings.ReturnDiagnostics;
    // Frees the id of an earlier use of the header; without an audit id in the settings the field
    // then stays empty.
    OpcUa_String_Clear(&header.AuditEntryId);
    if (!serviceSettings.AuditEntryId.isZeroLength())
    {
        serviceSettings.AuditEntryId.copyOut(&header.AuditEntryId);
    }
}

// Sends CloseSession for the current token and waits for the answer. Must be called without
// sessionMutex, which is held just to fill the header and read the channel handle, not during the
// network call.
UaStatus UaSessionPrivate::closeSession(ServiceSettings& serviceSettings, OpcUa_Boolean deleteSubscriptions)
{
    OpcUa_RequestHeader requestHeader;
    OpcUa_ResponseHeader responseHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader_Initialize(&responseHeader);

    sessionMutex.lock();
    // Cleared before the request goes out, so the session counts as not activated even if the call
    // fails or times out.
    sessionActivated = false;
    activationFailures = 0;
    fillRequestHeader(serviceSettings, requestHeader);
    OpcUa_Channel hChannel = channel;
    sessionMutex.unlock();

    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_CloseSession [Session=%u]", sessionNumber);
    OpcUa_StatusCode ret = OpcUa_ClientApi_CloseSession(hChannel, &requestHeader, deleteSubscriptions, &responseHeader);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_CloseSession [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    // A failure of the call itself comes before the result the server put into the header; if
    // neither is bad the outcome is Good, which folds an uncertain service result into Good.
    UaStatus result = OpcUa_IsBad(ret) ? ret : (OpcUa_IsBad(responseHeader.ServiceResult) ? responseHeader.ServiceResult : OpcUa_Good);
    serviceSettings.ResponseTimestamp = result.isGood() ? UaDateTime(responseHeader.Timestamp) : UaDateTime();
    OpcUa_RequestHeader_Clear(&requestHeader);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    return result;
}

// Polls until no service call is running. The mutex is released for the 10 ms pause, since a
// finishing call needs it to count itself down. There is no time limit, so a call that does not
// return keeps the caller here; transactionCount must be lowered on each way out of a call.
void UaSessionPrivate::waitForTransactionCompletion()
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::waitForTransactionCompletion [Session=%u]", sessionNumber);
    sessionMutex.lock();
    while (transactionCount != 0)
    {
        UaSdkTrace::logProgramFlow("    [Session=%u] transaction count = %d", sessionNumber, (int)transactionCount);
        sessionMutex.unlock();
        UaThread::sleepMilliseconds(10);
        sessionMutex.lock();
    }
    sessionMutex.unlock();
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::waitForTransactionCompletion");
}

// ================================================================================================
// disconnect

UaStatus UaSession::disconnect(ServiceSettings& serviceSettings, OpcUa_Boolean deleteSubscriptions)
{
    // Ends the session in a fixed order: session thread, running calls, CloseSession, channel,
    // status callback, subscription callbacks, and then the stored state. It blocks until the
    // thread and the calls are done. The application must not count on its callback being used
    // after the return.
    UaSdkTrace::logProgramFlow("--> UaSession::disconnect [Session=%u]", d->sessionNumber);
    UaMutexGuard guard(&d->sessionMutex);
    if (!d->active)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::disconnect [ret=OpcUa_BadInternalError] - Server not connected");
        return OpcUa_BadInternalError;
    }
    // Cleared first, so a second disconnect on another thread leaves with an error above instead
    // of running the same steps alongside.
    d->active = false;
    d->certificatePending = false;
    guard.unlock();
    d->wakeSessionThread();

    UaSdkTrace::logProgramFlow("UaSession::disconnect wait for Session thread termination");
    // Waits for the session thread to end before the session is closed, so that it cannot start a
    // reconnect in between. The loop after it confirms that the thread is gone.
    d->joinWithTimeout(0xFFFFFFFFu);
    while (d->isRunning())
    {
        UaSdkTrace::logProgramFlow("UaSession::disconnect Session thread still running");
        UaThread::sleepMilliseconds(100);
    }
    reverseConnectStopWaiting(d);
    d->waitForTransactionCompletion();

    UaStatus result;
    guard.lock(&d->sessionMutex);
    // A session that still exists on the server is closed whenever the channel is up.
    if (d->status == UaClient::Connected || (d->sessionActivated && d->channelConnected))
    {
        // closeSession takes the mutex itself.
        guard.unlock();
        result = d->closeSession(serviceSettings, deleteSubscriptions);
    }
    else
    {
        // With no usable channel the server cannot be told and drops the session when its timeout
        // runs out. Just the local marks are cleared.
        d->sessionActivated = false;
        d->activationFailures = 0;
        guard.unlock();
        UaSdkTrace::logError("Error: UaSession::disconnect - connection error - can not call OpcUa_ClientApi_CloseSession");
    }

    guard.lock(&d->sessionMutex);
    // Gives outstanding Publish requests a chance to be answered after the close: at most 10
    // pauses of 100 ms, about one second. After that the disconnect goes on regardless of the
    // count.
    for (int i = 0; i < 10 && d->publishCount != 0; i++)
    {
        guard.unlock();
        UaThread::sleepMilliseconds(100);
        guard.lock(&d->sessionMutex);
    }
    d->status = UaClient::Disconnected;
    d->reverseConnectState = 0;
    d->serverState = 7;
    guard.unlock();

    // Called unlocked, after the status has been set to Disconnected.
    d->disconnectChannel();

    guard.lock(&d->sessionMutex);
    UaSessionCallback* pCallback = d->callback;
    OpcUa_UInt32 connectionId = d->clientConnectionId;
    guard.unlock();
    if (pCallback)
    {
        UaSdkTrace::logInterfaceCall("CALL SessionCallback::connectionStatusChanged (Disconnected) [Session=%u]",
                                     d->sessionNumber);
        pCallback->connectionStatusChanged(connectionId, UaClient::Disconnected);
        UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectionStatusChanged");
    }

    guard.lock(&d->sessionMutex);
    // A second wait of at most about one second, now also for the channel to be reported free, as
    // closing it ends the Publish requests that were still open.
    for (int i = 0; i < 10 && (d->publishCount != 0 || !d->channelFree); i++)
    {
        guard.unlock();
        UaThread::sleepMilliseconds(100);
        guard.lock(&d->sessionMutex);
    }
    std::list<UaSubscription*> subscriptions;
    // The list is taken over in one step and marked as retired under the same lock, so other
    // threads see a subscription either as part of the session or as retired.
    subscriptions.swap(d->subscriptions);
    for (UaSubscription* subscription : subscriptions)
    {
        UaSubscriptionPrivate::of(subscription)->retired = true;
    }
    guard.unlock();
    // Another thread may still hold a subscription and be about to call it: the objects stay
    // with the session (every call now answers BadConnectionClosed), only their callbacks end.
    for (UaSubscription* subscription : subscriptions)
    {
        UaSubscriptionPrivate* sp = UaSubscriptionPrivate::of(subscription);
        sp->mutex.lock();
        // The order is needed: mark the subscription invalid, wait for callbacks already running,
        // then drop the pointer. Dropping it first would take the callback away from under one
        // still in progress. The subscription's mutex is not held during the wait, so a running
        // callback can still take it.
        sp->valid = false;
        sp->mutex.unlock();
        UaSubscriptionPrivate::waitForCallbacks(subscription);
        sp->mutex.lock();
        sp->callback = nullptr;
        sp->mutex.unlock();
    }

    guard.lock(&d->sessionMutex);
    // Kept until the UaSessionPrivate is destroyed, where this list is deleted. Repeated connects
    // and disconnects on one session therefore add to it.
    d->retiredSubscriptions.splice(d->retiredSubscriptions.end(), subscriptions);
    // Takes the locked guard and returns with it unlocked, so no session member may be touched
    // after this call.
    d->resetAfterDisconnect(guard);
    UaSdkTrace::logProgramFlow("<-- UaSession::disconnect [ret=0x%lx]", (unsigned long)result.statusCode());
    return result;
}

// Puts the session back to the values of a new one, so that the next connect inherits no ids,
// tokens, keys or subscription records of the last server. Must be entered with sessionMutex held
// through `guard`, which it releases.
void UaSessionPrivate::resetAfterDisconnect(UaMutexGuard& guard)
{
    channelConnected = false;
    active = false;
    certificatePending = false;
    status = UaClient::Disconnected;
    serverState = 7;
    clientConnectionId = 0;
    lastRequestHandle = 1000000;
    subscriptionCount = 0;
    publishSetPoint = 0;
    publishLimit = 100;
    publishCount = 0;
    // Ids are given out by the server, so the same number may name another subscription after the
    // next connect; old entries and pending acknowledgements must not meet it.
    subscriptionsById.clear();
    endedSubscriptionIds.clear();
    pendingAcknowledgements.clear();
    sessionTimeout = 1200000.0;
    callback = nullptr;
    watchdogTime = 5000;
    watchdogTimeout = 5000;
    endpointUrl = UaString();
    sessionId = UaNodeId();
    authenticationToken = UaNodeId();
    serverNonce.clear();
    // Drops the certificates and the key reference of the finished connection; initSession
    // supplies them again.
    securityInfo.clear();
    typeDictionaryMode = 0;
    // The next server's types are its own: nothing of this one's dictionary answers a lookup.
    dataTypeDictionary.reset();
    dictionariesLoaded = false;
    // The handle is taken out under the lock and deleted after the unlock, because deleting a
    // channel may take time or run its callback. connectChannel finds null next time and creates a
    // new object.
    OpcUa_Channel hChannel = channel;
    channel = nullptr;
    channelFree = true;
    guard.unlock();
    if (hChannel)
    {
        UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Delete");
        OpcUa_Channel_Delete(&hChannel);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Delete");
    }
}

// ================================================================================================
// changeClientCertificate

UaStatus UaSession::changeClientCertificate(SessionSecurityInfo& sessionSecurityInfo)
{
    // Swaps the security settings of a running session: it closes the session and the channel,
    // stores the new settings and lets the session thread reconnect with them. A good return means
    // that the change was taken over, not that the new connection is up. It needs an active
    // session, since that thread does the rest.
    UaSdkTrace::logProgramFlow("--> UaSession::changeClientCertificate [Session=%u]", d->sessionNumber);
    d->sessionMutex.lock();
    bool isActive = d->active;
    d->sessionMutex.unlock();
    if (!isActive)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::changeClientCertificate [ret=OpcUa_BadInvalidState] - Server not connected");
        return OpcUa_BadInvalidState;
    }
    ServiceSettings settings;
    // Passes false so that the server does not delete the subscriptions along with the session.
    // The status is dropped, as the channel is taken down next in either case.
    d->closeSession(settings, OpcUa_False);
    d->disconnectChannel();

    UaMutexGuard guard(&d->sessionMutex);
    // Remembered before the status is overwritten: an application that already knows about the
    // lost connection is not told a second time.
    bool tell = d->status != UaClient::ConnectionErrorApiReconnect;
    d->status = UaClient::ConnectionErrorApiReconnect;
    d->serverState = 7;
    // Settings, the derived `secure` flag and the reconnect request change under one lock, so the
    // session thread does not wake to a mix of old and new.
    d->securityInfo = sessionSecurityInfo;
    d->secure = d->securityInfo.SecurityPolicy != UaString(OpcUa_SecurityPolicy_None);
    d->reconnectNow = true;
    d->wakeSessionThread();
    UaSessionCallback* pCallback = d->callback;
    OpcUa_UInt32 connectionId = d->clientConnectionId;
    guard.unlock();
    if (tell && pCallback)
    {
        UaSdkTrace::logInterfaceCall(
            "CALL SessionCallback::connectionStatusChanged (ConnectionErrorApiReconnect) [Session=%u]", d->sessionNumber);
        pCallback->connectionStatusChanged(connectionId, UaClient::ConnectionErrorApiReconnect);
        UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectionStatusChanged");
    }
    UaSdkTrace::logProgramFlow("<-- UaSession::changeClientCertificate [ret=OpcUa_Good]");
    return OpcUa_Good;
}

// ================================================================================================
// Certificate verification hook

bool UaSession::certificateVerificationError(const SessionSecurityInfo& securityInfo, OpcUa_Void* verifyContext,
                                             const UaByteString&, OpcUa_StatusCode error, OpcUa_UInt32)
{
    return d->certificateVerificationError(securityInfo, verifyContext, error);
}

bool UaSessionPrivate::certificateVerificationError(const SessionSecurityInfo& settings, OpcUa_Void* verifyContext,
                                                    OpcUa_StatusCode error)
{
    // A code that is not bad is not an error to override; the answer is false and the application
    // is not asked.
    if (!OpcUa_IsBad(error))
    {
        return false;
    }
    UaSdkTrace::logError("Server certificate validation failed with error '%s'", UA_SESSION_TEXT(error));
    // Fetches the OpenSSL number and text for the trace alone; they have no part in the decision.
    if (verifyContext)
    {
        OpcUa_Int32 number = 0;
        UaString text;
        if (SessionSecurityInfo::verifyErrorDetails(verifyContext, number, text).isGood() && !text.isZeroLength())
        {
            UaSdkTrace::logError("OpenSSL error %d: '%s'", (int)number, text.utf8Text());
        }
    }
    // Configuration goes before the application: an error that the settings switch off is accepted
    // without a callback, and just the others lead to a question.
    if (settings.isCertificateErrorDisabled(error))
    {
        UaSdkTrace::logInfo("Server certificate validation error %s overridden by configuration", UA_SESSION_TEXT(error));
        return true;
    }
    // This lock is the reason why initSession releases sessionMutex before it starts the
    // verification.
    sessionMutex.lock();
    UaSessionCallback* pCallback = callback;
    OpcUa_UInt32 connectionId = clientConnectionId;
    sessionMutex.unlock();
    if (!pCallback)
    {
        // Nobody can be asked, so the certificate error stands.
        return false;
    }
    UaSdkTrace::logInterfaceCall("CALL SessionCallback::connectError (Certificate Validation, %s) [Session=%u]",
                                 UA_SESSION_TEXT(error), sessionNumber);
    bool accept = pCallback->connectError(connectionId, UaClient::CertificateValidation, UaStatus(error), true);
    UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectError");
    if (accept)
    {
        UaSdkTrace::logInfo("Server certificate validation error overridden by application");
    }
    return accept;
}

// Shared by createSession and activateSession.
bool UaSessionPrivate::callConnectError(UaClient::ConnectServiceType serviceType, const UaStatus& error,
                                        bool clientSideError)
{
    // Must be entered with sessionMutex locked and returns with it locked, but releases it while
    // the application runs. Callers have to expect that session state they read before the call
    // has changed afterwards. Without a callback the answer is false and the lock is not released.
    UaSessionCallback* pCallback = callback;
    OpcUa_UInt32 connectionId = clientConnectionId;
    if (!pCallback)
    {
        return false;
    }
    sessionMutex.unlock();
    UaSdkTrace::logInterfaceCall("CALL SessionCallback::connectError (%s, %s) [Session=%u]",
                                 UaClient::connectServiceTypeText(serviceType).utf8Text(),
                                 UA_SESSION_TEXT(error.statusCode()), sessionNumber);
    bool answer = pCallback->connectError(connectionId, serviceType, error, clientSideError);
    UaSdkTrace::logInterfaceCall("DONE SessionCallback::connectError");
    sessionMutex.lock();
    return answer;
}

bool UaSessionPrivate::overridableCheck(bool flagSet, bool askApplication, UaClient::ConnectServiceType serviceType,
                                        OpcUa_StatusCode statusCode, const UaString& message)
{
    // Decides whether a failed check may be passed over, first by setting and then by the
    // application. With flagSet true nobody is asked; with both flags false the answer is false at
    // once. If the application may be asked, sessionMutex has to be held, because callConnectError
    // unlocks it.
    if (flagSet)
    {
        UaSdkTrace::logInfo("%s - error overridden by security settings", message.utf8Text());
        return true;
    }
    if (askApplication && callConnectError(serviceType, UaStatus(statusCode), true))
    {
        UaSdkTrace::logInfo("%s - error overridden by application", message.utf8Text());
        return true;
    }
    return false;
}

// ================================================================================================
// Accessors

bool UaSession::isServerConnected() const
{
    // Reports whether the session is in use, not whether the channel is up: beginConnect sets
    // `active` before the first attempt, and it stays true during a reconnect. connectionStatus
    // tells these cases apart.
    UaMutexGuard guard(&d->sessionMutex);
    return d->active;
}

UaClient::ServerStatus UaSession::connectionStatus() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->status;
}

// The URL that answered, which may be one of the alternatives. endpointUrl below gives the
// configured one, which disconnect empties.
UaString UaSession::connectedEndpointUrl() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->connectedEndpointUrl;
}

UaString UaSession::endpointUrl() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->endpointUrl;
}

UaNodeId UaSession::sessionId() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->sessionId;
}

// After initSession has split a chain, this is the server's own certificate without its issuers.
UaByteString UaSession::serverCertificate() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->securityInfo.ServerCertificate;
}

SessionSecurityInfo UaSession::securityInfo() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->securityInfo;
}

UaString UaSession::serverApplicationUri() const
{
    UaMutexGuard guard(&d->sessionMutex);
    // Index 0 must not be read while no endpoints are known, so an empty string is returned then.
    // Otherwise the first entry stands for the server.
    if (d->endpointDescriptions.length() == 0)
    {
        return UaString();
    }
    return UaString(&d->endpointDescriptions[0].Server.ApplicationUri);
}

// Returned by value under the lock, so the caller's table does not change when the session
// refreshes or clears its own. An index looked up in it holds for the current server, as
// initSession empties the table for the next.
UaStringArray UaSession::namespaceTable() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->namespaceTable;
}

UaEndpointDescriptions UaSession::endpointDescriptions() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->endpointDescriptions;
}

// Starts as the process limit set by resetLimits; the same method gives the node limits returned
// below their first values.
OpcUa_UInt32 UaSession::effectiveMaxByteStringLength() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->maxByteStringLength;
}

OpcUa_UInt32 UaSession::maxNodesPerBrowse() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->maxNodesPerBrowse;
}

OpcUa_UInt32 UaSession::maxNodesPerHistoryReadData() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->maxNodesPerHistoryReadData;
}

OpcUa_UInt32 UaSession::maxNodesPerHistoryReadEvents() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->maxNodesPerHistoryReadEvents;
}

OpcUa_UInt32 UaSession::maxNodesPerMethodCall() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->maxNodesPerMethodCall;
}

OpcUa_UInt32 UaSession::maxNodesPerRead() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->maxNodesPerRead;
}

// Holds the requested lifetime until a channel token brings the granted one, at connect or at
// renewal.
OpcUa_UInt32 UaSession::revisedSecureChannelLifetime() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->secureChannelLifetime;
}

// A disconnect sets this back to the default of 1200000.0, so the value belongs to a connection
// just while the session is active.
OpcUa_Double UaSession::revisedSessionTimeout() const
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->sessionTimeout;
}

void UaSession::updateNamespaceTable()
{
    d->updateNamespaceTable();
}

UaStatus UaSession::changeUser(ServiceSettings& serviceSettings, UaUserIdentityToken* pUserIdentityToken)
{
    return d->changeUser(serviceSettings, pUserIdentityToken);
}

} // namespace UaClientSdk
