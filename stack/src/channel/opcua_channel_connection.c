/* The connection of a client channel: UA-TCP set-up, chunks out and in, loss and teardown. */
#include "opcua_channel_int.h"

#include "opcua_proxystub.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

OpcUa_Void OpcUa_ChannelConnection_Lost(OpcUa_ChannelImpl* ch, OpcUa_StatusCode uStatus)
{
    OpcUa_Boolean wasOpen;
    OpcUa_StatusCode cause = OpcUa_IsBad(uStatus) ? uStatus : OpcUa_BadConnectionClosed;
    OpcUa_P_Lock_Enter(&ch->Lock);
    if (ch->State != OpcUa_ChannelState_Open && ch->State != OpcUa_ChannelState_Connecting)
    {
        OpcUa_P_Lock_Leave(&ch->Lock);
        return;
    }
    wasOpen = ch->State == OpcUa_ChannelState_Open;
    ch->State = OpcUa_ChannelState_Closed;
    ch->CloseStatus = cause;
    /* the waiting calls learn why: a protocol violation, the server's Error message, the end
       of the stream; a response that failed its security checks is never delivered */
    OpcUa_ChannelRequests_FailAll(ch, ch->UserClosing ? OpcUa_BadSecureChannelClosed : cause);
    if (wasOpen && !ch->UserClosing)
        OpcUa_Channel_QueueEvent(ch, eOpcUa_Channel_Event_Disconnected, cause, OpcUa_Null);
    OpcUa_P_Cond_Broadcast(&ch->Cond);
    OpcUa_P_Cond_Signal(&ch->ReaderCond);
    OpcUa_Socket_Shutdown(ch->Fd); /* under the lock: the socket cannot be closed meanwhile */
    OpcUa_P_Lock_Leave(&ch->Lock);
}

/* ------------------------------------------------------------------ sending */

static OpcUa_UInt32 opcua_next_sequence(OpcUa_ChannelImpl* ch)
{
    OpcUa_UInt32 n = ch->NextSequenceNumber;
    ch->NextSequenceNumber = n >= OPCUA_SEQUENCE_WRAP ? 1u : n + 1u;
    return n;
}

