/*
 * Walks a server's address space from three event types and builds one tree of types and fields
 * for each. browseEventTypes makes the roots and hands them to a Browser, whose browseNode adds
 * the children of one node and calls itself for each child it keeps. A bad status climbs back up
 * to the root and ends that tree only; what was added before stays in it. Once the three trees
 * stand, two level-by-level passes mark the required fields and then refresh check states. The
 * order matters, since the second pass reads what the first one set.
 */
#include "qzeneventtypes.h"

#include <app/qzenattributeids.h>
#include <app/qzenbrowseall.h>
#include <app/qzenlog.h>
#include <app/qzensettingkeys.h>

#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <opcua_identifiers.h>

#include <QCoreApplication>
#include <QQueue>

using namespace UaClientSdk;

namespace {

// A server whose references loop (a type below itself) must not recurse for ever.
constexpr int MaxDepth = 64;

// Goes through UTF-8 on both sides, so characters outside Latin-1 survive the change of string
// type.
QString text(const OpcUa_String& value)
{
    return QString::fromUtf8(UaString(&value).utf8Text());
}

// Holds what stays the same during one run, so the recursion passes on only the node, the tree
// item and the depth. The session is borrowed and must outlive the object.
class Browser
{
public:
    Browser(UaSession* session, const QzenEventTypeBrowseSettings& settings, const QzenEventLogFunction& log)
        : m_session(session), m_settings(settings), m_log(log)
    {
    }

    UaStatus browseNode(const UaNodeId& nodeId, QzenEventNodeTypeTree* parent, int depth);

private:
    void log(int level, const QString& line) const
    {
        // An empty std::function throws when it is called, and the log argument is empty by
        // default.
        if (m_log)
        {
            m_log(level, line);
        }
    }

