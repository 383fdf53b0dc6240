// A fake UA-TCP server for faults a real server cannot be made to show: a socket server on a
// loopback port that runs a script against the one connection it accepts, with helpers to read
// the client's messages and write UA-TCP and secure conversation messages (policy None).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::test::fake {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v);
void putString(Bytes& b, const std::string& s);
uint32_t get32(const uint8_t* p);
bool readAll(int fd, uint8_t* p, size_t n);
void sendAll(int fd, const Bytes& b);
// One whole message from the client (header included); empty when the connection ended.
Bytes readMessage(int fd);
// A message of the given four-byte type ("ACKF", "MSGF", ...) around a body.
Bytes frame(const char* type, Bytes body);
Bytes ack(uint32_t receive = 65536, uint32_t send = 65536);
Bytes error(uint32_t code);

constexpr uint32_t kChannelId = 7;
constexpr uint32_t kTokenId = 1;

// Size of the NodeId at p (the encodings requests use); 0 when unknown.
size_t nodeIdSize(const uint8_t* p);
// The RequestHandle of a request body (type id, then the request header).
uint32_t requestHandle(const uint8_t* body);
// The RequestHandle of the last request read by readRequest; answers echo it.
extern std::atomic<uint32_t> g_handle;

// Answers the client's OpenSecureChannel request (policy None); the token may name another
// channel than the header and the response echo another handle than the request's.
bool openChannel(int fd, const std::string& policy = "http://opcfoundation.org/UA/SecurityPolicy#None",
                 uint32_t tokenChannelId = kChannelId, uint32_t handleOffset = 0);
// Reads the next MSG chunk; its request id (0 when none came).
uint32_t readRequest(int fd);
// A MSG chunk of the open channel.
Bytes msgChunk(char chunkType, uint32_t channelId, uint32_t sequence, uint32_t requestId, const Bytes& body);

// Service messages (binary encoding, numeric type ids).
// The type id of a request body; 0 when it is not a four-byte numeric NodeId.
uint16_t typeOf(const uint8_t* body);
// Offset of the service parameters behind the request header of a body.
size_t afterRequestHeader(const uint8_t* body);
// The type id of a response followed by its header.
void responseHeader(Bytes& b, uint16_t type, uint32_t handle, uint32_t serviceResult = 0);
Bytes serviceFault(uint32_t handle, uint32_t result);
// A NotificationMessage: one data change of client handle 1 (a UInt32 value), one status change,
// or no notification (a keep-alive).
enum class Notification { KeepAlive, DataChange, StatusChange };
Bytes notificationMessage(uint32_t sequenceNumber, Notification kind, uint32_t valueOrStatus = 0);
// A PublishResponse around a NotificationMessage, with the available sequence numbers and Good
// results for `acknowledgements` acknowledgements.
Bytes publishResponse(uint32_t handle, uint32_t subscriptionId, const Bytes& message,
                      const std::vector<uint32_t>& available, uint32_t acknowledgements);
Bytes republishResponse(uint32_t handle, const Bytes& message);

// Accepts one connection and runs the script on it; then keeps the socket (reading and
// dropping what comes) until destroyed.
class FakePeer {
public:
    explicit FakePeer(std::function<void(int)> script);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;
    std::string url() const;

private:
    std::function<void(int)> script_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace kestrova::test::fake