/* A time-out before the first byte leaves the connection usable; a failure after it breaks it. */
OpcUa_StatusCode OpcUa_ChannelConnection_Send(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nMessageType, OpcUa_UInt32 nRequestId,
                                              const OpcUa_Byte* pBody, OpcUa_UInt32 nBodyLength, OpcUa_UInt64 nDeadline)
{
    OpcUa_Boolean asymmetric = nMessageType == OPCUA_MSG_OPN;
    OpcUa_Boolean plain = !asymmetric && ch->Security == &OpcUa_ChannelSecurity_None;
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_UInt32 headerSize;
    OpcUa_UInt32 maxBody;
    OpcUa_UInt32 chunkCount;
    OpcUa_UInt32 offset = 0;
    OpcUa_UInt32 channelId;
    OpcUa_UInt32 tokenId;
    OpcUa_UInt32 chunkSize;
    OpcUa_UInt32 maxChunks;
    OpcUa_UInt32 maxMessage;
    OpcUa_Boolean anySent = OpcUa_False;
    int fd;

    if (OpcUa_IsBad(OpcUa_P_Lock_EnterUntil(&ch->SendLock, nDeadline)))
        return OpcUa_BadTimeout;

    OpcUa_P_Lock_Enter(&ch->Lock);
    if (ch->State != OpcUa_ChannelState_Open &&
        !(ch->State == OpcUa_ChannelState_Connecting && nMessageType == OPCUA_MSG_OPN))
    {
        status = ch->UserClosing || ch->State == OpcUa_ChannelState_Idle ? OpcUa_BadSecureChannelClosed
                                                                         : OpcUa_BadConnectionClosed;
        OpcUa_P_Lock_Leave(&ch->Lock);
        OpcUa_P_Lock_Leave(&ch->SendLock);
        return status;
    }
    channelId = ch->SecureChannelId;
    tokenId = ch->TokenId;
    fd = ch->Fd;
    chunkSize = ch->Sizes.SendChunkSize;
    maxChunks = ch->Sizes.SendMaxChunkCount;
    maxMessage = ch->Sizes.SendMaxMessageSize;
    OpcUa_P_Lock_Leave(&ch->Lock);

    if (asymmetric)
        headerSize = 12u + 4u + (OpcUa_UInt32)strlen(ch->Security->PolicyUri) + ch->Security->AsymmetricHeaderSize(&ch->Crypto);
    else
        headerSize = 16u; /* message header, channel id, token id */
    maxBody = OpcUa_ChannelSecurity_MaxBodySize(ch->Security, &ch->Crypto, asymmetric, chunkSize, headerSize);
    if (maxBody == 0)
    {
        OpcUa_P_Lock_Leave(&ch->SendLock);
        return OpcUa_BadTcpInternalError;
    }
    chunkCount = nBodyLength == 0 ? 1u : (nBodyLength + maxBody - 1u) / maxBody;
    if ((maxMessage != 0 && nBodyLength > maxMessage) || (maxChunks != 0 && chunkCount > maxChunks) ||
        (asymmetric && chunkCount > 1))
    {
        OpcUa_P_Lock_Leave(&ch->SendLock);
        return OpcUa_BadRequestTooLarge;
    }

    for (OpcUa_UInt32 i = 0; i < chunkCount; ++i)
    {
        OpcUa_UInt32 part = nBodyLength - offset < maxBody ? nBodyLength - offset : maxBody;
        OpcUa_WireWriter w = { ch->SendBuffer, chunkSize, 0, OpcUa_False };
        OpcUa_UInt32 securedOffset;
        OpcUa_UInt32 length;
        OpcUa_UInt32 sent = 0;

        OpcUa_Wire_WriteUInt32(&w, nMessageType | ((OpcUa_UInt32)(i + 1 == chunkCount ? 'F' : 'C') << 24));
        OpcUa_Wire_WriteUInt32(&w, 0); /* size, set by the security hook */
        OpcUa_Wire_WriteUInt32(&w, channelId);
        if (asymmetric)
        {
            OpcUa_UInt32 uriLength = (OpcUa_UInt32)strlen(ch->Security->PolicyUri);
            OpcUa_Wire_WriteLString(&w, ch->Security->PolicyUri, (OpcUa_Int32)uriLength);
            ch->Security->WriteAsymmetricHeader(&ch->Crypto, &w);
        }
        else
        {
            OpcUa_Wire_WriteUInt32(&w, tokenId);
        }
        securedOffset = w.Pos;
        OpcUa_Wire_WriteUInt32(&w, opcua_next_sequence(ch));
        OpcUa_Wire_WriteUInt32(&w, nRequestId);
        if (plain)
        {
            /* nothing to pad, sign or encrypt: the body goes out from where it lies */
            if (w.Failed || w.Pos + part > chunkSize)
            {
                status = OpcUa_BadInternalError;
                break;
            }
            OpcUa_Wire_PutUInt32(ch->SendBuffer + 4, w.Pos + part);
            status = OpcUa_Socket_SendAll2(fd, ch->SendBuffer, w.Pos, pBody + offset, part, nDeadline, &sent);
        }
        else
        {
            OpcUa_Wire_WriteBytes(&w, pBody + offset, part);
            if (w.Failed)
            {
                status = OpcUa_BadInternalError;
                break;
            }
            length = w.Pos;
            status = ch->Security->Secure(&ch->Crypto, asymmetric, ch->SendBuffer, securedOffset, &length, chunkSize);
            if (OpcUa_IsBad(status))
                break;
            status = OpcUa_Socket_SendAll(fd, ch->SendBuffer, length, nDeadline, &sent);
        }
        if (sent > 0)
            anySent = OpcUa_True;
        if (OpcUa_IsBad(status))
            break;
        offset += part;
    }
    OpcUa_P_Lock_Leave(&ch->SendLock);

    if (OpcUa_IsBad(status) && anySent)
    {
        /* a message cut short cannot be taken back: the stream is broken */
        OpcUa_ChannelConnection_Lost(ch, OpcUa_BadConnectionClosed);
        return OpcUa_BadConnectionClosed;
    }
    if (status == OpcUa_BadConnectionClosed)
        OpcUa_ChannelConnection_Lost(ch, OpcUa_BadConnectionClosed);
    return status;
}

