// PubSubNetworkBackendUdp: the UDP network backend of the embedded PubSub stack.
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <embeddedstack/pubsub.h>
#include <embeddedstack/ua_socket.h>
#include <pubsub/pubsubnetworkbackend.h>

#include "pubsub_p.h"

namespace PubSubBase {

// State the backend keeps for one pubsub_backend_context, reached through its backend_ctx, while
// owner points back to it. The socket operation and buffer are embedded, so a context must not be
// deleted while its operation is still queued on a socket. block is the datagram memory also
// visible as owner->data, and the destructor frees it, so whoever frees it earlier has to set
// block to null.
class UdpBackendContextBase
{
public:
    virtual ~UdpBackendContextBase() { std::free(block); }
    virtual int isReceiveContext() const = 0;

    pubsub_backend_context* owner = nullptr;
    UdpConnection* connection = nullptr;
    OpcUa_UInt32 size = 0;
    ua_socket_op operation{};
    ua_buffer buffer{};
    OpcUa_Byte* block = nullptr;
};

class UdpSendContext : public UdpBackendContextBase
{
public:
    int isReceiveContext() const override { return 0; }
};

// Adds what an asynchronous receive needs. closed is atomic because clear sets it on the caller's
// thread while udpReceiveCallback reads it on the UDP thread.
class UdpReceiveContext : public UdpBackendContextBase
{
public:
    int isReceiveContext() const override { return 1; }
    OpcUa_UInt32 reserved = 0;
    std::atomic<bool> closed{false};
    pubsub_recv_callback callback = nullptr;
};

// The sockets of one PubSubConnection, shared by its contexts: one socket for sending and one for
// receiving. The first context of a direction opens the socket and the last one to be cleared
// closes it. The reference taken in the constructor keeps the PubSubConnection alive as long as
// this object.
class UdpConnection
{
public:
    explicit UdpConnection(PubSubConnection* connection) : connection(connection)
    {
        connection->incrementRefCount();
        traceCtorDtor(3, "Ctor UdpConnection");
    }
    ~UdpConnection()
    {
        traceCtorDtor(3, "--> Dtor UdpConnection");
        connection->decrementRefCount();
        traceCtorDtor(3, "<-- Dtor UdpConnection");
    }
    int init(bool isSend, ua_socket_set* set);

