// Reverse connect: the client listens on a URL of its own, a server opens the TCP connection
// to it and announces itself with a ReverseHello (its ServerUri and the EndpointUrl it stands
// for). The connection goes to a session waiting for that EndpointUrl, else to reverse
// discovery (UaDiscovery::startReverseDiscovery), else it is closed.
#ifndef UACLIENT_UAREVERSECONNECT_H
#define UACLIENT_UAREVERSECONNECT_H

#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uaclient/uasessioncallback.h>

namespace UaClientSdk {

class UaReverseEndpoint;

// A handle on the listener of one listen URL (opc.tcp://host:port). All handles with the same
// URL (compared exactly, case-sensitive) share one listener; it lives as long as a handle
// exists and accepts connections only while a session or a discovery waits on it.
class UaReverseConnect
{
public:
    explicit UaReverseConnect(const UaString& sReverseURL);
    virtual ~UaReverseConnect();

    // Waits for the next server announcing this EndpointUrl (ASCII letters compare without
    // case). Each connection serves the first waiting session (lowest address), which leaves
    // the set with it; registering again changes nothing.
    void connectSession(const UaString& endpointUrl, UaReverseEndpointCallback* pCallback);
    // Ends the wait. Returns after any hand-over to this callback in progress has finished, so
    // the callback may go away afterwards. Not to be called from inside the hand-over.
    void disconnectSession(const UaString& endpointUrl, UaReverseEndpointCallback* pCallback);

    // Reverse discovery receives the connections no session waits for; one per listener
    // (BadInvalidState for a second).
    UaStatus connectDiscovery(UaReverseEndpointCallback* pCallback);
    // Clears the registration when it is this callback; waits like disconnectSession.
    void disconnectDiscovery(UaReverseEndpointCallback* pCallback);

    // Internal: the shared listener.
    UaReverseEndpoint* endpoint() const { return m_pEndpoint; }

private:
    UaReverseConnect(const UaReverseConnect&) = delete;
    UaReverseConnect& operator=(const UaReverseConnect&) = delete;

    UaReverseEndpoint* m_pEndpoint;
};

} // namespace UaClientSdk

#endif
