/* UADP data set messages of a writer: layout, header, fields and padding. */
#include "pubsub_p.h"

#include <embeddedstack/ua_raw.h>

#include <string.h>

/* Encodes one data set message into the current buffer of a network message. The layout step turns
   the configuration into flag bytes, an encoding and a header length kept in ps_writer, and it has
   to run before anything is encoded. The message step skips the header's space, lets callback slot
   11 write the payload and fill a context, then goes back and lets slot 10 write the header from
   that context. Field values come from the writer's queue under its lock. A payload that fails is
   replaced by a one-byte invalid message, so the other writers of the network message are still
   sent. */
#define UADP_WRITER_SETTINGS_TYPE_ID 15652u
#define BAD_INTERNAL_ERROR 0x80020000u
#define UNCERTAIN_SUBNORMAL 0x40950000u

/* True without a data set entry, or when the data set has neither a name nor fields. A named data
   set without fields is not a heartbeat, and a negative field count is treated like zero. */
int ps_writer_is_heartbeat(const ps_writer* w)
{
    const ua_publisheddatasetdatatype* d = w->dataset != NULL ? w->dataset->entry : NULL;
    if (d == NULL) return 1;
    return (ua_string_is_null(&d->name) || ua_string_is_empty(&d->name)) && d->data_set_meta_data.no_of_fields <= 0;
}

static const ua_uadpdatasetwritermessagedatatype* writer_settings(const ps_writer* w)
{
    return (const ua_uadpdatasetwritermessagedatatype*)ps_settings(&w->entry->message_settings,
                                                                   UADP_WRITER_SETTINGS_TYPE_ID);
}

/* Without UADP settings the mask is 0 and no optional header part is sent. Example: mask 0x21 with
   key_frame_count 1 and field mask 0 gives has_seq and has_ts, flags2 0x10, flags1 0x01 + 0x08 +
   0x80 = 0x89 and a header_len of 1 + 1 + 2 + 8 = 12. */
int32_t writer_datasetmsg_layout(ps_writer* w)
{
    const ua_datasetwriterdatatype* e = w->entry;
    const ua_uadpdatasetwritermessagedatatype* s = writer_settings(w);
    uint32_t dm = s != NULL ? s->data_set_message_content_mask : 0;
    uint32_t fm = e->data_set_field_content_mask;
    const ua_configurationversiondatatype* ver =
        w->dataset != NULL && w->dataset->entry != NULL ? &w->dataset->entry->data_set_meta_data.configuration_version
                                                        : NULL;
    w->major = ver != NULL ? ver->major_version : 0;
    w->minor = ver != NULL ? ver->minor_version : 0;
    /* A heartbeat has no metadata to version and no deltas to build on, so versions other than 0
       or another key_frame_count are refused. */
    if (ps_writer_is_heartbeat(w)) {
        if (w->major != 0 || w->minor != 0 || e->key_frame_count != 1) return UA_EBADINVALIDARGUMENT;
        w->msg_type = 0;
        w->encoding = 0;
    } else {
        if (e->key_frame_count == 1) {
            w->msg_type = 0;
        } else {
            /* Raw fields (0x20) are accepted for key frames alone, that is with key_frame_count 1.
               Otherwise a count of 0 selects type 2 (event) and a higher one type 1 (delta). */
            if (fm & 0x20) return UA_EBADINVALIDARGUMENT;
            w->msg_type = e->key_frame_count == 0 ? 2 : 1;
        }
        /* Raw wins over the other field bits: 0x21 gives encoding 1 (raw), 0x01 gives 2
           (DataValue) and 0 gives 0 (Variant). */
        w->encoding = (fm & 0x20) ? 1 : (fm & 0x1F) ? 2 : 0;
    }
    /* The low four bits carry the message type. A key frame without timestamp and picoseconds
       gives 0, and the second flag byte is then left out altogether. */
    w->flags2 = (uint8_t)(w->msg_type | ((dm & 0x01) ? 0x10 : 0) | ((dm & 0x02) ? 0x20 : 0));
    w->has_seq = dm & 0x20;
    w->has_ts = dm & 0x01;
    w->has_pico = dm & 0x02;
    w->has_status = dm & 0x04;
    w->has_major = dm & 0x08;
    w->has_minor = dm & 0x10;
    w->flags1 = (uint8_t)(0x01 | (w->encoding << 1) | (w->flags2 ? 0x80 : 0) | (w->has_seq ? 0x08 : 0) |
                          (w->has_status ? 0x10 : 0) | (w->has_major ? 0x20 : 0) | (w->has_minor ? 0x40 : 0));
    /* Has to equal the bytes writer_datasetmsg_header writes. The message step reserves this much
       before the payload, so a difference would leave a gap or overwrite the first field. */
    w->header_len = 1 + (w->flags2 ? 1 : 0) + (w->has_seq ? 2 : 0) + (w->has_ts ? 8 : 0) + (w->has_pico ? 2 : 0) +
                    (w->has_status ? 2 : 0) + (w->has_major ? 4 : 0) + (w->has_minor ? 4 : 0);
    return 0;
}

