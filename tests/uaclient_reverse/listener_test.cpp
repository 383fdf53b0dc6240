// The reverse-connect listener against fake servers that connect to it and send a ReverseHello:
// shared listeners, matching of EndpointUrls, waiting sessions, discovery, refused connections,
// retries and the port.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include <uaclient/uadiscovery.h>
#include <uaclient/uasession.h>
#include "reverse_fixture.h"
#include "session_fixture.h"
#include "testserver.h"
#include "uareverseconnect_p.h"
#include "uasession_p.h"

using namespace reversetest;
using kestrova::test::TestServer;

namespace {

// Sent as the ServerUri in the ReverseHellos of these tests. Matching goes by EndpointUrl alone,
// and RecordingReceiver drops the server URI, so no check depends on this value.
const char* const kServerUri = "urn:kestrova:fakeserver";

// Gives each test a port of its own and the matching listen URL. Nothing listens after SetUp; a
// test creates its UaReverseConnect handles itself and registers a waiting session or a discovery,
// which is what opens the port.
class ListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initStack();
        port = TestServer::freePort();
        url = listenUrl(port);
    }

    // The listener accepts: its channel is pending and the port is bound (the channel is entered
    // before the stack binds the port).
    bool accepting(UaReverseConnect& handle)
    {
        // The pending count comes first, so the port is not probed until a channel has been
        // entered. The 30 s are an upper limit; waitUntil returns as soon as both conditions hold.
        return waitUntil([&] { return handle.endpoint()->pendingChannelCount() == 1 && !portFree(port); }, 30000);
    }

    int port = 0;
    std::string url;
};

// Compares the endpoint pointers, since sharing means the same object and not just an equal URL.
// The path is part of the listener's identity and is compared with case, so "/x" and "/X" give two
// listeners. No session registers here, so the test needs no open port.
TEST_F(ListenerTest, HandlesOfOneUrlShareOneListener)
{
    UaReverseConnect a(url.c_str());
    UaReverseConnect b(url.c_str());
    UaReverseConnect path(UaString((url + "/x").c_str()));
    UaReverseConnect pathInOtherCase(UaString((url + "/X").c_str()));
    EXPECT_EQ(a.endpoint(), b.endpoint());
    EXPECT_NE(a.endpoint(), path.endpoint());
    EXPECT_NE(path.endpoint(), pathInOtherCase.endpoint());
    EXPECT_EQ(a.endpoint()->listenUrl(), UaString(url.c_str()));
}

// Follows the port through the life of a listener: closed while nobody waits, open once a session
// registers, and released when the last handle goes.
TEST_F(ListenerTest, ListensOnlyWhileSomebodyWaitsAndFreesThePort)
{
    RecordingReceiver session;
    auto handle = std::make_unique<UaReverseConnect>(url.c_str());
    // The absence of a listener cannot be waited for, so the test allows 300 ms in which an
    // unwanted one would show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(handle->endpoint()->pendingChannelCount(), 0u);
    EXPECT_TRUE(portFree(port));

    handle->connectSession("opc.tcp://server:4840", &session);
    ASSERT_TRUE(accepting(*handle));
    EXPECT_FALSE(portFree(port));
    {
        // A second handle of the same URL keeps the listener after the first one goes.
        UaReverseConnect second(url.c_str());
        // From here no session waits any more, yet the port stays bound: an open listener lives as
        // long as a handle refers to it.
        handle->disconnectSession("opc.tcp://server:4840", &session);
        handle.reset();
        EXPECT_FALSE(portFree(port));
    }
    // Checked without waiting, so destroying the last handle must have released the port by the
    // time the destructor returns.
    EXPECT_TRUE(portFree(port));
}

// Each row: the EndpointUrl a session waits for, the one the server announces, whether they match.
struct MatchRow
{
    const char* waitedFor;
    const char* announced;
    bool matches;
};

class EndpointUrlMatch : public ListenerTest, public ::testing::WithParamInterface<MatchRow>
{
};

