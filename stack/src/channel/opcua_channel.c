/* Client secure channel: UA-TCP connection (opened by us or, with reverse connect, by the
   server), secure conversation (OPN/MSG/CLO), request multiplexing, automatic token renewal,
   state events and asynchronous completions. */
#include "opcua_channel_int.h"
#include "opcua_threadpool_int.h"

#include "opcua_memory.h"
#include "opcua_string.h"
#include "opcua_stream.h"
#include "opcua_encoder.h"
#include "opcua_decoder.h"
#include "opcua_messagecontext.h"
#include "opcua_encodeableobject.h"
#include "opcua_proxystub.h"
#include "opcua_identifiers.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <string.h>
#include <time.h>

#define OPCUA_MSG_MSG 0x47534Du /* "MSG" little endian */
#define OPCUA_MSG_OPN 0x4E504Fu
#define OPCUA_MSG_CLO 0x4F4C43u
#define OPCUA_MSG_ERR 0x525245u

#define OPCUA_SEQUENCE_WRAP 4294966271u  /* after this the sequence number restarts below 1024 */
#define OPCUA_DEFAULT_NETWORK_TIMEOUT 10000u
#define OPCUA_MAX_POLICY_URI 256u
#define OPCUA_MAX_CERTIFICATE (64u * 1024u)
#define OPCUA_MAX_THUMBPRINT 64u

typedef enum _OpcUa_ChannelState
{
    OpcUa_ChannelState_Idle = 0,    /* no connection resources */
    OpcUa_ChannelState_Accepting,   /* waiting for a server to connect to us, for its ReverseHello */
    OpcUa_ChannelState_Connecting,
    OpcUa_ChannelState_Open,
    OpcUa_ChannelState_Closed       /* connection ended; threads/socket still to be reclaimed */
} OpcUa_ChannelState;

typedef enum _OpcUa_PendingKind
{
    OpcUa_PendingKind_Sync = 0,   /* a thread waits on Cond */
    OpcUa_PendingKind_Async = 1   /* completed through the pool */
} OpcUa_PendingKind;

typedef struct _OpcUa_ChannelImpl OpcUa_ChannelImpl;

typedef struct _OpcUa_Pending
{
    struct _OpcUa_Pending*            Next;
    OpcUa_ChannelImpl*                Channel;
    OpcUa_UInt32                      RequestId;
    OpcUa_PendingKind                 Kind;
    OpcUa_Boolean                     Done;
    OpcUa_StatusCode                  Status;
    OpcUa_Byte*                       Body;
    OpcUa_UInt32                      BodyLength;
    OpcUa_UInt32                      BodyCapacity;
    OpcUa_UInt32                      Chunks;
    pthread_cond_t                    Cond;
    OpcUa_Channel_PfnRequestComplete* Callback;
    OpcUa_Void*                       CallbackData;
    OpcUa_UInt64                      Deadline; /* async time-out (tick ms), 0: none */
} OpcUa_Pending;

typedef struct _OpcUa_ChannelEventItem
{
    struct _OpcUa_ChannelEventItem* Next;
    OpcUa_Channel_Event             Event;
    OpcUa_StatusCode                Status;
    OpcUa_UInt32                    Epoch;
    OpcUa_Boolean                   HasToken;
    OpcUa_ChannelSecurityToken      Token;
} OpcUa_ChannelEventItem;

struct _OpcUa_ChannelImpl
{
    pthread_mutex_t  ApiMutex;   /* serialises Connect, Disconnect and Delete */
    pthread_mutex_t  Mutex;      /* everything below unless noted */
    pthread_cond_t   Cond;       /* state changes, job completion, maintenance wake-up */
    pthread_mutex_t  SendMutex;  /* one message at a time on the wire; sequence numbers */
    pthread_rwlock_t NamespaceLock;
    OpcUa_StringTable NamespaceUris;

    OpcUa_ChannelState State;
    OpcUa_UInt32       Epoch;
    OpcUa_Boolean      UserClosing;
    OpcUa_StatusCode   CloseStatus;
    int                Fd;
    OpcUa_TcpNegotiated Sizes;
    OpcUa_Byte*        SendBuffer;   /* under SendMutex */
    OpcUa_Byte*        ReceiveBuffer; /* reader thread only */
    const OpcUa_ChannelSecurity* Security;
    OpcUa_ChannelCrypto Crypto;  /* set while no connection runs */

    pthread_t          Reader;
    OpcUa_Boolean      ReaderStarted;
    pthread_t          Maintenance;
    OpcUa_Boolean      MaintenanceStarted;
    OpcUa_Boolean      StopMaintenance;

    OpcUa_UInt32       SecureChannelId;
    OpcUa_UInt32       TokenId;
    OpcUa_UInt32       PreviousTokenId;
    OpcUa_UInt64       PreviousTokenUntil; /* the previous token is accepted until then (tick ms) */
    OpcUa_ChannelSecurityToken Token;
    OpcUa_UInt32       RequestedLifetime;
    OpcUa_UInt64       RenewAt;
    OpcUa_UInt32       NetworkTimeout;
    OpcUa_UInt32       NextSequenceNumber; /* under SendMutex */
    OpcUa_Boolean      HaveReceivedSequence; /* reader thread only */
    OpcUa_UInt32       LastReceivedSequence;
    OpcUa_UInt32       NextRequestId;
    OpcUa_UInt32       NextRequestHandle;
    OpcUa_Pending*     PendingHead;

    OpcUa_Channel_PfnConnectionStateChanged* Callback;
    OpcUa_Void*        CallbackData;
    OpcUa_ChannelEventItem* EventHead;
    OpcUa_ChannelEventItem* EventTail;
    OpcUa_Boolean      EventJobActive;
    OpcUa_Boolean      EventCallbackRunning;
    OpcUa_UInt32       JobsInFlight;
    OpcUa_UInt32       ActiveCalls; /* threads inside InvokeService / BeginInvokeService */
    OpcUa_Boolean      DeletePending;
    OpcUa_Boolean      Deleted;

    OpcUa_Channel_SecurityToken ConnectTokenRecord;
    OpcUa_ChannelSecurityToken  ConnectToken;

    /* reverse connect: the acceptor thread owns the socket until the channel is open */
    OpcUa_Listener*    Listener;        /* held while the accept is pending */
    int                WakeFd;          /* eventfd that stops a pending accept */
    pthread_t          AcceptThread;
    OpcUa_Boolean      AcceptRunning;   /* the acceptor thread has not finished */
    OpcUa_Boolean      AcceptCancel;    /* Disconnect or Delete wants it to stop */
    OpcUa_Channel_PfnReverseHello* ReverseHelloCallback;
};

/* The channel whose callback runs on this thread (Delete and Disconnect from inside a callback). */
static _Thread_local OpcUa_ChannelImpl* tls_callbackChannel;

static OpcUa_Void opcua_channel_free(OpcUa_ChannelImpl* ch);

/* ------------------------------------------------------------------ small helpers */

static OpcUa_Void opcua_abs_deadline(OpcUa_UInt64 nDeadlineTick, struct timespec* ts)
{
    OpcUa_UInt64 now = OpcUa_Tick_Now();
    OpcUa_UInt64 left = nDeadlineTick > now ? nDeadlineTick - now : 0;
    clock_gettime(CLOCK_MONOTONIC, ts);
    ts->tv_sec += (time_t)(left / 1000u);
    ts->tv_nsec += (long)((left % 1000u) * 1000000u);
    if (ts->tv_nsec >= 1000000000L)
    {
        ts->tv_sec += 1;
        ts->tv_nsec -= 1000000000L;
    }
}

static OpcUa_Void opcua_cond_init(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

/* Waits on cond until nDeadline (0: forever). Returns false on time-out. */
static OpcUa_Boolean opcua_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, OpcUa_UInt64 nDeadline)
{
    struct timespec ts;
    if (nDeadline == 0)
    {
        pthread_cond_wait(cond, mutex);
        return OpcUa_True;
    }
    if (OpcUa_Tick_Now() >= nDeadline)
        return OpcUa_False;
    opcua_abs_deadline(nDeadline, &ts);
    return pthread_cond_timedwait(cond, mutex, &ts) != ETIMEDOUT || OpcUa_Tick_Now() < nDeadline;
}

/* 100 ns ticks since 1601-01-01 UTC. */
static OpcUa_Int64 opcua_utc_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (OpcUa_Int64)ts.tv_sec * 10000000 + ts.tv_nsec / 100 + 116444736000000000LL;
}

static OpcUa_Void opcua_pending_free(OpcUa_Pending* p)
{
    if (p == OpcUa_Null)
        return;
    free(p->Body);
    if (p->Kind == OpcUa_PendingKind_Sync)
        pthread_cond_destroy(&p->Cond);
    free(p);
}

/* ------------------------------------------------------------------ events and jobs */

static OpcUa_Void opcua_event_job(OpcUa_Void* pArgument);

/* Mutex held. Queues a state event for the callback. */
static OpcUa_Void opcua_queue_event(OpcUa_ChannelImpl* ch, OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus,
                                    const OpcUa_ChannelSecurityToken* pToken)
{
    OpcUa_ChannelEventItem* item;
    if (ch->Callback == OpcUa_Null || ch->Deleted)
        return;
    item = (OpcUa_ChannelEventItem*)calloc(1, sizeof(*item));
    if (item == OpcUa_Null)
        return;
    item->Event = eEvent;
    item->Status = uStatus;
    item->Epoch = ch->Epoch;
    if (pToken)
    {
        item->HasToken = OpcUa_True;
        item->Token = *pToken;
    }
    if (ch->EventTail)
        ch->EventTail->Next = item;
    else
        ch->EventHead = item;
    ch->EventTail = item;
    if (!ch->EventJobActive)
    {
        ch->EventJobActive = OpcUa_True;
        ch->JobsInFlight++;
        if (OpcUa_IsBad(OpcUa_StackPool_Add(opcua_event_job, ch)))
        {
            /* nothing can deliver it: drop the queue */
            ch->EventJobActive = OpcUa_False;
            ch->JobsInFlight--;
            while (ch->EventHead)
            {
                item = ch->EventHead;
                ch->EventHead = item->Next;
                free(item);
            }
            ch->EventTail = OpcUa_Null;
        }
    }
}

/* Mutex held: one job of the channel ended. Returns true when the channel is to be freed now. */
static OpcUa_Boolean opcua_job_done(OpcUa_ChannelImpl* ch)
{
    ch->JobsInFlight--;
    pthread_cond_broadcast(&ch->Cond);
    return ch->DeletePending && ch->JobsInFlight == 0 && ch->ActiveCalls == 0;
}

/* A service call enters / leaves the channel; Delete waits for the calls inside. */
static OpcUa_Void opcua_call_enter(OpcUa_ChannelImpl* ch)
{
    pthread_mutex_lock(&ch->Mutex);
    ch->ActiveCalls++;
    pthread_mutex_unlock(&ch->Mutex);
}

static OpcUa_Void opcua_call_leave(OpcUa_ChannelImpl* ch)
{
    OpcUa_Boolean freeNow;
    pthread_mutex_lock(&ch->Mutex);
    ch->ActiveCalls--;
    pthread_cond_broadcast(&ch->Cond);
    freeNow = ch->DeletePending && ch->JobsInFlight == 0 && ch->ActiveCalls == 0;
    pthread_mutex_unlock(&ch->Mutex);
    if (freeNow)
        opcua_channel_free(ch);
}

