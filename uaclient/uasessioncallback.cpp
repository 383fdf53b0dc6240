/*
 * Supplies what the client's callback interfaces do when an application does not override them,
 * plus the display texts of two enumerations. Most handlers have empty bodies and drop their
 * arguments, so a derived class implements just the events it cares about. The session questions
 * that return bool give a default answer instead, which an override replaces. No state is kept
 * here, and no method depends on an earlier call to another.
 */
#include <uaclient/uasessioncallback.h>

namespace UaClientSdk {

UaString UaClient::connectServiceTypeText(ConnectServiceType serviceType)
{
    // The cast to int lets a value outside the enumeration reach the default branch, which yields
    // a readable text instead of an empty one. A new enumerator needs its own case, or it is shown
    // as invalid.
    switch ((int)serviceType)
    {
    case CertificateValidation:
        return UaString("Certificate Validation");
    case OpenSecureChannel:
        return UaString("OpenSecureChannel");
    case CreateSession:
        return UaString("CreateSession");
    case ActivateSession:
        return UaString("ActivateSession");
    default:
        return UaString("Invalid ServiceType");
    }
}

UaString UaClient::serverStatusText(ServerStatus status)
{
    switch ((int)status)
    {
    case Disconnected:
        return UaString("Disconnected");
    case Connected:
        return UaString("Connected");
    case ConnectionWarningWatchdogTimeout:
        return UaString("ConnectionWarningWatchdogTimeout");
    case ConnectionErrorApiReconnect:
        return UaString("ConnectionErrorApiReconnect");
    case ServerShutdown:
        return UaString("ServerShutdown");
    case NewSessionCreated:
        return UaString("NewSessionCreated");
    default:
        return UaString("Invalid ServerStatus");
    }
}

// ------------------------------------------------------------------------------------------------

UaSessionCallback::~UaSessionCallback() {}

// The answer is false whatever the failed step, the error or the flag; a subclass that wants true
// has to return it itself.
bool UaSessionCallback::connectError(OpcUa_UInt32, UaClient::ConnectServiceType, const UaStatus&, bool)
{
    return false;
}

bool UaSessionCallback::confirmServerCertificateChange(OpcUa_UInt32, SessionSecurityInfo&)
{
    return true;
}

bool UaSessionCallback::confirmServerCertificate(OpcUa_UInt32, const UaByteString&, bool forceCertificateCheck)
{
    // The answer is the inverse of the flag: forceCertificateCheck true gives false, so a forced
    // check passes only through an override, while false gives true.
    return !forceCertificateCheck;
}

// A failed validation stays failed by default: neither the status code nor the certificate is
// looked at, and false is returned.
bool UaSessionCallback::sslCertificateValidationFailed(OpcUa_UInt32, const UaStatusCode&, const UaByteString&)
{
    return false;
}

void UaSessionCallback::readComplete(OpcUa_UInt32, const UaStatus&, const UaDataValues&, const UaDiagnosticInfos&) {}
void UaSessionCallback::writeComplete(OpcUa_UInt32, const UaStatus&, const UaStatusCodeArray&, const UaDiagnosticInfos&) {}
void UaSessionCallback::callComplete(OpcUa_UInt32, const UaStatus&, const MethodCallOutput&) {}
void UaSessionCallback::addNodesComplete(OpcUa_UInt32, const UaStatus&, const UaAddNodesResults&, const UaDiagnosticInfos&) {}
void UaSessionCallback::addReferencesComplete(OpcUa_UInt32, const UaStatus&, const UaStatusCodeArray&,
                                              const UaDiagnosticInfos&)
{
}
void UaSessionCallback::deleteNodesComplete(OpcUa_UInt32, const UaStatus&, const UaStatusCodeArray&,
                                            const UaDiagnosticInfos&)
{
}
void UaSessionCallback::deleteReferencesComplete(OpcUa_UInt32, const UaStatus&, const UaStatusCodeArray&,
                                                 const UaDiagnosticInfos&)
{
}
void UaSessionCallback::historyUpdateDataComplete(OpcUa_UInt32, const UaStatus&, const UaHistoryUpdateResults&,
                                                  const UaDiagnosticInfos&)
{
}
void UaSessionCallback::historyDeleteRawModifiedComplete(OpcUa_UInt32, const UaStatus&, const UaHistoryUpdateResults&,
                                                         const UaDiagnosticInfos&)
{
}
void UaSessionCallback::historyDeleteAtTimeComplete(OpcUa_UInt32, const UaStatus&, const UaHistoryUpdateResults&,
                                                    const UaDiagnosticInfos&)
{
}
void UaSessionCallback::historyUpdateEventsComplete(OpcUa_UInt32, const UaStatus&, const UaHistoryUpdateResults&,
                                                    const UaDiagnosticInfos&)
{
}
void UaSessionCallback::historyDeleteEventsComplete(OpcUa_UInt32, const UaStatus&, const UaHistoryUpdateResults&,
                                                    const UaDiagnosticInfos&)
{
}

// ------------------------------------------------------------------------------------------------

UaSubscriptionCallback::~UaSubscriptionCallback() {}
void UaSubscriptionCallback::keepAlive(OpcUa_UInt32) {}
void UaSubscriptionCallback::notificationsMissing(OpcUa_UInt32, OpcUa_UInt32, OpcUa_UInt32) {}
// The four Done handlers are called from the completion handlers of UaSubscriptionPrivate while
// their transaction is still counted, so an override that blocks also holds up whoever waits for
// that count. The arrays lend the memory of the response and are emptied after the return; copy
// what must last longer.
void UaSubscriptionCallback::createMonitoredItemsDone(OpcUa_UInt32, const UaStatus&, const UaMonitoredItemCreateResults&,
                                                      const UaDiagnosticInfos&)
{
}
void UaSubscriptionCallback::modifyMonitoredItemsDone(OpcUa_UInt32, const UaStatus&, const UaMonitoredItemModifyResults&,
                                                      const UaDiagnosticInfos&)
{
}
void UaSubscriptionCallback::setMonitoringModeDone(OpcUa_UInt32, const UaStatus&, const UaStatusCodeArray&,
                                                   const UaDiagnosticInfos&)
{
}
void UaSubscriptionCallback::deleteMonitoredItemsDone(OpcUa_UInt32, const UaStatus&, const UaStatusCodeArray&,
                                                      const UaDiagnosticInfos&)
{
}

CertificateValidationCallback::~CertificateValidationCallback() {}
UaReverseEndpointCallback::~UaReverseEndpointCallback() {}
UaReverseDiscoveryCallback::~UaReverseDiscoveryCallback() {}

} // namespace UaClientSdk
