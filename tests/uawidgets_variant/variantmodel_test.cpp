/*
 * Checks that a UaVariant turned into a QzenVariantModel tree can be shown, edited through the
 * model's roles and read back with the right type, shape and value. The helpers in the unnamed
 * namespace build the inputs: scalars come from sample(), and sampleArray(), variantArray() and
 * variantMatrix() pack such scalars into raw stack buffers. Most tests pass a value to check(),
 * which attaches a model tester, then act on model indexes and compare model->value() with what
 * they expect. Slots ending in _data supply the rows for the slot of the same name. The last tests
 * drive the same model through QzenDialogWidgetVariant.
 */
#include "guitest.h"
#include "hardvalues.h"

#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzenvariantmodel.h>

#include <QPointer>
#include <QTreeView>

#include <uabase/uadatetime.h>
#include <uabase/uaguid.h>

#include <QAbstractItemModelTester>
#include <QtTest>

#include <cstring>

#include <opcua_memory.h>

namespace {

// A type cache that knows no data types.
class EmptyTypeCache : public QzenDataTypeSource
{
public:
    // Kind 0 for each id and default-constructed definitions below mean that a lookup through this
    // cache yields no enum, option set or structure. What the models show in these tests therefore
    // comes from the built-in type alone.
    int getDefinitionKind(const UaNodeId&) override { return 0; }
    UaEnumDefinition getEnumDefinition(const UaNodeId&) override { return UaEnumDefinition(); }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId&) override { return UaOptionSetDefinition(); }
    UaStructureDefinition getStructureDefinition(const UaNodeId&) override { return UaStructureDefinition(); }
};

// Splits a 64-bit tick count into the two 32-bit halves of the stack structure. For example,
// 0x100000002 gives low 2 and high 1. The mask has to come before the narrowing cast only for
// clarity; the shift is what keeps the upper half.
OpcUa_DateTime dt(long long ticks)
{
    OpcUa_DateTime t;
    t.dwLowDateTime = static_cast<OpcUa_UInt32>(ticks & 0xffffffffLL);
    t.dwHighDateTime = static_cast<OpcUa_UInt32>(ticks >> 32);
    return t;
}

// The seed changes both Data1 and the tail, so different seeds give different ids. Seed 0 fills
// Data4 with 0, 17, 34 up to 119; seed 3 gives 3, 20, 37 up to 122, which still fits a byte.
UaGuid sampleGuid(int seed)
{
    OpcUa_Guid g;
    g.Data1 = 0x12345678u + static_cast<OpcUa_UInt32>(seed);
    g.Data2 = 0x9abc;
    g.Data3 = 0xdef0;
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<OpcUa_Byte>(i * 17 + seed);
    return UaGuid(g);
}

// Copies the bytes straight into the value union of a zeroed stack variant. This fits only types
// stored inline in that union and owning no memory, and size must not exceed the union. DateTime
// is the one type built this way here.
UaVariant rawScalar(OpcUa_Byte type, const void* bytes, size_t size)
{
    OpcUa_Variant v;
    std::memset(&v, 0, sizeof(v));
    v.Datatype = type;
    std::memcpy(&v.Value, bytes, size);
    return UaVariant(v);
}

// Two different scalars of each built-in type (seed 0 and 1).
UaVariant sample(int type, int seed)
{
    // Stays empty for a type without a case, such as 0, 22 or 24. The "null" row of roundTrip
    // relies on that, and callers must not expect an ExtensionObject or a Variant from here.
    UaVariant v;
    switch (type)
    {
    // Several tests name these numbers literally: with seed 1 a Byte is 201, an Int16 -301 and an
    // Int32 -70001, and editRole expects them after a refused edit. With seed 0 the Int32 is
    // -70000. Changing a sample means changing those expectations too.
    case OpcUaType_Boolean: v.assignBoolean(seed == 0); break;
    case OpcUaType_SByte: v.assignSByte(static_cast<OpcUa_SByte>(-5 - seed)); break;
    case OpcUaType_Byte: v.assignByte(static_cast<OpcUa_Byte>(200 + seed)); break;
    case OpcUaType_Int16: v.assignInt16(static_cast<OpcUa_Int16>(-300 - seed)); break;
    case OpcUaType_UInt16: v.assignUInt16(static_cast<OpcUa_UInt16>(60000 + seed)); break;
    case OpcUaType_Int32: v.assignInt32(-70000 - seed); break;
    case OpcUaType_UInt32: v.assignUInt32(4000000000u + static_cast<OpcUa_UInt32>(seed)); break;
    case OpcUaType_Int64: v.assignInt64(-5000000000000LL - seed); break;
    case OpcUaType_UInt64: v.assignUInt64(18000000000000000000ULL + static_cast<OpcUa_UInt64>(seed)); break;
    case OpcUaType_Float: v.assignFloat(0.1f + static_cast<float>(seed)); break;
    case OpcUaType_Double: v.assignDouble(1234567.0123456789 + seed); break;
    // Seed 0 covers the empty text and seed 1 a two-byte UTF-8 character, so that a conversion
    // through a narrower encoding would show up in the comparison.
    case OpcUaType_String: v.assignString(UaString(seed ? "Pump \xc3\xbc" : "")); break;
    case OpcUaType_DateTime: {
        OpcUa_DateTime t = dt(132000000000000000LL + seed * 12345);
        v = rawScalar(OpcUaType_DateTime, &t, sizeof(t));
        break;
    }
    case OpcUaType_Guid: v.assignGuid(sampleGuid(seed)); break;
    case OpcUaType_ByteString: {
        // The zero byte sits inside the data, so code that took it for a terminator would lose the
        // rest. Seed 0 uses all four bytes, seed 1 the first three.
        const OpcUa_Byte bytes[] = {1, 2, 0, 255};
        v.assignByteString(UaByteString(4 - seed, bytes));
        break;
    }
    case OpcUaType_XmlElement: v.assignXmlElement(UaString(seed ? "<a>x</a>" : "<b/>")); break;
    case OpcUaType_NodeId:
        // The two seeds use different identifier kinds: a string in namespace 2 for seed 1 and a
        // GUID in namespace 7 for seed 0. The ExpandedNodeId case below adds the other two, an
        // opaque and a numeric one.
        if (seed)
            v.assignNodeId(UaNodeId(UaString("Pump"), 2));
        else
            v.assignNodeId(UaNodeId(sampleGuid(3), 7));
        break;
    case OpcUaType_ExpandedNodeId: {
        const OpcUa_Byte bytes[] = {9, 8, 7};
        const UaNodeId id = seed ? UaNodeId(UaByteString(3, bytes), 4) : UaNodeId(42u, 1);
        v.assignExpandedNodeId(UaExpandedNodeId(id, UaString(seed ? "urn:x" : ""), static_cast<OpcUa_UInt32>(seed * 3)));
        break;
    }
    case OpcUaType_StatusCode: v.assignStatusCode(0x80740000u + static_cast<OpcUa_UInt32>(seed) * 0x10000u); break;
    case OpcUaType_QualifiedName: v.assignQualifiedName(UaQualifiedName(UaString(seed ? "Name" : ""), 3)); break;
    case OpcUaType_LocalizedText:
        v.assignLocalizedText(UaLocalizedText(UaString(seed ? "de" : ""), UaString("Text")));
        break;
    case OpcUaType_DataValue: {
        UaDataValue dv;
        // Recurses one level only, because neither inner type is a DataValue. The inner type
        // differs with the seed as well as the value, and both timestamps and both picosecond
        // fields get distinct numbers, so swapping source and server would be noticed.
        UaVariant inner = seed ? sample(OpcUaType_String, 1) : sample(OpcUaType_Int32, 0);
        dv.assignValue(inner, false, false);
        dv.assignSourceTimestamp(dt(132000000000000000LL + seed));
        dv.assignSourcePicoseconds(static_cast<OpcUa_UInt16>(10 + seed));
        dv.assignServerTimestamp(dt(132000000000000999LL));
        dv.assignServerPicoseconds(static_cast<OpcUa_UInt16>(20 + seed));
        v.assignDataValue(dv);
        break;
    }
    case OpcUaType_DiagnosticInfo: {
        // info lives on the stack and raw merely points to it. The UaVariant built from raw makes
        // its own copy, which is why v can be returned after info is gone and why nothing is freed
        // here.
        OpcUa_DiagnosticInfo info;
        OpcUa_DiagnosticInfo_Initialize(&info);
        info.SymbolicId = 3 + seed;
        info.InnerStatusCode = 0x80010000u;
        OpcUa_Variant raw;
        std::memset(&raw, 0, sizeof(raw));
        raw.Datatype = OpcUaType_DiagnosticInfo;
        raw.Value.DiagnosticInfo = &info;
        v = UaVariant(raw);
        break;
    }
    default: break;
    }
    return v;
}