static OpcUa_Void opcua_event_job(OpcUa_Void* pArgument)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)pArgument;
    OpcUa_Boolean freeNow;

    pthread_mutex_lock(&ch->Mutex);
    while (ch->EventHead)
    {
        OpcUa_ChannelEventItem* item = ch->EventHead;
        ch->EventHead = item->Next;
        if (ch->EventHead == OpcUa_Null)
            ch->EventTail = OpcUa_Null;
        if (item->Epoch == ch->Epoch && !ch->Deleted && ch->Callback)
        {
            OpcUa_Channel_PfnConnectionStateChanged* callback = ch->Callback;
            OpcUa_Void* data = ch->CallbackData;
            OpcUa_Channel_SecurityToken record;
            OpcUa_ChannelImpl* previous = tls_callbackChannel;
            memset(&record, 0, sizeof(record));
            if (item->HasToken)
            {
                record.eTokenType = OpcUa_Channel_TokenType_SecureChannel;
                record.Token.SecureChannelToken = &item->Token;
            }
            ch->EventCallbackRunning = OpcUa_True;
            pthread_mutex_unlock(&ch->Mutex);
            tls_callbackChannel = ch;
            callback((OpcUa_Channel)ch, data, item->Event, item->Status, item->HasToken ? &record : OpcUa_Null);
            tls_callbackChannel = previous;
            pthread_mutex_lock(&ch->Mutex);
            ch->EventCallbackRunning = OpcUa_False;
            pthread_cond_broadcast(&ch->Cond);
        }
        free(item);
    }
    ch->EventJobActive = OpcUa_False;
    freeNow = opcua_job_done(ch);
    pthread_mutex_unlock(&ch->Mutex);
    if (freeNow)
        opcua_channel_free(ch);
}

static OpcUa_Void opcua_message_context(OpcUa_ChannelImpl* ch, OpcUa_MessageContext* ctx)
{
    OpcUa_MessageContext_Initialize(ctx);
    ctx->NamespaceUris = ch->NamespaceUris.Count > 0 ? &ch->NamespaceUris : &OpcUa_ProxyStub_g_NamespaceUris;
    ctx->KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
}

/* Decodes a response body; the namespace table is read-locked. */
static OpcUa_StatusCode opcua_decode_response(OpcUa_ChannelImpl* ch, const OpcUa_Byte* pBody, OpcUa_UInt32 nLength,
                                              OpcUa_Void** ppResponse, OpcUa_EncodeableType** ppType)
{
    OpcUa_InputStream* stream = OpcUa_Null;
    OpcUa_Decoder* decoder = OpcUa_Null;
    OpcUa_MessageContext ctx;
    OpcUa_Handle handle = OpcUa_Null;
    OpcUa_StatusCode status;

    *ppResponse = OpcUa_Null;
    *ppType = OpcUa_Null;
    status = OpcUa_MemoryStream_CreateReadable(pBody, nLength, 0, &stream);
    if (OpcUa_IsBad(status))
        return status;
    status = OpcUa_BinaryDecoder_Create(&decoder);
    if (OpcUa_IsBad(status))
    {
        OpcUa_Stream_Delete(&stream);
        return status;
    }
    pthread_rwlock_rdlock(&ch->NamespaceLock);
    opcua_message_context(ch, &ctx);
    status = decoder->Open(decoder, stream, &ctx, &handle);
    if (OpcUa_IsGood(status))
    {
        status = decoder->ReadMessage(decoder, ppType, ppResponse);
        decoder->Close(decoder, &handle);
    }
    pthread_rwlock_unlock(&ch->NamespaceLock);
    OpcUa_MessageContext_Clear(&ctx);
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_Stream_Delete(&stream);
    if (OpcUa_IsBad(status))
    {
        if (*ppResponse && *ppType)
            OpcUa_EncodeableObject_Delete(*ppType, ppResponse);
        *ppResponse = OpcUa_Null;
        *ppType = OpcUa_Null;
    }
    return status;
}

static OpcUa_Void opcua_async_job(OpcUa_Void* pArgument)
{
    OpcUa_Pending* p = (OpcUa_Pending*)pArgument;
    OpcUa_ChannelImpl* ch = p->Channel;
    OpcUa_Void* response = OpcUa_Null;
    OpcUa_EncodeableType* type = OpcUa_Null;
    OpcUa_StatusCode status = p->Status;
    OpcUa_ChannelImpl* previous = tls_callbackChannel;
    OpcUa_Boolean freeNow;

    if (OpcUa_IsGood(status))
        status = opcua_decode_response(ch, p->Body, p->BodyLength, &response, &type);
    free(p->Body);
    p->Body = OpcUa_Null;
    tls_callbackChannel = ch;
    p->Callback((OpcUa_Channel)ch, response, type, p->CallbackData, status);
    tls_callbackChannel = previous;
    opcua_pending_free(p);

    pthread_mutex_lock(&ch->Mutex);
    freeNow = opcua_job_done(ch);
    pthread_mutex_unlock(&ch->Mutex);
    if (freeNow)
        opcua_channel_free(ch);
}

/* Mutex held. Takes p out of the pending list (when it is there). */
static OpcUa_Void opcua_pending_unlink(OpcUa_ChannelImpl* ch, OpcUa_Pending* p)
{
    OpcUa_Pending** link = &ch->PendingHead;
    while (*link)
    {
        if (*link == p)
        {
            *link = p->Next;
            p->Next = OpcUa_Null;
            return;
        }
        link = &(*link)->Next;
    }
}

/* Mutex held. Completes a pending request exactly once: wakes its waiter or queues its callback. */
static OpcUa_Void opcua_pending_complete(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_StatusCode uStatus)
{
    opcua_pending_unlink(ch, p);
    p->Done = OpcUa_True;
    p->Status = uStatus;
    if (OpcUa_IsBad(uStatus))
    {
        free(p->Body);
        p->Body = OpcUa_Null;
        p->BodyLength = 0;
    }
    if (p->Kind == OpcUa_PendingKind_Sync)
    {
        pthread_cond_signal(&p->Cond);
        return;
    }
    ch->JobsInFlight++;
    if (OpcUa_IsBad(OpcUa_StackPool_Add(opcua_async_job, p)))
    {
        /* no pool thread: complete here without the response rather than never */
        OpcUa_ChannelImpl* previous = tls_callbackChannel;
        ch->JobsInFlight--;
        pthread_mutex_unlock(&ch->Mutex);
        tls_callbackChannel = ch;
        p->Callback((OpcUa_Channel)ch, OpcUa_Null, OpcUa_Null, p->CallbackData, OpcUa_BadOutOfMemory);
        tls_callbackChannel = previous;
        opcua_pending_free(p);
        pthread_mutex_lock(&ch->Mutex);
    }
}

static OpcUa_Pending* opcua_pending_find(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nRequestId)
{
    OpcUa_Pending* p;
    for (p = ch->PendingHead; p; p = p->Next)
    {
        if (p->RequestId == nRequestId)
            return p;
    }
    return OpcUa_Null;
}

/* Mutex held. Fails every outstanding request. */
static OpcUa_Void opcua_fail_all(OpcUa_ChannelImpl* ch, OpcUa_StatusCode uStatus)
{
    while (ch->PendingHead)
        opcua_pending_complete(ch, ch->PendingHead, uStatus);
}

/* The connection ended (peer, error, protocol violation). Reports Disconnected once when it had
   been open and the user did not close it. */
static OpcUa_Void opcua_connection_lost(OpcUa_ChannelImpl* ch, OpcUa_StatusCode uStatus)
{
    OpcUa_Boolean wasOpen;
    int fd;
    pthread_mutex_lock(&ch->Mutex);
    if (ch->State != OpcUa_ChannelState_Open && ch->State != OpcUa_ChannelState_Connecting)
    {
        pthread_mutex_unlock(&ch->Mutex);
        return;
    }
    wasOpen = ch->State == OpcUa_ChannelState_Open;
    ch->State = OpcUa_ChannelState_Closed;
    ch->CloseStatus = uStatus;
    if (ch->UserClosing)
        opcua_fail_all(ch, OpcUa_BadSecureChannelClosed);
    else /* a response that failed its security checks is reported as such, never delivered */
        opcua_fail_all(ch, uStatus == OpcUa_BadSecurityChecksFailed ? uStatus : OpcUa_BadConnectionClosed);
    if (wasOpen && !ch->UserClosing)
        opcua_queue_event(ch, eOpcUa_Channel_Event_Disconnected, OpcUa_IsBad(uStatus) ? uStatus : OpcUa_BadConnectionClosed, OpcUa_Null);
    pthread_cond_broadcast(&ch->Cond);
    fd = ch->Fd;
    OpcUa_Socket_Shutdown(fd); /* under the mutex: the socket cannot be closed meanwhile */
    pthread_mutex_unlock(&ch->Mutex);
}

/* ------------------------------------------------------------------ sending */

static OpcUa_UInt32 opcua_next_sequence(OpcUa_ChannelImpl* ch)
{
    OpcUa_UInt32 n = ch->NextSequenceNumber;
    ch->NextSequenceNumber = n >= OPCUA_SEQUENCE_WRAP ? 1u : n + 1u;
    return n;
}

/* Sends one message as chunks of the negotiated size. A time-out before the first byte leaves the
   connection usable; a failure after it breaks the connection. */
static OpcUa_StatusCode opcua_send_message(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nMessageType, OpcUa_UInt32 nRequestId,
                                           const OpcUa_Byte* pBody, OpcUa_UInt32 nBodyLength, OpcUa_UInt64 nDeadline)
{
    OpcUa_Boolean asymmetric = nMessageType == OPCUA_MSG_OPN;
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
    int lockResult;

    if (nDeadline)
    {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        {
            OpcUa_UInt64 now = OpcUa_Tick_Now();
            OpcUa_UInt64 left = nDeadline > now ? nDeadline - now : 0;
            ts.tv_sec += (time_t)(left / 1000u);
            ts.tv_nsec += (long)((left % 1000u) * 1000000u);
            if (ts.tv_nsec >= 1000000000L) { ts.tv_sec++; ts.tv_nsec -= 1000000000L; }
        }
        lockResult = pthread_mutex_timedlock(&ch->SendMutex, &ts);
    }
    else
    {
        lockResult = pthread_mutex_lock(&ch->SendMutex);
    }
    if (lockResult != 0)
        return OpcUa_BadTimeout;

    pthread_mutex_lock(&ch->Mutex);
    if (ch->State != OpcUa_ChannelState_Open &&
        !(ch->State == OpcUa_ChannelState_Connecting && nMessageType == OPCUA_MSG_OPN))
    {
        status = ch->UserClosing || ch->State == OpcUa_ChannelState_Idle ? OpcUa_BadSecureChannelClosed : OpcUa_BadConnectionClosed;
        pthread_mutex_unlock(&ch->Mutex);
        pthread_mutex_unlock(&ch->SendMutex);
        return status;
    }
    channelId = ch->SecureChannelId;
    tokenId = ch->TokenId;
    fd = ch->Fd;
    chunkSize = ch->Sizes.SendChunkSize;
    maxChunks = ch->Sizes.SendMaxChunkCount;
    maxMessage = ch->Sizes.SendMaxMessageSize;
    pthread_mutex_unlock(&ch->Mutex);

    if (asymmetric)
        headerSize = 12u + 4u + (OpcUa_UInt32)strlen(ch->Security->PolicyUri) + ch->Security->AsymmetricHeaderSize(&ch->Crypto);
    else
    {
        headerSize = 16u; /* message header, channel id, token id */
    }
    maxBody = OpcUa_ChannelSecurity_MaxBodySize(ch->Security, &ch->Crypto, asymmetric, chunkSize, headerSize);
    if (maxBody == 0)
    {
        pthread_mutex_unlock(&ch->SendMutex);
        return OpcUa_BadTcpInternalError;
    }
    chunkCount = nBodyLength == 0 ? 1u : (nBodyLength + maxBody - 1u) / maxBody;
    if ((maxMessage != 0 && nBodyLength > maxMessage) || (maxChunks != 0 && chunkCount > maxChunks) ||
        (asymmetric && chunkCount > 1))
    {
        pthread_mutex_unlock(&ch->SendMutex);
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
        if (sent > 0)
            anySent = OpcUa_True;
        if (OpcUa_IsBad(status))
            break;
        offset += part;
    }
    pthread_mutex_unlock(&ch->SendMutex);

    if (OpcUa_IsBad(status) && anySent)
    {
        /* a message cut short cannot be taken back: the stream is broken */
        opcua_connection_lost(ch, OpcUa_BadConnectionClosed);
        return OpcUa_BadConnectionClosed;
    }
    if (status == OpcUa_BadConnectionClosed)
        opcua_connection_lost(ch, OpcUa_BadConnectionClosed);
    return status;
}

