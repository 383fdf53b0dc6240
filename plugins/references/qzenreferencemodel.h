// The reference window's table: one row per reference of a node ("Reference", "Target
// DisplayName"), and the job that browses a node for it on a worker thread.
#pragma once

#include <app/qzenjobpool.h>
#include <uabase/uanodeid.h>

#include <opcua_types.h>

#include <QAbstractTableModel>
#include <QStringList>
#include <QList>
#include <QMetaType>
#include <QPointer>

class QzenApplicationInterface;

struct ReferenceRow {
    QString referenceName;
    QString targetName;
    UaNodeId referenceTypeId;
    // The target in the server's own namespace table; null when it cannot be resolved there.
    UaNodeId targetId;
    // As the server sent them: a target on another server (index > 0) cannot be followed here.
    QString targetNamespaceUri;
    quint32 targetServerIndex = 0;
    int targetNodeClass = 0;
    QString toolTip;
};
Q_DECLARE_METATYPE(QList<ReferenceRow>)

class QzenReferenceModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Roles { IdRole = 32, NodeClassRole = 33 };

    explicit QzenReferenceModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const ReferenceRow& row(int i) const { return m_rows.at(i); }
    // Counts the clears: a browse queued before the last one hands back nothing.
    quint64 clears() const { return m_clears; }
    // The server and node whose references the rows are (a null node when there are none).
    quint32 shownServer() const { return m_shownServer; }
    UaNodeId shownNode() const { return m_shownNode; }
    // The number of the browse whose rows these are; 0 for none (cleared).
    quint64 browse() const { return m_browse; }

public slots:
    void setReferences(const QList<ReferenceRow>& rows, quint32 serverId = 0, const UaNodeId& nodeId = UaNodeId(),
        quint64 browse = 0);
    void clear();

private:
    QList<ReferenceRow> m_rows;
    quint32 m_shownServer = 0;
    UaNodeId m_shownNode;
    quint64 m_clears = 0;
    quint64 m_browse = 0;
};

// Browses one node (Browse, then BrowseNext up to the setting's cap, qzenBrowseAll) and hands the
// rows to the model, queued.
class QzenBrowseJob : public QzenJob
{
public:
    QzenBrowseJob(QzenApplicationInterface* app, quint32 serverId, const UaNodeId& nodeId, int referenceTypeId,
        int direction, QzenReferenceModel* model);
    void execute() override;
    // Handed to the model with the rows: the window tells its browses apart by it.
    void setBrowse(quint64 browse) { m_browse = browse; }

    static QString nodeClassName(int nodeClass);

    // One row from a reference description; the target's namespace URI is resolved in the
    // server's namespace table.
    ReferenceRow describe(const OpcUa_ReferenceDescription& reference, const QStringList& namespaces) const;

private:
    QzenApplicationInterface* m_app;
    quint32 m_serverId;
    UaNodeId m_nodeId;
    int m_referenceTypeId;
    int m_direction;
    QPointer<QzenReferenceModel> m_model;
    quint64 m_clears = 0;
    quint64 m_browse = 0;
};
