// The attribute model without a server: rows and texts of read results, colours, and which edits
// ask for a Write.
#include "guitest.h"
#include "hardvalues.h"
#include "testappinterface.h"

#include "qzenattributemodel.h"

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <opcua_types.h>
#include <uabase/uadatatypedictionary.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uastructuredefinition.h>
#include <app/qzentypecacheinterface.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenmodeldelegate.h>

#include <QAbstractItemModelTester>
#include <QDialog>
#include <QScopeGuard>
#include <QTreeView>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// The same number that rows_data writes as a plain 2 in its nodeClass column, since its rows use
// the numeric OPC UA node classes: 1 Object, 2 Variable, 64 DataType.
constexpr OpcUa_NodeClass kVariable = OpcUa_NodeClass_Variable;

// Wraps a variant as a server's read result would carry it. With the default status 0 the value
// counts as Good; the tests of bad attributes pass a status and often an empty variant.
UaDataValue dataValue(const UaVariant& value, OpcUa_StatusCode status = 0)
{
    OpcUa_DataValue raw;
    OpcUa_DataValue_Initialize(&raw);
    // copyOut gives raw a copy of its own, so the caller's variant stays untouched and the clear
    // below frees only that copy. The clear comes after result is built, because result copies
    // from raw.
    value.copyOut(&raw.Value);
    raw.StatusCode = status;
    UaDataValue result(raw);
    OpcUa_DataValue_Clear(&raw);
    return result;
}

UaVariant int32Value(OpcUa_Int32 v)
{
    UaVariant value;
    value.assignInt32(v);
    return value;
}

UaVariant byteValue(OpcUa_Byte v)
{
    UaVariant value;
    value.assignByte(v);
    return value;
}

// An ExtensionObject variant with a binary body of the encoding id ns=2;i=encodingId.
UaVariant binaryObject(OpcUa_UInt32 encodingId, const QByteArray& body)
{
    // The variant is put together by hand because the tests need exact control over encoding id
    // and body bytes. The memory comes from the stack's allocator, as the UaVariant that takes it
    // over releases it the same way.
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    raw.Datatype = OpcUaType_ExtensionObject;
    raw.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
    OpcUa_ExtensionObject* object = raw.Value.ExtensionObject;
    OpcUa_ExtensionObject_Initialize(object);
    // Initialize leaves a numeric null id, so setting the namespace and the number is enough; the
    // identifier type is already numeric.
    object->TypeId.NodeId.NamespaceIndex = 2;
    object->TypeId.NodeId.Identifier.Numeric = encodingId;
    object->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    object->Body.Binary.Length = body.size();
    // An empty body still gets one byte of memory, so Data is a real pointer for memcpy, while
    // Length stays 0. A reader that trusts Length sees no bytes at all.
    object->Body.Binary.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(OpcUa_UInt32(qMax(1, body.size()))));
    memcpy(object->Body.Binary.Data, body.constData(), size_t(body.size()));
    // The true hands the memory of raw over to the returned variant. Clearing raw here as well
    // would free the object twice.
    return UaVariant(raw, true);
}

// An ExtensionObject array: 'r' a decoded RolePermissionType, 'b' a binary body, 'a' a decoded
// Argument.
UaVariant objectArray(const char* kinds)
{
    // One letter makes one element, so "rbr" gives three. An empty string gives an array of length
    // 0 and the loop below does not run; malformedValues uses that.
    const int n = int(strlen(kinds));
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    raw.Datatype = OpcUaType_ExtensionObject;
    raw.ArrayType = OpcUa_VariantArrayType_Array;
    raw.Value.Array.Length = n;
    auto* objects = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject) * size_t(n)));
    raw.Value.Array.Value.ExtensionObjectArray = objects;
    for (int i = 0; i < n; ++i) {
        OpcUa_ExtensionObject_Initialize(&objects[i]);
        void* body = nullptr;
        if (kinds[i] == 'r') {
            // Creates the decoded structure inside the extension object and returns its address in
            // body. The object owns it, so the fields are filled in place through the pointer and
            // nothing is freed here.
            OpcUa_EncodeableObject_CreateExtension(&OpcUa_RolePermissionType_EncodeableType, &objects[i], &body);
            auto* permission = static_cast<OpcUa_RolePermissionType*>(body);
            permission->RoleId.Identifier.Numeric = 15644; // Anonymous
            // 0x21 is bit 0 plus bit 5, which the RolePermissions row in rows_data expects as
            // "Browse, Read".
            permission->Permissions = static_cast<OpcUa_PermissionType>(0x21);
        } else if (kinds[i] == 'a') {
            OpcUa_EncodeableObject_CreateExtension(&OpcUa_Argument_EncodeableType, &objects[i], &body);
        } else {
            // Reached by 'b' and by any letter other than 'r' and 'a'. The element claims a binary
            // body but has none, and its type id i=1 names no encoding of TestDictionary, so it
            // stays undecoded.
            objects[i].Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            objects[i].TypeId.NodeId.Identifier.Numeric = 1;
        }
    }
    // Ownership of the array and of the structures in it passes to the returned variant, as in
    // binaryObject.
    return UaVariant(raw, true);
}

// Describes a scalar structure member. The built-in types have their own numbers as node ids in
// namespace 0, so one number serves for both the data type id and the built-in type.
UaStructureField field(const char* name, int builtInType)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setDataTypeId(UaNodeId(OpcUa_UInt32(builtInType), 0), nullptr);
    f.setBuiltInType(builtInType);
    f.setValueRank(-1);
    return f;
}

// A dictionary with the union "Choice" (ns=2;i=7000, encoding 7001: A Int32, B String) and the
// structure "Pair" (ns=2;i=7010, encoding 7011: X Int32, Y Double).
class TestDictionary : public UaDataTypeDictionaryBase
{
public:
    TestDictionary()
    {
        auto* choice = new UaStructureDefinition;
        choice->setName(UaString("Choice"));
        choice->setDataTypeId(UaNodeId(7000, 2));
        choice->setBinaryEncodingId(UaNodeId(7001, 2));
        // As a union, its binary body starts with a UInt32 switch that counts the fields from 1,
        // with 0 for no field. The order of the two addField calls therefore decides that 1 means
        // A and 2 means B.
        choice->setUnion(true);
        choice->addField(field("A", OpcUaType_Int32));
        choice->addField(field("B", OpcUaType_String));
        addDefinition(choice, true);
        auto* pair = new UaStructureDefinition;
        pair->setName(UaString("Pair"));
        pair->setDataTypeId(UaNodeId(7010, 2));
        pair->setBinaryEncodingId(UaNodeId(7011, 2));
        // The order of the fields is the layout of the body: four bytes for X, then eight for Y.
        // The "structure" row of formatter_data builds its bytes to match.
        pair->addField(field("X", OpcUaType_Int32));
        pair->addField(field("Y", OpcUaType_Double));
        addDefinition(pair, true);
        // The option set "Flags" (ns=2;i=7020, a UInt16): bits 0 "Open", 2 "Locked".
        auto* flags = new UaOptionSetDefinition;
        flags->setName(UaString("Flags"));
        flags->setDataTypeId(UaNodeId(7020, 2));
        flags->setBaseTypeCode(UaOptionSetDefinition::BaseType_UInt16);
        // The numbers are bit positions, not masks: Locked at position 2 is set in the value 4,
        // and the value 5 sets both Open and Locked.
        for (const auto& [number, name] : {std::pair<int, const char*>{0, "Open"}, {2, "Locked"}}) {
            UaEnumValue bit;
            bit.setName(UaString(name));
            bit.setValue(number);
            flags->addOptionBit(bit);
        }
        addDefinition(flags, true);
        // The option sets of hardvalues.h join the dictionary so that their values are shown by
        // their bits. Each is copied to the heap, because the dictionary takes pointers and the
        // list hands out constant references.
        for (const UaOptionSetDefinition& hard : kestrova::test::hardOptionSetTypes())
            addDefinition(new UaOptionSetDefinition(hard), true);
    }
};

