// GDS queries against the GDS mock (tests/server/gds_mock.js): QueryServers and
// QueryApplications through a session and through a temporary session, outputs the mock gets
// wrong, and a server without the GDS namespace.
#include <functional>

#include <opcua_identifiers.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>
#include "discovery_fixture.h"
#include "uadiscovery_p.h"

using namespace discoverytest;
using kestrova::test::TestServer;

namespace {

// 2024-01-02T03:04:05Z, the mock's fixed reset time.
const UaDateTime kResetTime = UaDateTime::fromUnixSeconds(1704164645);

// A session with the default settings (security None, anonymous).
struct Connection
{
    // Connects while it is being constructed and keeps the result in status instead of asserting,
    // because googletest's ASSERT macros cannot be used in a constructor. Whoever creates a
    // Connection has to check status before using the session.
    explicit Connection(const std::string& url)
    {
        status = session.connect(url.c_str(), connectInfo, securityInfo, &callback);
    }
    // The session is given a pointer to this callback. Members are destroyed in reverse order, so
    // declaring callback before session keeps it alive until the session is gone.
    UaDiscoveryInternalHelper callback; // ignores status changes
    SessionConnectInfo connectInfo;
    SessionSecurityInfo securityInfo;
    UaSession session;
    UaStatus status;
};

// Keeps the order of the answer, so a comparison with an expected list checks the order as well as
// the selection.
std::vector<OpcUa_UInt32> recordIds(const UaServerOnNetworks& servers)
{
    std::vector<OpcUa_UInt32> ids;
    for (OpcUa_UInt32 i = 0; i < servers.length(); i++)
    {
        ids.push_back(servers[i].RecordId);
    }
    return ids;
}

// The mock's application URIs end in these names; record ids 1 to 5 in this order.
std::vector<std::string> appNames(const UaApplicationDescriptions& applications)
{
    std::vector<std::string> names;
    for (OpcUa_UInt32 i = 0; i < applications.length(); i++)
    {
        // "urn:kestrova:gds:robot" becomes "robot". A URI without a colon is kept whole, because
        // rfind then returns npos and npos + 1 wraps round to 0.
        std::string uri = text(applications[i].ApplicationUri);
        names.push_back(uri.substr(uri.rfind(':') + 1));
    }
    return names;
}

// Reads the server's own count of open sessions through the given session. A failed read, a wrong
// number of values or a value that does not convert gives -1, which a caller can tell from a real
// count because it is negative.
OpcUa_Int32 currentSessionCount(UaSession& session)
{
    UaReadValueIds nodes;
    nodes.allocate(1);
    // Sets just the numeric identifier and relies on a freshly allocated node id being a numeric
    // one in namespace 0.
    nodes[0].NodeId.Identifier.Numeric = OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSessionCount;
    nodes[0].AttributeId = 13 /* Value */;
    ServiceSettings settings;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // The length is checked before values[0] is touched below, since a good service result alone
    // does not promise one value per node.
    if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics).isBad() ||
        values.length() != 1)
    {
        return -1;
    }
    OpcUa_UInt32 count = 0;
    if (OpcUa_IsBad(UaVariant(values[0].Value).convertToUInt32(count)))
    {
        return -1;
    }
    return (OpcUa_Int32)count;
}

// The tests of this fixture share one mock process but get a session of their own. The mock is
// held by a static raw pointer because it has to outlive the fixture objects, which googletest
// creates anew for every test.
class GdsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The stack has to be initialised before the first session is created in SetUp.
        initStack();
        gds_ = startGdsMock().release();
    }
    static void TearDownTestSuite()
    {
        delete gds_;
        gds_ = nullptr;
    }
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use gds_ and
    // connection_ without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(gds_);
        connection_.reset(new Connection(gds_->endpointUrl()));
        ASSERT_STATUS(OpcUa_Good, connection_->status.statusCode());
    }
    // Drops the session while the mock is still running; the mock is deleted after the last test
    // of the suite.
    void TearDown() override { connection_.reset(); }

    static TestServer* gds_;
    std::unique_ptr<Connection> connection_;
    UaDiscovery discovery_;
};
TestServer* GdsTest::gds_ = nullptr;

