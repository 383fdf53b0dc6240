/* Start-up, the communication loop and shutdown. */
#include "pubsub_p.h"

#include <string.h>

/* Takes an applied configuration from start-up through publishing and receiving to shutdown.
   Start-up gives connections a backend and resolves and runs the set-up callbacks of groups,
   writers and readers; a failure there goes straight into the shutdown path. Afterwards one caller
   at a time, either the blocking loop or a single cycle, publishes due writer groups and then
   waits on ps_com_sem for receive work. Two atomics coordinate the threads: ps.state says what the
   stack may do, and ps.shutdown_flag says who owns the loop. Shutdown takes that flag first and
   releases callbacks and connections only after a running loop has handed it back. */
static ps_connection* g_recv_list[PS_RECV_LIST_MAX];
/* The list and its count outlive a call because pubsub_do_com_cycle fills them on its first cycle
   and reuses them on later ones; pubsub_do_com keeps its own list on the stack. */
static uint32_t g_recv_count;

void ps_recv_list_reset(void)
{
    memset(g_recv_list, 0, sizeof g_recv_list);
    /* fill_recv_list appends behind this count, so it must be zero for the list to be built from
       its first slot. */
    g_recv_count = 0;
}

/* Returns the value the flag held before the call, so a result equal to `expected` means the swap
   took place. On a mismatch the builtin writes the value it found into `e`, which tells the caller
   who holds the flag. */
