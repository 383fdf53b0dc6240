/* Receive path: connections' receive side, reader matching, payload walking and the readers'
 * data set messages. */
#include "pubsub_p.h"

#include <embeddedstack/ua_raw.h>

#include <string.h>

#define UADP_READER_SETTINGS_TYPE_ID 15653u

static const ua_uadpdatasetreadermessagedatatype* reader_settings(const ps_reader* r)
{
    return r->entry != NULL ? (const ua_uadpdatasetreadermessagedatatype*)ps_settings(&r->entry->message_settings,
                                                                                     UADP_READER_SETTINGS_TYPE_ID)
                            : NULL;
}

static const char* reader_name(const ps_reader* r) { return ps_name(&r->entry->name); }

static int32_t fail(const char* fn, int32_t r)
{
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", fn, (unsigned)r);
    return r;
}

int ps_reader_is_heartbeat(const ps_reader* r)
{
    return r->entry->data_set_meta_data.no_of_fields <= 0 &&
           ua_nodeid_is_null(&r->entry->subscribed_data_set.type_id) &&
           ua_nodeid_is_null(&r->entry->subscribed_data_set.encoding_id);
}

static int has_readergroups(const ps_connection* c) { return c->entry != NULL && c->entry->no_of_reader_groups > 0; }

/* ---------------- connection receive side ---------------- */

int32_t connection_init(ps_connection* c)
{
    if (!has_readergroups(c)) return 0;
    const pubsub_backend_descriptor* be = &c->backend;
    int32_t r = 0;
    c->rx.object = c->rx.connection = c->handle;
    if (be->init_context != NULL) r = be->init_context(&c->rx);
    if (r >= 0) {
        uint32_t capacity = 0, length = 0;
        for (int32_t i = 0; i < c->entry->no_of_reader_groups; ++i) {
            const ua_readergroupdatatype* g = &c->entry->reader_groups[i];
            capacity += g->no_of_data_set_readers > 0 ? (uint32_t)g->no_of_data_set_readers : 0;
            if (g->max_network_message_size > length) length = g->max_network_message_size;
        }
        if (capacity > PUBSUB_MAX_CONNECTION_READERS) {
            r = UA_EBADBUSY;
        } else {
            c->rx.length = length;
            c->readers = (ps_reader**)mem_heap_calloc(capacity > 0 ? capacity : 1, sizeof(ps_reader*));
            if (c->readers == NULL) {
                r = UA_EBADNOMEM;
            } else {
                c->reader_capacity = capacity;
                c->reader_count = 0;
                if (be->buffer_mode == 0 || be->buffer_mode == 1) {
                    c->rx_buffer_size = length;
                    if (be->buffer_mode == 0) {
                        c->rx.data = (uint8_t*)mem_heap_alloc(length > 0 ? length : 1);
                        if (c->rx.data == NULL) r = UA_EBADNOMEM;
                    } else {
                        r = be->alloc_buffer != NULL ? be->alloc_buffer(&c->rx) : UA_EBADINVALIDSTATE;
                    }
                } else {
                    c->rx_buffer_size = 0;
                }
            }
        }
    }
    if (r < 0) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "could not initialize connection %s - ret = 0x%08X\n", ps_name(&c->entry->name),
                 (unsigned)r);
        mem_heap_free(c->readers);
        c->readers = NULL;
        c->reader_capacity = 0;
        c->rx_buffer_size = 0;
        return r;
    }
    ua_buffer_init(&c->stream);
    ua_decoder_attach(&c->dec, &c->stream);
    return 0;
}

int32_t connection_clear(ps_connection* c)
{
    if (!has_readergroups(c) || !c->has_backend) return 0;
    const pubsub_backend_descriptor* be = &c->backend;
    int32_t r = 0;
    if (be->buffer_mode == 0) {
        mem_heap_free(c->rx.data);
        c->rx.data = NULL;
    } else if (be->buffer_mode == 1) {
        if (be->free_buffer == NULL) r = UA_EBADINVALIDSTATE;
        else if (c->rx.data != NULL && (r = be->free_buffer(&c->rx)) > 0) r = 0;
    }
    ua_decoder_init(&c->dec);
    c->rx_buffer_size = 0;
    mem_heap_free(c->readers);
    c->readers = NULL;
    c->reader_capacity = c->reader_count = 0;
    return r;
}

