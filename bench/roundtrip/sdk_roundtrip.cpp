// The client's own cost of a service call through the SDK (UaSession), measured twice: against
// the node-opcua test server, and against a loopback responder of this program (a child process
// that answers every Read from a prepared response, so the server's cost hides nothing).
// For a Read of one node and a Read of 10,000 nodes it prints per call: wall time, client CPU
// time (user + system of this process, all its threads), heap allocations (malloc hook),
// bytes the channel's receive path copied, and context switches (voluntary, involuntary).
// Against the responder, the floor runs beside the SDK, rounds alternating: the request bytes the
// SDK sent (recorded by the responder) written and the response read over a loopback socket of
// its own, with no SDK in between; for the 10,000-node Read also the floor plus the stack's
// decoding of the response. The SDK's figures are printed as ratios to the floor, with the goals.
// Then, against the test server, a browse-and-read walk over a folder of 1,000 nodes: calls
// per second of the Browse and of the Read of each node, and their switches per call.
//   bench_sdk_roundtrip [responder|server|all (all)] [single-read calls (5000)] [rounds (5)]
// Figures are the median of the rounds. Under callgrind, --collect-atstart=no
// --toggle-collect='*measured*' collects the measured calls only, one dump per round of a figure.
#include <opcua.h>
#include <opcua_channel.h>
#include <opcua_decoder.h>
#include <opcua_encodeableobject.h>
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
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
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
// Without the valgrind header the dump requests in the round functions expand to nothing, and the
// program builds and runs the same.
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

// ---------------------------------------------------------------- allocation counter
extern "C" {
// The C library's own entry points, to which the replacements below forward. Calling malloc there
// would call the replacement again without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
// Raised by every thread that allocates, hence atomic. Relaxed order is enough because the number
// guards no other data.
std::atomic<unsigned long> g_allocations{0};
}

// A definition in the program takes the place of the library's for the whole process, including
// shared libraries and operator new, which allocates through malloc. Other entry points such as
// posix_memalign are not counted.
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
// Counts as one allocation whether the block grows in place, moves or is new (p null).
extern "C" void* realloc(void* p, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
// Not counted, but replaced together with the others so that the set stays paired with the same
// allocator.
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
    // All pointers start as null, so the clean-up at the end can run whichever of the steps
    // failed.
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
        // The stream must be closed before its buffer can be detached. The detached buffer then
        // belongs to this function, which copies it and frees it below. A failure leaves out
        // empty, and answer() sends nothing for so short a body.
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

// Describes one endpoint with policy None and an anonymous token. Everything comes from the
// stack's allocator, because the result becomes part of a response and is freed by that response's
// Clear.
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

// Takes the 32 bytes from the stack's allocator, since the Clear of the response that holds b
// releases them.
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
    // The type follows from the index: 10 gives case 2 and the text "value 10"; 15 gives the
    // default case and the array 15, 16, 17, 18. The Boolean changes with bit 4: false for 3, true
    // for 19.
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
    // Allocates room for one element even when count is 0, so that the request is never for zero
    // bytes.
    r.Results = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue) * (count ? count : 1)));
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // one node: the server state (Running), which the session's watchdog reads as well
        if (count == 1)
        {
            OpcUa_DataValue_Initialize(&r.Results[i]);
            // Only the type is set: the value stays at the 0 of the initialisation, which is the
            // number of the state Running.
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
    // Stays 0 if the type id cannot be read; prepared() then falls through to a service fault.
    OpcUa_UInt32 type = 0;
    // -1 means not a Read, or a Read whose header could not be followed to the count.
    OpcUa_Int32 readCount = -1;
};

