/* Internals of the client channel shared by its source files. */
#ifndef OPCUA_CHANNEL_INT_H
#define OPCUA_CHANNEL_INT_H

#include "opcua_channel.h"
#include "opcua_crypto.h"
#include "transport/opcua_transport_int.h"
#include "crypto/opcua_securitypolicy.h"
#include "platform/opcua_p_sync_int.h"
#include "opcua_messagecontext.h"
#include "opcua_platform.h"
#include "codec/opcua_memorystream_int.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_CHANNEL_MAX_NONCE 32u
#define OPCUA_CHANNEL_KEY_SLOTS 3u

/* The symmetric keys of one security token. */
typedef struct _OpcUa_ChannelTokenKeys
{
    OpcUa_UInt32         TokenId;  /* 0: slot unused */
    OpcUa_UInt32         Age;      /* larger: newer */
    OpcUa_SecurityKeySet Client;   /* we sign and encrypt with these */
    OpcUa_SecurityKeySet Server;   /* we verify and decrypt with these */
} OpcUa_ChannelTokenKeys;

/* The security of one connection: policy, mode, certificates and keys. Everything but the key
   slots is set while no connection runs and read without locks afterwards. */
typedef struct _OpcUa_ChannelCrypto
{
    const OpcUa_SecurityPolicyInfo* Policy; /* null: policy None */
    OpcUa_MessageSecurityMode       Mode;
    OpcUa_CryptoProvider            Provider;
    OpcUa_ByteString                ClientCertificate;  /* as sent: the whole chain */
    OpcUa_Key                       ClientPrivateKey;
    OpcUa_UInt32                    ClientKeyBits;
    OpcUa_Byte                      ClientThumbprint[OPCUA_CERTIFICATE_THUMBPRINT_SIZE];
    OpcUa_ByteString                ServerCertificate;  /* its first certificate */
    OpcUa_Key                       ServerPublicKey;
    OpcUa_UInt32                    ServerKeyBits;
    OpcUa_Byte                      ServerThumbprint[OPCUA_CERTIFICATE_THUMBPRINT_SIZE];

    OpcUa_P_Lock                    KeysLock;
    OpcUa_UInt32                    KeysAge;
    OpcUa_ChannelTokenKeys          Keys[OPCUA_CHANNEL_KEY_SLOTS];
} OpcUa_ChannelCrypto;

/* How a security policy secures chunks. The chunk writer and reader call these hooks; policy None
   has no signature, no padding and no encryption. Symmetric chunks carry their token id at
   offset 12, which selects the keys. */
typedef struct _OpcUa_ChannelSecurity
{
    const OpcUa_CharA* PolicyUri;
    /* Bytes of the signature appended to a chunk we send. */
    OpcUa_UInt32 (*SignatureSize)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric);
    /* Block sizes of the encryption of chunks we send (1 and 1: no encryption, no padding). */
    OpcUa_UInt32 (*PlainTextBlockSize)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric);
    OpcUa_UInt32 (*CipherTextBlockSize)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric);
    /* Size of the asymmetric security header fields after the policy URI. */
    OpcUa_UInt32 (*AsymmetricHeaderSize)(OpcUa_ChannelCrypto* pCrypto);
    /* Writes the asymmetric security header fields after the policy URI: sender certificate and
       receiver thumbprint. */
    OpcUa_Void (*WriteAsymmetricHeader)(OpcUa_ChannelCrypto* pCrypto, OpcUa_WireWriter* pWriter);
    /* Checks the asymmetric header fields of a reply (sender certificate, thumbprint). */
    OpcUa_StatusCode (*CheckAsymmetricHeader)(OpcUa_ChannelCrypto* pCrypto,
                                              const OpcUa_Byte* pSenderCertificate, OpcUa_Int32 nCertificateLength,
                                              const OpcUa_Byte* pThumbprint, OpcUa_Int32 nThumbprintLength);
    /* Pads, signs and encrypts a chunk in place: the bytes from nSecuredOffset (sequence header
       on) up to *pLength. nCapacity bounds the buffer; *pLength becomes the chunk length, which
       the hook also writes into the message header. */
    OpcUa_StatusCode (*Secure)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                               OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength, OpcUa_UInt32 nCapacity);
    /* Decrypts and verifies a received chunk in place; *pLength becomes the length without
       padding and signature. A chunk that fails a check gives BadSecurityChecksFailed. */
    OpcUa_StatusCode (*Unsecure)(OpcUa_ChannelCrypto* pCrypto, OpcUa_Boolean bAsymmetric, OpcUa_Byte* pChunk,
                                 OpcUa_UInt32 nSecuredOffset, OpcUa_UInt32* pLength);
} OpcUa_ChannelSecurity;

