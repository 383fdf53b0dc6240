// The parameters of a DI topology element or functional group as an editable table: display name,
// value and description. Reading and writing run on a worker; results arrive queued.
#pragma once

#include "qzendevicesworker.h"

#include <uabase/uadatavalue.h>
#include <uabase/uanodeid.h>

#include <QAbstractTableModel>
#include <QVector>

class QzenApplicationInterface;

class QzenParametersModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Row {
        QString displayName;
        UaNodeId nodeId;
        UaDataValue value;
        QString description;
        quint8 accessLevel = 0;
        UaNodeId dataType;
        int valueRank = -2;
        bool modified = false;
    };

    // Starts reading the parameters of `nodeId` (its variables) at once.
    // worker: the document's (outlives the model), or null for one of the model's own.
    QzenParametersModel(QzenApplicationInterface* application, const UaNodeId& nodeId, quint32 projectServerId,
        QObject* parent = nullptr, QzenWorker* worker = nullptr);
    ~QzenParametersModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Writes the modified rows in one Write; applyFinished tells the outcome. On success the rows
    // are read again; on any failure every edit and its mark stay. While the Write runs the values
    // take no edits and a second apply is ignored.
    void applyChanges();
    bool isApplying() const { return m_applying; }
    // Drops the edits and reads everything again; a failed read keeps the rows and their edits.
    void revertChanges();
    UaNodeId nodeId() const { return m_nodeId; }
    quint32 projectServerId() const { return m_serverId; }

    bool hasChanges() const;
    bool isModified(int row) const { return row >= 0 && row < m_rows.size() && m_rows.at(row).modified; }
    // Nothing posted to the worker is left to run or to show (with the document's worker: of any
    // part of the document).
    bool idle() const { return m_worker->pending() == 0; }

signals:
    void loaded();
    void applyFinished(bool success);

private:
    void reload();
    void setRows(const QVector<Row>& rows);
    void finishApply(bool success);

    QVector<Row> m_rows;
    QzenApplicationInterface* m_application;
    UaNodeId m_nodeId;
    quint32 m_serverId;
    quint64 m_generation = 0;
    bool m_applying = false;
    // A read runs whose rows will replace the shown ones: edits would be lost, so none are taken.
    bool m_reading = false;
    QzenDevicesWorkerRef m_worker;
};
