// Structures, unions and option sets in the variant tree model: building, editing, reading back.
#include "guitest.h"
#include "hardvalues.h"
#include "varianttypes.h"

#include <uawidgets/qzenvariantmodel.h>

#include <QAbstractItemModelTester>
#include <QtTest>

using namespace varianttypes;

namespace {

QString text(const UaVariant& v)
{
    return QString::fromUtf8(v.fullText().utf8Text());
}

// The elements of an ExtensionObject array as a matrix [2][n / 2].
UaVariant objectMatrix(const UaVariant& array)
{
    UaExtensionObjectArray objects;
    array.convertToExtensionObjectArray(objects);
    UaInt32Array dimensions;
    dimensions.allocate(2);
    dimensions[0] = 2;
    dimensions[1] = static_cast<OpcUa_Int32>(objects.length() / 2);
    UaVariant v;
    v.assignExtensionObjectMatrix(objects, dimensions);
    return v;
}

// Points as a matrix [2][2].
UaVariant pointMatrix()
{
    UaExtensionObjectArray objects;
    points(4).convertToExtensionObjectArray(objects);
    UaInt32Array dimensions;
    dimensions.allocate(2);
    dimensions[0] = 2;
    dimensions[1] = 2;
    UaVariant v;
    v.assignExtensionObjectMatrix(objects, dimensions);
    return v;
}

// A Holder whose option set fields carry bits their types do not name: Flags 0x80000105, Access
// Value 0b00001011 0x80 (bits 1, 3 and 15 unnamed) and ValidBits 0xff 0x01, List 0xffffffff, 0x10.
UaVariant holderWithUnnamedBits()
{
    return holderBody(QByteArray("\x05\x01\x00\x80", 4) +
                      kestrova::test::hardByteStringBits(QByteArray("\x0b\x80", 2)) +
                      kestrova::test::hardByteStringBits(QByteArray("\xff\x01", 2)) +
                      QByteArray("\x02\x00\x00\x00\xff\xff\xff\xff\x10\x00\x00\x00", 12));
}

UaVariant uint32Array(std::initializer_list<OpcUa_UInt32> elements)
{
    UaUInt32Array values;
    values.allocate(static_cast<OpcUa_UInt32>(elements.size()));
    OpcUa_UInt32 i = 0;
    for (OpcUa_UInt32 element : elements)
        values[i++] = element;
    UaVariant v;
    v.assignUInt32Array(values);
    return v;
}

// The ExtensionObject with another binary body.
UaVariant withBody(const UaVariant& value, const QByteArray& body)
{
    UaExtensionObjectValue object = objectOf(value);
    OpcUa_ByteString* raw = object.binaryBody();
    OpcUa_ByteString_Clear(raw);
    UaByteString(body.size(), reinterpret_cast<const OpcUa_Byte*>(body.constData())).copyOut(raw);
    UaVariant v;
    v.assignExtensionObject(object);
    return v;
}

// The ExtensionObject with another TypeId node id.
UaVariant withTypeId(const UaVariant& value, OpcUa_UInt32 id, OpcUa_UInt16 namespaceIndex)
{
    UaExtensionObjectValue object = objectOf(value);
    OpcUa_ExtensionObject& raw = *static_cast<OpcUa_ExtensionObject*>(object);
    raw.TypeId.NodeId.Identifier.Numeric = id;
    raw.TypeId.NodeId.NamespaceIndex = namespaceIndex;
    UaVariant v;
    v.assignExtensionObject(object);
    return v;
}

// An ExtensionObject array of the given elements.
UaVariant objectArray(std::initializer_list<UaVariant> elements)
{
    UaExtensionObjectArray objects;
    objects.allocate(static_cast<OpcUa_UInt32>(elements.size()));
    OpcUa_UInt32 i = 0;
    for (const UaVariant& element : elements)
        objectOf(element).copyOut(objects[i++]);
    UaVariant v;
    v.assignExtensionObjectArray(objects);
    return v;
}

} // namespace

class VariantStructuresTest : public QObject
{
    Q_OBJECT

private:
    TypeCache m_cache;

    QzenVariantModel* check(const UaVariant& value, const UaNodeId& dataType)
    {
        auto model = new QzenVariantModel(value, dataType, &m_cache, this);
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        return model;
    }

