// UaDiscovery: FindServers, GetEndpoints and FindServersOnNetwork over a channel of their own,
// and the GDS queries QueryServers and QueryApplications through a session.
#include <uaclient/uadiscovery.h>

#include <cstring>

#include <opcua_clientapi.h>
#include <opcua_memory.h>
#include <opcua_url.h>
#include <uabase/uasdktrace.h>
#include <uabase/uastructurecore.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>
#include "uadiscovery_p.h"

namespace UaClientSdk {

namespace {

// Node ids 141, 151 and 992 below are fixed only within this namespace. The namespace's index
// varies from server to server, so gdsNamespaceIndex looks it up for each query. If the URI sits
// at index 2 in the server's table, the directory object is numeric id 141 in namespace 2.
const char* const kGdsNamespaceUri = "http://opcfoundation.org/UA/GDS/";
const OpcUa_UInt32 kGdsDirectoryId = 141;
const OpcUa_UInt32 kGdsQueryServersId = 151;
const OpcUa_UInt32 kGdsQueryApplicationsId = 992;
// Requested lifetime of the security token, passed to OpcUa_Channel_Connect. It is separate from
// the call time-out, which limits how long the connect itself may take.
const OpcUa_Int32 kDiscoveryChannelLifetime = 300000;

// Tested before a result list is walked, so that no UaString is built for each entry when data
// tracing is off.
bool dataTraceOn()
{
    return UaSdkTrace::isSdkTraceEnabled() && UaTraceLog::activeLevel() >= UaTraceLog::Data;
}

// Gives trace text for a mode received from a server. A value outside the three known modes
// becomes "Invalid" instead of failing, since the number comes from the wire and may be anything.
const char* securityModeText(OpcUa_Int32 mode)
{
    switch (mode)
    {
    case OpcUa_MessageSecurityMode_None:
        return "None";
    case OpcUa_MessageSecurityMode_Sign:
        return "Sign";
    case OpcUa_MessageSecurityMode_SignAndEncrypt:
        return "SignAndEncrypt";
    default:
        return "Invalid";
    }
}

// The holder's channel events: a discovery call accepts any TLS certificate of an HTTPS
// server; nothing else needs an answer.
OpcUa_StatusCode discoveryChannelCallback(OpcUa_Channel /*hChannel*/, OpcUa_Void* /*pCallbackData*/,
                                          OpcUa_Channel_Event eEvent, OpcUa_StatusCode /*uStatus*/,
                                          OpcUa_Channel_SecurityToken* /*pSecurityToken*/)
{
    return eEvent == eOpcUa_Channel_Event_VerifyCertificate ? OpcUa_BadContinue : OpcUa_Good;
}

// The status of a service call: the call's own, else the response's ServiceResult.
UaStatus serviceStatus(OpcUa_StatusCode ret, const OpcUa_ResponseHeader& responseHeader)
{
    // The order matters: when the call itself fails, the header may still hold the values from
    // OpcUa_ResponseHeader_Initialize, where ServiceResult is 0, which reads as Good. With ret =
    // OpcUa_BadTimeout and ServiceResult = 0 the result is OpcUa_BadTimeout. With ret good, a bad
    // ServiceResult is passed on.
    return OpcUa_IsGood(ret) ? UaStatus(responseHeader.ServiceResult) : UaStatus(ret);
}

// Takes a returned array over (or frees it when the call failed).
template <class Array>
void takeResults(bool take, Array& target, OpcUa_Int32 count, typename Array::ElementType* elements)
{
    // A null array has nothing to take or free, whatever the count says. The target then stays as
    // the caller left it, which is empty for the discovery calls because they clear it first.
    if (!elements)
    {
        return;
    }
    if (count > 0)
    {
        // The local array becomes the owner of the elements in both cases, so one path covers
        // success and failure. With count = 3 and take = false, the three elements are released
        // with their contents when received goes out of scope. With take = true they are moved to
        // the target and nothing is left here to release.
        Array received;
        received.adoptRaw(count, elements);
        if (take)
        {
            target = std::move(received);
        }
    }
    else
    {
        // An array was allocated but holds no elements (count 0 or negative), so there are no
        // contents to clear and freeing the block is enough.
        OpcUa_Memory_Free(elements);
    }
}

// Expects a header already set up by OpcUa_RequestHeader_Initialize, as it sets only some of the
// fields. The caller has to end with OpcUa_RequestHeader_Clear, on failed calls too.
void fillRequestHeader(OpcUa_RequestHeader& header, const ServiceSettings& settings, UaDiscoveryInternalHelper& holder)
{
    header.Timestamp = OpcUa_DateTime_UtcNow();
    // The counter starts at 0 and is raised before use, so the first request of a holder carries
    // handle 1. Each discovery call has a holder of its own, so the numbering starts again with
    // each call.
    header.RequestHandle = ++holder.requestCounter;
    // The same CallTimeout is also given to the connect. It applies to the two steps one by one
    // and is not shared between them, so with 5000 the connect and the service call may each use
    // up to that amount.
    header.TimeoutHint = settings.CallTimeout;
    header.ReturnDiagnostics = settings.ReturnDiagnostics;
    // An empty id leaves the field as OpcUa_RequestHeader_Initialize set it.
    if (!settings.AuditEntryId.isZeroLength())
    {
        settings.AuditEntryId.copyOut(&header.AuditEntryId);
    }
}

// What a successful response hands back in the settings.
void takeResponseHeader(ServiceSettings& settings, const OpcUa_ResponseHeader& responseHeader)
{
    // Has to run before OpcUa_ResponseHeader_Clear, because the string table is read out of the
    // response header.
    settings.ResponseTimestamp = UaDateTime(responseHeader.Timestamp);
    // The string table is refreshed only when the caller asked for diagnostics. Otherwise
    // settings.StringTable keeps what it held before the call.
    if (settings.ReturnDiagnostics != 0)
    {
        settings.StringTable.copyFromRaw(responseHeader.NoOfStringTable, responseHeader.StringTable);
    }
}

// The channel of one FindServers or GetEndpoints call: the reverse channel of the server when
// reverse discovery knows it, else one the call opens and closes.
class CallChannel
{
public:
    CallChannel() : m_reverse(nullptr) {}
    // Gives back the reference taken by acquireReverseChannel in open. This also covers the early
    // returns of the callers. The channel itself is left open for later calls as long as the map
    // still holds its entry.
    ~CallChannel()
    {
        if (m_reverse)
        {
            m_reverse->decrementRefCount();
        }
    }