/* The queue is set up when the writer has fields and callback 21 is present. After a failure the
   queue is NULL, which makes the clear function return early and the payload function refuse to
   encode. */
int32_t writer_datasetmsg_init(void* writer)
{
    ps_writer* w = (ps_writer*)writer;
    int32_t r = writer_datasetmsg_layout(w);
    if (r == 0 && !ps_writer_is_heartbeat(w) && w->cb[21].fn != NULL) r = ps_queue_setup(w->cb, &w->queue, &w->queue_count);
    if (r != 0) {
        w->queue = NULL;
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", "writer_datasetmsg_init", (unsigned)r);
    }
    return r;
}

int32_t writer_datasetmsg_clear(void* writer)
{
    ps_writer* w = (ps_writer*)writer;
    if (w->cb[21].fn == NULL || w->queue == NULL) return 0;
    int32_t r = ps_queue_release(w->cb, &w->queue, &w->queue_count);
    if (r != 0) PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", "writer_datasetmsg_clear", (unsigned)r);
    return r;
}

/* Parts are written in the fixed UADP order that the flag bytes announce; the first error skips
   the rest. */
int32_t writer_datasetmsg_header(ua_encoder* e, pubsub_dsm_context* c, void* writer)
{
    ps_writer* w = (ps_writer*)writer;
    int32_t r = ua_encode_byte(e, &w->flags1);
    if (r == 0 && w->flags2) r = ua_encode_byte(e, &w->flags2);
    if (r == 0 && w->has_seq) {
        r = ua_encode_uint16(e, &w->seq);
        /* Counted up after it was encoded, so an invalid message, which gets no such header, uses
           up no sequence number. */
        if (r == 0) w->seq++;
    }
    if (r == 0 && w->has_ts) r = ua_encode_datetime(e, &c->timestamp);
    if (r == 0 && w->has_pico) r = ua_encode_uint16(e, &c->picoseconds);
    if (r == 0 && w->has_status) r = ua_encode_uint16(e, &c->status);
    if (r == 0 && w->has_major) r = ua_encode_uint32(e, &c->major_version);
    if (r == 0 && w->has_minor) r = ua_encode_uint32(e, &c->minor_version);
    if (r != 0) PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", "writer_datasetmsg_header", (unsigned)r);
    return r;
}

/* Positions are relative to the start of the current buffer. The context starts zeroed, so a
   payload callback that does not set valid makes the message invalid. */
