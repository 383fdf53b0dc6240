/* Message buffers and the per-connection buffer manager. */
#include <embeddedstack/ua_buffer.h>
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_platform.h>

#include <string.h>

static struct ua_buffer_settings g_settings;
static ua_buffer_table* g_table;
static uint32_t g_generation;

/* Copies the settings. They are read when ua_buffer_mgt_init creates a table, so a later change
   does not reach a table that already exists. NULL sets everything to zero. */
void ua_buffer_mgt_configure(const struct ua_buffer_settings* s)
{
    if (s != NULL) g_settings = *s;
    else memset(&g_settings, 0, sizeof g_settings);
}

void ua_buffer_init(ua_buffer* b)
{
    if (b != NULL) memset(b, 0, sizeof *b);
}

/* Wraps caller memory as a full buffer ready for reading: pos 0, len the whole size. The handle 0
   matches no connection, so ua_buffer_free on such a buffer traces an error and leaves its memory
   alone. */
void ua_buffer_attach(ua_buffer* b, void* data, uint32_t size)
{
    if (b == NULL) return;
    b->conn_handle = 0;
    b->pos = 0;
    b->len = size;
    b->next = NULL;
    b->data = (uint8_t*)data;
}

/* Gives the memory back to the caller and empties the buffer. The reported size is len, not the
   read or write position. */
int ua_buffer_detach(ua_buffer* b, void** data, uint32_t* size)
{
    if (b == NULL || data == NULL || size == NULL) return UA_EBADINVALIDARGUMENT;
    /* A chain has no single block to hand over, so the buffer is left unchanged. */
    if (b->next != NULL) return UA_EBADINVALIDSTATE;
    *data = b->data;
    *size = b->len;
    b->data = NULL;
    b->len = 0;
    b->pos = 0;
    b->conn_handle = 0;
    return 0;
}

/* Reads the shared counters, so callers hold the table mutex. */
static void accounting(const ua_buffer_table* t)
{
    ua_trace(UA_TRACE_LEVEL_DEBUG, UA_MOD_BASE, "buffers: used=%u of %u, max=%u\n", t->in_use, t->num_buffers,
             t->max_in_use);
}

int ua_buffer_mgt_init(void)
{
    /* A table already published in slot 0 is adopted as it is; the current settings are then not
       looked at. */
    ua_buffer_table* t = (ua_buffer_table*)memory_layout_get_slot(0);
    if (t != NULL) {
        g_table = t;
        return 0;
    }
    /* The minimum size matters only if buffers are configured at all; a setup with none passes. */
    if (g_settings.num_buffers != 0 && g_settings.buffer_size < UA_BUFFER_MIN_SIZE) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "Configured buffer size %u too small; must be at least %u bytes.\n",
                 g_settings.buffer_size, UA_BUFFER_MIN_SIZE);
        return UA_EBADINVALIDARGUMENT;
    }
    /* A handle keeps the slot index in its low 8 bits, so 256 entries (0 to 255) is the most it
       can address. */
    if (g_settings.num_entries > 256) return UA_EBADINVALIDARGUMENT;
    /* Header and connection entries share one block, so a single free releases both. */
    t = (ua_buffer_table*)mem_heap_alloc(sizeof(ua_buffer_table) +
                                         (size_t)g_settings.num_entries * sizeof(ua_buffer_connection));
    if (t == NULL) return UA_EBADNOMEM;
    memory_layout_set_slot(0, t);
    t->in_use = 0;
    t->max_in_use = 0;
    t->num_entries = g_settings.num_entries;
    t->num_buffers = g_settings.num_buffers;
    t->max_per_connection = g_settings.max_per_connection;
    t->buffer_size = g_settings.buffer_size;
    memset(t->entries, 0, (size_t)t->num_entries * sizeof(ua_buffer_connection));
    /* The mutex comes last. If it fails, the block is freed and the slot emptied, so that a later
       init does not adopt a dead table. */
    int r = platform_mutex_init(&t->mutex, 1);
    if (r != 0) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "Failed to create buffer mutex.\n");
        mem_heap_free(t);
        memory_layout_set_slot(0, NULL);
        g_table = NULL;
        return r;
    }
    g_table = t;
    return 0;
}