/* ------------------------------------------------------------------ receiving */

/* Waits until the socket has bytes, the connection ended or nDeadline (0: none) passed. */
static OpcUa_StatusCode opcua_wait_readable(int fd, OpcUa_UInt64 nDeadline)
{
    struct pollfd pfd;
    int r;
    for (;;)
    {
        int wait = -1;
        if (nDeadline != 0)
        {
            OpcUa_UInt64 now = OpcUa_P_GetTickCount();
            if (now >= nDeadline)
                return OpcUa_BadTimeout;
            wait = nDeadline - now > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)(nDeadline - now);
        }
        pfd.fd = fd;
        pfd.events = POLLIN;
        pfd.revents = 0;
        r = poll(&pfd, 1, wait);
        if (r > 0)
            return (pfd.revents & POLLNVAL) ? OpcUa_BadConnectionClosed : OpcUa_Good;
        if (r == 0)
            return OpcUa_BadTimeout;
        if (errno != EINTR)
            return OpcUa_BadConnectionClosed;
    }
}

/* A receive block holds two chunks of the largest size at least. A chunk never spans two
   blocks: a chunk starts in a block only at an offset where one of the largest size fits, and
   a read past that offset takes no more than the rest of the chunk that started before it. So
   when a block is used up, nothing of the next chunk is in it, and the block can go to the
   responses whose bodies lie in it while reading goes on in a new one. */
OpcUa_StatusCode OpcUa_ChannelConnection_StartReceive(OpcUa_ChannelImpl* ch)
{
    OpcUa_UInt64 capacity = (OpcUa_UInt64)ch->Sizes.ReceiveChunkSize * 2u;
    if (ch->Receive != OpcUa_Null)
        return OpcUa_Good;
    if (capacity > 0x7FFFFFFFu)
        return OpcUa_BadOutOfMemory;
    ch->Receive = OpcUa_ReceiveBlock_New((OpcUa_UInt32)capacity);
    ch->ReceiveFill = 0;
    ch->ReceiveStart = 0;
    ch->ReceiveMore = OpcUa_False;
    return ch->Receive != OpcUa_Null ? OpcUa_Good : OpcUa_BadOutOfMemory;
}

OpcUa_Void OpcUa_ChannelConnection_StopReceive(OpcUa_ChannelImpl* ch)
{
    OpcUa_ReceiveBlock_Release(ch->Receive);
    OpcUa_ChannelRequests_FreeSpares(ch);
    ch->Receive = OpcUa_Null;
    ch->ReceiveFill = 0;
    ch->ReceiveStart = 0;
    ch->ReceiveMore = OpcUa_False;
}

/* True when no response body lies in the block any more (only the read side holds it). */
static OpcUa_Boolean opcua_block_unused(OpcUa_ReceiveBlock* pBlock)
{
    return __atomic_load_n(&pBlock->Refs, __ATOMIC_ACQUIRE) == 1u;
}

