// Reverse discovery: servers that connect to the client's listen URL are reported to the
// application, and their connections stay open for FindServers and GetEndpoints.
#include <vector>

#include <opcua_channel.h>
#include <opcua_url.h>
#include <uabase/uasdktrace.h>
#include <uabase/uathread.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uareverseconnect.h>
#include "uadiscovery_p.h"

namespace UaClientSdk {

namespace {

// The discovery whose application callback runs on this thread (stop may be called from it).
thread_local UaDiscoveryPrivate* tls_reportingDiscovery = nullptr;

const char* eventName(OpcUa_Channel_Event eEvent)
{
    switch (eEvent)
    {
    case eOpcUa_Channel_Event_Connected:
        return "Connected";
    case eOpcUa_Channel_Event_Disconnected:
        return "Disconnected";
    case eOpcUa_Channel_Event_Renewed:
        return "Renewed";
    case eOpcUa_Channel_Event_VerifyCertificate:
        return "VerifyCertificate";
    default:
        return "Invalid";
    }
}

void closeChannel(OpcUa_Channel& hChannel)
{
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Disconnect");
    OpcUa_StatusCode ret = OpcUa_Channel_Disconnect(hChannel);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Disconnect [ret=0x%lx]", (unsigned long)ret);
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Delete");
    OpcUa_Channel_Delete(&hChannel);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Delete");
}

} // namespace

UaStatus UaDiscovery::startReverseDiscovery(const UaString& sListenUrl, UaReverseDiscoveryCallback* pCallback)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::startReverseDiscovery");
    OpcUa_ParsedUrl parsedUrl;
    if (OpcUa_IsBad(OpcUa_Url_Parse(sListenUrl.utf8Text(), &parsedUrl)) || parsedUrl.Scheme != OpcUa_UrlScheme_OpcTcp)
    {
        UaSdkTrace::logProgramFlow(
            "<-- UaDiscovery::startReverseDiscovery [ret=OpcUa_BadInvalidArgument] - listen URL is not opc.tcp");
        return OpcUa_BadInvalidArgument;
    }
    UaMutexGuard guard(&d->mutex);
    // A stop still in progress holds the handle until it is done.
    if (d->active || d->reverseConnect)
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::startReverseDiscovery [ret=OpcUa_BadInvalidState] - already active");
        return OpcUa_BadInvalidState;
    }
    d->active = true;
    d->reverseListenUrl = sListenUrl;
    d->reverseConnect = new UaReverseConnect(sListenUrl);
    d->reverseCallback = pCallback;
    // The listener never calls us while it holds its mutex, so registering under ours is safe.
    UaStatus ret = d->reverseConnect->connectDiscovery(d);
    guard.unlock();
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::startReverseDiscovery [ret=0x%lx]", (unsigned long)ret.statusCode());
    return ret;
}

UaStatus UaDiscovery::stopReverseDiscovery()
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::stopReverseDiscovery");
    UaMutexGuard guard(&d->mutex);
    if (!d->active)
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::stopReverseDiscovery [ret=OpcUa_BadInvalidState] - not active");
        return OpcUa_BadInvalidState;
    }
    d->active = false;
    UaReverseConnect* reverseConnect = d->reverseConnect;
    guard.unlock();
    if (reverseConnect)
    {
        // Returns once no hand-over to this discovery runs any more.
        reverseConnect->disconnectDiscovery(d);
    }

    guard.lock(&d->mutex);
    std::vector<UaDiscoveryReverseChannel*> released;
    for (auto& entry : d->entriesByChannel)
    {
        released.push_back(entry.second);
    }
    d->entriesByChannel.clear();
    for (auto& entry : d->entriesByEndpointUrl)
    {
        released.push_back(entry.second);
    }
    d->entriesByEndpointUrl.clear();
    std::list<OpcUa_Channel> dead;
    dead.swap(d->deadChannels);
    if (d->reverseConnect == reverseConnect)
    {
        d->reverseConnect = nullptr;
    }
    d->reverseCallback = nullptr;
    d->reverseListenUrl = UaString();
    // The application's callback object may go once this returns.
    const OpcUa_UInt32 own = tls_reportingDiscovery == d ? 1 : 0;
    while (d->reverseReportsRunning > own)
    {
        guard.unlock();
        UaThread::sleepMilliseconds(10);
        guard.lock(&d->mutex);
    }
    guard.unlock();

    // An entry closes its channel with its last reference; a discovery call still using it
    // holds one until it is done.
    for (UaDiscoveryReverseChannel* entry : released)
    {
        entry->decrementRefCount();
    }
    for (OpcUa_Channel hChannel : dead)
    {
        closeChannel(hChannel);
    }
    delete reverseConnect;
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::stopReverseDiscovery [ret=0x%lx]", (unsigned long)OpcUa_Good);
    return OpcUa_Good;
}

UaString UaDiscovery::reverseDiscoveryUrl() const
{
    UaMutexGuard guard(&d->mutex);
    return d->reverseListenUrl;
}

