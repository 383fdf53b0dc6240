// UaVariant storage: deep copy, construction, setters and structural queries.
#include <uabase/uavariant.h>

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

#include <uabase/uaarraytemplates.h>

using namespace UaVariantDetail;

namespace
{
// Largest value rank for which defaultValue builds a matrix.
const OpcUa_Int32 MaxDefaultValueRank = 1024;

// Copies a byte string's length and bytes; a length below 1 leaves no bytes. False when the
// allocation failed (the target is then the null byte string).
bool copyByteString(const OpcUa_ByteString& source, OpcUa_ByteString& target)
{
    // The length is kept as it is, so a null byte string (-1) and an empty one (0) stay distinct
    // in the copy.
    target.Length = source.Length;
    target.Data = OpcUa_Null;
    if (source.Length < 1)
    {
        return true;
    }
    // A positive length without data becomes the null byte string, so no reader of the copy
    // follows a null pointer. It counts as success because no allocation failed.
    if (!source.Data)
    {
        target.Length = -1;
        return true;
    }
    target.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(source.Length)));
    if (!target.Data)
    {
        target.Length = -1;
        return false;
    }
    memcpy(target.Data, source.Data, static_cast<size_t>(source.Length));
    return true;
}

// Deep copy of one element into zero-filled storage of the element size.
void copyElement(OpcUa_Byte type, const OpcUa_Void* source, OpcUa_Void* target)
{
    // Each case writes into the slot without releasing what is there, so the target must own
    // nothing yet. The source must really be of the given type, because the casts rely on it.
    switch (type)
    {
    case OpcUaType_String:
    {
        const OpcUa_String* s = static_cast<const OpcUa_String*>(source);
        // A null source leaves the slot's zero bytes untouched, and they stand for the null
        // string. This is why callers zero-fill the target first.
        if (!OpcUa_String_IsNull(s))
        {
            OpcUa_String_StrnCpy(static_cast<OpcUa_String*>(target), s, OPCUA_STRING_LENDONTCARE);
        }
        break;
    }
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        copyByteString(*static_cast<const OpcUa_ByteString*>(source), *static_cast<OpcUa_ByteString*>(target));
        break;
    case OpcUaType_NodeId:
        OpcUa_NodeId_Initialize(static_cast<OpcUa_NodeId*>(target));
        OpcUa_NodeId_CopyTo(static_cast<const OpcUa_NodeId*>(source), static_cast<OpcUa_NodeId*>(target));
        break;
    case OpcUaType_ExpandedNodeId:
        OpcUa_ExpandedNodeId_Initialize(static_cast<OpcUa_ExpandedNodeId*>(target));
        OpcUa_ExpandedNodeId_CopyTo(static_cast<const OpcUa_ExpandedNodeId*>(source),
                                    static_cast<OpcUa_ExpandedNodeId*>(target));
        break;
    case OpcUaType_QualifiedName:
        OpcUa_QualifiedName_Initialize(static_cast<OpcUa_QualifiedName*>(target));
        OpcUa_QualifiedName_CopyTo(static_cast<const OpcUa_QualifiedName*>(source),
                                   static_cast<OpcUa_QualifiedName*>(target));
        break;
    case OpcUaType_LocalizedText:
        OpcUa_LocalizedText_Initialize(static_cast<OpcUa_LocalizedText*>(target));
        OpcUa_LocalizedText_CopyTo(static_cast<const OpcUa_LocalizedText*>(source),
                                   static_cast<OpcUa_LocalizedText*>(target));
        break;
    case OpcUaType_ExtensionObject:
        OpcUa_ExtensionObject_Initialize(static_cast<OpcUa_ExtensionObject*>(target));
        OpcUa_ExtensionObject_CopyTo(static_cast<const OpcUa_ExtensionObject*>(source),
                                     static_cast<OpcUa_ExtensionObject*>(target));
        break;
    case OpcUaType_DataValue:
        UaDataValue::copyRawDataValue(*static_cast<const OpcUa_DataValue*>(source),
                                      *static_cast<OpcUa_DataValue*>(target));
        break;
    case OpcUaType_Variant:
        // Nested variants recurse: copyRawVariant may come back here through copyElementBuffer for
        // an array inside the variant. The depth follows the nesting of the source.
        UaVariant::copyRawVariant(*static_cast<const OpcUa_Variant*>(source), *static_cast<OpcUa_Variant*>(target));
        break;
    case OpcUaType_DiagnosticInfo:
        // Owns its string and its chain of inner infos.
        OpcUa_DiagnosticInfo_Initialize(static_cast<OpcUa_DiagnosticInfo*>(target));
        OpcUa_DiagnosticInfo_CopyTo(static_cast<const OpcUa_DiagnosticInfo*>(source),
                                    static_cast<OpcUa_DiagnosticInfo*>(target));
        break;
    default:
        // The remaining types, Guid among them, hold their whole value inline, so their bytes are
        // the deep copy. A type outside the size table has size 0 and copies nothing.
        memcpy(target, source, UaVariant::builtInTypeSize(type));
        break;
    }
}

// A new buffer holding deep copies of `count` elements, or null when it cannot be allocated.
OpcUa_Void* copyElementBuffer(OpcUa_Byte type, const OpcUa_Void* source, OpcUa_Int32 count)
{
    // The product is formed in 64 bits because the allocator takes a 32-bit size. With 4-byte
    // elements, 1073741824 of them need 4294967296 bytes, which the limit below rejects; cast to
    // 32 bits it would have become 0. A negative count turns huge in the cast but is caught by the
    // count test.
    const OpcUa_UInt64 elementSize = UaVariant::builtInTypeSize(type);
    const OpcUa_UInt64 total = elementSize * static_cast<OpcUa_UInt64>(count);
    if (count < 1 || elementSize == 0 || total > 0xFFFFFFFFu)
    {
        return OpcUa_Null;
    }
    char* target = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(total)));
    if (!target)
    {
        return OpcUa_Null;
    }
    // Plain elements own no memory, so one block copy is enough. The other types go through
    // copyElement one by one, or both arrays would share the same strings and bodies.
    if (isPlainElementType(type))
    {
        memcpy(target, source, static_cast<size_t>(total));
        return target;
    }
    // copyElement expects zero-filled slots: a null string, for instance, writes nothing and
    // relies on the zeros.
    memset(target, 0, static_cast<size_t>(total));
    const char* from = static_cast<const char*>(source);
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        copyElement(type, from + i * elementSize, target + i * elementSize);
    }
    return target;
}

