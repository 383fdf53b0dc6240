// The variant model's editing: edit texts converted to the node's type, and values set back.
#include "qzenvariantmodel_p.h"

using namespace QzenVariantModelPrivate;

// Changes a variant shown as a tree of nodes: converts edited input to the held type, resizes
// arrays and matrices, and replaces a node when its data type or array kind changes. setData is
// the entry point: by column and role it writes a scalar, calls setLength or setDimensions, or
// hands over to changeDataType. The type source maps a data type id to a built-in type and
// supplies the definitions from which default values are built. Nodes sit in their parent's
// children vector, and with a model set, adding or removing them must happen between the matching
// begin and end calls.
int QzenDataTypeSource::builtInType(const UaNodeId& dataTypeId)
{
    const OpcUa_NodeId& id = *static_cast<const OpcUa_NodeId*>(dataTypeId);
    // In namespace 0 the numeric ids 1 to 25 are the built-in types themselves, so i=6 gives 6,
    // Int32, without a look at any definition.
    if (id.NamespaceIndex == 0 && id.IdentifierType == OpcUa_IdentifierType_Numeric && id.Identifier.Numeric >= 1 &&
        id.Identifier.Numeric <= 25)
        return static_cast<int>(id.Identifier.Numeric);
    // Enumeration values are held as Int32; the enum definition travels separately to the nodes.
    if (!getEnumDefinition(dataTypeId).isEmptyDefinition())
        return OpcUaType_Int32;
    const int kind = getDefinitionKind(dataTypeId);
    if (kind == 1)
        return OpcUaType_ExtensionObject;
    // An option set takes the type its base type code stands for, so its type alone does not
    // reveal it; changeDataType therefore also asks for the definition kind.
    if (kind == 3)
        return UaStructureField::builtInTypeOfOptionSetCode(getOptionSetDefinition(dataTypeId).getBaseTypeCode());
    // 0 is no built-in type: hasDefaultElement refuses it, so an array of such a type cannot grow.
    return 0;
}

// Fills this node with an empty value of the type: arrayKind 1 builds an array, 2 a matrix and
// anything else a scalar. The empty UaVariant passed on stands for "no value yet".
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
        // When the first child is what gets shown, the scalar goes one level deeper: a nested
        // value node is created and built by the same method with arrayKind 0.
        if (showsFirstChild)
            (new QzenVariantNodeValue(QString(), this))->buildDefaultValue(0, type, enumDefinition, typeCache);
        else
            qzenCreateScalarNode(this, type, QString(), UaVariant(), enumDefinition, typeCache);
    }
}

// Keeps a node id's identifier in step with its identifier type: child 1 holds the type as UInt16,
// child 2 the identifier. A change to any other child is ignored.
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
        // Without a UInt16 in child 1 the switch sees 0, which is the numeric identifier type, so
        // the identifier becomes a UInt32 0.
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
        // An unknown identifier type leaves the name empty, and the identifier then keeps its old
        // name and value.
        if (!name.isEmpty())
        {
            identifier->setName(name);
            identifier->setValue(value);
        }
    }
    // Both columns are reported, because the name in column 0 changes along with the value in
    // column 1.
    if (model)
        emit model->dataChanged(model->indexForNode(children[2], 0), model->indexForNode(children[2], 1));
}

// Adds one default element at the end and tells whether it could. The types it covers must agree
// with hasDefaultElement, since setLength and setDimensions announce rows on the strength of that
// answer and do not look at this result.
bool QzenVariantNodeArray::appendDefaultElement(const QString& name)
{
    const int type = builtInType;
    // Structured elements are tried first; a null result means the element is to be built from the
    // built-in type below.
    QzenVariantNode* node = qzenAppendStructuredElement(this, name);
    if (node)
        return true;
    if (type == OpcUaType_Variant)
    {
        auto value = new QzenVariantNodeValue(name, this);
        value->buildValue(UaVariant(), model ? model->typeCache : nullptr, UaEnumDefinition());
        node = value;
        // Each element of a Variant array may hold a type of its own, so its type stays
        // changeable.
        node->setDataTypeChangeable(true);
    }
    else if (type >= OpcUaType_Boolean && type <= OpcUaType_DataValue && type != OpcUaType_ExtensionObject)
    {
        node = qzenCreateScalarNode(this, type, name, UaVariant(), enumDefinition, model ? model->typeCache : nullptr);
    }
    return node != nullptr;
}

