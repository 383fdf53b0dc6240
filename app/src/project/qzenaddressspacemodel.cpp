/*
 * Feeds a tree view with the address space of an OPC UA server, loading children on demand. A
 * view's fetchMore() leads to browseChildren(), which files the node under a request number and
 * starts a browse. Answers come back through applyBatch() into a queue, and drainBatches() merges
 * them into the tree in short slices on a timer. The request number is the only link from an
 * answer to its node, so dropping it from m_pending is how a running browse is cancelled. Children
 * are kept in two parts, ordered ones first and then the rest by name, and each node stores its
 * own row.
 */
#include <app/qzenaddressspacemodel.h>

#include "qzenaddressspacebrowse_p.h"
#include "qzenprojectaccess_p.h"
#include "qzenprojectnodeserver.h"
#include "qzensessionuse_p.h"
#include "qzentypecache.h"

#include <app/qzenlog.h>
#include <app/qzennodedragdata.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QFont>
#include <QMimeData>

#include <algorithm>

#include <opcua_identifiers.h>
#include <uaclient/uasession.h>

using namespace qzenaddressspace;

// Resources of a static library are linked only when named.
static void initAddressSpaceResources()
{
    // A function-local static makes the registration run once, however many models are created.
    // The function stays outside the unnamed namespace because Q_INIT_RESOURCE cannot be used
    // inside a namespace.
    static const bool done = [] {
        Q_INIT_RESOURCE(addressspace);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// Returns null for a node class it does not know, which the callers turn into an empty path and a
// null icon.
const char* iconResource(const QzenAddressSpaceNode& node)
{
    switch (node.nodeClass) {
    case 0: return ":/images/clearlog.png";
    case OpcUa_NodeClass_Object:
        return (node.flags & QzenAddressSpaceNode::FolderType) ? ":/images/treefolder.png" : ":/images/object.png";
    case OpcUa_NodeClass_Variable:
        return (node.flags & QzenAddressSpaceNode::PropertyType) ? ":/images/property.png" : ":/images/variable.png";
    case OpcUa_NodeClass_Method: return ":/images/method.png";
    case OpcUa_NodeClass_ObjectType: return ":/images/objecttype.png";
    case OpcUa_NodeClass_VariableType: return ":/images/variabletype.png";
    case OpcUa_NodeClass_ReferenceType: return ":/images/reftype.png";
    case OpcUa_NodeClass_DataType: return ":/images/datatype.png";
    case OpcUa_NodeClass_View: return ":/images/view.png";
    default: return nullptr;
    }
}

// UaNodeId converts to a pointer to its raw structure, so the index is read without copying the
// id.
int namespaceOf(const UaNodeId& nodeId)
{
    const OpcUa_NodeId* raw = nodeId;
    return raw->NamespaceIndex;
}

bool isOrdered(const QzenAddressSpaceNode* node)
{
    return node->flags & QzenAddressSpaceNode::Ordered;
}

} // namespace

// Deletes the whole subtree, since each child does the same for its own children. It does not
// touch the model's m_pending, so browses below must be forgotten before a node is deleted.
QzenAddressSpaceNode::~QzenAddressSpaceNode()
{
    qDeleteAll(children);
}

QString QzenAddressSpaceNode::iconResource() const
{
    // The leading :: picks the free function above; without it the member of the same name would
    // hide it.
    const char* resource = ::iconResource(*this);
    return resource ? QString::fromLatin1(resource) : QString();
}

QIcon QzenAddressSpaceNode::icon() const
{
    const QString resource = iconResource();
    return resource.isEmpty() ? QIcon() : QIcon(resource);
}

// Shows the whole tree from the Root folder, whose name, class and type are filled in here without
// asking the server. The root must be complete before the combo box is filled, because the
// highlight code reads the root's node id.
QzenAddressSpaceModel::QzenAddressSpaceModel(QzenProjectNodeServer* serverNode, QComboBox* highlightCombo, QObject* parent)
    : QAbstractItemModel(parent), m_serverNode(serverNode), m_highlightCombo(highlightCombo)
{
    m_session = serverNode->session();
    m_projectServerId = int(serverNode->projectServerId());
    init(UaNodeId(OpcUaId_HierarchicalReferences, 0), 0, 63);
    m_root->displayName = tr("Root");
    m_root->nodeId = UaNodeId(OpcUaId_RootFolder, 0);
    m_root->nodeClass = OpcUa_NodeClass_Object;
    m_root->typeDefinitionId = UaNodeId(OpcUaId_FolderType, 0);
    m_root->flags |= QzenAddressSpaceNode::FolderType;
    if (m_highlightCombo) {
        connect(m_highlightCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenAddressSpaceModel::sltSetHighlightNamespace);
        connect(serverNode, &QzenProjectNodeServer::serverNodeChanged, this,
            [this](QzenProjectNode* node, QWidget* widget, QzenConnectionStatus status, unsigned int id) {
                sltServerNodeChanged(node, widget, status, id);
            });
        // A reloaded address space may bring namespaces the server registered meanwhile.
        connect(serverNode, &QzenProjectNodeServer::serverAddressSpaceChanged, this,
            [this] { fillHighlightCombo(m_serverNode->connectionStatus() == QzenConnected); });
        // The signals report only later changes, so the present state is read once here. An
        // interrupted connection also gets its namespaces listed at this point.
        const QzenConnectionStatus status = serverNode->connectionStatus();
        if (status == QzenConnected || status == QzenConnectionInterrupted)
            fillHighlightCombo(true);
    }
    browseChildren(m_root);
}

QzenAddressSpaceModel::QzenAddressSpaceModel(QzenProjectNodeServer* serverNode, const UaNodeId& startNodeId,
    const UaNodeId& referenceTypeId, int nodeClassMask, int resultMask, QObject* parent, QzenTypeCache* typeCache)
    : QAbstractItemModel(parent), m_serverNode(serverNode)
{
    m_session = serverNode->session();
    m_projectServerId = int(serverNode->projectServerId());
    // Must come before init(), which picks a cache only while none is set.
    if (typeCache)
        m_typeCache = typeCache;
    init(referenceTypeId, nodeClassMask, resultMask);
    nameRoot(startNodeId);
    browseChildren(m_root);
}

// Works on a bare session without a project node, so the type cache is one that init() creates for
// this model.
QzenAddressSpaceModel::QzenAddressSpaceModel(UaClientSdk::UaSession* session, int projectServerId,
    const UaNodeId& startNodeId, QObject* parent)
    : QAbstractItemModel(parent), m_session(session), m_projectServerId(projectServerId)
{
    init(UaNodeId(OpcUaId_HierarchicalReferences, 0), 0, 63);
    m_root->nodeId = startNodeId;
    if (startNodeId == UaNodeId(OpcUaId_RootFolder, 0)) {
        m_root->displayName = tr("Root");
        m_root->nodeClass = OpcUa_NodeClass_Object;
        m_root->typeDefinitionId = UaNodeId(OpcUaId_FolderType, 0);
        m_root->flags |= QzenAddressSpaceNode::FolderType;
    } else {
        nameRoot(startNodeId);
    }
    browseChildren(m_root);
}

// Shared part of the constructors. It reads m_session, m_projectServerId, m_serverNode and a cache
// passed in, so these must be set before; it creates m_root, so the root can be filled only
// afterwards.
void QzenAddressSpaceModel::init(const UaNodeId& referenceTypeId, int nodeClassMask, int resultMask)
{
    qRegisterMetaType<QzenAddressSpaceNode*>();
    initAddressSpaceResources();
    m_referenceTypeId = referenceTypeId;
    m_nodeClassMask = nodeClassMask;
    m_resultMask = resultMask;
    m_channel.reset(new BrowseChannel(this));
    // Order of choice: the cache passed in, then the one of the server node, then one of its own.
    // Only the last is held by m_ownTypeCache; the others are plain pointers.
    if (!m_typeCache && m_serverNode)
        m_typeCache = m_serverNode->typeCache();
    if (!m_typeCache) {
        m_ownTypeCache = std::make_shared<QzenTypeCache>(m_projectServerId, m_session);
        m_typeCache = m_ownTypeCache.get();
    }
    m_root = new QzenAddressSpaceNode;
    m_root->serverNode = m_serverNode;
    m_queue = new QList<BrowseBatch>;
}

QzenAddressSpaceModel::~QzenAddressSpaceModel()
{
    // Waits a while for browses of this model inside a service call; one still in its call ends
    // later on the session use and the share of the type cache its request holds.
    m_channel->close(qzenproject::setting("General.CallTimeout", 10000).toInt());
    m_ownTypeCache.reset();
    delete m_queue;
    delete m_root;
}

// Sets the root's id at once and its name and class as soon as the type cache knows them, which
// may be after the view already shows the row.
void QzenAddressSpaceModel::nameRoot(const UaNodeId& startNodeId)
{
    m_root->nodeId = startNodeId;
    // Returns false while the cache has no entry. An entry with an empty name still counts as
    // known but leaves the display name as it is, so the node id text can remain.
    auto apply = [this] {
        const QzenTypeCache::Entry known = m_typeCache->entry(m_root->nodeId);
        if (!known)
            return false;
        if (!known->displayName.isEmpty())
            m_root->displayName = known->displayName;
        m_root->nodeClass = qint32(known->nodeClass);
        return true;
    };
    if (apply())
        return;
    // Not yet known: the node id stands in until the cache's worker read the name.
    m_root->displayName = qzenproject::xmlText(startNodeId);
    // Connected before the preload is requested, so an answer cannot slip by in between. The
    // signal may report other nodes too, hence the check for the root's id.
    connect(m_typeCache, &QzenTypeCache::known, this, [this, apply](const QList<UaNodeId>& ids) {
        if (!ids.contains(m_root->nodeId) || !apply())
            return;
        const QModelIndex rootIndex = indexFromNode(m_root);
        emit dataChanged(rootIndex, rootIndex);
    });
    m_typeCache->preloadNodeInfos({startNodeId});
    apply(); // read at once when not on the GUI thread
}

void QzenAddressSpaceModel::log(int level, const QString& text) const
{
    logMessage(level, text, tr("AddressSpaceModel"), m_projectServerId);
}

QzenAddressSpaceNode* QzenAddressSpaceModel::nodeFromIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<QzenAddressSpaceNode*>(index.internalPointer()) : nullptr;
}

