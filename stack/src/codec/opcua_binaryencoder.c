/* The binary encoder: writes OPC UA Binary straight into a memory stream's buffer. */
#include <string.h>

#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_proxystub.h"
#include "opcua_encoder.h"
#include "opcua_types.h"
#include "opcua_memorystream_int.h"
#include "opcua_codec_int.h"

/* Turns OPC UA values into their binary form and appends the bytes to a growable output buffer.
   The public write members and the one-shot message function lead to the w_ writers, which call
   each other for nested values and end in a few sink primitives that reserve, store and advance.
   An encodeable type's own Encode function calls back into the public members, so the recursion
   shares one encoder and its depth counter. When a size is asked for, the same writers run against
   the scratch buffer, which must hold the largest single reservation. An encoder has to be opened
   before it writes. */
#define ENC_SCRATCH_SIZE 256u

/* State of one encoder. The writers work only through Out, so pointing Out at another buffer
   redirects every nested write without the writers having to know about it. */
typedef struct _BinaryEncoder
{
    OpcUa_Encoder          Pub; /* first: the public object is the context handle */
    OpcUa_MemoryStreamOut* Out; /* where the writers put bytes now */
    OpcUa_MemoryStreamOut* Target;
    /* Needed again at close, when the bytes gathered in Own are handed to this stream. */
    OpcUa_OutputStream*    Stream;
    OpcUa_MemoryStreamOut  Own; /* buffer for streams that are not memory streams */
    /* True when the output stream is not a memory stream, so the bytes collect in Own and reach
       Stream only at close. */
    OpcUa_Boolean          Foreign;
    OpcUa_Boolean          IsOpen;
    /* Borrowed from the caller while the encoder is open; its namespace table is consulted during
       writes, so it has to outlive them. */
    OpcUa_MessageContext*  Context;
    /* The limits are copied from the context at open. For arrays, strings and byte strings 0 means
       no limit. */
    OpcUa_UInt32           MaxArrayLength;
    OpcUa_UInt32           MaxStringLength;
    OpcUa_UInt32           MaxByteStringLength;
    OpcUa_UInt32           MaxMessageLength;
    /* Unlike the length limits, 0 gets no special treatment here: enc_enter refuses as soon as
       Depth reaches this value. */
    OpcUa_UInt32           MaxDepth;
    /* Levels currently entered. Each successful enc_enter must be paired with one decrement, on
       error paths too, or later values would hit the limit too early. */
    OpcUa_UInt32           Depth;
    OpcUa_StatusCode       Error;     /* status of the last failed reserve */
    /* size mode: bytes go to Scratch and are only counted */
    OpcUa_MemoryStreamOut  Count;
    /* Bytes already flushed out of Scratch. The running total is this plus Count.Position, and it
       is 64 bits wide so that sizes beyond the Int32 range are still seen and can be refused. */
    OpcUa_UInt64           Counted;
    /* Number of size requests now nested; only the outermost one swaps Out and restores it. */
    OpcUa_UInt32           CountDepth;
    /* The real output while Out points at Count. */
    OpcUa_MemoryStreamOut* Saved;
    /* Reused from the start each time it fills up, so it never holds a complete encoding of a
       longer value. */
    OpcUa_Byte             Scratch[ENC_SCRATCH_SIZE];
} BinaryEncoder;

/* The cast works because Pub is the first member, so both pointers have the same address. It must
   only be applied to encoders made here. */
#define ENC(p) ((BinaryEncoder*)(p))

/* ------------------------------------------------------------------------------------------------
   Sink primitives */