    ua_socket sendSocket{};
    ua_net_addr destination{};
    ua_socket receiveSocket{};
    ua_net_addr receiveAddress{};
    PubSubConnection* connection;
    // The host of the URL (or the interface) has no address: nothing is sent or received.
    bool unresolved = false;
    std::set<UdpSendContext*> sendContexts;
    std::set<UdpReceiveContext*> receiveContexts;
};

namespace {

PubSubNetworkBackendUdp* s_backend = nullptr;
PubSubConfiguration* s_configuration = nullptr;
ua_socket_set* s_sendSet = nullptr;
ua_socket_set* s_receiveSet = nullptr;
// Room for a host of at most 47 characters and its terminator.
const size_t HostSize = 48;
// Set on the backend's own thread, which owns the receive sockets while it runs.
thread_local bool t_onUdpThread = false;

// The descriptor entries are plain functions without an object argument, so they find the backend
// through s_backend. Without a backend they return an error, -5 for init and -1 for the others
// that use s_backend.
int descriptorStart(pubsub_backend_descriptor*)
{
    return s_backend != nullptr ? s_backend->startUp() : -1;
}
int descriptorStop()
{
    return s_backend != nullptr ? s_backend->shutDown() : -1;
}
int descriptorAccepts(pubsub_handle connection)
{
    return PubSubNetworkBackendUdp::checkConnection(connection);
}
int descriptorInit(pubsub_backend_context* context)
{
    return s_backend != nullptr ? s_backend->init(context) : -5;
}
int descriptorClear(pubsub_backend_context* context)
{
    return s_backend != nullptr ? s_backend->clear(context) : -1;
}
int descriptorAlloc(pubsub_backend_context* context)
{
    return s_backend != nullptr ? s_backend->alloc(context) : -1;
}
int descriptorFree(pubsub_backend_context* context)
{
    return s_backend != nullptr ? s_backend->free(context) : -1;
}
int descriptorSend(pubsub_backend_context* context, uint32_t size)
{
    return s_backend != nullptr ? s_backend->send(context, size) : -1;
}
int descriptorReceive(pubsub_backend_context* context, pubsub_recv_callback callback)
{
    if (s_backend == nullptr || context == nullptr || context->backend_ctx == nullptr)
    {
        return -1;
    }
    auto* receive = static_cast<UdpBackendContextBase*>(context->backend_ctx);
    // The callback is stored before arming, because a datagram that is already waiting can be
    // delivered inside armReceive. A null callback leaves the earlier one in place.
    if (receive->isReceiveContext() && callback != nullptr)
    {
        static_cast<UdpReceiveContext*>(receive)->callback = callback;
    }
    return s_backend->armReceive(context);
}

// The initializer is positional, so its order must follow the fields of pubsub_backend_descriptor.
// The object stays writable, and deliver reads recv_cb from it at the time of each completion.
pubsub_backend_descriptor s_descriptor = {
    descriptorStart, descriptorStop, descriptorAccepts, descriptorInit, descriptorClear, descriptorAlloc,
    descriptorFree, descriptorSend, nullptr, nullptr, nullptr, descriptorReceive, nullptr,
    1, // the backend provides the buffers
    2, // synchronous send, asynchronous receive
    2, // each datagram is handled in the receive-completion callback
    PUBSUB_BACKEND_UDP};

const OpcUa_NetworkAddressUrlDataType* addressOf(const PubSubConnection* connection)
{
    return static_cast<const OpcUa_NetworkAddressUrlDataType*>(
        decodedBody(connection->entry()->Address, EncodingNetworkAddressUrl));
}

std::mutex s_errorMutex;
std::vector<std::string> s_addressErrors;

// The text is made of connection name and host, and an equal text is stored once. A connection
// whose sending and receiving side both fail on the same host is traced twice but listed once.
void noteAddressError(PubSubConnection* connection, const char* host)
{
    std::string text = std::string("PubSub connection '") + connection->name().utf8Text() +
                       "': the host name '" + host + "' could not be resolved; the connection stays idle";
    traceError(10, "%s", text.c_str());
    std::lock_guard<std::mutex> lock(s_errorMutex);
    if (std::find(s_addressErrors.begin(), s_addressErrors.end(), text) == s_addressErrors.end())
    {
        s_addressErrors.push_back(text);
    }
}

// A socket that was never opened, as on an unresolved connection, is still zero-initialised with a
// null set and is skipped.
void closeSocket(ua_socket& socket)
{
    if (socket.set != nullptr)
    {
        ua_socket_close(&socket);
    }
}

// Takes an operation off one of the socket's queues; the socket stops waiting when it empties.
void dropQueued(ua_socket& socket, ua_socket_op*& head, ua_socket_op* operation, uint32_t waitFlag)
{
    // Walking by the address of each link lets the head be removed like any other element. In a
    // queue A, B, dropping A changes head itself to B; the wait flag then stays, since B is still
    // waiting.
    for (ua_socket_op** link = &head; *link != nullptr; link = &(*link)->next)
    {
        if (*link == operation)
        {
            *link = operation->next;
            break;
        }
    }
    if (head == nullptr)
    {
        socket.flags &= ~waitFlag;
    }
}

// Hands what the receive context holds to the stack's receive-completion callback.
void deliver(UdpReceiveContext* receive, int result)
{
    // The owner's length now becomes the size of the received datagram and no longer tells the
    // capacity. That is why the capacity is kept separately in size, which armReceiveOperation
    // uses for the next receive.
    receive->owner->length = receive->buffer.len;
    pubsub_recv_callback callback = receive->callback != nullptr ? receive->callback : s_descriptor.recv_cb;
    if (callback != nullptr)
    {
        callback(result, receive->owner);
    }
}

// Deletes a context and clears what its record held of it.
void releaseContext(UdpBackendContextBase* context)
{
    // The destructor frees block, so an owner whose data points to it must lose that pointer
    // first. If data is some other memory, it is left alone.
    if (context->owner != nullptr)
    {
        if (context->owner->data == context->block)
        {
            context->owner->data = nullptr;
            context->owner->length = 0;
        }
        context->owner->backend_ctx = nullptr;
    }
    delete context;
}

} // namespace

bool PubSubNetworkBackendUdp::parseUrl(const char* url, char* host, size_t hostSize, OpcUa_UInt16& port)
{
    static const char scheme[] = "opc.udp://";
    const size_t schemeLength = sizeof(scheme) - 1;
    if (url == nullptr || std::strlen(url) <= schemeLength || std::strncmp(url, scheme, schemeLength) != 0)
    {
        return false;
    }
    const char* rest = url + schemeLength;
    const char* colon = std::strrchr(rest, ':');
    const size_t length = colon != nullptr ? static_cast<size_t>(colon - rest) : std::strlen(rest);
    if (length == 0 || length >= hostSize || length >= HostSize)
    {
        return false;
    }
    port = 4840;
    if (colon != nullptr)
    {
        // Digits only, up to the end: "48x0" is no port.
        const char* digits = colon + 1;
        unsigned long value = 0;
        if (*digits == '\0')
        {
            return false;
        }
        for (const char* p = digits; *p != '\0'; ++p)
        {
            // Testing value before the multiplication keeps it from overflowing on long digit
            // strings. For "700000" it is 70000 when the sixth digit comes, which ends the loop;
            // "70000" passes the loop and fails the range test after it.
            if (*p < '0' || *p > '9' || value > 65535)
            {
                return false;
            }
            value = value * 10 + static_cast<unsigned long>(*p - '0');
        }
        if (value < 1 || value > 65535)
        {
            return false;
        }
        port = static_cast<OpcUa_UInt16>(value);
    }
    std::memcpy(host, rest, length);
    host[length] = '\0';
    return true;
}

// The send socket takes a port of its own (on the configured interface when there is one): bound
// to the destination port it would take the unicast datagrams meant for a subscriber on this host,
// and a socket already holding that port would make it fail. The receive socket holds the port:
// on the group's port for multicast (shared with other subscribers), on the URL's address for
// unicast. A host that does not resolve leaves the connection without sockets (see unresolved).
int UdpConnection::init(bool isSend, ua_socket_set* set)
{
    const OpcUa_NetworkAddressUrlDataType* address = addressOf(connection);
    const UaString url = address != nullptr ? UaString(&address->Url) : UaString();
    const UaString networkInterface = address != nullptr ? UaString(&address->NetworkInterface) : UaString();
    const char* iface = networkInterface.byteSize() > 0 ? networkInterface.utf8Text() : nullptr;
    traceProgramFlow(10, "--> UdpConnection::init isSend = %u, address = %s", isSend ? 1u : 0u, url.utf8Text());
    char host[HostSize];
    OpcUa_UInt16 port = 0;
    if (!PubSubNetworkBackendUdp::parseUrl(url.utf8Text(), host, sizeof(host), port))
    {
        traceProgramFlow(10, "<-- UdpConnection::init [ret=%d]", -5);
        return -5;
    }
    ua_net_addr& target = isSend ? destination : receiveAddress;
    // Any failure to resolve marks the connection unresolved, which send and armReceive test
    // before they touch a socket. The port is filled in afterwards, once the address has been
    // written to target.
    int result = ua_net_resolve(host, &target);
    if (result != 0)
    {
        unresolved = true;
        noteAddressError(connection, host);
        return result;
    }
    target.port = port;
    ua_net_addr interfaceAddress{};
    // The interface by its name ("eth0") or by an address.
    if (iface != nullptr && ua_net_interface_addr(iface, &interfaceAddress) != 0 &&
        ua_net_resolve(iface, &interfaceAddress) != 0)
    {
        unresolved = true;
        noteAddressError(connection, iface);
        return UA_NET_ERESOLVE;
    }
    const bool multicast = ua_net_is_multicast(target.addr) != 0;
    ua_socket& socket = isSend ? sendSocket : receiveSocket;
    result = ua_socket_init(set, &socket, UA_NET_ADDR_IPV4, UA_SOCK_DGRAM, nullptr, nullptr);
    if (result != 0)
    {
        return result;
    }
    ua_net_addr bindAddress{};
    if (isSend)
    {
        if (iface != nullptr)
        {
            // Port 0 lets the system choose a free port on the interface.
            bindAddress = interfaceAddress;
            bindAddress.port = 0;
            result = ua_socket_bind(&socket, &bindAddress);
        }
        // Multicast goes out on the configured interface, not the default route.
        in_addr out{};
        std::memcpy(&out.s_addr, interfaceAddress.addr, 4);
        // The option is set only when the bind succeeded, the target is multicast and an interface
        // is configured; the && chain skips setsockopt otherwise, so the zero address of a missing
        // interface is never applied.
        if (result == 0 && multicast && iface != nullptr &&
            setsockopt(socket.fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out)) != 0)
        {
            result = UA_NET_EOPTION;
        }
    }
    else if (multicast)
    {
        // Address reuse has to be set before the bind, or a second subscriber on this host could
        // not share the group's port.
        result = ua_socket_set_reuse_address(&socket);
        if (result == 0)
        {
            ua_net_makeanyaddr(&bindAddress);
            bindAddress.port = port;
            result = ua_socket_bind(&socket, &bindAddress);
        }
        if (result == 0)
        {
            char group[INET_ADDRSTRLEN];
            char local[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, target.addr, group, sizeof(group));
            inet_ntop(AF_INET, interfaceAddress.addr, local, sizeof(local));
            // The socket is bound to the any-address, so the join is what brings in the group's
            // datagrams. Without a configured interface null is passed, because local would then
            // only be the text of a zero address.
            result = ua_socket_join_group(&socket, group, iface != nullptr ? local : nullptr);
        }
    }
    else
    {
        // The URL names this subscriber's own address; any local address when it is not one of ours.
        bindAddress = target;
        result = ua_socket_bind(&socket, &bindAddress);
        if (result != 0)
        {
            ua_net_makeanyaddr(&bindAddress);
            bindAddress.port = port;
            result = ua_socket_bind(&socket, &bindAddress);
        }
    }
    if (result != 0)
    {
        traceError(10, "UdpConnection::init - no %s socket for %s [ret=%d]", isSend ? "send" : "receive",
                   url.utf8Text(), result);
        // Closes the socket after a failed bind, option or join, so that no half-configured socket
        // remains open.
        ua_socket_close(&socket);
    }
    traceProgramFlow(10, "<-- UdpConnection::init [ret=%d]", result);
    return result;
}

