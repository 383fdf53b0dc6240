// A fake server for the publish tests that need the order of the answers in their hand: it
// answers the channel, records the Publish, Republish and DeleteSubscriptions requests (with the
// acknowledgements the Publish requests carry) and answers them as the test's plan says. The
// session object runs on its channel without a session thread: the test drives it.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakepeer.h"
#include "live_fixture.h"
#include "uasession_p.h"

namespace livetest {

const uint32_t kFakeSubscriptionId = 77;

kestrova::test::fake::Bytes deleteResponse(uint32_t handle, uint32_t result);

class SubscriptionPeer
{
public:
    struct Request
    {
        uint32_t requestId;
        uint32_t handle;
        uint32_t acknowledgements;
    };
    // What to do with the Publish requests, the first DeleteSubscriptions and each Republish
    // (its requested number in `republished.back()`). Without a plan for Republish it is answered
    // with BadMessageNotAvailable.
    std::function<void(SubscriptionPeer&, int fd, const Request&)> onPublish;
    std::function<void(SubscriptionPeer&, int fd, const Request&)> onDelete;
    std::function<void(SubscriptionPeer&, int fd, const Request&, uint32_t sequenceNumber)> onRepublish;

    SubscriptionPeer();
    std::string url() const { return peer_.url(); }
    // The client's connection (-1 before it came); a test may answer from its own thread.
    int connection() const { return fd_; }
    // Bounded wait until `count` Publish requests are outstanding.
    bool waitForPublishes(size_t count);
    void send(int fd, uint32_t requestId, const kestrova::test::fake::Bytes& body);
    // Answers the oldest outstanding Publish request with a message of the subscription; false
    // when none is outstanding. Caller holds `mutex`.
    bool answerPublish(int fd, const kestrova::test::fake::Bytes& message, const std::vector<uint32_t>& available);

    std::mutex mutex;
    std::deque<Request> publishes;  // not answered yet
    std::vector<uint32_t> deletedIds;
    std::vector<uint32_t> republished;  // requested sequence numbers
    // SetPublishingMode requests, answered with `setPublishingModeResult` for each id.
    int setPublishingModes = 0;
    uint32_t setPublishingModeResult;
    std::vector<std::pair<bool, uint32_t>> publishingModeRequests;  // enabled flag, number of ids
    std::vector<std::pair<uint32_t, uint32_t>> acknowledged;  // subscription, sequence number
    // CreateSubscription requests, answered with this id; the MaxNotificationsPerPublish of each.
    int creates = 0;
    std::vector<uint32_t> maxNotifications;
    uint32_t createdId = kFakeSubscriptionId;

    size_t deletes();
    size_t outstandingPublishes();
    std::vector<std::pair<uint32_t, uint32_t>> acknowledgements();

private:
    void serve(int fd);

    std::mutex sendMutex_;
    uint32_t sequence_ = 1;
    std::atomic<int> fd_{-1};
    kestrova::test::fake::FakePeer peer_;
};

// A session object on the fake server's channel with one subscription (kFakeSubscriptionId,
// client handle 3) and `publishRequests` Publish requests outstanding.
class FakeSubscriptionTest : public ::testing::Test
{
protected:
    // The server's plan is set before the start.
    void start(OpcUa_UInt32 publishRequests = 0, OpcUa_UInt32 lastSequenceNumber = 0);
    void SetUp() override { reset(); }
    void TearDown() override { stop(); }
    // The session goes first: the fake server waits for its connection to end.
    void stop();
    void reset();
    OpcUa_UInt32 publishCount();
    // Bounded wait until the handler has taken Publish responses down to `count` outstanding.
    bool waitForPublishCount(OpcUa_UInt32 count);
    UaStatus deleteSubscription();

    std::unique_ptr<SubscriptionPeer> server;
    std::unique_ptr<SubscriptionRecorder> recorder;
    UaSessionPrivate* d = nullptr;
    UaSubscription* subscription = nullptr;
    UaSubscriptionPrivate* sp = nullptr;
};

} // namespace livetest
