/* OPC UA binary encoding of the built-in value records over chains of buffers. */
#include <embeddedstack/ua_codec.h>
#include <embeddedstack/ua_dict.h>
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_platform.h>

#include <string.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the codec stores values in host order and needs a little-endian host"
#endif

/* Positional initialiser: the numbers follow the member order of struct ua_decoding_limits, so
   reordering that struct silently changes the limits. */
const struct ua_decoding_limits ua_limits = {10, 1000, 65535, 1000};

/* ================= encoder ================= */

void ua_encoder_init(ua_encoder* e) { memset(e, 0, sizeof *e); }

/* Starts encoding in an existing buffer. Since max_buffers becomes 0, growing past the attached
   chain ends with UA_EBADENCODERLIMIT unless the caller sets the limits afterwards.
   ua_encoder_clear will free the attached chain. */
void ua_encoder_attach(ua_encoder* e, ua_buffer* b)
{
    memset(e, 0, sizeof *e);
    e->first = e->cur = b;
}

void ua_encoder_clear(ua_encoder* e)
{
    if (e->first != NULL) ua_buffer_free(e->first);
    memset(e, 0, sizeof *e);
}

/* Moves to the next buffer, reusing one that is already linked and allocating otherwise. The
   limits apply to allocation only. On failure cur stays where it was. */
int ua_encoder_newbuffer(ua_encoder* e)
{
    if (e->cur != NULL) {
        /* written counts payload, so the reserved head of the buffer being left is taken off. */
        uint32_t used = e->cur->pos > e->head_reserve ? e->cur->pos - e->head_reserve : 0;
        e->written += used;
        if (e->cur->next != NULL) {
            e->cur = e->cur->next;
            return 0;
        }
    }
    if (e->num_buffers >= e->max_buffers) {
        ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_ENCODER, "ua_encoder_newbuffer: maximum number of buffers reached: %u\n",
                 e->num_buffers);
        return UA_EBADENCODERLIMIT;
    }
    /* Compares the bytes of the finished buffers, and only at the moment another buffer is needed. */
    if (e->written > e->max_bytes) {
        ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_ENCODER, "ua_encoder_newbuffer: exceeded maximum bytes to be written: %u\n",
                 e->written);
        return UA_EBADENCODERLIMIT;
    }
    ua_buffer* b = ua_buffer_alloc(e->conn_handle);
    if (b == NULL) return UA_EBADNOBUFFER;
    e->num_buffers++;
    /* Keeps space at both ends for headers and trailers. With a 1024-byte buffer, a head of 24 and
       a tail of 16, writing starts at 24 and stops at 1008, which leaves 984 bytes. */
    b->pos = e->head_reserve;
    b->len = b->len > e->tail_reserve ? b->len - e->tail_reserve : 0;
    /* If the reserves eat the whole buffer, it ends up with no room, and the writers report
       UA_EBADENCODINGERROR instead of running past the end. */
    if (b->pos > b->len) b->pos = b->len;
    if (e->cur != NULL) e->cur->next = b;
    else e->first = b;
    e->cur = b;
    return 0;
}

/* Bytes that can be written without changing buffers; 0 also for a NULL or overfull buffer, so the
   unsigned subtraction cannot wrap. */
static uint32_t room(const ua_buffer* b) { return b != NULL && b->pos < b->len ? b->len - b->pos : 0; }

/* A value of n <= 8 bytes; may be split over the current and the next buffer. */
static int enc_fixed(ua_encoder* e, const void* src, uint32_t n)
{
    const uint8_t* p = (const uint8_t*)src;
    if (room(e->cur) == 0) {
        int r = ua_encoder_newbuffer(e);
        if (r != 0) return r;
    }
    ua_buffer* b = e->cur;
    uint32_t have = room(b);
    if (have >= n) {
        memcpy(b->data + b->pos, p, n);
        b->pos += n;
        return 0;
    }
    /* A fresh buffer without room means the reserves leave no payload space. */
    if (have == 0) return UA_EBADENCODINGERROR;
    /* Splits the value: with 3 bytes left, a UInt32 puts 3 bytes here and its last byte at the
       start of the next buffer. */
    memcpy(b->data + b->pos, p, have);
    b->pos += have;
    int r = ua_encoder_newbuffer(e);
    if (r != 0) return r;
    b = e->cur;
    if (room(b) < n - have) return UA_EBADENCODINGERROR;
    memcpy(b->data + b->pos, p + have, n - have);
    b->pos += n - have;
    return 0;
}

/* Copies a run of any length, filling one buffer after another. On an error the bytes copied so
   far stay in the chain; nothing is rolled back. */
int ua_encoder_write(ua_encoder* e, const void* bytes, uint32_t count)
{
    const uint8_t* p = (const uint8_t*)bytes;
    while (count > 0) {
        if (room(e->cur) == 0) {
            int r = ua_encoder_newbuffer(e);
            if (r != 0) return r;
            /* Without this test a buffer with no payload space would let the loop allocate again
               and again. */
            if (room(e->cur) == 0) return UA_EBADENCODINGERROR;
        }
        uint32_t n = room(e->cur);
        if (n > count) n = count;
        memcpy(e->cur->data + e->cur->pos, p, n);
        e->cur->pos += n;
        p += n;
        count -= n;
    }
    return 0;
}

/* Zero padding within the current buffer. It does not move to another one, and it writes nothing
   when the run does not fit. */
int ua_encoder_pad(ua_encoder* e, uint32_t count)
{
    if (count == 0) return 0;
    if (room(e->cur) < count) return UA_EBADNOSPACE;
    memset(e->cur->data + e->cur->pos, 0, count);
    e->cur->pos += count;
    return 0;
}

/* Payload offset from the start of the message, with the reserved head left out. If 984 bytes are
   finished, the head is 24 and pos is 34, the result is 984 + 34 - 24 = 994. */
uint32_t ua_encoder_position(const ua_encoder* e)
{
    if (e->cur == NULL) return 0;
    uint32_t p = e->cur->pos + e->written;
    return p > e->head_reserve ? p - e->head_reserve : 0;
}

uint32_t ua_encoder_buffer_position(const ua_encoder* e) { return e->cur != NULL ? e->cur->pos : 0; }

/* The fast writers check neither for a current buffer nor for room. The caller must have made sure
   that the full width fits in the current buffer, because they do not split values. */
void ua_encode_byte_fast(ua_encoder* e, uint8_t v) { e->cur->data[e->cur->pos++] = v; }
void ua_encode_uint16_fast(ua_encoder* e, uint16_t v)
{
    memcpy(e->cur->data + e->cur->pos, &v, 2);
    e->cur->pos += 2;
}
void ua_encode_uint32_fast(ua_encoder* e, uint32_t v)
{
    memcpy(e->cur->data + e->cur->pos, &v, 4);
    e->cur->pos += 4;
}
void ua_encode_uint64_fast(ua_encoder* e, uint64_t v)
{
    memcpy(e->cur->data + e->cur->pos, &v, 8);
    e->cur->pos += 8;
}

/* ================= decoder ================= */

void ua_decoder_init(ua_decoder* d) { memset(d, 0, sizeof *d); }

/* The decoder takes over the chain: ua_decoder_clear frees it unless ua_decoder_detach has taken
   it back first. */
void ua_decoder_attach(ua_decoder* d, ua_buffer* b)
{
    memset(d, 0, sizeof *d);
    d->first = d->cur = b;
}

void ua_decoder_clear(ua_decoder* d)
{
    if (d->first != NULL) ua_buffer_free(d->first);
    memset(d, 0, sizeof *d);
}

