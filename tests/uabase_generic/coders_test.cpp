// The binary encoder and decoder: values of every kind through both, generic arrays with their
// limits and failures, untrusted counts, and what a failed read leaves.
#include <gtest/gtest.h>

#include <functional>

#include <uabase/uabytebuffer.h>
#include <uabase/uadatavalue.h>
#include <uabase/uadatetime.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uaqualifiedname.h>
#include "generic_test_util.h"

using namespace gt;

namespace {
// Two Int32 fields, so an element takes exactly 8 bytes in the stream. The hex strings and cut
// positions in the tests below rely on that size.
UaStructureDefinition point()
{
    static const UaStructureDefinition d = structure("Point", 8001, {field("X", OpcUaType_Int32), field("Y", OpcUaType_Int32)});
    return d;
}

// Sets X only. Y is left unset and is encoded as 0, which the expected bytes in
// GenericArraysOnTheEncoder show.
UaGenericStructureValue pointValue(OpcUa_Int32 x)
{
    UaGenericStructureValue v(point());
    v.setFieldValue(0, int32Variant(x));
    return v;
}

// Takes the bytes written so far out of the encoder. The encoder stays usable and starts from
// nothing again, so a test can call this after each write and see only the latest bytes.
std::string detach(UaBinaryEncoder& encoder)
{
    UaByteString bytes;
    EXPECT_TRUE(encoder.detachBuffer(bytes).isGood());
    return toHex(bytes);
}
} // namespace