/* ------------------------------------------------------------------ hand-coded secure channel messages */

static OpcUa_Void opcua_write_request_header(OpcUa_WireWriter* w, OpcUa_UInt32 nRequestHandle, OpcUa_UInt32 nTimeoutHint)
{
    OpcUa_Wire_WriteByte(w, 0x00); /* null authentication token */
    OpcUa_Wire_WriteByte(w, 0x00);
    OpcUa_Wire_WriteInt64(w, opcua_utc_now());
    OpcUa_Wire_WriteUInt32(w, nRequestHandle);
    OpcUa_Wire_WriteUInt32(w, 0);           /* return diagnostics */
    OpcUa_Wire_WriteUInt32(w, 0xFFFFFFFFu); /* audit entry id: null */
    OpcUa_Wire_WriteUInt32(w, nTimeoutHint);
    OpcUa_Wire_WriteByte(w, 0x00);          /* additional header: null extension object */
    OpcUa_Wire_WriteByte(w, 0x00);
    OpcUa_Wire_WriteByte(w, 0x00);
}

static OpcUa_Void opcua_write_numeric_nodeid(OpcUa_WireWriter* w, OpcUa_UInt32 nId)
{
    OpcUa_Wire_WriteByte(w, 0x01); /* four-byte form, namespace 0 */
    OpcUa_Wire_WriteByte(w, 0x00);
    OpcUa_Wire_WriteUInt16(w, (OpcUa_UInt16)nId);
}

/* Reads a numeric NodeId of namespace 0 (other forms give false). */
static OpcUa_Boolean opcua_read_numeric_nodeid(OpcUa_WireReader* r, OpcUa_UInt32* pId)
{
    OpcUa_Byte encoding = OpcUa_Wire_ReadByte(r);
    const OpcUa_Byte* p;
    switch (encoding)
    {
    case 0x00:
        *pId = OpcUa_Wire_ReadByte(r);
        return !r->Failed;
    case 0x01:
        p = OpcUa_Wire_Take(r, 3);
        if (p == OpcUa_Null || p[0] != 0)
            return OpcUa_False;
        *pId = (OpcUa_UInt32)p[1] | ((OpcUa_UInt32)p[2] << 8);
        return OpcUa_True;
    case 0x02:
        p = OpcUa_Wire_Take(r, 2);
        if (p == OpcUa_Null || p[0] != 0 || p[1] != 0)
            return OpcUa_False;
        *pId = OpcUa_Wire_ReadUInt32(r);
        return !r->Failed;
    default:
        return OpcUa_False;
    }
}

/* Skips any NodeId. */
static OpcUa_Void opcua_skip_nodeid(OpcUa_WireReader* r)
{
    OpcUa_Byte encoding = OpcUa_Wire_ReadByte(r);
    OpcUa_Int32 length;
    switch (encoding & 0x0F)
    {
    case 0x00: (void)OpcUa_Wire_Take(r, 1); break;
    case 0x01: (void)OpcUa_Wire_Take(r, 3); break;
    case 0x02: (void)OpcUa_Wire_Take(r, 6); break;
    case 0x03: (void)OpcUa_Wire_Take(r, 2); (void)OpcUa_Wire_ReadLString(r, r->Size, &length); break;
    case 0x04: (void)OpcUa_Wire_Take(r, 18); break;
    case 0x05: (void)OpcUa_Wire_Take(r, 2); (void)OpcUa_Wire_ReadLString(r, r->Size, &length); break;
    default: r->Failed = OpcUa_True; break;
    }
    if (encoding & 0x80)
        (void)OpcUa_Wire_ReadLString(r, r->Size, &length);
    if (encoding & 0x40)
        (void)OpcUa_Wire_ReadUInt32(r);
}

static OpcUa_Void opcua_skip_diagnosticinfo(OpcUa_WireReader* r, OpcUa_UInt32 nDepth)
{
    OpcUa_Byte mask = OpcUa_Wire_ReadByte(r);
    OpcUa_Int32 length;
    if (nDepth > 100)
    {
        r->Failed = OpcUa_True;
        return;
    }
    if (mask & 0x01) (void)OpcUa_Wire_ReadUInt32(r);
    if (mask & 0x02) (void)OpcUa_Wire_ReadUInt32(r);
    if (mask & 0x08) (void)OpcUa_Wire_ReadUInt32(r);
    if (mask & 0x04) (void)OpcUa_Wire_ReadUInt32(r);
    if (mask & 0x10) (void)OpcUa_Wire_ReadLString(r, r->Size, &length);
    if (mask & 0x20) (void)OpcUa_Wire_ReadUInt32(r);
    if ((mask & 0x40) && !r->Failed) opcua_skip_diagnosticinfo(r, nDepth + 1);
}

/* Reads a response header; returns its ServiceResult. */
static OpcUa_StatusCode opcua_read_response_header(OpcUa_WireReader* r)
{
    OpcUa_StatusCode serviceResult;
    OpcUa_Int32 count;
    OpcUa_Int32 length;
    OpcUa_Byte encoding;
    (void)OpcUa_Wire_ReadInt64(r);  /* timestamp */
    (void)OpcUa_Wire_ReadUInt32(r); /* request handle */
    serviceResult = OpcUa_Wire_ReadUInt32(r);
    opcua_skip_diagnosticinfo(r, 0);
    count = (OpcUa_Int32)OpcUa_Wire_ReadUInt32(r);
    if (count > 0 && (OpcUa_UInt32)count > r->Size)
        r->Failed = OpcUa_True;
    for (OpcUa_Int32 i = 0; i < count && !r->Failed; ++i)
        (void)OpcUa_Wire_ReadLString(r, r->Size, &length);
    opcua_skip_nodeid(r); /* additional header */
    encoding = OpcUa_Wire_ReadByte(r);
    if (encoding == 1 || encoding == 2)
        (void)OpcUa_Wire_ReadLString(r, r->Size, &length);
    else if (encoding != 0)
        r->Failed = OpcUa_True;
    return serviceResult;
}

/* Parses an OpenSecureChannelResponse; *ppServerNonce points into pBody (null when absent). */
static OpcUa_StatusCode opcua_parse_open_response(const OpcUa_Byte* pBody, OpcUa_UInt32 nLength,
                                                  OpcUa_ChannelSecurityToken* pToken, const OpcUa_Byte** ppServerNonce,
                                                  OpcUa_Int32* pServerNonceLength)
{
    OpcUa_WireReader r = { pBody, nLength, 0, OpcUa_False };
    OpcUa_UInt32 typeId = 0;
    OpcUa_StatusCode serviceResult;
    OpcUa_Int64 createdAt;
    OpcUa_Int32 nonceLength;

    if (!opcua_read_numeric_nodeid(&r, &typeId))
        return OpcUa_BadDecodingError;
    if (typeId != OpcUaId_OpenSecureChannelResponse_Encoding_DefaultBinary && typeId != OpcUaId_ServiceFault_Encoding_DefaultBinary)
        return OpcUa_BadUnknownResponse;
    serviceResult = opcua_read_response_header(&r);
    if (r.Failed)
        return OpcUa_BadDecodingError;
    if (typeId == OpcUaId_ServiceFault_Encoding_DefaultBinary)
        return OpcUa_IsBad(serviceResult) ? serviceResult : OpcUa_BadUnknownResponse;
    if (OpcUa_IsBad(serviceResult))
        return serviceResult;
    (void)OpcUa_Wire_ReadUInt32(&r); /* server protocol version */
    pToken->ChannelId = OpcUa_Wire_ReadUInt32(&r);
    pToken->TokenId = OpcUa_Wire_ReadUInt32(&r);
    createdAt = OpcUa_Wire_ReadInt64(&r);
    pToken->CreatedAt.dwLowDateTime = (OpcUa_UInt32)((OpcUa_UInt64)createdAt & 0xFFFFFFFFu);
    pToken->CreatedAt.dwHighDateTime = (OpcUa_UInt32)((OpcUa_UInt64)createdAt >> 32);
    pToken->RevisedLifetime = OpcUa_Wire_ReadUInt32(&r);
    *ppServerNonce = OpcUa_Wire_ReadLString(&r, 1024u, &nonceLength);
    *pServerNonceLength = nonceLength;
    if (r.Failed)
        return OpcUa_BadDecodingError;
    if (pToken->ChannelId == 0 || pToken->TokenId == 0)
        return OpcUa_BadSecureChannelIdInvalid;
    return OpcUa_Good;
}

/* ------------------------------------------------------------------ reader thread */

static OpcUa_StatusCode opcua_check_sequence(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nSequence)
{
    if (ch->HaveReceivedSequence)
    {
        OpcUa_UInt32 last = ch->LastReceivedSequence;
        OpcUa_Boolean next = nSequence == last + 1u;
        OpcUa_Boolean wrapped = last >= OPCUA_SEQUENCE_WRAP && nSequence < 1024u;
        if (!next && !wrapped)
            return OpcUa_BadSequenceNumberInvalid;
    }
    ch->HaveReceivedSequence = OpcUa_True;
    ch->LastReceivedSequence = nSequence;
    return OpcUa_Good;
}

