/* The secure channel of a client channel: opening, renewing and closing it, and the checks of
   every chunk received on it. */
#include "opcua_channel_int.h"

#include "opcua_memory.h"
#include "opcua_encodeableobject.h"
#include "opcua_identifiers.h"

#include <string.h>

/* A request header of the channel's own messages. */
static OpcUa_Void opcua_own_header(OpcUa_RequestHeader* pHeader, OpcUa_UInt32 nHandle, OpcUa_UInt32 nTimeoutHint)
{
    /* Initializing comes first, since the fields not set below, such as AuditEntryId, keep their
       initial values unless the caller fills them. */
    OpcUa_RequestHeader_Initialize(pHeader);
    pHeader->Timestamp = OpcUa_DateTime_UtcNow();
    pHeader->RequestHandle = nHandle;
    pHeader->TimeoutHint = nTimeoutHint;
}

/* The token and server nonce of a decoded OpenSecureChannel response. */
static OpcUa_StatusCode opcua_check_open_response(OpcUa_ChannelImpl* ch, const OpcUa_Pending* p, OpcUa_Void* pResponse,
                                                  OpcUa_EncodeableType* pType, OpcUa_Boolean bRenew)
{
    const OpcUa_OpenSecureChannelResponse* response;
    if (pType == &OpcUa_ServiceFault_EncodeableType)
    {
        OpcUa_StatusCode result = ((const OpcUa_ServiceFault*)pResponse)->ResponseHeader.ServiceResult;
        /* A fault whose own result is not bad still carries no token, so it must not pass as
           success and becomes OpcUa_BadUnknownResponse. */
        return OpcUa_IsBad(result) ? result : OpcUa_BadUnknownResponse;
    }
    /* The type must be settled before the cast below, because pResponse is an untyped pointer. */
    if (pType != &OpcUa_OpenSecureChannelResponse_EncodeableType)
        return OpcUa_BadUnknownResponse;
    response = (const OpcUa_OpenSecureChannelResponse*)pResponse;
    if (OpcUa_IsBad(response->ResponseHeader.ServiceResult))
        return response->ResponseHeader.ServiceResult;
    /* Zero is kept free as a mark: a SecureChannelId of 0 stands for a channel not yet opened, and
       OpcUa_ChannelSecure_ProcessChunk refuses a previous token id of 0. */
    if (response->SecurityToken.ChannelId == 0 || response->SecurityToken.TokenId == 0)
        return OpcUa_BadSecureChannelIdInvalid;
    /* the token names the channel the message header carries, and a renewal keeps the channel */
    if (response->SecurityToken.ChannelId != p->HeaderChannelId)
        return OpcUa_BadSecureChannelIdInvalid;
    if (bRenew && response->SecurityToken.ChannelId != ch->SecureChannelId)
        return OpcUa_BadSecureChannelIdInvalid;
    return OpcUa_Good;
}

/* Sends the request and blocks until the response or the deadline. Lock must not be held: it is
   taken here, and again when the response is delivered. The new token is only returned;
   OpcUa_ChannelSecure_TakeToken has to make it the current one. pToken may be filled even when a
   bad status is returned, so look at the status first. */
