// The session thread against a server that stops answering, a network that breaks and a server
// that loses the session: the status reports, the reconnect and the subscriptions that come
// through without losing data changes.
#include "live_fixture.h"

#include <algorithm>
#include <fstream>
#include <string>

#include <uabase/uavariant.h>
#include "uasession_p.h"

using namespace livetest;

namespace {

const OpcUa_UInt32 kCounter = 1;

struct Watched
{
    SubscriptionRecorder recorder;
    UaSubscription* subscription = nullptr;
};

// A subscription on s=Live.Counter that sees every value.
void watchCounter(UaSession& session, Watched& w)
{
    ServiceSettings settings;
    SubscriptionParameters parameters;
    parameters.publishingInterval = 100;
    parameters.lifetimeCount = 1200; // 2 minutes without a Publish before the server drops it
    parameters.maxKeepAliveCount = 10;
    w.recorder.subscriptionHandle = 9;
    ASSERT_TRUE(session.createSubscription(settings, &w.recorder, 9, parameters, OpcUa_True, &w.subscription).isGood());
    UaMonitoredItemCreateRequests items;
    ASSERT_TRUE(OpcUa_IsGood(items.allocate(1)));
    addValueItem(items, 0, sessiontest::testNode(session, "Live.Counter"), kCounter, 0, 1000);
    UaMonitoredItemCreateResults results;
    ASSERT_TRUE(w.subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, results).isGood());
    ASSERT_TRUE(OpcUa_IsGood(results[0].StatusCode));
    ASSERT_TRUE(w.recorder.waitForValues(kCounter, 5, 10000));
}

std::string statusText(const std::vector<UaClient::ServerStatus>& statuses)
{
    std::string text;
    for (UaClient::ServerStatus s : statuses)
    {
        text += UaClient::serverStatusText(s).utf8Text();
        text += " ";
    }
    return text;
}

bool contains(const std::vector<UaClient::ServerStatus>& statuses, UaClient::ServerStatus status)
{
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// The counter's values after the outage continue from where they stopped, none missing.
// A server that was stopped may report a value a second time when it goes on (its timers fire
// late): `exact` false tolerates that, never a value skipped.
void expectNothingLost(Watched& w, size_t valuesBefore, bool exact = true)
{
    ASSERT_TRUE(w.recorder.waitForValues(kCounter, valuesBefore + 20, 15000));
    std::vector<double> values = w.recorder.values(kCounter);
    std::string where;
    EXPECT_TRUE(exact ? consecutive(values, &where) : noneSkipped(values, &where)) << where;
    EXPECT_TRUE(w.recorder.missing().empty()) << "notificationsMissing was called";
    for (OpcUa_StatusCode status : w.recorder.statusChanges())
    {
        // Only a Good report (such as a transfer notice) may come; a Bad one means it was lost.
        EXPECT_FALSE(OpcUa_IsBad(status)) << UaStatusCode::displayText(status).utf8Text();
    }
}

// Sessions of their own on one server, which none of them changes.
using SessionThread = SharedLiveServer;

} // namespace

TEST(SessionOutage, WatchdogNoticesAPausedServerAndTheSessionComesBack)
{
    auto server = liveServer();
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), quickConnectInfo()).isGood());
    Watched w;
    watchCounter(*live.session, w);
    UaNodeId sessionBefore = live.session->sessionId();

    size_t reported = live.status.count();
    server->pause();
    bool warned = live.status.waitFor(UaClient::ConnectionWarningWatchdogTimeout, 8000, reported);
    bool lost = live.status.waitFor(UaClient::ConnectionErrorApiReconnect, 8000, reported);
    size_t valuesBefore = w.recorder.values(kCounter).size();
    sleepMs(1500);
    server->resume();
    EXPECT_TRUE(warned) << statusText(live.status.statuses());
    EXPECT_TRUE(lost) << statusText(live.status.statuses());
    ASSERT_TRUE(live.status.waitFor(UaClient::Connected, 20000, reported)) << statusText(live.status.statuses());
    EXPECT_FALSE(contains(live.status.statuses(), UaClient::NewSessionCreated)) << "the old session is re-activated";
    EXPECT_TRUE(live.session->sessionId() == sessionBefore);
    expectNothingLost(w, valuesBefore, false);
    ServiceSettings settings;
    EXPECT_TRUE(live.session->disconnect(settings, OpcUa_True).isGood());
}

