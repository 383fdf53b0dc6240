#include <uawidgets/qzenvariantmodel.h>

#include <cfloat>
#include <cmath>

#include <QLocale>

#include <cstring>

#include <opcua_memory.h>
#include <uawidgets/qzenuastring.h>

#include "../values/valuetext_p.h"
#include "variant_p.h"

namespace {

const int IdTypeDataTypeId = 256;

const OpcUa_Variant& raw(const UaVariant& value)
{
    return *static_cast<const OpcUa_Variant*>(value);
}

UaVariant uint16Variant(OpcUa_UInt16 value)
{
    UaVariant v;
    v.assignUInt16(value);
    return v;
}

UaVariant uint32Variant(OpcUa_UInt32 value)
{
    UaVariant v;
    v.assignUInt32(value);
    return v;
}

UaVariant dateTimeVariant(OpcUa_DateTime value)
{
    OpcUa_Variant v;
    std::memset(&v, 0, sizeof(v));
    v.Datatype = OpcUaType_DateTime;
    v.Value.DateTime = value;
    return UaVariant(v);
}

// The built-in type that holds an identifier of the identifier type; -1 for an unknown type.
int identifierBuiltInType(int identifierType)
{
    switch (identifierType)
    {
    case OpcUa_IdentifierType_Numeric: return OpcUaType_UInt32;
    case OpcUa_IdentifierType_String: return OpcUaType_String;
    case OpcUa_IdentifierType_Guid: return OpcUaType_Guid;
    case OpcUa_IdentifierType_Opaque: return OpcUaType_ByteString;
    default: return -1;
    }
}

const QzenVariantNodeScalar* scalarChild(const QzenVariantNode* node, size_t row)
{
    return row < node->children.size() ? dynamic_cast<const QzenVariantNodeScalar*>(node->children[row]) : nullptr;
}

// The value of the scalar child at `row` when it holds the type, else an empty value.
UaVariant childValueOfType(const QzenVariantNode* node, size_t row, int type)
{
    const QzenVariantNodeScalar* scalar = scalarChild(node, row);
    if (scalar && scalar->builtInType() == type)
        return scalar->heldValue();
    return UaVariant();
}

} // namespace

// Fills `out` with an array (matrix when `dimensions` is given) of `type` made from the children.
void qzenReadElements(int type, const QzenVariantNode* container, const UaInt32Array* dimensions, UaVariant& out)
{
    out.makeEmpty();
    const OpcUa_UInt32 size = UaVariant::builtInTypeSize(static_cast<OpcUa_Byte>(type));
    if (type == OpcUaType_Null || type == OpcUaType_ExtensionObject || type > OpcUaType_Variant || size == 0)
        return;
    const OpcUa_UInt32 count = static_cast<OpcUa_UInt32>(container->children.size());
    if (dimensions && OpcUa_IsBad(UaVariant::checkMatrixDimensions(count, *dimensions)))
        return;
    std::vector<UaVariant> elements;
    elements.reserve(count);
    for (OpcUa_UInt32 j = 0; j < count; ++j)
    {
        const QzenVariantNode* child = container->children[j];
        UaVariant element;
        if (type != OpcUaType_Variant)
            element = child->value();
        else if (auto matrix = dynamic_cast<const QzenVariantNodeMatrix*>(child))
            qzenReadElements(matrix->builtInType, matrix, &matrix->dimensions, element);
        else if (auto array = dynamic_cast<const QzenVariantNodeArray*>(child))
            qzenReadElements(array->builtInType, array, nullptr, element);
        else if (dynamic_cast<const QzenVariantNodeValue*>(child))
            element = child->value();
        elements.push_back(std::move(element));
    }
    out.assignElements(static_cast<OpcUa_BuiltInType>(type), std::move(elements), dimensions);
}

namespace {

void fillElements(QzenVariantNodeArray* container, const UaVariant& value, OpcUa_Int32 count,
                  const UaInt32Array* dimensions, QzenDataTypeSource* typeCache)
{
    const int type = container->builtInType;
    if (type == OpcUaType_Null || type == OpcUaType_ExtensionObject || type > OpcUaType_Variant || count <= 0)
        return;
    container->children.reserve(static_cast<size_t>(count));
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        const QString name = dimensions ? qzenMatrixIndexText(i, *dimensions) : QStringLiteral("[%1]").arg(i);
        const UaVariant element = value.element(static_cast<OpcUa_UInt32>(i));
        if (type != OpcUaType_Variant)
        {
            qzenCreateScalarNode(container, type, name, element, container->enumDefinition, typeCache);
            continue;
        }
        QzenVariantNode* node = nullptr;
        if (element.isArray())
            node = qzenCreateArrayNode(element.builtInTypeId(), name, element, UaEnumDefinition(), container, typeCache);
        else if (element.isMatrix())
            node = qzenCreateMatrixNode(element.builtInTypeId(), name, element, UaEnumDefinition(), container, typeCache);
        else
        {
            auto valueNode = new QzenVariantNodeValue(name, container);
            if (element.builtInTypeId() == OpcUaType_ExtensionObject)
                valueNode->takeOverExtensionObject(element, UaNodeId(OpcUaType_Variant, 0), typeCache, false);
            else
                valueNode->buildValue(element, typeCache, UaEnumDefinition());
            node = valueNode;
        }
        node->setDataTypeChangeable(true);
    }
}

} // namespace

// ---------------------------------------------------------------- helpers

QString qzenDataTypeDisplayName(int builtInType, const UaEnumDefinition& enumDefinition,
                                const UaStructureDefinition& structureDefinition,
                                const UaOptionSetDefinition& optionSetDefinition)
{
    if (!enumDefinition.isEmptyDefinition())
        return Qzen::toQString(enumDefinition.getName());
    if (!optionSetDefinition.isEmptyDefinition())
        return Qzen::toQString(optionSetDefinition.getName());
    static const char* const names[] = {"Null", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32",
                                        "UInt32", "Int64", "UInt64", "Float", "Double", "String", "DateTime",
                                        "Guid", "ByteString", "XmlElement", "NodeId", "ExpandedNodeId",
                                        "StatusCode", "QualifiedName", "LocalizedText", nullptr, "DataValue",
                                        "Variant", "DiagnosticInfo"};
    if (builtInType == OpcUaType_ExtensionObject)
        return structureDefinition.isEmptyDefinition() ? QString(QLatin1String(""))
                                                      : Qzen::toQString(structureDefinition.getName());
    if (builtInType < 0 || builtInType > 25)
        return QString();
    return QString::fromLatin1(names[builtInType]);
}

QString qzenDimensionsText(const UaInt32Array& dimensions)
{
    QString text;
    for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i)
        text += QStringLiteral("[%1]").arg(dimensions[i]);
    return text;
}

QString qzenMatrixIndexText(int flatIndex, const UaInt32Array& dimensions)
{
    QString text;
    for (OpcUa_UInt32 i = dimensions.length(); i > 0; --i)
    {
        const int length = dimensions[i - 1];
        if (length <= 0)
            break;
        text.prepend(QStringLiteral("[%1]").arg(flatIndex % length));
        flatIndex /= length;
    }
    return text;
}

