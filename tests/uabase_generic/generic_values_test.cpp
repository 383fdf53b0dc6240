// Structure and union values: defaults, field access, sharing, ExtensionObjects; and the per-field
// codec's checks of field data against fields.
#include <gtest/gtest.h>

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <opcua_types.h>
#include <uabase/uadatavalue.h>
#include <uabase/uaextensionobject.h>
#include "generic_test_util.h"

using namespace gt;

namespace {

// Exposes the codec's protected operations.
class Probe : public UaGenericStructureValue
{
public:
    using UaAbstractGenericStructureValue::defaultFieldValue;
    using UaAbstractGenericStructureValue::isValidFieldValue;
    using UaAbstractGenericValue::decodeField;
    using UaAbstractGenericValue::encodeField;

    // The field written alone; the encoder's status in `status`.
    std::string write(const UaStructureField& field, const UaStructureFieldData& data, OpcUa_StatusCode& status) const
    {
        // The probe keeps the encoder local, so one call yields the bytes of one field and no
        // others. The buffer is detached whatever the status says, which lets a caller see how
        // much was written before a refusal.
        UaBinaryEncoder encoder;
        EXPECT_TRUE(encoder.open(0).isGood());
        status = encodeField(encoder, field, data);
        UaByteString bytes;
        encoder.detachBuffer(bytes);
        return toHex(bytes);
    }
};

// The static gives callers copies of one definition record. That identity matters:
// setGenericValueArray() takes an array made with inner() and refuses one whose definition has the
// same name, ids and fields but was built separately. Building the definition anew per call would
// break the array tests.
UaStructureDefinition inner()
{
    static const UaStructureDefinition d =
        structure("Inner", 7001, {field("N", OpcUaType_Int32), field("S", OpcUaType_String), field("D", OpcUaType_Double, true)});
    return d;
}

// As a union the fields are picked by a 1-based switch value: 1 is A, 2 is B, 3 is the nested
// structure C, and 0 means nothing is selected.
UaStructureDefinition choice()
{
    static const UaStructureDefinition d =
        structure("Choice", 7003, {field("A", OpcUaType_Int32), field("B", OpcUaType_String), structureField("C", inner())}, true);
    return d;
}

// The values are added as 7 and then 3, so the lowest one is not the first. A default of 3
// therefore shows that the value is picked by size and not by position.
UaEnumDefinition colours()
{
    UaEnumDefinition d;
    d.setName(UaString("Colour"));
    d.setDataTypeId(UaNodeId(7005, 2));
    for (int v : {7, 3})
    {
        UaEnumValue value;
        value.setName(UaString(v == 3 ? "Red" : "Blue"));
        value.setValue(v);
        d.addEnumValue(value);
    }
    return d;
}

// Optional A, B of Inner, Inner array, a union, an enumeration, an ExtensionObject of any type.
UaStructureDefinition outer()
{
    // The tests address these fields by index: 0 A, 1 B, 2 List, 3 Pick, 4 Colour, 5 Any, 6
    // Subtyped. Inserting or moving a field shifts those numbers throughout the file.
    static const UaStructureDefinition d = [] {
        UaStructureField colour;
        colour.setName(UaString("Colour"));
        colour.setEnumDefinition(colours());
        UaStructureField any;
        any.setName(UaString("Any"));
        any.setDataTypeId(UaNodeId(OpcUaType_ExtensionObject, 0), nullptr);
        UaStructureField subtyped = structureField("Subtyped", inner());
        // Allowing subtypes changes how the field is held: its default reads back as an
        // ExtensionObject without body, as for Any, and not as a filled Inner value as for B.
        subtyped.setAllowSubtypes(true);
        return structure("Outer", 7007,
                         {field("A", OpcUaType_Double, false, true), structureField("B", inner()), structureField("List", inner(), true),
                          structureField("Pick", choice()), colour, any, subtyped});
    }();
    return d;
}

// Sets N alone and leaves S as the empty string and D as an empty array. The binary body is thus
// twelve bytes: N, a string length of 0 and an array length of 0.
UaGenericStructureValue innerValue(OpcUa_Int32 n)
{
    UaGenericStructureValue v(inner());
    EXPECT_EQ(OpcUa_Good, v.setFieldValue(0, int32Variant(n)));
    return v;
}

// A failed conversion is recorded as a test failure but does not stop the caller, which then goes
// on with whatever the object holds.
UaExtensionObjectValue binaryObject(const UaAbstractGenericValue& value)
{
    UaExtensionObjectValue object;
    EXPECT_EQ(OpcUa_Good, value.toExtensionObject(object, OpcUa_ExtensionObjectEncoding_Binary));
    return object;
}

} // namespace