OpcUa_StatusCode OpcUa_ChannelSecure_Open(OpcUa_ChannelImpl* ch, OpcUa_Boolean bRenew, OpcUa_ChannelSecurityToken* pToken)
{
    OpcUa_OpenSecureChannelRequest request;
    OpcUa_UInt64 deadline = OpcUa_P_GetTickCount() + ch->NetworkTimeout;
    OpcUa_Pending p;
    OpcUa_Byte* body = OpcUa_Null;
    OpcUa_UInt32 length = 0;
    OpcUa_Void* response = OpcUa_Null;
    OpcUa_EncodeableType* type = OpcUa_Null;
    OpcUa_StatusCode status;
    OpcUa_UInt32 handle;
    OpcUa_Byte clientNonce[OPCUA_CHANNEL_MAX_NONCE];
    OpcUa_UInt32 clientNonceLength = 0;

    /* a fresh nonce for every token: the keys of each token derive from its own pair */
    status = OpcUa_ChannelCrypto_NewNonce(&ch->Crypto, clientNonce, &clientNonceLength);
    if (OpcUa_IsBad(status))
        return status;
    OpcUa_P_Lock_Enter(&ch->Lock);
    /* Counted up under Lock, so that two threads cannot draw the same handle. */
    handle = ++ch->NextRequestHandle;
    OpcUa_P_Lock_Leave(&ch->Lock);

    OpcUa_OpenSecureChannelRequest_Initialize(&request);
    opcua_own_header(&request.RequestHeader, handle, ch->NetworkTimeout);
    request.RequestHeader.AuditEntryId = ch->AuditEntryId; /* shallow: not cleared */
    request.RequestType = bRenew ? OpcUa_SecurityTokenRequestType_Renew : OpcUa_SecurityTokenRequestType_Issue;
    request.SecurityMode = OpcUa_ChannelCrypto_IsSecure(&ch->Crypto) ? ch->Crypto.Mode : OpcUa_MessageSecurityMode_None;
    /* Without a nonce the field stays as initialized, rather than pointing to an empty buffer. */
    if (clientNonceLength > 0)
    {
        request.ClientNonce.Data = clientNonce; /* shallow: not cleared */
        request.ClientNonce.Length = (OpcUa_Int32)clientNonceLength;
    }
    request.RequestedLifetime = ch->RequestedLifetime;
    status = OpcUa_Channel_EncodeRequest(ch, &request, &OpcUa_OpenSecureChannelRequest_EncodeableType, &body, &length);
    if (OpcUa_IsBad(status))
        return status;

    OpcUa_ChannelRequests_InitSync(ch, &p, handle);
    status = OpcUa_ChannelRequests_Exchange(ch, OPCUA_MSG_OPN, body, length, deadline, &p);
    /* The encoded request is freed whether or not the exchange succeeded. The response body held
       in p is a separate buffer, freed after decoding, while p's HeaderChannelId is still needed
       for the check below. */
    OpcUa_Memory_Free(body);
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_Channel_DecodeResponse(ch, &p, &response, &type);
        OpcUa_ChannelRequests_FreeBody(&p);
    }
    if (OpcUa_IsGood(status))
        status = opcua_check_open_response(ch, &p, response, type, bRenew);
    /* the keys of the new token are in place before anything is sent with it */
    if (OpcUa_IsGood(status))
    {
        const OpcUa_OpenSecureChannelResponse* open = (const OpcUa_OpenSecureChannelResponse*)response;
        *pToken = open->SecurityToken;
        /* Key derivation needs both nonces: the client's from this stack frame and the server's
           from the decoded response. That is why the response is deleted only afterwards. */
        status = OpcUa_ChannelCrypto_AddToken(&ch->Crypto, pToken->TokenId, clientNonce, clientNonceLength,
                                              open->ServerNonce.Data, open->ServerNonce.Length);
    }
    if (response)
        OpcUa_EncodeableObject_Delete(type, &response);
    memset(clientNonce, 0, sizeof(clientNonce));
    return status;
}

/* Makes a token from OpcUa_ChannelSecure_Open the current one. Call it with Lock held, since
   OpcUa_ChannelSecure_ProcessChunk compares these fields under Lock. The old token's id and
   lifetime must be read before ch->Token is overwritten. */
OpcUa_Void OpcUa_ChannelSecure_TakeToken(OpcUa_ChannelImpl* ch, const OpcUa_ChannelSecurityToken* pToken)
{
    OpcUa_UInt32 lifetime = pToken->RevisedLifetime ? pToken->RevisedLifetime : ch->RequestedLifetime;
    /* replies to requests sent with the old token may still come: until the old token expired
       (renewed at 75 % of its lifetime, 25 % more of grace) */
    ch->PreviousTokenId = ch->TokenId;
    /* With an old lifetime of 3600000, renewal is due after 2700000 and the old token stays
       accepted for 1800000 more, up to 4500000, which is 125 % of its lifetime. If the server
       revised no lifetime, the requested one is used. */
    ch->PreviousTokenUntil = OpcUa_P_GetTickCount() + (OpcUa_UInt64)(ch->Token.RevisedLifetime ? ch->Token.RevisedLifetime
                                                                                             : ch->RequestedLifetime) / 2u;
    ch->TokenId = pToken->TokenId;
    ch->SecureChannelId = pToken->ChannelId;
    ch->Token = *pToken;
    /* A lifetime of 3600000 gives a renewal 2700000 from now. The multiplication is done in 64
       bits, because three times a lifetime above 1431655765 would overflow 32 bits. */
    ch->RenewAt = OpcUa_P_GetTickCount() + (OpcUa_UInt64)lifetime * 3u / 4u;
}

