// The channel against the node-opcua test server: connect and events, multi-chunk messages,
// concurrent calls with blocking callbacks, server loss, token renewal and reconnect cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "channel_fixture.h"
#include "servicecallwatch.h"

using namespace chantest;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock keeps a change of the wall clock from distorting the result. The cast cuts off
// fractions: 1.9 ms gives 1.
long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

TEST(Channel, ConnectReportsTokenAndConnectedEvent)
{
    Channel ch;
    OpcUa_Channel_SecurityToken* token = nullptr;
    ASSERT_EQ(ch.connect(sharedServer().endpointUrl(), 600000, 10000, &token), OpcUa_Good);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->eTokenType, OpcUa_Channel_TokenType_SecureChannel);
    ASSERT_NE(token->Token.SecureChannelToken, nullptr);
    // The server grants the requested 600000 ms unchanged, so the revised lifetime can be compared
    // exactly rather than as a range.
    EXPECT_EQ(token->Token.SecureChannelToken->RevisedLifetime, 600000u);
    EXPECT_NE(token->Token.SecureChannelToken->ChannelId, 0u);
    // Waited for rather than counted at once, so the test doesn't depend on the event being logged
    // before connect returns.
    EXPECT_TRUE(ch.log.waitFor(eOpcUa_Channel_Event_Connected, 1, 5000));

    OpcUa_Channel_TransportInfo info;
    ASSERT_EQ(OpcUa_Channel_GetTransportInfo(ch, &info), OpcUa_Good);
    // 8192 bytes is the smallest buffer size UA-TCP allows, so a smaller negotiated chunk would
    // mean a broken handshake. The receive limit must leave room for large responses such as the 5
    // MB value read in MultiChunkReadAndWrite.
    EXPECT_GE(info.SendChunkSize, 8192u);
    EXPECT_GE(info.ReceiveMaxMessageSize, 16u * 1024u * 1024u);

    // connected twice: refused; disconnected twice: the second is BadInvalidState
    EXPECT_EQ(ch.connect(sharedServer().endpointUrl()), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_Channel_Disconnect(ch), OpcUa_Good);
    EXPECT_EQ(OpcUa_Channel_Disconnect(ch), OpcUa_BadInvalidState);
    // A disconnect the client asks for raises no Disconnected event. That event stands for a lost
    // connection, as ServerLossFailsEverythingOnce shows, so the count stays 0 here.
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 0);
}

TEST(Channel, ConnectFailuresAreReportedQuickly)
{
    Channel ch;
    int port = kestrova::test::TestServer::freePort();
    // Refused at once: a connect time-out would report BadTimeout.
    EXPECT_EQ(ch.connect("opc.tcp://127.0.0.1:" + std::to_string(port) + "/x"), OpcUa_BadConnectionRejected);
    // URL schemes other than opc.tcp are told apart from malformed opc.tcp URLs: the first give
    // BadNotSupported, while the missing closing bracket of the IPv6 address below gives
    // BadTcpEndpointUrlInvalid.
    EXPECT_EQ(ch.connect("http://127.0.0.1:80/x"), OpcUa_BadNotSupported);
    EXPECT_EQ(ch.connect("https://127.0.0.1/x"), OpcUa_BadNotSupported);
    EXPECT_EQ(ch.connect("opc.tcp://[::1/x"), OpcUa_BadTcpEndpointUrlInvalid);
    OpcUa_String policy = str("http://opcfoundation.org/UA/SecurityPolicy#Unknown");
    // Called directly to pass a policy URI of its own. The endpoint is a live server, so the
    // status can't come from a failed connection.
    EXPECT_EQ(OpcUa_Channel_Connect(ch, sharedServer().endpointUrl().c_str(), OpcUa_TransportProfile_UaTcp, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, &policy, 60000, OpcUa_MessageSecurityMode_None,
                                    nullptr, nullptr, 5000),
              OpcUa_BadSecurityPolicyRejected);
    // the handle still works after failures
    EXPECT_EQ(ch.connect(sharedServer().endpointUrl()), OpcUa_Good);
}