Request parse(const Bytes& body)
{
    Request r;
    // 0x01 marks the four-byte form of a node id: the marker, a namespace byte and a 16-bit
    // number, low byte first. The bytes 01 00 77 02 give 0x0277, which is 631. Other forms leave
    // the request unrecognised.
    if (body.size() < 4 || body[0] != 0x01)
        return r;
    r.type = body[2] | (body[3] << 8);
    size_t p = 4;
    // Says whether n more bytes follow p. Each early return below hands back what is known so far,
    // so the type survives a header that is cut short.
    auto need = [&](size_t n) { return p + n <= body.size(); };
    if (!need(20))
        return r;
    // The authentication token has no fixed length, since its encoding depends on the kind of id;
    // a size of 0 means that it could not be determined.
    size_t token = fake::nodeIdSize(&body[p]);
    if (token == 0)
        return r;
    p += token + 8 + 4 + 4;  // token, timestamp, handle, return diagnostics
    if (!need(4))
        return r;
    // A string starts with its length, and a null string has -1 there and no bytes after it, so a
    // negative length must not move p.
    OpcUa_Int32 audit = (OpcUa_Int32)get32(&body[p]);
    p += 4 + (audit > 0 ? (size_t)audit : 0) + 4;  // audit entry id, timeout hint
    if (!need(8))
        return r;
    size_t additional = fake::nodeIdSize(&body[p]);
    if (additional == 0)
        return r;
    p += additional;
    // The additional header is an extension object: a type id, then an encoding byte. 0 means that
    // no body follows; otherwise a four-byte length and that many bytes have to be skipped.
    OpcUa_Byte encoding = body[p++];
    if (encoding != 0)
    {
        if (!need(4))
            return r;
        p += 4 + get32(&body[p]);
    }
    // A Read's own fields begin with the maximum age (8 bytes) and the timestamps to return (4),
    // so the node count sits 12 bytes on, and 16 bytes must be present to read it.
    if (r.type == OpcUaId_ReadRequest_Encoding_DefaultBinary && need(16))
        r.readCount = (OpcUa_Int32)get32(&body[p + 12]);
    return r;
}

// Serves one connection in lock step: it gathers the chunks of a request, answers, and only then
// reads the next. Its counters and prepared responses belong to that connection, as
// startResponder() creates one object in each connection process.
class Responder
{
public:
    // Read requests are recorded as received (all their chunks) into `recordDir`, one file per
    // node count: the 100th Read of one node (one of the benchmark's, past those of the connect)
    // and the first of any other count.
    Responder(std::string url, std::string recordDir) : m_url(std::move(url)), m_recordDir(std::move(recordDir)) {}

    // Runs until the peer closes or sends something other than a MSG chunk. Channel id, token and
    // sequence number of incoming chunks are not looked at, which lets the floor replay bytes
    // recorded on the SDK's channel over its own.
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
        Bytes raw;
        for (;;)
        {
            Bytes m = fake::readMessage(fd);
            // 24 bytes is the header of a symmetric chunk with policy None: 8 of message header,
            // then channel id, token id, sequence number and request id of 4 bytes each. The body
            // therefore starts at 24 and the request id at 20.
            if (m.size() < 24 || std::memcmp(m.data(), "MSG", 3) != 0)
                return;  // closed, CloseSecureChannel, anything else
            // The sender gave up a message part way, so the chunks gathered for it are dropped and
            // no answer is sent.
            if (m[3] == 'A')
            {
                body.clear();
                raw.clear();
                continue;
            }
            // Two copies are kept: body without the chunk headers, so that parse() sees one
            // continuous message, and raw with them, because the recorded bytes are to be written
            // to a socket unchanged.
            body.insert(body.end(), m.begin() + 24, m.end());
            raw.insert(raw.end(), m.begin(), m.end());
            if (m[3] != 'F')
                continue;
            const Request request = parse(body);
            // Recorded before the answer goes out: once the client has its response the file is
            // complete, and reads() opens it right after the warm-up.
            if (request.type == OpcUaId_ReadRequest_Encoding_DefaultBinary)
                record(request.readCount, raw);
            answer(fd, get32(&m[20]), fake::requestHandle(body.data()), request);
            body.clear();
            raw.clear();
        }
    }

