// Releasing what the server made for a request whose answer came after its time-out.
#pragma once

#include <opcua_builtintypes.h>
#include <opcua_channel.h>
#include <opcua_types.h>

namespace UaClientSdk {

struct LateReleaseContext;

// Arms the next stack service call of this thread: when the call returns BadTimeout, an answer the
// server still sends is not dropped but undone on the same channel, once, without the caller
// hearing of it: a created session is closed, a created subscription or monitored items deleted,
// browse and history continuation points released, file handles opened by Open (FileType, TrustListType)
// closed. Construct it right before the call; hand the call's result to settle().
class LateRelease
{
public:
    // The header of the request (its session token and time-out hint are kept).
    explicit LateRelease(const OpcUa_RequestHeader& header);
    ~LateRelease();
    LateRelease(const LateRelease&) = delete;
    LateRelease& operator=(const LateRelease&) = delete;

    // CreateSession: what its late answer makes outlives the channel's connection, so the channel
    // must stay open for it: see park().
    LateRelease& holdsChannel(OpcUa_Channel channel);
    // CreateMonitoredItems: the subscription the items go into.
    LateRelease& subscription(OpcUa_UInt32 subscriptionId);
    // Call: the methods of the request, in its order.
    LateRelease& methods(const OpcUa_CallMethodRequest* requests, OpcUa_Int32 count);
    // HistoryRead: its details and nodes, to release the continuation points of a late answer.
    LateRelease& historyRead(const OpcUa_ExtensionObject& details, const OpcUa_HistoryReadValueId* nodes,
                             OpcUa_Int32 count);
    // Arms the thread's next stack call (after the setters).
    void arm();
    // The call's result: on BadTimeout the stack keeps the context for a late answer.
    OpcUa_StatusCode settle(OpcUa_StatusCode ret);

    // Instead of disconnecting a channel that still waits for a late CreateSession answer (or
    // for the release of the session it made): true when the channel was taken over; it no longer
    // reports to its state callback and is disconnected and deleted once the release is done or
    // the wait ended (a bounded time, or the connection's end). The caller then forgets it and
    // uses a new channel. False: nothing waits, the caller disconnects it as usual.
    static bool park(OpcUa_Channel channel);

private:
    LateReleaseContext* m_context;
    bool m_armed = false;
};

} // namespace UaClientSdk
