// The callback interfaces through which the client SDK reports to the application: session
// status and connect errors, server certificate questions, completions of asynchronous
// services, subscription notifications, certificate verification errors and reverse
// connections. Every operation that is not pure has a default body.
#ifndef UACLIENT_UASESSIONCALLBACK_H
#define UACLIENT_UASESSIONCALLBACK_H

#include <opcua_builtintypes.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession_history.h>

namespace UaClientSdk {

class SessionSecurityInfo;

// Enumerations that travel with the callbacks.
class UaClient
{
public:
    enum ServerStatus
    {
        Disconnected = 0,
        Connected = 1,
        ConnectionWarningWatchdogTimeout = 2,
        ConnectionErrorApiReconnect = 3,
        ServerShutdown = 4,
        NewSessionCreated = 5
    };

    // The step of a connect that failed.
    enum ConnectServiceType
    {
        CertificateValidation = 0,
        OpenSecureChannel = 1,
        CreateSession = 2,
        ActivateSession = 3
    };

    // "Certificate Validation", "OpenSecureChannel", "CreateSession", "ActivateSession";
    // "Invalid ServiceType" for any other value.
    static UaString connectServiceTypeText(ConnectServiceType serviceType);
    static UaString serverStatusText(ServerStatus status);
};

// One method call and its result.
struct MethodCallInput
{
    UaNodeId objectId;
    UaNodeId methodId;
    UaVariantArray inputArguments;
    // The declared names of the input arguments, where the caller knows them (may be shorter or
    // empty). Text and bytes of an argument named like a password, key or secret are traced by
    // their length only.
    UaStringArray inputArgumentNames;
};

// True for argument names like "Password", "PrivateKey", "ClientSecret" or "AccessToken".
bool isSecretArgumentName(const UaString& name);

struct MethodCallOutput
{
    UaStatus status;
    UaStatusCodeArray inputArgumentResults;
    UaDiagnosticInfos inputArgumentDiagnosticInfos;
    UaVariantArray outputArguments;
};

class UaSessionCallback
{
public:
    UaSessionCallback() {}
    virtual ~UaSessionCallback();

    virtual void connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClient::ServerStatus serverStatus) = 0;
    // clientSideError true: asks whether a failed client check may be overridden (true goes
    // on); false: reports a failure of the server or of the communication.
    virtual bool connectError(OpcUa_UInt32 clientConnectionId, UaClient::ConnectServiceType serviceType,
                              const UaStatus& error, bool clientSideError);
    // The application's own check of the server certificate held in the settings (used when
    // the SDK's check is switched off). Default: accept.
    virtual bool confirmServerCertificateChange(OpcUa_UInt32 clientConnectionId, SessionSecurityInfo& securityInfo);
    // Whether a server certificate that differs from the configured one may replace it.
    // Default: accept unless a check is forced.
    virtual bool confirmServerCertificate(OpcUa_UInt32 clientConnectionId, const UaByteString& newServerCertificate,
                                          bool forceCertificateCheck);
    // Whether a TLS certificate the transport could not verify may be used. Default: refuse.
    virtual bool sslCertificateValidationFailed(OpcUa_UInt32 clientConnectionId, const UaStatusCode& uaStatus,
                                                const UaByteString& bsSSLCertificate);

