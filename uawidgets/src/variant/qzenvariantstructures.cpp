// Structures, unions and option sets in the variant tree: building the nodes from generic values
// and reading them back.
#include <uawidgets/qzenvariantmodel.h>

#include <uabase/uastatuscode.h>

#include "../values/valuetext_p.h"
#include "variant_p.h"

namespace {

// Encoding numbers as the SDK's calls take them. A body in state 3 is turned into state 1 before
// it is matched against a definition looked up in the type cache, and values read back from the
// tree are written in state 1.
const int ExtensionObjectEncoding_Decoded = 3;
const int ExtensionObjectEncoding_Binary = 1;

int optionSetBuiltInType(const UaOptionSetDefinition& definition)
{
    return UaStructureField::builtInTypeOfOptionSetCode(definition.getBaseTypeCode());
}

bool isOptionSetField(const UaStructureField& field)
{
    // The option set definition decides, not the built-in type: an option set can be an integer or
    // a structure. appendFieldNode() therefore asks this before it looks at ExtensionObjects.
    return !field.getOptionSetDefinition().isEmptyDefinition();
}

QzenDataTypeSource* cacheOf(const QzenVariantNode* node)
{
    return node->model ? node->model->typeCache : nullptr;
}

// The root hangs scalars, structures, unions and option sets on one unnamed value node.
QzenVariantNodeValue* carrier(QzenVariantNodeValue* node)
{
    // The callers set their own kind and definitions first, then build the inner node and return,
    // so the root answers for the type while the inner node holds the rows. For any other node the
    // result is null and the caller builds in place.
    return node->showsFirstChild ? new QzenVariantNodeValue(QString(), node) : nullptr;
}

QzenVariantNodeValue* appendValueNode(QzenVariantNode* parent, const QString& name)
{
    return new QzenVariantNodeValue(name, parent);
}

// A server's structures may hold further structures in bodies of their own (fields with subtypes,
// Variants), each decoded on its own, so the decoder's nesting bound does not reach across them.
// The tree stops here instead: deeper than any real type, and the memory the bodies take stays
// bounded.
const int MaxTreeDepth = 64;

// Counts the ancestors up to the limit: a node with 63 above it is still built, one with 64 is
// not. Array nodes and the root's inner value node count as levels too. buildStructure() and
// buildUnion() ask this, since the recursion passes through them.
bool nestedTooDeeply(const QzenVariantNode* node)
{
    int depth = 0;
    for (const QzenVariantNode* p = node->parent; p; p = p->parent)
        if (++depth >= MaxTreeDepth)
            return true;
    return false;
}

void showNestedTooDeeply(QzenVariantNodeValue* node)
{
    auto error = new QzenVariantNodeError(QObject::tr("Nested too deeply"), node);
    error->errorText = QObject::tr("The value nests more than %1 levels deep; the rest is not shown").arg(MaxTreeDepth);
}

QString elementName(OpcUa_UInt32 index)
{
    return QStringLiteral("[%1]").arg(index);
}

// An array node for a field, carrying the field's definitions.
QzenVariantNodeArray* fieldArrayNode(QzenVariantNode* parent, const UaStructureField& field, int elementType)
{
    auto array = new QzenVariantNodeArray(Qzen::toQString(field.getName()), elementType, parent);
    // The definitions travel with the array node, because arrayFieldValue() chooses by them how to
    // read the elements and qzenAppendStructuredElement() which kind of element to add.
    array->enumDefinition = field.getEnumDefinition();
    array->structureDefinition = field.getStructureDefinition();
    array->optionSetDefinition = field.getOptionSetDefinition();
    return array;
}

void fillStructureElements(QzenVariantNodeArray* array, const UaGenericStructureValues& values,
                           QzenDataTypeSource* typeCache)
{
    array->children.reserve(values.length());
    // Each element joins the array before it is built, because the depth check counts the nodes
    // above it.
    for (OpcUa_UInt32 j = 0; j < values.length(); ++j)
        appendValueNode(array, elementName(j))->buildStructure(values[j], typeCache);
}

void fillUnionElements(QzenVariantNodeArray* array, const UaGenericUnionValues& values,
                       QzenDataTypeSource* typeCache)
{
    array->children.reserve(values.length());
    for (OpcUa_UInt32 j = 0; j < values.length(); ++j)
        appendValueNode(array, elementName(j))->buildUnion(values[j], typeCache);
}

void fillOptionSetElements(QzenVariantNodeArray* array, const UaGenericOptionSetValues& values)
{
    array->children.reserve(values.length());
    for (OpcUa_UInt32 j = 0; j < values.length(); ++j)
        appendValueNode(array, elementName(j))->buildOptionSet(values[j]);
}

// A body the tree cannot show: an error row below the node says why, and the node reads back the
// value as it came, so that an edit elsewhere in the value does not write it over.
void keepUndecoded(QzenVariantNodeValue* node, const UaVariant& value, const QString& operation,
                   OpcUa_StatusCode status)
{
    // Works only on a node of kind None, since value() returns keptValue for no other kind. The
    // error row is just a child and does not change what is read back; the root's value() passes
    // over it for the same purpose.
    node->keptValue = value;
    auto error = new QzenVariantNodeError(QObject::tr("Internal Error"), node);
    error->errorText =
        QObject::tr("%1 returned %2").arg(operation, Qzen::toQString(UaStatusCode(status).displayText()));
}

// The node of one field of a structure or union, appended to `parent`. `data` is the field's
// value (empty when the structure holds none). Fields of built-in type 0 get an empty value node
// so that child i stays the node of field i.
// True when `definition` is already being built above `node`: its default would never end.
bool holdsItself(const QzenVariantNode* node, const UaStructureDefinition& definition)
{
    // The walk starts at `node` itself and passes over arrays. It finds only nodes already marked
    // as structures, which is why buildStructure() sets kind and definition before it adds fields.
    // With A holding B and B holding A, the field of type A inside B meets the outer A and stops.
    for (; node; node = node->parent)
    {
        auto value = dynamic_cast<const QzenVariantNodeValue*>(node);
        if (value && value->kind == QzenVariantNodeValue::Structure && value->structureDefinition == definition)
            return true;
    }
    return false;
}

// The order of the cases matters: arrays come before single values, and option sets before
// ExtensionObjects, since an option set may be stored as one. The remaining types become scalar
// rows. Callers use the returned node without a check. `subtypes` permits the value's own type to
// replace the declared one.
QzenVariantNode* appendFieldNode(QzenVariantNodeValue* parent, const UaStructureField& field, const UaVariant& data,
                                 bool hasData, QzenDataTypeSource* typeCache, bool subtypes)
{
    const QString name = Qzen::toQString(field.getName());
    const int type = field.getBuiltInType();
    const UaStructureDefinition structureDefinition = field.getStructureDefinition();
    const bool isUnion = !structureDefinition.isEmptyDefinition() && structureDefinition.isUnion();
    if (field.isArrayField())
    {
        if (isOptionSetField(field))
        {
            auto array = fieldArrayNode(parent, field, type);
            UaGenericOptionSetValues values(field.getOptionSetDefinition());
            if (hasData)
                values.setVariant(data);
            fillOptionSetElements(array, values);
            return array;
        }
        if (type == OpcUaType_ExtensionObject && !structureDefinition.isEmptyDefinition())
        {
            auto array = fieldArrayNode(parent, field, OpcUaType_ExtensionObject);
            UaExtensionObjectArray objects;
            if (hasData)
                data.convertToExtensionObjectArray(objects);
            if (isUnion)
                fillUnionElements(array, UaGenericUnionValues(objects, structureDefinition), typeCache);
            else
                fillStructureElements(array, UaGenericStructureValues(objects, structureDefinition), typeCache);
            return array;
        }
        // The remaining arrays are typed ones, among them ExtensionObjects with no definition. The
        // helper takes only the enum definition, so the other two are added afterwards.
        auto array = qzenCreateArrayNode(type, name, data, field.getEnumDefinition(), parent, typeCache);
        array->structureDefinition = structureDefinition;
        array->optionSetDefinition = field.getOptionSetDefinition();
        return array;
    }
    if (isOptionSetField(field))
    {
        auto node = appendValueNode(parent, name);
        UaGenericOptionSetValue optionSet(field.getOptionSetDefinition());
        if (hasData)
            optionSet.setVariant(data, field.getOptionSetDefinition());
        node->buildOptionSet(optionSet);
        return node;
    }
    if (type == OpcUaType_ExtensionObject || !structureDefinition.isEmptyDefinition())
    {
        auto node = appendValueNode(parent, name);
        UaExtensionObjectValue object;
        if (hasData)
            data.convertToExtensionObject(object);
        // The type in the value is looked at only when there is data and a cache to look it up in,
        // and the field is either declared as the abstract base of structures, id 22 in namespace
        // 0, or allows subtypes.
        const bool subtype = subtypes && typeCache && hasData &&
                             (field.getDataTypeId() == UaNodeId(OpcUaType_ExtensionObject, 0) || field.isAllowSubtypes());
        if (subtype)
        {
            // The value may be of a subtype: its own type id picks the definition.
            UaNodeId typeId = object.dataTypeId();
            // Where the body gives no data type id, the encoding id stands in for it. Both are
            // read before the encoding below is changed.
            if (typeId.isNullId())
                typeId = object.encodingTypeId();
            if (object.encoding() == ExtensionObjectEncoding_Decoded)
                object.changeEncoding(ExtensionObjectEncoding_Binary);
            if (typeCache->getDefinitionKind(typeId) == 1)
            {
                const UaStructureDefinition own = typeCache->getStructureDefinition(typeId);
                if (own.isUnion())
                {
                    UaGenericUnionValue value;
                    // On failure the node keeps `data`, the variant as it was handed in, not
                    // `object`, whose encoding may have been changed above.
                    const OpcUa_StatusCode status = value.setGenericUnion(object, own);
                    if (OpcUa_IsGood(status))
                        node->buildUnion(value, typeCache);
                    else
                        keepUndecoded(node, data, QStringLiteral("UaGenericUnionValue::setGenericUnion"), status);
                }
                else
                {
                    UaGenericStructureValue value;
                    const OpcUa_StatusCode status = value.setGenericValue(object, own);
                    if (OpcUa_IsGood(status))
                        node->buildStructure(value, typeCache);
                    else
                        keepUndecoded(node, data, QStringLiteral("UaGenericStructureValue::setGenericValue"), status);
                }
                return node;
            }
            // A subtype the cache does not know: its body is no body of the field's own type.
            const bool ownType = !structureDefinition.isEmptyDefinition() &&
                                 (typeId == structureDefinition.getDataTypeId() ||
                                  typeId == structureDefinition.getBinaryEncodingId());
            // An unknown type with a body is kept as it came, with no rows. Three cases go on to
            // the declared type: no type id at all, the data type or binary encoding id of the
            // declared type, and an ExtensionObject without a body.
            if (!typeId.isNullId() && !ownType && object.encoding() != OpcUa_ExtensionObjectEncoding_None)
            {
                node->keptValue = data;
                return node;
            }
        }
        if (structureDefinition.isEmptyDefinition())
        {
            // An ExtensionObject of no known type.
            if (hasData)
                node->keptValue = data;
            return node;
        }
        // Without this a type that has itself as a field would build defaults down to the depth
        // limit. The node gets its kind and definition but no children; structureValue() then sets
        // no field and encodes the default. Unions skip the test, as they build at most the one
        // selected field.
        if (!hasData && !isUnion && holdsItself(parent, structureDefinition))
        {
            // A structure that holds itself: its default ends here, read back as the type's default.
            node->kind = QzenVariantNodeValue::Structure;
            node->structureDefinition = structureDefinition;
            node->builtInType = OpcUaType_ExtensionObject;
            return node;
        }
        if (isUnion)
        {
            UaGenericUnionValue value(structureDefinition);
            const OpcUa_StatusCode status = hasData ? value.setGenericUnion(object, structureDefinition) : OpcUa_Good;
            // A bad status counts as an error only if there is a body. An ExtensionObject with
            // encoding None holds nothing to decode, so its node is built with the rows of the
            // definition instead of an error row.
            if (OpcUa_IsBad(status) && object.encoding() != OpcUa_ExtensionObjectEncoding_None)
                keepUndecoded(node, data, QStringLiteral("UaGenericUnionValue::setGenericUnion"), status);
            else
                node->buildUnion(hasData ? UaGenericUnionValue(object, structureDefinition) : value, typeCache);
        }
        else
        {
            UaGenericStructureValue value(structureDefinition);
            const OpcUa_StatusCode status =
                hasData ? value.setGenericValue(object, structureDefinition) : OpcUa_Good;
            if (OpcUa_IsBad(status) && object.encoding() != OpcUa_ExtensionObjectEncoding_None)
                keepUndecoded(node, data, QStringLiteral("UaGenericStructureValue::setGenericValue"), status);
            else
                node->buildStructure(hasData ? UaGenericStructureValue(object, structureDefinition) : value,
                                     typeCache);
        }
        return node;
    }
    QzenVariantNode* node = qzenCreateScalarNode(parent, type, name, data, field.getEnumDefinition(), typeCache);
    // structureValue() pairs child i with field i, so a type that yields no scalar node still
    // needs a row here; otherwise the fields after it would be read from the wrong rows.
    if (!node)
        node = appendValueNode(parent, name);
    return node;
}

// The value of a field or element node as a scalar of `type`: nested value nodes, complex and
// scalar nodes give their own value.
UaVariant scalarNodeValue(int type, const QzenVariantNode* node)
{
    if (type == OpcUaType_Null || type > OpcUaType_DiagnosticInfo)
        return UaVariant();
    return node->value();
}

// The elements of an array node of structures or unions (Values: UaGenericStructureValues or
// UaGenericUnionValues, Value its element class) from the element nodes' ExtensionObjects.
template <class Values, class Value>
Values elementValues(const QzenVariantNode* array, const UaStructureDefinition& definition)
{
    // The list is given its full size first and each slot is then filled by index. Each element is
    // read against the container's definition, whatever type its own node was built from.
    Values values(definition);
    values.create(static_cast<OpcUa_UInt32>(array->children.size()));
    for (size_t j = 0; j < array->children.size(); ++j)
    {
        UaExtensionObjectValue object;
        array->children[j]->value().convertToExtensionObject(object);
        values[static_cast<OpcUa_UInt32>(j)] = Value(object, definition);
    }
    return values;
}

// An ExtensionObject array of the structures or unions of an array node; empty when one fails.
UaVariant structuredArrayValue(const QzenVariantNode* array, const UaStructureDefinition& definition)
{
    UaVariant out;
    if (definition.isUnion())
        elementValues<UaGenericUnionValues, UaGenericUnionValue>(array, definition).toVariant(out);
    else
        elementValues<UaGenericStructureValues, UaGenericStructureValue>(array, definition).toVariant(out);
    return out;
}

UaGenericOptionSetValues optionSetElements(const QzenVariantNode* array, const UaOptionSetDefinition& definition)
{
    UaGenericOptionSetValues values(definition);
    values.create(static_cast<OpcUa_UInt32>(array->children.size()));
    for (size_t j = 0; j < array->children.size(); ++j)
        values[static_cast<OpcUa_UInt32>(j)] = UaGenericOptionSetValue(array->children[j]->value(), definition);
    return values;
}

// An array of integer option sets read from their value nodes.
UaVariant optionSetIntegerArray(const QzenVariantNodeArray* array)
{
    UaGenericOptionSetValues values = optionSetElements(array, array->optionSetDefinition);
    UaVariant out;
    values.toVariant(out, ExtensionObjectEncoding_Binary);
    return out;
}

// The value of an array node that holds a field: ExtensionObject arrays through the generic
// arrays of its definitions, the rest as typed arrays.
UaVariant arrayFieldValue(const UaStructureField& field, const QzenVariantNode* child)
{
    // A child that is not an array node gives an empty variant. The tests below follow the order
    // in which appendFieldNode() chose the node: option sets first, then structures with a
    // definition, then typed arrays.
    auto array = dynamic_cast<const QzenVariantNodeArray*>(child);
    UaVariant out;
    if (!array)
        return out;
    if (!array->optionSetDefinition.isEmptyDefinition())
        return optionSetIntegerArray(array);
    if (field.getBuiltInType() == OpcUaType_ExtensionObject && !array->structureDefinition.isEmptyDefinition())
        return structuredArrayValue(array, array->structureDefinition);
    qzenReadElements(field.getBuiltInType(), array, nullptr, out);
    return out;
}

UaVariant fieldValue(const UaStructureField& field, const QzenVariantNode* child)
{
    if (field.isArrayField())
        return arrayFieldValue(field, child);
    return scalarNodeValue(field.getBuiltInType(), child);
}

UaVariant encoded(const UaAbstractGenericValue& value)
{
    UaVariant out;
    if (OpcUa_IsBad(value.toVariant(out, ExtensionObjectEncoding_Binary)))
        out.makeEmpty();
    return out;
}

// Starts from the bare definition and writes the fields into it, so a field without a child stays
// as constructed. The loop stops at the shorter of the two counts: a structure that ended at
// itself has no children and comes back as the plain default.
UaVariant structureValue(const QzenVariantNodeValue* node)
{
    const UaStructureDefinition& definition = node->structureDefinition;
    UaGenericStructureValue value(definition);
    const int count = definition.getChildCount();
    for (int i = 0; i < count && static_cast<size_t>(i) < node->children.size(); ++i)
    {
        const QzenVariantNode* child = node->children[static_cast<size_t>(i)];
        // buildStructure() makes just the optional fields checkable. One that is switched off is
        // left out of the value altogether, which is not the same as writing it with a default.
        if (child->checkable && !child->enabled)
        {
            value.unsetField(i);
            continue;
        }
        value.setFieldValue(i, fieldValue(definition.getField(i), child));
    }
    return encoded(value);
}

// Child 0 is the switch, child 1 the selected field. The switch counts from 1 and the definition
// from 0: switch value 2 writes getField(1) as choice 2. With 0, with a number past the last field
// or without a field row the value stays as constructed.
UaVariant unionValue(const QzenVariantNodeValue* node)
{
    const UaStructureDefinition& definition = node->structureDefinition;
    UaGenericUnionValue value(definition);
    auto switchField = node->children.empty() ? nullptr
                                              : dynamic_cast<const QzenVariantNodeSwitchField*>(node->children[0]);
    const int selected = switchField ? switchField->switchValue : 0;
    if (selected > 0 && selected <= definition.getChildCount() && node->children.size() > 1)
        value.setValue(selected, fieldValue(definition.getField(selected - 1), node->children[1]));
    return encoded(value);
}

// The bits of the node's children over the value the node was built from, so that the bits the
// definition does not name stay as they came.
UaGenericOptionSetValue optionSetOf(const QzenVariantNodeValue* node)
{
    // Take an integer value 0x85, bits 0, 2 and 7, with a definition that names only bits 0 and 2.
    // Clearing the row of bit 0 gives 0x84: bit 7 has no row and comes through from
    // optionSetValue.
    const UaOptionSetDefinition& definition = node->optionSetDefinition;
    UaGenericOptionSetValue value = node->optionSetValue;
    if (value.getDefinition().isEmptyDefinition())
        value = UaGenericOptionSetValue(definition);
    for (int i = 0; i < definition.getChildCount() && static_cast<size_t>(i) < node->children.size(); ++i)
    {
        const int bit = definition.getOptionBit(i).getValue();
        const QzenVariantNode* child = node->children[static_cast<size_t>(i)];
        const UaVariant held = child->value();
        value.setBitValue(bit, held.builtInTypeId() == OpcUaType_Boolean &&
                                   static_cast<const OpcUa_Variant*>(held)->Value.Boolean);
        // Only option sets stored as structures have valid bits beside the values; there the row's
        // enabled state is the valid bit.
        if (definition.isStructureBased())
            value.setValidBit(bit, child->enabled);
    }
    return value;
}

} // namespace