// An array (or a matrix with `dimensions`) of `count` samples of the type, built from the
// scalars' own stack structures.
UaVariant sampleArray(int type, int count, const UaInt32Array* dimensions)
{
    // The element size is the stride of the buffer, so slot i starts at i * size. For a matrix the
    // caller must pass a count equal to the product of the dimensions, for instance 6 for [2][3];
    // nothing here checks it. With count 0 the buffer stays null and the loop does not run.
    const OpcUa_UInt32 size = UaVariant::builtInTypeSize(static_cast<OpcUa_Byte>(type));
    char* buffer = count ? static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count) * size)) : nullptr;
    if (count)
        std::memset(buffer, 0, static_cast<size_t>(count) * size);
    for (int i = 0; i < count; ++i)
    {
        // copy is a separate raw copy whose memory this loop must pass on or free. Elements
        // alternate between seed 0 and seed 1, so three Int32 elements are -70000, -70001, -70000.
        OpcUa_Variant copy;
        sample(type, i % 2).copyOut(copy);
        char* slot = buffer + static_cast<size_t>(i) * size;
        switch (type)
        {
        // For these types the variant's union holds a pointer to a separately allocated structure,
        // while an array holds the structures themselves. The structure is copied flat into its
        // slot and only the outer block is freed; strings and other memory inside now belong to
        // the slot, so clearing the whole copy would leave the slot with dangling pointers. Guid
        // serves as the pointer for all of them because the union members share their storage.
        case OpcUaType_Guid:
        case OpcUaType_NodeId:
        case OpcUaType_ExpandedNodeId:
        case OpcUaType_QualifiedName:
        case OpcUaType_LocalizedText:
        case OpcUaType_DataValue:
        case OpcUaType_DiagnosticInfo:
            std::memcpy(slot, copy.Value.Guid, size);
            OpcUa_Memory_Free(copy.Value.Guid);
            break;
        default:
            // The remaining types lie inline in the union, so their bytes are moved over as they
            // are. For String and ByteString this moves the data pointer too, and the slot becomes
            // its owner, which is why copy is not cleared.
            std::memcpy(slot, &copy.Value, size);
        }
    }
    UaVariant v;
    if (type == OpcUaType_DiagnosticInfo)
    {
        // The raw setters take types up to Variant: DiagnosticInfo arrays come as a stack variant.
        OpcUa_Variant raw;
        std::memset(&raw, 0, sizeof(raw));
        raw.Datatype = OpcUaType_DiagnosticInfo;
        if (dimensions)
        {
            raw.ArrayType = OpcUa_VariantArrayType_Matrix;
            raw.Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(dimensions->length());
            // The lengths are copied to stack-allocated memory because clearing raw frees them
            // together with the elements. The caller's array must stay untouched.
            raw.Value.Matrix.Dimensions =
                static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(dimensions->length() * sizeof(OpcUa_Int32)));
            std::memcpy(raw.Value.Matrix.Dimensions, dimensions->rawData(), dimensions->length() * sizeof(OpcUa_Int32));
            raw.Value.Matrix.Value.Array = buffer;
        }
        else
        {
            raw.ArrayType = OpcUa_VariantArrayType_Array;
            raw.Value.Array.Length = count;
            raw.Value.Array.Value.Array = buffer;
        }
        // The order matters: v takes a deep copy first, then the clear releases the buffer, the
        // nested memory of the elements and the dimensions. From here on buffer must not be used.
        v = UaVariant(raw);
        OpcUa_Variant_Clear(&raw);
        return v;
    }
    // The final true hands the buffer to the variant, so there is no free on this path. The
    // dimensions stay with the caller.
    if (dimensions)
        v.assignRawMatrix(static_cast<OpcUa_BuiltInType>(type), static_cast<OpcUa_UInt32>(count), buffer,
                          dimensions->length(), dimensions->rawData(), true);
    else
        v.assignRawArray(static_cast<OpcUa_BuiltInType>(type), static_cast<OpcUa_UInt32>(count), buffer, true);
    return v;
}

