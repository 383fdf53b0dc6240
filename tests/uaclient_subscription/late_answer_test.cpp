// Requests that time out while the server is paused and are answered once it resumes: what the late
// answer made on the server (a file handle, a subscription, monitored items, a continuation point,
// a session) is released again, and the caller saw only its time-out.
#include <gtest/gtest.h>

#include <opcua_clientapi.h>
#include <opcua_identifiers.h>
#include <uabase/uaguid.h>
#include <uaclient/uafileobject.h>
#include <uaclient/uatrustlistobject.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>

#include "live_fixture.h"
#include "plainsession.h"
#include "testpaths.h"
#include "testserver.h"
#include "ualaterelease_p.h"

#include <functional>
#include <memory>
#include <string>

using namespace UaClientSdk;
using kestrova::test::TestServer;

namespace {

// The time-out of a call to the paused server; long enough for a call to the running one.
constexpr OpcUa_UInt32 ShortTimeout = 700;

// Returns null after recording the start error as a test failure, so a caller has to check the
// pointer before using it.
std::unique_ptr<TestServer> startServer()
{
    std::string error;
    auto server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/state_report.js", "--extension",
                                     KESTROVA_SOURCE_DIR + "/tests/plugin_pubsubconfig/pubsubconfig_server.js",
                                     "--extension", KESTROVA_SOURCE_DIR + "/tests/server/server_objects.js"},
                                    &error);
    EXPECT_TRUE(server) << error;
    return server;
}

// Waits (bounded) until the server reports the counts ("subscriptions=0 ..."); its last report on failure.
::testing::AssertionResult serverHolds(TestServer& server, const std::string& counts)
{
    std::string report;
    // The release happens some time after the server resumes, so the counts are polled: 300 tries
    // with 50 ms between them wait about 15 seconds, plus the time the commands take. The loop
    // ends at the first match, so a passing test does not wait that long.
    for (int i = 0; i < 300; i++)
    {
        if (server.command("expect " + counts, &report))
            return ::testing::AssertionSuccess();
        livetest::sleepMs(50);
    }
    return ::testing::AssertionFailure() << "expected " << counts << ", the server holds: " << report;
}

UaNodeId configurationFile()
{
    UaGuid guid;
    guid.parseText(UaString("{22EF47E2-55FD-4FA1-9D09-3FA64DDD791A}"));
    return UaNodeId(guid, 1);
}

// A server of its own and one session connected to it. A test calls open() first and asserts its
// result, because `server` is null until then. The session is declared after the server and
// therefore destroyed before it.
struct Connected
{
    std::unique_ptr<TestServer> server;
    UaSession session;
    ::testing::AssertionResult open()
    {
        sessiontest::initStack();
        server = startServer();
        if (!server)
            return ::testing::AssertionFailure() << "no server";
        UaStatus connected = kestrova::test::connectPlainSession(session, server->endpointUrl(), "late-answer");
        if (connected.isNotGood())
            return ::testing::AssertionFailure() << "connect: " << std::hex << connected.statusCode();
        // Waiting for this starting state gives the tests a known base: the one session counted
        // here is the fixture's own, and the later expectations of "sessions=1" include it.
        return serverHolds(*server, "sessions=1 subscriptions=0 file-handles=0");
    }
    ~Connected()
    {
        // A test that returned early may have left the server paused, and the disconnect below
        // needs it to answer. The null check covers an open() that got no server.
        if (server && server->paused())
            server->resume();
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
    }
};

// Runs `call` against the paused server with a short time-out, which it must report; then resumes it.
template <typename Call>
void timedOut(TestServer& server, Call call)
{
    // The pause comes first so that the request is held unanswered until the time-out has passed.
    // From the resume on the late answer can arrive, after `call` has already returned to its
    // caller.
    server.pause();
    ServiceSettings settings;
    settings.CallTimeout = ShortTimeout;
    // An EXPECT rather than an ASSERT: an ASSERT would return from here and skip the resume,
    // leaving the server paused for the rest of the test.
    EXPECT_EQ(OpcUa_BadTimeout, call(settings).statusCode());
    server.resume();
}

