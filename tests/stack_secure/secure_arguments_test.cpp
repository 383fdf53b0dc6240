// Security parameters that cannot work are refused before anything goes on the wire.
#include <gtest/gtest.h>

#include "secure_fixture.h"

using namespace chantest;
using namespace sectest;

namespace {

// One refused connect. Certificate and key are named separately so that a row can pair a key with
// a certificate it does not belong to. A null leaves the argument out altogether, whereas the name
// "garbage" passes bytes that do not parse.
struct ArgumentCase {
    const char* name;
    const char* policy;  // null: no policy URI
    OpcUa_MessageSecurityMode mode;
    const char* client;  // certificate; null: none
    const char* key;     // private key (of this certificate); null: none
    const char* server;  // null: none
    OpcUa_StatusCode expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr auto Sign = OpcUa_MessageSecurityMode_Sign;
constexpr auto Encrypt = OpcUa_MessageSecurityMode_SignAndEncrypt;

// The key length rows use a matching certificate and key, so that only the length can be at fault:
// client4096 with its own key is too long for Basic256, client1024 with its own key too short for
// Basic256Sha256.
const ArgumentCase kCases[] = {
    {"UnknownPolicy", "Basic512", Encrypt, "client2048", "client2048", "server2048", OpcUa_BadSecurityPolicyRejected},
    {"NoneWithSign", "None", Sign, nullptr, nullptr, nullptr, OpcUa_BadSecurityModeRejected},
    {"NullPolicyWithEncrypt", nullptr, Encrypt, nullptr, nullptr, nullptr, OpcUa_BadSecurityModeRejected},
    {"SecurePolicyWithModeNone", "Basic256Sha256", OpcUa_MessageSecurityMode_None, "client2048", "client2048",
     "server2048", OpcUa_BadSecurityModeRejected},
    {"SecurePolicyWithModeInvalid", "Basic256Sha256", OpcUa_MessageSecurityMode_Invalid, "client2048", "client2048",
     "server2048", OpcUa_BadSecurityModeRejected},
    {"NoClientCertificate", "Basic256Sha256", Encrypt, nullptr, "client2048", "server2048", OpcUa_BadInvalidArgument},
    {"NoPrivateKey", "Basic256Sha256", Encrypt, "client2048", nullptr, "server2048", OpcUa_BadInvalidArgument},
    {"NoServerCertificate", "Basic256Sha256", Sign, "client2048", "client2048", nullptr, OpcUa_BadInvalidArgument},
    {"KeyOfAnotherCertificate", "Basic256Sha256", Encrypt, "client2048", "client4096", "server2048", OpcUa_BadNoMatch},
    {"ClientKeyTooLongForBasic256", "Basic256", Encrypt, "client4096", "client4096", "server2048",
     OpcUa_BadCryptoKeyTooLong},
    {"ClientKeyTooLongForBasic128Rsa15", "Basic128Rsa15", Sign, "client4096", "client4096", "server2048",
     OpcUa_BadCryptoKeyTooLong},
    {"ClientKeyTooShortForBasic256Sha256", "Basic256Sha256", Sign, "client1024", "client1024", "server2048",
     OpcUa_BadCryptoKeyTooShort},
    {"ServerKeyTooLongForBasic256", "Basic256", Sign, "client2048", "client2048", "server4096",
     OpcUa_BadCryptoKeyTooLong},
    {"GarbageClientCertificate", "Basic256Sha256", Encrypt, "garbage", "client2048", "server2048",
     OpcUa_BadCertificateInvalid},
    {"GarbageServerCertificate", "Aes256_Sha256_RsaPss", Encrypt, "client2048", "client2048", "garbage",
     OpcUa_BadCertificateInvalid},
    {"GarbageKey", "Aes128_Sha256_RsaOaep", Encrypt, "client2048", "garbage", "server2048", OpcUa_BadInvalidArgument},
};

class SecureArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(SecureArguments, AreRefused)
{
    const ArgumentCase& c = GetParam();
    // There is no file behind the name "garbage"; both lambdas have to test for it before they
    // call credentials, which would report a missing file as a test failure.
    Bytes garbage(700, 0x30);
    auto certificateOf = [&](const char* name) { return std::string(name) == "garbage" ? garbage : credentials(name).certificate; };
    auto keyOf = [&](const char* name) { return std::string(name) == "garbage" ? garbage : credentials(name).key; };
    // A missing argument becomes an empty buffer here, but the connect below passes a null pointer
    // for it, not a view of length zero. The buffers stay alive to the end of the test because the
    // views only point into them.
    Bytes client = c.client ? certificateOf(c.client) : Bytes();
    Bytes key = c.key ? keyOf(c.key) : Bytes();
    Bytes server = c.server ? certificateOf(c.server) : Bytes();
    OpcUa_ByteString clientView{static_cast<OpcUa_Int32>(client.size()), client.data()};
    OpcUa_ByteString serverView{static_cast<OpcUa_Int32>(server.size()), server.data()};
    OpcUa_Key keyView;
    keyView.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    keyView.Key.Length = static_cast<OpcUa_Int32>(key.size());
    keyView.Key.Data = key.data();
    // policyUri does not check the name, so "Basic512" becomes a well-formed URI that stands for
    // no policy.
    std::string uri = c.policy ? policyUri(c.policy) : std::string();
    OpcUa_String policy = str(uri.c_str());

    // nobody listens there: a check that passed would end in BadConnectionRejected
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(kestrova::test::TestServer::freePort()) + "/x";
    Channel ch;
    // The exact code matters: any bad status would also come from the failed connection, and only
    // the expected one shows that the arguments were the reason.
    EXPECT_EQ(OpcUa_Channel_Connect(ch, url.c_str(), OpcUa_TransportProfile_UaTcp, &EventLog::callback, &ch.log,
                                    c.client ? &clientView : nullptr, c.key ? &keyView : nullptr,
                                    c.server ? &serverView : nullptr, nullptr, c.policy ? &policy : nullptr, 60000,
                                    c.mode, nullptr, nullptr, 2000),
              c.expected);
    // the handle is unharmed
    OpcUa_String none = str(OpcUa_SecurityPolicy_None);
    // Same handle and same port, now with policy None and no certificates. BadConnectionRejected
    // shows that this call got as far as the network, and so that the refusal above left the
    // channel able to connect again.
    EXPECT_EQ(OpcUa_Channel_Connect(ch, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &none,
                                    60000, OpcUa_MessageSecurityMode_None, nullptr, nullptr, 2000),
              OpcUa_BadConnectionRejected);
}

// The row's name becomes part of the test name, so it has to be unique in the table and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SecureArguments, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

}  // namespace
