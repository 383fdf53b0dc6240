/* Listening sockets for reverse connect: one per host and port, shared by every channel that
   waits for a server there, closed with the last of them. */
#include "opcua_transport_int.h"
#include "platform/opcua_p_sync_int.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

/* Opens, shares and waits on listening TCP sockets. OpcUa_Listener_Acquire searches s_listeners
   for a record with the same port and host text, or opens and links a new one;
   OpcUa_Listener_Release unlinks and closes it when the count reaches zero. s_listenerMutex guards
   the list and the counts. OpcUa_Listener_Accept reads the descriptors without the mutex, since
   they no longer change once a record is linked, so its caller must hold a reference for the whole
   call. */
#define OPCUA_LISTENER_MAX_SOCKETS 4
#define OPCUA_LISTENER_BACKLOG 16

/* One record can own several sockets because a host name may resolve to several addresses. Only
   the first FdCount entries of Fds are valid. */
struct _OpcUa_Listener
{
    struct _OpcUa_Listener* Next;
    OpcUa_CharA             Host[256];
    OpcUa_UInt16            Port;
    OpcUa_UInt32            References; /* under s_listenerMutex */
    int                     Fds[OPCUA_LISTENER_MAX_SOCKETS];
    int                     FdCount;
};

static OpcUa_P_Lock s_listenerMutex = OPCUA_P_LOCK_INITIALIZER;
static OpcUa_Listener* s_listeners;

/* Also serves a record whose opening failed: with FdCount 0 it only frees the memory. The record
   must not be in the list any more. */
static OpcUa_Void opcua_listener_close(OpcUa_Listener* l)
{
    for (int i = 0; i < l->FdCount; ++i)
        close(l->Fds[i]);
    free(l);
}

/* Binds a listening socket to every address of the host (for localhost both families). */
static OpcUa_StatusCode opcua_listener_open(const OpcUa_ParsedUrl* pUrl, OpcUa_Listener* l)
{
    struct addrinfo hints;
    struct addrinfo* list = OpcUa_Null;
    char port[8];
    OpcUa_StatusCode status = OpcUa_BadCommunicationError;
    int lastError = 0;

    memset(&hints, 0, sizeof(hints));
    /* An IPv6 URL restricts the lookup to that family; otherwise both families are accepted. */
    hints.ai_family = pUrl->IsIPv6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    snprintf(port, sizeof(port), "%u", (unsigned)pUrl->Port);
    if (getaddrinfo(pUrl->Host, port, &hints, &list) != 0 || list == OpcUa_Null)
        return OpcUa_BadHostUnknown;
    /* Addresses beyond the capacity of Fds are not bound. One that fails is skipped and does not
       end the loop. */
    for (struct addrinfo* ai = list; ai != OpcUa_Null && l->FdCount < OPCUA_LISTENER_MAX_SOCKETS; ai = ai->ai_next)
    {
        int one = 1;
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
        {
            lastError = errno;
            continue;
        }
        /* Lets the port be bound again while old connections from it are still in TIME_WAIT. */
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        /* Without this an IPv6 wildcard socket could also claim the IPv4 port, and the separate
           IPv4 bind would fail. */
        if (ai->ai_family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, OPCUA_LISTENER_BACKLOG) != 0)
        {
            /* Saved before close, which may overwrite errno. */
            lastError = errno;
            close(fd);
            continue;
        }
        l->Fds[l->FdCount++] = fd;
    }
    freeaddrinfo(list);
    /* One bound address is enough for success. The error code below reflects only the last address
       that failed. */
    if (l->FdCount > 0)
        return OpcUa_Good;
    if (lastError == EADDRINUSE || lastError == EACCES)
        status = OpcUa_BadResourceUnavailable;
    return status;
}

