// The tree of monitored event notifiers: one root row per notifier, below it the notifier's copy
// of its server's event types and fields with check boxes. This part answers the view and turns
// clicks on check boxes into check states; the subscription side lives in QzenEventSubscription.
#pragma once

#include "qzeneventnode.h"

#include <QAbstractItemModel>
#include <QVector>

class QSettings;

class QzenMonitoredItemModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit QzenMonitoredItemModel(QObject* parent = nullptr);
    ~QzenMonitoredItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;

    // Takes the notifier over and appends it as the last root row.
    void appendNotifier(QzenEventNodeMonitored* notifier);
    const QVector<QzenEventNodeMonitored*>& notifiers() const { return m_notifiers; }
    QzenEventNodeMonitored* notifierForId(quint32 notifierId) const;
    void saveSettings(QSettings* settings) const;
    // Announces a changed item (dataChanged with the item's index).
    void emitItemChanged(QzenEventNode* item);
    QModelIndex indexOf(QzenEventNode* item) const;

signals:
    void eventFieldsChanged();

private:
    QVector<QzenEventNodeMonitored*> m_notifiers; // owned, in row order
};
