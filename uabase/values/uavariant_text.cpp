// UaVariant text forms and equality.
#include <uabase/uavariant.h>

#include <inttypes.h>
#include <stdarg.h>
#include <math.h>
#include <stdio.h>

#include <opcua_memory.h>
#include <uabase/uadatavalue.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uanumbertext.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include "uavariant_p.h"

using namespace UaVariantDetail;

namespace
{
// Turns an OpcUa_Variant into text and compares two of them. Both jobs branch on ArrayType first
// and on Datatype second: displayText picks the scalar, array or fixed matrix text, while
// isEqualRaw picks a comparison of scalars, arrays or matrices. Array and matrix comparisons share
// elementsEqual, which hands structured elements to structureEqual. That function calls isEqualRaw
// again for nested variants, so the comparison is recursive. fullText replaces the text of three
// scalar types and leaves the rest to displayText.
const char TypeNotDisplayable[] = "Type cannot be displayed";
const char ArrayTypeNotDisplayable[] = "This array type cannot be displayed";
const char MatrixNotDisplayable[] = "Matrix cannot be displayed";

// Size of the array text buffer; the text is at most 255 characters.
const int ArrayTextBufferSize = 256;

// The attribute lets the compiler check the arguments, from the second one on, against the format
// string in the first.
UaString formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

UaString formatted(const char* format, ...)
{
    char buffer[256];
    CLocaleScope cLocale;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0)
    {
        return UaString("");
    }
    // vsnprintf returns the length the whole text would need, so a longer text must be clipped to
    // the 255 characters that are really in the buffer. A result of 300, for example, becomes a
    // length of 255.
    return UaString(buffer, n < static_cast<int>(sizeof(buffer)) ? n : static_cast<int>(sizeof(buffer)) - 1);
}

// ISO 8601 text of a time into a buffer of at least 100 bytes; "" when the stack cannot format it.
const char* isoText(OpcUa_DateTime value, char* buffer)
{
    // The literal 100 is passed as the buffer size and nothing here checks it, so an array
    // declared by a caller must not be made smaller.
    if (!isGood(OpcUa_DateTime_GetStringFromDateTime(value, buffer, 100)))
    {
        buffer[0] = 0;
    }
    return buffer;
}

// Upper-case hexadecimal digit pairs separated by blanks.
UaString spacedHexText(const OpcUa_ByteString& bytes)
{
    // A null byte string has length -1, so this test covers null and empty values as well as a
    // missing data pointer.
    if (bytes.Length < 1 || !bytes.Data)
    {
        return UaString("");
    }
    // Each byte takes two digits plus one more character, a blank between bytes or the terminator
    // after the last. The bytes 0A FF need 6: five for "0A FF" and one for the zero. The product
    // is formed in 64 bits because a length of 0x7FFFFFFF times 3 exceeds 32 bits.
    const OpcUa_UInt64 size = static_cast<OpcUa_UInt64>(bytes.Length) * 3;
    // A size beyond 32 bits yields null just like a failed allocation, so both end in the empty
    // text below instead of a truncated size reaching the allocator.
    char* text = size <= 0xFFFFFFFFu ? static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size))) : OpcUa_Null;
    if (!text)
    {
        return UaString("");
    }
    static const char digits[] = "0123456789ABCDEF";
    char* out = text;
    for (OpcUa_Int32 i = 0; i < bytes.Length; ++i)
    {
        if (i > 0)
        {
            *out++ = ' ';
        }
        *out++ = digits[bytes.Data[i] >> 4];
        *out++ = digits[bytes.Data[i] & 0x0F];
    }
    *out = 0;
    UaString result;
    // The buffer is handed over to the result, which is why it is not freed here. The length
    // leaves out the terminator.
    result.adoptBuffer(text, static_cast<OpcUa_UInt32>(out - text));
    return result;
}

// The additional info and, when it is not Good, the inner status; the index fields point into a
// string table that the variant does not carry.
UaString diagnosticInfoText(const OpcUa_DiagnosticInfo* info)
{
    if (!info)
    {
        return UaString("");
    }
    const bool hasInfo = textSize(info->AdditionalInfo) > 0;
    // Without an inner status the text is the additional info alone or empty. With both present
    // the form is "info (status)", and with only a status there are no parentheses.
    if (info->InnerStatusCode == 0)
    {
        return hasInfo ? UaString(info->AdditionalInfo) : UaString("");
    }
    const UaString status = UaStatusCode::displayText(info->InnerStatusCode);
    return hasInfo ? UaString(info->AdditionalInfo) + UaString(" (") + status + UaString(")") : status;
}

