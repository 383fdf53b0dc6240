/* ExtensionObject: a type id with a binary, XML or decoded body. */
#include <string.h>

#include "opcua_memory.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "core/opcua_core_internal.h"

/* Manages ExtensionObject values, whose Encoding field decides which body member is in use and who
   releases it. Binary and XML bodies share one byte string; a decoded body is a separate heap
   object handled through the function table of its encodeable type. Clear releases the type id and
   body, Delete also frees the object, and CopyTo builds an independent copy that shares only the
   type description. CopyTo overwrites its target without freeing it, so a target in use must be
   cleared first. */
OpcUa_Void OpcUa_ExtensionObject_Initialize(OpcUa_ExtensionObject* pValue)
{
    if (pValue != OpcUa_Null)
    {
        memset(pValue, 0, sizeof(*pValue));
    }
}

/* Clears and frees a decoded body. */
static void opcua_extensionobject_free_body(OpcUa_EncodeableType* pType, OpcUa_Void* pObject)
{
    if (pObject == OpcUa_Null)
    {
        return;
    }
    /* Without a Clear function only the outer block is freed, so such a type must not own further
       memory. */
    if (pType != OpcUa_Null && pType->Clear != OpcUa_Null)
    {
        pType->Clear(pObject);
    }
    OpcUa_Memory_Free(pObject);
}

OpcUa_Void OpcUa_ExtensionObject_Clear(OpcUa_ExtensionObject* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    OpcUa_ExpandedNodeId_Clear(&pValue->TypeId);
    /* Encoding must match the body actually stored, as it alone selects which pointer is freed. */
    switch (pValue->Encoding)
    {
    case OpcUa_ExtensionObjectEncoding_Binary:
    case OpcUa_ExtensionObjectEncoding_Xml:
        OpcUa_Memory_Free(pValue->Body.Binary.Data);
        break;
    case OpcUa_ExtensionObjectEncoding_EncodeableObject:
        opcua_extensionobject_free_body(pValue->Body.EncodeableObject.Type, pValue->Body.EncodeableObject.Object);
        break;
    default:
        break;
    }
    /* Drops the freed pointers and the encoding, so a repeated Clear finds no old body. */
    memset(pValue, 0, sizeof(*pValue));
}

/* For objects allocated on the heap only, since the structure itself is freed. The caller's
   pointer is set to null so that it cannot be used afterwards. */
OpcUa_Void OpcUa_ExtensionObject_Delete(OpcUa_ExtensionObject** ppValue)
{
    if (ppValue == OpcUa_Null || *ppValue == OpcUa_Null)
    {
        return;
    }
    OpcUa_ExtensionObject_Clear(*ppValue);
    OpcUa_Memory_Free(*ppValue);
    *ppValue = OpcUa_Null;
}

