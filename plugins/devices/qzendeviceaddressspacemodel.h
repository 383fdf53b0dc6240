// The gateway's address space below Objects, browsed lazily on a worker, from which the link
// editor's views drag nodes; dropping a node onto another announces a link between them.
#pragma once

#include "qzendevicesworker.h"

#include <uabase/uanodeid.h>

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QVector>

#include <map>
#include <memory>

class QzenApplicationInterface;

class QzenDeviceAddressSpaceNode
{
public:
    enum Flag : quint8 { Fetched = 1, HasChildren = 2 };

    QzenDeviceAddressSpaceNode() = default;
    virtual ~QzenDeviceAddressSpaceNode();
    virtual QIcon icon() const;
    virtual void sortChildren();

    QString displayName;
    UaNodeId nodeId;
    UaNodeId typeDefinition;
    quint32 nodeClass = 0;
    quint8 builtInType = 0;
    quint8 accessLevel = 0;
    QzenDeviceAddressSpaceNode* parent = nullptr;
    quint8 flags = 0;
    QList<QzenDeviceAddressSpaceNode*> children;
    std::map<UaNodeId, QzenDeviceAddressSpaceNode*> childIndex;
    quint64 browseSerial = 0; // of the browse in flight, 0 for none
    // Held by that browse until its result was shown or dropped (the session changed, the server
    // was drained): a serial whose browse has gone is stale.
    std::weak_ptr<void> browse;
    bool browsing() const { return browseSerial != 0 && !browse.expired(); }

private:
    QzenDeviceAddressSpaceNode(const QzenDeviceAddressSpaceNode&) = delete;
    QzenDeviceAddressSpaceNode& operator=(const QzenDeviceAddressSpaceNode&) = delete;
};

class QzenDeviceAddressSpaceModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // A child as the worker found it.
    struct Child {
        QString displayName;
        UaNodeId nodeId;
        UaNodeId typeDefinition;
        quint32 nodeClass = 0;
        quint8 builtInType = 0;
        quint8 accessLevel = 0;
    };

    // Nodes of the hidden namespaces never show; nodeClassMask goes to every Browse (0: all).
    // Without an application interface the process-wide one serves; without a worker (the
    // editor's, outliving the model) the model posts to one of its own.
    QzenDeviceAddressSpaceModel(quint32 projectServerId, const QVector<quint32>& hiddenNamespaces,
        quint32 nodeClassMask, QObject* parent = nullptr, QzenApplicationInterface* application = nullptr,
        QzenWorker* worker = nullptr);
    ~QzenDeviceAddressSpaceModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(
        const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // Drops the node's children and browses it again; an invalid index does nothing.
    void rebrowse(const QModelIndex& index);
    // Re-browses every node with this id when the verb has ReferenceAdded (4) or ReferenceDeleted (8).
    void serverModelChanged(const UaNodeId& nodeId, uchar verb);

    UaNodeId nodeId(const QModelIndex& index) const;
    QzenDeviceAddressSpaceNode* node(const QModelIndex& index) const;
    quint32 projectServerId() const { return m_serverId; }
    // Nothing posted to the worker is left to run or to show (with the editor's worker: of any part
    // of the editor).
    bool idle() const { return m_worker->pending() == 0; }

signals:
    void sigLinkCreated(const UaNodeId& source, const UaNodeId& target);
    // A browse result was applied to the tree.
    void browseFinished();

private:
    QModelIndex indexOf(QzenDeviceAddressSpaceNode* node, int column = 0) const;
    void browseNode(QzenDeviceAddressSpaceNode* node);
    void applyBrowse(quint64 serial, bool ok, const QVector<Child>& children);
    void clearChildren(QzenDeviceAddressSpaceNode* node);
    void forget(QzenDeviceAddressSpaceNode* node);
    void rebrowseMatching(QzenDeviceAddressSpaceNode* node, const UaNodeId& nodeId);

    QzenDeviceAddressSpaceNode* m_root;
    QzenApplicationInterface* m_application;
    quint32 m_serverId;
    QVector<quint32> m_hidden;
    quint32 m_nodeClassMask;
    quint64 m_nextSerial = 0;
    QHash<quint64, QzenDeviceAddressSpaceNode*> m_inFlight;
    QzenDevicesWorkerRef m_worker;
};
