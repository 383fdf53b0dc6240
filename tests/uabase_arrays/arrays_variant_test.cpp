// Typed arrays to and from stack variants: the built-in element form, the structure arrays read
// from ExtensionObject arrays, and copyToVariant.
#include <gtest/gtest.h>

#include <cstring>

#include <uabase/uaarraytemplates.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include "arrays_test_util.h"

using at::ElementKind;

namespace {

const OpcUa_Variant& raw(const UaVariant& v) { return *static_cast<const OpcUa_Variant*>(v); }

// A one-dimensional variant array of `count` filled elements.
UaVariant filledArray(const ElementKind& kind, OpcUa_UInt32 count, uint32_t seed)
{
    UaVariant v;
    void* buffer = at::newFilledBuffer(kind, count, seed);
    EXPECT_EQ(OpcUa_Good, v.assignRawArray(static_cast<OpcUa_BuiltInType>(kind.builtIn), count, buffer, true));
    return v;
}

// ---------------------------------------------------------------------------------- built-in form

template <class A>
void builtInFromVariant(OpcUa_BuiltInType type)
{
    const ElementKind kind = at::builtInKind(type);
    typedef typename A::ElementType T;

    // Copy: the array gets its own buffer with equal elements.
    UaVariant source = filledArray(kind, 3, 7);
    const T* elements = static_cast<const T*>(raw(source).Value.Array.Value.Array);
    A a;
    ASSERT_EQ(OpcUa_Good, a.copyFromVariant(raw(source)));
    ASSERT_EQ(3u, a.length());
    EXPECT_NE(elements, a.rawData());
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(at::sameElement(kind, &a[i], &elements[i]));
    }
    A b;
    ASSERT_EQ(OpcUa_Good, b.copyFromVariant(source)); // through the UaVariant
    EXPECT_TRUE(a == b);

    // Take-over: the array holds the variant's own buffer, which the caller then forgets.
    ASSERT_EQ(OpcUa_Good, b.copyFromVariant(raw(source), OpcUa_True));
    EXPECT_EQ(elements, b.rawData());
    EXPECT_TRUE(a == b);
    source.releaseRaw();

    // Anything but a one-dimensional array of the element type is refused and leaves the array
    // as it was: the caller's elements are not lost.
    const A kept = a;
    UaVariant int32s = filledArray(at::builtInKind(OpcUaType_Int32), 2, 1);
    EXPECT_EQ(OpcUa_BadTypeMismatch, a.copyFromVariant(raw(int32s)));
    EXPECT_TRUE(a == kept);
    UaVariant scalar;
    scalar.assignStatusCode(0);
    OpcUa_Variant forged = raw(scalar);
    forged.Datatype = static_cast<OpcUa_Byte>(type); // a scalar of the type (its value unused)
    EXPECT_EQ(OpcUa_BadTypeMismatch, a.copyFromVariant(forged, OpcUa_True));
    EXPECT_TRUE(a == kept);
    UaVariant matrix;
    A elementsForMatrix;
    elementsForMatrix.copyFromVariant(raw(filledArray(kind, 2, 5)));
    ASSERT_EQ(OpcUa_Good, matrix.assignRawMatrix(type, 2, elementsForMatrix.rawData(), 1,
                                                 std::vector<OpcUa_Int32>{2}.data(), false));
    EXPECT_EQ(OpcUa_BadTypeMismatch, a.copyFromVariant(raw(matrix)));
    EXPECT_TRUE(a == kept);

    // Untrusted shapes: a negative length is the null array (Good, empty); a count without a
    // buffer is refused, not passed off as an empty success.
    OpcUa_Variant hostile;
    OpcUa_Variant_Initialize(&hostile);
    hostile.Datatype = static_cast<OpcUa_Byte>(type);
    hostile.ArrayType = OpcUa_VariantArrayType_Array;
    hostile.Value.Array.Length = -1;
    EXPECT_EQ(OpcUa_Good, a.copyFromVariant(hostile));
    EXPECT_EQ(0u, a.length());
    hostile.Value.Array.Length = 5;
    a.copyFromVariant(raw(filledArray(kind, 2, 3)));
    const A two = a;
    EXPECT_EQ(OpcUa_BadTypeMismatch, a.copyFromVariant(hostile));
    EXPECT_TRUE(a == two);
    EXPECT_EQ(OpcUa_BadTypeMismatch, a.copyFromVariant(hostile, OpcUa_True));
    EXPECT_TRUE(a == two);