/* Deep copy of a decoded body through its type. */
static OpcUa_StatusCode opcua_extensionobject_copy_body(OpcUa_EncodeableType* pType, const OpcUa_Void* pSource, OpcUa_Void** ppCopy)
{
    OpcUa_Void* copy;
    OpcUa_StatusCode status;
    *ppCopy = OpcUa_Null;
    /* A missing body is a valid value and copies as missing, even when no type is given. */
    if (pSource == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    if (pType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* CopyTo is preferred; Copy is the fallback and hands back an object through ppCopy, so
       nothing is allocated here for it. */
    if (pType->CopyTo == OpcUa_Null)
    {
        if (pType->Copy == OpcUa_Null)
        {
            return OpcUa_BadNotSupported;
        }
        status = pType->Copy(pSource, ppCopy);
        if (OpcUa_IsBad(status))
        {
            *ppCopy = OpcUa_Null;
        }
        return status;
    }
    /* A type that gives no size cannot be allocated, and CopyTo needs a target that already
       exists. */
    if (pType->AllocationSize == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    copy = OpcUa_Memory_Alloc(pType->AllocationSize);
    if (copy == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    /* The target must be in a defined state before CopyTo runs; types without an Initialize
       function start from zeroed memory. */
    if (pType->Initialize != OpcUa_Null)
    {
        pType->Initialize(copy);
    }
    else
    {
        memset(copy, 0, pType->AllocationSize);
    }
    status = pType->CopyTo(pSource, copy);
    if (OpcUa_IsBad(status))
    {
        /* CopyTo leaves its target cleared on failure. */
        OpcUa_Memory_Free(copy);
        return status;
    }
    *ppCopy = copy;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_ExtensionObject_CopyTo(const OpcUa_ExtensionObject* pSource, OpcUa_ExtensionObject* pDestination)
{
    OpcUa_StatusCode status;
    OpcUa_ReturnErrorIfArgumentNull(pSource);
    OpcUa_ReturnErrorIfArgumentNull(pDestination);
    if (pSource == pDestination)
    {
        return OpcUa_Good;
    }
    memset(pDestination, 0, sizeof(*pDestination));
    status = OpcUa_ExpandedNodeId_CopyTo(&pSource->TypeId, &pDestination->TypeId);
    if (OpcUa_IsBad(status))
    {
        /* The failed id copy leaves nothing to release and no body exists yet, so returning
           directly is enough. */
        return status;
    }
    switch (pSource->Encoding)
    {
    case OpcUa_ExtensionObjectEncoding_None:
        break;
    case OpcUa_ExtensionObjectEncoding_Binary:
    case OpcUa_ExtensionObjectEncoding_Xml:
        /* Zeroed memory would read as an empty byte string, while the copy helper expects a null
           one. */
        pDestination->Body.Binary.Length = -1;
        status = opcua_core_bytestring_copy(&pSource->Body.Binary, &pDestination->Body.Binary);
        break;
    case OpcUa_ExtensionObjectEncoding_EncodeableObject:
        status = opcua_extensionobject_copy_body(pSource->Body.EncodeableObject.Type,
                                                 pSource->Body.EncodeableObject.Object,
                                                 &pDestination->Body.EncodeableObject.Object);
        /* The type description is shared, not copied, so it must outlive both objects. */
        pDestination->Body.EncodeableObject.Type = pSource->Body.EncodeableObject.Type;
        break;
    default:
        status = OpcUa_BadInvalidArgument;
        break;
    }
    if (OpcUa_IsBad(status))
    {
        /* A failed body copy leaves no body behind, so only the type id copied earlier has to be
           released. */
        OpcUa_ExpandedNodeId_Clear(&pDestination->TypeId);
        memset(pDestination, 0, sizeof(*pDestination));
        return status;
    }
    /* Set last, so Encoding names a body only once that body is complete. */
    pDestination->Encoding = pSource->Encoding;
    pDestination->BodySize = pSource->BodySize;
    return OpcUa_Good;
}

/* Orders two encodeable types by their ids and namespace. */
static OpcUa_Int opcua_compare_types(const OpcUa_EncodeableType* a, const OpcUa_EncodeableType* b)
{
    const char* ua;
    const char* ub;
    int r;
    if (a == b)
    {
        return 0;
    }
    if (a == OpcUa_Null || b == OpcUa_Null)
    {
        return a == OpcUa_Null ? -1 : 1;
    }
    /* The numeric id decides first; the namespace URI is looked at only when the ids match, with a
       missing URI read as an empty one. */
    if (a->TypeId != b->TypeId)
    {
        return a->TypeId < b->TypeId ? -1 : 1;
    }
    ua = a->NamespaceUri ? a->NamespaceUri : "";
    ub = b->NamespaceUri ? b->NamespaceUri : "";
    r = strcmp(ua, ub);
    if (r != 0)
    {
        return r < 0 ? -1 : 1;
    }
    /* Same ids, different descriptions: order by address to stay consistent. */
    return a < b ? -1 : 1;
}

OpcUa_Int OpcUa_ExtensionObject_Compare(const OpcUa_ExtensionObject* pValue1, const OpcUa_ExtensionObject* pValue2)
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
    /* The encodings must match before any body is read, since each uses a different body member. A
       binary and a decoded form of the same data are therefore not equal. */
    if (pValue1->Encoding != pValue2->Encoding)
    {
        return pValue1->Encoding < pValue2->Encoding ? -1 : 1;
    }
    if (pValue1->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject)
    {
        /* A decoded body is identified by its type; the TypeId may hold either the DataType or
           an encoding id of that type. */
        const OpcUa_EncodeableType* type = pValue1->Body.EncodeableObject.Type;
        const OpcUa_Void* o1 = pValue1->Body.EncodeableObject.Object;
        const OpcUa_Void* o2 = pValue2->Body.EncodeableObject.Object;
        r = opcua_compare_types(type, pValue2->Body.EncodeableObject.Type);
        /* Also settles two missing bodies, which are equal when their types are. */
        if (r != 0 || o1 == o2)
        {
            return r;
        }
        if (o1 == OpcUa_Null || o2 == OpcUa_Null)
        {
            return o1 == OpcUa_Null ? -1 : 1;
        }
        /* Without a Compare function the content cannot be judged, so distinct objects are ordered
           by address and never count as equal. */
        if (type == OpcUa_Null || type->Compare == OpcUa_Null)
        {
            return o1 < o2 ? -1 : 1;
        }
        r = type->Compare(o1, o2);
        return r == 0 ? 0 : (r < 0 ? -1 : 1);
    }
    r = OpcUa_ExpandedNodeId_Compare(&pValue1->TypeId, &pValue2->TypeId);
    if (r != 0)
    {
        return r;
    }
    if (pValue1->Encoding == OpcUa_ExtensionObjectEncoding_Binary ||
        pValue1->Encoding == OpcUa_ExtensionObjectEncoding_Xml)
    {
        /* Bodies are compared as raw bytes, so two XML texts that differ only in spacing are
           different. */
        return OpcUa_ByteString_Compare(&pValue1->Body.Binary, &pValue2->Body.Binary);
    }
    /* No byte or decoded body is left to compare, so equal type ids make the values equal. */
    return 0;
}
