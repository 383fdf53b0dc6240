// Starts the test server and prints the synchronous Reads per second of one node and the
// milliseconds of one Read of 10,000 nodes, over a channel with policy None.
#include <opcua.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "testserver.h"

namespace {

using Clock = std::chrono::steady_clock;

OpcUa_NodeId g_authToken;

OpcUa_RequestHeader header(OpcUa_UInt32 timeoutHint)
{
    static OpcUa_UInt32 handle = 1;
    OpcUa_RequestHeader h;
    OpcUa_RequestHeader_Initialize(&h);
    h.AuthenticationToken = g_authToken;
    h.Timestamp = OpcUa_DateTime_UtcNow();
    h.RequestHandle = handle++;
    h.TimeoutHint = timeoutHint;
    return h;
}

bool openSession(OpcUa_Channel ch, const std::string& url)
{
    OpcUa_RequestHeader h = header(10000);
    OpcUa_ApplicationDescription client;
    OpcUa_ApplicationDescription_Initialize(&client);
    client.ApplicationUri = OpcUa_String_FromCString("urn:kestrova:bench");
    client.ApplicationType = OpcUa_ApplicationType_Client;
    OpcUa_String endpointUrl = OpcUa_String_FromCString(url.c_str());
    OpcUa_String name = OpcUa_String_FromCString("bench");
    OpcUa_Byte nonceBytes[32] = {0};
    OpcUa_ByteString nonce;
    nonce.Length = 32;
    nonce.Data = nonceBytes;
    OpcUa_ResponseHeader rh;
    OpcUa_NodeId sessionId;
    OpcUa_Double timeout = 0;
    OpcUa_ByteString serverNonce, serverCertificate;
    OpcUa_Int32 nEndpoints = 0, nCerts = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    OpcUa_SignedSoftwareCertificate* certs = nullptr;
    OpcUa_SignatureData signature;
    OpcUa_UInt32 maxRequest = 0;
    OpcUa_StatusCode status = OpcUa_ClientApi_CreateSession(
        ch, &h, &client, nullptr, &endpointUrl, &name, &nonce, nullptr, 60000.0, 0, &rh, &sessionId, &g_authToken, &timeout,
        &serverNonce, &serverCertificate, &nEndpoints, &endpoints, &nCerts, &certs, &signature, &maxRequest);
    std::string policyId = "anonymous";
    for (OpcUa_Int32 i = 0; i < nEndpoints; ++i) {
        const char* endpointPolicy = OpcUa_String_GetRawString(&endpoints[i].SecurityPolicyUri);
        bool none = endpointPolicy && std::string(endpointPolicy) == OpcUa_SecurityPolicy_None;
        for (OpcUa_Int32 j = 0; none && j < endpoints[i].NoOfUserIdentityTokens; ++j) {
            const OpcUa_UserTokenPolicy& p = endpoints[i].UserIdentityTokens[j];
            if (p.TokenType == OpcUa_UserTokenType_Anonymous && OpcUa_String_GetRawString(&p.PolicyId))
                policyId = OpcUa_String_GetRawString(&p.PolicyId);
        }
        OpcUa_EndpointDescription_Clear(&endpoints[i]);
    }
    OpcUa_Memory_Free(endpoints);
    for (OpcUa_Int32 i = 0; i < nCerts; ++i)
        OpcUa_SignedSoftwareCertificate_Clear(&certs[i]);
    OpcUa_Memory_Free(certs);
    OpcUa_ByteString_Clear(&serverNonce);
    OpcUa_ByteString_Clear(&serverCertificate);
    OpcUa_SignatureData_Clear(&signature);
    OpcUa_NodeId_Clear(&sessionId);
    if (OpcUa_IsBad(status) || OpcUa_IsBad(rh.ServiceResult)) {
        std::fprintf(stderr, "bench_roundtrip: CreateSession 0x%08X / 0x%08X\n", status, rh.ServiceResult);
        return false;
    }
    OpcUa_ResponseHeader_Clear(&rh);

    h = header(10000);
    OpcUa_SignatureData clientSignature, userSignature;
    OpcUa_SignatureData_Initialize(&clientSignature);
    OpcUa_SignatureData_Initialize(&userSignature);
    OpcUa_ExtensionObject identity;
    OpcUa_ExtensionObject_Initialize(&identity);
    OpcUa_AnonymousIdentityToken* token = nullptr;
    OpcUa_EncodeableObject_CreateExtension(&OpcUa_AnonymousIdentityToken_EncodeableType, &identity,
                                           reinterpret_cast<OpcUa_Void**>(&token));
    OpcUa_String_AttachCopy(&token->PolicyId, policyId.c_str());
    OpcUa_Int32 nResults = 0, nDiag = 0;
    OpcUa_StatusCode* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    status = OpcUa_ClientApi_ActivateSession(ch, &h, &clientSignature, 0, nullptr, 0, nullptr, &identity, &userSignature, &rh,
                                             &serverNonce, &nResults, &results, &nDiag, &diag);
    bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(rh.ServiceResult);
    if (!ok)
        std::fprintf(stderr, "bench_roundtrip: ActivateSession 0x%08X / 0x%08X\n", status, rh.ServiceResult);
    OpcUa_ExtensionObject_Clear(&identity);
    OpcUa_Memory_Free(results);
    OpcUa_Memory_Free(diag);
    OpcUa_ByteString_Clear(&serverNonce);
    OpcUa_ResponseHeader_Clear(&rh);
    return ok;
}

// One Read of the given nodes' values; false on any failure.
bool readNodes(OpcUa_Channel ch, const std::vector<OpcUa_ReadValueId>& ids)
{
    OpcUa_RequestHeader h = header(60000);
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    OpcUa_StatusCode status = OpcUa_ClientApi_Read(ch, &h, 0.0, OpcUa_TimestampsToReturn_Neither,
                                                   static_cast<OpcUa_Int32>(ids.size()), ids.data(), &rh, &n, &results,
                                                   &nDiag, &diag);
    bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(rh.ServiceResult) && n == static_cast<OpcUa_Int32>(ids.size());
    OpcUa_BuiltInType_ClearArray(OpcUaType_DataValue, results, n);
    OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, diag, nDiag);
    OpcUa_ResponseHeader_Clear(&rh);
    return ok;
}

}  // namespace

