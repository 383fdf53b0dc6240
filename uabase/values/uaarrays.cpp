// Typed arrays: the shared implementation and the arrays of built-in element types.
#include <string.h>

#include <opcua_memory.h>
#include <uabase/uavariant.h>
#include "uaarrays_p.h"

using namespace UaArrayDetail;

namespace
{
// Byte size of `count` elements; false when it does not fit the allocator's 32-bit size.
bool bufferSize(const UaArrayElementType& type, OpcUa_UInt32 count, OpcUa_UInt32& bytes)
{
    // Widened before the multiplication. 200,000,000 elements of 24 bytes make 4,800,000,000,
    // which is refused; in 32 bits it would wrap to 505,032,704 and pass as a much too small
    // block.
    const OpcUa_UInt64 total = static_cast<OpcUa_UInt64>(type.size) * count;
    if (total > 0xFFFFFFFFu)
    {
        return false;
    }
    bytes = static_cast<OpcUa_UInt32>(total);
    return true;
}

char* elementAt(OpcUa_Void* elements, const UaArrayElementType& type, OpcUa_UInt32 index)
{
    // Element 3 of a 16-byte type starts at offset 48. The index is not checked here, so callers
    // must keep it inside the buffer.
    return static_cast<char*>(elements) + static_cast<size_t>(index) * type.size;
}

const char* elementAt(const OpcUa_Void* elements, const UaArrayElementType& type, OpcUa_UInt32 index)
{
    return static_cast<const char*>(elements) + static_cast<size_t>(index) * type.size;
}

bool plainEqual(OpcUa_Byte builtInType, const char* a, const char* b, OpcUa_UInt32 size)
{
    switch (builtInType)
    {
    // Floating-point values are compared as numbers, not bytes: 0.0 equals -0.0, and a NaN equals
    // nothing, so an array that holds one is not even equal to itself.
    case OpcUaType_Float:
        return *reinterpret_cast<const OpcUa_Float*>(a) == *reinterpret_cast<const OpcUa_Float*>(b);
    case OpcUaType_Double:
        return *reinterpret_cast<const OpcUa_Double*>(a) == *reinterpret_cast<const OpcUa_Double*>(b);
    default:
        // Integers, Booleans, DateTime, Guid and StatusCode: equal values have equal bytes.
        return memcmp(a, b, size) == 0;
    }
}
} // namespace

// ---------------------------------------------------------------------------------- element operations

void UaArrayCore::initializeElements(const UaArrayElementType& type, OpcUa_Void* elements, OpcUa_UInt32 count)
{
    // Works on raw memory and does not release earlier content, so elements in use must go through
    // clearElements first.
    if (!elements || count == 0)
    {
        return;
    }
    // A structure with its own Initialize may need more than zeros, so it sets up each element
    // itself.
    if (type.structure && type.structure->Initialize)
    {
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            type.structure->Initialize(elementAt(elements, type, i));
        }
        return;
    }
    // For plain types and for structures without Initialize, zeros are the whole initial state.
    // The other built-in types also get the stack's own initializer below.
    memset(elements, 0, static_cast<size_t>(count) * type.size);
    if (!isPlain(type) && !type.structure)
    {
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            OpcUa_BuiltInType_InitializeElement(static_cast<OpcUa_BuiltInType>(type.builtInType),
                                                elementAt(elements, type, i));
        }
    }
}

void UaArrayCore::clearElements(const UaArrayElementType& type, OpcUa_Void* elements, OpcUa_UInt32 count)
{
    // Plain elements own no memory, so there is nothing to release. The buffer itself is left
    // alone here; freeing it is up to the caller.
    if (!elements || isPlain(type))
    {
        return;
    }
    if (type.structure)
    {
        // A structure type without Clear is passed over, and its elements keep their content.
        if (type.structure->Clear)
        {
            for (OpcUa_UInt32 i = 0; i < count; ++i)
            {
                type.structure->Clear(elementAt(elements, type, i));
            }
        }
        return;
    }
    // Strings are cleared directly and skip the switch by type that the generic call has to make
    // for each element.
    if (type.builtInType == OpcUaType_String)
    {
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            OpcUa_String_Clear(reinterpret_cast<OpcUa_String*>(elementAt(elements, type, i)));
        }
        return;
    }
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        OpcUa_BuiltInType_ClearElement(static_cast<OpcUa_BuiltInType>(type.builtInType), elementAt(elements, type, i));
    }
}