PubSubNetworkBackendUdp::PubSubNetworkBackendUdp()
{
    s_backend = this;
}

// The thread is stopped and joined first, because udpReceiveCallback uses s_backend and the
// connections. s_backend is reset only if it still points here, so a backend made later keeps
// receiving the descriptor calls.
PubSubNetworkBackendUdp::~PubSubNetworkBackendUdp()
{
    m_stop = true;
    if (m_running)
    {
        joinWithTimeout(0xFFFFFFFFu);
    }
    if (s_backend == this)
    {
        s_backend = nullptr;
    }
    for (auto& entry : m_connections)
    {
        delete entry.second;
    }
}

pubsub_backend_descriptor* PubSubNetworkBackendUdp::backendDescriptor()
{
    // The descriptor is taken to be registered: its entry points reach this backend from now on,
    // whichever backend object was made or registered before.
    s_backend = this;
    return &s_descriptor;
}

void PubSubNetworkBackendUdp::setConfiguration(PubSubConfiguration* configuration)
{
    s_configuration = configuration;
}

PubSubConfiguration* PubSubNetworkBackendUdp::configuration()
{
    return s_configuration;
}

std::vector<std::string> PubSubNetworkBackendUdp::addressErrors()
{
    std::lock_guard<std::mutex> lock(s_errorMutex);
    return s_addressErrors;
}