extern const OpcUa_ChannelSecurity OpcUa_ChannelSecurity_None;

/* Largest body that fits into one chunk of nChunkSize after a header of nHeaderSize bytes. */
OpcUa_UInt32 OpcUa_ChannelSecurity_MaxBodySize(const OpcUa_ChannelSecurity* pSecurity, OpcUa_ChannelCrypto* pCrypto,
                                               OpcUa_Boolean bAsymmetric, OpcUa_UInt32 nChunkSize, OpcUa_UInt32 nHeaderSize);

/* ------------------------------------------------------------------ key material */
OpcUa_Void OpcUa_ChannelCrypto_Initialize(OpcUa_ChannelCrypto* pCrypto);
/* Wipes and frees everything (the record must be initialised again before use). */
OpcUa_Void OpcUa_ChannelCrypto_Destroy(OpcUa_ChannelCrypto* pCrypto);

/* Checks the security parameters of a connection and, when they are sound, takes copies of
   them (replacing what was there) and returns the hooks of the policy. A null or empty URI
   means None. Nothing changes on failure: BadSecurityPolicyRejected, BadSecurityModeRejected,
   BadInvalidArgument (a certificate or key missing), BadCertificateInvalid, BadNoMatch (the
   key is not the client certificate's), BadCryptoKeyTooShort / TooLong. */
OpcUa_StatusCode OpcUa_ChannelCrypto_Configure(OpcUa_ChannelCrypto*          pCrypto,
                                               const OpcUa_String*           pSecurityPolicyUri,
                                               OpcUa_MessageSecurityMode     eMode,
                                               const OpcUa_ByteString*       pClientCertificate,
                                               const OpcUa_Key*              pClientPrivateKey,
                                               const OpcUa_ByteString*       pServerCertificate,
                                               const OpcUa_ChannelSecurity** ppSecurity);

/* True when OpenSecureChannel messages are signed and encrypted (policy not None). */
OpcUa_Boolean OpcUa_ChannelCrypto_IsSecure(const OpcUa_ChannelCrypto* pCrypto);

/* A fresh client nonce of the policy's length (0 bytes for None) into pNonce
   (OPCUA_CHANNEL_MAX_NONCE bytes). */
OpcUa_StatusCode OpcUa_ChannelCrypto_NewNonce(OpcUa_ChannelCrypto* pCrypto, OpcUa_Byte* pNonce, OpcUa_UInt32* pLength);

/* Checks the server nonce of an OpenSecureChannel response and derives the keys of the token,
   which replace the oldest slot. BadNonceInvalid for a nonce of the wrong length. */
OpcUa_StatusCode OpcUa_ChannelCrypto_AddToken(OpcUa_ChannelCrypto* pCrypto, OpcUa_UInt32 nTokenId,
                                              const OpcUa_Byte* pClientNonce, OpcUa_UInt32 nClientNonceLength,
                                              const OpcUa_Byte* pServerNonce, OpcUa_Int32 nServerNonceLength);

/* Forgets the keys of every token. */
OpcUa_Void OpcUa_ChannelCrypto_ClearKeys(OpcUa_ChannelCrypto* pCrypto);

/* ================================================================== the client channel
   One record per channel handle. Its source files, by job:
   opcua_channel.c            public calls, state events, request coding
   opcua_channel_connection.c the connection: UA-TCP set-up, chunk writing and reading, loss, teardown
   opcua_channel_secure.c     the secure channel: open, renew, close, checks of received chunks
   opcua_channel_requests.c   the request table, waiting callers and who reads the socket
   opcua_channel_reverse.c    reverse connect: accepting a server's connection */

