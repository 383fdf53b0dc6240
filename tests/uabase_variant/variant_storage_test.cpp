// Storage, deep copy, setters and structural queries of UaVariant.
#include <gtest/gtest.h>

#include <vector>

#include <opcua_types.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uadatetime.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include "variant_test_util.h"

using namespace vt;

namespace {

const OpcUa_StatusCode Good = 0;
const OpcUa_StatusCode BadInvalidArgument = 0x80AB0000u;

// The element buffer of an array or matrix.
const void* elementsOf(const UaVariant& v)
{
    // Array and matrix keep their buffer pointer in different members of the value union, so the
    // kind decides which one to read. A scalar would fall into the array branch and its value
    // bytes would be read as a pointer, so callers must have an array or matrix in hand.
    const OpcUa_Variant& r = raw(v);
    return r.ArrayType == OpcUa_VariantArrayType_Matrix ? r.Value.Matrix.Value.Array : r.Value.Array.Value.Array;
}

} // namespace

TEST(UaVariantStorage, LayoutIsTheStackVariant)
{
    // Equal size rules out a virtual table or any extra member, which would break the use of a
    // UaVariant where the C stack expects its own structure.
    static_assert(sizeof(UaVariant) == sizeof(OpcUa_Variant), "UaVariant is one OpcUa_Variant");
    UaVariant v(5);
    // The conversion operator must give the address of the object itself, not of a converted copy,
    // so writes by the stack land in the variant.
    EXPECT_EQ(static_cast<const void*>(static_cast<const OpcUa_Variant*>(v)), static_cast<const void*>(&v));
    UaVariant empty;
    const OpcUa_Variant& r = raw(empty);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&r);
    // Looks at every byte, padding and unused union bytes included, so an empty variant is the
    // same as a structure cleared with memset.
    for (size_t i = 0; i < sizeof(r); ++i)
    {
        EXPECT_EQ(bytes[i], 0) << i;
    }
}

// Every built-in type as scalar, array and matrix: copies compare equal, own their memory and
// outlive the original.
TEST(UaVariantStorage, EveryTypeAsScalarArrayAndMatrixCopiesDeeply)
{
    // The type numbers run without gaps from Boolean (1) to Variant (24). DiagnosticInfo (25) lies
    // past the end and has its own test below.
    for (OpcUa_Byte type = OpcUaType_Boolean; type <= OpcUaType_Variant; ++type)
    {
        SCOPED_TRACE(static_cast<int>(type));
        std::vector<UaVariant> shapes;
        // A variant may hold an array or matrix of variants but not a single variant, so this type
        // has no scalar shape.
        if (type != OpcUaType_Variant)
        {
            shapes.push_back(makeScalar(type, 1));
        }
        shapes.push_back(makeArray(type, 3));
        shapes.push_back(makeMatrix(type, 2, 3));
        for (size_t s = 0; s < shapes.size(); ++s)
        {
            SCOPED_TRACE(s);
            // A separate copy that no later step changes; it is the yardstick once the original is
            // gone.
            const UaVariant reference = shapes[s];
            // Lives on the heap so that it can be destroyed in the middle of the pass. A copy that
            // shared memory with it would then compare freed content.
            UaVariant* original = new UaVariant(shapes[s]);
            ASSERT_EQ(original->builtInTypeId(), type);
            UaVariant copy(*original);
            UaVariant assigned;
            assigned = *original;
            EXPECT_TRUE(copy == *original);
            EXPECT_TRUE(assigned == *original);
            if (original->isArray() || original->isMatrix())
            {
                EXPECT_NE(elementsOf(copy), elementsOf(*original));
            }
            // A different value of the same shape is unequal.
            UaVariant other = original->isMatrix() ? makeMatrix(type, 2, 3, 1)
                                                   : (original->isArray() ? makeArray(type, 3, 1) : makeScalar(type, 2));
            EXPECT_FALSE(other == *original);
            delete original;
            // The copies live on with their own content.
            EXPECT_TRUE(copy == reference);
            // Frees the memory of one copy before the other is compared, which shows that the two
            // copies do not share buffers with each other either.
            copy.makeEmpty();
            EXPECT_TRUE(assigned == reference);
            EXPECT_TRUE(copy.isNullValue());
        }
    }
}

