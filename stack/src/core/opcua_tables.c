/* String tables, encodeable type tables, the message context and the process-wide tables. */
#include <stdlib.h>
#include <string.h>

#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_messagecontext.h"
#include "opcua_encodeableobject.h"
#include "opcua_proxystub.h"
#include "core/opcua_core_internal.h"
#include "platform/opcua_p_sync_int.h"

/* Keeps two kinds of lookup table, string lists addressed by index and encodeable types found by
   id and namespace, along with the message context defaults and the global instance of each table.
   String tables copy their text and have no locking, so callers must serialise changes to them.
   Type tables keep only pointers to the registered types: additions build a sorted snapshot under
   a lock and publish it, and lookups search the newest one. The core initialise step puts the
   namespace 0 URI into the global string table, and the clear step empties both global tables. */
#define OPCUA_NAMESPACE0_URI "http://opcfoundation.org/UA/"

/* Static storage starts zeroed, the same state OpcUa_EncodeableTypeTable_Create sets, so types can
   be added without a call to it. */
OpcUa_EncodeableTypeTable OpcUa_ProxyStub_g_EncodeableTypes;
OpcUa_StringTable         OpcUa_ProxyStub_g_NamespaceUris;

/* ---------------------------------------------------------------- StringTable */

OpcUa_Void OpcUa_StringTable_Initialize(OpcUa_StringTable* pTable)
{
    if (pTable != OpcUa_Null)
    {
        memset(pTable, 0, sizeof(*pTable));
    }
}

/* Clears each string before freeing the array that holds them, then zeroes the table so that it
   can be filled again. */
OpcUa_Void OpcUa_StringTable_Clear(OpcUa_StringTable* pTable)
{
    OpcUa_UInt32 i;
    if (pTable == OpcUa_Null)
    {
        return;
    }
    if (pTable->Values != OpcUa_Null)
    {
        for (i = 0; i < pTable->Count; i++)
        {
            OpcUa_String_Clear(&pTable->Values[i]);
        }
        OpcUa_Memory_Free(pTable->Values);
    }
    memset(pTable, 0, sizeof(*pTable));
}

