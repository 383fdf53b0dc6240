/* The binary decoder: reads OPC UA Binary in place from a memory stream. Every length read from
   the input is checked against the limits and the bytes left before anything is allocated. */
#include <stddef.h>
#include <string.h>

#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_proxystub.h"
#include "opcua_decoder.h"
#include "opcua_memorystream_int.h"
#include "opcua_codec_int.h"

/* State of one decoder, whether created on the heap or set up on the stack for a single message.
   In points either at the caller's memory stream, which then moves along as values are read, or at
   Own, whose bytes sit in OwnData. The limits are copied from the context when decoding starts, so
   the readers need no further look at the context for them. */
typedef struct _BinaryDecoder
{
    OpcUa_Decoder         Pub; /* first: the public object is the context handle */
    /* Where the input is read from: borrowed from the caller, or &Own after dec_slurp. Null while
       the decoder is closed, which is why the public members test IsOpen before they read. */
    OpcUa_MemoryStreamIn* In;
    OpcUa_MemoryStreamIn  Own; /* copy of a stream that is not a memory stream */
    /* The buffer behind Own, allocated by dec_slurp and released by dec_Close. Stays null when a
       memory stream or caller ranges are read in place. */
    OpcUa_Byte*           OwnData;
    /* Borrowed from the caller and used after opening for its namespace table and its known types,
       so it has to outlive the decoding. */
    OpcUa_MessageContext* Context;
    /* For this limit and the two below it, 0 means no limit. The bytes left in the input still
       bound each length in that case. */
    OpcUa_UInt32          MaxArrayLength;
    OpcUa_UInt32          MaxStringLength;
    OpcUa_UInt32          MaxByteStringLength;
    /* When set, an array field sent with count -1 is reported with count -1 instead of 0, so the
       caller can tell a null array from an empty one. */
    OpcUa_Boolean         KeepNullArrays;
    OpcUa_Boolean         LastCountNull; /* the last count read was -1 */
    /* Set at the end of a successful open and cleared by dec_Close. It guards against reading
       through a null In. */
    OpcUa_Boolean         IsOpen;
    OpcUa_DecodeTarget*   Target; /* the caller's memory for one message (may be null) */
    /* last, not cleared: a short value that spans two ranges of the input, put together */
    OpcUa_Byte            Bounce[64];
} BinaryDecoder;

/* Works in both directions because Pub is the first member. It is a plain cast without a null
   check, so a function may apply it to its argument before testing that argument. */
#define DEC(p) ((BinaryDecoder*)(p))

/* ------------------------------------------------------------------------------------------------
   Input primitives */

/* Bytes left: in the current range and, for input of several ranges, in those after it. */
CODEC_INLINE size_t dec_left(const BinaryDecoder* d)
{
    /* After is 0 for input of one range, so the sum is then just the current range. Within a
       narrowed extension object body both parts are cut down, and the result counts the bytes of
       that body alone. */
    return (size_t)(d->In->End - d->In->Cur) + d->In->After;
}

/* Input of several ranges: makes the next range with readable bytes current. False at the end. */
static OpcUa_Boolean dec_next_range(OpcUa_MemoryStreamIn* s)
{
    /* After counts the readable bytes beyond the current range and may be smaller than the sum of
       the remaining ranges, because dec_narrow reduces it. The segment test keeps the index inside
       the array. */
    while (s->After > 0 && s->Segment + 1 < s->SegmentCount)
    {
        const OpcUa_ByteRange* r = &s->Segments[++s->Segment];
        /* The new range is clipped to After, so a limited body cannot be overrun here. With After
           10 and a next range of 6 bytes, 6 become current and After drops to 4; with After 4 and
           a range of 100 bytes, End is set 4 bytes in and After becomes 0. */
        OpcUa_UInt32           n = r->Length < s->After ? r->Length : s->After;
        /* Empty ranges are stepped over, so a true result means that at least one byte can be read
           at Cur. */
        if (n == 0)
        {
            continue;
        }
        s->Begin = r->Data;
        s->Cur   = r->Data;
        s->End   = r->Data + n;
        s->After -= n;
        return OpcUa_True;
    }
    return OpcUa_False;
}

/* dec_copy where the current range has fewer than n bytes. */
CODEC_COLD static OpcUa_Boolean dec_copy_slow(BinaryDecoder* d, OpcUa_Void* pTarget, size_t n)
{
    OpcUa_MemoryStreamIn* s = d->In;
    OpcUa_Byte*           t = (OpcUa_Byte*)pTarget;
    /* The total is checked before the first byte moves, so a failed copy leaves the position
       unchanged and the caller's target untouched. */
    if (dec_left(d) < n)
    {
        return OpcUa_False;
    }
    /* Copies what the current range holds, moves on and repeats. With 3 bytes here and n = 8, 3
       bytes are copied, the next range becomes current, and the remaining 5 come from it or from
       the ranges after it. */
    for (;;)
    {
        size_t uHere = (size_t)(s->End - s->Cur);
        if (uHere >= n)
        {
            /* A zero length does not reach memcpy, since the pointers may be null for empty input. */
            if (n > 0)
            {
                memcpy(t, s->Cur, n);
                s->Cur += n;
            }
            return OpcUa_True;
        }
        if (uHere > 0)
        {
            memcpy(t, s->Cur, uHere);
            t += uHere;
            n -= uHere;
            s->Cur = s->End;
        }
        if (!dec_next_range(s))
        {
            return OpcUa_False; /* not reached: dec_left counted the bytes */
        }
    }
}

/* Copies n bytes of input to pTarget, across ranges; false (nothing read) when fewer are left. */
CODEC_INLINE OpcUa_Boolean dec_copy(BinaryDecoder* d, OpcUa_Void* pTarget, size_t n)
{
    OpcUa_MemoryStreamIn* s = d->In;
    /* The usual case costs one comparison. Work across ranges stays in the out-of-line function so
       that this one remains small enough to inline everywhere. */
    if (CODEC_LIKELY((size_t)(s->End - s->Cur) >= n))
    {
        if (n > 0)
        {
            memcpy(pTarget, s->Cur, n);
            s->Cur += n;
        }
        return OpcUa_True;
    }
    return dec_copy_slow(d, pTarget, n);
}

/* Skips n bytes of input, across ranges; false when fewer are left. */
static OpcUa_Boolean dec_skip(BinaryDecoder* d, size_t n)
{
    OpcUa_MemoryStreamIn* s = d->In;
    /* Checked first for the same reason as in dec_copy_slow: on failure nothing has been skipped. */
    if (dec_left(d) < n)
    {
        return OpcUa_False;
    }
    for (;;)
    {
        size_t uHere = (size_t)(s->End - s->Cur);
        if (uHere >= n)
        {
            s->Cur += n;
            return OpcUa_True;
        }
        n -= uHere;
        s->Cur = s->End;
        if (!dec_next_range(s))
        {
            return OpcUa_False;
        }
    }
}

/* While the body of an extension object is read, the input ends with it. */
typedef struct _DecodeLimit
{
    /* Filled in by dec_narrow and handed back to dec_widen. Nested bodies each keep their own copy
       on the stack, so limits must be lifted in the reverse order of setting them. End and After
       restore input of one range; Beyond serves input of several ranges, where the current range
       may have changed in the meantime. */
    const OpcUa_Byte* End;   /* the window before (body within the current range) */
    OpcUa_UInt32      After;
    size_t            Beyond; /* bytes left after the body */
} DecodeLimit;

/* Limits the input to the next n bytes (n <= dec_left). */
static void dec_narrow(BinaryDecoder* d, size_t n, DecodeLimit* pLimit)
{
    OpcUa_MemoryStreamIn* s = d->In;
    size_t                uHere = (size_t)(s->End - s->Cur);
    pLimit->End    = s->End;
    pLimit->After  = s->After;
    /* Taken before End and After are changed, because dec_left depends on both. It counts within
       the window already in force, so an inner body cannot give back more than its outer body had. */
    pLimit->Beyond = dec_left(d) - n;
    /* If the body lies in the current range, End is pulled in and After cleared. Otherwise the
       current range stays whole and After keeps the body's remainder: with 8 bytes here, 50 left
       in total and n = 20, After becomes 12 and Beyond is 30. */
    if (n <= uHere)
    {
        s->End   = s->Cur + n;
        s->After = 0;
    }
    else
    {
        s->After = (OpcUa_UInt32)(n - uHere);
    }
}

/* Moves to the end of the limited bytes, read or not, and lifts the limit. */
static void dec_widen(BinaryDecoder* d, const DecodeLimit* pLimit)
{
    OpcUa_MemoryStreamIn* s = d->In;
    const OpcUa_Byte*     pEnd;
    size_t                uRest;
    (void)dec_skip(d, dec_left(d));
    /* Input of one range has no segment list, and its current range cannot have changed, so the
       saved End and After are simply put back. */
    if (s->Segments == OpcUa_Null)
    {
        s->End   = pLimit->End;
        s->After = pLimit->After;
        return;
    }
    /* the rest of the current range, up to what was left after the body */
    pEnd  = s->Segments[s->Segment].Data + s->Segments[s->Segment].Length;
    /* Cur now stands right after the body, perhaps in a later range than at the start. The range's
       full length is used because End may have been clipped to the body by dec_next_range. */
    uRest = (size_t)(pEnd - s->Cur);
    /* Continuing the example with Beyond 30: if the body ended 12 bytes into a range of 30, 18
       bytes remain there, so End moves 18 on and After becomes 12. The clip matters when an outer
       limit ends inside this same range. */
    if (uRest > pLimit->Beyond)
    {
        uRest = pLimit->Beyond;
    }
    s->End   = s->Cur + uRest;
    s->After = (OpcUa_UInt32)(pLimit->Beyond - uRest);
}

/* dec_take where the current range has fewer than n bytes: the next range, or for a value that
   spans ranges the bounce buffer of the decoder (valid until the next read). */
CODEC_COLD static const OpcUa_Byte* dec_take_slow(BinaryDecoder* d, size_t n)
{
    OpcUa_MemoryStreamIn* s = d->In;
    const OpcUa_Byte*     p;
    /* For input of one range After is 0, so too few bytes here means too few at all. Otherwise the
       sum decides, before the position is moved. */
    if (s->After == 0 || dec_left(d) < n)
    {
        return OpcUa_Null;
    }
    /* The current range is used up exactly, so the value may lie in one piece at the start of the
       next range. It can then be returned in place without a copy. */
    if (s->Cur == s->End)
    {
        if (!dec_next_range(s))
        {
            return OpcUa_Null;
        }
        if ((size_t)(s->End - s->Cur) >= n)
        {
            p = s->Cur;
            s->Cur += n;
            return p;
        }
    }
    /* Larger requests are refused rather than cut short. The fixed-size requests in the readers
       stay below this size; the longest is 33 bytes, for a data value with an 8-byte scalar and
       its optional fields. */
    if (n > sizeof(d->Bounce))
    {
        return OpcUa_Null; /* longer values are read with dec_copy */
    }
    return dec_copy_slow(d, d->Bounce, n) ? d->Bounce : OpcUa_Null;
}

/* n bytes of input in one piece, or null when fewer are left. n may exceed the bounce buffer
   only for input of one range: longer values are read with dec_copy. */
CODEC_INLINE const OpcUa_Byte* dec_take(BinaryDecoder* d, size_t n)
{
    /* Returns a pointer into the input itself where possible, so the bytes must be used before the
       input goes away. A pointer from the slow path lies in Bounce and is overwritten by the next
       value that spans ranges. */
    OpcUa_MemoryStreamIn* s = d->In;
    const OpcUa_Byte*     p = s->Cur;
    if (CODEC_UNLIKELY((size_t)(s->End - p) < n))
    {
        return dec_take_slow(d, n);
    }
    s->Cur = p + n;
    return p;
}

/* Form of dec_take for functions that return a status and have the decoder in a variable named d.
   It leaves the function with BadDecodingError on short input, so it must not be used while the
   function holds memory or a depth level that it would have to give back; those places call
   dec_take and test the result. */