TEST(UaVariantStorage, CopyKeepsCountsAndLengthsWithoutBuffers)
{
    // Zero is an empty array and -1 a null array. Neither has a buffer, yet the copy must keep
    // them apart instead of turning one into the other.
    for (OpcUa_Int32 count : {0, -1})
    {
        OpcUa_Variant source;
        // The structure has no constructor, so without the memset the buffer pointer would be
        // garbage that the copy might follow.
        memset(&source, 0, sizeof(source));
        source.Datatype = OpcUaType_String;
        source.ArrayType = OpcUa_VariantArrayType_Array;
        source.Value.Array.Length = count;
        UaVariant copy(source);
        EXPECT_EQ(copy.arrayElementCount(), count);
        EXPECT_EQ(elementsOf(copy), nullptr);
    }
    // Lengths {0, 3} from elsewhere (the setters only make all-zero lengths).
    OpcUa_Int32 lengths[2] = {0, 3};
    OpcUa_Variant zeroMatrix;
    memset(&zeroMatrix, 0, sizeof(zeroMatrix));
    zeroMatrix.Datatype = OpcUaType_Int32;
    zeroMatrix.ArrayType = OpcUa_VariantArrayType_Matrix;
    zeroMatrix.Value.Matrix.NoOfDimensions = 2;
    // The pointer leads to a local array. That works because the raw structure has no destructor
    // to free it; the copy must allocate lengths of its own.
    zeroMatrix.Value.Matrix.Dimensions = lengths;
    UaVariant copy(zeroMatrix);
    // The product 0 * 3 is 0, so no element buffer is needed and the copy stays a matrix with both
    // lengths, although checkMatrixDimensions refuses the same pair.
    ASSERT_TRUE(copy.isMatrix());
    EXPECT_EQ(raw(copy).Value.Matrix.NoOfDimensions, 2);
    EXPECT_EQ(raw(copy).Value.Matrix.Dimensions[0], 0);
    EXPECT_EQ(raw(copy).Value.Matrix.Dimensions[1], 3);
    EXPECT_EQ(elementsOf(copy), nullptr);
}

TEST(UaVariantStorage, TypesThatCannotBeHeldCopyAsEmpty)
{
    OpcUa_Variant scalarVariant;
    memset(&scalarVariant, 0, sizeof(scalarVariant));
    // The cleared ArrayType means scalar, so this describes a variant directly inside a variant,
    // which the copy turns into an empty one.
    scalarVariant.Datatype = OpcUaType_Variant;
    EXPECT_TRUE(UaVariant(scalarVariant).isNullValue());

    // A DiagnosticInfo scalar with a null pointer from elsewhere keeps its type and the null pointer.
    OpcUa_Variant scalarInfo;
    memset(&scalarInfo, 0, sizeof(scalarInfo));
    scalarInfo.Datatype = OpcUaType_DiagnosticInfo;
    UaVariant nullInfo(scalarInfo);
    EXPECT_EQ(nullInfo.builtInTypeId(), OpcUaType_DiagnosticInfo);
    EXPECT_EQ(raw(nullInfo).Value.DiagnosticInfo, nullptr);
    // The text of a null DiagnosticInfo is empty; the pointer must be tested before it is
    // followed.
    EXPECT_EQ(std::string(nullInfo.displayText().utf8Text()), "");

    OpcUa_Variant unknownKind;
    memset(&unknownKind, 0, sizeof(unknownKind));
    unknownKind.Datatype = OpcUaType_Int32;
    // 7 is neither scalar, array nor matrix, so nothing tells which union member is in use and the
    // copy has to come out empty.
    unknownKind.ArrayType = 7;
    EXPECT_TRUE(UaVariant(unknownKind).isNullValue());
}

