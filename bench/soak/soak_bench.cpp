// Soak run of the client's subscription path: 10,000 monitored items sampling at 100 ms for 60 s
// against the node-opcua test server (the items watch the variables that change every 100 ms).
// Prints the notifications handled per second, the client's CPU seconds per 100,000
// notifications, its peak memory and the sequence numbers lost (which must be 0).
//   bench_soak [items] [seconds] [subscriptions]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testserver.h"
#include <uaclient/uasession.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasubscription.h>

using namespace UaClientSdk;

namespace {

// Drives a real client session against a test server and turns what its callbacks count into
// figures. main starts the stack, the server and the session in that order, spreads the items over
// the subscriptions and then only sleeps while the callbacks add to the shared atomic counters.
// The notification count and the CPU time are taken as differences across that sleep; lost, gaps
// and bad cover the whole run, from the first subscription on. The exit code is 0 when no sequence
// number was lost, 1 after a loss or a failed setup and 2 for unusable arguments.
struct Counters : public UaSubscriptionCallback
{
    std::atomic<uint64_t> notifications{0};
    std::atomic<uint64_t> lost{0};
    std::atomic<uint64_t> gaps{0};
    std::atomic<uint64_t> bad{0};

    void subscriptionStatusChanged(OpcUa_UInt32, const UaStatus& status) override
    {
        std::fprintf(stderr, "subscription status %s\n", status.displayText().utf8Text());
    }
    void keepAlive(OpcUa_UInt32) override {}
    void notificationsMissing(OpcUa_UInt32, OpcUa_UInt32 last, OpcUa_UInt32 next) override
    {
        // One gap can hide several messages: last 5 and next 9 mean that 6, 7 and 8 are missing,
        // so 9 - 5 - 1 = 3 is added. When next is not above last the difference would wrap around
        // in unsigned arithmetic, so the gap then counts as one.
        gaps++;
        lost += next > last ? next - last - 1 : 1;
    }
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications& changes, const UaDiagnosticInfos&) override
    {
        // Summed in a local first, so the shared atomic is updated once per callback and not once
        // per item.
        uint64_t badHere = 0;
        for (OpcUa_UInt32 i = 0; i < changes.length(); i++)
            badHere += OpcUa_IsBad(changes[i].Value.StatusCode) ? 1 : 0;
        bad += badHere;
        notifications += changes.length();
    }
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override {}
};

// session.connect needs a callback object, but the run takes nothing from it: a failed connect
// shows in the returned status.
struct Status : public UaSessionCallback
{
    void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
};