/* Hands the chain back to the caller. The read positions inside the buffers remain as the decoder
   left them. */
ua_buffer* ua_decoder_detach(ua_decoder* d)
{
    ua_buffer* b = d->first;
    d->first = d->cur = NULL;
    return b;
}

/* Returns the unread bytes of the current buffer, not of the whole chain. It has a side effect: a
   used-up buffer is left for the next one and its position is added to consumed. */
uint32_t ua_decoder_remaining(ua_decoder* d)
{
    while (d->cur != NULL) {
        if (d->cur->pos < d->cur->len) return d->cur->len - d->cur->pos;
        /* The last buffer stays current even when it is used up, so that ua_decoder_position still
           has something to count from. */
        if (d->cur->next == NULL) return 0;
        d->consumed += d->cur->pos;
        d->cur = d->cur->next;
    }
    return 0;
}

/* Reads across buffer borders. A NULL target skips the bytes. If the chain runs out, the bytes
   before the end are already consumed, so a failed read cannot simply be repeated. */
int ua_decoder_read(ua_decoder* d, void* bytes, uint32_t count)
{
    uint8_t* p = (uint8_t*)bytes;
    while (count > 0) {
        uint32_t n = ua_decoder_remaining(d);
        if (n == 0) return UA_EBADDECODINGERROR;
        if (n > count) n = count;
        if (p != NULL) {
            memcpy(p, d->cur->data + d->cur->pos, n);
            p += n;
        }
        d->cur->pos += n;
        count -= n;
    }
    return 0;
}

/* Offset from the start of the chain: consumed covers the buffers already left, pos the current
   one. Differences of two positions therefore work across buffers. */
uint32_t ua_decoder_position(const ua_decoder* d) { return d->cur != NULL ? d->cur->pos + d->consumed : 0; }

int ua_decoder_skip_uint16(ua_decoder* d) { return ua_decoder_read(d, NULL, 2); }

/* Like the fast writers, these need a current buffer with the full width unread in it; they
   neither check nor cross into the next buffer. */
uint16_t ua_decode_uint16_fast(ua_decoder* d)
{
    uint16_t v;
    memcpy(&v, d->cur->data + d->cur->pos, 2);
    d->cur->pos += 2;
    return v;
}
uint32_t ua_decode_uint32_fast(ua_decoder* d)
{
    uint32_t v;
    memcpy(&v, d->cur->data + d->cur->pos, 4);
    d->cur->pos += 4;
    return v;
}

/* Takes the short way when the value lies whole in the current buffer, and leaves split values and
   errors to ua_decoder_read. */
static int dec_fixed(ua_decoder* d, void* out, uint32_t n)
{
    ua_buffer* b = d->cur;
    if (b != NULL && b->pos < b->len && b->len - b->pos >= n) {
        memcpy(out, b->data + b->pos, n);
        b->pos += n;
        return 0;
    }
    return ua_decoder_read(d, out, n);
}

/* Bounds recursion through nested values. A successful call must be paired with depth-- by the
   caller; a failed one has not counted and must not be. fn may be NULL to suppress the trace. */
static int depth_enter(ua_decoder* d, const char* fn)
{
    if (d->depth >= ua_limits.max_depth) {
        if (fn != NULL) ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: configured call depth reached\n", fn);
        return UA_EBADCALLDEPTH;
    }
    d->depth++;
    return 0;
}

/* ================= scalars ================= */

int ua_encode_boolean(ua_encoder* e, const uint8_t* v) { return enc_fixed(e, v, 1); }
int ua_encode_byte(ua_encoder* e, const uint8_t* v) { return enc_fixed(e, v, 1); }
int ua_encode_uint16(ua_encoder* e, const uint16_t* v) { return enc_fixed(e, v, 2); }
int ua_encode_uint32(ua_encoder* e, const uint32_t* v) { return enc_fixed(e, v, 4); }
int ua_encode_uint64(ua_encoder* e, const uint64_t* v) { return enc_fixed(e, v, 8); }
int ua_encode_float(ua_encoder* e, const float* v) { return enc_fixed(e, v, 4); }
int ua_encode_double(ua_encoder* e, const double* v) { return enc_fixed(e, v, 8); }
int ua_encode_datetime(ua_encoder* e, const int64_t* v) { return enc_fixed(e, v, 8); }
int ua_encode_statuscode(ua_encoder* e, const uint32_t* v) { return enc_fixed(e, v, 4); }

int ua_decode_boolean(ua_decoder* d, uint8_t* v)
{
    int r = dec_fixed(d, v, 1);
    /* A non-zero byte becomes 1, so decoded booleans can be compared as plain bytes. */
    if (r == 0) *v = *v != 0;
    return r;
}
int ua_decode_byte(ua_decoder* d, uint8_t* v) { return dec_fixed(d, v, 1); }
int ua_decode_uint16(ua_decoder* d, uint16_t* v) { return dec_fixed(d, v, 2); }
int ua_decode_uint32(ua_decoder* d, uint32_t* v) { return dec_fixed(d, v, 4); }
int ua_decode_uint64(ua_decoder* d, uint64_t* v) { return dec_fixed(d, v, 8); }
int ua_decode_float(ua_decoder* d, float* v) { return dec_fixed(d, v, 4); }
int ua_decode_double(ua_decoder* d, double* v) { return dec_fixed(d, v, 8); }
int ua_decode_datetime(ua_decoder* d, int64_t* v) { return dec_fixed(d, v, 8); }
int ua_decode_statuscode(ua_decoder* d, uint32_t* v) { return dec_fixed(d, v, 4); }

static int enc_i32(ua_encoder* e, int32_t v) { return enc_fixed(e, &v, 4); }
static int dec_i32(ua_decoder* d, int32_t* v) { return dec_fixed(d, v, 4); }

int ua_encode_string(ua_encoder* e, const ua_string* v)
{
    /* A null string is length -1 without content; an empty one is length 0. */
    if (v->data == NULL) return enc_i32(e, -1);
    uint32_t len = ua_string_length(v);
    int r = enc_i32(e, (int32_t)len);
    return r != 0 ? r : ua_encoder_write(e, v->data, len);
}

/* On success the string owns a heap copy with a terminator. On failure it stays null, so the
   caller has nothing to release. */
int ua_decode_string(ua_decoder* d, ua_string* v)
{
    int32_t len;
    ua_string_init(v);
    int r = dec_i32(d, &len);
    if (r != 0) return r;
    /* -1 is the one negative length with a meaning. */
    if (len < -1) return UA_EBADDECODINGERROR;
    if (len > ua_limits.max_string) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: string length exceeds configured limit: %i\n",
                 "ua_decode_string", len);
        return UA_EBADLIMITEXCEEDED;
    }
    if (len == -1) return 0;
    /* The extra byte holds the terminator. Length 0 also allocates, which gives an empty string a
       non-NULL pointer and keeps it apart from a null one. */
    char* p = (char*)mem_heap_alloc((size_t)len + 1);
    if (p == NULL) return UA_EBADNOMEM;
    r = ua_decoder_read(d, p, (uint32_t)len);
    if (r != 0) {
        mem_heap_free(p);
        return r;
    }
    /* The terminator is not counted in the length, and the content itself may contain zero bytes. */
    p[len] = '\0';
    v->data = p;
    v->len_flags = (uint32_t)len | UA_STRING_OWNER;
    return 0;
}

