/*
 * Calls the methods of a GDS Directory object over an existing session, one C++ method per remote
 * method. Each of them packs its arguments into a variant array, enters through beginCall(), sends
 * through callDirectory(), converts the outputs and leaves through endCall(). The private record
 * holds the session, the mutex and the cached index of the GDS namespace. A call that beginCall()
 * refuses returns at once and must not reach endCall(), while an accepted one must reach it
 * whatever its status is.
 */
#include <uaclient/uagdsdirectoryobject.h>

#include <utility>

#include <uabase/uasdktrace.h>
#include <uabase/uavariant.h>
#include <uaclient/uamethodcall.h>

namespace UaClientSdk {

namespace {

// One counter shared by all directory objects; the constructor of the private record hands it to
// its base class. It is atomic because objects may be created on different threads.
std::atomic<OpcUa_UInt32> g_directoryObjectCount(0);

// Numeric ids in the GDS namespace: the Directory object and the method declarations.
const OpcUa_UInt32 kDirectory = 141;
// These ids are only half of a node id. callDirectory() joins them with the index looked up at run
// time, because the index of a namespace differs from server to server.
const OpcUa_UInt32 kFindApplications = 15;
const OpcUa_UInt32 kRegisterApplication = 18;
const OpcUa_UInt32 kUnregisterApplication = 21;
const OpcUa_UInt32 kQueryApplications = 868;
const OpcUa_UInt32 kStartSigningRequest = 79;
const OpcUa_UInt32 kFinishRequest = 85;
const OpcUa_UInt32 kGetTrustList = 197;
const OpcUa_UInt32 kGetCertificateStatus = 222;
const OpcUa_UInt32 kGetCertificateGroups = 369;

void setNodeId(OpcUa_Variant& target, const UaNodeId& value)
{
    UaVariant(value).copyOut(&target);
}

void setString(OpcUa_Variant& target, const UaString& value)
{
    UaVariant(value).copyOut(&target);
}

// Writes the type and the union member directly without releasing earlier content, so the target
// must be a freshly allocated element that owns nothing.
void setUInt32(OpcUa_Variant& target, OpcUa_UInt32 value)
{
    target.Datatype = OpcUaType_UInt32;
    target.Value.UInt32 = value;
}

} // namespace

class UaCertificateDirectoryObjectPrivate : public UaMethodCallRecord
{
public:
    explicit UaCertificateDirectoryObjectPrivate(UaSession* pSession)
        : UaMethodCallRecord(pSession, g_directoryObjectCount), gdsNamespaceIndex(0)
    {
    }

    // Guarded by the mutex. 0 stands for "not found yet" and cannot be mistaken for a result,
    // since index 0 belongs to the standard OPC UA namespace.
    OpcUa_UInt16 gdsNamespaceIndex;
};

// The session is only referred to and not owned: it must stay alive until this object is
// destroyed.
UaCertificateDirectoryObject::UaCertificateDirectoryObject(UaSession* session)
    : d(new UaCertificateDirectoryObjectPrivate(session))
{
    UaSdkTrace::logCtorDtor("Ctor UaCertificateDirectoryObject");
    // Known to the stack once; registered again when the stack was set up anew in between.
    OpcUaGds::registerTypes();
}

UaCertificateDirectoryObject::~UaCertificateDirectoryObject()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaCertificateDirectoryObject");
    // Must come before the delete, because a method between beginCall() and endCall() on another
    // thread still uses the record.
    d->waitForCalls();
    delete d;
    UaSdkTrace::logCtorDtor("<-- Dtor UaCertificateDirectoryObject");
}

// Returns the index of the GDS namespace in the session's table, or 0 when the server does not
// list it. A hit is cached for the life of the object; a miss is not, so the next call searches
// again. The mutex is released while the table is fetched and compared, so two threads may both do
// the search and store their result.
OpcUa_UInt16 UaCertificateDirectoryObject::gdsNamespaceIndex()
{
    {
        UaMutexGuard lock(&d->mutex);
        if (d->gdsNamespaceIndex != 0)
        {
            return d->gdsNamespaceIndex;
        }
    }
    const UaStringArray table = d->session->namespaceTable();
    const UaString uri(OpcUaGds_NamespaceUri);
    // The upper bound keeps the cast to 16 bits exact: entry 65535 is the last one whose position
    // fits a namespace index.
    for (OpcUa_UInt32 i = 0; i < table.length() && i <= 0xFFFF; i++)
    {
        if (UaString(&table[i]) == uri)
        {
            UaMutexGuard lock(&d->mutex);
            d->gdsNamespaceIndex = (OpcUa_UInt16)i;
            return (OpcUa_UInt16)i;
        }
    }
    return 0;
}

