// A loopback TCP proxy in front of the test server that a test can break: it forwards, drops
// what the server sends (the server believes it was sent), or cuts every connection and refuses
// new ones, without touching the server's sessions.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace livetest {

class TcpProxy
{
public:
    enum class Mode
    {
        Forward,
        DropFromServer, // what the server sends is read and thrown away
        Refuse          // connections closed, new ones closed at once
    };

    explicit TcpProxy(int targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    bool listening() const { return listenFd_ >= 0; }
    void setMode(Mode mode);
    int connectionsAccepted() const { return accepted_; }

private:
    struct Pair
    {
        int client;
        int server;
    };
    void loop();
    void closeAll();

    int targetPort_;
    int port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    Mode mode_ = Mode::Forward;
    std::vector<Pair> pairs_;
    std::thread thread_;
};

} // namespace livetest
