/* ByteString, NodeId, ExpandedNodeId, QualifiedName, LocalizedText, DiagnosticInfo. */
#include <string.h>

#include "opcua_memory.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "core/opcua_core_internal.h"

/* Gives the built-in value types their life cycle: set to null, release, deep copy, compare and,
   for the node ids, test for null. Initialize and each CopyTo overwrite their target without
   freeing it, so a value that already owns memory must go through Clear first. CopyTo leaves the
   source untouched, does nothing when both pointers are the same, and gives the target its own
   buffers. Compare puts a null pointer before any value and otherwise goes field by field,
   stopping at the first difference. The composite types build on the simpler ones: ExpandedNodeId
   uses NodeId, which in turn uses the string, Guid and byte string helpers. */
static inline OpcUa_Int opcua_sign_u32(OpcUa_UInt32 a, OpcUa_UInt32 b)
{
    return a == b ? 0 : (a < b ? -1 : 1);
}

/* ---------------------------------------------------------------- ByteString */

OpcUa_Void OpcUa_ByteString_Initialize(OpcUa_ByteString* pValue)
{
    if (pValue != OpcUa_Null)
    {
        /* Length -1 means a null byte string, while 0 means an empty one; the two stay distinct
           through copy and compare. */
        pValue->Length = -1;
        pValue->Data = OpcUa_Null;
    }
}

OpcUa_Void OpcUa_ByteString_Clear(OpcUa_ByteString* pValue)
{
    if (pValue != OpcUa_Null)
    {
        OpcUa_Memory_Free(pValue->Data);
        pValue->Length = -1;
        pValue->Data = OpcUa_Null;
    }
}

/* Expects pDst to be null already: for a source without bytes only Length is written, so an old
   Data pointer would stay behind. Neither pointer is checked here; callers do that. */