#define DEC_TAKE(p, n)                                                                  \
    do                                                                                  \
    {                                                                                   \
        OpcUa_MemoryStreamIn* s_ = d->In;                                               \
        if (CODEC_LIKELY((size_t)(s_->End - s_->Cur) >= (size_t)(n)))                   \
        {                                                                               \
            (p) = s_->Cur;                                                              \
            s_->Cur += (n);                                                             \
        }                                                                               \
        else if (((p) = dec_take_slow(d, (n))) == OpcUa_Null)                           \
        {                                                                               \
            return OpcUa_BadDecodingError;                                              \
        }                                                                               \
    } while (0)

/* Returns a bad status to the caller at once and evaluates its argument once. As with DEC_TAKE,
   there must be nothing left to release at that point. Uncertain statuses pass, since the test is
   for bad ones. */
#define DEC_CHECK(x) do { OpcUa_StatusCode uStatus_ = (x); if (CODEC_UNLIKELY(OpcUa_IsBad(uStatus_))) { return uStatus_; } } while (0)

/* Counts one level of nesting and refuses to go past the maximum, which bounds the stack that
   crafted or damaged input can use. A refused call has not raised the depth, so dec_leave belongs
   only after a good result. */
CODEC_INLINE OpcUa_StatusCode dec_enter(BinaryDecoder* d)
{
    if (CODEC_UNLIKELY(d->Pub.RecursionDepth >= d->Pub.MaxRecursionDepth))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    d->Pub.RecursionDepth++;
    return OpcUa_Good;
}

/* Counterpart of dec_enter, called on good and bad outcomes alike once the level was entered. The
   test keeps the unsigned depth from wrapping below 0. */
CODEC_INLINE void dec_leave(BinaryDecoder* d)
{
    if (d->Pub.RecursionDepth > 0)
    {
        d->Pub.RecursionDepth--;
    }
}

/* Smallest encoding of one element of each built-in type. */
static const OpcUa_Byte g_MinWireSize[26] = {
    1,  /* Null (never an element) */
    1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, /* Boolean .. Double */
    4,  /* String */
    8,  /* DateTime */
    16, /* Guid */
    4, 4, /* ByteString, XmlElement */
    2,  /* NodeId */
    2,  /* ExpandedNodeId */
    4,  /* StatusCode */
    6,  /* QualifiedName */
    1,  /* LocalizedText */
    3,  /* ExtensionObject */
    1,  /* DataValue */
    1,  /* Variant */
    1   /* DiagnosticInfo */
};

/* Size of one element in memory, which for types such as String or Variant differs from the wire
   size in g_MinWireSize: the wire size checks counts, this one sizes blocks and steps through
   them. Gives 0 for a type that is not a built-in element. */
static OpcUa_UInt32 element_size(OpcUa_Byte uType)
{
    switch (uType)
    {
    case OpcUaType_Boolean:         return sizeof(OpcUa_Boolean);
    case OpcUaType_SByte:           return sizeof(OpcUa_SByte);
    case OpcUaType_Byte:            return sizeof(OpcUa_Byte);
    case OpcUaType_Int16:           return sizeof(OpcUa_Int16);
    case OpcUaType_UInt16:          return sizeof(OpcUa_UInt16);
    case OpcUaType_Int32:           return sizeof(OpcUa_Int32);
    case OpcUaType_UInt32:          return sizeof(OpcUa_UInt32);
    case OpcUaType_Int64:           return sizeof(OpcUa_Int64);
    case OpcUaType_UInt64:          return sizeof(OpcUa_UInt64);
    case OpcUaType_Float:           return sizeof(OpcUa_Float);
    case OpcUaType_Double:          return sizeof(OpcUa_Double);
    case OpcUaType_String:          return sizeof(OpcUa_String);
    case OpcUaType_DateTime:        return sizeof(OpcUa_DateTime);
    case OpcUaType_Guid:            return sizeof(OpcUa_Guid);
    case OpcUaType_ByteString:      return sizeof(OpcUa_ByteString);
    case OpcUaType_XmlElement:      return sizeof(OpcUa_XmlElement);
    case OpcUaType_NodeId:          return sizeof(OpcUa_NodeId);
    case OpcUaType_ExpandedNodeId:  return sizeof(OpcUa_ExpandedNodeId);
    case OpcUaType_StatusCode:      return sizeof(OpcUa_StatusCode);
    case OpcUaType_QualifiedName:   return sizeof(OpcUa_QualifiedName);
    case OpcUaType_LocalizedText:   return sizeof(OpcUa_LocalizedText);
    case OpcUaType_ExtensionObject: return sizeof(OpcUa_ExtensionObject);
    case OpcUaType_DataValue:       return sizeof(OpcUa_DataValue);
    case OpcUaType_Variant:         return sizeof(OpcUa_Variant);
    case OpcUaType_DiagnosticInfo:  return sizeof(OpcUa_DiagnosticInfo);
    default:                        return 0;
    }
}

/* Checks an array count: -1 (null) gives 0. The elements need at least uMinWire bytes each,
   so no count can make us allocate more than the input justifies. */
CODEC_INLINE OpcUa_StatusCode dec_count_check(BinaryDecoder* d, OpcUa_Int32 n, OpcUa_UInt32 uMinWire, OpcUa_Int32* pCount)
{
    /* Remembered for the callers that report null arrays, because the count itself comes out as 0
       for both null and empty. */
    d->LastCountNull = (OpcUa_Boolean)(n == -1);
    if (n == -1)
    {
        return OpcUa_Good;
    }
    if (n < 0)
    {
        return OpcUa_BadDecodingError;
    }
    /* The limit is tested before the byte check, so an over-long array yields
       BadEncodingLimitsExceeded even when the input is also too short for it. */
    if (d->MaxArrayLength != 0 && (OpcUa_UInt32)n > d->MaxArrayLength)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    /* Multiplied in 64 bits, so a large count cannot wrap to a small product. With 100 bytes left
       and strings of at least 4 bytes each, a count of 25 passes and 26 (104 bytes) is refused. */
    if ((OpcUa_UInt64)(OpcUa_UInt32)n * uMinWire > dec_left(d))
    {
        return OpcUa_BadDecodingError;
    }
    *pCount = n;
    return OpcUa_Good;
}

/* dec_count of a count that spans two ranges (out of line: the usual path needs no frame) */
CODEC_COLD static OpcUa_StatusCode dec_count_slow(BinaryDecoder* d, OpcUa_UInt32 uMinWire, OpcUa_Int32* pCount)
{
    /* A count is 4 bytes and fits the bounce buffer, so null here means that the input has ended. */
    const OpcUa_Byte* p = dec_take_slow(d, 4);
    if (p == OpcUa_Null)
    {
        return OpcUa_BadDecodingError;
    }
    return dec_count_check(d, (OpcUa_Int32)codec_ld32(p), uMinWire, pCount);
}

/* Reads an array count and checks it. */
static OpcUa_StatusCode dec_count(BinaryDecoder* d, OpcUa_UInt32 uMinWire, OpcUa_Int32* pCount)
{
    OpcUa_MemoryStreamIn* s = d->In;
    OpcUa_Int32           n;
    *pCount = 0;
    /* The caller's count was set to 0 just before, and a failure on either path leaves it so. */
    if (CODEC_UNLIKELY((size_t)(s->End - s->Cur) < 4))
    {
        return dec_count_slow(d, uMinWire, pCount);
    }
    n = (OpcUa_Int32)codec_ld32(s->Cur);
    s->Cur += 4;
    return dec_count_check(d, n, uMinWire, pCount);
}

/* Allocates n elements of uSize bytes. A count of 0 succeeds with a null block, so a null result
   alone is no error. Nothing here clears the block: elements become valid as the readers fill
   them, which is why callers track how many are valid. The 64-bit product is refused when it does
   not fit the allocator's 32-bit size. */
static OpcUa_StatusCode dec_alloc(OpcUa_Int32 n, OpcUa_UInt32 uSize, OpcUa_Void** ppBlock)
{
    OpcUa_UInt64 uBytes = (OpcUa_UInt64)(OpcUa_UInt32)n * uSize;
    *ppBlock = OpcUa_Null;
    if (n == 0)
    {
        return OpcUa_Good;
    }
    if (uBytes > 0xFFFFFFFFu)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    *ppBlock = OpcUa_Memory_Alloc((OpcUa_UInt32)uBytes);
    return *ppBlock != OpcUa_Null ? OpcUa_Good : OpcUa_BadOutOfMemory;
}

/* Clears the first nValid elements and frees the block. */
static void dec_free_array(OpcUa_Byte uType, OpcUa_Void* pBlock, OpcUa_Int32 nValid)
{
    OpcUa_UInt32 uSize = element_size(uType);
    OpcUa_Int32  i;
    if (pBlock == OpcUa_Null)
    {
        return;
    }
    /* Types from String upwards can own memory, apart from the three fixed-size ones named here.
       For the others the loop is skipped and just the block is freed. */
    if (uType >= OpcUaType_String && uType != OpcUaType_DateTime && uType != OpcUaType_Guid && uType != OpcUaType_StatusCode)
    {
        for (i = 0; i < nValid; i++)
        {
            OpcUa_BuiltInType_ClearElement((OpcUa_BuiltInType)uType, (OpcUa_Byte*)pBlock + (size_t)i * uSize);
        }
    }
    OpcUa_Memory_Free(pBlock);
}

/* ------------------------------------------------------------------------------------------------
   Scalars. Every reader sets its whole target, also on failure (then to the initial state). */

static OpcUa_CharA g_EmptyText[1] = { 0 };

/* Reads a length of 4 bytes and then the text into a fresh, zero-terminated block. Length -1 gives
   a null string, 0 an empty one, and anything below -1 is an error. The target is set to the null
   string first, so a failure at any step leaves nothing to free. */
static OpcUa_StatusCode r_string(BinaryDecoder* d, OpcUa_String* v)
{
    const OpcUa_Byte* p;
    OpcUa_Int32       n;
    OpcUa_CharA*      pText;
    v->flags      = 0;
    v->reserved   = 0;
    v->uLength    = 0;
    v->strContent = OpcUa_Null;
    DEC_TAKE(p, 4);
    n = (OpcUa_Int32)codec_ld32(p);
    if (n <= 0)
    {
        if (n == 0)
        {
            /* An empty string differs from a null one by its non-null content pointer. It shares
               one static byte, so the ownership flag stays clear and no memory is allocated. */
            v->strContent = g_EmptyText;
            return OpcUa_Good;
        }
        return n == -1 ? OpcUa_Good : OpcUa_BadDecodingError;
    }
    if (CODEC_UNLIKELY(d->MaxStringLength != 0 && (OpcUa_UInt32)n > d->MaxStringLength))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    /* Tested before the allocation, so a false length cannot make us reserve memory that the input
       does not back up. It also guarantees that the copy below succeeds. */
    if (CODEC_UNLIKELY(dec_left(d) < (size_t)n))
    {
        return OpcUa_BadDecodingError;
    }
    /* One byte more than the length for the terminator. n is at most 0x7FFFFFFF, so the unsigned
       sum does not overflow. */
    pText = (OpcUa_CharA*)OpcUa_Memory_Alloc((OpcUa_UInt32)n + 1u);
    if (pText == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    (void)dec_copy(d, pText, (size_t)n); /* the bytes are there */
    pText[n]      = '\0';
    v->flags      = OPCUA_STRING_FLAG_OWNS_BYTES;
    v->uLength    = (OpcUa_UInt32)n;
    v->strContent = pText;
    return OpcUa_Good;
}

/* Shared reader for byte strings and XML elements. A null value keeps Length -1, an empty one gets
   Length 0, and both have null Data. Length is set to the real size only after the copy, so on
   failure the target is the null value. uMax 0 means no limit. */
static OpcUa_StatusCode r_bytestring_limit(BinaryDecoder* d, OpcUa_ByteString* v, OpcUa_UInt32 uMax)
{
    const OpcUa_Byte* p;
    OpcUa_Int32       n;
    v->Length = -1;
    v->Data   = OpcUa_Null;
    DEC_TAKE(p, 4);
    n = (OpcUa_Int32)codec_ld32(p);
    if (n <= 0)
    {
        if (n < -1)
        {
            return OpcUa_BadDecodingError;
        }
        v->Length = n;
        return OpcUa_Good;
    }
    if (CODEC_UNLIKELY(uMax != 0 && (OpcUa_UInt32)n > uMax))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    if (CODEC_UNLIKELY(dec_left(d) < (size_t)n))
    {
        return OpcUa_BadDecodingError;
    }
    v->Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)n);
    if (v->Data == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    (void)dec_copy(d, v->Data, (size_t)n);
    v->Length = n;
    return OpcUa_Good;
}