// Registers one session, lets a fake server announce the row's URL and checks both ends. A match
// takes the session off the waiting list and brings the server a Hello; a mismatch closes the
// connection and leaves the session waiting.
TEST_P(EndpointUrlMatch, AsciiLettersCompareWithoutCase)
{
    const MatchRow& row = GetParam();
    RecordingReceiver session;
    UaReverseConnect handle(url.c_str());
    handle.connectSession(UaString(row.waitedFor), &session);
    ASSERT_TRUE(accepting(handle));
    FakeServer server;
    ASSERT_TRUE(server.announce(port, kServerUri, row.announced));
    if (row.matches)
    {
        EXPECT_TRUE(server.receivedHello(5000));
        EXPECT_EQ(session.endpointUrls(), std::vector<std::string>{row.announced});
        EXPECT_EQ(handle.endpoint()->waitingSessionCount(), 0u);
    }
    else
    {
        EXPECT_TRUE(server.closedByPeer(5000));
        EXPECT_EQ(session.count(), 0u);
        EXPECT_EQ(handle.endpoint()->waitingSessionCount(), 1u);
        EXPECT_EQ(handle.endpoint()->refusedCount(), 1u);
    }
    // In a matching row the session has already left the list, so this call must also cope with a
    // session that is not registered.
    handle.disconnectSession(UaString(row.waitedFor), &session);
}

// Case is ignored for ASCII letters in the whole URL, scheme and path included. "HOST" therefore
// matches "host", but "Ä" and "ä" lie outside ASCII and stay different. Nothing else is
// normalised: a trailing slash or another port makes a different URL.
INSTANTIATE_TEST_SUITE_P(
    Rows, EndpointUrlMatch,
    ::testing::Values(MatchRow{"opc.tcp://Server.Example:4840/UA", "opc.tcp://Server.Example:4840/UA", true},
                      MatchRow{"opc.tcp://Server.Example:4840/UA", "OPC.TCP://server.example:4840/ua", true},
                      MatchRow{"opc.tcp://host:4840/Äpfel", "opc.tcp://HOST:4840/Äpfel", true},
                      MatchRow{"opc.tcp://host:4840/Äpfel", "opc.tcp://host:4840/äpfel", false},
                      MatchRow{"opc.tcp://host:4840/UA", "opc.tcp://host:4840/UA/", false},
                      MatchRow{"opc.tcp://host:4840", "opc.tcp://host:4841", false}));

TEST_F(ListenerTest, OneConnectionServesOneOfTwoWaitingSessions)
{
    RecordingReceiver first;
    RecordingReceiver second;
    const char* endpoint = "opc.tcp://server:4840/ua";
    UaReverseConnect handle(url.c_str());
    handle.connectSession(endpoint, &first);
    handle.connectSession(endpoint, &second);
    handle.connectSession(endpoint, &second); // again: changes nothing
    // Three calls but two entries, because a repeated registration of the same receiver and URL is
    // not counted again.
    EXPECT_EQ(handle.endpoint()->waitingSessionCount(), 2u);
    ASSERT_TRUE(accepting(handle));

    FakeServer one;
    ASSERT_TRUE(one.announce(port, kServerUri, endpoint));
    ASSERT_TRUE(one.receivedHello(5000));
    // Among sessions waiting for the same URL the one with the lower address is served first, not
    // the one registered first. Where the two locals lie is up to the compiler, so the test works
    // out the expected receiver. std::less orders unrelated pointers reliably, which the plain
    // operator does not promise.
    RecordingReceiver* lower = std::less<RecordingReceiver*>()(&first, &second) ? &first : &second;
    RecordingReceiver* higher = lower == &first ? &second : &first;
    EXPECT_EQ(lower->count(), 1u);
    EXPECT_EQ(higher->count(), 0u);
    // One connection uses up one registration: the count goes from 2 to 1 here and to 0 after the
    // second server.
    EXPECT_EQ(handle.endpoint()->waitingSessionCount(), 1u);

    FakeServer two;
    ASSERT_TRUE(two.announce(port, kServerUri, endpoint));
    ASSERT_TRUE(two.receivedHello(5000));
    EXPECT_EQ(lower->count(), 1u);
    EXPECT_EQ(higher->count(), 1u);
    EXPECT_EQ(handle.endpoint()->waitingSessionCount(), 0u);
    // Nobody waits any more: no further accept.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(handle.endpoint()->pendingChannelCount(), 0u);
}

