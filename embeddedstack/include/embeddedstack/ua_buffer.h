/* Message buffers and the per-connection buffer manager. */
#ifndef EMBEDDEDSTACK_UA_BUFFER_H
#define EMBEDDEDSTACK_UA_BUFFER_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UA_BUFFER_POOL_ID 4
#define UA_BUFFER_MIN_SIZE 8192

typedef struct ua_buffer {
    uint32_t conn_handle;
    uint32_t pos;
    uint32_t len;
    struct ua_buffer* next;
    uint8_t* data;
} ua_buffer;

typedef struct ua_buffer_connection {
    uint32_t handle;
    uint32_t in_use;
    uint32_t max_in_use;
    uint32_t total;
    void* conn_id;
    uint8_t unregister_pending;
} ua_buffer_connection;

typedef struct ua_buffer_table {
    pthread_mutex_t mutex;
    uint32_t in_use;
    uint32_t max_in_use;
    uint32_t num_entries;
    uint32_t num_buffers;
    uint32_t max_per_connection;
    uint32_t buffer_size;
    ua_buffer_connection entries[];
} ua_buffer_table;

/* Settings read by ua_buffer_mgt_init (all 0 unless configured). */
struct ua_buffer_settings {
    uint32_t num_entries;
    uint32_t buffer_size;
    uint32_t num_buffers;
    uint32_t max_per_connection;
};
void ua_buffer_mgt_configure(const struct ua_buffer_settings* settings);

void ua_buffer_init(ua_buffer* b);
void ua_buffer_attach(ua_buffer* b, void* data, uint32_t size);
int ua_buffer_detach(ua_buffer* b, void** data, uint32_t* size);

int ua_buffer_mgt_init(void);
void ua_buffer_mgt_cleanup(void);
ua_buffer* ua_buffer_alloc(uint32_t conn_handle);
void ua_buffer_free(ua_buffer* b);
int ua_buffer_mgt_unregister(uint32_t conn_handle);
/* Registers a connection in the first free entry; its handle (index in the low 8 bits, a
 * generation above) or 0 when the table is full. */
uint32_t ua_buffer_mgt_register(void* conn_id);
const ua_buffer_table* ua_buffer_mgt_table(void);

int ua_base_init(void);
void ua_base_cleanup(void);

#ifdef __cplusplus
}
#endif
#endif
