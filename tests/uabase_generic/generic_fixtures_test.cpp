// Byte-exact encodings of generic structures with optional fields, unions and structure-form
// option sets, alone, nested, in ExtensionObjects and in variants; and how failures of a decode
// reach every enclosing value.
#include <gtest/gtest.h>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uaextensionobject.h>
#include "generic_test_util.h"

using namespace gt;

namespace {

// A (Int32, optional), B (String), C (Double, optional).
UaStructureDefinition optionalFields()
{
    // Each optional field owns one mask bit, counted in field order: A is bit 0 and C is bit 1,
    // while the mandatory B has none. A value that holds C but not A therefore starts with mask 2.
    static const UaStructureDefinition d = structure(
        "OptionalFields", 5001,
        {field("A", OpcUaType_Int32, false, true), field("B", OpcUaType_String), field("C", OpcUaType_Double, false, true)});
    return d;
}

// A (Int32) or B (String).
UaStructureDefinition choice()
{
    // The trailing true makes this a union. Switch values count from one: 1 selects A, 2 selects
    // B, and 0 means that no field is selected.
    static const UaStructureDefinition d =
        structure("Choice", 5003, {field("A", OpcUaType_Int32), field("B", OpcUaType_String)}, true);
    return d;
}

// Nine bits in the OptionSet structure.
UaOptionSetDefinition nineBits()
{
    // Nine is one more than a byte holds, so bit 8 lands in a second byte and the byte order
    // becomes visible in the encoding.
    static const UaOptionSetDefinition d = optionSet("NineBits", 5005, UaOptionSetDefinition::BaseType_OptionSet, 9);
    return d;
}

// The three above nested inline, plus an array of unions.
UaStructureDefinition outer()
{
    // Fields are encoded in this order, and NestedInline addresses them by the indexes 0 to 3 that
    // follow from it. Picks holds the same union as an array, which adds a length in front.
    static const UaStructureDefinition d =
        structure("Outer", 5007,
                  {structureField("Fields", optionalFields()), structureField("Pick", choice()), optionSetField("Bits", nineBits()),
                   structureField("Picks", choice(), true)});
    return d;
}

// A stays unset, so the encoding has to omit it and leave its mask bit clear. Helpers that return
// a value check with EXPECT, because gtest's ASSERT macros work only in void functions.
UaGenericStructureValue sampleOptional()
{
    UaGenericStructureValue v(optionalFields());
    EXPECT_EQ(OpcUa_Good, v.setFieldValue(1, stringVariant("abc")));
    EXPECT_EQ(OpcUa_Good, v.setFieldValue(2, doubleVariant(2.5)));
    return v;
}

UaGenericUnionValue sampleChoice()
{
    UaGenericUnionValue v(choice());
    EXPECT_EQ(OpcUa_Good, v.setValue(2, stringVariant("xyz")));
    return v;
}

// Bits 0 and 8 put something into both bytes. Just bit 3 loses its valid flag; the other eight are
// expected to be valid from construction on.
UaGenericOptionSetValue sampleBits()
{
    UaGenericOptionSetValue v(nineBits());
    EXPECT_EQ(OpcUa_Good, v.setBitValue(0, true));
    EXPECT_EQ(OpcUa_Good, v.setBitValue(8, true));
    EXPECT_EQ(OpcUa_Good, v.setValidBit(3, false));
    return v;
}

// Mask 2 for C alone, then B as length 3 and "abc", then 2.5 as a little-endian double: 4 + 7 + 8
// = 19 bytes.
const char* const OptionalHex = "02000000" "03000000616263" "0000000000000440";
// Switch value 2, then B as length 3 and "xyz", 11 bytes in all. A union writes no mask.
const char* const ChoiceHex = "02000000" "03000000" "78797a";
// Two byte strings of length 2. The value 01 01 has bits 0 and 8 set; the valid bits are ff 01
// without bit 3 (08), which gives f7 01.
const char* const BitsHex = "02000000" "0101" "02000000" "f701";

} // namespace

