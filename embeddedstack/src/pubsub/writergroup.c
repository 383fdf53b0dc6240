/* UADP network messages of a writer group: writer order, network message contexts, the
 * pre-encoded header, publishing and sending. */
#include "pubsub_p.h"

#include <string.h>

/* Plans the network messages of a writer group once and refills them on each publish. Init sorts
   the writers, makes one context per network message number, gets buffers and encodes the constant
   header, noting in the group where the changing fields lie; a position of 0 means the field is
   absent. Publishing runs the message function on buffers that keep their header, or the dynamic
   one on buffers the backend supplies each time, then the send function. Both let callback slot 4
   append the writers' messages and patch the noted fields. Init leaves its allocations in place on
   failure, and clear releases them. */
#define UADP_WRITERGROUP_SETTINGS_TYPE_ID 15645u
#define UADP_WRITER_SETTINGS_TYPE_ID 15652u

static const ua_uadpwritergroupmessagedatatype* group_settings(const ps_writergroup* g)
{
    return (const ua_uadpwritergroupmessagedatatype*)ps_settings(&g->entry->message_settings,
                                                                 UADP_WRITERGROUP_SETTINGS_TYPE_ID);
}

static const char* group_name(const ps_writergroup* g) { return ps_name(&g->entry->name); }

static int32_t fail(const char* fn, int32_t r)
{
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", fn, (unsigned)r);
    return r;
}

/* The result serves both as the type bits of the extended flags and as index into the size table;
   -1 marks a type that cannot be a publisher id. */
int ps_publisher_id_type(const ua_variant* v)
{
    switch (v->type) {
    case UA_VT_BYTE: return 0;
    case UA_VT_UINT16: return 1;
    case UA_VT_UINT32: return 2;
    case UA_VT_UINT64: return 3;
    case UA_VT_STRING: return 4;
    default: return -1;
    }
}

/* A string takes a four-byte length plus its characters, so a name of 5 characters counts 9.
   Unsupported types count 0. */
uint32_t ps_publisher_id_size(const ua_variant* v)
{
    static const uint32_t sizes[] = {1, 2, 4, 8};
    int t = ps_publisher_id_type(v);
    return t < 0 ? 0 : t < 4 ? sizes[t] : 4 + ua_string_length(&v->value.string);
}

int32_t ps_encode_publisher_id(ua_encoder* e, const ua_variant* v)
{
    switch (v->type) {
    case UA_VT_BYTE: return ua_encode_byte(e, &v->value.byte);
    case UA_VT_UINT16: return ua_encode_uint16(e, &v->value.ui16);
    case UA_VT_UINT32: return ua_encode_uint32(e, &v->value.ui32);
    case UA_VT_UINT64: return ua_encode_uint64(e, &v->value.ui64);
    case UA_VT_STRING: return ua_encode_string(e, &v->value.string);
    default: return UA_EBAD;
    }
}

/* Patches a field already laid out. The write position is put back even after an error, so
   encoding can go on at the end of the message. */
static int32_t put_u16_at(ua_encoder* e, uint32_t pos, uint16_t v)
{
    uint32_t saved = e->cur->pos;
    e->cur->pos = pos;
    int32_t r = ua_encode_uint16(e, &v);
    e->cur->pos = saved;
    return r;
}

/* Modes 2 and 3 are Sign and SignAndEncrypt. */
static int secured(const ps_writergroup* g) { return g->entry->security_mode == 2 || g->entry->security_mode == 3; }

/* ---------------- header ---------------- */