// Turns a number into the four body bytes of a UInt32 or of a String length. The bytes are taken
// in the order of the machine, so the expected bodies hold on little-endian hosts. QByteArray
// copies them, so the address of the parameter does not outlive the call.
QByteArray le32(quint32 v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

// The formatter alone, outside a read result.
class FormatterModel : public QzenAttributeModel
{
public:
    using QzenAttributeModel::QzenAttributeModel;
    // Adds one top-level row, as the null parent asks, so repeated calls give rows 0, 1 and so on.
    // The reset around addValueItem tells attached views and proxies that the rows changed.
    void add(const QString& name, const UaVariant& value, const UaNodeId& dataType, const UaEnumDefinition& enumeration)
    {
        beginResetModel();
        addValueItem(name, value, nullptr, dataType, enumeration);
        endResetModel();
    }
};

// Built-in types only; the data type choice answers as scripted and remembers where it started.
class ChoosingTypes : public QzenTypeCacheInterface
{
public:
    // The kind is 0 and the definitions are empty for any id, so this cache tells the model
    // something about a type through builtInType alone.
    int getDefinitionKind(const UaNodeId&) override { return 0; }
    UaEnumDefinition getEnumDefinition(const UaNodeId&) override { return UaEnumDefinition(); }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId&) override { return UaOptionSetDefinition(); }
    UaStructureDefinition getStructureDefinition(const UaNodeId&) override { return UaStructureDefinition(); }
    int builtInType(const UaNodeId& id) override
    {
        // Numeric ids of namespace 0 up to 25 are their own built-in type, so i=11 gives 11, and
        // i=24 (BaseDataType) gives 24. A string id, another namespace or a larger number gives 0.
        // The identifier kind is tested before the number is read, since only a numeric id has
        // one.
        return id.nsIndex() == 0 && id.identifierKind() == OpcUa_IdentifierType_Numeric && id.numericIdentifier() <= 25
            ? int(id.numericIdentifier())
            : 0;
    }
    UaNodeId selectDataType(const UaNodeId& start) override
    {
        // Recorded before the callback runs, so the question is on the list even while the
        // callback replaces the model's rows.
        asked.append(start);
        // What a real dialog's event loop may deliver while it is open.
        if (whileAsked)
            whileAsked();
        // Read after the callback, so a callback could still change the answer.
        return choice;
    }
    // A null id, which is also the initial value, stands for Cancel.
    UaNodeId choice;
    // Collects the start type of each question in order. Its size tells a test whether an edit
    // asked at all.
    QList<UaNodeId> asked;
    // Runs inside selectDataType, and so in the middle of the model's setData. It may stay empty;
    // the test before the call is needed because calling an empty std::function throws.
    std::function<void()> whileAsked;
};

// The application of the tests: a type cache only when a test hands one.
class TypesAppInterface : public kestrova::test::TestAppInterface
{
public:
    // Not owned. A test points it at a local ChoosingTypes and has to set it back to null before
    // that object goes out of scope, because m_app lives on into the following tests.
    ChoosingTypes* types = nullptr;
    // Returns the same cache whatever server is asked for, or null when no test has set one.
    QzenTypeCacheInterface* typeCacheInterface(unsigned int) const override { return types; }
};

// The cell that edits the value of the Value attribute in the first row.
QModelIndex valueCell(QAbstractItemModel* model)
{
    // Needs the Value attribute to be the first id of the read result. The child is searched by
    // name, so rows added before it do not matter; without such a child the result is an invalid
    // index.
    const QModelIndex valueRow = model->index(0, 0);
    for (int r = 0; r < model->rowCount(valueRow); ++r)
        if (model->index(r, 0, valueRow).data().toString() == QLatin1String("Value"))
            return model->index(r, 1, valueRow);
    return QModelIndex();
}

} // namespace

// Qt Test runs each private slot as a test, and one with a partner named _data once for each row
// of that table. The application and the dictionary are shared by all of them, while models are
// made anew in each test.
class AttributeModelTest : public QObject
{
    Q_OBJECT

private:
    // Keeps collecting the logged lines over the tests, so checks look at the last line or compare
    // with a count taken before.
    TypesAppInterface m_app;
    TestDictionary m_dictionary;

    // A model filled with one read result; every row checked by the model tester.
    QzenAttributeModel* fill(int nodeClass, const QList<int>& ids, const QList<UaDataValue>& values)
    {
        // The test object is the parent because a failing QCOMPARE or QVERIFY returns at once and
        // skips the delete at the end of the test.
        auto* model = new QzenAttributeModel(&m_app, this);
        // Attached before the model is filled, so the reset and the new rows are checked as well.
        // It is a child of the model and goes away with it.
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        // Set before the read result, so that the dictionary is there when the rows for structures
        // and option sets are built.
        model->setDictionary(&m_dictionary);
        // Server 1 and the node ns=2;s=Node are what a requested Write has to name;
        // rowsReplacedWhileTheTypeIsAsked compares both.
        model->setReadResult(1, UaNodeId("Node", 2), nodeClass, ids, values);
        return model;
    }

    // Accepts an index of either column: only row and parent are used, and the text is read from
    // column 1.
    static QString text(QzenAttributeModel* model, const QModelIndex& index)
    {
        return model->data(model->index(index.row(), 1, index.parent())).toString();
    }

