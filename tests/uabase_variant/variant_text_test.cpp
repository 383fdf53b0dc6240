// Display texts and equality of UaVariant.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <uabase/uadatetime.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include "variant_test_util.h"

using namespace vt;

namespace {

// The result is a std::string, so EXPECT_EQ compares characters and not pointers.
std::string shown(const UaVariant& v) { return v.displayText().utf8Text(); }

UaVariant uint32Array(int count, OpcUa_UInt32 value)
{
    // The vector is gone when the function returns. The final false therefore matters: the variant
    // must copy the numbers, not take over a buffer that the stack's allocator did not supply.
    std::vector<OpcUa_UInt32> values(static_cast<size_t>(count), value);
    UaVariant v;
    v.assignRawArray(OpcUaType_UInt32, static_cast<OpcUa_UInt32>(count), values.data(), false);
    return v;
}

UaVariant stringArray(const std::vector<std::string>& values)
{
    // This local hides the raw() helper inside the function. It holds the string structures just
    // until assignRawArray has copied them, again with false as the last argument.
    std::vector<OpcUa_String> raw(values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        raw[i] = OpcUa_String_FromCString(values[i].c_str());
    }
    UaVariant v;
    v.assignRawArray(OpcUaType_String, static_cast<OpcUa_UInt32>(raw.size()), raw.data(), false);
    return v;
}

} // namespace

TEST(UaVariantText, DisplayTexts)
{
    UaVariant booleans;
    const OpcUa_Boolean flags[2] = {1, 0};
    // The const_cast only satisfies the parameter type. With false the local array stays the
    // test's own and is not released by the variant.
    booleans.assignRawArray(OpcUaType_Boolean, 2, const_cast<OpcUa_Boolean*>(flags), false);
    const OpcUa_Int32 ints[3] = {1, 2, 3};
    UaVariant int32Array;
    int32Array.assignRawArray(OpcUaType_Int32, 3, const_cast<OpcUa_Int32*>(ints), false);

    // Each row pairs a value with its exact text. Floating-point numbers use few digits but enough
    // for their own type: a third is 0.33333334 as Float and 0.3333333333333333 as Double. In
    // arrays, strings, Guids and dates are put in single quotes, while numbers and Booleans are
    // not.
    const struct
    {
        const char* name;
        // Some rows alter a stored diagnostic info to reach one branch of its text: with both
        // parts it is "info1 (BadOutOfRange)", without the inner status "info0", and without the
        // string just the status name.
        UaVariant value;
        // The text can leave out parts of the value: the NodeId row shows Pump without its
        // namespace 2, and the ExpandedNodeId row shows 86 (85 + seed 1) without the URI or server
        // index. Types that have no text get a fixed message instead.
        std::string text;
    } rows[] = {
        {"empty", UaVariant(), ""},
        {"Boolean", boolValue(true), "true"},
        {"SByte", sbyteValue(-5), "-5"},
        {"Byte", byteValue(200), "200"},
        {"Int32", int32Value(INT32_MIN), "-2147483648"},
        {"UInt32", uint32Value(4294967295u), "4294967295"},
        {"Int64", int64Value(INT64_MIN), "-9223372036854775808"},
        {"UInt64", uint64Value(UINT64_MAX), "18446744073709551615"},
        {"Double 0.1", doubleValue(0.1), "0.1"},
        {"Double 1/3", doubleValue(1.0 / 3.0), "0.3333333333333333"},
        {"Double 1e300", doubleValue(1e300), "1e+300"},
        {"Float 0.1", floatValue(0.1f), "0.1"},
        {"Float 21.3", floatValue(21.3f), "21.3"},
        {"Float 1/3", floatValue(1.0f / 3.0f), "0.33333334"},
        {"String", text("Pump 1"), "Pump 1"},
        {"DateTime", [] { UaVariant v; v.assignDateTime(UaDateTime::parseIsoText(UaString("2024-05-01T12:00:00Z"))); return v; }(),
         "2024-05-01T12:00:00.000Z"},
        {"Guid", makeScalar(OpcUaType_Guid, 1), "{12345679-9ABC-0000-0000-000000000001}"},
        {"ByteString", [] { UaByteString b(2, reinterpret_cast<const OpcUa_Byte*>("\x01\xab")); return UaVariant(b, true); }(),
         "01 AB"},
        {"XmlElement", makeScalar(OpcUaType_XmlElement, 2), "<a>2</a>"},
        {"NodeId", UaVariant(UaNodeId(UaString("Pump"), 2)), "Pump"},
        {"ExpandedNodeId", makeScalar(OpcUaType_ExpandedNodeId, 1), "86"},
        {"StatusCode", [] { UaVariant v; v.assignStatusCode(0x803C0000u); return v; }(), "BadOutOfRange"},
        {"QualifiedName", makeScalar(OpcUaType_QualifiedName, 1), "Name1"},
        {"LocalizedText", makeScalar(OpcUaType_LocalizedText, 1), "Temperature1"},
        {"ExtensionObject", makeScalar(OpcUaType_ExtensionObject), "Type cannot be displayed"},
        {"DataValue", makeScalar(OpcUaType_DataValue), "Type cannot be displayed"},
        {"DiagnosticInfo", makeDiagnosticInfos(0, 1), "info1 (BadOutOfRange)"},
        {"DiagnosticInfo without inner status",
         [] { UaVariant v = makeDiagnosticInfos(0); const_cast<OpcUa_Variant*>(&raw(v))->Value.DiagnosticInfo->InnerStatusCode = 0; return v; }(),
         "info0"},
        {"DiagnosticInfo with only an inner status",
         [] { UaVariant v = makeDiagnosticInfos(0); OpcUa_String_Clear(&const_cast<OpcUa_Variant*>(&raw(v))->Value.DiagnosticInfo->AdditionalInfo); return v; }(),
         "BadOutOfRange"},
        {"DiagnosticInfo array", makeDiagnosticInfos(2), "This array type cannot be displayed"},
        {"Int32 array", int32Array, "{1,2,3}"},
        {"Boolean array", booleans, "{true,false}"},
        {"String array", stringArray({"a", "b"}), "{'a','b'}"},
        {"empty Double array", makeArray(OpcUaType_Double, 0), "{}"},
        {"Float array", [] { OpcUa_Float f[] = {0.1f, 21.3f, -0.0f}; UaVariant v; v.assignRawArray(OpcUaType_Float, 3, f, false); return v; }(),
         "{0.1,21.3,-0}"},
        {"Double array", [] { OpcUa_Double d[] = {0.1, 5e-324}; UaVariant v; v.assignRawArray(OpcUaType_Double, 2, d, false); return v; }(),
         "{0.1,5e-324}"},
        {"Guid array", makeArray(OpcUaType_Guid, 1), "{'{12345678-9ABC-0000-0000-000000000000}'}"},
        {"DateTime array", makeArray(OpcUaType_DateTime, 1), "{'2022-06-18T04:26:40.000Z'}"},
        {"NodeId array", makeArray(OpcUaType_NodeId, 2), "This array type cannot be displayed"},
        {"matrix", makeMatrix(OpcUaType_Int32, 2, 2), "Matrix cannot be displayed"},
    };
    for (const auto& row : rows)
    {
        // All rows run in one test, so the row's name is needed to tell which one failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown(row.value), row.text);
    }
}