    // Completions of asynchronous services. Default: dropped.
    virtual void readComplete(OpcUa_UInt32 transactionId, const UaStatus& result, const UaDataValues& values,
                              const UaDiagnosticInfos& diagnosticInfos);
    virtual void writeComplete(OpcUa_UInt32 transactionId, const UaStatus& result, const UaStatusCodeArray& results,
                               const UaDiagnosticInfos& diagnosticInfos);
    virtual void callComplete(OpcUa_UInt32 transactionId, const UaStatus& result, const MethodCallOutput& output);
    virtual void addNodesComplete(OpcUa_UInt32 transactionId, const UaStatus& result, const UaAddNodesResults& results,
                                  const UaDiagnosticInfos& diagnosticInfos);
    virtual void addReferencesComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                       const UaStatusCodeArray& results, const UaDiagnosticInfos& diagnosticInfos);
    virtual void deleteNodesComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                     const UaStatusCodeArray& results, const UaDiagnosticInfos& diagnosticInfos);
    virtual void deleteReferencesComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                          const UaStatusCodeArray& results, const UaDiagnosticInfos& diagnosticInfos);
    // History read completions (default bodies in uasession_history.cpp).
    virtual void historyReadRawModifiedComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                                const HistoryReadDataResults& results,
                                                const UaDiagnosticInfos& diagnosticInfos);
    virtual void historyReadProcessedComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                              const HistoryReadDataResults& results,
                                              const UaDiagnosticInfos& diagnosticInfos);
    virtual void historyReadAtTimeComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                           const HistoryReadDataResults& results,
                                           const UaDiagnosticInfos& diagnosticInfos);
    virtual void historyReadEventComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                          const HistoryReadEventResults& results,
                                          const UaDiagnosticInfos& diagnosticInfos);
    virtual void historyUpdateDataComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                           const UaHistoryUpdateResults& results,
                                           const UaDiagnosticInfos& diagnosticInfos);
    virtual void historyDeleteRawModifiedComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                                  const UaHistoryUpdateResults& results,
                                                  const UaDiagnosticInfos& diagnosticInfos);
    virtual void historyDeleteAtTimeComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                             const UaHistoryUpdateResults& results,
                                             const UaDiagnosticInfos& diagnosticInfos);
    virtual void historyUpdateEventsComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                             const UaHistoryUpdateResults& results,
                                             const UaDiagnosticInfos& diagnosticInfos);
    virtual void historyDeleteEventsComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                             const UaHistoryUpdateResults& results,
                                             const UaDiagnosticInfos& diagnosticInfos);
};

class UaSubscriptionCallback
{
public:
    UaSubscriptionCallback() {}
    virtual ~UaSubscriptionCallback();

    virtual void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) = 0;
    virtual void keepAlive(OpcUa_UInt32 clientSubscriptionHandle);
    virtual void notificationsMissing(OpcUa_UInt32 clientSubscriptionHandle, OpcUa_UInt32 lastSequenceNumber,
                                      OpcUa_UInt32 newSequenceNumber);
    virtual void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
                            const UaDiagnosticInfos& diagnosticInfos) = 0;
    virtual void newEvents(OpcUa_UInt32 clientSubscriptionHandle, UaEventFieldLists& eventFieldList) = 0;
    virtual void createMonitoredItemsDone(OpcUa_UInt32 transactionId, const UaStatus& result,
                                          const UaMonitoredItemCreateResults& createResults,
                                          const UaDiagnosticInfos& diagnosticInfos);
    virtual void modifyMonitoredItemsDone(OpcUa_UInt32 transactionId, const UaStatus& result,
                                          const UaMonitoredItemModifyResults& modifyResults,
                                          const UaDiagnosticInfos& diagnosticInfos);
    virtual void setMonitoringModeDone(OpcUa_UInt32 transactionId, const UaStatus& result,
                                       const UaStatusCodeArray& results, const UaDiagnosticInfos& diagnosticInfos);
    virtual void deleteMonitoredItemsDone(OpcUa_UInt32 transactionId, const UaStatus& result,
                                          const UaStatusCodeArray& results, const UaDiagnosticInfos& diagnosticInfos);
};

// The decision on one error found while a server certificate is verified.
class CertificateValidationCallback
{
public:
    CertificateValidationCallback() {}
    virtual ~CertificateValidationCallback();
    // verifyContext: the store's verification context (for the error details); depth: the
    // certificate's place in its chain (0 = the verified certificate). True accepts the error.
    virtual bool certificateVerificationError(const SessionSecurityInfo& securityInfo, OpcUa_Void* verifyContext,
                                              const UaByteString& certificate, OpcUa_StatusCode error,
                                              OpcUa_UInt32 depth) = 0;
};

// Hand-over of an accepted reverse connection (internal to the SDK).
class UaReverseEndpointCallback
{
public:
    UaReverseEndpointCallback() {}
    virtual ~UaReverseEndpointCallback();
    virtual void receivedReverseConnect(OpcUa_Void* hChannel, const UaString& serverUri, const UaString& endpointUrl) = 0;
};

// A server that announced itself by reverse connect while reverse discovery runs.
class UaReverseDiscoveryCallback
{
public:
    UaReverseDiscoveryCallback() {}
    virtual ~UaReverseDiscoveryCallback();
    virtual void reverseHelloReceived(const UaString& serverUri, const UaString& endpointUrl) = 0;
};

} // namespace UaClientSdk

#endif
