// FindServers, GetEndpoints and FindServersOnNetwork against node-opcua servers: the test server
// and the GDS mock (which also answers FindServersOnNetwork), a paused server, concurrent calls
// and calls over a reverse channel.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <tuple>

#include <opcua_channel.h>
#include <uabase/uasdktrace.h>
#include "discovery_fixture.h"
#include "uadiscovery_p.h"

using namespace discoverytest;
using kestrova::test::TestServer;

namespace {

// Serves both as the application URI expected in answers and as the server URI under which the
// reverse channel tests register their channels.
const char* const kTestServerUri = "urn:kestrova:testserver";
const char* const kNonePolicy = "http://opcfoundation.org/UA/SecurityPolicy#None";

std::string policyUri(const char* name)
{
    return std::string("http://opcfoundation.org/UA/SecurityPolicy#") + name;
}

// The server is shared by the whole suite, while url_ and discovery_ are new for each test,
// because gtest builds a fresh fixture object every time. A test that changes the state of the
// server must therefore restore it before it ends.
class DiscoveryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initStack();
        // A failed start leaves a null pointer here; SetUp then fails every test of the suite
        // instead of letting it dereference the pointer.
        server_ = startTestServer().release();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        // GetEndpointsTable inherits this static member and runs as a suite of its own, so the
        // pointer is cleared before another suite set-up fills it again.
        server_ = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use server_
        // without checking it.
        ASSERT_TRUE(server_);
        url_ = UaString(server_->endpointUrl().c_str());
    }
    static TestServer* server_;
    UaString url_;
    UaDiscovery discovery_;
};
TestServer* DiscoveryTest::server_ = nullptr;

// A channel opened straight through the stack, as a server's reverse connection would arrive.
OpcUa_StatusCode ignoreEvents(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode,
                              OpcUa_Channel_SecurityToken*)
{
    // The tests judge the connection by the status that OpcUa_Channel_Connect returns, so the
    // events are merely acknowledged.
    return OpcUa_Good;
}

// Returns the raw handle, which the callers pass straight into a UaDiscoveryReverseChannel. The
// checks are non-fatal because gtest's ASSERT macros need a function returning void; a failure
// marks the test as failed and the handle is returned all the same.
OpcUa_Channel openChannel(const std::string& url)
{
    OpcUa_Channel channel = nullptr;
    EXPECT_EQ(OpcUa_Good, OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary));
    UaString policy(kNonePolicy);
    // Policy None goes with message mode None. Nothing is signed or encrypted then, so the
    // certificate and key arguments can stay null.
    OpcUa_StatusCode status = OpcUa_Channel_Connect(channel, url.c_str(), OpcUa_TransportProfile_UaTcp, ignoreEvents,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, policy, 300000,
                                                    OpcUa_MessageSecurityMode_None, nullptr, nullptr, 5000);
    EXPECT_EQ(OpcUa_Good, status) << statusName(status);
    return channel;
}

} // namespace

TEST_F(DiscoveryTest, FindServersDescribesTheServer)
{
    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaApplicationDescriptions servers;
    UaStatus status = discovery_.findServers(settings, url_, security, servers);
    ASSERT_STATUS(OpcUa_Good, status.statusCode());
    // Fatal on purpose of the next line: servers[0] may only be read once the length is known to
    // be 1.
    ASSERT_EQ(1u, servers.length());
    const OpcUa_ApplicationDescription& app = servers[0];
    EXPECT_EQ(kTestServerUri, text(app.ApplicationUri));
    EXPECT_EQ("urn:kestrova:testserver", text(app.ProductUri));
    EXPECT_EQ("Kestrova Test Server", text(app.ApplicationName.Text));
    EXPECT_EQ(OpcUa_ApplicationType_Server, app.ApplicationType);
    std::vector<std::string> discoveryUrls = texts(app.NoOfDiscoveryUrls, app.DiscoveryUrls);
    // The server may list several discovery URLs, so the one used for the call only has to be
    // among them.
    EXPECT_NE(discoveryUrls.end(), std::find(discoveryUrls.begin(), discoveryUrls.end(), server_->endpointUrl()));
    EXPECT_FALSE(settings.ResponseTimestamp.isNull());
}

