// Helpers of the subscription tests: recorders of the session's and the subscription's
// callbacks, a connected session on the test server (directly or through a proxy) and
// monitored-item requests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>
#include "session_fixture.h"
#include "tcp_proxy.h"
#include "testserver.h"

namespace livetest {

using namespace UaClientSdk;

class StatusRecorder : public UaSessionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClient::ServerStatus serverStatus) override;
    std::vector<UaClient::ServerStatus> statuses();
    // Waits until `status` was reported at a position at or after `from`.
    bool waitFor(UaClient::ServerStatus status, int timeoutMs, size_t from = 0);
    size_t count();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UaClient::ServerStatus> statuses_;
};

struct Change
{
    OpcUa_UInt32 handle;
    OpcUa_StatusCode status;
    double value;
};

class SubscriptionRecorder : public UaSubscriptionCallback
{
public:
    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    void keepAlive(OpcUa_UInt32 clientSubscriptionHandle) override;
    void notificationsMissing(OpcUa_UInt32 clientSubscriptionHandle, OpcUa_UInt32 lastSequenceNumber,
                              OpcUa_UInt32 newSequenceNumber) override;
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
                    const UaDiagnosticInfos& diagnosticInfos) override;
    void newEvents(OpcUa_UInt32 clientSubscriptionHandle, UaEventFieldLists& eventFieldList) override;

    std::vector<Change> changes();
    // Values of one monitored item in arrival order.
    std::vector<double> values(OpcUa_UInt32 handle);
    std::vector<OpcUa_StatusCode> statusChanges();
    std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>> missing();
    int keepAlives();
    // Waits until the item has delivered `count` more values than now... counted from the start.
    bool waitForValues(OpcUa_UInt32 handle, size_t count, int timeoutMs);
    bool waitForStatusChange(int timeoutMs);

    // Called inside dataChange (after recording), e.g. to block it.
    std::function<void()> onDataChange;
    // Called inside subscriptionStatusChanged (after recording).
    std::function<void()> onStatusChange;
    OpcUa_UInt32 subscriptionHandle = 0;
    // Set by the SDK's threads, read by the test while publishing goes on.
    std::atomic<bool> wrongHandle{false};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Change> changes_;
    std::vector<OpcUa_StatusCode> statusChanges_;
    std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>> missing_;
    int keepAlives_ = 0;
};

// The extension that adds s=Live.Counter and s=Live.DropOtherSessions to the test server.
std::vector<std::string> liveServerOptions(const std::vector<std::string>& extra = {});
// A server with the live extension and `extra` options from the process's pool (reset: no sessions, an
// empty request log, the extension's faults disarmed); it goes back there when let go of.
kestrova::test::ServerPool::Server liveServer(const std::vector<std::string>& extra = {});

// One test server with the live extension for every test of a suite whose tests leave it as they
// found it (each test connects a session of its own): taken from the pool once, not once per test.
class SharedLiveServer : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static kestrova::test::ServerPool::Server server;
};

// Connect settings with short intervals for the watchdog and reconnect tests.
SessionConnectInfo quickConnectInfo();

// A session connected (None, anonymous) to `url`.
struct LiveSession
{
    StatusRecorder status;
    std::unique_ptr<UaSession> session;
    UaStatus connect(const std::string& url, const SessionConnectInfo& info);
};

// A request to monitor the Value of a node.
void addValueItem(UaMonitoredItemCreateRequests& requests, OpcUa_UInt32 index, const UaNodeId& node,
                  OpcUa_UInt32 clientHandle, double samplingInterval = 0, OpcUa_UInt32 queueSize = 1000);

// True when each value is one more than the one before.
bool consecutive(const std::vector<double>& values, std::string* where = nullptr);
bool increasing(const std::vector<double>& values, std::string* where = nullptr);
// True when no value is skipped: each is the one before or one more.
bool noneSkipped(const std::vector<double>& values, std::string* where = nullptr);

void sleepMs(int ms);

} // namespace livetest
