// The variant tree model: one OPC UA value of any data type as a two-column tree ("Name",
// "Value"). Every row is a QzenVariantNode; the model is built from a value and its DataType
// and reads the value back from the tree.
#ifndef QZENVARIANTMODEL_H
#define QZENVARIANTMODEL_H

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <vector>

#include <uabase/uaarraytemplates.h>
#include <uabase/uadatatypedictionary.h>
#include <uabase/uadatavalue.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uagenericoptionsetvalue.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uanodeid.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uastructuredefinition.h>
#include <uabase/uavariant.h>
#include <uawidgets/qzendatatypesource.h>
#include <uawidgets/qzenmetatypes.h>

// Marker base of the item models that hold values of a server.
class QzenModelInterface
{
public:
    virtual ~QzenModelInterface() {}
};

class QzenVariantModel;
class QzenVariantNode;

class QzenDataChangeCallback
{
public:
    virtual ~QzenDataChangeCallback() {}
    virtual void valueChanged(QzenVariantNode* changedNode) = 0;
};

class QzenVariantNode
{
public:
    QzenVariantNode(const QString& name, QzenVariantNode* parent, QzenVariantModel* model = 0);
    virtual ~QzenVariantNode();
    virtual void setName(const QString& name) { this->name = name; }
    virtual void setCheckable(bool on) { checkable = on; }
    virtual void setEnabled(bool on);
    virtual void setDataTypeChangeable(bool on) { dataTypeChangeable = on; }
    virtual QString valueText() const = 0;
    virtual UaVariant value() const = 0;
    virtual UaNodeId dataTypeId() const = 0;

    int row() const;
    // Deletes all children (no model notification).
    void clear();
    // Whether the node hangs below its model's root (a node being built does not yet).
    bool isShown() const;

    QzenVariantNode* parent;
    std::vector<QzenVariantNode*> children;
    QzenVariantModel* model;
    QString name;
    bool checkable = false;
    bool enabled = true;
    bool dataTypeChangeable = false;
    QzenDataChangeCallback* dataChangeCallback = nullptr;

private:
    QzenVariantNode(const QzenVariantNode&) = delete;
    QzenVariantNode& operator=(const QzenVariantNode&) = delete;
};

class QzenVariantNodeValue : public QzenVariantNode, public QzenDataChangeCallback
{
public:
    enum ValueKind
    {
        None = 0,
        Scalar,
        Array,
        Matrix,
        Structure,
        StructureArray,
        Union,
        UnionArray,
        OptionSet,
        OptionSetArray,
        Error
    };

    using QzenVariantNode::QzenVariantNode;
    QString valueText() const override;
    UaVariant value() const override;
    UaNodeId dataTypeId() const override;
    // The switch field of a union changed: replaces the field node.
    void valueChanged(QzenVariantNode* changedNode) override;

    // Fills the node from a scalar, array or matrix of a built-in type.
    void buildValue(const UaVariant& value, QzenDataTypeSource* typeCache, const UaEnumDefinition& enumDefinition);
    // Fills the node with the default of the type: arrayKind 0 scalar, 1 empty array, 2 empty matrix.
    void buildDefaultValue(int arrayKind, int builtInType, const UaEnumDefinition& enumDefinition,
                           QzenDataTypeSource* typeCache);

    void buildStructure(const UaGenericStructureValue& value, QzenDataTypeSource* typeCache);
    void buildUnion(const UaGenericUnionValue& value, QzenDataTypeSource* typeCache);
    // Appends the node of union field `switchValue` (1-based) with the union's value, or the
    // field's default when the union selects nothing.
    void buildUnionField(int switchValue, QzenDataTypeSource* typeCache, const UaGenericUnionValue& value);
    void buildOptionSet(const UaGenericOptionSetValue& value);
    void buildStructureArray(const UaGenericStructureValues& values, QzenDataTypeSource* typeCache);
    void buildUnionArray(const UaGenericUnionValues& values, QzenDataTypeSource* typeCache);
    void buildOptionSetArray(const UaGenericOptionSetValues& values);
    // Takes over one ExtensionObject (a structure or union known to the type cache); a body that
    // does not decode gives an "Internal Error" child. `dataTypeId` is the type id to start with.
    void takeOverExtensionObject(const UaVariant& value, const UaNodeId& dataTypeId, QzenDataTypeSource* typeCache,
                                 bool adoptNamespace);