// ---------------------------------------------------------------- building

void QzenVariantNodeValue::clear()
{
    // Rows are announced only if a model shows them, and the root, which has no parent, is not
    // announced here. The flag is worked out before the children go, since it depends on them, and
    // the begin and end calls enclose the removal.
    const bool announce = model && parent && !children.empty() && isShown();
    if (announce)
        model->beginRemoveRows(model->indexForNode(this), 0, static_cast<int>(children.size()) - 1);
    QzenVariantNode::clear();
    if (announce)
        model->endRemoveRows();
    // Methods that fill a node anew start with this one, so they begin with kind None and empty
    // definitions. The enum definition is not reset; buildValue() sets it.
    kind = None;
    builtInType = 0;
    structureDefinition = UaStructureDefinition();
    optionSetDefinition = UaOptionSetDefinition();
    keptValue.makeEmpty();
    optionSetValue = UaGenericOptionSetValue();
}

void QzenVariantNodeValue::buildStructure(const UaGenericStructureValue& value, QzenDataTypeSource* typeCache)
{
    clear();
    if (nestedTooDeeply(this))
    {
        showNestedTooDeeply(this);
        return;
    }
    kind = Structure;
    structureDefinition = value.getDefinition();
    builtInType = OpcUaType_ExtensionObject;
    if (QzenVariantNodeValue* inner = carrier(this))
    {
        inner->buildStructure(value, typeCache);
        return;
    }
    const int count = structureDefinition.getChildCount();
    children.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const UaStructureField field = structureDefinition.getField(i);
        // The value may know fewer fields than its definition, so the count is checked before the
        // index is used.
        const bool hasData = value.fieldCount() > i && value.hasFieldData(i);
        const UaVariant data = hasData ? value.getFieldValue(i) : UaVariant();
        QzenVariantNode* node = appendFieldNode(this, field, data, hasData, typeCache, true);
        if (field.isOptional())
        {
            node->setCheckable(true);
            // Only an absent field is switched off: switching a present one on would also switch on
            // the absent optional fields inside it.
            if (!hasData)
                node->setEnabled(false);
        }
    }
}

