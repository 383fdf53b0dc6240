// Starts the test server and prints, over a channel with policy None: for synchronous Reads of one
// node and for each step of a browse-and-read walk over a folder of 1,000 nodes the calls per
// second, the client's CPU time per call (user and system, whole process: the reader thread
// counts) and its voluntary context switches per call; then the milliseconds of one Read of
// 10,000 nodes. Each figure is the best of three rounds (the machine may be busy).
#include <opcua.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testserver.h"

namespace {

using Clock = std::chrono::steady_clock;

// Filled by CreateSession in openSession() and owned here until main() clears it. It must be
// initialised before the first header() call, because the CreateSession request already carries
// it, then still null.
OpcUa_NodeId g_authToken;

// The token is copied as a plain struct, so the header borrows any memory behind it: callers must
// not clear the header they get. The handle counter is an ordinary static and goes up by one per
// request, which suits the single calling thread here.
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

// Runs CreateSession, then ActivateSession on the same channel. The first reply delivers the
// authentication token and the policy id which the second request must name. False as soon as
// either call fails.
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
    // Asks for a session timeout of 60,000 ms. The call fills the reply's header, token, nonce,
    // certificates and endpoint list, which are taken apart and released below.
    OpcUa_StatusCode status = OpcUa_ClientApi_CreateSession(
        ch, &h, &client, nullptr, &endpointUrl, &name, &nonce, nullptr, 60000.0, 0, &rh, &sessionId, &g_authToken, &timeout,
        &serverNonce, &serverCertificate, &nEndpoints, &endpoints, &nCerts, &certs, &signature, &maxRequest);
    // Stays in use if no endpoint with policy None offers an anonymous token with an id. If
    // several do, the last one wins, since the loop has to run on to clear each endpoint.
    std::string policyId = "anonymous";
    for (OpcUa_Int32 i = 0; i < nEndpoints; ++i) {
        const char* endpointPolicy = OpcUa_String_GetRawString(&endpoints[i].SecurityPolicyUri);
        bool none = endpointPolicy && std::string(endpointPolicy) == OpcUa_SecurityPolicy_None;
        for (OpcUa_Int32 j = 0; none && j < endpoints[i].NoOfUserIdentityTokens; ++j) {
            const OpcUa_UserTokenPolicy& p = endpoints[i].UserIdentityTokens[j];
            // The id is copied into a std::string because the endpoint that holds it is cleared at
            // the end of this pass.
            if (p.TokenType == OpcUa_UserTokenType_Anonymous && OpcUa_String_GetRawString(&p.PolicyId))
                policyId = OpcUa_String_GetRawString(&p.PolicyId);
        }
        OpcUa_EndpointDescription_Clear(&endpoints[i]);
    }
    // The elements were cleared one by one above, which releases what they point to; this frees
    // the array itself.
    OpcUa_Memory_Free(endpoints);
    for (OpcUa_Int32 i = 0; i < nCerts; ++i)
        OpcUa_SignedSoftwareCertificate_Clear(&certs[i]);
    OpcUa_Memory_Free(certs);
    OpcUa_ByteString_Clear(&serverNonce);
    OpcUa_ByteString_Clear(&serverCertificate);
    OpcUa_SignatureData_Clear(&signature);
    OpcUa_NodeId_Clear(&sessionId);
    // Two results have to be good: status tells whether the call itself worked, ServiceResult what
    // the server answered. The reply's arrays are released before the test so that both outcomes
    // free them.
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
    // The token is created inside the extension object and token merely points at it, so clearing
    // identity at the end releases both.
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
    // A maximum age of 0 asks the server for a current value instead of a cached one, and leaving
    // out the timestamps keeps the reply small.
    OpcUa_StatusCode status = OpcUa_ClientApi_Read(ch, &h, 0.0, OpcUa_TimestampsToReturn_Neither,
                                                   static_cast<OpcUa_Int32>(ids.size()), ids.data(), &rh, &n, &results,
                                                   &nDiag, &diag);
    // A reply with fewer or more results than requested counts as a failure too, so a timed call
    // is known to have delivered its full number of values.
    bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(rh.ServiceResult) && n == static_cast<OpcUa_Int32>(ids.size());
    OpcUa_BuiltInType_ClearArray(OpcUaType_DataValue, results, n);
    OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, diag, nDiag);
    OpcUa_ResponseHeader_Clear(&rh);
    return ok;
}