// Relies on node->row being current, which insertRun() and sortIntoPlace() see to after every
// change of the child list.
QModelIndex QzenAddressSpaceModel::indexFromNode(QzenAddressSpaceNode* node) const
{
    if (!node)
        return QModelIndex();
    return createIndex(node == m_root ? 0 : node->row, 0, node);
}

// The invisible top level has exactly one row, the start node m_root; its children begin one level
// below. A row outside the list gives an invalid index.
QModelIndex QzenAddressSpaceModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return QModelIndex();
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, m_root) : QModelIndex();
    QzenAddressSpaceNode* node = nodeFromIndex(parent);
    if (row >= node->children.size())
        return QModelIndex();
    return createIndex(row, 0, node->children.at(row));
}

QModelIndex QzenAddressSpaceModel::parent(const QModelIndex& index) const
{
    QzenAddressSpaceNode* node = nodeFromIndex(index);
    if (!node || !node->parent)
        return QModelIndex();
    return indexFromNode(node->parent);
}

int QzenAddressSpaceModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return 1;
    if (parent.column() != 0)
        return 0;
    return nodeFromIndex(parent)->children.size();
}

int QzenAddressSpaceModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// A node not yet browsed claims to have children, so the view offers to expand it. Once it is
// fetched the flag decides, and a node whose browse brought nothing loses its expander.
bool QzenAddressSpaceModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    const QzenAddressSpaceNode* node = nodeFromIndex(parent);
    return !(node->flags & QzenAddressSpaceNode::Fetched) || (node->flags & QzenAddressSpaceNode::HasChildren);
}

