/* Socket layer: non-blocking IPv4 sockets in socket sets, operation queues and the select loop. */
#define _GNU_SOURCE
#include <embeddedstack/ua_platform.h>
#include <embeddedstack/ua_socket.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Drives non-blocking IPv4 stream and datagram sockets from a single poll loop. A socket occupies
   a slot in a set; reads and writes are operations that either run at once or join the socket's
   queue and raise a WANT flag. ua_net_do_events polls for the flags raised and hands ready sockets
   to the event handlers, which work on the head of the queue, unlink it when finished and call its
   callback. An accept is parked in the set, and the set's filter counts connections per address.
   Nothing here takes a lock, so a set and its sockets belong to one thread at a time. */
#define NET_ERR(...) ua_trace(UA_TRACE_LEVEL_ERROR, UA_MOD_NET, __VA_ARGS__)
#define NET_DBG(...) ua_trace(UA_TRACE_LEVEL_DEBUG, UA_MOD_NET, __VA_ARGS__)

/* With 0 there is no limit: ua_ipfilter_add_ip refuses when a count equals this value, and a
   stored count starts at 1. With 2, the third connection from one address is refused. */
uint32_t ua_net_max_connections_per_ip = 0;

int ua_net_init(void) { return 0; }
int ua_net_cleanup(void) { return 0; }

/* Each slot needs 8 bytes for its socket pointer and 8 for a filter entry, so 10 slots take 160
   bytes. ua_socket_set_init splits the block by the same figures, so both must change together. */
size_t ua_socket_set_size(uint32_t n) { return 16 * (size_t)n; }

/* Builds the set inside memory supplied by the caller, which must hold ua_socket_set_size(n)
   bytes, be aligned for pointers and outlive the set. */
int ua_socket_set_init(ua_socket_set* set, void* memory, uint32_t n)
{
    if (set == NULL || memory == NULL || n == 0) return UA_NET_EINVAL;
    memset(memory, 0, ua_socket_set_size(n));
    memset(set, 0, sizeof *set);
    set->slots = (ua_socket**)memory;
    set->num_slots = n;
    /* The filter table starts after the n pointers, at byte 80 for 10 slots. With one entry per
       slot it can hold a different address for each socket. */
    set->filter.entries = (ua_ipfilter_entry*)((char*)memory + 8 * (size_t)n);
    set->filter.capacity = n;
    return 0;
}

/* Detaches the set from its memory and hands the block back to the caller, who owns it. Sockets
   still in the slots are not closed, so close them first. */
void* ua_socket_set_clear(ua_socket_set* set)
{
    if (set == NULL) return NULL;
    void* memory = set->slots;
    memset(set, 0, sizeof *set);
    return memory;
}

/* Accepts numeric dotted IPv4 text and does no name lookup. The address bytes stay in network
   order, the port is left at 0 for the caller to fill in, and out is untouched on failure. */
int ua_net_getaddrinfo(const char* text, ua_net_addr* out)
{
    struct in_addr a;
    if (text == NULL || out == NULL || inet_pton(AF_INET, text, &a) != 1) return UA_NET_EINVAL;
    memset(out, 0, sizeof *out);
    out->kind = UA_NET_ADDR_IPV4;
    out->len = 4;
    memcpy(out->addr, &a.s_addr, 4);
    return 0;
}

/* Tries the text as a numeric address first and asks the system resolver if that fails. The lookup
   can block, so calling it from a callback would hold up the other sockets of the loop. */
int ua_net_resolve(const char* host, ua_net_addr* out)
{
    if (host == NULL || out == NULL || *host == '\0') return UA_NET_EINVAL;
    if (ua_net_getaddrinfo(host, out) == 0) return 0;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    /* Naming one socket type keeps the resolver from returning the same address once for each
       type. The first result is the one used. */
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* found = NULL;
    if (getaddrinfo(host, NULL, &hints, &found) != 0 || found == NULL) {
        if (found != NULL) freeaddrinfo(found);
        return UA_NET_ERESOLVE;
    }
    memset(out, 0, sizeof *out);
    out->kind = UA_NET_ADDR_IPV4;
    out->len = 4;
    memcpy(out->addr, &((const struct sockaddr_in*)found->ai_addr)->sin_addr.s_addr, 4);
    freeaddrinfo(found);
    return 0;
}

/* Gives the first IPv4 address of the named interface. The system lists an interface once per
   address, so entries of other families under the same name are passed over. */
int ua_net_interface_addr(const char* name, ua_net_addr* out)
{
    if (name == NULL || out == NULL || *name == '\0') return UA_NET_EINVAL;
    struct ifaddrs* all = NULL;
    if (getifaddrs(&all) != 0) return UA_NET_ERESOLVE;
    int r = UA_NET_ERESOLVE;
    for (const struct ifaddrs* i = all; i != NULL; i = i->ifa_next) {
        /* An interface without an address has a null ifa_addr, which must be ruled out before the
           family is read. */
        if (i->ifa_addr == NULL || i->ifa_addr->sa_family != AF_INET || strcmp(i->ifa_name, name) != 0) continue;
        memset(out, 0, sizeof *out);
        out->kind = UA_NET_ADDR_IPV4;
        out->len = 4;
        memcpy(out->addr, &((const struct sockaddr_in*)i->ifa_addr)->sin_addr.s_addr, 4);
        r = 0;
        break;
    }
    freeifaddrs(all);
    return r;
}

int ua_net_makeanyaddr(ua_net_addr* out)
{
    if (out == NULL) return UA_NET_EINVAL;
    memset(out, 0, sizeof *out);
    out->kind = UA_NET_ADDR_ANY;
    out->len = 4;
    return 0;
}

int ua_net_is_multicast(const uint8_t* addr) { return addr != NULL && (addr[0] & 0xF0) == 0xE0; }

/* The port is kept in host order and converted here, while the address bytes are already in
   network order and are copied unchanged. */
static int to_sockaddr(const ua_net_addr* a, struct sockaddr_in* sa)
{
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(a->port);
    if (a->kind == UA_NET_ADDR_IPV4) memcpy(&sa->sin_addr.s_addr, a->addr, 4);
    else if (a->kind == UA_NET_ADDR_ANY) sa->sin_addr.s_addr = htonl(INADDR_ANY);
    else return UA_NET_EADDRCONV;
    return 0;
}