// Checks the connection and registers the call under one lock, so that the state cannot change
// between the two steps for code that takes the same mutex. On false nothing was registered, and
// the callers return OpcUa_BadConnectionClosed without endCall().
bool UaCertificateDirectoryObject::beginCall(const char* operation)
{
    UaSdkTrace::logProgramFlow("--> %s [Directory=%u]", operation, d->objectId);
    UaMutexGuard lock(&d->mutex);
    if (!d->isConnected())
    {
        UaMethodCallRecord::traceNotConnected(operation);
        return false;
    }
    d->beginCall();
    return true;
}

// Sends one method call to the Directory object. expectedOutputs must cover the highest output
// index the caller reads afterwards, as the callers index the result without a length check of
// their own. For example, queryApplications() passes 3 and reads the outputs 0 to 2.
UaStatus UaCertificateDirectoryObject::callDirectory(ServiceSettings& serviceSettings, const char* operation,
                                                     OpcUa_UInt32 methodId, UaVariantArray& inputs,
                                                     OpcUa_Int32 expectedOutputs, MethodCallOutput& result)
{
    // Index 0 is the standard namespace: without the GDS namespace the ids would name unrelated
    // nodes, so nothing is sent.
    const OpcUa_UInt16 nsIndex = gdsNamespaceIndex();
    if (nsIndex == 0)
    {
        UaSdkTrace::logError("Error: %s - the server has no GDS namespace", operation);
        return OpcUa_BadNotSupported;
    }
    MethodCallInput request;
    request.objectId = UaNodeId(kDirectory, nsIndex);
    request.methodId = UaNodeId(methodId, nsIndex);
    // Read in a statement of its own: as an argument beside releaseRaw() its evaluation order
    // would be unspecified. The release hands the raw array over to the request, so the caller
    // must not use its inputs after this.
    const OpcUa_UInt32 inputCount = inputs.length();
    request.inputArguments.adoptRaw(inputCount, inputs.releaseRaw());
    return UaMethodCallRecord::callMethod(d->session, serviceSettings, request, result, expectedOutputs, operation);
}

// Closes what beginCall() opened and passes the status through, so that a method can end with a
// single return. It belongs on failed calls too, otherwise the call would stay registered and the
// destructor would still count on its end.
UaStatus UaCertificateDirectoryObject::endCall(const char* operation, const UaStatus& status)
{
    d->endCall();
    UaMethodCallRecord::traceExit(operation, status);
    return status;
}

// Looks up the records registered for an application URI. The result is an array because the
// lookup may give several records; UaGDSHelper takes the first one.
UaStatus UaCertificateDirectoryObject::findApplications(ServiceSettings& serviceSettings,
                                                        const UaString& applicationUri,
                                                        OpcUaGds::ApplicationRecordDataTypes& applications)
{
    UaVariantArray inputs;
    inputs.allocate(1);
    setString(inputs[0], applicationUri);
    static const char* const op = "UaCertificateDirectoryObject::findApplications";
    if (!beginCall(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    MethodCallOutput result;
    UaStatus status = callDirectory(serviceSettings, op, kFindApplications, inputs, 1, result);
    if (status.isGood())
    {
        status = applications.copyFromVariant(result.outputArguments[0], OpcUa_True);
    }
    return endCall(op, status);
}

// Reads one batch of application descriptions, starting at startingRecordId. The seven inputs are
// positional, so their order here has to follow the signature of the remote method. nextRecordId
// is meant to be passed as startingRecordId of the following call.
UaStatus UaCertificateDirectoryObject::queryApplications(
    ServiceSettings& serviceSettings, OpcUa_UInt32 startingRecordId, OpcUa_UInt32 maxRecordsToReturn,
    const UaString& applicationName, const UaString& applicationUri, OpcUa_UInt32 applicationType,
    const UaString& productUri, const UaStringArray& serverCapabilities, UaDateTime& lastCounterResetTime,
    OpcUa_UInt32& nextRecordId, UaApplicationDescriptions& applications)
{
    UaVariantArray inputs;
    inputs.allocate(7);
    setUInt32(inputs[0], startingRecordId);
    setUInt32(inputs[1], maxRecordsToReturn);
    setString(inputs[2], applicationName);
    setString(inputs[3], applicationUri);
    setUInt32(inputs[4], applicationType);
    setString(inputs[5], productUri);
    UaVariant capabilities;
    capabilities.assignStringArray(serverCapabilities);
    capabilities.copyOut(&inputs[6]);
    static const char* const op = "UaCertificateDirectoryObject::queryApplications";
    if (!beginCall(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    MethodCallOutput result;
    UaStatus status = callDirectory(serviceSettings, op, kQueryApplications, inputs, 3, result);
    // The outputs change only when the whole answer could be read.
    UaDateTime resetTime;
    // The three outputs are converted into locals one after another, and the first failure skips
    // the rest. If the descriptions cannot be read, for instance, the caller's reset time and next
    // id keep their old values too, so a continued query never mixes two answers.
    OpcUa_UInt32 nextId = 0;
    UaApplicationDescriptions received;
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[0]).convertToDateTime(resetTime);
    }
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[1]).convertToUInt32(nextId);
    }
    if (status.isGood())
    {
        status = received.copyFromVariant(result.outputArguments[2]);
    }
    if (status.isGood())
    {
        lastCounterResetTime = resetTime;
        nextRecordId = nextId;
        applications = std::move(received);
    }
    return endCall(op, status);
}