// Answers 1 only for a handle of the configuration whose network backend has kind 0, the same
// condition that init applies. Without a configuration, or with an unknown handle, the answer is
// 0.
int PubSubNetworkBackendUdp::checkConnection(OpcUa_UInt32 connectionHandle)
{
    if (s_configuration == nullptr)
    {
        return 0;
    }
    for (OpcUa_Int32 i = 0; i < s_configuration->connectionCount(); ++i)
    {
        PubSubConnection* connection = s_configuration->connectionAt(i);
        if (static_cast<OpcUa_UInt32>(connection->stackHandle()) == connectionHandle)
        {
            return connection->networkBackend() != nullptr && connection->networkBackend()->backendKind() == 0 ? 1 : 0;
        }
    }
    return 0;
}

// Prepares the network library and two socket sets, then starts the thread. Sends use s_sendSet on
// the caller's thread, while s_receiveSet is served by run. Earlier address errors are dropped
// first, so the list describes the current run.
int PubSubNetworkBackendUdp::startUp()
{
    traceProgramFlow(10, "--> PubSubNetworkBackendUdp::startUp");
    {
        std::lock_guard<std::mutex> lock(s_errorMutex);
        s_addressErrors.clear();
    }
    if (ua_net_init() != 0)
    {
        traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::startUp Failed");
        return -1;
    }
    ua_socket_set** sets[] = {&s_sendSet, &s_receiveSet};
    for (ua_socket_set** set : sets)
    {
        void* memory = std::malloc(ua_socket_set_size(4));
        *set = static_cast<ua_socket_set*>(std::calloc(1, sizeof(ua_socket_set)));
        if (memory == nullptr || *set == nullptr || ua_socket_set_init(*set, memory, 4) != 0)
        {
            std::free(memory);
            std::free(*set);
            *set = nullptr;
            traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::startUp Failed");
            return -1;
        }
    }
    // Must be reset before start, or run would see the value left by an earlier shutDown and end
    // at once.
    m_stop = false;
    m_running = start() == OpcUa_Good;
    traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::startUp");
    return m_running ? 0 : -1;
}