// Pauses a server when the next CreateSession of the thread that armed it is on its way (the
// stack's service call check: installed before the channels exist, removed after they went).
class PauseOnCreateSession
{
public:
    PauseOnCreateSession() { OpcUa_Channel_SetServiceCallCheck(&PauseOnCreateSession::check); }
    ~PauseOnCreateSession() { OpcUa_Channel_SetServiceCallCheck(nullptr); }
    // A copy's destructor would remove the check while the first object still relies on it, so
    // copying is ruled out.
    PauseOnCreateSession(const PauseOnCreateSession&) = delete;
    PauseOnCreateSession& operator=(const PauseOnCreateSession&) = delete;
    // Takes effect for the calling thread alone, so it must be called on the thread that will make
    // the connect. The pointer is borrowed: the server has to live until the check has fired.
    void arm(TestServer* server) { s_server = server; }

private:
    // Static, because the stack is given a plain function pointer without an object. On a thread
    // that armed nothing s_server is null and the call passes untouched.
    static void check(const OpcUa_CharA* name)
    {
        if (s_server && std::string(name) == "CreateSession")
        {
            s_server->pause();
            // Disarmed after one hit, so a later CreateSession on the same thread, such as the
            // second connect of the last test, goes through without a pause.
            s_server = nullptr;
        }
    }
    static thread_local TestServer* s_server;
};
thread_local TestServer* PauseOnCreateSession::s_server = nullptr;

} // namespace

