// Edge cases of the generic values and the binary coders, one table per class, and the failure
// answers of their public operations: never Good with an empty or partial result.
#include <functional>

#include <gtest/gtest.h>

#include <opcua_statuscodes.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uastructurefielddata.h>
#include "generic_test_util.h"

using namespace gt;

namespace {
// One row of a table: a name for the failure output and the check itself. The checks capture
// definitions of their test by reference, which works because runCases() runs them before the test
// returns.
struct Case
{
    const char* name;
    std::function<void()> run;
};

// Runs the rows in order. A failed ASSERT inside a row returns from that row's function only, so
// the rows after it still run, and SCOPED_TRACE puts the row's name into each failure message.
void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// Makes a Variant holding an array of Byte. The option set tests use it as input that must be
// refused, both where a single value is expected and where the elements have the wrong integer
// type.
UaVariant byteArray(std::vector<OpcUa_Byte> bytes)
{
    UaByteBuffer buffer;
    buffer.resize((OpcUa_Int32)bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        buffer.data()[i] = bytes[i];
    }
    UaVariant v;
    v.assignByteArray(buffer);
    return v;
}

// Makes a Variant holding an array of UInt32, the form in which an array of UInt32-based option
// sets is passed to setVariant().
UaVariant uint32Array(std::vector<OpcUa_UInt32> values)
{
    UaUInt32Array a;
    a.allocate((OpcUa_UInt32)values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        a[(OpcUa_UInt32)i] = values[i];
    }
    UaVariant v;
    v.assignUInt32Array(a);
    return v;
}

// A name and number pair with two uses: for an option set the number is the bit index, for an
// enumeration it is the value itself.
UaEnumValue named(const char* name, int value)
{
    UaEnumValue v;
    v.setName(UaString(name));
    v.setValue(value);
    return v;
}
} // namespace

namespace {
// Builds an ExtensionObject by hand, so that tests can combine a type id, a body and an encoding
// that do not belong together. typeId is the id of the binary encoding in namespace 2, one above
// the data type id in these tests: type 8107 is coded as 8108.
UaExtensionObjectValue binaryObject(OpcUa_UInt32 typeId, const std::string& hex, int encoding = OpcUa_ExtensionObjectEncoding_Binary)
{
    UaExtensionObjectValue object;
    // The pointer leads to the structure inside object, so the assignments below fill the object
    // that is returned.
    OpcUa_ExtensionObject* raw = object;
    raw->Encoding = (OpcUa_ExtensionObjectEncoding)encoding;
    raw->TypeId.NodeId.NamespaceIndex = 2;
    raw->TypeId.NodeId.Identifier.Numeric = typeId;
    // Body is a union. The bytes go into the member that matches the encoding, because that is the
    // member a reader of the object will look at.
    if (encoding == OpcUa_ExtensionObjectEncoding_Xml)
    {
        byteStringFromHex(hex).copyOut(&raw->Body.Xml);
    }
    else
    {
        byteStringFromHex(hex).copyOut(&raw->Body.Binary);
    }
    return object;
}
} // namespace

