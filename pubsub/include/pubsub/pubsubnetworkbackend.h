// Network backends of the embedded PubSub stack, and the UDP backend: UADP messages over UDP
// for connections with an "opc.udp://" address, sent from the caller's thread and received on
// the backend's own thread in a 10 ms select loop. While that thread runs it alone touches the
// receive sockets: an arm from another thread is handed to it.
#ifndef PUBSUB_PUBSUBNETWORKBACKEND_H
#define PUBSUB_PUBSUBNETWORKBACKEND_H

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <pubsub/pubsubobject.h>
#include <uabase/uamutex.h>
#include <uabase/uathread.h>

struct pubsub_backend_descriptor;
struct pubsub_backend_context;
struct ua_socket;
struct ua_socket_op;

namespace PubSubBase {

class PubSubConfiguration;
class PubSubConnection;
class WriterGroup;
class UdpConnection;

class PubSubNetworkBackendInterface
{
public:
    virtual ~PubSubNetworkBackendInterface() {}
    virtual int backendKind() const = 0;
    virtual pubsub_backend_descriptor* backendDescriptor() = 0;
};

class PubSubNetworkBackendInterfaceSdk : public PubSubNetworkBackendInterface
{
public:
    virtual int startUp() = 0;
    virtual int shutDown() = 0;
    virtual int initSend(WriterGroup* group, pubsub_backend_context* context) = 0;
    virtual int initReceive(PubSubConnection* connection, pubsub_backend_context* context) = 0;
    virtual int clear(pubsub_backend_context* context) = 0;
    virtual int alloc(pubsub_backend_context* context) = 0;
    virtual int free(pubsub_backend_context* context) = 0;
    virtual int send(pubsub_backend_context* context, OpcUa_UInt32 size) = 0;
    virtual int armReceive(pubsub_backend_context* context) = 0;
};

class PubSubNetworkBackendUdp : public PubSubNetworkBackendInterfaceSdk, public UaThread
{
public:
    PubSubNetworkBackendUdp();
    ~PubSubNetworkBackendUdp() override;

    int backendKind() const override { return 0; }
    // The one descriptor of the UDP backend; taking it (to register it) makes its entry points reach
    // this object.
    pubsub_backend_descriptor* backendDescriptor() override;

    int startUp() override;
    int shutDown() override;
    // Finds the connection or writer group of the record's handles in the current configuration.
    int init(pubsub_backend_context* context);
    int initSend(WriterGroup* group, pubsub_backend_context* context) override;
    int initReceive(PubSubConnection* connection, pubsub_backend_context* context) override;
    int clear(pubsub_backend_context* context) override;
    int alloc(pubsub_backend_context* context) override;
    int free(pubsub_backend_context* context) override;
    int send(pubsub_backend_context* context, OpcUa_UInt32 size) override;
    int armReceive(pubsub_backend_context* context) override;
    // 1 when the current configuration has that connection and it is served by this kind.
    static int checkConnection(OpcUa_UInt32 connectionHandle);

    // The configuration whose connections and writer groups the stack's handles refer to.
    static void setConfiguration(PubSubConfiguration* configuration);
    static PubSubConfiguration* configuration();
    // One text per host name (or interface) that did not resolve since the last start, naming it
    // and its connection. Such a connection sends and receives nothing; the others run.
    static std::vector<std::string> addressErrors();

    // Host and port of an "opc.udp://" URL; the port is 4840 without one. False for anything
    // else: another scheme, an empty or too long host, a port that is not all digits or is
    // outside 1..65535.
    static bool parseUrl(const char* url, char* host, size_t hostSize, OpcUa_UInt16& port);

    static void udpReceiveCallback(ua_socket* socket, ua_socket_op* operation, int result);

protected:
    void run() override;

private:
    void pause();
    void resume();
    int armReceiveOperation(pubsub_backend_context* context);
    int armReceiveNow(pubsub_backend_context* context);

    UaMutex m_mutex;
    std::map<PubSubConnection*, UdpConnection*> m_connections;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_pauseRequests{0};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_running{false};
    // Arms asked for by other threads, taken by the UDP thread; guarded by m_mutex.
    std::vector<pubsub_backend_context*> m_pendingArms;
};

} // namespace PubSubBase

#endif
