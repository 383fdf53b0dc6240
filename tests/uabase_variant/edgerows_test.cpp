// The edge cases of variant storage, variant texts and comparison, and data values: one table each.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <uabase/uadatetime.h>
#include <uabase/uanodeid.h>
#include "variant_test_util.h"

using namespace vt;

namespace {

// One named check of a table. The work sits in a function object rather than in data, because the
// rows of one table test unrelated things and need their own set-up.
struct EdgeRow
{
    const char* name;
    std::function<void()> run;
};

// Runs the rows in order, each under a trace that puts its name into a failure message. The
// lambdas return void, so a failed ASSERT leaves just its own row and the loop goes on with the
// next one.
void runRows(const std::vector<EdgeRow>& rows)
{
    for (const EdgeRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        r.run();
    }
}

std::string shown(const UaVariant& v) { return v.displayText().utf8Text(); }

OpcUa_Variant zeroed(OpcUa_Byte type, OpcUa_Byte arrayType)
{
    OpcUa_Variant v;
    // Clearing the whole union makes its pointers null and its counts 0, so a row sets just the
    // members its case is about.
    memset(&v, 0, sizeof(v));
    v.Datatype = type;
    v.ArrayType = arrayType;
    return v;
}

OpcUa_StatusCode check(OpcUa_UInt32 count, std::vector<OpcUa_Int32> lengths)
{
    return UaVariant::checkMatrixDimensions(count, lengths.data(), static_cast<OpcUa_UInt32>(lengths.size()));
}

std::vector<OpcUa_UInt32> dimensionsOf(const UaVariant& v)
{
    OpcUa_UInt32 count = 0;
    OpcUa_UInt32* dims = v.arrayDimensionsRaw(count);
    std::vector<OpcUa_UInt32> result(dims, dims + count);
    // The variant hands out an allocated buffer that the caller has to release, so the lengths are
    // copied first. With a count of 0 the copied range is empty.
    OpcUa_Memory_Free(dims);
    return result;
}

// Gives the record itself, not a copy, so its address can show whether two data values share one.
// The reference must not outlive the data value.
const OpcUa_DataValue& recordOf(const UaDataValue& d) { return *static_cast<const OpcUa_DataValue*>(d); }

} // namespace