// Lays out at most two children: the switch at 0 and the selected field at 1. unionValue() and
// valueChanged() count on these places.
void QzenVariantNodeValue::buildUnion(const UaGenericUnionValue& value, QzenDataTypeSource* typeCache)
{
    clear();
    if (nestedTooDeeply(this))
    {
        showNestedTooDeeply(this);
        return;
    }
    kind = Union;
    structureDefinition = value.getDefinition();
    builtInType = OpcUaType_ExtensionObject;
    if (QzenVariantNodeValue* inner = carrier(this))
    {
        inner->buildUnion(value, typeCache);
        return;
    }
    auto switchField = new QzenVariantNodeSwitchField(QObject::tr("Switch Field"), this);
    // The list index equals the switch value: entry 0 is the null choice and field i of the
    // definition is entry i + 1, so a first field named Speed reads "1 (Speed)".
    switchField->fieldNames << QObject::tr("0 (Null)");
    for (int i = 0; i < structureDefinition.getChildCount(); ++i)
        switchField->fieldNames
            << QStringLiteral("%1 (%2)").arg(i + 1).arg(Qzen::toQString(structureDefinition.getField(i).getName()));
    // The switch value is written straight into the member and the callback attached after it, so
    // building does not set off valueChanged().
    switchField->switchValue = value.getSwitchField();
    switchField->dataChangeCallback = this;
    if (switchField->switchValue > 0)
        buildUnionField(switchField->switchValue, typeCache, value);
}

