/* Reverse connect of a client channel: waiting for a server's connection and its
   ReverseHello, then opening the secure channel on it. */
#include "opcua_channel_int.h"

#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

/* Set to the channel for as long as its acceptor thread runs, so that OpcUa_ChannelReverse_Stop
   can tell whether it was called from that very thread. Without this test a stop from inside the
   ReverseHello callback would wait for AcceptRunning to fall, which only the waiting thread itself
   can bring about. */
_Thread_local OpcUa_ChannelImpl* OpcUa_Channel_tlsAcceptorChannel;

/* Stops a running acceptor thread and waits until it ended, unless this is that thread (inside
   its ReverseHello callback): then it ends by itself when the callback returns, closing what it
   holds, and true is returned. Lock not held. */
OpcUa_Boolean OpcUa_ChannelReverse_Stop(OpcUa_ChannelImpl* ch)
{
    OpcUa_Boolean self = OpcUa_False;
    OpcUa_P_Lock_Enter(&ch->Lock);
    if (ch->AcceptRunning)
    {
        OpcUa_UInt64 one = 1;
        /* The flag is set before the wake-up and under Lock, so an acceptor that wakes and takes
           Lock finds it set. The eventfd ends the wait for a connection, the shutdown below ends
           blocking work on a connection already stored in ch->Fd. */
        ch->AcceptCancel = OpcUa_True;
        if (write(ch->WakeFd, &one, sizeof(one)) < 0)
        {
            /* the counter is full: the acceptor is woken already */
        }
        OpcUa_Socket_Shutdown(ch->Fd);
        if (OpcUa_Channel_tlsAcceptorChannel == ch)
            self = OpcUa_True;
        else
            while (ch->AcceptRunning)
                OpcUa_P_Cond_Wait(&ch->Cond, &ch->Lock);
    }
    OpcUa_P_Lock_Leave(&ch->Lock);
    return self;
}

/* The acceptor thread of a channel: waits for a server's connection, reads its ReverseHello,
   asks the callback and, when the connection is handed on, opens the secure channel on it. */
