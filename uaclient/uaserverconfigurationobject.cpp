/*
 * Lets a client read and change a server's certificate setup through its ServerConfiguration
 * object, over a session the caller supplies. Lists come from attribute reads, browsing and path
 * translation; the remaining operations are method calls whose inputs are packed as variants by
 * position and whose first output, where one is expected, is converted for the caller. Operations
 * that trace their entry then pass begin, which refuses them when the session is not connected,
 * and a begin that succeeded is matched by endCall before the exit trace. Node ids of the default
 * certificate group are constants; those of other groups are looked up on the server.
 */
#include <uaclient/uaserverconfigurationobject.h>

#include <cstring>

#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <uabase/uasdktrace.h>
#include <uaclient/uamethodcall.h>

namespace UaClientSdk {

namespace {

// Shared by the configuration objects of the whole process and handed to the UaMethodCallRecord
// base on construction; atomic, since such objects may be created on several threads at once.
std::atomic<OpcUa_UInt32> g_configObjectCount(0);

// BrowseNext rounds that getCertificateGroups follows at most.
const int kMaxBrowseNextRounds = 1000;

// A null id counts as the default application group, so callers may leave the group open and still
// reach the fixed node ids used by getSupportedCertificateTypes and getTrustListObjectNodeId. An
// id of another group sends both of them to childNodeId, which costs a service call.
bool isDefaultGroup(const UaNodeId& groupId)
{
    return groupId.isNullId() ||
           groupId == UaNodeId(OpcUaId_ServerConfiguration_CertificateGroups_DefaultApplicationGroup, 0);
}

// Appends the references of `more` to `all`, moving them.
OpcUa_StatusCode appendReferences(UaReferenceDescriptions& all, UaReferenceDescriptions& more)
{
    // The old length is also the index where the new elements start: with 100 references in `all`
    // and 40 in `more`, the list grows to 140 and the copy begins at index 100.
    const OpcUa_UInt32 oldLength = all.length();
    const OpcUa_UInt32 count = more.length();
    if (count == 0)
    {
        return OpcUa_Good;
    }
    OpcUa_StatusCode status = all.setLength(oldLength + count);
    // `more` has not been released yet, so after a failed growth it still owns its references.
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // Ownership moves by a byte copy: the strings and node ids inside the structs now belong to
    // `all`. Hence just the outer array is freed; clearing its elements too would free memory that
    // `all` points to.
    OpcUa_ReferenceDescription* moved = more.releaseRaw();
    std::memcpy(&all[oldLength], moved, count * sizeof(OpcUa_ReferenceDescription));
    OpcUa_Memory_Free(moved);
    return OpcUa_Good;
}

} // namespace

// Ties the call bookkeeping inherited from UaMethodCallRecord to the node the methods are called
// on. The two helpers hold what the public operations share, which leaves those to build inputs
// and convert outputs.
class UaServerConfigurationObjectPrivate : public UaMethodCallRecord
{
public:
    explicit UaServerConfigurationObjectPrivate(UaSession* pSession)
        : UaMethodCallRecord(pSession, g_configObjectCount), objectNodeId(OpcUaId_ServerConfiguration, 0)
    {
    }

    // Entry, session check and counting of an operation; false (with the exit line) when the
    // session is not connected.
    bool begin(const char* operation)
    {
        // Check and count happen under one lock. A false return has counted nothing, so the caller
        // leaves without endCall; after true it has to reach endCall on success and failure alike.
        UaMutexGuard lock(&mutex);
        if (!isConnected())
        {
            traceNotConnected(operation);
            return false;
        }
        beginCall();
        return true;
    }

    // The frame's call of a ServerConfiguration method; the caller converts the outputs.
    UaStatus callConfigurationMethod(ServiceSettings& serviceSettings, OpcUa_UInt32 methodId, UaVariantArray& inputs,
                                     OpcUa_Int32 expectedOutputs, const char* operation, MethodCallOutput& result)
    {
        // The method is named by its id on the ServerConfigurationType while the object is the
        // server's own instance; OPC UA accepts that pairing in a Call.
        MethodCallInput request;
        request.objectId = objectNodeId;
        request.methodId = UaNodeId(methodId, 0);
        // The length is read before releaseRaw gives the array away. Inside one argument list the
        // two calls could run in either order, and the count might come from an emptied array.
        // Afterwards the request owns the arguments, no longer `inputs`.
        const OpcUa_UInt32 count = inputs.length();
        request.inputArguments.adoptRaw(count, inputs.releaseRaw());
        return callMethod(session, serviceSettings, request, result, expectedOutputs, operation);
    }

