// The item model of a server's address space. Children are browsed the first time a view asks for
// them, on a worker thread; their rows arrive in batches at their final positions: children reached
// over HasOrderedComponent first in the server's order, then the others sorted by display name.
#pragma once

#include <functional>
#include <memory>

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QVector>

#include <app/qzenconnectionstatus.h>
#include <uabase/uanodeid.h>

class QComboBox;
class QzenProjectNode;
class QzenProjectNodeServer;
class QzenTypeCache;

namespace UaClientSdk {
class UaSession;
}

namespace qzenaddressspace {
struct BrowsedReference;
struct BrowseBatch;
class BrowseChannel;
} // namespace qzenaddressspace

class QzenAddressSpaceNode
{
public:
    enum Flag : quint8 {
        Fetched = 1,     // children browsed, or a property (never has children)
        Ordered = 2,     // reached over HasOrderedComponent or a subtype
        HasChildren = 4, // at least one child was added
        FolderType = 8,  // Object whose type definition is FolderType or a subtype
        PropertyType = 16 // Variable whose type definition is PropertyType or a subtype
    };

    QzenAddressSpaceNode() = default;
    virtual ~QzenAddressSpaceNode();
    QzenAddressSpaceNode(const QzenAddressSpaceNode&) = delete;
    QzenAddressSpaceNode& operator=(const QzenAddressSpaceNode&) = delete;

    // The icon by node class and type, decided when the node was browsed.
    virtual QIcon icon() const;
    // The resource of that icon, empty for none.
    QString iconResource() const;

    QString displayName;
    UaNodeId nodeId;
    UaNodeId typeDefinitionId;
    qint32 nodeClass = 0;
    QzenAddressSpaceNode* parent = nullptr;
    quint8 flags = 0;
    int row = 0; // position among the parent's children
    quint32 pendingBrowse = 0; // id of the running browse of the children, 0 for none
    QVector<QzenAddressSpaceNode*> children;
    QMap<UaNodeId, QzenAddressSpaceNode*> childMap;
    QzenProjectNodeServer* serverNode = nullptr;
};

Q_DECLARE_METATYPE(QzenAddressSpaceNode*)

class QzenAddressSpaceModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The server's tree from the RootFolder over HierarchicalReferences; a combo box chooses the
    // namespace shown in bold.
    QzenAddressSpaceModel(QzenProjectNodeServer* serverNode, QComboBox* highlightCombo, QObject* parent = nullptr);
    // The tree below startNodeId over referenceTypeId (subtypes included).
    QzenAddressSpaceModel(QzenProjectNodeServer* serverNode, const UaNodeId& startNodeId,
        const UaNodeId& referenceTypeId, int nodeClassMask, int resultMask, QObject* parent = nullptr,
        QzenTypeCache* typeCache = nullptr);
    // The hierarchy below startNodeId over a session of one's own (no server node): for tools and tests.
    QzenAddressSpaceModel(UaClientSdk::UaSession* session, int projectServerId, const UaNodeId& startNodeId,
        QObject* parent = nullptr);
    ~QzenAddressSpaceModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // Starts the browse of the node's children (nothing while one runs). Rows follow in batches.
    void browseChildren(QzenAddressSpaceNode* node);
    // Forgets and browses again the children of the node at the index.
    void refreshNode(const QModelIndex& index);
    // A reference of the node was added or deleted (verb bits 4 and 8): every loaded occurrence is
    // refreshed, the root (the start node) included.
    void handleModelChange(const UaNodeId& affectedNode, quint8 verb);

    // The index of a node: among the loaded nodes, else along its inverse hierarchical path from the
    // RootFolder (browsing the way down). Waits for the browses while handling events.
    QModelIndex indexForNodeId(const UaNodeId& nodeId);
    // Node ids and display names of the descendants of startNodeId whose class matches the mask,
    // level by level, within "General.MaxRecursiveChildNodes".
    void collectChildNodes(const UaNodeId& startNodeId, int nodeClassMask, QList<UaNodeId>& nodeIds,
        QStringList& displayNames);

    QzenAddressSpaceNode* nodeFromIndex(const QModelIndex& index) const;
    QModelIndex indexFromNode(QzenAddressSpaceNode* node) const;
    // True while a browse of this model runs.
    bool isBrowsing() const { return !m_pending.isEmpty(); }
    int highlightNamespace() const { return m_highlightNamespace; }

