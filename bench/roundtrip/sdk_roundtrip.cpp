// The client's own cost of a service call through the SDK (UaSession), measured twice: against
// the node-opcua test server, and against a loopback responder of this program (a child process
// that answers every Read from a prepared response, so the server's cost hides nothing).
// For a Read of one node and a Read of 10,000 nodes it prints per call: wall time, client CPU
// time (user + system of this process, all its threads), heap allocations (malloc hook),
// bytes the channel's receive path copied, and context switches (voluntary, involuntary).
// Then, against the test server, a browse-and-read walk over a folder of 1,000 nodes: calls
// per second of the Browse and of the Read of each node, and their switches per call.
//   bench_sdk_roundtrip [responder|server|all (all)] [single-read calls (5000)]
// Under callgrind, --collect-atstart=no --toggle-collect='*measured*' collects the measured calls
// only, one dump per figure.
#include <opcua.h>
#include <opcua_channel.h>
#include <opcua_encoder.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <opcua_messagecontext.h>
#include <opcua_proxystub.h>
#include <opcua_stream.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include "fakepeer.h"
#include "plainsession.h"
#include "testserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

// ---------------------------------------------------------------- allocation counter
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<unsigned long> g_allocations{0};
}

extern "C" void* malloc(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p)
{
    __libc_free(p);
}

using namespace UaClientSdk;
using namespace kestrova::test;

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- the responder

using fake::Bytes;
using fake::get32;

// Encodes a message (type id and body) with the stack's encoder.
Bytes encode(const void* message, OpcUa_EncodeableType* type)
{
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_MessageContext context;
    OpcUa_Handle handle = nullptr;
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    Bytes out;
    OpcUa_MessageContext_Initialize(&context);
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    if (OpcUa_IsGood(OpcUa_MemoryStream_CreateWriteable(65536, 0, &stream)) &&
        OpcUa_IsGood(OpcUa_BinaryEncoder_Create(&encoder)) &&
        OpcUa_IsGood(encoder->Open(encoder, stream, &context, &handle)))
    {
        OpcUa_StatusCode status = encoder->WriteMessage(encoder, message, type);
        encoder->Close(encoder, &handle);
        if (OpcUa_IsGood(status) && OpcUa_IsGood(OpcUa_Stream_Close(stream)) &&
            OpcUa_IsGood(OpcUa_MemoryStream_DetachBuffer(stream, &data, &length)))
            out.assign(data, data + length);
    }
    OpcUa_Memory_Free(data);
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_Stream_Delete(&stream);
    OpcUa_MessageContext_Clear(&context);
    return out;
}

OpcUa_EndpointDescription* endpoint(const std::string& url)
{
    auto* e = static_cast<OpcUa_EndpointDescription*>(OpcUa_Memory_Alloc(sizeof(OpcUa_EndpointDescription)));
    OpcUa_EndpointDescription_Initialize(e);
    OpcUa_String_AttachCopy(&e->EndpointUrl, url.c_str());
    OpcUa_String_AttachCopy(&e->Server.ApplicationUri, "urn:kestrova:responder");
    e->Server.ApplicationType = OpcUa_ApplicationType_Server;
    e->SecurityMode = OpcUa_MessageSecurityMode_None;
    OpcUa_String_AttachCopy(&e->SecurityPolicyUri, OpcUa_SecurityPolicy_None);
    OpcUa_String_AttachCopy(&e->TransportProfileUri, OpcUa_TransportProfile_UaTcp);
    e->NoOfUserIdentityTokens = 1;
    e->UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UserTokenPolicy)));
    OpcUa_UserTokenPolicy_Initialize(e->UserIdentityTokens);
    OpcUa_String_AttachCopy(&e->UserIdentityTokens->PolicyId, "anonymous");
    e->UserIdentityTokens->TokenType = OpcUa_UserTokenType_Anonymous;
    return e;
}

void nonce(OpcUa_ByteString& b)
{
    b.Length = 32;
    b.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(32));
    std::memset(b.Data, 7, 32);
}