#define OPCUA_MSG_MSG 0x47534Du /* "MSG" little endian */
#define OPCUA_MSG_OPN 0x4E504Fu
#define OPCUA_MSG_CLO 0x4F4C43u
#define OPCUA_MSG_ERR 0x525245u

#define OPCUA_SEQUENCE_WRAP 4294966271u  /* after this the sequence number restarts below 1024 */
#define OPCUA_DEFAULT_NETWORK_TIMEOUT 10000u
#define OPCUA_MAX_POLICY_URI 256u
#define OPCUA_MAX_CERTIFICATE (64u * 1024u)
#define OPCUA_MAX_THUMBPRINT 64u
/* Ranges of a response kept in its request record; more take a heap block. */
#define OPCUA_PENDING_INLINE_RANGES 8u
/* The reader thread takes over the socket once no caller read it for this long (ms). */
#define OPCUA_READER_LINGER 20u
/* A request given up at its time-out whose caller wants its late response: kept this long (ms),
   at most this many per channel. */
#define OPCUA_LATE_WINDOW 300000u
#define OPCUA_LATE_MAX 64u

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

/* A block the socket is read into. Chunks are handled where they lie: the body of a response
   stays in its blocks until it was decoded. The channel's read side holds one reference to the
   block it reads into, and every body range that lies in the block holds one more. */
typedef struct _OpcUa_ReceiveBlock
{
    OpcUa_UInt32 Refs;      /* atomic */
    OpcUa_UInt32 Capacity;
    OpcUa_Byte   Data[];
} OpcUa_ReceiveBlock;

/* A new block with one reference, or null. */
OpcUa_ReceiveBlock* OpcUa_ReceiveBlock_New(OpcUa_UInt32 nCapacity);
/* Drops a reference; the last one frees the block. Null is harmless. */
OpcUa_Void          OpcUa_ReceiveBlock_Release(OpcUa_ReceiveBlock* pBlock);