OpcUa_StatusCode OpcUa_Listener_Acquire(const OpcUa_ParsedUrl* pUrl, OpcUa_Listener** ppListener)
{
    OpcUa_Listener* l;
    OpcUa_StatusCode status;

    *ppListener = OpcUa_Null;
    /* Port 0 would make the kernel pick a port that the server could not know. */
    if (pUrl->Port == 0)
        return OpcUa_BadTcpEndpointUrlInvalid;
    /* Held across the search and the opening, so two callers cannot both open the same host and
       port. Other callers wait during the name lookup as well. */
    OpcUa_P_Lock_Enter(&s_listenerMutex);
    for (l = s_listeners; l != OpcUa_Null; l = l->Next)
    {
        if (l->Port == pUrl->Port && strcmp(l->Host, pUrl->Host) == 0)
        {
            l->References++;
            *ppListener = l;
            OpcUa_P_Lock_Leave(&s_listenerMutex);
            return OpcUa_Good;
        }
    }
    l = (OpcUa_Listener*)calloc(1, sizeof(OpcUa_Listener));
    if (l == OpcUa_Null)
    {
        OpcUa_P_Lock_Leave(&s_listenerMutex);
        return OpcUa_BadOutOfMemory;
    }
    snprintf(l->Host, sizeof(l->Host), "%s", pUrl->Host);
    l->Port = pUrl->Port;
    status = opcua_listener_open(pUrl, l);
    if (OpcUa_IsBad(status))
    {
        /* The record is not linked yet, so no other thread can see it and it can be closed outside
           the mutex. */
        OpcUa_P_Lock_Leave(&s_listenerMutex);
        opcua_listener_close(l);
        return status;
    }
    l->References = 1;
    l->Next = s_listeners;
    s_listeners = l;
    OpcUa_P_Lock_Leave(&s_listenerMutex);
    *ppListener = l;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_Listener_Release(OpcUa_Listener* pListener)
{
    OpcUa_Listener** link;
    if (pListener == OpcUa_Null)
        return;
    OpcUa_P_Lock_Enter(&s_listenerMutex);
    if (--pListener->References > 0)
    {
        OpcUa_P_Lock_Leave(&s_listenerMutex);
        return;
    }
    /* Walking the links instead of the records lets the head and a later entry be removed by the
       same assignment. */
    for (link = &s_listeners; *link != OpcUa_Null; link = &(*link)->Next)
    {
        if (*link == pListener)
        {
            *link = pListener->Next;
            break;
        }
    }
    OpcUa_P_Lock_Leave(&s_listenerMutex);
    /* Already unlinked under the mutex, so no Acquire can pick the record up while its sockets are
       closing. */
    opcua_listener_close(pListener);
}

OpcUa_StatusCode OpcUa_Listener_Accept(OpcUa_Listener* pListener, int nWakeFd, int* pFd)
{
    /* The extra slot, at index count, is for the wake descriptor. */
    struct pollfd pfds[OPCUA_LISTENER_MAX_SOCKETS + 1];
    int count = pListener->FdCount;

    *pFd = -1;
    for (int i = 0; i < count; ++i)
    {
        pfds[i].fd = pListener->Fds[i];
        pfds[i].events = POLLIN;
    }
    pfds[count].fd = nWakeFd;
    pfds[count].events = POLLIN;
    for (;;)
    {
        int r;
        for (int i = 0; i <= count; ++i)
            pfds[i].revents = 0;
        r = poll(pfds, (nfds_t)count + 1u, -1);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return OpcUa_BadCommunicationError;
        }
        /* Tested before the sockets, so a cancellation wins over a waiting connection. The
           descriptor is not read here and stays signalled for its owner. */
        if (pfds[count].revents != 0)
            return OpcUa_BadRequestCancelledByClient;
        for (int i = 0; i < count; ++i)
        {
            int fd;
            if (pfds[i].revents == 0)
                continue;
            /* others accepting on this listener may have taken the connection first */
            fd = accept4(pfds[i].fd, OpcUa_Null, OpcUa_Null, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0)
            {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                *pFd = fd;
                return OpcUa_Good;
            }
            /* These errors concern one lost connection or an interrupted call, so the other
               sockets are tried and then poll waits again. */
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            /* Returned instead of retried: when descriptors run out, the connection stays queued
               and poll would report it again at once. */
            return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM ? OpcUa_BadResourceUnavailable
                                                                                             : OpcUa_BadCommunicationError;
        }
    }
}