    // Without memory the copy is reported, not passed off as an empty success; the array keeps
    // what it held.
    UaVariant again = filledArray(kind, 3, 9);
    {
        at::AllocationFailure failure(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, a.copyFromVariant(raw(again)));
    }
    EXPECT_TRUE(a == two);
}

TEST(TypedArraysFromVariants, ByteStringArray) { builtInFromVariant<UaByteStringArray>(OpcUaType_ByteString); }
TEST(TypedArraysFromVariants, DateTimeArray) { builtInFromVariant<UaDateTimeArray>(OpcUaType_DateTime); }
TEST(TypedArraysFromVariants, NodeIdArray) { builtInFromVariant<UaNodeIdArray>(OpcUaType_NodeId); }

TEST(TypedArraysFromVariants, ScalarNodeIdIsATypeMismatch)
{
    UaVariant v(UaNodeId(85, 0));
    UaNodeIdArray a;
    a.allocate(2);
    EXPECT_EQ(OpcUa_BadTypeMismatch, a.copyFromVariant(v));
    EXPECT_EQ(2u, a.length());
}

// ---------------------------------------------------------------------------------- copyToVariant

TEST(TypedArraysToVariants, NodeIdArrayCopiesAndKeepsItsContent)
{
    const ElementKind kind = at::builtInKind(OpcUaType_NodeId);
    UaNodeIdArray ids;
    ids.adoptRaw(static_cast<OpcUa_Int32>(4), static_cast<OpcUa_NodeId*>(at::newFilledBuffer(kind, 4, 11)));
    const UaNodeIdArray before(ids);

    UaVariant target("previous content"); // cleared first
    OpcUa_Variant& v = const_cast<OpcUa_Variant&>(raw(target));
    ASSERT_EQ(OpcUa_Good, ids.copyToVariant(v));
    EXPECT_EQ(OpcUaType_NodeId, v.Datatype);
    EXPECT_EQ(OpcUa_VariantArrayType_Array, v.ArrayType);
    ASSERT_EQ(4, v.Value.Array.Length);
    EXPECT_NE(ids.rawData(), v.Value.Array.Value.NodeIdArray);
    EXPECT_TRUE(ids == before);

    UaNodeIdArray back;
    ASSERT_EQ(OpcUa_Good, back.copyFromVariant(target));
    EXPECT_TRUE(back == ids);

    // An empty array gives a NodeId array of length 0.
    UaNodeIdArray empty;
    ASSERT_EQ(OpcUa_Good, empty.copyToVariant(v));
    EXPECT_EQ(OpcUaType_NodeId, v.Datatype);
    EXPECT_EQ(OpcUa_VariantArrayType_Array, v.ArrayType);
    EXPECT_EQ(0, v.Value.Array.Length);
    EXPECT_EQ(nullptr, v.Value.Array.Value.Array);

    // Without memory: reported, and the target is the empty variant (safe to clear).
    {
        at::AllocationFailure failure(1);
        EXPECT_EQ(OpcUa_BadOutOfMemory, ids.copyToVariant(v));
    }
    EXPECT_TRUE(target.isNullValue());
    EXPECT_TRUE(ids == before);
}

