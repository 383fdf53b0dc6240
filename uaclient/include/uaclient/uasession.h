// UaSession: the application's handle of one connection to one OPC UA server. It runs the
// connect sequence with its security checks and offers the services as blocking calls.
#ifndef UACLIENT_UASESSION_H
#define UACLIENT_UASESSION_H

#include <opcua_types.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uadatatypedictionary.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession_history.h>
#include <uaclient/uasessioncallback.h>
#include <uaclient/uasubscription.h>

namespace UaClientSdk {

class UaSessionPrivate;

// What to follow from one starting node.
class BrowseParameters
{
public:
    BrowseParameters();
    ~BrowseParameters();

    OpcUa_ViewDescription view;
    OpcUa_UInt32 maxReferencesToReturn; // 0: the session's maxArrayLength
    OpcUa_BrowseDirection browseDirection;
    UaNodeId referenceTypeId; // HierarchicalReferences
    OpcUa_Boolean includeSubtypes;
    OpcUa_UInt32 nodeClassMask; // 0: all
    OpcUa_UInt32 resultMask; // 63: all

private:
    BrowseParameters(const BrowseParameters&) = delete;
    BrowseParameters& operator=(const BrowseParameters&) = delete;
};

// The session also answers for the data types of its server (UaDataTypeDictionary): the standard
// types, the server's dictionaries and, on demand, the DataTypeDefinition of a type not yet known.
class UaSession : public UaDataTypeDictionary, private CertificateValidationCallback
{
public:
    UaSession();
    // Another handle of the same session (it does not disconnect when it goes away).
    UaSession(const UaSession& other);
    explicit UaSession(UaSessionPrivate* sessionPrivate);
    // The owning handle disconnects an active session (subscriptions deleted).
    ~UaSession() override;

    // Synchronous connect. The server certificate of the security settings is reduced to the
    // first certificate of its chain, and an empty endpoint list of the connect settings
    // receives the server's endpoints.
    UaStatus connect(const UaString& sURL, SessionConnectInfo& sessionConnectInfo,
                     SessionSecurityInfo& sessionSecurityInfo, UaSessionCallback* pSessionCallback);
    // Checks and stores the settings and leaves the connect to the session thread; the result
    // arrives through the callback.
    UaStatus beginConnect(const UaString& sURL, SessionConnectInfo& sessionConnectInfo,
                          SessionSecurityInfo& sessionSecurityInfo, UaSessionCallback* pSessionCallback);
    // The subscription objects stay with this object until it goes (another thread may still hold
    // one): their callbacks end here and their calls answer BadConnectionClosed.
    UaStatus disconnect(ServiceSettings& serviceSettings, OpcUa_Boolean deleteSubscriptions);
    // Closes session and channel and lets the session thread reconnect with new settings.
    UaStatus changeClientCertificate(SessionSecurityInfo& sessionSecurityInfo);
    // Activates the session again with another user identity.
    UaStatus changeUser(ServiceSettings& serviceSettings, UaUserIdentityToken* pUserIdentityToken);
    // Reads the namespace table and the server's limits again.
    void updateNamespaceTable();

    // State
    bool isServerConnected() const;
    UaClient::ServerStatus connectionStatus() const;
    UaString connectedEndpointUrl() const;
    UaString endpointUrl() const;
    UaNodeId sessionId() const;
    UaByteString serverCertificate() const;
    SessionSecurityInfo securityInfo() const;
    UaString serverApplicationUri() const;
    UaStringArray namespaceTable() const;
    UaEndpointDescriptions endpointDescriptions() const;

    // Limits and revised values
    OpcUa_UInt32 effectiveMaxByteStringLength() const;
    OpcUa_UInt32 maxNodesPerBrowse() const;
    OpcUa_UInt32 maxNodesPerHistoryReadData() const;
    OpcUa_UInt32 maxNodesPerHistoryReadEvents() const;
    OpcUa_UInt32 maxNodesPerMethodCall() const;
    OpcUa_UInt32 maxNodesPerRead() const;
    OpcUa_UInt32 revisedSecureChannelLifetime() const;
    OpcUa_Double revisedSessionTimeout() const;

