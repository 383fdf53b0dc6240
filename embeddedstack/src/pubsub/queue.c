/* Field queues: arrays of two-slot sampling items shared lock-free by one producer and one
 * consumer thread. */
#include "pubsub_p.h"

#include <sched.h>
#include <string.h>

/* Passes field values from a producer thread to a consumer through two-slot items, and supplies
   the callbacks that create, fill and drop arrays of them. The producer fills the slot from
   pubsub_samplingitem_begin_write and publishes it with pubsub_samplingitem_commit; the consumer
   gets a private copy from pubsub_samplingitem_read. A slot's state is 0 while written or once
   read, 1 when fresh and -1 while the consumer holds it. Separate spin locks let a caller keep a
   whole set of fields together. */
#define BAD_WAITING_FOR_INITIAL_DATA 0x80320000u

/* old receives the value found, also on success, since e then still equals expected; callers read
   the slot's former state from it. */
static int32_t cas(int32_t* p, int32_t expected, int32_t desired, int32_t* old)
{
    int32_t e = expected;
    int ok = __atomic_compare_exchange_n(p, &e, desired, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    if (old != NULL) *old = e;
    return ok;
}

/* Zeroes the values without freeing them, so owned contents must be cleared first. The first write
   then goes to slot 0 while slot 1 counts as latest. */
void pubsub_samplingitem_reset(pubsub_sampling_item* item)
{
    memset(item, 0, sizeof *item);
    item->latest_index = 1;
}

ua_datavalue* pubsub_samplingitem_begin_write(pubsub_sampling_item* item)
{
    int32_t w = __atomic_load_n(&item->write_index, __ATOMIC_SEQ_CST);
    int32_t old;
    /* A fresh slot is withdrawn (1 to 0) before being overwritten. At -1 the consumer is copying
       from it, so the producer spins until it lets go. */
    do {
        cas(&item->slot[w].state, 1, 0, &old);
    } while (old == -1);
    item->current_index = w;
    return &item->slot[w].value;
}

void pubsub_samplingitem_commit(pubsub_sampling_item* item)
{
    int32_t cur = item->current_index;
    cas(&item->slot[cur].state, 0, 1, NULL);
    int32_t latest = __atomic_load_n(&item->latest_index, __ATOMIC_SEQ_CST);
    /* The next write goes to the slot that was latest until now: the first commit after a reset
       has cur 0 and latest 1, and leaves write_index 1 and latest_index 0. */
    __atomic_store_n(&item->write_index, latest, __ATOMIC_SEQ_CST);
    int32_t old;
    /* Exchanging 1 for 1 merely reads the state. latest_index must not move while the consumer
       holds the old slot, or its choice would change under it. */
    do {
        cas(&item->slot[latest].state, 1, 1, &old);
    } while (old == -1);
    cas(&item->latest_index, latest, cur, NULL);
}

/* The result points into the item and is overwritten by a later read that finds new data. NULL
   comes back when the latest slot was already held, as with a second consumer. */
ua_datavalue* pubsub_samplingitem_read(pubsub_sampling_item* item, void* context)
{
    (void)context;
    /* Nothing new since the last read: the copy, without a locked instruction. A commit racing
     * with these loads is taken by the next read. */
    if (__atomic_load_n(&item->slot[0].state, __ATOMIC_ACQUIRE) != 1 &&
        __atomic_load_n(&item->slot[1].state, __ATOMIC_ACQUIRE) != 1)
        return &item->copy;
    int32_t old[2];
    /* Fresh slots are held before latest_index is read, so the producer cannot overwrite one
       between the choice and the copy. */
    cas(&item->slot[0].state, 1, -1, &old[0]);
    cas(&item->slot[1].state, 1, -1, &old[1]);
    int32_t l = __atomic_load_n(&item->latest_index, __ATOMIC_SEQ_CST) & 1;
    /* The slot not chosen returns to its former state; if that was 0 it was not taken here and the
       exchange does nothing. */
    cas(&item->slot[1 - l].state, -1, old[1 - l], NULL);
    /* The latest slot was already read, or was published after the exchanges above; in that case
       the next read takes it. */
    if (old[l] == 0) return &item->copy;
    if (old[l] == 1) {
        ua_datavalue_clear(&item->copy);
        ua_datavalue_copy(&item->copy, &item->slot[l].value);
        cas(&item->slot[l].state, -1, 0, NULL);
        return &item->copy;
    }
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - could not read samplingitem\n", "pubsub_samplingitem_read");
    return NULL;
}

/* Waits on plain loads and retries the exchange once the lock looks free. It is not recursive: a
   holder that locks again spins forever. */
void ps_spin_lock(int32_t* lock)
{
    while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) != 0)
        while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) sched_yield();
}

