// Reverse connect: the process-wide registry of listeners, the listener with its accept
// thread, and the handle UaReverseConnect.
#include <uaclient/uareverseconnect.h>

#include <string>

#include <uabase/uasdktrace.h>
#include "uareverseconnect_p.h"

namespace UaClientSdk {

namespace {

// Listeners by listen URL (exact bytes). Never destroyed: listener threads may still end
// while static objects go away at exit.
struct ReverseRegistry
{
    // Guards the map and also the handles field of the listeners in it.
    UaMutex mutex;
    std::map<UaString, UaReverseEndpoint*> endpoints;
};

ReverseRegistry& reverseRegistry()
{
    static ReverseRegistry* s_registry = new ReverseRegistry();
    return *s_registry;
}

// The listener of the URL with one more handle, created when missing.
UaReverseEndpoint* acquireEndpoint(const UaString& listenUrl)
{
    ReverseRegistry& registry = reverseRegistry();
    UaMutexGuard guard(&registry.mutex);
    auto it = registry.endpoints.find(listenUrl);
    if (it != registry.endpoints.end())
    {
        // Taken under the registry mutex, so the listener cannot lose its last handle between
        // being found and being counted. Each handle goes with one reference, and releaseEndpoint
        // gives both back.
        it->second->incrementRefCount();
        it->second->handles++;
        return it->second;
    }
    UaReverseEndpoint* endpoint = new UaReverseEndpoint(listenUrl);
    // No increment here: the first handle uses the reference the new object starts with, which
    // matches the single decrement in releaseEndpoint.
    endpoint->handles = 1;
    registry.endpoints[listenUrl] = endpoint;
    return endpoint;
}

// Drops one handle; the last one takes the listener out of the registry. The listener goes
// with its last reference (a hand-over in progress holds one for its duration).
void releaseEndpoint(UaReverseEndpoint* endpoint)
{
    ReverseRegistry& registry = reverseRegistry();
    {
        UaMutexGuard guard(&registry.mutex);
        endpoint->handles--;
        // Once the entry is gone, a new handle for the same URL creates a fresh listener, even if
        // a hand-over still keeps this one alive.
        if (endpoint->handles == 0)
        {
            auto it = registry.endpoints.find(endpoint->listenUrl());
            if (it != registry.endpoints.end() && it->second == endpoint)
            {
                registry.endpoints.erase(it);
            }
        }
    }
    // Done after the registry mutex is released: the last reference runs the destructor, which
    // joins the thread, and handles of other URLs should not wait for that.
    endpoint->decrementRefCount();
}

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

} // namespace

// ================================================================================================
// Entries and session sets

UaReverseChannelEntry::~UaReverseChannelEntry()
{
    // Null once the channel was handed on; then nothing is closed here. A failed disconnect is
    // only traced, and the delete follows in either case.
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

UaSessionForServerEndpoint::~UaSessionForServerEndpoint() {}

// ================================================================================================
// UaReverseEndpoint

UaReverseEndpoint::UaReverseEndpoint(const UaString& listenUrl)
    : handles(0),
      m_running(true),
      m_acceptPending(false),
      m_acceptingChannel(nullptr),
      m_listenUrl(listenUrl),
      m_pDiscovery(nullptr),
      m_handedOver(0),
      m_refused(0)
{
    UaSdkTrace::logCtorDtor("Ctor UaReverseEndpoint");
    // Last step of the constructor, because run reads the members set above from the new thread.
    start();
}

UaReverseEndpoint::~UaReverseEndpoint()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaReverseEndpoint");
    {
        UaMutexGuard guard(&m_mutex);
        // Set under the mutex, but joined without it, since run needs the mutex to see the change.
        // The thread must have ended before disconnect, or it could start another accept after the
        // channels were collected.
        m_running = false;
    }
    joinWithTimeout(0xFFFFFFFFu);
    disconnect();
    UaMutexGuard guard(&m_mutex);
    // Only the sets are owned here; the callbacks inside them belong to their registrants and are
    // not deleted.
    for (auto& entry : m_sessions)
    {
        delete entry.second;
    }
    m_sessions.clear();
    guard.unlock();
    UaSdkTrace::logCtorDtor("<-- Dtor UaReverseEndpoint");
}

UaString UaReverseEndpoint::endpointKey(const UaString& endpointUrl)
{
    // ASCII letters never occur inside a multi-byte UTF-8 sequence, so lowering the bytes
    // lowers exactly the letters A to Z.
    std::string key(endpointUrl.utf8Text(), (size_t)endpointUrl.byteSize());
    for (char& c : key)
    {
        if (c >= 'A' && c <= 'Z')
        {
            c = (char)(c + ('a' - 'A'));
        }
    }
    return UaString(key.data(), (OpcUa_Int32)key.size());
}

void UaReverseEndpoint::registerSession(const UaString& endpointUrl, UaReverseEndpointCallback* pSession)
{
    UaSdkTrace::logProgramFlow("--> UaReverseEndpoint::registerSession EndpointUrl=%s", endpointUrl.utf8Text());
    UaMutexGuard guard(&m_mutex);
    // operator[] inserts a null pointer for a new key, and the reference lets the next lines fill
    // that same slot. The map therefore holds no null set once the mutex is released. Registering
    // the same session twice under one URL has no further effect.
    UaSessionForServerEndpoint*& waiting = m_sessions[endpointKey(endpointUrl)];
    if (!waiting)
    {
        waiting = new UaSessionForServerEndpoint();
    }
    waiting->sessions.insert(pSession);
    guard.unlock();
    UaSdkTrace::logProgramFlow("<-- UaReverseEndpoint::registerSession");
}

void UaReverseEndpoint::unregisterSession(const UaString& endpointUrl, UaReverseEndpointCallback* pSession)
{
    UaSdkTrace::logProgramFlow("--> UaReverseEndpoint::unregisterSession EndpointUrl=%s", endpointUrl.utf8Text());
    UaMutexGuard guard(&m_mutex);
    auto it = m_sessions.find(endpointKey(endpointUrl));
    bool removed = false;
    if (it != m_sessions.end())
    {
        removed = it->second->sessions.erase(pSession) != 0;
        // An empty set must not stay in the map: anyoneWaits looks only at whether the map is
        // empty, and the thread would go on accepting for nobody.
        if (it->second->sessions.empty())
        {
            delete it->second;
            m_sessions.erase(it);
        }
    }
    // Also reached when a hand-over already took the session out of its set; the search through
    // the other sets then usually finds nothing.
    if (!removed)
    {
        // Registered under another URL: a set must never keep a session that went away.
        for (it = m_sessions.begin(); it != m_sessions.end();)
        {
            it->second->sessions.erase(pSession);
            if (it->second->sessions.empty())
            {
                delete it->second;
                it = m_sessions.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    // Comes after the removal, so that the entry just erased cannot start another hand-over while
    // this one is awaited.
    waitForHandOver(guard, pSession);
    guard.unlock();
    UaSdkTrace::logProgramFlow("<-- UaReverseEndpoint::unregisterSession");
}

UaStatus UaReverseEndpoint::registerDiscovery(UaReverseEndpointCallback* pDiscovery)
{
    UaSdkTrace::logProgramFlow("--> UaReverseEndpoint::registerDiscovery");
    UaMutexGuard guard(&m_mutex);
    // There is one place for a discovery. A second registration is refused, even from the same
    // callback, until unregisterDiscovery frees it.
    if (m_pDiscovery)
    {
        UaSdkTrace::logProgramFlow("<-- UaReverseEndpoint::registerDiscovery [ret=OpcUa_BadInvalidState]");
        return OpcUa_BadInvalidState;
    }
    m_pDiscovery = pDiscovery;
    UaSdkTrace::logProgramFlow("<-- UaReverseEndpoint::registerDiscovery [ret=OpcUa_Good]");
    return OpcUa_Good;
}

void UaReverseEndpoint::unregisterDiscovery(UaReverseEndpointCallback* pDiscovery)
{
    UaSdkTrace::logProgramFlow("--> UaReverseEndpoint::unregisterDiscovery");
    UaMutexGuard guard(&m_mutex);
    // A caller that is not the registered discovery leaves the other one's registration alone, but
    // still waits for its own hand-overs.
    if (m_pDiscovery == pDiscovery)
    {
        m_pDiscovery = nullptr;
    }
    waitForHandOver(guard, pDiscovery);
    guard.unlock();
    UaSdkTrace::logProgramFlow("<-- UaReverseEndpoint::unregisterDiscovery");
}

void UaReverseEndpoint::waitForHandOver(UaMutexGuard& guard, UaReverseEndpointCallback* pCallback)
{
    // The mutex is given up during each sleep so that receivedReverseConnect can remove its entry;
    // on return the guard holds it again. A callback must not unregister from inside its own
    // receivedReverseConnect call, because its entry would stay until that call returns and the
    // loop would not end.
    while (m_handingOver.count(pCallback) != 0)
    {
        guard.unlock();
        UaThread::sleepMilliseconds(10);
        guard.lock(&m_mutex);
    }
}

void UaReverseEndpoint::run()
{
    UaSdkTrace::logProgramFlow("--> UaReverseEndpoint::run");
    OpcUa_UInt32 backOff = 0;
    UaMutexGuard guard(&m_mutex);
    // Each round decides under the mutex and acts without it, as beginConnect takes the mutex
    // itself. A new waiter or a shutdown is noticed after the current sleep, about 100 ms, plus
    // the time a running beginConnect needs.
    while (m_running)
    {
        bool due = false;
        // After a failure backOff is 10: the next ten rounds only count down to 0, and the
        // eleventh tries again, roughly 1.1 seconds after the failure.
        if (backOff > 0)
        {
            backOff--;
        }
        else if (anyoneWaits() && !m_acceptPending)
        {
            due = true;
        }
        guard.unlock();
        if (due && beginConnect().isBad())
        {
            backOff = 10; // about a second without a try
        }
        UaThread::sleepMilliseconds(100);
        guard.lock(&m_mutex);
    }
    guard.unlock();
    UaSdkTrace::logProgramFlow("<-- UaReverseEndpoint::run");
}

// Closes what earlier events left behind, creates a channel and offers it to the stack. Success
// means only that the accept is under way: m_acceptPending stays set until the ReverseHello, a
// channel event or disconnect clears it.
UaStatus UaReverseEndpoint::beginConnect()
{
    UaSdkTrace::logProgramFlow("--> UaReverseEndpoint::beginConnect");
    std::list<UaReverseChannelEntry*> stale;
    {
        UaMutexGuard guard(&m_mutex);
        if (!m_running)
        {
            UaSdkTrace::logProgramFlow(
                "<-- UaReverseEndpoint::beginConnect [ret=OpcUa_BadInvalidState] - already in shut down");
            return OpcUa_BadInvalidState;
        }
        // Set before the stack is called, so the flag is already true if a callback comes early
        // and clears it. Both failure paths below reset it, otherwise the thread would never try
        // again.
        m_acceptPending = true;
        stale.swap(m_invalidatedChannels);
    }
    // Closed without the mutex: their callbacks take it, and Delete waits for them.
    for (UaReverseChannelEntry* entry : stale)
    {
        delete entry;
    }

    OpcUa_Channel hChannel = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Create");
    OpcUa_StatusCode ret = OpcUa_Channel_Create(&hChannel, OpcUa_Channel_SerializerType_Binary);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Create [ret=0x%lx]", (unsigned long)ret);
    if (OpcUa_IsBad(ret))
    {
        UaMutexGuard guard(&m_mutex);
        m_acceptPending = false;
        guard.unlock();
        UaSdkTrace::logProgramFlow("<-- UaReverseEndpoint::beginConnect [ret=0x%lx]", (unsigned long)ret);
        return ret;
    }
    // Entered before accepting: the ReverseHello may arrive before BeginAccept returns.
    {
        UaMutexGuard guard(&m_mutex);
        m_pendingChannels[hChannel] = new UaReverseChannelEntry(hChannel);
        m_acceptingChannel = hChannel;
    }

    const UaString policy(OpcUa_SecurityPolicy_None);
    const UaString noAuditEntry("");
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_BeginAccept");
    // The listener passes itself as callback data, so it must outlive the channels it still holds;
    // its destructor closes them before the members go.
    ret = OpcUa_Channel_BeginAccept(hChannel, m_listenUrl.utf8Text(), OpcUa_TransportProfile_UaTcp, nullptr, nullptr,
                                    nullptr, nullptr, policy, 3600000, OpcUa_MessageSecurityMode_None, noAuditEntry,
                                    10000, reverseHelloCallback, channelStateCallback, this);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_BeginAccept [ret=0x%lx]", (unsigned long)ret);
    if (OpcUa_IsBad(ret))
    {
        // Stays null if a state callback has already moved the entry to m_invalidatedChannels.
        // Deleting null does nothing, and the next accept or disconnect closes that entry, so it
        // is not deleted twice.
        UaReverseChannelEntry* entry = nullptr;
        {
            UaMutexGuard guard(&m_mutex);
            auto it = m_pendingChannels.find(hChannel);
            if (it != m_pendingChannels.end())
            {
                entry = it->second;
                m_pendingChannels.erase(it);
            }
            if (m_acceptingChannel == hChannel)
            {
                m_acceptingChannel = nullptr;
            }
            m_acceptPending = false;
        }
        delete entry;
    }
    UaSdkTrace::logProgramFlow("<-- UaReverseEndpoint::beginConnect [ret=0x%lx]", (unsigned long)ret);
    return ret;
}

OpcUa_StatusCode UaReverseEndpoint::receivedReverseConnect(OpcUa_Channel hChannel, const UaString& serverUri,
                                                           const UaString& endpointUrl)
{
    UaSdkTrace::logProgramFlow("--> UaReverseEndpoint::receivedReverseConnect ServerUri=%s EndpointUrl=%s",
                               serverUri.utf8Text(), endpointUrl.utf8Text());
    UaMutexGuard guard(&m_mutex);
    // Only the channel of the current accept frees the slot; a call for another channel must not
    // make the thread start a second accept beside a pending one.
    if (m_acceptingChannel == hChannel)
    {
        // The thread starts the next accept.
        m_acceptingChannel = nullptr;
        m_acceptPending = false;
    }
    UaReverseEndpointCallback* target = nullptr;
    bool toSession = false;
    // A session is taken out as it is chosen, so one registration brings one connection. With two
    // sessions waiting for the same URL, the first ReverseHello goes to the one with the lower
    // address and the second to the other. A discovery stays registered and can receive many.
    auto it = m_sessions.find(endpointKey(endpointUrl));
    if (it != m_sessions.end() && !it->second->sessions.empty())
    {
        target = *it->second->sessions.begin();
        it->second->sessions.erase(it->second->sessions.begin());
        if (it->second->sessions.empty())
        {
            delete it->second;
            m_sessions.erase(it);
        }
        toSession = true;
    }
    else if (m_pDiscovery)
    {
        target = m_pDiscovery;
    }
    // The entry of a refused channel stays in m_pendingChannels until invalidateChannel or
    // disconnect collects it.
    if (!target)
    {
        m_refused++;
        UaSdkTrace::logProgramFlow(
            "<-- UaReverseEndpoint::receivedReverseConnect - nothing to process, return BadInvalidState");
        return OpcUa_BadInvalidState;
    }
    // The channel leaves the listener open: it belongs to the receiver now.
    auto pending = m_pendingChannels.find(hChannel);
    if (pending != m_pendingChannels.end())
    {
        // With a null channel the entry's destructor makes no stack call, so it can be deleted
        // while the mutex is held.
        pending->second->channel = nullptr;
        delete pending->second;
        m_pendingChannels.erase(pending);
    }
    // The receiver cannot unregister and go away while it is called, nor this listener.
    m_handedOver++;
    m_handingOver.insert(target);
    incrementRefCount();
    guard.unlock();

    // Called without the mutex: reverseConnectWaitForServer takes the session mutex first and this
    // one second, so calling a session with this one held could deadlock.
    target->receivedReverseConnect(hChannel, serverUri, endpointUrl);

    guard.lock(&m_mutex);
    // Erases one entry through its iterator. Erasing by value would drop all entries of the
    // target, and a discovery called for two channels at once could then finish unregistering
    // while one call still runs.
    m_handingOver.erase(m_handingOver.find(target));
    guard.unlock();
    UaSdkTrace::logProgramFlow(toSession ? "<-- UaReverseEndpoint::receivedReverseConnect - forwarded to session"
                                         : "<-- UaReverseEndpoint::receivedReverseConnect - forwarded to discovery");
    // May destroy the listener if the last handle went during the call, so the mutex is released
    // before and no member is touched afterwards.
    decrementRefCount();
    return OpcUa_BadContinue;
}

// Runs inside a callback of the channel, so the entry is only moved to a list and closed later
// from beginConnect or disconnect. A channel that is no longer pending is ignored.
void UaReverseEndpoint::invalidateChannel(OpcUa_Channel hChannel)
{
    UaMutexGuard guard(&m_mutex);
    if (m_acceptingChannel == hChannel)
    {
        m_acceptingChannel = nullptr;
        m_acceptPending = false;
    }
    auto it = m_pendingChannels.find(hChannel);
    if (it != m_pendingChannels.end())
    {
        m_invalidatedChannels.push_back(it->second);
        m_pendingChannels.erase(it);
    }
}

void UaReverseEndpoint::disconnect()
{
    std::list<UaReverseChannelEntry*> entries;
    {
        UaMutexGuard guard(&m_mutex);
        // Entries leave both containers before any is deleted, so a callback arriving during the
        // close finds nothing to move and no entry is deleted twice.
        for (auto& entry : m_pendingChannels)
        {
            entries.push_back(entry.second);
        }
        m_pendingChannels.clear();
        entries.splice(entries.end(), m_invalidatedChannels);
        m_acceptingChannel = nullptr;
        m_acceptPending = false;
    }
    // Without the mutex: a ReverseHello or state callback of these channels may be waiting for it.
    for (UaReverseChannelEntry* entry : entries)
    {
        delete entry;
    }
}

// Includes the channel of the running accept and refused channels whose state event has not come
// yet.
size_t UaReverseEndpoint::pendingChannelCount() const
{
    UaMutexGuard guard(&m_mutex);
    return m_pendingChannels.size();
}

size_t UaReverseEndpoint::invalidatedChannelCount() const
{
    UaMutexGuard guard(&m_mutex);
    return m_invalidatedChannels.size();
}

size_t UaReverseEndpoint::waitingSessionCount() const
{
    UaMutexGuard guard(&m_mutex);
    // Counts registrations: a session registered under two URLs counts twice.
    size_t count = 0;
    for (const auto& entry : m_sessions)
    {
        count += entry.second->sessions.size();
    }
    return count;
}

bool UaReverseEndpoint::hasDiscovery() const
{
    UaMutexGuard guard(&m_mutex);
    return m_pDiscovery != nullptr;
}

// Raised before the receiver is called, so a connection that the session then closes because it no
// longer waits counts as well.
OpcUa_UInt32 UaReverseEndpoint::handedOverCount() const
{
    UaMutexGuard guard(&m_mutex);
    return m_handedOver;
}

OpcUa_UInt32 UaReverseEndpoint::refusedCount() const
{
    UaMutexGuard guard(&m_mutex);
    return m_refused;
}

OpcUa_StatusCode UaReverseEndpoint::reverseHelloCallback(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                         const OpcUa_String* pServerUri, const OpcUa_String* pEndpointUrl)
{
    // The stack hands back the pointer given to OpcUa_Channel_BeginAccept, which leads from this
    // static function to the listener.
    UaReverseEndpoint* endpoint = static_cast<UaReverseEndpoint*>(pCallbackData);
    if (!endpoint)
    {
        return OpcUa_BadInvalidState;
    }
    return endpoint->receivedReverseConnect(hChannel, UaString(pServerUri), UaString(pEndpointUrl));
}

OpcUa_StatusCode UaReverseEndpoint::channelStateCallback(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                         OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus,
                                                         OpcUa_Channel_SecurityToken*)
{
    UaSdkTrace::logProgramFlow("--> UaReverseEndpoint_ChannelConnectionStateChanged uStatus=0x%lx event=%u",
                               (unsigned long)uStatus, (unsigned)eEvent);
    UaSdkTrace::logData("UaReverseEndpoint_ChannelConnectionStateChanged with Event_%s", eventName(eEvent));
    UaReverseEndpoint* endpoint = static_cast<UaReverseEndpoint*>(pCallbackData);
    if (endpoint)
    {
        // The event and status serve only the trace; whatever the event, a channel still pending
        // here is given up.
        endpoint->invalidateChannel(hChannel);
    }
    return OpcUa_Good;
}

// ================================================================================================
// UaReverseConnect

UaReverseConnect::UaReverseConnect(const UaString& sReverseURL) : m_pEndpoint(nullptr)
{
    UaSdkTrace::logCtorDtor("--> Ctor UaReverseConnect sReverseURL=%s", sReverseURL.utf8Text());
    m_pEndpoint = acquireEndpoint(sReverseURL);
    UaSdkTrace::logCtorDtor("<-- Ctor UaReverseConnect");
}

UaReverseConnect::~UaReverseConnect()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaReverseConnect");
    // Does not unregister callbacks. While other handles keep the listener alive it could still
    // call them, so disconnectSession or disconnectDiscovery must come first.
    releaseEndpoint(m_pEndpoint);
    m_pEndpoint = nullptr;
    UaSdkTrace::logCtorDtor("<-- Dtor UaReverseConnect");
}

// Returns without waiting for a server; the connection arrives later through the callback, which
// must stay alive until disconnectSession has returned.
void UaReverseConnect::connectSession(const UaString& endpointUrl, UaReverseEndpointCallback* pCallback)
{
    UaSdkTrace::logProgramFlow("--> UaReverseConnect::connectSession EndpointUrl=%s", endpointUrl.utf8Text());
    m_pEndpoint->registerSession(endpointUrl, pCallback);
    UaSdkTrace::logProgramFlow("<-- UaReverseConnect::connectSession");
}

// Can block while the callback is running, so the caller must not hold a lock the callback needs;
// reverseConnectStopWaiting releases the session mutex first for this reason.
void UaReverseConnect::disconnectSession(const UaString& endpointUrl, UaReverseEndpointCallback* pCallback)
{
    m_pEndpoint->unregisterSession(endpointUrl, pCallback);
}

UaStatus UaReverseConnect::connectDiscovery(UaReverseEndpointCallback* pCallback)
{
    UaSdkTrace::logProgramFlow("--> UaReverseConnect::connectDiscovery");
    // A bad status means the callback was not stored and will not be called as discovery.
    UaStatus ret = m_pEndpoint->registerDiscovery(pCallback);
    UaSdkTrace::logProgramFlow("<-- UaReverseConnect::connectDiscovery [ret = 0x%lx]", (unsigned long)ret.statusCode());
    return ret;
}

// Blocks like disconnectSession; once it returns, no earlier hand-over to this callback is still
// running.
void UaReverseConnect::disconnectDiscovery(UaReverseEndpointCallback* pCallback)
{
    m_pEndpoint->unregisterDiscovery(pCallback);
}

} // namespace UaClientSdk