static int32_t cas_flag(int32_t expected, int32_t desired)
{
    int32_t e = expected;
    __atomic_compare_exchange_n(&ps.shutdown_flag, &e, desired, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return e;
}

static int32_t load_flag(void) { return __atomic_load_n(&ps.shutdown_flag, __ATOMIC_SEQ_CST); }
static void store_flag(int32_t v) { __atomic_store_n(&ps.shutdown_flag, v, __ATOMIC_SEQ_CST); }

/* Unlike cas_flag, this returns nonzero on success and does not report the state it found; callers
   that need it read the state again. */
static int cas_state(int32_t expected, int32_t desired)
{
    return __atomic_compare_exchange_n(&ps.state, &expected, desired, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

/* Called at the named points of the loop and of shutdown, which sit between the steps that can
   race, such as the state check and the claim of the flag. Stays NULL unless something sets it. */
void (*ps_sync_hook)(int point);

static void sync_point(int point)
{
    /* One atomic load serves both the test and the call, so a hook removed in between cannot turn
       into a call through NULL. */
    void (*hook)(int) = __atomic_load_n(&ps_sync_hook, __ATOMIC_SEQ_CST);
    if (hook != NULL) hook(point);
}

/* Works on connections, writer groups and reader groups alike by relying on a common layout: a
   pointer first, which must not be NULL, and the handle straight after two pointers, at byte 16
   with 8-byte pointers. Moving those fields in any of the record types breaks this check without a
   compile error. */
static int record_valid(const void* rec)
{
    return rec != NULL && *(void* const*)rec != NULL &&
           !(*(const pubsub_handle*)((const char*)rec + 2 * sizeof(void*)) & PUBSUB_HANDLE_INVALID_BIT);
}

/* Converts milliseconds to 100 ns ticks: an interval of 100 becomes 100 * 1000 * 10 = 1,000,000.
   Zero, negative, NaN and too large values all give 0, which pubsub_publish_groups treats as "skip
   this group". */
uint64_t ps_interval_ticks(const ps_writergroup* g)
{
    double t = g->entry->publishing_interval * 1000.0 * 10.0;
    /* The upper bound stays just under 2^64 (about 1.845e19), because converting a double outside
       the range of uint64_t is undefined. NaN fails both comparisons. */
    return t > 0 && t < 1.8e19 ? (uint64_t)t : 0;
}

/* Fills the default slots of `kinds` and asks the resolver for `ask`; a negative answer fails. */
static int32_t resolve(pubsub_handle h, ps_cb_slot* cb, const int* kinds, int nkinds)
{
    /* Stops at the first negative answer and leaves the slots filled so far in place, so the
       start-up functions zero the whole table when resolving fails. */
    for (int i = 0; i < nkinds; ++i) {
        int32_t r = dispatch_default_cb(h, kinds[i], &cb[kinds[i]].fn, &cb[kinds[i]].ctx);
        if (r < 0) return r;
    }
    return 0;
}

/* Must not be called while ps.resolver is NULL; callers test that first. It runs after the
   defaults are in place and hands the resolver the same slot, so the resolver can replace the
   default. */
static int32_t ask(pubsub_handle h, ps_cb_slot* cb, int kind)
{
    return ps.resolver(h, kind, &cb[kind].fn, &cb[kind].ctx);
}

/* These kinds are also indexes into the cb tables of writers and readers, which therefore need at
   least 25 slots. */
static const int k_queue[] = {17, 18, 19, 20, 21, 22, 23, 24};

/* Fills the defaults first and then lets the resolver override kinds 8 to 11; kind 12 keeps its
   default. Without a resolver the queue kinds get their defaults as well. */
static int32_t resolve_writer(ps_writer* w)
{
    static const int defaults[] = {8, 9, 10, 11, 12};
    int32_t r = resolve(w->handle, w->cb, defaults, 5);
    if (r < 0) return r;
    if (ps.resolver == NULL) return resolve(w->handle, w->cb, k_queue, 8);
    for (int k = 8; k <= 11; ++k) {
        r = ask(w->handle, w->cb, k);
        if (r < 0) return r;
    }
    /* Here r holds the answer for kind 11 alone, the last one asked. Zero brings in the queue
       defaults, with 21 and 22 open to the resolver; a positive answer leaves the queue slots
       untouched. */
    if (r == 0) {
        if ((r = resolve(w->handle, w->cb, k_queue, 8)) < 0) return r;
        if ((r = ask(w->handle, w->cb, 21)) < 0) return r;
        if ((r = ask(w->handle, w->cb, 22)) < 0) return r;
    }
    return 0;
}

/* Follows the pattern of resolve_writer, but the answer for kind 15 decides whether the queue
   kinds are needed. Kinds 13 and 14 are never put to the resolver. */
static int32_t resolve_reader(ps_reader* rd)
{
    static const int defaults[] = {13, 14, 15, 16};
    int32_t r = resolve(rd->handle, rd->cb, defaults, 4);
    if (r < 0) return r;
    if (ps.resolver == NULL) return resolve(rd->handle, rd->cb, k_queue, 8);
    r = ask(rd->handle, rd->cb, 15);
    if (r < 0) return r;
    if (r == 0) {
        if ((r = resolve(rd->handle, rd->cb, k_queue, 8)) < 0) return r;
        static const int more[] = {16, 21, 22};
        for (int i = 0; i < 3; ++i)
            if ((r = ask(rd->handle, rd->cb, more[i])) < 0) return r;
    }
    return 0;
}

/* Handles every configured connection even after a failure, disabling the ones that fail, and
   returns the first error. The other start-up steps report errors the same way. */
static int32_t startup_connections(void)
{
    int32_t error = 0;
    for (int i = 0; i < PUBSUB_MAX_CONNECTIONS; ++i) {
        ps_connection* c = &ps.connections[i];
        if (c->entry == NULL) continue;
        if (c->handle & PUBSUB_HANDLE_INVALID_BIT) {
            config_disable_connection(c);
            if (error == 0) error = UA_EBADINVALIDHANDLE;
            continue;
        }
        const pubsub_backend_descriptor* be = NULL;
        /* The search ends at the first backend that accepts the handle, so a lower slot wins when
           several would accept it. */
        for (int k = 0; k < PUBSUB_MAX_BACKENDS && be == NULL; ++k)
            if (ps.backends[k] != NULL && ps.backends[k]->accepts(c->handle)) be = ps.backends[k];
        if (be == NULL) {
            PS_TRACE(UA_TRACE_LEVEL_WARNING, "connection %s not handled by any backend\n", ps_name(&c->entry->name));
            PS_TRACE(UA_TRACE_LEVEL_INFO, "could not assign backend to connection with transport profile uri: %s\n",
                     ps_name(&c->entry->transport_profile_uri));
#define YN(k) (ps.backends[k] != NULL ? 'y' : 'n')
            PS_TRACE(UA_TRACE_LEVEL_DEBUG,
                     "registered backends: [USER]=%c, [ETH]=%c, [UDP]=%c, [MQTT]=%c, [AMQP]=%c, [FALLBACK]=%c\n", YN(0),
                     YN(1), YN(2), YN(3), YN(4), YN(5));
#undef YN
            config_disable_connection(c);
            if (error == 0) error = UA_EBADINVALIDSTATE;
            continue;
        }
        /* The descriptor is copied into the connection, so later code reads c->backend and not the
           registration table. */
        c->backend = *be;
        c->has_backend = 1;
        int32_t r = connection_init(c);
        /* Any nonzero result counts as failure, positive ones included. Receiving is stopped
           before the connection is cleared. */
        if (r != 0) {
            connection_stop_receive(c);
            connection_clear(c);
            config_disable_connection(c);
            if (error == 0) error = r;
        }
    }
    return error;
}

static int32_t startup_writergroups(void)
{
    int32_t error = 0;
    for (int i = 0; i < PUBSUB_MAX_WRITERGROUPS; ++i) {
        ps_writergroup* g = &ps.writergroups[i];
        if (g->entry == NULL) continue;
        if (!record_valid(g->connection)) {
            config_disable_writergroup(g);
            if (error == 0) error = UA_EBADINVALIDSTATE;
            continue;
        }
        static const int kinds[] = {0, 1, 2, 3, 4, 5, 6, 7};
        int32_t r = resolve(g->handle, g->cb, kinds, 8);
        /* Kind 7 is the only writer group callback the resolver may replace; kinds 0 to 6 stay at
           their defaults. */
        if (r >= 0 && ps.resolver != NULL) r = ask(g->handle, g->cb, 7);
        if (r < 0) {
            /* A table left half filled would make the shutdown code call slot 6 of a group whose
               slot 0 never ran; zeroed slots are skipped there. */
            memset(g->cb, 0, sizeof g->cb);
            config_disable_writergroup(g);
            if (error == 0) error = r;
            continue;
        }
        /* Slot 0 sets the group up and slot 6 releases it, so a failed set-up is followed at once
           by the release call. */
        r = PS_CALL0(g->cb, 0);
        if (r != 0) {
            PS_CALL0(g->cb, 6);
            config_disable_writergroup(g);
            if (error == 0) error = r;
        }
    }
    return error;
}

static int32_t startup_writers(void)
{
    int32_t error = 0;
    for (int i = 0; i < PUBSUB_MAX_WRITERS; ++i) {
        ps_writer* w = &ps.writers[i];
        if (w->entry == NULL) continue;
        /* The mask keeps the index between 0 and 7, so a parent handle ending in 0x0B selects
           entry 3. The writergroups array must have at least eight entries. */
        if (!record_valid(&ps.writergroups[pubsub_handle_parent_of(w->handle) & 7])) {
            config_disable_writer(w);
            if (error == 0) error = UA_EBADINVALIDSTATE;
            continue;
        }
        int32_t r = resolve_writer(w);
        if (r < 0) {
            memset(w->cb, 0, sizeof w->cb);
            config_disable_writer(w);
            if (error == 0) error = r;
            continue;
        }
        r = PS_CALL0(w->cb, 8);
        if (r != 0) {
            PS_CALL0(w->cb, 12);
            config_disable_writer(w);
            if (error == 0) error = r;
        }
    }
    return error;
}

static int32_t startup_readers(void)
{
    int32_t error = 0;
    /* Reader groups have no callbacks to resolve; they are only checked against their connection,
       and this comes before the readers that depend on them. */
    for (int i = 0; i < PUBSUB_MAX_READERGROUPS; ++i) {
        ps_readergroup* g = &ps.readergroups[i];
        if (g->entry != NULL && !record_valid(g->connection)) {
            config_disable_readergroup(g);
            if (error == 0) error = UA_EBADINVALIDSTATE;
        }
    }
    for (int i = 0; i < PUBSUB_MAX_READERS; ++i) {
        ps_reader* rd = &ps.readers[i];
        if (rd->entry == NULL) continue;
        if (!record_valid(rd->group)) {
            config_disable_reader(rd);
            if (error == 0) error = UA_EBADINVALIDSTATE;
            continue;
        }
        int32_t r = resolve_reader(rd);
        if (r < 0) {
            memset(rd->cb, 0, sizeof rd->cb);
            config_disable_reader(rd);
            if (error == 0) error = r;
            continue;
        }
        r = PS_CALL0(rd->cb, 13);
        if (r != 0) {
            PS_CALL0(rd->cb, 14);
            config_disable_reader(rd);
            if (error == 0) error = r;
        }
    }
    return error;
}

/* Accepts only the applied state. A call in another state, even started or running, puts the stack
   into the error state and shuts it down; an empty configuration is the exception and returns 0
   with nothing changed. */
int32_t pubsub_startup(pubsub_handle configuration)
{
    (void)configuration;
    static const char fn[] = "pubsub_startup";
    if (ps_get_state() == PUBSUB_STATE_CONFIGURED_EMPTY) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "suspicious state: %s called but pubsub stack state is configured_empty\n", fn);
        return 0;
    }
    int32_t error = 0;
    if (ps_get_state() != PUBSUB_STATE_APPLIED) {
        ps_invalid_state(fn);
        error = UA_EBADINVALIDSTATE;
    } else {
        /* The order matters because each step checks parents handled earlier: groups look at their
           connection, writers and readers at their group. All four run even after a failure, so
           one pass deals with every bad record. */
        int32_t (*const steps[])(void) = {startup_connections, startup_writergroups, startup_writers, startup_readers};
        for (int i = 0; i < 4; ++i) {
            int32_t r = steps[i]();
            if (error == 0) error = r;
        }
    }
    if (error == 0) {
        ps_set_state(PUBSUB_STATE_STARTED);
        return 0;
    }
    ps_set_state(PUBSUB_STATE_ERROR);
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s: pubsub stack state changed to error; calling shutdown - ret = 0x%08X\n", fn,
             (unsigned)error);
    /* The state must already be error here, since that is what makes pubsub_shutdown choose
       pubsub_error_shutdown. Its own result is dropped in favour of the start-up error. */
    pubsub_shutdown(configuration);
    return error;
}