OpcUa_StatusCode opcua_core_bytestring_copy(const OpcUa_ByteString* pSrc, OpcUa_ByteString* pDst)
{
    if (pSrc->Length <= 0)
    {
        /* Any negative length becomes -1, so a source length of -7 is copied as plain null, and 0
           stays 0. */
        pDst->Length = pSrc->Length < 0 ? -1 : 0;
        return OpcUa_Good;
    }
    /* A positive length without a buffer is inconsistent and is refused before anything is
       allocated. */
    if (pSrc->Data == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    pDst->Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)pSrc->Length);
    /* Length is still untouched on this path, so the target keeps its null state and owns nothing. */
    if (pDst->Data == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memcpy(pDst->Data, pSrc->Data, (size_t)pSrc->Length);
    pDst->Length = pSrc->Length;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_ByteString_CopyTo(const OpcUa_ByteString* pSource, OpcUa_ByteString* pDestination)
{
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    if (pSource == pDestination)
    {
        return OpcUa_Good;
    }
    /* Sets up the null target that the copy helper expects. A buffer still held by pDestination
       would be lost here. */
    OpcUa_ByteString_Initialize(pDestination);
    return opcua_core_bytestring_copy(pSource, pDestination);
}

/* Orders by length first and by content only when the lengths match, so the single byte FF sorts
   before the two bytes 00 00. This is not a dictionary order. */
OpcUa_Int OpcUa_ByteString_Compare(const OpcUa_ByteString* pValue1, const OpcUa_ByteString* pValue2)
{
    OpcUa_Int32 l1, l2;
    int r;
    if (pValue1 == pValue2)
    {
        return 0;
    }
    /* Two null pointers were already caught as equal above, so exactly one of them is null here. */
    if (pValue1 == OpcUa_Null || pValue2 == OpcUa_Null)
    {
        return pValue1 == OpcUa_Null ? -1 : 1;
    }
    /* Folds all negative lengths into -1, so that every null form is equal to the others and sorts
       just before an empty value with length 0. */
    l1 = pValue1->Length < 0 ? -1 : pValue1->Length;
    l2 = pValue2->Length < 0 ? -1 : pValue2->Length;
    if (l1 != l2)
    {
        return l1 < l2 ? -1 : 1;
    }
    /* With no bytes to compare, or one shared buffer, the answer is known; this also keeps a null
       Data pointer of an empty value away from memcmp. */
    if (l1 <= 0 || pValue1->Data == pValue2->Data)
    {
        return 0;
    }
    if (pValue1->Data == OpcUa_Null || pValue2->Data == OpcUa_Null)
    {
        return pValue1->Data == OpcUa_Null ? -1 : 1;
    }
    r = memcmp(pValue1->Data, pValue2->Data, (size_t)l1);
    /* memcmp only promises a sign, not a size, so the result is brought down to -1, 0 or 1. */
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
}

/* ---------------------------------------------------------------- StatusCode */

OpcUa_Void OpcUa_StatusCode_Initialize(OpcUa_StatusCode* pValue)
{
    if (pValue != OpcUa_Null)
    {
        *pValue = OpcUa_Good;
    }
}

OpcUa_Void OpcUa_StatusCode_Clear(OpcUa_StatusCode* pValue)
{
    if (pValue != OpcUa_Null)
    {
        *pValue = OpcUa_Good;
    }
}

/* ---------------------------------------------------------------- NodeId */

OpcUa_Void OpcUa_NodeId_Initialize(OpcUa_NodeId* pValue)
{
    if (pValue != OpcUa_Null)
    {
        memset(pValue, 0, sizeof(*pValue));
    }
}

/* Releases whatever the identifier owns, but not the NodeId structure itself, which belongs to the
   caller. */
OpcUa_Void OpcUa_NodeId_Clear(OpcUa_NodeId* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    /* IdentifierType tells which member of Identifier is in use, so it must still be correct at
       this point. A numeric identifier owns no memory and falls to the default case. */
    switch (pValue->IdentifierType)
    {
    case OpcUa_IdentifierType_String:
        OpcUa_String_Clear(&pValue->Identifier.String);
        break;
    case OpcUa_IdentifierType_Guid:
        /* The Guid is held by pointer in a block of its own, unlike the string and byte string,
           whose headers sit inside the NodeId. */
        OpcUa_Memory_Free(pValue->Identifier.Guid);
        break;
    case OpcUa_IdentifierType_Opaque:
        OpcUa_Memory_Free(pValue->Identifier.ByteString.Data);
        break;
    default:
        break;
    }
    /* Wipes the freed pointer together with the type, so a later Clear cannot release the same
       block twice. */
    memset(pValue, 0, sizeof(*pValue));
}

/* Builds the identifier first and fills in type and namespace last, so a target with a type set
   always carries a complete identifier. */
OpcUa_StatusCode OpcUa_NodeId_CopyTo(const OpcUa_NodeId* pSource, OpcUa_NodeId* pDestination)
{
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    if (pSource == pDestination)
    {
        return OpcUa_Good;
    }
    memset(pDestination, 0, sizeof(*pDestination));
    switch (pSource->IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        pDestination->Identifier.Numeric = pSource->Identifier.Numeric;
        break;
    case OpcUa_IdentifierType_String:
        status = opcua_core_string_copy(&pSource->Identifier.String, &pDestination->Identifier.String);
        break;
    case OpcUa_IdentifierType_Guid:
        /* A missing Guid is copied as missing, not as an error; Compare and IsNull both treat it
           as the null Guid. */
        if (pSource->Identifier.Guid != OpcUa_Null)
        {
            pDestination->Identifier.Guid = (OpcUa_Guid*)OpcUa_Memory_Alloc(sizeof(OpcUa_Guid));
            if (pDestination->Identifier.Guid == OpcUa_Null)
            {
                status = OpcUa_BadOutOfMemory;
                /* Leaves the switch only, so that the shared failure path below resets the target. */
                break;
            }
            *pDestination->Identifier.Guid = *pSource->Identifier.Guid;
        }
        break;
    case OpcUa_IdentifierType_Opaque:
        status = opcua_core_bytestring_copy(&pSource->Identifier.ByteString, &pDestination->Identifier.ByteString);
        break;
    default:
        /* An unknown identifier type cannot be copied because its owner rules are not known; the
           target is already zeroed. */
        return OpcUa_BadInvalidArgument;
    }
    if (OpcUa_IsBad(status))
    {
        /* Zeroing is enough for the Guid and opaque cases, since both fail before the target owns
           a block. */
        memset(pDestination, 0, sizeof(*pDestination));
        return status;
    }
    pDestination->IdentifierType = pSource->IdentifierType;
    pDestination->NamespaceIndex = pSource->NamespaceIndex;
    return OpcUa_Good;
}

/* Sorts by identifier type, then namespace, then identifier. A numeric id in namespace 5 and a
   string id in namespace 1 are therefore ordered by their types alone. */
OpcUa_Int OpcUa_NodeId_Compare(const OpcUa_NodeId* pValue1, const OpcUa_NodeId* pValue2)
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
    r = opcua_sign_u32(pValue1->IdentifierType, pValue2->IdentifierType);
    if (r == 0)
    {
        r = opcua_sign_u32(pValue1->NamespaceIndex, pValue2->NamespaceIndex);
    }
    /* Past this point both types are equal, which the switch relies on when it reads the same
       Identifier member from both values. */
    if (r != 0)
    {
        return r;
    }
    switch (pValue1->IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        return opcua_sign_u32(pValue1->Identifier.Numeric, pValue2->Identifier.Numeric);
    case OpcUa_IdentifierType_String:
        return opcua_core_string_compare(&pValue1->Identifier.String, &pValue2->Identifier.String);
    case OpcUa_IdentifierType_Guid:
        /* Puts the null Guid in place of a missing one, so a null pointer and a stored null Guid
           compare as equal, in line with OpcUa_NodeId_IsNull. */
        return OpcUa_Guid_Compare(pValue1->Identifier.Guid ? pValue1->Identifier.Guid : &OpcUa_Guid_Null,
                                  pValue2->Identifier.Guid ? pValue2->Identifier.Guid : &OpcUa_Guid_Null);
    case OpcUa_IdentifierType_Opaque:
        return OpcUa_ByteString_Compare(&pValue1->Identifier.ByteString, &pValue2->Identifier.ByteString);
    default:
        return 0;
    }
}

