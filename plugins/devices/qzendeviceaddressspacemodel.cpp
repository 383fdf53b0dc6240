/*
 * Shows a server's address space below the Objects folder as a lazily filled item tree of name,
 * data type and access level, from which nodes can be dragged onto each other to signal a link.
 * Expanding a node runs fetchMore and browseNode, which post a job to the worker; the job browses
 * and reads there, and applyBrowse then inserts the rows. m_inFlight maps the serial of a pending
 * browse to its node, so a result whose node was cleared or browsed again meanwhile finds no entry
 * and is dropped. Code that deletes nodes therefore has to take them out of m_inFlight first, as
 * clearChildren does through forget. A node counts as done once its Fetched flag is set.
 */
#include "qzendeviceaddressspacemodel.h"

#include "qzendeviceslog.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzennodedragdata.h>
#include <app/qzenbrowseall.h>
#include <app/qzensettingkeys.h>
#include <app/qzentypecacheinterface.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>

#include <QMimeData>

#include <algorithm>
#include <set>

namespace {

// Without an application the code is written as eight hex digits padded with zeros, so 0x80 gives
// 0x00000080.
QString statusText(QzenApplicationInterface* app, quint32 code)
{
    return app ? app->statusCodeText(code) : QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
}

// Node 68 of namespace 0 is PropertyType. Such nodes get their own icon and are never browsed on
// expansion.
const UaNodeId& propertyType()
{
    static const UaNodeId id(68, 0);
    return id;
}

// A strict, case-sensitive comparison, so "Zone" comes before "area". Equal names count as
// equivalent, and the stable sorts then keep their browse order.
bool displayNameLessThan(const QzenDeviceAddressSpaceNode* a, const QzenDeviceAddressSpaceNode* b)
{
    return a->displayName < b->displayName;
}

// The built-in type values of a data type are encoded in: its own id for one of namespace 0, else
// what the server's types say (a subtype, an enumeration, a structure); 0 when unknown.
int builtInTypeOf(QzenTypeCacheInterface* types, const UaNodeId& dataType)
{
    // In namespace 0 the numeric ids 1 to 25 are the built-in types themselves: Double is 11 and
    // gives 11. Id 29, Enumeration, is outside the range and goes to the type cache.
    if (dataType.nsIndex() == 0 && dataType.identifierKind() == OpcUa_IdentifierType_Numeric
        && dataType.numericIdentifier() >= 1 && dataType.numericIdentifier() <= 25)
        return int(dataType.numericIdentifier());
    // A missing cache and an answer outside 1 to 25 both end as 0, which data() shows as an empty
    // cell.
    const int type = types ? types->builtInType(dataType) : 0;
    return type >= 1 && type <= 25 ? type : 0;
}

// Adds the page's visible references with their AccessLevel and DataType (one Read per page).
void collectPage(QzenApplicationInterface* app, UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
    quint32 serverId, const UaReferenceDescriptions& references, const QVector<quint32>& hidden,
    std::set<UaNodeId>* seen, QVector<QzenDeviceAddressSpaceModel::Child>* out)
{
    // Holds only the visible references, so its positions differ from those in references. The
    // read ids and values below are indexed by page, not by the browse result.
    QVector<QzenDeviceAddressSpaceModel::Child> page;
    for (OpcUa_UInt32 i = 0; i < references.length(); ++i) {
        const OpcUa_ReferenceDescription& reference = references[i];
        const UaNodeId target(reference.NodeId.NodeId);
        if (hidden.contains(target.nsIndex()))
            continue;
        QzenDeviceAddressSpaceModel::Child child;
        child.displayName = QString::fromUtf8(UaString(reference.DisplayName.Text).utf8Text());
        child.nodeId = target;
        child.typeDefinition = UaNodeId(reference.TypeDefinition.NodeId);
        child.nodeClass = quint32(reference.NodeClass);
        page.append(child);
    }
    // With every reference hidden there is nothing to read. The caller has already counted the
    // page, so the browse still succeeds.
    if (page.isEmpty())
        return;
    UaReadValueIds ids;
    // Two ids per node: AccessLevel at 2 * i and DataType at 2 * i + 1. The third node, i = 2,
    // uses 4 and 5, and the values come back in the same order.
    ids.allocate(OpcUa_UInt32(page.size() * 2));
    for (int i = 0; i < page.size(); ++i) {
        page.at(i).nodeId.copyOut(&ids[OpcUa_UInt32(2 * i)].NodeId);
        ids[OpcUa_UInt32(2 * i)].AttributeId = QzenAttribute::AccessLevel;
        page.at(i).nodeId.copyOut(&ids[OpcUa_UInt32(2 * i + 1)].NodeId);
        ids[OpcUa_UInt32(2 * i + 1)].AttributeId = QzenAttribute::DataType;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    const UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    // The length check protects the indexing below. When the Read fails the children are still
    // added, just without type and access level.
    const bool read = !OpcUa_IsNotGood(status.statusCode()) && values.length() == ids.length();
    if (!read)
        devicesLog(serverId).information(
            QObject::tr("Read failed with error '%1'.").arg(statusText(app, status.statusCode())));
    // Fetched at most once per page, and only when some node has a readable DataType. The shared
    // pointer keeps the cache alive while the page is processed.
    std::shared_ptr<QzenTypeCacheInterface> types;
    for (int i = 0; i < page.size(); ++i) {
        QzenDeviceAddressSpaceModel::Child& child = page[i];
        // The set spans all pages of one browse, so a node reached through several references is
        // listed once, with the data of its first appearance.
        if (!seen->insert(child.nodeId).second)
            continue;
        if (read) {
            // Objects and methods have no AccessLevel, so a bad status for single values is normal
            // here. The type and scalar checks have to come before the union member is read.
            const OpcUa_DataValue& access = values[OpcUa_UInt32(2 * i)];
            if (!OpcUa_IsNotGood(access.StatusCode) && access.Value.Datatype == OpcUaType_Byte
                && access.Value.ArrayType == OpcUa_VariantArrayType_Scalar)
                child.accessLevel = access.Value.Value.Byte;
            const OpcUa_DataValue& type = values[OpcUa_UInt32(2 * i + 1)];
            if (!OpcUa_IsNotGood(type.StatusCode) && type.Value.Datatype == OpcUaType_NodeId
                && type.Value.ArrayType == OpcUa_VariantArrayType_Scalar && type.Value.Value.NodeId) {
                if (!types)
                    types = app->typeCacheShare(serverId);
                child.builtInType = quint8(builtInTypeOf(types.get(), UaNodeId(*type.Value.Value.NodeId)));
            }
        }
        out->append(child);
    }
}

// Runs on the worker. False when the first Browse failed.
bool browseChildren(QzenApplicationInterface* app, UaClientSdk::UaSession& session,
    UaClientSdk::ServiceSettings& settings, quint32 serverId, const UaNodeId& node, quint32 nodeClassMask,
    const QVector<quint32>& hidden, QVector<QzenDeviceAddressSpaceModel::Child>* out)
{
    // A copy, so that the browse timeout does not reach the Read calls, which get the unchanged
    // settings.
    UaClientSdk::ServiceSettings browseSettings = settings;
    const int timeout = app->setting(QLatin1String(QzenSettingKey::BrowseTimeout), 10000).toInt();
    // A setting of zero or less keeps the timeout the worker handed in.
    if (timeout > 0)
        browseSettings.CallTimeout = OpcUa_UInt32(timeout);
    UaClientSdk::BrowseParameters parameters;
    // A negative setting is raised to 0 before the cast, which would otherwise turn -1 into
    // 4294967295. In a Browse request 0 means that the client sets no limit.
    parameters.maxReferencesToReturn
        = OpcUa_UInt32(qMax(0, app->setting(QLatin1String(QzenSettingKey::MaxReferencesToReturn), 100).toInt()));
    parameters.browseDirection = OpcUa_BrowseDirection_Forward;
    // Node 33 is HierarchicalReferences. With its subtypes it covers components, properties and
    // organized nodes alike.
    parameters.referenceTypeId = UaNodeId(33, 0);
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = nodeClassMask;
    // 63 is 1+2+4+8+16+32, all six result fields. collectPage needs the node class, display name
    // and type definition among them.
    parameters.resultMask = 63;

    std::set<UaNodeId> seen;
    // Counts the pages delivered. The result is true from the first one on, even if a later call
    // fails, so a partial list is shown and the node counts as fetched.
    int pages = 0;
    const QzenBrowseAllResult result = qzenBrowseAll(
        session, browseSettings, node, parameters,
        [&](const UaReferenceDescriptions& references) {
            devicesLog(serverId).information(
                pages++ == 0 ? QObject::tr("Browse succeeded.") : QObject::tr("BrowseNext succeeded."));
            collectPage(app, session, settings, serverId, references, hidden, &seen, out);
            return true;
        },
        qzenMaxBrowseNextCalls(app));
    if (OpcUa_IsNotGood(result.status))
        devicesLog(serverId).information(
            QObject::tr("Browse failed with error '%1'.").arg(statusText(app, result.status)));
    if (result.truncated)
        logBrowseTruncated(serverId);
    // A failed BrowseNext keeps what came before.
    return pages > 0;
}

} // namespace

// Each node owns its children, so deleting one frees its whole subtree.
QzenDeviceAddressSpaceNode::~QzenDeviceAddressSpaceNode()
{
    qDeleteAll(children);
}

QIcon QzenDeviceAddressSpaceNode::icon() const
{
    // The cases are the NodeClass bits of OPC UA. Objects of type 61, FolderType, are drawn as
    // folders.
    switch (nodeClass) {
    case 0:
        return QIcon(QStringLiteral(":/images/treefolder.png")); // the Objects folder
    case 1:
        return QIcon(typeDefinition == UaNodeId(61, 0) ? QStringLiteral(":/images/treefolder.png")
                                                       : QStringLiteral(":/images/object.png"));
    case 2:
        return QIcon(typeDefinition == propertyType() ? QStringLiteral(":/images/property.png")
                                                      : QStringLiteral(":/images/variable.png"));
    case 4:
        return QIcon(QStringLiteral(":/images/method.png"));
    case 8:
        return QIcon(QStringLiteral(":/images/objecttype.png"));
    case 16:
        return QIcon(QStringLiteral(":/images/variabletype.png"));
    case 32:
        return QIcon(QStringLiteral(":/images/reftype.png"));
    case 64:
        return QIcon(QStringLiteral(":/images/datatype.png"));
    case 128:
        return QIcon(QStringLiteral(":/images/view.png"));
    default:
        return QIcon();
    }
}

// Changes the row numbers without telling the views; a caller with views attached has to announce
// the new layout itself.
void QzenDeviceAddressSpaceNode::sortChildren()
{
    std::stable_sort(children.begin(), children.end(), displayNameLessThan);
}

// m_worker is built from m_application, so the class has to declare m_application first. Without
// an application argument the process-wide one is used.
QzenDeviceAddressSpaceModel::QzenDeviceAddressSpaceModel(quint32 projectServerId,
    const QVector<quint32>& hiddenNamespaces, quint32 nodeClassMask, QObject* parent,
    QzenApplicationInterface* application, QzenWorker* worker)
    : QAbstractItemModel(parent), m_root(new QzenDeviceAddressSpaceNode),
      m_application(application ? application : QzenApplicationInterface::processInterface()),
      m_serverId(projectServerId), m_hidden(hiddenNamespaces), m_nodeClassMask(nodeClassMask),
      m_worker(worker, m_application)
{
    // Registers the icons by hand, which Qt needs when the resources are linked from a static
    // library.
    Q_INIT_RESOURCE(qzendeviceslinks);
    m_root->displayName = QStringLiteral("Objects");
    // Node 85 of namespace 0 is the Objects folder. Its children are requested at once, without
    // waiting for an expansion.
    m_root->nodeId = UaNodeId(85, 0);
    browseNode(m_root);
}

QzenDeviceAddressSpaceModel::~QzenDeviceAddressSpaceModel()
{
    // The worker is closed before the tree goes, while the nodes are still there.
    m_worker.closeOwn();
    delete m_root;
}

QzenDeviceAddressSpaceNode* QzenDeviceAddressSpaceModel::node(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<QzenDeviceAddressSpaceNode*>(index.internalPointer()) : nullptr;
}

UaNodeId QzenDeviceAddressSpaceModel::nodeId(const QModelIndex& index) const
{
    QzenDeviceAddressSpaceNode* n = node(index);
    return n ? n->nodeId : UaNodeId();
}

// The row is found by a linear search among the siblings, as nodes do not store it. The root has
// no parent and is row 0.
QModelIndex QzenDeviceAddressSpaceModel::indexOf(QzenDeviceAddressSpaceNode* n, int column) const
{
    if (!n)
        return QModelIndex();
    if (!n->parent)
        return createIndex(0, column, n);
    return createIndex(n->parent->children.indexOf(n), column, n);
}

QModelIndex QzenDeviceAddressSpaceModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= 3 || row < 0)
        return QModelIndex();
    // The root is the only top-level row; any other row there has no index.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, column, m_root) : QModelIndex();
    QzenDeviceAddressSpaceNode* p = node(parent);
    // Only column 0 carries children, as is usual for Qt tree models.
    if (parent.column() != 0 || row >= p->children.size())
        return QModelIndex();
    return createIndex(row, column, p->children.at(row));
}