/* ---------------- publishing ---------------- */

int32_t pubsub_publish_groups(uint32_t* wait_ms)
{
    static const char fn[] = "pubsub_publish_groups";
    uint32_t wait = 1000;
    uint64_t earliest = 0;
    int64_t now = 0;
    int32_t r = 0;
    for (int i = 0; i < PUBSUB_MAX_WRITERGROUPS && r == 0; ++i) {
        ps_writergroup* g = &ps.writergroups[i];
        if (g->entry == NULL || g->publish_disabled) continue;
        uint64_t n = ps_interval_ticks(g);
        if (n == 0) {
            PS_TRACE(UA_TRACE_LEVEL_WARNING, "%s - skipping writergroup '%s' with publishing interval '0'\n", fn,
                     ps_name(&g->entry->name));
            continue;
        }
        /* Read again for each group, because the callbacks of the groups before it may have taken
           noticeable time. */
        if ((r = platform_datetime_now(&now)) != 0) break;
        uint64_t t = (uint64_t)now;
        /* Aligns the schedule to whole multiples of the interval. With n = 300 and t = 1000 this
           gives 900, so the first message is due at 1200; with t = 900 it gives 600, and the
           message is due at once. */
        if (g->last_publish == 0) g->last_publish = t % n == 0 ? t - n : t - t % n;
        uint64_t next = g->last_publish + n;
        if (next <= t) {
            /* The callback receives the scheduled time, not the current one, so timestamps keep to
               the grid even when the call comes late. */
            r = ((pubsub_cb_wg_message)(void (*)(void))g->cb[1].fn)(&g->enc, g->cb[1].ctx, next);
            if (r >= 0) r = PS_CALL0(g->cb, 5);
            if (r < 0) break;
            r = 0;
            /* Advances by one interval instead of jumping to now, so a late group catches up one
               message per pass. With last_publish 900, n = 300 and t = 1600, 1200 goes out now and
               1500 on the next pass. After a failure the value stays put and the same slot remains
               due. */
            g->last_publish += n;
            next = g->last_publish + n;
        }
        if (earliest == 0 || earliest > next) earliest = next;
    }
    /* 10,000 ticks make a millisecond and the division rounds down: 25,000 ticks left give a wait
       of 2. An overdue group gives 0, so the caller returns without sleeping. */
    if (r == 0 && (r = platform_datetime_now(&now)) == 0 && earliest != 0)
        wait = (uint64_t)now < earliest ? (uint32_t)((earliest - (uint64_t)now) / 10000) : 0;
    if (wait_ms != NULL) *wait_ms = wait;
    if (r != 0) PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", fn, (unsigned)r);
    return r;
}