static OpcUa_Void opcua_accept_main(OpcUa_Void* pArgument)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)pArgument;
    OpcUa_Listener* listener;
    OpcUa_String serverUri;
    OpcUa_String endpointUrl;
    OpcUa_Channel_Event failureEvent = eOpcUa_Channel_Event_Disconnected;
    OpcUa_StatusCode status;
    OpcUa_Boolean freeNow;
    int fd = -1;

    OpcUa_Channel_tlsAcceptorChannel = ch;
    OpcUa_String_Initialize(&serverUri);
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_P_Lock_Enter(&ch->Lock);
    /* Fetched under Lock, then used without it, because the accept can block for a long time and
       Stop needs Lock to cancel it. */
    listener = ch->Listener;
    OpcUa_P_Lock_Leave(&ch->Lock);

    status = OpcUa_Listener_Accept(listener, ch->WakeFd, &fd);
    OpcUa_P_Lock_Enter(&ch->Lock);
    ch->Listener = OpcUa_Null;
    OpcUa_P_Lock_Leave(&ch->Lock);
    /* the accept is over: the port stays open only for others still waiting there */
    OpcUa_Listener_Release(listener);

    if (OpcUa_IsGood(status))
    {
        /* Storing the socket and testing the flag form one step under Lock: either the flag is
           seen here, or Stop, which also holds Lock, finds the socket in ch->Fd and shuts it down.
           SendLock is taken before Lock; keep that order. */
        OpcUa_P_Lock_Enter(&ch->SendLock);
        OpcUa_P_Lock_Enter(&ch->Lock);
        if (ch->AcceptCancel)
        {
            /* The socket has not reached ch->Fd yet, so the release further down cannot know of it
               and it has to be closed here. */
            OpcUa_Socket_Close(fd);
            status = OpcUa_BadRequestCancelledByClient;
        }
        else
        {
            ch->Fd = fd;
        }
        OpcUa_P_Lock_Leave(&ch->Lock);
        OpcUa_P_Lock_Leave(&ch->SendLock);
    }
    if (OpcUa_IsGood(status))
        status = OpcUa_Tcp_ReceiveReverseHello(fd, OpcUa_P_GetTickCount() + ch->NetworkTimeout, &serverUri, &endpointUrl);
    if (OpcUa_IsGood(status))
    {
        OpcUa_Channel_PfnReverseHello* callback;
        OpcUa_Void* data;
        OpcUa_ChannelImpl* previous = OpcUa_Channel_tlsCallbackChannel;
        OpcUa_StatusCode result;
        /* The callback is copied under Lock but called without it, since it may call
           OpcUa_Channel_SetEndpointSecurityParameters, which takes Lock itself. */
        OpcUa_P_Lock_Enter(&ch->Lock);
        callback = ch->ReverseHelloCallback;
        data = ch->CallbackData;
        OpcUa_P_Lock_Leave(&ch->Lock);
        OpcUa_Channel_tlsCallbackChannel = ch;
        result = callback((OpcUa_Channel)ch, data, &serverUri, &endpointUrl);
        OpcUa_Channel_tlsCallbackChannel = previous;
        /* only a hand-over continues; anybody else's connection is closed */
        if (result != OpcUa_BadContinue)
            status = OpcUa_IsBad(result) ? result : OpcUa_BadConnectionRejected;
    }
    if (OpcUa_IsGood(status))
    {
        OpcUa_P_Lock_Enter(&ch->Lock);
        /* A stop may have come in while the callback ran, so the flag is tested again. Leaving the
           Accepting state in the same locked step also ends the time in which the security
           parameters can be replaced. */
        if (ch->AcceptCancel)
            status = OpcUa_BadRequestCancelledByClient;
        else
            ch->State = OpcUa_ChannelState_Connecting;
        OpcUa_P_Lock_Leave(&ch->Lock);
    }
    if (OpcUa_IsGood(status))
    {
        /* From here on a failure is reported as a Connected event with a bad status; failures
           before this point are reported as Disconnected. */
        failureEvent = eOpcUa_Channel_Event_Connected;
        /* The deadline starts anew, so time spent in the callback does not count against opening
           the secure channel. */
        status = OpcUa_ChannelConnection_Open(ch, fd, OpcUa_String_GetRawString(&endpointUrl),
                                       OpcUa_P_GetTickCount() + ch->NetworkTimeout);
    }
    if (OpcUa_IsBad(status))
    {
        OpcUa_ChannelConnection_Release(ch);
        OpcUa_P_Lock_Enter(&ch->Lock);
        /* The connection is released before the event is queued. After a cancel no event is
           queued, as the stop was asked for. */
        if (!ch->AcceptCancel)
            OpcUa_Channel_QueueEvent(ch, failureEvent, status, OpcUa_Null);
        OpcUa_P_Lock_Leave(&ch->Lock);
    }
    OpcUa_String_Clear(&serverUri);
    OpcUa_String_Clear(&endpointUrl);

    OpcUa_Channel_tlsAcceptorChannel = OpcUa_Null;
    OpcUa_P_Lock_Enter(&ch->Lock);
    ch->AcceptRunning = OpcUa_False;
    ch->AcceptCancel = OpcUa_False;
    /* This ends the job counted in OpcUa_Channel_BeginAccept. Once Lock is left, the channel may
       be touched only if freeNow is true, and then only to free it. */
    freeNow = OpcUa_Channel_JobDone(ch);
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (freeNow)
        OpcUa_Channel_Free(ch);
}