int qzenMatrixElementCount(const UaInt32Array& dimensions)
{
    const OpcUa_Int32 count = UaVariant::matrixElementCount(static_cast<OpcUa_Int32>(dimensions.length()),
                                                            dimensions.rawData());
    return count < 0 ? 0 : count;
}

// ---------------------------------------------------------------- QzenVariantNode

QzenVariantNode::QzenVariantNode(const QString& name, QzenVariantNode* parent, QzenVariantModel* model)
    : parent(parent), model(parent ? parent->model : model), name(name)
{
    if (parent)
        parent->children.push_back(this);
}

QzenVariantNode::~QzenVariantNode()
{
    clear();
}

void QzenVariantNode::clear()
{
    for (QzenVariantNode* child : children)
    {
        child->parent = nullptr;
        delete child;
    }
    children.clear();
}

void QzenVariantNode::setEnabled(bool on)
{
    enabled = on;
    if (model && isShown())
    {
        const QModelIndex index = model->indexForNode(this, 1);
        emit model->dataChanged(index, index);
    }
    for (QzenVariantNode* child : children)
        child->setEnabled(on);
}

bool QzenVariantNode::isShown() const
{
    if (!model)
        return false;
    const QzenVariantNode* node = this;
    while (node->parent)
        node = node->parent;
    return node == &model->root && this != &model->root;
}

int QzenVariantNode::row() const
{
    if (!parent)
        return 0;
    const auto& siblings = parent->children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i] == this)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------- value nodes

QString QzenVariantNodeValue::valueText() const
{
    if (showsFirstChild && !children.empty() && dynamic_cast<const QzenVariantNodeValue*>(children[0]))
        return children[0]->valueText();
    const auto container = children.empty() ? nullptr : dynamic_cast<const QzenVariantNodeArray*>(children[0]);
    switch (kind)
    {
    case Array:
    case Matrix:
        if (container)
            return container->valueText();
        break;
    case StructureArray:
    case UnionArray:
    case OptionSetArray:
        return QStringLiteral("%1 Array[%2]")
            .arg(qzenDataTypeDisplayName(builtInType, enumDefinition, structureDefinition, optionSetDefinition))
            .arg(container ? container->children.size() : 0);
    case Scalar:
    case Structure:
    case Union:
    case OptionSet:
        return qzenDataTypeDisplayName(builtInType, enumDefinition, structureDefinition, optionSetDefinition);
    default:
        break;
    }
    return QObject::tr("Unsupported DataType");
}

UaNodeId QzenVariantNodeValue::dataTypeId() const
{
    if (!structureDefinition.isEmptyDefinition())
        return structureDefinition.getDataTypeId();
    if (!enumDefinition.isEmptyDefinition())
        return enumDefinition.getDataTypeId();
    if (!optionSetDefinition.isEmptyDefinition())
        return optionSetDefinition.getDataTypeId();
    return UaNodeId(static_cast<OpcUa_UInt32>(builtInType), 0);
}

UaVariant QzenVariantNodeValue::value() const
{
    if (showsFirstChild && !children.empty() && dynamic_cast<const QzenVariantNodeValue*>(children[0]))
        return children[0]->value();
    UaVariant result;
    switch (kind)
    {
    case Scalar:
        if (children.size() == 1 && builtInType != OpcUaType_Null && builtInType <= OpcUaType_Variant)
            result = children[0]->value();
        break;
    case Array:
        if (!children.empty())
            qzenReadElements(builtInType, children[0], nullptr, result);
        break;
    case Matrix:
        if (auto matrix = children.empty() ? nullptr : dynamic_cast<const QzenVariantNodeMatrix*>(children[0]))
        {
            if (builtInType == OpcUaType_ExtensionObject)
                result = qzenStructureMatrixValue(matrix);
            else
                qzenReadElements(builtInType, matrix, &matrix->dimensions, result);
        }
        break;
    case None:
        result = keptValue;
        break;
    default:
        result = qzenStructuredValue(this);
        break;
    }
    return result;
}

void QzenVariantNodeValue::buildValue(const UaVariant& value, QzenDataTypeSource* typeCache,
                                      const UaEnumDefinition& enumDefinition)
{
    clear();
    kind = None;
    builtInType = value.builtInTypeId();
    this->enumDefinition = enumDefinition;
    if (builtInType == OpcUaType_DiagnosticInfo)
    {
        keptValue = value;
        return;
    }
    if (value.isArray())
    {
        kind = Array;
        qzenCreateArrayNode(builtInType, QString(), value, enumDefinition, this, typeCache);
    }
    else if (value.isMatrix())
    {
        kind = Matrix;
        qzenCreateMatrixNode(builtInType, QString(), value, enumDefinition, this, typeCache);
    }
    else if (value.dimensionKind() == OpcUa_VariantArrayType_Scalar)
    {
        kind = Scalar;
        if (showsFirstChild)
        {
            auto child = new QzenVariantNodeValue(QString(), this);
            child->buildValue(value, typeCache, enumDefinition);
        }
        else
        {
            qzenCreateScalarNode(this, builtInType, QString(), value, enumDefinition, typeCache);
        }
    }
}

QzenVariantNodeError::QzenVariantNodeError(const QString& name, QzenVariantNode* parent, QzenVariantModel* model)
    : QzenVariantNodeValue(name, parent, model)
{
    kind = Error;
}

// ---------------------------------------------------------------- scalar nodes

void QzenVariantNodeScalar::setValue(const UaVariant& value)
{
    const int type = value.builtInTypeId();
    const bool simple = (type >= OpcUaType_Boolean && type <= OpcUaType_XmlElement) ||
                        (type >= OpcUaType_StatusCode && type <= OpcUaType_LocalizedText);
    if (simple && value.dimensionKind() == OpcUa_VariantArrayType_Scalar)
        held = value;
    else
        held.makeEmpty();
    if (dataChangeCallback)
        dataChangeCallback->valueChanged(this);
}

UaNodeId QzenVariantNodeScalar::dataTypeId() const
{
    if (!enumDefinition.isEmptyDefinition())
        return enumDefinition.getDataTypeId();
    return UaNodeId(static_cast<OpcUa_UInt32>(builtInType()), 0);
}

