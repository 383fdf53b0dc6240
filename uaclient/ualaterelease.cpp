/*
 * Undoes on the server what a service call made when its answer came only after the caller's
 * time-out. A LateRelease copies what the undoing needs out of the request into a heap context,
 * arm() registers lateAnswer with that context for the stack call that follows, and settle() then
 * either frees the context or leaves it to the stack. lateAnswer chooses a release by the type of
 * the answer and sends it without waiting; releaseDone takes the reply. A map under one mutex
 * counts the outstanding waits of each held channel, so that a channel given up through park() is
 * closed by whichever wait ends last.
 */
#include "ualaterelease_p.h"

#include <opcua_encodeableobject.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uasdktrace.h>
#include <uabase/uastacksetup.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace UaClientSdk {

// Owned by LateRelease until the stack takes it with a timed-out call, then by the late callback.
struct LateReleaseContext
{
    // A deep copy, because the request may be gone when the late answer comes.
    OpcUa_NodeId authenticationToken;
    OpcUa_UInt32 timeoutHint = 0;
    OpcUa_UInt32 subscriptionId = 0;
    OpcUa_Channel heldChannel = nullptr; // see LateRelease::holdsChannel
    // Call: object and method of each request
    std::vector<std::pair<OpcUa_NodeId, OpcUa_NodeId>> methods;
    // HistoryRead: the request's details and the node of each result
    OpcUa_ExtensionObject historyDetails;
    // Entry i belongs to result i of the answer, so a node must not be left out when this is
    // filled.
    std::vector<OpcUa_NodeId> historyNodes;

    LateReleaseContext()
    {
        // Makes both values valid for the Clear calls of the destructor, even when no setter ever
        // fills them.
        OpcUa_NodeId_Initialize(&authenticationToken);
        OpcUa_ExtensionObject_Initialize(&historyDetails);
    }
    ~LateReleaseContext()
    {
        OpcUa_NodeId_Clear(&authenticationToken);
        OpcUa_ExtensionObject_Clear(&historyDetails);
        for (OpcUa_NodeId& node : historyNodes)
            OpcUa_NodeId_Clear(&node);
        // The ids are plain C structures, so destroying the vector alone would not free what they
        // point to.
        for (auto& m : methods)
        {
            OpcUa_NodeId_Clear(&m.first);
            OpcUa_NodeId_Clear(&m.second);
        }
    }
    // A copy would share the ids' memory, and both destructors would free it.
    LateReleaseContext(const LateReleaseContext&) = delete;
    LateReleaseContext& operator=(const LateReleaseContext&) = delete;
};