TEST_F(ListenerTest, RefusedConnectionIsClosedAndTheListenerGoesOn)
{
    RecordingReceiver session;
    const char* wanted = "opc.tcp://server:4840/wanted";
    UaReverseConnect handle(url.c_str());
    handle.connectSession(wanted, &session);
    ASSERT_TRUE(accepting(handle));

    // Three rounds show that the listener accepts again after each refusal and not just after the
    // first.
    for (int i = 0; i < 3; i++)
    {
        FakeServer stranger;
        ASSERT_TRUE(stranger.announce(port, kServerUri, "opc.tcp://server:4840/unwanted"));
        EXPECT_TRUE(stranger.closedByPeer(5000));
        // The refused channel is deleted when the next accept starts.
        EXPECT_TRUE(waitUntil(
            [&] {
                // Waits for the listener to be back at rest, with the refused channel deleted and
                // a new one pending, so that the next round starts from the same state.
                return handle.endpoint()->invalidatedChannelCount() == 0 && handle.endpoint()->pendingChannelCount() == 1;
            },
            3000));
    }
    EXPECT_EQ(handle.endpoint()->refusedCount(), 3u);
    // Counts the accepted sockets on the listener's port; a refused connection that was left open
    // would show up here.
    EXPECT_EQ(establishedAtLocalPort(port), 0);

    FakeServer server;
    ASSERT_TRUE(server.announce(port, kServerUri, wanted));
    EXPECT_TRUE(server.receivedHello(5000));
    EXPECT_EQ(session.count(), 1u);
}

TEST_F(ListenerTest, ConnectionThatSendsNoReverseHelloIsClosed)
{
    RecordingReceiver session;
    UaReverseConnect handle(url.c_str());
    handle.connectSession("opc.tcp://server:4840", &session);
    ASSERT_TRUE(accepting(handle));

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, (sockaddr*)&address, sizeof(address)), 0);
    // A well-formed message of the wrong type: "HELF" where the listener expects "RHEF". The size
    // field 0x10 is 16, that is 8 header bytes plus the 8 characters of "garbage!". The last
    // escape ends before the "g", which is no hex digit, and the send leaves out the terminating
    // zero.
    const char garbage[] = "HELF\x10\x00\x00\x00garbage!";
    ASSERT_GT(::send(fd, garbage, sizeof(garbage) - 1, MSG_NOSIGNAL), 0);
    char buffer[64];
    // Blocks until the listener reacts. An orderly close gives 0 and a reset gives -1; both count
    // as closed, while any byte sent back fails the check.
    EXPECT_LE(::recv(fd, buffer, sizeof(buffer), 0), 0);
    ::close(fd);
    // The listener must return to accepting, with the session still registered and not called.
    EXPECT_TRUE(waitUntil([&] { return handle.endpoint()->pendingChannelCount() == 1; }, 30000));
    EXPECT_EQ(session.count(), 0u);
    EXPECT_EQ(handle.endpoint()->waitingSessionCount(), 1u);
}

