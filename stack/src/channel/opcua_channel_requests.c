/* The request table of a client channel and the callers waiting in it.
   Who reads the socket: a synchronous caller waiting for its response reads it itself while
   nobody else does (its response costs one wake-up: the socket's), and hands the read side to
   another waiting caller, or to the reader thread when asynchronous requests are outstanding,
   once its own response is in. The reader thread reads when no caller does: at once for
   asynchronous requests, and after a short pause when the channel is idle, so that the end of
   the connection is seen. Asynchronous completions run on the stack pool, never on a reader. */
#include "opcua_channel_int.h"
#include "opcua_threadpool_int.h"

#include "opcua_identifiers.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* ------------------------------------------------------------------ copy count */

static OpcUa_UInt64 opcua_bytes_copied;

/* Adds to one process-wide total shared by all channels. The addition is atomic, so callers need
   no lock. */
OpcUa_Void OpcUa_ChannelRequests_CountCopy(OpcUa_UInt32 nBytes)
{
    /* Relaxed order is enough: the total is a plain statistic and no other data is published
       through it. */
    __atomic_fetch_add(&opcua_bytes_copied, (OpcUa_UInt64)nBytes, __ATOMIC_RELAXED);
}

OpcUa_UInt64 OpcUa_Channel_GetBytesCopied(OpcUa_Void)
{
    return __atomic_load_n(&opcua_bytes_copied, __ATOMIC_RELAXED);
}

/* ------------------------------------------------------------------ the table */

OpcUa_Pending* OpcUa_ChannelRequests_Find(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nRequestId)
{
    OpcUa_Pending* p;
    for (p = ch->PendingHead; p; p = p->Next)
    {
        if (p->RequestId == nRequestId)
            return p;
    }
    return OpcUa_Null;
}

/* The caller holds the channel lock, so the id stays unused until it is linked into the table. The
   counter wraps: after 0xFFFFFFFF comes 0, which is skipped, then 1. An id still held by a slow
   request is passed over, otherwise two entries would compete for one response. */
OpcUa_UInt32 OpcUa_ChannelRequests_NewId(OpcUa_ChannelImpl* ch)
{
    OpcUa_UInt32 id;
    do
    {
        id = ch->NextRequestId++;
    } while (id == 0 || OpcUa_ChannelRequests_Find(ch, id) != OpcUa_Null);
    return id;
}

/* Gives the entry its id and puts it at the head of the list, so the newest request is found
   first. The lock must be held; AsyncPending has to match the asynchronous entries in the list,
   because the reader thread decides by it whether to read at once. */
OpcUa_Void OpcUa_ChannelRequests_Add(OpcUa_ChannelImpl* ch, OpcUa_Pending* p)
{
    p->RequestId = OpcUa_ChannelRequests_NewId(ch);
    p->Next = ch->PendingHead;
    ch->PendingHead = p;
    if (p->Kind == OpcUa_PendingKind_Async)
        ch->AsyncPending++;
}

OpcUa_Void OpcUa_ChannelRequests_Unlink(OpcUa_ChannelImpl* ch, OpcUa_Pending* p)
{
    /* Walks the links rather than the entries, so that removing the head needs no separate case.
       An entry that is not in the list leaves both the list and the counter unchanged. */
    OpcUa_Pending** link = &ch->PendingHead;
    while (*link)
    {
        if (*link == p)
        {
            *link = p->Next;
            p->Next = OpcUa_Null;
            if (p->Kind == OpcUa_PendingKind_Async)
                ch->AsyncPending--;
            return;
        }
        link = &(*link)->Next;
    }
}

/* Only for entries from the heap. Synchronous entries belong to the caller of the exchange and are
   never passed here. */
static OpcUa_Void opcua_pending_free_async(OpcUa_Pending* p)
{
    OpcUa_ChannelRequests_FreeBody(p);
    free(p);
}

OpcUa_Void OpcUa_ChannelRequests_InitSync(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_UInt32 nRequestHandle)
{
    /* Clears only what lies before InlineRanges in the structure. The inline arrays stay
       uninitialised, which saves time on each call and is harmless because only the first Chunks
       elements are ever released. A field that must start at zero has to be declared before
       InlineRanges. */
    memset(p, 0, offsetof(OpcUa_Pending, InlineRanges));
    p->Channel = ch;
    p->Kind = OpcUa_PendingKind_Sync;
    p->RequestHandle = nRequestHandle;
}

/* Drops the entry's reference on each block it holds and resets the entry to the empty state. A
   second call finds Ranges null and does nothing, so the error paths may call it without checking
   who was there before. Channel must be set, since the blocks go back through it. */
