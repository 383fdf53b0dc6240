/*
 * Presents the project to Qt's views as a one-column tree: one top row, two folders below it, and
 * in these the servers and documents. An index carries its node's pointer, so data(), flags() and
 * setData() go straight to the node, while nodeIndex() leads back from a node to its index. Child
 * lists change between Qt's begin and end calls. Servers are also kept by id in a hash under a
 * mutex, which look-ups from other threads read instead of the tree. Change signals of the nodes
 * become dataChanged and are passed on to the model's own listeners.
 */
#include "qzenprojectmodel.h"

#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include "qzenprojectnodeserver.h"
#include "qzensessionuse_p.h"

#include <QMutexLocker>
#include <QTextDocument>

#include <uabase/uanodeid.h>
#include <uabase/uastructurecore.h>

QzenProjectModel::QzenProjectModel(QObject* parent)
    : QAbstractItemModel(parent)
    , m_root(new QzenProjectNode(tr("Project")))
    , m_servers(new QzenProjectNode(tr("Servers")))
    , m_documents(new QzenProjectNode(tr("Documents")))
{
    // Queued connections copy their arguments through the meta-type system, so the types carried
    // by the signals are registered by name.
    qRegisterMetaType<QzenConnectionStatus>("QzenConnectionStatus");
    qRegisterMetaType<NamespaceMap>("NamespaceMap");
    qRegisterMetaType<UaNodeId>("UaNodeId");
    qRegisterMetaType<OpcUa_Byte>("OpcUa_Byte");
    // No view can be attached yet, so the folders are linked without begin and end calls. Servers
    // becomes row 0, Documents row 1.
    for (QzenProjectNode* folder : {m_servers, m_documents}) {
        m_root->m_children.append(folder);
        folder->m_parentNode = m_root;
    }
}

QzenProjectModel::~QzenProjectModel()
{
    // Takes the folders and all they still list with it; nodes taken out earlier are the caller's
    // to delete.
    delete m_root;
}

QModelIndex QzenProjectModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return QModelIndex();
    // The invalid parent stands for the invisible top, whose only child is the root at row 0.
    if (!parent.isValid())
        return row < 1 ? createIndex(row, 0, m_root) : QModelIndex();
    auto* node = static_cast<QzenProjectNode*>(parent.internalPointer());
    if (row >= node->m_children.size() || !node->m_children.at(row))
        return QModelIndex();
    return createIndex(row, 0, node->m_children.at(row));
}

QModelIndex QzenProjectModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    auto* node = static_cast<QzenProjectNode*>(index.internalPointer());
    QzenProjectNode* parentNode = node->m_parentNode;
    if (!parentNode)
        return QModelIndex();
    // For any document this gives row 1 with the Documents folder, the root's second child.
    return nodeIndex(parentNode);
}

int QzenProjectModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return 1;
    // By Qt's convention only cells of column 0 have children.
    if (parent.column() != 0)
        return 0;
    return static_cast<QzenProjectNode*>(parent.internalPointer())->m_children.size();
}

int QzenProjectModel::columnCount(const QModelIndex&) const
{
    return 1;
}

namespace {
QString securityModeText(int mode)
{
    switch (mode) {
    case 0: return QzenProjectModel::tr("Invalid");
    case 1: return QzenProjectModel::tr("None");
    case 2: return QzenProjectModel::tr("Sign");
    case 3: return QzenProjectModel::tr("Sign & Encrypt");
    default: return QzenProjectModel::tr("Unknown MessageSecurityMode");
    }
}

} // namespace

QVariant QzenProjectModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    auto* node = static_cast<QzenProjectNode*>(index.internalPointer());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return node->name();
    case Qt::DecorationRole:
        return icon(node);
    case Qt::ToolTipRole: {
        // Shown as rich text: names, URL and policy are escaped so that "<", ">" and "&" show as typed.
        auto* server = qobject_cast<QzenProjectNodeServer*>(node);
        if (!server) {
            // Qt guesses whether a tool tip is rich text. Only a name it would take for markup is
            // escaped and wrapped; escaping a plain one would show the entities literally.
            const QString name = node->name();
            return Qt::mightBeRichText(name) ? QStringLiteral("<p style='white-space:pre'>%1</p>").arg(name.toHtmlEscaped())
                                             : name;
        }
        const QzenDiscoverySetting setting = server->discoverySetting();
        QString policy = Qzen::toQString(setting.endpoint().SecurityPolicyUri);
        // Keeps what follows the '#': a URI ending in "#Basic256" gives "Basic256". Without a '#'
        // indexOf() returns -1, so mid(0) keeps the whole text.
        policy = policy.mid(policy.indexOf(QLatin1Char('#')) + 1);
        // One arg() call with all four texts replaces them in a single pass, so a "%2" typed in a
        // server's name is not taken for a placeholder.
        return tr("<p style='white-space:pre'><b>%1</b><br>Endpoint Url: <b>%2</b><br>Security Policy: "
                  "<b>%3</b><br>Message Security Mode: <b>%4</b></p>")
            .arg(node->name().toHtmlEscaped(), Qzen::toQString(setting.endpoint().EndpointUrl).toHtmlEscaped(),
                policy.toHtmlEscaped(),
                securityModeText(UaStructureCore::enumValue(setting.endpoint().SecurityMode)));
    }
    default:
        return QVariant();
    }
}

