/* Client side secure channel over UA-TCP (opc.tcp URLs): connect (or accept a connection a
   server opens to us: reverse connect), every security policy, automatic token renewal,
   request/response multiplexing, disconnect. */
#ifndef OPCUA_CHANNEL_H
#define OPCUA_CHANNEL_H

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"
#include "opcua_builtintypes.h"
#include "opcua_types.h"
#include "opcua_decoder.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Void* OpcUa_Channel;

/* Serializer types of OpcUa_Channel_Create. */
#define OpcUa_Channel_SerializerType_Binary 1

/* Events reported to the connection state callback. */
typedef enum _OpcUa_Channel_Event
{
    eOpcUa_Channel_Event_Invalid           = 0,
    eOpcUa_Channel_Event_Connected         = 1,
    eOpcUa_Channel_Event_Disconnected      = 2,
    eOpcUa_Channel_Event_Renewed           = 3,
    eOpcUa_Channel_Event_VerifyCertificate = 4
} OpcUa_Channel_Event;

/* Kinds of the security token record. */
#define OpcUa_Channel_TokenType_Invalid         0
#define OpcUa_Channel_TokenType_SecureChannel   1 /* Token.SecureChannelToken is set */
#define OpcUa_Channel_TokenType_PeerCertificate 2 /* Token.PeerCertificate is set (event 4) */

/* What the stack tells about the channel's security. The record and what it points to belong to
   the channel: the one returned by Connect stays valid until the next Connect, Disconnect or
   Delete; the one handed to the callback only during the call. */
typedef struct _OpcUa_Channel_SecurityToken
{
    OpcUa_UInt32 eTokenType;
    union
    {
        OpcUa_ChannelSecurityToken* SecureChannelToken;
        OpcUa_ByteString*           PeerCertificate;
    } Token;
} OpcUa_Channel_SecurityToken;

/* Connection state callback, called on a stack thread (never while the caller's Connect,
   Disconnect or Delete holds channel locks). Its return value is ignored except for event 4,
   where OpcUa_BadContinue accepts the certificate. */
typedef OpcUa_StatusCode (OpcUa_Channel_PfnConnectionStateChanged)(OpcUa_Channel               hChannel,
                                                                  OpcUa_Void*                 pCallbackData,
                                                                  OpcUa_Channel_Event         eEvent,
                                                                  OpcUa_StatusCode            uStatus,
                                                                  OpcUa_Channel_SecurityToken* pSecurityToken);

/* Completion of an asynchronous request: called exactly once per accepted request on a stack
   pool thread (never on the socket reader; it may block). pResponse is the decoded response (or a
   ServiceFault, pResponseType->TypeId 395), owned by the receiver (OpcUa_EncodeableObject_Delete),
   or null with a Bad uStatus (time-out, channel loss, decoding failure). */
typedef OpcUa_StatusCode (OpcUa_Channel_PfnRequestComplete)(OpcUa_Channel         hChannel,
                                                           OpcUa_Void*           pResponse,
                                                           OpcUa_EncodeableType* pResponseType,
                                                           OpcUa_Void*           pCallbackData,
                                                           OpcUa_StatusCode      uStatus);

struct _OpcUa_Key;

OpcUa_StatusCode OpcUa_Channel_Create(OpcUa_Channel* phChannel, OpcUa_UInt32 eSerializerType);

/* Disconnects, waits until no callback of the channel runs or is queued, frees it and sets
   *phChannel to null. No callback is made after it returned (unless it was called from inside a
   callback of this channel: then the channel is freed when that callback returns). */
OpcUa_Void OpcUa_Channel_Delete(OpcUa_Channel* phChannel);