// The value of result i of a prepared Read response: a mix of scalar types, texts and an
// array, all with both timestamps.
void fillValue(OpcUa_DataValue& v, size_t i)
{
    OpcUa_DataValue_Initialize(&v);
    v.SourceTimestamp = OpcUa_DateTime_UtcNow();
    v.ServerTimestamp = v.SourceTimestamp;
    switch (i % 8)
    {
    case 0: v.Value.Datatype = OpcUaType_Double; v.Value.Value.Double = i * 0.5; break;
    case 1: v.Value.Datatype = OpcUaType_Int32; v.Value.Value.Int32 = (OpcUa_Int32)i; break;
    case 2:
        v.Value.Datatype = OpcUaType_String;
        OpcUa_String_AttachCopy(&v.Value.Value.String, ("value " + std::to_string(i)).c_str());
        break;
    case 3: v.Value.Datatype = OpcUaType_Boolean; v.Value.Value.Boolean = (i & 16) != 0; break;
    case 4: v.Value.Datatype = OpcUaType_DateTime; v.Value.Value.DateTime = v.SourceTimestamp; break;
    case 5: v.Value.Datatype = OpcUaType_UInt32; v.Value.Value.UInt32 = (OpcUa_UInt32)i; break;
    case 6:
        v.Value.Datatype = OpcUaType_LocalizedText;
        v.Value.Value.LocalizedText = static_cast<OpcUa_LocalizedText*>(OpcUa_Memory_Alloc(sizeof(OpcUa_LocalizedText)));
        OpcUa_LocalizedText_Initialize(v.Value.Value.LocalizedText);
        OpcUa_String_AttachCopy(&v.Value.Value.LocalizedText->Locale, "en");
        OpcUa_String_AttachCopy(&v.Value.Value.LocalizedText->Text, "Running");
        break;
    default:
        v.Value.Datatype = OpcUaType_Double;
        v.Value.ArrayType = OpcUa_VariantArrayType_Array;
        v.Value.Value.Array.Length = 4;
        v.Value.Value.Array.Value.DoubleArray = static_cast<OpcUa_Double*>(OpcUa_Memory_Alloc(4 * sizeof(OpcUa_Double)));
        for (int k = 0; k < 4; ++k)
            v.Value.Value.Array.Value.DoubleArray[k] = k + i;
        break;
    }
}

Bytes readResponse(OpcUa_Int32 count)
{
    OpcUa_ReadResponse r;
    OpcUa_ReadResponse_Initialize(&r);
    r.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    r.NoOfResults = count;
    r.Results = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue) * (count ? count : 1)));
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // one node: the server state (Running), which the session's watchdog reads as well
        if (count == 1)
        {
            OpcUa_DataValue_Initialize(&r.Results[i]);
            r.Results[i].Value.Datatype = OpcUaType_Int32;
            r.Results[i].SourceTimestamp = r.Results[i].ServerTimestamp = OpcUa_DateTime_UtcNow();
        }
        else
        {
            fillValue(r.Results[i], (size_t)i);
        }
    }
    Bytes b = encode(&r, &OpcUa_ReadResponse_EncodeableType);
    OpcUa_ReadResponse_Clear(&r);
    return b;
}

// Reads through a request body: its type id, the request header, then (Read) the node count.
struct Request
{
    OpcUa_UInt32 type = 0;
    OpcUa_Int32 readCount = -1;
};

Request parse(const Bytes& body)
{
    Request r;
    if (body.size() < 4 || body[0] != 0x01)
        return r;
    r.type = body[2] | (body[3] << 8);
    size_t p = 4;
    auto need = [&](size_t n) { return p + n <= body.size(); };
    if (!need(20))
        return r;
    size_t token = fake::nodeIdSize(&body[p]);
    if (token == 0)
        return r;
    p += token + 8 + 4 + 4;  // token, timestamp, handle, return diagnostics
    if (!need(4))
        return r;
    OpcUa_Int32 audit = (OpcUa_Int32)get32(&body[p]);
    p += 4 + (audit > 0 ? (size_t)audit : 0) + 4;  // audit entry id, timeout hint
    if (!need(8))
        return r;
    size_t additional = fake::nodeIdSize(&body[p]);
    if (additional == 0)
        return r;
    p += additional;
    OpcUa_Byte encoding = body[p++];
    if (encoding != 0)
    {
        if (!need(4))
            return r;
        p += 4 + get32(&body[p]);
    }
    if (r.type == OpcUaId_ReadRequest_Encoding_DefaultBinary && need(16))
        r.readCount = (OpcUa_Int32)get32(&body[p + 12]);
    return r;
}

class Responder
{
public:
    explicit Responder(std::string url) : m_url(std::move(url)) {}