TEST(UaVariantStorageEdges, Rows)
{
    const OpcUa_StatusCode Good = 0;
    // The same code that variant_convert_test.cpp names BadInvalidArgument.
    const OpcUa_StatusCode Bad = 0x80AB0000u;
    runRows({
        {"arrays of 0 and -1 elements keep their count and no buffer",
         [] {
             for (OpcUa_Int32 count : {0, -1})
             {
                 OpcUa_Variant source = zeroed(OpcUaType_Int32, OpcUa_VariantArrayType_Array);
                 // The element pointer stays null here. A length of -1 marks a null array in OPC
                 // UA, so the copy must not turn it into the 0 of an empty one.
                 source.Value.Array.Length = count;
                 UaVariant copy(source);
                 EXPECT_EQ(copy.arrayElementCount(), count);
                 EXPECT_EQ(raw(copy).Value.Array.Value.Array, nullptr);
             }
         }},
        {"a matrix of no elements keeps its lengths and no buffer",
         [] {
             OpcUa_Int32 lengths[2] = {0, 0};
             OpcUa_Variant source = zeroed(OpcUaType_Double, OpcUa_VariantArrayType_Matrix);
             source.Value.Matrix.NoOfDimensions = 2;
             source.Value.Matrix.Dimensions = lengths;
             UaVariant copy(source);
             ASSERT_TRUE(copy.isMatrix());
             ASSERT_EQ(raw(copy).Value.Matrix.NoOfDimensions, 2);
             // The lengths live on the stack; a copy that kept this pointer would later try to
             // free it.
             EXPECT_NE(raw(copy).Value.Matrix.Dimensions, lengths);
             EXPECT_EQ(raw(copy).Value.Matrix.Value.Array, nullptr);
         }},
        // A DiagnosticInfo is copied deeply rather than dropped (a value is never lost by a copy).
        {"scalar Variant copies as empty; DiagnosticInfo is kept",
         [] {
             EXPECT_TRUE(UaVariant(zeroed(OpcUaType_Variant, OpcUa_VariantArrayType_Scalar)).isNullValue());
             UaVariant infos = makeDiagnosticInfos(2);
             UaVariant copy(infos);
             EXPECT_TRUE(copy == infos);
         }},
        {"an array of variants holding arrays copies every level",
         [] {
             UaVariant outer = makeArray(OpcUaType_Variant, 2);
             UaVariant copy(outer);
             const OpcUa_Variant& a = raw(outer).Value.Array.Value.VariantArray[1];
             const OpcUa_Variant& b = raw(copy).Value.Array.Value.VariantArray[1];
             // Two levels are compared: the string buffer of the inner array and the characters of
             // its first string. A pointer shared at either level would be freed twice, once for
             // each variant.
             EXPECT_NE(a.Value.Array.Value.StringArray, b.Value.Array.Value.StringArray);
             EXPECT_NE(a.Value.Array.Value.StringArray[0].strContent, b.Value.Array.Value.StringArray[0].strContent);
             EXPECT_TRUE(copy == outer);
         }},
        {"matrix dimension checks",
         [&] {
             EXPECT_EQ(check(6, {2, 3}), Good);
             EXPECT_EQ(check(0, {0, 0}), Good);
             EXPECT_EQ(check(0, {-1, -1}), Good);
             // Here 0 * 3 gives the right count of 0, yet a zero length beside a non-zero one is
             // refused.
             EXPECT_EQ(check(0, {0, 3}), Bad);
             EXPECT_EQ(check(0, {-2}), Bad);
             // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would then match the count
             // of 0; the product has to be checked for overflow.
             EXPECT_EQ(check(0, {65536, 65536}), Bad);
             EXPECT_EQ(check(5, {2, 3}), Bad);
             EXPECT_EQ(check(3, {}), Bad);
             EXPECT_EQ(check(0, {}), Good);
         }},
        {"a refused matrix leaves the variant",
         [&] {
             UaVariant v(42);
             OpcUa_Int32 elements[6] = {1, 2, 3, 4, 5, 6};
             const OpcUa_Int32 wrong[2] = {2, 2};
             // 2 * 2 asks for 4 elements where 6 are given. The check has to come before the old
             // value is cleared, or the 42 would be lost.
             EXPECT_EQ(v.assignRawMatrix(OpcUaType_Int32, 6, elements, 2, wrong, false), Bad);
             EXPECT_TRUE(v == UaVariant(42));
         }},
        {"elements of a byte string; none of an array of variants",
         [] {
             UaByteString bytes(3, reinterpret_cast<const OpcUa_Byte*>("\x01\x02\x03"));
             UaVariant v(bytes, false);
             EXPECT_TRUE(v.arrayElement(1) == byteValue(2));
             EXPECT_TRUE(v.arrayElement(3).isNullValue());
             EXPECT_TRUE(makeArray(OpcUaType_Variant, 2).arrayElement(0).isNullValue());
         }},
        {"array dimensions",
         [] {
             EXPECT_EQ(dimensionsOf(makeArray(OpcUaType_Int32, 5)), (std::vector<OpcUa_UInt32>{5}));
             EXPECT_EQ(dimensionsOf(makeMatrix(OpcUaType_Int32, 2, 3)), (std::vector<OpcUa_UInt32>{2, 3}));
             EXPECT_TRUE(dimensionsOf(UaVariant(3)).empty());
         }},
        {"taking over a shared data value copies it",
         [] {
             UaDataValue first;
             UaVariant seven(7);
             first.assignValue(seven, false, false);
             UaDataValue second(first);
             UaVariant v;
             // true asks for a take-over, but second still shares the record of first, so moving
             // the value out would empty second as well. The three holders each have to show 7
             // afterwards.
             v.assignDataValue(first, true);
             ASSERT_EQ(v.builtInTypeId(), OpcUaType_DataValue);
             EXPECT_EQ(raw(v).Value.DataValue->Value.Value.Int32, 7);
             EXPECT_TRUE(UaVariant(*first.value()) == UaVariant(7));
             EXPECT_TRUE(UaVariant(*second.value()) == UaVariant(7));
         }},
        {"self-assignment",
         [] {
             UaVariant v = makeArray(OpcUaType_String, 3);
             const UaVariant before(v);
             UaVariant& same = v;
             v = same;
             EXPECT_TRUE(v == before);
             // This goes through the raw record, whose address is v's own storage. Clearing the
             // target before copying would destroy the source.
             v = *static_cast<const OpcUa_Variant*>(v);
             EXPECT_TRUE(v == before);
         }},
    });
}

