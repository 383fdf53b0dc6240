/*
 * Supplies the subscription tests with recorders that can be used across threads, a connect helper
 * and checks on received values. Callbacks append to vectors under the recorder's mutex, while
 * test threads read copies or block on the condition variable until a predicate over the recorded
 * history holds or a timeout ends the wait. Because history is kept, an event that came before the
 * wait began can still satisfy it. Values read from a recorder can then go through the sequence
 * checks, which describe the first offending pair.
 */
#include "live_fixture.h"

#include <uabase/uasdktrace.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include "testpaths.h"

namespace livetest {

// Appends instead of overwriting, so a state that lasted only a moment can still be found by
// waitFor after the next one has replaced it.
void StatusRecorder::connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus serverStatus)
{
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(serverStatus);
    changed_.notify_all();
}

// The copy is made under the lock, so the caller can walk it while callbacks go on appending.
std::vector<UaClient::ServerStatus> StatusRecorder::statuses()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}

// The result can serve as the `from` of a later waitFor: with 3 reports recorded, from = 3 matches
// the fourth report or a later one and ignores the older ones.
size_t StatusRecorder::count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_.size();
}

// The predicate is checked before blocking and again on waking, with the mutex held. Returns false
// when the timeout passes without a match; a `from` beyond the end just means waiting for more
// reports.
bool StatusRecorder::waitFor(UaClient::ServerStatus status, int timeoutMs, size_t from)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = from; i < statuses_.size(); i++)
        {
            if (statuses_[i] == status)
            {
                return true;
            }
        }
        return false;
    });
}

// Records inside the inner scope and calls the hook after it, because a hook that uses the getters
// would deadlock on the non-recursive mutex if it were still held.
void SubscriptionRecorder::subscriptionStatusChanged(OpcUa_UInt32 handle, const UaStatus& status)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Sticky: once a foreign handle was seen, a later correct one does not clear the flag.
        wrongHandle = wrongHandle || handle != subscriptionHandle;
        statusChanges_.push_back(status.statusCode());
        changed_.notify_all();
    }
    if (onStatusChange)
        onStatusChange();
}

// Does not signal changed_, so a keep-alive wakes no waiting test; the count has to be read with
// keepAlives().
void SubscriptionRecorder::keepAlive(OpcUa_UInt32 handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wrongHandle = wrongHandle || handle != subscriptionHandle;
    keepAlives_++;
}

void SubscriptionRecorder::notificationsMissing(OpcUa_UInt32, OpcUa_UInt32 lastSequenceNumber,
                                                OpcUa_UInt32 newSequenceNumber)
{
    std::lock_guard<std::mutex> lock(mutex_);
    missing_.emplace_back(lastSequenceNumber, newSequenceNumber);
}

void SubscriptionRecorder::dataChange(OpcUa_UInt32 handle, const UaMonitoredItemNotifications& notifications,
                                      const UaDiagnosticInfos&)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wrongHandle = wrongHandle || handle != subscriptionHandle;
        for (OpcUa_UInt32 i = 0; i < notifications.length(); i++)
        {
            const OpcUa_DataValue& value = notifications[i].Value;
            // A double holds every UInt32 and Int32 exactly, so the checks for steps of one stay
            // exact. A value of another type is recorded as 0.
            double number = 0;
            if (value.Value.Datatype == OpcUaType_UInt32)
            {
                number = value.Value.Value.UInt32;
            }
            else if (value.Value.Datatype == OpcUaType_Double)
            {
                number = value.Value.Value.Double;
            }
            else if (value.Value.Datatype == OpcUaType_Int32)
            {
                number = value.Value.Value.Int32;
            }
            changes_.push_back({notifications[i].ClientHandle, value.StatusCode, number});
        }
        changed_.notify_all();
    }
    // Runs on the delivering thread after the unlock, so a hook that blocks holds up that thread
    // but not the getters.
    if (onDataChange)
    {
        onDataChange();
    }
}

void SubscriptionRecorder::newEvents(OpcUa_UInt32, UaEventFieldLists&) {}

std::vector<Change> SubscriptionRecorder::changes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
}

// The status is not looked at, so the number recorded for a Bad value is included too.
std::vector<double> SubscriptionRecorder::values(OpcUa_UInt32 handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out;
    for (const Change& change : changes_)
    {
        if (change.handle == handle)
        {
            out.push_back(change.value);
        }
    }
    return out;
}

std::vector<OpcUa_StatusCode> SubscriptionRecorder::statusChanges()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statusChanges_;
}

std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>> SubscriptionRecorder::missing()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return missing_;
}

int SubscriptionRecorder::keepAlives()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keepAlives_;
}

// `count` is a total, not an increment: with 5 values recorded, waiting for 5 returns at once, and
// waiting for 3 more takes a count of 8.
bool SubscriptionRecorder::waitForValues(OpcUa_UInt32 handle, size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const Change& change : changes_)
        {
            n += change.handle == handle ? 1 : 0;
        }
        return n >= count;
    });
}