int32_t connection_start_receive(ps_connection* c)
{
    if (c->has_backend && has_readergroups(c) && c->backend.start_receive != NULL)
        c->backend.start_receive(&c->rx, c->backend.recv_cb);
    return 0;
}

int32_t connection_stop_receive(ps_connection* c)
{
    if (!has_readergroups(c) || !c->has_backend || c->backend.clear_context == NULL) return 0;
    return c->backend.clear_context(&c->rx);
}

int32_t connection_add_reader(ps_connection* c, ps_reader* r)
{
    if (c->readers == NULL) return UA_EBADINVALIDSTATE;
    for (uint32_t i = 0; i < c->reader_capacity; ++i) {
        if (c->readers[i] != NULL) continue;
        c->readers[i] = r;
        r->slot = i;
        r->handle_copy = r->handle;
        c->reader_count++;
        return 0;
    }
    return UA_EBADINVALIDARGUMENT;
}

int32_t connection_remove_reader(ps_connection* c, ps_reader* r)
{
    if (c->readers == NULL || r->slot >= c->reader_capacity || c->readers[r->slot] != r) return UA_EBADINVALIDARGUMENT;
    c->readers[r->slot] = NULL;
    c->reader_count--;
    r->slot = 0;
    r->handle_copy = PUBSUB_HANDLE_NONE;
    return 0;
}

static void rearm(ps_connection* c)
{
    c->rx.length = c->rx_buffer_size;
    c->matched = 0;
    memset(&c->rx_header, 0, sizeof c->rx_header);
    ua_buffer_init(&c->stream);
    if (c->backend.start_receive != NULL) c->backend.start_receive(&c->rx, NULL);
}

static void recv_failed(const char* fn, int32_t result, ps_connection* c)
{
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - backend _ret = 0x%08X \n", fn, (unsigned)result);
    c->data_ready = 0;
    rearm(c);
}

static ps_connection* context_connection(const pubsub_backend_context* ctx)
{
    if (ctx == NULL || !ps_low_bits(ctx->connection, PUBSUB_TYPE_CONNECTION)) return NULL;
    return (ps_connection*)pubsub_handle_record(ctx->connection);
}

void connection_recv_cb_m(int32_t result, pubsub_backend_context* ctx)
{
    static const char fn[] = "connection_recv_cb_m";
    ps_connection* c = context_connection(ctx);
    if (c == NULL) return;
    if (result < 0) {
        recv_failed(fn, result, c);
        return;
    }
    c->data_ready = 1;
    int r = platform_sem_post(&ps_com_sem);
    if (r != 0) PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - fatal error - sem_post returned: 0x%08X\n", fn, (unsigned)r);
}

void connection_recv_cb_a(int32_t result, pubsub_backend_context* ctx)
{
    static const char fn[] = "connection_recv_cb_a";
    ps_connection* c = context_connection(ctx);
    if (c == NULL) return;
    if (result < 0) {
        recv_failed(fn, result, c);
        return;
    }
    int32_t r = connection_process_receive(c);
    if (r < 0)
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - fatal error - connection_process_receive returned: 0x%08X\n", fn,
                 (unsigned)r);
}

/* ---------------- reader layout ---------------- */

static int reader_secured(const ps_reader* r)
{
    int32_t mode = r->entry->security_mode;
    if (mode == 0 && r->group != NULL && r->group->entry != NULL) mode = r->group->entry->security_mode;
    return mode == 2 || mode == 3;
}

