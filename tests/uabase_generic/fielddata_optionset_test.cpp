// Field data slots, option set values, and the user data base class.
#include <gtest/gtest.h>

#include <opcua_memory.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uabase_constants.h>
#include <uabase/uauserdatabase.h>
#include "generic_test_util.h"

using namespace gt;

namespace {
UaStructureDefinition pair()
{
    static const UaStructureDefinition d = structure("Pair", 6001, {field("X", OpcUaType_Int32), field("Y", OpcUaType_String)});
    return d;
}
} // namespace

TEST(FieldData, SlotsAndSharing)
{
    UaStructureFieldData slot;
    EXPECT_TRUE(slot.isEmpty());
    EXPECT_EQ(FieldDataKind_Empty, slot.kind());
    EXPECT_TRUE(slot.variant().isNullValue());
    EXPECT_EQ(0u, slot.genericValueArray().length());
    EXPECT_TRUE(slot.genericValue().getDefinition().isEmptyDefinition());

    // setVariant moves the value in and leaves the caller's variant empty.
    UaVariant text = stringVariant("moved");
    slot.setVariant(text);
    EXPECT_EQ(FieldDataKind_Variant, slot.kind());
    EXPECT_TRUE(text.isNullValue());
    EXPECT_EQ(stringVariant("moved"), slot.variant());

    // A copy shares; setting the copy leaves the first slot alone.
    UaStructureFieldData copy(slot);
    EXPECT_EQ(slot.privateData(), copy.privateData());
    UaVariant other = int32Variant(4);
    copy.setVariant(other);
    EXPECT_EQ(stringVariant("moved"), slot.variant());
    EXPECT_EQ(int32Variant(4), copy.variant());

    // An unshared slot of the same kind is written in place.
    const UaStructureFieldDataPrivate* before = copy.privateData();
    UaVariant again = int32Variant(5);
    copy.setVariant(again);
    EXPECT_EQ(before, copy.privateData());

    // Another kind replaces the variant.
    slot.setGenericValue(UaGenericStructureValue(pair()));
    EXPECT_EQ(FieldDataKind_GenericValue, slot.kind());
    EXPECT_TRUE(slot.variant().isNullValue());
    EXPECT_EQ(pair(), slot.genericValue().getDefinition());

    UaStructureFieldData unionSlot((UaGenericUnionValue()));
    EXPECT_EQ(FieldDataKind_GenericUnion, unionSlot.kind());
    unionSlot.clear();
    EXPECT_TRUE(unionSlot.isEmpty());
    const UaStructureFieldDataPrivate* empty = unionSlot.privateData();
    unionSlot.clear();
    EXPECT_EQ(empty, unionSlot.privateData());

    // Getters of another kind give empty values.
    EXPECT_EQ(0u, slot.genericUnionArray().length());
    EXPECT_EQ(0, slot.genericOptionSet().bitCount());
    EXPECT_EQ(0u, slot.genericOptionSetArray().length());

    UaStructureFieldDataArray slots;
    slots.allocate(3);
    EXPECT_EQ(3u, slots.length());
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(slots[i].isEmpty());
    }
    slots[1].setVariant(other);
    slots.allocate(0);
    EXPECT_EQ(0u, slots.length());
}

TEST(FieldData, DecodedSlotsOutliveTheirValue)
{
    // Slots of a decoded value lie in one block; a copy taken from them keeps its data after the
    // value is gone, and a value that still shares them is not disturbed by a change elsewhere.
    UaGenericStructureValue decoded(pair());
    ASSERT_EQ(OpcUa_Good, decodeHex("07000000" "03000000616263", decoded));
    UaGenericStructureValue kept = decoded;
    UaVariant y;
    {
        UaGenericStructureValue scratch(pair());
        ASSERT_EQ(OpcUa_Good, decodeHex("08000000" "0100000078", scratch));
        y = scratch.getFieldValue(1);
        UaGenericStructureValue sharer = scratch;
        ASSERT_EQ(OpcUa_Good, scratch.setFieldValue(0, int32Variant(9)));
        EXPECT_EQ(int32Variant(8), sharer.getFieldValue(0));
        EXPECT_EQ(int32Variant(9), scratch.getFieldValue(0));
        EXPECT_EQ(stringVariant("x"), scratch.getFieldValue(1));
    }
    EXPECT_EQ(stringVariant("x"), y);
    decoded.clear();
    EXPECT_EQ(stringVariant("abc"), kept.getFieldValue(1));
    EXPECT_EQ("07000000" "03000000616263", encodeHex(kept));
}