// Scalars, arrays and matrices of DiagnosticInfo copy every level of the inner chain.
TEST(UaVariantStorage, DiagnosticInfosCopyDeeply)
{
    // Starts as an array of four infos and is rebuilt in place as a 2 x 2 matrix, because the
    // setters refuse this type.
    UaVariant matrix = makeDiagnosticInfos(4);
    {
        OpcUa_Variant& m = const_cast<OpcUa_Variant&>(raw(matrix));
        // The pointer must be saved first. Array and matrix overlap in the union, so writing the
        // matrix members may overwrite the array members.
        OpcUa_Void* elements = m.Value.Array.Value.Array;
        m.ArrayType = OpcUa_VariantArrayType_Matrix;
        m.Value.Matrix.NoOfDimensions = 2;
        // The variant owns the lengths from here on and releases them with its value, so they have
        // to come from the stack's allocator. Their product, 2 * 2, must match the four elements.
        m.Value.Matrix.Dimensions = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_Int32)));
        m.Value.Matrix.Dimensions[0] = 2;
        m.Value.Matrix.Dimensions[1] = 2;
        m.Value.Matrix.Value.Array = elements;
    }
    // A first argument of 0 makes a scalar, and the second shifts the content: 1 gives "inner1".
    // In the matrix row the other value is an array with the same four infos, so only the kind and
    // the lengths make it unequal.
    const struct
    {
        const char* name;
        UaVariant value;
        UaVariant other;
        const char* firstInner;  // the inner info's text of the first element
    } rows[] = {
        {"scalar", makeDiagnosticInfos(0, 1), makeDiagnosticInfos(0, 2), "inner1"},
        {"array", makeDiagnosticInfos(3), makeDiagnosticInfos(3, 1), "inner0"},
        {"matrix", matrix, makeDiagnosticInfos(4), "inner0"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        UaVariant* original = new UaVariant(row.value);
        UaVariant copy(*original);
        ASSERT_EQ(copy.builtInTypeId(), OpcUaType_DiagnosticInfo);
        EXPECT_EQ(raw(copy).ArrayType, raw(*original).ArrayType);
        EXPECT_TRUE(copy == *original);
        EXPECT_FALSE(copy == row.other);
        // A scalar holds a pointer to one info, an array or matrix a buffer of infos. Either way a
        // and b end up at the first info of the copy and of the original.
        const OpcUa_DiagnosticInfo* a = raw(copy).ArrayType == OpcUa_VariantArrayType_Scalar
                                            ? raw(copy).Value.DiagnosticInfo
                                            : static_cast<const OpcUa_DiagnosticInfo*>(elementsOf(copy));
        const OpcUa_DiagnosticInfo* b = raw(*original).ArrayType == OpcUa_VariantArrayType_Scalar
                                            ? raw(*original).Value.DiagnosticInfo
                                            : static_cast<const OpcUa_DiagnosticInfo*>(elementsOf(*original));
        ASSERT_NE(a, nullptr);
        // The pointers must differ at each level: the info itself, its text and the inner info. A
        // shallow copy at any of them would leave the copy pointing into memory that the delete
        // below frees.
        EXPECT_NE(a, b);
        EXPECT_NE(a->AdditionalInfo.strContent, b->AdditionalInfo.strContent);
        ASSERT_NE(a->InnerDiagnosticInfo, nullptr);
        EXPECT_NE(a->InnerDiagnosticInfo, b->InnerDiagnosticInfo);
        delete original;
        // The copy lives on with its own content.
        EXPECT_TRUE(copy == row.value);
        // Here a still points into the copy, while b dangles since the delete and must not be used
        // any more.
        EXPECT_STREQ(a->InnerDiagnosticInfo->AdditionalInfo.strContent, row.firstInner);
    }

    // An inner info that differs makes the values unequal.
    UaVariant changed = makeDiagnosticInfos(0, 1);
    // Changes one field one level down and leaves the outer info alone, so the comparison has to
    // descend into the inner info to see it.
    const_cast<OpcUa_Variant&>(raw(changed)).Value.DiagnosticInfo->InnerDiagnosticInfo->InnerStatusCode = 1;
    EXPECT_FALSE(changed == makeDiagnosticInfos(0, 1));

    // An element of an array is a scalar of its own.
    UaVariant second = makeDiagnosticInfos(3).arrayElement(1);
    // Contents count up from the start value, so element 1 of an array starting at 0 equals a
    // scalar made with 1. The array was a temporary and is already destroyed, so the element must
    // own its data.
    EXPECT_TRUE(second == makeDiagnosticInfos(0, 1));
}

TEST(UaVariantStorage, ArrayOfVariantsHoldingArraysCopiesEveryLevel)
{
    // Each of the two elements is itself a variant holding an array of strings, which gives three
    // levels to copy: variants, string structures and characters.
    UaVariant outer = makeArray(OpcUaType_Variant, 2);
    UaVariant copy(outer);
    const OpcUa_Variant* a = raw(outer).Value.Array.Value.VariantArray;
    const OpcUa_Variant* b = raw(copy).Value.Array.Value.VariantArray;
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_NE(a[i].Value.Array.Value.StringArray, b[i].Value.Array.Value.StringArray);
        EXPECT_NE(a[i].Value.Array.Value.StringArray[0].strContent, b[i].Value.Array.Value.StringArray[0].strContent);
        // String j of element i reads "inner" followed by i + j: the second string is "inner1" in
        // element 0 and "inner2" in element 1.
        EXPECT_STREQ(b[i].Value.Array.Value.StringArray[1].strContent, ("inner" + std::to_string(i + 1)).c_str());
    }
}

