/*
 * Turns the attribute values read from one OPC UA node into a two-column tree of names and texts
 * for Qt views, and turns edits of that tree into write requests. setReadResult rebuilds the tree
 * inside a model reset and hands each value to addAttributeRow, which checks it and builds rows
 * through add...Item functions that call each other for nested values. An attribute row carries a
 * record with status, id and value; rows below it find that record by walking up their parents.
 * data, flags and setData all work from it. setData emits writeRequested and leaves the rows
 * alone, while m_unread and m_writesAsked track writes until a matching read result arrives.
 */
#include "qzenattributemodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenpluginlog.h>
#include <app/qzensettingkeys.h>
#include <app/qzentypecacheinterface.h>
#include <opcua_types.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatetime.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructuredefinition.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenmodeldelegate.h>
#include <uawidgets/qzenoptionsetbits.h>

#include <QColor>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QRegularExpression>
#include <QUuid>
#include <uawidgets/qzenuastring.h>

namespace {

const QString kSource = QStringLiteral("Attribute Plugin");
// Longest text, in QString characters, that data() returns for a cell before it cuts it and adds
// "...".
constexpr int kMaxShownText = 256;
// Deeper values are cut off: a server's value must not exhaust the stack.
constexpr int kMaxDepth = 32;
// At most this many elements of one array or matrix get rows.
constexpr qint64 kMaxElements = 100000;

// Each class is a single bit, so the same number serves as the node class itself and as a member
// of the mask in AttributeRule::optionalClasses.
enum NodeClassBits { ObjectClass = 1, VariableClass = 2, MethodClass = 4, ObjectTypeClass = 8, VariableTypeClass = 16,
    ReferenceTypeClass = 32, DataTypeClass = 64, ViewClass = 128 };

// What a value of one attribute has to look like, and for which node classes the attribute may be
// missing without counting as an error.
struct AttributeRule {
    int builtInType; // 0: any value
    // True asks for a one-dimensional array, false for a scalar; checkValue refuses a matrix in
    // both cases.
    bool array;
    int optionalClasses; // node class bits; -1 every class
};

// The same table drives three things: checkValue compares a read value with it, targetType takes
// from it the type that typed text is converted to, and addAttributeRow marks rows optional by it.
// Value has type 0 because its type differs from node to node, so it is not checked here. A new
// attribute needs an entry here, in attributeDataType and in the names of attributeName.
AttributeRule ruleOf(int attributeId)
{
    switch (attributeId) {
    case QzenAttribute::NodeId: return {OpcUaType_NodeId, false, 0};
    case QzenAttribute::NodeClass: return {OpcUaType_Int32, false, 0};
    case QzenAttribute::BrowseName: return {OpcUaType_QualifiedName, false, 0};
    case QzenAttribute::DisplayName: return {OpcUaType_LocalizedText, false, 0};
    case QzenAttribute::Description: return {OpcUaType_LocalizedText, false, -1};
    case QzenAttribute::WriteMask:
    case QzenAttribute::UserWriteMask: return {OpcUaType_UInt32, false, -1};
    case QzenAttribute::IsAbstract:
    case QzenAttribute::Symmetric:
    case QzenAttribute::ContainsNoLoops:
    case QzenAttribute::Historizing:
    case QzenAttribute::Executable:
    case QzenAttribute::UserExecutable: return {OpcUaType_Boolean, false, 0};
    case QzenAttribute::InverseName: return {OpcUaType_LocalizedText, false, ReferenceTypeClass};
    case QzenAttribute::EventNotifier: return {OpcUaType_Byte, false, 0};
    case QzenAttribute::Value: return {0, false, VariableTypeClass};
    case QzenAttribute::DataType: return {OpcUaType_NodeId, false, 0};
    case QzenAttribute::ValueRank: return {OpcUaType_Int32, false, 0};
    case QzenAttribute::ArrayDimensions: return {OpcUaType_UInt32, true, VariableTypeClass | VariableClass};
    case QzenAttribute::AccessLevel:
    case QzenAttribute::UserAccessLevel: return {OpcUaType_Byte, false, 0};
    case QzenAttribute::MinimumSamplingInterval: return {OpcUaType_Double, false, VariableClass};
    case QzenAttribute::DataTypeDefinition: return {OpcUaType_ExtensionObject, false, DataTypeClass};
    case QzenAttribute::RolePermissions:
    case QzenAttribute::UserRolePermissions: return {OpcUaType_ExtensionObject, true, -1};
    case QzenAttribute::AccessRestrictions: return {OpcUaType_UInt16, false, -1};
    case QzenAttribute::AccessLevelEx: return {OpcUaType_UInt32, false, VariableClass};
    default: return {0, false, 0};
    }
}

// The data type an attribute's editor works with.
UaNodeId attributeDataType(int attributeId, const UaNodeId& valueDataType)
{
    // Finer than ruleOf: EventNotifier and AccessLevel are both a Byte there but get different ids
    // here, so an editor can tell them apart. For Value the answer is the node's own data type,
    // passed in by the caller. An unknown attribute gives a null id.
    switch (attributeId) {
    case QzenAttribute::NodeId:
    case QzenAttribute::DataType: return UaNodeId(17, 0);
    case QzenAttribute::NodeClass: return UaNodeId(257, 0);
    case QzenAttribute::BrowseName: return UaNodeId(20, 0);
    case QzenAttribute::DisplayName:
    case QzenAttribute::Description:
    case QzenAttribute::InverseName: return UaNodeId(21, 0);
    case QzenAttribute::WriteMask:
    case QzenAttribute::UserWriteMask: return UaNodeId(347, 0);
    case QzenAttribute::IsAbstract:
    case QzenAttribute::Symmetric:
    case QzenAttribute::ContainsNoLoops:
    case QzenAttribute::Historizing:
    case QzenAttribute::Executable:
    case QzenAttribute::UserExecutable: return UaNodeId(1, 0);
    case QzenAttribute::EventNotifier: return UaNodeId(15033, 0);
    case QzenAttribute::Value: return valueDataType;
    case QzenAttribute::ValueRank: return UaNodeId(6, 0);
    case QzenAttribute::ArrayDimensions: return UaNodeId(7, 0);
    case QzenAttribute::AccessLevel:
    case QzenAttribute::UserAccessLevel: return UaNodeId(15031, 0);
    case QzenAttribute::MinimumSamplingInterval: return UaNodeId(11, 0);
    case QzenAttribute::DataTypeDefinition: return UaNodeId(97, 0);
    case QzenAttribute::RolePermissions:
    case QzenAttribute::UserRolePermissions: return UaNodeId(96, 0);
    case QzenAttribute::AccessRestrictions: return UaNodeId(95, 0);
    case QzenAttribute::AccessLevelEx: return UaNodeId(15406, 0);
    default: return UaNodeId();
    }
}

// One flag and its label. Tables of these end with no marker, so the count is passed along with
// them.
struct BitName {
    OpcUa_UInt32 bit;
    const char* name;
};

// Labels come out in table order. Bits without an entry are dropped silently, so "None" means that
// no known bit is set, not that the value is 0. With the eventNotifier table, 0x05 gives
// "SubscribeToEvents, HistoryRead" and 0x02 gives "None".
QString joinBits(const BitName* names, int count, OpcUa_UInt32 bits)
{
    QStringList set;
    for (int i = 0; i < count; ++i)
        if (bits & names[i].bit)
            set.append(QString::fromLatin1(names[i].name));
    return set.isEmpty() ? QStringLiteral("None") : set.join(QStringLiteral(", "));
}

// The length comes from the string itself and not from a terminator. A string without data becomes
// a null QString, which shows as an empty cell.
QString utf8(const OpcUa_String& text)
{
    const char* data = OpcUa_String_GetRawString(&text);
    return data ? QString::fromUtf8(data, int(OpcUa_String_StrSize(&text))) : QString();
}

QString hexBytes(const OpcUa_ByteString& bytes)
{
    // A null ByteString can have the length -1, and QByteArray takes a negative size as a request
    // to look for a terminating zero. Such input has to leave before the constructor below. The
    // bytes 0A FF become "0aff".
    if (bytes.Length <= 0 || !bytes.Data)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.Data), bytes.Length).toHex());
}

// QUuid writes the text in braces with dashes. The last eight bytes are passed one by one because
// Data4 is a byte array, while the first three parts are integers.
QString guidText(const OpcUa_Guid& guid)
{
    return QUuid(guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
        guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7])
        .toString();
}