static OpcUa_StatusCode enc_grow(BinaryEncoder* e, OpcUa_UInt32 n)
{
    OpcUa_MemoryStreamOut* o = e->Out;
    if (o == &e->Count)
    {
        e->Counted += o->Position;
        o->Position = 0;
        return OpcUa_Good;
    }
    if (o == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    /* May replace the buffer, so pointers obtained from an earlier reservation must not be used
       after this. */
    return OpcUa_MemoryStreamOut_Grow(o, n, e->MaxMessageLength);
}

/* Reached when a block does not fit. Here n can be larger than the scratch buffer, so size mode
   must not go through enc_grow and a copy. */
static OpcUa_StatusCode enc_put_slow(BinaryEncoder* e, const void* p, OpcUa_UInt32 n)
{
    OpcUa_StatusCode       uStatus;
    OpcUa_MemoryStreamOut* o = e->Out;
    if (o == &e->Count)
    {
        /* Counts the block without touching its bytes. With Position 200 and n 1000, Counted rises
           by 1200 and the scratch buffer is empty again. */
        e->Counted += (OpcUa_UInt64)o->Position + n;
        o->Position = 0;
        return OpcUa_Good;
    }
    uStatus = enc_grow(e, n);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    /* Data and Position are read after the growth, since both the buffer address and its size may
       have changed. */
    memcpy(o->Data + o->Position, p, n);
    o->Position += n;
    return OpcUa_Good;
}

/* Appends a block of any length. The room test is an unsigned subtraction and so relies on
   Position never exceeding Capacity; otherwise the difference would wrap to a huge number and the
   copy would run past the buffer. */
CODEC_INLINE OpcUa_StatusCode enc_put(BinaryEncoder* e, const void* p, OpcUa_UInt32 n)
{
    OpcUa_MemoryStreamOut* o = e->Out;
    if (CODEC_LIKELY(o->Capacity - o->Position >= n))
    {
        /* An empty string or array may come with a null pointer, and memcpy must not be given one
           even for zero bytes. */
        if (n != 0)
        {
            memcpy(o->Data + o->Position, p, n);
        }
        o->Position += n;
        return OpcUa_Good;
    }
    return enc_put_slow(e, p, n);
}

/* Reports failure as null and leaves the reason in Error, because the return value is taken by the
   pointer. */
static OpcUa_Byte* enc_reserve_slow(BinaryEncoder* e, OpcUa_UInt32 n)
{
    OpcUa_StatusCode uStatus = enc_grow(e, n);
    if (OpcUa_IsBad(uStatus))
    {
        e->Error = uStatus;
        return OpcUa_Null;
    }
    return e->Out->Data + e->Out->Position;
}

/* Room for n (at most ENC_SCRATCH_SIZE) bytes at the current position; enc_commit advances. */
CODEC_INLINE OpcUa_Byte* enc_reserve(BinaryEncoder* e, OpcUa_UInt32 n)
{
    OpcUa_MemoryStreamOut* o = e->Out;
    if (CODEC_LIKELY(o->Capacity - o->Position >= n))
    {
        return o->Data + o->Position;
    }
    return enc_reserve_slow(e, n);
}

/* Must follow a reservation of at least n bytes, because there is no check here. */
CODEC_INLINE void enc_commit(BinaryEncoder* e, OpcUa_UInt32 n)
{
    e->Out->Position += n;
}

/* Needs a local named e and returns from the enclosing function on failure, so it cannot stand
   between enc_enter and the matching decrement of Depth. */
#define ENC_RESERVE(pp, n) \
    do { (pp) = enc_reserve(e, (n)); if (CODEC_UNLIKELY((pp) == OpcUa_Null)) { return e->Error; } } while (0)

CODEC_INLINE OpcUa_StatusCode enc_byte(BinaryEncoder* e, OpcUa_Byte v)
{
    OpcUa_Byte* p;
    ENC_RESERVE(p, 1);
    *p = v;
    enc_commit(e, 1);
    return OpcUa_Good;
}

CODEC_INLINE OpcUa_StatusCode enc_u16(BinaryEncoder* e, OpcUa_UInt16 v)
{
    OpcUa_Byte* p;
    ENC_RESERVE(p, 2);
    codec_st16(p, v);
    enc_commit(e, 2);
    return OpcUa_Good;
}

CODEC_INLINE OpcUa_StatusCode enc_u32(BinaryEncoder* e, OpcUa_UInt32 v)
{
    OpcUa_Byte* p;
    ENC_RESERVE(p, 4);
    codec_st32(p, v);
    enc_commit(e, 4);
    return OpcUa_Good;
}

CODEC_INLINE OpcUa_StatusCode enc_u64(BinaryEncoder* e, OpcUa_UInt64 v)
{
    OpcUa_Byte* p;
    ENC_RESERVE(p, 8);
    codec_st64(p, v);
    enc_commit(e, 8);
    return OpcUa_Good;
}

/* Copies the bit pattern into an integer so that the byte order is handled by the integer store. A
   numeric cast would round the value instead. */
CODEC_INLINE OpcUa_StatusCode enc_float(BinaryEncoder* e, OpcUa_Float v)
{
    OpcUa_UInt32 x;
    memcpy(&x, &v, 4);
    return enc_u32(e, x);
}

CODEC_INLINE OpcUa_StatusCode enc_double(BinaryEncoder* e, OpcUa_Double v)
{
    OpcUa_UInt64 x;
    memcpy(&x, &v, 8);
    return enc_u64(e, x);
}

/* Returns at once on a bad status. Functions that have entered a level keep the status in a
   variable instead, so that they still reach their Depth decrement. */
#define ENC_CHECK(x) do { OpcUa_StatusCode uStatus_ = (x); if (CODEC_UNLIKELY(OpcUa_IsBad(uStatus_))) { return uStatus_; } } while (0)

/* ------------------------------------------------------------------------------------------------
   Size mode */

static void enc_count_begin(BinaryEncoder* e, OpcUa_UInt64* pStart)
{
    if (e->CountDepth == 0)
    {
        /* Only the outermost request saves Out. Doing it again further in would save the address
           of Count, and the encoder would never return to the real output. */
        e->Saved            = e->Out;
        e->Count.Data       = e->Scratch;
        e->Count.Capacity   = ENC_SCRATCH_SIZE;
        e->Count.Allocated  = ENC_SCRATCH_SIZE;
        e->Count.Position   = 0;
        e->Counted          = 0;
        e->Out              = &e->Count;
    }
    e->CountDepth++;
    *pStart = e->Counted + e->Count.Position;
}

/* Ends a size request by taking the difference to its starting mark. Has to be called after every
   enc_count_begin, also when the writer failed, or Out would stay on the scratch buffer. */
static OpcUa_StatusCode enc_count_end(BinaryEncoder* e, OpcUa_UInt64 uStart, OpcUa_StatusCode uStatus, OpcUa_Int32* pSize)
{
    /* Bytes of an inner request stay in the total, so they also count towards the outer one. */
    OpcUa_UInt64 uSize = e->Counted + e->Count.Position - uStart;
    if (--e->CountDepth == 0)
    {
        e->Out = e->Saved;
    }
    /* The size is returned as an Int32, so a larger one is an error, and -1 is stored for every
       failure. */
    if (OpcUa_IsGood(uStatus) && uSize > (OpcUa_UInt64)OpcUa_Int32_Max)
    {
        uStatus = OpcUa_BadEncodingLimitsExceeded;
    }
    *pSize = OpcUa_IsGood(uStatus) ? (OpcUa_Int32)uSize : -1;
    return uStatus;
}

/* ------------------------------------------------------------------------------------------------
   Scalars */

static OpcUa_Int32 enc_namespace_index(BinaryEncoder* e, const OpcUa_CharA* sUri, OpcUa_UInt32 nLength)
{
    if (sUri == OpcUa_Null || nLength == 0)
    {
        return 0;
    }
    return OpcUa_Codec_FindNamespace(e->Context != OpcUa_Null ? e->Context->NamespaceUris : OpcUa_Null, sUri, nLength);
}

/* Writes a 32-bit length and then the bytes without a terminator. A null string gets length -1 and
   an empty one length 0, so the two stay distinct: \"\" gives 00 00 00 00 and null gives FF FF FF
   FF. */
static OpcUa_StatusCode w_string(BinaryEncoder* e, const OpcUa_String* v)
{
    OpcUa_UInt32 n;
    if (v == OpcUa_Null || v->strContent == OpcUa_Null)
    {
        return enc_u32(e, 0xFFFFFFFFu);
    }
    n = v->uLength;
    /* The length is a signed 32-bit number on the wire, so anything above Int32_Max would be read
       as negative. */
    if (CODEC_UNLIKELY(n > (OpcUa_UInt32)OpcUa_Int32_Max))
    {
        return OpcUa_BadEncodingError;
    }
    if (CODEC_UNLIKELY(e->MaxStringLength != 0 && n > e->MaxStringLength))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    ENC_CHECK(enc_u32(e, n));
    return enc_put(e, v->strContent, n);
}

/* Same layout as a string, with the limit passed in because extension object bodies are not held
   to the byte string limit. A negative length is written as null, and uMax 0 switches the limit
   off. */
static OpcUa_StatusCode w_bytestring_limit(BinaryEncoder* e, const OpcUa_ByteString* v, OpcUa_UInt32 uMax)
{
    if (v == OpcUa_Null || v->Length < 0)
    {
        return enc_u32(e, 0xFFFFFFFFu);
    }
    /* A null pointer is accepted together with length 0 and is then written as an empty, not a
       null, byte string. */
    if (CODEC_UNLIKELY(v->Length > 0 && v->Data == OpcUa_Null))
    {
        return OpcUa_BadEncodingError;
    }
    if (CODEC_UNLIKELY(uMax != 0 && (OpcUa_UInt32)v->Length > uMax))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    ENC_CHECK(enc_u32(e, (OpcUa_UInt32)v->Length));
    return enc_put(e, v->Data, (OpcUa_UInt32)v->Length);
}

#define w_bytestring(e, v) w_bytestring_limit((e), (v), (e)->MaxByteStringLength)

/* A null pointer is written as the all-zero Guid, since the format has no other way to say null
   here. The first three parts are stored little-endian, the last eight bytes in the order they
   have. */
static OpcUa_StatusCode w_guid(BinaryEncoder* e, const OpcUa_Guid* v)
{
    OpcUa_Byte* p;
    if (v == OpcUa_Null)
    {
        v = &OpcUa_Guid_Null;
    }
    ENC_RESERVE(p, 16);
    codec_st32(p, v->Data1);
    codec_st16(p + 4, v->Data2);
    codec_st16(p + 6, v->Data3);
    memcpy(p + 8, v->Data4, 8);
    enc_commit(e, 16);
    return OpcUa_Good;
}

/* Joins the two halves into one 64-bit number: high 1 and low 2 become 0x100000002. */
CODEC_INLINE OpcUa_StatusCode w_datetime(BinaryEncoder* e, const OpcUa_DateTime* v)
{
    return enc_u64(e, ((OpcUa_UInt64)v->dwHighDateTime << 32) | v->dwLowDateTime);
}

/* NodeId with extra flag bits in the encoding byte and an explicit namespace index. */
static OpcUa_StatusCode w_nodeid_ex(BinaryEncoder* e, const OpcUa_NodeId* v, OpcUa_UInt16 uNamespace, OpcUa_Byte uFlags)
{
    OpcUa_Byte* p;
    /* Zero-initialised as a static, so a null pointer is written as numeric id 0, which takes the
       two bytes 00 00 when namespace and flags are 0. */
    static const OpcUa_NodeId nullId;
    if (v == OpcUa_Null)
    {
        v = &nullId;
    }
    switch (v->IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
    {
        OpcUa_UInt32 id = v->Identifier.Numeric;
        /* Reserves for the longest form; the branches commit only the 2, 4 or 7 bytes they fill
           in. */
        ENC_RESERVE(p, 7);
        /* compact forms only for plain node ids; with a URI or server index the full form */
        if (uNamespace == 0 && id <= 0xFF && uFlags == 0)
        {
            p[0] = (OpcUa_Byte)(0x00 | uFlags);
            p[1] = (OpcUa_Byte)id;
            enc_commit(e, 2);
        }
        else if (uNamespace <= 0xFF && id <= 0xFFFF && uFlags == 0)
        {
            p[0] = (OpcUa_Byte)(0x01 | uFlags);
            p[1] = (OpcUa_Byte)uNamespace;
            codec_st16(p + 2, (OpcUa_UInt16)id);
            enc_commit(e, 4);
        }
        else
        {
            p[0] = (OpcUa_Byte)(0x02 | uFlags);
            codec_st16(p + 1, uNamespace);
            codec_st32(p + 3, id);
            enc_commit(e, 7);
        }
        return OpcUa_Good;
    }
    /* The other identifier types have no compact form: a type byte, a 16-bit namespace and then
       the identifier, whose own length limit applies. */
    case OpcUa_IdentifierType_String:
        ENC_RESERVE(p, 3);
        p[0] = (OpcUa_Byte)(0x03 | uFlags);
        codec_st16(p + 1, uNamespace);
        enc_commit(e, 3);
        return w_string(e, &v->Identifier.String);
    case OpcUa_IdentifierType_Guid:
        ENC_RESERVE(p, 3);
        p[0] = (OpcUa_Byte)(0x04 | uFlags);
        codec_st16(p + 1, uNamespace);
        enc_commit(e, 3);
        return w_guid(e, v->Identifier.Guid);
    case OpcUa_IdentifierType_Opaque:
        ENC_RESERVE(p, 3);
        p[0] = (OpcUa_Byte)(0x05 | uFlags);
        codec_st16(p + 1, uNamespace);
        enc_commit(e, 3);
        return w_bytestring(e, &v->Identifier.ByteString);
    default:
        return OpcUa_BadEncodingError;
    }
}

CODEC_INLINE OpcUa_StatusCode w_nodeid(BinaryEncoder* e, const OpcUa_NodeId* v)
{
    return w_nodeid_ex(e, v, v != OpcUa_Null ? v->NamespaceIndex : 0, 0);
}

/* The URI and the server index follow the node id, so their flags must be known before the
   encoding byte is written. A numeric id with a URI therefore starts with 0x82, the full form plus
   0x80. */
static OpcUa_StatusCode w_expandednodeid(BinaryEncoder* e, const OpcUa_ExpandedNodeId* v)
{
    OpcUa_Byte   uFlags = 0;
    OpcUa_Boolean bUri;
    if (v == OpcUa_Null)
    {
        return w_nodeid(e, OpcUa_Null);
    }
    /* An empty URI counts as absent. The same variable decides both the flag and the field, which
       keeps the two in step. */
    bUri = (v->NamespaceUri.strContent != OpcUa_Null && v->NamespaceUri.uLength != 0);
    if (bUri)
    {
        uFlags |= 0x80;
    }
    if (v->ServerIndex != 0)
    {
        uFlags |= 0x40;
    }
    ENC_CHECK(w_nodeid_ex(e, &v->NodeId, v->NodeId.NamespaceIndex, uFlags));
    if (bUri)
    {
        ENC_CHECK(w_string(e, &v->NamespaceUri));
    }
    if (v->ServerIndex != 0)
    {
        ENC_CHECK(enc_u32(e, v->ServerIndex));
    }
    return OpcUa_Good;
}

/* Null becomes namespace 0 with a null name, because this type has no mask byte that could mark it
   as absent. */
static OpcUa_StatusCode w_qualifiedname(BinaryEncoder* e, const OpcUa_QualifiedName* v)
{
    if (v == OpcUa_Null)
    {
        ENC_CHECK(enc_u16(e, 0));
        return enc_u32(e, 0xFFFFFFFFu);
    }
    ENC_CHECK(enc_u16(e, v->NamespaceIndex));
    return w_string(e, &v->Name);
}

/* Writes a mask byte and then only the parts that are present, the locale before the text. With a
   null locale and the text \"a\" the output is 02 01 00 00 00 61. */
static OpcUa_StatusCode w_localizedtext(BinaryEncoder* e, const OpcUa_LocalizedText* v)
{
    OpcUa_Byte uMask = 0;
    if (v == OpcUa_Null)
    {
        return enc_byte(e, 0);
    }
    /* Only a null text is left out: an empty one is written, so "" stays "" on the other side. */
    if (v->Locale.strContent != OpcUa_Null)
    {
        uMask |= 0x01;
    }
    if (v->Text.strContent != OpcUa_Null)
    {
        uMask |= 0x02;
    }
    ENC_CHECK(enc_byte(e, uMask));
    if (uMask & 0x01)
    {
        ENC_CHECK(w_string(e, &v->Locale));
    }
    if (uMask & 0x02)
    {
        ENC_CHECK(w_string(e, &v->Text));
    }
    return OpcUa_Good;
}

/* Takes one nesting level, or fails without taking it, so the caller must undo it only after
   success. This bounds the recursion through variants, data values, extension objects, diagnostics
   and encodeables. */
CODEC_INLINE OpcUa_StatusCode enc_enter(BinaryEncoder* e)
{
    if (CODEC_UNLIKELY(e->Depth >= e->MaxDepth))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    e->Depth++;
    return OpcUa_Good;
}

/* Writes a mask and the fields it announces. The four index fields count as present from 0
   upwards, so a negative value leaves them out, while 0 is a valid index and is written. */
static OpcUa_StatusCode w_diagnosticinfo(BinaryEncoder* e, const OpcUa_DiagnosticInfo* v)
{
    OpcUa_Byte       uMask = 0;
    OpcUa_StatusCode uStatus;
    if (v == OpcUa_Null)
    {
        return enc_byte(e, 0);
    }
    if (v->SymbolicId >= 0)                    uMask |= 0x01;
    if (v->NamespaceUri >= 0)                  uMask |= 0x02;
    if (v->LocalizedText >= 0)                 uMask |= 0x04;
    if (v->Locale >= 0)                        uMask |= 0x08;
    /* An empty text is left out just like a null one, unlike in w_localizedtext. */
    if (v->AdditionalInfo.strContent != OpcUa_Null && v->AdditionalInfo.uLength != 0) uMask |= 0x10;
    if (v->InnerStatusCode != 0)               uMask |= 0x20;
    if (v->InnerDiagnosticInfo != OpcUa_Null)  uMask |= 0x40;
    if (uMask == 0)
    {
        /* an empty record is one byte and no level, as the decoder counts it */
        return enc_byte(e, 0);
    }
    /* Each non-empty record takes a level, so a long chain of inner records, or one that loops
       back on itself, ends with an error and not with a stack overflow. */
    ENC_CHECK(enc_enter(e));
    uStatus = enc_byte(e, uMask);
    if (OpcUa_IsGood(uStatus) && (uMask & 0x01)) uStatus = enc_u32(e, (OpcUa_UInt32)v->SymbolicId);
    if (OpcUa_IsGood(uStatus) && (uMask & 0x02)) uStatus = enc_u32(e, (OpcUa_UInt32)v->NamespaceUri);
    /* The locale goes before the localized text although its mask bit is the higher one; the wire
       order is not the bit order. */
    if (OpcUa_IsGood(uStatus) && (uMask & 0x08)) uStatus = enc_u32(e, (OpcUa_UInt32)v->Locale);
    if (OpcUa_IsGood(uStatus) && (uMask & 0x04)) uStatus = enc_u32(e, (OpcUa_UInt32)v->LocalizedText);
    if (OpcUa_IsGood(uStatus) && (uMask & 0x10)) uStatus = w_string(e, &v->AdditionalInfo);
    if (OpcUa_IsGood(uStatus) && (uMask & 0x20)) uStatus = enc_u32(e, v->InnerStatusCode);
    if (OpcUa_IsGood(uStatus) && (uMask & 0x40)) uStatus = w_diagnosticinfo(e, v->InnerDiagnosticInfo);
    e->Depth--;
    return uStatus;
}

static OpcUa_StatusCode w_variant(BinaryEncoder* e, const OpcUa_Variant* v);
static OpcUa_StatusCode w_datavalue(BinaryEncoder* e, const OpcUa_DataValue* v);
static OpcUa_StatusCode w_extensionobject(BinaryEncoder* e, const OpcUa_ExtensionObject* v);

/* Lets the type write its own fields through the public members of this same encoder. The level
   taken here limits how deeply structures can contain each other. */
static OpcUa_StatusCode w_encodeable(BinaryEncoder* e, const OpcUa_Void* pValue, OpcUa_EncodeableType* pType)
{
    OpcUa_StatusCode uStatus;
    if (pValue == OpcUa_Null || pType == OpcUa_Null || pType->Encode == OpcUa_Null)
    {
        return OpcUa_BadEncodingError;
    }
    ENC_CHECK(enc_enter(e));
    uStatus = pType->Encode((OpcUa_Void*)pValue, &e->Pub);
    e->Depth--;
    return uStatus;
}

/* Writes type id, body kind and body. Bodies that are already encoded are copied with their length
   in front; a live object is encoded in place and its length filled in afterwards. Everything
   after enc_enter leaves by break, so the level is always given back. */
static OpcUa_StatusCode w_extensionobject(BinaryEncoder* e, const OpcUa_ExtensionObject* v)
{
    OpcUa_StatusCode      uStatus = OpcUa_Good;
    OpcUa_Int32           nNamespace;
    OpcUa_EncodeableType* pType;
    OpcUa_UInt32          uStart;
    OpcUa_NodeId          typeId;

    if (v == OpcUa_Null)
    {
        ENC_CHECK(w_nodeid(e, OpcUa_Null));
        return enc_byte(e, 0);
    }
    ENC_CHECK(enc_enter(e));
    switch (v->Encoding)
    {
    case OpcUa_ExtensionObjectEncoding_None:
    case OpcUa_ExtensionObjectEncoding_Binary:
    case OpcUa_ExtensionObjectEncoding_Xml:
        nNamespace = v->TypeId.NodeId.NamespaceIndex;
        /* A URI in the type id wins over the numeric index stored next to it. If the table does
           not know the URI, the write fails, because the wrong index would name a different type. */
        if (v->TypeId.NamespaceUri.strContent != OpcUa_Null && v->TypeId.NamespaceUri.uLength != 0)
        {
            nNamespace = enc_namespace_index(e, v->TypeId.NamespaceUri.strContent, v->TypeId.NamespaceUri.uLength);
            if (nNamespace < 0 || nNamespace > 0xFFFF)
            {
                uStatus = OpcUa_BadEncodingError;
                break;
            }
        }
        uStatus = w_nodeid_ex(e, &v->TypeId.NodeId, (OpcUa_UInt16)nNamespace, 0);
        if (OpcUa_IsBad(uStatus))
        {
            break;
        }
        /* The body kind is 0 for no body, 1 for binary and 2 for XML; with 0 nothing follows, not
           even a length. */
        if (v->Encoding == OpcUa_ExtensionObjectEncoding_None)
        {
            uStatus = enc_byte(e, 0);
        }
        else
        {
            uStatus = enc_byte(e, v->Encoding == OpcUa_ExtensionObjectEncoding_Binary ? 1 : 2);
            if (OpcUa_IsGood(uStatus))
            {
                /* Limit 0 means that the body is bounded by the message size and not by the byte
                   string limit. */
                uStatus = w_bytestring_limit(e, &v->Body.Binary, 0);
            }
        }
        break;
    case OpcUa_ExtensionObjectEncoding_EncodeableObject:
        pType = v->Body.EncodeableObject.Type;
        if (pType == OpcUa_Null || v->Body.EncodeableObject.Object == OpcUa_Null || pType->Encode == OpcUa_Null)
        {
            uStatus = OpcUa_BadEncodingError;
            break;
        }
        nNamespace = 0;
        /* The type id is built from the type description and not from the value's TypeId, so the
           two need not agree. A type without a URI gets namespace 0. */
        if (pType->NamespaceUri != OpcUa_Null && pType->NamespaceUri[0] != '\0')
        {
            nNamespace = enc_namespace_index(e, pType->NamespaceUri, (OpcUa_UInt32)strlen(pType->NamespaceUri));
            /* The fallback applies only if the value carries no URI of its own and its index is
               not 0. In all other cases the negative result stays and is refused below. */
            if (nNamespace < 0 && v->TypeId.NamespaceUri.uLength == 0 && v->TypeId.NodeId.NamespaceIndex != 0)
            {
                /* the table does not know the URI: keep the index the value came with */
                nNamespace = v->TypeId.NodeId.NamespaceIndex;
            }
            if (nNamespace < 0 || nNamespace > 0xFFFF)
            {
                uStatus = OpcUa_BadEncodingError;
                break;
            }
        }
        /* Clears the parts that are not set below, so that no leftover stack contents end up in
           the id. */
        memset(&typeId, 0, sizeof(typeId));
        typeId.IdentifierType     = OpcUa_IdentifierType_Numeric;
        typeId.Identifier.Numeric = pType->BinaryEncodingTypeId;
        uStatus = w_nodeid_ex(e, &typeId, (OpcUa_UInt16)nNamespace, 0);
        if (OpcUa_IsGood(uStatus))
        {
            uStatus = enc_byte(e, 1);
        }
        if (OpcUa_IsBad(uStatus))
        {
            break;
        }
        /* length placeholder, patched once the body is written */
        uStatus = enc_u32(e, 0);
        if (OpcUa_IsBad(uStatus))
        {
            break;
        }
        /* In size mode Position goes back to 0 whenever the scratch buffer fills, so there is no
           stable place to patch. The four length bytes are already counted and the body only has
           to be added. */
        if (e->Out == &e->Count)
        {
            uStatus = pType->Encode(v->Body.EncodeableObject.Object, &e->Pub);
            break;
        }
        /* Kept as an offset and not as a pointer, because encoding the body may move the buffer.
           With the placeholder at offset 40, uStart is 44; if the body ends at 144, the length 100
           is stored at 40. */
        uStart  = e->Out->Position;
        uStatus = pType->Encode(v->Body.EncodeableObject.Object, &e->Pub);
        if (OpcUa_IsGood(uStatus))
        {
            OpcUa_UInt32 uLength = e->Out->Position - uStart;
            if (uLength > (OpcUa_UInt32)OpcUa_Int32_Max)
            {
                uStatus = OpcUa_BadEncodingLimitsExceeded;
                break;
            }
            codec_st32(e->Out->Data + uStart - 4, uLength);
        }
        break;
    default:
        uStatus = OpcUa_BadEncodingError;
        break;
    }
    e->Depth--;
    return uStatus;
}

/* ------------------------------------------------------------------------------------------------
   Arrays of elements of a built-in type (no count) */

static OpcUa_StatusCode w_fixed_elements(BinaryEncoder* e, const OpcUa_Void* pArray, OpcUa_Int32 n, OpcUa_UInt32 uSize)
{
    /* Multiplied in 64 bits, since for example 0x20000000 elements of 8 bytes would wrap to 0 in
       32 bits. */
    OpcUa_UInt64 uBytes = (OpcUa_UInt64)(OpcUa_UInt32)n * uSize;
    if (uBytes > 0x7FFFFFFFu)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
#if CODEC_LITTLE_ENDIAN
    /* On a little-endian machine the elements in memory already have the wire layout, so the array
       is copied as one block. */
    return enc_put(e, pArray, (OpcUa_UInt32)uBytes);
#else
    {
        const OpcUa_Byte* s = (const OpcUa_Byte*)pArray;
        OpcUa_Int32 i;
        for (i = 0; i < n; i++, s += uSize)
        {
            OpcUa_Byte* p;
            /* Reserved per element, because a whole array could exceed what one reservation may
               ask for. */
            ENC_RESERVE(p, uSize);
            switch (uSize)
            {
            case 2: { OpcUa_UInt16 x; memcpy(&x, s, 2); codec_st16(p, x); break; }
            case 4: { OpcUa_UInt32 x; memcpy(&x, s, 4); codec_st32(p, x); break; }
            case 8: { OpcUa_UInt64 x; memcpy(&x, s, 8); codec_st64(p, x); break; }
            default: memcpy(p, s, uSize); break;
            }
            enc_commit(e, uSize);
        }
        return OpcUa_Good;
    }
#endif
}

/* Writes the elements only; w_array and w_variant put the count in front. The type selects either
   a block copy or one writer call per element. The first failing element ends the loop, and bytes
   written before it stay in the buffer. */
static OpcUa_StatusCode w_elements(BinaryEncoder* e, OpcUa_Byte uType, const OpcUa_Void* pArray, OpcUa_Int32 n)
{
    OpcUa_Int32 i;
    if (n <= 0)
    {
        return OpcUa_Good;
    }
    if (pArray == OpcUa_Null)
    {
        return OpcUa_BadEncodingError;
    }
    switch (uType)
    {
    case OpcUaType_Boolean:
    {
        const OpcUa_Boolean* a = (const OpcUa_Boolean*)pArray;
        for (i = 0; i < n; i++)
        {
            /* Not copied as a block, because a true value may be stored as any non-zero number and
               the wire should carry 1. */
            ENC_CHECK(enc_byte(e, a[i] ? 1 : 0));
        }
        return OpcUa_Good;
    }
    case OpcUaType_SByte:
    case OpcUaType_Byte:
        return w_fixed_elements(e, pArray, n, 1);
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
        return w_fixed_elements(e, pArray, n, 2);
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Float:
    case OpcUaType_StatusCode:
        return w_fixed_elements(e, pArray, n, 4);
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Double:
    case OpcUaType_DateTime:
        return w_fixed_elements(e, pArray, n, 8);
    case OpcUaType_Guid:
#if CODEC_LITTLE_ENDIAN
        return w_fixed_elements(e, pArray, n, 16);
#else
        for (i = 0; i < n; i++) ENC_CHECK(w_guid(e, (const OpcUa_Guid*)pArray + i));
        return OpcUa_Good;
#endif
    case OpcUaType_String:
        for (i = 0; i < n; i++) ENC_CHECK(w_string(e, (const OpcUa_String*)pArray + i));
        return OpcUa_Good;
    case OpcUaType_ByteString:
        for (i = 0; i < n; i++) ENC_CHECK(w_bytestring(e, (const OpcUa_ByteString*)pArray + i));
        return OpcUa_Good;
    /* An XML element has the same length-and-bytes form as a byte string and is held to the same
       limit. */
    case OpcUaType_XmlElement:
        for (i = 0; i < n; i++) ENC_CHECK(w_bytestring(e, (const OpcUa_XmlElement*)pArray + i));
        return OpcUa_Good;
    case OpcUaType_NodeId:
        for (i = 0; i < n; i++) ENC_CHECK(w_nodeid(e, (const OpcUa_NodeId*)pArray + i));
        return OpcUa_Good;
    case OpcUaType_ExpandedNodeId:
        for (i = 0; i < n; i++) ENC_CHECK(w_expandednodeid(e, (const OpcUa_ExpandedNodeId*)pArray + i));
        return OpcUa_Good;
    case OpcUaType_QualifiedName:
        for (i = 0; i < n; i++) ENC_CHECK(w_qualifiedname(e, (const OpcUa_QualifiedName*)pArray + i));
        return OpcUa_Good;
    case OpcUaType_LocalizedText:
        for (i = 0; i < n; i++) ENC_CHECK(w_localizedtext(e, (const OpcUa_LocalizedText*)pArray + i));
        return OpcUa_Good;
    case OpcUaType_ExtensionObject:
        for (i = 0; i < n; i++) ENC_CHECK(w_extensionobject(e, (const OpcUa_ExtensionObject*)pArray + i));
        return OpcUa_Good;
    case OpcUaType_DataValue:
        for (i = 0; i < n; i++) ENC_CHECK(w_datavalue(e, (const OpcUa_DataValue*)pArray + i));
        return OpcUa_Good;
    case OpcUaType_Variant:
        for (i = 0; i < n; i++) ENC_CHECK(w_variant(e, (const OpcUa_Variant*)pArray + i));
        return OpcUa_Good;
    case OpcUaType_DiagnosticInfo:
        for (i = 0; i < n; i++) ENC_CHECK(w_diagnosticinfo(e, (const OpcUa_DiagnosticInfo*)pArray + i));
        return OpcUa_Good;
    default:
        return OpcUa_BadEncodingError;
    }
}

/* Count and elements; an empty array is written with count 0, a negative count as -1 (null). */
static OpcUa_StatusCode w_array(BinaryEncoder* e, OpcUa_Byte uType, const OpcUa_Void* pArray, OpcUa_Int32 n)
{
    if (n < 0)
    {
        return enc_u32(e, 0xFFFFFFFFu);
    }
    if (CODEC_UNLIKELY(e->MaxArrayLength != 0 && (OpcUa_UInt32)n > e->MaxArrayLength))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    ENC_CHECK(enc_u32(e, (OpcUa_UInt32)n));
    return w_elements(e, uType, pArray, n);
}

/* ------------------------------------------------------------------------------------------------
   Variant and DataValue */

static OpcUa_StatusCode w_variant_scalar(BinaryEncoder* e, OpcUa_Byte uType, const OpcUa_VariantUnion* u)
{
    OpcUa_Byte* p;
    switch (uType)
    {
    case OpcUaType_Boolean:
        ENC_RESERVE(p, 2); p[0] = uType; p[1] = u->Boolean ? 1 : 0; enc_commit(e, 2); return OpcUa_Good;
    case OpcUaType_SByte:
    case OpcUaType_Byte:
        /* Signed and unsigned types of one width share a case, since only the bit pattern matters:
           SByte -1 is written as FF. */
        ENC_RESERVE(p, 2); p[0] = uType; p[1] = u->Byte; enc_commit(e, 2); return OpcUa_Good;
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
        ENC_RESERVE(p, 3); p[0] = uType; codec_st16(p + 1, u->UInt16); enc_commit(e, 3); return OpcUa_Good;
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_StatusCode:
        ENC_RESERVE(p, 5); p[0] = uType; codec_st32(p + 1, u->UInt32); enc_commit(e, 5); return OpcUa_Good;
    case OpcUaType_Float:
    {
        OpcUa_UInt32 x;
        /* Copied as bits, because passing the float itself to the integer store would convert it
           to a whole number. */
        memcpy(&x, &u->Float, 4);
        ENC_RESERVE(p, 5); p[0] = uType; codec_st32(p + 1, x); enc_commit(e, 5); return OpcUa_Good;
    }
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
        ENC_RESERVE(p, 9); p[0] = uType; codec_st64(p + 1, u->UInt64); enc_commit(e, 9); return OpcUa_Good;
    case OpcUaType_Double:
    {
        OpcUa_UInt64 x;
        memcpy(&x, &u->Double, 8);
        ENC_RESERVE(p, 9); p[0] = uType; codec_st64(p + 1, x); enc_commit(e, 9); return OpcUa_Good;
    }
    case OpcUaType_DateTime:
        ENC_RESERVE(p, 9);
        p[0] = uType;
        codec_st64(p + 1, ((OpcUa_UInt64)u->DateTime.dwHighDateTime << 32) | u->DateTime.dwLowDateTime);
        enc_commit(e, 9);
        return OpcUa_Good;
    default:
        break;
    }
    /* From here on the types have variable length or are held by pointer, so no common reservation
       is possible. */
    ENC_CHECK(enc_byte(e, uType));
    switch (uType)
    {
    case OpcUaType_String:          return w_string(e, &u->String);
    /* A null pointer in the union is not an error for Guid and the types below that are held by
       pointer; their writers put out the null form. */
    case OpcUaType_Guid:            return w_guid(e, u->Guid);
    case OpcUaType_ByteString:      return w_bytestring(e, &u->ByteString);
    case OpcUaType_XmlElement:      return w_bytestring(e, &u->XmlElement);
    case OpcUaType_NodeId:          return w_nodeid(e, u->NodeId);
    case OpcUaType_ExpandedNodeId:  return w_expandednodeid(e, u->ExpandedNodeId);
    case OpcUaType_QualifiedName:   return w_qualifiedname(e, u->QualifiedName);
    case OpcUaType_LocalizedText:   return w_localizedtext(e, u->LocalizedText);
    case OpcUaType_ExtensionObject: return w_extensionobject(e, u->ExtensionObject);
    case OpcUaType_DataValue:       return w_datavalue(e, u->DataValue);
    case OpcUaType_DiagnosticInfo:  return w_diagnosticinfo(e, u->DiagnosticInfo);
    default:                        return OpcUa_BadEncodingError;
    }
}

/* Writes a scalar, an array or a matrix. The low bits of the first byte hold the type and the two
   highest bits the shape: an Int32, type 6, starts with 06 as a scalar, 86 as an array and C6 as a
   matrix. */
static OpcUa_StatusCode w_variant(BinaryEncoder* e, const OpcUa_Variant* v)
{
    OpcUa_StatusCode uStatus;
    OpcUa_Byte       uType;
    if (v == OpcUa_Null || v->Datatype == OpcUaType_Null)
    {
        return enc_byte(e, 0);
    }
    uType = v->Datatype;
    /* A larger type number could run into the shape bits, so it is refused before anything is
       written. */
    if (uType > OpcUaType_DiagnosticInfo)
    {
        return OpcUa_BadEncodingError;
    }
    if (v->ArrayType == OpcUa_VariantArrayType_Scalar)
    {
        /* A variant may hold variants only as an array or matrix, not directly as a scalar. */
        if (uType == OpcUaType_Variant)
        {
            return OpcUa_BadEncodingError;
        }
        /* These types cannot contain anything else, so they skip the depth counter. All other
           scalars take a level, even strings. */
        if (uType < OpcUaType_String || uType == OpcUaType_DateTime || uType == OpcUaType_StatusCode)
        {
            return w_variant_scalar(e, uType, &v->Value);
        }
        ENC_CHECK(enc_enter(e));
        uStatus = w_variant_scalar(e, uType, &v->Value);
        e->Depth--;
        return uStatus;
    }
    ENC_CHECK(enc_enter(e));
    if (v->ArrayType == OpcUa_VariantArrayType_Array)
    {
        OpcUa_Int32 n = v->Value.Array.Length;
        /* A negative length is written as an empty array here, whereas w_array would write it as
           null. */
        if (n < 0)
        {
            n = 0;
        }
        if (e->MaxArrayLength != 0 && (OpcUa_UInt32)n > e->MaxArrayLength)
        {
            uStatus = OpcUa_BadEncodingLimitsExceeded;
        }
        else
        {
            uStatus = enc_byte(e, (OpcUa_Byte)(uType | 0x80));
            if (OpcUa_IsGood(uStatus)) uStatus = enc_u32(e, (OpcUa_UInt32)n);
            if (OpcUa_IsGood(uStatus)) uStatus = w_elements(e, uType, v->Value.Array.Value.Array, n);
        }
    }
    else if (v->ArrayType == OpcUa_VariantArrayType_Matrix)
    {
        const OpcUa_VariantMatrixValue* m = &v->Value.Matrix;
        /* Starts at 1 so that the dimensions can be multiplied into it, but at 0 without
           dimensions, where no element exists. Dimensions 3 and 4 give 12. */
        OpcUa_UInt64 uCount = (m->NoOfDimensions == 0) ? 0 : 1;
        OpcUa_Int32  i;
        uStatus = OpcUa_Good;
        /* an empty matrix may have no dimensions at all */
        if (m->NoOfDimensions < 0 || (m->NoOfDimensions > 0 && m->Dimensions == OpcUa_Null))
        {
            uStatus = OpcUa_BadEncodingError;
        }
        for (i = 0; OpcUa_IsGood(uStatus) && i < m->NoOfDimensions; i++)
        {
            if (m->Dimensions[i] < 0)
            {
                uStatus = OpcUa_BadEncodingError;
                break;
            }
            /* Cannot overflow 64 bits: the product so far is at most Int32_Max, and so is each
               dimension. A dimension of 0 makes the whole count 0. */
            uCount *= (OpcUa_UInt32)m->Dimensions[i];
            if (uCount > (OpcUa_UInt64)OpcUa_Int32_Max)
            {
                uStatus = OpcUa_BadEncodingError;
            }
        }
        /* The number of dimensions is held to the limit as well, since the dimensions are written
           as an array of their own. */
        if (OpcUa_IsGood(uStatus) && e->MaxArrayLength != 0 &&
            (uCount > e->MaxArrayLength || (OpcUa_UInt32)m->NoOfDimensions > e->MaxArrayLength))
        {
            uStatus = OpcUa_BadEncodingLimitsExceeded;
        }
        /* The dimensions come after the elements. A 3 by 4 matrix of Int32 is C6, the count 12, 48
           bytes of elements, the number of dimensions 2, then 3 and 4. */
        if (OpcUa_IsGood(uStatus)) uStatus = enc_byte(e, (OpcUa_Byte)(uType | 0xC0));
        if (OpcUa_IsGood(uStatus)) uStatus = enc_u32(e, (OpcUa_UInt32)uCount);
        if (OpcUa_IsGood(uStatus)) uStatus = w_elements(e, uType, m->Value.Array, (OpcUa_Int32)uCount);
        if (OpcUa_IsGood(uStatus)) uStatus = enc_u32(e, (OpcUa_UInt32)m->NoOfDimensions);
        if (OpcUa_IsGood(uStatus)) uStatus = w_fixed_elements(e, m->Dimensions, m->NoOfDimensions, 4);
    }
    else
    {
        uStatus = OpcUa_BadEncodingError;
    }
    e->Depth--;
    return uStatus;
}

/* Writes a mask and then the fields that are not null or zero, so a good status and unset
   timestamps cost no bytes. Neither path commits the trailing fields before all of them are in
   place. */
static OpcUa_StatusCode w_datavalue(BinaryEncoder* e, const OpcUa_DataValue* v)
{
    OpcUa_Byte       uMask = 0;
    OpcUa_Byte*      p;
    OpcUa_UInt32     n = 0;
    OpcUa_StatusCode uStatus;
    if (v == OpcUa_Null)
    {
        return enc_byte(e, 0);
    }
    if (v->Value.Datatype != OpcUaType_Null)                                      uMask |= 0x01;
    if (v->StatusCode != 0)                                                       uMask |= 0x02;
    if (v->SourceTimestamp.dwLowDateTime != 0 || v->SourceTimestamp.dwHighDateTime != 0) uMask |= 0x04;
    if (v->ServerTimestamp.dwLowDateTime != 0 || v->ServerTimestamp.dwHighDateTime != 0) uMask |= 0x08;
    if (v->SourcePicoseconds != 0)                                                uMask |= 0x10;
    if (v->ServerPicoseconds != 0)                                                uMask |= 0x20;
    /* The test against 32 keeps the type number inside the size table before it is used as an
       index. Types whose table entry is 0 take the general path. */
    if ((uMask & 0x01) && v->Value.ArrayType == OpcUa_VariantArrayType_Scalar &&
        v->Value.Datatype < 32 && g_OpcUa_Codec_FixedSize[v->Value.Datatype] != 0)
    {
        /* a fixed-size scalar value: the whole data value in one reservation */
        OpcUa_UInt32 uSize = g_OpcUa_Codec_FixedSize[v->Value.Datatype];
        /* Mask and type byte, up to 8 bytes of value, and 24 for the rest: status 4, two
           timestamps of 8 and two picosecond fields of 2. */
        ENC_RESERVE(p, 2 + 8 + 24);
        p[0] = uMask;
        p[1] = v->Value.Datatype;
        codec_st_fixed(p + 2, &v->Value.Value, uSize);
        /* Brings any non-zero stored boolean to 1, as the other boolean writers do. */
        if (v->Value.Datatype == OpcUaType_Boolean)
        {
            p[2] = p[2] ? 1 : 0;
        }
        /* From here n is the offset of the next field. A Double with only a source timestamp has
           mask 05 and ends at 2 + 8 + 8 = 18 bytes. */
        n = 2 + uSize;
    }
    else
    {
        ENC_CHECK(enc_byte(e, uMask));
        if (uMask & 0x01)
        {
            ENC_CHECK(enc_enter(e));
            uStatus = w_variant(e, &v->Value);
            /* Given back before the status is checked, because ENC_CHECK returns from the
               function. */
            e->Depth--;
            ENC_CHECK(uStatus);
        }
        /* 0x3E covers all bits but the value bit; if none is set, nothing is left to write and no
           room is reserved. */
        if ((uMask & 0x3E) == 0)
        {
            return OpcUa_Good;
        }
        /* Reserved only now, since writing the variant moves the position and may move the buffer.
           n is still 0 on this path. */
        ENC_RESERVE(p, 24);
    }
    if (uMask & 0x02)
    {
        codec_st32(p + n, v->StatusCode);
        n += 4;
    }
    if (uMask & 0x04)
    {
        codec_st64(p + n, ((OpcUa_UInt64)v->SourceTimestamp.dwHighDateTime << 32) | v->SourceTimestamp.dwLowDateTime);
        n += 8;
    }
    /* Each picosecond field directly follows its own timestamp, so bit 0x10 is handled before
       0x08. */
    if (uMask & 0x10)
    {
        codec_st16(p + n, v->SourcePicoseconds);
        n += 2;
    }
    if (uMask & 0x08)
    {
        codec_st64(p + n, ((OpcUa_UInt64)v->ServerTimestamp.dwHighDateTime << 32) | v->ServerTimestamp.dwLowDateTime);
        n += 8;
    }
    if (uMask & 0x20)
    {
        codec_st16(p + n, v->ServerPicoseconds);
        n += 2;
    }
    enc_commit(e, n);
    return OpcUa_Good;
}

/* ------------------------------------------------------------------------------------------------
   Public members */

#define ENC_GUARD(pEncoder) \
    do { if ((pEncoder) == OpcUa_Null) return OpcUa_BadInvalidArgument; \
         if (!ENC(pEncoder)->IsOpen) return OpcUa_BadInvalidState; } while (0)

/* One member per type: size mode wraps the writer in counting. */
#define ENC_MEMBER(Name, CType, Call)                                                                    \
    static OpcUa_StatusCode enc_Write##Name(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,      \
                                            const CType* pValue, OpcUa_Int32* pSize)                     \
    {                                                                                                    \
        BinaryEncoder*   e = ENC(pEncoder);                                                              \
        OpcUa_StatusCode uStatus;                                                                        \
        OpcUa_UInt64     uStart;                                                                         \
        (void)sFieldName;                                                                                \
        ENC_GUARD(pEncoder);                                                                             \
        if (pValue == OpcUa_Null) { if (pSize) *pSize = -1; return OpcUa_BadInvalidArgument; }          \
        if (pSize == OpcUa_Null) { return Call; }                                                        \
        enc_count_begin(e, &uStart);                                                                     \
        uStatus = Call;                                                                                  \
        return enc_count_end(e, uStart, uStatus, pSize);                                                 \
    }

