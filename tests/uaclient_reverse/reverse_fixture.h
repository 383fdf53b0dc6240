// Helpers of the reverse-connect tests: listen URLs and ports, fake servers that announce
// themselves with a ReverseHello, and a receiver that records the connections handed to it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <opcua_channel.h>
#include <uaclient/uareverseconnect.h>
#include <uaclient/uasessioncallback.h>

namespace reversetest {

using namespace UaClientSdk;

void initStack();
// "opc.tcp://127.0.0.1:<port>"
std::string listenUrl(int port);
// Nobody listens on the loopback port (a bind succeeds).
bool portFree(int port);
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
// Loopback TCP sockets of this machine (any process) whose local port is `port` and that are
// established.
int establishedAtLocalPort(int port);
// Sockets of this machine in any state that belong to connections made to `port`.
int connectionsToPort(int port);

// A fake server that connects to a listener and announces itself.
class FakeServer
{
public:
    FakeServer() = default;
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Connects (again and again while nobody listens) and sends a ReverseHello.
    bool announce(int port, const std::string& serverUri, const std::string& endpointUrl, int timeoutMs = 5000);
    // The client closed the connection within the time (end of stream or reset).
    bool closedByPeer(int timeoutMs);
    // The client took the connection: it sent a Hello within the time.
    bool receivedHello(int timeoutMs);
    void close();

private:
    int fd_ = -1;
};

// Takes connections handed over by a listener: redirects their events to a silent callback and
// closes them when it goes.
class RecordingReceiver : public UaReverseEndpointCallback
{
public:
    ~RecordingReceiver() override;
    void receivedReverseConnect(OpcUa_Void* hChannel, const UaString& serverUri, const UaString& endpointUrl) override;

    size_t count();
    std::vector<std::string> endpointUrls();

    int delayMs = 0; // time spent inside each hand-over
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};

private:
    std::mutex mutex_;
    std::vector<OpcUa_Channel> channels_;
    std::vector<std::string> urls_;
};

} // namespace reversetest
