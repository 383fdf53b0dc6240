// Connect and disconnect against the test server: every policy with the identities, wrong
// passwords, encrypted passwords, changing the user, alternative URLs and the connect outcomes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <opcua_identifiers.h>
#include <uaclient/uadiscovery.h>

#include "fakepeer.h"
#include "session_fixture.h"
#include "testpaths.h"
#include <uaclient/uadiscovery.h>
#include <uaclient/uaservicecallcheck.h>
#include "uasession_p.h"

using namespace sessiontest;
using kestrova::test::TestServer;

namespace {

// One server with every policy for each suite of the file (from the pool: the same for all of them
// in one process).
class ConnectTest : public ::testing::Test
{
protected:
    // gtest runs this for this class and again for each suite whose fixture derives from it. The
    // static server_ is one variable for them, filled at the start of a suite and emptied at its
    // end.
    static void SetUpTestSuite()
    {
        initStack();
        server_ = pooledServer(serverOptions());
    }
    static void TearDownTestSuite()
    {
        server_.reset();
    }
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests of this
    // fixture use server_ and url_ without checking the handle again.
    void SetUp() override
    {
        ASSERT_TRUE(server_);
        url_ = UaString(server_->endpointUrl().c_str());
    }
    static kestrova::test::ServerPool::Server server_;
    UaString url_;
};
kestrova::test::ServerPool::Server ConnectTest::server_;

// The server with nonce_server.js from the pool, set to `settings` (see there); null when it failed.
kestrova::test::ServerPool::Server nonceServer(const std::string& settings)
{
    // The script belongs to the server options, so these tests do not share a server with the
    // tests that use plain serverOptions(). The pool may hand out one that an earlier test has
    // already set up, which is why the settings are sent again on each call.
    kestrova::test::ServerPool::Server server =
        pooledServer(serverOptions("server", {"--extension", KESTROVA_SOURCE_DIR + "/tests/uaclient_session/nonce_server.js"}));
    std::string error;
    if (server && !server->command("nonce " + settings, &error))
    {
        // ADD_FAILURE records the error and goes on, since a fatal assertion cannot be used in a
        // function that returns a value. Dropping the handle then makes the caller's
        // ASSERT_TRUE(server) end the test.
        ADD_FAILURE() << error;
        server.reset();
    }
    return server;
}

// Picks the identity the connect test puts into the security settings. Anonymous has no branch
// there: the settings from makeSecurity stay as they are.
enum Identity
{
    Anonymous,
    UserName,
    X509
};

// One row of the connect test: the endpoint to choose by policy and mode, the identity to log in
// with, and the name the server must then report for the session. An anonymous session is expected
// as the empty string, a certificate user with the prefix "X509:".
struct ConnectRow
{
    const char* policy;
    OpcUa_MessageSecurityMode mode;
    Identity identity;
    const char* expectedUser;
};

// gtest prints the parameter with this operator in its messages; without it a failing row would be
// shown as raw bytes. The enums are cast so that they print as numbers, for example "None/1/0" for
// a row whose mode has the value 1.
std::ostream& operator<<(std::ostream& os, const ConnectRow& row)
{
    return os << row.policy << "/" << (int)row.mode << "/" << (int)row.identity;
}

class ConnectTable : public ConnectTest, public ::testing::WithParamInterface<ConnectRow>
{
};

} // namespace

// Walks one session through its whole life: connect, check what callback and session report, read
// from the server, disconnect. The status lists are compared as a whole, so an extra or repeated
// report fails the test as much as a missing one.
TEST_P(ConnectTable, ConnectsReadsAndDisconnects)
{
    const ConnectRow& row = GetParam();
    UaSession session;
    RecordingCallback callback;
    // Gives the callback the session to ask for its namespace table from inside the Connected
    // report. The counts checked further down come from that moment and not from after connect
    // returned.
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
    // info and security are passed as objects the session may fill in: the test reads
    // info.EndpointDescriptions again after the call.
    UaStatus status = session.connect(url_, info, security, &callback);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text() << " " << ::testing::PrintToString(callback.errors());
    EXPECT_TRUE(callback.errors().empty()) << ::testing::PrintToString(callback.errors());
    EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::Connected}, callback.statuses());
    // The namespace table is there when the application hears Connected.
    std::vector<OpcUa_UInt32> counts = callback.namespaceCountsAtConnected();
    // Fatal on purpose, because the next line reads counts[0]. One entry also means that Connected
    // was reported a single time.
    ASSERT_EQ(1u, counts.size());
    EXPECT_GE(counts[0], 3u);
    // Index 0 belongs to the OPC UA namespace itself, so a server's own URI is found at 1 or
    // above.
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
    // The start value differs from 0, the value of the Running state, so a conversion that wrote
    // nothing cannot pass for a running server.
    OpcUa_UInt32 running = 99;
    EXPECT_TRUE(OpcUa_IsGood(state.convertToUInt32(running)));
    EXPECT_EQ(0u, running);
    // Asks the server who is logged in. This proves that the identity arrived there, which the
    // good status of the connect alone does not show.
    EXPECT_EQ(row.expectedUser, whoAmI(session));

    ServiceSettings settings;
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<UaClient::ServerStatus>{UaClient::Connected, UaClient::Disconnected}), callback.statuses());
    EXPECT_FALSE(session.isServerConnected());
    EXPECT_EQ(UaClient::Disconnected, session.connectionStatus());
}

// Each row becomes a test of its own. Together they cover the three message security modes and the
// three identities, without running each policy with each identity.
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