bool QzenProjectModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    auto* node = static_cast<QzenProjectNode*>(index.internalPointer());
    // Covers names that no sibling has, which the node's own check cannot see. Keeping the current
    // name is let through even if it is reserved.
    if (role == Qt::EditRole && m_nameReserved && node->nodeType() == QzenProjectNode::DocumentNode) {
        const QString newName = value.toString();
        if (newName != node->name() && m_nameReserved(newName)) {
            Qzen::critical(nullptr, QzenProjectNodeDocument::tr("Error while renaming a document"),
                QzenProjectNodeDocument::tr("A document with the name '%1' already exists.").arg(newName));
            return false;
        }
    }
    // No dataChanged here: a successful rename emits documentNodeChanged, and sltNodeChanged()
    // turns that into dataChanged.
    return node->setData(value, role);
}

Qt::ItemFlags QzenProjectModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return static_cast<QzenProjectNode*>(index.internalPointer())->flags();
}

QVariant QzenProjectModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Item");
    return QVariant();
}

QIcon QzenProjectModel::icon(QzenProjectNode* node) const
{
    // A server's icon depends on its connection state only: made once per state, not per row and
    // paint (thousands of servers would decode the same images again and again).
    auto* server = qobject_cast<QzenProjectNodeServer*>(node);
    if (!server)
        return node->icon();
    const int key = int(server->connectionStatus());
    auto it = m_serverIcons.constFind(key);
    if (it == m_serverIcons.constEnd())
        it = m_serverIcons.insert(key, node->icon());
    return *it;
}

QzenProjectNodeServer* QzenProjectModel::addServer(const QzenDiscoverySetting& setting)
{
    auto* node = new QzenProjectNodeServer(setting);
    const int row = m_servers->m_children.size();
    // The new row goes last: with two servers listed, row is 2. It must be announced before the
    // child list grows.
    beginInsertRows(nodeIndex(m_servers), row, row);
    m_servers->m_children.append(node);
    node->m_parentNode = m_servers;
    {
        // The id is known before endInsertRows() tells the views, so their slots can already look
        // the server up. The lock must be released by then, as findServer() in such a slot would
        // block on this non-recursive mutex.
        QMutexLocker lock(&m_serversLock);
        m_serversById.insert(node->projectServerId(), node);
    }
    endInsertRows();
    connect(node, &QzenProjectNodeServer::serverNodeChanged, this, &QzenProjectModel::sltNodeChanged);
    // Passed on at once in the emitting thread. The other connections here are automatic and get
    // queued when a node emits from a thread other than the model's.
    connect(node, &QzenProjectNodeServer::serverNodeChanged, this, &QzenProjectModel::serverNodeChanged,
        Qt::DirectConnection);
    connect(node, &QzenProjectNodeServer::serverModelChanged, this, &QzenProjectModel::serverModelChanged);
    connect(node, &QzenProjectNodeServer::serverAddressSpaceChanged, this,
        &QzenProjectModel::serverAddressSpaceChanged);
    return node;
}

// Takes ownership of the node. Names are not compared here, and findDocument() returns only the
// first match.
void QzenProjectModel::addDocument(QzenProjectNodeDocument* node)
{
    const int row = m_documents->m_children.size();
    beginInsertRows(nodeIndex(m_documents), row, row);
    m_documents->m_children.append(node);
    node->m_parentNode = m_documents;
    endInsertRows();
    connect(node, &QzenProjectNodeDocument::documentNodeChanged, this, &QzenProjectModel::sltNodeChanged);
    connect(node, &QzenProjectNodeDocument::documentNodeChanged, this, &QzenProjectModel::documentNodeChanged);
}

