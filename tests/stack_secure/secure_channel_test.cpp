// Secure channels against the node-opcua test server: every policy and mode with the client
// key sizes the policy allows (1024 and 2048 or 2048 and 4096 bits), 4096-bit server keys, token renewal with re-keying while reads go on,
// messages of every padding length, client certificate chains, a wrong server certificate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "secure_fixture.h"

using namespace chantest;
using namespace sectest;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<Security> matrix()
{
    std::vector<Security> cases;
    for (const auto& policy : kSecurePolicies) {
        for (auto mode : {OpcUa_MessageSecurityMode_Sign, OpcUa_MessageSecurityMode_SignAndEncrypt}) {
            for (const char* client : {"client1024", "client2048", "client4096"}) {
                // the legacy policies take keys of 1024 to 2048 bits, the others 2048 to 4096
                bool legacy = policy == "Basic128Rsa15" || policy == "Basic256";
                if (std::string(client) == (legacy ? "client4096" : "client1024"))
                    continue;
                Security s;
                s.policy = policy;
                s.mode = mode;
                s.client = client;
                cases.push_back(s);
            }
        }
    }
    return cases;
}

std::string caseName(const testing::TestParamInfo<Security>& info)
{
    return info.param.label();
}

// Opens the channel and a session, reads a value and the 5 MB ByteString.
void connectAndRead(const Security& security, const std::string& url)
{
    Channel ch;
    OpcUa_Channel_SecurityToken* token = nullptr;
    ASSERT_EQ(connectSecure(ch, url, security, 600000, &token), OpcUa_Good);
    ASSERT_NE(token, nullptr);
    ASSERT_NE(token->Token.SecureChannelToken, nullptr);
    EXPECT_NE(token->Token.SecureChannelToken->TokenId, 0u);
    EXPECT_TRUE(ch.log.waitFor(eOpcUa_Channel_Event_Connected, 1, 5000));

    Session s;
    ASSERT_EQ(openSecureSession(s, ch, url, security), OpcUa_Good);
    OpcUa_DataValue v;
    ASSERT_EQ(readValue(s, numericId(0, 2258), &v), OpcUa_Good);  // CurrentTime
    EXPECT_EQ(v.Value.Datatype, OpcUaType_DateTime);
    OpcUa_DataValue_Clear(&v);
    int ns = namespaceIndex(s, kestrova::test::TestServer::kNamespaceUri);
    ASSERT_GT(ns, 0);
    EXPECT_EQ(readBigByteString(s, ns), OpcUa_Good);
    EXPECT_EQ(s.close(), OpcUa_Good);
    EXPECT_EQ(OpcUa_Channel_Disconnect(ch), OpcUa_Good);
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 0);
}

class SecureMatrix : public testing::TestWithParam<Security> {};

TEST_P(SecureMatrix, SessionReadAndLargeRead)
{
    connectAndRead(GetParam(), secureServer().endpointUrl());
}

INSTANTIATE_TEST_SUITE_P(Policies, SecureMatrix, testing::ValuesIn(matrix()), caseName);

// A server key above 2048 bits: what we send carries the extra padding byte.
class SecureServer4096 : public testing::TestWithParam<Security> {};

TEST_P(SecureServer4096, SessionReadAndLargeRead)
{
    connectAndRead(GetParam(), secureServer("server4096").endpointUrl());
}

std::vector<Security> server4096Cases()
{
    std::vector<Security> cases;
    for (const char* policy : {"Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"}) {
        for (const char* client : {"client2048", "client4096"}) {
            Security s;
            s.policy = policy;
            s.client = client;
            s.server = "server4096";
            cases.push_back(s);
        }
    }
    Security sign;
    sign.mode = OpcUa_MessageSecurityMode_Sign;
    sign.server = "server4096";
    cases.push_back(sign);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Policies, SecureServer4096, testing::ValuesIn(server4096Cases()), caseName);

// Token renewal with a 10 s lifetime while reads go on, on a representative subset: every
// policy, both modes, both client key sizes and both server key sizes occur.
class SecureRenewal : public testing::TestWithParam<Security> {};

