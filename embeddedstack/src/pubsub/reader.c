/* Receive path: connections' receive side, reader matching, payload walking and the readers'
 * data set messages. */
#include "pubsub_p.h"

#include <embeddedstack/ua_raw.h>

#include <string.h>

/* Turns received datagrams into field values of the readers that match them. connection_init
   creates the buffer and the reader table that reader_datasetmsg_init fills, so it runs first, and
   reader_datasetmsg_clear has to run before connection_clear frees that table. A backend callback
   leads to connection_process_receive, which parses the header, marks matching readers in
   c->matched and hands them their part of the datagram through deliver. The message is then
   checked against the reader's settings and passed to callback slot 15; reader_datasetmsg_data
   decodes fields into the queue and notifies slot 16. A pass ends with rearm, which offers the
   buffer to the backend again. */
#define UADP_READER_SETTINGS_TYPE_ID 15653u

/* NULL when the reader has no entry. reader_nwmessage_create_layout refuses a reader without
   settings, which is why the next setup step uses the result unchecked. */
static const ua_uadpdatasetreadermessagedatatype* reader_settings(const ps_reader* r)
{
    return r->entry != NULL ? (const ua_uadpdatasetreadermessagedatatype*)ps_settings(&r->entry->message_settings,
                                                                                     UADP_READER_SETTINGS_TYPE_ID)
                            : NULL;
}

static const char* reader_name(const ps_reader* r) { return ps_name(&r->entry->name); }

/* Hands back the code it traces, so an error path can log and return in one statement. */
static int32_t fail(const char* fn, int32_t r)
{
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", fn, (unsigned)r);
    return r;
}

/* Such a reader gets no queue and a field mask of 0, and reader_datasetmsg_data decodes nothing
   for it but still notifies. */
int ps_reader_is_heartbeat(const ps_reader* r)
{
    return r->entry->data_set_meta_data.no_of_fields <= 0 &&
           ua_nodeid_is_null(&r->entry->subscribed_data_set.type_id) &&
           ua_nodeid_is_null(&r->entry->subscribed_data_set.encoding_id);
}

/* Gates the receive side: without reader groups a connection has no buffer and no reader table,
   and the functions that set up, start, stop and clear it return 0 at once. */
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
        /* The table gets a slot per configured reader, negative counts taken as none, and the
           buffer the largest size a group gives. Groups with 2 and 3 readers and sizes 1400 and 0
           give capacity 5 and length 1400. */
        for (int32_t i = 0; i < c->entry->no_of_reader_groups; ++i) {
            const ua_readergroupdatatype* g = &c->entry->reader_groups[i];
            capacity += g->no_of_data_set_readers > 0 ? (uint32_t)g->no_of_data_set_readers : 0;
            if (g->max_network_message_size > length) length = g->max_network_message_size;
        }
        /* Reader groups that give no size (0) take any datagram. */
        if (length == 0) length = 65535;
        /* Slot numbers double as bit positions in c->matched, shifted as a uint64_t, so this limit
           must not exceed 64. */
        if (capacity > PUBSUB_MAX_CONNECTION_READERS) {
            r = UA_EBADBUSY;
        } else {
            c->rx.length = length;
            /* At least one slot is allocated, so a NULL table means no setup or no memory, not
               merely zero readers. */
            c->readers = (ps_reader**)mem_heap_calloc(capacity > 0 ? capacity : 1, sizeof(ps_reader*));
            if (c->readers == NULL) {
                r = UA_EBADNOMEM;
            } else {
                c->reader_capacity = capacity;
                c->reader_count = 0;
                /* Mode 0 takes the buffer from the heap, mode 1 from the backend, with
                   c->rx.length already set to the wanted size. Other modes get no buffer here;
                   rx_buffer_size 0 then tells connection_process_receive not to cap the length. */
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
    /* With the table gone, connection_add_reader turns readers away with UA_EBADINVALIDSTATE. */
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

/* The backend must have stopped writing to the buffer by now. A backend without free_buffer is
   reported as an error, yet the reader table is still freed; a positive result from free_buffer
   counts as success. */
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

/* The receive callback is handed to the backend here; rearm passes NULL in its place. What
   start_receive returns is not looked at. */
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

/* Takes the first free slot. slot is both the table index and the bit in c->matched, and
   handle_copy equal to handle marks the reader as registered, which reader_datasetmsg_clear tests.
   A full table gives UA_EBADINVALIDARGUMENT. */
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
    /* Comparing the entry with r matters because a removed reader has slot 0 too; without the test
       it could evict the reader now living there. */
    if (c->readers == NULL || r->slot >= c->reader_capacity || c->readers[r->slot] != r) return UA_EBADINVALIDARGUMENT;
    c->readers[r->slot] = NULL;
    c->reader_count--;
    r->slot = 0;
    /* With handle_copy reset, a second reader_datasetmsg_clear skips the removal instead of
       failing in it. */
    r->handle_copy = PUBSUB_HANDLE_NONE;
    return 0;
}

/* rx.length is the buffer size going in and the received length coming out, so it must be restored
   before the next receive. matched has to be zero too, or the next pass would be refused as busy.
   start_receive comes last because a datagram may arrive at once. */
static void rearm(ps_connection* c)
{
    c->rx.length = c->rx_buffer_size;
    c->matched = 0;
    memset(&c->rx_header, 0, sizeof c->rx_header);
    ua_buffer_init(&c->stream);
    if (c->backend.start_receive != NULL) c->backend.start_receive(&c->rx, NULL);
}

/* Drops the failed receive and starts the next one, so a single error does not end reception. */
static void recv_failed(const char* fn, int32_t result, ps_connection* c)
{
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - backend _ret = 0x%08X \n", fn, (unsigned)result);
    c->data_ready = 0;
    rearm(c);
}

/* NULL for a context that carries no connection handle; the callbacks then return without
   rearming. */
static ps_connection* context_connection(const pubsub_backend_context* ctx)
{
    if (ctx == NULL || !ps_low_bits(ctx->connection, PUBSUB_TYPE_CONNECTION)) return NULL;
    return (ps_connection*)pubsub_handle_record(ctx->connection);
}

/* Defers the work: it marks the connection and wakes whoever waits on ps_com_sem. A good receive
   is not rearmed here, so the buffer is not offered to the backend again until
   connection_process_receive has run. */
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

/* Processes the datagram at once on the thread the backend calls from, so the reader callbacks run
   on that thread too. */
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
    /* Mode 0 means the reader sets none and takes its group's. Modes 2 and 3 are OPC UA's Sign and
       SignAndEncrypt. */
    int32_t mode = r->entry->security_mode;
    if (mode == 0 && r->group != NULL && r->group->entry != NULL) mode = r->group->entry->security_mode;
    return mode == 2 || mode == 3;
}