static void free_pattern(ps_reader* r)
{
    mem_heap_free(r->pattern);
    mem_heap_free(r->mask);
    r->pattern = r->mask = NULL;
    r->pattern_len = 0;
}

static int32_t reader_nwmessage_create_layout(ps_reader* r)
{
    static const char fn[] = "reader_nwmessage_create_layout";
    const ua_uadpdatasetreadermessagedatatype* s = reader_settings(r);
    if (s == NULL) return fail(fn, UA_EBADINVALIDARGUMENT);
    uint32_t mask = s->network_message_content_mask;
    const ua_variant* pid = &r->entry->publisher_id;
    int ptype = ps_publisher_id_type(pid);
    int sec = reader_secured(r);
    uint32_t L = (mask & 0x400) ? 3 : (((mask & 0x001) && ptype != 0) || (mask & 0x380) || sec) ? 2 : 1;
    if (mask & 0x001) {
        if (ptype < 0) return fail(fn, UA_EBADOUTOFRANGE);
        L += ps_publisher_id_size(pid);
    }
    uint32_t class_pos = L;
    if (mask & 0x200) L += 16;
    uint32_t nmn_pos = 0, seq_pos = 0;
    r->off_gh = r->off_seq = r->off_plh = r->off_ts = r->off_pico = r->off_promoted = r->off_sec = 0;
    if (mask & 0x002) {
        r->off_gh = L;
        L += 1 + ((mask & 0x004) ? 2 : 0) + ((mask & 0x008) ? 4 : 0);
        if (mask & 0x010) {
            nmn_pos = L;
            L += 2;
        }
        if (mask & 0x020) {
            r->off_seq = seq_pos = L;
            L += 2;
        }
    }
    if (mask & 0x040) r->off_plh = L;
    if (!(mask & 0x042))
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - reader %s has neither payload header nor group header defined\n", fn,
                 reader_name(r));
    uint32_t x = L;
    if (mask & 0x080) {
        r->off_ts = x;
        x += 8;
    }
    if (mask & 0x100) {
        r->off_pico = x;
        x += 2;
    }
    if (mask & 0x400) {
        r->off_promoted = x;
        return fail(fn, UA_EBADBUSY);
    }
    if (sec) {
        r->off_sec = x;
        return fail(fn, UA_EBADBUSY);
    }
    r->off_after_ext = x;

    free_pattern(r);
    r->pattern = (uint8_t*)mem_heap_alloc(L);
    r->mask = (uint8_t*)mem_heap_alloc(L);
    if (r->pattern == NULL || r->mask == NULL) {
        free_pattern(r);
        return fail(fn, UA_EBADNOMEM);
    }
    r->pattern_len = L;
    memset(r->mask, 0xFF, L);
    uint8_t ext1 = (uint8_t)(ptype < 0 ? 0 : ptype);
    ext1 |= (uint8_t)(((mask & 0x200) ? 0x08 : 0) | ((mask & 0x080) ? 0x20 : 0) | ((mask & 0x100) ? 0x40 : 0));
    if (!(mask & 0x001) && ext1 < 5) ext1 = 0;
    uint8_t flags = (uint8_t)(0x01 | ((mask & 0x001) ? 0x10 : 0) | ((mask & 0x002) ? 0x20 : 0) |
                              ((mask & 0x040) ? 0x40 : 0) | (ext1 ? 0x80 : 0));
    ua_buffer b;
    ua_buffer_attach(&b, r->pattern, L);
    ua_encoder e;
    ua_encoder_attach(&e, &b);
    int32_t rc = ua_encode_byte(&e, &flags);
    if (rc == 0 && ext1) rc = ua_encode_byte(&e, &ext1);
    if (rc == 0 && (mask & 0x001)) rc = ps_encode_publisher_id(&e, pid);
    if (rc == 0 && (mask & 0x200)) {
        static const ua_guid null_guid;
        rc = ua_encode_guid(&e, &s->data_set_class_id);
        if (ua_guid_compare(&s->data_set_class_id, &null_guid) == 0) memset(r->mask + class_pos, 0, 16);
    }
    if (rc == 0 && (mask & 0x002)) {
        uint8_t gf = (uint8_t)(((mask & 0x004) ? 1 : 0) | ((mask & 0x008) ? 2 : 0) | ((mask & 0x010) ? 4 : 0) |
                               ((mask & 0x020) ? 8 : 0));
        uint16_t zero = 0;
        rc = ua_encode_byte(&e, &gf);
        if (rc == 0 && (mask & 0x004)) rc = ua_encode_uint16(&e, &r->entry->writer_group_id);
        if (rc == 0 && (mask & 0x008)) rc = ua_encode_uint32(&e, &s->group_version);
        if (rc == 0 && (mask & 0x010)) {
            rc = ua_encode_uint16(&e, &s->network_message_number);
            if (s->network_message_number == 0) memset(r->mask + nmn_pos, 0, 2);
        }
        if (rc == 0 && (mask & 0x020)) {
            rc = ua_encode_uint16(&e, &zero);
            memset(r->mask + seq_pos, 0, 2);
        }
    }
    if (rc != 0) {
        free_pattern(r);
        return fail(fn, rc);
    }
    return 0;
}

