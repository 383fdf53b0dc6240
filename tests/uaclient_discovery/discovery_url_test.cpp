// Discovery without a server: URLs that are refused before any traffic, servers that do not
// answer, the argument checks of the GDS queries and the bookkeeping of reverse channels.
#include <functional>

#include <uaclient/uasession.h>
#include "discovery_fixture.h"
#include "uadiscovery_p.h"

using namespace discoverytest;
using kestrova::test::TestServer;

namespace {

class DiscoveryOffline : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { initStack(); }
};

// One discovery operation with its result arrays pre-filled, so that emptying them shows.
struct Outcome
{
    OpcUa_StatusCode status;
    OpcUa_UInt32 results;
    bool timestampNull;
};

using Operation = std::function<Outcome(UaDiscovery&, const UaString&, ServiceSettings&)>;

struct NamedOperation
{
    const char* name;
    Operation run;
};

std::vector<NamedOperation> operations()
{
    return {
        {"findServers",
         [](UaDiscovery& discovery, const UaString& url, ServiceSettings& settings) {
             ChannelSecurityInfo security;
             UaApplicationDescriptions results;
             results.allocate(2);
             UaStatus status = discovery.findServers(settings, url, security, stringArray({"en"}),
                                                     stringArray({"urn:x"}), results);
             return Outcome{status.statusCode(), results.length(), settings.ResponseTimestamp.isNull()};
         }},
        {"findServers simplified",
         [](UaDiscovery& discovery, const UaString& url, ServiceSettings& settings) {
             ChannelSecurityInfo security;
             UaApplicationDescriptions results;
             results.allocate(2);
             UaStatus status = discovery.findServers(settings, url, security, results);
             return Outcome{status.statusCode(), results.length(), settings.ResponseTimestamp.isNull()};
         }},
        {"getEndpoints",
         [](UaDiscovery& discovery, const UaString& url, ServiceSettings& settings) {
             SessionSecurityInfo security; // a full session record is accepted too
             UaEndpointDescriptions results;
             results.allocate(2);
             UaStatus status = discovery.getEndpoints(settings, url, security, results);
             return Outcome{status.statusCode(), results.length(), settings.ResponseTimestamp.isNull()};
         }},
        {"getEndpoints without settings",
         [](UaDiscovery& discovery, const UaString& url, ServiceSettings&) {
             UaEndpointDescriptions results;
             results.allocate(2);
             UaStatus status = discovery.getEndpoints(url, results);
             return Outcome{status.statusCode(), results.length(), true};
         }},
        {"findServersOnNetwork",
         [](UaDiscovery& discovery, const UaString& url, ServiceSettings& settings) {
             ChannelSecurityInfo security;
             UaServerOnNetworks results;
             results.allocate(2);
             UaDateTime resetTime;
             UaStatus status = discovery.findServersOnNetwork(settings, url, security, 0, UaStringArray(), 0,
                                                              resetTime, results);
             return Outcome{status.statusCode(), results.length(), settings.ResponseTimestamp.isNull()};
         }},
    };
}

struct UrlRow
{
    const char* scheme; // followed by "://127.0.0.1:<port>/x" unless whole is set
    OpcUa_StatusCode expected;
    bool whole; // the scheme field is the whole URL
};

std::string makeUrl(const UrlRow& row, int port)
{
    if (row.whole)
    {
        return row.scheme;
    }
    return std::string(row.scheme) + "://127.0.0.1:" + std::to_string(port) + "/x";
}

} // namespace