TEST(GenericFixtures, StructureWithOptionalFields)
{
    const UaGenericStructureValue v = sampleOptional();
    EXPECT_EQ(OptionalHex, encodeHex(v));

    UaGenericStructureValue decoded(optionalFields());
    OpcUa_UInt32 consumed = 0;
    EXPECT_EQ(OpcUa_Good, decodeHex(OptionalHex, decoded, &consumed));
    // Reading all 19 bytes shows that the decoder skipped A without consuming anything for it and
    // stopped right after C.
    EXPECT_EQ(19u, consumed);
    EXPECT_EQ(v, decoded);
    EXPECT_FALSE(decoded.hasFieldData(0));
    OpcUa_StatusCode status = OpcUa_Good;
    decoded.getFieldValue(0, &status);
    // An optional field that the definition has but the value lacks reports BadNoData. An index
    // without a field gives BadInvalidArgument instead, as TruncatedBodyFailsAndClears checks.
    EXPECT_EQ(OpcUa_BadNoData, status);

    // Every optional field set, and none set (B as a null string).
    UaGenericStructureValue all(optionalFields());
    ASSERT_EQ(OpcUa_Good, all.setFieldValue(0, int32Variant(-7)));
    ASSERT_EQ(OpcUa_Good, all.setFieldValue(1, stringVariant("")));
    ASSERT_EQ(OpcUa_Good, all.setFieldValue(2, doubleVariant(-1.0)));
    // Mask 3 is bit 0 for A plus bit 1 for C. The Int32 -7 is f9ffffff in two's complement, and
    // the empty string is a length of 0 with no bytes.
    EXPECT_EQ("03000000" "f9ffffff" "00000000" "000000000000f0bf", encodeHex(all));
    UaGenericStructureValue none(optionalFields());
    UaVariant nullString;
    nullString.assignString(UaString());
    ASSERT_EQ(OpcUa_Good, none.setFieldValue(1, nullString));
    // A null string is written as length -1 (ffffffff), distinct from the empty string's 0 above.
    // B appears even so, because a mandatory field has no mask bit that could announce its
    // absence.
    EXPECT_EQ("00000000" "ffffffff", encodeHex(none));

    // Mask bits beyond the optional fields are ignored.
    UaGenericStructureValue extra(optionalFields());
    // Mask 6 sets bits 1 and 2. Bit 1 brings in C; bit 2 belongs to no field, so no bytes may be
    // read for it.
    EXPECT_EQ(OpcUa_Good, decodeHex("06000000" "03000000616263" "0000000000000440", extra));
    EXPECT_FALSE(extra.hasFieldData(0));
    EXPECT_TRUE(extra.hasFieldData(2));
}

TEST(GenericFixtures, Union)
{
    const UaGenericUnionValue v = sampleChoice();
    EXPECT_EQ(ChoiceHex, encodeHex(v));
    UaGenericUnionValue decoded(choice());
    EXPECT_EQ(OpcUa_Good, decodeHex(ChoiceHex, decoded));
    EXPECT_EQ(2, decoded.getSwitchField());
    EXPECT_EQ(v, decoded);
    EXPECT_EQ(stringVariant("xyz"), decoded.getValueAsVariant());

    UaGenericUnionValue a(choice());
    ASSERT_EQ(OpcUa_Good, a.setValue(1, int32Variant(5)));
    EXPECT_EQ("01000000" "05000000", encodeHex(a));

    // No field selected: the switch field alone.
    const UaGenericUnionValue unselected(choice());
    EXPECT_EQ("00000000", encodeHex(unselected));
    UaGenericUnionValue decodedNone(choice());
    OpcUa_UInt32 consumed = 0;
    EXPECT_EQ(OpcUa_Good, decodeHex("00000000", decodedNone, &consumed));
    EXPECT_EQ(4u, consumed);
    EXPECT_EQ(0, decodedNone.getSwitchField());
    EXPECT_EQ(unselected, decodedNone);
    EXPECT_TRUE(decodedNone.getSelectedField().isNull());
}

TEST(GenericFixtures, StructureFormOptionSet)
{
    const UaGenericOptionSetValue v = sampleBits();
    EXPECT_EQ(BitsHex, encodeHex(v));
    UaGenericOptionSetValue decoded(nineBits());
    EXPECT_EQ(OpcUa_Good, decodeHex(BitsHex, decoded));
    EXPECT_EQ(v, decoded);
    EXPECT_TRUE(decoded.getBitValue(8));
    EXPECT_FALSE(decoded.getValidBit(3));

    // No named bits: one zero byte each.
    const UaGenericOptionSetValue empty(optionSet("NoBits", 5011, UaOptionSetDefinition::BaseType_OptionSet, 0));
    EXPECT_EQ("0100000000" "0100000000", encodeHex(empty));
}

