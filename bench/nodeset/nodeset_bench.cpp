// Timed run: a test server with 100,000 extra variables (default; first argument to change) is
// imported into a node set and its namespace exported as UANodeSet XML. Prints nodes per second of
// the walk (Browse), the attribute read and the export, and the peak memory per imported node.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include <uabase/uastacksetup.h>
#include <uabase/uaxmltree.h>
#include <uaclient/uasession.h>

#include "testserver.h"
#include "uanodeset/nodesetbrowseimport.h"
#include "uanodeset/uanodesetxmlexport.h"

using namespace UaClientSdk;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// kB of a line of /proc/self/status.
long statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
    {
        // The key includes its colon, and one more character is skipped for the separator after
        // it. atol passes over the remaining blanks and stops at the unit, so "VmRSS:   51200 kB"
        // gives 51200.
        if (line.compare(0, std::strlen(key), key) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
    }
    // Reached when no line starts with the key or the file cannot be opened.
    return 0;
}

// The session wants a callback object to report to; this one ignores the status changes, as the
// run only looks at the results of its own calls.
class QuietCallback : public UaSessionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
};

// Times the two source operations of the import.
class TimedImport : public NodesetBrowseImport
{
public:
    explicit TimedImport(UaSession* session) : NodesetBrowseImport(session) {}
    // The braces matter: a duration member without them would start with an indeterminate value,
    // and the overrides below only add to it.
    Clock::duration browseTime{};
    Clock::duration readTime{};
    OpcUa_UInt32 browseCalls = 0;
    OpcUa_UInt32 readCalls = 0;

protected:
    // The import reaches the server through this virtual method, so overriding it measures the
    // browse without touching the walk itself. The base class does the work and its result is
    // passed on unchanged.
    bool browseNodes(const UaNodeIdArray& nodes, UaBrowseResults& results) override
    {
        auto start = Clock::now();
        bool ok = NodesetBrowseImport::browseNodes(nodes, results);
        // Time and call count are added even when the browse fails, so both describe calls made
        // and not calls that succeeded.
        browseTime += Clock::now() - start;
        ++browseCalls;
        return ok;
    }
    // Same pattern for the attribute read, with its own sum and counter, so that the two phases
    // can be reported apart.
    bool readNodeAttributes(UaBase::BaseNode** nodes, UaDataValues& values) override
    {
        auto start = Clock::now();
        bool ok = NodesetBrowseImport::readNodeAttributes(nodes, values);
        readTime += Clock::now() - start;
        ++readCalls;
        return ok;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const long bulk = argc > 1 ? std::atol(argv[1]) : 100000;
    std::string error;
    auto server = kestrova::test::TestServer::start(
        {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/uanodeset_roundtrip/roundtrip_server.js",
         "--extension-arg", "bulk=" + std::to_string(bulk)},
        &error);
    if (!server)
    {
        std::fprintf(stderr, "test server did not start: %s\n", error.c_str());
        return 1;
    }
    // The stack and the XML library are set up once, before the session is created and the node
    // set is exported.
    UaStackSetup::initialize();
    UaXmlTree::initLibrary();
    UaSession session;
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:nodesetbench";
    info.ApplicationName = "Kestrova nodeset benchmark";
    info.ProductUri = "urn:kestrova:nodesetbench";
    info.SessionName = "nodeset benchmark";
    info.TypeDictionaryMode = SessionConnectInfo::TypeDictionaryMode_Manual;
    SessionSecurityInfo security;
    QuietCallback callback;
    UaStatus status = session.connect(UaString(server->endpointUrl().c_str()), info, security, &callback);
    if (status.isNotGood())
    {
        std::fprintf(stderr, "connect failed: %s\n", status.displayText().utf8Text());
        return 1;
    }
    // The baseline is read after the connection is made, so the memory per node leaves out the
    // stack and the session.
    const long rssBefore = statusKb("VmRSS:");
    UaBase::Nodeset set;
    double importSeconds = 0;
    size_t nodes = 0;
    {
        // The importer lives only in this block. It is destroyed before the resident memory is
        // read again, so that the second reading is about the node set rather than the importer's
        // own working data.
        TimedImport import(&session);
        import.setMaxNodesPerBrowse(1000);
        import.setMaxReferencesToReturn(1000);
        auto start = Clock::now();
        status = import.import(set);
        importSeconds = seconds(Clock::now() - start);
        if (status.isNotGood())
        {
            std::fprintf(stderr, "import failed: %s %s\n", status.displayText().utf8Text(), import.errorText().utf8Text());
            return 1;
        }
        nodes = set.nodes().size();
        size_t references = 0;
        for (const auto& entry : set.nodes()) references += entry.second->references().size();
        std::printf("nodes imported:           %zu (%zu references)%s\n", nodes, references,
                    import.isIncomplete() ? " incomplete" : "");
        // The rate divides by the time spent in browseNodes alone. For example, 100000 nodes with
        // 4 s of browsing print 25000 nodes/s even if the whole import took 10 s.
        std::printf("browse walk:              %8.0f nodes/s  (%.2f s, %u Browse calls)\n",
                    nodes / seconds(import.browseTime), seconds(import.browseTime), import.browseCalls);
        std::printf("attribute read:           %8.0f nodes/s  (%.2f s, %u reads)\n", nodes / seconds(import.readTime),
                    seconds(import.readTime), import.readCalls);
        std::printf("import in all:            %8.0f nodes/s  (%.2f s)\n", nodes / importSeconds, importSeconds);
    }
    const long rssImported = statusKb("VmRSS:");

    // A namespace index is a position in this server's table, so it is looked up by URI and not
    // written down as a constant.
    int ns = -1;
    UaStringArray table = session.namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
        if (UaString(table[i]) == UaString("urn:kestrova:roundtrip")) ns = (int)i;
    size_t exported = 0;
    // The node set can hold nodes of other namespaces, so only those with the exported index count
    // towards the export rate.
    for (const auto& entry : set.nodes()) exported += entry.first.nsIndex() == ns ? 1 : 0;
    // The process id keeps two runs at the same time from writing to the same file.
    const std::string file = "/tmp/bench-nodeset-" + std::to_string(getpid()) + ".xml";
    UaBase::NodesetXmlExport exporter;
    auto start = Clock::now();
    status = exporter.exportNs(set, UaString(file.c_str()), (OpcUa_UInt16)ns);
    const double exportSeconds = seconds(Clock::now() - start);
    // Opening at the end makes tellg the file size. This happens after the export time was taken
    // and before the file is removed, so neither step counts as export.
    std::ifstream sizeOf(file, std::ios::binary | std::ios::ate);
    const long long bytes = (long long)sizeOf.tellg();
    std::remove(file.c_str());
    std::printf("export of one namespace:  %8.0f nodes/s  (%zu nodes, %.2f s, %.1f MB, %s)\n", exported / exportSeconds,
                exported, exportSeconds, bytes / 1e6, status.isGood() ? "Good" : "Bad");
    // VmHWM is the peak resident size since the process started, so it covers the import and the
    // export together.
    const long peak = statusKb("VmHWM:");
    // The kB difference becomes bytes before the division: a growth of 200000 kB over 100000 nodes
    // prints 2048 bytes per node. The factor 1024.0 also keeps the division in floating point.
    std::printf("memory:                   %.0f bytes per node in the node set, peak %.0f bytes per node (import and export)\n",
                (rssImported - rssBefore) * 1024.0 / nodes, (peak - rssBefore) * 1024.0 / nodes);
    UaClientSdk::ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    // Only the export decides here, since a failed connect or import has already returned 1.
    return status.isGood() ? 0 : 1;
}