// One query with its arguments in the order queryDirectory takes them, and the record ids it must
// return. An empty text or capability list means no filter.
struct QueryServersRow
{
    // Exclusive: the answer begins with the first matching record after this id. A start of 2
    // gives 4 and 5, as record 3 is not a server.
    OpcUa_UInt32 start;
    // 0 means no limit.
    OpcUa_UInt32 max;
    const char* name;
    const char* uri;
    const char* productUri;
    // A record has to have all of the listed capabilities: "DA" alone selects 1, 2 and 4, while
    // "DA" with "AC" leaves 4.
    std::vector<const char*> capabilities;
    std::vector<OpcUa_UInt32> expected;
};

struct QueryApplicationsRow
{
    OpcUa_UInt32 start;
    OpcUa_UInt32 max;
    // A plain integer, so that a row can also hold 99, which is not a value of the enumeration.
    OpcUa_Int32 type;
    const char* name;
    const char* uri;
    const char* productUri;
    std::vector<const char*> capabilities;
    std::vector<std::string> expected;
    // Where a further query has to start, or 0 when nothing is left. With a limit of 2 the first
    // page ends at record 2 and reports 2; starting there gives records 3 and 4 and reports 4,
    // because record 5 is still to come.
    OpcUa_UInt32 nextRecordId;
};

// An empty vector gives an array of length 0, which the queries treat as no capability filter.
UaStringArray toArray(const std::vector<const char*>& values)
{
    UaStringArray array;
    array.allocate((OpcUa_UInt32)values.size());
    for (size_t i = 0; i < values.size(); i++)
    {
        // The temporary UaString ends with this statement, so the array element needs a copy of
        // its own.
        UaString(values[i]).copyOut(&array[(OpcUa_UInt32)i]);
    }
    return array;
}

} // namespace

// Every filter arrives in its place: the mock selects by record id, count, name, URI, product
// URI and capabilities.
TEST_F(GdsTest, QueryServersThroughSession)
{
    const QueryServersRow rows[] = {
        {0, 0, "", "", "", {}, {1, 2, 4, 5}},
        {2, 0, "", "", "", {}, {4, 5}},
        {0, 2, "", "", "", {}, {1, 2}},
        {1, 1, "", "", "", {}, {2}},
        {0, 0, "Line 1 R%", "", "", {}, {2}},
        {0, 0, "", "urn:kestrova:gds:gateway", "", {}, {4}},
        {0, 0, "", "", "%lds", {}, {5}},
        {0, 0, "", "", "", {"DA"}, {1, 2, 4}},
        {0, 0, "", "", "", {"DA", "AC"}, {4}},
        {0, 0, "Line 1 Panel", "", "", {}, {}}, // a client, not a server
    };
    for (const QueryServersRow& row : rows)
    {
        SCOPED_TRACE(std::string("name \"") + row.name + "\" uri \"" + row.uri + "\" product \"" + row.productUri +
                     "\" start " + std::to_string(row.start) + " max " + std::to_string(row.max));
        ServiceSettings settings;
        UaDateTime resetTime;
        UaServerOnNetworks servers;
        // Starts with seven empty entries, a length no row expects, so the query has to replace
        // the array and not append to it or leave it alone.
        servers.allocate(7);
        UaStatus status =
            discovery_.queryDirectory(settings, &connection_->session, row.start, row.max, row.name, row.uri,
                                      row.productUri, toArray(row.capabilities), resetTime, servers);
        // A bad status ends the whole test, as the outputs mean nothing then. The comparisons
        // below use EXPECT so that the remaining rows still run.
        ASSERT_STATUS(OpcUa_Good, status.statusCode());
        EXPECT_EQ(row.expected, recordIds(servers));
        EXPECT_EQ(kResetTime, resetTime);
    }

    // The records decoded.
    ServiceSettings settings;
    UaDateTime resetTime;
    UaServerOnNetworks servers;
    ASSERT_STATUS(OpcUa_Good, discovery_.queryDirectory(settings, &connection_->session, 0, 0, "", "", "",
                                                        UaStringArray(), resetTime, servers)
                                  .statusCode());
    // Has to stop the test on a mismatch, because the lines below index the array. The records
    // come as 1, 2, 4, 5, so servers[2] is record 4, the gateway.
    ASSERT_EQ(4u, servers.length());
    EXPECT_EQ("Line 1 Press", text(servers[0].ServerName));
    EXPECT_EQ("opc.tcp://press.line1:4840", text(servers[0].DiscoveryUrl));
    EXPECT_EQ((std::vector<std::string>{"DA", "HD"}),
              texts(servers[0].NoOfServerCapabilities, servers[0].ServerCapabilities));
    EXPECT_EQ("Line 1 Gateway", text(servers[2].ServerName));
    EXPECT_EQ("opc.tcp://gateway.line1:48010", text(servers[2].DiscoveryUrl));
    // The settings are an output too: the call stores the timestamp of the response in them.
    EXPECT_FALSE(settings.ResponseTimestamp.isNull());
}