/* Each line below defines one public member. A null pSize means write; otherwise nothing reaches
   the output and the size is stored, or -1 on failure. The field name is ignored, as the binary
   form carries no names. A null pValue is an error here, although the writers accept null for
   nested values. */
ENC_MEMBER(Boolean, OpcUa_Boolean, enc_byte(e, *pValue ? 1 : 0))
ENC_MEMBER(SByte, OpcUa_SByte, enc_byte(e, (OpcUa_Byte)*pValue))
ENC_MEMBER(Byte, OpcUa_Byte, enc_byte(e, *pValue))
ENC_MEMBER(Int16, OpcUa_Int16, enc_u16(e, (OpcUa_UInt16)*pValue))
ENC_MEMBER(UInt16, OpcUa_UInt16, enc_u16(e, *pValue))
ENC_MEMBER(Int32, OpcUa_Int32, enc_u32(e, (OpcUa_UInt32)*pValue))
ENC_MEMBER(UInt32, OpcUa_UInt32, enc_u32(e, *pValue))
ENC_MEMBER(Int64, OpcUa_Int64, enc_u64(e, (OpcUa_UInt64)*pValue))
ENC_MEMBER(UInt64, OpcUa_UInt64, enc_u64(e, *pValue))
ENC_MEMBER(Float, OpcUa_Float, enc_float(e, *pValue))
ENC_MEMBER(Double, OpcUa_Double, enc_double(e, *pValue))
ENC_MEMBER(String, OpcUa_String, w_string(e, pValue))
ENC_MEMBER(DateTime, OpcUa_DateTime, w_datetime(e, pValue))
ENC_MEMBER(Guid, OpcUa_Guid, w_guid(e, pValue))
ENC_MEMBER(ByteString, OpcUa_ByteString, w_bytestring(e, pValue))
ENC_MEMBER(XmlElement, OpcUa_XmlElement, w_bytestring(e, pValue))
ENC_MEMBER(NodeId, OpcUa_NodeId, w_nodeid(e, pValue))
ENC_MEMBER(ExpandedNodeId, OpcUa_ExpandedNodeId, w_expandednodeid(e, pValue))
ENC_MEMBER(StatusCode, OpcUa_StatusCode, enc_u32(e, *pValue))
ENC_MEMBER(QualifiedName, OpcUa_QualifiedName, w_qualifiedname(e, pValue))
ENC_MEMBER(LocalizedText, OpcUa_LocalizedText, w_localizedtext(e, pValue))
ENC_MEMBER(ExtensionObject, OpcUa_ExtensionObject, w_extensionobject(e, pValue))
ENC_MEMBER(DataValue, OpcUa_DataValue, w_datavalue(e, pValue))
ENC_MEMBER(Variant, OpcUa_Variant, w_variant(e, pValue))
ENC_MEMBER(DiagnosticInfo, OpcUa_DiagnosticInfo, w_diagnosticinfo(e, pValue))