// A newly allocated deep copy of one structure of the type, or null.
OpcUa_Void* cloneElement(OpcUa_Byte type, const OpcUa_Void* source)
{
    // The size is that of the structure, not of a pointer to it. The caller owns the returned
    // block, and on success it holds copies of whatever the source owned.
    const OpcUa_UInt32 size = UaVariant::builtInTypeSize(type);
    OpcUa_Void* target = OpcUa_Memory_Alloc(size);
    if (target)
    {
        memset(target, 0, size);
        copyElement(type, source, target);
    }
    return target;
}

// A newly allocated initialised structure of a pointer type, or null.
OpcUa_Void* newInitializedElement(OpcUa_Byte type)
{
    const OpcUa_UInt32 size = UaVariant::builtInTypeSize(type);
    OpcUa_Void* target = OpcUa_Memory_Alloc(size);
    if (target)
    {
        memset(target, 0, size);
        // Zero bytes alone need not be the initial state of a structure, so the stack's own
        // initialiser for the type runs on top of them.
        OpcUa_BuiltInType_InitializeElement(static_cast<OpcUa_BuiltInType>(type), target);
    }
    return target;
}

// Copies a scalar into a target that the caller has already zeroed. Storage comes in three kinds:
// values inline in the union, string and byte string structures inline with separate bytes, and
// structures behind a pointer. Where a byte string, DataValue or cloned structure cannot be
// allocated, the target goes back to all zero, a Null variant, instead of keeping a type without
// its value.
void copyScalar(const OpcUa_Variant& source, OpcUa_Variant& target)
{
    const OpcUa_Byte type = source.Datatype;
    target.Datatype = type;
    // The range from Null (0) to Double (11) plus DateTime and StatusCode lies inside the union.
    // Assigning the whole union covers them without naming each member.
    if (type <= OpcUaType_Double || type == OpcUaType_DateTime || type == OpcUaType_StatusCode)
    {
        target.Value = source.Value;
        return;
    }
    switch (type)
    {
    case OpcUaType_String:
        copyElement(type, &source.Value.String, &target.Value.String);
        return;
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        if (!copyByteString(source.Value.ByteString, target.Value.ByteString))
        {
            memset(&target, 0, sizeof(target));
        }
        return;
    case OpcUaType_DataValue:
        // A missing DataValue is no failure: the copy keeps the type and a null pointer, just as
        // the source has them.
        if (source.Value.DataValue)
        {
            target.Value.DataValue = UaDataValue::clone(*source.Value.DataValue);
            if (!target.Value.DataValue)
            {
                memset(&target, 0, sizeof(target));
            }
        }
        return;
    default:
        break;
    }
    if (isPointerScalarType(type))
    {
        // A null pointer from elsewhere stays null.
        const OpcUa_Void* pointer = source.Value.Guid;
        if (pointer)
        {
            // The Guid member stands for whichever pointer type is held, since the union's
            // pointers share their storage. The type passed to cloneElement decides the size and
            // the way of copying.
            target.Value.Guid = static_cast<OpcUa_Guid*>(cloneElement(type, pointer));
            if (!target.Value.Guid)
            {
                memset(&target, 0, sizeof(target));
            }
        }
        return;
    }
    // Variant and unknown types are not held as scalars.
    memset(&target, 0, sizeof(target));
}

} // namespace

// ---------------------------------------------------------------------------------- copy

void UaVariant::copyRawVariant(const OpcUa_Variant& source, OpcUa_Variant& target)
{
    // The target is overwritten, not cleared, so it must be fresh storage or own nothing, and it
    // must not be the source itself. All zero means a Null scalar, which is also what remains for
    // an unknown array type, an invalid element type or a failed array or matrix copy.
    memset(&target, 0, sizeof(target));
    const OpcUa_Byte type = source.Datatype;
    switch (source.ArrayType)
    {
    case OpcUa_VariantArrayType_Scalar:
        copyScalar(source, target);
        return;
    case OpcUa_VariantArrayType_Array:
    {
        if (type == OpcUaType_Null || type > OpcUaType_DiagnosticInfo)
        {
            return;
        }
        const OpcUa_Int32 count = source.Value.Array.Length;
        target.Datatype = type;
        target.ArrayType = OpcUa_VariantArrayType_Array;
        // The length is taken over before the check below, so an array of length 0 and a null
        // array of length -1 each keep their length, with no element buffer.
        target.Value.Array.Length = count;
        if (count < 1)
        {
            return;
        }
        const OpcUa_Void* elements = source.Value.Array.Value.Array;
        // A positive length without elements is treated like a failed allocation. Either way the
        // result is a Null variant and never an array whose length promises elements it lacks.
        OpcUa_Void* copy = elements ? copyElementBuffer(type, elements, count) : OpcUa_Null;
        if (!copy)
        {
            memset(&target, 0, sizeof(target));
            return;
        }
        target.Value.Array.Value.Array = copy;
        return;
    }
    case OpcUa_VariantArrayType_Matrix:
    {
        if (type == OpcUaType_Null || type > OpcUaType_DiagnosticInfo)
        {
            return;
        }
        const OpcUa_Int32 noOfDimensions = source.Value.Matrix.NoOfDimensions;
        target.Datatype = type;
        target.ArrayType = OpcUa_VariantArrayType_Matrix;
        target.Value.Matrix.NoOfDimensions = noOfDimensions;
        if (noOfDimensions < 1)
        {
            return;
        }
        // The helper accepts null dimensions and returns 0 for them, so the null test can follow
        // the call. Dimensions {2, 3} give 6; {65536, 65536} give -1 because the product passes
        // the Int32 range, and the copy then becomes Null.
        const OpcUa_Int32 count = matrixElementCount(noOfDimensions, source.Value.Matrix.Dimensions);
        const OpcUa_UInt64 dimensionBytes = static_cast<OpcUa_UInt64>(noOfDimensions) * sizeof(OpcUa_Int32);
        if (!source.Value.Matrix.Dimensions || count < 0 || dimensionBytes > 0xFFFFFFFFu)
        {
            memset(&target, 0, sizeof(target));
            return;
        }
        OpcUa_Int32* dimensions =
            static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(dimensionBytes)));
        if (!dimensions)
        {
            memset(&target, 0, sizeof(target));
            return;
        }
        memcpy(dimensions, source.Value.Matrix.Dimensions, static_cast<size_t>(dimensionBytes));
        target.Value.Matrix.Dimensions = dimensions;
        // A matrix with an empty dimension, such as {0, 3}, keeps its dimensions but has no
        // element buffer.
        if (count == 0)
        {
            return;
        }
        const OpcUa_Void* elements = source.Value.Matrix.Value.Array;
        OpcUa_Void* copy = elements ? copyElementBuffer(type, elements, count) : OpcUa_Null;
        if (!copy)
        {
            // The dimensions must be released by hand here: the memset below erases the only
            // pointer to them.
            OpcUa_Memory_Free(dimensions);
            memset(&target, 0, sizeof(target));
            return;
        }
        target.Value.Matrix.Value.Array = copy;
        return;
    }
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------- construction