    // Empties the node (announced to the model when it is shown there).
    void clear();

    int kind = None;
    int builtInType = 0;
    UaStructureDefinition structureDefinition;
    UaEnumDefinition enumDefinition;
    UaOptionSetDefinition optionSetDefinition;
    bool showsFirstChild = false;
    // A value the tree cannot show (DiagnosticInfo), read back unchanged.
    UaVariant keptValue;
    // The option set the node was built from: the bits its definition does not name are read
    // back from it unchanged.
    UaGenericOptionSetValue optionSetValue;
};

class QzenVariantNodeError : public QzenVariantNodeValue
{
public:
    QzenVariantNodeError(const QString& name, QzenVariantNode* parent, QzenVariantModel* model = 0);
    QString valueText() const override { return errorText; }
    UaVariant value() const override { return UaVariant(); }
    QString errorText;
};

// One scalar of a simple built-in type (not NodeId, ExpandedNodeId, DataValue, ExtensionObject,
// Variant or DiagnosticInfo).
class QzenVariantNodeScalar : public QzenVariantNode
{
public:
    using QzenVariantNode::QzenVariantNode;
    QString valueText() const override;
    UaVariant value() const override { return held; }
    UaNodeId dataTypeId() const override;
    int builtInType() const { return held.builtInTypeId(); }
    // Stores a scalar of a simple built-in type; anything else leaves the node without value.
    void setValue(const UaVariant& value);
    const UaVariant& heldValue() const { return held; }

    UaEnumDefinition enumDefinition;

private:
    UaVariant held;
};

// NodeId, ExpandedNodeId or DataValue shown by its parts.
class QzenVariantNodeComplex : public QzenVariantNode, public QzenDataChangeCallback
{
public:
    using QzenVariantNode::QzenVariantNode;
    QString valueText() const override;
    UaVariant value() const override;
    UaNodeId dataTypeId() const override { return UaNodeId(builtInType, 0); }
    // Keeps the identifier child in step with the IdentifierType child.
    void valueChanged(QzenVariantNode* changedNode) override;

    void setNodeId(const UaNodeId& nodeId);
    void setExpandedNodeId(const UaExpandedNodeId& nodeId);
    void setDataValue(const UaDataValue& dataValue, QzenDataTypeSource* typeCache);
    UaNodeId toNodeId() const;
    UaExpandedNodeId toExpandedNodeId() const;
    UaDataValue toDataValue() const;

    int builtInType = 0;
    // The status of a DataValue: it has no child of its own, and reading back keeps it.
    OpcUa_StatusCode dataValueStatus = 0;

private:
    void appendNodeIdParts(const UaNodeId& nodeId);
};

class QzenVariantNodeSwitchField : public QzenVariantNode
{
public:
    using QzenVariantNode::QzenVariantNode;
    QString valueText() const override;
    UaVariant value() const override { return UaVariant(); }
    UaNodeId dataTypeId() const override { return UaNodeId(); }
    QStringList fieldNames;
    int switchValue = 0;
};

class QzenVariantNodeArray : public QzenVariantNode
{
public:
    QzenVariantNodeArray(const QString& name, int builtInType, QzenVariantNode* parent, QzenVariantModel* model = 0);
    void setEnabled(bool on) override;
    // Grows with default elements or drops the tail; negative lengths, and growing an array whose
    // elements have no default, are refused.
    bool setLength(int length);
    // Appends a default element of the element type (or of the definitions); false when there is none.
    bool appendDefaultElement(const QString& name);
    // Whether appendDefaultElement makes an element.
    bool hasDefaultElement() const;
    QString valueText() const override;
    UaVariant value() const override { return UaVariant(); }
    UaNodeId dataTypeId() const override;
    int builtInType;
    UaEnumDefinition enumDefinition;
    UaStructureDefinition structureDefinition;
    UaOptionSetDefinition optionSetDefinition;
};