TEST(TypedArraysToVariants, UInt32ArrayTakeOverOrCopy)
{
    UaUInt32Array values;
    values.allocate(3);
    values[0] = 1;
    values[1] = 4000000000u;
    values[2] = 7;

    UaVariant copy;
    ASSERT_EQ(OpcUa_Good, values.copyToVariant(const_cast<OpcUa_Variant&>(raw(copy)), OpcUa_False));
    ASSERT_EQ(3u, values.length());
    UaUInt32Array fromCopy;
    ASSERT_EQ(OpcUa_Good, copy.convertToUInt32Array(fromCopy));
    EXPECT_TRUE(fromCopy == values);

    const OpcUa_UInt32* buffer = values.rawData();
    UaVariant moved;
    ASSERT_EQ(OpcUa_Good, values.copyToVariant(const_cast<OpcUa_Variant&>(raw(moved)), OpcUa_True));
    EXPECT_EQ(0u, values.length());
    EXPECT_EQ(nullptr, values.rawData());
    EXPECT_EQ(buffer, raw(moved).Value.Array.Value.UInt32Array);
    EXPECT_EQ(3, raw(moved).Value.Array.Length);
    EXPECT_EQ(4000000000u, raw(moved).Value.Array.Value.UInt32Array[1]);

    // An adopted buffer with no elements does not end up in the variant.
    UaUInt32Array none;
    none.adoptRaw(static_cast<OpcUa_Int32>(0), static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(4)));
    ASSERT_EQ(OpcUa_Good, none.copyToVariant(const_cast<OpcUa_Variant&>(raw(moved)), OpcUa_True));
    EXPECT_EQ(0, raw(moved).Value.Array.Length);
    EXPECT_EQ(nullptr, raw(moved).Value.Array.Value.Array);
}

// ---------------------------------------------------------------------------------- structures from ExtensionObject arrays

// An ExtensionObject array variant of `count` decoded, filled bodies of the type.
UaVariant bodies(OpcUa_EncodeableType* type, OpcUa_Int32 count, uint32_t seed)
{
    OpcUa_ExtensionObject* elements =
        static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_ExtensionObject)));
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        OpcUa_ExtensionObject_Initialize(&elements[i]);
        void* body = nullptr;
        EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(type, &elements[i], &body));
        typetest::Filler(seed + i).fillStructure(type, body);
    }
    UaVariant v;
    EXPECT_EQ(OpcUa_Good, v.assignRawArray(OpcUaType_ExtensionObject, count, elements, true));
    return v;
}

OpcUa_ExtensionObject* objects(const UaVariant& v) { return raw(v).Value.Array.Value.ExtensionObjectArray; }

// Turns element `index` into its binary encoding.
void encodeElement(UaVariant& v, OpcUa_Int32 index)
{
    UaExtensionObjectValue element;
    element.adoptRaw(&objects(v)[index]);
    ASSERT_EQ(OpcUa_Good, element.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).statusCode());
    std::memcpy(&objects(v)[index], static_cast<OpcUa_ExtensionObject*>(element), sizeof(OpcUa_ExtensionObject));
    element.forgetContent();
}

