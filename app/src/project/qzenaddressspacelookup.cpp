// Locating a node by id and collecting descendants: both wait for their browses with an event loop
// that leaves out user input, so the window keeps painting while the server answers.
#include <app/qzenaddressspacemodel.h>

#include "qzenbrowseone.h"
#include "qzenprojectaccess_p.h"

#include <app/qzenlog.h>

#include <QApplication>
#include <uawidgets/qzenwait.h>

#include <QEventLoop>
#include <QFutureWatcher>
#include <QQueue>
#include <QSet>
#include <QTimer>
#include <QtConcurrent>

#include <uabase/uabytestring.h>
#include <uabase/uastructurearrays.h>
#include <opcua_identifiers.h>
#include <uaclient/uasession.h>

#include "qzensessionuse_p.h"

#include <atomic>
#include <limits>
#include <memory>

using namespace UaClientSdk;

namespace {

struct UpwardWalk {
    QList<UaNodeId> path; // first entry: a child of the RootFolder; last: the target
    bool reachedRoot = false;
};

// Follows the first inverse hierarchical reference from the target up to the RootFolder.
UpwardWalk walkUp(UaSession* session, const UaNodeId& target, int steps, quint32 callTimeout,
    const std::function<void(int, const QString&)>& log, const std::atomic<bool>& cancelled)
{
    UpwardWalk walk;
    const UaNodeId root(OpcUaId_RootFolder, 0);
    UaNodeId current = target;
    QSet<QString> seen; // a cycle of parents ends the walk
    while (current != root && steps > 0 && session && !cancelled) {
        const QString text = qzenproject::xmlText(current);
        if (seen.contains(text))
            break;
        seen.insert(text);
        walk.path.prepend(current);
        const Qzen::OneReference parent = Qzen::browseOneReference(
            session, callTimeout, current, OpcUaId_HierarchicalReferences, OpcUa_BrowseDirection_Inverse);
        if (parent.status.isNotGood()) {
            log(QzenLogError, QzenAddressSpaceModel::tr("Browse inverse on node '%1' failed with error '%2'.")
                                  .arg(text, qzenproject::statusText(parent.status.statusCode())));
            break;
        }
        if (parent.target.isNullId()) {
            log(QzenLogInformation,
                QzenAddressSpaceModel::tr("Browse inverse on node '%1' returned no references.").arg(text));
            break;
        }
        current = parent.target;
        --steps;
    }
    walk.reachedRoot = current == root;
    return walk;
}

class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

bool QzenAddressSpaceModel::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return Qzen::waitUntil(condition, qMax(0, timeoutMs), QEventLoop::ExcludeUserInputEvents);
}

int QzenAddressSpaceModel::browseWaitMs() const
{
    const qint64 timeout = qzenproject::setting("General.BrowseTimeout", 10000).toLongLong();
    return int(qBound<qint64>(0, 2 * timeout, std::numeric_limits<int>::max()));
}

bool QzenAddressSpaceModel::fetchAndWait(QzenAddressSpaceNode* node)
{
    if (node->flags & QzenAddressSpaceNode::Fetched && node->pendingBrowse == 0)
        return true;
    if (node->pendingBrowse == 0)
        browseChildren(node);
    const quint32 request = node->pendingBrowse;
    const quint64 removals = m_removals;
    if (!waitUntil([this, request, removals] { return !m_pending.contains(request) || m_removals != removals; },
            browseWaitMs())) {
        log(QzenLogError, tr("The browse of node '%1' did not end in time.").arg(qzenproject::xmlText(node->nodeId)));
        return false;
    }
    return m_removals == removals;
}

