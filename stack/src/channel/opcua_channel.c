/* Client secure channel: the public calls, state events and request coding. The connection,
   the secure channel, the request table and reverse connect have files of their own (see
   opcua_channel_int.h). */
#include "opcua_channel_int.h"
#include "codec/opcua_codec_int.h"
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

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The channel whose state callback runs on this thread, or null outside of one. Code that waits
   for callbacks or jobs to end compares it with its own channel, because a thread inside the
   callback would otherwise wait for itself. */
_Thread_local OpcUa_ChannelImpl* OpcUa_Channel_tlsCallbackChannel;

/* ------------------------------------------------------------------ events and jobs */

static OpcUa_Void opcua_event_job(OpcUa_Void* pArgument);

/* Appends an event to the channel's list and starts a pool job if none is draining it. It works on
   the list without taking Lock, which the job also uses, so the caller must hold Lock. It reports
   nothing back: without a callback, after Delete or when memory runs out the event is simply not
   queued. */
OpcUa_Void OpcUa_Channel_QueueEvent(OpcUa_ChannelImpl* ch, OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus,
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
    /* Stamps the event with the current connection. If Epoch is 4 here and a disconnect raises it
       to 5 before delivery, the job sees 4 against 5 and frees the item without calling anyone. */
    item->Epoch = ch->Epoch;
    if (pToken)
    {
        item->HasToken = OpcUa_True;
        /* Copied by value, so the caller's token may change or go away before the job gets to the
           event. */
        item->Token = *pToken;
    }
    if (ch->EventTail)
        ch->EventTail->Next = item;
    else
        ch->EventHead = item;
    ch->EventTail = item;
    /* One job at a time drains the list, which keeps events in order and keeps two state callbacks
       of a channel from running at once. While a job is active, appending is enough: it looks at
       the list again after each callback. */
    if (!ch->EventJobActive)
    {
        ch->EventJobActive = OpcUa_True;
        /* The count keeps the channel alive for the job. Delete does not free the structure until
           OpcUa_Channel_JobDone has taken it back. */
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

/* Ends one job. Called with Lock held; the broadcast wakes a Delete that waits for the count to
   reach zero. A true result means Delete already returned from inside a callback and left the
   freeing to whoever finishes last, so the caller must release Lock and then call
   OpcUa_Channel_Free. */
OpcUa_Boolean OpcUa_Channel_JobDone(OpcUa_ChannelImpl* ch)
{
    ch->JobsInFlight--;
    OpcUa_P_Cond_Broadcast(&ch->Cond);
    return ch->DeletePending && ch->JobsInFlight == 0 && ch->ActiveCalls == 0;
}

/* A service call enters / leaves the channel; Delete waits for the calls inside. */
static OpcUa_Void opcua_call_enter(OpcUa_ChannelImpl* ch)
{
    OpcUa_P_Lock_Enter(&ch->Lock);
    ch->ActiveCalls++;
    OpcUa_P_Lock_Leave(&ch->Lock);
}

/* Counterpart of opcua_call_enter, and the last use a call may make of the channel: once Lock is
   released here the structure can be freed, by this thread or by a waiting Delete. */
static OpcUa_Void opcua_call_leave(OpcUa_ChannelImpl* ch)
{
    OpcUa_Boolean freeNow;
    OpcUa_P_Lock_Enter(&ch->Lock);
    ch->ActiveCalls--;
    if (ch->Deleted && ch->ActiveCalls == 0)
        OpcUa_P_Cond_Broadcast(&ch->Cond); /* Delete waits for the last call */
    /* Decided while Lock is held, since the fields must not be read after it is released.
       DeletePending stays false for a Delete that waits, so in that case only Delete frees the
       channel and not this call as well. */
    freeNow = ch->DeletePending && ch->JobsInFlight == 0 && ch->ActiveCalls == 0;
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (freeNow)
        OpcUa_Channel_Free(ch);
}

/* Pool job that delivers queued events one by one. Lock protects the list but is released around
   the callback, so the application can call back into the channel, and new events can be queued,
   meanwhile. */
static OpcUa_Void opcua_event_job(OpcUa_Void* pArgument)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)pArgument;
    OpcUa_Boolean freeNow;

    OpcUa_P_Lock_Enter(&ch->Lock);
    while (ch->EventHead)
    {
        OpcUa_ChannelEventItem* item = ch->EventHead;
        ch->EventHead = item->Next;
        if (ch->EventHead == OpcUa_Null)
            ch->EventTail = OpcUa_Null;
        /* Checked at delivery and not only when queueing: a disconnect, a Delete or a removed
           callback may have come in between. Such an item is unlinked and freed without a call. */
        if (item->Epoch == ch->Epoch && !ch->Deleted && ch->Callback)
        {
            /* Callback and data are read together under Lock, so that a concurrent
               OpcUa_Channel_ChangeCallbackInformation cannot pair the old function with the new
               data. */
            OpcUa_Channel_PfnConnectionStateChanged* callback = ch->Callback;
            OpcUa_Void* data = ch->CallbackData;
            OpcUa_Channel_SecurityToken record;
            /* The earlier value is put back afterwards instead of null, so a callback nested
               inside another channel's callback leaves the outer marker intact. */
            OpcUa_ChannelImpl* previous = OpcUa_Channel_tlsCallbackChannel;
            memset(&record, 0, sizeof(record));
            if (item->HasToken)
            {
                record.eTokenType = OpcUa_Channel_TokenType_SecureChannel;
                /* The record points into the queue item, which is freed right after the callback.
                   The application must copy the token if it needs it later. */
                record.Token.SecureChannelToken = &item->Token;
            }
            /* Set before Lock is released and cleared after it is taken again. Disconnect, Delete
               and OpcUa_Channel_ChangeCallbackInformation wait on this flag, and the broadcast
               below wakes them. */
            ch->EventCallbackRunning = OpcUa_True;
            OpcUa_P_Lock_Leave(&ch->Lock);
            OpcUa_Channel_tlsCallbackChannel = ch;
            callback((OpcUa_Channel)ch, data, item->Event, item->Status, item->HasToken ? &record : OpcUa_Null);
            OpcUa_Channel_tlsCallbackChannel = previous;
            OpcUa_P_Lock_Enter(&ch->Lock);
            ch->EventCallbackRunning = OpcUa_False;
            OpcUa_P_Cond_Broadcast(&ch->Cond);
        }
        free(item);
    }
    /* Cleared under the same hold of Lock that found the list empty. Releasing Lock in between
       could strand an event: its sender would still see an active job and start no new one. */
    ch->EventJobActive = OpcUa_False;
    freeNow = OpcUa_Channel_JobDone(ch);
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (freeNow)
        OpcUa_Channel_Free(ch);
}

