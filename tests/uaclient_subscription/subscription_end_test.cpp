// The end of a subscription against a fake server that controls the order of the answers: a
// Publish response the server sent just before it handled DeleteSubscriptions, and a
// subscription the server ended itself. Each subscription is deleted at most once, its end is
// reported once, and no notification reaches a subscription that is going away.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <opcua_statuscodes.h>
#include "fakepeer.h"
#include "live_fixture.h"
#include "uasession_p.h"

using namespace kestrova::test::fake;
using namespace livetest;

namespace {

const uint32_t kSubscriptionId = 77;

uint16_t typeOf(const uint8_t* body)
{
    return (body[0] & 0x0F) == 1 ? static_cast<uint16_t>(body[2] | (body[3] << 8)) : 0;
}

// Offset of the service parameters behind the request header of a body.
size_t afterRequestHeader(const uint8_t* body)
{
    size_t p = nodeIdSize(body);
    p += nodeIdSize(body + p);  // authentication token
    p += 8 + 4 + 4;             // timestamp, handle, return diagnostics
    uint32_t audit = get32(body + p);
    p += 4 + (audit == 0xFFFFFFFFu ? 0 : audit);
    p += 4;                     // timeout hint
    p += nodeIdSize(body + p);  // additional header
    if (body[p++] != 0)
        p += 4 + get32(body + p);
    return p;
}

void responseHeader(Bytes& b, uint16_t type, uint32_t handle, uint32_t serviceResult = 0)
{
    b.insert(b.end(), {0x01, 0x00, static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8)});
    b.insert(b.end(), 8, 0);  // timestamp
    put32(b, handle);
    put32(b, serviceResult);
    b.push_back(0);           // diagnostics
    put32(b, 0xFFFFFFFFu);    // string table
    b.insert(b.end(), {0, 0, 0});
}

// A PublishResponse for the subscription: one message with a data change (value) or a status
// change (status), the sequence number listed as available.
Bytes publishResponse(uint32_t handle, uint32_t sequenceNumber, bool statusChange, uint32_t valueOrStatus,
                      uint32_t acknowledgements)
{
    Bytes b;
    responseHeader(b, 829, handle);
    put32(b, kSubscriptionId);
    put32(b, 1);
    put32(b, sequenceNumber);
    b.push_back(0);  // more notifications
    put32(b, sequenceNumber);
    b.insert(b.end(), 8, 0);  // publish time
    put32(b, 1);
    Bytes notification;
    if (statusChange)
    {
        b.insert(b.end(), {0x01, 0x00, 0x34, 0x03, 0x01});  // StatusChangeNotification
        put32(notification, valueOrStatus);
        notification.push_back(0);  // diagnostic info
    }
    else
    {
        b.insert(b.end(), {0x01, 0x00, 0x2B, 0x03, 0x01});  // DataChangeNotification
        put32(notification, 1);
        put32(notification, 1);     // client handle
        notification.push_back(0x01);
        notification.push_back(7);  // UInt32
        put32(notification, valueOrStatus);
        put32(notification, 0xFFFFFFFFu);
    }
    put32(b, static_cast<uint32_t>(notification.size()));
    b.insert(b.end(), notification.begin(), notification.end());
    put32(b, acknowledgements);
    for (uint32_t i = 0; i < acknowledgements; i++)
        put32(b, 0);
    put32(b, 0xFFFFFFFFu);
    return b;
}

// A ServiceFault with the given result (a Publish without subscription).
Bytes serviceFault(uint32_t handle, uint32_t result)
{
    Bytes b;
    responseHeader(b, 397, handle, result);
    return b;
}

// A SetPublishingModeResponse with one result per subscription asked about.
Bytes setPublishingModeResponse(uint32_t handle, uint32_t count, uint32_t result)
{
    Bytes b;
    responseHeader(b, 802, handle);
    put32(b, count);
    for (uint32_t i = 0; i < count; i++)
        put32(b, result);
    put32(b, 0xFFFFFFFFu);
    return b;
}

Bytes deleteResponse(uint32_t handle, uint32_t result)
{
    Bytes b;
    responseHeader(b, 850, handle);
    put32(b, 1);
    put32(b, result);
    put32(b, 0xFFFFFFFFu);
    return b;
}

// The fake server of one test: answers the channel, records Publish and DeleteSubscriptions
// requests and answers them as the test's plan says.
class SubscriptionPeer
{
public:
    struct Request
    {
        uint32_t requestId;
        uint32_t handle;
        uint32_t acknowledgements;
    };
    // What to do with the Publish requests and the first DeleteSubscriptions.
    std::function<void(SubscriptionPeer&, int fd, const Request&)> onPublish;
    std::function<void(SubscriptionPeer&, int fd, const Request&)> onDelete;

    SubscriptionPeer()
        : peer_([this](int fd) { serve(fd); })
    {
    }

    std::string url() const { return peer_.url(); }
    void send(int fd, uint32_t requestId, const Bytes& body)
    {
        sendAll(fd, msgChunk('F', kChannelId, ++sequence_, requestId, body));
    }

