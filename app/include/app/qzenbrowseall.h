// Browse with continuation points, for work on a worker thread: the first page and up to
// "General.MaxBrowseNextCalls" BrowseNext pages (0 allows one, as 1 does; negative: no cap); a
// continuation point still open at the end (the cap, a failure, a stop) is released on the server.
#pragma once

#include <opcua_builtintypes.h>
#include <opcua_statuscodes.h>

#include <uabase/uanodeid.h>

#include <QList>
#include <QStringList>

#include <functional>

class UaReferenceDescriptions;
class UaStatus;
class QzenApplicationInterface;
namespace UaClientSdk {
class BrowseParameters;
class ServiceSettings;
class UaSession;
} // namespace UaClientSdk

struct QzenBrowseAllResult {
    // The Browse's status, or the first failed BrowseNext's.
    OpcUa_StatusCode status = OpcUa_Good;
    int browseNextCalls = 0;
    // The cap stopped it with references left on the server.
    bool truncated = false;
};

// The setting's value from app (the process-wide interface when null; 1000 without any).
int qzenMaxBrowseNextCalls(const QzenApplicationInterface* app = nullptr);

// page is called for each page received, in order; returning false stops (the point is released).
// At most max(maxBrowseNextCalls, 1) BrowseNext calls fetch pages; a negative cap: no limit.
QzenBrowseAllResult qzenBrowseAll(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
    const UaNodeId& nodeId, const UaClientSdk::BrowseParameters& parameters,
    const std::function<bool(const UaReferenceDescriptions&)>& page, int maxBrowseNextCalls = qzenMaxBrowseNextCalls());

// The variables and variable types below an object (hierarchical references, level by level,
// each node once, nodes of this server only), at most max of them; a bounded number of nodes is
// browsed, so an endless address space ends too.
struct QzenVariablesBelow {
    QList<UaNodeId> nodes;
    // Their display names, at most 4096 bytes of each.
    QStringList displayNames;
    // max stopped it with more to find.
    bool limited = false;
    // Browses that failed (the object's own, or of nodes below it), and the first one's status.
    int failedBrowses = 0;
    OpcUa_StatusCode status = OpcUa_Good;
};
QzenVariablesBelow qzenVariablesBelow(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
    const UaNodeId& object, quint32 max, int maxBrowseNextCalls = qzenMaxBrowseNextCalls());