OpcUa_Void OpcUa_ChannelRequests_FreeBody(OpcUa_Pending* p)
{
    OpcUa_UInt32 i;
    if (p->Ranges == p->InlineRanges)
    {
        for (i = 0; i < p->Chunks; i++)
            OpcUa_ChannelRequests_ReleaseBlock(p->Channel, p->InlineBlocks[i]);
    }
    else if (p->Ranges != OpcUa_Null)
    {
        for (i = 0; i < p->Chunks; i++)
            OpcUa_ChannelRequests_ReleaseBlock(p->Channel, p->Blocks[i]);
        /* Only grown arrays come from the heap; the inline ones are part of the entry itself and
           must not be freed. */
        free(p->Ranges);
        free(p->Blocks);
    }
    p->Ranges = OpcUa_Null;
    p->Blocks = OpcUa_Null;
    p->RangeCapacity = 0;
    p->BodyLength = 0;
    p->Chunks = 0;
}

/* ------------------------------------------------------------------ receive blocks */

OpcUa_ReceiveBlock* OpcUa_ReceiveBlock_New(OpcUa_UInt32 nCapacity)
{
    /* Header and receive space are one allocation, so a single free releases both. The space is
       not cleared. */
    OpcUa_ReceiveBlock* block = (OpcUa_ReceiveBlock*)malloc(sizeof(OpcUa_ReceiveBlock) + (size_t)nCapacity);
    if (block == OpcUa_Null)
        return OpcUa_Null;
    /* The first reference belongs to the caller; each range that Deliver stores adds one more. */
    block->Refs = 1;
    block->Capacity = nCapacity;
    return block;
}

/* Drops one reference and returns the block to the heap with the last one, bypassing the channel's
   spares. The acquire-release order makes the work of every other holder on the block finished
   before it is freed. */
OpcUa_Void OpcUa_ReceiveBlock_Release(OpcUa_ReceiveBlock* pBlock)
{
    if (pBlock != OpcUa_Null && __atomic_sub_fetch(&pBlock->Refs, 1u, __ATOMIC_ACQ_REL) == 0)
        free(pBlock);
}

/* A response of several chunks holds blocks the read side has left; kept as spares, they serve
   the next such response without going through the heap. */
OpcUa_Void OpcUa_ChannelRequests_ReleaseBlock(OpcUa_ChannelImpl* ch, OpcUa_ReceiveBlock* pBlock)
{
    OpcUa_UInt32 i;
    /* Only the holder that brings the count to zero goes on; from here the block has a single
       owner. */
    if (pBlock == OpcUa_Null || __atomic_sub_fetch(&pBlock->Refs, 1u, __ATOMIC_ACQ_REL) != 0)
        return;
    for (i = 0; ch != OpcUa_Null && i < sizeof(ch->SpareBlocks) / sizeof(ch->SpareBlocks[0]); i++)
    {
        OpcUa_ReceiveBlock* empty = OpcUa_Null;
        /* Stores the block only if the slot is still empty, in one atomic step, so this works
           without the channel lock. A taken slot leads to the next one; when all are taken, or
           there is no channel, the block goes to the heap. */
        if (__atomic_compare_exchange_n(&ch->SpareBlocks[i], &empty, pBlock, OpcUa_False, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED))
            return;
    }
    free(pBlock);
}

/* Returns a block with one reference, from the spares if one has exactly the wanted capacity, else
   from the heap. Null when memory runs out. */
OpcUa_ReceiveBlock* OpcUa_ChannelRequests_TakeBlock(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nCapacity)
{
    OpcUa_UInt32 i;
    for (i = 0; i < sizeof(ch->SpareBlocks) / sizeof(ch->SpareBlocks[0]); i++)
    {
        /* The exchange empties the slot and takes the block in one step, so two threads can never
           get the same spare. */
        OpcUa_ReceiveBlock* spare = __atomic_exchange_n(&ch->SpareBlocks[i], OpcUa_Null, __ATOMIC_ACQ_REL);
        if (spare == OpcUa_Null)
            continue;
        if (spare->Capacity == nCapacity)
        {
            /* A spare was stored with its count at zero. A plain write will do, as no one else can
               reach the block now. */
            spare->Refs = 1;
            return spare;
        }
        free(spare); /* of an earlier connection's size */
    }
    return OpcUa_ReceiveBlock_New(nCapacity);
}

OpcUa_Void OpcUa_ChannelRequests_FreeSpares(OpcUa_ChannelImpl* ch)
{
    OpcUa_UInt32 i;
    /* Each slot is left null, so a repeated call frees nothing twice. */
    for (i = 0; i < sizeof(ch->SpareBlocks) / sizeof(ch->SpareBlocks[0]); i++)
        free(__atomic_exchange_n(&ch->SpareBlocks[i], OpcUa_Null, __ATOMIC_ACQ_REL));
}