QModelIndex QzenDeviceAddressSpaceModel::parent(const QModelIndex& index) const
{
    QzenDeviceAddressSpaceNode* n = node(index);
    return n && n->parent ? indexOf(n->parent) : QModelIndex();
}

int QzenDeviceAddressSpaceModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return 1;
    return parent.column() == 0 ? node(parent)->children.size() : 0;
}

int QzenDeviceAddressSpaceModel::columnCount(const QModelIndex&) const
{
    return 3;
}

bool QzenDeviceAddressSpaceModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    if (parent.column() != 0)
        return false;
    QzenDeviceAddressSpaceNode* n = node(parent);
    // Until a node is fetched its children are unknown, so it claims to have some. That gives it
    // an expander, and expanding it starts the browse; if nothing is found the expander
    // disappears.
    return (n->flags & QzenDeviceAddressSpaceNode::Fetched) ? !n->children.isEmpty() : true;
}

bool QzenDeviceAddressSpaceModel::canFetchMore(const QModelIndex& parent) const
{
    QzenDeviceAddressSpaceNode* n = node(parent);
    // The browsing() test keeps a view that asks repeatedly from posting the same browse again.
    return n && parent.column() == 0 && !(n->flags & QzenDeviceAddressSpaceNode::Fetched) && !n->browsing();
}

void QzenDeviceAddressSpaceModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent))
        browseNode(node(parent));
}

QVariant QzenDeviceAddressSpaceModel::data(const QModelIndex& index, int role) const
{
    QzenDeviceAddressSpaceNode* n = node(index);
    if (!n)
        return QVariant();
    if (role == Qt::DecorationRole && index.column() == 0)
        return n->icon();
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return n->displayName;
    case 1: {
        if (n->builtInType == 0)
            return QVariant();
        const QString name = m_application ? m_application->builtInTypeName(n->builtInType) : QString();
        // Cuts the ten characters of the prefix: OpcUaType_Double becomes Double. Names without it
        // are shown whole.
        return name.startsWith(QLatin1String("OpcUaType_")) ? name.mid(10) : name;
    }
    case 2: {
        // The access level is a bit mask: 3 gives R/W, 5 gives R/HistoryR and 0 an empty text.
        // Other bits are not shown.
        QStringList parts;
        if (n->accessLevel & 1)
            parts << tr("R");
        if (n->accessLevel & 2)
            parts << tr("W");
        if (n->accessLevel & 4)
            parts << tr("HistoryR");
        if (n->accessLevel & 8)
            parts << tr("HistoryW");
        return parts.join(QLatin1Char('/'));
    }
    default:
        return QVariant();
    }
}

QVariant QzenDeviceAddressSpaceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Item");
    case 1:
        return tr("DataType");
    case 2:
        return tr("AccessLevel");
    default:
        return QVariant();
    }
}

Qt::ItemFlags QzenDeviceAddressSpaceModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the empty area of the view. A drop there reaches dropMimeData,
    // which finds no target node and signals no link.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // The Objects folder is neither the source nor the target of a link.
    if (node(index) == m_root)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList QzenDeviceAddressSpaceModel::mimeTypes() const
{
    return {QLatin1String(QzenNodeInformationMimeType)};
}

// A selected row arrives as one index per column. Only column 0 is taken, otherwise one dragged
// node would count as three and be refused on the drop. The caller owns the returned object.
QMimeData* QzenDeviceAddressSpaceModel::mimeData(const QModelIndexList& indexes) const
{
    devicesLog(m_serverId).debug(QStringLiteral("QzenDeviceAddressSpaceModel::mimeData"));
    QList<QzenDraggedNode> nodes;
    for (const QModelIndex& index : indexes) {
        QzenDeviceAddressSpaceNode* n = node(index);
        if (!n || index.column() != 0)
            continue;
        nodes.append({n->nodeId, n->displayName, int(n->nodeClass)});
    }
    auto* data = new QMimeData;
    data->setData(QLatin1String(QzenNodeInformationMimeType), encodeNodeInformation(int(m_serverId), nodes));
    return data;
}