// Text of a single value. The pointer-held types are tested for null before they are dereferenced
// and then give an empty text; types without a case of their own, such as ExtensionObject, get the
// fixed message.
UaString scalarText(const OpcUa_Variant& v)
{
    switch (v.Datatype)
    {
    case OpcUaType_Null: return UaString();
    case OpcUaType_Boolean: return UaString(v.Value.Boolean ? "true" : "false");
    case OpcUaType_SByte: return formatted("%i", static_cast<int>(v.Value.SByte));
    case OpcUaType_Byte: return formatted("%u", static_cast<unsigned>(v.Value.Byte));
    case OpcUaType_Int16: return formatted("%i", static_cast<int>(v.Value.Int16));
    case OpcUaType_UInt16: return formatted("%u", static_cast<unsigned>(v.Value.UInt16));
    case OpcUaType_Int32: return formatted("%i", static_cast<int>(v.Value.Int32));
    case OpcUaType_UInt32: return formatted("%u", static_cast<unsigned>(v.Value.UInt32));
    case OpcUaType_Int64: return formatted("%" PRId64, v.Value.Int64);
    case OpcUaType_UInt64: return formatted("%" PRIu64, v.Value.UInt64);
    case OpcUaType_Float: return UaString(UaNumberText::floatText(v.Value.Float).c_str());
    case OpcUaType_Double: return UaString(UaNumberText::doubleText(v.Value.Double).c_str());
    case OpcUaType_String: return UaString(v.Value.String);
    case OpcUaType_DateTime:
    {
        char buffer[100];
        return UaString(isoText(v.Value.DateTime, buffer));
    }
    case OpcUaType_Guid: return v.Value.Guid ? UaGuid(*v.Value.Guid).displayText() : UaString("");
    case OpcUaType_ByteString: return spacedHexText(v.Value.ByteString);
    case OpcUaType_XmlElement:
        return v.Value.XmlElement.Length < 1 ? UaString("") : UaString(v.Value.XmlElement);
    case OpcUaType_NodeId: return v.Value.NodeId ? UaNodeId(*v.Value.NodeId).identifierText() : UaString("");
    case OpcUaType_ExpandedNodeId:
        // Only the inner NodeId contributes; the server index and namespace URI do not appear in
        // the text. fullText has no case for this type either, so it gives the same result.
        return v.Value.ExpandedNodeId ? UaNodeId(v.Value.ExpandedNodeId->NodeId).identifierText() : UaString("");
    case OpcUaType_StatusCode: return UaStatusCode::displayText(v.Value.StatusCode);
    case OpcUaType_QualifiedName: return v.Value.QualifiedName ? UaString(v.Value.QualifiedName->Name) : UaString("");
    case OpcUaType_LocalizedText: return v.Value.LocalizedText ? UaString(v.Value.LocalizedText->Text) : UaString("");
    case OpcUaType_DiagnosticInfo: return diagnosticInfoText(v.Value.DiagnosticInfo);
    default: return UaString(TypeNotDisplayable);
    }
}