// False while a browse runs, so a view that asks repeatedly does not start a second one. If a
// browse fails before its first page, Fetched stays unset and the node can be fetched again.
bool QzenAddressSpaceModel::canFetchMore(const QModelIndex& parent) const
{
    const QzenAddressSpaceNode* node = nodeFromIndex(parent);
    return node && !(node->flags & QzenAddressSpaceNode::Fetched) && node->pendingBrowse == 0;
}

// Returns before there are any rows; they are inserted later, when drainBatches() applies the
// answer.
void QzenAddressSpaceModel::fetchMore(const QModelIndex& parent)
{
    QzenAddressSpaceNode* node = nodeFromIndex(parent);
    if (node && !(node->flags & QzenAddressSpaceNode::Fetched))
        browseChildren(node);
}

QVariant QzenAddressSpaceModel::data(const QModelIndex& index, int role) const
{
    const QzenAddressSpaceNode* node = nodeFromIndex(index);
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return node->displayName;
    case Qt::DecorationRole: {
        // An icon sent by the server wins over the one for the node class. The icons are stored by
        // node id, so a node that appears in several places shows the same one everywhere.
        if ((node->nodeClass == OpcUa_NodeClass_Object || node->nodeClass == OpcUa_NodeClass_ObjectType)) {
            const auto serverIcon = m_serverIcons.constFind(node->nodeId);
            if (serverIcon != m_serverIcons.constEnd())
                return serverIcon.value();
        }
        return node->icon();
    }
    case Qt::FontRole:
        // A negative value means no highlight and must not reach the comparison as if it were a
        // namespace.
        if (m_highlightNamespace >= 0 && m_highlightNamespace == namespaceOf(node->nodeId)) {
            QFont font = QApplication::font();
            font.setWeight(QFont::Bold);
            return font;
        }
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant QzenAddressSpaceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Item");
    return QVariant();
}