    // "name=text" of the row and its children, depth first, "|"-separated.
    static QString dump(QzenAttributeModel* model, const QModelIndex& index)
    {
        // Column 0 of the index gives the name, so callers pass an index of column 0, which is
        // also the column whose children are counted below.
        QStringList parts{index.data().toString() + QLatin1Char('=') + text(model, index)};
        for (int r = 0; r < model->rowCount(index); ++r)
            parts.append(dump(model, model->index(r, 0, index)));
        // The result is flat: depth leaves no mark. In "v=Flags Array[2]|[0]=Flags|[0] Open=true"
        // the first [0] is an array element and the second is a bit below it.
        return parts.join(QLatin1Char('|'));
    }

private slots:
    void rows_data()
    {
        // The ids are the numeric OPC UA attribute ids, such as 6 for WriteMask or 15 for
        // ValueRank, and are paired with the values by position. The node class tells the model
        // which kind of node was read.
        QTest::addColumn<int>("nodeClass");
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QList<UaDataValue>>("values");
        QTest::addColumn<QString>("expected");

        // The content of the cells does not matter, as the matrix is refused for its shape before
        // an element would be shown.
        UaUInt32Array cells;
        cells.setLength(6);
        UaInt32Array dims;
        dims.setLength(2);
        dims[0] = 2;
        dims[1] = 3;
        UaVariant uintMatrix;
        uintMatrix.assignUInt32Matrix(cells, dims);
        QTest::newRow("WriteMask as matrix") << 2 << QList<int>{6} << QList<UaDataValue>{dataValue(uintMatrix)}
            << "WriteMask=Invalid ArrayType: Expected Scalar, Received Matrix";
        // Wrong in two ways, as an array and as Double. The expected text shows that the data type
        // is checked before the array type.
        UaDoubleArray noDoubles;
        UaVariant emptyDoubles;
        emptyDoubles.assignDoubleArray(noDoubles);
        QTest::newRow("Description as Double array") << 2 << QList<int>{5} << QList<UaDataValue>{dataValue(emptyDoubles)}
            << "Description=Invalid Datatype: Expected OpcUaType_LocalizedText, Received OpcUaType_Double";
        // The body would decode as the union Choice, yet the message names the built-in type
        // ExtensionObject, because WriteMask is checked against that.
        QTest::newRow("WriteMask as ExtensionObject") << 1 << QList<int>{6}
            << QList<UaDataValue>{dataValue(binaryObject(7001, le32(0)))}
            << "WriteMask=Invalid Datatype: Expected OpcUaType_UInt32, Received OpcUaType_ExtensionObject";
        // The same attribute id may occur twice and gives a row for each value. A rank without a
        // name of its own, such as 5, is shown as the bare number.
        QTest::newRow("ValueRank -1 and 5") << 2 << QList<int>{15, 15}
            << QList<UaDataValue>{dataValue(int32Value(-1)), dataValue(int32Value(5))}
            << "ValueRank=-1 (Scalar)|ValueRank=5";
        QTest::newRow("ValueRank -3 -2 0 1 2") << 2 << QList<int>{15, 15, 15, 15, 15}
            << QList<UaDataValue>{dataValue(int32Value(-3)), dataValue(int32Value(-2)), dataValue(int32Value(0)),
                   dataValue(int32Value(1)), dataValue(int32Value(2))}
            << "ValueRank=-3 (ScalarOrOneDimension)|ValueRank=-2 (Any)|ValueRank=0 (OneOrMoreDimensions)|"
               "ValueRank=1 (OneDimension)|ValueRank=2 (TwoDimensions)";
        // 3 is bits 0 and 1, and 0x10 is bit 4. The last value, 0x13, sets all three, but
        // UserAccessLevel is expected to name only the first two: SemanticChange is shown for
        // AccessLevel alone.
        QTest::newRow("access level bits") << 2 << QList<int>{17, 17, 17, 18}
            << QList<UaDataValue>{dataValue(byteValue(0)), dataValue(byteValue(3)), dataValue(byteValue(0x10)),
                   dataValue(byteValue(0x13))}
            << "AccessLevel=None|AccessLevel=CurrentRead, CurrentWrite|AccessLevel=SemanticChange|"
               "UserAccessLevel=CurrentRead, CurrentWrite";
        // 0x301 is bits 0, 8 and 9, so the names come from beyond the first byte that AccessLevel
        // has.
        UaVariant exBits;
        exBits.assignUInt32(0x301);
        // 0x0A is bits 1 and 3. The EventNotifier in the same row, 0x05, is bits 0 and 2. In both
        // the unset bits between leave no trace in the text.
        UaVariant restrictions;
        restrictions.assignUInt16(0x0A);
        QTest::newRow("AccessLevelEx, AccessRestrictions, EventNotifier") << 1 << QList<int>{27, 26, 12}
            << QList<UaDataValue>{dataValue(exBits), dataValue(restrictions), dataValue(byteValue(0x05))}
            << "AccessLevelEx=CurrentRead, NonatomicRead, NonatomicWrite|"
               "AccessRestrictions=EncryptionRequired, ApplyRestrictionsToBrowse|EventNotifier=SubscribeToEvents, HistoryRead";
        // Node classes are single bits. 3 would be Object and Variable at once, which no node can
        // be, so it has no name.
        QTest::newRow("node class names") << 1 << QList<int>{2, 2, 2}
            << QList<UaDataValue>{dataValue(int32Value(64)), dataValue(int32Value(128)), dataValue(int32Value(3))}
            << "NodeClass=DataType|NodeClass=View|NodeClass=Invalid NodeClass";
        QTest::newRow("DisplayName as String") << 2 << QList<int>{4} << QList<UaDataValue>{dataValue(UaVariant("Pump"))}
            << "DisplayName=Invalid Datatype: Expected OpcUaType_LocalizedText, Received OpcUaType_String";
        // Used in two places: as an array it is refused for the scalar WriteMask, and further down
        // it is a good ArrayDimensions.
        UaUInt32Array oneDim;
        oneDim.setLength(1);
        oneDim[0] = 3;
        UaVariant dimArray;
        dimArray.assignUInt32Array(oneDim);
        QTest::newRow("ValueRank scalar, WriteMask as array") << 2 << QList<int>{6}
            << QList<UaDataValue>{dataValue(dimArray)}
            << "WriteMask=Invalid ArrayType: Expected Scalar, Received Array";
        // The text for a null ArrayDimensions depends on the ValueRank read before it in the same
        // result. For the scalar rank -1 null is fine; for rank 1 in the next row it is a wrong
        // type. So 15 has to come before 16 in the ids.
        QTest::newRow("ArrayDimensions null after ValueRank -1") << 2 << QList<int>{15, 16}
            << QList<UaDataValue>{dataValue(int32Value(-1)), dataValue(UaVariant())}
            << "ValueRank=-1 (Scalar)|ArrayDimensions=Null";
        QTest::newRow("ArrayDimensions null after ValueRank 1") << 2 << QList<int>{15, 16}
            << QList<UaDataValue>{dataValue(int32Value(1)), dataValue(UaVariant())}
            << "ValueRank=1 (OneDimension)|ArrayDimensions=Invalid Datatype: Expected OpcUaType_UInt32, Received OpcUaType_Null";
        QTest::newRow("ArrayDimensions [3]") << 2 << QList<int>{15, 16}
            << QList<UaDataValue>{dataValue(int32Value(1)), dataValue(dimArray)}
            << "ValueRank=1 (OneDimension)|ArrayDimensions=UInt32 Array[1]|[0]=3";
        // One element without a decoded structure spoils the whole attribute: its index, counted
        // from 0, is reported and no child rows appear, not even for the good elements.
        QTest::newRow("RolePermissions second element wrong") << 1 << QList<int>{24}
            << QList<UaDataValue>{dataValue(objectArray("rbr"))} << "RolePermissions=Unexpected structure in array element 1";
        // Here the second element is decoded, but as an Argument, so the message can name the type
        // that was received.
        QTest::newRow("RolePermissions element of another type") << 1 << QList<int>{25}
            << QList<UaDataValue>{dataValue(objectArray("ra"))}
            << "UserRolePermissions=Invalid structure type in array element 1: Expected RolePermissionType, Received Argument";
        // The role id unfolds into its parts like any NodeId, and a well-known id of namespace 0
        // carries its name both on the whole id and on the Identifier row.
        QTest::newRow("RolePermissions") << 1 << QList<int>{24} << QList<UaDataValue>{dataValue(objectArray("r"))}
            << "RolePermissions=RolePermissionType Array[1]|[0]=RolePermissionType|RoleId=i=15644 [WellKnownRole_Anonymous]|"
               "NamespaceIndex=0|IdentifierType=Numeric|Identifier=15644 [WellKnownRole_Anonymous]|Permissions=Browse, Read";
        // The encoding id ns=2;i=1 is not in TestDictionary, so the object cannot be decoded into
        // a definition.
        QTest::newRow("DataTypeDefinition undecoded") << 64 << QList<int>{23}
            << QList<UaDataValue>{dataValue(binaryObject(1, QByteArray()))} << "DataTypeDefinition=Unexpected structure";
        // With a bad status the value is not looked at; the row shows the name and the number of
        // the status.
        QTest::newRow("bad status row") << 2 << QList<int>{19}
            << QList<UaDataValue>{dataValue(UaVariant(), 0x80350000)}
            << "MinimumSamplingInterval=BadAttributeIdInvalid (0x80350000)";
        // The shorter list decides: ids 20 and 21 have no value and get no row, and nothing is
        // read past the end of the values.
        QTest::newRow("fewer values than ids") << 2 << QList<int>{8, 20, 21}
            << QList<UaDataValue>{dataValue(UaVariant(true))} << "IsAbstract=true";
        // The name in brackets appears only for the id of namespace 0; the string id in namespace
        // 2 is shown bare.
        QTest::newRow("NodeId attribute") << 2 << QList<int>{1, 1}
            << QList<UaDataValue>{dataValue(UaVariant(UaNodeId("Pump", 2))), dataValue(UaVariant(UaNodeId(11, 0)))}
            << "NodeId=ns=2;s=Pump|NamespaceIndex=2|IdentifierType=String|Identifier=Pump|"
               "NodeId=i=11 [Double]|NamespaceIndex=0|IdentifierType=Numeric|Identifier=11 [Double]";
        QTest::newRow("BrowseName and DisplayName") << 1 << QList<int>{3, 4}
            << QList<UaDataValue>{dataValue(UaVariant(UaQualifiedName("Pump", 2))),
                   dataValue(UaVariant(UaLocalizedText("en", "Pump 1")))}
            << "BrowseName=2, \"Pump\"|DisplayName=\"en\", \"Pump 1\"";
    }

