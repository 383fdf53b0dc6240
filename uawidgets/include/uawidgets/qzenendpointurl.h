// Endpoint URLs as the stack reads them: the GUI checks and splits URLs with the stack's own
// parser, so it never accepts a URL the connect would refuse (or reads it another way).
#pragma once

#include <QString>

namespace Qzen {

struct EndpointUrl {
    QString scheme; // "opc.tcp", "http" or "https"
    QString host;   // without the brackets of an IPv6 address
    int port = 0;   // the scheme's default when the URL names none
    QString path;   // starts with '/' or is empty
};

// False for a URL the stack refuses: malformed, another scheme, a user part, a query, a fragment.
bool parseEndpointUrl(const QString& url, EndpointUrl* parsed = nullptr);

} // namespace Qzen
