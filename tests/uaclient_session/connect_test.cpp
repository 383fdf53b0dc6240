// Connects to the test server with each security policy and identity.
#include "session_fixture.h"

using namespace sessiontest;

TEST(ConnectSmoke, NoneAnonymous)
{
    initStack();
    auto server = startServer(serverOptions());
    ASSERT_TRUE(server);
    UaSession session;
    RecordingCallback callback;
    callback.session = &session;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security = makeSecurity("None", OpcUa_MessageSecurityMode_None);
    UaStatus status = session.connect(UaString(server->endpointUrl().c_str()), info, security, &callback);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    EXPECT_EQ(1u, callback.namespaceCountsAtConnected().size());
    UaVariant value;
    EXPECT_TRUE(readValue(session, UaNodeId(2259, 0), value).isGood());
    EXPECT_EQ("", whoAmI(session));
    ServiceSettings settings;
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
}