// Walks the fields of a fresh value in index order. A is optional and starts unset; the mandatory
// fields start filled, with nested structures built out to their own defaults.
TEST(GenericStructure, Defaults)
{
    const UaGenericStructureValue v(outer());
    ASSERT_EQ(7, v.fieldCount());
    OpcUa_StatusCode status = OpcUa_Good;
    // An unset optional field is told apart from a stored null by the status: the returned variant
    // is null and the status is BadNoData.
    EXPECT_TRUE(v.getFieldValue(0, &status).isNullValue());
    EXPECT_EQ(OpcUa_BadNoData, status);
    EXPECT_FALSE(v.hasFieldData(0));
    const UaGenericStructureValue b = v.getGenericValue(1, &status);
    EXPECT_EQ(OpcUa_Good, status);
    EXPECT_EQ(int32Variant(0), b.getFieldValue(0));
    EXPECT_EQ(stringVariant(""), b.getFieldValue(1));
    EXPECT_EQ(0, b.getFieldValue(2).arrayElementCount());
    EXPECT_EQ(0u, v.getGenericValueArray(2).length());
    EXPECT_EQ(0, v.getGenericUnion(3).getSwitchField());
    // The enumeration's lowest value; an ExtensionObject without body for the abstract types.
    EXPECT_EQ(int32Variant(3), v.getFieldValue(4));
    // Both fields accept more than one concrete type, so there is no single structure to build as
    // a default.
    for (int i : {5, 6})
    {
        UaExtensionObjectValue object;
        ASSERT_EQ(OpcUa_Good, v.getFieldValue(i).convertToExtensionObject(object));
        EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, object.encoding());
    }
    // The defaults encode, and decode back equal.
    OpcUa_StatusCode encoded = OpcUa_BadInternalError;
    // The status starts as a bad code, so the Good checked below must have been written by the
    // encoding itself.
    const std::string hex = encodeHex(v, &encoded);
    EXPECT_EQ(OpcUa_Good, encoded);
    // The target needs its definition before decoding, because the binary body carries no field
    // names or types.
    UaGenericStructureValue decoded(outer());
    EXPECT_EQ(OpcUa_Good, decodeHex(hex, decoded));
    EXPECT_EQ(v, decoded);

    // A union definition is refused; a value without definition has no fields.
    EXPECT_TRUE(UaGenericStructureValue(choice()).getDefinition().isEmptyDefinition());
    // Reading index 0 is already out of range here, and it is reported as a bad argument rather
    // than as missing data.
    UaGenericStructureValue none;
    none.getFieldValue(0, &status);
    EXPECT_EQ(OpcUa_BadInvalidArgument, status);
}

TEST(GenericStructure, SelfContainingDefinitionHasBoundedDefaults)
{
    // Loop { Next: Loop } (not optional) cannot be built out fully: the inner field stays empty.
    UaStructureDefinition loop = structure("Loop", 7009, {field("N", OpcUaType_Int32)});
    // The field is added in place after the definition was handed to structureField(), so the
    // nested definition is the same record and now contains itself. If the nested one were a
    // snapshot taken earlier, it would have N alone and Next could be built out, contrary to the
    // check below.
    loop.addFieldInPlace(structureField("Next", loop));
    const UaGenericStructureValue v(loop);
    EXPECT_TRUE(v.hasFieldData(0));
    EXPECT_FALSE(v.hasFieldData(1));
    // And a chain through another structure.
    UaStructureDefinition a = structure("A", 7011, {field("N", OpcUaType_Int32)});
    // The cycle here takes two steps, A to B to A. The default of A still gets its B filled, and
    // the build-out stops where B would need another A.
    UaStructureDefinition b = structure("B", 7013, {structureField("ToA", a)});
    a.addFieldInPlace(structureField("ToB", b));
    const UaGenericStructureValue va(a);
    EXPECT_TRUE(va.hasFieldData(1));
    EXPECT_FALSE(va.getGenericValue(1).hasFieldData(0));
}