static int32_t pubsub_process_flagged_connections(ps_connection** list, uint32_t count)
{
    /* An empty list is an error here, so both callers check their count first. */
    if (list == NULL || count == 0) return UA_EBADINVALIDARGUMENT;
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ps_connection* c = list[i];
        if (c == NULL || !__atomic_load_n(&c->data_ready, __ATOMIC_SEQ_CST)) continue;
        /* Cleared before processing, so data that arrives meanwhile sets the flag again and is
           picked up on a later pass instead of being lost. */
        __atomic_store_n(&c->data_ready, 0, __ATOMIC_SEQ_CST);
        int32_t r = connection_process_receive(c);
        if (r < 0) result = r;
    }
    return result;
}

static uint32_t fill_recv_list(ps_connection** list, uint32_t count)
{
    for (int i = 0; i < PUBSUB_MAX_CONNECTIONS; ++i) {
        ps_connection* c = &ps.connections[i];
        if (c->entry == NULL || c->reader_count == 0) continue;
        /* Only connections with recv_dispatch 1 are listed for processing by the loop, but
           receiving is started for each connection that has readers. */
        if (c->backend.recv_dispatch == 1 && count < PS_RECV_LIST_MAX) list[count++] = c;
        connection_start_receive(c);
    }
    return count;
}