// The binary form carries neither names nor types, so the reads must follow in exactly the order
// of the writes. One read of the wrong type would shift everything after it.
TEST(BinaryCoders, ScalarsAndArraysRoundTrip)
{
    UaBinaryEncoder encoder;
    ASSERT_TRUE(encoder.open(0).isGood());
    EXPECT_EQ(UaCoderKind_Binary, encoder.coderKind());
    // Names are carried through the interface, never written.
    const UaString name("Field");
    UaNodeId nodeId(UaString("Pump.Speed"), 2);
    UaExpandedNodeId expanded(UaNodeId(77, 0), UaString("urn:example:ns"), 2);
    UaQualifiedName qualifiedName(UaString("Browse"), 3);
    UaLocalizedText text(UaString("de"), UaString("Hallo"));
    const UaGuid guid = UaGuid::generate();
    UaDataValue dataValue;
    UaVariant inner = doubleVariant(2.25);
    dataValue.assignValue(inner, false, false);
    UaStringArray strings;
    strings.allocate(2);
    // Only the first element is set; the second stays as allocate left it and has to survive the
    // round trip too.
    UaString("a").copyOut(&strings[0]);
    UaByteBuffer bytes;
    bytes.resize(3);
    bytes[1] = 0xAB;
    const UaDateTime time((OpcUa_Int64)UaDateTime::Year2000 + 12345);

    EXPECT_EQ(OpcUa_Good, encoder.writeBoolean(name, OpcUa_True));
    EXPECT_EQ(OpcUa_Good, encoder.writeSByte(name, -5));
    EXPECT_EQ(OpcUa_Good, encoder.writeUInt64(name, 0xfedcba9876543210ull));
    // The text contains a character of two UTF-8 bytes, so its byte length differs from its number
    // of characters.
    EXPECT_EQ(OpcUa_Good, encoder.writeString(name, UaString("h\xc3\xa9llo")));
    EXPECT_EQ(OpcUa_Good, encoder.writeNodeId(name, nodeId));
    EXPECT_EQ(OpcUa_Good, encoder.writeExpandedNodeId(name, expanded));
    EXPECT_EQ(OpcUa_Good, encoder.writeQualifiedName(name, qualifiedName));
    EXPECT_EQ(OpcUa_Good, encoder.writeLocalizedText(name, text));
    EXPECT_EQ(OpcUa_Good, encoder.writeGuid(name, guid));
    EXPECT_EQ(OpcUa_Good, encoder.writeDataValue(name, dataValue));
    EXPECT_EQ(OpcUa_Good, encoder.writeDateTime(name, time));
    EXPECT_EQ(OpcUa_Good, encoder.writeStatusCode(name, UaStatusCode(OpcUa_BadNodeIdUnknown)));
    EXPECT_EQ(OpcUa_Good, encoder.writeStringArray(name, strings));
    EXPECT_EQ(OpcUa_Good, encoder.writeByteArray(name, bytes));
    EXPECT_EQ(OpcUa_Good, encoder.writeXmlElement(name, byteStringFromHex("3c612f3e")));
    // A DiagnosticInfo is not written.
    EXPECT_EQ(OpcUa_BadNotImplemented, encoder.writeDiagnosticInfo(name, UaStatusPrivate()));
    UaByteString written;
    ASSERT_TRUE(encoder.detachBuffer(written).isGood());
    // The bytes already belong to written, so closing the encoder does not affect them.
    encoder.close();

    UaBinaryDecoder decoder;
    ASSERT_TRUE(decoder.open(written).isGood());
    // Deliberately not the name used for writing: the reads succeed all the same because the
    // decoder does not compare names.
    const UaString other("Other");
    OpcUa_Boolean b = OpcUa_False;
    OpcUa_SByte sb = 0;
    OpcUa_UInt64 u64 = 0;
    UaString s;
    UaNodeId n;
    UaExpandedNodeId e;
    UaQualifiedName q;
    UaLocalizedText l;
    UaGuid g;
    UaDataValue dv;
    UaDateTime t;
    UaStatusCode sc;
    UaStringArray sa;
    UaByteBuffer ba;
    UaByteString xml;
    EXPECT_EQ(OpcUa_Good, decoder.readBoolean(other, b));
    EXPECT_EQ(OpcUa_Good, decoder.readSByte(other, sb));
    EXPECT_EQ(OpcUa_Good, decoder.readUInt64(other, u64));
    EXPECT_EQ(OpcUa_Good, decoder.readString(other, s));
    EXPECT_EQ(OpcUa_Good, decoder.readNodeId(other, n));
    EXPECT_EQ(OpcUa_Good, decoder.readExpandedNodeId(other, e));
    EXPECT_EQ(OpcUa_Good, decoder.readQualifiedName(other, q));
    EXPECT_EQ(OpcUa_Good, decoder.readLocalizedText(other, l));
    EXPECT_EQ(OpcUa_Good, decoder.readGuid(other, g));
    EXPECT_EQ(OpcUa_Good, decoder.readDataValue(other, dv));
    EXPECT_EQ(OpcUa_Good, decoder.readDateTime(other, t));
    EXPECT_EQ(OpcUa_Good, decoder.readStatusCode(other, sc));
    EXPECT_EQ(OpcUa_Good, decoder.readStringArray(other, sa));
    EXPECT_EQ(OpcUa_Good, decoder.readByteArray(other, ba));
    EXPECT_EQ(OpcUa_Good, decoder.readXmlElement(other, xml));
    EXPECT_TRUE(b);
    EXPECT_EQ(-5, sb);
    EXPECT_EQ(0xfedcba9876543210ull, u64);
    EXPECT_EQ(UaString("h\xc3\xa9llo"), s);
    EXPECT_EQ(nodeId, n);
    EXPECT_EQ(expanded, e);
    EXPECT_EQ(qualifiedName, q);
    EXPECT_EQ(text, l);
    EXPECT_EQ(guid, g);
    EXPECT_TRUE(UaDataValue::isEqualRaw(*(const OpcUa_DataValue*)dataValue, *(const OpcUa_DataValue*)dv, true));
    EXPECT_EQ(time, t);
    EXPECT_EQ(UaStatusCode(OpcUa_BadNodeIdUnknown), sc);
    EXPECT_EQ(strings, sa);
    EXPECT_EQ(bytes, ba);
    EXPECT_EQ("3c612f3e", toHex(xml));
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_Good, decoder.getPosition(position));
    // Every byte has been consumed. This also shows that the refused DiagnosticInfo left nothing
    // in the stream, since nothing reads it here.
    EXPECT_EQ((OpcUa_UInt32)written.length(), position);

    // At the end: a failed read leaves the target as it was.
    UaString kept("kept");
    // No bytes are left, so not even the length of the string can be read.
    EXPECT_EQ(OpcUa_BadDecodingError, decoder.readString(other, kept));
    EXPECT_EQ(UaString("kept"), kept);
    UaNodeId keptId(5, 1);
    EXPECT_EQ(OpcUa_BadDecodingError, decoder.readNodeId(other, keptId));
    EXPECT_EQ(UaNodeId(5, 1), keptId);
}