TEST(OptionSet, IntegerForms)
{
    const UaOptionSetDefinition access = optionSet("Access", 6011, UaOptionSetDefinition::BaseType_Byte, 2);
    UaVariant two;
    two.assignByte(2);
    UaGenericOptionSetValue value(two, access);
    EXPECT_FALSE(value.getBitValue(0));
    EXPECT_TRUE(value.getBitValue(1));
    UaVariant back;
    EXPECT_EQ(OpcUa_Good, value.toVariant(back, 1));
    EXPECT_EQ(two, back);

    // Shape and type are checked; nothing changes on a refusal.
    const UaOptionSetDefinition wide = optionSet("Wide", 6013, UaOptionSetDefinition::BaseType_UInt16, 3);
    UaGenericOptionSetValue kept(wide);
    EXPECT_EQ(OpcUa_Good, kept.setBitValue(2, true));
    EXPECT_EQ(OpcUa_BadInvalidArgument, kept.setVariant(two, wide));
    UaVariant bytes;
    UaByteBuffer buffer;
    buffer.resize(2);
    bytes.assignByteArray(buffer);
    EXPECT_EQ(OpcUa_BadInvalidArgument, kept.setVariant(bytes, access));
    EXPECT_TRUE(kept.getBitValue(2));
    UaVariant big;
    big.assignUInt32(7);
    EXPECT_EQ(OpcUa_BadInvalidArgument, UaGenericOptionSetValue().setVariant(big, access));

    const UaOptionSetDefinition words = optionSet("Words", 6015, UaOptionSetDefinition::BaseType_UInt32, 4);
    UaGenericOptionSetValue word(words);
    OpcUa_StatusCode status = OpcUa_Good;
    EXPECT_FALSE(word.getValidBit(0, &status));
    EXPECT_EQ(OpcUa_BadTypeMismatch, status);
    EXPECT_EQ(OpcUa_BadTypeMismatch, word.setValidBit(0, true));
    EXPECT_FALSE(word.getBitValue(4, &status));
    EXPECT_EQ(OpcUa_BadInvalidArgument, status);
    EXPECT_EQ(OpcUa_BadInvalidArgument, word.setBitValue(-1, true));

    // Copies share until one is changed.
    UaGenericOptionSetValue copy = word;
    EXPECT_EQ(OpcUa_Good, copy.setBitValue(3, true));
    EXPECT_FALSE(word.getBitValue(3));
    EXPECT_TRUE(copy.getBitValue(3));

    // Arrays: one value per element, and back.
    UaUInt32Array integers;
    integers.allocate(2);
    integers[0] = 5;
    integers[1] = 8;
    UaVariant array;
    array.assignUInt32Array(integers);
    UaGenericOptionSetValues values(array, words);
    ASSERT_EQ(2u, values.length());
    EXPECT_TRUE(values[0].getBitValue(0));
    EXPECT_TRUE(values[0].getBitValue(2));
    EXPECT_TRUE(values[1].getBitValue(3));
    UaVariant arrayBack;
    EXPECT_EQ(OpcUa_Good, values.toVariant(arrayBack, 1));
    EXPECT_EQ(array, arrayBack);
    EXPECT_EQ(OpcUa_BadInvalidArgument, values.setVariant(big));

    values.create(3);
    ASSERT_EQ(3u, values.length());
    values[0].setBitValue(1, true);
    EXPECT_FALSE(values[1].getBitValue(1));
    EXPECT_EQ(words, values[2].getDefinition());
}