UaVariant::UaVariant(OpcUa_Variant& other, bool takeOver)
{
    // Taking over moves the bytes and resets the source, so exactly one of the two variants later
    // frees the content. The copying branch needs no preparation of m_value, because
    // copyRawVariant zeroes its target first.
    if (takeOver)
    {
        OpcUa_Memory_MemCpy(&m_value, sizeof(m_value), &other, sizeof(other));
        OpcUa_Variant_Initialize(&other);
    }
    else
    {
        copyRawVariant(other, m_value);
    }
}

// The bytes must be valid before any assign call, since setters such as assignNodeId start by
// clearing the old content and would otherwise interpret whatever the new object's memory holds.
// The same order applies to all the value constructors below.
UaVariant::UaVariant(bool value) { clearBytes(); assignBoolean(value); }
UaVariant::UaVariant(OpcUa_Int32 value) { clearBytes(); assignInt32(value); }
UaVariant::UaVariant(OpcUa_Int64 value) { clearBytes(); assignInt64(value); }
UaVariant::UaVariant(OpcUa_UInt32 value) { clearBytes(); assignUInt32(value); }
UaVariant::UaVariant(OpcUa_UInt64 value) { clearBytes(); assignUInt64(value); }
UaVariant::UaVariant(OpcUa_Double value) { clearBytes(); assignDouble(value); }
UaVariant::UaVariant(const char* utf8Text) { clearBytes(); assignString(UaString(utf8Text)); }
UaVariant::UaVariant(const UaString& value) { clearBytes(); assignString(value); }
UaVariant::UaVariant(const UaNodeId& value) { clearBytes(); assignNodeId(value); }
UaVariant::UaVariant(const UaQualifiedName& value) { clearBytes(); assignQualifiedName(value); }
UaVariant::UaVariant(const UaLocalizedText& value) { clearBytes(); assignLocalizedText(value); }
UaVariant::UaVariant(UaByteString& value, bool takeOver) { clearBytes(); assignByteString(value, takeOver); }

// The work is left to the raw overload, which makes the deep copy; the test only spares a variant
// from copying itself.
UaVariant& UaVariant::operator=(const UaVariant& other)
{
    if (this != &other)
    {
        *this = other.m_value;
    }
    return *this;
}

// The old content is released, the bytes are taken over, and the source is emptied so that its
// destructor has nothing to free. Without the self test, a self-move would free the content and
// then keep pointers to it.
UaVariant& UaVariant::operator=(UaVariant&& other) noexcept
{
    if (this != &other)
    {
        OpcUa_Variant_Clear(&m_value);
        m_value = other.m_value;
        other.clearBytes();
    }
    return *this;
}

UaVariant& UaVariant::operator=(const OpcUa_Variant& other)
{
    // Copy first: `other` may be this variant or lie inside it.
    OpcUa_Variant copy;
    // A plain scalar owns no memory, so a structure copy replaces the call to copyRawVariant. This
    // is a shortcut for the common number types; the result is the same value.
    if (isPlainScalar(other))
    {
        copy = other;
    }
    else
    {
        copyRawVariant(other, copy);
    }
    // Clearing waits until the copy is complete, because the source may live in the content being
    // freed. For example, a variant can be assigned one of the elements of its own Variant array.
    // A plain old value has nothing to free.
    if (!isPlainScalar(m_value))
    {
        OpcUa_Variant_Clear(&m_value);
    }
    m_value = copy;
    return *this;
}

UaVariant& UaVariant::operator=(const UaString& value)
{
    assignString(value);
    return *this;
}

UaVariant& UaVariant::operator=(const char* utf8Text)
{
    assignString(UaString(utf8Text));
    return *this;
}

// Hands out a deep copy that the caller owns and must clear. The target is overwritten without
// being cleared, so content it still owns would be lost; a null target is ignored.
void UaVariant::copyOut(OpcUa_Variant* pTarget) const
{
    if (pTarget)
    {
        copyRawVariant(m_value, *pTarget);
    }
}

// Takes ownership by copying the bytes. The source is const and keeps its pointers, so the caller
// must not clear it afterwards. It must not lie inside this variant's content either, since that
// content is freed before the source is read.
void UaVariant::adoptRaw(const OpcUa_Variant& source)
{
    // Adopting its own value would otherwise free the content and then store the stale pointers
    // again.
    if (&source == &m_value)
    {
        return;
    }
    OpcUa_Variant_Clear(&m_value);
    m_value = source;
}

// ---------------------------------------------------------------------------------- queries

OpcUa_UInt32 UaVariant::builtInTypeSize(OpcUa_Byte builtInType)
{
    // Indexed by the built-in type number, so the order must follow the numbering: entry 0 is
    // Null, entry 6 is Int32 with 4 bytes, entry 25 is DiagnosticInfo. The sizes are those of an
    // array element, where structures lie inline, not of the pointer that a scalar may hold.
    static const OpcUa_UInt32 sizes[26] = {
        0,
        sizeof(OpcUa_Boolean),
        sizeof(OpcUa_SByte),
        sizeof(OpcUa_Byte),
        sizeof(OpcUa_Int16),
        sizeof(OpcUa_UInt16),
        sizeof(OpcUa_Int32),
        sizeof(OpcUa_UInt32),
        sizeof(OpcUa_Int64),
        sizeof(OpcUa_UInt64),
        sizeof(OpcUa_Float),
        sizeof(OpcUa_Double),
        sizeof(OpcUa_String),
        sizeof(OpcUa_DateTime),
        sizeof(OpcUa_Guid),
        sizeof(OpcUa_ByteString),
        sizeof(OpcUa_XmlElement),
        sizeof(OpcUa_NodeId),
        sizeof(OpcUa_ExpandedNodeId),
        sizeof(OpcUa_StatusCode),
        sizeof(OpcUa_QualifiedName),
        sizeof(OpcUa_LocalizedText),
        sizeof(OpcUa_ExtensionObject),
        sizeof(OpcUa_DataValue),
        sizeof(OpcUa_Variant),
        sizeof(OpcUa_DiagnosticInfo),
    };
    // Size 0 for Null and for unknown numbers doubles as the mark of an invalid type;
    // copyElementBuffer and assignElements both test for it.
    return builtInType < 26 ? sizes[builtInType] : 0;
}