QString QzenVariantNodeScalar::valueText() const
{
    const OpcUa_Variant& v = raw(held);
    const int type = v.Datatype;
    if (!enumDefinition.isEmptyDefinition() && (type == OpcUaType_Int32 || type == OpcUaType_UInt16))
    {
        const int number = type == OpcUaType_Int32 ? v.Value.Int32 : v.Value.UInt16;
        QString name;
        for (int i = 0; i < enumDefinition.getChildCount(); ++i)
        {
            const UaEnumValue entry = enumDefinition.getEnumValue(i);
            if (entry.getValue() == number)
                name = Qzen::toQString(entry.getName());
        }
        return QStringLiteral("%1 (%2)").arg(number).arg(name);
    }
    switch (type)
    {
    case OpcUaType_Null:
        return QString();
    case OpcUaType_Boolean:
        return v.Value.Boolean ? QStringLiteral("true") : QStringLiteral("false");
    case OpcUaType_SByte:
        return QString::number(v.Value.SByte);
    case OpcUaType_Byte:
        return QString::number(v.Value.Byte);
    case OpcUaType_Int16:
        return QString::number(v.Value.Int16);
    case OpcUaType_UInt16:
        return QString::number(v.Value.UInt16);
    case OpcUaType_Int32:
        return QString::number(v.Value.Int32);
    case OpcUaType_UInt32:
        return QString::number(v.Value.UInt32);
    case OpcUaType_Int64:
        return QString::number(static_cast<qlonglong>(v.Value.Int64));
    case OpcUaType_UInt64:
        return QString::number(static_cast<qulonglong>(v.Value.UInt64));
    // Shortest text that reads back to the same number: showing and editing never rounds.
    case OpcUaType_Float:
        return Qzen::floatText(v.Value.Float);
    case OpcUaType_Double:
        return Qzen::doubleText(v.Value.Double);
    case OpcUaType_ByteString:
        return qzen::hexText(UaByteString(v.Value.ByteString)).toUpper();
    case OpcUaType_XmlElement:
        return Qzen::fromUtf8(reinterpret_cast<const char*>(v.Value.XmlElement.Data),
                              v.Value.XmlElement.Length > 0 ? v.Value.XmlElement.Length : 0);
    case OpcUaType_StatusCode:
        return QStringLiteral("0x%1").arg(v.Value.StatusCode, 8, 16, QLatin1Char('0'));
    default:
        return Qzen::toQString(held.displayText());
    }
}

// ---------------------------------------------------------------- complex nodes

QString QzenVariantNodeComplex::valueText() const
{
    switch (builtInType)
    {
    case OpcUaType_NodeId:
        return QStringLiteral("NodeId");
    case OpcUaType_ExpandedNodeId:
        return QStringLiteral("ExpandedNodeId");
    case OpcUaType_DataValue:
        return QStringLiteral("DataValue");
    default:
        return QString();
    }
}

void QzenVariantNodeComplex::appendNodeIdParts(const UaNodeId& nodeId)
{
    const OpcUa_NodeId& id = *static_cast<const OpcUa_NodeId*>(nodeId);
    (new QzenVariantNodeScalar(QStringLiteral("NamespaceIndex"), this))->setValue(uint16Variant(id.NamespaceIndex));
    auto idType = new QzenVariantNodeScalar(QStringLiteral("IdentifierType"), this);
    idType->setValue(uint16Variant(id.IdentifierType));
    if (model && model->typeCache)
        idType->enumDefinition = model->typeCache->getEnumDefinition(UaNodeId(IdTypeDataTypeId, 0));
    idType->dataChangeCallback = this;
    UaVariant identifier;
    QString name;
    switch (id.IdentifierType)
    {
    case OpcUa_IdentifierType_String:
        name = QStringLiteral("String");
        identifier.assignString(UaString(&id.Identifier.String));
        break;
    case OpcUa_IdentifierType_Guid:
        name = QStringLiteral("Guid");
        if (id.Identifier.Guid)
            identifier.assignGuid(UaGuid(*id.Identifier.Guid));
        break;
    case OpcUa_IdentifierType_Opaque:
        name = QStringLiteral("Opaque");
        identifier.assignByteString(UaByteString(id.Identifier.ByteString));
        break;
    default:
        name = QStringLiteral("Numeric");
        identifier.assignUInt32(id.Identifier.Numeric);
        break;
    }
    (new QzenVariantNodeScalar(name, this))->setValue(identifier);
}

void QzenVariantNodeComplex::setNodeId(const UaNodeId& nodeId)
{
    builtInType = OpcUaType_NodeId;
    appendNodeIdParts(nodeId);
}

void QzenVariantNodeComplex::setExpandedNodeId(const UaExpandedNodeId& nodeId)
{
    builtInType = OpcUaType_ExpandedNodeId;
    appendNodeIdParts(nodeId.nodeId());
    UaVariant uri;
    uri.assignString(nodeId.namespaceUri());
    (new QzenVariantNodeScalar(QStringLiteral("NamespaceUri"), this))->setValue(uri);
    (new QzenVariantNodeScalar(QStringLiteral("ServerIndex"), this))->setValue(uint32Variant(nodeId.serverIndex()));
}

void QzenVariantNodeComplex::setDataValue(const UaDataValue& dataValue, QzenDataTypeSource* typeCache)
{
    builtInType = OpcUaType_DataValue;
    (new QzenVariantNodeScalar(QStringLiteral("SourceTimestamp"), this))
        ->setValue(dateTimeVariant(dataValue.sourceTimestamp()));
    (new QzenVariantNodeScalar(QStringLiteral("SourcePicoseconds"), this))
        ->setValue(uint16Variant(dataValue.sourcePicoseconds()));
    (new QzenVariantNodeScalar(QStringLiteral("ServerTimestamp"), this))
        ->setValue(dateTimeVariant(dataValue.serverTimestamp()));
    (new QzenVariantNodeScalar(QStringLiteral("ServerPicoseconds"), this))
        ->setValue(uint16Variant(dataValue.serverPicoseconds()));
    auto valueNode = new QzenVariantNodeValue(QStringLiteral("Value"), this);
    valueNode->buildValue(UaVariant(dataValue.value()), typeCache, UaEnumDefinition());
}

UaNodeId QzenVariantNodeComplex::toNodeId() const
{
    if (builtInType != OpcUaType_NodeId && builtInType != OpcUaType_ExpandedNodeId)
        return UaNodeId();
    const UaVariant ns = childValueOfType(this, 0, OpcUaType_UInt16);
    const OpcUa_UInt16 namespaceIndex = ns.builtInTypeId() ? raw(ns).Value.UInt16 : 0;
    const UaVariant idType = childValueOfType(this, 1, OpcUaType_UInt16);
    const int identifierType = idType.builtInTypeId() ? raw(idType).Value.UInt16 : 0;
    switch (identifierType)
    {
    case OpcUa_IdentifierType_Numeric: {
        const UaVariant id = childValueOfType(this, 2, OpcUaType_UInt32);
        return UaNodeId(id.builtInTypeId() ? raw(id).Value.UInt32 : 0u, namespaceIndex);
    }
    case OpcUa_IdentifierType_String: {
        const UaVariant id = childValueOfType(this, 2, OpcUaType_String);
        return UaNodeId(UaString(&raw(id).Value.String), namespaceIndex);
    }
    case OpcUa_IdentifierType_Guid: {
        const UaVariant id = childValueOfType(this, 2, OpcUaType_Guid);
        return UaNodeId(id.builtInTypeId() && raw(id).Value.Guid ? UaGuid(*raw(id).Value.Guid) : UaGuid(),
                        namespaceIndex);
    }
    case OpcUa_IdentifierType_Opaque: {
        const UaVariant id = childValueOfType(this, 2, OpcUaType_ByteString);
        return UaNodeId(UaByteString(raw(id).Value.ByteString), namespaceIndex);
    }
    default:
        return UaNodeId();
    }
}

UaExpandedNodeId QzenVariantNodeComplex::toExpandedNodeId() const
{
    if (builtInType != OpcUaType_ExpandedNodeId)
        return UaExpandedNodeId();
    const UaVariant uri = childValueOfType(this, 3, OpcUaType_String);
    const UaVariant server = childValueOfType(this, 4, OpcUaType_UInt32);
    return UaExpandedNodeId(toNodeId(), UaString(&raw(uri).Value.String),
                            server.builtInTypeId() ? raw(server).Value.UInt32 : 0u);
}

