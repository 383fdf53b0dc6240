// The end of a subscription against a fake server that controls the order of the answers: a
// Publish response the server sent just before it handled DeleteSubscriptions, and a
// subscription the server ended itself. Each subscription is deleted at most once, its end is
// reported once, no notification reaches a subscription that is going away, and a subscription
// whose id the server handed out again is deleted neither under its callback nor on the server.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <opcua_statuscodes.h>
#include "subscription_peer.h"

using namespace kestrova::test::fake;
using namespace livetest;

namespace {

// A response of the subscription with one message, its number listed as available.
Bytes publishOne(const SubscriptionPeer::Request& publish, uint32_t sequenceNumber, Notification kind,
                 uint32_t valueOrStatus)
{
    return publishResponse(publish.handle, kFakeSubscriptionId, notificationMessage(sequenceNumber, kind, valueOrStatus),
                           {sequenceNumber}, publish.acknowledgements);
}

using SubscriptionEnd = FakeSubscriptionTest;

} // namespace

// The server answers a Publish for the subscription as soon as the delete arrives, and the
// delete's answer 20 ms later: the response is dropped, the delete is the only one.
TEST_F(SubscriptionEnd, PublishResponseOvertakingTheDeleteIsDroppedWithoutSecondDelete)
{
    server->onDelete = [](SubscriptionPeer& self, int fd, const SubscriptionPeer::Request& request) {
        SubscriptionPeer::Request publish{};
        {
            std::lock_guard<std::mutex> lock(self.mutex);
            ASSERT_FALSE(self.publishes.empty());
            publish = self.publishes.front();
            self.publishes.pop_front();
        }
        self.send(fd, publish.requestId, publishOne(publish, 1, Notification::DataChange, 42));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        self.send(fd, request.requestId, deleteResponse(request.handle, OpcUa_Good));
    };
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(2u, publishCount());

    const UaStatus result = deleteSubscription();
    EXPECT_EQ(OpcUa_Good, result.statusCode()) << result.displayText().utf8Text();
    EXPECT_EQ(nullptr, subscription);

    // The late response ends its request; a second delete would be sent before that.
    ASSERT_TRUE(waitForPublishCount(1));
    d->waitForCallbackJobs();
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        EXPECT_EQ(std::vector<uint32_t>{kFakeSubscriptionId}, server->deletedIds);
    }
    EXPECT_TRUE(recorder->changes().empty()) << "no notification for a subscription being deleted";
    EXPECT_TRUE(recorder->statusChanges().empty());
    UaMutexGuard guard(&d->sessionMutex);
    EXPECT_TRUE(d->pendingAcknowledgements.empty()) << "nothing acknowledged after the delete";
    EXPECT_TRUE(d->subscriptionsById.empty());
    EXPECT_EQ(0u, d->subscriptionCount);
}

// The server ends the subscription (expired, closed) and a response for it follows: its
// callback hears the end once, nothing further is delivered, and neither the session nor the
// application's delete afterwards send DeleteSubscriptions.
TEST_F(SubscriptionEnd, SubscriptionEndedByTheServerIsReportedOnceAndNeverDeleted)
{
    const OpcUa_StatusCode endings[] = {OpcUa_BadTimeout, OpcUa_BadSubscriptionIdInvalid};
    for (OpcUa_StatusCode ending : endings)
    {
        SCOPED_TRACE(ending);
        reset();
        int answered = 0;
        server->onPublish = [&](SubscriptionPeer& self, int fd, const SubscriptionPeer::Request&) {
            std::lock_guard<std::mutex> lock(self.mutex);
            // Both requests outstanding, then the end and a message behind it.
            if (self.publishes.size() < 2 || answered > 0)
                return;
            for (; answered < 2; answered++)
            {
                SubscriptionPeer::Request publish = self.publishes.front();
                self.publishes.pop_front();
                self.send(fd, publish.requestId,
                          publishOne(publish, answered + 1,
                                     answered == 0 ? Notification::StatusChange : Notification::DataChange,
                                     answered == 0 ? ending : 5));
            }
        };
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForPublishCount(0));
        d->waitForCallbackJobs();

        EXPECT_EQ(std::vector<OpcUa_StatusCode>{ending}, recorder->statusChanges());
        EXPECT_TRUE(recorder->changes().empty());
        {
            UaMutexGuard guard(&d->sessionMutex);
            EXPECT_TRUE(d->subscriptionsById.empty());
            EXPECT_EQ(0u, d->subscriptionCount);
            EXPECT_TRUE(d->pendingAcknowledgements.empty());
        }

        const UaStatus result = deleteSubscription();
        EXPECT_TRUE(result.isGood()) << result.displayText().utf8Text();
        EXPECT_EQ(0u, server->deletes());
        EXPECT_EQ(1u, recorder->statusChanges().size());
        stop();
    }
}

