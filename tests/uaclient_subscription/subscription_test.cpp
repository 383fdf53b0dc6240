// Subscriptions against the test server: data changes in order, monitored items split by the
// server's limits, and the deletion of subscriptions.
#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "live_fixture.h"
#include "testpaths.h"

using namespace livetest;
using kestrova::test::TestServer;

namespace {

// Keeps the callback object and the subscription that reports to it together. The session is given
// the recorder's address, so the struct must stay in place while the subscription delivers.
struct Subscribed
{
    SubscriptionRecorder recorder;
    UaSubscription* subscription = nullptr;
};

// Creates a subscription with publishing on. The parameters are local, so a test that needs the
// revised values reads them from the subscription or calls createSubscription itself.
UaStatus subscribe(UaSession& session, Subscribed& s, double interval = 100.0, OpcUa_UInt32 handle = 77)
{
    ServiceSettings settings;
    SubscriptionParameters parameters;
    parameters.publishingInterval = interval;
    // Both counts are in publishing intervals: at 100 ms, 600 intervals are 60 s of lifetime and
    // 10 intervals are 1 s between keep-alives, if the server accepts them.
    parameters.lifetimeCount = 600;
    parameters.maxKeepAliveCount = 10;
    // Set before the subscription exists, because a callback may arrive as soon as it does and the
    // recorder checks the handle.
    s.recorder.subscriptionHandle = handle;
    return session.createSubscription(settings, &s.recorder, handle, parameters, OpcUa_True, &s.subscription);
}

// Monitors Live.Counter (client handle 1) in the subscription; items keeps the request, created
// the result.
UaStatus monitorCounter(UaSession& session, Subscribed& s, UaMonitoredItemCreateRequests& items,
                        UaMonitoredItemCreateResults& created)
{
    ServiceSettings settings;
    if (OpcUa_IsBad(items.allocate(1)))
        return OpcUa_BadOutOfMemory;
    // The final 0 asks for an exception-based item, which reports every change of the counter; the
    // tests rely on that when they look for consecutive values.
    addValueItem(items, 0, sessiontest::testNode(session, "Live.Counter"), 1, 0);
    return s.subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created);
}

// The items that the last CreateMonitoredItems etc. requests covered, from the server's log.
int countRequests(UaSession& session, const std::string& service)
{
    // Counts log lines, one for each request. Callers take the count before and after a call and
    // compare the difference, since earlier requests are in the log too.
    int n = 0;
    for (const std::string& line : sessiontest::requestLog(session))
    {
        // rfind from position 0 is a starts-with test. The added space keeps a service name from
        // matching a longer name that begins with it.
        n += line.rfind(service + " ", 0) == 0 ? 1 : 0;
    }
    return n;
}

// Sessions of their own on one server, which each test leaves as it found it (a pause is resumed).
using SubscriptionData = SharedLiveServer;
using SubscriptionRefused = SharedLiveServer;

} // namespace

// Follows two items in one subscription: handle 1 must show every change without a gap, while
// handle 2 is sampled and need only rise. Deletion must then end the delivery.
TEST_F(SubscriptionData, DataChangesOfAFastVariableArriveInOrderThroughTheCallback)
{
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;

    Subscribed s;
    ServiceSettings settings;
    SubscriptionParameters parameters;
    parameters.publishingInterval = 100;
    parameters.lifetimeCount = 600;
    parameters.maxKeepAliveCount = 10;
    // The same 5 is passed to createSubscription below; a callback with another handle would set
    // wrongHandle.
    s.recorder.subscriptionHandle = 5;
    ASSERT_TRUE(session.createSubscription(settings, &s.recorder, 5, parameters, OpcUa_True, &s.subscription).isGood());
    ASSERT_NE(nullptr, s.subscription);
    EXPECT_NE(0u, s.subscription->subscriptionIdentifier());
    // The revised values come back in the parameters and in the subscription.
    EXPECT_GT(parameters.publishingInterval, 0.0);
    // The call has overwritten the parameters, so the comparison is with what the server granted
    // and not with the 100, 600 and 10 requested.
    EXPECT_EQ(parameters.publishingInterval, s.subscription->currentPublishingInterval());
    EXPECT_EQ(parameters.lifetimeCount, s.subscription->currentLifetimeCount());
    EXPECT_EQ(parameters.maxKeepAliveCount, s.subscription->currentMaxKeepAliveCount());

    UaMonitoredItemCreateRequests items;
    ASSERT_TRUE(OpcUa_IsGood(items.allocate(2)));
    addValueItem(items, 0, sessiontest::testNode(session, "Live.Counter"), 1, 0);
    addValueItem(items, 1, sessiontest::testNode(session, "Dynamic.Counter"), 2, 100);
    // A good status of the whole call does not say that each item was created, so the two item
    // results are checked as well.
    UaMonitoredItemCreateResults results;
    ASSERT_TRUE(s.subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, results).isGood());
    ASSERT_EQ(2u, results.length());
    EXPECT_TRUE(OpcUa_IsGood(results[0].StatusCode));
    EXPECT_TRUE(OpcUa_IsGood(results[1].StatusCode));

    ASSERT_TRUE(s.recorder.waitForValues(1, 25, 15000));
    ASSERT_TRUE(s.recorder.waitForValues(2, 15, 15000));
    // Receives a description of the place where the order breaks, for the failure message.
    std::string where;
    std::vector<double> exact = s.recorder.values(1);
    EXPECT_TRUE(consecutive(exact, &where)) << where; // every change of the exception-based item
    std::vector<double> sampled = s.recorder.values(2);
    // At a sampling interval of 100 the item can miss values between two samples, so gaps are
    // allowed but a step back is not.
    EXPECT_TRUE(increasing(sampled, &where)) << where;
    EXPECT_TRUE(s.recorder.missing().empty());
    EXPECT_FALSE(s.recorder.wrongHandle);

    ASSERT_TRUE(session.deleteSubscription(settings, &s.subscription).isGood());
    // A successful deletion clears the caller's pointer through the address it was given.
    EXPECT_EQ(nullptr, s.subscription);
    // Counted only after the deletion has returned; the 500 ms that follow are five requested
    // publishing intervals, enough for a late delivery to show.
    size_t delivered = s.recorder.changes().size();
    sleepMs(500);
    EXPECT_EQ(delivered, s.recorder.changes().size()) << "no delivery after the deletion";
}

