// Starts the node-opcua test server (tests/server/server.js) on a free loopback port for a test or
// a test suite.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

class TestServer {
public:
    // Starts the server with extra command-line options (e.g. {"--max-nodes-per-read", "10"}) and
    // waits until it listens. Returns null and fills *error when it could not be started.
    // {"--node-option", "<flag>"} passes a flag to node itself.
    static std::unique_ptr<TestServer> start(const std::vector<std::string>& options = {},
                                             std::string* error = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // "opc.tcp://127.0.0.1:<port>/kestrova"
    const std::string& endpointUrl() const { return url_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    bool paused() const { return paused_; }

    // SIGSTOP / SIGCONT: the server keeps its sockets but answers nothing while paused. pause()
    // returns once the whole server has stopped; replies it sent before still arrive.
    void pause();
    void resume();
    // SIGKILL and reap: connections drop without a goodbye.
    void kill();
    // SIGTERM (graceful), then SIGKILL after a few seconds.
    void stop();

    // Hands a line of words to the server's extensions (their command(server, words) functions) and
    // waits until they are done: true when one of them took it and it succeeded, else false with the
    // server's answer in *error. For a server one process reuses from case to case ("reset ...").
    bool command(const std::string& line, std::string* error = nullptr);

    // A loopback TCP port nobody listens on, held for this process until it ends: a socket stays
    // bound to it (SO_REUSEADDR, not listening), so connects to it are refused, nobody else's port 0
    // bind gets it, and a listener that sets SO_REUSEADDR (the stack's, node's) can still bind it.
    static int freePort();
    // Namespace URIs of the server's own nodes and of its custom types.
    static constexpr const char* kNamespaceUri = "urn:kestrova:testserver";
    static constexpr const char* kTypesNamespaceUri = "urn:kestrova:testserver:types";

private:
    TestServer() = default;
    // False when the server did not become ready; `ended` tells whether it ended by itself (worth
    // another start) rather than hung. `fromSnapshot` false starts it from its script.
    bool launch(const std::vector<std::string>& options, std::string* error, bool* ended, bool fromSnapshot);
    void reap(int timeoutMs);

    pid_t pid_ = -1;
    bool paused_ = false;
    int port_ = 0;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int logFd_ = -1;      // the server's output, read for the answers to command()
    size_t logOffset_ = 0;
    int commands_ = 0;
    std::string url_;
    std::string output_;
};

// Servers a process hands on from one test to the next instead of starting them again. A server goes
// back to the pool when its holder lets go of it (unless it was stopped, killed or is paused) and is
// stopped when the process ends.
class ServerPool {
public:
    struct Return {
        std::vector<std::string> options;
        void operator()(TestServer* server) const;
    };
    using Server = std::unique_ptr<TestServer, Return>;

    // A running server started with `options`: one handed back earlier that took each of the `resets`
    // lines (TestServer::command), else a new one. Null with *error filled when none could be started.
    static Server take(const std::vector<std::string>& options, const std::vector<std::string>& resets = {},
                       std::string* error = nullptr);
    // Stops `server` instead of handing it back: a case that may have left anything behind.
    static void discard(Server& server) { std::unique_ptr<TestServer> stopped(server.release()); }
};

}  // namespace kestrova::test