void QzenVariantNodeValue::buildUnionField(int switchValue, QzenDataTypeSource* typeCache,
                                           const UaGenericUnionValue& value)
{
    // Serves both the first build and a later switch. In a union of three fields switch value 3
    // takes field 2, while 0 and 4 add nothing.
    if (switchValue < 1 || switchValue > structureDefinition.getChildCount())
        return;
    const UaStructureField field = structureDefinition.getField(switchValue - 1);
    // Data is taken only if the value has this very field selected. valueChanged() passes an empty
    // union, so a newly chosen field starts with its default.
    const bool hasData = value.getSwitchField() == switchValue;
    appendFieldNode(this, field, hasData ? value.getValueAsVariant() : UaVariant(), hasData, typeCache, false);
}

// Runs when the switch field reports a choice and swaps the field row: the old one is removed, the
// new one built with defaults. What had been entered for the old field is not kept.
void QzenVariantNodeValue::valueChanged(QzenVariantNode* changedNode)
{
    auto switchField = dynamic_cast<QzenVariantNodeSwitchField*>(changedNode);
    if (kind != Union || !switchField)
        return;
    const bool shown = model && isShown();
    const QModelIndex index = shown ? model->indexForNode(this) : QModelIndex();
    if (children.size() > 1)
    {
        if (shown)
            model->beginRemoveRows(index, 1, static_cast<int>(children.size()) - 1);
        for (size_t i = 1; i < children.size(); ++i)
        {
            // Cutting the parent link first keeps the child's destruction from reaching back
            // through it into `children` while the loop runs over the list. The list is then cut
            // to the switch field before the model is told the removal is over.
            children[i]->parent = nullptr;
            delete children[i];
        }
        children.resize(1);
        if (shown)
            model->endRemoveRows();
    }
    // This check has to come before beginInsertRows(): one row is announced, and buildUnionField()
    // adds one only for a valid choice.
    if (switchField->switchValue < 1 || switchField->switchValue > structureDefinition.getChildCount())
        return;
    if (shown)
        model->beginInsertRows(index, 1, 1);
    buildUnionField(switchField->switchValue, cacheOf(this), UaGenericUnionValue());
    if (shown)
        model->endInsertRows();
}