TEST(SessionOutage, CutNetworkIsNoticedAndTheSubscriptionRecoversTheMessagesTheServerHolds)
{
    auto server = liveServer();
    ASSERT_TRUE(server);
    TcpProxy proxy(server->port());
    ASSERT_TRUE(proxy.listening());
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(proxy.port()) + "/kestrova";
    LiveSession live;
    ASSERT_TRUE(live.connect(url, quickConnectInfo()).isGood());
    Watched w;
    watchCounter(*live.session, w);
    UaNodeId sessionBefore = live.session->sessionId();
    size_t reported = live.status.count();

    // First the server's answers get lost on the way (it believes them sent and keeps them for
    // a republish), then the connection breaks and stays down for a while.
    size_t valuesBefore = w.recorder.values(kCounter).size();
    proxy.setMode(TcpProxy::Mode::DropFromServer);
    sleepMs(1500);
    proxy.setMode(TcpProxy::Mode::Refuse);
    ASSERT_TRUE(live.status.waitFor(UaClient::ConnectionErrorApiReconnect, 8000, reported))
        << statusText(live.status.statuses());
    sleepMs(1500);
    size_t whileDown = w.recorder.values(kCounter).size();
    proxy.setMode(TcpProxy::Mode::Forward);

    ASSERT_TRUE(live.status.waitFor(UaClient::Connected, 20000, reported)) << statusText(live.status.statuses());
    EXPECT_FALSE(contains(live.status.statuses(), UaClient::NewSessionCreated));
    EXPECT_TRUE(live.session->sessionId() == sessionBefore);
    EXPECT_LT(whileDown, valuesBefore + 12) << "the dropped answers did not arrive while the network was down";
    expectNothingLost(w, valuesBefore);
    ServiceSettings settings;
    EXPECT_TRUE(live.session->disconnect(settings, OpcUa_True).isGood());
}

// After the network broke, re-activations of the session get no answer (each new channel
// opens, the answers on it are lost). One such failure is tried once more on a new channel and
// keeps the session; a second gives it up for a new session, into which the subscription is
// transferred. The subscription loses no value either way.
TEST(SessionReactivation, AReActivationWithoutAnswerIsTriedOnceMore)
{
    struct Row
    {
        int connectionsWithoutAnswers;
        bool newSession;
    };
    // Each row has a proxy and a session of its own; the server is shared.
    auto server = liveServer();
    ASSERT_TRUE(server);
    for (const Row& row : {Row{1, false}, Row{2, true}})
    {
        SCOPED_TRACE(row.connectionsWithoutAnswers);
        TcpProxy proxy(server->port());
        ASSERT_TRUE(proxy.listening());
        std::string url = "opc.tcp://127.0.0.1:" + std::to_string(proxy.port()) + "/kestrova";
        LiveSession live;
        ASSERT_TRUE(live.connect(url, quickConnectInfo()).isGood());
        Watched w;
        watchCounter(*live.session, w);
        UaNodeId sessionBefore = live.session->sessionId();
        OpcUa_UInt32 subscriptionId = w.subscription->subscriptionIdentifier();
        size_t reported = live.status.count();

        proxy.setMode(TcpProxy::Mode::Refuse);
        ASSERT_TRUE(live.status.waitFor(UaClient::ConnectionErrorApiReconnect, 8000, reported))
            << statusText(live.status.statuses());
        size_t valuesBefore = w.recorder.values(kCounter).size();
        proxy.dropAnswersOnNextConnections(row.connectionsWithoutAnswers);

        ASSERT_TRUE(live.status.waitFor(UaClient::Connected, 30000, reported)) << statusText(live.status.statuses());
        EXPECT_GE(proxy.answersDropped(), row.connectionsWithoutAnswers);
        EXPECT_EQ(row.newSession, contains(live.status.statuses(), UaClient::NewSessionCreated))
            << statusText(live.status.statuses());
        EXPECT_EQ(row.newSession, !(live.session->sessionId() == sessionBefore));
        EXPECT_EQ(subscriptionId, w.subscription->subscriptionIdentifier());
        expectNothingLost(w, valuesBefore);
        ServiceSettings settings;
        EXPECT_TRUE(live.session->disconnect(settings, OpcUa_True).isGood());
    }
}