TEST(UaVariantText, LongArraysAreCutAt255Characters)
{
    // Uncut, the text would take 1101 characters: two braces, 100 numbers of 10 digits and 99
    // commas.
    const std::string text = shown(uint32Array(100, 4294967295u));
    ASSERT_EQ(text.size(), 255u);
    std::string expected = "{";
    // The brace and 22 numbers with their commas take 1 + 22 * 11 = 243 characters. Nine digits of
    // the next number bring that to 252, and the three dots fill up the 255. The cut may fall
    // inside a number.
    for (int i = 0; i < 22; ++i)
    {
        expected += "4294967295,";
    }
    expected += "429496729...";
    EXPECT_EQ(text, expected);

    // An array that just fits keeps its closing brace: 1 + 23 * 11 characters.
    const std::string fits = shown(uint32Array(23, 4294967295u));
    // That is 230 digits, 22 commas and two braces. One more number would need 265 characters and
    // be cut.
    EXPECT_EQ(fits.size(), 254u);
    EXPECT_EQ(fits.back(), '}');
}

TEST(UaVariantText, CutNeverSplitsACharacter)
{
    // Strings of two-byte characters, placed so that a character straddles the cut.
    for (size_t pad = 0; pad < 4; ++pad)
    {
        SCOPED_TRACE(pad);
        std::string element(pad, 'x');
        for (int i = 0; i < 200; ++i)
        {
            // These two bytes are one character in UTF-8. Two hundred of them make 400 bytes, well
            // past the limit for each pad.
            element += "\xc3\xa9";
        }
        const std::string text = shown(stringArray({element}));
        // This has to stop the test on failure: on a text shorter than three bytes the unsigned
        // subtraction below would wrap around.
        ASSERT_GE(text.size(), 4u);
        // The length is a bound and not an exact value, because dropping a split character
        // shortens the text: with pad 1 it is 251 + 3 = 254 bytes.
        EXPECT_LE(text.size(), 255u);
        EXPECT_EQ(text.substr(text.size() - 3), "...");
        // Every multi-byte sequence before the dots is complete.
        const std::string body = text.substr(0, text.size() - 3);
        size_t i = 0;
        while (i < body.size())
        {
            // Without the unsigned type, bytes from 0x80 up could be negative and fail the range
            // comparisons below.
            const unsigned char c = static_cast<unsigned char>(body[i]);
            // Continuation bytes have 10 as their top two bits. Finding one here means that the
            // walk is not at the start of a character.
            ASSERT_NE(c & 0xC0, 0x80) << "continuation byte without a lead at " << i;
            // The lead byte tells the length of the sequence: 0xC3 lies below 0xE0, so it is 2,
            // while the ASCII brace, quote and padding count 1 each.
            const size_t length = c < 0x80 ? 1 : (c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4));
            ASSERT_LE(i + length, body.size()) << "character cut at " << i;
            i += length;
        }
    }
}