namespace {

// The bound of a release request: the caller's time-out, at least a few seconds.
constexpr OpcUa_UInt32 MinReleaseTimeout = 5000;

// Channels with a late answer or its release outstanding that must stay open for them.
struct HeldChannel
{
    // arm() adds one and a release sent with a held channel adds another. For a late CreateSession
    // answer it goes 1 at arm(), 2 when CloseSession is sent, 1 when lateAnswer ends and 0 in
    // releaseDone.
    int outstanding = 0;
    // Set by park(): the caller has given the channel up, so the last wait has to delete it.
    bool parked = false;
};
std::mutex g_heldMutex;
std::map<OpcUa_Channel, HeldChannel> g_held;

void holdChannel(OpcUa_Channel channel)
{
    std::lock_guard<std::mutex> lock(g_heldMutex);
    // A channel not yet in the map gets a new entry with count 0 and not parked, so its first hold
    // makes 1.
    g_held[channel].outstanding++;
}

// One wait of the channel ended; the last one of a parked channel closes it (from inside one of its
// callbacks, or on the thread that settled the call).
void releaseChannel(OpcUa_Channel channel)
{
    std::unique_lock<std::mutex> lock(g_heldMutex);
    auto it = g_held.find(channel);
    // No entry is left when dropParkedChannels already took the channel; it must not be touched
    // then. The count drops inside the condition: 2 becomes 1 and returns, 1 becomes 0 and goes
    // on.
    if (it == g_held.end() || --it->second.outstanding > 0)
        return;
    const bool parked = it->second.parked;
    g_held.erase(it);
    // Unlocked before the stack calls below: a callback run from them that came back to
    // releaseChannel would lock the same non-recursive mutex again.
    lock.unlock();
    if (parked)
    {
        UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Delete (parked for a late answer)");
        OpcUa_Channel_Disconnect(channel);
        OpcUa_Channel_Delete(&channel);
    }
}

// Before the stack is released: the parked channels go now, whatever they still wait for.
void dropParkedChannels()
{
    // Entries leave the map under the lock and the channels are closed after it, so a callback set
    // off by the disconnect finds no entry and cannot delete the channel a second time.
    std::vector<OpcUa_Channel> parked;
    {
        std::lock_guard<std::mutex> lock(g_heldMutex);
        for (auto it = g_held.begin(); it != g_held.end();)
        {
            if (it->second.parked)
            {
                parked.push_back(it->first);
                it = g_held.erase(it);
            }
            else
            {
                // A channel that is not parked still belongs to its caller and keeps its count.
                ++it;
            }
        }
    }
    for (OpcUa_Channel channel : parked)
    {
        OpcUa_Channel_Disconnect(channel);
        OpcUa_Channel_Delete(&channel);
    }
}

// Takes the place of the caller's state callback on a parked channel, so events no longer reach an
// owner that has forgotten the channel.
OpcUa_StatusCode ignoreChannelEvent(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode,
                                    OpcUa_Channel_SecurityToken*)
{
    return OpcUa_Good;
}

bool isNs0(const OpcUa_NodeId& id, OpcUa_UInt32 numeric)
{
    // The identifier is a union, so its type is checked before the numeric member is read.
    return id.NamespaceIndex == 0 && id.IdentifierType == OpcUa_IdentifierType_Numeric &&
           id.Identifier.Numeric == numeric;
}

// Opens a file handle that only Close gives back.
bool opensFileHandle(const OpcUa_NodeId& method)
{
    return isNs0(method, OpcUaId_FileType_Open) || isNs0(method, OpcUaId_TrustListType_OpenWithMasks);
}

// pCallbackData: the held channel, or null.
OpcUa_StatusCode releaseDone(OpcUa_Channel, OpcUa_Void* pResponse, OpcUa_EncodeableType* pResponseType,
                             OpcUa_Void* pCallbackData, OpcUa_StatusCode uStatus)
{
    UaSdkTrace::logInterfaceCall("DONE late answer release [status=0x%lx]", (unsigned long)uStatus);
    // The reply belongs to this callback. Its content is not looked at, since a release is tried
    // just once.
    if (pResponse && pResponseType)
        OpcUa_EncodeableObject_Delete(pResponseType, &pResponse);
    if (pCallbackData)
        releaseChannel(static_cast<OpcUa_Channel>(pCallbackData));
    return OpcUa_Good;
}

// The token is a parameter because CloseSession needs the one from the late answer, while the
// other releases use the one kept from the request.
void fillHeader(const LateReleaseContext& context, const OpcUa_NodeId& token, OpcUa_RequestHeader& header)
{
    OpcUa_RequestHeader_Initialize(&header);
    header.AuthenticationToken = token; // shallow: the request is encoded before the call returns
    header.Timestamp = OpcUa_DateTime_UtcNow();
    // In milliseconds: a hint of 1000 is raised to 5000, as is 0, while 20000 stays.
    header.TimeoutHint = std::max(context.timeoutHint, MinReleaseTimeout);
}

void send(OpcUa_Channel channel, const char* name, OpcUa_Void* request, OpcUa_EncodeableType* type,
          OpcUa_Channel held = nullptr)
{
    UaSdkTrace::logInterfaceCall("CALL late answer release %s", name);
    // Held before the call because releaseDone may run before it returns. Without this hold,
    // releaseDone would use up the one lateAnswer still relies on, and a parked channel would be
    // closed too early.
    if (held)
        holdChannel(held);
    OpcUa_StatusCode ret = OpcUa_Channel_BeginInvokeService(channel, name, request, type, releaseDone, held);
    if (OpcUa_IsBad(ret))
    {
        UaSdkTrace::logWarning("Late answer release %s not sent [ret=0x%lx]", name, (unsigned long)ret);
        // releaseDone is not expected for a call that did not start, so its hold is given back
        // here.
        if (held)
            releaseChannel(held);
    }
}

void releaseSubscription(OpcUa_Channel channel, const LateReleaseContext& context,
                         const OpcUa_CreateSubscriptionResponse& response)
{
    OpcUa_UInt32 id = response.SubscriptionId;
    OpcUa_DeleteSubscriptionsRequest request;
    OpcUa_DeleteSubscriptionsRequest_Initialize(&request);
    fillHeader(context, context.authenticationToken, request.RequestHeader);
    request.NoOfSubscriptionIds = 1;
    // Points at a local variable, which is why the request is not cleared afterwards: Clear would
    // free memory the request does not own. The other releases borrow their arrays in the same
    // way.
    request.SubscriptionIds = &id;
    send(channel, "DeleteSubscriptions", &request, &OpcUa_DeleteSubscriptionsRequest_EncodeableType);
}

void releaseItems(OpcUa_Channel channel, const LateReleaseContext& context,
                  const OpcUa_CreateMonitoredItemsResponse& response)
{
    std::vector<OpcUa_UInt32> ids;
    for (OpcUa_Int32 i = 0; response.Results && i < response.NoOfResults; i++)
    {
        // Each item has its own status, and a failed one has nothing to delete: results good, bad,
        // good give two ids.
        if (OpcUa_IsGood(response.Results[i].StatusCode))
            ids.push_back(response.Results[i].MonitoredItemId);
    }
    if (ids.empty())
        return;
    OpcUa_DeleteMonitoredItemsRequest request;
    OpcUa_DeleteMonitoredItemsRequest_Initialize(&request);
    fillHeader(context, context.authenticationToken, request.RequestHeader);
    // The answer does not name the subscription, so it comes from the setter subscription().
    request.SubscriptionId = context.subscriptionId;
    request.NoOfMonitoredItemIds = (OpcUa_Int32)ids.size();
    request.MonitoredItemIds = ids.data();
    send(channel, "DeleteMonitoredItems", &request, &OpcUa_DeleteMonitoredItemsRequest_EncodeableType);
}

// Serves Browse and BrowseNext alike, as both answers carry an array of the same result type.
void releaseContinuationPoints(OpcUa_Channel channel, const LateReleaseContext& context, OpcUa_Int32 count,
                               const OpcUa_BrowseResult* results)
{
    std::vector<OpcUa_ByteString> points;
    for (OpcUa_Int32 i = 0; results && i < count; i++)
    {
        // An empty continuation point means the result was complete and the server keeps nothing
        // for it.
        if (results[i].ContinuationPoint.Length > 0)
            points.push_back(results[i].ContinuationPoint); // shallow
    }
    if (points.empty())
        return;
    OpcUa_BrowseNextRequest request;
    OpcUa_BrowseNextRequest_Initialize(&request);
    fillHeader(context, context.authenticationToken, request.RequestHeader);
    // Makes BrowseNext free the points instead of returning further references.
    request.ReleaseContinuationPoints = OpcUa_True;
    request.NoOfContinuationPoints = (OpcUa_Int32)points.size();
    request.ContinuationPoints = points.data();
    send(channel, "BrowseNext", &request, &OpcUa_BrowseNextRequest_EncodeableType);
}

void releaseHistoryPoints(OpcUa_Channel channel, const LateReleaseContext& context,
                          const OpcUa_HistoryReadResponse& response)
{
    std::vector<OpcUa_HistoryReadValueId> nodes;
    for (OpcUa_Int32 i = 0; response.Results && i < response.NoOfResults; i++)
    {
        // A result does not name its node, so the two are matched by index; a result without a
        // recorded node is skipped.
        if (response.Results[i].ContinuationPoint.Length <= 0 || (size_t)i >= context.historyNodes.size())
            continue;
        OpcUa_HistoryReadValueId node;
        OpcUa_HistoryReadValueId_Initialize(&node);
        node.NodeId = context.historyNodes[(size_t)i];                   // shallow
        node.ContinuationPoint = response.Results[i].ContinuationPoint; // shallow
        nodes.push_back(node);
    }
    if (nodes.empty())
        return;
    OpcUa_HistoryReadRequest request;
    OpcUa_HistoryReadRequest_Initialize(&request);
    fillHeader(context, context.authenticationToken, request.RequestHeader);
    // The service needs the details again to release, and the answer does not contain them.
    request.HistoryReadDetails = context.historyDetails; // shallow
    request.TimestampsToReturn = OpcUa_TimestampsToReturn_Neither;
    request.ReleaseContinuationPoints = OpcUa_True;
    request.NoOfNodesToRead = (OpcUa_Int32)nodes.size();
    request.NodesToRead = nodes.data();
    send(channel, "HistoryRead", &request, &OpcUa_HistoryReadRequest_EncodeableType);
}

void releaseFileHandles(OpcUa_Channel channel, const LateReleaseContext& context, const OpcUa_CallResponse& response)
{
    std::vector<OpcUa_CallMethodRequest> closes;
    std::vector<OpcUa_Variant> handles;
    // Only results with a recorded method count: 3 results and 2 methods give 2.
    const OpcUa_Int32 count = std::min<OpcUa_Int32>(response.NoOfResults, (OpcUa_Int32)context.methods.size());
    // NoOfResults is signed; a negative value cast to size_t would ask for a huge reservation.
    handles.reserve((size_t)std::max(count, 0));
    for (OpcUa_Int32 i = 0; response.Results && i < count; i++)
    {
        const OpcUa_CallMethodResult& result = response.Results[i];
        // The handle is the first output argument and is taken only from a successful Open, as a
        // scalar UInt32 (ArrayType 0).
        if (!opensFileHandle(context.methods[(size_t)i].second) || OpcUa_IsBad(result.StatusCode) ||
            result.NoOfOutputArguments < 1 || !result.OutputArguments ||
            result.OutputArguments[0].Datatype != OpcUaType_UInt32 || result.OutputArguments[0].ArrayType != 0)
            continue;
        OpcUa_Variant handle;
        OpcUa_Variant_Initialize(&handle);
        handle.Datatype = OpcUaType_UInt32;
        handle.Value.UInt32 = result.OutputArguments[0].Value.UInt32;
        handles.push_back(handle);
        OpcUa_CallMethodRequest close;
        OpcUa_CallMethodRequest_Initialize(&close);
        // A handle is valid only for the file object it was opened on, so Close goes to that same
        // object.
        close.ObjectId = context.methods[(size_t)i].first; // shallow
        close.MethodId.IdentifierType = OpcUa_IdentifierType_Numeric;
        close.MethodId.Identifier.Numeric = OpcUaId_FileType_Close;
        close.NoOfInputArguments = 1;
        closes.push_back(close);
    }
    if (closes.empty())
        return;
    // Both vectors grew together, so index i means the same call in each. The addresses are taken
    // once handles is complete, since a growing vector may move its elements.
    for (size_t i = 0; i < closes.size(); i++)
        closes[i].InputArguments = &handles[i];
    OpcUa_CallRequest request;
    OpcUa_CallRequest_Initialize(&request);
    fillHeader(context, context.authenticationToken, request.RequestHeader);
    request.NoOfMethodsToCall = (OpcUa_Int32)closes.size();
    request.MethodsToCall = closes.data();
    send(channel, "Call", &request, &OpcUa_CallRequest_EncodeableType);
}

void releaseSession(OpcUa_Channel channel, const LateReleaseContext& context, const OpcUa_CreateSessionResponse& response)
{
    OpcUa_CloseSessionRequest request;
    OpcUa_CloseSessionRequest_Initialize(&request);
    // The new session is known only from the answer, so its token is used rather than the one in
    // the context.
    fillHeader(context, response.AuthenticationToken, request.RequestHeader);
    request.DeleteSubscriptions = OpcUa_True;
    send(channel, "CloseSession", &request, &OpcUa_CloseSessionRequest_EncodeableType, context.heldChannel);
}

// The stack's late callback: undoes what a late answer made, and nothing else.
OpcUa_StatusCode lateAnswer(OpcUa_Channel channel, OpcUa_Void* pResponse, OpcUa_EncodeableType* pResponseType,
                            OpcUa_Void* pCallbackData, OpcUa_StatusCode uStatus)
{
    LateReleaseContext* context = static_cast<LateReleaseContext*>(pCallbackData);
    // Copied out because the context is deleted before the last releaseChannel.
    const OpcUa_Channel held = context->heldChannel;
    // The wait ended without an answer, so there is nothing to undo; the context and the hold
    // still have to go.
    if (!pResponse || !pResponseType)
    {
        UaSdkTrace::logProgramFlow("Late answer not received [status=0x%lx]", (unsigned long)uStatus);
        delete context;
        if (held)
            releaseChannel(held);
        return OpcUa_Good;
    }
    // Relies on each response structure beginning with its ResponseHeader.
    const OpcUa_ResponseHeader* header = static_cast<const OpcUa_ResponseHeader*>(pResponse);
    UaSdkTrace::logInterfaceCall("Late answer of type %u [ServiceResult=0x%lx]", (unsigned)pResponseType->TypeId,
                                 (unsigned long)header->ServiceResult);
    if (OpcUa_IsGood(header->ServiceResult))
    {
        // Types are told apart by the address of their descriptor. An answer of a type not listed
        // here is just freed.
        if (pResponseType == &OpcUa_CreateSubscriptionResponse_EncodeableType)
            releaseSubscription(channel, *context, *static_cast<OpcUa_CreateSubscriptionResponse*>(pResponse));
        else if (pResponseType == &OpcUa_CreateMonitoredItemsResponse_EncodeableType)
            releaseItems(channel, *context, *static_cast<OpcUa_CreateMonitoredItemsResponse*>(pResponse));
        else if (pResponseType == &OpcUa_BrowseResponse_EncodeableType)
        {
            const auto* response = static_cast<OpcUa_BrowseResponse*>(pResponse);
            releaseContinuationPoints(channel, *context, response->NoOfResults, response->Results);
        }
        else if (pResponseType == &OpcUa_BrowseNextResponse_EncodeableType)
        {
            const auto* response = static_cast<OpcUa_BrowseNextResponse*>(pResponse);
            releaseContinuationPoints(channel, *context, response->NoOfResults, response->Results);
        }
        else if (pResponseType == &OpcUa_HistoryReadResponse_EncodeableType)
            releaseHistoryPoints(channel, *context, *static_cast<OpcUa_HistoryReadResponse*>(pResponse));
        else if (pResponseType == &OpcUa_CallResponse_EncodeableType)
            releaseFileHandles(channel, *context, *static_cast<OpcUa_CallResponse*>(pResponse));
        else if (pResponseType == &OpcUa_CreateSessionResponse_EncodeableType)
            releaseSession(channel, *context, *static_cast<OpcUa_CreateSessionResponse*>(pResponse));
    }
    // Only after the release was sent, because its request borrows memory from both the answer and
    // the context.
    OpcUa_EncodeableObject_Delete(pResponseType, &pResponse);
    delete context;
    // Comes last, as it may delete the channel. If CloseSession went out, its own hold can keep
    // the channel open until releaseDone.
    if (held)
        releaseChannel(held);
    return OpcUa_Good;
}

} // namespace

