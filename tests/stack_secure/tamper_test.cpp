// Replies of the real server with one byte flipped on the way (by a proxy in between): the
// channel refuses them with BadSecurityChecksFailed (or the header's own error), delivers
// nothing of them and closes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "secure_fixture.h"
#include "tamper_proxy.h"

using namespace chantest;
using namespace sectest;
using Place = TamperProxy::Place;

namespace {

enum class Stage {
    Open,     // the OpenSecureChannel reply
    Read,     // the reply of a Read on the open channel
    BigRead,  // one chunk in the middle of the 5 MB ByteString
    Renew,    // the reply of the token renewal
};

struct TamperCase {
    const char* name;
    const char* policy;
    OpcUa_MessageSecurityMode mode;
    Stage stage;
    const char* type;
    int skip;
    Place place;
    // the offset, given the policy URI and the server certificate (for header fields)
    std::function<long(const std::string& uri, size_t certificateLength)> offset;
    OpcUa_StatusCode expected;
};

void PrintTo(const TamperCase& c, std::ostream* os)
{
    *os << c.name;
}

long at(long n)
{
    return n;
}

// Offsets into the asymmetric security header of an OPN message.
long inCertificate(const std::string& uri, size_t)
{
    return static_cast<long>(12 + 4 + uri.size() + 4 + 300);
}
long inThumbprint(const std::string& uri, size_t certificateLength)
{
    return static_cast<long>(12 + 4 + uri.size() + 4 + certificateLength + 4 + 7);
}
long inPolicyUri(const std::string&, size_t)
{
    return 12 + 4 + 10;
}

constexpr auto Sign = OpcUa_MessageSecurityMode_Sign;
constexpr auto Encrypt = OpcUa_MessageSecurityMode_SignAndEncrypt;
constexpr OpcUa_StatusCode Failed = OpcUa_BadSecurityChecksFailed;

auto fixed(long n)
{
    return [n](const std::string&, size_t) { return at(n); };
}

const TamperCase kCases[] = {
    // OpenSecureChannel reply (signed and encrypted in both modes)
    {"OpenCipherText", "Basic256Sha256", Encrypt, Stage::Open, "OPN", 0, Place::FromEnd, fixed(100), Failed},
    {"OpenLastByte", "Basic256Sha256", Sign, Stage::Open, "OPN", 0, Place::FromEnd, fixed(1), Failed},
    {"OpenChannelIdInHeader", "Basic256Sha256", Encrypt, Stage::Open, "OPN", 0, Place::FromStart, fixed(8), Failed},
    {"OpenSenderCertificate", "Basic256Sha256", Encrypt, Stage::Open, "OPN", 0, Place::FromStart, inCertificate, Failed},
    {"OpenReceiverThumbprint", "Basic256Sha256", Encrypt, Stage::Open, "OPN", 0, Place::FromStart, inThumbprint, Failed},
    {"OpenPolicyUri", "Basic256Sha256", Encrypt, Stage::Open, "OPN", 0, Place::FromStart, inPolicyUri,
     OpcUa_BadSecurityPolicyRejected},
    {"OpenCipherTextRsa15", "Basic128Rsa15", Encrypt, Stage::Open, "OPN", 0, Place::FromEnd, fixed(40), Failed},
    {"OpenCipherTextRsaPss", "Aes256_Sha256_RsaPss", Sign, Stage::Open, "OPN", 0, Place::FromEnd, fixed(300), Failed},
    // signed messages: everything from the header to the padding is covered
    {"SignedBody", "Basic256Sha256", Sign, Stage::Read, "MSG", 0, Place::Middle, fixed(0), Failed},
    {"SignedSignature", "Basic256Sha256", Sign, Stage::Read, "MSG", 0, Place::FromEnd, fixed(1), Failed},
    {"SignedSequenceNumber", "Basic256Sha256", Sign, Stage::Read, "MSG", 0, Place::FromStart, fixed(16), Failed},
    {"SignedRequestId", "Basic128Rsa15", Sign, Stage::Read, "MSG", 0, Place::FromStart, fixed(20), Failed},
    {"SignedTokenId", "Basic256Sha256", Sign, Stage::Read, "MSG", 0, Place::FromStart, fixed(12),
     OpcUa_BadSecureChannelTokenUnknown},
    {"SignedChannelId", "Basic256Sha256", Sign, Stage::Read, "MSG", 0, Place::FromStart, fixed(8),
     OpcUa_BadSecureChannelIdInvalid},
    // encrypted messages
    {"EncryptedBody", "Basic256Sha256", Encrypt, Stage::Read, "MSG", 0, Place::Middle, fixed(0), Failed},
    {"EncryptedLastByte", "Aes128_Sha256_RsaOaep", Encrypt, Stage::Read, "MSG", 0, Place::FromEnd, fixed(1), Failed},
    {"EncryptedPadding", "Basic256", Encrypt, Stage::Read, "MSG", 0, Place::FromEnd, fixed(21), Failed},
    {"EncryptedSequenceHeader", "Aes256_Sha256_RsaPss", Encrypt, Stage::Read, "MSG", 0, Place::FromStart, fixed(17), Failed},
    // one chunk of many
    {"ChunkOfLargeSignedReply", "Basic256Sha256", Sign, Stage::BigRead, "MSG", 20, Place::Middle, fixed(0), Failed},
    {"ChunkOfLargeEncryptedReply", "Basic256Sha256", Encrypt, Stage::BigRead, "MSG", 40, Place::FromEnd, fixed(3), Failed},
    // the renewal's reply
    {"RenewCipherText", "Basic256Sha256", Encrypt, Stage::Renew, "OPN", 0, Place::FromEnd, fixed(10), Failed},
};

class Tamper : public testing::TestWithParam<TamperCase> {};

TEST_P(Tamper, ReplyIsRefusedAndChannelCloses)
{
    const TamperCase& c = GetParam();
    kestrova::test::TestServer& server = secureServer();
    TamperProxy proxy(server.port());
    const std::string url = proxy.url(server.endpointUrl());
    Security security;
    security.policy = c.policy;
    security.mode = c.mode;
    long offset = c.offset(policyUri(c.policy), credentials("server2048").certificate.size());

    Channel ch;
    if (c.stage == Stage::Open) {
        proxy.arm(c.type, c.skip, c.place, offset);
        EXPECT_EQ(connectSecure(ch, url, security, 600000, nullptr, 5000), c.expected);
        EXPECT_TRUE(proxy.fired());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Connected), 0);
        return;
    }

    ASSERT_EQ(connectSecure(ch, url, security, c.stage == Stage::Renew ? 3000 : 600000), OpcUa_Good);
    Session s;
    ASSERT_EQ(openSecureSession(s, ch, url, security), OpcUa_Good);
    int ns = namespaceIndex(s, kestrova::test::TestServer::kNamespaceUri);
    ASSERT_GT(ns, 0);
    proxy.arm(c.type, c.skip, c.place, offset);
    switch (c.stage) {
    case Stage::Read: {
        OpcUa_DataValue v;
        // a reply failing a check fails its call with that status, as the Disconnected event
        EXPECT_EQ(readValue(s, stringId(static_cast<OpcUa_UInt16>(ns), "Scalar.String"), &v), c.expected);
        EXPECT_EQ(v.Value.Datatype, 0);  // nothing delivered
        OpcUa_DataValue_Clear(&v);
        break;
    }
    case Stage::BigRead:
        EXPECT_EQ(readBigByteString(s, ns), c.expected);
        break;
    case Stage::Renew:
        break;
    case Stage::Open:
        break;
    }
    EXPECT_TRUE(ch.log.waitFor(eOpcUa_Channel_Event_Disconnected, 1, 8000));
    EXPECT_TRUE(proxy.fired());
    {
        std::lock_guard<std::mutex> lock(ch.log.mutex);
        ASSERT_FALSE(ch.log.events.empty());
        EXPECT_EQ(ch.log.events.back().first, eOpcUa_Channel_Event_Disconnected);
        EXPECT_EQ(ch.log.events.back().second, c.expected);
    }
    // the channel is closed: nothing more goes through it
    OpcUa_DataValue v;
    EXPECT_EQ(readValue(s, numericId(0, 2258), &v), OpcUa_BadConnectionClosed);
    OpcUa_DataValue_Clear(&v);
    s.channel = nullptr;
    OpcUa_NodeId_Clear(&s.authToken);
}

INSTANTIATE_TEST_SUITE_P(Cases, Tamper, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TamperCase>& info) { return std::string(info.param.name); });

}  // namespace