private:
    void record(OpcUa_Int32 count, const Bytes& raw)
    {
        // The counter goes up with each Read, so each node count matches once per connection. An
        // empty directory name turns recording off before anything is counted.
        if (m_recordDir.empty() || ++m_seen[count] != (count == 1 ? 100 : 1))
            return;
        const std::string path = m_recordDir + "/read-" + std::to_string(count);
        // O_EXCL keeps the first recording. The floor's connection has counters of its own and
        // reaches its 100th Read as well, but finds the file there and leaves it as it is.
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (out < 0)
            return;
        // write() may take fewer bytes than it is given, so the rest is offered again until all
        // are written or an error ends the loop.
        for (size_t done = 0; done < raw.size();)
        {
            const ssize_t n = ::write(out, raw.data() + done, raw.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(out);
    }

    // Encodes a response the first time its kind is asked for and afterwards only looks it up, so
    // the server side adds little to the measured calls. The reference stays valid because later
    // inserts do not move the elements of a std::map.
    const Bytes& prepared(const Request& r)
    {
        // For Reads the key is the node count with the top bit set: 10,000 (0x2710) becomes
        // 0x80002710. Type ids come from two bytes and stay below 65536, so the two kinds of key
        // cannot collide.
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
            // The endpoint becomes part of the response here, and the Clear after encoding frees
            // it with the rest.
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
            // A count that is negative or unknown is answered with an empty result list.
            b = readResponse(r.readCount > 0 ? r.readCount : 0);
            break;
        // Requests this program does not model still get a reply, so the client sees an error at
        // once instead of waiting for its timeout.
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
        // A copy, because the handle is patched into it below and the prepared response is kept
        // for later requests.
        Bytes body = prepared(r);
        // 16 bytes reach to the end of the handle: 4 of type id, 8 of timestamp, 4 of handle. A
        // response that failed to encode is empty and ends here.
        if (body.size() < 16)
            return;
        // Low byte first: handle 0x01020304 puts 04 03 02 01 at offsets 12 to 15. The client
        // matches a response to its request by this value, so a prepared body cannot go out as it
        // is.
        for (int i = 0; i < 4; ++i)  // the response header's RequestHandle, after type id and timestamp
            body[12 + i] = static_cast<uint8_t>(handle >> (8 * i));
        // Leaves 65,512 body bytes in a chunk of 65,536. A body of 150,000 bytes is cut into
        // 65,512, 65,512 and 18,976; only the last is marked F.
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
        // All chunks leave in one go, which spares the client extra wake-ups between separate
        // sends.
        fake::sendAll(fd, out);
    }

    std::string m_url;
    std::string m_recordDir;
    // Number of Reads received so far on this connection, by node count.
    std::map<OpcUa_Int32, int> m_seen;
    // Sequence number of the next chunk sent; it grows by one per chunk, not per message, and the
    // request id ties the chunks of one response together.
    OpcUa_UInt32 m_sequence = 2;
    std::map<OpcUa_UInt32, Bytes> m_prepared;
};

// Listens on a loopback port and forks the responder; its pid and URL. The responder serves each
// connection in a process of its own (the SDK's session and the floor's socket side by side).
pid_t startResponder(std::string& url, const std::string& recordDir)
{
    int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The port stays 0, so the system picks a free one, and getsockname() then tells which. The
    // socket already listens before the fork, so a client may connect as soon as this function
    // returns: the connection waits in the queue.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listenFd, 4) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return -1;
    url = "opc.tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/responder";
    pid_t pid = ::fork();
    // Taken by the parent, and also when fork fails: the caller then gets -1. The child never
    // returns from here; it leaves through _exit, which runs no exit handlers of the parent and
    // flushes none of its stdio buffers.
    if (pid != 0)
    {
        ::close(listenFd);
        return pid;
    }
    // Set up in the child because encode() needs the stack's type table; the connection processes
    // inherit it through their fork.
    OpcUa_ProxyStubConfiguration config;
    if (OpcUa_P_Initialize() != OpcUa_Good || OpcUa_ProxyStub_InitConfiguration(&config) != OpcUa_Good ||
        OpcUa_ProxyStub_Initialize(&config) != OpcUa_Good)
        ::_exit(1);
    ::signal(SIGCHLD, SIG_IGN);  // connection processes are reaped by the system
    ::signal(SIGTERM, SIG_DFL);
    for (;;)
    {
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            ::_exit(0);
        // The listener closes its copy of the socket and accepts again. The new process asks to
        // receive SIGTERM when the listener dies, so main() has to stop just the one pid it knows.
        if (::fork() != 0)
        {
            ::close(fd);
            continue;
        }
        ::close(listenFd);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        Responder responder(url, recordDir);
        responder.serve(fd);
        ::close(fd);
        ::_exit(0);
    }
}

// ---------------------------------------------------------------- the floor

// A client of a socket and nothing else: it opens a channel with the responder, then writes the
// request bytes it is given and reads the response's chunks, into one buffer it keeps.
class Floor
{
public:
    ~Floor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connect(const std::string& url)
    {
        const size_t colon = url.rfind(':');
        const int port = colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        int one = 1;
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
            return false;
        // 262,144 bytes, four times the chunk size agreed in the hello below, so several chunks
        // can arrive with one recv().
        m_buffer.resize(1 << 18);
        Bytes hello;
        // The hello's fields in order: protocol version, receive and send buffer size, then the
        // largest message and chunk count, where 0 sets no limit. The URL follows.
        fake::put32(hello, 0);
        fake::put32(hello, 65536);
        fake::put32(hello, 65536);
        fake::put32(hello, 0);
        fake::put32(hello, 0);
        fake::putString(hello, url);
        fake::sendAll(m_fd, fake::frame("HELF", hello));
        if (!skipMessage("ACK"))
            return false;
        OpcUa_OpenSecureChannelRequest open;
        OpcUa_OpenSecureChannelRequest_Initialize(&open);
        open.RequestHeader.RequestHandle = 1;
        open.RequestType = OpcUa_SecurityTokenRequestType_Issue;
        open.SecurityMode = OpcUa_MessageSecurityMode_None;
        // One hour in milliseconds. The channel is not renewed, so all the floor's rounds have to
        // fit into it.
        open.RequestedLifetime = 3600000;
        const Bytes body = encode(&open, &OpcUa_OpenSecureChannelRequest_EncodeableType);
        Bytes opn;
        // Channel id 0 asks the server to assign one. The header of an OPN message names the
        // policy and two certificate fields, where a length of -1 (all bits set) stands for null.
        fake::put32(opn, 0);
        fake::putString(opn, OpcUa_SecurityPolicy_None);
        fake::put32(opn, 0xFFFFFFFFu);  // no certificate
        fake::put32(opn, 0xFFFFFFFFu);  // no thumbprint
        fake::put32(opn, 1);            // sequence number
        fake::put32(opn, 1);            // request id
        opn.insert(opn.end(), body.begin(), body.end());
        fake::sendAll(m_fd, fake::frame("OPNF", opn));
        return skipMessage("OPN");
    }

    // One exchange; the response's body (without the chunk headers) into `body` when given.
    bool exchange(const Bytes& request, Bytes* body)
    {
        fake::sendAll(m_fd, request);
        if (body)
            body->clear();
        for (;;)
        {
            // The first 8 bytes hold the type and the size of the chunk, so they must be there
            // before the size can be read.
            if (!fill(8))
                return false;
            const uint8_t* chunk = m_buffer.data() + m_begin;
            const uint32_t size = get32(chunk + 4);
            // Under 24 bytes the body range would run backwards, and a chunk larger than the
            // buffer could never be read in full; both end the exchange, as does an abort.
            if (size < 24 || size > m_buffer.size() || std::memcmp(chunk, "MSG", 3) != 0 || chunk[3] == 'A' ||
                !fill(size))
                return false;
            // fill() may have moved the bytes to the front of the buffer, so the pointer has to be
            // taken again.
            chunk = m_buffer.data() + m_begin;
            if (body)
                body->insert(body->end(), chunk + 24, chunk + size);
            // Steps over this chunk alone. Bytes of the next one that came with the same recv()
            // stay in the buffer for the next pass.
            m_begin += size;
            if (chunk[3] == 'F')
                return true;
        }
    }

private:
    // Reads one whole message and drops it after checking its type, so an error message in place
    // of the expected one makes connect() fail.
    bool skipMessage(const char* type)
    {
        if (!fill(8) || std::memcmp(m_buffer.data() + m_begin, type, 3) != 0)
            return false;
        const uint32_t size = get32(m_buffer.data() + m_begin + 4);
        if (size < 8 || size > m_buffer.size() || !fill(size))
            return false;
        m_begin += size;
        return true;
    }

    // Reads until `need` bytes wait in the buffer, taking whatever the socket has.
    bool fill(size_t need)
    {
        if (m_end - m_begin >= need)
            return true;
        // Moves the unread rest to the front so that the whole remaining buffer is free for
        // recv(). After this m_begin is 0, and m_end alone tells how many bytes wait. Callers must
        // not ask for more than the buffer holds.
        if (m_begin > 0)
        {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        while (m_end < need)
        {
            const ssize_t n = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
            // 0 means that the peer closed the connection, a negative result an error; either way
            // the chunk can no longer be completed.
            if (n <= 0)
                return false;
            m_end += size_t(n);
        }
        return true;
    }

    int m_fd = -1;
    std::vector<uint8_t> m_buffer;
    // The bytes from m_begin up to m_end are received but not yet used.
    size_t m_begin = 0;
    size_t m_end = 0;
};

// Decodes a Read response body with the stack's decoder, as any client must.
bool decodeReadResponse(const Bytes& body, OpcUa_Int32 expected)
{
    OpcUa_InputStream* stream = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_Handle handle = nullptr;
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* message = nullptr;
    bool ok = false;
    if (OpcUa_IsGood(OpcUa_MemoryStream_CreateReadable(body.data(), OpcUa_UInt32(body.size()), 0, &stream)) &&
        OpcUa_IsGood(OpcUa_BinaryDecoder_Create(&decoder)) &&
        OpcUa_IsGood(decoder->Open(decoder, stream, &context, &handle)))
    {
        // Open hands out the decoder for this message as a handle: the message is read through
        // that one, and the original decoder closes it.
        auto* open = static_cast<OpcUa_Decoder*>(handle);
        // Each known type has a single descriptor, so comparing addresses identifies the response.
        // The cast is reached only after that comparison holds.
        ok = OpcUa_IsGood(open->ReadMessage(open, &type, &message)) && type == &OpcUa_ReadResponse_EncodeableType &&
             static_cast<OpcUa_ReadResponse*>(message)->NoOfResults == expected;
        // Freed even if the type or count was wrong. Building and releasing the message are both
        // part of the measured cost, as they are for a client.
        if (message)
            OpcUa_EncodeableObject_Delete(type, &message);
        OpcUa_Decoder_Close(decoder, &handle);
    }
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_Stream_Delete(&stream);
    OpcUa_MessageContext_Clear(&context);
    return ok;
}

// ---------------------------------------------------------------- measuring

struct Sample
{
    Clock::time_point at;
    // Covers the whole process, so the work of the SDK's own threads is included in the figures.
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
    // Read last, so in the sample before a round the time of the other readings stays outside the
    // interval.
    s.at = Clock::now();
    return s;
}

double micros(const timeval& tv)
{
    return tv.tv_sec * 1e6 + tv.tv_usec;
}

// Per call figures of a round; best() keeps the lowest of each over the rounds (the walk).
struct Figures
{
    double wallUs = 0, cpuUs = 0, allocations = 0, copied = 0, voluntary = 0, involuntary = 0;
    long calls = 0;
};

// Divides the difference of two samples by the calls between them: 250 ms over 5000 calls are 50
// us each. calls must be above 0; main() turns away other values from the command line.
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

// Takes the minimum of each field separately, so the result can mix figures of different rounds.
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
        // Goes round the list of nodes: 10,000 entries over ten nodes read each one 1000 times.
        // The namespace stays at the 0 of a fresh id, where the standard nodes live.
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
    // The settings and containers are built before this sample and reused by all calls of the
    // round, so their construction is not counted.
    a = sample();
    // Stops at the first failed call. The second sample is still taken, but the caller drops the
    // round when the result is false.
    for (long i = 0; i < calls && ok; ++i)
        ok = session.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics).isGood() &&
             values.length() == ids.length();
    b = sample();
    return ok;
}