    // Services. Out arguments are emptied first. A session that is not connected gives
    // BadConnectionClosed (browse family, findServers, getEndpoints: BadInternalError).
    UaStatus browse(ServiceSettings& serviceSettings, const UaNodeId& startingNode,
                    const BrowseParameters& browseContext, UaByteString& continuationPoint,
                    UaReferenceDescriptions& referenceDescriptions);
    UaStatus browseNext(ServiceSettings& serviceSettings, OpcUa_Boolean releaseContinuationPoint,
                        UaByteString& continuationPoint, UaReferenceDescriptions& referenceDescriptions);
    UaStatus browseList(ServiceSettings& serviceSettings, const OpcUa_ViewDescription& view,
                        OpcUa_UInt32 maxReferencesToReturn, const UaBrowseDescriptions& browseDescriptions,
                        UaBrowseResults& browseResults, UaDiagnosticInfos& diagnosticInfos);
    UaStatus browseListNext(ServiceSettings& serviceSettings, OpcUa_Boolean releaseContinuationPoints,
                            const UaByteStringArray& continuationPoints, UaBrowseResults& browseResults,
                            UaDiagnosticInfos& diagnosticInfos);
    UaStatus translateBrowsePathsToNodeIds(ServiceSettings& serviceSettings, const UaBrowsePaths& browsePaths,
                                           UaBrowsePathResults& browsePathResults, UaDiagnosticInfos& diagnosticInfos);
    UaStatus registerNodes(ServiceSettings& serviceSettings, const UaNodeIdArray& nodesToRegister,
                           UaNodeIdArray& registeredNodesIds);
    UaStatus unregisterNodes(ServiceSettings& serviceSettings, const UaNodeIdArray& nodesToUnregister);
    UaStatus call(ServiceSettings& serviceSettings, const MethodCallInput& callRequest, MethodCallOutput& results);
    UaStatus callList(ServiceSettings& serviceSettings, const UaCallMethodRequests& callMethodRequests,
                      UaCallMethodResults& callMethodResults, UaDiagnosticInfos& diagnosticInfos);
    UaStatus findServers(ServiceSettings& serviceSettings, const UaStringArray& localeIds,
                         const UaStringArray& serverUris, UaApplicationDescriptions& applicationDescriptions);
    UaStatus findServers(ServiceSettings& serviceSettings, UaApplicationDescriptions& applicationDescriptions);
    UaStatus getEndpoints(ServiceSettings& serviceSettings, const UaStringArray& localeIds,
                          const UaStringArray& profileUris, UaEndpointDescriptions& endpointDescriptions);
    UaStatus getEndpoints(ServiceSettings& serviceSettings, UaEndpointDescriptions& endpointDescriptions);
    UaStatus read(ServiceSettings& serviceSettings, OpcUa_Double maxAge, OpcUa_TimestampsToReturn timeStamps,
                  const UaReadValueIds& nodesToRead, UaDataValues& values, UaDiagnosticInfos& diagnosticInfos);
    UaStatus write(ServiceSettings& serviceSettings, const UaWriteValues& nodesToWrite, UaStatusCodeArray& results,
                   UaDiagnosticInfos& diagnosticInfos);
    // The argument descriptions of a method (its InputArguments and OutputArguments properties).
    UaStatus readMethodArguments(ServiceSettings& serviceSettings, const UaNodeId& methodId,
                                 UaArguments& inputArguments, UaArguments& outputArguments);

    // Subscriptions. createSubscription writes the revised values into the parameters;
    // deleteSubscription waits up to waitTime ms (0 or less: without limit) for the
    // subscription's callbacks and then deletes it, or leaves that to a pool job
    // (GoodCompletesAsynchronously). The pointer is null afterwards.
    UaStatus createSubscription(ServiceSettings& serviceSettings, UaSubscriptionCallback* pUaSubscriptionCallback,
                                OpcUa_UInt32 clientSubscriptionHandle, SubscriptionParameters& subscriptionParameters,
                                OpcUa_Boolean publishingEnabled, UaSubscription** ppUaSubscription);
    UaStatus deleteSubscription(ServiceSettings& serviceSettings, UaSubscription** ppUaSubscription,
                                OpcUa_Int32 waitTime = 0);

    // History reads of up to maxNodesPerHistoryReadData / maxNodesPerHistoryReadEvents nodes in
    // one request. Each result carries the node's continuation point for the next call.
    UaStatus historyReadRawModified(ServiceSettings& serviceSettings, const HistoryReadRawModifiedParameters& details,
                                    const UaHistoryReadValueIds& nodesToRead, HistoryReadDataResults& results,
                                    UaDiagnosticInfos& diagnosticInfos);
    UaStatus historyReadEvent(ServiceSettings& serviceSettings, const HistoryReadEventParameters& details,
                              const UaHistoryReadValueIds& nodesToRead, HistoryReadEventResults& results,
                              UaDiagnosticInfos& diagnosticInfos);

    // Data types of the server. A DataType id or the id of a structure's binary encoding; 0
    // (unknown) or an empty definition when the type cannot be found.
    int getDefinitionKind(const UaNodeId& dataTypeId) override;
    UaEnumDefinition getEnumDefinition(const UaNodeId& dataTypeId) override;
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& dataTypeId) override;
    UaStructureDefinition getStructureDefinition(const UaNodeId& dataTypeId) override;
    UaSimpleDefinition getSimpleDefinition(const UaNodeId& dataTypeId) override;
    // (Re)loads the standard types and the server's dictionaries; the only load in the Manual
    // TypeDictionaryMode. Does nothing while the session is not connected.
    void loadDataTypeDictionaries();

private:
    UaSession& operator=(const UaSession&) = delete;
    bool certificateVerificationError(const SessionSecurityInfo& securityInfo, OpcUa_Void* verifyContext,
                                      const UaByteString& certificate, OpcUa_StatusCode error,
                                      OpcUa_UInt32 depth) override;

    UaSessionPrivate* d;
    bool isOwner;

    friend class UaSessionPrivate;
};

} // namespace UaClientSdk

#endif