Qt::ItemFlags QzenAddressSpaceModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

// Invalid indexes are skipped. As usual in Qt, the caller takes over the returned object.
QMimeData* QzenAddressSpaceModel::mimeData(const QModelIndexList& indexes) const
{
    log(QzenLogDebug, QStringLiteral("QzenAddressSpaceModel::mimeData"));
    QList<QzenDraggedNode> nodes;
    for (const QModelIndex& index : indexes) {
        if (const QzenAddressSpaceNode* node = nodeFromIndex(index))
            nodes.append({node->nodeId, node->displayName, node->nodeClass});
    }
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(QzenNodeInformationMimeType), encodeNodeInformation(m_projectServerId, nodes));
    return data;
}

// Does nothing while a browse of the node runs, so refreshNode() has to clear the old one first.
// The settings are read for each browse, so a changed value applies from the next one on. The
// request carries a copy of the node id, not the node, which may be deleted before the answer
// comes.
void QzenAddressSpaceModel::browseChildren(QzenAddressSpaceNode* node)
{
    if (!node || node->pendingBrowse != 0)
        return;
    BrowseRequest request;
    request.request = ++m_nextRequest;
    // Zero in pendingBrowse means that no browse runs, so the number is skipped when the counter
    // wraps.
    if (request.request == 0)
        request.request = ++m_nextRequest;
    request.session = m_session;
    request.sessionUse = Qzen::useSession(m_session);
    request.nodeId = node->nodeId;
    request.referenceTypeId = m_referenceTypeId;
    request.nodeClassMask = quint32(m_nodeClassMask);
    request.resultMask = quint32(m_resultMask);
    request.callTimeout = qzenproject::setting("General.BrowseTimeout", 10000).toUInt();
    request.maxReferences = qzenproject::setting("General.MaxReferencesToReturn", 100).toUInt();
    request.maxBrowseNextCalls = qzenproject::setting("General.MaxBrowseNextCalls", 1000).toInt();
    request.retrieveIcons = qzenproject::setting("General.RetrieveIcons", false).toBool();
    request.projectServerId = m_projectServerId;
    request.types = m_typeCache->keepAlive();
    // Sharing ownership with an empty shared_ptr gives a pointer that is not null but owns
    // nothing, so the request never deletes this cache.
    if (!request.types) // a cache its owner keeps for the model's life
        request.types = std::shared_ptr<QzenTypeCache>(std::shared_ptr<QzenTypeCache>(), m_typeCache);
    node->pendingBrowse = request.request;
    m_pending.insert(request.request, node);
    startBrowse(request, m_channel);
}

namespace {
// Pages that arrive within this time of the last merge wait and are merged together, so a folder
// of many pages is laid out by the views a few times a second, not once per page.
constexpr int DrainInterval = 50;
// Time one drain may take before the GUI thread gets its events again.
constexpr qint64 SliceMilliseconds = 15;
// A page whose sorted rows fall into more gaps than this is appended and sorted into place in one
// layout change instead of one insertion per gap.
constexpr int MaxInsertionRuns = 4;

// QString compares by code unit here, so capitals sort before small letters: "Zebra" comes before
// "apple". Sorting, searching and merging must all use this same order.
bool byName(const QzenAddressSpaceNode* a, const QzenAddressSpaceNode* b)
{
    return a->displayName < b->displayName;
}
} // namespace

// Only queues the answer and makes sure one timer is pending; the tree is not changed inside this
// call.
void QzenAddressSpaceModel::applyBatch(const BrowseBatch& batch)
{
    m_queue->append(batch);
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    // The time counts from the start of the last drain. If that was 20 ms ago, the timer waits 30
    // ms; after 50 ms or more, or before the first drain, it fires as soon as the event loop runs.
    const qint64 since = m_sinceDrain.isValid() ? m_sinceDrain.elapsed() : qint64(DrainInterval);
    QTimer::singleShot(since >= DrainInterval ? 0 : int(DrainInterval - since), this, &QzenAddressSpaceModel::drainBatches);
}

