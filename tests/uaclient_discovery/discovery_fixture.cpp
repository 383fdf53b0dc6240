/*
 * Gives the discovery tests an initialised stack, running servers and a mute TCP port, and turns
 * the stack's strings and status codes into standard strings that gtest can compare and print. The
 * mock goes through the same launcher as the ordinary server, with its script placed ahead of the
 * caller's options. A failed start is recorded as a test failure and yields a null pointer, so
 * callers check the pointer before use.
 */
#include "discovery_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include <uabase/uastacksetup.h>
#include <uabase/uastatuscode.h>
#include "testpaths.h"

namespace discoverytest {

void initStack()
{
    static std::once_flag once;
    // A failed assertion only leaves the lambda, so call_once counts the run as done and later
    // callers do not try again.
    std::call_once(once, [] { ASSERT_EQ(0, UaStackSetup::initialize()); });
}

std::string text(const OpcUa_String& value)
{
    UaString copy(&value);
    return std::string(copy.utf8Text(), (size_t)copy.byteSize());
}

std::vector<std::string> texts(OpcUa_Int32 count, const OpcUa_String* values)
{
    std::vector<std::string> result;
    // A null OPC UA array may carry the length -1; that, a count of 0 and a null pointer all give
    // an empty vector.
    for (OpcUa_Int32 i = 0; i < count && values; i++)
    {
        result.push_back(text(values[i]));
    }
    return result;
}

UaStringArray stringArray(std::initializer_list<const char*> values)
{
    UaStringArray result;
    result.allocate((OpcUa_UInt32)values.size());
    OpcUa_UInt32 i = 0;
    for (const char* value : values)
    {
        UaString(value).copyOut(&result[i++]);
    }
    return result;
}

std::unique_ptr<kestrova::test::TestServer> startTestServer(const std::vector<std::string>& options)
{
    std::string error;
    auto server = kestrova::test::TestServer::start(options, &error);
    EXPECT_TRUE(server) << error;
    return server;
}

std::unique_ptr<kestrova::test::TestServer> startGdsMock(const std::vector<std::string>& options)
{
    // The launcher runs "node <node options> server.js --port <p> <options>"; node runs the first
    // script it is given, so the mock goes in as a node option and takes the rest as its arguments
    // (it ignores the path of server.js).
    std::vector<std::string> all = {"--node-option", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/gds_mock.js"};
    all.insert(all.end(), options.begin(), options.end());
    return startTestServer(all);
}

SilentListener::SilentListener()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    // Port 0 in addr lets the kernel pick a free port, which getsockname reads back. On failure
    // port_ stays 0.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    {
        ADD_FAILURE() << "cannot listen on loopback";
        return;
    }
    port_ = ntohs(addr.sin_port);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

SilentListener::~SilentListener()
{
    for (int fd : accepted_)
    {
        ::close(fd);
    }
    if (fd_ >= 0)
    {
        ::close(fd_);
    }
}

std::string SilentListener::url(const char* scheme) const
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/silent";
}

int SilentListener::connectionCount()
{
    // Connections wait in the backlog until taken; take them (and keep them open).
    for (;;)
    {
        // The listening socket is non-blocking, so an empty backlog returns -1 and ends the loop.
        // accepted_ keeps the earlier descriptors, which makes the result a running total.
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            break;
        }
        accepted_.push_back(fd);
    }
    return (int)accepted_.size();
}

std::string statusName(OpcUa_StatusCode code)
{
    return UaStatusCode::displayText(code).utf8Text();
}

} // namespace discoverytest