    void rows()
    {
        QFETCH(int, nodeClass);
        QFETCH(QList<int>, ids);
        QFETCH(QList<UaDataValue>, values);
        QFETCH(QString, expected);
        QzenAttributeModel* model = fill(nodeClass, ids, values);
        QStringList rows;
        // Dumps all top-level rows into one string, so a row too many fails the comparison just
        // like a wrong text.
        for (int r = 0; r < model->rowCount(); ++r)
            rows.append(dump(model, model->index(r, 0)));
        QCOMPARE(rows.join(QLatin1Char('|')), expected);
        delete model;
    }

    // The formatter on its own: values below a row, without attribute checks.
    void formatter_data()
    {
        // A null dataType leaves the formatter with the value's own type. A given one can change
        // the result, as for the UInt16 values shown as Flags.
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<UaNodeId>("dataType");
        QTest::addColumn<QString>("expected");
        UaInt32Array cells;
        cells.setLength(6);
        for (int i = 0; i < 6; ++i)
            cells[i] = i + 1;
        // The cells are stored row by row: the value 4 is cell 3, and 3 = 1 * 3 + 0 gives the name
        // [1][0].
        UaInt32Array dims;
        dims.setLength(2);
        dims[0] = 2;
        dims[1] = 3;
        UaVariant matrix23;
        matrix23.assignInt32Matrix(cells, dims);
        QTest::newRow("matrix 2x3 element names") << matrix23 << UaNodeId()
            << "v=Int32 Matrix[2][3]|[0][0]=1|[0][1]=2|[0][2]=3|[1][0]=4|[1][1]=5|[1][2]=6";
        UaDoubleArray noDoubles;
        UaVariant emptyDoubles;
        emptyDoubles.assignDoubleArray(noDoubles);
        QTest::newRow("Double array of length 0") << emptyDoubles << UaNodeId() << "v=Double Array[0]";
        // 4 is bit 2 alone, so Locked is true. Bit 1 has no name in Flags and gets no row, while
        // an unset named bit is listed as false.
        UaVariant flags;
        flags.assignUInt16(4);
        QTest::newRow("option set") << flags << UaNodeId(7020, 2) << "v=Flags|[0] Open=false|[2] Locked=true";
        // 1 sets bit 0, and 5 sets bits 0 and 2. Each element unfolds into its own list of bits.
        UaUInt16Array twoFlags;
        twoFlags.setLength(2);
        twoFlags[0] = 1;
        twoFlags[1] = 5;
        UaVariant flagArray;
        flagArray.assignUInt16Array(twoFlags);
        QTest::newRow("option set array") << flagArray << UaNodeId(7020, 2)
            << "v=Flags Array[2]|[0]=Flags|[0] Open=true|[2] Locked=false|[1]=Flags|[0] Open=true|[2] Locked=true";
        QTest::newRow("union with switch 0") << binaryObject(7001, le32(0)) << UaNodeId() << "v=Choice|Switch Field=0 (Null)";
        // The body is the switch 2 for field B, then the String as length 2 and the bytes "ab".
        // Only the chosen field gets a row next to the switch.
        QTest::newRow("union with switch 2") << binaryObject(7001, le32(2) + le32(2) + "ab") << UaNodeId()
                                              << "v=Choice|Switch Field=2 (B)|B=ab";
        // Four bytes for X = 7, then eight zero bytes, which are the Double 0 and are shown
        // without decimals.
        QTest::newRow("structure") << binaryObject(7011, le32(7) + QByteArray(8, '\0')) << UaNodeId()
                                    << "v=Pair|X=7|Y=0";
        // No definition has the encoding id 9999, so the length and the raw bytes in hex take the
        // place of fields.
        QTest::newRow("unknown ExtensionObject") << binaryObject(9999, QByteArray("\x01\xab", 2)) << UaNodeId()
                                                  << "v=Unknown ExtensionObject|Length=2|Data=0x01ab";
        // An option-set structure in a value of no named data type (BaseDataType): its bits show.
        const UaOptionSetDefinition hardStructure = kestrova::test::hardOptionSetTypes()[3];
        // The bytes 0x01 0x02 set bit 0 of the first byte and bit 1 of the second, which is bit 8
        // + 1 = 9. The expected text lists these two bits and no unset ones.
        QTest::newRow("option set structure without a data type")
            << kestrova::test::hardOptionSetStructure(hardStructure, QByteArray("\x01\x02", 2), QByteArray("\x01\x02", 2))
            << UaNodeId() << "v=HardStructure|[0] Read=true|[9] Write=true";
        UaVariant status;
        // The name comes from the upper half, 0x8035. The low bits 0x0401 do not disturb it, but
        // stay visible in the hex number.
        status.assignStatusCode(0x80350401);
        QTest::newRow("StatusCode with low bits") << status << UaNodeId() << "v=BadAttributeIdInvalid (0x80350401)";
        // A null value alone reads "Null", as the next row shows. With the data type
        // DiagnosticInfo (i=25) the type is reported as unsupported.
        QTest::newRow("null DiagnosticInfo") << UaVariant() << UaNodeId(25, 0) << "v=Unsupported DataType";
        QTest::newRow("null") << UaVariant() << UaNodeId() << "v=Null";
        // The text needs enough digits to read back as the same Double; a shorter one would turn
        // an untouched edit into a changed value.
        UaVariant third;
        third.assignDouble(1.0 / 3.0);
        QTest::newRow("Double round trips") << third << UaNodeId() << "v=0.3333333333333333";
        UaVariant matrix;
        UaInt32Array none;
        matrix.assignInt32Matrix(none, UaInt32Array());
        QTest::newRow("matrix without dimensions") << matrix << UaNodeId() << "v=Int32 Matrix[]";
        UaVariant bytes;
        // The length is given because the bytes are data and not a terminated text. 0x0f has to
        // keep its leading zero in the hex output.
        bytes.assignByteString(UaByteString(2, reinterpret_cast<const OpcUa_Byte*>("\x0f\xa0")));
        QTest::newRow("ByteString") << bytes << UaNodeId() << "v=len=2, 0x0fa0";
    }