void QzenVariantNodeValue::buildOptionSet(const UaGenericOptionSetValue& value)
{
    clear();
    kind = OptionSet;
    optionSetDefinition = value.getDefinition();
    // The whole value is stored, because the rows cover only the named bits; optionSetOf() needs
    // the rest when reading back.
    optionSetValue = value;
    builtInType = optionSetBuiltInType(optionSetDefinition);
    if (QzenDataTypeSource* cache = cacheOf(this))
        structureDefinition = cache->getStructureDefinition(optionSetDefinition.getDataTypeId());
    if (QzenVariantNodeValue* inner = carrier(this))
    {
        inner->buildOptionSet(value);
        return;
    }
    const int count = optionSetDefinition.getChildCount();
    children.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        // getValue() of an option bit is the number handed to the bit calls; i is only the row,
        // and the two differ when a definition leaves bits out.
        const UaEnumValue bit = optionSetDefinition.getOptionBit(i);
        auto node = new QzenVariantNodeScalar(Qzen::toQString(bit.getName()), this);
        UaVariant flag;
        flag.assignBoolean(value.getBitValue(bit.getValue()));
        node->setValue(flag);
        if (optionSetDefinition.isStructureBased())
        {
            node->setCheckable(true);
            node->setEnabled(value.getValidBit(bit.getValue()));
        }
    }
}