/* Both types use the same wire form and the same limit; the XML text is kept as bytes and not
   parsed. */
#define r_bytestring(d, v) r_bytestring_limit((d), (v), (d)->MaxByteStringLength)
#define r_xmlelement(d, v) r_bytestring_limit((d), (v), (d)->MaxByteStringLength)

/* Loads 16 wire bytes. On a little-endian machine the struct has the same layout as the wire, so
   one copy does; otherwise the three leading numbers are swapped and the last 8 bytes are taken as
   they are. */
CODEC_INLINE void ld_guid(const OpcUa_Byte* p, OpcUa_Guid* v)
{
#if CODEC_LITTLE_ENDIAN
    memcpy(v, p, 16);
#else
    v->Data1 = codec_ld32(p);
    v->Data2 = codec_ld16(p + 4);
    v->Data3 = codec_ld16(p + 6);
    memcpy(v->Data4, p + 8, 8);
#endif
}

/* The wire holds one 64-bit little-endian number; it is split into the low and high halves that
   the struct keeps. */
CODEC_INLINE void ld_datetime(const OpcUa_Byte* p, OpcUa_DateTime* v)
{
    OpcUa_UInt64 x = codec_ld64(p);
    v->dwLowDateTime  = (OpcUa_UInt32)x;
    v->dwHighDateTime = (OpcUa_UInt32)(x >> 32);
}

/* NodeId; the flag bits of the encoding byte go to *pFlags (null: they must be clear). */
static OpcUa_StatusCode r_nodeid_ex(BinaryDecoder* d, OpcUa_NodeId* v, OpcUa_Byte* pFlags)
{
    const OpcUa_Byte* p;
    OpcUa_Byte        b;
    memset(v, 0, sizeof(*v));
    DEC_TAKE(p, 1);
    b = p[0];
    /* Only an expanded node id may carry the two top bits, and its reader passes pFlags to learn
       of them. For a plain node id a set bit would mean extra fields that nobody reads, which
       would shift everything after it, so it is refused. */
    if (pFlags != OpcUa_Null)
    {
        *pFlags = (OpcUa_Byte)(b & 0xC0);
    }
    else if (b & 0xC0)
    {
        return OpcUa_BadDecodingError;
    }
    /* The low 6 bits choose the layout. The three numeric forms take 1, 3 or 6 further bytes and
       leave IdentifierType at the zero set by memset, the numeric kind. The first form carries no
       namespace, so the index stays 0. */
    switch (b & 0x3F)
    {
    case 0x00:
        DEC_TAKE(p, 1);
        v->Identifier.Numeric = p[0];
        return OpcUa_Good;
    case 0x01:
        /* One byte of namespace and two of number. The bytes 01 05 2A 00, for example, give
           namespace 5 and identifier 42. */
        DEC_TAKE(p, 3);
        v->NamespaceIndex     = p[0];
        v->Identifier.Numeric = codec_ld16(p + 1);
        return OpcUa_Good;
    case 0x02:
        DEC_TAKE(p, 6);
        v->NamespaceIndex     = codec_ld16(p);
        v->Identifier.Numeric = codec_ld32(p + 2);
        return OpcUa_Good;
    case 0x03:
    {
        OpcUa_StatusCode uStatus;
        DEC_TAKE(p, 2);
        v->NamespaceIndex = codec_ld16(p);
        v->IdentifierType = OpcUa_IdentifierType_String;
        uStatus = r_string(d, &v->Identifier.String);
        /* The namespace and the identifier type were already stored. Resetting the whole id brings
           the target back to the initial state; the failed string owns nothing, so nothing leaks. */
        if (OpcUa_IsBad(uStatus))
        {
            memset(v, 0, sizeof(*v));
        }
        return uStatus;
    }
    case 0x04:
    {
        OpcUa_Guid* pGuid;
        /* Namespace and GUID are taken together, 2 + 16 bytes, so that a single check covers both
           before memory is allocated. */
        DEC_TAKE(p, 18);
        /* The GUID does not lie in the node id itself but in a block of its own, which the node id
           then owns. */
        pGuid = (OpcUa_Guid*)OpcUa_Memory_Alloc(sizeof(OpcUa_Guid));
        if (pGuid == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        ld_guid(p + 2, pGuid);
        v->NamespaceIndex  = codec_ld16(p);
        v->IdentifierType  = OpcUa_IdentifierType_Guid;
        v->Identifier.Guid = pGuid;
        return OpcUa_Good;
    }
    case 0x05:
    {
        OpcUa_StatusCode uStatus;
        DEC_TAKE(p, 2);
        v->NamespaceIndex = codec_ld16(p);
        v->IdentifierType = OpcUa_IdentifierType_Opaque;
        uStatus = r_bytestring(d, &v->Identifier.ByteString);
        if (OpcUa_IsBad(uStatus))
        {
            memset(v, 0, sizeof(*v));
        }
        return uStatus;
    }
    default:
        return OpcUa_BadDecodingError;
    }
}

#define r_nodeid(d, v) r_nodeid_ex((d), (v), OpcUa_Null)

/* Reads a node id and then the optional parts announced by its top bits: 0x80 the namespace URI,
   0x40 the server index, in this order on the wire. Once the node id has been read it may own
   memory, so later failures clear the whole value instead of just returning. */
static OpcUa_StatusCode r_expandednodeid(BinaryDecoder* d, OpcUa_ExpandedNodeId* v)
{
    OpcUa_Byte       uFlags = 0;
    OpcUa_StatusCode uStatus;
    memset(v, 0, sizeof(*v));
    DEC_CHECK(r_nodeid_ex(d, &v->NodeId, &uFlags));
    if (uFlags & 0x80)
    {
        uStatus = r_string(d, &v->NamespaceUri);
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_ExpandedNodeId_Clear(v);
            return uStatus;
        }
    }
    if (uFlags & 0x40)
    {
        /* Uses dec_take rather than DEC_TAKE because the node id and the URI have to be released
           before returning. */
        const OpcUa_Byte* p = dec_take(d, 4);
        if (p == OpcUa_Null)
        {
            OpcUa_ExpandedNodeId_Clear(v);
            return OpcUa_BadDecodingError;
        }
        v->ServerIndex = codec_ld32(p);
    }
    return OpcUa_Good;
}

/* Two bytes of namespace index followed by the name. If the name fails it is left as a null
   string, so there is nothing to free here. */
static OpcUa_StatusCode r_qualifiedname(BinaryDecoder* d, OpcUa_QualifiedName* v)
{
    const OpcUa_Byte* p;
    memset(v, 0, sizeof(*v));
    DEC_TAKE(p, 2);
    v->NamespaceIndex = codec_ld16(p);
    return r_string(d, &v->Name);
}

/* The mask byte says which parts follow: 0x01 the locale, 0x02 the text. A missing part stays a
   null string. When the text fails after the locale was read, the clear releases the locale. */
static OpcUa_StatusCode r_localizedtext(BinaryDecoder* d, OpcUa_LocalizedText* v)
{
    const OpcUa_Byte* p;
    OpcUa_Byte        uMask;
    OpcUa_StatusCode  uStatus = OpcUa_Good;
    memset(v, 0, sizeof(*v));
    DEC_TAKE(p, 1);
    uMask = p[0];
    if (uMask & 0x01)
    {
        uStatus = r_string(d, &v->Locale);
    }
    if (OpcUa_IsGood(uStatus) && (uMask & 0x02))
    {
        uStatus = r_string(d, &v->Text);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_LocalizedText_Clear(v);
    }
    return uStatus;
}

/* -1 marks the four index fields as absent, since 0 is a valid index. Plain zeroing would
   therefore not give the empty value. */
static void init_diagnosticinfo(OpcUa_DiagnosticInfo* v)
{
    memset(v, 0, sizeof(*v));
    v->SymbolicId    = -1;
    v->NamespaceUri  = -1;
    v->Locale        = -1;
    v->LocalizedText = -1;
}

/* Reads a mask byte and the fields it announces. Once the depth level is entered, errors are
   collected in uStatus instead of returned, so that dec_leave and the clean-up at the end are
   reached on each path. Later fields are skipped as soon as one has failed. */
static OpcUa_StatusCode r_diagnosticinfo(BinaryDecoder* d, OpcUa_DiagnosticInfo* v)
{
    const OpcUa_Byte* p;
    OpcUa_Byte        uMask;
    OpcUa_StatusCode  uStatus = OpcUa_Good;
    init_diagnosticinfo(v);
    DEC_TAKE(p, 1);
    uMask = p[0];
    /* The empty value ends here without taking a nesting level, so an empty innermost entry is
       accepted even at the maximum depth. */
    if (uMask == 0)
    {
        return OpcUa_Good;
    }
    DEC_CHECK(dec_enter(d));
#define DI_INT32(bit, field)                                                  \
    if (OpcUa_IsGood(uStatus) && (uMask & (bit)))                             \
    {                                                                         \
        p = dec_take(d, 4);                                                   \
        if (p == OpcUa_Null) uStatus = OpcUa_BadDecodingError;                \
        else v->field = (OpcUa_Int32)codec_ld32(p);                           \
    }
    /* The wire order is not the order of the mask bits: the locale (0x08) comes before the
       localized text (0x04). Swapping these two lines would exchange the values without any error. */
    DI_INT32(0x01, SymbolicId)
    DI_INT32(0x02, NamespaceUri)
    DI_INT32(0x08, Locale)
    DI_INT32(0x04, LocalizedText)
#undef DI_INT32
    if (OpcUa_IsGood(uStatus) && (uMask & 0x10))
    {
        uStatus = r_string(d, &v->AdditionalInfo);
    }
    if (OpcUa_IsGood(uStatus) && (uMask & 0x20))
    {
        p = dec_take(d, 4);
        if (p == OpcUa_Null) uStatus = OpcUa_BadDecodingError;
        else v->InnerStatusCode = codec_ld32(p);
    }
    if (OpcUa_IsGood(uStatus) && (uMask & 0x40))
    {
        OpcUa_DiagnosticInfo* pInner = (OpcUa_DiagnosticInfo*)OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo));
        if (pInner == OpcUa_Null)
        {
            uStatus = OpcUa_BadOutOfMemory;
        }
        else
        {
            /* The recursion is bounded by dec_enter. The inner reader initialises its target
               before anything can fail, so the block may be attached and cleared with the outer
               value whatever the result. */
            uStatus = r_diagnosticinfo(d, pInner);
            v->InnerDiagnosticInfo = pInner; /* cleared with the outer one on failure */
        }
    }
    dec_leave(d);
    if (OpcUa_IsBad(uStatus))
    {
        /* Clears first to release the additional info and the chain of inner entries, then sets
           the -1 defaults again, because the initial state is not all zero. */
        OpcUa_DiagnosticInfo_Clear(v);
        init_diagnosticinfo(v);
    }
    return uStatus;
}

/* Declared ahead because these three nest in one another through r_elements: a variant can hold
   data values or extension objects, and a data value holds a variant. */
static OpcUa_StatusCode r_variant(BinaryDecoder* d, OpcUa_Variant* v);
static OpcUa_StatusCode r_datavalue(BinaryDecoder* d, OpcUa_DataValue* v);
static OpcUa_StatusCode r_extensionobject(BinaryDecoder* d, OpcUa_ExtensionObject* v);

/* ------------------------------------------------------------------------------------------------
   Elements of arrays. On failure *pValid elements are in a state Clear accepts. */