/* The mutex lies inside the block and must be destroyed before the block is freed. Afterwards
   ua_buffer_alloc returns NULL and ua_buffer_free does nothing, since both test g_table first. */
void ua_buffer_mgt_cleanup(void)
{
    if (g_table == NULL) return;
    platform_mutex_destroy(&g_table->mutex);
    mem_heap_free(g_table);
    memory_layout_set_slot(0, NULL);
    g_table = NULL;
}

const ua_buffer_table* ua_buffer_mgt_table(void) { return g_table; }

/* Needs the table mutex. The low byte picks the slot, and the full handle must match, so a handle
   from an earlier use of the same slot is refused because its generation differs. */
static ua_buffer_connection* find_entry(ua_buffer_table* t, uint32_t handle)
{
    uint32_t idx = handle & 0xFFu;
    if (idx >= t->num_entries || t->entries[idx].handle != handle || handle == 0) return NULL;
    return &t->entries[idx];
}

/* Returns 0 when there is no table or no free slot. */
uint32_t ua_buffer_mgt_register(void* conn_id)
{
    ua_buffer_table* t = g_table;
    if (t == NULL) return 0;
    uint32_t handle = 0;
    platform_mutex_lock(&t->mutex);
    for (uint32_t i = 0; i < t->num_entries; ++i) {
        ua_buffer_connection* e = &t->entries[i];
        if (e->handle == 0 && !e->unregister_pending) {
            /* The generation has 24 bits and skips 0 on wrap, so a valid handle is never 0.
               Generation 3 in slot 2 gives (3 << 8) | 2 = 0x302. */
            g_generation = (g_generation + 1) & 0xFFFFFFu;
            if (g_generation == 0) g_generation = 1;
            handle = (g_generation << 8) | i;
            memset(e, 0, sizeof *e);
            e->handle = handle;
            e->conn_id = conn_id;
            break;
        }
    }
    platform_mutex_unlock(&t->mutex);
    return handle;
}

/* Takes one buffer for a registered connection. The checks run in order: known handle, connection
   below its maximum, no unregister pending, pool not exhausted; NULL is returned if one fails. */
ua_buffer* ua_buffer_alloc(uint32_t handle)
{
    static const char* fn = "ua_buffer_alloc";
    ua_buffer_table* t = g_table;
    if (t == NULL) return NULL;
    ua_buffer* b = NULL;
    platform_mutex_lock(&t->mutex);
    ua_buffer_connection* e = find_entry(t, handle);
    if (e == NULL) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: invalid connection handle: %x\n", fn, handle);
    } else if (e->in_use >= t->max_per_connection) {
        ua_trace(UA_TRACE_LEVEL_WARNING, UA_MOD_BASE, "%s: reached maximum number of buffers on connection: 0x%x\n", fn,
                 handle);
    } else if (e->unregister_pending) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: alloc on unregistered connection: 0x%x\n", fn, handle);
    } else if ((b = (ua_buffer*)memory_pool_alloc(UA_BUFFER_POOL_ID)) == NULL) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: memory_pool_alloc failed\n", fn);
    } else {
        memset(b, 0, sizeof *b);
        b->conn_handle = handle;
        b->len = t->buffer_size;
        /* The payload starts right behind the header, so a pool block must hold sizeof(ua_buffer)
           plus buffer_size bytes. */
        b->data = (uint8_t*)(b + 1);
        ua_trace(UA_TRACE_LEVEL_DEBUG, UA_MOD_BASE, "%s: alloced %p\n", fn, (void*)b);
        /* These counters are what ua_buffer_mgt_unregister relies on to see buffers still out;
           ua_buffer_free takes them down again. */
        e->in_use++;
        if (e->in_use > e->max_in_use) e->max_in_use = e->in_use;
        e->total++;
        t->in_use++;
        if (t->in_use > t->max_in_use) t->max_in_use = t->in_use;
        accounting(t);
    }
    platform_mutex_unlock(&t->mutex);
    ua_trace(UA_TRACE_LEVEL_FUNC_EXIT, UA_MOD_BASE, "< %s\n", fn);
    return b;
}