// The application type becomes the GDS filter: servers for Server and DiscoveryServer, clients
// for Client, everything for any other value.
TEST_F(GdsTest, QueryApplicationsThroughSession)
{
    // In the order of the record ids 1 to 5.
    const std::vector<std::string> all = {"press", "robot", "panel", "gateway", "lds"};
    // The gateway is in the server lists and in the client list, since it is both. ClientAndServer
    // does not narrow the answer to such applications; it returns everything, just as the unknown
    // value 99 does.
    const QueryApplicationsRow rows[] = {
        {0, 0, OpcUa_ApplicationType_Server, "", "", "", {}, {"press", "robot", "gateway", "lds"}, 0},
        {0, 0, OpcUa_ApplicationType_DiscoveryServer, "", "", "", {}, {"press", "robot", "gateway", "lds"}, 0},
        {0, 0, OpcUa_ApplicationType_Client, "", "", "", {}, {"panel", "gateway"}, 0},
        {0, 0, OpcUa_ApplicationType_ClientAndServer, "", "", "", {}, all, 0},
        {0, 0, 99, "", "", "", {}, all, 0},
        {0, 2, OpcUa_ApplicationType_ClientAndServer, "", "", "", {}, {"press", "robot"}, 2},
        {2, 2, OpcUa_ApplicationType_ClientAndServer, "", "", "", {}, {"panel", "gateway"}, 4},
        {0, 0, OpcUa_ApplicationType_Client, "%Panel", "", "", {}, {"panel"}, 0},
        {0, 0, OpcUa_ApplicationType_ClientAndServer, "", "urn:kestrova:gds:r%", "", {}, {"robot"}, 0},
        {0, 0, OpcUa_ApplicationType_ClientAndServer, "", "", "urn:kestrova:product:lds", {}, {"lds"}, 0},
        {0, 0, OpcUa_ApplicationType_Server, "", "", "", {"HD"}, {"press"}, 0},
    };
    for (const QueryApplicationsRow& row : rows)
    {
        SCOPED_TRACE("type " + std::to_string(row.type) + " name \"" + row.name + "\" uri \"" + row.uri +
                     "\" start " + std::to_string(row.start) + " max " + std::to_string(row.max));
        ServiceSettings settings;
        UaDateTime resetTime;
        // No row expects 77, so a call that leaves the output unwritten is noticed.
        OpcUa_UInt32 nextRecordId = 77;
        UaApplicationDescriptions applications;
        UaStatus status = discovery_.queryDirectoryForUaApps(
            settings, &connection_->session, row.start, row.max, (OpcUa_ApplicationType)row.type, row.name, row.uri,
            row.productUri, toArray(row.capabilities), resetTime, nextRecordId, applications);
        ASSERT_STATUS(OpcUa_Good, status.statusCode());
        EXPECT_EQ(row.expected, appNames(applications));
        EXPECT_EQ(row.nextRecordId, nextRecordId);
        EXPECT_EQ(kResetTime, resetTime);
    }

    // One record decoded.
    ServiceSettings settings;
    // Starting after record 1 with a limit of 1 gives record 2, the robot. More servers follow it,
    // so the next record id is 2 and not 0.
    UaDateTime resetTime;
    OpcUa_UInt32 nextRecordId = 0;
    UaApplicationDescriptions applications;
    ASSERT_STATUS(OpcUa_Good,
                  discovery_.queryDirectoryForUaApps(settings, &connection_->session, 1, 1,
                                                     OpcUa_ApplicationType_Server, "", "", "", UaStringArray(),
                                                     resetTime, nextRecordId, applications)
                      .statusCode());
    ASSERT_EQ(1u, applications.length());
    const OpcUa_ApplicationDescription& robot = applications[0];
    EXPECT_EQ("urn:kestrova:gds:robot", text(robot.ApplicationUri));
    EXPECT_EQ("urn:kestrova:product:robot", text(robot.ProductUri));
    EXPECT_EQ("Line 1 Robot", text(robot.ApplicationName.Text));
    EXPECT_EQ("en", text(robot.ApplicationName.Locale));
    EXPECT_EQ(OpcUa_ApplicationType_Server, robot.ApplicationType);
    EXPECT_EQ((std::vector<std::string>{"opc.tcp://robot.line1:4840/ua"}),
              texts(robot.NoOfDiscoveryUrls, robot.DiscoveryUrls));
    EXPECT_EQ(2u, nextRecordId);
}

