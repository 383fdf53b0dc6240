// The fake UA-TCP server of the tests.
#include "fakepeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace kestrova::test::fake {


// Writes the low byte first, as UA binary encoding requires: 0x01020304 becomes 04 03 02 01.
void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A length and then the bytes, without a terminator. An empty string gets length 0, which differs
// from the null string, whose length is 0xFFFFFFFF.
void putString(Bytes& b, const std::string& s)
{
    put32(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
// The top byte is cast before the shift, because shifting a value of 0x80 or more by 24 would not
// fit in an int.
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

bool readAll(int fd, uint8_t* p, size_t n)
{
    // recv may deliver fewer bytes than asked for, so it is repeated until n are there. A closed
    // connection or an error returns false, possibly with part of the buffer filled.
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
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test process.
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
    // The size counts the 8 header bytes. A smaller value would make size - 8 wrap around, and the
    // upper bound of 16 MiB keeps a garbled size from causing a huge allocation.
    if (size < 8 || size > (1u << 24))
        return {};
    Bytes m(header, header + 8);
    m.resize(size);
    if (!readAll(fd, m.data() + 8, size - 8))
        return {};
    return m;
}

// The type is four characters, the message type and the chunk letter, such as OPNF. A body of 20
// bytes gives a size field of 28.
Bytes frame(const char* type, Bytes body)
{
    Bytes m(type, type + 4);
    put32(m, static_cast<uint32_t>(body.size() + 8));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes ack(uint32_t receive, uint32_t send)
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


// Size of the NodeId at p (the encodings requests use); 0 when unknown.
size_t nodeIdSize(const uint8_t* p)
{
    // The low four bits select the encoding. The sizes add up the encoding byte, the namespace and
    // the identifier: 1 + 2 + 4 = 7 for numeric, 1 + 2 + 16 = 19 for a Guid, and 7 plus the length
    // for strings and byte strings.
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
    // The 8 bytes skipped are the timestamp. With a 4-byte type id and a 2-byte null token the
    // handle is at offset 14.
    return get32(body + p + 8);
}

// The RequestHandle of the last request the peer read; answers echo it.
std::atomic<uint32_t> g_handle{0};

// Answers the client's OpenSecureChannel request (policy None); the token may name another
// channel than the header and the response echo another handle than the request's.
bool openChannel(int fd, const std::string& policy, uint32_t tokenChannelId, uint32_t handleOffset)
{
    Bytes request = readMessage(fd);
    if (request.size() < 12 || std::memcmp(request.data(), "OPNF", 4) != 0)
        return false;
    // Skips the 8-byte header and the channel id. A policy uri of 47 bytes then moves p to 12 + 4
    // + 47 + 8 = 71, where the sequence number is; the request id follows at 75 and the body at
    // 79.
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
    // Messages of other types are read and dropped. The 24 bytes before the body are the header,
    // channel id, token id, sequence number and request id.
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

// Channel, sequence and request id come from the caller, so a script can also send values the
// client does not expect; the token id is fixed.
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

// Reads just the four-byte NodeId form and gives 0 for others. The bytes 01 00 77 02 yield 0x0277,
// which is 631, the binary ReadRequest.
uint16_t typeOf(const uint8_t* body)
{
    return (body[0] & 0x0F) == 1 ? static_cast<uint16_t>(body[2] | (body[3] << 8)) : 0;
}

size_t afterRequestHeader(const uint8_t* body)
{
    size_t p = nodeIdSize(body);
    p += nodeIdSize(body + p);  // authentication token
    p += 8 + 4 + 4;             // timestamp, handle, return diagnostics
    uint32_t audit = get32(body + p);
    // A null audit string has length 0xFFFFFFFF and no bytes after it, so that length must not be
    // added.
    p += 4 + (audit == 0xFFFFFFFFu ? 0 : audit);
    p += 4;                     // timeout hint
    p += nodeIdSize(body + p);  // additional header
    if (body[p++] != 0)
        p += 4 + get32(body + p);
    return p;
}

// The type id goes out as a four-byte NodeId, low byte first: 829 is written as 3D 03. The last
// three zeros are a null NodeId and the mark for no body.
void responseHeader(Bytes& b, uint16_t type, uint32_t handle, uint32_t serviceResult)
{
    b.insert(b.end(), {0x01, 0x00, static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8)});
    b.insert(b.end(), 8, 0);  // timestamp
    put32(b, handle);
    put32(b, serviceResult);
    b.push_back(0);           // diagnostics
    put32(b, 0xFFFFFFFFu);    // string table
    b.insert(b.end(), {0, 0, 0});
}

Bytes serviceFault(uint32_t handle, uint32_t result)
{
    Bytes b;
    responseHeader(b, 397, handle, result);
    return b;
}

Bytes notificationMessage(uint32_t sequenceNumber, Notification kind, uint32_t valueOrStatus)
{
    Bytes b;
    put32(b, sequenceNumber);
    b.insert(b.end(), 8, 0);  // publish time
    if (kind == Notification::KeepAlive) {
        put32(b, 0);
        return b;
    }
    put32(b, 1);
    // Built separately because its length has to be written before it. A data change comes to 18
    // bytes, a status change to 5.
    Bytes notification;
    if (kind == Notification::StatusChange) {
        b.insert(b.end(), {0x01, 0x00, 0x34, 0x03, 0x01});  // StatusChangeNotification
        put32(notification, valueOrStatus);
        notification.push_back(0);  // diagnostic info
    } else {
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
    return b;
}

Bytes publishResponse(uint32_t handle, uint32_t subscriptionId, const Bytes& message,
                      const std::vector<uint32_t>& available, uint32_t acknowledgements)
{
    Bytes b;
    responseHeader(b, 829, handle);
    put32(b, subscriptionId);
    put32(b, static_cast<uint32_t>(available.size()));
    for (uint32_t number : available)
        put32(b, number);
    b.push_back(0);  // more notifications
    b.insert(b.end(), message.begin(), message.end());
    // One result of 0, meaning Good, follows for each acknowledgement counted here.
    put32(b, acknowledgements);
    for (uint32_t i = 0; i < acknowledgements; i++)
        put32(b, 0);
    put32(b, 0xFFFFFFFFu);
    return b;
}

Bytes republishResponse(uint32_t handle, const Bytes& message)
{
    Bytes b;
    responseHeader(b, 835, handle);
    b.insert(b.end(), message.begin(), message.end());
    return b;
}

FakePeer::FakePeer(std::function<void(int)> script) : script_(std::move(script))
{
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    // The port stays 0, so the system picks a free one, and getsockname reads it back for url().
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listen_, 1);
    socklen_t len = sizeof(addr);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket already listens and port_ is set. It serves a single
    // connection.
    thread_ = std::thread([this] {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0)
            return;
        script_(fd);
        // keep the socket until the client has seen what it got
        uint8_t sink[4096];
        // Ends when recv returns 0, the client's close, or when done_ is set. Reading off leftover
        // input matters, since closing with unread data can reset the connection and lose answers
        // still on their way.
        while (!done_ && ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    });
}

FakePeer::~FakePeer()
{
    // Set first so that the waiting loop ends. The shutdown wakes an accept that got no client,
    // and the listening socket is closed only after the thread has finished with it.
    done_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
}

std::string FakePeer::url() const
{
    return "opc.tcp://127.0.0.1:" + std::to_string(port_) + "/fake";
}

}  // namespace kestrova::test::fake