/* Fills a context for one encoding or decoding. It holds a pointer to the channel's namespace
   table, not a copy, so the caller must keep NamespaceLock read-locked for as long as the context
   is used. */
static OpcUa_Void opcua_message_context(OpcUa_ChannelImpl* ch, OpcUa_MessageContext* ctx)
{
    OpcUa_MessageContext_Initialize(ctx);
    /* A channel without URIs of its own falls back to the table shared by the whole process. */
    ctx->NamespaceUris = ch->NamespaceUris.Count > 0 ? &ch->NamespaceUris : &OpcUa_ProxyStub_g_NamespaceUris;
    ctx->KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
}

/* Decodes without caller storage; see OpcUa_Channel_DecodeResponseInto for the results and failure
   handling. */
OpcUa_StatusCode OpcUa_Channel_DecodeResponse(OpcUa_ChannelImpl* ch, const OpcUa_Pending* p, OpcUa_Void** ppResponse,
                                              OpcUa_EncodeableType** ppType)
{
    return OpcUa_Channel_DecodeResponseInto(ch, p, OpcUa_Null, ppResponse, ppType);
}

/* The namespace table is read-locked meanwhile. */
OpcUa_StatusCode OpcUa_Channel_DecodeResponseInto(OpcUa_ChannelImpl* ch, const OpcUa_Pending* p,
                                                  OpcUa_DecodeTarget* pTarget, OpcUa_Void** ppResponse,
                                                  OpcUa_EncodeableType** ppType)
{
    OpcUa_MessageContext ctx;
    OpcUa_StatusCode status;

    *ppResponse = OpcUa_Null;
    *ppType = OpcUa_Null;
    OpcUa_P_RwLock_Read(&ch->NamespaceLock);
    opcua_message_context(ch, &ctx);
    status = OpcUa_BinaryDecoder_DecodeMessageInto(&ctx, p->Ranges, p->Chunks, pTarget, ppType, ppResponse);
    OpcUa_P_RwLock_Leave(&ch->NamespaceLock);
    OpcUa_MessageContext_Clear(&ctx);
    if (OpcUa_IsBad(status))
    {
        /* A failed decode can leave a partly built response. It is released here, so on a bad
           status both outputs are null and the caller has nothing to free. */
        if (*ppResponse && *ppType)
            OpcUa_Channel_ReleaseResponse(pTarget, *ppType, ppResponse);
        *ppResponse = OpcUa_Null;
        *ppType = OpcUa_Null;
    }
    return status;
}

/* Releases a response whichever way it was stored. Null arguments, or a response already released,
   are ignored, and *ppResponse is null after a release into caller storage. */
OpcUa_Void OpcUa_Channel_ReleaseResponse(const OpcUa_DecodeTarget* pTarget, OpcUa_EncodeableType* pType,
                                         OpcUa_Void** ppResponse)
{
    if (ppResponse == OpcUa_Null || *ppResponse == OpcUa_Null || pType == OpcUa_Null)
        return;
    /* The response lies in the caller's own storage: only its contents are cleared, since the
       memory itself does not belong to the channel and must not go to the heap. */
    if (pTarget != OpcUa_Null && *ppResponse == pTarget->Storage)
    {
        pType->Clear(*ppResponse);
        *ppResponse = OpcUa_Null;
        return;
    }
    OpcUa_EncodeableObject_Delete(pType, ppResponse);
}

/* Replaces the state callback. On return the old function and data are no longer in use, so the
   application may free the old data, except when it calls this from within the callback itself:
   there the running call cannot be waited for. */