// Tells in advance whether appendDefaultElement has something to build from. An ExtensionObject
// array needs a structure definition, because the built-in type alone does not say which fields an
// element has.
bool QzenVariantNodeArray::hasDefaultElement() const
{
    if (!optionSetDefinition.isEmptyDefinition())
        return true;
    if (builtInType == OpcUaType_ExtensionObject)
        return !structureDefinition.isEmptyDefinition();
    return builtInType >= OpcUaType_Boolean && builtInType <= OpcUaType_Variant;
}

// Grows with default elements or cuts from the end; the remaining elements keep their values.
// Returns false, with nothing changed, for a negative length or for growth without a default
// element.
bool QzenVariantNodeArray::setLength(int length)
{
    const int count = static_cast<int>(children.size());
    if (length < 0 || (length > count && !hasDefaultElement()))
        return false;
    const QModelIndex index = model ? model->indexForNode(this) : QModelIndex();
    if (length > count)
    {
        // Qt takes the first and last new row, both inclusive: growing from 3 to 5 announces rows
        // 3 to 4.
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
            // The element is detached before deletion, so it does not point back to this array
            // while it is destroyed. Its stale pointer stays in the vector until the resize below,
            // so nothing may read those slots in between.
            children[static_cast<size_t>(i)]->parent = nullptr;
            delete children[static_cast<size_t>(i)];
        }
        children.resize(static_cast<size_t>(length));
        if (model)
            model->endRemoveRows();
    }
    return true;
}

// Resizes the flat element list to the product of the dimensions. All checks come before the first
// change, so a refusal leaves dimensions and elements as they were. Elements keep their flat
// position, not their matrix index: from 2,3 to 2,4 the six old ones stay at 0 to 5 and two are
// added at 6 and 7.
bool QzenVariantNodeMatrix::setDimensions(const UaInt32Array& newDimensions)
{
    if (newDimensions == dimensions)
        return true;
    // No dimensions at all mean no elements; starting at 1 would give a single one.
    qint64 total = newDimensions.length() ? 1 : 0;
    for (OpcUa_UInt32 i = 0; i < newDimensions.length(); ++i)
    {
        if (newDimensions[i] < 0)
            return false;
        total *= newDimensions[i];
        // Testing after each factor also keeps the product from overflowing: at most 10000000
        // times a 32-bit value fits easily in 64 bits.
        if (total > 10000000)
            return false;
    }
    if (total > static_cast<qint64>(children.size()) && !hasDefaultElement())
        return false;
    dimensions = newDimensions;
    // An empty matrix is stored with every dimension 0, so 0,5 becomes 0,0.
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
    // The index texts depend on the dimensions, so the surviving elements are renamed even when
    // their number is unchanged, as from 2,3 to 3,2. This needs the new dimensions already stored.
    for (size_t j = 0; j < children.size(); ++j)
        children[j]->setName(qzenMatrixIndexText(static_cast<int>(j), dimensions));
    // The test for emptiness is needed because front and back are undefined on an empty vector.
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
        // Qt's conversion decides here: an empty text, "0" and "false" give false, other texts
        // give true, so no text is refused.
        out.assignBoolean(input.toBool());
        return true;
    case OpcUaType_SByte:
    case OpcUaType_Int16:
    case OpcUaType_Int32:
    case OpcUaType_Int64: {
        const qlonglong n = input.toLongLong(&ok);
        if (!ok)
            return false;
        // A value out of range matches no branch and ends in the final else: 200 for an SByte is
        // refused. Int64 needs no range test, as toLongLong already fails beyond it.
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
        // A negative number passed as an integer would wrap on the unsigned conversion, -1
        // becoming the largest UInt64, so the sign is looked for in the text.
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
        // This is FLT_MAX plus half the gap to the next step, 2 to the power 103. From here on
        // rounding to Float gives infinity, while 3.4028235e38 lies just below and becomes
        // FLT_MAX.
        const double overflow = double(FLT_MAX) + std::ldexp(1.0, FLT_MAX_EXP - FLT_MANT_DIG - 1);
        // Refuses finite input that would turn into infinity, such as 3.5e38, or a non-zero one
        // that would turn into 0, such as 1e-50. Infinity and NaN that Qt parses pass through.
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
        // Other types have no text conversion here and can be set only through ValueRole, as far
        // as that role accepts them.
        return false;
    }
}

// Reads comma-separated sizes, so "3, 4" gives 3 and 4. An empty text splits into one empty part
// and is refused, as is "3,,4". After a failure the array is only partly filled and must not be
// used.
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

