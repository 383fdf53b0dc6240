// The variant model: its helpers, the node base, the node factories and the model itself.
#include "qzenvariantmodel_p.h"

using namespace QzenVariantModelPrivate;

// Fills `out` with an array (matrix when `dimensions` is given) of `type` made from the children.
void qzenReadElements(int type, const QzenVariantNode* container, const UaInt32Array* dimensions, UaVariant& out)
{
    // Emptied before the checks, so that each early return below hands back an empty variant
    // instead of the old content.
    out.makeEmpty();
    const OpcUa_UInt32 size = UaVariant::builtInTypeSize(static_cast<OpcUa_Byte>(type));
    if (type == OpcUaType_Null || type == OpcUaType_ExtensionObject || type > OpcUaType_Variant || size == 0)
        return;
    const OpcUa_UInt32 count = static_cast<OpcUa_UInt32>(container->children.size());
    // The dimensions must fit the number of children; otherwise no matrix is made and the result
    // stays empty.
    if (dimensions && OpcUa_IsBad(UaVariant::checkMatrixDimensions(count, *dimensions)))
        return;
    std::vector<UaVariant> elements;
    elements.reserve(count);
    for (OpcUa_UInt32 j = 0; j < count; ++j)
    {
        const QzenVariantNode* child = container->children[j];
        UaVariant element;
        // An element of a plain type comes from the child itself. In a Variant array the class of
        // the child decides: the matrix test has to stay before the array test, because a matrix
        // node is an array node too and would lose its dimensions. A child of another class leaves
        // an empty element, so that the later elements keep their positions.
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

// Creates one child of the container per element. The base constructor of a node appends it to its
// parent, so elements have to be created in index order and the pointers need not be stored here.
// The container's builtInType must be set before the call.
void fillElements(QzenVariantNodeArray* container, const UaVariant& value, OpcUa_Int32 count,
                  const UaInt32Array* dimensions, QzenDataTypeSource* typeCache)
{
    const int type = container->builtInType;
    // The type checks match those in qzenReadElements(): a type that cannot be read back from
    // children gets none, and the container stays empty.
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
        // An element of a Variant array may be an array or a matrix itself. It gets a container
        // node of its own, typed by the element, and the factory comes back to fillElements() for
        // the next level.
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
        // Reached only for elements of a Variant array, as the other types have gone on to the
        // next element above. Such an element may hold a different type from its neighbours, so
        // its type may be changed.
        node->setDataTypeChangeable(true);
    }
}

} // namespace

// ---------------------------------------------------------------- helpers

QString qzenDataTypeDisplayName(int builtInType, const UaEnumDefinition& enumDefinition,
                                const UaStructureDefinition& structureDefinition,
                                const UaOptionSetDefinition& optionSetDefinition)
{
    // The name from a definition wins over the built-in one: an enumeration with a definition
    // shows its own name, not Int32.
    if (!enumDefinition.isEmptyDefinition())
        return Qzen::toQString(enumDefinition.getName());
    if (!optionSetDefinition.isEmptyDefinition())
        return Qzen::toQString(optionSetDefinition.getName());
    // Indexed by the built-in type number, so the order must not change. The null entry is slot
    // 22, ExtensionObject, which returns before the table is read.
    static const char* const names[] = {"Null", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32",
                                        "UInt32", "Int64", "UInt64", "Float", "Double", "String", "DateTime",
                                        "Guid", "ByteString", "XmlElement", "NodeId", "ExpandedNodeId",
                                        "StatusCode", "QualifiedName", "LocalizedText", nullptr, "DataValue",
                                        "Variant", "DiagnosticInfo"};
    if (builtInType == OpcUaType_ExtensionObject)
        return structureDefinition.isEmptyDefinition() ? QString(QLatin1String(""))
                                                      : Qzen::toQString(structureDefinition.getName());
    // Keeps the index inside the 26 entries of the table; a number outside gives a null string.
    if (builtInType < 0 || builtInType > 25)
        return QString();
    return QString::fromLatin1(names[builtInType]);
}

// Dimensions 2 and 3 give "[2][3]"; no dimensions give an empty text.
QString qzenDimensionsText(const UaInt32Array& dimensions)
{
    QString text;
    for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i)
        text += QStringLiteral("[%1]").arg(dimensions[i]);
    return text;
}

