/*
 * Relays TCP connections between loopback clients and a target port, using one background thread
 * that polls the listener and both sockets of each connected pair. The constructor binds the
 * listener and starts the thread, and the destructor stops and joins it before closing sockets.
 * The mode, the drop count and the pair list are shared with callers under mutex_, which the
 * thread releases while it polls and holds while it moves data.
 */
#include "tcp_proxy.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace livetest {

namespace {

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
    {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

bool sendAll(int fd, const char* data, ssize_t size)
{
    // send may accept only part of the data: if it takes 4 of 10 bytes, the next pass offers the
    // remaining 6.
    while (size > 0)
    {
        // With MSG_NOSIGNAL a closed peer makes send fail instead of raising SIGPIPE, which would
        // end the process by default.
        ssize_t n = ::send(fd, data, (size_t)size, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

TcpProxy::TcpProxy(int targetPort) : targetPort_(targetPort)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure listenFd_ stays -1, so listening() is false and no thread is started.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        return;
    }
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listenFd_ = fd;
    // Started last because loop() polls listenFd_.
    thread_ = std::thread([this] { loop(); });
}

TcpProxy::~TcpProxy()
{
    // loop() sees this within about one 20 ms poll timeout when idle, so no wake-up is needed.
    stop_ = true;
    if (thread_.joinable())
    {
        thread_.join();
    }
    closeAll();
    if (listenFd_ >= 0)
    {
        ::close(listenFd_);
    }
}

void TcpProxy::setMode(Mode mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    if (mode == Mode::Refuse)
    {
        closeAll();
    }
}

void TcpProxy::dropAnswersOnNextConnections(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Forward;
    dropConnections_ = count;
}

// Takes no lock itself: setMode calls it with mutex_ held, the destructor after the join.
void TcpProxy::closeAll()
{
    for (const Pair& pair : pairs_)
    {
        ::shutdown(pair.client, SHUT_RDWR);
        ::close(pair.client);
        ::shutdown(pair.server, SHUT_RDWR);
        ::close(pair.server);
    }
    pairs_.clear();
}

void TcpProxy::loop()
{
    std::vector<char> buffer(65536);
    while (!stop_)
    {
        std::vector<pollfd> fds;
        std::vector<Pair> pairs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Polling a copy keeps mutex_ free during the wait, so setMode is not held up by it.
            pairs = pairs_;
        }
        // The listener is entry 0 and pair i takes entries 1 + 2i and 2 + 2i, so pair 1 is at 3
        // and 4.
        fds.push_back({listenFd_, POLLIN, 0});
        for (const Pair& pair : pairs)
        {
            fds.push_back({pair.client, POLLIN, 0});
            fds.push_back({pair.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0)
        {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (fds[0].revents & POLLIN)
        {
            int client = ::accept(listenFd_, nullptr, nullptr);
            if (client >= 0)
            {
                accepted_++;
                // While refusing, a connection is still accepted and counted, then closed at once.
                int server = mode_ == Mode::Refuse ? -1 : connectTo(targetPort_);
                if (server < 0)
                {
                    ::close(client);
                }
                else
                {
                    int one = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                    Pair added;
                    added.client = client;
                    added.server = server;
                    if (dropConnections_ > 0)
                    {
                        added.dropAnswers = true;
                        dropConnections_--;
                    }
                    pairs_.push_back(added);
                }
            }
        }
        // Walks the copy, since a pair accepted just above has no entry in fds.
        for (size_t i = 0; i < pairs.size(); i++)
        {
            const Pair& pair = pairs[i];
            // The pair may have been closed by a mode change meanwhile.
            Pair* current = nullptr;
            for (Pair& candidate : pairs_)
            {
                if (candidate.client == pair.client && candidate.server == pair.server)
                {
                    current = &candidate;
                }
            }
            if (!current)
            {
                continue;
            }
            bool broken = false;
            const pollfd& fromClient = fds[1 + 2 * i];
            const pollfd& fromServer = fds[2 + 2 * i];
            // Hang-ups and errors also go to recv, whose result of 0 or less marks the pair
            // broken.
            if (fromClient.revents & (POLLIN | POLLHUP | POLLERR))
            {
                ssize_t n = ::recv(pair.client, buffer.data(), buffer.size(), 0);
                broken = n <= 0 || !sendAll(pair.server, buffer.data(), n);
            }
            if (!broken && (fromServer.revents & (POLLIN | POLLHUP | POLLERR)))
            {
                ssize_t n = ::recv(pair.server, buffer.data(), buffer.size(), 0);
                if (n > 0 && current->dropAnswers)
                {
                    current->fromServer.insert(current->fromServer.end(), buffer.data(), buffer.data() + n);
                    broken = !forwardChunks(*current);
                }
                else
                {
                    // Outside Forward the bytes are still read, then discarded, so a server that
                    // closes is noticed.
                    broken = n <= 0 || (mode_ == Mode::Forward && !sendAll(pair.client, buffer.data(), n));
                }
            }
            if (broken)
            {
                for (auto it = pairs_.begin(); it != pairs_.end(); ++it)
                {
                    if (it->client == pair.client && it->server == pair.server)
                    {
                        ::close(it->client);
                        ::close(it->server);
                        pairs_.erase(it);
                        break;
                    }
                }
            }
        }
    }
}

bool TcpProxy::forwardChunks(Pair& pair)
{
    std::vector<char>& bytes = pair.fromServer;
    // Bytes 4 to 7 hold the chunk size, lowest byte first: 1C 01 00 00 is 28 + 256 = 284, header
    // included.
    while (bytes.size() >= 8)
    {
        const uint32_t size = uint32_t((unsigned char)bytes[4]) | uint32_t((unsigned char)bytes[5]) << 8 |
                              uint32_t((unsigned char)bytes[6]) << 16 | uint32_t((unsigned char)bytes[7]) << 24;
        // An incomplete chunk waits for more bytes. A size below 8 cannot cover the header, and 0
        // would loop forever, so it returns false and the pair is closed.
        if (size < 8 || bytes.size() < size)
        {
            return size >= 8;
        }
        if (bytes[0] == 'M' && bytes[1] == 'S' && bytes[2] == 'G')
        {
            dropped_++;
        }
        else if (!sendAll(pair.client, bytes.data(), (ssize_t)size))
        {
            return false;
        }
        bytes.erase(bytes.begin(), bytes.begin() + size);
    }
    return true;
}

} // namespace livetest