// Column 0 accepts only the check state of a checkable node; everything else goes to column 1.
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
            // The switch value is the position of the chosen name in fieldNames. The callback runs
            // before dataChanged, so views read the state it leaves behind.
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
        // Leaves out NodeId and ExpandedNodeId, which lie between the two ranges, and the types
        // after LocalizedText. An empty variant has type 0 and is refused too.
        const bool storable = (type >= OpcUaType_Boolean && type <= OpcUaType_XmlElement) ||
                              (type >= OpcUaType_StatusCode && type <= OpcUaType_LocalizedText);
        if (!storable || v.dimensionKind() != OpcUa_VariantArrayType_Scalar)
            return false;
        scalar->setValue(v);
        emit dataChanged(index, index);
        return true;
    }
    case DataTypeRole: {
        // Anything but a node id names no data type: the cell is not replaced by an empty one.
        if (value.userType() != qMetaTypeId<UaNodeId>())
            return false;
        const UaNodeId id = value.value<UaNodeId>();
        // The present array kind is kept. changeDataType deletes the node, so neither it nor the
        // index may be used afterwards; views learn of the change through the row signals.
        if (!(id == node->dataTypeId()))
            changeDataType(node, data(index, ArrayTypeRole).toInt(), id);
        return false;
    }
    case ArrayTypeRole: {
        bool ok = false;
        const int arrayType = value.toInt(&ok);
        // 0 is a scalar, 1 an array and 2 a matrix. The data type is kept, and the node is gone
        // after the call.
        if (ok && arrayType >= 0 && arrayType <= 2 && arrayType != data(index, ArrayTypeRole).toInt())
            changeDataType(node, arrayType, node->dataTypeId());
        return false;
    }
    case ArrayDimensionsRole: {
        if (value.type() != QVariant::String)
            return false;
        // A matrix is also an array node, so it must be tested first; otherwise "3,4" would be
        // read as a single length.
        if (matrix)
        {
            UaInt32Array dimensions;
            if (!parseDimensions(value.toString(), dimensions))
                return false;
            // The same dimensions again change nothing and send no signal.
            const bool same = dimensions == matrix->dimensions;
            // The comparison above has to precede this call, which overwrites the stored
            // dimensions.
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
            // The order matters: setLength runs only once the text has proved to be a number
            // within the limit.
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

// Replaces the node by a new default one of the given type and array kind at the same row; the old
// value is lost. The root and nodes without a parent are left alone.
void QzenVariantModel::changeDataType(QzenVariantNode* node, int arrayType, const UaNodeId& dataTypeId)
{
    if (!node || node == &root || !node->parent)
        return;
    // What the replacement inherits, its name, place and changeable flag, is copied before the
    // node is deleted.
    const bool changeable = node->dataTypeChangeable;
    const QString name = node->name;
    QzenVariantNode* parentNode = node->parent;
    const int row = node->row();
    if (row < 0)
        return;
    const QModelIndex parentIndex = indexForNode(parentNode);
    // Removal and insertion are signalled separately, so views drop indexes into the old subtree
    // before the new node appears.
    beginRemoveRows(parentIndex, row, row);
    parentNode->children.erase(parentNode->children.begin() + row);
    node->parent = nullptr;
    delete node;
    endRemoveRows();

    const int type = typeCache ? typeCache->builtInType(dataTypeId) : 0;
    const int definitionKind = typeCache ? typeCache->getDefinitionKind(dataTypeId) : 0;
    // An option set counts as structured even when its built-in type is a plain integer.
    const bool structured = type == OpcUaType_ExtensionObject || definitionKind == 3;
    const UaEnumDefinition enumDefinition = typeCache ? typeCache->getEnumDefinition(dataTypeId) : UaEnumDefinition();
    // structured can be true only with a type cache, since without one both type and kind are 0;
    // that is why the cache is used here without a test.
    const UaStructureDefinition structureDefinition =
        structured ? typeCache->getStructureDefinition(dataTypeId) : UaStructureDefinition();
    const UaOptionSetDefinition optionSetDefinition =
        structured ? typeCache->getOptionSetDefinition(dataTypeId) : UaOptionSetDefinition();
    QzenVariantNode* replacement = nullptr;
    // -1 leaves the root's kind as it is, for instance for a matrix of a structured type.
    int rootKind = -1;
    if (arrayType == 1 || arrayType == 2)
    {
        // Created without a parent and without elements; it is linked only at the end, between the
        // insert signals.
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
    // A node directly below the root stands for the whole value, so the root's type information
    // must follow it.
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
    // The parent link and the vector entry are set together, at the row freed above, so siblings
    // keep their order.
    replacement->parent = parentNode;
    parentNode->children.insert(parentNode->children.begin() + row, replacement);
    endInsertRows();
}