void QzenAddressSpaceModel::drainBatches()
{
    m_drainScheduled = false;
    m_sinceDrain.start();
    while (!m_queue->isEmpty()) {
        // Checked before each batch, so a merge already begun is finished even if it takes longer.
        // Setting the flag again keeps applyBatch() from starting a second timer.
        if (m_sinceDrain.elapsed() >= SliceMilliseconds) {
            m_drainScheduled = true;
            QTimer::singleShot(0, this, &QzenAddressSpaceModel::drainBatches);
            return;
        }
        BrowseBatch batch = m_queue->takeFirst();
        // Following pages of the same browse join this one: one merge for all of them. The browse's
        // first page goes alone, so the first rows show at once.
        while (batch.kind == BrowseBatch::Page && !batch.first && !m_queue->isEmpty() && m_queue->first().kind == BrowseBatch::Page
            && m_queue->first().request == batch.request) {
            // Joining stops at a page of another browse or at an end notice, so batches are still
            // applied in the order they arrived.
            const BrowseBatch next = m_queue->takeFirst();
            batch.references += next.references;
        }
        applyOne(batch);
    }
}

// Looks the node up by request number. Numbers taken out of m_pending find nothing, so late
// answers for deleted or refreshed nodes are dropped here.
void QzenAddressSpaceModel::applyOne(const BrowseBatch& batch)
{
    QzenAddressSpaceNode* node = m_pending.value(batch.request);
    if (!node)
        return; // the node was refreshed or removed meanwhile
    switch (batch.kind) {
    case BrowseBatch::Page:
        if (batch.first) {
            // A refresh's answer: the rows shown until now make way for it.
            if (m_refreshes.remove(batch.request))
                removeChildRows(node);
            // Set after removeChildRows(), which clears it, and before the rows are added. An
            // empty first page therefore still marks the node as fetched.
            node->flags |= QzenAddressSpaceNode::Fetched;
        }
        addChildNodes(node, batch.references);
        return;
    case BrowseBatch::Finished:
    case BrowseBatch::Failed:
        // All traces of the browse go before the signal, so a receiver can start a new browse of
        // the same node at once. Rows from pages that came before a failure stay.
        m_pending.remove(batch.request);
        m_refreshes.remove(batch.request);
        node->pendingBrowse = 0;
        emit browseFinished(node, batch.kind == BrowseBatch::Finished);
        return;
    }
}