// The URL forms open a session of their own for the one query and close it again.
TEST_F(GdsTest, QueriesByUrlUseTemporarySession)
{
    const UaString url(gds_->endpointUrl().c_str());
    // Read through the fixture's session, which stays open during the whole test. The assertion
    // after it rejects the -1 of a failed read, which would otherwise match a second failed read
    // at the end.
    const OpcUa_Int32 sessionsBefore = currentSessionCount(connection_->session);
    ASSERT_GT(sessionsBefore, 0);

    ServiceSettings settings;
    UaDateTime resetTime;
    UaServerOnNetworks servers;
    ASSERT_STATUS(OpcUa_Good, discovery_.queryDirectory(settings, url, 0, resetTime, servers).statusCode());
    EXPECT_EQ((std::vector<OpcUa_UInt32>{1, 2, 4, 5}), recordIds(servers));
    EXPECT_EQ(kResetTime, resetTime);
    // The array still holds the four records of the first query, so this also shows that a new
    // answer replaces the old one.
    ASSERT_STATUS(OpcUa_Good, discovery_.queryDirectory(settings, url, 2, resetTime, servers).statusCode());
    EXPECT_EQ((std::vector<OpcUa_UInt32>{4, 5}), recordIds(servers));

    OpcUa_UInt32 nextRecordId = 77;
    UaApplicationDescriptions applications;
    ASSERT_STATUS(OpcUa_Good, discovery_.queryDirectoryForUaApps(settings, url, 0, OpcUa_ApplicationType_Client,
                                                                 resetTime, nextRecordId, applications)
                                  .statusCode());
    EXPECT_EQ((std::vector<std::string>{"panel", "gateway"}), appNames(applications));
    EXPECT_EQ(0u, nextRecordId);

    // A temporary session left open by one of the three queries would make this count higher than
    // the first.
    EXPECT_EQ(sessionsBefore, currentSessionCount(connection_->session));
}