static int32_t reader_datasetmsg_init_payload(ps_reader* r)
{
    const ua_uadpdatasetreadermessagedatatype* s = reader_settings(r);
    r->field_mask = ps_reader_is_heartbeat(r) ? 0 : r->entry->data_set_field_content_mask;
    r->dataset_offset = s->data_set_offset;
    if (!r->off_plh && r->dataset_offset == 0) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - reader %s has neither payload header nor dataset offset defined\n",
                 "reader_datasetmsg_init_payload", reader_name(r));
        return UA_EBADINVALIDSTATE;
    }
    uint32_t fm = r->field_mask, dm = s->data_set_message_content_mask;
    uint8_t f1 = (fm & 0x20) ? 0x03 : (fm & 0x1F) ? 0x05 : 0x01;
    f1 |= (uint8_t)(((dm & 0x20) ? 0x08 : 0) | ((dm & 0x04) ? 0x10 : 0) | ((dm & 0x08) ? 0x20 : 0) | ((dm & 0x10) ? 0x40 : 0));
    if (dm & 0x03) {
        r->exp_flags1 = f1 | 0x80;
        r->cmp_flags1 = 0xFF;
        r->exp_flags2 = (uint8_t)(((dm & 0x01) ? 0x10 : 0) | ((dm & 0x02) ? 0x20 : 0));
    } else {
        r->exp_flags1 = f1;
        r->cmp_flags1 = 0x7F;
        r->exp_flags2 = 0;
    }
    r->cmp_flags2 = 0xF0;
    r->opt_len = ((dm & 0x20) ? 2 : 0) + ((dm & 0x01) ? 8 : 0) + ((dm & 0x02) ? 2 : 0) + ((dm & 0x04) ? 2 : 0) +
                 ((dm & 0x08) ? 4 : 0) + ((dm & 0x10) ? 4 : 0);
    return 0;
}

static void reader_datasetmsg_reset(ps_reader* r)
{
    r->exp_flags1 = r->exp_flags2 = r->cmp_flags1 = r->cmp_flags2 = 0;
    r->opt_len = 0;
}

int32_t reader_datasetmsg_init(void* reader)
{
    ps_reader* r = (ps_reader*)reader;
    int32_t rc = reader_nwmessage_create_layout(r);
    if (rc == 0) rc = reader_datasetmsg_init_payload(r);
    if (rc == 0) rc = connection_add_reader(r->group->connection, r);
    if (rc == 0 && !ps_reader_is_heartbeat(r) && r->cb[21].fn != NULL)
        rc = ps_queue_setup(r->cb, &r->queue, &r->queue_count);
    if (rc != 0) {
        r->queue = NULL;
        fail("reader_datasetmsg_init", rc);
    }
    return rc;
}

