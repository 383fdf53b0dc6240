// The nodes under test of a performance document: all of one server, read before each run.
#pragma once

#include "qzenperformancetypes.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzenworker.h>

#include <QAbstractItemModel>

class QSettings;
class QzenApplicationInterface;
namespace UaClientSdk {
class ServiceSettings;
class UaSession;
} // namespace UaClientSdk

class QzenNodeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    QzenNodeModel(QzenApplicationInterface* application, QObject* parent = nullptr);
    ~QzenNodeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void addNodes(int projectServerId, const QList<UaNodeId>& nodeIds);
    // Applies a namespace change of the server. While a run holds the records (locked), the change
    // waits and is applied when the lock is released.
    void remapNamespaces(const NamespaceMap& map);
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }
    // Off from a run's start to its end: the nodes a recursive drop finds later are not added.
    void setAcceptingNodes(bool accepting) { m_accepting = accepting; }
    void saveNodes(QSettings* settings) const;
    void restoreNodes(QSettings* settings, const QMap<quint32, quint32>& serverMap);
    int serverId() const { return m_serverId; }
    const QVector<QzenPerformanceNode*>& nodes() const { return m_nodes; }
    // Waits until the reads and browses posted so far have ended (bounded by the call time-out);
    // their results are applied by the event loop later.
    void waitForWorker();
    // Before the server's session is deleted: its waiting reads and browses are dropped, the
    // running one ends (bounded by the call time-out); what was on its way is forgotten.
    void drain(unsigned int projectServerId);
    // Whether a refresh or a recursive drop is still on its way (for the document and tests).
    bool isBusy() const { return m_worker.pending() > 0; }
    // Refreshes are numbered from 1 as they begin: the last one begun, and the one whose
    // sigRefreshFinished is being (or was last) emitted.
    quint64 lastRefresh() const { return m_refreshSerial; }
    quint64 finishedRefresh() const { return m_finishedRefresh; }
    // The service result of that refresh's value read: Good when its values were applied or there
    // was nothing to read.
    quint32 finishedRefreshStatus() const { return m_finishedRefreshStatus; }

signals:
    void sigNodeCountChanged(int count);
    // A refresh ended: its results were applied, or dropped because the list changed server.
    void sigRefreshFinished();
    // The nodes collected below a dropped object were added (or nothing was found).
    void sigDropFinished();

public slots:
    // Reads Value and UserAccessLevel of every node on the model's worker; the results are applied
    // on the GUI thread to the rows that still hold the same node of the same server. Nodes whose
    // value cannot be read leave.
    void sltRefreshValues();

private:
    struct ReadResult;
    void applyRead(int serverId, const QVector<UaNodeId>& ids, const ReadResult& result);
    void applyRemap(const NamespaceMap& map);
    void addChildrenOf(int serverId, const UaNodeId& object);

    QzenApplicationInterface* m_pApplication;
    QVector<QzenPerformanceNode*> m_nodes;
    int m_serverId = -1;
    bool m_locked = false;
    bool m_accepting = true;
    quint64 m_refreshSerial = 0;
    quint64 m_finishedRefresh = 0;
    quint32 m_finishedRefreshStatus = 0;
    QList<NamespaceMap> m_pendingRemaps;
    QzenWorker m_worker;
};