TEST_P(SecureRenewal, RenewsAndRekeysWhileReading)
{
    const Security& security = GetParam();
    const std::string url = secureServer(security.server).endpointUrl();
    Channel ch;
    OpcUa_Channel_SecurityToken* token = nullptr;
    ASSERT_EQ(connectSecure(ch, url, security, 10000, &token), OpcUa_Good);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->Token.SecureChannelToken->RevisedLifetime, 10000u);
    OpcUa_UInt32 firstToken = token->Token.SecureChannelToken->TokenId;
    Session s;
    ASSERT_EQ(openSecureSession(s, ch, url, security), OpcUa_Good);
    int ns = namespaceIndex(s, kestrova::test::TestServer::kNamespaceUri);
    ASSERT_GT(ns, 0);

    // a reader thread runs across the renewal; the main thread reads the big value after it
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, failures{0};
    std::thread reader([&] {
        while (!stop) {
            OpcUa_DataValue v;
            if (readValue(s, numericId(0, 2258), &v) != OpcUa_Good)
                failures++;
            OpcUa_DataValue_Clear(&v);
            reads++;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    bool renewed = ch.log.waitFor(eOpcUa_Channel_Event_Renewed, 1, 12000);
    int readsAtRenewal = reads.load();
    EXPECT_EQ(readBigByteString(s, ns), OpcUa_Good);  // many chunks with the new keys
    auto until = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < until && reads.load() < readsAtRenewal + 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    reader.join();
    ASSERT_TRUE(renewed);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), readsAtRenewal);
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Disconnected), 0);
    OpcUa_Channel_TransportInfo info;
    ASSERT_EQ(OpcUa_Channel_GetTransportInfo(ch, &info), OpcUa_Good);
    EXPECT_NE(info.TokenId, firstToken);
    EXPECT_EQ(s.close(), OpcUa_Good);
}