// Structures received from elsewhere may be inconsistent; the copy never reads past them.
TEST(UaVariantStorage, CopyRefusesInconsistentStructures)
{
    // A positive count without a buffer.
    OpcUa_Variant noBuffer;
    memset(&noBuffer, 0, sizeof(noBuffer));
    noBuffer.Datatype = OpcUaType_NodeId;
    noBuffer.ArrayType = OpcUa_VariantArrayType_Array;
    // Five elements are announced but the pointer is null, so a copy that trusted the count would
    // read through null.
    noBuffer.Value.Array.Length = 5;
    EXPECT_TRUE(UaVariant(noBuffer).isNullValue());

    // Lengths whose product overflows a 32-bit count, over a buffer of four elements.
    OpcUa_Int32 elements[4] = {1, 2, 3, 4};
    // 65536 * 65536 is 4294967296, which becomes 0 in 32 bits. The product has to be checked for
    // overflow, and -1 reports that there is no valid count.
    OpcUa_Int32 lengths[2] = {65536, 65536};
    OpcUa_Variant overflow;
    memset(&overflow, 0, sizeof(overflow));
    overflow.Datatype = OpcUaType_Int32;
    overflow.ArrayType = OpcUa_VariantArrayType_Matrix;
    overflow.Value.Matrix.NoOfDimensions = 2;
    overflow.Value.Matrix.Dimensions = lengths;
    overflow.Value.Matrix.Value.Int32Array = elements;
    EXPECT_EQ(UaVariant::matrixElementCount(2, lengths), -1);
    UaVariant copy(overflow);
    EXPECT_TRUE(copy.isNullValue());
    // Equality and text do not read the elements either.
    EXPECT_TRUE(UaVariant::isEqualRaw(overflow, overflow));
    EXPECT_EQ(std::string(UaVariant(copy).displayText().utf8Text()), "");

    // Three lengths whose 32-bit product would wrap to a small positive number.
    OpcUa_Int32 wrapping[3] = {65536, 65536, 2};
    EXPECT_EQ(UaVariant::matrixElementCount(3, wrapping), -1);

    // The minus-one form holds no elements.
    OpcUa_Int32 minusOne[2] = {-1, -1};
    // Multiplied plainly, -1 * -1 would give 1 and announce an element that does not exist, so
    // negative lengths must be caught before multiplying.
    EXPECT_EQ(UaVariant::matrixElementCount(2, minusOne), 0);
    // A plain structure copy that still shares both pointers with overflow, so lengths and
    // elements are replaced before it is used.
    OpcUa_Variant unknownLengths = overflow;
    unknownLengths.Value.Matrix.Dimensions = minusOne;
    unknownLengths.Value.Matrix.Value.Int32Array = nullptr;
    UaVariant kept(unknownLengths);
    ASSERT_TRUE(kept.isMatrix());
    EXPECT_EQ(elementsOf(kept), nullptr);
    // The lengths stay at -1 and are not turned into 0, so the unknown form survives a copy.
    EXPECT_EQ(raw(kept).Value.Matrix.Dimensions[1], -1);
}

TEST(UaVariantStorage, CheckMatrixDimensions)
{
    struct Row
    {
        OpcUa_UInt32 count;
        std::vector<OpcUa_Int32> lengths;
        OpcUa_StatusCode expected;
    };
    // The product must equal the count: 2 * 3 accepts 6 and refuses 5. For a count of 0, lengths
    // all 0, all -1 or absent pass, while mixtures such as {0, 3} or {-1, 0} do not. {65536,
    // 65536, 0} is refused although its last factor makes the product 0, and 2147483647 is the
    // largest length an Int32 can hold.
    const Row rows[] = {
        {6, {2, 3}, Good},
        {0, {0, 0}, Good},
        {0, {-1, -1}, Good},
        {0, {0, 3}, BadInvalidArgument},
        {0, {-2}, BadInvalidArgument},
        {0, {-1, 0}, BadInvalidArgument},
        {0, {2, -1}, BadInvalidArgument},
        {0, {65536, 65536}, BadInvalidArgument},
        {0, {65536, 65536, 0}, BadInvalidArgument},
        {2147483647u, {2147483647}, Good},
        {5, {2, 3}, BadInvalidArgument},
        {3, {}, BadInvalidArgument},
        {0, {}, Good},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::PrintToString(row.lengths));
        // For the rows without lengths data() may be null, so the check must not touch the pointer
        // when the number of dimensions is 0.
        EXPECT_EQ(UaVariant::checkMatrixDimensions(row.count, row.lengths.data(),
                                                   static_cast<OpcUa_UInt32>(row.lengths.size())),
                  row.expected);
    }
}