// Runs one value through a sequence of writes, so later checks depend on earlier ones: field 0
// ends up unset and field 1 holds 42 when the array part begins.
TEST(GenericStructure, FieldAccess)
{
    UaGenericStructureValue v(outer());
    // There are seven fields, so 7 is the first index past the end.
    EXPECT_EQ(OpcUa_BadInvalidArgument, v.setFieldValue(7, doubleVariant(1)));
    EXPECT_EQ(OpcUa_BadInvalidArgument, v.setFieldValue(-1, doubleVariant(1)));
    EXPECT_EQ(OpcUa_BadTypeMismatch, v.setFieldValue(0, int32Variant(1)));
    // A Float would fit a Double without loss, yet it is refused like the Int32: values are
    // matched by built-in type and are not converted.
    UaVariant floatValue;
    floatValue.assignFloat(1.5f);
    EXPECT_EQ(OpcUa_BadTypeMismatch, v.setFieldValue(0, floatValue));
    EXPECT_EQ(OpcUa_Good, v.setFieldValue(0, doubleVariant(1.5)));
    EXPECT_EQ(doubleVariant(1.5), v.getFieldValue(0));
    // Unsetting is for optional fields. B is mandatory, so the call is refused and the field keeps
    // its data.
    EXPECT_EQ(OpcUa_BadInvalidArgument, v.unsetField(1));
    EXPECT_TRUE(v.hasFieldData(1));
    EXPECT_EQ(OpcUa_Good, v.unsetField(0));
    EXPECT_FALSE(v.hasFieldData(0));

    // A nested structure from its ExtensionObject, read back as one.
    EXPECT_EQ(OpcUa_Good, v.setFieldValue(1, [] {
                  UaVariant object;
                  innerValue(42).toVariant(object, 1);
                  return object;
              }()));
    EXPECT_EQ(int32Variant(42), v.getGenericValue(1).getFieldValue(0));
    UaExtensionObjectValue object;
    ASSERT_EQ(OpcUa_Good, v.getFieldValue(1).convertToExtensionObject(object));
    // The constructor takes the definition along with the object, as the body alone does not
    // describe its fields. Equality with a separately built innerValue(42) shows that the trip
    // through the ExtensionObject lost nothing.
    EXPECT_EQ(innerValue(42), UaGenericStructureValue(object, inner()));
    // One of another type is refused; one of the type that does not decode reports its decode and
    // keeps the field.
    UaVariant wrongType;
    // The other type has no fields, so there is nothing in its body that could fail to decode. The
    // refusal comes from the type.
    UaGenericStructureValue(structure("Other", 7015, {})).toVariant(wrongType, 1);
    EXPECT_EQ(OpcUa_BadTypeMismatch, v.setFieldValue(1, wrongType));
    // The pointer refers to the object's own storage, so the body is swapped while the type id
    // stays that of Inner. The old bytes are cleared before the new ones are copied out, as
    // overwriting the byte string would lose its buffer. The new body has two bytes where the
    // Int32 N needs four, so decoding fails at the first field.
    OpcUa_ExtensionObject* raw = object;
    OpcUa_ByteString_Clear(&raw->Body.Binary);
    byteStringFromHex("0100").copyOut(&raw->Body.Binary);
    UaVariant broken;
    broken.assignExtensionObject(object);
    EXPECT_EQ(OpcUa_BadDecodingError, v.setFieldValue(1, broken));
    EXPECT_EQ(int32Variant(42), v.getGenericValue(1).getFieldValue(0));

    // Arrays of nested values must be of the field's own definition record.
    UaGenericStructureValues list(inner());
    // create() fills the elements with defaults: element 1 reads N as 0 although just element 0 is
    // assigned.
    list.create(3);
    list[0] = innerValue(1);
    EXPECT_EQ(int32Variant(0), list[1].getFieldValue(0));
    EXPECT_EQ(OpcUa_Good, v.setGenericValueArray(2, list));
    EXPECT_EQ(3u, v.getGenericValueArray(2).length());
    const UaStructureDefinition lookAlike =
        structure("Inner", 7001, {field("N", OpcUaType_Int32), field("S", OpcUaType_String), field("D", OpcUaType_Double, true)});
    // The refused array is empty, so the check looks at the array's definition and not at its
    // elements.
    EXPECT_EQ(OpcUa_BadTypeMismatch, v.setGenericValueArray(2, UaGenericStructureValues(lookAlike)));
    // Here the definition is the right one, but field 1 is a single structure and does not take an
    // array.
    EXPECT_EQ(OpcUa_BadTypeMismatch, v.setGenericValueArray(1, list));
    OpcUa_StatusCode status = OpcUa_Good;
    // Asking for a union where the field holds a structure is a type mismatch. Field 0 was unset
    // above and is a Double besides; there the missing data is what gets reported.
    v.getGenericUnion(1, &status);
    EXPECT_EQ(OpcUa_BadTypeMismatch, status);
    v.getGenericValue(0, &status);
    EXPECT_EQ(OpcUa_BadNoData, status);

    // The array as a variant, element by element.
    UaVariant array;
    // Joins two checks in one assertion: a null variant becomes BadInternalError, otherwise the
    // status of the call is compared. The condition is evaluated first, so status has been filled
    // by the time it is read.
    ASSERT_EQ(OpcUa_Good, v.getFieldValue(2, &status).isNullValue() ? OpcUa_BadInternalError : status);
    array = v.getFieldValue(2);
    EXPECT_EQ(3, array.arrayElementCount());
    UaExtensionObjectArray objects;
    ASSERT_EQ(OpcUa_Good, array.convertToExtensionObjectArray(objects));
    UaGenericStructureValues fromObjects(objects, inner());
    ASSERT_EQ(3u, fromObjects.length());
    EXPECT_EQ(list[0], fromObjects[0]);

    // An element that cannot be encoded: the whole conversion fails and the variant stays empty.
    list[1].setDefinition(inner(), false);
    // Starts with a value on purpose, so that the null found afterwards proves the array
    // conversion cleared it. The toVariant() of a single value behaves differently and leaves its
    // target as it was.
    UaVariant failed = int32Variant(1);
    EXPECT_EQ(OpcUa_BadInvalidState, list.toVariant(failed));
    EXPECT_TRUE(failed.isNullValue());
}

// Copies share one private record until one of them is written. The write to b has to detach it
// first; without that step a would read 2 as well.
TEST(GenericStructure, HandlesShareUntilChanged)
{
    UaGenericStructureValue a = innerValue(1);
    UaGenericStructureValue b = a;
    EXPECT_EQ(a.privateData(), b.privateData());
    EXPECT_EQ(OpcUa_Good, b.setFieldValue(0, int32Variant(2)));
    EXPECT_EQ(int32Variant(1), a.getFieldValue(0));
    EXPECT_EQ(int32Variant(2), b.getFieldValue(0));
    EXPECT_NE(a, b);
}