// One element of an array text followed by a comma, written with snprintf's bounds.
int formatPiece(OpcUa_Byte type, const OpcUa_Void* elements, OpcUa_Int32 i, char* out, size_t room)
{
    // Returns the length the piece needs without its terminator, even if it did not fit, so the
    // caller detects a cut by comparing the result with room. Types without a case return -1. The
    // index i is trusted to be within the array.
    switch (type)
    {
    case OpcUaType_Boolean:
        return snprintf(out, room, "%s,", static_cast<const OpcUa_Boolean*>(elements)[i] ? "true" : "false");
    case OpcUaType_SByte: return snprintf(out, room, "%i,", static_cast<int>(static_cast<const OpcUa_SByte*>(elements)[i]));
    case OpcUaType_Byte: return snprintf(out, room, "%u,", static_cast<unsigned>(static_cast<const OpcUa_Byte*>(elements)[i]));
    case OpcUaType_Int16: return snprintf(out, room, "%i,", static_cast<int>(static_cast<const OpcUa_Int16*>(elements)[i]));
    case OpcUaType_UInt16: return snprintf(out, room, "%u,", static_cast<unsigned>(static_cast<const OpcUa_UInt16*>(elements)[i]));
    case OpcUaType_Int32: return snprintf(out, room, "%i,", static_cast<int>(static_cast<const OpcUa_Int32*>(elements)[i]));
    case OpcUaType_UInt32: return snprintf(out, room, "%u,", static_cast<unsigned>(static_cast<const OpcUa_UInt32*>(elements)[i]));
    case OpcUaType_Int64: return snprintf(out, room, "%" PRId64 ",", static_cast<const OpcUa_Int64*>(elements)[i]);
    case OpcUaType_UInt64: return snprintf(out, room, "%" PRIu64 ",", static_cast<const OpcUa_UInt64*>(elements)[i]);
    case OpcUaType_Float:
        // Whatever temporary floatText returns lives until the end of the full expression, so the
        // c_str() pointer stays valid while snprintf reads it.
        return snprintf(out, room, "%s,", UaNumberText::floatText(static_cast<const OpcUa_Float*>(elements)[i]).c_str());
    case OpcUaType_Double:
        return snprintf(out, room, "%s,", UaNumberText::doubleText(static_cast<const OpcUa_Double*>(elements)[i]).c_str());
    case OpcUaType_String: return snprintf(out, room, "'%s',", rawText(static_cast<const OpcUa_String*>(elements)[i]));
    case OpcUaType_DateTime:
    {
        char buffer[100];
        return snprintf(out, room, "'%s',", isoText(static_cast<const OpcUa_DateTime*>(elements)[i], buffer));
    }
    case OpcUaType_Guid:
    {
        char buffer[40];
        if (!isGood(OpcUa_Guid_ToStringA(static_cast<const OpcUa_Guid*>(elements) + i, buffer, sizeof(buffer))))
        {
            // A Guid that cannot be formatted still yields a piece, an empty pair of quotes, so
            // the other elements keep their place in the list.
            buffer[0] = 0;
        }
        return snprintf(out, room, "'%s',", buffer);
    }
    default: return -1;
    }
}

UaString arrayText(const OpcUa_Variant& v)
{
    const OpcUa_Byte type = v.Datatype;
    // Relies on the numeric order of the built-in types: everything after Guid, from ByteString
    // on, has no case in formatPiece. The test comes before the one for emptiness, so even an
    // empty ByteString array gives this message and not "{}".
    if (type > OpcUaType_Guid)
    {
        return UaString(ArrayTypeNotDisplayable);
    }
    const OpcUa_Int32 count = v.Value.Array.Length;
    const OpcUa_Void* elements = v.Value.Array.Value.Array;
    if (count < 1 || type == OpcUaType_Null || !elements)
    {
        return UaString("{}");
    }
    char buffer[ArrayTextBufferSize];
    CLocaleScope cLocale;
    buffer[0] = '{';
    int position = 1;
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // One byte is held back in addition to the terminator that snprintf counts within room. An
        // accepted piece satisfies n < room, so position stays at 254 or below and room is at
        // least 1 on the next pass.
        const int room = ArrayTextBufferSize - 1 - position;
        const int n = formatPiece(type, elements, i, buffer + position, static_cast<size_t>(room));
        // A result equal to room is already a cut, because the terminator took the place of the
        // last character. With position 250, room is 5, and the piece "12345," needs 6 characters,
        // so it does not fit.
        if (n < 0 || n >= room)
        {
            // Cut: keep what fits before position 252 and end with "...". The cut moves back to
            // the start of a UTF-8 character so that none is split.
            int end = n < 0 && position < 252 ? position : 252;
            // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character
            // occupies 251 and 252, end moves from 252 to 251 and the dots replace the whole
            // character. Stopping at 1 protects the opening brace.
            while (end > 1 && (static_cast<unsigned char>(buffer[end]) & 0xC0) == 0x80)
            {
                --end;
            }
            buffer[end] = '.';
            buffer[end + 1] = '.';
            buffer[end + 2] = '.';
            // The dots end at index 254 at the latest, so the text has at most 255 characters. It
            // gets no closing brace, which marks it as cut.
            return UaString(buffer, end + 3);
        }
        position += n;
    }
    // The comma of the last piece becomes the closing brace. For the elements 1 and 2 the buffer
    // holds "{1,2," with position 5, and index 4 is overwritten to give "{1,2}". At least one
    // element is guaranteed by the check on count above.
    buffer[position - 1] = '}';
    return UaString(buffer, position);
}