void ps_spin_unlock(int32_t* lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

static int32_t* fields_lock_of(pubsub_handle h)
{
    int writer = ps_low_bits(h, PUBSUB_TYPE_WRITER);
    if (!writer && !ps_low_bits(h, PUBSUB_TYPE_READER)) return NULL;
    void* rec = pubsub_handle_record(h);
    if (rec == NULL || *(void**)rec == NULL) return NULL;
    return writer ? &((ps_writer*)rec)->fields_lock : &((ps_reader*)rec)->fields_lock;
}

/* For a reader this is the lock reader_datasetmsg_data holds while decoding, so a held lock keeps
   new fields out. */
int32_t pubsub_fields_lock(pubsub_handle h)
{
    int32_t* lock = fields_lock_of(h);
    if (lock == NULL) return UA_EBADINVALIDARGUMENT;
    ps_spin_lock(lock);
    return 0;
}

int32_t pubsub_fields_unlock(pubsub_handle h)
{
    int32_t* lock = fields_lock_of(h);
    if (lock == NULL) return UA_EBADINVALIDARGUMENT;
    ps_spin_unlock(lock);
    return 0;
}

/* The owner record of a queue context (a pointer to its handle field); NULL on a bad handle. */
static int32_t queue_owner(void* context, int32_t* fields)
{
    pubsub_handle h = *(const pubsub_handle*)context;
    if (!ps_low_bits(h, PUBSUB_TYPE_WRITER) && !ps_low_bits(h, PUBSUB_TYPE_READER)) return UA_EBADINVALIDARGUMENT;
    void* rec = pubsub_handle_record(h);
    if (rec == NULL || *(void**)rec == NULL) return UA_EBADINVALIDSTATE;
    if (ps_low_bits(h, PUBSUB_TYPE_WRITER)) {
        const ps_writer* w = (const ps_writer*)rec;
        *fields = w->dataset != NULL && w->dataset->entry != NULL ? w->dataset->entry->data_set_meta_data.no_of_fields : 0;
    } else {
        *fields = ((const ps_reader*)rec)->entry->data_set_meta_data.no_of_fields;
    }
    return 0;
}

/* *queue must be NULL on entry, and a failure writes neither output. The items are merely zeroed;
   queue_init still has to set latest_index. */
int32_t queue_alloc(pubsub_sampling_item** queue, uint32_t* count, void* context)
{
    if (context == NULL) return UA_EBADINVALIDARGUMENT;
    if (queue == NULL || count == NULL || *queue != NULL) return UA_EBADINVALIDSTATE;
    int32_t n = 0;
    int32_t r = queue_owner(context, &n);
    if (r != 0) return r;
    if (n <= 0) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - dataset has zero fields configured; invalid configuration\n", "queue_alloc");
        return UA_EBADINVALIDSTATE;
    }
    pubsub_sampling_item* q = (pubsub_sampling_item*)mem_heap_calloc((size_t)n, sizeof *q);
    if (q == NULL) return UA_EBADNOMEM;
    *queue = q;
    *count = (uint32_t)n;
    return 0;
}

int32_t queue_free(pubsub_sampling_item* queue, void* context)
{
    if (context == NULL) return UA_EBADINVALIDARGUMENT;
    if (queue == NULL) return 0;
    int32_t n = 0;
    int32_t r = queue_owner(context, &n);
    if (r != 0) return r;
    if (n <= 0) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - dataset has zero fields configured but queue is created\n", "queue_free");
        return 0;
    }
    mem_heap_free(queue);
    return 0;
}

/* Until the first commit, pubsub_samplingitem_read returns copy with this waiting status. */
int32_t queue_init(pubsub_sampling_item* queue, uint32_t count, void* context)
{
    (void)context;
    for (uint32_t i = 0; i < count; ++i) {
        pubsub_samplingitem_reset(&queue[i]);
        ua_variant_init(&queue[i].copy.value);
        queue[i].copy.status = BAD_WAITING_FOR_INITIAL_DATA;
    }
    return 0;
}

/* The values are cleared before the reset, which would otherwise zero their pointers and leak
   them. */
int32_t queue_clear(pubsub_sampling_item* queue, uint32_t count, void* context)
{
    (void)context;
    for (uint32_t i = 0; i < count; ++i) {
        ua_datavalue_clear(&queue[i].slot[0].value);
        ua_datavalue_clear(&queue[i].slot[1].value);
        ua_datavalue_clear(&queue[i].copy);
        pubsub_samplingitem_reset(&queue[i]);
    }
    return 0;
}

int32_t queue_announce(pubsub_sampling_item* queue, uint32_t count, void* context)
{
    (void)queue;
    (void)count;
    (void)context;
    PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - fallback, no application callback registered for queue\n", "queue_announce");
    return 0;
}

/* Runs slots 17, 19 and 21; a failure undoes the earlier steps in reverse (21 failing runs 20,
   then 18) and returns the failing step's code. *queue may then still hold the freed pointer, so
   the caller has to null it. */
int32_t ps_queue_setup(ps_cb_slot* cb, pubsub_sampling_item** queue, uint32_t* count)
{
    int32_t r = PS_CALL(cb, 17, pubsub_cb_queue_alloc, queue, count);
    if (r != 0) return r;
    r = PS_CALL(cb, 19, pubsub_cb_queue_items, *queue, *count);
    if (r != 0) {
        PS_CALL(cb, 18, pubsub_cb_queue_free, *queue);
        return r;
    }
    r = PS_CALL(cb, 21, pubsub_cb_queue_items, *queue, *count);
    if (r != 0) {
        PS_CALL(cb, 20, pubsub_cb_queue_items, *queue, *count);
        PS_CALL(cb, 18, pubsub_cb_queue_free, *queue);
    }
    return r;
}

/* Later stages run even if an earlier one failed, and the first nonzero result is returned. */
int32_t ps_queue_release(ps_cb_slot* cb, pubsub_sampling_item** queue, uint32_t* count)
{
    int32_t r = 0;
    if (cb[22].fn != NULL) r = PS_CALL(cb, 22, pubsub_cb_queue_free, *queue);
    int32_t r2 = cb[20].fn != NULL ? PS_CALL(cb, 20, pubsub_cb_queue_items, *queue, *count) : 0;
    int32_t r3 = cb[18].fn != NULL ? PS_CALL(cb, 18, pubsub_cb_queue_free, *queue) : 0;
    *queue = NULL;
    if (r == 0) r = r2;
    if (r == 0) r = r3;
    return r;
}
