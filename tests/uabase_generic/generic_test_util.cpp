/*
 * Builds definitions, values and byte strings for the generic value tests and runs them through
 * the binary coders as hex text. Expected encodings can thus be written as string literals:
 * encodeHex goes from a value through an encoder to hex, and decodeHex takes hex back through a
 * decoder into a value that already has its definition. Linking it in also registers a gtest
 * environment that starts the stack before the first test and shuts it down after the last, so
 * coders and ExtensionObjects should not be used in static initializers.
 */
#include "generic_test_util.h"

#include <gtest/gtest.h>

#include <uabase/uastacksetup.h>

namespace gt {

namespace {
// The stack's tables are needed for ExtensionObjects and the coders.
class StackEnvironment : public ::testing::Environment
{
public:
    // gtest calls this once before the tests of the run and TearDown once after them. It also
    // takes ownership of the registered environment, which is why nothing here deletes it.
    void SetUp() override { ASSERT_EQ(0, UaStackSetup::initialize()); }
    void TearDown() override { UaStackSetup::cleanup(); }
};
::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);
} // namespace

std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string toHex(const UaByteString& bytes)
{
    // A zero or negative length gives an empty text before data() enters any pointer arithmetic,
    // so null and empty byte strings look the same in hex.
    if (bytes.length() <= 0)
    {
        return std::string();
    }
    return toHex(Bytes(bytes.data(), bytes.data() + bytes.length()));
}

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex)
    {
        if (c != ' ')
        {
            digits += c;
        }
    }
    // Digits are taken in pairs once the spaces are gone, and a last digit without a partner is
    // dropped: "01 0" gives the single byte 01.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
    {
        out.push_back((unsigned char)std::stoul(digits.substr(i, 2), nullptr, 16));
    }
    return out;
}

UaByteString byteString(const Bytes& bytes)
{
    return UaByteString((OpcUa_Int32)bytes.size(), bytes.data());
}

UaByteString byteStringFromHex(const std::string& hex)
{
    return byteString(fromHex(hex));
}

UaStructureField field(const char* name, int builtInType, bool isArray, bool isOptional)
{
    UaStructureField f;
    f.setName(UaString(name));
    // Built-in types have their type number as DataType id in namespace 0, so one argument serves
    // both settings.
    f.setDataTypeId(UaNodeId((OpcUa_UInt32)builtInType, 0), nullptr);
    f.setBuiltInType(builtInType);
    // Value rank 1 is an array of one dimension, -1 a scalar.
    f.setValueRank(isArray ? 1 : -1);
    f.setOptional(isOptional);
    return f;
}

UaStructureField structureField(const char* name, const UaStructureDefinition& definition, bool isArray, bool isOptional)
{
    UaStructureField f;
    f.setName(UaString(name));
    // The type information comes from the definition, so no DataType id or built-in type is set
    // here.
    f.setStructureDefinition(definition);
    f.setValueRank(isArray ? 1 : -1);
    f.setOptional(isOptional);
    return f;
}

UaStructureField optionSetField(const char* name, const UaOptionSetDefinition& definition, bool isArray)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setOptionSetDefinition(definition);
    f.setValueRank(isArray ? 1 : -1);
    return f;
}

UaStructureDefinition structure(const char* name, OpcUa_UInt32 id, const std::vector<UaStructureField>& fields, bool isUnion)
{
    UaStructureDefinition d;
    d.setName(UaString(name));
    d.setDataTypeId(UaNodeId(id, 2));
    // Since id + 1 is taken as well, definitions used together need ids at least two apart, such
    // as 5001 and 5003.
    d.setBinaryEncodingId(UaNodeId(id + 1, 2));
    d.setNamespaceUri(UaString("urn:kestrova:generic"));
    if (isUnion)
    {
        d.setUnion(true);
    }
    for (const UaStructureField& f : fields)
    {
        d.addField(f);
    }
    return d;
}

UaOptionSetDefinition optionSet(const char* name, OpcUa_UInt32 id, int code, int bitCount)
{
    UaOptionSetDefinition d;
    d.setName(UaString(name));
    d.setDataTypeId(UaNodeId(id, 2));
    d.setBinaryEncodingId(UaNodeId(id + 1, 2));
    d.setBaseTypeCode(code);
    for (int i = 0; i < bitCount; ++i)
    {
        UaEnumValue bit;
        bit.setName(UaString(("B" + std::to_string(i)).c_str()));
        // The value is the bit's position and not a mask: B8 has 8, not 256.
        bit.setValue(i);
        d.addOptionBit(bit);
    }
    return d;
}

std::string encodeHex(const UaAbstractGenericValue& value, OpcUa_StatusCode* status)
{
    UaBinaryEncoder encoder;
    EXPECT_TRUE(encoder.open(0).isGood());
    OpcUa_StatusCode result = value.encode(encoder);
    if (status != nullptr)
    {
        *status = result;
    }
    // The buffer is detached even if the encode failed, so a caller who cares has to pass status;
    // otherwise a failure shows only in the returned bytes.
    UaByteString bytes;
    EXPECT_TRUE(encoder.detachBuffer(bytes).isGood());
    return toHex(bytes);
}

OpcUa_StatusCode decodeHex(const std::string& hex, UaAbstractGenericValue& value, OpcUa_UInt32* consumed)
{
    UaByteString bytes = byteStringFromHex(hex);
    UaBinaryDecoder decoder;
    EXPECT_TRUE(decoder.open(bytes).isGood());
    OpcUa_StatusCode status = value.decode(decoder);
    if (consumed != nullptr)
    {
        // The position is read whether or not the decode succeeded, so after a failure it does not
        // mean that a whole value was consumed.
        decoder.getPosition(*consumed);
    }
    return status;
}

UaVariant int32Variant(OpcUa_Int32 v)
{
    UaVariant value;
    value.assignInt32(v);
    return value;
}

// Passing "" gives an empty string, not a null one; tests that need a null string assign a default
// UaString themselves.
UaVariant stringVariant(const char* v)
{
    UaVariant value;
    value.assignString(UaString(v));
    return value;
}

UaVariant doubleVariant(OpcUa_Double v)
{
    UaVariant value;
    value.assignDouble(v);
    return value;
}

} // namespace gt
