/* Endpoint URLs: the one parser of the stack and of everything above it.
   scheme://host[:port][/path] with the schemes opc.tcp, http and https (any case), a host name,
   an IPv4 address or a bracketed IPv6 address (with an optional %zone), the port in decimal
   (default 4840, 80, 443). A user part ("user@host"), a query or a fragment is refused: it has
   no meaning in an endpoint URL and would hide the host actually connected to. */
#ifndef OPCUA_URL_H
#define OPCUA_URL_H

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_TCP_DEFAULT_PORT 4840u
#define OPCUA_TCP_MAX_URL_LENGTH 4096u

typedef enum _OpcUa_UrlScheme
{
    OpcUa_UrlScheme_OpcTcp = 1,
    OpcUa_UrlScheme_Http   = 2,
    OpcUa_UrlScheme_Https  = 3
} OpcUa_UrlScheme;

typedef struct _OpcUa_ParsedUrl
{
    OpcUa_UrlScheme Scheme;
    OpcUa_CharA     Host[256];   /* without brackets */
    OpcUa_Boolean   IsIPv6;      /* was given in brackets */
    OpcUa_UInt16    Port;
    OpcUa_CharA     Path[1024];  /* starts with '/' or is empty */
} OpcUa_ParsedUrl;

/* BadTcpEndpointUrlInvalid for a malformed URL or an unknown scheme; BadInvalidArgument for null. */
OpcUa_StatusCode OpcUa_Url_Parse(const OpcUa_CharA* sUrl, OpcUa_ParsedUrl* pUrl);

OPCUA_END_EXTERN_C
#endif
