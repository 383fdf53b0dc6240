/* Setting a configuration into the stack's buffers and applying it to the record tables. */
#include "pubsub_p.h"

#include <string.h>

/* Takes a configuration, either encoded or as a structure, into one of the two buffers in
   ps.config and then builds the runtime records from it. Setting requires the initialized state
   and leads to configured; applying requires configured and ends in applied, or in
   configured_empty when nothing active remains. Apply works from the top down: connections and
   datasets, then groups, then writers and readers, and it drops parents left without active
   children. Records do not copy their settings but point into the configuration buffer, so that
   buffer must stay unchanged while they are in use. */
#define PUBSUB_CONFIGURATION_TYPE_ID 15530u

static int32_t choose_buffer(void)
{
    int32_t index = ps.write_index;
    /* The caller gets the index read above; this line affects later calls. With both indexes at 0
       the call returns 0 and leaves write_index at 1. */
    if (ps.write_index == ps.active_index) ps.write_index = ps.active_index == 0 ? 1 : 0;
    return index;
}

static const ua_extensionobject* config_object(const ua_variant* v)
{
    if (v == NULL || v->type != UA_VT_EXTENSIONOBJECT) return NULL;
    const ua_extensionobject* eo = (const ua_extensionobject*)v->value.ptr;
    /* The type check here is what allows both callers to cast the body to a configuration
       structure. */
    return ps_settings(eo, PUBSUB_CONFIGURATION_TYPE_ID) != NULL ? eo : NULL;
}

int32_t pubsub_set_configuration_binary(uint32_t length, const uint8_t* data)
{
    static const char fn[] = "pubsub_set_configuration_binary";
    ua_uabinaryfiledatatype file;
    /* Done before the state check, because the fail path clears file whichever step led there. */
    ua_uabinaryfile_init(&file);
    int32_t r;
    if (ps_get_state() != PUBSUB_STATE_INITIALIZED) {
        ps_invalid_state(fn);
        r = UA_EBADINVALIDSTATE;
        goto fail;
    }
    int32_t index = choose_buffer();
    /* The buffer index sits from bit 17 upwards: index 0 gives handle 0 and index 1 gives 131072. */
    pubsub_handle handle = ((uint32_t)index & 0xFFFu) << 17;
    ua_buffer b;
    /* Null data is attached with length 0, whatever length the caller passed, so the decoder is
       told of no bytes behind the null pointer. */
    ua_buffer_attach(&b, (void*)data, data != NULL ? length : 0);
    ua_decoder d;
    ua_decoder_attach(&d, &b);
    r = ua_decode_uabinaryfile(&d, &file);
    if (r != 0) goto fail;
    const ua_extensionobject* eo = config_object(&file.body);
    if (eo == NULL) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s: data does not contain a binary encoded pubsubconfigurationdatatype struct\n",
                 fn);
        r = UA_EBADINVALIDDATA;
        goto fail;
    }
    ua_pubsubconfigurationdatatype* body = (ua_pubsubconfigurationdatatype*)eo->body.obj;
    /* Releases what the buffer held before the assignment overwrites its pointers. Up to this
       point a failure leaves the old content untouched. */
    ua_pubsubconfiguration_clear(&ps.config[index]);
    ps.config[index] = *body;
    /* The assignment above was shallow, so buffer and decoded body share their pointers. Resetting
       the body leaves the buffer as sole owner; otherwise clearing file would release memory the
       buffer still uses. */
    ua_pubsubconfiguration_init(body);
    ua_uabinaryfile_clear(&file);
    ps_set_state(PUBSUB_STATE_CONFIGURED);
    ps.configuration.handle = handle;
    return (int32_t)handle;
fail:
    ua_uabinaryfile_clear(&file);
    ps_trace_state_error(fn, r);
    /* Callers see just -1; the specific status code goes to the trace call. */
    return -1;
}