OpcUa_StatusCode OpcUa_Channel_ChangeCallbackInformation(OpcUa_Channel                            hChannel,
                                                         OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                                         OpcUa_Void*                              pCallbackData)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    if (ch == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    OpcUa_P_Lock_Enter(&ch->Lock);
    ch->Callback = pfnCallback;
    ch->CallbackData = pCallbackData;
    /* a state callback with the old data that runs now finishes before we return */
    while (ch->EventCallbackRunning && OpcUa_Channel_tlsCallbackChannel != ch)
        OpcUa_P_Cond_Wait(&ch->Cond, &ch->Lock);
    OpcUa_P_Lock_Leave(&ch->Lock);
    return OpcUa_Good;
}

/* ------------------------------------------------------------------ public API */

OpcUa_StatusCode OpcUa_Channel_Create(OpcUa_Channel* phChannel, OpcUa_UInt32 eSerializerType)
{
    OpcUa_ChannelImpl* ch;
    if (phChannel == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    *phChannel = OpcUa_Null;
    if (eSerializerType != OpcUa_Channel_SerializerType_Binary)
        return OpcUa_BadNotSupported;
    ch = (OpcUa_ChannelImpl*)calloc(1, sizeof(OpcUa_ChannelImpl));
    if (ch == OpcUa_Null)
        return OpcUa_BadOutOfMemory;
    /* In this code ApiLock is entered before Lock, not the other way round. ApiLock is held for
       the whole of Connect, Disconnect and the disconnect step of Delete; Lock covers short
       accesses to state, counters and the event list and is released before slow work. Keep this
       order in new code, or two threads can block each other. */
    if (OpcUa_IsBad(OpcUa_P_Lock_Init(&ch->ApiLock, OpcUa_True)) || OpcUa_IsBad(OpcUa_P_Lock_Init(&ch->Lock, OpcUa_False)) ||
        OpcUa_IsBad(OpcUa_P_Lock_Init(&ch->SendLock, OpcUa_False)) || OpcUa_IsBad(OpcUa_P_Cond_Init(&ch->Cond)) ||
        OpcUa_IsBad(OpcUa_P_Cond_Init(&ch->ReaderCond)) || OpcUa_IsBad(OpcUa_P_RwLock_Init(&ch->NamespaceLock)))
    {
        free(ch); /* only fails without resources: nothing to undo on this platform */
        return OpcUa_BadResourceUnavailable;
    }
    OpcUa_StringTable_Initialize(&ch->NamespaceUris);
    OpcUa_ChannelCrypto_Initialize(&ch->Crypto);
    OpcUa_String_Initialize(&ch->AuditEntryId);
    /* The zeroed structure would mean descriptor 0, which is a valid one; -1 marks both as not
       open for the >= 0 tests. */
    ch->Fd = -1;
    ch->WakeFd = -1;
    ch->NextRequestId = 1;
    /* Without a configured policy the channel points at the entry for no security, so the pointer
       is not null before the first Connect. */
    ch->Security = &OpcUa_ChannelSecurity_None;
    *phChannel = (OpcUa_Channel)ch;
    return OpcUa_Good;
}

/* Frees the channel with all it still owns. Reached from a Delete that has waited, or from the
   last job or call after a Delete inside a callback. No lock of the channel may be held, as they
   are destroyed here, and no other thread may still use it. */
OpcUa_Void OpcUa_Channel_Free(OpcUa_ChannelImpl* ch)
{
    /* Events can still be queued here, for example when the job that would deliver them has not
       consumed them; they are dropped without a callback. */
    while (ch->EventHead)
    {
        OpcUa_ChannelEventItem* item = ch->EventHead;
        ch->EventHead = item->Next;
        free(item);
    }
    OpcUa_ChannelRequests_FreeSpares(ch); /* one a late response body left */
    OpcUa_Memory_Free(ch->SpareRequest);
    OpcUa_ChannelCrypto_Destroy(&ch->Crypto);
    OpcUa_String_Clear(&ch->AuditEntryId);
    if (ch->WakeFd >= 0)
        close(ch->WakeFd);
    OpcUa_StringTable_Clear(&ch->NamespaceUris);
    OpcUa_P_RwLock_Destroy(&ch->NamespaceLock);
    OpcUa_P_Cond_Destroy(&ch->ReaderCond);
    OpcUa_P_Cond_Destroy(&ch->Cond);
    OpcUa_P_Lock_Destroy(&ch->SendLock);
    OpcUa_P_Lock_Destroy(&ch->Lock);
    OpcUa_P_Lock_Destroy(&ch->ApiLock);
    free(ch);
}

/* Closes an open channel: CloseSecureChannel, fail outstanding requests, no Disconnected event;
   stops a pending accept. ApiLock held. Returns BadInvalidState when it was neither. */
static OpcUa_StatusCode opcua_disconnect_locked(OpcUa_ChannelImpl* ch)
{
    /* The state is copied under Lock and acted on after its release, because closing and cleaning
       up wait on other threads that may need Lock. */
    OpcUa_Boolean wasOpen;
    OpcUa_Boolean wasAccepting;
    OpcUa_Boolean needCleanup;
    OpcUa_P_Lock_Enter(&ch->Lock);
    wasOpen = ch->State == OpcUa_ChannelState_Open;
    /* An accept that is already being cancelled does not count, so a second Disconnect does not
       report success for it. */
    wasAccepting = ch->AcceptRunning && !ch->AcceptCancel;
    ch->UserClosing = OpcUa_True;
    ch->Epoch++; /* events of this connection not yet delivered are dropped */
    OpcUa_P_Lock_Leave(&ch->Lock);

    if (wasOpen)
        OpcUa_ChannelSecure_Close(ch);
    OpcUa_P_Lock_Enter(&ch->Lock);
    /* Looked at afresh after the close. It also covers a connection the peer dropped earlier: the
       state is no longer Open, but the reader or descriptor can remain. That case is cleaned up
       and still returns BadInvalidState. */
    needCleanup = ch->State != OpcUa_ChannelState_Idle || ch->ReaderStarted || ch->Fd >= 0 || ch->AcceptRunning;
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (needCleanup)
        OpcUa_ChannelConnection_Cleanup(ch);

    OpcUa_P_Lock_Enter(&ch->Lock);
    /* a state callback of this channel that runs now finishes before we return */
    while (ch->EventCallbackRunning && OpcUa_Channel_tlsCallbackChannel != ch)
        OpcUa_P_Cond_Wait(&ch->Cond, &ch->Lock);
    ch->UserClosing = OpcUa_False;
    OpcUa_P_Lock_Leave(&ch->Lock);
    return wasOpen || wasAccepting ? OpcUa_Good : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_Channel_CheckEndpoint(const OpcUa_CharA* sCall, const OpcUa_CharA* sUrl,
                                             const OpcUa_CharA* sTransportProfileUri, const OpcUa_Void* pPKIConfig,
                                             OpcUa_ParsedUrl* pUrl)
{
    OpcUa_StatusCode status;
    if (sTransportProfileUri != OpcUa_Null && sTransportProfileUri[0] != '\0' &&
        strcmp(sTransportProfileUri, OpcUa_TransportProfile_UaTcp) != 0)
    {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "OpcUa_Channel_%s: transport profile %.200s is not supported (only %s)\n", sCall,
                    sTransportProfileUri, OpcUa_TransportProfile_UaTcp);
        return OpcUa_BadNotSupported;
    }
    if (pPKIConfig != OpcUa_Null)
    {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING,
                    "OpcUa_Channel_%s: a PKI configuration is not supported: the caller validates the server certificate "
                    "before it hands it to the channel\n", sCall);
        return OpcUa_BadNotSupported;
    }
    status = OpcUa_Url_Parse(sUrl, pUrl);
    if (OpcUa_IsBad(status))
    {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING, "OpcUa_Channel_%s: malformed endpoint URL \"%.200s\" (0x%08X)\n", sCall, sUrl,
                    (unsigned)status);
        return status;
    }
    if (pUrl->Scheme != OpcUa_UrlScheme_OpcTcp)
    {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING,
                    "OpcUa_Channel_%s: \"%.200s\": %s is not supported by this channel (only opc.tcp)\n", sCall, sUrl,
                    pUrl->Scheme == OpcUa_UrlScheme_Https ? "https" : "http");
        return OpcUa_BadNotSupported;
    }
    return OpcUa_Good;
}

