// The value table of one trend item: source and server timestamp, value and status of every
// history value read, one row each.
#pragma once

#include <uabase/uaarraytemplates.h>
#include <uabase/uadatavalue.h>
#include <uabase/uadatetime.h>

#include <QAbstractItemModel>

#include <vector>

class QzenApplicationInterface;

class QzenNonNumericModel : public QAbstractItemModel
{
public:
    // Value texts longer than this are cut in the cell and shown whole in its tool tip.
    static constexpr int MaxShownText = 256;

    explicit QzenNonNumericModel(QObject* parent = nullptr);

    // Replaces all rows with copies of the values, arrays in order.
    void setValues(const std::vector<UaDataValues>& values);
    void setValues(const QList<const UaDataValues*>& values);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QString timeText(const UaDateTime& time) const;

    QzenApplicationInterface* m_app;
    std::vector<UaDataValue> m_rows;
    bool m_showUtcTimestamps;
};
