/* The memory layout: header, heap pool and object pools inside one area. */
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_platform.h>

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

/* Divides one caller-provided memory area into a header, a heap and fixed-size object pools, and
   serves allocations from them. memory_layout_init sizes the configured pools, places the heap
   behind this header and the shared pools behind the heap, and takes private pools from
   platform_malloc. Config entry 0 describes the heap, so the pool of entry i is found in pools[i -
   1]. The other functions reach the area through g_layout, which is set at the end of a successful
   init and reset by cleanup. The mem_heap functions come in two builds, one on the heap pool and
   one on malloc, and both keep a running count of bytes in use. */
struct layout_header {
    uint32_t num_pools;
    uint32_t zero1;
    uint32_t zero2;
    uint32_t pad;
    void* slots[MEM_NUM_SLOTS];
    MemPoolDynamic heap;
    objectpool* pools[];
};

/* These offsets hold for 8-byte pointers. The number 416 is repeated in mem_layout_header_size and
   in the memset calls of the error paths, so a change to the header has to be made there too. */
_Static_assert(offsetof(struct layout_header, slots) == 16, "slots at 16");
_Static_assert(offsetof(struct layout_header, heap) == 96, "heap descriptor at 96");
_Static_assert(sizeof(MemPoolDynamic) == 320, "heap descriptor is 320 bytes");
_Static_assert(offsetof(struct layout_header, pools) == 416, "pool pointers at 416");

/* NULL means not initialized; the accessors and allocators test it before touching the area. */
static struct layout_header* g_layout;
static atomic_size_t g_heap_in_use;

/* Rounds up to a multiple of 8: 17 becomes 24 and 16 stays 16. */
static uintptr_t align8(uintptr_t a) { return (a + 7) & ~(uintptr_t)7; }

/* Each object is rounded up to 8 bytes and the pool header is added once: 3 objects of 10 bytes
   take 3 * 16 = 48 bytes plus the header. The caller has to rule out overflow first. */
uint64_t mem_pool_size(uint64_t num, uint64_t size)
{
    return num * ((size + 7) & ~(uint64_t)7) + MEM_OBJECTPOOL_HEADER;
}

/* The heap needs no pool pointer, so n entries take n - 1 pointers: 3 entries give 416 + 16 = 432,
   while 0 and 1 both give 416. */
uint64_t mem_layout_header_size(uint32_t n)
{
    return 416 + 8 * (uint64_t)(n > 0 ? n - 1 : 0);
}

static void report_sizes(uint64_t area, uint64_t shared)
{
    ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "Invalid memory pool configuration for IPC memory.\n");
    ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "Available memory: %zu Bytes (total)\n", (size_t)area);
    ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "Required memory: %zu Bytes (for the configured pools)\n",
             (size_t)shared);
}

/* Undoes the private pools of entries 1 to upto - 1 when init fails. Shared pools lie inside the
   area and need no release. The pool pointer itself is freed, which relies on objectpool_init
   returning the start of the block it was given. */
static void free_private(struct memory_layout_config* c, struct layout_header* h, uint32_t upto)
{
    for (uint32_t i = 1; i < upto && i < c->num_pools; ++i) {
        if (!c->pools[i].shared && h->pools[i - 1] != NULL) {
            objectpool_cleanup(h->pools[i - 1]);
            platform_free(h->pools[i - 1]);
            h->pools[i - 1] = NULL;
        }
    }
}

/* Needs an 8-byte aligned base address and a config with at least the heap entry. The config is
   not only read: a heap entry of size 0 gets its computed size written back. After a failure
   g_layout is still NULL, so init can be called again. */