static int32_t loop_state_check(const char* fn)
{
    if (ps_get_state() == PUBSUB_STATE_CONFIGURED_EMPTY) {
        PS_TRACE(UA_TRACE_LEVEL_WARNING, "suspicious state: %s called but pubsub stack state is configured_empty\n", fn);
        return 1;
    }
    return 0;
}

/* Claims the shutdown flag for a loop or one cycle; 0, or the refusal. */
static int32_t claim_loop_flag(const char* fn)
{
    /* The swap succeeds only from SHUTDOWN_NONE, which keeps two loops, or a loop and a shutdown,
       from working at the same time. */
    int32_t old = cas_flag(SHUTDOWN_NONE, SHUTDOWN_RUNNABLE);
    if (old == SHUTDOWN_NONE) return 0;
    if (old == SHUTDOWN_RUNNABLE)
        PS_TRACE(UA_TRACE_LEVEL_ERROR,
                 "invalid shutdown flag: %s called but flag is already [SHUTDOWN_RUNNABLE] (called do_com twice?)\n", fn);
    else
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "invalid shutdown flag: %s called while a shutdown is in progress\n", fn);
    return UA_EBADINVALIDSTATE;
}

/* Gives the flag back: to none, or to the shutdown that waits for the loop to leave. */
static void release_loop_flag(void)
{
    /* If a shutdown has replaced RUNNABLE with REQUESTED, the first swap fails and reports it; the
       second then sets the value pubsub_shutdown is polling for. Every path that claimed the flag
       must end here, or that shutdown waits forever. */
    if (cas_flag(SHUTDOWN_RUNNABLE, SHUTDOWN_NONE) == SHUTDOWN_REQUESTED)
        cas_flag(SHUTDOWN_REQUESTED, PS_SHUTDOWN_LEFT);
}

/* Moves a started stack to running once the flag is claimed; a shutdown that ended before the
 * claim left nothing to run. */
static int32_t enter_running(const char* fn)
{
    /* Returns 1 when this call made the change, 0 when the stack was already running, and a
       negative code otherwise. Only in the negative case has the flag already been released. */
    if (cas_state(PUBSUB_STATE_STARTED, PUBSUB_STATE_RUNNING)) return 1;
    if (ps_get_state() == PUBSUB_STATE_RUNNING) return 0;
    release_loop_flag();
    ps_invalid_state(fn);
    return UA_EBADINVALIDSTATE;
}

/* Blocks until a shutdown is requested or an error ends the loop. It needs the started state, so
   it cannot take over from pubsub_do_com_cycle, which leaves the stack running between cycles. */