/* ------------------------------------------------------------------ completion */

static OpcUa_Void opcua_async_job(OpcUa_Void* pArgument)
{
    /* Runs on a pool thread without the channel lock. The entry was unlinked before the job was
       queued, so the job is its only owner and frees it at the end. */
    OpcUa_Pending* p = (OpcUa_Pending*)pArgument;
    OpcUa_ChannelImpl* ch = p->Channel;
    OpcUa_Void* response = OpcUa_Null;
    OpcUa_EncodeableType* type = OpcUa_Null;
    OpcUa_StatusCode status = p->Status;
    /* Kept and put back after the callback, so that a callback running inside another one does not
       wipe the outer one's mark. */
    OpcUa_ChannelImpl* previous = OpcUa_Channel_tlsCallbackChannel;
    OpcUa_Boolean freeNow;

    /* A failed request has no body left to decode; its callback gets a null response and type
       together with the status. */
    if (OpcUa_IsGood(status))
        status = OpcUa_Channel_DecodeResponse(ch, p, &response, &type);
    OpcUa_ChannelRequests_FreeBody(p);
    OpcUa_Channel_tlsCallbackChannel = ch;
    p->Callback((OpcUa_Channel)ch, response, type, p->CallbackData, status);
    OpcUa_Channel_tlsCallbackChannel = previous;
    opcua_pending_free_async(p);

    OpcUa_P_Lock_Enter(&ch->Lock);
    /* The job counted itself in JobsInFlight when it was queued. The result says whether this
       thread has to free the channel, which happens only after the lock inside the channel has
       been left. */
    freeNow = OpcUa_Channel_JobDone(ch);
    OpcUa_P_Lock_Leave(&ch->Lock);
    if (freeNow)
        OpcUa_Channel_Free(ch);
}

/* Ends a request exactly once: it leaves the table first, so a later chunk, expiry or connection
   loss no longer finds it. The lock is held on entry and on return, but may be left in between
   when the pool takes no job. */
OpcUa_Void OpcUa_ChannelRequests_Complete(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_StatusCode uStatus)
{
    OpcUa_ChannelRequests_Unlink(ch, p);
    if (p->Late)
        ch->LatePending--;
    p->Done = OpcUa_True;
    p->Status = uStatus;
    if (OpcUa_IsBad(uStatus))
        OpcUa_ChannelRequests_FreeBody(p);
    if (p->Kind == OpcUa_PendingKind_Sync)
    {
        /* A caller that is not waiting is still sending or is reading the socket itself, and
           checks Done when it takes the lock again. The entry belongs to that caller and must not
           be touched once the lock is left. */
        if (p->Waiting)
            OpcUa_P_Cond_Signal(&p->Cond);
        return;
    }
    /* Counted before the job is added, since the job may run and finish at once. */
    ch->JobsInFlight++;
    if (OpcUa_IsBad(OpcUa_StackPool_Add(opcua_async_job, p)))
    {
        /* no pool thread: complete here without the response rather than never */
        OpcUa_ChannelImpl* previous = OpcUa_Channel_tlsCallbackChannel;
        ch->JobsInFlight--;
        /* The callback is user code and may call back into the channel, so it must not run under
           the lock. */
        OpcUa_P_Lock_Leave(&ch->Lock);
        OpcUa_Channel_tlsCallbackChannel = ch;
        p->Callback((OpcUa_Channel)ch, OpcUa_Null, OpcUa_Null, p->CallbackData, OpcUa_BadOutOfMemory);
        OpcUa_Channel_tlsCallbackChannel = previous;
        opcua_pending_free_async(p);
        OpcUa_P_Lock_Enter(&ch->Lock);
    }
}

OpcUa_Void OpcUa_ChannelRequests_FailAll(OpcUa_ChannelImpl* ch, OpcUa_StatusCode uStatus)
{
    /* Completing an entry unlinks it, so the loop starts from the head each time until the table
       is empty. */
    while (ch->PendingHead)
        OpcUa_ChannelRequests_Complete(ch, ch->PendingHead, uStatus);
}

/* Times out asynchronous requests and returns the earliest deadline still ahead, or 0 when there
   is none. With nNow 1000 and deadlines 900, 1500 and 1200, the first completes with BadTimeout
   and 1200 is returned. A deadline of 0 never expires; synchronous callers watch their own. */
OpcUa_UInt64 OpcUa_ChannelRequests_Expire(OpcUa_ChannelImpl* ch, OpcUa_UInt64 nNow)
{
    OpcUa_UInt64 next = 0;
    OpcUa_Pending* p = ch->PendingHead;
    while (p)
    {
        /* Read beforehand, because completing p clears its Next and may lead to p being freed. */
        OpcUa_Pending* following = p->Next;
        if (p->Kind == OpcUa_PendingKind_Async && p->Deadline != 0)
        {
            if (p->Deadline <= nNow)
                OpcUa_ChannelRequests_Complete(ch, p, OpcUa_BadTimeout);
            else if (next == 0 || p->Deadline < next)
                next = p->Deadline;
        }
        p = following;
    }
    return next;
}

