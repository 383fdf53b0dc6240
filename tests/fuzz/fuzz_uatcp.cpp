// libFuzzer entry for the client channel's UA-TCP receive path: message and chunk headers, the
// secure conversation headers, sequence numbers, chunk assembly and the decoding of the answer.
// The input is what a server sends on a loopback connection. Its first byte picks where the
// fuzzed bytes go: 0 in place of the Acknowledge, 1 in place of the OpenSecureChannel response
// (after a good Acknowledge), 2 as the answer to a Read (after a good Acknowledge and
// OpenSecureChannel response: channel 7, token 1, the server's next sequence number 2, the Read's
// request id 2). The server side closes its end after the bytes, so every run ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <opcua.h>
#include <opcua_clientapi.h>

namespace {

using Bytes = std::vector<uint8_t>;

int s_listen = -1;
std::string s_url;

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool readAll(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void sendAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        p += r;
        n -= static_cast<size_t>(r);
    }
}

// One message of the client; empty when the connection ended.
Bytes readMessage(int fd)
{
    uint8_t header[8];
    if (!readAll(fd, header, 8))
        return {};
    uint32_t size = get32(header + 4);
    if (size < 8 || size > (1u << 24))
        return {};
    Bytes m(header, header + 8);
    m.resize(size);
    if (!readAll(fd, m.data() + 8, size - 8))
        return {};
    return m;
}

Bytes frame(const char* type, const Bytes& body)
{
    Bytes m(type, type + 4);
    put32(m, static_cast<uint32_t>(body.size() + 8));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes acknowledge()
{
    Bytes b;
    put32(b, 0);
    put32(b, 65536);
    put32(b, 65536);
    put32(b, 1 << 20);
    put32(b, 64);
    return frame("ACKF", b);
}

// The answer to the OpenSecureChannel request m (policy None): channel 7, token 1, sequence 1.
Bytes openResponse(const Bytes& m)
{
    if (m.size() < 16 || std::memcmp(m.data(), "OPNF", 4) != 0)
        return {};
    size_t p = 12;
    uint32_t uriLength = get32(&m[p]);
    p += 4 + uriLength + 8;  // policy, no certificate, no thumbprint
    if (p + 8 > m.size())
        return {};
    uint32_t requestId = get32(&m[p + 4]);
    static const char policy[] = "http://opcfoundation.org/UA/SecurityPolicy#None";
    Bytes b;
    put32(b, 7);
    put32(b, sizeof(policy) - 1);
    b.insert(b.end(), policy, policy + sizeof(policy) - 1);
    put32(b, 0xFFFFFFFFu);
    put32(b, 0xFFFFFFFFu);
    put32(b, 1);
    put32(b, requestId);
    b.insert(b.end(), {0x01, 0x00, 0xC1, 0x01});  // OpenSecureChannelResponse
    b.insert(b.end(), 8, 0);                      // timestamp
    put32(b, 0);                                  // request handle
    put32(b, 0);                                  // service result
    b.push_back(0);                               // diagnostics
    put32(b, 0);                                  // string table
    b.insert(b.end(), {0, 0, 0});                 // additional header
    put32(b, 0);                                  // protocol version
    put32(b, 7);                                  // channel
    put32(b, 1);                                  // token
    b.insert(b.end(), 8, 0);                      // created at
    put32(b, 600000);                             // revised lifetime
    put32(b, 0xFFFFFFFFu);                        // nonce
    return frame("OPNF", b);
}

// The server side of one run.
void serve(int stage, const uint8_t* data, size_t size)
{
    pollfd pfd{s_listen, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0)
        return;
    int fd = ::accept(s_listen, nullptr, nullptr);
    if (fd < 0)
        return;
    bool ok = !readMessage(fd).empty();  // Hello
    if (ok && stage >= 1) {
        Bytes ack = acknowledge();
        sendAll(fd, ack.data(), ack.size());
        Bytes open = openResponse(readMessage(fd));
        ok = !open.empty();
        if (ok && stage >= 2) {
            sendAll(fd, open.data(), open.size());
            ok = !readMessage(fd).empty();  // the Read
        }
    }
    if (ok)
        sendAll(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    // Keep the connection until the client has read everything and closed.
    uint8_t sink[4096];
    while (::recv(fd, sink, sizeof(sink), 0) > 0) {
    }
    ::close(fd);
}

void readOnce(OpcUa_Channel channel)
{
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    header.TimeoutHint = 10000;
    OpcUa_ReadValueId node;
    OpcUa_ReadValueId_Initialize(&node);
    node.NodeId.Identifier.Numeric = 2255;
    node.AttributeId = 13;
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 resultCount = 0, diagnosticCount = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    OpcUa_ClientApi_Read(channel, &header, 0.0, OpcUa_TimestampsToReturn_Both, 1, &node, &response, &resultCount,
                         &results, &diagnosticCount, &diagnostics);
    for (OpcUa_Int32 i = 0; results && i < resultCount; ++i)
        OpcUa_DataValue_Clear(&results[i]);
    for (OpcUa_Int32 i = 0; diagnostics && i < diagnosticCount; ++i)
        OpcUa_DiagnosticInfo_Clear(&diagnostics[i]);
    OpcUa_Memory_Free(results);
    OpcUa_Memory_Free(diagnostics);
    OpcUa_ResponseHeader_Clear(&response);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OpcUa_P_Initialize();
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStub_InitConfiguration(&config);
    OpcUa_ProxyStub_Initialize(&config);

    s_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (s_listen < 0 || ::bind(s_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(s_listen, 4) != 0 || ::getsockname(s_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        __builtin_trap();
    s_url = "opc.tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/fuzz";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int stage = data[0] % 3;
    std::thread server(serve, stage, data + 1, size - 1);

    OpcUa_Channel channel = nullptr;
    OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary);
    OpcUa_String policy = OpcUa_String_FromCString(const_cast<OpcUa_CharA*>(OpcUa_SecurityPolicy_None));
    OpcUa_StatusCode status = OpcUa_Channel_Connect(channel, s_url.c_str(), OpcUa_TransportProfile_UaTcp, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, &policy, 600000,
                                                    OpcUa_MessageSecurityMode_None, nullptr, nullptr, 10000);
    if (OpcUa_IsGood(status)) {
        readOnce(channel);
        OpcUa_Channel_Disconnect(channel);
    }
    OpcUa_Channel_Delete(&channel);
    server.join();
    return 0;
}
