/* The stack's state block, operation record, init and cleanup, handles, iterators, getters, user
 * data, callback defaults and backend registration. */
#include "pubsub_p.h"

#include <string.h>

/* Records live in fixed arrays inside the global ps, and a handle carries a type, an own index and
   a parent index that lead to an array slot; the invalid bit marks a slot as unused. Init brings
   the stack from uninitialized to initialized, a failure leaves it in the error state, and cleanup
   takes either back to uninitialized once no loop or shutdown is active. Counters and iterators
   scan the arrays by parent index, while getters go straight to a slot. Default callbacks are
   chosen per record and kind, and the message and send entries call through the resulting slots.
   The state and the shutdown flag are accessed atomically here, but the record tables are read and
   written without a lock. */
ps_state ps;
/* Sits outside ps, so the memset of ps in pubsub_cleanup cannot wipe it before
   platform_sem_destroy has run on it. */
sem_t ps_com_sem;
ua_publisheddatasetdatatype ps_heartbeat_dataset;

/* 16 MiB plus 672 bytes. The allocation and the layout description must use the same value, or the
   pool manager would work with a wrong extent. */
#define PS_AREA_SIZE 0x10002A0u

/* Both objects are static because g_mem points at g_pools and the same g_mem is handed to
   memory_layout_cleanup long after pubsub_init has returned. */
static struct memory_pool_entry g_pools[1];
static struct memory_layout_config g_mem;

/* Never returns NULL, so the result can go straight to a %s in a trace. A missing string and a
   string without data both give the static empty text. */
const char* ps_name(const ua_string* s)
{
    static const char empty[] = "";
    return s != NULL && ua_string_data(s) != NULL ? ua_string_data(s) : empty;
}

/* Compares the type field together with bit 0, which must be clear. For type value 3 the low five
   bits must be exactly 6; a value of 7 fails although its type field is also 3. */
int ps_low_bits(pubsub_handle h, uint32_t type) { return (h & 0x1Fu) == (type << 1); }

/* Gives a borrowed pointer into the extension object, so it is valid only as long as eo keeps its
   body. The type id must be numeric and in namespace 0; the caller casts the result to the
   structure that belongs to type_id, which is why a mismatch has to yield NULL. */
const void* ps_settings(const ua_extensionobject* eo, uint32_t type_id)
{
    if (eo == NULL || eo->body_kind != UA_EXTOBJ_DECODED || eo->body.obj == NULL) return NULL;
    if (eo->type_id.identifier_type != UA_IDTYPE_NUMERIC || eo->type_id.nsindex != 0 ||
        eo->type_id.identifier.numeric != type_id)
        return NULL;
    return eo->body.obj;
}

/* Changes the state as well as tracing: after this call pubsub_init is refused until
   pubsub_cleanup has run. */
void ps_trace_state_error(const char* fn, int32_t r)
{
    ps_set_state(PUBSUB_STATE_ERROR);
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s: pubsub stack state changed to error - ret = 0x%08X\n", fn, (unsigned)r);
}

/* Only reports the current state and leaves it unchanged, unlike ps_trace_state_error. */
void ps_invalid_state(const char* fn)
{
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "invalid state: %s called but pubsub stack state is %d\n", fn, (int)ps_get_state());
}

pubsub_stack_state pubsub_state(void) { return (pubsub_stack_state)ps_get_state(); }

/* Sets just the invalid bit and leaves the rest of each handle and record alone. It is needed
   after every zeroing of the tables, because a zero handle has the bit clear and the counters and
   iterators would take the slot for a live record with index 0 and parent 0. */
void pubsub_invalidate_all(void)
{
    ps.configuration.handle |= PUBSUB_HANDLE_INVALID_BIT;
    for (int i = 0; i < PUBSUB_MAX_CONNECTIONS; ++i) ps.connections[i].handle |= PUBSUB_HANDLE_INVALID_BIT;
    for (int i = 0; i < PUBSUB_MAX_WRITERGROUPS; ++i) ps.writergroups[i].handle |= PUBSUB_HANDLE_INVALID_BIT;
    for (int i = 0; i < PUBSUB_MAX_READERGROUPS; ++i) ps.readergroups[i].handle |= PUBSUB_HANDLE_INVALID_BIT;
    for (int i = 0; i < PUBSUB_MAX_WRITERS; ++i) ps.writers[i].handle |= PUBSUB_HANDLE_INVALID_BIT;
    for (int i = 0; i < PUBSUB_MAX_READERS; ++i) ps.readers[i].handle |= PUBSUB_HANDLE_INVALID_BIT;
    for (int i = 0; i < PUBSUB_MAX_DATASETS; ++i) ps.datasets[i].handle |= PUBSUB_HANDLE_INVALID_BIT;
    ps.heartbeat.handle |= PUBSUB_HANDLE_INVALID_BIT;
}