    // Tries the reverse channel first. When one is found, no connection is made and neither the
    // security information nor the time-out is used here. When none is found, the holder connects
    // and its status is returned. After a bad status the object has no usable channel, and the
    // callers return without sending a request.
    UaStatus open(UaDiscoveryPrivate* d, const UaString& url, ChannelSecurityInfo& security,
                  const ServiceSettings& settings)
    {
        // The entry comes back with its reference count already raised, so it stays valid for this
        // call even if another thread replaces it or removes it from the map meanwhile.
        m_reverse = d->acquireReverseChannel(url);
        if (m_reverse)
        {
            return OpcUa_Good;
        }
        return holder.connect(url, security, settings.CallTimeout, settings.AuditEntryId);
    }
    // Valid only after open returned a good status. Before that, or after a failed connect, it
    // returns the null channel of the holder.
    OpcUa_Channel channel() const { return m_reverse ? m_reverse->channel : holder.channel; }
    // The EndpointUrl of the request: the URL opened, empty on a reverse channel.
    UaString endpointUrl() const { return m_reverse ? UaString() : holder.url; }
    // Ends only a channel that this call opened. On a reverse channel the holder was never
    // connected, so nothing happens here and the destructor merely drops the reference.
    void close()
    {
        if (holder.connected)
        {
            holder.disconnect();
        }
    }

    // Serves two purposes: it owns the channel when open had to connect, and it supplies the
    // request counter for fillRequestHeader even when a reverse channel is used.
    UaDiscoveryInternalHelper holder;

private:
    // Null means the holder's own channel is in use. If it is set, this object owes exactly one
    // decrementRefCount.
    UaDiscoveryReverseChannel* m_reverse;
};

// Index of the GDS namespace in the session's table; false when the server has none.
bool gdsNamespaceIndex(UaSession* session, OpcUa_UInt16& index)
{
    // A local table is searched, and index is written only on a match, so a caller has to look at
    // the result before using it.
    UaStringArray table = session->namespaceTable();
    const UaString gdsUri(kGdsNamespaceUri);
    // The second condition keeps the cast below exact: a namespace index has 16 bits, so 65535 is
    // the last position that fits. An entry at 65536 would be cut down to 0 and name a different
    // namespace.
    for (OpcUa_UInt32 i = 0; i < table.length() && i <= 0xFFFFu; i++)
    {
        if (UaString(table[i]) == gdsUri)
        {
            index = (OpcUa_UInt16)i;
            return true;
        }
    }
    return false;
}

// The index must be below the size given to allocate. This helper does no range check of its own.
void setArgument(UaVariantArray& arguments, OpcUa_UInt32 index, const UaVariant& value)
{
    value.copyOut(&arguments[index]);
}

// Wraps the two steps needed for an array value so that it can be passed to setArgument in one
// expression, like the scalar arguments.
UaVariant stringArrayVariant(const UaStringArray& strings)
{
    UaVariant value;
    value.assignStringArray(strings);
    return value;
}

// The checks every session-based GDS query starts with.
UaStatus checkGdsSession(UaSession* session, const char* operation, OpcUa_UInt16& nsIndex)
{
    // The checks build on each other: the pointer is tested before it is used, and the connection
    // before the namespace table is read. The exit trace is written here under the caller's name,
    // which is why the callers return a bad status without a trace of their own.
    if (!session)
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::%s [ret=OpcUa_BadInvalidArgument] - Session pointer is NULL",
                                   operation);
        return OpcUa_BadInvalidArgument;
    }
    if (session->connectionStatus() != UaClient::Connected)
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::%s [ret=OpcUa_BadConnectionClosed] - Server not connected",
                                   operation);
        return OpcUa_BadConnectionClosed;
    }
    // The GDS is recognised by its namespace alone. Whether the directory object and the method
    // really exist shows only when the method is called.
    if (!gdsNamespaceIndex(session, nsIndex))
    {
        UaSdkTrace::logError("Error: UaDiscovery::%s - the server has no GDS namespace", operation);
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::%s [ret=OpcUa_BadNotSupported] - not a GDS", operation);
        return OpcUa_BadNotSupported;
    }
    return OpcUa_Good;
}

