/* Non-blocking IPv4 sockets in fixed-size socket sets, driven by an event loop over poll. */
#ifndef EMBEDDEDSTACK_UA_SOCKET_H
#define EMBEDDEDSTACK_UA_SOCKET_H

#include <embeddedstack/ua_buffer.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the socket layer. */
#define UA_NET_DONE 0
#define UA_NET_PENDING 1
#define UA_NET_EBIND -1
#define UA_NET_ESOCKET -2
#define UA_NET_ECLOSED -3
#define UA_NET_EINVAL -4
#define UA_NET_ENOSLOT -5
#define UA_NET_EOPTION -8
#define UA_NET_EACCEPTPENDING -11
#define UA_NET_ESTATE -12
#define UA_NET_EADDRKIND -14
#define UA_NET_ESIZE -15
#define UA_NET_ECONNECT -16
#define UA_NET_EABORTED -17
#define UA_NET_EADDRCONV -18
#define UA_NET_ENOTINFILTER -19
#define UA_NET_ERESOLVE -20

#define UA_NET_ADDR_IPV4 1
#define UA_NET_ADDR_ANY 3

#define UA_SOCK_STREAM 1
#define UA_SOCK_DGRAM 2

#define UA_SOCK_WANT_READ 0x80u
#define UA_SOCK_WANT_WRITE 0x100u
#define UA_SOCK_WANT_EXCEPT 0x200u

enum ua_socket_state {
    UA_SOCK_FREE = 0, UA_SOCK_LISTENING = 1, UA_SOCK_CONNECTING = 2, UA_SOCK_PEER_CLOSED = 5,
    UA_SOCK_CONNECTED = 6, UA_SOCK_CLOSING = 7, UA_SOCK_DATAGRAM = 9
};

#define UA_SOCK_OP_ATTEMPT 0x1u
#define UA_SOCK_OP_FINISHED 0x2u
#define UA_SOCK_OP_READ 128
#define UA_SOCK_OP_WRITE 256
#define UA_SOCK_OP_CONNECT 8

typedef struct ua_net_addr {
    uint32_t kind;
    uint64_t len;
    uint16_t port;
    uint8_t addr[4];
} ua_net_addr;

struct ua_socket;
struct ua_socket_op;
struct ua_socket_set;

typedef void (*ua_socket_close_cb)(struct ua_socket* s, int reason, int unused, void* user);
typedef void (*ua_socket_op_cb)(struct ua_socket* s, struct ua_socket_op* op, int result);

typedef struct ua_socket {
    int fd;
    struct ua_socket_op* cur_send;
    struct ua_socket_op* cur_read;
    uint32_t flags;
    uint32_t state;
    ua_socket_close_cb close_cb;
    void* close_user;
    struct ua_socket_set* set;
    int pending;
    uint32_t type;
    uint8_t peer[4];
} ua_socket;

typedef struct ua_socket_op {
    ua_buffer* buffer;
    uint32_t flags;
    ua_socket_op_cb cb;
    void* cb_arg;
    ua_net_addr peer;
    ua_socket* sock;
    uint32_t kind;
    struct ua_socket_op* next;
} ua_socket_op;

typedef struct ua_ipfilter_entry {
    uint8_t addr[4];
    uint32_t count;
} ua_ipfilter_entry;

typedef struct ua_ipfilter {
    ua_ipfilter_entry* entries;
    uint32_t used;
    uint32_t capacity;
} ua_ipfilter;

typedef struct ua_socket_set {
    ua_socket** slots;
    uint32_t num_slots;
    ua_socket* pending_accept;
    ua_ipfilter filter;
} ua_socket_set;

/* Most connections per peer address; 0 leaves only the filter's capacity as a limit. */
extern uint32_t ua_net_max_connections_per_ip;

int ua_net_init(void);
int ua_net_cleanup(void);
size_t ua_socket_set_size(uint32_t n);
int ua_socket_set_init(ua_socket_set* set, void* memory, uint32_t n);
void* ua_socket_set_clear(ua_socket_set* set);
int ua_net_getaddrinfo(const char* text, ua_net_addr* out);
/* An IPv4 address text or a host name (the first IPv4 address it has); UA_NET_ERESOLVE when it
 * has none. Blocks while the name is looked up. */
int ua_net_resolve(const char* host, ua_net_addr* out);
/* The first IPv4 address of the network interface of that name ("lo", "eth0"); UA_NET_ERESOLVE
 * when there is none. */
int ua_net_interface_addr(const char* name, ua_net_addr* out);
int ua_net_makeanyaddr(ua_net_addr* out);
int ua_net_is_multicast(const uint8_t* addr);

int ua_socket_init(ua_socket_set* set, ua_socket* s, uint32_t addr_kind, uint32_t type, ua_socket_close_cb cb,
                   void* user);
int ua_socket_initset(ua_socket_set* set, ua_socket* s, int fd, ua_socket_close_cb cb, void* user);
int ua_socket_set_reuse_address(ua_socket* s);
int ua_socket_bind(ua_socket* s, const ua_net_addr* addr);
int ua_socket_listen(ua_socket* s, int backlog);
int ua_socket_join_group(ua_socket* s, const char* group, const char* iface);
int ua_socket_sendto(ua_socket* s, ua_socket_op* op, const ua_net_addr* dest);
int ua_socket_recvfrom(ua_socket* s, ua_socket_op* op);
int ua_socket_write(ua_socket* s, ua_socket_op* op);
int ua_socket_read(ua_socket* s, ua_socket_op* op);
int ua_socket_accept(ua_socket* listening, ua_socket* s, ua_socket_op* op);
int ua_socket_close(ua_socket* s);
/* The port a bound socket got (host order), or 0. */
uint16_t ua_socket_local_port(const ua_socket* s);
int ua_net_do_events(ua_socket_set* set, uint32_t ms);

int ua_ipfilter_add_ip(ua_ipfilter* f, const uint8_t* addr);
int ua_ipfilter_remove_ip(ua_ipfilter* f, const uint8_t* addr);

#ifdef __cplusplus
}
#endif
#endif