TEST(SessionReplaced, LostSessionIsReplacedAndItsSubscriptionTransferred)
{
    auto server = liveServer();
    ASSERT_TRUE(server);
    LiveSession live;
    ASSERT_TRUE(live.connect(server->endpointUrl(), quickConnectInfo()).isGood());
    Watched w;
    watchCounter(*live.session, w);
    UaNodeId sessionBefore = live.session->sessionId();
    OpcUa_UInt32 subscriptionId = w.subscription->subscriptionIdentifier();
    size_t reported = live.status.count();

    // Another client makes the server drop our session; its subscription waits for a transfer.
    LiveSession other;
    ASSERT_TRUE(other.connect(server->endpointUrl(), sessiontest::makeConnectInfo()).isGood());
    ServiceSettings settings;
    MethodCallInput call;
    call.objectId = sessiontest::testNode(*other.session, "Live");
    call.methodId = sessiontest::testNode(*other.session, "Live.DropOtherSessions");
    MethodCallOutput output;
    ASSERT_TRUE(other.session->call(settings, call, output).isGood());
    ASSERT_EQ(1u, output.outputArguments.length());
    EXPECT_EQ(1u, output.outputArguments[0].Value.UInt32);
    size_t valuesBefore = w.recorder.values(kCounter).size();

    ASSERT_TRUE(live.status.waitFor(UaClient::NewSessionCreated, 20000, reported)) << statusText(live.status.statuses());
    ASSERT_TRUE(live.status.waitFor(UaClient::Connected, 20000, reported)) << statusText(live.status.statuses());
    std::vector<UaClient::ServerStatus> statuses = live.status.statuses();
    auto created = std::find(statuses.begin() + (std::ptrdiff_t)reported, statuses.end(), UaClient::NewSessionCreated);
    ASSERT_NE(statuses.end(), created);
    ASSERT_NE(statuses.end(), created + 1);
    EXPECT_EQ(UaClient::Connected, *(created + 1));
    EXPECT_FALSE(live.session->sessionId() == sessionBefore);
    EXPECT_EQ(subscriptionId, w.subscription->subscriptionIdentifier());
    expectNothingLost(w, valuesBefore);
    EXPECT_TRUE(live.session->disconnect(settings, OpcUa_True).isGood());
}

TEST_F(SessionThread, WithoutAutomaticReconnectALostConnectionEndsTheSession)
{
    ASSERT_TRUE(server);
    TcpProxy proxy(server->port());
    ASSERT_TRUE(proxy.listening());
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(proxy.port()) + "/kestrova";
    LiveSession live;
    SessionConnectInfo info = quickConnectInfo();
    info.AutomaticReconnect = false;
    ASSERT_TRUE(live.connect(url, info).isGood());
    Watched w;
    watchCounter(*live.session, w);
    size_t reported = live.status.count();
    proxy.setMode(TcpProxy::Mode::Refuse);
    ASSERT_TRUE(live.status.waitFor(UaClient::ConnectionErrorApiReconnect, 8000, reported));
    // The session is not kept alive as if it would come back: the application hears the end.
    ASSERT_TRUE(live.status.waitFor(UaClient::Disconnected, 8000, reported)) << statusText(live.status.statuses());
    EXPECT_FALSE(live.session->isServerConnected());
    EXPECT_EQ(UaClient::Disconnected, live.session->connectionStatus());
    // The same object connects again.
    proxy.setMode(TcpProxy::Mode::Forward);
    ASSERT_TRUE(live.connect(url, info).isGood());
}

TEST_F(SessionThread, BeginConnectReportsConnectedFromTheThread)
{
    ASSERT_TRUE(server);
    sessiontest::initStack();
    StatusRecorder status;
    UaSession session;
    SessionConnectInfo info = quickConnectInfo();
    SessionSecurityInfo security;
    security.SecurityPolicy = UaString("http://opcfoundation.org/UA/SecurityPolicy#None");
    security.MessageSecurityMode = OpcUa_MessageSecurityMode_None;
    ASSERT_TRUE(session.beginConnect(UaString(server->endpointUrl().c_str()), info, security, &status).isGood());
    ASSERT_TRUE(status.waitFor(UaClient::Connected, 10000));
    EXPECT_GT(session.namespaceTable().length(), 1u);

    // Unreachable without RetryInitialConnect: Disconnected after the first attempt.
    UaSession unreachable;
    StatusRecorder failed;
    std::string nobody = "opc.tcp://127.0.0.1:" + std::to_string(kestrova::test::TestServer::freePort()) + "/none";
    ASSERT_TRUE(unreachable.beginConnect(UaString(nobody.c_str()), info, security, &failed).isGood());
    ASSERT_TRUE(failed.waitFor(UaClient::Disconnected, 10000));
    EXPECT_FALSE(unreachable.isServerConnected());
}

