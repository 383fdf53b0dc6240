// History reads of a historizing variable, page by page with continuation points.
#include "live_fixture.h"
#include "testpaths.h"

using namespace livetest;

namespace {

// Each entry names the same variable, so a count of 2 or 3 changes the size of the request without
// needing more nodes that keep a history. A failed allocation is reported with EXPECT, since
// gtest's ASSERT macros cannot be used in a function that returns a value.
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

// The time window runs from one hour before now to one hour after it, so values stored between
// building the request and sending it still fall inside. The argument sets the page size: with 25
// stored values, 7 per node gives pages of 7, 7, 7 and 4.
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
    auto server = liveServer();
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    // The read needs more stored values than fit on one page, otherwise no continuation point
    // would be handed out.
    sleepMs(2500); // about 25 stored values

    ServiceSettings settings;
    HistoryReadRawModifiedParameters details = rawDetails(7);
    UaHistoryReadValueIds nodes = historizedNode(session);
    std::vector<double> values;
    int pages = 0;
    // The bound ends the test if the server keeps handing out continuation points. The break skips
    // the increment, so `pages` ends as the number of reads that were followed by another: four
    // reads of 7, 7, 7 and 4 values leave it at 3.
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
            // The variant's Double member is read without looking at its type, so this relies on
            // the variable storing Doubles.
            values.push_back(results[0].dataValues[i].Value.Value.Double);
        }
        // A null byte string has length -1 and an empty one 0; both mean that the series is
        // complete.
        if (results[0].continuationPoint.length() <= 0)
        {
            break;
        }
        // The entry still owns the point sent with the previous request, so it is freed before the
        // new one is copied in. The node id stays, because the next request must name the same
        // node along with the point.
        OpcUa_ByteString_Clear(&nodes[0].ContinuationPoint);
        results[0].continuationPoint.copyOut(&nodes[0].ContinuationPoint);
    }
    // A value of 2 stands for at least three reads, which fits the 15 values asked for below: at 7
    // per page they need 7 + 7 + 1.
    EXPECT_GE(pages, 2) << "more than one page";
    EXPECT_GE(values.size(), 15u);
    std::string where;
    // The values of all pages were collected into one vector, so the check also covers the step
    // from the last value of one page to the first of the next.
    EXPECT_TRUE(consecutive(values, &where)) << where;
}

// Three calls use the same request entry: the first obtains a continuation point, the second gives
// it back, and the third presents it again to show that it no longer works.
TEST(HistoryRead, ReleasingAContinuationPointEndsTheSeries)
{
    auto server = liveServer();
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    // At the rate noted in the test above this stores about 15 values, well over the page size of
    // 3 used here.
    sleepMs(1500);
    ServiceSettings settings;
    HistoryReadRawModifiedParameters details = rawDetails(3);
    UaHistoryReadValueIds nodes = historizedNode(session);
    HistoryReadDataResults results;
    UaDiagnosticInfos diagnostics;
    ASSERT_TRUE(session.historyReadRawModified(settings, details, nodes, results, diagnostics).isGood());
    ASSERT_EQ(1u, results.length());
    // An ASSERT, because without a point the release below would have nothing to act on.
    ASSERT_GT(results[0].continuationPoint.length(), 0);
    OpcUa_ByteString_Clear(&nodes[0].ContinuationPoint);
    results[0].continuationPoint.copyOut(&nodes[0].ContinuationPoint);

    // With this flag set the call gives the point back instead of reading on: it succeeds, but
    // brings neither values nor a new point.
    details.releaseContinuationPoints = true;
    ASSERT_TRUE(session.historyReadRawModified(settings, details, nodes, results, diagnostics).isGood());
    ASSERT_EQ(1u, results.length());
    EXPECT_EQ(0u, results[0].dataValues.length());
    EXPECT_LE(results[0].continuationPoint.length(), 0);
    // The released point is gone on the server.
    details.releaseContinuationPoints = false;
    // The entry still carries the copy of the released point. The service call as a whole succeeds
    // and the refusal shows up in the status of the single node.
    ASSERT_TRUE(session.historyReadRawModified(settings, details, nodes, results, diagnostics).isGood());
    EXPECT_TRUE(results[0].status.isBad());
}