// Covers both storage forms of an option set: a plain integer (Byte, UInt16, UInt32) and the
// structure form with the two byte strings Value and ValidBits. Most refusals are tried on a value
// that already has a bit set, to show that a failure leaves that bit and the definition alone.
TEST(EdgeTables, OptionSetValues)
{
    // Built inside a function that is called at once, so the definition can be const and still get
    // its bits added one by one. The 0 asks for no generated bits; Read and Write are added by
    // hand.
    const UaOptionSetDefinition access = [] {
        UaOptionSetDefinition d = optionSet("Access", 8011, UaOptionSetDefinition::BaseType_Byte, 0);
        d.addOptionBit(named("Read", 0));
        d.addOptionBit(named("Write", 1));
        return d;
    }();
    const UaOptionSetDefinition wide = optionSet("Wide", 8013, UaOptionSetDefinition::BaseType_UInt16, 3);
    const UaOptionSetDefinition words = optionSet("Words", 8015, UaOptionSetDefinition::BaseType_UInt32, 4);
    // Nine bits are one more than a byte holds, so the rows using this set reach the second byte
    // of the structure form.
    const UaOptionSetDefinition nine = optionSet("Nine", 8017, UaOptionSetDefinition::BaseType_OptionSet, 9);
    const UaOptionSetDefinition none = optionSet("None", 8019, UaOptionSetDefinition::BaseType_OptionSet, 0);
    UaVariant two;
    // Binary 10: bit 0 is clear and bit 1 is set.
    two.assignByte(2);

    runCases({
        {"Byte 2 gives Write only and back", [&] {
             UaGenericOptionSetValue value(two, access);
             EXPECT_FALSE(value.getBitValue(0));
             EXPECT_TRUE(value.getBitValue(1));
             UaVariant back;
             EXPECT_EQ(OpcUa_Good, value.toVariant(back, 1));
             EXPECT_EQ(two, back);
         }},
        {"a Byte for an UInt16 set and an array for one value are refused, the value kept", [&] {
             UaGenericOptionSetValue value(wide);
             ASSERT_EQ(OpcUa_Good, value.setBitValue(2, true));
             // The definition is passed along with the data, and on refusal neither is taken over.
             // The Byte does not match UInt16 here; in the next line the element type would match
             // the Byte set, but an array is no single value.
             EXPECT_EQ(OpcUa_BadInvalidArgument, value.setVariant(two, wide));
             EXPECT_EQ(OpcUa_BadInvalidArgument, value.setVariant(byteArray({1, 2}), access));
             EXPECT_TRUE(value.getBitValue(2));
             EXPECT_EQ(wide, value.getDefinition());
         }},
        {"valid bit of an integer set, bit index out of range", [&] {
             UaGenericOptionSetValue value(words);
             // Starts as Good, so the checks see a status that the getter has really written.
             OpcUa_StatusCode status = OpcUa_Good;
             // An integer has no room for ValidBits, so there is nothing to ask for, whichever bit
             // is named. In the call below the set itself is fine, but its bits run from 0 to 3
             // and 4 is outside.
             EXPECT_FALSE(value.getValidBit(0, &status));
             EXPECT_EQ(OpcUa_BadTypeMismatch, status);
             EXPECT_FALSE(value.getBitValue(4, &status));
             EXPECT_EQ(OpcUa_BadInvalidArgument, status);
         }},
        {"9 bits in the structure form: two bytes each", [&] {
             UaGenericOptionSetValue value(nine);
             ASSERT_EQ(OpcUa_Good, value.setBitValue(8, true));
             // Value and ValidBits each have a four-byte length of 2. Bit 8 is the lowest bit of
             // the second byte, which gives 00 01. ValidBits has the nine bits 0 to 8 set, which
             // gives ff 01.
             EXPECT_EQ("02000000" "0001" "02000000" "ff01", encodeHex(value));
         }},
        {"a one-byte Value of a 9-bit set: the bits that are there are read", [&] {
             UaGenericOptionSetValue value(nine);
             // 81 is binary 10000001, so bits 0 and 7 are set. Bit 8 would be in a second byte
             // that the input does not have, and it reads as false instead of failing the decode.
             EXPECT_EQ(OpcUa_Good, decodeHex("01000000" "81" "01000000" "ff", value));
             EXPECT_TRUE(value.getBitValue(0));
             EXPECT_TRUE(value.getBitValue(7));
             EXPECT_FALSE(value.getBitValue(8));
         }},
        {"no named bits: two one-byte byte strings", [&] {
             // Even with no bits to store, each byte string keeps one byte; it does not shrink to
             // length 0.
             EXPECT_EQ("01000000" "00" "01000000" "00", encodeHex(UaGenericOptionSetValue(none)));
         }},
        {"create(3): independent values of the array's definition", [&] {
             UaGenericOptionSetValues values(words);
             values.create(3);
             ASSERT_EQ(3u, values.length());
             // If create() filled the array with handles that shared one value for good, this
             // write would show in the other two elements.
             values[0].setBitValue(1, true);
             EXPECT_FALSE(values[1].getBitValue(1));
             EXPECT_FALSE(values[2].getBitValue(1));
             EXPECT_EQ(words, values[2].getDefinition());
         }},
        {"an UInt32 array gives one value per element", [&] {
             UaGenericOptionSetValues values(words);
             // 5 is binary 101, which has bit 2 set, and 8 is binary 1000, which has bit 3 set.
             // One bit from each element is enough to show that the numbers did not get mixed up.
             EXPECT_EQ(OpcUa_Good, values.setVariant(uint32Array({5, 8})));
             ASSERT_EQ(2u, values.length());
             EXPECT_TRUE(values[0].getBitValue(2));
             EXPECT_TRUE(values[1].getBitValue(3));
         }},
        {"an array whose elements do not convert is refused and the array kept", [&] {
             UaGenericOptionSetValues values(words);
             ASSERT_EQ(OpcUa_Good, values.setVariant(uint32Array({1})));
             EXPECT_TRUE(OpcUa_IsBad(values.setVariant(byteArray({1, 2}))));
             ASSERT_EQ(1u, values.length());
             EXPECT_TRUE(values[0].getBitValue(0));
             // A constructor has no status to return. The same input that setVariant() refuses
             // with a Bad status gives an array of length 0 here.
             EXPECT_EQ(0u, UaGenericOptionSetValues(byteArray({1, 2}), words).length());
         }},
        {"a body of another type is refused; the set's own and the OptionSet encoding are taken", [&] {
             UaGenericOptionSetValue value(nine);
             ASSERT_EQ(OpcUa_Good, value.setBitValue(4, true));
             UaVariant other;
             // The body itself would decode well for this set: 03 sets bits 0 and 1. Only the type
             // id 9999 is wrong, and bit 0 staying clear below shows that the body was not read
             // into the value.
             other.assignExtensionObject(binaryObject(9999, "01000000" "03" "01000000" "03"));
             EXPECT_EQ(OpcUa_BadTypeMismatch, value.setVariant(other, nine));
             EXPECT_TRUE(value.getBitValue(4));
             EXPECT_FALSE(value.getBitValue(0));
             UaVariant own;
             // 8018 is the binary encoding id that belongs to data type 8017.
             own.assignExtensionObject(binaryObject(8018, "01000000" "03" "01000000" "03"));
             EXPECT_EQ(OpcUa_Good, value.setVariant(own, nine));
             EXPECT_TRUE(value.getBitValue(1));
             // The helper writes namespace 2, so namespace and identifier are replaced afterwards
             // by those of the standard OptionSet encoding in namespace 0. The 05 in the body is
             // binary 101 and sets bit 2, which neither earlier body did.
             UaExtensionObjectValue base = binaryObject(0, "01000000" "05" "01000000" "05");
             ((OpcUa_ExtensionObject*)base)->TypeId.NodeId.NamespaceIndex = 0;
             ((OpcUa_ExtensionObject*)base)->TypeId.NodeId.Identifier.Numeric = 12765;
             UaVariant standard;
             standard.assignExtensionObject(base);
             EXPECT_EQ(OpcUa_Good, value.setVariant(standard, nine));
             EXPECT_TRUE(value.getBitValue(2));
             // Without an encoding id of its own the set cannot tell: any type id is read.
             const UaOptionSetDefinition loose = optionSet("Loose", 8021, UaOptionSetDefinition::BaseType_OptionSet, 2);
             UaOptionSetDefinition noId = loose;
             // With a null encoding id there is nothing to compare the type id with, so the object
             // with id 9999 that was refused above is now read.
             noId.setBinaryEncodingId(UaNodeId());
             EXPECT_EQ(OpcUa_Good, UaGenericOptionSetValue(noId).setVariant(other, noId));
         }},
        {"a value without definition, or of a storage code of no form, gives no variant", [&] {
             // out starts with a value in it, so the null check below proves that the failed call
             // emptied it.
             UaVariant out = two;
             EXPECT_EQ(OpcUa_BadInvalidState, UaGenericOptionSetValue().toVariant(out, 1));
             EXPECT_TRUE(out.isNullValue());
             // The base type 7 is no storage form that toVariant() can write. The value does have
             // a definition, so this is a different way into the same status.
             const UaOptionSetDefinition odd = optionSet("Odd", 8023, 7, 2);
             out = two;
             EXPECT_EQ(OpcUa_BadInvalidState, UaGenericOptionSetValue(odd).toVariant(out, 1));
             EXPECT_TRUE(out.isNullValue());
         }},
        {"an integer array holding a value without definition gives no array", [&] {
             UaGenericOptionSetValues values(words);
             values.create(2);
             // One element loses its definition while the array keeps its own. The result is one
             // Variant for the whole array, so a single element that cannot be converted fails the
             // call, and element 0 is not handed out alone.
             values[1] = UaGenericOptionSetValue();
             UaVariant out = two;
             EXPECT_EQ(OpcUa_BadInvalidState, values.toVariant(out, 1));
             EXPECT_TRUE(out.isNullValue());
         }},
        {"a truncated structure-form body is refused and the value kept", [&] {
             UaGenericOptionSetValue value(nine);
             ASSERT_EQ(OpcUa_Good, value.setBitValue(4, true));
             // The length announces two bytes and one follows. Bit 4, set before the decode, must
             // still be there afterwards.
             EXPECT_TRUE(OpcUa_IsBad(decodeHex("02000000" "01", value)));
             EXPECT_TRUE(value.getBitValue(4));
         }},
    });
}