// Client-side costs of a run of calls.
struct Cost {
    // The fields are sums over this many calls, not per-call figures; best() and print() do the
    // division.
    long calls = 0;
    double seconds = 0;
    double userUs = 0;
    double systemUs = 0;
    // Of the whole process, so it includes the thread that reads the socket.
    long voluntarySwitches = 0;
    long callerSwitches = 0;  // of the calling thread alone
};

// One reading of the clock and of both resource counters; only the difference of two samples has a
// meaning.
struct Sample {
    std::chrono::steady_clock::time_point at;
    rusage usage;
    rusage thread;
};

// The clock is read last. In the sample before a call the getrusage time therefore stays outside
// the interval, while in the sample after it both getrusage calls fall inside; calibrate()
// measures that share.
Sample sample()
{
    Sample s;
    getrusage(RUSAGE_SELF, &s.usage);
    getrusage(RUSAGE_THREAD, &s.thread);
    s.at = Clock::now();
    return s;
}

// 2 s and 500,000 us give 2,500,000. Multiplying by a double also avoids integer overflow for long
// CPU times.
double micros(const timeval& tv)
{
    return tv.tv_sec * 1e6 + tv.tv_usec;
}

// Adds one call, with a taken before it and b after it. Swapped samples would subtract instead.
void add(Cost& cost, const Sample& a, const Sample& b)
{
    cost.calls++;
    cost.seconds += std::chrono::duration<double>(b.at - a.at).count();
    cost.userUs += micros(b.usage.ru_utime) - micros(a.usage.ru_utime);
    cost.systemUs += micros(b.usage.ru_stime) - micros(a.usage.ru_stime);
    cost.voluntarySwitches += b.usage.ru_nvcsw - a.usage.ru_nvcsw;
    cost.callerSwitches += b.thread.ru_nvcsw - a.thread.ru_nvcsw;
}

// Keeps the best of each figure over the rounds.
void best(Cost& into, const Cost& round, bool first)
{
    // Each figure is judged on its own, so the final row can take its rate from one round and its
    // CPU time from another.
    auto rate = [](const Cost& c) { return c.seconds > 0 ? c.calls / c.seconds : 0.0; };
    // The first round is taken whole, which also sets the call count that later rounds are scaled
    // to.
    if (first) {
        into = round;
        return;
    }
    auto perCall = [](double v, const Cost& c) { return c.calls ? v / c.calls : 0.0; };
    if (rate(round) > rate(into)) {
        // Stores the better round's time scaled to the call count kept in into: 2 s for 1000 calls
        // become 1 s if into holds 500 calls, so dividing by into.calls still gives the right
        // figure.
        into.seconds = round.seconds * into.calls / round.calls;
    }
    // User and system time are compared as a sum and replaced together, so the two printed parts
    // come from the same round and add up to its total.
    if (perCall(round.userUs + round.systemUs, round) < perCall(into.userUs + into.systemUs, into)) {
        into.userUs = round.userUs * into.calls / round.calls;
        into.systemUs = round.systemUs * into.calls / round.calls;
    }
    // The calling thread's switches follow the process's, without a comparison of their own. The
    // division is in whole numbers and exact here, as the rounds of one figure have equal call
    // counts.
    if (perCall(round.voluntarySwitches, round) < perCall(into.voluntarySwitches, into)) {
        into.voluntarySwitches = round.voluntarySwitches * into.calls / round.calls;
        into.callerSwitches = round.callerSwitches * into.calls / round.calls;
    }
}

// What taking the two samples around a call costs by itself (two getrusage calls each).
Cost g_overhead;

// Takes 5000 pairs of samples with nothing between them and keeps the sums. It has to run before
// print(), which divides by the call count stored here.
void calibrate()
{
    Cost empty;
    for (int i = 0; i < 5000; ++i) {
        Sample a = sample();
        Sample b = sample();
        add(empty, a, b);
    }
    g_overhead = empty;
}

void print(const char* what, Cost c)
{
    // the figures without the cost of measuring them
    double n = double(c.calls) / g_overhead.calls;
    // n scales the overhead to this figure's calls: with 5000 empty pairs measured and 1000 calls,
    // n is 0.2 and a fifth of the overhead goes off. Noise could push the difference below zero,
    // hence the floor at 0. The switch counts are printed uncorrected.
    c.seconds = std::max(0.0, c.seconds - g_overhead.seconds * n);
    c.userUs = std::max(0.0, c.userUs - g_overhead.userUs * n);
    c.systemUs = std::max(0.0, c.systemUs - g_overhead.systemUs * n);
    std::printf("%-26s %8.0f calls/s  CPU %6.1f us/call (user %5.1f, system %5.1f)  %5.2f vol. switches/call "
                "(calling thread %4.2f)  (%ld calls)\n",
                what, c.calls / c.seconds, (c.userUs + c.systemUs) / c.calls, c.userUs / c.calls, c.systemUs / c.calls,
                double(c.voluntarySwitches) / c.calls, double(c.callerSwitches) / c.calls, c.calls);
}