OpcUa_StatusCode OpcUa_ChannelConnection_ReadChunk(OpcUa_ChannelImpl* ch, OpcUa_UInt64 nDeadline)
{
    if (ch->Receive == OpcUa_Null)
        return OpcUa_BadInvalidState;
    for (;;)
    {
        /* the chunks not handled yet are Data[ReceiveStart, ReceiveFill) */
        OpcUa_ReceiveBlock* block = ch->Receive;
        OpcUa_Byte* chunk = block->Data + ch->ReceiveStart;
        OpcUa_UInt32 available = ch->ReceiveFill - ch->ReceiveStart;
        OpcUa_UInt32 lastStart = block->Capacity - ch->Sizes.ReceiveChunkSize; /* a chunk may start up to here */
        OpcUa_UInt32 limit;
        if (available >= OPCUA_TCP_HEADER_SIZE)
        {
            OpcUa_UInt32 size = OpcUa_Wire_GetUInt32(chunk + 4);
            if (size > ch->Sizes.ReceiveChunkSize)
                return OpcUa_BadTcpMessageTooLarge;
            if (size < OPCUA_TCP_HEADER_SIZE + 4u)
                return OpcUa_BadDecodingError;
            if (available >= size)
            {
                OpcUa_StatusCode status;
                if ((OpcUa_Wire_GetUInt32(chunk) & 0x00FFFFFFu) == OPCUA_MSG_ERR)
                    status = OpcUa_Tcp_ParseError(chunk + 8, size - 8); /* the server's reason */
                else
                    status = OpcUa_ChannelSecure_ProcessChunk(ch, chunk, size);
                ch->ReceiveStart += size;
                return status;
            }
        }
        if (available == 0)
        {
            if (opcua_block_unused(block))
            {
                ch->ReceiveStart = ch->ReceiveFill = 0; /* read from the front again */
            }
            else if (ch->ReceiveStart > lastStart)
            {
                /* used up, and bodies still lie in it: they keep it, reading goes on in a new one */
                OpcUa_ReceiveBlock* fresh = OpcUa_ChannelRequests_TakeBlock(ch, block->Capacity);
                if (fresh == OpcUa_Null)
                    return OpcUa_BadOutOfMemory;
                OpcUa_ReceiveBlock_Release(block);
                block = ch->Receive = fresh;
                ch->ReceiveStart = ch->ReceiveFill = 0;
            }
        }
        /* bytes up to lastStart may begin a chunk; beyond it only the current chunk is read */
        limit = lastStart + 1u;
        if (available >= OPCUA_TCP_HEADER_SIZE)
        {
            OpcUa_UInt32 end = ch->ReceiveStart + OpcUa_Wire_GetUInt32(block->Data + ch->ReceiveStart + 4);
            if (end > limit)
                limit = end;
        }
        else if (ch->ReceiveStart + OPCUA_TCP_HEADER_SIZE > limit)
        {
            limit = ch->ReceiveStart + OPCUA_TCP_HEADER_SIZE;
        }
        {
            /* after a read that took all it asked for more is likely waiting: read it without
               waiting first (the wait only when nothing is there) */
            const OpcUa_UInt32 want = limit - ch->ReceiveFill;
            ssize_t n;
            if (ch->ReceiveMore)
            {
                if (nDeadline != 0 && OpcUa_P_GetTickCount() >= nDeadline)
                    return OpcUa_BadTimeout;
            }
            else
            {
                OpcUa_StatusCode status = opcua_wait_readable(ch->Fd, nDeadline);
                if (OpcUa_IsBad(status))
                    return status;
            }
            n = recv(ch->Fd, block->Data + ch->ReceiveFill, want, MSG_DONTWAIT);
            ch->ReceiveMore = n == (ssize_t)want;
            if (n > 0)
                ch->ReceiveFill += (OpcUa_UInt32)n;
            else if (n == 0)
                return OpcUa_BadConnectionClosed;
            else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return OpcUa_BadConnectionClosed;
        }
    }
}

/* ------------------------------------------------------------------ set-up and teardown */