/* Adds a chunk body to its request; completes the request on the final chunk. Mutex held. */
static OpcUa_Void opcua_deliver_chunk(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_Byte chunkType,
                                      const OpcUa_Byte* pData, OpcUa_UInt32 nLength)
{
    OpcUa_UInt32 needed;
    if (chunkType == 'A')
    {
        OpcUa_StatusCode code = nLength >= 4 ? OpcUa_Wire_GetUInt32(pData) : OpcUa_BadTcpInternalError;
        opcua_pending_complete(ch, p, OpcUa_IsBad(code) ? code : OpcUa_BadTcpInternalError);
        return;
    }
    p->Chunks++;
    needed = p->BodyLength + nLength;
    if (needed < p->BodyLength ||
        (ch->Sizes.ReceiveMaxMessageSize != 0 && needed > ch->Sizes.ReceiveMaxMessageSize) ||
        (ch->Sizes.ReceiveMaxChunkCount != 0 && p->Chunks > ch->Sizes.ReceiveMaxChunkCount))
    {
        /* its later chunks find no request and are dropped */
        opcua_pending_complete(ch, p, OpcUa_BadResponseTooLarge);
        return;
    }
    if (needed > p->BodyCapacity)
    {
        OpcUa_UInt32 capacity = p->BodyCapacity ? p->BodyCapacity : nLength;
        OpcUa_Byte* grown;
        while (capacity < needed)
            capacity = capacity > 0x7FFFFFFFu ? needed : capacity * 2u;
        if (chunkType == 'F' && p->BodyCapacity == 0)
            capacity = needed;
        grown = (OpcUa_Byte*)realloc(p->Body, capacity);
        if (grown == OpcUa_Null)
        {
            opcua_pending_complete(ch, p, OpcUa_BadOutOfMemory);
            return;
        }
        p->Body = grown;
        p->BodyCapacity = capacity;
    }
    if (nLength)
        memcpy(p->Body + p->BodyLength, pData, nLength);
    p->BodyLength = needed;
    if (chunkType == 'F')
        opcua_pending_complete(ch, p, OpcUa_Good);
}

/* Handles one received chunk (header included); a Bad result ends the connection. */
static OpcUa_StatusCode opcua_process_chunk(OpcUa_ChannelImpl* ch, OpcUa_Byte* pChunk, OpcUa_UInt32 nLength)
{
    OpcUa_UInt32 type = OpcUa_Wire_GetUInt32(pChunk) & 0x00FFFFFFu;
    OpcUa_Byte chunkType = pChunk[3];
    OpcUa_WireReader r = { pChunk, nLength, 8, OpcUa_False };
    OpcUa_Boolean asymmetric = type == OPCUA_MSG_OPN;
    OpcUa_UInt32 channelId;
    OpcUa_UInt32 securedOffset;
    OpcUa_UInt32 length = nLength;
    OpcUa_UInt32 sequence;
    OpcUa_UInt32 requestId;
    OpcUa_StatusCode status;
    OpcUa_Pending* p;

    if (type == OPCUA_MSG_ERR)
        return OpcUa_Tcp_ParseError(pChunk + 8, nLength - 8);
    if (type != OPCUA_MSG_MSG && type != OPCUA_MSG_OPN && type != OPCUA_MSG_CLO)
        return OpcUa_BadTcpMessageTypeInvalid;
    if (chunkType != 'F' && chunkType != 'C' && chunkType != 'A')
        return OpcUa_BadTcpMessageTypeInvalid;
    if (asymmetric && chunkType != 'F')
        return OpcUa_BadTcpMessageTypeInvalid;

    channelId = OpcUa_Wire_ReadUInt32(&r);
    if (asymmetric)
    {
        OpcUa_Int32 uriLength, certificateLength, thumbprintLength;
        const OpcUa_Byte* uri = OpcUa_Wire_ReadLString(&r, OPCUA_MAX_POLICY_URI, &uriLength);
        const OpcUa_Byte* certificate = OpcUa_Wire_ReadLString(&r, OPCUA_MAX_CERTIFICATE, &certificateLength);
        const OpcUa_Byte* thumbprint = OpcUa_Wire_ReadLString(&r, OPCUA_MAX_THUMBPRINT, &thumbprintLength);
        if (r.Failed)
            return OpcUa_BadDecodingError;
        if (uriLength != (OpcUa_Int32)strlen(ch->Security->PolicyUri) || uri == OpcUa_Null ||
            memcmp(uri, ch->Security->PolicyUri, (size_t)uriLength) != 0)
            return OpcUa_BadSecurityPolicyRejected;
        status = ch->Security->CheckAsymmetricHeader(&ch->Crypto, certificate, certificateLength, thumbprint, thumbprintLength);
        if (OpcUa_IsBad(status))
            return status;
    }
    else
    {
        OpcUa_UInt32 tokenId = OpcUa_Wire_ReadUInt32(&r);
        if (r.Failed)
            return OpcUa_BadDecodingError;
        pthread_mutex_lock(&ch->Mutex);
        status = OpcUa_Good;
        if (channelId != ch->SecureChannelId)
            status = OpcUa_BadSecureChannelIdInvalid;
        else if (tokenId != ch->TokenId &&
                 (tokenId != ch->PreviousTokenId || tokenId == 0 || OpcUa_Tick_Now() > ch->PreviousTokenUntil))
            status = OpcUa_BadSecureChannelTokenUnknown;
        pthread_mutex_unlock(&ch->Mutex);
        if (OpcUa_IsBad(status))
            return status;
    }
    securedOffset = r.Pos;
    status = ch->Security->Unsecure(&ch->Crypto, asymmetric, pChunk, securedOffset, &length);
    if (OpcUa_IsBad(status))
        return status;
    if (length < securedOffset + 8u || length > nLength)
        return OpcUa_BadDecodingError;
    r.Size = length;
    sequence = OpcUa_Wire_ReadUInt32(&r);
    requestId = OpcUa_Wire_ReadUInt32(&r);
    status = opcua_check_sequence(ch, sequence);
    if (OpcUa_IsBad(status))
        return status;
    if (type == OPCUA_MSG_CLO)
        return OpcUa_BadSecureChannelClosed; /* the server closes the channel */

    pthread_mutex_lock(&ch->Mutex);
    if (asymmetric && ch->SecureChannelId != 0 && channelId != ch->SecureChannelId)
    {
        pthread_mutex_unlock(&ch->Mutex);
        return OpcUa_BadSecureChannelIdInvalid;
    }
    p = opcua_pending_find(ch, requestId);
    if (p != OpcUa_Null) /* otherwise a late answer to a request given up */
        opcua_deliver_chunk(ch, p, chunkType, pChunk + r.Pos, length - r.Pos);
    pthread_mutex_unlock(&ch->Mutex);
    return OpcUa_Good;
}

static void* opcua_reader_main(void* pArgument)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)pArgument;
    OpcUa_StatusCode status;
    for (;;)
    {
        OpcUa_UInt32 size;
        status = OpcUa_Socket_RecvAll(ch->Fd, ch->ReceiveBuffer, OPCUA_TCP_HEADER_SIZE, 0);
        if (OpcUa_IsBad(status))
            break;
        size = OpcUa_Wire_GetUInt32(ch->ReceiveBuffer + 4);
        if (size < OPCUA_TCP_HEADER_SIZE + 4u || size > ch->Sizes.ReceiveChunkSize)
        {
            status = size > ch->Sizes.ReceiveChunkSize ? OpcUa_BadTcpMessageTooLarge : OpcUa_BadDecodingError;
            break;
        }
        status = OpcUa_Socket_RecvAll(ch->Fd, ch->ReceiveBuffer + OPCUA_TCP_HEADER_SIZE, size - OPCUA_TCP_HEADER_SIZE, 0);
        if (OpcUa_IsBad(status))
            break;
        status = opcua_process_chunk(ch, ch->ReceiveBuffer, size);
        if (OpcUa_IsBad(status))
            break;
    }
    opcua_connection_lost(ch, status);
    return OpcUa_Null;
}

/* ------------------------------------------------------------------ opening and renewing */

static OpcUa_UInt32 opcua_new_request_id(OpcUa_ChannelImpl* ch)
{
    OpcUa_UInt32 id;
    do
    {
        id = ch->NextRequestId++;
    } while (id == 0 || opcua_pending_find(ch, id) != OpcUa_Null);
    return id;
}

static OpcUa_Pending* opcua_pending_new(OpcUa_ChannelImpl* ch, OpcUa_PendingKind eKind)
{
    OpcUa_Pending* p = (OpcUa_Pending*)calloc(1, sizeof(OpcUa_Pending));
    if (p == OpcUa_Null)
        return OpcUa_Null;
    p->Channel = ch;
    p->Kind = eKind;
    if (eKind == OpcUa_PendingKind_Sync)
        opcua_cond_init(&p->Cond);
    return p;
}

/* Mutex held: registers p under a fresh request id. */
static OpcUa_Void opcua_pending_add(OpcUa_ChannelImpl* ch, OpcUa_Pending* p)
{
    p->RequestId = opcua_new_request_id(ch);
    p->Next = ch->PendingHead;
    ch->PendingHead = p;
}

/* Sends a body and waits for the response body (sync pending). On Good *pp holds the completed
   request with its Body; the caller frees it. */
static OpcUa_StatusCode opcua_exchange(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nMessageType, const OpcUa_Byte* pBody,
                                       OpcUa_UInt32 nLength, OpcUa_UInt64 nDeadline, OpcUa_Pending** pp)
{
    OpcUa_Pending* p = opcua_pending_new(ch, OpcUa_PendingKind_Sync);
    OpcUa_StatusCode status;
    *pp = OpcUa_Null;
    if (p == OpcUa_Null)
        return OpcUa_BadOutOfMemory;
    pthread_mutex_lock(&ch->Mutex);
    if (ch->State != OpcUa_ChannelState_Open &&
        !(ch->State == OpcUa_ChannelState_Connecting && nMessageType == OPCUA_MSG_OPN))
    {
        status = ch->State == OpcUa_ChannelState_Closed && !ch->UserClosing ? OpcUa_BadConnectionClosed : OpcUa_BadSecureChannelClosed;
        pthread_mutex_unlock(&ch->Mutex);
        opcua_pending_free(p);
        return status;
    }
    opcua_pending_add(ch, p);
    pthread_mutex_unlock(&ch->Mutex);

    status = opcua_send_message(ch, nMessageType, p->RequestId, pBody, nLength, nDeadline);

    pthread_mutex_lock(&ch->Mutex);
    if (OpcUa_IsBad(status))
    {
        if (p->Done)
            status = OpcUa_IsBad(p->Status) ? p->Status : status;
        else
            opcua_pending_unlink(ch, p);
        pthread_mutex_unlock(&ch->Mutex);
        opcua_pending_free(p);
        return status;
    }
    while (!p->Done)
    {
        if (!opcua_cond_wait_until(&p->Cond, &ch->Mutex, nDeadline) && !p->Done)
        {
            opcua_pending_unlink(ch, p);
            pthread_mutex_unlock(&ch->Mutex);
            opcua_pending_free(p);
            return OpcUa_BadTimeout;
        }
    }
    status = p->Status;
    pthread_mutex_unlock(&ch->Mutex);
    if (OpcUa_IsBad(status))
    {
        opcua_pending_free(p);
        return status;
    }
    *pp = p;
    return OpcUa_Good;
}