TEST(GenericStructure, ExtensionObjectsInAndOut)
{
    const UaGenericStructureValue value = innerValue(5);
    UaExtensionObjectValue object = binaryObject(value);
    UaGenericStructureValue target = innerValue(9);
    // A union definition is refused as an argument, whereas a structure definition that does not
    // match the object's type is a mismatch. Both leave the target with its old 9.
    EXPECT_EQ(OpcUa_BadInvalidArgument, target.setGenericValue(object, choice()));
    EXPECT_EQ(OpcUa_BadTypeMismatch, target.setGenericValue(object, outer()));
    EXPECT_EQ(int32Variant(9), target.getFieldValue(0));
    EXPECT_EQ(OpcUa_Good, target.setGenericValue(object, inner()));
    EXPECT_EQ(value, target);

    UaExtensionObjectValue xml = object;
    ((OpcUa_ExtensionObject*)xml)->Encoding = OpcUa_ExtensionObjectEncoding_Xml;
    EXPECT_EQ(OpcUa_BadNotSupported, target.setGenericValue(xml, inner()));
    EXPECT_EQ(OpcUa_BadNotSupported, target.setGenericValue(UaExtensionObjectValue(), inner()));

    // A decoder that cannot be opened: the status, and no value without fields left behind.
    OpcUa_Memory_SetFailureCountdown(0);
    const OpcUa_StatusCode status = target.setGenericValue(object, inner());
    OpcUa_Memory_SetFailureCountdown(-1);
    // Which bad code comes back is left open; what matters is that the failure is reported.
    EXPECT_TRUE(OpcUa_IsBad(status));
    // Unlike a type mismatch, this failure does not keep the old value: the target ends up without
    // a definition.
    EXPECT_TRUE(target.getDefinition().isEmptyDefinition());

    // A value with a definition but no fields is not encoded.
    UaGenericStructureValue unfilled;
    unfilled.setDefinition(inner(), false);
    OpcUa_StatusCode encoded = OpcUa_Good;
    encodeHex(unfilled, &encoded);
    EXPECT_EQ(OpcUa_BadInvalidState, encoded);
    // The output starts as a filled object, so an encoding of None after the failed call shows
    // that the old content was removed.
    UaExtensionObjectValue out = binaryObject(value);
    EXPECT_EQ(OpcUa_BadInvalidState, unfilled.toExtensionObject(out, 1));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, out.encoding());
    // The variant variant of the same failure keeps its target: the 3 is still there afterwards.
    UaVariant variant = int32Variant(3);
    EXPECT_EQ(OpcUa_BadInvalidState, unfilled.toVariant(variant, 1));
    EXPECT_EQ(int32Variant(3), variant);

    // Nested values that fail in the middle leave no ExtensionObject.
    UaGenericStructureValue holder(structure("Holder", 7017, {field("First", OpcUaType_Int32), structureField("In", inner())}));
    // Storing the unfilled value succeeds because its definition matches the field. The lack of
    // fields shows up when the holder is encoded.
    ASSERT_EQ(OpcUa_Good, holder.setGenericValue(1, unfilled));
    EXPECT_EQ(OpcUa_BadInvalidState, holder.toExtensionObject(out, 1));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, out.encoding());

    // Bodies of another encoding keep the definition without fields.
    const UaGenericStructureValue xmlBody(byteStringFromHex("00"), OpcUa_ExtensionObjectEncoding_Xml, inner());
    EXPECT_EQ(inner(), xmlBody.getDefinition());
    EXPECT_EQ(0, xmlBody.fieldCount());
}

TEST(GenericUnion, Selection)
{
    UaGenericUnionValue v(choice());
    EXPECT_TRUE(v.getSelectedField().isNull());
    // The union has three fields, so 3 is the highest switch value and 4 is refused. 0 is a valid
    // argument here, unlike -1, because it clears the selection.
    EXPECT_EQ(OpcUa_BadInvalidArgument, v.setValue(4, int32Variant(1)));
    EXPECT_EQ(OpcUa_BadInvalidArgument, v.setValue(-1, int32Variant(1)));
    // Switch value 2 is the String B. The refused write leaves the union selectable, and the next
    // line picks A with a value of the right type.
    EXPECT_EQ(OpcUa_BadTypeMismatch, v.setValue(2, int32Variant(1)));
    EXPECT_EQ(OpcUa_Good, v.setValue(1, int32Variant(1)));
    EXPECT_EQ(UaString("A"), v.getSelectedField().getName());
    OpcUa_StatusCode status = OpcUa_Good;
    // A is an Int32, so it cannot be returned as a structure. The caller gets a value without
    // definition together with the mismatch status.
    EXPECT_TRUE(v.getGenericValue(&status).getDefinition().isEmptyDefinition());
    EXPECT_EQ(OpcUa_BadTypeMismatch, status);

    // A nested structure as the selected field.
    UaGenericUnionValue copy = v;
    EXPECT_EQ(OpcUa_Good, copy.setGenericValue(3, innerValue(6)));
    EXPECT_EQ(1, v.getSwitchField());
    EXPECT_EQ(int32Variant(1), v.getValueAsVariant());
    EXPECT_EQ(innerValue(6), copy.getGenericValue(&status));
    EXPECT_EQ(OpcUa_Good, status);
    // Switch value 3 comes first, then the body of C without any length or type id: N as 6, the
    // empty S with length 0 and the empty D with length 0.
    EXPECT_EQ("03000000" "06000000" "00000000" "00000000", encodeHex(copy));

    // Switch value 0 deselects the field, so the string passed along has no field to match and is
    // dropped without an error.
    EXPECT_EQ(OpcUa_Good, copy.setValue(0, stringVariant("ignored")));
    EXPECT_EQ(0, copy.getSwitchField());
    EXPECT_TRUE(copy.getValueAsVariant().isNullValue());

    // Definitions: structure definitions are refused.
    EXPECT_TRUE(UaGenericUnionValue(inner()).getDefinition().isEmptyDefinition());
    const UaExtensionObjectValue object = binaryObject(v);
    // The object is a valid union body, so the refusal comes from the structure definition. The
    // union is left usable for the call that follows.
    EXPECT_EQ(OpcUa_BadInvalidArgument, copy.setGenericUnion(object, inner()));
    EXPECT_EQ(OpcUa_Good, copy.setGenericUnion(object, choice()));
    EXPECT_EQ(v, copy);
    EXPECT_EQ(0u, UaGenericUnionValues(inner()).length());
}