// Returns the product of the dimensions, 0 if any of them is zero or negative, or -1 if the
// product does not fit an Int32. An empty dimension outweighs an overflow, so the loop runs to the
// end: {65536, 65536} gives -1, but {65536, 65536, 0} gives 0.
OpcUa_Int32 UaVariant::matrixElementCount(OpcUa_Int32 noOfDimensions, const OpcUa_Int32* dimensions)
{
    if (noOfDimensions < 1 || !dimensions)
    {
        return 0;
    }
    OpcUa_Int64 product = 1;
    bool empty = false;
    bool overflow = false;
    for (OpcUa_Int32 i = 0; i < noOfDimensions; ++i)
    {
        const OpcUa_Int32 length = dimensions[i];
        if (length <= 0)
        {
            empty = true;
        }
        else if (!overflow)
        {
            // The product is at most 0x7FFFFFFF before each step and so is the length, so the
            // multiplication fits 64 bits. Once the limit is passed, no further factor is applied.
            product *= length;
            overflow = product > 0x7FFFFFFF;
        }
    }
    if (empty)
    {
        return 0;
    }
    return overflow ? -1 : static_cast<OpcUa_Int32>(product);
}

// Stricter than matrixElementCount: the dimensions must be all -1, all 0 or all positive, and
// their product must equal the element count. So {2, 3} with 6 elements is accepted and {-1, -1}
// with 0 elements too, while {2, 0} with 0 elements is refused as a mixture.
OpcUa_StatusCode UaVariant::checkMatrixDimensions(OpcUa_UInt32 elementCount, const OpcUa_Int32* dimensions,
                                                  OpcUa_UInt32 noOfDimensions)
{
    if (noOfDimensions == 0)
    {
        return elementCount == 0 ? Good : BadInvalidArgument;
    }
    if (!dimensions)
    {
        return BadInvalidArgument;
    }
    // The first dimension fixes the form that the others must share. A first value below -1 is
    // classed as 1 here, but the loop refuses it in its first pass.
    const OpcUa_Int32 form = dimensions[0] == -1 ? -1 : (dimensions[0] == 0 ? 0 : 1);
    OpcUa_Int64 product = 1;
    for (OpcUa_UInt32 i = 0; i < noOfDimensions; ++i)
    {
        const OpcUa_Int32 length = dimensions[i];
        if (length < -1)
        {
            return BadInvalidArgument;
        }
        if (length == -1 || length == 0)
        {
            if (form != length)
            {
                return BadInvalidArgument;
            }
            continue;
        }
        if (form != 1)
        {
            return BadInvalidArgument;
        }
        product *= length;
        if (product > 0x7FFFFFFF)
        {
            return BadInvalidArgument;
        }
    }
    // In the -1 and 0 forms nothing was multiplied and the product is still 1. It is set to 0 so
    // that only an element count of 0 matches.
    if (form != 1)
    {
        product = 0;
    }
    return static_cast<OpcUa_UInt64>(product) == elementCount ? Good : BadInvalidArgument;
}

// The result -1 covers scalars and matrices as well as a null array whose stored length is -1, so
// it does not tell these apart.
OpcUa_Int32 UaVariant::arrayElementCount() const
{
    return m_value.ArrayType == OpcUa_VariantArrayType_Array ? m_value.Value.Array.Length : -1;
}

// Returns the dimensions in a newly allocated block that the caller must release with
// OpcUa_Memory_Free. The count stays 0 whenever null is returned, which happens for scalars, for
// matrices without dimensions and when allocation fails.
OpcUa_UInt32* UaVariant::arrayDimensionsRaw(OpcUa_UInt32& count) const
{
    count = 0;
    if (m_value.ArrayType == OpcUa_VariantArrayType_Array)
    {
        // An array is reported as one dimension, its length, so callers can treat arrays and
        // matrices alike: an array of 5 elements gives {5} and a count of 1.
        OpcUa_UInt32* lengths = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UInt32)));
        if (lengths)
        {
            lengths[0] = static_cast<OpcUa_UInt32>(m_value.Value.Array.Length);
            count = 1;
        }
        return lengths;
    }
    // This is read before the array type is known to be a matrix. The value counts only if the
    // ArrayType test that follows succeeds, since other kinds use the same union bytes
    // differently.
    const OpcUa_Int32 n = m_value.Value.Matrix.NoOfDimensions;
    if (m_value.ArrayType != OpcUa_VariantArrayType_Matrix || n < 1 || !m_value.Value.Matrix.Dimensions ||
        static_cast<OpcUa_UInt64>(n) * sizeof(OpcUa_UInt32) > 0xFFFFFFFFu)
    {
        return OpcUa_Null;
    }
    OpcUa_UInt32* lengths = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(n * sizeof(OpcUa_UInt32))));
    if (lengths)
    {
        memcpy(lengths, m_value.Value.Matrix.Dimensions, n * sizeof(OpcUa_UInt32));
        count = static_cast<OpcUa_UInt32>(n);
    }
    return lengths;
}