// Sends the application record and receives the node id under which the GDS keeps it; the other
// methods that take an applicationId expect this id.
UaStatus UaCertificateDirectoryObject::registerApplication(ServiceSettings& serviceSettings,
                                                           const OpcUaGds::ApplicationRecordDataType& application,
                                                           UaNodeId& applicationId)
{
    UaVariantArray inputs;
    inputs.allocate(1);
    UaVariant record;
    // toVariant() runs on a local copy, so the caller's const record is left alone.
    OpcUaGds::ApplicationRecordDataType copy(application);
    copy.toVariant(record);
    record.copyOut(&inputs[0]);
    static const char* const op = "UaCertificateDirectoryObject::registerApplication";
    if (!beginCall(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    MethodCallOutput result;
    UaStatus status = callDirectory(serviceSettings, op, kRegisterApplication, inputs, 1, result);
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[0]).convertToNodeId(applicationId);
    }
    return endCall(op, status);
}

// The remote method has no outputs, hence the 0 for the expected count and no conversion: the call
// status is the whole result.
UaStatus UaCertificateDirectoryObject::unregisterApplication(ServiceSettings& serviceSettings,
                                                             const UaNodeId& applicationId)
{
    UaVariantArray inputs;
    inputs.allocate(1);
    setNodeId(inputs[0], applicationId);
    static const char* const op = "UaCertificateDirectoryObject::unregisterApplication";
    if (!beginCall(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    MethodCallOutput result;
    UaStatus status = callDirectory(serviceSettings, op, kUnregisterApplication, inputs, 0, result);
    return endCall(op, status);
}

// Hands in a certificate request and gets back a request id, not a certificate. The certificate is
// fetched later with finishRequest(), using the same applicationId and this requestId.
UaStatus UaCertificateDirectoryObject::startSigningRequest(ServiceSettings& serviceSettings,
                                                           const UaNodeId& applicationId,
                                                           const UaNodeId& certificateGroupId,
                                                           const UaNodeId& certificateTypeId,
                                                           const UaByteString& certificateRequest,
                                                           UaNodeId& requestId)
{
    UaVariantArray inputs;
    inputs.allocate(4);
    setNodeId(inputs[0], applicationId);
    setNodeId(inputs[1], certificateGroupId);
    setNodeId(inputs[2], certificateTypeId);
    // The variant is filled by hand, so the type tag and the union member written below have to
    // agree: readers choose the member by the tag.
    inputs[3].Datatype = OpcUaType_ByteString;
    certificateRequest.copyOut(&inputs[3].Value.ByteString);
    static const char* const op = "UaCertificateDirectoryObject::startSigningRequest";
    if (!beginCall(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    MethodCallOutput result;
    UaStatus status = callDirectory(serviceSettings, op, kStartSigningRequest, inputs, 1, result);
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[0]).convertToNodeId(requestId);
    }
    return endCall(op, status);
}

// Fetches the result of an earlier startSigningRequest(). A status such as OpcUa_BadNothingToDo is
// passed on unchanged, and UaGDSHelper reads it as "not completed yet".
UaStatus UaCertificateDirectoryObject::finishRequest(ServiceSettings& serviceSettings, const UaNodeId& applicationId,
                                                     const UaNodeId& requestId, UaByteString& certificate,
                                                     UaByteString& privateKey, UaByteStringArray& issuerCertificates)
{
    UaVariantArray inputs;
    inputs.allocate(2);
    setNodeId(inputs[0], applicationId);
    setNodeId(inputs[1], requestId);
    static const char* const op = "UaCertificateDirectoryObject::finishRequest";
    if (!beginCall(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    MethodCallOutput result;
    UaStatus status = callDirectory(serviceSettings, op, kFinishRequest, inputs, 3, result);
    // The outputs change only when the whole answer could be read.
    UaByteString receivedCertificate;
    UaByteString receivedKey;
    UaByteStringArray receivedIssuers;
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[0]).convertToByteString(receivedCertificate);
    }
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[1]).convertToByteString(receivedKey);
    }
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[2]).convertToByteStringArray(receivedIssuers);
    }
    // Certificate, key and issuers are handed over together, so a caller never ends up with a new
    // certificate beside the key or issuers of an older answer.
    if (status.isGood())
    {
        certificate = std::move(receivedCertificate);
        privateKey = std::move(receivedKey);
        issuerCertificates = std::move(receivedIssuers);
    }
    return endCall(op, status);
}