static OpcUa_StatusCode r_elements(BinaryDecoder* d, OpcUa_Byte uType, OpcUa_Void* pArray, OpcUa_Int32 n, OpcUa_Int32* pValid)
{
    /* Reads n elements into memory the caller has allocated. Fixed-size types are read as a block
       and report either n or 0 valid elements. The others are read one by one and stop at the
       first failure, so a valid prefix can be cleared or handed on. */
    OpcUa_Int32      i = 0;
    OpcUa_StatusCode uStatus = OpcUa_Good;
    *pValid = 0;
    if (n <= 0)
    {
        return OpcUa_Good;
    }
    switch (uType)
    {
    case OpcUaType_Boolean:
    {
        OpcUa_Boolean* a = (OpcUa_Boolean*)pArray;
        if (sizeof(OpcUa_Boolean) == 1)
        {
            if (!dec_copy(d, a, (size_t)n)) return OpcUa_BadDecodingError;
            /* Any non-zero byte counts as true and is stored as 1, so that code comparing against
               OpcUa_True works on decoded values. */
            for (i = 0; i < n; i++) a[i] = a[i] ? 1 : 0;
        }
        else
        {
            for (i = 0; i < n; i++)
            {
                const OpcUa_Byte* p = dec_take(d, 1);
                if (p == OpcUa_Null) return OpcUa_BadDecodingError;
                a[i] = p[0] ? 1 : 0;
            }
        }
        *pValid = n;
        return OpcUa_Good;
    }
    case OpcUaType_SByte:
    case OpcUaType_Byte:
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Float:
    case OpcUaType_StatusCode:
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Double:
    case OpcUaType_DateTime:
    case OpcUaType_Guid:
    {
        /* The wire size serves as the step through memory too, which holds because these types
           have the same size in both places. A type whose struct is larger than its wire form must
           not be added to this group. */
        OpcUa_UInt32 uSize = g_MinWireSize[uType];
#if CODEC_LITTLE_ENDIAN
        /* On a little-endian machine the wire bytes already are the values, so the whole array is
           one copy, across ranges if need be. */
        if (!dec_copy(d, pArray, (size_t)n * uSize)) return OpcUa_BadDecodingError;
#else
        /* The check covers all elements in advance, so the dec_take calls in the loop below need
           no null test. The largest element has 16 bytes and fits the bounce buffer. */
        if (dec_left(d) < (size_t)n * uSize) return OpcUa_BadDecodingError;
        for (i = 0; i < n; i++)
        {
            OpcUa_Byte*       t = (OpcUa_Byte*)pArray + (size_t)i * uSize;
            const OpcUa_Byte* p = dec_take(d, uSize);
            switch (uType)
            {
            case OpcUaType_Guid: ld_guid(p, (OpcUa_Guid*)t); break;
            case OpcUaType_DateTime: ld_datetime(p, (OpcUa_DateTime*)t); break;
            default:
                if (uSize == 2) { OpcUa_UInt16 x = codec_ld16(p); memcpy(t, &x, 2); }
                else if (uSize == 4) { OpcUa_UInt32 x = codec_ld32(p); memcpy(t, &x, 4); }
                else if (uSize == 8) { OpcUa_UInt64 x = codec_ld64(p); memcpy(t, &x, 8); }
                else *t = *p;
            }
        }
#endif
        *pValid = n;
        return OpcUa_Good;
    }
/* Reads element by element. The loop increments i after a failed read as well, so the failed
   element counts as valid: if a[2] of 5 fails, *pValid is 3. That is right because a reader leaves
   its target fit for clearing even then. */
#define ELEMENTS(CType, reader)                                          \
    {                                                                    \
        CType* a = (CType*)pArray;                                       \
        for (i = 0; i < n && OpcUa_IsGood(uStatus); i++)                 \
        {                                                                \
            uStatus = reader(d, &a[i]);                                  \
        }                                                                \
        *pValid = i;                                                     \
        return uStatus;                                                  \
    }
    case OpcUaType_String:          ELEMENTS(OpcUa_String, r_string)
    case OpcUaType_ByteString:      ELEMENTS(OpcUa_ByteString, r_bytestring)
    case OpcUaType_XmlElement:      ELEMENTS(OpcUa_XmlElement, r_xmlelement)
    case OpcUaType_NodeId:          ELEMENTS(OpcUa_NodeId, r_nodeid)
    case OpcUaType_ExpandedNodeId:  ELEMENTS(OpcUa_ExpandedNodeId, r_expandednodeid)
    case OpcUaType_QualifiedName:   ELEMENTS(OpcUa_QualifiedName, r_qualifiedname)
    case OpcUaType_LocalizedText:   ELEMENTS(OpcUa_LocalizedText, r_localizedtext)
    case OpcUaType_ExtensionObject: ELEMENTS(OpcUa_ExtensionObject, r_extensionobject)
    case OpcUaType_DataValue:       ELEMENTS(OpcUa_DataValue, r_datavalue)
    case OpcUaType_Variant:         ELEMENTS(OpcUa_Variant, r_variant)
    case OpcUaType_DiagnosticInfo:  ELEMENTS(OpcUa_DiagnosticInfo, r_diagnosticinfo)
#undef ELEMENTS
    default:
        return OpcUa_BadDecodingError;
    }
}

/* The caller's reserve block fits an array of n elements of uType among the message's own fields
   (and is not more than twice the size it needs). */
CODEC_INLINE OpcUa_Boolean dec_takes_reserve(const BinaryDecoder* d, OpcUa_Byte uType, OpcUa_Int32 n)
{
    const OpcUa_DecodeTarget* t = d->Target;
    /* Depth 1 is the message structure itself, entered by r_encodeable; arrays in nested
       structures lie deeper and get their own blocks. The factor of two avoids wasting a large
       reserve on a small array: for a capacity of 100, counts from 50 to 100 qualify and 49 does
       not. The product is formed in 64 bits so it cannot overflow. */
    return t != OpcUa_Null && t->Reserve != OpcUa_Null && !t->ReserveTaken && t->ReserveType == uType &&
           d->Pub.RecursionDepth == 1 && n <= t->ReserveCapacity && (OpcUa_Int64)n * 2 >= t->ReserveCapacity;
}

/* A counted array of a built-in type into a fresh block (or the caller's reserve); on failure the
   valid prefix is kept. */
static OpcUa_StatusCode r_array(BinaryDecoder* d, OpcUa_Byte uType, OpcUa_Void** ppArray, OpcUa_Int32* pCount)
{
    OpcUa_Int32      n;
    OpcUa_Int32      nValid;
    OpcUa_Void*      pBlock;
    OpcUa_StatusCode uStatus;
    *ppArray = OpcUa_Null;
    *pCount  = 0;
    /* Null and empty arrays both come back as n = 0 and leave the outputs at null and 0.
       r_field_array tells them apart afterwards. */
    DEC_CHECK(dec_count(d, g_MinWireSize[uType], &n));
    if (n == 0)
    {
        return OpcUa_Good;
    }
    if (dec_takes_reserve(d, uType, n))
    {
        pBlock = d->Target->Reserve;
        /* Marked before the elements are read, so the reserve is given out at most once per
           message, to the first array that fits. */
        d->Target->ReserveTaken = OpcUa_True;
    }
    else
    {
        DEC_CHECK(dec_alloc(n, element_size(uType), &pBlock));
    }
    uStatus = r_elements(d, uType, pBlock, n, &nValid);
    if (nValid == 0)
    {
        OpcUa_Memory_Free(pBlock);
        return uStatus;
    }
    *ppArray = pBlock;
    *pCount  = nValid;
    /* The status may be bad although the outputs are set: they then describe the readable prefix,
       which the owner of the field has to clear like a complete array. */
    return uStatus;
}

/* ------------------------------------------------------------------------------------------------
   Variant, DataValue, ExtensionObject */

static OpcUa_StatusCode r_variant_pointer(BinaryDecoder* d, OpcUa_Byte uType, OpcUa_Variant* v)
{
    /* Reads a scalar that the variant holds by pointer, by treating it as an array of one element.
       The variant is changed only after the value was read in full, so a failure leaves it empty
       and frees the block here. */
    OpcUa_UInt32     uSize = element_size(uType);
    OpcUa_Void*      pValue;
    OpcUa_StatusCode uStatus;
    OpcUa_Int32      nValid;
    /* Cheap test that refuses truncated input before memory is allocated for it. */
    if (dec_left(d) < g_MinWireSize[uType])
    {
        return OpcUa_BadDecodingError;
    }
    pValue = OpcUa_Memory_Alloc(uSize);
    if (pValue == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    uStatus = r_elements(d, uType, pValue, 1, &nValid);
    if (OpcUa_IsBad(uStatus))
    {
        dec_free_array(uType, pValue, nValid);
        return uStatus;
    }
    v->Value.Array.Value.Array = OpcUa_Null;
    switch (uType)
    {
    case OpcUaType_Guid:            v->Value.Guid = (OpcUa_Guid*)pValue; break;
    case OpcUaType_NodeId:          v->Value.NodeId = (OpcUa_NodeId*)pValue; break;
    case OpcUaType_ExpandedNodeId:  v->Value.ExpandedNodeId = (OpcUa_ExpandedNodeId*)pValue; break;
    case OpcUaType_QualifiedName:   v->Value.QualifiedName = (OpcUa_QualifiedName*)pValue; break;
    case OpcUaType_LocalizedText:   v->Value.LocalizedText = (OpcUa_LocalizedText*)pValue; break;
    case OpcUaType_ExtensionObject: v->Value.ExtensionObject = (OpcUa_ExtensionObject*)pValue; break;
    case OpcUaType_DataValue:       v->Value.DataValue = (OpcUa_DataValue*)pValue; break;
    case OpcUaType_DiagnosticInfo:  v->Value.DiagnosticInfo = (OpcUa_DiagnosticInfo*)pValue; break;
    default: break;
    }
    /* Set last: a non-zero data type tells that the pointer stored above is valid. */
    v->Datatype  = uType;
    v->ArrayType = OpcUa_VariantArrayType_Scalar;
    return OpcUa_Good;
}

/* Handles what r_variant does not read itself: scalars that own memory, arrays and matrices. In
   the encoding byte the low 6 bits are the type, 0x80 marks an array and 0x40 added dimensions.
   0x86 is thus an array of Int32 (type 6) and 0xC6 a matrix of it. The caller has entered a
   nesting level and resets the variant on failure. */
static OpcUa_StatusCode r_variant_body(BinaryDecoder* d, OpcUa_Byte b, OpcUa_Variant* v)
{
    OpcUa_Byte        uType = (OpcUa_Byte)(b & 0x3F);
    const OpcUa_Byte* p;
    OpcUa_Int32       n;
    OpcUa_Int32       nValid;
    OpcUa_Void*       pBlock;
    OpcUa_StatusCode  uStatus;

    /* Also keeps uType inside g_MinWireSize, which has 26 entries for the types 0 to 25. */
    if (uType == OpcUaType_Null || uType > OpcUaType_DiagnosticInfo)
    {
        return OpcUa_BadDecodingError;
    }
    if ((b & 0x80) == 0)
    {
        /* Dimensions without an array make no sense, so the combination is refused. */
        if (b & 0x40)
        {
            return OpcUa_BadDecodingError;
        }
        switch (uType)
        {
        case OpcUaType_String:
            v->Datatype = uType;
            uStatus = r_string(d, &v->Value.String);
            if (OpcUa_IsBad(uStatus)) v->Datatype = 0;
            return uStatus;
        case OpcUaType_ByteString:
        case OpcUaType_XmlElement:
            v->Datatype = uType;
            uStatus = r_bytestring(d, &v->Value.ByteString);
            if (OpcUa_IsBad(uStatus)) { v->Datatype = 0; v->Value.ByteString.Length = 0; }
            return uStatus;
        case OpcUaType_Variant:
            /* A variant may hold an array of variants but not a single variant directly. */
            return OpcUa_BadDecodingError;
        default:
            return r_variant_pointer(d, uType, v);
        }
    }

    /* array or matrix */
    DEC_CHECK(dec_count(d, g_MinWireSize[uType], &n));
    /* For a count of 0 the block is null, and r_elements returns good at once without touching it. */
    DEC_CHECK(dec_alloc(n, element_size(uType), &pBlock));
    uStatus = r_elements(d, uType, pBlock, n, &nValid);
    if (OpcUa_IsBad(uStatus))
    {
        dec_free_array(uType, pBlock, nValid);
        return uStatus;
    }
    if (b & 0x40)
    {
        OpcUa_Int32  nDims = 0;
        OpcUa_Int32* pDims = OpcUa_Null;
        OpcUa_UInt64 uProduct = 1;
        OpcUa_Int32  i;
        uStatus = OpcUa_Good;
        /* The dimensions follow the elements on the wire, so the block is already filled here.
           From now on errors go through uStatus to the common clean-up, which frees both blocks. */
        p = dec_take(d, 4);
        if (p == OpcUa_Null)
        {
            uStatus = OpcUa_BadDecodingError;
        }
        else
        {
            nDims = (OpcUa_Int32)codec_ld32(p);
            /* No dimensions are accepted only together with no elements. */
            if (nDims < 0 || (nDims == 0 && n != 0))
            {
                uStatus = OpcUa_BadDecodingError;
            }
            else if (d->MaxArrayLength != 0 && (OpcUa_UInt32)nDims > d->MaxArrayLength)
            {
                uStatus = OpcUa_BadEncodingLimitsExceeded;
            }
            else if (dec_left(d) < (size_t)nDims * 4u)
            {
                uStatus = OpcUa_BadDecodingError;
            }
            else if (nDims > 0 && (pDims = (OpcUa_Int32*)OpcUa_Memory_Alloc((OpcUa_UInt32)nDims * 4u)) == OpcUa_Null)
            {
                uStatus = OpcUa_BadOutOfMemory;
            }
            else if (nDims > 0)
            {
                (void)dec_copy(d, pDims, (size_t)nDims * 4u);
            }
        }
        /* The dimensions were copied as raw wire bytes. The loop converts each in place, which
           changes nothing on a little-endian machine, and builds the product that must equal the
           element count: 2 x 3 goes with 6 elements, and 2 x 4 with 6 is refused. */
        if (OpcUa_IsGood(uStatus))
        {
            /* An empty matrix may come with no dimensions at all (an empty product counts as
               no element here); products past Int32 are refused even when a later zero would
               bring them back. */
            if (nDims == 0)
            {
                uProduct = 0;
            }
            for (i = 0; i < nDims; i++)
            {
                OpcUa_Int32 nDim = (OpcUa_Int32)codec_ld32((const OpcUa_Byte*)(pDims + i));
                pDims[i] = nDim;
                if (nDim < 0)
                {
                    uStatus = OpcUa_BadDecodingError;
                    break;
                }
                /* Before each step the product is at most 0x7FFFFFFF and so is the factor, so the
                   64-bit result cannot wrap before it is tested. */
                uProduct *= (OpcUa_UInt32)nDim;
                if (uProduct > (OpcUa_UInt64)OpcUa_Int32_Max)
                {
                    uStatus = OpcUa_BadDecodingError;
                    break;
                }
            }
            if (OpcUa_IsGood(uStatus) && uProduct != (OpcUa_UInt64)n)
            {
                uStatus = OpcUa_BadDecodingError;
            }
        }
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_Memory_Free(pDims);
            /* The elements were all read successfully at this point, so the full count n is
               cleared. */
            dec_free_array(uType, pBlock, n);
            return uStatus;
        }
        v->Datatype                 = uType;
        v->ArrayType                = OpcUa_VariantArrayType_Matrix;
        v->Value.Matrix.NoOfDimensions = nDims;
        v->Value.Matrix.Dimensions     = pDims;
        v->Value.Matrix.Value.Array    = pBlock;
        return OpcUa_Good;
    }
    v->Datatype                = uType;
    v->ArrayType               = OpcUa_VariantArrayType_Array;
    /* A null array ends up as an array of length 0 with a null block; the variant does not record
       the difference. */
    v->Value.Array.Length      = n;
    v->Value.Array.Value.Array = pBlock;
    return OpcUa_Good;
}

