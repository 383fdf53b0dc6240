/* POSIX platform layer, trace and text helpers. */
#define _GNU_SOURCE
#include <embeddedstack/ua_platform.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Wraps POSIX memory, clock, semaphore and mutex calls for the stack and adds filtered tracing,
   bounded formatting and base64. Semaphore errors are translated from errno into the stack's
   status codes, whereas mutex calls pass the pthread result through. Trace output passes a level
   and module filter held in file-level variables and then goes to a registered callback, so
   nothing is emitted until a callback and a level mask have been set. */
static void* g_area;
static size_t g_area_size;

static ua_trace_callback g_trace_cb;
static uint32_t g_trace_levels;
/* The low 19 module bits are on from the start, while the level mask starts at 0. */
static uint32_t g_trace_modules = 0x7FFFF;

int platform_init(void) { return 0; }
int platform_cleanup(void) { return 0; }

void* platform_area_alloc(size_t size)
{
    void* p = malloc(size);
    /* A failed allocation leaves the previously recorded area in place. */
    if (p != NULL) {
        g_area = p;
        g_area_size = size;
    }
    return p;
}

void platform_area_free(void)
{
    free(g_area);
    /* With the pointer reset, a repeated call ends in free(NULL), which does nothing. */
    g_area = NULL;
    g_area_size = 0;
}

void* platform_malloc(size_t size) { return malloc(size); }
void platform_free(void* p) { free(p); }

void* platform_mempcpy(void* dst, const void* src, size_t len)
{
    /* Returning the end of the copied range lets calls be chained; with len 0, src is not touched. */
    if (len > 0) memcpy(dst, src, len);
    return (char*)dst + len;
}

int platform_usleep(unsigned int usec) { return usleep(usec); }

int platform_gettimeofday(int64_t* sec, uint32_t* usec)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
    *sec = (int64_t)ts.tv_sec;
    *usec = (uint32_t)(ts.tv_nsec / 1000);
    return 0;
}

int64_t platform_datetime_from_time(int64_t sec, uint32_t usec)
{
    /* Moves the epoch from 1970 back to 1601 and counts in steps of 100 ns: sec = 0 and usec = 1
       give 116444736000000010. */
    return (sec + INT64_C(11644473600)) * INT64_C(10000000) + (int64_t)usec * 10;
}

int platform_datetime_now(int64_t* datetime)
{
    int64_t sec;
    uint32_t usec;
    if (platform_gettimeofday(&sec, &usec) != 0) return -1;
    *datetime = platform_datetime_from_time(sec, usec);
    return 0;
}

static int map_sem_errno(int e)
{
    switch (e) {
    case EINVAL: return UA_EBADINVALIDARGUMENT;
    case ETIMEDOUT: return UA_EBADTIMEOUT;
    case EAGAIN: return UA_EBADWOULDBLOCK;
    default: return UA_EBADINTERNALERROR;
    }
}

int platform_sem_init(sem_t* sem, int shared, unsigned int value)
{
    return sem_init(sem, shared, value) == 0 ? 0 : map_sem_errno(errno);
}

int platform_sem_destroy(sem_t* sem)
{
    int r;
    /* An interrupted call is repeated, so EINTR does not reach the caller as an error. */
    while ((r = sem_destroy(sem)) != 0 && errno == EINTR) {}
    return r == 0 ? 0 : map_sem_errno(errno);
}

int platform_sem_post(sem_t* sem)
{
    int r;
    while ((r = sem_post(sem)) != 0 && errno == EINTR) {}
    return r == 0 ? 0 : map_sem_errno(errno);
}

void platform_deadline(int64_t sec, long nsec, unsigned int ms, int64_t* out_sec, long* out_nsec)
{
    sec += ms / 1000;
    nsec += (long)(ms % 1000) * 1000000L;
    /* One carry is enough for a normalised nsec, as the sum stays below two seconds. 10 s and
       900000000 ns plus 1250 ms gives 11 s and 1150000000 ns, which becomes 12 s and 150000000 ns. */
    if (nsec > 999999999L) {
        sec += 1;
        nsec -= 1000000000L;
    }
    *out_sec = sec;
    *out_nsec = nsec;
}

int platform_sem_timedwait(sem_t* sem, unsigned int ms)
{
    struct timespec now, deadline;
    /* sem_timedwait expects an absolute time on this clock, so the relative ms must be added to
       it. */
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return map_sem_errno(errno);
    int64_t s;
    long ns;
    platform_deadline((int64_t)now.tv_sec, now.tv_nsec, ms, &s, &ns);
    deadline.tv_sec = (time_t)s;
    deadline.tv_nsec = ns;
    int r;
    /* The deadline is absolute, so retrying after a signal does not lengthen the wait. */
    while ((r = sem_timedwait(sem, &deadline)) != 0 && errno == EINTR) {}
    return r == 0 ? 0 : map_sem_errno(errno);
}