// Turns publishing off and on around a running counter, then changes the parameters, and finally
// checks that the whole series of values has no gap.
TEST_F(SubscriptionData, PublishingModeAndModifySubscription)
{
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    Subscribed s;
    ASSERT_TRUE(subscribe(session, s).isGood());
    ServiceSettings settings;
    UaMonitoredItemCreateRequests items;
    UaMonitoredItemCreateResults results;
    ASSERT_TRUE(monitorCounter(session, s, items, results).isGood());
    // Values must be flowing first, or the silence checked below would prove nothing.
    ASSERT_TRUE(s.recorder.waitForValues(1, 3, 10000));

    EXPECT_TRUE(s.subscription->publishingEnabled());
    ASSERT_TRUE(s.subscription->setPublishingMode(settings, OpcUa_False).isGood());
    EXPECT_FALSE(s.subscription->publishingEnabled());
    // Gives notifications already on their way time to arrive, so that they are not counted as
    // delivered after the switch.
    sleepMs(300);
    size_t before = s.recorder.values(1).size();
    // Eight requested publishing intervals, in which an enabled subscription would have delivered.
    sleepMs(800);
    EXPECT_EQ(before, s.recorder.values(1).size()) << "publishing off delivers nothing";
    // Keep-alives continue while publishing is off; under load the first may take a while.
    for (int waited = 0; s.recorder.keepAlives() == 0 && waited < 10000; waited += 50)
    {
        sleepMs(50);
    }
    EXPECT_GT(s.recorder.keepAlives(), 0);
    // Checked a second time because the wait for a keep-alive can add up to 10 s to the quiet
    // period.
    EXPECT_EQ(before, s.recorder.values(1).size()) << "publishing off delivers nothing";
    ASSERT_TRUE(s.subscription->setPublishingMode(settings, OpcUa_True).isGood());
    // The target is counted from the number before the pause, so old values cannot satisfy the
    // wait.
    ASSERT_TRUE(s.recorder.waitForValues(1, before + 3, 10000));

    SubscriptionParameters changed;
    changed.publishingInterval = 250;
    changed.lifetimeCount = 300;
    changed.maxKeepAliveCount = 4;
    changed.priority = 9;
    ASSERT_TRUE(s.subscription->modifySubscription(settings, changed).isGood());
    // Compared with the parameters as they stand after the call; the priority below is compared
    // with the 9 that was asked for.
    EXPECT_EQ(changed.publishingInterval, s.subscription->currentPublishingInterval());
    EXPECT_EQ(9, s.subscription->currentPriority());
    std::string where;
    // The list spans the time with publishing off. Having no gap means that the changes made
    // meanwhile were queued by the server and delivered after the switch back.
    EXPECT_TRUE(consecutive(s.recorder.values(1), &where)) << where;
    ASSERT_TRUE(session.deleteSubscription(settings, &s.subscription).isGood());
}

// Item lists longer than the part size go out in several requests; results stay in item order.
struct SplitCase
{
    int serverLimit;         // MaxMonitoredItemsPerCall of the server
    OpcUa_UInt32 clientLimit; // MaxOperationsPerServiceCall of the session (0: none)
    // The number of parts is 8 divided by the smaller limit that is set, rounded up: a limit of 3
    // gives 3, a limit of 2 gives 4.
    int expectedRequests;    // for 8 items
};

// Has no members of its own; it only carries the limits into the test below.
class MonitoredItemSplit : public ::testing::TestWithParam<SplitCase>
{
};

