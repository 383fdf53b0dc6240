// Debug hook: a check called with the service name before every synchronous service call the
// application makes through the SDK, on the calling thread; the calls of a session's own thread
// (watchdog reads, reconnects) are not checked. Tests install one that fails a call made on the
// GUI thread, or that sees a call of their work begin.
#ifndef UACLIENT_UASERVICECALLCHECK_H
#define UACLIENT_UASERVICECALLCHECK_H

namespace UaClientSdk {

typedef void (*ServiceCallCheck)(const char* serviceName);

// Process-wide; install it before sessions start, nullptr removes it.
void setServiceCallCheck(ServiceCallCheck check);

} // namespace UaClientSdk

#endif