// Shared by findServersOnNetwork and queryDirectory, which both end up with the same array type.
// The title tells the two apart in the trace.
void traceServersOnNetwork(const char* title, const UaServerOnNetworks& servers)
{
    if (!dataTraceOn())
    {
        return;
    }
    UaSdkTrace::logData("%s", title);
    for (OpcUa_UInt32 i = 0; i < servers.length(); i++)
    {
        // The temporary UaString objects live until the end of this statement, so the pointers
        // from utf8Text stay valid while the line is written. Keeping such a pointer in a variable
        // for a later statement would leave it dangling.
        UaSdkTrace::logData("    Result[%i] ServerName=%s DiscoveryUrl=%s, RecordId=%u", (int)i,
                            UaString(servers[i].ServerName).utf8Text(), UaString(servers[i].DiscoveryUrl).utf8Text(),
                            (unsigned)servers[i].RecordId);
    }
}

// Shared by findServers and queryDirectoryForUaApps.
void traceApplications(const char* title, const UaApplicationDescriptions& applications)
{
    if (!dataTraceOn())
    {
        return;
    }
    UaSdkTrace::logData("%s", title);
    for (OpcUa_UInt32 i = 0; i < applications.length(); i++)
    {
        const OpcUa_ApplicationDescription& app = applications[i];
        // Only the first discovery URL of an application is traced. The text stays empty when the
        // list is empty or null, which keeps DiscoveryUrls[0] from being read without an element.
        UaString discoveryUrl;
        if (app.NoOfDiscoveryUrls > 0 && app.DiscoveryUrls)
        {
            discoveryUrl = UaString(app.DiscoveryUrls[0]);
        }
        UaSdkTrace::logData("    Result[%i] ApplicationName=%s DiscoveryUrl=%s ApplicationUri=%s", (int)i,
                            UaString(app.ApplicationName.Text).utf8Text(), discoveryUrl.utf8Text(),
                            UaString(app.ApplicationUri).utf8Text());
    }
}

// A temporary session (security None, anonymous) to the GDS for one query. Its connect keeps the
// caller's call time-out and is not retried: the query either runs within it or fails.
class TemporaryGdsSession
{
public:
    // The holder is passed as the session's callback object, and its connectionStatusChanged does
    // nothing. The caller learns the outcome from the returned status alone.
    UaStatus connect(const UaString& url, const ServiceSettings& settings)
    {
        // A CallTimeout of 0 leaves both values at the defaults of SessionConnectInfo. With 5000,
        // the connect and the service calls made inside it get 5000 each.
        if (settings.CallTimeout > 0)
        {
            connectInfo.ConnectTimeout = settings.CallTimeout;
            connectInfo.InternalServiceCallTimeout = settings.CallTimeout;
        }
        connectInfo.AutomaticReconnect = false;
        return session.connect(url, connectInfo, securityInfo, &holder);
    }
    // Called once the connect has succeeded, whether or not the query did. The result of the
    // disconnect is dropped, so the caller keeps the status of the query.
    void disconnect(ServiceSettings& settings)
    {
        session.disconnect(settings, OpcUa_True);
    }

    // Members are destroyed in reverse order of declaration, so the session goes first and the
    // callback object it was given is still there. Moving this member below the session would let
    // the session report to a destroyed object.
    UaDiscoveryInternalHelper holder; // outlives the session (declared first)
    SessionConnectInfo connectInfo;
    SessionSecurityInfo securityInfo;
    UaSession session;
};

} // namespace

// ================================================================================================
// UaDiscoveryInternalHelper

UaDiscoveryInternalHelper::UaDiscoveryInternalHelper()
    : connected(false), requestCounter(0), channel(nullptr)
{
}

// Closes a channel that is still open when the holder goes out of scope. The guard is held while
// disconnect locks the same mutex again, so this relies on a mutex that the owning thread may lock
// more than once.
UaDiscoveryInternalHelper::~UaDiscoveryInternalHelper()
{
    UaMutexGuard guard(&mutex);
    if (connected)
    {
        disconnect();
    }
}

// Needed because the holder also acts as the callback object of a temporary GDS session. Status
// changes are ignored, as such a session lives for one query and does not reconnect.
void UaDiscoveryInternalHelper::connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus)
{
}

// Opens one channel with security policy None and mode None. The members channel, url and
// connected change together: after success all three are set, and after a failure channel is null
// and connected is still false, so the same holder may try again. The mutex is held for the whole
// connect, so a disconnect from another thread waits until it has finished.
UaStatus UaDiscoveryInternalHelper::connect(const UaString& sUrl, ChannelSecurityInfo& channelSecurityInfo,
                                            OpcUa_UInt32 networkTimeout, const UaString& auditEntryId)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::connect URL=%s", sUrl.utf8Text());
    UaMutexGuard guard(&mutex);
    // A holder carries one channel at a time. Going on here would overwrite the handle of the open
    // channel, and nothing could close it any more.
    if (connected)
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::connect [ret=OpcUa_BadInternalError] - Server already connected");
        return OpcUa_BadInternalError;
    }
    // The transport comes from the URL (the stack's parser); no channel is made for a URL it refuses.
    OpcUa_ParsedUrl parsedUrl;
    OpcUa_StatusCode parsed = OpcUa_Url_Parse(sUrl.utf8Text(), &parsedUrl);
    if (OpcUa_IsBad(parsed))
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::connect [ret=0x%lx] - malformed URL", (unsigned long)parsed);
        return parsed;
    }
    const char* transportProfile = parsedUrl.Scheme == OpcUa_UrlScheme_OpcTcp ? OpcUa_TransportProfile_UaTcp
                                                                              : OpcUa_TransportProfile_HttpsBinary;

    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Create");
    OpcUa_StatusCode ret = OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Create [ret=0x%lx]", (unsigned long)ret);
    if (OpcUa_IsBad(ret))
    {
        // Leaves no stale handle behind after a failed create, since there is no channel to
        // delete.
        channel = nullptr;
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::connect [ret=0x%lx]", (unsigned long)ret);
        return ret;
    }

    const UaString noneSecurityPolicy(OpcUa_SecurityPolicy_None);
    OpcUa_Channel_SecurityToken* securityToken = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Connect");
    ret = OpcUa_Channel_Connect(channel, sUrl.utf8Text(), transportProfile, discoveryChannelCallback, this,
                                channelSecurityInfo.ClientCertificate, channelSecurityInfo.privateKey(), nullptr,
                                nullptr /* no server certificate to judge */, noneSecurityPolicy, kDiscoveryChannelLifetime,
                                OpcUa_MessageSecurityMode_None, auditEntryId, &securityToken, networkTimeout);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Connect [ret=0x%lx]", (unsigned long)ret);
    if (OpcUa_IsBad(ret))
    {
        UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Delete");
        // The channel was created although it could not connect, so it has to be deleted here.
        // With connected still false, neither disconnect nor the destructor would do it.
        OpcUa_Channel_Delete(&channel);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Delete");
        channel = nullptr;
    }
    else
    {
        // The URL is kept only after success. CallChannel::endpointUrl later sends it as the
        // EndpointUrl of the request.
        url = sUrl;
        connected = true;
    }
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::connect [ret=0x%lx]", (unsigned long)ret);
    return ret;
}