/* One request awaiting its response. A synchronous one lives on its caller's stack. */
typedef struct _OpcUa_Pending
{
    struct _OpcUa_Pending*            Next;
    OpcUa_ChannelImpl*                Channel;
    OpcUa_UInt32                      RequestId;
    OpcUa_UInt32                      RequestHandle;  /* the response must echo it */
    OpcUa_PendingKind                 Kind;
    OpcUa_Boolean                     Done;
    OpcUa_Boolean                     Waiting;        /* its caller sleeps on Cond */
    OpcUa_Boolean                     Late;           /* asynchronous: a timed-out call's late response */
    OpcUa_Boolean                     LateTaken;      /* synchronous: moved into the table as Late */
    OpcUa_StatusCode                  Status;
    OpcUa_UInt32                      HeaderChannelId; /* channel id in the header of its first chunk */
    /* the response body: the bodies of its chunks, where they lie in the receive blocks */
    OpcUa_ByteRange*                  Ranges;          /* InlineRanges or a heap block */
    OpcUa_ReceiveBlock**              Blocks;          /* the block of each range */
    OpcUa_UInt32                      RangeCapacity;
    OpcUa_UInt32                      BodyLength;      /* bytes in all ranges */
    OpcUa_UInt32                      Chunks;
    OpcUa_P_Cond                      Cond;
    OpcUa_Channel_PfnRequestComplete* Callback;
    OpcUa_Void*                       CallbackData;
    OpcUa_UInt64                      Deadline; /* tick ms, 0: none */
    struct _OpcUa_DecodeTarget*       Target;   /* synchronous: its Prepare runs once the request is sent */
    /* the ranges of a response of few chunks, without a heap block (last: not cleared) */
    OpcUa_ByteRange                   InlineRanges[OPCUA_PENDING_INLINE_RANGES];
    OpcUa_ReceiveBlock*               InlineBlocks[OPCUA_PENDING_INLINE_RANGES];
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
    OpcUa_P_Lock     ApiLock;    /* serialises Connect, Disconnect and Delete (error checking) */
    OpcUa_P_Lock     Lock;       /* everything below unless noted */
    OpcUa_P_Cond     Cond;       /* state changes, job completion, maintenance wake-up */
    OpcUa_P_Lock     SendLock;   /* one message at a time on the wire; sequence numbers */
    OpcUa_P_RwLock   NamespaceLock;
    OpcUa_StringTable NamespaceUris;

    OpcUa_ChannelState State;
    OpcUa_UInt32       Epoch;
    OpcUa_Boolean      UserClosing;
    OpcUa_StatusCode   CloseStatus;
    int                Fd;
    OpcUa_TcpNegotiated Sizes;
    OpcUa_Byte*        SendBuffer;   /* under SendLock */
    const OpcUa_ChannelSecurity* Security;
    OpcUa_ChannelCrypto Crypto;  /* set while no connection runs */

    /* Reading: one thread at a time holds the socket's read side (Reading); the received bytes
       and the sequence check belong to that holder. A caller waiting for its response reads
       itself while nobody else does; the reader thread reads when no caller does (for
       asynchronous requests, and to see the connection end while the channel is idle). */
    OpcUa_Boolean      Reading;
    OpcUa_Boolean      ReaderThreadReading;
    OpcUa_UInt64       ReadReleasedAt;    /* tick ms the read side was last given up */
    OpcUa_UInt32       AsyncPending;      /* asynchronous requests in the table */
    OpcUa_UInt32       LatePending;       /* of them, timed-out calls waiting for a late response */
    OpcUa_UInt32       SyncCallers;       /* synchronous callers inside the table */
    OpcUa_UInt32       SyncWaiting;       /* of them, those asleep on their Cond */
    OpcUa_P_Cond       ReaderCond;        /* wakes the reader thread */
    OpcUa_ReceiveBlock* Receive;          /* read side holder only: the block read into */
    OpcUa_ReceiveBlock* SpareBlocks[2];   /* atomic: blocks no body holds any more, for reuse */
    OpcUa_Byte*        SpareRequest;      /* Lock: the encoding buffer an earlier request left, for reuse */
    OpcUa_UInt32       SpareRequestSize;  /* Lock: its usable size */
    OpcUa_UInt32       ReceiveFill;
    OpcUa_UInt32       ReceiveStart;      /* first byte not handled yet */
    OpcUa_Boolean      ReceiveMore;       /* read side holder only: the last read filled all it asked for */
    OpcUa_Boolean      HaveReceivedSequence;
    OpcUa_UInt32       LastReceivedSequence;

    OpcUa_P_Worker     Reader;
    OpcUa_Boolean      ReaderStarted;
    OpcUa_P_Worker     Maintenance;
    OpcUa_Boolean      MaintenanceStarted;
    OpcUa_Boolean      StopThreads;

    OpcUa_UInt32       SecureChannelId;
    OpcUa_UInt32       TokenId;
    OpcUa_UInt32       PreviousTokenId;
    OpcUa_UInt64       PreviousTokenUntil; /* the previous token is accepted until then (tick ms) */
    OpcUa_ChannelSecurityToken Token;
    OpcUa_UInt32       RequestedLifetime;
    OpcUa_UInt64       RenewAt;
    OpcUa_UInt32       NetworkTimeout;
    OpcUa_String       AuditEntryId;       /* of the OpenSecureChannel requests; set while no connection runs */
    OpcUa_UInt32       NextSequenceNumber; /* under SendLock */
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
    OpcUa_P_Worker     AcceptThread;
    OpcUa_Boolean      AcceptRunning;   /* the acceptor thread has not finished */
    OpcUa_Boolean      AcceptCancel;    /* Disconnect or Delete wants it to stop */
    OpcUa_Channel_PfnReverseHello* ReverseHelloCallback;
};

/* The channel whose callback runs on this thread (Delete and Disconnect from inside a callback). */
extern _Thread_local OpcUa_ChannelImpl* OpcUa_Channel_tlsCallbackChannel;
/* The channel whose acceptor thread this is (a call from inside its ReverseHello callback). */
extern _Thread_local OpcUa_ChannelImpl* OpcUa_Channel_tlsAcceptorChannel;

