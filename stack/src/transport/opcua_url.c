/* Endpoint URL parsing: scheme://host[:port][/path], host a name, IPv4 or [IPv6]. */
#include "opcua_transport_int.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

/* Splits an endpoint URL from left to right into scheme, port, host and path, with one pointer
   moving past each part once it is accepted. The scheme match ignores case and also selects the
   default port, which an explicit port later replaces. A rejected URL may leave the output partly
   filled, so its fields count only when the result is OpcUa_Good. */
static int opcua_url_scheme(const OpcUa_CharA* s, size_t n, OpcUa_UrlScheme* pScheme)
{
    if (n == 7 && strncasecmp(s, "opc.tcp", 7) == 0) { *pScheme = OpcUa_UrlScheme_OpcTcp; return 1; }
    if (n == 4 && strncasecmp(s, "http", 4) == 0)    { *pScheme = OpcUa_UrlScheme_Http; return 1; }
    if (n == 5 && strncasecmp(s, "https", 5) == 0)   { *pScheme = OpcUa_UrlScheme_Https; return 1; }
    return 0;
}

OpcUa_StatusCode OpcUa_Url_Parse(const OpcUa_CharA* sUrl, OpcUa_ParsedUrl* pUrl)
{
    const OpcUa_CharA* p;
    const OpcUa_CharA* sep;
    const OpcUa_CharA* hostStart;
    const OpcUa_CharA* hostEnd;
    size_t hostLength;
    size_t i;

    if (sUrl == OpcUa_Null || pUrl == OpcUa_Null)
        return OpcUa_BadInvalidArgument;
    memset(pUrl, 0, sizeof(*pUrl));
    if (strlen(sUrl) > OPCUA_TCP_MAX_URL_LENGTH)
        return OpcUa_BadTcpEndpointUrlInvalid;

    sep = strstr(sUrl, "://");
    if (sep == OpcUa_Null || !opcua_url_scheme(sUrl, (size_t)(sep - sUrl), &pUrl->Scheme))
        return OpcUa_BadTcpEndpointUrlInvalid;
    pUrl->Port = (OpcUa_UInt16)(pUrl->Scheme == OpcUa_UrlScheme_OpcTcp ? OPCUA_TCP_DEFAULT_PORT
                                : pUrl->Scheme == OpcUa_UrlScheme_Http ? 80u : 443u);
    p = sep + 3;

    if (*p == '[')
    {
        /* The brackets keep the address's own colons from being read as the start of a port. */
        hostStart = p + 1;
        hostEnd = strchr(hostStart, ']');
        if (hostEnd == OpcUa_Null)
            return OpcUa_BadTcpEndpointUrlInvalid;
        {
            OpcUa_Boolean zone = OpcUa_False; /* after '%': an interface name */
            for (const OpcUa_CharA* c = hostStart; c < hostEnd; ++c)
            {
                unsigned char u = (unsigned char)*c;
                /* In fe80::1%eth0 the letters t and h pass only because the percent sign came
                   before them. */
                if (u == '%')
                    zone = OpcUa_True;
                else if (!(isxdigit(u) || u == ':' || u == '.' || (zone && (isalnum(u) || u == '_' || u == '-'))))
                    return OpcUa_BadTcpEndpointUrlInvalid;
            }
        }
        pUrl->IsIPv6 = OpcUa_True;
        p = hostEnd + 1;
    }
    else
    {
        hostStart = p;
        while (*p && *p != ':' && *p != '/')
        {
            unsigned char c = (unsigned char)*p;
            /* The unsigned type keeps bytes above 127 from comparing as negative and being
               rejected here as control characters. */
            if (c <= ' ' || c == '[' || c == ']' || c == '@' || c == '?' || c == '#')
                return OpcUa_BadTcpEndpointUrlInvalid;
            ++p;
        }
        hostEnd = p;
    }
    hostLength = (size_t)(hostEnd - hostStart);
    /* An equal length is refused too, since the terminator needs the last byte. */
    if (hostLength == 0 || hostLength >= sizeof(pUrl->Host))
        return OpcUa_BadTcpEndpointUrlInvalid;
    memcpy(pUrl->Host, hostStart, hostLength);
    pUrl->Host[hostLength] = '\0';

    if (*p == ':')
    {
        OpcUa_UInt32 port = 0;
        ++p;
        for (i = 0; isdigit((unsigned char)p[i]); ++i)
        {
            port = port * 10u + (OpcUa_UInt32)(p[i] - '0');
            /* Checking after each digit keeps port at 65535 or less before the next
               multiplication, so a long digit string cannot wrap around. */
            if (port > 65535u)
                return OpcUa_BadTcpEndpointUrlInvalid;
        }
        /* Rejects "host:" (no digits) and "host:0". */
        if (i == 0 || port == 0)
            return OpcUa_BadTcpEndpointUrlInvalid;
        pUrl->Port = (OpcUa_UInt16)port;
        p += i;
    }
    /* Catches leftovers such as "[::1]x" or "host:4840x". */
    if (*p != '\0' && *p != '/')
        return OpcUa_BadTcpEndpointUrlInvalid;
    if (strlen(p) >= sizeof(pUrl->Path))
        return OpcUa_BadTcpEndpointUrlInvalid;
    /* The path keeps its leading slash and is empty when the URL has none. */
    strcpy(pUrl->Path, p);
    return OpcUa_Good;
}