    void serve(int fd)
    {
        Bytes hello = fake::readMessage(fd);
        if (hello.size() < 8 || std::memcmp(hello.data(), "HEL", 3) != 0)
            return;
        fake::sendAll(fd, fake::ack(65536, 65536));
        if (!fake::openChannel(fd))
            return;
        m_sequence = 2;
        Bytes body;
        for (;;)
        {
            Bytes m = fake::readMessage(fd);
            if (m.size() < 24 || std::memcmp(m.data(), "MSG", 3) != 0)
                return;  // closed, CloseSecureChannel, anything else
            if (m[3] == 'A')
            {
                body.clear();
                continue;
            }
            body.insert(body.end(), m.begin() + 24, m.end());
            if (m[3] != 'F')
                continue;
            answer(fd, get32(&m[20]), fake::requestHandle(body.data()), parse(body));
            body.clear();
        }
    }

private:
    const Bytes& prepared(const Request& r)
    {
        OpcUa_UInt32 key = r.type == OpcUaId_ReadRequest_Encoding_DefaultBinary ? 0x80000000u | (OpcUa_UInt32)r.readCount
                                                                                 : r.type;
        auto found = m_prepared.find(key);
        if (found != m_prepared.end())
            return found->second;
        Bytes b;
        switch (r.type)
        {
        case OpcUaId_CreateSessionRequest_Encoding_DefaultBinary: {
            OpcUa_CreateSessionResponse s;
            OpcUa_CreateSessionResponse_Initialize(&s);
            s.SessionId.NamespaceIndex = 1;
            s.SessionId.Identifier.Numeric = 1;
            s.AuthenticationToken.NamespaceIndex = 1;
            s.AuthenticationToken.Identifier.Numeric = 2;
            s.RevisedSessionTimeout = 600000;
            nonce(s.ServerNonce);
            s.NoOfServerEndpoints = 1;
            s.ServerEndpoints = endpoint(m_url);
            b = encode(&s, &OpcUa_CreateSessionResponse_EncodeableType);
            OpcUa_CreateSessionResponse_Clear(&s);
            break;
        }
        case OpcUaId_GetEndpointsRequest_Encoding_DefaultBinary: {
            OpcUa_GetEndpointsResponse g;
            OpcUa_GetEndpointsResponse_Initialize(&g);
            g.NoOfEndpoints = 1;
            g.Endpoints = endpoint(m_url);
            b = encode(&g, &OpcUa_GetEndpointsResponse_EncodeableType);
            OpcUa_GetEndpointsResponse_Clear(&g);
            break;
        }
        case OpcUaId_ActivateSessionRequest_Encoding_DefaultBinary: {
            OpcUa_ActivateSessionResponse a;
            OpcUa_ActivateSessionResponse_Initialize(&a);
            nonce(a.ServerNonce);
            b = encode(&a, &OpcUa_ActivateSessionResponse_EncodeableType);
            OpcUa_ActivateSessionResponse_Clear(&a);
            break;
        }
        case OpcUaId_CloseSessionRequest_Encoding_DefaultBinary: {
            OpcUa_CloseSessionResponse c;
            OpcUa_CloseSessionResponse_Initialize(&c);
            b = encode(&c, &OpcUa_CloseSessionResponse_EncodeableType);
            break;
        }
        case OpcUaId_ReadRequest_Encoding_DefaultBinary:
            b = readResponse(r.readCount > 0 ? r.readCount : 0);
            break;
        default: {
            OpcUa_ServiceFault f;
            OpcUa_ServiceFault_Initialize(&f);
            f.ResponseHeader.ServiceResult = OpcUa_BadServiceUnsupported;
            b = encode(&f, &OpcUa_ServiceFault_EncodeableType);
            break;
        }
        }
        return m_prepared[key] = b;
    }