TEST(GenericFixtures, NestedInline)
{
    UaGenericStructureValue v(outer());
    ASSERT_EQ(OpcUa_Good, v.setGenericValue(0, sampleOptional()));
    ASSERT_EQ(OpcUa_Good, v.setGenericUnion(1, sampleChoice()));
    ASSERT_EQ(OpcUa_Good, v.setGenericOptionSet(2, sampleBits()));
    UaGenericUnionValues picks(choice());
    // The first element stays unselected, so after the array length 2 it contributes just a zero
    // switch field, and the second element must still be read in step.
    picks.create(2);
    picks[1] = sampleChoice();
    ASSERT_EQ(OpcUa_Good, v.setGenericUnionArray(3, picks));

    // Nested values carry no ExtensionObject header.
    const std::string expected = std::string(OptionalHex) + ChoiceHex + BitsHex + "02000000" "00000000" + ChoiceHex;
    EXPECT_EQ(expected, encodeHex(v));
    UaGenericStructureValue decoded(outer());
    EXPECT_EQ(OpcUa_Good, decodeHex(expected, decoded));
    EXPECT_EQ(v, decoded);
    EXPECT_EQ(sampleChoice(), decoded.getGenericUnionArray(3)[1]);
}

TEST(GenericFixtures, InExtensionObjectsAndVariants)
{
    // The table holds references, so the values must be named locals that outlive it. The loop
    // also tells the cases apart by these addresses.
    struct Case
    {
        const char* name;
        const UaAbstractGenericValue& value;
        std::string typeId; // the binary encoding id as a four-byte node id
        std::string body;
    };
    const UaGenericStructureValue optional = sampleOptional();
    const UaGenericUnionValue picked = sampleChoice();
    const UaGenericOptionSetValue bits = sampleBits();
    // In 01028a13 the byte 01 is the four-byte form, 02 the namespace, and 8a13 is 0x138a in
    // little-endian order, which is 5002: the DataType id 5001 plus one. The other two are 5004
    // and 5006.
    const Case cases[] = {
        {"structure", optional, "01028a13", OptionalHex},
        {"union", picked, "01028c13", ChoiceHex},
        {"option set", bits, "01028e13", BitsHex},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        char length[9];
        // Only the low byte of the little-endian Int32 length is formatted, so a body has to stay
        // below 256 bytes. The structure's 19 bytes give 13000000; these eight digits and the
        // terminator fill the array exactly.
        snprintf(length, sizeof length, "%02x000000", (unsigned)(c.body.size() / 2));
        // The 01 after the type id says that the body is a byte string, whose length follows.
        const std::string extensionObject = c.typeId + "01" + length + c.body;

        UaExtensionObjectValue object;
        ASSERT_EQ(OpcUa_Good, c.value.toExtensionObject(object, OpcUa_ExtensionObjectEncoding_Binary));
        EXPECT_EQ(OpcUa_ExtensionObjectEncoding_Binary, object.encoding());
        UaBinaryEncoder encoder;
        ASSERT_TRUE(encoder.open(0).isGood());
        // The bare object and then the variant go into one buffer, so the decoder below has to
        // read them in the same order.
        ASSERT_EQ(OpcUa_Good, encoder.writeExtensionObject(UaString(), object));
        UaVariant variant;
        ASSERT_EQ(OpcUa_Good, c.value.toVariant(variant, OpcUa_ExtensionObjectEncoding_Binary));
        ASSERT_EQ(OpcUa_Good, encoder.writeVariant(UaString("Value"), variant));
        UaByteString bytes;
        ASSERT_TRUE(encoder.detachBuffer(bytes).isGood());
        // Hex 16 is 22, the built-in type number of ExtensionObject, and serves as the header byte
        // of a scalar variant. The object's own bytes are the same with and without it.
        EXPECT_EQ(extensionObject + "16" + extensionObject, toHex(bytes));

        // And back: the variant's ExtensionObject, read by the stack, decodes into an equal value.
        UaBinaryDecoder decoder;
        ASSERT_TRUE(decoder.open(bytes).isGood());
        UaExtensionObjectValue readObject;
        UaVariant readVariant;
        ASSERT_EQ(OpcUa_Good, decoder.readExtensionObject(UaString(), readObject));
        ASSERT_EQ(OpcUa_Good, decoder.readVariant(UaString(), readVariant));
        UaExtensionObjectValue fromVariant;
        ASSERT_EQ(OpcUa_Good, readVariant.convertToExtensionObject(fromVariant));
        // Each kind has its own class and setter, so the branch is chosen by comparing addresses
        // with the locals the table refers to.
        if (&c.value == &optional)
        {
            UaGenericStructureValue back(optionalFields());
            EXPECT_EQ(OpcUa_Good, back.setGenericValue(fromVariant, optionalFields()));
            EXPECT_EQ(optional, back);
            EXPECT_EQ(optional, UaGenericStructureValue(readObject, optionalFields()));
        }
        else if (&c.value == &picked)
        {
            UaGenericUnionValue back;
            EXPECT_EQ(OpcUa_Good, back.setGenericUnion(fromVariant, choice()));
            EXPECT_EQ(picked, back);
            EXPECT_EQ(picked, UaGenericUnionValue(readObject, choice()));
        }
        else
        {
            EXPECT_EQ(bits, UaGenericOptionSetValue(readVariant, nineBits()));
        }
    }

    // Another encoding than binary gives an ExtensionObject without body.
    UaVariant variant;
    // The call still reports Good, so the status does not tell a caller that the body is absent;
    // only the object's encoding does.
    EXPECT_EQ(OpcUa_Good, sampleOptional().toVariant(variant, OpcUa_ExtensionObjectEncoding_Xml));
    UaExtensionObjectValue object;
    ASSERT_EQ(OpcUa_Good, variant.convertToExtensionObject(object));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, object.encoding());
}