// The filters reach the server: a server URI it does not have gives a Good empty answer, which
// still carries the response's time.
TEST_F(DiscoveryTest, FindServersFilters)
{
    struct Row
    {
        // The filter matches on any of the listed URIs: in the third row the unknown one adds
        // nothing and the server's own one still gives 1 result.
        std::vector<const char*> serverUris;
        OpcUa_UInt32 expected;
    } rows[] = {{{kTestServerUri}, 1}, {{"urn:somewhere:else"}, 0}, {{"urn:somewhere:else", kTestServerUri}, 1}};
    for (const Row& row : rows)
    {
        // Settings are new for each row, so a ResponseTimestamp left by the row before cannot
        // satisfy the check at the end.
        ServiceSettings settings;
        ChannelSecurityInfo security;
        UaStringArray serverUris;
        serverUris.allocate((OpcUa_UInt32)row.serverUris.size());
        for (size_t i = 0; i < row.serverUris.size(); i++)
        {
            UaString(row.serverUris[i]).copyOut(&serverUris[(OpcUa_UInt32)i]);
        }
        UaApplicationDescriptions servers;
        // Three old elements are put in beforehand. A call that left the array untouched would
        // then show a length of 3 instead of the expected 0 or 1.
        servers.allocate(3);
        UaStatus status = discovery_.findServers(settings, url_, security, stringArray({"en"}), serverUris, servers);
        EXPECT_STATUS(OpcUa_Good, status.statusCode());
        EXPECT_EQ(row.expected, servers.length());
        EXPECT_FALSE(settings.ResponseTimestamp.isNull());
    }
}

namespace {

// The two expectations differ in strictness: expected must equal the set of endpoints found, while
// tokenTypes is a minimum, so an endpoint that offers further token types still passes.
struct EndpointRow
{
    const char* name;
    const char* securityPolicies; // the server's --security-policies
    std::set<std::pair<std::string, int>> expected; // policy URI and mode of every endpoint
    std::set<int> tokenTypes; // user token types every endpoint offers
};

// gtest finds this overload through the namespace of EndpointRow, so it has to stay in the same
// namespace as the type. Without it a failure message would show the raw bytes of the row.
void PrintTo(const EndpointRow& row, std::ostream* os)
{
    *os << row.securityPolicies;
}

// Inherits the suite's shared server along with the fixture, but the test body talks to a server
// started for its own row and uses only discovery_ from the base.
class GetEndpointsTable : public DiscoveryTest, public ::testing::WithParamInterface<EndpointRow>
{
};

} // namespace

// Every endpoint of the server with its policy, mode, transport, server and user token policies.
TEST_P(GetEndpointsTable, EndpointsWithPoliciesModesAndTokens)
{
    const EndpointRow& row = GetParam();
    // The policies are fixed by a start option, so each row needs its own server; it goes away
    // with this pointer at the end of the test.
    auto server = startTestServer({"--security-policies", row.securityPolicies});
    ASSERT_TRUE(server);
    const UaString url(server->endpointUrl().c_str());
    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaEndpointDescriptions endpoints;
    UaStatus status = discovery_.getEndpoints(settings, url, security, endpoints);
    ASSERT_STATUS(OpcUa_Good, status.statusCode());
    EXPECT_FALSE(settings.ResponseTimestamp.isNull());

    // A set makes the comparison independent of the order in which the server lists its endpoints.
    // Two endpoints with the same policy and mode count as one.
    std::set<std::pair<std::string, int>> seen;
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); i++)
    {
        const OpcUa_EndpointDescription& endpoint = endpoints[i];
        const std::string policy = text(endpoint.SecurityPolicyUri);
        SCOPED_TRACE(policy + " mode " + std::to_string((int)endpoint.SecurityMode));
        seen.insert({policy, (int)endpoint.SecurityMode});
        EXPECT_EQ(server->endpointUrl(), text(endpoint.EndpointUrl));
        EXPECT_EQ(OpcUa_TransportProfile_UaTcp, text(endpoint.TransportProfileUri));
        EXPECT_EQ(kTestServerUri, text(endpoint.Server.ApplicationUri));
        // Expected for the None policy too: the server sends its certificate with endpoints that
        // do not use it for security.
        EXPECT_GT(endpoint.ServerCertificate.Length, 0);

        // Collected anew for each endpoint, so a token type missing from one endpoint is not
        // hidden by another that offers it.
        std::set<int> tokenTypes;
        for (OpcUa_Int32 t = 0; t < endpoint.NoOfUserIdentityTokens; t++)
        {
            const OpcUa_UserTokenPolicy& token = endpoint.UserIdentityTokens[t];
            EXPECT_FALSE(text(token.PolicyId).empty());
            tokenTypes.insert((int)token.TokenType);
        }
        for (int type : row.tokenTypes)
        {
            EXPECT_TRUE(tokenTypes.count(type)) << "token type " << type;
        }
    }
    EXPECT_EQ(row.expected, seen);

    // The form without settings asks the same.
    UaEndpointDescriptions again;
    status = discovery_.getEndpoints(url, again);
    ASSERT_STATUS(OpcUa_Good, status.statusCode());
    EXPECT_TRUE(again == endpoints);
}

