// UaVariant getters and conversions: scalar getters, the Byte array getter, array text and the
// in-place conversion.
#include <uabase/uavariant.h>

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>

#include <utility>

#include <opcua_memory.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatavalue.h>
#include <uabase/uadatetime.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastring.h>
#include "uavariant_p.h"

using namespace UaVariantDetail;

// Reads a variant as a requested type, either into a caller's variable or by converting the
// variant in place. Numbers, dates, byte strings and localized texts go through shared helpers
// that look at the raw variant, check the range and return a status. Array text is first split
// into a String array by parseArrayText, and convertInPlace then converts its elements with the
// same scalar helpers. In-place results are built beside the variant and put in once complete, so
// a failed conversion keeps the old value. Doubles are read from text in the C locale, so the
// process locale can't change the decimal point.
locale_t UaVariantDetail::cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return locale;
}

namespace
{
// ---------------------------------------------------------------------------------- numbers

// The range of an integer target; hexDigits is the width for reading signed text (0: the
// target is unsigned).
struct IntegerRange
{
    // The minimum is signed and the maximum unsigned, so one structure can describe both Int64 and
    // UInt64. Comparisons must respect that difference, which signedInRange does. A minimum below
    // zero also marks the target as signed for realToInteger.
    OpcUa_Int64 min;
    OpcUa_UInt64 max;
    // The width equals the target's size in hexadecimal digits: 2 for 8 bits, 4 for 16 bits, 16
    // for 64 bits.
    OpcUa_Int32 hexDigits;
};

const IntegerRange SByteRange = {-128, 127, 2};
const IntegerRange ByteRange = {0, 255, 0};
const IntegerRange Int16Range = {-32768, 32767, 4};
const IntegerRange UInt16Range = {0, 65535, 0};
// The minimum is written as a subtraction because 2147483648 doesn't fit a 32-bit int, so negating
// that literal would not be an int expression.
const IntegerRange Int32Range = {-2147483647 - 1, 2147483647, 8};
const IntegerRange UInt32Range = {0, 4294967295u, 0};
const IntegerRange Int64Range = {OpcUa_Int64_Min, OpcUa_Int64_Max, 16};
const IntegerRange UInt64Range = {0, OpcUa_UInt64_Max, 0};

bool signedInRange(OpcUa_Int64 value, const IntegerRange& range)
{
    // Negative values skip the comparison with the maximum. Cast to unsigned, -1 would be
    // 18446744073709551615 and would exceed every signed maximum, so -1 would be refused even for
    // SByte. For the unsigned ranges the minimum of 0 has already turned negative values away.
    return value >= range.min && (value < 0 || static_cast<OpcUa_UInt64>(value) <= range.max);
}

// A Float or Double inside the range (NaN is not), rounded half away from zero.
OpcUa_StatusCode realToInteger(OpcUa_Double value, const IntegerRange& range, OpcUa_UInt64& bits)
{
    // The comparison is negated on purpose: NaN compares false with everything, so it fails here
    // and never reaches the cast below.
    if (!(value >= static_cast<OpcUa_Double>(range.min)))
    {
        return BadOutOfRange;
    }
    // Maxima beyond 2^53 round up to the next power of two when widened, which is outside.
    const OpcUa_Double max = static_cast<OpcUa_Double>(range.max);
    // UInt64's maximum widens to 2^64 as a double, so only values strictly below it may pass;
    // accepting equality would let 2^64 overflow the cast. Smaller maxima are exact as doubles, so
    // for Byte 255.0 itself is allowed.
    if (range.max >= (static_cast<OpcUa_UInt64>(1) << 53) ? !(value < max) : !(value <= max))
    {
        return BadOutOfRange;
    }
    // The range is tested before rounding, so the limits apply to the unrounded value. For SByte,
    // 126.5 becomes 127, but 127.4 is refused although it would round to 127. For Byte, -0.4 is
    // refused as well.
    const OpcUa_Double rounded = round(value);
    // A negative double can't be cast directly to an unsigned type, so signed targets go through
    // Int64 first. -2.5 rounds to -3 and is kept as the two's complement pattern, which the later
    // narrowing cast turns back into -3.
    bits = range.min < 0 ? static_cast<OpcUa_UInt64>(static_cast<OpcUa_Int64>(rounded))
                         : static_cast<OpcUa_UInt64>(rounded);
    return Good;
}

OpcUa_StatusCode textToInteger(const OpcUa_String& text, const IntegerRange& range, OpcUa_UInt64& bits)
{
    // Empty and null text is no number. It is refused here, so an empty field doesn't turn into 0.
    if (textSize(text) == 0)
    {
        return BadOutOfRange;
    }
    const UaString s(text);
    if (range.hexDigits > 0)
    {
        OpcUa_Int64 value = 0;
        // The parsed number is checked against the range again because it arrives as a 64-bit
        // value: a text such as "200" may parse well and still be too large for SByte.
        if (!isGood(s.toSignedInteger(value, range.hexDigits)) || !signedInRange(value, range))
        {
            return BadOutOfRange;
        }
        bits = static_cast<OpcUa_UInt64>(value);
        return Good;
    }
    OpcUa_UInt64 value = 0;
    // The unsigned branch needs only the upper limit, since the value can't be negative in this
    // type.
    if (!isGood(s.toUnsignedInteger(value)) || value > range.max)
    {
        return BadOutOfRange;
    }
    bits = value;
    return Good;
}

// The integer value of a scalar of types 1 to 12 within the range, as a 64-bit pattern.
OpcUa_StatusCode toInteger(const OpcUa_Variant& v, const IntegerRange& range, OpcUa_UInt64& bits)
{
    // The value member must not be read for an array or a matrix, because the union then holds a
    // length and pointers instead of a number.
    if (v.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    OpcUa_Int64 value = 0;
    // The smaller integer types are all gathered in one signed 64-bit value and share the check
    // after the switch. Real numbers and text have rules of their own and return directly.
    switch (v.Datatype)
    {
    case OpcUaType_Boolean: value = v.Value.Boolean; break;
    case OpcUaType_SByte: value = v.Value.SByte; break;
    case OpcUaType_Byte: value = v.Value.Byte; break;
    case OpcUaType_Int16: value = v.Value.Int16; break;
    case OpcUaType_UInt16: value = v.Value.UInt16; break;
    case OpcUaType_Int32: value = v.Value.Int32; break;
    case OpcUaType_UInt32: value = v.Value.UInt32; break;
    case OpcUaType_Int64: value = v.Value.Int64; break;
    case OpcUaType_UInt64:
        // UInt64 is compared before it is narrowed in any way. Stored in the signed variable, 2^63
        // would become negative and be judged wrongly.
        if (v.Value.UInt64 > range.max)
        {
            return BadOutOfRange;
        }
        bits = v.Value.UInt64;
        return Good;
    case OpcUaType_Float: return realToInteger(v.Value.Float, range, bits);
    case OpcUaType_Double: return realToInteger(v.Value.Double, range, bits);
    case OpcUaType_String: return textToInteger(v.Value.String, range, bits);
    default: return BadOutOfRange;
    }
    if (!signedInRange(value, range))
    {
        return BadOutOfRange;
    }
    // The result is a bit pattern, not a number to compare: -1 is stored with all 64 bits set, and
    // the caller's cast to its own type yields -1 again.
    bits = static_cast<OpcUa_UInt64>(value);
    return Good;
}

// strtod in the C locale over the whole text; a text it does not read entirely is refused, and
// so is a range error unless the result is a sub-normal that still holds the value (strtod flags
// those too): only an overflow, or a non-zero text that underflows to zero, is out of range.
OpcUa_StatusCode textToDouble(const OpcUa_String& text, OpcUa_Double& value)
{
    const char* raw = OpcUa_String_GetRawString(&text);
    const OpcUa_UInt32 size = textSize(text);
    if (!raw || size == 0)
    {
        return BadOutOfRange;
    }
    // strtod reports range errors only through errno and doesn't reset it on success, so an error
    // left by an earlier call would otherwise be taken for one of this text.
    errno = 0;
    char* end = OpcUa_Null;
    const OpcUa_Double result = strtod_l(raw, &end, cLocale());
    // The end pointer must lie exactly behind the last character. "1.5x" and "1.5 " stop early and
    // are refused, while leading white space is skipped by strtod itself. A null byte inside the
    // text also stops the reading early.
    if (end != raw + size)
    {
        return BadOutOfRange;
    }
    // With errno set, "1e400" gives infinity and "1e-400" gives zero, and both are refused.
    // "1e-310" may set errno too, but its result is a usable sub-normal and is kept. The text
    // "inf" sets no error and passes.
    if (errno != 0 && (!isfinite(result) || result == 0.0))
    {
        return BadOutOfRange;
    }
    value = result;
    return Good;
}

// A finite value rounds to the nearest float: magnitudes that round past the largest float (from
// half its last step above it on) are refused, and so is a value no float can hold but zero;
// tiny values round to the nearest (subnormal) float, NaN and infinity carry over. The largest
// float's shortest text reads as a double a little above it and is taken.
OpcUa_StatusCode doubleToFloat(OpcUa_Double value, OpcUa_Float& result)
{
    // With 128 as the float's maximum exponent and 24 mantissa bits, the added term is 2^103, half
    // of the last step of 2^104 below the largest float. From this limit on, rounding to nearest
    // would reach 2^128, which a float can't hold.
    static const OpcUa_Double overflow
        = static_cast<OpcUa_Double>(FLT_MAX) + ldexp(1.0, FLT_MAX_EXP - FLT_MANT_DIG - 1);
    if (isfinite(value) && fabs(value) >= overflow)
    {
        return BadOutOfRange;
    }
    const OpcUa_Float converted = static_cast<OpcUa_Float>(value);
    // A non-zero input that becomes zero has lost its whole value, as 1e-50 does, and is refused.
    // A real 0.0 passes, also with a negative sign.
    if (converted == 0.0f && value != 0.0)
    {
        return BadOutOfRange;
    }
    result = converted;
    return Good;
}

OpcUa_StatusCode toFloat(const OpcUa_Variant& v, OpcUa_Float& result)
{
    // Like the integer helper, this one reads a member of the value union only for scalars.
    if (v.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    // Integers always convert, but large ones may lose digits: a float has 24 significant bits, so
    // the Int32 16777217 comes out as 16777216. No error is reported for that. Doubles can exceed
    // the range and therefore take the checked path.
    switch (v.Datatype)
    {
    case OpcUaType_Boolean: result = static_cast<OpcUa_Float>(v.Value.Boolean); return Good;
    case OpcUaType_SByte: result = static_cast<OpcUa_Float>(v.Value.SByte); return Good;
    case OpcUaType_Byte: result = static_cast<OpcUa_Float>(v.Value.Byte); return Good;
    case OpcUaType_Int16: result = static_cast<OpcUa_Float>(v.Value.Int16); return Good;
    case OpcUaType_UInt16: result = static_cast<OpcUa_Float>(v.Value.UInt16); return Good;
    case OpcUaType_Int32: result = static_cast<OpcUa_Float>(v.Value.Int32); return Good;
    case OpcUaType_UInt32: result = static_cast<OpcUa_Float>(v.Value.UInt32); return Good;
    case OpcUaType_Int64: result = static_cast<OpcUa_Float>(v.Value.Int64); return Good;
    case OpcUaType_UInt64: result = static_cast<OpcUa_Float>(v.Value.UInt64); return Good;
    case OpcUaType_Float: result = v.Value.Float; return Good;
    case OpcUaType_Double: return doubleToFloat(v.Value.Double, result);
    case OpcUaType_String:
    {
        // Text is read as a double first and narrowed afterwards, so "1e39" parses well and is
        // then refused by doubleToFloat, with the same limits as a Double source.
        OpcUa_Double value = 0;
        const OpcUa_StatusCode status = textToDouble(v.Value.String, value);
        return isGood(status) ? doubleToFloat(value, result) : status;
    }
    default: return BadOutOfRange;
    }
}

OpcUa_StatusCode toDouble(const OpcUa_Variant& v, OpcUa_Double& result)
{
    if (v.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    // All integer types convert without a range check, since a double covers their ranges. Int64
    // and UInt64 values beyond 2^53 can be rounded to a neighbouring value.
    switch (v.Datatype)
    {
    case OpcUaType_Boolean: result = v.Value.Boolean; return Good;
    case OpcUaType_SByte: result = v.Value.SByte; return Good;
    case OpcUaType_Byte: result = v.Value.Byte; return Good;
    case OpcUaType_Int16: result = v.Value.Int16; return Good;
    case OpcUaType_UInt16: result = v.Value.UInt16; return Good;
    case OpcUaType_Int32: result = v.Value.Int32; return Good;
    case OpcUaType_UInt32: result = v.Value.UInt32; return Good;
    case OpcUaType_Int64: result = static_cast<OpcUa_Double>(v.Value.Int64); return Good;
    case OpcUaType_UInt64: result = static_cast<OpcUa_Double>(v.Value.UInt64); return Good;
    case OpcUaType_Float: result = v.Value.Float; return Good;
    case OpcUaType_Double: result = v.Value.Double; return Good;
    case OpcUaType_String: return textToDouble(v.Value.String, result);
    default: return BadOutOfRange;
    }
}

OpcUa_StatusCode toBoolean(const OpcUa_Variant& v, OpcUa_Boolean& result)
{
    if (v.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    bool value = false;
    // Numbers follow the rule that anything but zero is true. A type outside the list gets
    // BadTypeMismatch, whereas the integer and real helpers answer BadOutOfRange for it.
    switch (v.Datatype)
    {
    case OpcUaType_Boolean: value = v.Value.Boolean != 0; break;
    case OpcUaType_SByte: value = v.Value.SByte != 0; break;
    case OpcUaType_Byte: value = v.Value.Byte != 0; break;
    case OpcUaType_Int16: value = v.Value.Int16 != 0; break;
    case OpcUaType_UInt16: value = v.Value.UInt16 != 0; break;
    case OpcUaType_Int32: value = v.Value.Int32 != 0; break;
    case OpcUaType_UInt32: value = v.Value.UInt32 != 0; break;
    case OpcUaType_Int64: value = v.Value.Int64 != 0; break;
    case OpcUaType_UInt64: value = v.Value.UInt64 != 0; break;
    // Written as a negated equality, with the same truth for NaN as for other non-zero values: NaN
    // is not equal to zero, so it reads as true.
    case OpcUaType_Float: value = !(v.Value.Float == 0.0f); break;
    case OpcUaType_Double: value = !(v.Value.Double == 0.0); break;
    case OpcUaType_String:
    {
        // Only "true"/"false" (any case) and "1"/"0" are read; any other text is refused,
        // so a mistyped value is never written as true.
        const char* text = rawText(v.Value.String);
        const OpcUa_UInt32 size = textSize(v.Value.String);
        // The lengths are compared first, so the loop can't read past the text and "true1" is not
        // taken for "true". Only the text is lowered, so the words passed in must be lower case
        // already.
        const auto equalsIgnoringCase = [text, size](const char* word, OpcUa_UInt32 length) {
            if (size != length)
            {
                return false;
            }
            for (OpcUa_UInt32 i = 0; i < length; ++i)
            {
                char c = text[i];
                if (c >= 'A' && c <= 'Z')
                {
                    c = static_cast<char>(c - 'A' + 'a');
                }
                if (c != word[i])
                {
                    return false;
                }
            }
            return true;
        };
        if (equalsIgnoringCase("1", 1) || equalsIgnoringCase("true", 4))
        {
            value = true;
        }
        else if (equalsIgnoringCase("0", 1) || equalsIgnoringCase("false", 5))
        {
            value = false;
        }
        else
        {
            return BadOutOfRange;
        }
        break;
    }
    default: return BadTypeMismatch;
    }
    // Sources may hold any non-zero byte as a Boolean; the result is normalised to the two defined
    // constants.
    result = value ? OpcUa_True : OpcUa_False;
    return Good;
}

OpcUa_StatusCode toDateTime(const OpcUa_Variant& v, OpcUa_DateTime& result)
{
    if (v.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    switch (v.Datatype)
    {
    case OpcUaType_String:
    {
        // The text is parsed into a local value, so a failed parse leaves the caller's result
        // alone, and the parser's status is returned unchanged.
        OpcUa_DateTime parsed;
        memset(&parsed, 0, sizeof(parsed));
        const OpcUa_StatusCode status = OpcUa_DateTime_GetDateTimeFromString(rawText(v.Value.String), &parsed);
        if (isGood(status))
        {
            result = parsed;
        }
        return status;
    }
    case OpcUaType_DateTime:
        result = v.Value.DateTime;
        return Good;
    case OpcUaType_Null:
        // The empty variant zeroes the result and still reports a failure. convertToDateTime
        // depends on this pair: it passes the zero date on together with the bad status.
        memset(&result, 0, sizeof(result));
        return BadOutOfRange;
    default:
        return BadOutOfRange;
    }
}

// ---------------------------------------------------------------------------------- byte strings

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

OpcUa_Byte hexValue(char c)
{
    // The caller must have checked the character with isHexDigit. Digits come before letters in
    // ASCII, so one comparison separates them. Setting bit 0x20 turns upper case into lower case:
    // 'B' becomes 'b' and gives 11.
    if (c <= '9')
    {
        return static_cast<OpcUa_Byte>(c - '0');
    }
    return static_cast<OpcUa_Byte>((c | 0x20) - 'a' + 10);
}

// A byte string of `count` bytes from OpcUa_Memory_Alloc (count 0: empty, not null).
bool allocateBytes(OpcUa_Int32 count, OpcUa_ByteString& result)
{
    // The length is stored even when nothing is allocated. A count of -1 therefore gives the null
    // byte string and 0 the empty one, both without a buffer, and callers use this to keep the two
    // apart.
    result.Length = count;
    result.Data = OpcUa_Null;
    if (count > 0)
    {
        result.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count)));
        if (!result.Data)
        {
            // After a failed allocation the length is reset, so the structure doesn't claim bytes
            // that it lacks.
            result.Length = -1;
            return false;
        }
    }
    return true;
}

// The bytes of a String scalar: array text of byte values, or hexadecimal digit pairs.
OpcUa_StatusCode textToByteString(const OpcUa_String& text, OpcUa_ByteString& result)
{
    UaVariant elements;
    // Array text is tried first. "{1,2,255}" gives the bytes 01 02 FF, and "{}" gives an empty
    // byte string. A text that isn't array text falls through to the hexadecimal reading; there is
    // no ambiguity, because a brace is not a hexadecimal digit.
    if (isGood(UaVariant::parseArrayText(text, elements)))
    {
        const OpcUa_Variant* raw = elements;
        const OpcUa_Int32 count = raw->Value.Array.Length;
        OpcUa_ByteString bytes;
        if (!allocateBytes(count, bytes))
        {
            return BadOutOfMemory;
        }
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            OpcUa_Variant view;
            // The view makes one array element look like a scalar, so the ordinary integer
            // conversion can read it. The strings belong to the local variant, which outlives the
            // loop.
            elementView(OpcUaType_String, raw->Value.Array.Value.Array, i, sizeof(OpcUa_String), view);
            OpcUa_UInt64 bits = 0;
            // Once the text has array form, a bad element ends the conversion: "{1,300}" is
            // refused and isn't tried as hexadecimal. The bytes already written are released
            // first.
            if (!isGood(toInteger(view, ByteRange, bits)))
            {
                OpcUa_ByteString_Clear(&bytes);
                return BadOutOfRange;
            }
            bytes.Data[i] = static_cast<OpcUa_Byte>(bits);
        }
        result = bytes;
        return Good;
    }
    const char* digits = rawText(text);
    const OpcUa_UInt32 size = textSize(text);
    // The characters are all checked before anything is allocated, so the pairing loop below can
    // call hexValue without a test of its own.
    for (OpcUa_UInt32 i = 0; i < size; ++i)
    {
        if (!isHexDigit(digits[i]))
        {
            return BadOutOfRange;
        }
    }
    // Digits are read in pairs, so "ABC" is refused and not padded. Empty text passes with size 0
    // and yields an empty, non-null byte string.
    if (size % 2 != 0 || size / 2 > 0x7FFFFFFFu)
    {
        return BadOutOfRange;
    }
    OpcUa_ByteString bytes;
    if (!allocateBytes(static_cast<OpcUa_Int32>(size / 2), bytes))
    {
        return BadOutOfMemory;
    }
    for (OpcUa_UInt32 i = 0; i < size / 2; ++i)
    {
        // The first digit of a pair is the high half: "0AFF" gives 0A and FF.
        bytes.Data[i] = static_cast<OpcUa_Byte>(hexValue(digits[2 * i]) << 4 | hexValue(digits[2 * i + 1]));
    }
    result = bytes;
    return Good;
}

// A new byte string (owned by the caller) from a ByteString, XmlElement or String scalar, a Byte
// array or the empty variant (the null byte string).
OpcUa_StatusCode toByteString(const OpcUa_Variant& v, OpcUa_ByteString& result)
{
    if (v.ArrayType == OpcUa_VariantArrayType_Array && v.Datatype == OpcUaType_Byte)
    {
        const OpcUa_Int32 count = v.Value.Array.Length;
        if (count > 0 && !v.Value.Array.Value.ByteArray)
        {
            return BadOutOfRange;
        }
        OpcUa_ByteString bytes;
        // A negative array length is carried over as -1, so a null Byte array becomes a null byte
        // string and an empty one stays empty.
        if (!allocateBytes(count < 0 ? -1 : count, bytes))
        {
            return BadOutOfMemory;
        }
        if (count > 0)
        {
            memcpy(bytes.Data, v.Value.Array.Value.ByteArray, static_cast<size_t>(count));
        }
        result = bytes;
        return Good;
    }
    if (v.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    switch (v.Datatype)
    {
    case OpcUaType_Null:
        OpcUa_ByteString_Initialize(&result);
        return Good;
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
    {
        const OpcUa_ByteString& source = v.Value.ByteString;
        OpcUa_ByteString bytes;
        // Length and pointer are both needed for real content. With a positive length but no data
        // the result is the null byte string, while lengths of 0 and below keep their own value.
        const bool hasBytes = source.Length > 0 && source.Data;
        if (!allocateBytes(hasBytes ? source.Length : (source.Length > 0 ? -1 : source.Length), bytes))
        {
            return BadOutOfMemory;
        }
        if (hasBytes)
        {
            memcpy(bytes.Data, source.Data, static_cast<size_t>(source.Length));
        }
        // The output is written only on success. Callers rely on that: after a failure they have
        // nothing to free.
        result = bytes;
        return Good;
    }
    case OpcUaType_String:
        return textToByteString(v.Value.String, result);
    default:
        return BadOutOfRange;
    }
}

// The localized text of a LocalizedText or String scalar, or the empty one for the empty variant,
// as a deep copy into an initialised structure.
OpcUa_StatusCode toLocalizedText(const OpcUa_Variant& v, OpcUa_LocalizedText& result)
{
    if (v.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    switch (v.Datatype)
    {
    case OpcUaType_Null:
        // Nothing is written here. The empty result is the state in which the caller initialised
        // the structure, so passing one that isn't initialised would return garbage as a success.
        return Good;
    case OpcUaType_LocalizedText:
        if (!v.Value.LocalizedText)
        {
            return BadOutOfRange;
        }
        OpcUa_LocalizedText_CopyTo(v.Value.LocalizedText, &result);
        return Good;
    case OpcUaType_String:
        // A null string leaves the text null, so null and empty text remain different. The locale
        // isn't set, as a plain string has none.
        if (!OpcUa_String_IsNull(&v.Value.String))
        {
            OpcUa_String_StrnCpy(&result.Text, &v.Value.String, OPCUA_STRING_LENDONTCARE);
        }
        return Good;
    default:
        return BadOutOfRange;
    }
}

// ---------------------------------------------------------------------------------- element conversion

// Whether convertInPlace offers the target for a scalar source at all.
bool isOfferedTarget(OpcUa_Byte target)
{
    // The type numbers are consecutive from Boolean to DateTime, so a range test covers the
    // numbers, String and DateTime. Guid lies just outside that range, between DateTime and
    // ByteString, and isn't offered.
    return (target >= OpcUaType_Boolean && target <= OpcUaType_DateTime) || target == OpcUaType_ByteString ||
           target == OpcUaType_LocalizedText;
}

// Converts a scalar into zero-filled element storage of the target type.
OpcUa_StatusCode convertElement(const OpcUa_Variant& scalar, OpcUa_Byte target, OpcUa_Void* slot)
{
    // The integer targets write their slot even after a failure. The bits start at 0 and the
    // helper changes them only on success, so a failed element holds 0 and can be cleared like any
    // other.
    OpcUa_UInt64 bits = 0;
    OpcUa_StatusCode status = BadTypeMismatch;
    switch (target)
    {
    // The slot must have the exact size and alignment of the target type, since each case writes
    // through a plain cast. For a scalar it is the value union, for arrays an element of the new
    // buffer.
    case OpcUaType_Boolean: return toBoolean(scalar, *static_cast<OpcUa_Boolean*>(slot));
    case OpcUaType_SByte:
        status = toInteger(scalar, SByteRange, bits);
        *static_cast<OpcUa_SByte*>(slot) = static_cast<OpcUa_SByte>(bits);
        return status;
    case OpcUaType_Byte:
        status = toInteger(scalar, ByteRange, bits);
        *static_cast<OpcUa_Byte*>(slot) = static_cast<OpcUa_Byte>(bits);
        return status;
    case OpcUaType_Int16:
        status = toInteger(scalar, Int16Range, bits);
        *static_cast<OpcUa_Int16*>(slot) = static_cast<OpcUa_Int16>(bits);
        return status;
    case OpcUaType_UInt16:
        status = toInteger(scalar, UInt16Range, bits);
        *static_cast<OpcUa_UInt16*>(slot) = static_cast<OpcUa_UInt16>(bits);
        return status;
    case OpcUaType_Int32:
        status = toInteger(scalar, Int32Range, bits);
        *static_cast<OpcUa_Int32*>(slot) = static_cast<OpcUa_Int32>(bits);
        return status;
    case OpcUaType_UInt32:
        status = toInteger(scalar, UInt32Range, bits);
        *static_cast<OpcUa_UInt32*>(slot) = static_cast<OpcUa_UInt32>(bits);
        return status;
    case OpcUaType_Int64:
        status = toInteger(scalar, Int64Range, bits);
        *static_cast<OpcUa_Int64*>(slot) = static_cast<OpcUa_Int64>(bits);
        return status;
    case OpcUaType_UInt64:
        status = toInteger(scalar, UInt64Range, bits);
        *static_cast<OpcUa_UInt64*>(slot) = bits;
        return status;
    case OpcUaType_Float: return toFloat(scalar, *static_cast<OpcUa_Float*>(slot));
    case OpcUaType_Double: return toDouble(scalar, *static_cast<OpcUa_Double*>(slot));
    case OpcUaType_String:
    {
        // Turning a value into text can't fail here. A null text leaves the slot as zeroes, which
        // is a null string. Otherwise the buffer is moved into the slot if the string can give it
        // up, and copied if it can't.
        UaString text = displayText(scalar);
        OpcUa_String* out = static_cast<OpcUa_String*>(slot);
        if (!text.isNull() && !text.releaseRaw(out))
        {
            text.copyOut(out);
        }
        return Good;
    }
    case OpcUaType_DateTime: return toDateTime(scalar, *static_cast<OpcUa_DateTime*>(slot));
    case OpcUaType_ByteString: return toByteString(scalar, *static_cast<OpcUa_ByteString*>(slot));
    case OpcUaType_LocalizedText: return toLocalizedText(scalar, *static_cast<OpcUa_LocalizedText*>(slot));
    default: return BadTypeMismatch;
    }
}

// Array element conversions that convertInPlace offers, by source type.
bool isOfferedArrayConversion(OpcUa_Byte source, OpcUa_Byte target)
{
    if (source == OpcUaType_String)
    {
        // Strings can become any of the simple types up to DateTime. String to String is left out
        // because convertInPlace has already dealt with equal types by then.
        return target >= OpcUaType_Boolean && target <= OpcUaType_DateTime && target != OpcUaType_String;
    }
    // Numeric and Boolean sources convert among each other and to String, but not to DateTime: an
    // Int64 array isn't read as dates.
    if (source >= OpcUaType_Boolean && source <= OpcUaType_Double)
    {
        return target >= OpcUaType_Boolean && target <= OpcUaType_String;
    }
    if (source == OpcUaType_XmlElement && target == OpcUaType_ByteString)
    {
        return true;
    }
    // For the remaining types text is the only target, so a NodeId array can become a String array
    // and nothing else. DiagnosticInfo is excluded even from that.
    return target == OpcUaType_String && source != OpcUaType_DiagnosticInfo;
}

} // namespace

// ---------------------------------------------------------------------------------- scalar getters

OpcUa_StatusCode UaVariant::convertToBoolean(OpcUa_Boolean& value) const
{
    // Only Boolean, the numbers and String continue. Arrays skip this test and get BadOutOfRange
    // from the helper, so the status tells a wrong type from a wrong form.
    if (m_value.ArrayType == OpcUa_VariantArrayType_Scalar &&
        (m_value.Datatype == OpcUaType_Null || m_value.Datatype > OpcUaType_String))
    {
        return BadTypeMismatch;
    }
    return toBoolean(m_value, value);
}

OpcUa_StatusCode UaVariant::convertToBoolean(bool& value) const
{
    OpcUa_Boolean result = OpcUa_False;
    const OpcUa_StatusCode status = convertToBoolean(result);
    // The caller's bool changes only on success, so a default set before the call survives a
    // failed read.
    if (isGood(status))
    {
        value = result != OpcUa_False;
    }
    return status;
}

// The getters convert to a 64-bit pattern first and narrow it at the end. The range check in
// toInteger makes the narrowing cast exact, so Range must describe the same type as Type; with a
// wider range the cast would silently cut off high bits.
#define UAVARIANT_INTEGER_GETTER(Name, Type, Range)                                                               \
    OpcUa_StatusCode UaVariant::Name(Type& value) const                                                         \
    {                                                                                                            \
        OpcUa_UInt64 bits = 0;                                                                                   \
        const OpcUa_StatusCode status = toInteger(m_value, Range, bits);                                        \
        if (isGood(status))                                                                                      \
        {                                                                                                        \
            value = static_cast<Type>(bits);                                                                     \
        }                                                                                                        \
        return status;                                                                                           \
    }

// All eight read the same sources and differ in their limits. A Double of 200.0 is refused by
// convertToSByte, whose maximum is 127, and becomes 200 in convertToByte.
UAVARIANT_INTEGER_GETTER(convertToSByte, OpcUa_SByte, SByteRange)
UAVARIANT_INTEGER_GETTER(convertToByte, OpcUa_Byte, ByteRange)
UAVARIANT_INTEGER_GETTER(convertToInt16, OpcUa_Int16, Int16Range)
UAVARIANT_INTEGER_GETTER(convertToUInt16, OpcUa_UInt16, UInt16Range)
UAVARIANT_INTEGER_GETTER(convertToInt32, OpcUa_Int32, Int32Range)
UAVARIANT_INTEGER_GETTER(convertToUInt32, OpcUa_UInt32, UInt32Range)
UAVARIANT_INTEGER_GETTER(convertToInt64, OpcUa_Int64, Int64Range)
UAVARIANT_INTEGER_GETTER(convertToUInt64, OpcUa_UInt64, UInt64Range)

#undef UAVARIANT_INTEGER_GETTER

OpcUa_StatusCode UaVariant::convertToFloat(OpcUa_Float& value) const
{
    OpcUa_Float result = 0;
    const OpcUa_StatusCode status = toFloat(m_value, result);
    // Overflowing Doubles and unreadable text leave the caller's variable as it was, and the
    // reason is in the status.
    if (isGood(status))
    {
        value = result;
    }
    return status;
}

OpcUa_StatusCode UaVariant::convertToDouble(OpcUa_Double& value) const
{
    OpcUa_Double result = 0;
    const OpcUa_StatusCode status = toDouble(m_value, result);
    if (isGood(status))
    {
        value = result;
    }
    return status;
}

OpcUa_StatusCode UaVariant::convertToDateTime(UaDateTime& value) const
{
    OpcUa_DateTime result;
    // The date is zeroed first, so the assignment below has a defined value even when the helper
    // returns early.
    memset(&result, 0, sizeof(result));
    const OpcUa_StatusCode status = toDateTime(m_value, result);
    // The empty variant is the one failure that still writes the output: it sets the zero date and
    // returns the bad status. Other failures keep the caller's date.
    if (isGood(status) || (m_value.Datatype == OpcUaType_Null && m_value.ArrayType == OpcUa_VariantArrayType_Scalar))
    {
        value = UaDateTime(result);
    }
    return status;
}

OpcUa_StatusCode UaVariant::convertToGuid(UaGuid& value) const
{
    // A Guid is held by pointer, so a null pointer is checked before it is read. There is no
    // conversion from text, and the empty variant is refused too.
    if (m_value.ArrayType != OpcUa_VariantArrayType_Scalar || m_value.Datatype != OpcUaType_Guid ||
        !m_value.Value.Guid)
    {
        return BadOutOfRange;
    }
    value = UaGuid(*m_value.Value.Guid);
    return Good;
}

OpcUa_StatusCode UaVariant::convertToNodeId(UaNodeId& value) const
{
    if (m_value.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    // An empty variant counts as a null node id and succeeds, unlike in convertToGuid. The form is
    // checked first, since this branch is meant for scalars only.
    if (m_value.Datatype == OpcUaType_Null)
    {
        value = UaNodeId();
        return Good;
    }
    if (m_value.Datatype != OpcUaType_NodeId || !m_value.Value.NodeId)
    {
        return BadOutOfRange;
    }
    value = UaNodeId(*m_value.Value.NodeId);
    return Good;
}

OpcUa_StatusCode UaVariant::convertToExpandedNodeId(UaExpandedNodeId& value) const
{
    if (m_value.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    switch (m_value.Datatype)
    {
    case OpcUaType_Null:
        value = UaExpandedNodeId();
        return Good;
    case OpcUaType_ExpandedNodeId:
        if (!m_value.Value.ExpandedNodeId)
        {
            return BadOutOfRange;
        }
        value = UaExpandedNodeId(*m_value.Value.ExpandedNodeId);
        return Good;
    // A plain node id can be widened to an expanded one, but convertToNodeId doesn't accept the
    // reverse.
    case OpcUaType_NodeId:
    {
        if (!m_value.Value.NodeId)
        {
            return BadOutOfRange;
        }
        // The node id with no namespace URI and server index 0, read in place.
        OpcUa_ExpandedNodeId view;
        memset(&view, 0, sizeof(view));
        OpcUa_ExpandedNodeId_Initialize(&view);
        // The view borrows the identifier, including any string it points to, from the variant. It
        // must not be cleared, because that would free content the variant still owns.
        view.NodeId = *m_value.Value.NodeId;
        value = UaExpandedNodeId(view);
        return Good;
    }
    default:
        return BadOutOfRange;
    }
}

OpcUa_StatusCode UaVariant::convertToStatusCode(OpcUa_StatusCode& value) const
{
    // Numbers aren't taken as status codes, even though the stored value is 32 bits wide; the type
    // has to match exactly.
    if (m_value.ArrayType != OpcUa_VariantArrayType_Scalar || m_value.Datatype != OpcUaType_StatusCode)
    {
        return BadOutOfRange;
    }
    value = m_value.Value.StatusCode;
    return Good;
}

OpcUa_StatusCode UaVariant::convertToQualifiedName(UaQualifiedName& value) const
{
    if (m_value.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return BadOutOfRange;
    }
    // The empty variant gives an empty name with a good status, in line with the node id getters.
    if (m_value.Datatype == OpcUaType_Null)
    {
        value = UaQualifiedName();
        return Good;
    }
    if (m_value.Datatype != OpcUaType_QualifiedName || !m_value.Value.QualifiedName)
    {
        return BadOutOfRange;
    }
    value = UaQualifiedName(*m_value.Value.QualifiedName);
    return Good;
}

OpcUa_StatusCode UaVariant::convertToLocalizedText(UaLocalizedText& value) const
{
    OpcUa_LocalizedText result;
    memset(&result, 0, sizeof(result));
    // The structure must be initialised before the helper runs, because for an empty variant or a
    // null string the helper adds nothing and this state is the result.
    OpcUa_LocalizedText_Initialize(&result);
    const OpcUa_StatusCode status = toLocalizedText(m_value, result);
    if (isGood(status))
    {
        // The wrapper takes over the strings of the local structure, so the success path doesn't
        // clear it. On failure the structure still owns what it has and is cleared instead.
        value.adoptRaw(&result);
    }
    else
    {
        OpcUa_LocalizedText_Clear(&result);
    }
    return status;
}

OpcUa_StatusCode UaVariant::convertToDataValue(UaDataValue* pValue) const
{
    // The output is a pointer here, so null is possible and gets its own status before the variant
    // is examined.
    if (!pValue)
    {
        return BadInvalidArgument;
    }
    if (m_value.ArrayType != OpcUa_VariantArrayType_Scalar || m_value.Datatype != OpcUaType_DataValue ||
        !m_value.Value.DataValue)
    {
        return BadOutOfRange;
    }
    *pValue = UaDataValue(*m_value.Value.DataValue);
    return Good;
}

OpcUa_StatusCode UaVariant::convertToByteString(UaByteString& value) const
{
    OpcUa_ByteString result;
    // The helper fills this only on success, so the failure path has nothing to release. On
    // success the wrapper adopts the new bytes.
    OpcUa_ByteString_Initialize(&result);
    const OpcUa_StatusCode status = toByteString(m_value, result);
    if (isGood(status))
    {
        value.adoptRaw(&result);
    }
    return status;
}

// ---------------------------------------------------------------------------------- array getters

OpcUa_StatusCode UaVariant::convertToByteArray(UaByteBuffer& value) const
{
    const OpcUa_Byte type = m_value.Datatype;
    if (m_value.ArrayType == OpcUa_VariantArrayType_Scalar)
    {
        // The empty variant yields an empty buffer and a good status, as in the typed array
        // getters.
        if (type == OpcUaType_Null)
        {
            value = UaByteBuffer();
            return Good;
        }
        if (type == OpcUaType_ByteString)
        {
            value = UaByteBuffer(m_value.Value.ByteString);
            return Good;
        }
        if (type == OpcUaType_String)
        {
            UaVariant bytes;
            // Text must have the array form with each element from 0 to 255. Unlike
            // convertToByteString, this getter doesn't read hexadecimal pairs: "0AFF" is refused
            // here.
            if (!isGood(parseArrayText(m_value.Value.String, bytes)) ||
                !isGood(bytes.convertInPlace(OpcUaType_Byte, true)))
            {
                return BadOutOfRange;
            }
            // The local variant now holds a Byte array, so this second call takes the array path
            // below and can't recurse again.
            return bytes.convertToByteArray(value);
        }
        return BadOutOfRange;
    }
    if (m_value.ArrayType != OpcUa_VariantArrayType_Array || type != OpcUaType_Byte)
    {
        return BadOutOfRange;
    }
    const OpcUa_Int32 count = m_value.Value.Array.Length;
    // A length without data is refused before a buffer is built from it.
    if (count > 0 && !m_value.Value.Array.Value.ByteArray)
    {
        return BadOutOfRange;
    }
    value = UaByteBuffer(m_value.Value.Array.Value.ByteArray, count);
    return Good;
}

// ---------------------------------------------------------------------------------- array text

OpcUa_StatusCode UaVariant::parseArrayText(const OpcUa_String& text, UaVariant& stringArray)
{
    // Parsed into a separate variant first: the text may lie inside stringArray.
    const char* raw = rawText(text);
    const OpcUa_UInt32 size = textSize(text);

    // Length in UTF-16 code units.
    OpcUa_UInt32 units = 0;
    // The count stops as soon as it passes 2, because only very short texts matter here.
    // Continuation bytes don't start a character and are skipped; a four-byte sequence counts as
    // 2, as it needs a surrogate pair. "{é}" has four bytes but three units.
    for (OpcUa_UInt32 i = 0; i < size && units <= 2; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if ((c & 0xC0) != 0x80)
        {
            units += c >= 0xF0 ? 2 : 1;
        }
    }
    // Texts of at most two units are too short for braces around an element and get BadOutOfRange;
    // "{}" is the exception and means an empty array. Longer text without braces gets
    // BadTypeMismatch, so "ab" and "abc" fail with different codes. This test also guards the
    // index size - 1 below against empty text.
    if (units <= 2 && !(size == 2 && raw[0] == '{' && raw[1] == '}'))
    {
        stringArray.makeEmpty();
        return BadOutOfRange;
    }
    if (raw[0] != '{' || raw[size - 1] != '}')
    {
        stringArray.makeEmpty();
        return BadTypeMismatch;
    }
    const char* inner = raw + 1;
    // Both braces were confirmed, so the size is at least 2 and the subtraction can't wrap.
    const OpcUa_UInt32 innerSize = size - 2;

    // Non-empty parts between separators.
    struct Part
    {
        OpcUa_UInt32 begin;
        OpcUa_UInt32 size;
    };
    auto forEachPart = [&](char separator, auto&& visit) {
        OpcUa_UInt32 start = 0;
        // The loop runs one step past the text so that the last part is closed as well. The end
        // test stands before the character test, which keeps that step from reading the brace.
        // Empty parts are dropped: "1,,2" has two parts.
        for (OpcUa_UInt32 i = 0; i <= innerSize; ++i)
        {
            if (i == innerSize || inner[i] == separator)
            {
                if (i > start)
                {
                    visit(Part{start, i - start});
                }
                start = i + 1;
            }
        }
    };
    OpcUa_UInt32 count = 0;
    // The bar is tried first and wins if it gives at least two parts: "{a,b|c}" holds "a,b" and
    // "c". With fewer, the comma is used, so "{a|}" is the single element "a|".
    forEachPart('|', [&](const Part&) { ++count; });
    char separator = '|';
    if (count < 2)
    {
        separator = ',';
        count = 0;
        forEachPart(',', [&](const Part&) { ++count; });
    }

    OpcUa_String* strings = OpcUa_Null;
    if (count > 0)
    {
        // The allocator takes 32 bits: a larger array (a text over 512 MB) is refused, not wrapped.
        if (count > 0xFFFFFFFFu / sizeof(OpcUa_String))
        {
            // Nothing has been allocated yet, so emptying the output is all the cleanup needed.
            // The text must not be read after this, as it may have been part of that output.
            stringArray.makeEmpty();
            return BadOutOfMemory;
        }
        strings = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_String)));
        if (!strings)
        {
            stringArray.makeEmpty();
            return BadOutOfMemory;
        }
        // The elements start out as null strings, which gives each one a defined state before text
        // is attached to it.
        memset(strings, 0, count * sizeof(OpcUa_String));
    }
    OpcUa_UInt32 index = 0;
    forEachPart(separator, [&](Part part) {
        // Comma-separated elements lose the single quotes around them.
        if (separator == ',' && part.size >= 2 && inner[part.begin] == '\'' &&
            inner[part.begin + part.size - 1] == '\'')
        {
            part.begin += 1;
            part.size -= 2;
        }
        // Each element gets its own copy of its characters, so the result doesn't depend on the
        // source text. Spaces aren't trimmed: "{1, 2}" gives "1" and " 2". The quotes don't
        // protect a comma: "{'a,b'}" splits into "'a" and "b'", and both keep their quote.
        OpcUa_String_AttachToString(const_cast<char*>(inner + part.begin), part.size, part.size + 1, OpcUa_True,
                                    OpcUa_True, &strings[index]);
        // The index stays below the count because both passes use the same separator and the same
        // rule about empty parts. A change to one pass has to be made in the other as well.
        ++index;
    });

    OpcUa_Variant parsed;
    // Zeroing covers the fields that aren't set below. With no parts, as for "{}", the length is 0
    // and the buffer null, and that still is a String array and a success.
    memset(&parsed, 0, sizeof(parsed));
    parsed.Datatype = OpcUaType_String;
    parsed.ArrayType = OpcUa_VariantArrayType_Array;
    parsed.Value.Array.Length = static_cast<OpcUa_Int32>(count);
    parsed.Value.Array.Value.StringArray = strings;
    // Replacing the old content is the last step, since it may free the text that was being read
    // until now.
    stringArray.adoptRaw(parsed);
    return Good;
}

// ---------------------------------------------------------------------------------- in-place conversion

OpcUa_StatusCode UaVariant::convertInPlace(OpcUa_BuiltInType targetType, bool toArray)
{
    // Converts in this order: equal types, scalar to scalar, scalar to array, array to scalar,
    // array to array. Each branch returns, so a later one can rely on the earlier ones not
    // applying. Type and form are read once here, before anything replaces the value.
    const OpcUa_Byte type = m_value.Datatype;
    const OpcUa_Byte target = static_cast<OpcUa_Byte>(targetType);
    const bool isScalar = m_value.ArrayType == OpcUa_VariantArrayType_Scalar;
    // Matrices, empty variants and targets outside the built-in type numbers are refused before
    // any branch looks at the value.
    if ((!isScalar && m_value.ArrayType != OpcUa_VariantArrayType_Array) || type == OpcUaType_Null ||
        targetType <= OpcUaType_Null || targetType > OpcUaType_DiagnosticInfo)
    {
        return BadTypeMismatch;
    }

    if (type == target)
    {
        if (toArray)
        {
            if (!isScalar)
            {
                return Good;
            }
            // A scalar isn't wrapped into a one-element array: an Int32 of 7 asked for as an Int32
            // array is refused. A String is different, because its text may spell out an array.
            if (type != OpcUaType_String)
            {
                return BadOutOfRange;
            }
            UaVariant parsed;
            // The text belongs to this variant, so it is parsed into another one and moved in only
            // on success. A text that isn't an array stays as the String it was.
            const OpcUa_StatusCode status = parseArrayText(m_value.Value.String, parsed);
            if (isGood(status))
            {
                *this = std::move(parsed);
            }
            return status;
        }
        if (isScalar)
        {
            return Good;
        }
        const bool convertible = (type >= OpcUaType_Boolean && type <= OpcUaType_ByteString) ||
                                 type == OpcUaType_NodeId || type == OpcUaType_StatusCode ||
                                 type == OpcUaType_QualifiedName || type == OpcUaType_LocalizedText;
        // An array shrinks to a scalar only if it has exactly one element: an Int32 array {7}
        // becomes 7, while {7,8} is refused because an element would be lost.
        if (!convertible || m_value.Value.Array.Length != 1 || !m_value.Value.Array.Value.Array)
        {
            return BadTypeMismatch;
        }
        *this = arrayElement(0);
        return Good;
    }

    if (isScalar && !toArray)
    {
        if (!isOfferedTarget(target))
        {
            return BadTypeMismatch;
        }
        OpcUa_Variant result;
        // Zeroing also sets the array type to scalar and gives the helpers the empty slot that
        // they expect.
        memset(&result, 0, sizeof(result));
        if (target == OpcUaType_LocalizedText)
        {
            // A scalar LocalizedText is stored behind a pointer, so the structure itself has to be
            // allocated first. Writing it into the union like the other targets would overrun that
            // space.
            OpcUa_LocalizedText* text =
                static_cast<OpcUa_LocalizedText*>(OpcUa_Memory_Alloc(sizeof(OpcUa_LocalizedText)));
            if (!text)
            {
                return BadOutOfMemory;
            }
            OpcUa_LocalizedText_Initialize(text);
            const OpcUa_StatusCode status = toLocalizedText(m_value, *text);
            if (!isGood(status))
            {
                // Two steps are needed: clearing frees the strings inside, and the free returns
                // the structure. The variant still has its old value.
                OpcUa_LocalizedText_Clear(text);
                OpcUa_Memory_Free(text);
                return status;
            }
            result.Value.LocalizedText = text;
        }
        else
        {
            // Every other offered target is held inline in the scalar.
            const OpcUa_StatusCode status = convertElement(m_value, target, &result.Value);
            if (!isGood(status))
            {
                return status;
            }
        }
        result.Datatype = target;
        adoptRaw(result);
        return Good;
    }

    if (isScalar)
    {
        // Scalar to array of another type.
        if (type == OpcUaType_String && target >= OpcUaType_Boolean && target <= OpcUaType_DateTime)
        {
            UaVariant elements;
            // The text is split into a String array, and the nested call then converts that array
            // in the last branch of this method. "{1,2}" with target Int32 becomes {1,2}. If
            // either step fails, the status is BadOutOfRange and the original text is kept.
            if (!isGood(parseArrayText(m_value.Value.String, elements)) ||
                !isGood(elements.convertInPlace(targetType, true)))
            {
                return BadOutOfRange;
            }
            *this = std::move(elements);
            return Good;
        }
        if (type == OpcUaType_ByteString && target == OpcUaType_Byte)
        {
            const OpcUa_ByteString& bytes = m_value.Value.ByteString;
            // A null or empty byte string isn't an error: it becomes a Byte array of length 0.
            const OpcUa_Int32 count = bytes.Length > 0 && bytes.Data ? bytes.Length : 0;
            UaVariant array;
            // The bytes are copied into a separate variant because they belong to this one. The
            // assignment afterwards releases them, so copying has to be finished by then.
            if (!isGood(array.assignRawArray(OpcUaType_Byte, static_cast<OpcUa_UInt32>(count), bytes.Data, false)))
            {
                return BadTypeMismatch;
            }
            *this = std::move(array);
            return Good;
        }
        return BadTypeMismatch;
    }

    if (!toArray)
    {
        // Array to scalar: only a Byte array to a ByteString.
        if (type != OpcUaType_Byte || target != OpcUaType_ByteString)
        {
            return BadTypeMismatch;
        }
        OpcUa_ByteString bytes;
        OpcUa_ByteString_Initialize(&bytes);
        // The bytes are copied out before adoptRaw replaces the array. A null array gives a null
        // byte string, and failures leave the array in place.
        if (!isGood(toByteString(m_value, bytes)))
        {
            return BadTypeMismatch;
        }
        OpcUa_Variant result;
        memset(&result, 0, sizeof(result));
        result.Datatype = OpcUaType_ByteString;
        result.Value.ByteString = bytes;
        adoptRaw(result);
        return Good;
    }

    // Array to array of another type: element by element with the scalar conversions; the first
    // element that does not convert fails the whole conversion.
    if (!isOfferedArrayConversion(type, target))
    {
        return BadTypeMismatch;
    }
    const OpcUa_Int32 count = m_value.Value.Array.Length;
    const OpcUa_Void* elements = m_value.Value.Array.Value.Array;
    // The source is checked before any memory is allocated for the result.
    if (count > 0 && !elements)
    {
        return BadOutOfRange;
    }
    const OpcUa_UInt32 sourceSize = builtInTypeSize(type);
    const OpcUa_UInt64 targetSize = builtInTypeSize(target);
    // The size is calculated in 64 bits because the allocator takes 32. For 536870912 elements of
    // 8 bytes the total is 4294967296, which would wrap to 0 in 32 bits and lead to writes outside
    // the buffer.
    const OpcUa_UInt64 total = targetSize * static_cast<OpcUa_UInt64>(count > 0 ? count : 0);
    if (total > 0xFFFFFFFFu)
    {
        return BadOutOfMemory;
    }
    char* converted = OpcUa_Null;
    if (count > 0)
    {
        converted = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(total)));
        if (!converted)
        {
            return BadOutOfMemory;
        }
        // The zero fill is what convertElement requires of its slot. It also makes a slot that a
        // failed conversion never wrote valid for the cleanup below.
        memset(converted, 0, static_cast<size_t>(total));
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            OpcUa_Variant view;
            elementView(type, elements, i, sourceSize, view);
            // The offset uses the target size and the view uses the source size, since elements of
            // the two arrays can differ in width.
            const OpcUa_StatusCode status = convertElement(view, target, converted + i * targetSize);
            if (!isGood(status))
            {
                // The cleanup includes the failing element, hence i + 1: if the third element
                // fails, at index 2, three are cleared. Strings already created would leak
                // otherwise, and the source array stays unchanged.
                OpcUa_BuiltInType_ClearArray(static_cast<OpcUa_BuiltInType>(target), converted, i + 1);
                return status;
            }
        }
    }
    OpcUa_Variant result;
    memset(&result, 0, sizeof(result));
    result.Datatype = target;
    result.ArrayType = OpcUa_VariantArrayType_Array;
    // A null array, with a negative length, becomes an empty array of the target type, with a null
    // buffer and length 0.
    result.Value.Array.Length = count > 0 ? count : 0;
    result.Value.Array.Value.Array = converted;
    // This releases the source elements, which were read until the loop ended, and gives the new
    // buffer to the variant.
    adoptRaw(result);
    return Good;
}
