/*
 * Relays TCP connections between a client and a server and can change one byte of what the server
 * sends. The accept thread dials the server for every client it takes and starts two threads, one
 * per direction. Client bytes pass through as they arrive, while server bytes are gathered into
 * whole messages so that a byte can be picked by position. The arming state is shared by all
 * connections under armMutex_, so arm() must run before the reply it aims at is sent.
 */
#include "tamper_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "secure_fixture.h"

namespace sectest {

namespace {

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

// MSG_NOSIGNAL turns a write to a closed peer into an error return; the SIGPIPE would otherwise
// end the test process.
bool writeAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

TamperProxy::TamperProxy(int targetPort) : targetPort_(targetPort)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one and getsockname reads it back for url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listenFd_, 8);
    socklen_t len = sizeof(addr);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TamperProxy::~TamperProxy()
{
    stop_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // After this join nothing appends to threads_ or fds_, so the later loops can walk them
    // without the lock.
    acceptThread_.join();
    ::close(listenFd_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_)
        t.join();
    // Descriptors are closed after the joins, so no forwarding thread can touch a number that has
    // been reused.
    for (int fd : fds_)
        ::close(fd);
}

std::string TamperProxy::url(const std::string& serverUrl) const
{
    // opc.tcp://127.0.0.1:<port>/path -> same with our port
    auto hostEnd = serverUrl.find(':', std::strlen("opc.tcp://"));
    auto pathStart = serverUrl.find('/', hostEnd);
    return serverUrl.substr(0, hostEnd) + ":" + std::to_string(port_) +
           (pathStart == std::string::npos ? "" : serverUrl.substr(pathStart));
}

// type needs at least three characters. A skip of 20 lets 20 matching messages pass and changes
// the 21st.
void TamperProxy::arm(const char* type, int skip, Place place, long offset)
{
    std::lock_guard<std::mutex> lock(armMutex_);
    std::memcpy(type_, type, 3);
    skip_ = skip;
    place_ = place;
    offset_ = offset;
    armed_ = true;
    fired_ = false;
}

void TamperProxy::acceptLoop()
{
    while (!stop_) {
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        int server = dial(targetPort_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(client);
        fds_.push_back(server);
        threads_.emplace_back([this, client, server] { forwardToServer(client, server); });
        threads_.emplace_back([this, client, server] { forwardToClient(server, client); });
    }
}

// When one side ends, both sockets are shut down, which wakes the thread of the other direction.
void TamperProxy::forwardToServer(int from, int to)
{
    uint8_t buffer[65536];
    for (;;) {
        ssize_t r = ::recv(from, buffer, sizeof(buffer), 0);
        if (r <= 0 || !writeAll(to, buffer, static_cast<size_t>(r)))
            break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
}

void TamperProxy::forwardToClient(int from, int to)
{
    std::vector<uint8_t> message;
    for (;;) {
        uint8_t header[8];
        if (!readAll(from, header, 8))
            break;
        // The size is little-endian and includes the 8 header bytes: 10 27 00 00 means 10000.
        uint32_t size = header[4] | (header[5] << 8) | (header[6] << 16) | (static_cast<uint32_t>(header[7]) << 24);
        // A size below 8 would make size - 8 wrap around.
        if (size < 8 || size > (1u << 26))
            break;
        message.assign(header, header + 8);
        message.resize(size);
        if (!readAll(from, message.data() + 8, size - 8))
            break;
        {
            std::lock_guard<std::mutex> lock(armMutex_);
            if (armed_ && std::memcmp(message.data(), type_, 3) == 0) {
                if (skip_ > 0) {
                    skip_--;
                } else {
                    // For a 200-byte message, FromEnd with offset 1 gives index 199 and Middle
                    // gives 100.
                    size_t at = place_ == Place::FromStart ? static_cast<size_t>(offset_)
                                : place_ == Place::FromEnd ? size - static_cast<size_t>(offset_)
                                                           : size / 2;
                    if (at < size)
                        message[at] ^= 0x5A;
                    armed_ = false;
                    fired_ = true;
                }
            }
        }
        if (!writeAll(to, message.data(), message.size()))
            break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
}

}  // namespace sectest