/* Works out from the content mask where the header parts start. Offset 0 stands for an absent
   part, which is unambiguous because byte 0 holds the flags. With mask 0x067 and a two-byte
   PublisherId of nonzero type, L goes from 2 to 4, so the group header is at 4, the sequence
   number at 7 and the payload header at 9. */
static int32_t reader_nwmessage_create_layout(ps_reader* r)
{
    static const char fn[] = "reader_nwmessage_create_layout";
    const ua_uadpdatasetreadermessagedatatype* s = reader_settings(r);
    if (s == NULL) return fail(fn, UA_EBADINVALIDARGUMENT);
    uint32_t mask = s->network_message_content_mask;
    const ua_variant* pid = &r->entry->publisher_id;
    int ptype = ps_publisher_id_type(pid);
    int sec = reader_secured(r);
    /* One flags byte; a second if the PublisherId type is not 0 or a class id, timestamp,
       picoseconds or security follows; a third for promoted fields. */
    uint32_t L = (mask & 0x400) ? 3 : (((mask & 0x001) && ptype != 0) || (mask & 0x380) || sec) ? 2 : 1;
    if (mask & 0x001) {
        if (ptype < 0) return fail(fn, UA_EBADOUTOFRANGE);
        L += ps_publisher_id_size(pid);
    }
    if (mask & 0x200) L += 16;
    r->off_gh = r->off_seq = r->off_plh = r->off_ts = r->off_pico = r->off_promoted = r->off_sec = 0;
    if (mask & 0x002) {
        r->off_gh = L;
        L += 1 + ((mask & 0x004) ? 2 : 0) + ((mask & 0x008) ? 4 : 0);
        if (mask & 0x010) L += 2;
        if (mask & 0x020) {
            r->off_seq = L;
            L += 2;
        }
    }
    if (mask & 0x040) r->off_plh = L;
    if (!(mask & 0x042))
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - reader %s has neither payload header nor group header defined\n", fn,
                 reader_name(r));
    /* The length of a payload header depends on its message count, known only on receipt, so the
       offsets from here on leave it out. */
    uint32_t x = L;
    if (mask & 0x080) {
        r->off_ts = x;
        x += 8;
    }
    if (mask & 0x100) {
        r->off_pico = x;
        x += 2;
    }
    /* Promoted fields and security are turned down at setup, after noting where they would start,
       so no reader using them reaches the connection's table. */
    if (mask & 0x400) {
        r->off_promoted = x;
        return fail(fn, UA_EBADBUSY);
    }
    if (sec) {
        r->off_sec = x;
        return fail(fn, UA_EBADBUSY);
    }
    r->off_after_ext = x;
    return 0;
}

