// Every configuration key of the application: key, value, default, optional range and description.
// Owned by the GUI thread; other threads may read values (value/valueOf) but never change the model:
// their writes and first registrations are handed to the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QMap>
#include <QPair>
#include <QReadWriteLock>
#include <QVariant>
#include <QVector>

struct QzenSettingsEntry
{
    QString key;
    QVariant value;
    QVariant defaultValue;
};

class QzenSettingsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit QzenSettingsModel(QObject* parent = nullptr);
    ~QzenSettingsModel() override;

    // The key's value; a new key is added with defaultValue (clamped) as its value. A non-null
    // default becomes the key's default. Off the GUI thread nothing changes at once: the value of a
    // known key, else defaultValue, is returned and the registration follows on the GUI thread.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant());
    // Stores value clamped to the key's range; adds a row for a new key.
    void setValue(const QString& key, const QVariant& value);
    void setDescription(const QString& key, const QString& text);
    void setRange(const QString& key, double minimum, double maximum);
    void setStackSettingsEditable(bool editable);
    // For a number past the range of type (int or unsigned int): that type's nearest bound, which a
    // plain conversion would wrap round. Null for anything else.
    static QVariant typeBound(const QVariant& value, int type);
    // What the editor of a value starts from: text (as the settings file gives every number and
    // switch) under a key whose default has another type is converted to that type, or is the
    // default when it does not convert. Anything else as it is.
    static QVariant editValue(const QVariant& value, const QVariant& defaultValue);

    QMap<QString, QVariant> changedValues() const;
    void applyChanges();
    void discardChanges();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

public slots:
    void sltResetValue(const QModelIndex& index);

private:
    bool onOwnThread() const;
    QVariant clamped(const QString& key, const QVariant& value) const;
    void setValueHere(const QString& key, const QVariant& value);
    QVariant valueHere(const QString& key, const QVariant& defaultValue);

    // Guards rows, key index and ranges against readers on other threads; the GUI thread takes it
    // for writing only (its own reads need no lock).
    mutable QReadWriteLock m_lock;
    QVector<QzenSettingsEntry> m_rows;
    QMap<QString, int> m_keyIndex;
    QMap<QString, QString> m_descriptions;
    QMap<QString, QPair<double, double>> m_ranges;
    QMap<int, QzenSettingsEntry> m_pending;
    bool m_stackSettingsEditable = true;
};