// Takes the same eight items through create, modify, mode change and delete. For each split
// service it compares the number of requests in the server's log and checks that result i still
// belongs to item i.
TEST_P(MonitoredItemSplit, CreateModifyModeDeleteInPartsWithResultsInItemOrder)
{
    const SplitCase c = GetParam();
    // The limit is a start option, so each case needs a server of its own instead of the shared
    // one.
    auto server = liveServer({"--max-monitored-items-per-call", std::to_string(c.serverLimit)});
    ASSERT_TRUE(server);
    LiveSession live;
    SessionConnectInfo info = sessiontest::makeConnectInfo();
    // Must be set before connecting, since the session takes its limits from the connect
    // information.
    info.MaxOperationsPerServiceCall = c.clientLimit;
    ASSERT_TRUE(live.connect(server->endpointUrl(), info).isGood());
    UaSession& session = *live.session;
    Subscribed s;
    ASSERT_TRUE(subscribe(session, s).isGood());
    ServiceSettings settings;

    // Item 5 names a node that does not exist: its result must stay in its place.
    const char* nodes[8] = {"Live.Counter",     "Dynamic.Counter", "Dynamic.Sine",   "Writable.Int32",
                            "Writable.Double",  "NoSuchNode",      "Scalar.UInt32",  "Scalar.Double"};
    UaMonitoredItemCreateRequests items;
    ASSERT_TRUE(OpcUa_IsGood(items.allocate(8)));
    for (OpcUa_UInt32 i = 0; i < 8; i++)
    {
        // The handles are 100 to 107, so a handle tells the item's place in the list. Only item 0,
        // the counter, is exception-based.
        addValueItem(items, i, sessiontest::testNode(session, nodes[i]), 100 + i, i == 0 ? 0 : 100);
    }
    // Taken just before the call, so that the difference counts only the requests of this call.
    int createsBefore = countRequests(session, "CreateMonitoredItems");
    UaMonitoredItemCreateResults created;
    // The call is good although item 5 fails, because a failure of one item is reported only in
    // its own result.
    ASSERT_TRUE(s.subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created).isGood());
    EXPECT_EQ(c.expectedRequests, countRequests(session, "CreateMonitoredItems") - createsBefore);
    ASSERT_EQ(8u, created.length());
    // A set drops duplicates, so its size of 7 shows that the parts did not return or store the
    // same id twice.
    std::set<OpcUa_UInt32> ids;
    for (OpcUa_UInt32 i = 0; i < 8; i++)
    {
        if (i == 5)
        {
            EXPECT_EQ(OpcUa_BadNodeIdUnknown, created[i].StatusCode);
            continue;
        }
        EXPECT_TRUE(OpcUa_IsGood(created[i].StatusCode)) << i;
        ids.insert(created[i].MonitoredItemId);
    }
    EXPECT_EQ(7u, ids.size());
    // Each handle gets the value of its own node (the initial values).
    ASSERT_TRUE(s.recorder.waitForValues(103, 1, 10000));
    // Handles 103 and 106 lie outside the first part: with parts of 3 they are in the second and
    // third, with parts of 2 in the second and fourth.
    ASSERT_TRUE(s.recorder.waitForValues(106, 1, 10000));

    UaMonitoredItemModifyRequests modify;
    ASSERT_TRUE(OpcUa_IsGood(modify.allocate(8)));
    for (OpcUa_UInt32 i = 0; i < 8; i++)
    {
        // Item 5 has no monitored item, so the id from its failed creation is passed on, and the
        // server must reject that entry alone.
        modify[i].MonitoredItemId = created[i].MonitoredItemId;
        // A modify request carries the client handle again; with another number the later values
        // would be recorded under the wrong handle.
        modify[i].RequestedParameters.ClientHandle = 100 + i;
        modify[i].RequestedParameters.SamplingInterval = 500;
        modify[i].RequestedParameters.QueueSize = 5;
        modify[i].RequestedParameters.DiscardOldest = OpcUa_True;
    }
    UaMonitoredItemModifyResults modified;
    int modifiesBefore = countRequests(session, "ModifyMonitoredItems");
    ASSERT_TRUE(s.subscription->modifyMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, modify, modified).isGood());
    EXPECT_EQ(c.expectedRequests, countRequests(session, "ModifyMonitoredItems") - modifiesBefore);
    ASSERT_EQ(8u, modified.length());
    for (OpcUa_UInt32 i = 0; i < 8; i++)
    {
        // Compares two truth values, so it fails both when item 5 succeeds and when any other item
        // does not.
        EXPECT_EQ(i == 5, OpcUa_IsBad(modified[i].StatusCode)) << i;
        if (i != 5)
        {
            // Differs from the 0 and 100 used at creation, so the result must come from this
            // request.
            EXPECT_EQ(500.0, modified[i].RevisedSamplingInterval) << i;
        }
    }

    // The monitoring mode goes in one request: more ids than the server takes are refused.
    UaUInt32Array all;
    ASSERT_TRUE(OpcUa_IsGood(all.allocate(8)));
    for (OpcUa_UInt32 i = 0; i < 8; i++)
    {
        all[i] = created[i].MonitoredItemId;
    }
    UaStatusCodeArray modeResults;
    int modesBefore = countRequests(session, "SetMonitoringMode");
    // With a server limit of 3 the 8 ids are too many, whatever the session's own limit is. With
    // no limit they go out whole.
    if (c.serverLimit > 0)
    {
        EXPECT_EQ(OpcUa_BadTooManyOperations,
                  s.subscription->setMonitoringMode(settings, OpcUa_MonitoringMode_Reporting, all, modeResults).statusCode());
        // The refusal must come from the client: an unchanged count shows that the code was not an
        // answer of the server.
        EXPECT_EQ(modesBefore, countRequests(session, "SetMonitoringMode")) << "nothing sent";
    }
    else
    {
        ASSERT_TRUE(s.subscription->setMonitoringMode(settings, OpcUa_MonitoringMode_Reporting, all, modeResults).isGood());
        ASSERT_EQ(8u, modeResults.length());
        for (OpcUa_UInt32 i = 0; i < 8; i++)
        {
            EXPECT_EQ(i == 5, OpcUa_IsBad(modeResults[i])) << i;
        }
    }

    // Switching the counter off stops its values; switching it on brings them back.
    UaUInt32Array counter;
    ASSERT_TRUE(OpcUa_IsGood(counter.allocate(1)));
    // A single id is within every limit used here, so this part runs the same way in all three
    // cases.
    counter[0] = created[0].MonitoredItemId;
    ASSERT_TRUE(s.subscription->setMonitoringMode(settings, OpcUa_MonitoringMode_Disabled, counter, modeResults).isGood());
    // The array is reused from the call above, so a length of 1 also shows that earlier results
    // were replaced.
    ASSERT_EQ(1u, modeResults.length());
    EXPECT_TRUE(OpcUa_IsGood(modeResults[0]));
    // Lets values already queued or on their way arrive before the count is taken; the following
    // 800 ms must then add nothing.
    sleepMs(400);
    size_t stopped = s.recorder.values(100).size();
    sleepMs(800);
    EXPECT_EQ(stopped, s.recorder.values(100).size());
    ASSERT_TRUE(s.subscription->setMonitoringMode(settings, OpcUa_MonitoringMode_Reporting, counter, modeResults).isGood());
    // Counted from the stopped total, so only values delivered after the switch back can end the
    // wait.
    EXPECT_TRUE(s.recorder.waitForValues(100, stopped + 2, 10000));

    UaStatusCodeArray deleted;
    int deletesBefore = countRequests(session, "DeleteMonitoredItems");
    // The list still holds the id of item 5, so the deletion also has one failing entry that must
    // stay in its place.
    ASSERT_TRUE(s.subscription->deleteMonitoredItems(settings, all, deleted).isGood());
    EXPECT_EQ(c.expectedRequests, countRequests(session, "DeleteMonitoredItems") - deletesBefore);
    ASSERT_EQ(8u, deleted.length());
    for (OpcUa_UInt32 i = 0; i < 8; i++)
    {
        EXPECT_EQ(i == 5, OpcUa_IsBad(deleted[i])) << i;
    }
    ASSERT_TRUE(session.deleteSubscription(settings, &s.subscription).isGood());
}