/* Precomputes the flag bytes a fitting data set message must carry, which reduces the check on
   receipt to two masked compares. */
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
    /* Bit 0 is the valid bit and bits 1 and 2 hold the encoding: 0x03 is raw data (1), 0x05
       DataValue (2) and 0x01 Variant (0). A Variant reader with dm 0x24 adds sequence number and
       status, which gives 0x19 and an opt_len of 4. */
    uint8_t f1 = (fm & 0x20) ? 0x03 : (fm & 0x1F) ? 0x05 : 0x01;
    f1 |= (uint8_t)(((dm & 0x20) ? 0x08 : 0) | ((dm & 0x04) ? 0x10 : 0) | ((dm & 0x08) ? 0x20 : 0) | ((dm & 0x10) ? 0x40 : 0));
    if (dm & 0x03) {
        r->exp_flags1 = f1 | 0x80;
        r->cmp_flags1 = 0xFF;
        r->exp_flags2 = (uint8_t)(((dm & 0x01) ? 0x10 : 0) | ((dm & 0x02) ? 0x20 : 0));
    } else {
        r->exp_flags1 = f1;
        /* The bit announcing a second flags byte is left out of the compare, as a sender may add
           that byte just for the message type. exp_flags2 0 still refuses a timestamp or
           picoseconds in it. */
        r->cmp_flags1 = 0x7F;
        r->exp_flags2 = 0;
    }
    /* The low four bits carry the message type, which reader_datasetmsg_message checks against the
       key frame count instead. */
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

/* The layout comes first because the payload step relies on its settings check and on off_plh. The
   queue comes last; a reader whose queue setup fails stays in the connection's table until
   reader_datasetmsg_clear takes it out. */
int32_t reader_datasetmsg_init(void* reader)
{
    ps_reader* r = (ps_reader*)reader;
    int32_t rc = reader_nwmessage_create_layout(r);
    if (rc == 0) rc = reader_datasetmsg_init_payload(r);
    if (rc == 0) rc = connection_add_reader(r->group->connection, r);
    if (rc == 0 && !ps_reader_is_heartbeat(r) && r->cb[21].fn != NULL)
        rc = ps_queue_setup(r->cb, &r->queue, &r->queue_count);
    if (rc != 0) {
        /* A failed ps_queue_setup has freed the queue but may leave the pointer set; nulling it
           keeps reader_datasetmsg_clear from releasing it twice. */
        r->queue = NULL;
        fail("reader_datasetmsg_init", rc);
    }
    return rc;
}

/* The queue is released even when the removal fails, and the first error is the one returned.
   Nothing here locks the table or queue against a receive pass, so reception has to be stopped
   first. */
