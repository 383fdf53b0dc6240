// The details tree of one event: the value printer over a table of values, field order and null
// fields, structures decoded through a dictionary (optional fields left out are dimmed), and the
// test server's custom structure decoded through the session's dictionary.
#include "liveevents_fixture.h"
#include "qzendetailsmodel.h"

#include <app/qzentypecacheinterface.h>
#include <app/qzenworker.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatavalue.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericstructurevalue.h>

#include <limits>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uaguid.h>
#include <uabase/uastacksetup.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using kestrova::test::ServiceCallsOnGuiThreadAllowed;
using kestrova::test::TestServer;

namespace {

// Structures known without a server.
class FakeTypes : public QzenTypeCacheInterface
{
public:
    // Set by the tests that need definitions and emptied at their end. The list is searched from
    // the front, so with two entries of the same id the first one wins.
    QList<UaStructureDefinition> structures;
    // Enumerations and option sets get empty answers from this cache. The printer rows that need
    // such a definition carry it in their QzenEventField instead.
    int getDefinitionKind(const UaNodeId&) override { return 0; }
    UaEnumDefinition getEnumDefinition(const UaNodeId&) override { return UaEnumDefinition(); }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId&) override { return UaOptionSetDefinition(); }
    // Matches either id of a type, because an encoded value names its type by the encoding id
    // while a field may name the data type itself. With Outer made as 200, both 200 and 201 find
    // it. An unknown id gets an empty definition, which stands for "not known".
    UaStructureDefinition getStructureDefinition(const UaNodeId& id) override
    {
        for (const UaStructureDefinition& s : structures)
        {
            if (s.getDataTypeId() == id || s.getBinaryEncodingId() == id)
            {
                return s;
            }
        }
        return UaStructureDefinition();
    }
    int builtInType(const UaNodeId&) override { return 0; }
    UaNodeId selectDataType(const UaNodeId&) override { return UaNodeId(); }
};

// Hands the model whichever type cache the running test chose. The server id is ignored, so a test
// may use any project server id and still reach the same cache.
class DetailsAppInterface : public kestrova::test::SessionAppInterface
{
public:
    // Not owned. It points to the test's FakeTypes, to the cache held by share, or is null for the
    // test that goes through the session's own dictionary. Whoever drops share must point this
    // elsewhere before the model is used again.
    QzenTypeCacheInterface* types = nullptr;
    // Owns a real type cache during structureShownOnceItsDefinitionWasRead and is empty in the
    // other tests.
    std::shared_ptr<QzenTypeCacheInterface> share;
    QzenTypeCacheInterface* typeCacheInterface(unsigned int) const override { return types; }
    std::shared_ptr<QzenTypeCacheInterface> typeCacheShare(unsigned int) const override { return share; }
};

UaStructureField field(const char* name, OpcUa_BuiltInType type, bool optional = false)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setBuiltInType(type);
    f.setValueRank(-1);
    f.setOptional(optional);
    return f;
}

// Derives both ids from one number in namespace 2: id is the data type and id + 1 its binary
// encoding, so 200 gives 200 and 201. Numbers passed here must therefore lie at least two apart.
// The order of the fields is their index in setFieldValue and their order in the encoded body.
UaStructureDefinition definition(const char* name, int id, const QList<UaStructureField>& fields, bool isUnion = false)
{
    UaStructureDefinition d;
    d.setName(UaString(name));
    d.setDataTypeId(UaNodeId(OpcUa_UInt32(id), 2));
    d.setBinaryEncodingId(UaNodeId(OpcUa_UInt32(id + 1), 2));
    d.setUnion(isUnion);
    for (const UaStructureField& f : fields)
    {
        d.addField(f);
    }
    return d;
}

// "name=value{children}" of an item and its subtree.
QString tree(const QAbstractItemModel& model, const QModelIndex& index)
{
    // The name is in column 0 and the value in column 1 of the same row. Children are asked for
    // under the column 0 index, which is why callers pass that one in.
    QString text = model.data(index).toString() + QLatin1Char('=') + model.data(index.siblingAtColumn(1)).toString();
    QStringList children;
    for (int row = 0; row < model.rowCount(index); ++row)
    {
        children.append(tree(model, model.index(row, 0, index)));
    }
    // Braces appear only around children, so a plain value reads "F=5" and an array "F=Array of
    // UInt32{[0]=5}".
    if (!children.isEmpty())
    {
        text += QLatin1Char('{') + children.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    return text;
}

// Shows one value as the sole field "F" of an event and returns its printed tree. The definitions
// argument lends its enumeration or option set, and its value is replaced. The event is set for
// project server 1, the id under which the session tests register their session.
QString printed(QzenDetailsModel& model, const UaVariant& value, const QzenEventField& definitions = {})
{
    QzenEventField f = definitions;
    f.value = value;
    model.sltSetEvent({{QStringLiteral("F"), f}}, 1);
    // Drops the two characters "F=", so "F=Array of UInt32{[0]=5}" becomes "Array of
    // UInt32{[0]=5}". When the model does not show exactly one row, the row count is returned as
    // text, and the failing comparison then tells what happened.
    return model.rowCount() == 1 ? tree(model, model.index(0, 0)).mid(2) : QStringLiteral("<%1 rows>").arg(model.rowCount());
}

UaVariant nodeId(OpcUa_UInt32 id, OpcUa_UInt16 ns)
{
    UaVariant v;
    v.assignNodeId(UaNodeId(id, ns));
    return v;
}

} // namespace

