/* Raw field encoding: every field in a fixed number of bytes. */
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_platform.h>
#include <embeddedstack/ua_raw.h>

#include <string.h>

/* Encodes and decodes fields so that the space a field takes follows from its metadata (type,
   maximum string length, first array dimension) and not from its value. pubsub_raw_value_size
   gives the width of one value, 0 marking a type with no raw form, and the array paths scale it by
   the dimension. The encoders write the value and fill the rest with padding; pubsub_decode_raw
   reads the value and steps over that padding. Scalars and one-dimensional arrays are handled,
   matrices are refused. A string counts 4 bytes of length plus its maximum: a limit of 10 gives
   14. */
uint64_t pubsub_raw_value_size(uint8_t bt, uint32_t maxlen)
{
    switch (bt) {
    case UA_VT_BOOLEAN:
    case UA_VT_SBYTE:
    case UA_VT_BYTE: return 1;
    case UA_VT_INT16:
    case UA_VT_UINT16: return 2;
    case UA_VT_INT32:
    case UA_VT_UINT32:
    case UA_VT_FLOAT:
    case UA_VT_STATUSCODE: return 4;
    case UA_VT_INT64:
    case UA_VT_UINT64:
    case UA_VT_DOUBLE:
    case UA_VT_DATETIME: return 8;
    case UA_VT_GUID: return 16;
    case UA_VT_STRING:
    case UA_VT_BYTESTRING: return 4 + (uint64_t)maxlen;
    default: return 0;
    }
}

/* One value of code at p (a record, not a Variant value area for Guids). */
static int raw_encode_value(ua_encoder* e, uint8_t code, const void* p, uint32_t maxlen)
{
    switch (code) {
    case UA_VT_BOOLEAN:
    case UA_VT_SBYTE:
    case UA_VT_BYTE: return ua_encode_byte(e, (const uint8_t*)p);
    case UA_VT_INT16:
    case UA_VT_UINT16: return ua_encode_uint16(e, (const uint16_t*)p);
    case UA_VT_INT32:
    case UA_VT_UINT32:
    case UA_VT_STATUSCODE: return ua_encode_uint32(e, (const uint32_t*)p);
    case UA_VT_FLOAT: return ua_encode_float(e, (const float*)p);
    case UA_VT_INT64:
    case UA_VT_UINT64:
    case UA_VT_DATETIME: return ua_encode_uint64(e, (const uint64_t*)p);
    case UA_VT_DOUBLE: return ua_encode_double(e, (const double*)p);
    case UA_VT_GUID: {
        /* Static storage makes this an all-zero Guid, which stands in when a Guid Variant carries
           a null pointer. */
        static const ua_guid zero;
        return ua_encode_guid(e, p != NULL ? (const ua_guid*)p : &zero);
    }
    case UA_VT_STRING: {
        const ua_string* s = (const ua_string*)p;
        uint32_t len = ua_string_length(s);
        /* The limit is tested before anything is written, so an oversized string adds no bytes,
           and the subtraction below cannot wrap. */
        if (len > maxlen) return UA_EBADINVALIDARGUMENT;
        int r = ua_encode_string(e, s);
        /* The length prefix holds the real length and the padding fills up to maxlen. With maxlen
           10 and a 3-byte string that is 4 + 3 + 7 = 14 bytes, the width pubsub_raw_value_size
           reports. */
        return r != 0 ? r : ua_encoder_pad(e, maxlen - len);
    }
    case UA_VT_BYTESTRING: {
        const ua_bytestring* b = (const ua_bytestring*)p;
        uint32_t len = (uint32_t)ua_bytestring_length(b);
        if (len > maxlen) return UA_EBADINVALIDARGUMENT;
        int r = ua_encode_bytestring(e, b);
        return r != 0 ? r : ua_encoder_pad(e, maxlen - len);
    }
    default: return UA_EBADINVALIDARGUMENT;
    }
}

/* Bridges the Variant's storage to raw_encode_value, which wants the address of the record itself.
   A Guid is held through a pointer, so that pointer is passed on; the other types sit inside the
   value union, so the union's address serves. */
int pubsub_encode_raw_scalar(ua_encoder* e, const ua_variant* v, uint32_t maxlen)
{
    uint8_t code = v->type & UA_VARIANT_TYPEMASK;
    if (code == UA_VT_GUID) return raw_encode_value(e, code, v->value.ptr, maxlen);
    return raw_encode_value(e, code, &v->value, maxlen);
}

/* Writes a 4-byte element count, the elements, then padding for the unused slots. UInt16 with
   dims[0] = 5 and three elements gives 4 + 6 + 4 = 14 bytes, the same as with five elements. Of
   dims, the first entry alone is used. */
