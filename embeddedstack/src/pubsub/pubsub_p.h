/* Private records and state of the embedded PubSub stack. */
#ifndef EMBEDDEDSTACK_PUBSUB_P_H
#define EMBEDDEDSTACK_PUBSUB_P_H

#include <embeddedstack/pubsub.h>
#include <embeddedstack/ua_memory.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PS_TRACE(level, ...) ua_trace((level), UA_MOD_PUBSUB, __VA_ARGS__)
#define PS_KINDS 25

/* Calls the function in slot `kind` of a callback table as `type`, its context last. */
#define PS_CALL(cb, kind, type, ...) ((type)(void (*)(void))(cb)[kind].fn)(__VA_ARGS__, (cb)[kind].ctx)
#define PS_CALL0(cb, kind) ((pubsub_cb_object)(void (*)(void))(cb)[kind].fn)((cb)[kind].ctx)
#define PS_RECV_LIST_MAX 4

typedef struct ps_cb_slot {
    pubsub_callback_fn fn;
    void* ctx;
} ps_cb_slot;

struct ps_reader;
struct ps_writer;

typedef struct ps_connection {
    const ua_pubsubconnectiondatatype* entry;
    void* userdata;
    pubsub_handle handle;
    pubsub_backend_descriptor backend;
    uint8_t has_backend;
    pubsub_backend_context rx;
    uint64_t matched;
    pubsub_nm_header rx_header; /* first_writer: first matching reader slot; writer_count: Count */
    volatile uint8_t data_ready;
    ua_decoder dec;
    ua_buffer stream;
    struct ps_reader** readers;
    uint32_t reader_capacity;
    uint32_t reader_count;
    uint32_t rx_buffer_size;
} ps_connection;

typedef struct ps_dataset {
    const ua_publisheddatasetdatatype* entry;
    void* userdata;
    pubsub_handle handle;
    pubsub_handle publishing_writer;
} ps_dataset;

typedef struct ps_writergroup {
    const ua_writergroupdatatype* entry;
    void* userdata;
    pubsub_handle handle;
    ua_encoder enc;
    ua_buffer stream;
    uint32_t writer_count;
    struct ps_writer* writers[PUBSUB_MAX_WRITERS];
    ps_connection* connection;
    pubsub_nm_context first_ctx;
    uint8_t publish_disabled;
    uint64_t last_publish;
    uint32_t pos_nmn, pos_seq, pos_plh, pos_ts, pos_pico, pos_sec, pos_nonce, pos_sizes, pos_payload;
    ua_guid class_id;
    uint32_t max_nm_size;
    uint16_t num_contexts;
    uint16_t contexts_ready; /* contexts whose init-context succeeded, in chain order */
    uint16_t nmn;
    uint16_t seq;
    uint8_t* header_buf; /* buffer mode 2 */
    uint32_t header_size;
    ps_cb_slot cb[PS_KINDS];
} ps_writergroup;

typedef struct ps_readergroup {
    const ua_readergroupdatatype* entry;
    void* userdata;
    pubsub_handle handle;
    ps_connection* connection;
} ps_readergroup;

typedef struct ps_writer {
    const ua_datasetwriterdatatype* entry;
    void* userdata;
    pubsub_handle handle;
    ps_dataset* dataset;
    pubsub_sampling_item* queue;
    uint32_t queue_count;
    uint32_t start_pos;
    uint32_t has_seq, has_ts, has_pico, has_major, has_minor, has_status;
    uint32_t header_len;
    uint32_t major, minor;
    uint16_t seq;
    uint16_t nmn, offset, configured_size;
    uint8_t flags1, flags2;
    uint8_t msg_type, encoding;
    int32_t fields_lock; /* 0 free; see pubsub_fields_lock */
    ps_cb_slot cb[PS_KINDS];
} ps_writer;