void ps_reset_records(void)
{
    memset(ps.connections, 0, sizeof ps.connections);
    memset(ps.writergroups, 0, sizeof ps.writergroups);
    memset(ps.readergroups, 0, sizeof ps.readergroups);
    memset(ps.writers, 0, sizeof ps.writers);
    memset(ps.readers, 0, sizeof ps.readers);
    memset(ps.datasets, 0, sizeof ps.datasets);
    memset(&ps.heartbeat, 0, sizeof ps.heartbeat);
    /* pubsub_invalidate_all also marks the configuration handle, so that handle is saved before
       the call and put back after it. The configuration thus keeps its validity while the tables
       beneath it are emptied. */
    pubsub_handle cfg = ps.configuration.handle;
    pubsub_invalidate_all();
    ps.configuration.handle = cfg;
}

/* ---------------- init and cleanup ---------------- */

static int32_t init_failed(const char* what, int32_t r)
{
    /* Traces the failing step, then moves the stack to the error state and passes the code
       through, so pubsub_init can return the result directly. The caller has to run pubsub_cleanup
       before another attempt at init. */
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", what, (unsigned)r);
    ps_trace_state_error("pubsub_init", r);
    return r;
}

/* Brings up platform, memory area, memory layout, semaphore, base and encoder in that order, and
   sets the initialized state only when all of them have succeeded. Steps completed before a
   failure are not undone here, except for the area when its layout fails; the rest is left to
   pubsub_cleanup, which accepts the error state. */
int32_t pubsub_init(void)
{
    g_pools[0] = (struct memory_pool_entry){1, 0, 0, 1, "heap"};
    /* A refused call is not without effect: it puts the stack into the error state, even if it was
       initialized before. */
    if (ps_get_state() != PUBSUB_STATE_UNINITIALIZED) {
        ps_invalid_state("pubsub_init");
        ps_trace_state_error("pubsub_init", UA_EBADINVALIDSTATE);
        return UA_EBADINVALIDSTATE;
    }
    int32_t r = platform_init();
    /* Here only a negative result is a failure, whereas the later steps treat every non-zero
       result as one. */
    if (r < 0) return init_failed("could not initialize platform", r);
    void* area = platform_area_alloc(PS_AREA_SIZE);
    if (area == NULL) return init_failed("could not initialize memory", UA_EBADNOMEM);
    g_mem = (struct memory_layout_config){area, PS_AREA_SIZE, 1, g_pools};
    r = memory_layout_init(&g_mem);
    if (r != 0) {
        /* The area is released at once and g_mem zeroed, because pubsub_cleanup takes a non-NULL
           baseaddr as the sign of a working layout and would otherwise clean up and free it a
           second time. */
        platform_area_free();
        memset(&g_mem, 0, sizeof g_mem);
        return init_failed("could not initialize memory", r);
    }
    r = platform_sem_init(&ps_com_sem, 0, 0);
    if (r != 0) return init_failed("could not create com semaphore", r);
    /* The static records start as zero, which reads as valid handles; this marks every slot unused
       before a configuration fills any of them. */
    pubsub_invalidate_all();
    r = ua_base_init();
    if (r != 0) return init_failed("could not initialize base", r);
    r = ua_encoding_init();
    if (r != 0) return init_failed("could not initialize encoder", r);
    ps_set_state(PUBSUB_STATE_INITIALIZED);
    return 0;
}

/* Refuses to run while the stack is started or running or while the shutdown flag is set. Past
   those checks it performs every step even if one fails, and reports the failure at the end. */
int32_t pubsub_cleanup(void)
{
    if (ps_get_state() == PUBSUB_STATE_UNINITIALIZED) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "suspicious state: %s called but pubsub stack state is uninitialized\n",
                 "pubsub_cleanup");
        /* Registration of a resolver or a backend does not depend on init, so ps can hold entries
           even in this state; they are dropped here. The call still counts as a success. */
        memset(&ps, 0, sizeof ps);
        ps_recv_list_reset();
        return 0;
    }
    /* The state is read once, so that the check, the trace and the later error-state warning all
       work on the same value. */
    const int32_t state = ps_get_state();
    if (state == PUBSUB_STATE_STARTED || state == PUBSUB_STATE_RUNNING) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR,
                 "invalid state: %s called but pubsub stack state is %d (forgot to call shutdown?)\n",
                 "pubsub_cleanup", (int)state);
        return UA_EBADINVALIDSTATE;
    }
    /* A loop or a shutdown still works on the records (possible in the error state). */
    if (__atomic_load_n(&ps.shutdown_flag, __ATOMIC_SEQ_CST) != SHUTDOWN_NONE) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "invalid state: %s called while the loop or a shutdown is running\n",
                 "pubsub_cleanup");
        return UA_EBADINVALIDSTATE;
    }
    if (state == PUBSUB_STATE_ERROR && ua_trace_level_enabled(UA_TRACE_LEVEL_WARNING))
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "suspicious state: %s called but pubsub stack state is error\n",
                 "pubsub_cleanup");
    /* Backends are stopped while ps still holds their descriptors, since the memset below erases
       the table. A failing stop does not end the loop; with several failures the code of the
       highest class is kept. */
    int32_t backend_result = 0;
    for (int i = 0; i < PUBSUB_MAX_BACKENDS; ++i) {
        if (ps.backends[i] == NULL || ps.backends[i]->stop == NULL) continue;
        int32_t r = ps.backends[i]->stop();
        if (r < 0) {
            PS_TRACE(UA_TRACE_LEVEL_ERROR, "could not stop backend (class: %d)\n", i);
            backend_result = r;
        }
    }
    /* Must come before the memset, which would lose the pointers to the decoded configurations.
       Both buffers are cleared, whichever of them is active. */
    for (int i = 0; i < 2; ++i) ua_pubsubconfiguration_clear(&ps.config[i]);
    /* This also removes the callback resolver, the backend table and the configuration's user
       data, so an application has to register them again for the next run. */
    memset(&ps, 0, sizeof ps);
    pubsub_invalidate_all();
    ps_set_state(PUBSUB_STATE_UNINITIALIZED);
    /* A restarted stack begins with an empty receive list. */
    ps_recv_list_reset();
    ua_base_cleanup();
    ua_encoding_cleanup();
    /* The pointer is NULL if init failed before or during the memory set-up, and then there is
       nothing to release. Otherwise the layout is torn down first, because it manages the area
       that is freed next. */
    if (g_mem.baseaddr != NULL) {
        memory_layout_cleanup(&g_mem);
        platform_area_free();
    }
    /* Zeroing marks the layout as gone, so a later cleanup after an early init failure does not
       release the old area again. */
    memset(&g_mem, 0, sizeof g_mem);
    int32_t platform_result = platform_cleanup();
    int32_t sem_result = platform_sem_destroy(&ps_com_sem);
    if (sem_result != 0)
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s: could not clear com semaphore - ret = 0x%08X[%d]\n", "pubsub_cleanup",
                 (unsigned)sem_result, sem_result);
    /* The order sets the priority: a backend failure hides a platform failure, and both hide a
       semaphore failure, which then shows only in the trace. */
    if (backend_result != 0) return backend_result;
    if (platform_result != 0) return platform_result;
    return sem_result;
}

