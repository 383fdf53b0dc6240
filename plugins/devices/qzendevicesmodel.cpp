/*
 * Presents one server's device tree to Qt item views and loads each level on demand. A view's
 * fetchMore or a direct browse call reads the settings and posts a task; the worker browses,
 * classifies and sorts the children into plain Child values, and applyBrowse then swaps them into
 * the tree. Tasks name their node by serial number instead of pointer, so an answer for a node
 * deleted meanwhile finds nothing. Model indexes do carry node pointers, which is why applyBrowse
 * replaces rows between Qt's begin and end calls.
 */
#include "qzendevicesmodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenbrowseall.h>
#include <app/qzensettingkeys.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <set>

namespace {

QString utf8(const UaString& value)
{
    return QString::fromUtf8(value.utf8Text());
}

// The numbers mean something only in the configuration namespace, so the caller compares the
// namespace index before asking.
bool isConfigurationType(quint32 id)
{
    static const quint32 ids[] = {1001, 1002, 1004, 1006, 1007, 1009, 1010, 1012, 1013, 1020, 1021};
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

struct BrowseRequest {
    QzenApplicationInterface* application;
    QzenDevicesTypeKinds* kinds;
    quint32 serverId;
    quint16 diIndex;
    quint16 configIndex;
    UaNodeId nodeId;
    int browseTimeout;
    int maxReferences;
};

// Runs on the worker: Browse, bounded BrowseNext, classification. False when a call failed.
bool browseChildren(const BrowseRequest& request, UaClientSdk::UaSession& session,
    UaClientSdk::ServiceSettings& settings, QVector<QzenDevicesModel::Child>* children)
{
    if (request.browseTimeout > 0)
        settings.CallTimeout = OpcUa_UInt32(request.browseTimeout);
    UaClientSdk::BrowseParameters parameters;
    parameters.maxReferencesToReturn = OpcUa_UInt32(qMax(0, request.maxReferences));
    parameters.browseDirection = OpcUa_BrowseDirection_Forward;
    parameters.referenceTypeId = UaNodeId(33, 0);
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = 1;
    parameters.resultMask = 63;

    // Pages are gathered first and classified after the browse has ended, since classification
    // makes Browse calls of its own on the same session. A failure part-way thus yields no
    // children at all.
    QVector<UaReferenceDescriptions> blocks;
    const QzenBrowseAllResult result = qzenBrowseAll(
        session, settings, request.nodeId, parameters,
        [&blocks](const UaReferenceDescriptions& page) {
            blocks.append(page);
            return !QzenWorker::stopped();
        },
        qzenMaxBrowseNextCalls(request.application));
    if (result.truncated)
        logBrowseTruncated(request.serverId);
    if (OpcUa_IsNotGood(result.status)) {
        devicesLog(request.serverId)
            .error(QObject::tr("%1 on NodeId %2 failed with status code %3")
                       .arg(result.browseNextCalls == 0 ? QStringLiteral("Browse") : QStringLiteral("BrowseNext"),
                           utf8(request.nodeId.fullText()), request.application->statusCodeText(result.status)));
        return false;
    }

    std::set<UaNodeId> seen;
    QVector<QzenDevicesModel::Child> ordered;
    QVector<QzenDevicesModel::Child> named;
    const UaNodeId hasOrderedComponent(49, 0);
    for (const UaReferenceDescriptions& block : blocks) {
        for (OpcUa_UInt32 i = 0; i < block.length(); ++i) {
            const OpcUa_ReferenceDescription& reference = block[i];
            const QString browseName = utf8(UaString(reference.BrowseName.Name));
            if (reference.BrowseName.NamespaceIndex == 0
                && (browseName == QLatin1String("ParameterSet") || browseName == QLatin1String("SupportedTypes")
                    || browseName == QLatin1String("MethodSet")))
                continue;
            const UaNodeId target(reference.NodeId.NodeId);
            // A target may be reached through several references. The first one accepted decides
            // its row and its ordered flag; targets that were skipped are not recorded in seen.
            if (seen.count(target) != 0)
                continue;
            // A closed document's or removed server's answer is dropped: no further type browses.
            if (QzenWorker::stopped())
                return false;
            const UaNodeId type(reference.TypeDefinition.NodeId);
            // The result is a bit set: a device gives 5, and 5 & 1 matches the first test, so
            // devices appear as topology elements. The order of the tests matters for a type
            // carrying several bits.
            const int kinds = request.kinds->kind(&session, request.serverId, request.diIndex, type);
            QzenDevicesModel::Child child;
            if (kinds & QzenDevicesTypeKinds::TopologyElement)
                child.kind = QzenDevicesModel::TopologyElement;
            else if (kinds & QzenDevicesTypeKinds::FunctionalGroup)
                child.kind = QzenDevicesModel::FunctionalGroup;
            else if (type == UaNodeId(1004, request.diIndex))
                child.kind = QzenDevicesModel::ConfigurableObject;
            else
                continue;
            // For other children typeId stays 0, which callers can take as "no configuration
            // type".
            if (child.kind == QzenDevicesModel::TopologyElement && type.nsIndex() == request.configIndex
                && type.identifierKind() == OpcUa_IdentifierType_Numeric
                && isConfigurationType(type.numericIdentifier()))
                child.typeId = int(type.numericIdentifier());
            child.displayName = utf8(UaString(reference.DisplayName.Text));
            child.nodeId = target;
            seen.insert(target);
            const UaNodeId referenceType(reference.ReferenceTypeId);
            // Equality is tested first, which spares the application's type lookup in the plain
            // case.
            child.ordered = referenceType == hasOrderedComponent
                || request.application->isSubtypeOf(request.serverId, referenceType, hasOrderedComponent);
            (child.ordered ? ordered : named).append(child);
        }
    }
    // Ordered children in server order, the others by name; equal names are all kept.
    std::stable_sort(
        named.begin(), named.end(), [](const QzenDevicesModel::Child& a, const QzenDevicesModel::Child& b) {
            return a.displayName < b.displayName;
        });
    *children = ordered + named;
    return true;
}

// Tree icons, drawn once: a device (a box with a display), a functional group (three blocks) and a
// configurable object (a box with a slot).
QIcon kindIcon(int kind)
{
    static QIcon icons[4];
    // Slot 0 of the array stays unused because Folder has its own image; the check also keeps
    // other values from indexing outside the array.
    if (kind < 1 || kind > 3)
        return QIcon();
    if (icons[kind].isNull()) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(60, 70, 90), 1));
        if (kind == QzenDevicesModel::TopologyElement) {
            painter.setBrush(QColor(120, 150, 200));
            // Half-pixel coordinates keep the one-pixel pen sharp: a line centred on 1.5 covers
            // exactly 1.0 to 2.0.
            painter.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
            painter.setBrush(QColor(220, 240, 255));
            painter.drawRect(QRectF(4.5, 5.5, 7, 4));
        } else if (kind == QzenDevicesModel::FunctionalGroup) {
            painter.setBrush(QColor(110, 180, 120));
            painter.drawRect(QRectF(1.5, 1.5, 6, 6));
            painter.drawRect(QRectF(8.5, 1.5, 6, 6));
            painter.drawRect(QRectF(5, 8.5, 6, 6));
        } else {
            painter.setBrush(QColor(210, 170, 90));
            painter.drawRect(QRectF(1.5, 3.5, 13, 9));
            painter.setBrush(QColor(90, 70, 40));
            painter.drawRect(QRectF(4.5, 7, 7, 2));
        }
        // Painting must end before the pixmap is handed to the icon.
        painter.end();
        icons[kind] = QIcon(pixmap);
    }
    return icons[kind];
}

} // namespace