int32_t writer_datasetmsg_message(ua_encoder* e, void* writer)
{
    static const char fn[] = "writer_datasetmsg_message";
    ps_writer* w = (ps_writer*)writer;
    ua_buffer* b = e->cur;
    if (b == NULL) return UA_EBADNOBUFFER;
    pubsub_dsm_context ctx;
    memset(&ctx, 0, sizeof ctx);
    uint32_t p = b->pos, room = b->len, cs = w->configured_size;
    int invalid = 0;
    /* With a configured size, or with no byte left, lack of room is an error. Otherwise one byte
       is enough for an invalid message. Example: position 1390 of 1400 with a header of 12 and no
       configured size sends a zero byte at 1390; a configured size of 20 would return
       UA_EBADENCODERLIMIT. */
    if (p + w->header_len > room || (cs != 0 && p + cs > room)) {
        if (p >= room || cs != 0) {
            PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - not enough bytes left for writer %s - cannot send message\n", fn,
                     ps_name(&w->entry->name));
            PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", fn, (unsigned)UA_EBADENCODERLIMIT);
            return UA_EBADENCODERLIMIT;
        }
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - only %u bytes left but need at least %u - sending invalid message\n", fn,
                 room - p, w->header_len);
        invalid = 1;
    }
    if (!invalid) {
        w->start_pos = p;
        /* While the payload is encoded the buffer seems to end where the writer's slot ends, so
           the room checks count against the slot. The real length comes back right after the call,
           before any return. */
        if (cs != 0) b->len = p + cs;
        b->pos = p + w->header_len;
        ctx.message_type = w->msg_type;
        ctx.field_encoding = w->encoding;
        ctx.sequence_number = w->seq;
        ctx.major_version = w->major;
        ctx.minor_version = w->minor;
        int32_t r = w->cb[11].fn != NULL ? PS_CALL(w->cb, 11, pubsub_cb_writer_dsm, e, &ctx) : UA_EBADINVALIDSTATE;
        b->len = room;
        /* A payload error is not passed on; it turns the message invalid instead. */
        if (r != 0 || !ctx.valid) {
            invalid = 1;
        } else if (ctx.message_type == 3 && w->msg_type == 2) {
            /* An event writer with nothing to report sends a keep-alive: the header alone, with
               type 3 in place of 2, for example flags2 0x12 becomes 0x13. The header callback
               reads the flags from the writer, so they are swapped for the call and put back. */
            uint8_t flags2 = w->flags2;
            w->flags2 = (uint8_t)((flags2 & 0xF0) | 3);
            b->pos = p;
            r = PS_CALL(w->cb, 10, pubsub_cb_writer_dsm, e, &ctx);
            w->flags2 = flags2;
            return r;
        } else if (ctx.message_type == 0 && w->msg_type == 1) {
            PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - delta frames not properly implemented\n", fn);
            invalid = 1;
        } else if (ctx.message_type != w->msg_type) {
            PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - payload frame type is %u instead of %u; message invalid\n", fn,
                     (unsigned)ctx.message_type, (unsigned)w->msg_type);
            invalid = 1;
        }
    }
    if (invalid) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - setting dataset message to invalid\n", fn);
        /* Going back to the start drops whatever the payload wrote. A flag byte of 0 has bit 0x01
           clear, which tells the reader that the message is not valid. */
        b->pos = p;
        uint8_t zero = 0;
        int32_t r = ua_encode_byte(e, &zero);
        if (r != 0) return r;
    }
    /* Fills the slot so that the next writer starts at its own offset. Example: start 100,
       position 130 and a configured size of 40 add 10 bytes. Invalid messages are padded too. */
    if (cs != 0 && b->pos - p < cs) {
        int32_t r = ua_encoder_pad(e, cs - (b->pos - p));
        if (r != 0) return r;
    }
    if (!invalid) {
        /* The header comes last because status and timestamp are known once the payload has been
           encoded. The position then returns to the end, padding included. */
        uint32_t end = b->pos;
        b->pos = p;
        int32_t r = PS_CALL(w->cb, 10, pubsub_cb_writer_dsm, e, &ctx);
        b->pos = end;
        if (r != 0) return r;
    }
    return 0;
}

/* The top two bits of a status: 0 is Good, 0x40000000 Uncertain and 0x80000000 Bad. */
static uint32_t severity(uint32_t status) { return status & 0xC0000000u; }

/* Reports differences between value and metadata but changes nothing; the value is sent either
   way. */