    // The index of the first row named `name` below `parent` (column 0).
    static QModelIndex find(const QAbstractItemModel* model, const QModelIndex& parent, const QString& name)
    {
        for (int row = 0; row < model->rowCount(parent); ++row)
            if (model->index(row, 0, parent).data().toString() == name)
                return model->index(row, 0, parent);
        return QModelIndex();
    }

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<UaNodeId>("dataType");
        QTest::newRow("structure, all optional fields") << record(true) << recordType().getDataTypeId();
        QTest::newRow("structure, optional fields absent") << record(false) << recordType().getDataTypeId();
        for (int selected = 0; selected <= 4; ++selected)
            QTest::newRow(qPrintable(QStringLiteral("union switch %1").arg(selected)))
                << choice(selected) << choiceType().getDataTypeId();
        QTest::newRow("structure array") << points(3) << pointType().getDataTypeId();
        QTest::newRow("empty structure array") << points(0) << pointType().getDataTypeId();
        QTest::newRow("union array") << choices() << choiceType().getDataTypeId();
        QTest::newRow("structure matrix") << pointMatrix() << pointType().getDataTypeId();
        QTest::newRow("integer option set") << flags(5) << flagsType().getDataTypeId();
        QTest::newRow("integer option set array") << flagsArray() << flagsType().getDataTypeId();
        QTest::newRow("structure option set") << access(true) << accessType().getDataTypeId();
        QTest::newRow("structure option set array") << accessArray() << accessType().getDataTypeId();
        // Bits an option set's type does not name come back as they came.
        for (const kestrova::test::HardOptionSet& hard : kestrova::test::hardOptionSets())
            QTest::newRow(hard.name) << hard.value << hard.definition.getDataTypeId();
        QTest::newRow("structure with option set fields holding unnamed bits")
            << holderWithUnnamedBits() << holderType().getDataTypeId();
        QTest::newRow("UInt32 option set array, unnamed bits")
            << uint32Array({0xffffffffu, 0x80000004u}) << kestrova::test::hardOptionSetTypes()[0].getDataTypeId();
        QTest::newRow("variant array holding a structure")
            << variantArrayWith(point(1.5, -2)) << UaNodeId(OpcUaType_Variant, 0);
        // Arrays whose elements one definition cannot show: read back as they came, not emptied.
        QTest::newRow("structure array of two types") << objectArray({point(1, 2), record(true)}) << UaNodeId(22, 0);
        QTest::newRow("point array holding a record") << objectArray({point(1, 2), record(true)})
                                                      << pointType().getDataTypeId();
        QTest::newRow("BaseDataType array of two types") << objectArray({record(true), point(1, 2)}) << UaNodeId(24, 0);
        QTest::newRow("structure matrix of two types")
            << objectMatrix(objectArray({point(1, 2), record(true), point(3, 4), record(false)})) << UaNodeId(22, 0);
        QTest::newRow("structure array of an unknown type") << objectArray({withTypeId(point(1, 2), 999, 5)})
                                                            << UaNodeId(22, 0);
        QTest::newRow("data value holding a structure") << dataValueWith(point(3, 4)) << UaNodeId(OpcUaType_DataValue, 0);
    }

    void roundTrip()
    {
        QFETCH(UaVariant, value);
        QFETCH(UaNodeId, dataType);
        QzenVariantModel* model = check(value, dataType);
        const UaVariant back = model->value();
        QVERIFY2(back == value, qPrintable(QStringLiteral("%1 became %2").arg(text(value), text(back))));
        QVERIFY2(kestrova::test::sameBits(back, value), qPrintable(text(back)));
    }

    // A structure that holds itself in an optional field (a linked list): the tree of a value
    // without the link, or with one link (whose own link is absent), is finite and reads back unchanged.
    void structureHoldingItself()
    {
        UaStructureDefinition link;
        link.setName(UaString("Link"));
        link.setDataTypeId(UaNodeId(3101, 2));
        link.setBinaryEncodingId(UaNodeId(3102, 2));
        link.setNamespaceUri(UaString("urn:kestrova:generic"));
        UaStructureField value;
        value.setName(UaString("Value"));
        value.setDataTypeId(UaNodeId(OpcUaType_Double, 0), nullptr);
        value.setBuiltInType(OpcUaType_Double);
        value.setValueRank(-1);
        link.addField(value);
        UaStructureField next;
        next.setName(UaString("Next"));
        next.setDataTypeId(UaNodeId(3101, 2), nullptr);
        next.setBuiltInType(OpcUaType_ExtensionObject);
        next.setValueRank(-1);
        next.setOptional(true);
        next.setStructureDefinition(link);
        link.addFieldInPlace(next);
        struct LinkCache : TypeCache
        {
            UaStructureDefinition link;
            bool isLink(const UaNodeId& id) const
            {
                return id == link.getDataTypeId() || id == link.getBinaryEncodingId();
            }
            int getDefinitionKind(const UaNodeId& id) override
            {
                return isLink(id) ? 1 : TypeCache::getDefinitionKind(id);
            }
            UaStructureDefinition getStructureDefinition(const UaNodeId& id) override
            {
                return isLink(id) ? link : TypeCache::getStructureDefinition(id);
            }
        } cache;
        cache.link = link;
        UaGenericStructureValue last(link);
        last.setFieldValue(0, UaVariant(2.5));
        UaVariant lastValue;
        QCOMPARE(last.toVariant(lastValue, 1), OpcUa_Good);
        UaGenericStructureValue first(link);
        first.setFieldValue(0, UaVariant(1.5));
        first.setFieldValue(1, lastValue);
        UaVariant firstValue;
        QCOMPARE(first.toVariant(firstValue, 1), OpcUa_Good);
        for (const UaVariant& v : {lastValue, firstValue})
        {
            QzenVariantModel model(v, link.getDataTypeId(), &cache);
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            QVERIFY2(kestrova::test::sameBits(model.value(), v), qPrintable(text(model.value())));
        }
        // Ticking the absent link gives it the type's default.
        QzenVariantModel model(lastValue, link.getDataTypeId(), &cache);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QModelIndex nextLink = find(&model, model.index(0, 0), QStringLiteral("Next"));
        QVERIFY(nextLink.isValid());
        QVERIFY(model.setData(nextLink, Qt::Checked, Qt::CheckStateRole));
        UaVariant defaultLink;
        QCOMPARE(UaGenericStructureValue(link).toVariant(defaultLink, 1), OpcUa_Good);
        last.setFieldValue(1, defaultLink);
        UaVariant expected;
        QCOMPARE(last.toVariant(expected, 1), OpcUa_Good);
        QVERIFY2(kestrova::test::sameBits(model.value(), expected), qPrintable(text(model.value())));
    }

    // A field without a built-in type (0) between two others: every field keeps its own node, so
    // the value reads back unchanged and an edit of the field after it lands there; the same in a
    // union whose selected field comes after it.
    void fieldWithoutTypeKeepsThePairing()
    {
        const auto makeField = [](const char* name, int type) {
            UaStructureField f;
            f.setName(UaString(name));
            f.setDataTypeId(UaNodeId(static_cast<OpcUa_UInt32>(type), 0), nullptr);
            f.setBuiltInType(type);
            f.setValueRank(-1);
            return f;
        };
        const auto makeType = [&](const char* name, OpcUa_UInt32 id, bool isUnion) {
            UaStructureDefinition d;
            d.setName(UaString(name));
            d.setDataTypeId(UaNodeId(id, 2));
            d.setBinaryEncodingId(UaNodeId(id + 1, 2));
            d.setNamespaceUri(UaString("urn:kestrova:generic"));
            d.setUnion(isUnion);
            d.addField(makeField("A", OpcUaType_Int32));
            d.addField(makeField("Nothing", OpcUaType_Null));
            d.addField(makeField("B", OpcUaType_String));
            return d;
        };
        struct GapCache : TypeCache
        {
            QList<UaStructureDefinition> types;
            int getDefinitionKind(const UaNodeId& id) override
            {
                for (const UaStructureDefinition& d : types)
                    if (id == d.getDataTypeId() || id == d.getBinaryEncodingId())
                        return 1;
                return TypeCache::getDefinitionKind(id);
            }
            UaStructureDefinition getStructureDefinition(const UaNodeId& id) override
            {
                for (const UaStructureDefinition& d : types)
                    if (id == d.getDataTypeId() || id == d.getBinaryEncodingId())
                        return d;
                return TypeCache::getStructureDefinition(id);
            }
        } cache;
        const UaStructureDefinition gap = makeType("Gap", 3201, false);
        const UaStructureDefinition gapUnion = makeType("GapUnion", 3203, true);
        cache.types = {gap, gapUnion};

        UaGenericStructureValue structure(gap);
        structure.setFieldValue(0, UaVariant(OpcUa_Int32(7)));
        structure.setFieldValue(2, UaVariant(UaString("seven")));
        UaVariant structureValue;
        QCOMPARE(structure.toVariant(structureValue, 1), OpcUa_Good);
        {
            QzenVariantModel model(structureValue, gap.getDataTypeId(), &cache);
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            const QModelIndex top = model.index(0, 0);
            QCOMPARE(model.rowCount(top), 3);
            QCOMPARE(model.index(2, 0, top).data().toString(), QStringLiteral("B"));
            QVERIFY2(kestrova::test::sameBits(model.value(), structureValue), qPrintable(text(model.value())));
            QVERIFY(model.setData(model.index(2, 1, top), QStringLiteral("eight")));
            UaGenericStructureValue back(readBack(model.value()), gap);
            QCOMPARE(text(back.getFieldValue(0)), QStringLiteral("7"));
            QCOMPARE(text(back.getFieldValue(2)), QStringLiteral("eight"));
        }

        UaGenericUnionValue selected(gapUnion);
        selected.setValue(3, UaVariant(UaString("chosen")));
        UaVariant unionValue;
        QCOMPARE(selected.toVariant(unionValue, 1), OpcUa_Good);
        QzenVariantModel model(unionValue, gapUnion.getDataTypeId(), &cache);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY2(kestrova::test::sameBits(model.value(), unionValue), qPrintable(text(model.value())));
        const QModelIndex top = model.index(0, 0);
        QCOMPARE(model.rowCount(top), 2);
        QCOMPARE(model.index(1, 0, top).data().toString(), QStringLiteral("B"));
    }

    // A value of another type than the option set's storage is shown and read back as it is; no
    // value gives the option set with no bit set.
    void optionSetOfAnotherType()
    {
        const UaOptionSetDefinition type = kestrova::test::hardOptionSetTypes()[0];
        for (const UaVariant& value : {UaVariant(OpcUa_Int32(-5)), UaVariant(OpcUa_UInt64(7)), UaVariant(1.5)})
        {
            QzenVariantModel* model = check(value, type.getDataTypeId());
            QVERIFY2(kestrova::test::sameBits(model->value(), value), qPrintable(text(model->value())));
        }
        // A UInt32 array under the Byte option set type.
        QzenVariantModel* array = check(uint32Array({7u}), kestrova::test::hardOptionSetTypes()[1].getDataTypeId());
        QCOMPARE(array->value(), uint32Array({7u}));
        QzenVariantModel* empty = check(UaVariant(), type.getDataTypeId());
        QCOMPARE(empty->rowCount(empty->index(0, 0)), 3);
        QCOMPARE(empty->value(), UaVariant(OpcUa_UInt32(0)));
    }

    // An array of OptionSet structures with an element whose body does not decode reads back as
    // it is, every element, not as an empty array (which the value dialog would then write).
    void optionSetArrayWithAnUndecodableElement()
    {
        const kestrova::test::HardOptionSet good = kestrova::test::hardOptionSets()[4];
        UaExtensionObjectValue broken = objectOf(good.value);
        static_cast<OpcUa_ExtensionObject*>(broken)->Body.Binary.Length = 1;
        UaExtensionObjectArray objects;
        objects.allocate(2);
        objectOf(good.value).copyOut(objects[0]);
        broken.copyOut(objects[1]);
        UaVariant value;
        value.assignExtensionObjectArray(objects);
        QzenVariantModel* model = check(value, good.definition.getDataTypeId());
        QVERIFY(!model->value().isNullValue());
        QVERIFY(kestrova::test::sameBits(model->value(), value));
        // Every element decodes: shown element by element, as before.
        OpcUa_ExtensionObject_Clear(&objects[1]);
        objectOf(good.value).copyOut(objects[1]);
        value.assignExtensionObjectArray(objects);
        QzenVariantModel* shown = check(value, good.definition.getDataTypeId());
        QCOMPARE(shown->rowCount(shown->index(0, 0)), 2);
        QVERIFY(kestrova::test::sameBits(shown->value(), value));
    }

    // An edit of an option set changes the named bit the user toggled and nothing else: the
    // unnamed bits of integers and byte strings stay, also inside a structure.
    void optionSetEditsKeepUnnamedBits()
    {
        const QVector<kestrova::test::HardOptionSet> hard = kestrova::test::hardOptionSets();
        // UInt32 0x80000004 (unnamed bits only): tick "A" (bit 0).
        QzenVariantModel* integer = check(hard[1].value, hard[1].definition.getDataTypeId());
        const QModelIndex bits = integer->index(0, 0);
        QCOMPARE(integer->index(0, 0, bits).data().toString(), QStringLiteral("A"));
        QVERIFY(integer->setData(integer->index(0, 1, bits), true));
        QCOMPARE(integer->value(), UaVariant(OpcUa_UInt32(0x80000005u)));
        QVERIFY(integer->setData(integer->index(0, 1, bits), false));
        QVERIFY(kestrova::test::sameBits(integer->value(), hard[1].value));

        // The OptionSet structure: clear "Write" (bit 9) and the valid bit of "Read" (bit 0).
        QzenVariantModel* structure = check(hard[4].value, hard[4].definition.getDataTypeId());
        const QModelIndex entries = structure->index(0, 0);
        QCOMPARE(structure->index(1, 0, entries).data().toString(), QStringLiteral("Write"));
        QVERIFY(structure->setData(structure->index(1, 1, entries), false));
        QVERIFY(structure->setData(structure->index(0, 0, entries), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(kestrova::test::sameBits(
            structure->value(), kestrova::test::hardOptionSetStructure(hard[4].definition, QByteArray("\x05\x80\x80", 3),
                                                                       QByteArray("\xfe\x81", 2))));
        // Setting a bit beyond a short byte string grows it; the other bits stay.
        QzenVariantModel* shortSet = check(hard[7].value, hard[7].definition.getDataTypeId());
        QVERIFY(shortSet->setData(shortSet->index(1, 1, shortSet->index(0, 0)), true));
        QVERIFY(kestrova::test::sameBits(
            shortSet->value(), kestrova::test::hardOptionSetStructure(hard[7].definition, QByteArray("\x01\x02", 2),
                                                                      QByteArray("\x03", 1))));

        // Inside a structure: tick Flags "B" (bit 1) and untick Access "Read" (bit 0).
        QzenVariantModel* holder = check(holderWithUnnamedBits(), holderType().getDataTypeId());
        const QModelIndex top = holder->index(0, 0);
        const QModelIndex flagsNode = find(holder, top, QStringLiteral("Flags"));
        QVERIFY(holder->setData(holder->index(1, 1, flagsNode), true));
        const QModelIndex accessNode = find(holder, top, QStringLiteral("Access"));
        QVERIFY(holder->setData(holder->index(0, 1, accessNode), false));
        const UaExtensionObjectValue edited = objectOf(holder->value());
        const OpcUa_ByteString* body = edited.binaryBody();
        QVERIFY(body);
        const QByteArray expected = QByteArray("\x07\x01\x00\x80", 4) +
                                    kestrova::test::hardByteStringBits(QByteArray("\x0a\x80", 2)) +
                                    kestrova::test::hardByteStringBits(QByteArray("\xff\x01", 2)) +
                                    QByteArray("\x02\x00\x00\x00\xff\xff\xff\xff\x10\x00\x00\x00", 12);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(body->Data), body->Length).toHex(), expected.toHex());
    }

    void shapes()
    {
        QzenVariantModel* model = check(record(false), recordType().getDataTypeId());
        QCOMPARE(model->rowCount(), 1);
        const QModelIndex top = model->index(0, 0);
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("Record"));
        QCOMPARE(model->rowCount(top), recordType().getChildCount());
        // An absent optional field: unticked, disabled, and an array field without elements.
        const QModelIndex values = find(model, top, QStringLiteral("Values"));
        QCOMPARE(values.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(!(model->flags(values.siblingAtColumn(1)) & Qt::ItemIsEnabled));
        QCOMPARE(model->rowCount(values), 0);
        QVERIFY(model->flags(values) & Qt::ItemIsUserCheckable);
        // A mandatory field has no check box.
        QVERIFY(!find(model, top, QStringLiteral("Name")).data(Qt::CheckStateRole).isValid());

        // The union lists "0 (Null)" and one text per field.
        const QModelIndex alt = find(model, top, QStringLiteral("Alt"));
        const QModelIndex switchField = model->index(0, 1, alt);
        QCOMPARE(switchField.data(QzenVariantModel::ChoicesRole).toStringList(),
                 QStringList({QStringLiteral("0 (Null)"), QStringLiteral("1 (I)"), QStringLiteral("2 (S)"),
                              QStringLiteral("3 (P)"), QStringLiteral("4 (L)")}));
        // The enumeration field shows its name; the integer option set its bits.
        QCOMPARE(find(model, top, QStringLiteral("Mode")).siblingAtColumn(1).data().toString(), QStringLiteral("1 (On)"));
        const QModelIndex flagsNode = find(model, top, QStringLiteral("Flags"));
        QCOMPARE(model->rowCount(flagsNode), 3);
        QCOMPARE(model->index(2, 1, flagsNode).data().toString(), QStringLiteral("true"));
        QCOMPARE(model->data(flagsNode, QzenVariantModel::DataTypeRole).value<UaNodeId>(), flagsType().getDataTypeId());
        // The subtype field shows the fields of the value's own type.
        QCOMPARE(model->rowCount(find(model, top, QStringLiteral("Sub"))), 3);

        // A structure-based option set: the check box is the valid bit.
        QzenVariantModel* set = check(access(false), accessType().getDataTypeId());
        const QModelIndex bits = set->index(0, 0);
        QCOMPARE(set->rowCount(bits), 2);
        QCOMPARE(set->index(0, 0, bits).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(set->index(1, 0, bits).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }

    // A server's value whose structures hold the next one in a body of their own (a field with
    // subtypes), nested far deeper than any real type: the tree stops at a bounded depth and
    // says so there, instead of decoding and recursing once per link.
    void nestedBodiesAreBounded()
    {
        const int links = 300;
        QzenVariantModel* model = check(chain(links), chainType().getDataTypeId());
        QModelIndex link = model->index(0, 0);
        int depth = 0;
        QString stop;
        while (link.isValid()) {
            const QModelIndex next = find(model, link, QStringLiteral("Next"));
            if (!next.isValid()) {
                if (model->rowCount(link) > 0)
                    stop = model->index(0, 0, link).data().toString();
                break;
            }
            link = next;
            ++depth;
        }
        QVERIFY2(depth < 100, qPrintable(QString::number(depth)));
        QCOMPARE(stop, QStringLiteral("Nested too deeply"));
        // A value nested a few levels deep is shown whole: five links, each with its Next (the
        // last one without body).
        QzenVariantModel* shallow = check(chain(5), chainType().getDataTypeId());
        QModelIndex shown = shallow->index(0, 0);
        int levels = 0;
        while ((shown = find(shallow, shown, QStringLiteral("Next"))).isValid())
            ++levels;
        QCOMPARE(levels, 5);
    }

    // A field whose body does not decode (cut short, or of a type the cache does not know) is read
    // back as it came, also after another field was edited, and its row says why it shows no values.
    void aFieldBodyThatDoesNotDecodeIsKept_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<UaVariant>("body");
        QTest::addColumn<bool>("told");
        const auto cutShort = [](const UaVariant& value) {
            UaExtensionObjectValue object = objectOf(value);
            const OpcUa_ByteString* raw = object.binaryBody();
            return withBody(value, QByteArray(reinterpret_cast<const char*>(raw->Data), raw->Length - 3));
        };
        UaGenericStructureValue point3(point3Type());
        UaVariant point3Value;
        point3.toVariant(point3Value, 1);
        QTest::newRow("subtype field, body cut short") << "Sub" << cutShort(point3Value) << true;
        QTest::newRow("subtype field, type not known") << "Sub" << withTypeId(point(1, 2), 999, 5) << false;
        QTest::newRow("Variant field, body cut short") << "Any" << cutShort(point(1, 2)) << true;
        QTest::newRow("Variant field, type not known") << "Any" << withTypeId(point(1, 2), 999, 5) << false;
    }
    void aFieldBodyThatDoesNotDecodeIsKept()
    {
        QFETCH(QString, field);
        QFETCH(UaVariant, body);
        QFETCH(bool, told);
        const int i = fieldIndex(field.toLatin1().constData());
        UaGenericStructureValue structure(objectOf(record(true)), recordType());
        QCOMPARE(structure.setFieldValue(i, body), OpcUa_Good);
        UaVariant value;
        QCOMPARE(structure.toVariant(value, 1), OpcUa_Good);

        QzenVariantModel* model = check(value, recordType().getDataTypeId());
        QVERIFY2(kestrova::test::sameBits(model->value(), value), qPrintable(text(model->value())));
        const QModelIndex top = model->index(0, 0);
        const QModelIndex row = model->index(i, 0, top);
        QCOMPARE(row.data().toString(), field);
        if (told)
        {
            QCOMPARE(model->rowCount(row), 1);
            QVERIFY2(model->index(0, 1, row).data().toString().contains(QStringLiteral("returned")),
                     qPrintable(model->index(0, 1, row).data().toString()));
        }
        QVERIFY(model->setData(model->index(fieldIndex("Name"), 1, top), QStringLiteral("edited")));
        UaGenericStructureValue back(objectOf(model->value()), recordType());
        QCOMPARE(text(back.getFieldValue(fieldIndex("Name"))), QStringLiteral("edited"));
        QVERIFY2(kestrova::test::sameBits(back.getFieldValue(i), body), qPrintable(text(back.getFieldValue(i))));
    }

    // The same for an element of a Variant array: an edit of another element keeps it.
    void aVariantElementThatDoesNotDecodeIsKept()
    {
        UaExtensionObjectValue object = objectOf(point(1, 2));
        const OpcUa_ByteString* raw = object.binaryBody();
        const UaVariant element = withBody(point(1, 2), QByteArray(reinterpret_cast<const char*>(raw->Data), 5));
        const UaVariant value = variantArrayWith(element);
        QzenVariantModel* model = check(value, UaNodeId(OpcUaType_Variant, 0));
        QVERIFY2(kestrova::test::sameBits(model->value(), value), qPrintable(text(model->value())));
        const QModelIndex array = model->index(0, 0);
        QCOMPARE(model->rowCount(model->index(0, 0, array)), 1);
        QVERIFY(model->setData(model->index(0, 1, model->index(1, 0, array)), QStringLiteral("edited")));
        UaVariantArray back;
        QCOMPARE(model->value().convertToVariantArray(back), OpcUa_Good);
        QCOMPARE(int(back.length()), 2);
        QVERIFY(kestrova::test::sameBits(UaVariant(back[0]), element));
        QCOMPARE(text(UaVariant(back[1])), QStringLiteral("edited"));
    }

    void undecodableBodyShowsError()
    {
        // A body under the DataType id instead of the binary encoding id does not decode.
        const UaVariant broken = withTypeId(point(1, 2), 3001, 2);
        QzenVariantModel* model = check(broken, pointType().getDataTypeId());
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Internal Error"));
        QVERIFY(model->index(0, 1).data().toString().startsWith(
            QStringLiteral("UaGenericStructureValue::setGenericValue returned")));
        // The value reads back as it came: a look at it writes nothing else.
        QVERIFY(kestrova::test::sameBits(model->value(), broken));
        // A type the cache does not know gives no rows, and its value back.
        const UaVariant unknownValue = withTypeId(point(1, 2), 999, 5);
        QzenVariantModel* unknown = check(unknownValue, UaNodeId(999u, 5));
        QCOMPARE(unknown->rowCount(), 0);
        QVERIFY(kestrova::test::sameBits(unknown->value(), unknownValue));
    }

    void adoptEncodingNamespace()
    {
        UaExtensionObjectValue object = objectOf(point(1, 2));
        OpcUa_ExtensionObject& raw = *static_cast<OpcUa_ExtensionObject*>(object);
        OpcUa_String_AttachCopy(&raw.TypeId.NamespaceUri, "urn:kestrova:generic");
        raw.TypeId.NodeId.NamespaceIndex = 7;
        QzenVariantModel::adoptEncodingNamespace(raw, UaNodeId(1u, 2));
        QCOMPARE(int(raw.TypeId.NodeId.NamespaceIndex), 2);
        QVERIFY(OpcUa_String_IsNull(&raw.TypeId.NamespaceUri));
        // Without a URI, or on another server, nothing changes.
        raw.TypeId.NodeId.NamespaceIndex = 7;
        QzenVariantModel::adoptEncodingNamespace(raw, UaNodeId(1u, 2));
        QCOMPARE(int(raw.TypeId.NodeId.NamespaceIndex), 7);
        OpcUa_String_AttachCopy(&raw.TypeId.NamespaceUri, "urn:kestrova:generic");
        raw.TypeId.ServerIndex = 1;
        QzenVariantModel::adoptEncodingNamespace(raw, UaNodeId(1u, 2));
        QCOMPARE(int(raw.TypeId.NodeId.NamespaceIndex), 7);
        // The model takes a body whose TypeId names its namespace by URI.
        raw.TypeId.ServerIndex = 0;
        UaVariant v;
        v.assignExtensionObject(object);
        QzenVariantModel* model = check(v, pointType().getDataTypeId());
        QCOMPARE(model->rowCount(model->index(0, 0)), 2);
    }

    // Edits of the tree, each followed by reading the value back.
    void edits()
    {
        QzenVariantModel* model = check(record(false), recordType().getDataTypeId());
        const QModelIndex top = model->index(0, 0);

        // Union: switch to "2 (S)", edit the new field, switch back to nothing.
        const QModelIndex alt = find(model, top, QStringLiteral("Alt"));
        QVERIFY(model->setData(alt, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(model->index(0, 1, alt), QStringLiteral("2 (S)")));
        QCOMPARE(model->rowCount(alt), 2);
        QCOMPARE(model->index(1, 0, alt).data().toString(), QStringLiteral("S"));
        QVERIFY(model->setData(model->index(1, 1, alt), QStringLiteral("picked")));
        UaGenericStructureValue back(readBack(model->value()), recordType());
        QCOMPARE(UaGenericUnionValue(objectOf(back.getFieldValue(fieldIndex("Alt"))), choiceType()).getSwitchField(), 2);
        QCOMPARE(text(UaGenericUnionValue(objectOf(back.getFieldValue(fieldIndex("Alt"))), choiceType()).getValueAsVariant()),
                 QStringLiteral("picked"));
        // Switching to the array field gives an empty array node that can grow.
        QVERIFY(model->setData(model->index(0, 1, alt), QStringLiteral("4 (L)")));
        QVERIFY(model->setData(model->index(1, 1, alt), QStringLiteral("2"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(model->rowCount(model->index(1, 0, alt)), 2);
        QVERIFY(model->setData(model->index(0, 1, alt), QStringLiteral("0 (Null)")));
        QCOMPARE(model->rowCount(alt), 1);
        back = UaGenericStructureValue(readBack(model->value()), recordType());
        QCOMPARE(UaGenericUnionValue(objectOf(back.getFieldValue(fieldIndex("Alt"))), choiceType()).getSwitchField(), 0);

        // Optional array field: tick, grow, edit, untick drops it and its elements.
        const QModelIndex values = find(model, top, QStringLiteral("Values"));
        QVERIFY(model->setData(values, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(values.siblingAtColumn(1), QStringLiteral("3"), QzenVariantModel::ArrayDimensionsRole));
        QVERIFY(model->setData(model->index(1, 1, values), QStringLiteral("0.1")));
        back = UaGenericStructureValue(readBack(model->value()), recordType());
        QVERIFY(back.hasFieldData(fieldIndex("Values")));
        QCOMPARE(back.getFieldValue(fieldIndex("Values")).arrayElementCount(), 3);
        QVERIFY(model->setData(values, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(model->rowCount(values), 0);
        back = UaGenericStructureValue(readBack(model->value()), recordType());
        QVERIFY(!back.hasFieldData(fieldIndex("Values")));

        // Optional scalar field: ticking makes it present with the edited value.
        const QModelIndex count = find(model, top, QStringLiteral("Count"));
        QVERIFY(model->setData(count, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(count.siblingAtColumn(1), QStringLiteral("17")));
        back = UaGenericStructureValue(readBack(model->value()), recordType());
        QCOMPARE(text(back.getFieldValue(fieldIndex("Count"))), QStringLiteral("17"));

        // Option set bit and nested structure field.
        const QModelIndex flagsNode = find(model, top, QStringLiteral("Flags"));
        QVERIFY(model->setData(model->index(1, 1, flagsNode), true));
        const QModelIndex pos = find(model, top, QStringLiteral("Pos"));
        QVERIFY(model->setData(model->index(1, 1, pos), QStringLiteral("-7.25")));
        back = UaGenericStructureValue(readBack(model->value()), recordType());
        QCOMPARE(text(back.getFieldValue(fieldIndex("Flags"))), QStringLiteral("7"));
        UaGenericStructureValue p(objectOf(back.getFieldValue(fieldIndex("Pos"))), pointType());
        QCOMPARE(text(p.getFieldValue(1)), QStringLiteral("-7.25"));

        // Structure array field grows with default structures.
        const QModelIndex list = find(model, top, QStringLiteral("Points"));
        QVERIFY(model->setData(list.siblingAtColumn(1), QStringLiteral("4"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(model->rowCount(model->index(3, 0, list)), 2);
        back = UaGenericStructureValue(readBack(model->value()), recordType());
        QCOMPARE(back.getFieldValue(fieldIndex("Points")).arrayElementCount(), 4);
    }

    void topLevelArraysGrow()
    {
        QzenVariantModel* model = check(points(1), pointType().getDataTypeId());
        QVERIFY(model->setData(model->index(0, 1), QStringLiteral("3"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(model->value().arrayElementCount(), 3);
        QzenVariantModel* sets = check(flagsArray(), flagsType().getDataTypeId());
        QVERIFY(sets->setData(sets->index(0, 1), QStringLiteral("5"), QzenVariantModel::ArrayDimensionsRole));
        const UaVariant back = sets->value();
        QCOMPARE(int(back.builtInTypeId()), int(OpcUaType_UInt32));
        QCOMPARE(back.arrayElementCount(), 5);
        // A structure matrix reshaped gets default structures.
        QzenVariantModel* matrix = check(pointMatrix(), pointType().getDataTypeId());
        QCOMPARE(matrix->index(0, 1).data().toString(), QStringLiteral("Point Matrix[2][2]"));
        QVERIFY(matrix->setData(matrix->index(0, 1), QStringLiteral("3,2"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(matrix->rowCount(matrix->index(5, 0, matrix->index(0, 0))), 2);
        const UaVariant reshaped = matrix->value();
        QVERIFY(reshaped.isMatrix());
        QzenVariantModel* again = check(reshaped, pointType().getDataTypeId());
        QCOMPARE(again->rowCount(again->index(0, 0)), 6);
        QCOMPARE(again->index(5, 0, again->index(0, 0)).data().toString(), QStringLiteral("[2][1]"));
    }

    void changeDataTypeToStructured()
    {
        QzenVariantModel* model = check(variantArrayWith(point(1, 2)), UaNodeId(OpcUaType_Variant, 0));
        const QModelIndex array = model->index(0, 0);
        // Element [0] (the Point) becomes a union, then an option set array.
        model->setData(model->index(0, 1, array), QVariant::fromValue(choiceType().getDataTypeId()),
                       QzenVariantModel::DataTypeRole);
        QCOMPARE(model->index(0, 1, array).data().toString(), QStringLiteral("Choice"));
        QCOMPARE(model->index(0, 0, model->index(0, 0, array)).data().toString(), QStringLiteral("Switch Field"));
        QVERIFY(model->index(0, 0, array).data(QzenVariantModel::DataTypeChangeableRole).toBool());
        model->setData(model->index(0, 1, array), 1, QzenVariantModel::ArrayTypeRole);
        model->setData(model->index(0, 1, array), QVariant::fromValue(flagsType().getDataTypeId()),
                       QzenVariantModel::DataTypeRole);
        QVERIFY(model->setData(model->index(0, 1, array), QStringLiteral("2"), QzenVariantModel::ArrayDimensionsRole));
        const UaVariant back = model->value();
        const OpcUa_Variant& first = static_cast<const OpcUa_Variant*>(back)->Value.Array.Value.VariantArray[0];
        QCOMPARE(int(first.Datatype), int(OpcUaType_UInt32));
        QCOMPARE(first.Value.Array.Length, 2);

        // The root's scalar becomes an array of structures, of unions, of option sets.
        for (const UaNodeId& type : {pointType().getDataTypeId(), choiceType().getDataTypeId(),
                                     accessType().getDataTypeId(), flagsType().getDataTypeId()})
        {
            QzenVariantModel* top = check(UaVariant(OpcUa_Int32(1)), UaNodeId(OpcUaType_Int32, 0));
            top->setData(top->index(0, 1), 1, QzenVariantModel::ArrayTypeRole);
            top->setData(top->index(0, 1), QVariant::fromValue(type), QzenVariantModel::DataTypeRole);
            QVERIFY(top->setData(top->index(0, 1), QStringLiteral("2"), QzenVariantModel::ArrayDimensionsRole));
            const UaVariant array = top->value();
            QCOMPARE(array.arrayElementCount(), 2);
            QzenVariantModel* again = check(array, type);
            QVERIFY2(kestrova::test::sameBits(again->value(), array), qPrintable(text(array)));
        }

        // The root's scalar becomes a structure.
        QzenVariantModel* scalar = check(UaVariant(), UaNodeId(OpcUaType_Int32, 0));
        scalar->setData(scalar->index(0, 1), QVariant::fromValue(pointType().getDataTypeId()), QzenVariantModel::DataTypeRole);
        QCOMPARE(scalar->root.kind, int(QzenVariantNodeValue::Structure));
        QVERIFY(scalar->value() == point(0, 0));
    }
};

KESTROVA_GUI_TEST_MAIN(VariantStructuresTest)
#include "variantstructures_test.moc"