/* Opens the connection and the secure channel; blocks until the channel is open or failed.
   On success the Connected event follows on a stack thread, later Renewed after each automatic
   token renewal (at 75 % of the revised lifetime) and Disconnected once when the connection is
   lost (not after OpcUa_Channel_Disconnect).
   sUrl: opc.tcp://host[:port][/path] with a host name, IPv4 address or bracketed IPv6 address;
   the port defaults to 4840 (URLs are read by the stack's one parser: a user part such as
   "user@host" is refused with BadTcpEndpointUrlInvalid). http and https URLs: BadNotSupported,
   with a trace line saying so.
   Security: policy None with mode None (or Invalid); the certificate and key arguments may then
   be null. The policies Basic128Rsa15, Basic256, Basic256Sha256, Aes128_Sha256_RsaOaep and
   Aes256_Sha256_RsaPss with mode Sign or SignAndEncrypt need the client certificate (DER, may be
   followed by its issuers: sent as the chain), its RSA private key (OpcUa_Crypto_KeyType_Rsa_Private)
   and the server's certificate (DER; a chain's first certificate counts). Both keys must fit the
   policy's key lengths (BadCryptoKeyTooShort / BadCryptoKeyTooLong); a key that is not the
   certificate's gives BadNoMatch; an unknown policy BadSecurityPolicyRejected; a mode that does
   not fit the policy BadSecurityModeRejected.
   The channel verifies that every reply comes from the server certificate given (its
   signature and sender certificate) and is meant for ours; it does not judge whether that
   certificate is trusted: the caller validates it before, and pPKIConfig must be null
   (BadNotSupported otherwise). sTransportProfileUri: null, empty or OpcUa_TransportProfile_UaTcp
   (BadNotSupported otherwise, with a trace line). pAuditEntryId (may be null) is sent in the
   header of the OpenSecureChannel requests. The OpenSecureChannel response must echo the
   request's RequestHandle and its token name the channel of the message header
   (BadUnknownResponse / BadSecureChannelIdInvalid). A reply that fails
   a check (a tampered byte, a foreign certificate) closes the channel with
   BadSecurityChecksFailed: the waiting calls get that status and nothing of the reply.
   ppSecurityToken (may be null) receives the channel's record of the first token.
   nNetworkTimeout (ms, 0: 10 s) bounds name resolution, TCP connect, Hello and the opening. */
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
                                       OpcUa_UInt32                             nNetworkTimeout);

/* Sends CloseSecureChannel, closes the connection and fails every outstanding request (their
   asynchronous callbacks still fire once, with BadSecureChannelClosed). The handle can be
   connected again. BadInvalidState when it was not connected. */
OpcUa_StatusCode OpcUa_Channel_Disconnect(OpcUa_Channel hChannel);

/* The namespace table used to encode and decode extension objects on this channel (copied).
   This form reads a null-terminated array, so it stops at the first null entry: a table whose
   entries after an empty URI matter must be given with OpcUa_Channel_SetNamespaceUrisEx.
   bCopy is accepted for compatibility; the table is always copied. */
OpcUa_StatusCode OpcUa_Channel_SetNamespaceUris(OpcUa_Channel hChannel, OpcUa_StringA* psNamespaceUris, OpcUa_Boolean bCopy);
/* nCount entries; a null entry stands for an empty URI and does not end the table. */
OpcUa_StatusCode OpcUa_Channel_SetNamespaceUrisEx(OpcUa_Channel hChannel, const OpcUa_StringA* psNamespaceUris, OpcUa_UInt32 nCount);

/* Sends one request and blocks until its response. The time-out is the request header's
   TimeoutHint; without one (0) the channel's network time-out of Connect bounds the wait, so no
   call waits without bound for a silent server: BadTimeout. The caller's own thread reads the
   response off the socket while no other thread does (one wake-up per call).
   The connection ended while the call waited: the cause (a protocol violation such as
   BadTcpMessageTypeInvalid, BadSequenceNumberInvalid, BadSecureChannelIdInvalid,
   BadUnknownResponse for a response echoing another request's RequestHandle, the status of the
   server's Error message, BadSecurityChecksFailed, BadConnectionClosed when the stream ended);
   disconnect: BadSecureChannelClosed. Called when the channel is already closed:
   BadConnectionClosed after a loss, BadSecureChannelClosed when not connected. On Good,
   *ppResponse (owned by the caller) may be a ServiceFault. pRequest starts with its
   OpcUa_RequestHeader. */
/* Debug hook: when set, called with the service name on the calling thread by every
   OpcUa_Channel_InvokeService once the call is inside the channel (a Delete then waits for it; a
   test fails calls made on a thread that must not wait on the network, or waits until a call is
   under way). Set it before channels are used; OpcUa_Null removes it. */