TEST(FieldCodec, ChecksAndWrites)
{
    // The probe has no definition of its own. The codec operations take the field as an argument,
    // so single fields can be tested without building a structure around them.
    const Probe probe;
    // The three option sets differ in storage: 32 bits, 16 bits, and a code of 7 that stands for
    // no storage type. The flags field uses the 32-bit set, so data made with either of the others
    // must be refused.
    const UaOptionSetDefinition words = optionSet("Words", 7021, UaOptionSetDefinition::BaseType_UInt32, 3);
    const UaOptionSetDefinition halfWords = optionSet("HalfWords", 7023, UaOptionSetDefinition::BaseType_UInt16, 3);
    const UaOptionSetDefinition oddCode = optionSet("Odd", 7025, 7, 3);
    UaStructureField flags = optionSetField("Flags", words);
    UaStructureField anyObject;
    anyObject.setName(UaString("Any"));
    anyObject.setDataTypeId(UaNodeId(OpcUaType_ExtensionObject, 0), nullptr);
    // Gets a name but no DataType, which gives it built-in type 0. Such a field is written as no
    // bytes and reads no bytes.
    UaStructureField nothing;
    nothing.setName(UaString("Nothing"));
    UaStructureField variants = field("Values", OpcUaType_Variant, true);

    UaDataValue dataValue;
    UaVariant extension;
    innerValue(1).toVariant(extension, 1);
    UaVariant int16Value;
    int16Value.assignInt16(3);
    UaInt16Array shorts;
    shorts.allocate(1);
    UaVariant int16Array;
    int16Array.assignInt16Array(shorts);
    UaInt32Array ints;
    // The two elements show up in the Variant array row as a count of 2 followed by type byte 06
    // and the value for each, with -1 written as ffffffff. The Int32 array is thus turned into
    // separate Variants while encoding.
    ints.allocate(2);
    ints[0] = 1;
    ints[1] = -1;
    UaVariant int32Array;
    int32Array.assignInt32Array(ints);
    UaVariant dataValueVariant;
    dataValueVariant.assignDataValue(dataValue);
    UaVariant mask;
    // The mask 5 is binary 101. It serves twice: wrapped in an option set value it is written as
    // 05000000, and as a plain integer it is refused for the same field.
    mask.assignUInt32(5);

    // In the refused rows the expected bytes are empty, so the check must come before the first
    // write. A null pointer in bytes skips the comparison, as in the ExtensionObject row, where
    // just the status counts. Missing data is normally an error, but a DiagnosticInfo without data
    // is written as the single mask byte 00.
    struct Case
    {
        const char* name;
        UaStructureField field;
        UaStructureFieldData data;
        OpcUa_StatusCode status;
        const char* bytes;
    } cases[] = {
        {"Int16 field, Int32 value", field("F", OpcUaType_Int16), UaStructureFieldData(int32Variant(3)), OpcUa_BadUnexpectedError, ""},
        {"Int16 field, Int16 array", field("F", OpcUaType_Int16), UaStructureFieldData(int16Array), OpcUa_BadUnexpectedError, ""},
        {"Int16 field", field("F", OpcUaType_Int16), UaStructureFieldData(int16Value), OpcUa_Good, "0300"},
        {"Structure field, DataValue", anyObject, UaStructureFieldData(dataValueVariant), OpcUa_BadUnexpectedError, ""},
        {"Structure field, ExtensionObject", anyObject, UaStructureFieldData(extension), OpcUa_Good, nullptr},
        {"concrete structure field, variant", structureField("S", inner()), UaStructureFieldData(extension), OpcUa_BadUnexpectedError, ""},
        {"option set, own code", flags, UaStructureFieldData(UaGenericOptionSetValue(mask, words)), OpcUa_Good, "05000000"},
        {"option set, other code", flags, UaStructureFieldData(UaGenericOptionSetValue(halfWords)), OpcUa_BadUnexpectedError, ""},
        {"option set, unknown code", flags, UaStructureFieldData(UaGenericOptionSetValue(oddCode)), OpcUa_BadUnexpectedError, ""},
        {"option set field, integer", flags, UaStructureFieldData(mask), OpcUa_BadUnexpectedError, ""},
        {"DiagnosticInfo, empty", field("D", OpcUaType_DiagnosticInfo), UaStructureFieldData(UaVariant()), OpcUa_Good, "00"},
        {"DiagnosticInfo, no data", field("D", OpcUaType_DiagnosticInfo), UaStructureFieldData(), OpcUa_Good, "00"},
        {"built-in type 0", nothing, UaStructureFieldData(UaVariant()), OpcUa_Good, ""},
        {"Variant array, Int32 array", variants, UaStructureFieldData(int32Array), OpcUa_Good,
         "02000000" "06" "01000000" "06" "ffffffff"},
        {"Variant array, scalar", variants, UaStructureFieldData(int32Variant(1)), OpcUa_BadUnexpectedError, ""},
        {"Int32 field, no data", field("F", OpcUaType_Int32), UaStructureFieldData(), OpcUa_BadUnexpectedError, ""},
    };
    // The row's name is added to the trace, so a failing expectation tells which case it belongs
    // to.
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpcUa_StatusCode status = OpcUa_Good;
        const std::string bytes = probe.write(c.field, c.data, status);
        EXPECT_EQ(c.status, status);
        if (c.bytes != nullptr)
        {
            EXPECT_EQ(c.bytes, bytes);
        }
    }

    // Decoding: an enumeration is an Int32, an integer option set becomes an option set value,
    // and a field without type reads nothing.
    UaStructureField colour;
    colour.setName(UaString("Colour"));
    colour.setEnumDefinition(colours());
    // Eight bytes for the reads below, which share one decoder and so depend on their order:
    // colour takes the 7, the field without type takes nothing, flags takes the 6, and the Int32
    // read after them finds no bytes left.
    UaByteString bytes = byteStringFromHex("07000000" "06000000");
    UaBinaryDecoder decoder;
    ASSERT_TRUE(decoder.open(bytes).isGood());
    OpcUa_StatusCode status = OpcUa_BadInternalError;
    UaStructureFieldData read = probe.decodeField(decoder, colour, status);
    EXPECT_EQ(OpcUa_Good, status);
    EXPECT_EQ(int32Variant(7), read.variant());
    // An arbitrary marker value. Finding it unchanged shows that decodeField() returns for a field
    // without type before it touches the status.
    status = 0x12345678;
    read = probe.decodeField(decoder, nothing, status);
    EXPECT_EQ(0x12345678u, status);
    EXPECT_TRUE(read.isEmpty());
    read = probe.decodeField(decoder, flags, status);
    EXPECT_EQ(OpcUa_Good, status);
    // The kind is asserted first because the accessor below is meant for data of this kind.
    ASSERT_EQ(FieldDataKind_GenericOptionSet, read.kind());
    // The 6 is binary 110, so bits 1 and 2 are set.
    EXPECT_TRUE(read.genericOptionSet().getBitValue(1));
    EXPECT_TRUE(read.genericOptionSet().getBitValue(2));
    // Past the end: no data, and the decoder's status.
    read = probe.decodeField(decoder, field("F", OpcUaType_Int32), status);
    EXPECT_EQ(OpcUa_BadDecodingError, status);
    EXPECT_TRUE(read.isEmpty());

    // Field checks of setters.
    EXPECT_TRUE(probe.isValidFieldValue(field("D", OpcUaType_Double), doubleVariant(1)));
    EXPECT_FALSE(probe.isValidFieldValue(field("D", OpcUaType_Double), int32Variant(1)));
    EXPECT_TRUE(probe.isValidFieldValue(structureField("L", inner(), true), [] {
        UaVariant empty;
        UaExtensionObjectArray none;
        empty.assignExtensionObjectArray(none);
        return empty;
    }()));
    EXPECT_TRUE(probe.isValidFieldValue(anyObject, extension));
    // The field is a scalar Variant, and a single Variant may itself hold an array.
    EXPECT_TRUE(probe.isValidFieldValue(field("V", OpcUaType_Variant), int32Array));
    // A decoded body of the field's type passes as well as its binary form.
    UaStructureField argument;
    argument.setName(UaString("Arg"));
    UaStructureDefinition argumentDefinition = structure("Argument", 296, {});
    // Replaces the encoding id set by the helper with the one the standard Argument type has in
    // namespace 0, so that the field and the decoded body below name the same type.
    argumentDefinition.setBinaryEncodingId(UaNodeId(298, 0));
    argument.setStructureDefinition(argumentDefinition);
    UaExtensionObjectValue decodedArgument;
    OpcUa_Void* body = nullptr;
    // Creates the body as a decoded Argument inside the object. The body pointer is merely an
    // output required by the call; the memory belongs to decodedArgument.
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&OpcUa_Argument_EncodeableType, decodedArgument, &body));
    UaVariant decodedVariant;
    decodedVariant.assignExtensionObject(decodedArgument);
    EXPECT_TRUE(probe.isValidFieldValue(argument, decodedVariant));

    EXPECT_EQ(0, probe.defaultFieldValue(field("A", OpcUaType_Boolean, true)).arrayElementCount());
    // The empty array keeps its element type, so it can be told from a null variant. A
    // DiagnosticInfo array has no such empty form as a default and comes back null.
    EXPECT_EQ(OpcUaType_Boolean, (int)probe.defaultFieldValue(field("A", OpcUaType_Boolean, true)).builtInTypeId());
    EXPECT_TRUE(probe.defaultFieldValue(field("A", OpcUaType_DiagnosticInfo, true)).isNullValue());
    EXPECT_TRUE(probe.defaultFieldValue(nothing).isNullValue());
}