TEST(Channel, CallsOnAnIdleChannelFail)
{
    Channel ch;
    Session s;
    // The session is never opened; the helper only needs a channel handle. The handle exists but
    // was never connected, which gives BadSecureChannelClosed, whereas a channel that lost its
    // server gives BadConnectionClosed.
    s.channel = ch;
    OpcUa_DataValue value;
    EXPECT_EQ(readValue(s, numericId(0, 2259), &value), OpcUa_BadSecureChannelClosed);
}

// Reads and writes the 5 MB ByteString: messages of many chunks in both directions.
TEST(Channel, MultiChunkReadAndWrite)
{
    Channel ch;
    const std::string url = sharedServer().endpointUrl();
    ASSERT_EQ(ch.connect(url), OpcUa_Good);
    Session s;
    ASSERT_EQ(s.open(ch, url), OpcUa_Good);
    // The index is looked up by URI because it is the server that assigns it. Index 0 belongs to
    // the OPC UA base namespace, so a valid result here must be above 0.
    int ns = namespaceIndex(s, kestrova::test::TestServer::kNamespaceUri);
    ASSERT_GT(ns, 0);
    OpcUa_NodeId node = stringId(static_cast<OpcUa_UInt16>(ns), "BigByteString");

    OpcUa_DataValue value;
    ASSERT_EQ(readValue(s, node, &value, 30000), OpcUa_Good);
    ASSERT_EQ(value.Value.Datatype, OpcUaType_ByteString);
    auto expected = bigByteStringContent();
    // The length is compared first and is fatal on a mismatch, since memcmp reads expected.size()
    // bytes from the received buffer.
    ASSERT_EQ(value.Value.Value.ByteString.Length, static_cast<OpcUa_Int32>(expected.size()));
    EXPECT_EQ(std::memcmp(value.Value.Value.ByteString.Data, expected.data(), expected.size()), 0);
    OpcUa_DataValue_Clear(&value);

    // The term i * 31 alone repeats every 256 bytes; i >> 9 changes it every 512 bytes, so lost or
    // swapped chunks are likely to show. For example, i = 0 gives 0, while i = 512 gives 0 ^ 1 =
    // 1.
    std::vector<OpcUa_Byte> content(5 * 1024 * 1024 + 123);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<OpcUa_Byte>((i * 31) ^ (i >> 9));
    OpcUa_RequestHeader h = s.header(30000);
    OpcUa_WriteValue w;
    OpcUa_WriteValue_Initialize(&w);
    // w borrows the node and, below, the memory of the vectors. It must not be passed to a clear
    // function, which would try to free memory that the vectors own.
    w.NodeId = node;
    w.AttributeId = 13;
    w.Value.Value.Datatype = OpcUaType_ByteString;
    w.Value.Value.Value.ByteString.Length = static_cast<OpcUa_Int32>(content.size());
    w.Value.Value.Value.ByteString.Data = content.data();
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_StatusCode* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    // Success has three levels, checked in turn: the call's own status, the service result in the
    // response header, and the status of the single node in results[0].
    ASSERT_EQ(OpcUa_ClientApi_Write(ch, &h, 1, &w, &rh, &n, &results, &nDiag, &diag), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(results[0], OpcUa_Good);
    // Status codes hold no memory of their own, so one free is enough for results. Diagnostic
    // infos can own strings and are cleared one by one by freeArray.
    OpcUa_Memory_Free(results);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);

    // value was cleared after the first read, so it can take the new content here without leaking
    // the 5 MB read before.
    ASSERT_EQ(readValue(s, node, &value, 30000), OpcUa_Good);
    ASSERT_EQ(value.Value.Value.ByteString.Length, static_cast<OpcUa_Int32>(content.size()));
    EXPECT_EQ(std::memcmp(value.Value.Value.ByteString.Data, content.data(), content.size()), 0);
    OpcUa_DataValue_Clear(&value);

    // restore for other tests of this server
    w.Value.Value.Value.ByteString.Length = static_cast<OpcUa_Int32>(expected.size());
    w.Value.Value.Value.ByteString.Data = expected.data();
    h = s.header(30000);
    // results, diag and rh were released after the first Write, so this call can overwrite them.
    ASSERT_EQ(OpcUa_ClientApi_Write(ch, &h, 1, &w, &rh, &n, &results, &nDiag, &diag), OpcUa_Good);
    OpcUa_Memory_Free(results);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

// Completions of BeginPublish: counts per request and the moments callbacks block.
struct PublishLog {
    // Guards calls, statuses and types. The counters below are atomic because callbacks change
    // them outside this lock.
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> calls;          // per request index
    // Starts as 0, which is also OpcUa_Good, so an entry says something only once calls for the
    // same index is above 0.
    std::vector<OpcUa_StatusCode> statuses;
    std::vector<OpcUa_UInt32> types; // response type ids (0: none)
    // Sleep time of each callback; 0 means no sleep. Like readCounter, it is set before the first
    // BeginPublish and only read afterwards, so it needs no lock.
    int blockMs = 0;
    std::atomic<int> blocking{0};
    // Sum of the reads that finished during each callback's sleep. If callbacks overlap, one read
    // counts for several of them, so only a test against 0 makes sense.
    std::atomic<long> readsWhileBlocked{0};
    std::atomic<long>* readCounter = nullptr;
    // The vectors get their full size here because the callback indexes into them and never grows
    // them.
    explicit PublishLog(int n) : calls(n, 0), statuses(n, 0), types(n, 0) {}
    // Takes the mutex itself, so a caller already holding it would deadlock: std::mutex isn't
    // recursive.
    int total()
    {
        std::lock_guard<std::mutex> lock(mutex);
        int t = 0;
        for (int c : calls)
            t += c;
        return t;
    }
};

// Passed as callback data to tie a completion to its slot in the log. Both the context and the log
// it points to must outlive the callback.
struct PublishContext {
    PublishLog* log;
    int index;
};

// Sleeps first and counts afterwards, so a completion becomes visible in calls only when the
// blocking part is over. DeleteCompletesOutstandingCallbacks relies on this order to notice a
// Delete that returns too early.
OpcUa_StatusCode publishCallback(OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_Void* data,
                                 OpcUa_StatusCode status)
{
    auto* ctx = static_cast<PublishContext*>(data);
    PublishLog* log = ctx->log;
    if (log->blockMs > 0) {
        // The read counter is sampled before and after the sleep; going from 40 to 65 adds 25. The
        // mutex isn't held meanwhile, so other callbacks and the waiting test can use the log.
        long before = log->readCounter ? log->readCounter->load() : 0;
        log->blocking++;
        std::this_thread::sleep_for(std::chrono::milliseconds(log->blockMs));
        log->blocking--;
        if (log->readCounter)
            log->readsWhileBlocked += log->readCounter->load() - before;
    }
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->calls[ctx->index]++;
        log->statuses[ctx->index] = status;
        log->types[ctx->index] = type ? type->TypeId : 0;
    }
    log->cond.notify_all();
    // The callback owns the response and has to delete it. A failed request comes without one, in
    // which case its type id was logged as 0.
    if (response && type)
        OpcUa_EncodeableObject_Delete(type, &response);
    return OpcUa_Good;
}