/* Sends OpenSecureChannel (issue or renew) and takes the token. */
static OpcUa_StatusCode opcua_open_secure_channel(OpcUa_ChannelImpl* ch, OpcUa_Boolean bRenew, OpcUa_ChannelSecurityToken* pToken)
{
    OpcUa_Byte body[128];
    OpcUa_WireWriter w = { body, sizeof(body), 0, OpcUa_False };
    OpcUa_UInt64 deadline = OpcUa_Tick_Now() + ch->NetworkTimeout;
    OpcUa_Pending* p = OpcUa_Null;
    OpcUa_StatusCode status;
    OpcUa_UInt32 handle;
    OpcUa_Byte clientNonce[OPCUA_CHANNEL_MAX_NONCE];
    OpcUa_UInt32 clientNonceLength = 0;
    const OpcUa_Byte* serverNonce = OpcUa_Null;
    OpcUa_Int32 serverNonceLength = -1;
    OpcUa_MessageSecurityMode mode = OpcUa_ChannelCrypto_IsSecure(&ch->Crypto) ? ch->Crypto.Mode
                                                                               : OpcUa_MessageSecurityMode_None;

    /* a fresh nonce for every token: the keys of each token derive from its own pair */
    status = OpcUa_ChannelCrypto_NewNonce(&ch->Crypto, clientNonce, &clientNonceLength);
    if (OpcUa_IsBad(status))
        return status;
    pthread_mutex_lock(&ch->Mutex);
    handle = ++ch->NextRequestHandle;
    pthread_mutex_unlock(&ch->Mutex);
    opcua_write_numeric_nodeid(&w, OpcUaId_OpenSecureChannelRequest_Encoding_DefaultBinary);
    opcua_write_request_header(&w, handle, ch->NetworkTimeout);
    OpcUa_Wire_WriteUInt32(&w, 0);                       /* client protocol version */
    OpcUa_Wire_WriteUInt32(&w, bRenew ? 1u : 0u);        /* request type: issue / renew */
    OpcUa_Wire_WriteUInt32(&w, (OpcUa_UInt32)mode);
    if (clientNonceLength > 0)
        OpcUa_Wire_WriteLString(&w, clientNonce, (OpcUa_Int32)clientNonceLength);
    else
        OpcUa_Wire_WriteUInt32(&w, 0xFFFFFFFFu);         /* no client nonce with policy None */
    OpcUa_Wire_WriteUInt32(&w, ch->RequestedLifetime);
    if (w.Failed)
        return OpcUa_BadInternalError;

    status = opcua_exchange(ch, OPCUA_MSG_OPN, body, w.Pos, deadline, &p);
    if (OpcUa_IsBad(status))
        return status;
    status = opcua_parse_open_response(p->Body, p->BodyLength, pToken, &serverNonce, &serverNonceLength);
    if (OpcUa_IsGood(status) && bRenew && pToken->ChannelId != ch->SecureChannelId)
        status = OpcUa_BadSecureChannelIdInvalid;
    /* the keys of the new token are in place before anything is sent with it */
    if (OpcUa_IsGood(status))
        status = OpcUa_ChannelCrypto_AddToken(&ch->Crypto, pToken->TokenId, clientNonce, clientNonceLength, serverNonce,
                                              serverNonceLength);
    opcua_pending_free(p);
    memset(clientNonce, 0, sizeof(clientNonce));
    return status;
}

/* Mutex held: the next renewal at 75 % of the revised lifetime. */
static OpcUa_Void opcua_take_token(OpcUa_ChannelImpl* ch, const OpcUa_ChannelSecurityToken* pToken)
{
    OpcUa_UInt32 lifetime = pToken->RevisedLifetime ? pToken->RevisedLifetime : ch->RequestedLifetime;
    /* replies to requests sent with the old token may still come: until the old token expired
       (renewed at 75 % of its lifetime, 25 % more of grace) */
    ch->PreviousTokenId = ch->TokenId;
    ch->PreviousTokenUntil = OpcUa_Tick_Now() + (OpcUa_UInt64)(ch->Token.RevisedLifetime ? ch->Token.RevisedLifetime
                                                                                        : ch->RequestedLifetime) / 2u;
    ch->TokenId = pToken->TokenId;
    ch->SecureChannelId = pToken->ChannelId;
    ch->Token = *pToken;
    ch->RenewAt = OpcUa_Tick_Now() + (OpcUa_UInt64)lifetime * 3u / 4u;
}

static void* opcua_maintenance_main(void* pArgument)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)pArgument;
    pthread_mutex_lock(&ch->Mutex);
    while (!ch->StopMaintenance && ch->State == OpcUa_ChannelState_Open)
    {
        OpcUa_UInt64 now = OpcUa_Tick_Now();
        OpcUa_UInt64 wake = ch->RenewAt;
        OpcUa_Pending* p;

        /* asynchronous requests past their time-out */
        p = ch->PendingHead;
        while (p)
        {
            OpcUa_Pending* next = p->Next;
            if (p->Kind == OpcUa_PendingKind_Async && p->Deadline != 0)
            {
                if (p->Deadline <= now)
                    opcua_pending_complete(ch, p, OpcUa_BadTimeout);
                else if (p->Deadline < wake)
                    wake = p->Deadline;
            }
            p = next;
        }
        if (ch->StopMaintenance || ch->State != OpcUa_ChannelState_Open)
            break;

        if (now >= ch->RenewAt)
        {
            OpcUa_ChannelSecurityToken token;
            OpcUa_StatusCode status;
            memset(&token, 0, sizeof(token));
            pthread_mutex_unlock(&ch->Mutex);
            status = opcua_open_secure_channel(ch, OpcUa_True, &token);
            if (OpcUa_IsBad(status))
            {
                opcua_connection_lost(ch, status);
                pthread_mutex_lock(&ch->Mutex);
                break;
            }
            pthread_mutex_lock(&ch->Mutex);
            if (ch->State != OpcUa_ChannelState_Open)
                break;
            opcua_take_token(ch, &token);
            opcua_queue_event(ch, eOpcUa_Channel_Event_Renewed, OpcUa_Good, &ch->Token);
            continue;
        }
        (void)opcua_cond_wait_until(&ch->Cond, &ch->Mutex, wake);
    }
    pthread_mutex_unlock(&ch->Mutex);
    return OpcUa_Null;
}

/* ------------------------------------------------------------------ connection set-up and teardown */

/* The channel whose acceptor thread this is (a call from inside its ReverseHello callback). */
static _Thread_local OpcUa_ChannelImpl* tls_acceptorChannel;

/* Stops a running acceptor thread and waits until it ended, unless this is that thread (inside
   its ReverseHello callback): then it ends by itself when the callback returns, closing what it
   holds, and true is returned. Mutex not held. */
static OpcUa_Boolean opcua_stop_accept(OpcUa_ChannelImpl* ch)
{
    OpcUa_Boolean self = OpcUa_False;
    pthread_mutex_lock(&ch->Mutex);
    if (ch->AcceptRunning)
    {
        OpcUa_UInt64 one = 1;
        ch->AcceptCancel = OpcUa_True;
        if (write(ch->WakeFd, &one, sizeof(one)) < 0)
        {
            /* the counter is full: the acceptor is woken already */
        }
        OpcUa_Socket_Shutdown(ch->Fd);
        if (tls_acceptorChannel == ch)
            self = OpcUa_True;
        else
            while (ch->AcceptRunning)
                pthread_cond_wait(&ch->Cond, &ch->Mutex);
    }
    pthread_mutex_unlock(&ch->Mutex);
    return self;
}

/* Stops the reader and maintenance threads, closes the socket, frees the buffers. Called by
   the owner of the connection: an API call holding ApiMutex (after the acceptor ended) or the
   acceptor thread itself. Mutex not held. */
static OpcUa_Void opcua_connection_release(OpcUa_ChannelImpl* ch)
{
    pthread_mutex_lock(&ch->Mutex);
    ch->StopMaintenance = OpcUa_True;
    if (ch->State == OpcUa_ChannelState_Open || ch->State == OpcUa_ChannelState_Connecting)
    {
        ch->State = OpcUa_ChannelState_Closed;
        opcua_fail_all(ch, OpcUa_BadSecureChannelClosed);
    }
    pthread_cond_broadcast(&ch->Cond);
    OpcUa_Socket_Shutdown(ch->Fd);
    pthread_mutex_unlock(&ch->Mutex);

    if (ch->ReaderStarted)
    {
        pthread_join(ch->Reader, OpcUa_Null);
        ch->ReaderStarted = OpcUa_False;
    }
    if (ch->MaintenanceStarted)
    {
        pthread_join(ch->Maintenance, OpcUa_Null);
        ch->MaintenanceStarted = OpcUa_False;
    }
    pthread_mutex_lock(&ch->SendMutex);
    pthread_mutex_lock(&ch->Mutex);
    OpcUa_Socket_Close(ch->Fd);
    ch->Fd = -1;
    pthread_mutex_unlock(&ch->Mutex);
    free(ch->SendBuffer);
    ch->SendBuffer = OpcUa_Null;
    pthread_mutex_unlock(&ch->SendMutex);
    free(ch->ReceiveBuffer);
    ch->ReceiveBuffer = OpcUa_Null;
    OpcUa_ChannelCrypto_ClearKeys(&ch->Crypto);

    pthread_mutex_lock(&ch->Mutex);
    opcua_fail_all(ch, OpcUa_BadSecureChannelClosed);
    ch->State = OpcUa_ChannelState_Idle;
    ch->StopMaintenance = OpcUa_False;
    pthread_mutex_unlock(&ch->Mutex);
}

/* Ends whatever runs: a pending accept, a connection. ApiMutex held, Mutex not. */
static OpcUa_Void opcua_connection_cleanup(OpcUa_ChannelImpl* ch)
{
    if (opcua_stop_accept(ch))
        return; /* the acceptor (this thread) closes its socket once its callback returned */
    opcua_connection_release(ch);
}

/* Mutex held: the fields of a new connection. */
static OpcUa_Void opcua_prepare_connection(OpcUa_ChannelImpl* ch, OpcUa_ChannelState eState,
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
    ch->NetworkTimeout = nNetworkTimeout ? nNetworkTimeout : OPCUA_DEFAULT_NETWORK_TIMEOUT;
    ch->RequestedLifetime = nRequestedLifetime > 0 ? (OpcUa_UInt32)nRequestedLifetime : 3600000u;
    memset(&ch->Sizes, 0, sizeof(ch->Sizes));
}

/* Hello, reader thread, OpenSecureChannel and maintenance thread on a connected socket; the
   channel is Connecting. On success the channel is open and Connected is queued; on failure
   the resources stay for opcua_connection_release. */