int ua_encode_bytestring(ua_encoder* e, const ua_bytestring* v)
{
    /* A positive length without data cannot be written, so it is sent as null. */
    int32_t len = v->data == NULL && v->length > 0 ? -1 : v->length;
    int r = enc_i32(e, len);
    return r != 0 || len <= 0 ? r : ua_encoder_write(e, v->data, (uint32_t)len);
}
int ua_encode_xmlelement(ua_encoder* e, const ua_bytestring* v) { return ua_encode_bytestring(e, v); }

/* Unlike strings, an empty value gets no allocation: null and empty both have data NULL and differ
   in length, -1 against 0. */
int ua_decode_bytestring(ua_decoder* d, ua_bytestring* v)
{
    int32_t len;
    v->data = NULL;
    v->length = 0;
    int r = dec_i32(d, &len);
    if (r != 0) return r;
    if (len < -1) return UA_EBADDECODINGERROR;
    if (len > ua_limits.max_bytestring) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: bytestring length exceeds configured limit: %i\n",
                 "ua_decode_bytestring", len);
        return UA_EBADLIMITEXCEEDED;
    }
    v->length = len;
    if (len <= 0) return 0;
    uint8_t* p = (uint8_t*)mem_heap_alloc((size_t)len);
    if (p == NULL) {
        /* Puts the record back to empty, so that it does not claim bytes it does not have. */
        v->length = 0;
        return UA_EBADNOMEM;
    }
    r = ua_decoder_read(d, p, (uint32_t)len);
    if (r != 0) {
        mem_heap_free(p);
        v->length = 0;
        return r;
    }
    v->data = p;
    return 0;
}
int ua_decode_xmlelement(ua_decoder* d, ua_bytestring* v) { return ua_decode_bytestring(d, v); }

int ua_encode_guid(ua_encoder* e, const ua_guid* v)
{
    /* Assembled field by field, so the wire form does not depend on how the struct is laid out.
       The first three fields are little-endian, data4 goes out byte by byte. */
    uint8_t b[16];
    memcpy(b, &v->data1, 4);
    memcpy(b + 4, &v->data2, 2);
    memcpy(b + 6, &v->data3, 2);
    memcpy(b + 8, v->data4, 8);
    return ua_encoder_write(e, b, 16);
}

int ua_decode_guid(ua_decoder* d, ua_guid* v)
{
    uint8_t b[16];
    int r = ua_decoder_read(d, b, 16);
    if (r != 0) return r;
    memcpy(&v->data1, b, 4);
    memcpy(&v->data2, b + 4, 2);
    memcpy(&v->data3, b + 6, 2);
    memcpy(v->data4, b + 8, 8);
    return 0;
}

/* ================= NodeId ================= */

int ua_encode_nodeid_ex(ua_encoder* e, const ua_nodeid* v, uint8_t extra)
{
    /* Room for the longest numeric form: one form byte, two of namespace and four of identifier. */
    uint8_t b[7];
    int r;
    switch (v->identifier_type) {
    case UA_IDTYPE_NUMERIC: {
        /* Picks the shortest form that can hold the id. Namespace 0 with id 85 takes 2 bytes: 00
           55. */
        uint32_t id = v->identifier.numeric;
        if (v->nsindex == 0 && id <= 255) {
            b[0] = (uint8_t)(0x00 | extra);
            b[1] = (uint8_t)id;
            return ua_encoder_write(e, b, 2);
        }
        /* Four-byte form: namespace 1 with id 1000 becomes 01 01 E8 03. */
        if (v->nsindex <= 255 && id <= 65535) {
            b[0] = (uint8_t)(0x01 | extra);
            b[1] = (uint8_t)v->nsindex;
            uint16_t s = (uint16_t)id;
            memcpy(b + 2, &s, 2);
            return ua_encoder_write(e, b, 4);
        }
        /* Full form for everything larger: namespace 300 with id 70000 becomes 02 2C 01 70 11 01
           00. */
        b[0] = (uint8_t)(0x02 | extra);
        memcpy(b + 1, &v->nsindex, 2);
        memcpy(b + 3, &id, 4);
        return ua_encoder_write(e, b, 7);
    }
    case UA_IDTYPE_STRING:
    case UA_IDTYPE_GUID:
    case UA_IDTYPE_OPAQUE:
        /* extra carries the ExpandedNodeId flags in the high bits, so it must leave the form
           number in the low three bits untouched. */
        b[0] = (uint8_t)((v->identifier_type == UA_IDTYPE_STRING ? 0x03 : v->identifier_type == UA_IDTYPE_GUID ? 0x04 : 0x05) |
                         extra);
        memcpy(b + 1, &v->nsindex, 2);
        r = ua_encoder_write(e, b, 3);
        if (r != 0) return r;
        if (v->identifier_type == UA_IDTYPE_STRING) {
            /* A missing record is still encoded as a valid id: a null string here, a Guid of zeros
               or a null ByteString below. */
            ua_string null_string = {0, NULL};
            return ua_encode_string(e, v->identifier.string != NULL ? v->identifier.string : &null_string);
        }
        if (v->identifier_type == UA_IDTYPE_GUID) {
            static const ua_guid zero;
            return ua_encode_guid(e, v->identifier.guid != NULL ? v->identifier.guid : &zero);
        }
        {
            ua_bytestring null_bytes = {-1, NULL};
            return ua_encode_bytestring(e, v->identifier.opaque != NULL ? v->identifier.opaque : &null_bytes);
        }
    default: return UA_EBADENCODINGERROR;
    }
}

int ua_encode_nodeid(ua_encoder* e, const ua_nodeid* v) { return ua_encode_nodeid_ex(e, v, 0); }

/* Decodes the id and reports the raw first byte, whose flag bits ua_decode_expandednodeid needs.
   The record is zeroed first and filled only on success, so on failure it owns nothing. */
int ua_decode_nodeid_ex(ua_decoder* d, ua_nodeid* v, uint8_t* encoding_byte)
{
    uint8_t eb;
    memset(v, 0, sizeof *v);
    int r = dec_fixed(d, &eb, 1);
    if (r != 0) return r;
    /* Handed out before the form is checked, because ua_decode_nodeid judges this byte even after
       a failure. */
    if (encoding_byte != NULL) *encoding_byte = eb;
    switch (eb & 0x07) {
    case 0x00: {
        uint8_t id;
        r = dec_fixed(d, &id, 1);
        if (r == 0) ua_nodeid_set_numeric(v, 0, id);
        return r;
    }
    case 0x01: {
        uint8_t ns;
        uint16_t id;
        r = dec_fixed(d, &ns, 1);
        if (r == 0) r = dec_fixed(d, &id, 2);
        if (r == 0) ua_nodeid_set_numeric(v, ns, id);
        return r;
    }
    case 0x02: {
        uint16_t ns;
        uint32_t id;
        r = dec_fixed(d, &ns, 2);
        if (r == 0) r = dec_fixed(d, &id, 4);
        if (r == 0) ua_nodeid_set_numeric(v, ns, id);
        return r;
    }
    case 0x03:
    case 0x04:
    case 0x05: {
        uint16_t ns;
        r = dec_fixed(d, &ns, 2);
        if (r != 0) return r;
        int form = eb & 0x07;
        size_t size = form == 0x03 ? sizeof(ua_string) : form == 0x04 ? sizeof(ua_guid) : sizeof(ua_bytestring);
        void* rec = mem_heap_alloc(size);
        if (rec == NULL) return UA_EBADNOMEM;
        if (form == 0x03) r = ua_decode_string(d, (ua_string*)rec);
        else if (form == 0x04) r = ua_decode_guid(d, (ua_guid*)rec);
        else r = ua_decode_bytestring(d, (ua_bytestring*)rec);
        /* The string and ByteString decoders keep no memory when they fail, so freeing the record
           is enough. */
        if (r != 0) {
            mem_heap_free(rec);
            return r;
        }
        v->nsindex = ns;
        v->identifier_type = form == 0x03 ? UA_IDTYPE_STRING : form == 0x04 ? UA_IDTYPE_GUID : UA_IDTYPE_OPAQUE;
        /* Stored through one pointer member for the three forms; identifier_type tells which
           record it really is. */
        v->identifier.string = (ua_string*)rec;
        return 0;
    }
    default: return UA_EBAD;
    }
}