/* ---------------- handles and records ---------------- */

void* pubsub_handle_record(pubsub_handle h)
{
    if (h & PUBSUB_HANDLE_INVALID_BIT) return NULL;
    uint32_t i = pubsub_handle_index_of(h);
    switch (pubsub_handle_type_of(h)) {
    case PUBSUB_TYPE_CONNECTION: return i < PUBSUB_MAX_CONNECTIONS ? &ps.connections[i] : NULL;
    case PUBSUB_TYPE_DATASET: return i < PUBSUB_MAX_DATASETS ? &ps.datasets[i] : NULL;
    case PUBSUB_TYPE_WRITERGROUP: return i < PUBSUB_MAX_WRITERGROUPS ? &ps.writergroups[i] : NULL;
    case PUBSUB_TYPE_READERGROUP: return i < PUBSUB_MAX_READERGROUPS ? &ps.readergroups[i] : NULL;
    case PUBSUB_TYPE_WRITER: return i < PUBSUB_MAX_WRITERS ? &ps.writers[i] : NULL;
    case PUBSUB_TYPE_READER: return i < PUBSUB_MAX_READERS ? &ps.readers[i] : NULL;
    default: return NULL;
    }
}

/* Goes one level up by the parent index in the handle. Connections and datasets have no parent
   record and give NULL, as does a parent index beyond its table. */
void* pubsub_handle_parent(pubsub_handle h)
{
    if (h & PUBSUB_HANDLE_INVALID_BIT) return NULL;
    uint32_t p = pubsub_handle_parent_of(h);
    switch (pubsub_handle_type_of(h)) {
    case PUBSUB_TYPE_WRITERGROUP:
    case PUBSUB_TYPE_READERGROUP: return p < PUBSUB_MAX_CONNECTIONS ? &ps.connections[p] : NULL;
    case PUBSUB_TYPE_WRITER: return p < PUBSUB_MAX_WRITERGROUPS ? &ps.writergroups[p] : NULL;
    case PUBSUB_TYPE_READER: return p < PUBSUB_MAX_READERGROUPS ? &ps.readergroups[p] : NULL;
    default: return NULL;
    }
}

/* Answers for writer groups, whose parent is the connection itself, and for readers, which need a
   second step through their reader group. A reader with parent 2 looks at readergroups[2], takes
   that group's parent, say 1, and returns the handle of connections[1]. Other types, writers and
   reader groups among them, give PUBSUB_HANDLE_NONE. The stored handle is returned as it is, so it
   can carry the invalid bit. */
pubsub_handle pubsub_handle_connection(pubsub_handle h)
{
    if (h & PUBSUB_HANDLE_INVALID_BIT) return PUBSUB_HANDLE_NONE;
    uint32_t p = pubsub_handle_parent_of(h);
    if (pubsub_handle_type_of(h) == PUBSUB_TYPE_WRITERGROUP && p < PUBSUB_MAX_CONNECTIONS)
        return ps.connections[p].handle;
    if (pubsub_handle_type_of(h) == PUBSUB_TYPE_READER && p < PUBSUB_MAX_READERGROUPS) {
        uint32_t c = pubsub_handle_parent_of(ps.readergroups[p].handle);
        if (c < PUBSUB_MAX_CONNECTIONS) return ps.connections[c].handle;
    }
    return PUBSUB_HANDLE_NONE;
}