typedef void (OpcUa_Channel_PfnServiceCallCheck)(const OpcUa_CharA* sName);
void OpcUa_Channel_SetServiceCallCheck(OpcUa_Channel_PfnServiceCallCheck* pfnCheck);

OpcUa_StatusCode OpcUa_Channel_InvokeService(OpcUa_Channel          hChannel,
                                             const OpcUa_CharA*     sName,
                                             OpcUa_Void*            pRequest,
                                             OpcUa_EncodeableType*  pRequestType,
                                             OpcUa_Void**           ppResponse,
                                             OpcUa_EncodeableType** ppResponseType);

/* Arms the next OpcUa_Channel_InvokeService(Into) of the calling thread (it takes and clears
   what was set, whatever its outcome; OpcUa_Null clears it by hand): when that call returns
   BadTimeout, pfnCallback fires exactly once, as for OpcUa_Channel_BeginInvokeService, with the
   response the server sends after all (it then runs on a stack pool thread), or without one and a
   Bad status: BadTimeout when none came within some minutes or the channel keeps too many
   already (then possibly on the calling thread before the call returns), the status of the
   connection's end. It never fires for a call that returns anything else. The caller learns
   nothing of a late response otherwise; this lets it release what the server made for it. */
OpcUa_Void OpcUa_Channel_SetLateResponseCallback(OpcUa_Channel_PfnRequestComplete* pfnCallback, OpcUa_Void* pCallbackData);

/* OpcUa_Channel_InvokeService decoding the response into the caller's memory where it fits
   (pTarget may be null; see OpcUa_DecodeTarget): no block per call for a caller that repeats the
   call. *ppResponse is then pTarget->Storage or a new object; either way free it with
   OpcUa_Channel_ReleaseResponse. pTarget->ReserveTaken tells who owns the reserve afterwards, on
   success and failure alike: false, still the caller; true, the response (or nobody: a response
   that failed to decode is freed with it). */
OpcUa_StatusCode OpcUa_Channel_InvokeServiceInto(OpcUa_Channel          hChannel,
                                                 const OpcUa_CharA*     sName,
                                                 OpcUa_Void*            pRequest,
                                                 OpcUa_EncodeableType*  pRequestType,
                                                 OpcUa_DecodeTarget*    pTarget,
                                                 OpcUa_Void**           ppResponse,
                                                 OpcUa_EncodeableType** ppResponseType);
/* Clears a response of OpcUa_Channel_InvokeServiceInto and frees it unless it is the target's
   storage; *ppResponse becomes null. */
OpcUa_Void OpcUa_Channel_ReleaseResponse(const OpcUa_DecodeTarget* pTarget, OpcUa_EncodeableType* pType,
                                         OpcUa_Void** ppResponse);

/* Sends one request; the callback fires exactly once when this returns Good (and never when it
   returns Bad), with the statuses of OpcUa_Channel_InvokeService (a TimeoutHint of 0 is bounded
   by the network time-out too). The request is encoded before this returns: the caller may free
   it at once. */
OpcUa_StatusCode OpcUa_Channel_BeginInvokeService(OpcUa_Channel                     hChannel,
                                                  const OpcUa_CharA*                sName,
                                                  OpcUa_Void*                       pRequest,
                                                  OpcUa_EncodeableType*             pRequestType,
                                                  OpcUa_Channel_PfnRequestComplete* pfnCallback,
                                                  OpcUa_Void*                       pCallbackData);

/* Negotiated transport sizes of the open connection (zero when not connected). */
typedef struct _OpcUa_Channel_TransportInfo
{
    OpcUa_UInt32 SendChunkSize;
    OpcUa_UInt32 ReceiveChunkSize;
    OpcUa_UInt32 SendMaxMessageSize;   /* 0: no limit */
    OpcUa_UInt32 SendMaxChunkCount;    /* 0: no limit */
    OpcUa_UInt32 ReceiveMaxMessageSize;
    OpcUa_UInt32 ReceiveMaxChunkCount; /* 0: no limit */
    OpcUa_UInt32 SecureChannelId;
    OpcUa_UInt32 TokenId;
    OpcUa_UInt32 RevisedLifetime;
} OpcUa_Channel_TransportInfo;
OpcUa_StatusCode OpcUa_Channel_GetTransportInfo(OpcUa_Channel hChannel, OpcUa_Channel_TransportInfo* pInfo);