int ua_decode_nodeid(ua_decoder* d, ua_nodeid* v)
{
    uint8_t eb = 0;
    int r = ua_decode_nodeid_ex(d, v, &eb);
    /* A plain NodeId has no flag bits, so a byte such as 0x81 is an error here, though the same
       byte is valid for an ExpandedNodeId. The id decoded up to this point is released. */
    if (eb > 0x05) {
        ua_nodeid_clear(v);
        return UA_EBADDECODINGERROR;
    }
    return r;
}

int ua_encode_expandednodeid(ua_encoder* e, const ua_expandednodeid* v)
{
    /* The flags must be known before the id is written, since they travel in its first byte: 0x80
       for the namespace URI, 0x40 for the server index. The optional fields then follow in that
       order. */
    uint8_t extra = 0;
    if (v->nsuri.data != NULL && ua_string_length(&v->nsuri) > 0) extra |= 0x80;
    if (v->serverindex != 0) extra |= 0x40;
    int r = ua_encode_nodeid_ex(e, &v->id, extra);
    if (r == 0 && (extra & 0x80)) r = ua_encode_string(e, &v->nsuri);
    if (r == 0 && (extra & 0x40)) r = ua_encode_uint32(e, &v->serverindex);
    return r;
}

int ua_decode_expandednodeid(ua_decoder* d, ua_expandednodeid* v)
{
    uint8_t eb = 0;
    memset(v, 0, sizeof *v);
    int r = ua_decode_nodeid_ex(d, &v->id, &eb);
    if (r != 0) return r;
    if (eb & 0x80) r = ua_decode_string(d, &v->nsuri);
    if (r == 0 && (eb & 0x40)) r = ua_decode_uint32(d, &v->serverindex);
    /* The id may already own a record when a later field fails, so the whole value is cleared. */
    if (r != 0) ua_expandednodeid_clear(v);
    return r;
}

/* ================= names and texts ================= */

int ua_encode_qualifiedname(ua_encoder* e, const ua_qualifiedname* v)
{
    int r = ua_encode_uint16(e, &v->nsindex);
    return r != 0 ? r : ua_encode_string(e, &v->name);
}

int ua_decode_qualifiedname(ua_decoder* d, ua_qualifiedname* v)
{
    memset(v, 0, sizeof *v);
    int r = ua_decode_uint16(d, &v->nsindex);
    if (r == 0) r = ua_decode_string(d, &v->name);
    /* The name is the last field and cleans up after itself, so the namespace index is the one
       thing left to reset. */
    if (r != 0) v->nsindex = 0;
    return r;
}

int ua_encode_localizedtext(ua_encoder* e, const ua_localizedtext* v)
{
    /* Bit 0x01 announces the locale and 0x02 the text. Null and empty parts are both left out, so
       a text with neither is the single byte 00. */
    uint8_t mask = 0;
    if (v->locale.data != NULL && ua_string_length(&v->locale) > 0) mask |= 0x01;
    if (v->text.data != NULL && ua_string_length(&v->text) > 0) mask |= 0x02;
    int r = ua_encode_byte(e, &mask);
    if (r == 0 && (mask & 0x01)) r = ua_encode_string(e, &v->locale);
    if (r == 0 && (mask & 0x02)) r = ua_encode_string(e, &v->text);
    return r;
}

int ua_decode_localizedtext(ua_decoder* d, ua_localizedtext* v)
{
    uint8_t mask;
    memset(v, 0, sizeof *v);
    int r = ua_decode_byte(d, &mask);
    if (r == 0 && (mask & 0x01)) {
        r = ua_decode_string(d, &v->locale);
        /* An empty part is turned into a null one, which matches the encoder: it leaves out both,
           and the difference would be lost on the next encoding. */
        if (r == 0 && ua_string_length(&v->locale) == 0) ua_string_clear(&v->locale);
    }
    if (r == 0 && (mask & 0x02)) {
        r = ua_decode_string(d, &v->text);
        if (r == 0 && ua_string_length(&v->text) == 0) ua_string_clear(&v->text);
    }
    if (r != 0) ua_localizedtext_clear(v);
    return r;
}

/* ================= values by type code ================= */

static int enc_value(ua_encoder* e, uint8_t code, const void* p)
{
    /* Signed and unsigned types of one width share an encoder because the bytes are copied
       unchanged. p must point at the record itself, also for types that a Variant stores by
       reference. */
    switch (code) {
    case UA_VT_BOOLEAN: return ua_encode_boolean(e, (const uint8_t*)p);
    case UA_VT_SBYTE:
    case UA_VT_BYTE: return ua_encode_byte(e, (const uint8_t*)p);
    case UA_VT_INT16:
    case UA_VT_UINT16: return ua_encode_uint16(e, (const uint16_t*)p);
    case UA_VT_INT32:
    case UA_VT_UINT32: return ua_encode_uint32(e, (const uint32_t*)p);
    case UA_VT_INT64:
    case UA_VT_UINT64: return ua_encode_uint64(e, (const uint64_t*)p);
    case UA_VT_FLOAT: return ua_encode_float(e, (const float*)p);
    case UA_VT_DOUBLE: return ua_encode_double(e, (const double*)p);
    case UA_VT_STRING: return ua_encode_string(e, (const ua_string*)p);
    case UA_VT_DATETIME: return ua_encode_datetime(e, (const int64_t*)p);
    case UA_VT_GUID: return ua_encode_guid(e, (const ua_guid*)p);
    case UA_VT_BYTESTRING:
    case UA_VT_XMLELEMENT: return ua_encode_bytestring(e, (const ua_bytestring*)p);
    case UA_VT_NODEID: return ua_encode_nodeid(e, (const ua_nodeid*)p);
    case UA_VT_EXPANDEDNODEID: return ua_encode_expandednodeid(e, (const ua_expandednodeid*)p);
    case UA_VT_STATUSCODE: return ua_encode_statuscode(e, (const uint32_t*)p);
    case UA_VT_QUALIFIEDNAME: return ua_encode_qualifiedname(e, (const ua_qualifiedname*)p);
    case UA_VT_LOCALIZEDTEXT: return ua_encode_localizedtext(e, (const ua_localizedtext*)p);
    case UA_VT_EXTENSIONOBJECT: return ua_encode_extensionobject(e, (const ua_extensionobject*)p);
    case UA_VT_DATAVALUE: return ua_encode_datavalue(e, (const ua_datavalue*)p);
    case UA_VT_VARIANT: return ua_encode_variant(e, (const ua_variant*)p);
    case UA_VT_DIAGNOSTICINFO: return ua_encode_diagnosticinfo(e, (const ua_diagnosticinfo*)p);
    default: return UA_EBADENCODINGERROR;
    }
}

/* Counterpart of enc_value. p must point at storage large enough for the type; on success the
   caller owns what the record refers to. */