    UaNodeId objectNodeId;
};

UaServerConfigurationObject::UaServerConfigurationObject(UaSession* session)
    : d(new UaServerConfigurationObjectPrivate(session))
{
    UaSdkTrace::logCtorDtor("Ctor UaServerConfigurationObject");
}

UaServerConfigurationObject::~UaServerConfigurationObject()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaServerConfigurationObject");
    delete d;
    UaSdkTrace::logCtorDtor("<-- Dtor UaServerConfigurationObject");
}

// Two statuses count: that of the service call and, when it is good, that of the single result.
// The first that is not good is returned and leaves `value` as it was. Session check and call
// counting stay with the operation around it.
UaStatus UaServerConfigurationObject::readValue(const UaNodeId& nodeId, UaVariant& value)
{
    ServiceSettings serviceSettings;
    UaReadValueIds nodesToRead;
    nodesToRead.allocate(1);
    nodeId.copyOut(&nodesToRead[0].NodeId);
    nodesToRead[0].AttributeId = 13; // Value
    UaDataValues results;
    UaDiagnosticInfos diagnosticInfos;
    UaStatus status = d->session->read(serviceSettings, 1000.0, OpcUa_TimestampsToReturn_Neither, nodesToRead,
                                       results, diagnosticInfos);
    if (status.isGood())
    {
        status = results[0].StatusCode;
        if (status.isGood())
        {
            value = results[0].Value;
        }
    }
    return status;
}

// Follows one forward hierarchical step from the start node to the child with the given browse
// name and takes the first target. `target` is written on success alone, so a caller may preset
// it, as getSupportedCertificateTypes does.
UaStatus UaServerConfigurationObject::childNodeId(const UaNodeId& startNodeId, const UaQualifiedName& browseName,
                                                  UaNodeId& target)
{
    ServiceSettings serviceSettings;
    UaBrowsePaths browsePaths;
    browsePaths.allocate(1);
    startNodeId.copyOut(&browsePaths[0].StartingNode);
    UaRelativePathElements elements;
    elements.allocate(1);
    UaNodeId(OpcUaId_HierarchicalReferences, 0).copyOut(&elements[0].ReferenceTypeId);
    elements[0].IsInverse = OpcUa_False;
    elements[0].IncludeSubtypes = OpcUa_True;
    browseName.copyOut(&elements[0].TargetName);
    // The count is stored before releaseRaw hands the element array to the browse path, which owns
    // it from then on.
    browsePaths[0].RelativePath.NoOfElements = (OpcUa_Int32)elements.length();
    browsePaths[0].RelativePath.Elements = elements.releaseRaw();
    UaBrowsePathResults results;
    UaDiagnosticInfos diagnosticInfos;
    UaStatus status = d->session->translateBrowsePathsToNodeIds(serviceSettings, browsePaths, results, diagnosticInfos);
    if (status.isGood())
    {
        status = results[0].StatusCode;
        if (status.isGood())
        {
            // A good status with an empty target list becomes BadNotFound, so a good return means
            // that `target` was set.
            if (results[0].NoOfTargets < 1 || !results[0].Targets)
            {
                status = OpcUa_BadNotFound;
            }
            else
            {
                target = UaNodeId(results[0].Targets[0].TargetId.NodeId);
            }
        }
    }
    return status;
}