    std::mutex mutex;
    std::deque<Request> publishes;  // not answered yet
    std::vector<uint32_t> deletedIds;
    // SetPublishingMode requests, answered with `setPublishingModeResult` for each id.
    int setPublishingModes = 0;
    uint32_t setPublishingModeResult = OpcUa_BadSubscriptionIdInvalid;
    std::vector<std::pair<uint32_t, uint32_t>> acknowledged;  // subscription, sequence number

    size_t deletes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deletedIds.size();
    }

private:
    void serve(int fd)
    {
        readMessage(fd);
        sendAll(fd, ack());
        if (!openChannel(fd))
            return;
        for (;;)
        {
            Bytes m = readMessage(fd);
            if (m.size() < 28)
                return;
            if (std::memcmp(m.data(), "MSG", 3) != 0)
                continue;
            const uint8_t* body = &m[24];
            Request request{get32(&m[20]), requestHandle(body), 0};
            const size_t p = afterRequestHeader(body);
            const uint16_t type = typeOf(body);
            if (type == 826)
            {
                const uint32_t count = get32(body + p);
                std::lock_guard<std::mutex> lock(mutex);
                for (uint32_t i = 0; i < count && count != 0xFFFFFFFFu; i++)
                    acknowledged.emplace_back(get32(body + p + 4 + 8 * i), get32(body + p + 8 + 8 * i));
                request.acknowledgements = count == 0xFFFFFFFFu ? 0 : count;
                publishes.push_back(request);
            }
            else if (type == 847)
            {
                std::lock_guard<std::mutex> lock(mutex);
                const uint32_t count = get32(body + p);
                for (uint32_t i = 0; i < count && count != 0xFFFFFFFFu; i++)
                    deletedIds.push_back(get32(body + p + 4 + 4 * i));
            }
            else if (type == 799)
            {
                uint32_t result;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    setPublishingModes++;
                    result = setPublishingModeResult;
                }
                send(fd, request.requestId, setPublishingModeResponse(request.handle, get32(body + p + 1), result));
                continue;
            }
            else
            {
                continue;
            }
            if (type == 826 && onPublish)
                onPublish(*this, fd, request);
            if (type == 847)
            {
                bool first;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    first = deletedIds.size() == 1;
                }
                if (first && onDelete)
                    onDelete(*this, fd, request);
                else
                    send(fd, request.requestId, deleteResponse(request.handle, first ? 0 : OpcUa_BadSubscriptionIdInvalid));
            }
        }
    }

    uint32_t sequence_ = 1;
    FakePeer peer_;
};

// A session object on the fake server's channel with one subscription of the given id, Publish
// requests outstanding (no session thread: the test drives it).
class SubscriptionEnd : public ::testing::Test
{
protected:
    // The server's plan is set before the start.
    void start()
    {
        sessiontest::initStack();
        d = new UaSessionPrivate();
        d->endpointUrl = UaString(server->url().c_str());
        ASSERT_TRUE(d->connectChannel().isGood());
        subscription = new UaSubscription(SubscriptionParameters());
        sp = UaSubscriptionPrivate::of(subscription);
        sp->subscriptionId = kSubscriptionId;
        sp->clientSubscriptionHandle = 3;
        sp->callback = recorder.get();
        sp->session = d;
        sp->publishingEnabled = true;
        recorder->subscriptionHandle = 3;
        {
            UaMutexGuard guard(&d->sessionMutex);
            d->active = true;
            d->status = UaClient::Connected;
            d->subscriptionsById[kSubscriptionId] = sp;
            d->subscriptions.push_back(subscription);
            d->subscriptionCount = 1;
            d->calculateSetPointPublishCount(false);
        }
        d->beginPublish(false);
    }
    void SetUp() override { reset(); }
    void TearDown() override { stop(); }
    // The session goes first: the fake server waits for its connection to end.
    void stop()
    {
        if (d)
        {
            d->decrementRefCount();
            d = nullptr;
        }
        server.reset();
    }
    void reset()
    {
        stop();
        server.reset(new SubscriptionPeer());
        recorder.reset(new SubscriptionRecorder());
    }
    OpcUa_UInt32 publishCount()
    {
        UaMutexGuard guard(&d->sessionMutex);
        return d->publishCount;
    }
    // Bounded wait until the handler has taken `count` Publish responses.
    bool waitForPublishCount(OpcUa_UInt32 count)
    {
        for (int i = 0; i < 1000 && publishCount() != count; i++)
        {
            sleepMs(10);
        }
        return publishCount() == count;
    }
    UaStatus deleteSubscription()
    {
        UaSession handle(d);
        ServiceSettings settings;
        settings.CallTimeout = 10000;
        return handle.deleteSubscription(settings, &subscription, 10000);
    }

    std::unique_ptr<SubscriptionPeer> server;
    std::unique_ptr<SubscriptionRecorder> recorder;
    UaSessionPrivate* d = nullptr;
    UaSubscription* subscription = nullptr;
    UaSubscriptionPrivate* sp = nullptr;
};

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
        self.send(fd, publish.requestId, publishResponse(publish.handle, 1, false, 42, publish.acknowledgements));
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
        EXPECT_EQ(std::vector<uint32_t>{kSubscriptionId}, server->deletedIds);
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
                          publishResponse(publish.handle, answered + 1, answered == 0, answered == 0 ? ending : 5,
                                          publish.acknowledgements));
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
