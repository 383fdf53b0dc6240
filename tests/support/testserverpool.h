// Test servers a Qt Test process reuses from function to function (ServerPool): a function leases one
// started with its options, and the lease hands it back for the next function with the same options
// unless the function failed. A reused server is made fresh first ("fresh": no sessions, no
// subscriptions, an empty request log).
#pragma once

#include "testserver.h"

#include <QtTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

class TestServerLease
{
public:
    // A pooled server started with `options` once it is fresh again, else a new one; null (with
    // error()) when none could be started.
    explicit TestServerLease(std::vector<std::string> options)
        : m_options(std::move(options)), m_server(ServerPool::take(m_options, {"fresh"}, &m_error))
    {
        if (!m_server && m_error.empty()) m_error = "no server";
    }
    // A server the function started itself with `options` and a fixed port, handed on like the others.
    TestServerLease(std::vector<std::string> options, std::unique_ptr<TestServer> server, std::string error)
        : m_options(std::move(options)), m_server(server.release(), ServerPool::Return{m_options}),
          m_error(std::move(error))
    {
    }
    ~TestServerLease()
    {
        // A failed function may have left anything behind: its server goes.
        if (QTest::currentTestFailed()) ServerPool::discard(m_server);
    }
    TestServerLease(const TestServerLease&) = delete;
    TestServerLease& operator=(const TestServerLease&) = delete;

    TestServer* get() const { return m_server.get(); }
    TestServer* operator->() const { return m_server.get(); }
    explicit operator bool() const { return bool(m_server); }
    const std::string& error() const { return m_error; }

    // After the function killed the server and started another with the same options (and maybe a
    // fixed port): that one is the lease's now.
    void replace(std::unique_ptr<TestServer> server) { m_server.reset(server.release()); }

private:
    std::vector<std::string> m_options;
    ServerPool::Server m_server;
    std::string m_error;
};

} // namespace kestrova::test