// ---------------------------------------------------------------------------------- equality

bool realEqual(OpcUa_Double a, OpcUa_Double b)
{
    // Two NaN values count as equal, although == says otherwise, so a variant holding NaN equals
    // its own copy. Positive and negative zero are equal through ==. Float arguments widen to
    // double without loss.
    return a == b || (isnan(a) && isnan(b));
}

bool byteStringEqual(const OpcUa_ByteString& a, const OpcUa_ByteString& b)
{
    return OpcUa_ByteString_Compare(&a, &b) == 0;
}

// Equality of one element of a structured type; both pointers are valid.
bool structureEqual(OpcUa_Byte type, const OpcUa_Void* a, const OpcUa_Void* b)
{
    switch (type)
    {
    case OpcUaType_String:
        return stringEqual(*static_cast<const OpcUa_String*>(a), *static_cast<const OpcUa_String*>(b));
    case OpcUaType_Guid:
        return OpcUa_Guid_IsEqual(static_cast<const OpcUa_Guid*>(a), static_cast<const OpcUa_Guid*>(b)) != OpcUa_False;
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        return byteStringEqual(*static_cast<const OpcUa_ByteString*>(a), *static_cast<const OpcUa_ByteString*>(b));
    case OpcUaType_NodeId:
        return UaNodeId::equalIds(*static_cast<const OpcUa_NodeId*>(a), *static_cast<const OpcUa_NodeId*>(b));
    case OpcUaType_ExpandedNodeId:
    {
        const OpcUa_ExpandedNodeId& x = *static_cast<const OpcUa_ExpandedNodeId*>(a);
        const OpcUa_ExpandedNodeId& y = *static_cast<const OpcUa_ExpandedNodeId*>(b);
        return x.ServerIndex == y.ServerIndex && stringEqual(x.NamespaceUri, y.NamespaceUri) &&
               UaNodeId::equalIds(x.NodeId, y.NodeId);
    }
    case OpcUaType_QualifiedName:
    {
        const OpcUa_QualifiedName& x = *static_cast<const OpcUa_QualifiedName*>(a);
        const OpcUa_QualifiedName& y = *static_cast<const OpcUa_QualifiedName*>(b);
        return x.NamespaceIndex == y.NamespaceIndex && stringEqual(x.Name, y.Name);
    }
    case OpcUaType_LocalizedText:
    {
        const OpcUa_LocalizedText& x = *static_cast<const OpcUa_LocalizedText*>(a);
        const OpcUa_LocalizedText& y = *static_cast<const OpcUa_LocalizedText*>(b);
        return stringEqual(x.Locale, y.Locale) && stringEqual(x.Text, y.Text);
    }
    case OpcUaType_ExtensionObject:
        return OpcUa_ExtensionObject_Compare(static_cast<const OpcUa_ExtensionObject*>(a),
                                             static_cast<const OpcUa_ExtensionObject*>(b)) == 0;
    case OpcUaType_DataValue:
        return UaDataValue::isEqualRaw(*static_cast<const OpcUa_DataValue*>(a),
                                       *static_cast<const OpcUa_DataValue*>(b), false);
    case OpcUaType_Variant:
        // Nested variants go back through the full comparison, so an array of variants is compared
        // to any depth.
        return UaVariant::isEqualRaw(*static_cast<const OpcUa_Variant*>(a), *static_cast<const OpcUa_Variant*>(b));
    case OpcUaType_DiagnosticInfo:
        return OpcUa_DiagnosticInfo_Compare(static_cast<const OpcUa_DiagnosticInfo*>(a),
                                            static_cast<const OpcUa_DiagnosticInfo*>(b)) == 0;
    default:
        return false;
    }
}