/* Starts waiting for a server and returns at once; the outcome arrives later from
   opcua_accept_main. OpcUa_Good therefore means only that the acceptor thread was started. ApiLock
   is held from the state check to the end, so that two starts cannot interleave. */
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

    if (ch == OpcUa_Null || sListenUrl == OpcUa_Null || pfnReverseHello == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    status = OpcUa_Channel_CheckEndpoint("BeginAccept", sListenUrl, sTransportProfileUri, pPKIConfig, &url);
    if (OpcUa_IsBad(status))
        return status;

    if (OpcUa_IsBad(OpcUa_P_Lock_EnterChecked(&ch->ApiLock)))
        return OpcUa_BadInvalidState;
    OpcUa_P_Lock_Enter(&ch->Lock);
    /* AcceptRunning is tested besides the state, because a stopped acceptor may still be on its
       way out of its callback. A second thread started then would share WakeFd, Fd and the cancel
       flag with it. */
    if (ch->State == OpcUa_ChannelState_Open || ch->State == OpcUa_ChannelState_Connecting ||
        ch->State == OpcUa_ChannelState_Accepting || ch->AcceptRunning)
    {
        OpcUa_P_Lock_Leave(&ch->Lock);
        OpcUa_P_Lock_Leave(&ch->ApiLock);
        return OpcUa_BadInvalidState;
    }
    /* Remains of an earlier connection are looked for under Lock, but the cleanup itself runs with
       Lock released and ApiLock still held. */
    needCleanup = ch->State == OpcUa_ChannelState_Closed || ch->ReaderStarted || ch->Fd >= 0;
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (needCleanup)
        OpcUa_ChannelConnection_Cleanup(ch);

    status = OpcUa_ChannelCrypto_Configure(&ch->Crypto, pSecurityPolicyUri, eMessageSecurityMode, pClientCertificate,
                                           pClientPrivateKey, pServerCertificate, &security);
    if (OpcUa_IsGood(status))
        status = OpcUa_Channel_SetAuditEntryId(ch, pAuditEntryId);
    /* The eventfd is created by the first accept and kept for later ones, so creation is skipped
       when WakeFd is already 0 or higher. */
    if (OpcUa_IsGood(status) && ch->WakeFd < 0)
    {
        ch->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (ch->WakeFd < 0)
            status = OpcUa_BadResourceUnavailable;
    }
    if (OpcUa_IsGood(status))
    {
        /* Stop may write after the acceptor has already left its accept, and that count would end
           the new wait at once. One read takes the whole count and the next fails because the
           descriptor is non-blocking; a blocking one would hang here. */
        while (read(ch->WakeFd, &drain, sizeof(drain)) > 0)
        {
            /* a wake-up left from an earlier accept */
        }
        status = OpcUa_Listener_Acquire(&url, &listener);
    }
    if (OpcUa_IsBad(status))
    {
        OpcUa_P_Lock_Leave(&ch->ApiLock);
        return status;
    }

    /* All fields must be set before the thread starts, as it reads Listener right away. The job
       count keeps the channel in use until the thread has ended. */
    OpcUa_P_Lock_Enter(&ch->Lock);
    OpcUa_ChannelConnection_Prepare(ch, OpcUa_ChannelState_Accepting, pfnCallback, pCallbackData, security, nRequestedLifetime,
                             nNetworkTimeout);
    ch->ReverseHelloCallback = pfnReverseHello;
    ch->Listener = listener;
    ch->AcceptRunning = OpcUa_True;
    ch->AcceptCancel = OpcUa_False;
    ch->JobsInFlight++;
    OpcUa_P_Lock_Leave(&ch->Lock);

    if (OpcUa_IsBad(OpcUa_P_Worker_Start(&ch->AcceptThread, opcua_accept_main, ch, OpcUa_True)))
    {
        /* No thread runs that could undo the preparation, so it is taken back by hand: the job
           count, the running flag, the state and the listener reference. */
        OpcUa_P_Lock_Enter(&ch->Lock);
        ch->Listener = OpcUa_Null;
        ch->AcceptRunning = OpcUa_False;
        ch->JobsInFlight--;
        ch->State = OpcUa_ChannelState_Idle;
        OpcUa_P_Lock_Leave(&ch->Lock);
        OpcUa_Listener_Release(listener);
        OpcUa_P_Lock_Leave(&ch->ApiLock);
        return OpcUa_BadResourceUnavailable;
    }
    OpcUa_P_Lock_Leave(&ch->ApiLock);
    return OpcUa_Good;
}

/* Lets the ReverseHello callback choose the security for the server that has just called in,
   replacing what was given to OpcUa_Channel_BeginAccept. It takes effect because the secure
   channel is opened only after the callback returns. */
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
    if (ch == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    if (pPKIConfig != OpcUa_Null)
        return OpcUa_BadNotSupported; /* the caller judges the server certificate */
    /* no ApiMutex: this is called from inside the ReverseHello callback while Delete may wait
       for that callback; while accepting nothing else uses the security record */
    OpcUa_P_Lock_Enter(&ch->Lock);
    if (ch->State != OpcUa_ChannelState_Accepting || ch->AcceptCancel)
    {
        OpcUa_P_Lock_Leave(&ch->Lock);
        return OpcUa_BadInvalidState;
    }
    status = OpcUa_ChannelCrypto_Configure(&ch->Crypto, pSecurityPolicyUri, eMessageSecurityMode, pClientCertificate,
                                           pClientPrivateKey, pServerCertificate, &security);
    if (OpcUa_IsGood(status))
    {
        /* The security record and lifetime are replaced only after a successful configuration. A
           requested lifetime of 0 or below becomes 3600000, while 60000 is kept as it is. */
        ch->Security = security;
        ch->RequestedLifetime = nRequestedLifetime > 0 ? (OpcUa_UInt32)nRequestedLifetime : 3600000u;
    }
    OpcUa_P_Lock_Leave(&ch->Lock);
    return status;
}