int32_t reader_datasetmsg_clear(void* reader)
{
    ps_reader* r = (ps_reader*)reader;
    free_pattern(r);
    reader_datasetmsg_reset(r);
    int32_t rc = 0;
    if (r->group != NULL && r->group->connection != NULL && r->handle_copy == r->handle)
        rc = connection_remove_reader(r->group->connection, r);
    if (r->cb[21].fn != NULL && r->queue != NULL) {
        int32_t q = ps_queue_release(r->cb, &r->queue, &r->queue_count);
        if (rc == 0) rc = q;
    }
    return rc != 0 ? fail("reader_datasetmsg_clear", rc) : 0;
}

static int reader_datasetmsg_match(const ps_reader* r, const uint8_t* data, uint32_t length, uint32_t* common)
{
    if (length < r->pattern_len) return 0;
    if (*common != 0 && r->pattern_len != *common) return 0;
    if (r->pattern_len == 0) return 1;
    for (uint32_t i = 0; i < r->pattern_len; ++i)
        if (r->pattern[i] != (data[i] & r->mask[i])) return 0;
    *common = r->pattern_len;
    return 1;
}

/* ---------------- data set messages ---------------- */

static int32_t reader_datasetmsg_header(ua_decoder* d, pubsub_dsm_context* c, ps_reader* r)
{
    uint32_t start = ua_decoder_position(d);
    uint8_t f1 = 0, f2 = 0;
    int32_t rc = ua_decode_byte(d, &f1);
    if (rc != 0) return rc;
    if (!(f1 & 0x01)) {
        c->valid = 0;
        return 0;
    }
    if ((f1 & r->cmp_flags1) != r->exp_flags1) return UA_EBADDECODINGERROR;
    if ((f1 & 0x80) && (rc = ua_decode_byte(d, &f2)) != 0) return rc;
    if ((f2 & r->cmp_flags2) != r->exp_flags2) return UA_EBADDECODINGERROR;
    if (rc == 0 && (f1 & 0x08)) rc = ua_decode_uint16(d, &c->sequence_number);
    if (rc == 0 && (f2 & 0x10)) rc = ua_decode_datetime(d, &c->timestamp);
    if (rc == 0 && (f2 & 0x20)) rc = ua_decode_uint16(d, &c->picoseconds);
    if (rc == 0 && (f1 & 0x10)) rc = ua_decode_uint16(d, &c->status);
    if (rc == 0 && (f1 & 0x20)) rc = ua_decode_uint32(d, &c->major_version);
    if (rc == 0 && (f1 & 0x40)) rc = ua_decode_uint32(d, &c->minor_version);
    if (rc != 0) return UA_EBADDECODINGERROR;
    uint32_t hl = ua_decoder_position(d) - start;
    if (c->size != 0) {
        if (c->size < hl) return UA_EBADDECODINGERROR;
        c->size -= hl;
    }
    c->valid = 1;
    c->message_type = f2 & 0x0F;
    c->field_encoding = (f1 >> 1) & 0x03;
    return 0;
}