namespace {

// A structure (or union) from a DataTypeDefinition record: Id Int32, Cells a Double matrix.
UaStructureDefinition withMatrix(const char* name, OpcUa_UInt32 id, bool isUnion)
{
    OpcUa_StructureDefinition record;
    OpcUa_StructureDefinition_Initialize(&record);
    record.StructureType = isUnion ? OpcUa_StructureType_Union : OpcUa_StructureType_Structure;
    record.BaseDataType.Identifier.Numeric = isUnion ? 12756 : 22;
    // The array comes from the stack's allocator because clearing the record below releases it,
    // together with the names copied into it. NoOfFields must match the allocation, as the
    // clearing walks that many entries.
    record.Fields = (OpcUa_StructureField*)OpcUa_Memory_Alloc(2 * sizeof(OpcUa_StructureField));
    record.NoOfFields = 2;
    const char* names[2] = {"Id", "Cells"};
    for (int i = 0; i < 2; ++i)
    {
        OpcUa_StructureField& f = record.Fields[i];
        // The allocated memory has no defined content, so the entry is initialised before its
        // name, type and rank are set.
        OpcUa_StructureField_Initialize(&f);
        OpcUa_String_AttachCopy(&f.Name, names[i]);
        f.DataType.Identifier.Numeric = i == 0 ? OpcUaType_Int32 : OpcUaType_Double;
        f.ValueRank = i == 0 ? -1 : 2;
    }
    UaStructureDefinition d(record, UaNodeId(id, 2));
    // The definition has been built from the record by now and must hold its own copies, since the
    // names are gone after this call.
    OpcUa_StructureDefinition_Clear(&record);
    d.setName(UaString(name));
    d.setBinaryEncodingId(UaNodeId(id + 1, 2));
    return d;
}

// Static for the same reason as inner(): the array and nested values built from grid() must carry
// the record that the fields of Plates and Pick refer to.
UaStructureDefinition grid()
{
    static const UaStructureDefinition d = withMatrix("Grid", 7101, false);
    return d;
}

} // namespace