/* The RequestHandle a response body echoes (after its type id); false when the body is too
   short or not of the usual form (the decoder judges it then). */
static OpcUa_Boolean opcua_response_handle(const OpcUa_Byte* pData, OpcUa_UInt32 nLength, OpcUa_UInt32* pHandle)
{
    OpcUa_UInt32 pos;
    if (nLength < 1)
        return OpcUa_False;
    switch (pData[0])
    {
    case 0x00: pos = 2; break;  /* two-byte type id */
    case 0x01: pos = 4; break;  /* four-byte */
    case 0x02: pos = 7; break;  /* numeric */
    default: return OpcUa_False;
    }
    pos += 8; /* timestamp */
    /* For a four-byte type id the handle starts at 4 + 8 = 12, so the body needs at least 16
       bytes; for the numeric form it starts at 15 and needs 19. */
    if (nLength < pos + 4u)
        return OpcUa_False;
    *pHandle = OpcUa_Wire_GetUInt32(pData + pos);
    return OpcUa_True;
}

/* Room for one more range; false without memory. */
static OpcUa_Boolean opcua_pending_grow(OpcUa_Pending* p)
{
    OpcUa_UInt32 capacity;
    OpcUa_ByteRange* ranges;
    OpcUa_ReceiveBlock** blocks;
    if (p->Chunks < p->RangeCapacity)
        return OpcUa_True;
    /* The first chunk uses the arrays inside the entry, so short responses need no allocation for
       their ranges. */
    if (p->Ranges == OpcUa_Null)
    {
        p->Ranges = p->InlineRanges;
        p->Blocks = p->InlineBlocks;
        p->RangeCapacity = OPCUA_PENDING_INLINE_RANGES;
        return OpcUa_True;
    }
    /* Keeps the doubled size in bytes within 32 bits: a capacity that passes is at most 0x7FFFFFFF
       bytes' worth, and twice that still fits. */
    if (p->RangeCapacity > 0x7FFFFFFFu / sizeof(OpcUa_ByteRange))
        return OpcUa_False;
    capacity = p->RangeCapacity * 2u;
    ranges = (OpcUa_ByteRange*)malloc(capacity * sizeof(OpcUa_ByteRange));
    blocks = (OpcUa_ReceiveBlock**)malloc(capacity * sizeof(OpcUa_ReceiveBlock*));
    /* The entry has not been changed yet, so on failure its old arrays and chunks remain valid for
       FreeBody. Freeing the one that is null does nothing. */
    if (ranges == OpcUa_Null || blocks == OpcUa_Null)
    {
        free(ranges);
        free(blocks);
        return OpcUa_False;
    }
    memcpy(ranges, p->Ranges, p->Chunks * sizeof(OpcUa_ByteRange));
    memcpy(blocks, p->Blocks, p->Chunks * sizeof(OpcUa_ReceiveBlock*));
    if (p->Ranges != p->InlineRanges)
    {
        free(p->Ranges);
        free(p->Blocks);
    }
    p->Ranges = ranges;
    p->Blocks = blocks;
    p->RangeCapacity = capacity;
    return OpcUa_True;
}

/* Adds one chunk to a request, with the lock held. Good means the chunk was dealt with, even if
   the request itself failed; only a response carrying a foreign handle returns an error, and that
   leaves the request pending. */