int32_t writergroup_datasetmsg_header(ua_encoder* e, void* group)
{
    static const char fn[] = "writergroup_datasetmsg_header";
    ps_writergroup* g = (ps_writergroup*)group;
    const ua_uadpwritergroupmessagedatatype* s = group_settings(g);
    if (s == NULL) {
        PS_TRACE(UA_TRACE_LEVEL_INFO,
                 "%s - unsupported type of configuration object member 'message_settings' for writergroup %s\n", fn,
                 group_name(g));
        return fail(fn, UA_EBADINVALIDSTATE);
    }
    uint32_t mask = s->network_message_content_mask;
    if (mask & 0x400) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - unimplemented configured - ret = 0x80400000\n", fn);
        return fail(fn, UA_EBADUNIMPLEMENTED);
    }
    const ua_variant* pid = &g->connection->entry->publisher_id;
    int ptype = ps_publisher_id_type(pid);
    if (ptype < 0) return fail(fn, UA_EBAD);
    uint8_t flags = (uint8_t)(0x01 | ((mask & 0x001) ? 0x10 : 0) | ((mask & 0x002) ? 0x20 : 0) | ((mask & 0x040) ? 0x40 : 0));
    uint8_t ext1 = (uint8_t)(ptype | ((mask & 0x200) ? 0x08 : 0) | (secured(g) ? 0x10 : 0) | ((mask & 0x080) ? 0x20 : 0) |
                             ((mask & 0x100) ? 0x40 : 0));
    /* Type bits mean nothing when no publisher id is sent, so the byte is dropped if nothing else
       needs it. A Byte id has type 0 and manages without the byte as well. */
    if (!(mask & 0x001) && (ext1 & 0xF8) == 0) ext1 = 0;
    if (ext1) flags |= 0x80;
    int32_t r = ua_encode_byte(e, &flags);
    if (r == 0 && ext1) r = ua_encode_byte(e, &ext1);
    if (r == 0 && (mask & 0x001)) r = ps_encode_publisher_id(e, pid);
    if (r == 0 && (mask & 0x200)) r = ua_encode_guid(e, &g->class_id);
    /* Position 0 is taken by the flag byte, so 0 can stand for "not present" in all these fields. */
    g->pos_nmn = g->pos_seq = 0;
    if (r == 0 && (mask & 0x002)) {
        uint8_t gf = (uint8_t)(((mask & 0x004) ? 1 : 0) | ((mask & 0x008) ? 2 : 0) | ((mask & 0x010) ? 4 : 0) |
                               ((mask & 0x020) ? 8 : 0));
        r = ua_encode_byte(e, &gf);
        if (r == 0 && (mask & 0x004)) r = ua_encode_uint16(e, &g->entry->writer_group_id);
        if (r == 0 && (mask & 0x008)) r = ua_encode_uint32(e, &s->group_version);
        if (r == 0 && (mask & 0x010)) {
            /* Noted before encoding, so that each context can get its own number and each publish
               its own sequence number at the same place. */
            g->pos_nmn = e->cur->pos;
            r = ua_encode_uint16(e, &g->nmn);
        }
        if (r == 0 && (mask & 0x020)) {
            g->pos_seq = e->cur->pos;
            r = ua_encode_uint16(e, &g->seq);
        }
    }
    if (r != 0) return fail(fn, r);
    /* From here on nothing is written. The positions are computed for one writer: count and one id
       take 3 bytes, the timestamp 8, picoseconds 2 and one size 2. Code that handles more writers
       adds the difference. */
    uint32_t p = e->cur->pos, x = 0;
    g->header_size = p;
    g->pos_plh = g->pos_ts = g->pos_pico = g->pos_sec = g->pos_sizes = 0;
    if (mask & 0x040) {
        g->pos_plh = p;
        x = 3;
    }
    if (mask & 0x080) {
        g->pos_ts = p + x;
        x += 8;
    }
    if (mask & 0x100) {
        g->pos_pico = p + x;
        x += 2;
    }
    if (secured(g)) {
        g->pos_sec = p + x;
        return fail(fn, UA_EBADNOTSUPPORTED);
    }
    if (mask & 0x040) {
        g->pos_sizes = p + x;
        x += 2;
    }
    g->pos_payload = p + x;
    return 0;
}

/* Finds the buffer size for the header when the backend supplies message buffers at publish time.
   The publisher id is counted even if mask bit 0x001 leaves it out, so the result can be larger
   than the encoded header; header_size has the real length. Mask 0x063 with a UInt16 id gives 2 +
   2 + 1 + 2 = 7. */
int32_t writergroup_datasetmsg_headersize(ps_writergroup* g, uint32_t* size)
{
    const ua_uadpwritergroupmessagedatatype* s = group_settings(g);
    if (s == NULL) return UA_EBADINVALIDARGUMENT;
    const ua_variant* pid = &g->connection->entry->publisher_id;
    if (ps_publisher_id_type(pid) < 0) return UA_EBADINVALIDARGUMENT;
    uint32_t mask = s->network_message_content_mask;
    uint32_t n = (mask & 0x400) ? 3 : ((mask & 0x380) || ps_publisher_id_type(pid) != 0) ? 2 : 1;
    n += ps_publisher_id_size(pid);
    if (mask & 0x200) n += 16;
    if (mask & 0x002) n += 1 + ((mask & 0x004) ? 2 : 0) + ((mask & 0x008) ? 4 : 0) + ((mask & 0x010) ? 2 : 0) +
                          ((mask & 0x020) ? 2 : 0);
    *size = n;
    return 0;
}

/* The count is a single byte, which limits a message to 255 writers. The ids follow the order of
   the group's writers, the same order in which their messages are encoded, so a reader can pair
   them up. */
int32_t writergroup_datasetmsg_payloadheader(ua_encoder* e, pubsub_nm_header* h, void* group)
{
    ps_writergroup* g = (ps_writergroup*)group;
    if (h->writer_count > 255) return UA_EBADOUTOFRANGE;
    uint8_t count = (uint8_t)h->writer_count;
    int32_t r = ua_encode_byte(e, &count);
    for (uint32_t i = 0; r == 0 && i < h->writer_count; ++i)
        r = ua_encode_uint16(e, &g->writers[h->first_writer + i]->entry->data_set_writer_id);
    return r;
}