// Reads one element of an array, or one byte of a scalar byte string, as a separate variant.
// Anything else, including a matrix, an array of Variant or an index past the end, gives a Null
// variant.
UaVariant UaVariant::arrayElement(OpcUa_UInt32 index) const
{
    UaVariant result;
    const OpcUa_Byte type = m_value.Datatype;
    if (m_value.ArrayType == OpcUa_VariantArrayType_Array)
    {
        const OpcUa_Int32 count = m_value.Value.Array.Length;
        const OpcUa_Void* elements = m_value.Value.Array.Value.Array;
        if (count >= 0 && index < static_cast<OpcUa_UInt32>(count) && elements && type != OpcUaType_Null &&
            type != OpcUaType_Variant && type <= OpcUaType_DiagnosticInfo)
        {
            OpcUa_Variant view;
            // The view is built over the array's own element and is not cleared here, because the
            // array still owns the content. copyRawVariant then gives the result its own copy.
            elementView(type, elements, static_cast<OpcUa_Int32>(index), builtInTypeSize(type), view);
            copyRawVariant(view, result.m_value);
        }
    }
    else if (m_value.ArrayType == OpcUa_VariantArrayType_Scalar && type == OpcUaType_ByteString)
    {
        const OpcUa_ByteString& bytes = m_value.Value.ByteString;
        // The length is tested as a signed number before the cast; a null byte string's -1 would
        // otherwise turn into 4294967295 and let every index below that through.
        if (bytes.Length > 0 && bytes.Data && index < static_cast<OpcUa_UInt32>(bytes.Length))
        {
            result.assignByte(bytes.Data[index]);
        }
    }
    return result;
}

// Differs from arrayElement in what it accepts: matrices are indexed as one flat sequence and
// Variant elements are allowed, but DiagnosticInfo elements and the bytes of a byte string are
// not.
UaVariant UaVariant::element(OpcUa_UInt32 index) const
{
    UaVariant result;
    const OpcUa_Byte type = m_value.Datatype;
    OpcUa_Int32 count = -1;
    const OpcUa_Void* elements = OpcUa_Null;
    if (m_value.ArrayType == OpcUa_VariantArrayType_Array)
    {
        count = m_value.Value.Array.Length;
        elements = m_value.Value.Array.Value.Array;
    }
    else if (m_value.ArrayType == OpcUa_VariantArrayType_Matrix)
    {
        count = matrixElementCount(m_value.Value.Matrix.NoOfDimensions, m_value.Value.Matrix.Dimensions);
        elements = m_value.Value.Matrix.Value.Array;
    }
    // A scalar leaves the count at -1 and a matrix whose product overflows returns -1, so both end
    // here along with an index out of range.
    if (count < 0 || index >= static_cast<OpcUa_UInt32>(count) || !elements || type == OpcUaType_Null ||
        type > OpcUaType_Variant)
    {
        return result;
    }
    OpcUa_Variant view;
    elementView(type, elements, static_cast<OpcUa_Int32>(index), builtInTypeSize(type), view);
    copyRawVariant(view, result.m_value);
    return result;
}

namespace
{
// Moves the content of a variant the caller owns into an element slot of the type and leaves the
// variant without content (its bytes are to be dropped, not cleared): a scalar of the type fills
// the slot, the variant itself for the Variant type; anything else is cleared and leaves the slot.
void moveIntoSlot(OpcUa_Variant& value, OpcUa_BuiltInType type, OpcUa_UInt32 size, char* slot)
{
    // The whole variant goes into the slot, whatever its type or array form, and with it the
    // ownership of its content.
    if (type == OpcUaType_Variant)
    {
        memcpy(slot, &value, sizeof(OpcUa_Variant));
        return;
    }
    // The slot keeps the zero bytes that assignElements put there. No conversion is tried: an
    // Int16 offered for an Int32 slot is dropped.
    if (value.Datatype != type || value.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        OpcUa_Variant_Clear(&value);
        return;
    }
    if (isPointerScalarType(static_cast<OpcUa_Byte>(type)))
    {
        // The pointed-to structure moves inline; its own block is freed.
        if (value.Value.Guid)
        {
            // Only the outer block is freed. The pointers inside the structure now belong to the
            // slot, so a full clear would release content that the slot still uses.
            memcpy(slot, value.Value.Guid, size);
            OpcUa_Memory_Free(value.Value.Guid);
        }
        return;
    }
    // Every member of the union starts at its first byte, so copying the type's size takes exactly
    // the value, including the data pointer of a string.
    memcpy(slot, &value.Value, size);
}
} // namespace

OpcUa_StatusCode UaVariant::assignElements(OpcUa_BuiltInType type, const std::vector<UaVariant>& elements,
                                           const UaInt32Array* dimensions)
{
    // The caller's elements must survive, and the overload below empties the variants it is given,
    // so that one works on a deep copy.
    std::vector<UaVariant> copies(elements);
    return assignElements(type, std::move(copies), dimensions);
}

// Packs separate variants into one buffer of inline elements and hands it over as an array, or as
// a matrix when dimensions are given. Variants {Int32 5, String "a", Int32 7} stored as Int32 give
// 5, 0, 7, since the mismatch leaves its slot zero. An early return leaves the given variants
// untouched.
OpcUa_StatusCode UaVariant::assignElements(OpcUa_BuiltInType type, std::vector<UaVariant>&& elements,
                                           const UaInt32Array* dimensions)
{
    const OpcUa_UInt32 size = builtInTypeSize(static_cast<OpcUa_Byte>(type));
    if (size == 0 || type > OpcUaType_Variant)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 count = static_cast<OpcUa_UInt32>(elements.size());
    char* buffer = OpcUa_Null;
    if (count > 0)
    {
        buffer = static_cast<char*>(OpcUa_Memory_Alloc(count * size));
        if (!buffer)
        {
            return OpcUa_BadOutOfMemory;
        }
        // Slots that moveIntoSlot does not fill must hold a defined value, and zero bytes also
        // mean there is no memory to release in them.
        memset(buffer, 0, static_cast<size_t>(count) * size);
    }
    for (OpcUa_UInt32 j = 0; j < count; ++j)
    {
        UaVariant& element = elements[j];
        moveIntoSlot(element.m_value, type, size, buffer + static_cast<size_t>(j) * size);
        // The bytes are dropped without freeing anything: the content now belongs to the slot or
        // has already been released. Otherwise the vector's destructor would free it a second
        // time.
        element.clearBytes();
    }
    if (dimensions)
    {
        return assignRawMatrix(type, count, buffer, dimensions->length(), dimensions->rawData(), true);
    }
    return assignRawArray(type, count, buffer, true);
}