// Covers defaults, setters, copies and conversion of structure values. What is left after a
// failure depends on the operation: setters keep the old value, setGenericValue() may lose it once
// it has begun to read a body, and failed conversions of arrays leave an empty Variant.
TEST(EdgeTables, StructureValues)
{
    // A (optional Int32), B (String), C (optional Int32).
    const UaStructureDefinition abc = structure("Abc", 8101, {field("A", OpcUaType_Int32, false, true), field("B", OpcUaType_String),
                                                              field("C", OpcUaType_Int32, false, true)});
    const UaStructureDefinition inner = structure("Inner", 8103, {field("X", OpcUaType_Int32)});
    // One field of each kind that is filled with a default in its own way: a number, a string, a
    // nested structure and an array of structures.
    const UaStructureDefinition outer =
        structure("Outer", 8105, {field("I", OpcUaType_Int32), field("S", OpcUaType_String), structureField("N", inner),
                                  structureField("L", inner, true), field("D", OpcUaType_Double)});
    const UaStructureDefinition twoDoubles = structure("Two", 8107, {field("D", OpcUaType_Double), field("E", OpcUaType_Double)});
    // The last argument makes this a union, which a structure value must refuse as its definition.
    const UaStructureDefinition pick = structure("Pick", 8109, {field("A", OpcUaType_Int32)}, true);

    runCases({
        {"A unset, C set: mask 2, then B, then C; and back", [&] {
             UaGenericStructureValue value(abc);
             ASSERT_EQ(OpcUa_Good, value.setFieldValue(1, stringVariant("b")));
             ASSERT_EQ(OpcUa_Good, value.setFieldValue(2, int32Variant(7)));
             // Only optional fields have a bit in the mask, numbered among themselves: A is bit 0
             // and C is bit 1, although C is field 2. C alone therefore gives mask 2. B follows as
             // length 1 and 62, then C as 7.
             const std::string hex = "02000000" "0100000062" "07000000";
             EXPECT_EQ(hex, encodeHex(value));
             UaGenericStructureValue decoded(abc);
             ASSERT_EQ(OpcUa_Good, decodeHex(hex, decoded));
             EXPECT_FALSE(decoded.hasFieldData(0));
             EXPECT_EQ(stringVariant("b"), decoded.getFieldValue(1));
             EXPECT_EQ(int32Variant(7), decoded.getFieldValue(2));
         }},
        {"mask bits beyond the optional fields are ignored", [&] {
             UaGenericStructureValue decoded(abc);
             // fc ends in binary 00, so the bits of A and C are both clear while the 30 bits above
             // them are set. After the mask only B is read, and the input ends exactly there.
             ASSERT_EQ(OpcUa_Good, decodeHex("fcffffff" "0100000062", decoded));
             EXPECT_FALSE(decoded.hasFieldData(0));
             EXPECT_FALSE(decoded.hasFieldData(2));
         }},
        {"defaults: mandatory fields filled, optional ones without data", [&] {
             // This constructor fills in defaults, in contrast to setDefinition() with false,
             // which the failure rows use to get a value without field data.
             UaGenericStructureValue value(outer);
             EXPECT_EQ(int32Variant(0), value.getFieldValue(0));
             EXPECT_EQ(stringVariant(""), value.getFieldValue(1));
             EXPECT_EQ(int32Variant(0), value.getGenericValue(2).getFieldValue(0));
             EXPECT_EQ(0u, value.getGenericValueArray(3).length());
             // An optional field without data is told apart from one that holds 0 by this status,
             // so it starts as Good and must be changed by the getter.
             OpcUa_StatusCode status = OpcUa_Good;
             UaGenericStructureValue(abc).getFieldValue(0, &status);
             EXPECT_EQ(OpcUa_BadNoData, status);
         }},
        {"setFieldValue: index = count, wrong type", [&] {
             UaGenericStructureValue value(twoDoubles);
             // Two fields have the indexes 0 and 1, so 2 is the first index outside.
             EXPECT_EQ(OpcUa_BadInvalidArgument, value.setFieldValue(2, doubleVariant(1)));
             EXPECT_EQ(OpcUa_BadTypeMismatch, value.setFieldValue(0, int32Variant(1)));
             EXPECT_EQ(doubleVariant(0), value.getFieldValue(0));
         }},
        {"unsetField of a mandatory field keeps the data", [&] {
             UaGenericStructureValue value(abc);
             ASSERT_EQ(OpcUa_Good, value.setFieldValue(1, stringVariant("b")));
             EXPECT_EQ(OpcUa_BadInvalidArgument, value.unsetField(1));
             EXPECT_EQ(stringVariant("b"), value.getFieldValue(1));
         }},
        {"an array of a separately built, equal definition is refused", [&] {
             // twin has the same name, id and field as inner, yet its values do not fit the L
             // field. Nested types are matched by the definition object, not by content, so values
             // for a field must be created from the very definition the field was declared with,
             // or a copy of it.
             const UaStructureDefinition twin = structure("Inner", 8103, {field("X", OpcUaType_Int32)});
             UaGenericStructureValue value(outer);
             UaGenericStructureValues values(twin);
             values.create(1);
             EXPECT_EQ(OpcUa_BadTypeMismatch, value.setGenericValueArray(3, values));
             EXPECT_EQ(0u, value.getGenericValueArray(3).length());
         }},
        {"handles share until one changes", [&] {
             UaGenericStructureValue a(twoDoubles);
             UaGenericStructureValue b = a;
             ASSERT_EQ(OpcUa_Good, a.setFieldValue(0, doubleVariant(2)));
             // b was copied before the change and keeps the default 0; the write gave a data of
             // its own.
             EXPECT_EQ(doubleVariant(0), b.getFieldValue(0));
         }},
        {"setGenericValue refusals leave the value as it was", [&] {
             UaGenericStructureValue value(twoDoubles);
             ASSERT_EQ(OpcUa_Good, value.setFieldValue(0, doubleVariant(2)));
             // The doubles 3.0 and 4.0 in little-endian order. Neither equals the 2 already
             // stored, so a body taken by mistake would be noticed.
             const std::string body = "0000000000000840" "0000000000001040";
             // Three refusals for three reasons: an XML body cannot be read, 8104 is the encoding
             // id of Inner and not of Two, and pick is a union although 8110 is its proper id.
             // These checks come before the body is read, which is why the old value survives
             // them.
             EXPECT_EQ(OpcUa_BadNotSupported, value.setGenericValue(binaryObject(8108, body, OpcUa_ExtensionObjectEncoding_Xml), twoDoubles));
             EXPECT_EQ(OpcUa_BadTypeMismatch, value.setGenericValue(binaryObject(8104, body), twoDoubles));
             EXPECT_EQ(OpcUa_BadInvalidArgument, value.setGenericValue(binaryObject(8110, body), pick));
             EXPECT_EQ(doubleVariant(2), value.getFieldValue(0));
             ASSERT_EQ(OpcUa_Good, value.setGenericValue(binaryObject(8108, body), twoDoubles));
             EXPECT_EQ(doubleVariant(4), value.getFieldValue(1));
         }},
        {"a body that ends in a field: the decoder's Bad status, no definition after", [&] {
             UaGenericStructureValue value(twoDoubles);
             // The type id matches, so the body is read, and it ends two bytes into the second
             // double. Unlike the refusals above, this failure does not keep the old value: the
             // handle comes back without a definition and must be set up again before it is used.
             const OpcUa_StatusCode status = value.setGenericValue(binaryObject(8108, "0000000000000840" "0000"), twoDoubles);
             EXPECT_TRUE(OpcUa_IsBad(status));
             EXPECT_TRUE(value.getDefinition().isEmptyDefinition());
         }},
        {"toVariant of three elements, the second failing: the failure and an empty variant", [&] {
             UaGenericStructureValues values(outer);
             values.create(3);
             // The element still has the right definition, so the array looks complete until it is
             // encoded. Element 0 encodes well before the failure, and its result must not be
             // handed out.
             values[1].setDefinition(outer, false); // no field data: cannot be encoded
             UaVariant out;
             out.assignInt32(5);
             EXPECT_TRUE(OpcUa_IsBad(values.toVariant(out)));
             EXPECT_TRUE(out.isNullValue());
         }},
        {"a value without definition is not encoded, nor an array holding one", [&] {
             // out starts with a binary body, so the check for encoding None shows that the failed
             // call cleared it.
             UaExtensionObjectValue out = binaryObject(1, "01");
             EXPECT_EQ(OpcUa_BadInvalidState, UaGenericStructureValue().toExtensionObject(out, 1));
             EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, out.encoding());
             UaExtensionObjectArray objects;
             objects.allocate(2);
             binaryObject(8108, "0000000000000840" "0000000000001040").copyOut(&objects[0]);
             binaryObject(9999, "00").copyOut(&objects[1]); // another type: the element stays empty
             // The constructor reports no status and keeps the length of its input: an object it
             // cannot use becomes an element without definition. The failure appears later, when
             // the array is converted back.
             const UaGenericStructureValues values(objects, twoDoubles);
             ASSERT_EQ(2u, values.length());
             UaVariant array;
             EXPECT_TRUE(OpcUa_IsBad(values.toVariant(array)));
             EXPECT_TRUE(array.isNullValue());
         }},
        {"create(3) then a change of element 0 leaves 1 and 2 at their defaults", [&] {
             UaGenericStructureValues values(twoDoubles);
             values.create(3);
             ASSERT_EQ(OpcUa_Good, values[0].setFieldValue(0, doubleVariant(9)));
             EXPECT_EQ(doubleVariant(0), values[1].getFieldValue(0));
             EXPECT_EQ(doubleVariant(0), values[2].getFieldValue(0));
         }},
        {"an ExtensionObject array with one body that does not decode gives no half-filled array", [&] {
             UaExtensionObjectArray objects;
             objects.allocate(2);
             binaryObject(8108, "0000000000000840" "0000000000001040").copyOut(&objects[0]);
             // The type id is right, but one byte is too short for a Double. The field setter
             // refuses the whole array for this element and leaves the field with its empty
             // default.
             binaryObject(8108, "00").copyOut(&objects[1]);
             UaGenericStructureValue holder(structure("Holder", 8111, {structureField("L", twoDoubles, true)}));
             UaVariant array;
             array.assignExtensionObjectArray(objects);
             EXPECT_TRUE(OpcUa_IsBad(holder.setFieldValue(0, array)));
             EXPECT_EQ(0u, holder.getGenericValueArray(0).length());
         }},
    });
}