OpcUa_StatusCode OpcUa_ChannelRequests_Deliver(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_UInt32 nChannelId,
                                               OpcUa_Byte chunkType, OpcUa_ReceiveBlock* pBlock, const OpcUa_Byte* pData,
                                               OpcUa_UInt32 nLength)
{
    OpcUa_UInt32 needed;
    if (chunkType == 'A')
    {
        /* An abort chunk carries a status code in place of a body. One that is too short, or whose
           code is not bad, still has to fail the request, so a general error is used. */
        OpcUa_StatusCode code = nLength >= 4 ? OpcUa_Wire_GetUInt32(pData) : OpcUa_BadTcpInternalError;
        OpcUa_ChannelRequests_Complete(ch, p, OpcUa_IsBad(code) ? code : OpcUa_BadTcpInternalError);
        return OpcUa_Good;
    }
    /* Only the first chunk contains the response header, so the channel id and the handle are
       taken from it alone. */
    if (p->Chunks == 0)
    {
        OpcUa_UInt32 handle;
        p->HeaderChannelId = nChannelId;
        /* an answer echoing another request's handle is not the answer to this one */
        if (opcua_response_handle(pData, nLength, &handle) && handle != p->RequestHandle)
            return OpcUa_BadUnknownResponse;
    }
    /* The sum may wrap in 32 bits, which shows as a result smaller than before. A limit of 0 means
       no limit; with a chunk limit of 4, the fifth chunk fails the request. */
    needed = p->BodyLength + nLength;
    if (needed < p->BodyLength ||
        (ch->Sizes.ReceiveMaxMessageSize != 0 && needed > ch->Sizes.ReceiveMaxMessageSize) ||
        (ch->Sizes.ReceiveMaxChunkCount != 0 && p->Chunks + 1u > ch->Sizes.ReceiveMaxChunkCount))
    {
        /* its later chunks find no request and are dropped */
        OpcUa_ChannelRequests_Complete(ch, p, OpcUa_BadResponseTooLarge);
        return OpcUa_Good;
    }
    if (!opcua_pending_grow(p))
    {
        OpcUa_ChannelRequests_Complete(ch, p, OpcUa_BadOutOfMemory);
        return OpcUa_Good;
    }
    /* the body stays where it was received: the range holds its block */
    __atomic_add_fetch(&pBlock->Refs, 1u, __ATOMIC_RELAXED);
    p->Ranges[p->Chunks].Data = pData;
    p->Ranges[p->Chunks].Length = nLength;
    p->Blocks[p->Chunks] = pBlock;
    p->Chunks++;
    p->BodyLength = needed;
    /* The final chunk completes the request; any other leaves it in the table to wait for more. */
    if (chunkType == 'F')
        OpcUa_ChannelRequests_Complete(ch, p, OpcUa_Good);
    return OpcUa_Good;
}

/* ------------------------------------------------------------------ the read side */

static OpcUa_Boolean opcua_connection_live(const OpcUa_ChannelImpl* ch)
{
    /* Connecting counts as live because the OPN exchange reads its response in that state. */
    return ch->State == OpcUa_ChannelState_Open || ch->State == OpcUa_ChannelState_Connecting;
}

/* Lock held: gives the read side up and wakes who needs it next. */
static OpcUa_Void opcua_release_read(OpcUa_ChannelImpl* ch)
{
    OpcUa_Pending* p;
    ch->Reading = OpcUa_False;
    ch->ReaderThreadReading = OpcUa_False;
    /* Starts the idle pause after which the reader thread takes over. */
    ch->ReadReleasedAt = OpcUa_P_GetTickCount();
    if (!opcua_connection_live(ch))
    {
        OpcUa_P_Cond_Broadcast(&ch->Cond); /* the teardown waits for the read side */
        OpcUa_P_Cond_Signal(&ch->ReaderCond);
        return;
    }
    for (p = ch->PendingHead; p; p = p->Next)
    {
        if (p->Kind == OpcUa_PendingKind_Sync && p->Waiting && !p->Done)
        {
            /* One waiter is enough: it finds Reading false, reads for itself and passes the read
               side on in turn. Waking all would only make the others go back to sleep. */
            OpcUa_P_Cond_Signal(&p->Cond);
            return;
        }
    }
    if (ch->AsyncPending > 0)
        OpcUa_P_Cond_Signal(&ch->ReaderCond);
}

/* Main loop of the reader thread. It holds the lock except while reading or reporting a lost
   connection, and ends when it is told to stop or the connection is no longer live. */
OpcUa_Void OpcUa_ChannelRequests_ReaderMain(OpcUa_Void* pArgument)
{
    OpcUa_ChannelImpl* ch = (OpcUa_ChannelImpl*)pArgument;
    OpcUa_P_Lock_Enter(&ch->Lock);
    while (!ch->StopThreads && opcua_connection_live(ch))
    {
        OpcUa_UInt64 now = OpcUa_P_GetTickCount();
        /* If the read side was released at 5000, an idle channel is read again from 5000 +
           OPCUA_READER_LINGER on. Until then a caller's next synchronous request finds the socket
           free. */
        OpcUa_UInt64 idleFrom = ch->ReadReleasedAt + OPCUA_READER_LINGER;
        if (!ch->Reading && (ch->AsyncPending > 0 || now >= idleFrom))
        {
            OpcUa_StatusCode status;
            OpcUa_Boolean handOver = OpcUa_False;
            /* Set before the lock is left: this flag, not the lock, keeps a second reader off the
               socket during the read. */
            ch->Reading = OpcUa_True;
            ch->ReaderThreadReading = OpcUa_True;
            do
            {
                /* The read may block, so others must be able to add requests and start waiting
                   meanwhile. */
                OpcUa_P_Lock_Leave(&ch->Lock);
                status = OpcUa_ChannelConnection_ReadChunk(ch, 0);
                OpcUa_P_Lock_Enter(&ch->Lock);
                /* a synchronous caller reads for itself: make way once it waits */
                handOver = ch->SyncCallers > 0 || ch->StopThreads || !opcua_connection_live(ch);
            } while (OpcUa_IsGood(status) && !handOver);
            opcua_release_read(ch);
            if (OpcUa_IsBad(status))
            {
                OpcUa_P_Lock_Leave(&ch->Lock);
                OpcUa_ChannelConnection_Lost(ch, status);
                OpcUa_P_Lock_Enter(&ch->Lock);
            }
            continue;
        }
        /* someone reads, or the channel was just used: look again a little later */
        (void)OpcUa_P_Cond_WaitUntil(&ch->ReaderCond, &ch->Lock, ch->Reading ? now + OPCUA_READER_LINGER : idleFrom);
    }
    OpcUa_P_Lock_Leave(&ch->Lock);
}