typedef struct ps_reader {
    const ua_datasetreaderdatatype* entry;
    void* userdata;
    pubsub_handle handle;
    ps_readergroup* group;
    pubsub_sampling_item* queue;
    uint32_t queue_count;
    uint32_t slot;
    pubsub_handle handle_copy;
    uint32_t off_gh, off_seq, off_plh, off_ts, off_pico, off_promoted, off_sec, off_after_ext;
    uint32_t opt_len;
    uint16_t dataset_offset;
    uint8_t exp_flags1, exp_flags2, cmp_flags1, cmp_flags2;
    uint32_t field_mask;
    int32_t fields_lock; /* 0 free; see pubsub_fields_lock */
    ps_cb_slot cb[PS_KINDS];
} ps_reader;

typedef struct ps_state {
    ua_pubsubconfigurationdatatype config[2];
    struct {
        void* reserved;
        void* userdata;
        pubsub_handle handle;
    } configuration;
    ps_connection connections[PUBSUB_MAX_CONNECTIONS];
    ps_writergroup writergroups[PUBSUB_MAX_WRITERGROUPS];
    ps_readergroup readergroups[PUBSUB_MAX_READERGROUPS];
    ps_writer writers[PUBSUB_MAX_WRITERS];
    ps_reader readers[PUBSUB_MAX_READERS];
    ps_dataset datasets[PUBSUB_MAX_DATASETS];
    ps_dataset heartbeat;
    pubsub_callback_resolver resolver;
    int32_t active_index;
    int32_t write_index;
    int32_t state;
    int32_t shutdown_flag;
    pubsub_backend_descriptor* backends[PUBSUB_MAX_BACKENDS];
} ps_state;

extern ps_state ps;
extern sem_t ps_com_sem;

/* The state is read and written from the loop's thread and the caller's. */
static inline int32_t ps_get_state(void) { return __atomic_load_n(&ps.state, __ATOMIC_SEQ_CST); }
static inline void ps_set_state(int32_t s) { __atomic_store_n(&ps.state, s, __ATOMIC_SEQ_CST); }

/* Shutdown flag: the loop has left after a request; the shutdown still holds the stack. */
#define PS_SHUTDOWN_LEFT 3

/* Points in the loop entries and shutdown where a test may hold a thread (NULL: none). */
enum ps_sync_point {
    PS_SYNC_COM_ENTERED = 0, /* do_com past its state check, nothing claimed */
    PS_SYNC_COM_CLAIMED = 1, /* do_com owns the flag, state not yet running */
    PS_SYNC_COM_RUNNING = 2, /* do_com at the top of each pass of its loop */
    PS_SYNC_COM_LEAVING = 3, /* do_com out of its loop, flag not yet given back */
    PS_SYNC_CYCLE_CLAIMED = 4, /* do_com_cycle owns the flag for one pass */
    PS_SYNC_SHUTDOWN_CLAIMED = 5 /* shutdown owns the flag, nothing released yet */
};
extern void (*ps_sync_hook)(int point);
extern ua_publisheddatasetdatatype ps_heartbeat_dataset;

/* Record helpers. */
void* pubsub_handle_record(pubsub_handle h);
void* pubsub_handle_parent(pubsub_handle h);
pubsub_handle pubsub_handle_connection(pubsub_handle h);
int32_t dispatch_default_cb(pubsub_handle h, int32_t kind, pubsub_callback_fn* fn, void** ctx);
void pubsub_invalidate_all(void);
/* Empties every record table (the configuration record stays). */
void ps_reset_records(void);
const char* ps_name(const ua_string* s);
int ps_low_bits(pubsub_handle h, uint32_t type);
void ps_spin_lock(int32_t* lock);
/* The time of the network message being encoded on this thread (0 outside), so that its data
 * set messages need no clock reads of their own. */
extern __thread int64_t ps_publish_time;
void ps_spin_unlock(int32_t* lock);
/* Decoded ExtensionObject body of the given data type id, or NULL. */
const void* ps_settings(const ua_extensionobject* eo, uint32_t type_id);
void ps_trace_state_error(const char* fn, int32_t r);
void ps_invalid_state(const char* fn);