QzenDevicesModel::QzenDevicesModel(QzenApplicationInterface* application, QzenDevicesTypeKinds* kinds,
    quint32 projectServerId, quint16 diNamespaceIndex, quint16 configNamespaceIndex, QObject* parent,
    QzenWorker* worker)
    : QAbstractItemModel(parent), m_application(application), m_kinds(kinds), m_serverId(projectServerId),
      m_diIndex(diNamespaceIndex), m_configIndex(configNamespaceIndex), m_root(new Node), m_worker(worker, application)
{
    m_root->displayName = tr("Devices");
    Child deviceSet;
    deviceSet.displayName = QStringLiteral("DeviceSet");
    // DeviceSet is the one row made without a browse. It starts as an unbrowsed Folder, so
    // expanding it triggers the first request.
    deviceSet.nodeId = UaNodeId(5001, diNamespaceIndex);
    m_root->children.append(makeNode(m_root, deviceSet));
}

QzenDevicesModel::~QzenDevicesModel()
{
    // Comes before the tree is deleted, because posted tasks hold this model's pointer and their
    // results look up its nodes.
    m_worker.closeOwn();
    deleteTree(m_root);
}

// Registers the node but does not add it to the parent's children; the caller does that, inside an
// insert notification once views may be attached.
QzenDevicesModel::Node* QzenDevicesModel::makeNode(Node* parent, const Child& child)
{
    Node* node = new Node;
    node->parent = parent;
    node->displayName = child.displayName;
    node->nodeId = child.nodeId;
    node->kind = child.kind;
    node->typeId = child.typeId;
    // Serials are not reused, whereas a new node may get the address of a deleted one. They start
    // at 1, leaving 0 to the root, which is not in m_nodes.
    node->serial = m_nextSerial++;
    m_nodes.insert(node->serial, node);
    return node;
}

