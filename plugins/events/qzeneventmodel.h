// The event log: one row per received event, newest at the bottom, trimmed to a maximum.
#pragma once

#include "qzenevent.h"

#include <QAbstractItemModel>
#include <QVector>

class QzenApplicationInterface;

class QzenEventModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum { ColumnCount = 9 };

    QzenEventModel(QzenApplicationInterface* app, bool showDate, QObject* parent = nullptr);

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

private:
    QVariant valueText(const UaVariant& value) const;
    QVariant fieldText(const QzenEvent& event, const QString& path) const;
    static QVariant stateIcon(const QzenEvent& event, const QString& path);

    QzenApplicationInterface* m_app;
    bool m_showUtc;
    QString m_timeFormat;
    QVector<QzenEvent> m_rows;
    quint32 m_maxEntries;
};
