// Internals of reverse connect: the shared listener of one listen URL with its accept thread,
// the sets of waiting sessions and the channels accepted and not yet handed on.
#ifndef UACLIENT_UAREVERSECONNECT_P_H
#define UACLIENT_UAREVERSECONNECT_P_H

#include <list>
#include <map>
#include <set>

#include <opcua_channel.h>
#include <uabase/referencecounter.h>
#include <uabase/uamutex.h>
#include <uabase/uathread.h>
#include <uaclient/uareverseconnect.h>

namespace UaClientSdk {

// One accepted (or accepting) channel of a listener. Destroying an entry that still holds its
// channel disconnects and deletes it; whoever hands the channel on sets it to null first.
class UaReverseChannelEntry
{
public:
    explicit UaReverseChannelEntry(OpcUa_Channel hChannel) : channel(hChannel) {}
    ~UaReverseChannelEntry();

    OpcUa_Channel channel;

private:
    UaReverseChannelEntry(const UaReverseChannelEntry&) = delete;
    UaReverseChannelEntry& operator=(const UaReverseChannelEntry&) = delete;
};

// The sessions waiting for one EndpointUrl, in address order.
class UaSessionForServerEndpoint
{
public:
    UaSessionForServerEndpoint() {}
    virtual ~UaSessionForServerEndpoint();

    std::set<UaReverseEndpointCallback*> sessions;
};

// The listener of one listen URL. Its thread keeps one accept pending at the stack while a
// session or a discovery waits; an announced connection is handed to the first session waiting
// for its EndpointUrl, else to the discovery, else refused (the stack then closes it).
class UaReverseEndpoint : public ReferenceCounter, public UaThread
{
public:
    // Starts the thread.
    explicit UaReverseEndpoint(const UaString& listenUrl);
    // Stops the thread and closes every channel not handed on.
    ~UaReverseEndpoint() override;

    void registerSession(const UaString& endpointUrl, UaReverseEndpointCallback* pSession);
    // Also waits until a hand-over to the session in progress has finished.
    void unregisterSession(const UaString& endpointUrl, UaReverseEndpointCallback* pSession);
    UaStatus registerDiscovery(UaReverseEndpointCallback* pDiscovery);
    void unregisterDiscovery(UaReverseEndpointCallback* pDiscovery);

    // Starts one accept at the stack; BadInvalidState once the listener is shutting down.
    UaStatus beginConnect();
    // A server announced itself on the channel: OpcUa_BadContinue when the connection was
    // handed on, BadInvalidState when nobody wants it.
    OpcUa_StatusCode receivedReverseConnect(OpcUa_Channel hChannel, const UaString& serverUri,
                                            const UaString& endpointUrl);
    // Any event of a channel not yet handed on: it is closed at the next accept.
    void invalidateChannel(OpcUa_Channel hChannel);
    // Closes every channel not handed on.
    void disconnect();

    UaString listenUrl() const { return m_listenUrl; }

    // The key of the session map: ASCII letters A-Z lowered, every other byte kept.
    static UaString endpointKey(const UaString& endpointUrl);

    // State for tests.
    size_t pendingChannelCount() const;
    size_t invalidatedChannelCount() const;
    size_t waitingSessionCount() const;
    bool hasDiscovery() const;
    // Connections announced so far: handed on, and refused because nobody wanted them.
    OpcUa_UInt32 handedOverCount() const;
    OpcUa_UInt32 refusedCount() const;

    // Open handles (UaReverseConnect objects); guarded by the registry's mutex.
    OpcUa_UInt32 handles;

protected:
    void run() override;

private:
    static OpcUa_StatusCode reverseHelloCallback(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                 const OpcUa_String* pServerUri, const OpcUa_String* pEndpointUrl);
    static OpcUa_StatusCode channelStateCallback(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                 OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus,
                                                 OpcUa_Channel_SecurityToken* pSecurityToken);
    // Mutex held.
    bool anyoneWaits() const { return m_pDiscovery != nullptr || !m_sessions.empty(); }
    // Mutex held once by the guard; released while it waits.
    void waitForHandOver(UaMutexGuard& guard, UaReverseEndpointCallback* pCallback);

    mutable UaMutex m_mutex;
    bool m_running;
    bool m_acceptPending;
    OpcUa_Channel m_acceptingChannel; // the channel of the pending accept
    const UaString m_listenUrl;
    UaReverseEndpointCallback* m_pDiscovery;
    std::map<UaString, UaSessionForServerEndpoint*> m_sessions;
    std::map<OpcUa_Channel, UaReverseChannelEntry*> m_pendingChannels;
    std::list<UaReverseChannelEntry*> m_invalidatedChannels;
    std::multiset<UaReverseEndpointCallback*> m_handingOver; // receivers being called now
    OpcUa_UInt32 m_handedOver;
    OpcUa_UInt32 m_refused;
};

// The session's side (uareverseconnect_session.cpp). None is called with the session mutex held.
class UaSessionPrivate;
// Registers the session at the listener of its ReverseConnectUrl under its endpoint URL
// (state 2: waiting for the server). BadInvalidState when the session is not active.
UaStatus reverseConnectWaitForServer(UaSessionPrivate* d);
// Unregisters a waiting session and drops its listener handle.
void reverseConnectStopWaiting(UaSessionPrivate* d);
// A server's connection for the session: a waiting session takes it as its channel (the stack
// then opens the secure channel and reports Connected); any other session closes it.
void reverseConnectHandOver(UaSessionPrivate* d, OpcUa_Channel hChannel);

} // namespace UaClientSdk

#endif