LateRelease::LateRelease(const OpcUa_RequestHeader& header) : m_context(new LateReleaseContext)
{
    OpcUa_NodeId_CopyTo(&header.AuthenticationToken, &m_context->authenticationToken);
    m_context->timeoutHint = header.TimeoutHint;
}

LateRelease::~LateRelease()
{
    // Does nothing after an earlier settle(). Otherwise, as on an early return, any status but
    // BadTimeout makes it unregister the callback and free the context.
    settle(OpcUa_BadInternalError); // not settled: nothing was kept
}

LateRelease& LateRelease::holdsChannel(OpcUa_Channel channel)
{
    // Only recorded here; the count rises in arm(), so an object that is never armed holds
    // nothing.
    if (m_context)
        m_context->heldChannel = channel;
    return *this;
}

LateRelease& LateRelease::subscription(OpcUa_UInt32 subscriptionId)
{
    if (m_context)
        m_context->subscriptionId = subscriptionId;
    return *this;
}

LateRelease& LateRelease::methods(const OpcUa_CallMethodRequest* requests, OpcUa_Int32 count)
{
    for (OpcUa_Int32 i = 0; m_context && requests && i < count; i++)
    {
        std::pair<OpcUa_NodeId, OpcUa_NodeId> ids;
        OpcUa_NodeId_Initialize(&ids.first);
        OpcUa_NodeId_Initialize(&ids.second);
        OpcUa_NodeId_CopyTo(&requests[i].ObjectId, &ids.first);
        OpcUa_NodeId_CopyTo(&requests[i].MethodId, &ids.second);
        // A shallow copy that hands the ids to the context, whose destructor clears them; clearing
        // them here too would free them twice.
        m_context->methods.push_back(ids);
    }
    return *this;
}

