/* The embedded PubSub stack: operation record, states, handles, callback kinds, the network
 * backend descriptor and context, and the sampling items of the field queues. One instance per
 * process. */
#ifndef EMBEDDEDSTACK_PUBSUB_H
#define EMBEDDEDSTACK_PUBSUB_H

#include <embeddedstack/ua_codec.h>
#include <embeddedstack/ua_dict.h>
#include <embeddedstack/ua_platform.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Further results of the stack. */
#define UA_EBADBUSY -20
#define UA_EBADINVALIDDATA -24
#define UA_EBADALREADYREGISTERED -26
#define UA_EBADOUTOFRANGE -29
#define UA_EBADCLEARFAILED -37
#define UA_EBADABORT -38
#define UA_EBADINVALIDHANDLE -43
/* Header fails with this result on a configured PromotedFields mask. */
#define UA_EBADUNIMPLEMENTED ((int32_t)0x80400000)

/* Handles: bit 0 invalid, bits 1-4 type, 5-16 parent index, 17-28 own index, 29-31 set by apply. */
typedef uint32_t pubsub_handle;
#define PUBSUB_HANDLE_NONE 0xFFFFFFFFu
#define PUBSUB_HANDLE_INVALID_BIT 0x1u
#define PUBSUB_HANDLE_APPLIED 0xE0000000u

enum pubsub_handle_type {
    PUBSUB_TYPE_CONFIGURATION = 0,
    PUBSUB_TYPE_CONNECTION = 1,
    PUBSUB_TYPE_DATASET = 2,
    PUBSUB_TYPE_WRITERGROUP = 3,
    PUBSUB_TYPE_READERGROUP = 4,
    PUBSUB_TYPE_WRITER = 5,
    PUBSUB_TYPE_READER = 6
};

static inline uint32_t pubsub_handle_type_of(pubsub_handle h) { return (h >> 1) & 0xFu; }
static inline uint32_t pubsub_handle_parent_of(pubsub_handle h) { return (h >> 5) & 0xFFFu; }
static inline uint32_t pubsub_handle_index_of(pubsub_handle h) { return (h >> 17) & 0xFFFu; }
static inline pubsub_handle pubsub_handle_make(uint32_t type, uint32_t parent, uint32_t index)
{
    return PUBSUB_HANDLE_APPLIED | ((index & 0xFFFu) << 17) | ((parent & 0xFFFu) << 5) | ((type & 0xFu) << 1);
}

/* Limits of the record tables. */
#define PUBSUB_MAX_CONNECTIONS 4
#define PUBSUB_MAX_WRITERGROUPS 8
#define PUBSUB_MAX_READERGROUPS 8
#define PUBSUB_MAX_WRITERS 32
#define PUBSUB_MAX_READERS 32
#define PUBSUB_MAX_DATASETS 32
#define PUBSUB_MAX_BACKENDS 6
#define PUBSUB_MAX_CONNECTION_READERS 64

typedef enum pubsub_stack_state {
    PUBSUB_STATE_UNINITIALIZED = 0,
    PUBSUB_STATE_INITIALIZED = 1,
    PUBSUB_STATE_CONFIGURED = 2,
    PUBSUB_STATE_APPLIED = 3,
    PUBSUB_STATE_CONFIGURED_EMPTY = 4,
    PUBSUB_STATE_STARTED = 5,
    PUBSUB_STATE_RUNNING = 6,
    PUBSUB_STATE_ERROR = 7
} pubsub_stack_state;

enum pubsub_shutdown_flag { SHUTDOWN_NONE = 0, SHUTDOWN_REQUESTED = 1, SHUTDOWN_RUNNABLE = 2 };

typedef enum pubsub_callback_kind {
    PUBSUB_CB_WRITERGROUP_INIT = 0,
    PUBSUB_CB_WRITERGROUP_MESSAGE = 1,
    PUBSUB_CB_WRITERGROUP_HEADER = 2,
    PUBSUB_CB_WRITERGROUP_PAYLOADHEADER = 3,
    PUBSUB_CB_WRITERGROUP_DATA = 4,
    PUBSUB_CB_WRITERGROUP_SEND = 5,
    PUBSUB_CB_WRITERGROUP_CLEAR = 6,
    PUBSUB_CB_WRITERGROUP_PUBLISH_HOOK = 7,
    PUBSUB_CB_WRITER_INIT = 8,
    PUBSUB_CB_WRITER_MESSAGE = 9,
    PUBSUB_CB_WRITER_HEADER = 10,
    PUBSUB_CB_WRITER_DATA = 11,
    PUBSUB_CB_WRITER_CLEAR = 12,
    PUBSUB_CB_READER_INIT = 13,
    PUBSUB_CB_READER_CLEAR = 14,
    PUBSUB_CB_READER_DATA = 15,
    PUBSUB_CB_READER_NOTIFY = 16,
    PUBSUB_CB_QUEUE_ALLOC = 17,
    PUBSUB_CB_QUEUE_FREE = 18,
    PUBSUB_CB_QUEUE_INIT = 19,
    PUBSUB_CB_QUEUE_CLEAR = 20,
    PUBSUB_CB_QUEUE_ANNOUNCE = 21,
    PUBSUB_CB_QUEUE_WITHDRAW = 22,
    PUBSUB_CB_QUEUE_READ = 23,
    PUBSUB_CB_QUEUE_RESERVED = 24
} pubsub_callback_kind;

