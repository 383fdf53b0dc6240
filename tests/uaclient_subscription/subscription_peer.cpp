// The fake server of the publish tests.
#include "subscription_peer.h"

#include <cstring>

#include <opcua_statuscodes.h>

using namespace kestrova::test::fake;

namespace livetest {

namespace {

// A SetPublishingModeResponse with one result per subscription asked about.
Bytes setPublishingModeResponse(uint32_t handle, uint32_t count, uint32_t result)
{
    Bytes b;
    responseHeader(b, 802, handle);
    put32(b, count);
    // The same result for every id: the fake does not tell the subscriptions asked about apart.
    for (uint32_t i = 0; i < count; i++)
        put32(b, result);
    // Length -1, which is a null array in the OPC UA binary encoding: no diagnostics.
    put32(b, 0xFFFFFFFFu);
    return b;
}

} // namespace

// Carries exactly one result, so it fits a request that deletes a single subscription. The handle
// is the one from the request header; the request id goes to send() separately.
Bytes deleteResponse(uint32_t handle, uint32_t result)
{
    Bytes b;
    responseHeader(b, 850, handle);
    put32(b, 1);
    put32(b, result);
    put32(b, 0xFFFFFFFFu);
    return b;
}

// `peer_` is the last member declared, so everything serve() uses is constructed before it and
// destroyed after it.
SubscriptionPeer::SubscriptionPeer()
    : setPublishingModeResult(OpcUa_BadSubscriptionIdInvalid), peer_([this](int fd) { serve(fd); })
{
}

void SubscriptionPeer::send(int fd, uint32_t requestId, const Bytes& body)
{
    // Both the serving thread and test threads send. The lock covers the increment and the write
    // together, so sequence numbers leave in order. It is separate from `mutex`, which callers
    // such as answerPublish() hold while sending.
    std::lock_guard<std::mutex> lock(sendMutex_);
    sendAll(fd, msgChunk('F', kChannelId, ++sequence_, requestId, body));
}

bool SubscriptionPeer::waitForPublishes(size_t count)
{
    // At most about 1000 * 10 ms = 10 s. Each look takes `mutex`, so the caller must not hold it.
    for (int i = 0; i < 1000 && outstandingPublishes() < count; i++)
        sleepMs(10);
    return outstandingPublishes() >= count;
}

bool SubscriptionPeer::answerPublish(int fd, const Bytes& message, const std::vector<uint32_t>& available)
{
    if (publishes.empty())
        return false;
    Request publish = publishes.front();
    publishes.pop_front();
    send(fd, publish.requestId,
         publishResponse(publish.handle, kFakeSubscriptionId, message, available, publish.acknowledgements));
    return true;
}

size_t SubscriptionPeer::deletes()
{
    // Takes `mutex` itself; a caller that already holds it reads `deletedIds` directly.
    std::lock_guard<std::mutex> lock(mutex);
    return deletedIds.size();
}

size_t SubscriptionPeer::outstandingPublishes()
{
    std::lock_guard<std::mutex> lock(mutex);
    return publishes.size();
}

std::vector<std::pair<uint32_t, uint32_t>> SubscriptionPeer::acknowledgements()
{
    std::lock_guard<std::mutex> lock(mutex);
    return acknowledged;
}

// Handles one request at a time: a plan runs inside the loop, so while it sleeps the next request
// stays unread.
void SubscriptionPeer::serve(int fd)
{
    fd_ = fd;
    // The client's Hello is read and dropped; its content does not matter for the acknowledge.
    readMessage(fd);
    sendAll(fd, ack());
    if (!openChannel(fd))
        return;
    for (;;)
    {
        Bytes m = readMessage(fd);
        // The body starts at byte 24, so less than 28 bytes leaves no room for its type. Such a
        // short read ends the connection's loop.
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
            {
                const uint32_t count = get32(body + p);
                std::lock_guard<std::mutex> lock(mutex);
                // Each acknowledgement takes 8 bytes, the subscription id and then the sequence
                // number: for i = 1 they are at p + 12 and p + 16. A count of 0xFFFFFFFF is a null
                // array and counts as none.
                for (uint32_t i = 0; i < count && count != 0xFFFFFFFFu; i++)
                    acknowledged.emplace_back(get32(body + p + 4 + 8 * i), get32(body + p + 8 + 8 * i));
                request.acknowledgements = count == 0xFFFFFFFFu ? 0 : count;
                publishes.push_back(request);
            }
            // Called after the lock is released, because the plans lock `mutex` themselves.
            // Without a plan the request stays in `publishes` until the test answers it.
            if (onPublish)
                onPublish(*this, fd, request);
        }
        else if (type == 832)
        {
            const uint32_t sequenceNumber = get32(body + p + 4);
            {
                std::lock_guard<std::mutex> lock(mutex);
                republished.push_back(sequenceNumber);
            }
            if (onRepublish)
                onRepublish(*this, fd, request, sequenceNumber);
            else
                send(fd, request.requestId, serviceFault(request.handle, OpcUa_BadMessageNotAvailable));
        }
        else if (type == 847)
        {
            bool first;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const uint32_t count = get32(body + p);
                for (uint32_t i = 0; i < count && count != 0xFFFFFFFFu; i++)
                    deletedIds.push_back(get32(body + p + 4 + 4 * i));
                // True only when one id has been recorded in all. A further delete skips the plan
                // and is refused, but its id is still recorded for the test to find.
                first = deletedIds.size() == 1;
            }
            if (first && onDelete)
                onDelete(*this, fd, request);
            else
                send(fd, request.requestId, deleteResponse(request.handle, first ? 0 : OpcUa_BadSubscriptionIdInvalid));
        }
        else if (type == 787)
        {
            // CreateSubscription: the id of `createdId`, the requested values as revised.
            Bytes b;
            responseHeader(b, 790, request.handle);
            put32(b, createdId);
            // The 16 bytes are the publishing interval (8), lifetime count (4) and keep-alive
            // count (4), in the same order in request and response. The notification limit follows
            // them at p + 16.
            b.insert(b.end(), body + p, body + p + 16);
            {
                std::lock_guard<std::mutex> lock(mutex);
                creates++;
                maxNotifications.push_back(get32(body + p + 16));
            }
            send(fd, request.requestId, b);
        }
        else if (type == 799)
        {
            uint32_t result;
            {
                std::lock_guard<std::mutex> lock(mutex);
                setPublishingModes++;
                result = setPublishingModeResult;
                // The enabled flag is a single byte, so the number of ids follows at p + 1.
                publishingModeRequests.emplace_back(body[p] != 0, get32(body + p + 1));
            }
            send(fd, request.requestId, setPublishingModeResponse(request.handle, get32(body + p + 1), result));
        }
    }
}

