// UaDiscovery: asks servers and discovery servers what they offer, without a session
// (FindServers, GetEndpoints, FindServersOnNetwork, each over a secure channel of its own with
// security None, opened for the one call), and queries a Global Discovery Server for registered
// servers and applications (through a session of the caller or a temporary one).
#ifndef UACLIENT_UADISCOVERY_H
#define UACLIENT_UADISCOVERY_H

#include <opcua_types.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uadatetime.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>

namespace UaClientSdk {

class UaDiscoveryPrivate;
class UaReverseDiscoveryCallback;
class UaSession;

class UaDiscovery
{
public:
    UaDiscovery();
    ~UaDiscovery();

    // Discovery URLs are read by the stack's endpoint URL parser (opcua_url.h: opc.tcp, http or
    // https in any case); a malformed URL or another scheme gives BadTcpEndpointUrlInvalid before
    // any network traffic. A URL whose server reverse discovery knows goes over that server's
    // reverse channel instead. Only the channel part of the security settings is used, and of it
    // only the client certificate and key (no store: the server's certificate is not judged): the
    // channel is always opened with security None. ServiceSettings.CallTimeout bounds the channel
    // opening and is the TimeoutHint of the request. The result arrays are emptied first.
    UaStatus findServers(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                         ChannelSecurityInfo& channelSecurityInfo, const UaStringArray& localeIds,
                         const UaStringArray& serverUris, UaApplicationDescriptions& applicationDescriptions);
    UaStatus findServers(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                         ChannelSecurityInfo& channelSecurityInfo, UaApplicationDescriptions& applicationDescriptions);

    UaStatus getEndpoints(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                          ChannelSecurityInfo& channelSecurityInfo, const UaStringArray& localeIds,
                          const UaStringArray& transportProfileUris, UaEndpointDescriptions& endpointDescriptions);
    UaStatus getEndpoints(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                          ChannelSecurityInfo& channelSecurityInfo, UaEndpointDescriptions& endpointDescriptions);
    // Default service settings (time-out 10000 ms) and default security settings.
    UaStatus getEndpoints(const UaString& sDiscoveryURL, UaEndpointDescriptions& endpointDescriptions);

    UaStatus findServersOnNetwork(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                                  ChannelSecurityInfo& channelSecurityInfo, OpcUa_UInt32 startingRecordId,
                                  const UaStringArray& serverCapabilityFilter, OpcUa_UInt32 maxRecordsToReturn,
                                  UaDateTime& lastCounterResetTime, UaServerOnNetworks& servers);

    // GDS QueryServers through a connected session of the caller. The out arguments are replaced
    // only when the query succeeds. A server without the GDS namespace gives BadNotSupported
    // (nothing is called).
    UaStatus queryDirectory(ServiceSettings& serviceSettings, UaSession* pSession, OpcUa_UInt32 startingRecordId,
                            OpcUa_UInt32 maxRecordsToReturn, const UaString& applicationName,
                            const UaString& applicationUri, const UaString& productUri,
                            const UaStringArray& serverCapabilities, UaDateTime& lastCounterResetTime,
                            UaServerOnNetworks& servers);
    // The same without filter, through a temporary session (security None, anonymous).
    UaStatus queryDirectory(ServiceSettings& serviceSettings, const UaString& sGdsURL, OpcUa_UInt32 startingRecordId,
                            UaDateTime& lastCounterResetTime, UaServerOnNetworks& servers);

    // GDS QueryApplications. applicationType: Server and DiscoveryServer ask for servers,
    // Client for clients, any other value for all applications.
    UaStatus queryDirectoryForUaApps(ServiceSettings& serviceSettings, UaSession* pSession,
                                     OpcUa_UInt32 startingRecordId, OpcUa_UInt32 maxRecordsToReturn,
                                     OpcUa_ApplicationType applicationType, const UaString& applicationName,
                                     const UaString& applicationUri, const UaString& productUri,
                                     const UaStringArray& serverCapabilities, UaDateTime& lastCounterResetTime,
                                     OpcUa_UInt32& nextRecordId, UaApplicationDescriptions& applications);
    UaStatus queryDirectoryForUaApps(ServiceSettings& serviceSettings, const UaString& sGdsURL,
                                     OpcUa_UInt32 startingRecordId, OpcUa_ApplicationType applicationType,
                                     UaDateTime& lastCounterResetTime, OpcUa_UInt32& nextRecordId,
                                     UaApplicationDescriptions& applications);

    // Reverse discovery: listens on sListenUrl (opc.tcp://host:port) for servers that connect to
    // the client. Each server is reported once by its ServerUri and EndpointUrl when its channel
    // is open; the connection stays open, and findServers and getEndpoints with that EndpointUrl
    // as discovery URL go over it. A later connection with the same EndpointUrl replaces the
    // earlier one without a second report. BadInvalidState while it runs already; a URL that is
    // not opc.tcp gives BadInvalidArgument.
    UaStatus startReverseDiscovery(const UaString& sListenUrl, UaReverseDiscoveryCallback* pCallback);
    // Closes every connection and stops listening (unless sessions wait on the same URL). The
    // callback is not called after it returned. BadInvalidState when not running.
    UaStatus stopReverseDiscovery();
    UaString reverseDiscoveryUrl() const;

    // Internal: the reverse-discovery state.
    UaDiscoveryPrivate* privatePart() const { return d; }

private:
    UaDiscovery(const UaDiscovery&) = delete;
    UaDiscovery& operator=(const UaDiscovery&) = delete;

    UaDiscoveryPrivate* d;
};

} // namespace UaClientSdk

#endif
