// UaNetworkBrowser: enumerates the network resources (domains, networks, servers) below a named
// container, for the local network node of the server discovery. No enumeration service is
// used on this platform: a browse finds nothing.
#ifndef UABASE_UANETWORKBROWSER_H
#define UABASE_UANETWORKBROWSER_H

#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>

// One resource found by a browse.
struct UaNetworkResource
{
    UaString name;
    // 1 domain, 2 server, any other value a network.
    OpcUa_Int32 type;
};

class UaNetworkBrowserPrivate;

class UaNetworkBrowser
{
public:
    UaNetworkBrowser();
    ~UaNetworkBrowser();

    // The resources below `containerName`: `count` records, each made with new, in an array made
    // with new[]; the caller deletes every record and the array. Good; when nothing is found
    // (always, on this platform) `count` and `records` are left as they were, so callers start
    // them at 0 and null.
    UaStatus browse(const UaString& containerName, OpcUa_UInt32& count, UaNetworkResource**& records);

private:
    UaNetworkBrowser(const UaNetworkBrowser&) = delete;
    UaNetworkBrowser& operator=(const UaNetworkBrowser&) = delete;
    UaNetworkBrowserPrivate* d;
};

#endif