// Browses one node's forward hierarchical references; fills the targets when asked.
bool browseNode(OpcUa_Channel ch, const OpcUa_NodeId& node, std::vector<OpcUa_NodeId>* targets)
{
    OpcUa_RequestHeader h = header(60000);
    OpcUa_ViewDescription view;
    OpcUa_ViewDescription_Initialize(&view);
    OpcUa_BrowseDescription d;
    OpcUa_BrowseDescription_Initialize(&d);
    // A plain struct copy that shares the caller's identifier memory, so d is deliberately not
    // cleared at the end.
    d.NodeId = node;
    d.BrowseDirection = OpcUa_BrowseDirection_Forward;
    d.ReferenceTypeId.Identifier.Numeric = 33;  // HierarchicalReferences
    d.IncludeSubtypes = OpcUa_True;
    d.ResultMask = 0x3F;
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_BrowseResult* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    OpcUa_StatusCode status =
        OpcUa_ClientApi_Browse(ch, &h, &view, 0, 1, &d, &rh, &n, &results, &nDiag, &diag);
    bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(rh.ServiceResult) && n == 1 && OpcUa_IsGood(results[0].StatusCode);
    // The walk passes no target list for the single nodes, which keeps the copying of ids out of
    // those timed calls.
    if (ok && targets) {
        for (OpcUa_Int32 i = 0; i < results[0].NoOfReferences; ++i) {
            OpcUa_NodeId id;
            OpcUa_NodeId_Initialize(&id);
            // Copied in depth because the results are cleared below. The ids in the vector then
            // belong to the caller, which must clear each one.
            OpcUa_NodeId_CopyTo(&results[0].References[i].NodeId.NodeId, &id);
            targets->push_back(id);
        }
    }
    for (OpcUa_Int32 i = 0; i < n; ++i)
        OpcUa_BrowseResult_Clear(&results[i]);
    OpcUa_Memory_Free(results);
    OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, diag, nDiag);
    OpcUa_ResponseHeader_Clear(&rh);
    return ok;
}

// The index of the test server's namespace (0 when not found).
OpcUa_UInt16 serverNamespace(OpcUa_Channel ch)
{
    OpcUa_ReadValueId id;
    OpcUa_ReadValueId_Initialize(&id);
    id.NodeId.Identifier.Numeric = 2255;  // Server_NamespaceArray
    id.AttributeId = 13;
    OpcUa_RequestHeader h = header(60000);
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    OpcUa_UInt16 index = 0;
    // Accepts nothing but a single result holding an array of strings; with any other reply the
    // index remains 0. As && stops at the first failure, results[0] is looked at only when there
    // is one.
    if (OpcUa_IsGood(OpcUa_ClientApi_Read(ch, &h, 0.0, OpcUa_TimestampsToReturn_Neither, 1, &id, &rh, &n, &results, &nDiag,
                                          &diag)) &&
        n == 1 && results[0].Value.Datatype == OpcUaType_String && results[0].Value.ArrayType == OpcUa_VariantArrayType_Array) {
        for (OpcUa_Int32 i = 0; i < results[0].Value.Value.Array.Length; ++i) {
            const char* uri = OpcUa_String_GetRawString(&results[0].Value.Value.Array.Value.StringArray[i]);
            // Entries without text are skipped, as strcmp needs a string. The position in the
            // array is the namespace index that node ids use.
            if (uri && std::strcmp(uri, kestrova::test::TestServer::kNamespaceUri) == 0)
                index = static_cast<OpcUa_UInt16>(i);
        }
    }
    OpcUa_BuiltInType_ClearArray(OpcUaType_DataValue, results, n);
    OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, diag, nDiag);
    OpcUa_ResponseHeader_Clear(&rh);
    return index;
}

}  // namespace

