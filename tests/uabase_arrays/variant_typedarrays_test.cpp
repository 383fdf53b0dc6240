// UaVariant with typed arrays and extension object values: array and matrix setters (copy and
// take-over), the array getters, array text, dimensions and the extension object setter/getter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <uabase/uaarraytemplates.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uastring.h>
#include <uabase/uavariant.h>
#include "arrays_test_util.h"

using at::ElementKind;

namespace {

// Gives the tests the stack structure inside the variant without a copy, so they can compare
// buffer addresses. The reference is only usable while the variant lives and is not reassigned.
const OpcUa_Variant& raw(const UaVariant& v) { return *static_cast<const OpcUa_Variant*>(v); }

// Mostly builds matrix lengths, outermost first, but ArrayDimensions also uses it as a quick way
// to get plain Int32 elements.
UaInt32Array lengths(std::initializer_list<OpcUa_Int32> values)
{
    UaInt32Array a;
    a.allocate(static_cast<OpcUa_UInt32>(values.size()));
    OpcUa_UInt32 i = 0;
    for (OpcUa_Int32 value : values)
    {
        a[i++] = value;
    }
    return a;
}

// The buffer comes back untyped and the cast is unchecked, so the kind must describe the same
// element type as A. After adoptRaw the array holds the buffer itself, without a copy.
template <class A>
A filled(const ElementKind& kind, OpcUa_UInt32 count, uint32_t seed)
{
    A a;
    a.adoptRaw(count, static_cast<typename A::ElementType*>(at::newFilledBuffer(kind, count, seed)));
    return a;
}

// Hides the per-type method names behind one set of signatures, so that roundTrip is written once
// for all the array classes. The bool argument is the take-over flag.
template <class A>
struct Ops
{
    std::function<void(UaVariant&, A&, bool)> assignArray;
    // Separate from assignArray because it calls the setter without a flag and through a const
    // reference, which has to leave the source alone.
    std::function<void(UaVariant&, const A&)> assignArrayCopy;
    std::function<OpcUa_StatusCode(UaVariant&, A&, const UaInt32Array&, bool)> assignMatrix;
    std::function<OpcUa_StatusCode(const UaVariant&, A&)> convert;
};

// The steps build on each other: source stays filled until the take-over, reference is the
// untouched copy to compare with, and back must still hold six elements when the refused
// conversions are tried.
template <class A>
void roundTrip(OpcUa_BuiltInType type, const Ops<A>& ops)
{
    // XmlElement values live in a UaByteStringArray here, so their test elements are made as
    // ByteStrings. The variant must still report XmlElement as its type.
    const ElementKind kind = at::builtInKind(type == OpcUaType_XmlElement ? OpcUaType_ByteString : type);
    A source = filled<A>(kind, 6, 3);
    const A reference(source);

    // Copy: both hold equal elements.
    UaVariant v;
    ops.assignArrayCopy(v, source);
    EXPECT_EQ(type, v.builtInTypeId());
    EXPECT_TRUE(v.isArray());
    EXPECT_EQ(6, v.arrayElementCount());
    // A different address shows that the elements were copied and not shared.
    EXPECT_NE(static_cast<const void*>(source.rawData()), raw(v).Value.Array.Value.Array);
    A out;
    ASSERT_EQ(OpcUa_Good, ops.convert(v, out));
    EXPECT_TRUE(out == reference);
    // With the flag off, the non-const overload copies as well, so source still has its six
    // elements for the take-over below.
    ops.assignArray(v, source, false);
    EXPECT_EQ(6u, source.length());

    // Take-over: the buffer moves, the typed array is empty.
    const void* buffer = source.rawData();
    // The address was noted before this call because source gives the buffer up. Finding the same
    // address in the variant shows that nothing was copied.
    ops.assignArray(v, source, true);
    EXPECT_EQ(0u, source.length());
    EXPECT_EQ(buffer, raw(v).Value.Array.Value.Array);
    A back;
    ASSERT_EQ(OpcUa_Good, ops.convert(v, back));
    EXPECT_TRUE(back == reference);

    // A getter refuses other shapes and types and leaves its output alone.
    UaVariant other(OpcUa_Int32(5));
    // The value to refuse must differ in type as well as in shape. For the Int32 case an Int32
    // scalar would differ in shape only, so a Double replaces it.
    if (type == OpcUaType_Int32)
    {
        other = UaVariant(OpcUa_Double(5));
    }
    EXPECT_EQ(OpcUa_BadOutOfRange, ops.convert(other, back));
    EXPECT_TRUE(back == reference);
    EXPECT_EQ(OpcUa_Good, ops.convert(UaVariant(), back)); // the empty variant: empty output
    EXPECT_EQ(0u, back.length());

    // Matrix: the lengths must describe the elements; a refusal changes nothing.
    A elements(reference);
    UaVariant m;
    // A recognisable earlier value, so that the refused matrix can be shown to leave the variant
    // as it was.
    m.assignInt32(42);
    // 2 * 2 describes 4 elements, but there are 6. Take-over is requested, yet the array must keep
    // its elements because the check comes before the move.
    EXPECT_EQ(OpcUa_BadInvalidArgument, ops.assignMatrix(m, elements, lengths({2, 2}), true));
    EXPECT_EQ(OpcUaType_Int32, m.builtInTypeId());
    EXPECT_EQ(6u, elements.length());
    // 2 * 3 = 6 fits. This call copies, which leaves the elements available for the take-over in
    // the next one.
    ASSERT_EQ(OpcUa_Good, ops.assignMatrix(m, elements, lengths({2, 3}), false));
    EXPECT_EQ(6u, elements.length());
    // Replaces a matrix that is already there, with the lengths swapped, so the dimensions read
    // below can only come from this second call.
    ASSERT_EQ(OpcUa_Good, ops.assignMatrix(m, elements, lengths({3, 2}), true));
    EXPECT_EQ(0u, elements.length());
    EXPECT_TRUE(m.isMatrix());
    EXPECT_EQ(type, m.builtInTypeId());
    UaUInt32Array dims;
    m.arrayDimensions(dims);
    ASSERT_EQ(2u, dims.length());
    EXPECT_EQ(3u, dims[0]);
    EXPECT_EQ(2u, dims[1]);
    EXPECT_EQ(OpcUa_BadOutOfRange, ops.convert(m, back)); // a matrix is not an array
}

// Name is pasted into the setter, matrix setter and getter names and is also the test name, so it
// must match the spelling in UaVariant exactly. The type is passed separately as the value
// builtInTypeId has to return.
#define VARIANT_CASE(Name, A, type)                                                                               \
    TEST(VariantTypedArrays, Name)                                                                                \
    {                                                                                                             \
        Ops<A> ops;                                                                                               \
        ops.assignArray = [](UaVariant& v, A& a, bool takeOver) { v.assign##Name##Array(a, takeOver); };          \
        ops.assignArrayCopy = [](UaVariant& v, const A& a) { v.assign##Name##Array(a); };                         \
        ops.assignMatrix = [](UaVariant& v, A& a, const UaInt32Array& d, bool t) { return v.assign##Name##Matrix(a, d, t); }; \
        ops.convert = [](const UaVariant& v, A& a) { return v.convertTo##Name##Array(a); };                       \
        roundTrip<A>(type, ops);                                                                                  \
    }

// ByteString and XmlElement share one array class and differ only in the methods called and the
// type expected. Byte is not in this list; its matrix setter is tested from a UaByteBuffer further
// down.
VARIANT_CASE(Boolean, UaBooleanArray, OpcUaType_Boolean)
VARIANT_CASE(SByte, UaSByteArray, OpcUaType_SByte)
VARIANT_CASE(Int16, UaInt16Array, OpcUaType_Int16)
VARIANT_CASE(UInt16, UaUInt16Array, OpcUaType_UInt16)
VARIANT_CASE(Int32, UaInt32Array, OpcUaType_Int32)
VARIANT_CASE(UInt32, UaUInt32Array, OpcUaType_UInt32)
VARIANT_CASE(Int64, UaInt64Array, OpcUaType_Int64)
VARIANT_CASE(UInt64, UaUInt64Array, OpcUaType_UInt64)
VARIANT_CASE(Float, UaFloatArray, OpcUaType_Float)
VARIANT_CASE(Double, UaDoubleArray, OpcUaType_Double)
VARIANT_CASE(DateTime, UaDateTimeArray, OpcUaType_DateTime)
VARIANT_CASE(Guid, UaGuidArray, OpcUaType_Guid)
VARIANT_CASE(StatusCode, UaStatusCodeArray, OpcUaType_StatusCode)
VARIANT_CASE(String, UaStringArray, OpcUaType_String)
VARIANT_CASE(ByteString, UaByteStringArray, OpcUaType_ByteString)
VARIANT_CASE(XmlElement, UaByteStringArray, OpcUaType_XmlElement)
VARIANT_CASE(NodeId, UaNodeIdArray, OpcUaType_NodeId)
VARIANT_CASE(ExpandedNodeId, UaExpandedNodeIdArray, OpcUaType_ExpandedNodeId)
VARIANT_CASE(QualifiedName, UaQualifiedNameArray, OpcUaType_QualifiedName)
VARIANT_CASE(LocalizedText, UaLocalizedTextArray, OpcUaType_LocalizedText)
VARIANT_CASE(ExtensionObject, UaExtensionObjectArray, OpcUaType_ExtensionObject)
VARIANT_CASE(DataValue, UaDataValues, OpcUaType_DataValue)
VARIANT_CASE(Variant, UaVariantArray, OpcUaType_Variant)

// ---------------------------------------------------------------------------------- array text

TEST(VariantTypedArrays, ArrayTextIsReadIntoTypedArrays)
{
    UaInt32Array ints;
    ASSERT_EQ(OpcUa_Good, UaVariant("{1,2,3}").convertToInt32Array(ints));
    ASSERT_EQ(3u, ints.length());
    EXPECT_EQ(1, ints[0]);
    EXPECT_EQ(3, ints[2]);
    // One unreadable element fails the whole conversion, even though the 1 before it is valid.
    EXPECT_EQ(OpcUa_BadOutOfRange, UaVariant("{1,x}").convertToInt32Array(ints));
    EXPECT_EQ(3u, ints.length()); // unchanged on failure

    UaDoubleArray doubles;
    // The bar separates elements just as the comma does, and a whole number is accepted as a
    // Double.
    ASSERT_EQ(OpcUa_Good, UaVariant("{1.5|2}").convertToDoubleArray(doubles));
    ASSERT_EQ(2u, doubles.length());
    EXPECT_EQ(1.5, doubles[0]);

    UaGuidArray guids;
    EXPECT_EQ(OpcUa_BadOutOfRange, UaVariant("{a,b}").convertToGuidArray(guids));

    UaStringArray texts;
    // The quotes delimit the elements and do not become part of the text.
    ASSERT_EQ(OpcUa_Good, UaVariant("{'a','b'}").convertToStringArray(texts));
    ASSERT_EQ(2u, texts.length());
    EXPECT_STREQ("b", OpcUa_String_GetRawString(&texts[1]));
    // The output is emptied first, also on failure.
    EXPECT_EQ(OpcUa_BadTypeMismatch, UaVariant("[a,b]").convertToStringArray(texts));
    // Square brackets are not accepted as array text. The string getter differs from the Int32
    // getter above in both status and effect: the two texts it held are gone.
    EXPECT_EQ(0u, texts.length());

    UaInt32Array none;
    UaVariant emptyInts;
    // An array without elements is still an Int32 array, so reading it succeeds with length 0.
    emptyInts.assignInt32Array(UaInt32Array());
    EXPECT_EQ(OpcUa_Good, emptyInts.convertToInt32Array(none));
    EXPECT_EQ(0u, none.length());
}

TEST(VariantTypedArrays, ParseArrayTextMayReadOneOfItsOwnElements)
{
    UaStringArray texts;
    texts.allocate(1);
    at::setText(texts[0], "{x,y,z}");
    // Input and output overlap: the text is element 0 of the array that receives the result. The
    // parser must be done with the text before it releases or overwrites the old elements,
    // otherwise it would read freed memory.
    ASSERT_EQ(OpcUa_Good, UaVariant::parseArrayText(texts[0], texts));
    ASSERT_EQ(3u, texts.length());
    EXPECT_STREQ("z", OpcUa_String_GetRawString(&texts[2]));
}

// ---------------------------------------------------------------------------------- dimensions and matrices

TEST(VariantTypedArrays, ArrayDimensions)
{
    UaUInt32Array dims;
    UaVariant array;
    array.assignInt32Array(lengths({1, 2, 3, 4, 5}));
    // A plain array reports one dimension, its element count.
    array.arrayDimensions(dims);
    ASSERT_EQ(1u, dims.length());
    EXPECT_EQ(5u, dims[0]);
    // A scalar has no dimensions, and the entry left from the array before must be removed.
    UaVariant(OpcUa_Int32(1)).arrayDimensions(dims);
    EXPECT_EQ(0u, dims.length());

    EXPECT_EQ(OpcUa_Good, UaVariant::checkMatrixDimensions(6, lengths({2, 3})));
    EXPECT_EQ(OpcUa_BadInvalidArgument, UaVariant::checkMatrixDimensions(5, lengths({2, 3})));
    // No elements together with no lengths is a valid combination.
    EXPECT_EQ(OpcUa_Good, UaVariant::checkMatrixDimensions(0, UaInt32Array()));
}

TEST(VariantTypedArrays, ByteMatrixFromABuffer)
{
    const OpcUa_Byte bytes[] = {1, 2, 3, 4};
    UaVariant m;
    ASSERT_EQ(OpcUa_Good, m.assignByteMatrix(UaByteBuffer(bytes, 4), lengths({2, 2})));
    EXPECT_TRUE(m.isMatrix());
    EXPECT_EQ(OpcUaType_Byte, m.builtInTypeId());
    // One length of 3 does not describe 4 bytes. The refusal leaves the 2 by 2 matrix in place.
    EXPECT_EQ(OpcUa_BadInvalidArgument, m.assignByteMatrix(UaByteBuffer(bytes, 4), lengths({3})));
    EXPECT_TRUE(m.isMatrix());
}

TEST(VariantTypedArrays, ExtensionObjectMatrixOut)
{
    const ElementKind kind = at::builtInKind(OpcUaType_ExtensionObject);
    UaExtensionObjectArray elements = filled<UaExtensionObjectArray>(kind, 6, 5);
    // Copied before the take-over, which empties elements.
    const UaExtensionObjectArray reference(elements);
    UaVariant m;
    ASSERT_EQ(OpcUa_Good, m.assignExtensionObjectMatrix(elements, lengths({2, 3}), true));

    UaExtensionObjectArray out;
    UaInt32Array dims;
    ASSERT_EQ(OpcUa_Good, m.convertToExtensionObjectMatrix(out, dims));
    EXPECT_TRUE(out == reference);
    EXPECT_TRUE(dims == lengths({2, 3}));

    // Lengths that multiply to 0: no elements, the lengths are kept.
    UaVariant zero;
    ASSERT_EQ(OpcUa_Good, zero.assignExtensionObjectMatrix(UaExtensionObjectArray(), lengths({0, 0})));
    // The output still holds six elements from the conversion above, so length 0 shows that it is
    // cleared.
    ASSERT_EQ(OpcUa_Good, zero.convertToExtensionObjectMatrix(out, dims));
    EXPECT_EQ(0u, out.length());
    EXPECT_TRUE(dims == lengths({0, 0}));

    // The empty variant also counts as success and clears the lengths, which were {0, 0} until
    // now.
    EXPECT_EQ(OpcUa_Good, UaVariant().convertToExtensionObjectMatrix(out, dims));
    EXPECT_EQ(0u, dims.length());
    UaVariant array;
    array.assignExtensionObjectArray(reference);
    // Filled again because the conversions above emptied it; only then can the refusal be seen to
    // leave the output unchanged.
    out = reference;
    EXPECT_EQ(OpcUa_BadTypeMismatch, array.convertToExtensionObjectMatrix(out, dims));
    EXPECT_TRUE(out == reference);

    // A matrix from elsewhere whose lengths claim elements it has no buffer for.
    OpcUa_Int32 claimed[2] = {2, 2};
    OpcUa_Variant hostile;
    OpcUa_Variant_Initialize(&hostile);
    hostile.Datatype = OpcUaType_ExtensionObject;
    hostile.ArrayType = OpcUa_VariantArrayType_Matrix;
    hostile.Value.Matrix.NoOfDimensions = 2;
    hostile.Value.Matrix.Dimensions = claimed;
    UaVariant view;
    view.adoptRaw(hostile);
    EXPECT_EQ(OpcUa_BadTypeMismatch, view.convertToExtensionObjectMatrix(out, dims));
    // The lengths point to an array on the stack, so the view must let go of the structure before
    // its destructor would try to free them.
    view.releaseRaw();
}

// ---------------------------------------------------------------------------------- extension object scalars

TEST(VariantTypedArrays, ExtensionObjectScalarCopyAndTakeOver)
{
    UaExtensionObjectValue value;
    void* body = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&OpcUa_EnumDefinition_EncodeableType,
                                                                 static_cast<OpcUa_ExtensionObject*>(value), &body));
    typetest::Filler(3).fillStructure(&OpcUa_EnumDefinition_EncodeableType, body);
    // A copy taken while value still has its body, since the take-over below empties value.
    const UaExtensionObjectValue reference(value);

    UaVariant copy;
    copy.assignExtensionObject(value);
    EXPECT_EQ(body, value.decodedObject()); // the value keeps its body
    UaExtensionObjectValue out;
    ASSERT_EQ(OpcUa_Good, copy.convertToExtensionObject(out));
    EXPECT_TRUE(out == reference);
    // The getter also copies: equal content, but a body of its own.
    EXPECT_NE(body, out.decodedObject());
    // The variant reports the data type of the structure inside the extension object.
    EXPECT_EQ(UaNodeId(OpcUaId_EnumDefinition, 0), copy.dataTypeId());

    UaVariant moved;
    moved.assignExtensionObject(value, true);
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, value.encoding());
    // The decoded body itself changes hands, so its address is the same as when it was created.
    EXPECT_EQ(body, raw(moved).Value.ExtensionObject->Body.EncodeableObject.Object);

    // Without memory the value keeps its content and the variant is empty.
    UaExtensionObjectValue kept(reference);
    {
        // The inner block ends the simulated failure before the checks below, which may allocate
        // themselves.
        at::AllocationFailure failure(0);
        moved.assignExtensionObject(kept, true);
    }
    // The variant held the moved body before this call, so a failed assignment does not preserve
    // its earlier value.
    EXPECT_TRUE(moved.isNullValue());
    EXPECT_TRUE(kept == reference);

    EXPECT_EQ(OpcUa_BadOutOfRange, UaVariant(OpcUa_Int32(1)).convertToExtensionObject(out));
    // Unlike the array getters, the scalar getter refuses the empty variant instead of returning
    // an empty result.
    EXPECT_EQ(OpcUa_BadOutOfRange, UaVariant().convertToExtensionObject(out));
    EXPECT_TRUE(out == reference); // unchanged on failure
}

} // namespace