    void answer(int fd, OpcUa_UInt32 requestId, OpcUa_UInt32 handle, const Request& r)
    {
        Bytes body = prepared(r);
        if (body.size() < 16)
            return;
        for (int i = 0; i < 4; ++i)  // the response header's RequestHandle, after type id and timestamp
            body[12 + i] = static_cast<uint8_t>(handle >> (8 * i));
        const size_t maxBody = 65536 - 24;
        Bytes out;
        for (size_t offset = 0; offset < body.size(); offset += maxBody)
        {
            const size_t part = std::min(maxBody, body.size() - offset);
            const bool last = offset + part == body.size();
            Bytes piece(body.begin() + offset, body.begin() + offset + part);
            Bytes chunk = fake::msgChunk(last ? 'F' : 'C', fake::kChannelId, m_sequence++, requestId, piece);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        fake::sendAll(fd, out);
    }

    std::string m_url;
    OpcUa_UInt32 m_sequence = 2;
    std::map<OpcUa_UInt32, Bytes> m_prepared;
};

// Listens on a loopback port and forks the responder; its pid and URL.
pid_t startResponder(std::string& url)
{
    int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listenFd, 4) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return -1;
    url = "opc.tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/responder";
    pid_t pid = ::fork();
    if (pid != 0)
    {
        ::close(listenFd);
        return pid;
    }
    OpcUa_ProxyStubConfiguration config;
    if (OpcUa_P_Initialize() != OpcUa_Good || OpcUa_ProxyStub_InitConfiguration(&config) != OpcUa_Good ||
        OpcUa_ProxyStub_Initialize(&config) != OpcUa_Good)
        ::_exit(1);
    Responder responder(url);
    for (;;)
    {
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            ::_exit(0);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        responder.serve(fd);
        ::close(fd);
    }
}

// ---------------------------------------------------------------- measuring

struct Sample
{
    Clock::time_point at;
    rusage usage;
    unsigned long allocations;
    unsigned long long copied;
};

Sample sample()
{
    Sample s;
    getrusage(RUSAGE_SELF, &s.usage);
    s.allocations = g_allocations.load(std::memory_order_relaxed);
    s.copied = OpcUa_Channel_GetBytesCopied();
    s.at = Clock::now();
    return s;
}

double micros(const timeval& tv)
{
    return tv.tv_sec * 1e6 + tv.tv_usec;
}

// Per call figures of a run; best() keeps the lowest of each over the rounds.
struct Figures
{
    double wallUs = 0, cpuUs = 0, allocations = 0, copied = 0, voluntary = 0, involuntary = 0;
    long calls = 0;
};

Figures perCall(const Sample& a, const Sample& b, long calls)
{
    Figures f;
    f.calls = calls;
    f.wallUs = std::chrono::duration<double, std::micro>(b.at - a.at).count() / calls;
    f.cpuUs = (micros(b.usage.ru_utime) + micros(b.usage.ru_stime) - micros(a.usage.ru_utime) - micros(a.usage.ru_stime)) /
              calls;
    f.allocations = double(b.allocations - a.allocations) / calls;
    f.copied = double(b.copied - a.copied) / calls;
    f.voluntary = double(b.usage.ru_nvcsw - a.usage.ru_nvcsw) / calls;
    f.involuntary = double(b.usage.ru_nivcsw - a.usage.ru_nivcsw) / calls;
    return f;
}

void best(Figures& into, const Figures& f, bool first)
{
    if (first)
    {
        into = f;
        return;
    }
    into.wallUs = std::min(into.wallUs, f.wallUs);
    into.cpuUs = std::min(into.cpuUs, f.cpuUs);
    into.allocations = std::min(into.allocations, f.allocations);
    into.copied = std::min(into.copied, f.copied);
    into.voluntary = std::min(into.voluntary, f.voluntary);
    into.involuntary = std::min(into.involuntary, f.involuntary);
}

void print(const char* what, const Figures& f)
{
    std::printf("  %-24s wall %9.1f us  CPU %9.1f us  allocations %9.1f  copied %10.0f B  switches %5.2f vol "
                "%5.2f invol  (%ld calls/round)\n",
                what, f.wallUs, f.cpuUs, f.allocations, f.copied, f.voluntary, f.involuntary, f.calls);
}

UaReadValueIds readIds(size_t count, const OpcUa_UInt32* nodes, size_t nodeCount)
{
    UaReadValueIds ids;
    ids.allocate((OpcUa_UInt32)count);
    for (size_t i = 0; i < count; ++i)
    {
        ids[(OpcUa_UInt32)i].NodeId.Identifier.Numeric = nodes[i % nodeCount];
        ids[(OpcUa_UInt32)i].AttributeId = 13 /* Value */;
    }
    return ids;
}

// The measured calls of one round (its own function: callgrind collects only inside it).
__attribute__((noinline)) bool measuredReads(UaSession& session, const UaReadValueIds& ids, long calls, Sample& a,
                                             Sample& b)
{
    ServiceSettings settings;
    settings.CallTimeout = 60000;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    bool ok = true;
    a = sample();
    for (long i = 0; i < calls && ok; ++i)
        ok = session.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics).isGood() &&
             values.length() == ids.length();
    b = sample();
    return ok;
}

