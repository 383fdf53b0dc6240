// The nodes under test of a performance document: all of one server, read before each run.
#pragma once

#include "qzenperformancetypes.h"

#include <app/qzenconnectionstatus.h>

#include <QAbstractItemModel>

class QSettings;
class QzenApplicationInterface;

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
    void saveNodes(QSettings* settings) const;
    void restoreNodes(QSettings* settings, const QMap<quint32, quint32>& serverMap);
    int serverId() const { return m_serverId; }
    const QVector<QzenPerformanceNode*>& nodes() const { return m_nodes; }

signals:
    void sigNodeCountChanged(int count);

public slots:
    // Reads Value and UserAccessLevel of every node; nodes whose value cannot be read leave.
    void sltRefreshValues();

private:
    void removeMarked(const QVector<bool>& marked);
    void applyRemap(const NamespaceMap& map);

    QzenApplicationInterface* m_pApplication;
    QVector<QzenPerformanceNode*> m_nodes;
    int m_serverId = -1;
    bool m_locked = false;
    QList<NamespaceMap> m_pendingRemaps;
};
