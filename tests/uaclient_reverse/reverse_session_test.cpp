// Sessions over connections that node-opcua test servers open to the client's listener: with
// security None and Basic256Sha256 SignAndEncrypt, two sessions waiting for one server, and a
// server whose endpoint nobody waits for.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <uaclient/uasession.h>
#include "reverse_fixture.h"
#include "session_fixture.h"
#include "uareverseconnect_p.h"

using kestrova::test::TestServer;
using reversetest::establishedAtLocalPort;
using reversetest::listenUrl;
using reversetest::portFree;
using reversetest::waitUntil;
using sessiontest::RecordingCallback;
using namespace UaClientSdk;

namespace {

// Options of a test server that dials into `listen` (`dialers` times at once, again `delayMs`
// after a refused or closed connection).
std::vector<std::string> dialingServer(const std::string& listen, int dialers = 1, int delayMs = 200)
{
    std::vector<std::string> extra;
    for (int i = 0; i < dialers; i++)
    {
        extra.insert(extra.end(), {"--reverse-connect", listen});
    }
    extra.insert(extra.end(), {"--reverse-connect-delay", std::to_string(delayMs)});
    return sessiontest::serverOptions("server", extra);
}

SessionConnectInfo reverseConnectInfo(const std::string& listen)
{
    SessionConnectInfo info = sessiontest::makeConnectInfo();
    info.UseReverseConnect = true;
    info.ReverseConnectUrl = listen.c_str();
    return info;
}

bool heard(RecordingCallback& callback, UaClient::ServerStatus status)
{
    std::vector<UaClient::ServerStatus> statuses = callback.statuses();
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

struct SecurityRow
{
    const char* policy;
    OpcUa_MessageSecurityMode mode;
};

class ReverseSession : public ::testing::TestWithParam<SecurityRow>
{
protected:
    void SetUp() override { sessiontest::initStack(); }
};

TEST_P(ReverseSession, ConnectsOverTheServersConnection)
{
    const SecurityRow& row = GetParam();
    const int port = TestServer::freePort();
    const std::string listen = listenUrl(port);
    auto server = sessiontest::startServer(dialingServer(listen));
    ASSERT_TRUE(server);

    RecordingCallback callback;
    UaSession session;
    callback.session = &session;
    SessionConnectInfo info = reverseConnectInfo(listen);
    SessionSecurityInfo security = sessiontest::makeSecurity(row.policy, row.mode);
    const UaString endpointUrl(server->endpointUrl().c_str());
    ASSERT_EQ(session.beginConnect(endpointUrl, info, security, &callback), OpcUa_Good);
    ASSERT_TRUE(waitUntil([&] { return heard(callback, UaClient::Connected); }, 30000))
        << "errors: " << ::testing::PrintToString(callback.errors());
    EXPECT_EQ(callback.statuses(), std::vector<UaClient::ServerStatus>{UaClient::Connected});
    EXPECT_TRUE(callback.errors().empty()) << ::testing::PrintToString(callback.errors());
    EXPECT_EQ(session.connectionStatus(), UaClient::Connected);
    EXPECT_EQ(session.connectedEndpointUrl(), endpointUrl);
    EXPECT_EQ(session.securityInfo().SecurityPolicy, UaString(sessiontest::policyUri(row.policy).c_str()));

    UaVariant value;
    EXPECT_EQ(sessiontest::readValue(session, UaNodeId(2259, 0), value), OpcUa_Good); // ServerState
    EXPECT_GT(sessiontest::namespaceIndex(session, TestServer::kNamespaceUri), 0);
    UaVariant big;
    EXPECT_EQ(sessiontest::readValue(session, sessiontest::testNode(session, "BigByteString"), big), OpcUa_Good);
    // The session stopped waiting: the listener went and the port is free again.
    EXPECT_TRUE(waitUntil([&] { return portFree(port); }, 30000));

    ServiceSettings settings;
    EXPECT_EQ(session.disconnect(settings, OpcUa_True), OpcUa_Good);
    EXPECT_EQ(callback.statuses().back(), UaClient::Disconnected);
    EXPECT_FALSE(session.isServerConnected());
    EXPECT_TRUE(portFree(port));
}

INSTANTIATE_TEST_SUITE_P(Policies, ReverseSession,
                         ::testing::Values(SecurityRow{"None", OpcUa_MessageSecurityMode_None},
                                           SecurityRow{"Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt}),
                         [](const ::testing::TestParamInfo<SecurityRow>& info) { return std::string(info.param.policy); });

TEST(ReverseSessions, OneConnectionServesOneOfTwoWaitingSessions)
{
    sessiontest::initStack();
    const int port = TestServer::freePort();
    const std::string listen = listenUrl(port);
    auto server = sessiontest::startServer(dialingServer(listen));
    ASSERT_TRUE(server);
    const UaString endpointUrl(server->endpointUrl().c_str());

    RecordingCallback callbacks[2];
    UaSession sessions[2];
    for (int i = 0; i < 2; i++)
    {
        callbacks[i].session = &sessions[i];
        SessionConnectInfo info = reverseConnectInfo(listen);
        SessionSecurityInfo security;
        ASSERT_EQ(sessions[i].beginConnect(endpointUrl, info, security, &callbacks[i]), OpcUa_Good);
    }
    auto connected = [&] {
        return (heard(callbacks[0], UaClient::Connected) ? 1 : 0) + (heard(callbacks[1], UaClient::Connected) ? 1 : 0);
    };
    ASSERT_TRUE(waitUntil([&] { return connected() == 1; }, 30000));
    // The server keeps its one connection: the other session goes on waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(connected(), 1);
    const int first = heard(callbacks[0], UaClient::Connected) ? 0 : 1;
    const int other = 1 - first;
    EXPECT_EQ(sessions[other].connectionStatus(), UaClient::ConnectionErrorApiReconnect);
    {
        UaReverseConnect probe(listen.c_str());
        EXPECT_EQ(probe.endpoint()->waitingSessionCount(), 1u);
    }

    // Once that connection is closed the server dials again, and the other session gets it.
    ServiceSettings settings;
    EXPECT_EQ(sessions[first].disconnect(settings, OpcUa_True), OpcUa_Good);
    EXPECT_TRUE(waitUntil([&] { return heard(callbacks[other], UaClient::Connected); }, 30000));
    UaVariant value;
    EXPECT_EQ(sessiontest::readValue(sessions[other], UaNodeId(2259, 0), value), OpcUa_Good);
    EXPECT_EQ(sessions[other].disconnect(settings, OpcUa_True), OpcUa_Good);
    EXPECT_TRUE(portFree(port));
}

// A lost connection: the session waits at the listener again, and the server's next
// connection brings the session back.
TEST(ReverseSessions, ReconnectsWhenTheServerDialsAgain)
{
    sessiontest::initStack();
    const int port = TestServer::freePort();
    const std::string listen = listenUrl(port);
    auto server = sessiontest::startServer(dialingServer(listen));
    ASSERT_TRUE(server);

    RecordingCallback callback;
    UaSession session;
    callback.session = &session;
    SessionConnectInfo info = reverseConnectInfo(listen);
    info.WatchdogTime = 500;
    info.WatchdogTimeout = 500;
    SessionSecurityInfo security;
    ASSERT_EQ(session.beginConnect(server->endpointUrl().c_str(), info, security, &callback), OpcUa_Good);
    ASSERT_TRUE(waitUntil([&] { return heard(callback, UaClient::Connected); }, 30000));

    server->pause(); // the watchdog gives up on it and the channel is closed
    ASSERT_TRUE(waitUntil([&] { return heard(callback, UaClient::ConnectionErrorApiReconnect); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return !portFree(port); }, 30000)); // listening again
    server->resume();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::vector<UaClient::ServerStatus> statuses = callback.statuses();
            return statuses.back() == UaClient::Connected &&
                   std::count(statuses.begin(), statuses.end(), UaClient::Connected) >= 2;
        },
        30000))
        << ::testing::PrintToString(callback.statuses());
    UaVariant value;
    EXPECT_EQ(sessiontest::readValue(session, UaNodeId(2259, 0), value), OpcUa_Good);
    ServiceSettings settings;
    EXPECT_EQ(session.disconnect(settings, OpcUa_True), OpcUa_Good);
    EXPECT_TRUE(portFree(port));
}

TEST(ReverseSessions, ServerThatNobodyWaitsForIsClosed)
{
    sessiontest::initStack();
    const int port = TestServer::freePort();
    const std::string listen = listenUrl(port);
    auto server = sessiontest::startServer(dialingServer(listen, 1, 3000));
    ASSERT_TRUE(server);

    // The session waits for another server.
    const std::string other = "opc.tcp://127.0.0.1:" + std::to_string(TestServer::freePort()) + "/kestrova";
    RecordingCallback callback;
    UaSession session;
    SessionConnectInfo info = reverseConnectInfo(listen);
    SessionSecurityInfo security;
    ASSERT_EQ(session.beginConnect(other.c_str(), info, security, &callback), OpcUa_Good);

    UaReverseConnect probe(listen.c_str());
    UaReverseEndpoint* listener = probe.endpoint();
    ASSERT_TRUE(waitUntil([&] { return listener->refusedCount() >= 2; }, 30000));
    // Each refused connection is closed at once and its channel deleted at the next accept;
    // the server dials again 3 s later. A loaded machine may close a connection late and miss
    // one such quiet spell between two dials, so several are waited for.
    EXPECT_TRUE(waitUntil(
        [&] {
            return establishedAtLocalPort(port) == 0 && listener->invalidatedChannelCount() == 0 &&
                   listener->pendingChannelCount() == 1;
        },
        30000));
    EXPECT_EQ(listener->handedOverCount(), 0u);
    EXPECT_EQ(listener->waitingSessionCount(), 1u);
    EXPECT_TRUE(callback.statuses().empty());
    EXPECT_TRUE(callback.errors().empty());
    EXPECT_EQ(session.connectionStatus(), UaClient::ConnectionErrorApiReconnect);

    ServiceSettings settings;
    EXPECT_EQ(session.disconnect(settings, OpcUa_True), OpcUa_Good);
    EXPECT_EQ(listener->waitingSessionCount(), 0u);
}

} // namespace