static int dec_value(ua_decoder* d, uint8_t code, void* p)
{
    switch (code) {
    case UA_VT_BOOLEAN: return ua_decode_boolean(d, (uint8_t*)p);
    case UA_VT_SBYTE:
    case UA_VT_BYTE: return ua_decode_byte(d, (uint8_t*)p);
    case UA_VT_INT16:
    case UA_VT_UINT16: return ua_decode_uint16(d, (uint16_t*)p);
    case UA_VT_INT32:
    case UA_VT_UINT32: return ua_decode_uint32(d, (uint32_t*)p);
    case UA_VT_INT64:
    case UA_VT_UINT64: return ua_decode_uint64(d, (uint64_t*)p);
    case UA_VT_FLOAT: return ua_decode_float(d, (float*)p);
    case UA_VT_DOUBLE: return ua_decode_double(d, (double*)p);
    case UA_VT_STRING: return ua_decode_string(d, (ua_string*)p);
    case UA_VT_DATETIME: return ua_decode_datetime(d, (int64_t*)p);
    case UA_VT_GUID: return ua_decode_guid(d, (ua_guid*)p);
    case UA_VT_BYTESTRING:
    case UA_VT_XMLELEMENT: return ua_decode_bytestring(d, (ua_bytestring*)p);
    case UA_VT_NODEID: return ua_decode_nodeid(d, (ua_nodeid*)p);
    case UA_VT_EXPANDEDNODEID: return ua_decode_expandednodeid(d, (ua_expandednodeid*)p);
    case UA_VT_STATUSCODE: return ua_decode_statuscode(d, (uint32_t*)p);
    case UA_VT_QUALIFIEDNAME: return ua_decode_qualifiedname(d, (ua_qualifiedname*)p);
    case UA_VT_LOCALIZEDTEXT: return ua_decode_localizedtext(d, (ua_localizedtext*)p);
    case UA_VT_EXTENSIONOBJECT: return ua_decode_extensionobject(d, (ua_extensionobject*)p);
    case UA_VT_DATAVALUE: return ua_decode_datavalue(d, (ua_datavalue*)p);
    case UA_VT_VARIANT: return ua_decode_variant(d, (ua_variant*)p);
    case UA_VT_DIAGNOSTICINFO: return ua_decode_diagnosticinfo(d, (ua_diagnosticinfo*)p);
    default: return UA_EBADDECODINGERROR;
    }
}

/* ================= Variant ================= */

int ua_encode_variant_array(ua_encoder* e, uint8_t type, const ua_variant_array* a)
{
    /* The length comes first, and a null or empty array ends there. */
    int r = enc_i32(e, a->len);
    if (r != 0 || a->len <= 0) return r;
    uint8_t code = type & UA_VARIANT_TYPEMASK;
    /* Null elements have no content, so the length is the complete encoding. */
    if (code == 0) return 0;
    /* DiagnosticInfo and the local pre-encoded marker cannot be array elements. A nested Variant
       can, unlike in the scalar case. */
    if (code >= UA_VT_DIAGNOSTICINFO) return UA_EBADENCODINGERROR;
    if (a->data == NULL) return UA_EBADENCODINGERROR;
    size_t size = ua_builtin_info_get(code)->size;
    for (int32_t i = 0; i < a->len; ++i) {
        r = enc_value(e, code, (const char*)a->data + (size_t)i * size);
        if (r != 0) return r;
    }
    return 0;
}

/* Writes the encoding byte and then the scalar, array or matrix it announces. Errors found later,
   such as a NULL reference, leave the type byte in the output, so the caller must drop the message
   on failure. */
int ua_encode_variant(ua_encoder* e, const ua_variant* v)
{
    uint8_t type = v->type;
    uint8_t code = type & UA_VARIANT_TYPEMASK;
    uint8_t kind = type & UA_VARIANT_MATRIX;
    /* The stored bytes must already begin with their encoding byte, as none is added here. */
    if (code == UA_VT_PREENCODED && kind == 0)
        return ua_encoder_write(e, v->value.string.data, ua_string_length(&v->value.string));
    if (kind == UA_VARIANT_DIMENSIONS) return UA_EBADENCODINGERROR;
    if (kind == UA_VARIANT_MATRIX && (v->value.matrix.array == NULL || v->value.matrix.dims == NULL))
        return UA_EBADENCODINGERROR;
    int r = ua_encode_byte(e, &type);
    if (r != 0) return r;
    if (kind == UA_VARIANT_ARRAY) return ua_encode_variant_array(e, type, &v->value.array);
    if (kind == UA_VARIANT_MATRIX) {
        /* A matrix is a flat array followed by its dimensions. A 2 by 3 Int32 matrix has the type
           byte C6, the length 6, six values, the count 2 and the lengths 2 and 3, in all 1 + 4 +
           24 + 4 + 8 = 41 bytes. */
        r = ua_encode_variant_array(e, type, v->value.matrix.array);
        const int32_t* dims = v->value.matrix.dims;
        if (r == 0) r = enc_i32(e, dims[0]);
        for (int32_t i = 1; r == 0 && i <= dims[0]; ++i) r = enc_i32(e, dims[i]);
        return r;
    }
    if (code == 0) return 0;
    /* A Variant directly inside a Variant is refused; it has to be wrapped in an array. */
    if (code >= UA_VT_VARIANT) return UA_EBADINVALIDARGUMENT;
    const ua_builtin_info* bi = ua_builtin_info_get(code);
    if (bi->by_reference) {
        if (v->value.ptr == NULL) return UA_EBADENCODINGERROR;
        return enc_value(e, code, v->value.ptr);
    }
    /* The members of the union share one address, so this works for each type stored in place. */
    return enc_value(e, code, &v->value);
}

/* Decodes length and elements into one block. On failure the array is left empty with no memory
   attached. */
int ua_decode_variant_array(ua_decoder* d, uint8_t type, ua_variant_array* a)
{
    static const char* fn = "ua_decode_variant_array";
    int32_t len;
    a->len = 0;
    a->data = NULL;
    int r = dec_i32(d, &len);
    if (r != 0) return r;
    if (len < -1) return UA_EBADDECODINGERROR;
    /* Keeps null and empty apart in len; data is NULL in both cases. */
    if (len == 0 || len == -1) {
        a->len = len;
        return 0;
    }
    if (len > ua_limits.max_array) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: array length exceeds configured limit: %i\n", fn, len);
        return UA_EBADLIMITEXCEEDED;
    }
    uint8_t code = type & UA_VARIANT_TYPEMASK;
    if (code >= UA_VT_DIAGNOSTICINFO) return UA_EBADDECODINGERROR;
    /* Mirror of the encoder: null elements are just counted. */
    if (code == 0) {
        a->len = len;
        return 0;
    }
    /* These types can contain Variants again, so they count as a nesting level; the other types do
       not. */
    int nested = code == UA_VT_EXTENSIONOBJECT || code == UA_VT_DATAVALUE || code == UA_VT_VARIANT;
    if (nested) {
        /* NULL keeps the depth trace quiet for DataValue arrays. */
        r = depth_enter(d, code == UA_VT_DATAVALUE ? NULL : fn);
        if (r != 0) return r;
    }
    size_t size = ua_builtin_info_get(code)->size;
    /* Zeroed memory gives each element a defined state before its decoder runs. */
    char* block = (char*)mem_heap_calloc((size_t)len, size);
    if (block == NULL) r = UA_EBADNOMEM;
    for (int32_t i = 0; r == 0 && i < len; ++i) {
        r = dec_value(d, code, block + (size_t)i * size);
        if (r != 0) {
            /* Clears the elements before the failed one. The failed element itself is left to its
               own decoder, which keeps nothing on error. */
            const ua_builtin_info* bi = ua_builtin_info_get(code);
            if (bi->clear != NULL)
                for (int32_t j = 0; j < i; ++j) bi->clear(block + (size_t)j * size);
        }
    }
    /* Runs on success and on failure alike, so that the depth is back at its old value for
       whatever is decoded next. */
    if (nested) d->depth--;
    if (r != 0) {
        mem_heap_free(block);
        return r;
    }
    a->len = len;
    a->data = block;
    return 0;
}