int main()
{
    std::string error;
    auto server = kestrova::test::TestServer::start({}, &error);
    if (!server) {
        std::fprintf(stderr, "bench_roundtrip: %s\n", error.c_str());
        return 1;
    }
    OpcUa_ProxyStubConfiguration config;
    if (OpcUa_P_Initialize() != OpcUa_Good || OpcUa_ProxyStub_InitConfiguration(&config) != OpcUa_Good ||
        OpcUa_ProxyStub_Initialize(&config) != OpcUa_Good) {
        std::fprintf(stderr, "bench_roundtrip: stack set-up failed\n");
        return 1;
    }
    OpcUa_NodeId_Initialize(&g_authToken);
    OpcUa_Channel ch = nullptr;
    OpcUa_Channel_Create(&ch, OpcUa_Channel_SerializerType_Binary);
    OpcUa_String policy = OpcUa_String_FromCString(OpcUa_SecurityPolicy_None);
    OpcUa_StatusCode status = OpcUa_Channel_Connect(ch, server->endpointUrl().c_str(), OpcUa_TransportProfile_UaTcp, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, &policy, 600000,
                                                    OpcUa_MessageSecurityMode_None, nullptr, nullptr, 10000);
    if (OpcUa_IsBad(status) || !openSession(ch, server->endpointUrl())) {
        std::fprintf(stderr, "bench_roundtrip: connect failed 0x%08X\n", status);
        return 1;
    }

    // one node, many round trips
    OpcUa_ReadValueId one;
    OpcUa_ReadValueId_Initialize(&one);
    one.NodeId.Identifier.Numeric = 2258;  // Server_ServerStatus_CurrentTime
    one.AttributeId = 13;
    std::vector<OpcUa_ReadValueId> single(1, one);
    for (int i = 0; i < 200; ++i)
        readNodes(ch, single);
    long count = 0;
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(3);
    while (Clock::now() < end) {
        if (!readNodes(ch, single)) {
            std::fprintf(stderr, "bench_roundtrip: read failed\n");
            return 1;
        }
        ++count;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("sync Read of 1 node:        %.0f reads/s (%ld reads in %.1f s)\n", count / seconds, count, seconds);

    // 10,000 nodes in one Read: the value attributes of standard nodes, repeated
    const OpcUa_UInt32 ids[] = {2255, 2256, 2258, 2259, 2254, 2262, 2263, 2264, 2261, 2260};
    std::vector<OpcUa_ReadValueId> many(10000, one);
    for (size_t i = 0; i < many.size(); ++i)
        many[i].NodeId.Identifier.Numeric = ids[i % 10];
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        auto t0 = Clock::now();
        if (!readNodes(ch, many)) {
            std::fprintf(stderr, "bench_roundtrip: read of 10000 nodes failed\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("sync Read of 10000 nodes:   %.1f ms (median of %zu, min %.1f ms)\n", times[times.size() / 2], times.size(),
                times[0]);

    OpcUa_Channel_Delete(&ch);
    OpcUa_NodeId_Clear(&g_authToken);
    return 0;
}
