// Helpers of the dictionary tests: the test server with the dictionary extension, sessions in a
// chosen TypeDictionaryMode and small readers of the extension's inspection variables.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <uabase/uavariant.h>
#include <uaclient/uasession.h>
#include "testserver.h"

namespace dictionarytest {

using namespace UaClientSdk;

constexpr const char* kDictionaryUri = "urn:kestrova:testserver:dictionary";

// Numeric ids of the extension's types (namespace kDictionaryUri).
enum TypeIds : OpcUa_UInt32
{
    ColorId = 4001,
    AccessId = 4010,
    TemperatureId = 4020,
    LanguageId = 4021,
    ReadingId = 4030,
    ReadingEncodingId = 4031,
    TreeId = 4035,
    TreeEncodingId = 4036,
    VectorId = 4040,
    VectorEncodingId = 4041,
    FeaturesId = 4050,
    FeaturesEncodingId = 4051,
    UnencodedFeaturesId = 4055,
    OddEnumId = 4060
};

void initStack();

// Starts the test server with --inspect and the dictionary extension (its arguments given as
// "name=value"), plus further server options. Null (and a test failure) when it does not start.
std::unique_ptr<kestrova::test::TestServer> startServer(const std::vector<std::string>& extensionArgs = {},
                                                        const std::vector<std::string>& options = {});

// A session connected without security in the given mode; null (and a test failure) on error.
// quickWatchdog: the watchdog checks every second and gives up after 600 ms. callTimeoutMs: the
// session's internal service call time-out.
std::unique_ptr<UaSession> connectSession(const std::string& url, SessionConnectInfo::DictionaryMode mode,
                                          UaSessionCallback* callback = nullptr, bool quickWatchdog = false,
                                          OpcUa_UInt32 callTimeoutMs = 10000);

// Records the statuses a session reports.
class StatusRecorder : public UaSessionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClient::ServerStatus serverStatus) override;
    size_t count();
    // Waits until a status reported after the first `after` ones is `status`.
    bool waitFor(UaClient::ServerStatus status, int timeoutMs, size_t after);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UaClient::ServerStatus> statuses_;
};

int namespaceIndex(UaSession& session, const char* uri);
UaNodeId typeNode(UaSession& session, OpcUa_UInt32 id);
UaNodeId testNode(UaSession& session, const char* id);

// One Value read: the service's status when Bad, else the value's.
UaStatus readValue(UaSession& session, const UaNodeId& node, UaVariant& value);
UaStatus readExtensionObject(UaSession& session, const UaNodeId& node, UaExtensionObjectValue& value);
std::vector<std::string> readStrings(UaSession& session, const UaNodeId& node);

// The requests the server received ("Browse 2", ...), from the inspection log, without the reads
// of the server state that the session thread makes.
std::vector<std::string> requestLog(UaSession& session);
// Browse, BrowseNext, TranslateBrowsePathsToNodeIds and DataTypeDefinition reads the server saw.
OpcUa_UInt32 typeRequests(UaSession& session);
// "<index range>" of each read of s=Dictionary with an index range, in order.
std::vector<std::string> dictionaryReadRanges(UaSession& session);
// How many times the dictionary's first piece was read: one per load of the dictionaries.
int dictionaryLoads(UaSession& session);

} // namespace dictionarytest