// Turns references into nodes owned by the parent and inserts them in as few steps as possible.
// The list keeps all ordered children in front and the others behind them, sorted by name.
void QzenAddressSpaceModel::addChildNodes(QzenAddressSpaceNode* parent, const QList<BrowsedReference>& references)
{
    QList<QzenAddressSpaceNode*> ordered;
    QList<QzenAddressSpaceNode*> others;
    for (const BrowsedReference& reference : references) {
        // A node can be reached through several references but gets one row per parent. The map is
        // filled as the loop runs, so repeats within one page are caught too.
        if (parent->childMap.contains(reference.nodeId))
            continue;
        auto* node = new QzenAddressSpaceNode;
        node->displayName = reference.displayName;
        node->nodeId = reference.nodeId;
        node->nodeClass = reference.nodeClass;
        node->typeDefinitionId = reference.typeDefinitionId;
        node->serverNode = m_serverNode;
        node->parent = parent;
        node->flags = reference.flags;
        // Properties count as fetched from the start and lack HasChildren, so views show them as
        // leaves and do not fetch below them.
        if (reference.typeDefinitionId == UaNodeId(OpcUaId_PropertyType, 0))
            node->flags |= QzenAddressSpaceNode::Fetched;
        parent->childMap.insert(node->nodeId, node);
        (isOrdered(node) ? ordered : others).append(node);
        // The icon travels as a QImage and becomes a pixmap only here, as QPixmap belongs to the
        // GUI thread.
        if (!reference.icon.isNull())
            m_serverIcons.insert(node->nodeId, QIcon(QPixmap::fromImage(reference.icon)));
    }
    if (ordered.isEmpty() && others.isEmpty())
        return;
    // Set before the insertion, so a view that asks hasChildren() during the notice gets the right
    // answer.
    parent->flags |= QzenAddressSpaceNode::HasChildren;

    // Ordered children: at the end of the leading ordered run, in the server's order.
    if (!ordered.isEmpty()) {
        const auto orderedEnd = std::find_if(parent->children.begin(), parent->children.end(),
            [](const QzenAddressSpaceNode* n) { return !isOrdered(n); });
        insertRun(parent, int(orderedEnd - parent->children.begin()), ordered);
    }
    if (others.isEmpty())
        return;
    // Searched again because inserting the ordered children has moved the start of the sorted
    // part.
    const int firstSorted = int(std::find_if(parent->children.begin(), parent->children.end(),
        [](const QzenAddressSpaceNode* n) { return !isOrdered(n); }) - parent->children.begin());

    // Sorted children: the gaps the new ones fall into, each a run of rows inserted at once.
    std::stable_sort(others.begin(), others.end(), byName);
    // Example: with old children B, D and new ones A, C1, C2, the runs are (0, 1) and (1, 2). C1
    // and C2 go in at row 1 first, then A at row 0, giving A, B, C1, C2, D.
    QVector<QPair<int, int>> runs; // (row among the old children, count)
    for (const QzenAddressSpaceNode* node : qAsConst(others)) {
        // Finds the place behind old rows of the same name, so these keep their positions relative
        // to the new ones.
        const auto position = std::upper_bound(parent->children.begin() + firstSorted, parent->children.end(), node, byName);
        const int row = int(position - parent->children.begin());
        if (!runs.isEmpty() && runs.last().first == row)
            ++runs.last().second;
        else if (runs.size() > MaxInsertionRuns)
            break;
        else
            runs.append(qMakePair(row, 1));
    }
    // The loop lets one run more than the limit be recorded, so five runs mean too many gaps. It
    // may have stopped early then, so the counts are used only in this branch.
    if (runs.size() <= MaxInsertionRuns) {
        // Last gap first, so the rows found for the earlier gaps stay valid.
        int end = others.size();
        for (int i = runs.size() - 1; i >= 0; --i) {
            const int begin = end - runs.at(i).second;
            insertRun(parent, runs.at(i).first, others.mid(begin, runs.at(i).second));
            end = begin;
        }
        return;
    }
    // Many gaps: the new rows go in at the end in one insertion, then one merge puts every row in
    // its place as one layout change (the views lay out once, not once per gap).
    const int oldCount = parent->children.size();
    insertRun(parent, oldCount, others);
    sortIntoPlace(parent, firstSorted, oldCount);
}