// Ends the thread before touching anything it uses, then closes sockets, releases the contexts
// that were not cleared, and deletes the connections. The socket sets go last, since the sockets
// belong to them. With m_running false, pause, resume and armReceive no longer count on a thread.
int PubSubNetworkBackendUdp::shutDown()
{
    traceProgramFlow(10, "--> PubSubNetworkBackendUdp::shutDown");
    m_stop = true;
    if (m_running)
    {
        joinWithTimeout(0xFFFFFFFFu);
        m_running = false;
    }
    for (auto& entry : m_connections)
    {
        UdpConnection* connection = entry.second;
        if (!connection->sendContexts.empty())
        {
            closeSocket(connection->sendSocket);
        }
        if (!connection->receiveContexts.empty())
        {
            // The flags are set before the socket is closed, because closing completes the waiting
            // receives and their callbacks must already find closed set.
            for (UdpReceiveContext* receive : connection->receiveContexts)
            {
                receive->closed = true; // its aborted receive is not delivered
            }
            closeSocket(connection->receiveSocket);
        }
        // Contexts the stack did not clear go with their connection, detached from its records.
        for (UdpSendContext* context : connection->sendContexts)
        {
            releaseContext(context);
        }
        for (UdpReceiveContext* context : connection->receiveContexts)
        {
            releaseContext(context);
        }
        delete connection;
    }
    m_connections.clear();
    m_pendingArms.clear();
    int result = ua_net_cleanup() == 0 ? 0 : -1;
    for (ua_socket_set** set : {&s_sendSet, &s_receiveSet})
    {
        if (*set != nullptr)
        {
            // ua_socket_set_clear gives back the memory that startUp allocated for the set, so it
            // is freed separately from the set structure.
            std::free(ua_socket_set_clear(*set));
            std::free(*set);
            *set = nullptr;
        }
    }
    traceProgramFlow(10, result == 0 ? "<-- PubSubNetworkBackendUdp::shutDown" : "<-- PubSubNetworkBackendUdp::shutDown Failed");
    return result;
}

// Finds the configuration object behind the handles of context. If object equals connection, the
// context is for receiving; otherwise object must be the handle of one of the connection's writer
// groups and the context is for sending. An unknown handle or a connection of another backend kind
// ends in -5.
int PubSubNetworkBackendUdp::init(pubsub_backend_context* context)
{
    traceProgramFlow(10, "--> PubSubNetworkBackendUdp::init %p", static_cast<void*>(context));
    PubSubConfiguration* configuration = s_configuration;
    for (OpcUa_Int32 i = 0; context != nullptr && configuration != nullptr && i < configuration->connectionCount(); ++i)
    {
        PubSubConnection* connection = configuration->connectionAt(i);
        if (static_cast<OpcUa_UInt32>(connection->stackHandle()) != context->connection)
        {
            continue;
        }
        if (connection->networkBackend() == nullptr || connection->networkBackend()->backendKind() != 0)
        {
            break;
        }
        if (context->object == context->connection)
        {
            return initReceive(connection, context);
        }
        for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
        {
            WriterGroup* group = connection->writerGroupAt(g);
            if (static_cast<OpcUa_UInt32>(group->stackHandle()) == context->object)
            {
                return initSend(group, context);
            }
        }
        break;
    }
    traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::init [ret=%d]", -5);
    return -5;
}

int PubSubNetworkBackendUdp::initSend(WriterGroup* group, pubsub_backend_context* context)
{
    traceProgramFlow(10, "--> PubSubNetworkBackendUdp::initSend %p", static_cast<void*>(context));
    auto* sendContext = new UdpSendContext();
    PubSubConnection* connection = group->connection();
    // udp refers to the map's own slot, and operator[] adds a null one for a new connection, so
    // assigning to udp below also stores the object in the map.
    UdpConnection*& udp = m_connections[connection];
    if (udp == nullptr)
    {
        udp = new UdpConnection(connection);
    }
    int result = 0;
    if (udp->sendContexts.empty())
    {
        result = udp->init(true, s_sendSet);
        // An unresolved host counts as success here. The context exists without a socket, and send
        // later returns 0 for it without sending.
        if (result == UA_NET_ERESOLVE)
        {
            result = 0; // the rest of the configuration starts
        }
    }
    sendContext->connection = udp;
    sendContext->owner = context;
    udp->sendContexts.insert(sendContext);
    context->backend_ctx = sendContext;
    traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::initSend [ret=%i]", result);
    return result;
}