signals:
    // A browse of the node's children ended (ok false: the Browse failed).
    void browseFinished(QzenAddressSpaceNode* node, bool ok);

public slots:
    void sltSetHighlightNamespace(int comboIndex);
    void sltServerNodeChanged(QzenProjectNode* node, QWidget* widget, QzenConnectionStatus status,
        unsigned int projectServerId);

private:
    friend class qzenaddressspace::BrowseChannel;
    void init(const UaNodeId& referenceTypeId, int nodeClassMask, int resultMask);
    void fillHighlightCombo(bool withNamespaces);
    // Queues a batch from a worker. The queue is applied at most every few tens of milliseconds (pages
    // of one browse that wait together are merged at once) in slices of limited time.
    void applyBatch(const qzenaddressspace::BrowseBatch& batch);
    void drainBatches();
    void applyOne(const qzenaddressspace::BrowseBatch& batch);
    void addChildNodes(QzenAddressSpaceNode* parent, const QList<qzenaddressspace::BrowsedReference>& references);
    void insertRun(QzenAddressSpaceNode* parent, int position, const QList<QzenAddressSpaceNode*>& nodes);
    // Merges the sorted new children from firstNew on into the sorted ones from firstSorted on.
    void sortIntoPlace(QzenAddressSpaceNode* parent, int firstSorted, int firstNew);
    void forgetPending(QzenAddressSpaceNode* node);
    void removeChildren(QzenAddressSpaceNode* node);
    void removeChildRows(QzenAddressSpaceNode* node);
    void refreshMatching(QzenAddressSpaceNode* node, const UaNodeId& affectedNode);
    // True when the node hangs below the root (not a detached start node of a collection).
    bool isAttached(const QzenAddressSpaceNode* node) const;
    void emitHighlightChanges(QzenAddressSpaceNode* node, int oldValue, int newValue);
    // Browses the node's children unless fetched and waits for the end of that browse.
    // False when the tree was refreshed meanwhile (the node may be gone) or the browse did not end
    // within browseWaitMs().
    bool fetchAndWait(QzenAddressSpaceNode* node);
    // One collection; false when a browse failed to end or the tree was refreshed meanwhile.
    bool collectOnce(const UaNodeId& startNodeId, int nodeClassMask, QList<UaNodeId>& nodeIds,
        QStringList& displayNames);
    // Runs an event loop (without user input) until the condition holds or timeoutMs passed (false).
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
    // How long a lookup waits for one browse: twice "General.BrowseTimeout" (a browse and its
    // continuation); a browse still running then goes on and arrives as any other.
    int browseWaitMs() const;
    void log(int level, const QString& text) const;
    // Names the start node of a subtree from the type cache; a name not yet known follows when the
    // cache's worker read it.
    void nameRoot(const UaNodeId& startNodeId);

    QzenProjectNodeServer* m_serverNode = nullptr;
    QComboBox* m_highlightCombo = nullptr;
    int m_highlightNamespace = -1;
    UaClientSdk::UaSession* m_session = nullptr;
    int m_projectServerId = -1;
    UaNodeId m_referenceTypeId;
    int m_nodeClassMask = 0;
    int m_resultMask = 63;
    QzenAddressSpaceNode* m_root = nullptr;
    QHash<quint32, QzenAddressSpaceNode*> m_pending;
    QSet<quint32> m_refreshes; // browses whose answer replaces the rows shown meanwhile
    QList<qzenaddressspace::BrowseBatch>* m_queue = nullptr;
    bool m_drainScheduled = false;
    QElapsedTimer m_sinceDrain;
    QMap<UaNodeId, QIcon> m_serverIcons;
    quint64 m_removals = 0; // counts removals of rows, so waits notice a refreshed tree
    quint32 m_nextRequest = 0;
    QSharedPointer<qzenaddressspace::BrowseChannel> m_channel;
    // The server node's type cache, or one of the model's own (a model over its own session).
    QzenTypeCache* m_typeCache = nullptr;
    std::shared_ptr<QzenTypeCache> m_ownTypeCache;
};