static OpcUa_StatusCode opcua_open_connection(OpcUa_ChannelImpl* ch, int fd, const OpcUa_CharA* sEndpointUrl,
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
    pthread_mutex_lock(&ch->SendMutex);
    pthread_mutex_lock(&ch->Mutex);
    ch->Fd = fd;
    pthread_mutex_unlock(&ch->Mutex);
    pthread_mutex_unlock(&ch->SendMutex);
    status = OpcUa_Tcp_Hello(fd, sEndpointUrl, &limits, nDeadline, &ch->Sizes);
    if (OpcUa_IsGood(status))
    {
        ch->SendBuffer = (OpcUa_Byte*)malloc(ch->Sizes.SendChunkSize);
        ch->ReceiveBuffer = (OpcUa_Byte*)malloc(ch->Sizes.ReceiveChunkSize);
        if (ch->SendBuffer == OpcUa_Null || ch->ReceiveBuffer == OpcUa_Null)
            status = OpcUa_BadOutOfMemory;
    }
    if (OpcUa_IsGood(status))
    {
        if (pthread_create(&ch->Reader, OpcUa_Null, opcua_reader_main, ch) != 0)
            status = OpcUa_BadResourceUnavailable;
        else
            ch->ReaderStarted = OpcUa_True;
    }
    if (OpcUa_IsGood(status))
    {
        memset(&token, 0, sizeof(token));
        status = opcua_open_secure_channel(ch, OpcUa_False, &token);
    }
    if (OpcUa_IsGood(status))
    {
        pthread_mutex_lock(&ch->Mutex);
        if (ch->State == OpcUa_ChannelState_Connecting)
        {
            ch->State = OpcUa_ChannelState_Open;
            opcua_take_token(ch, &token);
            ch->PreviousTokenId = 0;
            ch->ConnectToken = token;
            ch->ConnectTokenRecord.eTokenType = OpcUa_Channel_TokenType_SecureChannel;
            ch->ConnectTokenRecord.Token.SecureChannelToken = &ch->ConnectToken;
        }
        else
        {
            status = OpcUa_IsBad(ch->CloseStatus) ? ch->CloseStatus : OpcUa_BadConnectionClosed;
        }
        pthread_mutex_unlock(&ch->Mutex);
    }
    if (OpcUa_IsGood(status))
    {
        ch->StopMaintenance = OpcUa_False;
        if (pthread_create(&ch->Maintenance, OpcUa_Null, opcua_maintenance_main, ch) != 0)
            status = OpcUa_BadResourceUnavailable;
        else
            ch->MaintenanceStarted = OpcUa_True;
    }
    pthread_mutex_lock(&ch->Mutex);
    if (OpcUa_IsBad(status))
    {
        if (OpcUa_IsBad(ch->CloseStatus) && status == OpcUa_BadConnectionClosed)
            status = ch->CloseStatus; /* e.g. the server's Error message */
    }
    else
    {
        opcua_queue_event(ch, eOpcUa_Channel_Event_Connected, OpcUa_Good, &ch->Token);
    }
    pthread_mutex_unlock(&ch->Mutex);
    return status;
}

/* ------------------------------------------------------------------ reverse connect */

/* The acceptor thread of a channel: waits for a server's connection, reads its ReverseHello,
   asks the callback and, when the connection is handed on, opens the secure channel on it. */
static void* opcua_accept_main(void* pArgument)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)pArgument;
    OpcUa_Listener* listener;
    OpcUa_String serverUri;
    OpcUa_String endpointUrl;
    OpcUa_Channel_Event failureEvent = eOpcUa_Channel_Event_Disconnected;
    OpcUa_StatusCode status;
    OpcUa_Boolean freeNow;
    int fd = -1;

    tls_acceptorChannel = ch;
    OpcUa_String_Initialize(&serverUri);
    OpcUa_String_Initialize(&endpointUrl);
    pthread_mutex_lock(&ch->Mutex);
    listener = ch->Listener;
    pthread_mutex_unlock(&ch->Mutex);

    status = OpcUa_Listener_Accept(listener, ch->WakeFd, &fd);
    pthread_mutex_lock(&ch->Mutex);
    ch->Listener = OpcUa_Null;
    pthread_mutex_unlock(&ch->Mutex);
    /* the accept is over: the port stays open only for others still waiting there */
    OpcUa_Listener_Release(listener);

    if (OpcUa_IsGood(status))
    {
        pthread_mutex_lock(&ch->SendMutex);
        pthread_mutex_lock(&ch->Mutex);
        if (ch->AcceptCancel)
        {
            OpcUa_Socket_Close(fd);
            status = OpcUa_BadRequestCancelledByClient;
        }
        else
        {
            ch->Fd = fd;
        }
        pthread_mutex_unlock(&ch->Mutex);
        pthread_mutex_unlock(&ch->SendMutex);
    }
    if (OpcUa_IsGood(status))
        status = OpcUa_Tcp_ReceiveReverseHello(fd, OpcUa_Tick_Now() + ch->NetworkTimeout, &serverUri, &endpointUrl);
    if (OpcUa_IsGood(status))
    {
        OpcUa_Channel_PfnReverseHello* callback;
        OpcUa_Void* data;
        OpcUa_ChannelImpl* previous = tls_callbackChannel;
        OpcUa_StatusCode result;
        pthread_mutex_lock(&ch->Mutex);
        callback = ch->ReverseHelloCallback;
        data = ch->CallbackData;
        pthread_mutex_unlock(&ch->Mutex);
        tls_callbackChannel = ch;
        result = callback((OpcUa_Channel)ch, data, &serverUri, &endpointUrl);
        tls_callbackChannel = previous;
        /* only a hand-over continues; anybody else's connection is closed */
        if (result != OpcUa_BadContinue)
            status = OpcUa_IsBad(result) ? result : OpcUa_BadConnectionRejected;
    }
    if (OpcUa_IsGood(status))
    {
        pthread_mutex_lock(&ch->Mutex);
        if (ch->AcceptCancel)
            status = OpcUa_BadRequestCancelledByClient;
        else
            ch->State = OpcUa_ChannelState_Connecting;
        pthread_mutex_unlock(&ch->Mutex);
    }
    if (OpcUa_IsGood(status))
    {
        failureEvent = eOpcUa_Channel_Event_Connected;
        status = opcua_open_connection(ch, fd, OpcUa_String_GetRawString(&endpointUrl),
                                       OpcUa_Tick_Now() + ch->NetworkTimeout);
    }
    if (OpcUa_IsBad(status))
    {
        opcua_connection_release(ch);
        pthread_mutex_lock(&ch->Mutex);
        if (!ch->AcceptCancel)
            opcua_queue_event(ch, failureEvent, status, OpcUa_Null);
        pthread_mutex_unlock(&ch->Mutex);
    }
    OpcUa_String_Clear(&serverUri);
    OpcUa_String_Clear(&endpointUrl);

    tls_acceptorChannel = OpcUa_Null;
    pthread_mutex_lock(&ch->Mutex);
    ch->AcceptRunning = OpcUa_False;
    ch->AcceptCancel = OpcUa_False;
    freeNow = opcua_job_done(ch);
    pthread_mutex_unlock(&ch->Mutex);
    if (freeNow)
        opcua_channel_free(ch);
    return OpcUa_Null;
}