// Full text adds the parts that display text leaves out, separated by bars: namespace and
// identifier type for a NodeId, the namespace index for a qualified name, the locale for a
// localized text. An ExpandedNodeId and a plain number read the same in both.
TEST(UaVariantText, FullText)
{
    EXPECT_EQ(std::string(UaVariant(UaNodeId(UaString("Pump"), 2)).fullText().utf8Text()), "NS2|String|Pump");
    EXPECT_EQ(std::string(makeScalar(OpcUaType_QualifiedName, 1).fullText().utf8Text()), "ns=3|Name1");
    EXPECT_EQ(std::string(makeScalar(OpcUaType_LocalizedText, 1).fullText().utf8Text()), "en|Temperature1");
    EXPECT_EQ(std::string(makeScalar(OpcUaType_ExpandedNodeId, 1).fullText().utf8Text()), "86");
    EXPECT_EQ(std::string(int32Value(5).fullText().utf8Text()), "5");

    // Null pointers from elsewhere show nothing.
    for (OpcUa_Byte type : {OpcUaType_Guid, OpcUaType_NodeId, OpcUaType_ExpandedNodeId, OpcUaType_QualifiedName,
                            OpcUaType_LocalizedText})
    {
        // These types are held by pointer, so a zeroed structure with just the type set is a
        // scalar whose value pointer is null.
        OpcUa_Variant nullScalar;
        memset(&nullScalar, 0, sizeof(nullScalar));
        nullScalar.Datatype = type;
        // The cast views the structure in place, so no constructor can replace the null pointer
        // before the text methods see it. It relies on UaVariant having the layout of
        // OpcUa_Variant.
        const UaVariant& v = *reinterpret_cast<const UaVariant*>(&nullScalar);
        EXPECT_EQ(shown(v), "");
        EXPECT_EQ(std::string(v.fullText().utf8Text()), "");
    }
}