static void unregister_locked(ua_buffer_connection* e)
{
    ua_trace(UA_TRACE_LEVEL_DEBUG, UA_MOD_BASE, "%s: unregister connection handle = 0x%x, connid=%p\n",
             "ua_buffer_mgt_unregister", e->handle, e->conn_id);
    memset(e, 0, sizeof *e);
}

/* Frees a whole chain under one lock. The handle of the first buffer is used for the complete
   chain, so buffers of different connections must not be linked. */
void ua_buffer_free(ua_buffer* b)
{
    static const char* fn = "ua_buffer_free";
    ua_buffer_table* t = g_table;
    if (b == NULL || t == NULL) return;
    ua_trace(UA_TRACE_LEVEL_FUNC_ENTRY, UA_MOD_BASE, "> %s\n", fn);
    ua_trace(UA_TRACE_LEVEL_DEBUG, UA_MOD_BASE, "%s: freeing %p\n", fn, (void*)b);
    platform_mutex_lock(&t->mutex);
    ua_buffer_connection* e = find_entry(t, b->conn_handle);
    if (e == NULL) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: invalid connection handle: 0x%x\n", fn, b->conn_handle);
    } else {
        while (b != NULL) {
            /* Saved before the block goes back to the pool, as the header is part of that block. */
            ua_buffer* next = b->next;
            if (e->in_use > 0) e->in_use--;
            if (t->in_use > 0) t->in_use--;
            ua_trace(UA_TRACE_LEVEL_DEBUG, UA_MOD_BASE, "%s: free %p\n", fn, (void*)b);
            b->pos = 0;
            b->len = 0;
            b->next = NULL;
            memory_pool_free(UA_BUFFER_POOL_ID, b);
            b = next;
        }
        accounting(t);
        /* The last buffer has come back after an unregister request, so the slot can be released
           now. */
        if (e->in_use == 0 && e->unregister_pending) {
            ua_trace(UA_TRACE_LEVEL_DEBUG, UA_MOD_BASE, "%s: deferred unregister of connection handle: 0x%x\n", fn,
                     e->handle);
            unregister_locked(e);
            accounting(t);
        }
    }
    platform_mutex_unlock(&t->mutex);
    ua_trace(UA_TRACE_LEVEL_FUNC_EXIT, UA_MOD_BASE, "< %s\n", fn);
}

/* Releases the slot at once if no buffers are out. Otherwise it marks the entry, which blocks
   further allocation, and ua_buffer_free finishes the job. The deferred case also returns 0. */
int ua_buffer_mgt_unregister(uint32_t handle)
{
    static const char* fn = "ua_buffer_mgt_unregister";
    ua_buffer_table* t = g_table;
    if (t == NULL) return UA_EBADINVALIDARGUMENT;
    ua_trace(UA_TRACE_LEVEL_FUNC_ENTRY, UA_MOD_BASE, "> %s\n", fn);
    int r = 0;
    platform_mutex_lock(&t->mutex);
    ua_buffer_connection* e = find_entry(t, handle);
    if (e == NULL) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "%s: invalid connection handle.\n", fn);
        r = UA_EBADINVALIDARGUMENT;
    } else {
        if (e->in_use > 0) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_BASE, "Detected buffer leak for connection handle 0x%x\n", handle);
            /* The handle must stay valid until then, or ua_buffer_free could not find the entry
               for the outstanding buffers. */
            e->unregister_pending = 1;
            ua_trace(UA_TRACE_LEVEL_DEBUG, UA_MOD_BASE, "%s: deferring unregister of connection handle = 0x%x, connid=%p\n",
                     fn, handle, e->conn_id);
        } else {
            unregister_locked(e);
        }
        accounting(t);
    }
    platform_mutex_unlock(&t->mutex);
    ua_trace(UA_TRACE_LEVEL_FUNC_EXIT, UA_MOD_BASE, "< %s\n", fn);
    return r;
}

int ua_base_init(void) { return ua_buffer_mgt_init(); }
void ua_base_cleanup(void) { ua_buffer_mgt_cleanup(); }