/* Reads the encoding byte and handles the common small scalars right here. The switch is on the
   whole byte, so an array or matrix flag never matches these cases and leads to the default
   branch. The data type is stored only after the value was read; on short input the variant stays
   the null variant. */
static OpcUa_StatusCode r_variant(BinaryDecoder* d, OpcUa_Variant* v)
{
    const OpcUa_Byte* p;
    OpcUa_Byte        b;
    OpcUa_StatusCode  uStatus;
    memset(v, 0, sizeof(*v));
    DEC_TAKE(p, 1);
    b = p[0];
    switch (b)
    {
    /* fixed-size scalars: no nesting, no allocation */
    case OpcUaType_Null:
        return OpcUa_Good;
    case OpcUaType_Boolean:
        DEC_TAKE(p, 1); v->Value.Boolean = p[0] ? 1 : 0; break;
    case OpcUaType_SByte:
    case OpcUaType_Byte:
        DEC_TAKE(p, 1); v->Value.Byte = p[0]; break;
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
        DEC_TAKE(p, 2); v->Value.UInt16 = codec_ld16(p); break;
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Float:
    case OpcUaType_StatusCode:
        /* The bits are copied unchanged, which serves the signed, unsigned and floating point
           types alike because they share the same storage in the union. */
        DEC_TAKE(p, 4); { OpcUa_UInt32 x = codec_ld32(p); memcpy(&v->Value.UInt32, &x, 4); } break;
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Double:
    case OpcUaType_DateTime:
        DEC_TAKE(p, 8); { OpcUa_UInt64 x = codec_ld64(p); memcpy(&v->Value.UInt64, &x, 8); } break;
    default:
        /* A nesting level is taken for these values only, since they can contain further variants,
           data values or extension objects. */
        DEC_CHECK(dec_enter(d));
        uStatus = r_variant_body(d, b, v);
        dec_leave(d);
        if (OpcUa_IsBad(uStatus))
        {
            /* Plain zeroing is enough: the body reader has already released what it allocated when
               it reports a failure. */
            memset(v, 0, sizeof(*v));
        }
        return uStatus;
    }
    v->Datatype = b;
    return OpcUa_Good;
}

/* The mask byte announces the value (0x01), status (0x02), source timestamp (0x04), server
   timestamp (0x08), and the source and server picoseconds (0x10, 0x20). Fixed-size scalars, the
   usual content of value updates, are read together with these fields in one step; other values go
   through r_variant first. */
static OpcUa_StatusCode r_datavalue(BinaryDecoder* d, OpcUa_DataValue* v)
{
    const OpcUa_Byte* p;
    OpcUa_Byte        uMask;
    OpcUa_UInt32      n;
    memset(v, 0, sizeof(*v));
    DEC_TAKE(p, 1);
    uMask = p[0];
    /* Total size of the optional fields after the value. With all five present it is 4 + 8 + 2 + 8
       + 2 = 24 bytes. */
    n = ((uMask & 0x02) ? 4u : 0u) + ((uMask & 0x04) ? 8u : 0u) + ((uMask & 0x10) ? 2u : 0u) +
        ((uMask & 0x08) ? 8u : 0u) + ((uMask & 0x20) ? 2u : 0u);
    /* Only peeks at the variant's encoding byte. If the current range is used up, or the byte
       carries an array flag (it is then 32 or more), the general path below handles the value. The
       comparison with 32 also bounds the table index. */
    if ((uMask & 0x01) && d->In->Cur < d->In->End && d->In->Cur[0] < 32 && g_OpcUa_Codec_FixedSize[d->In->Cur[0]] != 0)
    {
        /* a fixed-size scalar value: one bounds check for the whole data value */
        OpcUa_Byte   uType = d->In->Cur[0];
        OpcUa_UInt32 uSize = g_OpcUa_Codec_FixedSize[uType];
        /* Covers the type byte again, the value and the optional fields. For a double with a
           source timestamp this is 1 + 8 + 8 = 17 bytes. On short input v is still all zero, so
           returning directly is fine. */
        DEC_TAKE(p, 1 + uSize + n);
        v->Value.Datatype = uType;
        switch (uSize)
        {
        case 1: v->Value.Value.Byte = (uType == OpcUaType_Boolean) ? (p[1] ? 1 : 0) : p[1]; break;
        case 2: v->Value.Value.UInt16 = codec_ld16(p + 1); break;
        case 4: v->Value.Value.UInt32 = codec_ld32(p + 1); break;
        default: { OpcUa_UInt64 x = codec_ld64(p + 1); memcpy(&v->Value.Value.UInt64, &x, 8); break; }
        }
        /* Moves p to the first optional field, where the general path also stands when it reaches
           the label. */
        p += 1 + uSize;
        goto tail;
    }
    if (uMask & 0x01)
    {
        OpcUa_StatusCode uStatus;
        DEC_CHECK(dec_enter(d));
        uStatus = r_variant(d, &v->Value);
        dec_leave(d);
        /* A failed variant has been reset to the null variant, so nothing needs clearing here. */
        DEC_CHECK(uStatus);
    }
    if ((uMask & 0x3E) == 0)
    {
        return OpcUa_Good;
    }
    /* dec_take instead of DEC_TAKE, because the value read above may own memory that has to be
       cleared first. */
    p = dec_take(d, n);
    if (CODEC_UNLIKELY(p == OpcUa_Null))
    {
        OpcUa_Variant_Clear(&v->Value);
        memset(v, 0, sizeof(*v));
        return OpcUa_BadDecodingError;
    }
/* Both paths meet here with p at n checked bytes. The order is that of the wire, which again
   differs from the mask bits: the source picoseconds (0x10) come before the server timestamp
   (0x08). Each field moves p on by its own size, so the steps must not be reordered. */
tail:
    if (uMask & 0x02)
    {
        v->StatusCode = codec_ld32(p);
        p += 4;
    }
    if (uMask & 0x04)
    {
        ld_datetime(p, &v->SourceTimestamp);
        p += 8;
    }
    if (uMask & 0x10)
    {
        v->SourcePicoseconds = codec_ld16(p);
        p += 2;
    }
    if (uMask & 0x08)
    {
        ld_datetime(p, &v->ServerTimestamp);
        p += 8;
    }
    if (uMask & 0x20)
    {
        v->ServerPicoseconds = codec_ld16(p);
    }
    return OpcUa_Good;
}

/* The type of a binary body, looked up by the TypeId's number and the URI its namespace index
   stands for. A non-zero index the table does not know never matches a namespace 0 type. */