// Turns a flat position into one index per dimension, with the last dimension running fastest. The
// indexes are split off from the back and put in front of the text. For dimensions 2 and 3,
// position 5 gives 5 % 3 = 2, then 5 / 3 = 1 and 1 % 2 = 1, so the text is "[1][2]".
QString qzenMatrixIndexText(int flatIndex, const UaInt32Array& dimensions)
{
    QString text;
    for (OpcUa_UInt32 i = dimensions.length(); i > 0; --i)
    {
        const int length = dimensions[i - 1];
        // A length of zero would divide by zero below; the text found so far is returned.
        if (length <= 0)
            break;
        text.prepend(QStringLiteral("[%1]").arg(flatIndex % length));
        flatIndex /= length;
    }
    return text;
}

int qzenMatrixElementCount(const UaInt32Array& dimensions)
{
    // A negative count is turned into 0, which fillElements() takes as nothing to create.
    const OpcUa_Int32 count = UaVariant::matrixElementCount(static_cast<OpcUa_Int32>(dimensions.length()),
                                                            dimensions.rawData());
    return count < 0 ? 0 : count;
}

// ---------------------------------------------------------------- QzenVariantNode

QzenVariantNode::QzenVariantNode(const QString& name, QzenVariantNode* parent, QzenVariantModel* model)
    : parent(parent), model(parent ? parent->model : model), name(name)
{
    // The parent owns the node from here on and deletes it in clear(). A node with a parent also
    // takes over the parent's model, and the model argument counts only for a node without one.
    // Appending makes the order of creation the order of the rows.
    if (parent)
        parent->children.push_back(this);
}

// Deletes the subtree but does not take the node out of its parent's list, so a listed child has
// to be removed through the parent.
QzenVariantNode::~QzenVariantNode()
{
    clear();
}

// Deletes the children without telling the model. Where the node is on show, the caller has to
// announce the removal to the views itself.
void QzenVariantNode::clear()
{
    for (QzenVariantNode* child : children)
    {
        // The link is cut first, so that nothing run by the child's destructor can reach back into
        // the list being walked.
        child->parent = nullptr;
        delete child;
    }
    children.clear();
}

// Passes the state on to the whole subtree, overwriting what the children had. Each shown node
// reports its own value cell, because flags() derives that cell's state from enabled.
void QzenVariantNode::setEnabled(bool on)
{
    enabled = on;
    // A node that is still being built, or belongs to no model, has no index to report; it only
    // stores the state.
    if (model && isShown())
    {
        const QModelIndex index = model->indexForNode(this, 1);
        emit model->dataChanged(index, index);
    }
    for (QzenVariantNode* child : children)
        child->setEnabled(on);
}

// Climbs to the topmost ancestor and compares it with the model's root. A detached subtree ends at
// some other node and counts as not shown, even if it knows the model. The root itself is not
// shown either, since it has no row.
bool QzenVariantNode::isShown() const
{
    if (!model)
        return false;
    const QzenVariantNode* node = this;
    while (node->parent)
        node = node->parent;
    return node == &model->root && this != &model->root;
}

// Searches the parent's list, so the cost grows with the number of siblings. A node without a
// parent reports 0; one that its parent does not list reports -1, which indexForNode() turns into
// an invalid index.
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
// ---------------------------------------------------------------- node factories