// In the second row the session's 2 wins over the server's 3, which makes 2 + 2 + 2 + 2. A 0 means
// no limit on that side and does not count as the smaller value.
INSTANTIATE_TEST_SUITE_P(Limits, MonitoredItemSplit,
                         ::testing::Values(SplitCase{3, 0, 3},   // server limit 3: 3 + 3 + 2
                                           SplitCase{3, 2, 4},   // the session's own limit is smaller
                                           SplitCase{0, 0, 1})); // no limit: one request

// Goes from empty lists through wrong pointers and a subscription of another session to a closed
// connection. The working subscription beside them shows that the early refusals are not caused by
// the connection.
TEST_F(SubscriptionRefused, RequestsRefusedBeforeSendingLeaveNothingBehind)
{
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    Subscribed s;
    ASSERT_TRUE(subscribe(session, s).isGood());
    ServiceSettings settings;
    // This and the other lists are left unallocated, so their length is 0.
    UaMonitoredItemCreateRequests noItems;
    UaMonitoredItemCreateResults created;
    UaMonitoredItemModifyRequests noModify;
    UaMonitoredItemModifyResults modified;
    UaUInt32Array noIds;
    UaStatusCodeArray results;
    EXPECT_EQ(OpcUa_BadNothingToDo,
              s.subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, noItems, created).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo,
              s.subscription->modifyMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, noModify, modified).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo,
              s.subscription->setMonitoringMode(settings, OpcUa_MonitoringMode_Disabled, noIds, results).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo, s.subscription->deleteMonitoredItems(settings, noIds, results).statusCode());

    // Wrong arguments of the session's subscription services.
    UaSubscription* none = nullptr;
    SubscriptionParameters parameters;
    // A subscription needs a callback object; a null one is refused.
    EXPECT_EQ(OpcUa_BadInvalidArgument,
              session.createSubscription(settings, nullptr, 1, parameters, OpcUa_True, &none).statusCode());
    // The address passed is valid but the pointer it leads to is null, so there is nothing to
    // delete.
    EXPECT_EQ(OpcUa_BadInvalidArgument, session.deleteSubscription(settings, &none).statusCode());
    // A pointer that is not one of this session's subscriptions is refused without being used.
    UaSubscription* foreign = reinterpret_cast<UaSubscription*>(static_cast<uintptr_t>(0x10));
    // There is no object at address 0x10, so reading through it would crash. The session can only
    // compare the address with those of its own subscriptions.
    EXPECT_EQ(OpcUa_BadInvalidArgument, session.deleteSubscription(settings, &foreign).statusCode());

    // A subscription of another session.
    LiveSession other;
    ASSERT_TRUE(other.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    Subscribed t;
    ASSERT_TRUE(subscribe(*other.session, t).isGood());
    UaSubscription* theirs = t.subscription;
    // A copy is passed, so that t.subscription stays usable for the proper deletion even if the
    // call changed its argument.
    EXPECT_EQ(OpcUa_BadInvalidArgument, session.deleteSubscription(settings, &theirs).statusCode());
    // A refused deletion leaves the caller's pointer as it was, unlike a successful one, which
    // sets it to null.
    EXPECT_EQ(t.subscription, theirs);
    // Succeeds through the owning session, which shows that the refused attempt did not remove the
    // subscription.
    ASSERT_TRUE(other.session->deleteSubscription(settings, &t.subscription).isGood());

    // After a disconnect the services of a subscription refuse.
    ServiceSettings disconnectSettings;
    UaSubscription* kept = s.subscription;
    (void)kept;
    // The subscription is deleted while still connected; after the disconnect only the session's
    // own createSubscription is tried.
    ASSERT_TRUE(session.deleteSubscription(settings, &s.subscription).isGood());
    ASSERT_TRUE(session.disconnect(disconnectSettings, OpcUa_True).isGood());
    EXPECT_EQ(OpcUa_BadConnectionClosed, session.createSubscription(settings, &s.recorder, 1, parameters, OpcUa_True, &none)
                                             .statusCode());
}

