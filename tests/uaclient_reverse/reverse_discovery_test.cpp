// Reverse discovery against node-opcua test servers that dial into the client's listener:
// the server is reported once, FindServers and GetEndpoints go over its connection, a second
// connection of the same server replaces the first silently, and stopping frees the port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <uaclient/uadiscovery.h>
#include "reverse_fixture.h"
#include "testserver.h"
#include "uadiscovery_p.h"
#include "uareverseconnect_p.h"

using kestrova::test::TestServer;
using namespace reversetest;

namespace {

// Records the reports and lets a test hold one up. The inside flag is set on entry and finished as
// the last step, so a test can tell whether a callback is still running.
class RecordingDiscoveryCallback : public UaReverseDiscoveryCallback
{
public:
    void reverseHelloReceived(const UaString& serverUri, const UaString& endpointUrl) override
    {
        inside = true;
        // Sleeps before taking the lock, so that reports() does not block while a report is held
        // up.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.emplace_back(serverUri.utf8Text(), endpointUrl.utf8Text());
        finished = true;
    }
    // Returns a copy made under the lock, so a test can poll and index it while further reports
    // come in.
    std::vector<std::pair<std::string, std::string>> reports()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

    // A plain int that the callback reads, so it has to be set before the discovery starts.
    int delayMs = 0;
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> reports_;
};

// Starts a test server with one dial loop per repeated option. With two dialers and 3000 ms the
// arguments are "--reverse-connect", listen, "--reverse-connect", listen,
// "--reverse-connect-delay", "3000".
std::unique_ptr<TestServer> dialingServer(const std::string& listen, int dialers, int delayMs)
{
    std::vector<std::string> options;
    for (int i = 0; i < dialers; i++)
    {
        options.insert(options.end(), {"--reverse-connect", listen});
    }
    options.insert(options.end(), {"--reverse-connect-delay", std::to_string(delayMs)});
    std::string error;
    std::unique_ptr<TestServer> server = TestServer::start(options, &error);
    // The fatal ASSERT macros need a function returning void, so this one reports the error text
    // and goes on; the callers stop on a null result themselves.
    EXPECT_TRUE(server) << error;
    return server;
}

// Reads the private state under the discovery's own mutex, since its maps can change while a test
// polls. This one counts connections; knownServers counts distinct EndpointUrls.
size_t discoveryConnections(UaDiscovery& discovery)
{
    UaDiscoveryPrivate* d = discovery.privatePart();
    UaMutexGuard guard(&d->mutex);
    return d->entriesByChannel.size();
}

size_t knownServers(UaDiscovery& discovery)
{
    UaDiscoveryPrivate* d = discovery.privatePart();
    UaMutexGuard guard(&d->mutex);
    return d->entriesByEndpointUrl.size();
}

// Tells a test that the discovery has dealt with a failed opening, which neither the callback nor
// the other two counts show.
size_t failedConnections(UaDiscovery& discovery)
{
    UaDiscoveryPrivate* d = discovery.privatePart();
    UaMutexGuard guard(&d->mutex);
    return d->deadChannels.size();
}

class ReverseDiscovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initStack();
        port = TestServer::freePort();
        listen = listenUrl(port);
    }

    int port = 0;
    std::string listen;
    // A member of the fixture and not a local of the test, so it outlives the UaDiscovery objects
    // that report to it.
    RecordingDiscoveryCallback callback;
};

