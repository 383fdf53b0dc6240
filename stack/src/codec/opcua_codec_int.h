/* Helpers shared by the binary encoder and decoder. */
#ifndef OPCUA_CODEC_INT_H
#define OPCUA_CODEC_INT_H

#include <string.h>

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_messagecontext.h"

#if defined(__GNUC__)
#define CODEC_LIKELY(x)   __builtin_expect(!!(x), 1)
#define CODEC_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define CODEC_INLINE      static inline __attribute__((always_inline))
#define CODEC_COLD        __attribute__((noinline, cold))
#else
#define CODEC_COLD
#define CODEC_LIKELY(x)   (x)
#define CODEC_UNLIKELY(x) (x)
#define CODEC_INLINE      static inline
#endif

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CODEC_LITTLE_ENDIAN 1
#else
#define CODEC_LITTLE_ENDIAN 0
#endif

/* Default nesting limit when neither the context nor the configuration gives one. */
#define CODEC_DEFAULT_MAX_DEPTH 100u

CODEC_INLINE void codec_st16(OpcUa_Byte* p, OpcUa_UInt16 v)
{
#if CODEC_LITTLE_ENDIAN
    memcpy(p, &v, 2);
#else
    p[0] = (OpcUa_Byte)v; p[1] = (OpcUa_Byte)(v >> 8);
#endif
}

CODEC_INLINE void codec_st32(OpcUa_Byte* p, OpcUa_UInt32 v)
{
#if CODEC_LITTLE_ENDIAN
    memcpy(p, &v, 4);
#else
    p[0] = (OpcUa_Byte)v; p[1] = (OpcUa_Byte)(v >> 8); p[2] = (OpcUa_Byte)(v >> 16); p[3] = (OpcUa_Byte)(v >> 24);
#endif
}

CODEC_INLINE void codec_st64(OpcUa_Byte* p, OpcUa_UInt64 v)
{
#if CODEC_LITTLE_ENDIAN
    memcpy(p, &v, 8);
#else
    codec_st32(p, (OpcUa_UInt32)v); codec_st32(p + 4, (OpcUa_UInt32)(v >> 32));
#endif
}

CODEC_INLINE OpcUa_UInt16 codec_ld16(const OpcUa_Byte* p)
{
#if CODEC_LITTLE_ENDIAN
    OpcUa_UInt16 v; memcpy(&v, p, 2); return v;
#else
    return (OpcUa_UInt16)(p[0] | (p[1] << 8));
#endif
}

CODEC_INLINE OpcUa_UInt32 codec_ld32(const OpcUa_Byte* p)
{
#if CODEC_LITTLE_ENDIAN
    OpcUa_UInt32 v; memcpy(&v, p, 4); return v;
#else
    return (OpcUa_UInt32)p[0] | ((OpcUa_UInt32)p[1] << 8) | ((OpcUa_UInt32)p[2] << 16) | ((OpcUa_UInt32)p[3] << 24);
#endif
}

CODEC_INLINE OpcUa_UInt64 codec_ld64(const OpcUa_Byte* p)
{
#if CODEC_LITTLE_ENDIAN
    OpcUa_UInt64 v; memcpy(&v, p, 8); return v;
#else
    return (OpcUa_UInt64)codec_ld32(p) | ((OpcUa_UInt64)codec_ld32(p + 4) << 32);
#endif
}

/* Wire size of the value of a fixed-size scalar type (Boolean .. Double, DateTime, StatusCode), 0 for the others. */
static const OpcUa_Byte g_OpcUa_Codec_FixedSize[32] = {
    0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, /* Null .. Double */
    0, 8, 0, 0, 0, 0, 0, 4,             /* String, DateTime, Guid, ByteString, XmlElement, NodeId, ExpandedNodeId, StatusCode */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
};

/* Stores a fixed-size scalar value of nSize bytes (from g_OpcUa_Codec_FixedSize). Both pointers
   must have 8 bytes of room: on little-endian hosts 8 bytes are copied and the caller advances by nSize. */