#define ENC_ARRAY_MEMBER(Name, CType, TypeId)                                                            \
    static OpcUa_StatusCode enc_Write##Name##Array(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, \
                                                   const CType* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize) \
    {                                                                                                    \
        BinaryEncoder*   e = ENC(pEncoder);                                                              \
        OpcUa_StatusCode uStatus;                                                                        \
        OpcUa_UInt64     uStart;                                                                         \
        (void)sFieldName;                                                                                \
        ENC_GUARD(pEncoder);                                                                             \
        if (pSize == OpcUa_Null) { return w_array(e, TypeId, pArray, nCount); }                          \
        enc_count_begin(e, &uStart);                                                                     \
        uStatus = w_array(e, TypeId, pArray, nCount);                                                    \
        return enc_count_end(e, uStart, uStatus, pSize);                                                 \
    }

ENC_ARRAY_MEMBER(Boolean, OpcUa_Boolean, OpcUaType_Boolean)
ENC_ARRAY_MEMBER(SByte, OpcUa_SByte, OpcUaType_SByte)
ENC_ARRAY_MEMBER(Byte, OpcUa_Byte, OpcUaType_Byte)
ENC_ARRAY_MEMBER(Int16, OpcUa_Int16, OpcUaType_Int16)
ENC_ARRAY_MEMBER(UInt16, OpcUa_UInt16, OpcUaType_UInt16)
ENC_ARRAY_MEMBER(Int32, OpcUa_Int32, OpcUaType_Int32)
ENC_ARRAY_MEMBER(UInt32, OpcUa_UInt32, OpcUaType_UInt32)
ENC_ARRAY_MEMBER(Int64, OpcUa_Int64, OpcUaType_Int64)
ENC_ARRAY_MEMBER(UInt64, OpcUa_UInt64, OpcUaType_UInt64)
ENC_ARRAY_MEMBER(Float, OpcUa_Float, OpcUaType_Float)
ENC_ARRAY_MEMBER(Double, OpcUa_Double, OpcUaType_Double)
ENC_ARRAY_MEMBER(String, OpcUa_String, OpcUaType_String)
ENC_ARRAY_MEMBER(DateTime, OpcUa_DateTime, OpcUaType_DateTime)
ENC_ARRAY_MEMBER(Guid, OpcUa_Guid, OpcUaType_Guid)
ENC_ARRAY_MEMBER(ByteString, OpcUa_ByteString, OpcUaType_ByteString)
ENC_ARRAY_MEMBER(XmlElement, OpcUa_XmlElement, OpcUaType_XmlElement)
ENC_ARRAY_MEMBER(NodeId, OpcUa_NodeId, OpcUaType_NodeId)
ENC_ARRAY_MEMBER(ExpandedNodeId, OpcUa_ExpandedNodeId, OpcUaType_ExpandedNodeId)
ENC_ARRAY_MEMBER(StatusCode, OpcUa_StatusCode, OpcUaType_StatusCode)
ENC_ARRAY_MEMBER(QualifiedName, OpcUa_QualifiedName, OpcUaType_QualifiedName)
ENC_ARRAY_MEMBER(LocalizedText, OpcUa_LocalizedText, OpcUaType_LocalizedText)
ENC_ARRAY_MEMBER(ExtensionObject, OpcUa_ExtensionObject, OpcUaType_ExtensionObject)
ENC_ARRAY_MEMBER(DataValue, OpcUa_DataValue, OpcUaType_DataValue)
ENC_ARRAY_MEMBER(Variant, OpcUa_Variant, OpcUaType_Variant)
ENC_ARRAY_MEMBER(DiagnosticInfo, OpcUa_DiagnosticInfo, OpcUaType_DiagnosticInfo)

