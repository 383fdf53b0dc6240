/* Buffers and memory streams. */
#ifndef OPCUA_STREAM_H
#define OPCUA_STREAM_H

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* A growable byte buffer. Data is owned when FreeOnClear is set. */
typedef struct _OpcUa_Buffer
{
    OpcUa_UInt32  Size;        /* valid bytes (after detach: bytes written) */
    OpcUa_UInt32  AllocatedSize;
    OpcUa_UInt32  BlockSize;   /* growth step; 0: implementation default */
    OpcUa_UInt32  MaxSize;     /* 0: no maximum */
    OpcUa_UInt32  Position;
    OpcUa_Boolean FreeOnClear;
    OpcUa_Byte*   Data;
} OpcUa_Buffer;

/* Data may be null (then Size must be 0). With FreeOnClear the buffer owns Data. */
OpcUa_StatusCode OpcUa_Buffer_Initialize(OpcUa_Buffer* pBuffer, OpcUa_Byte* pData, OpcUa_UInt32 uDataSize,
                                         OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize, OpcUa_Boolean bFreeOnClear);
OpcUa_Void       OpcUa_Buffer_Clear(OpcUa_Buffer* pBuffer);

struct _OpcUa_Stream;
typedef struct _OpcUa_Stream OpcUa_Stream;
typedef OpcUa_Stream OpcUa_InputStream;
typedef OpcUa_Stream OpcUa_OutputStream;

#define OpcUa_StreamType_Input  0
#define OpcUa_StreamType_Output 1

/* A memory stream. Function members are called with the stream itself first. */
struct _OpcUa_Stream
{
    OpcUa_UInt32 Type;   /* OpcUa_StreamType_* */
    OpcUa_Void*  Handle; /* implementation state */
    /* input: reads up to *pCount bytes; *pCount receives the bytes read. BadEndOfStream at the end. */
    OpcUa_StatusCode (*Read)(OpcUa_Stream* pStream, OpcUa_Byte* pBuffer, OpcUa_UInt32* pCount);
    /* output: appends; BadEncodingLimitsExceeded past the maximum size. */
    OpcUa_StatusCode (*Write)(OpcUa_Stream* pStream, const OpcUa_Byte* pBuffer, OpcUa_UInt32 uCount);
    OpcUa_StatusCode (*Flush)(OpcUa_Stream* pStream, OpcUa_Boolean bLastCall);
    OpcUa_StatusCode (*Close)(OpcUa_Stream* pStream);
    OpcUa_Void       (*Delete)(OpcUa_Stream** ppStream);
    OpcUa_StatusCode (*GetPosition)(OpcUa_Stream* pStream, OpcUa_UInt32* pPosition);
    OpcUa_StatusCode (*SetPosition)(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition);
    /* output: takes a buffer to write into (its content is kept; writing continues at its Size). */
    OpcUa_StatusCode (*AttachBuffer)(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer);
    /* output: hands the written bytes out in pBuffer (Size = bytes written, FreeOnClear set);
       the stream holds no buffer afterwards. pbMoreData may be null. */
    OpcUa_StatusCode (*DetachBuffer)(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer, OpcUa_Boolean* pbMoreData);
    OpcUa_StatusCode (*GetChunkLength)(OpcUa_Stream* pStream, OpcUa_UInt32* pLength);
};

/* Growable output stream; uMaxSize 0: no limit. */
OpcUa_StatusCode OpcUa_MemoryStream_CreateWriteable(OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize, OpcUa_OutputStream** ppStream);
/* Reads the caller's bytes in place (no copy); they must outlive the stream. uReserved: 0. */
OpcUa_StatusCode OpcUa_MemoryStream_CreateReadable(const OpcUa_Byte* pData, OpcUa_UInt32 uDataLength, OpcUa_UInt32 uReserved, OpcUa_InputStream** ppStream);
/* Hands the written bytes of a writeable memory stream out: *ppData (from OpcUa_Memory_Alloc, caller frees) and *pLength. */
OpcUa_StatusCode OpcUa_MemoryStream_DetachBuffer(OpcUa_OutputStream* pStream, OpcUa_Byte** ppData, OpcUa_UInt32* pLength);
/* Pointer to the written bytes without handing them out. */
OpcUa_StatusCode OpcUa_MemoryStream_GetBuffer(OpcUa_OutputStream* pStream, OpcUa_Byte** ppData, OpcUa_UInt32* pLength);

OpcUa_StatusCode OpcUa_Stream_Close(OpcUa_Stream* pStream);
OpcUa_Void       OpcUa_Stream_Delete(OpcUa_Stream** ppStream);
OpcUa_StatusCode OpcUa_Stream_Read(OpcUa_InputStream* pStream, OpcUa_Byte* pBuffer, OpcUa_UInt32* pCount);
OpcUa_StatusCode OpcUa_Stream_Write(OpcUa_OutputStream* pStream, const OpcUa_Byte* pBuffer, OpcUa_UInt32 uCount);
OpcUa_StatusCode OpcUa_Stream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* pPosition);
OpcUa_StatusCode OpcUa_Stream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition);

OPCUA_END_EXTERN_C
#endif