class QzenVariantNodeMatrix : public QzenVariantNodeArray
{
public:
    using QzenVariantNodeArray::QzenVariantNodeArray;
    QString valueText() const override;
    // New lengths: existing elements are renamed, the tail dropped or defaults appended.
    // Negative lengths, more than 10,000,000 elements, and growing without a default element are
    // refused.
    bool setDimensions(const UaInt32Array& dimensions);
    UaInt32Array dimensions;
};

class QzenVariantModel : public QAbstractItemModel, public QzenModelInterface
{
public:
    enum Roles
    {
        ValueRole = 32,
        TypeCacheRole,
        ReadOnlyRole,
        DataTypeRole,
        EnumDefinitionRole,
        ArrayTypeRole,
        ArrayDimensionsRole,
        ChoicesRole,
        DataTypeChangeableRole,
        ValueRankRole,
        FixedDimensionsRole,
        ArraySizeEditableRole
    };

    // typeCache must not be null: the owner keeps it alive as long as the model.
    QzenVariantModel(const UaVariant& value, const UaNodeId& dataTypeId, QzenDataTypeSource* typeCache,
                     QObject* parent = nullptr);
    ~QzenVariantModel() override;

    UaVariant value() const { return root.value(); }
    QzenVariantNode* nodeFromIndex(const QModelIndex& index) const;
    QModelIndex indexForNode(const QzenVariantNode* node, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Replaces the node by a new one of the same name: arrayType 0 scalar, 1 array, 2 matrix.
    void changeDataType(QzenVariantNode* node, int arrayType, const UaNodeId& dataTypeId);
    // Stores both; the length is variable when the dimensions are empty or hold a 0.
    void setValueRank(int valueRank, const UaInt32Array& arrayDimensions);
    // A TypeId in the DataType's namespace by URI gets the DataType's namespace index.
    static void adoptEncodingNamespace(OpcUa_ExtensionObject& extensionObject, const UaNodeId& dataTypeId);

    // Announce the rows that `node` is about to get (the next `count` after its last child).
    void announceInsert(QzenVariantNode* node, int count);
    void endInsert();

    QzenVariantNodeValue root;
    bool readOnly = false;
    bool fixedArrayLength = false;
    QzenDataTypeSource* typeCache;
    int valueRank = -2;
    UaInt32Array arrayDimensions;
    bool variableArrayLength = true;

    friend class QzenVariantNode;
    friend class QzenVariantNodeArray;
    friend class QzenVariantNodeMatrix;
    friend class QzenVariantNodeComplex;
    friend class QzenVariantNodeValue;

private:
    void buildExtensionObjectArray(const UaVariant& value, const UaNodeId& dataTypeId);
};

// Shared helpers of the variant tree.
QString qzenDataTypeDisplayName(int builtInType, const UaEnumDefinition& enumDefinition,
                                const UaStructureDefinition& structureDefinition,
                                const UaOptionSetDefinition& optionSetDefinition);
QString qzenDimensionsText(const UaInt32Array& dimensions);
QString qzenMatrixIndexText(int flatIndex, const UaInt32Array& dimensions);
int qzenMatrixElementCount(const UaInt32Array& dimensions);

QzenVariantNode* qzenCreateScalarNode(QzenVariantNode* parent, int builtInType, const QString& name,
                                      const UaVariant& value, const UaEnumDefinition& enumDefinition,
                                      QzenDataTypeSource* typeCache);
QzenVariantNodeArray* qzenCreateArrayNode(int builtInType, const QString& name, const UaVariant& value,
                                          const UaEnumDefinition& enumDefinition, QzenVariantNode* parent,
                                          QzenDataTypeSource* typeCache);
QzenVariantNodeMatrix* qzenCreateMatrixNode(int builtInType, const QString& name, const UaVariant& value,
                                            const UaEnumDefinition& enumDefinition, QzenVariantNode* parent,
                                            QzenDataTypeSource* typeCache);

#endif