static int32_t reader_datasetmsg_message(ua_decoder* d, const pubsub_nm_header* h, pubsub_dsm_context* c,
                                         ps_reader* r)
{
    static const char fn[] = "reader_datasetmsg_message";
    int32_t rc = reader_datasetmsg_header(d, c, r);
    if (rc != 0) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - ret = 0x%08X\n", fn, (unsigned)rc);
        return rc;
    }
    if (!c->valid) {
        PS_TRACE(UA_TRACE_LEVEL_CORE, "%s - received invalid message\n", fn);
        return 0;
    }
    uint32_t kfc = r->entry->key_frame_count;
    unsigned t = c->message_type, enc = c->field_encoding;
    if (t > 3) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - received invalid frame type %u; ignoring message\n", fn, t);
        return UA_EBADINVALIDSTATE;
    }
    if (kfc == 0 && t < 2) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - received frame type %u but expected event(2) or keepalive(3); ignoring message\n",
                 fn, t);
        return UA_EBADINVALIDSTATE;
    }
    if (kfc == 1 && t != 0) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - received frame type %u but expected keyframe(0); ignoring message\n", fn, t);
        return UA_EBADINVALIDSTATE;
    }
    if (kfc >= 2 && t > 1) {
        PS_TRACE(UA_TRACE_LEVEL_INFO,
                 "%s - received frame type %u but expected keyframe(0) or deltaframe(1); ignoring message\n", fn, t);
        return UA_EBADINVALIDSTATE;
    }
    uint32_t fm = r->field_mask;
    if ((fm & 0x20) && (t != 0 || enc != 1)) {
        PS_TRACE(UA_TRACE_LEVEL_INFO,
                 "%s - received frame type(%u)[encoding (%u)] but expected Keyframe(0)[RawData(1)]; ignoring message\n",
                 fn, t, enc);
        return UA_EBADDECODINGERROR;
    }
    if (fm != 0x20 && fm != 0 && enc != 2) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - received encoding (%u) but expected datavalue encoding ; ignoring message\n",
                 fn, enc);
        return UA_EBADDECODINGERROR;
    }
    if (fm == 0 && enc != 0) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - received encoding (%u) but expected variant encoding ; ignoring message\n", fn,
                 enc);
        return UA_EBADDECODINGERROR;
    }
    if (c->timestamp == 0) c->timestamp = h->timestamp;
    if (c->picoseconds == 0) c->picoseconds = h->picoseconds;
    ua_buffer* b = d->cur;
    uint32_t saved_len = b->len;
    if (c->size != 0) {
        if (ua_decoder_remaining(d) < c->size) return UA_EBADDECODINGERROR;
        b->len = b->pos + c->size;
    }
    rc = r->cb[15].fn != NULL ? PS_CALL(r->cb, 15, pubsub_cb_reader_data, d, c) : UA_EBADINVALIDSTATE;
    b->len = saved_len;
    if (rc < 0) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - ret = 0x%08X\n", fn, (unsigned)rc);
        return rc;
    }
    return 0;
}

/* Moves a decoded DataValue Variant's contents into dv. */
static void take_inner_datavalue(ua_datavalue* dv)
{
    ua_datavalue* inner = (ua_datavalue*)dv->value.value.ptr;
    if (inner == NULL) {
        ua_variant_init(&dv->value);
        return;
    }
    dv->value = inner->value;
    dv->status = inner->status;
    dv->server_timestamp = inner->server_timestamp;
    mem_heap_free(inner);
}