// Deletes children before their parent and leaves the parent's own list alone, so the caller must
// detach the node first if the parent lives on.
void QzenDevicesModel::deleteTree(Node* node)
{
    for (Node* child : node->children)
        deleteTree(child);
    m_nodes.remove(node->serial);
    delete node;
}

QzenDevicesModel::Node* QzenDevicesModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root;
}

QModelIndex QzenDevicesModel::indexOf(Node* node) const
{
    if (!node || node == m_root || !node->parent)
        return QModelIndex();
    // The row is searched for on each call instead of being stored, so it stays right when
    // siblings are replaced.
    return createIndex(node->parent->children.indexOf(node), 0, node);
}

QModelIndex QzenDevicesModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || parent.column() > 0)
        return QModelIndex();
    Node* node = nodeOf(parent);
    if (row >= node->children.size())
        return QModelIndex();
    return createIndex(row, 0, node->children.at(row));
}

QModelIndex QzenDevicesModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    return indexOf(nodeOf(index)->parent);
}

int QzenDevicesModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return nodeOf(parent)->children.size();
}

int QzenDevicesModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool QzenDevicesModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return false;
    const Node* node = nodeOf(parent);
    // An unbrowsed node claims children so that the view offers to expand it; once a browse has
    // found none, the claim is withdrawn.
    return !parent.isValid() || !node->browsed || !node->children.isEmpty();
}

QVariant QzenDevicesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const Node* node = nodeOf(index);
    if (role == Qt::DisplayRole)
        return node->displayName;
    if (role == Qt::DecorationRole) {
        // An icon the application holds for this node goes before the one for its kind.
        if (m_application && m_application->hasNodeIcon(m_serverId, node->nodeId))
            return QIcon(m_application->nodeIcon(int(m_serverId), node->nodeId));
        switch (node->kind) {
        case Folder:
            return QIcon(QStringLiteral(":/images/treefolder.png"));
        default:
            return kindIcon(node->kind);
        }
    }
    return QVariant();
}

QVariant QzenDevicesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_root->displayName;
    return QVariant();
}

Qt::ItemFlags QzenDevicesModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

bool QzenDevicesModel::canFetchMore(const QModelIndex& parent) const
{
    // The invisible root is complete from construction and has no node id to browse.
    if (!parent.isValid())
        return false;
    const Node* node = nodeOf(parent);
    return !node->browsed && !node->browsing();
}

void QzenDevicesModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent))
        browse(parent);
}

void QzenDevicesModel::browse(const QModelIndex& index)
{
    if (!index.isValid() || !m_application)
        return;
    Node* node = nodeOf(index);
    // Requests during a running browse are merged: three more calls set the same flag and lead to
    // a single further browse.
    if (node->browsing()) {
        node->browseAgain = true;
        return;
    }
    node->browseAgain = false;
    if (!m_application->session(m_serverId)) {
        devicesLog(m_serverId).error(tr("Session invalid."));
        // Waiting callers are told even though nothing was posted; the node stays unbrowsed if it
        // was, so a later fetch can try again.
        emit browseFinished();
        return;
    }
    // This token marks the browse as running. The task and its result hold it while the node keeps
    // a weak pointer, so if the worker discards either one, the token dies and browsing() turns
    // false without further bookkeeping.
    const std::shared_ptr<void> browse = std::make_shared<int>(0);
    node->browse = browse;
    auto setting = [this](const char* key) { return m_application->setting(QLatin1String(key)).toInt(); };
    // The node id and settings are copied here so that the worker does not touch the tree, which
    // may change while it runs.
    const BrowseRequest request{m_application, m_kinds, m_serverId, m_diIndex, m_configIndex, node->nodeId,
        setting(QzenSettingKey::BrowseTimeout), setting(QzenSettingKey::MaxReferencesToReturn)};
    const quint64 serial = node->serial;
    m_worker->post(this, m_serverId,
        [this, request, serial, browse](UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) {
            QVector<Child> children;
            const bool ok = browseChildren(request, session, settings, &children);
            return [this, serial, ok, children, browse] { applyBrowse(serial, ok, children); };
        });
}

void QzenDevicesModel::applyBrowse(quint64 serial, bool ok, const QVector<Child>& children)
{
    Node* node = m_nodes.value(serial, nullptr);
    if (node) {
        // The result being applied still holds the token, so browsing() would still be true.
        // Without this reset the repeat below would merely set browseAgain again and post nothing.
        node->browse.reset();
        // The outdated answer is dropped, and no signal is sent for it; browseFinished follows
        // from the repeated browse.
        if (node->browseAgain) {
            browse(indexOf(node));
            return;
        }
        // After a failure the old children and the browsed flag stay as they were, so a node not
        // yet browsed can be fetched again.
        if (ok) {
            // Set before the rows change, so views that query the model from the row signals
            // already see the node as browsed.
            node->browsed = true;
            const QModelIndex index = indexOf(node);
            // The empty case is left out because Qt needs a last row no smaller than the first.
            // Replacing three children by two removes rows 0 to 2, then inserts rows 0 to 1.
            if (!node->children.isEmpty()) {
                beginRemoveRows(index, 0, node->children.size() - 1);
                const QVector<Node*> old = node->children;
                // The list is emptied before the nodes are deleted, so the parent holds no
                // dangling pointers and rowCount is 0 when the removal ends.
                node->children.clear();
                for (Node* child : old)
                    deleteTree(child);
                endRemoveRows();
            }
            if (!children.isEmpty()) {
                beginInsertRows(index, 0, children.size() - 1);
                for (const Child& child : children)
                    node->children.append(makeNode(node, child));
                endInsertRows();
            }
        }
    }
    // Also sent when the node is gone or the browse failed, so the signal means "ended", not
    // "succeeded".
    emit browseFinished();
}

UaNodeId QzenDevicesModel::nodeId(const QModelIndex& index) const
{
    return index.isValid() ? nodeOf(index)->nodeId : UaNodeId();
}

int QzenDevicesModel::kind(const QModelIndex& index) const
{
    // Folder is returned both for an invalid index and for DeviceSet, so callers that must tell
    // them apart need to check the index.
    return index.isValid() ? nodeOf(index)->kind : Folder;
}

int QzenDevicesModel::typeId(const QModelIndex& index) const
{
    return index.isValid() ? nodeOf(index)->typeId : 0;
}