void UaDiscoveryPrivate::receivedReverseConnect(OpcUa_Void* hChannel, const UaString& serverUri,
                                                const UaString& endpointUrl)
{
    UaSdkTrace::logProgramFlow("--> UaDiscoveryPrivate::receivedReverseConnect");
    OpcUa_Channel offered = (OpcUa_Channel)hChannel;
    UaMutexGuard guard(&mutex);
    if (!active)
    {
        // Stopped meanwhile: nobody takes the connection. Deleting it from inside its
        // ReverseHello callback is allowed; the stack frees it when the callback returns.
        guard.unlock();
        OpcUa_Channel_Delete(&offered);
        UaSdkTrace::logProgramFlow("<-- UaDiscoveryPrivate::receivedReverseConnect - not active, connection closed");
        return;
    }
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_ChangeCallbackInformation");
    OpcUa_StatusCode ret = OpcUa_Channel_ChangeCallbackInformation(offered, reverseChannelStateChanged, this);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_ChangeCallbackInformation [ret=0x%lx]", (unsigned long)ret);
    // Discovery channels have no security: no certificates are needed.
    const UaString policy(OpcUa_SecurityPolicy_None);
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_SetEndpointSecurityParameters");
    ret = OpcUa_Channel_SetEndpointSecurityParameters(offered, nullptr, nullptr, nullptr, nullptr, policy, 3600000,
                                                      OpcUa_MessageSecurityMode_None);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_SetEndpointSecurityParameters [ret=0x%lx]", (unsigned long)ret);

    UaDiscoveryReverseChannel* entry = new UaDiscoveryReverseChannel(offered, serverUri, endpointUrl);
    entry->replacesKnown = entriesByEndpointUrl.find(endpointUrl) != entriesByEndpointUrl.end();
    UaDiscoveryReverseChannel*& slot = entriesByChannel[offered];
    UaDiscoveryReverseChannel* stale = slot; // a handle of a channel that went away unnoticed
    slot = entry;
    guard.unlock();
    if (stale)
    {
        stale->channel = nullptr; // not ours any more
        stale->decrementRefCount();
    }
    UaSdkTrace::logProgramFlow("<-- UaDiscoveryPrivate::receivedReverseConnect");
}

OpcUa_StatusCode UaDiscoveryPrivate::reverseChannelStateChanged(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                                OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus,
                                                                OpcUa_Channel_SecurityToken*)
{
    UaSdkTrace::logProgramFlow("--> UaDiscoveryPrivate_ChannelConnectionStateChanged uStatus=0x%lx event=%u",
                               (unsigned long)uStatus, (unsigned)eEvent);
    UaSdkTrace::logData("UaDiscoveryPrivate_ChannelConnectionStateChanged with Event_%s", eventName(eEvent));
    UaDiscoveryPrivate* d = static_cast<UaDiscoveryPrivate*>(pCallbackData);
    if (!d || eEvent != eOpcUa_Channel_Event_Connected)
    {
        return OpcUa_Good;
    }

    std::vector<UaDiscoveryReverseChannel*> released;
    UaReverseDiscoveryCallback* callback = nullptr;
    UaString serverUri;
    UaString endpointUrl;
    {
        UaMutexGuard guard(&d->mutex);
        auto it = d->entriesByChannel.find(hChannel);
        if (it == d->entriesByChannel.end())
        {
            UaSdkTrace::logProgramFlow("Error UaDiscoveryPrivate_ChannelConnectionStateChanged reported channel not found");
            return OpcUa_Good;
        }
        UaDiscoveryReverseChannel* entry = it->second;
        auto known = d->entriesByEndpointUrl.find(entry->endpointUrl);
        if (OpcUa_IsBad(uStatus))
        {
            // Only a mapping to this very entry goes: an earlier connection of the same server
            // stays reachable.
            if (known != d->entriesByEndpointUrl.end() && known->second == entry)
            {
                released.push_back(entry);
                d->entriesByEndpointUrl.erase(known);
            }
            d->deadChannels.push_back(entry->channel);
            entry->channel = nullptr;
            released.push_back(entry);
            d->entriesByChannel.erase(it);
        }
        else if (known == d->entriesByEndpointUrl.end())
        {
            // A server not known (or no longer known): reported.
            entry->incrementRefCount();
            d->entriesByEndpointUrl[entry->endpointUrl] = entry;
            entry->replacesKnown = false;
            callback = d->reverseCallback;
            if (callback)
            {
                d->reverseReportsRunning++;
                serverUri = entry->serverUri;
                endpointUrl = entry->endpointUrl;
            }
        }
        else if (known->second != entry)
        {
            // A newer connection of a known server replaces the earlier one, silently.
            UaDiscoveryReverseChannel* earlier = known->second;
            entry->incrementRefCount();
            known->second = entry;
            entry->replacesKnown = false;
            released.push_back(earlier);
            for (auto byChannel = d->entriesByChannel.begin(); byChannel != d->entriesByChannel.end(); ++byChannel)
            {
                if (byChannel->second == earlier)
                {
                    released.push_back(earlier);
                    d->entriesByChannel.erase(byChannel);
                    break;
                }
            }
        }
    }
    // Closed outside the mutex (their own callbacks take it).
    for (UaDiscoveryReverseChannel* entry : released)
    {
        entry->decrementRefCount();
    }
    if (callback)
    {
        tls_reportingDiscovery = d;
        UaSdkTrace::logInterfaceCall("CALL UaReverseDiscoveryCallback::reverseHelloReceived");
        callback->reverseHelloReceived(serverUri, endpointUrl);
        UaSdkTrace::logInterfaceCall("DONE UaReverseDiscoveryCallback::reverseHelloReceived");
        tls_reportingDiscovery = nullptr;
        UaMutexGuard guard(&d->mutex);
        d->reverseReportsRunning--;
    }
    return OpcUa_Good;
}

} // namespace UaClientSdk