// The server dropped the subscription without a word (its lifetime ran out while no Publish was
// there to tell): a Publish is refused with BadNoSubscription, the session asks which
// subscriptions are left and reports this one's end once; the delete afterwards is Good and
// sends nothing.
TEST_F(SubscriptionEnd, SubscriptionTheServerDroppedSilentlyIsReportedOnceAndNeverDeleted)
{
    server->onPublish = [](SubscriptionPeer& self, int fd, const SubscriptionPeer::Request&) {
        std::lock_guard<std::mutex> lock(self.mutex);
        while (!self.publishes.empty())
        {
            SubscriptionPeer::Request publish = self.publishes.front();
            self.publishes.pop_front();
            self.send(fd, publish.requestId, serviceFault(publish.handle, OpcUa_BadNoSubscription));
        }
    };
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForPublishCount(0));
    d->waitForCallbackJobs();

    EXPECT_EQ(std::vector<OpcUa_StatusCode>{OpcUa_BadSubscriptionIdInvalid}, recorder->statusChanges());
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        EXPECT_LE(1, server->setPublishingModes);
    }
    {
        UaMutexGuard guard(&d->sessionMutex);
        EXPECT_TRUE(d->subscriptionsById.empty());
        EXPECT_EQ(0u, d->subscriptionCount);
    }
    const UaStatus result = deleteSubscription();
    EXPECT_TRUE(result.isGood()) << result.displayText().utf8Text();
    EXPECT_EQ(0u, server->deletes());
    EXPECT_EQ(1u, recorder->statusChanges().size());
}