UaStatus UaServerConfigurationObject::getSupportedPrivateKeyFormats(UaStringArray& privateKeyFormats)
{
    static const char* const op = "UaServerConfigurationObject::getSupportedPrivateKeyFormats";
    UaSdkTrace::logProgramFlow("--> UaServerConfigurationObject::getSupportedPrivateKeyFormats [ConfigObject=%u]",
                               d->objectId);
    if (!d->begin(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    UaVariant value;
    UaStatus status = readValue(UaNodeId(OpcUaId_ServerConfiguration_SupportedPrivateKeyFormats, 0), value);
    if (status.isGood())
    {
        status = value.convertToStringArray(privateKeyFormats);
    }
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

UaStatus UaServerConfigurationObject::getCertificateGroups(UaReferenceDescriptions& certificateGroups)
{
    static const char* const op = "UaServerConfigurationObject::getCertificateGroups";
    UaSdkTrace::logProgramFlow("--> UaServerConfigurationObject::getCertificateGroups [ConfigObject=%u]",
                               d->objectId);
    if (!d->begin(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    ServiceSettings serviceSettings;
    BrowseParameters browseContext;
    browseContext.maxReferencesToReturn = 0;
    browseContext.browseDirection = OpcUa_BrowseDirection_Forward;
    browseContext.referenceTypeId = UaNodeId(OpcUaId_HierarchicalReferences, 0);
    browseContext.includeSubtypes = OpcUa_True;
    browseContext.nodeClassMask = 0;
    browseContext.resultMask = 63;
    UaByteString continuationPoint;
    UaStatus status = d->session->browse(serviceSettings, UaNodeId(OpcUaId_ServerConfiguration_CertificateGroups, 0),
                                         browseContext, continuationPoint, certificateGroups);
    // A list cut into batches is followed to its end.
    int rounds = 0;
    // A round appends one batch, and browseNext replaces the continuation point with the next one,
    // empty at the end. A first answer with a point, a batch with a point and a batch without one
    // make two rounds. On failure the references gathered so far stay in certificateGroups.
    while (status.isGood() && continuationPoint.length() > 0)
    {
        // Ends the loop for a server that keeps handing out points: 1000 rounds are followed, and
        // on the 1001st the pending point is released and the call fails.
        if (++rounds > kMaxBrowseNextRounds)
        {
            UaReferenceDescriptions ignored;
            d->session->browseNext(serviceSettings, OpcUa_True, continuationPoint, ignored);
            status = OpcUa_BadEncodingLimitsExceeded;
            break;
        }
        UaReferenceDescriptions more;
        // Copied because browseNext may change continuationPoint, while the point to release after
        // a failure is the one that was sent.
        UaByteString asked = continuationPoint;
        status = d->session->browseNext(serviceSettings, OpcUa_False, continuationPoint, more);
        if (status.isGood())
        {
            status = appendReferences(certificateGroups, more);
        }
        else if (asked.length() > 0)
        {
            // The server may still hold the point it was asked for (a time-out, a refused call).
            UaReferenceDescriptions ignored;
            d->session->browseNext(serviceSettings, OpcUa_True, asked, ignored);
        }
    }
    // One way to get here with a point in hand is a failed appendReferences after a good
    // browseNext: the server has already issued the next point, and it holds resources until
    // released.
    if (continuationPoint.length() > 0)
    {
        // Given up before the end: the point is not followed.
        UaReferenceDescriptions ignored;
        d->session->browseNext(serviceSettings, OpcUa_True, continuationPoint, ignored);
    }
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

UaStatus UaServerConfigurationObject::getSupportedCertificateTypes(const UaNodeId& certificateGroupId,
                                                                   UaNodeIdArray& certificateTypes)
{
    static const char* const op = "UaServerConfigurationObject::getSupportedCertificateTypes";
    UaSdkTrace::logProgramFlow("--> UaServerConfigurationObject::getSupportedCertificateTypes [ConfigObject=%u]",
                               d->objectId);
    if (!d->begin(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    // Preset for the default group. For another group childNodeId replaces it; if that fails the
    // read is skipped, so the default group's types are not passed off as those of the group asked
    // for.
    UaNodeId typesNode(OpcUaId_ServerConfiguration_CertificateGroups_DefaultApplicationGroup_CertificateTypes, 0);
    UaStatus status = OpcUa_Good;
    if (!isDefaultGroup(certificateGroupId))
    {
        status = childNodeId(certificateGroupId, UaQualifiedName("CertificateTypes", 0), typesNode);
    }
    if (status.isGood())
    {
        UaVariant value;
        status = readValue(typesNode, value);
        if (status.isGood())
        {
            status = value.convertToNodeIdArray(certificateTypes);
        }
    }
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

// A failed lookup and a group without a TrustList give the same answer, a null node id, which the
// caller has to test for. For the default group the id is a constant and no service call is made.
UaNodeId UaServerConfigurationObject::getTrustListObjectNodeId(const UaNodeId& certificateGroupId)
{
    if (isDefaultGroup(certificateGroupId))
    {
        return UaNodeId(OpcUaId_ServerConfiguration_CertificateGroups_DefaultApplicationGroup_TrustList, 0);
    }
    UaNodeId target;
    if (childNodeId(certificateGroupId, UaQualifiedName("TrustList", 0), target).isGood())
    {
        return target;
    }
    return UaNodeId();
}

UaStatus UaServerConfigurationObject::applyChanges(ServiceSettings& serviceSettings)
{
    static const char* const op = "UaServerConfigurationObject::applyChanges";
    UaSdkTrace::logProgramFlow("--> UaServerConfigurationObject::applyChanges [ConfigObject=%u]", d->objectId);
    if (!d->begin(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    // ApplyChanges takes no arguments, so an empty array is adopted into the request; `result` is
    // needed by the shared helper but not read.
    UaVariantArray inputs;
    MethodCallOutput result;
    UaStatus status = d->callConfigurationMethod(serviceSettings, OpcUaId_ServerConfigurationType_ApplyChanges, inputs,
                                                 -1, op, result);
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

UaStatus UaServerConfigurationObject::getRejectedList(ServiceSettings& serviceSettings,
                                                      UaByteStringArray& certificates)
{
    static const char* const op = "UaServerConfigurationObject::getRejectedList";
    UaSdkTrace::logProgramFlow("--> UaServerConfigurationObject::getRejectedList [ConfigObject=%u]", d->objectId);
    if (!d->begin(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    UaVariantArray inputs;
    MethodCallOutput result;
    UaStatus status = d->callConfigurationMethod(serviceSettings, OpcUaId_ServerConfigurationType_GetRejectedList,
                                                 inputs, 1, op, result);
    if (status.isGood())
    {
        // Index 0 relies on the good status of a call that was told to expect one output. The
        // conversion's status then becomes that of the operation.
        status = UaVariant(result.outputArguments[0]).convertToByteStringArray(certificates);
    }
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

UaStatus UaServerConfigurationObject::createSigningRequest(ServiceSettings& serviceSettings,
                                                           const UaNodeId& certificateGroupId,
                                                           const UaNodeId& certificateTypeId,
                                                           const UaString& subjectName,
                                                           OpcUa_Boolean regeneratePrivateKey,
                                                           const UaByteString& nonce, UaByteString& certificateRequest)
{
    static const char* const op = "UaServerConfigurationObject::createSigningRequest";
    UaSdkTrace::logProgramFlow("--> UaServerConfigurationObject::createSigningRequest [ConfigObject=%u]",
                               d->objectId);
    if (!d->begin(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    UaVariantArray inputs;
    inputs.allocate(5);
    // The server matches arguments by position: group, certificate type, subject name, regenerate
    // flag, nonce. A value the caller has no use for still takes its place.
    UaVariant(certificateGroupId).copyOut(&inputs[0]);
    UaVariant(certificateTypeId).copyOut(&inputs[1]);
    UaVariant(subjectName).copyOut(&inputs[2]);
    // Written straight into the raw variant: Datatype tells which member of the value union is in
    // use, so it has to be set along with the value.
    inputs[3].Datatype = OpcUaType_Boolean;
    inputs[3].Value.Boolean = regeneratePrivateKey;
    inputs[4].Datatype = OpcUaType_ByteString;
    nonce.copyOut(&inputs[4].Value.ByteString);
    MethodCallOutput result;
    UaStatus status = d->callConfigurationMethod(
        serviceSettings, OpcUaId_ServerConfigurationType_CreateSigningRequest, inputs, 1, op, result);
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[0]).convertToByteString(certificateRequest);
    }
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

UaStatus UaServerConfigurationObject::updateCertificate(ServiceSettings& serviceSettings,
                                                        const UaNodeId& certificateGroupId,
                                                        const UaNodeId& certificateTypeId,
                                                        const UaByteString& certificate,
                                                        const UaByteStringArray& issuerCertificates,
                                                        const UaString& privateKeyFormat,
                                                        const UaByteString& privateKey,
                                                        OpcUa_Boolean& applyChangesRequired)
{
    static const char* const op = "UaServerConfigurationObject::updateCertificate";
    UaSdkTrace::logProgramFlow("--> UaServerConfigurationObject::updateCertificate [ConfigObject=%u]", d->objectId);
    if (!d->begin(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    UaVariantArray inputs;
    inputs.allocate(6);
    // The order is fixed by the method: group, certificate type, certificate, issuers, key format,
    // private key.
    UaVariant(certificateGroupId).copyOut(&inputs[0]);
    UaVariant(certificateTypeId).copyOut(&inputs[1]);
    inputs[2].Datatype = OpcUaType_ByteString;
    certificate.copyOut(&inputs[2].Value.ByteString);
    // The issuer certificates travel as one argument that holds an array of ByteStrings, not as
    // one argument per certificate, so the count of inputs stays at six.
    UaVariant issuers;
    issuers.assignByteStringArray(issuerCertificates);
    issuers.copyOut(&inputs[3]);
    UaVariant(privateKeyFormat).copyOut(&inputs[4]);
    inputs[5].Datatype = OpcUaType_ByteString;
    privateKey.copyOut(&inputs[5].Value.ByteString);
    MethodCallOutput result;
    UaStatus status = d->callConfigurationMethod(serviceSettings, OpcUaId_ServerConfigurationType_UpdateCertificate,
                                                 inputs, 1, op, result);
    if (status.isGood())
    {
        // Set from the server's answer, on success alone. True means that the new certificate
        // takes effect after a further applyChanges call.
        status = UaVariant(result.outputArguments[0]).convertToBoolean(applyChangesRequired);
    }
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

} // namespace UaClientSdk