TEST_F(ReverseDiscovery, ReportsTheServerAndAsksItOverItsConnection)
{
    UaDiscovery discovery;
    ASSERT_EQ(discovery.startReverseDiscovery(listen.c_str(), &callback), OpcUa_Good);
    auto server = dialingServer(listen, 1, 200);
    ASSERT_TRUE(server);
    ASSERT_TRUE(waitUntil([&] { return callback.reports().size() == 1; }, 30000));
    EXPECT_EQ(callback.reports()[0].first, TestServer::kNamespaceUri); // its ApplicationUri
    EXPECT_EQ(callback.reports()[0].second, server->endpointUrl());

    const UaString endpointUrl(server->endpointUrl().c_str());
    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaEndpointDescriptions endpoints;
    // Sockets of earlier tests whose servers had the same port may linger in TIME_WAIT.
    const int lingering = connectionsToPort(server->port());
    ASSERT_EQ(discovery.getEndpoints(settings, endpointUrl, security, endpoints), OpcUa_Good);
    ASSERT_GT(endpoints.length(), 0u);
    bool none = false;
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); i++)
    {
        none = none || endpoints[i].SecurityMode == OpcUa_MessageSecurityMode_None;
    }
    EXPECT_TRUE(none);
    UaApplicationDescriptions servers;
    ASSERT_EQ(discovery.findServers(settings, endpointUrl, security, servers), OpcUa_Good);
    ASSERT_EQ(servers.length(), 1u);
    EXPECT_EQ(UaString(&servers[0].ApplicationUri), UaString(TestServer::kNamespaceUri));
    // Nothing connected to the server's own port: both calls went over the server's connection.
    EXPECT_LE(connectionsToPort(server->port()), lingering);
    // The report belongs to the server's connection; calling services over it must not cause
    // another.
    EXPECT_EQ(callback.reports().size(), 1u);

    EXPECT_EQ(discovery.stopReverseDiscovery(), OpcUa_Good);
    EXPECT_TRUE(portFree(port));
    EXPECT_TRUE(waitUntil([&] { return establishedAtLocalPort(port) == 0; }, 30000));
    // Without reverse discovery the call opens a channel of its own.
    const int before = connectionsToPort(server->port());
    // The counterpart to the check above: the same call now raises the socket count, which shows
    // that a direct connection would have been noticed. Closing the channel does not hide it,
    // because sockets in TIME_WAIT are counted too.
    ASSERT_EQ(discovery.getEndpoints(settings, endpointUrl, security, endpoints), OpcUa_Good);
    EXPECT_GT(connectionsToPort(server->port()), before);
}

TEST_F(ReverseDiscovery, SecondConnectionOfAServerReplacesTheFirstSilently)
{
    UaDiscovery discovery;
    ASSERT_EQ(discovery.startReverseDiscovery(listen.c_str(), &callback), OpcUa_Good);
    UaReverseConnect probe(listen.c_str());
    UaReverseEndpoint* listener = probe.endpoint();
    // The listener must accept before the server starts, or a first dial that finds no port would
    // be repeated only after the 3 s delay.
    ASSERT_TRUE(waitUntil([&] { return listener->pendingChannelCount() == 1; }, 30000));
    // Two dial loops for one listener: two connections with one EndpointUrl (a connection that
    // is closed comes back 3 s later).
    auto server = dialingServer(listen, 2, 3000);
    ASSERT_TRUE(server);
    // At least two and not exactly two: a connection that gets closed dials in again and is handed
    // over once more.
    ASSERT_TRUE(waitUntil([&] { return listener->handedOverCount() >= 2; }, 30000));
    // Both views must agree on one connection: the discovery's own table and the sockets accepted
    // on the listener's port. A replaced channel whose socket stayed open would fail the second.
    ASSERT_TRUE(waitUntil(
        [&] { return discoveryConnections(discovery) == 1 && establishedAtLocalPort(port) == 1; }, 30000));
    EXPECT_EQ(callback.reports().size(), 1u);

    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaEndpointDescriptions endpoints;
    const int lingering = connectionsToPort(server->port()); // of earlier tests, in TIME_WAIT
    EXPECT_EQ(discovery.getEndpoints(settings, server->endpointUrl().c_str(), security, endpoints), OpcUa_Good);
    EXPECT_GT(endpoints.length(), 0u);
    // At most and not equal, because lingering sockets may expire between the two counts.
    EXPECT_LE(connectionsToPort(server->port()), lingering);
}