int32_t pubsub_do_com(pubsub_handle configuration)
{
    static const char fn[] = "pubsub_do_com";
    (void)configuration;
    if (loop_state_check(fn)) return 0;
    if (ps_get_state() != PUBSUB_STATE_STARTED) {
        ps_invalid_state(fn);
        return UA_EBADINVALIDSTATE;
    }
    sync_point(PS_SYNC_COM_ENTERED);
    int32_t r = claim_loop_flag(fn);
    if (r != 0) return r;
    sync_point(PS_SYNC_COM_CLAIMED);
    r = enter_running(fn);
    if (r != 1) {
        /* Running already: a do_com_cycle caller owns the loop. */
        if (r == 0) {
            /* Only the 0 result still holds the flag; for a negative one enter_running has
               released it and reported the state. */
            release_loop_flag();
            ps_invalid_state(fn);
        }
        return UA_EBADINVALIDSTATE;
    }
    ps_connection* list[PS_RECV_LIST_MAX];
    uint32_t count = fill_recv_list(list, 0);
    r = 0;
    do {
        sync_point(PS_SYNC_COM_RUNNING);
        uint32_t wait = 0;
        r = pubsub_publish_groups(&wait);
        /* Without listed connections any nonzero publish result ends the loop; with them only a
           negative one does. */
        if (count == 0 ? r != 0 : r < 0) break;
        r = 0;
        /* Receives and a shutdown post the semaphore. */
        int sr = platform_sem_timedwait(&ps_com_sem, wait);
        /* A timeout is the normal way to reach the next publishing time; other negative results
           end the loop. */
        if (sr < 0 && sr != UA_EBADTIMEOUT) {
            r = sr;
            break;
        }
        /* Connections are scanned only after a post, not after a timeout. Of the receive errors,
           only UA_EBADABORT stops the loop. */
        if (sr >= 0 && count > 0 && pubsub_process_flagged_connections(list, count) == UA_EBADABORT) {
            r = UA_EBADABORT;
            break;
        }
    } while (load_flag() == SHUTDOWN_RUNNABLE);
    sync_point(PS_SYNC_COM_LEAVING);
    release_loop_flag();
    if (r != 0) PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", fn, (unsigned)r);
    return r;
}

/* Runs one publish and receive pass and gives the flag back, so a shutdown can step in between
   cycles. The state stays running, which is why both started and running are accepted. */
int32_t pubsub_do_com_cycle(pubsub_handle configuration)
{
    static const char fn[] = "pubsub_do_com_cycle";
    (void)configuration;
    if (ps_get_state() != PUBSUB_STATE_RUNNING) {
        if (loop_state_check(fn)) return 0;
        if (ps_get_state() != PUBSUB_STATE_STARTED) {
            ps_invalid_state(fn);
            return UA_EBADINVALIDSTATE;
        }
    }
    int32_t r = claim_loop_flag(fn);
    if (r != 0) return r;
    sync_point(PS_SYNC_CYCLE_CLAIMED);
    r = enter_running(fn);
    if (r < 0) return r;
    /* A result of 1 marks the first cycle after start-up, the only one that starts receiving and
       builds the list. */
    if (r == 1) g_recv_count = fill_recv_list(g_recv_list, g_recv_count);
    else PS_TRACE(UA_TRACE_LEVEL_DEBUG, "reentering %s\n", fn);
    uint32_t wait = 0;
    r = pubsub_publish_groups(&wait);
    if (r >= 0) {
        if (g_recv_count == 0) {
            /* With no listed connection there is nothing to process on a post, so the cycle just
               sleeps until the next publishing time. */
            platform_usleep(wait * 1000);
            r = 0;
        } else {
            int sr = platform_sem_timedwait(&ps_com_sem, wait);
            if (sr == UA_EBADTIMEOUT) r = 0;
            else if (sr < 0) r = sr;
            else r = pubsub_process_flagged_connections(g_recv_list, g_recv_count) == UA_EBADABORT ? UA_EBADABORT : 0;
        }
    }
    release_loop_flag();
    if (r < 0) PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s - ret = 0x%08X\n", fn, (unsigned)r);
    return r;
}

/* ---------------- shutdown ---------------- */

#define RELEASE_FAIL(fn, what, rec, r)                                                                  \
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s " what " %s failed with error %d\n", fn, ps_name(&(rec)->entry->name), (int)(r))