static void check_value(const ua_variant* v, const ua_fieldmetadata* md)
{
    static const char fn[] = "writer_datasetmsg_check_value";
    uint8_t type = v->type & UA_VARIANT_TYPEMASK, kind = v->type & UA_VARIANT_MATRIX;
    if (md->built_in_type == UA_VT_VARIANT) {
        if (ua_trace_level_enabled(UA_TRACE_LEVEL_INFO))
            PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - sending value of type %u for abstract metadata type: %s\n", fn,
                     (unsigned)type, ua_nodeid_text(&md->data_type));
    } else if (type != md->built_in_type) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - sending value of type %u but metadata type is: %u\n", fn, (unsigned)type,
                 (unsigned)md->built_in_type);
    }
    /* Rank -1 means scalar, 1 one dimension, a higher number that many dimensions, -2 anything and
       -3 scalar or one dimension. So an array passes with 1, -2 or -3 and is reported with -1 or
       2. */
    if (kind == 0 && md->value_rank >= 0)
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - sending scalar value but expected valuerank %d\n", fn, md->value_rank);
    else if (kind == UA_VARIANT_ARRAY && (md->value_rank == -1 || md->value_rank > 1))
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - sending array value but expected valuerank %d\n", fn, md->value_rank);
    else if (kind == UA_VARIANT_MATRIX && md->value_rank <= 1 && md->value_rank != -2)
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - sending matrix value but expected valuerank %d\n", fn, md->value_rank);
}

/* Raw data carries neither type nor dimensions, so a reader decodes it by the metadata alone. A
   value of another type or shape would shift everything behind it. */
static int raw_shape_ok(const ua_variant* v, const ua_fieldmetadata* md)
{
    uint8_t kind = v->type & UA_VARIANT_MATRIX;
    if ((v->type & UA_VARIANT_TYPEMASK) != md->built_in_type) return 0;
    if (kind == UA_VARIANT_ARRAY) return md->value_rank == 1 && md->no_of_array_dimensions == 1;
    if (kind == UA_VARIANT_MATRIX) return v->value.matrix.dims != NULL && v->value.matrix.dims[0] == md->value_rank;
    return 1;
}

/* Raw fields have no status of their own, so one status for the message is combined from all of
   them. Good then Bad gives 0x4095, Bad then Bad 0x8000, Good then Uncertain 0x4000. The caller's
   status is set on success alone. */
static int32_t encode_raw_fields(ua_encoder* e, ps_writer* w, const ua_datasetmetadatatype* md, uint16_t* status)
{
    uint32_t s = 0x80000000u;
    for (int32_t i = 0; i < md->no_of_fields; ++i) {
        const ua_fieldmetadata* f = &md->fields[i];
        const ua_datavalue* v = PS_CALL(w->cb, 23, pubsub_cb_queue_read, &w->queue[i]);
        int usable = v != NULL && v->value.type != UA_VT_NULL && severity(v->status) != 0x80000000u;
        int32_t r;
        if (usable) {
            if (!raw_shape_ok(&v->value, f)) return UA_EBADINVALIDARGUMENT;
            r = pubsub_encode_raw(e, &v->value, f);
        } else {
            /* A missing, null or Bad value is replaced by a default, so that the fields after it
               stay where the reader expects them. */
            r = pubsub_encode_raw_default(e, f);
        }
        if (r != 0) return UA_EBADINVALIDARGUMENT;
        if (i == 0) {
            if (usable) s = severity(v->status);
        } else if (usable) {
            /* A Good result so far takes over this field's severity. If the fields before were all
               unusable, the mix of usable and unusable becomes Uncertain. */
            if (s == 0) s = severity(v->status);
            else if (severity(s) == 0x80000000u) s = UNCERTAIN_SUBNORMAL;
        } else if (severity(s) != 0x80000000u) {
            s = UNCERTAIN_SUBNORMAL;
        }
    }
    *status = (uint16_t)(s >> 16);
    return 0;
}

/* Sizes of the fixed-size scalar types; 0 for the others (and for arrays, whose type byte is
 * beyond the table). */
static const uint8_t fixed_size[UA_VT_STATUSCODE + 1] = {
    [UA_VT_BOOLEAN] = 1, [UA_VT_SBYTE] = 1, [UA_VT_BYTE] = 1,   [UA_VT_INT16] = 2,  [UA_VT_UINT16] = 2,
    [UA_VT_INT32] = 4,   [UA_VT_UINT32] = 4, [UA_VT_INT64] = 8, [UA_VT_UINT64] = 8, [UA_VT_FLOAT] = 4,
    [UA_VT_DOUBLE] = 8,  [UA_VT_DATETIME] = 8, [UA_VT_STATUSCODE] = 4};

/* The position may lie behind the end when a configured size is shorter than the header. It is
   compared first, since the unsigned subtraction would otherwise wrap to a huge number. */