// A GDS that takes the connection and then answers late: the URL forms give up within the
// caller's call time-out, also while their temporary session connects; the answer arriving after
// it changes nothing.
TEST_F(GdsTest, QueriesByUrlKeepCallTimeoutWhileConnecting)
{
    const UaString url(gds_->endpointUrl().c_str());
    // Runs the query on another thread against the paused mock, resumes the mock and returns the
    // query's status. The three times have to keep their order: 500 ms call time-out, 2500 ms
    // pause, 5 s connect time-out. A query that ignored its call time-out would still be waiting
    // at 2500 ms and would then succeed instead of returning BadTimeout.
    const auto lateAnswer = [&](std::function<OpcUa_StatusCode(ServiceSettings&)> query) {
        ServiceSettings settings;
        settings.CallTimeout = 500;
        gds_->pause();
        // The async policy is needed: a deferred call would not start before get(), which comes
        // after resume(), and so would not meet the paused mock.
        auto future = std::async(std::launch::async, [&] { return query(settings); });
        // Resume past the call time-out, before the SDK's default connect time-out (5 s).
        future.wait_for(std::chrono::milliseconds(2500));
        // wait_for returns as soon as the query ends, so a passing run resumes after about half a
        // second. Without the resume the mock, which the whole suite shares, would stay paused for
        // the later tests.
        gds_->resume();
        return withinLimit([&] { return future.get(); });
    };
    // The outputs are local to the query and end with it, so an answer that arrives after the
    // time-out must not be written to them.
    EXPECT_STATUS(OpcUa_BadTimeout, lateAnswer([&](ServiceSettings& settings) {
        UaDateTime resetTime;
        UaServerOnNetworks servers;
        return discovery_.queryDirectory(settings, url, 0, resetTime, servers).statusCode();
    }));
    EXPECT_STATUS(OpcUa_BadTimeout, lateAnswer([&](ServiceSettings& settings) {
        UaDateTime resetTime;
        OpcUa_UInt32 nextRecordId = 0;
        UaApplicationDescriptions applications;
        return discovery_
            .queryDirectoryForUaApps(settings, url, 0, OpcUa_ApplicationType_Server, resetTime, nextRecordId,
                                     applications)
            .statusCode();
    }));

    // The GDS is back: the next query works.
    ServiceSettings settings;
    // Default settings again, so the short call time-out does not apply to this query.
    UaDateTime resetTime;
    UaServerOnNetworks servers;
    EXPECT_STATUS(OpcUa_Good,
                  withinLimit([&] { return discovery_.queryDirectory(settings, url, 0, resetTime, servers); })
                      .statusCode());
}

namespace {

struct FaultRow
{
    const char* fault;
    OpcUa_StatusCode expected;
};

// Not derived from GdsTest, because every parameter needs a mock started with its own fault.
class GdsFaultTable : public ::testing::TestWithParam<FaultRow>
{
protected:
    static void SetUpTestSuite() { initStack(); }
};

} // namespace

// Outputs that do not fit the method: the query fails and the caller's results stay as they were.
TEST_P(GdsFaultTable, WrongOutputsAreRefused)
{
    const FaultRow& row = GetParam();
    auto gds = startGdsMock({"--fault", row.fault});
    ASSERT_TRUE(gds);
    Connection connection(gds->endpointUrl());
    ASSERT_STATUS(OpcUa_Good, connection.status.statusCode());
    UaDiscovery discovery;
    ServiceSettings settings;
    // The current time differs from the mock's fixed reset time in 2024, so an overwritten value
    // shows up.
    const UaDateTime sentinel = UaDateTime::utcNow();

    UaDateTime resetTime = sentinel;
    UaServerOnNetworks servers;
    // One empty entry, where the mock's full answer has four servers: a length of 1 afterwards
    // means the array was neither cleared nor filled.
    servers.allocate(1);
    UaStatus status = discovery.queryDirectory(settings, &connection.session, 0, 0, "", "", "", UaStringArray(),
                                               resetTime, servers);
    EXPECT_STATUS(row.expected, status.statusCode());
    EXPECT_EQ(1u, servers.length());
    EXPECT_EQ(sentinel, resetTime);

    // Same check for the other query. resetTime is not set again, so the last line covers both
    // calls.
    OpcUa_UInt32 nextRecordId = 77;
    UaApplicationDescriptions applications;
    applications.allocate(1);
    status = discovery.queryDirectoryForUaApps(settings, &connection.session, 0, 0, OpcUa_ApplicationType_Server, "",
                                               "", "", UaStringArray(), resetTime, nextRecordId, applications);
    EXPECT_STATUS(row.expected, status.statusCode());
    EXPECT_EQ(1u, applications.length());
    EXPECT_EQ(77u, nextRecordId);
    EXPECT_EQ(sentinel, resetTime);
}