bool readFigures(UaSession& session, const char* what, const UaReadValueIds& ids, long calls, int rounds)
{
    Figures figures;
    for (int round = 0; round < rounds; ++round)
    {
        Sample a, b;
        if (!measuredReads(session, ids, calls, a, b))
        {
            std::fprintf(stderr, "bench_sdk_roundtrip: %s failed\n", what);
            return false;
        }
        best(figures, perCall(a, b, calls), round == 0);
    }
    CALLGRIND_DUMP_STATS_AT(what);
    print(what, figures);
    return true;
}

const OpcUa_UInt32 kServerNodes[] = {2255, 2256, 2258, 2259, 2254, 2262, 2263, 2264, 2261, 2260};

bool reads(const std::string& url, const char* name, long singleCalls)
{
    UaSession session;
    UaStatus status = connectPlainSession(session, url, name);
    if (status.isBad())
    {
        std::fprintf(stderr, "bench_sdk_roundtrip: connect to %s: %s\n", url.c_str(), status.displayText().utf8Text());
        return false;
    }
    const OpcUa_UInt32 state = OpcUaId_Server_ServerStatus_State;
    UaReadValueIds one = readIds(1, &state, 1);
    UaReadValueIds many = readIds(10000, kServerNodes, 10);
    std::string label = std::string(name) + ": Read of 1";
    std::string labelMany = std::string(name) + ": Read of 10000";
    bool ok = readFigures(session, (label + " (warm-up)").c_str(), one, 200, 1) &&
              readFigures(session, label.c_str(), one, singleCalls, 3) &&
              readFigures(session, labelMany.c_str(), many, 7, 3);
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    return ok;
}

// The walk: the folder's children, then a Browse and a Read of each child.
__attribute__((noinline)) bool measuredWalk(UaSession& session, const std::vector<UaNodeId>& nodes, Figures& browse,
                                            Figures& read)
{
    ServiceSettings settings;
    settings.CallTimeout = 60000;
    BrowseParameters parameters;
    UaByteString continuation;
    UaReferenceDescriptions references;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    UaReadValueIds ids;
    ids.allocate(1);
    ids[0].AttributeId = 13 /* Value */;
    Sample browseStart, browseEnd, readStart, readEnd;
    browseStart = browseEnd = readStart = readEnd = sample();
    unsigned long long browseNs = 0, readNs = 0;
    rusage browseUsage{}, readUsage{};
    unsigned long browseAlloc = 0, readAlloc = 0;
    unsigned long long browseCopied = 0, readCopied = 0;
    auto addUsage = [](rusage& sum, const Sample& a, const Sample& b) {
        sum.ru_nvcsw += b.usage.ru_nvcsw - a.usage.ru_nvcsw;
        sum.ru_nivcsw += b.usage.ru_nivcsw - a.usage.ru_nivcsw;
        sum.ru_utime.tv_usec += (long)(micros(b.usage.ru_utime) - micros(a.usage.ru_utime));
        sum.ru_stime.tv_usec += (long)(micros(b.usage.ru_stime) - micros(a.usage.ru_stime));
    };
    for (const UaNodeId& node : nodes)
    {
        browseStart = sample();
        bool ok = session.browse(settings, node, parameters, continuation, references).isGood();
        browseEnd = sample();
        OpcUa_NodeId_Clear(&ids[0].NodeId);
        node.copyOut(&ids[0].NodeId);
        readStart = sample();
        ok = ok && session.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics).isGood();
        readEnd = sample();
        if (!ok)
        {
                    return false;
        }
        browseNs += std::chrono::duration_cast<std::chrono::nanoseconds>(browseEnd.at - browseStart.at).count();
        readNs += std::chrono::duration_cast<std::chrono::nanoseconds>(readEnd.at - readStart.at).count();
        addUsage(browseUsage, browseStart, browseEnd);
        addUsage(readUsage, readStart, readEnd);
        browseAlloc += browseEnd.allocations - browseStart.allocations;
        readAlloc += readEnd.allocations - readStart.allocations;
        browseCopied += browseEnd.copied - browseStart.copied;
        readCopied += readEnd.copied - readStart.copied;
    }
    auto fill = [&](Figures& f, unsigned long long ns, const rusage& u, unsigned long allocations,
                    unsigned long long copied) {
        const double n = double(nodes.size());
        f.calls = (long)nodes.size();
        f.wallUs = ns / 1000.0 / n;
        f.cpuUs = (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / n;
        f.allocations = allocations / n;
        f.copied = copied / n;
        f.voluntary = u.ru_nvcsw / n;
        f.involuntary = u.ru_nivcsw / n;
    };
    fill(browse, browseNs, browseUsage, browseAlloc, browseCopied);
    fill(read, readNs, readUsage, readAlloc, readCopied);
    return true;
}