TEST(BinaryCoders, DiagnosticInfoKeepsAdditionalInfoAndInnerStatus)
{
    // Mask 0x30: additional info and inner status code.
    UaByteString bytes = byteStringFromHex("30" "0400000074657874" "00003480");
    UaBinaryDecoder decoder;
    ASSERT_TRUE(decoder.open(bytes).isGood());
    UaStatusPrivate diagnostics;
    EXPECT_EQ(OpcUa_Good, decoder.readDiagnosticInfo(UaString(), diagnostics));
    // After the mask byte comes the string: length 4, then the four bytes of the text.
    EXPECT_EQ(UaString("text"), diagnostics.additionalInfo);
    // The last four bytes, 00 00 34 80, are little-endian and give 0x80340000.
    EXPECT_EQ(0x80340000u, diagnostics.innerStatus.statusCode());
    UaDiagnosticInfos none;
    UaByteString empty = byteStringFromHex("00000000");
    // The same decoder is opened again on other bytes and starts at their beginning.
    ASSERT_TRUE(decoder.open(empty).isGood());
    EXPECT_EQ(OpcUa_Good, decoder.readDiagnosticInfoArray(UaString(), none));
    EXPECT_EQ(0u, none.length());
}

TEST(BinaryCoders, GenericArraysOnTheEncoder)
{
    UaBinaryEncoder encoder;
    ASSERT_TRUE(encoder.open(0).isGood());
    // An empty vector is written as count 0, not as the count -1 of a null array.
    EXPECT_EQ(OpcUa_Good, encoder.writeGenericStructureArray(UaString(), std::vector<UaGenericStructureValue>()));
    EXPECT_EQ("00000000", detach(encoder));

    std::vector<UaGenericStructureValue> vector = {pointValue(1), pointValue(2)};
    EXPECT_EQ(OpcUa_Good, encoder.writeGenericStructureArray(UaString(), vector));
    // Count 2, then X and Y of both elements: 1, 0 and 2, 0. The elements follow each other
    // without a header or length of their own.
    EXPECT_EQ("02000000" "01000000" "00000000" "02000000" "00000000", detach(encoder));

    // Above the context's array limit: the count is written, no element, BadEncodingError.
    UaGenericStructureValues three(point());
    three.create(3);
    // The limit stays in force for the rest of this encoder's use, including the vector write
    // below.
    encoder.messageContext().MaxArrayLength = 2;
    EXPECT_EQ(OpcUa_BadEncodingError, encoder.writeGenericStructureArray(UaString(), three));
    // The count remains in the buffer after the failure, so a caller must discard the output.
    // Detaching here also clears it for the next write.
    EXPECT_EQ("03000000", detach(encoder));
    // The vector form has no limit.
    vector.push_back(pointValue(3));
    // Three elements pass although the limit is still 2.
    EXPECT_EQ(OpcUa_Good, encoder.writeGenericStructureArray(UaString(), vector));

    // The detached bytes outlive the encoder.
    UaByteString bytes;
    {
        UaBinaryEncoder scoped;
        ASSERT_TRUE(scoped.open(0).isGood());
        scoped.writeUInt32(UaString(), 0x01020304);
        ASSERT_TRUE(scoped.detachBuffer(bytes).isGood());
    }
    // Least significant byte first: 0x01020304 becomes 04 03 02 01.
    EXPECT_EQ("04030201", toHex(bytes));
}