namespace {

// Context switches (voluntary and not) of one thread of this process so far; -1 when unknown.
long contextSwitches(OpcUa_UInt32 tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    long total = -1;
    while (std::getline(status, line))
    {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        {
            total = (total < 0 ? 0 : total) + std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

} // namespace

// A connected session with nothing to do: its thread sleeps until the next watchdog read
// instead of waking on a timer of its own (it used to wake every 10 ms).
TEST_F(SessionThread, IdleSessionThreadSleepsUntilItHasWork)
{
    ASSERT_TRUE(server);
    sessiontest::initStack();
    UaSessionPrivate* d = new UaSessionPrivate();
    {
        UaSession session(d);
        StatusRecorder status;
        SessionConnectInfo info = sessiontest::makeConnectInfo();
        info.WatchdogTime = 5000;
        SessionSecurityInfo security;
        ASSERT_TRUE(session.connect(UaString(server->endpointUrl().c_str()), info, security, &status).isGood());
        OpcUa_UInt32 tid = 0;
        for (int i = 0; i < 500 && tid == 0; i++)
        {
            d->sessionMutex.lock();
            tid = d->sessionThreadId;
            d->sessionMutex.unlock();
            sleepMs(10);
        }
        ASSERT_NE(0u, tid);
        const long before = contextSwitches(tid);
        ASSERT_GE(before, 0);
        // Two seconds of idle: at most one watchdog read falls in them.
        sleepMs(2000);
        const long woken = contextSwitches(tid) - before;
        RecordProperty("idle_context_switches_in_2s", (int)woken);
        EXPECT_LT(woken, 20) << "the idle session thread woke " << woken << " times in 2 s";
        EXPECT_EQ(UaClient::Connected, status.statuses().back());
        ServiceSettings settings;
        EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
    }
    d->decrementRefCount();
}

// A watchdog read that answers the server state Shutdown: the session is closed on the server and
// the channel dropped; with automatic reconnect a new session follows (NewSessionCreated, then
// Connected), without it the session ends (Disconnected) and the same object connects again.
TEST(SessionReplaced, ServerReportingShutdownIsLeftThenReconnectedOrEnded)
{
    // Each row has a session of its own; the server's Shutdown answer is used up by the row's read.
    auto server = liveServer();
    ASSERT_TRUE(server);
    for (bool automaticReconnect : {true, false})
    {
        SCOPED_TRACE(automaticReconnect ? "automatic reconnect" : "no automatic reconnect");
        LiveSession live;
        SessionConnectInfo info = quickConnectInfo();
        info.AutomaticReconnect = automaticReconnect;
        ASSERT_TRUE(live.connect(server->endpointUrl(), info).isGood());
        const UaNodeId sessionBefore = live.session->sessionId();
        const size_t reported = live.status.count();

        ServiceSettings settings;
        MethodCallInput call;
        call.objectId = sessiontest::testNode(*live.session, "Live");
        call.methodId = sessiontest::testNode(*live.session, "Live.ReportShutdown");
        call.inputArguments.allocate(1);
        call.inputArguments[0].Datatype = OpcUaType_UInt32;
        call.inputArguments[0].Value.UInt32 = 1;
        MethodCallOutput output;
        ASSERT_TRUE(live.session->call(settings, call, output).isGood());
        ASSERT_TRUE(output.status.isGood());

        ASSERT_TRUE(live.status.waitFor(UaClient::ServerShutdown, 20000, reported)) << statusText(live.status.statuses());
        if (automaticReconnect)
        {
            ASSERT_TRUE(live.status.waitFor(UaClient::NewSessionCreated, 20000, reported))
                << statusText(live.status.statuses());
            ASSERT_TRUE(live.status.waitFor(UaClient::Connected, 20000, reported)) << statusText(live.status.statuses());
            const std::vector<UaClient::ServerStatus> statuses = live.status.statuses();
            const std::vector<UaClient::ServerStatus> after(statuses.begin() + (std::ptrdiff_t)reported, statuses.end());
            const auto shutdown = std::find(after.begin(), after.end(), UaClient::ServerShutdown);
            const auto created = std::find(shutdown, after.end(), UaClient::NewSessionCreated);
            ASSERT_NE(after.end(), created) << statusText(after);
            ASSERT_NE(after.end(), created + 1) << statusText(after);
            EXPECT_EQ(UaClient::Connected, *(created + 1)) << statusText(after);
            EXPECT_FALSE(live.session->sessionId() == sessionBefore);
            UaReadValueIds ids;
            ids.allocate(1);
            ids[0].NodeId.Identifier.Numeric = 2259;
            ids[0].AttributeId = 13; // Value
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            EXPECT_TRUE(live.session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood());
        }
        else
        {
            ASSERT_TRUE(live.status.waitFor(UaClient::Disconnected, 20000, reported)) << statusText(live.status.statuses());
            EXPECT_FALSE(live.session->isServerConnected());
            ASSERT_TRUE(live.connect(server->endpointUrl(), info).isGood());
        }
        EXPECT_TRUE(live.session->disconnect(settings, OpcUa_True).isGood());
    }
}

// Connects that are retried until the server can be reached (a proxy that refuses, then
// forwards): connect with RetryInitialConnect reports the retrying once and then Connected;
// beginConnect reports nothing before its first success. A session without subscriptions sends
// no Publish request, neither before nor after the connection was cut and came back.
TEST(SessionRetriedConnect, RetriedConnectsAndAReconnectWithoutSubscriptions)
{
    auto server = liveServer();
    ASSERT_TRUE(server);
    sessiontest::initStack();
    struct Row
    {
        const char* name;
        bool begin; // beginConnect instead of connect
        std::vector<UaClient::ServerStatus> untilConnected;
    };
    const Row rows[] = {
        {"connect", false, {UaClient::ConnectionErrorApiReconnect, UaClient::Connected}},
        {"beginConnect", true, {UaClient::Connected}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TcpProxy proxy(server->port());
        ASSERT_TRUE(proxy.listening());
        proxy.setMode(TcpProxy::Mode::Refuse);
        const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(proxy.port()) + "/kestrova";
        StatusRecorder status;
        UaSession session;
        SessionConnectInfo info = quickConnectInfo();
        info.RetryInitialConnect = true;
        SessionSecurityInfo security;
        const UaStatus started = row.begin ? session.beginConnect(UaString(url.c_str()), info, security, &status)
                                           : session.connect(UaString(url.c_str()), info, security, &status);
        EXPECT_EQ(row.begin ? OpcUa_Good : OpcUa_GoodCompletesAsynchronously, started.statusCode());
        // At least one more refused attempt, then the way is open.
        for (int i = 0; i < 3000 && proxy.connectionsAccepted() < 2; i++)
            sleepMs(10);
        ASSERT_GE(proxy.connectionsAccepted(), 2);
        proxy.setMode(TcpProxy::Mode::Forward);
        ASSERT_TRUE(status.waitFor(UaClient::Connected, 20000)) << statusText(status.statuses());
        EXPECT_EQ(row.untilConnected, status.statuses()) << statusText(status.statuses());

        // Cut and restored: the session comes back and still asks for no notifications.
        const size_t reported = status.count();
        proxy.setMode(TcpProxy::Mode::Refuse);
        ASSERT_TRUE(status.waitFor(UaClient::ConnectionErrorApiReconnect, 20000, reported)) << statusText(status.statuses());
        proxy.setMode(TcpProxy::Mode::Forward);
        ASSERT_TRUE(status.waitFor(UaClient::Connected, 20000, reported)) << statusText(status.statuses());

        ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        sessiontest::testNode(session, "Inspect.RequestLog").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13; // Value
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        ASSERT_TRUE(session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood());
        ASSERT_EQ(OpcUaType_String, values[0].Value.Datatype);
        int publishes = 0;
        int reads = 0;
        for (OpcUa_Int32 i = 0; i < values[0].Value.Value.Array.Length; i++)
        {
            const std::string entry = UaString(&values[0].Value.Value.Array.Value.StringArray[i]).utf8Text();
            publishes += entry.rfind("Publish ", 0) == 0 ? 1 : 0;
            reads += entry.rfind("Read ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(0, publishes);
        EXPECT_GT(reads, 0); // the log is the server's view of this session's requests
        EXPECT_TRUE(session.disconnect(settings, OpcUa_True).isGood());
    }
}
