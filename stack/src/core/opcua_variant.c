/* Variant, DataValue and the per-element helpers of the built-in types. */
#include <math.h>
#include <string.h>

#include "opcua_memory.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "core/opcua_core_internal.h"

/* ---------------------------------------------------------------- element helpers */

static const OpcUa_UInt32 s_elementSizes[26] =
{
    0,                              /* Null */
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
    sizeof(OpcUa_DiagnosticInfo)
};

/* Entry i of the size table belongs to the type numbered i, so the table and the enum must stay in
   the same order. A result of 0 means Null or an unknown type, and the callers in this unit rely
   on 0 to refuse or skip such types. */
OpcUa_UInt32 OpcUa_BuiltInType_GetSize(OpcUa_BuiltInType eType)
{
    /* The unsigned cast folds negative values into the upper bound check: -1 becomes 4294967295,
       fails the test and yields 0, just as 26 does. */
    return ((unsigned)eType < 26u) ? s_elementSizes[eType] : 0u;
}

/* Types whose elements hold no pointers: copied and cleared as plain bytes. */
static inline int opcua_is_flat_type(unsigned t)
{
    /* The range test relies on the numbers 1 (Boolean) to 11 (Double) being contiguous. String is
       12, so DateTime, Guid and StatusCode have to be named one by one. Null is not flat. A type
       that gains a pointer must leave this list, or its elements would be copied shallowly and
       never released. */
    return (t >= OpcUaType_Boolean && t <= OpcUaType_Double) || t == OpcUaType_DateTime ||
           t == OpcUaType_Guid || t == OpcUaType_StatusCode;
}

/* Prepares raw memory as an empty element. Whatever the element held before is overwritten, not
   released, so a live element must go through OpcUa_BuiltInType_ClearElement first. */
OpcUa_Void OpcUa_BuiltInType_InitializeElement(OpcUa_BuiltInType eType, OpcUa_Void* pElement)
{
    OpcUa_UInt32 size = OpcUa_BuiltInType_GetSize(eType);
    if (pElement == OpcUa_Null || size == 0)
    {
        return;
    }
    memset(pElement, 0, size);
    /* All-zero bytes would read as an empty byte string of length 0; a length of -1 marks a null
       one. XmlElement goes through the same cast because it is handled as a ByteString throughout. */
    if (eType == OpcUaType_ByteString || eType == OpcUaType_XmlElement)
    {
        ((OpcUa_ByteString*)pElement)->Length = -1;
    }
    else if (eType == OpcUaType_DiagnosticInfo)
    {
        OpcUa_DiagnosticInfo_Initialize((OpcUa_DiagnosticInfo*)pElement);
    }
}

/* Releases what one element owns but not the memory of the element itself, which stays with the
   caller. DataValue and Variant elements lead back into OpcUa_Variant_Clear, so nested values are
   released recursively. */
OpcUa_Void OpcUa_BuiltInType_ClearElement(OpcUa_BuiltInType eType, OpcUa_Void* pElement)
{
    if (pElement == OpcUa_Null)
    {
        return;
    }
    switch (eType)
    {
    case OpcUaType_String:          OpcUa_String_Clear((OpcUa_String*)pElement); break;
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:      OpcUa_ByteString_Clear((OpcUa_ByteString*)pElement); break;
    case OpcUaType_NodeId:          OpcUa_NodeId_Clear((OpcUa_NodeId*)pElement); break;
    case OpcUaType_ExpandedNodeId:  OpcUa_ExpandedNodeId_Clear((OpcUa_ExpandedNodeId*)pElement); break;
    case OpcUaType_QualifiedName:   OpcUa_QualifiedName_Clear((OpcUa_QualifiedName*)pElement); break;
    case OpcUaType_LocalizedText:   OpcUa_LocalizedText_Clear((OpcUa_LocalizedText*)pElement); break;
    case OpcUaType_ExtensionObject: OpcUa_ExtensionObject_Clear((OpcUa_ExtensionObject*)pElement); break;
    case OpcUaType_DataValue:       OpcUa_DataValue_Clear((OpcUa_DataValue*)pElement); break;
    case OpcUaType_Variant:         OpcUa_Variant_Clear((OpcUa_Variant*)pElement); break;
    case OpcUaType_DiagnosticInfo:  OpcUa_DiagnosticInfo_Clear((OpcUa_DiagnosticInfo*)pElement); break;
    default:
    {
        /* Flat types own nothing and are just zeroed. For Null or an unknown number the size is 0
           and the memory is left untouched, since its extent is not known. */
        OpcUa_UInt32 size = OpcUa_BuiltInType_GetSize(eType);
        if (size > 0)
        {
            memset(pElement, 0, size);
        }
        break;
    }
    }
}

/* Deep-copies one element into memory that is treated as raw: opcua_copy_elements and
   opcua_variant_copy_pointer pass newly allocated blocks without initializing them. A destination
   that still owns data must therefore be cleared by the caller beforehand. */