UaDataValue QzenVariantNodeComplex::toDataValue() const
{
    UaDataValue result;
    const UaVariant sourceTime = childValueOfType(this, 0, OpcUaType_DateTime);
    const UaVariant sourcePico = childValueOfType(this, 1, OpcUaType_UInt16);
    const UaVariant serverTime = childValueOfType(this, 2, OpcUaType_DateTime);
    const UaVariant serverPico = childValueOfType(this, 3, OpcUaType_UInt16);
    UaVariant value = children.size() > 4 ? children[4]->value() : UaVariant();
    result.assignValue(value, true, false);
    if (sourceTime.builtInTypeId())
        result.assignSourceTimestamp(raw(sourceTime).Value.DateTime);
    if (sourcePico.builtInTypeId())
        result.assignSourcePicoseconds(raw(sourcePico).Value.UInt16);
    if (serverTime.builtInTypeId())
        result.assignServerTimestamp(raw(serverTime).Value.DateTime);
    if (serverPico.builtInTypeId())
        result.assignServerPicoseconds(raw(serverPico).Value.UInt16);
    return result;
}

UaVariant QzenVariantNodeComplex::value() const
{
    UaVariant result;
    switch (builtInType)
    {
    case OpcUaType_NodeId:
        result.assignNodeId(toNodeId());
        break;
    case OpcUaType_ExpandedNodeId:
        result.assignExpandedNodeId(toExpandedNodeId());
        break;
    case OpcUaType_DataValue:
        result.assignDataValue(toDataValue());
        break;
    default:
        break;
    }
    return result;
}

// ---------------------------------------------------------------- switch field, arrays

QString QzenVariantNodeSwitchField::valueText() const
{
    if (switchValue >= 0 && switchValue < fieldNames.size())
        return fieldNames.at(switchValue);
    return QString(QLatin1String(""));
}

QzenVariantNodeArray::QzenVariantNodeArray(const QString& name, int builtInType, QzenVariantNode* parent,
                                           QzenVariantModel* model)
    : QzenVariantNode(name, parent, model), builtInType(builtInType)
{
}

void QzenVariantNodeArray::setEnabled(bool on)
{
    // The elements go first: a disabled array has none, and they need no change signal each.
    if (!on && !children.empty())
    {
        const bool shown = isShown();
        if (shown)
            model->beginRemoveRows(model->indexForNode(this), 0, static_cast<int>(children.size()) - 1);
        clear();
        if (shown)
            model->endRemoveRows();
    }
    QzenVariantNode::setEnabled(on);
}

QString QzenVariantNodeArray::valueText() const
{
    if (builtInType == OpcUaType_DiagnosticInfo)
        return QObject::tr("Unsupported DataType");
    return QStringLiteral("%1 Array[%2]")
        .arg(qzenDataTypeDisplayName(builtInType, enumDefinition, structureDefinition, optionSetDefinition))
        .arg(children.size());
}

UaNodeId QzenVariantNodeArray::dataTypeId() const
{
    if (!enumDefinition.isEmptyDefinition())
        return enumDefinition.getDataTypeId();
    if (!structureDefinition.isEmptyDefinition())
        return structureDefinition.getDataTypeId();
    if (!optionSetDefinition.isEmptyDefinition())
        return optionSetDefinition.getDataTypeId();
    return UaNodeId(static_cast<OpcUa_UInt32>(builtInType), 0);
}

QString QzenVariantNodeMatrix::valueText() const
{
    return QStringLiteral("%1 Matrix%2")
        .arg(qzenDataTypeDisplayName(builtInType, enumDefinition, structureDefinition, optionSetDefinition))
        .arg(qzenDimensionsText(dimensions));
}

// ---------------------------------------------------------------- node factories

QzenVariantNode* qzenCreateScalarNode(QzenVariantNode* parent, int builtInType, const QString& name,
                                      const UaVariant& value, const UaEnumDefinition& enumDefinition,
                                      QzenDataTypeSource* typeCache)
{
    const bool matches = value.builtInTypeId() == builtInType && value.dimensionKind() == OpcUa_VariantArrayType_Scalar;
    const OpcUa_Variant& v = raw(value);
    switch (builtInType)
    {
    case OpcUaType_Null:
        return nullptr;
    case OpcUaType_NodeId: {
        auto node = new QzenVariantNodeComplex(name, parent);
        node->setNodeId(matches && v.Value.NodeId ? UaNodeId(*v.Value.NodeId) : UaNodeId());
        return node;
    }
    case OpcUaType_ExpandedNodeId: {
        auto node = new QzenVariantNodeComplex(name, parent);
        node->setExpandedNodeId(matches && v.Value.ExpandedNodeId ? UaExpandedNodeId(*v.Value.ExpandedNodeId)
                                                                  : UaExpandedNodeId());
        return node;
    }
    case OpcUaType_DataValue: {
        auto node = new QzenVariantNodeComplex(name, parent);
        node->setDataValue(matches && v.Value.DataValue ? UaDataValue(*v.Value.DataValue) : UaDataValue(), typeCache);
        return node;
    }
    case OpcUaType_Variant: {
        auto node = new QzenVariantNodeValue(name, parent);
        if (value.builtInTypeId() == OpcUaType_ExtensionObject && value.dimensionKind() == OpcUa_VariantArrayType_Scalar)
            node->takeOverExtensionObject(value, UaNodeId(OpcUaType_Variant, 0), typeCache, false);
        else
            node->buildValue(value, typeCache, UaEnumDefinition());
        return node;
    }
    case OpcUaType_ExtensionObject: {
        // A structure inside a DataValue or a matrix element is taken over like a Variant's.
        auto node = new QzenVariantNodeValue(name, parent);
        if (matches)
            node->takeOverExtensionObject(value, UaNodeId(OpcUaType_Variant, 0), typeCache, false);
        return node;
    }
    case OpcUaType_DiagnosticInfo: {
        // Not shown, but kept: reading the tree gives it back.
        auto node = new QzenVariantNodeValue(name, parent);
        if (matches)
            node->buildValue(value, typeCache, UaEnumDefinition());
        return node;
    }
    default:
        if (builtInType > OpcUaType_DiagnosticInfo || builtInType < 0)
            return new QzenVariantNodeValue(name, parent);
        break;
    }
    auto node = new QzenVariantNodeScalar(name, parent);
    if (matches)
    {
        node->setValue(value);
    }
    else
    {
        // The default of the type: an all-zero scalar.
        OpcUa_Variant zero;
        std::memset(&zero, 0, sizeof(zero));
        zero.Datatype = static_cast<OpcUa_Byte>(builtInType);
        UaVariant defaultValue(zero);
        if (builtInType == OpcUaType_Guid)
            defaultValue.assignGuid(UaGuid());
        else if (builtInType == OpcUaType_QualifiedName)
            defaultValue.assignQualifiedName(UaQualifiedName());
        else if (builtInType == OpcUaType_LocalizedText)
            defaultValue.assignLocalizedText(UaLocalizedText());
        node->setValue(defaultValue);
    }
    node->enumDefinition = enumDefinition;
    return node;
}

