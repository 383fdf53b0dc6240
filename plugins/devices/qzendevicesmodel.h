// The tree of one server's DI DeviceSet: topology elements (devices among them), functional groups
// and configurable objects, filled one level at a time on a worker thread.
#pragma once

#include "qzendeviceslog.h"
#include "qzendevicesworker.h"

#include <uabase/uanodeid.h>

#include <QAbstractItemModel>
#include <QHash>
#include <QVector>

#include <memory>

class QzenApplicationInterface;

class QzenDevicesModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum ItemKind { Folder = 0, TopologyElement = 1, FunctionalGroup = 2, ConfigurableObject = 3 };

    // A found child, as the worker hands it to the model.
    struct Child {
        QString displayName;
        UaNodeId nodeId;
        int kind = Folder;
        int typeId = 0;
        bool ordered = false;
    };

    // The kinds cache outlives the model (it belongs to the plug-in) and is shared by its models.
    // worker: the document's (outlives the model), or null for one of the model's own.
    QzenDevicesModel(QzenApplicationInterface* application, QzenDevicesTypeKinds* kinds, quint32 projectServerId,
        quint16 diNamespaceIndex, quint16 configNamespaceIndex, QObject* parent = nullptr,
        QzenWorker* worker = nullptr);
    ~QzenDevicesModel() override;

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

    // Reads the item's children again (or for the first time) on the worker; results arrive queued.
    void browse(const QModelIndex& index);
    UaNodeId nodeId(const QModelIndex& index) const;
    int kind(const QModelIndex& index) const;
    int typeId(const QModelIndex& index) const;
    // Nothing posted to the worker is left to run or to show (with the document's worker: of any
    // part of the document).
    bool idle() const { return m_worker->pending() == 0; }

signals:
    void browseFinished();

private:
    struct Node {
        Node* parent = nullptr;
        QVector<Node*> children;
        QString displayName;
        UaNodeId nodeId;
        int kind = Folder;
        int typeId = 0;
        bool browsed = false;
        // Held by the browse in flight until its result was shown or dropped (with the session's
        // change, the server's drain or the worker's close, when nothing tells the model).
        std::weak_ptr<void> browse;
        // Asked again while a browse ran: that answer may be older than the request, so one more
        // browse follows it and only that one is shown.
        bool browseAgain = false;
        quint64 serial = 0;
        bool browsing() const { return !browse.expired(); }
    };

    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(Node* node) const;
    Node* makeNode(Node* parent, const Child& child);
    void deleteTree(Node* node);
    void applyBrowse(quint64 serial, bool ok, const QVector<Child>& children);

    QzenApplicationInterface* m_application;
    QzenDevicesTypeKinds* m_kinds;
    quint32 m_serverId;
    quint16 m_diIndex;
    quint16 m_configIndex;
    Node* m_root;
    QHash<quint64, Node*> m_nodes;
    quint64 m_nextSerial = 1;
    QzenDevicesWorkerRef m_worker;
};
