// The watchdog read of the server state against a fake server that answers it as each case says:
// the session's status moves by the rule (a sound state restores Connected, a first failure of
// the communication only warns, a second or any other failure reports the loss, a state of
// another type changes nothing, shutdown closes the session). The session thread does not run:
// the test makes the one read itself. A Publish request the stack refuses keeps its acknowledgements.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <opcua_statuscodes.h>
#include "fakepeer.h"
#include "live_fixture.h"
#include "uasession_p.h"

using namespace kestrova::test::fake;
using namespace UaClientSdk;

namespace {

enum class Reply
{
    StateRunning,
    StateShutdown,
    StateAsString,
    ServiceTimeout,
    NodeUnknown,
    NoResults,
};

// The TimeoutHint of a request's header.
uint32_t timeoutHint(const uint8_t* body)
{
    size_t p = nodeIdSize(body);
    p += nodeIdSize(body + p); // authentication token
    p += 8 + 4 + 4;            // timestamp, request handle, return diagnostics
    const uint32_t auditEntryId = get32(body + p);
    p += 4 + (auditEntryId == 0xFFFFFFFFu ? 0 : auditEntryId);
    return get32(body + p);
}

// Answers the Read of the server state, and a CloseSession, as `reply` says; `hint` takes the
// TimeoutHint of the Read.
void serveWatchdog(int fd, Reply reply, std::atomic<int>* closes, std::atomic<uint32_t>* hint = nullptr)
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
        Bytes b;
        if (typeOf(body) == 473) // CloseSession
        {
            (*closes)++;
            responseHeader(b, 476, handle);
            sendAll(fd, msgChunk('F', kChannelId, ++sequence, requestId, b));
            continue;
        }
        if (typeOf(body) != 631)
        {
            sendAll(fd, msgChunk('F', kChannelId, ++sequence, requestId,
                                 serviceFault(handle, OpcUa_BadServiceUnsupported)));
            continue;
        }
        if (hint)
            *hint = timeoutHint(body);
        responseHeader(b, 634, handle, reply == Reply::ServiceTimeout ? OpcUa_BadTimeout : 0);
        switch (reply)
        {
        case Reply::StateRunning:
        case Reply::StateShutdown:
            put32(b, 1);
            b.push_back(0x01); // DataValue: a value
            b.push_back(6);    // Int32
            put32(b, reply == Reply::StateRunning ? 0 : 4);
            break;
        case Reply::StateAsString:
            put32(b, 1);
            b.push_back(0x01);
            b.push_back(12); // String
            putString(b, "Running");
            break;
        case Reply::ServiceTimeout:
            put32(b, 0xFFFFFFFFu);
            break;
        case Reply::NodeUnknown:
            put32(b, 1);
            b.push_back(0x02); // DataValue: a status code
            put32(b, OpcUa_BadNodeIdUnknown);
            break;
        case Reply::NoResults:
            put32(b, 0);
            break;
        }
        put32(b, 0xFFFFFFFFu); // diagnostic infos
        sendAll(fd, msgChunk('F', kChannelId, ++sequence, requestId, b));
    }
}

class StatusRecorder : public UaSessionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus status) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(status);
    }
    std::mutex mutex;
    std::vector<UaClient::ServerStatus> told;
};

} // namespace