QzenVariantNodeArray* qzenCreateArrayNode(int builtInType, const QString& name, const UaVariant& value,
                                          const UaEnumDefinition& enumDefinition, QzenVariantNode* parent,
                                          QzenDataTypeSource* typeCache)
{
    auto node = new QzenVariantNodeArray(name, builtInType, parent);
    node->enumDefinition = enumDefinition;
    if (value.isArray() && value.builtInTypeId() == builtInType)
        fillElements(node, value, value.arrayElementCount(), nullptr, typeCache);
    return node;
}

QzenVariantNodeMatrix* qzenCreateMatrixNode(int builtInType, const QString& name, const UaVariant& value,
                                            const UaEnumDefinition& enumDefinition, QzenVariantNode* parent,
                                            QzenDataTypeSource* typeCache)
{
    auto node = new QzenVariantNodeMatrix(name, builtInType, parent);
    node->enumDefinition = enumDefinition;
    const OpcUa_Variant& v = raw(value);
    if (value.isMatrix() && value.builtInTypeId() == builtInType)
    {
        node->dimensions.copyFromRaw(v.Value.Matrix.NoOfDimensions, v.Value.Matrix.Dimensions);
        fillElements(node, value, qzenMatrixElementCount(node->dimensions), &node->dimensions, typeCache);
    }
    return node;
}

// ---------------------------------------------------------------- the model

QzenVariantModel::QzenVariantModel(const UaVariant& value, const UaNodeId& dataTypeId,
                                   QzenDataTypeSource* typeCache, QObject* parent)
    : QAbstractItemModel(parent), root(QString(), nullptr, this), typeCache(typeCache)
{
    qzenRegisterValueMetaTypes();
    qRegisterMetaType<QzenDataTypeSource*>("QzenDataTypeSource*");
    root.showsFirstChild = true;
    if (value.isArray())
        valueRank = 1;
    else if (value.isMatrix())
        valueRank = static_cast<int>(raw(value).Value.Matrix.NoOfDimensions);
    else if (value.dimensionKind() == OpcUa_VariantArrayType_Scalar)
        valueRank = -1;
    int definitionKind = typeCache ? typeCache->getDefinitionKind(dataTypeId) : 0;
    const bool extensionObjects = value.builtInTypeId() == OpcUaType_ExtensionObject;
    UaGenericOptionSetValue optionSet;
    if (definitionKind == 3)
    {
        // A value that is not of the option set's storage type is shown (and read back) as it is;
        // no value gives the option set with no bit set.
        const UaOptionSetDefinition definition = typeCache->getOptionSetDefinition(dataTypeId);
        const int storage = UaStructureField::builtInTypeOfOptionSetCode(definition.getBaseTypeCode());
        if (value.isNullValue())
            optionSet.setDefinition(definition);
        else if (value.isArray() ? value.builtInTypeId() != storage
                                 : OpcUa_IsBad(optionSet.setVariant(value, definition)))
            definitionKind = 0;
    }
    if (definitionKind == 3 && value.isArray())
    {
        // An array with an element that does not convert (a body that does not decode) cannot be
        // shown; it is read back unchanged rather than as an empty array.
        UaGenericOptionSetValues elements(typeCache->getOptionSetDefinition(dataTypeId));
        if (OpcUa_IsGood(elements.setVariant(value)))
        {
            root.buildOptionSetArray(elements);
        }
        else
        {
            root.builtInType = value.builtInTypeId();
            root.keptValue = value;
        }
    }
    else if (definitionKind == 3 && valueRank == -1)
    {
        root.buildOptionSet(optionSet);
    }
    else if (extensionObjects && value.isArray())
    {
        buildExtensionObjectArray(value, dataTypeId);
    }
    else if (extensionObjects && valueRank == -1)
    {
        root.takeOverExtensionObject(value, dataTypeId, typeCache, true);
    }
    else if (extensionObjects && value.isMatrix())
    {
        buildExtensionObjectArray(value, dataTypeId);
    }
    else if (!(extensionObjects || definitionKind == 3) || !value.isMatrix())
    {
        const UaEnumDefinition enumDefinition =
            typeCache ? typeCache->getEnumDefinition(dataTypeId) : UaEnumDefinition();
        root.buildValue(value, typeCache, enumDefinition);
    }
}

void QzenVariantModel::buildExtensionObjectArray(const UaVariant& value, const UaNodeId& dataTypeId)
{
    UaExtensionObjectArray objects;
    UaInt32Array dimensions;
    if (value.isMatrix())
        value.convertToExtensionObjectMatrix(objects, dimensions);
    else
        value.convertToExtensionObjectArray(objects);
    UaNodeId typeId = dataTypeId;
    if (objects.length() > 0 && !UaNodeId(objects[0].TypeId.NodeId).isNullId())
        typeId = UaNodeId(objects[0].TypeId.NodeId);
    for (OpcUa_UInt32 i = 0; i < objects.length(); ++i)
    {
        if (objects[i].Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject)
            continue;
        UaExtensionObjectValue object(objects[i]);
        object.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary);
        adoptEncodingNamespace(*static_cast<OpcUa_ExtensionObject*>(object), dataTypeId);
        OpcUa_ExtensionObject_Clear(&objects[i]);
        object.copyOut(objects[i]);
    }
    if (!typeCache || typeCache->getDefinitionKind(typeId) != 1)
        return;
    const UaStructureDefinition definition = typeCache->getStructureDefinition(typeId);
    if (value.isMatrix())
        qzenBuildStructureMatrix(&root, objects, dimensions, definition, typeCache);
    else if (definition.isUnion())
        root.buildUnionArray(UaGenericUnionValues(objects, definition), typeCache);
    else
        root.buildStructureArray(UaGenericStructureValues(objects, definition), typeCache);
}

void QzenVariantModel::setValueRank(int valueRank, const UaInt32Array& arrayDimensions)
{
    this->valueRank = valueRank;
    this->arrayDimensions = arrayDimensions;
    variableArrayLength = true;
    if (arrayDimensions.length() > 0)
    {
        variableArrayLength = false;
        for (OpcUa_UInt32 i = 0; i < arrayDimensions.length(); ++i)
            if (arrayDimensions[i] == 0)
                variableArrayLength = true;
    }
}

QzenVariantModel::~QzenVariantModel()
{
    root.clear();
}

QzenVariantNode* QzenVariantModel::nodeFromIndex(const QModelIndex& index) const
{
    if (!index.isValid())
        return const_cast<QzenVariantNodeValue*>(&root);
    return static_cast<QzenVariantNode*>(index.internalPointer());
}

QModelIndex QzenVariantModel::indexForNode(const QzenVariantNode* node, int column) const
{
    if (!node || node == &root || !node->parent)
        return QModelIndex();
    const int row = node->row();
    if (row < 0)
        return QModelIndex();
    return createIndex(row, column, const_cast<QzenVariantNode*>(node));
}

QModelIndex QzenVariantModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column > 1 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    const QzenVariantNode* parentNode = nodeFromIndex(parent);
    if (static_cast<size_t>(row) >= parentNode->children.size())
        return QModelIndex();
    return createIndex(row, column, parentNode->children[static_cast<size_t>(row)]);
}

