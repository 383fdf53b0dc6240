// Subscriptions against a fake server: the notification limit sent with CreateSubscription, and
// TransferSubscriptions after a reconnect answered as each case says: an answer that does not fit the ids loses every subscription, a refused id loses only its
// subscription, and a session without subscriptions sends no request. The session thread does
// not run: the test makes the one transfer itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <opcua_statuscodes.h>
#include "fakepeer.h"
#include "live_fixture.h"
#include "subscription_peer.h"
#include "uasession_p.h"

using namespace kestrova::test::fake;
using namespace UaClientSdk;

namespace {

struct Plan
{
    uint32_t serviceResult = 0;
    int resultsLess = 0;         // results fewer than ids
    uint32_t refusedIndex = ~0u; // this id's result is BadSubscriptionIdInvalid
};

void serveTransfer(int fd, Plan plan, std::atomic<int>* transfers)
{
    readMessage(fd);
    sendAll(fd, ack());
    if (!openChannel(fd))
        return;
    uint32_t sequence = 1;
    for (;;)
    {
        Bytes m = readMessage(fd);
        if (m.size() < 28)
            return;
        if (std::memcmp(m.data(), "MSG", 3) != 0)
            continue;
        const uint8_t* body = &m[24];
        const uint32_t requestId = get32(&m[20]);
        const uint32_t handle = requestHandle(body);
        if (typeOf(body) != 841)
        {
            sendAll(fd, msgChunk('F', kChannelId, ++sequence, requestId,
                                 serviceFault(handle, OpcUa_BadServiceUnsupported)));
            continue;
        }
        (*transfers)++;
        const uint32_t ids = get32(body + afterRequestHeader(body));
        const uint32_t answered = ids - (uint32_t)plan.resultsLess;
        Bytes b;
        responseHeader(b, 844, handle, plan.serviceResult);
        if (plan.serviceResult != 0)
        {
            put32(b, 0xFFFFFFFFu);
        }
        else
        {
            put32(b, answered);
            for (uint32_t i = 0; i < answered; i++)
            {
                put32(b, i == plan.refusedIndex ? OpcUa_BadSubscriptionIdInvalid : 0);
                put32(b, 0xFFFFFFFFu); // no available sequence numbers
            }
        }
        put32(b, 0xFFFFFFFFu); // diagnostic infos
        sendAll(fd, msgChunk('F', kChannelId, ++sequence, requestId, b));
    }
}

class EndRecorder : public UaSubscriptionCallback
{
public:
    void subscriptionStatusChanged(OpcUa_UInt32 handle, const UaStatus& status) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        told[handle].push_back(status.statusCode());
    }
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&) override {}
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override {}
    std::mutex mutex;
    std::map<OpcUa_UInt32, std::vector<OpcUa_StatusCode>> told;
};

} // namespace

TEST(Transfer, EachAnswerKeepsOrLosesTheSubscriptionsByTheRule)
{
    sessiontest::initStack();
    struct Row
    {
        const char* what;
        int subscriptions;
        Plan plan;
        int transfers;
        std::vector<OpcUa_UInt32> lost; // client handles told BadSubscriptionIdInvalid
    };
    const OpcUa_StatusCode sound = 0;
    const Row rows[] = {
        {"no subscriptions", 0, Plan{}, 0, {}},
        {"all three transferred", 3, Plan{}, 1, {}},
        {"one result less", 3, Plan{sound, 1, ~0u}, 1, {1, 2, 3}},
        {"no results", 3, Plan{sound, 3, ~0u}, 1, {1, 2, 3}},
        {"service refused", 3, Plan{OpcUa_BadServiceUnsupported, 0, ~0u}, 1, {1, 2, 3}},
        {"second of three refused", 3, Plan{sound, 0, 1}, 1, {2}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::atomic<int> transfers{0};
        const Plan plan = row.plan;
        FakePeer peer([plan, &transfers](int fd) { serveTransfer(fd, plan, &transfers); });
        EndRecorder recorder;
        UaSessionPrivate* d = new UaSessionPrivate();
        d->endpointUrl = UaString(peer.url().c_str());
        ASSERT_TRUE(d->connectChannel().isGood());
        std::vector<UaSubscription*> subscriptions;
        {
            UaMutexGuard guard(&d->sessionMutex);
            d->active = true;
            d->status = UaClient::Connected;
            for (int i = 0; i < row.subscriptions; i++)
            {
                UaSubscription* subscription = new UaSubscription(SubscriptionParameters());
                UaSubscriptionPrivate* sp = UaSubscriptionPrivate::of(subscription);
                sp->subscriptionId = 100 + (OpcUa_UInt32)i;
                sp->clientSubscriptionHandle = 1 + (OpcUa_UInt32)i;
                sp->callback = &recorder;
                sp->session = d;
                d->subscriptionsById[sp->subscriptionId] = sp;
                subscriptions.push_back(subscription);
                // A message received before the connection broke, not yet acknowledged.
                OpcUa_SubscriptionAcknowledgement acknowledgement;
                acknowledgement.SubscriptionId = sp->subscriptionId;
                acknowledgement.SequenceNumber = 5;
                d->pendingAcknowledgements.push_back(acknowledgement);
            }
            d->subscriptionCount = (OpcUa_UInt32)row.subscriptions;
        }
        d->doTransferSubscriptionAfterReconnect();
        EXPECT_EQ(row.transfers, transfers.load());
        {
            UaMutexGuard guard(&d->sessionMutex);
            const OpcUa_UInt32 kept = (OpcUa_UInt32)(row.subscriptions - (int)row.lost.size());
            EXPECT_EQ(kept, d->subscriptionCount);
            EXPECT_EQ((size_t)kept, d->subscriptionsById.size());
            // Acknowledgements go out only for subscriptions the session still has (one of a lost
            // subscription would only be refused and make the session probe its subscriptions).
            std::vector<OpcUa_UInt32> acknowledged;
            for (const OpcUa_SubscriptionAcknowledgement& a : d->pendingAcknowledgements)
            {
                acknowledged.push_back(a.SubscriptionId);
            }
            std::vector<OpcUa_UInt32> expected;
            for (const auto& entry : d->subscriptionsById)
            {
                expected.push_back(entry.first);
            }
            EXPECT_EQ(expected, acknowledged);
            d->subscriptionsById.clear();
            d->active = false;
        }
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            for (OpcUa_UInt32 handle = 1; handle <= (OpcUa_UInt32)row.subscriptions; handle++)
            {
                const bool lost = std::find(row.lost.begin(), row.lost.end(), handle) != row.lost.end();
                EXPECT_EQ(lost ? std::vector<OpcUa_StatusCode>{OpcUa_BadSubscriptionIdInvalid}
                               : std::vector<OpcUa_StatusCode>{},
                          recorder.told[handle])
                    << "subscription " << handle;
            }
        }
        for (UaSubscription* subscription : subscriptions)
        {
            delete subscription;
        }
        d->decrementRefCount();
    }
}