    UaSession* m_session;
    QzenEventTypeBrowseSettings m_settings;
    QzenEventLogFunction m_log;
};

// Appends the children of nodeId to parent, each with its own subtree. Works in three steps:
// collect the references of all pages, read the data types of all targets in one call, then create
// the items and recurse.
UaStatus Browser::browseNode(const UaNodeId& nodeId, QzenEventNodeTypeTree* parent, int depth)
{
    // The roots come in with depth 0, so nodes at depth 64 are still browsed, while one at depth
    // 65 stays in the tree without children. The status returned is good, because a bad one would
    // also stop the siblings.
    if (depth > MaxDepth)
    {
        log(QzenLogWarning, QCoreApplication::translate("QzenMonitoredItemModel",
                                            "Event type tree deeper than %1 levels, not browsed further.")
                    .arg(MaxDepth));
        return UaStatus(OpcUa_Good);
    }
    ServiceSettings service;
    // Clamped before the cast: a setting of -1 would otherwise turn into 4294967295 as an unsigned
    // number.
    service.CallTimeout = OpcUa_UInt32(qMax(0, m_settings.browseTimeout));
    BrowseParameters parameters;
    parameters.maxReferencesToReturn = OpcUa_UInt32(qMax(0, m_settings.maxReferencesToReturn));
    parameters.browseDirection = OpcUa_BrowseDirection_Forward;
    parameters.referenceTypeId = UaNodeId(OpcUaId_HierarchicalReferences, 0);
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = OpcUa_NodeClass_Object | OpcUa_NodeClass_Variable | OpcUa_NodeClass_ObjectType;
    parameters.resultMask = 63;

    // Every page keeps its references; the list points into them.
    QList<UaReferenceDescriptions*> pages;
    const QzenBrowseAllResult browsed = qzenBrowseAll(
        *m_session, service, nodeId, parameters,
        [&pages](const UaReferenceDescriptions& page) {
            // The page is copied because the pointers collected below are used long after this
            // callback has returned.
            pages.append(new UaReferenceDescriptions(page));
            return true;
        },
        m_settings.maxBrowseNextCalls);
    UaStatus status(browsed.status);
    if (browsed.truncated)
    {
        log(QzenLogWarning,
            QCoreApplication::translate("QzenMonitoredItemModel",
                                        "Server returned more ContinuationPoints than accepted by setting "
                                        "'%1'. Releasing current ContinuationPoint.")
                .arg(QLatin1String(QzenSettingKey::MaxBrowseNextCalls)));
    }
    QList<const OpcUa_ReferenceDescription*> references;
    for (UaReferenceDescriptions* p : pages)
    {
        for (OpcUa_UInt32 i = 0; i < p->length(); ++i)
        {
            // One index now runs across the pages. With pages of 100 and 30 references, the first
            // one of the second page is number 100, and its data type is found in values[100].
            references.append(&(*p)[i]);
        }
    }

    // A BrowseNext that failed after the first page leaves the list short; the Read that follows
    // may still succeed, so it is told here.
    if (status.isBad() && !references.isEmpty())
    {
        log(QzenLogError, QCoreApplication::translate("QzenMonitoredItemModel",
                                                      "Browsing below '%1' stopped after %2 references (%3).")
                              .arg(parent->name)
                              .arg(references.size())
                              .arg(QString::fromUtf8(status.displayText().utf8Text())));
    }

    UaDataValues values;
    if (!references.isEmpty())
    {
        UaReadValueIds nodes;
        nodes.allocate(OpcUa_UInt32(references.size()));
        for (int i = 0; i < references.size(); ++i)
        {
            // Every reference gets an entry, even a type or a node of another server that has no
            // use for it. Leaving some out would shift the results against the references.
            UaNodeId(references.at(i)->NodeId.NodeId).copyOut(&nodes[OpcUa_UInt32(i)].NodeId);
            nodes[OpcUa_UInt32(i)].AttributeId = QzenAttribute::DataType;
        }
        UaDiagnosticInfos diagnostics;
        // Replaces the browse status. If the Read fails, the loop below does not run and this node
        // gets no children.
        status = m_session->read(service, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics);
        if (status.isBad())
        {
            log(QzenLogError, QCoreApplication::translate("QzenMonitoredItemModel",
                                                 "Reading the data type of event fields failed (%1).")
                         .arg(QString::fromUtf8(status.displayText().utf8Text())));
        }
    }

    // Guards the access to values should the answer hold fewer entries than were asked for;
    // without references the count is 0.
    const int count = qMin(references.size(), int(values.length()));
    for (int j = 0; j < count && !status.isBad(); ++j)
    {
        const OpcUa_ReferenceDescription& reference = *references.at(j);
        // Only local nodes: a reference into another server names no node of this one.
        if (reference.NodeId.ServerIndex != 0 || OpcUa_String_StrLen(&reference.NodeId.NamespaceUri) > 0)
        {
            continue;
        }
        const UaNodeId childId(reference.NodeId.NodeId);
        QzenEventNodeTypeTree* item = nullptr;
        if (reference.NodeClass == OpcUa_NodeClass_Variable || reference.NodeClass == OpcUa_NodeClass_Object)
        {
            const bool variable = reference.NodeClass == OpcUa_NodeClass_Variable;
            item = new QzenEventNodeTypeTree(variable ? QzenEventNode::VariableField : QzenEventNode::ObjectField, parent);
            item->name = text(reference.DisplayName.Text);
            item->nodeId = childId;
            item->browseName = {reference.BrowseName.NamespaceIndex, quint16(variable ? 2 : 1),
                                text(reference.BrowseName.Name)};
            const OpcUa_DataValue& value = values[OpcUa_UInt32(j)];
            // Objects have no DataType attribute, so their entry carries a bad status and is
            // passed over here, as is a value that is no single node id.
            if (OpcUa_IsGood(value.StatusCode) && value.Value.Datatype == OpcUaType_NodeId
                && value.Value.ArrayType == OpcUa_VariantArrayType_Scalar && value.Value.Value.NodeId)
            {
                const UaNodeId dataType(*value.Value.Value.NodeId);
                switch (m_session->getDefinitionKind(dataType))
                {
                case 2: item->enumDefinition = m_session->getEnumDefinition(dataType); break;
                case 3: item->optionSetDefinition = m_session->getOptionSetDefinition(dataType); break;
                default: break;
                }
            }
            // Attached before the recursion, so a branch that fails halfway still hangs in the
            // tree and is owned by it.
            parent->children.append(item);
            status = browseNode(childId, item, depth + 1);
        }
        else if (reference.NodeClass == OpcUa_NodeClass_ObjectType)
        {
            // Both derive from BaseEventType and are met while its tree is browsed; without the
            // skip their subtrees would appear twice.
            if (childId == UaNodeId(OpcUaId_ConditionType, 0) || childId == UaNodeId(OpcUaId_AuditEventType, 0))
            {
                continue; // roots of their own
            }
            item = new QzenEventNodeTypeTree(QzenEventNode::EventType, parent);
            item->name = text(reference.DisplayName.Text);
            item->nodeId = childId;
            parent->children.append(item);
            status = browseNode(childId, item, depth + 1);
            // Has to follow the recursion, as the state is taken from the children that it adds.
            item->updateCheckStateFromChildren();
        }
    }
    // The pointers in references end here, so the pages may go only after the loop.
    qDeleteAll(pages);
    return status;
}

// Visits every type-tree item of the roots level by level.
template <typename F>
void levelOrder(const QList<QzenEventNode*>& roots, F&& visit)
{
    QQueue<QzenEventNode*> queue;
    for (QzenEventNode* root : roots)
    {
        queue.enqueue(root);
    }
    while (!queue.isEmpty())
    {
        QzenEventNode* item = queue.dequeue();
        // Items of another class are not visited, but their children are still queued.
        if (auto* tree = dynamic_cast<QzenEventNodeTypeTree*>(item))
        {
            visit(tree);
        }
        for (QzenEventNode* child : item->children)
        {
            queue.enqueue(child);
        }
    }
}

} // namespace

