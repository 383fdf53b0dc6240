#include "testserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace kestrova::test {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Servers handed back to the pool. Never destroyed: the servers are stopped at exit by stopPooled(),
// and a server handed back after that is stopped right away.
struct Pool {
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::string>, std::unique_ptr<TestServer>>> servers;
    bool closed = false;
};

void stopPooled();

Pool& pool()
{
    static Pool* instance = [] {
        Pool* p = new Pool();
        std::atexit(stopPooled);
        return p;
    }();
    return *instance;
}

void stopPooled()
{
    Pool& p = pool();
    std::vector<std::pair<std::vector<std::string>, std::unique_ptr<TestServer>>> servers;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.closed = true;
        servers.swap(p.servers);
    }
    // Ask all to stop first, then wait for each.
    for (auto& entry : servers)
        if (entry.second->pid() > 0)
            ::kill(entry.second->pid(), SIGTERM);
    servers.clear();
}

// The startup snapshot's file, or "" when the server starts from its script.
std::string snapshotBlob()
{
#ifdef KESTROVA_TESTSERVER_SNAPSHOT
    if (::access(KESTROVA_TESTSERVER_SNAPSHOT, R_OK) == 0)
        return KESTROVA_TESTSERVER_SNAPSHOT;
#endif
    return {};
}

// With KESTROVA_TESTSERVER_STARTS=<file>, each start appends a line to that file: the CPU-seconds the
// server took from spawn to ready, whether it started from the snapshot, and the test program.
void logStart(pid_t pid, bool snapshot)
{
    const char* file = std::getenv("KESTROVA_TESTSERVER_STARTS");
    if (!file || !*file)
        return;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return;
    // After the name: state, then the fields up to utime and stime (the 14th and 15th).
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::strtoull(field.c_str(), nullptr, 10);
    const std::string program = readFile("/proc/self/comm");
    char line[256];
    const int n = std::snprintf(line, sizeof(line), "%.2f %s %s\n", double(ticks) / double(::sysconf(_SC_CLK_TCK)),
                                snapshot ? "snapshot" : "script", program.substr(0, program.find('\n')).c_str());
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (n > 0 && ::write(fd, line, std::min(size_t(n), sizeof(line) - 1)) < 0) {
        // a lost line only misses from the count
    }
    ::close(fd);
}

}  // namespace

void ServerPool::Return::operator()(TestServer* server) const
{
    std::unique_ptr<TestServer> owned(server);
    if (!owned || !owned->running() || owned->paused())
        return;
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.closed)
        p.servers.emplace_back(options, std::move(owned));
}

ServerPool::Server ServerPool::take(const std::vector<std::string>& options, const std::vector<std::string>& resets,
                                    std::string* error)
{
    Pool& p = pool();
    for (;;) {
        std::unique_ptr<TestServer> reused;
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            for (auto it = p.servers.begin(); it != p.servers.end(); ++it)
                if (it->first == options) {
                    reused = std::move(it->second);
                    p.servers.erase(it);
                    break;
                }
        }
        if (!reused)
            break;
        bool ready = true;
        for (const std::string& line : resets)
            ready = ready && reused->command(line);
        // One that does not take its resets (ended, hung) is stopped; the next one or a new one follows.
        if (ready)
            return Server(reused.release(), Return{options});
    }
    return Server(TestServer::start(options, error).release(), Return{options});
}

int TestServer::freePort()
{
    // The socket is never closed: the port must not go to a parallel test while this one uses it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        socklen_t len = sizeof(addr);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    if (port == 0)
        ::close(fd);
    return port;
}

std::unique_ptr<TestServer> TestServer::start(const std::vector<std::string>& options, std::string* error)
{
    std::string lastError;
    bool fromSnapshot = true;
    // A server that ended before it was ready (its port taken meanwhile) is started again; one whose
    // node refused the snapshot (another node, or node options that change V8's) from its script.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::unique_ptr<TestServer> server(new TestServer());
        bool ended = false;
        if (server->launch(options, &lastError, &ended, fromSnapshot))
            return server;
        if (!ended)
            break;
        if (lastError.find("Failed to load the startup snapshot") != std::string::npos)
            fromSnapshot = false;
    }
    if (error)
        *error = lastError;
    return nullptr;
}