/* Passing NULL for s finds the first free slot, since a free slot holds a null pointer;
   ua_socket_initset relies on that. Returns -1 if there is no match. */
static int find_slot(const ua_socket_set* set, const ua_socket* s)
{
    for (uint32_t i = 0; i < set->num_slots; ++i)
        if (set->slots[i] == s) return (int)i;
    return -1;
}

static int set_nonblocking(int fd)
{
    int fl = fcntl(fd, F_GETFL, 0);
    return fcntl(fd, F_SETFL, fl < 0 ? O_NONBLOCK : fl | O_NONBLOCK);
}

/* Resets s and registers it in a free slot. With fd -1 it reserves the slot for a socket that gets
   its descriptor later from an accept. On an error the descriptor is not closed here: it still
   belongs to the caller. */
int ua_socket_initset(ua_socket_set* set, ua_socket* s, int fd, ua_socket_close_cb cb, void* user)
{
    if (set == NULL || s == NULL) return UA_NET_EINVAL;
    /* This has to come before the memset, which would wipe the queues and callbacks of a socket
       that is in use. */
    int existing = find_slot(set, s);
    if (existing >= 0) {
        NET_ERR("ua_socket_initset: socket %p already registered at slot %i\n", (void*)s, existing);
        return UA_NET_EINVAL;
    }
    memset(s, 0, sizeof *s);
    s->fd = fd;
    s->close_cb = cb;
    s->close_user = user;
    s->set = set;
    int slot = find_slot(set, NULL);
    if (fd == -1) {
        if (slot < 0) {
            NET_ERR("ua_socket_initset: maximum number of sockets reached\n");
            memset(s, 0, sizeof *s);
            s->fd = -1;
            return UA_NET_ENOSLOT;
        }
        NET_DBG("ua_socket_initset: initializing empty socket in slot %i\n", slot);
        set->slots[slot] = s;
        return 0;
    }
    if (set_nonblocking(fd) != 0) {
        NET_ERR("ua_socket_initset: ERROR setting socket %i to nonblocking\n", fd);
        memset(s, 0, sizeof *s);
        s->fd = -1;
        return UA_NET_EBIND;
    }
    if (slot < 0) {
        NET_ERR("ua_socket_initset: maximum number of sockets reached\n");
        memset(s, 0, sizeof *s);
        s->fd = -1;
        return UA_NET_ENOSLOT;
    }
    NET_DBG("ua_socket_initset: initializing socket %i in slot %i (sock: %p)\n", fd, slot, (void*)s);
    set->slots[slot] = s;
    return 0;
}

static void free_slot(ua_socket* s)
{
    if (s->set == NULL) return;
    int slot = find_slot(s->set, s);
    if (slot >= 0) {
        s->set->slots[slot] = NULL;
        NET_DBG("ua_socket_close: socket at slot %i freed\n", slot);
    }
}

/* Creates a descriptor and registers it. A datagram socket can transfer at once and so enters the
   DATAGRAM state; a stream socket stays FREE until it listens. */
int ua_socket_init(ua_socket_set* set, ua_socket* s, uint32_t addr_kind, uint32_t type, ua_socket_close_cb cb,
                   void* user)
{
    if (addr_kind != UA_NET_ADDR_IPV4 && addr_kind != UA_NET_ADDR_ANY) return UA_NET_EADDRKIND;
    if (type != UA_SOCK_STREAM && type != UA_SOCK_DGRAM) return UA_NET_EINVAL;
    if (set == NULL || s == NULL) return UA_NET_EINVAL;
    int fd = socket(AF_INET, type == UA_SOCK_STREAM ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        NET_ERR("ua_socket_init: ERROR creating socket\n");
        return UA_NET_EBIND;
    }
    NET_DBG("ua_socket_init: Socket created\n");
    int r = ua_socket_initset(set, s, fd, cb, user);
    if (r != 0) {
        close(fd);
        s->fd = -1;
        return r;
    }
    if (type == UA_SOCK_DGRAM) {
        s->state = UA_SOCK_DATAGRAM;
        s->type = UA_SOCK_DGRAM;
        return 0;
    }
    int one = 1;
    /* Turns off the delay that TCP applies to small segments, so short messages leave at once. */
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        /* the slot goes back with the descriptor */
        free_slot(s);
        close(fd);
        /* The wipe comes after free_slot, which needs s->set to find the slot. */
        memset(s, 0, sizeof *s);
        s->fd = -1;
        return UA_NET_EOPTION;
    }
    s->type = UA_SOCK_STREAM;
    return 0;
}