int pubsub_encode_raw_array(ua_encoder* e, uint8_t type, const ua_variant_array* a, const uint32_t* dims,
                            int32_t num_dims, uint32_t maxlen)
{
    uint8_t code = type & UA_VARIANT_TYPEMASK;
    uint64_t bpv = pubsub_raw_value_size(code, maxlen);
    if (bpv == 0 || dims == NULL || num_dims < 1) return UA_EBADINVALIDARGUMENT;
    /* The size test above lets strings with maxlen 0 through, because their width is still 4, so
       they need a test of their own. */
    if ((code == UA_VT_STRING || code == UA_VT_BYTESTRING) && maxlen == 0) return UA_EBADINVALIDARGUMENT;
    int32_t len = a->len;
    /* A negative length, such as the -1 of a null array, passes here: it is written as it stands
       and each slot becomes padding. Testing the sign first keeps the cast from turning -1 into a
       huge count. */
    if (len > 0 && (uint32_t)len > dims[0]) return UA_EBADINVALIDARGUMENT;
    int r = ua_encode_uint32(e, (const uint32_t*)&len);
    if (r != 0) return r;
    int32_t n = len > 0 ? len : 0;
    /* The count has been written by now, so an error from here on leaves part of the field in the
       encoder. */
    if (n > 0 && a->data == NULL) return UA_EBADINVALIDARGUMENT;
    /* This is the size of the record in memory, used to step through data. It is not bpv, the
       encoded width: a string record has a fixed size whatever maxlen is. */
    size_t size = ua_builtin_info_get(code)->size;
    for (int32_t i = 0; i < n; ++i) {
        r = raw_encode_value(e, code, (const char*)a->data + (size_t)i * size, maxlen);
        if (r != 0) return r;
    }
    /* n cannot exceed dims[0] after the check above, so the difference does not wrap. The product
       needs 64 bits: 70000 empty slots of strings with maxlen 65536 come to 70000 * 65540 =
       4587800000 bytes, more than the 32-bit padding call can take. */
    uint64_t pad = ((uint64_t)dims[0] - (uint64_t)n) * bpv;
    if (pad > UINT32_MAX) return UA_EBADNOSPACE;
    return ua_encoder_pad(e, (uint32_t)pad);
}

/* Picks the encoding from the Variant's array and dimension bits, then checks the value's shape
   against the field's metadata. UA_VARIANT_MATRIX serves as the mask for both bits as well as the
   value when both are set. */
int pubsub_encode_raw(ua_encoder* e, const ua_variant* v, const ua_fieldmetadata* md)
{
    static const char* fn = "pubsub_encode_raw";
    uint8_t kind = v->type & UA_VARIANT_MATRIX;
    if (kind == UA_VARIANT_ARRAY) {
        if (md->no_of_array_dimensions < 1 || md->array_dimensions == NULL) return UA_EBADINVALIDARGUMENT;
        if (v->value.array.len > 0 && (uint32_t)v->value.array.len > md->array_dimensions[0]) return UA_EBADINVALIDARGUMENT;
        return pubsub_encode_raw_array(e, v->type, &v->value.array, md->array_dimensions, md->no_of_array_dimensions,
                                       md->max_string_length);
    }
    if (kind == UA_VARIANT_MATRIX) {
        /* dims[0] holds the rank and the extents follow from index 1, whereas array_dimensions
           starts at index 0. A 3 by 4 matrix is {2, 3, 4} here and fits metadata of {3, 4}; hence
           the i - 1 in the loop. */
        const int32_t* dims = v->value.matrix.dims;
        int32_t n = dims != NULL ? dims[0] : 0;
        int32_t expected = md->no_of_array_dimensions > 0 ? md->no_of_array_dimensions : 0;
        if (n != expected) {
            ua_trace(UA_TRACE_LEVEL_WARNING, UA_MOD_PUBSUB, "%s - matrix of rank %d does not match expected rank %d\n", fn, n,
                     expected);
            return UA_EBADINVALIDARGUMENT;
        }
        if (expected == 0 || md->array_dimensions == NULL) return UA_EBADNOTSUPPORTED;
        for (int32_t i = 1; i <= n; ++i) {
            if (dims[i] < 0) {
                ua_trace(UA_TRACE_LEVEL_WARNING, UA_MOD_PUBSUB, "%s - matrix dimension %d not expected\n", fn, dims[i]);
                return UA_EBADINVALIDARGUMENT;
            }
            if ((uint32_t)dims[i] > md->array_dimensions[i - 1]) {
                ua_trace(UA_TRACE_LEVEL_WARNING, UA_MOD_PUBSUB,
                         "%s - matrix dimension %d does not match expected dimension %u\n", fn, dims[i],
                         md->array_dimensions[i - 1]);
                return UA_EBADINVALIDARGUMENT;
            }
        }
        /* Even a matrix that matches its metadata ends here. The checks before it decide which
           error the caller sees: a bad shape or an unsupported kind. */
        return UA_EBADNOTSUPPORTED;
    }
    /* The dimension bit without the array bit is not a valid Variant. */
    if (kind == UA_VARIANT_DIMENSIONS) return UA_EBADINVALIDSTATE;
    return pubsub_encode_raw_scalar(e, v, md->max_string_length);
}