bool TestServer::launch(const std::vector<std::string>& options, std::string* error, bool* ended, bool fromSnapshot)
{
    *ended = true; // until the wait below sees a server that hangs
    port_ = freePort();
    if (port_ == 0) {
        *error = "no free port";
        return false;
    }
    char logTemplate[] = "/tmp/kestrova-testserver-XXXXXX";
    int logFd = ::mkstemp(logTemplate);
    if (logFd < 0) {
        *error = "mkstemp failed";
        return false;
    }
    std::string logPath = logTemplate;
    int inPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        ::close(logFd);
        ::unlink(logPath.c_str());
        *error = "pipe failed";
        return false;
    }

    // "--node-option <x>" goes to node itself, everything else to the script.
    std::vector<std::string> nodeOptions;
    std::vector<std::string> scriptOptions;
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--node-option" && i + 1 < options.size())
            nodeOptions.push_back(options[++i]);
        else
            scriptOptions.push_back(options[i]);
    }
    // The server starts from its startup snapshot, unless node is to run another script first.
    const std::string blob = fromSnapshot ? snapshotBlob() : std::string();
    bool snapshot = !blob.empty();
    for (const std::string& option : nodeOptions)
        snapshot = snapshot && option.compare(0, 1, "-") == 0;
    std::vector<std::string> args = {"node"};
    if (snapshot)
        args.insert(args.end(), {"--snapshot-blob", blob});
    args.insert(args.end(), nodeOptions.begin(), nodeOptions.end());
    args.insert(args.end(), {KESTROVA_TESTSERVER_SCRIPT, "--port", std::to_string(port_)});
    args.insert(args.end(), scriptOptions.begin(), scriptOptions.end());
    // A port the caller gives wins (the script takes the last one): port() is that one.
    for (size_t i = 0; i + 1 < scriptOptions.size(); ++i)
        if (scriptOptions[i] == "--port")
            port_ = std::atoi(scriptOptions[i + 1].c_str());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(logFd);
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        ::unlink(logPath.c_str());
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // The server dies with the test process.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(inPipe[0], 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::execvp("node", argv.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(logFd);
    pid_ = pid;
    stdinFd_ = inPipe[1];

    // Wait for the ready line (the first start may create the server's certificate). A loaded
    // machine takes minutes: the bound only ends a server that hangs, since a second start would
    // begin all over again.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    bool ready = false;
    while (std::chrono::steady_clock::now() < deadline) {
        output_ = readFile(logPath);
        auto pos = output_.find("READY ");
        if (pos != std::string::npos) {
            auto end = output_.find('\n', pos);
            if (end != std::string::npos) {
                url_ = output_.substr(pos + 6, end - pos - 6);
                ready = true;
                break;
            }
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ready)
        logStart(pid_, snapshot);
    if (!ready) {
        *ended = pid_ == -1;
        output_ = readFile(logPath);
        ::unlink(logPath.c_str());
        *error = "test server did not start: " + output_;
        kill();
        return false;
    }
    // The log file stays open in the child and here, for command(); its name is not needed any more.
    logFd_ = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
    logOffset_ = output_.size();
    ::unlink(logPath.c_str());
    return true;
}

TestServer::~TestServer()
{
    stop();
    if (logFd_ >= 0)
        ::close(logFd_);
}

bool TestServer::command(const std::string& line, std::string* error)
{
    auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    if (pid_ <= 0 || stdinFd_ < 0 || logFd_ < 0 || paused_)
        return fail("the server is not running");
    const std::string id = std::to_string(++commands_);
    const std::string text = id + " " + line + "\n";
    // A server that ended meanwhile closed its input: EPIPE, without the SIGPIPE that would end the test.
    sigset_t pipeSignal, oldMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
    bool written = true;
    for (size_t sent = 0; sent < text.size();) {
        ssize_t n = ::write(stdinFd_, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        sent += size_t(n);
    }
    if (!written) {
        const timespec none{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    if (!written)
        return fail("the server's input is closed");
    // The answer is "DONE <id>" or "FAILED <id> <why>" on a line of its own; the bound only ends a
    // wait on a server that hangs.
    const std::string done = "DONE " + id + "\n", failed = "FAILED " + id + " ";
    // Read from where the last answer ended; what follows it stays for the next command.
    std::string output;
    const size_t base = logOffset_;
    size_t scanned = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::pread(logFd_, buffer, sizeof(buffer), off_t(base + output.size()))) > 0)
            output.append(buffer, size_t(n));
        for (size_t end; (end = output.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
            const std::string answer = output.substr(scanned, end + 1 - scanned);
            if (answer == done || answer.compare(0, failed.size(), failed) == 0) {
                logOffset_ = base + end + 1;
                if (answer == done)
                    return true;
                return fail(answer.substr(failed.size(), answer.size() - failed.size() - 1));
            }
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail("the server ended");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fail("the server did not answer " + line);
}

void TestServer::pause()
{
    if (pid_ <= 0 || paused_)
        return;
    ::kill(pid_, SIGSTOP);
    paused_ = true;
    // kill() returns before every thread of the server has stopped: one still running could answer
    // a request sent right after. The parent hears of the stop once the whole process stopped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WUNTRACED | WNOHANG);
        if (r == pid_) {
            if (!WIFSTOPPED(status))
                pid_ = -1; // it ended meanwhile
            return;
        }
        if (r < 0 && errno != EINTR)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void TestServer::resume()
{
    paused_ = false;
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
}

void TestServer::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(5000);
    }
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
}

void TestServer::stop()
{
    paused_ = false;
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        reap(5000);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap(5000);
        }
    }
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
}

void TestServer::reap(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            pid_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kestrova::test
