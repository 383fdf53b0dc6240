// libFuzzer entry for what the client channel reads from a server, without a server: the bytes
// wait in a socket pair and the channel's own receive steps read them in the calling thread (no
// connection set-up, no threads), so a run takes microseconds. The first byte picks the step:
// 0 the Acknowledge after our Hello, 1 a ReverseHello, 2 the chunks answering OpenSecureChannel
// (request id 1, request handle 0), 3 the chunks answering a request on an open channel (channel
// 7, token 1, request id 2, request handle 2); the answer's body is then decoded as a response.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <opcua.h>
#include <opcua_clientapi.h>

#include "channel/opcua_channel_int.h"

namespace {

const OpcUa_CharA* const Url = "opc.tcp://127.0.0.1:4840/fuzz";

// A socket pair whose peer side (fds[1]) has sent the bytes and then ended its sending; it
// still takes what our side sends. False on failure.
bool peerSending(const uint8_t* data, size_t size, int fds[2])
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    while (size > 0) {
        ssize_t n = ::send(fds[1], data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;  // what does not fit in the pair's buffer is left out
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    return true;
}

void readAnswer(OpcUa_ChannelImpl* ch, int fd, bool open)
{
    OpcUa_ChannelConnection_Prepare(ch, OpcUa_ChannelState_Open, nullptr, nullptr, &OpcUa_ChannelSecurity_None,
                                    600000, 1000);
    ch->Fd = fd;
    ch->Sizes.SendChunkSize = 65536;
    ch->Sizes.ReceiveChunkSize = 65536;
    ch->Sizes.ReceiveMaxMessageSize = 1u << 20;
    ch->Sizes.ReceiveMaxChunkCount = 64;
    if (OpcUa_IsBad(OpcUa_ChannelConnection_StartReceive(ch)))
        return;
    if (!open) {
        ch->SecureChannelId = 7;
        ch->TokenId = 1;
    }
    OpcUa_Pending p;
    OpcUa_ChannelRequests_InitSync(ch, &p, open ? 0 : 2);
    p.RequestId = open ? 1 : 2;
    OpcUa_P_Lock_Enter(&ch->Lock);
    OpcUa_ChannelRequests_Add(ch, &p);
    OpcUa_P_Lock_Leave(&ch->Lock);
    OpcUa_StatusCode status = OpcUa_Good;
    // Every chunk is at least 12 bytes: the loop ends.
    while (OpcUa_IsGood(status) && !p.Done)
        status = OpcUa_ChannelConnection_ReadChunk(ch, OpcUa_P_GetTickCount() + 1000);
    OpcUa_P_Lock_Enter(&ch->Lock);
    if (!p.Done)
        OpcUa_ChannelRequests_Unlink(ch, &p);
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (p.Done && OpcUa_IsGood(p.Status)) {
        OpcUa_Void* response = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        if (OpcUa_IsGood(OpcUa_Channel_DecodeResponse(ch, &p, &response, &type)) && response) {
            type->Clear(response);
            OpcUa_Memory_Free(response);
        }
    }
    OpcUa_ChannelRequests_FreeBody(&p);
    OpcUa_ChannelConnection_StopReceive(ch);
    ch->Fd = -1;
    ch->State = OpcUa_ChannelState_Idle;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OpcUa_P_Initialize();
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStub_InitConfiguration(&config);
    OpcUa_ProxyStub_Initialize(&config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int step = data[0] % 4;
    int fds[2];
    if (!peerSending(data + 1, size - 1, fds))
        return 0;
    const int fd = fds[0];
    if (step == 0) {
        OpcUa_TcpLimits limits = {65536, 65536, 1u << 24, 0};
        OpcUa_TcpNegotiated agreed;
        OpcUa_Tcp_Hello(fd, Url, &limits, OpcUa_P_GetTickCount() + 1000, &agreed);
    } else if (step == 1) {
        OpcUa_String serverUri;
        OpcUa_String endpointUrl;
        OpcUa_String_Initialize(&serverUri);
        OpcUa_String_Initialize(&endpointUrl);
        OpcUa_Tcp_ReceiveReverseHello(fd, OpcUa_P_GetTickCount() + 1000, &serverUri, &endpointUrl);
        OpcUa_String_Clear(&serverUri);
        OpcUa_String_Clear(&endpointUrl);
    } else {
        OpcUa_Channel channel = nullptr;
        if (OpcUa_IsGood(OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary))) {
            readAnswer(reinterpret_cast<OpcUa_ChannelImpl*>(channel), fd, step == 2);
            OpcUa_Channel_Delete(&channel);
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