    void formatter()
    {
        QFETCH(UaVariant, value);
        QFETCH(UaNodeId, dataType);
        QFETCH(QString, expected);
        FormatterModel model(&m_app);
        model.setDictionary(&m_dictionary);
        // No enumeration is given, so values are shown by their own type or by dataType. The name
        // "v" is what each expected text starts with.
        model.add(QStringLiteral("v"), value, dataType, UaEnumDefinition());
        QCOMPARE(dump(&model, model.index(0, 0)), expected);
    }

    // Values no decoder should make, as a server could still send them: shown, never a crash.
    void malformedValues()
    {
        // The variant says NodeId, but its pointer is still null after Initialize. It has to be
        // shown like a null id, hence "i=0 []".
        OpcUa_Variant nullNodeId;
        OpcUa_Variant_Initialize(&nullNodeId);
        nullNodeId.Datatype = OpcUaType_NodeId;
        // Announces two dimensions while the pointers to the dimensions and to the elements are
        // null, so reading the sizes without a check would go through a null pointer.
        OpcUa_Variant matrix;
        OpcUa_Variant_Initialize(&matrix);
        matrix.Datatype = OpcUaType_Int32;
        matrix.ArrayType = OpcUa_VariantArrayType_Matrix;
        matrix.Value.Matrix.NoOfDimensions = 2;
        // Says that it has a binary body, but neither type id nor bytes are set. It is used for
        // WriteMask, where the wrong data type is reported before the body matters.
        OpcUa_Variant emptyObject;
        OpcUa_Variant_Initialize(&emptyObject);
        emptyObject.Datatype = OpcUaType_ExtensionObject;
        emptyObject.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
        OpcUa_ExtensionObject_Initialize(emptyObject.Value.ExtensionObject);
        emptyObject.Value.ExtensionObject->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
        // The ids are NodeId, Value, WriteMask and RolePermissions, each with its broken value in
        // the same position; the last one is an array without elements.
        QzenAttributeModel* model = fill(kVariable, {1, 13, 6, 24},
            {dataValue(UaVariant(nullNodeId, true)), dataValue(UaVariant(matrix, true)),
                dataValue(UaVariant(emptyObject, true)), dataValue(objectArray(""))});
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r)
            rows.append(model->index(r, 1).data().toString());
        QCOMPARE(rows, QStringList({"i=0 []", "", "Invalid Datatype: Expected OpcUaType_UInt32, Received OpcUaType_ExtensionObject",
                           "RolePermissionType Array[0]"}));
        // Has no dictionary at all, so the object stays unknown. Its empty body must show as "0x"
        // with no digits, although binaryObject allocates a byte for it.
        FormatterModel formatter(&m_app);
        formatter.add(QStringLiteral("v"), binaryObject(9999, QByteArray()), UaNodeId(), UaEnumDefinition());
        QCOMPARE(dump(&formatter, formatter.index(0, 0)), QStringLiteral("v=Unknown ExtensionObject|Length=0|Data=0x"));
        delete model;
    }

    void enumValueWithoutName()
    {
        // Knows only the value 0. The number 7 is still shown, with empty brackets for the missing
        // name, so a value outside the enumeration is not lost.
        UaEnumDefinition colours;
        colours.setName(UaString("Colour"));
        UaEnumValue red;
        red.setName(UaString("Red"));
        red.setValue(0);
        colours.addEnumValue(red);
        FormatterModel model(&m_app);
        model.add(QStringLiteral("a"), int32Value(7), UaNodeId(), colours);
        model.add(QStringLiteral("b"), int32Value(0), UaNodeId(), colours);
        QCOMPARE(text(&model, model.index(0, 0)), QStringLiteral("7 ()"));
        QCOMPARE(text(&model, model.index(1, 0)), QStringLiteral("0 (Red)"));
    }

    void colours()
    {
        // The same status goes to two attributes on purpose: MinimumSamplingInterval is optional
        // for a Variable, so its absence is only greyed, while a missing DisplayName is an error
        // and red. The status of the last value has uncertain severity and turns orange.
        QzenAttributeModel* model = fill(kVariable, {19, 4, 5, 13},
            {dataValue(UaVariant(), 0x80350000), dataValue(UaVariant(), 0x80350000), dataValue(UaVariant(), 0x801F0000),
                dataValue(int32Value(1), 0x40000000)});
        // The grey is the text colour with less opacity and not a fixed colour, so it follows the
        // palette. That is why rgb has to match and only alpha is lower.
        const QColor textColour = QGuiApplication::palette().color(QPalette::Text);
        const QColor grey = model->data(model->index(0, 1), Qt::ForegroundRole).value<QColor>();
        QCOMPARE(grey.rgb(), textColour.rgb());
        QVERIFY(grey.alpha() < textColour.alpha());
        QCOMPARE(model->data(model->index(1, 1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QCOMPARE(model->data(model->index(2, 1), Qt::ForegroundRole).value<QColor>(), QColor("sandybrown"));
        // Column 0, since the children of a row hang below its first column.
        const QModelIndex value = model->index(3, 0);
        QCOMPARE(model->data(model->index(3, 1), Qt::ForegroundRole).value<QColor>(), QColor("darkorange"));
        // The children of the Value row take the colour of the attribute's status.
        QCOMPARE(model->data(model->index(5, 1, value), Qt::ForegroundRole).value<QColor>(), QColor("darkorange"));
        QCOMPARE(model->data(model->index(5, 0, value)).toString(), QStringLiteral("Value"));
        // Of the three cells checked here only the one with the value itself can be edited:
        // neither the Value attribute's own row nor the first of its children.
        QVERIFY(!(model->flags(model->index(3, 1)) & Qt::ItemIsEditable));
        QVERIFY(model->flags(model->index(5, 1, value)) & Qt::ItemIsEditable);
        QVERIFY(!(model->flags(model->index(0, 1, value)) & Qt::ItemIsEditable));
        delete model;
    }

    void longText()
    {
        const QByteArray long300(300, 'x');
        // The full text is 306 characters: 300 times x and six for quotes, comma and space. The
        // cell keeps 256 of them, the opening five and 251 times x, and adds the dots.
        QzenAttributeModel* model = fill(kVariable, {4}, {dataValue(UaVariant(UaLocalizedText("", long300.constData())))});
        const QString full = QStringLiteral("\"\", \"%1\"").arg(QString::fromLatin1(long300));
        QCOMPARE(model->data(model->index(0, 1)).toString(), full.left(256) + QStringLiteral("..."));
        // Cut in the cell only: the tool tip lets a value that cannot be edited be read whole.
        QCOMPARE(model->data(model->index(0, 1), Qt::ToolTipRole).toString(), full);
        // The editor has to get the whole text, or closing it would write back the cut one.
        QCOMPARE(model->data(model->index(0, 1), Qt::EditRole).toString(), full);
        delete model;
    }

    // Rows shown with names or annotations give editors the value itself.
    void editTexts()
    {
        UaVariant restrictions;
        restrictions.assignUInt16(0x0A);
        // The display texts of these rows would be "Variable", "-1 (Scalar)", "CurrentRead,
        // CurrentWrite" and so on. The edit role gives what can be converted back: 0x0A as 10, and
        // the NodeId without its [Double].
        QzenAttributeModel* model = fill(kVariable, {2, 15, 17, 26, 14, 4},
            {dataValue(int32Value(2)), dataValue(int32Value(-1)), dataValue(byteValue(3)), dataValue(restrictions),
                dataValue(UaVariant(UaNodeId(11, 0))), dataValue(UaVariant(UaLocalizedText("en", "Pump")))});
        QStringList texts;
        for (int r = 0; r < model->rowCount(); ++r)
            texts.append(model->data(model->index(r, 1), Qt::EditRole).toString());
        QCOMPARE(texts, QStringList({"2", "-1", "3", "10", "i=11", "\"en\", \"Pump\""}));
        QSignalSpy writes(model, &QzenAttributeModel::writeRequested);
        // 3 is the value already there, so nothing is requested and setData returns false. The
        // next edit clears bit 1 and goes through.
        QVERIFY(!model->setData(model->index(2, 1), QStringLiteral("3"), Qt::EditRole));
        QVERIFY(model->setData(model->index(2, 1), QStringLiteral("1"), Qt::EditRole));
        QCOMPARE(writes.count(), 1);
        // The arguments of writeRequested are the server id, the node id, the node class, the
        // attribute id and the value, so index 4 is the value to write.
        QCOMPARE(writes[0][4].value<UaVariant>(), byteValue(1));
        delete model;
    }

    // Opening the Value's editor and closing it without edits (a dialog accepted) asks for no Write.
    void aLookAtTheValueNeverWrites_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<UaNodeId>("dataType");
        // The data type is taken from the value's own built-in type, so value and DataType
        // attribute agree and no type has to be asked for.
        for (const kestrova::test::HardValue& hard : kestrova::test::hardValues())
            QTest::newRow(hard.name) << hard.value << UaNodeId(OpcUa_UInt32(hard.value.builtInTypeId()), 0);
        // Option sets with bits their types do not name, shown by their bits.
        for (const kestrova::test::HardOptionSet& hard : kestrova::test::hardOptionSets())
            QTest::newRow(hard.name) << hard.value << hard.definition.getDataTypeId();
    }

    void aLookAtTheValueNeverWrites()
    {
        QFETCH(UaVariant, value);
        QFETCH(UaNodeId, dataType);
        // The DataType attribute, 14, is read together with the Value, so the editor is made for
        // the declared type and not only for what the value looks like.
        QzenAttributeModel* model = fill(kVariable, {13, 14}, {dataValue(value), dataValue(UaVariant(dataType))});
        QSignalSpy writes(model, &QzenAttributeModel::writeRequested);
        // Never shown; it only gives the delegate a parent and the editor a viewport to sit in.
        QTreeView view;
        view.setModel(model);
        QzenModelDelegate delegate(&view);
        const QModelIndex cell = valueCell(model);
        QVERIFY(model->flags(cell) & Qt::ItemIsEditable);
        QWidget* editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), cell);
        QVERIFY(editor);
        // Some values are edited in a dialog, others in a plain widget. Accepting the dialog is
        // the harder case, since it reports a result although nothing was changed.
        if (auto* dialog = qobject_cast<QDialog*>(editor))
            dialog->accept();
        // Called by hand as a view would do on commit, even though the editor was left alone. The
        // model has to notice that the value is the same.
        delegate.setModelData(editor, model, cell);
        delete editor;
        QCOMPARE(writes.count(), 0);
        delete model;
    }

    // Text for the Value of a BaseDataType variable: the user picks the type; after Cancel the
    // type of the current value is taken.
    void valueTextOfABaseDataTypeAsksForTheType()
    {
        ChoosingTypes types;
        m_app.types = &types;
        // The data type i=24 is BaseDataType, which allows any type, so the text "7" alone does
        // not say what to write.
        QzenAttributeModel* model = fill(kVariable, {13, 14}, {dataValue(int32Value(5)), dataValue(UaVariant(UaNodeId(24, 0)))});
        QSignalSpy writes(model, &QzenAttributeModel::writeRequested);
        // The answer overrides the type of the current value: an Int32 5 is there, but "7" is
        // written as the Double 7.0.
        types.choice = UaNodeId(OpcUaType_Double, 0);
        QVERIFY(model->setData(valueCell(model), QStringLiteral("7"), Qt::EditRole));
        QCOMPARE(types.asked, QList<UaNodeId>({UaNodeId(24, 0)}));
        QCOMPARE(writes.count(), 1);
        QCOMPARE(writes[0][4].value<UaVariant>(), UaVariant(7.0));
        // The built-in type is compared separately, so the test does not depend on how the
        // variants compare different number types.
        QCOMPARE(int(writes[0][4].value<UaVariant>().builtInTypeId()), int(OpcUaType_Double));

        // Cancel does not drop the edit: "8" is converted to Int32, the type of the value 5 that
        // the model still holds.
        types.choice = UaNodeId();
        QVERIFY(model->setData(valueCell(model), QStringLiteral("8"), Qt::EditRole));
        // The question came a second time, so the earlier choice of Double is not remembered.
        QCOMPARE(types.asked.size(), 2);
        QCOMPARE(writes.count(), 2);
        QCOMPARE(writes[1][4].value<UaVariant>(), int32Value(8));
        delete model;

        // A data type that fixes the encoding asks nothing.
        model = fill(kVariable, {13, 14}, {dataValue(int32Value(5)), dataValue(UaVariant(UaNodeId(OpcUaType_Int16, 0)))});
        // The first spy watched the model deleted above, so the new model needs one of its own.
        // Its value is an Int32 while the data type says Int16, and the data type wins.
        QSignalSpy int16Writes(model, &QzenAttributeModel::writeRequested);
        QVERIFY(model->setData(valueCell(model), QStringLiteral("9"), Qt::EditRole));
        QCOMPARE(types.asked.size(), 2);
        QCOMPARE(int16Writes.count(), 1);
        QCOMPARE(int(int16Writes[0][4].value<UaVariant>().builtInTypeId()), int(OpcUaType_Int16));
        delete model;
        m_app.types = nullptr;
    }

    // The data type question runs an event loop: a read result or a clear (the session lost) that
    // arrives meanwhile replaces the rows. The edit is still written to the node and attribute it
    // was made on, converted after Cancel to the type of the value the user saw.
    void rowsReplacedWhileTheTypeIsAsked_data()
    {
        QTest::addColumn<bool>("otherNode");
        QTest::newRow("read result of another node") << true;
        QTest::newRow("cleared") << false;
    }

    void rowsReplacedWhileTheTypeIsAsked()
    {
        QFETCH(bool, otherNode);
        ChoosingTypes types;
        m_app.types = &types;
        // A failing check returns from the function, so the reset is tied to leaving the scope.
        // The guard is declared after types and so runs before types is destroyed.
        const auto restore = qScopeGuard([this] { m_app.types = nullptr; });
        QzenAttributeModel* model = fill(kVariable, {13, 14}, {dataValue(int32Value(5)), dataValue(UaVariant(UaNodeId(24, 0)))});
        QSignalSpy writes(model, &QzenAttributeModel::writeRequested);
        // Differs from the first value in type as well, Double against Int32. If the model took
        // the type from the new rows, the write would carry 8.0 and the check below would fail.
        UaVariant other;
        other.assignDouble(2.5);
        // Runs while setData is still at work on the cell, so the index that setData was given
        // refers to rows that are gone when the answer comes. The choice stays null, which means
        // Cancel.
        types.whileAsked = [&] {
            if (otherNode)
                model->setReadResult(1, UaNodeId("Other", 2), kVariable, {13, 14, 15},
                    {dataValue(other), dataValue(UaVariant(UaNodeId(24, 0))), dataValue(int32Value(-1))});
            else
                model->clear();
        };
        QVERIFY(model->setData(valueCell(model), QStringLiteral("8"), Qt::EditRole));
        QCOMPARE(writes.count(), 1);
        // Server, node, node class and attribute all have to be those from before the question. In
        // the first case the model already shows the node "Other" by now; in the second it has no
        // rows.
        QCOMPARE(writes[0][0].toUInt(), 1u);
        QCOMPARE(writes[0][1].value<UaNodeId>(), UaNodeId("Node", 2));
        QCOMPARE(writes[0][2].toInt(), int(kVariable));
        QCOMPARE(writes[0][3].toInt(), 13);
        QCOMPARE(writes[0][4].value<UaVariant>(), int32Value(8));
        // The same text again, the question answered at once: the value shown now is the one compared.
        types.whileAsked = nullptr;
        // After clear there is no Value row left to edit, so this part needs the other node. Now
        // its 2.5 is the current value, so Cancel gives the Double 8.0, and the write names
        // "Other".
        if (otherNode) {
            QVERIFY(model->setData(valueCell(model), QStringLiteral("8"), Qt::EditRole));
            QCOMPARE(writes.count(), 2);
            QCOMPARE(writes[1][1].value<UaNodeId>(), UaNodeId("Other", 2));
            UaVariant eight;
            eight.assignDouble(8.0);
            QCOMPARE(writes[1][4].value<UaVariant>(), eight);
        }
        delete model;
    }

    // The type's own default typed over another value is written, as typed.
    void defaultValuesAreWritten_data()
    {
        // Each row holds the current value, the data type, the typed text and the value expected
        // in the Write.
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<int>("dataType");
        QTest::addColumn<QString>("text");
        QTest::addColumn<UaVariant>("written");
        UaVariant on, off, half, zero, word, empty;
        on.assignBoolean(true);
        off.assignBoolean(false);
        half.assignDouble(2.5);
        zero.assignDouble(0.0);
        word.assignString(UaString("x"));
        empty.assignString(UaString(""));
        // The written values equal what a fresh value of the type holds. They still have to count
        // as a conversion that worked and as a change, not as a failure or as no input.
        QTest::newRow("Int32 0") << int32Value(5) << int(OpcUaType_Int32) << "0" << int32Value(0);
        QTest::newRow("Boolean false") << on << int(OpcUaType_Boolean) << "false" << off;
        QTest::newRow("Double 0") << half << int(OpcUaType_Double) << "0" << zero;
        QTest::newRow("empty String") << word << int(OpcUaType_String) << "" << empty;
    }

    void defaultValuesAreWritten()
    {
        QFETCH(UaVariant, value);
        QFETCH(int, dataType);
        QFETCH(QString, text);
        QFETCH(UaVariant, written);
        QzenAttributeModel* model
            = fill(kVariable, {13, 14}, {dataValue(value), dataValue(UaVariant(UaNodeId(OpcUa_UInt32(dataType), 0)))});
        QSignalSpy writes(model, &QzenAttributeModel::writeRequested);
        // No type cache is set in this test; the data type names a built-in type, which is enough
        // to convert the text.
        QVERIFY(model->setData(valueCell(model), text, Qt::EditRole));
        QCOMPARE(writes.count(), 1);
        QCOMPARE(writes[0][4].value<UaVariant>(), written);
        delete model;
    }

    // Text typed into a Boolean value: true/false in any case and 1/0 are written; anything else is
    // refused with the conversion message and writes nothing.
    void booleanTextIsReadStrictly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("written"); // -1: refused
        QTest::newRow("TRUE") << "TRUE" << 1;
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("False") << "False" << 0;
        QTest::newRow("0") << "0" << 0;
        // These come close to a good text: "2x" starts with a digit, and "fals" is the beginning
        // of "false". Matching only the start of the text would let them pass.
        QTest::newRow("no") << "no" << -1;
        QTest::newRow("2x") << "2x" << -1;
        QTest::newRow("fals") << "fals" << -1;
        QTest::newRow("yes") << "yes" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void booleanTextIsReadStrictly()
    {
        QFETCH(QString, text);
        QFETCH(int, written);
        UaVariant current;
        // For written 0 the current value is true, otherwise false, so a good text is always a
        // change. Without that, setData would refuse it as unchanged.
        current.assignBoolean(written == 0); // differs from what a good text gives
        QzenAttributeModel* model = fill(
            kVariable, {13, 14}, {dataValue(current), dataValue(UaVariant(UaNodeId(OpcUa_UInt32(OpcUaType_Boolean), 0)))});
        QSignalSpy writes(model, &QzenAttributeModel::writeRequested);
        // Other tests log to the same application, so the check below has to see a line that was
        // added by this edit.
        const int linesBefore = m_app.lines().size();
        QCOMPARE(model->setData(valueCell(model), text, Qt::EditRole), written >= 0);
        // For a refused text the current value is false. If "no" were read as false, it would also
        // write nothing, as an unchanged value; only the logged message proves that the conversion
        // failed.
        if (written < 0) {
            QCOMPARE(writes.count(), 0);
            const auto lines = m_app.lines();
            QVERIFY(lines.size() > linesBefore);
            QCOMPARE(lines.last().text, QStringLiteral("Could not convert value to variant type OpcUaType_Boolean"));
        } else {
            QCOMPARE(writes.count(), 1);
            UaVariant expected;
            expected.assignBoolean(written == 1);
            QCOMPARE(writes[0][4].value<UaVariant>(), expected);
        }
        delete model;
    }

    // An edit asks for a Write only when the value changed and converts; never writes a rank of 0
    // for "-1 (Scalar)".
    void edits()
    {
        UaVariant third;
        third.assignDouble(1.0 / 3.0);
        UaVariant mask;
        mask.assignUInt32(5);
        QzenAttributeModel* model = fill(kVariable, {15, 19, 6}, {dataValue(int32Value(-1)), dataValue(third), dataValue(mask)});
        QSignalSpy writes(model, &QzenAttributeModel::writeRequested);
        const QModelIndex rank = model->index(0, 1);
        const QModelIndex interval = model->index(1, 1);
        const QModelIndex writeMask = model->index(2, 1);
        QCOMPARE(model->data(rank, Qt::EditRole).toString(), QStringLiteral("-1"));
        // Gives the editor's own text back, as closing an untouched editor does. Converted from
        // "-1 (Scalar)" instead, the rank could not come back as -1.
        QVERIFY(!model->setData(rank, model->data(rank, Qt::EditRole), Qt::EditRole));
        QVERIFY(!model->setData(interval, model->data(interval, Qt::EditRole), Qt::EditRole));
        // Another spelling of the same Double: the text differs from "0.3333333333333333", but it
        // reads as the same number. So the values are compared, not the texts.
        QVERIFY(!model->setData(interval, QStringLiteral("0.33333333333333331"), Qt::EditRole));
        // The same rule holds when an editor hands over a whole variant through ValueRole and no
        // text has to be converted.
        QVERIFY(!model->setData(writeMask, QVariant::fromValue(mask), QzenAttributeModel::ValueRole));
        QCOMPARE(writes.count(), 0);

        // A text that does not convert returns false like an unchanged one, but it also leaves a
        // message for the user, which is checked here with its level and source.
        QVERIFY(!model->setData(rank, QStringLiteral("one"), Qt::EditRole));
        QCOMPARE(writes.count(), 0);
        const auto lines = m_app.lines();
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last().text, QStringLiteral("Could not convert value to variant type OpcUaType_Int32"));
        QCOMPARE(lines.last().level, 100);
        QCOMPARE(lines.last().source, QStringLiteral("Attribute Plugin"));

        // An element's text would replace the whole array: refused.
        UaUInt32Array dims;
        dims.setLength(2);
        UaVariant dimArray;
        dimArray.assignUInt32Array(dims);
        QzenAttributeModel* arrays = fill(kVariable, {15, 16}, {dataValue(int32Value(2)), dataValue(dimArray)});
        QSignalSpy arrayWrites(arrays, &QzenAttributeModel::writeRequested);
        // The parent is row 1, ArrayDimensions, and the cell is that of its element [0].
        QVERIFY(!arrays->setData(arrays->index(0, 1, arrays->index(1, 0)), QStringLiteral("4"), Qt::EditRole));
        QCOMPARE(arrayWrites.count(), 0);
        delete arrays;

        // The refused edits before left the model usable and the spy empty, so the two good ones
        // are the entries 0 and 1, in the order they were made.
        QVERIFY(model->setData(rank, QStringLiteral("2"), Qt::EditRole));
        QVERIFY(model->setData(interval, QStringLiteral("250.5"), Qt::EditRole));
        QCOMPARE(writes.count(), 2);
        QCOMPARE(writes[0][3].toInt(), 15);
        QCOMPARE(writes[0][4].value<UaVariant>(), int32Value(2));
        UaVariant expected;
        expected.assignDouble(250.5);
        QCOMPARE(writes[1][3].toInt(), 19);
        QCOMPARE(writes[1][4].value<UaVariant>(), expected);
        delete model;
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the generated moc
// code has to be included here, after the class.
KESTROVA_GUI_TEST_MAIN(AttributeModelTest)
#include "attributemodel_test.moc"