OpcUa_Void OpcUa_ChannelConnection_Prepare(OpcUa_ChannelImpl* ch, OpcUa_ChannelState eState,
                                           OpcUa_Channel_PfnConnectionStateChanged* pfnCallback, OpcUa_Void* pCallbackData,
                                           const OpcUa_ChannelSecurity* pSecurity, OpcUa_Int32 nRequestedLifetime,
                                           OpcUa_UInt32 nNetworkTimeout)
{
    ch->State = eState;
    ch->Epoch++;
    ch->UserClosing = OpcUa_False;
    ch->CloseStatus = OpcUa_Good;
    ch->Callback = pfnCallback;
    ch->CallbackData = pCallbackData;
    ch->Security = pSecurity;
    ch->SecureChannelId = 0;
    ch->TokenId = 0;
    ch->PreviousTokenId = 0;
    memset(&ch->Token, 0, sizeof(ch->Token));
    ch->HaveReceivedSequence = OpcUa_False;
    ch->NextSequenceNumber = 1;
    ch->StopThreads = OpcUa_False;
    ch->Reading = OpcUa_False;
    ch->ReaderThreadReading = OpcUa_False;
    ch->ReadReleasedAt = OpcUa_P_GetTickCount();
    ch->ReceiveFill = 0;
    ch->ReceiveStart = 0;
    ch->ReceiveMore = OpcUa_False;
    ch->NetworkTimeout = nNetworkTimeout ? nNetworkTimeout : OPCUA_DEFAULT_NETWORK_TIMEOUT;
    ch->RequestedLifetime = nRequestedLifetime > 0 ? (OpcUa_UInt32)nRequestedLifetime : 3600000u;
    memset(&ch->Sizes, 0, sizeof(ch->Sizes));
}

OpcUa_StatusCode OpcUa_ChannelConnection_Open(OpcUa_ChannelImpl* ch, int fd, const OpcUa_CharA* sEndpointUrl,
                                              OpcUa_UInt64 nDeadline)
{
    OpcUa_TcpLimits limits;
    OpcUa_ChannelSecurityToken token;
    OpcUa_UInt32 chunk = OpcUa_ProxyStub_g_Limits.TcpConnectionChunkSize;
    OpcUa_StatusCode status;

    if (chunk < OPCUA_TCP_MIN_BUFFER_SIZE)
        chunk = OPCUA_TCPCONNECTION_CHUNKSIZE_DEFAULT;
    limits.ReceiveBufferSize = chunk;
    limits.SendBufferSize = chunk;
    limits.MaxMessageSize = OpcUa_ProxyStub_g_Limits.TcpMaxMessageLength ? OpcUa_ProxyStub_g_Limits.TcpMaxMessageLength
                                                                         : OPCUA_TCPTRANSPORT_MAXMESSAGELENGTH_DEFAULT;
    limits.MaxChunkCount = OpcUa_ProxyStub_g_Limits.TcpMaxChunkCount;
    OpcUa_P_Lock_Enter(&ch->SendLock);
    OpcUa_P_Lock_Enter(&ch->Lock);
    ch->Fd = fd;
    OpcUa_P_Lock_Leave(&ch->Lock);
    OpcUa_P_Lock_Leave(&ch->SendLock);
    status = OpcUa_Tcp_Hello(fd, sEndpointUrl, &limits, nDeadline, &ch->Sizes);
    if (OpcUa_IsGood(status))
    {
        ch->SendBuffer = (OpcUa_Byte*)malloc(ch->Sizes.SendChunkSize);
        status = OpcUa_ChannelConnection_StartReceive(ch);
        if (ch->SendBuffer == OpcUa_Null)
            status = OpcUa_BadOutOfMemory;
    }
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_P_Worker_Start(&ch->Reader, OpcUa_ChannelRequests_ReaderMain, ch, OpcUa_False);
        if (OpcUa_IsGood(status))
            ch->ReaderStarted = OpcUa_True;
    }
    if (OpcUa_IsGood(status))
    {
        memset(&token, 0, sizeof(token));
        status = OpcUa_ChannelSecure_Open(ch, OpcUa_False, &token);
    }
    if (OpcUa_IsGood(status))
    {
        OpcUa_P_Lock_Enter(&ch->Lock);
        if (ch->State == OpcUa_ChannelState_Connecting)
        {
            ch->State = OpcUa_ChannelState_Open;
            OpcUa_ChannelSecure_TakeToken(ch, &token);
            ch->PreviousTokenId = 0;
            ch->ConnectToken = token;
            ch->ConnectTokenRecord.eTokenType = OpcUa_Channel_TokenType_SecureChannel;
            ch->ConnectTokenRecord.Token.SecureChannelToken = &ch->ConnectToken;
        }
        else
        {
            status = OpcUa_IsBad(ch->CloseStatus) ? ch->CloseStatus : OpcUa_BadConnectionClosed;
        }
        OpcUa_P_Lock_Leave(&ch->Lock);
    }
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_P_Worker_Start(&ch->Maintenance, OpcUa_ChannelSecure_MaintenanceMain, ch, OpcUa_False);
        if (OpcUa_IsGood(status))
            ch->MaintenanceStarted = OpcUa_True;
    }
    OpcUa_P_Lock_Enter(&ch->Lock);
    if (OpcUa_IsBad(status))
    {
        if (OpcUa_IsBad(ch->CloseStatus) && status == OpcUa_BadConnectionClosed)
            status = ch->CloseStatus; /* e.g. the server's Error message */
    }
    else
    {
        OpcUa_Channel_QueueEvent(ch, eOpcUa_Channel_Event_Connected, OpcUa_Good, &ch->Token);
    }
    OpcUa_P_Lock_Leave(&ch->Lock);
    return status;
}