/* ---------------- counters and iterators ---------------- */

static int valid(pubsub_handle h) { return (h & PUBSUB_HANDLE_INVALID_BIT) == 0; }

int32_t pubsub_connection_count(uint32_t zero)
{
    /* The argument carries no information; any value but 0 is rejected. */
    if (zero != 0) return UA_EBADINVALIDARGUMENT;
    int32_t n = 0;
    for (int i = 0; i < PUBSUB_MAX_CONNECTIONS; ++i) n += valid(ps.connections[i].handle);
    return n;
}

int32_t pubsub_dataset_count(uint32_t zero)
{
    if (zero != 0) return UA_EBADINVALIDARGUMENT;
    int32_t n = 0;
    for (int i = 0; i < PUBSUB_MAX_DATASETS; ++i) n += valid(ps.datasets[i].handle);
    return n;
}

/* Valid handles of a table whose parent index equals the argument's own index. */
static int32_t count_children(pubsub_handle parent, const void* table, size_t stride, int n)
{
    /* Only the index of the parent is compared, not its type, so the caller must pass a handle of
       the kind that owns the table. An unused slot is skipped even if its parent bits happen to
       match. */
    if (parent & PUBSUB_HANDLE_INVALID_BIT) return UA_EBADINVALIDARGUMENT;
    uint32_t own = pubsub_handle_index_of(parent);
    int32_t count = 0;
    for (int i = 0; i < n; ++i) {
        /* Works on all record types alike because each of them starts with the entry pointer, the
           user data pointer and then the handle. Moving one of these three members would break
           counting, iteration and user data access without a compile error. */
        pubsub_handle h = *(const pubsub_handle*)((const char*)table + (size_t)i * stride + 2 * sizeof(void*));
        if (valid(h) && pubsub_handle_parent_of(h) == own) ++count;
    }
    return count;
}

/* Expands to three arguments: base address, record size and element count. It must be given a real
   array, since sizeof on a pointer would produce a wrong count. */
#define TABLE(t) (t), sizeof((t)[0]), (int)(sizeof(t) / sizeof((t)[0]))

int32_t pubsub_writergroup_count(pubsub_handle c) { return count_children(c, TABLE(ps.writergroups)); }
int32_t pubsub_writer_count(pubsub_handle g) { return count_children(g, TABLE(ps.writers)); }
int32_t pubsub_readergroup_count(pubsub_handle c) { return count_children(c, TABLE(ps.readergroups)); }
int32_t pubsub_reader_count(pubsub_handle g) { return count_children(g, TABLE(ps.readers)); }

/* Returns the first live record from position start on whose parent index matches, so the results
   come in table order. PUBSUB_HANDLE_NONE means that the end was reached. */
static pubsub_handle iterate(uint32_t parent, int start, const void* table, size_t stride, int n)
{
    for (int i = start; i < n; ++i) {
        pubsub_handle h = *(const pubsub_handle*)((const char*)table + (size_t)i * stride + 2 * sizeof(void*));
        if (valid(h) && pubsub_handle_parent_of(h) == parent) return h;
    }
    return PUBSUB_HANDLE_NONE;
}

/* first: the children of `parent` (own index at most max_parent); next: after `h` (own index at most max_own). */
static pubsub_handle first_of(pubsub_handle parent, uint32_t max_parent, const void* t, size_t s, int n)
{
    /* An error is returned as a status code cast to the handle type, which differs in meaning from
       PUBSUB_HANDLE_NONE for a parent without children. Callers should not treat every other value
       as a usable handle. */
    if ((parent & PUBSUB_HANDLE_INVALID_BIT) || pubsub_handle_index_of(parent) > max_parent)
        return (pubsub_handle)UA_EBADINVALIDARGUMENT;
    return iterate(pubsub_handle_index_of(parent), 0, t, s, n);
}

static pubsub_handle next_of(pubsub_handle h, uint32_t max_own, const void* t, size_t s, int n)
{
    if ((h & PUBSUB_HANDLE_INVALID_BIT) || pubsub_handle_index_of(h) > max_own)
        return (pubsub_handle)UA_EBADINVALIDARGUMENT;
    /* The position is taken from the handle itself, so no iterator state is kept. For a writer
       with index 4 and parent 1 the scan starts at slot 5 and returns the next live writer of
       group 1; for the last slot the scan is empty and gives PUBSUB_HANDLE_NONE. */
    return iterate(pubsub_handle_parent_of(h), (int)pubsub_handle_index_of(h) + 1, t, s, n);
}

pubsub_handle pubsub_connection_first(pubsub_handle cfg)
{
    /* Bits 17 to 28 must be clear along with the invalid bit. The type is not checked, and the
       scan uses parent index 0, which top-level records must therefore carry. */
    if (cfg & (PUBSUB_HANDLE_INVALID_BIT | 0x1FFE0000u)) return (pubsub_handle)UA_EBADINVALIDARGUMENT;
    return iterate(0, 0, TABLE(ps.connections));
}
/* The number is the highest index accepted for the handle passed in, here and in the iterators
   below; it has to stay in step with the size of the table that handle belongs to. */