OpcUa_Boolean OpcUa_NodeId_IsNull(const OpcUa_NodeId* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return OpcUa_True;
    }
    /* Only namespace 0 can hold a null id: numeric 0 in namespace 0 is null, but numeric 0 in
       namespace 1 is not. */
    if (pValue->NamespaceIndex != 0)
    {
        return OpcUa_False;
    }
    switch (pValue->IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        return pValue->Identifier.Numeric == 0 ? OpcUa_True : OpcUa_False;
    case OpcUa_IdentifierType_String:
        return OpcUa_String_IsEmpty(&pValue->Identifier.String);
    case OpcUa_IdentifierType_Guid:
        return (pValue->Identifier.Guid == OpcUa_Null || OpcUa_Guid_IsNull(pValue->Identifier.Guid)) ? OpcUa_True : OpcUa_False;
    case OpcUa_IdentifierType_Opaque:
        /* Null and empty byte strings both count as a null identifier here, although
           OpcUa_ByteString_Compare tells them apart. */
        return pValue->Identifier.ByteString.Length <= 0 ? OpcUa_True : OpcUa_False;
    default:
        return OpcUa_False;
    }
}

/* ---------------------------------------------------------------- ExpandedNodeId */

OpcUa_Void OpcUa_ExpandedNodeId_Initialize(OpcUa_ExpandedNodeId* pValue)
{
    if (pValue != OpcUa_Null)
    {
        memset(pValue, 0, sizeof(*pValue));
    }
}