OpcUa_Void OpcUa_ChannelConnection_Release(OpcUa_ChannelImpl* ch)
{
    OpcUa_P_Lock_Enter(&ch->Lock);
    ch->StopThreads = OpcUa_True;
    if (ch->State == OpcUa_ChannelState_Open || ch->State == OpcUa_ChannelState_Connecting)
    {
        ch->State = OpcUa_ChannelState_Closed;
        OpcUa_ChannelRequests_FailAll(ch, OpcUa_BadSecureChannelClosed);
    }
    OpcUa_P_Cond_Broadcast(&ch->Cond);
    OpcUa_P_Cond_Signal(&ch->ReaderCond);
    OpcUa_Socket_Shutdown(ch->Fd);
    OpcUa_P_Lock_Leave(&ch->Lock);

    if (ch->ReaderStarted)
    {
        OpcUa_P_Worker_Join(&ch->Reader);
        ch->ReaderStarted = OpcUa_False;
    }
    if (ch->MaintenanceStarted)
    {
        OpcUa_P_Worker_Join(&ch->Maintenance);
        ch->MaintenanceStarted = OpcUa_False;
    }
    OpcUa_P_Lock_Enter(&ch->SendLock);
    OpcUa_P_Lock_Enter(&ch->Lock);
    /* a caller reading for itself sees the shut-down socket and gives the read side up */
    while (ch->Reading)
        OpcUa_P_Cond_Wait(&ch->Cond, &ch->Lock);
    OpcUa_Socket_Close(ch->Fd);
    ch->Fd = -1;
    OpcUa_P_Lock_Leave(&ch->Lock);
    free(ch->SendBuffer);
    ch->SendBuffer = OpcUa_Null;
    OpcUa_P_Lock_Leave(&ch->SendLock);
    OpcUa_ChannelConnection_StopReceive(ch); /* blocks that hold bodies stay with them */
    OpcUa_ChannelCrypto_ClearKeys(&ch->Crypto);

    OpcUa_P_Lock_Enter(&ch->Lock);
    OpcUa_ChannelRequests_FailAll(ch, OpcUa_BadSecureChannelClosed);
    ch->State = OpcUa_ChannelState_Idle;
    ch->StopThreads = OpcUa_False;
    OpcUa_P_Lock_Leave(&ch->Lock);
}

OpcUa_Void OpcUa_ChannelConnection_Cleanup(OpcUa_ChannelImpl* ch)
{
    if (OpcUa_ChannelReverse_Stop(ch))
        return; /* the acceptor (this thread) closes its socket once its callback returned */
    OpcUa_ChannelConnection_Release(ch);
}
