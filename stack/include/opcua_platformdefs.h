/* Base types of the OpcUa stack. C11, usable from C++. */
#ifndef OPCUA_PLATFORMDEFS_H
#define OPCUA_PLATFORMDEFS_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#ifdef __cplusplus
/* Gives the enclosed declarations C linkage, so C++ callers link against the unmangled names; in C
   both macros expand to nothing. */
#define OPCUA_BEGIN_EXTERN_C extern "C" {
#define OPCUA_END_EXTERN_C }
#else
#define OPCUA_BEGIN_EXTERN_C
#define OPCUA_END_EXTERN_C
#endif

#define OPCUA_EXPORT

typedef void           OpcUa_Void;
typedef void*          OpcUa_Handle;
/* Conversion keeps only the low byte, unlike C's _Bool: 0x100 becomes 0, and 2 is non-zero yet
   differs from OpcUa_True. */
typedef unsigned char  OpcUa_Boolean; /* one byte on the wire and in memory */
typedef int8_t         OpcUa_SByte;
typedef uint8_t        OpcUa_Byte;
typedef int16_t        OpcUa_Int16;
typedef uint16_t       OpcUa_UInt16;
typedef int32_t        OpcUa_Int32;
typedef uint32_t       OpcUa_UInt32;
typedef int64_t        OpcUa_Int64;
typedef uint64_t       OpcUa_UInt64;
typedef float          OpcUa_Float;
typedef double         OpcUa_Double;
typedef char           OpcUa_CharA;
typedef char           OpcUa_Char;
typedef unsigned char  OpcUa_UCharA;
typedef int            OpcUa_Int;
typedef unsigned int   OpcUa_UInt;
typedef OpcUa_UInt32   OpcUa_StatusCode;
/* Points to writable text; const OpcUa_StringA fixes the pointer, not the characters, hence const
   OpcUa_CharA* for read-only text. */
typedef char*          OpcUa_StringA;
typedef intptr_t       OpcUa_IntPtr;
typedef uintptr_t      OpcUa_UIntPtr;

#define OpcUa_Null     NULL
#define OpcUa_True     ((OpcUa_Boolean)1)
#define OpcUa_False    ((OpcUa_Boolean)0)
#define OpcUa_Infinite 0xFFFFFFFFu

#define OpcUa_SByte_Min   INT8_MIN
#define OpcUa_SByte_Max   INT8_MAX
#define OpcUa_Byte_Min    0
#define OpcUa_Byte_Max    UINT8_MAX
#define OpcUa_Int16_Min   INT16_MIN
#define OpcUa_Int16_Max   INT16_MAX
#define OpcUa_UInt16_Min  0
#define OpcUa_UInt16_Max  UINT16_MAX
#define OpcUa_Int32_Min   INT32_MIN
#define OpcUa_Int32_Max   INT32_MAX
#define OpcUa_UInt32_Min  0
#define OpcUa_UInt32_Max  UINT32_MAX
#define OpcUa_Int64_Min   INT64_MIN
#define OpcUa_Int64_Max   INT64_MAX
#define OpcUa_UInt64_Min  0
#define OpcUa_UInt64_Max  UINT64_MAX

/* Status helpers: Good when the two severity bits are clear. */
#define OpcUa_IsGood(x)      ((((OpcUa_StatusCode)(x)) & 0xC0000000u) == 0u)
/* Includes Uncertain: 0x40000000 is not good, yet OpcUa_IsBad is false for it. */
#define OpcUa_IsNotGood(x)   ((((OpcUa_StatusCode)(x)) & 0xC0000000u) != 0u)
#define OpcUa_IsUncertain(x) ((((OpcUa_StatusCode)(x)) & 0xC0000000u) == 0x40000000u)
/* Tests the top bit alone, so severity 11 (0xC0000000) also counts as bad. */
#define OpcUa_IsBad(x)       ((((OpcUa_StatusCode)(x)) & 0x80000000u) != 0u)
/* Ignores the low 16 bits: 0x80010000 and 0x80010400 compare equal. */
#define OpcUa_IsEqual(a, b)  ((((OpcUa_StatusCode)(a)) & 0xFFFF0000u) == (((OpcUa_StatusCode)(b)) & 0xFFFF0000u))

/* Returns from the enclosing function, which must therefore return a status code; use it before
   taking locks or allocating, since nothing is released on that path. */
#define OpcUa_ReturnErrorIfArgumentNull(x) if ((x) == OpcUa_Null) { return OpcUa_BadInvalidArgument; }

#endif