OpcUa_Void OpcUa_ExpandedNodeId_Clear(OpcUa_ExpandedNodeId* pValue)
{
    if (pValue != OpcUa_Null)
    {
        OpcUa_NodeId_Clear(&pValue->NodeId);
        OpcUa_String_Clear(&pValue->NamespaceUri);
        memset(pValue, 0, sizeof(*pValue));
    }
}

OpcUa_StatusCode OpcUa_ExpandedNodeId_CopyTo(const OpcUa_ExpandedNodeId* pSource, OpcUa_ExpandedNodeId* pDestination)
{
    OpcUa_StatusCode status;
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    if (pSource == pDestination)
    {
        return OpcUa_Good;
    }
    memset(pDestination, 0, sizeof(*pDestination));
    status = OpcUa_NodeId_CopyTo(&pSource->NodeId, &pDestination->NodeId);
    if (OpcUa_IsGood(status))
    {
        status = opcua_core_string_copy(&pSource->NamespaceUri, &pDestination->NamespaceUri);
    }
    if (OpcUa_IsBad(status))
    {
        /* Covers both failures: if the NodeId copy failed it is already zeroed, and if the URI
           copy failed the finished NodeId copy is released here. */
        OpcUa_ExpandedNodeId_Clear(pDestination);
        return status;
    }
    pDestination->ServerIndex = pSource->ServerIndex;
    return OpcUa_Good;
}

/* Compares server index, then namespace URI, then the inner NodeId, so ids from one server are
   grouped together. */
OpcUa_Int OpcUa_ExpandedNodeId_Compare(const OpcUa_ExpandedNodeId* pValue1, const OpcUa_ExpandedNodeId* pValue2)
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
    r = opcua_sign_u32(pValue1->ServerIndex, pValue2->ServerIndex);
    if (r == 0)
    {
        r = opcua_core_string_compare(&pValue1->NamespaceUri, &pValue2->NamespaceUri);
    }
    if (r == 0)
    {
        r = OpcUa_NodeId_Compare(&pValue1->NodeId, &pValue2->NodeId);
    }
    return r;
}

OpcUa_Boolean OpcUa_ExpandedNodeId_IsNull(const OpcUa_ExpandedNodeId* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return OpcUa_True;
    }
    /* All three parts must be null. A server index of 1 alone makes the id non-null, even with an
       empty URI and a null NodeId. */
    return (pValue->ServerIndex == 0 && OpcUa_String_IsEmpty(&pValue->NamespaceUri) &&
            OpcUa_NodeId_IsNull(&pValue->NodeId)) ? OpcUa_True : OpcUa_False;
}

/* ---------------------------------------------------------------- QualifiedName */

OpcUa_Void OpcUa_QualifiedName_Initialize(OpcUa_QualifiedName* pValue)
{
    if (pValue != OpcUa_Null)
    {
        memset(pValue, 0, sizeof(*pValue));
    }
}

OpcUa_Void OpcUa_QualifiedName_Clear(OpcUa_QualifiedName* pValue)
{
    if (pValue != OpcUa_Null)
    {
        OpcUa_String_Clear(&pValue->Name);
        memset(pValue, 0, sizeof(*pValue));
    }
}

OpcUa_StatusCode OpcUa_QualifiedName_CopyTo(const OpcUa_QualifiedName* pSource, OpcUa_QualifiedName* pDestination)
{
    OpcUa_StatusCode status;
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    if (pSource == pDestination)
    {
        return OpcUa_Good;
    }
    memset(pDestination, 0, sizeof(*pDestination));
    status = opcua_core_string_copy(&pSource->Name, &pDestination->Name);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    /* Written only after the name was copied, so a failed copy leaves the index at 0. */
    pDestination->NamespaceIndex = pSource->NamespaceIndex;
    return OpcUa_Good;
}

OpcUa_Int OpcUa_QualifiedName_Compare(const OpcUa_QualifiedName* pValue1, const OpcUa_QualifiedName* pValue2)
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
    r = opcua_sign_u32(pValue1->NamespaceIndex, pValue2->NamespaceIndex);
    /* The name decides only within one namespace, and a null name equals an empty one. */
    return r != 0 ? r : opcua_core_string_compare(&pValue1->Name, &pValue2->Name);
}