int main()
{
    std::string error;
    // The folder gets 1000 nodes, the number the walk below insists on. The server object lives to
    // the end of main(), so the server is there for all the measurements.
    auto server = kestrova::test::TestServer::start({"--walk-nodes", "1000"}, &error);
    if (!server) {
        std::fprintf(stderr, "bench_roundtrip: %s\n", error.c_str());
        return 1;
    }
    OpcUa_ProxyStubConfiguration config;
    // The order matters: platform layer first, then the default configuration, then the stack that
    // uses it. The chain stops at the first step that fails.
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
    // 200 reads outside the measurement let caches, buffers and the server settle; their results
    // are ignored, since a lasting failure shows up in the first measured round.
    for (int i = 0; i < 200; ++i)
        readNodes(ch, single);
    const int rounds = 3;
    calibrate();
    Cost reads;
    for (int round = 0; round < rounds; ++round) {
        Cost cost;
        for (int i = 0; i < 5000; ++i) {
            Sample a = sample();
            bool ok = readNodes(ch, single);
            Sample b = sample();
            // Tested after the second sample, so the check lies outside the timed interval.
            if (!ok) {
                std::fprintf(stderr, "bench_roundtrip: read failed\n");
                return 1;
            }
            add(cost, a, b);
        }
        best(reads, cost, round == 0);
    }

    // the walk: the folder's children, then one Browse and one Read per child
    OpcUa_NodeId folder;
    OpcUa_NodeId_Initialize(&folder);
    folder.IdentifierType = OpcUa_IdentifierType_String;
    // Namespace indexes are assigned by the server, so the index is looked up by URI instead of
    // being written down as a constant.
    folder.NamespaceIndex = serverNamespace(ch);
    OpcUa_String_AttachCopy(&folder.Identifier.String, "Walk");
    Cost folderBrowse, nodeBrowse, nodeRead;
    size_t walked = 0;
    for (int round = 0; round < rounds; ++round) {
        Cost first, browses, valueReads;
        std::vector<OpcUa_NodeId> children;
        Sample a = sample();
        bool ok = browseNode(ch, folder, &children);
        Sample b = sample();
        add(first, a, b);
        // browseNode() takes the references of a single reply, so a folder that came back
        // incomplete ends the run here instead of giving a shorter walk.
        if (!ok || children.size() < 1000) {
            std::fprintf(stderr, "bench_roundtrip: browse of the walk folder failed (%zu children)\n", children.size());
            return 1;
        }
        for (OpcUa_NodeId& child : children) {
            a = sample();
            ok = browseNode(ch, child, nullptr);
            b = sample();
            add(browses, a, b);
            OpcUa_ReadValueId value;
            OpcUa_ReadValueId_Initialize(&value);
            // Shares the child's identifier memory, which is why the child is cleared only after
            // the Read. The next round browses the folder again and gets new copies.
            value.NodeId = child;
            value.AttributeId = 13;
            std::vector<OpcUa_ReadValueId> node(1, value);
            a = sample();
            // After a failed Browse the Read is skipped and ok stays false, so one check after
            // both steps is enough.
            ok = ok && readNodes(ch, node);
            b = sample();
            add(valueReads, a, b);
            OpcUa_NodeId_Clear(&child);
            if (!ok) {
                std::fprintf(stderr, "bench_roundtrip: walk step failed\n");
                return 1;
            }
        }
        walked = children.size();
        // The folder is browsed once per round, so this figure is the best of three single calls,
        // while the other two rest on a call per child in each round.
        best(folderBrowse, first, round == 0);
        best(nodeBrowse, browses, round == 0);
        best(nodeRead, valueReads, round == 0);
    }
    OpcUa_NodeId_Clear(&folder);
    std::printf("best of %d rounds; client CPU and switches: getrusage(RUSAGE_SELF), the server is another process;\n"
                "the cost of the measurement itself (%.1f us CPU per call) is taken off\n",
                rounds, (g_overhead.userUs + g_overhead.systemUs) / g_overhead.calls);
    print("sync Read of 1 node", reads);
    std::printf("walk over %zu nodes:\n", walked);
    print("  Browse of the folder", folderBrowse);
    print("  Browse of a node", nodeBrowse);
    print("  Read of a node's value", nodeRead);

    // 10,000 nodes in one Read: the value attributes of standard nodes, repeated
    const OpcUa_UInt32 ids[] = {2255, 2256, 2258, 2259, 2254, 2262, 2263, 2264, 2261, 2260};
    std::vector<OpcUa_ReadValueId> many(10000, one);
    // The ten ids repeat in turn, so each is read 1000 times in the one request; the attribute id
    // comes from the copied element.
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
    // With seven sorted times the index is 3, the fourth smallest, and times[0] is the fastest.
    std::printf("sync Read of 10000 nodes:   %.1f ms (median of %zu, min %.1f ms)\n", times[times.size() / 2], times.size(),
                times[0]);

    OpcUa_Channel_Delete(&ch);
    OpcUa_NodeId_Clear(&g_authToken);
    return 0;
}