TEST_F(ListenerTest, DiscoveryTakesWhatNoSessionWaitsFor)
{
    RecordingReceiver discovery;
    RecordingReceiver other;
    RecordingReceiver session;
    UaReverseConnect handle(url.c_str());
    UaReverseConnect sameListener(url.c_str());
    EXPECT_EQ(handle.connectDiscovery(&discovery), OpcUa_Good);
    // A listener takes one discovery. The second is refused although it comes through a different
    // handle, because both handles share the endpoint.
    EXPECT_EQ(sameListener.connectDiscovery(&other), OpcUa_BadInvalidState);
    sameListener.disconnectDiscovery(&other); // not the registered one: stays
    EXPECT_TRUE(handle.endpoint()->hasDiscovery());
    handle.connectSession("opc.tcp://server:4840/session", &session);
    ASSERT_TRUE(accepting(handle));

    FakeServer a;
    ASSERT_TRUE(a.announce(port, kServerUri, "opc.tcp://server:4840/session"));
    ASSERT_TRUE(a.receivedHello(5000));
    // A waiting session goes before the discovery, even though the discovery was registered first.
    EXPECT_EQ(session.count(), 1u);
    EXPECT_EQ(discovery.count(), 0u);

    FakeServer b;
    // The same EndpointUrl as before, but its session was served by the first connection and waits
    // no more, so this one falls to the discovery instead of being refused.
    ASSERT_TRUE(b.announce(port, kServerUri, "opc.tcp://server:4840/session"));
    ASSERT_TRUE(b.receivedHello(5000));
    EXPECT_EQ(discovery.count(), 1u);

    handle.disconnectDiscovery(&discovery);
    EXPECT_FALSE(handle.endpoint()->hasDiscovery());
}

TEST_F(ListenerTest, UnregisterWaitsForHandOverInProgress)
{
    RecordingReceiver session;
    // Keeps the receiver inside its callback for 500 ms, long enough for the unregistering below
    // to fall into the hand-over.
    session.delayMs = 500;
    const char* endpoint = "opc.tcp://server:4840";
    UaReverseConnect handle(url.c_str());
    handle.connectSession(endpoint, &session);
    ASSERT_TRUE(accepting(handle));
    FakeServer server;
    ASSERT_TRUE(server.announce(port, kServerUri, endpoint));
    // Without this wait the session could be unregistered before its hand-over began, and the
    // finished flag would stay false.
    ASSERT_TRUE(waitUntil([&] { return session.inside.load(); }, 30000));
    handle.disconnectSession(endpoint, &session);
    // The session may go now: the hand-over has finished.
    EXPECT_TRUE(session.finished.load());
}

TEST_F(ListenerTest, RetriesWhileThePortIsTaken)
{
    // SO_REUSEADDR as the reserved port's own socket has it; the listening blocker still excludes others.
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, (sockaddr*)&address, sizeof(address)), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);

    RecordingReceiver session;
    UaReverseConnect handle(url.c_str());
    handle.connectSession("opc.tcp://server:4840", &session);
    // Shorter than the pause of about a second between two tries, so the check falls after a
    // failed bind and finds no channel left pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(handle.endpoint()->pendingChannelCount(), 0u);
    ::close(blocker);
    // The next try comes after about a second.
    EXPECT_TRUE(waitUntil([&] { return handle.endpoint()->pendingChannelCount() == 1; }, 30000));
    handle.disconnectSession("opc.tcp://server:4840", &session);
}

// The session object decides what is removed, not the URL: registered under "/a" and withdrawn
// under "/b", it is gone all the same. A session can therefore not be left behind by a changed
// URL.
TEST_F(ListenerTest, UnregisteringUnderAnotherUrlStillRemovesTheSession)
{
    RecordingReceiver session;
    UaReverseConnect handle(url.c_str());
    handle.connectSession("opc.tcp://server:4840/a", &session);
    handle.disconnectSession("opc.tcp://server:4840/b", &session);
    EXPECT_EQ(handle.endpoint()->waitingSessionCount(), 0u);
}