static int32_t writergroup_datasetmsg_securityheader(ua_encoder* e, pubsub_nm_header* h, ps_writergroup* g)
{
    (void)h;
    uint8_t flags = g->entry->security_mode == 2 ? 1 : g->entry->security_mode == 3 ? 3 : 0;
    uint32_t token = 0;
    uint8_t nonce_len = 8;
    static const uint8_t nonce[8];
    int32_t r = ua_encode_byte(e, &flags);
    if (r == 0) r = ua_encode_uint32(e, &token);
    if (r == 0) r = ua_encode_byte(e, &nonce_len);
    g->pos_nonce = e->cur->pos;
    if (r == 0) r = ua_encoder_write(e, nonce, sizeof nonce);
    return r;
}

/* Writes the parts behind the constant header one after the other, so their order has to match the
   positions computed there. Without a payload header nothing moves the write position, and the
   caller must have set it to header_size. Time and picoseconds get their real values at publish. */
static int32_t writergroup_datasetmsg_nmheaders(ua_encoder* e, pubsub_nm_header* h, ps_writergroup* g)
{
    int32_t r = 0;
    if (g->pos_plh) {
        e->cur->pos = g->pos_plh;
        r = writergroup_datasetmsg_payloadheader(e, h, g);
    }
    if (r == 0 && g->pos_ts) r = ua_encode_datetime(e, &h->timestamp);
    if (r == 0 && g->pos_pico) r = ua_encode_uint16(e, &h->picoseconds);
    if (r == 0 && g->pos_sec) {
        r = writergroup_datasetmsg_securityheader(e, h, g);
        if (r == 0) r = UA_EBADNOTSUPPORTED;
    }
    /* Reserves two bytes per writer for the message sizes, which are filled in at publish. A
       single writer needs none, as its message runs to the end. The position is moved by hand, so
       the room has to be checked by hand. */
    if (r == 0 && g->pos_plh && h->writer_count != 1) {
        uint32_t n = 2u * h->writer_count;
        if (e->cur->pos + n > e->cur->len) return UA_EBADNOSPACE;
        e->cur->pos += n;
    }
    return r;
}

/* ---------------- writer order ---------------- */

typedef int (*writer_less)(const ps_writer* a, const ps_writer* b);

static int by_id(const ps_writer* a, const ps_writer* b) { return a->entry->data_set_writer_id < b->entry->data_set_writer_id; }

/* Offsets decide within one network message. If either is 0 the two count as equal, and the sort
   leaves them in the order they had. */
static int by_number_offset(const ps_writer* a, const ps_writer* b)
{
    if (a->nmn != b->nmn) return a->nmn < b->nmn;
    return a->offset != 0 && b->offset != 0 && a->offset < b->offset;
}

/* A stable insertion sort on the group's own array. Stability matters: sorting by id and then by
   number keeps writers with equal number and no offset in id order. Contexts refer to writers by
   index, so the array must not be reordered once they are built. */
static void sort_writers(ps_writergroup* g, writer_less less)
{
    for (uint32_t i = 1; i < g->writer_count; ++i) {
        ps_writer* w = g->writers[i];
        uint32_t j = i;
        while (j > 0 && less(w, g->writers[j - 1])) {
            g->writers[j] = g->writers[j - 1];
            --j;
        }
        g->writers[j] = w;
    }
}

/* Returns from the function that uses it, which therefore has to return a status. The loop makes
   it a single statement, usable after an if without braces. */
#define ORDER_FAIL(...)                                                                                \
    do {                                                                                               \
        PS_TRACE(UA_TRACE_LEVEL_ERROR, __VA_ARGS__);                                                   \
        return UA_EBADINVALIDARGUMENT;                                                                 \
    } while (0)

/* Brings writers with the same network message number next to each other, or refuses the
   configuration. The checks compare neighbours alone, which is enough once the array is sorted.
   The flags tell whether the configuration gives numbers and offsets. */