TEST(BinaryCoders, GenericArraysOnTheDecoder)
{
    // Every case runs through both array forms, and they must agree on status and length. A limit
    // of 0 does not restrict: the case with two elements passes with it.
    struct Case
    {
        const char* name;
        const char* hex;
        OpcUa_UInt32 maxArrayLength;
        OpcUa_StatusCode status;
        // The number of elements expected afterwards. It is 0 for every failure, whatever could be
        // decoded before it.
        OpcUa_UInt32 length;
    } cases[] = {
        {"null array", "ffffffff", 0, OpcUa_Good, 0},
        {"negative count", "feffffff", 0, OpcUa_Good, 0},
        {"empty", "00000000", 0, OpcUa_Good, 0},
        {"two", "02000000" "01000000" "02000000" "03000000" "04000000", 0, OpcUa_Good, 2},
        {"above the limit", "03000000" "01000000" "02000000", 2, OpcUa_BadEncodingLimitsExceeded, 0},
        {"failure in the third element", "03000000" "01000000" "02000000" "03000000" "04000000" "05000000", 0,
         OpcUa_BadDecodingError, 0},
        // More elements than the rest of the input holds: refused before anything is made.
        {"count beyond the input", "ffffff7f" "01000000" "02000000", 0, OpcUa_BadDecodingError, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaByteString bytes = byteStringFromHex(c.hex);
        UaBinaryDecoder decoder;
        ASSERT_TRUE(decoder.open(bytes).isGood());
        // Set after open, and again after the second open below, so both forms run under the limit
        // of the case.
        decoder.messageContext().MaxArrayLength = c.maxArrayLength;
        UaGenericStructureValues values(point());
        // Starts with one element, so that length 0 afterwards means the read removed it.
        values.create(1);
        EXPECT_EQ(c.status, decoder.readGenericStructureArray(UaString(), values));
        EXPECT_EQ(c.length, values.length());
        // Emptying the array on failure must not take its definition away, or the object could not
        // be used for another read.
        EXPECT_EQ(point(), values.getDefinition());

        ASSERT_TRUE(decoder.open(bytes).isGood());
        decoder.messageContext().MaxArrayLength = c.maxArrayLength;
        std::vector<UaGenericStructureValue> vector(4);
        // The vector form needs the definition as an argument, because a vector does not hold one
        // as UaGenericStructureValues does.
        EXPECT_EQ(c.status, decoder.readGenericStructureArray(UaString(), vector, point()));
        EXPECT_EQ(c.length, vector.size());
        if (c.length == 2)
        {
            // The input holds 1, 2, 3, 4, so X of the second element is 3.
            EXPECT_EQ(int32Variant(3), values[1].getFieldValue(0));
            EXPECT_EQ(int32Variant(3), vector[1].getFieldValue(0));
        }
    }

    // Elements that take no bytes cannot be counted against the input: their number is bounded.
    const UaStructureDefinition nothing = structure("Nothing", 8003, {});
    // The count is 0x7fffffff. Comparing it with the remaining bytes says nothing here, since each
    // element needs 0 bytes; without another bound the decoder would create over two billion
    // values.
    UaByteString huge = byteStringFromHex("ffffff7f");
    UaBinaryDecoder decoder;
    ASSERT_TRUE(decoder.open(huge).isGood());
    UaGenericStructureValues empties(nothing);
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, decoder.readGenericStructureArray(UaString(), empties));
    UaByteString few = byteStringFromHex("03000000");
    ASSERT_TRUE(decoder.open(few).isGood());
    // A small count is accepted although no byte follows it.
    EXPECT_EQ(OpcUa_Good, decoder.readGenericStructureArray(UaString(), empties));
    EXPECT_EQ(3u, empties.length());

    // Unions and option sets alike.
    const UaStructureDefinition pick = structure("Pick", 8005, {field("A", OpcUaType_Int32)}, true);
    // Two unions: switch 1 with the value 7, then switch 0, which selects no field and is followed
    // by no value.
    UaByteString unions = byteStringFromHex("02000000" "01000000" "07000000" "00000000");
    ASSERT_TRUE(decoder.open(unions).isGood());
    UaGenericUnionValues picks(pick);
    EXPECT_EQ(OpcUa_Good, decoder.readGenericUnionArray(UaString(), picks));
    ASSERT_EQ(2u, picks.length());
    EXPECT_EQ(int32Variant(7), picks[0].getValueAsVariant());
    EXPECT_EQ(0, picks[1].getSwitchField());
    const UaOptionSetDefinition flags = optionSet("Flags", 8007, UaOptionSetDefinition::BaseType_OptionSet, 2);
    // One option set made of two ByteStrings of one byte each: the value 02 and the valid bits 03.
    UaByteString sets = byteStringFromHex("01000000" "0100000002" "0100000003");
    ASSERT_TRUE(decoder.open(sets).isGood());
    UaGenericOptionSetValues flagValues(flags);
    EXPECT_EQ(OpcUa_Good, decoder.readGenericOptionSetArray(UaString(), flagValues));
    ASSERT_EQ(1u, flagValues.length());
    EXPECT_FALSE(flagValues[0].getBitValue(0));
    // The value 02 has bit 1 set and bit 0 clear.
    EXPECT_TRUE(flagValues[0].getBitValue(1));
}

