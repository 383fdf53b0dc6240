/* Inner state of the memory streams, shared with the binary coders for their inline fast paths. */
#ifndef OPCUA_MEMORYSTREAM_INT_H
#define OPCUA_MEMORYSTREAM_INT_H

#include "opcua_stream.h"

/* A range of bytes. */
typedef struct _OpcUa_ByteRange
{
    const OpcUa_Byte* Data;
    OpcUa_UInt32      Length;
} OpcUa_ByteRange;

/* Readable stream: the caller's bytes, read in place. They are one range [Begin, End), or a
   sequence of ranges read one after the other (Segments); then [Begin, End) is the part of the
   current range that may be read, and After counts the readable bytes in the ranges after it. */
typedef struct _OpcUa_MemoryStreamIn
{
    const OpcUa_Byte*      Begin;
    const OpcUa_Byte*      Cur;
    const OpcUa_Byte*      End;   /* the decoder narrows it while it reads an extension object body */
    OpcUa_Boolean          Closed;
    const OpcUa_ByteRange* Segments;     /* null: one range */
    OpcUa_UInt32           SegmentCount;
    OpcUa_UInt32           Segment;      /* index of the current range */
    OpcUa_UInt32           After;
} OpcUa_MemoryStreamIn;

/* Writeable stream. Bytes [0, max(Length, Position)) are written. Capacity never exceeds the
   maximum size, so a write that fits the capacity is always allowed. */
typedef struct _OpcUa_MemoryStreamOut
{
    OpcUa_Byte*   Data;
    OpcUa_UInt32  Position;
    OpcUa_UInt32  Capacity;  /* usable bytes: min(allocated, maximum) */
    OpcUa_UInt32  Length;    /* high-water mark, updated lazily */
    OpcUa_UInt32  Allocated;
    OpcUa_UInt32  BlockSize;
    OpcUa_UInt32  MaxSize;   /* 0: no limit */
    OpcUa_Boolean Owned;     /* Data came from OpcUa_Memory_Alloc and belongs to the stream */
    OpcUa_Boolean Closed;
} OpcUa_MemoryStreamOut;

/* State of a memory stream, or null for any other kind of stream. */
OpcUa_MemoryStreamIn*  OpcUa_MemoryStream_GetInState(OpcUa_Stream* pStream);
OpcUa_MemoryStreamOut* OpcUa_MemoryStream_GetOutState(OpcUa_Stream* pStream);

/* Makes room for at least uNeeded more bytes at Position (slow path of the writers).
   uLimit (0: none) is an extra cap on the total size. */
OpcUa_StatusCode OpcUa_MemoryStreamOut_Grow(OpcUa_MemoryStreamOut* pOut, OpcUa_UInt32 uNeeded, OpcUa_UInt32 uLimit);
OpcUa_Void       OpcUa_MemoryStreamOut_Init(OpcUa_MemoryStreamOut* pOut, OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize);
OpcUa_Void       OpcUa_MemoryStreamOut_Free(OpcUa_MemoryStreamOut* pOut);

#endif
