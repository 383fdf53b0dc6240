/* The stack's allocator: every payload inside a stack structure comes from here. */
#ifndef OPCUA_MEMORY_H
#define OPCUA_MEMORY_H

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Returns an uninitialised block or null. Size 0 gives null. */
OpcUa_Void* OpcUa_Memory_Alloc(OpcUa_UInt32 nSize);
/* Keeps the content; on failure returns null and leaves the old block unchanged. */
OpcUa_Void* OpcUa_Memory_ReAlloc(OpcUa_Void* pBuffer, OpcUa_UInt32 nSize);
/* Null is harmless. */
OpcUa_Void  OpcUa_Memory_Free(OpcUa_Void* pBuffer);
/* Bounded copy: BadInvalidArgument for null pointers, BadOutOfRange when nCount > nSizeInBytes. */
OpcUa_StatusCode OpcUa_Memory_MemCpy(OpcUa_Void* pBuffer, OpcUa_UInt32 nSizeInBytes,
                                     const OpcUa_Void* pSource, OpcUa_UInt32 nCount);

/* Test support: after nSuccesses further successful allocations, Alloc and ReAlloc fail
   (return null) until the countdown is set again; -1 (the default) never fails. */
OpcUa_Void OpcUa_Memory_SetFailureCountdown(OpcUa_Int32 nSuccesses);

OPCUA_END_EXTERN_C
#endif
