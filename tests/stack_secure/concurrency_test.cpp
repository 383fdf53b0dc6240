// Four secure channels at once, each with a subscription whose publish callbacks block for
// 50 ms and with threads of synchronous reads, across token renewals (also the run checked
// under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "secure_fixture.h"

using namespace chantest;
using namespace sectest;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps subscriptions and reads running side by side on several channels and checks that nothing
// fails or is left over. A Subscriber holds one channel with its session and counters; its
// publishes sustain themselves, since onPublish sends the next request after handling a response,
// until stop() breaks the chain. Callbacks, reader threads and the test thread all touch the
// counters, hence the atomics. Shutdown order matters: join the readers, stop the publishes, close
// the sessions, delete the channels, and only then let the Subscribers go, because callbacks hold
// raw pointers to them.
struct Subscriber {
    Channel channel;
    Session session;
    Security security;
    OpcUa_UInt32 subscriptionId = 0;
    std::atomic<bool> stopping{false};
    // Publishes begun whose callback has not finished. It may briefly read 4 for three chains,
    // because onPublish sends the next request before it gives up its own count.
    std::atomic<int> outstanding{0};
    std::atomic<int> publishes{0};
    std::atomic<int> dataChanges{0};
    std::atomic<int> publishFailures{0};
    std::atomic<int> reads{0};
    std::atomic<int> readFailures{0};

    std::mutex mutex;  // no publish is sent once stopping is set (the session closes then)

    // Taking the mutex waits for a publish() that is already past its check, so no request can
    // start once this returns.
    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }

    OpcUa_StatusCode publish()
    {
        // Held across the send, so that the check and the send are one step for stop(). The mutex
        // is not recursive: the callback must not run on this thread inside BeginPublish, as it
        // calls publish() itself.
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return OpcUa_BadInvalidState;
        OpcUa_RequestHeader h = session.header(30000);
        // Counted before the call, because the callback may run on another thread and count down
        // before BeginPublish returns.
        outstanding++;
        OpcUa_StatusCode status = OpcUa_ClientApi_BeginPublish(channel, &h, 0, nullptr, &Subscriber::onPublish, this);
        if (OpcUa_IsBad(status))
            outstanding--;
        return status;
    }

    static OpcUa_StatusCode onPublish(OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_Void* data,
                                      OpcUa_StatusCode status)
    {
        auto* self = static_cast<Subscriber*>(data);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow receiver
        if (OpcUa_IsGood(status) && type == &OpcUa_PublishResponse_EncodeableType) {
            auto* r = static_cast<OpcUa_PublishResponse*>(response);
            self->publishes++;
            // One response may carry several notifications or none, so publishes and dataChanges
            // grow independently.
            for (OpcUa_Int32 i = 0; i < r->NotificationMessage.NoOfNotificationData; ++i) {
                if (r->NotificationMessage.NotificationData[i].Body.EncodeableObject.Type ==
                    &OpcUa_DataChangeNotification_EncodeableType)
                    self->dataChanges++;
            }
        } else if (!self->stopping) {
            // A good status with another response type counts as a failure too. Once stopping is
            // set, failures are expected, as closing the session ends the pending publishes.
            self->publishFailures++;
        }
        // Frees the response that r points into, so it has to come after the loop above.
        if (response && type)
            OpcUa_EncodeableObject_Delete(type, &response);
        // The result is ignored: after stop() the refusal is how the chain ends, and the count
        // below then falls towards 0.
        self->publish();
        self->outstanding--;
        return OpcUa_Good;
    }
};