static OpcUa_StatusCode enc_WriteEnumerated(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int32* pValue,
                                            OpcUa_EnumeratedType* pType, OpcUa_Int32* pSize)
{
    (void)pType;
    /* An enumeration travels as a plain Int32, so its type description is not consulted and values
       outside the enumeration are not refused. */
    return enc_WriteInt32(pEncoder, sFieldName, pValue, pSize);
}

/* Same layout and array limit as an Int32 array; the type description plays no part. */
static OpcUa_StatusCode enc_WriteEnumeratedArray(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int32* pArray,
                                                 OpcUa_Int32 nCount, OpcUa_EnumeratedType* pType, OpcUa_Int32* pSize)
{
    (void)pType;
    return enc_WriteInt32Array(pEncoder, sFieldName, pArray, nCount, pSize);
}

/* Writes or measures one structure. While measuring, the type's Encode function runs in full, and
   its fields land in the scratch buffer because Out has been redirected. */
static OpcUa_StatusCode enc_WriteEncodeable(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Void* pValue,
                                            OpcUa_EncodeableType* pType, OpcUa_Int32* pSize)
{
    BinaryEncoder*   e = ENC(pEncoder);
    OpcUa_StatusCode uStatus;
    OpcUa_UInt64     uStart;
    (void)sFieldName;
    ENC_GUARD(pEncoder);
    if (pSize == OpcUa_Null)
    {
        return w_encodeable(e, pValue, pType);
    }
    enc_count_begin(e, &uStart);
    uStatus = w_encodeable(e, pValue, pType);
    return enc_count_end(e, uStart, uStatus, pSize);
}