/* Header values of one data set message (writer and reader side). `valid` is its flag byte. */
typedef struct pubsub_dsm_context {
    int64_t timestamp;
    uint32_t minor_version;
    uint32_t major_version;
    uint32_t size;
    uint16_t picoseconds;
    uint16_t sequence_number;
    uint16_t status;
    uint8_t message_type;
    uint8_t field_encoding;
    uint8_t valid;
} pubsub_dsm_context;

/* Header values of one network message. */
typedef struct pubsub_nm_header {
    int64_t timestamp;
    uint32_t first_writer;
    uint16_t picoseconds;
    uint16_t network_message_number;
    uint16_t sequence_number;
    uint16_t writer_count;
} pubsub_nm_header;

/* What every backend operation receives: one per connection for receiving, one per network
 * message for sending. */
typedef struct pubsub_backend_context {
    void* backend_ctx;  /* the backend's own pointer, set by init-context */
    void* reserved;     /* the stack's; chains the network messages of a writer group */
    uint8_t* data;
    uint32_t length;    /* room before a send or receive, bytes received after a receive */
    pubsub_handle object;     /* writer group (send) or connection (receive) */
    pubsub_handle connection;
} pubsub_backend_context;

/* A network message context of a writer group: the backend context and the header values. */
typedef struct pubsub_nm_context {
    pubsub_backend_context base;
    pubsub_nm_header header;
} pubsub_nm_context;

typedef void (*pubsub_recv_callback)(int32_t result, pubsub_backend_context* ctx);
typedef void (*pubsub_send_complete_callback)(int32_t result, pubsub_backend_context* ctx);

enum pubsub_backend_class {
    PUBSUB_BACKEND_USER = 0,
    PUBSUB_BACKEND_ETH = 1,
    PUBSUB_BACKEND_UDP = 2,
    PUBSUB_BACKEND_MQTT = 3,
    PUBSUB_BACKEND_AMQP = 4,
    PUBSUB_BACKEND_FALLBACK = 5
};

typedef struct pubsub_backend_descriptor {
    int32_t (*start)(struct pubsub_backend_descriptor* self);
    int32_t (*stop)(void);
    int32_t (*accepts)(pubsub_handle connection);
    int32_t (*init_context)(pubsub_backend_context* ctx);
    int32_t (*clear_context)(pubsub_backend_context* ctx);
    int32_t (*alloc_buffer)(pubsub_backend_context* ctx);
    int32_t (*free_buffer)(pubsub_backend_context* ctx);
    int32_t (*send)(pubsub_backend_context* ctx, uint32_t length);
    int32_t (*async_send)(pubsub_backend_context* ctx, uint32_t length);
    pubsub_send_complete_callback send_complete;
    int32_t (*receive)(pubsub_backend_context* ctx);
    int32_t (*start_receive)(pubsub_backend_context* ctx, pubsub_recv_callback cb);
    pubsub_recv_callback recv_cb; /* filled by the stack at registration */
    uint32_t buffer_mode;         /* 0 stack buffers, 1 backend buffers, 2 none */
    uint32_t io_mode;             /* 0 sync, 1 async, else mixed */
    uint32_t recv_dispatch;       /* 1 in the loop, 2 in the backend's callback */
    uint32_t backend_class;       /* enum pubsub_backend_class */
} pubsub_backend_descriptor;

/* One field value exchanged between one producer and one consumer thread. */
typedef struct pubsub_sampling_slot {
    ua_datavalue value;
    int32_t state; /* 0 nothing new, 1 new value, -1 held by the consumer */
} pubsub_sampling_slot;

typedef struct pubsub_sampling_item {
    int32_t write_index;
    int32_t latest_index;
    int32_t current_index;
    pubsub_sampling_slot slot[2];
    ua_datavalue copy; /* the consumer's copy */
} pubsub_sampling_item;