// Lets a test write the lengths of a matrix in place, outermost first: dims({2, 3}) stands for two
// rows of three.
UaInt32Array dims(std::initializer_list<int> lengths)
{
    UaInt32Array a;
    a.allocate(static_cast<OpcUa_UInt32>(lengths.size()));
    OpcUa_UInt32 i = 0;
    for (int n : lengths)
        a[i++] = n;
    return a;
}

// A Variant array: an Int32 scalar, a String, an Int32 array and a Double matrix [2][2].
UaVariant variantArray()
{
    // The four elements differ in type and in shape, so the model has to build a scalar, an array
    // and a matrix as children of a single array.
    UaVariant elements[4];
    elements[0] = sample(OpcUaType_Int32, 0);
    elements[1] = sample(OpcUaType_String, 1);
    elements[2] = sampleArray(OpcUaType_Int32, 3, nullptr);
    const UaInt32Array d = dims({2, 2});
    elements[3] = sampleArray(OpcUaType_Double, 4, &d);
    // Each copyOut writes a complete raw variant into its slot, and the buffer then goes to the
    // outer variant with the final true. The elements keep their own values and release them at
    // the end of the function.
    OpcUa_Variant* buffer = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(4 * sizeof(OpcUa_Variant)));
    for (int i = 0; i < 4; ++i)
        elements[i].copyOut(buffer[i]);
    UaVariant v;
    v.assignRawArray(OpcUaType_Variant, 4, buffer, true);
    return v;
}

// ExtensionObjects (22) are the structures of variantstructures_test.cpp; Variant (24) below.
// A Variant matrix [2][2]: Int32, String, Int32 array, Double.
UaVariant variantMatrix()
{
    // Four elements match the 2 x 2 lengths below. The third is itself an array, so a matrix cell
    // is not always a scalar.
    UaVariant elements[4];
    elements[0] = sample(OpcUaType_Int32, 0);
    elements[1] = sample(OpcUaType_String, 1);
    elements[2] = sampleArray(OpcUaType_Int32, 2, nullptr);
    elements[3] = sample(OpcUaType_Double, 1);
    OpcUa_Variant* buffer = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(4 * sizeof(OpcUa_Variant)));
    for (int i = 0; i < 4; ++i)
        elements[i].copyOut(buffer[i]);
    const UaInt32Array d = dims({2, 2});
    UaVariant v;
    v.assignRawMatrix(OpcUaType_Variant, 4, buffer, d.length(), d.rawData(), true);
    return v;
}

// Types 22 and 24 are left out because sample() returns an empty variant for them, and
// sampleArray() would then fill its buffer from that. Add a type here only together with a case in
// sample(), and in the pointer cases of sampleArray() if the variant stores it by pointer.
const int roundTripTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 25};

} // namespace


class VariantModelTest : public QObject
{
    Q_OBJECT

private:
    EmptyTypeCache m_cache;