pubsub_handle pubsub_connection_next(pubsub_handle c) { return next_of(c, 3, TABLE(ps.connections)); }
pubsub_handle pubsub_dataset_first(pubsub_handle cfg)
{
    if (cfg & (PUBSUB_HANDLE_INVALID_BIT | 0x1FFE0000u)) return (pubsub_handle)UA_EBADINVALIDARGUMENT;
    return iterate(0, 0, TABLE(ps.datasets));
}
pubsub_handle pubsub_dataset_next(pubsub_handle d) { return next_of(d, 31, TABLE(ps.datasets)); }
pubsub_handle pubsub_writergroup_first(pubsub_handle c) { return first_of(c, 3, TABLE(ps.writergroups)); }
pubsub_handle pubsub_writergroup_next(pubsub_handle g) { return next_of(g, 7, TABLE(ps.writergroups)); }
pubsub_handle pubsub_writer_first(pubsub_handle g) { return first_of(g, 7, TABLE(ps.writers)); }
pubsub_handle pubsub_writer_next(pubsub_handle w) { return next_of(w, 31, TABLE(ps.writers)); }
pubsub_handle pubsub_readergroup_first(pubsub_handle c) { return first_of(c, 3, TABLE(ps.readergroups)); }
pubsub_handle pubsub_readergroup_next(pubsub_handle g) { return next_of(g, 7, TABLE(ps.readergroups)); }
pubsub_handle pubsub_reader_first(pubsub_handle g) { return first_of(g, 7, TABLE(ps.readers)); }
pubsub_handle pubsub_reader_next(pubsub_handle r) { return next_of(r, 31, TABLE(ps.readers)); }

/* Resolves the writer of a network message only if the message carries exactly one; with none or
   several there is no single answer and PUBSUB_HANDLE_NONE results. */
pubsub_handle pubsub_context_writer(const pubsub_nm_context* ctx)
{
    if (ctx == NULL || ctx->header.writer_count != 1 || !ps_low_bits(ctx->base.object, PUBSUB_TYPE_WRITERGROUP))
        return PUBSUB_HANDLE_NONE;
    const ps_writergroup* g = (const ps_writergroup*)pubsub_handle_record(ctx->base.object);
    /* A disabled group has its record zeroed, so a NULL entry identifies it. The index
       first_writer counts within the group's own writer list, not within ps.writers, hence the
       bound by writer_count. */
    if (g == NULL || g->entry == NULL || ctx->header.first_writer >= g->writer_count) return PUBSUB_HANDLE_NONE;
    return g->writers[ctx->header.first_writer]->handle;
}

/* ---------------- user data and getters ---------------- */

static void** userdata_slot(pubsub_handle h)
{
    if ((h & PUBSUB_HANDLE_INVALID_BIT) || pubsub_handle_type_of(h) > PUBSUB_TYPE_READER) return NULL;
    if (pubsub_handle_type_of(h) == PUBSUB_TYPE_CONFIGURATION) return &ps.configuration.userdata;
    void* rec = pubsub_handle_record(h);
    return rec != NULL ? (void**)((char*)rec + sizeof(void*)) : NULL;
}

void pubsub_set_userdata(pubsub_handle h, void* data)
{
    /* An invalid handle is ignored silently. The pointer is only stored, so the application keeps
       ownership, and disabling the record resets it to NULL. */
    void** slot = userdata_slot(h);
    if (slot != NULL) *slot = data;
}

void* pubsub_get_userdata(pubsub_handle h)
{
    void** slot = userdata_slot(h);
    return slot != NULL ? *slot : NULL;
}

const ua_pubsubconnectiondatatype* pubsub_connection_config(pubsub_handle h)
{
    /* Requires the low 17 bits to be exactly 2, which means type value 1 with every bit from 5 to
       16 clear. The entry of an unused slot is NULL, so no further check for a live record is
       needed. */
    if ((h & 0x1FFFFu) != 2 || pubsub_handle_index_of(h) > 3) return NULL;
    return ps.connections[pubsub_handle_index_of(h)].entry;
}

const ua_publisheddatasetdatatype* pubsub_writer_dataset_config(pubsub_handle h)
{
    /* The parent range is checked too, although the lookup uses only the own index; a handle with
       an impossible parent is thus refused. The other getters follow the same pattern. */
    if (!ps_low_bits(h, PUBSUB_TYPE_WRITER) || pubsub_handle_parent_of(h) > 7 || pubsub_handle_index_of(h) > 31)
        return NULL;
    const ps_writer* w = &ps.writers[pubsub_handle_index_of(h)];
    /* Goes through the dataset linked to the writer, so a writer that has none yields NULL instead
       of its own entry. */
    return w->dataset != NULL ? w->dataset->entry : NULL;
}

const ua_writergroupdatatype* pubsub_writergroup_config(pubsub_handle h)
{
    if (!ps_low_bits(h, PUBSUB_TYPE_WRITERGROUP) || pubsub_handle_parent_of(h) > 3 || pubsub_handle_index_of(h) > 7)
        return NULL;
    return ps.writergroups[pubsub_handle_index_of(h)].entry;
}

