/* Encodeable objects in extension objects, and the process-wide type and namespace tables. */
#ifndef OPCUA_ENCODEABLEOBJECT_H
#define OPCUA_ENCODEABLEOBJECT_H

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_stream.h"
#include "opcua_messagecontext.h"

OPCUA_BEGIN_EXTERN_C

/* Known types (all standard types after OpcUa_ProxyStub_Initialize, plus those added) and the
   process namespace table used by coders that are given no other. */
extern OpcUa_EncodeableTypeTable OpcUa_ProxyStub_g_EncodeableTypes;
extern OpcUa_StringTable         OpcUa_ProxyStub_g_NamespaceUris;

/* Adds a null-terminated list of types to OpcUa_ProxyStub_g_EncodeableTypes. */
OpcUa_StatusCode OpcUa_ProxyStub_AddTypes(OpcUa_EncodeableType** ppTypes);

/* Allocates AllocationSize bytes, runs Initialize. */
OpcUa_StatusCode OpcUa_EncodeableObject_Create(OpcUa_EncodeableType* pType, OpcUa_Void** ppEncodeable);
/* Type->Clear, then frees; *ppEncodeable becomes null. */
OpcUa_Void       OpcUa_EncodeableObject_Delete(OpcUa_EncodeableType* pType, OpcUa_Void** ppEncodeable);
/* Clears pExtension and hangs a new initialised object of pType in it (Encoding 3, owned; TypeId =
   namespace 0 DataType id with NamespaceUri = pType->NamespaceUri); *ppEncodeable points to it. */
OpcUa_StatusCode OpcUa_EncodeableObject_CreateExtension(OpcUa_EncodeableType* pType, OpcUa_ExtensionObject* pExtension, OpcUa_Void** ppEncodeable);
/* Writes the body only. pContext null: the global tables. */
OpcUa_StatusCode OpcUa_EncodeableObject_Encode(OpcUa_EncodeableType* pType, OpcUa_Void* pEncodeable, OpcUa_MessageContext* pContext, OpcUa_OutputStream* pOstrm);
/* Reads a body of pType into pEncodeable (AllocationSize bytes, owned by the caller). pNamespaceUris
   may be null (global table). */
OpcUa_StatusCode OpcUa_EncodeableObject_Decode(OpcUa_EncodeableType* pType, OpcUa_InputStream* pIstrm, OpcUa_StringTable* pNamespaceUris, OpcUa_Void* pEncodeable);

OPCUA_END_EXTERN_C
#endif