/* Has to be called before ua_socket_bind to have an effect on that bind. */
int ua_socket_set_reuse_address(ua_socket* s)
{
    int one = 1;
    if (s == NULL || setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return UA_NET_EOPTION;
    return 0;
}

/* Port 0 lets the system choose a free port, which ua_socket_local_port can then report. A type of
   0 marks a socket that was not set up. */
int ua_socket_bind(ua_socket* s, const ua_net_addr* addr)
{
    if (s == NULL || s->type == 0 || addr == NULL) return UA_NET_EINVAL;
    struct sockaddr_in sa;
    if (to_sockaddr(addr, &sa) != 0) return UA_NET_EADDRCONV;
    int r = bind(s->fd, (struct sockaddr*)&sa, sizeof sa);
    if (r != 0) {
        NET_ERR("ua_socket_bind: ERROR %i (errno: %i) binding to port %u\n", r, errno, (unsigned)addr->port);
        return UA_NET_EBIND;
    }
    return 0;
}

int ua_socket_listen(ua_socket* s, int backlog)
{
    if (s == NULL || s->type != UA_SOCK_STREAM || s->state != UA_SOCK_FREE) return UA_NET_EINVAL;
    if (listen(s->fd, backlog) != 0) return UA_NET_ESOCKET;
    s->state = UA_SOCK_LISTENING;
    return 0;
}

/* Asks the system for the bound port and returns it in host order, or 0 if it cannot be had. */
uint16_t ua_socket_local_port(const ua_socket* s)
{
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (s == NULL || s->fd < 0 || getsockname(s->fd, (struct sockaddr*)&sa, &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

int ua_socket_join_group(ua_socket* s, const char* group, const char* iface)
{
    if (s == NULL || group == NULL || s->type != UA_SOCK_DGRAM) return UA_NET_EINVAL;
    struct ip_mreq m;
    memset(&m, 0, sizeof m);
    /* A missing or non-numeric interface falls back to the wildcard, which leaves the choice of
       interface to the system. A bad group address, in contrast, is an error. */
    if (iface == NULL || inet_pton(AF_INET, iface, &m.imr_interface) != 1) m.imr_interface.s_addr = htonl(INADDR_ANY);
    if (inet_pton(AF_INET, group, &m.imr_multiaddr) != 1) return UA_NET_EINVAL;
    return setsockopt(s->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 ? 0 : UA_NET_EBIND;
}

static const char* op_kind_name(uint32_t kind)
{
    switch (kind) {
    case UA_SOCK_OP_READ: return "READ";
    case UA_SOCK_OP_WRITE: return "WRITE";
    case UA_SOCK_OP_CONNECT: return "CONNECT";
    default: return "unknown";
    }
}

/* Appends op at the tail, so operations of one queue complete in the order they came. Operations
   other than reads, connects included, share the send queue. The caller raises the matching WANT
   flag. */
static void add_operation(ua_socket* s, ua_socket_op* op)
{
    ua_socket_op** head = op->kind == UA_SOCK_OP_READ ? &s->cur_read : &s->cur_send;
    op->next = NULL;
    while (*head != NULL) head = &(*head)->next;
    *head = op;
    s->pending++;
    NET_DBG("ua_socket_add_operation: sock: %p; type: %s; op: %p (buf: %p; data: %p; len: %u); %i now pending\n",
            (void*)s, op_kind_name(op->kind), (void*)op, (void*)op->buffer,
            op->buffer != NULL ? (void*)op->buffer->data : NULL, op->buffer != NULL ? op->buffer->len : 0u, s->pending);
}

/* Callers test this before they touch op->next: resetting the link of an operation already in a
   queue would cut off those behind it. */
static int is_queued(const ua_socket_op* head, const ua_socket_op* op)
{
    for (; head != NULL; head = head->next)
        if (head == op) return 1;
    return 0;
}

/* Unlinks the head of the queue without calling its callback and returns it, or NULL if the queue
   is empty. The WANT flag is then brought in line with what still waits. */
static ua_socket_op* finish_operation(ua_socket* s, uint32_t kind)
{
    ua_socket_op* op;
    if (kind == UA_SOCK_OP_WRITE || kind == UA_SOCK_OP_CONNECT) {
        op = s->cur_send;
        if (op == NULL) return NULL;
        s->cur_send = op->next;
        if (s->cur_send != NULL) s->flags |= UA_SOCK_WANT_WRITE;
        else s->flags &= ~UA_SOCK_WANT_WRITE;
    } else if (kind == UA_SOCK_OP_READ) {
        op = s->cur_read;
        if (op == NULL) return NULL;
        s->cur_read = op->next;
        /* The read functions drop this flag when a read completes, so it has to be raised again
           for the next one in the queue. */
        if (s->cur_read != NULL) s->flags |= UA_SOCK_WANT_READ;
    } else {
        NET_ERR("ua_socket_finish_operation: unexpected event %u\n", kind);
        return NULL;
    }
    op->next = NULL;
    if (s->pending > 0) s->pending--;
    op->flags |= UA_SOCK_OP_FINISHED;
    NET_DBG("ua_socket_finish_operation: sock: %p; type: %s; op: %p (buf: %p; data: %p; pos: %u); %i keep pending\n",
            (void*)s, op_kind_name(kind), (void*)op, (void*)op->buffer,
            op->buffer != NULL ? (void*)op->buffer->data : NULL, op->buffer != NULL ? op->buffer->pos : 0u, s->pending);
    return op;
}

/* The operation is off the queue before its callback runs, so the callback may queue it again or
   close the socket. Nothing here touches s or op after the callback. */
static void finish_with(ua_socket* s, uint32_t kind, int result)
{
    ua_socket_op* op = finish_operation(s, kind);
    if (op != NULL && op->cb != NULL) op->cb(s, op, result);
}

static int wouldblock(int e)
{
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) return 1;
    NET_DBG("ua_net_error_is_wouldblock: other error: %i\n", e);
    return 0;
}

/* Sends a new operation when op is given; with op NULL it continues the head of the send queue, as
   write_event does. DONE means sent, and PENDING means the operation is queued or stays queued and
   its callback reports the outcome. */
int ua_socket_sendto(ua_socket* s, ua_socket_op* op, const ua_net_addr* dest)
{
    NET_DBG("ua_socket_sendto: sock: %p; op: %p\n", (void*)s, (void*)op);
    if (s == NULL) return UA_NET_EINVAL;
    if (s->state != UA_SOCK_DATAGRAM) return UA_NET_ESTATE;
    const uint8_t* data;
    size_t len;
    ua_socket_op* cur;
    if (op != NULL) {
        if (op->buffer == NULL || op->buffer->len == 0 || dest == NULL || is_queued(s->cur_send, op)) return UA_NET_EINVAL;
        op->kind = UA_SOCK_OP_WRITE;
        op->next = NULL;
        op->sock = s;
        /* The address is copied into the operation because a send from the queue has no dest
           argument and reads it from there. */
        op->peer = *dest;
        /* Without the ATTEMPT flag the send is left to the loop. If others are waiting it also has
           to queue, or it would overtake them. */
        if ((op->flags & UA_SOCK_OP_ATTEMPT) == 0 || s->cur_send != NULL) {
            add_operation(s, op);
            s->flags |= UA_SOCK_WANT_WRITE;
            return UA_NET_PENDING;
        }
        cur = op;
        data = op->buffer->data;
        len = op->buffer->len;
    } else {
        cur = s->cur_send;
        if (cur == NULL || cur->buffer == NULL) return UA_NET_EINVAL;
        dest = &cur->peer;
        if (cur->buffer->pos > cur->buffer->len) return UA_NET_EINVAL;
        data = cur->buffer->data + cur->buffer->pos;
        len = cur->buffer->len - cur->buffer->pos;
    }
    struct sockaddr_in sa;
    int r = to_sockaddr(dest, &sa);
    if (r != 0) {
        NET_ERR("ua_socket_sendto: address conversion failed %i\n", r);
        return r;
    }
    ssize_t n = sendto(s->fd, data, len, 0, (struct sockaddr*)&sa, sizeof sa);
    if (n < 0) {
        int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) {
            NET_DBG("ua_socket_sendto: 0 (WouldBlock) of %zu bytes written\n", len);
            /* A new operation is not in the queue yet and must join it to be retried. With op NULL
               it is already the head, and adding it again would corrupt the list. */
            if (op != NULL) add_operation(s, op);
            s->flags |= UA_SOCK_WANT_WRITE;
            return UA_NET_PENDING;
        }
        s->flags &= ~(UA_SOCK_WANT_READ | UA_SOCK_WANT_WRITE | UA_SOCK_WANT_EXCEPT);
        if (e == EMSGSIZE) {
            NET_DBG("ua_socket_sendto: UDP message size is too small for given data.\n");
            return UA_NET_ESIZE;
        }
        NET_ERR("ua_socket_sendto: ERROR unexpected error %i\n", e);
        return UA_NET_ESOCKET;
    }
    if ((size_t)n == len) {
        if (op == NULL && cur->buffer->next != NULL) {
            NET_DBG("ua_socket_sendto: %zu bytes written; using next buffer\n", len);
            /* Buffers chained to a queued operation go out as separate datagrams, one per write
               event. PENDING keeps the operation at the head until the last one is sent. */
            cur->buffer = cur->buffer->next;
            return UA_NET_PENDING;
        }
        NET_DBG("ua_socket_sendto: All %zu bytes written\n", len);
        /* A queued operation is still the head at this point, so the flag stays up and
           finish_operation decides whether it is needed. */
        if (s->cur_send == NULL || (op != NULL && s->cur_send == op)) s->flags &= ~UA_SOCK_WANT_WRITE;
        return UA_NET_DONE;
    }
    NET_DBG("ua_socket_sendto: %i of %zu bytes written\n", (int)n, len);
    if (op != NULL) add_operation(s, op);
    cur->buffer->pos += (uint32_t)n;
    s->flags |= UA_SOCK_WANT_WRITE;
    return UA_NET_PENDING;
}

/* Receives one datagram into a new operation, or into the head of the read queue when op is NULL.
   The sender's address goes into the operation's peer. */
int ua_socket_recvfrom(ua_socket* s, ua_socket_op* op)
{
    if (s == NULL) {
        NET_ERR("ua_socket_recvfrom: a_pSocket == NULL\n");
        return UA_NET_EINVAL;
    }
    if (s->state != UA_SOCK_DATAGRAM) return UA_NET_ESTATE;
    ua_socket_op* cur;
    if (op != NULL) {
        if (op->buffer == NULL) {
            NET_ERR("ua_socket_recvfrom: a_pOperation->buffer == NULL\n");
            return UA_NET_EINVAL;
        }
        if (op->buffer->len == 0 || op->buffer->len < op->buffer->pos || is_queued(s->cur_read, op)) return UA_NET_EINVAL;
        op->kind = UA_SOCK_OP_READ;
        op->next = NULL;
        op->sock = s;
        if ((op->flags & UA_SOCK_OP_ATTEMPT) == 0) {
            add_operation(s, op);
            s->flags |= UA_SOCK_WANT_READ;
            return UA_NET_PENDING;
        }
        op->buffer->pos = 0;
        cur = op;
    } else {
        cur = s->cur_read;
        if (cur == NULL) {
            NET_ERR("ua_socket_recvfrom: a_pSocket->pCurrentRead == NULL\n");
            return UA_NET_EINVAL;
        }
        if (cur->buffer == NULL) {
            NET_ERR("ua_socket_recvfrom: a_pSocket->pCurrentRead->buffer == NULL\n");
            return UA_NET_EINVAL;
        }
    }
    ua_buffer* b = cur->buffer;
    if (b->pos > b->len) return UA_NET_EINVAL;
    /* Receiving starts at pos and may fill the buffer up to len, so len has to state the capacity
       when the call is made. */
    size_t capacity = b->len - b->pos;
    for (int empty = 0;;) {
        struct sockaddr_in sa;
        socklen_t salen = sizeof sa;
        /* MSG_TRUNC reports the datagram's real size, so that one too large for the buffer is
         * refused instead of cut */
        ssize_t n = recvfrom(s->fd, b->data + b->pos, capacity, MSG_TRUNC, (struct sockaddr*)&sa, &salen);
        /* With MSG_TRUNC, n can exceed the space offered: a 1500-byte datagram read into 1024
           bytes gives n = 1500. The datagram has been taken off the socket by then, so a retry
           would not bring it back. */
        if (n > 0 && (size_t)n > capacity) {
            NET_DBG("ua_socket_recvfrom: Buffer size is too small for UDP message.\n");
            s->flags &= ~(UA_SOCK_WANT_READ | UA_SOCK_WANT_WRITE | UA_SOCK_WANT_EXCEPT);
            return UA_NET_ESIZE;
        }
        if (n > 0) {
            if (salen != sizeof(struct sockaddr_in) || sa.sin_family != AF_INET) {
                NET_ERR("ua_socket_recvfrom: address conversion failed %i\n", UA_NET_EADDRCONV);
                return UA_NET_EADDRCONV;
            }
            /* From here len marks the end of the datagram while pos stays at its start, unlike a
               stream read, which moves pos. To receive into this buffer again at full size, len
               must be set back to the capacity. */
            b->len = b->pos + (uint32_t)n;
            memset(&cur->peer, 0, sizeof cur->peer);
            cur->peer.kind = UA_NET_ADDR_IPV4;
            cur->peer.len = 4;
            cur->peer.port = ntohs(sa.sin_port);
            memcpy(cur->peer.addr, &sa.sin_addr.s_addr, 4);
            s->flags &= ~UA_SOCK_WANT_READ;
            return UA_NET_DONE;
        }
        if (n == 0) {
            /* An empty datagram carries nothing: drop it and keep receiving (a datagram socket has
             * no peer that could have closed). */
            NET_DBG("ua_socket_recvfrom: empty datagram dropped\n");
            if (++empty < 64) continue;
            /* a flood of them: give the other sockets their turn, the read stays armed */
            if (op != NULL) add_operation(s, op);
            s->flags |= UA_SOCK_WANT_READ;
            return UA_NET_PENDING;
        }
        int e = errno;
        /* A signal interrupted the call before any data arrived, so it is repeated straight away. */
        if (e == EINTR) continue;
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) {
            NET_DBG("ua_socket_recvfrom: 0 (WouldBlock) of %zu bytes read\n", capacity);
            if (op != NULL) add_operation(s, op);
            s->flags |= UA_SOCK_WANT_READ;
            return UA_NET_PENDING;
        }
        if (e == EMSGSIZE) {
            NET_DBG("ua_socket_recvfrom: Buffer size is too small for UDP message.\n");
            s->flags &= ~(UA_SOCK_WANT_READ | UA_SOCK_WANT_WRITE | UA_SOCK_WANT_EXCEPT);
            return UA_NET_ESIZE;
        }
        NET_ERR("ua_socket_recvfrom: ERROR %i reading from socket\n", e);
        s->flags &= ~(UA_SOCK_WANT_READ | UA_SOCK_WANT_WRITE | UA_SOCK_WANT_EXCEPT);
        return UA_NET_ESOCKET;
    }
}

/* A stream read or write that has to wait: op (if any) joins its queue once. */
static int stream_pending(ua_socket* s, ua_socket_op* op, uint32_t want)
{
    const ua_socket_op* head = want == UA_SOCK_WANT_READ ? s->cur_read : s->cur_send;
    if (op != NULL && !is_queued(head, op)) add_operation(s, op);
    s->flags |= want;
    return UA_NET_PENDING;
}

/* Common start of a stream read or write. Queues op when it may not run now
   (UA_NET_PENDING), else sets *cur to the operation to work on: op itself or
   the current one of its kind (UA_NET_DONE). */
static int stream_op_begin(ua_socket* s, ua_socket_op* op, uint32_t kind, ua_socket_op** cur)
{
    const int rd = kind == UA_SOCK_OP_READ;
    const char* fn = rd ? "ua_socket_read" : "ua_socket_write";
    const char* slot = rd ? "Read" : "Send";
    ua_socket_op* head = rd ? s->cur_read : s->cur_send;
    if (op != NULL) {
        if (op->buffer == NULL) {
            NET_ERR("a_pOperation->buffer == NULL\n");
            return UA_NET_EINVAL;
        }
        if (is_queued(head, op)) return UA_NET_EINVAL;
        NET_DBG("%s: sock: %p; op: %p; buf: %p; currop: %p currbuf: %p\n", fn, (void*)s, (void*)op,
                (void*)op->buffer, (void*)head, head != NULL ? (void*)head->buffer : NULL);
        op->kind = kind;
        op->next = NULL;
        op->sock = s;
        /* An operation waits if it did not ask for an immediate attempt or if others are ahead of
           it; running it now would mix its bytes into the middle of theirs. */
        if ((op->flags & UA_SOCK_OP_ATTEMPT) == 0 || head != NULL) {
            add_operation(s, op);
            s->flags |= rd ? UA_SOCK_WANT_READ : UA_SOCK_WANT_WRITE;
            return UA_NET_PENDING;
        }
        /* The rewind applies to an operation that runs at once; a queued one starts from the pos
           its buffer has. */
        op->buffer->pos = 0;
        *cur = op;
        return UA_NET_DONE;
    }
    if (head == NULL) {
        NET_ERR("a_pSocket->pCurrent%s == NULL\n", slot);
        return UA_NET_EINVAL;
    }
    if (head->buffer == NULL) {
        NET_ERR("a_pSocket->pCurrent%s->buffer == NULL\n", slot);
        return UA_NET_EINVAL;
    }
    NET_DBG("%s: sock: %p; currop: %p; buf: %p\n", fn, (void*)s, (void*)head, (void*)head->buffer);
    *cur = head;
    return UA_NET_DONE;
}

/* Sends the operation's whole buffer chain and returns DONE once the last byte is handed to the
   system. When the system takes less, progress stays in the buffer's pos: if 600 of 1000 bytes
   went out, the next write event sends the remaining 400. */
int ua_socket_write(ua_socket* s, ua_socket_op* op)
{
    if (s == NULL) {
        NET_ERR("a_pSocket == NULL\n");
        return UA_NET_EINVAL;
    }
    if (s->state != 2 && s->state != 3 && s->state != 5 && s->state != 6) {
        NET_DBG("ua_socket_write: invalid state! sock: %p; op: %p; curr send: %p\n", (void*)s, (void*)op,
                (void*)s->cur_send);
        return UA_NET_ESTATE;
    }
    ua_socket_op* cur;
    int r = stream_op_begin(s, op, UA_SOCK_OP_WRITE, &cur);
    if (r != UA_NET_DONE) return r;
    for (;;) {
        ua_buffer* b = cur->buffer;
        if (b->pos > b->len) return UA_NET_EINVAL;
        size_t len = b->len - b->pos;
        /* MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise the
           process would get SIGPIPE. */
        ssize_t n = send(s->fd, b->data + b->pos, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (wouldblock(errno)) {
                NET_DBG("ua_socket_write: 0 (WouldBlock) of %zu bytes written\n", len);
                return stream_pending(s, op, UA_SOCK_WANT_WRITE);
            }
            NET_ERR("ua_socket_write: unexpected error %i\n", errno);
            s->flags &= ~(UA_SOCK_WANT_READ | UA_SOCK_WANT_WRITE | UA_SOCK_WANT_EXCEPT);
            return UA_NET_ESOCKET;
        }
        b->pos += (uint32_t)n;
        if ((size_t)n == len) {
            if (b->next != NULL) {
                NET_DBG("ua_socket_write: %zu bytes written; using next buffer\n", len);
                /* The operation itself moves along the chain and ends up pointing at its last
                   buffer, so whoever has to release the chain must keep its start elsewhere. */
                cur->buffer = b->next;
                cur->buffer->pos = 0;
                continue;
            }
            NET_DBG("ua_socket_write: All %zu bytes written\n", len);
            /* The flag can be dropped even if more operations follow the current one, because
               finish_operation raises it again for them. */
            if (op == NULL || s->cur_send == NULL) s->flags &= ~UA_SOCK_WANT_WRITE;
            return UA_NET_DONE;
        }
        NET_DBG("ua_socket_write: %i of %zu bytes written\n", (int)n, len);
        return stream_pending(s, op, UA_SOCK_WANT_WRITE);
    }
}

/* Completes when the buffer is full, not when some data has arrived. For an 8-byte buffer of which
   5 bytes come in, pos becomes 5, the result is PENDING and the next read event asks for the other
   3. The caller therefore sizes len to exactly what it expects. */
int ua_socket_read(ua_socket* s, ua_socket_op* op)
{
    if (s == NULL) {
        NET_ERR("a_pSocket == NULL\n");
        return UA_NET_EINVAL;
    }
    if (s->state != 2 && s->state != 3 && s->state != 4 && s->state != 6) {
        NET_DBG("ua_socket_read: invalid state! sock: %p; op: %p; curr read %p\n", (void*)s, (void*)op, (void*)s->cur_read);
        return UA_NET_ESTATE;
    }
    ua_socket_op* cur;
    int r = stream_op_begin(s, op, UA_SOCK_OP_READ, &cur);
    if (r != UA_NET_DONE) return r;
    ua_buffer* b = cur->buffer;
    if (b->pos > b->len) return UA_NET_EINVAL;
    size_t want = b->len - b->pos;
    ssize_t n = recv(s->fd, b->data + b->pos, want, 0);
    if (n < 0) {
        if (wouldblock(errno)) {
            NET_DBG("ua_socket_read: 0 (WouldBlock) of %zu bytes read\n", want);
            return stream_pending(s, op, UA_SOCK_WANT_READ);
        }
        NET_ERR("ua_socket_read: ERROR reading from socket\n");
        s->flags &= ~(UA_SOCK_WANT_READ | UA_SOCK_WANT_WRITE | UA_SOCK_WANT_EXCEPT);
        return UA_NET_ESOCKET;
    }
    /* For a request of at least one byte, 0 means that the peer has finished sending. No more data
       will come, so polling for reads stops. */
    if (n == 0) {
        s->flags &= ~UA_SOCK_WANT_READ;
        return UA_NET_ECLOSED;
    }
    b->pos += (uint32_t)n;
    if ((size_t)n == want) {
        if (op != NULL) NET_DBG("ua_socket_read: All %u bytes received sync\n", (unsigned)n);
        else NET_DBG("ua_socket_read: %u bytes received; buffer of %u bytes full\n", (unsigned)n, b->len);
        s->flags &= ~UA_SOCK_WANT_READ;
        return UA_NET_DONE;
    }
    NET_DBG("ua_socket_read: %u of %zu bytes received\n", (unsigned)n, want);
    /* The bytes received so far stay in the buffer; a new operation joins the queue, a queued one
       remains its head. */
    return stream_pending(s, op, UA_SOCK_WANT_READ);
}

/* Arms a listener to take one connection into s, which must be FREE and have no read queued. The
   connection is accepted later in read_event, which runs the callback of op. One accept can be
   outstanding in the whole set, even with several listeners, since the set has a single place for
   it. */
int ua_socket_accept(ua_socket* listening, ua_socket* s, ua_socket_op* op)
{
    if (listening == NULL || s == NULL || op == NULL || listening->set == NULL) return UA_NET_EINVAL;
    if (listening->state != UA_SOCK_LISTENING || s->state != UA_SOCK_FREE) return UA_NET_ESTATE;
    if (listening->set->pending_accept != NULL || s->cur_read != NULL) {
        NET_ERR("ua_socket_accept: Only one accept at a time.\n");
        return UA_NET_EACCEPTPENDING;
    }
    listening->set->pending_accept = s;
    /* The flags go on the listener, as it is the one that becomes readable, while the operation
       waits in the queue of the new socket. */
    listening->flags |= UA_SOCK_WANT_READ | UA_SOCK_WANT_EXCEPT;
    op->kind = UA_SOCK_OP_READ;
    op->sock = s;
    add_operation(s, op);
    return 0;
}

/* Closes the descriptor, ends queued operations with UA_NET_EABORTED, gives the slot back and
   finally reports to the close callback. */
int ua_socket_close(ua_socket* s)
{
    if (s == NULL || s->state == UA_SOCK_CLOSING || s->set == NULL) {
        NET_ERR("ua_socket_close: socket %p (%i) has invalid state!\n", (void*)s, s != NULL ? s->fd : -1);
        return UA_NET_EINVAL;
    }
    uint32_t old_state = s->state;
    /* Set first, so that an abort callback which closes the same socket again is turned away by
       the check above. */
    s->state = UA_SOCK_CLOSING;
    NET_DBG("ua_socket_close: closing socket %i\n", s->fd);
    if (old_state == UA_SOCK_LISTENING) {
        s->set->pending_accept = NULL;
    } else if (s->type == UA_SOCK_STREAM && memcmp(s->peer, "\0\0\0\0", 4) != 0) {
        int r = ua_ipfilter_remove_ip(&s->set->filter, s->peer);
        if (r != 0 && r != UA_NET_ENOTINFILTER) NET_ERR("ua_socket_close: ua_ipfilter_remove_ip failed with error %i\n", r);
    }
    if (s->fd >= 0) {
        shutdown(s->fd, SHUT_RDWR);
        close(s->fd);
        /* Cleared before the callbacks run, because the system may hand the same number to the
           next socket opened. */
        s->fd = -1;
    }
    while (s->cur_read != NULL) finish_with(s, UA_SOCK_OP_READ, UA_NET_EABORTED);
    while (s->cur_send != NULL) finish_with(s, UA_SOCK_OP_WRITE, UA_NET_EABORTED);
    free_slot(s);
    /* Saved before the memset, which erases them. When the callback runs, s is already reset and
       is not touched afterwards. */
    ua_socket_close_cb cb = s->close_cb;
    void* user = s->close_user;
    memset(s, 0, sizeof *s);
    s->fd = -1;
    if (cb != NULL) cb(s, 1, 0, user);
    return 0;
}

/* ---------------- event handlers ---------------- */

static void read_event(ua_socket_set* set, ua_socket* s)
{
    NET_DBG("ua_socket_read_event: sock: %p; state: %i\n", (void*)s, (int)s->state);
    if (s->state == UA_SOCK_LISTENING) {
        ua_socket* ns = set->pending_accept;
        if (ns == NULL) return;
        struct sockaddr_in sa;
        socklen_t len = sizeof sa;
        int fd = accept(s->fd, (struct sockaddr*)&sa, &len);
        if (fd < 0) {
            NET_ERR("ua_socket_accept_event: ERROR accept failed with %i\n", errno);
            /* The parked accept and the flags are left as they were, so the next poll tries again. */
            return;
        }
        NET_DBG("ua_socket_accept_event: Socket %i accepted by listen socket %i\n", fd, s->fd);
        set->pending_accept = NULL;
        /* An accept serves one connection. Further ones wait in the system's backlog until
           ua_socket_accept arms the listener again. */
        s->flags &= ~UA_SOCK_WANT_READ;
        uint8_t peer[4];
        memcpy(peer, &sa.sin_addr.s_addr, 4);
        if (ua_ipfilter_add_ip(&set->filter, peer) != 0) {
            NET_ERR("ua_socket_accept_event: Reached maximum number of connections from this IP, closing connection.\n");
            /* The operation is taken off the queue so that ua_socket_accept, which refuses a
               socket with a queued read, can park it again. The refused connection is thus not
               reported and the caller keeps waiting for the next one. */
            ua_socket_op* op = finish_operation(ns, UA_SOCK_OP_READ);
            close(fd);
            if (op != NULL) ua_socket_accept(s, ns, op);
            return;
        }
        /* This must come before ua_socket_initset, whose memset would erase the queue and lose the
           operation. */
        ua_socket_op* op = finish_operation(ns, UA_SOCK_OP_READ);
        int r;
        if (find_slot(set, ns) >= 0) {
            /* registered without a descriptor beforehand: it keeps its slot and takes this one */
            ns->fd = fd;
            r = set_nonblocking(fd) == 0 ? 0 : UA_NET_EOPTION;
            if (r != 0) {
                NET_ERR("ua_socket_accept_event: could not set socket to non-blocking operation\n");
                /* Type and peer are filled in before closing because ua_socket_close uses them to
                   give back the filter count taken above. */
                ns->type = UA_SOCK_STREAM;
                memcpy(ns->peer, peer, 4);
                ua_socket_close(ns);
            }
        } else {
            r = ua_socket_initset(set, ns, fd, ns->close_cb, ns->close_user);
            if (r != 0) {
                /* ua_socket_initset leaves the descriptor to its caller on failure, so it is
                   closed here, and the filter count is undone as well. */
                close(fd);
                ua_ipfilter_remove_ip(&set->filter, peer);
            }
        }
        if (r == 0) {
            memcpy(ns->peer, peer, 4);
            ns->type = UA_SOCK_STREAM;
            int one = 1;
            if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
                NET_ERR("ua_socket_accept_event: could not disable nagle\n");
                ua_socket_close(ns);
                r = UA_NET_EOPTION;
            } else {
                /* The state changes before the callback runs, so the callback can start reading or
                   writing at once. */
                ns->state = UA_SOCK_CONNECTED;
            }
        }
        if (op != NULL && op->cb != NULL) op->cb(ns, op, r);
        return;
    }
    if (s->cur_read == NULL) {
        NET_ERR("ua_socket_read_event: ERROR read event without active read operation.\n");
        s->flags &= ~UA_SOCK_WANT_READ;
        return;
    }
    /* The flag stays on the operation, so a callback that submits it again gets an immediate
       attempt unless it clears the flag. */
    s->cur_read->flags |= UA_SOCK_OP_ATTEMPT;
    int r;
    switch (s->state) {
    case 4:
    case UA_SOCK_CONNECTED:
        r = ua_socket_read(s, NULL);
        if (r == UA_NET_PENDING) return;
        /* The state is changed before the callback, which can then see that the peer is gone.
           Other failures are reported to it as UA_NET_ESOCKET. */
        if (r == UA_NET_ECLOSED) s->state = UA_SOCK_PEER_CLOSED;
        finish_with(s, UA_SOCK_OP_READ, r == UA_NET_DONE ? 0 : (r == UA_NET_ECLOSED ? UA_NET_ECLOSED : UA_NET_ESOCKET));
        return;
    case UA_SOCK_DATAGRAM:
        r = ua_socket_recvfrom(s, NULL);
        if (r == UA_NET_PENDING) return;
        if (r == UA_NET_ECLOSED) s->state = UA_SOCK_PEER_CLOSED;
        finish_with(s, UA_SOCK_OP_READ,
                    r == UA_NET_DONE ? 0 : (r == UA_NET_ESIZE || r == UA_NET_ECLOSED ? r : UA_NET_ESOCKET));
        return;
    default:
        NET_ERR("ua_socket_read_event: ERROR unhandled socket state %i\n", (int)s->state);
        finish_with(s, UA_SOCK_OP_READ, UA_NET_ESTATE);
        return;
    }
}

/* Handles a writable socket by continuing the head of the send queue, or by finishing a connect
   that was under way. The callback runs once the operation is no longer pending. */
static void write_event(ua_socket* s)
{
    NET_DBG("ua_socket_write_event: sock: %p; state: %i\n", (void*)s, (int)s->state);
    int r;
    switch (s->state) {
    case UA_SOCK_CONNECTED:
    case UA_SOCK_DATAGRAM:
        if (s->cur_send == NULL) {
            NET_ERR("ua_socket_write_event: ERROR write event without active send operation.\n");
            s->flags &= ~UA_SOCK_WANT_WRITE;
            return;
        }
        s->cur_send->flags |= UA_SOCK_OP_ATTEMPT;
        r = s->state == UA_SOCK_CONNECTED ? ua_socket_write(s, NULL) : ua_socket_sendto(s, NULL, NULL);
        if (r == UA_NET_PENDING) return;
        /* A datagram that is too large keeps its own code, since a smaller one could still be
           sent; other failures become UA_NET_ESOCKET. */
        finish_with(s, UA_SOCK_OP_WRITE,
                    r == UA_NET_DONE ? 0 : (r == UA_NET_ESIZE && s->state == UA_SOCK_DATAGRAM ? r : UA_NET_ESOCKET));
        return;
    case UA_SOCK_CONNECTING: {
        int err = 0;
        socklen_t len = sizeof err;
        s->state = UA_SOCK_CONNECTED;
        /* A non-blocking connect signals its end by becoming writable whether it worked or not;
           SO_ERROR tells which, with 0 for success. */
        if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        finish_with(s, UA_SOCK_OP_CONNECT, err != 0 ? UA_NET_ECONNECT : 0);
        return;
    }
    default:
        NET_ERR("ua_socket_write_event: ERROR socket state %i not handled in write event\n", (int)s->state);
        s->flags &= ~UA_SOCK_WANT_WRITE;
        finish_with(s, UA_SOCK_OP_WRITE, UA_NET_ESTATE);
        return;
    }
}

static void except_event(ua_socket* s)
{
    NET_DBG("ua_socket_except_event: sock: %p; state: %i\n", (void*)s, (int)s->state);
    if (s->state == UA_SOCK_CONNECTING) {
        s->state = UA_SOCK_FREE;
        finish_with(s, UA_SOCK_OP_CONNECT, UA_NET_ECONNECT);
        return;
    }
    NET_ERR("ua_socket_except_event: ERROR socket state %i not handled (sock: %p)\n", (int)s->state, (void*)s);
    s->flags &= ~UA_SOCK_WANT_EXCEPT;
    finish_with(s, UA_SOCK_OP_WRITE, UA_NET_ESTATE);
}

/* Runs one round of the loop: waits up to ms for activity, then calls the handlers, and through
   them the callbacks, on the caller's thread. It returns 0 after a timeout as well as after
   events, so the result does not tell whether anything happened. */
int ua_net_do_events(ua_socket_set* set, uint32_t ms)
{
    if (set == NULL) return UA_NET_EINVAL;
    if (set->num_slots == 0) {
        if (ms > 0) platform_usleep(ms * 1000u);
        return 0;
    }
    /* poll, unlike select, watches descriptors of any number: a process with many files open gets
     * socket descriptors beyond FD_SETSIZE */
    struct pollfd fds[set->num_slots];
    int watched = 0;
    for (uint32_t i = 0; i < set->num_slots; ++i) {
        ua_socket* s = set->slots[i];
        /* Entry i belongs to slot i, so unused ones have to stay in the array. poll ignores an
           entry whose descriptor is negative. */
        fds[i].fd = -1;
        fds[i].events = 0;
        fds[i].revents = 0;
        if (s == NULL || s->fd < 0) continue;
        short events = 0;
        if (s->flags & UA_SOCK_WANT_READ) events |= POLLIN;
        if (s->flags & UA_SOCK_WANT_WRITE) events |= POLLOUT;
        if (s->flags & UA_SOCK_WANT_EXCEPT) events |= POLLPRI;
        if (events == 0) continue;
        fds[i].fd = s->fd;
        fds[i].events = events;
        ++watched;
    }
    if (watched == 0) {
        /* With nothing to poll for, the time is slept away so that a caller looping on this
           function does not spin. */
        if (ms > 0) platform_usleep(ms * 1000u);
        return 0;
    }
    /* Large values are capped because poll takes a signed timeout and waits without end on a
       negative one; 3000000000 would turn negative in the cast. */
    int n = poll(fds, set->num_slots, ms > (uint32_t)INT_MAX ? INT_MAX : (int)ms);
    if (n < 0) {
        /* A signal ended the wait early. That counts as a round without events, and the caller
           simply calls again. */
        if (errno == EINTR) {
            NET_DBG("ua_net_do_events: select interrupted.\n");
            return 0;
        }
        NET_ERR("ua_net_do_events: ERROR select=%i (%u)\n", n, (unsigned)errno);
        return -1;
    }
    if (n == 0) return 0;
    /* an error or hang-up makes a wanted read or write ready, as select reports it */
    const short failed = POLLERR | POLLHUP | POLLNVAL;
    for (uint32_t i = 0; i < set->num_slots; ++i) {
        const int fd = fds[i].fd;
        const short wanted = fds[i].events, got = fds[i].revents;
        ua_socket* s = set->slots[i];
        /* A callback run for an earlier slot may have closed this socket or put another one in its
           place. The poll result counts only if the slot still holds the descriptor that was
           polled. */
        if (fd < 0 || got == 0 || s == NULL || s->fd != fd) continue;
        if ((wanted & POLLPRI) && (got & POLLPRI)) except_event(s);
        /* The handler's callback may have closed or freed the socket, so the slot is read again
           and the old pointer is not used. The same happens before the read. */
        s = set->slots[i];
        if (s == NULL || s->fd != fd) continue;
        /* An error or hang-up is passed on as a ready write, so that the send or the SO_ERROR
           query picks up the actual error and the operation ends. */
        if ((wanted & POLLOUT) && (got & (POLLOUT | failed))) write_event(s);
        s = set->slots[i];
        if (s == NULL || s->fd != fd) continue;
        if ((wanted & POLLIN) && (got & (POLLIN | failed))) read_event(set, s);
    }
    return 0;
}

/* ---------------- IP filter ---------------- */

static int find_ip(const ua_ipfilter* f, const uint8_t* addr)
{
    int lo = 0, hi = (int)f->used - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = memcmp(f->entries[mid].addr, addr, 4);
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

/* Insertion sort in the byte order that find_ip compares by. It suits this table because at most
   one entry is out of place when it is called, so the rest need few moves. */
static void sort_ips(ua_ipfilter* f)
{
    for (uint32_t i = 1; i < f->used; ++i) {
        ua_ipfilter_entry e = f->entries[i];
        uint32_t j = i;
        while (j > 0 && memcmp(f->entries[j - 1].addr, e.addr, 4) > 0) {
            f->entries[j] = f->entries[j - 1];
            --j;
        }
        f->entries[j] = e;
    }
}

/* Counts one more connection from addr. It returns -1 if the address has reached
   ua_net_max_connections_per_ip or if a new address finds the table full; nothing has changed
   then. Each success needs one matching ua_ipfilter_remove_ip. */
int ua_ipfilter_add_ip(ua_ipfilter* f, const uint8_t* addr)
{
    if (f == NULL || addr == NULL) return UA_NET_EINVAL;
    int i = find_ip(f, addr);
    if (i >= 0) {
        if (f->entries[i].count == ua_net_max_connections_per_ip) return -1;
        f->entries[i].count++;
        return 0;
    }
    if (f->used >= f->capacity) return -1;
    memcpy(f->entries[f->used].addr, addr, 4);
    f->entries[f->used].count = 1;
    f->used++;
    sort_ips(f);
    return 0;
}

int ua_ipfilter_remove_ip(ua_ipfilter* f, const uint8_t* addr)
{
    if (f == NULL || addr == NULL) return UA_NET_EINVAL;
    int i = find_ip(f, addr);
    if (i < 0) return UA_NET_ENOTINFILTER;
    if (--f->entries[i].count == 0) {
        /* The last entry fills the gap and is then sorted back into place: removing A from A, B,
           C, D gives D, B, C and after sorting B, C, D. If the removed entry is the last one, it
           is copied onto itself. */
        f->entries[i] = f->entries[f->used - 1];
        f->used--;
        sort_ips(f);
    }
    return 0;
}
