// The session's side of reverse connect: waiting at the listener for its server, and taking
// over the connection the server opened.
#include "uareverseconnect_p.h"
#include "uasession_p.h"

namespace UaClientSdk {

UaStatus reverseConnectWaitForServer(UaSessionPrivate* d)
{
    UaMutexGuard guard(&d->sessionMutex);
    if (!d->active)
    {
        return OpcUa_BadInvalidState;
    }
    d->connectedEndpointUrl = d->endpointUrl;
    if (!d->reverseConnect)
    {
        d->reverseConnect = new UaReverseConnect(d->reverseUrl);
    }
    d->reverseConnectState = 2;
    // Registered under the session mutex so that the handle cannot go meanwhile; the listener
    // never calls the session while it holds its own mutex.
    d->reverseConnect->connectSession(d->endpointUrl, d);
    return OpcUa_Good;
}

void reverseConnectStopWaiting(UaSessionPrivate* d)
{
    UaMutexGuard guard(&d->sessionMutex);
    UaReverseConnect* pending = d->reverseConnect;
    d->reverseConnect = nullptr;
    UaString url = d->endpointUrl;
    guard.unlock();
    if (pending)
    {
        // Waits for a hand-over to this session in progress: the session mutex must be free.
        pending->disconnectSession(url, d);
        delete pending;
    }
}

void reverseConnectHandOver(UaSessionPrivate* d, OpcUa_Channel hChannel)
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::receivedReverseConnect [Session=%u]", d->sessionNumber);
    OpcUa_Channel offered = hChannel;
    UaMutexGuard guard(&d->sessionMutex);
    // A Disconnected event of the former channel may have set state 1 while the session was
    // registered already; either way it waits while it holds the reverse-connect handle.
    bool waiting = d->active && d->reverseConnect != nullptr &&
                   (d->reverseConnectState == 1 || d->reverseConnectState == 2);
    if (!waiting)
    {
        guard.unlock();
        // Nobody else takes it: close it instead of leaving it open. Deleting from inside its
        // ReverseHello callback is allowed; the stack frees it when the callback returns.
        UaSdkTrace::logWarning("UaSessionPrivate::receivedReverseConnect - session does not wait, connection closed "
                               "[Session=%u]",
                               d->sessionNumber);
        OpcUa_Channel_Delete(&offered);
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::receivedReverseConnect");
        return;
    }
    OpcUa_Channel former = d->channel;
    d->channel = offered;
    d->reverseConnectState = 2;

    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_ChangeCallbackInformation");
    OpcUa_StatusCode ret =
        OpcUa_Channel_ChangeCallbackInformation(offered, UaSessionPrivate::channelConnectionStateChanged, d);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_ChangeCallbackInformation [ret=0x%lx]", (unsigned long)ret);

    // Neither call blocks: both only set up the channel before the stack opens it.
    const SessionSecurityInfo& security = d->securityInfo;
    UaByteString clientCertificate = security.ClientCertificate;
    UaByteString serverCertificate = security.ServerCertificate;
    UaString policy = security.SecurityPolicy;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_SetEndpointSecurityParameters");
    ret = OpcUa_Channel_SetEndpointSecurityParameters(offered, clientCertificate, security.privateKey(),
                                                      serverCertificate, nullptr /* validated by the SDK */, policy,
                                                      (OpcUa_Int32)d->secureChannelLifetime,
                                                      security.MessageSecurityMode);
    UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_SetEndpointSecurityParameters [ret=0x%lx]", (unsigned long)ret);
    guard.unlock();

    if (former)
    {
        // Calls that took the former handle under the mutex finish first (they fail at once on
        // the closed channel), so none of them uses it after it is gone.
        d->waitForTransactionCompletion();
        UaSdkTrace::logInterfaceCall("CALL OpcUa_Channel_Delete for currently assigned channel");
        OpcUa_Channel_Delete(&former);
        UaSdkTrace::logInterfaceCall("DONE OpcUa_Channel_Delete");
    }
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::receivedReverseConnect");
}

} // namespace UaClientSdk