namespace
{
// The extension object that describes the type of the value: the scalar's object or the first
// element of an array or matrix.
const OpcUa_ExtensionObject* firstExtensionObject(const OpcUa_Variant& v)
{
    // The result points into the variant and is valid only as long as the variant keeps its
    // content. Null means another type, no elements or a null object pointer.
    if (v.Datatype != OpcUaType_ExtensionObject)
    {
        return OpcUa_Null;
    }
    switch (v.ArrayType)
    {
    case OpcUa_VariantArrayType_Scalar:
        return v.Value.ExtensionObject;
    case OpcUa_VariantArrayType_Array:
        // The array pointer is also the address of element 0, so that element alone decides the
        // type reported for the whole array.
        return v.Value.Array.Length > 0 ? v.Value.Array.Value.ExtensionObjectArray : OpcUa_Null;
    case OpcUa_VariantArrayType_Matrix:
        return UaVariant::matrixElementCount(v.Value.Matrix.NoOfDimensions, v.Value.Matrix.Dimensions) > 0
                   ? v.Value.Matrix.Value.ExtensionObjectArray
                   : OpcUa_Null;
    default:
        return OpcUa_Null;
    }
}
} // namespace

// For built-in types the type number is itself the identifier in namespace 0, so a Double gives
// numeric id 11. Extension objects are looked into for the structure they carry; if that cannot be
// determined, the id is null.
UaNodeId UaVariant::dataTypeId() const
{
    const OpcUa_Byte type = m_value.Datatype;
    if (type != OpcUaType_ExtensionObject)
    {
        return type == OpcUaType_Null ? UaNodeId() : UaNodeId(type, 0);
    }
    const OpcUa_ExtensionObject* object = firstExtensionObject(m_value);
    // Only a decoded object carries a description of its type. For a body that is still binary or
    // XML this returns a null id, and encodingTypeId is the query that answers.
    if (!object || object->Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject ||
        !object->Body.EncodeableObject.Type)
    {
        return UaNodeId();
    }
    const OpcUa_EncodeableType* encodeable = object->Body.EncodeableObject.Type;
    // A type without a namespace URI is taken to belong to namespace 0.
    if (!encodeable->NamespaceUri || encodeable->NamespaceUri[0] == 0)
    {
        return UaNodeId(encodeable->TypeId, 0);
    }
    // The type description names its namespace by URI, not by index. The index is therefore taken
    // from the object's own TypeId, and without one no complete id can be formed.
    if (OpcUa_ExpandedNodeId_IsNull(&object->TypeId))
    {
        return UaNodeId();
    }
    // The number comes from the type description and the index from the object: type 3002 in an
    // object whose id has index 2 gives ns=2;i=3002.
    return UaNodeId(encodeable->TypeId, object->TypeId.NodeId.NamespaceIndex);
}

// Counterpart of dataTypeId for bodies that are not decoded: the object's TypeId is returned for a
// binary or XML body. Only its NodeId part is used, so a namespace URI or server index in it is
// not passed on.
UaNodeId UaVariant::encodingTypeId() const
{
    const OpcUa_ExtensionObject* object = firstExtensionObject(m_value);
    if (object && (object->Encoding == OpcUa_ExtensionObjectEncoding_Binary ||
                   object->Encoding == OpcUa_ExtensionObjectEncoding_Xml))
    {
        return UaNodeId(object->TypeId.NodeId);
    }
    return UaNodeId();
}

// ---------------------------------------------------------------------------------- scalar setters

void UaVariant::assignBoolean(bool value)
{
    setScalar(OpcUaType_Boolean);
    m_value.Value.Boolean = value ? OpcUa_True : OpcUa_False;
}

// Any nonzero byte counts as true and is stored as OpcUa_True, so stored Booleans have a single
// form of true.
void UaVariant::assignBoolean(OpcUa_Boolean value) { assignBoolean(value != OpcUa_False); }

// In each of these setters the type given to setScalar and the union member written must belong
// together, since later reads choose the member by the type. The value is stored after setScalar,
// not before.
void UaVariant::assignSByte(OpcUa_SByte value) { setScalar(OpcUaType_SByte); m_value.Value.SByte = value; }
void UaVariant::assignByte(OpcUa_Byte value) { setScalar(OpcUaType_Byte); m_value.Value.Byte = value; }
void UaVariant::assignInt16(OpcUa_Int16 value) { setScalar(OpcUaType_Int16); m_value.Value.Int16 = value; }
void UaVariant::assignUInt16(OpcUa_UInt16 value) { setScalar(OpcUaType_UInt16); m_value.Value.UInt16 = value; }
void UaVariant::assignInt32(OpcUa_Int32 value) { setScalar(OpcUaType_Int32); m_value.Value.Int32 = value; }
void UaVariant::assignUInt32(OpcUa_UInt32 value) { setScalar(OpcUaType_UInt32); m_value.Value.UInt32 = value; }
void UaVariant::assignInt64(OpcUa_Int64 value) { setScalar(OpcUaType_Int64); m_value.Value.Int64 = value; }
void UaVariant::assignUInt64(OpcUa_UInt64 value) { setScalar(OpcUaType_UInt64); m_value.Value.UInt64 = value; }
void UaVariant::assignFloat(OpcUa_Float value) { setScalar(OpcUaType_Float); m_value.Value.Float = value; }
void UaVariant::assignDouble(OpcUa_Double value) { setScalar(OpcUaType_Double); m_value.Value.Double = value; }

void UaVariant::assignStatusCode(OpcUa_StatusCode value)
{
    setScalar(OpcUaType_StatusCode);
    m_value.Value.StatusCode = value;
}

void UaVariant::assignString(const UaString& value)
{
    setScalar(OpcUaType_String);
    // A null string gives a variant of type String with a null string in it, not a Null variant.
    copyElement(OpcUaType_String, static_cast<const OpcUa_String*>(value), &m_value.Value.String);
}

void UaVariant::assignDateTime(const UaDateTime& value)
{
    setScalar(OpcUaType_DateTime);
    m_value.Value.DateTime = static_cast<OpcUa_DateTime>(value);
}

namespace
{
// Stores an allocated deep copy of one structure as a scalar of a pointer type.
void assignPointerScalar(OpcUa_Variant& v, OpcUa_Byte type, const OpcUa_Void* source)
{
    // The variant must have been cleared by the caller, because its fields are simply overwritten.
    // The type is set only once the copy exists, so a failed allocation leaves a Null variant and
    // not a typed one with a null pointer.
    OpcUa_Void* copy = cloneElement(type, source);
    if (copy)
    {
        v.Datatype = type;
        v.Value.Guid = static_cast<OpcUa_Guid*>(copy);
    }
}
} // namespace

void UaVariant::assignGuid(const UaGuid& value)
{
    OpcUa_Variant_Clear(&m_value);
    assignPointerScalar(m_value, OpcUaType_Guid, static_cast<const OpcUa_Guid*>(value));
}