// User plus system time of this whole process, all threads included, child processes not. Only
// differences between two calls are of use; for example 2 s + 1 s + (600000 + 700000) / 1e6 gives
// 4.3.
double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The high-water mark since the process started, in kilobytes on Linux. It never falls, so it
// includes the setup and cannot be limited to the measured window.
long peakKb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Returns 1 so that main can report a bad status and leave with the exit code in one statement.
int fail(const char* what, const UaStatus& status)
{
    std::fprintf(stderr, "soak: %s: %s\n", what, status.displayText().utf8Text());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // atoi yields 0 for text that is not a number, so such an argument ends in the usage message
    // below, just as zero or a negative number does.
    const int items = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int subscriptionCount = argc > 3 ? std::atoi(argv[3]) : 10;
    const int perCall = 1000;
    if (items <= 0 || seconds <= 0 || subscriptionCount <= 0)
    {
        std::fprintf(stderr, "usage: bench_soak [items] [seconds] [subscriptions]\n");
        return 2;
    }
    if (UaStackSetup::initialize() != 0)
    {
        std::fprintf(stderr, "soak: stack initialisation failed\n");
        return 1;
    }
    std::string error;
    auto server = kestrova::test::TestServer::start({}, &error);
    if (!server)
    {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 1;
    }

    // Declared before the session and therefore destroyed after it, so the callback pointer given
    // to connect stays valid for the session's whole life.
    Status status;
    UaSession session;
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:soak";
    info.ApplicationName = "Kestrova soak";
    info.ProductUri = "urn:kestrova:soak";
    info.SessionName = "soak";
    info.ConnectTimeout = 30000;
    info.InternalServiceCallTimeout = 30000;
    SessionSecurityInfo security;
    security.SecurityPolicy = UaString("http://opcfoundation.org/UA/SecurityPolicy#None");
    security.MessageSecurityMode = OpcUa_MessageSecurityMode_None;
    UaStatus result = session.connect(UaString(server->endpointUrl().c_str()), info, security, &status);
    if (result.isBad())
        return fail("connect", result);

    // The server assigns namespace indexes, so the index is looked up by URI after connecting; -1
    // stands for not found.
    int ns = -1;
    UaStringArray table = session.namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); i++)
        if (UaString(&table[i]) == UaString(kestrova::test::TestServer::kNamespaceUri))
            ns = (int)i;
    if (ns < 0)
    {
        std::fprintf(stderr, "soak: the test server's namespace is missing\n");
        return 1;
    }
    // Both change every 100 ms: each sample of each item is a new value.
    const UaNodeId nodes[] = {UaNodeId(UaString("Dynamic.Counter"), (OpcUa_UInt16)ns),
                              UaNodeId(UaString("Dynamic.Sine"), (OpcUa_UInt16)ns)};

    Counters counters;
    std::vector<UaSubscription*> subscriptions;
    ServiceSettings settings;
    settings.CallTimeout = 60000;
    int created = 0;
    for (int s = 0; s < subscriptionCount; s++)
    {
        SubscriptionParameters parameters;
        parameters.publishingInterval = 100;
        // Counted in publishing intervals: 1200 x 100 ms lets a subscription live 2 minutes
        // without client activity, and a keep-alive count of 10 means one keep-alive per idle
        // second. The server may revise these values.
        parameters.lifetimeCount = 1200;
        parameters.maxKeepAliveCount = 10;
        UaSubscription* subscription = nullptr;
        result = session.createSubscription(settings, &counters, (OpcUa_UInt32)s + 1, parameters, OpcUa_True, &subscription);
        if (result.isBad())
            return fail("createSubscription", result);
        subscriptions.push_back(subscription);
        // The first items % subscriptionCount subscriptions take one item more, so the shares add
        // up to items. 10,003 items on 10 subscriptions give three shares of 1001 and seven of
        // 1000. With fewer items than subscriptions the last ones stay empty.
        const int share = items / subscriptionCount + (s < items % subscriptionCount ? 1 : 0);
        for (int first = 0; first < share; first += perCall)
        {
            // At most perCall items go into one request; a share of 1001 needs two calls, with
            // 1000 items and then 1.
            const int n = std::min(perCall, share - first);
            UaMonitoredItemCreateRequests requests;
            requests.allocate((OpcUa_UInt32)n);
            for (int i = 0; i < n; i++)
            {
                OpcUa_MonitoredItemCreateRequest& item = requests[(OpcUa_UInt32)i];
                // created + i runs on across calls and subscriptions, so the two nodes alternate
                // over the whole run and the client handles go from 1 to items without repeats.
                nodes[(created + i) % 2].copyOut(&item.ItemToMonitor.NodeId);
                item.ItemToMonitor.AttributeId = 13;
                item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
                item.RequestedParameters.ClientHandle = (OpcUa_UInt32)(created + i + 1);
                item.RequestedParameters.SamplingInterval = 100;
                // Only the newest sample waits for the next publish. If sampling gets ahead of
                // publishing, the older value is replaced, which lowers the notification rate but
                // is not a lost sequence number.
                item.RequestedParameters.QueueSize = 1;
                item.RequestedParameters.DiscardOldest = OpcUa_True;
            }
            UaMonitoredItemCreateResults results;
            result = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, requests, results);
            if (result.isBad())
                return fail("createMonitoredItems", result);
            // A good service result only says that the call was processed; each item has its own
            // status. One bad item ends the run, since the rate would otherwise be measured with
            // fewer items than asked for.
            for (OpcUa_UInt32 i = 0; i < results.length(); i++)
                if (OpcUa_IsBad(results[i].StatusCode))
                    return fail("monitored item", UaStatus(results[i].StatusCode));
            created += n;
        }
    }

    // The measured window starts once every item is in place.
    const uint64_t startCount = counters.notifications.load();
    const double startCpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The real length of the window is used for the rate, because sleep_for may return later than
    // asked.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read before the subscriptions are deleted, so the teardown adds nothing to the count or to
    // the CPU time.
    const uint64_t handled = counters.notifications.load() - startCount;
    const double cpu = cpuSeconds() - startCpu;

    // Iterates by reference, so deleteSubscription receives the address of the vector's own
    // pointer and not that of a copy.
    for (UaSubscription*& subscription : subscriptions)
        session.deleteSubscription(settings, &subscription);
    ServiceSettings closeSettings;
    session.disconnect(closeSettings, OpcUa_True);
    server->stop();

    std::printf("monitored items                       %d (%d subscriptions, sampling 100 ms, publishing 100 ms)\n",
                created, subscriptionCount);
    std::printf("measured                              %.1f s\n", elapsed);
    std::printf("notifications handled                 %llu\n", (unsigned long long)handled);
    std::printf("notifications per second              %.0f\n", handled / elapsed);
    // 30 CPU seconds for 6,000,000 notifications print 0.500. With nothing handled it prints 0 and
    // avoids the division.
    std::printf("client CPU s per 100,000 notifications %.3f\n", handled ? cpu * 100000.0 / (double)handled : 0.0);
    std::printf("client peak memory                    %.1f MB\n", peakKb() / 1024.0);
    std::printf("sequence numbers lost                 %llu (in %llu gaps)\n", (unsigned long long)counters.lost.load(),
                (unsigned long long)counters.gaps.load());
    std::printf("bad values                            %llu\n", (unsigned long long)counters.bad.load());
    return counters.lost.load() == 0 ? 0 : 1;
}
