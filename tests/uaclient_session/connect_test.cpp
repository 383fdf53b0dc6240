// Connect and disconnect against the test server: every policy with the identities, wrong
// passwords, encrypted passwords, changing the user, alternative URLs and the connect outcomes.
#include <chrono>
#include <thread>

#include <opcua_identifiers.h>
#include <uaclient/uadiscovery.h>

#include "fakepeer.h"
#include "session_fixture.h"
#include "uasession_p.h"

using namespace sessiontest;
using kestrova::test::TestServer;

namespace {

// One server with every policy for the whole file.
class ConnectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initStack();
        server_ = startServer(serverOptions()).release();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_);
        url_ = UaString(server_->endpointUrl().c_str());
    }
    static TestServer* server_;
    UaString url_;
};
TestServer* ConnectTest::server_ = nullptr;

enum Identity
{
    Anonymous,
    UserName,
    X509
};

struct ConnectRow
{
    const char* policy;
    OpcUa_MessageSecurityMode mode;
    Identity identity;
    const char* expectedUser;
};

std::ostream& operator<<(std::ostream& os, const ConnectRow& row)
{
    return os << row.policy << "/" << (int)row.mode << "/" << (int)row.identity;
}

class ConnectTable : public ConnectTest, public ::testing::WithParamInterface<ConnectRow>
{
};

} // namespace

TEST_P(ConnectTable, ConnectsReadsAndDisconnects)
{
    const ConnectRow& row = GetParam();
    UaSession session;
    RecordingCallback callback;
    callback.session = &session;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security = makeSecurity(row.policy, row.mode);
    if (row.identity == UserName)
    {
        security.useUserNameIdentity("user1", "password1");
    }
    else if (row.identity == X509)
    {
        useX509User(security);
    }
    UaStatus status = session.connect(url_, info, security, &callback);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text() << " " << ::testing::PrintToString(callback.errors());
    EXPECT_TRUE(callback.errors().empty()) << ::testing::PrintToString(callback.errors());
    EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::Connected}, callback.statuses());
    // The namespace table is there when the application hears Connected.
    std::vector<OpcUa_UInt32> counts = callback.namespaceCountsAtConnected();
    ASSERT_EQ(1u, counts.size());
    EXPECT_GE(counts[0], 3u);
    EXPECT_GE(namespaceIndex(session, TestServer::kNamespaceUri), 1);
    EXPECT_TRUE(session.isServerConnected());
    EXPECT_EQ(UaClient::Connected, session.connectionStatus());
    EXPECT_FALSE(session.sessionId().isNullId());
    EXPECT_EQ(url_, session.connectedEndpointUrl());
    EXPECT_EQ(UaString(TestServer::kNamespaceUri), session.serverApplicationUri());
    EXPECT_GT(session.endpointDescriptions().length(), 0u);
    // The connect settings received the server's endpoints.
    EXPECT_EQ(session.endpointDescriptions().length(), info.EndpointDescriptions.length());

    UaVariant state;
    ASSERT_TRUE(readValue(session, UaNodeId(OpcUaId_Server_ServerStatus_State, 0), state).isGood());
    OpcUa_UInt32 running = 99;
    EXPECT_TRUE(OpcUa_IsGood(state.convertToUInt32(running)));
    EXPECT_EQ(0u, running);
    EXPECT_EQ(row.expectedUser, whoAmI(session));

    ServiceSettings settings;
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
    EXPECT_EQ((std::vector<UaClient::ServerStatus>{UaClient::Connected, UaClient::Disconnected}), callback.statuses());
    EXPECT_FALSE(session.isServerConnected());
    EXPECT_EQ(UaClient::Disconnected, session.connectionStatus());
}

INSTANTIATE_TEST_SUITE_P(Policies, ConnectTable,
                         ::testing::Values(ConnectRow{"None", OpcUa_MessageSecurityMode_None, Anonymous, ""},
                                           ConnectRow{"Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt, UserName,
                                                      "user1"},
                                           ConnectRow{"Aes256_Sha256_RsaPss", OpcUa_MessageSecurityMode_Sign, UserName,
                                                      "user1"},
                                           ConnectRow{"Aes128_Sha256_RsaOaep", OpcUa_MessageSecurityMode_SignAndEncrypt,
                                                      X509, "X509:user"}));