/* ------------------------------------------------------------------ opcua_channel.c */
OpcUa_Void       OpcUa_Channel_Free(OpcUa_ChannelImpl* ch);
/* Lock held. Queues a state event for the callback. */
OpcUa_Void       OpcUa_Channel_QueueEvent(OpcUa_ChannelImpl* ch, OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus,
                                          const OpcUa_ChannelSecurityToken* pToken);
/* Lock held: one job of the channel ended. True when the channel is to be freed now. */
OpcUa_Boolean    OpcUa_Channel_JobDone(OpcUa_ChannelImpl* ch);
/* Encodes a request (encoding id + body) into a buffer of OpcUa_Memory_Alloc. */
OpcUa_StatusCode OpcUa_Channel_EncodeRequest(OpcUa_ChannelImpl* ch, OpcUa_Void* pRequest, OpcUa_EncodeableType* pType,
                                             OpcUa_Byte** ppData, OpcUa_UInt32* pLength);
/* The same into the caller's pFirst while the request fits (then *ppData is pFirst, not freed);
   *pAllocated: the usable size of the buffer the request is in. */
OpcUa_StatusCode OpcUa_Channel_EncodeRequestInto(OpcUa_ChannelImpl* ch, OpcUa_Void* pRequest, OpcUa_EncodeableType* pType,
                                                 OpcUa_Byte* pFirst, OpcUa_UInt32 nFirstSize, OpcUa_Byte** ppData,
                                                 OpcUa_UInt32* pLength, OpcUa_UInt32* pAllocated);
/* Requests up to this size are encoded on the caller's stack. */
#define OPCUA_SMALL_REQUEST 1024u
/* A larger request's buffer up to this size is kept for the channel's next request. */
#define OPCUA_SPARE_REQUEST_MAX (1024u * 1024u)
/* Checks the endpoint arguments of Connect and BeginAccept (sCall names it in the trace):
   opc.tcp URLs over UA-TCP only, no PKI configuration (the caller judges the server certificate).
   BadNotSupported, or the URL parser's status. */
OpcUa_StatusCode OpcUa_Channel_CheckEndpoint(const OpcUa_CharA* sCall, const OpcUa_CharA* sUrl,
                                             const OpcUa_CharA* sTransportProfileUri, const OpcUa_Void* pPKIConfig,
                                             OpcUa_ParsedUrl* pUrl);
/* Copies the audit entry id sent with the OpenSecureChannel requests (null or empty: none). */
OpcUa_StatusCode OpcUa_Channel_SetAuditEntryId(OpcUa_ChannelImpl* ch, const OpcUa_String* pAuditEntryId);
/* Decodes the response body of a completed request where it lies. */
OpcUa_StatusCode OpcUa_Channel_DecodeResponse(OpcUa_ChannelImpl* ch, const OpcUa_Pending* p, OpcUa_Void** ppResponse,
                                              OpcUa_EncodeableType** ppType);
/* The same into the caller's memory where it fits (pTarget may be null; see OpcUa_DecodeTarget). */
OpcUa_StatusCode OpcUa_Channel_DecodeResponseInto(OpcUa_ChannelImpl* ch, const OpcUa_Pending* p,
                                                  OpcUa_DecodeTarget* pTarget, OpcUa_Void** ppResponse,
                                                  OpcUa_EncodeableType** ppType);

/* ------------------------------------------------------------------ opcua_channel_connection.c */
/* The connection ended (peer, error, protocol violation): the outstanding requests fail with the
   cause, Disconnected is reported once when it had been open and the user did not close it. */
OpcUa_Void       OpcUa_ChannelConnection_Lost(OpcUa_ChannelImpl* ch, OpcUa_StatusCode uStatus);
/* Sends one message as chunks of the negotiated size, waiting for the wire at most until
   nDeadline (0: none). */