/* Used after a failed start-up. Carries on past failures so that every record gets its turn, and
   returns the code of the last one; the stack leaves the error state only if nothing failed. */
static int32_t pubsub_error_shutdown(void)
{
    static const char fn[] = "pubsub_error_shutdown";
    int32_t result = 0, r;
    for (int i = 0; i < PUBSUB_MAX_WRITERS; ++i) {
        ps_writer* w = &ps.writers[i];
        /* An empty release slot means the callbacks were never resolved or were wiped after a
           failure, so there is nothing to call. */
        if (w->entry == NULL || w->cb[12].fn == NULL) continue;
        if ((r = PS_CALL0(w->cb, 12)) < 0) {
            RELEASE_FAIL(fn, "clear writer", w, r);
            result = UA_EBADCLEARFAILED;
        }
        config_disable_writer(w);
    }
    for (int i = 0; i < PUBSUB_MAX_WRITERGROUPS; ++i) {
        ps_writergroup* g = &ps.writergroups[i];
        if (g->entry == NULL || g->cb[6].fn == NULL) continue;
        if ((r = PS_CALL0(g->cb, 6)) < 0) {
            RELEASE_FAIL(fn, "clear writergroup", g, r);
            result = UA_EBADCLEARFAILED;
        }
        config_disable_writergroup(g);
    }
    for (int i = 0; i < PUBSUB_MAX_CONNECTIONS; ++i) {
        ps_connection* c = &ps.connections[i];
        /* Receiving stops before the readers are cleared, and the connections themselves are
           cleared last, once nothing above them is left. */
        if (c->entry != NULL && (r = connection_stop_receive(c)) < 0) {
            RELEASE_FAIL(fn, "stop receive for connection", c, r);
            result = UA_EBADINVALIDSTATE;
        }
    }
    for (int i = 0; i < PUBSUB_MAX_READERS; ++i) {
        ps_reader* rd = &ps.readers[i];
        if (rd->entry == NULL || rd->cb[14].fn == NULL) continue;
        if ((r = PS_CALL0(rd->cb, 14)) < 0) {
            RELEASE_FAIL(fn, "clear reader", rd, r);
            result = UA_EBADCLEARFAILED;
        }
        config_disable_reader(rd);
    }
    for (int i = 0; i < PUBSUB_MAX_READERGROUPS; ++i)
        if (ps.readergroups[i].entry != NULL) config_disable_readergroup(&ps.readergroups[i]);
    for (int i = 0; i < PUBSUB_MAX_CONNECTIONS; ++i) {
        ps_connection* c = &ps.connections[i];
        if (c->entry == NULL) continue;
        if ((r = connection_clear(c)) < 0) {
            RELEASE_FAIL(fn, "clear connection", c, r);
            result = UA_EBADCLEARFAILED;
        }
        config_disable_connection(c);
    }
    if (result == 0) ps_set_state(PUBSUB_STATE_CONFIGURED);
    return result;
}