QString nodeIdXml(const UaNodeId& id)
{
    return QString::fromUtf8(id.xmlText().utf8Text());
}

// The decoded object of an ExtensionObject variant element; null when it carries none.
const OpcUa_EncodeableType* decodedType(const OpcUa_ExtensionObject* object)
{
    // Body is a union, so Encoding has to be tested before EncodeableObject is looked at; with a
    // binary body the same memory holds something else.
    if (!object || object->Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject || !object->Body.EncodeableObject.Object)
        return nullptr;
    return object->Body.EncodeableObject.Type;
}

QString typeName(const OpcUa_EncodeableType* type)
{
    return type && type->TypeName ? QString::fromLatin1(type->TypeName) : QString();
}

// Lets a scalar be read like an array with one element: index 0 is the object itself, any other
// index is null. The pointer leads into the variant and lives no longer than it. Null stands for a
// wrong type, a bad index or a missing array, and decodedType accepts it.
const OpcUa_ExtensionObject* extensionObjectAt(const OpcUa_Variant& v, int index)
{
    if (v.Datatype != OpcUaType_ExtensionObject)
        return nullptr;
    if (v.ArrayType == OpcUa_VariantArrayType_Scalar)
        return index == 0 ? v.Value.ExtensionObject : nullptr;
    if (index < 0 || index >= v.Value.Array.Length || !v.Value.Array.Value.ExtensionObjectArray)
        return nullptr;
    return &v.Value.Array.Value.ExtensionObjectArray[index];
}

} // namespace

// A node of the tree. The constructor appends the item to its parent's children, so the order of
// creation is the order of the rows, and from then on the parent owns it.
AttributeTreeItem::AttributeTreeItem(const QString& name, AttributeTreeItem* parent) : parent(parent), name(name)
{
    if (parent)
        parent->children.push_back(this);
}

// Deletes the whole subtree and the record. The item does not take itself out of its parent's
// list, so it has to go through the parent's clearChildren or be the root; deleting a child
// directly would leave a dangling pointer behind.
AttributeTreeItem::~AttributeTreeItem()
{
    clearChildren();
    delete record;
}

// Searches the parent's list, so the cost grows with the number of siblings;
// QzenAttributeModel::parent calls it for each index it makes. The root has no parent and answers
// 0.
int AttributeTreeItem::row() const
{
    if (!parent)
        return 0;
    const auto& siblings = parent->children;
    return int(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

// Records are made on demand, since rows below an attribute row do without one and use the one
// above them. The item owns the record and keeps it until it is deleted.
AttributeRecord* AttributeTreeItem::ensureRecord()
{
    if (!record)
        record = new AttributeRecord;
    return record;
}

// Starts at the item itself and goes up. A field deep inside a structure therefore gets the record
// of its attribute row, with the value of the whole attribute. The result is null when neither the
// item nor any ancestor has a record, so callers have to test it.
const AttributeRecord* AttributeTreeItem::nearestRecord() const
{
    for (const AttributeTreeItem* item = this; item; item = item->parent)
        if (item->record)
            return item->record;
    return nullptr;
}

// Deletion recurses through the destructors. Model indexes hold raw item pointers, so for the root
// this has to happen between beginResetModel and endResetModel.
void AttributeTreeItem::clearChildren()
{
    for (AttributeTreeItem* child : children)
        delete child;
    children.clear();
}

QzenAttributeModel::QzenAttributeModel(QzenApplicationInterface* app, QObject* parent)
    : QAbstractItemModel(parent), m_app(app), m_root(new AttributeTreeItem(QStringLiteral("Root"), nullptr))
{
    // The registered types can then travel in a QVariant and as arguments of queued signals, which
    // Qt needs to copy by type name.
    qzenRegisterValueMetaTypes();
    qRegisterMetaType<UaDataValue>("UaDataValue");
    qRegisterMetaType<QList<UaDataValue>>("QList<UaDataValue>");
    if (m_app)
        m_showUtc = m_app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps), false).toBool();
    // The short system format often ends at the minutes, too coarse for timestamps. The expression
    // finds the minutes with any seconds and milliseconds after them and puts the full form there:
    // "hh:mm" becomes "hh:mm:ss.zzz", and "h:mm AP" becomes "h:mm:ss.zzz AP". A format without
    // ":m" stays as it is.
    m_dateTimeFormat = QLocale::system().dateTimeFormat(QLocale::ShortFormat);
    m_dateTimeFormat.replace(QRegularExpression(QStringLiteral(":m+(:s+(.z+)?)?")), QStringLiteral(":mm:ss.zzz"));
}

QzenAttributeModel::~QzenAttributeModel()
{
    delete m_root;
}

// The id is the index into the table, so the order of the names has to follow the numbers of the
// attribute ids; id 13 gives "Value". Index 0 is an empty filler because the ids start at 1. An id
// outside the table gives a null string.
QString QzenAttributeModel::attributeName(int attributeId)
{
    static const char* const names[] = {"", "NodeId", "NodeClass", "BrowseName", "DisplayName", "Description",
        "WriteMask", "UserWriteMask", "IsAbstract", "Symmetric", "InverseName", "ContainsNoLoops", "EventNotifier",
        "Value", "DataType", "ValueRank", "ArrayDimensions", "AccessLevel", "UserAccessLevel",
        "MinimumSamplingInterval", "Historizing", "Executable", "UserExecutable", "DataTypeDefinition",
        "RolePermissions", "UserRolePermissions", "AccessRestrictions", "AccessLevelEx"};
    if (attributeId < 0 || attributeId >= int(sizeof(names) / sizeof(names[0])))
        return QString();
    return QString::fromLatin1(names[attributeId]);
}

// Expects exactly one class, not a mask: 2 gives "Variable", while 3 falls through to "Invalid
// NodeClass".
QString QzenAttributeModel::nodeClassName(int nodeClass)
{
    switch (nodeClass) {
    case ObjectClass: return QStringLiteral("Object");
    case VariableClass: return QStringLiteral("Variable");
    case MethodClass: return QStringLiteral("Method");
    case ObjectTypeClass: return QStringLiteral("ObjectType");
    case VariableTypeClass: return QStringLiteral("VariableType");
    case ReferenceTypeClass: return QStringLiteral("ReferenceType");
    case DataTypeClass: return QStringLiteral("DataType");
    case ViewClass: return QStringLiteral("View");
    default: return QStringLiteral("Invalid NodeClass");
    }
}

// The number always comes first and the name follows where there is one: -1 gives "-1 (Scalar)", 3
// gives just "3". The editor does not start from this text; editText hands it the bare number.
QString QzenAttributeModel::valueRankText(OpcUa_Int32 valueRank)
{
    const QString number = QString::number(valueRank);
    switch (valueRank) {
    case 0: return number + QStringLiteral(" (OneOrMoreDimensions)");
    case 1: return number + QStringLiteral(" (OneDimension)");
    case 2: return number + QStringLiteral(" (TwoDimensions)");
    case -3: return number + QStringLiteral(" (ScalarOrOneDimension)");
    case -2: return number + QStringLiteral(" (Any)");
    case -1: return number + QStringLiteral(" (Scalar)");
    default: return number;
    }
}

// Picks the table, the number of its entries and the mask for the attribute. Attributes that are
// not shown as flags give a null string.
QString QzenAttributeModel::bitsText(int attributeId, OpcUa_UInt32 bits)
{
    static const BitName eventNotifier[] = {{0x01, "SubscribeToEvents"}, {0x04, "HistoryRead"}, {0x08, "HistoryWrite"}};
    // Shared by three attributes, each using a part from the start: the first seven entries fit
    // into a byte, the last three need AccessLevelEx. The order therefore matters together with
    // the counts 7 and 10 below; an entry inserted among the first seven shifts the others.
    static const BitName accessLevel[] = {{0x01, "CurrentRead"}, {0x02, "CurrentWrite"}, {0x04, "HistoryRead"},
        {0x08, "HistoryWrite"}, {0x10, "SemanticChange"}, {0x20, "StatusWrite"}, {0x40, "TimestampWrite"},
        {0x100, "NonatomicRead"}, {0x200, "NonatomicWrite"}, {0x400, "WriteFullArrayOnly"}};
    static const BitName restrictions[] = {{0x01, "SigningRequired"}, {0x02, "EncryptionRequired"},
        {0x04, "SessionRequired"}, {0x08, "ApplyRestrictionsToBrowse"}};
    switch (attributeId) {
    case QzenAttribute::EventNotifier: return joinBits(eventNotifier, 3, bits);
    case QzenAttribute::AccessLevel: return joinBits(accessLevel, 7, bits & 0xFF);
    // The mask 0xEF takes out 0x10, so SemanticChange is not named for the user's access level.
    // The value 0x13 reads "CurrentRead, CurrentWrite, SemanticChange" as AccessLevel but
    // "CurrentRead, CurrentWrite" here.
    case QzenAttribute::UserAccessLevel: return joinBits(accessLevel, 7, bits & 0xEF);
    case QzenAttribute::AccessLevelEx: return joinBits(accessLevel, 10, bits);
    case QzenAttribute::AccessRestrictions: return joinBits(restrictions, 4, bits);
    default: return QString();
    }
}