/* Writes one ReadValueId field by field, without calling the type's Encode function. The fast path
   must give exactly the same bytes as the general calls at the end, so a change to one has to be
   made in the other. */
static OpcUa_StatusCode w_readvalueid(BinaryEncoder* e, const OpcUa_ReadValueId* v)
{
    if (v->NodeId.IdentifierType == OpcUa_IdentifierType_Numeric && v->IndexRange.strContent == OpcUa_Null &&
        v->DataEncoding.Name.strContent == OpcUa_Null)
    {
        /* the usual one (numeric node, no range, no encoding): one reservation, no call per field */
        const OpcUa_UInt32 id = v->NodeId.Identifier.Numeric;
        const OpcUa_UInt16 ns = v->NodeId.NamespaceIndex;
        OpcUa_UInt32 n;
        OpcUa_Byte*  p;
        /* The worst case of 21 bytes: node id 7, attribute 4, null range 4, namespace 2 and null
           name 4. */
        ENC_RESERVE(p, 7 + 4 + 4 + 2 + 4);
        /* The same choice of form as in w_nodeid_ex without flags, repeated here so that
           everything fits in one reservation. */
        if (ns == 0 && id <= 0xFF)
        {
            p[0] = 0x00;
            p[1] = (OpcUa_Byte)id;
            n = 2;
        }
        else if (ns <= 0xFF && id <= 0xFFFF)
        {
            p[0] = 0x01;
            p[1] = (OpcUa_Byte)ns;
            codec_st16(p + 2, (OpcUa_UInt16)id);
            n = 4;
        }
        else
        {
            p[0] = 0x02;
            codec_st16(p + 1, ns);
            codec_st32(p + 3, id);
            n = 7;
        }
        /* n is the length of the node id and the 14 bytes after it are fixed. Namespace 0 with id
           85 takes 2 + 14 = 16 bytes. */
        codec_st32(p + n, v->AttributeId);
        codec_st32(p + n + 4, 0xFFFFFFFFu);
        codec_st16(p + n + 8, v->DataEncoding.NamespaceIndex);
        codec_st32(p + n + 10, 0xFFFFFFFFu);
        enc_commit(e, n + 14);
        return OpcUa_Good;
    }
    /* Any other identifier type, an index range or a named data encoding has variable length and
       goes through the ordinary writers. */
    ENC_CHECK(w_nodeid(e, &v->NodeId));
    ENC_CHECK(enc_u32(e, v->AttributeId));
    ENC_CHECK(w_string(e, &v->IndexRange));
    return w_qualifiedname(e, &v->DataEncoding);
}

