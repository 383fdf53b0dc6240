// UaServerConfigurationObject: the client's proxy of a server's standard ServerConfiguration
// object: certificate groups and types, signing requests, certificate updates, ApplyChanges and
// the list of rejected certificates (push certificate management).
#ifndef UACLIENT_UASERVERCONFIGURATIONOBJECT_H
#define UACLIENT_UASERVERCONFIGURATIONOBJECT_H

#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <uaclient/uaclientsettings.h>

namespace UaClientSdk {

class UaSession;
class UaServerConfigurationObjectPrivate;

class UaServerConfigurationObject
{
public:
    // Works on a share of the session's connection; null gives an object that is never connected.
    explicit UaServerConfigurationObject(UaSession* session);
    // Does not wait for running calls: the caller keeps the object alive until they returned.
    virtual ~UaServerConfigurationObject();

    // The first four use service settings of their own (time-out 10000 ms).
    UaStatus getSupportedPrivateKeyFormats(UaStringArray& privateKeyFormats);
    // Every node that CertificateGroups references hierarchically, all batches of the browse.
    UaStatus getCertificateGroups(UaReferenceDescriptions& certificateGroups);
    // The CertificateTypes of the group; a null id stands for the default application group.
    UaStatus getSupportedCertificateTypes(const UaNodeId& certificateGroupId, UaNodeIdArray& certificateTypes);
    // The group's TrustList node, or a null node id when it cannot be found. The default
    // application group (or a null id) gives its standard node without asking the server.
    UaNodeId getTrustListObjectNodeId(const UaNodeId& certificateGroupId);

    UaStatus applyChanges(ServiceSettings& serviceSettings);
    UaStatus getRejectedList(ServiceSettings& serviceSettings, UaByteStringArray& certificates);
    UaStatus createSigningRequest(ServiceSettings& serviceSettings, const UaNodeId& certificateGroupId,
                                  const UaNodeId& certificateTypeId, const UaString& subjectName,
                                  OpcUa_Boolean regeneratePrivateKey, const UaByteString& nonce,
                                  UaByteString& certificateRequest);
    UaStatus updateCertificate(ServiceSettings& serviceSettings, const UaNodeId& certificateGroupId,
                               const UaNodeId& certificateTypeId, const UaByteString& certificate,
                               const UaByteStringArray& issuerCertificates, const UaString& privateKeyFormat,
                               const UaByteString& privateKey, OpcUa_Boolean& applyChangesRequired);

private:
    UaServerConfigurationObject(const UaServerConfigurationObject&) = delete;
    UaServerConfigurationObject& operator=(const UaServerConfigurationObject&) = delete;

    // One Value read with the default settings; the status of the service or of the value.
    UaStatus readValue(const UaNodeId& nodeId, UaVariant& value);
    // The first target of one hierarchical step from the start node; BadNotFound without one.
    UaStatus childNodeId(const UaNodeId& startNodeId, const UaQualifiedName& browseName, UaNodeId& target);

    UaServerConfigurationObjectPrivate* d;
};

} // namespace UaClientSdk

#endif