bool QzenDeviceAddressSpaceModel::dropMimeData(
    const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent)
{
    // Qt passes -1 for both row and column when the drop lands on an item, and real positions when
    // it lands between items. Only the former can name a link target.
    if (action == Qt::CopyAction && data && data->hasFormat(QLatin1String(QzenNodeInformationMimeType)) && row == -1
        && column == -1) {
        int serverId = -1;
        QList<UaNodeId> nodes;
        if (!decodeNodeInformation(data, &serverId, &nodes, nullptr, nullptr))
            nodes.clear();
        // The server is checked before the node count. A serverId still at -1 becomes 4294967295
        // here and is reported as another server.
        if (quint32(serverId) != m_serverId) {
            devicesLog(m_serverId).error(tr("Only nodes of the same server may be dropped"));
        } else if (nodes.size() != 1) {
            devicesLog(m_serverId).error(tr("Only single nodes may be dropped onto the source/target field"));
        } else if (QzenDeviceAddressSpaceNode* target = node(parent)) {
            if (nodes.first() == target->nodeId)
                devicesLog(m_serverId).error(tr("Nodes cannot be linked to themselves"));
            else
                emit sigLinkCreated(nodes.first(), target->nodeId);
        }
    } else if (row != -1 || column != -1) {
        devicesLog(m_serverId).error(tr("Nodes can only be dropped on other nodes"));
    }
    // False even after a link was signalled: no row was added to this model, and acting on the
    // link is up to the receiver of sigLinkCreated.
    return false;
}

// Posts the browse of one node and returns; the rows arrive later through applyBrowse. A node
// already being browsed is left alone.
void QzenDeviceAddressSpaceModel::browseNode(QzenDeviceAddressSpaceNode* n)
{
    if (n->browsing())
        return;
    // A serial left here belongs to a browse that was neither applied nor superseded. Its entry
    // goes, so that a late result cannot fill the node beside the new one.
    if (n->browseSerial != 0) {
        m_inFlight.remove(n->browseSerial);
        n->browseSerial = 0;
    }
    // The node stays unfetched, so a later expansion tries again. browseFinished is emitted on
    // this path too, so a listener is not left waiting.
    if (!m_application || !m_application->session(m_serverId)) {
        devicesLog(m_serverId).error(tr("Session invalid."));
        emit browseFinished();
        return;
    }
    // Serials count up and are not reused, so a late result cannot be taken for a newer browse. On
    // a node, 0 means that none is pending.
    const quint64 serial = ++m_nextSerial;
    // A token without content: the job and the closure it returns both hold it, so it lives until
    // the result was applied or the job was thrown away.
    const std::shared_ptr<void> browse = std::make_shared<int>(0);
    n->browseSerial = serial;
    n->browse = browse;
    m_inFlight.insert(serial, n);
    // Everything the job needs is copied here, so the worker thread does not touch the model's
    // members or nodes.
    QzenApplicationInterface* app = m_application;
    const quint32 serverId = m_serverId;
    const UaNodeId id = n->nodeId;
    const quint32 mask = m_nodeClassMask;
    const QVector<quint32> hidden = m_hidden;
    m_worker->post(this, serverId,
        [this, app, serverId, id, mask, hidden, serial, browse](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            QVector<Child> children;
            const bool ok = browseChildren(app, session, settings, serverId, id, mask, hidden, &children);
            // The closure carries the serial and not the node, because the node may be deleted
            // before the result is applied.
            return [this, serial, ok, children, browse] { applyBrowse(serial, ok, children); };
        });
}