const ua_datasetwriterdatatype* pubsub_writer_config(pubsub_handle h)
{
    if (!ps_low_bits(h, PUBSUB_TYPE_WRITER) || pubsub_handle_parent_of(h) > 7 || pubsub_handle_index_of(h) > 31)
        return NULL;
    return ps.writers[pubsub_handle_index_of(h)].entry;
}

const ua_readergroupdatatype* pubsub_readergroup_config(pubsub_handle h)
{
    if (!ps_low_bits(h, PUBSUB_TYPE_READERGROUP) || pubsub_handle_parent_of(h) > 3 || pubsub_handle_index_of(h) > 7)
        return NULL;
    return ps.readergroups[pubsub_handle_index_of(h)].entry;
}

const ua_datasetreaderdatatype* pubsub_reader_config(pubsub_handle h)
{
    if (!ps_low_bits(h, PUBSUB_TYPE_READER) || pubsub_handle_parent_of(h) > 7 || pubsub_handle_index_of(h) > 31)
        return NULL;
    return ps.readers[pubsub_handle_index_of(h)].entry;
}

/* ---------------- callbacks ---------------- */

int32_t pubsub_register_callback(pubsub_callback_resolver resolver)
{
    if (resolver == NULL) return UA_EBADINVALIDARGUMENT;
    /* There is room for one resolver, and a second registration does not replace the first.
       Cleanup clears it together with the rest of ps. */
    if (ps.resolver != NULL) return UA_EBADALREADYREGISTERED;
    ps.resolver = resolver;
    return 0;
}

/* Default for kinds 22 and 24. Returning 0 makes the call count as a success when an application
   supplies nothing for them. */
int32_t pubsub_api_stub_zero(pubsub_sampling_item* queue, void* context)
{
    (void)queue;
    (void)context;
    return 0;
}

/* Default for kind 16, so that the slot can be called even without an application function. */
void pubsub_api_stub_void(pubsub_dsm_context* c, void* context)
{
    (void)c;
    (void)context;
}

/* Converts by way of a plain void function pointer. Calling through the generic type would be
   undefined, so every caller must cast back to the real signature first, as
   pubsub_writergroup_message does. */
#define FN(f) ((pubsub_callback_fn)(void (*)(void))(f))

/* The group is dereferenced for kind 1 alone. For other record types g is NULL, which is harmless
   because owns_kind lets kind 1 through only for writer groups. */
static pubsub_callback_fn default_fn(int32_t kind, const ps_writergroup* g)
{
    switch (kind) {
    case 0: return FN(writergroup_datasetmsg_init);
    case 1:
        /* The choice depends on the connection's backend, so the group must be linked to its
           connection before defaults are requested. Without a connection the non-dynamic variant
           is chosen. */
        return g->connection != NULL && g->connection->backend.buffer_mode == 2 ? FN(writergroup_datasetmsg_dynamic)
                                                                                : FN(writergroup_datasetmsg_message);
    case 2: return FN(writergroup_datasetmsg_header);
    case 3: return FN(writergroup_datasetmsg_payloadheader);
    case 4: return FN(writergroup_datasetmsg_data);
    case 5: return FN(writergroup_datasetmsg_send);
    case 6: return FN(writergroup_datasetmsg_clear);
    case 8: return FN(writer_datasetmsg_init);
    case 9: return FN(writer_datasetmsg_message);
    case 10: return FN(writer_datasetmsg_header);
    case 11: return FN(writer_datasetmsg_data);
    case 12: return FN(writer_datasetmsg_clear);
    case 13: return FN(reader_datasetmsg_init);
    case 14: return FN(reader_datasetmsg_clear);
    case 15: return FN(reader_datasetmsg_data);
    case 16: return FN(pubsub_api_stub_void);
    case 17: return FN(queue_alloc);
    case 18: return FN(queue_free);
    case 19: return FN(queue_init);
    case 20: return FN(queue_clear);
    case 21: return FN(queue_announce);
    case 22: return FN(pubsub_api_stub_zero);
    case 23: return FN(pubsub_samplingitem_read);
    case 24: return FN(pubsub_api_stub_zero);
    /* Kind 7 ends up here: writer groups own it, but it has no default function. */
    default: return NULL;
    }
}

/* Kinds 17 to 24 belong to writers and readers alike, the others to one type. Kind 16 with a
   writer handle, for instance, is refused, while kind 17 is accepted for both. */
static int owns_kind(uint32_t type, int32_t kind)
{
    if (type == PUBSUB_TYPE_WRITERGROUP) return kind >= 0 && kind <= 7;
    if (type == PUBSUB_TYPE_WRITER) return (kind >= 8 && kind <= 12) || (kind >= 17 && kind <= 24);
    if (type == PUBSUB_TYPE_READER) return (kind >= 13 && kind <= 24);
    return 0;
}

/* Returns 1 when it has filled in the pair, 0 when the caller's pair was left as it was, and an
   error status otherwise. A result of 1 does not promise a function, since kind 7 delivers NULL
   with the record as context. */