static int32_t order_writers(ps_writergroup* g, int32_t ordering, int numbers, int offsets)
{
    static const char fn[] = "writergroup_datasetmsg_init_order";
    uint32_t n = g->writer_count;
    /* Ordering 0 promises nothing to the reader, so the group may sort as its numbers and offsets
       demand. Sorting by id first brings duplicate ids together. */
    if (ordering == 0) {
        sort_writers(g, by_id);
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const ps_writer *a = g->writers[i], *b = g->writers[i + 1];
            if (a->entry->data_set_writer_id == b->entry->data_set_writer_id)
                ORDER_FAIL("%s - duplicate datasetwriterids %u|%u found in writergroup %s; invalid configuration\n", fn,
                           a->entry->data_set_writer_id, b->entry->data_set_writer_id, group_name(g));
        }
        if (numbers || offsets) {
            sort_writers(g, by_number_offset);
            /* Two writers at the same offset of the same message would overwrite each other.
               Without configured offsets they are all 0, and the check is left out. */
            for (uint32_t i = 0; offsets && i + 1 < n; ++i) {
                const ps_writer *a = g->writers[i], *b = g->writers[i + 1];
                if (a->nmn == b->nmn && a->offset == b->offset)
                    ORDER_FAIL("%s - duplicate network_message_number %u and data_set_offset %u for writerid %u and %u "
                               "in writergroup %s; invalid configuration\n",
                               fn, a->nmn, a->offset, a->entry->data_set_writer_id, b->entry->data_set_writer_id,
                               group_name(g));
            }
        }
        return 0;
    }
    if (ordering == 1) {
        sort_writers(g, by_id);
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const ps_writer *a = g->writers[i], *b = g->writers[i + 1];
            if (a->entry->data_set_writer_id == b->entry->data_set_writer_id)
                ORDER_FAIL("%s - duplicate/unsorted datasetwriterids %u|%u found in writergroup %s; invalid "
                           "configuration\n",
                           fn, a->entry->data_set_writer_id, b->entry->data_set_writer_id, group_name(g));
            /* The ids fix the order here, so the numbers have to follow it. Ids 1, 2, 3 with
               numbers 1, 1, 2 pass; with 1, 2, 1 the first message would be torn apart. */
            if (numbers && b->nmn < a->nmn)
                ORDER_FAIL("%s - writers ordered ASCENDINGWRITERID but network_message_numbers %u|%u not consecutive; "
                           "invalid configuration\n",
                           fn, a->nmn, b->nmn);
            if (offsets && a->nmn == b->nmn && b->offset <= a->offset)
                ORDER_FAIL("%s - writers ordered ASCENDINGWRITERID but data_set_offsets %u|%u not consecutive; invalid "
                           "configuration\n",
                           fn, a->offset, b->offset);
        }
        return 0;
    }
    if (ordering == 2) {
        /* The numbers given below are 16 bits wide and start at 1, so more writers would make them
           wrap. */
        if (n > 65535)
            ORDER_FAIL("%s - too many writers (%u) in writergroup %s; invalid configuration\n", fn, n, group_name(g));
        sort_writers(g, by_id);
        for (uint32_t i = 0; i + 1 < n; ++i) {
            ps_writer *a = g->writers[i], *b = g->writers[i + 1];
            if (b->entry->data_set_writer_id <= a->entry->data_set_writer_id)
                ORDER_FAIL("%s - duplicate/unsorted datasetwriterids %u|%u found in writergroup %s; invalid "
                           "configuration\n",
                           fn, a->entry->data_set_writer_id, b->entry->data_set_writer_id, group_name(g));
            /* Each writer gets its own message. Every pass numbers both neighbours, so the last
               writer is covered as well: three writers get 1, 2 and 3. */
            if (!numbers) {
                a->nmn = (uint16_t)(i + 1);
                b->nmn = (uint16_t)(i + 2);
            } else if (b->nmn <= a->nmn) {
                ORDER_FAIL("%s - writers ordered ASCENDINGWRITERIDSINGLE but network_message_numbers %u|%u do not "
                           "match; invalid configuration\n",
                           fn, a->nmn, b->nmn);
            }
            /* Every message holds one writer, so all of them start at the same place. */
            if (offsets && a->offset != b->offset)
                ORDER_FAIL("%s - writers ordered ASCENDINGWRITERIDSINGLE but data_set_offsets %u|%u not equal; invalid "
                           "configuration\n",
                           fn, a->offset, b->offset);
        }
        return 0;
    }
    ORDER_FAIL("%s - undefined datasetordering %i for writer_group %s; invalid configuration\n", fn, ordering,
               group_name(g));
}

/* Copies placement settings into the writers, has them ordered and derives slot sizes from the
   offsets. Missing settings mean no offset, no fixed size and network message 1. */
