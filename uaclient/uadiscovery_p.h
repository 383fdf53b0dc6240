// Internals of UaDiscovery: the per-call channel holder and the private part with the channels
// that servers opened to us (reverse discovery), which FindServers and GetEndpoints reuse.
#ifndef UACLIENT_UADISCOVERY_P_H
#define UACLIENT_UADISCOVERY_P_H

#include <list>
#include <map>

#include <opcua_channel.h>
#include <uabase/referencecounter.h>
#include <uabase/uamutex.h>
#include <uabase/uastring.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasessioncallback.h>

namespace UaClientSdk {

class UaReverseConnect;

// The secure channel of one discovery call, opened with security None and closed again. It also
// serves as the session callback of a temporary GDS session (status changes are ignored, every
// other question keeps its default answer).
class UaDiscoveryInternalHelper : public UaSessionCallback
{
public:
    UaDiscoveryInternalHelper();
    // Disconnects when still connected.
    ~UaDiscoveryInternalHelper() override;

    void connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClient::ServerStatus serverStatus) override;

    // Opens the channel on the URL: "opc.tcp..." with the UA-TCP profile, "http..." with the
    // HTTPS profile, anything else BadInvalidArgument (no channel is created). Security None;
    // the settings give only the client certificate, key and certificate store.
    // BadInternalError when this holder is connected already.
    UaStatus connect(const UaString& url, ChannelSecurityInfo& channelSecurityInfo, OpcUa_UInt32 networkTimeout,
                     const UaString& auditEntryId);
    // Closes and deletes the channel; BadInternalError when not connected.
    UaStatus disconnect();

    UaMutex mutex;
    bool connected;
    UaString url;
    OpcUa_UInt32 requestCounter; // RequestHandle of the last request
    OpcUa_Channel channel;

private:
    UaDiscoveryInternalHelper(const UaDiscoveryInternalHelper&) = delete;
    UaDiscoveryInternalHelper& operator=(const UaDiscoveryInternalHelper&) = delete;
};

// A channel that a server opened to us (reverse connect) and that reverse discovery keeps open.
// A discovery call that sends over it holds a reference, so the entry may be replaced or dropped
// meanwhile without closing the channel under the call. The last reference disconnects and
// deletes the channel the entry still holds (whoever hands the channel on sets it to null).
class UaDiscoveryReverseChannel : public ReferenceCounter
{
public:
    UaDiscoveryReverseChannel(OpcUa_Channel hChannel, const UaString& sServerUri, const UaString& sEndpointUrl);
    ~UaDiscoveryReverseChannel() override;

    OpcUa_Channel channel;
    bool replacesKnown; // its EndpointUrl was known already when the entry was made
    UaString serverUri;
    UaString endpointUrl;
};

class UaDiscoveryPrivate : public UaReverseEndpointCallback
{
public:
    UaDiscoveryPrivate();
    // Releases every reverse channel entry.
    ~UaDiscoveryPrivate() override;

    // The reverse channel of a server by its EndpointUrl (exact bytes) with one more reference
    // for the caller (decrementRefCount when done); null when reverse discovery does not run or
    // no server with that EndpointUrl is connected.
    UaDiscoveryReverseChannel* acquireReverseChannel(const UaString& endpointUrl);
    // Makes the entry the one used for its EndpointUrl, taking over the caller's reference; the
    // reference to an entry it replaces is released (outside the mutex).
    void setReverseChannel(UaDiscoveryReverseChannel* entry);
    // Releases the entry used for the EndpointUrl, if any.
    void removeReverseChannel(const UaString& endpointUrl);

    UaMutex mutex; // guards the fields below; never held during a stack call
    bool active; // reverse discovery runs
    std::map<UaString, UaDiscoveryReverseChannel*> entriesByEndpointUrl; // one reference each

    // Reverse discovery (uadiscovery_reverse.cpp): a server's connection handed over by the
    // listener, and the state events of such connections.
    void receivedReverseConnect(OpcUa_Void* hChannel, const UaString& serverUri, const UaString& endpointUrl) override;
    static OpcUa_StatusCode reverseChannelStateChanged(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                       OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus,
                                                       OpcUa_Channel_SecurityToken* pSecurityToken);
    UaString reverseListenUrl;
    UaReverseConnect* reverseConnect = nullptr; // owned while reverse discovery runs
    UaReverseDiscoveryCallback* reverseCallback = nullptr;
    std::map<OpcUa_Channel, UaDiscoveryReverseChannel*> entriesByChannel; // one reference each
    std::list<OpcUa_Channel> deadChannels; // connections whose opening failed
    OpcUa_UInt32 reverseReportsRunning = 0; // calls of reverseHelloReceived in progress
};

} // namespace UaClientSdk

#endif