int PubSubNetworkBackendUdp::initReceive(PubSubConnection* connection, pubsub_backend_context* context)
{
    traceProgramFlow(10, "--> PubSubNetworkBackendUdp::initReceive %p", static_cast<void*>(context));
    auto* receiveContext = new UdpReceiveContext();
    UdpConnection*& udp = m_connections[connection];
    if (udp == nullptr)
    {
        udp = new UdpConnection(connection);
    }
    int result = 0;
    if (udp->receiveContexts.empty())
    {
        // The UDP thread works on s_receiveSet, so it is parked while a socket is added to that
        // set. initSend needs no pause because run does not use s_sendSet.
        pause();
        result = udp->init(false, s_receiveSet);
        resume();
        if (result == UA_NET_ERESOLVE)
        {
            result = 0; // the rest of the configuration starts
        }
    }
    receiveContext->connection = udp;
    receiveContext->owner = context;
    udp->receiveContexts.insert(receiveContext);
    context->backend_ctx = receiveContext;
    traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::initReceive [ret=0]");
    return result;
}

// Undoes init for one context. For a receive context the UDP thread stays parked from before the
// queues are changed until the context and perhaps its connection are deleted; resuming earlier
// could let it use freed memory. When the connection has no contexts left, it is removed from the
// map and deleted too.
int PubSubNetworkBackendUdp::clear(pubsub_backend_context* context)
{
    traceProgramFlow(10, "--> PubSubNetworkBackendUdp::clear %p", static_cast<void*>(context));
    if (context == nullptr || context->backend_ctx == nullptr)
    {
        traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::clear [ret=-1]");
        return -1;
    }
    auto* base = static_cast<UdpBackendContextBase*>(context->backend_ctx);
    UdpConnection* udp = base->connection;
    if (base->isReceiveContext())
    {
        traceProgramFlow(10, "    Clear receive context");
        auto* receive = static_cast<UdpReceiveContext*>(base);
        receive->closed = true;
        pause();
        m_mutex.lock();
        // run empties its local list before it looks for a pause request, so while it is parked an
        // arm still to be done can only be in m_pendingArms. Left there, it would be armed after
        // the context is gone.
        m_pendingArms.erase(std::remove(m_pendingArms.begin(), m_pendingArms.end(), context), m_pendingArms.end());
        m_mutex.unlock();
        if (udp->receiveContexts.size() == 1 && udp->receiveContexts.count(receive) == 1)
        {
            closeSocket(udp->receiveSocket);
        }
        else
        {
            // Other contexts still use the socket, so it stays open. Only this context's operation
            // is unlinked, because it is part of the object about to be deleted.
            dropQueued(udp->receiveSocket, udp->receiveSocket.cur_read, &receive->operation, UA_SOCK_WANT_READ);
        }
        udp->receiveContexts.erase(receive);
    }
    else
    {
        traceProgramFlow(10, "    Clear send context");
        auto* sendContext = static_cast<UdpSendContext*>(base);
        udp->sendContexts.erase(sendContext);
        if (udp->sendContexts.empty())
        {
            closeSocket(udp->sendSocket);
        }
    }
    if (base->owner != nullptr && base->owner->data == base->block)
    {
        base->owner->data = nullptr;
        base->owner->length = 0;
    }
    // Remembered here because base no longer exists when resume has to be decided.
    const bool receiving = base->isReceiveContext() != 0;
    delete base;
    if (udp->sendContexts.empty() && udp->receiveContexts.empty())
    {
        m_connections.erase(udp->connection);
        delete udp;
    }
    context->backend_ctx = nullptr;
    if (receiving)
    {
        resume();
    }
    traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::clear [ret=0]");
    return 0;
}

// Gives the context a block of context->length bytes and replaces an earlier one. The block is
// shown to the stack as context->data, and size records the capacity that send checks and receives
// use. It needs a preceding init and a length above 0.
int PubSubNetworkBackendUdp::alloc(pubsub_backend_context* context)
{
    traceProgramFlow(10, "--> PubSubNetworkBackendUdp::alloc %p", static_cast<void*>(context));
    if (context == nullptr || context->backend_ctx == nullptr || context->length == 0)
    {
        traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::alloc [ret=-1]");
        return -1;
    }
    auto* base = static_cast<UdpBackendContextBase*>(context->backend_ctx);
    std::free(base->block);
    base->block = static_cast<OpcUa_Byte*>(std::malloc(context->length));
    if (base->block == nullptr)
    {
        return -1;
    }
    base->size = context->length;
    context->data = base->block;
    ua_buffer_init(&base->buffer);
    ua_buffer_attach(&base->buffer, base->block, base->size);
    traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::alloc [ret=0]");
    return 0;
}