// The elements sit in one array node, with no inner value node even at the root. The definition is
// stored twice: here for reading back and on the array node for adding elements.
void QzenVariantNodeValue::buildStructureArray(const UaGenericStructureValues& values,
                                               QzenDataTypeSource* typeCache)
{
    clear();
    kind = StructureArray;
    structureDefinition = values.getDefinition();
    builtInType = OpcUaType_ExtensionObject;
    auto array = new QzenVariantNodeArray(QString(), OpcUaType_ExtensionObject, this);
    array->structureDefinition = structureDefinition;
    fillStructureElements(array, values, typeCache);
}

void QzenVariantNodeValue::buildUnionArray(const UaGenericUnionValues& values, QzenDataTypeSource* typeCache)
{
    clear();
    kind = UnionArray;
    structureDefinition = values.getDefinition();
    builtInType = OpcUaType_ExtensionObject;
    auto array = new QzenVariantNodeArray(QString(), OpcUaType_ExtensionObject, this);
    array->structureDefinition = structureDefinition;
    fillUnionElements(array, values, typeCache);
}

// Unlike the other two arrays this one finds the type cache through the model. The built-in type
// follows from the definition, as an option set is not necessarily an ExtensionObject.
void QzenVariantNodeValue::buildOptionSetArray(const UaGenericOptionSetValues& values)
{
    clear();
    kind = OptionSetArray;
    optionSetDefinition = values.getDefinition();
    builtInType = optionSetBuiltInType(optionSetDefinition);
    if (QzenDataTypeSource* cache = cacheOf(this))
        structureDefinition = cache->getStructureDefinition(optionSetDefinition.getDataTypeId());
    auto array = new QzenVariantNodeArray(QString(), builtInType, this);
    array->optionSetDefinition = optionSetDefinition;
    array->structureDefinition = structureDefinition;
    fillOptionSetElements(array, values);
}

