/*
 * Starts the test server with the dictionary extension, connects sessions to it and reads back,
 * over those same sessions, what the server recorded about the requests it received. A test calls
 * startServer, hands its URL to connectSession and then compares the readers' results before and
 * after the step under test. The log readers rest on readStrings and the node helpers, which look
 * up namespace indexes in the session's own table, so they need a connected session.
 * StatusRecorder is the one part with shared state: a session reports into it while the test's
 * thread waits on it.
 */
#include "dictionary_fixture.h"

#include <mutex>

#include <uabase/uaextensionobject.h>
#include <uabase/uastacksetup.h>
#include <uabase/uaxmltree.h>
#include "testpaths.h"

namespace dictionarytest {

// Safe to call from any number of tests: the first call does the work, later ones return at once.
// If initialize fails, the assertion leaves the lambda before the XML library is set up, and
// call_once still counts it as done, so there is no second attempt.
void initStack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_EQ(0, UaStackSetup::initialize());
        // Held for the whole process, as the application does: the XML library is then not shut
        // down while the threads that read dictionaries still hold its per-thread state.
        UaXmlTree::initLibrary();
    });
}

std::unique_ptr<kestrova::test::TestServer> startServer(const std::vector<std::string>& extensionArgs,
                                                        const std::vector<std::string>& options)
{
    std::vector<std::string> all = {"--inspect", "--extension",
                                    std::string(KESTROVA_SOURCE_DIR) + "/tests/uaclient_dictionary/dictionary_server.js"};
    // One flag per argument: "dictionary-size=100000" becomes the two entries "--extension-arg"
    // and "dictionary-size=100000".
    for (const std::string& arg : extensionArgs)
    {
        all.push_back("--extension-arg");
        all.push_back(arg);
    }
    all.insert(all.end(), options.begin(), options.end());
    std::string error;
    std::unique_ptr<kestrova::test::TestServer> server = kestrova::test::TestServer::start(all, &error);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // The caller gets the null pointer and must check it.
    EXPECT_TRUE(server) << error;
    return server;
}

// Statuses are appended and not removed, so an index taken from count() keeps its meaning as the
// `after` argument of waitFor.
void StatusRecorder::connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus serverStatus)
{
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(serverStatus);
    changed_.notify_all();
}

size_t StatusRecorder::count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_.size();
}

// Take `after` from count() before the action that causes the change. With two statuses recorded
// and after = 2, the search starts at statuses_[2], so an older Connected does not satisfy the
// wait. A status that arrived between count() and this call is found at once, without waiting for
// a new notification. False means the time ran out.
bool StatusRecorder::waitFor(UaClient::ServerStatus status, int timeoutMs, size_t after)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = after; i < statuses_.size(); ++i)
        {
            if (statuses_[i] == status)
                return true;
        }
        return false;
    });
}

std::unique_ptr<UaSession> connectSession(const std::string& url, SessionConnectInfo::DictionaryMode mode,
                                          UaSessionCallback* callback, bool quickWatchdog, OpcUa_UInt32 callTimeoutMs)
{
    initStack();
    std::unique_ptr<UaSession> session(new UaSession());
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:dictionarytest";
    info.ApplicationName = "Kestrova dictionary test";
    info.ProductUri = "urn:kestrova:dictionarytest";
    info.SessionName = "dictionary test";
    info.ConnectTimeout = 10000;
    info.InternalServiceCallTimeout = callTimeoutMs;
    info.TypeDictionaryMode = mode;
    if (quickWatchdog)
    {
        info.WatchdogTime = 1000;
        info.WatchdogTimeout = 600;
    }
    SessionSecurityInfo security;
    UaStatus status = session->connect(UaString(url.c_str()), info, security, callback);
    EXPECT_TRUE(status.isGood()) << status.displayText().utf8Text();
    if (!status.isGood())
    {
        return nullptr;
    }
    return session;
}

// Position of the URI in the server's namespace table, or -1 when it is not there. Callers that
// cast the result to a 16 bit index have to deal with -1 first.
int namespaceIndex(UaSession& session, const char* uri)
{
    UaStringArray table = session.namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); i++)
    {
        if (UaString(&table[i]) == UaString(uri))
        {
            return (int)i;
        }
    }
    return -1;
}

// Index 0 belongs to the OPC UA standard itself, so an extension type has to have an index above
// it. A missing namespace fails the test and falls back to 0, which avoids casting -1 to index
// 65535.
UaNodeId typeNode(UaSession& session, OpcUa_UInt32 id)
{
    int ns = namespaceIndex(session, kDictionaryUri);
    EXPECT_GT(ns, 0);
    return UaNodeId(id, (OpcUa_UInt16)(ns < 0 ? 0 : ns));
}

