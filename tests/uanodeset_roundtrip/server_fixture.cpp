/*
 * Starts the test server with the round-trip extension script, connects client sessions to it and
 * looks up namespace indexes. Failures are recorded as gtest expectations and also returned, as a
 * null pointer or -1, so the calling test has to check the result before using it.
 */
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <mutex>

#include <uabase/uastacksetup.h>
#include <uabase/uaxmltree.h>
#include "testpaths.h"

using namespace UaClientSdk;

namespace nodesettest {
namespace {
class QuietCallback : public UaSessionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
};
} // namespace

// Each extension argument gets its own flag, so {"a", "b"} becomes --extension-arg a
// --extension-arg b; options are passed on unchanged after them.
std::unique_ptr<kestrova::test::TestServer> startServer(const std::vector<std::string>& extensionArgs,
                                                        const std::vector<std::string>& options)
{
    std::vector<std::string> all = {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/uanodeset_roundtrip/roundtrip_server.js"};
    for (const std::string& arg : extensionArgs)
    {
        all.push_back("--extension-arg");
        all.push_back(arg);
    }
    all.insert(all.end(), options.begin(), options.end());
    std::string error;
    std::unique_ptr<kestrova::test::TestServer> server = kestrova::test::TestServer::start(all, &error);
    EXPECT_TRUE(server) << error;
    return server;
}

std::unique_ptr<UaSession> connectSession(const std::string& url)
{
    // Stack and XML library are set up once per process, before the first session is created.
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_EQ(0, UaStackSetup::initialize());
        UaXmlTree::initLibrary();
    });
    std::unique_ptr<UaSession> session(new UaSession());
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:nodesettest";
    info.ApplicationName = "Kestrova nodeset test";
    info.ProductUri = "urn:kestrova:nodesettest";
    info.SessionName = "nodeset test";
    info.ConnectTimeout = 10000;
    info.InternalServiceCallTimeout = 30000;
    info.TypeDictionaryMode = SessionConnectInfo::TypeDictionaryMode_Manual;
    SessionSecurityInfo security;
    // Static because the session is given its address and outlives this function.
    static QuietCallback callback;
    UaStatus status = session->connect(UaString(url.c_str()), info, security, &callback);
    EXPECT_TRUE(status.isGood()) << status.displayText().utf8Text();
    if (!status.isGood()) return nullptr;
    return session;
}

// Returns -1 for an unknown URI. Callers check for a result above 0, as index 0 is the standard
// namespace.
int namespaceIndex(UaSession& session, const char* uri)
{
    UaStringArray table = session.namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
        if (UaString(table[i]) == UaString(uri)) return (int)i;
    return -1;
}

} // namespace nodesettest
