// Endpoint descriptions whose enumeration fields hold values outside their enumerations, served by
// a fake server (a real one never sends them): they arrive as sent, are read as integers without
// undefined behaviour and match no security mode and no user token type.
#include <string>
#include <vector>

#include <uabase/uastructurecore.h>
#include <uaclient/uadiscovery.h>
#include "fakepeer.h"
#include "session_fixture.h"
#include "uasession_p.h"

using namespace kestrova::test::fake;
using namespace UaClientSdk;
using UaStructureCore::enumValue;

namespace {

const char* const kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

struct EndpointRow
{
    int32_t applicationType;
    int32_t securityMode;
    int32_t tokenType;
};

void putInt(Bytes& b, int32_t v)
{
    put32(b, static_cast<uint32_t>(v));
}

void putNullString(Bytes& b)
{
    put32(b, 0xFFFFFFFFu);
}

// A GetEndpointsResponse body with one endpoint per row, all for `url` and policy None.
Bytes getEndpointsResponse(const std::vector<EndpointRow>& rows, const std::string& url)
{
    Bytes b = {0x01, 0x00, 0xAF, 0x01}; // GetEndpointsResponse
    b.insert(b.end(), 8, 0);            // timestamp
    put32(b, g_handle);
    put32(b, 0);                        // service result
    b.push_back(0);                     // diagnostics
    putInt(b, -1);                      // string table
    b.insert(b.end(), {0, 0, 0});       // additional header
    putInt(b, static_cast<int32_t>(rows.size()));
    for (const EndpointRow& row : rows)
    {
        putString(b, url);
        putString(b, "urn:fake:server");
        putNullString(b);               // product uri
        b.push_back(0);                 // application name
        putInt(b, row.applicationType);
        putNullString(b);               // gateway server uri
        putNullString(b);               // discovery profile uri
        putInt(b, -1);                  // discovery urls
        putNullString(b);               // server certificate
        putInt(b, row.securityMode);
        putString(b, kPolicyNone);
        putInt(b, 1);                   // one user token policy
        putString(b, "token");
        putInt(b, row.tokenType);
        putNullString(b);               // issued token type
        putNullString(b);               // issuer endpoint url
        putNullString(b);               // security policy uri
        putString(b, "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
        b.push_back(0);                 // security level
    }
    return b;
}

} // namespace

TEST(HostileEnums, EndpointsWithValuesOutsideTheEnumerations)
{
    sessiontest::initStack();
    const std::vector<EndpointRow> rows = {
        {0x7FFFFFFF, 7, 99},
        {-1, -5, -1},
        {4, 0, 4},
        {OpcUa_ApplicationType_Server, OpcUa_MessageSecurityMode_None, OpcUa_UserTokenType_Anonymous},
    };
    std::string url;
    FakePeer peer([&](int fd) {
        readMessage(fd);
        sendAll(fd, ack());
        openChannel(fd);
        const uint32_t requestId = readRequest(fd);
        sendAll(fd, msgChunk('F', kChannelId, 2, requestId, getEndpointsResponse(rows, url)));
    });
    url = peer.url();

    UaDiscovery discovery;
    ServiceSettings settings;
    settings.CallTimeout = 30000;
    ChannelSecurityInfo security;
    UaEndpointDescriptions endpoints;
    const UaStatus status = discovery.getEndpoints(settings, UaString(url.c_str()), security, endpoints);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    ASSERT_EQ(rows.size(), endpoints.length());

    for (OpcUa_UInt32 i = 0; i < endpoints.length(); ++i)
    {
        SCOPED_TRACE(i);
        const OpcUa_EndpointDescription& endpoint = endpoints[i];
        EXPECT_EQ(rows[i].applicationType, enumValue(endpoint.Server.ApplicationType));
        EXPECT_EQ(rows[i].securityMode, enumValue(endpoint.SecurityMode));
        ASSERT_EQ(1, endpoint.NoOfUserIdentityTokens);
        EXPECT_EQ(rows[i].tokenType, enumValue(endpoint.UserIdentityTokens[0].TokenType));

        // Only the sound endpoint offers anonymous access.
        OpcUa_Int32 rank = 0;
        const OpcUa_Int32 policy =
            UaSessionPrivate::chooseUserTokenPolicy(endpoint, OpcUa_UserTokenType_Anonymous, rank);
        EXPECT_EQ(i + 1 == rows.size() ? 0 : -1, policy);
    }

    // Of the endpoints only the sound one has mode None; none has Sign or SignAndEncrypt.
    const UaString none(kPolicyNone);
    EXPECT_EQ(3, UaSessionPrivate::chooseEndpoint(endpoints, UaString(url.c_str()), OpcUa_MessageSecurityMode_None,
                                                  none));
    EXPECT_EQ(-1, UaSessionPrivate::chooseEndpoint(endpoints, UaString(url.c_str()), OpcUa_MessageSecurityMode_Sign,
                                                   none));
    EXPECT_EQ(-1, UaSessionPrivate::chooseEndpoint(endpoints, UaString(url.c_str()),
                                                   OpcUa_MessageSecurityMode_SignAndEncrypt, none));
}