int memory_layout_init(struct memory_layout_config* c)
{
    if (g_layout != NULL) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "Memory was already initialized.\n");
        return UA_EBADINVALIDSTATE;
    }
    if (c == NULL || c->baseaddr == NULL || c->num_pools == 0 || c->pools == NULL ||
        ((uintptr_t)c->baseaddr & 7u) != 0 || c->size < mem_layout_header_size(c->num_pools))
        return UA_EBADINVALIDARGUMENT;
    struct layout_header* h = (struct layout_header*)c->baseaddr;
    uint64_t header = mem_layout_header_size(c->num_pools);
    h->num_pools = c->num_pools;
    h->zero1 = h->zero2 = 0;
    uint64_t shared = header, priv = 0;
    for (uint32_t i = 0; i < c->num_pools; ++i) {
        struct memory_pool_entry* e = &c->pools[i];
        if (e->num_objects == 0) continue;
        /* Bounds the count by a divisor at least as large as the rounded object size, so the
           product in mem_pool_size cannot wrap. The divisor is never 0, even for object_size 0. */
        if (e->object_size > (UINT64_MAX >> 8) || e->num_objects > (UINT64_MAX >> 8) / ((e->object_size + 7) | 8)) {
            /* num_pools has already been written, so the fixed part of the header is wiped to
               leave no half-built layout behind. */
            memset(c->baseaddr, 0, 416);
            return UA_EBADINVALIDARGUMENT;
        }
        /* the heap is always placed in the area, whatever its flag says; the totals saturate */
        uint64_t* total = (e->shared || i == 0) ? &shared : &priv;
        uint64_t bytes = mem_pool_size(e->num_objects, e->object_size);
        *total = bytes > UINT64_MAX - *total ? UINT64_MAX : *total + bytes;
    }
    if (shared > c->size) {
        report_sizes(c->size, shared);
        memset(c->baseaddr, 0, 416);
        return UA_EBADINVALIDARGUMENT;
    }
    ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "Using %zu KB for memory pools (shared).\n", (size_t)(shared / 1024));
    ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "Using %zu KB for memory pools (private).\n", (size_t)(priv / 1024));
    struct memory_pool_entry* he = &c->pools[0];
    uint64_t heap_size;
    /* A heap entry with a size of 0 takes what the other shared pools leave over, at least 1024
       bytes. With an area of 65536 bytes and 20000 counted as shared, the heap gets 45536. */
    if (he->num_objects != 0 && he->object_size == 0) {
        uint64_t rest = c->size - shared;
        if (rest < 1024) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "Not enough remaining memory for heap pool.\n");
            report_sizes(c->size, shared);
            memset(c->baseaddr, 0, 416);
            return UA_EBADINVALIDARGUMENT;
        }
        if (he->num_objects > 1) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY,
                     "Invalid memory pool configuration. A count>1 is invalid for the heap pool.\n");
            memset(c->baseaddr, 0, 416);
            return UA_EBADINVALIDARGUMENT;
        }
        he->object_size = rest;
        heap_size = rest;
    } else {
        heap_size = he->num_objects * he->object_size;
    }
    ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "pool configuration:\n");
    char field[64];
    for (uint32_t i = 0; i < c->num_pools; ++i) {
        struct memory_pool_entry* e = &c->pools[i];
        if (e->num_objects == 0) continue;
        ua_format_field(field, sizeof field, e->name, '.', "%zu", (size_t)mem_pool_size(e->num_objects, e->object_size));
        ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "  %s bytes (%s)\n", field, e->shared ? "shared" : "private");
    }
    ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "ipc memory area: 0x%p - 0x%p\n", c->baseaddr,
             (void*)((char*)c->baseaddr + c->size));
    ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "pool addresses:\n");
    /* The area may hold old data. The pool pointers must be NULL before the pools are built,
       because free_private and memory_pool_find take NULL to mean that there is no pool. */
    memset(h->slots, 0, sizeof h->slots);
    memset(&h->heap, 0, sizeof h->heap);
    for (uint32_t i = 1; i < c->num_pools; ++i) h->pools[i - 1] = NULL;
    char* base = (char*)c->baseaddr;
    char* heap_start = (char*)align8((uintptr_t)(base + header));
    if (heap_size > 0) {
        char range[40];
        ua_snprintf(range, sizeof range, "%p - %p", (void*)heap_start, (void*)(heap_start + heap_size - 1));
        ua_format_field(field, sizeof field, he->name, '.', "%s", range);
        ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "  %s (shared)\n", field);
        if (mempool_dynamic_init(&h->heap, heap_start, (size_t)heap_size) != 0) {
            memset(c->baseaddr, 0, 416);
            return UA_EBADINVALIDARGUMENT;
        }
    }
    /* Shared pools follow the heap one after the other in config order, each starting at a
       multiple of 8. Skipped entries take no space here. */
    char* next = (char*)align8((uintptr_t)(heap_start + heap_size));
    for (uint32_t i = 1; i < c->num_pools; ++i) {
        struct memory_pool_entry* e = &c->pools[i];
        if (e->num_objects == 0 || e->object_size == 0) continue;
        uint64_t bytes = mem_pool_size(e->num_objects, e->object_size);
        void* mem;
        if (e->shared) {
            mem = next;
            next = (char*)align8((uintptr_t)(next + bytes));
            ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "  %s (shared)\n", e->name != NULL ? e->name : "");
        } else {
            mem = platform_malloc((size_t)bytes);
            if (mem == NULL) {
                ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "Failed to allocate private memory for pool %s.\n",
                         e->name != NULL ? e->name : "");
                /* Releases in reverse: earlier private pools, then the heap, then the header.
                   Entry i is excluded because nothing was allocated for it. */
                free_private(c, h, i);
                mempool_dynamic_cleanup(&h->heap);
                memset(c->baseaddr, 0, 416);
                return UA_EBADNOMEM;
            }
            memset(mem, 0, (size_t)bytes);
            ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "  %s (private)\n", e->name != NULL ? e->name : "");
        }
        objectpool* pool = objectpool_init(e->num_objects, e->object_size, mem, e->name);
        if (pool == NULL) {
            ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "Failed to initialize pool %s.\n", e->name != NULL ? e->name : "");
            /* This block is not yet recorded in h->pools, so free_private would not find it and it
               has to be freed here. */
            if (!e->shared) platform_free(mem);
            free_private(c, h, i);
            mempool_dynamic_cleanup(&h->heap);
            memset(c->baseaddr, 0, 416);
            return UA_EBADINVALIDARGUMENT;
        }
        pool->pool_id = (int32_t)e->pool_id;
        h->pools[i - 1] = pool;
    }
    /* The layout is published last, so the accessors see it only once the heap and pools are
       ready. */
    atomic_store(&g_heap_in_use, 0);
    g_layout = h;
    return 0;
}

