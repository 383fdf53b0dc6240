/* Fixed-size object pools: a free list through the objects' first words. */
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_platform.h>

#include <string.h>

/* Hands out equal-sized objects from caller-supplied memory that holds the pool header followed
   directly by the objects. Free objects form a linked list through their first 8 bytes, so no
   extra bookkeeping memory is needed. Allocation takes the head of the list and freeing puts an
   object back there, both in constant time under the pool's mutex. */
_Static_assert(sizeof(objectpool) == MEM_OBJECTPOOL_HEADER, "object pool header is 88 bytes");

objectpool* objectpool_init(uint64_t num_objects, uint64_t object_size, void* memory, const char* name)
{
    /* Rounds up to a multiple of 8, so 20 becomes 24; ten such objects need 88 + 240 = 328 bytes
       of memory. A size of 0 stays 0 and is refused below. */
    object_size = (object_size + 7) & ~(uint64_t)7;
    if (object_size < 8) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "objectpool_init: given object_size must be at least pointer size\n");
        return NULL;
    }
    if (num_objects == 0) {
        ua_trace(UA_TRACE_LEVEL_WARNING, UA_MOD_MEMORY, "objectpool_init: num_objects = 0\n");
        return NULL;
    }
    if (memory == NULL) return NULL;
    objectpool* pool = (objectpool*)memory;
    pool->pool_id = -1;
    pool->num_objects = num_objects;
    pool->object_size = object_size;
    pool->num_used = 0;
    /* Kept as a pointer, so the string must outlive the pool. */
    pool->name = name;
    if (platform_mutex_init(&pool->mutex, 1) != 0) return NULL;
    char* objs = (char*)memory + MEM_OBJECTPOOL_HEADER;
    memset(objs, 0, num_objects * object_size);
    for (uint64_t i = 0; i < num_objects; ++i) {
        /* The last object gets a null link, which ends the list. */
        void* next = i + 1 < num_objects ? objs + (i + 1) * object_size : NULL;
        memcpy(objs + i * object_size, &next, sizeof next);
    }
    pool->free_head = objs;
    return pool;
}

void* mem_objectpool_alloc(objectpool* pool)
{
    if (pool == NULL) {
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY, "mem_objectpool_alloc called with pool=NULL\n");
        return NULL;
    }
    void* obj = NULL;
    platform_mutex_lock(&pool->mutex);
    if (pool->num_used < pool->num_objects && pool->free_head != NULL) {
        obj = pool->free_head;
        /* The object's own link becomes the new head. The link is not erased, so a caller must not
           expect zeroed memory. */
        memcpy(&pool->free_head, obj, sizeof(void*));
        pool->num_used++;
    }
    platform_mutex_unlock(&pool->mutex);
    if (obj == NULL)
        ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_MEMORY,
                 "%s: OUT OF MEMORY. Object pool with id=%u, name=%s has no more elements.\n",
                 "embeddedstack/src/memory/objectpool", (unsigned)pool->pool_id,
                 pool->name != NULL ? pool->name : "<no name>");
    return obj;
}

int mem_objectpool_free(objectpool* pool, void* obj)
{
    if (pool == NULL || obj == NULL) return 0;
    platform_mutex_lock(&pool->mutex);
    /* Overwrites the first 8 bytes of the object; it will be the next one handed out. */
    memcpy(obj, &pool->free_head, sizeof(void*));
    pool->free_head = obj;
    if (pool->num_used > 0) pool->num_used--;
    platform_mutex_unlock(&pool->mutex);
    return 0;
}

void objectpool_cleanup(objectpool* pool)
{
    if (pool != NULL) platform_mutex_destroy(&pool->mutex);
}
