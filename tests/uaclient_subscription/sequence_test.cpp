// Sequence numbers of a subscription's messages against a fake server that sends the answers in
// the order a test needs: messages whose responses overtook each other on the client's threads,
// the first message of a subscription among them, a message that never came and one that came
// twice. Every message is delivered once, in sequence order, and acknowledged once; what cannot
// be fetched again is reported missing.
#include <algorithm>
#include <chrono>
#include <thread>

#include <opcua_statuscodes.h>
#include "subscription_peer.h"

using namespace kestrova::test::fake;
using namespace livetest;

namespace {

using Acknowledgements = std::vector<std::pair<uint32_t, uint32_t>>;

class SequenceNumbers : public FakeSubscriptionTest
{
protected:
    // The message of one number: a data change whose value is the number.
    static Bytes message(uint32_t sequenceNumber)
    {
        return notificationMessage(sequenceNumber, Notification::DataChange, sequenceNumber);
    }
    // Republish answered with the message asked for, as a server that still holds it.
    void republishAnswersTheMessage()
    {
        server->onRepublish = [](SubscriptionPeer& self, int fd, const SubscriptionPeer::Request& request,
                                 uint32_t sequenceNumber) {
            self.send(fd, request.requestId, republishResponse(request.handle, message(sequenceNumber)));
        };
    }
    // Once the answered responses are handled: the acknowledgements the next Publish requests
    // carry, sorted. (The test answers from its own thread once start() has sent the first
    // requests, so no other request goes out meanwhile.)
    Acknowledgements acknowledgementsSent(OpcUa_UInt32 requests)
    {
        EXPECT_TRUE(waitForPublishCount(0));
        d->waitForCallbackJobs();
        d->beginPublish(false);
        for (int i = 0; i < 1000 && server->outstandingPublishes() < requests; i++)
            sleepMs(10);
        EXPECT_EQ(requests, server->outstandingPublishes());
        Acknowledgements sent = server->acknowledgements();
        std::sort(sent.begin(), sent.end());
        return sent;
    }
    std::vector<uint32_t> republished()
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        return server->republished;
    }
};

} // namespace

// The server sends two messages in order, but the second one's response is handled first (here:
// it is sent first, the first one 50 ms later). The second waits for the first, with or without
// a keep-alive that announced the first number, and across the wrap of the numbers.
TEST_F(SequenceNumbers, MessagesWhoseResponsesOvertookEachOtherAreDeliveredInOrderAndAcknowledgedOnce)
{
    struct Case
    {
        const char* name;
        OpcUa_UInt32 last;  // before the first message
        bool keepAliveFirst;
        uint32_t first;
        uint32_t second;
    };
    const Case cases[] = {
        {"keep-alive announcing 1, then 2 before 1", 0, true, 1, 2},
        {"2 before 1 without keep-alive", 0, false, 1, 2},
        {"1 before 0xFFFFFFFF", 0xFFFFFFFEu, false, 0xFFFFFFFFu, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        const OpcUa_UInt32 requests = c.keepAliveFirst ? 3 : 2;
        republishAnswersTheMessage();  // in case the machine is slow enough for the gap wait to run out
        start(requests, c.last);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(server->waitForPublishes(requests));
        {
            std::lock_guard<std::mutex> lock(server->mutex);
            const int fd = server->connection();
            if (c.keepAliveFirst)
                server->answerPublish(fd, notificationMessage(c.first, Notification::KeepAlive), {});
            server->answerPublish(fd, message(c.second), {c.first, c.second});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            server->answerPublish(fd, message(c.first), {c.first, c.second});
        }

        const Acknowledgements sent = acknowledgementsSent(requests);
        EXPECT_EQ((std::vector<double>{double(c.first), double(c.second)}), recorder->values(1));
        EXPECT_TRUE(recorder->missing().empty());
        Acknowledgements expected{{kFakeSubscriptionId, c.first}, {kFakeSubscriptionId, c.second}};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, sent);
        EXPECT_EQ(c.second, sp->lastSequenceNumber);
        EXPECT_EQ(c.keepAliveFirst ? 1 : 0, recorder->keepAlives());
        stop();
    }
}

// Message 1 never comes: message 2 waits for it, then asks for it with Republish. A server that
// still has it sends it (delivered before 2); one that has not gets it reported missing, and 2
// is delivered after the report.
TEST_F(SequenceNumbers, MessageThatNeverCameIsFetchedWithRepublishOrReportedMissing)
{
    for (bool serverHasIt : {true, false})
    {
        SCOPED_TRACE(serverHasIt ? "Republish returns the message" : "Republish: BadMessageNotAvailable");
        reset();
        if (serverHasIt)
            republishAnswersTheMessage();
        start(2);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(server->waitForPublishes(2));
        {
            std::lock_guard<std::mutex> lock(server->mutex);
            server->answerPublish(server->connection(), message(2), {1, 2});
        }
        ASSERT_TRUE(waitForPublishCount(1));
        d->waitForCallbackJobs();

        EXPECT_EQ(std::vector<uint32_t>{1}, republished());
        if (serverHasIt)
        {
            EXPECT_EQ((std::vector<double>{1, 2}), recorder->values(1));
            EXPECT_TRUE(recorder->missing().empty());
        }
        else
        {
            EXPECT_EQ((std::vector<double>{2}), recorder->values(1));
            EXPECT_EQ((std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>>{{0, 2}}), recorder->missing());
        }
        EXPECT_EQ(2u, sp->lastSequenceNumber);
        // Still in the session: the next Publish request carries them.
        Acknowledgements pending;
        {
            UaMutexGuard guard(&d->sessionMutex);
            for (const OpcUa_SubscriptionAcknowledgement& a : d->pendingAcknowledgements)
                pending.emplace_back(a.SubscriptionId, a.SequenceNumber);
        }
        std::sort(pending.begin(), pending.end());
        if (serverHasIt)
            EXPECT_EQ((Acknowledgements{{kFakeSubscriptionId, 1}, {kFakeSubscriptionId, 2}}), pending);
        else
            EXPECT_EQ((Acknowledgements{{kFakeSubscriptionId, 2}}), pending);
        stop();
    }
}

// The server sends message 1 twice: it is delivered and acknowledged once.
TEST_F(SequenceNumbers, MessageSentTwiceIsDeliveredAndAcknowledgedOnce)
{
    start(2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(server->waitForPublishes(2));
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        server->answerPublish(server->connection(), message(1), {1});
        server->answerPublish(server->connection(), message(1), {1});
    }

    const Acknowledgements sent = acknowledgementsSent(2);
    EXPECT_EQ((std::vector<double>{1}), recorder->values(1));
    EXPECT_EQ((Acknowledgements{{kFakeSubscriptionId, 1}}), sent);
    EXPECT_TRUE(recorder->missing().empty());
    EXPECT_TRUE(republished().empty());
}
