// Generic values against node-opcua's binary encoder: tests/server/golden/generic.js prints
// node-opcua's encoding of structures defined at run time (optional fields, a union) and of the
// OptionSet structure; the same values built generically encode to the same bytes, and node-opcua's
// bytes decode back to equal values.
#include <gtest/gtest.h>

#include "missing_tool.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <uabase/uaextensionobject.h>
#include "generic_test_util.h"
#include "testpaths.h"

using namespace gt;

namespace {

// Runs the script on the first call and keeps the result for the rest of the process, so node
// starts once however many lookups follow. If the pipe cannot be opened, the table stays empty,
// which the test checks before using it.
const std::map<std::string, std::string>& golden()
{
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        // Error output is merged into the pipe, so messages from node can end up as table entries
        // too. A table that is not empty therefore does not prove that the script succeeded, and
        // the test also looks for each case by name.
        const std::string command = std::string("node '") + KESTROVA_SOURCE_DIR + "/tests/server/golden/generic.js' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
        {
            return t;
        }
        // A line has to fit into 4095 characters including its newline; fgets would deliver a
        // longer one in pieces, and each piece would be parsed as a line of its own.
        char line[4096];
        while (fgets(line, sizeof line, pipe) != nullptr)
        {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            {
                text.pop_back();
            }
            const size_t space = text.find(' ');
            // The name runs to the first space and the rest is the hex text, so "choice_a 0100..."
            // is stored under choice_a. Lines without a space are dropped.
            if (space != std::string::npos)
            {
                t[text.substr(0, space)] = text.substr(space + 1);
            }
        }
        pclose(pipe);
        return t;
    }();
    return table;
}

UaStructureDefinition optionalFields()
{
    static const UaStructureDefinition d = structure(
        "OptionalFields", 5001,
        {field("A", OpcUaType_Int32, false, true), field("B", OpcUaType_String), field("C", OpcUaType_Double, false, true)});
    return d;
}

UaStructureDefinition choice()
{
    static const UaStructureDefinition d =
        structure("Choice", 5003, {field("A", OpcUaType_Int32), field("B", OpcUaType_String)}, true);
    return d;
}

// The standard OptionSet structure with nine named bits.
UaOptionSetDefinition nineBits()
{
    static const UaOptionSetDefinition d = [] {
        UaOptionSetDefinition bits = optionSet("NineBits", 5005, UaOptionSetDefinition::BaseType_OptionSet, 9);
        // Replaces the id 5006 in namespace 2 that optionSet() assigned with the binary encoding
        // id of the standard OptionSet type. The stack knows that type, which decides how the
        // object arrives at the end of the test.
        bits.setBinaryEncodingId(UaNodeId(12765, 0));
        return bits;
    }();
    return d;
}

// A null pointer leaves the optional field unset, which clears its mask bit. B is mandatory and
// has to be given, if need be as a null string.
UaGenericStructureValue optional(const UaVariant* a, const UaVariant& b, const UaVariant* c)
{
    UaGenericStructureValue v(optionalFields());
    if (a != nullptr)
    {
        EXPECT_EQ(OpcUa_Good, v.setFieldValue(0, *a));
    }
    EXPECT_EQ(OpcUa_Good, v.setFieldValue(1, b));
    if (c != nullptr)
    {
        EXPECT_EQ(OpcUa_Good, v.setFieldValue(2, *c));
    }
    return v;
}

// The switch value counts from one: 1 is the Int32 A, 2 is the String B.
UaGenericUnionValue picked(int switchField, const UaVariant& value)
{
    UaGenericUnionValue v(choice());
    EXPECT_EQ(OpcUa_Good, v.setValue(switchField, value));
    return v;
}

UaGenericOptionSetValue bits()
{
    UaGenericOptionSetValue v(nineBits());
    v.setBitValue(0, true);
    v.setBitValue(8, true);
    v.setValidBit(3, false);
    return v;
}

// The value as an ExtensionObject, written by the binary encoder (with a variant header if asked).
std::string objectHex(const UaAbstractGenericValue& value, bool inVariant)
{
    // Both paths produce the same object bytes; the variant adds its type byte in front. A failure
    // in a step is recorded by EXPECT, and the function still returns whatever bytes there are.
    UaBinaryEncoder encoder;
    EXPECT_TRUE(encoder.open(0).isGood());
    if (inVariant)
    {
        UaVariant variant;
        EXPECT_EQ(OpcUa_Good, value.toVariant(variant, OpcUa_ExtensionObjectEncoding_Binary));
        EXPECT_EQ(OpcUa_Good, encoder.writeVariant(UaString(), variant));
    }
    else
    {
        UaExtensionObjectValue object;
        EXPECT_EQ(OpcUa_Good, value.toExtensionObject(object, OpcUa_ExtensionObjectEncoding_Binary));
        EXPECT_EQ(OpcUa_Good, encoder.writeExtensionObject(UaString(), object));
    }
    UaByteString bytes;
    EXPECT_TRUE(encoder.detachBuffer(bytes).isGood());
    return toHex(bytes);
}

