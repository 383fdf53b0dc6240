/*
 * Reads an OPC UA browse page by page and, on top of that, walks breadth-first below an object to
 * collect its variables. qzenBrowseAll drives Browse and BrowseNext and hands each page to a
 * callback, whose return value decides whether to go on. qzenVariablesBelow keeps a queue of node
 * ids and runs one such browse per node, with a callback that filters references, records
 * variables and queues what to visit next.
 */
#include <app/qzenbrowseall.h>

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>

#include <opcua_identifiers.h>
#include <uabase/uabytestring.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>

#include <QSet>

int qzenMaxBrowseNextCalls(const QzenApplicationInterface* app)
{
    if (!app)
        app = QzenApplicationInterface::processInterface();
    return app ? app->setting(QLatin1String(QzenSettingKey::MaxBrowseNextCalls), 1000).toInt() : 1000;
}

QzenBrowseAllResult qzenBrowseAll(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
    const UaNodeId& nodeId, const UaClientSdk::BrowseParameters& parameters,
    const std::function<bool(const UaReferenceDescriptions&)>& page, int maxBrowseNextCalls)
{
    QzenBrowseAllResult result;
    // Negative means no cap, and 0 is raised to 1. With a cap of 2 the callback can get three
    // pages, the first one from Browse; if a point is still open then, truncated is set.
    const int cap = maxBrowseNextCalls < 0 ? -1 : qMax(maxBrowseNextCalls, 1);
    UaByteString continuationPoint;
    UaReferenceDescriptions references;
    UaStatus status = session.browse(settings, nodeId, parameters, continuationPoint, references);
    if (status.isNotGood()) {
        result.status = status.statusCode();
        return result;
    }
    bool more = page(references);
    while (more && continuationPoint.length() > 0) {
        if (cap >= 0 && result.browseNextCalls >= cap) {
            result.truncated = true;
            break;
        }
        // A failed call forgets the point: keep it to release it.
        const UaByteString sent(continuationPoint);
        status = session.browseNext(settings, OpcUa_False, continuationPoint, references);
        ++result.browseNextCalls;
        if (status.isNotGood()) {
            result.status = status.statusCode();
            continuationPoint = sent;
            break;
        }
        more = page(references);
    }
    // A point is still open here after the cap, a refusal by the callback or a failed BrowseNext.
    // Releasing it frees the server's resources; this call is not counted and its status is
    // dropped.
    if (continuationPoint.length() > 0) {
        UaReferenceDescriptions released;
        session.browseNext(settings, OpcUa_True, continuationPoint, released);
    }
    return result;
}

QzenVariablesBelow qzenVariablesBelow(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
    const UaNodeId& object, quint32 max, int maxBrowseNextCalls)
{
    constexpr int MaxBrowsedNodes = 100000;
    constexpr int MaxNameBytes = 4096;
    UaClientSdk::BrowseParameters parameters;
    // 0 sets no limit from the client, but the server may still split its answer into pages.
    parameters.maxReferencesToReturn = 0;
    parameters.browseDirection = OpcUa_BrowseDirection_Forward;
    parameters.referenceTypeId = UaNodeId(OpcUaId_HierarchicalReferences, 0);
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = 0;
    parameters.resultMask = OpcUa_BrowseResultMask_NodeClass | OpcUa_BrowseResultMask_DisplayName;
    QzenVariablesBelow result;
    const auto key = [](const UaNodeId& id) { return QString::fromUtf8(id.fullText().utf8Text()); };
    // The start node counts as seen, so a reference loop cannot bring it back.
    QSet<QString> seen{key(object)};
    QList<UaNodeId> queue{object};
    const auto take = [&](const UaReferenceDescriptions& page) {
        for (OpcUa_UInt32 i = 0; i < page.length(); ++i) {
            const OpcUa_ReferenceDescription& reference = page[i];
            // A namespace URI means an index of another server's table.
            if (reference.NodeId.ServerIndex != 0 || OpcUa_String_StrLen(&reference.NodeId.NamespaceUri) > 0)
                continue;
            const UaNodeId id(reference.NodeId.NodeId);
            if (id.isNullId())
                continue;
            const QString text = key(id);
            if (seen.contains(text))
                continue;
            seen.insert(text);
            if (reference.NodeClass & (OpcUa_NodeClass_Variable | OpcUa_NodeClass_VariableType)) {
                // Only a variable beyond max sets the flag: with max 2, exactly two leave it
                // false, while a third sets it and stops both the paging and the outer loop.
                if (quint32(result.nodes.size()) >= max) {
                    result.limited = true;
                    return false;
                }
                result.nodes.append(id);
                const int size = int(OpcUa_String_StrSize(&reference.DisplayName.Text));
                const char* raw = OpcUa_String_GetRawString(&reference.DisplayName.Text);
                result.displayNames.append(raw && size > 0 ? QString::fromUtf8(raw, qMin(size, MaxNameBytes)) : QString());
            }
            // Variables are queued too, so variables below other variables are found.
            queue.append(id);
        }
        return true;
    };
    for (int browsed = 0; !queue.isEmpty() && !result.limited && browsed < MaxBrowsedNodes; ++browsed) {
        const QzenBrowseAllResult browse
            = qzenBrowseAll(session, settings, queue.takeFirst(), parameters, take, maxBrowseNextCalls);
        // Counts each failed browse but keeps the status of the first; the walk goes on with the
        // remaining nodes.
        if (!OpcUa_IsGood(browse.status) && result.failedBrowses++ == 0)
            result.status = browse.status;
    }
    return result;
}