// The target must already be initialized, since for strings its old content is cleared. Types that
// own memory are copied deeply, so source and target can be cleared independently.
OpcUa_StatusCode UaArrayCore::copyElement(const UaArrayElementType& type, const OpcUa_Void* source, OpcUa_Void* target)
{
    if (isPlain(type))
    {
        memcpy(target, source, type.size);
        return OpcUa_Good;
    }
    if (type.structure)
    {
        // Without CopyTo there is no deep copy, and a bytewise one would leave two owners of the
        // same memory; the status makes copyFrom drop its whole buffer.
        return type.structure->CopyTo ? type.structure->CopyTo(source, target) : OpcUa_BadNotSupported;
    }
    if (type.builtInType == OpcUaType_String)
    {
        const OpcUa_String* text = static_cast<const OpcUa_String*>(source);
        // A null source makes the target null too, which keeps null apart from an empty text.
        if (OpcUa_String_IsNull(text))
        {
            OpcUa_String_Clear(static_cast<OpcUa_String*>(target));
            return OpcUa_Good;
        }
        return OpcUa_String_StrnCpy(static_cast<OpcUa_String*>(target), text, OPCUA_STRING_LENDONTCARE);
    }
    return OpcUa_BuiltInType_CopyElement(static_cast<OpcUa_BuiltInType>(type.builtInType), source, target);
}

// ---------------------------------------------------------------------------------- buffer operations

void UaArrayCore::removeAll(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data)
{
    // The elements are cleared before their block is freed, because the pointers to what they own
    // lie inside it.
    if (data)
    {
        clearElements(type, data, count);
        OpcUa_Memory_Free(data);
    }
    // Both references are reset, so a repeated call does nothing and the caller never keeps a
    // pointer to the freed block.
    data = OpcUa_Null;
    count = 0;
}

OpcUa_StatusCode UaArrayCore::allocate(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data,
                                       OpcUa_UInt32 newCount)
{
    // The old content goes first, so after a failure the array is empty and not unchanged, in
    // contrast to setLength.
    removeAll(type, count, data);
    if (newCount == 0)
    {
        return OpcUa_Good;
    }
    OpcUa_UInt32 bytes = 0;
    // A size beyond 32 bits and a refused allocation end the same way, as OpcUa_BadOutOfMemory.
    OpcUa_Void* buffer = bufferSize(type, newCount, bytes) ? OpcUa_Memory_Alloc(bytes) : OpcUa_Null;
    if (!buffer)
    {
        return OpcUa_BadOutOfMemory;
    }
    // The elements are valid before count and data announce them, so a later removeAll can clear
    // them.
    initializeElements(type, buffer, newCount);
    data = buffer;
    count = newCount;
    return OpcUa_Good;
}

// Keeps the elements that fit. From 3 to 5, elements 0 to 2 stay and 3 and 4 are initialized; from
// 5 to 2, elements 2 to 4 are cleared. When growing fails, the array stays as it was.
OpcUa_StatusCode UaArrayCore::setLength(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data,
                                        OpcUa_UInt32 newCount)
{
    if (!data)
    {
        count = 0; // a count without a buffer holds nothing
    }
    if (newCount == count)
    {
        return OpcUa_Good;
    }
    if (newCount == 0)
    {
        removeAll(type, count, data);
        return OpcUa_Good;
    }
    OpcUa_UInt32 bytes = 0;
    if (newCount < count)
    {
        // The tail is cleared while it still belongs to the block; after the reallocation it could
        // no longer be reached and what it owns would leak.
        clearElements(type, elementAt(data, type, newCount), count - newCount);
        // The result needs no check: fewer elements than the present count fit if the present ones
        // did.
        bufferSize(type, newCount, bytes);
        OpcUa_Void* smaller = OpcUa_Memory_ReAlloc(data, bytes);
        if (smaller)
        {
            data = smaller;
        }
        // Without memory the larger block stays in use; its tail is cleared.
        count = newCount;
        return OpcUa_Good;
    }
    if (!bufferSize(type, newCount, bytes))
    {
        return OpcUa_BadOutOfMemory;
    }
    // Kept apart from data, because a failed reallocation leaves the old block valid and data must
    // go on pointing to it. The block may move, so elements must not hold pointers into
    // themselves.
    OpcUa_Void* larger = OpcUa_Memory_ReAlloc(data, bytes);
    if (!larger)
    {
        return OpcUa_BadOutOfMemory;
    }
    // Starts at the old count, so the elements that were kept are not overwritten.
    initializeElements(type, elementAt(larger, type, count), newCount - count);
    data = larger;
    count = newCount;
    return OpcUa_Good;
}

