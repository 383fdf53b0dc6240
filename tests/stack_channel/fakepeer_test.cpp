// A fake UA-TCP peer (an in-test socket server) that answers with truncated, oversized,
// malformed and mismatched messages, or not at all: the call gets the specific Bad status (never
// waits without bound), the channel closes where the stream is broken, and nothing crashes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "channel_fixture.h"
#include "fakepeer.h"

using namespace chantest;
using namespace kestrova::test::fake;

namespace {

// Faults before the channel is open: Connect fails with a Bad status.
struct ConnectCase {
    const char* name;
    std::function<void(int)> script;
    OpcUa_StatusCode expected;  // 0: any Bad status
};

const ConnectCase kConnectCases[] = {
    {"ErrorInsteadOfAcknowledge", [](int fd) { readMessage(fd); sendAll(fd, error(OpcUa_BadTcpEndpointUrlInvalid)); },
     OpcUa_BadTcpEndpointUrlInvalid},
    {"ErrorWithoutBadCode", [](int fd) { readMessage(fd); sendAll(fd, error(0)); }, OpcUa_BadTcpInternalError},
    {"GarbageInsteadOfAcknowledge",
     [](int fd) { readMessage(fd); sendAll(fd, Bytes(64, 0x5A)); }, 0},
    {"TruncatedAcknowledge",
     [](int fd) {
         readMessage(fd);
         Bytes b = ack();
         b.resize(14);
         sendAll(fd, b);
         ::shutdown(fd, SHUT_WR);
     },
     OpcUa_BadConnectionClosed},
    {"OversizedAcknowledge",
     [](int fd) {
         readMessage(fd);
         Bytes b = {'A', 'C', 'K', 'F'};
         put32(b, 0x7FFFFFF0u);
         sendAll(fd, b);
     },
     OpcUa_BadTcpMessageTooLarge},
    {"AcknowledgeWithTinyBuffers", [](int fd) { readMessage(fd); sendAll(fd, ack(100, 100)); }, OpcUa_BadTcpInternalError},
    {"ClosedAfterHello", [](int fd) { readMessage(fd); ::shutdown(fd, SHUT_RDWR); }, OpcUa_BadConnectionClosed},
    {"GarbageOpenResponse",
     [](int fd) {
         readMessage(fd);
         sendAll(fd, ack());
         readMessage(fd);
         Bytes b;
         put32(b, kChannelId);
         b.insert(b.end(), 40, 0xEE);
         sendAll(fd, frame("OPNF", b));
     },
     0},
    {"OpenResponseWithOtherPolicy",
     [](int fd) {
         readMessage(fd);
         sendAll(fd, ack());
         openChannel(fd, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
     },
     OpcUa_BadSecurityPolicyRejected},
    {"ServiceFaultToOpen",
     [](int fd) {
         readMessage(fd);
         sendAll(fd, ack());
         Bytes request = readMessage(fd);
         size_t p = 12 + 4 + get32(&request[12]) + 8;
         uint32_t requestId = get32(&request[p + 4]);
         uint32_t handle = requestHandle(&request[p + 8]);
         Bytes b;
         put32(b, kChannelId);
         putString(b, OpcUa_SecurityPolicy_None);
         put32(b, 0xFFFFFFFFu);
         put32(b, 0xFFFFFFFFu);
         put32(b, 1);
         put32(b, requestId);
         Bytes body = {0x01, 0x00, 0x8D, 0x01};  // ServiceFault
         body.insert(body.end(), 8, 0);
         put32(body, handle);
         put32(body, OpcUa_BadSecurityChecksFailed);
         body.push_back(0);
         put32(body, 0xFFFFFFFFu);
         body.insert(body.end(), {0, 0, 0});
         b.insert(b.end(), body.begin(), body.end());
         sendAll(fd, frame("OPNF", b));
     },
     OpcUa_BadSecurityChecksFailed},
    {"SilentPeer", [](int fd) { readMessage(fd); sendAll(fd, ack()); std::this_thread::sleep_for(std::chrono::seconds(2)); },
     OpcUa_BadTimeout},
    {"OpenResponseTokenOfAnotherChannel",
     [](int fd) {
         readMessage(fd);
         sendAll(fd, ack());
         openChannel(fd, OpcUa_SecurityPolicy_None, kChannelId + 1);
     },
     OpcUa_BadSecureChannelIdInvalid},
    {"OpenResponseWithAnotherRequestHandle",
     [](int fd) {
         readMessage(fd);
         sendAll(fd, ack());
         openChannel(fd, OpcUa_SecurityPolicy_None, kChannelId, 1);
     },
     OpcUa_BadUnknownResponse},
};

class FakePeerConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(FakePeerConnect, FailsWithBadStatus)
{
    FakePeer peer(GetParam().script);
    Channel ch;
    OpcUa_StatusCode status = ch.connect(peer.url(), 60000, 700);
    if (GetParam().expected != 0)
        EXPECT_EQ(status, GetParam().expected) << std::hex << status;
    else
        EXPECT_TRUE(OpcUa_IsBad(status)) << std::hex << status;
    EXPECT_EQ(OpcUa_Channel_Disconnect(ch), OpcUa_BadInvalidState);
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Connected), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FakePeerConnect, ::testing::ValuesIn(kConnectCases),
                         [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// Faults after the channel opened, in answer to a request: the call returns Bad; faults that break
// the stream also close the connection and report Disconnected.
struct ResponseCase {
    const char* name;
    std::function<void(int, uint32_t)> reply;  // fd, request id
    bool closesChannel;
    OpcUa_StatusCode expected;  // 0: any Bad status
};

Bytes responseBody(size_t extra, uint32_t handleOffset = 0)
{
    Bytes body = {0x01, 0x00, 0x7A, 0x02};  // ReadResponse (634)
    body.insert(body.end(), 8, 0);
    put32(body, g_handle + handleOffset);
    put32(body, 0);
    body.push_back(0);
    put32(body, 0xFFFFFFFFu);
    body.insert(body.end(), {0, 0, 0});
    put32(body, 0);           // no results
    put32(body, 0xFFFFFFFFu); // no diagnostics
    body.insert(body.end(), extra, 0);
    return body;
}

const ResponseCase kResponseCases[] = {
    {"OversizedChunk",
     [](int fd, uint32_t) {
         Bytes b = {'M', 'S', 'G', 'F'};
         put32(b, 70000);
         sendAll(fd, b);
         sendAll(fd, Bytes(100, 0));
     },
     true, OpcUa_BadTcpMessageTooLarge},
    {"ChunkSmallerThanItsHeader",
     [](int fd, uint32_t) {
         Bytes b = {'M', 'S', 'G', 'F'};
         put32(b, 10);
         b.insert(b.end(), 2, 0);
         sendAll(fd, b);
     },
     true, OpcUa_BadDecodingError},
    {"UnknownMessageType", [](int fd, uint32_t) { sendAll(fd, frame("XYZF", Bytes(16, 1))); }, true,
     OpcUa_BadTcpMessageTypeInvalid},
    {"UnknownChunkType",
     [](int fd, uint32_t id) { sendAll(fd, msgChunk('X', kChannelId, 2, id, responseBody(0))); }, true,
     OpcUa_BadTcpMessageTypeInvalid},
    {"WrongChannelId", [](int fd, uint32_t id) { sendAll(fd, msgChunk('F', kChannelId + 1, 2, id, responseBody(0))); }, true,
     OpcUa_BadSecureChannelIdInvalid},
    {"SequenceNumberGap", [](int fd, uint32_t id) { sendAll(fd, msgChunk('F', kChannelId, 5, id, responseBody(0))); }, true,
     OpcUa_BadSequenceNumberInvalid},
    {"ConnectionCutInsideChunk",
     [](int fd, uint32_t id) {
         Bytes b = msgChunk('F', kChannelId, 2, id, responseBody(500));
         b.resize(b.size() / 2);
         sendAll(fd, b);
         ::shutdown(fd, SHUT_RDWR);
     },
     true, OpcUa_BadConnectionClosed},
    {"ErrorMessage", [](int fd, uint32_t) { sendAll(fd, error(OpcUa_BadTcpServerTooBusy)); }, true, OpcUa_BadTcpServerTooBusy},
    {"AnswerWithAnotherRequestHandle",
     [](int fd, uint32_t id) { sendAll(fd, msgChunk('F', kChannelId, 2, id, responseBody(0, 1))); }, true,
     OpcUa_BadUnknownResponse},
    {"GarbageBody", [](int fd, uint32_t id) { sendAll(fd, msgChunk('F', kChannelId, 2, id, Bytes(40, 0xA5))); }, false, 0},
    {"TruncatedBody",
     [](int fd, uint32_t id) {
         Bytes body = responseBody(0);
         body.resize(body.size() - 6);
         sendAll(fd, msgChunk('F', kChannelId, 2, id, body));
     },
     false, 0},
    {"AbortChunk",
     [](int fd, uint32_t id) {
         Bytes body;
         put32(body, OpcUa_BadResponseTooLarge);
         putString(body, "too large");
         sendAll(fd, msgChunk('C', kChannelId, 2, id, responseBody(100)));
         sendAll(fd, msgChunk('A', kChannelId, 3, id, body));
     },
     false, OpcUa_BadResponseTooLarge},
    {"AnswerToAnotherRequest",
     [](int fd, uint32_t id) {
         sendAll(fd, msgChunk('F', kChannelId, 2, id + 1000, responseBody(0)));
         ::shutdown(fd, SHUT_RDWR);
     },
     true, OpcUa_BadConnectionClosed},
};

class FakePeerResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(FakePeerResponse, CallFailsAndChannelStaysSound)
{
    const ResponseCase& c = GetParam();
    FakePeer peer([&c](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        if (!openChannel(fd))
            return;
        uint32_t id = readRequest(fd);
        if (id != 0)
            c.reply(fd, id);
    });
    Channel ch;
    ASSERT_EQ(ch.connect(peer.url(), 60000, 5000), OpcUa_Good);
    Session s;
    s.channel = ch;
    OpcUa_DataValue v;
    OpcUa_StatusCode status = readValue(s, numericId(0, 2258), &v, 3000);
    if (c.expected != 0)
        EXPECT_EQ(status, c.expected) << std::hex << status;
    else
        EXPECT_TRUE(OpcUa_IsBad(status)) << std::hex << status;
    EXPECT_NE(status, OpcUa_BadTimeout);
    if (c.closesChannel) {
        EXPECT_TRUE(ch.log.waitFor(eOpcUa_Channel_Event_Disconnected, 1, 30000));
        EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 1);
    }
    OpcUa_DataValue_Clear(&v);
}

INSTANTIATE_TEST_SUITE_P(Cases, FakePeerResponse, ::testing::ValuesIn(kResponseCases),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

// A response cut into many small chunks that arrive together or piece by piece is put together
// intact, and the channel goes on with the next call.
Bytes stringResponse(const std::string& text)
{
    Bytes body = responseBody(0);
    body.resize(body.size() - 8);  // without the empty results and diagnostics
    put32(body, 1);
    body.push_back(0x01);  // DataValue with a value
    body.push_back(OpcUaType_String);
    putString(body, text);
    put32(body, 0xFFFFFFFFu);
    return body;
}

TEST(FakePeerChunks, SmallChunksAreJoinedHoweverTheyArrive)
{
    std::string text;
    for (int i = 0; text.size() < 3000; ++i)
        text += std::to_string(i) + ",";
    FakePeer peer([&text](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        if (!openChannel(fd))
            return;
        uint32_t sequence = 2;
        for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(61)}) {
            uint32_t id = readRequest(fd);
            if (id == 0)
                return;
            Bytes body = stringResponse(text);
            Bytes all;
            for (size_t offset = 0; offset < body.size(); offset += 53) {
                const size_t end = std::min(body.size(), offset + 53);
                Bytes chunk = msgChunk(end == body.size() ? 'F' : 'C', kChannelId, sequence++, id,
                                       Bytes(body.begin() + offset, body.begin() + end));
                all.insert(all.end(), chunk.begin(), chunk.end());
            }
            if (piece == 0) {
                sendAll(fd, all);  // every chunk in one write
                continue;
            }
            for (size_t offset = 0; offset < all.size(); offset += piece) {
                sendAll(fd, Bytes(all.begin() + offset, all.begin() + std::min(all.size(), offset + piece)));
                // paced: the client mostly sees a chunk's start after chunks it has handled
                if (piece == 61)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    Channel ch;
    ASSERT_EQ(ch.connect(peer.url(), 60000, 5000), OpcUa_Good);
    Session s;
    s.channel = ch;
    for (int call = 0; call < 4; ++call) {
        SCOPED_TRACE(call);
        OpcUa_DataValue v;
        ASSERT_EQ(readValue(s, numericId(0, 2258), &v, 30000), OpcUa_Good);
        ASSERT_EQ(v.Value.Datatype, OpcUaType_String);
        EXPECT_EQ(toStd(v.Value.Value.String), text);
        OpcUa_DataValue_Clear(&v);
    }
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 0);
}

// A call without a time-out of its own (TimeoutHint 0) to a server that opened the channel and
// then stays silent ends with BadTimeout after the channel's network time-out, synchronous and
// asynchronous alike.
TEST(FakePeerSilence, CallWithoutTimeoutHintEndsAfterTheNetworkTimeout)
{
    FakePeer peer([](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        openChannel(fd);
    });
    Channel ch;
    ASSERT_EQ(ch.connect(peer.url(), 60000, 300), OpcUa_Good);
    Session s;
    s.channel = ch;
    OpcUa_DataValue v;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readValue(s, numericId(0, 2258), &v, 0), OpcUa_BadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    OpcUa_DataValue_Clear(&v);

    struct Done {
        std::mutex mutex;
        std::condition_variable cond;
        bool called = false;
        OpcUa_StatusCode status = OpcUa_Good;
    } done;
    OpcUa_RequestHeader h = s.header(0);
    OpcUa_ReadValueId id;
    OpcUa_ReadValueId_Initialize(&id);
    id.NodeId = numericId(0, 2258);
    id.AttributeId = 13;
    auto callback = [](OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_Void* data,
                       OpcUa_StatusCode status) -> OpcUa_StatusCode {
        auto* d = static_cast<Done*>(data);
        if (response)
            OpcUa_EncodeableObject_Delete(type, &response);
        std::lock_guard<std::mutex> lock(d->mutex);
        d->called = true;
        d->status = status;
        d->cond.notify_all();
        return OpcUa_Good;
    };
    ASSERT_EQ(OpcUa_ClientApi_BeginRead(ch, &h, 0.0, OpcUa_TimestampsToReturn_Neither, 1, &id, callback, &done), OpcUa_Good);
    std::unique_lock<std::mutex> lock(done.mutex);
    EXPECT_TRUE(done.cond.wait_for(lock, std::chrono::seconds(30), [&] { return done.called; }));
    EXPECT_EQ(done.status, OpcUa_BadTimeout);
}

}  // namespace