int32_t reader_datasetmsg_clear(void* reader)
{
    ps_reader* r = (ps_reader*)reader;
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

/* ---------------- data set messages ---------------- */

static int32_t reader_datasetmsg_header(ua_decoder* d, pubsub_dsm_context* c, ps_reader* r)
{
    uint32_t start = ua_decoder_position(d);
    uint8_t f1 = 0, f2 = 0;
    int32_t rc = ua_decode_byte(d, &f1);
    if (rc != 0) return rc;
    /* A cleared valid bit ends the header: nothing after it is read, and the caller drops the
       message without an error. */
    if (!(f1 & 0x01)) {
        c->valid = 0;
        return 0;
    }
    /* A message whose optional parts or encoding differ from the reader's settings is refused
       before its bytes are read under the wrong layout. */
    if ((f1 & r->cmp_flags1) != r->exp_flags1) return UA_EBADDECODINGERROR;
    if ((f1 & 0x80) && (rc = ua_decode_byte(d, &f2)) != 0) return rc;
    if ((f2 & r->cmp_flags2) != r->exp_flags2) return UA_EBADDECODINGERROR;
    /* These parts must be read in wire order, since nothing but the flags tells them apart. Once
       rc is nonzero the remaining reads are skipped. */
    if (rc == 0 && (f1 & 0x08)) rc = ua_decode_uint16(d, &c->sequence_number);
    if (rc == 0 && (f2 & 0x10)) rc = ua_decode_datetime(d, &c->timestamp);
    if (rc == 0 && (f2 & 0x20)) rc = ua_decode_uint16(d, &c->picoseconds);
    if (rc == 0 && (f1 & 0x10)) rc = ua_decode_uint16(d, &c->status);
    if (rc == 0 && (f1 & 0x20)) rc = ua_decode_uint32(d, &c->major_version);
    if (rc == 0 && (f1 & 0x40)) rc = ua_decode_uint32(d, &c->minor_version);
    if (rc != 0) return UA_EBADDECODINGERROR;
    uint32_t hl = ua_decoder_position(d) - start;
    /* Size 0 means the sender gave none. Otherwise it shrinks to the bytes left for the fields: 20
       with flags 0x19 loses 1 + 2 + 2 and leaves 15. */
    if (c->size != 0) {
        if (c->size < hl) return UA_EBADDECODINGERROR;
        c->size -= hl;
    }
    c->valid = 1;
    c->message_type = f2 & 0x0F;
    c->field_encoding = (f1 >> 1) & 0x03;
    return 0;
}

/* The checks that need just the header come before the data callback, so a message refused by them
   leaves the queue as it was. */
static int32_t reader_datasetmsg_message(ua_decoder* d, const pubsub_nm_header* h, pubsub_dsm_context* c,
                                         ps_reader* r)
{
    static const char fn[] = "reader_datasetmsg_message";
    /* A size given by the sender bounds the message even when its header takes all of it. */
    int sized = c->size != 0;
    int32_t rc = reader_datasetmsg_header(d, c, r);
    if (rc != 0) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - ret = 0x%08X\n", fn, (unsigned)rc);
        return rc;
    }
    if (!c->valid) {
        PS_TRACE(UA_TRACE_LEVEL_CORE, "%s - received invalid message\n", fn);
        return 0;
    }
    /* The key frame count decides which frame types pass: 0 takes events and keep-alives, 1 key
       frames, and 2 or more both key and delta frames. */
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
    /* Mask 0x20 asks for raw data, a nonzero mask without that bit for DataValues, and 0 for
       Variants; the encoding sent has to agree. */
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
    /* Another MajorVersion is another field layout: its fields would land in the wrong places. */
    uint32_t major = r->entry->data_set_meta_data.configuration_version.major_version;
    /* Compared just when the settings expect a major version in the header and the metadata has a
       nonzero one. */
    if ((r->exp_flags1 & 0x20) && major != 0 && c->major_version != major) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - received major version %u but expected %u; ignoring message\n", fn,
                 (unsigned)c->major_version, (unsigned)major);
        return UA_EBADINVALIDSTATE;
    }
    /* A message without its own time takes that of the network message; 0 stands for absent. */
    if (c->timestamp == 0) c->timestamp = h->timestamp;
    if (c->picoseconds == 0) c->picoseconds = h->picoseconds;
    ua_buffer* b = d->cur;
    uint32_t saved_len = b->len;
    /* The buffer is cut to this message while its fields decode, so bad content cannot run into
       the next one: at position 40 with 15 field bytes, len is 55 until the callback returns. It
       is then restored on success and failure alike, since later messages share the buffer. */
    if (sized) {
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
    /* A move, not a copy: just the shell is freed, because its contents now belong to dv. The
       inner source timestamp is not taken over; decode_fields sets the message's. */
    dv->value = inner->value;
    dv->status = inner->status;
    dv->server_timestamp = inner->server_timestamp;
    mem_heap_free(inner);
}

/* Statuses stored in a queue item for its consumer, in contrast to the UA_E codes the functions
   here return. */
#define BAD_TYPE_MISMATCH 0x80740000u
#define BAD_DECODING_ERROR 0x80070000u

/* A value of the field's built-in type (or none); any type for a BaseDataType field. */
static int type_fits(const ua_variant* v, const ua_fieldmetadata* f)
{
    uint8_t t = v->type & UA_VARIANT_TYPEMASK;
    return t == UA_VT_NULL || f->built_in_type == 0 || f->built_in_type == UA_VT_VARIANT || t == f->built_in_type;
}

/* A field whose value contradicts the metadata or does not decode: the item keeps the value it
 * had, marked with status. The producer alone writes the slots, so reading the latest one is safe. */
static void refuse_field(pubsub_sampling_item* item, ua_datavalue* dv, uint32_t status)
{
    ua_datavalue_clear(dv);
    const ua_datavalue* last = &item->slot[__atomic_load_n(&item->latest_index, __ATOMIC_SEQ_CST) & 1].value;
    /* While a field is being written the latest slot is normally the other one; the test keeps the
       value just cleared from being copied onto itself. */
    if (last != dv) ua_datavalue_copy(dv, last);
    dv->status = status;
}

/* Fills one queue item per metadata field, in metadata order. Items are committed singly, so after
   a field fails to decode, those before it hold new values, it keeps its old value with a bad
   status, and those after it are untouched. */