static inline __attribute__((always_inline)) int has_room(const ua_buffer* b, uint32_t n) { return b != NULL && b->pos <= b->len && b->len - b->pos >= n; }

/* Copies of 1, 2, 4 or 8 bytes as single moves (a memcpy of variable size becomes a slow string
 * instruction). */
static inline __attribute__((always_inline)) void copy_small(uint8_t* to, const void* from, uint32_t n)
{
    switch (n) {
    case 1: memcpy(to, from, 1); break;
    case 2: memcpy(to, from, 2); break;
    case 4: memcpy(to, from, 4); break;
    /* Any other size copies 8 bytes, so callers have to pass 1, 2, 4 or 8. */
    default: memcpy(to, from, 8); break;
    }
}

/* Bytes straight into the buffer while it has room; through the encoder (and its next buffer)
 * otherwise. */
static inline __attribute__((always_inline)) int32_t put_fixed(ua_encoder* e, const void* src, uint32_t n)
{
    ua_buffer* b = e->cur;
    if (!has_room(b, n)) return ua_encoder_write(e, src, n);
    /* The bytes are copied in memory order, which relies on a little-endian host, the byte order
       of UA Binary. */
    copy_small(b->data + b->pos, src, n);
    b->pos += n;
    return 0;
}

/* A Variant; scalars of fixed size without the codec's dispatch. */
static int32_t put_variant(ua_encoder* e, const ua_variant* v)
{
    uint32_t n = v->type < sizeof fixed_size ? fixed_size[v->type] : 0;
    ua_buffer* b = e->cur;
    /* Type byte and value are checked together, so this path writes both or neither. */
    if (n == 0 || !has_room(b, n + 1)) return ua_encode_variant(e, v);
    uint8_t* p = b->data + b->pos;
    p[0] = v->type;
    /* The wire form of a Boolean is 0 or 1, whatever non-zero byte memory holds. */
    if (v->type == UA_VT_BOOLEAN) p[1] = v->value.boolean != 0;
    else copy_small(p + 1, &v->value, n);
    b->pos += n + 1;
    return 0;
}

/* A DataValue with the parts the field content mask selects: the value, then StatusCode,
 * SourceTimestamp, SourcePicoSeconds, ServerTimestamp and ServerPicoSeconds by the mask bits 0x01
 * to 0x10 (picoseconds are 0: the stack keeps none). A status that is not Good is written even
 * when the mask leaves it out, so that a bad value never arrives as a good one. */
static int32_t encode_field_datavalue(ua_encoder* e, const ua_datavalue* v, uint32_t fm)
{
    static const uint16_t no_picoseconds = 0;
    /* Translates field mask bits to DataValue bits, whose order differs: field bit 0x04 is the
       server timestamp and 0x08 the source picoseconds. Example: field mask 0x02 gives 0x05 for a
       Good value and 0x07 for any other status. */
    uint8_t mask = (uint8_t)((v->value.type != UA_VT_NULL ? 0x01 : 0) | ((fm & 0x01) || v->status != 0 ? 0x02 : 0) |
                             ((fm & 0x02) ? 0x04 : 0) | ((fm & 0x04) ? 0x08 : 0) | ((fm & 0x08) ? 0x10 : 0) |
                             ((fm & 0x10) ? 0x20 : 0));
    int32_t r = put_fixed(e, &mask, 1);
    if (r == 0 && (mask & 0x01)) r = put_variant(e, &v->value);
    if (r == 0 && (mask & 0x02)) r = put_fixed(e, &v->status, 4);
    if (r == 0 && (mask & 0x04)) r = put_fixed(e, &v->source_timestamp, 8);
    /* Not in bit order: a DataValue places each picoseconds field right behind its timestamp. */
    if (r == 0 && (mask & 0x10)) r = put_fixed(e, &no_picoseconds, 2);
    if (r == 0 && (mask & 0x08)) r = put_fixed(e, &v->server_timestamp, 8);
    if (r == 0 && (mask & 0x20)) r = put_fixed(e, &no_picoseconds, 2);
    return r;
}

/* Writes the field count, then each field in metadata order. Codec errors are all reported as
   UA_EBADINVALIDARGUMENT. The caller holds fields_lock. */