// Problems are recorded with EXPECT and do not end the function; id starts at 0, which the caller
// treats as failure.
OpcUa_UInt32 subscribeToCounter(Subscriber& s, int ns)
{
    OpcUa_RequestHeader h = s.session.header();
    OpcUa_ResponseHeader rh;
    OpcUa_UInt32 id = 0, lifetime = 0, keepAlive = 0;
    OpcUa_Double revised = 0;
    // Requested at 100 ms per cycle: a keep-alive after 10 cycles (1 s) without data, and expiry
    // after 300 cycles (30 s) without a publish. The server may revise these.
    EXPECT_EQ(OpcUa_ClientApi_CreateSubscription(s.channel, &h, 100.0, 300, 10, 0, OpcUa_True, 0, &rh, &id, &revised,
                                                 &lifetime, &keepAlive),
              OpcUa_Good);
    OpcUa_ResponseHeader_Clear(&rh);
    OpcUa_MonitoredItemCreateRequest item;
    OpcUa_MonitoredItemCreateRequest_Initialize(&item);
    item.ItemToMonitor.NodeId = stringId(static_cast<OpcUa_UInt16>(ns), "Dynamic.Counter");
    item.ItemToMonitor.AttributeId = 13;
    item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
    item.RequestedParameters.ClientHandle = 1;
    item.RequestedParameters.SamplingInterval = 100;
    // Ten samples at 100 ms cover about one second in which no publish is waiting; beyond that the
    // oldest are dropped.
    item.RequestedParameters.QueueSize = 10;
    item.RequestedParameters.DiscardOldest = OpcUa_True;
    h = s.session.header();
    OpcUa_Int32 nResults = 0, nDiag = 0;
    OpcUa_MonitoredItemCreateResult* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    EXPECT_EQ(OpcUa_ClientApi_CreateMonitoredItems(s.channel, &h, id, OpcUa_TimestampsToReturn_Both, 1, &item, &rh,
                                                   &nResults, &results, &nDiag, &diag),
              OpcUa_Good);
    freeArray(results, nResults, OpcUa_MonitoredItemCreateResult_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
    return id;
}

TEST(SecureConcurrency, FourChannelsWithSubscriptionsAndReads)
{
    const std::string url = secureServer().endpointUrl();
    const char* policies[] = {"Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss", "Basic256"};
    std::vector<std::unique_ptr<Subscriber>> subscribers;
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_unique<Subscriber>();
        s->security.policy = policies[i];
        // Channels 0 and 2 sign and encrypt, 1 and 3 only sign.
        s->security.mode = i % 2 ? OpcUa_MessageSecurityMode_Sign : OpcUa_MessageSecurityMode_SignAndEncrypt;
        ASSERT_EQ(connectSecure(s->channel, url, s->security, 5000), OpcUa_Good) << s->security.label();
        ASSERT_EQ(openSecureSession(s->session, s->channel, url, s->security), OpcUa_Good);
        int ns = namespaceIndex(s->session, kestrova::test::TestServer::kNamespaceUri);
        ASSERT_GT(ns, 0);
        s->subscriptionId = subscribeToCounter(*s, ns);
        ASSERT_NE(s->subscriptionId, 0u);
        // Three chains, so that requests are still pending while one callback sleeps.
        for (int p = 0; p < 3; ++p)
            ASSERT_EQ(s->publish(), OpcUa_Good);
        // Moves only the pointer; the Subscriber keeps the address already given to the callbacks.
        subscribers.push_back(std::move(s));
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (auto& s : subscribers) {
        for (int t = 0; t < 2; ++t) {
            Subscriber* sub = s.get();
            readers.emplace_back([sub, &stop] {
                while (!stop) {
                    OpcUa_DataValue v;
                    if (readValue(sub->session, numericId(0, 2258), &v) != OpcUa_Good)
                        sub->readFailures++;
                    OpcUa_DataValue_Clear(&v);
                    sub->reads++;
                }
            });
        }
    }
    // every channel renews its token at least once meanwhile (lifetime 5 s)
    auto end = Clock::now() + std::chrono::seconds(20);
    for (auto& s : subscribers) {
        // All channels share one deadline: if the first takes 4 s, the next has at most 16 s.
        // Clamped at 0 once it has passed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        EXPECT_TRUE(s->channel.log.waitFor(eOpcUa_Channel_Event_Renewed, 1, static_cast<int>(std::max<long>(left, 0))))
            << s->security.label();
    }
    // Then enough traffic on every channel: waited for, not a span of time (a loaded machine reads
    // less in it).
    const auto enough = [&] {
        // The same thresholds as the expectations below; change them together.
        for (auto& s : subscribers) {
            if (s->reads.load() <= 20 || s->publishes.load() <= 5 || s->dataChanges.load() == 0)
                return false;
        }
        return true;
    };
    const auto until = Clock::now() + std::chrono::seconds(60);
    // Running out of time is no failure here; the expectations below then name the channel that
    // fell short.
    while (!enough() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The readers end before any session closes, or their last reads would count as failures.
    stop = true;
    for (auto& t : readers)
        t.join();

    for (auto& s : subscribers) {
        s->stop();
        EXPECT_EQ(s->readFailures.load(), 0) << s->security.label();
        EXPECT_GT(s->reads.load(), 20) << s->security.label();
        EXPECT_GT(s->publishes.load(), 5) << s->security.label();
        EXPECT_GT(s->dataChanges.load(), 0) << s->security.label();
        EXPECT_EQ(s->publishFailures.load(), 0) << s->security.label();
        EXPECT_EQ(s->channel.log.count(eOpcUa_Channel_Event_Disconnected), 0) << s->security.label();
    }
    // closing the sessions ends the outstanding publishes; Delete waits for their callbacks
    for (auto& s : subscribers)
        EXPECT_EQ(s->session.close(), OpcUa_Good);
    for (auto& s : subscribers) {
        OpcUa_Channel_Delete(&s->channel.handle);
        EXPECT_EQ(s->outstanding.load(), 0);
    }
}

}  // namespace