QModelIndex QzenVariantModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    const QzenVariantNode* node = nodeFromIndex(index);
    if (!node->parent || node->parent == &root)
        return QModelIndex();
    return indexForNode(node->parent, 0);
}

int QzenVariantModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(nodeFromIndex(parent)->children.size());
}

int QzenVariantModel::columnCount(const QModelIndex&) const
{
    return 2;
}

bool QzenVariantModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return false;
    return !nodeFromIndex(parent)->children.empty();
}

QVariant QzenVariantModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const QzenVariantNode* node = nodeFromIndex(index);
    const bool rootChild = node->parent == &root;
    const auto array = dynamic_cast<const QzenVariantNodeArray*>(node);
    const auto matrix = dynamic_cast<const QzenVariantNodeMatrix*>(node);
    switch (role)
    {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        if (index.column() == 0)
            return node->name;
        if (index.column() == 1)
            return node->valueText();
        return QVariant();
    case Qt::CheckStateRole:
        if (index.column() == 0 && node->checkable)
            return node->enabled ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case ValueRole:
        return QVariant::fromValue(node->value());
    case TypeCacheRole:
        return QVariant::fromValue(typeCache);
    case ReadOnlyRole:
        if (fixedArrayLength && rootChild && node->row() == 0 && array)
            return true;
        return readOnly;
    case DataTypeRole:
        return QVariant::fromValue(node->dataTypeId());
    case EnumDefinitionRole:
        if (auto scalar = dynamic_cast<const QzenVariantNodeScalar*>(node))
            return QVariant::fromValue(scalar->enumDefinition);
        return QVariant();
    case ArrayTypeRole:
        return matrix ? 2 : (array ? 1 : 0);
    case ArrayDimensionsRole:
        if (matrix)
        {
            QStringList parts;
            for (OpcUa_UInt32 i = 0; i < matrix->dimensions.length(); ++i)
                parts << QString::number(matrix->dimensions[i]);
            return parts.join(QLatin1Char(','));
        }
        if (array)
            return QString::number(array->children.size());
        return QVariant();
    case ChoicesRole:
        if (auto switchField = dynamic_cast<const QzenVariantNodeSwitchField*>(node))
            return switchField->fieldNames;
        return QVariant();
    case DataTypeChangeableRole:
        return node->dataTypeChangeable;
    case ValueRankRole:
        return rootChild ? valueRank : -1;
    case FixedDimensionsRole:
        if (rootChild)
            return QVariant::fromValue(arrayDimensions);
        return QVariant();
    case ArraySizeEditableRole:
        if (rootChild)
            return variableArrayLength;
        return !(node->dataTypeId() == UaNodeId(OpcUaType_DiagnosticInfo, 0));
    default:
        return QVariant();
    }
}

QVariant QzenVariantModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    if (section == 0)
        return tr("Name");
    if (section == 1)
        return tr("Value");
    return QVariant();
}

Qt::ItemFlags QzenVariantModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const QzenVariantNode* node = nodeFromIndex(index);
    if (index.column() == 1)
    {
        Qt::ItemFlags f = node->enabled ? (Qt::ItemIsSelectable | Qt::ItemIsEnabled) : Qt::ItemIsSelectable;
        if (!readOnly && (dynamic_cast<const QzenVariantNodeScalar*>(node) ||
                          dynamic_cast<const QzenVariantNodeSwitchField*>(node)))
            f |= Qt::ItemIsEditable;
        return f;
    }
    if (index.column() == 0 && !readOnly && node->checkable)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void QzenVariantModel::announceInsert(QzenVariantNode* node, int count)
{
    const int first = static_cast<int>(node->children.size());
    beginInsertRows(node == &root ? QModelIndex() : indexForNode(node), first, first + count - 1);
}

void QzenVariantModel::endInsert()
{
    endInsertRows();
}

// ---------------------------------------------------------------- editing

int QzenDataTypeSource::builtInType(const UaNodeId& dataTypeId)
{
    const OpcUa_NodeId& id = *static_cast<const OpcUa_NodeId*>(dataTypeId);
    if (id.NamespaceIndex == 0 && id.IdentifierType == OpcUa_IdentifierType_Numeric && id.Identifier.Numeric >= 1 &&
        id.Identifier.Numeric <= 25)
        return static_cast<int>(id.Identifier.Numeric);
    if (!getEnumDefinition(dataTypeId).isEmptyDefinition())
        return OpcUaType_Int32;
    const int kind = getDefinitionKind(dataTypeId);
    if (kind == 1)
        return OpcUaType_ExtensionObject;
    if (kind == 3)
        return UaStructureField::builtInTypeOfOptionSetCode(getOptionSetDefinition(dataTypeId).getBaseTypeCode());
    return 0;
}

void QzenVariantNodeValue::buildDefaultValue(int arrayKind, int type, const UaEnumDefinition& enumDefinition,
                                             QzenDataTypeSource* typeCache)
{
    clear();
    builtInType = type;
    this->enumDefinition = enumDefinition;
    if (arrayKind == 1)
    {
        kind = Array;
        qzenCreateArrayNode(type, QString(), UaVariant(), enumDefinition, this, typeCache);
    }
    else if (arrayKind == 2)
    {
        kind = Matrix;
        qzenCreateMatrixNode(type, QString(), UaVariant(), enumDefinition, this, typeCache);
    }
    else
    {
        kind = Scalar;
        if (showsFirstChild)
            (new QzenVariantNodeValue(QString(), this))->buildDefaultValue(0, type, enumDefinition, typeCache);
        else
            qzenCreateScalarNode(this, type, QString(), UaVariant(), enumDefinition, typeCache);
    }
}

void QzenVariantNodeComplex::valueChanged(QzenVariantNode* changedNode)
{
    if ((builtInType != OpcUaType_NodeId && builtInType != OpcUaType_ExpandedNodeId) || children.size() < 3 ||
        changedNode != children[1])
        return;
    const UaVariant idType = childValueOfType(this, 1, OpcUaType_UInt16);
    auto identifier = dynamic_cast<QzenVariantNodeScalar*>(children[2]);
    // The same identifier type again keeps the identifier.
    if (identifier && idType.builtInTypeId() && identifier->builtInType() == identifierBuiltInType(raw(idType).Value.UInt16))
        return;
    if (identifier)
    {
        UaVariant value;
        QString name;
        switch (idType.builtInTypeId() ? raw(idType).Value.UInt16 : 0)
        {
        case OpcUa_IdentifierType_Numeric:
            name = QStringLiteral("Numeric");
            value.assignUInt32(0u);
            break;
        case OpcUa_IdentifierType_String:
            name = QStringLiteral("String");
            value.assignString(UaString(""));
            break;
        case OpcUa_IdentifierType_Guid:
            name = QStringLiteral("Guid");
            value.assignGuid(UaGuid());
            break;
        case OpcUa_IdentifierType_Opaque:
            name = QStringLiteral("Opaque");
            value.assignByteString(UaByteString(0, nullptr));
            break;
        default:
            break;
        }
        if (!name.isEmpty())
        {
            identifier->setName(name);
            identifier->setValue(value);
        }
    }
    if (model)
        emit model->dataChanged(model->indexForNode(children[2], 0), model->indexForNode(children[2], 1));
}