QModelIndex QzenAddressSpaceModel::indexForNodeId(const UaNodeId& nodeId)
{
    const UaNodeId root(OpcUaId_RootFolder, 0);
    if (nodeId == root)
        return indexFromNode(m_root);

    // Loaded nodes, breadth-first; each node id is queued once.
    QQueue<QzenAddressSpaceNode*> queue;
    QSet<QString> queued;
    queue.enqueue(m_root);
    while (!queue.isEmpty()) {
        QzenAddressSpaceNode* node = queue.dequeue();
        for (QzenAddressSpaceNode* child : qAsConst(node->children)) {
            if (child->nodeId == nodeId)
                return indexFromNode(child);
            const QString key = qzenproject::xmlText(child->nodeId);
            if (!queued.contains(key)) {
                queued.insert(key);
                queue.enqueue(child);
            }
        }
    }

    const int steps = qzenproject::setting("General.MaxBrowseNextCalls", 1000).toInt();
    const quint32 timeout = qzenproject::setting("General.BrowseTimeout", 10000).toUInt();
    UaSession* session = m_session;
    const int serverId = m_projectServerId;
    const QString source = tr("AddressSpaceModel");
    auto log = [serverId, source](int level, const QString& text) { logMessage(level, text, source, serverId); };
    UpwardWalk walk;
    {
        const WaitCursor cursor;
        // The walk holds a use of the session: a walk that outlives the wait never runs on a deleted
        // session, and stops at its next step.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        const std::shared_ptr<void> use = Qzen::useSession(session);
        QFuture<UpwardWalk> future = QtConcurrent::run([=] {
            return walkUp(use ? session : nullptr, nodeId, steps, timeout, log, *cancelled);
        });
        if (!waitUntil([&future] { return future.isFinished(); }, browseWaitMs())) {
            *cancelled = true;
            log(QzenLogError, tr("Browse inverse on node '%1' did not end in time.").arg(qzenproject::xmlText(nodeId)));
            return QModelIndex();
        }
        walk = future.result();
    }
    if (!walk.reachedRoot) {
        log(QzenLogInformation, tr("Browse inverse did not lead to root folder, cannot locate node in address space."));
        return QModelIndex();
    }

    // A refresh of the tree on the way down deletes the nodes passed: the way down starts again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint64 removals = m_removals;
        QzenAddressSpaceNode* current = m_root;
        for (int i = 0; i < walk.path.size(); ++i) {
            if (!fetchAndWait(current))
                break;
            QzenAddressSpaceNode* found = current->childMap.value(walk.path.at(i));
            if (!found)
                return QModelIndex();
            if (i == walk.path.size() - 1)
                return indexFromNode(found);
            current = found;
        }
        if (m_removals == removals)
            return QModelIndex();
    }
    log(QzenLogError, tr("Node '%1' was looked for while the tree was refreshed and could not be located.")
                          .arg(qzenproject::xmlText(nodeId)));
    return QModelIndex();
}

void QzenAddressSpaceModel::collectChildNodes(const UaNodeId& startNodeId, int nodeClassMask, QList<UaNodeId>& nodeIds,
    QStringList& displayNames)
{
    // A refresh of the tree while a browse is awaited deletes the nodes gathered so far: the
    // collection then starts again on the new tree, a few times at most.
    constexpr int Attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const quint64 removals = m_removals;
        if (collectOnce(startNodeId, nodeClassMask, nodeIds, displayNames) || m_removals == removals)
            return;
        if (attempt == Attempts) {
            log(QzenLogError, tr("The child nodes of '%1' were collected while the tree was refreshed; the list may "
                                 "be incomplete.")
                                  .arg(qzenproject::xmlText(startNodeId)));
            return;
        }
    }
}

bool QzenAddressSpaceModel::collectOnce(const UaNodeId& startNodeId, int nodeClassMask, QList<UaNodeId>& nodeIds,
    QStringList& displayNames)
{
    quint32 max = qzenproject::setting("General.MaxRecursiveChildNodes", 1000).toUInt();
    if (max == 0)
        max = 4294967295u;
    nodeIds.clear();
    displayNames.clear();
    const quint64 removals = m_removals;
    const QModelIndex located = indexForNodeId(startNodeId);
    if (m_removals != removals)
        return false; // the index found may be gone already

    QzenAddressSpaceNode temporary;
    temporary.nodeId = startNodeId;
    temporary.serverNode = m_serverNode;
    const WaitCursor cursor;

    QzenAddressSpaceNode* start = located.isValid() ? nodeFromIndex(located) : &temporary;
    if (!fetchAndWait(start)) {
        forgetPending(&temporary);
        return false;
    }
    QList<QzenAddressSpaceNode*> level(start->children.rbegin(), start->children.rend());
    quint32 budget = max;
    QSet<QString> collected;
    // Each node id's children are fetched once per collection, so a cycle of references ends.
    QSet<QString> expanded;
    while (!level.isEmpty()) {
        for (int i = level.size() - 1; i >= 0 && quint32(nodeIds.size()) < max; --i) {
            const QzenAddressSpaceNode* node = level.at(i);
            if (!(node->nodeClass & nodeClassMask))
                continue;
            const QString key = qzenproject::xmlText(node->nodeId);
            if (collected.contains(key))
                continue;
            collected.insert(key);
            nodeIds.append(node->nodeId);
            displayNames.append(node->displayName);
        }
        if (quint32(nodeIds.size()) == max) {
            log(QzenLogInformation,
                tr("Maximum number of matching child nodes reached (setting 'General.MaxRecursiveChildNodes')"));
            break;
        }
        if (quint32(level.size()) >= budget) {
            log(QzenLogInformation,
                tr("Maximum number of browsed child nodes reached (setting 'General.MaxRecursiveChildNodes')"));
            break;
        }
        budget -= quint32(level.size());
        QList<QzenAddressSpaceNode*> next;
        while (!level.isEmpty()) {
            QzenAddressSpaceNode* node = level.takeLast();
            const QString key = qzenproject::xmlText(node->nodeId);
            if (expanded.contains(key))
                continue;
            expanded.insert(key);
            if (!fetchAndWait(node)) {
                // The tree was refreshed meanwhile (the nodes gathered may be gone) or the browse
                // did not end in time.
                forgetPending(&temporary);
                return false;
            }
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
                next.append(*it);
        }
        level = next;
    }
    forgetPending(&temporary);
    return true;
}