/* ---------------------------------------------------------------- LocalizedText */

OpcUa_Void OpcUa_LocalizedText_Initialize(OpcUa_LocalizedText* pValue)
{
    if (pValue != OpcUa_Null)
    {
        memset(pValue, 0, sizeof(*pValue));
    }
}

OpcUa_Void OpcUa_LocalizedText_Clear(OpcUa_LocalizedText* pValue)
{
    if (pValue != OpcUa_Null)
    {
        OpcUa_String_Clear(&pValue->Locale);
        OpcUa_String_Clear(&pValue->Text);
    }
}

OpcUa_StatusCode OpcUa_LocalizedText_CopyTo(const OpcUa_LocalizedText* pSource, OpcUa_LocalizedText* pDestination)
{
    OpcUa_StatusCode status;
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    if (pSource == pDestination)
    {
        return OpcUa_Good;
    }
    memset(pDestination, 0, sizeof(*pDestination));
    status = opcua_core_string_copy(&pSource->Locale, &pDestination->Locale);
    if (OpcUa_IsGood(status))
    {
        status = opcua_core_string_copy(&pSource->Text, &pDestination->Text);
    }
    if (OpcUa_IsBad(status))
    {
        /* When the locale was copied but the text failed, this releases the locale, so the caller
           gets no half-filled value. */
        OpcUa_LocalizedText_Clear(pDestination);
    }
    return status;
}

OpcUa_Int OpcUa_LocalizedText_Compare(const OpcUa_LocalizedText* pValue1, const OpcUa_LocalizedText* pValue2)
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
    /* Locale comes before text, so equal texts in two different locales are not equal. */
    r = opcua_core_string_compare(&pValue1->Locale, &pValue2->Locale);
    return r != 0 ? r : opcua_core_string_compare(&pValue1->Text, &pValue2->Text);
}

/* ---------------------------------------------------------------- DiagnosticInfo */
/* The inner chain may be long (it comes from the wire): every walk below is a loop. */

static inline void opcua_diagnosticinfo_init_fields(OpcUa_DiagnosticInfo* p)
{
    memset(p, 0, sizeof(*p));
    /* These four are string table indexes, where 0 is a valid entry; -1 marks them as absent, so
       zeroed memory alone would not do. */
    p->SymbolicId = -1;
    p->NamespaceUri = -1;
    p->Locale = -1;
    p->LocalizedText = -1;
}

OpcUa_Void OpcUa_DiagnosticInfo_Initialize(OpcUa_DiagnosticInfo* pValue)
{
    if (pValue != OpcUa_Null)
    {
        opcua_diagnosticinfo_init_fields(pValue);
    }
}

/* Frees every inner node but only resets the head, whose storage belongs to the caller. */
OpcUa_Void OpcUa_DiagnosticInfo_Clear(OpcUa_DiagnosticInfo* pValue)
{
    OpcUa_DiagnosticInfo* inner;
    if (pValue == OpcUa_Null)
    {
        return;
    }
    /* Must be saved before the fields are reset, since the reset wipes the only link to the chain. */
    inner = pValue->InnerDiagnosticInfo;
    OpcUa_String_Clear(&pValue->AdditionalInfo);
    opcua_diagnosticinfo_init_fields(pValue);
    while (inner != OpcUa_Null)
    {
        /* The link is read before the node that holds it is freed. */
        OpcUa_DiagnosticInfo* next = inner->InnerDiagnosticInfo;
        OpcUa_String_Clear(&inner->AdditionalInfo);
        OpcUa_Memory_Free(inner);
        inner = next;
    }
}

/* Copies one level only and leaves the inner link null. The fields are set up before the string
   copy that may fail, so the node can be handed to Clear in either case. */