int32_t pubsub_set_configuration_struct(const ua_variant* value)
{
    static const char fn[] = "pubsub_set_configuration_struct";
    int32_t r;
    if (ps_get_state() != PUBSUB_STATE_INITIALIZED) {
        ps_invalid_state(fn);
        ps_trace_state_error(fn, UA_EBADINVALIDSTATE);
        return -1;
    }
    int32_t index = choose_buffer();
    const ua_extensionobject* eo = config_object(value);
    if (eo == NULL) {
        PS_TRACE(UA_TRACE_LEVEL_ERROR, "%s: config does not contain a pubsubconfigurationdatatype struct\n", fn);
        r = UA_EBADINVALIDARGUMENT;
    } else {
        ua_pubsubconfiguration_clear(&ps.config[index]);
        /* Copies the tree instead of moving it, since value is const and remains the caller's. */
        r = ua_pubsubconfiguration_copy(&ps.config[index], (const ua_pubsubconfigurationdatatype*)eo->body.obj);
        if (r < 0) PS_TRACE(UA_TRACE_LEVEL_ERROR, "could not copy the config structure tree - ret = 0x%08X\n", (unsigned)r);
    }
    if (r < 0) {
        /* A failed copy may have filled part of the buffer. A value of the wrong type also ends
           here, so in that case the earlier content is dropped too. */
        ua_pubsubconfiguration_clear(&ps.config[index]);
        ps_trace_state_error(fn, r);
        return -1;
    }
    ps_set_state(PUBSUB_STATE_CONFIGURED);
    /* Returns the plain buffer index, without the shift used for the binary variant's handle. */
    return index;
}

static int32_t configured_empty(const char* why)
{
    /* Finding nothing to run is not an error: apply returns 0, and the state is what tells this
       outcome from a full apply. */
    ps_set_state(PUBSUB_STATE_CONFIGURED_EMPTY);
    PS_TRACE(UA_TRACE_LEVEL_INFO, "%s: pubsub stack state is configured_empty (%s)\n", "pubsub_apply_configuration", why);
    return 0;
}

static int32_t limit(const char* what, int max)
{
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "pubsub stack limit exceeded: too many active %s (max = %d)\n", what, max);
    return UA_EBADINVALIDARGUMENT;
}

/* A null entry is what marks a slot as free, so a dropped slot can be taken again by FREE_SLOT.
   The handle keeps its other bits and gains the invalid bit. The argument is evaluated twice and
   should have no side effects. */
#define DROP(rec)                                                                                      \
    do {                                                                                               \
        (rec)->entry = NULL;                                                                           \
        (rec)->handle |= PUBSUB_HANDLE_INVALID_BIT;                                                    \
    } while (0)

/* Lowest free slot of a table (entry pointer null), or -1. */
#define FREE_SLOT(table, n, out)                                                                       \
    do {                                                                                               \
        (out) = -1;                                                                                    \
        for (int s_ = 0; s_ < (n); ++s_)                                                               \
            if ((table)[s_].entry == NULL) {                                                           \
                (out) = s_;                                                                            \
                break;                                                                                 \
            }                                                                                          \
    } while (0)

/* Reads the first pointer of each record through the stride, so one function serves the different
   tables. This requires entry to be the first member of the record types passed in. */
static int any_used(const void* table, size_t stride, int n)
{
    for (int i = 0; i < n; ++i)
        if (*(void* const*)((const char*)table + (size_t)i * stride) != NULL) return 1;
    return 0;
}

static int connection_has_group(int c)
{
    /* The entry test matters because DROP leaves a group's connection pointer set; without it a
       dropped group would still count. */
    for (int i = 0; i < PUBSUB_MAX_WRITERGROUPS; ++i)
        if (ps.writergroups[i].entry != NULL && ps.writergroups[i].connection == &ps.connections[c]) return 1;
    for (int i = 0; i < PUBSUB_MAX_READERGROUPS; ++i)
        if (ps.readergroups[i].entry != NULL && ps.readergroups[i].connection == &ps.connections[c]) return 1;
    return 0;
}