// Structures that hold two of the next one, 20 levels deep: a value has a million leaves, and a
// dictionary of a server can say so in a few lines.
TEST(EdgeTables, DefaultsOfStructuresThatFanOut)
{
    // Level 0 holds the one Int32. Each later level holds two of the level before, so 20 levels
    // would give 2^20 = 1048576 leaves if they were all created. The ids go up by two to leave the
    // odd number after each type for its binary encoding.
    UaStructureDefinition level = structure("L0", 3200, {field("X", OpcUaType_Int32)});
    for (int i = 1; i <= 20; ++i)
    {
        const std::string name = "L" + std::to_string(i);
        level = structure(name.c_str(), 3200 + 2 * (OpcUa_UInt32)i, {structureField("A", level), structureField("B", level)});
    }
    const UaGenericStructureValue value(level);
    EXPECT_EQ(level, value.getDefinition());
    EXPECT_EQ(2, value.fieldCount());
    // Bounded: past a limit nested values are left without data, as past the depth limit.
    std::function<size_t(const UaGenericStructureValue&)> made = [&](const UaGenericStructureValue& v) {
        // Counts the value itself and then the nested values that have data. Asking hasFieldData()
        // first matters: levels cut off by the limit have no data and must not be counted.
        size_t n = 1;
        for (int i = 0; i < v.fieldCount(); ++i)
        {
            // Fields of built-in types have an empty structure definition and are skipped, so the
            // Int32 leaves do not add to the count.
            if (v.hasFieldData(i) && !v.getDefinition().getField(i).getStructureDefinition().isEmptyDefinition())
                n += made(v.getGenericValue(i));
        }
        return n;
    };
    const size_t count = made(value);
    // The limit is 65536 nested values, and the outermost value is counted on top of it. That
    // gives 65537 at most.
    EXPECT_LE(count, 65537u);
    EXPECT_GE(count, 65536u) << "the first levels are all there";
    // Decoding: leaves that take no bytes (empty structures) do not make a million values out of
    // nothing either.
    UaStructureDefinition empties = structure("E0", 3400, {});
    // The same doubling, but E0 has no fields, so the complete tree takes no bytes on the wire.
    for (int i = 1; i <= 20; ++i)
    {
        const std::string name = "E" + std::to_string(i);
        empties = structure(name.c_str(), 3400 + 2 * (OpcUa_UInt32)i, {structureField("A", empties), structureField("B", empties)});
    }
    UaGenericStructureValue decoded;
    decoded.setDefinition(empties, false);
    // Even empty input is enough for a full value of this type, so running out of bytes cannot
    // stop the decoder. The limit on created values has to, and here it is an error, whereas the
    // defaults above are just cut short.
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, decodeHex("", decoded));
    // Decoding still reads every leaf the input holds.
    const UaStructureDefinition small = structure("Pair", 3300, {structureField("A", structure("One", 3302, {field("X", OpcUaType_Int32)})),
                                                                   structureField("B", structure("Two", 3304, {field("Y", OpcUaType_Int32)}))});
    UaGenericStructureValue pair(small);
    // The first number belongs to X inside A and the second to Y inside B. Reading Y proves that
    // the decoder went on past the first nested structure.
    ASSERT_EQ(OpcUa_Good, decodeHex("01000000" "02000000", pair));
    EXPECT_EQ(int32Variant(2), pair.getGenericValue(1).getFieldValue(0));
}

