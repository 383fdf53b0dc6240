// A man in the middle between the client and the test server: forwards everything and, when
// armed, flips one byte of one message the server sends.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sectest {

class TamperProxy {
public:
    // Listens on a free loopback port and forwards each connection to 127.0.0.1:targetPort.
    explicit TamperProxy(int targetPort);
    ~TamperProxy();
    TamperProxy(const TamperProxy&) = delete;
    TamperProxy& operator=(const TamperProxy&) = delete;

    // The URL of the server behind the proxy (same path).
    std::string url(const std::string& serverUrl) const;

    // Where in a message the byte is flipped.
    enum class Place {
        FromStart,  // offset bytes from the message start
        FromEnd,    // offset bytes before its end (1: the last byte)
        Middle,     // the middle byte (offset ignored)
    };
    // The (skip + 1)-th server message of type ("OPN", "MSG", "CLO") from now on gets the byte at
    // the place xor-ed with 0x5A.
    void arm(const char* type, int skip, Place place, long offset);
    bool fired() const { return fired_; }

private:
    void acceptLoop();
    void forwardToServer(int from, int to);
    void forwardToClient(int from, int to);

    int listenFd_ = -1;
    int port_ = 0;
    int targetPort_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_;

    std::mutex armMutex_;
    bool armed_ = false;
    char type_[3] = {0, 0, 0};
    int skip_ = 0;
    Place place_ = Place::Middle;
    long offset_ = 0;
    std::atomic<bool> fired_{false};
};

}  // namespace sectest