OpcUa_StatusCode OpcUa_BuiltInType_CopyElement(OpcUa_BuiltInType eType, const OpcUa_Void* pSource, OpcUa_Void* pDestination)
{
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    switch (eType)
    {
    case OpcUaType_String:
        /* The destination may be a fresh block with arbitrary contents, so it is made a valid
           empty string before the copy helper works on it. */
        OpcUa_String_Initialize((OpcUa_String*)pDestination);
        return opcua_core_string_copy((const OpcUa_String*)pSource, (OpcUa_String*)pDestination);
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        return OpcUa_ByteString_CopyTo((const OpcUa_ByteString*)pSource, (OpcUa_ByteString*)pDestination);
    case OpcUaType_NodeId:
        return OpcUa_NodeId_CopyTo((const OpcUa_NodeId*)pSource, (OpcUa_NodeId*)pDestination);
    case OpcUaType_ExpandedNodeId:
        return OpcUa_ExpandedNodeId_CopyTo((const OpcUa_ExpandedNodeId*)pSource, (OpcUa_ExpandedNodeId*)pDestination);
    case OpcUaType_QualifiedName:
        return OpcUa_QualifiedName_CopyTo((const OpcUa_QualifiedName*)pSource, (OpcUa_QualifiedName*)pDestination);
    case OpcUaType_LocalizedText:
        return OpcUa_LocalizedText_CopyTo((const OpcUa_LocalizedText*)pSource, (OpcUa_LocalizedText*)pDestination);
    case OpcUaType_ExtensionObject:
        return OpcUa_ExtensionObject_CopyTo((const OpcUa_ExtensionObject*)pSource, (OpcUa_ExtensionObject*)pDestination);
    case OpcUaType_DataValue:
        return OpcUa_DataValue_CopyTo((const OpcUa_DataValue*)pSource, (OpcUa_DataValue*)pDestination);
    case OpcUaType_Variant:
        return OpcUa_Variant_CopyTo((const OpcUa_Variant*)pSource, (OpcUa_Variant*)pDestination);
    case OpcUaType_DiagnosticInfo:
        return OpcUa_DiagnosticInfo_CopyTo((const OpcUa_DiagnosticInfo*)pSource, (OpcUa_DiagnosticInfo*)pDestination);
    default:
    {
        OpcUa_UInt32 size = OpcUa_BuiltInType_GetSize(eType);
        if (size == 0)
        {
            return OpcUa_BadInvalidArgument;
        }
        /* Only flat types reach this point, so a byte copy is a full copy. memmove also allows the
           two elements to overlap. */
        memmove(pDestination, pSource, size);
        return OpcUa_Good;
    }
    }
}

static inline OpcUa_Int opcua_compare_double(double a, double b)
{
    /* NaN equals NaN and orders after every number. */
    int na = isnan(a), nb = isnan(b);
    if (na || nb)
    {
        /* Ordering NaN explicitly keeps the result consistent for sorting, as plain < and == are
           false for it: (NaN, 5) gives 1, (5, NaN) gives -1 and (NaN, NaN) gives 0. */
        return na == nb ? 0 : (na ? 1 : -1);
    }
    return a == b ? 0 : (a < b ? -1 : 1);
}

/* Compares rather than subtracts, so extreme values such as the smallest Int32 against 1 cannot
   overflow. The arguments are evaluated more than once and must be free of side effects. */
#define OPCUA_CMP(a, b) ((a) == (b) ? 0 : ((a) < (b) ? -1 : 1))

/* Gives a three-way order for two elements of the same type. A null pointer sorts before any
   element, and two null pointers are equal through the identity test, which has to come first. */