/* ------------------------------------------------------------------ late responses */

/* Lock held. A synchronous call given up at its time-out: its request stays in the table as an
   asynchronous one for a while, so that a late response reaches the callback the caller left
   instead of being dropped. False when the table holds as many as it may (or no memory). */
static OpcUa_Boolean opcua_requests_keep_late(OpcUa_ChannelImpl* ch, OpcUa_Pending* p)
{
    OpcUa_Pending* q;
    /* On every refusal the entry stays linked, and the caller has to unlink it. */
    if (ch->LatePending >= OPCUA_LATE_MAX || !opcua_connection_live(ch))
        return OpcUa_False;
    q = (OpcUa_Pending*)calloc(1, sizeof(OpcUa_Pending));
    if (q == OpcUa_Null)
        return OpcUa_False;
    q->Channel = ch;
    /* Keeps the old id, since the late response will carry it. That is why the entry is linked by
       hand below: Add would assign a new one. */
    q->RequestId = p->RequestId;
    q->RequestHandle = p->RequestHandle;
    q->Kind = OpcUa_PendingKind_Async;
    q->Late = OpcUa_True;
    q->HeaderChannelId = p->HeaderChannelId;
    q->Callback = p->Callback;
    q->CallbackData = p->CallbackData;
    q->Deadline = OpcUa_P_GetTickCount() + OPCUA_LATE_WINDOW;
    /* the chunks received so far move along */
    if (p->Ranges == p->InlineRanges)
    {
        /* The ranges point into the receive blocks, not into the entry, so they stay valid when
           copied. Ranges and Blocks themselves must point to the new entry's arrays, as the old
           entry goes away with its caller. */
        memcpy(q->InlineRanges, p->InlineRanges, sizeof(q->InlineRanges));
        memcpy(q->InlineBlocks, p->InlineBlocks, sizeof(q->InlineBlocks));
        q->Ranges = q->InlineRanges;
        q->Blocks = q->InlineBlocks;
    }
    else
    {
        q->Ranges = p->Ranges;
        q->Blocks = p->Blocks;
    }
    q->RangeCapacity = p->RangeCapacity;
    q->BodyLength = p->BodyLength;
    q->Chunks = p->Chunks;
    /* The block references have moved without being counted again. Emptying the old entry keeps
       the caller's FreeBody from releasing them a second time. */
    p->Ranges = OpcUa_Null;
    p->Blocks = OpcUa_Null;
    p->RangeCapacity = 0;
    p->BodyLength = 0;
    p->Chunks = 0;

    /* Old entry out and new one in under the same lock, so no chunk can arrive while the id is
       unknown. */
    OpcUa_ChannelRequests_Unlink(ch, p);
    q->Next = ch->PendingHead;
    ch->PendingHead = q;
    ch->AsyncPending++;
    ch->LatePending++;
    /* Tells SettleLate that the callback now belongs to the table entry and must not be called for
       the time-out as well. */
    p->LateTaken = OpcUa_True;
    OpcUa_P_Cond_Broadcast(&ch->Cond); /* the maintenance thread watches its window */
    return OpcUa_True;
}

/* Kept per thread: a callback set here serves a call made on the same thread and does not mix with
   other threads' calls. */
static _Thread_local OpcUa_Channel_PfnRequestComplete* opcua_late_callback;
static _Thread_local OpcUa_Void* opcua_late_data;

OpcUa_Void OpcUa_Channel_SetLateResponseCallback(OpcUa_Channel_PfnRequestComplete* pfnCallback, OpcUa_Void* pCallbackData)
{
    opcua_late_callback = pfnCallback;
    opcua_late_data = pCallbackData;
}