namespace {
using RepublishAfterReconnect = livetest::FakeSubscriptionTest;
}

// A subscription that the server no longer knows when its messages are fetched again is ended,
// and takes its pending acknowledgements with it.
TEST_F(RepublishAfterReconnect, ASubscriptionTheServerNoLongerKnowsTakesItsAcknowledgementsAlong)
{
    server->onRepublish = [](livetest::SubscriptionPeer& self, int fd,
                             const livetest::SubscriptionPeer::Request& request, uint32_t) {
        self.send(fd, request.requestId, serviceFault(request.handle, OpcUa_BadSubscriptionIdInvalid));
    };
    start(1, 4);
    {
        UaMutexGuard guard(&d->sessionMutex);
        OpcUa_SubscriptionAcknowledgement acknowledgement;
        acknowledgement.SubscriptionId = livetest::kFakeSubscriptionId;
        acknowledgement.SequenceNumber = 4;
        d->pendingAcknowledgements.push_back(acknowledgement);
    }
    d->doRepublishAfterReconnect();
    EXPECT_EQ(std::vector<OpcUa_StatusCode>{OpcUa_BadSubscriptionIdInvalid}, recorder->statusChanges());
    UaMutexGuard guard(&d->sessionMutex);
    EXPECT_TRUE(d->subscriptionsById.empty());
    EXPECT_TRUE(d->pendingAcknowledgements.empty());
}

namespace {
using SubscriptionCreate = livetest::FakeSubscriptionTest;
}

// MaxNotificationsPerPublish 0 (no limit asked) or above the array length in force is sent as that
// length; a value within it as it is.
TEST_F(SubscriptionCreate, NotificationLimitIsSentWithinTheArrayLength)
{
    start();
    OpcUa_UInt32 maxArrayLength;
    {
        UaMutexGuard guard(&d->sessionMutex);
        maxArrayLength = d->maxArrayLength;
    }
    ASSERT_GT(maxArrayLength, 500u);
    const OpcUa_UInt32 asked[] = {0, maxArrayLength + 1, 100000, 500, maxArrayLength};
    const OpcUa_UInt32 sent[] = {maxArrayLength, maxArrayLength, maxArrayLength, 500, maxArrayLength};
    UaSession handle(d);
    for (size_t i = 0; i < sizeof(asked) / sizeof(asked[0]); i++)
    {
        SCOPED_TRACE(asked[i]);
        server->createdId = 200 + (uint32_t)i;
        livetest::SubscriptionRecorder created;
        SubscriptionParameters parameters;
        parameters.maxNotificationsPerPublish = asked[i];
        ServiceSettings settings;
        settings.CallTimeout = 10000;
        UaSubscription* subscription = nullptr;
        ASSERT_TRUE(handle.createSubscription(settings, &created, 10 + (OpcUa_UInt32)i, parameters, OpcUa_True,
                                              &subscription)
                        .isGood());
        {
            std::lock_guard<std::mutex> lock(server->mutex);
            ASSERT_EQ(i + 1, server->maxNotifications.size());
            EXPECT_EQ(sent[i], server->maxNotifications.back());
        }
        // The fake answers only its first delete Good; the result does not matter here.
        handle.deleteSubscription(settings, &subscription, 10000);
    }
}