// The fault also becomes the end of the test's name, as in
// Mock/GdsFaultTable.WrongOutputsAreRefused/count. Further faults therefore need unique names made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mock, GdsFaultTable,
                         ::testing::Values(FaultRow{"count", OpcUa_BadStructureMissing},
                                           FaultRow{"type", OpcUa_BadTypeMismatch}),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.fault); });

// A server without the GDS namespace is not called at all (its node ids would name unrelated
// nodes of namespace 0).
TEST(GdsWithoutNamespace, NothingIsCalled)
{
    initStack();
    auto server = startTestServer({"--inspect"});
    ASSERT_TRUE(server);
    Connection connection(server->endpointUrl());
    ASSERT_STATUS(OpcUa_Good, connection.status.statusCode());
    UaDiscovery discovery;
    ServiceSettings settings;
    UaDateTime resetTime;
    UaServerOnNetworks servers;
    EXPECT_STATUS(OpcUa_BadNotSupported, discovery.queryDirectory(settings, &connection.session, 0, 0, "", "", "",
                                                                  UaStringArray(), resetTime, servers)
                                             .statusCode());
    OpcUa_UInt32 nextRecordId = 0;
    UaApplicationDescriptions applications;
    EXPECT_STATUS(OpcUa_BadNotSupported,
                  discovery.queryDirectoryForUaApps(settings, &connection.session, 0, 0, OpcUa_ApplicationType_Server,
                                                    "", "", "", UaStringArray(), resetTime, nextRecordId, applications)
                      .statusCode());
    // The URL form opens its own session and must report the same status, not hide it behind a
    // good connect.
    EXPECT_STATUS(OpcUa_BadNotSupported,
                  discovery.queryDirectory(settings, server->endpointUrl().c_str(), 0, resetTime, servers).statusCode());

    // The server's log of requests holds no Call.
    int ns = -1;
    // The index of a namespace depends on the server, so it is looked up by URI. If the URI is
    // missing, ns stays -1 and the assertion below stops the test.
    UaStringArray table = connection.session.namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); i++)
    {
        if (text(table[i]) == TestServer::kNamespaceUri)
        {
            ns = (int)i;
        }
    }
    ASSERT_GE(ns, 0);
    UaReadValueIds nodes;
    nodes.allocate(1);
    UaNodeId logNode("Inspect.RequestLog", (OpcUa_UInt16)ns);
    logNode.copyOut(&nodes[0].NodeId);
    nodes[0].AttributeId = 13 /* Value */;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    ASSERT_TRUE(connection.session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics)
                    .isGood());
    ASSERT_EQ(1u, values.length());
    UaStringArray log;
    ASSERT_EQ(OpcUa_Good, UaVariant(values[0].Value).convertToStringArray(log));
    // With an empty log the loop below would check nothing and the test would pass without proof.
    ASSERT_GT(log.length(), 0u);
    for (OpcUa_UInt32 i = 0; i < log.length(); i++)
    {
        // rfind with position 0 looks at the start of the text alone, so this is a "starts with"
        // test: 0 means the entry begins with "Call".
        EXPECT_NE(0u, text(log[i]).rfind("Call", 0)) << text(log[i]);
    }
}