// The median of each figure over the rounds.
Figures median(std::vector<Figures> rounds)
{
    // Needs at least one round. Starting from the first one carries over the call count, which has
    // no median of its own.
    Figures m = rounds.front();
    auto mid = [&rounds](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : rounds)
            v.push_back(f.*field);
        std::sort(v.begin(), v.end());
        // For 40, 41, 42, 43, 60 the result is 42, so one slow round has no pull; for the four
        // values 40, 41, 43, 60 it is the mean of the middle two, again 42.
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    for (double Figures::*field : {&Figures::wallUs, &Figures::cpuUs, &Figures::allocations, &Figures::copied,
                                   &Figures::voluntary, &Figures::involuntary})
        m.*field = mid(field);
    return m;
}

__attribute__((noinline)) bool measuredFloor(Floor& floor, const Bytes& request, OpcUa_Int32 count, bool decode,
                                             long calls, Sample& a, Sample& b)
{
    Bytes body;
    // Reserves 1 MiB ahead of the first sample, so that responses up to that size cause no
    // allocations for the body within the round.
    body.reserve(1 << 20);
    bool ok = true;
    a = sample();
    // Without decoding, no body is collected: the chunks are received and stepped over, which
    // leaves just the socket work.
    for (long i = 0; i < calls && ok; ++i)
        ok = floor.exchange(request, decode ? &body : nullptr) && (!decode || decodeReadResponse(body, count));
    b = sample();
    return ok;
}