// The password is encrypted with the policy of the endpoint's user token policy; on the None
// endpoint the server asks for Basic256Sha256.
class EncryptedPassword : public ConnectTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(EncryptedPassword, ServerAcceptsThePassword)
{
    std::string policy = GetParam();
    UaSession session;
    RecordingCallback callback;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security =
        makeSecurity(policy, policy == "None" ? OpcUa_MessageSecurityMode_None : OpcUa_MessageSecurityMode_Sign);
    security.useUserNameIdentity("user2", "password2");
    UaStatus status = session.connect(url_, info, security, &callback);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text() << " " << ::testing::PrintToString(callback.errors());
    EXPECT_EQ("user2", whoAmI(session));
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
}

INSTANTIATE_TEST_SUITE_P(Policies, EncryptedPassword,
                         ::testing::Values("None", "Basic256", "Basic256Sha256", "Aes128_Sha256_RsaOaep",
                                           "Aes256_Sha256_RsaPss"));

// A wrong password fails the activation with the server's answer and leaves the session object
// ready for the next connect, with no session left on the server.
TEST_F(ConnectTest, WrongPasswordIsRefusedAndTheSessionIsReusable)
{
    UaSession session;
    RecordingCallback callback;
    callback.session = &session;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security = makeSecurity("None", OpcUa_MessageSecurityMode_None);
    security.useUserNameIdentity("user1", "wrong");
    UaStatus status = session.connect(url_, info, security, &callback);
    EXPECT_EQ(OpcUa_BadUserAccessDenied, status.statusCode()) << status.displayText().utf8Text();
    EXPECT_EQ((std::vector<ConnectErrorRecord>{{UaClient::ActivateSession, OpcUa_BadUserAccessDenied, false}}),
              callback.errors());
    EXPECT_TRUE(callback.statuses().empty());
    EXPECT_FALSE(session.isServerConnected());
    EXPECT_EQ(UaClient::Disconnected, session.connectionStatus());
    EXPECT_EQ(1, serverSessionCount(server_->endpointUrl()));

    security.useUserNameIdentity("user1", "password1");
    status = session.connect(url_, info, security, &callback);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    EXPECT_EQ("user1", whoAmI(session));
    EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::Connected}, callback.statuses());
    ServiceSettings settings;
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
}

TEST_F(ConnectTest, ChangeUserSwitchesTheIdentityOfALiveSession)
{
    UaSession session;
    RecordingCallback callback;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security = makeSecurity("None", OpcUa_MessageSecurityMode_None);
    ASSERT_TRUE(session.connect(url_, info, security, &callback).isGood());
    EXPECT_EQ("", whoAmI(session));
    UaNodeId id = session.sessionId();
    ServiceSettings settings;

    UaUserIdentityTokenUserPassword user;
    user.userName = "user1";
    user.password = "password1";
    ASSERT_TRUE(session.changeUser(settings, &user).isGood());
    EXPECT_EQ("user1", whoAmI(session));
    EXPECT_EQ(1, session.securityInfo().userIdentityTokenType());

    UaUserIdentityTokenCertificate x509;
    x509.userCertificate = certificate("user");
    x509.privateKey = readFile(certDir() + "/keys/user.der");
    ASSERT_TRUE(session.changeUser(settings, &x509).isGood());
    EXPECT_EQ("X509:user", whoAmI(session));

    // A refused identity leaves the previous one in force, on the server and in the settings.
    UaUserIdentityTokenUserPassword wrong;
    wrong.userName = "user2";
    wrong.password = "nope";
    EXPECT_EQ(OpcUa_BadUserAccessDenied, session.changeUser(settings, &wrong).statusCode());
    EXPECT_EQ(2, session.securityInfo().userIdentityTokenType());
    EXPECT_EQ("X509:user", whoAmI(session));

    // Tokens of an unknown kind change nothing and send nothing.
    class OtherToken : public UaUserIdentityToken
    {
    public:
        OpcUa_Int32 getTokenType() const override { return 3; }
    } other;
    EXPECT_EQ(OpcUa_BadIdentityTokenInvalid, session.changeUser(settings, &other).statusCode());
    EXPECT_EQ(OpcUa_BadInvalidArgument, session.changeUser(settings, nullptr).statusCode());
    EXPECT_EQ(2, session.securityInfo().userIdentityTokenType());

    UaUserIdentityTokenAnonymous anonymous;
    ASSERT_TRUE(session.changeUser(settings, &anonymous).isGood());
    EXPECT_EQ("", whoAmI(session));
    EXPECT_EQ(id, session.sessionId());
    // Changing the user is not a connect event.
    EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::Connected}, callback.statuses());
    session.disconnect(settings, OpcUa_True);
}

