// Endpoint URL parsing.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "channel_fixture.h"
#include "transport/opcua_transport_int.h"

namespace {

// One row of the parse table: the input and the result expected for it. The fields after status
// are compared only when status is OpcUa_Good, so the rows of refused URLs just carry fillers
// there.
struct UrlCase {
    const char* url;
    OpcUa_StatusCode status;
    OpcUa_UrlScheme scheme;
    // Expected without the brackets of an IPv6 literal and with its letter case kept: "[::1]"
    // gives "::1", "Host.Example" stays as written.
    const char* host;
    bool ipv6;
    OpcUa_UInt16 port;
    // Includes the leading slash; a URL that ends after host or port gives an empty string, not
    // null.
    const char* path;
};

// The port rows sit on both edges of the range: 1 and 65535 are accepted, 0 and 65536 refused. A
// colon with no digits after it is refused too, rather than taken as the default port.
const UrlCase kUrls[] = {
    {"opc.tcp://localhost:4841/UA/Server", OpcUa_Good, OpcUa_UrlScheme_OpcTcp, "localhost", false, 4841, "/UA/Server"},
    {"opc.tcp://127.0.0.1", OpcUa_Good, OpcUa_UrlScheme_OpcTcp, "127.0.0.1", false, 4840, ""},
    {"OPC.TCP://Host.Example:1/", OpcUa_Good, OpcUa_UrlScheme_OpcTcp, "Host.Example", false, 1, "/"},
    {"opc.tcp://[::1]:48010/path", OpcUa_Good, OpcUa_UrlScheme_OpcTcp, "::1", true, 48010, "/path"},
    {"opc.tcp://[fe80::1%25eth0]", OpcUa_Good, OpcUa_UrlScheme_OpcTcp, "fe80::1%25eth0", true, 4840, ""},
    {"opc.tcp://host:65535", OpcUa_Good, OpcUa_UrlScheme_OpcTcp, "host", false, 65535, ""},
    {"http://host/x", OpcUa_Good, OpcUa_UrlScheme_Http, "host", false, 80, "/x"},
    {"https://host:8443", OpcUa_Good, OpcUa_UrlScheme_Https, "host", false, 8443, ""},
    {"opc.tcp://host:0", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"opc.tcp://host:65536", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"opc.tcp://host:", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"opc.tcp://host:12x", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"opc.tcp://:4840", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"opc.tcp://[::1:4840", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"opc.tcp://[zz]:4840", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"opc.tcp://user@host", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"ftp://host", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"host:4840", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
    {"", OpcUa_BadTcpEndpointUrlInvalid, OpcUa_UrlScheme_OpcTcp, "", false, 0, ""},
};

class UrlParse : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParse, Table)
{
    const UrlCase& c = GetParam();
    OpcUa_ParsedUrl url;
    // The URL is printed on failure because the instances are named only by their index in the
    // table, which shifts when a row is inserted.
    ASSERT_EQ(OpcUa_Url_Parse(c.url, &url), c.status) << c.url;
    if (c.status != OpcUa_Good)
        return;
    EXPECT_EQ(url.Scheme, c.scheme);
    EXPECT_STREQ(url.Host, c.host);
    EXPECT_EQ(url.IsIPv6 != 0, c.ipv6);
    EXPECT_EQ(url.Port, c.port);
    EXPECT_STREQ(url.Path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Urls, UrlParse, ::testing::ValuesIn(kUrls));

TEST(UrlParseLimits, OverlongUrlAndHost)
{
    OpcUa_ParsedUrl url;
    std::string longHost = "opc.tcp://" + std::string(300, 'a') + ":4840";
    EXPECT_EQ(OpcUa_Url_Parse(longHost.c_str(), &url), OpcUa_BadTcpEndpointUrlInvalid);
    // The prefix has 15 characters, so this URL has 5015; its host is short, which leaves the
    // total length as the reason for refusal.
    std::string longUrl = "opc.tcp://host/" + std::string(5000, 'p');
    EXPECT_EQ(OpcUa_Url_Parse(longUrl.c_str(), &url), OpcUa_BadTcpEndpointUrlInvalid);
    // A null URL is an argument error, with another status than the empty string in the table.
    EXPECT_EQ(OpcUa_Url_Parse(nullptr, &url), OpcUa_BadInvalidArgument);
}


// What the stack traces while it lives: the lines of warning level and above.
class TraceCapture {
public:
    // The previous hook and level are saved before they are replaced. The text buffer is static,
    // so captures must not overlap: a second one would clear what the first has collected.
    TraceCapture() : hook_(g_OpcUa_P_TraceHook), level_(OpcUa_Trace_GetTraceLevel())
    {
        text().clear();
        g_OpcUa_P_TraceHook = &TraceCapture::add;
        OpcUa_Trace_ChangeTraceLevel(OPCUA_TRACE_OUTPUT_LEVEL_WARNING);
        OpcUa_Trace_Toggle(OpcUa_True);
    }
    ~TraceCapture()
    {
        OpcUa_Trace_Toggle(OpcUa_False);
        OpcUa_Trace_ChangeTraceLevel(level_);
        g_OpcUa_P_TraceHook = hook_;
    }
    std::string lines()
    {
        // The copy is made under the lock, so the caller can search it while add() appends from
        // another thread.
        std::lock_guard<std::mutex> lock(mutex());
        return text();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& text()
    {
        static std::string t;
        return t;
    }
    // Static because the hook is a plain function pointer without an object, which is also why the
    // buffer and its mutex are static. Formatting happens before the lock is taken; a message over
    // 1023 characters is cut, and no separator is put between messages.
    static void add(OpcUa_UInt32, const OpcUa_CharA* format, va_list arguments)
    {
        char line[1024];
        std::vsnprintf(line, sizeof line, format, arguments);
        std::lock_guard<std::mutex> lock(mutex());
        text() += line;
    }
    OpcUa_P_TraceHook* hook_;
    OpcUa_UInt32 level_;
};

// Connect arguments the channel cannot honour are refused before any network traffic, each with
// a trace line naming what was refused; the handle stays usable.
struct RefusedConnect {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    const char* url;
    const char* transportProfile;
    bool pkiConfig;
    // A part of the expected trace text, searched for as a substring.
    const char* traced;
};

const RefusedConnect kRefused[] = {
    {"Http", "http://127.0.0.1:80/x", OpcUa_TransportProfile_UaTcp, false, "http is not supported"},
    {"Https", "https://127.0.0.1/x", OpcUa_TransportProfile_UaTcp, false, "https is not supported"},
    {"OtherTransportProfile", "opc.tcp://127.0.0.1:4840/x",
     "http://opcfoundation.org/UA-Profile/Transport/https-uabinary", false, "transport profile"},
    {"PkiConfiguration", "opc.tcp://127.0.0.1:4840/x", OpcUa_TransportProfile_UaTcp, true,
     "PKI configuration is not supported"},
};

using namespace chantest;

class ConnectRefusal : public testing::TestWithParam<RefusedConnect> {};

TEST_P(ConnectRefusal, BadNotSupportedWithATraceLine)
{
    const RefusedConnect& c = GetParam();
    Channel ch;
    OpcUa_String policy = str(OpcUa_SecurityPolicy_None);
    // Only the address matters: it makes the PKI argument non-null in the row that sets pkiConfig.
    int pki = 0;
    // Declared after the channel, so it is destroyed first and the old hook is back before the
    // channel is torn down.
    TraceCapture trace;
    EXPECT_EQ(OpcUa_Channel_Connect(ch.handle, c.url, c.transportProfile, &EventLog::callback, &ch.log, nullptr, nullptr,
                                    nullptr, c.pkiConfig ? &pki : nullptr, &policy, 60000,
                                    OpcUa_MessageSecurityMode_None, nullptr, nullptr, 2000),
              OpcUa_BadNotSupported);
    EXPECT_NE(std::string::npos, trace.lines().find(c.traced)) << trace.lines();
    OpcUa_String_Clear(&policy);
    // The refusal comes through the return value alone; the callback must not have logged an
    // event.
    EXPECT_TRUE(ch.log.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectRefusal, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedConnect>& info) { return std::string(info.param.name); });

}  // namespace
