// UDP ports held by a test process for as long as it runs, so that no parallel test (nor any
// other port 0 bind) gets them; every test that opens sockets takes its port from here.
#ifndef PUBSUB_UDP_PORTS_H
#define PUBSUB_UDP_PORTS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opcua_platformdefs.h>

namespace {

// A UDP port held for this process: the socket stays bound (without SO_REUSEADDR while binding, so
// nobody else's port 0 bind gets the port; with it afterwards, so the receivers can share it).
inline OpcUa_UInt16 freePort()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    socklen_t length = sizeof(a);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    {
        if (s >= 0)
            close(s);
        return 0;
    }
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    return ntohs(a.sin_port);
}

// A UDP port held on 127.0.0.2 for this process, for unicast tests on 127.0.0.1: that address
// stays free while nobody else's port 0 bind (on any address) gets the port.
inline OpcUa_UInt16 freeUnicastPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    socklen_t length = sizeof(a);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    {
        if (s >= 0)
            close(s);
        return 0;
    }
    return ntohs(a.sin_port);
}

} // namespace

#endif