// A second connection for a known EndpointUrl whose secure channel cannot be opened leaves the
// first connection in use.
TEST_F(ReverseDiscovery, FailedSecondConnectionLeavesTheFirstInUse)
{
    UaDiscovery discovery;
    ASSERT_EQ(discovery.startReverseDiscovery(listen.c_str(), &callback), OpcUa_Good);
    UaReverseConnect probe(listen.c_str());
    ASSERT_TRUE(waitUntil([&] { return probe.endpoint()->pendingChannelCount() == 1; }, 30000));
    auto server = dialingServer(listen, 1, 200);
    ASSERT_TRUE(server);
    ASSERT_TRUE(waitUntil([&] { return callback.reports().size() == 1; }, 30000));

    // A fake connection announces the same EndpointUrl and then breaks off the opening.
    FakeServer impostor;
    // Another server URI but the same EndpointUrl, which is the key under which the discovery
    // knows a server.
    ASSERT_TRUE(impostor.announce(port, "urn:kestrova:impostor", server->endpointUrl()));
    // The Hello proves that the discovery has begun to open a channel on this connection, so the
    // close that follows hits the opening itself.
    ASSERT_TRUE(impostor.receivedHello(5000));
    impostor.close();
    // The checks below mean something only after the failure has been handled; before that the
    // first connection would be in place anyway.
    ASSERT_TRUE(waitUntil([&] { return failedConnections(discovery) == 1; }, 15000));
    EXPECT_EQ(discoveryConnections(discovery), 1u);
    EXPECT_EQ(knownServers(discovery), 1u);

    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaEndpointDescriptions endpoints;
    const int lingering = connectionsToPort(server->port()); // of earlier tests, in TIME_WAIT
    EXPECT_EQ(discovery.getEndpoints(settings, server->endpointUrl().c_str(), security, endpoints), OpcUa_Good);
    EXPECT_GT(endpoints.length(), 0u);
    EXPECT_LE(connectionsToPort(server->port()), lingering);
    EXPECT_EQ(callback.reports().size(), 1u);
}

// The application's callback object may go once stopReverseDiscovery returned.
TEST_F(ReverseDiscovery, StopWaitsForAReportInProgress)
{
    callback.delayMs = 800;
    UaDiscovery discovery;
    ASSERT_EQ(discovery.startReverseDiscovery(listen.c_str(), &callback), OpcUa_Good);
    auto server = dialingServer(listen, 1, 200);
    ASSERT_TRUE(server);
    // Stopping earlier could prevent the report altogether; this makes sure that the stop falls
    // into the 800 ms the callback takes.
    ASSERT_TRUE(waitUntil([&] { return callback.inside.load(); }, 30000));
    EXPECT_EQ(discovery.stopReverseDiscovery(), OpcUa_Good);
    // Read right after the stop returned, without waiting, so a stop that did not wait for the
    // callback would be caught here.
    EXPECT_TRUE(callback.finished.load());
    EXPECT_TRUE(portFree(port));
}

TEST_F(ReverseDiscovery, DiscoveryGoneClosesTheServersConnection)
{
    auto discovery = std::make_unique<UaDiscovery>();
    ASSERT_EQ(discovery->startReverseDiscovery(listen.c_str(), &callback), OpcUa_Good);
    auto server = dialingServer(listen, 1, 200);
    ASSERT_TRUE(server);
    ASSERT_TRUE(waitUntil([&] { return callback.reports().size() == 1; }, 30000));
    EXPECT_EQ(establishedAtLocalPort(port), 1);
    // No stop beforehand: the destructor alone has to release the port and end the server's
    // connection.
    discovery.reset();
    EXPECT_TRUE(portFree(port));
    // The port is expected free at once, whereas the accepted socket may take a moment to leave
    // the established state.
    EXPECT_TRUE(waitUntil([&] { return establishedAtLocalPort(port) == 0; }, 30000));
    EXPECT_EQ(callback.reports().size(), 1u);
}

} // namespace