TEST(UaVariantStorage, MatrixSetterRefusesBadLengthsAndKeepsTheValue)
{
    // A known value to start from, so that a setter which clears the variant before it validates
    // its arguments would be noticed.
    UaVariant v(42);
    OpcUa_Int32 elements[4] = {1, 2, 3, 4};
    const OpcUa_Int32 overflowing[2] = {65536, 65536};
    EXPECT_EQ(v.assignRawMatrix(OpcUaType_Int32, 4, elements, 2, overflowing, false), BadInvalidArgument);
    // 2 * 3 asks for six elements but only four are passed; accepting it would read past the local
    // array.
    const OpcUa_Int32 wrong[2] = {2, 3};
    EXPECT_EQ(v.assignRawMatrix(OpcUaType_Int32, 4, elements, 2, wrong, false), BadInvalidArgument);
    EXPECT_TRUE(v == UaVariant(42));

    const OpcUa_Int32 twoByTwo[2] = {2, 2};
    // The final false asks for a copy. The elements are a local array, which the variant could not
    // take over and later free.
    EXPECT_EQ(v.assignRawMatrix(OpcUaType_Int32, 4, elements, 2, twoByTwo, false), Good);
    ASSERT_TRUE(v.isMatrix());
    EXPECT_NE(elementsOf(v), static_cast<const void*>(elements));
    EXPECT_EQ(raw(v).Value.Matrix.Value.Int32Array[3], 4);
    OpcUa_UInt32 count = 0;
    // Returns a newly allocated array that the caller must release with OpcUa_Memory_Free, and
    // writes its size to count.
    OpcUa_UInt32* dims = v.arrayDimensionsRaw(count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(dims[0], 2u);
    EXPECT_EQ(dims[1], 2u);
    OpcUa_Memory_Free(dims);

    // The setter refuses DiagnosticInfo even for zero elements, while copying an existing
    // structure of that type works.
    EXPECT_EQ(v.assignRawArray(static_cast<OpcUa_BuiltInType>(OpcUaType_DiagnosticInfo), 0, nullptr, false),
              BadInvalidArgument);
    EXPECT_EQ(v.assignRawArray(OpcUaType_Int32, 3, nullptr, false), BadInvalidArgument);
    // Both refused calls must leave the matrix from the successful one in place.
    EXPECT_TRUE(v.isMatrix());
}

TEST(UaVariantStorage, ArrayDimensionsAndElements)
{
    // Starts at a value that no result below uses, so a call that forgets to write the count is
    // noticed.
    OpcUa_UInt32 count = 9;
    UaVariant array = makeArray(OpcUaType_Int32, 5);
    OpcUa_UInt32* dims = array.arrayDimensionsRaw(count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(dims[0], 5u);
    OpcUa_Memory_Free(dims);
    // A scalar has no dimensions: the result is null, the count goes back to 0 and there is
    // nothing to free.
    EXPECT_EQ(UaVariant(3).arrayDimensionsRaw(count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(array.arrayElementCount(), 5);
    EXPECT_EQ(UaVariant(3).arrayElementCount(), -1);

    EXPECT_TRUE(array.arrayElement(2) == int32Value(-200000));
    // Five elements have the indexes 0 to 4. An index past the end gives an empty variant instead
    // of reading beyond the buffer.
    EXPECT_TRUE(array.arrayElement(5).isNullValue());
    // Neither an array of variants nor a matrix gives out elements this way; both answer with an
    // empty variant.
    EXPECT_TRUE(makeArray(OpcUaType_Variant, 2).arrayElement(0).isNullValue());
    EXPECT_TRUE(makeMatrix(OpcUaType_Int32, 2, 2).arrayElement(0).isNullValue());

    UaByteString bytes(3, reinterpret_cast<const OpcUa_Byte*>("\x01\x02\x03"));
    UaVariant byteString(bytes, false);
    // A ByteString scalar can be read like an array of Byte: index 1 of 01 02 03 is 2, and index 3
    // is already past the end.
    EXPECT_TRUE(byteString.arrayElement(1) == byteValue(2));
    EXPECT_TRUE(byteString.arrayElement(3).isNullValue());

    // A structured element comes out as its own deep copy.
    UaVariant names = makeArray(OpcUaType_QualifiedName, 2);
    UaVariant second = names.arrayElement(1);
    ASSERT_EQ(second.builtInTypeId(), OpcUaType_QualifiedName);
    EXPECT_NE(static_cast<const void*>(raw(second).Value.QualifiedName),
              static_cast<const void*>(&raw(names).Value.Array.Value.QualifiedNameArray[1]));
    EXPECT_STREQ(raw(second).Value.QualifiedName->Name.strContent, "Name1");
}

TEST(UaVariantStorage, ScalarSettersAndConstructors)
{
    EXPECT_EQ(UaVariant(true).builtInTypeId(), OpcUaType_Boolean);
    EXPECT_EQ(raw(UaVariant(true)).Value.Boolean, 1);
    EXPECT_EQ(UaVariant(static_cast<OpcUa_Int64>(5)).builtInTypeId(), OpcUaType_Int64);
    EXPECT_EQ(UaVariant(5u).builtInTypeId(), OpcUaType_UInt32);
    EXPECT_EQ(UaVariant(static_cast<OpcUa_UInt64>(5)).builtInTypeId(), OpcUaType_UInt64);
    EXPECT_EQ(UaVariant(1.5).builtInTypeId(), OpcUaType_Double);
    // A string literal would convert to bool more readily than to a class type, so without a
    // fitting constructor this would become a Boolean.
    EXPECT_EQ(UaVariant("abc").builtInTypeId(), OpcUaType_String);
    EXPECT_EQ(UaVariant(UaNodeId(85, 0)).builtInTypeId(), OpcUaType_NodeId);
    EXPECT_EQ(UaVariant(UaQualifiedName(UaString("q"), 1)).builtInTypeId(), OpcUaType_QualifiedName);
    EXPECT_EQ(UaVariant(UaLocalizedText(UaString("en"), UaString("t"))).builtInTypeId(), OpcUaType_LocalizedText);

    // One variant goes through all the following setters, so each must release what the one before
    // it stored, whether inline or on the heap.
    UaVariant v;
    v = "text";
    EXPECT_STREQ(raw(v).Value.String.strContent, "text");
    v.assignStatusCode(0x80AB0000u);
    EXPECT_EQ(v.builtInTypeId(), OpcUaType_StatusCode);
    // A setter leaves the bytes a type does not use at zero.
    v.assignByte(7);
    // The status code before it filled four bytes of the union. Writing only the one byte would
    // leave 0x80AB0007 on a little-endian machine, so the setter has to clear the rest.
    EXPECT_EQ(raw(v).Value.UInt64, 7u);
    v.assignDateTime(UaDateTime(static_cast<OpcUa_Int64>(123)));
    EXPECT_EQ(OpcUa_DateTime_ToInt64(raw(v).Value.DateTime), 123);
    OpcUa_Guid g = OpcUa_Guid_Null;
    g.Data1 = 1;
    v.assignGuid(UaGuid(g));
    ASSERT_NE(raw(v).Value.Guid, nullptr);
    EXPECT_EQ(raw(v).Value.Guid->Data1, 1u);
    v.assignExpandedNodeId(UaExpandedNodeId(UaNodeId(5, 1), UaString("urn:a"), 2));
    EXPECT_EQ(raw(v).Value.ExpandedNodeId->ServerIndex, 2u);
    v.assignXmlElement(UaString("<a/>"));
    EXPECT_EQ(v.builtInTypeId(), OpcUaType_XmlElement);
    // The length counts the four bytes of the text without a terminating zero, which is why the
    // content is compared with memcmp and not as a string.
    EXPECT_EQ(raw(v).Value.XmlElement.Length, 4);
    EXPECT_EQ(memcmp(raw(v).Value.XmlElement.Data, "<a/>", 4), 0);
}

TEST(UaVariantStorage, ByteStringAndByteArrayHandOver)
{
    UaByteString bytes(2, reinterpret_cast<const OpcUa_Byte*>("\x01\xAB"));
    // Remembered before any call, because comparing addresses later is what tells a copy from a
    // hand-over.
    const OpcUa_Byte* data = bytes.data();
    UaVariant copied;
    copied.assignByteString(bytes, false);
    EXPECT_EQ(bytes.length(), 2);
    EXPECT_NE(raw(copied).Value.ByteString.Data, data);
    UaVariant moved;
    // The buffer moves without being copied, and the setter, not the source object, decides that
    // the result is an XmlElement. The source ends up null, so the memory has one owner.
    moved.assignXmlElement(bytes, true);
    EXPECT_EQ(moved.builtInTypeId(), OpcUaType_XmlElement);
    EXPECT_EQ(raw(moved).Value.XmlElement.Data, data);
    EXPECT_TRUE(bytes.isNull());

    UaByteBuffer buffer(reinterpret_cast<const OpcUa_Byte*>("\x05\x06\x07"), 3);
    UaVariant array;
    array.assignByteArray(buffer, true);
    EXPECT_EQ(buffer.size(), 0);
    ASSERT_EQ(array.arrayElementCount(), 3);
    EXPECT_EQ(raw(array).Value.Array.Value.ByteArray[2], 7);
    UaByteBuffer shared(reinterpret_cast<const OpcUa_Byte*>("\x09"), 1);
    UaByteBuffer other(shared);
    // The second buffer was made from the first, so the hand-over must leave its byte usable. The
    // three bytes that the array held before are replaced by one.
    array.assignByteArray(shared, true);
    EXPECT_EQ(other.size(), 1);
    EXPECT_EQ(array.arrayElementCount(), 1);
}

TEST(UaVariantStorage, AssignmentAndRawHandOver)
{
    UaVariant v = makeArray(OpcUaType_String, 3);
    const UaVariant reference = v;
    UaVariant& same = v;
    // Self-assignment through an alias. Freeing the old strings before copying would destroy the
    // source as well.
    v = same;
    EXPECT_TRUE(v == reference);
    // Assigning a variant its own raw structure, or a part of itself, reads before it frees.
    v = *static_cast<const OpcUa_Variant*>(v);
    EXPECT_TRUE(v == reference);
    UaVariant nested = makeArray(OpcUaType_Variant, 2);
    // Refers into the buffer of nested itself. The assignment below replaces that buffer, so inner
    // must not be used after it.
    const OpcUa_Variant& inner = raw(nested).Value.Array.Value.VariantArray[1];
    nested = inner;
    ASSERT_EQ(nested.arrayElementCount(), 2);
    EXPECT_STREQ(raw(nested).Value.Array.Value.StringArray[0].strContent, "inner1");

    // Take-over constructor and adoptRaw move without copying; releaseRaw forgets.
    OpcUa_Variant stackValue;
    reference.copyOut(stackValue);
    const void* buffer = stackValue.Value.Array.Value.Array;
    // With true the constructor takes the buffer and clears the source structure, so stackValue
    // needs no cleanup of its own.
    UaVariant taken(stackValue, true);
    EXPECT_EQ(elementsOf(taken), buffer);
    EXPECT_EQ(stackValue.Datatype, 0);
    EXPECT_TRUE(taken == reference);
    UaVariant adopted;
    // A shallow copy: for a moment handed and taken name the same buffer. releaseRaw must follow
    // before adoptRaw passes the buffer on, or two variants would free it.
    OpcUa_Variant handed = *static_cast<const OpcUa_Variant*>(taken);
    taken.releaseRaw();
    EXPECT_TRUE(taken.isNullValue());
    adopted.adoptRaw(handed);
    EXPECT_EQ(elementsOf(adopted), buffer);

    // From a pointer to a stack variant: a deep copy, not a Boolean.
    UaVariant fromPointer(static_cast<const OpcUa_Variant*>(adopted));
    EXPECT_TRUE(fromPointer == reference);
    EXPECT_NE(elementsOf(fromPointer), buffer);
    EXPECT_TRUE(UaVariant(static_cast<const OpcUa_Variant*>(nullptr)).isNullValue());

    UaVariant movedTo(std::move(adopted));
    // The moved-from variant is empty, so its destructor does not free the buffer that movedTo now
    // holds.
    EXPECT_TRUE(adopted.isNullValue());
    EXPECT_EQ(elementsOf(movedTo), buffer);
}

TEST(UaVariantStorage, DataValueHandOver)
{
    UaDataValue only;
    UaVariant value(7);
    only.assignValue(value, false, false);
    only.assignStatusCode(0x40000000u);
    UaVariant v;
    // No other object uses this data value, so the hand-over may take its content; the source is
    // left with an empty value, as checked below.
    v.assignDataValue(only, true);
    ASSERT_EQ(v.builtInTypeId(), OpcUaType_DataValue);
    EXPECT_EQ(raw(v).Value.DataValue->StatusCode, 0x40000000u);
    EXPECT_EQ(raw(v).Value.DataValue->Value.Value.Int32, 7);
    EXPECT_TRUE(UaVariant(*only.value()).isNullValue());

    UaDataValue first;
    first.assignValue(value, false, false);
    // A second data value made from the first. Handing over the first must then leave the value 7
    // in both of them.
    UaDataValue second(first);
    v.assignDataValue(first, true);
    EXPECT_EQ(raw(v).Value.DataValue->Value.Value.Int32, 7);
    EXPECT_TRUE(UaVariant(*first.value()) == UaVariant(7));
    EXPECT_TRUE(UaVariant(*second.value()) == UaVariant(7));
}

TEST(UaVariantStorage, DataTypeIds)
{
    EXPECT_TRUE(UaVariant(5).dataTypeId() == UaNodeId(6, 0));
    // An array reports the type of its elements: LocalizedText is built-in type 21, and that
    // number is also its node id in namespace 0.
    EXPECT_TRUE(makeArray(OpcUaType_LocalizedText, 2).dataTypeId() == UaNodeId(21, 0));
    EXPECT_TRUE(UaVariant().dataTypeId() == UaNodeId());
    // A binary body: no known type, but its encoding id.
    UaVariant body = makeScalar(OpcUaType_ExtensionObject, 1);
    EXPECT_TRUE(body.dataTypeId() == UaNodeId());
    EXPECT_TRUE(body.encodingTypeId() == UaNodeId(5001, 4));
    // The id is that of the first element: the matrix counts from 0, which gives 5000, while the
    // scalar above was made with 1 and gives 5001.
    EXPECT_TRUE(makeMatrix(OpcUaType_ExtensionObject, 1, 2).encodingTypeId() == UaNodeId(5000, 4));
    EXPECT_TRUE(UaVariant(5).encodingTypeId() == UaNodeId());
}

TEST(UaVariantStorage, DataTypeIdOfDecodedBodies)
{
    // A decoded standard body: its type's DataType in namespace 0.
    OpcUa_ExtensionObject range;
    OpcUa_ExtensionObject_Initialize(&range);
    OpcUa_Void* body = nullptr;
    // Allocates the decoded Range and attaches it to the extension object. The body pointer only
    // lends access; clearing the extension object frees it.
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_Range_EncodeableType, &range, &body), 0u);
    static_cast<OpcUa_Range*>(body)->High = 10.0;
    UaVariant v;
    // Copies the object because of the final false, so range still owns its body and has to be
    // cleared at the end.
    v.assignRawArray(OpcUaType_ExtensionObject, 1, &range, false);
    EXPECT_TRUE(v.dataTypeId() == UaNodeId(OpcUa_Range_EncodeableType.TypeId, 0));
    EXPECT_TRUE(v.encodingTypeId() == UaNodeId());
    UaVariant scalar = v.arrayElement(0);
    EXPECT_TRUE(scalar.dataTypeId() == UaNodeId(OpcUa_Range_EncodeableType.TypeId, 0));
    // The copy owns its own decoded body.
    EXPECT_NE(raw(scalar).Value.ExtensionObject->Body.EncodeableObject.Object, body);
    EXPECT_TRUE(scalar == v.arrayElement(0));
    // Changes the body inside the array only. The scalar taken out earlier must keep its 10.0, and
    // a fresh element must now differ from it.
    static_cast<OpcUa_Range*>(raw(v).Value.Array.Value.ExtensionObjectArray[0].Body.EncodeableObject.Object)->High = 11.0;
    EXPECT_FALSE(scalar == v.arrayElement(0));
    EXPECT_EQ(static_cast<OpcUa_Range*>(raw(scalar).Value.ExtensionObject->Body.EncodeableObject.Object)->High, 10.0);
    OpcUa_ExtensionObject_Clear(&range);

    // A type of another namespace: its DataType id in the namespace of the object's type id.
    static OpcUa_EncodeableType foreign = OpcUa_Range_EncodeableType;
    // Edits a copy of the Range description, so the global one stays as it is. The copy is static
    // because extension objects refer to their type by pointer.
    foreign.TypeId = 42;
    foreign.NamespaceUri = const_cast<char*>("urn:example:types");
    OpcUa_ExtensionObject object;
    OpcUa_ExtensionObject_Initialize(&object);
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&foreign, &object, &body), 0u);
    // The type description knows only a namespace URI, so the index must come from the object: 42
    // from the type and 3 from here give the expected id.
    object.TypeId.NodeId.NamespaceIndex = 3;
    UaVariant own;
    own.assignRawArray(OpcUaType_ExtensionObject, 1, &object, false);
    EXPECT_TRUE(own.arrayElement(0).dataTypeId() == UaNodeId(42, 3));
    EXPECT_TRUE(own.dataTypeId() == UaNodeId(42, 3));
    OpcUa_ExtensionObject_Clear(&object);
}

