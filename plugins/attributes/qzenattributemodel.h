// The attribute window's model: every attribute of one node as a two-column tree ("Attribute",
// "Value"). It is filled from the result of one Read of all attributes of the node, checks each
// value against the type the attribute must have, and writes edited values back.
#pragma once

#include <opcua_builtintypes.h>
#include <uabase/uadatavalue.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>

#include <QAbstractItemModel>
#include <QMetaType>
#include <QSet>
#include <QList>
#include <QString>
#include <vector>

Q_DECLARE_METATYPE(UaDataValue)
Q_DECLARE_METATYPE(QList<UaDataValue>)

class QzenApplicationInterface;
class UaDataTypeDictionary;
class UaExpandedNodeId;
class UaOptionSetDefinition;

// The value behind one attribute row.
struct AttributeRecord {
    UaVariant value;
    OpcUa_UInt32 attributeId = 0;
    OpcUa_StatusCode status = 0;
    bool optional = false;
};

// One row of the tree. The parent owns its children; an item owns its record.
class AttributeTreeItem
{
public:
    AttributeTreeItem(const QString& name, AttributeTreeItem* parent);
    ~AttributeTreeItem();
    AttributeTreeItem(const AttributeTreeItem&) = delete;
    AttributeTreeItem& operator=(const AttributeTreeItem&) = delete;

    int row() const;
    AttributeRecord* ensureRecord();
    // The own record or that of the nearest ancestor; null when none has one.
    const AttributeRecord* nearestRecord() const;
    void clearChildren();

    AttributeTreeItem* parent;
    QString name;
    QString valueText;
    std::vector<AttributeTreeItem*> children;
    AttributeRecord* record = nullptr;
    bool absent = false;
    bool editable = true;
};

class QzenAttributeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The value-cell roles the item delegate reads (the variant model's numbering).
    enum Roles { ValueRole = 32, TypeCacheRole = 33, DataTypeRole = 35, ArrayFormRole = 37 };

    explicit QzenAttributeModel(QzenApplicationInterface* app, QObject* parent = nullptr);
    ~QzenAttributeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Takes an edited value (role 2: text, role 32: a UaVariant) and asks for its Write with
    // writeRequested; an unchanged value asks for nothing. False when nothing is to be written.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Writes asked for with writeRequested end with writeEnded, whatever their outcome. Until a read
    // queued after they all ended shows the node, an edit of a written attribute is sent even when it
    // matches the value on show: the server may hold the written value already.
    void writeEnded() { ++m_writesEnded; }
    // An attribute of the shown node was written and not read back since.
    bool hasUnreadWrites() const { return !m_unread.isEmpty(); }
    // Taken when a read is queued and handed to setReadResult with its result.
    qint64 readMark() const { return m_writesEnded == m_writesAsked ? qint64(m_writesAsked) : -1; }

    // The definitions of structured values come from here; without one, from the server's session.
    void setDictionary(UaDataTypeDictionary* dictionary) { m_dictionary = dictionary; }
    bool showsUtcTimestamps() const { return m_showUtc; }
    quint32 serverId() const { return m_serverId; }
    UaNodeId nodeId() const { return m_nodeId; }
    int nodeClass() const { return m_nodeClass; }
    UaNodeId dataTypeId() const { return m_dataTypeId; }

    static QString attributeName(int attributeId);
    static QString nodeClassName(int nodeClass);
    static QString valueRankText(OpcUa_Int32 valueRank);
    // Names of the set bits of an attribute bit mask (12, 17, 18, 26, 27), ", "-joined, "None" for none.
    static QString bitsText(int attributeId, OpcUa_UInt32 bits);
    static QString permissionsText(OpcUa_UInt32 bits);

    // The value formatter: one item (with children) under parent (the root when null).
    AttributeTreeItem* addValueItem(const QString& name, const UaVariant& value, AttributeTreeItem* parent,
        const UaNodeId& dataTypeId, const UaEnumDefinition& enumDefinition);
    AttributeTreeItem* addNodeIdItem(const QString& name, const UaNodeId& nodeId, AttributeTreeItem* parent);
    AttributeTreeItem* addExpandedNodeIdItem(const QString& name, const OpcUa_ExpandedNodeId& nodeId,
        AttributeTreeItem* parent);
    AttributeTreeItem* addStatusCodeItem(const QString& name, OpcUa_StatusCode code, AttributeTreeItem* parent);
    AttributeTreeItem* addDataValueItem(const QString& name, const OpcUa_DataValue& value, AttributeTreeItem* parent,
        const UaNodeId& dataTypeId);
    AttributeTreeItem* addExtensionObjectItem(const QString& name, const OpcUa_ExtensionObject& object,
        AttributeTreeItem* parent);

    // One attribute of the shown node is to be written with this value (the whole attribute).
    Q_SIGNAL void writeRequested(quint32 serverId, const UaNodeId& nodeId, int nodeClass, int attributeId,
        const UaVariant& value);

    // Counts the clears: a read queued before the last one shows nothing.
    quint64 clears() const { return m_clears; }

public slots:
    // Replaces all rows by a read result: values[k] belongs to attributeIds[k].
    // readMark: readMark() when the read was queued.
    void setReadResult(quint32 serverId, const UaNodeId& nodeId, int nodeClass,
        const QList<int>& attributeIds, const QList<UaDataValue>& values, qint64 readMark = 0);
    void clear();

private:
    AttributeTreeItem* item(const QModelIndex& index) const;
    AttributeTreeItem* newItem(const QString& name, AttributeTreeItem* parent, const QString& text = QString());
    // An option set value: one child per named bit; greyInvalid greys bits the value marks invalid.
    AttributeTreeItem* addOptionSetItem(const QString& name, const UaVariant& value,
        const UaOptionSetDefinition& definition, AttributeTreeItem* parent, bool greyInvalid);
    AttributeTreeItem* addScalarItem(const QString& name, const UaVariant& value, AttributeTreeItem* parent,
        const UaNodeId& dataTypeId, const UaEnumDefinition& enumDefinition, bool element);
    // Checks an attribute value; an empty text when it is acceptable, else the error row's text.
    QString checkValue(int attributeId, const UaVariant& value, OpcUa_Int32 valueRankSoFar) const;
    void addAttributeRow(int attributeId, const OpcUa_DataValue& value, OpcUa_Int32* valueRankSoFar);
    QString dateTimeText(const OpcUa_DateTime& value, bool localForm) const;
    UaDataTypeDictionary* dictionary() const;
    // The built-in type the edited attribute is written as; 0 when unknown.
    int targetType(const AttributeRecord& record) const;
    static QString editText(const AttributeRecord& record, const QString& shown);

    QzenApplicationInterface* m_app;
    UaDataTypeDictionary* m_dictionary = nullptr;
    QString m_dateTimeFormat;
    bool m_showUtc = false;
    quint32 m_serverId = quint32(-1);
    quint64 m_clears = 0;
    AttributeTreeItem* m_root;
    UaNodeId m_nodeId;
    int m_nodeClass = 0;
    UaNodeId m_dataTypeId;
    quint64 m_writesAsked = 0;
    quint64 m_writesEnded = 0;
    // Attributes of the shown node written since a read that could show them.
    QSet<int> m_unread;
};