void UaVariant::assignNodeId(const UaNodeId& value)
{
    OpcUa_Variant_Clear(&m_value);
    assignPointerScalar(m_value, OpcUaType_NodeId, static_cast<const OpcUa_NodeId*>(value));
}

void UaVariant::assignExpandedNodeId(const UaExpandedNodeId& value)
{
    OpcUa_Variant_Clear(&m_value);
    assignPointerScalar(m_value, OpcUaType_ExpandedNodeId, static_cast<const OpcUa_ExpandedNodeId*>(value));
}

void UaVariant::assignQualifiedName(const UaQualifiedName& value)
{
    OpcUa_Variant_Clear(&m_value);
    assignPointerScalar(m_value, OpcUaType_QualifiedName, static_cast<const OpcUa_QualifiedName*>(value));
}

void UaVariant::assignLocalizedText(const UaLocalizedText& value)
{
    OpcUa_Variant_Clear(&m_value);
    assignPointerScalar(m_value, OpcUaType_LocalizedText, static_cast<const OpcUa_LocalizedText*>(value));
}

void UaVariant::assignByteString(UaByteString& value, bool takeOver)
{
    if (!takeOver)
    {
        // The cast to const selects the copying overload and leaves the caller's byte string
        // unchanged.
        assignByteString(static_cast<const UaByteString&>(value));
        return;
    }
    setScalar(OpcUaType_ByteString);
    // The structure is copied with its data pointer, so for a moment both objects refer to the
    // same bytes. forgetContent then makes the source give them up, which leaves one owner.
    m_value.Value.ByteString = *static_cast<const OpcUa_ByteString*>(value);
    value.forgetContent();
}

void UaVariant::assignByteString(const UaByteString& value)
{
    setScalar(OpcUaType_ByteString);
    if (!copyByteString(*static_cast<const OpcUa_ByteString*>(value), m_value.Value.ByteString))
    {
        // Without this, a failed copy would look like a valid ByteString variant with a null
        // value.
        clearBytes();
    }
}

void UaVariant::assignXmlElement(UaByteString& value, bool takeOver)
{
    // XmlElement and ByteString share one layout, so the byte string setter does the work and only
    // the type number is changed. The test is needed because a failed copy leaves the variant
    // Null, and it must stay so.
    assignByteString(value, takeOver);
    if (m_value.Datatype == OpcUaType_ByteString)
    {
        m_value.Datatype = OpcUaType_XmlElement;
    }
}

void UaVariant::assignXmlElement(const UaString& value)
{
    setScalar(OpcUaType_XmlElement);
    const OpcUa_String* text = value;
    // This byte string only borrows the text's memory and is never cleared. The const is cast away
    // to fit the field type; copyByteString just reads through it.
    OpcUa_ByteString bytes;
    bytes.Length = static_cast<OpcUa_Int32>(textSize(*text));
    bytes.Data = reinterpret_cast<OpcUa_Byte*>(const_cast<char*>(rawText(*text)));
    if (!copyByteString(bytes, m_value.Value.XmlElement))
    {
        clearBytes();
    }
}

void UaVariant::assignDataValue(UaDataValue& value, bool takeOver)
{
    if (!takeOver)
    {
        assignDataValue(static_cast<const UaDataValue&>(value));
        return;
    }
    OpcUa_Variant_Clear(&m_value);
    OpcUa_DataValue* moved = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue)));
    if (!moved)
    {
        return;
    }
    // The content can be moved only if no other handle shares it. On refusal just the raw block is
    // freed, with no clear, since nothing was placed in it.
    if (!value.releaseRaw(*moved))
    {
        // Shared with another handle: copy instead.
        OpcUa_Memory_Free(moved);
        assignDataValue(static_cast<const UaDataValue&>(value));
        return;
    }
    // The type is set last, so every earlier exit leaves a Null variant or the result of the
    // copying overload.
    m_value.Datatype = OpcUaType_DataValue;
    m_value.Value.DataValue = moved;
}

void UaVariant::assignDataValue(const UaDataValue& value)
{
    OpcUa_Variant_Clear(&m_value);
    OpcUa_DataValue* copy = value.clone();
    if (copy)
    {
        m_value.Datatype = OpcUaType_DataValue;
        m_value.Value.DataValue = copy;
    }
}

// ---------------------------------------------------------------------------------- arrays and matrices

OpcUa_StatusCode UaVariant::assignRawArray(OpcUa_BuiltInType type, OpcUa_UInt32 count, OpcUa_Void* elements,
                                           bool takeOver)
{
    // Bad arguments are refused before anything changes: the variant keeps its old value and the
    // elements are not touched. The count limit keeps the later cast to the signed Length from
    // turning negative.
    if (type < OpcUaType_Boolean || type > OpcUaType_Variant || count > 0x7FFFFFFFu || (count > 0 && !elements))
    {
        return BadInvalidArgument;
    }
    OpcUa_Void* buffer = OpcUa_Null;
    if (count > 0)
    {
        // The copy is made before the old content is cleared, so without takeOver the elements may
        // come from this same variant. With takeOver the block must come from OpcUa_Memory_Alloc,
        // because clearing the variant will release it.
        buffer = takeOver ? elements : copyElementBuffer(type, elements, static_cast<OpcUa_Int32>(count));
        if (!buffer)
        {
            OpcUa_Variant_Clear(&m_value);
            return BadOutOfMemory;
        }
    }
    else if (takeOver && elements)
    {
        // Ownership was handed over even though there are no elements, so the block is released
        // here. The array then has length 0 and a null pointer.
        OpcUa_Memory_Free(elements);
    }
    OpcUa_Variant_Clear(&m_value);
    m_value.Datatype = static_cast<OpcUa_Byte>(type);
    m_value.ArrayType = OpcUa_VariantArrayType_Array;
    m_value.Value.Array.Length = static_cast<OpcUa_Int32>(count);
    m_value.Value.Array.Value.Array = buffer;
    return Good;
}