OpcUa_StatusCode OpcUa_Channel_BeginAccept(OpcUa_Channel                            hChannel,
                                           const OpcUa_CharA*                       sListenUrl,
                                           const OpcUa_CharA*                       sTransportProfileUri,
                                           const OpcUa_ByteString*                  pClientCertificate,
                                           const struct _OpcUa_Key*                 pClientPrivateKey,
                                           const OpcUa_ByteString*                  pServerCertificate,
                                           OpcUa_Void*                              pPKIConfig,
                                           const OpcUa_String*                      pSecurityPolicyUri,
                                           OpcUa_Int32                              nRequestedLifetime,
                                           OpcUa_MessageSecurityMode                eMessageSecurityMode,
                                           const OpcUa_String*                      pAuditEntryId,
                                           OpcUa_UInt32                             nNetworkTimeout,
                                           OpcUa_Channel_PfnReverseHello*           pfnReverseHello,
                                           OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                           OpcUa_Void*                              pCallbackData)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    const OpcUa_ChannelSecurity* security = OpcUa_Null;
    OpcUa_Listener* listener = OpcUa_Null;
    OpcUa_ParsedUrl url;
    OpcUa_StatusCode status;
    OpcUa_Boolean needCleanup;
    OpcUa_UInt64 drain;
    pthread_attr_t attr;
    int created;

    (void)pPKIConfig; /* the caller judges the server certificate before it hands it to us */
    (void)pAuditEntryId;
    if (ch == OpcUa_Null || sListenUrl == OpcUa_Null || pfnReverseHello == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    if (sTransportProfileUri != OpcUa_Null && sTransportProfileUri[0] != '\0' &&
        strcmp(sTransportProfileUri, OpcUa_TransportProfile_UaTcp) != 0)
        return OpcUa_BadNotSupported;
    status = OpcUa_Url_Parse(sListenUrl, &url);
    if (OpcUa_IsBad(status))
        return status;
    if (url.Scheme != OpcUa_UrlScheme_OpcTcp)
        return OpcUa_BadNotSupported;

    if (pthread_mutex_lock(&ch->ApiMutex) != 0)
        return OpcUa_BadInvalidState;
    pthread_mutex_lock(&ch->Mutex);
    if (ch->State == OpcUa_ChannelState_Open || ch->State == OpcUa_ChannelState_Connecting ||
        ch->State == OpcUa_ChannelState_Accepting || ch->AcceptRunning)
    {
        pthread_mutex_unlock(&ch->Mutex);
        pthread_mutex_unlock(&ch->ApiMutex);
        return OpcUa_BadInvalidState;
    }
    needCleanup = ch->State == OpcUa_ChannelState_Closed || ch->ReaderStarted || ch->Fd >= 0;
    pthread_mutex_unlock(&ch->Mutex);
    if (needCleanup)
        opcua_connection_cleanup(ch);

    status = OpcUa_ChannelCrypto_Configure(&ch->Crypto, pSecurityPolicyUri, eMessageSecurityMode, pClientCertificate,
                                           pClientPrivateKey, pServerCertificate, &security);
    if (OpcUa_IsGood(status) && ch->WakeFd < 0)
    {
        ch->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (ch->WakeFd < 0)
            status = OpcUa_BadResourceUnavailable;
    }
    if (OpcUa_IsGood(status))
    {
        while (read(ch->WakeFd, &drain, sizeof(drain)) > 0)
        {
            /* a wake-up left from an earlier accept */
        }
        status = OpcUa_Listener_Acquire(&url, &listener);
    }
    if (OpcUa_IsBad(status))
    {
        pthread_mutex_unlock(&ch->ApiMutex);
        return status;
    }

    pthread_mutex_lock(&ch->Mutex);
    opcua_prepare_connection(ch, OpcUa_ChannelState_Accepting, pfnCallback, pCallbackData, security, nRequestedLifetime,
                             nNetworkTimeout);
    ch->ReverseHelloCallback = pfnReverseHello;
    ch->Listener = listener;
    ch->AcceptRunning = OpcUa_True;
    ch->AcceptCancel = OpcUa_False;
    ch->JobsInFlight++;
    pthread_mutex_unlock(&ch->Mutex);

    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    created = pthread_create(&ch->AcceptThread, &attr, opcua_accept_main, ch);
    pthread_attr_destroy(&attr);
    if (created != 0)
    {
        pthread_mutex_lock(&ch->Mutex);
        ch->Listener = OpcUa_Null;
        ch->AcceptRunning = OpcUa_False;
        ch->JobsInFlight--;
        ch->State = OpcUa_ChannelState_Idle;
        pthread_mutex_unlock(&ch->Mutex);
        OpcUa_Listener_Release(listener);
        pthread_mutex_unlock(&ch->ApiMutex);
        return OpcUa_BadResourceUnavailable;
    }
    pthread_mutex_unlock(&ch->ApiMutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Channel_ChangeCallbackInformation(OpcUa_Channel                            hChannel,
                                                         OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                                         OpcUa_Void*                              pCallbackData)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    if (ch == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    pthread_mutex_lock(&ch->Mutex);
    ch->Callback = pfnCallback;
    ch->CallbackData = pCallbackData;
    pthread_mutex_unlock(&ch->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Channel_SetEndpointSecurityParameters(OpcUa_Channel             hChannel,
                                                             const OpcUa_ByteString*   pClientCertificate,
                                                             const struct _OpcUa_Key*  pClientPrivateKey,
                                                             const OpcUa_ByteString*   pServerCertificate,
                                                             OpcUa_Void*               pPKIConfig,
                                                             const OpcUa_String*       pSecurityPolicyUri,
                                                             OpcUa_Int32               nRequestedLifetime,
                                                             OpcUa_MessageSecurityMode eMessageSecurityMode)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    const OpcUa_ChannelSecurity* security = OpcUa_Null;
    OpcUa_StatusCode status;
    (void)pPKIConfig;
    if (ch == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    /* no ApiMutex: this is called from inside the ReverseHello callback while Delete may wait
       for that callback; while accepting nothing else uses the security record */
    pthread_mutex_lock(&ch->Mutex);
    if (ch->State != OpcUa_ChannelState_Accepting || ch->AcceptCancel)
    {
        pthread_mutex_unlock(&ch->Mutex);
        return OpcUa_BadInvalidState;
    }
    status = OpcUa_ChannelCrypto_Configure(&ch->Crypto, pSecurityPolicyUri, eMessageSecurityMode, pClientCertificate,
                                           pClientPrivateKey, pServerCertificate, &security);
    if (OpcUa_IsGood(status))
    {
        ch->Security = security;
        ch->RequestedLifetime = nRequestedLifetime > 0 ? (OpcUa_UInt32)nRequestedLifetime : 3600000u;
    }
    pthread_mutex_unlock(&ch->Mutex);
    return status;
}

/* ------------------------------------------------------------------ public API */

OpcUa_StatusCode OpcUa_Channel_Create(OpcUa_Channel* phChannel, OpcUa_UInt32 eSerializerType)
{
    OpcUa_ChannelImpl* ch;
    pthread_mutexattr_t attr;
    if (phChannel == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    *phChannel = OpcUa_Null;
    if (eSerializerType != OpcUa_Channel_SerializerType_Binary)
        return OpcUa_BadNotSupported;
    ch = (OpcUa_ChannelImpl*)calloc(1, sizeof(OpcUa_ChannelImpl));
    if (ch == OpcUa_Null)
        return OpcUa_BadOutOfMemory;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&ch->ApiMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_mutex_init(&ch->Mutex, OpcUa_Null);
    pthread_mutex_init(&ch->SendMutex, OpcUa_Null);
    opcua_cond_init(&ch->Cond);
    pthread_rwlock_init(&ch->NamespaceLock, OpcUa_Null);
    OpcUa_StringTable_Initialize(&ch->NamespaceUris);
    OpcUa_ChannelCrypto_Initialize(&ch->Crypto);
    ch->Fd = -1;
    ch->WakeFd = -1;
    ch->NextRequestId = 1;
    ch->Security = &OpcUa_ChannelSecurity_None;
    *phChannel = (OpcUa_Channel)ch;
    return OpcUa_Good;
}

static OpcUa_Void opcua_channel_free(OpcUa_ChannelImpl* ch)
{
    while (ch->EventHead)
    {
        OpcUa_ChannelEventItem* item = ch->EventHead;
        ch->EventHead = item->Next;
        free(item);
    }
    OpcUa_ChannelCrypto_Destroy(&ch->Crypto);
    if (ch->WakeFd >= 0)
        close(ch->WakeFd);
    OpcUa_StringTable_Clear(&ch->NamespaceUris);
    pthread_rwlock_destroy(&ch->NamespaceLock);
    pthread_cond_destroy(&ch->Cond);
    pthread_mutex_destroy(&ch->SendMutex);
    pthread_mutex_destroy(&ch->Mutex);
    pthread_mutex_destroy(&ch->ApiMutex);
    free(ch);
}

/* Closes an open channel: CloseSecureChannel, fail outstanding requests, no Disconnected event;
   stops a pending accept. ApiMutex held. Returns BadInvalidState when it was neither. */
static OpcUa_StatusCode opcua_disconnect_locked(OpcUa_ChannelImpl* ch)
{
    OpcUa_Boolean wasOpen;
    OpcUa_Boolean wasAccepting;
    OpcUa_Boolean needCleanup;
    pthread_mutex_lock(&ch->Mutex);
    wasOpen = ch->State == OpcUa_ChannelState_Open;
    wasAccepting = ch->AcceptRunning && !ch->AcceptCancel;
    ch->UserClosing = OpcUa_True;
    ch->Epoch++; /* events of this connection not yet delivered are dropped */
    pthread_mutex_unlock(&ch->Mutex);

    if (wasOpen)
    {
        OpcUa_Byte body[64];
        OpcUa_WireWriter w = { body, sizeof(body), 0, OpcUa_False };
        OpcUa_UInt32 requestId;
        pthread_mutex_lock(&ch->Mutex);
        requestId = opcua_new_request_id(ch);
        pthread_mutex_unlock(&ch->Mutex);
        opcua_write_numeric_nodeid(&w, OpcUaId_CloseSecureChannelRequest_Encoding_DefaultBinary);
        opcua_write_request_header(&w, 0, 1000u);
        if (!w.Failed)
            (void)opcua_send_message(ch, OPCUA_MSG_CLO, requestId, body, w.Pos, OpcUa_Tick_Now() + 1000u);
    }
    pthread_mutex_lock(&ch->Mutex);
    needCleanup = ch->State != OpcUa_ChannelState_Idle || ch->ReaderStarted || ch->Fd >= 0 || ch->AcceptRunning;
    pthread_mutex_unlock(&ch->Mutex);
    if (needCleanup)
        opcua_connection_cleanup(ch);

    pthread_mutex_lock(&ch->Mutex);
    /* a state callback of this channel that runs now finishes before we return */
    while (ch->EventCallbackRunning && tls_callbackChannel != ch)
        pthread_cond_wait(&ch->Cond, &ch->Mutex);
    ch->UserClosing = OpcUa_False;
    pthread_mutex_unlock(&ch->Mutex);
    return wasOpen || wasAccepting ? OpcUa_Good : OpcUa_BadInvalidState;
}

OpcUa_Void OpcUa_Channel_Delete(OpcUa_Channel* phChannel)
{
    OpcUa_ChannelImpl* ch;
    OpcUa_Boolean freeNow;
    if (phChannel == OpcUa_Null || *phChannel == OpcUa_Null)
        return;
    ch = (OpcUa_ChannelImpl*)*phChannel;
    *phChannel = OpcUa_Null;

    pthread_mutex_lock(&ch->ApiMutex);
    (void)opcua_disconnect_locked(ch);
    pthread_mutex_unlock(&ch->ApiMutex);

    pthread_mutex_lock(&ch->Mutex);
    ch->Deleted = OpcUa_True;
    if (tls_callbackChannel == ch)
    {
        /* inside one of its own callbacks: freed when the last job ends */
        ch->DeletePending = OpcUa_True;
        pthread_mutex_unlock(&ch->Mutex);
        return;
    }
    while (ch->JobsInFlight > 0 || ch->ActiveCalls > 0)
        pthread_cond_wait(&ch->Cond, &ch->Mutex);
    freeNow = OpcUa_True;
    pthread_mutex_unlock(&ch->Mutex);
    if (freeNow)
        opcua_channel_free(ch);
}

OpcUa_StatusCode OpcUa_Channel_Connect(OpcUa_Channel                            hChannel,
                                       const OpcUa_CharA*                       sUrl,
                                       const OpcUa_CharA*                       sTransportProfileUri,
                                       OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                       OpcUa_Void*                              pCallbackData,
                                       const OpcUa_ByteString*                  pClientCertificate,
                                       const struct _OpcUa_Key*                 pClientPrivateKey,
                                       const OpcUa_ByteString*                  pServerCertificate,
                                       OpcUa_Void*                              pPKIConfig,
                                       const OpcUa_String*                      pSecurityPolicyUri,
                                       OpcUa_Int32                              nRequestedLifetime,
                                       OpcUa_MessageSecurityMode                eMessageSecurityMode,
                                       const OpcUa_String*                      pAuditEntryId,
                                       OpcUa_Channel_SecurityToken**            ppSecurityToken,
                                       OpcUa_UInt32                             nNetworkTimeout)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    const OpcUa_ChannelSecurity* security = OpcUa_Null;
    OpcUa_ParsedUrl url;
    OpcUa_StatusCode status;
    OpcUa_UInt64 deadline;
    OpcUa_Boolean needCleanup;
    int fd = -1;

    (void)sTransportProfileUri; /* chosen by the URL's scheme */
    (void)pPKIConfig;           /* the caller judges the server certificate before connecting */
    (void)pAuditEntryId;
    if (ch == OpcUa_Null || sUrl == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    if (ppSecurityToken)
        *ppSecurityToken = OpcUa_Null;

    status = OpcUa_Url_Parse(sUrl, &url);
    if (OpcUa_IsBad(status))
        return status;
    if (url.Scheme != OpcUa_UrlScheme_OpcTcp)
        return OpcUa_BadNotSupported;

    if (pthread_mutex_lock(&ch->ApiMutex) != 0)
        return OpcUa_BadInvalidState; /* called from inside Connect/Disconnect of this thread */
    pthread_mutex_lock(&ch->Mutex);
    if (ch->State == OpcUa_ChannelState_Open || ch->State == OpcUa_ChannelState_Connecting ||
        ch->State == OpcUa_ChannelState_Accepting || ch->AcceptRunning)
    {
        pthread_mutex_unlock(&ch->Mutex);
        pthread_mutex_unlock(&ch->ApiMutex);
        return OpcUa_BadInvalidState;
    }
    needCleanup = ch->State == OpcUa_ChannelState_Closed || ch->ReaderStarted || ch->Fd >= 0;
    pthread_mutex_unlock(&ch->Mutex);
    if (needCleanup)
        opcua_connection_cleanup(ch); /* the previous connection was lost */

    status = OpcUa_ChannelCrypto_Configure(&ch->Crypto, pSecurityPolicyUri, eMessageSecurityMode, pClientCertificate,
                                           pClientPrivateKey, pServerCertificate, &security);
    if (OpcUa_IsBad(status))
    {
        pthread_mutex_unlock(&ch->ApiMutex);
        return status;
    }
    pthread_mutex_lock(&ch->Mutex);
    opcua_prepare_connection(ch, OpcUa_ChannelState_Connecting, pfnCallback, pCallbackData, security, nRequestedLifetime,
                             nNetworkTimeout);
    pthread_mutex_unlock(&ch->Mutex);
    deadline = OpcUa_Tick_Now() + ch->NetworkTimeout;

    status = OpcUa_Socket_Connect(&url, ch->NetworkTimeout, &fd);
    if (OpcUa_IsGood(status))
        status = opcua_open_connection(ch, fd, sUrl, deadline);
    if (OpcUa_IsBad(status))
    {
        pthread_mutex_lock(&ch->Mutex);
        ch->Epoch++;
        pthread_mutex_unlock(&ch->Mutex);
        opcua_connection_cleanup(ch);
        pthread_mutex_unlock(&ch->ApiMutex);
        return status;
    }
    if (ppSecurityToken)
        *ppSecurityToken = &ch->ConnectTokenRecord;
    pthread_mutex_unlock(&ch->ApiMutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Channel_Disconnect(OpcUa_Channel hChannel)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    OpcUa_StatusCode status;
    if (ch == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    if (pthread_mutex_lock(&ch->ApiMutex) != 0)
        return OpcUa_BadInvalidState;
    status = opcua_disconnect_locked(ch);
    pthread_mutex_unlock(&ch->ApiMutex);
    return status;
}

OpcUa_StatusCode OpcUa_Channel_SetNamespaceUrisEx(OpcUa_Channel hChannel, const OpcUa_StringA* psNamespaceUris, OpcUa_UInt32 nCount)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    OpcUa_StringTable table;
    OpcUa_StatusCode status = OpcUa_Good;
    if (ch == OpcUa_Null || (psNamespaceUris == OpcUa_Null && nCount > 0))
        return OpcUa_BadInvalidArgument;
    OpcUa_StringTable_Initialize(&table);
    if (nCount > 0)
        status = OpcUa_StringTable_AddStrings(&table, psNamespaceUris, nCount);
    if (OpcUa_IsBad(status))
    {
        OpcUa_StringTable_Clear(&table);
        return status;
    }
    pthread_rwlock_wrlock(&ch->NamespaceLock);
    OpcUa_StringTable_Clear(&ch->NamespaceUris);
    ch->NamespaceUris = table;
    pthread_rwlock_unlock(&ch->NamespaceLock);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Channel_SetNamespaceUris(OpcUa_Channel hChannel, OpcUa_StringA* psNamespaceUris, OpcUa_Boolean bCopy)
{
    OpcUa_UInt32 count = 0;
    (void)bCopy;
    if (hChannel == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    if (psNamespaceUris != OpcUa_Null)
    {
        while (psNamespaceUris[count] != OpcUa_Null)
            count++;
    }
    return OpcUa_Channel_SetNamespaceUrisEx(hChannel, (const OpcUa_StringA*)psNamespaceUris, count);
}

/* Encodes a request (encoding id + body) into a buffer from malloc. */
static OpcUa_StatusCode opcua_encode_request(OpcUa_ChannelImpl* ch, OpcUa_Void* pRequest, OpcUa_EncodeableType* pType,
                                             OpcUa_Byte** ppData, OpcUa_UInt32* pLength)
{
    OpcUa_OutputStream* stream = OpcUa_Null;
    OpcUa_Encoder* encoder = OpcUa_Null;
    OpcUa_MessageContext ctx;
    OpcUa_Handle handle = OpcUa_Null;
    OpcUa_Byte* data = OpcUa_Null;
    OpcUa_UInt32 length = 0;
    OpcUa_UInt32 maxSize;
    OpcUa_StatusCode status;

    *ppData = OpcUa_Null;
    *pLength = 0;
    pthread_mutex_lock(&ch->Mutex);
    maxSize = ch->Sizes.SendMaxMessageSize;
    pthread_mutex_unlock(&ch->Mutex);
    status = OpcUa_MemoryStream_CreateWriteable(8192u, maxSize, &stream);
    if (OpcUa_IsBad(status))
        return status;
    status = OpcUa_BinaryEncoder_Create(&encoder);
    if (OpcUa_IsBad(status))
    {
        OpcUa_Stream_Delete(&stream);
        return status;
    }
    pthread_rwlock_rdlock(&ch->NamespaceLock);
    opcua_message_context(ch, &ctx);
    status = encoder->Open(encoder, stream, &ctx, &handle);
    if (OpcUa_IsGood(status))
    {
        status = encoder->WriteMessage(encoder, pRequest, pType);
        encoder->Close(encoder, &handle);
    }
    pthread_rwlock_unlock(&ch->NamespaceLock);
    OpcUa_MessageContext_Clear(&ctx);
    OpcUa_Encoder_Delete(&encoder);
    if (OpcUa_IsGood(status))
        status = OpcUa_Stream_Close(stream);
    if (OpcUa_IsGood(status))
        status = OpcUa_MemoryStream_DetachBuffer(stream, &data, &length);
    OpcUa_Stream_Delete(&stream);
    if (OpcUa_IsBad(status))
    {
        OpcUa_Memory_Free(data);
        return maxSize != 0 && status == OpcUa_BadEncodingLimitsExceeded ? OpcUa_BadRequestTooLarge : status;
    }
    *ppData = data;
    *pLength = length;
    return OpcUa_Good;
}

/* Fills RequestHandle-independent parts; the request header is the caller's. */
static OpcUa_UInt32 opcua_timeout_hint(OpcUa_Void* pRequest)
{
    return ((const OpcUa_RequestHeader*)pRequest)->TimeoutHint;
}

OpcUa_StatusCode OpcUa_Channel_InvokeService(OpcUa_Channel          hChannel,
                                             const OpcUa_CharA*     sName,
                                             OpcUa_Void*            pRequest,
                                             OpcUa_EncodeableType*  pRequestType,
                                             OpcUa_Void**           ppResponse,
                                             OpcUa_EncodeableType** ppResponseType)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    OpcUa_Byte* body = OpcUa_Null;
    OpcUa_UInt32 length = 0;
    OpcUa_UInt32 timeoutHint;
    OpcUa_UInt64 deadline;
    OpcUa_Pending* p = OpcUa_Null;
    OpcUa_StatusCode status;

    (void)sName;
    if (ppResponse)
        *ppResponse = OpcUa_Null;
    if (ppResponseType)
        *ppResponseType = OpcUa_Null;
    if (ch == OpcUa_Null || pRequest == OpcUa_Null || pRequestType == OpcUa_Null || ppResponse == OpcUa_Null ||
        ppResponseType == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    timeoutHint = opcua_timeout_hint(pRequest);
    deadline = timeoutHint ? OpcUa_Tick_Now() + timeoutHint : 0;

    opcua_call_enter(ch);
    status = opcua_encode_request(ch, pRequest, pRequestType, &body, &length);
    if (OpcUa_IsGood(status))
    {
        status = opcua_exchange(ch, OPCUA_MSG_MSG, body, length, deadline, &p);
        OpcUa_Memory_Free(body);
    }
    if (OpcUa_IsGood(status))
    {
        status = opcua_decode_response(ch, p->Body, p->BodyLength, ppResponse, ppResponseType);
        opcua_pending_free(p);
    }
    opcua_call_leave(ch);
    return status;
}

static OpcUa_StatusCode opcua_begin_invoke(OpcUa_ChannelImpl* ch, OpcUa_Void* pRequest, OpcUa_EncodeableType* pRequestType,
                                           OpcUa_Channel_PfnRequestComplete* pfnCallback, OpcUa_Void* pCallbackData);

OpcUa_StatusCode OpcUa_Channel_BeginInvokeService(OpcUa_Channel                     hChannel,
                                                  const OpcUa_CharA*                sName,
                                                  OpcUa_Void*                       pRequest,
                                                  OpcUa_EncodeableType*             pRequestType,
                                                  OpcUa_Channel_PfnRequestComplete* pfnCallback,
                                                  OpcUa_Void*                       pCallbackData)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    OpcUa_StatusCode status;
    (void)sName;
    if (ch == OpcUa_Null || pRequest == OpcUa_Null || pRequestType == OpcUa_Null || pfnCallback == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    opcua_call_enter(ch);
    status = opcua_begin_invoke(ch, pRequest, pRequestType, pfnCallback, pCallbackData);
    opcua_call_leave(ch);
    return status;
}

static OpcUa_StatusCode opcua_begin_invoke(OpcUa_ChannelImpl* ch, OpcUa_Void* pRequest, OpcUa_EncodeableType* pRequestType,
                                           OpcUa_Channel_PfnRequestComplete* pfnCallback, OpcUa_Void* pCallbackData)
{
    OpcUa_Byte* body = OpcUa_Null;
    OpcUa_UInt32 length = 0;
    OpcUa_UInt32 timeoutHint;
    OpcUa_UInt32 requestId;
    OpcUa_Pending* p;
    OpcUa_StatusCode status;

    timeoutHint = opcua_timeout_hint(pRequest);
    status = opcua_encode_request(ch, pRequest, pRequestType, &body, &length);
    if (OpcUa_IsBad(status))
        return status;
    p = opcua_pending_new(ch, OpcUa_PendingKind_Async);
    if (p == OpcUa_Null)
    {
        OpcUa_Memory_Free(body);
        return OpcUa_BadOutOfMemory;
    }
    p->Callback = pfnCallback;
    p->CallbackData = pCallbackData;
    p->Deadline = timeoutHint ? OpcUa_Tick_Now() + timeoutHint : 0;

    pthread_mutex_lock(&ch->Mutex);
    if (ch->State != OpcUa_ChannelState_Open)
    {
        status = ch->State == OpcUa_ChannelState_Closed && !ch->UserClosing ? OpcUa_BadConnectionClosed : OpcUa_BadSecureChannelClosed;
        pthread_mutex_unlock(&ch->Mutex);
        OpcUa_Memory_Free(body);
        opcua_pending_free(p);
        return status;
    }
    opcua_pending_add(ch, p);
    requestId = p->RequestId;
    pthread_cond_broadcast(&ch->Cond); /* the maintenance thread watches its time-out */
    pthread_mutex_unlock(&ch->Mutex);

    status = opcua_send_message(ch, OPCUA_MSG_MSG, requestId, body, length, p->Deadline);
    OpcUa_Memory_Free(body);
    if (OpcUa_IsBad(status))
    {
        /* not sent: take it back unless it was completed already (then its callback fires) */
        pthread_mutex_lock(&ch->Mutex);
        if (opcua_pending_find(ch, requestId) == p)
        {
            opcua_pending_unlink(ch, p);
            pthread_mutex_unlock(&ch->Mutex);
            opcua_pending_free(p);
            return status;
        }
        pthread_mutex_unlock(&ch->Mutex);
        return OpcUa_Good;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Channel_GetTransportInfo(OpcUa_Channel hChannel, OpcUa_Channel_TransportInfo* pInfo)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    if (ch == OpcUa_Null || pInfo == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    memset(pInfo, 0, sizeof(*pInfo));
    pthread_mutex_lock(&ch->Mutex);
    if (ch->State == OpcUa_ChannelState_Open)
    {
        pInfo->SendChunkSize = ch->Sizes.SendChunkSize;
        pInfo->ReceiveChunkSize = ch->Sizes.ReceiveChunkSize;
        pInfo->SendMaxMessageSize = ch->Sizes.SendMaxMessageSize;
        pInfo->SendMaxChunkCount = ch->Sizes.SendMaxChunkCount;
        pInfo->ReceiveMaxMessageSize = ch->Sizes.ReceiveMaxMessageSize;
        pInfo->ReceiveMaxChunkCount = ch->Sizes.ReceiveMaxChunkCount;
        pInfo->SecureChannelId = ch->SecureChannelId;
        pInfo->TokenId = ch->TokenId;
        pInfo->RevisedLifetime = ch->Token.RevisedLifetime;
    }
    pthread_mutex_unlock(&ch->Mutex);
    return ch->State == OpcUa_ChannelState_Open ? OpcUa_Good : OpcUa_BadInvalidState;
}