TEST(OptionSet, StructureForm)
{
    const UaOptionSetDefinition nine = optionSet("Nine", 6017, UaOptionSetDefinition::BaseType_OptionSet, 9);
    UaGenericOptionSetValue value(nine);
    EXPECT_TRUE(value.getValidBit(8));
    EXPECT_FALSE(value.getBitValue(8));

    // Byte strings of another length than the bits need: the bits that are there are read, the
    // others stay false.
    UaGenericOptionSetValue shortValue(nine);
    EXPECT_EQ(OpcUa_Good, decodeHex("01000000" "03" "03000000" "ffff01", shortValue));
    EXPECT_TRUE(shortValue.getBitValue(0));
    EXPECT_TRUE(shortValue.getBitValue(1));
    EXPECT_FALSE(shortValue.getBitValue(8));
    EXPECT_TRUE(shortValue.getValidBit(8));
    UaGenericOptionSetValue zero(nine);
    EXPECT_EQ(OpcUa_Good, decodeHex("01000000" "00" "01000000" "00", zero));
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_FALSE(zero.getBitValue(i));
    }

    // From ExtensionObjects: a binary body that fails to decode is reported and changes nothing.
    UaGenericOptionSetValue target(nine);
    target.setBitValue(4, true);
    UaExtensionObjectValue object;
    OpcUa_ExtensionObject* raw = object;
    raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    raw->TypeId.NodeId.NamespaceIndex = 2;
    raw->TypeId.NodeId.Identifier.Numeric = 6018;
    byteStringFromHex("02000000" "01").copyOut(&raw->Body.Binary);
    UaVariant truncated;
    truncated.assignExtensionObject(object);
    EXPECT_EQ(OpcUa_BadDecodingError, target.setVariant(truncated, nine));
    EXPECT_TRUE(target.getBitValue(4));
    // XML bodies are refused.
    raw->Encoding = OpcUa_ExtensionObjectEncoding_Xml;
    UaVariant xml;
    xml.assignExtensionObject(object);
    EXPECT_EQ(OpcUa_BadInvalidState, target.setVariant(xml, nine));
    // A definition without DataType id cannot take an ExtensionObject.
    EXPECT_EQ(OpcUa_BadInvalidArgument, target.setVariant(xml, UaOptionSetDefinition()));

    // The structure form's variant is an ExtensionObject with the binary body.
    value.setBitValue(8, true);
    UaVariant variant;
    EXPECT_EQ(OpcUa_Good, value.toVariant(variant, 1));
    EXPECT_EQ(OpcUaType_ExtensionObject, (int)variant.builtInTypeId());
    EXPECT_EQ(value, UaGenericOptionSetValue(variant, nine));
    UaGenericOptionSetValues values(nine);
    values.create(2);
    values[1] = value;
    UaVariant array;
    EXPECT_EQ(OpcUa_Good, values.toVariant(array, 1));
    EXPECT_EQ(2, array.arrayElementCount());
    UaGenericOptionSetValues back(array, nine);
    EXPECT_EQ(value, back[1]);
}

namespace {
// Named bits 0, 1 and 3: bit 2 is not named.
UaOptionSetDefinition gapped(OpcUa_UInt32 id, int code)
{
    UaOptionSetDefinition d = optionSet("Gapped", id, code, 0);
    const char* names[3] = {"Read", "Write", "Execute"};
    const int numbers[3] = {0, 1, 3};
    for (int i = 0; i < 3; ++i)
    {
        UaEnumValue bit;
        bit.setName(UaString(names[i]));
        bit.setValue(numbers[i]);
        d.addOptionBit(bit);
    }
    return d;
}

UaVariant byteVariant(OpcUa_Byte value)
{
    UaVariant v;
    v.assignByte(value);
    return v;
}

UaVariant uint16Variant(OpcUa_UInt16 value)
{
    UaVariant v;
    v.assignUInt16(value);
    return v;
}
} // namespace