// None gives a single endpoint and each secure policy gives two, Sign and SignAndEncrypt, so the
// second row expects 1 + 2 + 2 = 5 pairs. The lambda at the end names the instances after the row,
// such as Servers/GetEndpointsTable.EndpointsWithPoliciesModesAndTokens/NoneOnly; gtest requires
// these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Servers, GetEndpointsTable,
    ::testing::Values(
        // Without a secure policy the server offers no user name login (the password would go in clear).
        EndpointRow{"NoneOnly", "None", {{kNonePolicy, OpcUa_MessageSecurityMode_None}}, {OpcUa_UserTokenType_Anonymous}},
        EndpointRow{"ThreePolicies",
                    "None,Basic256Sha256,Aes256_Sha256_RsaPss",
                    {{kNonePolicy, OpcUa_MessageSecurityMode_None},
                     {policyUri("Basic256Sha256"), OpcUa_MessageSecurityMode_Sign},
                     {policyUri("Basic256Sha256"), OpcUa_MessageSecurityMode_SignAndEncrypt},
                     {policyUri("Aes256_Sha256_RsaPss"), OpcUa_MessageSecurityMode_Sign},
                     {policyUri("Aes256_Sha256_RsaPss"), OpcUa_MessageSecurityMode_SignAndEncrypt}},
                    {OpcUa_UserTokenType_Anonymous, OpcUa_UserTokenType_UserName}}),
    [](const ::testing::TestParamInfo<EndpointRow>& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, GetEndpointsTransportFilter)
{
    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaEndpointDescriptions all;
    ASSERT_STATUS(OpcUa_Good, discovery_.getEndpoints(settings, url_, security, all).statusCode());
    // With an empty list the comparison of lengths below would hold without showing anything about
    // the filter.
    ASSERT_GT(all.length(), 0u);

    UaEndpointDescriptions tcp;
    // The first array holds the locales and the second the transport profiles. All endpoints of
    // the test server use UA-TCP, so this filter must keep every one of them.
    UaStatus status = discovery_.getEndpoints(settings, url_, security, UaStringArray(),
                                              stringArray({OpcUa_TransportProfile_UaTcp}), tcp);
    EXPECT_STATUS(OpcUa_Good, status.statusCode());
    EXPECT_EQ(all.length(), tcp.length());

    UaEndpointDescriptions https;
    // The old element has to disappear: no endpoint matches the HTTPS profile, and the empty
    // answer must replace what the array held.
    https.allocate(1);
    status = discovery_.getEndpoints(settings, url_, security, UaStringArray(),
                                     stringArray({OpcUa_TransportProfile_HttpsBinary}), https);
    EXPECT_STATUS(OpcUa_Good, status.statusCode());
    EXPECT_EQ(0u, https.length());
    EXPECT_FALSE(settings.ResponseTimestamp.isNull());
}

