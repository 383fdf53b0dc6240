/* Memory layout of the embedded PubSub stack: one fixed area holding a heap pool with size-class
 * bins and any number of fixed-size object pools. */
#ifndef EMBEDDEDSTACK_UA_MEMORY_H
#define EMBEDDEDSTACK_UA_MEMORY_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHUNK_STEPS 32
#define MEM_NUM_BINS 32
#define MEM_NUM_SLOTS 10
#define MEM_OBJECTPOOL_HEADER 88

struct memory_pool_entry {
    uint64_t num_objects;
    uint64_t object_size;
    uint32_t pool_id;
    uint8_t shared;
    const char* name;
};

struct memory_layout_config {
    void* baseaddr;
    uint64_t size;
    uint32_t num_pools;
    struct memory_pool_entry* pools;
};

typedef struct MemPoolDynamic {
    char* start;
    char* bins[MEM_NUM_BINS];
    char* range_begin;
    char* range_end;
    pthread_mutex_t mutex;
} MemPoolDynamic;

typedef struct objectpool {
    int32_t pool_id;
    uint64_t num_objects;
    uint64_t object_size;
    uint64_t num_used;
    const char* name;
    void* free_head;
    pthread_mutex_t mutex;
} objectpool;

/* Bytes a pool of num objects of size bytes takes inside the area. */
uint64_t mem_pool_size(uint64_t num, uint64_t size);
/* Bytes of the layout header for n pool entries. */
uint64_t mem_layout_header_size(uint32_t n);

int memory_layout_init(struct memory_layout_config* config);
void memory_layout_cleanup(struct memory_layout_config* config);
void memory_layout_set_slot(unsigned int index, void* p);
void* memory_layout_get_slot(unsigned int index);
/* The heap descriptor of the active layout, or NULL. */
MemPoolDynamic* memory_layout_heap(void);

void* memory_pool_alloc(uint32_t pool_id);
void memory_pool_free(uint32_t pool_id, void* obj);

void* mem_heap_alloc(size_t n);
void* mem_heap_calloc(size_t count, size_t size);
void mem_heap_free(void* p);
/* Bytes of heap blocks in use (block sizes), over all allocations of the active layout. */
size_t mem_heap_in_use(void);

objectpool* objectpool_init(uint64_t num_objects, uint64_t object_size, void* memory, const char* name);
void* mem_objectpool_alloc(objectpool* pool);
int mem_objectpool_free(objectpool* pool, void* obj);
void objectpool_cleanup(objectpool* pool);

int mempool_dynamic_init(MemPoolDynamic* d, void* start, size_t size);
void* mempool_dynamic_alloc(MemPoolDynamic* d, size_t n);
/* 0 when the block was returned, -1 when the free was refused (and traced). */
int mempool_dynamic_free(MemPoolDynamic* d, void* p);
void mempool_dynamic_cleanup(MemPoolDynamic* d);
/* Size of the block behind a pointer handed out by mempool_dynamic_alloc (flags removed). */
size_t mempool_dynamic_block_size(const void* p);

#ifdef __cplusplus
}
#endif
#endif