TEST(BinaryCoders, TypedArraysTakeWhatTheStackReturns)
{
    UaByteString bytes = byteStringFromHex("02000000" "01000000" "02000000");
    UaBinaryDecoder decoder;
    ASSERT_TRUE(decoder.open(bytes).isGood());
    UaInt32Array numbers;
    // Five elements beforehand, so length 2 shows that the result replaces the array instead of
    // filling part of it.
    numbers.allocate(5);
    EXPECT_EQ(OpcUa_Good, decoder.readInt32Array(UaString(), numbers));
    ASSERT_EQ(2u, numbers.length());
    EXPECT_EQ(2, numbers[1]);
    // The input is used up. A typed array is emptied by a failed read, whereas the String and
    // NodeId in ScalarsAndArraysRoundTrip kept their values.
    EXPECT_EQ(OpcUa_BadDecodingError, decoder.readInt32Array(UaString(), numbers));
    EXPECT_EQ(0u, numbers.length());
}

namespace {
// A union, because of the last argument. The switch in the stream counts from 1, so 1 selects A
// and 2 selects B, while the field indexes used with values count from 0.
UaStructureDefinition choice()
{
    static const UaStructureDefinition d =
        structure("Choice", 8011, {field("A", OpcUaType_Int32), field("B", OpcUaType_String)}, true);
    return d;
}
} // namespace

TEST(BinaryCoders, UnionArrayInTheVectorFormKeepsTheFieldsAfterIt)
{
    // Two unions (A = 7, B = "hi"), then a UInt16 of another field: 24 bytes.
    const std::string hex = "02000000" "01000000" "07000000" "02000000" "02000000" "6869" "3412";
    UaByteString bytes = byteStringFromHex(hex);
    UaBinaryDecoder decoder;
    ASSERT_TRUE(decoder.open(bytes).isGood());
    std::vector<UaGenericStructureValue> values;
    // The elements are structure values, but the definition is a union, so each one must be read
    // as a switch and a single field. Reading A and B in turn as for a structure would misplace
    // everything behind them.
    ASSERT_EQ(OpcUa_Good, decoder.readGenericStructureArray(UaString(), values, choice()));
    ASSERT_EQ(2u, values.size());
    EXPECT_EQ(int32Variant(7), values[0].getFieldValue(0));
    EXPECT_TRUE(values[0].hasFieldData(0));
    // Only the selected field has data: A in the first element, B in the second.
    EXPECT_FALSE(values[0].hasFieldData(1));
    EXPECT_FALSE(values[1].hasFieldData(0));
    EXPECT_EQ(stringVariant("hi"), values[1].getFieldValue(1));
    OpcUa_UInt16 after = 0;
    EXPECT_EQ(OpcUa_Good, decoder.readUInt16(UaString(), after));
    // The bytes 34 12 are little-endian for 0x1234. Getting this value means the array read
    // stopped exactly at its end.
    EXPECT_EQ(0x1234, after);
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_Good, decoder.getPosition(position));
    // 4 for the count, 8 for the first union, 10 for the second (switch, length, two characters)
    // and 2 for the UInt16.
    EXPECT_EQ(24u, position);

    // Written back, the elements give the same bytes.
    UaBinaryEncoder encoder;
    ASSERT_TRUE(encoder.open(0).isGood());
    EXPECT_EQ(OpcUa_Good, encoder.writeGenericStructureArray(UaString(), values));
    EXPECT_EQ(OpcUa_Good, encoder.writeUInt16(UaString(), 0x1234));
    // Writing must also treat the elements as unions: the switch is put back and the field without
    // data is left out.
    EXPECT_EQ(hex, detach(encoder));
}