// Closes and deletes the channel, and returns the status of the close. A second call finds
// connected false and returns OpcUa_BadInternalError without touching the channel.
UaStatus UaDiscoveryInternalHelper::disconnect()
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::disconnect");
    UaMutexGuard guard(&mutex);
    if (!connected)
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::disconnect [ret=OpcUa_BadInternalError] - Server not connected");
        return OpcUa_BadInternalError;
    }
    // Cleared before the channel is closed, so a bad status from the stack does not leave the
    // holder marked as connected. The delete below runs in that case as well.
    connected = false;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Disconnect");
    OpcUa_StatusCode ret = OpcUa_Channel_Disconnect(channel);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Disconnect [ret=0x%lx]", (unsigned long)ret);
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Delete");
    OpcUa_Channel_Delete(&channel);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Delete");
    channel = nullptr;
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::disconnect [ret=0x%lx]", (unsigned long)ret);
    return ret;
}

// ================================================================================================
// Reverse channels

UaDiscoveryReverseChannel::UaDiscoveryReverseChannel(OpcUa_Channel hChannel, const UaString& sServerUri,
                                                     const UaString& sEndpointUrl)
    : channel(hChannel), replacesKnown(false), serverUri(sServerUri), endpointUrl(sEndpointUrl)
{
}

// Closes the channel together with its entry, so it must not run while a call is still using the
// channel. The reference counts keep this in order: the map holds one reference, and each running
// CallChannel holds another.
UaDiscoveryReverseChannel::~UaDiscoveryReverseChannel()
{
    // An entry may exist without a channel. acquireReverseChannel skips such entries, and here
    // there is nothing to close.
    if (channel)
    {
        UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Disconnect");
        OpcUa_StatusCode ret = OpcUa_Channel_Disconnect(channel);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Disconnect [ret=0x%lx]", (unsigned long)ret);
        UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Delete");
        OpcUa_Channel_Delete(&channel);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Delete");
    }
}

// Starts inactive, so acquireReverseChannel returns null and the discovery calls open channels of
// their own until active is set.
UaDiscoveryPrivate::UaDiscoveryPrivate() : active(false) {}

UaDiscoveryPrivate::~UaDiscoveryPrivate()
{
    // The map is emptied under the mutex, but the references are released after it is unlocked.
    // Releasing one may close a channel over the network, and this should not happen while the
    // lock is held.
    std::map<UaString, UaDiscoveryReverseChannel*> entries;
    {
        UaMutexGuard guard(&mutex);
        entries.swap(entriesByEndpointUrl);
    }
    for (auto& entry : entries)
    {
        entry.second->decrementRefCount();
    }
}

// Looks for exactly the URL text given; no other spelling of the same address is tried. The result
// is null when reverse discovery is inactive, the URL is unknown or the entry has no channel, and
// the caller then has to connect by itself. Otherwise the caller owns one reference and must
// release it with decrementRefCount.
UaDiscoveryReverseChannel* UaDiscoveryPrivate::acquireReverseChannel(const UaString& endpointUrl)
{
    UaMutexGuard guard(&mutex);
    if (!active)
    {
        return nullptr;
    }
    auto it = entriesByEndpointUrl.find(endpointUrl);
    if (it == entriesByEndpointUrl.end() || !it->second->channel)
    {
        return nullptr;
    }
    // Raised while the mutex is still held. If it were done after unlocking, another thread could
    // remove the entry and drop its last reference in between.
    it->second->incrementRefCount();
    return it->second;
}

// Puts an entry under its own endpointUrl, replacing an earlier one. The count is not raised here,
// so the map takes over the reference that the caller holds. The entry must not be null, as its
// URL is read at once.
void UaDiscoveryPrivate::setReverseChannel(UaDiscoveryReverseChannel* entry)
{
    UaDiscoveryReverseChannel* replaced = nullptr;
    {
        UaMutexGuard guard(&mutex);
        // operator[] creates a null slot for a URL not seen before, so replaced is then null and
        // nothing is released below.
        UaDiscoveryReverseChannel*& slot = entriesByEndpointUrl[entry->endpointUrl];
        replaced = slot;
        slot = entry;
    }
    // Runs after the mutex is released, as this may close the old channel. A call still using the
    // old entry holds its own reference and can finish on it. If the same entry is set again, its
    // reference is kept, because the map still points to it.
    if (replaced && replaced != entry)
    {
        replaced->decrementRefCount();
    }
}