/* Expects v zeroed with the type byte set, as ua_decode_variant prepares it. On failure the type
   is reset to 0, so the value reads as null. */
static int decode_variant_scalar(ua_decoder* d, ua_variant* v)
{
    uint8_t code = v->type & UA_VARIANT_TYPEMASK;
    /* Refuses a Variant or DiagnosticInfo as a scalar, the same rule that ua_encode_variant
       applies. */
    if (code > UA_VT_DATAVALUE) {
        v->type = 0;
        return UA_EBADDECODINGERROR;
    }
    if (code == 0) return 0;
    const ua_builtin_info* bi = ua_builtin_info_get(code);
    int r;
    /* Small types are decoded straight into the union. */
    if (!bi->by_reference) {
        r = dec_value(d, code, &v->value);
        if (r != 0) v->type = 0;
        return r;
    }
    /* By-reference types that can nest again take a depth level; without it a chain of wrapped
       values could recurse without bound. */
    int nested = code == UA_VT_EXTENSIONOBJECT || code == UA_VT_DATAVALUE;
    if (nested) {
        r = depth_enter(d, code == UA_VT_EXTENSIONOBJECT ? "ua_decode_variant_scalar" : NULL);
        if (r != 0) {
            v->type = 0;
            return r;
        }
    }
    void* rec = mem_heap_calloc(1, bi->size);
    if (rec == NULL) r = UA_EBADNOMEM;
    else r = dec_value(d, code, rec);
    if (nested) d->depth--;
    if (r != 0) {
        /* The reference is dropped together with the block, so that no pointer to freed memory
           stays in the Variant. */
        mem_heap_free(rec);
        v->type = 0;
        v->value.ptr = NULL;
        return r;
    }
    v->value.ptr = rec;
    return 0;
}

int ua_decode_variant(ua_decoder* d, ua_variant* v)
{
    memset(v, 0, sizeof *v);
    uint8_t type;
    int r = ua_decode_byte(d, &type);
    if (r != 0) return r;
    v->type = type;
    uint8_t kind = type & UA_VARIANT_MATRIX;
    /* Dimensions without an array describe nothing. */
    if (kind == UA_VARIANT_DIMENSIONS) {
        v->type = 0;
        return UA_EBADDECODINGERROR;
    }
    if (kind == 0) return decode_variant_scalar(d, v);
    if (kind == UA_VARIANT_ARRAY) {
        /* The array decoder has already released its elements when it fails, so resetting the type
           is sufficient. */
        r = ua_decode_variant_array(d, type, &v->value.array);
        if (r != 0) v->type = 0;
        return r;
    }
    /* matrix */
    ua_variant_array* arr = (ua_variant_array*)mem_heap_calloc(1, sizeof *arr);
    if (arr == NULL) {
        v->type = 0;
        return UA_EBADNOMEM;
    }
    r = ua_decode_variant_array(d, type, arr);
    if (r != 0) {
        mem_heap_free(arr);
        v->type = 0;
        return r;
    }
    /* From here on the Variant owns the array, and later errors go through ua_variant_clear
       instead of freeing by hand. */
    v->value.matrix.array = arr;
    int32_t n;
    r = dec_i32(d, &n);
    /* an empty matrix may come without dimensions */
    if (r == 0 && (n < 0 || n > 1000)) r = UA_EBADDECODINGERROR;
    if (r == 0) {
        /* One extra entry, because dims[0] holds the count. */
        int32_t* dims = (int32_t*)mem_heap_alloc(((size_t)n + 1) * 4);
        if (dims == NULL) r = UA_EBADNOMEM;
        else {
            dims[0] = n;
            /* Attached before the lengths are read, so the clear at the end can find the block if
               one of them is bad. */
            v->value.matrix.dims = dims;
            /* A matrix without dimensions counts as 0 elements, which then has to match an empty
               or null array. */
            uint64_t product = n == 0 ? 0 : 1;
            for (int32_t i = 1; r == 0 && i <= n; ++i) {
                r = dec_i32(d, &dims[i]);
                if (r == 0 && dims[i] < 0) r = UA_EBADDECODINGERROR;
                if (r == 0) {
                    /* The product is checked after each factor. It is at most 1000 before the next
                       multiplication, and 1000 * 2147483647 fits easily in 64 bits, so it cannot
                       wrap. The check also means that lengths such as 2000 and 0 are refused
                       although the matrix would be empty. */
                    product *= (uint64_t)dims[i];
                    if (product > 1000) r = UA_EBADDECODINGERROR;
                }
            }
            /* A null array has len -1 and is counted as 0. Lengths 2 and 3 need exactly 6
               elements. */
            int64_t count = arr->len > 0 ? arr->len : 0;
            if (r == 0 && product != (uint64_t)count) r = UA_EBADDECODINGERROR;
        }
    }
    if (r != 0) ua_variant_clear(v);
    return r;
}

/* ================= DataValue ================= */

int ua_encode_datavalue(ua_encoder* e, const ua_datavalue* v)
{
    /* The mask announces the fields that follow. Null values, status 0 and timestamps of 0 are
       left out, so an empty DataValue is the single byte 00 and decodes back to the same zeros. */
    uint8_t mask = 0;
    if (v->value.type != 0) mask |= 0x01;
    if (v->status != 0) mask |= 0x02;
    if (v->source_timestamp != 0) mask |= 0x04;
    if (v->server_timestamp != 0) mask |= 0x08;
    int r = ua_encode_byte(e, &mask);
    if (r == 0 && (mask & 0x01)) r = ua_encode_variant(e, &v->value);
    if (r == 0 && (mask & 0x02)) r = ua_encode_statuscode(e, &v->status);
    /* The source timestamp precedes the server one on the wire, the reverse of their order in the
       struct. */
    if (r == 0 && (mask & 0x04)) r = ua_encode_datetime(e, &v->source_timestamp);
    if (r == 0 && (mask & 0x08)) r = ua_encode_datetime(e, &v->server_timestamp);
    return r;
}

int ua_decode_datavalue(ua_decoder* d, ua_datavalue* v)
{
    uint8_t mask;
    memset(v, 0, sizeof *v);
    int r = ua_decode_byte(d, &mask);
    if (r != 0) return r;
    if (mask & 0x01) {
        /* A DataValue holds a Variant, which may hold a DataValue again, so each step down takes a
           level. */
        r = depth_enter(d, "ua_decode_datavalue");
        if (r != 0) return r;
        r = ua_decode_variant(d, &v->value);
        d->depth--;
        /* Nothing besides the Variant has been decoded yet, and that cleans up after itself. */
        if (r != 0) return r;
    }
    if (r == 0 && (mask & 0x02)) r = ua_decode_statuscode(d, &v->status);
    if (r == 0 && (mask & 0x04)) r = ua_decode_datetime(d, &v->source_timestamp);
    /* Bits 0x10 and 0x20 announce 16-bit picoseconds after their timestamp. The record has no
       field for them, but the bytes must be consumed to reach the next field. */
    if (r == 0 && (mask & 0x10)) r = ua_decoder_skip_uint16(d);
    if (r == 0 && (mask & 0x08)) r = ua_decode_datetime(d, &v->server_timestamp);
    if (r == 0 && (mask & 0x20)) r = ua_decoder_skip_uint16(d);
    if (r != 0) ua_datavalue_clear(v);
    return r;
}