OpcUa_Int OpcUa_BuiltInType_CompareElement(OpcUa_BuiltInType eType, const OpcUa_Void* pValue1, const OpcUa_Void* pValue2)
{
    if (pValue1 == pValue2)
    {
        return 0;
    }
    if (pValue1 == OpcUa_Null || pValue2 == OpcUa_Null)
    {
        return pValue1 == OpcUa_Null ? -1 : 1;
    }
    switch (eType)
    {
    case OpcUaType_Boolean:
    {
        /* Both sides are reduced to 0 or 1 first, so any two nonzero representations of true, such
           as 1 and 255, compare equal. */
        int a = *(const OpcUa_Boolean*)pValue1 != 0, b = *(const OpcUa_Boolean*)pValue2 != 0;
        return OPCUA_CMP(a, b);
    }
    case OpcUaType_SByte:  return OPCUA_CMP(*(const OpcUa_SByte*)pValue1, *(const OpcUa_SByte*)pValue2);
    case OpcUaType_Byte:   return OPCUA_CMP(*(const OpcUa_Byte*)pValue1, *(const OpcUa_Byte*)pValue2);
    case OpcUaType_Int16:  return OPCUA_CMP(*(const OpcUa_Int16*)pValue1, *(const OpcUa_Int16*)pValue2);
    case OpcUaType_UInt16: return OPCUA_CMP(*(const OpcUa_UInt16*)pValue1, *(const OpcUa_UInt16*)pValue2);
    case OpcUaType_Int32:  return OPCUA_CMP(*(const OpcUa_Int32*)pValue1, *(const OpcUa_Int32*)pValue2);
    /* Status codes are ordered as unsigned numbers, so codes with the top bit set, which are the
       bad ones, sort after the good ones. */
    case OpcUaType_UInt32:
    case OpcUaType_StatusCode:
        return OPCUA_CMP(*(const OpcUa_UInt32*)pValue1, *(const OpcUa_UInt32*)pValue2);
    case OpcUaType_Int64:  return OPCUA_CMP(*(const OpcUa_Int64*)pValue1, *(const OpcUa_Int64*)pValue2);
    case OpcUaType_UInt64: return OPCUA_CMP(*(const OpcUa_UInt64*)pValue1, *(const OpcUa_UInt64*)pValue2);
    /* Widening a Float to double is exact, so both floating types can share one comparison and its
       NaN rule. */
    case OpcUaType_Float:  return opcua_compare_double(*(const OpcUa_Float*)pValue1, *(const OpcUa_Float*)pValue2);
    case OpcUaType_Double: return opcua_compare_double(*(const OpcUa_Double*)pValue1, *(const OpcUa_Double*)pValue2);
    case OpcUaType_String:
        return opcua_core_string_compare((const OpcUa_String*)pValue1, (const OpcUa_String*)pValue2);
    case OpcUaType_DateTime:
        return OpcUa_DateTime_Compare((const OpcUa_DateTime*)pValue1, (const OpcUa_DateTime*)pValue2);
    case OpcUaType_Guid:
        return OpcUa_Guid_Compare((const OpcUa_Guid*)pValue1, (const OpcUa_Guid*)pValue2);
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        return OpcUa_ByteString_Compare((const OpcUa_ByteString*)pValue1, (const OpcUa_ByteString*)pValue2);
    case OpcUaType_NodeId:
        return OpcUa_NodeId_Compare((const OpcUa_NodeId*)pValue1, (const OpcUa_NodeId*)pValue2);
    case OpcUaType_ExpandedNodeId:
        return OpcUa_ExpandedNodeId_Compare((const OpcUa_ExpandedNodeId*)pValue1, (const OpcUa_ExpandedNodeId*)pValue2);
    case OpcUaType_QualifiedName:
        return OpcUa_QualifiedName_Compare((const OpcUa_QualifiedName*)pValue1, (const OpcUa_QualifiedName*)pValue2);
    case OpcUaType_LocalizedText:
        return OpcUa_LocalizedText_Compare((const OpcUa_LocalizedText*)pValue1, (const OpcUa_LocalizedText*)pValue2);
    case OpcUaType_ExtensionObject:
        return OpcUa_ExtensionObject_Compare((const OpcUa_ExtensionObject*)pValue1, (const OpcUa_ExtensionObject*)pValue2);
    case OpcUaType_DataValue:
        return OpcUa_DataValue_Compare((const OpcUa_DataValue*)pValue1, (const OpcUa_DataValue*)pValue2);
    case OpcUaType_Variant:
        return OpcUa_Variant_Compare((const OpcUa_Variant*)pValue1, (const OpcUa_Variant*)pValue2);
    case OpcUaType_DiagnosticInfo:
        return OpcUa_DiagnosticInfo_Compare((const OpcUa_DiagnosticInfo*)pValue1, (const OpcUa_DiagnosticInfo*)pValue2);
    /* Null and unknown types have no content to tell apart, so two such elements count as equal. */
    default:
        return 0;
    }
}