void config_disable_connection(ps_connection* c);
void config_disable_writergroup(ps_writergroup* g);
void config_disable_readergroup(ps_readergroup* g);
void config_disable_writer(ps_writer* w);
void config_disable_reader(ps_reader* r);

/* Writer group defaults (kinds 0 to 6). */
int32_t writergroup_datasetmsg_init(void* group);
int32_t writergroup_datasetmsg_message(ua_encoder* e, void* group, uint64_t due);
int32_t writergroup_datasetmsg_dynamic(ua_encoder* e, void* group, uint64_t due);
int32_t writergroup_datasetmsg_header(ua_encoder* e, void* group);
int32_t writergroup_datasetmsg_payloadheader(ua_encoder* e, pubsub_nm_header* h, void* group);
int32_t writergroup_datasetmsg_data(ua_encoder* e, pubsub_nm_header* h, void* group);
int32_t writergroup_datasetmsg_send(void* group);
int32_t writergroup_datasetmsg_clear(void* group);
int32_t writergroup_datasetmsg_headersize(ps_writergroup* g, uint32_t* size);

/* Writer defaults (kinds 8 to 12). */
int32_t writer_datasetmsg_layout(ps_writer* w);
int32_t writer_datasetmsg_init(void* writer);
int32_t writer_datasetmsg_message(ua_encoder* e, void* writer);
int32_t writer_datasetmsg_header(ua_encoder* e, pubsub_dsm_context* c, void* writer);
int32_t writer_datasetmsg_data(ua_encoder* e, pubsub_dsm_context* c, void* writer);
int32_t writer_datasetmsg_clear(void* writer);
int ps_writer_is_heartbeat(const ps_writer* w);
int32_t ps_encode_publisher_id(ua_encoder* e, const ua_variant* v);
/* PublisherId type bits of a Variant (0 Byte to 4 String), or -1; its encoded size (0 for none). */
int ps_publisher_id_type(const ua_variant* v);
uint32_t ps_publisher_id_size(const ua_variant* v);

/* Receive side. */
int32_t connection_init(ps_connection* c);
int32_t connection_clear(ps_connection* c);
int32_t connection_start_receive(ps_connection* c);
int32_t connection_stop_receive(ps_connection* c);
int32_t connection_add_reader(ps_connection* c, ps_reader* r);
int32_t connection_remove_reader(ps_connection* c, ps_reader* r);
void connection_recv_cb_m(int32_t result, pubsub_backend_context* ctx);
void connection_recv_cb_a(int32_t result, pubsub_backend_context* ctx);
int32_t connection_process_receive(ps_connection* c);
int32_t reader_datasetmsg_init(void* reader);
int32_t reader_datasetmsg_clear(void* reader);
int32_t reader_datasetmsg_data(ua_decoder* d, pubsub_dsm_context* c, void* reader);
int ps_reader_is_heartbeat(const ps_reader* r);

/* Field queues (kinds 17 to 24). */
int32_t queue_alloc(pubsub_sampling_item** queue, uint32_t* count, void* context);
int32_t queue_free(pubsub_sampling_item* queue, void* context);
int32_t queue_init(pubsub_sampling_item* queue, uint32_t count, void* context);
int32_t queue_clear(pubsub_sampling_item* queue, uint32_t count, void* context);
int32_t queue_announce(pubsub_sampling_item* queue, uint32_t count, void* context);
int32_t pubsub_api_stub_zero(pubsub_sampling_item* queue, void* context);
void pubsub_api_stub_void(pubsub_dsm_context* c, void* context);

/* Queue set-up and release shared by writers and readers: kinds 17, 19, 21 and 22, 20, 18. */
int32_t ps_queue_setup(ps_cb_slot* cb, pubsub_sampling_item** queue, uint32_t* count);
int32_t ps_queue_release(ps_cb_slot* cb, pubsub_sampling_item** queue, uint32_t* count);

/* Publishing-interval ticks of a writer group. */
uint64_t ps_interval_ticks(const ps_writergroup* g);
/* Receive list of pubsub_do_com_cycle. */
void ps_recv_list_reset(void);

#ifdef __cplusplus
}
#endif
#endif