void memory_layout_cleanup(struct memory_layout_config* c)
{
    struct layout_header* h = g_layout;
    if (h == NULL) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "Memory was not initialized.\n");
        return;
    }
    /* A mismatch is only logged, and cleanup continues with the layout that is actually in use. */
    if (c == NULL || (void*)h != c->baseaddr)
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY,
                 "config->baseaddr is not the same address as was used in memory_layout_init.\n");
    mempool_dynamic_cleanup(&h->heap);
    for (uint32_t i = 1; i < h->num_pools; ++i) {
        objectpool* p = h->pools[i - 1];
        if (p == NULL) continue;
        objectpool_cleanup(p);
        /* The header does not record which pools are private; only the config does. It should
           therefore be the one passed to init, and without it the private blocks are not returned
           to the platform. */
        if (c != NULL && i < c->num_pools && !c->pools[i].shared) platform_free(p);
        h->pools[i - 1] = NULL;
    }
    g_layout = NULL;
}

/* Does nothing before init or for an index out of range; the getter returns NULL in those cases,
   the same as for an empty slot. */
void memory_layout_set_slot(unsigned int index, void* p)
{
    if (g_layout != NULL && index < MEM_NUM_SLOTS) g_layout->slots[index] = p;
}

void* memory_layout_get_slot(unsigned int index)
{
    return g_layout != NULL && index < MEM_NUM_SLOTS ? g_layout->slots[index] : NULL;
}

MemPoolDynamic* memory_layout_heap(void) { return g_layout != NULL ? &g_layout->heap : NULL; }

