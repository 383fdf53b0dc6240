/* Namespace tables, known-type tables and the message context handed to the coders. */
#ifndef OPCUA_MESSAGECONTEXT_H
#define OPCUA_MESSAGECONTEXT_H

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"

OPCUA_BEGIN_EXTERN_C

/* An ordered table of strings (namespace URIs); index = namespace index. */
typedef struct _OpcUa_StringTable
{
    OpcUa_UInt32  Count;
    OpcUa_UInt32  Length;   /* allocated entries */
    OpcUa_String* Values;
} OpcUa_StringTable;

OpcUa_Void       OpcUa_StringTable_Initialize(OpcUa_StringTable* pTable);
OpcUa_Void       OpcUa_StringTable_Clear(OpcUa_StringTable* pTable);
/* Appends copies of nCount strings (null pointers and null strings become empty entries). */
OpcUa_StatusCode OpcUa_StringTable_AddStrings(OpcUa_StringTable* pTable, const OpcUa_StringA* pStrings, OpcUa_UInt32 nCount);
OpcUa_StatusCode OpcUa_StringTable_AddStringList(OpcUa_StringTable* pTable, const OpcUa_String* pStrings, OpcUa_UInt32 nCount);
/* Index of the string, or BadNotFound. */
OpcUa_StatusCode OpcUa_StringTable_FindIndex(const OpcUa_StringTable* pTable, const OpcUa_String* pString, OpcUa_Int32* pIndex);
/* Pointer to the entry, or BadNotFound. */
OpcUa_StatusCode OpcUa_StringTable_FindString(const OpcUa_StringTable* pTable, OpcUa_Int32 nIndex, OpcUa_String** ppString);

/* Encodeable types known to a coder, found by DataType, binary or XML encoding id plus namespace URI. */
typedef struct _OpcUa_EncodeableTypeTableEntry
{
    OpcUa_UInt32          TypeId;       /* one of the type's three ids */
    OpcUa_StringA         NamespaceUri; /* null for namespace 0 */
    OpcUa_EncodeableType* Type;
} OpcUa_EncodeableTypeTableEntry;

typedef struct _OpcUa_EncodeableTypeTable
{
    OpcUa_Void*                     Reserved;
    OpcUa_Int32                     Count;
    OpcUa_EncodeableTypeTableEntry* Entries; /* sorted for lookup */
    OpcUa_Int32                     TypeCount;
    OpcUa_EncodeableType**          Types;
} OpcUa_EncodeableTypeTable;

OpcUa_StatusCode OpcUa_EncodeableTypeTable_Create(OpcUa_EncodeableTypeTable* pTable);
OpcUa_Void       OpcUa_EncodeableTypeTable_Delete(OpcUa_EncodeableTypeTable* pTable);
/* Adds a null-terminated list of types. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_AddTypes(OpcUa_EncodeableTypeTable* pTable, OpcUa_EncodeableType** pTypes);
/* Finds the type whose DataType, binary or XML encoding id is nTypeId in namespace sNamespaceUri
   (null or "": namespace 0 only). BadNotFound when none. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_Find(OpcUa_EncodeableTypeTable* pTable, OpcUa_UInt32 nTypeId,
                                                const OpcUa_CharA* sNamespaceUri, OpcUa_EncodeableType** ppType);

/* What the coders need besides the stream. */
typedef struct _OpcUa_MessageContext
{
    OpcUa_StringTable*         NamespaceUris; /* not owned; Clear leaves it alone */
    OpcUa_EncodeableTypeTable* KnownTypes;    /* not owned; Clear leaves it alone */
    OpcUa_Boolean              AlwaysCheckLengths;
    OpcUa_UInt32               MaxArrayLength;      /* 0: no limit */
    OpcUa_UInt32               MaxStringLength;     /* 0: no limit */
    OpcUa_UInt32               MaxByteStringLength; /* 0: no limit */
    OpcUa_UInt32               MaxMessageLength;    /* 0: no limit */
    OpcUa_UInt32               MaxRecursionDepth;   /* nesting of variants, extension objects, diagnostic infos */
    OpcUa_Boolean              KeepNullArrays;      /* a null array of a structure field decodes with count -1, not 0 */
} OpcUa_MessageContext;

/* Null tables; MaxArrayLength 0 (no limit); the other limits from the proxy-stub configuration. */
OpcUa_Void OpcUa_MessageContext_Initialize(OpcUa_MessageContext* pContext);
OpcUa_Void OpcUa_MessageContext_Clear(OpcUa_MessageContext* pContext);

OPCUA_END_EXTERN_C
#endif