OpcUa_StatusCode OpcUa_ChannelConnection_Send(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nMessageType, OpcUa_UInt32 nRequestId,
                                              const OpcUa_Byte* pBody, OpcUa_UInt32 nBodyLength, OpcUa_UInt64 nDeadline);
/* Read side holder only: the block to read into, for chunks of up to ReceiveChunkSize. */
OpcUa_StatusCode OpcUa_ChannelConnection_StartReceive(OpcUa_ChannelImpl* ch);
OpcUa_Void       OpcUa_ChannelConnection_StopReceive(OpcUa_ChannelImpl* ch);
/* Read side holder only: reads and handles one chunk, waiting until nDeadline (0: none).
   BadTimeout leaves the connection as it was; any other Bad status ended it. */
OpcUa_StatusCode OpcUa_ChannelConnection_ReadChunk(OpcUa_ChannelImpl* ch, OpcUa_UInt64 nDeadline);
/* Lock held: the fields of a new connection. */
OpcUa_Void       OpcUa_ChannelConnection_Prepare(OpcUa_ChannelImpl* ch, OpcUa_ChannelState eState,
                                                 OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                                 OpcUa_Void* pCallbackData, const OpcUa_ChannelSecurity* pSecurity,
                                                 OpcUa_Int32 nRequestedLifetime, OpcUa_UInt32 nNetworkTimeout);
/* Hello, reader thread, OpenSecureChannel and maintenance thread on a connected socket. */
OpcUa_StatusCode OpcUa_ChannelConnection_Open(OpcUa_ChannelImpl* ch, int fd, const OpcUa_CharA* sEndpointUrl,
                                              OpcUa_UInt64 nDeadline);
/* Stops the threads, closes the socket, frees the buffers. Lock not held. */
OpcUa_Void       OpcUa_ChannelConnection_Release(OpcUa_ChannelImpl* ch);
/* Ends whatever runs: a pending accept, a connection. ApiLock held, Lock not. */
OpcUa_Void       OpcUa_ChannelConnection_Cleanup(OpcUa_ChannelImpl* ch);

/* ------------------------------------------------------------------ opcua_channel_secure.c */
/* Sends OpenSecureChannel (issue or renew) and returns the token, whose keys are in place. */
OpcUa_StatusCode OpcUa_ChannelSecure_Open(OpcUa_ChannelImpl* ch, OpcUa_Boolean bRenew, OpcUa_ChannelSecurityToken* pToken);
/* Lock held: takes the token; the next renewal at 75 % of its lifetime. */
OpcUa_Void       OpcUa_ChannelSecure_TakeToken(OpcUa_ChannelImpl* ch, const OpcUa_ChannelSecurityToken* pToken);
/* Sends CloseSecureChannel (best effort). */
OpcUa_Void       OpcUa_ChannelSecure_Close(OpcUa_ChannelImpl* ch);
/* The maintenance thread: renewals and time-outs of asynchronous requests. */
OpcUa_Void       OpcUa_ChannelSecure_MaintenanceMain(OpcUa_Void* pArgument);
/* Checks a received secure conversation chunk (header included), unsecures it in place and
   hands its body to its request. A Bad result is a protocol violation and ends the connection. */
OpcUa_StatusCode OpcUa_ChannelSecure_ProcessChunk(OpcUa_ChannelImpl* ch, OpcUa_Byte* pChunk, OpcUa_UInt32 nLength);

/* ------------------------------------------------------------------ opcua_channel_requests.c */
/* Lock held. Pending records. */
OpcUa_Void       OpcUa_ChannelRequests_Add(OpcUa_ChannelImpl* ch, OpcUa_Pending* p);
OpcUa_Void       OpcUa_ChannelRequests_Unlink(OpcUa_ChannelImpl* ch, OpcUa_Pending* p);
OpcUa_Pending*   OpcUa_ChannelRequests_Find(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nRequestId);
OpcUa_UInt32     OpcUa_ChannelRequests_NewId(OpcUa_ChannelImpl* ch);
/* Lock held. Completes a request exactly once: wakes its caller or queues its callback. */
OpcUa_Void       OpcUa_ChannelRequests_Complete(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_StatusCode uStatus);
OpcUa_Void       OpcUa_ChannelRequests_FailAll(OpcUa_ChannelImpl* ch, OpcUa_StatusCode uStatus);
/* Lock held. Adds a chunk body (nLength bytes at pData inside pBlock, which gains a reference)
   to its request; completes it on the final chunk. A Bad result is a protocol violation (e.g. a
   response echoing another request's handle). */