/* Sends the close message and waits for no answer. Errors are ignored, as the channel is being
   given up anyway. Lock must not be held by the caller. */
OpcUa_Void OpcUa_ChannelSecure_Close(OpcUa_ChannelImpl* ch)
{
    OpcUa_CloseSecureChannelRequest request;
    OpcUa_Byte* body = OpcUa_Null;
    OpcUa_UInt32 length = 0;
    OpcUa_UInt32 requestId;
    OpcUa_P_Lock_Enter(&ch->Lock);
    requestId = OpcUa_ChannelRequests_NewId(ch);
    OpcUa_P_Lock_Leave(&ch->Lock);
    OpcUa_CloseSecureChannelRequest_Initialize(&request);
    opcua_own_header(&request.RequestHeader, 0, 1000u);
    if (OpcUa_IsGood(OpcUa_Channel_EncodeRequest(ch, &request, &OpcUa_CloseSecureChannelRequest_EncodeableType, &body, &length)))
        (void)OpcUa_ChannelConnection_Send(ch, OPCUA_MSG_CLO, requestId, body, length, OpcUa_P_GetTickCount() + 1000u);
    OpcUa_Memory_Free(body);
}

/* Runs while the channel is open, expiring requests and renewing the token. Lock is held except
   during a renewal, loss handling and the wait, so the state has to be tested again after each of
   these. */
OpcUa_Void OpcUa_ChannelSecure_MaintenanceMain(OpcUa_Void* pArgument)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)pArgument;
    OpcUa_P_Lock_Enter(&ch->Lock);
    while (!ch->StopThreads && ch->State == OpcUa_ChannelState_Open)
    {
        OpcUa_UInt64 now = OpcUa_P_GetTickCount();
        OpcUa_UInt64 wake = ch->RenewAt;
        OpcUa_UInt64 expiry = OpcUa_ChannelRequests_Expire(ch, now);
        /* An expiry of 0 means that no request sets a deadline. Otherwise the earlier time wins:
           with a renewal at 9000 and a request expiring at 4000, the thread sleeps until 4000. */
        if (expiry != 0 && expiry < wake)
            wake = expiry;
        if (ch->StopThreads || ch->State != OpcUa_ChannelState_Open)
            break;

        if (now >= ch->RenewAt)
        {
            OpcUa_ChannelSecurityToken token;
            OpcUa_StatusCode status;
            memset(&token, 0, sizeof(token));
            /* Lock has to be free during the renewal, because delivering the response takes it;
               holding it would let the exchange run into its deadline. */
            OpcUa_P_Lock_Leave(&ch->Lock);
            status = OpcUa_ChannelSecure_Open(ch, OpcUa_True, &token);
            if (OpcUa_IsBad(status))
            {
                /* A failed renewal is not repeated: the connection is treated as lost. Lock is
                   taken again before the break because the code after the loop releases it. */
                OpcUa_ChannelConnection_Lost(ch, status);
                OpcUa_P_Lock_Enter(&ch->Lock);
                break;
            }
            OpcUa_P_Lock_Enter(&ch->Lock);
            /* The channel may have been closed during the exchange; the new token is then dropped,
               and neither the fields nor the application see it. */
            if (ch->State != OpcUa_ChannelState_Open)
                break;
            OpcUa_ChannelSecure_TakeToken(ch, &token);
            OpcUa_Channel_QueueEvent(ch, eOpcUa_Channel_Event_Renewed, OpcUa_Good, &ch->Token);
            continue;
        }
        (void)OpcUa_P_Cond_WaitUntil(&ch->Cond, &ch->Lock, wake);
    }
    OpcUa_P_Lock_Leave(&ch->Lock);
}

/* ------------------------------------------------------------------ received chunks */

static OpcUa_StatusCode opcua_check_sequence(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nSequence)
{
    /* The first chunk may carry any number and sets the start. After that each number must follow
       the last one, so a repeated, skipped or reordered chunk is refused: after 51 only 52 is
       accepted. */
    if (ch->HaveReceivedSequence)
    {
        OpcUa_UInt32 last = ch->LastReceivedSequence;
        OpcUa_Boolean next = nSequence == last + 1u;
        /* Near the end of the number range the sender may start over before reaching the last
           value. Any number below 1024 is then accepted, but only once the last one has reached
           OPCUA_SEQUENCE_WRAP. */
        OpcUa_Boolean wrapped = last >= OPCUA_SEQUENCE_WRAP && nSequence < 1024u;
        if (!next && !wrapped)
            return OpcUa_BadSequenceNumberInvalid;
    }
    ch->HaveReceivedSequence = OpcUa_True;
    ch->LastReceivedSequence = nSequence;
    return OpcUa_Good;
}