// QTest's addColumn and QFETCH need both types known to the meta-type system. The macro has to
// stand at global scope and ahead of the first use in printer_data.
Q_DECLARE_METATYPE(UaVariant)
Q_DECLARE_METATYPE(QzenEventField)

class DetailsModelTest : public QObject
{
    Q_OBJECT

private:
    DetailsAppInterface app;
    // app.types points here from initTestCase on. A test that swaps the pointer has to put it back
    // for the tests after it.
    FakeTypes types;

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        // Makes the expected text of the DateTime row independent of the time zone of the machine
        // running the test.
        app.m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), true);
        app.types = &types;
    }

    void cleanupTestCase() { UaStackSetup::cleanup(); }

    // One row per kind of value: the value, the definitions that come with its field, and the text
    // expected after the field's name. Several locals are changed and used again for later rows;
    // that is fine because each row keeps its own copy of what is streamed into it.
    void printer_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<QzenEventField>("definitions");
        QTest::addColumn<QString>("expected");
        UaVariant b;
        b.assignBoolean(true);
        QTest::newRow("Boolean") << b << QzenEventField() << "True";
        QTest::newRow("Double") << UaVariant(OpcUa_Double(0.1)) << QzenEventField() << "0.1";
        // Sixteen digits are the shortest text that reads back as the same double, just as "0.1"
        // is in the row above.
        QTest::newRow("Double 1/3") << UaVariant(OpcUa_Double(1.0 / 3.0)) << QzenEventField() << "0.3333333333333333";
        UaVariant f;
        // A float has to be printed with float precision. Widened to double first, 0.1f would come
        // out as 0.10000000149011612.
        f.assignFloat(0.1f);
        QTest::newRow("Float 0.1") << f << QzenEventField() << "0.1";
        f.assignFloat(1.0f / 3.0f);
        QTest::newRow("Float 1/3") << f << QzenEventField() << "0.33333334";
        // Names the value 1 only. The value 7 below therefore shows its number with empty
        // parentheses, and the "enumeration array" row further down uses the same definition for
        // its element.
        QzenEventField states;
        UaEnumValue running;
        running.setName(UaString("Running"));
        running.setValue(1);
        states.enumDefinition.addEnumValue(running);
        QTest::newRow("enumeration") << UaVariant(OpcUa_Int32(1)) << states << "1 (Running)";
        QTest::newRow("unknown enumeration value") << UaVariant(OpcUa_Int32(7)) << states << "7 ()";
        // Printed as length and lower-case hex. The same bytes serve the "opaque id" row below,
        // where the identifier is bare hex without length or 0x.
        OpcUa_Byte bytes[] = {0x01, 0xAB};
        UaByteString bs(2, bytes);
        QTest::newRow("ByteString") << UaVariant(bs, false) << QzenEventField() << "len=2, 0x01ab";
        // 123456789 ms are 1 day, 10:17:36.789, so the time has a millisecond part that the
        // printed text must keep.
        const UaDateTime time(UaDateTime::Year2000 + 123456789 * UaDateTime::TicksPerMillisecond);
        UaVariant t;
        t.assignDateTime(time);
        QTest::newRow("DateTime in UTC") << t << QzenEventField() << QString::fromUtf8(time.isoText().utf8Text());
        QTest::newRow("standard data type id") << nodeId(13, 0) << QzenEventField()
                                               << "NodeId{NamespaceIndex=0,IdentifierType=Numeric,Identifier=13 [DateTime]}";
        // The number is the same as in the row before, but a name is looked up for namespace 0
        // only. Here there are no brackets at all, not even empty ones.
        QTest::newRow("id in another namespace") << nodeId(13, 2) << QzenEventField()
                                                 << "NodeId{NamespaceIndex=2,IdentifierType=Numeric,Identifier=13}";
        // A standard node that is no data type is named too; an unknown id gets empty brackets.
        QTest::newRow("standard type id") << nodeId(2041, 0) << QzenEventField()
                                          << "NodeId{NamespaceIndex=0,IdentifierType=Numeric,Identifier=2041 [BaseEventType]}";
        QTest::newRow("unknown ns0 id") << nodeId(99999999, 0) << QzenEventField()
                                        << "NodeId{NamespaceIndex=0,IdentifierType=Numeric,Identifier=99999999 []}";
        {
            UaVariant v;
            v.assignSByte(-5);
            QTest::newRow("SByte") << v << QzenEventField() << "-5";
            // The lowest value has no positive counterpart in the type, so a printer that negates
            // before writing the digits would overflow.
            v.assignInt64(std::numeric_limits<OpcUa_Int64>::min());
            QTest::newRow("Int64") << v << QzenEventField() << "-9223372036854775808";
            // Read through a signed type this would print -1, and through a double
            // 18446744073709551616.
            v.assignUInt64(std::numeric_limits<OpcUa_UInt64>::max());
            QTest::newRow("UInt64") << v << QzenEventField() << "18446744073709551615";
            v.assignString(UaString("text"));
            QTest::newRow("String") << v << QzenEventField() << "text";
            // A ByteString without data still prints its length and the prefix. It is not treated
            // as a null value.
            UaByteString none;
            v.assignByteString(none);
            QTest::newRow("null ByteString") << v << QzenEventField() << "len=0, 0x";
            // Five bytes, without the terminating zero of the literal. They are printed as text
            // and not as hex, and the trailing x shows that the content is passed on as it stands,
            // not parsed as XML.
            UaByteString xml(5, (OpcUa_Byte*)"<a/>x");
            v.assignXmlElement(xml, false);
            QTest::newRow("XmlElement") << v << QzenEventField() << "<a/>x";
            QTest::newRow("QualifiedName") << UaVariant(UaQualifiedName(UaString("Name"), 2)) << QzenEventField()
                                           << "2, \"Name\"";
            QTest::newRow("LocalizedText") << UaVariant(UaLocalizedText(UaString("en"), UaString("Text")))
                                           << QzenEventField() << "\"en\", \"Text\"";
        }
        // The null id has no name and gets no brackets either, unlike the unknown id 99999999
        // above.
        QTest::newRow("null id") << nodeId(0, 0) << QzenEventField()
                                 << "NodeId{NamespaceIndex=0,IdentifierType=Numeric,Identifier=0}";
        UaUInt32Array u;
        u.allocate(3);
        u[0] = 5;
        u[1] = 6;
        u[2] = 7;
        UaVariant array;
        array.assignUInt32Array(u);
        QTest::newRow("array") << array << QzenEventField() << "Array of UInt32{[0]=5,[1]=6,[2]=7}";
        {
            // A huge array shows its first 1000 elements and a note for the rest.
            UaUInt32Array big;
            // The elements are not filled in, since allocate leaves them zero, which is what the
            // expected "[0]=0" to "[999]=0" count on.
            big.allocate(100000);
            UaVariant huge;
            huge.assignUInt32Array(big);
            QStringList first;
            for (int i = 0; i < 1000; ++i)
                first << QStringLiteral("[%1]=0").arg(i);
            // The note is a child row of its own, named "..." with the rest as its value: 100000 -
            // 1000 = 99000. The array thus has 1001 child rows.
            QTest::newRow("array past the shown elements")
                << huge << QzenEventField()
                << "Array of UInt32{" + first.join(QLatin1Char(',')) + ",...=99000 more elements not shown}";
        }
        // Six numbers in one flat array, given the dimensions 2 and 3 below. The last index runs
        // fastest, so [1][0] is element 1 * 3 + 0 = 3.
        UaInt32Array m;
        m.allocate(6);
        for (int i = 0; i < 6; ++i)
        {
            m[OpcUa_UInt32(i)] = i;
        }
        UaInt32Array dims;
        dims.allocate(2);
        dims[0] = 2;
        dims[1] = 3;
        UaVariant matrix;
        QVERIFY(OpcUa_IsGood(matrix.assignInt32Matrix(m, dims)));
        // An array whose elements differ in type: the first is itself an array and gets a subtree,
        // the second is a plain number. copyOut gives the array its own copies, so the locals may
        // go when the lambda returns.
        QTest::newRow("variant array") << [] {
            UaInt32Array numbers;
            numbers.allocate(2);
            numbers[0] = 1;
            numbers[1] = 2;
            UaVariant inner;
            inner.assignInt32Array(numbers);
            UaVariantArray variants;
            variants.allocate(2);
            inner.copyOut(&variants[0]);
            UaVariant(OpcUa_Double(0.5)).copyOut(&variants[1]);
            UaVariant v;
            v.assignVariantArray(variants);
            return v;
        }() << QzenEventField() << "Array of Variant{[0]=Array of Int32{[0]=1,[1]=2},[1]=0.5}";
        QTest::newRow("matrix") << matrix << QzenEventField()
                                << "Matrix of Int32{[0][0]=0,[0][1]=1,[0][2]=2,[1][0]=3,[1][1]=4,[1][2]=5}";
        // The definition belongs to the field and is applied to each element, not to the array as
        // a whole.
        QTest::newRow("enumeration array") << [] {
            UaInt32Array e;
            e.allocate(1);
            e[0] = 1;
            UaVariant v;
            v.assignInt32Array(e);
            return v;
        }() << states << "Array of Int32{[0]=1 (Running)}";
        QzenEventField access;
        for (const char* bit : {"Read", "Write"})
        {
            UaEnumValue v;
            v.setName(UaString(bit));
            // The count before the bit is added is its number: 0 for Read, 1 for Write.
            v.setValue(access.optionSetDefinition.getChildCount());
            access.optionSetDefinition.addOptionBit(v);
        }
        access.optionSetDefinition.setName(UaString("Access"));
        access.optionSetDefinition.setBaseTypeCode(UaOptionSetDefinition::BaseType_Byte);
        // 2 is binary 10, so bit 0 (Read) is off and bit 1 (Write) is on.
        UaVariant accessValue;
        accessValue.assignByte(2);
        QTest::newRow("option set") << accessValue << access << "Access{[0] Read=false,[1] Write=true}";
        // Bits are named and read by their own numbers, not by their place in the list.
        QzenEventField gapped = access;
        UaEnumValue execute;
        execute.setName(UaString("Execute"));
        execute.setValue(3);
        gapped.optionSetDefinition.addOptionBit(execute);
        // 8 is 1 << 3, the bit of Execute. Execute is third in the list, so a printer going by
        // position would test 1 << 2 = 4 and show it as false. Bit 2 has no name and gets no row.
        UaVariant executeOnly;
        executeOnly.assignByte(8);
        QTest::newRow("option set with a gap")
            << executeOnly << gapped << "Access{[0] Read=false,[1] Write=false,[3] Execute=true}";
        // The fourth group of the text comes from the first two of the eight single bytes, 01 and
        // 02, and the last group from the other six.
        OpcUa_Guid rawGuid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
        const UaGuid guid(rawGuid);
        const QString guidText = QStringLiteral("{12345678-9abc-def0-0102-030405060708}");
        UaVariant g;
        g.assignGuid(guid);
        QTest::newRow("Guid") << g << QzenEventField() << guidText;
        UaVariant guidId;
        guidId.assignNodeId(UaNodeId(guid, 3));
        QTest::newRow("Guid id") << guidId << QzenEventField()
                                 << "NodeId{NamespaceIndex=3,IdentifierType=Guid,Identifier=" + guidText + "}";
        UaVariant opaqueId;
        opaqueId.assignNodeId(UaNodeId(bs, 1));
        QTest::newRow("opaque id") << opaqueId << QzenEventField()
                                   << "NodeId{NamespaceIndex=1,IdentifierType=Opaque,Identifier=01ab}";
        // Element 0 is left as allocate made it and must print as zeros, not as an empty text. A
        // Guid holds no pointers, so plain assignment is enough for element 1, whereas the node
        // ids below need copyOut for their string identifier.
        UaGuidArray guids;
        guids.allocate(2);
        guids[1] = rawGuid;
        UaVariant guidArray;
        guidArray.assignGuidArray(guids);
        QTest::newRow("Guid array") << guidArray << QzenEventField()
                                    << "Array of Guid{[0]={00000000-0000-0000-0000-000000000000},[1]=" + guidText + "}";
        // Each element is a node with a subtree of its own, and the naming of namespace 0 ids
        // works inside an array as well: 11 gets its brackets, Pump in namespace 2 does not.
        UaNodeIdArray ids;
        ids.allocate(2);
        UaNodeId(UaString("Pump"), 2).copyOut(&ids[0]);
        UaNodeId(OpcUa_UInt32(11), 0).copyOut(&ids[1]);
        UaVariant idArray;
        idArray.assignNodeIdArray(ids);
        QTest::newRow("NodeId array")
            << idArray << QzenEventField()
            << "Array of NodeId{[0]=NodeId{NamespaceIndex=2,IdentifierType=String,Identifier=Pump},"
               "[1]=NodeId{NamespaceIndex=0,IdentifierType=Numeric,Identifier=11 [Double]}}";
        // The inner id is printed as a nested NodeId, with the namespace URI and the server index
        // next to it.
        UaVariant expanded;
        expanded.assignExpandedNodeId(UaExpandedNodeId(UaNodeId(OpcUa_UInt32(5), 1), UaString("urn:x"), 2));
        QTest::newRow("ExpandedNodeId")
            << expanded << QzenEventField()
            << "ExpandedNodeId{NodeId=NodeId{NamespaceIndex=1,IdentifierType=Numeric,Identifier=5},NamespaceUri=urn:x,ServerIndex=2}";
        // With six significant digits this would read 123457.
        f.assignFloat(123456.7f);
        QTest::newRow("Float past six digits") << f << QzenEventField() << "123456.7";
        // The sum is not exactly 0.3. Rounded to twelve digits the difference would be lost and
        // the text would be "0.3".
        QTest::newRow("Double past twelve digits") << UaVariant(OpcUa_Double(0.1 + 0.2)) << QzenEventField()
                                                   << "0.30000000000000004";
        // Element 0 keeps the False that allocate left. Boolean values print with a capital
        // letter, unlike the bits of an option set.
        UaBooleanArray flags;
        flags.allocate(2);
        flags[1] = OpcUa_True;
        UaVariant flagArray;
        flagArray.assignBooleanArray(flags);
        QTest::newRow("Boolean array") << flagArray << QzenEventField() << "Array of Boolean{[0]=False,[1]=True}";
        // No definition matches 9999 while the fake cache's list is empty, so the value is shown
        // by its general type name and has no children.
        QTest::newRow("unknown structure") << [] {
            UaExtensionObjectValue object;
            OpcUa_ExtensionObject* raw = object;
            UaNodeId(9999, 2).copyOut(&raw->TypeId.NodeId);
            raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            UaVariant v;
            v.assignExtensionObject(object);
            return v;
        }() << QzenEventField() << "ExtensionObject";
    }

    void printer()
    {
        QFETCH(UaVariant, value);
        QFETCH(QzenEventField, definitions);
        QFETCH(QString, expected);
        // A new model for each row, so nothing shown for one value can carry over to the next.
        QzenDetailsModel model(&app, false);
        QCOMPARE(printed(model, value, definitions), expected);
    }

    // The empty key is shown first, as ConditionId, and the others follow by name: AckedState/Id,
    // Message, Time. Message holds a null value and appears only while ShowNullEventFields is set,
    // which moves Time from row 2 to row 3.
    void fieldOrderAndNullFields()
    {
        QzenDetailsModel model(&app, false);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        EventFieldMap fields;
        fields.insert(QStringLiteral("Time"), {UaVariant(OpcUa_UInt32(1)), {}, {}});
        fields.insert(QStringLiteral("AckedState/Id"), {UaVariant(OpcUa_UInt32(2)), {}, {}});
        fields.insert(QString(), {nodeId(5, 1), {}, {}});
        fields.insert(QStringLiteral("Message"), {UaVariant(), {}, {}});
        model.sltSetEvent(fields, 4);
        QCOMPARE(model.projectServerId(), 4u);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("ConditionId"));
        // The three parts of a node id: namespace index, identifier type and identifier.
        QCOMPARE(model.rowCount(model.index(0, 0)), 3);
        QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("AckedState/Id"));
        QCOMPARE(model.data(model.index(2, 0)).toString(), QStringLiteral("Time"));
        app.m_settings.insert(QStringLiteral("EventsPlugin.ShowNullEventFields"), true);
        model.sltSetEvent(fields, 4);
        // The setting is taken into account when the event is set, so it can go before the rows
        // are checked. Removed here, it cannot reach a later test even if a check below fails.
        app.m_settings.remove(QStringLiteral("EventsPlugin.ShowNullEventFields"));
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.data(model.index(2, 1)).toString(), QStringLiteral("Null"));
        // An event without fields empties the tree, while the headers stay.
        model.sltSetEvent({}, 4);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    }

    // A value wider than the view is cut there: its tool tip gives it whole, as the name's does.
    void longValueIsReadWholeInItsToolTip()
    {
        QzenDetailsModel model(&app, false);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QString message = QString(5000, QLatin1Char('m')) + QStringLiteral("end");
        // The long path tests the name column and the long message the value column. "1:" sorts
        // before "Message", so the path is row 0 and the message row 1.
        const QString path = QStringLiteral("1:") + QString(300, QLatin1Char('p'));
        EventFieldMap fields;
        fields.insert(QStringLiteral("Message"), {UaVariant(UaString(message.toUtf8().constData())), {}, {}});
        fields.insert(path, {UaVariant(OpcUa_UInt32(3)), {}, {}});
        model.sltSetEvent(fields, 4);
        QCOMPARE(model.rowCount(), 2);
        for (int row = 0; row < model.rowCount(); ++row)
        {
            for (int column = 0; column < 2; ++column)
            {
                const QModelIndex cell = model.index(row, column);
                QCOMPARE(model.data(cell, Qt::ToolTipRole).toString(), model.data(cell).toString());
            }
        }
        // The loop above would also pass if the shown text and the tool tip were shortened alike.
        // This makes sure the whole message is there, up to its "end".
        QVERIFY(model.data(model.index(1, 1), Qt::ToolTipRole).toString().contains(message));
    }

    // Builds values from definitions, encodes them and lets the model decode them again through
    // the fake cache. Covered are a structure nested in another, an optional field left out, and a
    // union with and without a selected field.
    void structuresThroughTheDictionary()
    {
        const UaStructureDefinition inner = definition("Inner", 100, {field("Flag", OpcUaType_Boolean)});
        // The nested field carries the definition of Inner itself, as its built-in type says no
        // more than that it is some structure.
        UaStructureField nested = field("Nested", OpcUaType_ExtensionObject, true);
        nested.setStructureDefinition(inner);
        const UaStructureDefinition outer = definition(
            "Outer", 200, {field("Count", OpcUaType_Int32), field("Note", OpcUaType_String, true), nested});
        const UaStructureDefinition choice =
            definition("Choice", 300, {field("Number", OpcUaType_Int32), field("Text", OpcUaType_String)}, true);
        types.structures = {inner, outer, choice};

        UaGenericStructureValue innerValue(inner);
        UaVariant flag;
        flag.assignBoolean(true);
        QVERIFY(OpcUa_IsGood(innerValue.setFieldValue(0, flag)));
        // Count is field 0 and Nested field 2. Field 1, the optional Note, is deliberately never
        // set, so the encoded value leaves it out.
        UaGenericStructureValue outerValue(outer);
        QVERIFY(OpcUa_IsGood(outerValue.setFieldValue(0, UaVariant(OpcUa_Int32(42)))));
        QVERIFY(OpcUa_IsGood(outerValue.setGenericValue(2, innerValue)));
        UaVariant encoded;
        QVERIFY(OpcUa_IsGood(outerValue.toVariant(encoded, OpcUa_ExtensionObjectEncoding_Binary)));

        QzenDetailsModel model(&app, false);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Note has a row although ShowNullEventFields is off: that setting concerns the fields of
        // the event, not those inside a structure.
        QCOMPARE(printed(model, encoded), QStringLiteral("Outer{Count=42,Note=Null,Nested=Inner{Flag=True}}"));
        // The optional field the value leaves out is dimmed; the ones it carries are not.
        const QModelIndex note = model.index(1, 0, model.index(0, 0));
        const QVariant dim = model.data(note, Qt::ForegroundRole);
        QVERIFY(dim.isValid());
        // The exact opacity the model uses for dimming. A change there has to be repeated here.
        QCOMPARE(dim.value<QBrush>().color().alpha(), 105);
        // Nested is optional too. It keeps its normal colour because the value carries it, so
        // being optional is not what dims a row.
        QVERIFY(!model.data(model.index(2, 0, model.index(0, 0)), Qt::ForegroundRole).isValid());

        // A union with nothing selected encodes the switch value 0 and shows the switch alone.
        UaGenericUnionValue none(choice);
        UaVariant unionValue;
        QVERIFY(OpcUa_IsGood(none.toVariant(unionValue, OpcUa_ExtensionObjectEncoding_Binary)));
        QCOMPARE(printed(model, unionValue), QStringLiteral("Choice{Switch Field=0}"));
        // Switch values count from 1, as 0 means no field: 2 selects Text, the second field of
        // Choice.
        UaGenericUnionValue text(choice);
        QVERIFY(OpcUa_IsGood(text.setValue(2, UaVariant("two"))));
        QVERIFY(OpcUa_IsGood(text.toVariant(unionValue, OpcUa_ExtensionObjectEncoding_Binary)));
        QCOMPARE(printed(model, unionValue), QStringLiteral("Choice{Switch Field=2,Text=two}"));
        // Other tests, such as the "unknown structure" row, count on an empty list.
        types.structures.clear();
    }

    // A body the dictionary's definition cannot decode (a server's fault: it ends early, or a union
    // selects a field it does not have) is told as such, never shown as a value of Null fields.
    void undecodableBodyIsTold_data()
    {
        QTest::addColumn<int>("typeId");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // 201 is the binary encoding id of Outer, 200 + 1. Count needs four bytes and gets two.
        // The sizes are given explicitly because QByteArray would otherwise stop at the first zero
        // byte of the literal.
        QTest::newRow("structure ends early") << 201 << QByteArray("\x2a\x00", 2) << "Outer (cannot be decoded)";
        // Neither field of this Outer is optional, so a body without any bytes cannot be a valid
        // one.
        QTest::newRow("empty structure body") << 201 << QByteArray() << "Outer (cannot be decoded)";
        // The switch is a little-endian 7, while Choice has two fields.
        QTest::newRow("union switch beyond its fields")
            << 301 << QByteArray("\x07\x00\x00\x00", 4) << "Choice (cannot be decoded)";
        // The switch 2 selects Text, but only one of the four bytes of the string's length
        // follows.
        QTest::newRow("union ends early") << 301 << QByteArray("\x02\x00\x00\x00\x09", 5)
                                          << "Choice (cannot be decoded)";
        // What decodes is shown as before.
        QTest::newRow("whole structure") << 201 << QByteArray("\x2a\x00\x00\x00\x01\x00\x00\x00x", 9)
                                         << "Outer{Count=42,Text=x}";
    }

    // Puts the raw body into an extension object and compares what the model prints. In the row
    // "whole structure" the nine bytes are 4 + 4 + 1: 2a 00 00 00 is Count = 42, 01 00 00 00 is
    // the length of Text, and the x is its one character.
    void undecodableBodyIsTold()
    {
        QFETCH(int, typeId);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // This Outer has the same ids as the one in structuresThroughTheDictionary but other
        // fields, none of them optional. It replaces the whole list.
        types.structures = {
            definition("Outer", 200, {field("Count", OpcUaType_Int32), field("Text", OpcUaType_String)}),
            definition("Choice", 300, {field("Number", OpcUaType_Int32), field("Text", OpcUaType_String)}, true)};
        UaExtensionObjectValue object;
        OpcUa_ExtensionObject* raw = object;
        UaNodeId(OpcUa_UInt32(typeId), 2).copyOut(&raw->TypeId.NodeId);
        raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
        // The object gets its own copy of the bytes, so it does not depend on how long body lives.
        UaByteString(body.size(), reinterpret_cast<OpcUa_Byte*>(body.data())).copyOut(&raw->Body.Binary);
        UaVariant value;
        value.assignExtensionObject(object);
        QzenDetailsModel model(&app, false);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(printed(model, value), expected);
        types.structures.clear();
    }

    // The test server's KestrovaPoint through the session's dictionary.
    void customStructureOfTheTestServer()
    {
        std::string error;
        std::unique_ptr<TestServer> server = TestServer::start({}, &error);
        QVERIFY2(server, error.c_str());
        // Declared after the server and so destroyed before it.
        UaClientSdk::UaSession session;
        UaVariant point;
        {
            // Connecting and reading call the server directly on this thread. The permission ends
            // with the block, so the model below has to print without it.
            ServiceCallsOnGuiThreadAllowed direct;
            QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "details").isGood());
            UaReadValueIds nodes;
            nodes.allocate(1);
            UaNodeId(UaString("Point"), 1).copyOut(&nodes[0].NodeId);
            nodes[0].AttributeId = 13;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            UaClientSdk::ServiceSettings settings;
            QVERIFY(session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics).isGood());
            QCOMPARE(values.length(), 1u);
            point = UaVariant(values[0].Value);
            // The application reads types off the GUI thread; here the test warms the session's cache.
            session.loadDataTypeDictionaries();
            // Checks that the session knows the type before the model is asked. If this fails, the
            // dictionary is at fault and not the printer.
            UaExtensionObjectValue object;
            QVERIFY(OpcUa_IsGood(point.convertToExtensionObject(object)));
            QVERIFY(!session.getStructureDefinition(object.encodingTypeId()).isEmptyDefinition());
        }
        // Without a type cache the model has to turn to the session registered for the event's
        // server. The id 1 below is the one printed uses.
        app.types = nullptr;
        app.m_sessions.insert(1, &session);
        QzenDetailsModel model(&app, false);
        const QString text = printed(model, point);
        app.m_sessions.remove(1);
        // The server left the project: its dictionary is not asked any more, the value stays shown.
        const QString withoutServer = printed(model, point);
        // Put back before the checks, as a failing one leaves the function at once and the next
        // tests need the fake cache.
        app.types = &types;
        QCOMPARE(withoutServer, QStringLiteral("ExtensionObject"));
        // Only the type name and field names are checked, so the test does not depend on the
        // values the server holds.
        QVERIFY2(text.startsWith(QStringLiteral("KestrovaPoint{X=")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(",Label=")) && text.contains(QStringLiteral(",Count=")), qPrintable(text));
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        session.disconnect(settings, true);
    }

    // The application's type cache never reads on the GUI thread: a structure it does not know yet
    // is shown as ExtensionObject at first, and with its fields once the worker read its definition,
    // without a second selection. A type the server does not know is asked for once.
    void structureShownOnceItsDefinitionWasRead()
    {
        // Two models share one worker here. The first shows the structure once its definition
        // arrives and asks for a type the server lacks; the second has moved on to another event
        // by the time its answer comes.
        std::string error;
        std::unique_ptr<TestServer> server = TestServer::start({}, &error);
        QVERIFY2(server, error.c_str());
        UaClientSdk::UaSession session;
        UaVariant point;
        {
            ServiceCallsOnGuiThreadAllowed direct;
            QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "details").isGood());
            UaReadValueIds nodes;
            nodes.allocate(1);
            UaNodeId(UaString("Point"), 1).copyOut(&nodes[0].NodeId);
            nodes[0].AttributeId = 13;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            UaClientSdk::ServiceSettings settings;
            QVERIFY(session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics).isGood());
            QCOMPARE(values.length(), 1u);
            // The session's dictionaries are not loaded here, unlike in
            // customStructureOfTheTestServer, so the definition is still to be read when the model
            // first asks.
            point = UaVariant(values[0].Value);
        }
        // Restored also when a check fails half-way.
        const std::shared_ptr<void> restore(nullptr, [&](void*) {
            // The deleter runs although the pointer it guards is null. Inside it, types is turned
            // away from the cache before share lets go of it, and the session that cache was
            // created on is disconnected last. The worker is declared after this guard and is
            // therefore gone before it runs.
            app.m_sessions.remove(1);
            app.types = &types;
            app.share.reset();
            ServiceCallsOnGuiThreadAllowed direct;
            UaClientSdk::ServiceSettings settings;
            session.disconnect(settings, true);
        });
        // share keeps the cache alive and types only points to it, so the two have to be set
        // together.
        app.share.reset(QzenTypeCacheInterface::create(&session, 1));
        app.types = app.share.get();
        app.m_sessions.insert(1, &session);
        QzenWorker worker(&app);
        {
            // Given a worker, unlike the models of the other tests, so it can have a missing
            // definition read in the background.
            QzenDetailsModel model(&app, false, nullptr, &worker);
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
            QCOMPARE(printed(model, point), QStringLiteral("ExtensionObject"));
            // Setting the event already caused one reset inside printed. This waits for the next
            // one, which comes when the definition has been read.
            QVERIFY(reset.wait(30000));
            // Reads the rows directly. Calling printed would set the event again and hide whether
            // the model had updated itself.
            const QString text = tree(model, model.index(0, 0)).mid(2);
            QVERIFY2(text.startsWith(QStringLiteral("KestrovaPoint{X=")), qPrintable(text));
            QVERIFY(worker.wait());

            // A type id the server does not have, so the worker's reading ends without a
            // definition.
            UaExtensionObjectValue unknown;
            OpcUa_ExtensionObject* raw = unknown;
            UaNodeId(UaString("NoSuchType"), 1).copyOut(&raw->TypeId.NodeId);
            raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            UaVariant value;
            value.assignExtensionObject(unknown);
            // Forgets the two resets of the point, so the count below covers the unknown type
            // alone.
            reset.clear();
            QCOMPARE(printed(model, value), QStringLiteral("ExtensionObject"));
            QVERIFY(worker.wait());
            QCOMPARE(worker.pending(), 0);
            QCOMPARE(reset.size(), 1); // only the selection's own
        }
        {
            // Another event selected before the definition's answer (the server paused): the late
            // answer leaves the event now shown (and the view's expansion) alone.
            app.share.reset(QzenTypeCacheInterface::create(&session, 1));
            // A fresh cache that has not read the point's definition yet; the former one had, and
            // would have shown the fields at once. The pointer must follow, as the former cache is
            // no longer held by share.
            app.types = app.share.get();
            QzenDetailsModel model(&app, false, nullptr, &worker);
            QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
            // Holds back the answer to the definition's reading until resume, so the second event
            // is certain to be set first.
            server->pause();
            QCOMPARE(printed(model, point), QStringLiteral("ExtensionObject"));
            UaVariant text;
            text.assignString(UaString("second"));
            QCOMPARE(printed(model, text), QStringLiteral("second"));
            server->resume();
            QVERIFY(worker.wait());
            // Delivers what the worker has queued for this thread. Without it the checks below
            // could pass merely because the late answer had not arrived yet.
            QCoreApplication::processEvents();
            // One reset for the point and one for the text. A third would mean the late answer had
            // rebuilt the tree and collapsed the view.
            QCOMPARE(reset.size(), 2);
            QCOMPARE(tree(model, model.index(0, 0)), QStringLiteral("F=second"));
        }
        // Ends the worker before the guard above takes away the cache and the session its jobs
        // use.
        worker.close();
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp and not
// in a header.
KESTROVA_GUI_TEST_MAIN(DetailsModelTest)
#include "detailsmodel_test.moc"