// Takes the entry out under the mutex and releases it outside, for the same reason as in
// setReverseChannel. An unknown URL is ignored.
void UaDiscoveryPrivate::removeReverseChannel(const UaString& endpointUrl)
{
    UaDiscoveryReverseChannel* removed = nullptr;
    {
        UaMutexGuard guard(&mutex);
        auto it = entriesByEndpointUrl.find(endpointUrl);
        if (it != entriesByEndpointUrl.end())
        {
            removed = it->second;
            entriesByEndpointUrl.erase(it);
        }
    }
    if (removed)
    {
        removed->decrementRefCount();
    }
}

// ================================================================================================
// UaDiscovery

UaDiscovery::UaDiscovery() : d(new UaDiscoveryPrivate())
{
    UaSdkTrace::logCtorDtor("Ctor UaDiscovery");
}

UaDiscovery::~UaDiscovery()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaDiscovery");
    // Runs while d still exists. Deleting d afterwards releases the reverse channels that are left
    // in its map.
    stopReverseDiscovery();
    delete d;
    d = nullptr;
    UaSdkTrace::logCtorDtor("<-- Dtor UaDiscovery");
}

// Full form of the call. The result list and the response time are reset first, so a failure at
// any later step leaves an empty list and not the results of an earlier call. A bad status comes
// from the connect, the service call or the ServiceResult of the response, and the returned status
// does not tell which of them it was.
UaStatus UaDiscovery::findServers(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                                  ChannelSecurityInfo& channelSecurityInfo, const UaStringArray& localeIds,
                                  const UaStringArray& serverUris, UaApplicationDescriptions& applicationDescriptions)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::findServers DiscoveryUrl=%s", sDiscoveryURL.utf8Text());
    applicationDescriptions.removeAll();
    serviceSettings.ResponseTimestamp = UaDateTime();

    CallChannel callChannel;
    UaStatus status = callChannel.open(d, sDiscoveryURL, channelSecurityInfo, serviceSettings);
    if (status.isBad())
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::findServers [ret=0x%lx] - connect to server failed",
                                   (unsigned long)status.statusCode());
        return status;
    }

    // Both headers are initialized before anything can fail and cleared on the one path that leads
    // out from here. A new early return below this point would have to clear them too.
    OpcUa_RequestHeader requestHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    fillRequestHeader(requestHeader, serviceSettings, callChannel.holder);
    const UaString endpointUrl = callChannel.endpointUrl();
    OpcUa_Int32 noOfServers = 0;
    OpcUa_ApplicationDescription* servers = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_FindServers");
    OpcUa_StatusCode ret = OpcUa_ClientApi_FindServers(
        callChannel.channel(), &requestHeader, endpointUrl, (OpcUa_Int32)localeIds.length(), localeIds.rawData(),
        (OpcUa_Int32)serverUris.length(), serverUris.rawData(), &responseHeader, &noOfServers, &servers);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_FindServers [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    status = serviceStatus(ret, responseHeader);
    // Runs for a bad status as well, because an array that came with a failed response still has
    // to be freed.
    takeResults(status.isGood(), applicationDescriptions, noOfServers, servers);
    if (status.isGood())
    {
        traceApplications("FindServers results:", applicationDescriptions);
        takeResponseHeader(serviceSettings, responseHeader);
    }
    OpcUa_ResponseHeader_Clear(&responseHeader);
    OpcUa_RequestHeader_Clear(&requestHeader);

    // Closes the call's own channel before the exit trace is written. A bad result of this close
    // is not reported, so servers already received still count as success.
    callChannel.close();
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::findServers [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// Passes empty locale and server URI lists, so the request carries no filter. Resetting the
// outputs and handling errors is left to the full form.
UaStatus UaDiscovery::findServers(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                                  ChannelSecurityInfo& channelSecurityInfo,
                                  UaApplicationDescriptions& applicationDescriptions)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::findServers simplified");
    const UaStringArray localeIds;
    const UaStringArray serverUris;
    UaStatus status =
        findServers(serviceSettings, sDiscoveryURL, channelSecurityInfo, localeIds, serverUris, applicationDescriptions);
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::findServers [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// Follows the same steps as findServers, including the use of a known reverse channel and the
// early reset of the outputs. A change to the channel or header handling in one of them normally
// belongs in the other too.
UaStatus UaDiscovery::getEndpoints(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                                   ChannelSecurityInfo& channelSecurityInfo, const UaStringArray& localeIds,
                                   const UaStringArray& transportProfileUris,
                                   UaEndpointDescriptions& endpointDescriptions)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::getEndpoints DiscoveryUrl=%s", sDiscoveryURL.utf8Text());
    endpointDescriptions.removeAll();
    serviceSettings.ResponseTimestamp = UaDateTime();

    CallChannel callChannel;
    UaStatus status = callChannel.open(d, sDiscoveryURL, channelSecurityInfo, serviceSettings);
    if (status.isBad())
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::getEndpoints [ret=0x%lx] - connect to server failed",
                                   (unsigned long)status.statusCode());
        return status;
    }

    OpcUa_RequestHeader requestHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    fillRequestHeader(requestHeader, serviceSettings, callChannel.holder);
    const UaString endpointUrl = callChannel.endpointUrl();
    OpcUa_Int32 noOfEndpoints = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_GetEndpoints");
    OpcUa_StatusCode ret = OpcUa_ClientApi_GetEndpoints(
        callChannel.channel(), &requestHeader, endpointUrl, (OpcUa_Int32)localeIds.length(), localeIds.rawData(),
        (OpcUa_Int32)transportProfileUris.length(), transportProfileUris.rawData(), &responseHeader, &noOfEndpoints,
        &endpoints);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_GetEndpoints [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    status = serviceStatus(ret, responseHeader);
    // Must come before the trace below, which reads the endpoints from endpointDescriptions and
    // not from the raw array.
    takeResults(status.isGood(), endpointDescriptions, noOfEndpoints, endpoints);
    if (status.isGood())
    {
        if (dataTraceOn())
        {
            UaSdkTrace::logData("GetEndpoints results:");
            for (OpcUa_UInt32 i = 0; i < endpointDescriptions.length(); i++)
            {
                UaSdkTrace::logData("    Result[%i] EndpointUrl=%s SecurityPolicyUri=%s MessageSecurityMode=%s", (int)i,
                                    UaString(endpointDescriptions[i].EndpointUrl).utf8Text(),
                                    UaString(endpointDescriptions[i].SecurityPolicyUri).utf8Text(),
                                    securityModeText(UaStructureCore::enumValue(endpointDescriptions[i].SecurityMode)));
            }
        }
        takeResponseHeader(serviceSettings, responseHeader);
    }
    OpcUa_ResponseHeader_Clear(&responseHeader);
    OpcUa_RequestHeader_Clear(&requestHeader);

    callChannel.close();
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::getEndpoints [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

UaStatus UaDiscovery::getEndpoints(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                                   ChannelSecurityInfo& channelSecurityInfo,
                                   UaEndpointDescriptions& endpointDescriptions)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::getEndpoints simplified");
    const UaStringArray localeIds;
    const UaStringArray transportProfileUris;
    UaStatus status = getEndpoints(serviceSettings, sDiscoveryURL, channelSecurityInfo, localeIds,
                                   transportProfileUris, endpointDescriptions);
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::getEndpoints [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// Shortest form, with default settings and default channel security information. The settings are
// local, so the response time and the diagnostic strings are lost and the caller gets only the
// status and the endpoints.
UaStatus UaDiscovery::getEndpoints(const UaString& sDiscoveryURL, UaEndpointDescriptions& endpointDescriptions)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::getEndpoints simplified");
    ServiceSettings serviceSettings;
    ChannelSecurityInfo channelSecurityInfo;
    const UaStringArray localeIds;
    const UaStringArray transportProfileUris;
    UaStatus status = getEndpoints(serviceSettings, sDiscoveryURL, channelSecurityInfo, localeIds,
                                   transportProfileUris, endpointDescriptions);
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::getEndpoints [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// Opens its own channel each time and does not ask for a reverse channel, unlike findServers and
// getEndpoints. The list and the response time are reset at the start, while lastCounterResetTime
// is written only on success and otherwise keeps the caller's value.
UaStatus UaDiscovery::findServersOnNetwork(ServiceSettings& serviceSettings, const UaString& sDiscoveryURL,
                                           ChannelSecurityInfo& channelSecurityInfo, OpcUa_UInt32 startingRecordId,
                                           const UaStringArray& serverCapabilityFilter,
                                           OpcUa_UInt32 maxRecordsToReturn, UaDateTime& lastCounterResetTime,
                                           UaServerOnNetworks& servers)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::findServersOnNetwork DiscoveryUrl=%s", sDiscoveryURL.utf8Text());
    servers.removeAll();
    serviceSettings.ResponseTimestamp = UaDateTime();

    // Closes itself on destruction if it is still connected. After a failed connect there is
    // nothing to close, so the early return below needs no clean-up.
    UaDiscoveryInternalHelper holder;
    UaStatus status = holder.connect(sDiscoveryURL, channelSecurityInfo, serviceSettings.CallTimeout,
                                     serviceSettings.AuditEntryId);
    if (status.isBad())
    {
        UaSdkTrace::logProgramFlow("<-- UaDiscovery::findServersOnNetwork [ret=0x%lx] - connect to server failed",
                                   (unsigned long)status.statusCode());
        return status;
    }

    OpcUa_RequestHeader requestHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    fillRequestHeader(requestHeader, serviceSettings, holder);
    OpcUa_DateTime resetTime;
    OpcUa_DateTime_Initialize(&resetTime);
    OpcUa_Int32 noOfServers = 0;
    OpcUa_ServerOnNetwork* serverArray = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_FindServersOnNetwork");
    OpcUa_StatusCode ret = OpcUa_ClientApi_FindServersOnNetwork(
        holder.channel, &requestHeader, startingRecordId, maxRecordsToReturn,
        (OpcUa_Int32)serverCapabilityFilter.length(), serverCapabilityFilter.rawData(), &responseHeader, &resetTime,
        &noOfServers, &serverArray);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_FindServersOnNetwork [ret=0x%lx,status=0x%lx]",
                                 (unsigned long)ret, (unsigned long)responseHeader.ServiceResult);
    status = serviceStatus(ret, responseHeader);
    takeResults(status.isGood(), servers, noOfServers, serverArray);
    if (status.isGood())
    {
        lastCounterResetTime = UaDateTime(resetTime);
        traceServersOnNetwork("FindServersOnNetwork results:", servers);
        takeResponseHeader(serviceSettings, responseHeader);
    }
    OpcUa_ResponseHeader_Clear(&responseHeader);
    OpcUa_RequestHeader_Clear(&requestHeader);

    // The status of the service call is returned even if this close fails.
    holder.disconnect();
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::findServersOnNetwork [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// ------------------------------------------------------------------------------------------------
// GDS queries

UaStatus UaDiscovery::queryDirectory(ServiceSettings& serviceSettings, UaSession* pSession,
                                     OpcUa_UInt32 startingRecordId, OpcUa_UInt32 maxRecordsToReturn,
                                     const UaString& applicationName, const UaString& applicationUri,
                                     const UaString& productUri, const UaStringArray& serverCapabilities,
                                     UaDateTime& lastCounterResetTime, UaServerOnNetworks& servers)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::queryDirectory");
    OpcUa_UInt16 nsIndex = 0;
    // Also fills nsIndex, which both node ids below depend on. After a bad status it does not hold
    // the GDS index.
    UaStatus status = checkGdsSession(pSession, "queryDirectory", nsIndex);
    if (status.isBad())
    {
        return status;
    }

    MethodCallInput callInput;
    callInput.objectId = UaNodeId(kGdsDirectoryId, nsIndex);
    callInput.methodId = UaNodeId(kGdsQueryServersId, nsIndex);
    // The method takes its arguments by position: paging values in 0 and 1, filters in 2 to 5. The
    // size has to match the highest index used plus one, here 6.
    callInput.inputArguments.allocate(6);
    setArgument(callInput.inputArguments, 0, UaVariant(startingRecordId));
    setArgument(callInput.inputArguments, 1, UaVariant(maxRecordsToReturn));
    setArgument(callInput.inputArguments, 2, UaVariant(applicationName));
    setArgument(callInput.inputArguments, 3, UaVariant(applicationUri));
    setArgument(callInput.inputArguments, 4, UaVariant(productUri));
    setArgument(callInput.inputArguments, 5, stringArrayVariant(serverCapabilities));

    MethodCallOutput callOutput;
    status = pSession->call(serviceSettings, callInput, callOutput);
    if (status.isGood())
    {
        // The outputs are first converted into locals. The caller's lastCounterResetTime and
        // servers are written together once everything has converted, so a reply that is only
        // partly usable leaves both unchanged. Unlike the discovery calls, this method does not
        // empty servers at the start.
        UaDateTime resetTime;
        UaServerOnNetworks received;
        // Checked before any element is read, so the conversions below can use indexes 0 and 1. A
        // reply with one argument ends in OpcUa_BadStructureMissing.
        if (callOutput.outputArguments.length() != 2)
        {
            UaSdkTrace::logError(
                "Error: UaDiscovery::queryDirectory - number of call output arguments does not match method definition");
            status = OpcUa_BadStructureMissing;
        }
        else if (OpcUa_IsBad(status = UaVariant(callOutput.outputArguments[0]).convertToDateTime(resetTime)))
        {
            UaSdkTrace::logError("Error: UaDiscovery::queryDirectory - LastCounterResetTime is no DateTime");
        }
        else if (OpcUa_IsBad(status = received.copyFromVariant(callOutput.outputArguments[1], OpcUa_True)))
        {
            UaSdkTrace::logError("Error: UaDiscovery::queryDirectory - Servers is no ServerOnNetwork array");
        }
        else
        {
            lastCounterResetTime = resetTime;
            servers = std::move(received);
            traceServersOnNetwork("GDS QueryServers results:", servers);
        }
    }
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::queryDirectory [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// Runs one query through a session that exists only for this call. If the connect fails, its
// status is returned and the output parameters stay untouched.
UaStatus UaDiscovery::queryDirectory(ServiceSettings& serviceSettings, const UaString& sGdsURL,
                                     OpcUa_UInt32 startingRecordId, UaDateTime& lastCounterResetTime,
                                     UaServerOnNetworks& servers)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::queryDirectory with URL=%s and without filter", sGdsURL.utf8Text());
    TemporaryGdsSession gds;
    UaStatus status = gds.connect(sGdsURL, serviceSettings);
    if (status.isGood())
    {
        const UaString empty;
        const UaStringArray noCapabilities;
        // Passes 0 as the record limit, with empty filters. The other overload does the checks,
        // including the one that the server is a GDS at all.
        status = queryDirectory(serviceSettings, &gds.session, startingRecordId, 0, empty, empty, empty,
                                noCapabilities, lastCounterResetTime, servers);
        // Done after a failed query too, so that the session is closed in an orderly way before
        // gds is destroyed.
        gds.disconnect(serviceSettings);
    }
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::queryDirectory with URL and without filter [ret=0x%lx]",
                               (unsigned long)status.statusCode());
    return status;
}

// Works like queryDirectory but calls the other method, which adds a type filter to the input and
// a next record id to the output. The id is handed back for use as startingRecordId in a following
// call.
UaStatus UaDiscovery::queryDirectoryForUaApps(ServiceSettings& serviceSettings, UaSession* pSession,
                                              OpcUa_UInt32 startingRecordId, OpcUa_UInt32 maxRecordsToReturn,
                                              OpcUa_ApplicationType applicationType, const UaString& applicationName,
                                              const UaString& applicationUri, const UaString& productUri,
                                              const UaStringArray& serverCapabilities,
                                              UaDateTime& lastCounterResetTime, OpcUa_UInt32& nextRecordId,
                                              UaApplicationDescriptions& applications)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::queryDirectoryForUaApps");
    OpcUa_UInt16 nsIndex = 0;
    UaStatus status = checkGdsSession(pSession, "queryDirectoryForUaApps", nsIndex);
    if (status.isBad())
    {
        return status;
    }

    // The GDS filter: 1 servers, 2 clients, 0 all.
    OpcUa_UInt32 typeFilter = 0;
    // The enum value cannot be sent as it is, because its numbers differ from those of the filter.
    // OpcUa_ApplicationType_Server is 0 and becomes 1, and OpcUa_ApplicationType_Client is 1 and
    // becomes 2. OpcUa_ApplicationType_ClientAndServer matches neither test and stays 0, so that
    // query is not narrowed by type.
    if (applicationType == OpcUa_ApplicationType_Server || applicationType == OpcUa_ApplicationType_DiscoveryServer)
    {
        typeFilter = 1;
    }
    else if (applicationType == OpcUa_ApplicationType_Client)
    {
        typeFilter = 2;
    }

    MethodCallInput callInput;
    callInput.objectId = UaNodeId(kGdsDirectoryId, nsIndex);
    callInput.methodId = UaNodeId(kGdsQueryApplicationsId, nsIndex);
    // Seven arguments, not the six of QueryServers: the type filter is inserted at index 4, which
    // moves the product URI to 5 and the capabilities to 6.
    callInput.inputArguments.allocate(7);
    setArgument(callInput.inputArguments, 0, UaVariant(startingRecordId));
    setArgument(callInput.inputArguments, 1, UaVariant(maxRecordsToReturn));
    setArgument(callInput.inputArguments, 2, UaVariant(applicationName));
    setArgument(callInput.inputArguments, 3, UaVariant(applicationUri));
    // typeFilter is an OpcUa_UInt32, so the variant carries that type. Passing the enum here would
    // send both a different number and possibly a different type.
    setArgument(callInput.inputArguments, 4, UaVariant(typeFilter));
    setArgument(callInput.inputArguments, 5, UaVariant(productUri));
    setArgument(callInput.inputArguments, 6, stringArrayVariant(serverCapabilities));

    MethodCallOutput callOutput;
    status = pSession->call(serviceSettings, callInput, callOutput);
    if (status.isGood())
    {
        // As in queryDirectory, everything is converted into locals first. The three output
        // parameters change together, or not at all when the count or one of the types is wrong.
        UaDateTime resetTime;
        OpcUa_UInt32 nextId = 0;
        UaApplicationDescriptions received;
        // Three outputs are expected, in this order: reset time, next record id, applications. The
        // check makes the reads of indexes 0 to 2 below valid.
        if (callOutput.outputArguments.length() != 3)
        {
            UaSdkTrace::logError("Error: UaDiscovery::queryDirectoryForUaApps - number of call output arguments does "
                                 "not match method definition");
            status = OpcUa_BadStructureMissing;
        }
        else if (OpcUa_IsBad(status = UaVariant(callOutput.outputArguments[0]).convertToDateTime(resetTime)))
        {
            UaSdkTrace::logError("Error: UaDiscovery::queryDirectoryForUaApps - LastCounterResetTime is no DateTime");
        }
        else if (OpcUa_IsBad(status = UaVariant(callOutput.outputArguments[1]).convertToUInt32(nextId)))
        {
            UaSdkTrace::logError("Error: UaDiscovery::queryDirectoryForUaApps - NextRecordId is no UInt32");
        }
        else if (OpcUa_IsBad(status = received.copyFromVariant(callOutput.outputArguments[2], OpcUa_True)))
        {
            UaSdkTrace::logError(
                "Error: UaDiscovery::queryDirectoryForUaApps - Applications is no ApplicationDescription array");
        }
        else
        {
            lastCounterResetTime = resetTime;
            nextRecordId = nextId;
            applications = std::move(received);
            traceApplications("GDS QueryApplications results:", applications);
        }
    }
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::queryDirectoryForUaApps [ret=0x%lx]",
                               (unsigned long)status.statusCode());
    return status;
}

// Counterpart of the queryDirectory overload that takes a URL. Only the application type can be
// chosen, and the name, URIs and capabilities are left empty.
UaStatus UaDiscovery::queryDirectoryForUaApps(ServiceSettings& serviceSettings, const UaString& sGdsURL,
                                              OpcUa_UInt32 startingRecordId, OpcUa_ApplicationType applicationType,
                                              UaDateTime& lastCounterResetTime, OpcUa_UInt32& nextRecordId,
                                              UaApplicationDescriptions& applications)
{
    UaSdkTrace::logProgramFlow("--> UaDiscovery::queryDirectoryForUaApps with URL=%s and without filter",
                               sGdsURL.utf8Text());
    TemporaryGdsSession gds;
    UaStatus status = gds.connect(sGdsURL, serviceSettings);
    if (status.isGood())
    {
        const UaString empty;
        const UaStringArray noCapabilities;
        // The limit passed is 0. nextRecordId is written only when the whole query succeeds, so
        // the caller should look at the status before going on from it.
        status = queryDirectoryForUaApps(serviceSettings, &gds.session, startingRecordId, 0, applicationType, empty,
                                         empty, empty, noCapabilities, lastCounterResetTime, nextRecordId,
                                         applications);
        gds.disconnect(serviceSettings);
    }
    UaSdkTrace::logProgramFlow("<-- UaDiscovery::queryDirectoryForUaApps with URL and without filter [ret=0x%lx]",
                               (unsigned long)status.statusCode());
    return status;
}

} // namespace UaClientSdk