// beginConnect with reverse connect: the endpoint URL and the listen URL must both be opc.tcp
// URLs the stack's parser takes; anything else is refused at once, before a listener exists.
TEST_F(ListenerTest, BeginConnectRefusesUrlsThatCannotBeUsed)
{
    struct Row
    {
        const char* endpointUrl;
        const char* listenUrl;
    };
    // Each row pairs one unusable URL with a usable one, so a refusal can be traced to that URL.
    // The first row has a bad endpoint URL, the others a bad listen URL. The last has the right
    // scheme but puts a user name before the host.
    const Row rows[] = {{"http://127.0.0.1:4840", "opc.tcp://127.0.0.1:4841"},
                        {"opc.tcp://127.0.0.1:4840", ""},
                        {"opc.tcp://127.0.0.1:4840", "http://127.0.0.1:4841"},
                        {"opc.tcp://127.0.0.1:4840", "opc.tcp://user@127.0.0.1:4841"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.endpointUrl) + " / " + row.listenUrl);
        sessiontest::RecordingCallback callback;
        UaSession session;
        SessionConnectInfo info = sessiontest::makeConnectInfo();
        info.UseReverseConnect = true;
        info.ReverseConnectUrl = row.listenUrl;
        SessionSecurityInfo security;
        EXPECT_EQ(session.beginConnect(row.endpointUrl, info, security, &callback), OpcUa_BadInvalidArgument);
        EXPECT_FALSE(session.isServerConnected());
        // The return value alone carries the refusal; the callback must not hear of a connect that
        // did not start.
        EXPECT_TRUE(callback.statuses().empty());
    }
}

// A connection handed to a session that no longer waits is closed, not left open.
TEST_F(ListenerTest, SessionThatDoesNotWaitClosesTheConnection)
{
    const char* endpoint = "opc.tcp://server:4840";
    // Created on the heap because it is reference counted; the test gives up its reference at the
    // end with decrementRefCount instead of deleting it.
    UaSessionPrivate* idle = new UaSessionPrivate(); // never connected
    UaReverseConnect handle(url.c_str());
    handle.connectSession(endpoint, idle);
    ASSERT_TRUE(accepting(handle));
    FakeServer server;
    ASSERT_TRUE(server.announce(port, kServerUri, endpoint));
    EXPECT_TRUE(server.closedByPeer(5000));
    // Tells the two ways of closing apart: the listener did hand the connection over, so it was
    // the session that closed it and not a refusal by the listener.
    EXPECT_EQ(handle.endpoint()->handedOverCount(), 1u);
    // Must come before the reference is released, so that the listener no longer has the session
    // registered when it goes.
    handle.disconnectSession(endpoint, idle);
    idle->decrementRefCount();
}

// A session whose server's connection arrives but whose secure channel cannot be opened on it
// hears the failure and waits for the next connection.
TEST_F(ListenerTest, SessionWhoseChannelFailsToOpenWaitsAgain)
{
    const char* endpoint = "opc.tcp://server.example:4840/ua";
    sessiontest::RecordingCallback callback;
    UaSession session;
    SessionConnectInfo info = sessiontest::makeConnectInfo();
    info.UseReverseConnect = true;
    info.ReverseConnectUrl = url.c_str();
    info.WatchdogTime = 500; // the next attempt, and so the next wait, comes after it
    SessionSecurityInfo security;
    ASSERT_EQ(session.beginConnect(endpoint, info, security, &callback), OpcUa_Good);

    // A handle with the same URL shares the listener the session uses, which makes the listener's
    // counters visible to the test.
    UaReverseConnect probe(url.c_str());
    ASSERT_TRUE(waitUntil([&] { return probe.endpoint()->waitingSessionCount() == 1; }, 30000));
    ASSERT_TRUE(accepting(probe));
    FakeServer server;
    ASSERT_TRUE(server.announce(port, kServerUri, endpoint));
    ASSERT_TRUE(server.receivedHello(5000)); // the session's channel opens on it
    // Breaks the connection after the Hello and before any answer to it, so the opening of the
    // secure channel has to fail.
    server.close();
    ASSERT_TRUE(waitUntil([&] { return !callback.errors().empty(); }, 30000));
    EXPECT_EQ(callback.errors()[0].type, UaClient::OpenSecureChannel);
    EXPECT_TRUE(OpcUa_IsBad(callback.errors()[0].status));
    EXPECT_TRUE(waitUntil([&] { return probe.endpoint()->waitingSessionCount() == 1; }, 30000));
    EXPECT_EQ(session.connectionStatus(), UaClient::ConnectionErrorApiReconnect);
    // The reported URL is the server's EndpointUrl and not the URL the client listens on.
    EXPECT_EQ(session.connectedEndpointUrl(), UaString(endpoint));

    ServiceSettings settings;
    EXPECT_EQ(session.disconnect(settings, OpcUa_True), OpcUa_Good);
    // Checked at once: when disconnect returns, the session must have left the waiting list,
    // although it had just registered again.
    EXPECT_EQ(probe.endpoint()->waitingSessionCount(), 0u);
    // The failed attempt shows up among the errors; the single status change the application hears
    // is the one from its own disconnect.
    EXPECT_EQ(callback.statuses(), std::vector<UaClient::ServerStatus>{UaClient::Disconnected});
}