TEST(UaVariantTextEdges, Rows)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto array = [](OpcUa_BuiltInType type, OpcUa_UInt32 count, void* elements) {
        UaVariant v;
        v.assignRawArray(type, count, elements, false);
        return v;
    };
    runRows({
        {"arrays in braces",
         [&] {
             OpcUa_Int32 ints[3] = {1, 2, 3};
             OpcUa_Boolean flags[2] = {1, 0};
             OpcUa_String strings[2] = {OpcUa_String_FromCString("a"), OpcUa_String_FromCString("b")}; // not owned
             EXPECT_EQ(shown(array(OpcUaType_Int32, 3, ints)), "{1,2,3}");
             EXPECT_EQ(shown(array(OpcUaType_Boolean, 2, flags)), "{true,false}");
             EXPECT_EQ(shown(array(OpcUaType_String, 2, strings)), "{'a','b'}");
             EXPECT_EQ(shown(makeArray(OpcUaType_Double, 0)), "{}");
         }},
        // Numbers show the shortest text that reads back to the same bits.
        {"floating point texts",
         [] {
             EXPECT_EQ(shown(doubleValue(0.1)), "0.1");
             EXPECT_EQ(shown(doubleValue(1.0 / 3.0)), "0.3333333333333333");
             EXPECT_EQ(shown(floatValue(1.0f / 3.0f)), "0.33333334");
         }},
        {"long arrays are cut at 255 characters",
         [&] {
             std::vector<OpcUa_UInt32> values(100, 4294967295u);
             const std::string text = shown(array(OpcUaType_UInt32, 100, values.data()));
             std::string expected = "{";
             for (int i = 0; i < 22; ++i)
             {
                 expected += "4294967295,";
             }
             // The brace and 22 numbers of 11 characters make 243; 9 digits of the next number
             // bring it to 252, and the three dots fill it up to 255.
             expected += "429496729...";
             EXPECT_EQ(text, expected);
             EXPECT_EQ(text.size(), 255u);
         }},
        {"node id: display and full text",
         [] {
             UaVariant v(UaNodeId(UaString("Pump"), 2));
             EXPECT_EQ(shown(v), "Pump");
             EXPECT_EQ(std::string(v.fullText().utf8Text()), std::string(UaNodeId(UaString("Pump"), 2).fullText().utf8Text()));
         }},
        {"byte string",
         [] {
             UaByteString b(2, reinterpret_cast<const OpcUa_Byte*>("\x01\xAB"));
             EXPECT_EQ(shown(UaVariant(b, false)), "01 AB");
         }},
        {"what cannot be shown",
         [] {
             EXPECT_EQ(shown(makeMatrix(OpcUaType_Int32, 2, 2)), "Matrix cannot be displayed");
             EXPECT_EQ(shown(makeMatrix(OpcUaType_String, 1, 2)), "Matrix cannot be displayed");
             EXPECT_EQ(shown(makeArray(OpcUaType_NodeId, 2)), "This array type cannot be displayed");
             EXPECT_EQ(shown(makeScalar(OpcUaType_DataValue)), "Type cannot be displayed");
         }},
        {"NaN", [&] {
             // Unlike the == of C++, which makes NaN differ from itself, variant equality counts
             // two NaNs of one type as equal. The type is still compared, so a Double NaN and a
             // Float NaN differ.
             EXPECT_TRUE(doubleValue(nan) == doubleValue(nan));
             EXPECT_FALSE(doubleValue(nan) == floatValue(std::numeric_limits<float>::quiet_NaN()));
         }},
        {"type and array kind count", [] {
             EXPECT_FALSE(int32Value(5) == int64Value(5));
             OpcUa_Int32 five = 5;
             UaVariant one;
             one.assignRawArray(OpcUaType_Int32, 1, &five, false);
             EXPECT_FALSE(one == int32Value(5));
         }},
        {"matrices", [] {
             UaVariant a = makeMatrix(OpcUaType_Int32, 2, 3);
             UaVariant b = makeMatrix(OpcUaType_Int32, 2, 3);
             EXPECT_TRUE(a == b);
             // Index 5 is the last of the 2 * 3 elements, so a comparison that stopped early would
             // miss the change.
             const_cast<OpcUa_Int32*>(raw(b).Value.Matrix.Value.Int32Array)[5] += 1;
             EXPECT_FALSE(a == b);
         }},
        {"null node id pointers", [] {
             OpcUa_Variant a = zeroed(OpcUaType_NodeId, OpcUa_VariantArrayType_Scalar);
             OpcUa_Variant b = a;
             EXPECT_TRUE(UaVariant::isEqualRaw(a, b));
             UaVariant set(UaNodeId(0, 0));
             // The id of namespace 0 and number 0 is a null id too, but a set pointer and a null
             // pointer do not compare equal. Both orders are tried, since either side may hold the
             // null that must not be read.
             EXPECT_FALSE(UaVariant::isEqualRaw(a, raw(set)));
             EXPECT_FALSE(UaVariant::isEqualRaw(raw(set), a));
         }},
    });
}