// Only a.Datatype is examined; the caller must have made sure that both types are the same, since
// b is read through the same union member.
bool scalarEqual(const OpcUa_Variant& a, const OpcUa_Variant& b)
{
    switch (a.Datatype)
    {
    case OpcUaType_Null: return true;
    case OpcUaType_Boolean: return a.Value.Boolean == b.Value.Boolean;
    case OpcUaType_SByte: return a.Value.SByte == b.Value.SByte;
    case OpcUaType_Byte: return a.Value.Byte == b.Value.Byte;
    case OpcUaType_Int16: return a.Value.Int16 == b.Value.Int16;
    case OpcUaType_UInt16: return a.Value.UInt16 == b.Value.UInt16;
    case OpcUaType_Int32: return a.Value.Int32 == b.Value.Int32;
    case OpcUaType_UInt32: return a.Value.UInt32 == b.Value.UInt32;
    case OpcUaType_Int64: return a.Value.Int64 == b.Value.Int64;
    case OpcUaType_UInt64: return a.Value.UInt64 == b.Value.UInt64;
    case OpcUaType_Float: return realEqual(a.Value.Float, b.Value.Float);
    case OpcUaType_Double: return realEqual(a.Value.Double, b.Value.Double);
    case OpcUaType_String: return stringEqual(a.Value.String, b.Value.String);
    case OpcUaType_DateTime:
        return a.Value.DateTime.dwLowDateTime == b.Value.DateTime.dwLowDateTime &&
               a.Value.DateTime.dwHighDateTime == b.Value.DateTime.dwHighDateTime;
    case OpcUaType_ByteString:
    // XmlElement shares the byte string representation, so the ByteString member of the union
    // serves both types.
    case OpcUaType_XmlElement: return byteStringEqual(a.Value.ByteString, b.Value.ByteString);
    case OpcUaType_StatusCode: return a.Value.StatusCode == b.Value.StatusCode;
    default: break;
    }
    if (!isPointerScalarType(a.Datatype))
    {
        return false;
    }
    // Pointer scalars: by value when both are set, else equal only when both are null.
    const OpcUa_Void* x = a.Value.Guid;
    // Guid stands in for whichever pointer member of the union is in use; structureEqual casts the
    // untyped pointer back according to the data type.
    const OpcUa_Void* y = b.Value.Guid;
    if (!x || !y)
    {
        return x == y;
    }
    return structureEqual(a.Datatype, x, y);
}

// Compares two buffers of the same type and length. The caller passes a positive count that holds
// for both; nothing here can check it against the real buffers.
bool elementsEqual(OpcUa_Byte type, const OpcUa_Void* a, const OpcUa_Void* b, OpcUa_Int32 count)
{
    // Elements of type Null carry no value, so the buffers are not looked at.
    if (type == OpcUaType_Null)
    {
        return true;
    }
    if (type > OpcUaType_DiagnosticInfo)
    {
        return false;
    }
    if (!a || !b)
    {
        return a == b;
    }
    const OpcUa_UInt32 size = UaVariant::builtInTypeSize(type);
    // Identical bytes settle the matter quickly for plain types. A difference is not yet final for
    // Float and Double, where 0.0 and -0.0 or two NaN patterns differ in bytes but count as equal;
    // the loops below decide those. The byte count is computed as size_t to avoid a 32-bit
    // product.
    if (isPlainElementType(type) && memcmp(a, b, static_cast<size_t>(size) * count) == 0)
    {
        return true;
    }
    switch (type)
    {
    case OpcUaType_Float:
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            if (!realEqual(static_cast<const OpcUa_Float*>(a)[i], static_cast<const OpcUa_Float*>(b)[i]))
            {
                return false;
            }
        }
        return true;
    case OpcUaType_Double:
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            if (!realEqual(static_cast<const OpcUa_Double*>(a)[i], static_cast<const OpcUa_Double*>(b)[i]))
            {
                return false;
            }
        }
        return true;
    default:
        break;
    }
    // Reached by a plain type only after its bytes differed, and for the types other than Float
    // and Double that means unequal values.
    if (isPlainElementType(type))
    {
        return false;
    }
    const char* x = static_cast<const char*>(a);
    const char* y = static_cast<const char*>(b);
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // The elements are walked by byte offset because their type is known only at run time;
        // size is the stride of one element.
        if (!structureEqual(type, x + static_cast<size_t>(i) * size, y + static_cast<size_t>(i) * size))
        {
            return false;
        }
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------- text