// Files opened by an Open answered late (FileType Open, TrustListType OpenWithMasks) are closed, and
// the next use of the file is not refused for the handle left open.
TEST(LateAnswer, FileOpenedLateIsClosedAndTheNextUseSucceeds)
{
    struct Case
    {
        const char* name;
        // Runs twice per case: once against the paused server, where it must report the time-out,
        // and once afterwards, where it must succeed.
        std::function<UaStatus(UaSession&, ServiceSettings&)> use;
    };
    const Case cases[] = {
        {"PubSub configuration file, Open for writing",
         [](UaSession& session, ServiceSettings& settings) {
             // The file object lives only for this call, so the second use starts with a new one
             // that knows nothing of a handle from the first.
             UaFileObject file(&session);
             UaStatus status = file.open(settings, configurationFile(),
                                         UaFileObject::OpenMode_Write | UaFileObject::OpenMode_EraseExisting);
             // A timed-out open skips this block, and its status goes back unchanged for timedOut
             // to compare.
             if (status.isGood())
             {
                 UaByteString data(3, reinterpret_cast<OpcUa_Byte*>(const_cast<char*>("abc")));
                 status = file.write(settings, data);
                 // The file is closed even when the write failed, so the handle does not stay
                 // open. The status of the close counts only after a good write; otherwise the
                 // write's error, the earlier one, is returned.
                 UaStatus closed = file.close(settings);
                 if (status.isGood())
                     status = closed;
             }
             return status;
         }},
        {"trust list, OpenWithMasks",
         [](UaSession& session, ServiceSettings& settings) {
             UaTrustListObject trustList(&session);
             UaTrustListValue value;
             return trustList.readTrustList(settings, sessiontest::testNode(session, "Objects.TrustList"), 0x0f, value);
         }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A new server for each case starts the count of closed files afresh, so "file-closes=1"
        // below refers to this case alone.
        Connected c;
        ASSERT_TRUE(c.open());
        timedOut(*c.server, [&](ServiceSettings& s) { return k.use(c.session, s); });
        // The late Open was answered and its handle closed again: right after the resume the server
        // may report no handle only because it has not yet taken the Open that waited.
        EXPECT_TRUE(serverHolds(*c.server, "file-closes=1 file-handles=0"));
        // New settings, so the short time-out of the first use does not apply to the second.
        ServiceSettings settings;
        const UaStatus again = k.use(c.session, settings);
        EXPECT_TRUE(again.isGood()) << std::hex << again.statusCode();
    }
}

TEST(LateAnswer, SubscriptionCreatedLateIsDeleted)
{
    Connected c;
    ASSERT_TRUE(c.open());
    livetest::SubscriptionRecorder recorder;
    UaSubscription* subscription = nullptr;
    timedOut(*c.server, [&](ServiceSettings& s) {
        SubscriptionParameters parameters;
        return c.session.createSubscription(s, &recorder, 1, parameters, OpcUa_True, &subscription);
    });
    // The caller received no subscription object and so has nothing it could delete; the removal
    // checked next has to come from the client library itself.
    EXPECT_EQ(nullptr, subscription);
    // The session count is part of the check: the subscription must go while the session that
    // owned it stays.
    EXPECT_TRUE(serverHolds(*c.server, "sessions=1 subscriptions=0"));
    // the session goes on as before
    ServiceSettings settings;
    SubscriptionParameters parameters;
    ASSERT_TRUE(c.session.createSubscription(settings, &recorder, 2, parameters, OpcUa_True, &subscription).isGood());
    // Exactly one subscription means that the new one is there and the late one did not remain
    // beside it.
    EXPECT_TRUE(serverHolds(*c.server, "subscriptions=1"));
    EXPECT_TRUE(c.session.deleteSubscription(settings, &subscription).isGood());
}

TEST(LateAnswer, MonitoredItemsCreatedLateAreDeleted)
{
    Connected c;
    ASSERT_TRUE(c.open());
    livetest::SubscriptionRecorder recorder;
    UaSubscription* subscription = nullptr;
    ServiceSettings settings;
    SubscriptionParameters parameters;
    // The subscription is created while the server runs, so that only the creation of its items is
    // answered late.
    ASSERT_TRUE(c.session.createSubscription(settings, &recorder, 1, parameters, OpcUa_True, &subscription).isGood());
    UaMonitoredItemCreateRequests items;
    items.allocate(2);
    livetest::addValueItem(items, 0, UaNodeId(OpcUaId_Server_ServerStatus_CurrentTime, 0), 1);
    livetest::addValueItem(items, 1, UaNodeId(OpcUaId_Server_ServerStatus_State, 0), 2);
    UaMonitoredItemCreateResults results;
    timedOut(*c.server, [&](ServiceSettings& s) {
        return subscription->createMonitoredItems(s, OpcUa_TimestampsToReturn_Both, items, results);
    });
    // Without results the caller has no ids of the items the server made and could not delete them
    // itself.
    EXPECT_EQ(0u, results.length());
    // The subscription must still be there: the items are gone because they were deleted, not
    // because their subscription was.
    EXPECT_TRUE(serverHolds(*c.server, "subscriptions=1 monitored-items=0"));
    EXPECT_TRUE(c.session.deleteSubscription(settings, &subscription).isGood());
}

// Browse and BrowseNext whose late page carries a continuation point.
TEST(LateAnswer, ContinuationPointOfALatePageIsReleased)
{
    struct Case
    {
        const char* name;
        bool next;
    };
    // For BrowseNext the first page is fetched normally and only the second is answered late. For
    // Browse the first page is already the late one.
    for (const Case& k : {Case{"Browse", false}, Case{"BrowseNext", true}})
    {
        SCOPED_TRACE(k.name);
        Connected c;
        ASSERT_TRUE(c.open());
        const UaNodeId server(OpcUaId_Server, 0);
        BrowseParameters onePerPage;
        // One reference per page leaves the browse of the Server object unfinished, which makes
        // the server hand out a continuation point.
        onePerPage.maxReferencesToReturn = 1;
        UaByteString point;
        UaReferenceDescriptions references;
        ServiceSettings settings;
        if (k.next)
        {
            ASSERT_TRUE(c.session.browse(settings, server, onePerPage, point, references).isGood());
            ASSERT_GT(point.length(), 0);
            // Confirms that the server counts the point of the first page, so the 0 expected at
            // the end shows a real change.
            ASSERT_TRUE(serverHolds(*c.server, "continuation-points=1"));
        }
        timedOut(*c.server, [&](ServiceSettings& s) {
            return k.next ? c.session.browseNext(s, OpcUa_False, point, references)
                          : c.session.browse(s, server, onePerPage, point, references);
        });
        // In the BrowseNext case the array held the first page's reference before the call, so
        // this also shows that the time-out emptied it.
        EXPECT_EQ(0u, references.length());
        EXPECT_TRUE(serverHolds(*c.server, "continuation-points=0"));
    }
}

// A session the server created for a CreateSession answered late is closed on the same channel.
TEST(LateAnswer, SessionCreatedLateIsClosed)
{
    Connected c;
    ASSERT_TRUE(c.open());
    // A second channel next to the one of the connected session, driven through the stack's C
    // functions, so that LateRelease is used directly instead of through UaSession.
    OpcUa_Channel channel = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary));
    OpcUa_String none = OpcUa_String_FromCString(OpcUa_SecurityPolicy_None);
    // The connect takes an event callback; nothing here depends on the events, so it just answers
    // Good.
    auto events = [](OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode,
                     OpcUa_Channel_SecurityToken*) -> OpcUa_StatusCode { return OpcUa_Good; };
    ASSERT_EQ(OpcUa_Good, OpcUa_Channel_Connect(channel, c.server->endpointUrl().c_str(), OpcUa_TransportProfile_UaTcp,
                                                events, nullptr, nullptr, nullptr, nullptr, nullptr, &none, 600000,
                                                OpcUa_MessageSecurityMode_None, nullptr, nullptr, 10000));

    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    header.Timestamp = OpcUa_DateTime_UtcNow();
    header.RequestHandle = 1;
    // This hint is the time limit given to the call; the 60000 passed to CreateSession below is
    // the requested session time-out.
    header.TimeoutHint = ShortTimeout;
    OpcUa_ApplicationDescription client;
    OpcUa_ApplicationDescription_Initialize(&client);
    OpcUa_String_AttachCopy(&client.ApplicationUri, "urn:kestrova:late-answer-raw");
    client.ApplicationType = OpcUa_ApplicationType_Client;
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    OpcUa_String_AttachCopy(&url, c.server->endpointUrl().c_str());
    OpcUa_String name;
    OpcUa_String_Initialize(&name);
    OpcUa_String_AttachCopy(&name, "late");
    OpcUa_String serverUri;
    OpcUa_String_Initialize(&serverUri);
    // Nonce and certificate stay empty, which goes with the channel's security policy None.
    OpcUa_ByteString nonce, certificate;
    OpcUa_ByteString_Initialize(&nonce);
    OpcUa_ByteString_Initialize(&certificate);

    OpcUa_ResponseHeader responseHeader;
    OpcUa_NodeId sessionId, token;
    OpcUa_Double revised = 0;
    OpcUa_ByteString serverNonce, serverCertificate;
    OpcUa_Int32 noOfEndpoints = 0, noOfSoftware = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    OpcUa_SignedSoftwareCertificate* software = nullptr;
    OpcUa_SignatureData signature;
    OpcUa_UInt32 maxRequest = 0;

    // The pause has to come after the channel is connected, because connecting needs answers from
    // the server too.
    c.server->pause();
    {
        // Built from the request header and armed before the call; settle() then takes the call's
        // status and is expected to hand it on unchanged. The block ends before the server
        // resumes, so the release has to work after this object is gone.
        LateRelease late(header);
        late.arm();
        EXPECT_EQ(OpcUa_BadTimeout,
                  late.settle(OpcUa_ClientApi_CreateSession(channel, &header, &client, &serverUri, &url, &name, &nonce,
                                                            &certificate, 60000, 0, &responseHeader, &sessionId, &token,
                                                            &revised, &serverNonce, &serverCertificate, &noOfEndpoints,
                                                            &endpoints, &noOfSoftware, &software, &signature,
                                                            &maxRequest)));
    }
    c.server->resume();
    // The one session left is the fixture's. This wait must stay ahead of the disconnect below,
    // since the late session is to be closed over this same channel while it is still open.
    EXPECT_TRUE(serverHolds(*c.server, "sessions=1"));

    OpcUa_Channel_Disconnect(channel);
    OpcUa_Channel_Delete(&channel);
    // Frees the strings that were attached as copies above.
    OpcUa_ApplicationDescription_Clear(&client);
    OpcUa_String_Clear(&url);
    OpcUa_String_Clear(&name);
}