static int32_t decode_fields(ua_decoder* d, pubsub_dsm_context* c, ps_reader* r)
{
    const ua_datasetmetadatatype* md = &r->entry->data_set_meta_data;
    /* Raw data carries neither a count nor types. The metadata alone tells how many bytes a field
       takes, so once one fails the start of the next is unknown. */
    if (c->field_encoding == 1) {
        for (int32_t i = 0; i < md->no_of_fields; ++i) {
            ua_datavalue* dv = pubsub_samplingitem_begin_write(&r->queue[i]);
            ua_datavalue_clear(dv);
            int32_t rc = pubsub_decode_raw(d, &md->fields[i], &dv->value);
            if (rc == 0) {
                /* The message carries the upper half of a StatusCode: 0x8000 becomes 0x80000000. */
                dv->status = (uint32_t)c->status << 16;
                dv->source_timestamp = c->timestamp;
            } else {
                refuse_field(&r->queue[i], dv, BAD_DECODING_ERROR);
            }
            pubsub_samplingitem_commit(&r->queue[i]);
            if (rc != 0) return rc;
        }
        return 0;
    }
    uint16_t count = 0;
    /* Checked before the first begin_write, so a count that disagrees with the metadata changes no
       item. */
    if (ua_decode_uint16(d, &count) != 0 || (int32_t)count != md->no_of_fields) return UA_EBADDECODINGERROR;
    if (c->field_encoding == 3) return 0;
    /* A delta frame passes the frame type check when the key frame count is 2 or more, but Variant
       and DataValue fields are decoded for key frames alone. The refusal comes before an item is
       touched. */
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
        /* A DataValue brings its own status and timestamps, so the message's are not applied to
           it. */
        if (c->field_encoding == 2) {
            rc = ua_decode_datavalue(d, dv);
        } else {
            rc = ua_decode_variant(d, &dv->value);
            if (rc == 0) {
                /* A StatusCode where the metadata names another type is taken as the field's
                   status, with no value. Emptying the Variant without a clear loses nothing, as a
                   scalar status is stored inline. */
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
        /* The field was decoded in full, so the next one's position is known. This item alone is
           refused, and with rc still 0 the loop goes on. */
        if (rc == 0 && !type_fits(&dv->value, &md->fields[i])) {
            PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - field %d of reader %s: value of type %u but metadata type is %u\n",
                     "reader_datasetmsg_data", (int)i, reader_name(r), (unsigned)(dv->value.type & UA_VARIANT_TYPEMASK),
                     (unsigned)md->fields[i].built_in_type);
            refuse_field(&r->queue[i], dv, BAD_TYPE_MISMATCH);
        }
        /* After a decoding error the stream position cannot be relied on, so the loop ends; the
           item is committed first to show its consumer the bad status. */
        if (rc != 0) refuse_field(&r->queue[i], dv, BAD_DECODING_ERROR);
        pubsub_samplingitem_commit(&r->queue[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

/* Holds fields_lock over the whole message, so whoever holds it through pubsub_fields_lock does
   not see a half-updated set of fields. */
int32_t reader_datasetmsg_data(ua_decoder* d, pubsub_dsm_context* c, void* reader)
{
    ps_reader* r = (ps_reader*)reader;
    int32_t rc = 0;
    if (ps_reader_is_heartbeat(r)) {
        /* A heartbeat has no fields and no metadata version, so only a key frame with version 0.0
           fits. */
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
    /* Runs after the lock is released, so the callback can take pubsub_fields_lock without
       spinning forever. A message that failed to decode is not announced. */
    if (r->cb[16].fn != NULL) ((pubsub_cb_reader_notify)(void (*)(void))r->cb[16].fn)(c, r->cb[16].ctx);
    return 0;
}

/* ---------------- processing a received message ---------------- */

/* The network message header as sent: every optional part the flags announce. */
typedef struct nm_parsed {
    uint8_t flags, ext1, ext2;
    int has_pid, has_class, has_wgid, has_version, has_nmn, has_seq, has_plh;
    /* 0 to 3 stand for an unsigned number of 1, 2, 4 or 8 bytes, widened into pid_number; 4 is a
       string held by pid_text and pid_length. */
    int pid_type;
    uint64_t pid_number;
    /* Points into the datagram, as class_id does, so it is valid just until the buffer is rearmed.
       The text has no terminating null. */
    const uint8_t* pid_text;
    uint32_t pid_length;
    const uint8_t* class_id;
    uint16_t wgid, nmn, seq;
    uint32_t version;
    uint32_t count, ids_at; /* payload header: Count and where its DataSetWriterIds are */
    uint32_t sizes_at;      /* Sizes (Count above 1) */
    uint32_t payload_at;    /* the first data set message */
    int64_t timestamp;
    uint16_t picoseconds;
} nm_parsed;

/* Built byte by byte, so neither alignment nor host byte order matters: the bytes 34 12 give
   0x1234. */
static uint16_t get_u16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t get_u32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint64_t get_u64(const uint8_t* p) { return get_u32(p) | ((uint64_t)get_u32(p + 4) << 32); }

/* 0 for a header that holds data set messages; 1 for a message to ignore (another version,
 * chunks, discovery, security); a negative result for a header cut short or a bad Count. */
static int32_t parse_nm_header(const uint8_t* d, uint32_t len, nm_parsed* h)
{
    static const char fn[] = "connection_process_receive";
    static const uint32_t pid_sizes[] = {1, 2, 4, 8};
    uint32_t p = 0;
    memset(h, 0, sizeof *h);
/* The sum is taken in 64 bits because a string length near 4 GiB added to p would wrap in 32 bits
   and pass. On a short message the macro returns from the enclosing function. */
#define NEED(n)                                                                                        \
    do {                                                                                               \
        if ((uint64_t)p + (n) > len) {                                                                 \
            PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - message too short; drop message\n", fn);               \
            return UA_EBADDECODINGERROR;                                                               \
        }                                                                                              \
    } while (0)
    NEED(1);
    h->flags = d[p++];
    /* The low four bits hold the UADP version; the high four announce the parts read below. */
    if ((h->flags & 0x0F) != 1) return 1;
    /* A flags byte that is not sent stays 0 from the memset, which reads as PublisherId type 0 and
       no further parts. */
    if (h->flags & 0x80) {
        NEED(1);
        h->ext1 = d[p++];
        if (h->ext1 & 0x80) {
            NEED(1);
            h->ext2 = d[p++];
        }
    }
    /* Chunks, discovery messages and secured messages are not taken. */
    if ((h->ext2 & 0x1D) != 0 || (h->ext1 & 0x10) != 0) return 1;
    if (h->flags & 0x10) {
        h->has_pid = 1;
        h->pid_type = h->ext1 & 0x07;
        if (h->pid_type > 4) return 1;
        if (h->pid_type < 4) {
            uint32_t n = pid_sizes[h->pid_type];
            NEED(n);
            h->pid_number = n == 1 ? d[p] : n == 2 ? get_u16(d + p) : n == 4 ? get_u32(d + p) : get_u64(d + p);
            p += n;
        } else {
            NEED(4);
            uint32_t n = get_u32(d + p);
            p += 4;
            /* 0xFFFFFFFF is the encoding of a null string, treated here like an empty one. */
            if (n == 0xFFFFFFFFu) n = 0;
            NEED(n);
            h->pid_text = d + p;
            h->pid_length = n;
            p += n;
        }
    }
    if (h->ext1 & 0x08) {
        NEED(16);
        h->has_class = 1;
        h->class_id = d + p;
        p += 16;
    }
    /* The group header has a flags byte of its own. Its parts are read even if no reader filters
       on them, because p has to step over them to reach the payload. */
    if (h->flags & 0x20) {
        NEED(1);
        uint8_t g = d[p++];
        if (g & 0x01) {
            NEED(2);
            h->has_wgid = 1;
            h->wgid = get_u16(d + p);
            p += 2;
        }
        if (g & 0x02) {
            NEED(4);
            h->has_version = 1;
            h->version = get_u32(d + p);
            p += 4;
        }
        if (g & 0x04) {
            NEED(2);
            h->has_nmn = 1;
            h->nmn = get_u16(d + p);
            p += 2;
        }
        if (g & 0x08) {
            NEED(2);
            h->has_seq = 1;
            h->seq = get_u16(d + p);
            p += 2;
        }
    }
    if (h->flags & 0x40) {
        NEED(1);
        h->has_plh = 1;
        h->count = d[p++];
        /* p is at most len after NEED, so the subtraction cannot wrap. */
        if (2u * h->count > len - p) {
            PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - message too short; drop message\n", fn);
            return UA_EBADDECODINGERROR;
        }
        if (h->count == 0) {
            PS_TRACE(UA_TRACE_LEVEL_INFO, "%s - received message with message count 0; drop message\n", fn);
            return UA_EBADINVALIDDATA;
        }
        h->ids_at = p;
        p += 2u * h->count;
    }
    if (h->ext1 & 0x20) {
        NEED(8);
        h->timestamp = (int64_t)get_u64(d + p);
        p += 8;
    }
    if (h->ext1 & 0x40) {
        NEED(2);
        h->picoseconds = get_u16(d + p);
        p += 2;
    }
    /* Promoted fields are stepped over by their byte count, not decoded. */
    if (h->ext2 & 0x02) {
        NEED(2);
        uint32_t n = get_u16(d + p);
        p += 2;
        NEED(n);
        p += n;
    }
    /* A lone message has no size entry and runs to the end of the datagram. With 3 messages the
       sizes take 6 bytes. */
    if (h->count > 1) {
        NEED(2u * h->count);
        h->sizes_at = p;
        p += 2u * h->count;
    }
    /* May equal len when nothing follows the header, so users of it compare it with the length
       first. */
    h->payload_at = p;
    return 0;
#undef NEED
}

/* Numbers match by value, not by width: a reader's UInt16 7 accepts a Byte 7. A string does not
   match a number, and other Variant types match nothing. */
static int pid_matches(const ua_variant* v, const nm_parsed* h)
{
    switch (v->type) {
    case UA_VT_BYTE: return h->pid_type < 4 && h->pid_number == v->value.byte;
    case UA_VT_UINT16: return h->pid_type < 4 && h->pid_number == v->value.ui16;
    case UA_VT_UINT32: return h->pid_type < 4 && h->pid_number == v->value.ui32;
    case UA_VT_UINT64: return h->pid_type < 4 && h->pid_number == v->value.ui64;
    case UA_VT_STRING:
        return h->pid_type == 4 && h->pid_length == ua_string_length(&v->value.string) &&
               (h->pid_length == 0 || memcmp(h->pid_text, ua_string_data(&v->value.string), h->pid_length) == 0);
    default: return 0;
    }
}

/* Whether the reader takes messages with this header. Each filter the reader sets (a PublisherId,
 * a WriterGroupId, GroupVersion, NetworkMessageNumber or DataSetClassId that is not null or 0) must
 * match what the message carries, whatever the reader's content mask; a part the message leaves out
 * passes unless the reader's content mask asks for it. Parts a reader does not filter on are read,
 * not compared. */
static int reader_accepts(const ps_reader* r, const nm_parsed* h)
{
    const ua_uadpdatasetreadermessagedatatype* s = reader_settings(r);
    /* Without settings the mask is 0, so a part the message leaves out passes. */
    uint32_t mask = s != NULL ? s->network_message_content_mask : 0;
    if (ps_publisher_id_type(&r->entry->publisher_id) >= 0) {
        if (h->has_pid ? !pid_matches(&r->entry->publisher_id, h) : (mask & 0x001) != 0) return 0;
    }
    if (r->entry->writer_group_id != 0) {
        /* 0x006 joins the group header bit with the WriterGroupId bit, and the id is required when
           both are set. 0x00A and 0x012 below pair the header with GroupVersion and
           NetworkMessageNumber. */
        if (h->has_wgid ? h->wgid != r->entry->writer_group_id : (mask & 0x006) == 0x006) return 0;
    }
    if (s != NULL && s->group_version != 0) {
        if (h->has_version ? h->version != s->group_version : (mask & 0x00A) == 0x00A) return 0;
    }
    if (s != NULL && s->network_message_number != 0) {
        if (h->has_nmn ? h->nmn != s->network_message_number : (mask & 0x012) == 0x012) return 0;
    }
    if (s != NULL) {
        static const ua_guid null_guid;
        /* The configured GUID is encoded first because its bytes in memory can be ordered
           differently from those on the wire. Unlike the filters above, a message without a class
           id fails here whatever the mask says. */
        if (ua_guid_compare(&s->data_set_class_id, &null_guid) != 0) {
            uint8_t want[16];
            ua_buffer b;
            ua_encoder e;
            ua_buffer_attach(&b, want, sizeof want);
            ua_encoder_attach(&e, &b);
            if (!h->has_class || ua_encode_guid(&e, &s->data_set_class_id) != 0 || memcmp(want, h->class_id, 16) != 0)
                return 0;
        }
    }
    return 1;
}

/* A configured id of 0 accepts any writer. */
static int writer_id_matches(const ps_reader* r, uint16_t id)
{
    return r->entry->data_set_writer_id == 0 || r->entry->data_set_writer_id == id;
}

/* Relies on c->dec being attached to the stream over the datagram, since it just moves the
   position. Size 0 means the size is unknown, which leaves the end of the datagram as the bound. */
static int32_t deliver(ps_connection* c, ps_reader* r, uint32_t start, uint32_t size)
{
    pubsub_dsm_context ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.size = size;
    c->stream.pos = start;
    return reader_datasetmsg_message(&c->dec, &c->rx_header, &ctx, r);
}

/* One pass over the datagram in c->rx. Ignored messages and those no reader matches return 0.
   Deliveries overwrite result, so with several readers the caller gets the outcome of the last
   one. */
int32_t connection_process_receive(ps_connection* c)
{
    static const char fn[] = "connection_process_receive";
    if (c == NULL) return UA_EBADINVALIDARGUMENT;
    /* A pass ends in rearm, which zeroes matched, so a bit still set here points to a pass under
       way, for instance when a reader callback calls back in. */
    if (c->matched != 0) {
        c->matched = 0;
        c->rx.object = PUBSUB_HANDLE_NONE;
        return fail(fn, UA_EBADBUSY);
    }
    const uint8_t* data = c->rx.data;
    uint32_t len = data != NULL ? c->rx.length : 0;
    /* The length the backend reports is capped at the buffer size, unless that is 0 because no
       buffer was set up here. */
    if (len > c->rx_buffer_size && c->rx_buffer_size != 0) len = c->rx_buffer_size;
    int32_t result = 0;
    nm_parsed h;
    /* An empty datagram counts as one to ignore, which also keeps the unset h from being read. */
    int32_t parsed = len > 0 ? parse_nm_header(data, len, &h) : 1;
    if (parsed < 0) {
        result = parsed;
        goto end;
    }
    if (parsed > 0) goto end;
    int first = -1;
    /* Bit i stands for table slot i, so readers in slots 0 and 2 give matched 5. The lowest such
       slot goes into first_writer, which is therefore a slot number and not a DataSetWriterId. */
    for (uint32_t i = 0; i < c->reader_capacity; ++i) {
        ps_reader* r = c->readers[i];
        if (r == NULL || !reader_accepts(r, &h)) continue;
        c->matched |= (uint64_t)1 << i;
        if (first < 0) first = (int)i;
    }
    if (first < 0) goto end;
    ua_buffer_attach(&c->stream, (void*)data, len);
    ua_decoder_attach(&c->dec, &c->stream);
    c->rx_header.first_writer = (uint32_t)first;
    c->rx_header.writer_count = (uint16_t)h.count;
    c->rx_header.timestamp = h.timestamp;
    c->rx_header.picoseconds = h.picoseconds;
    /* Readers placed at fixed offsets take their message there. With a payload header the header
     * tells where each writer's message is, and an offset out of date would give another's fields. */
    int placed = 0;
    for (uint32_t i = 0; !h.has_plh && i < c->reader_capacity; ++i) {
        ps_reader* r = c->readers[i];
        uint64_t bit = (uint64_t)1 << i;
        if (!(c->matched & bit) || r->dataset_offset == 0) continue;
        c->matched &= ~bit;
        /* Set before the offset is checked, so even a refused offset turns off the single-message
           loop below for the remaining readers. */
        placed = 1;
        /* An offset before the payload would decode header bytes as a data set message. */
        if (r->dataset_offset < h.payload_at) {
            result = fail("connection_process_gh", UA_EBADDECODINGERROR);
            continue;
        }
        if (r->dataset_offset >= len) {
            PS_TRACE(UA_TRACE_LEVEL_INFO, "%s: dataset offset (%u) of reader %s out of range\n", "connection_process_gh",
                     (unsigned)r->dataset_offset, reader_name(r));
            continue;
        }
        /* Size 0, as nothing in the datagram tells where this message ends. */
        result = deliver(c, r, r->dataset_offset, 0);
    }
    if (!h.has_plh) {
        /* One data set message up to the end, for the readers that do not ask for writer ids. */
        for (uint32_t i = 0; !placed && i < c->reader_capacity; ++i) {
            ps_reader* r = c->readers[i];
            if (!(c->matched & ((uint64_t)1 << i))) continue;
            const ua_uadpdatasetreadermessagedatatype* s = reader_settings(r);
            /* The message names no writer, so a reader that wants a certain one and asks for a
               payload header is passed over; one that does not ask for that header takes the
               message. */
            if (r->entry->data_set_writer_id != 0 && s != NULL && (s->network_message_content_mask & 0x040)) continue;
            result = h.payload_at < len ? deliver(c, r, h.payload_at, len - h.payload_at) : UA_EBADDECODINGERROR;
        }
    } else if (h.count == 1) {
        /* Every reader of the writer takes the message, not only the first one. */
        uint16_t id = get_u16(data + h.ids_at);
        for (uint32_t i = 0; i < c->reader_capacity; ++i) {
            ps_reader* r = c->readers[i];
            if (!(c->matched & ((uint64_t)1 << i)) || !writer_id_matches(r, id)) continue;
            result = h.payload_at < len ? deliver(c, r, h.payload_at, len - h.payload_at) : UA_EBADDECODINGERROR;
        }
    } else {
        /* Messages lie back to back, so start moves on by the size whether or not a reader took
           the message. With payload_at 24 and sizes 30 and 12 they begin at 24 and 54. */
        uint32_t start = h.payload_at;
        for (uint32_t k = 0; k < h.count; ++k) {
            uint16_t id = get_u16(data + h.ids_at + 2 * k), size = get_u16(data + h.sizes_at + 2 * k);
            /* A size reaching past the end makes the later positions meaningless, so the pass ends
               here; messages already delivered stay delivered. */
            if ((uint64_t)start + size > len) {
                result = fail("connection_process_plh_n", UA_EBADDECODINGERROR);
                goto end;
            }
            /* Every reader of the writer that has no message yet takes it (a reader of any
             * writer the first one). */
            for (uint32_t i = 0; i < c->reader_capacity; ++i) {
                ps_reader* r = c->readers[i];
                uint64_t bit = (uint64_t)1 << i;
                if (!(c->matched & bit) || !writer_id_matches(r, id)) continue;
                /* Clearing the bit limits a reader to one message per datagram, even if a later
                   one has the same writer id. */
                c->matched &= ~bit;
                /* Size 0 must not reach deliver, which would take it as unknown and let the
                   message run on into the next. */
                result = size != 0 ? deliver(c, r, start, size) : UA_EBADDECODINGERROR;
            }
            start += size;
        }
    }
end:
    /* Resets the decoder before rearm lets the backend write to the buffer again. Early exits that
       never attached it pass through here as well, since they too have to restart the receive. */
    ua_decoder_init(&c->dec);
    rearm(c);
    return result;
}