CODEC_INLINE void codec_st_fixed(OpcUa_Byte* p, const void* pValue, OpcUa_UInt32 nSize)
{
#if CODEC_LITTLE_ENDIAN
    (void)nSize;
    memcpy(p, pValue, 8);
#else
    switch (nSize)
    {
    case 1: p[0] = *(const OpcUa_Byte*)pValue; break;
    case 2: { OpcUa_UInt16 x; memcpy(&x, pValue, 2); codec_st16(p, x); break; }
    case 4: { OpcUa_UInt32 x; memcpy(&x, pValue, 4); codec_st32(p, x); break; }
    default: { OpcUa_UInt64 x; memcpy(&x, pValue, 8); codec_st64(p, x); break; }
    }
#endif
}

/* Index of a namespace URI (nLength bytes) in the table, or -1. */
OpcUa_Int32 OpcUa_Codec_FindNamespace(const OpcUa_StringTable* pTable, const OpcUa_CharA* sUri, OpcUa_UInt32 nLength);
/* The URI of a namespace index as zero-terminated text, or null when the table has no such entry. */
const OpcUa_CharA* OpcUa_Codec_NamespaceUri(const OpcUa_StringTable* pTable, OpcUa_UInt16 uIndex);
/* The nesting limit for a context. */
OpcUa_UInt32 OpcUa_Codec_MaxDepth(const OpcUa_MessageContext* pContext);

/* One message (type id and body) in one call, with the coder and its stream on the caller's
   stack: encoded into pFirst (uFirstSize bytes; may be null) while it fits, else into a new
   buffer of OpcUa_Memory_Alloc (*ppData tells which; null for no bytes), growing by uBlockSize
   up to uMaxSize (0: no limit); decoded in place into a new message object. */
struct _OpcUa_EncodeableType;
OpcUa_StatusCode OpcUa_BinaryEncoder_EncodeMessage(OpcUa_MessageContext* pContext, const OpcUa_Void* pMessage,
                                                   struct _OpcUa_EncodeableType* pType, OpcUa_UInt32 uBlockSize,
                                                   OpcUa_UInt32 uMaxSize, OpcUa_Byte* pFirst, OpcUa_UInt32 uFirstSize,
                                                   OpcUa_Byte** ppData, OpcUa_UInt32* pLength);
/* The same, also telling the usable size of the buffer the message is in (*pAllocated). */
OpcUa_StatusCode OpcUa_BinaryEncoder_EncodeMessageEx(OpcUa_MessageContext* pContext, const OpcUa_Void* pMessage,
                                                     struct _OpcUa_EncodeableType* pType, OpcUa_UInt32 uBlockSize,
                                                     OpcUa_UInt32 uMaxSize, OpcUa_Byte* pFirst, OpcUa_UInt32 uFirstSize,
                                                     OpcUa_Byte** ppData, OpcUa_UInt32* pLength, OpcUa_UInt32* pAllocated);
OpcUa_StatusCode OpcUa_BinaryDecoder_DecodeMessage(OpcUa_MessageContext* pContext, const OpcUa_Byte* pData,
                                                   OpcUa_UInt32 uLength, struct _OpcUa_EncodeableType** ppType,
                                                   OpcUa_Void** ppMessage);
/* The same for a message that lies in several ranges, read in order where they lie (the
   ranges of the chunks of a response); a value that spans two ranges is put together. */
struct _OpcUa_ByteRange;
OpcUa_StatusCode OpcUa_BinaryDecoder_DecodeMessageRanges(OpcUa_MessageContext* pContext,
                                                         const struct _OpcUa_ByteRange* pRanges, OpcUa_UInt32 uCount,
                                                         struct _OpcUa_EncodeableType** ppType, OpcUa_Void** ppMessage);
/* The same into the caller's memory where it fits (see OpcUa_DecodeTarget; may be null). On
   failure nothing is left in the target's storage, and a reserve taken is freed. */
struct _OpcUa_DecodeTarget;
OpcUa_StatusCode OpcUa_BinaryDecoder_DecodeMessageInto(OpcUa_MessageContext* pContext,
                                                       const struct _OpcUa_ByteRange* pRanges, OpcUa_UInt32 uCount,
                                                       struct _OpcUa_DecodeTarget* pTarget,
                                                       struct _OpcUa_EncodeableType** ppType, OpcUa_Void** ppMessage);

#endif