// The connect whose CreateSession timed out gives up its channel: the session the server creates
// once it resumes is closed all the same, and the next connect works.
TEST(LateAnswer, SessionCreatedLateForAConnectIsClosed)
{
    // Declared before the fixture and the second session, hence destroyed after both, which keeps
    // the check installed for as long as their channels exist.
    PauseOnCreateSession pauseOnCreateSession;
    Connected c;
    ASSERT_TRUE(c.open());
    UaSession second;
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:late-connect";
    info.ApplicationName = "late-connect";
    info.ProductUri = "urn:kestrova:late-connect";
    info.SessionName = "late-connect";
    info.ConnectTimeout = ShortTimeout;
    info.InternalServiceCallTimeout = ShortTimeout;
    SessionSecurityInfo security;
    // Armed after open(), so that the fixture's own CreateSession does not set off the pause. The
    // connect below runs on this same thread, as arm() requires.
    pauseOnCreateSession.arm(c.server.get());
    UaStatus connected = second.connect(UaString(c.server->endpointUrl().c_str()), info, security, nullptr);
    EXPECT_EQ(OpcUa_BadTimeout, connected.statusCode());
    // Shows that the check did fire and the time-out came from the paused CreateSession rather
    // than from an earlier step of the connect.
    ASSERT_TRUE(c.server->paused());
    c.server->resume();
    EXPECT_TRUE(serverHolds(*c.server, "sessions=1"));
    EXPECT_NE(UaClient::Connected, second.connectionStatus());

    // The same connect info is used again with room for a normal connect, so the two attempts
    // differ only in their time-outs.
    info.ConnectTimeout = 30000;
    info.InternalServiceCallTimeout = 30000;
    ASSERT_TRUE(second.connect(UaString(c.server->endpointUrl().c_str()), info, security, nullptr).isGood());
    // Two sessions are the fixture's and the new one; a leftover from the failed attempt would
    // make it three.
    EXPECT_TRUE(serverHolds(*c.server, "sessions=2"));
    ServiceSettings settings;
    EXPECT_TRUE(second.disconnect(settings, OpcUa_True).isGood());
    EXPECT_TRUE(serverHolds(*c.server, "sessions=1"));
}