TEST(HistoryRead, RequestsRefusedBeforeSending)
{
    // A limit of 2 lets small requests cover both sides of it: two nodes pass and three do not.
    auto server = liveServer({"--max-nodes-per-history-read", "2"});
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
    // The size checks depend on the session having taken over the server's limit; with any other
    // value this block is skipped.
    if (session.maxNodesPerHistoryReadData() == 2)
    {
        UaHistoryReadValueIds three = historizedNode(session, 3);
        EXPECT_EQ(OpcUa_BadTooManyOperations,
                  session.historyReadRawModified(settings, details, three, results, diagnostics).statusCode());
        // Exactly at the limit the request goes through, with one result per entry even though
        // both entries name the same node.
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
    // The same request was accepted while the session was connected, so the code checked here
    // comes from the closed connection and not from the arguments.
    EXPECT_EQ(OpcUa_BadConnectionClosed,
              session.historyReadRawModified(settings, details, plain, results, diagnostics).statusCode());
}

// The same result arrays, filled by a Good read, then handed to a read that fails: a failure
// never returns what the call before left in them, for values and for events alike.
TEST(HistoryRead, AFailedReadLeavesNoResultsOfTheReadBefore)
{
    auto server = sessiontest::startServer(liveServerOptions(
        {"--max-nodes-per-history-read", "2", "--extension",
         std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_history.js"}));
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    // The first row below expects three nodes to be refused, which needs this limit to be known to
    // the session.
    ASSERT_EQ(2u, session.maxNodesPerHistoryReadData());
    HistoryReadRawModifiedParameters details = rawDetails(3);
    // The seven events the history notifier stores, from 2026-01-01T00:00:00Z.
    HistoryReadEventParameters eventDetails;
    // The window reaches 60 seconds to either side of the first event's time; the loop below
    // counts on all seven events lying inside it.
    eventDetails.startTime = UaDateTime::fromUnixSeconds(1767225600 - 60);
    eventDetails.endTime = UaDateTime::fromUnixSeconds(1767225600 + 60);
    UaHistoryReadValueIds two = historizedNode(session, 2);
    UaHistoryReadValueIds three = historizedNode(session, 3);
    UaHistoryReadValueIds none;
    UaHistoryReadValueIds notifier;
    ASSERT_TRUE(OpcUa_IsGood(notifier.allocate(1)));
    sessiontest::testNode(session, "HistoryNotifier").copyOut(&notifier[0].NodeId);
    HistoryReadDataResults results;
    HistoryReadEventResults eventResults;
    UaDiagnosticInfos diagnostics;

    // The `read` functions capture the result arrays by reference, so a row writes into the very
    // arrays the loop filled just before. The settings are passed in because the loop chooses the
    // time-out for each row.
    struct Row
    {
        const char* what;
        std::function<UaStatus(ServiceSettings&)> read;
        OpcUa_StatusCode expected; // 0: any Bad code
        bool paused;
    };
    const Row rows[] = {
        {"more nodes than the server takes",
         [&](ServiceSettings& s) { return session.historyReadRawModified(s, details, three, results, diagnostics); },
         OpcUa_BadTooManyOperations, false},
        {"no nodes",
         [&](ServiceSettings& s) { return session.historyReadRawModified(s, details, none, results, diagnostics); },
         OpcUa_BadNothingToDo, false},
        {"no answer in time",
         [&](ServiceSettings& s) { return session.historyReadRawModified(s, details, two, results, diagnostics); },
         0, true},
        {"events: no nodes",
         [&](ServiceSettings& s) { return session.historyReadEvent(s, eventDetails, none, eventResults, diagnostics); },
         OpcUa_BadNothingToDo, false},
        {"events: no answer in time",
         [&](ServiceSettings& s) {
             return session.historyReadEvent(s, eventDetails, notifier, eventResults, diagnostics);
         },
         0, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ServiceSettings settings;
        settings.ReturnDiagnostics = 0x3ff;
        // Both arrays are filled anew for each row, as the row before may have emptied them. The
        // ASSERTs on their lengths matter: a length of 0 after the failure proves something only
        // if there was content before.
        ASSERT_TRUE(session.historyReadRawModified(settings, details, two, results, diagnostics).isGood());
        ASSERT_EQ(2u, results.length());
        UaStatus eventsRead = session.historyReadEvent(settings, eventDetails, notifier, eventResults, diagnostics);
        ASSERT_TRUE(eventsRead.isGood()) << std::hex << eventsRead.statusCode();
        ASSERT_EQ(1u, eventResults.length());
        ASSERT_EQ(7u, eventResults[0].events.length());

        // Short only for the read the paused server holds; the refused ones get the usual bound.
        settings.CallTimeout = row.paused ? 1000 : 60000;
        // The reads above need a running server, so the pause covers the row's own read alone and
        // ends before the next row fills the arrays again.
        if (row.paused)
            server->pause();
        UaStatus status = row.read(settings);
        if (row.paused)
            server->resume();
        EXPECT_TRUE(status.isBad()) << status.displayText().utf8Text();
        // With 0 the exact code is left open and the isBad check above is the whole test of the
        // status.
        if (row.expected != 0)
        {
            EXPECT_EQ(row.expected, status.statusCode());
        }
        // The label decides which array is checked: rfind at position 0 is a starts-with test, so
        // "events: no nodes" looks at eventResults and "no nodes" at results. A new row that reads
        // events must keep this prefix.
        const bool events = std::string(row.what).rfind("events", 0) == 0;
        EXPECT_EQ(0u, events ? eventResults.length() : results.length());
        EXPECT_EQ(0u, diagnostics.length());
    }
    // The session is still usable after the late answers arrived.
    ServiceSettings settings;
    EXPECT_TRUE(session.historyReadRawModified(settings, details, two, results, diagnostics).isGood());
    EXPECT_EQ(2u, results.length());
}
