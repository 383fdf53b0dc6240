/* Heap pool: blocks of multiples of 32 bytes with header and footer size words, 31 exact-size bins
 * and one first-fit bin for 1024 bytes and more; frees are checked and merge with free neighbours. */
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_platform.h>

#include <string.h>

/* Serves variable-size blocks out of one caller-supplied area. A block starts with a size word
   whose low bits carry flags and ends with a plain copy of the size, so neighbours can be found in
   both directions without a separate table. While a block is free, the first 16 payload bytes hold
   its list links. Allocation takes a free block from a bin, splits off the surplus and marks the
   header in use; freeing validates the block, joins it with free neighbours and puts the result
   back. Bins, headers and footers change under the pool's mutex once init has set them up. */
#define MEMPOOL_FILE "embeddedstack/src/memory/mempool"
#define FLAG_INUSE ((uint64_t)1)
#define FLAG_MASK ((uint64_t)3)
/* Sizes are multiples of 32, so the low five bits of a size word are spare. Two are taken by
   FLAG_MASK; the other three, covered here, must be zero in a valid header. */
#define BAD_BITS ((uint64_t)0x1C)

typedef struct chunk {
    uint64_t size;
    struct chunk* next;
    struct chunk* prev;
} chunk;

static uint64_t csize(const chunk* c) { return c->size & ~FLAG_MASK; }
/* The position is computed from the header, so the header's size must be final before the footer
   is written through this. */
static uint64_t* footer(chunk* c) { return (uint64_t*)((char*)c + csize(c) - 8); }

static unsigned bin_of(uint64_t s)
{
    /* 32 maps to bin 0, 64 to bin 1 and 992 to bin 30; 1024 gives 992 / 32 = 31, and larger sizes
       take the 31 branch. */
    return (s - 32) <= 1023 ? (unsigned)((s - 32) / 32) : 31u;
}

static void bin_push(MemPoolDynamic* d, chunk* c)
{
    /* The bin is derived from the size in the header, so the size must be set before the push and
       stay unchanged until the block is unlinked. */
    unsigned b = bin_of(csize(c));
    chunk* head = (chunk*)d->bins[b];
    c->prev = NULL;
    c->next = head;
    if (head != NULL) head->prev = c;
    d->bins[b] = (char*)c;
}

static void bin_unlink(MemPoolDynamic* d, chunk* c)
{
    unsigned b = bin_of(csize(c));
    /* A null prev marks the head of a bin, in which case the bin slot itself has to move on to the
       next block. */
    if (c->prev != NULL) c->prev->next = c->next;
    else d->bins[b] = (char*)c->next;
    if (c->next != NULL) c->next->prev = c->prev;
    c->next = c->prev = NULL;
}

int mempool_dynamic_init(MemPoolDynamic* d, void* start, size_t size)
{
    /* Blocks lie at multiples of 32 from start, so an 8-byte aligned start keeps the size words
       and links aligned. */
    if (d == NULL || size < 32 || ((uintptr_t)start & 7u) != 0) return -1;
    if (platform_mutex_init(&d->mutex, 1) != 0) return -1;
    /* The tail that does not fill a 32-byte step is left unused: an area of 100 bytes yields one
       free block of 96. */
    size &= ~(size_t)31;
    d->start = (char*)start;
    d->range_begin = (char*)start;
    d->range_end = (char*)start + size;
    for (int i = 0; i < MEM_NUM_BINS; ++i) d->bins[i] = NULL;
    chunk* c = (chunk*)start;
    c->size = size;
    c->next = c->prev = NULL;
    *footer(c) = size;
    bin_push(d, c);
    return 0;
}

void mempool_dynamic_cleanup(MemPoolDynamic* d)
{
    /* The area itself is not released here; it stays with the caller of init. */
    if (d != NULL) platform_mutex_destroy(&d->mutex);
}

size_t mempool_dynamic_block_size(const void* p)
{
    /* Gives the whole block including 16 bytes of header and footer: a block allocated for 100
       bytes reports 128, of which 112 are usable. */
    return p == NULL ? 0 : (size_t)csize((const chunk*)((const char*)p - 8));
}

void* mempool_dynamic_alloc(MemPoolDynamic* d, size_t n)
{
    if (d == NULL) return NULL;
    /* the smallest multiple of 32 that holds n + 16 (header and footer) */
    uint64_t needed = n <= 15 ? 32 : (uint64_t)(((n + 15) / 32) + 1) * 32;
    /* For huge n the sum above could wrap round to a small size. This value is larger than a real
       block can be, so the request ends in the out-of-memory path. */
    if (n > (SIZE_MAX >> 2)) needed = UINT64_MAX & ~(uint64_t)31;
    /* Same index as bin_of for exact sizes: n = 100 gives needed = 128 and index 3. Up to n = 976
       the index stays below 31. */
    uint64_t c = needed / 32 - 1;
    chunk* blk = NULL;
    platform_mutex_lock(&d->mutex);
    if (c < 31) {
        /* No size check is needed, because a block in bin b has exactly (b + 1) * 32 bytes and the
           search starts at the bin of the needed size. */
        for (uint64_t b = c; b < 31 && blk == NULL; ++b) blk = (chunk*)d->bins[b];
        if (blk == NULL) {
            /* the large bin serves small requests too when the exact bins are empty */
            for (chunk* it = (chunk*)d->bins[31]; it != NULL; it = it->next)
                if (csize(it) >= needed) { blk = it; break; }
        }
    } else {
        for (chunk* it = (chunk*)d->bins[31]; it != NULL; it = it->next)
            if (csize(it) >= needed) { blk = it; break; }
    }
    if (blk == NULL) {
        /* Unlocking first keeps the trace callback from running with the pool mutex held. */
        platform_mutex_unlock(&d->mutex);
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "%s: OUT OF MEMORY. Could not allocated %zu bytes.\n",
                 MEMPOOL_FILE, n <= 15 ? (size_t)32 : n + 16);
        return NULL;
    }
    /* Must come before the split, since bin_unlink finds the bin from the size that the split
       changes. */
    bin_unlink(d, blk);
    uint64_t have = csize(blk);
    /* Both sizes are multiples of 32, so a nonzero surplus is large enough to be a block. Taking
       128 from a block of 256 leaves 128, which goes to bin 3. */
    if (have - needed >= 32) {
        chunk* rest = (chunk*)((char*)blk + needed);
        rest->size = have - needed;
        rest->next = rest->prev = NULL;
        *footer(rest) = rest->size;
        blk->size = needed | (blk->size & FLAG_MASK);
        *footer(blk) = needed;
        bin_push(d, rest);
    }
    /* The flag goes into the header alone; footers hold the bare size, which is why comparisons
       with them use csize. */
    blk->size |= FLAG_INUSE;
    platform_mutex_unlock(&d->mutex);
    return (char*)blk + 8;
}