// Covers unions, where at most one field has data and a switch number says which. The switch
// counts from 1 and 0 stands for no field, so it is one higher than the index of the field in the
// definition.
TEST(EdgeTables, UnionValues)
{
    const UaStructureDefinition ab = structure("Ab", 8201, {field("A", OpcUaType_Int32), field("B", OpcUaType_String)}, true);
    const UaStructureDefinition plain = structure("Plain", 8203, {field("A", OpcUaType_Int32)});

    runCases({
        {"B selected: UInt32 2 and the String; and back", [&] {
             UaGenericUnionValue value(ab);
             ASSERT_EQ(OpcUa_Good, value.setValue(2, stringVariant("xy")));
             // The switch 2 selects B, the second field. The String follows directly, with length
             // 2 and the bytes 78 79 for "xy". There is no mask of optional fields.
             EXPECT_EQ("02000000" "020000007879", encodeHex(value));
             UaGenericUnionValue decoded(ab);
             ASSERT_EQ(OpcUa_Good, decodeHex("02000000" "020000007879", decoded));
             EXPECT_EQ(2, decoded.getSwitchField());
             EXPECT_EQ(stringVariant("xy"), decoded.getValueAsVariant());
         }},
        {"no field selected: four bytes of 0", [&] { EXPECT_EQ("00000000", encodeHex(UaGenericUnionValue(ab))); }},
        {"setValue 0, beyond the fields, wrong type", [&] {
             UaGenericUnionValue value(ab);
             ASSERT_EQ(OpcUa_Good, value.setValue(1, int32Variant(4)));
             // The union has two fields, so 3 is out of range. The next call names an existing
             // field, B, but offers an Int32 for a String. After both, A must still be selected
             // with its value 4.
             EXPECT_EQ(OpcUa_BadInvalidArgument, value.setValue(3, int32Variant(1)));
             EXPECT_EQ(OpcUa_BadTypeMismatch, value.setValue(2, int32Variant(1)));
             EXPECT_EQ(1, value.getSwitchField());
             EXPECT_EQ(int32Variant(4), value.getValueAsVariant());
             // With switch 0 the Variant passed along is ignored, whatever its type: the call
             // succeeds and clears the selection together with its data.
             EXPECT_EQ(OpcUa_Good, value.setValue(0, int32Variant(1)));
             EXPECT_EQ(0, value.getSwitchField());
             EXPECT_TRUE(value.getValueAsVariant().isNullValue());
         }},
        {"a switch field beyond the fields is refused and the value kept", [&] {
             UaGenericUnionValue value(ab);
             ASSERT_EQ(OpcUa_Good, value.setValue(1, int32Variant(4)));
             // Switch 5 has no field in a union of two, so the decoder cannot know the type of the
             // bytes that follow. It must stop there and leave the selection and value from
             // before.
             EXPECT_TRUE(OpcUa_IsBad(decodeHex("05000000" "04000000", value)));
             EXPECT_EQ(1, value.getSwitchField());
             EXPECT_EQ(int32Variant(4), value.getValueAsVariant());
         }},
        {"decoding switch 0 drops the data", [&] {
             UaGenericUnionValue value(ab);
             ASSERT_EQ(OpcUa_Good, value.setValue(1, int32Variant(4)));
             // 0 is a valid input and no error, so here the earlier value must go, in contrast to
             // the refused switch above.
             EXPECT_EQ(OpcUa_Good, decodeHex("00000000", value));
             EXPECT_EQ(0, value.getSwitchField());
             EXPECT_TRUE(value.getValueAsVariant().isNullValue());
         }},
        {"switch 0: empty selected field; a typed getter of another kind", [&] {
             UaGenericUnionValue value(ab);
             EXPECT_TRUE(value.getSelectedField().isNull());
             ASSERT_EQ(OpcUa_Good, value.setValue(1, int32Variant(4)));
             OpcUa_StatusCode status = OpcUa_Good;
             // The selected field A is a plain Int32, not a structure. The getter returns a value
             // without definition, and the status is what tells the caller why.
             EXPECT_TRUE(value.getGenericValue(&status).getDefinition().isEmptyDefinition());
             EXPECT_EQ(OpcUa_BadTypeMismatch, status);
         }},
        {"a structure definition is refused", [&] {
             // The constructor cannot report that the definition is no union, so the result is a
             // value without definition. A caller has to ask for the definition to notice it.
             EXPECT_TRUE(UaGenericUnionValue(plain).getDefinition().isEmptyDefinition());
             UaGenericUnionValue value(ab);
             // 8204 is the encoding id that belongs to Plain, so the refusal comes from the kind
             // of the definition and not from a wrong id. The union keeps its own definition.
             EXPECT_EQ(OpcUa_BadInvalidArgument, value.setGenericUnion(binaryObject(8204, "01000000"), plain));
             EXPECT_EQ(ab, value.getDefinition());
         }},
        {"a value without definition is not encoded, nor an array holding one", [&] {
             UaExtensionObjectValue out = binaryObject(1, "01");
             EXPECT_EQ(OpcUa_BadInvalidState, UaGenericUnionValue().toExtensionObject(out, 1));
             EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, out.encoding());
             UaExtensionObjectArray objects;
             objects.allocate(2);
             binaryObject(8202, "01000000" "04000000").copyOut(&objects[0]);
             // The body would be a valid empty union, but the type id is foreign. The element
             // stays without definition, and that fails the conversion of the whole array below.
             binaryObject(9999, "00000000").copyOut(&objects[1]);
             const UaGenericUnionValues values(objects, ab);
             ASSERT_EQ(2u, values.length());
             UaVariant array;
             EXPECT_TRUE(OpcUa_IsBad(values.toVariant(array)));
             EXPECT_TRUE(array.isNullValue());
         }},
        {"handles share until one changes", [&] {
             UaGenericUnionValue a(ab);
             ASSERT_EQ(OpcUa_Good, a.setValue(1, int32Variant(4)));
             UaGenericUnionValue b = a;
             // Selecting another field replaces both the switch and the data. b must keep the two
             // together as they were: switch 1 and the number 4.
             ASSERT_EQ(OpcUa_Good, a.setValue(2, stringVariant("z")));
             EXPECT_EQ(1, b.getSwitchField());
             EXPECT_EQ(int32Variant(4), b.getValueAsVariant());
         }},
        {"an array whose second body fails to decode: no half-filled union array", [&] {
             UaGenericStructureValue holder(structure("Holder", 8205, {structureField("L", ab, true)}));
             UaExtensionObjectArray objects;
             objects.allocate(2);
             binaryObject(8202, "01000000" "04000000").copyOut(&objects[0]);
             // Switch 2 announces a String, but only one of the four bytes of its length is there.
             binaryObject(8202, "02000000" "ff").copyOut(&objects[1]);
             UaVariant array;
             array.assignExtensionObjectArray(objects);
             EXPECT_TRUE(OpcUa_IsBad(holder.setFieldValue(0, array)));
             EXPECT_EQ(0u, holder.getGenericUnionArray(0).length());
             // The same two unions once more, now directly in the holder's binary form: an array
             // length of 2, A = 4, then the cut-off String. The inline decoder must refuse this as
             // the ExtensionObject path did.
             EXPECT_TRUE(OpcUa_IsBad(decodeHex("02000000" "01000000" "04000000" "02000000" "ff", holder)));
         }},
    });
}