int32_t dispatch_default_cb(pubsub_handle h, int32_t kind, pubsub_callback_fn* fn, void** ctx)
{
    int32_t r;
    void* rec = NULL;
    if (fn == NULL || ctx == NULL) {
        r = UA_EBADINVALIDARGUMENT;
    } else if (kind < 0 || kind > 24) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - unknown callback type:  0x%08X\n", "dispatch_default_cb",
                 (unsigned)kind);
        r = UA_EBADOUTOFRANGE;
    } else if ((rec = pubsub_handle_record(h)) == NULL) {
        r = UA_EBADOUTOFRANGE;
    } else if (!owns_kind(pubsub_handle_type_of(h), kind)) {
        r = UA_EBADINVALIDARGUMENT;
    } else {
        /* One non-NULL member is enough to keep the whole pair, so an application's function is
           never combined with a default context or the other way round. Callers must set both to
           NULL before asking for a default. */
        if (*fn != NULL || *ctx != NULL) return 0;
        const ps_writergroup* g = pubsub_handle_type_of(h) == PUBSUB_TYPE_WRITERGROUP ? (const ps_writergroup*)rec : NULL;
        *fn = default_fn(kind, g);
        /* Kinds from 17 on receive the address of the record's handle member, two pointers into
           the record, because the queue functions serve writers and readers and can tell them
           apart by that handle. Lower kinds receive the record itself. */
        if (kind == 7) *fn = NULL;
        *ctx = kind >= 17 ? (void*)((char*)rec + 2 * sizeof(void*)) : rec;
        return 1;
    }
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", "dispatch_default_cb", (unsigned)r);
    return r;
}

/* ---------------- backends ---------------- */

int32_t pubsub_register_backend(pubsub_backend_descriptor* d)
{
    /* One backend per class; an occupied class is refused, not replaced. The range test has to
       come before the table access. */
    if (d == NULL || d->backend_class >= PUBSUB_MAX_BACKENDS || ps.backends[d->backend_class] != NULL)
        return UA_EBAD;
    if (d->start == NULL || d->stop == NULL || d->accepts == NULL) return UA_EBADINVALIDARGUMENT;
    int ok;
    if (d->io_mode == 0) {
        /* Mode 0 is purely synchronous: send and receive must be present and every asynchronous
           member NULL. */
        ok = d->send && d->receive && !d->async_send && !d->send_complete && !d->start_receive && !d->recv_cb;
    } else if (d->io_mode == 1) {
        /* Mode 1 is purely asynchronous. The completion members must be NULL as well, because the
           receive callback is installed by the stack below. */
        ok = d->async_send && d->start_receive && !d->send && !d->receive && !d->send_complete && !d->recv_cb;
    } else {
        /* Other modes may mix directions, but each needs exactly one form. Send with start_receive
           passes; send together with async_send fails, as both sides of the comparison are 1, and
           so does having neither. */
        int send_ok = (d->send != NULL) != (d->async_send != NULL) && !(d->async_send && d->send_complete);
        int recv_ok = (d->receive != NULL) != (d->start_receive != NULL) && !(d->start_receive && d->recv_cb);
        ok = send_ok && recv_ok;
    }
    if (!ok) return UA_EBADINVALIDARGUMENT;
    if (d->start_receive != NULL) {
        /* The checks above ensure that recv_cb is still NULL here. With any other recv_dispatch
           value it stays NULL. */
        if (d->recv_dispatch == 1) d->recv_cb = connection_recv_cb_m;
        else if (d->recv_dispatch == 2) d->recv_cb = connection_recv_cb_a;
    }
    if (d->async_send != NULL && (d->recv_dispatch == 1 || d->recv_dispatch == 2)) d->send_complete = NULL;
    /* The table keeps the pointer and this function writes into the descriptor, so it must be
       writable and outlive the registration. The entry is set before start is called and remains
       if start reports an error, which means cleanup will still call stop. */
    ps.backends[d->backend_class] = d;
    return d->start(d);
}

/* ---------------- disabling ---------------- */

#define DISABLE(fn, what, rec)                                                                         \
    PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s: disabling " what " %s\n", fn,                                 \
             (rec)->entry != NULL ? ps_name(&(rec)->entry->name) : "");                                   \
    memset((rec), 0, sizeof *(rec));                                                                    \
    (rec)->handle |= PUBSUB_HANDLE_INVALID_BIT

/* The name is traced before the record is zeroed, since it is reached through entry. Afterwards
   the invalid bit has to be set again, because a zero handle would count as live. Nothing is
   freed: pointers held by the record, such as a writer's queue, are simply dropped. The macro
   consists of several statements and is therefore used only as a whole function body. */
void config_disable_connection(ps_connection* c) { DISABLE("config_disable_connection", "connection", c); }
void config_disable_writergroup(ps_writergroup* g) { DISABLE("config_disable_writergroup", "writergroup", g); }
void config_disable_readergroup(ps_readergroup* g) { DISABLE("config_disable_readergroup", "readergroup", g); }
void config_disable_writer(ps_writer* w) { DISABLE("config_disable_writer", "writer", w); }
void config_disable_reader(ps_reader* r) { DISABLE("config_disable_reader", "reader", r); }

/* ---------------- operation record ---------------- */

