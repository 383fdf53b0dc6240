// UaCertificateDirectoryObject: the client's proxy of a Global Discovery Server's Directory
// object: registration of applications and the pull of certificates and trust lists.
#ifndef UACLIENT_UAGDSDIRECTORYOBJECT_H
#define UACLIENT_UAGDSDIRECTORYOBJECT_H

#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatetime.h>
#include <uabase/uagdsrecord.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasessioncallback.h>

namespace UaClientSdk {

class UaSession;
class UaCertificateDirectoryObjectPrivate;

class UaCertificateDirectoryObject
{
public:
    // Works on a share of the session's connection; null gives an object that is never connected.
    // Makes the GDS application record known to the stack.
    explicit UaCertificateDirectoryObject(UaSession* session);
    // Waits for running calls.
    virtual ~UaCertificateDirectoryObject();

    UaStatus findApplications(ServiceSettings& serviceSettings, const UaString& applicationUri,
                              OpcUaGds::ApplicationRecordDataTypes& applications);
    UaStatus queryApplications(ServiceSettings& serviceSettings, OpcUa_UInt32 startingRecordId,
                               OpcUa_UInt32 maxRecordsToReturn, const UaString& applicationName,
                               const UaString& applicationUri, OpcUa_UInt32 applicationType,
                               const UaString& productUri, const UaStringArray& serverCapabilities,
                               UaDateTime& lastCounterResetTime, OpcUa_UInt32& nextRecordId,
                               UaApplicationDescriptions& applications);
    UaStatus registerApplication(ServiceSettings& serviceSettings, const OpcUaGds::ApplicationRecordDataType& application,
                                 UaNodeId& applicationId);
    UaStatus unregisterApplication(ServiceSettings& serviceSettings, const UaNodeId& applicationId);
    UaStatus startSigningRequest(ServiceSettings& serviceSettings, const UaNodeId& applicationId,
                                 const UaNodeId& certificateGroupId, const UaNodeId& certificateTypeId,
                                 const UaByteString& certificateRequest, UaNodeId& requestId);
    // BadNothingToDo while the GDS has not completed the request: the caller asks again later.
    UaStatus finishRequest(ServiceSettings& serviceSettings, const UaNodeId& applicationId, const UaNodeId& requestId,
                           UaByteString& certificate, UaByteString& privateKey, UaByteStringArray& issuerCertificates);
    UaStatus getCertificateStatus(ServiceSettings& serviceSettings, const UaNodeId& applicationId,
                                  const UaNodeId& certificateGroupId, const UaNodeId& certificateTypeId,
                                  OpcUa_Boolean& updateRequired);
    UaStatus getTrustList(ServiceSettings& serviceSettings, const UaNodeId& applicationId,
                          const UaNodeId& certificateGroupId, UaNodeId& trustListId);
    UaStatus getCertificateGroups(ServiceSettings& serviceSettings, const UaNodeId& applicationId,
                                  UaNodeIdArray& certificateGroupIds);

private:
    UaCertificateDirectoryObject(const UaCertificateDirectoryObject&) = delete;
    UaCertificateDirectoryObject& operator=(const UaCertificateDirectoryObject&) = delete;

    // Index of the GDS namespace in the server's table, found once; 0 while unknown.
    OpcUa_UInt16 gdsNamespaceIndex();
    // The steps of the method-call frame: the entry line, the session check and counting
    // (false when not connected), the call of the Directory method with the check of the output
    // count (inputs move into the request), and the end with the exit line.
    bool beginCall(const char* operation);
    UaStatus callDirectory(ServiceSettings& serviceSettings, const char* operation, OpcUa_UInt32 methodId,
                           UaVariantArray& inputs, OpcUa_Int32 expectedOutputs, MethodCallOutput& result);
    UaStatus endCall(const char* operation, const UaStatus& status);

    UaCertificateDirectoryObjectPrivate* d;
};

} // namespace UaClientSdk

#endif
