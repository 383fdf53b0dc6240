// Test servers a Qt Test process reuses from function to function: a function leases one started
// with its options, and the lease hands it back for the next function with the same options unless
// the function failed. A reused server is made fresh first ("fresh": no sessions, no
// subscriptions, an empty request log). The pool is used from the test thread only; the servers
// left in it stop when the process ends.
#pragma once

#include "testserver.h"

#include <QtTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

struct PooledTestServer
{
    std::vector<std::string> options;
    std::unique_ptr<TestServer> server;
};

inline std::vector<PooledTestServer>& testServerPool()
{
    static std::vector<PooledTestServer> pool;
    return pool;
}

class TestServerLease
{
public:
    // A pooled server started with `options` once it is fresh again, else a new one; null (with
    // error()) when none could be started.
    explicit TestServerLease(std::vector<std::string> options) : m_options(std::move(options))
    {
        std::vector<PooledTestServer>& pool = testServerPool();
        for (auto it = pool.begin(); it != pool.end(); ++it)
            if (it->options == m_options)
            {
                std::unique_ptr<TestServer> reused = std::move(it->server);
                pool.erase(it);
                if (reused->command("fresh", &m_error))
                    m_server = std::move(reused);
                else
                    qWarning("a reused server could not be made fresh: %s", m_error.c_str());
                break;
            }
        if (!m_server)
            m_server = TestServer::start(m_options, &m_error);
    }
    // A server the function started itself with `options` and a fixed port, handed on like the others.
    TestServerLease(std::vector<std::string> options, std::unique_ptr<TestServer> server, std::string error)
        : m_options(std::move(options)), m_server(std::move(server)), m_error(std::move(error))
    {
    }
    ~TestServerLease()
    {
        if (m_server && m_server->running() && !QTest::currentTestFailed())
            testServerPool().push_back({m_options, std::move(m_server)});
    }
    TestServerLease(const TestServerLease&) = delete;
    TestServerLease& operator=(const TestServerLease&) = delete;

    TestServer* get() const { return m_server.get(); }
    TestServer* operator->() const { return m_server.get(); }
    explicit operator bool() const { return bool(m_server); }
    const std::string& error() const { return m_error; }

    // After the function killed the server and started another with the same options (and maybe a
    // fixed port): that one is the lease's now.
    void replace(std::unique_ptr<TestServer> server) { m_server = std::move(server); }

private:
    std::vector<std::string> m_options;
    std::unique_ptr<TestServer> m_server;
    std::string m_error;
};

} // namespace kestrova::test