/* Releases the run-time state of a stopped stack. */
static int32_t release_started(const char* fn)
{
    int32_t failed = 0, r;
    for (int i = 0; i < PUBSUB_MAX_WRITERGROUPS; ++i) {
        ps_writergroup* g = &ps.writergroups[i];
        if (g->entry != NULL && g->cb[6].fn != NULL && (r = PS_CALL0(g->cb, 6)) < 0) {
            RELEASE_FAIL(fn, "clear writergroup", g, r);
            failed = 1;
        }
    }
    for (int i = 0; i < PUBSUB_MAX_WRITERS; ++i) {
        ps_writer* w = &ps.writers[i];
        if (w->entry != NULL && w->cb[12].fn != NULL && (r = PS_CALL0(w->cb, 12)) < 0) {
            RELEASE_FAIL(fn, "clear writer", w, r);
            failed = 1;
        }
    }
    for (int i = 0; i < PUBSUB_MAX_CONNECTIONS; ++i) {
        ps_connection* c = &ps.connections[i];
        if (c->entry != NULL && (r = connection_stop_receive(c)) < 0) {
            RELEASE_FAIL(fn, "stop receive for connection", c, r);
            failed = 1;
        }
    }
    for (int i = 0; i < PUBSUB_MAX_READERS; ++i) {
        ps_reader* rd = &ps.readers[i];
        if (rd->entry != NULL && rd->cb[14].fn != NULL && (r = PS_CALL0(rd->cb, 14)) < 0) {
            RELEASE_FAIL(fn, "clear reader", rd, r);
            failed = 1;
        }
    }
    for (int i = 0; i < PUBSUB_MAX_CONNECTIONS; ++i) {
        ps_connection* c = &ps.connections[i];
        if (c->entry != NULL && (r = connection_clear(c)) < 0) {
            RELEASE_FAIL(fn, "clear connection", c, r);
            failed = 1;
        }
    }
    /* The run-time state of the records is released; a later start-up sets it up again. */
    for (int i = 0; i < PUBSUB_MAX_WRITERGROUPS; ++i) memset(ps.writergroups[i].cb, 0, sizeof ps.writergroups[i].cb);
    for (int i = 0; i < PUBSUB_MAX_WRITERS; ++i) memset(ps.writers[i].cb, 0, sizeof ps.writers[i].cb);
    for (int i = 0; i < PUBSUB_MAX_READERS; ++i) memset(ps.readers[i].cb, 0, sizeof ps.readers[i].cb);
    /* The callback tables are wiped even after a failure. A repeated shutdown therefore skips the
       release callbacks and only tries the connections again. */
    if (!failed) {
        ps_set_state(PUBSUB_STATE_CONFIGURED);
        return 0;
    }
    ps_trace_state_error(fn, UA_EBADINVALIDSTATE);
    return UA_EBADINVALIDSTATE;
}

/* Waits for a running loop to leave before releasing anything. It must not be called from a
   callback that the loop itself runs, since it would then wait for its own caller. */
int32_t pubsub_shutdown(pubsub_handle configuration)
{
    static const char fn[] = "pubsub_shutdown";
    (void)configuration;
    const int32_t state = ps_get_state();
    /* Depends on the numeric order of the states: everything up to configured_empty has nothing to
       release. */
    if (state <= PUBSUB_STATE_CONFIGURED_EMPTY) return 0;
    /* Take the flag: ask a running loop to leave, or keep one from entering. */
    int32_t old;
    do {
        /* Two swaps are needed because the flag may change in between. If a loop claims it after
           the first swap saw NONE, the second fails and the round repeats, now finding RUNNABLE.
           Afterwards `old` is NONE if the flag was free, RUNNABLE if a loop must leave, or the
           mark of another shutdown. */
        old = cas_flag(SHUTDOWN_RUNNABLE, SHUTDOWN_REQUESTED);
    } while (old == SHUTDOWN_NONE && cas_flag(SHUTDOWN_NONE, SHUTDOWN_REQUESTED) != SHUTDOWN_NONE);
    if (old == SHUTDOWN_REQUESTED || old == PS_SHUTDOWN_LEFT) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s called twice - shutdown flag is 1 [SHUTDOWN_REQUESTED]\n", fn);
        ps_trace_state_error(fn, UA_EBADOUTOFRANGE);
        return UA_EBADOUTOFRANGE;
    }
    if (old == SHUTDOWN_RUNNABLE) {
        /* Wakes a loop waiting on the semaphore, so it sees the request without sitting out its
           publishing wait. */
        platform_sem_post(&ps_com_sem);
        while (load_flag() != PS_SHUTDOWN_LEFT) platform_usleep(1000);
        /* The loop is gone but the flag stays taken, so no new loop can enter while the records
           are being released. */
        store_flag(SHUTDOWN_REQUESTED);
        if (!cas_state(PUBSUB_STATE_RUNNING, PUBSUB_STATE_STARTED))
            PS_TRACE(UA_TRACE_LEVEL_WARNING, "signaled shutdown but state is not running\n");
    }
    sync_point(PS_SYNC_SHUTDOWN_CLAIMED);
    /* Uses the state read on entry, so a failed start-up takes the error path whatever happened to
       the state since. */
    int32_t r = state == PUBSUB_STATE_ERROR ? pubsub_error_shutdown() : release_started(fn);
    /* Freed only after the release is complete. A loop that passed its state check earlier can
       claim the flag now, but enter_running looks at the state again and turns it away once the
       stack is back to configured. */
    store_flag(SHUTDOWN_NONE);
    return r;
}