OpcUa_StatusCode UaArrayCore::copyFrom(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data,
                                       OpcUa_UInt32 sourceCount, const OpcUa_Void* source)
{
    // A null source counts as empty whatever sourceCount says.
    if (sourceCount == 0 || !source)
    {
        removeAll(type, count, data);
        return OpcUa_Good;
    }
    // The copy is made before the old buffer goes: the source may lie inside it.
    OpcUa_UInt32 bytes = 0;
    OpcUa_Void* buffer = bufferSize(type, sourceCount, bytes) ? OpcUa_Memory_Alloc(bytes) : OpcUa_Null;
    if (!buffer)
    {
        // On failure the array ends up empty; a caller that wants to keep its old content has to
        // copy into separate variables, as builtInFromVariant does.
        removeAll(type, count, data);
        return OpcUa_BadOutOfMemory;
    }
    if (isPlain(type))
    {
        // Plain elements need no initialization, since the one memcpy fills the whole buffer.
        memcpy(buffer, source, bytes);
    }
    else
    {
        // The whole buffer is initialized before the first copy. If element 2 of 5 fails, the
        // clean-up can then clear all 5, including those not reached.
        initializeElements(type, buffer, sourceCount);
        for (OpcUa_UInt32 i = 0; i < sourceCount; ++i)
        {
            const OpcUa_StatusCode status = copyElement(type, elementAt(source, type, i), elementAt(buffer, type, i));
            if (!isGood(status))
            {
                // A partial copy would pass for the whole: drop it.
                clearElements(type, buffer, sourceCount);
                OpcUa_Memory_Free(buffer);
                removeAll(type, count, data);
                return status;
            }
        }
    }
    removeAll(type, count, data);
    data = buffer;
    count = sourceCount;
    return OpcUa_Good;
}