/* Writes a count and the structures one after another. The type is checked first, so a missing
   type is an error even for a null array, and all checks come before the count, so a refused array
   writes nothing. */
static OpcUa_StatusCode w_encodeable_array(BinaryEncoder* e, const OpcUa_Void* pArray, OpcUa_Int32 n, OpcUa_EncodeableType* pType)
{
    OpcUa_Int32 i;
    if (pType == OpcUa_Null || pType->Encode == OpcUa_Null)
    {
        return OpcUa_BadEncodingError;
    }
    if (n < 0)
    {
        return enc_u32(e, 0xFFFFFFFFu);
    }
    if (e->MaxArrayLength != 0 && (OpcUa_UInt32)n > e->MaxArrayLength)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    if (n > 0 && pArray == OpcUa_Null)
    {
        return OpcUa_BadEncodingError;
    }
    ENC_CHECK(enc_u32(e, (OpcUa_UInt32)n));
    /* Compared by address, so only this very type description takes the short way; a copy of it
       would still be written correctly by the loop below. */
    if (pType == &OpcUa_ReadValueId_EncodeableType)
    {
        /* the bulk of the largest requests: written here, without a member call per field */
        const OpcUa_ReadValueId* ids = (const OpcUa_ReadValueId*)pArray;
        OpcUa_StatusCode uStatus = OpcUa_Good;
        /* One level covers the whole run: the elements lie side by side, and w_encodeable too
           would hold just one level at a time for them. */
        ENC_CHECK(enc_enter(e));
        for (i = 0; i < n && OpcUa_IsGood(uStatus); i++)
        {
            uStatus = w_readvalueid(e, &ids[i]);
        }
        e->Depth--;
        return uStatus;
    }
    for (i = 0; i < n; i++)
    {
        /* The array holds the structures themselves and not pointers, so the allocation size is
           the step. The index is widened first to keep the product out of 32-bit arithmetic. */
        ENC_CHECK(w_encodeable(e, (const OpcUa_Byte*)pArray + (size_t)i * pType->AllocationSize, pType));
    }
    return OpcUa_Good;
}

/* Same pattern as enc_WriteEncodeable: a null pSize writes, anything else only measures and
   restores the output. */
static OpcUa_StatusCode enc_WriteEncodeableArray(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Void* pArray,
                                                 OpcUa_Int32 nCount, OpcUa_EncodeableType* pType, OpcUa_Int32* pSize)
{
    BinaryEncoder*   e = ENC(pEncoder);
    OpcUa_StatusCode uStatus;
    OpcUa_UInt64     uStart;
    (void)sFieldName;
    ENC_GUARD(pEncoder);
    if (pSize == OpcUa_Null)
    {
        return w_encodeable_array(e, pArray, nCount, pType);
    }
    enc_count_begin(e, &uStart);
    uStatus = w_encodeable_array(e, pArray, nCount, pType);
    return enc_count_end(e, uStart, uStatus, pSize);
}

/* Writes a whole message: the numeric id of its binary encoding, then the body, with no length
   between them. There is no size mode. */
static OpcUa_StatusCode enc_WriteMessage(OpcUa_Encoder* pEncoder, const OpcUa_Void* pMessage, OpcUa_EncodeableType* pMessageType)
{
    BinaryEncoder* e = ENC(pEncoder);
    OpcUa_NodeId   typeId;
    OpcUa_Int32    nNamespace = 0;
    ENC_GUARD(pEncoder);
    if (pMessage == OpcUa_Null || pMessageType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pMessageType->NamespaceUri != OpcUa_Null && pMessageType->NamespaceUri[0] != '\0')
    {
        nNamespace = enc_namespace_index(e, pMessageType->NamespaceUri, (OpcUa_UInt32)strlen(pMessageType->NamespaceUri));
        /* There is no fallback index as for extension objects, because a message brings no type id
           of its own. A URI missing from the table ends the call before any byte is written. */
        if (nNamespace < 0 || nNamespace > 0xFFFF)
        {
            return OpcUa_BadEncodingError;
        }
    }
    memset(&typeId, 0, sizeof(typeId));
    typeId.IdentifierType     = OpcUa_IdentifierType_Numeric;
    typeId.Identifier.Numeric = pMessageType->BinaryEncodingTypeId;
    ENC_CHECK(w_nodeid_ex(e, &typeId, (OpcUa_UInt16)nNamespace, 0));
    return w_encodeable(e, pMessage, pMessageType);
}

/* ------------------------------------------------------------------------------------------------
   Object */

