// Bursts of notifications against the test server right after a subscription started: several
// sessions, each on its own lane of the server, create a subscription (at most 1000
// notifications per message, so that a burst spans several messages), raise 2,000 events or
// 2,000 data changes over 200 items within its first publishing interval and delete it again,
// round after round, while other threads keep the processors busy. Every event and every value
// arrives once and in order, and nothing is reported missing.
// KESTROVA_BURST_ROUNDS sets the rounds per session (default 10).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include <uabase/uafilters.h>
#include "live_fixture.h"
#include "testpaths.h"

using namespace livetest;

namespace {

// One lane per session, numbered 0 to 3, so the sessions don't disturb each other's items and
// events.
const int kSessions = 4;
const OpcUa_UInt32 kEvents = 2000;
const OpcUa_UInt32 kItems = 200;
// Changes per item: 200 items times 10 changes make the 2,000 data changes of a burst.
const OpcUa_UInt32 kChanges = 10;

int rounds()
{
    const char* text = std::getenv("KESTROVA_BURST_ROUNDS");
    int n = text ? std::atoi(text) : 0;
    // atoi gives 0 for text that is no number, so "abc", "0" and "-3" all fall back to 10, as does
    // an unset variable.
    return n > 0 ? n : 10;
}

// What one subscription received: the events' Message numbers and the values per item.
class BurstRecorder : public UaSubscriptionCallback
{
public:
    // No status change is expected during a round, so each one is noted as a problem whatever its
    // status.
    void subscriptionStatusChanged(OpcUa_UInt32, const UaStatus& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Back to decimal at once, because the same stream later takes the sequence numbers of
        // notificationsMissing.
        problems_ << "status change 0x" << std::hex << status.statusCode() << std::dec << "; ";
    }
    // A keep-alive just says that there was nothing to send, which is normal before and after the
    // burst.
    void keepAlive(OpcUa_UInt32) override {}
    void notificationsMissing(OpcUa_UInt32, OpcUa_UInt32 last, OpcUa_UInt32 next) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        problems_ << "missing after " << last << " before " << next << "; ";
    }
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications& notifications, const UaDiagnosticInfos&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (OpcUa_UInt32 i = 0; i < notifications.length(); i++)
        {
            const OpcUa_DataValue& value = notifications[i].Value;
            // Values are kept per client handle in order of arrival. One of another type is stored
            // as 0xFFFFFFFF, which lies outside the expected run and so shows up in the
            // comparison.
            values_[notifications[i].ClientHandle].push_back(
                value.Value.Datatype == OpcUaType_UInt32 ? value.Value.Value.UInt32 : 0xFFFFFFFFu);
            // Counts single notifications and not messages, since how a burst is divided into
            // messages is up to the server.
            received_++;
        }
        changed_.notify_all();
    }
    void newEvents(OpcUa_UInt32, UaEventFieldLists& events) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (OpcUa_UInt32 i = 0; i < events.length(); i++)
        {
            const OpcUa_EventFieldList& list = events[i];
            // The events of a burst are numbered from 1, so 0 marks an event whose only field is
            // not a localized text, or whose text is no number.
            OpcUa_UInt32 number = 0;
            if (list.NoOfEventFields == 1 && list.EventFields[0].Datatype == OpcUaType_LocalizedText &&
                list.EventFields[0].Value.LocalizedText)
            {
                number = (OpcUa_UInt32)std::strtoul(UaString(&list.EventFields[0].Value.LocalizedText->Text).utf8Text(),
                                                    nullptr, 10);
            }
            events_.push_back(number);
            received_++;
        }
        changed_.notify_all();
    }

    bool waitFor(size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count is tested before the first wait, so notifications that came in earlier are not
        // missed. It returns as soon as the count is reached; extra ones are seen only if they are
        // in before the lists are copied.
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_ >= count; });
    }
    std::vector<OpcUa_UInt32> events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::map<OpcUa_UInt32, std::vector<OpcUa_UInt32>> values()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }
    std::string problems()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return problems_.str();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t received_ = 0;
    std::vector<OpcUa_UInt32> events_;
    std::map<OpcUa_UInt32, std::vector<OpcUa_UInt32>> values_;
    std::ostringstream problems_;
};

