// A fake UA-TCP peer (an in-test socket server) that answers with truncated, oversized,
// malformed and mismatched messages, or not at all: the call gets the specific Bad status (never
// waits without bound), the channel closes where the stream is broken, and nothing crashes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "channel_fixture.h"

using namespace chantest;

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putString(Bytes& b, const std::string& s)
{
    put32(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

bool readAll(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void sendAll(int fd, const Bytes& b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t r = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        off += static_cast<size_t>(r);
    }
}

// One whole message from the client (header included); empty when the connection ended.
Bytes readMessage(int fd)
{
    uint8_t header[8];
    if (!readAll(fd, header, 8))
        return {};
    uint32_t size = get32(header + 4);
    if (size < 8 || size > (1u << 24))
        return {};
    Bytes m(header, header + 8);
    m.resize(size);
    if (!readAll(fd, m.data() + 8, size - 8))
        return {};
    return m;
}

Bytes frame(const char* type, Bytes body)
{
    Bytes m(type, type + 4);
    put32(m, static_cast<uint32_t>(body.size() + 8));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes ack(uint32_t receive = 65536, uint32_t send = 65536)
{
    Bytes b;
    put32(b, 0);
    put32(b, receive);
    put32(b, send);
    put32(b, 0);
    put32(b, 0);
    return frame("ACKF", b);
}

Bytes error(uint32_t code)
{
    Bytes b;
    put32(b, code);
    putString(b, "fake");
    return frame("ERRF", b);
}

constexpr uint32_t kChannelId = 7;
constexpr uint32_t kTokenId = 1;

// Size of the NodeId at p (the encodings requests use); 0 when unknown.
size_t nodeIdSize(const uint8_t* p)
{
    switch (p[0] & 0x0F) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 7;
    case 3:
    case 5: return 7 + get32(p + 3);
    case 4: return 19;
    default: return 0;
    }
}

// The RequestHandle of a request body (type id, then the request header).
uint32_t requestHandle(const uint8_t* body)
{
    size_t p = nodeIdSize(body);
    p += nodeIdSize(body + p);  // authentication token
    return get32(body + p + 8);
}

// The RequestHandle of the last request the peer read; answers echo it.
std::atomic<uint32_t> g_handle{0};

// Answers the client's OpenSecureChannel request (policy None); the token may name another
// channel than the header and the response echo another handle than the request's.
bool openChannel(int fd, const std::string& policy = OpcUa_SecurityPolicy_None, uint32_t tokenChannelId = kChannelId,
                 uint32_t handleOffset = 0)
{
    Bytes request = readMessage(fd);
    if (request.size() < 12 || std::memcmp(request.data(), "OPNF", 4) != 0)
        return false;
    size_t p = 12;
    uint32_t uriLength = get32(&request[p]);
    p += 4 + uriLength + 8;  // uri, no certificate, no thumbprint
    uint32_t requestId = get32(&request[p + 4]);
    uint32_t handle = requestHandle(&request[p + 8]) + handleOffset;
    Bytes b;
    put32(b, kChannelId);
    putString(b, policy);
    put32(b, 0xFFFFFFFFu);
    put32(b, 0xFFFFFFFFu);
    put32(b, 1);          // sequence number
    put32(b, requestId);
    Bytes body = {0x01, 0x00, 0xC1, 0x01};  // OpenSecureChannelResponse
    body.insert(body.end(), 8, 0);          // timestamp
    put32(body, handle);                    // request handle
    put32(body, 0);                         // service result
    body.push_back(0);                      // diagnostics
    put32(body, 0);                         // string table
    body.insert(body.end(), {0, 0, 0});     // additional header
    put32(body, 0);                         // protocol version
    put32(body, tokenChannelId);
    put32(body, kTokenId);
    body.insert(body.end(), 8, 0);          // created at
    put32(body, 600000);                    // revised lifetime
    put32(body, 0xFFFFFFFFu);               // nonce
    b.insert(b.end(), body.begin(), body.end());
    sendAll(fd, frame("OPNF", b));
    return true;
}

// Reads the next MSG chunk; its request id (0 when none came).
uint32_t readRequest(int fd)
{
    for (;;) {
        Bytes m = readMessage(fd);
        if (m.size() < 24)
            return 0;
        if (std::memcmp(m.data(), "MSG", 3) == 0) {
            g_handle = requestHandle(&m[24]);
            return get32(&m[20]);
        }
    }
}

Bytes msgChunk(char chunkType, uint32_t channelId, uint32_t sequence, uint32_t requestId, const Bytes& body)
{
    Bytes b;
    put32(b, channelId);
    put32(b, kTokenId);
    put32(b, sequence);
    put32(b, requestId);
    b.insert(b.end(), body.begin(), body.end());
    char type[5] = {'M', 'S', 'G', chunkType, 0};
    return frame(type, b);
}

class FakePeer {
public:
    explicit FakePeer(std::function<void(int)> script) : script_(std::move(script))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(listen_, 1);
        socklen_t len = sizeof(addr);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            script_(fd);
            // keep the socket until the client has seen what it got
            uint8_t sink[4096];
            while (!done_ && ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::close(fd);
        });
    }
    ~FakePeer()
    {
        done_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_) + "/fake"; }

private:
    std::function<void(int)> script_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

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