int PubSubNetworkBackendUdp::free(pubsub_backend_context* context)
{
    traceProgramFlow(10, "--> PubSubNetworkBackendUdp::free %p", static_cast<void*>(context));
    if (context == nullptr || context->data == nullptr)
    {
        traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::free - data is NULL [ret=-1]");
        return -1;
    }
    auto* base = static_cast<UdpBackendContextBase*>(context->backend_ctx);
    // Without this the context's destructor would free the same block a second time.
    if (base != nullptr && base->block == context->data)
    {
        base->block = nullptr;
        base->size = 0;
    }
    std::free(context->data);
    context->data = nullptr;
    context->length = 0;
    traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::free [ret=0]");
    return 0;
}

// Sends the first size bytes of the block in one synchronous attempt. A size above the allocated
// capacity gives UA_NET_ESIZE; with a block of 1400 bytes, 1401 is refused before the socket is
// touched. An unresolved connection reports 0, so the stack carries on without error.
int PubSubNetworkBackendUdp::send(pubsub_backend_context* context, OpcUa_UInt32 size)
{
    traceData(10, "--> PubSubNetworkBackendUdp::send size=%u %p", size, static_cast<void*>(context));
    if (context == nullptr || context->backend_ctx == nullptr)
    {
        return -1;
    }
    auto* base = static_cast<UdpBackendContextBase*>(context->backend_ctx);
    if (size > base->size)
    {
        return UA_NET_ESIZE;
    }
    if (base->connection->unresolved)
    {
        return 0;
    }
    std::memset(&base->operation, 0, sizeof(base->operation));
    base->operation.flags = UA_SOCK_OP_ATTEMPT;
    base->operation.buffer = &base->buffer;
    // The same buffer serves repeated sends, so position and length are set anew each time.
    base->buffer.pos = 0;
    base->buffer.len = size;
    int result = ua_socket_sendto(&base->connection->sendSocket, &base->operation, &base->connection->destination);
    if (result == UA_NET_PENDING)
    {
        // Nothing would complete a queued send: it fails at once and the next one goes out.
        dropQueued(base->connection->sendSocket, base->connection->sendSocket.cur_send, &base->operation, UA_SOCK_WANT_WRITE);
        result = UA_EBADBUSY;
    }
    traceData(10, "<-- PubSubNetworkBackendUdp::send [ret=%i]", result);
    return result;
}

int PubSubNetworkBackendUdp::armReceiveOperation(pubsub_backend_context* context)
{
    auto* receive = static_cast<UdpReceiveContext*>(context->backend_ctx);
    // The operation is reused for each receive and starts from zero, so that no link or state of
    // the previous one remains. The length is reset to the full capacity, since the last datagram
    // may have shortened it.
    std::memset(&receive->operation, 0, sizeof(receive->operation));
    receive->operation.cb = udpReceiveCallback;
    receive->operation.cb_arg = receive;
    receive->operation.buffer = &receive->buffer;
    receive->buffer.pos = 0;
    receive->buffer.len = receive->size;
    return ua_socket_recvfrom(&receive->connection->receiveSocket, &receive->operation);
}

// Requests the next datagram. On the UDP thread, or when no thread runs, it is armed directly;
// from another thread it is queued, because run is the one working on the receive socket. An
// unresolved connection reports pending and never completes.
int PubSubNetworkBackendUdp::armReceive(pubsub_backend_context* context)
{
    if (context == nullptr || context->backend_ctx == nullptr ||
        !static_cast<UdpBackendContextBase*>(context->backend_ctx)->isReceiveContext())
    {
        return -1;
    }
    if (static_cast<UdpBackendContextBase*>(context->backend_ctx)->connection->unresolved)
    {
        return UA_NET_PENDING;
    }
    if (m_running && !t_onUdpThread)
    {
        // The UDP thread arms it before its next wait; datagrams meanwhile stay in the socket.
        m_mutex.lock();
        // A context is queued at most once, since arming it twice would put its single operation
        // on the socket a second time.
        if (std::find(m_pendingArms.begin(), m_pendingArms.end(), context) == m_pendingArms.end())
        {
            m_pendingArms.push_back(context);
        }
        m_mutex.unlock();
        return UA_NET_PENDING;
    }
    return armReceiveNow(context);
}