// Every failure of a read is Bad, and a failed array read hands over no element.
TEST(BinaryCoders, FailedReadsAreBadAndArraysKeepNoElement)
{
    // The lambdas capture nothing and so convert to a plain function pointer. They report through
    // kept how much the target still holds after the read.
    struct Case
    {
        const char* name;
        const char* hex;
        OpcUa_StatusCode (*read)(UaBinaryDecoder& decoder, size_t& kept);
        OpcUa_StatusCode status;
    } cases[] = {
        {"union array cut in its second element", "02000000" "01000000" "07000000" "02000000" "0200",
         [](UaBinaryDecoder& d, size_t& kept) {
             // Three elements beforehand, so a result of 0 means the vector was cleared and not
             // merely left unfilled.
             std::vector<UaGenericStructureValue> v(3);
             const OpcUa_StatusCode s = d.readGenericStructureArray(UaString(), v, choice());
             kept = v.size();
             return s;
         },
         OpcUa_BadDecodingError},
        {"union array with a switch beyond the fields", "01000000" "03000000" "07000000",
         [](UaBinaryDecoder& d, size_t& kept) {
             // The switch is 3, but the union has two fields.
             std::vector<UaGenericStructureValue> v(3);
             const OpcUa_StatusCode s = d.readGenericStructureArray(UaString(), v, choice());
             kept = v.size();
             return s;
         },
         OpcUa_BadDecodingError},
        {"structure array without definition", "02000000" "01000000" "02000000",
         [](UaBinaryDecoder& d, size_t& kept) {
             // Without a definition the size of an element is unknown. The call is refused as a
             // wrong argument, not as bad input, and the vector is emptied too.
             std::vector<UaGenericStructureValue> v(3);
             const OpcUa_StatusCode s = d.readGenericStructureArray(UaString(), v, UaStructureDefinition());
             kept = v.size();
             return s;
         },
         OpcUa_BadInvalidArgument},
        {"structure without definition", "01000000",
         [](UaBinaryDecoder& d, size_t& kept) {
             // A default value has no definition and therefore no fields; the failed read must not
             // give it any.
             UaGenericStructureValue v;
             const OpcUa_StatusCode s = d.readGenericStructure(UaString(), v);
             kept = size_t(v.fieldCount());
             return s;
         },
         OpcUa_BadInvalidArgument},
        {"union without definition", "01000000" "07000000",
         [](UaBinaryDecoder& d, size_t& kept) {
             // Switch 0 means no field is selected, so kept shows that the 1 in the input was not
             // taken over.
             UaGenericUnionValue v;
             const OpcUa_StatusCode s = d.readGenericUnion(UaString(), v);
             kept = size_t(v.getSwitchField());
             return s;
         },
         OpcUa_BadInvalidArgument},
        {"option set without definition", "0100000001" "0100000001",
         [](UaBinaryDecoder& d, size_t& kept) {
             UaGenericOptionSetValue v;
             const OpcUa_StatusCode s = d.readGenericOptionSet(UaString(), v);
             // Nothing is measured here; this case only checks the status.
             kept = 0;
             return s;
         },
         OpcUa_BadInvalidArgument},
        {"structure cut in its second field", "01000000" "0200",
         [](UaBinaryDecoder& d, size_t& kept) {
             UaGenericStructureValue v(point());
             const OpcUa_StatusCode s = d.readGenericStructure(UaString(), v);
             kept = 0; // a single value: the status tells the caller to drop it
             return s;
         },
         OpcUa_BadDecodingError},
        {"structure values cut in the second element", "02000000" "01000000" "02000000" "03000000",
         [](UaBinaryDecoder& d, size_t& kept) {
             // Two points need 16 bytes after the count, but only 12 follow, so the second element
             // lacks its Y.
             UaGenericStructureValues v(point());
             v.create(3);
             const OpcUa_StatusCode s = d.readGenericStructureArray(UaString(), v);
             kept = v.length();
             return s;
         },
         OpcUa_BadDecodingError},
        {"Int32 array cut", "03000000" "01000000" "02000000",
         [](UaBinaryDecoder& d, size_t& kept) {
             // Three numbers are announced and two are present.
             UaInt32Array v;
             const OpcUa_StatusCode s = d.readInt32Array(UaString(), v);
             kept = v.length();
             return s;
         },
         OpcUa_BadDecodingError},
        {"Double cut", "000000",
         [](UaBinaryDecoder& d, size_t& kept) {
             // A Double takes 8 bytes and the input has 3.
             OpcUa_Double v = 0;
             const OpcUa_StatusCode s = d.readDouble(UaString(), v);
             kept = 0;
             return s;
         },
         OpcUa_BadDecodingError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaByteString bytes = byteStringFromHex(c.hex);
        UaBinaryDecoder decoder;
        ASSERT_TRUE(decoder.open(bytes).isGood());
        // A value no case expects, so the check below also fails if a lambda does not set kept.
        size_t kept = 99;
        EXPECT_EQ(c.status, c.read(decoder, kept));
        EXPECT_EQ(0u, kept);
    }
}

// A single structure, union or option set whose read fails keeps what it held before: none of
// the fields read before the failure, and not emptied.
TEST(BinaryCoders, AFailedSingleReadLeavesTheValueAsItWas)
{
    // Not packable (a DiagnosticInfo field), so its fields are decoded one by one into slots.
    const UaStructureDefinition note =
        structure("Note", 8013, {field("A", OpcUaType_Int32), field("B", OpcUaType_String), field("D", OpcUaType_DiagnosticInfo)});
    const UaOptionSetDefinition flags = optionSet("Flags", 8015, UaOptionSetDefinition::BaseType_OptionSet, 2);
    // The reads here capture their starting values, which a function pointer could not do, hence
    // std::function.
    struct Case
    {
        const char* name;
        const char* hex;
        std::function<OpcUa_StatusCode(UaBinaryDecoder&, std::string& before, std::string& after)> read;
    };
    // Returns a read that owns a copy of the starting value. It is mutable because decoding writes
    // into that copy. The value is encoded before and after the read, so a change in any encoded
    // field shows up as different hex.
    const auto structureRead = [](UaGenericStructureValue v) {
        return [v](UaBinaryDecoder& d, std::string& before, std::string& after) mutable {
            before = encodeHex(v);
            const OpcUa_StatusCode s = d.readGenericStructure(UaString(), v);
            after = encodeHex(v);
            return s;
        };
    };
    // The DiagnosticInfo field is left unset; A and B are enough to notice a partial overwrite.
    UaGenericStructureValue notePlain(note);
    notePlain.setFieldValue(0, int32Variant(5));
    notePlain.setFieldValue(1, stringVariant("hi"));
    UaGenericUnionValue choiceA(choice());
    // Starts on field A with 5. The input in the first union case selects B, so a read that
    // switched fields before it failed would be noticed.
    choiceA.setValue(1, int32Variant(5));
    UaGenericOptionSetValue flagsB1(flags);
    flagsB1.setBitValue(1, true);
    const auto unionRead = [choiceA](UaBinaryDecoder& d, std::string& before, std::string& after) {
        // A fresh copy for each call, since two cases use this lambda.
        UaGenericUnionValue v(choiceA);
        before = encodeHex(v);
        const OpcUa_StatusCode s = d.readGenericUnion(UaString(), v);
        after = encodeHex(v);
        return s;
    };
    // The inputs break off after something has already been decoded, or name an impossible field.
    // In the first case X = 7 is complete and Y has 2 of its 4 bytes; the value must still have X
    // = 5. In the second and third, a string claims 5 bytes but has 2 and 1. In the last, the
    // value byte is there and the byte of the valid bits is not.
    const Case cases[] = {
        {"packed structure cut in its second field", "07000000" "0800", structureRead(pointValue(5))},
        {"slot structure cut in its string", "07000000" "05000000" "6869", structureRead(notePlain)},
        {"union cut in its field", "02000000" "05000000" "68", unionRead},
        {"union with a switch beyond its fields", "03000000", unionRead},
        {"option set cut in its valid bits", "0100000001" "01000000",
         [flagsB1](UaBinaryDecoder& d, std::string& before, std::string& after) {
             // Starts with bit 1 set, while the value byte in the input is 01, which would set bit
             // 0 instead.
             UaGenericOptionSetValue v(flagsB1);
             before = encodeHex(v);
             const OpcUa_StatusCode s = d.readGenericOptionSet(UaString(), v);
             after = encodeHex(v);
             return s;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UaByteString bytes = byteStringFromHex(c.hex);
        UaBinaryDecoder decoder;
        ASSERT_TRUE(decoder.open(bytes).isGood());
        std::string before;
        std::string after;
        // Any Bad status will do here; the exact codes are checked in the test before this one.
        EXPECT_TRUE(OpcUa_IsBad(c.read(decoder, before, after)));
        // Two empty strings would compare equal and prove nothing, so the starting value must have
        // produced some bytes.
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(before, after);
    }
}