/* ================= ExtensionObject ================= */

/* Int32 length placeholder, the structure, then the length written over the placeholder. */
static int encode_encodeableobject(ua_encoder* e, const ua_dict_structure* desc, const void* obj)
{
    /* The four placeholder bytes can fall into different buffers, so buffer and offset are
       remembered for each one. */
    ua_buffer* where[4];
    uint32_t at[4];
    for (int i = 0; i < 4; ++i) {
        uint8_t ff = 0xFF;
        int r = enc_fixed(e, &ff, 1);
        if (r != 0) return r;
        where[i] = e->cur;
        /* Taken after the write, since writing the byte may have moved on to a new buffer; the
           byte just written lies one before pos. */
        at[i] = e->cur->pos - 1;
    }
    /* Positions count payload across buffers, so the difference below is the size of the structure
       even if it spans several of them. */
    uint32_t start = ua_encoder_position(e);
    int r = ua_dict_encode_structure(e, desc, obj);
    if (r != 0) return r;
    uint32_t len = ua_encoder_position(e) - start;
    /* Least significant byte first: a body of 300 bytes (0x12C) gives 2C 01 00 00. */
    for (int i = 0; i < 4; ++i) where[i]->data[at[i]] = (uint8_t)(len >> (8 * i));
    return 0;
}

/* Writes the encoding id, a body byte (0 for no body, 1 for binary) and then the body. Which
   fields are read depends on body_kind. */
int ua_encode_extensionobject(ua_encoder* e, const ua_extensionobject* v)
{
    uint8_t eb;
    int r;
    switch (v->body_kind) {
    case UA_EXTOBJ_DECODED: {
        const ua_dict_structure* desc = ua_dict_find_structure(v->ns_index, v->struct_index);
        if (desc == NULL) return UA_EBADNOTFOUND;
        if (v->body.obj == NULL) return UA_EBADENCODINGERROR;
        /* The id is taken from the dictionary entry, so v->encoding_id is not used for a decoded
           body. A numeric id owns no memory, and the local needs no clear. */
        ua_nodeid tid;
        ua_nodeid_init(&tid);
        ua_nodeid_set_numeric(&tid, v->ns_index, desc->encoding_id);
        eb = 0x01;
        r = ua_encode_nodeid(e, &tid);
        if (r == 0) r = ua_encode_byte(e, &eb);
        if (r == 0) r = encode_encodeableobject(e, desc, v->body.obj);
        return r;
    }
    case UA_EXTOBJ_BINARY:
        eb = 0x01;
        r = ua_encode_nodeid(e, &v->encoding_id);
        if (r == 0) r = ua_encode_byte(e, &eb);
        /* An undecoded body is passed on unchanged with its own length prefix, so structures
           without a description survive a decode and encode. */
        if (r == 0) r = ua_encode_bytestring(e, &v->body.bytes);
        return r;
    case UA_EXTOBJ_NONE:
        eb = 0x00;
        r = ua_encode_nodeid(e, &v->encoding_id);
        if (r == 0) r = ua_encode_byte(e, &eb);
        return r;
    case UA_EXTOBJ_XML: return UA_EBADNOTSUPPORTED;
    default: return UA_EBADENCODINGERROR;
    }
}

/* Reads the id and looks it up. A structure that the dictionary knows is decoded into an object; a
   binary body of another type is kept as raw bytes. */
int ua_decode_extensionobject(ua_decoder* d, ua_extensionobject* v)
{
    memset(v, 0, sizeof *v);
    int r = ua_decode_nodeid(d, &v->encoding_id);
    if (r != 0) return r;
    uint8_t eb;
    r = ua_decode_byte(d, &eb);
    const ua_dict_structure* desc = NULL;
    /* A null id names no structure, so the lookup and its warning are skipped. */
    if (r == 0 && !ua_nodeid_is_null(&v->encoding_id)) {
        uint32_t index = 0;
        desc = ua_dict_find_encodeable(&v->encoding_id, &index);
        if (desc != NULL) {
            /* type_id, struct_index and ns_index are filled in for known structures only; the last
               two let ua_encode_extensionobject find the description again. */
            ua_nodeid_set_numeric(&v->type_id, v->encoding_id.nsindex, desc->type_id);
            v->struct_index = index;
            v->ns_index = v->encoding_id.nsindex;
        } else {
            ua_trace(UA_TRACE_LEVEL_WARNING, UA_MOD_BASE,
                     "ua_decode_extensionobject: could not find properties for nodeid from namespace: %u\n",
                     (unsigned)v->encoding_id.nsindex);
            if (ua_trace_level_enabled(UA_TRACE_LEVEL_DEBUG)) {
                ua_string text;
                if (ua_nodeid_to_string(&v->encoding_id, &text) == 0) {
                    ua_trace(UA_TRACE_LEVEL_DEBUG, UA_MOD_BASE,
                             "ua_decode_extensionobject: could not find properties for nodeid: %s\n", text.data);
                }
                ua_string_clear(&text);
            }
        }
    }
    /* Body byte: 0 no body, 1 binary, 2 XML. Larger values are malformed, whereas XML is valid but
       not supported, hence the two error codes. */
    if (r == 0) {
        if (eb == 0x00) {
            v->body_kind = UA_EXTOBJ_NONE;
        } else if (eb == 0x02) {
            r = UA_EBADNOTSUPPORTED;
        } else if (eb > 0x02) {
            r = UA_EBADDECODINGERROR;
        } else if (desc != NULL) {
            static const char* fn = "ua_decode_encodeableobject";
            int32_t len;
            r = dec_i32(d, &len);
            /* A null body is not accepted for a known structure, since there would be no object to
               fill. */
            if (r == 0 && len < 0) {
                ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER, "%s: invalid extensionobject length: %i\n", fn, len);
                r = UA_EBADDECODINGERROR;
            }
            if (r == 0) {
                void* obj = mem_heap_calloc(1, desc->size);
                if (obj == NULL) r = UA_EBADNOMEM;
                else {
                    /* Remembered to measure how many bytes the structure really takes, which is
                       then compared with the length that was sent. */
                    uint32_t start = ua_decoder_position(d);
                    r = ua_dict_decode_structure(d, desc, obj);
                    if (r != 0) {
                        mem_heap_free(obj);
                    } else {
                        uint32_t used = ua_decoder_position(d) - start;
                        v->body.obj = obj;
                        v->body_kind = UA_EXTOBJ_DECODED;
                        /* The sent length does not fail the decode. A 0 draws a warning and
                           another mismatch an error trace, and the object is kept in both cases. */
                        if (len == 0)
                            ua_trace(UA_TRACE_LEVEL_WARNING, UA_MOD_ENCODER,
                                     "%s: extensionobject has encoded length 0, actual length=%u\n", fn, used);
                        else if ((uint32_t)len != used)
                            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_ENCODER,
                                     "%s: extensionobject length is incorrect, encoded length=%i, actual length=%u\n", fn,
                                     len, used);
                        /* A body longer than its structure (a newer peer's): what follows starts
                         * after the sent length. */
                        if ((uint32_t)len > used && ua_decoder_remaining(d) >= (uint32_t)len - used)
                            ua_decoder_read(d, NULL, (uint32_t)len - used);
                    }
                }
            }
        } else {
            /* The length prefix of an unknown body doubles as a ByteString length, so the
               ByteString decoder and its limit apply here. */
            r = ua_decode_bytestring(d, &v->body.bytes);
            if (r == 0) v->body_kind = UA_EXTOBJ_BINARY;
        }
    }
    if (r != 0) ua_extensionobject_clear(v);
    return r;
}

