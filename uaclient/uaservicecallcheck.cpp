#include <uaclient/uaservicecallcheck.h>

#include <opcua_channel.h>

namespace UaClientSdk {

void setServiceCallCheck(ServiceCallCheck check)
{
    OpcUa_Channel_SetServiceCallCheck(check);
}

} // namespace UaClientSdk