int32_t pubsub_writergroup_message(pubsub_handle h, void* ignored, uint64_t due)
{
    (void)ignored;
    /* A single snapshot serves both comparisons; two separate reads could see a change from
       started to running in between and reject a valid call. */
    const int32_t state = ps_get_state();
    if (state != PUBSUB_STATE_STARTED && state != PUBSUB_STATE_RUNNING) return UA_EBADINVALIDSTATE;
    if (!ps_low_bits(h, PUBSUB_TYPE_WRITERGROUP) || pubsub_handle_index_of(h) > 7) return UA_EBADINVALIDARGUMENT;
    ps_writergroup* g = &ps.writergroups[pubsub_handle_index_of(h)];
    /* An unused or disabled group has an empty callback table, so this test also catches handles
       whose slot no longer holds a group. */
    if (g->cb[1].fn == NULL) return UA_EBADINVALIDSTATE;
    return ((pubsub_cb_wg_message)(void (*)(void))g->cb[1].fn)(&g->enc, g->cb[1].ctx, due);
}

/* Calls the kind 5 function with its stored context. Unlike pubsub_writergroup_message it does not
   look at the stack state. */
int32_t pubsub_writergroup_send(pubsub_handle h)
{
    if (!ps_low_bits(h, PUBSUB_TYPE_WRITERGROUP) || pubsub_handle_index_of(h) > 7) return UA_EBADINVALIDARGUMENT;
    ps_writergroup* g = &ps.writergroups[pubsub_handle_index_of(h)];
    if (g->cb[5].fn == NULL) return UA_EBADINVALIDSTATE;
    return ((pubsub_cb_object)(void (*)(void))g->cb[5].fn)(g->cb[5].ctx);
}

int32_t pubsub_connection_start_receive(pubsub_handle h)
{
    /* Validates the handle's type and index only; whether the slot holds a configured connection
       is left to connection_start_receive. */
    if (!ps_low_bits(h, PUBSUB_TYPE_CONNECTION) || pubsub_handle_index_of(h) > 3) return UA_EBADINVALIDARGUMENT;
    return connection_start_receive(&ps.connections[pubsub_handle_index_of(h)]);
}

int32_t pubsub_api_load(pubsub_api** out)
{
    /* The caller's pointer must be NULL on entry, which prevents a table that is already loaded
       from being overwritten and leaked. */
    if (out == NULL || *out != NULL) return UA_EBADINVALIDARGUMENT;
    pubsub_api* a = (pubsub_api*)platform_malloc(sizeof *a);
    if (a == NULL) return UA_EBADNOMEM;
    /* Any member without an assignment below stays NULL instead of holding heap garbage. A new
       member of pubsub_api needs its own line here. */
    memset(a, 0, sizeof *a);
    a->init = pubsub_init;
    a->cleanup = pubsub_cleanup;
    a->set_configuration_binary = pubsub_set_configuration_binary;
    a->set_configuration_struct = pubsub_set_configuration_struct;
    a->apply_configuration = pubsub_apply_configuration;
    a->startup = pubsub_startup;
    a->shutdown = pubsub_shutdown;
    a->do_com = pubsub_do_com;
    a->do_com_cycle = pubsub_do_com_cycle;
    a->writergroup_message = pubsub_writergroup_message;
    a->writergroup_send = pubsub_writergroup_send;
    a->connection_start_receive = pubsub_connection_start_receive;
    a->connection_count = pubsub_connection_count;
    a->dataset_count = pubsub_dataset_count;
    a->writergroup_count = pubsub_writergroup_count;
    a->writer_count = pubsub_writer_count;
    a->readergroup_count = pubsub_readergroup_count;
    a->reader_count = pubsub_reader_count;
    a->connection_first = pubsub_connection_first;
    a->connection_next = pubsub_connection_next;
    a->dataset_first = pubsub_dataset_first;
    a->dataset_next = pubsub_dataset_next;
    a->writergroup_first = pubsub_writergroup_first;
    a->writergroup_next = pubsub_writergroup_next;
    a->writer_first = pubsub_writer_first;
    a->writer_next = pubsub_writer_next;
    a->context_writer = pubsub_context_writer;
    a->readergroup_first = pubsub_readergroup_first;
    a->readergroup_next = pubsub_readergroup_next;
    a->reader_first = pubsub_reader_first;
    a->reader_next = pubsub_reader_next;
    a->set_userdata = pubsub_set_userdata;
    a->get_userdata = pubsub_get_userdata;
    a->connection_config = pubsub_connection_config;
    a->writer_dataset_config = pubsub_writer_dataset_config;
    a->writergroup_config = pubsub_writergroup_config;
    a->writer_config = pubsub_writer_config;
    a->readergroup_config = pubsub_readergroup_config;
    a->reader_config = pubsub_reader_config;
    a->register_callback = pubsub_register_callback;
    a->register_backend = pubsub_register_backend;
    *out = a;
    return 0;
}

/* Releases only the function table; the stack and its state are not touched. The caller's pointer
   is not reset, so it must be set to NULL before it is passed to pubsub_api_load again. */
int32_t pubsub_api_free(pubsub_api* api)
{
    if (api == NULL) return UA_EBADINVALIDARGUMENT;
    platform_free(api);
    return 0;
}