// Each permission of a role is one bit of the mask: 0x21 gives "Browse, Read", and 0 gives "None".
QString QzenAttributeModel::permissionsText(OpcUa_UInt32 bits)
{
    static const BitName names[] = {{0x1, "Browse"}, {0x2, "ReadRolePermissions"}, {0x4, "WriteAttribute"},
        {0x8, "WriteRolePermissions"}, {0x10, "WriteHistorizing"}, {0x20, "Read"}, {0x40, "Write"},
        {0x80, "ReadHistory"}, {0x100, "InsertHistory"}, {0x200, "ModifyHistory"}, {0x400, "DeleteHistory"},
        {0x800, "ReceiveEvents"}, {0x1000, "Call"}, {0x2000, "AddReference"}, {0x4000, "RemoveReference"},
        {0x8000, "DeleteNode"}, {0x10000, "AddNode"}};
    return joinBits(names, int(sizeof(names) / sizeof(names[0])), bits);
}

// A null parent means a top-level row. No insert signals are sent to the views, so this and all
// functions that build on it may run only during a model reset, as setReadResult arranges it.
AttributeTreeItem* QzenAttributeModel::newItem(const QString& name, AttributeTreeItem* parent, const QString& text)
{
    auto* item = new AttributeTreeItem(name, parent ? parent : m_root);
    item->valueText = text;
    return item;
}

UaDataTypeDictionary* QzenAttributeModel::dictionary() const
{
    // A dictionary that has been set wins, then the type cache of the server, then its session.
    // The last two depend on m_serverId, which setReadResult therefore sets before it builds rows.
    // The result can be null, and then values are shown without the names of their types.
    if (m_dictionary)
        return m_dictionary;
    if (!m_app)
        return nullptr;
    // The server's type cache never reads on this thread; the read job warmed what the rows need.
    if (QzenTypeCacheInterface* cache = m_app->typeCacheInterface(m_serverId))
        return cache;
    return m_app->session(m_serverId);
}

// DataValue timestamps choose the form by the UTC setting. DateTime values always ask for the ISO
// form. Without an application object the ISO form is used in any case.
QString QzenAttributeModel::dateTimeText(const OpcUa_DateTime& value, bool localForm) const
{
    const UaDateTime dateTime(value);
    if (localForm && m_app)
        return m_app->toQDateTime(dateTime).toString(m_dateTimeFormat);
    return QString::fromUtf8(dateTime.isoText().utf8Text());
}

// Builds a heading row with the parts of the id below it. The text "NodeId" is a default that
// addAttributeRow replaces with the id or a name on the rows it makes.
AttributeTreeItem* QzenAttributeModel::addNodeIdItem(const QString& name, const UaNodeId& nodeId,
    AttributeTreeItem* parent)
{
    AttributeTreeItem* item = newItem(name, parent, QStringLiteral("NodeId"));
    const OpcUa_NodeId* raw = nodeId;
    newItem(QStringLiteral("NamespaceIndex"), item, QString::number(raw->NamespaceIndex));
    switch (raw->IdentifierType) {
    case OpcUa_IdentifierType_Numeric: {
        newItem(QStringLiteral("IdentifierType"), item, QStringLiteral("Numeric"));
        QString text = QString::number(raw->Identifier.Numeric);
        // Standard names belong to namespace 0 alone, and 0 there is the null id. So 1 in
        // namespace 0 gets a name in brackets behind it, while 1 in namespace 2 stays "1".
        if (raw->NamespaceIndex == 0 && raw->Identifier.Numeric != 0)
            text = QStringLiteral("%1 [%2]").arg(text, standardDataTypeName(raw->Identifier.Numeric));
        newItem(QStringLiteral("Identifier"), item, text);
        break;
    }
    case OpcUa_IdentifierType_String:
        newItem(QStringLiteral("IdentifierType"), item, QStringLiteral("String"));
        newItem(QStringLiteral("Identifier"), item, utf8(raw->Identifier.String));
        break;
    case OpcUa_IdentifierType_Guid:
        newItem(QStringLiteral("IdentifierType"), item, QStringLiteral("Guid"));
        newItem(QStringLiteral("Identifier"), item,
            raw->Identifier.Guid ? guidText(*raw->Identifier.Guid) : QUuid().toString());
        break;
    default: {
        newItem(QStringLiteral("IdentifierType"), item, QStringLiteral("Opaque"));
        const OpcUa_ByteString& bytes = raw->Identifier.ByteString;
        // A null ByteString can have a negative length; it is shown like an empty one, as "len=0,
        // 0x".
        newItem(QStringLiteral("Identifier"), item,
            QStringLiteral("len=%1, 0x%2").arg(qMax(bytes.Length, 0)).arg(hexBytes(bytes)));
        break;
    }
    }
    return item;
}

AttributeTreeItem* QzenAttributeModel::addExpandedNodeIdItem(const QString& name, const OpcUa_ExpandedNodeId& nodeId,
    AttributeTreeItem* parent)
{
    AttributeTreeItem* item = newItem(name, parent, QStringLiteral("ExpandedNodeId"));
    addNodeIdItem(QStringLiteral("NodeId"), UaNodeId(nodeId.NodeId), item);
    newItem(QStringLiteral("NamespaceUri"), item, utf8(nodeId.NamespaceUri));
    newItem(QStringLiteral("ServerIndex"), item, QString::number(nodeId.ServerIndex));
    return item;
}

// The symbol is looked up with the lower 16 bits cleared, since those hold additional information
// and would hide the code. The number in brackets keeps all bits, padded to eight digits:
// 0x80350400 shows the symbol of 0x80350000 followed by "(0x80350400)".
AttributeTreeItem* QzenAttributeModel::addStatusCodeItem(const QString& name, OpcUa_StatusCode code,
    AttributeTreeItem* parent)
{
    const QString symbol = m_app ? m_app->statusCodeText(code & 0xFFFF0000u)
                                 : QString::fromUtf8(UaStatusCode::displayText(code & 0xFFFF0000u).utf8Text());
    return newItem(name, parent, QStringLiteral("%1 (0x%2)").arg(symbol).arg(code, 8, 16, QLatin1Char('0')));
}

// Serves the Value attribute and also a DataValue nested inside another value; the nested one
// comes without a data type. The heading row gets no text of its own.
AttributeTreeItem* QzenAttributeModel::addDataValueItem(const QString& name, const OpcUa_DataValue& value,
    AttributeTreeItem* parent, const UaNodeId& dataTypeId)
{
    AttributeTreeItem* item = newItem(name, parent);
    const bool local = !m_showUtc;
    std::vector<AttributeTreeItem*> fixed;
    fixed.push_back(newItem(QStringLiteral("SourceTimestamp"), item, dateTimeText(value.SourceTimestamp, local)));
    fixed.push_back(newItem(QStringLiteral("SourcePicoseconds"), item, QString::number(value.SourcePicoseconds)));
    fixed.push_back(newItem(QStringLiteral("ServerTimestamp"), item, dateTimeText(value.ServerTimestamp, local)));
    fixed.push_back(newItem(QStringLiteral("ServerPicoseconds"), item, QString::number(value.ServerPicoseconds)));
    fixed.push_back(addStatusCodeItem(QStringLiteral("StatusCode"), value.StatusCode, item));
    // These five rows describe the reading and are not part of what can be written, so flags() and
    // setData refuse them.
    for (AttributeTreeItem* child : fixed)
        child->editable = false;
    // setData recognizes this row by its name "Value" when it decides whether typed text stands
    // for the whole value. Another name here would end text editing of scalar values.
    addValueItem(QStringLiteral("Value"), UaVariant(value.Value), item, dataTypeId, UaEnumDefinition());
    return item;
}