bool walk(const std::string& url)
{
    UaSession session;
    UaStatus status = connectPlainSession(session, url, "bench-walk");
    if (status.isBad())
        return false;
    OpcUa_UInt16 ns = 0;
    UaStringArray table = session.namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); i++)
        if (UaString(&table[i]) == UaString(TestServer::kNamespaceUri))
            ns = (OpcUa_UInt16)i;
    ServiceSettings settings;
    settings.CallTimeout = 60000;
    BrowseParameters parameters;
    parameters.maxReferencesToReturn = 0;
    UaByteString continuation;
    UaReferenceDescriptions references;
    std::vector<UaNodeId> nodes;
    status = session.browse(settings, UaNodeId(UaString("Walk"), ns), parameters, continuation, references);
    while (status.isGood())
    {
        for (OpcUa_UInt32 i = 0; i < references.length(); i++)
            nodes.push_back(UaNodeId(references[i].NodeId.NodeId));
        if (continuation.length() <= 0)
            break;
        status = session.browseNext(settings, OpcUa_False, continuation, references);
    }
    if (status.isBad() || nodes.size() < 1000)
    {
        std::fprintf(stderr, "bench_sdk_roundtrip: browse of the walk folder failed (%zu nodes)\n", nodes.size());
        return false;
    }
    Figures browse, read;
    for (int round = 0; round < 3; ++round)
    {
        Figures b, r;
        if (!measuredWalk(session, nodes, b, r))
        {
            std::fprintf(stderr, "bench_sdk_roundtrip: walk step failed\n");
            return false;
        }
        best(browse, b, round == 0);
        best(read, r, round == 0);
    }
    CALLGRIND_DUMP_STATS_AT("walk");
    std::printf("walk over %zu nodes (test server), a Browse and a Read per node:\n", nodes.size());
    std::printf("  %.0f calls/s (Browse %.0f/s, Read %.0f/s)\n", 2e6 / (browse.wallUs + read.wallUs), 1e6 / browse.wallUs,
                1e6 / read.wallUs);
    print("Browse of a node", browse);
    print("Read of a node", read);
    session.disconnect(settings, OpcUa_True);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "all";
    const long singleCalls = argc > 2 ? std::atol(argv[2]) : 5000;
    if ((what != "all" && what != "responder" && what != "server") || singleCalls <= 0)
    {
        std::fprintf(stderr, "usage: bench_sdk_roundtrip [responder|server|all] [single-read calls]\n");
        return 2;
    }
    std::string responderUrl;
    pid_t responder = -1;
    if (what != "server")
    {
        // forked before any thread runs
        responder = startResponder(responderUrl);
        if (responder < 0)
        {
            std::fprintf(stderr, "bench_sdk_roundtrip: the responder did not start\n");
            return 1;
        }
    }
    if (UaStackSetup::initialize() != 0)
    {
        std::fprintf(stderr, "bench_sdk_roundtrip: stack initialisation failed\n");
        return 1;
    }
    std::printf("per call, best of 3 rounds; CPU and switches: getrusage(RUSAGE_SELF) of the client process (all its "
                "threads);\ncopied: bytes the channel's receive path copied\n");
    bool ok = true;
    if (responder > 0)
    {
        std::printf("loopback responder (prepared responses):\n");
        ok = reads(responderUrl, "responder", singleCalls);
        ::kill(responder, SIGTERM);
        ::waitpid(responder, nullptr, 0);
    }
    if (ok && what != "responder")
    {
        std::string error;
        auto server = TestServer::start({"--walk-nodes", "1000"}, &error);
        if (!server)
        {
            std::fprintf(stderr, "bench_sdk_roundtrip: %s\n", error.c_str());
            return 1;
        }
        std::printf("node-opcua test server:\n");
        ok = reads(server->endpointUrl(), "server", singleCalls) && walk(server->endpointUrl());
        server->stop();
    }
    UaStackSetup::cleanup();
    return ok ? 0 : 1;
}