/* Sets the audit id for the next connection. The old one is cleared first, so a null or empty
   argument removes it, and a failed copy does not leave the id of an earlier connection in place. */
OpcUa_StatusCode OpcUa_Channel_SetAuditEntryId(OpcUa_ChannelImpl* ch, const OpcUa_String* pAuditEntryId)
{
    const OpcUa_CharA* text = pAuditEntryId ? OpcUa_String_GetRawString(pAuditEntryId) : OpcUa_Null;
    OpcUa_String_Clear(&ch->AuditEntryId);
    if (text == OpcUa_Null || text[0] == '\0')
        return OpcUa_Good;
    return OpcUa_String_AttachCopy(&ch->AuditEntryId, text);
}

/* Disconnects, then frees the channel once no job or service call is inside. The caller's handle
   is set to null at the start. Called from one of the channel's own callbacks it returns at once
   and the last job or call frees the channel. */
OpcUa_Void OpcUa_Channel_Delete(OpcUa_Channel* phChannel)
{
    OpcUa_ChannelImpl* ch;
    OpcUa_Boolean freeNow;
    if (phChannel == OpcUa_Null || *phChannel == OpcUa_Null)
        return;
    ch = (OpcUa_ChannelImpl*)*phChannel;
    *phChannel = OpcUa_Null;

    OpcUa_P_Lock_Enter(&ch->ApiLock);
    (void)opcua_disconnect_locked(ch);
    OpcUa_P_Lock_Leave(&ch->ApiLock);

    OpcUa_P_Lock_Enter(&ch->Lock);
    /* From here on no event is queued, and the event job drops those still listed. It also makes
       the last leaving call wake the wait below. */
    ch->Deleted = OpcUa_True;
    /* The callback runs inside a job that is counted in JobsInFlight, so waiting for zero here
       would never end. */
    if (OpcUa_Channel_tlsCallbackChannel == ch)
    {
        /* inside one of its own callbacks: freed when the last job ends */
        ch->DeletePending = OpcUa_True;
        OpcUa_P_Lock_Leave(&ch->Lock);
        return;
    }
    /* Both counts are tested again after each wake-up, as the condition is shared with other
       waiters and is also signalled when a callback ends. */
    while (ch->JobsInFlight > 0 || ch->ActiveCalls > 0)
        OpcUa_P_Cond_Wait(&ch->Cond, &ch->Lock);
    freeNow = OpcUa_True;
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (freeNow)
        OpcUa_Channel_Free(ch);
}