// Another thread may still hold a subscription when its session disconnects: the object stays
// with the session, and its calls refuse, also after the session connected again.
TEST_F(SubscriptionRefused, ASubscriptionHeldAcrossADisconnectRefusesItsCalls)
{
    ASSERT_TRUE(server);
    LiveSession live;
    // Kept because the same address is needed again for the second connect.
    const std::string url = server->endpointUrl();
    ASSERT_TRUE(live.connect(url, sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    Subscribed s;
    ASSERT_TRUE(subscribe(session, s).isGood());
    ServiceSettings settings;
    UaMonitoredItemCreateRequests items;
    UaMonitoredItemCreateResults created;
    ASSERT_TRUE(monitorCounter(session, s, items, created).isGood());
    // Shows that the subscription really delivered before the disconnect, so the later silence
    // means something.
    ASSERT_TRUE(s.recorder.waitForValues(1, 2, 15000));

    UaSubscription* held = s.subscription;
    const OpcUa_UInt32 id = held->subscriptionIdentifier();
    ASSERT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
    // Taken after the disconnect has returned, and compared at the very end, after the second
    // connect.
    const size_t delivered = s.recorder.changes().size();
    // Run once disconnected and once connected again. The item list and the id list are not empty,
    // so the refusals cannot come from a check for nothing to do.
    const auto refused = [&](const char* when) {
        SCOPED_TRACE(when);
        UaMonitoredItemCreateResults results;
        EXPECT_EQ(OpcUa_BadConnectionClosed,
                  held->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, results).statusCode());
        UaUInt32Array ids;
        EXPECT_TRUE(OpcUa_IsGood(ids.allocate(1)));
        ids[0] = created[0].MonitoredItemId;
        UaStatusCodeArray codes;
        EXPECT_EQ(OpcUa_BadConnectionClosed, held->deleteMonitoredItems(settings, ids, codes).statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed, held->setPublishingMode(settings, OpcUa_False).statusCode());
        // The object is still there and keeps its last id, even though its calls are refused.
        EXPECT_EQ(id, held->subscriptionIdentifier());
    };
    refused("disconnected");

    SessionConnectInfo info = sessiontest::makeConnectInfo();
    SessionSecurityInfo security;
    security.SecurityPolicy = UaString("http://opcfoundation.org/UA/SecurityPolicy#None");
    security.MessageSecurityMode = OpcUa_MessageSecurityMode_None;
    // The same session object connects again, so a check of the session's connection alone would
    // now let the calls through. The held subscription must still refuse.
    ASSERT_TRUE(session.connect(UaString(url.c_str()), info, security, &live.status).isGood());
    refused("connected again");
    // It is no longer one of the session's subscriptions; the session deletes it when it goes.
    UaSubscription* pointer = held;
    // Passes a copy of the pointer. The session no longer finds it among its subscriptions, so it
    // refuses as it does for a foreign one.
    EXPECT_EQ(OpcUa_BadInvalidArgument, session.deleteSubscription(settings, &pointer).statusCode());
    EXPECT_EQ(delivered, s.recorder.changes().size()) << "no delivery after the disconnect";
}

// Keeps a data callback blocked while the subscription is deleted with a wait of 100 ms. The
// deletion must return after that time without waiting for the callback, and no further callback
// may start.
TEST_F(SubscriptionData, DeletionWaitsForARunningCallbackOrHandsItToThePool)
{
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    Subscribed s;
    ASSERT_TRUE(subscribe(session, s).isGood());
    // These three are shared between the test and the thread that runs the callback, hence atomic.
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    // Installed before any item exists, so no data change can arrive while the function is being
    // assigned.
    s.recorder.onDataChange = [&] {
        calls++;
        inside = true;
        // Holds the callback open until the test lets it go, which makes the deletion meet a
        // running callback every time.
        while (!release)
        {
            sleepMs(5);
        }
        // The last access to the test's variables in a run of the callback; the test waits for it
        // before they go out of scope.
        inside = false;
    };
    ServiceSettings settings;
    UaMonitoredItemCreateRequests items;
    UaMonitoredItemCreateResults results;
    ASSERT_TRUE(monitorCounter(session, s, items, results).isGood());
    // Waits at most 5 s (500 times 10 ms) for the first callback, so a missing delivery fails the
    // test instead of hanging it.
    for (int i = 0; i < 500 && !inside; i++)
    {
        sleepMs(10);
    }
    ASSERT_TRUE(inside);

    auto start = std::chrono::steady_clock::now();
    // The last argument bounds the wait for running callbacks, here 100 ms.
    UaStatus status = session.deleteSubscription(settings, &s.subscription, 100);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(OpcUa_GoodCompletesAsynchronously, status.statusCode());
    // The caller's pointer is cleared at once, even though the object itself is deleted later.
    EXPECT_EQ(nullptr, s.subscription);
    // Shows that the deletion did wait; 90 instead of 100 leaves some room for the rounding of
    // clocks and timers.
    EXPECT_GE(waited, 90);
    // The callback is still blocked, so the call returned because its time was up and not because
    // the callback ended.
    EXPECT_TRUE(inside);
    int callsBefore = calls;
    // Has to come before the loop below, since the callback leaves only once this is set.
    release = true;
    // The callback has left the recorder's function before the recorder goes.
    for (int i = 0; i < 1000 && inside; i++)
    {
        sleepMs(5);
    }
    EXPECT_FALSE(inside);
    // Six requested publishing intervals, long enough for a further delivery to show in the count.
    sleepMs(600);
    EXPECT_EQ(callsBefore, calls.load()) << "no delivery after the deletion";
    // The pool job deletes the subscription once the callback has returned (ASan checks the rest).
}

// With a limit of 3, eight items go out as 3, 3 and 2. The second request is made to fail, and the
// results must tell which items exist on the server and which do not.
TEST(SubscriptionItems, AFailedLaterPartKeepsTheResultsOfTheItemsAlreadyCreated)
{
    auto server = liveServer({"--max-monitored-items-per-call", "3"});
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    Subscribed s;
    ASSERT_TRUE(subscribe(session, s).isGood());
    ServiceSettings settings;

    // The second of the three requests fails on the server.
    MethodCallInput call;
    // Calls a method of the test server that arranges the failure. This happens before the items
    // are created, so the count of requests starts with the call under test.
    call.objectId = sessiontest::testNode(session, "Live");
    call.methodId = sessiontest::testNode(session, "Live.FailCreateMonitoredItems");
    ASSERT_TRUE(OpcUa_IsGood(call.inputArguments.allocate(1)));
    call.inputArguments[0].Datatype = OpcUaType_UInt32;
    // Selects the second request, the one with items 3 to 5.
    call.inputArguments[0].Value.UInt32 = 2;
    MethodCallOutput output;
    ASSERT_TRUE(session.call(settings, call, output).isGood());

    UaMonitoredItemCreateRequests items;
    ASSERT_TRUE(OpcUa_IsGood(items.allocate(8)));
    for (OpcUa_UInt32 i = 0; i < 8; i++)
    {
        // Item 0 is the exception-based counter, so that at least one item of the first part keeps
        // sending values.
        addValueItem(items, i, sessiontest::testNode(session, i == 0 ? "Live.Counter" : "Dynamic.Sine"), 200 + i,
                     i == 0 ? 0 : 100);
    }
    UaMonitoredItemCreateResults created;
    // The whole call reports the failure of the part, although three items were created.
    EXPECT_EQ(OpcUa_BadInternalError,
              s.subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created).statusCode());
    // The first three exist on the server: their ids are not lost; the others carry the failure.
    ASSERT_EQ(8u, created.length());
    UaUInt32Array made;
    // Collects the ids of the first part for the deletion below; without them the items could be
    // removed only with the whole subscription.
    ASSERT_TRUE(OpcUa_IsGood(made.allocate(3)));
    for (OpcUa_UInt32 i = 0; i < 8; i++)
    {
        if (i < 3)
        {
            EXPECT_TRUE(OpcUa_IsGood(created[i].StatusCode)) << i;
            EXPECT_NE(0u, created[i].MonitoredItemId) << i;
            made[i] = created[i].MonitoredItemId;
        }
        else
        {
            // Items 3 to 5 were in the failed request, and 6 and 7 belong to the part after it;
            // all five carry the same code.
            EXPECT_EQ(OpcUa_BadInternalError, created[i].StatusCode) << i;
        }
    }
    // Values under handle 200 show that item 0 works on the server and was not undone by the
    // failure.
    EXPECT_TRUE(s.recorder.waitForValues(200, 3, 10000));
    UaStatusCodeArray deleted;
    // The server accepts the kept ids, which proves that they are the real ones. Three ids fit
    // into one request.
    ASSERT_TRUE(s.subscription->deleteMonitoredItems(settings, made, deleted).isGood());
    ASSERT_EQ(3u, deleted.length());
    for (OpcUa_UInt32 i = 0; i < 3; i++)
    {
        EXPECT_TRUE(OpcUa_IsGood(deleted[i])) << i;
    }
    ASSERT_TRUE(session.deleteSubscription(settings, &s.subscription).isGood());
}