// node-opcua's ExtensionObject bytes, read by our decoder.
UaExtensionObjectValue readObject(const std::string& hex)
{
    UaByteString bytes = byteStringFromHex(hex);
    UaBinaryDecoder decoder;
    EXPECT_TRUE(decoder.open(bytes).isGood());
    UaExtensionObjectValue object;
    EXPECT_EQ(OpcUa_Good, decoder.readExtensionObject(UaString(), object));
    return object;
}

} // namespace

TEST(GenericGolden, AgreesWithNodeOpcua)
{
    // Checked before the first call of golden(), because that call would cache the outcome of
    // running without node.
    if (std::system("node --version > /dev/null 2>&1") != 0)
    {
        KESTROVA_SKIP_MISSING_TOOL("node is not available");
    }
    ASSERT_FALSE(golden().empty()) << "tests/server/golden/generic.js printed nothing";
    const UaVariant a = int32Variant(-7);
    const UaVariant c = doubleVariant(2.5);
    const UaVariant minusOne = doubleVariant(-1.0);
    UaVariant nullString;
    nullString.assignString(UaString());
    const UaGenericStructureValue bc = optional(nullptr, stringVariant("abc"), &c);
    const UaGenericUnionValue choiceB = picked(2, stringVariant("xyz"));

    // Plain bodies: our encoding equals node-opcua's, and node-opcua's decodes back equal.
    struct Case
    {
        const char* name;
        const UaAbstractGenericValue& value;
    };
    // The optional parts cover mask 2 (bc), mask 3 (all) and mask 0 (none); all uses an empty B
    // and none a null one, which encode as lengths 0 and -1.
    const UaGenericStructureValue all = optional(&a, stringVariant(""), &minusOne);
    const UaGenericStructureValue none = optional(nullptr, nullString, nullptr);
    const UaGenericUnionValue choiceA = picked(1, int32Variant(5));
    const UaGenericOptionSetValue nine = bits();
    const Case cases[] = {{"optional_b_c", bc},     {"optional_all", all},  {"optional_none", none},
                          {"choice_b", choiceB},    {"choice_a", choiceA},  {"optionset_nine", nine}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Stops with the case name in the trace; without this check, at() would throw
        // std::out_of_range for an entry the script did not print.
        ASSERT_TRUE(golden().count(c.name));
        EXPECT_EQ(golden().at(c.name), encodeHex(c.value));
    }
    for (const UaGenericStructureValue* v : {&bc, &all, &none})
    {
        UaGenericStructureValue decoded(optionalFields());
        // The loop runs over pointers to the three locals, so comparing addresses finds the
        // matching entry name.
        const char* name = v == &bc ? "optional_b_c" : v == &all ? "optional_all" : "optional_none";
        EXPECT_EQ(OpcUa_Good, decodeHex(golden().at(name), decoded));
        EXPECT_EQ(*v, decoded) << name;
    }
    for (const UaGenericUnionValue* v : {&choiceB, &choiceA})
    {
        UaGenericUnionValue decoded(choice());
        EXPECT_EQ(OpcUa_Good, decodeHex(golden().at(v == &choiceB ? "choice_b" : "choice_a"), decoded));
        EXPECT_EQ(*v, decoded);
    }
    // The target needs the nine-bit definition first, since the encoded bytes hold two byte
    // strings and say nothing about bit names or count.
    UaGenericOptionSetValue decodedBits(nineBits());
    EXPECT_EQ(OpcUa_Good, decodeHex(golden().at("optionset_nine"), decodedBits));
    EXPECT_EQ(nine, decodedBits);

    // In ExtensionObjects and variants.
    EXPECT_EQ(golden().at("optional_object"), objectHex(bc, false));
    EXPECT_EQ(golden().at("optional_variant"), objectHex(bc, true));
    EXPECT_EQ(golden().at("choice_object"), objectHex(choiceB, false));
    EXPECT_EQ(golden().at("optionset_object"), objectHex(nine, false));
    EXPECT_EQ(bc, UaGenericStructureValue(readObject(golden().at("optional_object")), optionalFields()));
    EXPECT_EQ(choiceB, UaGenericUnionValue(readObject(golden().at("choice_object")), choice()));

    // The OptionSet structure is a type the stack knows: it arrives decoded, not as bytes.
    UaExtensionObjectValue object = readObject(golden().at("optionset_object"));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, object.encoding());
    UaVariant variant;
    // The constructor has to accept an already decoded OptionSet as well as a binary body, so this
    // covers a path that objects with the ids of namespace 2 do not take.
    variant.assignExtensionObject(object);
    EXPECT_EQ(nine, UaGenericOptionSetValue(variant, nineBits()));
}