/* Producer steps: fill the returned value, then commit. */
ua_datavalue* pubsub_samplingitem_begin_write(pubsub_sampling_item* item);
void pubsub_samplingitem_commit(pubsub_sampling_item* item);
/* Consumer step: the newest committed value (or the last copy); NULL on a broken item. */
ua_datavalue* pubsub_samplingitem_read(pubsub_sampling_item* item, void* context);
void pubsub_samplingitem_reset(pubsub_sampling_item* item);
/* The fields of one writer or reader as one snapshot: while the application holds the lock the
 * stack samples none of a writer's fields and stores none of a reader's, so a data set message
 * never mixes two updates. Hold it only to write (or read) the fields. 0, or a negative result
 * for a handle that is no started writer or reader. */
int32_t pubsub_fields_lock(pubsub_handle writer_or_reader);
int32_t pubsub_fields_unlock(pubsub_handle writer_or_reader);

/* Callback slots hold a generic function pointer; each kind is called with its own signature. */
typedef void (*pubsub_callback_fn)(void);
typedef int32_t (*pubsub_callback_resolver)(pubsub_handle handle, int32_t kind, pubsub_callback_fn* fn,
                                            void** context);

/* Signatures by kind. */
typedef int32_t (*pubsub_cb_object)(void* context);                                   /* 0, 5, 6, 7, 8, 12, 13, 14 */
typedef int32_t (*pubsub_cb_wg_message)(ua_encoder* e, void* context, uint64_t due); /* 1 */
typedef int32_t (*pubsub_cb_wg_header)(ua_encoder* e, void* context);                /* 2 */
typedef int32_t (*pubsub_cb_wg_values)(ua_encoder* e, pubsub_nm_header* h, void* context); /* 3, 4 */
typedef int32_t (*pubsub_cb_writer_message)(ua_encoder* e, void* context);           /* 9 */
typedef int32_t (*pubsub_cb_writer_dsm)(ua_encoder* e, pubsub_dsm_context* c, void* context); /* 10, 11 */
typedef int32_t (*pubsub_cb_reader_data)(ua_decoder* d, pubsub_dsm_context* c, void* context); /* 15 */
typedef void (*pubsub_cb_reader_notify)(pubsub_dsm_context* c, void* context);      /* 16 */
typedef int32_t (*pubsub_cb_queue_alloc)(pubsub_sampling_item** queue, uint32_t* count, void* context); /* 17 */
typedef int32_t (*pubsub_cb_queue_free)(pubsub_sampling_item* queue, void* context); /* 18, 22 */
typedef int32_t (*pubsub_cb_queue_items)(pubsub_sampling_item* queue, uint32_t count, void* context); /* 19, 20, 21 */
typedef ua_datavalue* (*pubsub_cb_queue_read)(pubsub_sampling_item* item, void* context); /* 23 */

/* The operation record (42 entries, in this order). */
typedef struct pubsub_api {
    int32_t (*init)(void);
    int32_t (*cleanup)(void);
    int32_t (*set_configuration_binary)(uint32_t length, const uint8_t* data);
    int32_t (*set_configuration_struct)(const ua_variant* value);
    int32_t (*apply_configuration)(pubsub_handle configuration);
    int32_t (*startup)(pubsub_handle configuration);
    int32_t (*shutdown)(pubsub_handle configuration);
    int32_t (*do_com)(pubsub_handle configuration);
    int32_t (*do_com_cycle)(pubsub_handle configuration);
    int32_t (*writergroup_message)(pubsub_handle group, void* ignored, uint64_t due);
    int32_t (*writergroup_send)(pubsub_handle group);
    int32_t (*connection_start_receive)(pubsub_handle connection);
    void (*reserved12)(void);
    int32_t (*connection_count)(uint32_t zero);
    int32_t (*dataset_count)(uint32_t zero);
    int32_t (*writergroup_count)(pubsub_handle connection);
    int32_t (*writer_count)(pubsub_handle group);
    int32_t (*readergroup_count)(pubsub_handle connection);
    int32_t (*reader_count)(pubsub_handle group);
    pubsub_handle (*connection_first)(pubsub_handle configuration);
    pubsub_handle (*connection_next)(pubsub_handle connection);
    pubsub_handle (*dataset_first)(pubsub_handle configuration);
    pubsub_handle (*dataset_next)(pubsub_handle dataset);
    pubsub_handle (*writergroup_first)(pubsub_handle connection);
    pubsub_handle (*writergroup_next)(pubsub_handle group);
    pubsub_handle (*writer_first)(pubsub_handle group);
    pubsub_handle (*writer_next)(pubsub_handle writer);
    pubsub_handle (*context_writer)(const pubsub_nm_context* context);
    pubsub_handle (*readergroup_first)(pubsub_handle connection);
    pubsub_handle (*readergroup_next)(pubsub_handle group);
    pubsub_handle (*reader_first)(pubsub_handle group);
    pubsub_handle (*reader_next)(pubsub_handle reader);
    void (*set_userdata)(pubsub_handle handle, void* data);
    void* (*get_userdata)(pubsub_handle handle);
    const ua_pubsubconnectiondatatype* (*connection_config)(pubsub_handle connection);
    const ua_publisheddatasetdatatype* (*writer_dataset_config)(pubsub_handle writer);
    const ua_writergroupdatatype* (*writergroup_config)(pubsub_handle group);
    const ua_datasetwriterdatatype* (*writer_config)(pubsub_handle writer);
    const ua_readergroupdatatype* (*readergroup_config)(pubsub_handle group);
    const ua_datasetreaderdatatype* (*reader_config)(pubsub_handle reader);
    int32_t (*register_callback)(pubsub_callback_resolver resolver);
    int32_t (*register_backend)(pubsub_backend_descriptor* descriptor);
} pubsub_api;

