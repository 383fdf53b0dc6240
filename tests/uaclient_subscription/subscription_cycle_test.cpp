// Many subscriptions created, fed and deleted in a row on several sessions and security
// policies at once, with a thread burning CPU beside the session threads: every data change
// arrives in order, and every subscription is deleted with one DeleteSubscriptions that the
// server answers Good.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "live_fixture.h"

using namespace livetest;

namespace {

// Also the stride between sessions' node names and between the values of successive writes: item
// offsets run from 0 to 99, so the values of one write stay apart from those of the next, 100
// higher.
const OpcUa_UInt32 kItems = 100;
const int kCyclesPerSession = 50;
// The last write of a cycle reaches at most (kWrites + 1) * 100 + 99 = 499 above the cycle's base.
// It has to stay below 1000, the distance to the base of the next cycle.
const int kWrites = 3;

struct SessionPlan
{
    const char* policy;
    OpcUa_MessageSecurityMode mode;
};

// Writes `value + i` to the i-th node.
UaStatus writeItems(UaSession& session, const std::vector<UaNodeId>& nodes, OpcUa_Int32 value)
{
    UaWriteValues values;
    values.allocate(kItems);
    for (OpcUa_UInt32 i = 0; i < kItems; i++)
    {
        nodes[i].copyOut(&values[i].NodeId);
        values[i].AttributeId = 13;
        values[i].Value.Value.Datatype = OpcUaType_Int32;
        // With value 1000100, node 7 gets 1000107, so a value found at the wrong item shows.
        values[i].Value.Value.Value.Int32 = value + (OpcUa_Int32)i;
    }
    ServiceSettings settings;
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session.write(settings, values, results, diagnostics);
    // A Good service result can still carry a bad code for a single node. The first bad one
    // becomes the status, which also ends the loop.
    for (OpcUa_UInt32 i = 0; status.isGood() && i < results.length(); i++)
    {
        if (OpcUa_IsBad(results[i]))
        {
            status = results[i];
        }
    }
    return status;
}

// One session's cycles; returns a description of the first fault, empty when none.
std::string runCycles(const std::string& url, const SessionPlan& plan, int sessionIndex)
{
    // Declared before the session, which gets its address in connect(), so it is destroyed after
    // the session.
    StatusRecorder status;
    UaSession session;
    SessionConnectInfo info = sessiontest::makeConnectInfo();
    SessionSecurityInfo security = sessiontest::makeSecurity(plan.policy, plan.mode);
    UaStatus connected = session.connect(UaString(url.c_str()), info, security, &status);
    if (connected.isBad())
    {
        return std::string("connect: ") + connected.displayText().utf8Text();
    }
    // Items of its own: s=Live.Item.<100 * sessionIndex + i>.
    std::vector<UaNodeId> nodes;
    for (OpcUa_UInt32 i = 0; i < kItems; i++)
    {
        // Session 2 with i = 5 uses Live.Item.205. No two sessions share a node, so a session sees
        // only its own writes.
        const std::string id = "Live.Item." + std::to_string(kItems * (OpcUa_UInt32)sessionIndex + i);
        nodes.push_back(sessiontest::testNode(session, id.c_str()));
    }
    // Every session writes values of its own range; the first of a cycle is the last written.
    OpcUa_Int32 last = -1;
    // Once set, the fault makes the remaining steps of the cycle skip themselves, so the first one
    // is kept, while the delete and the disconnect still run.
    std::string fault;
    for (int cycle = 0; cycle < kCyclesPerSession && fault.empty(); cycle++)
    {
        const std::string where = std::string(plan.policy) + " session " + std::to_string(sessionIndex) +
                                  " cycle " + std::to_string(cycle) + ": ";
        // Session 2 in cycle 3 starts from 3003000 and ends with a last write of 3003400. Values
        // only grow from cycle to cycle, so a late value of an earlier cycle cannot pass for a new
        // one.
        const OpcUa_Int32 base = (sessionIndex + 1) * 1000000 + cycle * 1000;
        if (last < 0)
        {
            // In the first cycle nothing is known of what the nodes hold, so a value is written
            // that the initial notification can be compared with: 999000 for session 0.
            last = base - 1000;
            UaStatus written = writeItems(session, nodes, last);
            if (written.isBad())
            {
                return where + "first write: " + written.displayText().utf8Text();
            }
        }

        // A new recorder for each cycle, so the value counts start at zero. The subscription holds
        // a pointer to it, hence the delete has to come before the end of the loop body.
        SubscriptionRecorder recorder;
        recorder.subscriptionHandle = 5;
        ServiceSettings settings;
        SubscriptionParameters parameters;
        // With these values granted, a keep-alive is due after 10 * 50 ms = 500 ms without data,
        // and the lifetime is 600 * 50 ms = 30 s, longer than any single 20 s wait below.
        parameters.publishingInterval = 50;
        parameters.lifetimeCount = 600;
        parameters.maxKeepAliveCount = 10;
        UaSubscription* subscription = nullptr;
        UaStatus created = session.createSubscription(settings, &recorder, 5, parameters, OpcUa_True, &subscription);
        if (created.isBad())
        {
            return where + "createSubscription: " + created.displayText().utf8Text();
        }
        UaMonitoredItemCreateRequests items;
        items.allocate(kItems);
        for (OpcUa_UInt32 i = 0; i < kItems; i++)
        {
            // The index i is passed on with the item as well, and the recorder is asked for values
            // by the same number later.
            addValueItem(items, i, nodes[i], i, 0, 10);
        }
        UaMonitoredItemCreateResults results;
        UaStatus monitored = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, results);
        for (OpcUa_UInt32 i = 0; monitored.isGood() && i < results.length(); i++)
        {
            if (OpcUa_IsBad(results[i].StatusCode))
            {
                monitored = results[i].StatusCode;
            }
        }
        if (monitored.isBad())
        {
            // No return from here on: the subscription exists and has to reach the delete at the
            // end of the cycle.
            fault = where + "createMonitoredItems: " + monitored.displayText().utf8Text();
        }
        // The current value first, then each written one: each item sees all, in order.
        for (OpcUa_UInt32 i = 0; fault.empty() && i < kItems; i++)
        {
            // All items must have reported before the first write. Otherwise that write could
            // replace the initial value before it was sampled, and the expected list would be one
            // short.
            if (!recorder.waitForValues(i, 1, 20000))
            {
                fault = where + "no initial value of item " + std::to_string(i);
            }
        }
        // The server samples the items (50 ms at the least): each value is written once the
        // one before it was seen, so that every write is a data change.
        for (int w = 1; fault.empty() && w <= kWrites; w++)
        {
            UaStatus written = writeItems(session, nodes, base + w * 100);
            if (written.isBad())
            {
                fault = where + "write: " + written.displayText().utf8Text();
            }
            for (OpcUa_UInt32 i = 0; fault.empty() && i < kItems; i++)
            {
                // Value number w + 1, because the initial one counts too. The result is not looked
                // at: if a value stays away, the comparison below fails and names the values that
                // did come.
                recorder.waitForValues(i, (size_t)w + 1, 20000);
            }
        }
        for (OpcUa_UInt32 i = 0; fault.empty() && i < kItems; i++)
        {
            // Item 7 of session 0 in cycle 1: cycle 0 left 1000400, so 1000407 is expected first,
            // then 1001107, 1001207 and 1001307. A double holds each Int32 exactly, so comparing
            // with != is sound.
            std::vector<double> expected = {double(last + (OpcUa_Int32)i)};
            for (int w = 1; w <= kWrites; w++)
            {
                expected.push_back(double(base + w * 100 + (OpcUa_Int32)i));
            }
            if (recorder.values(i) != expected)
            {
                std::string seen;
                for (double v : recorder.values(i))
                {
                    seen += " " + std::to_string((long long)v);
                }
                fault = where + "item " + std::to_string(i) + " saw" + seen + ", not the " +
                        std::to_string(expected.size()) + " values written, in order";
            }
        }
        if (fault.empty() && (!recorder.missing().empty() || recorder.wrongHandle))
        {
            fault = where + "notifications missing or for the wrong handle";
        }
        // One more write just before the delete: its data change may be on its way while the
        // server handles the delete.
        last = base + (kWrites + 1) * 100;
        // Nobody waits for this value here. It is the initial value the next cycle expects, which
        // is why it is kept in `last`.
        if (fault.empty() && writeItems(session, nodes, last).isBad())
        {
            fault = where + "last write failed";
        }
        // Runs with or without a fault, since the recorder is about to go out of scope.
        UaStatus deleted = session.deleteSubscription(settings, &subscription);
        if (fault.empty() && deleted.isBad())
        {
            fault = where + "deleteSubscription: " + deleted.displayText().utf8Text();
        }
        // Looked at after the delete, so that a status change caused by the delete itself counts
        // as well.
        if (fault.empty() && !recorder.statusChanges().empty())
        {
            fault = where + "status change reported: " +
                    UaStatusCode::displayText(recorder.statusChanges().front()).utf8Text();
        }
    }
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    return fault;
}

} // namespace