static OpcUa_EncodeableType* dec_find_type(BinaryDecoder* d, const OpcUa_NodeId* pTypeId, const OpcUa_CharA** psUri)
{
    OpcUa_EncodeableType* pType = OpcUa_Null;
    const OpcUa_CharA*    sUri  = OpcUa_Null;
    *psUri = OpcUa_Null;
    /* Types are registered under numbers, so string, GUID and opaque ids cannot be looked up and
       count as unknown. */
    if (pTypeId->IdentifierType != OpcUa_IdentifierType_Numeric)
    {
        return OpcUa_Null;
    }
    if (pTypeId->NamespaceIndex != 0)
    {
        sUri = OpcUa_Codec_NamespaceUri(d->Context->NamespaceUris, pTypeId->NamespaceIndex);
        *psUri = sUri;
        /* Without this return sUri would stay null or empty, and the lookup would treat the id as
           one of namespace 0. */
        if (sUri == OpcUa_Null || sUri[0] == '\0')
        {
            return OpcUa_Null;
        }
    }
    if (d->Context->KnownTypes == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    if (OpcUa_IsBad(OpcUa_EncodeableTypeTable_Find(d->Context->KnownTypes, pTypeId->Identifier.Numeric, sUri, &pType)))
    {
        return OpcUa_Null;
    }
    return pType;
}

/* Reads the type id, an encoding byte (0 no body, 1 binary, 2 XML) and the body. A binary body of
   a known type is decoded into an object; otherwise its bytes are kept. Returning early with a bad
   status is allowed, since r_extensionobject clears the target afterwards. */
static OpcUa_StatusCode r_extensionobject_body(BinaryDecoder* d, OpcUa_ExtensionObject* v)
{
    const OpcUa_Byte*     p;
    OpcUa_Int32           n;
    OpcUa_EncodeableType* pType;
    const OpcUa_CharA*    sUri;
    OpcUa_StatusCode      uStatus;

    DEC_CHECK(r_nodeid(d, &v->TypeId.NodeId));
    DEC_TAKE(p, 1);
    switch (p[0])
    {
    case 0:
        return OpcUa_Good;
    case 2:
        v->Encoding = OpcUa_ExtensionObjectEncoding_Xml;
        DEC_CHECK(r_xmlelement(d, &v->Body.Xml));
        v->BodySize = v->Body.Xml.Length > 0 ? v->Body.Xml.Length : 0;
        return OpcUa_Good;
    case 1:
        break;
    default:
        return OpcUa_BadDecodingError;
    }

    DEC_TAKE(p, 4);
    n = (OpcUa_Int32)codec_ld32(p);
    /* Length -1 means that the sender gave no length. Such a body is not decoded as an object but
       ends up as an empty binary body. */
    if (n < -1)
    {
        return OpcUa_BadDecodingError;
    }
    /* Ensures the precondition of dec_narrow and of the copy at the end. */
    if (n > 0 && (size_t)n > dec_left(d))
    {
        return OpcUa_BadDecodingError;
    }
    pType = dec_find_type(d, &v->TypeId.NodeId, &sUri);
    if (sUri != OpcUa_Null && sUri[0] != '\0')
    {
        /* keep the URI the index stood for, so that later lookups need no table */
        DEC_CHECK(OpcUa_String_AttachCopy(&v->TypeId.NamespaceUri, sUri));
    }
    /* Both the id of the binary encoding and the id of the data type itself are accepted. A known
       type with length 0 is still decoded, against an empty window, and it is up to its Decode
       whether that succeeds. */
    if (pType != OpcUa_Null && pType->Decode != OpcUa_Null && n >= 0 &&
        (v->TypeId.NodeId.Identifier.Numeric == pType->BinaryEncodingTypeId ||
         v->TypeId.NodeId.Identifier.Numeric == pType->TypeId))
    {
        OpcUa_Void* pObject;
        DecodeLimit limit;

        if (pType->AllocationSize == 0)
        {
            return OpcUa_BadDecodingError;
        }
        pObject = OpcUa_Memory_Alloc(pType->AllocationSize);
        if (pObject == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        /* Decode sees just the n bytes of this body, so a wrong body cannot read into the fields
           that follow it. The limit is lifted before the status is looked at, which leaves the
           input in a consistent state on failure as well. */
        dec_narrow(d, (size_t)n, &limit);
        uStatus = pType->Decode(pObject, &d->Pub);
        dec_widen(d, &limit); /* fields a newer version of the type may have appended are skipped */
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_Memory_Free(pObject);
            return uStatus;
        }
        v->Encoding                     = OpcUa_ExtensionObjectEncoding_EncodeableObject;
        v->Body.EncodeableObject.Object = pObject;
        v->Body.EncodeableObject.Type   = pType;
        v->BodySize                     = n;
        return OpcUa_Good;
    }

    /* unknown type: keep the bytes */
    v->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    /* The limit for byte strings applies to kept bytes only; a decoded object is bound by the
       limits of its own fields. */
    if (n > 0 && d->MaxByteStringLength != 0 && (OpcUa_UInt32)n > d->MaxByteStringLength)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    v->Body.Binary.Length = n;
    if (n > 0)
    {
        v->Body.Binary.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)n);
        if (v->Body.Binary.Data == OpcUa_Null)
        {
            /* Brings the length back in line with the null data before the value is cleared. */
            v->Body.Binary.Length = 0;
            return OpcUa_BadOutOfMemory;
        }
        (void)dec_copy(d, v->Body.Binary.Data, (size_t)n); /* n was checked against the bytes left */
    }
    v->BodySize = n > 0 ? n : 0;
    return OpcUa_Good;
}

/* Wraps the body reader with the depth count and the clean-up. Extension objects can nest through
   the types they contain, so without the count a short input could recurse until the stack is used
   up. */
static OpcUa_StatusCode r_extensionobject(BinaryDecoder* d, OpcUa_ExtensionObject* v)
{
    OpcUa_StatusCode uStatus;
    memset(v, 0, sizeof(*v));
    DEC_CHECK(dec_enter(d));
    uStatus = r_extensionobject_body(d, v);
    dec_leave(d);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_ExtensionObject_Clear(v);
        memset(v, 0, sizeof(*v));
    }
    return uStatus;
}

/* Runs the decode function of a structure one nesting level deeper. The structure reads its fields
   through the public members of Pub, so control comes back into this decoder for each field. For
   the outermost message this makes the depth 1, which dec_takes_reserve relies on. */
static OpcUa_StatusCode r_encodeable(BinaryDecoder* d, OpcUa_EncodeableType* pType, OpcUa_Void* pValue)
{
    OpcUa_StatusCode uStatus;
    if (pType == OpcUa_Null || pType->Decode == OpcUa_Null || pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    DEC_CHECK(dec_enter(d));
    uStatus = pType->Decode(pValue, &d->Pub);
    dec_leave(d);
    return uStatus;
}

/* ------------------------------------------------------------------------------------------------
   Public members */

#define DEC_GUARD(pDecoder, pTarget)                                         \
    do { if ((pDecoder) == OpcUa_Null || (pTarget) == OpcUa_Null) return OpcUa_BadInvalidArgument; \
         if (!DEC(pDecoder)->IsOpen) return OpcUa_BadInvalidState; } while (0)

/* Builds the public reader of a fixed-size type. Load is a statement that turns the bytes at p
   into *pValue. On short input the value is zeroed, so the caller does not see old memory. The
   field name plays no part in the binary form. */
#define DEC_FIXED_MEMBER(Name, CType, Size, Load)                                                    \
    static OpcUa_StatusCode dec_Read##Name(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, CType* pValue) \
    {                                                                                                \
        BinaryDecoder*    d = DEC(pDecoder);                                                         \
        const OpcUa_Byte* p;                                                                         \
        (void)sFieldName;                                                                            \
        DEC_GUARD(pDecoder, pValue);                                                                 \
        p = dec_take(d, Size);                                                                       \
        if (CODEC_UNLIKELY(p == OpcUa_Null)) { memset(pValue, 0, sizeof(*pValue)); return OpcUa_BadDecodingError; } \
        Load;                                                                                        \
        return OpcUa_Good;                                                                           \
    }

/* The size given here must match the bytes that Load reads, as it is the only bounds check. Float
   and Double go through an integer and memcpy, so their bits pass unchanged. */
DEC_FIXED_MEMBER(Boolean, OpcUa_Boolean, 1, *pValue = p[0] ? 1 : 0)
DEC_FIXED_MEMBER(SByte, OpcUa_SByte, 1, *pValue = (OpcUa_SByte)p[0])
DEC_FIXED_MEMBER(Byte, OpcUa_Byte, 1, *pValue = p[0])
DEC_FIXED_MEMBER(Int16, OpcUa_Int16, 2, *pValue = (OpcUa_Int16)codec_ld16(p))
DEC_FIXED_MEMBER(UInt16, OpcUa_UInt16, 2, *pValue = codec_ld16(p))
DEC_FIXED_MEMBER(Int32, OpcUa_Int32, 4, *pValue = (OpcUa_Int32)codec_ld32(p))
DEC_FIXED_MEMBER(UInt32, OpcUa_UInt32, 4, *pValue = codec_ld32(p))
DEC_FIXED_MEMBER(Int64, OpcUa_Int64, 8, *pValue = (OpcUa_Int64)codec_ld64(p))
DEC_FIXED_MEMBER(UInt64, OpcUa_UInt64, 8, *pValue = codec_ld64(p))
DEC_FIXED_MEMBER(Float, OpcUa_Float, 4, { OpcUa_UInt32 x = codec_ld32(p); memcpy(pValue, &x, 4); })
DEC_FIXED_MEMBER(Double, OpcUa_Double, 8, { OpcUa_UInt64 x = codec_ld64(p); memcpy(pValue, &x, 8); })
DEC_FIXED_MEMBER(DateTime, OpcUa_DateTime, 8, ld_datetime(p, pValue))
DEC_FIXED_MEMBER(Guid, OpcUa_Guid, 16, ld_guid(p, pValue))
DEC_FIXED_MEMBER(StatusCode, OpcUa_StatusCode, 4, *pValue = codec_ld32(p))

#define DEC_MEMBER(Name, CType, reader)                                                              \
    static OpcUa_StatusCode dec_Read##Name(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, CType* pValue) \
    {                                                                                                \
        (void)sFieldName;                                                                            \
        DEC_GUARD(pDecoder, pValue);                                                                 \
        return reader(DEC(pDecoder), pValue);                                                        \
    }

DEC_MEMBER(String, OpcUa_String, r_string)
DEC_MEMBER(ByteString, OpcUa_ByteString, r_bytestring)
DEC_MEMBER(XmlElement, OpcUa_XmlElement, r_xmlelement)
DEC_MEMBER(NodeId, OpcUa_NodeId, r_nodeid)
DEC_MEMBER(ExpandedNodeId, OpcUa_ExpandedNodeId, r_expandednodeid)
DEC_MEMBER(QualifiedName, OpcUa_QualifiedName, r_qualifiedname)
DEC_MEMBER(LocalizedText, OpcUa_LocalizedText, r_localizedtext)
DEC_MEMBER(ExtensionObject, OpcUa_ExtensionObject, r_extensionobject)
DEC_MEMBER(DataValue, OpcUa_DataValue, r_datavalue)
DEC_MEMBER(Variant, OpcUa_Variant, r_variant)
DEC_MEMBER(DiagnosticInfo, OpcUa_DiagnosticInfo, r_diagnosticinfo)

/* An array field of a structure: a null array keeps count -1 when the context asks for it. */
static OpcUa_StatusCode r_field_array(BinaryDecoder* d, OpcUa_Byte uType, OpcUa_Void** ppArray, OpcUa_Int32* pCount)
{
    /* A bad status passes through with the valid prefix still in the outputs. */
    OpcUa_StatusCode uStatus = r_array(d, uType, ppArray, pCount);
    /* LastCountNull can be overwritten by counts inside the elements. Asking for *pCount == 0
       excludes that case: no element was read then, so the flag still belongs to this array. */
    if (uStatus == OpcUa_Good && *pCount == 0 && d->KeepNullArrays && d->LastCountNull)
    {
        *pCount = -1;
    }
    return uStatus;
}

/* The output pointers are tested first and set to null and 0 before the decoder is checked. A
   caller that clears its structure after any later error therefore finds defined values. */
#define DEC_ARRAY_MEMBER(Name, CType, TypeId)                                                        \
    static OpcUa_StatusCode dec_Read##Name##Array(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, \
                                                  CType** ppArray, OpcUa_Int32* pCount)             \
    {                                                                                                \
        (void)sFieldName;                                                                            \
        if (ppArray == OpcUa_Null || pCount == OpcUa_Null) return OpcUa_BadInvalidArgument;         \
        *ppArray = OpcUa_Null;                                                                       \
        *pCount  = 0;                                                                                \
        DEC_GUARD(pDecoder, ppArray);                                                                \
        return r_field_array(DEC(pDecoder), TypeId, (OpcUa_Void**)ppArray, pCount);                  \
    }

/* The C type and the type id of a line must belong together: the block is allocated and filled by
   the id alone, and the cast to a void pointer hides a mismatch from the compiler. */
DEC_ARRAY_MEMBER(Boolean, OpcUa_Boolean, OpcUaType_Boolean)
DEC_ARRAY_MEMBER(SByte, OpcUa_SByte, OpcUaType_SByte)
DEC_ARRAY_MEMBER(Byte, OpcUa_Byte, OpcUaType_Byte)
DEC_ARRAY_MEMBER(Int16, OpcUa_Int16, OpcUaType_Int16)
DEC_ARRAY_MEMBER(UInt16, OpcUa_UInt16, OpcUaType_UInt16)
DEC_ARRAY_MEMBER(Int32, OpcUa_Int32, OpcUaType_Int32)
DEC_ARRAY_MEMBER(UInt32, OpcUa_UInt32, OpcUaType_UInt32)
DEC_ARRAY_MEMBER(Int64, OpcUa_Int64, OpcUaType_Int64)
DEC_ARRAY_MEMBER(UInt64, OpcUa_UInt64, OpcUaType_UInt64)
DEC_ARRAY_MEMBER(Float, OpcUa_Float, OpcUaType_Float)
DEC_ARRAY_MEMBER(Double, OpcUa_Double, OpcUaType_Double)
DEC_ARRAY_MEMBER(String, OpcUa_String, OpcUaType_String)
DEC_ARRAY_MEMBER(DateTime, OpcUa_DateTime, OpcUaType_DateTime)
DEC_ARRAY_MEMBER(Guid, OpcUa_Guid, OpcUaType_Guid)
DEC_ARRAY_MEMBER(ByteString, OpcUa_ByteString, OpcUaType_ByteString)
DEC_ARRAY_MEMBER(XmlElement, OpcUa_XmlElement, OpcUaType_XmlElement)
DEC_ARRAY_MEMBER(NodeId, OpcUa_NodeId, OpcUaType_NodeId)
DEC_ARRAY_MEMBER(ExpandedNodeId, OpcUa_ExpandedNodeId, OpcUaType_ExpandedNodeId)
DEC_ARRAY_MEMBER(StatusCode, OpcUa_StatusCode, OpcUaType_StatusCode)
DEC_ARRAY_MEMBER(QualifiedName, OpcUa_QualifiedName, OpcUaType_QualifiedName)
DEC_ARRAY_MEMBER(LocalizedText, OpcUa_LocalizedText, OpcUaType_LocalizedText)
DEC_ARRAY_MEMBER(ExtensionObject, OpcUa_ExtensionObject, OpcUaType_ExtensionObject)
DEC_ARRAY_MEMBER(DataValue, OpcUa_DataValue, OpcUaType_DataValue)
DEC_ARRAY_MEMBER(Variant, OpcUa_Variant, OpcUaType_Variant)
DEC_ARRAY_MEMBER(DiagnosticInfo, OpcUa_DiagnosticInfo, OpcUaType_DiagnosticInfo)