/* Checks one chunk from the outside in: message type, channel and token or policy, protection,
   sequence, and last the request it answers. The caller must pass at least the 8 bytes of the
   message header, since the type is read before any length check. A bad status is returned for the
   close message too. */
OpcUa_StatusCode OpcUa_ChannelSecure_ProcessChunk(OpcUa_ChannelImpl* ch, OpcUa_Byte* pChunk, OpcUa_UInt32 nLength)
{
    /* The first three bytes name the message and the fourth the chunk kind. The bytes O, P, N, F
       read as a little-endian number give 0x464E504F, and the mask leaves 0x004E504F. */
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

    if (type != OPCUA_MSG_MSG && type != OPCUA_MSG_OPN && type != OPCUA_MSG_CLO)
        return OpcUa_BadTcpMessageTypeInvalid;
    if (chunkType != 'F' && chunkType != 'C' && chunkType != 'A')
        return OpcUa_BadTcpMessageTypeInvalid;
    /* An OpenSecureChannel response has to fit into a single final chunk. */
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
        /* The lengths are compared first, so memcmp never reads past the received text. */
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
        /* The maintenance thread can switch tokens at any moment, so channel id, current token and
           previous token are compared under one hold of Lock. */
        OpcUa_P_Lock_Enter(&ch->Lock);
        status = OpcUa_Good;
        if (channelId != ch->SecureChannelId)
            status = OpcUa_BadSecureChannelIdInvalid;
        else if (tokenId != ch->TokenId &&
                 (tokenId != ch->PreviousTokenId || tokenId == 0 || OpcUa_P_GetTickCount() > ch->PreviousTokenUntil))
            status = OpcUa_BadSecureChannelTokenUnknown;
        OpcUa_P_Lock_Leave(&ch->Lock);
        if (OpcUa_IsBad(status))
            return status;
    }
    securedOffset = r.Pos;
    status = ch->Security->Unsecure(&ch->Crypto, asymmetric, pChunk, securedOffset, &length);
    if (OpcUa_IsBad(status))
        return status;
    /* The 8 bytes are the sequence number and request id. In a symmetric chunk the secured part
       starts at 16, so at least 24 bytes must remain; this also keeps the body length below from
       going negative and wrapping. */
    if (length < securedOffset + 8u || length > nLength)
        return OpcUa_BadDecodingError;
    /* The reader is cut to the length left after unsecuring, so nothing beyond it is taken for
       content. */
    r.Size = length;
    sequence = OpcUa_Wire_ReadUInt32(&r);
    requestId = OpcUa_Wire_ReadUInt32(&r);
    /* Checked only after unsecuring, so a chunk that failed there does not move the counter. */
    status = opcua_check_sequence(ch, sequence);
    if (OpcUa_IsBad(status))
        return status;
    if (type == OPCUA_MSG_CLO)
        return OpcUa_BadSecureChannelClosed; /* the server closes the channel */

    OpcUa_P_Lock_Enter(&ch->Lock);
    /* On the first opening SecureChannelId is still 0 and any id passes here;
       opcua_check_open_response later compares it with the id in the token. On a renewal it must
       already match. */
    if (asymmetric && ch->SecureChannelId != 0 && channelId != ch->SecureChannelId)
    {
        OpcUa_P_Lock_Leave(&ch->Lock);
        return OpcUa_BadSecureChannelIdInvalid;
    }
    p = OpcUa_ChannelRequests_Find(ch, requestId);
    /* A chunk for an unknown request is dropped with a good status, so it does not end the
       connection. Its sequence number has been counted already, and the next chunk still fits. */
    if (p != OpcUa_Null) /* otherwise a late answer to a request given up */
        status = OpcUa_ChannelRequests_Deliver(ch, p, channelId, chunkType, ch->Receive, pChunk + r.Pos, length - r.Pos);
    OpcUa_P_Lock_Leave(&ch->Lock);
    return status;
}