static int32_t configure_writers(ps_writergroup* g, const ua_uadpwritergroupmessagedatatype* s)
{
    static const char fn[] = "writergroup_datasetmsg_init_order";
    uint32_t numbers = 0, offsets = 0, n = g->writer_count;
    for (uint32_t i = 0; i < n; ++i) {
        ps_writer* w = g->writers[i];
        const ua_uadpdatasetwritermessagedatatype* ws = (const ua_uadpdatasetwritermessagedatatype*)ps_settings(
            &w->entry->message_settings, UADP_WRITER_SETTINGS_TYPE_ID);
        w->offset = ws != NULL ? ws->data_set_offset : 0;
        w->nmn = ws != NULL && ws->network_message_number != 0 ? ws->network_message_number : 1;
        w->configured_size = ws != NULL ? ws->configured_size : 0;
        offsets += w->offset != 0;
        numbers += ws != NULL && ws->network_message_number != 0;
    }
    /* Numbers and offsets are given for all writers or for none, as an unset one could not be
       ordered against the others. */
    if ((offsets != 0 && offsets != n) || (numbers != 0 && numbers != n)) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR,
                 "%s - found %u network_message_number(s) and %u data_set_offset(s) for %u writers; invalid "
                 "configuration\n",
                 fn, numbers, offsets, n);
        return UA_EBADINVALIDARGUMENT;
    }
    /* One writer needs no order, and its configured size stands as it is. */
    if (n == 1) return 0;
    int32_t r = order_writers(g, s->data_set_ordering, numbers != 0, offsets != 0);
    if (r != 0) return r;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        ps_writer *a = g->writers[i], *b = g->writers[i + 1];
        if (a->nmn != b->nmn || a->offset == 0) continue;
        /* The distance to the next offset is the slot the writer has to fill. Offsets 20 and 60
           give 40: a configured size of 0 becomes 40, 40 is accepted and 32 refused. Padding to it
           puts the next message at 60. The last writer of each network message keeps its own size. */
        uint16_t d = (uint16_t)(b->offset - a->offset);
        if (a->configured_size != 0 && a->configured_size != d) {
            PS_TRACE(UA_TRACE_LEVEL_ERROR,
                     "%s - writer configured_size = %u but difference of data_set_offsets is %u; invalid configuration\n",
                     fn, a->configured_size, d);
            return UA_EBADINVALIDARGUMENT;
        }
        a->configured_size = d;
    }
    return 0;
}

/* ---------------- contexts and buffers ---------------- */

#define NEXT(ctx) ((pubsub_nm_context*)(ctx)->base.reserved)

/* Starts a new context whenever the number changes, so the writers have to be ordered already.
   Numbers 1, 1, 2 give one context with writers 0 and 1 and another with writer 2. The first
   context is part of the group; the others come from the heap and are chained through
   base.reserved. */
static int32_t build_contexts(ps_writergroup* g)
{
    pubsub_nm_context* cur = &g->first_ctx;
    /* Also drops the chain to further contexts, so a group that was initialised before has to be
       cleared first or they leak. */
    memset(cur, 0, sizeof *cur);
    cur->header.network_message_number = g->writers[0]->nmn;
    cur->header.writer_count = 1;
    cur->base.object = g->handle;
    cur->base.connection = g->connection->handle;
    g->num_contexts = 1;
    for (uint32_t i = 1; i < g->writer_count; ++i) {
        if (g->writers[i]->nmn == cur->header.network_message_number) {
            cur->header.writer_count++;
            continue;
        }
        pubsub_nm_context* next = (pubsub_nm_context*)mem_heap_calloc(1, sizeof *next);
        if (next == NULL) {
            PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - could not allocate next context for writergroup %s: UA_EBADNOMEM\n",
                     "writergroup_datasetmsg_init", group_name(g));
            /* The contexts made so far remain in the chain, where clear finds them. */
            return UA_EBADNOMEM;
        }
        next->header.first_writer = i;
        next->header.network_message_number = g->writers[i]->nmn;
        next->header.writer_count = 1;
        next->base.object = g->handle;
        next->base.connection = g->connection->handle;
        cur->base.reserved = next;
        cur = next;
        g->num_contexts++;
    }
    return 0;
}

/* Mode 1 buffers go back to the backend and mode 0 buffers to the heap; in mode 2 the group owns
   none and just drops the pointer. A failure is stored in the result, while a success leaves an
   earlier failure there. */
static void release_buffer(ps_writergroup* g, pubsub_nm_context* ctx, int32_t* result)
{
    const pubsub_backend_descriptor* be = &g->connection->backend;
    if (be->buffer_mode == 1) {
        if (ctx->base.data != NULL && be->free_buffer != NULL) {
            int32_t r = be->free_buffer(&ctx->base);
            if (r < 0) *result = r;
        }
    } else if (be->buffer_mode == 0) {
        mem_heap_free(ctx->base.data);
    }
    ctx->base.data = NULL;
}

/* Without a payload header a reader finds a data set message only at its offset: the first one of
 * a network message is placed there, which must lie behind the header and inside the message. */