// A server that takes the connection but answers nothing: the call fails within its time-out
// and the next call after the server is back succeeds.
TEST_F(DiscoveryTest, PausedServerTimesOut)
{
    server_->pause();
    ServiceSettings settings;
    // Far below the 60 seconds of withinLimit, so a working time-out ends the call first and the
    // limit only catches a call that hangs.
    settings.CallTimeout = 1000;
    ChannelSecurityInfo security;
    UaEndpointDescriptions endpoints;
    UaStatus status = withinLimit([&] { return discovery_.getEndpoints(settings, url_, security, endpoints); });
    // Resumed before any check, because the server is shared with the other tests and must run
    // again whatever this call returned.
    server_->resume();
    EXPECT_STATUS(OpcUa_BadTimeout, status.statusCode());
    EXPECT_EQ(0u, endpoints.length());
    // The time comes from a response, and none arrived.
    EXPECT_TRUE(settings.ResponseTimestamp.isNull());

    // The same settings object is used again with more time, so the second call also shows that a
    // time-out leaves the discovery object usable.
    settings.CallTimeout = 10000;
    status = withinLimit([&] { return discovery_.getEndpoints(settings, url_, security, endpoints); });
    EXPECT_STATUS(OpcUa_Good, status.statusCode());
    EXPECT_GT(endpoints.length(), 0u);
}

// A plain server is no discovery server.
TEST_F(DiscoveryTest, FindServersOnNetworkOfPlainServerIsUnsupported)
{
    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaServerOnNetworks servers;
    servers.allocate(1);
    UaDateTime resetTime;
    // Start 0, no capabilities and a maximum of 0 ask for all records without a filter, so the Bad
    // status is due to the service and not to the arguments.
    UaStatus status =
        discovery_.findServersOnNetwork(settings, url_, security, 0, UaStringArray(), 0, resetTime, servers);
    EXPECT_STATUS(OpcUa_BadServiceUnsupported, status.statusCode());
    EXPECT_EQ(0u, servers.length());
    EXPECT_TRUE(settings.ResponseTimestamp.isNull());
}