// Creates a subscription without monitored items, so there are no data changes to publish, just
// keep-alives. An interval of 100 ms and a count of 3 give one about every 300 ms. The lifetime
// count is three times the keep-alive count, the minimum OPC UA asks for.
OpcUa_UInt32 createQuietSubscription(Session& s, double interval, OpcUa_UInt32 keepAlive)
{
    OpcUa_RequestHeader h = s.header();
    OpcUa_ResponseHeader rh;
    OpcUa_UInt32 id = 0, lifetime = 0, keepAliveOut = 0;
    OpcUa_Double revised = 0;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. Callers check the returned id against 0 instead.
    EXPECT_EQ(OpcUa_ClientApi_CreateSubscription(s.channel, &h, interval, keepAlive * 3, keepAlive, 0, OpcUa_True, 0, &rh,
                                                 &id, &revised, &lifetime, &keepAliveOut),
              OpcUa_Good);
    OpcUa_ResponseHeader_Clear(&rh);
    return id;
}

// 8 threads of synchronous Reads while 5 BeginPublish requests are outstanding; their callbacks
// block for 200 ms and must not hold up the Reads.
TEST(Channel, ConcurrentReadsWithBlockingPublishCallbacks)
{
    Channel ch;
    const std::string url = sharedServer().endpointUrl();
    ASSERT_EQ(ch.connect(url), OpcUa_Good);
    Session s;
    ASSERT_EQ(s.open(ch, url), OpcUa_Good);
    ASSERT_NE(createQuietSubscription(s, 100.0, 3), 0u);  // keep-alives come every 300 ms

    std::atomic<long> reads{0};
    PublishLog log(5);
    log.blockMs = 200;
    log.readCounter = &reads;
    std::vector<PublishContext> contexts;
    // The vector is filled completely before the first request is sent: a later push_back could
    // move the elements and leave the channel with a stale context pointer.
    for (int i = 0; i < 5; ++i)
        contexts.push_back({&log, i});
    for (int i = 0; i < 5; ++i) {
        OpcUa_RequestHeader h = s.header(20000);
        ASSERT_EQ(OpcUa_ClientApi_BeginPublish(ch, &h, 0, nullptr, publishCallback, &contexts[i]), OpcUa_Good);
    }

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // The reads run for 2.5 s, longer than the 5 x 300 = 1500 ms that five keep-alives
            // take, so that callbacks fall within the reading time.
            auto end = Clock::now() + std::chrono::milliseconds(2500);
            while (Clock::now() < end) {
                OpcUa_DataValue v;
                OpcUa_StatusCode status = readValue(s, numericId(0, 2258), &v);  // CurrentTime
                if (status != OpcUa_Good || v.Value.Datatype != OpcUaType_DateTime)
                    failures++;
                OpcUa_DataValue_Clear(&v);
                reads++;
            }
        });
    }
    // Joined before the next fatal assertion, since destroying a thread that is still joinable
    // terminates the process.
    for (auto& t : threads)
        t.join();
    {
        std::unique_lock<std::mutex> lock(log.mutex);
        // Waits for at least one call, not exactly one. A request completed twice then still ends
        // the wait and is caught by the exact comparison below.
        ASSERT_TRUE(log.cond.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::all_of(log.calls.begin(), log.calls.end(), [](int c) { return c >= 1; });
        }));
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 100);
    // while callbacks slept, the reading threads went on
    EXPECT_GT(log.readsWhileBlocked.load(), 0);
    // Leaves time for a wrong second completion, which would sleep 200 ms before it counts. The
    // lock was released at the end of the block above, as such a callback needs it to record
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(log.mutex);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(log.calls[i], 1) << i;
        EXPECT_EQ(log.statuses[i], OpcUa_Good);
        EXPECT_EQ(log.types[i], static_cast<OpcUa_UInt32>(OpcUaId_PublishResponse));
    }
}