OpcUa_StatusCode UaVariant::assignRawMatrix(OpcUa_BuiltInType type, OpcUa_UInt32 count, OpcUa_Void* elements,
                                            OpcUa_UInt32 noOfDimensions, const OpcUa_Int32* dimensions, bool takeOver)
{
    // The limit on dimensions keeps the byte size within 32 bits: 0x3FFFFFFF entries of 4 bytes
    // make 4294967292.
    if (type < OpcUaType_Boolean || type > OpcUaType_Variant || noOfDimensions > 0x3FFFFFFFu ||
        (count > 0 && !elements))
    {
        return BadInvalidArgument;
    }
    // Runs before the variant is changed, so a mismatch leaves the old value in place. A good
    // result also proves that the count fits an Int32, which the cast for copyElementBuffer relies
    // on.
    const OpcUa_StatusCode status = checkMatrixDimensions(count, dimensions, noOfDimensions);
    if (!isGood(status))
    {
        return status;
    }
    OpcUa_Int32* lengths = OpcUa_Null;
    if (noOfDimensions > 0)
    {
        lengths = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(noOfDimensions * sizeof(OpcUa_Int32)));
        if (!lengths)
        {
            OpcUa_Variant_Clear(&m_value);
            return BadOutOfMemory;
        }
        // The dimensions are copied even with takeOver, which concerns the elements only; the
        // caller keeps its own array. The copy precedes the clear, so they may be read from this
        // variant.
        memcpy(lengths, dimensions, noOfDimensions * sizeof(OpcUa_Int32));
    }
    OpcUa_Void* buffer = OpcUa_Null;
    if (count > 0)
    {
        buffer = takeOver ? elements : copyElementBuffer(type, elements, static_cast<OpcUa_Int32>(count));
        if (!buffer)
        {
            // The dimensions are not yet part of the variant, so clearing it would not release
            // them. They exist at this point, since a positive count passes the check only with at
            // least one dimension.
            OpcUa_Memory_Free(lengths);
            OpcUa_Variant_Clear(&m_value);
            return BadOutOfMemory;
        }
    }
    else if (takeOver && elements)
    {
        OpcUa_Memory_Free(elements);
    }
    OpcUa_Variant_Clear(&m_value);
    m_value.Datatype = static_cast<OpcUa_Byte>(type);
    m_value.ArrayType = OpcUa_VariantArrayType_Matrix;
    m_value.Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(noOfDimensions);
    m_value.Value.Matrix.Dimensions = lengths;
    m_value.Value.Matrix.Value.Array = buffer;
    return Good;
}

void UaVariant::assignByteArray(UaByteBuffer& value, bool takeOver)
{
    if (!takeOver)
    {
        assignByteArray(static_cast<const UaByteBuffer&>(value));
        return;
    }
    const OpcUa_Int32 size = value.size();
    // The buffer gives up its block only when it has bytes to give. If that fails, the variant
    // becomes Null; an empty buffer instead becomes an array of length 0.
    OpcUa_Void* bytes = size > 0 ? value.releaseRaw() : OpcUa_Null;
    if (size > 0 && !bytes)
    {
        OpcUa_Variant_Clear(&m_value);
        return;
    }
    assignRawArray(OpcUaType_Byte, size > 0 ? static_cast<OpcUa_UInt32>(size) : 0, bytes, true);
}

void UaVariant::assignByteArray(const UaByteBuffer& value)
{
    const OpcUa_Int32 size = value.size();
    // The const is cast away only because assignRawArray takes a writable pointer for its takeOver
    // mode; with false it just reads the bytes.
    assignRawArray(OpcUaType_Byte, size > 0 ? static_cast<OpcUa_UInt32>(size) : 0,
                   const_cast<OpcUa_Byte*>(reinterpret_cast<const OpcUa_Byte*>(value.data())), false);
}

// ---------------------------------------------------------------------------------- default values

UaVariant UaVariant::defaultValue(OpcUa_BuiltInType type, OpcUa_Int32 valueRank)
{
    UaVariant result;
    if (type <= OpcUaType_Null || type > OpcUaType_DiagnosticInfo)
    {
        return result;
    }
    OpcUa_Variant& v = result.m_value;
    // Ranks 0 and 1 both give an empty array: the length stays 0 and the element pointer null from
    // the fresh variant. Negative ranks fall through to the scalar defaults at the end.
    if (valueRank == 0 || valueRank == 1)
    {
        v.Datatype = static_cast<OpcUa_Byte>(type);
        v.ArrayType = OpcUa_VariantArrayType_Array;
        return result;
    }
    if (valueRank >= 2)
    {
        // The limit bounds the allocation that a rank supplied from elsewhere can cause; above it
        // the result is a Null variant.
        if (valueRank > MaxDefaultValueRank)
        {
            return result;
        }
        OpcUa_Int32* lengths = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(valueRank * sizeof(OpcUa_Int32)));
        if (lengths)
        {
            // Each dimension is 0, so the matrix has no elements and needs no buffer. Rank 3
            // allocates 12 bytes for {0, 0, 0}, the all-zero form that checkMatrixDimensions
            // accepts.
            memset(lengths, 0, valueRank * sizeof(OpcUa_Int32));
            v.Datatype = static_cast<OpcUa_Byte>(type);
            v.ArrayType = OpcUa_VariantArrayType_Matrix;
            v.Value.Matrix.NoOfDimensions = valueRank;
            v.Value.Matrix.Dimensions = lengths;
        }
        return result;
    }
    switch (type)
    {
    case OpcUaType_String:
        v.Datatype = OpcUaType_String;
        // The default is an empty string, not a null one, so the structure has to be filled in and
        // not left zero.
        OpcUa_String_AttachCopy(&v.Value.String, "");
        break;
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        v.Datatype = static_cast<OpcUa_Byte>(type);
        // Unlike the string case, the default here is the null byte string with length -1; the
        // zero bytes of the fresh variant would mean an empty one.
        OpcUa_ByteString_Initialize(&v.Value.ByteString);
        break;
    case OpcUaType_Variant:
    case OpcUaType_DiagnosticInfo:
        // As scalars these two types give a Null variant, although the array and matrix branches
        // above accept them.
        break;
    default:
        if (isPointerScalarType(static_cast<OpcUa_Byte>(type)))
        {
            // The type is set only after the allocation succeeds, so a failure returns a Null
            // variant, as in assignPointerScalar.
            v.Value.Guid = static_cast<OpcUa_Guid*>(newInitializedElement(static_cast<OpcUa_Byte>(type)));
            if (v.Value.Guid)
            {
                v.Datatype = static_cast<OpcUa_Byte>(type);
            }
        }
        else
        {
            // Numbers, Boolean, DateTime and StatusCode: all value bytes zero.
            v.Datatype = static_cast<OpcUa_Byte>(type);
        }
        break;
    }
    return result;
}