/* Opens the channel and returns once the secure channel is up or the attempt has failed. Order
   matters: arguments are checked first, then remains of a lost connection are removed, security is
   configured, the state is prepared, and only then is the socket opened. Each failure exit must
   release ApiLock and leave the channel ready for another Connect. */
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

    if (ch == OpcUa_Null || sUrl == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    if (ppSecurityToken)
        *ppSecurityToken = OpcUa_Null;
    status = OpcUa_Channel_CheckEndpoint("Connect", sUrl, sTransportProfileUri, pPKIConfig, &url);
    if (OpcUa_IsBad(status))
        return status;

    if (OpcUa_IsBad(OpcUa_P_Lock_EnterChecked(&ch->ApiLock)))
        return OpcUa_BadInvalidState; /* called from inside Connect/Disconnect of this thread */
    OpcUa_P_Lock_Enter(&ch->Lock);
    /* Only an idle channel, or one whose connection was lost, may connect. A running accept counts
       as busy even if the state alone does not show it. */
    if (ch->State == OpcUa_ChannelState_Open || ch->State == OpcUa_ChannelState_Connecting ||
        ch->State == OpcUa_ChannelState_Accepting || ch->AcceptRunning)
    {
        OpcUa_P_Lock_Leave(&ch->Lock);
        OpcUa_P_Lock_Leave(&ch->ApiLock);
        return OpcUa_BadInvalidState;
    }
    needCleanup = ch->State == OpcUa_ChannelState_Closed || ch->ReaderStarted || ch->Fd >= 0;
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (needCleanup)
        OpcUa_ChannelConnection_Cleanup(ch); /* the previous connection was lost */

    /* Done after the cleanup and before the state changes, so a bad policy, certificate or key is
       reported without any network traffic. */
    status = OpcUa_ChannelCrypto_Configure(&ch->Crypto, pSecurityPolicyUri, eMessageSecurityMode, pClientCertificate,
                                           pClientPrivateKey, pServerCertificate, &security);
    if (OpcUa_IsBad(status))
    {
        OpcUa_P_Lock_Leave(&ch->ApiLock);
        return status;
    }
    OpcUa_P_Lock_Enter(&ch->Lock);
    OpcUa_ChannelConnection_Prepare(ch, OpcUa_ChannelState_Connecting, pfnCallback, pCallbackData, security, nRequestedLifetime,
                                    nNetworkTimeout);
    OpcUa_P_Lock_Leave(&ch->Lock);
    status = OpcUa_Channel_SetAuditEntryId(ch, pAuditEntryId);
    if (OpcUa_IsBad(status))
    {
        OpcUa_P_Lock_Enter(&ch->Lock);
        /* The state was already set to Connecting; left that way, each later Connect would be
           refused with BadInvalidState. */
        ch->State = OpcUa_ChannelState_Idle;
        OpcUa_P_Lock_Leave(&ch->Lock);
        OpcUa_P_Lock_Leave(&ch->ApiLock);
        return status;
    }
    /* Taken before the socket is connected, so connecting and opening the secure channel share one
       budget. With a NetworkTimeout of 10000, a socket connect that takes 4000 leaves about 6000
       for the rest. */
    deadline = OpcUa_P_GetTickCount() + ch->NetworkTimeout;

    status = OpcUa_Socket_Connect(&url, ch->NetworkTimeout, &fd);
    if (OpcUa_IsGood(status))
        status = OpcUa_ChannelConnection_Open(ch, fd, sUrl, deadline);
    if (OpcUa_IsBad(status))
    {
        OpcUa_P_Lock_Enter(&ch->Lock);
        /* Events queued by the failed attempt are dropped; the caller learns of the failure from
           the returned status alone. */
        ch->Epoch++;
        OpcUa_P_Lock_Leave(&ch->Lock);
        OpcUa_ChannelConnection_Cleanup(ch);
        OpcUa_P_Lock_Leave(&ch->ApiLock);
        return status;
    }
    /* Points into the channel itself: the caller must not free it, nor use it after the channel is
       deleted. */
    if (ppSecurityToken)
        *ppSecurityToken = &ch->ConnectTokenRecord;
    OpcUa_P_Lock_Leave(&ch->ApiLock);
    return OpcUa_Good;
}

/* Closes the connection or stops a pending accept, and waits for a running state callback unless
   called from it. BadInvalidState means either that there was nothing to close or that this thread
   may not enter ApiLock now. */
OpcUa_StatusCode OpcUa_Channel_Disconnect(OpcUa_Channel hChannel)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    OpcUa_StatusCode status;
    if (ch == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    if (OpcUa_IsBad(OpcUa_P_Lock_EnterChecked(&ch->ApiLock)))
        return OpcUa_BadInvalidState;
    status = opcua_disconnect_locked(ch);
    OpcUa_P_Lock_Leave(&ch->ApiLock);
    return status;
}