LateRelease& LateRelease::historyRead(const OpcUa_ExtensionObject& details, const OpcUa_HistoryReadValueId* nodes,
                                      OpcUa_Int32 count)
{
    if (!m_context)
        return *this;
    // Frees the details of an earlier call before they are overwritten.
    OpcUa_ExtensionObject_Clear(&m_context->historyDetails);
    OpcUa_ExtensionObject_CopyTo(&details, &m_context->historyDetails);
    for (OpcUa_Int32 i = 0; nodes && i < count; i++)
    {
        OpcUa_NodeId node;
        OpcUa_NodeId_Initialize(&node);
        OpcUa_NodeId_CopyTo(&nodes[i].NodeId, &node);
        m_context->historyNodes.push_back(node);
    }
    return *this;
}

void LateRelease::arm()
{
    if (!m_context)
        return;
    // held before the call: the stack may tell the callback before the call returns
    if (m_context->heldChannel)
        holdChannel(m_context->heldChannel);
    // Tells settle() that the callback was registered and the hold, if there is one, was taken.
    m_armed = true;
    OpcUa_Channel_SetLateResponseCallback(lateAnswer, m_context);
}

OpcUa_StatusCode LateRelease::settle(OpcUa_StatusCode ret)
{
    // A second call finds no context and just passes the status through.
    if (!m_context)
        return ret;
    // Read from this object, not the context: after a time-out the stack may have delivered the
    // late answer, and deleted the context, before the call returned here.
    if (ret == OpcUa_BadTimeout && m_armed)
    {
        m_context = nullptr; // the stack's now
        return ret;
    }
    // Unregistered before the context is deleted, so that a later stack call of this thread cannot
    // pick up a dangling pointer.
    OpcUa_Channel_SetLateResponseCallback(nullptr, nullptr);
    // Gives back the hold of arm(), which no callback will do now.
    if (m_context->heldChannel && m_armed)
        releaseChannel(m_context->heldChannel);
    delete m_context;
    m_context = nullptr;
    return ret;
}

bool LateRelease::park(OpcUa_Channel channel)
{
    // Has parked channels closed before the stack goes away, even if their answers never come.
    UaStackSetup::addReleaseHook(&dropParkedChannels);
    // under the lock: the last release, which deletes a parked channel, waits for it
    std::lock_guard<std::mutex> lock(g_heldMutex);
    auto it = g_held.find(channel);
    // No wait is outstanding, so the channel stays with the caller.
    if (it == g_held.end())
        return false;
    // From here the channel belongs to the map, and the last releaseChannel or dropParkedChannels
    // deletes it.
    it->second.parked = true;
    OpcUa_Channel_ChangeCallbackInformation(channel, ignoreChannelEvent, nullptr);
    UaSdkTrace::logProgramFlow("Channel kept open for a late answer");
    return true;
}

} // namespace UaClientSdk
