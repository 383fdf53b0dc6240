// Reverse connect with the node-opcua test server dialing into our listener: sessions over the
// reverse channel with policy None and Basic256Sha256 SignAndEncrypt, a connection nobody
// claims, a hand-over whose opening fails.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "reverse_fixture.h"

using namespace chantest;
using namespace sectest;

namespace {

// A test server that dials into listenUrl (again 200 ms after a refused or closed connection).
std::unique_ptr<kestrova::test::TestServer> dialingServer(const std::string& url)
{
    std::vector<std::string> options = secureServerOptions();
    options.insert(options.end(), {"--reverse-connect", url, "--reverse-connect-delay", "200"});
    std::string error;
    auto server = kestrova::test::TestServer::start(options, &error);
    EXPECT_TRUE(server) << error;
    return server;
}

void sessionOverReverseChannel(std::unique_ptr<Security> security)
{
    int port = kestrova::test::TestServer::freePort();
    const std::string url = listenUrl(port);
    Acceptor acceptor;
    bool secure = security != nullptr;
    Security used = secure ? *security : Security();
    acceptor.security = std::move(security);
    ASSERT_EQ(acceptor.begin(url), OpcUa_Good);
    auto server = dialingServer(url);
    ASSERT_TRUE(server);

    ASSERT_TRUE(acceptor.waitHellos(1, 20000));
    {
        std::lock_guard<std::mutex> lock(acceptor.mutex);
        EXPECT_EQ(acceptor.hellos[0].first, kestrova::test::TestServer::kNamespaceUri);  // its ApplicationUri
        EXPECT_EQ(acceptor.hellos[0].second, server->endpointUrl());
    }
    EXPECT_EQ(acceptor.setParametersResult, OpcUa_Good);
    ASSERT_TRUE(acceptor.sessionLog.waitFor(eOpcUa_Channel_Event_Connected, 1, 10000));
    {
        std::lock_guard<std::mutex> lock(acceptor.sessionLog.mutex);
        EXPECT_EQ(acceptor.sessionLog.events[0].second, OpcUa_Good);
    }
    {
        std::lock_guard<std::mutex> lock(acceptor.log.mutex);
        EXPECT_EQ(acceptor.log.events.size(), 0u);  // nothing went to the listener's callback
    }

    Session s;
    if (secure)
        ASSERT_EQ(openSecureSession(s, acceptor.handle, server->endpointUrl(), used), OpcUa_Good);
    else
        ASSERT_EQ(s.open(acceptor.handle, server->endpointUrl()), OpcUa_Good);
    OpcUa_DataValue v;
    EXPECT_EQ(readValue(s, numericId(0, 2258), &v), OpcUa_Good);
    OpcUa_DataValue_Clear(&v);
    int ns = namespaceIndex(s, kestrova::test::TestServer::kNamespaceUri);
    ASSERT_GT(ns, 0);
    EXPECT_EQ(readBigByteString(s, ns), OpcUa_Good);
    EXPECT_EQ(s.close(), OpcUa_Good);
    // the accept is over: the listening port is free again while the channel lives on
    EXPECT_TRUE(portFree(port));
    EXPECT_EQ(OpcUa_Channel_Disconnect(acceptor.handle), OpcUa_Good);
}

TEST(ReverseConnect, SessionWithPolicyNone)
{
    sessionOverReverseChannel(nullptr);
}

TEST(ReverseConnect, SessionWithBasic256Sha256SignAndEncrypt)
{
    auto security = std::make_unique<Security>();
    security->policy = "Basic256Sha256";
    security->mode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    sessionOverReverseChannel(std::move(security));
}

// A connection nobody wants is closed; the server dials again and the next channel accepting on
// the same URL takes that one.
TEST(ReverseConnect, RefusedConnectionThenTheNextChannelTakesOne)
{
    int port = kestrova::test::TestServer::freePort();
    const std::string url = listenUrl(port);
    Acceptor refusing;
    refusing.answer = OpcUa_BadInvalidState;
    refusing.redirect = false;
    ASSERT_EQ(refusing.begin(url), OpcUa_Good);
    auto server = dialingServer(url);
    ASSERT_TRUE(server);
    ASSERT_TRUE(refusing.waitHellos(1, 20000));
    ASSERT_TRUE(refusing.log.waitFor(eOpcUa_Channel_Event_Disconnected, 1, 5000));
    {
        std::lock_guard<std::mutex> lock(refusing.log.mutex);
        EXPECT_EQ(refusing.log.events[0].second, OpcUa_BadInvalidState);
    }

    Acceptor taking;
    ASSERT_EQ(taking.begin(url), OpcUa_Good);
    ASSERT_TRUE(taking.waitHellos(1, 10000));
    ASSERT_TRUE(taking.sessionLog.waitFor(eOpcUa_Channel_Event_Connected, 1, 10000));
    Session s;
    ASSERT_EQ(s.open(taking.handle, server->endpointUrl()), OpcUa_Good);
    OpcUa_DataValue v;
    EXPECT_EQ(readValue(s, numericId(0, 2258), &v), OpcUa_Good);
    OpcUa_DataValue_Clear(&v);
    EXPECT_EQ(refusing.helloCount(), 1u);
}

// Handed over with the wrong server certificate: the opening fails and Connected reports it to
// the new callback.
TEST(ReverseConnect, FailedOpeningIsReportedAsConnectedWithBadStatus)
{
    int port = kestrova::test::TestServer::freePort();
    const std::string url = listenUrl(port);
    Acceptor acceptor;
    acceptor.security = std::make_unique<Security>();
    acceptor.security->server = "stranger";
    ASSERT_EQ(acceptor.begin(url, 5000), OpcUa_Good);
    auto server = dialingServer(url);
    ASSERT_TRUE(server);
    ASSERT_TRUE(acceptor.waitHellos(1, 20000));
    ASSERT_TRUE(acceptor.sessionLog.waitFor(eOpcUa_Channel_Event_Connected, 1, 10000));
    {
        std::lock_guard<std::mutex> lock(acceptor.sessionLog.mutex);
        EXPECT_TRUE(OpcUa_IsBad(acceptor.sessionLog.events[0].second));
    }
    std::lock_guard<std::mutex> lock(acceptor.log.mutex);
    EXPECT_EQ(acceptor.log.events.size(), 0u);
}

}  // namespace