int platform_mutex_init(pthread_mutex_t* mutex, int shared)
{
    pthread_mutexattr_t attr;
    int r = pthread_mutexattr_init(&attr);
    if (r != 0) return r;
    /* Values other than 1 leave the mutex private to the process. The type stays the default, so a
       thread must not lock a mutex it already holds. */
    if (shared == 1) r = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (r == 0) r = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return r;
}

int platform_mutex_destroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }
int platform_mutex_lock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
int platform_mutex_unlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

void ua_trace_set_callback(ua_trace_callback cb) { g_trace_cb = cb; }

void ua_trace_set_masks(uint32_t levels, uint32_t modules)
{
    g_trace_levels = levels;
    g_trace_modules = modules;
}

/* Returns the matching bits, so the result is nonzero rather than 1; whether a callback is set
   plays no part. */
uint32_t ua_trace_level_enabled(uint32_t level) { return level & g_trace_levels; }

void ua_trace(uint32_t level, uint32_t module, const char* format, ...)
{
    /* The local copy makes the null test and the call use the same pointer. */
    ua_trace_callback cb = g_trace_cb;
    if (cb == NULL || (level & g_trace_levels) == 0) return;
    /* Errors pass whatever the module mask says, but they still need their level bit in the check
       above. */
    if ((level & UA_TRACE_LEVEL_ERROR) == 0 && (module & g_trace_modules) == 0) return;
    va_list ap;
    va_start(ap, format);
    cb(level, module, format, ap);
    va_end(ap);
}

int ua_snprintf(char* buf, size_t size, const char* format, ...)
{
    va_list ap;
    int n;
    /* A null buffer with size 0 is a measuring call: it returns the length without the terminator. */
    if (buf == NULL) {
        if (size != 0 || format == NULL) return UA_EBADINVALIDARGUMENT;
        errno = 0;
        va_start(ap, format);
        n = vsnprintf(NULL, 0, format, ap);
        va_end(ap);
        return n < 0 ? -1 : n;
    }
    if (format == NULL || size == 0) return UA_EBADINVALIDARGUMENT;
    errno = 0;
    va_start(ap, format);
    n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    buf[size - 1] = '\0';
    if (n < 0) return errno == ERANGE ? UA_EBADTRUNCATED : -1;
    /* A length equal to size also counts as truncated, because the terminator needs a place: size
       4 with hello leaves hel in the buffer. */
    if ((size_t)n >= size) return UA_EBADTRUNCATED;
    return n;
}

void ua_format_field(char* dst, size_t width, const char* label, char fill, const char* format, ...)
{
    if (dst == NULL || width == 0) return;
    memset(dst, fill, width);
    if (label == NULL) label = "(null)";
    size_t ll = strlen(label);
    if (ll > width) ll = width;
    memcpy(dst, label, ll);
    char scratch[32];
    scratch[0] = '\0';
    if (format != NULL) {
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(scratch, sizeof scratch, format, ap);
        va_end(ap);
        if (n < 0) scratch[0] = '\0';
    }
    size_t vl = strlen(scratch);
    /* Right-aligns the value before the terminator, over the label if they meet. With width 12,
       label id, fill '.' and value 42, the value lands at offset 9 and gives id.......42; a value
       of width or more characters is left out. */
    if (vl > 0 && vl < width) memcpy(dst + (width - 1 - vl), scratch, vl);
    dst[width - 1] = '\0';
}

static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ua_base64_encode(const uint8_t* data, size_t len, char* out, size_t outsize)
{
    size_t needed = 4 * ((len + 2) / 3);
    if (out == NULL) return outsize == 0 ? (int)needed : -1;
    if (outsize == 0) return -1;
    /* Cuts the input to whole groups that fit with the terminator: 6 bytes need 8 characters, so
       outsize 8 encodes 3 bytes into 4. */
    if (needed >= outsize) len = 3 * ((outsize - 1) / 4) < len ? 3 * ((outsize - 1) / 4) : len;
    size_t o = 0, i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = ((uint32_t)data[i] << 16) | ((uint32_t)data[i + 1] << 8) | data[i + 2];
        out[o++] = b64[(v >> 18) & 63];
        out[o++] = b64[(v >> 12) & 63];
        out[o++] = b64[(v >> 6) & 63];
        out[o++] = b64[v & 63];
    }
    /* One byte left yields two characters and two pads, so M becomes TQ==; two bytes left yield
       three and one, so Ma becomes TWE=. */
    if (len - i == 1) {
        uint32_t v = (uint32_t)data[i] << 16;
        out[o++] = b64[(v >> 18) & 63];
        out[o++] = b64[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (len - i == 2) {
        uint32_t v = ((uint32_t)data[i] << 16) | ((uint32_t)data[i + 1] << 8);
        out[o++] = b64[(v >> 18) & 63];
        out[o++] = b64[(v >> 12) & 63];
        out[o++] = b64[(v >> 6) & 63];
        out[o++] = '=';
    }
    out[o] = '\0';
    /* The full length is returned even after a cut, so a result of outsize or more tells the
       caller that the output is incomplete. */
    return (int)needed;
}