// Builds by hand the state a created subscription would leave in the session, so the server sees
// no CreateSubscription for it.
void FakeSubscriptionTest::start(OpcUa_UInt32 publishRequests, OpcUa_UInt32 lastSequenceNumber)
{
    sessiontest::initStack();
    d = new UaSessionPrivate();
    d->endpointUrl = UaString(server->url().c_str());
    ASSERT_TRUE(d->connectChannel().isGood());
    subscription = new UaSubscription(SubscriptionParameters());
    sp = UaSubscriptionPrivate::of(subscription);
    sp->subscriptionId = kFakeSubscriptionId;
    sp->clientSubscriptionHandle = 3;
    sp->callback = recorder.get();
    sp->session = d;
    sp->publishingEnabled = true;
    sp->lastSequenceNumber = lastSequenceNumber;
    recorder->subscriptionHandle = 3;
    {
        UaMutexGuard guard(&d->sessionMutex);
        d->active = true;
        d->status = UaClient::Connected;
        d->subscriptionsById[kFakeSubscriptionId] = sp;
        d->subscriptions.push_back(subscription);
        d->subscriptionCount = 1;
        d->calculateSetPointPublishCount(false);
        // Has to follow the calculation, which would otherwise replace the number the test asked
        // for.
        if (publishRequests != 0)
            d->publishSetPoint = publishRequests;
    }
    d->beginPublish(false);
}

// May run twice, as when a test stops by itself before TearDown(): the second call finds both
// pointers null.
void FakeSubscriptionTest::stop()
{
    if (d)
    {
        d->decrementRefCount();
        d = nullptr;
    }
    server.reset();
}

void FakeSubscriptionTest::reset()
{
    stop();
    server.reset(new SubscriptionPeer());
    // Replaced only after stop(), since the subscription holds a plain pointer to the old
    // recorder.
    recorder.reset(new SubscriptionRecorder());
}

OpcUa_UInt32 FakeSubscriptionTest::publishCount()
{
    UaMutexGuard guard(&d->sessionMutex);
    return d->publishCount;
}

bool FakeSubscriptionTest::waitForPublishCount(OpcUa_UInt32 count)
{
    // Waits for the session's own count, unlike waitForPublishes(), which looks at the server's
    // queue: a response already sent may not have been handled yet.
    for (int i = 0; i < 1000 && publishCount() != count; i++)
    {
        sleepMs(10);
    }
    return publishCount() == count;
}

UaStatus FakeSubscriptionTest::deleteSubscription()
{
    // A handle for this one call, gone again before stop() releases the session. The delete gets
    // the address of `subscription` and can clear it.
    UaSession handle(d);
    ServiceSettings settings;
    settings.CallTimeout = 10000;
    return handle.deleteSubscription(settings, &subscription, 10000);
}

} // namespace livetest