/* Writes a filler for a field that has no value, as wide as a real one, so the fields after it
   keep their offsets. value_rank picks the form: -1 is a scalar, 1 an array, and from 2 up a
   matrix, which is refused. */
int pubsub_encode_raw_default(ua_encoder* e, const ua_fieldmetadata* md)
{
    static const char* fn = "pubsub_encode_raw_default";
    if (md->value_rank == -1) {
        if (md->built_in_type == UA_VT_GUID) {
            static const uint8_t zero[16];
            return ua_encoder_write(e, zero, 16);
        }
        /* a zero value of the field's type, local to this call */
        ua_variant zero;
        ua_variant_init(&zero);
        zero.type = md->built_in_type & UA_VARIANT_TYPEMASK;
        /* Length -1 makes this a null ByteString; the zero left by the initialisation would make
           it an empty one. */
        if (zero.type == UA_VT_BYTESTRING) zero.value.bytestring.length = -1;
        return pubsub_encode_raw_scalar(e, &zero, md->max_string_length);
    }
    if (md->value_rank == 1) {
        /* With no elements the whole dimension becomes padding: five UInt16 slots give a count of
           0 and 10 bytes of padding, 14 in all. */
        ua_variant_array empty = {0, NULL};
        return pubsub_encode_raw_array(e, md->built_in_type, &empty, md->array_dimensions, md->no_of_array_dimensions,
                                       md->max_string_length);
    }
    if (md->value_rank >= 2) {
        ua_trace(UA_TRACE_LEVEL_WARNING, UA_MOD_PUBSUB, "%s - matrix values not supported\n", fn);
        return UA_EBADNOTSUPPORTED;
    }
    ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_PUBSUB, "%s - configuration error - rawencoding does not allow value rank %d\n",
             fn, md->value_rank);
    return UA_EBADINVALIDARGUMENT;
}

/* Skips pad bytes that must lie in the current buffer. */
static int skip_pad(ua_decoder* d, uint32_t pad)
{
    if (pad == 0) return 0;
    if (ua_decoder_remaining(d) < pad) return UA_EBADNOSPACE;
    /* The padding bytes are stepped over without being looked at, so their content does not matter
       to the decoder. */
    d->cur->pos += pad;
    return 0;
}

/* One value into the record at p (Guids into a ua_guid record). */
static int raw_decode_value(ua_decoder* d, uint8_t code, void* p, uint32_t maxlen)
{
    int r;
    switch (code) {
    case UA_VT_BOOLEAN: return ua_decode_boolean(d, (uint8_t*)p);
    case UA_VT_SBYTE:
    case UA_VT_BYTE: return ua_decode_byte(d, (uint8_t*)p);
    case UA_VT_INT16:
    case UA_VT_UINT16: return ua_decode_uint16(d, (uint16_t*)p);
    case UA_VT_INT32:
    case UA_VT_UINT32:
    case UA_VT_STATUSCODE: return ua_decode_uint32(d, (uint32_t*)p);
    case UA_VT_FLOAT: return ua_decode_float(d, (float*)p);
    case UA_VT_INT64:
    case UA_VT_UINT64:
    case UA_VT_DATETIME: return ua_decode_uint64(d, (uint64_t*)p);
    case UA_VT_DOUBLE: return ua_decode_double(d, (double*)p);
    case UA_VT_GUID: return ua_decode_guid(d, (ua_guid*)p);
    case UA_VT_STRING: {
        ua_string* s = (ua_string*)p;
        r = ua_decode_string(d, s);
        if (r != 0) return r;
        uint32_t len = ua_string_length(s);
        /* The real length is known only once the string has been decoded, so the limit is checked
           afterwards. The check also keeps maxlen - len from wrapping. */
        if (len > maxlen) r = UA_EBADLIMITEXCEEDED;
        else r = skip_pad(d, maxlen - len);
        /* The decoded string owns memory by now. Releasing it here means that a caller seeing an
           error has nothing to free for this element. */
        if (r != 0) ua_string_clear(s);
        return r;
    }
    case UA_VT_BYTESTRING: {
        ua_bytestring* b = (ua_bytestring*)p;
        r = ua_decode_bytestring(d, b);
        if (r != 0) return r;
        uint32_t len = (uint32_t)ua_bytestring_length(b);
        if (len > maxlen) r = UA_EBADLIMITEXCEEDED;
        else r = skip_pad(d, maxlen - len);
        if (r != 0) ua_bytestring_clear(b);
        return r;
    }
    default: return UA_EBADINVALIDARGUMENT;
    }
}

