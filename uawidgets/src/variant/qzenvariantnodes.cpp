// The variant model's nodes: values, scalars, structures and unions, switch fields and arrays.
#include "qzenvariantmodel_p.h"

using namespace QzenVariantModelPrivate;

QString QzenVariantNodeValue::valueText() const
{
    // An error row counts as a value node here, so the root shows its text too; value() makes the
    // opposite choice and leaves it out. A root over an array has no value node as first child and
    // goes on to the switch.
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
    // Reached by a node of kind None, such as one that only keeps a DiagnosticInfo, and by an
    // array or matrix node whose container is not there.
    return QObject::tr("Unsupported DataType");
}

// The first definition that is not empty names the type. An option set built with a type cache may
// carry a structure definition as well, looked up by the option set's own data type id.
UaNodeId QzenVariantNodeValue::dataTypeId() const
{
    if (!structureDefinition.isEmptyDefinition())
        return structureDefinition.getDataTypeId();
    if (!enumDefinition.isEmptyDefinition())
        return enumDefinition.getDataTypeId();
    if (!optionSetDefinition.isEmptyDefinition())
        return optionSetDefinition.getDataTypeId();
    // Built-in type numbers double as the ids of their data types in namespace 0, so Int32, number
    // 6, gives i=6. A cleared node has built-in type 0 and gives the null id.
    return UaNodeId(static_cast<OpcUa_UInt32>(builtInType), 0);
}

// Reads the rows back into one variant, so edits below show up here without a stored copy. Kind
// None is the exception and returns keptValue as it is; what cannot be read gives an empty
// variant.
UaVariant QzenVariantNodeValue::value() const
{
    // An error row below the root stands for no value of its own: the root keeps the one it came with.
    if (showsFirstChild && !children.empty() && dynamic_cast<const QzenVariantNodeValue*>(children[0]) &&
        !dynamic_cast<const QzenVariantNodeError*>(children[0]))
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
        // Structures, unions, option sets and arrays of them are read here. Kind Error also falls
        // to this branch and gives an empty variant.
        result = qzenStructuredValue(this);
        break;
    }
    return result;
}