TEST(UaVariantEquality, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    UaVariant matrixA = makeMatrix(OpcUaType_Int32, 2, 3);
    UaVariant matrixB = makeMatrix(OpcUaType_Int32, 2, 3);
    UaVariant matrixC = makeMatrix(OpcUaType_Int32, 2, 3);
    // Element 4 was -400000, from seed 4, so this is the single difference from matrixA.
    const_cast<OpcUa_Int32*>(raw(matrixC).Value.Matrix.Value.Int32Array)[4] = 1;
    UaVariant nanMatrix = makeMatrix(OpcUaType_Double, 1, 2);
    const_cast<OpcUa_Double*>(raw(nanMatrix).Value.Matrix.Value.DoubleArray)[1] = nan;
    UaVariant otherNanMatrix = makeMatrix(OpcUaType_Double, 1, 2);
    // Copying the sign gives a NaN with another bit pattern. A bytewise comparison would call the
    // two matrices different, yet the table expects them to be equal.
    const_cast<OpcUa_Double*>(raw(otherNanMatrix).Value.Matrix.Value.DoubleArray)[1] = std::copysign(nan, -1.0);
    UaVariant zeroMatrix = makeMatrix(OpcUaType_Double, 1, 2);
    const_cast<OpcUa_Double*>(raw(zeroMatrix).Value.Matrix.Value.DoubleArray)[0] = 0.0;
    UaVariant negativeZeroMatrix = makeMatrix(OpcUaType_Double, 1, 2);
    // 0.0 and -0.0 differ in their sign bit but compare equal as numbers. The second element is
    // 1.25 in both matrices.
    const_cast<OpcUa_Double*>(raw(negativeZeroMatrix).Value.Matrix.Value.DoubleArray)[0] = -0.0;

    OpcUa_Variant nullNodeA;
    memset(&nullNodeA, 0, sizeof(nullNodeA));
    nullNodeA.Datatype = OpcUaType_NodeId;
    // A plain structure copy is enough, since there is no allocated value behind the null pointer
    // that two owners could share.
    OpcUa_Variant nullNodeB = nullNodeA;

    // Type and shape count before the contents: Int32 5 is not Int64 5, and a 2 by 3 matrix equals
    // neither a 3 by 2 matrix nor an array, even though all three hold the same six numbers.
    // Within one type, two NaNs are equal, unlike with the built-in == on doubles.
    const struct
    {
        const char* name;
        UaVariant a;
        UaVariant b;
        bool equal;
    } rows[] = {
        {"two NaN doubles", doubleValue(nan), doubleValue(nan), true},
        {"NaN and a number", doubleValue(nan), doubleValue(1), false},
        {"NaN double and NaN float", doubleValue(nan), floatValue(std::numeric_limits<float>::quiet_NaN()), false},
        {"0 and -0", doubleValue(0.0), doubleValue(-0.0), true},
        {"Int32 5 and Int64 5", int32Value(5), int64Value(5), false},
        {"array of one 0 and scalar 0", makeArray(OpcUaType_Int32, 1), int32Value(0), false},
        {"Int32 5 and Int32 5", int32Value(5), UaVariant(5), true},
        {"two empty", UaVariant(), UaVariant(), true},
        {"strings", text("abc"), text("abc"), true},
        {"strings differ in case", text("abc"), text("ABC"), false},
        {"null and empty string", UaVariant(UaString()), text(""), true},
        {"equal matrices", matrixA, matrixB, true},
        {"matrices with one different element", matrixA, matrixC, false},
        {"matrices of other lengths", makeMatrix(OpcUaType_Int32, 3, 2), matrixA, false},
        {"matrix and array", makeArray(OpcUaType_Int32, 6), matrixA, false},
        {"matrices with NaNs of other bits", nanMatrix, otherNanMatrix, true},
        {"matrices with 0 and -0", zeroMatrix, negativeZeroMatrix, true},
        {"null NodeId pointers", UaVariant(nullNodeA), UaVariant(nullNodeB), true},
        {"arrays of variants", makeArray(OpcUaType_Variant, 2), makeArray(OpcUaType_Variant, 2), true},
        {"arrays of variants differ inside", makeArray(OpcUaType_Variant, 2), makeArray(OpcUaType_Variant, 2, 1), false},
        {"data values", makeScalar(OpcUaType_DataValue, 1), makeScalar(OpcUaType_DataValue, 1), true},
        {"extension objects", makeArray(OpcUaType_ExtensionObject, 2), makeArray(OpcUaType_ExtensionObject, 2), true},
        {"extension objects differ", makeScalar(OpcUaType_ExtensionObject, 1), makeScalar(OpcUaType_ExtensionObject, 2), false},
        {"empty arrays", makeArray(OpcUaType_String, 0), makeArray(OpcUaType_String, 0), true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a == row.b, row.equal);
        // Comparing both ways round catches a check that looks at just one operand, such as a null
        // test on the left side. The != operator must give the exact opposite.
        EXPECT_EQ(row.b == row.a, row.equal);
        EXPECT_EQ(row.a != row.b, !row.equal);
    }

    // A null pointer scalar and a set one (the copy keeps the null pointer).
    UaVariant set(UaNodeId(0, 0));
    // isEqualRaw takes the raw structures, so the null pointer is compared as it stands. A missing
    // NodeId differs even from one with namespace 0 and identifier 0.
    EXPECT_FALSE(UaVariant::isEqualRaw(nullNodeA, raw(set)));

    // Data values in variants compare without timestamps.
    UaVariant stampedA = makeScalar(OpcUaType_DataValue, 1);
    UaVariant stampedB = makeScalar(OpcUaType_DataValue, 1);
    // The edit goes straight into the storage that stampedB owns, so stampedA keeps its own server
    // timestamp and the two differ in that field alone.
    const_cast<OpcUa_DataValue*>(raw(stampedB).Value.DataValue)->ServerTimestamp = OpcUa_DateTime_FromInt64(5);
    EXPECT_TRUE(stampedA == stampedB);
    // The status was 0x40000000 in both. The timestamps still differ, but the check above has
    // shown that they do not count, so the status alone makes the values unequal.
    const_cast<OpcUa_DataValue*>(raw(stampedB).Value.DataValue)->StatusCode = 0;
    EXPECT_FALSE(stampedA == stampedB);
}