// A request whose TimeoutHint passes: BadTimeout, and the channel stays usable.
TEST(Channel, TimeoutHintGivesBadTimeout)
{
    std::string error;
    // A server of its own, since pausing the shared one would stall other tests.
    auto server = kestrova::test::TestServer::start({}, &error);
    ASSERT_TRUE(server) << error;
    Channel ch;
    ASSERT_EQ(ch.connect(server->endpointUrl()), OpcUa_Good);
    Session s;
    ASSERT_EQ(s.open(ch, server->endpointUrl()), OpcUa_Good);
    PublishLog log(1);
    PublishContext ctx{&log, 0};
    ASSERT_NE(createQuietSubscription(s, 1000.0, 30), 0u);

    // A paused server keeps the connection but answers nothing, so the 300 ms hints decide when
    // the two calls below end.
    server->pause();
    OpcUa_DataValue v;
    EXPECT_EQ(readValue(s, numericId(0, 2258), &v, 300), OpcUa_BadTimeout);
    OpcUa_RequestHeader h = s.header(300);
    ASSERT_EQ(OpcUa_ClientApi_BeginPublish(ch, &h, 0, nullptr, publishCallback, &ctx), OpcUa_Good);
    {
        std::unique_lock<std::mutex> lock(log.mutex);
        ASSERT_TRUE(log.cond.wait_for(lock, std::chrono::seconds(5), [&] { return log.calls[0] == 1; }));
        EXPECT_EQ(log.statuses[0], OpcUa_BadTimeout);
        EXPECT_EQ(log.types[0], 0u);
    }
    server->resume();
    EXPECT_EQ(readValue(s, numericId(0, 2258), &v, 5000), OpcUa_Good);
    OpcUa_DataValue_Clear(&v);
    // After resuming, the server may still answer the publish that timed out. The callback has
    // already run for it and must not run again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.total(), 1);
}