// URLs are read by the stack's parser: what it refuses (an unknown or missing scheme, no "://",
// a blank in front) is refused before a channel exists, and HTTP(S) is refused by the channel
// before it connects (scheme names are case-insensitive, so "OPC.TCP://" names UA-TCP as well).
// No connection reaches the port named in any of these URLs.
TEST_F(DiscoveryOffline, UrlsWithoutTransportAreRefusedWithoutTraffic)
{
    const UrlRow rows[] = {
        {"foo", OpcUa_BadTcpEndpointUrlInvalid, false},
        {"tcp", OpcUa_BadTcpEndpointUrlInvalid, false},
        {"opc.udp", OpcUa_BadTcpEndpointUrlInvalid, false},
        {"HTTP", OpcUa_BadNotSupported, false},
        {"HTTPS", OpcUa_BadNotSupported, false},
        {" opc.tcp", OpcUa_BadTcpEndpointUrlInvalid, false},
        {"", OpcUa_BadTcpEndpointUrlInvalid, true},
        {"opc.tc", OpcUa_BadTcpEndpointUrlInvalid, true},
        {"127.0.0.1:4840", OpcUa_BadTcpEndpointUrlInvalid, true},
        {"opc.tcp://user@127.0.0.1:4840/x", OpcUa_BadTcpEndpointUrlInvalid, true},
        {"https", OpcUa_BadNotSupported, false},
        {"http", OpcUa_BadNotSupported, false},
    };
    SilentListener listener;
    UaDiscovery discovery;
    for (const UrlRow& row : rows)
    {
        const std::string url = makeUrl(row, listener.port());
        for (const NamedOperation& op : operations())
        {
            SCOPED_TRACE(std::string(op.name) + " of \"" + url + "\"");
            ServiceSettings settings;
            settings.CallTimeout = 2000;
            settings.ResponseTimestamp = UaDateTime::utcNow();
            Outcome outcome = withinLimit([&] { return op.run(discovery, UaString(url.c_str()), settings); });
            EXPECT_STATUS(row.expected, outcome.status);
            EXPECT_EQ(0u, outcome.results);
            EXPECT_TRUE(outcome.timestampNull);
        }
    }
    EXPECT_EQ(0, listener.connectionCount());
}

// A port nobody listens on, and one that takes the connection but never answers: each call
// ends with the stack's status (the latter within its time-out) and leaves the results empty.
TEST_F(DiscoveryOffline, ServerThatDoesNotAnswerGivesBadStatus)
{
    SilentListener silent;
    const std::string closedUrl = "opc.tcp://127.0.0.1:" + std::to_string(TestServer::freePort()) + "/closed";
    struct Target
    {
        const char* what;
        std::string url;
        OpcUa_StatusCode expected; // the stack's status, handed on
    } targets[] = {{"closed port", closedUrl, OpcUa_BadConnectionRejected},
                   {"silent listener", silent.url(), OpcUa_BadTimeout}};
    UaDiscovery discovery;
    for (const Target& target : targets)
    {
        for (const NamedOperation& op : operations())
        {
            if (std::string(op.name) == "getEndpoints without settings")
            {
                continue; // its 10 s default time-out adds nothing here
            }
            SCOPED_TRACE(std::string(op.name) + " of the " + target.what);
            ServiceSettings settings;
            settings.CallTimeout = 500;
            Outcome outcome = withinLimit([&] { return op.run(discovery, UaString(target.url.c_str()), settings); });
            EXPECT_STATUS(target.expected, outcome.status);
            EXPECT_EQ(0u, outcome.results);
            EXPECT_TRUE(outcome.timestampNull);
        }
    }
    // Each call made its own connection to the silent port.
    EXPECT_EQ(4, silent.connectionCount());
}

// The channel holder refuses to close what it has not opened, and a URL without transport
// leaves it without a channel.
TEST_F(DiscoveryOffline, ChannelHolderStates)
{
    UaDiscoveryInternalHelper holder;
    EXPECT_STATUS(OpcUa_BadInternalError, holder.disconnect().statusCode());
    ChannelSecurityInfo security;
    EXPECT_STATUS(OpcUa_BadTcpEndpointUrlInvalid,
                  holder.connect("foo://127.0.0.1:4840", security, 1000, UaString()).statusCode());
    EXPECT_FALSE(holder.connected);
    EXPECT_EQ(nullptr, holder.channel);
    EXPECT_EQ(0u, holder.requestCounter);
}

