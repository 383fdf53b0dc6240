/*
 * Splits an OPC UA endpoint URL into scheme, host, port and path with the stack's own parser,
 * after refusing text the stack could not take whole.
 */
#include <uawidgets/qzenendpointurl.h>

#include <opcua_url.h>

namespace Qzen {

bool parseEndpointUrl(const QString& url, EndpointUrl* parsed)
{
    const QByteArray bytes = url.toUtf8();
    // An embedded NUL would cut the URL the stack sees.
    if (bytes.contains('\0') || bytes.size() > int(OPCUA_TCP_MAX_URL_LENGTH))
        return false;
    OpcUa_ParsedUrl result;
    if (OpcUa_IsBad(OpcUa_Url_Parse(bytes.constData(), &result)))
        return false;
    // A null parsed turns the call into a plain validity check. The fields are written only after
    // a good parse, so a refused URL leaves them untouched.
    if (parsed) {
        switch (result.Scheme) {
        case OpcUa_UrlScheme_OpcTcp: parsed->scheme = QStringLiteral("opc.tcp"); break;
        case OpcUa_UrlScheme_Http: parsed->scheme = QStringLiteral("http"); break;
        case OpcUa_UrlScheme_Https: parsed->scheme = QStringLiteral("https"); break;
        }
        parsed->host = QString::fromUtf8(result.Host);
        parsed->port = result.Port;
        parsed->path = QString::fromUtf8(result.Path);
    }
    return true;
}

} // namespace Qzen