// Calls the server refuses leave the subscription's own values as they were; waiting for running
// calls gives up after its bound, or waits for their end.
TEST_F(SubscriptionRefused, RefusedCallsLeaveTheSubscriptionAsItWas)
{
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    Subscribed s;
    ASSERT_TRUE(subscribe(session, s).isGood());
    // Reaches into the private part to change the id and to see the count of running calls,
    // neither of which the public calls offer.
    UaSubscriptionPrivate* d = UaSubscriptionPrivate::of(s.subscription);
    ServiceSettings settings;
    // The values before any refused call; the loop below compares with them after each one.
    const OpcUa_UInt32 realId = s.subscription->subscriptionIdentifier();
    const OpcUa_Double interval = s.subscription->currentPublishingInterval();
    const OpcUa_UInt32 lifetime = s.subscription->currentLifetimeCount();
    const OpcUa_UInt32 keepAlive = s.subscription->currentMaxKeepAliveCount();
    const OpcUa_Byte priority = s.subscription->currentPriority();

    // The functions refer to the test's variables, so they use the subscription as it is when run,
    // that is, with the wrong id.
    struct Case
    {
        const char* name;
        std::function<UaStatus()> run;
    };
    const std::vector<Case> cases = {
        {"setPublishingMode",
         [&] { return s.subscription->setPublishingMode(settings, OpcUa_False); }},
        {"modifySubscription",
         [&] {
             SubscriptionParameters changed;
             // The interval, lifetime and keep-alive count differ from the 100, 600 and 10
             // requested at creation, so a request copied into the subscription before the answer
             // would show.
             changed.publishingInterval = 2000;
             changed.lifetimeCount = 90;
             changed.maxKeepAliveCount = 3;
             changed.priority = 200;
             return s.subscription->modifySubscription(settings, changed);
         }},
        {"createMonitoredItems",
         [&] {
             UaMonitoredItemCreateRequests items;
             UaMonitoredItemCreateResults created;
             return monitorCounter(session, s, items, created);
         }},
    };
    // The server knows no subscription of this id.
    {
        // The id is changed under the mutex of the subscription, and the block ends the lock
        // before the calls run.
        UaMutexGuard guard(&d->mutex);
        d->subscriptionId = realId + 1000;
    }
    for (const Case& c : cases)
    {
        // The code comes from the server, so these calls really were sent, unlike those refused by
        // the client.
        EXPECT_EQ(OpcUa_BadSubscriptionIdInvalid, c.run().statusCode()) << c.name;
        EXPECT_TRUE(s.subscription->publishingEnabled()) << c.name;
        EXPECT_EQ(interval, s.subscription->currentPublishingInterval()) << c.name;
        EXPECT_EQ(lifetime, s.subscription->currentLifetimeCount()) << c.name;
        EXPECT_EQ(keepAlive, s.subscription->currentMaxKeepAliveCount()) << c.name;
        EXPECT_EQ(priority, s.subscription->currentPriority()) << c.name;
        // A bound of 0 waits without limit. It returns only if the refused call has ended its
        // transaction, so a forgotten one would hang here.
        EXPECT_TRUE(d->waitForTransactionCompletion(0)) << c.name;
    }
    {
        UaMutexGuard guard(&d->mutex);
        // The real id must be back before the calls below, or the server would refuse them and the
        // final deletion too.
        d->subscriptionId = realId;
    }

    // A call held by the paused server: a bounded wait gives up, an unbounded one ends with the call.
    server->pause();
    ServiceSettings slow;
    // The call must outlast the paused server: 60 s exceeds the at most 30 s spent waiting for its
    // start plus the 300 ms wait.
    slow.CallTimeout = 60000;
    std::atomic<bool> returned(false);
    // Uses local variables by reference, so it has to be joined before the test ends.
    std::thread call([&] {
        s.subscription->setPublishingMode(slow, OpcUa_False);
        returned = true;
    });
    // The call is inside its transaction (bounded: a call that never began ends the wait too).
    bool entered = false;
    for (int i = 0; i < 3000 && !entered; i++)
    {
        UaMutexGuard guard(&d->mutex);
        entered = d->transactionCount > 0;
        // Released before sleeping, so that the other thread can take the mutex and begin its
        // transaction.
        guard.unlock();
        if (!entered)
            sleepMs(10);
    }
    EXPECT_TRUE(entered) << "the held call did not begin";
    // The call is still held, so the wait has to give up after 300 ms and report false.
    EXPECT_FALSE(d->waitForTransactionCompletion(300));
    // Confirms that the call was still open when the wait gave up.
    EXPECT_FALSE(returned);
    server->resume();
    // Comes after the resume, because an unbounded wait on a paused server would last until the
    // call itself times out.
    EXPECT_TRUE(d->waitForTransactionCompletion(0));
    call.join();
    // This call was accepted, so the subscription's own value changes now, in contrast to the
    // refused ones above.
    EXPECT_FALSE(s.subscription->publishingEnabled());
    ASSERT_TRUE(session.deleteSubscription(settings, &s.subscription).isGood());
}