// Connects with a user name under the policy given as parameter and lets the server confirm the
// user. A password encrypted in a way the server cannot read would already fail the activation.
TEST_P(EncryptedPassword, ServerAcceptsThePassword)
{
    // Copied into a std::string so that the comparison with "None" below compares the text and not
    // two pointers.
    std::string policy = GetParam();
    UaSession session;
    RecordingCallback callback;
    SessionConnectInfo info = makeConnectInfo();
    // The None policy goes with mode None. The others use Sign, which leaves message bodies
    // unencrypted, so the password's protection there comes from the encryption of the token
    // itself.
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
    // A nonfatal check, so that the state of the session after the refusal is examined even when
    // the status code is a different one.
    EXPECT_EQ(OpcUa_BadUserAccessDenied, status.statusCode()) << status.displayText().utf8Text();
    // The third field of the record is clientSide: false here, because the refusal is the server's
    // answer and not a check made by the client.
    EXPECT_EQ((std::vector<ConnectErrorRecord>{{UaClient::ActivateSession, OpcUa_BadUserAccessDenied, false}}),
              callback.errors());
    EXPECT_TRUE(callback.statuses().empty());
    EXPECT_FALSE(session.isServerConnected());
    EXPECT_EQ(UaClient::Disconnected, session.connectionStatus());
    // The count includes the session that does the counting, so 1 means that nothing of the
    // refused connect is left.
    EXPECT_EQ(1, serverSessionCount(server_->endpointUrl()));

    // Only the password changes; session, callback and connect settings are the ones of the failed
    // attempt, which is what makes this a test of reuse.
    security.useUserNameIdentity("user1", "password1");
    status = session.connect(url_, info, security, &callback);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    EXPECT_EQ("user1", whoAmI(session));
    // The callback has recorded since the first attempt, so a single Connected also shows that the
    // refused attempt added no status.
    EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::Connected}, callback.statuses());
    ServiceSettings settings;
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
}

// Goes through anonymous, user name, certificate and back to anonymous on one session, asking the
// server for the current user after each accepted change. The refused changes in between must
// leave the certificate user in place.
TEST_F(ConnectTest, ChangeUserSwitchesTheIdentityOfALiveSession)
{
    UaSession session;
    RecordingCallback callback;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security = makeSecurity("None", OpcUa_MessageSecurityMode_None);
    ASSERT_TRUE(session.connect(url_, info, security, &callback).isGood());
    EXPECT_EQ("", whoAmI(session));
    // Kept for the comparison at the end: an unchanged id shows that the changes re-activated this
    // session and did not replace it with a new one.
    UaNodeId id = session.sessionId();
    ServiceSettings settings;

    UaUserIdentityTokenUserPassword user;
    user.userName = "user1";
    user.password = "password1";
    ASSERT_TRUE(session.changeUser(settings, &user).isGood());
    EXPECT_EQ("user1", whoAmI(session));
    // The session's own settings must follow the change as well. The token types seen in this file
    // are 0 for anonymous, 1 for user name and 2 for certificate.
    EXPECT_EQ(1, session.securityInfo().userIdentityTokenType());

    // A certificate user needs the private key next to the certificate, since the client proves
    // its identity with a signature.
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
        // 3 is none of the types 0, 1 and 2 that the session accepts in this test, so the token is
        // refused by its type although the pointer is a valid one.
        OpcUa_Int32 getTokenType() const override { return 3; }
    } other;
    EXPECT_EQ(OpcUa_BadIdentityTokenInvalid, session.changeUser(settings, &other).statusCode());
    // A missing token gets a code of its own, BadInvalidArgument, and is not taken for a change to
    // anonymous.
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

