// The alarm list: one row per condition of a server plus one per branch, fed by batches of
// events, following condition-refresh brackets per notifier. GUI thread only: the batches arrive
// by queued connection, and the condition methods work on copies of the rows.
#pragma once

#include "qzenevent.h"

#include <app/qzenconnectionstatus.h>

#include <QAbstractItemModel>
#include <QPair>
#include <QVector>

#include <functional>

class QzenApplicationInterface;
class QzenEventNodeMonitored;

class QzenAlarmModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum { ColumnCount = 9 };

    QzenAlarmModel(QzenApplicationInterface* app, bool showDate, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    quint32 projectServerId(int row) const;
    EventFieldMap eventFields(int row) const;
    UaVariant conditionId(int row) const;
    UaVariant eventId(int row) const;
    const QVector<QzenEvent>& rows() const { return m_rows; }
    void setRowSelected(int row, bool selected);
    void removeServerRows(quint32 projectServerId);
    void sessionStatusChanged(quint32 projectServerId, QzenConnectionStatus status);
    bool showRetainIfFalse() const { return m_showRetainIfFalse; }
    QString timeFormat() const { return m_timeFormat; }

public slots:
    void clear();
    void sltNewEvents(const QList<QzenEvent>& events);
    void sltRemoveItem(QzenEventNodeMonitored* notifier);
    void sltShowRetainIfFalse(bool show);

private:
    void takeEvent(const QzenEvent& event);
    void removeRowsWhere(const std::function<bool(const QzenEvent&)>& match);
    QVariant valueText(const UaVariant& value) const;
    QVariant fieldText(const QzenEvent& event, const QString& path) const;

    QzenApplicationInterface* m_app;
    bool m_showUtc;
    QString m_timeFormat;
    bool m_showRetainIfFalse = false;
    // The identity of each row, parallel to m_rows, so that a scan compares numbers first.
    struct RowKey
    {
        quint32 serverId;
        uint conditionHash;
        UaNodeId condition;
        UaNodeId branch; // null for the condition itself
    };
    static RowKey keyOf(quint32 serverId, const UaNodeId& condition, const UaNodeId& branch);

    QVector<QzenEvent> m_rows;
    QVector<RowKey> m_keys;
    // (server, notifier) pairs inside a refresh bracket; a pair may occur more than once.
    QList<QPair<quint32, quint32>> m_refreshingNotifiers;
};
