// The test server as the tests start it (from its startup snapshot): what node-opcua draws at random
// when it loads is drawn again by every server, as by a server loaded from its script, and node options
// that the snapshot does not allow start it from its script.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "channel_fixture.h"

using namespace chantest;

namespace {

// The id of a subscription created on a new server (0 when that failed).
OpcUa_UInt32 firstSubscriptionId()
{
    std::string error;
    std::unique_ptr<kestrova::test::TestServer> server = kestrova::test::TestServer::start({}, &error);
    EXPECT_TRUE(server) << error;
    if (!server)
        return 0;
    Channel channel;
    Session session;
    EXPECT_EQ(channel.connect(server->endpointUrl()), OpcUa_Good);
    EXPECT_EQ(session.open(channel, server->endpointUrl()), OpcUa_Good);
    OpcUa_RequestHeader h = session.header();
    OpcUa_ResponseHeader rh;
    OpcUa_UInt32 id = 0, lifetime = 0, keepAlive = 0;
    OpcUa_Double revised = 0;
    EXPECT_EQ(OpcUa_ClientApi_CreateSubscription(channel, &h, 100.0, 30, 10, 0, OpcUa_True, 0, &rh, &id, &revised,
                                                 &lifetime, &keepAlive),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    OpcUa_ResponseHeader_Clear(&rh);
    return id;
}

TEST(TestServerStart, EachServerDrawsItsOwnSubscriptionIds)
{
    // The ids start at a random number per server: a client that takes one server's subscription for
    // another's shows with servers whose ids differ. Three servers, so that one chance equality cannot fail it.
    std::set<OpcUa_UInt32> ids;
    for (int i = 0; i < 3; ++i)
        ids.insert(firstSubscriptionId());
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_GE(ids.size(), 2u);
}

TEST(TestServerStart, NodeOptionsThatChangeV8sSettingsStartTheServerFromItsScript)
{
    // node refuses a snapshot built with other V8 settings.
    std::string error;
    auto server = kestrova::test::TestServer::start({"--node-option", "--max-semi-space-size=32"}, &error);
    ASSERT_TRUE(server) << error;
    Channel channel;
    Session session;
    EXPECT_EQ(channel.connect(server->endpointUrl()), OpcUa_Good);
    EXPECT_EQ(session.open(channel, server->endpointUrl()), OpcUa_Good);
}

}  // namespace