// Brings the object into binary form, looks up its type id in the dictionary, and decodes the body
// as an option set, a union or a structure. When a step is not possible, the row says so in its
// text and the function returns that row, never null.
AttributeTreeItem* QzenAttributeModel::addExtensionObjectItem(const QString& name, const OpcUa_ExtensionObject& object,
    AttributeTreeItem* parent)
{
    AttributeTreeItem* item = newItem(name, parent);
    // The count includes the item and the root. The Value row below the Value attribute sits at
    // depth 3, so thirty structures nested directly in each other are shown and the next one
    // becomes "...". Arrays between them use up levels too.
    int depth = 0;
    for (const AttributeTreeItem* p = item; p; p = p->parent)
        ++depth;
    if (depth > kMaxDepth) {
        item->valueText = QStringLiteral("...");
        return item;
    }
    if (object.Encoding == OpcUa_ExtensionObjectEncoding_Xml) {
        item->valueText = QStringLiteral("XML encoding not supported");
        return item;
    }
    UaExtensionObjectValue binary(object);
    // A decoded structure is shown through its binary form, like one the stack does not know.
    const bool decoded = object.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && decodedType(&object);
    // Two cases in one test: a decoded object has to convert to binary, and any other object has
    // to be binary already. An object without a body fails the second part and gets the text
    // below.
    if (decoded ? !binary.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).isGood()
                : object.Encoding != OpcUa_ExtensionObjectEncoding_Binary) {
        item->valueText = QStringLiteral("ExtensionObject encoding not supported");
        return item;
    }
    // From here on the converted object is used and not the parameter, whose body may still be in
    // decoded form. The references lead into the local binary object.
    const OpcUa_ExtensionObject& raw = *static_cast<const OpcUa_ExtensionObject*>(binary);
    const UaNodeId typeId(raw.TypeId.NodeId);
    const UaByteString body(raw.Body.Binary);
    UaDataTypeDictionary* dict = dictionary();
    UaStructureDefinition structure;
    // Option sets are looked up before structures because a structure-based one would otherwise be
    // listed by its raw fields. Without a dictionary, structure stays empty and the raw bytes are
    // shown.
    if (dict) {
        const UaOptionSetDefinition optionSet = dict->getOptionSetDefinition(typeId);
        if (!optionSet.isEmptyDefinition()) {
            // The bits are the value: an option-set structure is shown with them, as one typed by
            // its data type is.
            item->valueText = QString::fromUtf8(optionSet.getName().utf8Text());
            if (!optionSet.isStructureBased())
                return item; // an integer option set never travels in an ExtensionObject
            UaVariant value;
            value.assignExtensionObject(binary);
            for (const Qzen::OptionSetBit& bit : Qzen::optionSetBits(value, optionSet)) {
                AttributeTreeItem* child =
                    newItem(bit.label, item, bit.set ? QStringLiteral("true") : QStringLiteral("false"));
                child->absent = !bit.valid;
            }
            return item;
        }
        structure = dict->getStructureDefinition(typeId);
    }
    // The type is not known, so the bytes are all that can be shown. A negative length of a null
    // body counts as 0, with "0x" as the data.
    if (structure.isEmptyDefinition()) {
        item->valueText = QStringLiteral("Unknown ExtensionObject");
        const int length = qMax(raw.Body.Binary.Length, 0);
        newItem(QStringLiteral("Length"), item, QString::number(length));
        newItem(QStringLiteral("Data"), item, QStringLiteral("0x") + hexBytes(raw.Body.Binary));
        return item;
    }
    item->valueText = QString::fromUtf8(structure.getName().utf8Text());
    // A union carries one field at most, chosen by its switch value. Value 2 with a field named
    // Speed gives "2 (Speed)" and one more row with the field's value; value 0 selects nothing and
    // gives "0 (Null)" alone.
    if (structure.isUnion()) {
        const UaGenericUnionValue value(body, OpcUa_ExtensionObjectEncoding_Binary, structure);
        const int switchValue = value.getSwitchField();
        const UaStructureField field = value.getSelectedField();
        const QString fieldName = QString::fromUtf8(field.getName().utf8Text());
        newItem(QStringLiteral("Switch Field"), item,
            QStringLiteral("%1 (%2)").arg(switchValue).arg(field.isNull() ? QStringLiteral("Null") : fieldName));
        if (switchValue > 0 && !field.isNull())
            addValueItem(fieldName, value.getValueAsVariant(), item, field.getDataTypeId(), field.getEnumDefinition());
        return item;
    }
    const UaGenericStructureValue value(body, OpcUa_ExtensionObjectEncoding_Binary, structure);
    const bool optionals = structure.hasOptionalFields();
    for (int i = 0; i < structure.getChildCount(); ++i) {
        const UaStructureField field = structure.getField(i);
        // Fields go back through addValueItem with their own type, so arrays, enumerations and
        // nested structures inside a structure are resolved the same way as at the top.
        AttributeTreeItem* child = addValueItem(QString::fromUtf8(field.getName().utf8Text()), value.getFieldValue(i),
            item, field.getDataTypeId(), field.getEnumDefinition());
        // An optional field that was not sent keeps its row, so the reader sees the full shape of
        // the type; data() paints it grey.
        if (optionals && field.isOptional() && !value.hasFieldData(i))
            child->absent = true;
    }
    return item;
}

// Expects a value whose array form is scalar, as it reads the variant's union directly by
// Datatype. Strings, numbers and the like give one row; node ids, status codes, structures and
// data values go to their own functions. Pointer members are tested before use, since a variant
// can name a type and still hold no object.
AttributeTreeItem* QzenAttributeModel::addScalarItem(const QString& name, const UaVariant& value,
    AttributeTreeItem* parent, const UaNodeId& dataTypeId, const UaEnumDefinition& enumDefinition, bool element)
{
    const OpcUa_Variant& v = *static_cast<const OpcUa_Variant*>(value);
    // Enumerations travel as Int32, so the definition applies to that type alone. A value 1 named
    // Running shows "1 (Running)"; any other type falls through to its plain form.
    if (!enumDefinition.isEmptyDefinition() && v.Datatype == OpcUaType_Int32) {
        const UaEnumValue named = enumDefinition.findEnumValue(v.Value.Int32);
        return newItem(name, parent,
            QStringLiteral("%1 (%2)").arg(v.Value.Int32).arg(QString::fromUtf8(named.getName().utf8Text())));
    }
    switch (v.Datatype) {
    case OpcUaType_Null:
        if (!element && dataTypeId == UaNodeId(25, 0))
            return newItem(name, parent, QStringLiteral("Unsupported DataType"));
        return newItem(name, parent, QStringLiteral("Null"));
    case OpcUaType_Boolean: return newItem(name, parent, v.Value.Boolean ? QStringLiteral("true") : QStringLiteral("false"));
    case OpcUaType_SByte: return newItem(name, parent, QString::number(v.Value.SByte));
    case OpcUaType_Int16: return newItem(name, parent, QString::number(v.Value.Int16));
    case OpcUaType_Int32: return newItem(name, parent, QString::number(v.Value.Int32));
    case OpcUaType_Int64: return newItem(name, parent, QString::number(v.Value.Int64));
    case OpcUaType_Byte: return newItem(name, parent, QString::number(v.Value.Byte));
    case OpcUaType_UInt16: return newItem(name, parent, QString::number(v.Value.UInt16));
    case OpcUaType_UInt32: return newItem(name, parent, QString::number(v.Value.UInt32));
    case OpcUaType_UInt64: return newItem(name, parent, QString::number(v.Value.UInt64));
    // Shortest text that reads back to the same number: an edit of it writes no changed value.
    case OpcUaType_Float: return newItem(name, parent, Qzen::floatText(v.Value.Float));
    case OpcUaType_Double: return newItem(name, parent, Qzen::doubleText(v.Value.Double));
    case OpcUaType_String: return newItem(name, parent, utf8(v.Value.String));
    // Always the ISO form, whatever the UTC setting says: this text is also where the editor
    // starts, and setData converts what comes back from it.
    case OpcUaType_DateTime: return newItem(name, parent, dateTimeText(v.Value.DateTime, false));
    case OpcUaType_Guid:
        return newItem(name, parent, v.Value.Guid ? guidText(*v.Value.Guid) : QUuid().toString());
    case OpcUaType_ByteString:
        return newItem(name, parent,
            QStringLiteral("len=%1, 0x%2").arg(qMax(v.Value.ByteString.Length, 0)).arg(hexBytes(v.Value.ByteString)));
    case OpcUaType_XmlElement:
        return newItem(name, parent,
            v.Value.XmlElement.Length > 0 && v.Value.XmlElement.Data
                ? QString::fromUtf8(reinterpret_cast<const char*>(v.Value.XmlElement.Data), v.Value.XmlElement.Length)
                : QString());
    case OpcUaType_NodeId:
        // A missing NodeId is shown as a null id with its parts, unlike the types below that give
        // a single "Null" row.
        return v.Value.NodeId ? addNodeIdItem(name, UaNodeId(*v.Value.NodeId), parent) : addNodeIdItem(name, UaNodeId(), parent);
    case OpcUaType_ExpandedNodeId:
        if (v.Value.ExpandedNodeId)
            return addExpandedNodeIdItem(name, *v.Value.ExpandedNodeId, parent);
        return newItem(name, parent, QStringLiteral("Null"));
    case OpcUaType_StatusCode: return addStatusCodeItem(name, v.Value.StatusCode, parent);
    case OpcUaType_QualifiedName:
        if (!v.Value.QualifiedName)
            return newItem(name, parent, QStringLiteral("Null"));
        return newItem(name, parent,
            QStringLiteral("%1, \"%2\"").arg(v.Value.QualifiedName->NamespaceIndex).arg(utf8(v.Value.QualifiedName->Name)));
    case OpcUaType_LocalizedText:
        if (!v.Value.LocalizedText)
            return newItem(name, parent, QStringLiteral("Null"));
        return newItem(name, parent,
            QStringLiteral("\"%1\", \"%2\"").arg(utf8(v.Value.LocalizedText->Locale), utf8(v.Value.LocalizedText->Text)));
    case OpcUaType_ExtensionObject:
        if (!v.Value.ExtensionObject)
            return newItem(name, parent, QStringLiteral("Null"));
        return addExtensionObjectItem(name, *v.Value.ExtensionObject, parent);
    case OpcUaType_DataValue:
        if (!v.Value.DataValue)
            return newItem(name, parent, QStringLiteral("Null"));
        return addDataValueItem(name, *v.Value.DataValue, parent, UaNodeId());
    default: return newItem(name, parent, QStringLiteral("not yet implemented"));
    }
}