// Bits are addressed and carried by their bit number, not by their place among the named bits.
TEST(OptionSet, BitNumbersWithGaps)
{
    const struct
    {
        int code;
        UaVariant nine;
        std::string fieldBytes; // the value as a structure field
    } rows[] = {
        {UaOptionSetDefinition::BaseType_Byte, byteVariant(9), "09"},
        {UaOptionSetDefinition::BaseType_UInt16, uint16Variant(9), "0900"},
        {UaOptionSetDefinition::BaseType_UInt32, UaVariant((OpcUa_UInt32)9), "09000000"},
        {UaOptionSetDefinition::BaseType_UInt64, UaVariant((OpcUa_UInt64)9), "0900000000000000"},
    };
    OpcUa_UInt32 id = 6031;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.code);
        const UaOptionSetDefinition access = gapped(id, row.code);
        const UaStructureDefinition holder = structure("Holder", id + 2, {optionSetField("Access", access)});
        id += 4;
        UaGenericOptionSetValue value(row.nine, access);
        EXPECT_TRUE(value.getBitValue(0));
        EXPECT_FALSE(value.getBitValue(1));
        EXPECT_TRUE(value.getBitValue(3));
        OpcUa_StatusCode status = OpcUa_Good;
        EXPECT_FALSE(value.getBitValue(2, &status));
        EXPECT_EQ(OpcUa_BadInvalidArgument, status);
        EXPECT_EQ(OpcUa_BadInvalidArgument, value.setBitValue(2, true));
        UaVariant back;
        EXPECT_EQ(OpcUa_Good, value.toVariant(back, 1));
        EXPECT_EQ(row.nine, back);

        UaGenericOptionSetValue built(access);
        EXPECT_EQ(OpcUa_Good, built.setBitValue(0, true));
        EXPECT_EQ(OpcUa_Good, built.setBitValue(3, true));
        EXPECT_EQ(value, built);

        // Inside a structure, decoded and encoded again.
        UaGenericStructureValue decoded(holder);
        ASSERT_EQ(OpcUa_Good, decodeHex(row.fieldBytes, decoded));
        EXPECT_TRUE(decoded.getGenericOptionSet(0).getBitValue(3));
        EXPECT_EQ(row.fieldBytes, encodeHex(decoded));
    }

    // The structure form: Value 9, ValidBits the named bits 0, 1 and 3.
    const UaOptionSetDefinition features = gapped(6051, UaOptionSetDefinition::BaseType_OptionSet);
    UaGenericOptionSetValue value(features);
    EXPECT_EQ(OpcUa_Good, value.setBitValue(0, true));
    EXPECT_EQ(OpcUa_Good, value.setBitValue(3, true));
    EXPECT_EQ(OpcUa_BadInvalidArgument, value.setValidBit(2, true));
    EXPECT_EQ("01000000" "09" "01000000" "0b", encodeHex(value));
    UaGenericOptionSetValue decoded(features);
    ASSERT_EQ(OpcUa_Good, decodeHex("01000000" "09" "01000000" "0b", decoded));
    EXPECT_EQ(value, decoded);
    EXPECT_TRUE(decoded.getBitValue(3));
    EXPECT_TRUE(decoded.getValidBit(3));
    EXPECT_FALSE(decoded.getBitValue(1));
}