QList<QzenEventNode*> browseEventTypes(UaSession* session, const QzenEventTypeBrowseSettings& settings,
                                       const QzenEventLogFunction& log)
{
    QList<QzenEventNode*> roots;
    if (!session)
    {
        return roots;
    }
    struct Root {
        const char* name;
        OpcUa_UInt32 id;
    };
    // The macro only marks the names for translation; the lookup happens at translate below and
    // needs the same context. The order here is the order of the returned list.
    const Root table[] = {{QT_TRANSLATE_NOOP("QzenMonitoredItemModel", "SimpleEvents"), OpcUaId_BaseEventType},
                          {QT_TRANSLATE_NOOP("QzenMonitoredItemModel", "ConditionType"), OpcUaId_ConditionType},
                          {QT_TRANSLATE_NOOP("QzenMonitoredItemModel", "AuditEventType"), OpcUaId_AuditEventType}};
    Browser browser(session, settings, log);
    for (const Root& root : table)
    {
        auto* item = new QzenEventNodeTypeTree(QzenEventNode::EventType, nullptr);
        item->name = QCoreApplication::translate("QzenMonitoredItemModel", root.name);
        item->nodeId = UaNodeId(root.id, 0);
        // The next root is browsed all the same; a tree left short is told.
        const UaStatus status = browser.browseNode(item->nodeId, item, 0);
        if (status.isBad() && log)
        {
            log(QzenLogError, QCoreApplication::translate("QzenMonitoredItemModel",
                                                          "Browsing the event types of '%1' failed (%2).")
                                  .arg(item->name, QString::fromUtf8(status.displayText().utf8Text())));
        }
        item->updateCheckStateFromChildren();
        roots.append(item);
    }
    levelOrder(roots, [](QzenEventNodeTypeTree* item) {
        if (item->isField() && isRequiredEventField(item->browsePath()))
        {
            item->mandatory = true;
            item->checkState = 2;
        }
    });
    // Items that already have a state keep it; only those still at 0 are worked out again, now
    // that required fields are checked.
    levelOrder(roots, [](QzenEventNodeTypeTree* item) {
        if (item->checkState == 0)
        {
            item->updateCheckStateFromChildren();
        }
    });
    return roots;
}