static int32_t bind_writer_dataset(ps_writergroup* g, ps_writer* w)
{
    const ua_string* name = &w->entry->data_set_name;
    for (int i = 0; i < PUBSUB_MAX_DATASETS; ++i) {
        ps_dataset* d = &ps.datasets[i];
        /* The first dataset with an equal name is taken. */
        if (d->entry == NULL || ua_string_compare(&d->entry->name, name) != 0) continue;
        w->dataset = d;
        /* When several writers name the same dataset, the one bound last remains recorded here. */
        d->publishing_writer = w->handle;
        const ua_guid* id = &d->entry->data_set_meta_data.data_set_class_id;
        static const ua_guid null_guid;
        if (ua_guid_compare(id, &null_guid) != 0) {
            /* The group takes over the first non-null class id among its datasets, and later ones
               must equal it. Datasets with ids null, X and X are accepted together, while X
               followed by Y fails. A null id is not compared at all. */
            if (ua_guid_compare(&g->class_id, &null_guid) == 0) {
                int32_t r = ua_guid_copy(&g->class_id, id);
                if (r < 0) {
                    PS_TRACE(UA_TRACE_LEVEL_ERROR,
                             "could not copy datasetclassid from config object to writergroup - ret = 0x%08X\n",
                             (unsigned)r);
                    return r;
                }
            } else if (ua_guid_compare(&g->class_id, id) != 0) {
                PS_TRACE(UA_TRACE_LEVEL_ERROR, "datasetclassid of dataset %s does not match id at writergroup\n",
                         ps_name(&d->entry->name));
                return UA_EBADINVALIDARGUMENT;
            }
        }
        return 0;
    }
    /* Reached after the search found no match. A writer without a dataset name gets the shared
       heartbeat dataset, so a successfully bound writer has a dataset pointer in either case. */
    if (ua_string_is_null(name) || ua_string_is_empty(name)) {
        PS_TRACE(UA_TRACE_LEVEL_INFO, "writer %s configured for heartbeat (empty payload)\n", ps_name(&w->entry->name));
        w->dataset = &ps.heartbeat;
        return 0;
    }
    PS_TRACE(UA_TRACE_LEVEL_ERROR, "configuration does not contain dataset %s for writer %s\n", ps_name(name),
             ps_name(&w->entry->name));
    /* A name that is set but unknown is an error, which makes the whole apply fail rather than
       skipping this writer. */
    return UA_EBADINVALIDARGUMENT;
}