// clear() does not touch the enum definition, so it is set here each time and a plain value does
// not inherit the one before. `value` must not refer to the node's own keptValue, which clear()
// empties before `value` is read.
void QzenVariantNodeValue::buildValue(const UaVariant& value, QzenDataTypeSource* typeCache,
                                      const UaEnumDefinition& enumDefinition)
{
    clear();
    kind = None;
    builtInType = value.builtInTypeId();
    this->enumDefinition = enumDefinition;
    if (builtInType == OpcUaType_DiagnosticInfo)
    {
        // A DiagnosticInfo gets no rows: it is kept whole and kind stays None, so value() returns
        // it as it came.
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
        // The root puts a scalar on an inner value node with no name, which runs this method again
        // and takes the other branch. Arrays and matrices hang their container on the root
        // directly.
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
    // Only types 1 to 16 (Boolean to XmlElement) and 19 to 21 (StatusCode to LocalizedText) are
    // held. NodeIds, ExtensionObjects, DataValues and nested Variants, and arrays of any type,
    // leave the row empty instead of keeping the earlier value.
    const int type = value.builtInTypeId();
    const bool simple = (type >= OpcUaType_Boolean && type <= OpcUaType_XmlElement) ||
                        (type >= OpcUaType_StatusCode && type <= OpcUaType_LocalizedText);
    if (simple && value.dimensionKind() == OpcUa_VariantArrayType_Scalar)
        held = value;
    else
        held.makeEmpty();
    // The callback comes after `held` is set, so the listener can read the new value from the
    // node. It also fires when the value is the same as before or was emptied.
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
    // Enum names apply to Int32, the type enumerations travel in, and to UInt16, which the
    // IdentifierType row of a NodeId uses. Other types get their plain text even when a definition
    // is set.
    if (!enumDefinition.isEmptyDefinition() && (type == OpcUaType_Int32 || type == OpcUaType_UInt16))
    {
        const int number = type == OpcUaType_Int32 ? v.Value.Int32 : v.Value.UInt16;
        QString name;
        // The loop does not stop at a hit, so of two entries with the same value the last one
        // gives the name. A value 2 named Idle reads "2 (Idle)"; with no matching entry the name
        // stays empty and it reads "2 ()".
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
        // A null XmlElement has length -1, which is raised to 0 before it is passed on as a byte
        // count.
        return Qzen::fromUtf8(reinterpret_cast<const char*>(v.Value.XmlElement.Data),
                              v.Value.XmlElement.Length > 0 ? v.Value.XmlElement.Length : 0);
    case OpcUaType_StatusCode:
        // Eight hex digits padded with zeros: Good reads 0x00000000.
        return QStringLiteral("0x%1").arg(v.Value.StatusCode, 8, 16, QLatin1Char('0'));
    default:
        // What setValue() admits and no case above names ends here: String, DateTime, Guid,
        // QualifiedName and LocalizedText.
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

// Appends the rows shared by NodeIds and ExpandedNodeIds: namespace index at 0, identifier type at
// 1, identifier at 2. toNodeId() reads them by position, so their order is fixed and they must
// come first under the node.
void QzenVariantNodeComplex::appendNodeIdParts(const UaNodeId& nodeId)
{
    const OpcUa_NodeId& id = *static_cast<const OpcUa_NodeId*>(nodeId);
    (new QzenVariantNodeScalar(QStringLiteral("NamespaceIndex"), this))->setValue(uint16Variant(id.NamespaceIndex));
    auto idType = new QzenVariantNodeScalar(QStringLiteral("IdentifierType"), this);
    idType->setValue(uint16Variant(id.IdentifierType));
    if (model && model->typeCache)
        idType->enumDefinition = model->typeCache->getEnumDefinition(UaNodeId(IdTypeDataTypeId, 0));
    // Attached after the first setValue(), so that filling the row does not report a change, while
    // a later choice of another identifier type does.
    idType->dataChangeCallback = this;
    UaVariant identifier;
    QString name;
    // The identifier is a C union, so only the member its type names may be read. An unknown type
    // is shown as numeric.
    switch (id.IdentifierType)
    {
    case OpcUa_IdentifierType_String:
        name = QStringLiteral("String");
        identifier.assignString(UaString(&id.Identifier.String));
        break;
    case OpcUa_IdentifierType_Guid:
        name = QStringLiteral("Guid");
        // The Guid is held by pointer and may be null; the row then stays empty, and toNodeId()
        // turns it into a default UaGuid.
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

// The first three rows are those of a plain NodeId, so toNodeId() works on both; the namespace URI
// follows at 3 and the server index at 4. The rows are appended without clearing, so the node has
// to be new.
void QzenVariantNodeComplex::setExpandedNodeId(const UaExpandedNodeId& nodeId)
{
    builtInType = OpcUaType_ExpandedNodeId;
    appendNodeIdParts(nodeId.nodeId());
    UaVariant uri;
    uri.assignString(nodeId.namespaceUri());
    (new QzenVariantNodeScalar(QStringLiteral("NamespaceUri"), this))->setValue(uri);
    (new QzenVariantNodeScalar(QStringLiteral("ServerIndex"), this))->setValue(uint32Variant(nodeId.serverIndex()));
}

// Rows 0 to 3 hold the timestamps and picoseconds, row 4 the value, and toDataValue() reads them
// by these positions. The status code has no row and is put aside in dataValueStatus so that
// reading back does not lose it.
void QzenVariantNodeComplex::setDataValue(const UaDataValue& dataValue, QzenDataTypeSource* typeCache)
{
    builtInType = OpcUaType_DataValue;
    dataValueStatus = dataValue.statusCode();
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

// Rebuilds the id from rows 0 to 2. Rows holding 2, 0 and 85 make ns=2;i=85. An empty namespace or
// type counts as 0, so a missing identifier type means numeric; a type above 3 gives the null id.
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
    result.assignStatusCode(dataValueStatus);
    // A time is written only if its row holds one, so an empty row leaves the field as the new
    // DataValue has it. The picoseconds and the server time follow the same rule.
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
    // The switch value is itself the index: entry 0 stands for no field and entry n for field n,
    // counted from 1. Values outside the list give an empty text.
    if (switchValue >= 0 && switchValue < fieldNames.size())
        return fieldNames.at(switchValue);
    return QString(QLatin1String(""));
}

QzenVariantNodeArray::QzenVariantNodeArray(const QString& name, int builtInType, QzenVariantNode* parent,
                                           QzenVariantModel* model)
    : QzenVariantNode(name, parent, model), builtInType(builtInType)
{
}

// Switching an array off drops its elements for good; nothing here rebuilds them when it is
// switched on again.
void QzenVariantNodeArray::setEnabled(bool on)
{
    // The elements go first: a disabled array has none, and they need no change signal each.
    if (!on && !children.empty())
    {
        const bool shown = isShown();
        // The model has to hear of the removal before clear() and of its end after it. Row numbers
        // are inclusive: three elements are rows 0 to 2. The check for children above keeps the
        // last row from becoming -1.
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

// The enum definition is asked first here, the structure definition first in a value node; the
// built-in type serves when no definition is set.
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
    // The size comes from the dimensions, not from the number of child rows.
    return QStringLiteral("%1 Matrix%2")
        .arg(qzenDataTypeDisplayName(builtInType, enumDefinition, structureDefinition, optionSetDefinition))
        .arg(qzenDimensionsText(dimensions));
}