namespace {
using Recovery = livetest::FakeSubscriptionTest;
}

// What a reconnect fetches again and what it asks the server about, one case per row: the numbers
// Republish asks for (from the one after the last received, 1 after the highest and before the
// first), the messages it delivers and acknowledges, and the SetPublishingMode probe of the
// enabled and the disabled subscriptions after a BadNoSubscription.
TEST_F(Recovery, RepublishNumbersAndTheProbeOfWhatTheServerStillHas)
{
    using Acknowledgements = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Row
    {
        const char* name;
        OpcUa_UInt32 last;                     // last number received before the break
        std::map<uint32_t, uint32_t> held;     // number asked -> number the server answers with
        std::vector<uint32_t> republished;     // numbers asked for, in order
        std::vector<double> delivered;         // values delivered, in order
        OpcUa_UInt32 lastAfter;
    };
    const Row rows[] = {
        {"nothing received yet", 0, {}, {1}, {}, 0},
        {"the highest number received", 0xFFFFFFFFu, {{1, 1}}, {1, 2}, {1}, 1},
        {"two messages held", 4, {{5, 5}, {6, 6}}, {5, 6, 7}, {5, 6}, 6},
        {"an answer with another number", 4, {{5, 9}}, {5}, {}, 4},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        reset();
        const std::map<uint32_t, uint32_t> held = row.held;
        server->onRepublish = [held](livetest::SubscriptionPeer& self, int fd,
                                     const livetest::SubscriptionPeer::Request& request, uint32_t sequenceNumber) {
            const auto found = held.find(sequenceNumber);
            if (found == held.end())
            {
                self.send(fd, request.requestId, serviceFault(request.handle, OpcUa_BadMessageNotAvailable));
                return;
            }
            self.send(fd, request.requestId,
                      republishResponse(request.handle,
                                        notificationMessage(found->second, Notification::DataChange, found->second)));
        };
        start(1, row.last);
        ASSERT_FALSE(HasFatalFailure());
        {
            UaMutexGuard guard(&d->sessionMutex);
            d->pendingAcknowledgements.clear();
        }
        d->doRepublishAfterReconnect();
        d->waitForCallbackJobs();
        {
            std::lock_guard<std::mutex> lock(server->mutex);
            EXPECT_EQ(row.republished, server->republished);
        }
        EXPECT_EQ(row.delivered, recorder->values(1));
        EXPECT_TRUE(recorder->statusChanges().empty());
        Acknowledgements pending;
        {
            UaMutexGuard guard(&d->sessionMutex);
            for (const OpcUa_SubscriptionAcknowledgement& a : d->pendingAcknowledgements)
                pending.emplace_back(a.SubscriptionId, a.SequenceNumber);
        }
        Acknowledgements expected;
        for (double value : row.delivered)
            expected.emplace_back(livetest::kFakeSubscriptionId, (uint32_t)value);
        EXPECT_EQ(expected, pending);
        EXPECT_EQ(row.lastAfter, sp->lastSequenceNumber);
        stop();
    }

    // The probe: one SetPublishingMode for the enabled subscriptions (true), one for the disabled
    // ones (false); a Bad result ends its subscription, a Good one keeps it.
    for (OpcUa_StatusCode answer : {OpcUa_BadSubscriptionIdInvalid, OpcUa_Good})
    {
        SCOPED_TRACE(answer == OpcUa_Good ? "both still there" : "both gone");
        reset();
        server->setPublishingModeResult = answer;
        start(1);
        ASSERT_FALSE(HasFatalFailure());
        livetest::SubscriptionRecorder disabledRecorder;
        disabledRecorder.subscriptionHandle = 4;
        UaSubscription* disabled = new UaSubscription(SubscriptionParameters());
        UaSubscriptionPrivate* dp = UaSubscriptionPrivate::of(disabled);
        dp->subscriptionId = livetest::kFakeSubscriptionId + 1;
        dp->clientSubscriptionHandle = 4;
        dp->callback = &disabledRecorder;
        dp->session = d;
        dp->publishingEnabled = false;
        {
            UaMutexGuard guard(&d->sessionMutex);
            d->subscriptionsById[dp->subscriptionId] = dp;
            d->subscriptions.push_back(disabled);
            d->subscriptionCount = 2;
        }
        d->verifySubscriptions();
        d->waitForCallbackJobs();
        {
            std::lock_guard<std::mutex> lock(server->mutex);
            EXPECT_EQ((std::vector<std::pair<bool, uint32_t>>{{true, 1}, {false, 1}}), server->publishingModeRequests);
        }
        const std::vector<OpcUa_StatusCode> told =
            answer == OpcUa_Good ? std::vector<OpcUa_StatusCode>{} : std::vector<OpcUa_StatusCode>{answer};
        EXPECT_EQ(told, recorder->statusChanges());
        EXPECT_EQ(told, disabledRecorder.statusChanges());
        {
            UaMutexGuard guard(&d->sessionMutex);
            EXPECT_EQ(answer == OpcUa_Good ? 2u : 0u, d->subscriptionsById.size());
        }
        stop();
    }
}