static int32_t decode_fields(ua_decoder* d, pubsub_dsm_context* c, ps_reader* r)
{
    const ua_datasetmetadatatype* md = &r->entry->data_set_meta_data;
    if (c->field_encoding == 1) {
        for (int32_t i = 0; i < md->no_of_fields; ++i) {
            ua_datavalue* dv = pubsub_samplingitem_begin_write(&r->queue[i]);
            ua_datavalue_clear(dv);
            int32_t rc = pubsub_decode_raw(d, &md->fields[i], &dv->value);
            if (rc == 0) {
                dv->status = (uint32_t)c->status << 16;
                dv->source_timestamp = c->timestamp;
            }
            pubsub_samplingitem_commit(&r->queue[i]);
            if (rc != 0) return rc;
        }
        return 0;
    }
    uint16_t count = 0;
    if (ua_decode_uint16(d, &count) != 0 || (int32_t)count != md->no_of_fields) return UA_EBADDECODINGERROR;
    if (c->field_encoding == 3) return 0;
    if (c->message_type != 0) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - frame type (%u) currently not implemented; ignoring message\n",
                 c->field_encoding == 0 ? "reader_datasetmsg_variantfields" : "reader_datasetmsg_datavaluefields",
                 (unsigned)c->message_type);
        return UA_EBADNOTSUPPORTED;
    }
    for (int32_t i = 0; i < md->no_of_fields; ++i) {
        ua_datavalue* dv = pubsub_samplingitem_begin_write(&r->queue[i]);
        ua_datavalue_clear(dv);
        int32_t rc;
        if (c->field_encoding == 2) {
            rc = ua_decode_datavalue(d, dv);
        } else {
            rc = ua_decode_variant(d, &dv->value);
            if (rc == 0) {
                if (dv->value.type == UA_VT_STATUSCODE && md->fields[i].built_in_type != UA_VT_STATUSCODE) {
                    dv->status = dv->value.value.status;
                    ua_variant_init(&dv->value);
                } else if (dv->value.type == UA_VT_DATAVALUE) {
                    take_inner_datavalue(dv);
                } else {
                    dv->status = (uint32_t)c->status << 16;
                }
                dv->source_timestamp = c->timestamp;
            }
        }
        pubsub_samplingitem_commit(&r->queue[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t reader_datasetmsg_data(ua_decoder* d, pubsub_dsm_context* c, void* reader)
{
    ps_reader* r = (ps_reader*)reader;
    int32_t rc = 0;
    if (ps_reader_is_heartbeat(r)) {
        if (c->message_type != 0 || c->major_version != 0 || c->minor_version != 0) {
            PS_TRACE(UA_TRACE_LEVEL_UNEXPECTED,
                     "received heartbeat msg with invalid flags: %u (frame type); %u (major version); %u (minor version)\n",
                     (unsigned)c->message_type, (unsigned)c->major_version, (unsigned)c->minor_version);
            return fail("reader_datasetmsg_data", UA_EBADDECODINGERROR);
        }
        PS_TRACE(UA_TRACE_LEVEL_CORE, "received heartbeat msg for reader %s\n", reader_name(r));
    } else if (r->queue == NULL) {
        rc = UA_EBADINVALIDSTATE;
    } else {
        ps_spin_lock(&r->fields_lock);
        rc = decode_fields(d, c, r);
        ps_spin_unlock(&r->fields_lock);
    }
    if (rc != 0) return fail("reader_datasetmsg_data", rc);
    if (r->cb[16].fn != NULL) ((pubsub_cb_reader_notify)(void (*)(void))r->cb[16].fn)(c, r->cb[16].ctx);
    return 0;
}

/* ---------------- processing a received message ---------------- */

static int read_u16(const uint8_t* data, uint32_t len, uint32_t off, uint16_t* v)
{
    if (off + 2 > len) return 0;
    memcpy(v, data + off, 2);
    return 1;
}

static void read_times(ps_connection* c, const ps_reader* f, uint32_t shift)
{
    const uint8_t* data = c->rx.data;
    uint32_t len = c->rx.length;
    if (f->off_ts && f->off_ts + shift + 8 <= len) memcpy(&c->rx_header.timestamp, data + f->off_ts + shift, 8);
    if (f->off_pico) read_u16(data, len, f->off_pico + shift, &c->rx_header.picoseconds);
}

static int32_t deliver(ps_connection* c, ps_reader* r, uint32_t start, uint32_t size)
{
    pubsub_dsm_context ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.size = size;
    c->stream.pos = start;
    return reader_datasetmsg_message(&c->dec, &c->rx_header, &ctx, r);
}

int32_t connection_process_receive(ps_connection* c)
{
    static const char fn[] = "connection_process_receive";
    if (c == NULL) return UA_EBADINVALIDARGUMENT;
    if (c->matched != 0) {
        c->matched = 0;
        c->rx.object = PUBSUB_HANDLE_NONE;
        return fail(fn, UA_EBADBUSY);
    }
    const uint8_t* data = c->rx.data;
    uint32_t len = data != NULL ? c->rx.length : 0;
    if (len > c->rx_buffer_size && c->rx_buffer_size != 0) len = c->rx_buffer_size;
    uint32_t common = 0;
    int first = -1;
    for (uint32_t i = 0; i < c->reader_capacity; ++i) {
        ps_reader* r = c->readers[i];
        if (r == NULL || !reader_datasetmsg_match(r, data, len, &common)) continue;
        c->matched |= (uint64_t)1 << i;
        if (first < 0) first = (int)i;
    }
    int32_t result = 0;
    if (first >= 0) {
        const ps_reader* f = c->readers[first];
        ua_buffer_attach(&c->stream, (void*)data, len);
        ua_decoder_attach(&c->dec, &c->stream);
        c->stream.pos = common;
        uint32_t count = 0;
        c->rx_header.first_writer = (uint32_t)first;
        if (f->off_plh) {
            uint8_t n = 0;
            c->stream.pos = f->off_plh;
            if (ua_decode_byte(&c->dec, &n) != 0 || 2u * n > ua_decoder_remaining(&c->dec)) {
                PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - message too short; drop message\n", fn);
                result = UA_EBADDECODINGERROR;
                goto end;
            }
            if (n == 0) {
                PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - received message with message count 0; drop message\n", fn);
                result = UA_EBADINVALIDDATA;
                goto end;
            }
            count = n;
        }
        c->rx_header.writer_count = (uint16_t)count;
        if (f->dataset_offset != 0) {
            uint32_t p = f->off_plh ? 2 * count + 1 : 0;
            uint32_t s = f->off_plh ? (count <= 1 ? 2 * count + 1 : 4 * count + 1) : 0;
            read_times(c, f, p);
            for (uint32_t i = 0; i < c->reader_capacity; ++i) {
                ps_reader* r = c->readers[i];
                if (!(c->matched & ((uint64_t)1 << i)) || r->dataset_offset == 0) continue;
                if (r->dataset_offset < f->off_after_ext + s) {
                    result = fail("connection_process_gh", UA_EBADDECODINGERROR);
                    goto end;
                }
                if (r->dataset_offset >= len) {
                    PS_TRACE(UA_TRACE_LEVEL_INFO, "%s: dataset offset (%u) of reader %s out of range\n",
                             "connection_process_gh", (unsigned)r->dataset_offset, reader_name(r));
                    continue;
                }
                result = deliver(c, r, r->dataset_offset, 0);
            }
        } else if (count == 1) {
            uint16_t id = 0;
            read_u16(data, len, f->off_plh + 1, &id);
            read_times(c, f, 3);
            uint32_t start = f->off_after_ext + 3;
            if (start > len) {
                result = fail("connection_process_plh_one", UA_EBADDECODINGERROR);
                goto end;
            }
            for (uint32_t i = 0; i < c->reader_capacity; ++i) {
                ps_reader* r = c->readers[i];
                if (!(c->matched & ((uint64_t)1 << i)) || r->entry->data_set_writer_id != id) continue;
                result = start < len ? deliver(c, r, start, len - start) : UA_EBADDECODINGERROR;
                break;
            }
        } else {
            read_times(c, f, 2 * count + 1);
            uint32_t start = f->off_after_ext + 4 * count + 1;
            for (uint32_t k = 0; k < count; ++k) {
                uint16_t id = 0, size = 0;
                if (!read_u16(data, len, f->off_plh + 1 + 2 * k, &id) ||
                    !read_u16(data, len, f->off_after_ext + 2 * count + 1 + 2 * k, &size) || start + size > len) {
                    result = fail("connection_process_plh_n", UA_EBADDECODINGERROR);
                    goto end;
                }
                for (uint32_t i = 0; i < c->reader_capacity; ++i) {
                    ps_reader* r = c->readers[i];
                    uint64_t bit = (uint64_t)1 << i;
                    if (!(c->matched & bit) || r->entry->data_set_writer_id != id) continue;
                    c->matched &= ~bit;
                    result = size != 0 ? deliver(c, r, start, size) : UA_EBADDECODINGERROR;
                    break;
                }
                start += size;
            }
        }
    }
end:
    ua_decoder_init(&c->dec);
    rearm(c);
    return result;
}