static OpcUa_StatusCode opcua_diagnosticinfo_copy_one(const OpcUa_DiagnosticInfo* src, OpcUa_DiagnosticInfo* dst)
{
    opcua_diagnosticinfo_init_fields(dst);
    dst->SymbolicId = src->SymbolicId;
    dst->NamespaceUri = src->NamespaceUri;
    dst->Locale = src->Locale;
    dst->LocalizedText = src->LocalizedText;
    dst->InnerStatusCode = src->InnerStatusCode;
    return opcua_core_string_copy(&src->AdditionalInfo, &dst->AdditionalInfo);
}

OpcUa_StatusCode OpcUa_DiagnosticInfo_CopyTo(const OpcUa_DiagnosticInfo* pSource, OpcUa_DiagnosticInfo* pDestination)
{
    OpcUa_StatusCode status;
    const OpcUa_DiagnosticInfo* src;
    OpcUa_DiagnosticInfo* dst;
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    if (pSource == pDestination)
    {
        return OpcUa_Good;
    }
    status = opcua_diagnosticinfo_copy_one(pSource, pDestination);
    src = pSource;
    dst = pDestination;
    /* src and dst move down in step, one level behind the node being built. For a chain A, B, C
       the head A is copied above and two blocks are allocated here. */
    while (OpcUa_IsGood(status) && src->InnerDiagnosticInfo != OpcUa_Null)
    {
        OpcUa_DiagnosticInfo* next = (OpcUa_DiagnosticInfo*)OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo));
        if (next == OpcUa_Null)
        {
            status = OpcUa_BadOutOfMemory;
            /* Nothing was linked in this round, and the last finished node still ends in a null
               link, so the partial chain can be walked. */
            break;
        }
        status = opcua_diagnosticinfo_copy_one(src->InnerDiagnosticInfo, next);
        dst->InnerDiagnosticInfo = next; /* linked first, so a failure is cleaned up below */
        src = src->InnerDiagnosticInfo;
        dst = next;
    }
    if (OpcUa_IsBad(status))
    {
        /* Releases the strings and inner nodes built so far and puts the head back to its null
           state. */
        OpcUa_DiagnosticInfo_Clear(pDestination);
    }
    return status;
}

/* Compares as signed, so an absent index of -1 sorts before index 0. Testing instead of
   subtracting avoids overflow for values far apart. */
static inline OpcUa_Int opcua_sign_i32(OpcUa_Int32 a, OpcUa_Int32 b)
{
    return a == b ? 0 : (a < b ? -1 : 1);
}

OpcUa_Int OpcUa_DiagnosticInfo_Compare(const OpcUa_DiagnosticInfo* pValue1, const OpcUa_DiagnosticInfo* pValue2)
{
    /* Runs until both sides hold the same pointer: both null when the chains end together, or a
       shared node, after which the rest must be equal. */
    while (pValue1 != pValue2)
    {
        OpcUa_Int r;
        if (pValue1 == OpcUa_Null || pValue2 == OpcUa_Null)
        {
            /* One chain ended while all levels so far were equal, so the shorter chain sorts
               first. */
            return pValue1 == OpcUa_Null ? -1 : 1;
        }
        r = opcua_sign_i32(pValue1->SymbolicId, pValue2->SymbolicId);
        if (r == 0) r = opcua_sign_i32(pValue1->NamespaceUri, pValue2->NamespaceUri);
        if (r == 0) r = opcua_sign_i32(pValue1->Locale, pValue2->Locale);
        if (r == 0) r = opcua_sign_i32(pValue1->LocalizedText, pValue2->LocalizedText);
        if (r == 0) r = opcua_core_string_compare(&pValue1->AdditionalInfo, &pValue2->AdditionalInfo);
        /* Status codes are compared as unsigned, so bad codes, which have the top bit set, sort
           after good ones. */
        if (r == 0) r = opcua_sign_u32(pValue1->InnerStatusCode, pValue2->InnerStatusCode);
        if (r != 0)
        {
            return r;
        }
        pValue1 = pValue1->InnerDiagnosticInfo;
        pValue2 = pValue2->InnerDiagnosticInfo;
    }
    return 0;
}