static objectpool* memory_pool_find(uint32_t id)
{
    if (id == 0) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "invalid pool_id\n");
        return NULL;
    }
    struct layout_header* h = g_layout;
    if (h == NULL) return NULL;
    uint32_t n = h->num_pools;
    /* Pool ids normally equal the config index, so the pool is expected at id - 1. With 4 entries,
       ids 1 to 3 take this path. Init refuses 0 entries, so n - 1 cannot wrap. If the ids were
       assigned differently, the scan below still finds the pool. */
    if (id - 1 < n - 1 && h->pools[id - 1] != NULL && h->pools[id - 1]->pool_id == (int32_t)id) return h->pools[id - 1];
    ua_trace(UA_TRACE_LEVEL_UNEXPECTED, UA_MOD_POOL, "Unexpected pool id (%u). Falling back to sequential search.\n", id);
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (h->pools[i] != NULL && h->pools[i]->pool_id == (int32_t)id) return h->pools[i];
    return NULL;
}

void* memory_pool_alloc(uint32_t pool_id)
{
    objectpool* p = memory_pool_find(pool_id);
    return p != NULL ? mem_objectpool_alloc(p) : NULL;
}

/* The id must be the one used for the allocation; with an unknown id the object is not released. */
void memory_pool_free(uint32_t pool_id, void* obj)
{
    objectpool* p = memory_pool_find(pool_id);
    if (p != NULL) mem_objectpool_free(p, obj);
}

#ifdef UA_MEM_HEAP_MALLOC
/* Sanitizer and fuzz builds: every heap block is its own malloc block, so that the sanitizers see
 * overflows and leaks of single allocations. */
void* mem_heap_alloc(size_t n)
{
    if (g_layout == NULL || n > ((size_t)1 << 30)) return NULL;
    /* The 16 extra bytes in front hold the size for the counter, and they keep the alignment that
       malloc gives on common 64-bit platforms. */
    size_t* p = (size_t*)malloc(n + 16);
    if (p == NULL) return NULL;
    p[0] = n;
    atomic_fetch_add(&g_heap_in_use, n);
    return (char*)p + 16;
}

void mem_heap_free(void* p)
{
    if (p == NULL) return;
    size_t* b = (size_t*)((char*)p - 16);
    atomic_fetch_sub(&g_heap_in_use, b[0]);
    free(b);
}
#else
void* mem_heap_alloc(size_t n)
{
    if (g_layout == NULL) return NULL;
    void* p = mempool_dynamic_alloc(&g_layout->heap, n);
    /* Counts the size of the block rather than n, because mem_heap_free can read only the block
       size back and both sides have to match. */
    if (p != NULL) atomic_fetch_add(&g_heap_in_use, mempool_dynamic_block_size(p));
    return p;
}

void mem_heap_free(void* p)
{
    if (p == NULL || g_layout == NULL) return;
    MemPoolDynamic* d = &g_layout->heap;
    char* c = (char*)p - 8;
    /* The size is read before the free, which may change the block. The range check comes first,
       so that a pointer from outside the heap is not read as a block header. */
    size_t s = c >= d->range_begin && c + 32 <= d->range_end ? mempool_dynamic_block_size(p) : 0;
    /* The counter drops only if the pool accepted the pointer. */
    if (mempool_dynamic_free(d, p) == 0) atomic_fetch_sub(&g_heap_in_use, s);
}
#endif

void* mem_heap_calloc(size_t count, size_t size)
{
    /* Refuses a product that would wrap around to a small block; the test for size 0 avoids a
       division by zero. */
    if (size != 0 && count > SIZE_MAX / size) return NULL;
    void* p = mem_heap_alloc(count * size);
    if (p != NULL) memset(p, 0, count * size);
    return p;
}

/* The pool build counts block sizes and the malloc build requested sizes, so the two give
   different figures for the same allocations. */
size_t mem_heap_in_use(void) { return atomic_load(&g_heap_in_use); }