int32_t pubsub_apply_configuration(pubsub_handle handle)
{
    static const char fn[] = "pubsub_apply_configuration";
    int32_t r = 0;
    if (handle != 0) {
        r = UA_EBADINVALIDARGUMENT;
        goto error;
    }
    if (ps_get_state() != PUBSUB_STATE_CONFIGURED) {
        ps_invalid_state(fn);
        r = UA_EBADINVALIDSTATE;
        goto error;
    }
    /* After a shutdown the records still hold the last apply's entries; apply starts afresh. */
    ps_reset_records();
    /* The entries set below point into this buffer, whose index matches the one accepted handle,
       0. */
    const ua_pubsubconfigurationdatatype* cfg = &ps.config[0];
    /* The records have already been reset here, so a disabled configuration leaves none from an
       earlier apply. */
    if (!cfg->enabled) return configured_empty("configuration disabled");

    for (int32_t i = 0; i < cfg->no_of_connections; ++i) {
        const ua_pubsubconnectiondatatype* e = &cfg->connections[i];
        /* Disabled connections take no slot, so slot and configuration index can differ: with the
           first disabled and the second enabled, the second gets slot 0. The limit therefore
           counts enabled connections. */
        if (!e->enabled) continue;
        int s;
        FREE_SLOT(ps.connections, PUBSUB_MAX_CONNECTIONS, s);
        if (s < 0) {
            r = limit("connections", PUBSUB_MAX_CONNECTIONS);
            goto error;
        }
        ps.connections[s].entry = e;
        ps.connections[s].handle = pubsub_handle_make(PUBSUB_TYPE_CONNECTION, 0, (uint32_t)s);
    }
    /* Datasets are loaded without an enabled test, so each one counts towards the limit. They must
       be in place before the writers, which look them up by name. */
    for (int32_t i = 0; i < cfg->no_of_published_data_sets; ++i) {
        int s;
        FREE_SLOT(ps.datasets, PUBSUB_MAX_DATASETS, s);
        if (s < 0) {
            r = limit("datasets", PUBSUB_MAX_DATASETS);
            goto error;
        }
        ps.datasets[s].entry = &cfg->published_data_sets[i];
        ps.datasets[s].handle = pubsub_handle_make(PUBSUB_TYPE_DATASET, 0, (uint32_t)s);
        ps.datasets[s].publishing_writer = PUBSUB_HANDLE_NONE;
    }
    /* Emptied on each apply that gets this far, as it stands in for the dataset of writers without
       a payload. */
    ua_publisheddataset_init(&ps_heartbeat_dataset);
    ps.heartbeat.entry = &ps_heartbeat_dataset;
    ps.heartbeat.publishing_writer = PUBSUB_HANDLE_NONE;
    if (!any_used(ps.connections, sizeof ps.connections[0], PUBSUB_MAX_CONNECTIONS))
        return configured_empty("no enabled connections");

    for (int c = 0; c < PUBSUB_MAX_CONNECTIONS; ++c) {
        ps_connection* conn = &ps.connections[c];
        if (conn->entry == NULL) continue;
        /* Records whether an enabled group of either kind was found; a connection without one is
           dropped after both loops. */
        int took = 0;
        for (int32_t i = 0; i < conn->entry->no_of_writer_groups; ++i) {
            const ua_writergroupdatatype* e = &conn->entry->writer_groups[i];
            if (!e->enabled) continue;
            int s;
            FREE_SLOT(ps.writergroups, PUBSUB_MAX_WRITERGROUPS, s);
            if (s < 0) {
                r = limit("writergroups", PUBSUB_MAX_WRITERGROUPS);
                goto error;
            }
            ps.writergroups[s].entry = e;
            /* The handle carries the parent's slot as well as its own, here connection c and group
               slot s. Writers and readers do the same with their group's slot. */
            ps.writergroups[s].handle = pubsub_handle_make(PUBSUB_TYPE_WRITERGROUP, (uint32_t)c, (uint32_t)s);
            ps.writergroups[s].connection = conn;
            took = 1;
        }
        for (int32_t i = 0; i < conn->entry->no_of_reader_groups; ++i) {
            const ua_readergroupdatatype* e = &conn->entry->reader_groups[i];
            if (!e->enabled) continue;
            int s;
            FREE_SLOT(ps.readergroups, PUBSUB_MAX_READERGROUPS, s);
            if (s < 0) {
                r = limit("readergroups", PUBSUB_MAX_READERGROUPS);
                goto error;
            }
            ps.readergroups[s].entry = e;
            ps.readergroups[s].connection = conn;
            ps.readergroups[s].handle = pubsub_handle_make(PUBSUB_TYPE_READERGROUP, (uint32_t)c, (uint32_t)s);
            took = 1;
        }
        if (!took) DROP(conn);
    }
    if (!any_used(ps.connections, sizeof ps.connections[0], PUBSUB_MAX_CONNECTIONS) ||
        (!any_used(ps.writergroups, sizeof ps.writergroups[0], PUBSUB_MAX_WRITERGROUPS) &&
         !any_used(ps.readergroups, sizeof ps.readergroups[0], PUBSUB_MAX_READERGROUPS)))
        return configured_empty("no active groups");

    for (int gi = 0; gi < PUBSUB_MAX_WRITERGROUPS; ++gi) {
        ps_writergroup* g = &ps.writergroups[gi];
        if (g->entry == NULL) continue;
        /* Covers groups that list no writers; the check after the loop covers groups whose listed
           writers are all disabled. */
        if (g->entry->no_of_data_set_writers <= 0) {
            DROP(g);
            continue;
        }
        for (int32_t i = 0; i < g->entry->no_of_data_set_writers; ++i) {
            const ua_datasetwriterdatatype* e = &g->entry->data_set_writers[i];
            if (!e->enabled) continue;
            int s;
            FREE_SLOT(ps.writers, PUBSUB_MAX_WRITERS, s);
            if (s < 0) {
                r = limit("writers", PUBSUB_MAX_WRITERS);
                goto error;
            }
            ps_writer* w = &ps.writers[s];
            w->entry = e;
            w->handle = pubsub_handle_make(PUBSUB_TYPE_WRITER, (uint32_t)gi, (uint32_t)s);
            /* The writer already holds a slot, but it joins the group's list after binding
               succeeds, so that list holds bound writers. */
            r = bind_writer_dataset(g, w);
            if (r != 0) goto error;
            g->writers[g->writer_count++] = w;
        }
        /* Just the group is dropped here. Its connection may still have reader groups that are not
           examined yet, so connections left empty wait for the sweep near the end. */
        if (g->writer_count == 0) DROP(g);
    }
    for (int gi = 0; gi < PUBSUB_MAX_READERGROUPS; ++gi) {
        ps_readergroup* g = &ps.readergroups[gi];
        if (g->entry == NULL) continue;
        int took = 0;
        for (int32_t i = 0; i < g->entry->no_of_data_set_readers; ++i) {
            const ua_datasetreaderdatatype* e = &g->entry->data_set_readers[i];
            if (!e->enabled) continue;
            int s;
            FREE_SLOT(ps.readers, PUBSUB_MAX_READERS, s);
            if (s < 0) {
                r = limit("readers", PUBSUB_MAX_READERS);
                goto error;
            }
            ps.readers[s].entry = e;
            ps.readers[s].handle = pubsub_handle_make(PUBSUB_TYPE_READER, (uint32_t)gi, (uint32_t)s);
            ps.readers[s].group = g;
            took = 1;
        }
        if (!took) {
            /* Saved first because the link is cleared below. The group must also be dropped before
               connection_has_group runs, or it would count itself and keep the connection alive. */
            ps_connection* conn = g->connection;
            DROP(g);
            g->connection = NULL;
            if (conn != NULL && !connection_has_group((int)(conn - ps.connections))) DROP(conn);
        }
    }
    if (!any_used(ps.writers, sizeof ps.writers[0], PUBSUB_MAX_WRITERS) &&
        !any_used(ps.readers, sizeof ps.readers[0], PUBSUB_MAX_READERS))
        return configured_empty("no active readers/writers");
    /* Catches connections whose groups were dropped in the writer loop. A connection with a single
       writer group, all its writers disabled, and no reader groups loses the group there and is
       dropped here. */
    for (int c = 0; c < PUBSUB_MAX_CONNECTIONS; ++c)
        if (ps.connections[c].entry != NULL && !connection_has_group(c)) DROP(&ps.connections[c]);
    if (!any_used(ps.connections, sizeof ps.connections[0], PUBSUB_MAX_CONNECTIONS))
        return configured_empty("no active objects in configuration");
    /* Set after the last check, so the applied state means at least one connection with a group
       and at least one writer or reader. */
    ps_set_state(PUBSUB_STATE_APPLIED);
    return 0;
error:
    /* Records filled before the failure are not undone here; the reset at the start of the next
       apply deals with them. */
    ps_trace_state_error(fn, r);
    return r;
}
