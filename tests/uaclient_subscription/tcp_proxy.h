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
    // Forward, but on each of the next `count` new connections only the server's channel set-up
    // passes: its service answers (MSG chunks) are dropped.
    void dropAnswersOnNextConnections(int count);
    int connectionsAccepted() const { return accepted_; }
    int answersDropped() const { return dropped_; }

private:
    struct Pair
    {
        int client = -1;
        int server = -1;
        bool dropAnswers = false;
        std::vector<char> fromServer; // bytes of an incomplete chunk while answers are dropped
    };
    // Forwards the complete chunks of pair.fromServer except MSG ones; false when the client is gone.
    bool forwardChunks(Pair& pair);
    void loop();
    void closeAll();

    int targetPort_;
    int port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> dropped_{0};
    int dropConnections_ = 0;
    std::mutex mutex_;
    Mode mode_ = Mode::Forward;
    std::vector<Pair> pairs_;
    std::thread thread_;
};

} // namespace livetest