TEST_F(ConnectTest, AlternativeUrlIsUsedWhenTheEndpointUrlFails)
{
    UaSession session;
    RecordingCallback callback;
    SessionConnectInfo info = makeConnectInfo();
    info.ConnectTimeout = 2000;
    std::string dead = "opc.tcp://127.0.0.1:" + std::to_string(TestServer::freePort()) + "/kestrova";
    info.AlternativeEndpointUrls.allocate(1);
    OpcUa_String_AttachCopy(&info.AlternativeEndpointUrls[0], server_->endpointUrl().c_str());
    SessionSecurityInfo security;
    UaStatus status = session.connect(UaString(dead.c_str()), info, security, &callback);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    EXPECT_EQ(UaString(dead.c_str()), session.endpointUrl());
    EXPECT_EQ(url_, session.connectedEndpointUrl());
    // A failing URL that has an alternative is not a connect error.
    EXPECT_TRUE(callback.errors().empty()) << ::testing::PrintToString(callback.errors());
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
}

TEST_F(ConnectTest, UnreachableServerFailsOrRetries)
{
    std::string dead = "opc.tcp://127.0.0.1:" + std::to_string(TestServer::freePort()) + "/kestrova";
    SessionSecurityInfo security;
    {
        UaSession session;
        RecordingCallback callback;
        SessionConnectInfo info = makeConnectInfo();
        info.ConnectTimeout = 2000;
        UaStatus status = session.connect(UaString(dead.c_str()), info, security, &callback);
        EXPECT_TRUE(status.isBad());
        ASSERT_EQ(1u, callback.errors().size());
        EXPECT_EQ(UaClient::OpenSecureChannel, callback.errors()[0].type);
        EXPECT_FALSE(callback.errors()[0].clientSide);
        EXPECT_TRUE(callback.statuses().empty());
        EXPECT_FALSE(session.isServerConnected());
    }
    {
        UaSession session;
        RecordingCallback callback;
        SessionConnectInfo info = makeConnectInfo();
        info.ConnectTimeout = 2000;
        info.RetryInitialConnect = true;
        info.AutomaticReconnect = false;
        UaStatus status = session.connect(UaString(dead.c_str()), info, security, &callback);
        EXPECT_EQ(OpcUa_GoodCompletesAsynchronously, status.statusCode());
        EXPECT_TRUE(session.isServerConnected());
        std::vector<UaClient::ServerStatus> statuses = callback.statuses();
        ASSERT_GE(statuses.size(), 1u);
        EXPECT_EQ(UaClient::ConnectionErrorApiReconnect, statuses[0]);
        ServiceSettings settings;
        EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
        EXPECT_FALSE(session.isServerConnected());
    }
}

// A server that opens the secure channel and then answers nothing: connect and getEndpoints with
// a time-out of 0 end with BadTimeout (bounded by the channel's network time-out) instead of
// waiting for ever.
TEST_F(ConnectTest, SilentServerEndsCallsWithoutTimeout)
{
    using namespace kestrova::test::fake;
    auto silentAfterOpen = [](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        openChannel(fd);
    };
    FakePeer sessionPeer(silentAfterOpen);
    FakePeer discoveryPeer(silentAfterOpen);
    const auto start = std::chrono::steady_clock::now();

    UaStatus discoveryStatus;
    std::thread discovery([&] {
        UaDiscovery client;
        ServiceSettings settings;
        settings.CallTimeout = 0;
        ChannelSecurityInfo security;
        UaEndpointDescriptions endpoints;
        discoveryStatus = client.getEndpoints(settings, UaString(discoveryPeer.url().c_str()), security, endpoints);
    });

    UaSession session;
    RecordingCallback callback;
    SessionConnectInfo info = makeConnectInfo();
    info.ConnectTimeout = 0;
    SessionSecurityInfo security;
    UaStatus status = session.connect(UaString(sessionPeer.url().c_str()), info, security, &callback);
    discovery.join();
    EXPECT_EQ(OpcUa_BadTimeout, status.statusCode()) << status.displayText().utf8Text();
    EXPECT_EQ(OpcUa_BadTimeout, discoveryStatus.statusCode()) << discoveryStatus.displayText().utf8Text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(session.isServerConnected());
}