static OpcUa_StatusCode dec_ReadEnumerated(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_EnumeratedType* pType, OpcUa_Int32* pValue)
{
    (void)pType;
    /* Enumerations travel as Int32. The value is not compared with the members of the type, so
       numbers unknown to it are passed on. */
    return dec_ReadInt32(pDecoder, sFieldName, pValue);
}

static OpcUa_StatusCode dec_ReadEnumeratedArray(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_EnumeratedType* pType,
                                                OpcUa_Int32** ppArray, OpcUa_Int32* pCount)
{
    (void)pType;
    /* Inherits the limits and the treatment of null arrays from the Int32 array reader. */
    return dec_ReadInt32Array(pDecoder, sFieldName, ppArray, pCount);
}

static OpcUa_StatusCode dec_ReadEncodeable(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_EncodeableType* pType, OpcUa_Void* pValue)
{
    (void)sFieldName;
    DEC_GUARD(pDecoder, pValue);
    return r_encodeable(DEC(pDecoder), pType, pValue);
}

/* Reads a counted array of structures into one block. The elements are decoded in place,
   AllocationSize bytes apart. After a failure the outputs still hold the elements decoded so far
   together with the failed one, and the caller has to clear them. */
static OpcUa_StatusCode dec_ReadEncodeableArray(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_EncodeableType* pType,
                                                OpcUa_Void** ppArray, OpcUa_Int32* pCount)
{
    BinaryDecoder*   d = DEC(pDecoder);
    OpcUa_Int32      n;
    OpcUa_Int32      i;
    OpcUa_Byte*      pBlock;
    OpcUa_StatusCode uStatus = OpcUa_Good;
    (void)sFieldName;
    if (ppArray == OpcUa_Null || pCount == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppArray = OpcUa_Null;
    *pCount  = 0;
    DEC_GUARD(pDecoder, ppArray);
    if (pType == OpcUa_Null || pType->Decode == OpcUa_Null || pType->AllocationSize == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* The wire size of a structure is not known here, so at least one byte per element is assumed.
       This still ties the count to the input: 50 remaining bytes allow at most 50 elements. */
    DEC_CHECK(dec_count(d, 1, &n));
    if (n == 0)
    {
        if (d->KeepNullArrays && d->LastCountNull)
        {
            *pCount = -1;
        }
        return OpcUa_Good;
    }
    /* The depth check comes first: a refused level must not leave the block behind. */
    DEC_CHECK(dec_enter(d));
    uStatus = dec_alloc(n, pType->AllocationSize, (OpcUa_Void**)&pBlock);
    if (OpcUa_IsBad(uStatus))
    {
        dec_leave(d);
        return uStatus;
    }
    for (i = 0; i < n; i++)
    {
        uStatus = pType->Decode(pBlock + (size_t)i * pType->AllocationSize, &d->Pub);
        if (OpcUa_IsBad(uStatus))
        {
            i++; /* the failed element is left cleared */
            break;
        }
    }
    /* One level covers the whole array, since its elements lie side by side and not inside each
       other. */
    dec_leave(d);
    *ppArray = pBlock;
    *pCount  = i;
    return uStatus;
}

/* Reads the type id in front of a message and then its body. *ppMessageType is both input and
   output: a type given there must match the id, while null asks for a lookup in the known types.
   The outputs are set only on success, apart from *ppMessage, which is nulled first. */
static OpcUa_StatusCode dec_ReadMessage(OpcUa_Decoder* pDecoder, OpcUa_EncodeableType** ppMessageType, OpcUa_Void** ppMessage)
{
    BinaryDecoder*        d = DEC(pDecoder);
    OpcUa_NodeId          typeId;
    OpcUa_EncodeableType* pType;
    const OpcUa_CharA*    sUri = OpcUa_Null;
    OpcUa_Void*           pMessage;
    OpcUa_StatusCode      uStatus;

    if (ppMessageType == OpcUa_Null || ppMessage == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppMessage = OpcUa_Null;
    DEC_GUARD(pDecoder, ppMessage);
    DEC_CHECK(r_nodeid(d, &typeId));
    /* Other kinds of id can own memory and are cleared here. The returns further down need no
       clear, because a numeric id owns nothing. */
    if (typeId.IdentifierType != OpcUa_IdentifierType_Numeric)
    {
        OpcUa_NodeId_Clear(&typeId);
        return OpcUa_BadDataTypeIdUnknown;
    }
    if (*ppMessageType != OpcUa_Null)
    {
        const OpcUa_CharA* sExpected = (*ppMessageType)->NamespaceUri;
        pType = *ppMessageType;
        if (typeId.NamespaceIndex != 0)
        {
            sUri = OpcUa_Codec_NamespaceUri(d->Context->NamespaceUris, typeId.NamespaceIndex);
        }
        /* The number and the namespace must both match. Index 0 requires an expected type without
           a URI; for another index the URI it stands for must be known and equal to the type's. An
           index missing from the table is thus a mismatch, even if the number is right. */
        if (typeId.Identifier.Numeric != pType->BinaryEncodingTypeId ||
            (typeId.NamespaceIndex == 0 ? (sExpected != OpcUa_Null && sExpected[0] != '\0')
                                        : (sUri == OpcUa_Null || sExpected == OpcUa_Null || strcmp(sUri, sExpected) != 0)))
        {
            return OpcUa_BadTypeMismatch;
        }
    }
    else
    {
        pType = dec_find_type(d, &typeId, &sUri);
        /* The lookup may also succeed by the id of the data type. In front of a message only the
           id of the binary encoding is accepted. */
        if (pType == OpcUa_Null || pType->BinaryEncodingTypeId != typeId.Identifier.Numeric)
        {
            return OpcUa_BadDataTypeIdUnknown;
        }
    }
    if (pType->Decode == OpcUa_Null || pType->AllocationSize == 0)
    {
        return OpcUa_BadDataTypeIdUnknown;
    }
    /* The caller's storage is used when the message fits; a larger message silently falls back to
       the heap. The caller can tell the two apart by comparing the returned pointer with its
       storage. */
    if (d->Target != OpcUa_Null && d->Target->Storage != OpcUa_Null && pType->AllocationSize <= d->Target->StorageSize)
    {
        pMessage = d->Target->Storage;
    }
    else if ((pMessage = OpcUa_Memory_Alloc(pType->AllocationSize)) == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    uStatus = r_encodeable(d, pType, pMessage);
    if (OpcUa_IsBad(uStatus))
    {
        /* Storage supplied by the caller is not ours to free. */
        if (d->Target == OpcUa_Null || pMessage != d->Target->Storage)
        {
            OpcUa_Memory_Free(pMessage);
        }
        return uStatus;
    }
    *ppMessageType = pType;
    *ppMessage     = pMessage;
    return OpcUa_Good;
}

/* ------------------------------------------------------------------------------------------------
   Object */

/* Copies a stream that is not a memory stream into memory, up to uLimit bytes (0: none). */
static OpcUa_StatusCode dec_slurp(BinaryDecoder* d, OpcUa_InputStream* pIstrm, OpcUa_UInt32 uLimit)
{
    /* Invariant of the loop: pData holds uSize bytes of content in a block of uAllocated bytes,
       with uSize <= uAllocated. */
    OpcUa_UInt32 uSize = 0;
    OpcUa_UInt32 uAllocated = 0;
    OpcUa_Byte*  pData = OpcUa_Null;
    for (;;)
    {
        OpcUa_UInt32     uCount;
        OpcUa_StatusCode uStatus;
        /* Grows once less than 4096 bytes are free, so that a read is not asked for tiny pieces.
           The block starts at 65536 bytes and doubles: 131072, 262144 and so on. The size is
           computed in 64 bits, and doubling past the 32-bit range ends with an error. */
        if (uAllocated - uSize < 4096u)
        {
            OpcUa_UInt64 uNew = uAllocated == 0 ? 65536u : (OpcUa_UInt64)uAllocated * 2u;
            OpcUa_Byte*  pNew;
            if (uNew > 0xFFFFFFFFu)
            {
                OpcUa_Memory_Free(pData);
                return OpcUa_BadEncodingLimitsExceeded;
            }
            pNew = (OpcUa_Byte*)OpcUa_Memory_ReAlloc(pData, (OpcUa_UInt32)uNew);
            if (pNew == OpcUa_Null)
            {
                /* The old block is still ours when it could not be enlarged. */
                OpcUa_Memory_Free(pData);
                return OpcUa_BadOutOfMemory;
            }
            pData      = pNew;
            uAllocated = (OpcUa_UInt32)uNew;
        }
        /* In: the room left in the block. Out: the bytes delivered. */
        uCount  = uAllocated - uSize;
        uStatus = pIstrm->Read(pIstrm, pData + uSize, &uCount);
        /* A good status without data counts as the end too; otherwise such a stream would keep
           this loop running forever. */
        if (uStatus == OpcUa_BadEndOfStream || (OpcUa_IsGood(uStatus) && uCount == 0))
        {
            break;
        }
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_Memory_Free(pData);
            return uStatus;
        }
        uSize += uCount;
        /* Tested after each read, so an endless stream is given up soon after it passes the limit
           instead of filling memory. */
        if (uLimit != 0 && uSize > uLimit)
        {
            OpcUa_Memory_Free(pData);
            return OpcUa_BadEncodingLimitsExceeded;
        }
    }
    /* From here the decoder owns the buffer. The range fields of Own were zeroed by dec_init or
       dec_Close, so it is input of one range. */
    d->OwnData    = pData;
    d->Own.Begin  = pData;
    d->Own.Cur    = pData;
    d->Own.End    = pData + uSize;
    d->Own.Closed = OpcUa_False;
    d->In         = &d->Own;
    return OpcUa_Good;
}

/* Binds the decoder to a stream and a context. A memory stream is read in place from its current
   position; another stream is first copied completely. On failure the decoder stays closed and can
   be opened again. */
static OpcUa_StatusCode dec_Open(OpcUa_Decoder* pDecoder, OpcUa_InputStream* pIstrm, OpcUa_MessageContext* pContext, OpcUa_Handle* phDecodeContext)
{
    BinaryDecoder*        d = DEC(pDecoder);
    OpcUa_MemoryStreamIn* pState;
    if (pDecoder == OpcUa_Null || pIstrm == OpcUa_Null || pContext == OpcUa_Null || phDecodeContext == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* Opening twice would lose the buffer of the first stream, so dec_Close has to come first. */
    if (d->IsOpen)
    {
        return OpcUa_BadInvalidState;
    }
    if (pIstrm->Type != OpcUa_StreamType_Input)
    {
        return OpcUa_BadInvalidArgument;
    }
    pState = OpcUa_MemoryStream_GetInState(pIstrm);
    if (pState != OpcUa_Null)
    {
        if (pState->Closed)
        {
            return OpcUa_BadInvalidState;
        }
        /* Counts the bytes from the current position on, not those the stream has already
           delivered. */
        if (pContext->MaxMessageLength != 0 && (size_t)(pState->End - pState->Cur) > pContext->MaxMessageLength)
        {
            return OpcUa_BadEncodingLimitsExceeded;
        }
        d->In = pState;
    }
    else
    {
        OpcUa_StatusCode uStatus = dec_slurp(d, pIstrm, pContext->MaxMessageLength);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    d->Context                = pContext;
    /* The limits are copied, so a later change of the context does not affect a decoder that is
       open. */
    d->MaxArrayLength         = pContext->MaxArrayLength;
    d->MaxStringLength        = pContext->MaxStringLength;
    d->MaxByteStringLength    = pContext->MaxByteStringLength;
    d->KeepNullArrays         = pContext->KeepNullArrays;
    d->Pub.RecursionDepth     = 0;
    d->Pub.MaxRecursionDepth  = OpcUa_Codec_MaxDepth(pContext);
    d->IsOpen                 = OpcUa_True;
    *phDecodeContext          = pDecoder;
    return OpcUa_Good;
}

/* Frees the copied input and forgets the borrowed stream and context without closing them. It may
   be called on a decoder that is not open, and again after that, because the pointers are null by
   then. The decoder can be opened again. */
static OpcUa_Void dec_Close(OpcUa_Decoder* pDecoder, OpcUa_Handle* phDecodeContext)
{
    BinaryDecoder* d = DEC(pDecoder);
    if (pDecoder == OpcUa_Null)
    {
        return;
    }
    OpcUa_Memory_Free(d->OwnData);
    d->OwnData = OpcUa_Null;
    /* Besides dropping dangling pointers this resets the range fields, which a later dec_slurp
       leaves as they are. */
    memset(&d->Own, 0, sizeof(d->Own));
    d->In      = OpcUa_Null;
    d->Context = OpcUa_Null;
    d->IsOpen  = OpcUa_False;
    if (phDecodeContext != OpcUa_Null)
    {
        *phDecodeContext = OpcUa_Null;
    }
}

static OpcUa_Void dec_Delete(OpcUa_Decoder** ppDecoder)
{
    if (ppDecoder == OpcUa_Null || *ppDecoder == OpcUa_Null)
    {
        return;
    }
    /* The buffer must go before the decoder, which holds the only pointer to it. */
    dec_Close(*ppDecoder, OpcUa_Null);
    OpcUa_Memory_Free(*ppDecoder);
    *ppDecoder = OpcUa_Null;
}

/* The members of a fresh decoder. */
static const OpcUa_Decoder dec_members = {
    .Open = dec_Open,
    .Close = dec_Close,
    .Delete = dec_Delete,
    .ReadBoolean = dec_ReadBoolean,
    .ReadSByte = dec_ReadSByte,
    .ReadByte = dec_ReadByte,
    .ReadInt16 = dec_ReadInt16,
    .ReadUInt16 = dec_ReadUInt16,
    .ReadInt32 = dec_ReadInt32,
    .ReadUInt32 = dec_ReadUInt32,
    .ReadInt64 = dec_ReadInt64,
    .ReadUInt64 = dec_ReadUInt64,
    .ReadFloat = dec_ReadFloat,
    .ReadDouble = dec_ReadDouble,
    .ReadString = dec_ReadString,
    .ReadDateTime = dec_ReadDateTime,
    .ReadGuid = dec_ReadGuid,
    .ReadByteString = dec_ReadByteString,
    .ReadXmlElement = dec_ReadXmlElement,
    .ReadNodeId = dec_ReadNodeId,
    .ReadExpandedNodeId = dec_ReadExpandedNodeId,
    .ReadStatusCode = dec_ReadStatusCode,
    .ReadQualifiedName = dec_ReadQualifiedName,
    .ReadLocalizedText = dec_ReadLocalizedText,
    .ReadExtensionObject = dec_ReadExtensionObject,
    .ReadDataValue = dec_ReadDataValue,
    .ReadVariant = dec_ReadVariant,
    .ReadDiagnosticInfo = dec_ReadDiagnosticInfo,
    .ReadBooleanArray = dec_ReadBooleanArray,
    .ReadSByteArray = dec_ReadSByteArray,
    .ReadByteArray = dec_ReadByteArray,
    .ReadInt16Array = dec_ReadInt16Array,
    .ReadUInt16Array = dec_ReadUInt16Array,
    .ReadInt32Array = dec_ReadInt32Array,
    .ReadUInt32Array = dec_ReadUInt32Array,
    .ReadInt64Array = dec_ReadInt64Array,
    .ReadUInt64Array = dec_ReadUInt64Array,
    .ReadFloatArray = dec_ReadFloatArray,
    .ReadDoubleArray = dec_ReadDoubleArray,
    .ReadStringArray = dec_ReadStringArray,
    .ReadDateTimeArray = dec_ReadDateTimeArray,
    .ReadGuidArray = dec_ReadGuidArray,
    .ReadByteStringArray = dec_ReadByteStringArray,
    .ReadXmlElementArray = dec_ReadXmlElementArray,
    .ReadNodeIdArray = dec_ReadNodeIdArray,
    .ReadExpandedNodeIdArray = dec_ReadExpandedNodeIdArray,
    .ReadStatusCodeArray = dec_ReadStatusCodeArray,
    .ReadQualifiedNameArray = dec_ReadQualifiedNameArray,
    .ReadLocalizedTextArray = dec_ReadLocalizedTextArray,
    .ReadExtensionObjectArray = dec_ReadExtensionObjectArray,
    .ReadDataValueArray = dec_ReadDataValueArray,
    .ReadVariantArray = dec_ReadVariantArray,
    .ReadDiagnosticInfoArray = dec_ReadDiagnosticInfoArray,
    .ReadEnumerated = dec_ReadEnumerated,
    .ReadEnumeratedArray = dec_ReadEnumeratedArray,
    .ReadEncodeable = dec_ReadEncodeable,
    .ReadEncodeableArray = dec_ReadEncodeableArray,
    .ReadMessage = dec_ReadMessage,
};

/* Sets up raw memory, from the heap or the stack, as a closed decoder. It must run before any
   other use, since dec_Open looks at IsOpen and dec_Close frees OwnData. */
static OpcUa_Void dec_init(BinaryDecoder* d)
{
    /* Stops in front of Bounce, which is written before it is read. A new field has to be placed
       before Bounce, or it would start with an undefined value. */
    memset(d, 0, offsetof(BinaryDecoder, Bounce));
    /* Overwrites all of Pub, so the handle and the depth limit must be set after it. */
    d->Pub = dec_members;
    d->Pub.Handle = d;
    d->Pub.MaxRecursionDepth = OpcUa_Codec_MaxDepth(OpcUa_Null);
}

/* Returns a closed decoder; dec_Open must succeed before the read members do anything but report
   BadInvalidState. The object is released through its Delete member. */
OpcUa_StatusCode OpcUa_BinaryDecoder_Create(OpcUa_Decoder** ppDecoder)
{
    BinaryDecoder* d;
    OpcUa_ReturnErrorIfArgumentNull(ppDecoder);
    *ppDecoder = OpcUa_Null;
    d = (BinaryDecoder*)OpcUa_Memory_Alloc(sizeof(BinaryDecoder));
    if (d == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    dec_init(d);
    *ppDecoder = &d->Pub;
    return OpcUa_Good;
}

/* Decodes a message that lies in one piece of memory, as a list of a single range. The range lives
   on the stack, which is enough because nothing refers to it once the call returns. */
OpcUa_StatusCode OpcUa_BinaryDecoder_DecodeMessage(OpcUa_MessageContext* pContext, const OpcUa_Byte* pData,
                                                   OpcUa_UInt32 uLength, OpcUa_EncodeableType** ppType,
                                                   OpcUa_Void** ppMessage)
{
    OpcUa_ByteRange range;
    range.Data   = pData;
    range.Length = uLength;
    return OpcUa_BinaryDecoder_DecodeMessageRanges(pContext, &range, 1, ppType, ppMessage);
}

/* As the call below, with the message and its arrays placed in fresh memory instead of the
   caller's. */
OpcUa_StatusCode OpcUa_BinaryDecoder_DecodeMessageRanges(OpcUa_MessageContext* pContext, const OpcUa_ByteRange* pRanges,
                                                         OpcUa_UInt32 uCount, OpcUa_EncodeableType** ppType,
                                                         OpcUa_Void** ppMessage)
{
    return OpcUa_BinaryDecoder_DecodeMessageInto(pContext, pRanges, uCount, OpcUa_Null, ppType, ppMessage);
}

/* Decodes one message from a list of ranges without allocating a decoder: decoder and stream state
   live on the stack. There is no close at the end because the input is borrowed and OwnData stays
   null. *ppType is nulled first, so the type is always looked up in the context and not compared
   with an expected one. */
OpcUa_StatusCode OpcUa_BinaryDecoder_DecodeMessageInto(OpcUa_MessageContext* pContext, const OpcUa_ByteRange* pRanges,
                                                       OpcUa_UInt32 uCount, OpcUa_DecodeTarget* pTarget,
                                                       OpcUa_EncodeableType** ppType, OpcUa_Void** ppMessage)
{
    BinaryDecoder        d;
    OpcUa_MemoryStreamIn in;
    OpcUa_UInt64         uTotal = 0;
    OpcUa_UInt32         i;
    OpcUa_ReturnErrorIfArgumentNull(pContext);
    OpcUa_ReturnErrorIfArgumentNull(ppType);
    OpcUa_ReturnErrorIfArgumentNull(ppMessage);
    *ppType    = OpcUa_Null;
    *ppMessage = OpcUa_Null;
    if (pRanges == OpcUa_Null && uCount != 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    for (i = 0; i < uCount; i++)
    {
        if (pRanges[i].Data == OpcUa_Null && pRanges[i].Length != 0)
        {
            return OpcUa_BadInvalidArgument;
        }
        /* Summed in 64 bits, so that many large ranges cannot wrap around and slip under the limit
           tested below. */
        uTotal += pRanges[i].Length;
    }
    if (uTotal > 0xFFFFFFFFu || (pContext->MaxMessageLength != 0 && uTotal > pContext->MaxMessageLength))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    dec_init(&d);
    memset(&in, 0, sizeof(in));
    if (uCount > 0)
    {
        in.Begin = pRanges[0].Data;
        in.Cur   = in.Begin;
        in.End   = pRanges[0].Length != 0 ? in.Begin + pRanges[0].Length : in.Begin; /* no arithmetic on a null buffer */
    }
    /* For a single range Segments stays null and After 0, which keeps the readers on their short
       paths. With ranges of 100, 50 and 25 bytes, After starts at 75. The first range may be
       empty: the first read then moves on to the next one with data. */
    if (uCount > 1)
    {
        in.Segments     = pRanges;
        in.SegmentCount = uCount;
        in.After        = (OpcUa_UInt32)(uTotal - pRanges[0].Length);
    }
    d.In                    = &in;
    d.Context               = pContext;
    d.MaxArrayLength        = pContext->MaxArrayLength;
    d.MaxStringLength       = pContext->MaxStringLength;
    d.MaxByteStringLength   = pContext->MaxByteStringLength;
    d.KeepNullArrays        = pContext->KeepNullArrays;
    d.Pub.RecursionDepth    = 0;
    d.Pub.MaxRecursionDepth = OpcUa_Codec_MaxDepth(pContext);
    d.IsOpen                = OpcUa_True;
    d.Target                = pTarget;
    if (pTarget != OpcUa_Null)
    {
        /* Reset for each message, so the same target can be passed again. Afterwards the flag
           tells the caller whether its reserve block was used. */
        pTarget->ReserveTaken = OpcUa_False;
    }
    return dec_ReadMessage(&d.Pub, ppType, ppMessage);
}

/* Goes through the member pointer, so it serves any decoder that supplies one. A null decoder or a
   missing member is ignored. */
OpcUa_Void OpcUa_Decoder_Close(OpcUa_Decoder* pDecoder, OpcUa_Handle* phDecodeContext)
{
    if (pDecoder != OpcUa_Null && pDecoder->Close != OpcUa_Null)
    {
        pDecoder->Close(pDecoder, phDecodeContext);
    }
}

/* Calls the decoder's own Delete, which for a binary decoder also closes it and nulls the caller's
   pointer. A second call with the same variable therefore does nothing. */
OpcUa_Void OpcUa_Decoder_Delete(OpcUa_Decoder** ppDecoder)
{
    if (ppDecoder != OpcUa_Null && *ppDecoder != OpcUa_Null && (*ppDecoder)->Delete != OpcUa_Null)
    {
        (*ppDecoder)->Delete(ppDecoder);
    }
}