/* ================= DiagnosticInfo ================= */

int ua_encode_diagnosticinfo(ua_encoder* e, const ua_diagnosticinfo* v)
{
    /* The mask of the record is written as it stands, so it must agree with the fields that are
       filled in. */
    int r = ua_encode_byte(e, &v->mask);
    if (r == 0 && (v->mask & 0x01)) r = enc_i32(e, v->symbolic_id);
    if (r == 0 && (v->mask & 0x02)) r = enc_i32(e, v->namespace_uri);
    /* Wire order differs from bit order here: the locale (0x08) goes before the localized text
       (0x04). The decoder follows the same order, and changing one side alone would swap the two
       numbers. */
    if (r == 0 && (v->mask & 0x08)) r = enc_i32(e, v->locale);
    if (r == 0 && (v->mask & 0x04)) r = enc_i32(e, v->localized_text);
    if (r == 0 && (v->mask & 0x10)) r = ua_encode_string(e, &v->additional_info);
    if (r == 0 && (v->mask & 0x20)) r = ua_encode_statuscode(e, &v->inner_status);
    /* A mask that announces an inner record without one present is an error, because the reader
       would expect more bytes. */
    if (r == 0 && (v->mask & 0x40)) r = v->inner != NULL ? ua_encode_diagnosticinfo(e, v->inner) : UA_EBADENCODINGERROR;
    return r;
}

int ua_decode_diagnosticinfo(ua_decoder* d, ua_diagnosticinfo* v)
{
    uint8_t mask;
    memset(v, 0, sizeof *v);
    /* Borrowed from the decoder, and inner records get the same pointer because they are decoded
       with the same decoder. */
    v->string_table = d->string_table;
    int r = ua_decode_byte(d, &mask);
    if (r == 0 && (mask & 0x01)) r = dec_i32(d, &v->symbolic_id);
    if (r == 0 && (mask & 0x02)) r = dec_i32(d, &v->namespace_uri);
    if (r == 0 && (mask & 0x08)) r = dec_i32(d, &v->locale);
    if (r == 0 && (mask & 0x04)) r = dec_i32(d, &v->localized_text);
    if (r == 0 && (mask & 0x10)) r = ua_decode_string(d, &v->additional_info);
    if (r == 0 && (mask & 0x20)) r = ua_decode_statuscode(d, &v->inner_status);
    if (r == 0 && (mask & 0x40)) {
        /* Inner records nest through recursion, so each takes a level and gives it back below. */
        r = depth_enter(d, "ua_decode_diagnosticinfo");
        if (r == 0) {
            ua_diagnosticinfo* in = (ua_diagnosticinfo*)mem_heap_calloc(1, sizeof *in);
            if (in == NULL) r = UA_EBADNOMEM;
            else {
                r = ua_decode_diagnosticinfo(d, in);
                /* The recursive call has cleared its own content on failure, which leaves just the
                   block to free. */
                if (r != 0) mem_heap_free(in);
                else v->inner = in;
            }
            d->depth--;
        }
    }
    if (r != 0) {
        ua_diagnosticinfo_clear(v);
        return r;
    }
    /* Stored last, so the mask is set only on a record whose announced fields have all been
       decoded. */
    v->mask = mask;
    return 0;
}

/* ================= namespace-0 codec table ================= */

/* Built-in type code behind a namespace-0 type index; enumerations and option sets use the
 * unsigned integer of their width. */
static uint8_t ns0_code(const ua_dict_codec* entry)
{
    /* Index and type code agree up to 21. After that the order differs: index 22 is a Variant, 23
       a DataValue, 24 an ExtensionObject and 25 a DiagnosticInfo. */
    static const uint8_t builtin[26] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                        UA_VT_VARIANT, UA_VT_DATAVALUE, UA_VT_EXTENSIONOBJECT, UA_VT_DIAGNOSTICINFO};
    /* The type is recognised by the position of the entry, so entry must point into ua_ns0_codecs
       itself; a copy of an entry would give a meaningless index. */
    ptrdiff_t index = entry - ua_ns0_codecs;
    if (index < 26) return builtin[index];
    /* The codec table and ua_dict_ns0_table.types must keep the same order, as one index is used
       for both. */
    switch (ua_dict_ns0_table.types[index].size) {
    case 1: return UA_VT_BYTE;
    case 2: return UA_VT_UINT16;
    default: return UA_VT_UINT32;
    }
}

/* Adapter from a dictionary codec entry to enc_value. A NULL value encodes the default of the
   type, which is a record of zeros. */
static int ns0_encode(ua_encoder* e, const void* value, const ua_dict_codec* entry)
{
    uint8_t code = ns0_code(entry);
    if (value == NULL) {
        /* 64 bytes, exactly the size of an ExtensionObject or DiagnosticInfo record on a common
           64-bit ABI. The assertion stops the build if one of them grows. A zeroed string has data
           NULL and is therefore sent as null, a zeroed ByteString as empty. */
        static const uint64_t zero[8]; /* large enough for every record */
        _Static_assert(sizeof(zero) >= sizeof(ua_extensionobject) && sizeof(zero) >= sizeof(ua_diagnosticinfo) &&
                           sizeof(zero) >= sizeof(ua_datavalue),
                       "default value buffer");
        value = zero;
    }
    return enc_value(e, code, value);
}

/* Counterpart of ns0_encode. A NULL value means the field is to be skipped: the wire format has no
   general length to jump over, so the value is decoded and thrown away. */
static int ns0_decode(ua_decoder* d, void* value, const ua_dict_codec* entry)
{
    uint8_t code = ns0_code(entry);
    if (value != NULL) return dec_value(d, code, value);
    /* Temporary record of the same size as the default record above. After a successful decode it
       may own heap memory, which must be cleared before it goes out of scope. */
    uint64_t scratch[8] = {0};
    int r = dec_value(d, code, scratch);
    const ua_builtin_info* bi = ua_builtin_info_get(code);
    if (r == 0 && bi != NULL && bi->clear != NULL) bi->clear(scratch);
    if (r == 0 && code == UA_VT_DIAGNOSTICINFO) ua_diagnosticinfo_clear((ua_diagnosticinfo*)scratch);
    return r;
}

/* One table entry; C10 repeats it ten times. The same two functions serve each type because they
   work out the type from the entry's position. */
#define C2 {ns0_encode, ns0_decode}
#define C10 C2, C2, C2, C2, C2, C2, C2, C2, C2, C2
/* Entry 0 has no functions. Nine single entries fill 1 to 9 and six groups of ten fill 10 to 69,
   which makes 70 in total. */
const ua_dict_codec ua_ns0_codecs[UA_DICT_NS0_SIMPLE_TYPES] = {
    {NULL, NULL}, C2, C2, C2, C2, C2, C2, C2, C2, C2, /* 0..9 */
    C10, C10, C10, C10, C10, C10 /* 10..69 */
};