template <class A>
void structuresFromVariant(OpcUa_EncodeableType* type, OpcUa_EncodeableType* otherType)
{
    const ElementKind kind = at::structureKind(type);

    // Copy.
    UaVariant source = bodies(type, 3, 21);
    const UaVariant reference(source);
    A a;
    ASSERT_EQ(OpcUa_Good, a.copyFromVariant(raw(source), OpcUa_False));
    ASSERT_EQ(3u, a.length());
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(at::sameElement(kind, &a[i], objects(source)[i].Body.EncodeableObject.Object));
    }
    EXPECT_TRUE(source == reference);
    A viaVariant;
    ASSERT_EQ(OpcUa_Good, viaVariant.copyFromVariant(source));
    EXPECT_TRUE(viaVariant == a);

    // Take-over: the bodies move, the source keeps empty bodies and is cleared as usual.
    A moved;
    ASSERT_EQ(OpcUa_Good, moved.copyFromVariant(source, OpcUa_True));
    EXPECT_TRUE(moved == a);
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, objects(source)[i].Encoding);
        EXPECT_TRUE(at::isInitialised(kind, objects(source)[i].Body.EncodeableObject.Object));
    }

    // The third body still binary: refused, the array as it was (a failed read loses nothing of
    // the caller's), and with take-over the first two source bodies are left as they were.
    UaVariant mixed = bodies(type, 3, 31);
    encodeElement(mixed, 2);
    const UaVariant mixedBefore(mixed);
    A b;
    ASSERT_EQ(OpcUa_Good, b.copyFromVariant(raw(bodies(type, 1, 81)), OpcUa_False));
    const A kept = b;
    EXPECT_EQ(OpcUa_BadTypeMismatch, b.copyFromVariant(raw(mixed), OpcUa_True));
    EXPECT_TRUE(b == kept);
    EXPECT_TRUE(mixed == mixedBefore);
    EXPECT_EQ(OpcUa_BadTypeMismatch, b.copyFromVariant(raw(mixed), OpcUa_False));
    EXPECT_TRUE(mixed == mixedBefore);

    // A body of another type.
    UaVariant other = bodies(type, 2, 41);
    {
        OpcUa_ExtensionObject& second = objects(other)[1];
        void* body = nullptr;
        OpcUa_EncodeableObject_CreateExtension(otherType, &second, &body);
    }
    EXPECT_EQ(OpcUa_BadTypeMismatch, b.copyFromVariant(raw(other), OpcUa_True));
    EXPECT_TRUE(b == kept);

    // The right DataType id in another namespace.
    UaVariant foreign = bodies(type, 2, 51);
    OpcUa_EncodeableType foreignType = *type;
    foreignType.NamespaceUri = const_cast<OpcUa_StringA>("urn:kestrova:test:types");
    objects(foreign)[1].Body.EncodeableObject.Type = &foreignType;
    EXPECT_EQ(OpcUa_BadTypeMismatch, b.copyFromVariant(raw(foreign), OpcUa_True));
    objects(foreign)[1].Body.EncodeableObject.Type = type;

    // A decoded element without a body object.
    UaVariant missing = bodies(type, 2, 61);
    void* body = objects(missing)[0].Body.EncodeableObject.Object;
    objects(missing)[0].Body.EncodeableObject.Object = nullptr;
    EXPECT_EQ(OpcUa_BadTypeMismatch, b.copyFromVariant(raw(missing), OpcUa_True));
    objects(missing)[0].Body.EncodeableObject.Object = body;

    // Empty arrays are accepted; other variants are not.
    UaVariant none;
    ASSERT_EQ(OpcUa_Good, none.assignRawArray(OpcUaType_ExtensionObject, 0, nullptr, false));
    b.allocate(2);
    EXPECT_EQ(OpcUa_Good, b.copyFromVariant(none));
    EXPECT_EQ(0u, b.length());
    OpcUa_Variant hostile = raw(none);
    hostile.Value.Array.Length = 4; // a count without a buffer: refused
    b = kept;
    EXPECT_EQ(OpcUa_BadTypeMismatch, b.copyFromVariant(hostile, OpcUa_True));
    EXPECT_TRUE(b == kept);
    EXPECT_EQ(OpcUa_BadTypeMismatch, b.copyFromVariant(hostile, OpcUa_False));
    EXPECT_TRUE(b == kept);
    UaExtensionObjectValue single(objects(reference)[0]);
    UaVariant scalar;
    scalar.assignExtensionObject(single);
    EXPECT_EQ(OpcUa_BadTypeMismatch, b.copyFromVariant(scalar));
    EXPECT_EQ(OpcUa_BadTypeMismatch, b.copyFromVariant(UaVariant(OpcUa_Int32(5))));
    EXPECT_TRUE(b == kept);

    // Without memory: reported, the source untouched.
    UaVariant full = bodies(type, 3, 71);
    const UaVariant fullBefore(full);
    {
        at::AllocationFailure failure(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, b.copyFromVariant(raw(full), OpcUa_True));
    }
    EXPECT_TRUE(b == kept);
    EXPECT_TRUE(full == fullBefore);
}

TEST(StructureArraysFromVariants, ApplicationDescriptions)
{
    structuresFromVariant<UaApplicationDescriptions>(&OpcUa_ApplicationDescription_EncodeableType,
                                                     &OpcUa_Argument_EncodeableType);
}