static int32_t check_first_offsets(ps_writergroup* g)
{
    if (g->pos_plh) return 0;
    /* The first writer of each message is enough to check here. With a payload position of 12 and
       a size of 1400, offsets 12 to 1399 pass, and 0 means that none is configured. */
    for (pubsub_nm_context* c = &g->first_ctx; c != NULL; c = NEXT(c)) {
        const ps_writer* w = g->writers[c->header.first_writer];
        if (w->offset == 0 || (w->offset >= g->pos_payload && w->offset < g->max_nm_size)) continue;
        PS_TRACE(UA_TRACE_LEVEL_ERROR,
                 "%s - data_set_offset %u of writer %s lies outside the network message (header %u, size %u); "
                 "invalid configuration\n",
                 "writergroup_datasetmsg_init", w->offset, ps_name(&w->entry->name), g->pos_payload, g->max_nm_size);
        return UA_EBADINVALIDARGUMENT;
    }
    return 0;
}

/* The order of steps matters: contexts need sorted writers, buffers need contexts, and the header
   needs a buffer. Each error returns at once and leaves what exists to the clear function. */
int32_t writergroup_datasetmsg_init(void* group)
{
    static const char fn[] = "writergroup_datasetmsg_init";
    ps_writergroup* g = (ps_writergroup*)group;
    if (g->writer_count == 0) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - active writergroup %s has zero writers; invalid state\n", fn, group_name(g));
        return UA_EBADINVALIDSTATE;
    }
    const ua_uadpwritergroupmessagedatatype* s = group_settings(g);
    int32_t r;
    if (s == NULL) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING,
                 "%s - unsupported type of configuration object member 'message_settings' for writergroup %s\n",
                 "writergroup_datasetmsg_init_order", group_name(g));
        r = UA_EBADINVALIDARGUMENT;
    } else {
        r = configure_writers(g, s);
        if (r != 0) fail("writergroup_datasetmsg_init_order", r);
    }
    if (r != 0) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - writers in writergroup %s have no possible ordering; invalid configuration\n",
                 fn, group_name(g));
        return UA_EBADINVALIDARGUMENT;
    }
    g->nmn = 1;
    r = build_contexts(g);
    if (r != 0) return r;
    const pubsub_backend_descriptor* be = &g->connection->backend;
    /* Counts the contexts the backend accepted, so that clear hands back those alone. The one that
       failed is cleared on the spot and not counted. */
    g->contexts_ready = 0;
    for (pubsub_nm_context* c = &g->first_ctx; c != NULL; c = NEXT(c)) {
        r = be->init_context != NULL ? be->init_context(&c->base) : 0;
        if (r < 0) {
            if (be->clear_context != NULL) be->clear_context(&c->base);
            return r;
        }
        g->contexts_ready++;
    }
    g->max_nm_size = g->entry->max_network_message_size;
    for (pubsub_nm_context* c = &g->first_ctx; c != NULL; c = NEXT(c)) {
        c->base.length = g->max_nm_size;
        if (be->buffer_mode == 1) {
            r = be->alloc_buffer != NULL ? be->alloc_buffer(&c->base) : UA_EBADINVALIDSTATE;
            if (r < 0) return r;
        } else if (be->buffer_mode == 0) {
            /* At least one byte is requested, so that NULL can mean nothing but lack of memory. */
            c->base.data = (uint8_t*)mem_heap_alloc(g->max_nm_size > 0 ? g->max_nm_size : 1);
            if (c->base.data == NULL) return UA_EBADNOMEM;
        } else if (be->buffer_mode != 2) {
            return UA_EBADOUTOFRANGE;
        }
    }
    uint8_t* hbuf;
    uint32_t hlen;
    /* In mode 2 there are no message buffers yet, so the header is kept in a buffer of its own and
       copied at each publish. Otherwise it is encoded straight into the first context's buffer. */
    if (be->buffer_mode == 2) {
        r = writergroup_datasetmsg_headersize(g, &hlen);
        if (r != 0) return r;
        g->header_buf = (uint8_t*)mem_heap_alloc(hlen);
        if (g->header_buf == NULL) return UA_EBADNOMEM;
        hbuf = g->header_buf;
    } else {
        hbuf = g->first_ctx.base.data;
        hlen = g->first_ctx.base.length;
    }
    ua_buffer_attach(&g->stream, hbuf, hlen);
    ua_encoder_attach(&g->enc, &g->stream);
    /* The callback notes positions from the start of the buffer, so they hold for every context,
       as all start with the same header. */
    r = PS_CALL(g->cb, 2, pubsub_cb_wg_header, &g->enc);
    if (r != 0) return r;
    /* Has to follow the header, which sets the positions this check compares with. */
    r = check_first_offsets(g);
    if (r != 0) return r;
    if (be->buffer_mode != 2) {
        for (pubsub_nm_context* c = &g->first_ctx; c != NULL; c = NEXT(c)) {
            /* The first buffer is the source itself and is skipped, since memcpy must not copy a
               block onto itself. */
            if (c != &g->first_ctx) memcpy(c->base.data, hbuf, g->header_size);
            ua_buffer_attach(&g->stream, c->base.data, c->base.length);
            g->stream.pos = g->header_size;
            /* The copied header carries number 1 from the encoding above; each context gets its
               own here. The writer list behind it differs per context too. */
            if (g->pos_nmn) put_u16_at(&g->enc, g->pos_nmn, c->header.network_message_number);
            r = writergroup_datasetmsg_nmheaders(&g->enc, &c->header, g);
            if (r != 0) return r;
        }
    }
    /* An optional callback decides whether the group starts out disabled; the low byte of its
       answer is kept. */
    if (g->cb[7].fn != NULL) g->publish_disabled = (uint8_t)(((pubsub_cb_object)(void (*)(void))g->cb[7].fn)(g->cb[7].ctx) & 0xFF);
    return 0;
}

