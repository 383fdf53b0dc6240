// Getters, array text and in-place conversion of UaVariant.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <uabase/uabytebuffer.h>
#include <uabase/uadatetime.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include "variant_test_util.h"

using namespace vt;

namespace {

const OpcUa_StatusCode Good = 0;
// Getters answer with this code both for a value that does not fit and, in the numeric getters,
// for a source type they do not take, so it does not tell the two apart.
const OpcUa_StatusCode BadOutOfRange = 0x803C0000u;
// Comes from convertToBoolean for an empty or NodeId source, and from convertInPlace and
// parseArrayText for a pair of types or a text form they do not take.
const OpcUa_StatusCode BadTypeMismatch = 0x80740000u;
const OpcUa_StatusCode BadInvalidArgument = 0x80AB0000u;

// Calls the getter of the target type and wraps what it gave in a variant of that type.
OpcUa_StatusCode getAs(const UaVariant& v, OpcUa_Byte target, UaVariant& out)
{
    // Starts as a failure, so a target without a case does not pass as Good. No row of the table
    // expects this code, so such a target makes its row fail.
    OpcUa_StatusCode status = BadInvalidArgument;
    switch (target)
    {
    // Each case reads into a fresh local and assigns out just on Good, so after a refusal out
    // keeps what the caller put in. The getter takes a bool here, not an OpcUa_Boolean.
    case OpcUaType_Boolean: { bool x = false; if ((status = v.convertToBoolean(x)) == Good) out.assignBoolean(x); break; }
    case OpcUaType_SByte: { OpcUa_SByte x = 0; if ((status = v.convertToSByte(x)) == Good) out.assignSByte(x); break; }
    case OpcUaType_Byte: { OpcUa_Byte x = 0; if ((status = v.convertToByte(x)) == Good) out.assignByte(x); break; }
    case OpcUaType_Int16: { OpcUa_Int16 x = 0; if ((status = v.convertToInt16(x)) == Good) out.assignInt16(x); break; }
    case OpcUaType_UInt16: { OpcUa_UInt16 x = 0; if ((status = v.convertToUInt16(x)) == Good) out.assignUInt16(x); break; }
    case OpcUaType_Int32: { OpcUa_Int32 x = 0; if ((status = v.convertToInt32(x)) == Good) out.assignInt32(x); break; }
    case OpcUaType_UInt32: { OpcUa_UInt32 x = 0; if ((status = v.convertToUInt32(x)) == Good) out.assignUInt32(x); break; }
    case OpcUaType_Int64: { OpcUa_Int64 x = 0; if ((status = v.convertToInt64(x)) == Good) out.assignInt64(x); break; }
    case OpcUaType_UInt64: { OpcUa_UInt64 x = 0; if ((status = v.convertToUInt64(x)) == Good) out.assignUInt64(x); break; }
    case OpcUaType_Float: { OpcUa_Float x = 0; if ((status = v.convertToFloat(x)) == Good) out.assignFloat(x); break; }
    case OpcUaType_Double: { OpcUa_Double x = 0; if ((status = v.convertToDouble(x)) == Good) out.assignDouble(x); break; }
    case OpcUaType_ByteString: { UaByteString x; if ((status = v.convertToByteString(x)) == Good) out.assignByteString(x, true); break; }
    default: break;
    }
    return status;
}

UaVariant bytes(const std::string& b)
{
    // The length comes from the std::string, so bytes from 0x80 up pass unchanged. A literal
    // argument ends at its first zero byte, though, so a row that needs a zero byte has to build
    // the std::string with a length.
    UaByteString s(static_cast<OpcUa_Int32>(b.size()), reinterpret_cast<const OpcUa_Byte*>(b.data()));
    return UaVariant(s, true);
}

UaVariant nullBytes()
{
    // A byte string that was never set, as opposed to the set one of length 0 that bytes makes
    // from an empty text; the table expects this one for an empty source variant.
    UaByteString s;
    return UaVariant(s, true);
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// One conversion of the table below. getAs picks the getter by target, and the loop compares first
// the status and then, for a Good one, the value.
struct ConversionRow
{
    const char* name;
    UaVariant source;
    OpcUa_Byte target;
    OpcUa_StatusCode status;
    // Read just when status is Good; refused rows leave it empty. It has to carry the target type,
    // since a variant of another type with the same number is not equal.
    UaVariant expected;
};

} // namespace

// The scalar conversion table: range limits, rounding, signedness, text and Boolean forms.
TEST(UaVariantGetters, ConversionTable)
{
    // A floating source is held against the limits before it is rounded: for SByte 127.4 is past
    // 127 and refused, though it would round to 127, while 126.6 is inside and rounds to 127.
    // 0.49999999999999994 must give 0; adding 0.5 and cutting off would give 1, as that sum rounds
    // up to 1.0. The bounds 2^63 and 2^64 need an exclusive test, because the largest Int64 and
    // UInt64 turn into just these values as a Double. Text in hex gives the bit pattern, so 0xFF
    // as SByte is -1.
    const ConversionRow rows[] = {
        // Integer ranges, read with the source's signedness.
        {"Int64 300 to Byte", int64Value(300), OpcUaType_Byte, BadOutOfRange, {}},
        {"Int64 200 to Byte", int64Value(200), OpcUaType_Byte, Good, byteValue(200)},
        {"Int16 -1 to Byte", int16Value(-1), OpcUaType_Byte, BadOutOfRange, {}},
        {"Int16 -1 to UInt16", int16Value(-1), OpcUaType_UInt16, BadOutOfRange, {}},
        {"Byte 128 to SByte", byteValue(128), OpcUaType_SByte, BadOutOfRange, {}},
        {"Byte 127 to SByte", byteValue(127), OpcUaType_SByte, Good, sbyteValue(127)},
        {"SByte -128 to Int16", sbyteValue(-128), OpcUaType_Int16, Good, int16Value(-128)},
        {"UInt16 40000 to Int16", uint16Value(40000), OpcUaType_Int16, BadOutOfRange, {}},
        {"UInt32 2147483648 to Int32", uint32Value(2147483648u), OpcUaType_Int32, BadOutOfRange, {}},
        {"Int32 -1 to UInt32", int32Value(-1), OpcUaType_UInt32, BadOutOfRange, {}},
        {"Int64 4294967295 to UInt32", int64Value(4294967295LL), OpcUaType_UInt32, Good, uint32Value(4294967295u)},
        {"UInt64 max to Int64", uint64Value(UINT64_MAX), OpcUaType_Int64, BadOutOfRange, {}},
        {"Int64 min to UInt64", int64Value(INT64_MIN), OpcUaType_UInt64, BadOutOfRange, {}},
        {"Boolean true to Int32", boolValue(true), OpcUaType_Int32, Good, int32Value(1)},
        {"UInt64 5 to SByte", uint64Value(5), OpcUaType_SByte, Good, sbyteValue(5)},
        // Floating point: range before rounding, half away from zero.
        {"Double -127.6 to SByte", doubleValue(-127.6), OpcUaType_SByte, Good, sbyteValue(-128)},
        {"Double -128.4 to SByte", doubleValue(-128.4), OpcUaType_SByte, BadOutOfRange, {}},
        {"Double 127.5 to SByte", doubleValue(127.5), OpcUaType_SByte, BadOutOfRange, {}},
        {"Double 127.4 to SByte", doubleValue(127.4), OpcUaType_SByte, BadOutOfRange, {}},
        {"Double 126.6 to SByte", doubleValue(126.6), OpcUaType_SByte, Good, sbyteValue(127)},
        {"Double -0.5 to SByte", doubleValue(-0.5), OpcUaType_SByte, Good, sbyteValue(-1)},
        {"Double 2.5 to SByte", doubleValue(2.5), OpcUaType_SByte, Good, sbyteValue(3)},
        {"Double 0.49999999999999994 to Int32", doubleValue(0.49999999999999994), OpcUaType_Int32, Good, int32Value(0)},
        {"Float 4294967296 to UInt32", floatValue(4294967296.0f), OpcUaType_UInt32, BadOutOfRange, {}},
        {"Double 4294967294.6 to UInt32", doubleValue(4294967294.6), OpcUaType_UInt32, Good, uint32Value(4294967295u)},
        {"Double 4294967295.4 to UInt32", doubleValue(4294967295.4), OpcUaType_UInt32, BadOutOfRange, {}},
        {"Double -0.3 to UInt32", doubleValue(-0.3), OpcUaType_UInt32, BadOutOfRange, {}},
        {"Float 2^31 to Int32", floatValue(2147483648.0f), OpcUaType_Int32, BadOutOfRange, {}},
        {"Double -2147483647.6 to Int32", doubleValue(-2147483647.6), OpcUaType_Int32, Good, int32Value(INT32_MIN)},
        {"Double -2147483648.4 to Int32", doubleValue(-2147483648.4), OpcUaType_Int32, BadOutOfRange, {}},
        {"Double 2^63 to Int64", doubleValue(9223372036854775808.0), OpcUaType_Int64, BadOutOfRange, {}},
        {"Double -2^63 to Int64", doubleValue(-9223372036854775808.0), OpcUaType_Int64, Good, int64Value(INT64_MIN)},
        {"Double 1.8e19 to UInt64", doubleValue(1.8e19), OpcUaType_UInt64, Good, uint64Value(18000000000000000000ULL)},
        {"Double 2^64 to UInt64", doubleValue(18446744073709551616.0), OpcUaType_UInt64, BadOutOfRange, {}},
        {"Double NaN to Int32", doubleValue(NaN), OpcUaType_Int32, BadOutOfRange, {}},
        {"Float NaN to Byte", floatValue(std::numeric_limits<float>::quiet_NaN()), OpcUaType_Byte, BadOutOfRange, {}},
        // Float target.
        {"UInt64 max to Float", uint64Value(UINT64_MAX), OpcUaType_Float, Good, floatValue(18446744073709551616.0f)},
        {"Double 1e39 to Float", doubleValue(1e39), OpcUaType_Float, BadOutOfRange, {}},
        {"Double -1e39 to Float", doubleValue(-1e39), OpcUaType_Float, BadOutOfRange, {}},
        {"Double largest float to Float", doubleValue(FLT_MAX), OpcUaType_Float, Good, floatValue(FLT_MAX)},
        {"Double 1e-40 to Float", doubleValue(1e-40), OpcUaType_Float, Good, floatValue(1e-40f)},
        {"Double -1e-40 to Float", doubleValue(-1e-40), OpcUaType_Float, Good, floatValue(-1e-40f)},
        {"Double smallest float to Float", doubleValue(FLT_TRUE_MIN), OpcUaType_Float, Good, floatValue(FLT_TRUE_MIN)},
        {"Double smallest normal float to Float", doubleValue(FLT_MIN), OpcUaType_Float, Good, floatValue(FLT_MIN)},
        {"Double 1e-50 to Float (no float but zero holds it)", doubleValue(1e-50), OpcUaType_Float, BadOutOfRange, {}},
        {"Double inf to Float", doubleValue(Inf), OpcUaType_Float, Good, floatValue(std::numeric_limits<float>::infinity())},
        {"Double -inf to Float", doubleValue(-Inf), OpcUaType_Float, Good, floatValue(-std::numeric_limits<float>::infinity())},
        {"Double 0 to Float", doubleValue(0.0), OpcUaType_Float, Good, floatValue(0.0f)},
        {"Double NaN to Float", doubleValue(NaN), OpcUaType_Float, Good, floatValue(std::numeric_limits<float>::quiet_NaN())},
        {"Double 0.1 to Float", doubleValue(0.1), OpcUaType_Float, Good, floatValue(0.1f)},
        {"Float 1.5 to Double", floatValue(1.5f), OpcUaType_Double, Good, doubleValue(1.5)},
        {"UInt64 max to Double", uint64Value(UINT64_MAX), OpcUaType_Double, Good, doubleValue(18446744073709551616.0)},
        // Text.
        {"text 1.5 to Double", text("1.5"), OpcUaType_Double, Good, doubleValue(1.5)},
        {"text 1.5x to Double", text("1.5x"), OpcUaType_Double, BadOutOfRange, {}},
        {"empty text to Double", text(""), OpcUaType_Double, BadOutOfRange, {}},
        {"text 1e999 to Double", text("1e999"), OpcUaType_Double, BadOutOfRange, {}},
        {"text 1e39 to Float", text("1e39"), OpcUaType_Float, BadOutOfRange, {}},
        {"text 1e-310 to Double (sub-normal)", text("1e-310"), OpcUaType_Double, Good, doubleValue(1e-310)},
        {"text 4.9e-324 to Double (smallest sub-normal)", text("4.9e-324"), OpcUaType_Double, Good, doubleValue(DBL_TRUE_MIN)},
        {"text -2.2e-308 to Double (sub-normal)", text("-2.2e-308"), OpcUaType_Double, Good, doubleValue(-2.2e-308)},
        {"text smallest normal to Double", text("2.2250738585072014e-308"), OpcUaType_Double, Good, doubleValue(DBL_MIN)},
        {"text 2e-324 to Double (underflows to zero)", text("2e-324"), OpcUaType_Double, BadOutOfRange, {}},
        {"text -1e-400 to Double (underflows to zero)", text("-1e-400"), OpcUaType_Double, BadOutOfRange, {}},
        {"text 0e-400 to Double", text("0e-400"), OpcUaType_Double, Good, doubleValue(0.0)},
        {"text -1e999 to Double", text("-1e999"), OpcUaType_Double, BadOutOfRange, {}},
        {"text 1.8e308 to Double", text("1.8e308"), OpcUaType_Double, BadOutOfRange, {}},
        {"text largest to Double", text("1.7976931348623157e308"), OpcUaType_Double, Good, doubleValue(DBL_MAX)},
        {"text 1e-310 to Float (no float but zero holds it)", text("1e-310"), OpcUaType_Float, BadOutOfRange, {}},
        {"text 1e-45 to Float (smallest sub-normal)", text("1e-45"), OpcUaType_Float, Good, floatValue(FLT_TRUE_MIN)},
        {"text 1e-40 to Float", text("1e-40"), OpcUaType_Float, Good, floatValue(1e-40f)},
        {"text -200 to Int16", text("-200"), OpcUaType_Int16, Good, int16Value(-200)},
        {"text 40000 to Int16", text("40000"), OpcUaType_Int16, BadOutOfRange, {}},
        {"text -1 to Byte", text("-1"), OpcUaType_Byte, BadOutOfRange, {}},
        {"text 255 to Byte", text("255"), OpcUaType_Byte, Good, byteValue(255)},
        {"text 0xFF to SByte", text("0xFF"), OpcUaType_SByte, Good, sbyteValue(-1)},
        {"text 300 to SByte", text("300"), OpcUaType_SByte, BadOutOfRange, {}},
        {"text 0x7fffffff to Int32", text("0x7fffffff"), OpcUaType_Int32, Good, int32Value(INT32_MAX)},
        {"text max to UInt64", text("18446744073709551615"), OpcUaType_UInt64, Good, uint64Value(UINT64_MAX)},
        {"text -9223372036854775808 to Int64", text("-9223372036854775808"), OpcUaType_Int64, Good, int64Value(INT64_MIN)},
        {"text 1.0 to Int32", text("1.0"), OpcUaType_Int32, BadOutOfRange, {}},
        {"empty text to Int32", text(""), OpcUaType_Int32, BadOutOfRange, {}},
        // Boolean.
        {"text 0 to Boolean", text("0"), OpcUaType_Boolean, Good, boolValue(false)},
        {"text FALSE to Boolean", text("FALSE"), OpcUaType_Boolean, Good, boolValue(false)},
        {"text tRuE to Boolean", text("tRuE"), OpcUaType_Boolean, Good, boolValue(true)},
        {"text 1 to Boolean", text("1"), OpcUaType_Boolean, Good, boolValue(true)},
        {"text false to Boolean", text("false"), OpcUaType_Boolean, Good, boolValue(false)},
        // Any other text is refused rather than read as true.
        {"text 'False ' to Boolean", text("False "), OpcUaType_Boolean, BadOutOfRange, {}},
        {"empty text to Boolean", text(""), OpcUaType_Boolean, BadOutOfRange, {}},
        {"text no to Boolean", text("no"), OpcUaType_Boolean, BadOutOfRange, {}},
        {"text 2x to Boolean", text("2x"), OpcUaType_Boolean, BadOutOfRange, {}},
        {"text fals to Boolean", text("fals"), OpcUaType_Boolean, BadOutOfRange, {}},
        {"text 2 to Boolean", text("2"), OpcUaType_Boolean, BadOutOfRange, {}},
        {"text ' true' to Boolean", text(" true"), OpcUaType_Boolean, BadOutOfRange, {}},
        {"Int32 0 to Boolean", int32Value(0), OpcUaType_Boolean, Good, boolValue(false)},
        {"Int64 2^32 to Boolean", int64Value(4294967296LL), OpcUaType_Boolean, Good, boolValue(true)},
        {"Float NaN to Boolean", floatValue(std::numeric_limits<float>::quiet_NaN()), OpcUaType_Boolean, Good, boolValue(true)},
        {"Double -0 to Boolean", doubleValue(-0.0), OpcUaType_Boolean, Good, boolValue(false)},
        {"empty to Boolean", UaVariant(), OpcUaType_Boolean, BadTypeMismatch, {}},
        {"NodeId to Boolean", UaVariant(UaNodeId(1, 0)), OpcUaType_Boolean, BadTypeMismatch, {}},
        {"array to Boolean", makeArray(OpcUaType_Boolean, 1), OpcUaType_Boolean, BadOutOfRange, {}},
        // Sources no numeric getter takes.
        {"empty to Int32", UaVariant(), OpcUaType_Int32, BadOutOfRange, {}},
        {"array to Int32", makeArray(OpcUaType_Int32, 1), OpcUaType_Int32, BadOutOfRange, {}},
        {"matrix to Double", makeMatrix(OpcUaType_Double, 1, 1), OpcUaType_Double, BadOutOfRange, {}},
        {"DateTime to Int64", makeScalar(OpcUaType_DateTime), OpcUaType_Int64, BadOutOfRange, {}},
        {"StatusCode to UInt32", makeScalar(OpcUaType_StatusCode), OpcUaType_UInt32, BadOutOfRange, {}},
        // Byte strings.
        {"text 0A1b to ByteString", text("0A1b"), OpcUaType_ByteString, Good, bytes("\x0a\x1b")},
        {"text 0A1 to ByteString", text("0A1"), OpcUaType_ByteString, BadOutOfRange, {}},
        {"text 0g to ByteString", text("0g"), OpcUaType_ByteString, BadOutOfRange, {}},
        {"text {1,2,255} to ByteString", text("{1,2,255}"), OpcUaType_ByteString, Good, bytes("\x01\x02\xff")},
        {"text {1,256} to ByteString", text("{1,256}"), OpcUaType_ByteString, BadOutOfRange, {}},
        {"empty text to ByteString", text(""), OpcUaType_ByteString, Good, bytes("")},
        {"empty to ByteString", UaVariant(), OpcUaType_ByteString, Good, nullBytes()},
        {"Byte array to ByteString", makeArray(OpcUaType_Byte, 2), OpcUaType_ByteString, Good, bytes("\xc8\xc9")},
        {"XmlElement to ByteString", makeScalar(OpcUaType_XmlElement, 3), OpcUaType_ByteString, Good, bytes("<a>3</a>")},
        {"Int32 to ByteString", int32Value(1), OpcUaType_ByteString, BadOutOfRange, {}},
        {"Int32 array to ByteString", makeArray(OpcUaType_Int32, 1), OpcUaType_ByteString, BadOutOfRange, {}},
    };
    // In the rows above, text that underflows is told apart from text that is zero: 2e-324 is
    // below half of the smallest sub-normal Double, about 4.9e-324, so it would become 0 and is
    // refused, while 0e-400 is a true zero and accepted. 1e-310 is taken as a Double and refused
    // as a Float.
    for (const ConversionRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        UaVariant out;
        EXPECT_EQ(getAs(row.source, row.target, out), row.status);
        if (row.status == Good)
        {
            EXPECT_TRUE(out == row.expected) << out.displayText().utf8Text() << " != "
                                             << row.expected.displayText().utf8Text();
        }
    }
}

// A Double or a text to Float at the ends of its range: what rounds to a finite float is taken,
// bit for bit (the largest float's own shortest text among them), what rounds past it or to zero
// is refused.
TEST(UaVariantGetters, FloatRangeEdges)
{
    // FLT_MAX is 2^128 - 2^104 and its step 2^104, so this sum is 2^128 - 2^103, which a Double
    // holds exactly. It is a tie between FLT_MAX and 2^128, and ties go to the even neighbour,
    // which is out of range. nextafter then gives the last Double that still rounds down to
    // FLT_MAX.
    const double overflow = double(FLT_MAX) + std::ldexp(1.0, 103); // half a step above FLT_MAX
    // The decimal 3.4028235677973366e+38 lies slightly under the exact bound, but the nearest
    // Double is the bound itself; its row expects a refusal, so the text has to be read as a
    // Double first and narrowed then. At the lower end half of the smallest sub-normal is about
    // 7.006e-46: 8e-46 rounds up to that sub-normal, 7e-46 would become 0 and is refused. A -0
    // loses nothing and is taken.
    const struct
    {
        const char* name;
        UaVariant source;
        bool taken;
        float expected;
    } rows[] = {
        {"text of the largest float", text("3.4028235e+38"), true, FLT_MAX},
        {"its negative", text("-3.4028235e+38"), true, -FLT_MAX},
        {"text just below the rounding bound", text("3.4028235677973362e+38"), true, FLT_MAX},
        {"text of the rounding bound (a tie, rounds to infinity)", text("3.4028235677973366e+38"), false, 0},
        {"text just over the rounding bound", text("3.40282357e+38"), false, 0},
        {"negative text just over the rounding bound", text("-3.40282357e+38"), false, 0},
        {"text 1e39", text("1e39"), false, 0},
        {"text -1e39", text("-1e39"), false, 0},
        {"Double largest float", doubleValue(FLT_MAX), true, FLT_MAX},
        {"Double just below the rounding bound", doubleValue(std::nextafter(overflow, 0.0)), true, FLT_MAX},
        {"Double -just below the rounding bound", doubleValue(-std::nextafter(overflow, 0.0)), true, -FLT_MAX},
        {"Double the rounding bound", doubleValue(overflow), false, 0},
        {"Double -the rounding bound", doubleValue(-overflow), false, 0},
        {"text of the largest sub-normal", text("1.1754942e-38"), true, std::nextafter(FLT_MIN, 0.0f)},
        {"text 8e-46 (rounds up to the smallest sub-normal)", text("8e-46"), true, FLT_TRUE_MIN},
        {"text -1e-45", text("-1e-45"), true, -FLT_TRUE_MIN},
        {"text 7e-46 (rounds to zero)", text("7e-46"), false, 0},
        {"text -0", text("-0"), true, -0.0f},
        {"Double -0", doubleValue(-0.0), true, -0.0f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // No row expects 2, so the value shows whether a refused conversion wrote to its output.
        OpcUa_Float result = 2.0f;
        const OpcUa_StatusCode status = row.source.convertToFloat(result);
        EXPECT_EQ(status, row.taken ? Good : BadOutOfRange);
        if (row.taken)
        {
            // Bytes are compared because == finds 0.0f and -0.0f equal and so would not notice a
            // lost sign.
            EXPECT_EQ(std::memcmp(&result, &row.expected, sizeof result), 0) << result << " != " << row.expected;
        }
        else
        {
            EXPECT_EQ(result, 2.0f);
        }
    }
}

// A caller can set a default before the call and keep it on failure, so these getters must not
// write their output until the conversion has succeeded. DateTime departs from this for an empty
// variant, as StructuredScalars shows.
TEST(UaVariantGetters, OutputIsUntouchedOnFailure)
{
    OpcUa_Int32 i = 77;
    EXPECT_EQ(doubleValue(1e10).convertToInt32(i), BadOutOfRange);
    EXPECT_EQ(i, 77);
    OpcUa_Float f = 2.0f;
    EXPECT_EQ(text("x").convertToFloat(f), BadOutOfRange);
    EXPECT_EQ(f, 2.0f);
    UaByteString b(1, reinterpret_cast<const OpcUa_Byte*>("\x05"));
    // The first element is a good byte and the second is not, so a getter that filled b while it
    // parsed would leave it half changed.
    EXPECT_EQ(text("{1,x}").convertToByteString(b), BadOutOfRange);
    EXPECT_EQ(b.length(), 1);
    UaNodeId n(5, 5);
    EXPECT_EQ(UaVariant(3).convertToNodeId(n), BadOutOfRange);
    EXPECT_TRUE(n == UaNodeId(5, 5));
    OpcUa_StatusCode code = 1;
    EXPECT_EQ(UaVariant().convertToStatusCode(code), BadOutOfRange);
    EXPECT_EQ(code, 1u);
}

// The getters differ in what they make of an empty variant: NodeId, QualifiedName and
// LocalizedText take it as Good and write their null value, while DateTime, Guid and StatusCode
// refuse it.
TEST(UaVariantGetters, StructuredScalars)
{
    // DateTime: the empty variant writes the null time although it fails.
    UaDateTime time(static_cast<OpcUa_Int64>(99));
    EXPECT_EQ(UaVariant().convertToDateTime(time), BadOutOfRange);
    EXPECT_TRUE(time.isNull());
    UaVariant stamp = makeScalar(OpcUaType_DateTime, 4);
    // The number passed to makeScalar ends up in the value, so a result can be traced back: 4
    // gives ticks ending in 4, 3 gives the id Pump3, 1 gives Name1.
    EXPECT_EQ(stamp.convertToDateTime(time), Good);
    EXPECT_EQ(time.asInt64(), 133000000000000004LL);
    EXPECT_EQ(text("2024-05-01T12:00:00Z").convertToDateTime(time), Good);
    EXPECT_EQ(time.isoText(), UaString("2024-05-01T12:00:00.000Z"));
    // The mask keeps the two severity bits of a status code, so this accepts a Bad or an Uncertain
    // one and leaves open which code the parser gives.
    EXPECT_NE(text("yesterday").convertToDateTime(time) & 0xC0000000u, 0u);
    EXPECT_EQ(int32Value(1).convertToDateTime(time), BadOutOfRange);

    UaGuid guid;
    EXPECT_EQ(makeScalar(OpcUaType_Guid, 1).convertToGuid(guid), Good);
    EXPECT_EQ(static_cast<const OpcUa_Guid*>(guid)->Data1, 0x12345679u);
    EXPECT_EQ(UaVariant().convertToGuid(guid), BadOutOfRange);

    // Set to a real id first, so that the null id after the next call must come from the getter.
    UaNodeId node(1, 1);
    EXPECT_EQ(UaVariant().convertToNodeId(node), Good);
    EXPECT_TRUE(node.isNullId());
    EXPECT_EQ(makeScalar(OpcUaType_NodeId, 3).convertToNodeId(node), Good);
    EXPECT_EQ(node.xmlText(), UaString("ns=2;s=Pump3"));

    UaExpandedNodeId expanded;
    EXPECT_EQ(UaVariant(UaNodeId(UaString("Pump"), 2)).convertToExpandedNodeId(expanded), Good);
    // A plain node id becomes an expanded one with no namespace URI and server index 0, the local
    // server.
    EXPECT_TRUE(expanded == UaExpandedNodeId(UaNodeId(UaString("Pump"), 2), UaString(), 0));
    EXPECT_EQ(makeScalar(OpcUaType_ExpandedNodeId, 2).convertToExpandedNodeId(expanded), Good);
    EXPECT_EQ(expanded.serverIndex(), 2u);
    EXPECT_EQ(int32Value(1).convertToExpandedNodeId(expanded), BadOutOfRange);

    OpcUa_StatusCode code = 0;
    EXPECT_EQ(makeScalar(OpcUaType_StatusCode, 1).convertToStatusCode(code), Good);
    EXPECT_EQ(code, 0x803C0001u);

    UaQualifiedName name(UaString("x"), 4);
    EXPECT_EQ(UaVariant().convertToQualifiedName(name), Good);
    EXPECT_TRUE(name == UaQualifiedName());
    EXPECT_EQ(makeScalar(OpcUaType_QualifiedName, 1).convertToQualifiedName(name), Good);
    EXPECT_EQ(name.fullText(), UaString("ns=3|Name1"));

    UaLocalizedText localized(UaString("de"), UaString("x"));
    EXPECT_EQ(text("Hello").convertToLocalizedText(localized), Good);
    EXPECT_EQ(localized.fullText(), UaString("|Hello"));
    EXPECT_EQ(makeScalar(OpcUaType_LocalizedText, 1).convertToLocalizedText(localized), Good);
    EXPECT_EQ(localized.fullText(), UaString("en|Temperature1"));
    EXPECT_EQ(UaVariant().convertToLocalizedText(localized), Good);
    EXPECT_TRUE(localized.isNull());
    EXPECT_EQ(int32Value(3).convertToLocalizedText(localized), BadOutOfRange);

    UaDataValue dataValue;
    EXPECT_EQ(makeScalar(OpcUaType_DataValue, 1).convertToDataValue(nullptr), BadInvalidArgument);
    // The null output is checked before the type: a non-null one with the same Int32 source gives
    // BadOutOfRange in the next line.
    EXPECT_EQ(int32Value(1).convertToDataValue(nullptr), BadInvalidArgument);
    EXPECT_EQ(int32Value(1).convertToDataValue(&dataValue), BadOutOfRange);
    EXPECT_EQ(makeScalar(OpcUaType_DataValue, 1).convertToDataValue(&dataValue), Good);
    EXPECT_EQ(dataValue.statusCode(), 0x40000000u);
    EXPECT_TRUE(UaVariant(*dataValue.value()) == text("value1"));

    // Pointer scalars that arrive null are refused, never read.
    OpcUa_Variant nullNode;
    memset(&nullNode, 0, sizeof(nullNode));
    nullNode.Datatype = OpcUaType_NodeId;
    // The record is viewed as a UaVariant instead of being copied into one, so the getter meets
    // the null pointer as it stands. No destructor runs for a reference, and nullNode owns
    // nothing.
    const UaVariant& fromElsewhere = *reinterpret_cast<const UaVariant*>(&nullNode);
    EXPECT_EQ(fromElsewhere.convertToNodeId(node), BadOutOfRange);
    EXPECT_EQ(fromElsewhere.convertToExpandedNodeId(expanded), BadOutOfRange);
}

// An empty variant, a byte string, a Byte array and a text list of numbers are taken, and each
// result replaces what the buffer held. An SByte array is refused although its elements have the
// same size.
TEST(UaVariantGetters, ByteArray)
{
    // Starts with one byte, so the size of 0 after the first call shows that the getter emptied
    // it.
    UaByteBuffer buffer(reinterpret_cast<const OpcUa_Byte*>("\x01"), 1);
    EXPECT_EQ(UaVariant().convertToByteArray(buffer), Good);
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_EQ(bytes("\x01\xab").convertToByteArray(buffer), Good);
    ASSERT_EQ(buffer.size(), 2);
    EXPECT_EQ(buffer[1], 0xab);
    EXPECT_EQ(makeArray(OpcUaType_Byte, 3).convertToByteArray(buffer), Good);
    ASSERT_EQ(buffer.size(), 3);
    // makeArray fills Byte arrays from 200 upwards, so the third element is 202.
    EXPECT_EQ(buffer[2], 202);
    EXPECT_EQ(text("{7,8}").convertToByteArray(buffer), Good);
    ASSERT_EQ(buffer.size(), 2);
    EXPECT_EQ(buffer[1], 8);
    EXPECT_EQ(text("{7,256}").convertToByteArray(buffer), BadOutOfRange);
    // Still the two bytes of the text before: 7 was readable, but 256 is no byte, and nothing of
    // the failed list is kept.
    EXPECT_EQ(buffer.size(), 2);
    EXPECT_EQ(makeArray(OpcUaType_SByte, 2).convertToByteArray(buffer), BadOutOfRange);

    // A Byte array from elsewhere with a count but no buffer.
    OpcUa_Variant broken;
    memset(&broken, 0, sizeof(broken));
    broken.Datatype = OpcUaType_Byte;
    broken.ArrayType = OpcUa_VariantArrayType_Array;
    // A count of 3 with a null pointer: a loop that went by the count alone would read through
    // null. The getters are expected to refuse this, not to give an empty result.
    broken.Value.Array.Length = 3;
    const UaVariant& fromElsewhere = *reinterpret_cast<const UaVariant*>(&broken);
    EXPECT_EQ(fromElsewhere.convertToByteArray(buffer), BadOutOfRange);
    UaByteString byteString;
    EXPECT_EQ(fromElsewhere.convertToByteString(byteString), BadOutOfRange);
    UaVariant copy = fromElsewhere;
    EXPECT_EQ(copy.convertInPlace(OpcUaType_ByteString, false), BadTypeMismatch);
}

namespace {

// Reads the String member of the union without a check, so v has to be a String array. A length of
// 0 or -1 gives no elements. The text is taken by uLength, not up to a terminator, and a null
// pointer becomes an empty string.
std::vector<std::string> elementsOf(const UaVariant& v)
{
    std::vector<std::string> out;
    const OpcUa_Variant& r = raw(v);
    for (OpcUa_Int32 i = 0; i < r.Value.Array.Length; ++i)
    {
        const OpcUa_String& s = r.Value.Array.Value.StringArray[i];
        out.emplace_back(s.strContent ? s.strContent : "", s.uLength);
    }
    return out;
}

} // namespace

TEST(UaVariantArrayText, Parse)
{
    struct Row
    {
        const char* text;
        OpcUa_StatusCode status;
        std::vector<std::string> elements;
    };
    // A bar with text behind it is the separator and takes precedence: {a|b,c} splits into a and
    // b,c, and quotes are then kept. A bar just before the closing brace is plain text. With
    // commas, quotes around elements are stripped, empty pieces are dropped and spaces stay.
    // Length is counted in characters, not bytes: {ab has three and fails for its missing brace,
    // while {a and an opening brace with one two-byte letter have two and get BadOutOfRange. {} is
    // just as short but accepted as an array of no elements.
    const Row rows[] = {
        {"{a,b}", Good, {"a", "b"}},
        {"{'a','b'}", Good, {"a", "b"}},
        {"{'a'}", Good, {"a"}},
        {"{a}", Good, {"a"}},
        {"{''}", Good, {""}},
        {"{'}", Good, {"'"}},
        {"{a|b,c}", Good, {"a", "b,c"}},
        {"{'a'|'b'}", Good, {"'a'", "'b'"}},
        {"{a|}", Good, {"a|"}},
        {"{a,,b}", Good, {"a", "b"}},
        {"{ a, b}", Good, {" a", " b"}},
        {"{,,}", Good, {}},
        {"{}", Good, {}},
        {"{\xc3\xa9,\xf0\x9f\x98\x80}", Good, {"\xc3\xa9", "\xf0\x9f\x98\x80"}},
        {"[a,b]", BadTypeMismatch, {}},
        {"{ab", BadTypeMismatch, {}},
        {"{a", BadOutOfRange, {}},
        {"{\xc3\xa9", BadOutOfRange, {}},
        {"", BadOutOfRange, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        // Holds a text beforehand, so the test sees both that a good parse replaces it and that a
        // failed one clears it. This differs from the numeric getters, which leave their output
        // alone on failure.
        UaVariant out = text("previous");
        EXPECT_EQ(UaVariant::parseArrayText(*static_cast<const OpcUa_String*>(UaString(row.text)), out), row.status);
        if (row.status == Good)
        {
            EXPECT_EQ(out.builtInTypeId(), OpcUaType_String);
            EXPECT_TRUE(out.isArray());
            EXPECT_EQ(elementsOf(out), row.elements);
        }
        else
        {
            EXPECT_TRUE(out.isNullValue());
        }
    }
    // The text may be the output's own value.
    UaVariant self = text("{x,y}");
    // The input is the string inside the output. The parser has to be finished with it before it
    // clears or overwrites self, else it would read freed memory.
    EXPECT_EQ(UaVariant::parseArrayText(raw(self).Value.String, self), Good);
    EXPECT_EQ(elementsOf(self), (std::vector<std::string>{"x", "y"}));
}

// displayText and the conversion to an array have to agree on one form: quotes around strings,
// commas between elements, {} for none. The Double case needs texts that read back to the same
// bits, as the variants are compared exactly. This holds for short arrays; a text that is cut at
// 255 characters cannot be read back.
TEST(UaVariantArrayText, DisplayTextReadsBack)
{
    for (const UaVariant& array : {makeArray(OpcUaType_String, 1), makeArray(OpcUaType_String, 3),
                                   makeArray(OpcUaType_Double, 3), makeArray(OpcUaType_Int32, 0)})
    {
        SCOPED_TRACE(array.displayText().utf8Text());
        UaVariant back = UaVariant(array.displayText());
        ASSERT_EQ(back.convertInPlace(static_cast<OpcUa_BuiltInType>(array.builtInTypeId()), true), Good);
        EXPECT_TRUE(back == array);
    }
}

namespace {

// One call of convertInPlace. The target is given in two parts, type and array or scalar, because
// the same type in the other shape is a conversion too: the array {9} as an Int32 scalar becomes
// 9.
struct InPlaceRow
{
    const char* name;
    UaVariant source;
    OpcUa_Byte target;
    bool toArray;
    OpcUa_StatusCode status;
    UaVariant expected; // on failure the source is expected unchanged
};

// The elements are copied into the variant, since the array behind an initializer_list does not
// outlive the call. The const_cast just fits the parameter type; with false the variant does not
// take the pointer over.
UaVariant doubles(std::initializer_list<double> values)
{
    UaVariant v;
    v.assignRawArray(OpcUaType_Double, static_cast<OpcUa_UInt32>(values.size()),
                     const_cast<double*>(values.begin()), false);
    return v;
}

UaVariant int32s(std::initializer_list<OpcUa_Int32> values)
{
    UaVariant v;
    v.assignRawArray(OpcUaType_Int32, static_cast<OpcUa_UInt32>(values.size()),
                     const_cast<OpcUa_Int32*>(values.begin()), false);
    return v;
}

// An array of Byte elements, not the scalar ByteString that bytes makes; variants of the two are
// not equal.
UaVariant bytesArray(std::initializer_list<OpcUa_Byte> values)
{
    UaVariant v;
    v.assignRawArray(OpcUaType_Byte, static_cast<OpcUa_UInt32>(values.size()),
                     const_cast<OpcUa_Byte*>(values.begin()), false);
    return v;
}

UaVariant strings(std::initializer_list<const char*> values)
{
    std::vector<OpcUa_String> raw(values.size());
    size_t i = 0;
    for (const char* s : values)
    {
        raw[i] = OpcUa_String_FromCString(s);
        ++i;
    }
    UaVariant v;
    // Copies the texts, so the records may go away with the vector. For an empty list the count is
    // 0 and there is no element to read.
    v.assignRawArray(OpcUaType_String, static_cast<OpcUa_UInt32>(raw.size()), raw.data(), false);
    return v;
}

} // namespace

TEST(UaVariantConvertInPlace, Table)
{
    // A one-element array becomes a scalar of its own type, but one of two elements does not, nor
    // does an array of variants even with one. Byte array and ByteString turn into each other as a
    // whole. An Int32 scalar does not become an array, while text in braces does. Arrays convert
    // element by element with the scalar rules, so 2.6 gives 3 and -2.5 gives -3. Text to NodeId
    // or Guid is a type mismatch, however well formed the text is.
    const InPlaceRow rows[] = {
        // Scalar to scalar.
        {"Double 2.5 to Int32", doubleValue(2.5), OpcUaType_Int32, false, Good, int32Value(3)},
        {"text to Boolean", text("FALSE"), OpcUaType_Boolean, false, Good, boolValue(false)},
        {"typed no to Boolean", text("no"), OpcUaType_Boolean, false, BadOutOfRange, {}},
        {"typed fals to Boolean", text("fals"), OpcUaType_Boolean, false, BadOutOfRange, {}},
        {"UInt64 to Float", uint64Value(3), OpcUaType_Float, false, Good, floatValue(3)},
        {"Int32 to Byte out of range", int32Value(-3), OpcUaType_Byte, false, BadOutOfRange, {}},
        {"NodeId to String", UaVariant(UaNodeId(UaString("Pump"), 2)), OpcUaType_String, false, Good, text("Pump")},
        {"Double to String", doubleValue(0.1), OpcUaType_String, false, Good, text("0.1")},
        {"DateTime to Int32", makeScalar(OpcUaType_DateTime), OpcUaType_Int32, false, BadOutOfRange, {}},
        {"text to Guid", text("{00000000-0000-0000-0000-000000000000}"), OpcUaType_Guid, false, BadTypeMismatch, {}},
        {"text to NodeId", text("i=5"), OpcUaType_NodeId, false, BadTypeMismatch, {}},
        {"text to LocalizedText", text("Hi"), OpcUaType_LocalizedText, false, Good,
         UaVariant(UaLocalizedText(UaString(), UaString("Hi")))},
        {"text to ByteString", text("0aff"), OpcUaType_ByteString, false, Good, bytes("\x0a\xff")},
        {"text to DateTime", text("2024-05-01T12:00:00Z"), OpcUaType_DateTime, false, Good, [] {
             // The time is assigned to an existing variant, so a lambda called on the spot builds
             // the expected value inside the row.
             UaVariant v;
             v.assignDateTime(UaDateTime::parseIsoText(UaString("2024-05-01T12:00:00Z")));
             return v;
         }()},
        {"same type scalar", int32Value(4), OpcUaType_Int32, false, Good, int32Value(4)},
        {"empty", UaVariant(), OpcUaType_Int32, false, BadTypeMismatch, {}},
        {"matrix", makeMatrix(OpcUaType_Int32, 1, 1), OpcUaType_Int32, false, BadTypeMismatch, {}},
        // Scalar and array of one type.
        {"one-element array to scalar", int32s({9}), OpcUaType_Int32, false, Good, int32Value(9)},
        {"two-element array to scalar", int32s({9, 8}), OpcUaType_Int32, false, BadTypeMismatch, {}},
        {"one-element Variant array to scalar", makeArray(OpcUaType_Variant, 1), OpcUaType_Variant, false,
         BadTypeMismatch, {}},
        {"array stays array", int32s({1, 2}), OpcUaType_Int32, true, Good, int32s({1, 2})},
        {"text to String array", text("{a,b}"), OpcUaType_String, true, Good, strings({"a", "b"})},
        {"text that is no array", text("ab"), OpcUaType_String, true, BadOutOfRange, {}},
        {"Int32 scalar to Int32 array", int32Value(1), OpcUaType_Int32, true, BadOutOfRange, {}},
        // Scalar to array.
        {"text to Int32 array", text("{1,2,3}"), OpcUaType_Int32, true, Good, int32s({1, 2, 3})},
        {"bad text to Int32 array", text("{1,x}"), OpcUaType_Int32, true, BadOutOfRange, {}},
        {"text with a bad Boolean to Boolean array", text("{true,no}"), OpcUaType_Boolean, true, BadOutOfRange, {}},
        {"text to Guid array", text("{a,b}"), OpcUaType_Guid, true, BadTypeMismatch, {}},
        {"ByteString to Byte array", bytes("\x01\x02"), OpcUaType_Byte, true, Good, bytesArray({1, 2})},
        {"Int32 to Double array", int32Value(1), OpcUaType_Double, true, BadTypeMismatch, {}},
        // Array to scalar.
        {"Byte array to ByteString", bytesArray({1, 2}), OpcUaType_ByteString, false, Good, bytes("\x01\x02")},
        {"Int32 array to Double", int32s({1}), OpcUaType_Double, false, BadTypeMismatch, {}},
        // Array to array: element by element, or refused; never a silent Good.
        {"String array to Double array", strings({"1.5", "2"}), OpcUaType_Double, true, Good, doubles({1.5, 2.0})},
        {"String array with a bad element", strings({"1.5", "x"}), OpcUaType_Double, true, BadOutOfRange, {}},
        {"empty String array to Int32 array", strings({}), OpcUaType_Int32, true, Good, int32s({})},
        {"String array to NodeId array", strings({"i=1"}), OpcUaType_NodeId, true, BadTypeMismatch, {}},
        {"Double array to Int32 array", doubles({1.4, 2.6, -2.5}), OpcUaType_Int32, true, Good, int32s({1, 3, -3})},
        {"Double array out of range", doubles({1.5, 1e20}), OpcUaType_Int32, true, BadOutOfRange, {}},
        {"Int32 array to Byte array", int32s({1, 255}), OpcUaType_Byte, true, Good, bytesArray({1, 255})},
        {"Int32 array to String array", int32s({1, -2}), OpcUaType_String, true, Good, strings({"1", "-2"})},
        {"NodeId array to String array", makeArray(OpcUaType_NodeId, 2), OpcUaType_String, true, Good,
         strings({"Pump0", "Pump1"})},
        {"NodeId array to Int32 array", makeArray(OpcUaType_NodeId, 2), OpcUaType_Int32, true, BadTypeMismatch, {}},
        {"Guid array to Double array", makeArray(OpcUaType_Guid, 1), OpcUaType_Double, true, BadTypeMismatch, {}},
        {"Int32 array to DateTime array", int32s({1}), OpcUaType_DateTime, true, BadTypeMismatch, {}},
    };
    for (const InPlaceRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        UaVariant v = row.source;
        EXPECT_EQ(v.convertInPlace(static_cast<OpcUa_BuiltInType>(row.target), row.toArray), row.status);
        // A failed conversion must leave v whole. With the strings 1.5 and x the first element
        // converts and the second does not, so the new array has to be complete before it replaces
        // the old one.
        const UaVariant& expected = row.status == Good ? row.expected : row.source;
        EXPECT_TRUE(v == expected) << v.displayText().utf8Text() << " != " << expected.displayText().utf8Text();
    }
}

// A type without a readable form is converted too: a DataValue shows as "Type cannot be
// displayed", and that text becomes the string with Good.
TEST(UaVariantConvertInPlace, EveryScalarBecomesItsDisplayText)
{
    // Runs over the built-in types from Boolean up to the one before Variant, so types that follow
    // Variant, such as DiagnosticInfo, are left out along with it.
    for (OpcUa_Byte type = OpcUaType_Boolean; type < OpcUaType_Variant; ++type)
    {
        SCOPED_TRACE(static_cast<int>(type));
        UaVariant v = makeScalar(type, 1);
        // Taken before the conversion, which replaces the value the text comes from.
        const UaString shown = v.displayText();
        ASSERT_EQ(v.convertInPlace(OpcUaType_String, false), Good);
        EXPECT_TRUE(v == UaVariant(shown));
    }
}