// The figures of one kind of call, a round at a time.
struct Series
{
    // Used as the printed label, in error messages and as the name of the callgrind dump.
    std::string what;
    long calls = 0;
    std::vector<Figures> rounds;
    Figures result() const { return median(rounds); }
};

// Adds a round only if all its calls succeeded, so the medians are taken over complete rounds.
bool sdkRound(UaSession& session, Series& series, const UaReadValueIds& ids)
{
    Sample a, b;
    if (!measuredReads(session, ids, series.calls, a, b))
    {
        std::fprintf(stderr, "bench_sdk_roundtrip: %s failed\n", series.what.c_str());
        return false;
    }
    series.rounds.push_back(perCall(a, b, series.calls));
    CALLGRIND_DUMP_STATS_AT(series.what.c_str());
    return true;
}

// Counterpart of sdkRound() for the bare socket. With the same number of calls and the same
// division, the two series can be set against each other.
bool floorRound(Floor& floor, Series& series, const Bytes& request, OpcUa_Int32 count, bool decode)
{
    Sample a, b;
    if (!measuredFloor(floor, request, count, decode, series.calls, a, b))
    {
        std::fprintf(stderr, "bench_sdk_roundtrip: %s failed\n", series.what.c_str());
        return false;
    }
    series.rounds.push_back(perCall(a, b, series.calls));
    CALLGRIND_DUMP_STATS_AT(series.what.c_str());
    return true;
}