bool UaArrayCore::isEqual(const UaArrayElementType& type, OpcUa_UInt32 countA, const OpcUa_Void* a,
                          OpcUa_UInt32 countB, const OpcUa_Void* b)
{
    // An array without a buffer counts as empty, so a null pointer equals an array of length 0 and
    // is not dereferenced in the loop.
    if (!a)
    {
        countA = 0;
    }
    if (!b)
    {
        countB = 0;
    }
    if (countA != countB)
    {
        return false;
    }
    for (OpcUa_UInt32 i = 0; i < countA; ++i)
    {
        const char* x = elementAt(a, type, i);
        const char* y = elementAt(b, type, i);
        bool equal;
        if (isPlain(type))
        {
            equal = plainEqual(type.builtInType, x, y, type.size);
        }
        else if (type.structure)
        {
            // Without Compare equality cannot be shown, so such elements count as different, even
            // when both are the same element.
            equal = type.structure->Compare && type.structure->Compare(x, y) == 0;
        }
        else if (type.builtInType == OpcUaType_String)
        {
            // The last argument keeps the comparison case-sensitive.
            equal = OpcUa_String_StrnCmp(reinterpret_cast<const OpcUa_String*>(x),
                                         reinterpret_cast<const OpcUa_String*>(y), OPCUA_STRING_LENDONTCARE,
                                         OpcUa_False) == 0;
        }
        else
        {
            equal = OpcUa_BuiltInType_CompareElement(static_cast<OpcUa_BuiltInType>(type.builtInType), x, y) == 0;
        }
        if (!equal)
        {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------- the built-in arrays

namespace
{
// The null structure pointer sends these types into the built-in branches of UaArrayCore. T and
// typeId must belong together: the size sets the distance between elements, the id decides how
// they are copied and cleared.
#define UA_BUILTIN_ELEMENT(Var, T, typeId) const UaArrayElementType Var = {sizeof(T), typeId, OpcUa_Null};
UA_BUILTIN_ELEMENT(BooleanElement, OpcUa_Boolean, OpcUaType_Boolean)
UA_BUILTIN_ELEMENT(SByteElement, OpcUa_SByte, OpcUaType_SByte)
UA_BUILTIN_ELEMENT(Int16Element, OpcUa_Int16, OpcUaType_Int16)
UA_BUILTIN_ELEMENT(UInt16Element, OpcUa_UInt16, OpcUaType_UInt16)
UA_BUILTIN_ELEMENT(Int32Element, OpcUa_Int32, OpcUaType_Int32)
UA_BUILTIN_ELEMENT(UInt32Element, OpcUa_UInt32, OpcUaType_UInt32)
UA_BUILTIN_ELEMENT(Int64Element, OpcUa_Int64, OpcUaType_Int64)
UA_BUILTIN_ELEMENT(UInt64Element, OpcUa_UInt64, OpcUaType_UInt64)
UA_BUILTIN_ELEMENT(FloatElement, OpcUa_Float, OpcUaType_Float)
UA_BUILTIN_ELEMENT(DoubleElement, OpcUa_Double, OpcUaType_Double)
UA_BUILTIN_ELEMENT(DateTimeElement, OpcUa_DateTime, OpcUaType_DateTime)
UA_BUILTIN_ELEMENT(GuidElement, OpcUa_Guid, OpcUaType_Guid)
UA_BUILTIN_ELEMENT(StatusCodeElement, OpcUa_StatusCode, OpcUaType_StatusCode)
UA_BUILTIN_ELEMENT(StringElement, OpcUa_String, OpcUaType_String)
UA_BUILTIN_ELEMENT(ByteStringElement, OpcUa_ByteString, OpcUaType_ByteString)
UA_BUILTIN_ELEMENT(NodeIdElement, OpcUa_NodeId, OpcUaType_NodeId)
UA_BUILTIN_ELEMENT(ExpandedNodeIdElement, OpcUa_ExpandedNodeId, OpcUaType_ExpandedNodeId)
UA_BUILTIN_ELEMENT(QualifiedNameElement, OpcUa_QualifiedName, OpcUaType_QualifiedName)
UA_BUILTIN_ELEMENT(LocalizedTextElement, OpcUa_LocalizedText, OpcUaType_LocalizedText)
UA_BUILTIN_ELEMENT(ExtensionObjectElement, OpcUa_ExtensionObject, OpcUaType_ExtensionObject)
UA_BUILTIN_ELEMENT(VariantElement, OpcUa_Variant, OpcUaType_Variant)
UA_BUILTIN_ELEMENT(DataValueElement, OpcUa_DataValue, OpcUaType_DataValue)
#undef UA_BUILTIN_ELEMENT
} // namespace

// Class, element type and descriptor must agree on each line. The core sees only untyped pointers,
// so the compiler cannot notice a descriptor of another type.
UA_TYPED_ARRAY_IMPLEMENT(UaBooleanArray, OpcUa_Boolean, BooleanElement)
UA_TYPED_ARRAY_IMPLEMENT(UaSByteArray, OpcUa_SByte, SByteElement)
UA_TYPED_ARRAY_IMPLEMENT(UaInt16Array, OpcUa_Int16, Int16Element)
UA_TYPED_ARRAY_IMPLEMENT(UaUInt16Array, OpcUa_UInt16, UInt16Element)
UA_TYPED_ARRAY_IMPLEMENT(UaInt32Array, OpcUa_Int32, Int32Element)
UA_TYPED_ARRAY_IMPLEMENT(UaUInt32Array, OpcUa_UInt32, UInt32Element)
UA_TYPED_ARRAY_IMPLEMENT(UaInt64Array, OpcUa_Int64, Int64Element)
UA_TYPED_ARRAY_IMPLEMENT(UaUInt64Array, OpcUa_UInt64, UInt64Element)
UA_TYPED_ARRAY_IMPLEMENT(UaFloatArray, OpcUa_Float, FloatElement)
UA_TYPED_ARRAY_IMPLEMENT(UaDoubleArray, OpcUa_Double, DoubleElement)
UA_TYPED_ARRAY_IMPLEMENT(UaDateTimeArray, OpcUa_DateTime, DateTimeElement)
UA_TYPED_ARRAY_IMPLEMENT(UaGuidArray, OpcUa_Guid, GuidElement)
UA_TYPED_ARRAY_IMPLEMENT(UaStatusCodeArray, OpcUa_StatusCode, StatusCodeElement)
UA_TYPED_ARRAY_IMPLEMENT(UaStringArray, OpcUa_String, StringElement)
UA_TYPED_ARRAY_IMPLEMENT(UaByteStringArray, OpcUa_ByteString, ByteStringElement)
UA_TYPED_ARRAY_IMPLEMENT(UaNodeIdArray, OpcUa_NodeId, NodeIdElement)
UA_TYPED_ARRAY_IMPLEMENT(UaExpandedNodeIdArray, OpcUa_ExpandedNodeId, ExpandedNodeIdElement)
UA_TYPED_ARRAY_IMPLEMENT(UaQualifiedNameArray, OpcUa_QualifiedName, QualifiedNameElement)
UA_TYPED_ARRAY_IMPLEMENT(UaLocalizedTextArray, OpcUa_LocalizedText, LocalizedTextElement)
UA_TYPED_ARRAY_IMPLEMENT(UaExtensionObjectArray, OpcUa_ExtensionObject, ExtensionObjectElement)
UA_TYPED_ARRAY_IMPLEMENT(UaVariantArray, OpcUa_Variant, VariantElement)
UA_TYPED_ARRAY_IMPLEMENT(UaDataValues, OpcUa_DataValue, DataValueElement)

// ---------------------------------------------------------------------------------- to and from variants

namespace
{
// A one-dimensional variant array of the element type into the array (see copyFromVariant).
OpcUa_StatusCode builtInFromVariant(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data,
                                    const OpcUa_Variant& source, bool takeOver)
{
    // A refused or failed conversion leaves the array as it was.
    if (source.Datatype != type.builtInType || source.ArrayType != OpcUa_VariantArrayType_Array)
    {
        // Scalars, matrices and arrays of another type are refused; no values are converted.
        return OpcUa_BadTypeMismatch;
    }
    const OpcUa_Int32 length = source.Value.Array.Length;
    // A length of 0 or below, such as -1, counts as an empty array.
    const OpcUa_UInt32 sourceCount = length > 0 ? static_cast<OpcUa_UInt32>(length) : 0;
    OpcUa_Void* buffer = source.Value.Array.Value.Array;
    if (sourceCount > 0 && !buffer)
    {
        // Elements counted but none there: not an array that can be read.
        return OpcUa_BadTypeMismatch;
    }
    if (!takeOver)
    {
        // copyFrom empties its target when it fails, so the copy goes into locals and the array is
        // touched only after success.
        OpcUa_UInt32 copyCount = 0;
        OpcUa_Void* copy = OpcUa_Null;
        const OpcUa_StatusCode status = UaArrayCore::copyFrom(type, copyCount, copy, sourceCount, buffer);
        if (!isGood(status))
        {
            return status;
        }
        // The copy is complete by now, so it does no harm if the variant pointed at the array's
        // own buffer.
        UaArrayCore::removeAll(type, count, data);
        data = copy;
        count = copyCount;
        return OpcUa_Good;
    }
    // The array already owns this block. Without this case removeAll would free it just before it
    // is taken over.
    if (buffer && buffer == data)
    {
        count = sourceCount;
        return OpcUa_Good;
    }
    // From here on the array owns the variant's block. source is const and still points to it, so
    // the caller must drop that pointer without clearing it, or the block would be freed twice.
    UaArrayCore::removeAll(type, count, data);
    // Without a buffer sourceCount is 0, as checked above, and the array stays empty.
    if (buffer)
    {
        data = buffer;
        count = sourceCount;
    }
    return OpcUa_Good;
}

// A new buffer holding copies of the elements, or null (count 0 or no memory: `status` tells).
OpcUa_Void* copiedBuffer(const UaArrayElementType& type, OpcUa_UInt32 count, const OpcUa_Void* data,
                         OpcUa_StatusCode& status)
{
    OpcUa_UInt32 copyCount = 0;
    OpcUa_Void* copy = OpcUa_Null;
    // copyFrom starts from an empty pair of locals, so nothing is released and the caller's
    // elements are only read.
    status = UaArrayCore::copyFrom(type, copyCount, copy, count, data);
    return copy;
}

// Clears the target and makes it a one-dimensional array of the buffer (taken over).
OpcUa_StatusCode setVariantArray(OpcUa_Variant& target, OpcUa_Byte builtInType, OpcUa_UInt32 count, OpcUa_Void* buffer)
{
    // The target must hold a valid variant, since its old content is released here. The buffer
    // must not be part of that content.
    OpcUa_Variant_Clear(&target);
    target.Datatype = builtInType;
    target.ArrayType = OpcUa_VariantArrayType_Array;
    // Length and pointer stay consistent: no buffer means length 0. The length is signed, so
    // callers refuse counts above 0x7FFFFFFF before they get here.
    target.Value.Array.Length = static_cast<OpcUa_Int32>(buffer ? count : 0);
    target.Value.Array.Value.Array = buffer;
    return OpcUa_Good;
}
} // namespace

// The core changes an untyped pointer by reference, which cannot bind to the typed m_data. A local
// carries it in and is written back on failure as well, when it is unchanged.
#define UA_BUILTIN_FROM_VARIANT(Name, T, elementType)                                                  \
    OpcUa_StatusCode Name::copyFromVariant(const OpcUa_Variant& source, OpcUa_Boolean takeOver)        \
    {                                                                                                  \
        OpcUa_Void* data = m_data;                                                                     \
        const OpcUa_StatusCode status =                                                                \
            builtInFromVariant(elementType, m_noOfElements, data, source, takeOver != OpcUa_False);    \
        m_data = static_cast<T*>(data);                                                                \
        return status;                                                                                 \
    }                                                                                                  \
    OpcUa_StatusCode Name::copyFromVariant(const OpcUa_Variant& source) { return copyFromVariant(source, OpcUa_False); } \
    OpcUa_StatusCode Name::copyFromVariant(const UaVariant& source)                                    \
    {                                                                                                  \
        return copyFromVariant(*static_cast<const OpcUa_Variant*>(source), OpcUa_False);               \
    }

UA_BUILTIN_FROM_VARIANT(UaByteStringArray, OpcUa_ByteString, ByteStringElement)
UA_BUILTIN_FROM_VARIANT(UaDateTimeArray, OpcUa_DateTime, DateTimeElement)
UA_BUILTIN_FROM_VARIANT(UaNodeIdArray, OpcUa_NodeId, NodeIdElement)

OpcUa_StatusCode UaNodeIdArray::copyToVariant(OpcUa_Variant& target) const
{
    // 0x7FFFFFFF is 2,147,483,647, the largest length the signed field can hold. The target is
    // cleared on failure, so it does not keep a value that could pass for the result.
    if (m_noOfElements > 0x7FFFFFFFu)
    {
        OpcUa_Variant_Clear(&target);
        return OpcUa_BadOutOfRange;
    }
    OpcUa_StatusCode status = OpcUa_Good;
    // The copy exists before setVariantArray clears the target, and this array keeps its own
    // elements.
    OpcUa_Void* copy = copiedBuffer(NodeIdElement, m_noOfElements, m_data, status);
    if (!isGood(status))
    {
        OpcUa_Variant_Clear(&target);
        return status;
    }
    return setVariantArray(target, OpcUaType_NodeId, m_noOfElements, copy);
}

OpcUa_StatusCode UaUInt32Array::copyToVariant(OpcUa_Variant& target, OpcUa_Boolean takeOver)
{
    // Checked before anything is released, so on this failure the array keeps its elements even
    // with takeOver.
    if (m_noOfElements > 0x7FFFFFFFu)
    {
        OpcUa_Variant_Clear(&target);
        return OpcUa_BadOutOfRange;
    }
    if (takeOver)
    {
        // Read before releaseRaw, which gives up the content this count describes.
        const OpcUa_UInt32 count = m_noOfElements;
        OpcUa_UInt32* buffer = releaseRaw();
        if (count == 0)
        {
            // An empty variant array goes with a null pointer.
            OpcUa_Memory_Free(buffer);
            buffer = OpcUa_Null;
        }
        // The buffer is handed over without a copy, so from now on clearing the variant frees it.
        return setVariantArray(target, OpcUaType_UInt32, count, buffer);
    }
    OpcUa_StatusCode status = OpcUa_Good;
    // Without takeOver the variant gets its own copy, and the two can be changed and cleared
    // independently.
    OpcUa_Void* copy = copiedBuffer(UInt32Element, m_noOfElements, m_data, status);
    if (!isGood(status))
    {
        OpcUa_Variant_Clear(&target);
        return status;
    }
    return setVariantArray(target, OpcUaType_UInt32, m_noOfElements, copy);
}