// The server hands the id of the live subscription to a new one: the older hears
// BadUnexpectedError once. While that callback runs the older cannot be deleted under it (the
// delete hands it to the pool); deleted after the newer took the id, it neither tells the
// server nor drops what is pending for the newer one under the same id.
TEST_F(SubscriptionEnd, SubscriptionWhoseIdWasHandedOutAgainIsNotDeletedUnderItsCallback)
{
    for (bool duringCallback : {true, false})
    {
        SCOPED_TRACE(duringCallback ? "deleted during its callback" : "deleted after the newer took the id");
        reset();
        std::atomic<bool> inCallback{false};
        std::atomic<bool> deleteReturned{false};
        recorder->onStatusChange = [&] {
            inCallback = true;
            for (int i = 0; i < 3000 && duringCallback && !deleteReturned; i++)
                sleepMs(10);
        };
        start();
        ASSERT_FALSE(HasFatalFailure());

        SubscriptionRecorder newerRecorder;
        newerRecorder.subscriptionHandle = 4;
        UaSubscription* newer = nullptr;
        UaStatus created;
        std::thread creator([&] {
            UaSession handle(d);
            ServiceSettings settings;
            settings.CallTimeout = 10000;
            SubscriptionParameters parameters;
            created = handle.createSubscription(settings, &newerRecorder, 4, parameters, OpcUa_True, &newer);
        });
        for (int i = 0; i < 3000 && !inCallback; i++)
            sleepMs(10);
        ASSERT_TRUE(inCallback) << "the older subscription hears of its end";
        if (!duringCallback)
        {
            creator.join();
            UaMutexGuard guard(&d->sessionMutex);
            d->pendingAcknowledgements.push_back(OpcUa_SubscriptionAcknowledgement{kFakeSubscriptionId, 5});
        }

        // The handles go before the session (stop()).
        auto deleteOne = [this](UaSubscription** which, OpcUa_Int32 waitTime) {
            UaSession handle(d);
            ServiceSettings settings;
            settings.CallTimeout = 10000;
            return handle.deleteSubscription(settings, which, waitTime);
        };
        const UaStatus deleted = deleteOne(&subscription, 100);
        deleteReturned = true;
        if (duringCallback)
            creator.join();

        EXPECT_EQ(duringCallback ? OpcUa_GoodCompletesAsynchronously : OpcUa_Good, deleted.statusCode())
            << deleted.displayText().utf8Text();
        EXPECT_EQ(nullptr, subscription);
        EXPECT_EQ(std::vector<OpcUa_StatusCode>{OpcUa_BadUnexpectedError}, recorder->statusChanges());
        ASSERT_EQ(OpcUa_Good, created.statusCode()) << created.displayText().utf8Text();
        ASSERT_NE(nullptr, newer);
        EXPECT_EQ(0u, server->deletes()) << "the id on the server is the newer subscription's";
        {
            UaMutexGuard guard(&d->sessionMutex);
            ASSERT_EQ(1u, d->subscriptionsById.count(kFakeSubscriptionId));
            EXPECT_EQ(UaSubscriptionPrivate::of(newer), d->subscriptionsById[kFakeSubscriptionId]);
            EXPECT_EQ(1u, d->subscriptionCount);
            EXPECT_FALSE(d->isEndedSubscription(kFakeSubscriptionId));
            if (!duringCallback)
            {
                EXPECT_EQ(1u, d->pendingAcknowledgements.size()) << "the newer subscription's acknowledgement stays";
            }
        }
        EXPECT_TRUE(deleteOne(&newer, 10000).isGood());
        EXPECT_EQ(1u, server->deletes());
        stop();
    }
}

// Publish responses for a subscription id the session does not know: nothing is delivered or
// acknowledged; the id is deleted on the server once (a second response for it sends no second
// delete), but not while a CreateSubscription is running (the response may be that new one's).
TEST_F(SubscriptionEnd, ResponsesForAnUnknownSubscriptionId)
{
    const uint32_t unknownId = kFakeSubscriptionId + 22;
    struct Row
    {
        const char* name;
        bool creating;
        int responses;
        std::vector<uint32_t> deleted;
    };
    const Row rows[] = {
        {"deleted once", false, 2, {unknownId}},
        {"kept while a subscription is being created", true, 1, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        reset();
        start(2);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(server->waitForPublishes(2));
        if (row.creating)
        {
            UaMutexGuard guard(&d->sessionMutex);
            d->subscriptionsBeingCreated++;
        }
        for (int i = 0; i < row.responses; i++)
        {
            std::lock_guard<std::mutex> lock(server->mutex);
            const SubscriptionPeer::Request publish = server->publishes.front();
            server->publishes.pop_front();
            server->send(server->connection(), publish.requestId,
                         publishResponse(publish.handle, unknownId,
                                         notificationMessage((uint32_t)i + 1, Notification::DataChange, 5),
                                         {(uint32_t)i + 1}, publish.acknowledgements));
        }
        ASSERT_TRUE(waitForPublishCount(2 - (OpcUa_UInt32)row.responses));
        d->waitForCallbackJobs();
        {
            std::lock_guard<std::mutex> lock(server->mutex);
            EXPECT_EQ(row.deleted, server->deletedIds);
        }
        EXPECT_TRUE(recorder->changes().empty());
        EXPECT_TRUE(recorder->statusChanges().empty());
        {
            UaMutexGuard guard(&d->sessionMutex);
            EXPECT_TRUE(d->pendingAcknowledgements.empty());
            EXPECT_EQ(1u, d->subscriptionsById.count(kFakeSubscriptionId));
            if (row.creating)
                d->subscriptionsBeingCreated--;
        }
        stop();
    }
}