TEST(GenericFixtures, TruncatedBodyFailsAndClears)
{
    const Bytes whole = fromHex(OptionalHex);
    // Cut inside the mask, inside B's length, inside B's bytes and inside C.
    for (size_t cut : {2u, 6u, 9u, 15u})
    {
        SCOPED_TRACE(cut);
        Bytes body(whole.begin(), whole.begin() + (long)cut);
        UaExtensionObjectValue object;
        // Writes through raw fill the object itself. It is put together by hand to hold a body
        // that ends too early; 5002 is the binary encoding id that structure() derives from
        // DataType id 5001.
        OpcUa_ExtensionObject* raw = object;
        raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
        raw->TypeId.NodeId.NamespaceIndex = 2;
        raw->TypeId.NodeId.Identifier.Numeric = 5002;
        byteString(body).copyOut(&raw->Body.Binary);

        // Starting from a filled value makes the clearing visible: an empty definition afterwards
        // can come only from the failed call.
        UaGenericStructureValue v = sampleOptional();
        EXPECT_EQ(OpcUa_BadDecodingError, v.setGenericValue(object, optionalFields()));
        EXPECT_TRUE(v.getDefinition().isEmptyDefinition());
        EXPECT_EQ(0, v.fieldCount());
        OpcUa_StatusCode status = OpcUa_Good;
        v.getFieldValue(1, &status);
        // With the definition gone, index 1 names no field, hence BadInvalidArgument and not the
        // BadNoData of an unset field.
        EXPECT_EQ(OpcUa_BadInvalidArgument, status);
        // A constructor returns no status, so callers recognize a failed decode by the empty
        // definition.
        EXPECT_TRUE(UaGenericStructureValue(object, optionalFields()).getDefinition().isEmptyDefinition());
        EXPECT_TRUE(UaGenericStructureValue(byteString(body), 1, optionalFields()).getDefinition().isEmptyDefinition());
    }
    // A union body cut inside its selected field.
    UaGenericUnionValue u(UaByteString(byteStringFromHex("02000000" "0300000078")), 1, choice());
    EXPECT_TRUE(u.getDefinition().isEmptyDefinition());
}