OpcUa_Void OpcUa_ChannelRequests_TakeLateCallback(OpcUa_Channel_PfnRequestComplete** ppfnCallback,
                                                  OpcUa_Void** ppCallbackData)
{
    *ppfnCallback = opcua_late_callback;
    *ppCallbackData = opcua_late_data;
    /* Handed out once; a later call on this thread has no late callback unless it sets one again. */
    opcua_late_callback = OpcUa_Null;
    opcua_late_data = OpcUa_Null;
}

/* After a time-out with no late entry, the callback is told so at once, since no response will
   reach it any more. With any other status it is not called here. */
OpcUa_Void OpcUa_ChannelRequests_SettleLate(OpcUa_ChannelImpl* ch, OpcUa_Pending* p, OpcUa_StatusCode uStatus)
{
    if (p->Callback != OpcUa_Null && uStatus == OpcUa_BadTimeout && !p->LateTaken)
        p->Callback((OpcUa_Channel)ch, OpcUa_Null, OpcUa_Null, p->CallbackData, OpcUa_BadTimeout);
}

/* ------------------------------------------------------------------ synchronous exchange */

OpcUa_StatusCode OpcUa_ChannelRequests_Exchange(OpcUa_ChannelImpl* ch, OpcUa_UInt32 nMessageType, const OpcUa_Byte* pBody,
                                                OpcUa_UInt32 nLength, OpcUa_UInt64 nDeadline, OpcUa_Pending* p)
{
    OpcUa_StatusCode status;
    OpcUa_StatusCode readStatus = OpcUa_Good;

    OpcUa_P_Lock_Enter(&ch->Lock);
    /* An OPN message may go out while the channel is still connecting, because it is what opens
       it; everything else needs the open state. */
    if (ch->State != OpcUa_ChannelState_Open &&
        !(ch->State == OpcUa_ChannelState_Connecting && nMessageType == OPCUA_MSG_OPN))
    {
        status = ch->State == OpcUa_ChannelState_Closed && !ch->UserClosing ? OpcUa_BadConnectionClosed
                                                                            : OpcUa_BadSecureChannelClosed;
        OpcUa_P_Lock_Leave(&ch->Lock);
        return status;
    }
    if (OpcUa_IsBad(OpcUa_P_Cond_Init(&p->Cond)))
    {
        OpcUa_P_Lock_Leave(&ch->Lock);
        return OpcUa_BadResourceUnavailable;
    }
    /* In the table before the request is sent, since the response may be read by another thread
       before Send has returned. */
    OpcUa_ChannelRequests_Add(ch, p);
    /* Makes the reader thread give up the socket after the chunk it is reading. */
    ch->SyncCallers++;
    OpcUa_P_Lock_Leave(&ch->Lock);

    status = OpcUa_ChannelConnection_Send(ch, nMessageType, p->RequestId, pBody, nLength, nDeadline);
    if (OpcUa_IsGood(status) && p->Target != OpcUa_Null && p->Target->Prepare != OpcUa_Null)
        p->Target->Prepare(p->Target); /* while the server works */

    OpcUa_P_Lock_Enter(&ch->Lock);
    if (OpcUa_IsBad(status))
    {
        /* The request may have been completed while sending, for instance by a lost connection.
           Its own bad status then says more than the send error, and it is already unlinked. */
        if (p->Done)
            status = OpcUa_IsBad(p->Status) ? p->Status : status;
        else
            OpcUa_ChannelRequests_Unlink(ch, p);
        OpcUa_ChannelRequests_FreeBody(p);
    }
    else
    {
        /* Each round either reads or waits, then looks at Done and Reading afresh, so a wake-up
           without a result is harmless. */
        while (!p->Done)
        {
            if (!ch->Reading && opcua_connection_live(ch))
            {
                /* nobody reads: read for ourselves (and deliver what comes for others) */
                ch->Reading = OpcUa_True;
                /* Goes on until our own response is complete. Chunks read meanwhile may belong to
                   other requests. */
                do
                {
                    OpcUa_P_Lock_Leave(&ch->Lock);
                    readStatus = OpcUa_ChannelConnection_ReadChunk(ch, nDeadline);
                    OpcUa_P_Lock_Enter(&ch->Lock);
                } while (OpcUa_IsGood(readStatus) && !p->Done);
                opcua_release_read(ch);
                if (OpcUa_IsBad(readStatus) && readStatus != OpcUa_BadTimeout)
                {
                    OpcUa_P_Lock_Leave(&ch->Lock);
                    OpcUa_ChannelConnection_Lost(ch, readStatus); /* fails p too */
                    OpcUa_P_Lock_Enter(&ch->Lock);
                    continue;
                }
                /* Only a deadline that passed without our response ends the wait; if the response
                   came in the same round, Done ends the loop. */
                if (readStatus == OpcUa_BadTimeout && !p->Done)
                    break;
                continue;
            }
            ch->SyncWaiting++;
            /* Set under the lock before waiting: Complete and the release of the read side signal
               only entries that have it set. */
            p->Waiting = OpcUa_True;
            /* Checks Done after a time-out too, as the response may have been delivered while the
               lock was being taken again. */
            if (!OpcUa_P_Cond_WaitUntil(&p->Cond, &ch->Lock, nDeadline) && !p->Done)
                readStatus = OpcUa_BadTimeout;
            p->Waiting = OpcUa_False;
            ch->SyncWaiting--;
            if (readStatus == OpcUa_BadTimeout)
                break;
        }
        if (p->Done)
        {
            status = p->Status;
        }
        else
        {
            /* Without a late callback, or when no late entry can be kept, the request leaves the
               table here. It must not stay, since the entry belongs to the caller. */
            if (p->Callback == OpcUa_Null || !opcua_requests_keep_late(ch, p))
                OpcUa_ChannelRequests_Unlink(ch, p);
            status = OpcUa_BadTimeout;
        }
        /* After a good status the chunks remain with the entry for the caller to decode and
           release. */
        if (OpcUa_IsBad(status))
            OpcUa_ChannelRequests_FreeBody(p);
    }
    ch->SyncCallers--;
    /* The last synchronous caller wakes the reader thread, or asynchronous responses would lie
       unread until its timed wait ends. */
    if (ch->SyncCallers == 0 && !ch->Reading && ch->AsyncPending > 0)
        OpcUa_P_Cond_Signal(&ch->ReaderCond);
    OpcUa_P_Lock_Leave(&ch->Lock);
    /* Every path above has unlinked the entry under the lock, so no other thread can still signal
       this condition. */
    OpcUa_P_Cond_Destroy(&p->Cond);
    return status;
}

