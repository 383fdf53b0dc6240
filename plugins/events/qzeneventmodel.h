// The event log: one row per received event, newest at the bottom, trimmed to a maximum. The names
// of the event types are read on the worker and kept; a cell shows its name once it arrived. A
// server's names are kept per namespace table: after a reconnect changed it, the same type id may
// stand for another type, so the events after it ask again and the rows before keep theirs.
#pragma once

#include "qzenevent.h"

#include <uabase/uanodeid.h>

#include <QAbstractItemModel>
#include <QMap>
#include <QPair>
#include <QVector>

class QzenApplicationInterface;
class QzenWorker;

class QzenEventModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum { ColumnCount = 9 };

    // worker: reads the names of the event types (none without it).
    QzenEventModel(
        QzenApplicationInterface* app, bool showDate, QObject* parent = nullptr, QzenWorker* worker = nullptr);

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
    void setRowSelected(int row, bool selected);
    quint32 maxEntries() const { return m_maxEntries; }
    QString timeFormat() const { return m_timeFormat; }

public slots:
    void clear();
    void sltNewEvents(const QList<QzenEvent>& events);
    // The server's namespace table changed (a reconnect): later events' type names are read again.
    void namespacesChanged(quint32 serverId);

private:
    QVariant valueText(const UaVariant& value) const;
    QVariant fieldText(const QzenEvent& event, const QString& path) const;
    static QVariant stateIcon(const QzenEvent& event, const QString& path);
    // Server, namespace table generation, type id.
    struct TypeKey {
        quint32 serverId = 0;
        quint32 generation = 0;
        UaNodeId typeId;
        bool operator<(const TypeKey& other) const;
    };
    // The type of the event in the row; false when its field holds no node id.
    bool typeKey(int row, TypeKey* key) const;
    // Asks the worker for the names of the types of the rows from firstRow on not known or asked for yet.
    void requestTypeNames(int firstRow);
    // GUI thread: names of one server's types arrived (answered false: the read failed, ask again).
    void typeNamesArrived(quint32 serverId, quint32 generation, const QList<UaNodeId>& ids,
        const QStringList& names, bool answered);

    QzenApplicationInterface* m_app;
    bool m_showUtc;
    QString m_timeFormat;
    QVector<QzenEvent> m_rows;
    QVector<quint32> m_rowGenerations; // the namespace table generation each row arrived under
    QMap<quint32, quint32> m_generations; // per server, counts its namespace table changes
    quint32 m_maxEntries;
    QzenWorker* m_worker;
    QMap<TypeKey, QString> m_typeNames;
    QMap<TypeKey, bool> m_typeNamesAsked; // asked, not answered yet
};
