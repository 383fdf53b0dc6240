/* Non-blocking TCP sockets with deadlines. */
#include "opcua_transport_int.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

/* Connects, sends and receives on non-blocking sockets, waiting in poll whenever the kernel cannot
   proceed. Deadlines are absolute values of this monotonic millisecond clock, so repeated waits
   within one operation share a single time budget and changes of the wall clock do not matter.
   OpcUa_Socket_Connect tries the resolved addresses in turn. The send and receive loops continue
   after partial transfers until everything is done, the deadline passes or the connection fails. */
OpcUa_UInt64 OpcUa_Tick_Now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* The seconds are widened before multiplying so the product cannot overflow a 32-bit type. 2 s
       and 5999999 ns give 2005. */
    return (OpcUa_UInt64)ts.tv_sec * 1000u + (OpcUa_UInt64)(ts.tv_nsec / 1000000);
}

/* Milliseconds left until nDeadline for poll (-1: no deadline). */
static int opcua_socket_remaining(OpcUa_UInt64 nDeadline)
{
    OpcUa_UInt64 now;
    if (nDeadline == 0)
        return -1;
    now = OpcUa_Tick_Now();
    /* Must be tested before subtracting, because the unsigned difference would wrap for a deadline
       in the past. */
    if (now >= nDeadline)
        return 0;
    /* poll takes an int, and a larger difference could turn negative in the cast, which poll reads
       as no limit. */
    return (nDeadline - now) > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)(nDeadline - now);
}

/* Makes one attempt on one address. Every failure path closes the socket, and *pFd is written only
   on success. */
static OpcUa_StatusCode opcua_socket_try(const struct addrinfo* ai, OpcUa_UInt64 nDeadline, int* pFd)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    int one = 1;
    if (fd < 0)
        return OpcUa_BadCommunicationError;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0)
    {
        struct pollfd pfd;
        int err = 0;
        socklen_t len = sizeof(err);
        int r;
        /* EINPROGRESS is the normal answer of a non-blocking connect; anything else is final for
           this address. */
        if (errno != EINPROGRESS)
        {
            err = errno;
            close(fd);
            return err == ECONNREFUSED ? OpcUa_BadConnectionRejected : OpcUa_BadCommunicationError;
        }
        pfd.fd = fd;
        pfd.events = POLLOUT;
        pfd.revents = 0;
        /* The remaining time is computed again after each interruption, so signals cannot extend
           the wait. */
        do { r = poll(&pfd, 1, opcua_socket_remaining(nDeadline)); } while (r < 0 && errno == EINTR);
        if (r == 0)
        {
            close(fd);
            return OpcUa_BadTimeout;
        }
        /* Becoming writable only means that the attempt has ended. SO_ERROR tells whether it
           succeeded, with 0 for a connected socket. */
        if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        {
            close(fd);
            return err == ECONNREFUSED ? OpcUa_BadConnectionRejected : OpcUa_BadCommunicationError;
        }
    }
    *pFd = fd;
    return OpcUa_Good;
}

/* The status returned is that of the last address tried, or BadTimeout when time ran out before
   the next one. */
OpcUa_StatusCode OpcUa_Socket_Connect(const OpcUa_ParsedUrl* pUrl, OpcUa_UInt32 nTimeoutMs, int* pFd)
{
    struct addrinfo hints;
    struct addrinfo* list = OpcUa_Null;
    struct addrinfo* ai;
    char port[8];
    OpcUa_StatusCode status = OpcUa_BadCommunicationError;
    /* A timeout of 0 means ten seconds. The deadline is fixed before the name lookup, so time
       spent there is taken from the attempts below. */
    OpcUa_UInt64 deadline = OpcUa_Tick_Now() + (nTimeoutMs ? nTimeoutMs : 10000u);

    *pFd = -1;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = pUrl->IsIPv6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    snprintf(port, sizeof(port), "%u", (unsigned)pUrl->Port);
    if (getaddrinfo(pUrl->Host, port, &hints, &list) != 0 || list == OpcUa_Null)
    {
        /* AI_ADDRCONFIG hides loopback addresses on hosts without other interfaces */
        hints.ai_flags = 0;
        if (getaddrinfo(pUrl->Host, port, &hints, &list) != 0 || list == OpcUa_Null)
            return OpcUa_BadHostUnknown;
    }
    for (ai = list; ai != OpcUa_Null; ai = ai->ai_next)
    {
        /* Checked before each address so that no new socket is opened once the time is used up. */
        if (opcua_socket_remaining(deadline) == 0)
        {
            status = OpcUa_BadTimeout;
            break;
        }
        status = opcua_socket_try(ai, deadline, pFd);
        if (OpcUa_IsGood(status))
            break;
    }
    freeaddrinfo(list);
    return status;
}