static chunk* previous_block(MemPoolDynamic* d, chunk* c)
{
    static const char* fn = "chunk_get_previous_block";
    if ((char*)c == d->range_begin) return NULL;
    /* The word just below a block is the footer of the block before it, which gives the distance
       back to that block's header. */
    uint64_t* word = (uint64_t*)((char*)c - 8);
    if ((char*)word < d->range_begin) {
        ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "%s: range check failed\n", fn);
        return NULL;
    }
    uint64_t s = *word;
    if (s % CHUNK_STEPS != 0 || s == 0) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "%s: size is not a mulitple of CHUNK_STEPS!!! size=%zu\n", fn,
                 (size_t)s);
        return NULL;
    }
    /* Checked before stepping back, so a damaged footer cannot lead to a read below the start of
       the area. */
    if (s > (uint64_t)((char*)c - d->range_begin)) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "%s: 2nd range check failed!!!\n", fn);
        return NULL;
    }
    chunk* p = (chunk*)((char*)c - s);
    if (csize(p) != s) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "%s: size fields do not match. corrupted heap!!!\n", fn);
        return NULL;
    }
    return p;
}

static chunk* next_block(MemPoolDynamic* d, chunk* c)
{
    static const char* fn = "chunk_get_next_block";
    char* n = (char*)c + csize(c);
    /* Fewer than 32 bytes left means c is the last block; a null result makes the caller skip the
       merge. */
    if (n + 32 > d->range_end) {
        ua_trace(UA_TRACE_LEVEL_INFO, UA_MOD_MEMORY, "%s: range check failed (normal if this is the last chunk)\n", fn);
        return NULL;
    }
    chunk* nx = (chunk*)n;
    if ((nx->size & BAD_BITS) != 0 || csize(nx) == 0) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "%s: size is not a mulitple of CHUNK_STEPS!!! size=%zu\n", fn,
                 (size_t)nx->size);
        return NULL;
    }
    /* The footer of nx is located through its size, so the size must fit in the area before the
       footer is read. */
    if (csize(nx) > (uint64_t)(d->range_end - n)) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "%s: 2nd range check failed!!!\n", fn);
        return NULL;
    }
    if (*footer(nx) != csize(nx)) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "%s: size fields do not match. corrupted heap!!!\n", fn);
        return NULL;
    }
    return nx;
}

int mempool_dynamic_free(MemPoolDynamic* d, void* p)
{
    if (p == NULL || d == NULL) return -1;
    chunk* c = (chunk*)((char*)p - 8);
    if ((char*)c < d->range_begin || (char*)c + 32 > d->range_end || ((uintptr_t)c & 7u) != 0) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "MemPoolDynamic: freed invalid address\n");
        return -1;
    }
    /* The block checks run under the mutex: two threads freeing one block must not both pass them. */
    platform_mutex_lock(&d->mutex);
    uint64_t s = csize(c);
    /* The footer comparison stands last because the tests before it establish that the footer lies
       inside the area. */
    if (s < 32 || s % CHUNK_STEPS != 0 || s > (uint64_t)(d->range_end - (char*)c) || *footer(c) != s) {
        platform_mutex_unlock(&d->mutex);
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "MemPoolDynamic: freed invalid block\n");
        return -1;
    }
    if ((c->size & FLAG_INUSE) == 0) {
        platform_mutex_unlock(&d->mutex);
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "MemPoolDynamic: double free\n");
        return -1;
    }
    c->size &= ~FLAG_INUSE;
    /* The links overlap the payload and may still hold the user's data. */
    c->next = c->prev = NULL;
    chunk* prev = previous_block(d, c);
    if (prev != NULL && (prev->size & FLAG_INUSE) == 0) {
        /* The neighbour leaves its bin while its old size still names that bin. A free block of 64
           before one of 128 moves from bin 1 to bin 5 as a block of 192. */
        bin_unlink(d, prev);
        prev->size = (csize(prev) + csize(c)) | (prev->size & FLAG_MASK);
        *footer(prev) = csize(prev);
        c = prev;
    }
    /* Merging backwards moved the start of c but not its end, so this finds the same following
       block either way. */
    chunk* nx = next_block(d, c);
    if (nx != NULL && (nx->size & FLAG_INUSE) == 0) {
        bin_unlink(d, nx);
        c->size = (csize(c) + csize(nx)) | (c->size & FLAG_MASK);
        *footer(c) = csize(c);
    }
    bin_push(d, c);
    platform_mutex_unlock(&d->mutex);
    return 0;
}