/* Makes room for nMore entries. */
static OpcUa_StatusCode opcua_stringtable_reserve(OpcUa_StringTable* pTable, OpcUa_UInt32 nMore)
{
    /* Computed in 64 bits, so a large nMore cannot wrap. */
    OpcUa_UInt64 needed = (OpcUa_UInt64)pTable->Count + nMore;
    OpcUa_UInt64 length;
    OpcUa_String* values;
    if (needed <= pTable->Length)
    {
        return OpcUa_Good;
    }
    /* Doubles the capacity, starting at 8, but never takes less than needed: a full table of 8
       grows to 16 for one more entry and to 28 for 20 more. */
    length = pTable->Length < 8 ? 8 : (OpcUa_UInt64)pTable->Length * 2;
    if (length < needed)
    {
        length = needed;
    }
    /* The allocator takes a 32-bit byte count, so the size is tested before the cast. */
    if (length * sizeof(OpcUa_String) > 0xFFFFFFFFu)
    {
        return OpcUa_BadOutOfMemory;
    }
    /* The array may move, so pointers handed out earlier by OpcUa_StringTable_FindString are
       invalid after growth. On failure the old array stays in the table. */
    values = (OpcUa_String*)OpcUa_Memory_ReAlloc(pTable->Values, (OpcUa_UInt32)(length * sizeof(OpcUa_String)));
    if (values == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    pTable->Values = values;
    pTable->Length = (OpcUa_UInt32)length;
    return OpcUa_Good;
}

/* Appends nCount entries taken from either a C string list or an OpcUa_String list. */
static OpcUa_StatusCode opcua_stringtable_add(OpcUa_StringTable* pTable, const OpcUa_StringA* pStrings,
                                              const OpcUa_String* pList, OpcUa_UInt32 nCount)
{
    OpcUa_UInt32 i, first;
    OpcUa_StatusCode status;
    OpcUa_ReturnErrorIfArgumentNull(pTable);
    if (nCount == 0)
    {
        return OpcUa_Good;
    }
    if (pStrings == OpcUa_Null && pList == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    status = opcua_stringtable_reserve(pTable, nCount);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    /* Entries are written past Count, which is raised only when all of them are filled; until then
       they are not part of the table. */
    first = pTable->Count;
    for (i = 0; i < nCount; i++)
    {
        OpcUa_String* entry = &pTable->Values[first + i];
        const OpcUa_CharA* text;
        OpcUa_UInt32 length;
        if (pStrings != OpcUa_Null)
        {
            text = pStrings[i];
            length = text ? (OpcUa_UInt32)strlen(text) : 0;
        }
        else
        {
            text = pList[i].strContent;
            length = text ? pList[i].uLength : 0;
        }
        OpcUa_String_Initialize(entry);
        /* Null entries become empty ones: indexes stay in place. */
        status = opcua_core_string_set(entry, text ? text : "", length);
        if (OpcUa_IsBad(status))
        {
            /* Undoes the entries made so far; the failed one owns nothing. A failure at i = 2
               clears entries 1 and 0, and the enlarged array is kept. */
            while (i-- > 0)
            {
                OpcUa_String_Clear(&pTable->Values[first + i]);
            }
            return status;
        }
    }
    pTable->Count = first + nCount;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_StringTable_AddStrings(OpcUa_StringTable* pTable, const OpcUa_StringA* pStrings, OpcUa_UInt32 nCount)
{
    return opcua_stringtable_add(pTable, pStrings, OpcUa_Null, nCount);
}

OpcUa_StatusCode OpcUa_StringTable_AddStringList(OpcUa_StringTable* pTable, const OpcUa_String* pStrings, OpcUa_UInt32 nCount)
{
    return opcua_stringtable_add(pTable, OpcUa_Null, pStrings, nCount);
}

/* Searches from the start, so the lowest index wins when a string occurs twice. When nothing
   matches, *pIndex is -1. */
OpcUa_StatusCode OpcUa_StringTable_FindIndex(const OpcUa_StringTable* pTable, const OpcUa_String* pString, OpcUa_Int32* pIndex)
{
    OpcUa_UInt32 i;
    OpcUa_ReturnErrorIfArgumentNull(pTable);
    OpcUa_ReturnErrorIfArgumentNull(pString);
    OpcUa_ReturnErrorIfArgumentNull(pIndex);
    *pIndex = -1;
    for (i = 0; i < pTable->Count && i <= (OpcUa_UInt32)OpcUa_Int32_Max; i++)
    {
        if (opcua_core_string_compare(&pTable->Values[i], pString) == 0)
        {
            *pIndex = (OpcUa_Int32)i;
            return OpcUa_Good;
        }
    }
    return OpcUa_BadNotFound;
}

/* Hands out a pointer to the table's own entry, not a copy. The caller must not delete it, and it
   is valid only until the table grows or is cleared. */
OpcUa_StatusCode OpcUa_StringTable_FindString(const OpcUa_StringTable* pTable, OpcUa_Int32 nIndex, OpcUa_String** ppString)
{
    OpcUa_ReturnErrorIfArgumentNull(pTable);
    OpcUa_ReturnErrorIfArgumentNull(ppString);
    *ppString = OpcUa_Null;
    if (nIndex < 0 || (OpcUa_UInt32)nIndex >= pTable->Count)
    {
        return OpcUa_BadNotFound;
    }
    *ppString = &pTable->Values[nIndex];
    return OpcUa_Good;
}

/* ---------------------------------------------------------------- EncodeableTypeTable */
/* Entries are sorted by (TypeId, NamespaceUri); namespace 0 is kept as a null URI. Each addition
   publishes a new immutable snapshot through Reserved, so Find takes no lock; older snapshots
   stay allocated until Delete because a reader may still be searching one. Writers are
   serialised by one process-wide lock. */

typedef struct _OpcUa_TypeTableSnapshot
{
    /* Links to the snapshot this one replaced, null for the first;
       OpcUa_EncodeableTypeTable_Delete follows the chain to free them all. */
    struct _OpcUa_TypeTableSnapshot* Older;
    OpcUa_Int32                      Count;
    /* Lies in the same allocation as the header, so freeing the snapshot frees its entries too. */
    OpcUa_EncodeableTypeTableEntry   Entries[];
} OpcUa_TypeTableSnapshot;

static OpcUa_P_Lock s_typeTableWriters = OPCUA_P_LOCK_INITIALIZER;

/* The namespace 0 URI, null and "" all mean namespace 0. */
static const OpcUa_CharA* opcua_normalize_uri(const OpcUa_CharA* uri)
{
    if (uri == OpcUa_Null || uri[0] == 0 || strcmp(uri, OPCUA_NAMESPACE0_URI) == 0)
    {
        return OpcUa_Null;
    }
    return uri;
}

/* Null, meaning namespace 0, sorts before any other URI. Both arguments must already be
   normalised, or two spellings of namespace 0 would count as different. */
static int opcua_compare_uri(const OpcUa_CharA* a, const OpcUa_CharA* b)
{
    if (a == b)
    {
        return 0;
    }
    if (a == OpcUa_Null || b == OpcUa_Null)
    {
        return a == OpcUa_Null ? -1 : 1;
    }
    return strcmp(a, b);
}

/* Serves both as the qsort callback and as the key comparison of the merge. TypeId must stay the
   first key, because the binary search in OpcUa_EncodeableTypeTable_Find looks at the id alone. */
static int opcua_compare_entries(const void* pa, const void* pb)
{
    const OpcUa_EncodeableTypeTableEntry* a = (const OpcUa_EncodeableTypeTableEntry*)pa;
    const OpcUa_EncodeableTypeTableEntry* b = (const OpcUa_EncodeableTypeTableEntry*)pb;
    if (a->TypeId != b->TypeId)
    {
        return a->TypeId < b->TypeId ? -1 : 1;
    }
    return opcua_compare_uri(a->NamespaceUri, b->NamespaceUri);
}

/* Only zeroes the struct, so it must not be used on a table that already holds types: its
   snapshots would be lost without being freed. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_Create(OpcUa_EncodeableTypeTable* pTable)
{
    OpcUa_ReturnErrorIfArgumentNull(pTable);
    memset(pTable, 0, sizeof(*pTable));
    return OpcUa_Good;
}

/* Frees all snapshots and the type list, but not the registered types themselves. The lock holds
   off writers only, so no lookup may be running on the table. */
OpcUa_Void OpcUa_EncodeableTypeTable_Delete(OpcUa_EncodeableTypeTable* pTable)
{
    OpcUa_TypeTableSnapshot* snapshot;
    if (pTable == OpcUa_Null)
    {
        return;
    }
    OpcUa_P_Lock_Enter(&s_typeTableWriters);
    snapshot = (OpcUa_TypeTableSnapshot*)pTable->Reserved;
    while (snapshot != OpcUa_Null)
    {
        OpcUa_TypeTableSnapshot* older = snapshot->Older;
        OpcUa_Memory_Free(snapshot);
        snapshot = older;
    }
    /* Entries is not freed separately because it points into the newest snapshot. */
    OpcUa_Memory_Free(pTable->Types);
    memset(pTable, 0, sizeof(*pTable));
    OpcUa_P_Lock_Leave(&s_typeTableWriters);
}

/* Registers a null-terminated list of types. The table stores the type pointers and their
   NamespaceUri pointers without copying, so both must outlive it. Nothing in the table changes
   until all allocations have succeeded. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_AddTypes(OpcUa_EncodeableTypeTable* pTable, OpcUa_EncodeableType** pTypes)
{
    OpcUa_EncodeableTypeTableEntry* added;
    OpcUa_TypeTableSnapshot* current;
    OpcUa_TypeTableSnapshot* merged;
    OpcUa_EncodeableType** types;
    OpcUa_Int32 nNew = 0, nAdded = 0, i, j, k, count, typeCount, nMerged;

    OpcUa_ReturnErrorIfArgumentNull(pTable);
    OpcUa_ReturnErrorIfArgumentNull(pTypes);
    while (pTypes[nNew] != OpcUa_Null)
    {
        if (nNew >= OpcUa_Int32_Max / 8)
        {
            return OpcUa_BadInvalidArgument;
        }
        nNew++;
    }
    if (nNew == 0)
    {
        return OpcUa_Good;
    }

    OpcUa_P_Lock_Enter(&s_typeTableWriters);
    current = (OpcUa_TypeTableSnapshot*)pTable->Reserved;
    count = current ? current->Count : 0;
    typeCount = pTable->TypeCount;
    /* Sizes the worst case, in which each new type adds three entries, and makes sure the byte
       counts fit the allocator's 32-bit argument. */
    if (sizeof(OpcUa_TypeTableSnapshot) + ((size_t)count + 3 * (size_t)nNew) * sizeof(*added) > 0xFFFFFFFFu ||
        ((size_t)typeCount + (size_t)nNew) * sizeof(*types) > 0xFFFFFFFFu)
    {
        OpcUa_P_Lock_Leave(&s_typeTableWriters);
        return OpcUa_BadOutOfMemory;
    }
    /* New blocks, so the table stays unchanged when an allocation fails. */
    added = (OpcUa_EncodeableTypeTableEntry*)OpcUa_Memory_Alloc((OpcUa_UInt32)(3 * (size_t)nNew * sizeof(*added)));
    /* Room for every old entry plus three per new type: 10 old entries and 2 types give 16 slots,
       though fewer may be used. */
    merged = (OpcUa_TypeTableSnapshot*)OpcUa_Memory_Alloc(
        (OpcUa_UInt32)(sizeof(OpcUa_TypeTableSnapshot) + ((size_t)count + 3 * (size_t)nNew) * sizeof(*added)));
    types = (OpcUa_EncodeableType**)OpcUa_Memory_Alloc((OpcUa_UInt32)(((size_t)typeCount + (size_t)nNew) * sizeof(*types)));
    if (added == OpcUa_Null || merged == OpcUa_Null || types == OpcUa_Null)
    {
        OpcUa_Memory_Free(added);
        OpcUa_Memory_Free(merged);
        OpcUa_Memory_Free(types);
        OpcUa_P_Lock_Leave(&s_typeTableWriters);
        return OpcUa_BadOutOfMemory;
    }
    if (typeCount > 0)
    {
        memcpy(types, pTable->Types, (size_t)typeCount * sizeof(*types));
    }

    /* One entry per distinct non-zero id of each type not yet known. */
    for (i = 0; i < nNew; i++)
    {
        OpcUa_EncodeableType* type = pTypes[i];
        OpcUa_UInt32 ids[3];
        const OpcUa_CharA* uri = opcua_normalize_uri(type->NamespaceUri);
        /* The search also covers types added earlier in this call, since typeCount grows below, so
           a pointer listed twice is registered once. */
        for (j = 0; j < typeCount && types[j] != type; j++)
        {
        }
        if (j < typeCount)
        {
            continue;
        }
        types[typeCount++] = type;
        ids[0] = type->TypeId;
        ids[1] = type->BinaryEncodingTypeId;
        ids[2] = type->XmlEncodingTypeId;
        for (j = 0; j < 3; j++)
        {
            /* Zero means no id, and a repeated id would produce two entries with the same key: ids
               5, 5, 0 give one entry. */
            int duplicate = ids[j] == 0;
            for (k = 0; k < j; k++)
            {
                duplicate |= ids[k] == ids[j];
            }
            if (!duplicate)
            {
                added[nAdded].TypeId = ids[j];
                added[nAdded].NamespaceUri = (OpcUa_StringA)uri;
                added[nAdded].Type = type;
                nAdded++;
            }
        }
    }
    /* A type whose three ids are all zero adds no entry but still lengthens the type list, so both
       counts are tested. */
    if (nAdded == 0 && typeCount == pTable->TypeCount)
    {
        /* All known already: nothing to publish. */
        OpcUa_Memory_Free(added);
        OpcUa_Memory_Free(merged);
        OpcUa_Memory_Free(types);
        OpcUa_P_Lock_Leave(&s_typeTableWriters);
        return OpcUa_Good;
    }
    /* The merge below needs both inputs in the same order. */
    qsort(added, (size_t)nAdded, sizeof(*added), opcua_compare_entries);

    /* Merge; a new entry replaces an old one with the same id and namespace. */
    nMerged = 0;
    /* Walks both sorted lists at once. Old ids 1, 4 and new ids 2, 4 in one namespace give 1, 2,
       4, where the 4 is the new entry. */
    for (i = 0, j = 0; i < count || j < nAdded;)
    {
        int r;
        /* The end tests come first so that neither list is read past its end; for the first
           snapshot, current is null and count is 0, so it is never dereferenced. */
        if (i == count)
        {
            r = 1;
        }
        else if (j == nAdded)
        {
            r = -1;
        }
        else
        {
            r = opcua_compare_entries(&current->Entries[i], &added[j]);
        }
        if (r < 0)
        {
            merged->Entries[nMerged++] = current->Entries[i++];
            continue;
        }
        if (r == 0)
        {
            /* Drops the old entry; the new one with the same key is written just below. */
            i++;
        }
        if (nMerged > 0 && opcua_compare_entries(&merged->Entries[nMerged - 1], &added[j]) == 0)
        {
            merged->Entries[nMerged - 1] = added[j++]; /* same key twice in one call */
        }
        else
        {
            merged->Entries[nMerged++] = added[j++];
        }
    }
    OpcUa_Memory_Free(added);
    merged->Count = nMerged;
    /* Keeps the replaced snapshot reachable, so that it can be freed later while present readers
       go on using it. */
    merged->Older = current;

    OpcUa_Memory_Free(pTable->Types);
    pTable->Types = types;
    pTable->TypeCount = typeCount;
    pTable->Entries = merged->Entries;
    pTable->Count = nMerged;
    /* The release store comes after the snapshot is completely filled and pairs with the acquire
       load in OpcUa_EncodeableTypeTable_Find: a reader that sees this pointer also sees the
       finished entries. */
    __atomic_store_n(&pTable->Reserved, (OpcUa_Void*)merged, __ATOMIC_RELEASE);
    OpcUa_P_Lock_Leave(&s_typeTableWriters);
    return OpcUa_Good;
}

/* Looks up a type by any of its registered ids and its namespace. On a miss *ppType is null and
   the result is OpcUa_BadNotFound. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_Find(OpcUa_EncodeableTypeTable* pTable, OpcUa_UInt32 nTypeId,
                                                const OpcUa_CharA* sNamespaceUri, OpcUa_EncodeableType** ppType)
{
    const OpcUa_TypeTableSnapshot* snapshot;
    const OpcUa_EncodeableTypeTableEntry* entries;
    const OpcUa_CharA* uri;
    OpcUa_Int32 lo, hi;
    OpcUa_ReturnErrorIfArgumentNull(pTable);
    OpcUa_ReturnErrorIfArgumentNull(ppType);
    *ppType = OpcUa_Null;
    /* Loaded once, so the whole search uses one snapshot even if a writer publishes another
       meanwhile. */
    snapshot = (const OpcUa_TypeTableSnapshot*)__atomic_load_n(&pTable->Reserved, __ATOMIC_ACQUIRE);
    if (snapshot == OpcUa_Null)
    {
        return OpcUa_BadNotFound;
    }
    uri = opcua_normalize_uri(sNamespaceUri);
    entries = snapshot->Entries;

    /* First entry with this id, then the namespace among the few entries that share it. */
    lo = 0;
    hi = snapshot->Count;
    /* Halves the range until lo is the first entry whose id is not below nTypeId. For ids 3, 5, 5,
       9 and a search for 5, hi goes from 4 to 2 to 1, then lo becomes 1. */
    while (lo < hi)
    {
        OpcUa_Int32 mid = lo + (hi - lo) / 2;
        if (entries[mid].TypeId < nTypeId)
        {
            lo = mid + 1;
        }
        else
        {
            hi = mid;
        }
    }
    for (; lo < snapshot->Count && entries[lo].TypeId == nTypeId; lo++)
    {
        if (opcua_compare_uri(entries[lo].NamespaceUri, uri) == 0)
        {
            *ppType = entries[lo].Type;
            return OpcUa_Good;
        }
    }
    return OpcUa_BadNotFound;
}

/* ---------------------------------------------------------------- MessageContext */

OpcUa_Void OpcUa_MessageContext_Initialize(OpcUa_MessageContext* pContext)
{
    if (pContext == OpcUa_Null)
    {
        return;
    }
    memset(pContext, 0, sizeof(*pContext));
    pContext->AlwaysCheckLengths = OpcUa_True;
    pContext->MaxArrayLength = 0;
    /* The limits are copied from the global settings at this moment; later changes there do not
       reach this context. */
    pContext->MaxStringLength = OpcUa_ProxyStub_g_Limits.MaxStringLength;
    pContext->MaxByteStringLength = OpcUa_ProxyStub_g_Limits.MaxByteStringLength;
    pContext->MaxMessageLength = OpcUa_ProxyStub_g_Limits.MaxMessageSize;
    pContext->MaxRecursionDepth = OpcUa_ProxyStub_g_Limits.MaxRecursionDepth;
}

OpcUa_Void OpcUa_MessageContext_Clear(OpcUa_MessageContext* pContext)
{
    /* The tables belong to others. */
    if (pContext != OpcUa_Null)
    {
        memset(pContext, 0, sizeof(*pContext));
    }
}

/* ---------------------------------------------------------------- process-wide tables */

OpcUa_StatusCode OpcUa_ProxyStub_AddTypes(OpcUa_EncodeableType** ppTypes)
{
    return OpcUa_EncodeableTypeTable_AddTypes(&OpcUa_ProxyStub_g_EncodeableTypes, ppTypes);
}

OpcUa_StatusCode opcua_core_tables_initialize(void)
{
    /* Adds the URI only to an empty table, so it takes index 0 and repeated calls do not add it
       again. AddStrings copies the text, so the local array may go out of scope. */
    if (OpcUa_ProxyStub_g_NamespaceUris.Count == 0)
    {
        const OpcUa_StringA ns0[1] = { (OpcUa_StringA)OPCUA_NAMESPACE0_URI };
        return OpcUa_StringTable_AddStrings(&OpcUa_ProxyStub_g_NamespaceUris, ns0, 1);
    }
    return OpcUa_Good;
}

/* Leaves both global tables zeroed, so opcua_core_tables_initialize can run again; types must then
   be registered anew. */
OpcUa_Void opcua_core_tables_clear(void)
{
    OpcUa_StringTable_Clear(&OpcUa_ProxyStub_g_NamespaceUris);
    OpcUa_EncodeableTypeTable_Delete(&OpcUa_ProxyStub_g_EncodeableTypes);
}