void report(const Series& series)
{
    print(series.what.c_str(), series.result());
}

bool readFile(const std::string& path, Bytes& into)
{
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    into.clear();
    uint8_t block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof(block), in)) > 0)
        into.insert(into.end(), block, block + n);
    std::fclose(in);
    // An empty recording counts as a failure: sent to the responder it would bring no answer, and
    // the floor would wait for one.
    return !into.empty();
}

const char* verdict(double ratio, double goal)
{
    return ratio <= goal ? "met" : "NOT met";
}

// Ten standard server nodes, repeated to fill the large request; reads() passes their number as a
// plain 10, so a change of this list must be made there too.
const OpcUa_UInt32 kServerNodes[] = {2255, 2256, 2258, 2259, 2254, 2262, 2263, 2264, 2261, 2260};
constexpr OpcUa_Int32 kManyNodes = 10000;

// The SDK's Reads; against the responder (recordDir set) the floor's rounds alternate with them.
bool reads(const std::string& url, const char* name, long singleCalls, int rounds, const std::string& recordDir)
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
    UaReadValueIds many = readIds(kManyNodes, kServerNodes, 10);
    const std::string prefix = std::string(name) + ": Read of ";
    // 200 calls, more than the 100 after which the responder records the single Read, so the
    // request file exists when the warm-up is over.
    Series warmUp{prefix + "1 (warm-up)", 200, {}};
    Series sdkOne{prefix + "1", singleCalls, {}};
    Series sdkMany{prefix + std::to_string(kManyNodes), 7, {}};
    Series floorOne{"floor: Read of 1", singleCalls, {}};
    Series floorMany{"floor: Read of " + std::to_string(kManyNodes), 7, {}};
    Series decodedMany{"floor + decode: Read of " + std::to_string(kManyNodes), 7, {}};
    Series warmUpMany{prefix + std::to_string(kManyNodes) + " (warm-up)", 1, {}};
    // Has to run before the floor starts: these two rounds make the responder write the request
    // files that the floor replays.
    bool ok = sdkRound(session, warmUp, one) && sdkRound(session, warmUpMany, many);
    Floor floor;
    Bytes requestOne, requestMany;
    const bool withFloor = !recordDir.empty();
    if (ok && withFloor)
    {
        // Loads the recordings, connects, then runs one round of each size. The floor's connection
        // has a responder process of its own, which encodes its prepared responses in these
        // rounds; they are dropped below so that this cost does not reach the medians.
        ok = readFile(recordDir + "/read-1", requestOne) &&
             readFile(recordDir + "/read-" + std::to_string(kManyNodes), requestMany) && floor.connect(url) &&
             floorRound(floor, floorOne, requestOne, 1, false) && floorRound(floor, floorMany, requestMany, kManyNodes, true);
        if (!ok)
            std::fprintf(stderr, "bench_sdk_roundtrip: the floor did not start\n");
        floorOne.rounds.clear();
        floorMany.rounds.clear();
    }
    // SDK and floor take turns within each round, so a change in the machine's load meets both and
    // disturbs their ratio less than two separate blocks would.
    for (int round = 0; ok && round < rounds; ++round)
    {
        ok = sdkRound(session, sdkOne, one) && sdkRound(session, sdkMany, many);
        if (ok && withFloor)
            ok = floorRound(floor, floorOne, requestOne, 1, false) &&
                 floorRound(floor, floorMany, requestMany, kManyNodes, false) &&
                 floorRound(floor, decodedMany, requestMany, kManyNodes, true);
    }
    // Comes before the test of ok, so the session is closed after a failed round as well.
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    if (!ok)
        return false;
    report(warmUp);
    report(sdkOne);
    report(sdkMany);
    if (!withFloor)
        return true;
    report(floorOne);
    report(floorMany);
    report(decodedMany);
    const Figures s1 = sdkOne.result(), f1 = floorOne.result();
    const Figures sm = sdkMany.result(), fm = floorMany.result(), dm = decodedMany.result();
    const double wall1 = s1.wallUs / f1.wallUs;
    // The large Read is held against floor plus decode, because any client has to decode 10,000
    // values; the single Read is held against the bare floor.
    const double wallMany = sm.wallUs / dm.wallUs;
    std::printf("against the floor (median of %d rounds, alternating):\n", rounds);
    std::printf("  single Read: wall %.2fx the floor (goal <= 1.5x: %s), CPU %.2fx the floor; %.1f us beyond it\n",
                wall1, verdict(wall1, 1.5), s1.cpuUs / f1.cpuUs, s1.wallUs - f1.wallUs);
    std::printf("  allocations per single Read: %.1f (the floor's: %.1f)\n", s1.allocations, f1.allocations);
    std::printf("  allocations per Read of %d: %.1f (the floor plus decode: %.1f, its stream, decoder, response and "
                "array included)\n",
                kManyNodes, sm.allocations, dm.allocations);
    std::printf("  Read of %d: wall %.2fx the floor plus decode (goal <= 1.3x: %s), %.2fx the floor; CPU %.2fx the "
                "floor plus decode\n",
                kManyNodes, wallMany, verdict(wallMany, 1.3), sm.wallUs / fm.wallUs, sm.cpuUs / dm.cpuUs);
    // Microseconds per call become nanoseconds per value: a difference of 5000 us over 10,000
    // values is 500 ns each.
    std::printf("  Read of %d beyond the floor: %.0f ns per value wall (decode alone %.0f ns), %.0f ns CPU\n",
                kManyNodes, (sm.wallUs - fm.wallUs) * 1000 / kManyNodes, (dm.wallUs - fm.wallUs) * 1000 / kManyNodes,
                (sm.cpuUs - fm.cpuUs) * 1000 / kManyNodes);
    return true;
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
    // Sums whole microseconds in tv_usec and leaves tv_sec at 0, so the field may pass one
    // million; fill() below reads it as a plain total.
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
        // The id of the previous node is released before the next is copied in. This happens
        // between the two measured intervals, so neither call is charged for it.
        OpcUa_NodeId_Clear(&ids[0].NodeId);
        node.copyOut(&ids[0].NodeId);
        readStart = sample();
        // Skipped after a failed Browse, so the single test below covers both calls.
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
        // Turns the sums into averages per node: 60,000,000 ns over 1000 nodes are 60 us. The list
        // must not be empty, which walk() ensures by requiring 1000 nodes.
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
    // Finds the test server's namespace by its URI, as the index is up to the server; ns remains 0
    // if the URI is not in the table.
    for (OpcUa_UInt32 i = 0; i < table.length(); i++)
        if (UaString(&table[i]) == UaString(TestServer::kNamespaceUri))
            ns = (OpcUa_UInt16)i;
    ServiceSettings settings;
    settings.CallTimeout = 60000;
    BrowseParameters parameters;
    // Sets no limit of the client's own on the references per reply. The server may still split
    // them, which the loop below handles.
    parameters.maxReferencesToReturn = 0;
    UaByteString continuation;
    UaReferenceDescriptions references;
    std::vector<UaNodeId> nodes;
    status = session.browse(settings, UaNodeId(UaString("Walk"), ns), parameters, continuation, references);
    while (status.isGood())
    {
        // The ids are copied out at once, because the next browseNext() call fills the same
        // references again.
        for (OpcUa_UInt32 i = 0; i < references.length(); i++)
            nodes.push_back(UaNodeId(references[i].NodeId.NodeId));
        // An empty continuation point means that the server has no more references to give.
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
    // Three rounds whatever the command line says; its count applies to the Reads above, and here
    // the best round counts instead of the median.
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
    // Each node takes two calls, hence 2e6: with 60 us for the Browse and 40 us for the Read, 100
    // us hold two calls, which is 20,000 calls per second.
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
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    // atol and atoi give 0 for text that is no number, so such arguments end up here as well. The
    // exit code 2 sets wrong usage apart from a failed run, which returns 1.
    if ((what != "all" && what != "responder" && what != "server") || singleCalls <= 0 || rounds <= 0)
    {
        std::fprintf(stderr, "usage: bench_sdk_roundtrip [responder|server|all] [single-read calls] [rounds]\n");
        return 2;
    }
    std::string responderUrl;
    pid_t responder = -1;
    // An array and not a pointer to a literal, because mkdtemp writes the directory's final name
    // over the X characters.
    char recordDir[] = "/tmp/kestrova-roundtrip-XXXXXX";
    if (what != "server")
    {
        // forked before any thread runs
        if (!::mkdtemp(recordDir) || (responder = startResponder(responderUrl, recordDir)) < 0)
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
    std::printf("per call, median of %d rounds; CPU and switches: getrusage(RUSAGE_SELF) of the client process (all its "
                "threads);\ncopied: bytes the channel's receive path copied\n", rounds);
    bool ok = true;
    // The pid stays at -1 when only the test server was asked for, so this block and its clean-up
    // are skipped.
    if (responder > 0)
    {
        std::printf("loopback responder (prepared responses), the SDK and the floor:\n");
        ok = reads(responderUrl, "responder", singleCalls, rounds, recordDir);
        ::kill(responder, SIGTERM);
        ::waitpid(responder, nullptr, 0);
        // Removes the two recordings by name, as rmdir accepts only an empty directory. If a run
        // ended before a file was written, its unlink fails without further effect.
        for (const char* file : {"/read-1", "/read-10000"})
            ::unlink((std::string(recordDir) + file).c_str());
        ::rmdir(recordDir);
    }
    // Not started if the responder's part failed: ok stays false and the program returns 1.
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
        // The empty directory name turns the floor off, since this server records no requests to
        // replay. The walk runs only if the Reads succeeded.
        ok = reads(server->endpointUrl(), "server", singleCalls, rounds, std::string()) && walk(server->endpointUrl());
        server->stop();
    }
    UaStackSetup::cleanup();
    return ok ? 0 : 1;
}