UaString UaVariantDetail::displayText(const OpcUa_Variant& v)
{
    // Any array type other than Array and Matrix is treated as a scalar.
    switch (v.ArrayType)
    {
    case OpcUa_VariantArrayType_Array: return arrayText(v);
    case OpcUa_VariantArrayType_Matrix: return UaString(MatrixNotDisplayable);
    default: return scalarText(v);
    }
}

UaString UaVariant::displayText() const
{
    // The qualification is required: inside the class the bare name would find this member, which
    // takes no argument.
    return UaVariantDetail::displayText(m_value);
}

UaString UaVariant::fullText() const
{
    // Only scalars get the fuller form. An array of NodeIds has the same text here as in
    // displayText.
    if (m_value.ArrayType == OpcUa_VariantArrayType_Scalar)
    {
        switch (m_value.Datatype)
        {
        case OpcUaType_NodeId:
            return m_value.Value.NodeId ? UaNodeId(*m_value.Value.NodeId).fullText() : UaString("");
        case OpcUaType_QualifiedName:
            return m_value.Value.QualifiedName ? UaQualifiedName(*m_value.Value.QualifiedName).fullText()
                                               : UaString("");
        case OpcUaType_LocalizedText:
            return m_value.Value.LocalizedText ? UaLocalizedText(*m_value.Value.LocalizedText).fullText()
                                               : UaString("");
        default:
            break;
        }
    }
    return displayText();
}

// ---------------------------------------------------------------------------------- equality

bool UaVariant::isEqualRaw(const OpcUa_Variant& a, const OpcUa_Variant& b)
{
    // There is no numeric conversion: an Int32 5 and an Int64 5 are unequal.
    if (a.Datatype != b.Datatype || a.ArrayType != b.ArrayType)
    {
        return false;
    }
    switch (a.ArrayType)
    {
    case OpcUa_VariantArrayType_Scalar:
        return scalarEqual(a, b);
    case OpcUa_VariantArrayType_Array:
    {
        const OpcUa_Int32 count = a.Value.Array.Length;
        if (count != b.Value.Array.Length)
        {
            return false;
        }
        // The lengths were compared first, so a null array with length -1 differs from an empty
        // one with length 0, while two arrays that are both null or both empty are equal without
        // reading a buffer.
        return count <= 0 || elementsEqual(a.Datatype, a.Value.Array.Value.Array, b.Value.Array.Value.Array, count);
    }
    case OpcUa_VariantArrayType_Matrix:
    {
        const OpcUa_VariantMatrixValue& x = a.Value.Matrix;
        const OpcUa_VariantMatrixValue& y = b.Value.Matrix;
        if (x.NoOfDimensions != y.NoOfDimensions)
        {
            return false;
        }
        if (x.NoOfDimensions <= 0)
        {
            return true;
        }
        // Without dimensions on one side the element count is unknown, so no element is read and
        // only identical pointers count as equal.
        if (!x.Dimensions || !y.Dimensions)
        {
            return x.Dimensions == y.Dimensions && x.Value.Array == y.Value.Array;
        }
        // The shape matters as well as the content: 2 by 3 and 3 by 2 both hold six elements but
        // are unequal. Afterwards one count, taken from x, is valid for both.
        if (memcmp(x.Dimensions, y.Dimensions, static_cast<size_t>(x.NoOfDimensions) * sizeof(OpcUa_Int32)) != 0)
        {
            return false;
        }
        const OpcUa_Int32 count = matrixElementCount(x.NoOfDimensions, x.Dimensions);
        if (count < 0)
        {
            // Lengths that overflow describe no readable buffer.
            return x.Value.Array == y.Value.Array;
        }
        return count == 0 || elementsEqual(a.Datatype, x.Value.Array, y.Value.Array, count);
    }
    default:
        // With an unknown array type the meaning of the union is open, so only byte-identical
        // structures are equal; pointers are compared as addresses, not by what they point to.
        return memcmp(&a, &b, sizeof(OpcUa_Variant)) == 0;
    }
}