// Bits a definition does not name travel unchanged: an edit changes only the named bit it sets.
TEST(OptionSet, UnnamedBitsTravelUnchanged)
{
    const struct
    {
        int code;
        UaVariant all;       // every bit of the integer
        UaVariant withoutB;  // every bit but the named bit 1
        std::string fieldBytes;
    } rows[] = {
        {UaOptionSetDefinition::BaseType_Byte, byteVariant(0xff), byteVariant(0xfd), "f5"},
        {UaOptionSetDefinition::BaseType_UInt16, uint16Variant(0xffff), uint16Variant(0xfffd), "f5ff"},
        {UaOptionSetDefinition::BaseType_UInt32, UaVariant((OpcUa_UInt32)0xffffffffu), UaVariant((OpcUa_UInt32)0xfffffffdu),
         "f5ffff80"},
        {UaOptionSetDefinition::BaseType_UInt64, UaVariant((OpcUa_UInt64)~0ull), UaVariant((OpcUa_UInt64)~2ull),
         "f5000000000000f0"},
    };
    OpcUa_UInt32 id = 6101;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.code);
        const UaOptionSetDefinition access = gapped(id, row.code);
        const UaStructureDefinition holder = structure("Holder", id + 2, {optionSetField("Access", access)});
        id += 4;
        UaGenericOptionSetValue value(row.all, access);
        UaVariant back;
        EXPECT_EQ(OpcUa_Good, value.toVariant(back, 1));
        EXPECT_EQ(row.all, back);
        EXPECT_NE(value, UaGenericOptionSetValue(row.withoutB, access));
        EXPECT_EQ(OpcUa_Good, value.setBitValue(1, false));
        EXPECT_EQ(OpcUa_Good, value.toVariant(back, 1));
        EXPECT_EQ(row.withoutB, back);
        EXPECT_EQ(value, UaGenericOptionSetValue(row.withoutB, access));

        UaGenericStructureValue decoded(holder);
        ASSERT_EQ(OpcUa_Good, decodeHex(row.fieldBytes, decoded));
        EXPECT_EQ(row.fieldBytes, encodeHex(decoded));
    }

    // The structure form keeps its byte strings: unnamed bits, length, null.
    const UaOptionSetDefinition features = gapped(6151, UaOptionSetDefinition::BaseType_OptionSet);
    for (const std::string bytes : {"03000000" "f58280" "02000000" "ff81", "ffffffff" "ffffffff", "00000000" "00000000",
                                    "01000000" "05" "00000000"})
    {
        SCOPED_TRACE(bytes);
        UaGenericOptionSetValue value(features);
        ASSERT_EQ(OpcUa_Good, decodeHex(bytes, value));
        EXPECT_EQ(bytes, encodeHex(value));
    }
    // Clearing a named bit clears only that bit; setting one beyond the string's end grows it.
    UaGenericOptionSetValue value(features);
    ASSERT_EQ(OpcUa_Good, decodeHex("02000000" "fb80" "ffffffff", value));
    EXPECT_TRUE(value.getBitValue(3));
    EXPECT_EQ(OpcUa_Good, value.setBitValue(3, false));
    EXPECT_EQ(OpcUa_Good, value.setValidBit(0, true));
    EXPECT_EQ("02000000" "f380" "01000000" "01", encodeHex(value));
    // Equal when the encodings are equal, whatever way the value was made.
    UaGenericOptionSetValue made(features);
    EXPECT_EQ(OpcUa_Good, made.setBitValue(0, true));
    UaGenericOptionSetValue same(features);
    ASSERT_EQ(OpcUa_Good, decodeHex(encodeHex(made), same));
    EXPECT_EQ(made, same);
    UaGenericOptionSetValue withUnnamed(features);
    ASSERT_EQ(OpcUa_Good, decodeHex("01000000" "05" "01000000" "0b", withUnnamed));
    EXPECT_NE(made, withUnnamed);
}

TEST(UserData, Defaults)
{
    UserDataBase* data = new UserDataBase();
    EXPECT_EQ(0, data->defaultQuery());
    data->defaultNotify();
    delete data;
}

// The process-wide constants: the standard namespace URI, the OPC binary type names in their
// order, and the empty values the field data getters hand out.
TEST(BaseConstants, Rows)
{
    EXPECT_EQ(std::string("http://opcfoundation.org/UA/"), UaBaseConstants::standardNamespaceUri().utf8Text());
    const char* const names[] = {"Boolean", "Byte", "ByteString", "CharArray", "Double", "DateTime", "Guid",
                                 "Float", "Int16", "Int32", "Int64", "SByte", "String", "UInt16", "UInt32",
                                 "UInt64", "ExtensionObject", "ExpandedNodeId", "DiagnosticInfo", "DataValue",
                                 "LocalizedText", "NodeId", "QualifiedName", "StatusCode", "XmlElement",
                                 "Variant", "Union", "OptionSet"};
    ASSERT_EQ(sizeof(names) / sizeof(names[0]), (size_t)UaBaseConstants::OpcBinaryTypeNameCount);
    for (int i = 0; i < UaBaseConstants::OpcBinaryTypeNameCount; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(UaUtf16String(names[i]),
                  UaBaseConstants::opcBinaryTypeName(static_cast<UaBaseConstants::OpcBinaryTypeName>(i)));
    }
    // Outside the table: the null string, never a read past it.
    EXPECT_TRUE(UaBaseConstants::opcBinaryTypeName(UaBaseConstants::OpcBinaryTypeNameCount).isNull());
    EXPECT_TRUE(UaBaseConstants::opcBinaryTypeName(static_cast<UaBaseConstants::OpcBinaryTypeName>(-1)).isNull());
    EXPECT_TRUE(UaStructureFieldData::emptyVariant().isNullValue());
    EXPECT_EQ(0u, UaStructureFieldData::emptyGenericStructureValues().length());
}