TEST_F(ConnectTest, ConnectWhileConnectedIsRefused)
{
    UaSession session;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security;
    ASSERT_TRUE(session.connect(url_, info, security, nullptr).isGood());
    EXPECT_EQ(OpcUa_BadInternalError, session.connect(url_, info, security, nullptr).statusCode());
    EXPECT_EQ(OpcUa_BadInternalError, session.beginConnect(url_, info, security, nullptr).statusCode());
    // Endpoints already in the connect settings are left as they are.
    SessionConnectInfo withEndpoints = makeConnectInfo();
    withEndpoints.EndpointDescriptions.allocate(1);
    UaSession second;
    ASSERT_TRUE(second.connect(url_, withEndpoints, security, nullptr).isGood());
    EXPECT_EQ(1u, withEndpoints.EndpointDescriptions.length());
    EXPECT_TRUE(UaString(&withEndpoints.EndpointDescriptions[0].EndpointUrl).isZeroLength());
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    second.disconnect(settings, OpcUa_True);
}

TEST_F(ConnectTest, OwnerDisconnectsWhenDestroyedButCopiesDoNot)
{
    std::string url = server_->endpointUrl();
    int before = serverSessionCount(url);
    {
        UaSession owner;
        SessionConnectInfo info = makeConnectInfo();
        SessionSecurityInfo security;
        ASSERT_TRUE(owner.connect(url_, info, security, nullptr).isGood());
        {
            UaSession copy(owner);
            EXPECT_TRUE(copy.isServerConnected());
        }
        EXPECT_TRUE(owner.isServerConnected());
        UaVariant value;
        EXPECT_TRUE(readValue(owner, UaNodeId(OpcUaId_Server_ServerStatus_State, 0), value).isGood());
        EXPECT_EQ(before + 1, serverSessionCount(url));
    }
    EXPECT_EQ(before, serverSessionCount(url));
}

TEST_F(ConnectTest, BeginConnectReportsConnectedThroughTheCallback)
{
    UaSession session;
    RecordingCallback callback;
    callback.session = &session;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security;
    ASSERT_TRUE(session.beginConnect(url_, info, security, &callback).isGood());
    EXPECT_TRUE(session.isServerConnected());
    for (int i = 0; i < 1000 && callback.statuses().empty(); i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<UaClient::ServerStatus> statuses = callback.statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(UaClient::Connected, statuses[0]);
    EXPECT_EQ(1u, callback.namespaceCountsAtConnected().size());
    EXPECT_EQ("", whoAmI(session));
    ServiceSettings settings;
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
}

// A session that exists on the server is closed by disconnect even when the status is not
// Connected (here the watchdog's warning status), as long as the channel is up.
TEST_F(ConnectTest, DisconnectClosesTheServerSessionWhileOnlyWarned)
{
    std::string url = server_->endpointUrl();
    int before = serverSessionCount(url);
    UaSessionPrivate* d = new UaSessionPrivate();
    UaSession session(d);
    d->decrementRefCount();
    SessionConnectInfo info = makeConnectInfo();
    info.WatchdogTime = 600000;
    SessionSecurityInfo security;
    ASSERT_TRUE(session.connect(url_, info, security, nullptr).isGood());
    // The session thread's first server state read comes right after the connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    d->sessionMutex.lock();
    d->status = UaClient::ConnectionWarningWatchdogTimeout;
    d->sessionMutex.unlock();
    EXPECT_EQ(before + 1, serverSessionCount(url));
    ServiceSettings settings;
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
    EXPECT_EQ(before, serverSessionCount(url));
}
