/* OpcUa_String: UTF-8 text that may own or merely reference its bytes. Movable by plain byte copy. */
#ifndef OPCUA_STRING_H
#define OPCUA_STRING_H

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Flags of OpcUa_String */
#define OPCUA_STRING_FLAG_OWNS_BYTES  0x0001u /* strContent is freed on clear */
#define OPCUA_STRING_FLAG_HEAP_STRUCT 0x0002u /* the OpcUa_String itself was allocated (OpcUa_String_Delete) */

/* Null string: strContent == null. Empty string: strContent points to "" and uLength == 0.
   strContent is always zero-terminated when not null. */
typedef struct _OpcUa_String
{
    OpcUa_UInt16 flags;
    OpcUa_UInt16 reserved;
    OpcUa_UInt32 uLength;      /* bytes, without the terminator */
    OpcUa_CharA* strContent;
} OpcUa_String;

#define OPCUA_STRING_LENDONTCARE 0xFFFFFFFFu
#define OPCUA_STRINGLENZEROTERMINATED 0xFFFFFFFFu

OpcUa_Void       OpcUa_String_Initialize(OpcUa_String* pString);
OpcUa_Void       OpcUa_String_Clear(OpcUa_String* pString);
/* Frees a heap OpcUa_String (from CreateNewString or a stack function that returns one) with its bytes. */
OpcUa_Void       OpcUa_String_Delete(OpcUa_String** ppString);
OpcUa_StatusCode OpcUa_String_CreateNewString(OpcUa_String** ppNewString);
/* Copies zero-terminated UTF-8; "" gives an empty, not null, string. Null source gives a null string. */
OpcUa_StatusCode OpcUa_String_AttachCopy(OpcUa_String* pDst, const OpcUa_CharA* pSrc);
/* Like AttachCopy; the name used by callers that wrap literals. */
OpcUa_StatusCode OpcUa_String_AttachReadOnly(OpcUa_String* pDst, const OpcUa_CharA* pSrc);
/* length: bytes of strSource, or OPCUA_STRINGLENZEROTERMINATED.
   bCopy true: copies the bytes (owned). bCopy false, bFreeOnClear true: takes over an allocated buffer.
   bCopy false, bFreeOnClear false: references the caller's memory without owning it. */
OpcUa_StatusCode OpcUa_String_AttachToString(OpcUa_StringA strSource, OpcUa_UInt32 uLength,
                                             OpcUa_UInt32 uBufferSize, OpcUa_Boolean bCopy,
                                             OpcUa_Boolean bFreeOnClear, OpcUa_String* pDst);
/* A non-owning string over a zero-terminated C string (returned by value). */
OpcUa_String     OpcUa_String_FromCString(const OpcUa_CharA* strSource);
/* Zero-terminated UTF-8, or null for a null string. */
OpcUa_CharA*     OpcUa_String_GetRawString(const OpcUa_String* pString);
OpcUa_Boolean    OpcUa_String_IsNull(const OpcUa_String* pString);
OpcUa_Boolean    OpcUa_String_IsEmpty(const OpcUa_String* pString); /* true for null and "" */
OpcUa_UInt32     OpcUa_String_StrLen(const OpcUa_String* pString);  /* bytes; null gives 0 */
OpcUa_UInt32     OpcUa_String_StrSize(const OpcUa_String* pString); /* bytes without terminator */
/* 0 when the first uLength bytes (OPCUA_STRING_LENDONTCARE: all) are equal; <0 / >0 ordering. */
OpcUa_Int32      OpcUa_String_StrnCmp(const OpcUa_String* pString1, const OpcUa_String* pString2,
                                      OpcUa_UInt32 uLength, OpcUa_Boolean bIgnoreCase);
/* Deep copy of the first uLength bytes (OPCUA_STRING_LENDONTCARE: all) into pDst, which is cleared first. */
OpcUa_StatusCode OpcUa_String_StrnCpy(OpcUa_String* pDst, const OpcUa_String* pSrc, OpcUa_UInt32 uLength);
/* Appends uLength bytes (OPCUA_STRING_LENDONTCARE: all) of pSrc to pDst. */
OpcUa_StatusCode OpcUa_String_StrnCat(OpcUa_String* pDst, const OpcUa_String* pSrc, OpcUa_UInt32 uLength);

/* Bounded printf; the result is always zero-terminated when size > 0. Returns the number of
   characters written (without terminator) or -1 when the text did not fit. */
OpcUa_Int32 OpcUa_StringA_snprintf(OpcUa_StringA strDestination, OpcUa_UInt32 uiSize, const OpcUa_CharA* strFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;
OpcUa_Int32 OpcUa_StringA_vsnprintf(OpcUa_StringA strDestination, OpcUa_UInt32 uiSize, const OpcUa_CharA* strFormat, va_list argptr);

OPCUA_END_EXTERN_C
#endif