/* ---------------- publishing ---------------- */

__thread int64_t ps_publish_time;

/* Appends the messages of this context's writers at the current position, then patches sequence
   number, sizes and time in the header. The first writer that returns an error ends the whole
   network message. */
int32_t writergroup_datasetmsg_data(ua_encoder* e, pubsub_nm_header* h, void* group)
{
    static const char fn[] = "writergroup_datasetmsg_data";
    ps_writergroup* g = (ps_writergroup*)group;
    uint32_t count = h->writer_count;
    /* The clock is read once, and only for a message that carries a timestamp. */
    int timed = g->pos_ts != 0;
    for (uint32_t i = 0; !timed && i < count; ++i) timed = g->writers[h->first_writer + i]->has_ts != 0;
    h->picoseconds = 0;
    h->timestamp = 0;
    int32_t r = timed ? platform_datetime_now(&h->timestamp) : 0;
    if (r == 0 && g->pos_seq) r = put_u16_at(e, g->pos_seq, h->sequence_number);
    /* Lets the writers use the group's time instead of reading the clock. It is reset after the
       loop on success and failure alike, so a later call does not pick up an old time. */
    ps_publish_time = h->timestamp;
    for (uint32_t i = 0; r == 0 && i < count; ++i) {
        ps_writer* w = g->writers[h->first_writer + i];
        uint32_t start = e->cur->pos;
        r = w->cb[9].fn != NULL ? PS_CALL(w->cb, 9, pubsub_cb_writer_message, e) : UA_EBADINVALIDSTATE;
        /* The noted position assumes one writer id; each further id moves the sizes by two bytes.
           With position 10 and three writers the sizes go to 14, 16 and 18. A single writer has no
           size field. */
        if (r == 0 && g->pos_sizes && count >= 2)
            r = put_u16_at(e, g->pos_sizes + 2 * (count - 1) + 2 * i, (uint16_t)(e->cur->pos - start));
    }
    ps_publish_time = 0;
    if (r == 0) {
        /* The same two bytes per further id move the time fields: three writers shift them by 4. */
        uint32_t shift = g->pos_plh ? 2 * count - 2 : 0;
        if (g->pos_ts) {
            uint32_t saved = e->cur->pos;
            e->cur->pos = g->pos_ts + shift;
            r = ua_encode_datetime(e, &h->timestamp);
            e->cur->pos = saved;
        }
        if (r == 0 && g->pos_pico) r = put_u16_at(e, g->pos_pico + shift, 0);
    }
    return r != 0 ? fail(fn, r) : 0;
}

/* Corrects the payload position, which counts one id and one size. One writer sends no size, so 12
   becomes 10. Each further writer adds an id and a size, and the second also brings back the first
   one's size: three writers give 12 + 12 - 4 = 20. */
static uint32_t payload_start(const ps_writergroup* g, uint32_t n)
{
    if (!g->pos_plh) return g->pos_payload;
    return n <= 1 ? g->pos_payload - 2 : g->pos_payload + 4 * n - 4;
}

/* Expects the header in place and the encoder attached to the group's stream, as both callers
   arrange. */
static int32_t encode_context(ua_encoder* e, ps_writergroup* g, pubsub_nm_context* c)
{
    g->stream.pos = payload_start(g, c->header.writer_count);
    /* A first message placed further (a writer before it disabled): zero bytes up to its offset. */
    uint16_t offset = g->writers[c->header.first_writer]->offset;
    if (!g->pos_plh && offset > g->stream.pos && offset < g->stream.len) {
        memset(g->stream.data + g->stream.pos, 0, offset - g->stream.pos);
        g->stream.pos = offset;
    }
    c->header.sequence_number = g->seq;
    int32_t r = PS_CALL(g->cb, 4, pubsub_cb_wg_values, e, &c->header);
    if (r != 0) return fail("writergroup_datasetmsg_message", r);
    /* From now on the length is that of the message, which is what the send function passes on. */
    c->base.length = g->stream.pos;
    /* Counted after success, so a network message that fails to encode leaves no gap in the
       sequence. */
    g->seq++;
    return 0;
}