/* Allocates and fills the record; 0, -5 (null or already set out pointer), -9. */
int32_t pubsub_api_load(pubsub_api** out);
int32_t pubsub_api_free(pubsub_api* api);

/* The entries, also callable directly. */
int32_t pubsub_init(void);
int32_t pubsub_cleanup(void);
int32_t pubsub_set_configuration_binary(uint32_t length, const uint8_t* data);
int32_t pubsub_set_configuration_struct(const ua_variant* value);
int32_t pubsub_apply_configuration(pubsub_handle configuration);
int32_t pubsub_startup(pubsub_handle configuration);
/* Shutdown may come from another thread at any moment: it waits for a running loop (or cycle) to
 * leave, and a loop that enters while a shutdown runs or after it is refused (UA_EBADINVALIDSTATE). */
int32_t pubsub_shutdown(pubsub_handle configuration);
int32_t pubsub_do_com(pubsub_handle configuration);
int32_t pubsub_do_com_cycle(pubsub_handle configuration);
int32_t pubsub_writergroup_message(pubsub_handle group, void* ignored, uint64_t due);
int32_t pubsub_writergroup_send(pubsub_handle group);
int32_t pubsub_connection_start_receive(pubsub_handle connection);
int32_t pubsub_connection_count(uint32_t zero);
int32_t pubsub_dataset_count(uint32_t zero);
int32_t pubsub_writergroup_count(pubsub_handle connection);
int32_t pubsub_writer_count(pubsub_handle group);
int32_t pubsub_readergroup_count(pubsub_handle connection);
int32_t pubsub_reader_count(pubsub_handle group);
pubsub_handle pubsub_connection_first(pubsub_handle configuration);
pubsub_handle pubsub_connection_next(pubsub_handle connection);
pubsub_handle pubsub_dataset_first(pubsub_handle configuration);
pubsub_handle pubsub_dataset_next(pubsub_handle dataset);
pubsub_handle pubsub_writergroup_first(pubsub_handle connection);
pubsub_handle pubsub_writergroup_next(pubsub_handle group);
pubsub_handle pubsub_writer_first(pubsub_handle group);
pubsub_handle pubsub_writer_next(pubsub_handle writer);
pubsub_handle pubsub_context_writer(const pubsub_nm_context* context);
pubsub_handle pubsub_readergroup_first(pubsub_handle connection);
pubsub_handle pubsub_readergroup_next(pubsub_handle group);
pubsub_handle pubsub_reader_first(pubsub_handle group);
pubsub_handle pubsub_reader_next(pubsub_handle reader);
void pubsub_set_userdata(pubsub_handle handle, void* data);
void* pubsub_get_userdata(pubsub_handle handle);
const ua_pubsubconnectiondatatype* pubsub_connection_config(pubsub_handle connection);
const ua_publisheddatasetdatatype* pubsub_writer_dataset_config(pubsub_handle writer);
const ua_writergroupdatatype* pubsub_writergroup_config(pubsub_handle group);
const ua_datasetwriterdatatype* pubsub_writer_config(pubsub_handle writer);
const ua_readergroupdatatype* pubsub_readergroup_config(pubsub_handle group);
const ua_datasetreaderdatatype* pubsub_reader_config(pubsub_handle reader);
int32_t pubsub_register_callback(pubsub_callback_resolver resolver);
int32_t pubsub_register_backend(pubsub_backend_descriptor* descriptor);

/* The current state (for diagnostics and tests). */
pubsub_stack_state pubsub_state(void);
/* One publishing pass over all writer groups; the wait until the next due time in ms. */
int32_t pubsub_publish_groups(uint32_t* wait_ms);

#ifdef __cplusplus
}
#endif
#endif