// The server dies with calls outstanding: every synchronous call returns Bad because of the loss (long
// before its 60 s time-out, with room for a loaded sanitizer build),
// every BeginPublish callback fires once, Disconnected is reported once.
TEST(Channel, ServerLossFailsEverythingOnce)
{
    std::string error;
    auto server = kestrova::test::TestServer::start({}, &error);
    ASSERT_TRUE(server) << error;
    kestrova::test::ServiceCallWatch calls;
    Channel ch;
    ASSERT_EQ(ch.connect(server->endpointUrl()), OpcUa_Good);
    Session s;
    ASSERT_EQ(s.open(ch, server->endpointUrl()), OpcUa_Good);
    ASSERT_NE(createQuietSubscription(s, 1000.0, 30), 0u);  // no publish response for 30 s

    PublishLog log(5);
    std::vector<PublishContext> contexts;
    for (int i = 0; i < 5; ++i)
        contexts.push_back({&log, i});
    for (int i = 0; i < 5; ++i) {
        OpcUa_RequestHeader h = s.header(60000);
        ASSERT_EQ(OpcUa_ClientApi_BeginPublish(ch, &h, 0, nullptr, publishCallback, &contexts[i]), OpcUa_Good);
    }

    // stop the server so that reads stay outstanding, then kill it
    server->pause();
    // Each thread writes its own element, so no lock is needed; join makes the values visible
    // here. The initial Good would fail the check below if a thread stored nothing.
    std::vector<OpcUa_StatusCode> results(8, OpcUa_Good);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop variable changes and ends while the threads run.
        threads.emplace_back([&, t] {
            kestrova::test::ServiceCallWatch::countThisThread();
            OpcUa_DataValue v;
            results[t] = readValue(s, numericId(0, 2258), &v, 60000);
            OpcUa_DataValue_Clear(&v);
        });
    }
    // All eight reads are on their way to the paused server.
    EXPECT_TRUE(calls.waitForCalls(8, 30000));
    server->kill();
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t) {
        // Ended by the loss, not by their 60 s time-out (which reports BadTimeout).
        EXPECT_TRUE(results[t] == OpcUa_BadConnectionClosed || results[t] == OpcUa_BadSecureChannelClosed)
            << std::hex << results[t];
    }
    {
        std::unique_lock<std::mutex> lock(log.mutex);
        // Callbacks may still be running after the synchronous calls have returned, so their
        // completion is awaited separately.
        ASSERT_TRUE(log.cond.wait_for(lock, std::chrono::seconds(5), [&] {
            return std::all_of(log.calls.begin(), log.calls.end(), [](int c) { return c >= 1; });
        }));
    }
    EXPECT_TRUE(ch.log.waitFor(eOpcUa_Channel_Event_Disconnected, 1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(log.calls[i], 1) << i;
            EXPECT_TRUE(OpcUa_IsBad(log.statuses[i]));
            EXPECT_EQ(log.types[i], 0u);
        }
    }
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 1);
    // calls after the loss fail at once; a publish is refused without a callback
    OpcUa_DataValue v;
    EXPECT_EQ(readValue(s, numericId(0, 2258), &v), OpcUa_BadConnectionClosed);
    PublishLog late(1);
    PublishContext lateCtx{&late, 0};
    OpcUa_RequestHeader h = s.header(1000);
    // A refused BeginPublish reports its failure through the return value alone. Calling the
    // callback as well would report the same failure twice.
    EXPECT_TRUE(OpcUa_IsBad(OpcUa_ClientApi_BeginPublish(ch, &h, 0, nullptr, publishCallback, &lateCtx)));
    EXPECT_EQ(late.total(), 0);
    // The loss has already closed the channel, so an explicit Disconnect finds nothing left to do
    // and reports BadInvalidState.
    EXPECT_EQ(OpcUa_Channel_Disconnect(ch), OpcUa_BadInvalidState);
    s.channel = nullptr;  // nothing to close
    OpcUa_NodeId_Clear(&s.authToken);
}