/* Reads one field in the form the metadata describes. On success v owns what was allocated for it;
   on an error v is left in its initialised state, so the caller has nothing to release. */
int pubsub_decode_raw(ua_decoder* d, const ua_fieldmetadata* md, ua_variant* v)
{
    ua_variant_init(v);
    uint8_t bt = md->built_in_type;
    uint32_t maxlen = md->max_string_length;
    uint64_t bpv = pubsub_raw_value_size(bt, maxlen);
    int r;
    if (md->value_rank == -1) {
        if (bpv == 0) return UA_EBADINVALIDARGUMENT;
        if (bt == UA_VT_GUID) {
            /* A Variant refers to a Guid by pointer, so the record gets a heap block of its own,
               which v takes over once decoding has worked. */
            ua_guid* g = (ua_guid*)mem_heap_alloc(sizeof *g);
            if (g == NULL) return UA_EBADNOMEM;
            r = ua_decode_guid(d, g);
            if (r != 0) {
                mem_heap_free(g);
                return r;
            }
            v->value.ptr = g;
        } else {
            r = raw_decode_value(d, bt, &v->value, maxlen);
            if (r != 0) {
                ua_variant_init(v);
                return r;
            }
        }
        v->type = bt;
        return 0;
    }
    if (md->value_rank == 1) {
        if (md->no_of_array_dimensions != 1 || md->array_dimensions == NULL || bpv == 0) return UA_EBADINVALIDARGUMENT;
        /* The full width of the field must be present even if few elements are used, since the
           decoder jumps to its end afterwards. */
        uint64_t full = 4 + (uint64_t)md->array_dimensions[0] * bpv;
        if (ua_decoder_remaining(d) < full) return UA_EBADNOSPACE;
        ua_buffer* field_buf = d->cur;
        uint32_t start = field_buf->pos;
        uint32_t end = start + (uint32_t)full;
        int32_t len;
        r = ua_decode_uint32(d, (uint32_t*)&len);
        if (r != 0) return r;
        /* A count of -1 is a null array and is accepted; lower values have no meaning. */
        if (len < -1) return UA_EBADDECODINGERROR;
        v->type = (uint8_t)(bt | UA_VARIANT_ARRAY);
        v->value.array.len = len;
        if (len > 0) {
            if ((uint32_t)len > md->array_dimensions[0]) {
                ua_variant_init(v);
                return UA_EBADINVALIDARGUMENT;
            }
            size_t size = ua_builtin_info_get(bt)->size;
            char* block = (char*)mem_heap_calloc((size_t)len, size);
            if (block == NULL) {
                ua_variant_init(v);
                return UA_EBADNOMEM;
            }
            for (int32_t i = 0; i < len; ++i) {
                r = raw_decode_value(d, bt, block + (size_t)i * size, maxlen);
                if (r == 0 && (d->cur != field_buf || d->cur->pos > end)) {
                    /* an element ran past its field */
                    const ua_builtin_info* bi = ua_builtin_info_get(bt);
                    /* This element decoded without error and may own memory, but the loop below
                       covers just the elements before it, so it is released here. */
                    if (bi->clear != NULL) bi->clear(block + (size_t)i * size);
                    r = UA_EBADDECODINGERROR;
                }
                if (r != 0) {
                    const ua_builtin_info* bi = ua_builtin_info_get(bt);
                    if (bi->clear != NULL)
                        for (int32_t j = 0; j < i; ++j) bi->clear(block + (size_t)j * size);
                    mem_heap_free(block);
                    /* The type and length were set before the loop, so v must be reset or it would
                       claim elements it does not have. */
                    ua_variant_init(v);
                    return r;
                }
            }
            v->value.array.data = block;
        }
        d->cur = field_buf;
        /* Lands on the end of the field whatever the element count was. For five UInt16 slots
           starting at 20, three elements leave the position at 30 and this moves it to 34. */
        field_buf->pos = end;
        return 0;
    }
    if (md->value_rank >= 2) return UA_EBADNOTSUPPORTED;
    return UA_EBADINVALIDARGUMENT;
}