bool QzenVariantNodeArray::appendDefaultElement(const QString& name)
{
    const int type = builtInType;
    QzenVariantNode* node = qzenAppendStructuredElement(this, name);
    if (node)
        return true;
    if (type == OpcUaType_Variant)
    {
        auto value = new QzenVariantNodeValue(name, this);
        value->buildValue(UaVariant(), model ? model->typeCache : nullptr, UaEnumDefinition());
        node = value;
        node->setDataTypeChangeable(true);
    }
    else if (type >= OpcUaType_Boolean && type <= OpcUaType_DataValue && type != OpcUaType_ExtensionObject)
    {
        node = qzenCreateScalarNode(this, type, name, UaVariant(), enumDefinition, model ? model->typeCache : nullptr);
    }
    return node != nullptr;
}

bool QzenVariantNodeArray::hasDefaultElement() const
{
    if (!optionSetDefinition.isEmptyDefinition())
        return true;
    if (builtInType == OpcUaType_ExtensionObject)
        return !structureDefinition.isEmptyDefinition();
    return builtInType >= OpcUaType_Boolean && builtInType <= OpcUaType_Variant;
}

bool QzenVariantNodeArray::setLength(int length)
{
    const int count = static_cast<int>(children.size());
    if (length < 0 || (length > count && !hasDefaultElement()))
        return false;
    const QModelIndex index = model ? model->indexForNode(this) : QModelIndex();
    if (length > count)
    {
        if (model)
            model->beginInsertRows(index, count, length - 1);
        children.reserve(static_cast<size_t>(length));
        for (int i = count; i < length; ++i)
            appendDefaultElement(QStringLiteral("[%1]").arg(i));
        if (model)
            model->endInsertRows();
    }
    else if (length < count)
    {
        if (model)
            model->beginRemoveRows(index, length, count - 1);
        for (int i = length; i < count; ++i)
        {
            children[static_cast<size_t>(i)]->parent = nullptr;
            delete children[static_cast<size_t>(i)];
        }
        children.resize(static_cast<size_t>(length));
        if (model)
            model->endRemoveRows();
    }
    return true;
}

bool QzenVariantNodeMatrix::setDimensions(const UaInt32Array& newDimensions)
{
    if (newDimensions == dimensions)
        return true;
    qint64 total = newDimensions.length() ? 1 : 0;
    for (OpcUa_UInt32 i = 0; i < newDimensions.length(); ++i)
    {
        if (newDimensions[i] < 0)
            return false;
        total *= newDimensions[i];
        if (total > 10000000)
            return false;
    }
    if (total > static_cast<qint64>(children.size()) && !hasDefaultElement())
        return false;
    dimensions = newDimensions;
    if (total == 0)
        for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i)
            dimensions[i] = 0;
    const int count = static_cast<int>(children.size());
    const QModelIndex index = model ? model->indexForNode(this) : QModelIndex();
    if (total < count)
    {
        if (model)
            model->beginRemoveRows(index, static_cast<int>(total), count - 1);
        for (int i = static_cast<int>(total); i < count; ++i)
        {
            children[static_cast<size_t>(i)]->parent = nullptr;
            delete children[static_cast<size_t>(i)];
        }
        children.resize(static_cast<size_t>(total));
        if (model)
            model->endRemoveRows();
    }
    for (size_t j = 0; j < children.size(); ++j)
        children[j]->setName(qzenMatrixIndexText(static_cast<int>(j), dimensions));
    if (model && !children.empty())
        emit model->dataChanged(model->indexForNode(children.front()), model->indexForNode(children.back()));
    if (total > count)
    {
        if (model)
            model->beginInsertRows(index, count, static_cast<int>(total) - 1);
        for (int i = count; i < total; ++i)
            appendDefaultElement(qzenMatrixIndexText(i, dimensions));
        if (model)
            model->endInsertRows();
    }
    return true;
}

namespace {

// The edit text or number converted to the scalar's type; values outside the type's range are
// refused rather than cut to its width.
bool editValue(int type, const QVariant& input, UaVariant& out)
{
    bool ok = false;
    switch (type)
    {
    case OpcUaType_Boolean:
        out.assignBoolean(input.toBool());
        return true;
    case OpcUaType_SByte:
    case OpcUaType_Int16:
    case OpcUaType_Int32:
    case OpcUaType_Int64: {
        const qlonglong n = input.toLongLong(&ok);
        if (!ok)
            return false;
        if (type == OpcUaType_SByte && n >= -128 && n <= 127)
            out.assignSByte(static_cast<OpcUa_SByte>(n));
        else if (type == OpcUaType_Int16 && n >= -32768 && n <= 32767)
            out.assignInt16(static_cast<OpcUa_Int16>(n));
        else if (type == OpcUaType_Int32 && n >= INT32_MIN && n <= INT32_MAX)
            out.assignInt32(static_cast<OpcUa_Int32>(n));
        else if (type == OpcUaType_Int64)
            out.assignInt64(n);
        else
            return false;
        return true;
    }
    case OpcUaType_Byte:
    case OpcUaType_UInt16:
    case OpcUaType_UInt32:
    case OpcUaType_UInt64:
    case OpcUaType_StatusCode: {
        const QString text = input.toString().trimmed();
        if (text.startsWith(QLatin1Char('-')))
            return false;
        const qulonglong n = input.toULongLong(&ok);
        if (!ok)
            return false;
        if (type == OpcUaType_Byte && n <= 0xffu)
            out.assignByte(static_cast<OpcUa_Byte>(n));
        else if (type == OpcUaType_UInt16 && n <= 0xffffu)
            out.assignUInt16(static_cast<OpcUa_UInt16>(n));
        else if (type == OpcUaType_UInt32 && n <= 0xffffffffu)
            out.assignUInt32(static_cast<OpcUa_UInt32>(n));
        else if (type == OpcUaType_StatusCode && n <= 0xffffffffu)
            out.assignStatusCode(static_cast<OpcUa_StatusCode>(n));
        else if (type == OpcUaType_UInt64)
            out.assignUInt64(n);
        else
            return false;
        return true;
    }
    case OpcUaType_Float: {
        // Read as a double and rounded to the nearest Float: the shortest text of the largest Float
        // reads as a double just above it, which a direct Float parse refuses.
        const double d = input.toDouble(&ok);
        const double overflow = double(FLT_MAX) + std::ldexp(1.0, FLT_MAX_EXP - FLT_MANT_DIG - 1);
        if (!ok || (std::isfinite(d) && (std::fabs(d) >= overflow || (d != 0 && float(d) == 0))))
            return false;
        out.assignFloat(static_cast<float>(d));
        return true;
    }
    case OpcUaType_Double: {
        const double d = input.toDouble(&ok);
        if (ok)
            out.assignDouble(d);
        return ok;
    }
    case OpcUaType_String:
        out.assignString(Qzen::toUaString(input.toString()));
        return true;
    default:
        return false;
    }
}

bool parseDimensions(const QString& text, UaInt32Array& dimensions)
{
    const QStringList parts = text.split(QLatin1Char(','));
    dimensions.allocate(static_cast<OpcUa_UInt32>(parts.size()));
    for (int i = 0; i < parts.size(); ++i)
    {
        bool ok = false;
        const int n = parts.at(i).trimmed().toInt(&ok, 10);
        if (!ok || n < 0)
            return false;
        dimensions[static_cast<OpcUa_UInt32>(i)] = n;
    }
    return true;
}

} // namespace