// Shows one row per bit under a heading with the name of the option set. Scalars pass greyInvalid
// as true, so bits that are not valid are painted grey; array elements pass false and show them
// like the others.
AttributeTreeItem* QzenAttributeModel::addOptionSetItem(const QString& name, const UaVariant& value,
    const UaOptionSetDefinition& definition, AttributeTreeItem* parent, bool greyInvalid)
{
    AttributeTreeItem* item = newItem(name, parent, QString::fromUtf8(definition.getName().utf8Text()));
    for (const Qzen::OptionSetBit& bit : Qzen::optionSetBits(value, definition)) {
        AttributeTreeItem* child = newItem(bit.label, item, bit.set ? QStringLiteral("true") : QStringLiteral("false"));
        if (greyInvalid && !bit.valid)
            child->absent = true;
    }
    return item;
}

// The common entry for a value of any form. It resolves the data type, then passes a scalar on, or
// makes a heading row for an array or matrix with one row per element below it. A null data type
// id skips the lookup, and the value is shown by its built-in type.
AttributeTreeItem* QzenAttributeModel::addValueItem(const QString& name, const UaVariant& value,
    AttributeTreeItem* parent, const UaNodeId& dataTypeId, const UaEnumDefinition& enumDefinition)
{
    UaStructureDefinition structure;
    UaEnumDefinition enumeration;
    UaOptionSetDefinition optionSet;
    if (!dataTypeId.isNullId()) {
        if (UaDataTypeDictionary* dict = dictionary()) {
            structure = dict->getStructureDefinition(dataTypeId);
            enumeration = dict->getEnumDefinition(dataTypeId);
            optionSet = dict->getOptionSetDefinition(dataTypeId);
        }
    }
    // A definition that comes with a structure's field describes that field, so it takes
    // precedence over what the dictionary knows for the data type.
    if (!enumDefinition.isEmptyDefinition())
        enumeration = enumDefinition;

    const OpcUa_Variant& v = *static_cast<const OpcUa_Variant*>(value);
    if (v.ArrayType == OpcUa_VariantArrayType_Scalar) {
        // If a type is known both as an enumeration and as an option set, an Int32 is read as the
        // enumeration and any other integer as bits. The element loop below uses the same test, so
        // scalars and arrays agree.
        if (!optionSet.isEmptyDefinition() && (enumeration.isEmptyDefinition() || v.Datatype != OpcUaType_Int32))
            return addOptionSetItem(name, value, optionSet, parent, true);
        return addScalarItem(name, value, parent, dataTypeId, enumeration, false);
    }

    // The heading names the most specific type known: structure, then enumeration, then option
    // set, and the built-in type when none of them is defined.
    QString type = m_app ? m_app->builtInTypeName(v.Datatype).mid(10) : QString::number(v.Datatype);
    if (!structure.isEmptyDefinition())
        type = QString::fromUtf8(structure.getName().utf8Text());
    else if (!enumeration.isEmptyDefinition())
        type = QString::fromUtf8(enumeration.getName().utf8Text());
    else if (!optionSet.isEmptyDefinition())
        type = QString::fromUtf8(optionSet.getName().utf8Text());

    std::vector<OpcUa_UInt32> dimensions;
    qint64 count = 0;
    AttributeTreeItem* item = nullptr;
    if (v.ArrayType == OpcUa_VariantArrayType_Array) {
        count = qMax(v.Value.Array.Length, 0);
        item = newItem(name, parent, QStringLiteral("%1 Array[%2]").arg(type).arg(count));
    } else {
        const OpcUa_Int32 n = v.Value.Matrix.Dimensions ? qMax(v.Value.Matrix.NoOfDimensions, 0) : 0;
        QString text = type + QStringLiteral(" Matrix");
        // The product starts at 1 only if there is a dimension at all; a matrix without dimensions
        // has no elements and is shown as "[]".
        count = n > 0 ? 1 : 0;
        for (OpcUa_Int32 i = 0; i < n; ++i) {
            const OpcUa_UInt32 dim = OpcUa_UInt32(qMax(v.Value.Matrix.Dimensions[i], 0));
            dimensions.push_back(dim);
            text += QStringLiteral("[%1]").arg(dim);
            // Capping at each step keeps the product of dimensions sent by a server from
            // overflowing. For 70000 by 70000 it goes 1, 70000, then 4900000000 cut to 100001. A
            // dimension of 0 makes the count 0, and it stays 0.
            count = qMin<qint64>(count * dim, kMaxElements + 1);
        }
        if (n == 0)
            text += QStringLiteral("[]");
        item = newItem(name, parent, text);
    }
    // The heading is already made, so it keeps the real size even when fewer rows follow: an array
    // of 250000 elements says so and lists the first 100000.
    count = qMin(count, kMaxElements);
    // The elements seen as one array; a matrix keeps its elements in one block of that count.
    OpcUa_Variant view;
    OpcUa_Variant_Initialize(&view);
    view.Datatype = v.Datatype;
    view.ArrayType = OpcUa_VariantArrayType_Array;
    view.Value.Array.Length = OpcUa_Int32(count);
    view.Value.Array.Value.Array =
        v.ArrayType == OpcUa_VariantArrayType_Array ? v.Value.Array.Value.Array : v.Value.Matrix.Value.Array;
    UaVariant flat(view, true);
    // The loop must not be left with a return: flat would be destroyed before the release after
    // the loop and would take the caller's elements with it.
    for (qint64 k = 0; k < count; ++k) {
        QString elementName;
        if (dimensions.empty()) {
            elementName = QStringLiteral("[%1]").arg(k);
        } else {
            // Turns the flat position into one index per dimension, the last one running fastest.
            // In a [2][3] matrix, k = 4 gives 4 % 3 = 1 with 1 left over, then 1 % 2 = 1, so the
            // row is "[1][1]". The lower bound of 1 keeps the division defined.
            qint64 rest = k;
            QStringList indices;
            for (size_t d = dimensions.size(); d-- > 0;) {
                const qint64 dim = qMax<qint64>(dimensions[d], 1);
                indices.prepend(QStringLiteral("[%1]").arg(rest % dim));
                rest /= dim;
            }
            elementName = indices.join(QString());
        }
        // Each element of a Variant array has its own type and form, even an array again, so it
        // goes through the whole procedure without a data type. If the array pointer is missing,
        // the elements show as "Null".
        if (v.Datatype == OpcUaType_Variant) {
            const OpcUa_Variant* elements = v.ArrayType == OpcUa_VariantArrayType_Array ? v.Value.Array.Value.VariantArray
                                                                                         : v.Value.Matrix.Value.VariantArray;
            addValueItem(elementName, elements ? UaVariant(elements[k]) : UaVariant(), item, UaNodeId(), UaEnumDefinition());
        } else if (!optionSet.isEmptyDefinition() && (enumeration.isEmptyDefinition() || v.Datatype != OpcUaType_Int32)) {
            addOptionSetItem(elementName, flat.arrayElement(OpcUa_UInt32(k)), optionSet, item, false);
        } else {
            // No data type is passed because the heading already names it; the enumeration is, so
            // that elements show their names. A structure finds its type through the id in its own
            // ExtensionObject.
            addScalarItem(elementName, flat.arrayElement(OpcUa_UInt32(k)), item, UaNodeId(), enumeration, true);
        }
    }
    // The view shares the value's elements: it must not free them.
    flat.releaseRaw();
    return item;
}