UaNodeId testNode(UaSession& session, const char* id)
{
    int ns = namespaceIndex(session, kDictionaryUri);
    EXPECT_GT(ns, 0);
    return UaNodeId(UaString(id), (OpcUa_UInt16)(ns < 0 ? 0 : ns));
}

UaStatus readValue(UaSession& session, const UaNodeId& node, UaVariant& value)
{
    ServiceSettings settings;
    UaReadValueIds ids;
    ids.allocate(1);
    node.copyOut(&ids[0].NodeId);
    ids[0].AttributeId = 13;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    // The order of the checks matters: a Bad service status may come with no values at all, so the
    // length is tested before values[0] is touched.
    if (status.isBad())
    {
        return status;
    }
    if (values.length() != 1)
    {
        return OpcUa_BadStructureMissing;
    }
    // The value is handed over even when its own status is Bad; callers go by the returned status.
    value = values[0].Value;
    return values[0].StatusCode;
}

UaStatus readExtensionObject(UaSession& session, const UaNodeId& node, UaExtensionObjectValue& value)
{
    UaVariant variant;
    UaStatus status = readValue(session, node, variant);
    if (status.isBad())
    {
        return status;
    }
    return variant.convertToExtensionObject(value);
}

std::vector<std::string> readStrings(UaSession& session, const UaNodeId& node)
{
    std::vector<std::string> out;
    UaVariant value;
    UaStatus status = readValue(session, node, value);
    EXPECT_TRUE(status.isGood()) << status.displayText().utf8Text();
    const OpcUa_Variant* raw = (const OpcUa_Variant*)value;
    // Anything but an array of String, a scalar String included, gives an empty list without
    // failing the test here.
    if (raw->Datatype == OpcUaType_String && raw->ArrayType == OpcUa_VariantArrayType_Array)
    {
        for (OpcUa_Int32 i = 0; i < raw->Value.Array.Length; i++)
        {
            out.push_back(UaString(&raw->Value.Array.Value.StringArray[i]).utf8Text());
        }
    }
    return out;
}

std::vector<std::string> requestLog(UaSession& session)
{
    const int ns = namespaceIndex(session, kestrova::test::TestServer::kNamespaceUri);
    std::vector<std::string> log;
    for (const std::string& entry : readStrings(session, UaNodeId(UaString("Inspect.RequestLog"), (OpcUa_UInt16)ns)))
    {
        // "<Service> <count> <first node>"
        const size_t second = entry.find(' ', entry.find(' ') + 1);
        const std::string node = second == std::string::npos ? std::string() : entry.substr(second + 1);
        // These reads come from the session thread at times a test cannot foresee, so leaving them
        // in would make exact comparisons of the log fail at random. The node id is accepted with
        // and without its namespace part.
        if (node == "ns=0;i=2259" || node == "i=2259")
        {
            continue;
        }
        log.push_back(entry.substr(0, second));
    }
    return log;
}

// The counter is fetched by a plain Value read, which is not among the requests it counts, so
// asking for it twice in a row gives the same number.
OpcUa_UInt32 typeRequests(UaSession& session)
{
    UaVariant value;
    OpcUa_UInt32 count = 0;
    EXPECT_TRUE(readValue(session, testNode(session, "TypeRequests"), value).isGood());
    EXPECT_EQ(OpcUa_Good, value.convertToUInt32(count));
    return count;
}

std::vector<std::string> dictionaryReadRanges(UaSession& session)
{
    // The space at the end is part of the match: it keeps out nodes whose names merely begin with
    // "Dictionary", such as "Dictionary.KestrovaVector". With namespace index 3, the entry
    // "ns=3;s=Dictionary 0:1999" gives "0:1999".
    const std::string prefix = "ns=" + std::to_string(namespaceIndex(session, kDictionaryUri)) + ";s=Dictionary ";
    std::vector<std::string> ranges;
    for (const std::string& entry : readStrings(session, testNode(session, "DictionaryReads")))
    {
        if (entry.compare(0, prefix.size(), prefix) == 0)
        {
            ranges.push_back(entry.substr(prefix.size()));
        }
    }
    return ranges;
}

// "0:1999" counts as a load and "2000:3999" does not. The server counts for all its sessions
// together, so tests compare with an earlier count or use a fresh server.
int dictionaryLoads(UaSession& session)
{
    int loads = 0;
    for (const std::string& range : dictionaryReadRanges(session))
    {
        if (range.compare(0, 2, "0:") == 0)
        {
            loads++;
        }
    }
    return loads;
}

} // namespace dictionarytest
