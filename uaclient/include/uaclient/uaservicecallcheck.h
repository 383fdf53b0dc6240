// Debug hook: a check called with the service name before every synchronous service call of the
// SDK, on the calling thread. Tests install one that fails a call made on the GUI thread.
#ifndef UACLIENT_UASERVICECALLCHECK_H
#define UACLIENT_UASERVICECALLCHECK_H

namespace UaClientSdk {

typedef void (*ServiceCallCheck)(const char* serviceName);

// Process-wide; install it before sessions start, nullptr removes it.
void setServiceCallCheck(ServiceCallCheck check);

} // namespace UaClientSdk

#endif