TEST(UaDataValueEdges, Rows)
{
    runRows({
        {"default value",
         [] {
             UaDataValue a, b;
             EXPECT_EQ(a.statusCode(), 0u);
             EXPECT_EQ(OpcUa_DateTime_ToInt64(a.sourceTimestamp()), 0);
             EXPECT_EQ(OpcUa_DateTime_ToInt64(a.serverTimestamp()), 0);
             EXPECT_EQ(a.sourcePicoseconds(), 0);
             EXPECT_EQ(a.serverPicoseconds(), 0);
             EXPECT_TRUE(UaVariant(*a.value()).isNullValue());
             // Fresh data values share one record. A setter therefore has to separate its object
             // before it writes, as the next row checks for a copy.
             EXPECT_EQ(&recordOf(a), &recordOf(b));
         }},
        {"a status set on a copy",
         [] {
             UaDataValue a;
             a.assignStatusCode(0x40000000u);
             UaDataValue b(a);
             // Until this call b shares the record of a; writing into it in place would change the
             // status of a as well.
             b.assignStatusCode(0x80000000u);
             EXPECT_EQ(a.statusCode(), 0x40000000u);
             EXPECT_EQ(b.statusCode(), 0x80000000u);
         }},
        {"releaseRaw only from the only owner",
         [] {
             UaDataValue a;
             UaVariant v(5);
             a.assignValue(v, false, false);
             UaDataValue b(a);
             OpcUa_DataValue out;
             OpcUa_DataValue_Initialize(&out);
             // b still refers to the record, so nothing is moved: a keeps its 5 and out stays as
             // initialised.
             EXPECT_EQ(a.releaseRaw(out), nullptr);
             EXPECT_TRUE(UaVariant(*a.value()) == UaVariant(5));
             EXPECT_EQ(out.Value.Datatype, 0);
             b = UaDataValue();
             EXPECT_EQ(a.releaseRaw(out), &out);
             EXPECT_EQ(out.Value.Value.Int32, 5);
             EXPECT_TRUE(UaVariant(*a.value()).isNullValue());
             // After the release the contents of out belong to this test, which has to clear them.
             OpcUa_DataValue_Clear(&out);
         }},
        {"take-over empties the variant; a copy keeps it",
         [] {
             UaDataValue d;
             UaVariant kept(5);
             d.assignValue(kept, false, false);
             EXPECT_TRUE(kept == UaVariant(5));
             UaVariant moved(6);
             // true moves the value and leaves its source empty; the last argument would stamp the
             // timestamps and is off here.
             d.assignValue(moved, true, false);
             EXPECT_TRUE(moved.isNullValue());
             EXPECT_TRUE(UaVariant(*d.value()) == UaVariant(6));
         }},
        {"stamping sets both timestamps alike and keeps picoseconds",
         [] {
             UaDataValue d;
             d.assignSourcePicoseconds(3);
             d.assignServerPicoseconds(4);
             UaVariant v(1);
             // Read before the stamping, so the stamped time can be compared with >= even if both
             // fall into the same tick.
             const OpcUa_Int64 before = UaDateTime::utcNow().asInt64();
             d.assignValue(v, false, true);
             EXPECT_GE(OpcUa_DateTime_ToInt64(d.sourceTimestamp()), before);
             EXPECT_EQ(OpcUa_DateTime_ToInt64(d.sourceTimestamp()), OpcUa_DateTime_ToInt64(d.serverTimestamp()));
             EXPECT_EQ(d.sourcePicoseconds(), 3);
             EXPECT_EQ(d.serverPicoseconds(), 4);
         }},
        {"equality with and without timestamps",
         [] {
             UaDataValue a;
             UaVariant v(1);
             a.assignValue(v, false, false);
             a.assignSourceTimestamp(OpcUa_DateTime_FromInt64(10));
             UaDataValue b(a);
             b.assignSourceTimestamp(OpcUa_DateTime_FromInt64(11));
             b.assignSourcePicoseconds(1);
             EXPECT_TRUE(UaDataValue::isEqualRaw(recordOf(a), recordOf(b), false));
             EXPECT_FALSE(UaDataValue::isEqualRaw(recordOf(a), recordOf(b), true));
             // c differs from a in the server picoseconds alone, so they count as part of the
             // timestamps: compared with true, passed over with false.
             UaDataValue c(a);
             c.assignServerPicoseconds(1);
             EXPECT_FALSE(UaDataValue::isEqualRaw(recordOf(a), recordOf(c), true));
             EXPECT_TRUE(UaDataValue::isEqualRaw(recordOf(a), recordOf(c), false));
         }},
    });
}