// GDS queries need a connected session; a refused query leaves the caller's results as they were.
TEST_F(DiscoveryOffline, GdsQueriesNeedConnectedSession)
{
    UaDiscovery discovery;
    UaSession unconnected;
    struct Row
    {
        UaSession* session;
        OpcUa_StatusCode expected;
    } rows[] = {{nullptr, OpcUa_BadInvalidArgument}, {&unconnected, OpcUa_BadConnectionClosed}};
    const UaDateTime sentinelTime = UaDateTime::utcNow();
    for (const Row& row : rows)
    {
        ServiceSettings settings;
        UaDateTime resetTime = sentinelTime;
        UaServerOnNetworks servers;
        servers.allocate(1);
        UaStatus status = discovery.queryDirectory(settings, row.session, 0, 0, "", "", "", UaStringArray(),
                                                   resetTime, servers);
        EXPECT_STATUS(row.expected, status.statusCode());
        EXPECT_EQ(1u, servers.length());
        EXPECT_EQ(sentinelTime, resetTime);

        OpcUa_UInt32 nextRecordId = 77;
        UaApplicationDescriptions applications;
        applications.allocate(1);
        status = discovery.queryDirectoryForUaApps(settings, row.session, 0, 0, OpcUa_ApplicationType_Server, "", "",
                                                   "", UaStringArray(), resetTime, nextRecordId, applications);
        EXPECT_STATUS(row.expected, status.statusCode());
        EXPECT_EQ(1u, applications.length());
        EXPECT_EQ(77u, nextRecordId);
        EXPECT_EQ(sentinelTime, resetTime);
    }
}

// The GDS forms with a URL connect a temporary session; a URL without transport reaches nobody.
TEST_F(DiscoveryOffline, GdsQueryByUrlWithoutTransportFails)
{
    SilentListener listener;
    UaDiscovery discovery;
    ServiceSettings settings;
    settings.CallTimeout = 2000;
    const UaString url(("foo://127.0.0.1:" + std::to_string(listener.port()) + "/gds").c_str());
    UaDateTime resetTime;
    UaServerOnNetworks servers;
    UaStatus status = withinLimit([&] { return discovery.queryDirectory(settings, url, 0, resetTime, servers); });
    EXPECT_TRUE(status.isBad()) << statusName(status.statusCode());
    OpcUa_UInt32 nextRecordId = 0;
    UaApplicationDescriptions applications;
    status = withinLimit([&] {
        return discovery.queryDirectoryForUaApps(settings, url, 0, OpcUa_ApplicationType_Client, resetTime,
                                                 nextRecordId, applications);
    });
    EXPECT_TRUE(status.isBad()) << statusName(status.statusCode());
    EXPECT_EQ(0u, servers.length());
    EXPECT_EQ(0u, applications.length());
    EXPECT_EQ(0, listener.connectionCount());
}

// Reverse channels are found only while reverse discovery runs, by the exact EndpointUrl, and
// stay alive for a caller that holds one while the entry is replaced or removed.
TEST_F(DiscoveryOffline, ReverseChannelEntriesAreCountedReferences)
{
    UaDiscoveryPrivate reverse;
    OpcUa_Channel first = nullptr;
    OpcUa_Channel second = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_Channel_Create(&first, OpcUa_Channel_SerializerType_Binary));
    ASSERT_EQ(OpcUa_Good, OpcUa_Channel_Create(&second, OpcUa_Channel_SerializerType_Binary));
    const UaString url("opc.tcp://plant:4840/ua");
    reverse.setReverseChannel(new UaDiscoveryReverseChannel(first, "urn:plant", url));

    EXPECT_EQ(nullptr, reverse.acquireReverseChannel(url)); // reverse discovery not running
    reverse.active = true;
    EXPECT_EQ(nullptr, reverse.acquireReverseChannel("opc.tcp://PLANT:4840/ua"));
    UaDiscoveryReverseChannel* held = reverse.acquireReverseChannel(url);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(first, held->channel);
    EXPECT_EQ(2, held->refCount());

    // A newer connection replaces the entry; the holder's reference keeps the old one.
    reverse.setReverseChannel(new UaDiscoveryReverseChannel(second, "urn:plant", url));
    EXPECT_EQ(1, held->refCount());
    EXPECT_EQ(first, held->channel);
    UaDiscoveryReverseChannel* newer = reverse.acquireReverseChannel(url);
    ASSERT_NE(nullptr, newer);
    EXPECT_EQ(second, newer->channel);
    held->decrementRefCount(); // deletes the first entry and its channel

    reverse.removeReverseChannel(url);
    EXPECT_EQ(nullptr, reverse.acquireReverseChannel(url));
    EXPECT_EQ(1, newer->refCount());
    newer->decrementRefCount();
}