TEST_F(DiscoveryTest, ConcurrentCallsOnOneObject)
{
    // Counts rounds in which both calls succeeded. 4 threads with 5 rounds each must reach 20, so
    // a single failed call shows as a lower number.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
    {
        // Only discovery_ and url_ are shared between the threads; settings, security and results
        // are local to each round. The lambda captures by reference, so the threads have to be
        // joined before good goes out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < 5; i++)
            {
                ServiceSettings settings;
                ChannelSecurityInfo security;
                UaEndpointDescriptions endpoints;
                UaApplicationDescriptions servers;
                if (discovery_.getEndpoints(settings, url_, security, endpoints).isGood() && endpoints.length() > 0 &&
                    discovery_.findServers(settings, url_, security, servers).isGood() && servers.length() == 1)
                {
                    good++;
                }
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(20, good.load());
}

// While reverse discovery knows a server by its EndpointUrl, FindServers and GetEndpoints for
// that URL go over its channel (the URL itself leads nowhere) and leave the channel open.
TEST_F(DiscoveryTest, CallsGoOverTheReverseChannel)
{
    const std::string key = "opc.tcp://127.0.0.1:" + std::to_string(TestServer::freePort()) + "/reverse";
    UaDiscoveryPrivate* reverse = discovery_.privatePart();
    // The channel really leads to the shared test server but is filed under the dead URL. The test
    // does not delete the object; it refers to the entry by its key from here on.
    reverse->setReverseChannel(
        new UaDiscoveryReverseChannel(openChannel(server_->endpointUrl()), kTestServerUri, key.c_str()));
    {
        // The test sets the flag itself instead of starting reverse discovery. The inner block
        // releases the mutex before the calls below are made.
        UaMutexGuard guard(&reverse->mutex);
        reverse->active = true;
    }
    ServiceSettings settings;
    ChannelSecurityInfo security;
    // The second round finds the channel still open after two calls; had the first round closed
    // it, the calls would have nothing left to go over.
    for (int round = 0; round < 2; round++)
    {
        UaApplicationDescriptions servers;
        ASSERT_STATUS(OpcUa_Good, discovery_.findServers(settings, key.c_str(), security, servers).statusCode());
        ASSERT_EQ(1u, servers.length());
        EXPECT_EQ(kTestServerUri, text(servers[0].ApplicationUri));
        UaEndpointDescriptions endpoints;
        ASSERT_STATUS(OpcUa_Good, discovery_.getEndpoints(settings, key.c_str(), security, endpoints).statusCode());
        EXPECT_GT(endpoints.length(), 0u);
    }
    // FindServersOnNetwork always opens a channel of its own.
    UaServerOnNetworks onNetwork;
    UaDateTime resetTime;
    settings.CallTimeout = 2000;
    // The entry for the key still exists at this point. The call fails all the same, because it
    // connects to the URL itself.
    EXPECT_TRUE(discovery_.findServersOnNetwork(settings, key.c_str(), security, 0, UaStringArray(), 0, resetTime,
                                                onNetwork)
                    .isBad());

    // Without the entry the URL is tried itself, and nobody listens there.
    reverse->removeReverseChannel(key.c_str());
    UaApplicationDescriptions servers;
    EXPECT_TRUE(discovery_.findServers(settings, key.c_str(), security, servers).isBad());
}

// A newer connection replacing the entry while calls use the old channel: the calls in progress
// complete over it (it closes when the last of them is done), later calls take the new one.
TEST_F(DiscoveryTest, ReverseChannelReplacedDuringCalls)
{
    const std::string key = "opc.tcp://127.0.0.1:" + std::to_string(TestServer::freePort()) + "/reverse";
    UaDiscoveryPrivate* reverse = discovery_.privatePart();
    {
        UaMutexGuard guard(&reverse->mutex);
        reverse->active = true;
    }
    // Registered before the callers start. Otherwise their first calls would go to the dead URL
    // and be counted as bad.
    reverse->setReverseChannel(
        new UaDiscoveryReverseChannel(openChannel(server_->endpointUrl()), kTestServerUri, key.c_str()));

    std::atomic<bool> stop{false};
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; t++)
    {
        callers.emplace_back([&] {
            // Each caller tests the flag only between calls, so a call in progress when stop is
            // set still finishes and is counted.
            while (!stop)
            {
                ServiceSettings settings;
                settings.CallTimeout = 2000;
                ChannelSecurityInfo security;
                UaEndpointDescriptions endpoints;
                // A Good answer without endpoints is counted as bad as well. The key stays the
                // same throughout, so which channel a call gets depends only on when it starts.
                UaStatus status = discovery_.getEndpoints(settings, key.c_str(), security, endpoints);
                (status.isGood() && endpoints.length() > 0 ? good : bad)++;
            }
        });
    }
    // Ten replacements, each after a pause of 30 ms, keep the callers busy for at least 300 ms.
    // The new channel is opened before setReverseChannel is called, so the old entry serves the
    // callers while the connection is being made.
    for (int i = 0; i < 10; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        reverse->setReverseChannel(
            new UaDiscoveryReverseChannel(openChannel(server_->endpointUrl()), kTestServerUri, key.c_str()));
    }
    stop = true;
    for (auto& caller : callers)
    {
        caller.join();
    }
    // The lower bound makes sure that calls were really running during the replacements; zero bad
    // calls alone would also hold if no caller had done anything.
    EXPECT_GT(good.load(), 10);
    EXPECT_EQ(0, bad.load());

    // Gone: the URL itself is tried, and nobody listens there.
    reverse->removeReverseChannel(key.c_str());
    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaEndpointDescriptions endpoints;
    // The callers have been joined, so this is the only call left, and the removed entry can no
    // longer serve it.
    EXPECT_TRUE(discovery_.getEndpoints(settings, key.c_str(), security, endpoints).isBad());
}

// ------------------------------------------------------------------------------------------------
// FindServersOnNetwork against the GDS mock, whose registry holds the servers 1, 2, 4 and 5.

namespace {

// startingRecordId is exclusive: the answer begins with the first record after it. A maxRecords of
// 0 sets no limit. expected is compared as a vector, so the order of the records counts too.
struct OnNetworkRow
{
    OpcUa_UInt32 startingRecordId;
    OpcUa_UInt32 maxRecords;
    std::vector<const char*> capabilities;
    std::vector<OpcUa_UInt32> expected;
};

std::vector<OpcUa_UInt32> recordIds(const UaServerOnNetworks& servers)
{
    std::vector<OpcUa_UInt32> ids;
    for (OpcUa_UInt32 i = 0; i < servers.length(); i++)
    {
        ids.push_back(servers[i].RecordId);
    }
    return ids;
}

} // namespace

TEST(FindServersOnNetwork, RecordsOfDiscoveryServer)
{
    // This test does not use the DiscoveryTest fixture, so it has to initialise the stack itself
    // before it creates a UaDiscovery.
    initStack();
    auto gds = startGdsMock();
    ASSERT_TRUE(gds);
    const UaString url(gds->endpointUrl().c_str());
    UaDiscovery discovery;

    // In the row {1, 2} the records after 1 are 2, 4 and 5, and the maximum of 2 leaves 2 and 4.
    // Starting at 5, the last record, gives a Good answer with no records, as does the unknown
    // capability "XX".
    const OnNetworkRow rows[] = {
        {0, 0, {}, {1, 2, 4, 5}},
        {2, 0, {}, {4, 5}},
        {0, 1, {}, {1}},
        {1, 2, {}, {2, 4}},
        {0, 0, {"LDS"}, {5}},
        {0, 0, {"DA", "HD"}, {1}},
        {0, 0, {"XX"}, {}},
        {5, 0, {}, {}},
    };
    for (const OnNetworkRow& row : rows)
    {
        SCOPED_TRACE("start " + std::to_string(row.startingRecordId) + " max " + std::to_string(row.maxRecords));
        ServiceSettings settings;
        ChannelSecurityInfo security;
        UaStringArray capabilities;
        // For a row without capabilities this allocates 0 elements, which means no filter.
        capabilities.allocate((OpcUa_UInt32)row.capabilities.size());
        for (size_t i = 0; i < row.capabilities.size(); i++)
        {
            UaString(row.capabilities[i]).copyOut(&capabilities[(OpcUa_UInt32)i]);
        }
        UaDateTime resetTime;
        UaServerOnNetworks servers;
        UaStatus status = discovery.findServersOnNetwork(settings, url, security, row.startingRecordId, capabilities,
                                                         row.maxRecords, resetTime, servers);
        ASSERT_STATUS(OpcUa_Good, status.statusCode());
        EXPECT_EQ(row.expected, recordIds(servers));
        // The reset time belongs to the registry and not to the selection, so it is the same in
        // every row, including those without records.
        EXPECT_EQ(UaDateTime::fromUnixSeconds(1704164645), resetTime); // 2024-01-02T03:04:05Z
        EXPECT_FALSE(settings.ResponseTimestamp.isNull());
    }

    // The records themselves.
    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaDateTime resetTime;
    UaServerOnNetworks servers;
    ASSERT_STATUS(OpcUa_Good, discovery.findServersOnNetwork(settings, url, security, 0, UaStringArray(), 0, resetTime,
                                                             servers)
                                  .statusCode());
    // Guards the index 3 used below. Indexes are positions and not record ids: servers[3] is
    // record 5, since the registry has no record 3.
    ASSERT_EQ(4u, servers.length());
    EXPECT_EQ("Line 1 Press", text(servers[0].ServerName));
    EXPECT_EQ("opc.tcp://press.line1:4840", text(servers[0].DiscoveryUrl));
    EXPECT_EQ((std::vector<std::string>{"DA", "HD"}),
              texts(servers[0].NoOfServerCapabilities, servers[0].ServerCapabilities));
    EXPECT_EQ("Line 1 Robot", text(servers[1].ServerName));
    EXPECT_EQ("opc.tcp://robot.line1:4840/ua", text(servers[1].DiscoveryUrl));
    EXPECT_EQ("Line 1 Discovery", text(servers[3].ServerName));
    EXPECT_EQ((std::vector<std::string>{"LDS"}),
              texts(servers[3].NoOfServerCapabilities, servers[3].ServerCapabilities));
}

// With the SDK trace at its most detailed level every result is listed in the trace file.
TEST_F(DiscoveryTest, ResultsAreTracedAtDataLevel)
{
    // A writable array and not a pointer to a literal, because mkstemp replaces the X characters
    // in place with the name it chose.
    char path[] = "/tmp/kestrova-discovery-trace-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // mkstemp only reserved the name, and its descriptor is closed by now; the trace opens the
    // file by its path.
    ASSERT_EQ(0, UaTraceLog::openTrace(UaTraceLog::Data, 10000, 0, path, "discovery test"));
    // A second switch beside the trace level: the SDK's own messages are enabled separately from
    // the log, and both are undone after the calls.
    UaSdkTrace::setSdkTraceEnabled(true);

    ServiceSettings settings;
    ChannelSecurityInfo security;
    UaApplicationDescriptions servers;
    UaEndpointDescriptions endpoints;
    // The statuses are kept and checked only at the end, so the trace is closed and the file
    // removed whatever the calls return.
    UaStatus findStatus = discovery_.findServers(settings, url_, security, servers);
    UaStatus endpointStatus = discovery_.getEndpoints(settings, url_, security, endpoints);

    // The trace is closed before the file is read, so that its contents are complete.
    UaSdkTrace::setSdkTraceEnabled(false);
    UaTraceLog::closeTrace();
    std::ifstream in(path);
    std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);

    EXPECT_STATUS(OpcUa_Good, findStatus.statusCode());
    EXPECT_STATUS(OpcUa_Good, endpointStatus.statusCode());
    EXPECT_NE(std::string::npos, trace.find(kTestServerUri));
    // FindServers has no security modes in its answer, so this text has to come from the
    // endpoints. It relies on the test server offering a secure policy by default.
    EXPECT_NE(std::string::npos, trace.find("SignAndEncrypt"));
}