/* Keeps one counter over header and body together and rebuilds the two parts from it on each
   round. With an 8-byte header, a 100-byte body and 50 bytes sent, the next round passes only the
   body from offset 42. */
OpcUa_StatusCode OpcUa_Socket_SendAll2(int fd, const OpcUa_Byte* pHead, OpcUa_UInt32 nHead, const OpcUa_Byte* pBody,
                                       OpcUa_UInt32 nBody, OpcUa_UInt64 nDeadline, OpcUa_UInt32* pSent)
{
    OpcUa_UInt32 total = nHead + nBody;
    OpcUa_UInt32 sent = 0;
    OpcUa_StatusCode status = OpcUa_Good;
    while (sent < total)
    {
        struct iovec parts[2];
        struct msghdr message;
        int count = 0;
        ssize_t n;
        /* Once the header is out it gets no entry, and the body moves to the first one. */
        if (sent < nHead)
        {
            parts[count].iov_base = (void*)(pHead + sent);
            parts[count++].iov_len = nHead - sent;
        }
        if (nBody > 0)
        {
            /* Bytes of the body already sent; 0 while part of the header is still pending. */
            OpcUa_UInt32 done = sent > nHead ? sent - nHead : 0;
            parts[count].iov_base = (void*)(pBody + done);
            parts[count++].iov_len = nBody - done;
        }
        memset(&message, 0, sizeof(message));
        message.msg_iov = parts;
        message.msg_iovlen = (size_t)count;
        /* MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, where SIGPIPE
           would otherwise end the process by default. */
        n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += (OpcUa_UInt32)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        /* The socket buffer is full, so wait for room and then send the rest from the current
           position. */
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            struct pollfd pfd;
            int r;
            pfd.fd = fd;
            pfd.events = POLLOUT;
            pfd.revents = 0;
            do { r = poll(&pfd, 1, opcua_socket_remaining(nDeadline)); } while (r < 0 && errno == EINTR);
            if (r == 0) { status = OpcUa_BadTimeout; break; }
            if (r < 0 || (pfd.revents & (POLLERR | POLLNVAL))) { status = OpcUa_BadConnectionClosed; break; }
            continue;
        }
        status = OpcUa_BadConnectionClosed;
        break;
    }
    /* Set on failure too, so the caller can tell whether part of a message has already left. */
    if (pSent)
        *pSent = sent;
    return status;
}

OpcUa_StatusCode OpcUa_Socket_SendAll(int fd, const OpcUa_Byte* pData, OpcUa_UInt32 nLength,
                                      OpcUa_UInt64 nDeadline, OpcUa_UInt32* pSent)
{
    return OpcUa_Socket_SendAll2(fd, pData, nLength, OpcUa_Null, 0, nDeadline, pSent);
}

/* A failure can leave pData partly filled, and the number of bytes read is not reported, so the
   stream position is then unknown to the caller. */
OpcUa_StatusCode OpcUa_Socket_RecvAll(int fd, OpcUa_Byte* pData, OpcUa_UInt32 nLength, OpcUa_UInt64 nDeadline)
{
    OpcUa_UInt32 got = 0;
    while (got < nLength)
    {
        ssize_t n = recv(fd, pData + got, nLength - got, 0);
        if (n > 0)
        {
            got += (OpcUa_UInt32)n;
            continue;
        }
        /* The peer closed its side before all requested bytes arrived. With nLength 0 the loop is
           never entered and the result is Good. */
        if (n == 0)
            return OpcUa_BadConnectionClosed;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
        {
            struct pollfd pfd;
            int r;
            pfd.fd = fd;
            pfd.events = POLLIN;
            pfd.revents = 0;
            do { r = poll(&pfd, 1, opcua_socket_remaining(nDeadline)); } while (r < 0 && errno == EINTR);
            if (r == 0)
                return OpcUa_BadTimeout;
            /* POLLERR and POLLHUP are left to the next recv, which can still deliver buffered
               bytes before it reports the end or the error. */
            if (r < 0 || (pfd.revents & POLLNVAL))
                return OpcUa_BadConnectionClosed;
            continue;
        }
        return OpcUa_BadConnectionClosed;
    }
    return OpcUa_Good;
}

/* Ends both directions but keeps the descriptor, so a thread blocked on the socket wakes up while
   the number cannot yet be reused. OpcUa_Socket_Close must still follow. */
OpcUa_Void OpcUa_Socket_Shutdown(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

OpcUa_Void OpcUa_Socket_Close(int fd)
{
    if (fd >= 0)
        close(fd);
}