OpcUa_StatusCode OpcUa_ChannelRequests_Deliver(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_UInt32 nChannelId,
                                               OpcUa_Byte chunkType, OpcUa_ReceiveBlock* pBlock, const OpcUa_Byte* pData,
                                               OpcUa_UInt32 nLength);
/* Sends a body and waits for its response, reading the socket itself while nobody else does.
   p (initialised by the caller, usually on its stack) holds the body on Good; the caller frees
   it with OpcUa_ChannelRequests_FreeBody. With p->Callback set, a request that times out after it
   was sent stays in the table (p->LateTaken) and its late response goes to that callback. */
OpcUa_StatusCode OpcUa_ChannelRequests_Exchange(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nMessageType, const OpcUa_Byte* pBody,
                                                OpcUa_UInt32 nLength, OpcUa_UInt64 nDeadline, OpcUa_Pending* p);
/* Takes the callback the calling thread left with OpcUa_Channel_SetLateResponseCallback (null:
   none); the thread's is cleared. */
OpcUa_Void       OpcUa_ChannelRequests_TakeLateCallback(OpcUa_Channel_PfnRequestComplete** ppfnCallback,
                                                        OpcUa_Void** ppCallbackData);
/* Lock not held. After the exchange of p ended with uStatus: a call that timed out without its
   request being kept (see Exchange) tells its late callback at once. */
OpcUa_Void       OpcUa_ChannelRequests_SettleLate(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_StatusCode uStatus);
OpcUa_Void       OpcUa_ChannelRequests_InitSync(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_UInt32 nRequestHandle);
OpcUa_Void       OpcUa_ChannelRequests_FreeBody(OpcUa_Pending* p);
/* Drops a body's reference to a block; the last one keeps the block as a spare of the channel
   or frees it. */
OpcUa_Void       OpcUa_ChannelRequests_ReleaseBlock(OpcUa_ChannelImpl* ch, OpcUa_ReceiveBlock* pBlock);
/* A spare block of nCapacity bytes with one reference, or a new one, or null. */
OpcUa_ReceiveBlock* OpcUa_ChannelRequests_TakeBlock(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nCapacity);
/* Frees the spare blocks. */
OpcUa_Void       OpcUa_ChannelRequests_FreeSpares(OpcUa_ChannelImpl* ch);
/* Counts bytes a receive path copied (OpcUa_Channel_GetBytesCopied). */
OpcUa_Void       OpcUa_ChannelRequests_CountCopy(OpcUa_UInt32 nBytes);
/* Sends an asynchronous request; Good: the callback fires once. */
OpcUa_StatusCode OpcUa_ChannelRequests_Begin(OpcUa_ChannelImpl* ch, const OpcUa_Byte* pBody, OpcUa_UInt32 nLength,
                                             OpcUa_UInt32 nRequestHandle, OpcUa_UInt64 nDeadline,
                                             OpcUa_Channel_PfnRequestComplete* pfnCallback, OpcUa_Void* pCallbackData);
/* Lock held: fails asynchronous requests past their deadline; returns the next deadline (0: none). */
OpcUa_UInt64     OpcUa_ChannelRequests_Expire(OpcUa_ChannelImpl* ch, OpcUa_UInt64 nNow);
/* The reader thread. */
OpcUa_Void       OpcUa_ChannelRequests_ReaderMain(OpcUa_Void* pArgument);

/* ------------------------------------------------------------------ opcua_channel_reverse.c */
/* Stops a running acceptor thread and waits until it ended, unless this is that thread: then
   true is returned. Lock not held. */
OpcUa_Boolean    OpcUa_ChannelReverse_Stop(OpcUa_ChannelImpl* ch);

OPCUA_END_EXTERN_C
#endif