// The workers only return text, and the main thread does the checking once they are joined.
// Between the start of the threads and the joins there is no ASSERT: it would return from the test
// and destroy joinable threads, which terminates the process.
TEST(SubscriptionCycles, CreateFeedAndDeleteManyTimesOnSeveralSessionsUnderLoad)
{
    auto server = sessiontest::startServer(sessiontest::serverOptions("server", liveServerOptions()));
    ASSERT_TRUE(server);
    sessiontest::initStack();
    const SessionPlan plans[] = {
        {"None", OpcUa_MessageSecurityMode_None},
        {"Basic256Sha256", OpcUa_MessageSecurityMode_Sign},
        {"Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt},
        {"Aes128_Sha256_RsaOaep", OpcUa_MessageSecurityMode_SignAndEncrypt},
    };
    const int sessions = (int)(sizeof(plans) / sizeof(plans[0]));

    std::atomic<bool> stop{false};
    std::thread burner([&stop] {
        // Volatile keeps the compiler from dropping a loop whose result nobody reads.
        volatile unsigned long sink = 0;
        while (!stop.load(std::memory_order_relaxed))
        {
            for (int i = 0; i < 100000; i++)
            {
                sink = sink * 31 + (unsigned long)i;
            }
        }
    });
    // Sized before the threads start: each one writes only its own element and nothing
    // reallocates, so no lock is needed.
    std::vector<std::string> faults(sessions);
    std::vector<std::thread> workers;
    for (int s = 0; s < sessions; s++)
    {
        // The index is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the joins.
        workers.emplace_back([&, s] { faults[s] = runCycles(server->endpointUrl(), plans[s], s); });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
    // Only after the last worker is done, so the load lasts through all cycles.
    stop = true;
    burner.join();
    for (const std::string& fault : faults)
    {
        EXPECT_EQ("", fault);
    }

    // The server saw one delete per subscription.
    LiveSession observer;
    ASSERT_TRUE(observer.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    int creates = 0;
    int deletes = 0;
    const std::vector<std::string> log = sessiontest::requestLog(*observer.session);
    for (const std::string& entry : log)
    {
        // rfind from position 0 matches only at the start of the entry, and the comparison adds 0
        // or 1. The space in the pattern keeps out longer request names.
        creates += entry.rfind("CreateSubscription ", 0) == 0;
        deletes += entry.rfind("DeleteSubscriptions ", 0) == 0;
    }
    // The server keeps the last 10000 requests.
    if (log.size() < 9000)
    {
        // Four sessions with 50 cycles make 200. The exact count holds only while the log has
        // dropped nothing, hence the limit well below 10000.
        EXPECT_EQ(sessions * kCyclesPerSession, creates);
        EXPECT_EQ(creates, deletes);
    }
    else
    {
        EXPECT_LE(deletes, creates + 1) << "more deletes than subscriptions";
    }
    ServiceSettings settings;
    observer.session->disconnect(settings, OpcUa_True);
}
