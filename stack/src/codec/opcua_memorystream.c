/* Buffers and memory streams. */
#include <string.h>

#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_stream.h"
#include "opcua_memorystream_int.h"

/* Lower bound for a growth step, so that many tiny writes do not each reallocate. A size limit can
   still push the allocation below it. */
#define MEMSTREAM_MIN_ALLOCATION 256u

/* ------------------------------------------------------------------------------------------------
   OpcUa_Buffer */

OpcUa_StatusCode OpcUa_Buffer_Initialize(OpcUa_Buffer* pBuffer, OpcUa_Byte* pData, OpcUa_UInt32 uDataSize,
                                         OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize, OpcUa_Boolean bFreeOnClear)
{
    OpcUa_ReturnErrorIfArgumentNull(pBuffer);
    /* Zeroing comes before the checks, so a rejected call leaves an empty record. Whatever the
       record held before is overwritten without being freed. */
    memset(pBuffer, 0, sizeof(*pBuffer));
    if (pData == OpcUa_Null && uDataSize != 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* A maximum of 0 means no limit. */
    if (uMaxSize != 0 && uDataSize > uMaxSize)
    {
        return OpcUa_BadInvalidArgument;
    }
    pBuffer->Data          = pData;
    pBuffer->Size          = uDataSize;
    pBuffer->AllocatedSize = uDataSize;
    pBuffer->BlockSize     = uBlockSize;
    pBuffer->MaxSize       = uMaxSize;
    /* Without data there is nothing to free, whatever the caller asked for. */
    pBuffer->FreeOnClear   = (pData != OpcUa_Null) ? bFreeOnClear : OpcUa_False;
    return OpcUa_Good;
}

/* Frees the bytes only if the record owns them. Zeroing also resets FreeOnClear, so a second call
   frees nothing. */
OpcUa_Void OpcUa_Buffer_Clear(OpcUa_Buffer* pBuffer)
{
    if (pBuffer == OpcUa_Null)
    {
        return;
    }
    if (pBuffer->FreeOnClear)
    {
        OpcUa_Memory_Free(pBuffer->Data);
    }
    memset(pBuffer, 0, sizeof(*pBuffer));
}

/* ------------------------------------------------------------------------------------------------
   Output state */

OpcUa_Void OpcUa_MemoryStreamOut_Init(OpcUa_MemoryStreamOut* pOut, OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize)
{
    /* No data is allocated yet. Owned starts as true so that the first OpcUa_MemoryStreamOut_Grow
       takes the reallocation path with a null pointer. */
    memset(pOut, 0, sizeof(*pOut));
    pOut->BlockSize = uBlockSize;
    pOut->MaxSize   = uMaxSize;
    pOut->Owned     = OpcUa_True;
}

/* Drops the data but keeps BlockSize, MaxSize and Closed, so memout_AttachBuffer can reuse the
   state at once. Memory that is not owned is merely forgotten. */
OpcUa_Void OpcUa_MemoryStreamOut_Free(OpcUa_MemoryStreamOut* pOut)
{
    if (pOut->Owned)
    {
        OpcUa_Memory_Free(pOut->Data);
    }
    pOut->Data      = OpcUa_Null;
    pOut->Position  = 0;
    pOut->Capacity  = 0;
    pOut->Length    = 0;
    pOut->Allocated = 0;
    pOut->Owned     = OpcUa_True;
}

/* Returns the tighter of two caps, where 0 means none: MaxSize 1000 with uLimit 400 gives 400,
   MaxSize 0 with uLimit 400 gives 400, and MaxSize 1000 with uLimit 0 gives 1000. */
static OpcUa_UInt32 memout_limit(const OpcUa_MemoryStreamOut* pOut, OpcUa_UInt32 uLimit)
{
    OpcUa_UInt32 uMax = pOut->MaxSize;
    if (uLimit != 0 && (uMax == 0 || uLimit < uMax))
    {
        uMax = uLimit;
    }
    return uMax;
}

OpcUa_StatusCode OpcUa_MemoryStreamOut_Grow(OpcUa_MemoryStreamOut* pOut, OpcUa_UInt32 uNeeded, OpcUa_UInt32 uLimit)
{
    /* Computed in 64 bits, because a 32-bit sum could wrap: Position 0xFFFFFFF0 plus 0x20 would
       become 0x10 and pass the limit check. */
    OpcUa_UInt64 uRequired = (OpcUa_UInt64)pOut->Position + uNeeded;
    OpcUa_UInt32 uMax      = memout_limit(pOut, uLimit);
    OpcUa_UInt64 uNew;
    OpcUa_Byte*  pNew;

    if (pOut->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    if ((uMax != 0 && uRequired > uMax) || uRequired > 0xFFFFFFFFu)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    /* The allocation is already large enough, so only Capacity is set anew. It still covers
       uRequired, which was checked against uMax above. */
    if (uRequired <= pOut->Allocated)
    {
        /* only the capacity was capped by a tighter limit than now applies */
        pOut->Capacity = (uMax != 0 && uMax < pOut->Allocated) ? uMax : pOut->Allocated;
        return OpcUa_Good;
    }

    /* grow geometrically, at least by the block size */
    uNew = (OpcUa_UInt64)pOut->Allocated * 2u;
    /* Example: with 1000 bytes allocated and a block size of 4096, doubling gives 2000, which is
       less than 5096, so 5096 is used. A first allocation with block size 0 ends up at the
       256-byte minimum. */
    if (uNew < (OpcUa_UInt64)pOut->Allocated + pOut->BlockSize)
    {
        uNew = (OpcUa_UInt64)pOut->Allocated + pOut->BlockSize;
    }
    if (uNew < MEMSTREAM_MIN_ALLOCATION)
    {
        uNew = MEMSTREAM_MIN_ALLOCATION;
    }
    /* One large write may need more than the geometric step provides. */
    if (uNew < uRequired)
    {
        uNew = uRequired;
    }
    /* Capping cannot go below uRequired, since a requirement above uMax was refused earlier. With
       a limit of 3000, the 5096 of the example becomes 3000. */
    if (uMax != 0 && uNew > uMax)
    {
        uNew = uMax;
    }
    /* Doubling 0xC0000000 gives 0x180000000, which the cast to 32 bits would truncate. */
    if (uNew > 0xFFFFFFFFu)
    {
        uNew = 0xFFFFFFFFu;
    }

    /* Owned memory is reallocated in place of the old block. On failure the state is left
       untouched, so the bytes written so far remain reachable. */
    if (pOut->Owned)
    {
        pNew = (OpcUa_Byte*)OpcUa_Memory_ReAlloc(pOut->Data, (OpcUa_UInt32)uNew);
        if (pNew == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
    }
    else
    {
        /* Borrowed memory cannot be reallocated, so its content moves to a new block and the old
           one is left to its owner. Length is updated lazily and may lag behind Position, or
           exceed it after a seek back; the larger value covers all written bytes. */
        OpcUa_UInt32 uKeep = pOut->Length > pOut->Position ? pOut->Length : pOut->Position;
        pNew = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)uNew);
        if (pNew == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        if (uKeep != 0)
        {
            memcpy(pNew, pOut->Data, uKeep);
        }
        pOut->Owned = OpcUa_True;
    }
    pOut->Data      = pNew;
    pOut->Allocated = (OpcUa_UInt32)uNew;
    /* uNew was capped by uMax, so Capacity keeps within the maximum size. */
    pOut->Capacity  = (OpcUa_UInt32)uNew;
    return OpcUa_Good;
}

/* ------------------------------------------------------------------------------------------------
   Stream objects */

typedef struct _MemStreamIn
{
    /* Must stay the first member: the functions below cast an OpcUa_Stream pointer to the whole
       object and free the object through that pointer. */
    OpcUa_Stream         Stream;
    OpcUa_MemoryStreamIn State;
} MemStreamIn;

/* Writeable counterpart; here too Stream has to come first for the casts. */
typedef struct _MemStreamOut
{
    OpcUa_Stream          Stream;
    OpcUa_MemoryStreamOut State;
} MemStreamOut;

/* Declared early because the two state getters below recognize a memory stream by these function
   addresses. */
static OpcUa_StatusCode memin_Read(OpcUa_Stream* pStream, OpcUa_Byte* pBuffer, OpcUa_UInt32* pCount);
static OpcUa_StatusCode memout_Write(OpcUa_Stream* pStream, const OpcUa_Byte* pBuffer, OpcUa_UInt32 uCount);

/* The Read function identifies the stream kind, so the cast happens only for objects created by
   OpcUa_MemoryStream_CreateReadable. */
OpcUa_MemoryStreamIn* OpcUa_MemoryStream_GetInState(OpcUa_Stream* pStream)
{
    if (pStream == OpcUa_Null || pStream->Read != memin_Read)
    {
        return OpcUa_Null;
    }
    return &((MemStreamIn*)pStream)->State;
}

/* Same test through the Write function. A readable memory stream gives null here, as its Write
   entry is mem_NoWrite. */
OpcUa_MemoryStreamOut* OpcUa_MemoryStream_GetOutState(OpcUa_Stream* pStream)
{
    if (pStream == OpcUa_Null || pStream->Write != memout_Write)
    {
        return OpcUa_Null;
    }
    return &((MemStreamOut*)pStream)->State;
}

/* *pCount is the wanted size on entry and the delivered size on return, and a short read counts as
   success. With 10 bytes left, a request for 16 returns 10 and Good; the next one returns 0 and
   BadEndOfStream. */
static OpcUa_StatusCode memin_Read(OpcUa_Stream* pStream, OpcUa_Byte* pBuffer, OpcUa_UInt32* pCount)
{
    OpcUa_MemoryStreamIn* s = &((MemStreamIn*)pStream)->State;
    size_t                uAvailable;
    OpcUa_UInt32          uCount;

    if (pBuffer == OpcUa_Null || pCount == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (s->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    uAvailable = (size_t)(s->End - s->Cur);
    uCount     = *pCount;
    /* Asking for nothing succeeds even at the end of the data, so this test has to precede the one
       for the end. */
    if (uCount == 0)
    {
        return OpcUa_Good;
    }
    if (uAvailable == 0)
    {
        *pCount = 0;
        return OpcUa_BadEndOfStream;
    }
    if (uCount > uAvailable)
    {
        uCount = (OpcUa_UInt32)uAvailable;
    }
    memcpy(pBuffer, s->Cur, uCount);
    s->Cur += uCount;
    *pCount = uCount;
    return OpcUa_Good;
}

/* Fills the Write entry of readable streams, so OpcUa_Stream_Write gets an error instead of
   calling through a null pointer. The other mem_No functions serve the same purpose. */
static OpcUa_StatusCode mem_NoWrite(OpcUa_Stream* pStream, const OpcUa_Byte* pBuffer, OpcUa_UInt32 uCount)
{
    (void)pStream; (void)pBuffer; (void)uCount;
    return OpcUa_BadInvalidState;
}

static OpcUa_StatusCode mem_NoRead(OpcUa_Stream* pStream, OpcUa_Byte* pBuffer, OpcUa_UInt32* pCount)
{
    (void)pStream; (void)pBuffer; (void)pCount;
    return OpcUa_BadInvalidState;
}

/* Writes go straight to memory, so there is nothing to push out. */
static OpcUa_StatusCode mem_Flush(OpcUa_Stream* pStream, OpcUa_Boolean bLastCall)
{
    (void)bLastCall;
    return pStream != OpcUa_Null ? OpcUa_Good : OpcUa_BadInvalidArgument;
}

/* Only sets a flag. Reading and seeking are refused afterwards, while position and length can
   still be queried; the object lives until mem_Delete. */
static OpcUa_StatusCode memin_Close(OpcUa_Stream* pStream)
{
    ((MemStreamIn*)pStream)->State.Closed = OpcUa_True;
    return OpcUa_Good;
}

/* Shared by both stream kinds. Only output streams may have data to free; the bytes of an input
   stream belong to the caller. */
static OpcUa_Void mem_Delete(OpcUa_Stream** ppStream)
{
    if (ppStream == OpcUa_Null || *ppStream == OpcUa_Null)
    {
        return;
    }
    if ((*ppStream)->Type == OpcUa_StreamType_Output)
    {
        OpcUa_MemoryStreamOut_Free(&((MemStreamOut*)*ppStream)->State);
    }
    OpcUa_Memory_Free(*ppStream);
    *ppStream = OpcUa_Null;
}

static OpcUa_StatusCode memin_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* pPosition)
{
    OpcUa_MemoryStreamIn* s = &((MemStreamIn*)pStream)->State;
    OpcUa_ReturnErrorIfArgumentNull(pPosition);
    *pPosition = (OpcUa_UInt32)(s->Cur - s->Begin);
    return OpcUa_Good;
}

static OpcUa_StatusCode memin_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition)
{
    OpcUa_MemoryStreamIn* s = &((MemStreamIn*)pStream)->State;
    if (s->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    /* OpcUa_Infinite stands for the end of the data. */
    if (uPosition == OpcUa_Infinite)
    {
        s->Cur = s->End;
        return OpcUa_Good;
    }
    /* Offsets are compared before a pointer is formed, so Cur never leaves the range. A position
       equal to the length is accepted, and the next read then reports the end. */
    if ((size_t)uPosition > (size_t)(s->End - s->Begin))
    {
        return OpcUa_BadEndOfStream;
    }
    s->Cur = s->Begin + uPosition;
    return OpcUa_Good;
}

/* Gives the length of the whole range from Begin to End, not what is left to read. */
static OpcUa_StatusCode memin_GetChunkLength(OpcUa_Stream* pStream, OpcUa_UInt32* pLength)
{
    OpcUa_MemoryStreamIn* s = &((MemStreamIn*)pStream)->State;
    OpcUa_ReturnErrorIfArgumentNull(pLength);
    *pLength = (OpcUa_UInt32)(s->End - s->Begin);
    return OpcUa_Good;
}

static OpcUa_StatusCode mem_NoAttach(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    (void)pStream; (void)pBuffer;
    return OpcUa_BadInvalidState;
}

static OpcUa_StatusCode mem_NoDetach(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer, OpcUa_Boolean* pbMoreData)
{
    (void)pStream; (void)pBuffer; (void)pbMoreData;
    return OpcUa_BadInvalidState;
}

/* The data is not copied, so the caller must keep it alive and unchanged for as long as the stream
   is read. */
OpcUa_StatusCode OpcUa_MemoryStream_CreateReadable(const OpcUa_Byte* pData, OpcUa_UInt32 uDataLength, OpcUa_UInt32 uReserved, OpcUa_InputStream** ppStream)
{
    MemStreamIn* p;
    (void)uReserved;
    OpcUa_ReturnErrorIfArgumentNull(ppStream);
    *ppStream = OpcUa_Null;
    if (pData == OpcUa_Null && uDataLength != 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    p = (MemStreamIn*)OpcUa_Memory_Alloc(sizeof(MemStreamIn));
    if (p == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    /* Zeroing also leaves the stream open and Segments null, which marks a single range. */
    memset(p, 0, sizeof(*p));
    p->Stream.Type           = OpcUa_StreamType_Input;
    p->Stream.Handle         = &p->State;
    p->Stream.Read           = memin_Read;
    p->Stream.Write          = mem_NoWrite;
    p->Stream.Flush          = mem_Flush;
    p->Stream.Close          = memin_Close;
    p->Stream.Delete         = mem_Delete;
    p->Stream.GetPosition    = memin_GetPosition;
    p->Stream.SetPosition    = memin_SetPosition;
    p->Stream.AttachBuffer   = mem_NoAttach;
    p->Stream.DetachBuffer   = mem_NoDetach;
    p->Stream.GetChunkLength = memin_GetChunkLength;
    p->State.Begin = pData;
    p->State.Cur   = pData;
    p->State.End   = uDataLength != 0 ? pData + uDataLength : pData; /* no arithmetic on a null buffer */
    *ppStream = &p->Stream;
    return OpcUa_Good;
}

/* Writes at Position, overwriting existing bytes after a seek back and growing the memory when
   needed. A failed growth writes nothing. */
static OpcUa_StatusCode memout_Write(OpcUa_Stream* pStream, const OpcUa_Byte* pBuffer, OpcUa_UInt32 uCount)
{
    OpcUa_MemoryStreamOut* s = &((MemStreamOut*)pStream)->State;
    if (pBuffer == OpcUa_Null && uCount != 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (s->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    /* Subtracting avoids the overflow that Position + uCount could have. It needs Position not to
       exceed Capacity, otherwise the difference would wrap. */
    if (s->Capacity - s->Position < uCount)
    {
        OpcUa_StatusCode uStatus = OpcUa_MemoryStreamOut_Grow(s, uCount, 0);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    /* An empty write may come with null pointers on either side, which must not reach memcpy.
       Length is not touched here; memout_length catches up later. */
    if (uCount != 0)
    {
        memcpy(s->Data + s->Position, pBuffer, uCount);
        s->Position += uCount;
    }
    return OpcUa_Good;
}

/* Blocks further writes, seeks and attaching, but the finished bytes can still be fetched or
   detached. */
static OpcUa_StatusCode memout_Close(OpcUa_Stream* pStream)
{
    ((MemStreamOut*)pStream)->State.Closed = OpcUa_True;
    return OpcUa_Good;
}

/* Brings the high-water mark up to date. It has to run before Position moves back: after writing
   100 bytes and seeking to 20, only Length still knows about the 100. */
static OpcUa_UInt32 memout_length(OpcUa_MemoryStreamOut* s)
{
    if (s->Position > s->Length)
    {
        s->Length = s->Position;
    }
    return s->Length;
}

static OpcUa_StatusCode memout_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* pPosition)
{
    OpcUa_ReturnErrorIfArgumentNull(pPosition);
    *pPosition = ((MemStreamOut*)pStream)->State.Position;
    return OpcUa_Good;
}

static OpcUa_StatusCode memout_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition)
{
    OpcUa_MemoryStreamOut* s       = &((MemStreamOut*)pStream)->State;
    OpcUa_UInt32           uLength = memout_length(s);
    if (s->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    if (uPosition == OpcUa_Infinite)
    {
        s->Position = uLength;
        return OpcUa_Good;
    }
    /* Seeking past the written bytes is refused, as it would leave a gap of undefined content. */
    if (uPosition > uLength)
    {
        return OpcUa_BadEndOfStream;
    }
    s->Position = uPosition;
    return OpcUa_Good;
}

static OpcUa_StatusCode memout_GetChunkLength(OpcUa_Stream* pStream, OpcUa_UInt32* pLength)
{
    OpcUa_ReturnErrorIfArgumentNull(pLength);
    *pLength = memout_length(&((MemStreamOut*)pStream)->State);
    return OpcUa_Good;
}

/* Replaces the stream's content with the buffer, whose Size bytes count as already written, so new
   writes append to them. */
static OpcUa_StatusCode memout_AttachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    OpcUa_MemoryStreamOut* s = &((MemStreamOut*)pStream)->State;
    OpcUa_UInt32           uAllocated;
    OpcUa_ReturnErrorIfArgumentNull(pBuffer);
    if (s->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    if (pBuffer->Data == OpcUa_Null && pBuffer->Size != 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* The record may state an AllocatedSize smaller than Size; the larger value is used. */
    uAllocated = pBuffer->AllocatedSize > pBuffer->Size ? pBuffer->AllocatedSize : pBuffer->Size;
    if (pBuffer->Data == OpcUa_Null)
    {
        uAllocated = 0;
    }
    /* The old content is released only after all checks, so a rejected buffer leaves the stream
       unchanged. */
    OpcUa_MemoryStreamOut_Free(s);
    s->Data      = pBuffer->Data;
    s->Allocated = uAllocated;
    s->Position  = pBuffer->Size;
    s->Length    = pBuffer->Size;
    /* Without FreeOnClear the memory stays the caller's. It is written in place until it is full,
       and then OpcUa_MemoryStreamOut_Grow moves the content to an owned block. */
    s->Owned     = (pBuffer->Data == OpcUa_Null) || pBuffer->FreeOnClear;
    /* The tighter limit wins: a stream limit of 8000 and a buffer limit of 5000 give 5000. It
       stays in force after the buffer is detached. */
    if (pBuffer->MaxSize != 0 && (s->MaxSize == 0 || pBuffer->MaxSize < s->MaxSize))
    {
        s->MaxSize = pBuffer->MaxSize;
    }
    if (pBuffer->BlockSize != 0)
    {
        s->BlockSize = pBuffer->BlockSize;
    }
    s->Capacity = (s->MaxSize != 0 && s->MaxSize < uAllocated) ? s->MaxSize : uAllocated;
    /* Example: 600 bytes attached under a limit of 500 give Capacity 600. The free space is then 0
       rather than a wrapped difference, and the next nonempty write is refused by the growth
       check. */
    if (s->Position > s->Capacity)
    {
        s->Capacity = s->Position; /* never below what is already written */
    }
    /* the stream owns the bytes now; a later Clear of the caller's record must not free them */
    pBuffer->FreeOnClear = OpcUa_False;
    return OpcUa_Good;
}

/* Moves the written bytes into pBuffer, which then owns them, and leaves the stream empty. Closed
   is not checked, so this works after closing too. Earlier content of pBuffer is overwritten, not
   freed. */
static OpcUa_StatusCode memout_DetachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer, OpcUa_Boolean* pbMoreData)
{
    OpcUa_MemoryStreamOut* s = &((MemStreamOut*)pStream)->State;
    OpcUa_UInt32           uLength;
    OpcUa_ReturnErrorIfArgumentNull(pBuffer);
    uLength = memout_length(s);
    memset(pBuffer, 0, sizeof(*pBuffer));
    if (!s->Owned && s->Data != OpcUa_Null)
    {
        /* the caller's memory: hand out a copy it can free */
        OpcUa_Byte* pCopy = OpcUa_Null;
        if (uLength != 0)
        {
            pCopy = (OpcUa_Byte*)OpcUa_Memory_Alloc(uLength);
            if (pCopy == OpcUa_Null)
            {
                /* The stream still has its data at this point, so the call can be repeated. */
                return OpcUa_BadOutOfMemory;
            }
            memcpy(pCopy, s->Data, uLength);
        }
        /* The borrowed pointer is dropped without freeing; from here on both cases are handled
           alike. */
        s->Data      = pCopy;
        s->Allocated = uLength;
        s->Owned     = OpcUa_True;
    }
    pBuffer->Data          = s->Data;
    pBuffer->Size          = uLength;
    pBuffer->AllocatedSize = s->Allocated;
    pBuffer->BlockSize     = s->BlockSize;
    pBuffer->MaxSize       = s->MaxSize;
    pBuffer->FreeOnClear   = (s->Data != OpcUa_Null);
    /* The stream must forget the block, or deleting it would free memory that now belongs to
       pBuffer. */
    s->Data      = OpcUa_Null;
    s->Position  = 0;
    s->Length    = 0;
    s->Allocated = 0;
    s->Capacity  = 0;
    s->Owned     = OpcUa_True;
    /* Everything is handed over in one piece, so nothing ever remains. Callers may pass null if
       they do not care. */
    if (pbMoreData != OpcUa_Null)
    {
        *pbMoreData = OpcUa_False;
    }
    return OpcUa_Good;
}

/* Allocates just the stream object; memory for data comes with the first nonempty write. A
   uMaxSize of 0 sets no limit. */
OpcUa_StatusCode OpcUa_MemoryStream_CreateWriteable(OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize, OpcUa_OutputStream** ppStream)
{
    MemStreamOut* p;
    OpcUa_ReturnErrorIfArgumentNull(ppStream);
    *ppStream = OpcUa_Null;
    p = (MemStreamOut*)OpcUa_Memory_Alloc(sizeof(MemStreamOut));
    if (p == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memset(p, 0, sizeof(*p));
    p->Stream.Type           = OpcUa_StreamType_Output;
    p->Stream.Handle         = &p->State;
    p->Stream.Read           = mem_NoRead;
    p->Stream.Write          = memout_Write;
    p->Stream.Flush          = mem_Flush;
    p->Stream.Close          = memout_Close;
    p->Stream.Delete         = mem_Delete;
    p->Stream.GetPosition    = memout_GetPosition;
    p->Stream.SetPosition    = memout_SetPosition;
    p->Stream.AttachBuffer   = memout_AttachBuffer;
    p->Stream.DetachBuffer   = memout_DetachBuffer;
    p->Stream.GetChunkLength = memout_GetChunkLength;
    OpcUa_MemoryStreamOut_Init(&p->State, uBlockSize, uMaxSize);
    *ppStream = &p->Stream;
    return OpcUa_Good;
}

/* Variant for callers that want a plain pointer and length. The caller then owns the bytes and
   releases them with OpcUa_Memory_Free. */
OpcUa_StatusCode OpcUa_MemoryStream_DetachBuffer(OpcUa_OutputStream* pStream, OpcUa_Byte** ppData, OpcUa_UInt32* pLength)
{
    OpcUa_Buffer     buffer;
    OpcUa_StatusCode uStatus;
    OpcUa_ReturnErrorIfArgumentNull(ppData);
    OpcUa_ReturnErrorIfArgumentNull(pLength);
    *ppData  = OpcUa_Null;
    *pLength = 0;
    /* memout_DetachBuffer casts without checking, so other kinds of streams have to be turned away
       first. */
    if (OpcUa_MemoryStream_GetOutState(pStream) == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    uStatus = memout_DetachBuffer(pStream, &buffer, OpcUa_Null);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    /* An allocated block can hold no written bytes, for example after attaching an empty buffer.
       It is freed here so that length 0 goes with a null pointer. */
    if (buffer.Size == 0)
    {
        OpcUa_Memory_Free(buffer.Data);
        return OpcUa_Good;
    }
    *ppData  = buffer.Data;
    *pLength = buffer.Size;
    return OpcUa_Good;
}

/* Lends the bytes without giving them away. The pointer is valid only until the stream grows, is
   detached, gets another buffer or is deleted, so fetch it again after writing. */
OpcUa_StatusCode OpcUa_MemoryStream_GetBuffer(OpcUa_OutputStream* pStream, OpcUa_Byte** ppData, OpcUa_UInt32* pLength)
{
    OpcUa_MemoryStreamOut* s = OpcUa_MemoryStream_GetOutState(pStream);
    OpcUa_ReturnErrorIfArgumentNull(ppData);
    OpcUa_ReturnErrorIfArgumentNull(pLength);
    if (s == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppData  = s->Data;
    *pLength = memout_length(s);
    return OpcUa_Good;
}

/* ------------------------------------------------------------------------------------------------
   Generic stream calls */

OpcUa_StatusCode OpcUa_Stream_Close(OpcUa_Stream* pStream)
{
    /* These wrappers check only the stream pointer; the stream's own function table does the rest
       and judges the other arguments. */
    OpcUa_ReturnErrorIfArgumentNull(pStream);
    return pStream->Close(pStream);
}

/* Passes on the address of the pointer, so that the stream's Delete can reset the caller's
   variable. */
OpcUa_Void OpcUa_Stream_Delete(OpcUa_Stream** ppStream)
{
    if (ppStream == OpcUa_Null || *ppStream == OpcUa_Null)
    {
        return;
    }
    (*ppStream)->Delete(ppStream);
}

/* May deliver less than requested, so callers have to look at *pCount as well as the status. */
OpcUa_StatusCode OpcUa_Stream_Read(OpcUa_InputStream* pStream, OpcUa_Byte* pBuffer, OpcUa_UInt32* pCount)
{
    OpcUa_ReturnErrorIfArgumentNull(pStream);
    return pStream->Read(pStream, pBuffer, pCount);
}

OpcUa_StatusCode OpcUa_Stream_Write(OpcUa_OutputStream* pStream, const OpcUa_Byte* pBuffer, OpcUa_UInt32 uCount)
{
    OpcUa_ReturnErrorIfArgumentNull(pStream);
    return pStream->Write(pStream, pBuffer, uCount);
}

OpcUa_StatusCode OpcUa_Stream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* pPosition)
{
    OpcUa_ReturnErrorIfArgumentNull(pStream);
    return pStream->GetPosition(pStream, pPosition);
}

/* For memory streams, OpcUa_Infinite moves to the end and any position beyond the data is an
   error. */
OpcUa_StatusCode OpcUa_Stream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition)
{
    OpcUa_ReturnErrorIfArgumentNull(pStream);
    return pStream->SetPosition(pStream, uPosition);
}
