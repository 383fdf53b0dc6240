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
struct Case
{
    const char* name;
    std::function<void()> run;
};

void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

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

UaEnumValue named(const char* name, int value)
{
    UaEnumValue v;
    v.setName(UaString(name));
    v.setValue(value);
    return v;
}
} // namespace

TEST(EdgeTables, OptionSetValues)
{
    const UaOptionSetDefinition access = [] {
        UaOptionSetDefinition d = optionSet("Access", 8011, UaOptionSetDefinition::BaseType_Byte, 0);
        d.addOptionBit(named("Read", 0));
        d.addOptionBit(named("Write", 1));
        return d;
    }();
    const UaOptionSetDefinition wide = optionSet("Wide", 8013, UaOptionSetDefinition::BaseType_UInt16, 3);
    const UaOptionSetDefinition words = optionSet("Words", 8015, UaOptionSetDefinition::BaseType_UInt32, 4);
    const UaOptionSetDefinition nine = optionSet("Nine", 8017, UaOptionSetDefinition::BaseType_OptionSet, 9);
    const UaOptionSetDefinition none = optionSet("None", 8019, UaOptionSetDefinition::BaseType_OptionSet, 0);
    UaVariant two;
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
             EXPECT_EQ(OpcUa_BadInvalidArgument, value.setVariant(two, wide));
             EXPECT_EQ(OpcUa_BadInvalidArgument, value.setVariant(byteArray({1, 2}), access));
             EXPECT_TRUE(value.getBitValue(2));
             EXPECT_EQ(wide, value.getDefinition());
         }},
        {"valid bit of an integer set, bit index out of range", [&] {
             UaGenericOptionSetValue value(words);
             OpcUa_StatusCode status = OpcUa_Good;
             EXPECT_FALSE(value.getValidBit(0, &status));
             EXPECT_EQ(OpcUa_BadTypeMismatch, status);
             EXPECT_FALSE(value.getBitValue(4, &status));
             EXPECT_EQ(OpcUa_BadInvalidArgument, status);
         }},
        {"9 bits in the structure form: two bytes each", [&] {
             UaGenericOptionSetValue value(nine);
             ASSERT_EQ(OpcUa_Good, value.setBitValue(8, true));
             EXPECT_EQ("02000000" "0001" "02000000" "ff01", encodeHex(value));
         }},
        {"a one-byte Value of a 9-bit set: the bits that are there are read", [&] {
             UaGenericOptionSetValue value(nine);
             EXPECT_EQ(OpcUa_Good, decodeHex("01000000" "81" "01000000" "ff", value));
             EXPECT_TRUE(value.getBitValue(0));
             EXPECT_TRUE(value.getBitValue(7));
             EXPECT_FALSE(value.getBitValue(8));
         }},
        {"no named bits: two one-byte byte strings", [&] {
             EXPECT_EQ("01000000" "00" "01000000" "00", encodeHex(UaGenericOptionSetValue(none)));
         }},
        {"create(3): independent values of the array's definition", [&] {
             UaGenericOptionSetValues values(words);
             values.create(3);
             ASSERT_EQ(3u, values.length());
             values[0].setBitValue(1, true);
             EXPECT_FALSE(values[1].getBitValue(1));
             EXPECT_FALSE(values[2].getBitValue(1));
             EXPECT_EQ(words, values[2].getDefinition());
         }},
        {"an UInt32 array gives one value per element", [&] {
             UaGenericOptionSetValues values(words);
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
             EXPECT_EQ(0u, UaGenericOptionSetValues(byteArray({1, 2}), words).length());
         }},
        {"a truncated structure-form body is refused and the value kept", [&] {
             UaGenericOptionSetValue value(nine);
             ASSERT_EQ(OpcUa_Good, value.setBitValue(4, true));
             EXPECT_TRUE(OpcUa_IsBad(decodeHex("02000000" "01", value)));
             EXPECT_TRUE(value.getBitValue(4));
         }},
    });
}
