// The fields of one selected event as a two-column tree (name, value); structured values unfold
// into sub-items, ExtensionObjects through the server's type dictionary. GUI thread only.
#pragma once

#include "qzenevent.h"

#include <uabase/uastructuredefinition.h>

#include <QAbstractItemModel>

class QzenApplicationInterface;
class QzenWorker;
class UaDataTypeDictionary;
class UaDateTime;
class UaExtensionObjectValue;
struct _OpcUa_NodeId;

struct QzenDetailsItem
{
    QzenDetailsItem(const QString& name, const QString& value, QzenDetailsItem* parent);
    ~QzenDetailsItem();
    QzenDetailsItem(const QzenDetailsItem&) = delete;
    QzenDetailsItem& operator=(const QzenDetailsItem&) = delete;

    QzenDetailsItem* parent;
    QString name;
    QString value;
    QList<QzenDetailsItem*> children; // owned
    bool dimmed = false;
};

class QzenDetailsModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // worker: reads the structure definitions a shown value needs and the type cache does not
    // know yet, then shows the event again (none without it).
    QzenDetailsModel(QzenApplicationInterface* app, bool showDate, QObject* parent = nullptr,
                     QzenWorker* worker = nullptr);
    ~QzenDetailsModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    quint32 projectServerId() const { return m_projectServerId; }
    // The item printer, public for tests: appends one item (and its sub-items) below parent
    // (the root when none).
    QzenDetailsItem* addValueItem(const QString& name, const UaVariant& value, QzenDetailsItem* parent = nullptr,
                                  const UaStructureDefinition& structure = UaStructureDefinition(),
                                  const UaEnumDefinition& enumeration = UaEnumDefinition(),
                                  const UaOptionSetDefinition& optionSet = UaOptionSetDefinition());

public slots:
    void sltSetEvent(const EventFieldMap& fields, uint projectServerId);

private:
    // Builds the tree of m_fields; asks the worker for definitions that were missing.
    void build();
    void readMissingDefinitions();
    QzenDetailsItem* itemOf(const QModelIndex& index) const;
    QzenDetailsItem* addScalarItem(const QString& name, const UaVariant& value, QzenDetailsItem* parent,
                                   const UaEnumDefinition& enumeration, const UaOptionSetDefinition& optionSet,
                                   bool element);
    QzenDetailsItem* addNodeIdItem(const QString& name, const _OpcUa_NodeId& id, QzenDetailsItem* parent);
    QzenDetailsItem* addDataValueItem(const QString& name, const UaVariant& value, QzenDetailsItem* parent);
    QzenDetailsItem* addExtensionObjectItem(const QString& name, const UaExtensionObjectValue& value,
                                            QzenDetailsItem* parent);
    QString timeText(const UaDateTime& time) const;
    UaDataTypeDictionary* dictionary() const;

    QzenApplicationInterface* m_app;
    QzenDetailsItem* m_root;
    quint32 m_projectServerId = 0xFFFFFFFFu;
    bool m_showUtc;
    QString m_timeFormat;
    int m_depth = 0; // nesting of structures being printed; bounded against hostile values
    QzenWorker* m_worker;
    EventFieldMap m_fields;         // the event shown
    quint64 m_shown = 0;            // counts the events shown; a read for an earlier one is dropped
    int m_readRounds = 0;           // definition reads for the event shown (nested types need more)
    QList<UaNodeId> m_missing;      // type ids the last build found no definition for
};