namespace {

// Holds the report of the reconnect (made on changeUser's thread) until the session thread has
// made its new session, so that the new session's activation comes before changeUser returns.
class HoldingCallback : public RecordingCallback
{
public:
    // Called on two threads: changeUser's thread brings ConnectionErrorApiReconnect and waits
    // here, the session thread brings NewSessionCreated and wakes it. The status is recorded
    // before the lock is taken, so the order in the recorded list is not affected by the wait.
    void connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClient::ServerStatus serverStatus) override
    {
        RecordingCallback::connectionStatusChanged(clientConnectionId, serverStatus);
        std::unique_lock<std::mutex> lock(mutex_);
        if (serverStatus == UaClient::NewSessionCreated)
        {
            // The flag remembers the event, so a wait that starts after the notification returns
            // at once. It is not set back, which means that one object holds only the first
            // reconnect.
            remade_ = true;
            remadeChanged_.notify_all();
        }
        else if (serverStatus == UaClient::ConnectionErrorApiReconnect)
        {
            // Waiting gives up mutex_, without which the session thread could not get in to set
            // remade_. The limit of 30 seconds ends the hold if no new session is made, and the
            // test then fails on its status list instead of hanging.
            remadeChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return remade_; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable remadeChanged_;
    bool remade_ = false;
};

} // namespace

// An ActivateSession answer to changeUser whose new nonce is too short: the server may have
// taken the new identity, so the session is closed there, the application hears that the
// connection is being remade, and the new session has the previous identity.
TEST(ChangeUserNonce, AShortNonceEndsTheServerSessionAndTheApplicationHearsIt)
{
    initStack();
    // The number picks which activation on the server gets the short nonce: the third one, as
    // counted below. An additional session activated before changeUser would move the short nonce
    // to a different call.
    auto server = nonceServer("short-activate-nonce=3");
    ASSERT_TRUE(server);
    const std::string url = server->endpointUrl();
    // Activations: this count's session (1), the connect (2), the change of user (3).
    const int sessionsBefore = serverSessionCount(url);
    // Declared before the session and so destroyed after it, also when a fatal assertion leaves
    // the test early.
    HoldingCallback callback;
    UaSession session;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security = makeSecurity("Basic256Sha256", OpcUa_MessageSecurityMode_Sign);
    ASSERT_TRUE(session.connect(UaString(url.c_str()), info, security, &callback).isGood());
    const UaNodeId first = session.sessionId();

    ServiceSettings settings;
    UaUserIdentityTokenUserPassword user;
    user.userName = "user1";
    user.password = "password1";
    // The call returns only after HoldingCallback let its report go, so the new session normally
    // exists by now. The result is still the nonce error of the old session, not the success of
    // the new one.
    EXPECT_EQ(OpcUa_BadNonceInvalid, session.changeUser(settings, &user).statusCode());
    // clientSide is true here, in contrast to a refused password: the server answered the
    // activation, and it is the client that rejects the nonce in the answer.
    EXPECT_EQ((std::vector<ConnectErrorRecord>{{UaClient::ActivateSession, OpcUa_BadNonceInvalid, true}}), callback.errors());
    EXPECT_EQ(0, session.securityInfo().userIdentityTokenType()) << "the previous identity is kept";

    // Bounded wait for the session thread's new session.
    const auto statusesAre = [&](const std::vector<UaClient::ServerStatus>& wanted) {
        // 3000 steps of 10 ms limit the wait to about 30 seconds. The complete list is compared
        // each time, so an additional status in between makes the wait run out.
        for (int i = 0; i < 3000; i++)
        {
            if (callback.statuses() == wanted)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(statusesAre({UaClient::Connected, UaClient::ConnectionErrorApiReconnect, UaClient::NewSessionCreated,
                             UaClient::Connected}))
        << ::testing::PrintToString(callback.statuses());
    // A different id proves that the session was made anew and that the old one was not just
    // activated again.
    EXPECT_NE(first, session.sessionId());
    EXPECT_EQ("", whoAmI(session));
    // Both counts contain their own counting session, so it cancels out: one more than before is
    // the remade session alone, and two more would mean that the first one had stayed open.
    EXPECT_EQ(sessionsBefore + 1, serverSessionCount(url)) << "the first session was closed on the server";
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
}

// Connects with a dead main URL and the real server as the only alternative. The session must keep
// the two apart: endpointUrl is what the caller asked for, connectedEndpointUrl is what was
// reached.
TEST_F(ConnectTest, AlternativeUrlIsUsedWhenTheEndpointUrlFails)
{
    UaSession session;
    RecordingCallback callback;
    SessionConnectInfo info = makeConnectInfo();
    info.ConnectTimeout = 2000;
    // The port comes from freePort, so no server is expected to listen there and the connection
    // attempt fails.
    std::string dead = "opc.tcp://127.0.0.1:" + std::to_string(TestServer::freePort()) + "/kestrova";
    // The array has to get its size before an element can be written; the string is then copied
    // into the element, so it does not depend on the temporary behind c_str().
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

// The same dead URL under two settings. By default connect fails and reports one error; with
// RetryInitialConnect it returns a good code and leaves the work to the session thread. The two
// blocks keep the sessions and their recorded callbacks apart.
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
        // Fatal, since the next lines read the first element. The size also states that a failed
        // connect is reported once.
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
        // Turned off to show that retrying the first connect does not depend on the reconnect
        // setting.
        info.AutomaticReconnect = false;
        UaStatus status = session.connect(UaString(dead.c_str()), info, security, &callback);
        EXPECT_EQ(OpcUa_GoodCompletesAsynchronously, status.statusCode());
        // True although no server has answered: the session counts as active from the moment it
        // began to retry, and that is why it needs a disconnect below.
        EXPECT_TRUE(session.isServerConnected());
        std::vector<UaClient::ServerStatus> statuses = callback.statuses();
        // At least one and not exactly one, because the session thread goes on retrying while the
        // test looks at the list.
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
    // Plays the server's part up to the open channel: take the client's first message, acknowledge
    // it, open the channel. The request that follows gets no answer, so it is the call and not the
    // connection set-up that has to time out.
    auto silentAfterOpen = [](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        openChannel(fd);
    };
    // One peer for each client, so that the two calls can wait side by side and neither uses up
    // the connection of the other.
    FakePeer sessionPeer(silentAfterOpen);
    FakePeer discoveryPeer(silentAfterOpen);

    UaStatus discoveryStatus;
    // Runs next to the connect below, so the test waits for the network time-out about once
    // instead of twice. The status is written on this thread and read only after the join.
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
    // Joined before the first check. Leaving the test with a thread that is still joinable would
    // end the whole process.
    discovery.join();
    EXPECT_EQ(OpcUa_BadTimeout, status.statusCode()) << status.displayText().utf8Text();
    EXPECT_EQ(OpcUa_BadTimeout, discoveryStatus.statusCode()) << discoveryStatus.displayText().utf8Text();
    EXPECT_FALSE(session.isServerConnected());
}

TEST_F(ConnectTest, ConnectWhileConnectedIsRefused)
{
    UaSession session;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security;
    ASSERT_TRUE(session.connect(url_, info, security, nullptr).isGood());
    // The code for a session that is already active is BadInternalError. A call that comes while
    // another connect is still running gets BadInvalidState instead, as the tests with a held
    // connect show.
    EXPECT_EQ(OpcUa_BadInternalError, session.connect(url_, info, security, nullptr).statusCode());
    EXPECT_EQ(OpcUa_BadInternalError, session.beginConnect(url_, info, security, nullptr).statusCode());
    // Endpoints already in the connect settings (the discovery answer) are left as they are;
    // fields that are not compared with the CreateSession answer may differ.
    SessionConnectInfo withEndpoints = makeConnectInfo();
    UaDiscovery discovery;
    ServiceSettings discoverySettings;
    ChannelSecurityInfo discoverySecurity;
    ASSERT_TRUE(discovery.getEndpoints(discoverySettings, url_, discoverySecurity, withEndpoints.EndpointDescriptions).isGood());
    ASSERT_GT(withEndpoints.EndpointDescriptions.length(), 0u);
    const OpcUa_UInt32 count = withEndpoints.EndpointDescriptions.length();
    // The old text is released before the new one is attached, otherwise its memory would be lost.
    // The marker then shows whether connect replaced the list: an answer copied over it would
    // bring back the server's product URI.
    OpcUa_String_Clear(&withEndpoints.EndpointDescriptions[0].Server.ProductUri);
    OpcUa_String_AttachCopy(&withEndpoints.EndpointDescriptions[0].Server.ProductUri, "untouched");
    UaSession second;
    ASSERT_TRUE(second.connect(url_, withEndpoints, security, nullptr).isGood());
    // The length alone would not reveal a list replaced by an equal one, so the marker is checked
    // in the next line as well.
    EXPECT_EQ(count, withEndpoints.EndpointDescriptions.length());
    EXPECT_EQ(UaString("untouched"), UaString(&withEndpoints.EndpointDescriptions[0].Server.ProductUri));
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    second.disconnect(settings, OpcUa_True);
}

// The endpoints of the CreateSession answer must agree with the discovery answer the caller
// connects by, on the fields a client verifies; the certificate and the other fields may differ.
// A discovery answer tampered with on the way is refused with BadSecurityChecksFailed.
TEST_F(ConnectTest, CreateSessionEndpointsMustAgreeWithTheDiscoveryAnswer)
{
    UaDiscovery discovery;
    ServiceSettings settings;
    ChannelSecurityInfo discoverySecurity;
    UaEndpointDescriptions discovered;
    ASSERT_TRUE(discovery.getEndpoints(settings, url_, discoverySecurity, discovered).isGood());
    // The rows below change e[1], and the row that leaves an endpoint out must still have one to
    // pass on. Two endpoints are therefore the minimum.
    ASSERT_GT(discovered.length(), 1u);
    // The token rows write to the first token of endpoint 1 and take away its last one; with no
    // token, both would reach outside the array.
    ASSERT_GT(discovered[1].NoOfUserIdentityTokens, 0);

    // Releases the old string before it attaches a copy of the new one, so the list goes on owning
    // its strings and frees them as usual.
    auto setText = [](OpcUa_String& target, const char* text) {
        OpcUa_String_Clear(&target);
        OpcUa_String_AttachCopy(&target, text);
    };
    // One variation of the discovery answer: a name for the trace, the change made to the endpoint
    // list before the connect, and the status the connect must end with.
    struct Case
    {
        const char* name;
        std::function<void(UaEndpointDescriptions&)> tamper;
        OpcUa_StatusCode expected;
    };
    // The first three rows must still connect: the unchanged list, fields that are not compared,
    // and another order. Each row after them changes one compared field or leaves out one entry,
    // so a failing row names the comparison that is missing.
    const Case cases[] = {
        {"as discovered", [](UaEndpointDescriptions&) {}, OpcUa_Good},
        {"certificate and product left out",
         [](UaEndpointDescriptions& e) {
             for (OpcUa_UInt32 i = 0; i < e.length(); i++)
             {
                 OpcUa_ByteString_Clear(&e[i].ServerCertificate);
                 OpcUa_String_Clear(&e[i].Server.ProductUri);
             }
         },
         OpcUa_Good},
        {"endpoints in another order",
         [](UaEndpointDescriptions& e) {
             // Plain structure assignments that swap the first and the last endpoint together with
             // their pointers. Nothing is copied deeply or cleared, and each string still has
             // exactly one owner afterwards.
             OpcUa_EndpointDescription first = e[0];
             e[0] = e[e.length() - 1];
             e[e.length() - 1] = first;
         },
         OpcUa_Good},
        {"security mode", [](UaEndpointDescriptions& e) { e[1].SecurityMode = OpcUa_MessageSecurityMode_None; },
         OpcUa_BadSecurityChecksFailed},
        {"security policy", [&](UaEndpointDescriptions& e) { setText(e[1].SecurityPolicyUri, OpcUa_SecurityPolicy_None); },
         OpcUa_BadSecurityChecksFailed},
        {"security level", [](UaEndpointDescriptions& e) { e[1].SecurityLevel = (OpcUa_Byte)(e[1].SecurityLevel + 7); },
         OpcUa_BadSecurityChecksFailed},
        {"endpoint URL", [&](UaEndpointDescriptions& e) { setText(e[1].EndpointUrl, "opc.tcp://127.0.0.1:1/other"); },
         OpcUa_BadSecurityChecksFailed},
        {"transport profile", [&](UaEndpointDescriptions& e) { setText(e[1].TransportProfileUri, "urn:other"); },
         OpcUa_BadSecurityChecksFailed},
        {"user token type",
         [](UaEndpointDescriptions& e) {
             // Turns anonymous into user name and anything else into anonymous, so the type
             // differs from the server's whatever the first token was.
             e[1].UserIdentityTokens[0].TokenType =
                 e[1].UserIdentityTokens[0].TokenType == OpcUa_UserTokenType_Anonymous ? OpcUa_UserTokenType_UserName
                                                                                       : OpcUa_UserTokenType_Anonymous;
         },
         OpcUa_BadSecurityChecksFailed},
        {"user token left out",
         [](UaEndpointDescriptions& e) {
             // The count is lowered first and then serves as index: with 3 tokens it becomes 2 and
             // element 2, the last one, is cleared. Its memory is released and the count no longer
             // includes it.
             OpcUa_UserTokenPolicy_Clear(&e[1].UserIdentityTokens[--e[1].NoOfUserIdentityTokens]);
         },
         OpcUa_BadSecurityChecksFailed},
        {"endpoint left out",
         [](UaEndpointDescriptions& e) {
             // Builds a list without the last endpoint. The entries are copied with CopyTo because
             // they own strings and arrays, and a plain assignment would leave two lists pointing
             // at the same memory.
             UaEndpointDescriptions shorter;
             shorter.allocate(e.length() - 1);
             for (OpcUa_UInt32 i = 0; i < shorter.length(); i++)
             {
                 OpcUa_EndpointDescription_CopyTo(&e[i], &shorter[i]);
             }
             e = shorter;
         },
         OpcUa_BadSecurityChecksFailed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SessionConnectInfo info = makeConnectInfo();
        // Each row starts again from the discovery answer, so the change of one row does not carry
        // over to the next.
        info.EndpointDescriptions = discovered;
        c.tamper(info.EndpointDescriptions);
        UaSession session;
        RecordingCallback callback;
        callback.session = &session;
        SessionSecurityInfo security;
        UaStatus status = session.connect(url_, info, security, &callback);
        EXPECT_EQ(c.expected, status.statusCode()) << status.displayText().utf8Text();
        if (c.expected == OpcUa_Good)
        {
            EXPECT_TRUE(callback.errors().empty()) << ::testing::PrintToString(callback.errors());
            session.disconnect(settings, OpcUa_True);
        }
        else
        {
            EXPECT_FALSE(session.isServerConnected());
            // The mismatch is reported under the CreateSession step, because the server's list to
            // compare with arrives in that answer.
            EXPECT_EQ((std::vector<ConnectErrorRecord>{{UaClient::CreateSession, OpcUa_BadSecurityChecksFailed, false}}),
                      callback.errors());
        }
    }
}

// What the CreateSession request carries: a session time-out below 30 s is raised to 30 s, and
// without security the client nonce is 32 zero bytes (with security 32 random ones).
TEST_F(ConnectTest, CreateSessionRaisesTheTimeoutAndSendsTheNonceOfThePolicy)
{
    struct Case
    {
        const char* policy;
        OpcUa_MessageSecurityMode mode;
        bool zeroNonce;
    };
    // The two rows stand for the two ways the nonce is made: without security and with it. The
    // loop variable binds to a list that lives as long as the loop.
    for (const Case& c : {Case{"None", OpcUa_MessageSecurityMode_None, true},
                          Case{"Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt, false}})
    {
        SCOPED_TRACE(c.policy);
        // The private object is created here so that the test can look at its members. After
        // decrementRefCount the test holds no reference of its own: session keeps the object
        // alive, and d may be used only while session exists.
        UaSessionPrivate* d = new UaSessionPrivate();
        UaSession session(d);
        d->decrementRefCount();
        SessionConnectInfo info = makeConnectInfo();
        info.SessionTimeout = 1000;
        SessionSecurityInfo security = makeSecurity(c.policy, c.mode);
        ASSERT_TRUE(session.connect(url_, info, security, nullptr).isGood());
        // 1000 was asked for. The check is for at least 30000, since the server has the last word
        // on the value and may answer with a longer one.
        EXPECT_GE(session.revisedSessionTimeout(), 30000.0);
        // The session thread works on the same object, so members are read under sessionMutex. The
        // copy allows the checks to run after the lock is released.
        d->sessionMutex.lock();
        const UaByteString nonce = d->clientNonce;
        d->sessionMutex.unlock();
        ASSERT_EQ(32, nonce.length());
        int zeros = 0;
        for (OpcUa_Int32 i = 0; i < nonce.length(); i++)
        {
            // The comparison gives 0 or 1, so this adds up the bytes that are zero.
            zeros += nonce.data()[i] == 0;
        }
        if (c.zeroNonce)
        {
            EXPECT_EQ(32, zeros);
        }
        else
        {
            // A random byte is zero once in 256 times, so 32 of them hold 0.125 zeros on average.
            // Eight or more practically do not happen by chance, while a nonce that was left empty
            // or filled only in part would show.
            EXPECT_LT(zeros, 8);
        }
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
    }
}

// Counts the sessions on the server around two scopes. The end of the copy must leave the
// connection alone; the end of the owner must close it without an explicit disconnect.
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
        // Reads through the owner after the copy is gone. The flag alone could still say connected
        // while the channel had been closed underneath.
        EXPECT_TRUE(readValue(owner, UaNodeId(OpcUaId_Server_ServerStatus_State, 0), value).isGood());
        EXPECT_EQ(before + 1, serverSessionCount(url));
    }
    EXPECT_EQ(before, serverSessionCount(url));
}

// beginConnect returns before the connection exists, so the test waits for the first status. What
// arrives must be the same Connected report, with the namespace table in place, as for a blocking
// connect.
TEST_F(ConnectTest, BeginConnectReportsConnectedThroughTheCallback)
{
    UaSession session;
    RecordingCallback callback;
    callback.session = &session;
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security;
    ASSERT_TRUE(session.beginConnect(url_, info, security, &callback).isGood());
    // True right after the call, without waiting for the server: the session counts as active as
    // soon as the connect has been handed to the session thread.
    EXPECT_TRUE(session.isServerConnected());
    // Waits up to about 10 seconds, in 1000 steps of 10 ms. A time-out is caught by the fatal
    // check on the empty list below.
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

// A second connect or beginConnect on one session, made while the first connect is on its way.
namespace {

// Tells which of the two calls is made second. The tests below run with both, as the refusal has
// to be the same for the blocking and the asynchronous form.
enum class SecondCall
{
    Connect,
    BeginConnect
};

std::ostream& operator<<(std::ostream& os, SecondCall call)
{
    return os << (call == SecondCall::Connect ? "connect" : "beginConnect");
}

// Makes the chosen call with settings of its own, so that the two competing calls share nothing
// but the session. The callback belongs to the second call, which lets the tests see whether a
// refused call reports anything.
UaStatus callSecond(SecondCall call, UaSession& session, const UaString& url, UaSessionCallback* callback)
{
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security;
    return call == SecondCall::Connect ? session.connect(url, info, security, callback)
                                       : session.beginConnect(url, info, security, callback);
}

// Holds the first CreateSession of one thread in the service call check until the test lets it go.
struct HeldCreateSession
{
    // The state is static because the check function receives nothing but the name of the service.
    // One hold can be in use at a time, and reset prepares it for the next one.
    static std::mutex mutex;
    static std::condition_variable changed;
    static std::thread::id thread;
    static bool held;
    static bool released;

    // To be called before the check is installed: check reads the thread id without the lock.
    static void reset(std::thread::id holdOn)
    {
        std::lock_guard<std::mutex> lock(mutex);
        thread = holdOn;
        held = false;
        released = false;
    }
    static void check(const char* serviceName)
    {
        // Lets other services pass, and also the calls of other threads. Without the thread test
        // the second call could be stopped in here itself, and then nobody would release the
        // first.
        if (std::string(serviceName) != "CreateSession" || std::this_thread::get_id() != thread)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        // Holds once. A later CreateSession on the same thread finds the flag set and goes
        // straight through.
        if (held)
            return;
        held = true;
        changed.notify_all();
        // The lock is given up while waiting, so that release can get in. After 20 seconds the
        // call goes on by itself and a broken test ends instead of hanging.
        changed.wait_for(lock, std::chrono::seconds(20), [] { return released; });
    }
    // Returns false when no CreateSession was held within 20 seconds. If the hold began before
    // this call, the flag makes it return true at once.
    static bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [] { return held; });
    }
    static void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};
std::mutex HeldCreateSession::mutex;
std::condition_variable HeldCreateSession::changed;
std::thread::id HeldCreateSession::thread;
bool HeldCreateSession::held = false;
bool HeldCreateSession::released = false;

// Waits (bounded) until the callback heard a status.
std::vector<UaClient::ServerStatus> firstStatuses(RecordingCallback& callback)
{
    // Needed because a winning beginConnect returns before Connected is reported. After a blocking
    // connect the list is already filled and the loop ends at once.
    for (int i = 0; i < 2000 && callback.statuses().empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return callback.statuses();
}

class ConnectWhileConnecting : public ConnectTest, public ::testing::WithParamInterface<SecondCall>
{
};

} // namespace

// The second call comes while the first connect waits for its CreateSession: it is refused with
// BadInvalidState and tells its callback nothing; the first connect ends for its own caller
// (connected, or refused for a wrong password), and the server holds no session but the first's.
namespace {

// Combines the kind of the second call with the way the first one ends. A refused second call must
// not disturb the first, whether that one succeeds or fails.
struct HeldConnectRow
{
    SecondCall second;
    bool wrongPassword;
};

std::ostream& operator<<(std::ostream& os, const HeldConnectRow& row)
{
    return os << row.second << (row.wrongPassword ? " after a wrong password" : "");
}

class ConnectWhileHeld : public ConnectTest, public ::testing::WithParamInterface<HeldConnectRow>
{
};

} // namespace

// This thread makes the first connect and is stopped inside its CreateSession. The other thread
// waits for that moment, makes the second call and lets the first go on, so the overlap is certain
// and not a matter of timing.
TEST_P(ConnectWhileHeld, TheSecondCallIsRefusedAndTheFirstEndsForItsCaller)
{
    const HeldConnectRow row = GetParam();
    const std::string url = server_->endpointUrl();
    const int before = serverSessionCount(url);
    UaSession session;
    RecordingCallback first;
    RecordingCallback second;
    // Names this thread as the one to hold, because the blocking connect below calls CreateSession
    // on the caller's thread.
    HeldCreateSession::reset(std::this_thread::get_id());
    UaClientSdk::setServiceCallCheck(&HeldCreateSession::check);
    // Takes the check out again on each way out of the test, so that it does not stay installed
    // for the tests that follow.
    struct Uninstall {
        ~Uninstall() { UaClientSdk::setServiceCallCheck(nullptr); }
    } uninstall;

    // Starts as good, so a second call that was not made cannot look like a refusal. secondCalled
    // tells the two cases apart.
    UaStatus secondResult = OpcUa_Good;
    bool secondCalled = false;
    std::thread other([&] {
        if (HeldCreateSession::waitHeld())
        {
            secondResult = callSecond(row.second, session, url_, &second);
            secondCalled = true;
        }
        // Released even if no hold was seen. A CreateSession that is reached late then runs
        // through at once instead of waiting for its 20 seconds.
        HeldCreateSession::release();
    });
    SessionConnectInfo info = makeConnectInfo();
    SessionSecurityInfo security = makeSecurity("None", OpcUa_MessageSecurityMode_None);
    security.useUserNameIdentity("user1", row.wrongPassword ? "wrong" : "password1");
    const UaStatus firstResult = session.connect(url_, info, security, &first);
    // After the join the results of the other thread can be read without a lock. No fatal check
    // stands between start and join, as an early return would destroy a running thread.
    other.join();
    UaClientSdk::setServiceCallCheck(nullptr);

    ASSERT_TRUE(secondCalled) << "the first connect made no CreateSession";
    EXPECT_EQ(OpcUa_BadInvalidState, secondResult.statusCode()) << secondResult.displayText().utf8Text();
    if (row.wrongPassword)
    {
        EXPECT_EQ(OpcUa_BadUserAccessDenied, firstResult.statusCode()) << firstResult.displayText().utf8Text();
        EXPECT_EQ((std::vector<ConnectErrorRecord>{{UaClient::ActivateSession, OpcUa_BadUserAccessDenied, false}}),
                  first.errors());
        EXPECT_TRUE(first.statuses().empty()) << first.statuses().size();
        EXPECT_FALSE(session.isServerConnected());
        EXPECT_EQ(before, serverSessionCount(url));
    }
    else
    {
        EXPECT_TRUE(firstResult.isGood()) << firstResult.displayText().utf8Text();
        EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::Connected}, first.statuses());
        EXPECT_TRUE(first.errors().empty()) << ::testing::PrintToString(first.errors());
        EXPECT_EQ("user1", whoAmI(session));
        EXPECT_EQ(before + 1, serverSessionCount(url));
        ServiceSettings settings;
        EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
        EXPECT_EQ(before, serverSessionCount(url));
        EXPECT_EQ((std::vector<UaClient::ServerStatus>{UaClient::Connected, UaClient::Disconnected}), first.statuses());
    }
    // Checked last, after the first connect has ended and its session has been disconnected, so a
    // report that reaches the wrong callback late is noticed as well.
    EXPECT_TRUE(second.statuses().empty()) << second.statuses().size();
    EXPECT_TRUE(second.errors().empty()) << ::testing::PrintToString(second.errors());
}

// The four combinations of the second call and the outcome of the first.
INSTANTIATE_TEST_SUITE_P(SecondCalls, ConnectWhileHeld,
                         ::testing::Values(HeldConnectRow{SecondCall::Connect, false},
                                           HeldConnectRow{SecondCall::BeginConnect, false},
                                           HeldConnectRow{SecondCall::Connect, true},
                                           HeldConnectRow{SecondCall::BeginConnect, true}));

// Two threads connect one session at the same moment, round after round: one of them connects and
// hears Connected, the other is refused and hears nothing, and no session is left on the server.
TEST_P(ConnectWhileConnecting, RacingCallsLeaveNoSessionBehind)
{
    const std::string url = server_->endpointUrl();
    const int before = serverSessionCount(url);
    for (int round = 0; round < 15; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        UaSession session;
        RecordingCallback first;
        RecordingCallback second;
        // Lets both threads wait until the other has arrived. Each adds one and spins until the
        // count is 2, so neither has a head start from being created earlier.
        std::atomic<int> ready{0};
        auto startTogether = [&ready] {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
        };
        UaStatus firstResult;
        UaStatus secondResult;
        std::thread a([&] {
            startTogether();
            SessionConnectInfo info = makeConnectInfo();
            SessionSecurityInfo security;
            firstResult = session.connect(url_, info, security, &first);
        });
        std::thread b([&] {
            startTogether();
            secondResult = callSecond(GetParam(), session, url_, &second);
        });
        a.join();
        b.join();

        // Exactly one of the two must succeed. The check is fatal because winner and loser below
        // are chosen from the first result alone.
        ASSERT_NE(firstResult.isGood(), secondResult.isGood())
            << firstResult.displayText().utf8Text() << " / " << secondResult.displayText().utf8Text();
        RecordingCallback& winner = firstResult.isGood() ? first : second;
        RecordingCallback& loser = firstResult.isGood() ? second : first;
        const OpcUa_StatusCode refused = (firstResult.isGood() ? secondResult : firstResult).statusCode();
        // Refused while the other call ran, or after it had made the session active.
        EXPECT_TRUE(refused == OpcUa_BadInvalidState || refused == OpcUa_BadInternalError)
            << UaStatus(refused).displayText().utf8Text();
        // The complete list is compared, so the winner must have heard Connected once and nothing
        // else, even if it came from the session thread.
        EXPECT_EQ(std::vector<UaClient::ServerStatus>{UaClient::Connected}, firstStatuses(winner));
        EXPECT_TRUE(winner.errors().empty()) << ::testing::PrintToString(winner.errors());
        ServiceSettings settings;
        EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
        // The loser is examined after the disconnect, so a Disconnected sent to the wrong callback
        // would be found too.
        EXPECT_TRUE(loser.statuses().empty()) << loser.statuses().size();
        EXPECT_TRUE(loser.errors().empty()) << ::testing::PrintToString(loser.errors());
    }
    EXPECT_EQ(before, serverSessionCount(url));
}

INSTANTIATE_TEST_SUITE_P(SecondCalls, ConnectWhileConnecting,
                         ::testing::Values(SecondCall::Connect, SecondCall::BeginConnect),
                         [](const ::testing::TestParamInfo<SecondCall>& info) {
                             // gtest accepts only letters, digits and underscores in these names.
                             // They replace the default index, so that a test ends in "/Connect"
                             // and not in "/0".
                             return info.param == SecondCall::Connect ? std::string("Connect")
                                                                      : std::string("BeginConnect");
                         });

// The service call check hears the application's calls, not the session thread's own watchdog
// reads: a test that waits for its work's call to begin is not woken by a watchdog read.
TEST_F(ConnectTest, ServiceCallCheckHearsNoWatchdogRead)
{
    // Static, because the lambda below captures nothing and still has to reach it. It is set to 0
    // separately, since a static keeps its value when the tests are repeated in one process.
    static std::atomic<int> checked{0};
    checked = 0;
    UaClientSdk::setServiceCallCheck([](const char*) { ++checked; });
    // Removes the check also when a fatal assertion ends the test early; later tests would
    // otherwise still be counted here.
    struct Uninstall {
        ~Uninstall() { UaClientSdk::setServiceCallCheck(nullptr); }
    } uninstall;
    UaSessionPrivate* d = new UaSessionPrivate();
    UaSession session(d);
    d->decrementRefCount();
    SessionConnectInfo info = makeConnectInfo();
    // A short interval, so that several reads happen within the time the loop below allows.
    info.WatchdogTime = 100;
    SessionSecurityInfo security;
    ASSERT_TRUE(session.connect(url_, info, security, nullptr).isGood());
    EXPECT_GT(checked.load(), 0); // the connect's calls, on this thread
    const int afterConnect = checked.load();
    // Three watchdog reads ended (each stamps its time).
    std::set<OpcUa_Int64> stamps;
    // Collects different stamps; looking at the same one twice adds nothing to the set. Four of
    // them mean that three more reads ended after the first one seen. The loop gives up after
    // about 30 seconds.
    for (int i = 0; i < 3000 && stamps.size() < 4; i++)
    {
        d->sessionMutex.lock();
        if (!d->lastCheckTime.isNull())
            stamps.insert(d->lastCheckTime.asInt64());
        d->sessionMutex.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(stamps.size(), 4u) << "the watchdog did not read";
    EXPECT_EQ(afterConnect, checked.load());
    UaVariant value;
    EXPECT_TRUE(readValue(session, UaNodeId(OpcUaId_Server_ServerStatus_State, 0), value).isGood());
    // The opposite check: one read by the application raises the counter by exactly one. This
    // shows that the check was still installed while the watchdog reads went by.
    EXPECT_EQ(afterConnect + 1, checked.load());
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
    // Ten minutes in milliseconds, far longer than the test takes, so no second read replaces the
    // status that is set by hand below.
    info.WatchdogTime = 600000;
    SessionSecurityInfo security;
    ASSERT_TRUE(session.connect(url_, info, security, nullptr).isGood());
    // The session thread's first server state read comes right after the connect: once it ended
    // (it stamps its time), the warning set here stays until the next read, ten minutes later.
    bool checked = false;
    for (int i = 0; i < 3000 && !checked; i++)
    {
        d->sessionMutex.lock();
        checked = !d->lastCheckTime.isNull();
        // Set under the same lock under which the finished read was seen. If the lock were given
        // up in between, the session thread could change the status first.
        if (checked)
            d->status = UaClient::ConnectionWarningWatchdogTimeout;
        d->sessionMutex.unlock();
        if (!checked)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(checked) << "no server state read after the connect";
    EXPECT_EQ(before + 1, serverSessionCount(url));
    ServiceSettings settings;
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
    // Back to the count from before the connect: the session was closed on the server and was not
    // just forgotten by the client.
    EXPECT_EQ(before, serverSessionCount(url));
}

// The watchdog interval fits the session time-out the server revised: at most half of it, never
// below 1000 ms.
TEST(CreateSessionWatchdog, TheWatchdogFitsTheRevisedSessionTimeout)
{
    initStack();
    struct Row
    {
        OpcUa_UInt32 revised;
        OpcUa_UInt32 watchdogTime;
        OpcUa_UInt32 expected;
    };
    // With a revised time-out of 1800000 the half is 900000: a watchdog of 7000 fits and stays as
    // it is, while 500 is raised to the lower limit of 1000.
    for (const Row& row : {Row{1500, 5000, 750}, Row{1800000, 500, 1000}, Row{1800000, 7000, 7000}, Row{1000, 5000, 1000}})
    {
        SCOPED_TRACE(::testing::Message() << "revised " << row.revised << ", watchdog " << row.watchdogTime);
        // The script makes the server answer with exactly this time-out. The value asked for by
        // the client therefore plays no part, and the check of revisedSessionTimeout below
        // confirms that the setting took effect.
        auto server = nonceServer("revised-session-timeout=" + std::to_string(row.revised));
        ASSERT_TRUE(server);
        UaSessionPrivate* d = new UaSessionPrivate();
        UaSession session(d);
        d->decrementRefCount();
        SessionConnectInfo info = makeConnectInfo();
        info.WatchdogTime = row.watchdogTime;
        SessionSecurityInfo security;
        ASSERT_TRUE(session.connect(UaString(server->endpointUrl().c_str()), info, security, nullptr).isGood());
        EXPECT_EQ((double)row.revised, session.revisedSessionTimeout());
        d->sessionMutex.lock();
        // Copied under the lock, because the session thread uses the same object. The value is the
        // interval in use and may differ from the one given in info.
        const OpcUa_UInt32 watchdogTime = d->watchdogTime;
        d->sessionMutex.unlock();
        EXPECT_EQ(row.expected, watchdogTime);
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
    }
}

// A refresh of the namespace table that the server does not answer leaves the table read at the
// connect (and the channel keeps it); a refresh that is answered reads it again.
TEST(NamespaceTable, ARefreshWithoutAnswerKeepsTheTable)
{
    initStack();
    auto server = pooledServer(serverOptions());
    ASSERT_TRUE(server);
    UaSession session;
    SessionConnectInfo info = makeConnectInfo();
    // Bounds the refresh that gets no answer: updateNamespaceTable gives up after a second, so the
    // pause of the server stays short.
    info.InternalServiceCallTimeout = 1000;
    info.WatchdogTime = 600000; // no watchdog read while the server is paused
    SessionSecurityInfo security;
    ASSERT_TRUE(session.connect(UaString(server->endpointUrl().c_str()), info, security, nullptr).isGood());
    const auto table = [&session] {
        std::vector<std::string> uris;
        const UaStringArray read = session.namespaceTable();
        // utf8Text may give a null pointer for a string without text, and a std::string must not
        // be built from null, so such an entry becomes an empty one.
        for (OpcUa_UInt32 i = 0; i < read.length(); i++)
            uris.push_back(UaString(&read[i]).utf8Text() ? UaString(&read[i]).utf8Text() : "");
        return uris;
    };
    const std::vector<std::string> connected = table();
    // At least the OPC UA namespace and the server's own. With an empty table the comparisons
    // below would hold without proving anything.
    ASSERT_GE(connected.size(), 2u);

    // The process stands still while its connection stays open, so the request goes out and no
    // answer comes. It is resumed before the next check: the server comes from the pool, and other
    // tests must not receive it paused.
    server->pause();
    session.updateNamespaceTable();
    server->resume();
    EXPECT_EQ(connected, table());
    // Values of the own namespace still decode: the channel kept the table too.
    EXPECT_GE(namespaceIndex(session, TestServer::kNamespaceUri), 1);

    // With the server running again the table is read anew. Its content has not changed, so the
    // result must equal the first one and hold no entry twice.
    session.updateNamespaceTable();
    EXPECT_EQ(connected, table());
    ServiceSettings settings;
    EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
}
