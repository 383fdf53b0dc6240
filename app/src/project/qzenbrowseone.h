// One Browse of a single reference of a node (a type link, a parent): the service call the type
// cache, the node lookup and the browse worker share. Not on the GUI thread.
#pragma once

#include <opcua_types.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>

namespace UaClientSdk {
class UaSession;
}

namespace Qzen {

struct OneReference {
    UaStatus status;  // of the Browse
    UaNodeId target;  // null when the node has no such reference
};

OneReference browseOneReference(UaClientSdk::UaSession* session, OpcUa_UInt32 callTimeout, const UaNodeId& nodeId,
    OpcUa_UInt32 referenceType, OpcUa_BrowseDirection direction, bool includeSubtypes = true);

} // namespace Qzen