/* ------------------------------------------------------------------ asynchronous requests */

OpcUa_StatusCode OpcUa_ChannelRequests_Begin(OpcUa_ChannelImpl* ch, const OpcUa_Byte* pBody, OpcUa_UInt32 nLength,
                                             OpcUa_UInt32 nRequestHandle, OpcUa_UInt64 nDeadline,
                                             OpcUa_Channel_PfnRequestComplete* pfnCallback, OpcUa_Void* pCallbackData)
{
    /* Zeroed as a whole, so the early exit can free it through the usual path with no chunks held. */
    OpcUa_Pending* p = (OpcUa_Pending*)calloc(1, sizeof(OpcUa_Pending));
    OpcUa_UInt32 requestId;
    OpcUa_StatusCode status;
    if (p == OpcUa_Null)
        return OpcUa_BadOutOfMemory;
    p->Channel = ch;
    p->Kind = OpcUa_PendingKind_Async;
    p->RequestHandle = nRequestHandle;
    p->Callback = pfnCallback;
    p->CallbackData = pCallbackData;
    p->Deadline = nDeadline;

    OpcUa_P_Lock_Enter(&ch->Lock);
    if (ch->State != OpcUa_ChannelState_Open)
    {
        status = ch->State == OpcUa_ChannelState_Closed && !ch->UserClosing ? OpcUa_BadConnectionClosed
                                                                            : OpcUa_BadSecureChannelClosed;
        OpcUa_P_Lock_Leave(&ch->Lock);
        opcua_pending_free_async(p);
        return status;
    }
    OpcUa_ChannelRequests_Add(ch, p);
    /* Copied under the lock: once it is left, the request may complete and its entry be freed, so
       p must not be read any more. */
    requestId = p->RequestId;
    OpcUa_P_Cond_Broadcast(&ch->Cond); /* the maintenance thread watches its time-out */
    if (!ch->Reading)
        OpcUa_P_Cond_Signal(&ch->ReaderCond); /* nobody reads: the reader thread takes over */
    OpcUa_P_Lock_Leave(&ch->Lock);

    status = OpcUa_ChannelConnection_Send(ch, OPCUA_MSG_MSG, requestId, pBody, nLength, nDeadline);
    if (OpcUa_IsBad(status))
    {
        /* not sent: take it back unless it was completed already (then its callback fires) */
        OpcUa_P_Lock_Enter(&ch->Lock);
        /* Compares the pointer without reading through it, as the entry may be gone. If it is
           still in the table, it is ours to remove and the callback is not called. */
        if (OpcUa_ChannelRequests_Find(ch, requestId) == p)
        {
            OpcUa_ChannelRequests_Unlink(ch, p);
            OpcUa_P_Lock_Leave(&ch->Lock);
            opcua_pending_free_async(p);
            return status;
        }
        OpcUa_P_Lock_Leave(&ch->Lock);
    }
    /* Also returned when sending failed but the request had been completed already. The callback
       reports the outcome then, so the caller does not hear of the failure twice. */
    return OpcUa_Good;
}