static OpcUa_StatusCode enc_Open(OpcUa_Encoder* pEncoder, OpcUa_OutputStream* pOstrm, OpcUa_MessageContext* pContext, OpcUa_Handle* phEncodeContext)
{
    BinaryEncoder*         e = ENC(pEncoder);
    OpcUa_MemoryStreamOut* pState;
    if (pEncoder == OpcUa_Null || pOstrm == OpcUa_Null || pContext == OpcUa_Null || phEncodeContext == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (e->IsOpen)
    {
        return OpcUa_BadInvalidState;
    }
    if (pOstrm->Type != OpcUa_StreamType_Output)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* For a memory stream this gives access to its buffer, and the writers then append to it
       directly; null means some other kind of stream. */
    pState = OpcUa_MemoryStream_GetOutState(pOstrm);
    e->Foreign = (pState == OpcUa_Null);
    if (e->Foreign)
    {
        OpcUa_MemoryStreamOut_Init(&e->Own, 0, 0);
        pState = &e->Own;
    }
    /* Lowering the capacity sends a write beyond the limit to the slow path, where the limit is
       checked. It never drops below Position, or the unsigned room test would wrap: with limit
       1000 a capacity of 4096 becomes 1000 at position 200, but 1500 at position 1500. */
    if (pContext->MaxMessageLength != 0 && pState->Capacity > pContext->MaxMessageLength)
    {
        /* the fast paths check the capacity only */
        pState->Capacity = pContext->MaxMessageLength > pState->Position ? pContext->MaxMessageLength : pState->Position;
    }
    e->Target              = pState;
    e->Out                 = pState;
    e->Stream              = pOstrm;
    e->Context             = pContext;
    e->MaxArrayLength      = pContext->MaxArrayLength;
    e->MaxStringLength     = pContext->MaxStringLength;
    e->MaxByteStringLength = pContext->MaxByteStringLength;
    e->MaxMessageLength    = pContext->MaxMessageLength;
    e->MaxDepth            = OpcUa_Codec_MaxDepth(pContext);
    /* Reset so that a reopened encoder does not inherit levels, a size request or an error from
       its last use. */
    e->Depth               = 0;
    e->CountDepth          = 0;
    e->Error               = OpcUa_Good;
    e->IsOpen              = OpcUa_True;
    *phEncodeContext       = pEncoder;
    return OpcUa_Good;
}

/* Ends the use of the stream. For a memory stream there is nothing to copy, as the bytes are
   already in its buffer; otherwise the gathered bytes are passed on now. Closing an encoder that
   is not open does no harm, and a closed one can be opened again. */
static OpcUa_Void enc_Close(OpcUa_Encoder* pEncoder, OpcUa_Handle* phEncodeContext)
{
    BinaryEncoder* e = ENC(pEncoder);
    if (pEncoder == OpcUa_Null)
    {
        return;
    }
    if (e->IsOpen && e->Foreign)
    {
        /* The larger of the two marks is the end of the data, so the result is right whichever of
           them is ahead. */
        OpcUa_UInt32 uLength = e->Own.Length > e->Own.Position ? e->Own.Length : e->Own.Position;
        if (uLength != 0)
        {
            (void)e->Stream->Write(e->Stream, e->Own.Data, uLength);
        }
        OpcUa_MemoryStreamOut_Free(&e->Own);
    }
    /* From here the public write members return BadInvalidState, so the cleared pointers below are
       not reached through them. */
    e->IsOpen  = OpcUa_False;
    e->Out     = OpcUa_Null;
    e->Target  = OpcUa_Null;
    e->Stream  = OpcUa_Null;
    e->Context = OpcUa_Null;
    if (phEncodeContext != OpcUa_Null)
    {
        *phEncodeContext = OpcUa_Null;
    }
}

/* Closes first, so bytes still held for a foreign stream are passed on before the memory goes.
   Only for encoders from OpcUa_BinaryEncoder_Create, since the block is freed here. */
static OpcUa_Void enc_Delete(OpcUa_Encoder** ppEncoder)
{
    if (ppEncoder == OpcUa_Null || *ppEncoder == OpcUa_Null)
    {
        return;
    }
    enc_Close(*ppEncoder, OpcUa_Null);
    OpcUa_Memory_Free(*ppEncoder);
    *ppEncoder = OpcUa_Null;
}

/* The members of a fresh encoder. */
static const OpcUa_Encoder enc_members = {
    .Open = enc_Open,
    .Close = enc_Close,
    .Delete = enc_Delete,
    .WriteBoolean = enc_WriteBoolean,
    .WriteSByte = enc_WriteSByte,
    .WriteByte = enc_WriteByte,
    .WriteInt16 = enc_WriteInt16,
    .WriteUInt16 = enc_WriteUInt16,
    .WriteInt32 = enc_WriteInt32,
    .WriteUInt32 = enc_WriteUInt32,
    .WriteInt64 = enc_WriteInt64,
    .WriteUInt64 = enc_WriteUInt64,
    .WriteFloat = enc_WriteFloat,
    .WriteDouble = enc_WriteDouble,
    .WriteString = enc_WriteString,
    .WriteDateTime = enc_WriteDateTime,
    .WriteGuid = enc_WriteGuid,
    .WriteByteString = enc_WriteByteString,
    .WriteXmlElement = enc_WriteXmlElement,
    .WriteNodeId = enc_WriteNodeId,
    .WriteExpandedNodeId = enc_WriteExpandedNodeId,
    .WriteStatusCode = enc_WriteStatusCode,
    .WriteQualifiedName = enc_WriteQualifiedName,
    .WriteLocalizedText = enc_WriteLocalizedText,
    .WriteExtensionObject = enc_WriteExtensionObject,
    .WriteDataValue = enc_WriteDataValue,
    .WriteVariant = enc_WriteVariant,
    .WriteDiagnosticInfo = enc_WriteDiagnosticInfo,
    .WriteBooleanArray = enc_WriteBooleanArray,
    .WriteSByteArray = enc_WriteSByteArray,
    .WriteByteArray = enc_WriteByteArray,
    .WriteInt16Array = enc_WriteInt16Array,
    .WriteUInt16Array = enc_WriteUInt16Array,
    .WriteInt32Array = enc_WriteInt32Array,
    .WriteUInt32Array = enc_WriteUInt32Array,
    .WriteInt64Array = enc_WriteInt64Array,
    .WriteUInt64Array = enc_WriteUInt64Array,
    .WriteFloatArray = enc_WriteFloatArray,
    .WriteDoubleArray = enc_WriteDoubleArray,
    .WriteStringArray = enc_WriteStringArray,
    .WriteDateTimeArray = enc_WriteDateTimeArray,
    .WriteGuidArray = enc_WriteGuidArray,
    .WriteByteStringArray = enc_WriteByteStringArray,
    .WriteXmlElementArray = enc_WriteXmlElementArray,
    .WriteNodeIdArray = enc_WriteNodeIdArray,
    .WriteExpandedNodeIdArray = enc_WriteExpandedNodeIdArray,
    .WriteStatusCodeArray = enc_WriteStatusCodeArray,
    .WriteQualifiedNameArray = enc_WriteQualifiedNameArray,
    .WriteLocalizedTextArray = enc_WriteLocalizedTextArray,
    .WriteExtensionObjectArray = enc_WriteExtensionObjectArray,
    .WriteDataValueArray = enc_WriteDataValueArray,
    .WriteVariantArray = enc_WriteVariantArray,
    .WriteDiagnosticInfoArray = enc_WriteDiagnosticInfoArray,
    .WriteEnumerated = enc_WriteEnumerated,
    .WriteEnumeratedArray = enc_WriteEnumeratedArray,
    .WriteEncodeable = enc_WriteEncodeable,
    .WriteEncodeableArray = enc_WriteEncodeableArray,
    .WriteMessage = enc_WriteMessage,
};

/* Gives a closed encoder with its member table filled in. Handle points back at the encoder
   itself, so an initialised one must not be copied or moved to another address. */
static OpcUa_Void enc_init(BinaryEncoder* e)
{
    memset(e, 0, sizeof(*e));
    e->Pub = enc_members;
    e->Pub.Handle = e;
}

/* The caller gets a closed encoder that must be opened before use and deleted at the end. On
   failure the output pointer is null. */
OpcUa_StatusCode OpcUa_BinaryEncoder_Create(OpcUa_Encoder** ppEncoder)
{
    BinaryEncoder* e;
    OpcUa_ReturnErrorIfArgumentNull(ppEncoder);
    *ppEncoder = OpcUa_Null;
    e = (BinaryEncoder*)OpcUa_Memory_Alloc(sizeof(BinaryEncoder));
    if (e == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    enc_init(e);
    *ppEncoder = &e->Pub;
    return OpcUa_Good;
}

/* For callers that do not need the size of the returned buffer; in all else it behaves like the
   extended function. */
OpcUa_StatusCode OpcUa_BinaryEncoder_EncodeMessage(OpcUa_MessageContext* pContext, const OpcUa_Void* pMessage,
                                                   OpcUa_EncodeableType* pType, OpcUa_UInt32 uBlockSize,
                                                   OpcUa_UInt32 uMaxSize, OpcUa_Byte* pFirst, OpcUa_UInt32 uFirstSize,
                                                   OpcUa_Byte** ppData, OpcUa_UInt32* pLength)
{
    OpcUa_UInt32 uAllocated;
    return OpcUa_BinaryEncoder_EncodeMessageEx(pContext, pMessage, pType, uBlockSize, uMaxSize, pFirst, uFirstSize,
                                               ppData, pLength, &uAllocated);
}

/* Encodes one message into a buffer without a stream object or a heap-allocated encoder. On
   success the caller takes over the data, which is pFirst itself if the message fitted there, so
   the pointer must be compared before it is freed. On failure the outputs stay null and 0. */
OpcUa_StatusCode OpcUa_BinaryEncoder_EncodeMessageEx(OpcUa_MessageContext* pContext, const OpcUa_Void* pMessage,
                                                     OpcUa_EncodeableType* pType, OpcUa_UInt32 uBlockSize,
                                                     OpcUa_UInt32 uMaxSize, OpcUa_Byte* pFirst, OpcUa_UInt32 uFirstSize,
                                                     OpcUa_Byte** ppData, OpcUa_UInt32* pLength, OpcUa_UInt32* pAllocated)
{
    BinaryEncoder         e;
    OpcUa_MemoryStreamOut out;
    OpcUa_StatusCode      uStatus;
    OpcUa_ReturnErrorIfArgumentNull(pContext);
    OpcUa_ReturnErrorIfArgumentNull(ppData);
    OpcUa_ReturnErrorIfArgumentNull(pLength);
    OpcUa_ReturnErrorIfArgumentNull(pAllocated);
    *ppData  = OpcUa_Null;
    *pLength = 0;
    *pAllocated = 0;
    enc_init(&e);
    OpcUa_MemoryStreamOut_Init(&out, uBlockSize, uMaxSize);
    /* The stricter limit wins, with 0 meaning none: 0 and 65536 give 65536, while 8192 and 65536
       stay at 8192. */
    if (pContext->MaxMessageLength != 0 && (uMaxSize == 0 || uMaxSize > pContext->MaxMessageLength))
    {
        out.MaxSize = pContext->MaxMessageLength;
    }
    if (pFirst != OpcUa_Null && uFirstSize != 0)
    {
        /* the caller's buffer until the message outgrows it */
        out.Data      = pFirst;
        out.Allocated = uFirstSize;
        /* The capacity honours the limit even in a larger buffer, since the fast paths look at
           nothing else. A buffer of 8192 with limit 1000 offers 1000, while Allocated keeps the
           true size. */
        out.Capacity  = out.MaxSize != 0 && out.MaxSize < uFirstSize ? out.MaxSize : uFirstSize;
        /* Marks the buffer as belonging to the caller and not to the stream. */
        out.Owned     = OpcUa_False;
    }
    /* Sets by hand what enc_Open would set. Foreign stays false from enc_init, so nothing has to
       be flushed and the encoder needs no close. */
    e.Target              = &out;
    e.Out                 = &out;
    e.Context             = pContext;
    e.MaxArrayLength      = pContext->MaxArrayLength;
    e.MaxStringLength     = pContext->MaxStringLength;
    e.MaxByteStringLength = pContext->MaxByteStringLength;
    e.MaxMessageLength    = pContext->MaxMessageLength;
    e.MaxDepth            = OpcUa_Codec_MaxDepth(pContext);
    e.Error               = OpcUa_Good;
    /* Without this the guard in enc_WriteMessage would refuse the call. */
    e.IsOpen              = OpcUa_True;
    uStatus = enc_WriteMessage(&e.Pub, pMessage, pType);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_MemoryStreamOut_Free(&out);
        return uStatus;
    }
    *pLength = out.Length > out.Position ? out.Length : out.Position;
    /* An empty result is a success with null data, so the caller has nothing to free. */
    if (*pLength == 0)
    {
        OpcUa_MemoryStreamOut_Free(&out);
        return OpcUa_Good;
    }
    *ppData     = out.Data;
    *pAllocated = out.Allocated;
    return OpcUa_Good;
}

/* Calls through the member table, so it works for any encoder that fills it in. A null encoder or
   a missing member is ignored. */
OpcUa_Void OpcUa_Encoder_Close(OpcUa_Encoder* pEncoder, OpcUa_Handle* phEncodeContext)
{
    if (pEncoder != OpcUa_Null && pEncoder->Close != OpcUa_Null)
    {
        pEncoder->Close(pEncoder, phEncodeContext);
    }
}

/* The encoder's own Delete decides how its memory is released and is handed the caller's pointer,
   which enc_Delete sets to null, so a second call does nothing. */
OpcUa_Void OpcUa_Encoder_Delete(OpcUa_Encoder** ppEncoder)
{
    if (ppEncoder != OpcUa_Null && *ppEncoder != OpcUa_Null && (*ppEncoder)->Delete != OpcUa_Null)
    {
        (*ppEncoder)->Delete(ppEncoder);
    }
}