bool SubscriptionRecorder::waitForStatusChange(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !statusChanges_.empty(); });
}

std::vector<std::string> liveServerOptions(const std::vector<std::string>& extra)
{
    std::vector<std::string> options = {"--inspect", "--extension",
                                        std::string(KESTROVA_SOURCE_DIR) + "/tests/uaclient_subscription/live_server.js"};
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

kestrova::test::ServerPool::Server liveServer(const std::vector<std::string>& extra)
{
    return sessiontest::pooledServer(liveServerOptions(extra), {"reset"});
}

kestrova::test::ServerPool::Server SharedLiveServer::server;

void SharedLiveServer::SetUpTestSuite()
{
    server = liveServer();
}

// Letting go here gives the server back at the end of the suite instead of at static destruction.
void SharedLiveServer::TearDownTestSuite()
{
    server.reset();
}

// The publish timeout stays far above the others because a server may hold a publish request open
// until it has something to send.
SessionConnectInfo quickConnectInfo()
{
    SessionConnectInfo info = sessiontest::makeConnectInfo();
    info.WatchdogTime = 1000; // the session's lowest
    info.WatchdogTimeout = 600;
    info.ConnectTimeout = 2000;
    info.InternalServiceCallTimeout = 2000;
    info.PublishTimeout = 10000;
    return info;
}

UaStatus LiveSession::connect(const std::string& url, const SessionConnectInfo& info)
{
    sessiontest::initStack();
    // KESTROVA_LIVE_TRACE=<file> writes the SDK's trace there (for looking into a failure).
    static bool traced = [] {
        // Runs once per process, as the initialiser of a function-local static. An unset or empty
        // variable leaves tracing off.
        const char* file = std::getenv("KESTROVA_LIVE_TRACE");
        if (file && *file)
        {
            UaTraceLog::initTrace(UaTraceLog::Data, 1000000, 0, UaString(file), UaString("live"));
            UaSdkTrace::setSdkTraceEnabled(true);
        }
        return true;
    }();
    (void)traced;
    // A second connect destroys the former session. `status` is declared before `session` in the
    // struct, so it is destroyed after it and outlives the session that calls it.
    session.reset(new UaSession());
    SessionConnectInfo connectInfo = info;
    SessionSecurityInfo security;
    security.SecurityPolicy = UaString("http://opcfoundation.org/UA/SecurityPolicy#None");
    security.MessageSecurityMode = OpcUa_MessageSecurityMode_None;
    return session->connect(UaString(url.c_str()), connectInfo, security, &status);
}

// Fills an existing slot, so `requests` must already have more than `index` entries. The node id
// is copied into the request.
void addValueItem(UaMonitoredItemCreateRequests& requests, OpcUa_UInt32 index, const UaNodeId& node,
                  OpcUa_UInt32 clientHandle, double samplingInterval, OpcUa_UInt32 queueSize)
{
    OpcUa_MonitoredItemCreateRequest& item = requests[index];
    node.copyOut(&item.ItemToMonitor.NodeId);
    item.ItemToMonitor.AttributeId = 13;
    item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
    item.RequestedParameters.ClientHandle = clientHandle;
    item.RequestedParameters.SamplingInterval = samplingInterval;
    item.RequestedParameters.QueueSize = queueSize;
    item.RequestedParameters.DiscardOldest = OpcUa_True;
}

// Zero or one value passes. {3, 4, 6} fails with "at 2: 4 then 6"; `where` is left untouched on
// success.
bool consecutive(const std::vector<double>& values, std::string* where)
{
    for (size_t i = 1; i < values.size(); i++)
    {
        if (values[i] != values[i - 1] + 1)
        {
            if (where)
            {
                std::ostringstream text;
                text << "at " << i << ": " << values[i - 1] << " then " << values[i];
                *where = text.str();
            }
            return false;
        }
    }
    return true;
}

// Gaps pass but repeats fail; the negated comparison makes a NaN fail too.
bool increasing(const std::vector<double>& values, std::string* where)
{
    for (size_t i = 1; i < values.size(); i++)
    {
        if (!(values[i] > values[i - 1]))
        {
            if (where)
            {
                std::ostringstream text;
                text << "at " << i << ": " << values[i - 1] << " then " << values[i];
                *where = text.str();
            }
            return false;
        }
    }
    return true;
}

// {3, 3, 4} passes; {3, 5} fails, and so does a step back such as {4, 3}.
bool noneSkipped(const std::vector<double>& values, std::string* where)
{
    for (size_t i = 1; i < values.size(); i++)
    {
        if (values[i] != values[i - 1] && values[i] != values[i - 1] + 1)
        {
            if (where)
            {
                std::ostringstream text;
                text << "at " << i << ": " << values[i - 1] << " then " << values[i];
                *where = text.str();
            }
            return false;
        }
    }
    return true;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace livetest