TEST(GenericFixtures, UnionSwitchBeyondTheFields)
{
    // The bytes after an unknown switch value cannot be read in step: the union, and every
    // structure around it, fails.
    UaGenericUnionValue u(choice());
    // The value 9 is set first so that the checks after the failed decode can tell a kept value
    // from a cleared one. Plain decode keeps it, whereas setGenericValue clears its target on
    // failure.
    ASSERT_EQ(OpcUa_Good, u.setValue(1, int32Variant(9)));
    EXPECT_EQ(OpcUa_BadDecodingError, decodeHex("05000000" "01000000", u));
    // The failed decode leaves the union as it was.
    EXPECT_EQ(1, u.getSwitchField());
    EXPECT_EQ(int32Variant(9), u.getValueAsVariant());

    // Switch 3 is the first value past the two fields. N comes after the union, so if the union's
    // failure were swallowed, N would be read from bytes whose meaning is unknown, here the 7.
    UaGenericStructureValue holder(structure("Holder", 5013, {structureField("Pick", choice()), field("N", OpcUaType_Int32)}));
    EXPECT_EQ(OpcUa_BadDecodingError, decodeHex("03000000" "07000000" "08000000", holder));

    // Switch 0 drops what an unshared value held before.
    UaGenericUnionValue held = sampleChoice();
    EXPECT_EQ(OpcUa_Good, decodeHex("00000000", held));
    EXPECT_EQ(0, held.getSwitchField());
    EXPECT_TRUE(held.getValueAsVariant().isNullValue());
}

namespace {
// Node { Child: Node (optional) }: a chain as deep as one likes.
UaStructureDefinition chainNode()
{
    // Child takes its definition from node before node has a Child. Adding the field in place is
    // what makes the nested definition recursive too; otherwise the chain would end after one
    // level.
    static const UaStructureDefinition d = [] {
        UaStructureDefinition node = structure("Node", 5015, {field("Depth", OpcUaType_Int32)});
        UaStructureField child = structureField("Child", node, false, true);
        node.addFieldInPlace(child);
        return node;
    }();
    return d;
}

// Builds depth nested structures by recursion, each storing how many levels remain: chain(3) holds
// Depth 3, 2 and 1, and the innermost has no Child. A depth below 1 still gives one node.
UaGenericStructureValue chain(int depth)
{
    UaGenericStructureValue v(chainNode());
    v.setFieldValue(0, int32Variant(depth));
    if (depth > 1)
    {
        EXPECT_EQ(OpcUa_Good, v.setGenericValue(1, chain(depth - 1)));
    }
    return v;
}
} // namespace

TEST(GenericFixtures, NestingBeyondTheDecoderLimit)
{
    UaBinaryDecoder probe;
    // The content is irrelevant; the decoder merely has to be open, since enterNestedLevel refuses
    // with BadInvalidState otherwise.
    const UaByteString one = byteStringFromHex("00");
    ASSERT_TRUE(probe.open(one).isGood());
    // The stack's limit, found by entering levels until refused.
    int limit = 0;
    // The bound of 100000 ends the loop should no limit be enforced. The refused call is not
    // counted, so limit is the number of levels that can be open at once.
    while (OpcUa_IsGood(probe.enterNestedLevel()) && limit < 100000)
    {
        ++limit;
    }
    // A refused entry must not use up a level: after the refusals, one leave has to make room for
    // exactly one entry.
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, probe.enterNestedLevel());
    probe.leaveNestedLevel();
    EXPECT_EQ(OpcUa_Good, probe.enterNestedLevel());
    ASSERT_GT(limit, 2);

    // Exactly at the limit: decodes and comes back equal.
    const UaGenericStructureValue fits = chain(limit);
    const std::string fitsHex = encodeHex(fits);
    UaGenericStructureValue decoded(chainNode());
    EXPECT_EQ(OpcUa_Good, decodeHex(fitsHex, decoded));
    EXPECT_EQ(fits, decoded);

    // One level more: the innermost refusal is the result of every enclosing structure.
    const UaGenericStructureValue deep = chain(limit + 1);
    UaGenericStructureValue tooDeep(chainNode());
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, decodeHex(encodeHex(deep), tooDeep));
    UaExtensionObjectValue object;
    // Encoding succeeds at this depth, so the refusal below comes from the decoder alone.
    ASSERT_EQ(OpcUa_Good, deep.toExtensionObject(object, OpcUa_ExtensionObjectEncoding_Binary));
    UaGenericStructureValue viaObject = sampleOptional();
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, viaObject.setGenericValue(object, chainNode()));
    EXPECT_TRUE(viaObject.getDefinition().isEmptyDefinition());

    // A union counts as a level too.
    UaStructureDefinition wrapped = structure("Wrapped", 5017, {structureField("Pick", choice())});
    UaBinaryDecoder decoder;
    UaByteString bytes = byteStringFromHex("01000000" "05000000");
    ASSERT_TRUE(decoder.open(bytes).isGood());
    // Leaves a single free level. The structure w takes it and its union is refused, although the
    // eight bytes are a valid body (switch 1, Int32 5).
    for (int i = 0; i < limit - 1; ++i)
    {
        ASSERT_EQ(OpcUa_Good, decoder.enterNestedLevel());
    }
    UaGenericStructureValue w(wrapped);
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, w.decode(decoder));
}

