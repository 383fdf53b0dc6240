/*
 * Keeps one process-wide check for the application's service calls: the channel layer gets a
 * forwarding function, which loads the current check at call time and stays silent on threads
 * marked as the SDK's own.
 */
#include <uaclient/uaservicecallcheck.h>

#include "uaservicecallcheck_p.h"

#include <opcua_channel.h>

#include <atomic>

namespace UaClientSdk {

namespace {

std::atomic<ServiceCallCheck> g_applicationCheck{nullptr};
thread_local bool t_sdkThread = false;

void checkApplicationCall(const OpcUa_CharA* serviceName)
{
    const ServiceCallCheck check = g_applicationCheck.load();
    if (check && !t_sdkThread)
        check(serviceName);
}

} // namespace

void setServiceCallCheck(ServiceCallCheck check)
{
    g_applicationCheck.store(check);
    OpcUa_Channel_SetServiceCallCheck(check ? &checkApplicationCall : nullptr);
}

void markSdkThread()
{
    t_sdkThread = true;
}

} // namespace UaClientSdk