// Threads that keep the processors busy while they live.
class CpuBurner
{
public:
    // The threads hold `this`, so the object has to stay in place until its destructor has joined
    // them.
    explicit CpuBurner(unsigned threads)
    {
        for (unsigned i = 0; i < threads; i++)
        {
            threads_.emplace_back([this] {
                // volatile makes each addition a real memory access, so the compiler cannot drop
                // the loop's work.
                volatile unsigned long long sink = 0;
                while (!stop_)
                    sink = sink + 1;
            });
        }
    }
    ~CpuBurner()
    {
        // The flag has to be set before joining, or the join would wait for loops that don't end.
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The parameter of the test: the same round runs once with events and once with data changes.
enum class Burst { Events, DataChanges };

// The method of the server's lane with its UInt32 arguments.
UaStatus callBurstMethod(UaSession& session, const char* method, const std::vector<OpcUa_UInt32>& arguments)
{
    ServiceSettings settings;
    // 30 seconds instead of the default 10, as the server is answering several sessions while the
    // processors are kept busy.
    settings.CallTimeout = 30000;
    MethodCallInput input;
    input.objectId = sessiontest::testNode(session, "Burst");
    input.methodId = sessiontest::testNode(session, method);
    input.inputArguments.allocate((OpcUa_UInt32)arguments.size());
    for (size_t i = 0; i < arguments.size(); i++)
    {
        input.inputArguments[(OpcUa_UInt32)i].Datatype = OpcUaType_UInt32;
        input.inputArguments[(OpcUa_UInt32)i].Value.UInt32 = arguments[i];
    }
    MethodCallOutput output;
    UaStatus status = session.call(settings, input, output);
    // Two results have to be good: that of the service call and that of the method itself. The
    // method's status counts only once the service has succeeded.
    return status.isGood() ? output.status : status;
}

// One round of one session; an empty text when everything arrived once and in order.
std::string runRound(UaSession& session, OpcUa_UInt32 lane, int round, Burst burst)
{
    // The subscription reports to this local object, so it must outlive the subscription. Once one
    // has been created, every path below reaches deleteSubscription before returning.
    BurstRecorder recorder;
    ServiceSettings settings;
    settings.CallTimeout = 30000;
    SubscriptionParameters parameters;
    // The requested times follow from this interval: a keep-alive after 10 x 500 ms = 5 s without
    // data, and a lifetime of 600 x 500 ms = 5 minutes, well beyond the waits below.
    parameters.publishingInterval = 500;
    parameters.lifetimeCount = 600;
    parameters.maxKeepAliveCount = 10;
    parameters.maxNotificationsPerPublish = 1000;
    UaSubscription* subscription = nullptr;
    UaStatus status = session.createSubscription(settings, &recorder, lane + 1, parameters, OpcUa_True, &subscription);
    if (status.isBad())
        return std::string("createSubscription: ") + status.displayText().utf8Text();

    std::ostringstream failure;
    // Events need one item on the lane's source node, data changes one item for each variable.
    const OpcUa_UInt32 count = burst == Burst::Events ? 1 : kItems;
    UaMonitoredItemCreateRequests items;
    items.allocate(count);
    UaEventFilterValue filter;
    if (burst == Burst::Events)
    {
        UaSimpleAttributeOperand message;
        message.setBrowsePathElement(0, UaQualifiedName("Message", 0), 1);
        // Message is the only select clause, so each event arrives with exactly one field, which
        // is what newEvents checks for.
        filter.setSelectClause(0, message, 1);
        OpcUa_MonitoredItemCreateRequest& item = items[0];
        UaNodeId source = sessiontest::testNode(session, ("Burst.Source." + std::to_string(lane)).c_str());
        source.copyOut(&item.ItemToMonitor.NodeId);
        item.ItemToMonitor.AttributeId = 12;  // EventNotifier
        item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
        item.RequestedParameters.ClientHandle = 1;
        // Room for the whole burst and 100 more, so the queue cannot overflow even if all 2,000
        // events come before the next publish.
        item.RequestedParameters.QueueSize = kEvents + 100;
        item.RequestedParameters.DiscardOldest = OpcUa_True;
        filter.toExtensionObject(item.RequestedParameters.Filter);
    }
    else
    {
        for (OpcUa_UInt32 j = 0; j < kItems; j++)
        {
            std::string id = "Burst.Item." + std::to_string(lane) + "." + std::to_string(j);
            // Client handles run from 1 to 200; the check after the burst looks the values up by
            // the same numbers.
            addValueItem(items, j, sessiontest::testNode(session, id.c_str()), j + 1, 0, 2 * kChanges);
        }
    }
    UaMonitoredItemCreateResults results;
    status = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Neither, items, results);
    // The service can succeed while single items fail. The first bad item becomes the status and
    // ends the loop.
    for (OpcUa_UInt32 i = 0; status.isGood() && i < results.length(); i++)
    {
        if (OpcUa_IsBad(results[i].StatusCode))
            status = results[i].StatusCode;
    }
    if (status.isBad())
        failure << "createMonitoredItems: " << status.displayText().utf8Text();

    // The values before the burst: base and below. The server samples a new item's first value
    // after it answered the create, so the burst waits until every item has reported it.
    const OpcUa_UInt32 base = (OpcUa_UInt32)round * 1000;
    // Events have no first value, so this wait is for data changes alone. Starting earlier could
    // merge an item's first value with the burst and spoil the expected sequence.
    if (status.isGood() && burst == Burst::DataChanges && !recorder.waitFor(kItems, 60000))
    {
        failure << "not every first value arrived; ";
        // The bad status skips the burst and its checks, while the subscription is still deleted
        // at the end.
        status = OpcUa_BadTimeout;
    }
    if (status.isGood())
    {
        status = burst == Burst::Events ? callBurstMethod(session, "Burst.RaiseEvents", {lane, kEvents})
                                        : callBurstMethod(session, "Burst.ChangeItems", {lane, base, kChanges});
        if (status.isBad())
            failure << "burst: " << status.displayText().utf8Text();
    }
    if (status.isGood())
    {
        // Data changes: each item's value before the burst comes first.
        const size_t expected = burst == Burst::Events ? kEvents : kItems * (kChanges + 1);
        // For data changes the target is 200 x 11 = 2,200, because the recorder has already
        // counted the 200 first values. After a timeout the checks still run and show what is
        // missing.
        if (!recorder.waitFor(expected, 60000))
            failure << "not everything arrived; ";
        if (burst == Burst::Events)
        {
            std::vector<OpcUa_UInt32> events = recorder.events();
            for (size_t i = 0; i < events.size(); i++)
            {
                // Event numbers start at 1 and the index at 0. If number 5 were lost, index 4
                // would hold 6 and the text would read "event 5 of 1999 is 6".
                if (events[i] != i + 1)
                {
                    failure << "event " << i + 1 << " of " << events.size() << " is " << events[i] << "; ";
                    // One lost event shifts all that follow, so just the first mismatch is
                    // reported.
                    break;
                }
            }
            // Catches a burst that is in order but too short or too long.
            if (events.size() != kEvents)
                failure << events.size() << " events; ";
        }
        else
        {
            std::map<OpcUa_UInt32, std::vector<OpcUa_UInt32>> values = recorder.values();
            for (OpcUa_UInt32 handle = 1; handle <= kItems; handle++)
            {
                // operator[] makes an empty list for a handle that received nothing, which then
                // fails the comparison.
                std::vector<OpcUa_UInt32>& list = values[handle];
                // The value before the burst, then base+1 .. base+kChanges.
                std::vector<OpcUa_UInt32> expectedList(1, list.empty() ? 0 : list[0]);
                for (OpcUa_UInt32 c = 1; c <= kChanges; c++)
                    expectedList.push_back(base + c);
                // In round 4 the base is 4000: an item may start at 3010, left over from round 3,
                // and must then bring 4001 to 4010. A first value above 4000 would belong to the
                // burst itself. An empty list already differs from the expected one, so list[0] is
                // not read.
                if (list != expectedList || list[0] > base)
                {
                    failure << "item " << handle << ":";
                    for (OpcUa_UInt32 v : list)
                        failure << " " << v;
                    failure << "; ";
                    break;
                }
            }
        }
        // Read after the wait, so that gaps reported during the burst are included even if the
        // lists look right.
        std::string problems = recorder.problems();
        if (!problems.empty())
            failure << problems;
    }
    // Runs after failures too, so that the next round starts without a leftover subscription and
    // no callback reaches the recorder once it is gone.
    status = session.deleteSubscription(settings, &subscription);
    if (status.isBad())
        failure << "deleteSubscription: " << status.displayText().utf8Text();
    return failure.str();
}

class PublishBurst : public ::testing::TestWithParam<Burst>
{
};

} // namespace