// Returns an empty string for an accepted value and otherwise the text for an error row. The order
// matters: built-in type first, then array form, then the structure inside, because each test
// reads members that the one before has made valid.
QString QzenAttributeModel::checkValue(int attributeId, const UaVariant& value, OpcUa_Int32 valueRankSoFar) const
{
    const AttributeRule rule = ruleOf(attributeId);
    if (rule.builtInType == 0)
        return QString();
    const OpcUa_Variant& v = *static_cast<const OpcUa_Variant*>(value);
    // A node whose rank does not demand an array may leave its dimensions null. With rank -1 a
    // null is accepted; with rank 2 it is reported as a wrong type. The rank is the one seen so
    // far, so ValueRank has to come before ArrayDimensions in the list of attributes for this to
    // take effect.
    if (attributeId == QzenAttribute::ArrayDimensions && valueRankSoFar <= 0 && v.Datatype == OpcUaType_Null)
        return QString();
    auto builtInName = [this](int type) {
        return m_app ? m_app->builtInTypeName(type) : QString::number(type);
    };
    if (v.Datatype != rule.builtInType)
        return QStringLiteral("Invalid Datatype: Expected %1, Received %2")
            .arg(builtInName(rule.builtInType), builtInName(v.Datatype));
    const int expectedForm = rule.array ? OpcUa_VariantArrayType_Array : OpcUa_VariantArrayType_Scalar;
    if (v.ArrayType != expectedForm) {
        const QString received = v.ArrayType == OpcUa_VariantArrayType_Scalar ? QStringLiteral("Scalar")
            : v.ArrayType == OpcUa_VariantArrayType_Array                      ? QStringLiteral("Array")
                                                                               : QStringLiteral("Matrix");
        return QStringLiteral("Invalid ArrayType: Expected %1, Received %2")
            .arg(rule.array ? QStringLiteral("Array") : QStringLiteral("Scalar"), received);
    }
    if (attributeId == QzenAttribute::DataTypeDefinition) {
        const OpcUa_EncodeableType* type = decodedType(v.Value.ExtensionObject);
        if (!type)
            return QStringLiteral("Unexpected structure");
        // A type number means something only within its namespace, so a type with a NamespaceUri
        // is refused even if its number matches.
        if ((type->TypeId != 99 && type->TypeId != 100) || type->NamespaceUri)
            return QStringLiteral("Invalid structure type: Expected StructureDefinition or EnumDefinition, Received %1")
                .arg(typeName(type));
    }
    return QString();
}

// Adds the top-level row or rows of one attribute and attaches the record that the roles and
// setData depend on. A bad status gives a status row, a value of the wrong type an error row, and
// anything else a row in the form that suits the attribute. The rank is passed by pointer because
// ValueRank writes it for the ArrayDimensions check that follows.
void QzenAttributeModel::addAttributeRow(int attributeId, const OpcUa_DataValue& dataValue, OpcUa_Int32* valueRankSoFar)
{
    const QString name = attributeName(attributeId);
    const UaVariant value(dataValue.Value);
    const OpcUa_Variant& v = dataValue.Value;
    AttributeTreeItem* row = nullptr;
    // Sets a bad status, which data() paints red. As the row now has a record, the block further
    // down that stores the value passes it over, and the refused value is not offered to editors.
    auto errorRow = [&](const QString& text) {
        AttributeTreeItem* item = newItem(name, m_root, text);
        item->ensureRecord()->status = 0x80000000u;
        return item;
    };

    // The Value attribute is left out here because its row lists the status next to the
    // timestamps, also when the read has failed.
    if (OpcUa_IsBad(dataValue.StatusCode) && attributeId != QzenAttribute::Value) {
        row = addStatusCodeItem(name, dataValue.StatusCode, m_root);
        AttributeRecord* record = row->ensureRecord();
        record->status = dataValue.StatusCode;
        record->attributeId = OpcUa_UInt32(attributeId);
    } else if (attributeId != QzenAttribute::Value) {
        const QString error = checkValue(attributeId, value, *valueRankSoFar);
        if (!error.isEmpty()) {
            row = errorRow(error);
        } else if (attributeId == QzenAttribute::RolePermissions || attributeId == QzenAttribute::UserRolePermissions) {
            const int length = qMax(v.Value.Array.Length, 0);
            // A first pass over all elements, so that the second can dereference and cast them
            // without further tests. Every wrong element gets its own error row, and a single one
            // is enough to keep the list of permissions from being shown.
            QStringList errors;
            for (int i = 0; i < length; ++i) {
                const OpcUa_EncodeableType* type = decodedType(extensionObjectAt(v, i));
                if (!type)
                    errors.append(QStringLiteral("Unexpected structure in array element %1").arg(i));
                else if (type->TypeId != 96 || type->NamespaceUri)
                    errors.append(QStringLiteral("Invalid structure type in array element %1: Expected RolePermissionType, "
                                                 "Received %2")
                                      .arg(i)
                                      .arg(typeName(type)));
            }
            for (const QString& text : errors)
                row = errorRow(text);
            if (errors.isEmpty()) {
                row = newItem(name, m_root, QStringLiteral("RolePermissionType Array[%1]").arg(length));
                for (int i = 0; i < length; ++i) {
                    const auto* permission = static_cast<const OpcUa_RolePermissionType*>(
                        extensionObjectAt(v, i)->Body.EncodeableObject.Object);
                    AttributeTreeItem* element = newItem(QStringLiteral("[%1]").arg(i), row, QStringLiteral("RolePermissionType"));
                    const UaNodeId roleId(permission->RoleId);
                    AttributeTreeItem* role = addNodeIdItem(QStringLiteral("RoleId"), roleId, element);
                    QString detail;
                    // Numeric ids of namespace 0 are named from the built-in table; for other
                    // roles the application is asked. Without an application the brackets stay
                    // empty.
                    if (roleId.identifierKind() == OpcUa_IdentifierType_Numeric && roleId.nsIndex() == 0)
                        detail = standardDataTypeName(roleId.numericIdentifier());
                    else if (m_app)
                        detail = m_app->nodeDisplayName(m_serverId, roleId, false);
                    role->valueText = QStringLiteral("%1 [%2]").arg(nodeIdXml(roleId), detail);
                    newItem(QStringLiteral("Permissions"), element, permissionsText(permission->Permissions));
                }
            }
        } else {
            // checkValue has confirmed the type and the scalar form, so the cases read the
            // matching union member directly. The NodeId is a pointer and can still be null, which
            // is why it alone is tested.
            switch (attributeId) {
            case QzenAttribute::NodeId:
            case QzenAttribute::DataType: {
                const UaNodeId id = v.Value.NodeId ? UaNodeId(*v.Value.NodeId) : UaNodeId();
                row = addNodeIdItem(name, id, m_root);
                if (attributeId == QzenAttribute::DataType && m_app)
                    row->valueText = m_app->nodeDisplayName(m_serverId, id, false);
                else if (id.identifierKind() == OpcUa_IdentifierType_Numeric && id.nsIndex() == 0)
                    row->valueText = QStringLiteral("%1 [%2]").arg(nodeIdXml(id), standardDataTypeName(id.numericIdentifier()));
                else
                    row->valueText = nodeIdXml(id);
                break;
            }
            case QzenAttribute::NodeClass: row = newItem(name, m_root, nodeClassName(v.Value.Int32)); break;
            case QzenAttribute::ValueRank:
                *valueRankSoFar = v.Value.Int32;
                // The rank was stored just above for the ArrayDimensions check; the text adds the
                // name of the rank.
                row = newItem(name, m_root, valueRankText(v.Value.Int32));
                break;
            case QzenAttribute::EventNotifier:
            case QzenAttribute::AccessLevel:
            case QzenAttribute::UserAccessLevel:
                row = newItem(name, m_root, bitsText(attributeId, v.Value.Byte));
                break;
            case QzenAttribute::AccessRestrictions:
                row = newItem(name, m_root, bitsText(attributeId, v.Value.UInt16));
                break;
            case QzenAttribute::AccessLevelEx:
                row = newItem(name, m_root, bitsText(attributeId, v.Value.UInt32));
                break;
            default: row = addValueItem(name, value, m_root, UaNodeId(), UaEnumDefinition()); break;
            }
        }
        // Rows that were accepted have no record yet and get one with the value. Error rows
        // already have theirs and keep it.
        if (row && !row->record) {
            AttributeRecord* record = row->ensureRecord();
            record->status = dataValue.StatusCode;
            record->attributeId = OpcUa_UInt32(attributeId);
            record->value = value;
        }
    } else {
        // m_dataTypeId was worked out before the first row was built, so the value can show names
        // of enumerations and fields. The heading row is not editable; the rows below it are, and
        // they reach this record through nearestRecord.
        row = addDataValueItem(name, dataValue, m_root, m_dataTypeId);
        row->editable = false;
        AttributeRecord* record = row->ensureRecord();
        record->status = dataValue.StatusCode;
        record->attributeId = QzenAttribute::Value;
        record->value = value;
    }

    const int optional = ruleOf(attributeId).optionalClasses;
    // The mask is tested against the one bit of the node's class. ArrayDimensions has 16 | 2 = 18,
    // so for a Variable 18 & 2 is not 0 and the row is optional; for an Object 18 & 1 is 0 and it
    // is not. data() uses this to paint a missing attribute grey instead of red.
    if (row && (optional == -1 || (optional & m_nodeClass)))
        row->ensureRecord()->optional = true;
}