// A definition whose layout the coders cannot follow is refused with its support status, for the
// value itself and wherever a value of it is nested; nothing is read past the refusal.
// DiagnosticInfo fields keep what was read: decoding and encoding again gives the same bytes,
// for a scalar with an inner record and for an array. An unset field is written empty.
TEST(GenericStructure, DiagnosticInfoFieldsKeepTheirContent)
{
    // The mask byte 71 in the bytes below is 40 + 20 + 10 + 01: inner record, inner status,
    // additional info and symbolic id. The inner record's 08 announces a locale. After comes last
    // so that a wrong length in either DiagnosticInfo field would shift it and spoil the
    // comparison.
    const UaStructureDefinition definition =
        structure("WithDiagnostics", 7040,
                  {field("One", OpcUaType_DiagnosticInfo), field("Many", OpcUaType_DiagnosticInfo, true),
                   field("After", OpcUaType_Int32)});
    // One: symbolic id 3, additional info "ab", inner status 0x80010000, inner record with
    // locale 2. Many: two records, the second empty. After: 7.
    const std::string hex = "71" "03000000" "02000000" "6162" "00000180" "08" "02000000"
                            "02000000" "01" "05000000" "00"
                            "07000000";
    UaGenericStructureValue value(definition);
    ASSERT_EQ(OpcUa_Good, decodeHex(hex, value));
    UaVariant one = value.getFieldValue(0);
    ASSERT_EQ(OpcUaType_DiagnosticInfo, (int)one.builtInTypeId());
    // The pointer leads into the storage of the variant, so the variant has to be a named object
    // that outlives the checks on the record.
    const OpcUa_DiagnosticInfo* record = ((const OpcUa_Variant*)one)->Value.DiagnosticInfo;
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(3, record->SymbolicId);
    EXPECT_EQ(0x80010000u, record->InnerStatusCode);
    ASSERT_NE(nullptr, record->InnerDiagnosticInfo);
    EXPECT_EQ(2, record->InnerDiagnosticInfo->Locale);
    EXPECT_EQ(2, value.getFieldValue(1).arrayElementCount());
    EXPECT_EQ(hex, encodeHex(value));

    UaGenericStructureValue copy(value);
    EXPECT_EQ(hex, encodeHex(copy));
    // One byte 00 for the empty scalar, then an array length of 0, then After with its default of
    // 0.
    UaGenericStructureValue unset(definition);
    EXPECT_EQ("00" "00000000" "00000000", encodeHex(unset));
}