// Asks whether the certificate of the given group and type has to be renewed. updateRequired is
// not assigned when the call itself fails, so callers should preset it and check the status first.
UaStatus UaCertificateDirectoryObject::getCertificateStatus(ServiceSettings& serviceSettings,
                                                            const UaNodeId& applicationId,
                                                            const UaNodeId& certificateGroupId,
                                                            const UaNodeId& certificateTypeId,
                                                            OpcUa_Boolean& updateRequired)
{
    UaVariantArray inputs;
    inputs.allocate(3);
    setNodeId(inputs[0], applicationId);
    setNodeId(inputs[1], certificateGroupId);
    setNodeId(inputs[2], certificateTypeId);
    static const char* const op = "UaCertificateDirectoryObject::getCertificateStatus";
    if (!beginCall(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    MethodCallOutput result;
    UaStatus status = callDirectory(serviceSettings, op, kGetCertificateStatus, inputs, 1, result);
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[0]).convertToBoolean(updateRequired);
    }
    return endCall(op, status);
}

// Delivers only the node id of the trust list. The content is read separately, as UaGDSHelper does
// with a UaTrustListObject on the same session.
UaStatus UaCertificateDirectoryObject::getTrustList(ServiceSettings& serviceSettings, const UaNodeId& applicationId,
                                                    const UaNodeId& certificateGroupId, UaNodeId& trustListId)
{
    UaVariantArray inputs;
    inputs.allocate(2);
    setNodeId(inputs[0], applicationId);
    setNodeId(inputs[1], certificateGroupId);
    static const char* const op = "UaCertificateDirectoryObject::getTrustList";
    if (!beginCall(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    MethodCallOutput result;
    UaStatus status = callDirectory(serviceSettings, op, kGetTrustList, inputs, 1, result);
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[0]).convertToNodeId(trustListId);
    }
    return endCall(op, status);
}

// Delivers the ids of the certificate groups of an application; they can serve as
// certificateGroupId in the signing, status and trust list calls.
UaStatus UaCertificateDirectoryObject::getCertificateGroups(ServiceSettings& serviceSettings,
                                                            const UaNodeId& applicationId,
                                                            UaNodeIdArray& certificateGroupIds)
{
    UaVariantArray inputs;
    inputs.allocate(1);
    setNodeId(inputs[0], applicationId);
    static const char* const op = "UaCertificateDirectoryObject::getCertificateGroups";
    if (!beginCall(op))
    {
        return OpcUa_BadConnectionClosed;
    }
    MethodCallOutput result;
    UaStatus status = callDirectory(serviceSettings, op, kGetCertificateGroups, inputs, 1, result);
    if (status.isGood())
    {
        status = UaVariant(result.outputArguments[0]).convertToNodeIdArray(certificateGroupIds);
    }
    return endCall(op, status);
}

} // namespace UaClientSdk