// Needs two parts that are each sorted by name: the old rows from firstSorted up to firstNew, and
// the new rows from there to the end. The merge depends on it.
void QzenAddressSpaceModel::sortIntoPlace(QzenAddressSpaceNode* parent, int firstSorted, int firstNew)
{
    const bool announce = isAttached(parent);
    QList<QPersistentModelIndex> parents;
    if (announce) {
        parents.append(QPersistentModelIndex(indexFromNode(parent)));
        emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    }
    // Old rows keep their order and go before new ones of the same name (as an insertion would).
    std::inplace_merge(parent->children.begin() + firstSorted, parent->children.begin() + firstNew,
        parent->children.end(), byName);
    // Must be done before the persistent indexes are remapped, as the new rows are read from the
    // nodes. Rows before firstSorted have not moved.
    for (int row = firstSorted; row < parent->children.size(); ++row)
        parent->children.at(row)->row = row;
    if (!announce)
        return;
    QModelIndexList from;
    QModelIndexList to;
    // Views keep selection and expansion in persistent indexes, which would point to wrong rows
    // after the merge. The index still has the old row and the node the new one: for B, D plus a
    // new C, D goes from 1 to 2 and C from 2 to 1. Indexes deeper down hold their own row and node
    // and stay valid.
    const QModelIndexList persistent = persistentIndexList();
    for (const QModelIndex& index : persistent) {
        QzenAddressSpaceNode* node = nodeFromIndex(index);
        if (node && node->parent == parent && node->row != index.row()) {
            from.append(index);
            to.append(createIndex(node->row, index.column(), node));
        }
    }
    changePersistentIndexList(from, to);
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

// The list must not be empty, as the last row announced is position + size - 1. It does not sort,
// so the caller must pass the right position.
void QzenAddressSpaceModel::insertRun(QzenAddressSpaceNode* parent, int position, const QList<QzenAddressSpaceNode*>& nodes)
{
    const bool announce = isAttached(parent);
    if (announce)
        beginInsertRows(indexFromNode(parent), position, position + nodes.size() - 1);
    // Opens the gap in one move and then fills it, instead of shifting the later rows once per
    // node.
    parent->children.insert(position, nodes.size(), nullptr);
    std::copy(nodes.begin(), nodes.end(), parent->children.begin() + position);
    // The rows behind the gap have shifted as well, so renumbering runs to the end of the list,
    // and before endInsertRows() lets views ask for indexes.
    for (int row = position; row < parent->children.size(); ++row)
        parent->children.at(row)->row = row;
    if (announce)
        endInsertRows();
}

// Cancels the browses of a node and of everything below it by dropping their numbers. Without
// this, m_pending would keep pointers to deleted nodes and a late answer would write to them.
void QzenAddressSpaceModel::forgetPending(QzenAddressSpaceNode* node)
{
    if (node->pendingBrowse != 0) {
        m_pending.remove(node->pendingBrowse);
        m_refreshes.remove(node->pendingBrowse);
        node->pendingBrowse = 0;
    }
    for (QzenAddressSpaceNode* child : qAsConst(node->children))
        forgetPending(child);
}

// Unlike removeChildRows(), this also gives up a running browse of the node itself.
void QzenAddressSpaceModel::removeChildren(QzenAddressSpaceNode* node)
{
    removeChildRows(node);
    forgetPending(node);
}

// The rows below node go; a browse of node itself that runs stays.
void QzenAddressSpaceModel::removeChildRows(QzenAddressSpaceNode* node)
{
    ++m_removals;
    if (!node->children.isEmpty()) {
        beginRemoveRows(indexFromNode(node), 0, node->children.size() - 1);
        // After the notice: its receivers may still read and fetch the rows about to go, and a
        // browse started so must not outlive its node.
        for (QzenAddressSpaceNode* child : qAsConst(node->children))
            forgetPending(child);
        qDeleteAll(node->children);
        node->children.clear();
        // Left filled, the map would make addChildNodes() skip the same nodes as duplicates when a
        // refresh brings them again.
        node->childMap.clear();
        // The node now counts as not fetched, so views may load it again. The cast is there
        // because ~ yields an int.
        node->flags &= quint8(~(QzenAddressSpaceNode::Fetched | QzenAddressSpaceNode::HasChildren));
        endRemoveRows();
    } else {
        node->flags &= quint8(~(QzenAddressSpaceNode::Fetched | QzenAddressSpaceNode::HasChildren));
    }
}

// An older browse of the node is dropped first, since browseChildren() does nothing while one is
// pending; its late pages then find no node.
void QzenAddressSpaceModel::refreshNode(const QModelIndex& index)
{
    QzenAddressSpaceNode* node = nodeFromIndex(index);
    if (!node)
        return;
    // The rows stay until the server answers: a browse refused or timed out leaves them as they were.
    if (node->pendingBrowse != 0) {
        m_pending.remove(node->pendingBrowse);
        m_refreshes.remove(node->pendingBrowse);
        node->pendingBrowse = 0;
    }
    browseChildren(node);
    // The number exists only after the browse is started. Pages are applied from a timer, so the
    // mark is in place before the first page looks for it.
    if (node->pendingBrowse != 0)
        m_refreshes.insert(node->pendingBrowse);
}

// Acts only if one of the two bits in 0x0C is set: a verb of 0x05 passes, one of 0x13 is ignored.
// A match at the root ends the search, as its refresh replaces the whole tree.
void QzenAddressSpaceModel::handleModelChange(const UaNodeId& affectedNode, quint8 verb)
{
    if (!(verb & 0x0C))
        return;
    // The start node's own references are rows of the tree too.
    if (m_root->nodeId == affectedNode) {
        refreshNode(indexFromNode(m_root));
        return;
    }
    for (QzenAddressSpaceNode* child : qAsConst(m_root->children))
        refreshMatching(child, affectedNode);
}

// The same node can sit in several branches, so the walk goes on beside a match but not below it,
// where the rows will be replaced anyway. Only nodes already loaded can be found.
void QzenAddressSpaceModel::refreshMatching(QzenAddressSpaceNode* node, const UaNodeId& affectedNode)
{
    if (node->nodeId == affectedNode) {
        refreshNode(indexFromNode(node));
        return;
    }
    // A refresh changes only the subtree of the match, never the list walked here.
    for (QzenAddressSpaceNode* child : qAsConst(node->children))
        refreshMatching(child, affectedNode);
}

// Row notices make sense only for nodes that hang in the visible tree, so changes to a detached
// subtree are made without them.
bool QzenAddressSpaceModel::isAttached(const QzenAddressSpaceNode* node) const
{
    while (node->parent)
        node = node->parent;
    return node == m_root;
}

// Entry 0 is "No Highlight" and entry i + 1 is namespace i. Without namespaces only entry 0 is
// left, which also turns the highlight off.
void QzenAddressSpaceModel::fillHighlightCombo(bool withNamespaces)
{
    if (!m_highlightCombo)
        return;
    QStringList items{tr("No Highlight")};
    QStringList table;
    if (withNamespaces && m_serverNode) {
        table = m_serverNode->namespaceTable();
        for (int i = 0; i < table.size(); ++i)
            items << tr("%1: %2").arg(i).arg(table.at(i));
    }
    // The namespaces the box offers, by URI: a choice whose namespace is still there stays.
    static const char* const ShownTable = "kestrovaNamespaceTable";
    // Must be read before the property is overwritten below, because the current number refers to
    // the old table. A number outside that table gives an empty string, treated as no choice.
    const QString chosen = m_highlightNamespace >= 0
        ? m_highlightCombo->property(ShownTable).toStringList().value(m_highlightNamespace)
        : QString();
    m_highlightCombo->setProperty(ShownTable, table);
    // The same entries again (a renamed server, a changed user): the user's choice stays.
    QStringList shown;
    for (int i = 0; i < m_highlightCombo->count(); ++i)
        shown << m_highlightCombo->itemText(i);
    // The box may already have had these entries and a selection when the model was created, so
    // the model takes over the current index.
    if (shown == items) {
        sltSetHighlightNamespace(m_highlightCombo->currentIndex());
        return;
    }
    // Clearing and refilling would emit currentIndexChanged and switch the highlight back and
    // forth, so signals are held back and the slot is called once by hand at the end.
    const QSignalBlocker blocker(m_highlightCombo);
    m_highlightCombo->clear();
    m_highlightCombo->addItems(items);
    for (int i = 0; i < m_highlightCombo->count(); ++i)
        m_highlightCombo->setItemData(i, m_highlightCombo->itemText(i), Qt::ToolTipRole);
    // A namespace that moved from index 2 to 1 is selected as entry 2. One that is gone gives -1 +
    // 1 = 0, which is "No Highlight".
    const int kept = chosen.isEmpty() ? 0 : table.indexOf(chosen) + 1;
    m_highlightCombo->setCurrentIndex(kept);
    sltSetHighlightNamespace(kept);
}

void QzenAddressSpaceModel::sltServerNodeChanged(QzenProjectNode*, QWidget*, QzenConnectionStatus status, unsigned int)
{
    fillHighlightCombo(status == QzenConnected);
}

// Entry 0 becomes -1, no highlight, and entry 3 becomes namespace 2. The new value is stored
// before any signal, because views read the font again through data().
void QzenAddressSpaceModel::sltSetHighlightNamespace(int comboIndex)
{
    const int value = comboIndex - 1;
    if (value == m_highlightNamespace)
        return;
    const int old = m_highlightNamespace;
    const int rootNamespace = namespaceOf(m_root->nodeId);
    m_highlightNamespace = value;
    // The root is handled here because emitHighlightChanges() reports only the children of the
    // node it is given.
    if (rootNamespace == old || rootNamespace == value) {
        const QModelIndex rootIndex = indexFromNode(m_root);
        emit dataChanged(rootIndex, rootIndex);
    }
    emitHighlightChanges(m_root, old, value);
}

// Reports just the rows whose font changes: going from namespace 2 to 3, rows of 2 lose the bold
// font and rows of 3 gain it. The walk goes on below rows that do not match, as their children may
// belong to other namespaces.
void QzenAddressSpaceModel::emitHighlightChanges(QzenAddressSpaceNode* node, int oldValue, int newValue)
{
    for (QzenAddressSpaceNode* child : qAsConst(node->children)) {
        const int ns = namespaceOf(child->nodeId);
        if (ns == oldValue || ns == newValue) {
            const QModelIndex index = indexFromNode(child);
            emit dataChanged(index, index);
        }
        emitHighlightChanges(child, oldValue, newValue);
    }
}
