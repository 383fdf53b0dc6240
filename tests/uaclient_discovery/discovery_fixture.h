// Helpers of the discovery tests: stack set-up, the test server and the GDS mock, a loopback
// listener that never answers, a bounded wait, and text helpers for the stack's structures.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <uaclient/uadiscovery.h>
#include "testserver.h"

namespace discoverytest {

using namespace UaClientSdk;

// Initialises the stack once per process.
void initStack();

std::string text(const OpcUa_String& value);
std::vector<std::string> texts(OpcUa_Int32 count, const OpcUa_String* values);
UaStringArray stringArray(std::initializer_list<const char*> values);

// The node-opcua test server (tests/server/server.js) with the given options.
std::unique_ptr<kestrova::test::TestServer> startTestServer(const std::vector<std::string>& options = {});
// The GDS mock (tests/server/gds_mock.js), e.g. {"--fault", "type"}; its URL ends in "/gds".
std::unique_ptr<kestrova::test::TestServer> startGdsMock(const std::vector<std::string>& options = {});

// A loopback TCP port that takes connections into its backlog and never answers: a client's
// Hello stays unanswered. Counts the connections made to it.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    // "<scheme>://127.0.0.1:<port>/silent"
    std::string url(const char* scheme = "opc.tcp") const;
    // Connections made to the port so far.
    int connectionCount();

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

// Runs the call on another thread and waits for it at most `limit`; a call that hangs ends the
// test program (a hanging stack call must not stall the whole suite).
template <class F>
auto withinLimit(F call, std::chrono::seconds limit = std::chrono::seconds(60)) -> decltype(call())
{
    auto future = std::async(std::launch::async, call);
    if (future.wait_for(limit) != std::future_status::ready)
    {
        std::fprintf(stderr, "FATAL: a discovery call did not return within %lld s\n", (long long)limit.count());
        std::abort();
    }
    return future.get();
}

// "Good" or the status name, for readable failures.
std::string statusName(OpcUa_StatusCode code);

} // namespace discoverytest

#define EXPECT_STATUS(expected, actual) EXPECT_EQ(discoverytest::statusName(expected), discoverytest::statusName(actual))
#define ASSERT_STATUS(expected, actual) ASSERT_EQ(discoverytest::statusName(expected), discoverytest::statusName(actual))