TEST(GenericFixtures, CoderThatFailedToOpenRefusesEverything)
{
    UaBinaryEncoder encoder;
    UaBinaryDecoder decoder;
    const UaByteString input = byteStringFromHex("0100000005000000");
    // With the countdown at 0 the allocations of both opens fail; -1 turns this off again. The
    // input is built beforehand because it needs memory itself, and the statuses are checked
    // afterwards because a failing ASSERT would leave the test with the countdown still active.
    OpcUa_Memory_SetFailureCountdown(0);
    const UaStatus encoderOpen = encoder.open(0);
    const UaStatus decoderOpen = decoder.open(input);
    OpcUa_Memory_SetFailureCountdown(-1);
    ASSERT_TRUE(encoderOpen.isBad());
    ASSERT_TRUE(decoderOpen.isBad());
    EXPECT_FALSE(encoder.isOpen());
    EXPECT_FALSE(decoder.isOpen());

    const UaGenericUnionValue picked = sampleChoice();
    EXPECT_EQ(OpcUa_BadInvalidState, encoder.writeInt32(UaString(), 1));
    EXPECT_EQ(OpcUa_BadInvalidState, encoder.writeString(UaString(), UaString("x")));
    EXPECT_EQ(OpcUa_BadInvalidState, encoder.writeInt32Array(UaString(), UaInt32Array()));
    EXPECT_EQ(OpcUa_BadInvalidState, encoder.writeGenericUnion(UaString(), picked));
    EXPECT_EQ(OpcUa_BadInvalidState, encoder.writeGenericUnionArray(UaString(), UaGenericUnionValues(choice())));
    EXPECT_EQ(OpcUa_BadInvalidState, encoder.writeDiagnosticInfo(UaString(), UaStatusPrivate()));
    EXPECT_EQ(OpcUa_BadInvalidState, picked.encode(encoder));
    // Output arguments here and below start with recognizable content (aa, 3, "kept"), which shows
    // that a refused call leaves them alone.
    UaByteString bytes = byteStringFromHex("aa");
    EXPECT_EQ(OpcUa_BadInvalidState, encoder.detachBuffer(bytes).statusCode());
    EXPECT_EQ("aa", toHex(bytes));

    OpcUa_Int32 number = 3;
    EXPECT_EQ(OpcUa_BadInvalidState, decoder.readInt32(UaString(), number));
    EXPECT_EQ(3, number);
    UaString text("kept");
    EXPECT_EQ(OpcUa_BadInvalidState, decoder.readString(UaString(), text));
    EXPECT_EQ(UaString("kept"), text);
    EXPECT_EQ(OpcUa_BadInvalidState, decoder.enterNestedLevel());
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_BadInvalidState, decoder.getPosition(position));
    UaGenericUnionValue u(choice());
    EXPECT_EQ(OpcUa_BadInvalidState, u.decode(decoder));
    UaGenericUnionValues values(choice());
    EXPECT_EQ(OpcUa_BadInvalidState, decoder.readGenericUnionArray(UaString(), values));
    UaInt32Array numbers;
    EXPECT_EQ(OpcUa_BadInvalidState, decoder.readInt32Array(UaString(), numbers));

    // A later successful open works as usual.
    ASSERT_TRUE(encoder.open(0).isGood());
    EXPECT_EQ(OpcUa_Good, picked.encode(encoder));
}