// Replaces all rows by those for a new reading. The two lists run in parallel, with the value at a
// position belonging to the id at the same position, and the rows appear in that order. All item
// pointers and indexes from before are invalid afterwards.
void QzenAttributeModel::setReadResult(quint32 serverId, const UaNodeId& nodeId, int nodeClass,
    const QList<int>& attributeIds, const QList<UaDataValue>& values, qint64 readMark)
{
    // Decides whether the written attributes count as read back. Another node always clears the
    // marks; the same node does so only if readMark equals the number of writes asked. After three
    // writes a result with mark 2 leaves them in place. This has to come before the members below
    // are overwritten, as it compares with the old node.
    if (serverId != m_serverId || !(nodeId == m_nodeId) || readMark == qint64(m_writesAsked))
        m_unread.clear();
    beginResetModel();
    m_serverId = serverId;
    m_root->clearChildren();
    // A record on the root would be found by nearestRecord for every row that has none above it.
    delete m_root->record;
    m_root->record = nullptr;
    m_dataTypeId = UaNodeId();
    if (nodeClass == VariableClass || nodeClass == VariableTypeClass) {
        // Looked up ahead of the rows because the Value row needs it, wherever DataType stands in
        // the list. If it is missing or has the wrong form, the id stays null and the value is
        // shown by its built-in type.
        const int at = attributeIds.indexOf(QzenAttribute::DataType);
        if (at >= 0 && at < values.size()) {
            const OpcUa_Variant& v = *values[at].value();
            if (v.Datatype == OpcUaType_NodeId && v.ArrayType == OpcUa_VariantArrayType_Scalar && v.Value.NodeId)
                m_dataTypeId = UaNodeId(*v.Value.NodeId);
        }
    }
    m_nodeId = nodeId;
    m_nodeClass = nodeClass;
    // Stands for "no rank seen yet". It is below every rank that has a name and, being negative,
    // lets checkValue accept null ArrayDimensions.
    OpcUa_Int32 valueRank = -4;
    // If the lists differ in length, the surplus of the longer one is ignored.
    const int count = qMin(attributeIds.size(), values.size());
    for (int k = 0; k < count; ++k) {
        // Ids outside this range have no name and no rule, so they get no row.
        if (attributeIds[k] < int(QzenAttribute::NodeId) || attributeIds[k] > int(QzenAttribute::AccessLevelEx))
            continue;
        addAttributeRow(attributeIds[k], *static_cast<const OpcUa_DataValue*>(values[k]), &valueRank);
    }
    endResetModel();
}

// Removes the rows and nothing else: the node, its data type and the marks of unread writes stay
// until the next setReadResult. m_clears counts the calls.
void QzenAttributeModel::clear()
{
    ++m_clears;
    beginResetModel();
    m_root->clearChildren();
    endResetModel();
}

// An invalid index stands for the root, as usual in Qt models. The pointer in an index is valid
// until the next reset, so indexes must not be kept across one, except as persistent indexes.
AttributeTreeItem* QzenAttributeModel::item(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<AttributeTreeItem*>(index.internalPointer()) : m_root;
}

// Children hang on column 0 alone. Both columns of a row carry the same item pointer, so item()
// does not depend on the column.
QModelIndex QzenAttributeModel::index(int row, int column, const QModelIndex& parent) const
{
    if ((parent.isValid() && parent.column() != 0) || column < 0 || column > 1 || row < 0)
        return QModelIndex();
    AttributeTreeItem* p = item(parent);
    if (row >= int(p->children.size()))
        return QModelIndex();
    return createIndex(row, column, p->children[size_t(row)]);
}

// Top-level rows answer with an invalid index because the root is not visible to views. The parent
// index is always made for column 0, to match index().
QModelIndex QzenAttributeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    AttributeTreeItem* p = item(index)->parent;
    if (!p || p == m_root)
        return QModelIndex();
    return createIndex(p->row(), 0, p);
}

int QzenAttributeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(item(parent)->children.size());
}

int QzenAttributeModel::columnCount(const QModelIndex&) const
{
    return 2;
}

bool QzenAttributeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant QzenAttributeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Attribute");
    if (section == 1)
        return tr("Value");
    return QVariant();
}

// A row is editable if its nearest record names an attribute, so elements and fields qualify as
// well. setData is stricter with typed text and accepts it for whole values only.
Qt::ItemFlags QzenAttributeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const AttributeTreeItem* it = item(index);
    if (index.column() == 1 && it->editable && it->nearestRecord() && it->nearestRecord()->attributeId != 0)
        result |= Qt::ItemIsEditable;
    return result;
}

