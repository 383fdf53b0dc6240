/* Helpers shared by the value types of the stack core; not part of the public interface. */
#ifndef OPCUA_CORE_INTERNAL_H
#define OPCUA_CORE_INTERNAL_H

#include "opcua_platformdefs.h"
#include "opcua_string.h"
#include "opcua_builtintypes.h"

OPCUA_BEGIN_EXTERN_C

/* Sets an initialised (null) string to an owned copy of nLength bytes; empty text allocates nothing. */
OpcUa_StatusCode opcua_core_string_set(OpcUa_String* pDst, const OpcUa_CharA* pText, OpcUa_UInt32 nLength);
/* Deep copy into an initialised (null) string. */
OpcUa_StatusCode opcua_core_string_copy(const OpcUa_String* pSrc, OpcUa_String* pDst);
/* Deep copy into an initialised (null) byte string. */
OpcUa_StatusCode opcua_core_bytestring_copy(const OpcUa_ByteString* pSrc, OpcUa_ByteString* pDst);

/* Fills the process namespace table (namespace 0 URI at index 0) when it is empty. */
OpcUa_StatusCode opcua_core_tables_initialize(void);
/* Empties the process namespace and type tables. */
OpcUa_Void       opcua_core_tables_clear(void);

/* Whole-string, case-sensitive comparison; a null string equals an empty one. */
#define opcua_core_string_compare(a, b) OpcUa_String_StrnCmp((a), (b), OPCUA_STRING_LENDONTCARE, OpcUa_False)

OPCUA_END_EXTERN_C
#endif