namespace {

// Policy URI and mode of every endpoint, for comparing two answers.
std::set<std::pair<std::string, int>> endpointKinds(const UaEndpointDescriptions& endpoints)
{
    // Order and duplicates are lost in the set, so a caller that cares about the number of
    // endpoints compares the lengths as well.
    std::set<std::pair<std::string, int>> kinds;
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); i++)
    {
        kinds.insert({text(endpoints[i].SecurityPolicyUri), (int)endpoints[i].SecurityMode});
    }
    return kinds;
}

// An ASSERT inside check only leaves that function, so the rows after a failed one still run.
struct DiscoveryEdgeRow
{
    const char* name;
    std::function<void(UaDiscovery&, const std::string& url)> check;
};

} // namespace

// The corner cases of the discovery calls against the test server, one row each: the result
// arrays, the response time and the status agree in every one.
TEST_F(DiscoveryTest, EdgeCases)
{
    const DiscoveryEdgeRow rows[] = {
        {"scheme in upper case names UA-TCP as well",
         [](UaDiscovery& discovery, const std::string& url) {
             ASSERT_EQ(0u, url.rfind("opc.tcp://", 0));
             const std::string upper = "OPC.TCP://" + url.substr(10);
             ServiceSettings settings;
             ChannelSecurityInfo security;
             UaEndpointDescriptions endpoints;
             UaStatus status = withinLimit(
                 [&] { return discovery.getEndpoints(settings, UaString(upper.c_str()), security, endpoints); });
             EXPECT_STATUS(OpcUa_Good, status.statusCode());
             EXPECT_GT(endpoints.length(), 0u);
             EXPECT_FALSE(settings.ResponseTimestamp.isNull());
         }},
        {"a server without the GDS namespace is not queried",
         [](UaDiscovery& discovery, const std::string& url) {
             ServiceSettings settings;
             // The outputs are preset with recognisable values: this time, one array element and
             // 77 as the next record id. All of them must survive, since a refused query leaves
             // its outputs alone.
             const UaDateTime sentinel = UaDateTime::utcNow();
             UaDateTime resetTime = sentinel;
             UaServerOnNetworks servers;
             servers.allocate(1);
             EXPECT_STATUS(OpcUa_BadNotSupported,
                           discovery.queryDirectory(settings, UaString(url.c_str()), 0, resetTime, servers).statusCode());
             // Differs from a failed findServersOnNetwork, which empties the array it is given.
             EXPECT_EQ(1u, servers.length());
             OpcUa_UInt32 nextRecordId = 77;
             UaApplicationDescriptions applications;
             applications.allocate(1);
             EXPECT_STATUS(OpcUa_BadNotSupported,
                           discovery
                               .queryDirectoryForUaApps(settings, UaString(url.c_str()), 0,
                                                        OpcUa_ApplicationType_Client, resetTime, nextRecordId,
                                                        applications)
                               .statusCode());
             EXPECT_EQ(1u, applications.length());
             EXPECT_EQ(77u, nextRecordId);
             EXPECT_EQ(sentinel, resetTime);
         }},
        {"getEndpoints without settings answers as the full form",
         [](UaDiscovery& discovery, const std::string& url) {
             ServiceSettings settings;
             ChannelSecurityInfo security;
             UaEndpointDescriptions full;
             ASSERT_STATUS(OpcUa_Good,
                           discovery.getEndpoints(settings, UaString(url.c_str()), security, UaStringArray(),
                                                  UaStringArray(), full)
                               .statusCode());
             UaEndpointDescriptions simple;
             simple.allocate(1);
             ASSERT_STATUS(OpcUa_Good, discovery.getEndpoints(UaString(url.c_str()), simple).statusCode());
             // Compared in addition to the kinds, because the sets would hide a difference in the
             // number of equal endpoints.
             EXPECT_EQ(full.length(), simple.length());
             EXPECT_EQ(endpointKinds(full), endpointKinds(simple));
             EXPECT_EQ(10000u, ServiceSettings().CallTimeout);
             // Accepts negative lengths as well as 0, since a null ByteString has the length -1 in
             // OPC UA.
             EXPECT_LE(ChannelSecurityInfo().ClientCertificate.length(), 0); // no client certificate
         }},
        {"a Good empty answer leaves the results empty and carries the time",
         [](UaDiscovery& discovery, const std::string& url) {
             ServiceSettings settings;
             ChannelSecurityInfo security;
             UaApplicationDescriptions servers;
             // Filled in advance, so that a length of 0 proves the call cleared the array.
             servers.allocate(2);
             EXPECT_STATUS(OpcUa_Good, discovery
                                           .findServers(settings, UaString(url.c_str()), security, UaStringArray(),
                                                        stringArray({"urn:nobody"}), servers)
                                           .statusCode());
             EXPECT_EQ(0u, servers.length());
             EXPECT_FALSE(settings.ResponseTimestamp.isNull());

             // A separate settings object: the time that findServers stored in the first one would
             // otherwise satisfy the check on the second answer.
             ServiceSettings endpointSettings;
             UaEndpointDescriptions endpoints;
             endpoints.allocate(2);
             EXPECT_STATUS(OpcUa_Good,
                           discovery
                               .getEndpoints(endpointSettings, UaString(url.c_str()), security, UaStringArray(),
                                             stringArray({"http://example.invalid/no-such-transport"}), endpoints)
                               .statusCode());
             EXPECT_EQ(0u, endpoints.length());
             EXPECT_FALSE(endpointSettings.ResponseTimestamp.isNull());
         }},
        {"a Bad service result leaves the results empty and no time",
         [](UaDiscovery& discovery, const std::string& url) {
             ServiceSettings settings;
             // Preset with a valid time, so that the null expected below proves the failed call
             // cleared it and did not merely leave it unset.
             settings.ResponseTimestamp = UaDateTime::utcNow();
             ChannelSecurityInfo security;
             UaDateTime resetTime;
             UaServerOnNetworks servers;
             servers.allocate(2);
             EXPECT_STATUS(OpcUa_BadServiceUnsupported,
                           discovery
                               .findServersOnNetwork(settings, UaString(url.c_str()), security, 0, UaStringArray(),
                                                     0, resetTime, servers)
                               .statusCode());
             EXPECT_EQ(0u, servers.length());
             EXPECT_TRUE(settings.ResponseTimestamp.isNull());
             EXPECT_TRUE(resetTime.isNull());
         }},
    };
    for (const DiscoveryEdgeRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // All rows share one discovery object and the suite's server, so each check must leave
        // both usable for the next row.
        row.check(discovery_, server_->endpointUrl());
    }
}
