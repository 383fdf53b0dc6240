/* Platform layer of the embedded PubSub stack: results, memory area, clock, semaphores,
 * mutexes, trace and small text helpers. Plain C11 over POSIX. */
#ifndef EMBEDDEDSTACK_UA_PLATFORM_H
#define EMBEDDEDSTACK_UA_PLATFORM_H

#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results: 0 or positive is success. */
#define UA_EGOOD 0
/* Generic failure. ua_decode_nodeid_ex gives it for the identifier forms 6 and 7; ua_decode_nodeid
   turns that into UA_EBADDECODINGERROR, while ua_decode_expandednodeid passes it on as it is. */
#define UA_EBAD -1
#define UA_EBADINVALIDARGUMENT -5
/* ua_encoder_newbuffer answers with this when ua_buffer_alloc hands out nothing, whether because
   of a bad handle, a connection at its maximum or a failed pool allocation. */
#define UA_EBADNOBUFFER -6
#define UA_EBADDECODINGERROR -7
#define UA_EBADENCODINGERROR -8
#define UA_EBADNOMEM -9
#define UA_EBADNOTSUPPORTED -10
#define UA_EBADINTERNALERROR -12
#define UA_EBADTIMEOUT -14
#define UA_EBADINVALIDSTATE -16
#define UA_EBADTRUNCATED -17
/* Returned by ua_encoder_pad, which needs the whole run of zeros to fit in the current buffer. */
#define UA_EBADNOSPACE -18
/* Nested values went deeper than ua_limits.max_depth while decoding. */
#define UA_EBADCALLDEPTH -19
#define UA_EBADNOTFOUND -22
#define UA_EBADWOULDBLOCK -27
/* A length prefix was above the configured limit; the decoders check it before they allocate
   memory for the value. */
#define UA_EBADLIMITEXCEEDED -30
#define UA_EBADENCODERLIMIT -31

/* Trace levels. */
#define UA_TRACE_LEVEL_ERROR 0x80
/* Each level is a single bit, so several can be combined with OR into the levels mask, for example
   0x80 | 0x40 = 0xC0 for errors and warnings. */
#define UA_TRACE_LEVEL_WARNING 0x40
#define UA_TRACE_LEVEL_UNEXPECTED 0x20
#define UA_TRACE_LEVEL_FUNC_EXIT 0x10
#define UA_TRACE_LEVEL_FUNC_ENTRY 0x08
#define UA_TRACE_LEVEL_INFO 0x04
#define UA_TRACE_LEVEL_CORE 0x02
#define UA_TRACE_LEVEL_DEBUG 0x01

/* Trace modules. */
#define UA_MOD_NET 0x02
/* Module values are single bits as well and combine the same way in the modules mask. */
#define UA_MOD_POOL 0x08
#define UA_MOD_BASE 0x10
#define UA_MOD_MEMORY 0x20
#define UA_MOD_ENCODER 0x80
#define UA_MOD_PUBSUB 0x40000

/* The callback receives the format and its arguments unformatted. A va_list can be walked once, so
   a callback that formats twice must use va_copy first. */
typedef void (*ua_trace_callback)(uint32_t level, uint32_t module, const char* format, va_list args);

int platform_init(void);
int platform_cleanup(void);
void* platform_area_alloc(size_t size);
void platform_area_free(void);
void* platform_malloc(size_t size);
void platform_free(void* p);
void* platform_mempcpy(void* dst, const void* src, size_t len);
int platform_usleep(unsigned int usec);
int platform_gettimeofday(int64_t* sec, uint32_t* usec);
int platform_datetime_now(int64_t* datetime);
int64_t platform_datetime_from_time(int64_t sec, uint32_t usec);

int platform_sem_init(sem_t* sem, int shared, unsigned int value);
int platform_sem_destroy(sem_t* sem);
int platform_sem_post(sem_t* sem);
int platform_sem_timedwait(sem_t* sem, unsigned int ms);
/* Deadline of a timed wait of ms milliseconds from the clock reading (sec, nsec). */
void platform_deadline(int64_t sec, long nsec, unsigned int ms, int64_t* out_sec, long* out_nsec);

/* ua_buffer_mgt_init passes 1 for shared, because its mutex lives inside the table that it
   publishes through a memory layout slot. */
int platform_mutex_init(pthread_mutex_t* mutex, int shared);
int platform_mutex_destroy(pthread_mutex_t* mutex);
int platform_mutex_lock(pthread_mutex_t* mutex);
int platform_mutex_unlock(pthread_mutex_t* mutex);

/* Trace: silent until a callback is installed and levels are enabled. */
void ua_trace_set_callback(ua_trace_callback cb);
void ua_trace_set_masks(uint32_t levels, uint32_t modules);
void ua_trace(uint32_t level, uint32_t module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
uint32_t ua_trace_level_enabled(uint32_t level);

int ua_snprintf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void ua_format_field(char* dst, size_t width, const char* label, char fill, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int ua_base64_encode(const uint8_t* data, size_t len, char* out, size_t outsize);

#ifdef __cplusplus
}
#endif
#endif
