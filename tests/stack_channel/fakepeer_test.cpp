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

#include <opcua_channel.h>
#include <opcua_identifiers.h>
#include <opcua_types.h>

#include "channel_fixture.h"
#include "fakepeer.h"

using namespace chantest;
using namespace kestrova::test::fake;

namespace {

// Faults before the channel is open: Connect fails with a Bad status.
struct ConnectCase {
    const char* name;
    // Plays the server's side on the accepted socket. Scripts read the client's message before
    // answering it, which keeps the two sides in step.
    std::function<void(int)> script;
    OpcUa_StatusCode expected;  // 0: any Bad status
};

// The handshake has two rounds: Hello and Acknowledge, then the open request and its response.
// Scripts that break the second round therefore send a valid ack() first. Where a precise status
// is given, the client has to tell that fault from the others; 0 is used where garbage may be
// rejected at more than one point.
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
         // An Acknowledge is 28 bytes long. 14 bytes leave the 8-byte header and 6 bytes of body,
         // so the announced size is never reached and the shutdown ends the client's wait.
         b.resize(14);
         sendAll(fd, b);
         ::shutdown(fd, SHUT_WR);
     },
     OpcUa_BadConnectionClosed},
    {"OversizedAcknowledge",
     [](int fd) {
         readMessage(fd);
         Bytes b = {'A', 'C', 'K', 'F'};
         // Announces 2147483632 bytes, which is still positive as a signed 32-bit number. No body
         // follows, so the client must refuse on the header alone; waiting for the rest would give
         // BadTimeout.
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
         // The policy URI's length is read from these bytes: 0xEEEEEEEE is -286331154 as a signed
         // number, which fits no string.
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
         // Finds the sequence header of the open request: 8 bytes of message header and 4 of
         // channel id, the policy URI with its length, then two absent byte strings of 4 bytes
         // each. With the 47-character None policy, p is 12 + 4 + 47 + 8 = 71. The request id
         // follows 4 bytes later and the body 8 bytes later.
         size_t p = 12 + 4 + get32(&request[12]) + 8;
         uint32_t requestId = get32(&request[p + 4]);
         uint32_t handle = requestHandle(&request[p + 8]);
         Bytes b;
         put32(b, kChannelId);
         putString(b, OpcUa_SecurityPolicy_None);
         // The length 0xFFFFFFFF is -1 and marks an absent byte string. There are two: the sender
         // certificate and the receiver certificate thumbprint, neither of which the None policy
         // uses.
         put32(b, 0xFFFFFFFFu);
         put32(b, 0xFFFFFFFFu);
         put32(b, 1);
         put32(b, requestId);
         // A four-byte node id in namespace 0: 0x8D, 0x01 is 0x018D = 397 with the low byte first.
         Bytes body = {0x01, 0x00, 0x8D, 0x01};  // ServiceFault
         body.insert(body.end(), 8, 0);
         // The fault must repeat the handle of the request. Otherwise the client would report
         // BadUnknownResponse, as in the last case of this table, and not the service result that
         // follows.
         put32(body, handle);
         put32(body, OpcUa_BadSecurityChecksFailed);
         // Ends the response header: no diagnostics, an absent string table and an empty extension
         // object, whose three zero bytes are a two-byte null node id and the encoding byte.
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
         // The token names a channel other than the one the message was sent on; the client must
         // not adopt either id.
         openChannel(fd, OpcUa_SecurityPolicy_None, kChannelId + 1);
     },
     OpcUa_BadSecureChannelIdInvalid},
    {"OpenResponseWithAnotherRequestHandle",
     [](int fd) {
         readMessage(fd);
         sendAll(fd, ack());
         // The last argument makes the response's handle differ from the one in the request, so it
         // can't be matched to the open call.
         openChannel(fd, OpcUa_SecurityPolicy_None, kChannelId, 1);
     },
     OpcUa_BadUnknownResponse},
};

class FakePeerConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(FakePeerConnect, FailsWithBadStatus)
{
    // The peer is declared before the channel and so destroyed after it: the client side closes
    // first, which ends a script still reading from the socket.
    FakePeer peer(GetParam().script);
    Channel ch;
    // The 700 ms time-out is shorter than the 2 s for which SilentPeer sleeps, so that case ends
    // with BadTimeout and not with a closed connection.
    OpcUa_StatusCode status = ch.connect(peer.url(), 60000, 700);
    if (GetParam().expected != 0)
        EXPECT_EQ(status, GetParam().expected) << std::hex << status;
    else
        EXPECT_TRUE(OpcUa_IsBad(status)) << std::hex << status;
    // A failed Connect must leave the handle as it was before: not connected, and with no
    // Connected event reported.
    EXPECT_EQ(OpcUa_Channel_Disconnect(ch), OpcUa_BadInvalidState);
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Connected), 0);
}

// The case name becomes part of the test name. GoogleTest accepts just letters, digits and
// underscores there and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, FakePeerConnect, ::testing::ValuesIn(kConnectCases),
                         [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// Faults after the channel opened, in answer to a request: the call returns Bad; faults that break
// the stream also close the connection and report Disconnected.
struct ResponseCase {
    const char* name;
    std::function<void(int, uint32_t)> reply;  // fd, request id
    // If true, the test also waits for the Disconnected event and checks that it came once. If
    // false, the status of the call is what is checked.
    bool closesChannel;
    OpcUa_StatusCode expected;  // 0: any Bad status
};

// Builds a successful ReadResponse of 36 bytes plus extra zero bytes. The last 8 bytes without
// extra are the two array lengths; helpers cut them off to append results of their own. The handle
// comes from g_handle at the time of the call, so a body has to be built after its request was
// read. A handleOffset of 1 gives an answer that doesn't fit the request.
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

// The first chunk after the open response carries sequence number 2, and the number rises by one
// per chunk, so SequenceNumberGap breaks the order with 5. Faults in the framing, the channel id
// or the sequence leave the stream unusable and close the channel. A body that can't be decoded
// spoils one call, as the chunk borders are still known.
const ResponseCase kResponseCases[] = {
    {"OversizedChunk",
     [](int fd, uint32_t) {
         Bytes b = {'M', 'S', 'G', 'F'};
         // 70000 is above the 65536 bytes of the largest chunk the channel takes. Just 100 more
         // bytes follow, so the refusal has to come from the announced size.
         put32(b, 70000);
         sendAll(fd, b);
         sendAll(fd, Bytes(100, 0));
     },
     true, OpcUa_BadTcpMessageTooLarge},
    {"ChunkSmallerThanItsHeader",
     [](int fd, uint32_t) {
         Bytes b = {'M', 'S', 'G', 'F'};
         // The 10 bytes arrive completely, so nothing is missing from the stream, but a MSG chunk
         // needs 24 bytes for its headers alone.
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
         // With 24 bytes of headers and 536 of body, 280 of 560 bytes are sent. The headers arrive
         // intact and the cut falls in the body.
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
         // Of the 36 bytes 30 remain: the diagnostics length is gone and the results length, which
         // starts at byte 28, has two of its four bytes.
         body.resize(body.size() - 6);
         sendAll(fd, msgChunk('F', kChannelId, 2, id, body));
     },
     false, 0},
    {"BodyCutShortOverThreeChunks",
     [](int fd, uint32_t id) {
         Bytes body = responseBody(0);
         body.resize(body.size() - 8);
         put32(body, 1);
         body.push_back(0x01);
         body.push_back(OpcUaType_String);
         putString(body, std::string(300, 'x'));
         // The body shrinks from 338 to 218 bytes, and 180 of the announced 300 characters are
         // left. The chunks get 72, 72 and 74 bytes, so the decoder crosses two chunk borders
         // before it runs out of data.
         body.resize(body.size() - 120);  // the string ends early, the diagnostics are missing
         const size_t third = body.size() / 3;
         sendAll(fd, msgChunk('C', kChannelId, 2, id, Bytes(body.begin(), body.begin() + third)));
         sendAll(fd, msgChunk('C', kChannelId, 3, id, Bytes(body.begin() + third, body.begin() + 2 * third)));
         sendAll(fd, msgChunk('F', kChannelId, 4, id, Bytes(body.begin() + 2 * third, body.end())));
     },
     false, OpcUa_BadDecodingError},
    {"AbortChunk",
     [](int fd, uint32_t id) {
         Bytes body;
         // An abort chunk carries a status and a reason in place of the response body. It must
         // discard the chunk already received for this request, and its status becomes the result
         // of the call.
         put32(body, OpcUa_BadResponseTooLarge);
         putString(body, "too large");
         sendAll(fd, msgChunk('C', kChannelId, 2, id, responseBody(100)));
         sendAll(fd, msgChunk('A', kChannelId, 3, id, body));
     },
     false, OpcUa_BadResponseTooLarge},
    {"AnswerToAnotherRequest",
     [](int fd, uint32_t id) {
         // No call waits for this request id, so the response completes nothing. The shutdown then
         // ends the real call; without it the read would run into its time-out, which the test
         // rules out.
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
        // False means that the channel couldn't be opened, and a request id of 0 below that no
        // request came. In both cases the script ends without an answer.
        if (!openChannel(fd))
            return;
        uint32_t id = readRequest(fd);
        if (id != 0)
            c.reply(fd, id);
    });
    Channel ch;
    ASSERT_EQ(ch.connect(peer.url(), 60000, 5000), OpcUa_Good);
    Session s;
    // The session is used without being opened: the script answers a single request, which has to
    // be the read under test.
    s.channel = ch;
    OpcUa_DataValue v;
    OpcUa_StatusCode status = readValue(s, numericId(0, 2258), &v, 3000);
    if (c.expected != 0)
        EXPECT_EQ(status, c.expected) << std::hex << status;
    else
        EXPECT_TRUE(OpcUa_IsBad(status)) << std::hex << status;
    // Matters for the cases that accept any Bad status: a client that ignored the faulty answer
    // and waited out its 3 s would pass the check above.
    EXPECT_NE(status, OpcUa_BadTimeout);
    if (c.closesChannel) {
        // The loss may be reported later than the call returns, so the event is awaited first and
        // counted afterwards.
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
    // One result follows, in place of the empty array that was cut off.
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
    // The numbers run on without repeating a sequence, so a lost, doubled or swapped chunk changes
    // the text. The loop stops at 3002 characters.
    for (int i = 0; text.size() < 3000; ++i)
        text += std::to_string(i) + ",";
    FakePeer peer([&text](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        if (!openChannel(fd))
            return;
        // Counts on across the four responses, because the sequence belongs to the channel and not
        // to a single message.
        uint32_t sequence = 2;
        // Size of each write to the socket, one value per call of the client; 0 stands for a
        // single write.
        for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(61)}) {
            uint32_t id = readRequest(fd);
            if (id == 0)
                return;
            Bytes body = stringResponse(text);
            Bytes all;
            // The body of 3044 bytes becomes 57 chunks of 53 bytes and a final one of 23. Just the
            // last is marked F, which tells the client that the message is complete.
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
            // On the wire a chunk takes 24 + 53 = 77 bytes. Writes of 7 or 61 bytes shift against
            // that, so they end inside headers as well as bodies.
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
    // Four calls, one for each write size in the script. Both lists must keep the same length, or
    // a read would get no answer.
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

// A value split by a chunk boundary at every byte offset, also with a one-byte or an empty chunk
// there, is decoded intact where the chunks lie, and so is what follows it (the source timestamp).
const uint64_t kSourceTime = 0x01D9A0B0C0D0E0F0ull;

// Writes the low half first, which together with put32 gives the little-endian order of the UA
// binary encoding.
void put64(Bytes& b, uint64_t v)
{
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}

// Copies the bit pattern, as a pointer cast would break the aliasing rules. For example, 1.0 gives
// 0x3FF0000000000000.
uint64_t bitsOf(double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

// Gives v0v37v74v111 and so on up to at least 100 characters. Encoder and check both call it, so
// they compare against the same text.
std::string longText()
{
    std::string text;
    for (int i = 0; text.size() < 100; ++i)
        text += "v" + std::to_string(i * 37);
    return text;
}

Bytes byteStringContent()
{
    Bytes b;
    // Steps of 7 give 80 different byte values: 3, 10, 17, up to 255 at i = 36, then 6 after the
    // wrap. A shifted or repeated byte can't go unnoticed.
    for (int i = 0; i < 80; ++i)
        b.push_back(static_cast<uint8_t>(i * 7 + 3));
    return b;
}

// The bytes as they stand in the message. The first three fields are little-endian: 0x76543210,
// 0xBA98 and 0xFEDC. The check compares them directly with the decoded struct, which holds on a
// little-endian host.
const uint8_t kGuid[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};

struct SplitValueCase {
    const char* name;
    std::function<Bytes()> variant;  // the encoded Variant of the DataValue
    // A failed ASSERT in here leaves just this function, so the calling test has to look at
    // HasFatalFailure afterwards.
    std::function<void(const OpcUa_Variant&)> check;
};

const SplitValueCase kSplitValueCases[] = {
    {"LongString",
     [] {
         Bytes b = {OpcUaType_String};
         putString(b, longText());
         return b;
     },
     [](const OpcUa_Variant& v) {
         ASSERT_EQ(v.Datatype, OpcUaType_String);
         EXPECT_EQ(toStd(v.Value.String), longText());
     }},
    {"ByteString",
     [] {
         Bytes b = {OpcUaType_ByteString};
         Bytes content = byteStringContent();
         put32(b, static_cast<uint32_t>(content.size()));
         b.insert(b.end(), content.begin(), content.end());
         return b;
     },
     [](const OpcUa_Variant& v) {
         ASSERT_EQ(v.Datatype, OpcUaType_ByteString);
         const Bytes content = byteStringContent();
         ASSERT_EQ(v.Value.ByteString.Length, static_cast<OpcUa_Int32>(content.size()));
         EXPECT_TRUE(std::equal(content.begin(), content.end(), v.Value.ByteString.Data));
     }},
    {"Double",
     [] {
         Bytes b = {OpcUaType_Double};
         // The same literal is used in the check. Exact comparison is right for this double, as
         // its bits are carried over without any arithmetic.
         put64(b, bitsOf(-1234.5678e-9));
         return b;
     },
     [](const OpcUa_Variant& v) {
         ASSERT_EQ(v.Datatype, OpcUaType_Double);
         EXPECT_EQ(v.Value.Double, -1234.5678e-9);
     }},
    {"GuidNodeId",
     [] {
         Bytes b = {OpcUaType_NodeId, 0x04, 0x05, 0x01};  // namespace 261
         b.insert(b.end(), kGuid, kGuid + 16);
         return b;
     },
     [](const OpcUa_Variant& v) {
         ASSERT_EQ(v.Datatype, OpcUaType_NodeId);
         ASSERT_NE(v.Value.NodeId, nullptr);
         EXPECT_EQ(v.Value.NodeId->NamespaceIndex, 261);
         ASSERT_EQ(v.Value.NodeId->IdentifierType, OpcUa_IdentifierType_Guid);
         EXPECT_EQ(std::memcmp(v.Value.NodeId->Identifier.Guid, kGuid, 16), 0);
     }},
    {"UInt32Array",
     [] {
         // The bit 0x80 on top of the type id marks an array, so a length comes before the
         // elements.
         Bytes b = {0x80 | OpcUaType_UInt32};
         put32(b, 9);
         for (uint32_t i = 0; i < 9; ++i)
             put32(b, 0x01020304u * (i + 1));
         return b;
     },
     [](const OpcUa_Variant& v) {
         ASSERT_EQ(v.Datatype, OpcUaType_UInt32);
         ASSERT_EQ(v.ArrayType, OpcUa_VariantArrayType_Array);
         ASSERT_EQ(v.Value.Array.Length, 9);
         for (uint32_t i = 0; i < 9; ++i)
             EXPECT_EQ(v.Value.Array.Value.UInt32Array[i], 0x01020304u * (i + 1)) << i;
     }},
    // a structure whose body is longer than the fields we know: the rest is skipped
    {"StructureWithAppendedField",
     [] {
         Bytes b = {OpcUaType_ExtensionObject, 0x01, 0x00, OpcUaId_Range_Encoding_DefaultBinary & 0xFF,
                    OpcUaId_Range_Encoding_DefaultBinary >> 8, 0x01};
         // The body length covers two doubles and the appended field: 8 + 8 + 4 = 20. The decoder
         // has to use it to get past the last 4 bytes, or the source timestamp behind them would
         // be read wrongly.
         put32(b, 20);
         put64(b, bitsOf(-2.5));
         put64(b, bitsOf(1e6));
         put32(b, 0xDEADBEEFu);
         return b;
     },
     [](const OpcUa_Variant& v) {
         ASSERT_EQ(v.Datatype, OpcUaType_ExtensionObject);
         ASSERT_NE(v.Value.ExtensionObject, nullptr);
         ASSERT_EQ(v.Value.ExtensionObject->Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
         // Must hold before the cast below, which is valid for a Range object and nothing else.
         ASSERT_EQ(v.Value.ExtensionObject->Body.EncodeableObject.Type, &OpcUa_Range_EncodeableType);
         const auto* range = static_cast<const OpcUa_Range*>(v.Value.ExtensionObject->Body.EncodeableObject.Object);
         EXPECT_EQ(range->Low, -2.5);
         EXPECT_EQ(range->High, 1e6);
     }},
};

// The response to the last request read with one DataValue (value and source timestamp); the
// offsets of the DataValue in the body.
Bytes splitValueResponse(const SplitValueCase& c, size_t* valueBegin, size_t* valueEnd)
{
    Bytes body = responseBody(0);
    body.resize(body.size() - 8);  // without the empty results and diagnostics
    put32(body, 1);
    *valueBegin = body.size();
    body.push_back(0x05);  // value and source timestamp
    Bytes variant = c.variant();
    body.insert(body.end(), variant.begin(), variant.end());
    // Stands right behind the variant, so a decoder that consumed a byte too many or too few shows
    // up in the timestamp even if the value itself looks right.
    put64(body, kSourceTime);
    *valueEnd = body.size();
    // The diagnostics length lies outside the reported range. Four bytes therefore follow
    // valueEnd, and a one-byte chunk starting at the last split offset still fits into the body.
    put32(body, 0xFFFFFFFFu);
    return body;
}

TEST(FakePeerChunks, ValueSplitAtEveryOffsetIsDecodedIntact)
{
    // per case: every split offset of its DataValue, each as two chunks, with a one-byte chunk
    // after the split (a value then spans three chunks) and with an empty chunk at the split
    enum Middle { NoMiddle, OneByte, Empty };
    // Shared by the peer and the client, which walk through it in the same order. It is filled
    // before the peer starts and not changed afterwards.
    std::vector<std::pair<const SplitValueCase*, std::pair<size_t, Middle>>> steps;
    for (const SplitValueCase& c : kSplitValueCases) {
        size_t begin = 0, end = 0;
        // Just the offsets matter in this dry run. The handle takes 4 bytes whatever its value, so
        // they also hold for the real responses.
        g_handle = 0;
        splitValueResponse(c, &begin, &end);
        // Both ends are included, so the value is also split exactly before its first and after
        // its last byte. For the double, begin is 32 and end is 50: 19 offsets with three variants
        // each, 57 steps.
        for (size_t offset = begin; offset <= end; ++offset)
            for (Middle middle : {NoMiddle, OneByte, Empty})
                steps.push_back({&c, {offset, middle}});
    }
    FakePeer peer([&steps](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        if (!openChannel(fd))
            return;
        uint32_t sequence = 2;
        for (const auto& step : steps) {
            uint32_t id = readRequest(fd);
            if (id == 0)
                return;
            size_t begin = 0, end = 0;
            Bytes body = splitValueResponse(*step.first, &begin, &end);
            const size_t split = step.second.first;
            // Chunk bodies run from one cut to the next. With a split at 40, the cuts 0, 40, size
            // give two chunks; 0, 40, 41, size put a single byte between them; 0, 40, 40, size put
            // an empty chunk there.
            std::vector<size_t> cuts = {0, split};
            if (step.second.second == OneByte)
                cuts.push_back(split + 1);
            else if (step.second.second == Empty)
                cuts.push_back(split);
            cuts.push_back(body.size());
            Bytes all;
            for (size_t i = 0; i + 1 < cuts.size(); ++i) {
                // There is one chunk fewer than there are cuts, so the last chunk is the one at i
                // = cuts.size() - 2.
                Bytes chunk = msgChunk(i + 2 == cuts.size() ? 'F' : 'C', kChannelId, sequence++, id,
                                       Bytes(body.begin() + cuts[i], body.begin() + cuts[i + 1]));
                all.insert(all.end(), chunk.begin(), chunk.end());
            }
            sendAll(fd, all);
        }
    });
    Channel ch;
    ASSERT_EQ(ch.connect(peer.url(), 60000, 5000), OpcUa_Good);
    Session s;
    s.channel = ch;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.first->name) + " split at byte " + std::to_string(step.second.first) +
                     (step.second.second == OneByte ? " before a one-byte chunk"
                                                    : step.second.second == Empty ? " around an empty chunk" : ""));
        OpcUa_DataValue v;
        ASSERT_EQ(readValue(s, numericId(0, 2258), &v, 30000), OpcUa_Good);
        step.first->check(v.Value);
        // The timestamp is kept as two 32-bit halves. The high one is widened before the shift,
        // which would otherwise exceed its width.
        EXPECT_EQ(static_cast<uint64_t>(v.SourceTimestamp.dwHighDateTime) << 32 | v.SourceTimestamp.dwLowDateTime,
                  kSourceTime);
        OpcUa_DataValue_Clear(&v);
        // Stops at the first step that fails fatally inside check, whose ASSERT can't end this
        // loop by itself.
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 0);
}

// The limits of a response hold for its chunks together: past the chunk count or the message
// size the call fails with BadResponseTooLarge, the rest of the response is dropped, and the
// channel goes on with the next call.
struct ResponseLimitCase {
    const char* name;
    // Always written to the limits, where 0 means no limit; a maxMessage of 0 instead keeps the
    // configured value.
    OpcUa_UInt32 maxChunks;
    OpcUa_UInt32 maxMessage;
    size_t chunks;      // of the response that is too large
    size_t chunkBody;   // bytes per chunk body
};

// The first response has one chunk more than the 4 allowed but is small. The second stays within
// 20000 bytes for two chunks and passes it with the third, so each case trips just one limit.
const ResponseLimitCase kResponseLimitCases[] = {
    {"ChunkCount", 4, 0, 5, 40},
    {"MessageSize", 0, 20000, 3, 8000},
};

TEST(FakePeerChunks, ResponseBeyondTheLimitsFailsAndTheChannelGoesOn)
{
    initStack(); // its first run sets the limits from the configuration: before ours, not over them
    // The limits are global to the process. The destructor puts them back even if an ASSERT leaves
    // the test early.
    struct Restore {
        const OpcUa_ProxyStubLimits saved = OpcUa_ProxyStub_g_Limits;
        ~Restore() { OpcUa_ProxyStub_g_Limits = saved; }
    } restore;
    for (const ResponseLimitCase& c : kResponseLimitCases) {
        SCOPED_TRACE(c.name);
        // Set before the channel is connected, so that the new connection works with these limits.
        OpcUa_ProxyStub_g_Limits.TcpMaxChunkCount = c.maxChunks;
        if (c.maxMessage != 0)
            OpcUa_ProxyStub_g_Limits.TcpMaxMessageLength = c.maxMessage;
        FakePeer peer([&c](int fd) {
            readMessage(fd);
            sendAll(fd, ack());
            if (!openChannel(fd))
                return;
            uint32_t id = readRequest(fd);
            if (id == 0)
                return;
            Bytes body = responseBody(c.chunks * c.chunkBody);
            uint32_t sequence = 2;
            for (size_t i = 0; i < c.chunks; ++i) {
                // The last chunk also takes the 36 bytes of the response itself. In the first case
                // the body has 236 bytes: four chunks of 40 and a last one of 76.
                const size_t end = i + 1 == c.chunks ? body.size() : (i + 1) * c.chunkBody;
                sendAll(fd, msgChunk(i + 1 == c.chunks ? 'F' : 'C', kChannelId, sequence++, id,
                                     Bytes(body.begin() + i * c.chunkBody, body.begin() + end)));
            }
            // The client can send this request while chunks of the refused response are still
            // arriving; it must drop those and still follow their sequence numbers, which continue
            // below.
            id = readRequest(fd);
            if (id == 0)
                return;
            body = stringResponse("after");
            // Two chunks again, so that a count carried over from the refused response would break
            // the limit of 4 and fail this call.
            sendAll(fd, msgChunk('C', kChannelId, sequence++, id, Bytes(body.begin(), body.begin() + 20)));
            sendAll(fd, msgChunk('F', kChannelId, sequence++, id, Bytes(body.begin() + 20, body.end())));
        });
        Channel ch;
        ASSERT_EQ(ch.connect(peer.url(), 60000, 5000), OpcUa_Good);
        Session s;
        s.channel = ch;
        OpcUa_DataValue v;
        EXPECT_EQ(readValue(s, numericId(0, 2258), &v, 30000), OpcUa_BadResponseTooLarge);
        OpcUa_DataValue_Clear(&v);
        ASSERT_EQ(readValue(s, numericId(0, 2258), &v, 30000), OpcUa_Good);
        EXPECT_EQ(toStd(v.Value.Value.String), "after");
        OpcUa_DataValue_Clear(&v);
        EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 0);
    }
}

// A response far larger than a receive block, in chunks of several sizes (up to the largest the
// channel takes), arrives whole however its chunks fall on the blocks it is read into.
TEST(FakePeerChunks, ResponseOverManyReceiveBlocksIsIntact)
{
    std::string text;
    // Products of 7919 keep the text from repeating, so a block placed wrongly changes it.
    for (int i = 0; text.size() < 400000; ++i)
        text += std::to_string(i * 7919) + ";";
    // Chunk body sizes, one per call. 65536 - 24 fills the largest chunk including its headers.
    // For 1 a short text is sent, as the long one would need over 400000 chunks; the 47 bytes of
    // the short response make 47.
    const size_t pieces[] = {997, 65536 - 24, 30001, 1};
    FakePeer peer([&text, &pieces](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        if (!openChannel(fd))
            return;
        uint32_t sequence = 2;
        for (size_t piece : pieces) {
            uint32_t id = readRequest(fd);
            if (id == 0)
                return;
            Bytes body = stringResponse(piece == 1 ? std::string("short") : text);
            Bytes all;
            for (size_t offset = 0; offset < body.size(); offset += piece) {
                const size_t end = std::min(body.size(), offset + piece);
                Bytes chunk = msgChunk(end == body.size() ? 'F' : 'C', kChannelId, sequence++, id,
                                       Bytes(body.begin() + offset, body.begin() + end));
                all.insert(all.end(), chunk.begin(), chunk.end());
            }
            // Sent in one go, so chunks of consecutive sizes pile up at the receiver and its block
            // borders fall at varying places in them.
            sendAll(fd, all);
        }
    });
    Channel ch;
    ASSERT_EQ(ch.connect(peer.url(), 60000, 5000), OpcUa_Good);
    Session s;
    s.channel = ch;
    for (size_t piece : pieces) {
        SCOPED_TRACE(piece);
        OpcUa_DataValue v;
        ASSERT_EQ(readValue(s, numericId(0, 2258), &v, 30000), OpcUa_Good);
        ASSERT_EQ(v.Value.Datatype, OpcUaType_String);
        EXPECT_EQ(toStd(v.Value.Value.String), piece == 1 ? std::string("short") : text);
        OpcUa_DataValue_Clear(&v);
    }
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 0);
}

// A synchronous call's decode target is prepared once its request is sent and before its response
// is waited for (the server here answers only once it was, within a bounded wait), never before
// the request went out, and not at all for a request that is not sent (it fails to encode).
struct PreparedTarget
{
    OpcUa_DecodeTarget target{};
    // Receives the decoded response. It is filled with 0xAB before the calls, and prepareTarget
    // checks that nothing has been written to it yet.
    alignas(16) OpcUa_Byte storage[512];
    std::atomic<int> prepared{0};
    // Assigned before prepared is raised, so whoever sees the count also finds the result of the
    // check.
    std::atomic<bool> storageUntouched{false};
};

// Called by the channel through the target's Prepare pointer, with PrepareContext leading back to
// the test's record.
void prepareTarget(OpcUa_DecodeTarget* target)
{
    auto* t = reinterpret_cast<PreparedTarget*>(target->PrepareContext);
    t->storageUntouched = std::all_of(t->storage, t->storage + sizeof(t->storage), [](OpcUa_Byte b) { return b == 0xAB; });
    t->prepared++;
}

TEST(FakePeerPrepare, TargetIsPreparedOnceTheRequestIsSent)
{
    // Declared ahead of the peer and the channel, which both refer to it, so it is destroyed after
    // them.
    PreparedTarget t;
    std::atomic<bool> preparedBeforeAnswer{false};
    FakePeer peer([&t, &preparedBeforeAnswer](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        if (!openChannel(fd))
            return;
        const uint32_t id = readRequest(fd);
        if (id == 0)
            return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Answers only after the preparation was seen. If the channel prepared the target after
        // the response came, this wait would run out after 20 s and the flag below would stay
        // false; the call's own 30 s leave time for that answer.
        while (t.prepared == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        preparedBeforeAnswer = t.prepared == 1;
        sendAll(fd, msgChunk('F', kChannelId, 2, id, stringResponse("answer")));
        readRequest(fd); // the next one ends the connection
    });
    Channel ch;
    ASSERT_EQ(ch.connect(peer.url(), 60000, 5000), OpcUa_Good);
    Session s;
    s.channel = ch;
    std::memset(t.storage, 0xAB, sizeof(t.storage));
    t.target.Storage = t.storage;
    t.target.StorageSize = sizeof(t.storage);
    t.target.Prepare = prepareTarget;
    t.target.PrepareContext = &t;
    // The request that can't be encoded comes first. It must not reach the peer, whose single
    // answer is meant for the second request, and it must leave the count at 0.
    for (bool encodable : {false, true}) {
        SCOPED_TRACE(encodable);
        OpcUa_ReadValueId id;
        OpcUa_ReadValueId_Initialize(&id);
        id.NodeId.Identifier.Numeric = 2258;
        id.NodeId.IdentifierType = encodable ? OpcUa_IdentifierType_Numeric : 99; // no such kind: not encoded
        id.AttributeId = 13;
        OpcUa_ReadRequest request;
        OpcUa_ReadRequest_Initialize(&request);
        request.RequestHeader = s.header(30000);
        request.NoOfNodesToRead = 1;
        // The request borrows id from the stack and is not cleared, since clearing would try to
        // free it.
        request.NodesToRead = &id;
        OpcUa_Void* response = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        const OpcUa_StatusCode status = OpcUa_Channel_InvokeServiceInto(s.channel, "Read", &request,
                                                                        &OpcUa_ReadRequest_EncodeableType, &t.target,
                                                                        &response, &type);
        if (!encodable) {
            EXPECT_TRUE(OpcUa_IsBad(status));
            EXPECT_EQ(t.prepared, 0);
            continue;
        }
        ASSERT_EQ(status, OpcUa_Good);
        EXPECT_EQ(t.prepared, 1);
        EXPECT_TRUE(t.storageUntouched);
        EXPECT_TRUE(preparedBeforeAnswer);
        ASSERT_EQ(type, &OpcUa_ReadResponse_EncodeableType);
        // The response object lies in the caller's storage. It therefore has to be given back with
        // OpcUa_Channel_ReleaseResponse, together with its target, and not deleted as a heap
        // object.
        EXPECT_EQ(response, static_cast<OpcUa_Void*>(t.storage));
        const auto* read = static_cast<const OpcUa_ReadResponse*>(response);
        ASSERT_EQ(read->NoOfResults, 1);
        EXPECT_EQ(toStd(read->Results[0].Value.Value.String), "answer");
        OpcUa_Channel_ReleaseResponse(&t.target, type, &response);
    }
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
    // The 300 ms given here are the sole bound for both calls below, whose hints are 0.
    ASSERT_EQ(ch.connect(peer.url(), 60000, 300), OpcUa_Good);
    Session s;
    s.channel = ch;
    OpcUa_DataValue v;
    // No hint: the channel's own time-out ends the call (without one it would wait for ever).
    EXPECT_EQ(readValue(s, numericId(0, 2258), &v, 0), OpcUa_BadTimeout);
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
    // Captures nothing, so it converts to the plain function pointer the API takes; its state
    // travels through the data pointer.
    auto callback = [](OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_Void* data,
                       OpcUa_StatusCode status) -> OpcUa_StatusCode {
        auto* d = static_cast<Done*>(data);
        if (response)
            OpcUa_EncodeableObject_Delete(type, &response);
        // Held across notify_all: the waiting test can't return and destroy Done on its stack
        // before the notification is finished.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->called = true;
        d->status = status;
        d->cond.notify_all();
        return OpcUa_Good;
    };
    ASSERT_EQ(OpcUa_ClientApi_BeginRead(ch, &h, 0.0, OpcUa_TimestampsToReturn_Neither, 1, &id, callback, &done), OpcUa_Good);
    std::unique_lock<std::mutex> lock(done.mutex);
    // The predicate covers a callback that ran before the wait began. The 30 s bound makes a
    // callback that never comes a test failure and not a hang.
    EXPECT_TRUE(done.cond.wait_for(lock, std::chrono::seconds(30), [&] { return done.called; }));
    EXPECT_EQ(done.status, OpcUa_BadTimeout);
}

}  // namespace