// Covers how single fields are coded and checked by kind: enumerations, nested structures, arrays
// of them, and fields that take any ExtensionObject.
TEST(EdgeTables, FieldCodecAndFieldChecks)
{
    const UaStructureDefinition twoDoubles = structure("Two", 8107, {field("D", OpcUaType_Double), field("E", OpcUaType_Double)});
    const UaStructureDefinition holder = structure("Holder", 8301, {structureField("One", twoDoubles), structureField("Many", twoDoubles, true)});
    UaEnumDefinition colours;
    colours.setName(UaString("Colours"));
    colours.setDataTypeId(UaNodeId(8303, 2));
    // Seven is added before Three on purpose for the defaults row: a default taken from the first
    // entry would be 7, the lowest value is 3.
    colours.addEnumValue(named("Seven", 7));
    colours.addEnumValue(named("Three", 3));
    UaStructureField colour;
    colour.setName(UaString("Colour"));
    colour.setEnumDefinition(colours);
    UaStructureField anyObject;
    anyObject.setName(UaString("Any"));
    // The id of the base type comes without a definition. There is no concrete type to check
    // against, so such a field accepts objects of types unknown here.
    anyObject.setDataTypeId(UaNodeId(OpcUaType_ExtensionObject, 0), nullptr);
    const UaStructureDefinition defaults = structure("Defaults", 8305, {colour, field("Plain", OpcUaType_Int32), anyObject,
                                                                        field("Flags", OpcUaType_Boolean, true),
                                                                        field("Infos", OpcUaType_DiagnosticInfo, true)});
    const std::string body = "0000000000000840" "0000000000001040";

    runCases({
        {"an enumeration field codes as a plain Int32", [&] {
             UaGenericStructureValue value(structure("E", 8307, {colour}));
             ASSERT_EQ(OpcUa_Good, decodeHex("07000000", value));
             EXPECT_EQ(int32Variant(7), value.getFieldValue(0));
             EXPECT_EQ("07000000", encodeHex(value));
         }},
        {"toVariant with encoding 2: Good, an ExtensionObject without body", [&] {
             UaVariant out;
             EXPECT_EQ(OpcUa_Good, UaGenericStructureValue(twoDoubles).toVariant(out, 2));
             ASSERT_EQ(OpcUaType_ExtensionObject, (int)out.builtInTypeId());
             EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, ((const OpcUa_Variant*)out)->Value.ExtensionObject->Encoding);
         }},
        {"an encode failing inside a nested value leaves the ExtensionObject empty", [&] {
             UaGenericStructureValue value(holder);
             UaGenericStructureValues many(twoDoubles);
             many.create(2);
             // The element has the matching definition but no data, so setGenericValueArray()
             // accepts it. The fault shows only while encoding, after the field One and the first
             // element have already been written.
             many[1].setDefinition(twoDoubles, false);
             ASSERT_EQ(OpcUa_Good, value.setGenericValueArray(1, many));
             UaExtensionObjectValue out = binaryObject(1, "01");
             EXPECT_TRUE(OpcUa_IsBad(value.toExtensionObject(out, 1)));
             EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, out.encoding());
             // toVariant() of a single structure value leaves its target alone on failure, while
             // toExtensionObject() just above empties it. The array form differs again and gives a
             // null Variant.
             UaVariant kept = int32Variant(3);
             EXPECT_TRUE(OpcUa_IsBad(value.toVariant(kept, 1)));
             EXPECT_EQ(int32Variant(3), kept);
         }},
        {"an XML body of the field's type is refused, the field kept", [&] {
             UaGenericStructureValue value(holder);
             UaVariant xml;
             // The type id 8108 is the right one, so only the XML encoding can be the reason for
             // the refusal. The bytes of the body do not matter to it.
             xml.assignExtensionObject(binaryObject(8108, "3c612f3e", OpcUa_ExtensionObjectEncoding_Xml));
             EXPECT_TRUE(OpcUa_IsBad(value.setFieldValue(0, xml)));
             EXPECT_EQ(twoDoubles, value.getGenericValue(0).getDefinition());
         }},
        {"an array of a concrete type: a second element of another type is refused as a whole", [&] {
             UaGenericStructureValue value(holder);
             UaExtensionObjectArray objects;
             objects.allocate(2);
             binaryObject(8108, body).copyOut(&objects[0]);
             // Element 0 fits, and element 1 has the same body under another type id. A field
             // setter refuses the array as a whole; the array constructor in the structure tests
             // accepts such input and leaves the element empty.
             binaryObject(9999, body).copyOut(&objects[1]);
             UaVariant array;
             array.assignExtensionObjectArray(objects);
             EXPECT_TRUE(OpcUa_IsBad(value.setFieldValue(1, array)));
             EXPECT_EQ(0u, value.getGenericValueArray(1).length());
         }},
        {"a field of DataType Structure takes any ExtensionObject undecoded", [&] {
             UaGenericStructureValue value(defaults);
             UaVariant any;
             any.assignExtensionObject(binaryObject(9999, "01"));
             EXPECT_EQ(OpcUa_Good, value.setFieldValue(2, any));
             // The object comes back equal to what was put in, type id and body included, since
             // nothing here could interpret type 9999.
             EXPECT_EQ(any, value.getFieldValue(2));
         }},
        {"defaults: the lowest enumeration value, 0, an empty ExtensionObject, empty arrays", [&] {
             UaGenericStructureValue value(defaults);
             EXPECT_EQ(int32Variant(3), value.getFieldValue(0));
             EXPECT_EQ(int32Variant(0), value.getFieldValue(1));
             const UaVariant object = value.getFieldValue(2);
             ASSERT_EQ(OpcUaType_ExtensionObject, (int)object.builtInTypeId());
             EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, ((const OpcUa_Variant*)object)->Value.ExtensionObject->Encoding);
             // An empty array still knows its element type: Boolean with 0 elements, not a null
             // Variant. The DiagnosticInfo array below is the exception and reads as null.
             const UaVariant flags = value.getFieldValue(3);
             EXPECT_EQ(OpcUaType_Boolean, (int)flags.builtInTypeId());
             EXPECT_EQ(0, flags.arrayElementCount());
             EXPECT_TRUE(value.getFieldValue(4).isNullValue());
         }},
    });
}