// The server's revisions reach the caller's parameters; a CreateSubscription the server refuses
// leaves them as the caller wrote them and hands out no object.
TEST(SubscriptionItems, RevisedValuesReachTheCallerAndARefusalLeavesThemAlone)
{
    // Room for a single subscription, so that the second creation is refused by the server and not
    // by the client.
    auto server = liveServer({"--max-subscriptions", "1"});
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    ServiceSettings settings;

    // Values no server keeps: a 1 ms interval, a lifetime below three keep-alives, no keep-alive.
    Subscribed s;
    SubscriptionParameters parameters;
    // Every one of these has to be changed by the server, so an answer that is not copied back is
    // noticed.
    parameters.publishingInterval = 1;
    parameters.lifetimeCount = 2;
    parameters.maxKeepAliveCount = 0;
    ASSERT_TRUE(session.createSubscription(settings, &s.recorder, 1, parameters, OpcUa_True, &s.subscription).isGood());
    ASSERT_NE(nullptr, s.subscription);
    EXPECT_GT(parameters.publishingInterval, 1.0);
    EXPECT_GE(parameters.maxKeepAliveCount, 1u);
    // OPC UA asks for a lifetime of at least three keep-alive counts: a revised keep-alive count
    // of 1 needs a lifetime of 3 or more, so the requested 2 cannot stay.
    EXPECT_GE(parameters.lifetimeCount, 3 * parameters.maxKeepAliveCount);
    EXPECT_EQ(parameters.publishingInterval, s.subscription->currentPublishingInterval());
    EXPECT_EQ(parameters.lifetimeCount, s.subscription->currentLifetimeCount());
    EXPECT_EQ(parameters.maxKeepAliveCount, s.subscription->currentMaxKeepAliveCount());

    // The second is one too many.
    Subscribed t;
    // Starts with an address that is no object, so the null found after the refusal must have been
    // written by the call.
    t.subscription = reinterpret_cast<UaSubscription*>(static_cast<uintptr_t>(0x10));
    SubscriptionParameters refused;
    refused.publishingInterval = 1;
    refused.lifetimeCount = 2;
    refused.maxKeepAliveCount = 0;
    // This value and the priority are set too, so that all five parameters can be checked for
    // being left alone.
    refused.maxNotificationsPerPublish = 7;
    refused.priority = 9;
    UaStatus status = session.createSubscription(settings, &t.recorder, 2, refused, OpcUa_True, &t.subscription);
    EXPECT_EQ(OpcUa_BadTooManySubscriptions, status.statusCode()) << status.displayText().utf8Text();
    EXPECT_EQ(nullptr, t.subscription);
    // Compared with the written numbers and not with the subscription, since the refused call has
    // none.
    EXPECT_EQ(1.0, refused.publishingInterval);
    EXPECT_EQ(2u, refused.lifetimeCount);
    EXPECT_EQ(0u, refused.maxKeepAliveCount);
    EXPECT_EQ(7u, refused.maxNotificationsPerPublish);
    EXPECT_EQ(9u, refused.priority);

    // Deleted, the first makes room again; deleting it twice is refused without touching it.
    UaSubscription* deleted = s.subscription;
    ASSERT_TRUE(session.deleteSubscription(settings, &s.subscription).isGood());
    EXPECT_EQ(nullptr, s.subscription);
    EXPECT_EQ(OpcUa_BadInvalidArgument, session.deleteSubscription(settings, &deleted).statusCode());
    // The same parameters now succeed and are revised, which shows that the earlier refusal was
    // due only to the number of subscriptions.
    ASSERT_TRUE(session.createSubscription(settings, &t.recorder, 2, refused, OpcUa_True, &t.subscription).isGood());
    EXPECT_GT(refused.publishingInterval, 1.0);
    ASSERT_TRUE(session.deleteSubscription(settings, &t.subscription).isGood());
}