// A requested lifetime of 5 s: the token is renewed at least twice while reads go on.
TEST(Channel, RenewsTokenWhileReading)
{
    Channel ch;
    const std::string url = sharedServer().endpointUrl();
    OpcUa_Channel_SecurityToken* token = nullptr;
    ASSERT_EQ(ch.connect(url, 5000, 10000, &token), OpcUa_Good);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->Token.SecureChannelToken->RevisedLifetime, 5000u);
    // Copied now because the comparison at the end needs the id from before the first renewal.
    OpcUa_UInt32 firstToken = token->Token.SecureChannelToken->TokenId;
    Session s;
    ASSERT_EQ(s.open(ch, url), OpcUa_Good);

    int failures = 0, reads = 0;
    auto start = Clock::now();
    // Even renewals at the very end of each 5 s lifetime would come at 5 and 10 s, so the 15 s
    // bound leaves room for two and ends the loop if none comes.
    while (ch.log.count(eOpcUa_Channel_Event_Renewed) < 2 && msSince(start) < 15000) {
        OpcUa_DataValue v;
        // The comparison adds 1 for a failed read and 0 for a good one. A read that meets a token
        // change must succeed like the others.
        failures += readValue(s, numericId(0, 2258), &v) != OpcUa_Good;
        OpcUa_DataValue_Clear(&v);
        reads++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(ch.log.count(eOpcUa_Channel_Event_Renewed), 2);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(reads, 50);
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 0);
    // Events can still add token ids while the test looks at the list, so the log's mutex is held
    // for both checks.
    std::lock_guard<std::mutex> lock(ch.log.mutex);
    ASSERT_GE(ch.log.tokenIds.size(), 3u);  // Connected + two renewals
    EXPECT_NE(ch.log.tokenIds.back(), firstToken);
}

// One handle goes through 20 full cycles, so state left over from one connection would disturb the
// next. The session is closed before the channel because closing it is a service call that needs
// the channel.
TEST(Channel, DisconnectConnectCycles)
{
    Channel ch;
    const std::string url = sharedServer().endpointUrl();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(ch.connect(url), OpcUa_Good) << i;
        Session s;
        ASSERT_EQ(s.open(ch, url), OpcUa_Good) << i;
        OpcUa_DataValue v;
        EXPECT_EQ(readValue(s, numericId(0, 2259), &v), OpcUa_Good);
        OpcUa_DataValue_Clear(&v);
        EXPECT_EQ(s.close(), OpcUa_Good);
        ASSERT_EQ(OpcUa_Channel_Disconnect(ch), OpcUa_Good) << i;
    }
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 0);
}