QzenVariantNode* qzenCreateScalarNode(QzenVariantNode* parent, int builtInType, const QString& name,
                                      const UaVariant& value, const UaEnumDefinition& enumDefinition,
                                      QzenDataTypeSource* typeCache)
{
    // A value of another type, or one that is not a scalar, is not converted: the node is still
    // made for builtInType, but with the default of that type.
    const bool matches = value.builtInTypeId() == builtInType && value.dimensionKind() == OpcUa_VariantArrayType_Scalar;
    const OpcUa_Variant& v = raw(value);
    switch (builtInType)
    {
    case OpcUaType_Null:
        // The one case without a node; a caller that uses the result has to expect null here.
        return nullptr;
    case OpcUaType_NodeId: {
        auto node = new QzenVariantNodeComplex(name, parent);
        // The NodeId is held through a pointer, which can be null even when the type matches; that
        // gives a null NodeId.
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
        // For a Variant the value is the content, so its type is not compared with builtInType. A
        // single structure is taken over as an extension object; other content, arrays included,
        // goes through buildValue().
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
        // An unknown type number gets an empty value node, so that the default below is never made
        // with a Datatype outside the known range.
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
        // Zeroing is enough for values stored in the variant itself. These three are held through
        // a pointer, which zeroing leaves null, so each is given an empty object instead.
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

// The node keeps the requested element type even when the value does not match it; the result is
// then an empty array of that type.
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
        // The dimensions have to be in place before the children are made, since both the element
        // count and the names such as "[1][2]" are worked out from them. A value that does not
        // match leaves the node without dimensions and children.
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
    // The rank follows the value: 1 for an array, the number of dimensions for a matrix (2 for a 2
    // by 3 matrix) and -1 for a scalar. setValueRank() can replace it later.
    if (value.isArray())
        valueRank = 1;
    else if (value.isMatrix())
        valueRank = static_cast<int>(raw(value).Value.Matrix.NoOfDimensions);
    else if (value.dimensionKind() == OpcUa_VariantArrayType_Scalar)
        valueRank = -1;
    // Without a type cache the kind is 0, which rules out the option set branches below.
    int definitionKind = typeCache ? typeCache->getDefinitionKind(dataTypeId) : 0;
    const bool extensionObjects = value.builtInTypeId() == OpcUaType_ExtensionObject;
    UaGenericOptionSetValue optionSet;
    if (definitionKind == 3)
    {
        // A value that is not of the option set's storage type is shown (and read back) as it is;
        // no value gives the option set with no bit set.
        const UaOptionSetDefinition definition = typeCache->getOptionSetDefinition(dataTypeId);
        const int storage = UaStructureField::builtInTypeOfOptionSetCode(definition.getBaseTypeCode());
        // setVariant() tests the value and fills optionSet in one go, so the scalar branch below
        // need not convert again. For an array only the element type is compared here; its
        // elements are converted further down. A failed test resets the kind to 0, and the value
        // then takes the branch of its own type.
        if (value.isNullValue())
            optionSet.setDefinition(definition);
        else if (value.isArray() ? value.builtInTypeId() != storage
                                 : OpcUa_IsBad(optionSet.setVariant(value, definition)))
            definitionKind = 0;
    }
    // Option sets are handled before extension objects, because one based on a structure is an
    // extension object as well and would otherwise be taken for an ordinary structure.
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

// Shows an array or matrix of structures under a single definition. The objects are first brought
// to binary bodies, then the definition is chosen and each element is decoded on trial, and only
// then are nodes built. A matrix goes through the same steps as a flat list, with its dimensions
// kept beside it.
void QzenVariantModel::buildExtensionObjectArray(const UaVariant& value, const UaNodeId& dataTypeId)
{
    UaExtensionObjectArray objects;
    UaInt32Array dimensions;
    if (value.isMatrix())
        value.convertToExtensionObjectMatrix(objects, dimensions);
    else
        value.convertToExtensionObjectArray(objects);
    UaNodeId typeId = dataTypeId;
    // The type named by the first element is preferred to the declared one, which may be just a
    // base type. An empty array, or a first element without a type, leaves the declared type.
    if (objects.length() > 0 && !UaNodeId(objects[0].TypeId.NodeId).isNullId())
        typeId = UaNodeId(objects[0].TypeId.NodeId);
    for (OpcUa_UInt32 i = 0; i < objects.length(); ++i)
    {
        // Only objects that hold a decoded structure have to be encoded; the others already carry
        // a body and stay as they are.
        if (objects[i].Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject)
            continue;
        UaExtensionObjectValue object(objects[i]);
        object.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary);
        adoptEncodingNamespace(*static_cast<OpcUa_ExtensionObject*>(object), dataTypeId);
        // Releases the old content of the element before the encoded copy is written over it;
        // without this the old content would leak.
        OpcUa_ExtensionObject_Clear(&objects[i]);
        object.copyOut(objects[i]);
    }
    // Elements of another type than the first (a Structure array of subtypes), of no known type, or
    // whose bodies do not decode cannot be shown under one definition: the array is read back as it
    // came rather than with those elements emptied.
    const auto keep = [this, &value] {
        root.builtInType = OpcUaType_ExtensionObject;
        // Stores the value as it was passed in, not the objects, some of which may have been
        // encoded anew above.
        root.keptValue = value;
    };
    if (!typeCache || typeCache->getDefinitionKind(typeId) != 1)
        return keep();
    const UaStructureDefinition definition = typeCache->getStructureDefinition(typeId);
    // A trial run whose results are thrown away. It has to finish before the first node is made,
    // so that the root either shows the complete array or keeps the value, and never holds half of
    // each.
    for (OpcUa_UInt32 i = 0; i < objects.length(); ++i)
    {
        const UaExtensionObjectValue object(objects[i]);
        const OpcUa_StatusCode status = definition.isUnion() ? UaGenericUnionValue().setGenericUnion(object, definition)
                                                             : UaGenericStructureValue().setGenericValue(object, definition);
        if (!OpcUa_IsGood(status))
            return keep();
    }
    if (value.isMatrix())
        qzenBuildStructureMatrix(&root, objects, dimensions, definition, typeCache);
    else if (definition.isUnion())
        root.buildUnionArray(UaGenericUnionValues(objects, definition), typeCache);
    else
        root.buildStructureArray(UaGenericStructureValues(objects, definition), typeCache);
}

// Takes the rank and dimensions of the variable in place of the rank found from the value. They
// reach the editors through ValueRankRole, FixedDimensionsRole and ArraySizeEditableRole; no
// signal is sent from here.
void QzenVariantModel::setValueRank(int valueRank, const UaInt32Array& arrayDimensions)
{
    this->valueRank = valueRank;
    this->arrayDimensions = arrayDimensions;
    variableArrayLength = true;
    if (arrayDimensions.length() > 0)
    {
        // The size is fixed only if each dimension is given. Dimensions 2 and 3 fix it, while 0
        // and 3 leave it variable, as does an empty list.
        variableArrayLength = false;
        for (OpcUa_UInt32 i = 0; i < arrayDimensions.length(); ++i)
            if (arrayDimensions[i] == 0)
                variableArrayLength = true;
    }
}

QzenVariantModel::~QzenVariantModel()
{
    // Deletes the nodes while the model's other members still exist, since the nodes hold a
    // pointer to this model.
    root.clear();
}

// An invalid index stands for the root, which lets rowCount(), index() and hasChildren() treat the
// top level like other levels. A valid index carries the node's address, so it must not be used
// once that node is deleted.
QzenVariantNode* QzenVariantModel::nodeFromIndex(const QModelIndex& index) const
{
    if (!index.isValid())
        return const_cast<QzenVariantNodeValue*>(&root);
    return static_cast<QzenVariantNode*>(index.internalPointer());
}

// The root, a node without a parent and a node missing from its parent's list all give an invalid
// index. Qt reads that as the top level, so callers that need a real cell have to check first, as
// setEnabled() does with isShown().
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
    // Children hang below column 0 only; rowCount() and hasChildren() follow the same rule.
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
    // Nodes directly below the root are top-level rows, whose parent is the invalid index by Qt's
    // convention. Deeper nodes report their parent in column 0, the column under which index()
    // hands out children.
    if (!node->parent || node->parent == &root)
        return QModelIndex();
    return indexForNode(node->parent, 0);
}

int QzenVariantModel::rowCount(const QModelIndex& parent) const
{
    // The column of an invalid index is -1, so the top level passes this test.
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
    // A matrix node passes both casts, so the roles below have to ask for the matrix before the
    // array.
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
        // With a fixed array length, the first top-level node is read-only if it is an array, even
        // in an editable model. Its elements are not affected and follow readOnly.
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
        // 2 stands for a matrix, 1 for an array and 0 for anything else.
        return matrix ? 2 : (array ? 1 : 0);
    case ArrayDimensionsRole:
        // A 2 by 3 matrix gives "2,3"; an array reports its number of children, such as "4".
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
        // The rank belongs to the variable as a whole, so only top-level nodes report it; nested
        // nodes answer with -1, as for a scalar.
        return rootChild ? valueRank : -1;
    case FixedDimensionsRole:
        if (rootChild)
            return QVariant::fromValue(arrayDimensions);
        return QVariant();
    case ArraySizeEditableRole:
        if (rootChild)
            return variableArrayLength;
        // Below the top level the size may be changed except for DiagnosticInfo, a type for which
        // fillElements() creates no children.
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
        // Only nodes with a single value of their own are edited in the cell; arrays, matrices and
        // structures are changed through their children.
        if (!readOnly && (dynamic_cast<const QzenVariantNodeScalar*>(node) ||
                          dynamic_cast<const QzenVariantNodeSwitchField*>(node)))
            f |= Qt::ItemIsEditable;
        return f;
    }
    // The name cell stays enabled even when the node is switched off, otherwise its check box
    // could not be used to switch it on again.
    if (index.column() == 0 && !readOnly && node->checkable)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// Has to be called before the children are appended, because the first new row is taken from the
// current number of children: with 3 children and a count of 2 it announces rows 3 to 4. Exactly
// that many have to be appended before endInsert(). The node must be on show, since one without a
// parent would be announced as the top level.
void QzenVariantModel::announceInsert(QzenVariantNode* node, int count)
{
    const int first = static_cast<int>(node->children.size());
    beginInsertRows(node == &root ? QModelIndex() : indexForNode(node), first, first + count - 1);
}

// Closes the announcement made by announceInsert(); each call there needs one call here, after the
// nodes are in place.
void QzenVariantModel::endInsert()
{
    endInsertRows();
}

// ---------------------------------------------------------------- editing