/* Bytes the receive paths of all channels copied since the start of the process (received
   chunks moved within the receive buffer or into a message). For benchmarks. */
OpcUa_UInt64 OpcUa_Channel_GetBytesCopied(OpcUa_Void);

/* ------------------------------------------------------------------ reverse connect */

/* Called on a stack thread when a server connected to a channel accepting with
   OpcUa_Channel_BeginAccept and announced itself (ServerUri and EndpointUrl of its ReverseHello,
   valid during the call). Returning OpcUa_BadContinue takes the connection: the channel then
   sends Hello (with that EndpointUrl) and opens the secure channel with the security parameters
   in effect when the callback returns (those of BeginAccept unless
   OpcUa_Channel_SetEndpointSecurityParameters replaced them, typically from inside this
   callback) and reports Connected (Good, or the Bad status of the failed opening) to the state
   callback in effect (see OpcUa_Channel_ChangeCallbackInformation). Any other result (e.g.
   OpcUa_BadInvalidState: nobody wants it) closes the connection at once and reports
   Disconnected with that status (BadConnectionRejected for a Good one).
   From inside the callback the channel may be redirected, given security parameters,
   disconnected or deleted. */
typedef OpcUa_StatusCode (OpcUa_Channel_PfnReverseHello)(OpcUa_Channel       hChannel,
                                                        OpcUa_Void*         pCallbackData,
                                                        const OpcUa_String* pServerUri,
                                                        const OpcUa_String* pEndpointUrl);

/* Waits, asynchronously, for one server to connect to sListenUrl (opc.tcp://host:port; the
   host's addresses are listened on). Every channel accepting on the same host and port shares
   one listening socket, opened by the first and closed when the last accept ended (a
   connection arrived, or Disconnect / Delete of the channel), which frees the port. Each call
   takes one connection; to wait for the next, call again (on another or, once this one is
   closed, the same channel).
   A connection that sends something other than a ReverseHello, or nothing within
   nNetworkTimeout (ms, 0: 10 s), is closed and reported as Disconnected with the failure.
   The security arguments are those of OpcUa_Channel_Connect. pCallbackData goes to both
   callbacks. Returns Good once accepting; BadInvalidState when the channel is connected or
   accepting already; BadResourceUnavailable when the port is taken by someone else;
   BadNotSupported for another transport profile or URL scheme.
   Disconnect of an accepting channel stops the accept and returns Good. */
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
                                           OpcUa_Void*                              pCallbackData);

/* Sends the state events of the channel, from now on and those not yet delivered, to another
   callback and data (also the data of a later ReverseHello callback). A state callback that runs
   with the former data finishes before this returns (unless this is called from inside it). */
OpcUa_StatusCode OpcUa_Channel_ChangeCallbackInformation(OpcUa_Channel                            hChannel,
                                                         OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                                         OpcUa_Void*                              pCallbackData);

/* Replaces the security parameters of an accepting channel (as in OpcUa_Channel_Connect) before
   the secure channel is opened on its connection. BadInvalidState when the channel is not
   accepting (any more); on a check failure the former parameters stay. */
OpcUa_StatusCode OpcUa_Channel_SetEndpointSecurityParameters(OpcUa_Channel             hChannel,
                                                             const OpcUa_ByteString*   pClientCertificate,
                                                             const struct _OpcUa_Key*  pClientPrivateKey,
                                                             const OpcUa_ByteString*   pServerCertificate,
                                                             OpcUa_Void*               pPKIConfig,
                                                             const OpcUa_String*       pSecurityPolicyUri,
                                                             OpcUa_Int32               nRequestedLifetime,
                                                             OpcUa_MessageSecurityMode eMessageSecurityMode);

#define OpcUa_TransportProfile_UaTcp     "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary"
#define OpcUa_TransportProfile_HttpsBinary "http://opcfoundation.org/UA-Profile/Transport/https-uabinary"
#define OpcUa_SecurityPolicy_None        "http://opcfoundation.org/UA/SecurityPolicy#None"

OPCUA_END_EXTERN_C
#endif
