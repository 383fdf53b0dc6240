// Reverse connect against fake servers (plain sockets of the test): shared listeners and their
// ports, one connection per accept, unclaimed and malformed ReverseHellos, Delete and
// Disconnect from inside the callback, state errors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "reverse_fixture.h"

using namespace chantest;
using namespace sectest;

namespace {

// Plays the dialing server with raw sockets and handcrafted bytes, and judges the accepting
// channel by what can be observed: the hellos its callback recorded, the events in its log, and
// whether socket, port and descriptors are released. A typical test begins an accept on a free
// port, dials it, sends a ReverseHello, waits for the callback or the close, and then checks log
// and port. Events arrive asynchronously, so tests wait for one before reading its status, and
// lock the matching mutex to read hellos or events directly. Malformed messages come from a table
// that drives one parameterized test.
const char* kServerUri = "urn:fake:server";
const char* kEndpointUrl = "opc.tcp://127.0.0.1:4840/fake";

// An empty log also gives Good, so wait for an event first; otherwise a missing event looks like
// success.
OpcUa_StatusCode lastStatus(EventLog& log)
{
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.events.empty() ? OpcUa_Good : log.events.back().second;
}

// A ReverseHello nobody wants: the connection is closed at once, the channel reports
// Disconnected, and once the channel is gone nothing of it is left (sockets, port).
TEST(ReverseAccept, UnclaimedHelloClosesTheSocketAndLeaksNothing)
{
    int port = kestrova::test::TestServer::freePort();
    // Compared again after the inner block, when the acceptor has been destroyed and the test's
    // own socket closed.
    int fdsBefore = openFdCount();
    {
        Acceptor acceptor;
        // This status is what the Disconnected event must carry at the end.
        acceptor.answer = OpcUa_BadInvalidState;
        acceptor.redirect = false;
        ASSERT_EQ(acceptor.begin(listenUrl(port)), OpcUa_Good);
        EXPECT_FALSE(portFree(port));
        int fd = dial(port);
        ASSERT_GE(fd, 0);
        sendAll(fd, reverseHello(kServerUri, kEndpointUrl));
        EXPECT_TRUE(waitClosed(fd, 3000));
        ::close(fd);
        ASSERT_TRUE(acceptor.waitHellos(1, 1000));
        {
            std::lock_guard<std::mutex> lock(acceptor.mutex);
            EXPECT_EQ(acceptor.hellos[0].first, kServerUri);
            EXPECT_EQ(acceptor.hellos[0].second, kEndpointUrl);
        }
        ASSERT_TRUE(acceptor.log.waitFor(eOpcUa_Channel_Event_Disconnected, 1, 30000));
        EXPECT_EQ(lastStatus(acceptor.log), OpcUa_BadInvalidState);
        EXPECT_TRUE(portFree(port));  // its one accept is over
        // The same code as the callback's answer but for another reason: the channel is idle, so
        // there is nothing to disconnect.
        EXPECT_EQ(OpcUa_Channel_Disconnect(acceptor.handle), OpcUa_BadInvalidState);
    }
    EXPECT_EQ(openFdCount(), fdsBefore);
}

// The listening socket lives as long as its last user: the port stays taken after the first reset
// and is free after the second.
TEST(ReverseAccept, DeletingPendingAcceptorsFreesThePortWithTheLast)
{
    int port = kestrova::test::TestServer::freePort();
    int fdsBefore = openFdCount();
    auto first = std::make_unique<Acceptor>();
    auto second = std::make_unique<Acceptor>();
    ASSERT_EQ(first->begin(listenUrl(port)), OpcUa_Good);
    ASSERT_EQ(second->begin(listenUrl(port)), OpcUa_Good);  // shares the listening socket
    EXPECT_FALSE(portFree(port));
    first.reset();
    EXPECT_FALSE(portFree(port));
    second.reset();
    EXPECT_TRUE(portFree(port));
    EXPECT_EQ(openFdCount(), fdsBefore);

    // Disconnect stops a pending accept as well; the handle can accept again
    Acceptor again;
    ASSERT_EQ(again.begin(listenUrl(port)), OpcUa_Good);
    EXPECT_EQ(OpcUa_Channel_Disconnect(again.handle), OpcUa_Good);
    EXPECT_TRUE(portFree(port));
    ASSERT_EQ(again.begin(listenUrl(port)), OpcUa_Good);
    // This accept is left pending for the destructor, which the resets above have shown to release
    // the port.
    EXPECT_FALSE(portFree(port));
}

// Three channels accept on one URL; three servers connect; each channel takes one.
TEST(ReverseAccept, ChannelsOnOneUrlTakeOneConnectionEach)
{
    int port = kestrova::test::TestServer::freePort();
    Acceptor acceptors[3];
    for (auto& a : acceptors) {
        a.answer = OpcUa_BadInvalidState;
        a.redirect = false;
        ASSERT_EQ(a.begin(listenUrl(port)), OpcUa_Good);
    }
    // The servers come one after another, each waiting for its close before the next dials. Which
    // channel takes which server is left open; only one hello per channel is required.
    for (int i = 0; i < 3; ++i) {
        int fd = dial(port);
        ASSERT_GE(fd, 0) << i;
        // The URLs end in fake0, fake1 and fake2, so the three servers differ.
        sendAll(fd, reverseHello(kServerUri, std::string(kEndpointUrl) + std::to_string(i)));
        EXPECT_TRUE(waitClosed(fd, 3000)) << i;
        ::close(fd);
    }
    size_t total = 0;
    for (auto& a : acceptors) {
        EXPECT_TRUE(a.waitHellos(1, 2000));
        EXPECT_EQ(a.helloCount(), 1u);
        total += a.helloCount();
    }
    EXPECT_EQ(total, 3u);
    // The third connection used up the last pending accept, so the shared listener is gone.
    EXPECT_TRUE(portFree(port));
    // a fourth server finds nobody listening
    EXPECT_LT(dial(port), 0);
}

// One row of the table. The name becomes part of the test name, so it must be unique and made of
// letters, digits or underscores.
struct BadHelloCase {
    const char* name;
    Bytes message;          // sent after connecting (then the sender waits)
    OpcUa_StatusCode expected;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const BadHelloCase& c, std::ostream* os)
{
    *os << c.name;
}

// Overwrites the size field, bytes 4 to 7 in little-endian order, and leaves the real length
// alone, so a header can lie about its message. For 1u << 20 the bytes become 00 00 10 00. The
// message needs at least 8 bytes.
Bytes withSize(Bytes m, uint32_t size)
{
    for (int i = 0; i < 4; ++i)
        m[4 + static_cast<size_t>(i)] = static_cast<OpcUa_Byte>(size >> (8 * i));
    return m;
}

// A well-formed Error message: 8 bytes of header, 4 of status code and 4 for the null string make
// the 16 in the size field. The channel is expected to report the code sent here.
Bytes errorMessage()
{
    Bytes m = {'E', 'R', 'R', 'F', 16, 0, 0, 0};
    uint32_t code = OpcUa_BadTcpServerTooBusy;
    for (int i = 0; i < 4; ++i)
        m.push_back(static_cast<OpcUa_Byte>(code >> (8 * i)));
    // A string length of -1 means null, as opposed to 0 for an empty string.
    for (int i = 0; i < 4; ++i)
        m.push_back(0xFF);  // null reason
    return m;
}

// Only the type letters change from RHE to HEL; the size and the final F stay valid, so the
// message must be refused for its type.
Bytes hello()
{
    Bytes m = reverseHello(kServerUri, kEndpointUrl);
    m[0] = 'H';
    m[1] = 'E';
    m[2] = 'L';
    return m;
}

// The size is corrected to include the extra byte, so the header is consistent and the fault shows
// only when both strings are decoded and a byte remains.
Bytes withTrailingByte()
{
    Bytes m = reverseHello(kServerUri, kEndpointUrl);
    m.push_back(0);
    return withSize(m, static_cast<uint32_t>(m.size()));
}

Bytes withNulInUri()
{
    // The explicit length 7 keeps the NUL and the b; built from the literal alone, the string
    // would stop at "urn:a". A digit after \0 would become part of the escape.
    return reverseHello(std::string("urn:a\0b", 7), kEndpointUrl);
}

Bytes withLongUri()
{
    // Longer than the 4096 bytes OPC UA sets as the bound for this URI, while the message itself
    // is consistent.
    return reverseHello(std::string(5000, 'u'), kEndpointUrl);
}

// NullEndpointUrl is 16 bytes: header, an empty server URI (length 0) and a null URL (length -1).
// SizeBeyondLimit must fail on the header alone, as the announced megabyte never comes.
// SizeBelowHeader claims 4 bytes, less than the header's 8. LengthBeyondMessage claims 20, leaving
// 12 for the body, but the 15-character server URI needs 4 + 15 = 19. Truncated announces 100
// bytes and sends 10, so like Nothing it ends in a timeout.
const BadHelloCase kBadHellos[] = {
    {"Nothing", {}, OpcUa_BadTimeout},
    {"HelloInstead", hello(), OpcUa_BadTcpMessageTypeInvalid},
    {"Error", errorMessage(), OpcUa_BadTcpServerTooBusy},
    {"EmptyEndpointUrl", reverseHello(kServerUri, ""), OpcUa_BadTcpEndpointUrlInvalid},
    {"NullEndpointUrl", withSize(Bytes{'R', 'H', 'E', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 16),
     OpcUa_BadTcpEndpointUrlInvalid},
    {"TrailingByte", withTrailingByte(), OpcUa_BadDecodingError},
    {"NulInServerUri", withNulInUri(), OpcUa_BadDecodingError},
    {"UriTooLong", withLongUri(), OpcUa_BadDecodingError},
    {"SizeBeyondLimit", withSize(reverseHello(kServerUri, kEndpointUrl), 1u << 20), OpcUa_BadTcpMessageTooLarge},
    {"SizeBelowHeader", withSize(reverseHello(kServerUri, kEndpointUrl), 4), OpcUa_BadDecodingError},
    {"LengthBeyondMessage", withSize(reverseHello(kServerUri, kEndpointUrl), 20), OpcUa_BadDecodingError},
    {"Truncated", Bytes{'R', 'H', 'E', 'F', 100, 0, 0, 0, 1, 0}, OpcUa_BadTimeout},
};

class BadReverseHello : public testing::TestWithParam<BadHelloCase> {};

TEST_P(BadReverseHello, ClosesTheConnectionWithoutCallingBack)
{
    const BadHelloCase& c = GetParam();
    int port = kestrova::test::TestServer::freePort();
    Acceptor acceptor;
    ASSERT_EQ(acceptor.begin(listenUrl(port), 300), OpcUa_Good);
    int fd = dial(port);
    ASSERT_GE(fd, 0);
    if (!c.message.empty())
        sendAll(fd, c.message);
    // The sender keeps its socket open, so the close has to come from the channel. For Nothing and
    // Truncated that happens only when its own wait runs out, which must be sooner than the limit
    // here.
    EXPECT_TRUE(waitClosed(fd, 3000));
    ::close(fd);
    ASSERT_TRUE(acceptor.log.waitFor(eOpcUa_Channel_Event_Disconnected, 1, 30000));
    EXPECT_EQ(lastStatus(acceptor.log), c.expected);
    // Checked after Disconnected, when the accept is over and no late callback can follow.
    EXPECT_EQ(acceptor.helloCount(), 0u);
    EXPECT_TRUE(portFree(port));
}

// The lambda names each case after its row, such as
// Cases/BadReverseHello.ClosesTheConnectionWithoutCallingBack/Truncated, instead of by index.
INSTANTIATE_TEST_SUITE_P(Cases, BadReverseHello, testing::ValuesIn(kBadHellos),
                         [](const testing::TestParamInfo<BadHelloCase>& info) { return std::string(info.param.name); });

// Delete and Disconnect from inside the ReverseHello callback end everything of the channel.
TEST(ReverseAccept, DeleteInsideTheCallback)
{
    int port = kestrova::test::TestServer::freePort();
    int fdsBefore = openFdCount();
    {
        Acceptor acceptor;
        acceptor.deleteInCallback = true;
        ASSERT_EQ(acceptor.begin(listenUrl(port)), OpcUa_Good);
        int fd = dial(port);
        ASSERT_GE(fd, 0);
        sendAll(fd, reverseHello(kServerUri, kEndpointUrl));
        ASSERT_TRUE(acceptor.waitHellos(1, 3000));
        EXPECT_TRUE(waitClosed(fd, 3000));
        ::close(fd);
        // The acceptor is still in scope, so a null handle shows that the deletion took place in
        // the callback.
        EXPECT_EQ(acceptor.handle, nullptr);
        EXPECT_TRUE(portFree(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the acceptor thread ends
        // Declared after the acceptor, so the lock is released before the acceptor and its mutex
        // are destroyed.
        std::lock_guard<std::mutex> lock(acceptor.log.mutex);
        // Unlike a refused connection, a deleted channel reports no Disconnected event.
        EXPECT_TRUE(acceptor.log.events.empty());
    }
    EXPECT_EQ(openFdCount(), fdsBefore);
}

TEST(ReverseAccept, DisconnectInsideTheCallback)
{
    int port = kestrova::test::TestServer::freePort();
    Acceptor acceptor;
    acceptor.disconnectInCallback = true;
    ASSERT_EQ(acceptor.begin(listenUrl(port)), OpcUa_Good);
    int fd = dial(port);
    ASSERT_GE(fd, 0);
    sendAll(fd, reverseHello(kServerUri, kEndpointUrl));
    ASSERT_TRUE(acceptor.waitHellos(1, 3000));
    EXPECT_TRUE(waitClosed(fd, 3000));
    ::close(fd);
    EXPECT_EQ(acceptor.disconnectResult, OpcUa_Good);
    // the handle is idle again and can accept anew
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    OpcUa_StatusCode status;
    // BadInvalidState means the old accept is still winding down after its callback, so only that
    // status is retried, for up to 3 s. Any other result ends the loop at once and is judged
    // below.
    while ((status = acceptor.begin(listenUrl(port))) == OpcUa_BadInvalidState && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(status, OpcUa_Good);
}

// A hand-over to a server that then closes: Connected with a Bad status to the new callback.
TEST(ReverseAccept, HandOverToAVanishingServer)
{
    int port = kestrova::test::TestServer::freePort();
    Acceptor acceptor;
    // answer and redirect keep their defaults here, so the callback hands the connection over and
    // later events go to sessionLog.
    ASSERT_EQ(acceptor.begin(listenUrl(port)), OpcUa_Good);
    int fd = dial(port);
    ASSERT_GE(fd, 0);
    sendAll(fd, reverseHello(kServerUri, kEndpointUrl));
    ASSERT_TRUE(acceptor.waitHellos(1, 3000));
    // the channel sends its Hello; the server goes away instead of answering
    uint8_t header[8];
    // MSG_WAITALL because a plain recv may return fewer than the 8 header bytes. Reading them also
    // proves that the channel had begun its Hello before the socket closes.
    ASSERT_EQ(::recv(fd, header, sizeof(header), MSG_WAITALL), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "HELF");
    ::close(fd);
    ASSERT_TRUE(acceptor.sessionLog.waitFor(eOpcUa_Channel_Event_Connected, 1, 30000));
    // Closing with the rest of the Hello unread can make the kernel reset the connection instead
    // of ending it in order; the expected status is the same.
    EXPECT_EQ(lastStatus(acceptor.sessionLog), OpcUa_BadConnectionClosed);
    std::lock_guard<std::mutex> lock(acceptor.log.mutex);
    EXPECT_TRUE(acceptor.log.events.empty());
}

// One channel passes through idle, accepting and idle again, and each call is tried in a state
// that must refuse it. Refused calls must not change the state: the first valid begin still
// succeeds after the failed ones, and the pending accept survives until Disconnect.
TEST(ReverseAccept, StateAndArgumentErrors)
{
    int port = kestrova::test::TestServer::freePort();
    Acceptor acceptor;
    OpcUa_String none = str(OpcUa_SecurityPolicy_None);
    EXPECT_EQ(OpcUa_Channel_BeginAccept(acceptor.handle, listenUrl(port).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                        &none, 0, OpcUa_MessageSecurityMode_None, nullptr, 0, nullptr,
                                        &Acceptor::onState, &acceptor),
              OpcUa_BadInvalidArgument);  // no ReverseHello callback
    EXPECT_EQ(acceptor.begin("http://127.0.0.1:" + std::to_string(port)), OpcUa_BadNotSupported);
    // The bracket of the IPv6 address is never closed, so the URL itself is malformed; the line
    // above has a valid form but a foreign scheme.
    EXPECT_EQ(acceptor.begin("opc.tcp://[::1"), OpcUa_BadTcpEndpointUrlInvalid);
    EXPECT_EQ(OpcUa_Channel_SetEndpointSecurityParameters(acceptor.handle, nullptr, nullptr, nullptr, nullptr, &none, 0,
                                                          OpcUa_MessageSecurityMode_None),
              OpcUa_BadInvalidState);  // not accepting

    ASSERT_EQ(acceptor.begin(listenUrl(port)), OpcUa_Good);
    EXPECT_EQ(acceptor.begin(listenUrl(port)), OpcUa_BadInvalidState);
    // Connect is refused as well, since the handle is already taken by the pending accept.
    EXPECT_EQ(OpcUa_Channel_Connect(acceptor.handle, listenUrl(port).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &none, 0, OpcUa_MessageSecurityMode_None, nullptr, nullptr, 1000),
              OpcUa_BadInvalidState);
    // parameters checked as by Connect; a refused set keeps the former ones
    OpcUa_String unknown = str("http://opcfoundation.org/UA/SecurityPolicy#Unknown");
    EXPECT_EQ(OpcUa_Channel_SetEndpointSecurityParameters(acceptor.handle, nullptr, nullptr, nullptr, nullptr, &unknown, 0,
                                                          OpcUa_MessageSecurityMode_Sign),
              OpcUa_BadSecurityPolicyRejected);
    EXPECT_EQ(OpcUa_Channel_SetEndpointSecurityParameters(acceptor.handle, nullptr, nullptr, nullptr, nullptr, &none, 0,
                                                          OpcUa_MessageSecurityMode_None),
              OpcUa_Good);
    EXPECT_EQ(OpcUa_Channel_Disconnect(acceptor.handle), OpcUa_Good);
    // The first Disconnect left the channel idle, so the second has nothing to end.
    EXPECT_EQ(OpcUa_Channel_Disconnect(acceptor.handle), OpcUa_BadInvalidState);

    // a port somebody else listens on
    int other = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one; getsockname then reads it back in network byte
    // order, hence the ntohs.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len);
    // Acceptors share a listener among themselves, but this socket belongs to the test, so the
    // port counts as taken.
    EXPECT_EQ(acceptor.begin(listenUrl(ntohs(addr.sin_port))), OpcUa_BadResourceUnavailable);
    ::close(other);
}

}  // namespace
