// Endpoint URL parsing.
#include <gtest/gtest.h>

#include <cstring>

#include "transport/opcua_transport_int.h"

namespace {

struct UrlCase {
    const char* url;
    OpcUa_StatusCode status;
    OpcUa_UrlScheme scheme;
    const char* host;
    bool ipv6;
    OpcUa_UInt16 port;
    const char* path;
};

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
    std::string longUrl = "opc.tcp://host/" + std::string(5000, 'p');
    EXPECT_EQ(OpcUa_Url_Parse(longUrl.c_str(), &url), OpcUa_BadTcpEndpointUrlInvalid);
    EXPECT_EQ(OpcUa_Url_Parse(nullptr, &url), OpcUa_BadInvalidArgument);
}

}  // namespace