TEST(StructureArraysFromVariants, Arguments)
{
    structuresFromVariant<UaArguments>(&OpcUa_Argument_EncodeableType, &OpcUa_EnumValueType_EncodeableType);
}

TEST(StructureArraysFromVariants, EnumValueTypes)
{
    structuresFromVariant<UaEnumValueTypes>(&OpcUa_EnumValueType_EncodeableType, &OpcUa_ServerOnNetwork_EncodeableType);
}

TEST(StructureArraysFromVariants, ServerOnNetworks)
{
    structuresFromVariant<UaServerOnNetworks>(&OpcUa_ServerOnNetwork_EncodeableType,
                                              &OpcUa_ApplicationDescription_EncodeableType);
}

} // namespace

// element() reads arrays and matrices alike; assignElements() builds them back: a round trip keeps
// every element, for inline, string, pointer and Variant element types.
TEST(VariantElements, ArraysAndMatricesRoundTripThroughElements)
{
    struct Case {
        const char* name;
        OpcUa_BuiltInType type;
        std::vector<UaVariant> elements;
    };
    auto int32 = [](OpcUa_Int32 v) { UaVariant x; x.assignInt32(v); return x; };
    auto text = [](const char* v) { UaVariant x; x.assignString(UaString(v)); return x; };
    auto node = [](OpcUa_UInt32 v) { UaVariant x; x.assignNodeId(UaNodeId(v, 2)); return x; };
    UaVariant nested;
    nested.assignElements(OpcUaType_Int32, {int32(7), int32(8)});
    const std::vector<Case> cases{
        {"Int32", OpcUaType_Int32, {int32(1), int32(-2), int32(3), int32(4), int32(5), int32(6)}},
        {"String", OpcUaType_String, {text("a"), text(""), text("ccc"), text("d"), text("e"), text("f")}},
        {"NodeId", OpcUaType_NodeId, {node(1), node(2), node(3), node(4), node(5), node(6)}},
        {"Variant", OpcUaType_Variant, {int32(1), text("x"), nested, node(9), UaVariant(), int32(6)}},
    };
    UaInt32Array dimensions;
    dimensions.allocate(2);
    dimensions[0] = 2;
    dimensions[1] = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool matrix : {false, true}) {
            UaVariant value;
            ASSERT_EQ(value.assignElements(c.type, c.elements, matrix ? &dimensions : nullptr), OpcUa_Good);
            EXPECT_EQ(value.isMatrix(), matrix);
            EXPECT_EQ(value.isArray(), !matrix);
            for (OpcUa_UInt32 i = 0; i < c.elements.size(); ++i)
                EXPECT_TRUE(value.element(i) == c.elements[i]) << "element " << i;
            EXPECT_TRUE(value.element(OpcUa_UInt32(c.elements.size())).isNullValue());
        }
    }
    // A variant of the Variant array keeps its own shape.
    UaVariant outer;
    outer.assignElements(OpcUaType_Variant, {nested});
    EXPECT_TRUE(outer.element(0).isArray());
    EXPECT_TRUE(outer.element(0).element(1) == int32(8));
}

TEST(VariantElements, ElementsOfAnotherTypeLeaveTheDefaultAndBadTypesAreRefused)
{
    UaVariant wrong;
    wrong.assignDouble(2.5);
    UaVariant good;
    good.assignInt32(4);
    UaVariant value;
    ASSERT_EQ(value.assignElements(OpcUaType_Int32, {good, wrong}), OpcUa_Good);
    OpcUa_Int32 second = -1;
    EXPECT_EQ(value.element(1).convertToInt32(second), OpcUa_Good);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(value.assignElements(OpcUaType_Null, {good}), OpcUa_BadInvalidArgument);
    EXPECT_EQ(value.assignElements(OpcUa_BuiltInType(26), {good}), OpcUa_BadInvalidArgument);
    UaVariant scalar;
    scalar.assignInt32(1);
    EXPECT_TRUE(scalar.element(0).isNullValue());
}