/* The length has to be the full buffer size when encoding starts. Another value, for instance from
   a cycle that was encoded but not sent, is reported and corrected. */
static void check_length(ps_writergroup* g, pubsub_nm_context* c, const char* fn)
{
    if (c->base.length != g->max_nm_size) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - backend context msg size does not match max_network_msg_size\n", fn);
        c->base.length = g->max_nm_size;
    }
}

/* For buffers that live as long as the group. They still hold the headers from init, so encoding
   starts at the payload and just the changing fields are patched. An error leaves the remaining
   contexts as they were. */
int32_t writergroup_datasetmsg_message(ua_encoder* e, void* group, uint64_t due)
{
    (void)due;
    ps_writergroup* g = (ps_writergroup*)group;
    for (pubsub_nm_context* c = &g->first_ctx; c != NULL; c = NEXT(c)) {
        check_length(g, c, "writergroup_datasetmsg_message");
        ua_buffer_attach(&g->stream, c->base.data, g->max_nm_size);
        ua_encoder_attach(e, &g->stream);
        int32_t r = encode_context(e, g, c);
        if (r != 0) return r;
    }
    return 0;
}

/* For buffers supplied anew for each publish. Nothing in them can be relied on, so the kept
   header, the number and the writer list are written before the payload. All contexts need their
   buffer before this call. */
int32_t writergroup_datasetmsg_dynamic(ua_encoder* e, void* group, uint64_t due)
{
    static const char fn[] = "writergroup_datasetmsg_dynamic";
    (void)due;
    ps_writergroup* g = (ps_writergroup*)group;
    for (pubsub_nm_context* c = &g->first_ctx; c != NULL; c = NEXT(c)) {
        if (c->base.data == NULL) return fail(fn, UA_EBADNOBUFFER);
        check_length(g, c, fn);
        if (g->header_size > c->base.length) return fail(fn, UA_EBADNOSPACE);
        memcpy(c->base.data, g->header_buf, g->header_size);
        ua_buffer_attach(&g->stream, c->base.data, c->base.length);
        ua_encoder_attach(e, &g->stream);
        if (g->pos_nmn) put_u16_at(e, g->pos_nmn, c->header.network_message_number);
        /* Without a payload header the next call writes where the stream stands, so the position
           has to be right behind the copied header. */
        g->stream.pos = g->header_size;
        int32_t r = writergroup_datasetmsg_nmheaders(e, &c->header, g);
        if (r == 0) r = encode_context(e, g, c);
        if (r != 0) return r;
    }
    return 0;
}

/* Sends the contexts in order and stops at the first result other than 0, positive ones included. */
int32_t writergroup_datasetmsg_send(void* group)
{
    ps_writergroup* g = (ps_writergroup*)group;
    const pubsub_backend_descriptor* be = &g->connection->backend;
    for (pubsub_nm_context* c = &g->first_ctx; c != NULL; c = NEXT(c)) {
        int32_t r = be->send != NULL ? be->send(&c->base, c->base.length) : UA_EBADNOTSUPPORTED;
        /* Set back to the full size even if sending failed, so the next cycle starts with the
           length it expects. */
        c->base.length = g->max_nm_size;
        if (r != 0) return r;
    }
    return 0;
}

/* Undoes init, also one that stopped halfway. It carries on after a failure so that every context
   is released, and returns the last failure. */
int32_t writergroup_datasetmsg_clear(void* group)
{
    ps_writergroup* g = (ps_writergroup*)group;
    const pubsub_backend_descriptor* be = &g->connection->backend;
    int32_t result = 0;
    pubsub_nm_context* c = &g->first_ctx;
    /* Only contexts the backend has set up are cleared. */
    for (uint16_t i = 0; c != NULL; ++i) {
        /* Read before the context is freed, as the link lies inside it. */
        pubsub_nm_context* next = NEXT(c);
        if (be->clear_context != NULL && i < g->contexts_ready) {
            int32_t r = be->clear_context(&c->base);
            if (r < 0) result = r;
        }
        release_buffer(g, c, &result);
        /* The first context is part of the group and must not go to the heap. */
        if (c != &g->first_ctx) mem_heap_free(c);
        c = next;
    }
    /* Without this a second call would follow the link into freed contexts. */
    g->first_ctx.base.reserved = NULL;
    g->contexts_ready = 0;
    mem_heap_free(g->header_buf);
    g->header_buf = NULL;
    if (result == 0) {
        ua_encoder_init(&g->enc);
        ua_buffer_init(&g->stream);
    }
    return result;
}