std::vector<Security> renewalCases()
{
    auto make = [](const char* policy, OpcUa_MessageSecurityMode mode, const char* client, const char* server) {
        Security s;
        s.policy = policy;
        s.mode = mode;
        s.client = client;
        s.server = server;
        return s;
    };
    return {make("Basic128Rsa15", OpcUa_MessageSecurityMode_SignAndEncrypt, "client2048", "server2048"),
            make("Basic256", OpcUa_MessageSecurityMode_Sign, "client2048", "server2048"),
            make("Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt, "client4096", "server4096"),
            make("Aes128_Sha256_RsaOaep", OpcUa_MessageSecurityMode_Sign, "client4096", "server2048"),
            make("Aes256_Sha256_RsaPss", OpcUa_MessageSecurityMode_SignAndEncrypt, "client2048", "server4096")};
}

INSTANTIATE_TEST_SUITE_P(Subset, SecureRenewal, testing::ValuesIn(renewalCases()), caseName);

// Writes and reads back strings of every length up to two blocks past a block boundary: each
// padding length occurs in requests and responses.
TEST(SecureChannel, EveryPaddingLength)
{
    for (const char* client : {"client2048", "client4096"}) {
        Security security;
        security.client = client;
        const std::string url = secureServer().endpointUrl();
        Channel ch;
        ASSERT_EQ(connectSecure(ch, url, security), OpcUa_Good);
        Session s;
        ASSERT_EQ(openSecureSession(s, ch, url, security), OpcUa_Good);
        int ns = namespaceIndex(s, kestrova::test::TestServer::kNamespaceUri);
        ASSERT_GT(ns, 0);
        OpcUa_NodeId node = stringId(static_cast<OpcUa_UInt16>(ns), "Writable.String");
        for (int length = 0; length < 48; ++length) {
            std::string text(static_cast<size_t>(length), static_cast<char>('a' + length % 26));
            OpcUa_RequestHeader h = s.header();
            OpcUa_WriteValue w;
            OpcUa_WriteValue_Initialize(&w);
            w.NodeId = node;
            w.AttributeId = 13;
            w.Value.Value.Datatype = OpcUaType_String;
            w.Value.Value.Value.String = str(text.c_str());
            OpcUa_ResponseHeader rh;
            OpcUa_Int32 n = 0, nDiag = 0;
            OpcUa_StatusCode* results = nullptr;
            OpcUa_DiagnosticInfo* diag = nullptr;
            ASSERT_EQ(OpcUa_ClientApi_Write(ch, &h, 1, &w, &rh, &n, &results, &nDiag, &diag), OpcUa_Good) << length;
            ASSERT_EQ(n, 1);
            EXPECT_EQ(results[0], OpcUa_Good);
            OpcUa_Memory_Free(results);
            freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
            OpcUa_ResponseHeader_Clear(&rh);
            OpcUa_DataValue v;
            ASSERT_EQ(readValue(s, node, &v), OpcUa_Good) << length;
            EXPECT_EQ(toStd(v.Value.Value.String), text);
            OpcUa_DataValue_Clear(&v);
        }
        EXPECT_EQ(s.close(), OpcUa_Good);
    }
}

// The client certificate with its authority behind it: sent as a chain, signatures made with
// the first certificate's key.
TEST(SecureChannel, ClientCertificateChain)
{
    Security security;
    security.client = "clientchain";
    security.clientChain = true;
    const std::string url = secureServer().endpointUrl();
    Channel ch;
    ASSERT_EQ(connectSecure(ch, url, security), OpcUa_Good);
    Session s;
    ASSERT_EQ(openSecureSession(s, ch, url, security), OpcUa_Good);
    OpcUa_DataValue v;
    EXPECT_EQ(readValue(s, numericId(0, 2258), &v), OpcUa_Good);
    OpcUa_DataValue_Clear(&v);
}

// The server's certificate as GetEndpoints reports it is the one the server runs with.
TEST(SecureChannel, EndpointsCarryTheServerCertificate)
{
    const std::string url = secureServer().endpointUrl();
    Channel ch;
    ASSERT_EQ(ch.connect(url), OpcUa_Good);
    Session s;
    s.channel = ch;
    OpcUa_RequestHeader h = s.header();
    OpcUa_String endpointUrl = str(url.c_str());
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_GetEndpoints(ch, &h, &endpointUrl, 0, nullptr, 0, nullptr, &rh, &n, &endpoints), OpcUa_Good);
    Bytes expected = credentials("server2048").certificate;
    int secure = 0;
    for (OpcUa_Int32 i = 0; i < n; ++i) {
        if (endpoints[i].SecurityMode == OpcUa_MessageSecurityMode_None)
            continue;
        secure++;
        const OpcUa_ByteString& c = endpoints[i].ServerCertificate;
        ASSERT_GE(c.Length, static_cast<OpcUa_Int32>(expected.size()));
        EXPECT_EQ(std::memcmp(c.Data, expected.data(), expected.size()), 0);
    }
    EXPECT_EQ(secure, 10);  // five policies, two modes
    freeArray(endpoints, n, OpcUa_EndpointDescription_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
    s.channel = nullptr;
}

// Connecting with another server's certificate fails; the channel stays usable.
TEST(SecureChannel, WrongServerCertificateFails)
{
    const std::string url = secureServer().endpointUrl();
    Channel ch;
    Security wrong;
    wrong.server = "stranger";
    OpcUa_StatusCode status = connectSecure(ch, url, wrong, 600000, nullptr, 5000);
    // Refused by the check, not ended by the connect time-out.
    EXPECT_TRUE(OpcUa_IsBad(status)) << std::hex << status;
    EXPECT_NE(status, OpcUa_BadTimeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ch.log.count(eOpcUa_Channel_Event_Connected), 0);
    Security right;
    EXPECT_EQ(connectSecure(ch, url, right), OpcUa_Good);
}

// Several connects and disconnects on one handle with different policies.
TEST(SecureChannel, ReconnectWithOtherPolicies)
{
    const std::string url = secureServer().endpointUrl();
    Channel ch;
    for (int i = 0; i < 6; ++i) {
        Security security;
        security.policy = kSecurePolicies[static_cast<size_t>(i) % kSecurePolicies.size()];
        security.mode = i % 2 ? OpcUa_MessageSecurityMode_Sign : OpcUa_MessageSecurityMode_SignAndEncrypt;
        ASSERT_EQ(connectSecure(ch, url, security), OpcUa_Good) << security.label();
        Session s;
        ASSERT_EQ(openSecureSession(s, ch, url, security), OpcUa_Good) << security.label();
        EXPECT_EQ(s.close(), OpcUa_Good);
        ASSERT_EQ(OpcUa_Channel_Disconnect(ch), OpcUa_Good);
        ASSERT_EQ(ch.connect(url), OpcUa_Good);  // and policy None in between
        ASSERT_EQ(OpcUa_Channel_Disconnect(ch), OpcUa_Good);
    }
}

}  // namespace