TEST(GenericStructure, UnsupportedDefinitionsAreRefused)
{
    // These two assertions are the precondition of the whole test: without the unsupported status
    // the rows below would encode normally.
    ASSERT_EQ(OpcUa_BadNotSupported, grid().supportStatus());
    const UaStructureDefinition gridChoice = withMatrix("GridChoice", 7103, true);
    ASSERT_EQ(OpcUa_BadNotSupported, gridChoice.supportStatus());
    const UaStructureDefinition plate = structure("Plate", 7105, {field("Id", OpcUaType_Int32), structureField("Grid", grid())});
    const UaStructureDefinition plates =
        structure("Plates", 7107, {field("Id", OpcUaType_Int32), structureField("Grids", grid(), true)});
    const UaStructureDefinition pick =
        structure("Pick", 7109, {field("Id", OpcUaType_Int32), structureField("Grid", grid())}, true);
    // Another status set on a definition is the one reported.
    UaStructureDefinition marked = structure("Marked", 7111, {field("N", OpcUaType_Int32)});
    // The definition itself is an ordinary one that the coders could follow. The status alone
    // causes the refusal, and it is passed on unchanged.
    marked.setSupportStatusInPlace(OpcUa_BadDataTypeIdUnknown);

    // The list needs one element so that the nested layout would really be encoded. An empty list
    // is handled separately at the end.
    UaGenericStructureValues oneGrid(grid());
    oneGrid.create(1);
    UaGenericStructureValue platesWithOne(plates);
    ASSERT_EQ(OpcUa_Good, platesWithOne.setGenericValueArray(1, oneGrid));
    UaGenericUnionValue pickedGrid(pick);
    // Setting a value of an unsupported definition succeeds; the refusal happens in encoding and
    // decoding.
    ASSERT_EQ(OpcUa_Good, pickedGrid.setGenericValue(2, UaGenericStructureValue(grid())));

    UaGenericStructureValue gridValue(grid());
    UaGenericUnionValue gridChoiceValue(gridChoice);
    UaGenericStructureValue plateValue(plate);
    UaGenericStructureValue markedValue(marked);
    // The rows point at the values declared above through their common base, so structures and
    // unions run through the same loop. A value is encoded first and then used as the decoding
    // target, so its content may differ after its row.
    const struct
    {
        const char* name;
        UaAbstractGenericValue* value;  // encoded, then decoded into
        std::string bytes;              // a body that would decode if the layout were followed
        OpcUa_StatusCode status;
    } rows[] = {
        {"structure with a matrix field", &gridValue, "01000000" "00000000", OpcUa_BadNotSupported},
        {"union with a matrix field", &gridChoiceValue, "01000000" "05000000", OpcUa_BadNotSupported},
        {"nested structure", &plateValue, "07000000" "01000000" "00000000", OpcUa_BadNotSupported},
        {"array of nested structures", &platesWithOne, "07000000" "01000000" "01000000" "00000000", OpcUa_BadNotSupported},
        {"selected union field", &pickedGrid, "02000000" "01000000" "00000000", OpcUa_BadNotSupported},
        {"another status", &markedValue, "05000000", OpcUa_BadDataTypeIdUnknown},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        OpcUa_StatusCode status = OpcUa_Good;
        encodeHex(*row.value, &status);
        EXPECT_EQ(row.status, status);
        UaExtensionObjectValue object;
        EXPECT_EQ(row.status, row.value->toExtensionObject(object, OpcUa_ExtensionObjectEncoding_Binary));
        EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, object.encoding());
        OpcUa_UInt32 consumed = 0;
        EXPECT_EQ(row.status, decodeHex(row.bytes, *row.value, &consumed));
        // Decoding must stop before the end of the body. The bytes are long enough for the layout,
        // so running out of input cannot be the cause.
        EXPECT_LT(consumed, fromHex(row.bytes).size());
    }

    // An empty list of them is refused too: the field's definition is what counts.
    OpcUa_StatusCode status = OpcUa_Good;
    encodeHex(UaGenericStructureValue(plates), &status);
    EXPECT_EQ(OpcUa_BadNotSupported, status);
    UaGenericStructureValue emptyList(plates);
    EXPECT_EQ(OpcUa_BadNotSupported, decodeHex("07000000" "00000000", emptyList));
    // Another field of the union reads no byte of the refused layout.
    UaGenericUnionValue other(pick);
    // Switch value 1 selects Id, which reads as 5. The union's own definition is usable although
    // one of its fields is not, so the refusal depends on the selection.
    EXPECT_EQ(OpcUa_Good, decodeHex("01000000" "05000000", other));
    EXPECT_EQ(int32Variant(5), other.getValueAsVariant());
}

TEST(GenericStructure, OptionSetArrayFieldTakesOnlyElementsOfItsStorageType)
{
    // An array whose elements are not the option set's integers would be stored as values without
    // bits and written as zeros.
    const UaOptionSetDefinition words = optionSet("Words", 7031, UaOptionSetDefinition::BaseType_UInt32, 3);
    // The same option set array is put into a structure and into a union, because the two take
    // values through different setters.
    const UaStructureDefinition holder = structure("Holder", 7033, {optionSetField("Flags", words, true)});
    const UaStructureDefinition pick = structure("Pick", 7035, {optionSetField("Flags", words, true)}, true);

    UaUInt32Array integers;
    integers.allocate(2);
    integers[0] = 5;
    integers[1] = 2;
    UaVariant good;
    good.assignUInt32Array(integers);
    // 5 and 6 would fit a UInt32 as well, so the refusal is about the element type and not about
    // the range.
    UaInt32Array signedIntegers;
    signedIntegers.allocate(2);
    signedIntegers[0] = 5;
    signedIntegers[1] = 6;
    UaVariant wrong;
    wrong.assignInt32Array(signedIntegers);

    UaGenericStructureValue value(holder);
    ASSERT_EQ(OpcUa_Good, value.setFieldValue(0, good));
    // The earlier array must survive the refused write, which the comparison with good confirms.
    EXPECT_EQ(OpcUa_BadTypeMismatch, value.setFieldValue(0, wrong));
    OpcUa_StatusCode status = OpcUa_Good;
    UaVariant kept = value.getFieldValue(0, &status);
    EXPECT_EQ(OpcUa_Good, status);
    EXPECT_EQ(good, kept);

    UaGenericUnionValue choice(pick);
    // The union is still empty here, and a refused value must not select the field either. The
    // local name hides the choice() definition for the rest of the test.
    EXPECT_EQ(OpcUa_BadTypeMismatch, choice.setValue(1, wrong));
    EXPECT_EQ(0, choice.getSwitchField());
    EXPECT_EQ(OpcUa_Good, choice.setValue(1, good));
    EXPECT_EQ(1, choice.getSwitchField());
}