/* Clears nCount elements in place (no free). The type switch sits outside the loops. */
static void opcua_clear_elements(unsigned eType, OpcUa_Void* pArray, OpcUa_Int32 nCount)
{
    OpcUa_Int32 i;
    /* Flat elements own nothing, so the loop is skipped for them whatever the count. A count of 0
       or -1 means there is nothing to visit. */
    if (pArray == OpcUa_Null || nCount <= 0 || opcua_is_flat_type(eType))
    {
        return;
    }
    switch (eType)
    {
    case OpcUaType_String:
    {
        OpcUa_String* a = (OpcUa_String*)pArray;
        for (i = 0; i < nCount; i++)
        {
            /* A string without this flag does not own its bytes and has nothing to release, which
               saves a call per element. Such an element keeps its old fields, so the array is not
               reusable afterwards. */
            if (a[i].flags & OPCUA_STRING_FLAG_OWNS_BYTES)
            {
                OpcUa_String_Clear(&a[i]);
            }
        }
        break;
    }
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
    {
        OpcUa_ByteString* a = (OpcUa_ByteString*)pArray;
        for (i = 0; i < nCount; i++)
        {
            /* Only the buffer is freed; Data and Length keep their stale values. That holds
               because each caller here frees the whole array straight afterwards. Using this
               helper on an array that lives on would require resetting the elements. */
            OpcUa_Memory_Free(a[i].Data);
        }
        break;
    }
    case OpcUaType_NodeId:
    {
        OpcUa_NodeId* a = (OpcUa_NodeId*)pArray;
        for (i = 0; i < nCount; i++)
        {
            /* A numeric identifier is stored inside the NodeId itself, so only the other
               identifier kinds can own memory. */
            if (a[i].IdentifierType != OpcUa_IdentifierType_Numeric)
            {
                OpcUa_NodeId_Clear(&a[i]);
            }
        }
        break;
    }
    default:
    {
        OpcUa_UInt32 size = OpcUa_BuiltInType_GetSize((OpcUa_BuiltInType)eType);
        OpcUa_Byte* p = (OpcUa_Byte*)pArray;
        /* Without an element size there is no stride for stepping through the array. */
        if (size == 0)
        {
            return;
        }
        for (i = 0; i < nCount; i++)
        {
            /* The offset is computed in size_t, because index times size can exceed Int32 for
               large arrays. This path handles the less frequent special cases through the general
               per-element function. */
            OpcUa_BuiltInType_ClearElement((OpcUa_BuiltInType)eType, p + (size_t)i * size);
        }
        break;
    }
    }
}

/* Releases the contents first and then the block that holds them; the reverse order would read
   freed memory. The type and count must match those the array was filled with, and the caller's
   pointer is dangling afterwards. */
OpcUa_Void OpcUa_BuiltInType_ClearArray(OpcUa_BuiltInType eType, OpcUa_Void* pArray, OpcUa_Int32 nCount)
{
    opcua_clear_elements((unsigned)eType, pArray, nCount);
    OpcUa_Memory_Free(pArray);
}

/* Allocates and deep-copies nCount elements; *ppCopy is null for nCount <= 0. */
static OpcUa_StatusCode opcua_copy_elements(unsigned eType, const OpcUa_Void* pSource, OpcUa_Int32 nCount, OpcUa_Void** ppCopy)
{
    OpcUa_UInt32 size = OpcUa_BuiltInType_GetSize((OpcUa_BuiltInType)eType);
    OpcUa_UInt64 total;
    OpcUa_Byte* copy;
    OpcUa_Int32 i;

    *ppCopy = OpcUa_Null;
    /* A null array (-1) and an empty one (0) both succeed with a null copy, even when the source
       pointer is set. The caller has to carry the length over to keep the two cases apart. */
    if (nCount <= 0)
    {
        return OpcUa_Good;
    }
    if (size == 0 || pSource == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* The product is formed in 64 bits because the allocator takes a 32-bit size and a wrapped
       value would allocate too little. With 16-byte elements, 268435455 of them need 4294967280
       bytes and pass, while one more gives 4294967296 and is refused. */
    total = (OpcUa_UInt64)size * (OpcUa_UInt64)nCount;
    if (total > 0xFFFFFFFFu)
    {
        return OpcUa_BadInvalidArgument;
    }
    copy = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)total);
    if (copy == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    if (opcua_is_flat_type(eType))
    {
        memcpy(copy, pSource, (size_t)total);
        *ppCopy = copy;
        return OpcUa_Good;
    }
    if (eType == OpcUaType_String)
    {
        const OpcUa_String* s = (const OpcUa_String*)pSource;
        OpcUa_String* d = (OpcUa_String*)copy;
        /* Null source strings are skipped in the loop below, so their copies depend on this
           zeroing to be null strings as well. */
        memset(copy, 0, (size_t)total);
        for (i = 0; i < nCount; i++)
        {
            if (s[i].strContent != OpcUa_Null && OpcUa_IsBad(opcua_core_string_set(&d[i], s[i].strContent, s[i].uLength)))
            {
                /* Elements 0 to i-1 were completed, so exactly i of them are cleared before the
                   block goes. The status of the string helper is replaced by the out-of-memory
                   code. */
                opcua_clear_elements(eType, copy, i);
                OpcUa_Memory_Free(copy);
                return OpcUa_BadOutOfMemory;
            }
        }
        *ppCopy = copy;
        return OpcUa_Good;
    }
    for (i = 0; i < nCount; i++)
    {
        OpcUa_StatusCode status = OpcUa_BuiltInType_CopyElement((OpcUa_BuiltInType)eType,
                                                                (const OpcUa_Byte*)pSource + (size_t)i * size,
                                                                copy + (size_t)i * size);
        if (OpcUa_IsBad(status))
        {
            /* The failed element is left cleared; clear the ones before it. */
            opcua_clear_elements(eType, copy, i);
            OpcUa_Memory_Free(copy);
            return status;
        }
    }
    *ppCopy = copy;
    return OpcUa_Good;
}