static int32_t encode_fields(ua_encoder* e, ps_writer* w, const ua_datasetmetadatatype* md)
{
    /* The count travels as 16 bits. */
    if (md->no_of_fields > 65535) return UA_EBADINVALIDARGUMENT;
    uint16_t n = (uint16_t)md->no_of_fields;
    if (ua_encode_uint16(e, &n) != 0) return UA_EBADINVALIDARGUMENT;
    int check = ua_trace_level_enabled(UA_TRACE_LEVEL_WARNING);
    for (int32_t i = 0; i < md->no_of_fields; ++i) {
        const ua_datavalue* v = PS_CALL(w->cb, 23, pubsub_cb_queue_read, &w->queue[i]);
        int32_t r;
        if (w->encoding == 2) {
            ua_datavalue missing;
            memset(&missing, 0, sizeof missing);
            missing.status = BAD_INTERNAL_ERROR;
            r = encode_field_datavalue(e, v != NULL ? v : &missing, w->entry->data_set_field_content_mask);
        } else {
            ua_variant var;
            ua_datavalue inner;
            /* A plain Variant has no place for a status. Good sends the value, Bad sends its
               StatusCode instead, Uncertain sends a DataValue with both, and a missing or Good but
               null value sends BAD_INTERNAL_ERROR. */
            uint32_t sev = v != NULL ? severity(v->status) : 0;
            if (v == NULL || (sev == 0 && v->value.type == UA_VT_NULL)) {
                ua_variant_set_statuscode(&var, BAD_INTERNAL_ERROR);
            } else if (sev == 0) {
                if (check) check_value(&v->value, &md->fields[i]);
                /* A shallow copy: arrays and strings still belong to the queue, so nothing is
                   freed here. */
                var = v->value;
            } else if (sev == 0x80000000u) {
                ua_variant_set_statuscode(&var, v->status);
            } else {
                /* Works on a copy, so clearing the timestamps does not touch the queued value. The
                   copy outlives the encoding call below, which reads it through the pointer. */
                inner = *v;
                inner.source_timestamp = 0;
                inner.server_timestamp = 0;
                var.type = UA_VT_DATAVALUE;
                var.value.ptr = &inner;
            }
            r = put_variant(e, &var);
        }
        if (r != 0) return UA_EBADINVALIDARGUMENT;
    }
    return 0;
}

/* Heartbeats skip the fields and send status 0. On any error valid is 0 and the message step sends
   an invalid message. */
int32_t writer_datasetmsg_data(ua_encoder* e, pubsub_dsm_context* c, void* writer)
{
    ps_writer* w = (ps_writer*)writer;
    uint16_t status = 0;
    if (!ps_writer_is_heartbeat(w)) {
        const ua_datasetmetadatatype* md = &w->dataset->entry->data_set_meta_data;
        int32_t r = 0;
        if (w->queue == NULL) r = UA_EBADINVALIDSTATE;
        else if (w->encoding != 1 && w->entry->key_frame_count != 1) r = UA_EBADINVALIDARGUMENT;
        else if (md->no_of_fields < 0 || w->queue_count != (uint32_t)md->no_of_fields) r = UA_EBADINVALIDARGUMENT;
        else {
            /* All fields from one update of the application's. */
            ps_spin_lock(&w->fields_lock);
            r = w->encoding == 1 ? encode_raw_fields(e, w, md, &status) : encode_fields(e, w, md);
            ps_spin_unlock(&w->fields_lock);
        }
        if (r != 0) {
            c->valid = 0;
            return r;
        }
    }
    int64_t now = ps_publish_time;
    /* During a group publish the group's time is used, so all its messages carry the same one. The
       clock is read here just for a timestamped header outside such a publish. */
    int32_t r = now != 0 || !w->has_ts ? 0 : platform_datetime_now(&now);
    if (r != 0) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - set timestamp in ctx failed (ret = %u)\n", "writer_datasetmsg_data",
                 (unsigned)r);
        c->valid = 0;
        return UA_EBADINVALIDARGUMENT;
    }
    c->valid = 1;
    c->message_type = 0;
    c->status = status;
    c->timestamp = now;
    return 0;
}