bool QzenVariantModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    QzenVariantNode* node = nodeFromIndex(index);
    if (index.column() == 0)
    {
        if (role != Qt::CheckStateRole || !node->checkable)
            return false;
        node->setEnabled(value.toInt() == Qt::Checked);
        emit dataChanged(index, index);
        return true;
    }
    if (index.column() != 1)
        return false;
    auto scalar = dynamic_cast<QzenVariantNodeScalar*>(node);
    auto matrix = dynamic_cast<QzenVariantNodeMatrix*>(node);
    auto array = dynamic_cast<QzenVariantNodeArray*>(node);
    switch (role)
    {
    case Qt::EditRole:
        if (scalar)
        {
            UaVariant converted;
            if (!editValue(scalar->builtInType(), value, converted))
                return false;
            scalar->setValue(converted);
            emit dataChanged(index, index);
            return true;
        }
        if (auto switchField = dynamic_cast<QzenVariantNodeSwitchField*>(node))
        {
            switchField->switchValue = switchField->fieldNames.indexOf(value.toString());
            if (switchField->dataChangeCallback)
                switchField->dataChangeCallback->valueChanged(switchField);
            emit dataChanged(index, index);
            return true;
        }
        return false;
    case ValueRole: {
        if (!scalar || !value.canConvert<UaVariant>())
            return false;
        const UaVariant v = value.value<UaVariant>();
        const int type = v.builtInTypeId();
        const bool storable = (type >= OpcUaType_Boolean && type <= OpcUaType_XmlElement) ||
                              (type >= OpcUaType_StatusCode && type <= OpcUaType_LocalizedText);
        if (!storable || v.dimensionKind() != OpcUa_VariantArrayType_Scalar)
            return false;
        scalar->setValue(v);
        emit dataChanged(index, index);
        return true;
    }
    case DataTypeRole: {
        const UaNodeId id = value.value<UaNodeId>();
        if (!(id == node->dataTypeId()))
            changeDataType(node, data(index, ArrayTypeRole).toInt(), id);
        return false;
    }
    case ArrayTypeRole: {
        bool ok = false;
        const int arrayType = value.toInt(&ok);
        if (ok && arrayType >= 0 && arrayType <= 2 && arrayType != data(index, ArrayTypeRole).toInt())
            changeDataType(node, arrayType, node->dataTypeId());
        return false;
    }
    case ArrayDimensionsRole: {
        if (value.type() != QVariant::String)
            return false;
        if (matrix)
        {
            UaInt32Array dimensions;
            if (!parseDimensions(value.toString(), dimensions))
                return false;
            // The same dimensions again change nothing and send no signal.
            const bool same = dimensions == matrix->dimensions;
            if (!matrix->setDimensions(dimensions))
                return false;
            if (!same)
                emit dataChanged(index, index);
            return true;
        }
        if (array)
        {
            // Text that is no number is refused rather than taken as 0, which would drop every element.
            bool ok = false;
            const int length = value.toString().trimmed().toInt(&ok, 10);
            const bool same = length == static_cast<int>(array->children.size());
            if (!ok || length < 0 || length > 10000000 || !array->setLength(length))
                return false;
            if (!same)
                emit dataChanged(index, index);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void QzenVariantModel::changeDataType(QzenVariantNode* node, int arrayType, const UaNodeId& dataTypeId)
{
    if (!node || node == &root || !node->parent)
        return;
    const bool changeable = node->dataTypeChangeable;
    const QString name = node->name;
    QzenVariantNode* parentNode = node->parent;
    const int row = node->row();
    if (row < 0)
        return;
    const QModelIndex parentIndex = indexForNode(parentNode);
    beginRemoveRows(parentIndex, row, row);
    parentNode->children.erase(parentNode->children.begin() + row);
    node->parent = nullptr;
    delete node;
    endRemoveRows();

    const int type = typeCache ? typeCache->builtInType(dataTypeId) : 0;
    const int definitionKind = typeCache ? typeCache->getDefinitionKind(dataTypeId) : 0;
    const bool structured = type == OpcUaType_ExtensionObject || definitionKind == 3;
    const UaEnumDefinition enumDefinition = typeCache ? typeCache->getEnumDefinition(dataTypeId) : UaEnumDefinition();
    const UaStructureDefinition structureDefinition =
        structured ? typeCache->getStructureDefinition(dataTypeId) : UaStructureDefinition();
    const UaOptionSetDefinition optionSetDefinition =
        structured ? typeCache->getOptionSetDefinition(dataTypeId) : UaOptionSetDefinition();
    QzenVariantNode* replacement = nullptr;
    int rootKind = -1;
    if (arrayType == 1 || arrayType == 2)
    {
        auto container = arrayType == 1 ? new QzenVariantNodeArray(name, type, nullptr, this)
                                        : new QzenVariantNodeMatrix(name, type, nullptr, this);
        container->enumDefinition = enumDefinition;
        container->structureDefinition = structureDefinition;
        container->optionSetDefinition = optionSetDefinition;
        replacement = container;
        if (!structured)
            rootKind = arrayType == 1 ? QzenVariantNodeValue::Array : QzenVariantNodeValue::Matrix;
        else if (arrayType == 1 && definitionKind == 3)
            rootKind = QzenVariantNodeValue::OptionSetArray;
        else if (arrayType == 1 && definitionKind == 1)
            rootKind = structureDefinition.isUnion() ? QzenVariantNodeValue::UnionArray
                                                     : QzenVariantNodeValue::StructureArray;
    }
    else
    {
        auto valueNode = new QzenVariantNodeValue(name, nullptr, this);
        if (!structured)
            valueNode->buildDefaultValue(0, type, enumDefinition, typeCache);
        else if (definitionKind == 1 && structureDefinition.isUnion())
            valueNode->buildUnion(UaGenericUnionValue(structureDefinition), typeCache);
        else if (definitionKind == 1)
            valueNode->buildStructure(UaGenericStructureValue(structureDefinition), typeCache);
        else if (definitionKind == 3)
            valueNode->buildOptionSet(UaGenericOptionSetValue(optionSetDefinition));
        replacement = valueNode;
        if (!structured)
            rootKind = QzenVariantNodeValue::Scalar;
        else if (definitionKind == 1 || definitionKind == 3)
            rootKind = valueNode->kind;
    }
    replacement->setDataTypeChangeable(changeable);
    if (parentNode == &root)
    {
        // The root reads arrays of structures, unions and option sets with its own definitions.
        root.builtInType = type;
        root.enumDefinition = enumDefinition;
        root.structureDefinition = structureDefinition;
        root.optionSetDefinition = optionSetDefinition;
        if (rootKind >= 0)
            root.kind = rootKind;
    }
    beginInsertRows(parentIndex, row, row);
    replacement->parent = parentNode;
    parentNode->children.insert(parentNode->children.begin() + row, replacement);
    endInsertRows();
}
