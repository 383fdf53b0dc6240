/*
 * Plays the server's side of a reverse connection over plain sockets and observes the result from
 * outside the client library. FakeServer dials the listener, sends a hand-built ReverseHello and
 * then looks for a Hello or a close. RecordingReceiver stands in for a session or discovery and
 * keeps the channels it is given until it is destroyed. The port helpers read the system's socket
 * tables or try a bind, and waitUntil turns such checks into bounded waits.
 */
#include "reverse_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "session_fixture.h"

namespace reversetest {

void initStack()
{
    sessiontest::initStack();
}

std::string listenUrl(int port)
{
    return "opc.tcp://127.0.0.1:" + std::to_string(port);
}

// Tries to bind the port on loopback and lets it go again. SO_REUSEADDR keeps old connections in
// TIME_WAIT from making the port look taken, while a listening socket still does. If no socket can
// be created, the port counts as not free.
bool portFree(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
    {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    bool free = ::bind(fd, (sockaddr*)&address, sizeof(address)) == 0;
    ::close(fd);
    return free;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // One last look after the deadline, in case the condition came true since the check
            // above. It can therefore run twice in a row and must bear repetition.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

namespace {

// Calls f(localPort, remotePort, state) for every line of /proc/net/tcp and /proc/net/tcp6.
void forEachSocket(const std::function<void(int, int, int)>& f)
{
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // Addresses read like 0100007F:12E8, with the port in hex after the colon: 12E8 is
            // 4840. Lines without a colon are skipped, as there is no port to convert.
            size_t l = local.rfind(':');
            size_t r = remote.rfind(':');
            if (l == std::string::npos || r == std::string::npos)
            {
                continue;
            }
            f((int)std::stoul(local.substr(l + 1), nullptr, 16), (int)std::stoul(remote.substr(r + 1), nullptr, 16),
              (int)std::stoul(state, nullptr, 16));
        }
    }
}

const int kEstablished = 1;

} // namespace

// Matches the local port alone, so a loopback connection, which is listed once for each end,
// counts once.
int establishedAtLocalPort(int port)
{
    int count = 0;
    forEachSocket([&](int local, int, int state) {
        if (local == port && state == kEstablished)
        {
            count++;
        }
    });
    return count;
}

// A loopback connection can count twice here, once for each end. The result serves to compare two
// moments, not as a number of connections.
int connectionsToPort(int port)
{
    // Either end may be the one left in TIME_WAIT: the client's socket (remote port) or the
    // server's accepted one (local port, anything but the listening socket).
    const int kListen = 0x0A;
    int count = 0;
    forEachSocket([&](int local, int remote, int state) {
        if (remote == port || (local == port && state != kListen))
        {
            count++;
        }
    });
    return count;
}

// ================================================================================================
// FakeServer

FakeServer::~FakeServer()
{
    close();
}

void FakeServer::close()
{
    if (fd_ >= 0)
    {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

// Writes the least significant byte first, as the protocol's binary encoding requires: 300 becomes
// 2C 01 00 00.
void putUInt32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
    {
        out.push_back((char)((value >> (8 * i)) & 0xff));
    }
}

void putString(std::string& out, const std::string& text)
{
    putUInt32(out, (uint32_t)text.size());
    out += text;
}

} // namespace

// Drops any earlier connection, then dials with a fresh socket each time until the listener
// accepts or the time is up. True means that the whole message was handed to the socket, not that
// the listener accepted its content.
bool FakeServer::announce(int port, const std::string& serverUri, const std::string& endpointUrl, int timeoutMs)
{
    close();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, (sockaddr*)&address, sizeof(address)) == 0)
        {
            break;
        }
        close();
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string body;
    putString(body, serverUri);
    putString(body, endpointUrl);
    std::string message = "RHEF";
    putUInt32(message, (uint32_t)(8 + body.size()));
    message += body;
    return ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == (ssize_t)message.size();
}

bool FakeServer::closedByPeer(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd_ >= 0)
    {
        // Recomputed in each round, so a peer that keeps sending data, which is read and dropped,
        // cannot stretch the time limit.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
        {
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
        {
            return false;
        }
        char buffer[256];
        ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0)
        {
            return true;
        }
    }
    return false;
}

// Consumes the first four bytes, so it works once per connection. A peer that closes instead makes
// recv return 0, and the result is false.
bool FakeServer::receivedHello(int timeoutMs)
{
    if (fd_ < 0)
    {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
    {
        return false;
    }
    char buffer[4];
    return ::recv(fd_, buffer, sizeof(buffer), MSG_WAITALL) == 4 && std::memcmp(buffer, "HELF", 4) == 0;
}

// ================================================================================================
// RecordingReceiver

namespace {

OpcUa_StatusCode silentCallback(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode,
                                OpcUa_Channel_SecurityToken*)
{
    return OpcUa_Good;
}

} // namespace

// Deleting the channels here and not earlier keeps the connections open during the test, so a
// server sees no close after a successful hand-over.
RecordingReceiver::~RecordingReceiver()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (OpcUa_Channel& channel : channels_)
    {
        OpcUa_Channel_Delete(&channel);
    }
}

void RecordingReceiver::receivedReverseConnect(OpcUa_Void* hChannel, const UaString&, const UaString& endpointUrl)
{
    inside = true;
    if (delayMs > 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    // Redirects the channel's events to a callback that ignores them, before the channel is
    // stored.
    OpcUa_Channel_ChangeCallbackInformation((OpcUa_Channel)hChannel, silentCallback, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channels_.push_back((OpcUa_Channel)hChannel);
        urls_.push_back(endpointUrl.utf8Text());
    }
    finished = true;
}

size_t RecordingReceiver::count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.size();
}

std::vector<std::string> RecordingReceiver::endpointUrls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
}

} // namespace reversetest