void QzenDeviceAddressSpaceModel::applyBrowse(quint64 serial, bool ok, const QVector<Child>& found)
{
    // Taking the entry ends the browse. None is left if the node was deleted, cleared or browsed
    // again; the children are then dropped, but browseFinished is still emitted.
    QzenDeviceAddressSpaceNode* n = m_inFlight.take(serial);
    if (!n) {
        emit browseFinished();
        return;
    }
    n->browseSerial = 0;
    n->browse.reset();
    // After a failure Fetched stays unset, so canFetchMore allows another attempt.
    if (ok) {
        n->flags |= QzenDeviceAddressSpaceNode::Fetched;
        // Sorted before insertion: one batch of rows after the existing ones.
        QList<QzenDeviceAddressSpaceNode*> added;
        // Nodes already below n are skipped by their id, so existing rows and their expanded
        // subtrees stay as they are.
        for (const Child& child : found) {
            if (m_hidden.contains(child.nodeId.nsIndex()) || n->childIndex.count(child.nodeId))
                continue;
            auto* c = new QzenDeviceAddressSpaceNode;
            c->displayName = child.displayName;
            c->nodeId = child.nodeId;
            c->typeDefinition = child.typeDefinition;
            c->nodeClass = child.nodeClass;
            c->builtInType = child.builtInType;
            c->accessLevel = child.accessLevel;
            c->parent = n;
            // Properties have no children in OPC UA. Marking them fetched removes their expander
            // and saves a browse.
            if (c->typeDefinition == propertyType())
                c->flags |= QzenDeviceAddressSpaceNode::Fetched;
            n->childIndex.emplace(c->nodeId, c);
            added.append(c);
        }
        std::stable_sort(added.begin(), added.end(), displayNameLessThan);
        const QModelIndex parentIndex = indexOf(n);
        if (!added.isEmpty()) {
            // The new rows follow the old ones: with 3 children and 2 added the range is 3 to 4.
            // An empty batch must not get here, as its last row would lie before its first.
            beginInsertRows(parentIndex, n->children.size(), n->children.size() + added.size() - 1);
            n->children.append(added);
            n->flags |= QzenDeviceAddressSpaceNode::HasChildren;
            endInsertRows();
        } else {
            // The expander goes: tell the views the node changed.
            emit dataChanged(parentIndex, parentIndex);
        }
    }
    emit browseFinished();
}

// Takes the pending browses of a whole subtree out of m_inFlight. It has to run before the nodes
// are deleted, or applyBrowse would get a dangling pointer.
void QzenDeviceAddressSpaceModel::forget(QzenDeviceAddressSpaceNode* n)
{
    if (n->browseSerial != 0)
        m_inFlight.remove(n->browseSerial);
    for (QzenDeviceAddressSpaceNode* child : qAsConst(n->children))
        forget(child);
}

// Puts a node back to its unfetched state. The children are deleted between beginRemoveRows and
// endRemoveRows, so that views give up their indexes first.
void QzenDeviceAddressSpaceModel::clearChildren(QzenDeviceAddressSpaceNode* n)
{
    if (!n->children.isEmpty()) {
        beginRemoveRows(indexOf(n), 0, n->children.size() - 1);
        for (QzenDeviceAddressSpaceNode* child : qAsConst(n->children))
            forget(child);
        qDeleteAll(n->children);
        n->children.clear();
        // The index points to the deleted children, so it is cleared with them. Entries left
        // behind would also make applyBrowse skip the same nodes when they are found again.
        n->childIndex.clear();
        endRemoveRows();
    }
    n->flags &= quint8(~(QzenDeviceAddressSpaceNode::Fetched | QzenDeviceAddressSpaceNode::HasChildren));
    // A browse still in flight for the node is superseded by the new one.
    if (n->browseSerial != 0) {
        m_inFlight.remove(n->browseSerial);
        n->browseSerial = 0;
        // The node's token goes as well, so that a browseNode right after this is not turned away
        // as already running.
        n->browse.reset();
    }
}

void QzenDeviceAddressSpaceModel::rebrowse(const QModelIndex& index)
{
    QzenDeviceAddressSpaceNode* n = node(index);
    if (!n)
        return;
    clearChildren(n);
    browseNode(n);
}

void QzenDeviceAddressSpaceModel::serverModelChanged(const UaNodeId& nodeId, uchar verb)
{
    // The verb is a bit mask in which 4 is a reference added and 8 a reference deleted. Verb 5,
    // node and reference added, matches; verb 1 alone is ignored.
    if (verb & (4 | 8))
        rebrowseMatching(m_root, nodeId);
}

// A node can appear at several places in the tree, so the search goes on after a match. It does
// not go below the match, whose children have just been deleted.
void QzenDeviceAddressSpaceModel::rebrowseMatching(QzenDeviceAddressSpaceNode* n, const UaNodeId& nodeId)
{
    // Iterates over a copy of the list, which stays stable should a slot connected to
    // browseFinished change the children during the loop.
    const QList<QzenDeviceAddressSpaceNode*> children = n->children;
    for (QzenDeviceAddressSpaceNode* child : children) {
        if (child->nodeId == nodeId) {
            clearChildren(child);
            browseNode(child);
        } else {
            rebrowseMatching(child, nodeId);
        }
    }
}