/* Replaces the channel's namespace table as a whole. A count of 0 is allowed and gives an empty
   table, with which coding falls back to the process-wide one. */
OpcUa_StatusCode OpcUa_Channel_SetNamespaceUrisEx(OpcUa_Channel hChannel, const OpcUa_StringA* psNamespaceUris, OpcUa_UInt32 nCount)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    OpcUa_StringTable table;
    OpcUa_StatusCode status = OpcUa_Good;
    if (ch == OpcUa_Null || (psNamespaceUris == OpcUa_Null && nCount > 0))
        return OpcUa_BadInvalidArgument;
    /* Built aside first, so a failure leaves the table in use unchanged and the write lock is held
       only for the swap. */
    OpcUa_StringTable_Initialize(&table);
    if (nCount > 0)
        status = OpcUa_StringTable_AddStrings(&table, psNamespaceUris, nCount);
    if (OpcUa_IsBad(status))
    {
        OpcUa_StringTable_Clear(&table);
        return status;
    }
    /* Waits for encodings and decodings that still read the old table; clearing it earlier would
       pull the strings from under them. */
    OpcUa_P_RwLock_Write(&ch->NamespaceLock);
    OpcUa_StringTable_Clear(&ch->NamespaceUris);
    /* A plain structure copy hands the contents over to the channel. The local table must not be
       cleared after this, or the channel would point at freed entries. */
    ch->NamespaceUris = table;
    OpcUa_P_RwLock_Leave(&ch->NamespaceLock);
    return OpcUa_Good;
}

/* Takes an array that ends with a null pointer: {"a", "b", null} gives a count of 2. A null array
   counts as empty. bCopy has no effect. */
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

/* Encodes without a starting buffer, for callers that have no use for the allocated size. */
OpcUa_StatusCode OpcUa_Channel_EncodeRequest(OpcUa_ChannelImpl* ch, OpcUa_Void* pRequest, OpcUa_EncodeableType* pType,
                                             OpcUa_Byte** ppData, OpcUa_UInt32* pLength)
{
    OpcUa_UInt32 allocated;
    return OpcUa_Channel_EncodeRequestInto(ch, pRequest, pType, OpcUa_Null, 0, ppData, pLength, &allocated);
}

/* Encodes a request, starting in pFirst when given. The result may lie in pFirst or, if it did not
   fit, in a buffer of its own, so the caller has to compare *ppData with pFirst before freeing.
   *pAllocated is not preset here and should be read only after success. */
OpcUa_StatusCode OpcUa_Channel_EncodeRequestInto(OpcUa_ChannelImpl* ch, OpcUa_Void* pRequest, OpcUa_EncodeableType* pType,
                                                 OpcUa_Byte* pFirst, OpcUa_UInt32 nFirstSize, OpcUa_Byte** ppData,
                                                 OpcUa_UInt32* pLength, OpcUa_UInt32* pAllocated)
{
    OpcUa_MessageContext ctx;
    OpcUa_UInt32 maxSize;
    OpcUa_StatusCode status;

    *ppData = OpcUa_Null;
    *pLength = 0;
    OpcUa_P_Lock_Enter(&ch->Lock);
    /* Copied so that Lock is not held during the encoding, nor together with NamespaceLock. */
    maxSize = ch->Sizes.SendMaxMessageSize;
    OpcUa_P_Lock_Leave(&ch->Lock);
    OpcUa_P_RwLock_Read(&ch->NamespaceLock);
    opcua_message_context(ch, &ctx);
    status = OpcUa_BinaryEncoder_EncodeMessageEx(&ctx, pRequest, pType, 8192u, maxSize, pFirst, nFirstSize, ppData, pLength,
                                                 pAllocated);
    OpcUa_P_RwLock_Leave(&ch->NamespaceLock);
    OpcUa_MessageContext_Clear(&ctx);
    /* Exceeding the limit agreed for the connection becomes BadRequestTooLarge. With maxSize 0
       there is no such limit, and the encoder's own status is passed on. */
    if (OpcUa_IsBad(status))
        return maxSize != 0 && status == OpcUa_BadEncodingLimitsExceeded ? OpcUa_BadRequestTooLarge : status;
    return OpcUa_Good;
}

/* A call's request, encoded on the caller's stack while small, else into the buffer an earlier
   request of the channel left, so that repeated large requests do not go through the heap. */
typedef struct _opcua_call_encoding
{
    /* Points at Small, at the spare or at a separate buffer. Because it can point into the
       structure itself, the structure must not be copied or moved after encoding. */
    OpcUa_Byte*  Data;
    OpcUa_UInt32 Length;
    OpcUa_UInt32 Allocated; /* Data's usable size */
    OpcUa_Byte*  Spare;     /* the channel's spare while this call holds it */
    OpcUa_UInt32 SpareSize;
    OpcUa_Byte   Small[OPCUA_SMALL_REQUEST];
} opcua_call_encoding;

/* Encodes a call's request and picks the starting buffer. On success opcua_release_call_encoding
   must follow once the bytes are no longer needed. */