TEST(Watchdog, EachAnswerMovesTheStatusByTheRule)
{
    sessiontest::initStack();
    using S = UaClient::ServerStatus;
    struct Row
    {
        const char* what;
        UaClient::ServerStatus before;
        Reply reply;
        UaClient::ServerStatus after;
        bool told; // the application hears of the change
        int closes;
    };
    const Row rows[] = {
        {"running while connected", S::Connected, Reply::StateRunning, S::Connected, false, 0},
        {"running while warned", S::ConnectionWarningWatchdogTimeout, Reply::StateRunning, S::Connected, true, 0},
        {"state as a string while connected", S::Connected, Reply::StateAsString, S::Connected, false, 0},
        {"state as a string while warned", S::ConnectionWarningWatchdogTimeout, Reply::StateAsString,
         S::ConnectionWarningWatchdogTimeout, false, 0},
        {"time-out while connected", S::Connected, Reply::ServiceTimeout, S::ConnectionWarningWatchdogTimeout, true, 0},
        {"time-out while warned", S::ConnectionWarningWatchdogTimeout, Reply::ServiceTimeout,
         S::ConnectionErrorApiReconnect, true, 0},
        {"state node unknown", S::Connected, Reply::NodeUnknown, S::ConnectionErrorApiReconnect, true, 0},
        {"no result", S::Connected, Reply::NoResults, S::ConnectionErrorApiReconnect, true, 0},
        {"shutdown", S::Connected, Reply::StateShutdown, S::ServerShutdown, true, 1},
        // Another thread gave the session up while the read was on its way (changeUser closing
        // it): the answer does not make it Connected again.
        {"running after the session was given up", S::ConnectionErrorApiReconnect, Reply::StateRunning,
         S::ConnectionErrorApiReconnect, false, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::atomic<int> closes{0};
        std::atomic<uint32_t> hint{0};
        const Reply reply = row.reply;
        FakePeer peer([reply, &closes, &hint](int fd) { serveWatchdog(fd, reply, &closes, &hint); });
        StatusRecorder recorder;
        UaSessionPrivate* d = new UaSessionPrivate();
        d->endpointUrl = UaString(peer.url().c_str());
        ASSERT_TRUE(d->connectChannel().isGood());
        {
            UaMutexGuard guard(&d->sessionMutex);
            d->active = true;
            d->status = row.before;
            d->callback = &recorder;
            d->automaticReconnect = false;
            d->watchdogTimeout = 10000;
        }
        d->doServerStatusCheck();
        {
            UaMutexGuard guard(&d->sessionMutex);
            EXPECT_EQ(row.after, d->status);
            d->active = false;
            d->callback = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            if (row.told)
            {
                EXPECT_EQ(std::vector<UaClient::ServerStatus>{row.after}, recorder.told);
            }
            else
            {
                EXPECT_TRUE(recorder.told.empty());
            }
        }
        EXPECT_EQ(row.closes, closes.load());
        // A read while warned waits twice as long.
        EXPECT_EQ(row.before == S::ConnectionWarningWatchdogTimeout ? 20000u : 10000u, hint.load());
        d->decrementRefCount();
    }
}

// A Publish request the stack refuses to send (its channel closed under the session) gives its
// acknowledgements back for the next request and reports the loss once.
TEST(PublishRequests, ARefusedRequestKeepsItsAcknowledgementsForTheNext)
{
    sessiontest::initStack();
    std::atomic<int> closes{0};
    FakePeer peer([&closes](int fd) { serveWatchdog(fd, Reply::StateRunning, &closes); });
    StatusRecorder recorder;
    UaSessionPrivate* d = new UaSessionPrivate();
    d->endpointUrl = UaString(peer.url().c_str());
    ASSERT_TRUE(d->connectChannel().isGood());
    ASSERT_EQ(OpcUa_Good, OpcUa_Channel_Disconnect(d->channel)); // the session still thinks it is up
    {
        UaMutexGuard guard(&d->sessionMutex);
        d->active = true;
        d->status = UaClient::Connected;
        d->callback = &recorder;
        d->publishSetPoint = 1;
        d->publishCount = 0;
        d->pendingAcknowledgements.push_back(OpcUa_SubscriptionAcknowledgement{5, 11});
        d->pendingAcknowledgements.push_back(OpcUa_SubscriptionAcknowledgement{6, 12});
    }
    d->beginPublish(false);
    {
        UaMutexGuard guard(&d->sessionMutex);
        EXPECT_EQ(0u, d->publishCount);
        std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>> kept;
        for (const OpcUa_SubscriptionAcknowledgement& a : d->pendingAcknowledgements)
        {
            kept.emplace_back(a.SubscriptionId, a.SequenceNumber);
        }
        EXPECT_EQ((std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>>{{5, 11}, {6, 12}}), kept);
        EXPECT_EQ(UaClient::ConnectionErrorApiReconnect, d->status);
        d->active = false;
        d->callback = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::ConnectionErrorApiReconnect}, recorder.told);
    }
    d->decrementRefCount();
}

// While the watchdog only warns, no new Publish request goes out; its acknowledgements wait.
TEST(PublishRequests, NoneIsSentWhileTheWatchdogWarns)
{
    sessiontest::initStack();
    std::atomic<int> closes{0};
    FakePeer peer([&closes](int fd) { serveWatchdog(fd, Reply::StateRunning, &closes); });
    StatusRecorder recorder;
    UaSessionPrivate* d = new UaSessionPrivate();
    d->endpointUrl = UaString(peer.url().c_str());
    ASSERT_TRUE(d->connectChannel().isGood());
    {
        UaMutexGuard guard(&d->sessionMutex);
        d->active = true;
        d->status = UaClient::ConnectionWarningWatchdogTimeout;
        d->callback = &recorder;
        d->publishSetPoint = 2;
        d->publishCount = 1; // one outstanding from before the warning
        d->pendingAcknowledgements.push_back(OpcUa_SubscriptionAcknowledgement{5, 11});
    }
    d->beginPublish(false);
    {
        UaMutexGuard guard(&d->sessionMutex);
        EXPECT_EQ(1u, d->publishCount);
        EXPECT_EQ(1u, d->pendingAcknowledgements.size());
        EXPECT_EQ(UaClient::ConnectionWarningWatchdogTimeout, d->status);
        d->publishCount = 0;
        d->active = false;
        d->callback = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_TRUE(recorder.told.empty());
    }
    d->decrementRefCount();
}