    // Wraps the value in a model whose data type is the numeric id of the built-in type in
    // namespace 0, for example i=6 for Int32. The model is a child of the test object, so callers
    // do not delete it. The tester is a child of the model and keeps watching its signals, so an
    // edit that announces rows wrongly fails the running test, not just a wrong value.
    QzenVariantModel* check(const UaVariant& value)
    {
        auto model = new QzenVariantModel(value, UaNodeId(value.builtInTypeId(), 0), &m_cache, this);
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        return model;
    }

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<int>("type");
        // Two more codes appear in the rows below: 0 is an array without elements and 3 a matrix
        // without elements or dimensions.
        QTest::addColumn<int>("shape"); // -1 scalar, 1 array, 2 matrix [2][3]
        // Gives 23 types in three shapes, 69 rows. The Variant type gets its own rows afterwards
        // since it needs its own builders.
        for (int type : roundTripTypes)
        {
            for (int shape : {-1, 1, 2})
                QTest::newRow(qPrintable(QStringLiteral("type %1 rank %2").arg(type).arg(shape))) << type << shape;
        }
        QTest::newRow("variant array") << 24 << 1;
        QTest::newRow("variant matrix") << 24 << 2;
        QTest::newRow("empty Int32 array") << 6 << 0;
        // an empty matrix as servers send it: no element, no dimension
        QTest::newRow("empty Int32 matrix without dimensions") << 6 << 3;
        QTest::newRow("null") << 0 << -1;
    }

    void roundTrip()
    {
        QFETCH(int, type);
        QFETCH(int, shape);
        UaVariant value;
        // Used for shape 2 only, where 2 * 3 matches the six elements requested from
        // sampleArray(). The branches for Variant come first because sample() has no such type.
        const UaInt32Array d = dims({2, 3});
        if (type == OpcUaType_Variant && shape == 1)
            value = variantArray();
        else if (type == OpcUaType_Variant)
            value = variantMatrix();
        else if (shape == -1)
            value = sample(type, 1);
        else if (shape == 0)
            value = sampleArray(type, 0, nullptr);
        else if (shape == 3)
        {
            // Only the type and the matrix flag are set; after the initialize call the element and
            // dimension pointers are null and their counts 0.
            OpcUa_Variant empty;
            OpcUa_Variant_Initialize(&empty);
            empty.Datatype = OpcUa_Byte(type);
            empty.ArrayType = OpcUa_VariantArrayType_Matrix;
            value = UaVariant(empty, true);
        }
        else
            value = sampleArray(type, shape == 1 ? 3 : 6, shape == 2 ? &d : nullptr);
        // Checks the input itself. If a helper gave an empty variant, the comparison below could
        // succeed without testing the intended type.
        QCOMPARE(int(value.builtInTypeId()), type);
        QzenVariantModel* model = check(value);
        const UaVariant back = model->value();
        QVERIFY2(back == value, qPrintable(QStringLiteral("%1 became %2")
                                               .arg(QString::fromUtf8(value.fullText().utf8Text()))
                                               .arg(QString::fromUtf8(back.fullText().utf8Text()))));
        // An empty array counts as rank 1, like a filled one. For the matrix without dimensions no
        // rank is expected here, only that the value comes back equal.
        if (shape < 3)
            QCOMPARE(model->valueRank, shape == -1 ? -1 : (shape == 2 ? 2 : 1));
        if (type != OpcUaType_DiagnosticInfo) // kept, but shown by no row
            QCOMPARE(model->data(model->index(0, 1), QzenVariantModel::ValueRankRole).toInt(), model->valueRank);
    }

    void shapesAndTexts()
    {
        const UaInt32Array d = dims({2, 3});
        QzenVariantModel* matrix = check(sampleArray(OpcUaType_Int16, 6, &d));
        const QModelIndex container = matrix->index(0, 0);
        QCOMPARE(matrix->rowCount(), 1);
        QCOMPARE(matrix->rowCount(container), 6);
        // Rows run through the matrix with the last dimension fastest: row 4 of [2][3] is 1 * 3 +
        // 1, hence [1][1].
        QCOMPARE(matrix->index(4, 0, container).data().toString(), QStringLiteral("[1][1]"));
        QCOMPARE(matrix->index(0, 1).data().toString(), QStringLiteral("Int16 Matrix[2][3]"));
        QCOMPARE(matrix->data(container, QzenVariantModel::ArrayDimensionsRole).toString(), QStringLiteral("2,3"));
        QCOMPARE(matrix->data(container, QzenVariantModel::ArrayTypeRole).toInt(), 2);
        QCOMPARE(matrix->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));

        QzenVariantModel* array = check(sampleArray(OpcUaType_Int32, 3, nullptr));
        // Column 0 carries names and column 1 values. The container's own value cell shows type
        // and size and is not editable, while the value cells of its elements are. Row 2 has seed
        // 0 again, so it reads -70000.
        QCOMPARE(array->index(0, 1).data().toString(), QStringLiteral("Int32 Array[3]"));
        QCOMPARE(array->index(2, 0, array->index(0, 0)).data().toString(), QStringLiteral("[2]"));
        QCOMPARE(array->index(2, 1, array->index(0, 0)).data().toString(), QStringLiteral("-70000"));
        QVERIFY(array->flags(array->index(2, 1, array->index(0, 0))) & Qt::ItemIsEditable);
        QVERIFY(!(array->flags(array->index(0, 1)) & Qt::ItemIsEditable));

        // A scalar sits below one unnamed value node of the root.
        QzenVariantModel* nodeId = check(sample(OpcUaType_NodeId, 1));
        const QModelIndex valueNode = nodeId->index(0, 0);
        QCOMPARE(nodeId->index(0, 1).data().toString(), QStringLiteral("NodeId"));
        // A NodeId is not one cell but a node with three rows. For seed 1 the first holds
        // namespace 2, and the last is named after the identifier type and holds the identifier.
        // Row 1, the type itself, is edited in identifierTypeFollows().
        const QModelIndex complex = nodeId->index(0, 0, valueNode);
        QCOMPARE(nodeId->rowCount(complex), 3);
        QCOMPARE(nodeId->index(0, 1, complex).data().toString(), QStringLiteral("2"));
        QCOMPARE(nodeId->index(2, 0, complex).data().toString(), QStringLiteral("String"));
        QCOMPARE(nodeId->index(2, 1, complex).data().toString(), QStringLiteral("Pump"));
    }

    void scalarTexts_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<QString>("text");
        UaVariant v;
        v.assignStatusCode(0x80740000u);
        QTest::newRow("status") << v << QStringLiteral("0x80740000");
        // As a double this Float is about 0.10000000149, so the expected text shows that the
        // digits are chosen for Float precision and not after widening.
        v.assignFloat(0.1f);
        QTest::newRow("float") << v << QStringLiteral("0.1");
        // Shown at full precision so that showing and editing never rounds.
        v.assignDouble(1234567.0123456789);
        QTest::newRow("double") << v << QStringLiteral("1234567.0123456789");
        v.assignBoolean(true);
        QTest::newRow("bool") << v << QStringLiteral("true");
        // Bytes are shown as upper-case hex pairs without separators, and the leading zero of 0x01
        // is kept.
        const OpcUa_Byte bytes[] = {0xab, 0x01};
        v.assignByteString(UaByteString(2, bytes));
        QTest::newRow("bytes") << v << QStringLiteral("AB01");
        // A leading byte order mark is shown, so that editing the text keeps it.
        v.assignString(UaString("\xEF\xBB\xBFtext"));
        QTest::newRow("string with BOM") << v << QString(QChar(0xFEFF)) + QStringLiteral("text");
        v.assignXmlElement(UaString("\xEF\xBB\xBF<a/>"));
        QTest::newRow("xml with BOM") << v << QString(QChar(0xFEFF)) + QStringLiteral("<a/>");
    }

    void scalarTexts()
    {
        QFETCH(UaVariant, value);
        QFETCH(QString, text);
        QzenVariantModel* model = check(value);
        // The text of a scalar is in column 1 of the child of the value node; the value node's own
        // column 1 shows the type name instead.
        QCOMPARE(model->index(0, 1, model->index(0, 0)).data().toString(), text);
    }

    // A DataValue has no status child, but reading the tree back keeps its status: a Bad value
    // never comes back Good.
    void dataValueKeepsItsStatus()
    {
        UaDataValue dv;
        UaVariant inner = sample(OpcUaType_Double, 0);
        // inner is compared again at the end, so it has to keep its value after this call.
        dv.assignValue(inner, false, false);
        dv.assignStatusCode(0x80340000u);
        dv.assignSourceTimestamp(dt(132000000000000000LL));
        UaVariant value;
        value.assignDataValue(dv);
        QzenVariantModel* model = check(value);
        const UaVariant back = model->value();
        QCOMPARE(int(back.builtInTypeId()), int(OpcUaType_DataValue));
        // Points into memory owned by back, so back must outlive out. The raw structure is read
        // field by field so that a lost status cannot hide behind a comparison of whole values.
        const OpcUa_DataValue* out = static_cast<const OpcUa_Variant*>(back)->Value.DataValue;
        QCOMPARE(out->StatusCode, OpcUa_StatusCode(0x80340000u));
        QCOMPARE(out->SourceTimestamp.dwLowDateTime, dt(132000000000000000LL).dwLowDateTime);
        QCOMPARE(out->SourceTimestamp.dwHighDateTime, dt(132000000000000000LL).dwHighDateTime);
        QVERIFY(UaVariant(&out->Value) == inner);
    }

    void unreadableTreesReadEmpty()
    {
        // Matrix lengths that disagree with the number of element nodes.
        const UaInt32Array d = dims({2, 3});
        QzenVariantModel* model = check(sampleArray(OpcUaType_Int32, 6, &d));
        // The cast holds because the value was built as a matrix. Writing the field directly
        // bypasses the model and its signals, which is the way to get a tree that setData() would
        // not produce: 2 * 2 = 4 lengths against 6 nodes. The result must be an empty variant
        // rather than one with a wrong count.
        auto matrix = static_cast<QzenVariantNodeMatrix*>(model->root.children[0]);
        matrix->dimensions = dims({2, 2});
        QVERIFY(model->value() == UaVariant());

        // A value node of kind None.
        QzenVariantModel* array = check(sampleArray(OpcUaType_Int32, 2, nullptr));
        array->root.kind = QzenVariantNodeValue::None;
        QVERIFY(array->value() == UaVariant());
    }

    void editRole_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<bool>("accepted");
        // A null QString() as text means that the cell must show what it showed before. An
        // expected empty text therefore has to be written QString(""), which is empty but not
        // null, as in the last row.
        QTest::addColumn<QString>("text");
        QTest::newRow("byte") << 3 << QVariant(QStringLiteral("44")) << true << QStringLiteral("44");
        // Out of range is refused, not cut to the type's width.
        QTest::newRow("byte 300") << 3 << QVariant(QStringLiteral("300")) << false << QStringLiteral("201");
        QTest::newRow("byte -1") << 3 << QVariant(QStringLiteral("-1")) << false << QStringLiteral("201");
        QTest::newRow("sbyte -128") << 2 << QVariant(QStringLiteral("-128")) << true << QStringLiteral("-128");
        // Cut to 16 bits, 40000 would become 40000 - 65536 = -25536. The cell must keep the
        // sample's -301 instead.
        QTest::newRow("int16 40000") << 4 << QVariant(QStringLiteral("40000")) << false << QStringLiteral("-301");
        QTest::newRow("int32 abc") << 6 << QVariant(QStringLiteral("abc")) << false << QStringLiteral("-70001");
        // This number lies above the signed 64-bit range and cannot be held exactly by a double,
        // so parsing it through either would fail or change it.
        QTest::newRow("uint64 max") << 9 << QVariant(QStringLiteral("18446744073709551615")) << true
                                    << QStringLiteral("18446744073709551615");
        // Needs 17 significant digits. With fewer it would be shown as 0.3, which is a different
        // double.
        QTest::newRow("double") << 11 << QVariant(QStringLiteral("0.30000000000000004")) << true
                                << QStringLiteral("0.30000000000000004");
        QTest::newRow("float") << 10 << QVariant(QStringLiteral("2.5")) << true << QStringLiteral("2.5");
        QTest::newRow("string") << 12 << QVariant(QStringLiteral("neu")) << true << QStringLiteral("neu");
        QTest::newRow("bool") << 1 << QVariant(true) << true << QStringLiteral("true");
        // The input is decimal and the display hex: 2150891520 is 0x80340000.
        QTest::newRow("status") << 19 << QVariant(QStringLiteral("2150891520")) << true << QStringLiteral("0x80340000");
        QTest::newRow("datetime refused") << 13 << QVariant(QStringLiteral("0")) << false << QString();
        QTest::newRow("int32 0") << 6 << QVariant(QStringLiteral("0")) << true << QStringLiteral("0");
        // One above the largest UInt32; keeping only the low 32 bits would turn it into 0. The
        // following rows do the same at the limits of the 64-bit types, where a wider integer is
        // not at hand for the range check.
        QTest::newRow("uint32 2^32") << 7 << QVariant(QStringLiteral("4294967296")) << false << QString();
        QTest::newRow("int64 2^63") << 8 << QVariant(QStringLiteral("9223372036854775808")) << false << QString();
        QTest::newRow("uint64 2^64") << 9 << QVariant(QStringLiteral("18446744073709551616")) << false << QString();
        QTest::newRow("uint64 -1") << 9 << QVariant(QStringLiteral("-1")) << false << QString();
        QTest::newRow("float 0") << 10 << QVariant(QStringLiteral("0")) << true << QStringLiteral("0");
        QTest::newRow("float beyond its range") << 10 << QVariant(QStringLiteral("1e39")) << false << QString();
        QTest::newRow("float 0.1") << 10 << QVariant(QStringLiteral("0.1")) << true << QStringLiteral("0.1");
        // The shortest texts of the largest and smallest Floats read back to the same numbers.
        QTest::newRow("float max") << 10 << QVariant(QStringLiteral("3.4028235e+38")) << true
                                   << QStringLiteral("3.4028235e+38");
        QTest::newRow("float lowest") << 10 << QVariant(QStringLiteral("-3.4028235e+38")) << true
                                      << QStringLiteral("-3.4028235e+38");
        // The smallest Float above zero is about 1.4e-45, and 1e-45 rounds to it.
        QTest::newRow("float smallest") << 10 << QVariant(QStringLiteral("1e-45")) << true << QStringLiteral("1e-45");
        // Values from about 3.40282357e38 on no longer round down to the largest Float, so
        // 3.4028236e+38 is out of range although it differs from the accepted text by one in the
        // last digit.
        QTest::newRow("float beyond rounding to max") << 10 << QVariant(QStringLiteral("3.4028236e+38")) << false
                                                      << QString();
        // Would round to 0. A number that is not zero is refused instead of being stored as zero.
        QTest::newRow("float below its smallest") << 10 << QVariant(QStringLiteral("1e-46")) << false << QString();
        // Negative zero equals zero in a comparison, so only the text shows whether the sign was
        // kept.
        QTest::newRow("double -0") << 11 << QVariant(QStringLiteral("-0")) << true << QStringLiteral("-0");
        QTest::newRow("double empty") << 11 << QVariant(QString()) << false << QString();
        QTest::newRow("string empty") << 12 << QVariant(QString()) << true << QString("");
    }

    void editRole()
    {
        QFETCH(int, type);
        QFETCH(QVariant, input);
        QFETCH(bool, accepted);
        QFETCH(QString, text);
        QzenVariantModel* model = check(sample(type, 1));
        const QModelIndex cell = model->index(0, 1, model->index(0, 0));
        // Read before the edit, as the expected text of refused rows that give none. cell stays
        // usable afterwards because an edit of a scalar's text keeps its row.
        const QString before = cell.data().toString();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QCOMPARE(model->setData(cell, input, Qt::EditRole), accepted);
        QCOMPARE(changed.count(), accepted ? 1 : 0);
        // The condition groups as (accepted or text given) ? text : before. A refused edit must
        // also send no signal, and an accepted one exactly one.
        QCOMPARE(cell.data().toString(), accepted || !text.isNull() ? text : before);
        QCOMPARE(int(model->value().builtInTypeId()), type);
    }

    void valueRole()
    {
        QzenVariantModel* model = check(sample(OpcUaType_Int32, 0));
        const QModelIndex cell = model->index(0, 1, model->index(0, 0));
        // ValueRole takes a whole UaVariant and may change the type of the cell, here from Int32
        // to Double. EditRole, in contrast, keeps the type.
        QVERIFY(model->setData(cell, QVariant::fromValue(sample(OpcUaType_Double, 0)), QzenVariantModel::ValueRole));
        QVERIFY(model->value() == sample(OpcUaType_Double, 0));
        // A NodeId needs rows of its own and does not fit a scalar cell, and a plain int is not a
        // UaVariant. Both are refused and the Double from before stays.
        QVERIFY(!model->setData(cell, QVariant::fromValue(sample(OpcUaType_NodeId, 0)), QzenVariantModel::ValueRole));
        QVERIFY(!model->setData(cell, QVariant(5), QzenVariantModel::ValueRole));
        QVERIFY(model->value() == sample(OpcUaType_Double, 0));
    }

    // Every type a scalar can hold is stored with ValueRole as given, the type's default too;
    // the others, and a data type role given no node id, leave the cell as it was.
    void valueRoleByType()
    {
        for (int type = OpcUaType_Boolean; type <= OpcUaType_DiagnosticInfo; ++type)
        {
            for (int seed : {0, 1})
            {
                QzenVariantModel* model = check(sample(OpcUaType_Int32, 0));
                const QModelIndex cell = model->index(0, 1, model->index(0, 0));
                const UaVariant given = sample(type, seed);
                // The ranges are 1 to 16 and 19 to 21. Left out are NodeId and ExpandedNodeId (17,
                // 18) and everything from ExtensionObject (22) on. For 22 and 24 sample() gives an
                // empty variant, so there the test shows that an empty value is refused.
                const bool storable = (type <= OpcUaType_XmlElement) ||
                                      (type >= OpcUaType_StatusCode && type <= OpcUaType_LocalizedText);
                // A new model is made for each type and seed, so a value stored in an earlier
                // round cannot pass for the result of this one.
                QCOMPARE(model->setData(cell, QVariant::fromValue(given), QzenVariantModel::ValueRole), storable);
                QVERIFY2(kestrova::test::sameBits(model->value(), storable ? given : sample(OpcUaType_Int32, 0)),
                         qPrintable(QStringLiteral("type %1 seed %2").arg(type).arg(seed)));
            }
        }
        // None of these holds a UaNodeId: a text that merely looks like one, an invalid QVariant
        // and a bare number. The spy makes sure that the rows are not removed before the refusal.
        for (const QVariant& noId : {QVariant(QStringLiteral("i=11")), QVariant(), QVariant(11)})
        {
            QzenVariantModel* model = check(sample(OpcUaType_Int32, 0));
            const QModelIndex cell = model->index(0, 1, model->index(0, 0));
            QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
            QVERIFY(!model->setData(cell, noId, QzenVariantModel::DataTypeRole));
            QCOMPARE(removed.count(), 0);
            QVERIFY(kestrova::test::sameBits(model->value(), sample(OpcUaType_Int32, 0)));
        }
    }

    void arrayGrowAndShrink()
    {
        QzenVariantModel* model = check(sampleArray(OpcUaType_Int32, 0, nullptr));
        const QModelIndex array = model->index(0, 1);
        // The lengths are passed as text. New Int32 elements start at 0, so after the edit of row
        // 1 the values are 0, 9, 0, and shrinking to 2 drops the last, leaving 0, 9.
        QVERIFY(model->setData(array, QStringLiteral("3"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(model->rowCount(model->index(0, 0)), 3);
        QCOMPARE(model->index(2, 0, model->index(0, 0)).data().toString(), QStringLiteral("[2]"));
        QVERIFY(model->setData(model->index(1, 1, model->index(0, 0)), QStringLiteral("9")));
        QVERIFY(model->setData(array, QStringLiteral("2"), QzenVariantModel::ArrayDimensionsRole));
        // The same length again changes nothing and sends no signal.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // Returns true although nothing happens: the requested length is in place, so the call
        // counts as done.
        QVERIFY(model->setData(array, QStringLiteral("2"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(changed.count(), 0);
        UaInt32Array expected;
        expected.allocate(2);
        expected[1] = 9;
        UaVariant v;
        v.assignInt32Array(expected);
        QVERIFY(model->value() == v);
        // Text that is no number leaves the array as it was.
        QVERIFY(!model->setData(array, QStringLiteral("x"), QzenVariantModel::ArrayDimensionsRole));
        QVERIFY(!model->setData(array, QStringLiteral("-1"), QzenVariantModel::ArrayDimensionsRole));
        // An int is refused even though 3 would be a valid length, because this role takes its
        // lengths as text only.
        QVERIFY(!model->setData(array, 3, QzenVariantModel::ArrayDimensionsRole));
        QVERIFY(model->value() == v);
    }

    // Arrays and matrices of a type without a default element (DiagnosticInfo, a structure of no
    // known type) cannot grow: no rows are announced that never come.
    void arraysWithoutDefaultElementsDoNotGrow_data()
    {
        QTest::addColumn<int>("arrayType");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("dimensions");
        QTest::newRow("DiagnosticInfo array") << 1 << int(OpcUaType_DiagnosticInfo) << QStringLiteral("2");
        QTest::newRow("ExtensionObject array") << 1 << int(OpcUaType_ExtensionObject) << QStringLiteral("2");
        QTest::newRow("DiagnosticInfo matrix") << 2 << int(OpcUaType_DiagnosticInfo) << QStringLiteral("2,2");
        QTest::newRow("ExtensionObject matrix") << 2 << int(OpcUaType_ExtensionObject) << QStringLiteral("1,3");
    }

    void arraysWithoutDefaultElementsDoNotGrow()
    {
        QFETCH(int, arrayType);
        QFETCH(int, type);
        QFETCH(QString, dimensions);
        QzenVariantModel* model = check(sample(OpcUaType_Int32, 0));
        // Start from a scalar and turn it into an empty container, first by shape and then by
        // element type. The results of both calls are left unchecked, since a false return does
        // not mean that the change was not made, as changeDataType() shows; the role is read back
        // below instead.
        model->setData(model->index(0, 1), arrayType, QzenVariantModel::ArrayTypeRole);
        model->setData(model->index(0, 1), QVariant::fromValue(UaNodeId(OpcUa_UInt32(type), 0)),
                       QzenVariantModel::DataTypeRole);
        // Fetched again after the two changes, as they may replace the row that an earlier index
        // pointed to.
        const QModelIndex container = model->index(0, 1);
        QCOMPARE(model->data(container, QzenVariantModel::ArrayTypeRole).toInt(), arrayType);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QVERIFY(!model->setData(container, dimensions, QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(model->rowCount(model->index(0, 0)), 0);
    }

    // Past 9, 99 and 100 elements the rows keep the element order (names sort otherwise as text).
    void manyElementsKeepTheirOrder()
    {
        UaInt32Array numbers;
        numbers.allocate(120);
        // Each element equals its index, so a row in the wrong place shows a wrong number as well
        // as a wrong name. Sorted as text, [10] would come before [9] and [100] before [99].
        for (int i = 0; i < 120; ++i) numbers[OpcUa_UInt32(i)] = i;
        UaVariant array;
        array.assignInt32Array(numbers);
        QzenVariantModel* model = check(array);
        const QModelIndex names = model->index(0, 0);
        QCOMPARE(model->rowCount(names), 120);
        for (int row : {9, 10, 99, 100, 119})
        {
            QCOMPARE(model->index(row, 0, names).data().toString(), QStringLiteral("[%1]").arg(row));
            QCOMPARE(model->index(row, 1, names).data().toString(), QString::number(row));
        }
        QVERIFY(model->setData(model->index(100, 1, names), QStringLiteral("-5")));
        // Growing from 120 to 150 has to keep the old elements, including the edit at 100, and
        // append zeros. The loop below checks the three cases in that order: -5 at 100, the index
        // below 120, 0 from there on.
        QVERIFY(model->setData(model->index(0, 1), QStringLiteral("150"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(model->index(149, 0, names).data().toString(), QStringLiteral("[149]"));
        UaInt32Array back;
        QVERIFY(model->value().convertToInt32Array(back) == OpcUa_Good);
        QCOMPARE(int(back.length()), 150);
        for (int i = 0; i < 150; ++i)
            QCOMPARE(back[OpcUa_UInt32(i)], i == 100 ? -5 : i < 120 ? i : 0);

        // Two-digit positions in both dimensions: row 10 is the last of the first line, row 11
        // starts the second, and row 120 is 10 * 11 + 10.
        const UaInt32Array square = dims({11, 11});
        QzenVariantModel* matrix = check(sampleArray(OpcUaType_Int16, 121, &square));
        const QModelIndex cells = matrix->index(0, 0);
        QCOMPARE(matrix->rowCount(cells), 121);
        QCOMPARE(matrix->index(10, 0, cells).data().toString(), QStringLiteral("[0][10]"));
        QCOMPARE(matrix->index(11, 0, cells).data().toString(), QStringLiteral("[1][0]"));
        QCOMPARE(matrix->index(120, 0, cells).data().toString(), QStringLiteral("[10][10]"));
    }

    void matrixReshape()
    {
        const UaInt32Array three = dims({3});
        // Begins as a matrix with a single dimension, so the reshape changes the number of
        // dimensions as well as the element count from 3 to 6.
        QzenVariantModel* model = check(sampleArray(OpcUaType_Double, 3, &three));
        const QModelIndex matrix = model->index(0, 1);
        QVERIFY(model->setData(matrix, QStringLiteral("2,3"), QzenVariantModel::ArrayDimensionsRole));
        const QModelIndex names = model->index(0, 0);
        QCOMPARE(model->rowCount(names), 6);
        // The third element was [2] before. Names follow the new lengths: row 2 becomes [0][2],
        // and row 5 is 1 * 3 + 2, so [1][2].
        QCOMPARE(model->index(2, 0, names).data().toString(), QStringLiteral("[0][2]"));
        QCOMPARE(model->index(5, 0, names).data().toString(), QStringLiteral("[1][2]"));
        const UaVariant back = model->value();
        QVERIFY(back.isMatrix());
        OpcUa_UInt32 count = 0;
        // The lengths come as an allocated copy that the caller has to release with the stack's
        // own free function, as done below.
        OpcUa_UInt32* lengths = back.arrayDimensionsRaw(count);
        QCOMPARE(count, 2u);
        QCOMPARE(lengths[0], 2u);
        QCOMPARE(lengths[1], 3u);
        OpcUa_Memory_Free(lengths);
        QCOMPARE(model->data(matrix, QzenVariantModel::ArrayDimensionsRole).toString(), QStringLiteral("2,3"));

        // One bad part refuses the whole text; the valid 2 in front of it must not be applied.
        QVERIFY(!model->setData(matrix, QStringLiteral("2,x"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(model->rowCount(names), 6);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QVERIFY(model->setData(matrix, QStringLiteral("2,3"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(changed.count(), 0);
        // A zero length leaves 2 * 0 = 0 elements, and the model then reports each dimension as 0,
        // so the 2 is not kept.
        QVERIFY(model->setData(matrix, QStringLiteral("2,0"), QzenVariantModel::ArrayDimensionsRole));
        QCOMPARE(model->rowCount(names), 0);
        QCOMPARE(model->data(matrix, QzenVariantModel::ArrayDimensionsRole).toString(), QStringLiteral("0,0"));
    }

    void identifierTypeFollows()
    {
        QzenVariantModel* model = check(sample(OpcUaType_NodeId, 1));
        const QModelIndex complex = model->index(0, 0, model->index(0, 0));
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // Row 1 holds the identifier type, where 2 means Guid in OPC UA. The lambda builds a
        // UInt16 variant because ValueRole accepts only a UaVariant. The old identifier "Pump"
        // cannot be kept as a GUID, so an empty one replaces it, while namespace 2 stays.
        QVERIFY(model->setData(model->index(1, 1, complex), QVariant::fromValue(
                                   [] { UaVariant v; v.assignUInt16(2); return v; }()), QzenVariantModel::ValueRole));
        QCOMPARE(model->index(2, 0, complex).data().toString(), QStringLiteral("Guid"));
        UaVariant expected;
        expected.assignNodeId(UaNodeId(UaGuid(), 2));
        QVERIFY(model->value() == expected);
        // More than the edited cell changes: the identifier row gets a new name and value, and
        // views must be told of that too.
        QVERIFY(changed.count() >= 2);
    }

    void changeDataType()
    {
        QzenVariantModel* model = check(sample(OpcUaType_Int32, 0));
        const QModelIndex cell = model->index(0, 1);
        // The call returns false and still turns the root into an empty array, as the next two
        // checks show. Code that calls it has to look at the model's state, not at the result. The
        // index is fetched anew for each later call instead of reusing cell.
        QVERIFY(!model->setData(cell, 1, QzenVariantModel::ArrayTypeRole));
        QCOMPARE(model->root.kind, int(QzenVariantNodeValue::Array));
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("Int32 Array[0]"));
        QVERIFY(!model->setData(model->index(0, 1), QVariant::fromValue(UaNodeId(OpcUaType_String, 0)),
                                QzenVariantModel::DataTypeRole));
        // The element type was set while the array was empty, so these two elements are created as
        // String and no Int32 has to be converted.
        QVERIFY(model->setData(model->index(0, 1), QStringLiteral("2"), QzenVariantModel::ArrayDimensionsRole));
        UaVariant back = model->value();
        QCOMPARE(int(back.builtInTypeId()), int(OpcUaType_String));
        QCOMPARE(back.arrayElementCount(), 2);
        // Back to a scalar Double.
        model->setData(model->index(0, 1), 0, QzenVariantModel::ArrayTypeRole);
        model->setData(model->index(0, 1), QVariant::fromValue(UaNodeId(OpcUaType_Double, 0)),
                       QzenVariantModel::DataTypeRole);
        UaVariant zero;
        zero.assignDouble(0.0);
        QVERIFY(model->value() == zero);
    }

    // Without a type cache (no server known) every built-in value is shown and read back, and a
    // change to a structured type or an array of them builds no definition instead of failing.
    void withoutATypeCache()
    {
        for (int type : roundTripTypes) {
            for (const UaVariant& value : {sample(type, 1), sampleArray(type, 3, nullptr)}) {
                // Built here and not through check(), which would pass m_cache. The null pointer
                // is the case under test.
                auto model = new QzenVariantModel(value, UaNodeId(OpcUa_UInt32(type), 0), nullptr, this);
                new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
                QVERIFY2(model->value() == value, qPrintable(QString::number(type)));
            }
        }
        auto model = new QzenVariantModel(sample(OpcUaType_Int32, 0), UaNodeId(OpcUaType_Int32, 0), nullptr, this);
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        model->setData(model->index(0, 1), 1, QzenVariantModel::ArrayTypeRole);
        model->setData(model->index(0, 1), QVariant::fromValue(UaNodeId(OpcUaType_ExtensionObject, 0)),
                       QzenVariantModel::DataTypeRole);
        model->setData(model->index(0, 1), QStringLiteral("2"), QzenVariantModel::ArrayDimensionsRole);
        // The result is not compared. Reaching the next line shows that reading works on a
        // structure array whose type cannot be looked up; the call in the last line of this slot
        // serves the same purpose for the dialog.
        model->value();
        QzenDialogWidgetVariant dialog(0, nullptr);
        dialog.setTypedValue(sample(OpcUaType_NodeId, 1), UaNodeId(OpcUaType_NodeId, 0));
        bool ok = false;
        QVERIFY(dialog.value(&ok) == sample(OpcUaType_NodeId, 1));
        QVERIFY(ok);
        dialog.setTypedValue(UaVariant(), UaNodeId(OpcUaType_ExtensionObject, 0));
        dialog.value(&ok);
    }

    void dialogEditsAndReadsBack()
    {
        QzenDialogWidgetVariant dialog(QzenDialogWidgetVariant::FixedArrayLengthFlag, &m_cache);
        bool ok = false;
        // No value has been set yet, so the dialog must report through ok that it has nothing to
        // return.
        dialog.value(&ok);
        QVERIFY(!ok);
        dialog.setTypedValue(variantArray(), UaNodeId(OpcUaType_Variant, 0));
        QzenVariantModel* model = dialog.model();
        QVERIFY(model);
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        QVERIFY(dialog.value(&ok) == variantArray());
        QVERIFY(ok);
        // A small value opens expanded, in contrast to the large array in the next test. The flag
        // given to the constructor shows up as read-only on the container, yet its elements can
        // still be edited, as the setData() below proves.
        QVERIFY(dialog.treeView()->isExpanded(model->index(0, 0)));
        QVERIFY(model->data(model->index(0, 1), QzenVariantModel::ReadOnlyRole).toBool());
        // Element [0] is a value node holding the Int32 scalar.
        const QModelIndex element = model->index(0, 0, model->index(0, 0));
        QVERIFY(model->setData(model->index(0, 1, element), QStringLiteral("5")));
        const UaVariant back = dialog.value(&ok);
        QCOMPARE(back.arrayElementCount(), 4);
        // A reference into memory owned by back, so back has to stay alive while first is used.
        // The cast gives the raw view of the outer array, whose elements are variants themselves.
        const OpcUa_Variant& first = static_cast<const OpcUa_Variant*>(back)->Value.Array.Value.VariantArray[0];
        QCOMPARE(first.Value.Int32, 5);
        // A new value replaces the model, and the first one ends with it.
        const QPointer<QzenVariantModel> replaced(model);
        dialog.setTypedValue(sample(OpcUaType_String, 1), UaNodeId(OpcUaType_String, 0));
        QVERIFY(!replaced);
        QVERIFY(dialog.value(&ok) == sample(OpcUaType_String, 1));
    }

    // A large array opens as rows of one view: no widget per element, the tree left closed.
    void largeArrayOpensWithoutWidgetPerElement()
    {
        const int count = 100000;
        // 100000 doubles take 800000 bytes. They go to the variant with the final true below, so
        // this function does not free them.
        auto buffer = static_cast<OpcUa_Double*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_Double)));
        for (int i = 0; i < count; ++i)
            buffer[i] = i;
        UaVariant value;
        value.assignRawArray(OpcUaType_Double, count, buffer, true);
        QzenDialogWidgetVariant dialog(0, &m_cache);
        dialog.setTypedValue(value, UaNodeId(OpcUaType_Double, 0));
        dialog.show();
        // The widgets are counted only once the window is on screen, when the view has had the
        // chance to create what it needs. The limit of 50 leaves room for the dialog's own widgets
        // but is far below one per element.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.findChildren<QWidget*>().size() < 50);
        QVERIFY(!dialog.treeView()->isExpanded(dialog.model()->index(0, 0)));
        // All rows exist in the model although the view is closed, and reading back must return
        // the elements without the tree ever having been expanded.
        QCOMPARE(dialog.model()->rowCount(dialog.model()->index(0, 0)), count);
        bool ok = false;
        QVERIFY(dialog.value(&ok) == value);
    }
};

// The test class is declared in this source file, so the generated moc code has to be included
// after it; without that the meta-object functions behind Q_OBJECT would be undefined at link
// time.
KESTROVA_GUI_TEST_MAIN(VariantModelTest)
#include "variantmodel_test.moc"