// Decodes an ExtensionObject by its own encoding id, or by dataTypeId if it has none, and builds a
// structure or a union from it. If the type is unknown or the body does not decode, the node keeps
// the untouched `value`. That must not be the node's own keptValue, as clear() empties it at once.
void QzenVariantNodeValue::takeOverExtensionObject(const UaVariant& value, const UaNodeId& dataTypeId,
                                                   QzenDataTypeSource* typeCache, bool adoptNamespace)
{
    clear();
    UaExtensionObjectValue object;
    value.convertToExtensionObject(object);
    if (object.encoding() == ExtensionObjectEncoding_Decoded)
        object.changeEncoding(ExtensionObjectEncoding_Binary);
    // The repaired TypeId is the one looked up: its namespace index is then the server's.
    if (adoptNamespace)
        QzenVariantModel::adoptEncodingNamespace(*static_cast<OpcUa_ExtensionObject*>(object), dataTypeId);
    UaNodeId typeId = dataTypeId;
    if (!object.encodingTypeId().isNullId())
        typeId = object.encodingTypeId();
    if (!typeCache || typeCache->getDefinitionKind(typeId) != 1)
    {
        // A type the cache does not know keeps its value: a look at it gives it back unchanged.
        keptValue = value;
        return;
    }
    const UaStructureDefinition definition = typeCache->getStructureDefinition(typeId);
    OpcUa_StatusCode status;
    QString operation;
    if (definition.isUnion())
    {
        UaGenericUnionValue union_;
        status = union_.setGenericUnion(object, definition);
        operation = QStringLiteral("UaGenericUnionValue::setGenericUnion");
        if (OpcUa_IsGood(status))
        {
            buildUnion(union_, typeCache);
            return;
        }
    }
    else
    {
        UaGenericStructureValue structure;
        status = structure.setGenericValue(object, definition);
        operation = QStringLiteral("UaGenericStructureValue::setGenericValue");
        if (OpcUa_IsGood(status))
        {
            buildStructure(structure, typeCache);
            return;
        }
    }
    keepUndecoded(this, value, operation, status);
}

// Changes the object in place, and only if its type id belongs to the local server and names its
// namespace by URI. With a URI set and dataTypeId in namespace 3, the id i=5001 becomes
// ns=3;i=5001 and the URI goes, so the index is what counts afterwards. The identifier stays as it
// is.
void QzenVariantModel::adoptEncodingNamespace(OpcUa_ExtensionObject& extensionObject, const UaNodeId& dataTypeId)
{
    OpcUa_ExpandedNodeId& typeId = extensionObject.TypeId;
    if (typeId.ServerIndex != 0 || OpcUa_String_IsNull(&typeId.NamespaceUri) ||
        OpcUa_String_StrLen(&typeId.NamespaceUri) == 0)
        return;
    typeId.NodeId.NamespaceIndex = static_cast<const OpcUa_NodeId*>(dataTypeId)->NamespaceIndex;
    OpcUa_String_Clear(&typeId.NamespaceUri);
}

