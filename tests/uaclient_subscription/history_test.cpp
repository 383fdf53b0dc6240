// History reads of a historizing variable, page by page with continuation points.
#include "live_fixture.h"

using namespace livetest;

namespace {

UaHistoryReadValueIds historizedNode(UaSession& session, OpcUa_UInt32 count = 1)
{
    UaHistoryReadValueIds nodes;
    EXPECT_TRUE(OpcUa_IsGood(nodes.allocate(count)));
    for (OpcUa_UInt32 i = 0; i < count; i++)
    {
        sessiontest::testNode(session, "Dynamic.HistorizedCounter").copyOut(&nodes[i].NodeId);
    }
    return nodes;
}

HistoryReadRawModifiedParameters rawDetails(OpcUa_UInt32 perNode)
{
    HistoryReadRawModifiedParameters details;
    UaDateTime start = UaDateTime::utcNow();
    start.addSeconds(-3600);
    details.startTime = start;
    UaDateTime end = UaDateTime::utcNow();
    end.addSeconds(3600);
    details.endTime = end;
    details.numValuesPerNode = perNode;
    details.timestampsToReturn = OpcUa_TimestampsToReturn_Source;
    return details;
}

} // namespace

TEST(HistoryRead, RawValuesPageByPageWithContinuationPoints)
{
    auto server = sessiontest::startServer(liveServerOptions());
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    sleepMs(2500); // about 25 stored values

    ServiceSettings settings;
    HistoryReadRawModifiedParameters details = rawDetails(7);
    UaHistoryReadValueIds nodes = historizedNode(session);
    std::vector<double> values;
    int pages = 0;
    for (; pages < 100; pages++)
    {
        HistoryReadDataResults results;
        UaDiagnosticInfos diagnostics;
        ASSERT_TRUE(session.historyReadRawModified(settings, details, nodes, results, diagnostics).isGood());
        ASSERT_EQ(1u, results.length());
        ASSERT_TRUE(results[0].status.isGood()) << results[0].status.displayText().utf8Text();
        EXPECT_LE(results[0].dataValues.length(), 7u);
        for (OpcUa_UInt32 i = 0; i < results[0].dataValues.length(); i++)
        {
            values.push_back(results[0].dataValues[i].Value.Value.Double);
        }
        if (results[0].continuationPoint.length() <= 0)
        {
            break;
        }
        OpcUa_ByteString_Clear(&nodes[0].ContinuationPoint);
        results[0].continuationPoint.copyOut(&nodes[0].ContinuationPoint);
    }
    EXPECT_GE(pages, 2) << "more than one page";
    EXPECT_GE(values.size(), 15u);
    std::string where;
    EXPECT_TRUE(consecutive(values, &where)) << where;
}

TEST(HistoryRead, ReleasingAContinuationPointEndsTheSeries)
{
    auto server = sessiontest::startServer(liveServerOptions());
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    sleepMs(1500);
    ServiceSettings settings;
    HistoryReadRawModifiedParameters details = rawDetails(3);
    UaHistoryReadValueIds nodes = historizedNode(session);
    HistoryReadDataResults results;
    UaDiagnosticInfos diagnostics;
    ASSERT_TRUE(session.historyReadRawModified(settings, details, nodes, results, diagnostics).isGood());
    ASSERT_EQ(1u, results.length());
    ASSERT_GT(results[0].continuationPoint.length(), 0);
    OpcUa_ByteString_Clear(&nodes[0].ContinuationPoint);
    results[0].continuationPoint.copyOut(&nodes[0].ContinuationPoint);

    details.releaseContinuationPoints = true;
    ASSERT_TRUE(session.historyReadRawModified(settings, details, nodes, results, diagnostics).isGood());
    ASSERT_EQ(1u, results.length());
    EXPECT_EQ(0u, results[0].dataValues.length());
    EXPECT_LE(results[0].continuationPoint.length(), 0);
    // The released point is gone on the server.
    details.releaseContinuationPoints = false;
    ASSERT_TRUE(session.historyReadRawModified(settings, details, nodes, results, diagnostics).isGood());
    EXPECT_TRUE(results[0].status.isBad());
}

TEST(HistoryRead, RequestsRefusedBeforeSending)
{
    auto server = sessiontest::startServer(liveServerOptions({"--max-nodes-per-history-read", "2"}));
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    ServiceSettings settings;
    HistoryReadRawModifiedParameters details = rawDetails(3);
    HistoryReadDataResults results;
    UaDiagnosticInfos diagnostics;
    UaHistoryReadValueIds none;
    EXPECT_EQ(OpcUa_BadNothingToDo,
              session.historyReadRawModified(settings, details, none, results, diagnostics).statusCode());
    if (session.maxNodesPerHistoryReadData() == 2)
    {
        UaHistoryReadValueIds three = historizedNode(session, 3);
        EXPECT_EQ(OpcUa_BadTooManyOperations,
                  session.historyReadRawModified(settings, details, three, results, diagnostics).statusCode());
        UaHistoryReadValueIds two = historizedNode(session, 2);
        EXPECT_TRUE(session.historyReadRawModified(settings, details, two, results, diagnostics).isGood());
        EXPECT_EQ(2u, results.length());
    }
    // A node without history: the call succeeds, the node's result carries the failure.
    UaHistoryReadValueIds plain;
    ASSERT_TRUE(OpcUa_IsGood(plain.allocate(1)));
    sessiontest::testNode(session, "Writable.Int32").copyOut(&plain[0].NodeId);
    ASSERT_TRUE(session.historyReadRawModified(settings, details, plain, results, diagnostics).isGood());
    ASSERT_EQ(1u, results.length());
    EXPECT_TRUE(results[0].status.isBad());
    EXPECT_EQ(0u, results[0].dataValues.length());

    ServiceSettings disconnectSettings;
    ASSERT_TRUE(session.disconnect(disconnectSettings, OpcUa_True).isGood());
    EXPECT_EQ(OpcUa_BadConnectionClosed,
              session.historyReadRawModified(settings, details, plain, results, diagnostics).statusCode());
}