// Covers the coders themselves: the state they must be in, what a failed read does to its target,
// and the bound on values that take no bytes. Targets are filled before most of the failing calls,
// so that an unwanted change would be seen.
TEST(EdgeTables, BinaryCoders)
{
    runCases({
        {"names are not carried: written with some, read with others", [&] {
             UaBinaryEncoder encoder;
             ASSERT_TRUE(encoder.open(0).isGood());
             ASSERT_EQ(OpcUa_Good, encoder.writeInt32(UaString("First"), -2));
             ASSERT_EQ(OpcUa_Good, encoder.writeString(UaString("Second"), UaString("ab")));
             UaByteString bytes;
             ASSERT_TRUE(encoder.detachBuffer(bytes).isGood());
             // -2 in two's complement is fffffffe, lowest byte first. Then come the length 2 and
             // "ab". Neither "First" nor "Second" leaves a trace, so reader and writer have to
             // agree on the order of the calls.
             EXPECT_EQ("feffffff" "020000006162", toHex(bytes));
             UaBinaryDecoder decoder;
             ASSERT_TRUE(decoder.open(bytes).isGood());
             OpcUa_Int32 i = 0;
             UaString s;
             EXPECT_EQ(OpcUa_Good, decoder.readInt32(UaString("Other"), i));
             EXPECT_EQ(OpcUa_Good, decoder.readString(UaString(), s));
             EXPECT_EQ(-2, i);
             EXPECT_EQ(UaString("ab"), s);
         }},
        {"a second detach hands over nothing more; a closed encoder refuses and keeps the target", [&] {
             UaBinaryEncoder encoder;
             UaByteString target = byteStringFromHex("0102");
             // open() has not been called yet, so there is no buffer to hand over and the target
             // keeps its two bytes. Writing in this state is refused as well.
             EXPECT_TRUE(encoder.detachBuffer(target).isBad());
             EXPECT_EQ("0102", toHex(target));
             EXPECT_EQ(OpcUa_BadInvalidState, encoder.writeInt32(UaString(), 1));
             ASSERT_TRUE(encoder.open(0).isGood());
             ASSERT_EQ(OpcUa_Good, encoder.writeByte(UaString(), 7));
             UaByteString first;
             ASSERT_TRUE(encoder.detachBuffer(first).isGood());
             EXPECT_EQ("07", toHex(first));
             UaByteString second;
             // The buffer went to first. The status of this call is left open by the test; what
             // counts is that the byte 07 is not handed out twice.
             encoder.detachBuffer(second);
             EXPECT_EQ("", toHex(second));
         }},
        {"reads from empty input and from a closed decoder are Bad and change nothing", [&] {
             UaBinaryDecoder decoder;
             UaString text("kept");
             EXPECT_EQ(OpcUa_BadInvalidState, decoder.readString(UaString(), text));
             OpcUa_UInt32 position = 5;
             EXPECT_TRUE(OpcUa_IsBad(decoder.getPosition(position)));
             const UaByteString none;
             // Opening an empty byte string succeeds. The reads then fail for lack of data, not
             // for lack of an open decoder, which is a different path from the calls above.
             ASSERT_TRUE(decoder.open(none).isGood());
             EXPECT_TRUE(OpcUa_IsBad(decoder.readString(UaString(), text)));
             EXPECT_EQ(UaString("kept"), text);
             UaInt32Array ints;
             EXPECT_TRUE(OpcUa_IsBad(decoder.readInt32Array(UaString(), ints)));
             EXPECT_EQ(0u, ints.length());
         }},
        {"arrays of empty structures: a few bytes never make millions of values", [&] {
             // Each S costs four bytes on the wire and names 65536 values of E, which cost none.
             const UaStructureDefinition empty = structure("E", 3100, {});
             const UaStructureDefinition holder = structure("S", 3102, {structureField("Items", empty, true)});
             const UaStructureDefinition outer = structure("T", 3104, {structureField("List", holder, true)});
             // An array length of 64 (hex 40). The loop appends 64 times the length 00000100,
             // which is 65536 in little-endian order. In all 260 bytes of input ask for 64 * 65536
             // = 4194304 values.
             std::string hex = "40000000"; // 64 S
             for (int i = 0; i < 64; ++i)
                 hex += "00000100";
             UaGenericStructureValue value(outer);
             const OpcUa_StatusCode status = decodeHex(hex, value);
             EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, status);
             EXPECT_EQ(0u, value.getGenericValueArray(0).length()) << "nothing kept of the refused list";
             // One such array alone is still read.
             UaGenericStructureValue one(holder);
             // 65536 values in a single array are still within the bound, so it is the sum over
             // the whole decode that is refused above, not the size of one array.
             EXPECT_EQ(OpcUa_Good, decodeHex("00000100", one));
         }},
        {"the bodies of an array of ExtensionObjects share that bound", [&] {
             // Same types as in the row before, but now each S comes as a body of its own.
             // Decoding one body at a time with a fresh count would let each of the 64 through.
             const UaStructureDefinition empty = structure("E", 3500, {});
             const UaStructureDefinition holder = structure("S", 3502, {structureField("Items", empty, true)});
             UaExtensionObjectArray objects;
             objects.allocate(64);
             for (OpcUa_UInt32 i = 0; i < 64; ++i)
                 binaryObject(3503, "00000100").copyOut(&objects[i]);
             // The constructor has no status, so refused bodies show up as elements whose Items
             // array has length 0. The array itself keeps its 64 elements.
             const UaGenericStructureValues values(objects, holder);
             ASSERT_EQ(64u, values.length());
             EXPECT_EQ(65536u, values[0].getGenericValueArray(0).length()) << "the first body is read whole";
             size_t made = 0;
             for (OpcUa_UInt32 i = 0; i < values.length(); ++i)
                 made += values[i].getGenericValueArray(0).length();
             // The first body uses up the whole bound of 65536, so the sum over the 64 elements
             // equals the length found in element 0.
             EXPECT_EQ(65536u, made) << "the others are refused";
         }},
        {"a String whose length runs past the input keeps the old text", [&] {
             // The length says 10 and two bytes follow. The read must fail without handing out
             // "ab" as a shortened string.
             const UaByteString bytes = byteStringFromHex("0a000000" "6162");
             UaBinaryDecoder decoder;
             ASSERT_TRUE(decoder.open(bytes).isGood());
             UaString text("kept");
             EXPECT_TRUE(OpcUa_IsBad(decoder.readString(UaString(), text)));
             EXPECT_EQ(UaString("kept"), text);
         }},
    });
}