void QzenProjectModel::removeChild(QzenProjectNode* folder, QzenProjectNode* node)
{
    const int row = folder->m_children.indexOf(node);
    // A node that is not in this folder, or null, leaves the tree untouched.
    if (row < 0)
        return;
    beginRemoveRows(nodeIndex(folder), row, row);
    folder->m_children.removeAll(node);
    node->m_parentNode = nullptr;
    endRemoveRows();
}

void QzenProjectModel::removeServer(QzenProjectNodeServer* node)
{
    if (!node)
        return;
    {
        // The id goes before the row does. Look-ups hold the same lock, so after this block none
        // is still reading the node through the hash, and later ones get null. An entry that maps
        // the id to another node stays.
        QMutexLocker lock(&m_serversLock);
        auto it = m_serversById.find(node->projectServerId());
        if (it != m_serversById.end() && it.value() == node)
            m_serversById.erase(it);
    }
    removeChild(m_servers, node);
}

QList<QzenProjectNodeServer*> QzenProjectModel::takeServers()
{
    QList<QzenProjectNodeServer*> taken;
    // Without servers the range below would be 0 to -1, which beginRemoveRows() does not accept.
    if (m_servers->m_children.isEmpty())
        return taken;
    {
        QMutexLocker lock(&m_serversLock);
        m_serversById.clear();
    }
    // One removal covers all rows, 0 to 2 for three servers, so views update once instead of once
    // per server.
    beginRemoveRows(nodeIndex(m_servers), 0, m_servers->m_children.size() - 1);
    for (QzenProjectNode* node : qAsConst(m_servers->m_children)) {
        node->m_parentNode = nullptr;
        if (auto* server = qobject_cast<QzenProjectNodeServer*>(node))
            taken.append(server);
    }
    // Only the pointers are dropped; the nodes live on in the returned list.
    m_servers->m_children.clear();
    endRemoveRows();
    return taken;
}

void QzenProjectModel::removeDocument(QzenProjectNodeDocument* node)
{
    removeChild(m_documents, node);
}

QzenProjectNodeServer* QzenProjectModel::findServer(unsigned int projectServerId) const
{
    QMutexLocker lock(&m_serversLock);
    return m_serversById.value(projectServerId, nullptr);
}

UaClientSdk::UaSession* QzenProjectModel::session(unsigned int projectServerId) const
{
    // A listed server's session is set for the node's life, which ends only after its removal.
    QMutexLocker lock(&m_serversLock);
    QzenProjectNodeServer* server = m_serversById.value(projectServerId, nullptr);
    return server ? server->session() : nullptr;
}

std::shared_ptr<void> QzenProjectModel::useSession(unsigned int projectServerId, UaClientSdk::UaSession** session) const
{
    // Under the lock: the server cannot leave the list, let alone retire its session, meanwhile.
    QMutexLocker lock(&m_serversLock);
    QzenProjectNodeServer* server = m_serversById.value(projectServerId, nullptr);
    UaClientSdk::UaSession* found = server ? server->session() : nullptr;
    // The caller may pass null if it wants only the use. Otherwise the pointer is always written,
    // with null for an unknown id.
    if (session)
        *session = found;
    return Qzen::useSession(found);
}

std::shared_ptr<QzenTypeCache> QzenProjectModel::typeCache(unsigned int projectServerId) const
{
    // Under the lock: a listed server is not being deleted.
    QMutexLocker lock(&m_serversLock);
    QzenProjectNodeServer* server = m_serversById.value(projectServerId, nullptr);
    return server ? server->typeCacheShare() : nullptr;
}

QzenProjectNodeDocument* QzenProjectModel::findDocument(const QString& name) const
{
    for (QzenProjectNode* node : m_documents->m_children) {
        // The comparison is exact, including case.
        if (node->name() == name)
            return qobject_cast<QzenProjectNodeDocument*>(node);
    }
    return nullptr;
}

QModelIndex QzenProjectModel::nodeIndex(QzenProjectNode* node) const
{
    if (!node)
        return QModelIndex();
    // The row is searched among the siblings on each call, so the cost grows with their number.
    // The third server gives row 2 and the same pointer as index(), which makes both indexes
    // equal.
    const int row = node->row();
    return row < 0 ? QModelIndex() : createIndex(row, 0, node);
}

void QzenProjectModel::sltNodeChanged(QzenProjectNode* node)
{
    const QModelIndex index = nodeIndex(node);
    // Without a list of roles views take all as changed and read name, icon and tool tip again.
    if (index.isValid())
        emit dataChanged(index, index);
}