/* Compares element by element and returns the first difference, so {1, 5} against {1, 3} gives 1
   from the second pair. Both arrays must hold at least nCount elements; the callers compare
   lengths or dimensions beforehand. */
static OpcUa_Int opcua_compare_elements(unsigned eType, const OpcUa_Void* a, const OpcUa_Void* b, OpcUa_Int32 nCount)
{
    OpcUa_UInt32 size = OpcUa_BuiltInType_GetSize((OpcUa_BuiltInType)eType);
    OpcUa_Int32 i;
    /* The count is tested before the null pointers, so two arrays without elements are equal even
       if one has a pointer and the other has none. */
    if (a == b || nCount <= 0 || size == 0)
    {
        return 0;
    }
    if (a == OpcUa_Null || b == OpcUa_Null)
    {
        return a == OpcUa_Null ? -1 : 1;
    }
    for (i = 0; i < nCount; i++)
    {
        OpcUa_Int r = OpcUa_BuiltInType_CompareElement((OpcUa_BuiltInType)eType,
                                                       (const OpcUa_Byte*)a + (size_t)i * size,
                                                       (const OpcUa_Byte*)b + (size_t)i * size);
        if (r != 0)
        {
            return r;
        }
    }
    return 0;
}

/* ---------------------------------------------------------------- Variant */