TEST_P(PublishBurst, EveryNotificationOfABurstArrivesOnceAndInOrder)
{
    auto server = sessiontest::startServer({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/publish_burst.js"});
    // startServer records its failure without ending the test, so this stops before a null server
    // is used.
    ASSERT_TRUE(server);
    const Burst burst = GetParam();
    const int n = rounds();
    std::vector<std::unique_ptr<LiveSession>> sessions;
    // All sessions are connected before the first round, so connecting is neither part of the
    // measured time nor slowed by the burner threads.
    for (int s = 0; s < kSessions; s++)
    {
        sessions.emplace_back(new LiveSession);
        UaStatus status = sessions.back()->connect(server->endpointUrl(), sessiontest::makeConnectInfo());
        ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    }
    // Created after the last fatal check; its destructor stops the two threads at the end of the
    // test.
    CpuBurner burner(2);
    // One slot per thread, allocated before the threads start: each writes its own string, and the
    // test reads them after the joins, so no lock is needed.
    std::vector<std::string> failures(kSessions);
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < kSessions; s++)
    {
        // `s` is captured by value because the loop goes on changing it; everything else is
        // captured by reference and lives past the joins.
        threads.emplace_back([&, s] {
            // Rounds count from 1, which gives the first one base 1000. A session stops at its
            // first failure while the others carry on.
            for (int round = 1; round <= n && failures[s].empty(); round++)
            {
                std::string failure = runRound(*sessions[s]->session, (OpcUa_UInt32)s, round, burst);
                if (!failure.empty())
                    failures[s] = "round " + std::to_string(round) + ": " + failure;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const double seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() / 1000.0;
    std::printf("%d rounds on %d sessions in %.1f s\n", n, kSessions, seconds);
    // The threads return text and the expectations are made here, on the test's own thread, with
    // one result per session.
    for (int s = 0; s < kSessions; s++)
        EXPECT_EQ("", failures[s]) << "session " << s;
    ServiceSettings settings;
    for (auto& live : sessions)
        live->session->disconnect(settings, OpcUa_True);
}

INSTANTIATE_TEST_SUITE_P(Bursts, PublishBurst, ::testing::Values(Burst::Events, Burst::DataChanges),
                         [](const ::testing::TestParamInfo<Burst>& info) {
                             // Gives the two runs readable names in the test output instead of the
                             // indices 0 and 1.
                             return info.param == Burst::Events ? std::string("Events") : std::string("DataChanges");
                         });