// ================================================================================================
// Reverse discovery without a server

class RecordingDiscoveryCallback : public UaReverseDiscoveryCallback
{
public:
    void reverseHelloReceived(const UaString& serverUri, const UaString& endpointUrl) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.emplace_back(serverUri.utf8Text(), endpointUrl.utf8Text());
    }
    std::mutex mutex;
    // Pairs of server URI and EndpointUrl. The last test reads them without the mutex, after the
    // discovery that would add to them has been destroyed.
    std::vector<std::pair<std::string, std::string>> reports;
};

TEST_F(ListenerTest, ReverseDiscoveryStartAndStop)
{
    RecordingDiscoveryCallback callback;
    UaDiscovery discovery;
    EXPECT_EQ(discovery.stopReverseDiscovery(), OpcUa_BadInvalidState);
    EXPECT_EQ(discovery.startReverseDiscovery("http://127.0.0.1:4840", &callback), OpcUa_BadInvalidArgument);
    EXPECT_EQ(discovery.startReverseDiscovery("", &callback), OpcUa_BadInvalidArgument);
    // The refused starts must leave no URL behind, or the discovery would look as if it were
    // running.
    EXPECT_EQ(discovery.reverseDiscoveryUrl(), UaString());

    ASSERT_EQ(discovery.startReverseDiscovery(url.c_str(), &callback), OpcUa_Good);
    EXPECT_EQ(discovery.reverseDiscoveryUrl(), UaString(url.c_str()));
    EXPECT_EQ(discovery.startReverseDiscovery(url.c_str(), &callback), OpcUa_BadInvalidState);
    {
        // One discovery per listener: a second one counts as running but receives nothing.
        UaDiscovery second;
        EXPECT_EQ(second.startReverseDiscovery(url.c_str(), &callback), OpcUa_BadInvalidState);
        // Good here, where a discovery that was not started gets BadInvalidState: the failed start
        // above still has to be stopped.
        EXPECT_EQ(second.stopReverseDiscovery(), OpcUa_Good);
    }
    UaReverseConnect probe(url.c_str());
    EXPECT_TRUE(probe.endpoint()->hasDiscovery());
    ASSERT_TRUE(accepting(probe));

    EXPECT_EQ(discovery.stopReverseDiscovery(), OpcUa_Good);
    EXPECT_FALSE(probe.endpoint()->hasDiscovery());
    EXPECT_EQ(discovery.reverseDiscoveryUrl(), UaString());
    EXPECT_EQ(discovery.stopReverseDiscovery(), OpcUa_BadInvalidState);
    // A stopped discovery can be started again on the same URL. It is left running, so its
    // destructor has to end it.
    EXPECT_EQ(discovery.startReverseDiscovery(url.c_str(), &callback), OpcUa_Good);
}

TEST_F(ListenerTest, DiscoveryGoneFreesThePortAndClosesItsConnections)
{
    RecordingDiscoveryCallback callback;
    // Declared outside the block so that it outlives the discovery and can see its connection
    // being closed.
    FakeServer server;
    {
        UaDiscovery discovery;
        ASSERT_EQ(discovery.startReverseDiscovery(url.c_str(), &callback), OpcUa_Good);
        ASSERT_TRUE(server.announce(port, kServerUri, "opc.tcp://server:4840"));
        // The discovery takes it and opens a channel: Hello.
        ASSERT_TRUE(server.receivedHello(5000));
    }
    EXPECT_TRUE(server.closedByPeer(5000));
    EXPECT_TRUE(portFree(port));
    EXPECT_TRUE(callback.reports.empty()); // never opened: never reported
}

} // namespace