// Delete with a publish outstanding: its callback fires before Delete returns, none after.
TEST(Channel, DeleteCompletesOutstandingCallbacks)
{
    const std::string url = sharedServer().endpointUrl();
    // The log and its context are declared outside the block so that they outlive the channel,
    // including a callback that wrongly comes after Delete.
    PublishLog log(1);
    PublishContext ctx{&log, 0};
    // With this sleep ahead of the count, a Delete that didn't wait for the callback would find a
    // total of 0 below.
    log.blockMs = 100;
    {
        Channel ch;
        ASSERT_EQ(ch.connect(url), OpcUa_Good);
        Session s;
        ASSERT_EQ(s.open(ch, url), OpcUa_Good);
        ASSERT_NE(createQuietSubscription(s, 1000.0, 30), 0u);
        OpcUa_RequestHeader h = s.header(60000);
        ASSERT_EQ(OpcUa_ClientApi_BeginPublish(ch, &h, 0, nullptr, publishCallback, &ctx), OpcUa_Good);
        // Detaches the session before the channel goes away, so its cleanup can't use the deleted
        // handle. The token is released by hand for the same reason.
        s.channel = nullptr;
        OpcUa_NodeId_Clear(&s.authToken);
        OpcUa_Channel_Delete(&ch.handle);
        EXPECT_EQ(ch.handle, nullptr);
        EXPECT_EQ(log.total(), 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.total(), 1);
    EXPECT_EQ(log.statuses[0], OpcUa_BadSecureChannelClosed);
}

// Delete while another thread waits in a synchronous call: the call returns Bad first.
TEST(Channel, DeleteWaitsForCallsInside)
{
    std::string error;
    auto server = kestrova::test::TestServer::start({}, &error);
    ASSERT_TRUE(server) << error;
    kestrova::test::ServiceCallWatch calls;
    // Held by pointer so that the test can destroy the channel at a chosen moment, while the
    // caller thread is still inside its read.
    auto ch = std::make_unique<Channel>();
    ASSERT_EQ(ch->connect(server->endpointUrl()), OpcUa_Good);
    Session s;
    ASSERT_EQ(s.open(*ch, server->endpointUrl()), OpcUa_Good);
    server->pause();
    std::atomic<OpcUa_StatusCode> result{OpcUa_Good};
    std::thread caller([&] {
        kestrova::test::ServiceCallWatch::countThisThread();
        OpcUa_DataValue v;
        result = readValue(s, numericId(0, 2258), &v, 30000);
        OpcUa_DataValue_Clear(&v);
    });
    // The read is on its way to the paused server.
    ASSERT_TRUE(calls.waitForCalls(1, 30000));
    // Destroys the channel under the waiting call. The expected BadSecureChannelClosed shows that
    // the deletion ended the call, as the 30 s hint would have given BadTimeout.
    ch.reset();
    caller.join();
    EXPECT_EQ(result.load(), OpcUa_BadSecureChannelClosed);
    s.channel = nullptr;
    OpcUa_NodeId_Clear(&s.authToken);
    server->resume();
}

TEST(Channel, NamespaceTables)
{
    Channel ch;
    // The null in the middle is a gap in the table, the last one the terminator. Given the count
    // 3, the first call takes in the gap as an entry; the form without a count must cope with it
    // too. No connection is needed.
    OpcUa_StringA withEmpty[] = {(OpcUa_StringA) "http://opcfoundation.org/UA/", nullptr,
                                 (OpcUa_StringA) "urn:kestrova:testserver", nullptr};
    EXPECT_EQ(OpcUa_Channel_SetNamespaceUrisEx(ch, withEmpty, 3), OpcUa_Good);
    EXPECT_EQ(OpcUa_Channel_SetNamespaceUris(ch, withEmpty, OpcUa_True), OpcUa_Good);
    // A null table is refused when the count claims entries, but accepted with a count of 0.
    EXPECT_EQ(OpcUa_Channel_SetNamespaceUrisEx(ch, nullptr, 2), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Channel_SetNamespaceUrisEx(ch, nullptr, 0), OpcUa_Good);
}

}  // namespace