TEST(UaVariantStorage, DefaultValues)
{
    // The second argument is a value rank: -1 is a scalar, -3 a scalar or one dimension, and a
    // positive number the count of dimensions. For -3 the result is a scalar.
    UaVariant status = UaVariant::defaultValue(OpcUaType_StatusCode, -1);
    EXPECT_TRUE(status == [] { UaVariant v; v.assignStatusCode(0); return v; }());
    UaVariant xml = UaVariant::defaultValue(OpcUaType_XmlElement, -1);
    EXPECT_EQ(xml.builtInTypeId(), OpcUaType_XmlElement);
    EXPECT_FALSE(xml.isArray());
    EXPECT_TRUE(UaVariant::defaultValue(OpcUaType_Boolean, -1) == boolValue(false));
    EXPECT_TRUE(UaVariant::defaultValue(OpcUaType_Float, -3) == floatValue(0));
    EXPECT_TRUE(UaVariant::defaultValue(OpcUaType_String, -1) == text(""));
    UaVariant guid = UaVariant::defaultValue(OpcUaType_Guid, -1);
    ASSERT_NE(raw(guid).Value.Guid, nullptr);
    EXPECT_TRUE(OpcUa_Guid_IsNull(raw(guid).Value.Guid));
    for (OpcUa_Byte type : {OpcUaType_NodeId, OpcUaType_ExpandedNodeId, OpcUaType_QualifiedName,
                            OpcUaType_LocalizedText, OpcUaType_ExtensionObject, OpcUaType_DataValue})
    {
        UaVariant v = UaVariant::defaultValue(static_cast<OpcUa_BuiltInType>(type), -1);
        EXPECT_EQ(v.builtInTypeId(), type);
        // These types are stored through a pointer, and all pointers share the same place in the
        // union, so reading the Guid member shows for each of them that an object was allocated.
        EXPECT_NE(raw(v).Value.Guid, nullptr);
    }
    EXPECT_TRUE(UaVariant::defaultValue(OpcUaType_Variant, -1).isNullValue());
    EXPECT_TRUE(UaVariant::defaultValue(OpcUaType_Null, 1).isNullValue());

    UaVariant doubles = UaVariant::defaultValue(OpcUaType_Double, 1);
    EXPECT_EQ(doubles.builtInTypeId(), OpcUaType_Double);
    // Rank 1 gives an empty array that keeps its element type, with count 0 and not the -1 of a
    // null array.
    EXPECT_EQ(doubles.arrayElementCount(), 0);
    UaVariant cube = UaVariant::defaultValue(OpcUaType_Int32, 3);
    ASSERT_TRUE(cube.isMatrix());
    ASSERT_EQ(raw(cube).Value.Matrix.NoOfDimensions, 3);
    for (int i = 0; i < 3; ++i)
    {
        // Rank 3 gives three lengths of 0, the form that the matrix check accepts for zero
        // elements, and therefore no buffer.
        EXPECT_EQ(raw(cube).Value.Matrix.Dimensions[i], 0);
    }
    EXPECT_EQ(elementsOf(cube), nullptr);
    EXPECT_TRUE(UaVariant(cube) == cube);
}