// One answer of an item call made in parts is spoiled by the server: the call fails with that
// status; the items of the parts answered before keep their results (they exist on the server),
// every other item carries the failure, none of them a Good status.
TEST(SubscriptionItems, ASpoiledPartOfAnItemCallFailsTheCall)
{
    // Starts its own server with a limit of 3 and an extension script that provides the
    // SplitFault.Plan variable used below.
    auto server = sessiontest::startServer(liveServerOptions(
        {"--max-monitored-items-per-call", "3", "--extension", KESTROVA_SOURCE_DIR + "/tests/server/split_faults.js"}));
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    UaSession& session = *live.session;
    ServiceSettings settings;
    // Tells the server which answer to spoil by writing a text to the plan variable. A failed
    // ASSERT in here leaves only this function, not the test.
    auto plan = [&](const std::string& text) {
        UaWriteValues values;
        ASSERT_TRUE(OpcUa_IsGood(values.allocate(1)));
        sessiontest::testNode(session, "SplitFault.Plan").copyOut(&values[0].NodeId);
        // Attribute 13 is the Value attribute in OPC UA.
        values[0].AttributeId = 13;
        values[0].Value.Value.Datatype = OpcUaType_String;
        // Copies the text, so the request does not depend on the caller's string.
        OpcUa_String_AttachCopy(&values[0].Value.Value.Value.String, text.c_str());
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        ASSERT_TRUE(session.write(settings, values, results, diagnostics).isGood());
    };

    // The request number counts from 1 within the call; the fault is a word for the server's
    // script, and the status is what the whole call must return.
    struct Case
    {
        const char* service;
        int request;
        const char* fault;
        OpcUa_StatusCode status;
    };
    // An uncertain status is neither good nor bad, so it tests that the call does not take "not
    // bad" for success.
    const OpcUa_StatusCode uncertain = OpcUa_UncertainNoCommunicationLastUsableValue;
    // Eight items go out as 3, 3, 2; SetMonitoringMode is not split (three items).
    const Case cases[] = {
        {"CreateMonitoredItems", 2, "bad", OpcUa_BadTooManyOperations},
        {"CreateMonitoredItems", 3, "uncertain", uncertain},
        {"CreateMonitoredItems", 2, "short", OpcUa_BadStructureMissing},
        {"ModifyMonitoredItems", 2, "bad", OpcUa_BadTooManyOperations},
        {"ModifyMonitoredItems", 3, "short", OpcUa_BadStructureMissing},
        {"DeleteMonitoredItems", 2, "uncertain", uncertain},
        {"DeleteMonitoredItems", 3, "short", OpcUa_BadStructureMissing},
        {"SetMonitoringMode", 1, "bad", OpcUa_BadTooManyOperations},
        {"SetMonitoringMode", 1, "short", OpcUa_BadStructureMissing},
    };
    for (const Case& c : cases)
    {
        const std::string service = c.service;
        SCOPED_TRACE(service + " " + std::to_string(c.request) + " " + c.fault);
        Subscribed s;
        ASSERT_TRUE(subscribe(session, s).isGood());
        // Three ids stay within the limit. Eight would be refused before sending, with the same
        // code that the "bad" case expects, and the fault would never be reached.
        const OpcUa_UInt32 count = service == "SetMonitoringMode" ? 3 : 8;
        UaMonitoredItemCreateRequests items;
        ASSERT_TRUE(OpcUa_IsGood(items.allocate(count)));
        for (OpcUa_UInt32 i = 0; i < count; i++)
        {
            addValueItem(items, i, sessiontest::testNode(session, "Dynamic.Sine"), 300 + i, 100);
        }
        UaMonitoredItemCreateResults created;
        UaUInt32Array ids;
        // For the other services the items have to exist first. They are created before the plan
        // is written, so the fault cannot hit this preparation.
        if (service != "CreateMonitoredItems")
        {
            ASSERT_TRUE(s.subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created).isGood());
            ASSERT_TRUE(OpcUa_IsGood(ids.allocate(count)));
            for (OpcUa_UInt32 i = 0; i < count; i++)
            {
                ids[i] = created[i].MonitoredItemId;
            }
        }
        // Makes a text such as "CreateMonitoredItems 2 bad", written last before the call under
        // test.
        plan(service + " " + std::to_string(c.request) + " " + c.fault);
        UaStatus status;
        // The services return results of different types; their codes are gathered here so that
        // one check serves them all.
        std::vector<OpcUa_StatusCode> itemStatus;
        if (service == "CreateMonitoredItems")
        {
            status = s.subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created);
            // Runs over the length returned and not over count, so that a result list of the wrong
            // size is found by the comparison below.
            for (OpcUa_UInt32 i = 0; i < created.length(); i++)
                itemStatus.push_back(created[i].StatusCode);
        }
        else if (service == "ModifyMonitoredItems")
        {
            UaMonitoredItemModifyRequests modify;
            ASSERT_TRUE(OpcUa_IsGood(modify.allocate(count)));
            for (OpcUa_UInt32 i = 0; i < count; i++)
            {
                modify[i].MonitoredItemId = ids[i];
                // Keeps the handles given at creation.
                modify[i].RequestedParameters.ClientHandle = 300 + i;
                modify[i].RequestedParameters.SamplingInterval = 200;
                modify[i].RequestedParameters.QueueSize = 10;
            }
            UaMonitoredItemModifyResults modified;
            status = s.subscription->modifyMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, modify, modified);
            for (OpcUa_UInt32 i = 0; i < modified.length(); i++)
                itemStatus.push_back(modified[i].StatusCode);
        }
        else
        {
            UaStatusCodeArray results;
            status = service == "DeleteMonitoredItems"
                         ? s.subscription->deleteMonitoredItems(settings, ids, results)
                         : s.subscription->setMonitoringMode(settings, OpcUa_MonitoringMode_Disabled, ids, results);
            for (OpcUa_UInt32 i = 0; i < results.length(); i++)
                itemStatus.push_back(results[i]);
        }
        EXPECT_EQ(c.status, status.statusCode()) << status.displayText().utf8Text();
        if (service == "SetMonitoringMode")
        {
            // Sent whole: nothing is handed back.
            EXPECT_TRUE(itemStatus.empty());
        }
        else
        {
            ASSERT_EQ(count, itemStatus.size());
            // Counts the items in the parts before the spoiled one: for request 2 that is 3 of the
            // 8 items, for request 3 it is 6.
            const OpcUa_UInt32 answered = 3 * (OpcUa_UInt32)(c.request - 1);
            for (OpcUa_UInt32 i = 0; i < count; i++)
            {
                // The failing items are checked for not being good instead of for being bad,
                // because in the uncertain cases they carry an uncertain code.
                if (i < answered)
                    EXPECT_TRUE(OpcUa_IsGood(itemStatus[i])) << i;
                else
                    EXPECT_FALSE(OpcUa_IsGood(itemStatus[i])) << i;
            }
        }
        // Also removes the items left on the server, so the next case starts with a new
        // subscription and no leftovers.
        ASSERT_TRUE(session.deleteSubscription(settings, &s.subscription).isGood());
    }
}