// Texts belong to the item itself, while color, value and type come from the nearest record. A
// child row thus has the color of its attribute's status, unless it is marked absent.
QVariant QzenAttributeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const AttributeTreeItem* it = item(index);
    const AttributeRecord* record = it->nearestRecord();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::EditRole: {
        if (index.column() == 0)
            return it->name;
        // A long text is cut in the cell; the tool tip and the editor have it whole.
        if (role == Qt::DisplayRole && it->valueText.size() > kMaxShownText)
            return it->valueText.left(kMaxShownText) + QStringLiteral("...");
        // A status with the top bit set is bad and brings no value to edit, so the shown text is
        // used. Rows without a record of their own also keep their text.
        if (role == Qt::EditRole && it->record && it->record->status < 0x80000000u)
            return editText(*it->record, it->valueText);
        return it->valueText;
    }
    case Qt::ForegroundRole: {
        // Grey is the palette's text color made more transparent, so it suits light and dark
        // themes: an opaque 255 becomes 105, and the result never drops below 0.
        const QColor text = QGuiApplication::palette().color(QPalette::Text);
        QColor grey = text;
        grey.setAlpha(qMax(0, text.alpha() - 150));
        if (it->absent)
            return grey;
        const OpcUa_StatusCode status = record ? record->status : 0;
        // The top two bits hold the severity: 00 is good, 01 uncertain, 10 bad. The tests below
        // compare the upper half alone, so additional information bits do not change the color. A
        // status other than 0 comes from a record, hence record is not null there.
        if ((status & 0xC0000000u) == 0)
            return text;
        if ((status & 0xC0000000u) == 0x40000000u)
            return QColor(QStringLiteral("darkorange"));
        // This code is an error only if the attribute should exist: ruleOf says for which node
        // classes it is optional, and those rows turn grey.
        if ((status & 0xFFFF0000u) == 0x80350000u)
            return record->optional ? grey : QColor(Qt::red);
        if ((status & 0xFFFF0000u) == 0x801F0000u)
            return QColor(QStringLiteral("sandybrown"));
        return QColor(Qt::red);
    }
    // Gives the value of the whole attribute, also for an element or field row. An editor that
    // uses this role has to return the whole value through setData.
    case ValueRole: return QVariant::fromValue(record ? record->value : UaVariant());
    case TypeCacheRole: {
        // The Value's editors name what the server's types define (enumerations, fields, IdType);
        // the read job has read ahead what they look up.
        QzenTypeCacheInterface* cache =
            record && record->attributeId == QzenAttribute::Value && m_app ? m_app->typeCacheInterface(m_serverId)
                                                                           : nullptr;
        // The cast matters: QVariant keeps the exact pointer type, and a reader asking for
        // QzenDataTypeSource would not find the derived class.
        return cache ? QVariant::fromValue(static_cast<QzenDataTypeSource*>(cache)) : QVariant();
    }
    case DataTypeRole:
        return QVariant::fromValue(record && record->attributeId ? attributeDataType(int(record->attributeId), m_dataTypeId)
                                                                 : UaNodeId());
    // 0 is a scalar, 1 an array, 2 a matrix. The three attributes that are arrays by definition
    // answer 1 without looking at the value, so an empty or null one still opens as an array; for
    // Value the current content decides.
    case ArrayFormRole: {
        if (!record)
            return 0;
        const int id = int(record->attributeId);
        if (id == QzenAttribute::ArrayDimensions || id == QzenAttribute::RolePermissions
            || id == QzenAttribute::UserRolePermissions)
            return 1;
        if (id == QzenAttribute::Value) {
            const int kind = record->value.dimensionKind();
            return kind == OpcUa_VariantArrayType_Scalar ? 0 : kind == OpcUa_VariantArrayType_Array ? 1 : 2;
        }
        return 0;
    }
    default: return QVariant();
    }
}

QString QzenAttributeModel::editText(const AttributeRecord& record, const QString& shown)
{
    // Rows shown with names or annotations are edited as the value itself: an editor that reads a
    // number from "-1 (Scalar)" or "CurrentRead, CurrentWrite" would start from a wrong one.
    const OpcUa_Variant& v = *static_cast<const OpcUa_Variant*>(record.value);
    if (v.ArrayType != OpcUa_VariantArrayType_Scalar)
        return shown;
    // The type is tested again in each case before its union member is read, and the shown text is
    // the fallback. An AccessLevel of 3 is shown as "CurrentRead, CurrentWrite" but edited as "3".
    switch (record.attributeId) {
    case QzenAttribute::NodeClass:
    case QzenAttribute::ValueRank: return v.Datatype == OpcUaType_Int32 ? QString::number(v.Value.Int32) : shown;
    case QzenAttribute::EventNotifier:
    case QzenAttribute::AccessLevel:
    case QzenAttribute::UserAccessLevel: return v.Datatype == OpcUaType_Byte ? QString::number(v.Value.Byte) : shown;
    case QzenAttribute::AccessRestrictions:
        return v.Datatype == OpcUaType_UInt16 ? QString::number(v.Value.UInt16) : shown;
    case QzenAttribute::AccessLevelEx: return v.Datatype == OpcUaType_UInt32 ? QString::number(v.Value.UInt32) : shown;
    case QzenAttribute::NodeId:
    case QzenAttribute::DataType:
        return v.Datatype == OpcUaType_NodeId && v.Value.NodeId ? nodeIdXml(UaNodeId(*v.Value.NodeId)) : shown;
    default: return shown;
    }
}

// Finds the built-in type that typed text is converted to. For Value it tries the node's data
// type, then a choice by the user, then the type of the current value. It can open a dialog
// although it is const, so callers must expect the model to have changed on return. The result can
// be 0, which setData refuses.
int QzenAttributeModel::targetType(const AttributeRecord& record) const
{
    if (record.attributeId == QzenAttribute::Value) {
        int type = 0;
        QzenTypeCacheInterface* cache = m_app ? m_app->typeCacheInterface(m_serverId) : nullptr;
        if (cache && !m_dataTypeId.isNullId())
            type = cache->builtInType(m_dataTypeId);
        // A data type that does not fix the encoding (BaseDataType, or not known): the user picks
        // a concrete one; after Cancel the type of the current value is taken.
        if (cache && (type == 0 || type == OpcUaType_Variant)) {
            const UaNodeId chosen =
                cache->selectDataType(m_dataTypeId.isNullId() ? UaNodeId(OpcUa_UInt32(24), 0) : m_dataTypeId);
            type = chosen.isNullId() ? 0 : cache->builtInType(chosen);
        }
        if (type == 0 || type == OpcUaType_Variant)
            type = record.value.builtInTypeId();
        return type;
    }
    // For attributes other than Value the type is fixed by the rule, whatever the current value
    // holds.
    const AttributeRule rule = ruleOf(int(record.attributeId));
    return rule.builtInType ? rule.builtInType : record.value.builtInTypeId();
}

// Checks an edit, converts it and emits writeRequested. True means that a write was asked for, not
// that it succeeded: the rows keep their old content until setReadResult brings the new one. False
// covers refused, unconvertible and unchanged input alike.
bool QzenAttributeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 1 || (role != Qt::EditRole && role != ValueRole))
        return false;
    const AttributeTreeItem* it = item(index);
    if (!it->nearestRecord() || it->nearestRecord()->attributeId == 0 || !it->editable)
        return false;
    // The data type question runs an event loop in which a read result or a clear may replace the
    // rows: the edit keeps the node, attribute and value it was made on.
    const AttributeRecord edited = *it->nearestRecord();
    const quint32 serverId = m_serverId;
    const UaNodeId nodeId = m_nodeId;
    const int nodeClass = m_nodeClass;
    const AttributeRecord* record = &edited;
    // A written value not read back yet: what is shown may not be what the server holds.
    const bool unread = m_unread.contains(int(edited.attributeId));

    UaVariant newValue;
    if (role == ValueRole) {
        // With ValueRole the editor hands over a finished variant for the whole attribute, so no
        // conversion and no test for a whole value is needed.
        if (!value.canConvert<UaVariant>())
            return false;
        newValue = value.value<UaVariant>();
    } else {
        // Editing text that is shown unchanged never writes: the shown texts are exact.
        if (!unread && value.toString() == data(index, Qt::EditRole).toString())
            return false;
        // Text stands for the whole attribute only on its own row or on the Value of a scalar
        // Value; an element or a field typed as text would replace the whole value.
        const bool wholeValue = it->record
            || (record->attributeId == QzenAttribute::Value && it->parent && it->parent->record
                && record->value.dimensionKind() == OpcUa_VariantArrayType_Scalar
                && it->name == QLatin1String("Value"));
        if (!wholeValue) {
            QzenPluginLog(kSource, int(serverId)).warning(tr("Only a whole value can be written from its text"));
            return false;
        }
        // The event loop can run in this call. After it, the item and the index may belong to
        // deleted rows, so the code below works with the copies taken above; wholeValue had to be
        // computed before it for the same reason.
        const int type = targetType(*record);
        const QByteArray text = value.toString().toUtf8();
        newValue = UaVariant(text.constData());
        // The range test has to stand first: it keeps the cast and the conversion from running
        // with a number that is no built-in type.
        if (type <= OpcUaType_Null || type > OpcUaType_DiagnosticInfo
            || OpcUa_IsBad(newValue.convertInPlace(OpcUa_BuiltInType(type), false))) {
            QzenPluginLog(kSource, int(serverId))
                .error(tr("Could not convert value to variant type %1")
                           .arg(m_app ? m_app->builtInTypeName(type) : QString::number(type)));
            return false;
        }
    }
    // Catches what the text comparison cannot: a variant from an editor that was left unchanged,
    // or different text that converts to the same value.
    if (!unread && newValue == record->value)
        return false;
    // Marks the attribute only if its node is still the one shown; the rows may have changed to
    // another node while the dialog was open, and m_unread belongs to the shown node.
    if (serverId == m_serverId && nodeId == m_nodeId)
        m_unread.insert(int(record->attributeId));
    // Counted before the signal goes out, because directly connected slots run inside the emit and
    // must already see the new count. The request carries the copied server and node, so it goes
    // to where the edit was made.
    ++m_writesAsked;
    emit writeRequested(serverId, nodeId, nodeClass, int(record->attributeId), newValue);
    return true;
}