static OpcUa_StatusCode opcua_encode_call(OpcUa_ChannelImpl* ch, OpcUa_Void* pRequest, OpcUa_EncodeableType* pType,
                                          opcua_call_encoding* e)
{
    OpcUa_StatusCode status;
    OpcUa_P_Lock_Enter(&ch->Lock);
    /* The spare is taken out of the channel under Lock, so two calls at the same time cannot write
       into the same buffer; the second finds none and starts in Small. A small request uses the
       spare too, if there is one. */
    e->Spare = ch->SpareRequest;
    e->SpareSize = ch->SpareRequestSize;
    ch->SpareRequest = OpcUa_Null;
    ch->SpareRequestSize = 0;
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (e->Spare != OpcUa_Null)
        status = OpcUa_Channel_EncodeRequestInto(ch, pRequest, pType, e->Spare, e->SpareSize, &e->Data, &e->Length,
                                                 &e->Allocated);
    else
        status = OpcUa_Channel_EncodeRequestInto(ch, pRequest, pType, e->Small, sizeof(e->Small), &e->Data, &e->Length,
                                                 &e->Allocated);
    if (e->Spare != OpcUa_Null && e->Data != e->Spare)
    {
        /* outgrown (the encoding moved to a buffer of its own), or failed */
        OpcUa_Memory_Free(e->Spare);
        e->Spare = OpcUa_Null;
    }
    return status;
}

/* Once the request is sent: its buffer becomes the channel's spare, or goes. */
static OpcUa_Void opcua_release_call_encoding(OpcUa_ChannelImpl* ch, opcua_call_encoding* e)
{
    OpcUa_UInt32 size = e->Allocated;
    /* Nothing was encoded, or the bytes lie on the caller's stack and must not reach the heap
       functions. */
    if (e->Data == OpcUa_Null || e->Data == e->Small)
        return;
    /* A buffer of exactly OPCUA_SMALL_REQUEST bytes is freed, as Small does the same job; one of
       exactly OPCUA_SPARE_REQUEST_MAX is kept. The upper bound stops one huge request from tying
       up memory for the life of the channel. */
    if (size > OPCUA_SMALL_REQUEST && size <= OPCUA_SPARE_REQUEST_MAX)
    {
        OpcUa_P_Lock_Enter(&ch->Lock);
        /* Another call may have returned its buffer first. The channel keeps one spare, so this
           one is then freed below. */
        if (ch->SpareRequest == OpcUa_Null)
        {
            ch->SpareRequest = e->Data;
            ch->SpareRequestSize = size;
            e->Data = OpcUa_Null;
        }
        OpcUa_P_Lock_Leave(&ch->Lock);
    }
    OpcUa_Memory_Free(e->Data);
    e->Data = OpcUa_Null;
}

/* The deadline of a call: its TimeoutHint, or without one the channel's network time-out, so
   that no call waits without bound for a silent server. */
static OpcUa_UInt64 opcua_call_deadline(OpcUa_ChannelImpl* ch, const OpcUa_RequestHeader* pHeader)
{
    OpcUa_UInt32 timeout = pHeader->TimeoutHint;
    if (timeout == 0)
    {
        OpcUa_P_Lock_Enter(&ch->Lock);
        timeout = ch->NetworkTimeout ? ch->NetworkTimeout : OPCUA_DEFAULT_NETWORK_TIMEOUT;
        OpcUa_P_Lock_Leave(&ch->Lock);
    }
    /* Widened to 64 bits, so the sum does not wrap. A TimeoutHint of 5000 at tick 100000 gives
       105000, whatever the channel's own time-out is. */
    return OpcUa_P_GetTickCount() + timeout;
}

/* Shared by all channels; null means no check. It is called with the service name by the
   synchronous calls only, not by OpcUa_Channel_BeginInvokeService. */
static OpcUa_Channel_PfnServiceCallCheck* g_pfnServiceCallCheck = OpcUa_Null;

void OpcUa_Channel_SetServiceCallCheck(OpcUa_Channel_PfnServiceCallCheck* pfnCheck)
{
    g_pfnServiceCallCheck = pfnCheck;
}

/* Synchronous call whose response is not decoded into caller storage. */
OpcUa_StatusCode OpcUa_Channel_InvokeService(OpcUa_Channel          hChannel,
                                             const OpcUa_CharA*     sName,
                                             OpcUa_Void*            pRequest,
                                             OpcUa_EncodeableType*  pRequestType,
                                             OpcUa_Void**           ppResponse,
                                             OpcUa_EncodeableType** ppResponseType)
{
    return OpcUa_Channel_InvokeServiceInto(hChannel, sName, pRequest, pRequestType, OpcUa_Null, ppResponse,
                                           ppResponseType);
}

/* Sends a request and waits for its response until the deadline: encode, exchange, decode, with
   the channel entered throughout. On any bad status both outputs are null. On success the response
   belongs to the caller, who can release it with OpcUa_Channel_ReleaseResponse and the same
   pTarget. */
