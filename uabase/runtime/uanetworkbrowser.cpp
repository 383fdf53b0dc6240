/*
 * Browsing reports OpcUa_Good at once and leaves the count and the records as the caller passed
 * them.
 */
#include <uabase/uanetworkbrowser.h>

#include <opcua_statuscodes.h>

class UaNetworkBrowserPrivate
{
};

UaNetworkBrowser::UaNetworkBrowser() : d(new UaNetworkBrowserPrivate) {}

UaNetworkBrowser::~UaNetworkBrowser() { delete d; }

UaStatus UaNetworkBrowser::browse(const UaString& /*containerName*/, OpcUa_UInt32& /*count*/,
                                  UaNetworkResource**& /*records*/)
{
    return OpcUa_Good;
}