// Null tells the caller that the container's elements are not structured ones and that nothing was
// appended. Otherwise the new element is built from the container's definition alone.
QzenVariantNode* qzenAppendStructuredElement(QzenVariantNodeArray* container, const QString& name)
{
    if (!container->optionSetDefinition.isEmptyDefinition())
    {
        auto node = appendValueNode(container, name);
        node->buildOptionSet(UaGenericOptionSetValue(container->optionSetDefinition));
        return node;
    }
    if (container->builtInType != OpcUaType_ExtensionObject || container->structureDefinition.isEmptyDefinition())
        return nullptr;
    auto node = appendValueNode(container, name);
    if (container->structureDefinition.isUnion())
        node->buildUnion(UaGenericUnionValue(container->structureDefinition), nullptr);
    else
        node->buildStructure(UaGenericStructureValue(container->structureDefinition), nullptr);
    return node;
}

void qzenBuildStructureMatrix(QzenVariantNodeValue* root, const UaExtensionObjectArray& objects,
                              const UaInt32Array& dimensions, const UaStructureDefinition& definition,
                              QzenDataTypeSource* typeCache)
{
    root->clear();
    // A 2 by 3 matrix needs six objects; any other number leaves the root cleared, with no rows
    // and kind None.
    const int count = qzenMatrixElementCount(dimensions);
    if (static_cast<OpcUa_UInt32>(count) != objects.length())
        return;
    root->kind = QzenVariantNodeValue::Matrix;
    root->builtInType = OpcUaType_ExtensionObject;
    root->structureDefinition = definition;
    auto matrix = new QzenVariantNodeMatrix(QString(), OpcUaType_ExtensionObject, root);
    matrix->structureDefinition = definition;
    matrix->dimensions = dimensions;
    matrix->children.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        // The elements are one flat list in the order of `objects`; the dimensions only give each
        // row its index text. qzenStructureMatrixValue() relies on the same order.
        auto node = appendValueNode(matrix, qzenMatrixIndexText(i, dimensions));
        const UaExtensionObjectValue object(objects[static_cast<OpcUa_UInt32>(i)]);
        if (definition.isUnion())
            node->buildUnion(UaGenericUnionValue(object, definition), typeCache);
        else
            node->buildStructure(UaGenericStructureValue(object, definition), typeCache);
    }
}

UaVariant qzenStructureMatrixValue(const QzenVariantNodeMatrix* matrix)
{
    // Element nodes are read in list order into an array of the same length, which is then joined
    // with the dimensions. If that assignment fails, the result is an empty variant.
    UaExtensionObjectArray objects;
    objects.allocate(static_cast<OpcUa_UInt32>(matrix->children.size()));
    for (size_t j = 0; j < matrix->children.size(); ++j)
    {
        UaExtensionObjectValue object;
        matrix->children[j]->value().convertToExtensionObject(object);
        object.copyOut(objects[static_cast<OpcUa_UInt32>(j)]);
    }
    UaVariant out;
    if (OpcUa_IsBad(out.assignExtensionObjectMatrix(objects, matrix->dimensions)))
        out.makeEmpty();
    return out;
}

// ---------------------------------------------------------------- reading

UaVariant qzenStructuredValue(const QzenVariantNodeValue* node)
{
    // Only the array kinds use the container. Structures and unions read their children by
    // position, and an array kind without a container gives an empty variant.
    const QzenVariantNode* container = node->children.empty() ? nullptr : node->children[0];
    UaVariant out;
    switch (node->kind)
    {
    case QzenVariantNodeValue::Structure:
        return structureValue(node);
    case QzenVariantNodeValue::Union:
        return unionValue(node);
    case QzenVariantNodeValue::OptionSet:
        optionSetOf(node).toVariant(out, ExtensionObjectEncoding_Binary);
        return out;
    case QzenVariantNodeValue::StructureArray:
    case QzenVariantNodeValue::UnionArray:
        return container ? structuredArrayValue(container, node->structureDefinition) : out;
    case QzenVariantNodeValue::OptionSetArray:
        if (container)
            optionSetElements(container, node->optionSetDefinition).toVariant(out, ExtensionObjectEncoding_Binary);
        return out;
    default:
        return out;
    }
}