OpcUa_StatusCode OpcUa_Channel_InvokeServiceInto(OpcUa_Channel          hChannel,
                                                 const OpcUa_CharA*     sName,
                                                 OpcUa_Void*            pRequest,
                                                 OpcUa_EncodeableType*  pRequestType,
                                                 OpcUa_DecodeTarget*    pTarget,
                                                 OpcUa_Void**           ppResponse,
                                                 OpcUa_EncodeableType** ppResponseType)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    /* Relies on each request structure starting with its RequestHeader; a type laid out otherwise
       would give a wrong time-out and handle. */
    const OpcUa_RequestHeader* header = (const OpcUa_RequestHeader*)pRequest;
    opcua_call_encoding encoding;
    OpcUa_UInt64 deadline;
    OpcUa_Pending p;
    OpcUa_StatusCode status;
    OpcUa_Channel_PfnRequestComplete* lateCallback;
    OpcUa_Void* lateData;

    /* Comes ahead of the argument checks, so a call that is refused below has gone through it too. */
    OpcUa_ChannelRequests_TakeLateCallback(&lateCallback, &lateData);
    /* Outputs are reset before any check, so the caller can test them after every return. */
    if (ppResponse)
        *ppResponse = OpcUa_Null;
    if (ppResponseType)
        *ppResponseType = OpcUa_Null;
    if (pTarget)
        pTarget->ReserveTaken = OpcUa_False;
    if (ch == OpcUa_Null || pRequest == OpcUa_Null || pRequestType == OpcUa_Null || ppResponse == OpcUa_Null ||
        ppResponseType == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    deadline = opcua_call_deadline(ch, header);

    OpcUa_ChannelRequests_InitSync(ch, &p, header->RequestHandle);
    p.Callback = lateCallback;
    p.CallbackData = lateData;
    /* Needed before encoding, which already uses the channel's spare buffer and namespace table.
       Each path from here must reach opcua_call_leave, or Delete would wait forever. */
    opcua_call_enter(ch);
    /* Inside the channel: a Delete from here on waits for this call. */
    if (g_pfnServiceCallCheck)
        g_pfnServiceCallCheck(sName);
    status = opcua_encode_call(ch, pRequest, pRequestType, &encoding);
    if (OpcUa_IsGood(status))
    {
        p.Target = pTarget;
        status = OpcUa_ChannelRequests_Exchange(ch, OPCUA_MSG_MSG, encoding.Data, encoding.Length, deadline, &p);
        opcua_release_call_encoding(ch, &encoding);
        /* Runs whether the exchange succeeded or not, but not after a failed encoding, when
           nothing was sent. */
        OpcUa_ChannelRequests_SettleLate(ch, &p, status);
    }
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_Channel_DecodeResponseInto(ch, &p, pTarget, ppResponse, ppResponseType);
        /* The received body is freed after a failed decode as well; the decoded response is
           separate and has its own release. */
        OpcUa_ChannelRequests_FreeBody(&p);
    }
    /* Must stay last: it may free the channel, so only local values are used after it. */
    opcua_call_leave(ch);
    return status;
}

/* Starts a call and returns without waiting for the response; the outcome goes to pfnCallback. A
   bad status returned here comes from the arguments, the encoding or the start of the request. */
OpcUa_StatusCode OpcUa_Channel_BeginInvokeService(OpcUa_Channel                     hChannel,
                                                  const OpcUa_CharA*                sName,
                                                  OpcUa_Void*                       pRequest,
                                                  OpcUa_EncodeableType*             pRequestType,
                                                  OpcUa_Channel_PfnRequestComplete* pfnCallback,
                                                  OpcUa_Void*                       pCallbackData)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    const OpcUa_RequestHeader* header = (const OpcUa_RequestHeader*)pRequest;
    opcua_call_encoding encoding;
    OpcUa_UInt64 deadline;
    OpcUa_StatusCode status;
    (void)sName;
    if (ch == OpcUa_Null || pRequest == OpcUa_Null || pRequestType == OpcUa_Null || pfnCallback == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    deadline = opcua_call_deadline(ch, header);
    opcua_call_enter(ch);
    status = opcua_encode_call(ch, pRequest, pRequestType, &encoding);
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_ChannelRequests_Begin(ch, encoding.Data, encoding.Length, header->RequestHandle, deadline,
                                             pfnCallback, pCallbackData);
        /* The encoding may lie on this function's stack or go back to the channel as its spare, so
           OpcUa_ChannelRequests_Begin must not keep a pointer to it after returning. */
        opcua_release_call_encoding(ch, &encoding);
    }
    opcua_call_leave(ch);
    return status;
}

/* Reports the sizes agreed with the server and the current token. On a channel that is not open
   the structure is all zero. */
OpcUa_StatusCode OpcUa_Channel_GetTransportInfo(OpcUa_Channel hChannel, OpcUa_Channel_TransportInfo* pInfo)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)hChannel;
    if (ch == OpcUa_Null || pInfo == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    memset(pInfo, 0, sizeof(*pInfo));
    /* Read under one hold of Lock, so the channel id, token id and lifetime are not mixed from
       before and after a change made under it. */
    OpcUa_P_Lock_Enter(&ch->Lock);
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
    OpcUa_P_Lock_Leave(&ch->Lock);
    return ch->State == OpcUa_ChannelState_Open ? OpcUa_Good : OpcUa_BadInvalidState;
}