int PubSubNetworkBackendUdp::armReceiveNow(pubsub_backend_context* context)
{
    auto* receive = static_cast<UdpReceiveContext*>(context->backend_ctx);
    const int result = armReceiveOperation(context);
    // The datagram was already there and the receive completed at once, so the delivery happens
    // here. receive is not used after it, because the stack's callback may clear the context.
    if (result == UA_NET_DONE)
    {
        deliver(receive, 0);
    }
    return result;
}

void PubSubNetworkBackendUdp::udpReceiveCallback(ua_socket*, ua_socket_op* operation, int result)
{
    auto* receive = static_cast<UdpReceiveContext*>(operation->cb_arg);
    traceData(10, "--> PubSubNetworkBackendUdp::udp_recv_cb result=%i length=%u %p", result, receive->buffer.len,
              static_cast<void*>(receive));
    // A closed context is being torn down by clear or shutDown, so its aborted receive must not
    // reach the stack.
    if (receive->closed)
    {
        traceData(10, "<-- PubSubNetworkBackendUdp::udp_recv_cb - context is already closed [ret=0]");
        return;
    }
    pubsub_backend_context* owner = receive->owner;
    if (result == UA_NET_ESIZE)
    {
        // An oversized datagram is dropped; the next one is awaited.
        s_backend->armReceive(owner);
    }
    else
    {
        deliver(receive, result);
    }
    traceData(10, "<-- PubSubNetworkBackendUdp::udp_recv_cb [ret=0]");
}

// Returns once run has parked itself, or when the backend is stopping. On the UDP thread it does
// nothing, since the thread would wait for itself. Each pause needs a matching resume.
void PubSubNetworkBackendUdp::pause()
{
    if (!m_running || t_onUdpThread)
    {
        return;
    }
    // A counter lets several callers overlap: with two requests the first resume leaves 1, and the
    // thread stays parked until the second.
    ++m_pauseRequests;
    m_mutex.lock();
    while (!m_paused && !m_stop)
    {
        m_mutex.unlock();
        UaThread::sleepMilliseconds(10);
        m_mutex.lock();
    }
    m_mutex.unlock();
}

void PubSubNetworkBackendUdp::resume()
{
    if (!m_running || t_onUdpThread)
    {
        return;
    }
    --m_pauseRequests;
    m_mutex.lock();
    // Waits for the thread to leave the parked state, but only while no other request is open;
    // otherwise it would wait for someone else's resume.
    while (m_paused && m_pauseRequests.load() == 0 && !m_stop)
    {
        m_mutex.unlock();
        UaThread::sleepMilliseconds(10);
        m_mutex.lock();
    }
    m_mutex.unlock();
}

// The thread's loop: park if asked, arm the queued receives, then process socket events. m_mutex
// is held at the top of each round and released while sleeping, arming and waiting, so other
// threads can queue arms or ask for a pause in between. m_paused is set only when no socket work
// is under way.
void PubSubNetworkBackendUdp::run()
{
    traceProgramFlow(10, "--> PubSubNetworkBackendUdp::run");
    t_onUdpThread = true;
    std::vector<pubsub_backend_context*> pending;
    m_mutex.lock();
    while (!m_stop)
    {
        if (m_pauseRequests.load() > 0)
        {
            m_paused = true;
            while (m_pauseRequests.load() > 0 && !m_stop)
            {
                m_mutex.unlock();
                UaThread::sleepMilliseconds(10);
                m_mutex.lock();
            }
            m_paused = false;
            // Goes back to the top, so that a stop or a new pause request is seen before any
            // socket is used.
            continue;
        }
        // Swapping empties the shared queue in one step. The arms are then worked off without the
        // mutex, since a receive that completes at once runs the stack's callback.
        pending.swap(m_pendingArms);
        m_mutex.unlock();
        for (pubsub_backend_context* context : pending)
        {
            const int result = armReceiveNow(context);
            if (result < 0)
            {
                traceError(10, "PubSubNetworkBackendUdp::run - arming a receive failed [ret=%i]", result);
            }
        }
        pending.clear();
        // Completed receives reach udpReceiveCallback from here. The wait is kept short so that a
        // stop, a pause request or a newly queued arm is noticed soon.
        ua_net_do_events(s_receiveSet, 10);
        m_mutex.lock();
    }
    m_mutex.unlock();
    traceProgramFlow(10, "<-- PubSubNetworkBackendUdp::run");
}

} // namespace PubSubBase
