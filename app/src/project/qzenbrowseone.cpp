#include "qzenbrowseone.h"

#include <uaclient/uasession.h>

namespace Qzen {

OneReference browseOneReference(UaClientSdk::UaSession* session, OpcUa_UInt32 callTimeout, const UaNodeId& nodeId,
    OpcUa_UInt32 referenceType, OpcUa_BrowseDirection direction, bool includeSubtypes)
{
    UaClientSdk::ServiceSettings settings;
    settings.CallTimeout = callTimeout;
    UaClientSdk::BrowseParameters parameters;
    parameters.maxReferencesToReturn = 1;
    parameters.browseDirection = direction;
    parameters.referenceTypeId = UaNodeId(referenceType, 0);
    parameters.includeSubtypes = includeSubtypes ? OpcUa_True : OpcUa_False;
    parameters.nodeClassMask = 0;
    parameters.resultMask = 0;
    UaByteString continuationPoint;
    UaReferenceDescriptions references;
    OneReference result;
    result.status = session->browse(settings, nodeId, parameters, continuationPoint, references);
    if (result.status.isGood() && references.length() >= 1)
        result.target = UaNodeId(references[0].NodeId.NodeId);
    // Only the first reference is wanted: the rest is never followed, and an unreleased point
    // blocks the session's further browses once the server's limit is reached.
    if (continuationPoint.length() > 0) {
        UaReferenceDescriptions released;
        session->browseNext(settings, OpcUa_True, continuationPoint, released);
    }
    return result;
}

} // namespace Qzen