/* Element count of a matrix; Bad when the dimensions are inconsistent or overflow Int32. */
static OpcUa_StatusCode opcua_matrix_count(const OpcUa_VariantMatrixValue* m, OpcUa_Int32* pCount)
{
    OpcUa_Int64 count = 1;
    OpcUa_Int32 i;
    *pCount = 0;
    if (m->NoOfDimensions <= 0)
    {
        /* Zero dimensions are accepted only together with a null array, which makes an empty
           matrix; a negative number of dimensions is refused. */
        return (m->NoOfDimensions == 0 && m->Value.Array == OpcUa_Null) ? OpcUa_Good : OpcUa_BadInvalidArgument;
    }
    if (m->Dimensions == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    for (i = 0; i < m->NoOfDimensions; i++)
    {
        if (m->Dimensions[i] < 0)
        {
            return OpcUa_BadInvalidArgument;
        }
        count *= m->Dimensions[i];
        /* Checking after each factor keeps the running product within Int32, so the next
           multiplication cannot overflow Int64. Dimensions 3 and 4 give 12; 65536 and 32768 give
           2147483648, one more than the maximum, and are refused. A later dimension of 0 does not
           rescue a product that was already too large. */
        if (count > OpcUa_Int32_Max)
        {
            return OpcUa_BadInvalidArgument;
        }
    }
    /* A dimension of 0 makes the count 0, and such a matrix may have a null array. With any
       elements the array has to exist. */
    if (count > 0 && m->Value.Array == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pCount = (OpcUa_Int32)count;
    return OpcUa_Good;
}

/* Makes a null variant without releasing anything, so it is meant for raw memory; a variant in use
   needs OpcUa_Variant_Clear. */
OpcUa_Void OpcUa_Variant_Initialize(OpcUa_Variant* pValue)
{
    if (pValue != OpcUa_Null)
    {
        memset(pValue, 0, sizeof(*pValue));
    }
}

/* Releases everything the variant owns and leaves it as a null variant. Datatype and ArrayType
   decide which member of the value is read as a pointer, so the variant must have been initialized
   and its tags must match its content. */
OpcUa_Void OpcUa_Variant_Clear(OpcUa_Variant* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    switch (pValue->ArrayType)
    {
    case OpcUa_VariantArrayType_Scalar:
        switch (pValue->Datatype)
        {
        case OpcUaType_String:
            OpcUa_String_Clear(&pValue->Value.String);
            break;
        case OpcUaType_ByteString:
        case OpcUaType_XmlElement:
            OpcUa_Memory_Free(pValue->Value.ByteString.Data);
            break;
        /* The Guid sits in its own block but holds no pointers, so freeing the block is enough. */
        case OpcUaType_Guid:
            OpcUa_Memory_Free(pValue->Value.Guid);
            break;
        case OpcUaType_NodeId:
        case OpcUaType_ExpandedNodeId:
        case OpcUaType_QualifiedName:
        case OpcUaType_LocalizedText:
        case OpcUaType_ExtensionObject:
        case OpcUaType_DataValue:
        case OpcUaType_DiagnosticInfo:
            /* All pointer scalars share one slot. */
            if (pValue->Value.NodeId != OpcUa_Null)
            {
                /* The contents have to be released before the block. The NodeId member merely
                   names the shared slot; Datatype selects the real type to clear. */
                OpcUa_BuiltInType_ClearElement((OpcUa_BuiltInType)pValue->Datatype, pValue->Value.NodeId);
                OpcUa_Memory_Free(pValue->Value.NodeId);
            }
            break;
        default:
            break;
        }
        break;
    case OpcUa_VariantArrayType_Array:
        /* Elements go before the array that contains them. The helper copes with a null array and
           with a length of -1. */
        opcua_clear_elements(pValue->Datatype, pValue->Value.Array.Value.Array, pValue->Value.Array.Length);
        OpcUa_Memory_Free(pValue->Value.Array.Value.Array);
        break;
    case OpcUa_VariantArrayType_Matrix:
    {
        OpcUa_Int32 count;
        /* The element count is not stored but derived from the dimensions, so it must be computed
           before Dimensions is freed. If the dimensions are inconsistent there is no usable count,
           and the elements are not visited. */
        if (OpcUa_IsGood(opcua_matrix_count(&pValue->Value.Matrix, &count)))
        {
            opcua_clear_elements(pValue->Datatype, pValue->Value.Matrix.Value.Array, count);
        }
        OpcUa_Memory_Free(pValue->Value.Matrix.Value.Array);
        OpcUa_Memory_Free(pValue->Value.Matrix.Dimensions);
        break;
    }
    default:
        break;
    }
    /* Wiping tags and pointers together means a second call no longer sees the freed memory. */
    memset(pValue, 0, sizeof(*pValue));
}

/* Allocates a copy of a pointer scalar. */
static OpcUa_StatusCode opcua_variant_copy_pointer(unsigned eType, const OpcUa_Void* pSource, OpcUa_Void** ppCopy)
{
    OpcUa_UInt32 size = OpcUa_BuiltInType_GetSize((OpcUa_BuiltInType)eType);
    OpcUa_Void* copy;
    OpcUa_StatusCode status;
    *ppCopy = OpcUa_Null;
    /* A variant may carry a pointer type with no object behind it; the copy then has a null
       pointer too, and this is no error. */
    if (pSource == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    copy = OpcUa_Memory_Alloc(size);
    if (copy == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    status = OpcUa_BuiltInType_CopyElement((OpcUa_BuiltInType)eType, pSource, copy);
    if (OpcUa_IsBad(status))
    {
        /* Only the block itself is freed here, which relies on OpcUa_BuiltInType_CopyElement
           leaving nothing allocated inside an element it failed to copy. */
        OpcUa_Memory_Free(copy);
        return status;
    }
    *ppCopy = copy;
    return OpcUa_Good;
}

/* Deep-copies a variant, sharing no array or pointer scalar with the source. The previous content
   of the destination is overwritten without being released, so the caller clears it first. On
   failure after the argument checks the destination is a null variant. */
OpcUa_StatusCode OpcUa_Variant_CopyTo(const OpcUa_Variant* pSource, OpcUa_Variant* pDestination)
{
    OpcUa_StatusCode status = OpcUa_Good;
    unsigned type;
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    /* Copying onto itself must stop here, because the memset that follows would wipe the source. */
    if (pSource == pDestination)
    {
        return OpcUa_Good;
    }
    memset(pDestination, 0, sizeof(*pDestination));
    type = pSource->Datatype;
    /* The type number comes from the variant and picks the size and the union member, so anything
       above the last built-in type is refused before use. */
    if (type > OpcUaType_DiagnosticInfo)
    {
        return OpcUa_BadTypeMismatch;
    }

    switch (pSource->ArrayType)
    {
    case OpcUa_VariantArrayType_Scalar:
        switch (type)
        {
        case OpcUaType_String:
            status = opcua_core_string_copy(&pSource->Value.String, &pDestination->Value.String);
            break;
        case OpcUaType_ByteString:
        case OpcUaType_XmlElement:
            /* The wiped slot would read as an empty byte string, so it is first marked as null. */
            pDestination->Value.ByteString.Length = -1;
            status = opcua_core_bytestring_copy(&pSource->Value.ByteString, &pDestination->Value.ByteString);
            break;
        case OpcUaType_Guid:
        case OpcUaType_NodeId:
        case OpcUaType_ExpandedNodeId:
        case OpcUaType_QualifiedName:
        case OpcUaType_LocalizedText:
        case OpcUaType_ExtensionObject:
        case OpcUaType_DataValue:
        case OpcUaType_DiagnosticInfo:
            status = opcua_variant_copy_pointer(type, pSource->Value.NodeId, (OpcUa_Void**)&pDestination->Value.NodeId);
            break;
        /* A variant cannot directly hold a single variant. Variants inside a variant are handled
           as elements of an array or matrix, where OpcUa_BuiltInType_CopyElement calls back into
           this function. */
        case OpcUaType_Variant:
            status = OpcUa_BadNotSupported;
            break;
        /* The remaining scalars, such as numbers, DateTime and StatusCode, lie inside the union
           and own nothing, so assigning the whole union is a full copy. */
        default:
            pDestination->Value = pSource->Value; /* plain value */
            break;
        }
        break;
    case OpcUa_VariantArrayType_Array:
        if (pSource->Value.Array.Length > 0 && pSource->Value.Array.Value.Array == OpcUa_Null)
        {
            status = OpcUa_BadInvalidArgument;
            break;
        }
        status = opcua_copy_elements(type, pSource->Value.Array.Value.Array, pSource->Value.Array.Length,
                                     &pDestination->Value.Array.Value.Array);
        if (OpcUa_IsGood(status))
        {
            /* The original length is taken over unchanged, so a null array of length -1 and an
               empty one of length 0 remain distinct although both copies have a null pointer. */
            pDestination->Value.Array.Length = pSource->Value.Array.Length;
        }
        break;
    case OpcUa_VariantArrayType_Matrix:
    {
        const OpcUa_VariantMatrixValue* m = &pSource->Value.Matrix;
        OpcUa_VariantMatrixValue* d = &pDestination->Value.Matrix;
        OpcUa_Int32 count;
        /* The source is validated before anything is allocated, so a bad matrix needs no cleanup.
           The count also tells how many elements to copy. */
        status = opcua_matrix_count(m, &count);
        if (OpcUa_IsBad(status))
        {
            break;
        }
        if (m->NoOfDimensions > 0)
        {
            d->Dimensions = (OpcUa_Int32*)OpcUa_Memory_Alloc((OpcUa_UInt32)m->NoOfDimensions * sizeof(OpcUa_Int32));
            if (d->Dimensions == OpcUa_Null)
            {
                status = OpcUa_BadOutOfMemory;
                break;
            }
            memcpy(d->Dimensions, m->Dimensions, (size_t)m->NoOfDimensions * sizeof(OpcUa_Int32));
        }
        status = opcua_copy_elements(type, m->Value.Array, count, &d->Value.Array);
        if (OpcUa_IsBad(status))
        {
            /* The dimensions were allocated before the elements and must be freed here, because
               the common error path below only wipes the destination and would lose the pointer. */
            OpcUa_Memory_Free(d->Dimensions);
            d->Dimensions = OpcUa_Null;
            break;
        }
        d->NoOfDimensions = m->NoOfDimensions;
        break;
    }
    default:
        status = OpcUa_BadInvalidArgument;
        break;
    }
    if (OpcUa_IsBad(status))
    {
        /* Each branch has already released its own allocations, so wiping is enough to leave a
           null variant. */
        memset(pDestination, 0, sizeof(*pDestination));
        return status;
    }
    /* The tags are set last, so the destination never claims a type before its value is complete. */
    pDestination->Datatype = pSource->Datatype;
    pDestination->ArrayType = pSource->ArrayType;
    return OpcUa_Good;
}

/* Orders by type, then by scalar, array or matrix, and only then by content. There is no numeric
   conversion: an Int32 of 5 (type 6) sorts before an Int64 of 5 (type 8), and even before an Int64
   of 1. */
OpcUa_Int OpcUa_Variant_Compare(const OpcUa_Variant* pValue1, const OpcUa_Variant* pValue2)
{
    unsigned type;
    if (pValue1 == pValue2)
    {
        return 0;
    }
    if (pValue1 == OpcUa_Null || pValue2 == OpcUa_Null)
    {
        return pValue1 == OpcUa_Null ? -1 : 1;
    }
    if (pValue1->Datatype != pValue2->Datatype)
    {
        return pValue1->Datatype < pValue2->Datatype ? -1 : 1;
    }
    if (pValue1->ArrayType != pValue2->ArrayType)
    {
        return pValue1->ArrayType < pValue2->ArrayType ? -1 : 1;
    }
    type = pValue1->Datatype;
    switch (pValue1->ArrayType)
    {
    case OpcUa_VariantArrayType_Scalar:
        switch (type)
        {
        case OpcUaType_Null:
        case OpcUaType_Variant:
            return 0;
        case OpcUaType_Guid:
        case OpcUaType_NodeId:
        case OpcUaType_ExpandedNodeId:
        case OpcUaType_QualifiedName:
        case OpcUaType_LocalizedText:
        case OpcUaType_ExtensionObject:
        case OpcUaType_DataValue:
        case OpcUaType_DiagnosticInfo:
            /* Here the slot holds a pointer to the object, so the pointer itself is passed on; a
               missing object sorts before an existing one. */
            return OpcUa_BuiltInType_CompareElement((OpcUa_BuiltInType)type, pValue1->Value.NodeId, pValue2->Value.NodeId);
        default:
            /* These scalars, including String and ByteString, lie inside the union, so its address
               is the address of the element. */
            return OpcUa_BuiltInType_CompareElement((OpcUa_BuiltInType)type, &pValue1->Value, &pValue2->Value);
        }
    case OpcUa_VariantArrayType_Array:
    {
        /* Any negative length counts as a null array, so -5 and -1 are equal, and null sorts
           before an empty array of length 0. Shorter arrays sort first whatever they contain. */
        OpcUa_Int32 l1 = pValue1->Value.Array.Length < 0 ? -1 : pValue1->Value.Array.Length;
        OpcUa_Int32 l2 = pValue2->Value.Array.Length < 0 ? -1 : pValue2->Value.Array.Length;
        if (l1 != l2)
        {
            return l1 < l2 ? -1 : 1;
        }
        return opcua_compare_elements(type, pValue1->Value.Array.Value.Array, pValue2->Value.Array.Value.Array, l1);
    }
    case OpcUa_VariantArrayType_Matrix:
    {
        const OpcUa_VariantMatrixValue* m1 = &pValue1->Value.Matrix;
        const OpcUa_VariantMatrixValue* m2 = &pValue2->Value.Matrix;
        OpcUa_Int32 c1, c2, i;
        OpcUa_StatusCode s1 = opcua_matrix_count(m1, &c1);
        OpcUa_StatusCode s2 = opcua_matrix_count(m2, &c2);
        if (OpcUa_IsBad(s1) || OpcUa_IsBad(s2))
        {
            /* Broken matrices are only equal to themselves. */
            return OpcUa_IsBad(s1) && OpcUa_IsBad(s2) ? (m1 < m2 ? -1 : 1) : (OpcUa_IsBad(s1) ? -1 : 1);
        }
        if (m1->NoOfDimensions != m2->NoOfDimensions)
        {
            return m1->NoOfDimensions < m2->NoOfDimensions ? -1 : 1;
        }
        /* The shape is compared before the content: 2 by 6 sorts before 3 by 4 although both have
           12 elements. Once the dimensions agree, both counts are the same and either can be used
           below. */
        for (i = 0; i < m1->NoOfDimensions; i++)
        {
            if (m1->Dimensions[i] != m2->Dimensions[i])
            {
                return m1->Dimensions[i] < m2->Dimensions[i] ? -1 : 1;
            }
        }
        return opcua_compare_elements(type, m1->Value.Array, m2->Value.Array, c1);
    }
    default:
        return 0;
    }
}

/* ---------------------------------------------------------------- DataValue */

OpcUa_Void OpcUa_DataValue_Initialize(OpcUa_DataValue* pValue)
{
    if (pValue != OpcUa_Null)
    {
        memset(pValue, 0, sizeof(*pValue));
    }
}

OpcUa_Void OpcUa_DataValue_Clear(OpcUa_DataValue* pValue)
{
    if (pValue != OpcUa_Null)
    {
        /* The variant is the only member that owns memory; it must be released before the wipe
           destroys its pointers. */
        OpcUa_Variant_Clear(&pValue->Value);
        memset(pValue, 0, sizeof(*pValue));
    }
}

/* Has the same contract as OpcUa_Variant_CopyTo: old content of the destination is overwritten,
   not released, and copying onto itself changes nothing. */
OpcUa_StatusCode OpcUa_DataValue_CopyTo(const OpcUa_DataValue* pSource, OpcUa_DataValue* pDestination)
{
    OpcUa_StatusCode status;
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    if (pSource == pDestination)
    {
        return OpcUa_Good;
    }
    memset(pDestination, 0, sizeof(*pDestination));
    /* The value is the only part that can fail, so it is copied before the plain fields. On
       failure the variant is already wiped, which leaves the whole destination zeroed. */
    status = OpcUa_Variant_CopyTo(&pSource->Value, &pDestination->Value);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    pDestination->StatusCode = pSource->StatusCode;
    pDestination->SourceTimestamp = pSource->SourceTimestamp;
    pDestination->ServerTimestamp = pSource->ServerTimestamp;
    pDestination->SourcePicoseconds = pSource->SourcePicoseconds;
    pDestination->ServerPicoseconds = pSource->ServerPicoseconds;
    return OpcUa_Good;
}

OpcUa_Int OpcUa_DataValue_Compare(const OpcUa_DataValue* pValue1, const OpcUa_DataValue* pValue2)
{
    OpcUa_Int r;
    if (pValue1 == pValue2)
    {
        return 0;
    }
    if (pValue1 == OpcUa_Null || pValue2 == OpcUa_Null)
    {
        return pValue1 == OpcUa_Null ? -1 : 1;
    }
    /* Each later field counts only while all earlier ones are equal. The value ranks first, so two
       readings with different values are never ordered by time. Picoseconds refine their own
       timestamp and therefore follow it directly. */
    r = OpcUa_Variant_Compare(&pValue1->Value, &pValue2->Value);
    if (r == 0) r = OPCUA_CMP(pValue1->StatusCode, pValue2->StatusCode);
    if (r == 0) r = OpcUa_DateTime_Compare(&pValue1->SourceTimestamp, &pValue2->SourceTimestamp);
    if (r == 0) r = OPCUA_CMP(pValue1->SourcePicoseconds, pValue2->SourcePicoseconds);
    if (r == 0) r = OpcUa_DateTime_Compare(&pValue1->ServerTimestamp, &pValue2->ServerTimestamp);
    if (r == 0) r = OPCUA_CMP(pValue1->ServerPicoseconds, pValue2->ServerPicoseconds);
    return r;
}
